// Printers that fail as real ones do, on the loopback stand-in: one that
// refuses connections, resets them, stays silent, answers garbage or stops
// reading in the middle of a receipt. A job says whether its bytes reached
// the paper; a printer that names no model is asked once per channel; the
// drawer and the status query keep their bound.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "foundation/log.h"
#include "impressora_simulada.h"
#include "printing/context_layout.h"
#include "printing/impressora.h"
#include "printing/imprime_documento.h"
#include "service/gerenciamento.h"
#include "suporte_impressora.h"

using standin::ImpressoraSimulada;

namespace {

typedef ImpressoraSimulada::Roteiro Roteiro;

size_t ocorrencias(const Bytes& todo, const Bytes& parte) {
    size_t n = 0;
    for (auto i = todo.begin(); (i = std::search(i, todo.end(), parte.begin(), parte.end())) != todo.end(); ++i) n++;
    return n;
}

bool utf8Valido(const std::string& s) {
    const unsigned char* p = (const unsigned char*)s.c_str();
    while (*p) {
        int n = *p < 0x80 ? 1 : (*p & 0xE0) == 0xC0 ? 2 : (*p & 0xF0) == 0xE0 ? 3 : (*p & 0xF8) == 0xF0 ? 4 : 0;
        if (!n) return false;
        for (int i = 1; i < n; i++)
            if ((p[i] & 0xC0) != 0x80) return false;
        p += n;
    }
    return true;
}

// The frozen clock of the printing tests, with a hook run at each sleep (a
// printer that comes back after so many seconds of the job's wait).
class AmbienteComGancho : public AmbienteImpressora {
public:
    using AmbienteImpressora::AmbienteImpressora;
    std::function<void(int64_t dormido)> gancho;
    void dorme(unsigned long ms) override {
        AmbienteImpressora::dorme(ms);
        if (gancho) gancho(dormido());
    }
};

class ImpressoraFalhas : public TesteComDiretorio {
protected:
    void SetUp() override {
        TesteComDiretorio::SetUp();
        rapido = new AmbienteComGancho(app);
        defineAmbiente(rapido);
        gerenciamentoIniciado.store(1);
        Logger.inicia();
    }
    void TearDown() override {
        gerenciamentoIniciado.store(0);
        defineAmbiente(ambiente);
        delete rapido;
        TesteComDiretorio::TearDown();
    }
    int envia(Impressora& p, const Bytes& b) {
        return p.enviaImpressora(const_cast<unsigned char*>(b.data()), b.size(), nullptr);
    }
    std::string log() {
        Logger.sincroniza();
        return lerArquivo(Logger.caminhoAtual());
    }
    AmbienteComGancho* rapido = nullptr;
};

// A printer that refuses connections is waited for, as the documentation
// says, up to 120 s of the job: back in time it prints, else the job fails.
TEST_F(ImpressoraFalhas, RecusaEsperaAte120s) {
    struct Caso {
        const char* nome;
        bool maker;           // "MODELO:EPSON|" in front
        int64_t voltaEmMS;    // -1: never
    };
    for (const Caso& c : {Caso{"generica_volta", false, 10000}, Caso{"epson_volta", true, 30000},
                          Caso{"generica_nunca", false, -1}, Caso{"epson_nunca", true, -1}}) {
        SCOPED_TRACE(c.nome);
        ImpressoraSimulada s;
        s.desliga();
        Impressora p("PADRAO");
        std::string canal = (c.maker ? "MODELO:EPSON|" : "") + s.configuracao() + "|TEXTO";
        p.configura(canal.c_str());
        const int64_t inicio = rapido->dormido();
        bool voltou = false;
        rapido->gancho = [&](int64_t dormido) {
            if (c.voltaEmMS >= 0 && !voltou && dormido - inicio >= c.voltaEmMS) {
                voltou = true;
                s.religa();
            }
        };
        int r = envia(p, bytesDe("RECIBO DA VENDA\n"));
        rapido->gancho = nullptr;
        const int64_t esperou = rapido->dormido() - inicio;
        if (c.voltaEmMS >= 0) {
            EXPECT_EQ(r, TRABALHO_IMPRESSO);
            ASSERT_TRUE(s.aguardaBytes(15, 5000));
            Bytes b = s.recebido();
            EXPECT_EQ(ocorrencias(b, bytesDe("RECIBO DA VENDA")), 1u);
            EXPECT_GE(esperou, c.voltaEmMS);
            EXPECT_LT(esperou, 120000);
        } else {
            EXPECT_EQ(r, TRABALHO_NAO_ALCANCADA);
            EXPECT_GE(esperou, 119000);
            EXPECT_LT(esperou, 130000);
            EXPECT_EQ(s.totalRecebido(), 0u);
            EXPECT_NE(log().find("trabalho nao impresso: impressora nao alcancada"), std::string::npos);
        }
    }
}

// A printer that never answers the model question is asked once for its
// channel: later jobs go straight out, and no other maker's set-up (the
// Daruma settings record and ENQs) is ever sent to it. A new channel is
// asked again.
TEST_F(ImpressoraFalhas, SilenciosaPerguntadaUmaVezPorCanal) {
    Roteiro r;
    r.modo = ImpressoraSimulada::SILENCIOSA;
    ImpressoraSimulada s(ImpressoraSimulada::TCP, r);
    Impressora p("PADRAO");
    p.configura(s.configuracao().c_str());
    const Bytes perguntaModelo = bytesDe({0x1D, 0x49, 0x43});
    const Bytes configuracaoDaruma = bytesDe({0x1B, 0xC6});
    int64_t antes = rapido->dormido();
    EXPECT_EQ(envia(p, bytesDe("PRIMEIRO\n")), TRABALHO_IMPRESSO);
    const int64_t primeiro = rapido->dormido() - antes;
    antes = rapido->dormido();
    EXPECT_EQ(envia(p, bytesDe("SEGUNDO\n")), TRABALHO_IMPRESSO);
    const int64_t segundo = rapido->dormido() - antes;
    ASSERT_TRUE(s.aguardaBytes(1, 2000));
    s.aguardaSilencio(50, 3000);
    Bytes b = s.recebido();
    EXPECT_EQ(ocorrencias(b, perguntaModelo), 1u) << hex(b);
    EXPECT_EQ(ocorrencias(b, configuracaoDaruma), 0u) << hex(b);
    EXPECT_EQ(ocorrencias(b, bytesDe({0x05})), 0u) << hex(b);
    EXPECT_EQ(ocorrencias(b, bytesDe("PRIMEIRO\n")), 1u);
    EXPECT_EQ(ocorrencias(b, bytesDe("SEGUNDO\n")), 1u);
    EXPECT_LT(primeiro, 3000);   // the two questions, once
    EXPECT_LT(segundo, 1000);
    EXPECT_EQ(p.configuracaoAtual(), s.configuracao());

    p.configura((s.configuracao() + "|TEXTO").c_str());
    s.limpa();
    EXPECT_EQ(envia(p, bytesDe("TERCEIRO\n")), TRABALHO_IMPRESSO);
    ASSERT_TRUE(s.aguardaBytes(9, 2000));
    s.aguardaSilencio(50, 3000);
    EXPECT_EQ(ocorrencias(s.recebido(), perguntaModelo), 1u);
}

// Garbage from the printer is never its model: the host gets UTF-8 text
// (here none) and the channel is not given a maker.
TEST_F(ImpressoraFalhas, LixoNaoViraModelo) {
    Roteiro r;
    r.modo = ImpressoraSimulada::LIXO;
    r.modelo = "_TM-T20";   // answered as as many 0xFF bytes
    ImpressoraSimulada s(ImpressoraSimulada::TCP, r);
    Impressora p("PADRAO");
    p.configura(s.configuracao().c_str());
    EXPECT_EQ(envia(p, bytesDe("RECIBO\n")), TRABALHO_IMPRESSO);
    EXPECT_TRUE(utf8Valido(p.modeloIdentificado()));
    EXPECT_EQ(p.modeloIdentificado(), "");
    EXPECT_EQ(p.configuracaoAtual(), s.configuracao());
    for (char* (Impressora::*consulta)(int64_t) : {&Impressora::lerModelo, &Impressora::lerVersaoFirmwareImpressora}) {
        std::string m = toma((p.*consulta)(0));
        EXPECT_TRUE(utf8Valido(m)) << hex(bytesDe(m));
        EXPECT_EQ(m.find('\xFF'), std::string::npos);
    }
}

TEST(TextoRespostaImpressora, SoUTF8Imprimivel) {
    struct Caso {
        const char* resposta;
        const char* esperado;
    };
    for (const Caso& c : {Caso{"_TM-T20", "_TM-T20"}, Caso{"\xFF\xFF\xFF\xFF", ""}, Caso{"  DR800 ETH\r", "DR800 ETH"},
                          Caso{"Impress\xC3\xA3o", "Impress\xC3\xA3o"}, Caso{"Impress\xE3o", "Impresso"},
                          Caso{"\x1B@A\x7F" "B\xC2\x85" "C", "@ABC"}, Caso{"\xC3", ""}, Caso{"\xED\xA0\x80x", "x"},
                          Caso{"", ""}}) {
        EXPECT_EQ(textoRespostaImpressora(c.resposta), c.esperado) << hex(bytesDe(c.resposta));
    }
    EXPECT_EQ(textoRespostaImpressora(nullptr), "");
}

// A printer that stops reading in the middle of a receipt: the job is an
// error, logged and reported, not "finalizado" as if printed; what follows
// the lost piece is not sent.
TEST_F(ImpressoraFalhas, ParadaNoMeioDoReciboEhErro) {
    struct Caso {
        const char* nome;
        const char* prefixo;
        const char* sufixo;
    };
    // More than the kernel holds for a reader that stopped: the sender's
    // buffer grows up to the last figure of tcp_wmem.
    size_t bufferMaximo = 4u << 20;
    {
        std::ifstream f("/proc/sys/net/ipv4/tcp_wmem");
        size_t minimo = 0, inicial = 0, maximo = 0;
        if (f >> minimo >> inicial >> maximo && maximo > 0) bufferMaximo = maximo;
    }
    Bytes grande;
    for (int i = 0; grande.size() < bufferMaximo * 2 + (4u << 20); i++) {
        std::string linha = "ITEM " + std::to_string(i) + " CAFE ESPECIAL 1,00\n";
        grande.insert(grande.end(), linha.begin(), linha.end());
    }
    for (const Caso& c : {Caso{"fluxo_cru", "", ""}, Caso{"epson_texto", "MODELO:EPSON|", "|TEXTO"}}) {
        SCOPED_TRACE(c.nome);
        Roteiro r;
        r.modo = ImpressoraSimulada::SILENCIOSA;
        r.leituraMaxima = 6000;
        ImpressoraSimulada s(ImpressoraSimulada::TCP, r);
        Impressora p("PADRAO");
        p.configura((c.prefixo + s.configuracao() + c.sufixo).c_str());
        EXPECT_EQ(envia(p, grande), TRABALHO_INCOMPLETO);
        EXPECT_LE(s.totalRecebido(), 6000u);
        std::string l = log();
        EXPECT_NE(l.find("Erro de envio"), std::string::npos);
        EXPECT_NE(l.find("trabalho nao impresso: envio incompleto"), std::string::npos);
    }
}

// Each queued job has a number whose outcome the caller can wait for; it is
// sent on the caller's thread when no worker runs, and a job the full queue
// dropped reads as dropped.
TEST_F(ImpressoraFalhas, ResultadoDeCadaTrabalho) {
    gerenciamentoIniciado.store(0);   // the worker never starts a pass
    ImpressoraSimulada s;
    ImpressoraSimulada recusa;
    recusa.desliga();
    Impressora p("PADRAO");
    p.configura(("MODELO:EPSON|" + s.configuracao() + "|TEXTO").c_str());
    auto layout = [](const std::string& t) {
        ContextLayout* c = new ContextLayout();
        c->insere((const unsigned char*)t.data(), t.size());
        return c;
    };
    uint64_t um = p.enviaNumerado(layout("UM\n"));
    uint64_t dois = p.enviaNumerado(layout("DOIS\n"));
    EXPECT_NE(um, 0u);
    EXPECT_NE(um, dois);
    EXPECT_EQ(p.aguardaResultado(dois), TRABALHO_IMPRESSO);   // sends both, in order
    EXPECT_EQ(p.aguardaResultado(um), TRABALHO_IMPRESSO);
    ASSERT_TRUE(s.aguardaBytes(8, 5000));
    Bytes b = s.recebido();
    EXPECT_EQ(hex(b).find(hex(bytesDe("UM\n"))) < hex(b).find(hex(bytesDe("DOIS\n"))), true);

    p.configura(("MODELO:EPSON|" + recusa.configuracao() + "|TEXTO").c_str());
    uint64_t perdido = p.enviaNumerado(layout("PERDIDO\n"));
    for (int i = 0; i < FILA_MAXIMA_IMPRESSORA; i++) p.enviaNumerado(layout("x"));
    EXPECT_EQ(p.aguardaResultado(perdido), TRABALHO_DESCARTADO);   // the full queue dropped it
    while (p.tamanhoFila() > 0) delete p.proximoLayoutFila();
    uint64_t ultimo = p.enviaNumerado(layout("ULTIMO\n"));
    EXPECT_EQ(p.aguardaResultado(ultimo), TRABALHO_NAO_ALCANCADA);
}

// Drawer pulses and the status query answer within the 24 s the
// documentation promises, whatever the network printer does: it resets the
// connection as soon as bytes arrive, accepts and never answers, or
// refuses; also when the printers were busy for most of that time first.
// Measured on the library's clock, which every pause and wait moves on, and
// on the real one. The status is an absent printer's. A pulse has no
// answer: one that went out before the printer dropped the connection was
// sent (1); a maker whose set-up needs the printer's answers finds it gone,
// and a pulse the call had no time left for is not sent (-1).
TEST_F(ImpressoraFalhas, GavetaEStatusDentroDoLimite) {
    enum Falha { REINICIA, SILENCIOSA, RECUSA };
    struct Caso {
        const char* fabricante;
        Falha falha;
        int64_t ocupadaMS;   // the printers busy this long before the call
        int gaveta;
    };
    const int64_t limite = 24000;
    for (const Caso& c : {Caso{"", REINICIA, 0, 1}, Caso{"MODELO:EPSON|", REINICIA, 0, 1},
                          Caso{"MODELO:BEMATECH|", REINICIA, 0, -1}, Caso{"MODELO:DARUMA|", REINICIA, 0, -1},
                          Caso{"", SILENCIOSA, 0, 1}, Caso{"MODELO:BEMATECH|", SILENCIOSA, 20000, -1},
                          Caso{"", RECUSA, 0, -1}, Caso{"MODELO:EPSON|", RECUSA, 0, -1}}) {
        Roteiro r;
        r.modo = c.falha == REINICIA ? ImpressoraSimulada::REINICIA : ImpressoraSimulada::SILENCIOSA;
        ImpressoraSimulada s(ImpressoraSimulada::TCP, r);
        if (c.falha == RECUSA) s.desliga();
        const std::string canal = c.fabricante + s.configuracao();
        SCOPED_TRACE(canal + (c.falha == REINICIA ? " reinicia" : c.falha == SILENCIOSA ? " silenciosa" : " recusa") +
                     " ocupada " + std::to_string(c.ocupadaMS));
        ImprimeDocumento m;
        m.adicionaImpressora("PADRAO", canal.c_str());
        char nome[] = "PADRAO";
        // The printer thread's first pass (busy, then idle) ends before the
        // test marks the printers busy.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto mede = [&](const char* chamada, const std::function<void()>& f) {
            if (c.ocupadaMS > 0) {
                servicoImpressao.store(1);
                const int64_t desde = rapido->dormido();
                rapido->gancho = [&c, desde](int64_t dormido) {
                    if (dormido - desde >= c.ocupadaMS) servicoImpressao.store(0);
                };
            }
            const int64_t antes = agoraMilissegundos();
            const auto real = std::chrono::steady_clock::now();
            f();
            rapido->gancho = nullptr;
            servicoImpressao.store(0);
            const int64_t msReal =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - real).count();
            EXPECT_LE(agoraMilissegundos() - antes, limite) << chamada;
            EXPECT_LE(msReal, limite) << chamada;
        };
        mede("gaveta", [&] { EXPECT_EQ(m.abrirGaveta(nome, 0, 10, 5), c.gaveta); });
        mede("status", [&] { EXPECT_EQ(toma(m.obtemStatusImpressora(nome)), "01001000"); });
    }
}

}  // namespace
