// A print is done when the printer has it: a table of printers that
// misbehave as real ones do (never read, drop the job, stop in the middle,
// read slowly, answer garbage to the model question) on a plain network
// channel and on each maker's driver. For each: what the host is told
// (ImprimeTexto's 1 or 0), how many bytes the printer read and the line the
// job leaves in the log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>

#include "config/estado.h"
#include "foundation/ambiente.h"
#include "foundation/buffer_escrita.h"
#include "foundation/fila.h"
#include "foundation/log.h"
#include "impressora_simulada.h"
#include "printing/context_layout.h"
#include "printing/driver_impressora.h"
#include "printing/impressora.h"
#include "printing/imprime_documento.h"
#include "service/gerenciamento.h"
#include "service/gerente_documentos.h"
#include "suporte_impressora.h"

using standin::ImpressoraSimulada;

namespace {

typedef ImpressoraSimulada::Roteiro Roteiro;

enum Comportamento { NORMAL, NUNCA_LE, FECHA_NO_MEIO, PARA_NO_MEIO, LENTA, MODELO_LIXO };

const char* const NOMES_COMPORTAMENTO[] = {"normal", "nunca_le", "fecha_no_meio", "para_no_meio", "lenta",
                                           "modelo_lixo"};

struct Canal {
    const char* nome;
    const char* prefixo;   // "" : a plain channel, its maker unknown
    bool texto;            // "|TEXTO": the stream rewritten; else raster blocks
};

const Canal CANAIS[] = {{"rede", "", false},
                        {"epson", "MODELO:EPSON|", true},
                        {"epson_raster", "MODELO:EPSON|", false},
                        {"elgin", "MODELO:ELGIN|", true},
                        {"dimep", "MODELO:DIMEP|", true},
                        {"sweda", "MODELO:SWEDA|", true},
                        {"bematech", "MODELO:BEMATECH|", true},
                        {"daruma", "MODELO:DARUMA|", true}};

// What a printer that read the whole job last received: the question
// whether it did (Daruma asks with its own status requests).
Bytes pedidoDoCanal(const Canal& c) {
    if (std::string(c.nome) == "daruma") return bytesDe({0x05, 0x1D, 0x05});
    return pedidoConfirmacao();
}

// About 8 KB: more than a printer that stops after 6,000 bytes takes, and
// little enough for the connection to hold what it does not read.
std::string reciboGrande() {
    std::string t;
    for (int i = 0; t.size() < 8000; i++) {
        char linha[64];
        snprintf(linha, sizeof linha, "ITEM %04d CAFE ESPECIAL              1,00\n", i);
        t += linha;
    }
    return t + "TOTAL DA VENDA\n";
}

bool terminaCom(const Bytes& b, const Bytes& fim) {
    return b.size() >= fim.size() && std::equal(fim.begin(), fim.end(), b.end() - (long)fim.size());
}

bool contem(const Bytes& todo, const std::string& parte) {
    return std::search(todo.begin(), todo.end(), parte.begin(), parte.end()) != todo.end();
}

size_t conta(const std::string& texto, const std::string& parte) {
    size_t n = 0;
    for (size_t p = texto.find(parte); p != std::string::npos; p = texto.find(parte, p + 1)) n++;
    return n;
}

class EntregaNaImpressora : public TesteImpressora,
                            public ::testing::WithParamInterface<std::tuple<int, int>> {
protected:
    void SetUp() override {
        TesteImpressora::SetUp();
        // The printer's own thread sends the job, as in service; it waits
        // for work without sleeping, so the frozen clock moves only with
        // the job's own waits.
        gerenciamentoIniciado.store(1);
        servicoImpressao.store(0);
        Logger.inicia();
    }
    void TearDown() override {
        servicoImpressao.store(0);
        gerenciamentoIniciado.store(0);
        TesteImpressora::TearDown();
    }
    std::string log() {
        Logger.sincroniza();
        return lerArquivo(Logger.caminhoAtual());
    }
};

TEST_P(EntregaNaImpressora, ResultadoBytesLidosELinhaDoLog) {
    const Canal& canal = CANAIS[std::get<0>(GetParam())];
    const Comportamento comp = (Comportamento)std::get<1>(GetParam());
    const bool plano = !*canal.prefixo;
    // A raster receipt is kilobytes of image even for one line: at ten bytes
    // a second it outlasts the 120 s a printer may show no progress.
    if (comp == LENTA && !plano && !canal.texto) GTEST_SKIP() << "raster a 10 bytes/s passa do limite do trabalho";

    Roteiro r;
    // A plain channel's printer names no model: it stays an unidentified
    // ESC/POS printer that gets the bytes as they are.
    if (plano) r.modelo = "";
    std::string recibo = reciboGrande();
    switch (comp) {
    case NORMAL: break;
    case NUNCA_LE: r.leituraMaxima = 0; break;
    case FECHA_NO_MEIO: r.fechaApos = 500; break;
    case PARA_NO_MEIO: r.leituraMaxima = 6000; break;
    case LENTA:
        // Ten bytes a second of the library's own clock, so the wait is the
        // library's, not the test's: a short receipt.
        r.bytesPorSegundo = 10;
        r.relogioMS = [] { return agoraMilissegundos(); };
        recibo = "RECIBO LENTO\n";
        break;
    case MODELO_LIXO: r.respostaModeloBruta = std::string("_\x01\xFE\x10\x04\x01TM-T20\x1B\xFF", 13); break;
    }
    ImpressoraSimulada s(ImpressoraSimulada::TCP, r);
    std::string cfg = std::string(canal.prefixo) + s.configuracao() + (canal.texto ? "|TEXTO" : "");
    geral.config.GravaParametro("IMPRESSORA_CANAL", cfg.c_str());
    ImprimeDocumento m;
    m.configura(nullptr);

    std::string texto = recibo;
    const int impresso = m.imprimeTexto(nullptr, &texto[0], nullptr);

    // What the printer read once the job was over.
    if (comp == LENTA) {
        for (int i = 0; i < 3000 && !terminaCom(s.recebido(), pedidoDoCanal(canal)); i++) {
            rapido->avanca(200);
            usleep(1000);
        }
    } else {
        s.aguardaSilencio(100, 3000);
    }
    const Bytes lido = s.recebido();
    const std::string l = log();
    const std::string linha = "Impressora::enviaImpressora(PADRAO) - ";

    switch (comp) {
    case NORMAL:
    case LENTA:
    case MODELO_LIXO:
        EXPECT_EQ(impresso, 1);
        if (plano || canal.texto) {
            EXPECT_TRUE(contem(lido, recibo.substr(0, 12))) << hex(lido);
            EXPECT_TRUE(contem(lido, recibo.substr(recibo.size() - 12))) << hex(lido);
        } else {
            EXPECT_TRUE(contem(lido, "\x1d\x38\x4c")) << hex(lido);   // raster blocks
        }
        EXPECT_TRUE(terminaCom(lido, pedidoDoCanal(canal))) << hex(lido);
        EXPECT_EQ(conta(l, linha + "impresso (rede, "), 1u) << l;
        EXPECT_EQ(conta(l, "trabalho nao impresso"), 0u);
        break;
    case NUNCA_LE:
        EXPECT_EQ(impresso, 0);
        EXPECT_EQ(lido.size(), 0u);
        break;
    case FECHA_NO_MEIO:
        EXPECT_EQ(impresso, 0);
        EXPECT_EQ(lido.size(), 500u);
        break;
    case PARA_NO_MEIO:
        EXPECT_EQ(impresso, 0);
        EXPECT_EQ(lido.size(), 6000u);
        break;
    }
    if (!impresso) {
        EXPECT_EQ(conta(l, linha + "trabalho nao impresso: envio incompleto (rede: "), 1u) << l;
        EXPECT_EQ(conta(l, linha + "impresso"), 0u);
    }
    // Only a printer known to be a Bematech is sent a Bematech question; a
    // network job never reports a USB class.
    if (std::string(canal.nome) != "bematech") {
        EXPECT_FALSE(contem(lido, "\x1D\xF9")) << hex(lido);
    }
    EXPECT_EQ(conta(l, "USB class"), 0u);

    if (comp == MODELO_LIXO && plano) {
        // Garbage is no model: the channel keeps no maker, the host sees none.
        Impressora* p = m.buscaImpressora(nullptr);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->modeloIdentificado(), "");
        EXPECT_EQ(p->configuracaoAtual(), cfg);
        EXPECT_EQ(conta(l, "Impressora::identificaModelo - resposta de 13 bytes nao e um modelo"), 1u);
        char* modelo = m.obtemModeloImpressora(nullptr);
        EXPECT_STREQ(modelo, " ");
        free(modelo);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tabela, EntregaNaImpressora,
    ::testing::Combine(::testing::Range(0, (int)(sizeof CANAIS / sizeof CANAIS[0])), ::testing::Range(0, 6)),
    [](const ::testing::TestParamInfo<std::tuple<int, int>>& i) {
        return std::string(CANAIS[std::get<0>(i.param)].nome) + "_" + NOMES_COMPORTAMENTO[std::get<1>(i.param)];
    });

}  // namespace

namespace {

// The channels that cannot always tell: a serial line whose printer answers
// the status is printed, a silent one only sent; a device or spool file is
// always only sent. The host counts both as gone out whole; the log tells
// them apart.
class EntregaSemFimDeConexao : public EntregaNaImpressora {};

TEST_F(EntregaSemFimDeConexao, SerialEArquivo) {
    struct Caso {
        const char* nome;
        bool arquivo;
        ImpressoraSimulada::Modo modo;
        const char* linha;
    };
    const std::string recibo = "RECIBO SERIAL\n";
    for (const Caso& c : {Caso{"serial_responde", false, ImpressoraSimulada::RESPONDE, "impresso (serial, "},
                          Caso{"serial_muda", false, ImpressoraSimulada::SILENCIOSA, "enviado (serial, "},
                          Caso{"arquivo", true, ImpressoraSimulada::RESPONDE, "enviado (arquivo, "}}) {
        SCOPED_TRACE(c.nome);
        Roteiro r;
        r.modo = c.modo;
        ImpressoraSimulada s(ImpressoraSimulada::PTY, r);
        std::string arquivo = raiz + c.nome;
        if (c.arquivo) escreverArquivo(arquivo, "");
        std::string cfg = c.arquivo ? "IMPRESSORA:" + arquivo : "MODELO:EPSON|" + s.configuracao() + "|TEXTO";
        Impressora p(c.nome);
        p.configura(cfg.c_str());
        Bytes b = bytesDe(recibo);
        // The file's driver prints the layout's items: here a cut.
        ContextLayout l;
        BufferEscrita* corte = new BufferEscrita();
        corte->Insere((unsigned char*)"<cutter>", 8);
        l.itensFila->put(corte);
        const int64_t antes = rapido->dormido();
        const int r1 = p.enviaImpressora(b.data(), b.size(), &l);
        EXPECT_EQ(r1, c.modo == ImpressoraSimulada::RESPONDE && !c.arquivo ? TRABALHO_IMPRESSO : TRABALHO_ENVIADO);
        EXPECT_TRUE(trabalhoConcluido(r1));
        // A silent line is waited for 2 s of its answer, not the job's 120 s.
        EXPECT_LT(rapido->dormido() - antes, 10000);
        Bytes lido;
        if (c.arquivo) {
            std::string t = lerArquivo(arquivo);
            lido.assign(t.begin(), t.end());
        } else {
            s.aguardaSilencio(100, 3000);
            lido = s.recebido();
        }
        EXPECT_TRUE(contem(lido, c.arquivo ? std::string("\x1d\x56\x41\x00", 4) : recibo)) << hex(lido);
        EXPECT_EQ(conta(log(), std::string("Impressora::enviaImpressora(") + c.nome + ") - " + c.linha), 1u) << log();
    }
}

}  // namespace

namespace {

// The answers that confirm a job: in a row, wherever they stand among what
// came back (a late name before them, an automatic status packet after).
TEST(RespostasEmSequencia, PorCaso) {
    struct Caso {
        Bytes recebido;
        int respostas;
        bool statusEscPos;
        bool esperado;
    };
    for (const Caso& c : {Caso{bytesDe({0x12, 0x12, 0x12, 0x12}), 4, true, true},
                          Caso{bytesDe("_TM-T20") + bytesDe({0x00, 0x12, 0x16, 0x12, 0x32, 0x10, 0x00, 0x00, 0x0F}), 4,
                               true, true},
                          Caso{bytesDe({0x12, 0x12, 0x00, 0x12, 0x12}), 4, true, false},
                          // '2' (32h) is a well-formed status byte: an answer of
                          // four of them in a row would pass (no printer name is).
                          Caso{bytesDe("2222"), 4, true, true},
                          Caso{bytesDe("_1.00"), 4, true, false},
                          Caso{bytesDe({0xFF, 0xFF, 0xFF}), 1, true, false},
                          Caso{bytesDe({0x00, 0x81}), 2, false, true},
                          Caso{bytesDe({0x00}), 2, false, false},
                          Caso{Bytes(), 1, false, false}}) {
        SCOPED_TRACE(hex(c.recebido));
        EXPECT_EQ(respostasEmSequencia(c.recebido.data(), (int)c.recebido.size(), c.respostas, c.statusEscPos),
                  c.esperado);
    }
}

}  // namespace

namespace {

// A model answer counts only when it reads as a name: header byte at most,
// 1 to 40 printable characters, then the reply's end.
TEST(RespostaModelo, SoUmNomeEhModelo) {
    struct Caso {
        std::string resposta;
        const char* modelo;
        const char* host;   // what the model query shows
    };
    const std::string quarenta(40, 'M');
    for (const Caso& c : {Caso{std::string("_TM-T20\0", 8), "_TM-T20", "TM-T20"},
                          Caso{std::string("_TM-T20\0\x10\x0F\0\0", 12), "_TM-T20", "TM-T20"},
                          Caso{"SI-300", "SI-300", "SI-300"},
                          Caso{quarenta, quarenta.c_str(), quarenta.c_str()},
                          Caso{quarenta + "M", "", ""},
                          Caso{std::string("_\0", 2), "", ""},
                          Caso{std::string("\0", 1), "", ""},
                          Caso{std::string("_\x01\xFE\x10\x04\x01TM-T20\x1B\xFF", 13), "", ""},
                          Caso{std::string("_TM\x1BT20\0", 8), "", ""},
                          Caso{"", "", ""}}) {
        SCOPED_TRACE(hex(bytesDe(c.resposta)));
        std::string m = respostaModelo((const unsigned char*)c.resposta.data(), c.resposta.size());
        EXPECT_EQ(m, c.modelo);
        EXPECT_EQ(semCabecalho(m), c.host);
    }
}

}  // namespace

namespace {

// A printer that read the job and answers that it cannot print it (paper
// end, cover open, an error: DLE EOT answers as ESC/POS lays them out), and
// one that never reads but talks unasked (Automatic Status Back packets, or
// bytes shaped as status answers): what the host is told, the job's log line
// and the status the host reads afterwards.
enum CasoStatus { ST_NORMAL, ST_SEM_PAPEL, ST_TAMPA, ST_ERRO, ST_AUTOMATICO, ST_AUTOMATICO_DLE };
const char* const NOMES_CASO_STATUS[] = {"normal", "sem_papel", "tampa_aberta", "erro", "status_automatico",
                                         "status_automatico_dle"};

struct CanalStatus {
    const char* nome;
    const char* prefixo;
    bool serial;   // a pseudo-terminal; else TCP
    const char* tipo;
};
const CanalStatus CANAIS_STATUS[] = {{"rede", "", false, "rede"},
                                     {"epson", "MODELO:EPSON|", false, "rede"},
                                     {"bematech", "MODELO:BEMATECH|", false, "rede"},
                                     {"daruma", "MODELO:DARUMA|", false, "rede"},
                                     {"serial", "MODELO:EPSON|", true, "serial"}};

class StatusNaImpressora : public EntregaNaImpressora {};

TEST_P(StatusNaImpressora, ResultadoLinhaDoLogEStatus) {
    const CanalStatus& canal = CANAIS_STATUS[std::get<0>(GetParam())];
    const CasoStatus caso = (CasoStatus)std::get<1>(GetParam());
    const bool falhaDeclarada = caso == ST_SEM_PAPEL || caso == ST_TAMPA || caso == ST_ERRO;
    const std::string nome = canal.nome;
    if (nome == "daruma" && falhaDeclarada) GTEST_SKIP() << "a Daruma responde ao seu proprio pedido (ENQ), nao ao DLE EOT";

    typedef ImpressoraSimulada S;
    Roteiro r;
    const S::Estado estados[] = {S::PRONTA, S::SEM_PAPEL, S::TAMPA_ABERTA, S::COM_ERRO, S::PRONTA, S::PRONTA};
    r.statusDle = S::statusDleDoEstado(estados[caso]);
    if (!*canal.prefixo) r.modelo = "";
    if (caso == ST_AUTOMATICO || caso == ST_AUTOMATICO_DLE) {
        // Never reads a byte, and keeps talking.
        r.leituraMaxima = 0;
        r.statusAutomaticoMS = 5;
        r.estadoAutomatico = S::PRONTA;
        if (caso == ST_AUTOMATICO_DLE) r.bytesAutomaticos = {0x12};
    }
    S s(canal.serial ? S::PTY : S::TCP, r);
    std::string cfg = std::string(canal.prefixo) + s.configuracao() + (*canal.prefixo ? "|TEXTO" : "");
    geral.config.GravaParametro("IMPRESSORA_CANAL", cfg.c_str());
    ImprimeDocumento m;
    m.configura(nullptr);

    std::string texto = "RECIBO DE 25 BYTES AQUI.\n";
    const int impresso = m.imprimeTexto(nullptr, &texto[0], nullptr);
    const std::string l = log();
    const std::string linha = "Impressora::enviaImpressora(PADRAO) - ";
    const std::string tipo = canal.tipo;

    switch (caso) {
    case ST_NORMAL:
        EXPECT_EQ(impresso, 1);
        EXPECT_EQ(conta(l, linha + "impresso (" + tipo + ", "), 1u) << l;
        break;
    case ST_SEM_PAPEL:
    case ST_TAMPA:
    case ST_ERRO: {
        const char* nomes[] = {"", "sem papel", "tampa aberta", "erro"};
        EXPECT_EQ(impresso, 0);
        EXPECT_EQ(conta(l, linha + "trabalho nao impresso: a impressora informou " + nomes[caso] + " (" + tipo + ", "),
                  1u)
            << l;
        break;
    }
    case ST_AUTOMATICO:
    case ST_AUTOMATICO_DLE:
        EXPECT_EQ(impresso, 0);
        EXPECT_EQ(s.totalRecebido(), 0u);
        EXPECT_EQ(conta(l, linha + "trabalho nao impresso: envio incompleto (" + tipo + ": "), 1u) << l;
        EXPECT_EQ(conta(l, "a impressora envia dados sem ser perguntada"), 1u) << l;
        break;
    }
    if (!impresso) {
        EXPECT_EQ(conta(l, linha + "impresso"), 0u) << l;
    }

    // The status the host reads names what the printer reported
    // (positions: 1 error, 2 on line, 3 paper end, 4 fixed, 5 cover open).
    if ((nome == "rede" || nome == "serial") && caso <= ST_ERRO) {
        const char* esperado[] = {"00101000", "00011000", "00001100", "01001000"};
        char* status = m.obtemStatusImpressora(nullptr);
        ASSERT_NE(status, nullptr);
        EXPECT_STREQ(status, esperado[caso]);
        free(status);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tabela, StatusNaImpressora,
    ::testing::Combine(::testing::Range(0, (int)(sizeof CANAIS_STATUS / sizeof CANAIS_STATUS[0])), ::testing::Range(0, 6)),
    [](const ::testing::TestParamInfo<std::tuple<int, int>>& i) {
        return std::string(CANAIS_STATUS[std::get<0>(i.param)].nome) + "_" + NOMES_CASO_STATUS[std::get<1>(i.param)];
    });

// What keeps a printer from printing, read from its four DLE EOT answers.
TEST(ImpedimentoStatusEscPos, PorCaso) {
    struct Caso {
        Bytes respostas;
        const char* esperado;
    };
    for (const Caso& c : {Caso{bytesDe({0x12, 0x12, 0x12, 0x12}), nullptr},
                          Caso{bytesDe({0x16, 0x12, 0x12, 0x1E}), nullptr},   // drawer, paper near end
                          Caso{bytesDe({0x1A, 0x32, 0x12, 0x7E}), "sem papel"},
                          Caso{bytesDe({0x12, 0x12, 0x12, 0x72}), "sem papel"},
                          Caso{bytesDe({0x1A, 0x16, 0x12, 0x12}), "tampa aberta"},
                          Caso{bytesDe({0x1A, 0x52, 0x12, 0x12}), "erro"},
                          Caso{bytesDe({0x12, 0x12, 0x1A, 0x12}), "erro"},
                          Caso{bytesDe({0x12, 0x12, 0x32, 0x12}), "erro"},
                          Caso{bytesDe({0x12, 0x12, 0x52, 0x12}), "erro"},
                          // Not well-formed answers (any-byte makers): nothing is read into them.
                          Caso{bytesDe({0x00, 0x00, 0x00, 0x00}), nullptr},
                          Caso{bytesDe({0x12, 0x12, 0x12, 0xFF}), nullptr}}) {
        SCOPED_TRACE(hex(c.respostas));
        const char* r = impedimentoStatusEscPos(c.respostas.data());
        if (c.esperado) EXPECT_STREQ(r, c.esperado);
        else EXPECT_EQ(r, nullptr);
    }
}

}  // namespace
