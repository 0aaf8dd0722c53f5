// The resend pass, its timer, the pending exports and the reports, against
// the cloud stand-in with real pending folders.
#include <dirent.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <malloc.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOVRENA_TEM_ASAN 1
#endif
#endif
#ifndef KOVRENA_TEM_ASAN
#define KOVRENA_TEM_ASAN 0
#endif
#if defined(__SANITIZE_ADDRESS__) || KOVRENA_TEM_ASAN
#include <sanitizer/allocator_interface.h>
#endif

#include "KovrenaFramework.h"
#include "config/alertas.h"
#include "config/config_empresa.h"
#include "config/estado.h"
#include "empresa_teste.h"
#include "foundation/ambiente.h"
#include "foundation/fila.h"
#include "foundation/log.h"
#include "ledger/livro_numeros.h"
#include "ledger/processo.h"
#include "nfe/teste_nfe.h"
#include "service/envio_marcado.h"
#include "service/fachada.h"
#include "service/gerenciamento.h"
#include "service/gerente_documentos.h"
#include "service/registro_envio.h"
#include "servico_nuvem.h"
#include "teste_servico.h"
#include "transmission/envia_http_new.h"

using standin::RespostaSoap;
using standin::reciboServico;

namespace {

const char* const CNPJ = "11222333000181";
const char* const ACESSO = "acesso-da-empresa-0123456789";
const char* const PARCEIRO = "parceiro-da-empresa-0123456789";
const time_t T0 = 1765000000;

class PendentesGerente : public TesteServico {
protected:
    void SetUp() override {
        TesteServico::SetUp();
        ambiente->congela(T0);
        servico.reset(new standin::ServicoNuvem(raiz));
        ASSERT_TRUE(servico->ativo()) << servico->erro();
        servico->empresa(CNPJ, ACESSO, PARCEIRO);
        esqueceEmpresas();
        ConfigEmpresaDB banco;
        ASSERT_TRUE(banco.InsereEmpresa(2, CNPJ, CNPJ, "", "", ACESSO, PARCEIRO));
        define("WS_ARQUIVO_CA", servico->arquivoCA());
        define("URLExecute", servico->url() + "/arecepcao.aspx");
        define("URLConsulta", servico->url() + "/aconsultadocumentos.aspx");
        define("GET_TOKEN_KOVRENA", servico->url() + "/oauth2/framework/auth");
        pendentes = app + "DocPendentes/";   // start-up takes the application directory as base
        reinicia();
    }
    // Start-up configures the store; the housekeeping thread is then stopped,
    // so that on the frozen clock no pass of its own meets the test's. The
    // core operations behind the exports are called directly afterwards.
    void reinicia() {
        finalizaGerenciamentoDocumentos();
        KovrenaFramework_QuantidadeDocumentosPendentesErro();
        finalizaGerenciamentoDocumentos();
        ASSERT_EQ(thGerencia, 0UL);
    }
    void TearDown() override {
        TesteServico::TearDown();
        EnviaHTTPNew::setArquivoCAPadrao(nullptr);
        esqueceEmpresas();
        servico.reset();
    }
    void define(const std::string& chave, const std::string& valor) {
        geral.config.GravaParametro(chave.c_str(), valor.c_str());
    }
    // What the NF-e/NFC-e builder needs of the company: a certificate valid
    // until 2099 and the QR-code data.
    void habilitaNFCe() {
        habilitaEmpresaBR(CNPJ, 0);
    }
    static std::string descarte(int numero) {
        return std::string("<DescartarDocumento><CNPJ_emit>") + CNPJ + "</CNPJ_emit><tpAmb>2</tpAmb><serie>1</serie><nNF>" +
               std::to_string(numero) + "</nNF></DescartarDocumento>";
    }
    void guarda(const std::string& pasta, const std::string& nome, const std::string& documento) {
        escreverArquivo(pasta + nome, "<Documento>" + documento + "</Documento><Parametros></Parametros>");
    }
    static std::vector<std::string> arquivos(const std::string& pasta) {
        std::vector<std::string> r;
        if (DIR* d = opendir(pasta.c_str())) {
            while (struct dirent* e = readdir(d)) {
                std::string n = e->d_name;
                struct stat st;
                if (lstat((pasta + n).c_str(), &st) == 0 && S_ISREG(st.st_mode) && n != "lockfile" &&
                    n.find(".cfg") == std::string::npos)
                    r.push_back(n);
            }
            closedir(d);
        }
        std::sort(r.begin(), r.end());
        return r;
    }
    // Output of a shell command fed with a text.
    std::string filtra(const std::string& comando, const std::string& entrada, int* rc) {
        std::string arquivo = raiz + "entrada.txt";
        escreverArquivo(arquivo, entrada);
        std::string cmd = comando + " < '" + arquivo + "' 2>&1";
        std::string saida;
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char b[4096];
            size_t n;
            while ((n = fread(b, 1, sizeof b, p)) > 0) saida.append(b, n);
            *rc = pclose(p);
        }
        return saida;
    }

    std::unique_ptr<standin::ServicoNuvem> servico;
    std::string pendentes;
};

// By item status and batch code: removed, moved with its result, or kept
// when the service never took it or its outcome is unknown (108 in a
// processed batch: never filed as refused).
TEST_F(PendentesGerente, ItensDoReenvioPorStatus) {
    struct Caso {
        int codigoLote;
        int situacao;
        const char* destino;   // "removido", "Erro", "mantido"
    } casos[] = {
        {100, 100, "removido"}, {100, 204, "removido"}, {109, 105, "removido"}, {100, 105, "Erro"},
        {100, 539, "Erro"},     {108, 108, "mantido"},  {100, 108, "mantido"},
        // A discard registered, or refused because it is registered already
        // (a repeat of one that went through): delivered, never filed as
        // refused. The service's failure after taking it: kept.
        {135, 135, "removido"}, {128, 573, "removido"}, {100, 218, "removido"}, {100, 206, "removido"},
        {999, 999, "mantido"},
    };
    int n = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::to_string(c.codigoLote) + "/" + std::to_string(c.situacao));
        std::string nome = "doc" + std::to_string(++n) + ".xml";
        guarda(pendentes, nome, descarte(n));
        servico->enfileiraSoap(RespostaSoap::codigo(c.codigoLote, "Lote", {reciboServico("NFCe", c.situacao, "Situacao")}));
        gerente.processaPendentes(0);
        std::string destino = c.destino;
        EXPECT_EQ(existe(pendentes + nome), destino == "mantido");
        EXPECT_EQ(existe(pendentes + "Erro/" + nome), destino == "Erro");
        if (destino == "Erro") {
            std::string t = lerArquivo(pendentes + "Erro/" + nome);
            EXPECT_NE(t.find("<Resultado><Codigo>" + std::to_string(c.situacao) + "</Codigo><Mensagem>Situacao</Mensagem>"
                             "</Resultado>"),
                      std::string::npos)
                << t;
        }
        if (destino == "mantido") remove((pendentes + nome).c_str());
    }
    EXPECT_EQ(servico->enviosSoap().size(), sizeof casos / sizeof casos[0]);
}

// A stored document with no key to be asked by (a discard), delivered while
// the outbox cannot be written: that pass's reply tells its receipt, the
// ledger keeps it until the caller has the reply, and the document is never
// sent again. Before, it stayed and the next pass sent it blind.
TEST_F(PendentesGerente, EntregueSemCaixaDeSaidaNaoVaiDeNovo) {
    guarda(pendentes, "d.xml", descarte(3));
    CaixaSomenteLeitura caixa(pendentes);
    if (!caixa.ativo) GTEST_SKIP() << caixa.motivo;
    for (int i = 0; i < 2; i++)
        servico->enfileiraSoap(RespostaSoap::codigo(100, "Lote", {reciboServico("NFCe", 100, "Descarte registrado")}));
    std::string r = toma(enviaDocumentosPendentesQuantidade(0));
    EXPECT_EQ(ocorrencias(r, "Descarte registrado"), 1) << r;
    EXPECT_TRUE(arquivos(pendentes).empty());
    std::vector<LinhaLivro> retornos;
    ASSERT_TRUE(livroListaTipo(LIVRO_RETORNO, &retornos));
    ASSERT_EQ(retornos.size(), 1u);
    EXPECT_EQ(retornos[0].dono, identidadeProcesso());
    EXPECT_NE(retornos[0].documento.find("Descarte registrado"), std::string::npos);
    entregaRegistrosEnvio();   // the caller comes back: it has the reply
    ASSERT_TRUE(livroListaTipo(LIVRO_RETORNO, &retornos));
    EXPECT_TRUE(retornos.empty());
    r = toma(enviaDocumentosPendentesQuantidade(0));
    EXPECT_EQ(r.find("Descarte registrado"), std::string::npos) << r;
    EXPECT_EQ(servico->enviosSoap().size(), 1u);
}

// Replies the ledger kept for processes that are gone reach the outbox of
// the folder in force once it can be written, each once: under the name
// they were given or, when another text holds that name, under a name of
// their own. A live owner's reply stays with it. The next reply tells each.
TEST_F(PendentesGerente, RetornosDeDonoAusenteVaoParaACaixaDeSaida) {
    const std::string morto = "dono_" + std::string(32, 'd');
    auto grava = [&](const std::string& hash, const std::string& dono, const std::string& nome) {
        LinhaLivro l;
        l.chaveSerie = "RETORNO_" + hash;
        l.numero = 100;
        l.tipo = LIVRO_RETORNO;
        l.estado = LIVRO_ENVIADO;
        l.dono = dono;
        l.documento = "<Recibo>" + hash + "</Recibo>";
        l.parametros = nome;
        l.pasta = pendentes;
        l.hash = hash;
        EXPECT_TRUE(livroGuardaRetorno(l));
        return l.id;
    };
    auto linhas = [] {
        std::vector<LinhaLivro> v;
        EXPECT_TRUE(livroListaTipo(LIVRO_RETORNO, &v));
        return v.size();
    };
    grava("ha", morto, "a.xml");
    const long long b = grava("hb", morto, "b.xml");
    grava("hc", identidadeProcesso(), "c.xml");
    const std::string caixa = pendentes + "Autorizados/";
    ASSERT_EQ(mkdir(caixa.c_str(), 0700), 0);
    escreverArquivo(caixa + "b.xml", "<Recibo>outro</Recibo>");
    {
        CaixaSomenteLeitura fechada(pendentes);
        if (!fechada.ativo) GTEST_SKIP() << fechada.motivo;
        EXPECT_EQ(levaRetornosParaCaixa(pendentes, {}), 0);
        EXPECT_EQ(linhas(), 3u);
    }
    EXPECT_EQ(levaRetornosParaCaixa(pendentes, {}), 2);
    EXPECT_EQ(linhas(), 1u);
    EXPECT_EQ(lerArquivo(caixa + "a.xml"), "<Recibo>ha</Recibo>");
    EXPECT_EQ(lerArquivo(caixa + "b.xml"), "<Recibo>outro</Recibo>");
    EXPECT_EQ(lerArquivo(caixa + std::to_string(b) + "_b.xml"), "<Recibo>hb</Recibo>");
    EXPECT_FALSE(existe(caixa + "c.xml"));
    // While the store still holds its file the row stays: else that file
    // would be sent again. A copy a pass cut short left behind stands: the
    // row goes, no second copy.
    const long long a2 = grava("ha2", morto, "a2.xml");
    escreverArquivo(caixa + "a2.xml", "<Recibo>ha2</Recibo>");
    EXPECT_EQ(levaRetornosParaCaixa(pendentes, {"ha2"}), 0);
    EXPECT_EQ(linhas(), 2u);
    EXPECT_EQ(levaRetornosParaCaixa(pendentes, {}), 1);
    EXPECT_FALSE(existe(caixa + std::to_string(a2) + "_a2.xml"));
    const std::string r = toma(enviaDocumentosPendentesQuantidade(0));
    for (const char* h : {"ha", "hb", "ha2", "outro"}) EXPECT_EQ(ocorrencias(r, std::string(h) + "&lt;/Recibo"), 1) << h << r;
    EXPECT_EQ(r.find("hc&lt;"), std::string::npos) << r;
}

// A dropped connection keeps every document and stops the pass.
TEST_F(PendentesGerente, ConexaoDerrubadaMantemEPara) {
    for (int i = 1; i <= 3; i++) guarda(pendentes, "d" + std::to_string(i) + ".xml", descarte(i));
    servico->manipulaSoap([](const standin::EnvioSoap&) { return RespostaSoap::derrubada(); });
    EXPECT_EQ(enviaDocumentosPendentes(), -1);
    auto envios = servico->enviosSoap();
    ASSERT_FALSE(envios.empty());
    for (const auto& e : envios) EXPECT_EQ(e.documento, envios[0].documento);
    EXPECT_EQ(arquivos(pendentes).size(), 3u);
    EXPECT_FALSE(existe(pendentes + "Erro"));
}

TEST_F(PendentesGerente, EnviaDocumentosPendentesContaOsEntregues) {
    struct Caso {
        const char* nome;
        std::vector<int> situacoes;
        int esperado;
    } casos[] = {
        {"nenhum pendente", {}, 0},
        {"tres recusados", {539, 539, 539}, -1},
        {"dois de tres", {100, 539, 204}, 2},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        int i = 0;
        for (int s : c.situacoes) {
            ++i;
            guarda(pendentes, std::string(c.nome).substr(0, 4) + std::to_string(i) + ".xml", descarte(i));
            servico->enfileiraSoap(RespostaSoap::codigo(100, "Lote", {reciboServico("NFCe", s, "Situacao")}));
        }
        EXPECT_EQ(enviaDocumentosPendentes(), c.esperado);
        EXPECT_TRUE(arquivos(pendentes).empty());
    }
}

// Only this call's reply: a pass that reached nobody says so (code 999 and
// why), never with the reply of the pass before it.
TEST_F(PendentesGerente, QuantidadeDevolveSoORetornoDestaPassada) {
    guarda(pendentes, "a.xml", descarte(1));
    guarda(pendentes, "b.xml", descarte(2));
    servico->enfileiraSoap(RespostaSoap::codigo(100, "Lote", {reciboServico("NFCe", 100, "Autorizado")}));
    std::string r = toma(enviaDocumentosPendentesQuantidade(1));
    EXPECT_NE(r.find("<Descricao>Documentos processados</Descricao>"), std::string::npos) << r;
    EXPECT_EQ(arquivos(pendentes).size(), 1u);
    servico->enfileiraSoap(RespostaSoap::derrubada());
    r = toma(enviaDocumentosPendentesQuantidade(1));
    EXPECT_EQ(r.rfind("<MensagemItem><Codigo>999</Codigo><Descricao>Erro de comunicação: " + servico->url() +
                          "/arecepcao.aspx (",
                      0),
              0u)
        << r;
    EXPECT_EQ(r.find("Documentos processados"), std::string::npos) << r;
    EXPECT_EQ(arquivos(pendentes).size(), 1u);
    // Nothing pending: no pass at all.
    remove((pendentes + arquivos(pendentes)[0]).c_str());
    size_t antes = servico->enviosSoap().size();
    EXPECT_EQ(toma(enviaDocumentosPendentesQuantidade(0)), "<NULL>");
    EXPECT_EQ(servico->enviosSoap().size(), antes);
}

// The first step arms the timer; "TEMPO_VERIFICACAO" 30 gives 60 s. A
// manager of its own, so that the timer starts unarmed.
TEST_F(PendentesGerente, TemporizadorDoReenvio) {
    GerenteDocumentos g;
    g.inicia(nullptr, nullptr);
    define("TEMPO_VERIFICACAO", "30");
    guarda(pendentes, "t.xml", descarte(1));
    servico->enfileiraSoap(RespostaSoap::codigo(100, "Lote", {reciboServico("NFCe", 100, "Autorizado")}));
    struct Passo {
        int avanco;
        size_t envios;
    } passos[] = {{0, 0}, {59, 0}, {1, 1}};
    for (const Passo& p : passos) {
        ambiente->avanca(p.avanco * 1000LL);
        g.verificaDocumentos();
        EXPECT_EQ(servico->enviosSoap().size(), p.envios) << p.avanco;
    }
    EXPECT_TRUE(arquivos(pendentes).empty());
}

// What the housekeeping pass settled, with no caller to hear it, is told
// by the next caller's pass, once.
TEST_F(PendentesGerente, ApuradoPelaManutencaoSaiNaProximaResposta) {
    GerenteDocumentos g;
    g.inicia(nullptr, nullptr);
    define("TEMPO_VERIFICACAO", "60");
    guarda(pendentes, "m.xml", descarte(1));
    servico->enfileiraSoap(
        RespostaSoap::codigo(100, "Lote", {reciboServico("NFCe", 100, "Autorizado pela manutencao")}));
    g.verificaDocumentos();
    ambiente->avanca(60 * 1000LL);
    g.verificaDocumentos();
    ASSERT_EQ(servico->enviosSoap().size(), 1u);
    EXPECT_TRUE(arquivos(pendentes).empty());
    char* r = nullptr;
    g.processaPendentes(0, &r);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(std::string(r).find("Autorizado pela manutencao"), std::string::npos) << r;
    free(r);
    r = nullptr;
    g.processaPendentes(0, &r);
    EXPECT_EQ(r, nullptr) << r;
    free(r);
}

// A host that leaves the resend to the housekeeping does not keep every
// receipt in memory: past the bound the oldest record goes, and its outbox
// copy still reaches the next caller's reply, once.
TEST_F(PendentesGerente, ManutencaoGuardaNaMemoriaSoAteOLimite) {
    GerenteDocumentos g;
    g.inicia(nullptr, nullptr);
    g.maximoResultados = 2;
    for (int i = 1; i <= 5; i++) {
        guarda(pendentes, "l" + std::to_string(i) + ".xml", descarte(i));
        servico->enfileiraSoap(
            RespostaSoap::codigo(100, "Lote", {reciboServico("NFCe", 100, "Autorizado " + std::to_string(i))}));
    }
    g.processaPendentes(0, nullptr, false);
    ASSERT_EQ(servico->enviosSoap().size(), 5u);
    EXPECT_TRUE(arquivos(pendentes).empty());
    EXPECT_LE(g.quantidadeResultados(), 2);
    char* r = nullptr;
    g.processaPendentes(0, &r);
    ASSERT_NE(r, nullptr);
    const std::string resposta = r;
    free(r);
    for (int i = 1; i <= 5; i++) {
        const std::string texto = "Autorizado " + std::to_string(i) + "&lt;";
        const size_t primeira = resposta.find(texto);
        EXPECT_NE(primeira, std::string::npos) << texto << resposta;
        EXPECT_EQ(resposta.find(texto, primeira + 1), std::string::npos) << texto << resposta;
    }
}

// The housekeeping's pass sends for about 60 s, 2 s apart: 30 documents.
// A caller's "all" goes on until the store is empty, within 300 s: 150.
TEST_F(PendentesGerente, OrcamentoDeSessentaSegundos) {
    struct Caso {
        const char* nome;
        bool chamador;
        int guardados;
        size_t enviados;
    } casos[] = {
        {"manutencao", false, 35, 30},
        {"chamador esvazia", true, 35, 35},
        {"chamador no limite", true, 160, 150},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        for (int i = 1; i <= c.guardados; i++) guarda(pendentes, "o" + std::to_string(i) + ".xml", descarte(i));
        servico->limpaEnviosSoap();
        if (c.chamador)
            enviaDocumentosPendentes();
        else
            gerente.processaPendentes(0, nullptr, false);
        EXPECT_EQ(servico->enviosSoap().size(), c.enviados);
        EXPECT_EQ(arquivos(pendentes).size(), (size_t)c.guardados - c.enviados);
        for (const std::string& a : arquivos(pendentes)) remove((pendentes + a).c_str());
    }
}

// While a host's pass sends (it may take minutes), the housekeeping's pass
// returns at once instead of holding its thread; the host's goes on.
// Before, it waited for the host's pass to end.
TEST_F(PendentesGerente, ManutencaoNaoEsperaPassagemDoHospedeiro) {
    guarda(pendentes, "h1.xml", descarte(1));
    guarda(pendentes, "h2.xml", descarte(2));
    std::mutex m;
    std::condition_variable cv;
    bool chegou = false, solta = false;
    servico->manipulaSoap([&](const standin::EnvioSoap&) {
        std::unique_lock<std::mutex> t(m);
        chegou = true;
        cv.notify_all();
        cv.wait(t, [&] { return solta; });
        return RespostaSoap::codigo(100, "Lote", {reciboServico("NFCe", 100, "Autorizado")});
    });
    std::future<int> hospedeiro = std::async(std::launch::async, [] { return enviaDocumentosPendentes(); });
    {
        std::unique_lock<std::mutex> t(m);
        ASSERT_TRUE(cv.wait_for(t, std::chrono::seconds(60), [&] { return chegou; }));
    }
    std::future<int> manutencao =
        std::async(std::launch::async, [] { return gerente.processaPendentes(0, nullptr, false); });
    // Not a measure of speed: only whether it waited for the host's pass.
    const bool voltou = manutencao.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    {
        std::lock_guard<std::mutex> t(m);
        solta = true;
        cv.notify_all();
    }
    EXPECT_TRUE(voltou);
    EXPECT_EQ(manutencao.get(), GerenteDocumentos::PASSAGEM_EM_CURSO);
    EXPECT_EQ(hospedeiro.get(), 2);
    EXPECT_TRUE(arquivos(pendentes).empty());
}

// Bytes the allocator has handed out and not taken back.
size_t memoriaEmUso() {
#if defined(__SANITIZE_ADDRESS__) || KOVRENA_TEM_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

// A pass over 10,000 pending documents holds their names, not their
// contents: measured here when the first one reaches the service (which
// drops the connection, so the pass stops there), the pass holds its list
// of names, about 5 MB, within 8 MB. Its log tells of the document it sent,
// not of those it never reached. Before, the pass read every document into
// memory first (about 290 MB for these small discards) and logged each.
TEST_F(PendentesGerente, PassagemGuardaSoOQueEnvia) {
    const int GUARDADOS = 10000;
    const size_t LIMITE = 8u << 20;
    for (int i = 0; i < GUARDADOS; i++) {
        char nome[32];
        snprintf(nome, sizeof nome, "g%05d.xml", i);
        guarda(pendentes, nome, descarte(i + 1));
    }
    Logger.sincroniza();
    const size_t logAntes = logs(app).size();
    std::mutex m;
    size_t pico = 0;
    servico->manipulaSoap([&](const standin::EnvioSoap&) {
        std::lock_guard<std::mutex> t(m);
        pico = std::max(pico, memoriaEmUso());
        return RespostaSoap::derrubada();
    });
    const size_t antes = memoriaEmUso();
    EXPECT_EQ(enviaDocumentosPendentes(), -1);
    ASSERT_FALSE(servico->enviosSoap().empty());
    {
        std::lock_guard<std::mutex> t(m);
        EXPECT_LT(pico > antes ? pico - antes : 0, LIMITE) << "em uso antes: " << antes << ", no envio: " << pico;
    }
    EXPECT_EQ(arquivos(pendentes).size(), (size_t)GUARDADOS);
    Logger.sincroniza();
    const std::string log = logs(app).substr(logAntes);
    EXPECT_EQ(ocorrencias(log, "processaPendentes - inserindo no envio"), 1);
    EXPECT_LT(log.size(), 64u << 10);
}

// An unrecognised file goes to the "Erro" folder of its own root, which the
// error count and report read, also under a remote contingency folder.
TEST_F(PendentesGerente, IndefinidoVaiParaOErroDaPropriaRaiz) {
    std::string remoto = raiz + "remoto";
    ASSERT_EQ(mkdir(remoto.c_str(), 0700), 0);
    define("DIRETORIO_REMOTO_CONTINGENCIA", remoto);
    reinicia();
    std::string pasta = remoto + "/DocPendentes/";
    escreverArquivo(pasta + "lixo.xml", "<Desconhecido/>");
    EXPECT_EQ(enviaDocumentosPendentes(), -1);
    EXPECT_TRUE(existe(pasta + "Erro/lixo.xml"));
    EXPECT_FALSE(existe(pasta + "lixo.xml"));
    EXPECT_EQ(quantidadeDocumentosPendentesErro(), 1);
    std::string rel = toma(listaPendentesErro());
    EXPECT_NE(rel.find("docsPendentesErro"), std::string::npos) << rel;
    EXPECT_EQ(servico->enviosSoap().size(), 0u);
}

// The names that some object of a JSON text holds twice ("" when none).
std::string membrosRepetidos(const std::string& texto) {
    struct Leitor : nlohmann::json_sax<nlohmann::json> {
        std::vector<std::set<std::string>> nomes;
        std::string repetidos;
        bool null() override { return true; }
        bool boolean(bool) override { return true; }
        bool number_integer(number_integer_t) override { return true; }
        bool number_unsigned(number_unsigned_t) override { return true; }
        bool number_float(number_float_t, const string_t&) override { return true; }
        bool string(string_t&) override { return true; }
        bool binary(binary_t&) override { return true; }
        bool start_object(std::size_t) override {
            nomes.emplace_back();
            return true;
        }
        bool key(string_t& k) override {
            if (!nomes.back().insert(k).second) repetidos += k + " ";
            return true;
        }
        bool end_object() override {
            nomes.pop_back();
            return true;
        }
        bool start_array(std::size_t) override { return true; }
        bool end_array() override { return true; }
        bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
            repetidos += std::string("<erro: ") + e.what() + ">";
            return false;
        }
    } leitor;
    nlohmann::json::sax_parse(texto, &leitor);
    return leitor.repetidos;
}

TEST_F(PendentesGerente, RelatoriosXMLEJSON) {
    int rc = -1;
    std::string vazio = toma(listaPendentes(2));
    EXPECT_EQ(filtra("jq -c '.Pendentes'", vazio, &rc), "{\"Quantidade\":0,\"Listado\":[]}\n");
    EXPECT_EQ(rc, 0);

    // The same content in the pending folder and in an emission folder.
    std::string emissao = raiz + "emissao/";
    ASSERT_EQ(mkdir(emissao.c_str(), 0700), 0);
    define("DIRETORIOS_EMISSAO", emissao);
    reinicia();
    guarda(pendentes, "x.xml", descarte(4));
    guarda(emissao, "y.xml", descarte(4));
    const std::string evento =
        "{\"CodTipoEvento\":1,\"DatosEventoEspecifico\":{\"EventoCancelacion\":{\"NumCDC\":\"01\\\"2\\\\3<&\"}}}";
    guarda(pendentes, "e.json", evento);
    // A NUL inside a value, and another event kind.
    guarda(pendentes, "f.json",
           "{\"CodTipoEvento\":2,\"DatosEventoEspecifico\":{\"EventoInutilizacion\":{\"NumDocumentoInicial\":"
           "\"12\\u00003\\u00e7\"}}}");

    std::string xml = toma(listaPendentes(1));
    EXPECT_EQ(filtra("xmllint --noout -", xml, &rc), "");
    EXPECT_EQ(rc, 0);
    EXPECT_NE(xml.find("<Quantidade>3</Quantidade>"), std::string::npos) << xml;

    std::string json = toma(listaPendentes(2));
    EXPECT_EQ(filtra("jq -r '.Pendentes.Quantidade'", json, &rc), "3\n") << json;
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(filtra("jq -r '.Pendentes.Listado[] | select(.Chave) | .Tipo + \"|\" + .Chave'", json, &rc),
              "EventoCancelacion|01\"2\\3<&\n")
        << json;
    EXPECT_EQ(rc, 0);
    // One member per name in every object, and values whole.
    EXPECT_EQ(membrosRepetidos(json), "") << json;
    nlohmann::json lido = nlohmann::json::parse(json);
    bool inutilizacao = false;
    for (const auto& e : lido["Pendentes"]["Listado"]) {
        if (e.value("Tipo", "") != "EventoInutilizacion") continue;
        inutilizacao = true;
        EXPECT_EQ(e["NumDocumentoInicial"].get<std::string>(), std::string("12\0003\xc3\xa7", 6)) << json;
    }
    EXPECT_TRUE(inutilizacao) << json;
}

// One stored file whose text XML cannot carry (control bytes) is left out of
// the XML report and named in the log; the others are still reported.
TEST_F(PendentesGerente, RelatorioXMLDeixaDeForaArquivoIlegivel) {
    guarda(pendentes, "a.xml", descarte(4));
    escreverArquivo(pendentes + "estragado.xml", std::string("<Documento>\x01\x02\x1b</Documento>"));
    guarda(pendentes, "b.xml", descarte(5));
    int rc = -1;
    std::string xml = toma(listaPendentes(1));
    EXPECT_EQ(filtra("xmllint --xpath 'count(/Pendentes/Documento)' -", xml, &rc), "2\n") << xml;
    EXPECT_EQ(rc, 0);
    EXPECT_NE(xml.find("<Quantidade>2</Quantidade>"), std::string::npos) << xml;
    Logger.sincroniza();
    EXPECT_NE(logs(app).find("GerenteDocumentos::relatorioPendentes - arquivo com caracteres invalidos em XML, fora do "
                             "relatorio: " + pendentes + "estragado.xml"),
              std::string::npos);
}

// A stored NF-e/NFC-e emitted idade seconds before the frozen clock, in the
// zone in force, with a key of its own.
std::string notaEmitidaHa(long idade, int numero, const std::string& modelo) {
    time_t t = T0 - idade;
    struct tm local;
    localtime_r(&t, &local);
    long fuso = local.tm_gmtoff;
    char dh[64];
    snprintf(dh, sizeof dh, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, fuso < 0 ? '-' : '+', labs(fuso) / 3600,
             labs(fuso) % 3600 / 60);
    std::string n = teste_nfe::nfce("", "", "", "", modelo);
    auto troca = [&n](const std::string& de, const std::string& para) {
        for (size_t p = n.find(de); p != std::string::npos; p = n.find(de, p + para.size())) n.replace(p, de.size(), para);
    };
    char chave[64];
    snprintf(chave, sizeof chave, "352405112223330001816500100000%04d1000000010", numero % 10000);
    troca("35240511222333000181650010000000011000000010", chave);
    troca("<dhEmi>2024-05-17T10:00:00-03:00</dhEmi>", std::string("<dhEmi>") + dh + "</dhEmi>");
    return n;
}

std::vector<std::string> mensagensDeAlerta() {
    std::vector<std::string> r;
    Fila* l = alertaGlobal.lista();
    for (int i = 0; i < l->length(); i++)
        if (Alerta* a = (Alerta*)l->peek(i)) r.push_back(a->mensagem ? a->mensagem : "");
    return r;
}

// A document the service could not be reached for raises its age alert by
// the time since its emission, in either time zone.
TEST_F(PendentesGerente, AlertasDeIdadeDoPendente) {
    struct Caso {
        const char* modelo;
        const char* descricao;
        long idade;
        const char* alerta;   // NULL: none
    } casos[] = {
        // The pass pauses 2 s after the send, before it looks at the age.
        {"65", "NFCe", 43200 - 60, nullptr},
        {"65", "NFCe", 43200 + 60, "mais de 12 horas pendente"},
        {"65", "NFCe", 86400 - 60, "mais de 12 horas pendente"},
        {"65", "NFCe", 86400 + 60, "mais de 1 dia pendente"},
        {"55", "NFe", 43200 + 60, "mais de 12 horas pendente"},
        {"55", "NFe", 5 * 86400, "mais de 1 dia pendente"},
    };
    habilitaNFCe();
    servico->manipulaSoap([](const standin::EnvioSoap&) { return RespostaSoap::derrubada(); });
    int numero = 0;
    for (const char* zona : {"America/Sao_Paulo", "Asia/Tokyo"}) {
        fixaFuso(zona);
        for (const Caso& c : casos) {
            SCOPED_TRACE(std::string(zona) + " " + c.modelo + " " + std::to_string(c.idade));
            alertaGlobal.limpar();
            // Each case from T0: the set-up's start and stop of the library
            // (its housekeeping thread ticks on this clock) and the earlier
            // passes' pauses have moved it on.
            ambiente->congela(T0);
            guarda(pendentes, "nota.xml", notaEmitidaHa(c.idade, ++numero, c.modelo));
            EXPECT_EQ(enviaDocumentosPendentes(), -1);
            ASSERT_TRUE(existe(pendentes + "nota.xml"));
            std::vector<std::string> alertas = mensagensDeAlerta();
            if (!c.alerta) {
                EXPECT_TRUE(alertas.empty()) << alertas[0];
            } else {
                ASSERT_EQ(alertas.size(), 1u);
                char chave[64];
                snprintf(chave, sizeof chave, "NFe352405112223330001816500100000%04d1000000010", numero % 10000);
                EXPECT_EQ(alertas[0], std::string("Documento ") + c.descricao + " com chave " + chave + " - " + c.alerta);
            }
            remove((pendentes + "nota.xml").c_str());
        }
    }
    alertaGlobal.limpar();
}

// Two processes resend from one pending folder at once: the folder's lock
// lets each document reach the service once.
TEST_F(PendentesGerente, DoisProcessosEntregamCadaDocumentoUmaVez) {
    const int N = 12;
    for (int i = 1; i <= N; i++) guarda(pendentes, "p" + std::to_string(i) + ".xml", descarte(i));
    // Slow answers, so that the two passes overlap.
    servico->manipulaSoap([](const standin::EnvioSoap&) {
        return RespostaSoap::codigo(100, "Lote", {reciboServico("NFCe", 100, "Autorizado")}).atraso(30);
    });
    auto processo = [&]() {
        std::string a = KOVRENA_AUXILIAR_PENDENTES;
        std::string papel = "reenvia";
        std::vector<char*> argv{&a[0], &papel[0], &app[0], nullptr};
        pid_t p = -1;
        EXPECT_EQ(posix_spawn(&p, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        return p;
    };
    auto espera = [](pid_t p) {
        int st = 0;
        if (p <= 0 || waitpid(p, &st, 0) != p) return -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    };
    pid_t a = processo();
    pid_t b = processo();
    int ra = espera(a), rb = espera(b);
    // Each exits with the number of documents its pass delivered, 200 when
    // the folder stayed locked for it.
    auto entregues = [](int r) { return r == 200 ? 0 : r; };
    EXPECT_EQ(entregues(ra) + entregues(rb), N) << "A=" << ra << " B=" << rb;
    std::map<std::string, int> vezes;
    for (const auto& e : servico->enviosSoap()) vezes[e.documento]++;
    EXPECT_EQ(vezes.size(), (size_t)N);
    for (const auto& v : vezes) EXPECT_EQ(v.second, 1) << v.first;
    EXPECT_TRUE(arquivos(pendentes).empty());
}

// The access key of a document text: the 44 digits after Id="NFe or inside
// ChaveAcesso; "" when neither is there.
std::string chaveDoTexto(const std::string& texto) {
    for (const char* marca : {"Id=\"NFe", "<ChaveAcesso>"}) {
        size_t p = texto.find(marca);
        if (p != std::string::npos) return texto.substr(p + strlen(marca), 44);
    }
    return "";
}

// Kills taken by the kill tests: a few in CI, more through the environment.
int mortesDoTeste(int padrao) {
    const char* v = getenv("KOVRENA_TESTE_MORTES");
    int n = v ? atoi(v) : 0;
    return n > 0 ? n : padrao;
}

// Resend passes killed while the service takes its time to answer: the pass
// that follows never sends blind what the killed one may have delivered; it
// asks by key first. Every document reaches the service once.
TEST_F(PendentesGerente, ReenvioMortoNuncaEntregaDuasVezes) {
    const int MORTES = mortesDoTeste(20);
    const int N = MORTES + 10;
    habilitaNFCe();
    for (int i = 1; i <= N; i++) guarda(pendentes, "n" + std::to_string(i) + ".xml", notaEmitidaHa(60, i, "65"));
    std::mutex m;
    std::map<std::string, int> recebidas;   // key -> sends
    // The stand-in answers the queries by key itself, from what it authorised.
    servico->manipulaSoap([&](const standin::EnvioSoap& e) {
        std::lock_guard<std::mutex> t(m);
        std::string chave = chaveDoTexto(e.documento);
        recebidas[chave]++;
        return RespostaSoap::codigo(100, "Lote", {reciboServico("NFCe", 100, "Autorizado")}).atraso(40);
    });
    auto envios = [&]() {
        std::lock_guard<std::mutex> t(m);
        int n = 0;
        for (const auto& r : recebidas) n += r.second;
        return n;
    };
    auto processo = [&]() {
        std::string a = KOVRENA_AUXILIAR_PENDENTES;
        std::string papel = "reenvia";
        std::vector<char*> argv{&a[0], &papel[0], &app[0], nullptr};
        pid_t p = -1;
        EXPECT_EQ(posix_spawn(&p, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        return p;
    };
    std::mt19937 sorteio(12345);
    int mortos = 0;
    for (int i = 0; i < MORTES; i++) {
        int antes = envios();
        pid_t p = processo();
        // Killed while its send waits for the answer, or just after it.
        auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int st = 0;
        bool saiu = false;
        while (envios() == antes && std::chrono::steady_clock::now() < limite)
            if (waitpid(p, &st, WNOHANG) == p) {
                saiu = true;
                break;
            }
        if (saiu) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(sorteio() % 50));
        kill(p, SIGKILL);
        waitpid(p, &st, 0);
        mortos++;
    }
    EXPECT_GT(mortos, MORTES / 2);
    // Passes left alone until the folder is empty.
    for (int i = 0; i < 5 && !arquivos(pendentes).empty(); i++) {
        int st = 0;
        pid_t p = processo();
        waitpid(p, &st, 0);
    }
    EXPECT_TRUE(arquivos(pendentes).empty());
    std::lock_guard<std::mutex> t(m);
    EXPECT_EQ(recebidas.size(), (size_t)N);
    int duplicadas = 0;
    for (const auto& r : recebidas) duplicadas += r.second - 1;
    EXPECT_EQ(duplicadas, 0);
    printf("[ reenvio ] %d documentos, %d mortes, %d envios duplicados, %d consultas\n", N, mortos, duplicadas,
           servico->consultasChave());
}

}  // namespace

namespace {

// A kind of number plugged into the ledger's settlement from outside, as the
// Paraguayan road plugs its own: its query answers by the consultable key,
// its voiding records what it was given.
struct TipoDeFora {
    struct EmVigor;
    static std::vector<std::string> consultados, inutilizados;
    static SituacaoChave consulta(void*, const LinhaLivro& l) {
        consultados.push_back(l.chaveConsulta);
        SituacaoChave s;
        s.resultado = l.chaveConsulta == "CDC-CONHECIDO"      ? SituacaoChave::CONHECIDA
                      : l.chaveConsulta == "CDC-NAO-RECEBIDO" ? SituacaoChave::DESCONHECIDA
                      : l.chaveConsulta == "CDC-SEM-RESPOSTA" ? SituacaoChave::FALHOU
                                                              : SituacaoChave::INDEFINIDA;
        if (s.resultado == SituacaoChave::CONHECIDA) {
            s.status = 100;
            s.recibo = "<Recibo>" + l.chaveConsulta + "</Recibo>";
        }
        return s;
    }
    static bool inutiliza(void*, const std::string&, const LinhaLivro& l) {
        inutilizados.push_back(l.inutilizacao);
        return true;
    }
};
std::vector<std::string> TipoDeFora::consultados, TipoDeFora::inutilizados;

// TipoDeFora treats DE rows while it lives; the DE treatment is the
// process's, so whatever stood before is put back.
struct TipoDeFora::EmVigor {
    TratamentoLivro anterior;
    EmVigor() {
        tratamentoLivro(LIVRO_DE, &anterior);
        TratamentoLivro t;
        t.consulta = TipoDeFora::consulta;
        t.inutiliza = TipoDeFora::inutiliza;
        defineTratamentoLivro(LIVRO_DE, t);
    }
    ~EmVigor() { defineTratamentoLivro(LIVRO_DE, anterior); }
};

// A DE row of the ledger as TipoDeFora asks about it: number numero of one
// series, key chave, its document "<rDE>chave</rDE>" (none while reserved),
// written under pasta.
LinhaLivro linhaDE(long long numero, const std::string& chave, int estado, const std::string& dono,
                   const std::string& pasta) {
    LinhaLivro l;
    l.chaveSerie = "26800000010000001001123456782";
    l.numero = numero;
    l.tipo = LIVRO_DE;
    l.emissor = "80000001-7";
    l.ambiente = 2;
    l.serie = "00";
    l.estado = estado;
    l.dono = dono;
    l.chaveConsulta = chave;
    l.documento = estado == LIVRO_RESERVADO ? "" : "<rDE>" + chave + "</rDE>";
    l.pasta = pasta;
    return l;
}

}  // namespace

// The settlement dispatches by kind: a gone owner's rows of a kind set from
// outside are asked about and voided through that kind's functions; the
// rule is the same for every kind. A live owner's row and a mark are left
// alone; a query without answer stops the pass.
TEST_F(PendentesGerente, LivroResolvePorTipo) {
    TipoDeFora::EmVigor emVigor;
    TipoDeFora::consultados.clear();
    TipoDeFora::inutilizados.clear();
    const std::string morto = "dono_" + std::string(32, 'a');
    struct Caso {
        int estado;
        const char* chave;
        const char* dono;   // "" : gone; "vivo": this process
    } casos[] = {
        {LIVRO_RESERVADO, "", ""},                       // never built: voided
        {LIVRO_GRAVADO, "CDC-CONHECIDO", ""},            // known: kept and reported
        {LIVRO_ABANDONADO, "CDC-NAO-RECEBIDO", ""},      // abandoned, never received: voided
        {LIVRO_ABANDONADO, "CDC-OUTRA-RESPOSTA", ""},    // abandoned, any other answer: waits
        {LIVRO_GRAVADO, "CDC-INDEFINIDO", ""},           // unknown: pending, marked
        {LIVRO_GRAVADO, "CDC-DO-VIVO", "vivo"},          // its owner lives: untouched
    };
    int numero = 0;
    for (const Caso& c : casos) {
        LinhaLivro l = linhaDE(++numero, c.chave, c.estado,
                               std::string(c.dono) == "vivo" ? identidadeProcesso() : morto, pendentes);
        l.inutilizacao = "<evento>" + std::to_string(numero) + "</evento>";
        ASSERT_TRUE(livroGrava(l));
    }
    resolveRegistrosEnvio(gerente, pendentes.c_str());
    EXPECT_EQ(TipoDeFora::consultados,
              (std::vector<std::string>{"CDC-CONHECIDO", "CDC-NAO-RECEBIDO", "CDC-OUTRA-RESPOSTA", "CDC-INDEFINIDO"}));
    EXPECT_EQ(TipoDeFora::inutilizados, (std::vector<std::string>{"<evento>1</evento>", "<evento>3</evento>"}));
    EXPECT_EQ(lerArquivo(pendentes + "Autorizados/CDC-CONHECIDO.xml"), "<Recibo>CDC-CONHECIDO</Recibo>");
    EXPECT_EQ(lerArquivo(pendentes + "CDC-INDEFINIDO.xml"),
              "<Documento><rDE>CDC-INDEFINIDO</rDE></Documento><Parametros></Parametros>");
    std::vector<LinhaLivro> restantes;
    ASSERT_TRUE(livroLista(&restantes, false));
    std::map<std::string, LinhaLivro> porChave;
    for (const LinhaLivro& l : restantes) porChave[l.chaveConsulta] = l;
    ASSERT_EQ(porChave.size(), 3u);
    EXPECT_EQ(porChave["CDC-OUTRA-RESPOSTA"].estado, LIVRO_ABANDONADO);
    EXPECT_EQ(porChave["CDC-OUTRA-RESPOSTA"].dono, morto);
    EXPECT_EQ(porChave["CDC-DO-VIVO"].estado, LIVRO_GRAVADO);
    EXPECT_EQ(porChave["CDC-INDEFINIDO"].dono, "");
    EXPECT_NE(porChave["CDC-INDEFINIDO"].arquivo.find("CDC-INDEFINIDO.xml"), std::string::npos);
    EXPECT_TRUE(envioMarcado((pendentes + "CDC-INDEFINIDO.xml").c_str(), porChave["CDC-INDEFINIDO"].hash.c_str()));

    // A query that gets no answer stops the pass: what follows waits.
    LinhaLivro semResposta = porChave["CDC-OUTRA-RESPOSTA"];
    semResposta.chaveConsulta = "CDC-SEM-RESPOSTA";
    semResposta.estado = LIVRO_GRAVADO;
    semResposta.documento = "<rDE>4</rDE>";
    semResposta.inutilizacao.clear();
    ASSERT_TRUE(livroGrava(semResposta));
    LinhaLivro depois = semResposta;
    depois.numero = 99;
    depois.estado = LIVRO_RESERVADO;
    depois.id = 0;
    depois.documento.clear();
    ASSERT_TRUE(livroGrava(depois));
    TipoDeFora::inutilizados.clear();
    resolveRegistrosEnvio(gerente, pendentes.c_str());
    EXPECT_TRUE(TipoDeFora::inutilizados.empty());
    EXPECT_EQ(TipoDeFora::consultados.back(), "CDC-SEM-RESPOSTA");
    ASSERT_TRUE(livroLista(&restantes, false));
    EXPECT_EQ(restantes.size(), 4u);
    // A kind nobody set waits too.
    defineTratamentoLivro(LIVRO_DE, TratamentoLivro());
    for (const LinhaLivro& l : restantes)
        if (l.dono != "" && l.dono != identidadeProcesso()) livroApaga(l.id, l.dono);
    ASSERT_TRUE(livroGrava(depois));
    resolveRegistrosEnvio(gerente, pendentes.c_str());
    ASSERT_TRUE(livroLista(&restantes, false));
    EXPECT_EQ(restantes.size(), 3u);
}

// An outcome settled for one pending folder, and a document still stored
// there, join the folder in force when the base folder changes: its next
// pass sends the document and reports both once, and the alert says where
// they came from. Nothing is left where no pass reads it.
TEST_F(PendentesGerente, PastaAnteriorLevadaParaAEmVigor) {
    TipoDeFora::EmVigor emVigor;
    LinhaLivro l = linhaDE(1, "CDC-CONHECIDO", LIVRO_GRAVADO, "dono_" + std::string(32, 'b'), pendentes);   // gone
    ASSERT_TRUE(livroGrava(l));
    {
        std::lock_guard<std::mutex> a(gerente.mutexPendentes());
        ASSERT_EQ(resolveRegistrosEnvio(gerente, pendentes.c_str()), 1);
    }
    ASSERT_TRUE(existe(pendentes + "Autorizados/CDC-CONHECIDO.xml"));
    guarda(pendentes, "antigo.xml", descarte(7));

    auto passada = [&](const std::string& pasta, int numero) {
        guarda(pasta, "d" + std::to_string(numero) + ".xml", descarte(numero));
        servico->enfileiraSoap(RespostaSoap::codigo(100, "Lote", {reciboServico("NFCe", 100, "Autorizado")}));
        servico->enfileiraSoap(RespostaSoap::codigo(100, "Lote", {reciboServico("NFCe", 100, "Autorizado")}));
        return toma(enviaDocumentosPendentesQuantidade(0));
    };
    const std::string outra = raiz + "outra/";
    mkdir(outra.c_str(), 0700);
    define("DIRETORIO_REMOTO_CONTINGENCIA", outra);
    reinicia();
    const size_t enviosAntes = servico->enviosSoap().size();
    std::string r = passada(outra + "DocPendentes/", 1);
    EXPECT_NE(r.find("Documentos processados"), std::string::npos) << r;
    EXPECT_EQ(ocorrencias(r, "CDC-CONHECIDO"), 1) << r;
    EXPECT_EQ(servico->enviosSoap().size(), enviosAntes + 2);   // d1 and the earlier folder's document
    EXPECT_FALSE(existe(pendentes + "antigo.xml"));
    EXPECT_FALSE(existe(outra + "DocPendentes/antigo.xml"));
    EXPECT_FALSE(existe(pendentes + "Autorizados/CDC-CONHECIDO.xml"));
    bool alertado = false;
    for (const std::string& m : mensagensDeAlerta())
        alertado = alertado || m.find("Pendentes da pasta anterior " + pendentes.substr(0, pendentes.size() - 1) +
                                      " levados para " + outra + "DocPendentes: 2 arquivo(s)") == 0;
    EXPECT_TRUE(alertado) << ::testing::PrintToString(mensagensDeAlerta());

    // Back on the first folder: told once, and nothing to carry back.
    define("DIRETORIO_REMOTO_CONTINGENCIA", "NULL");
    reinicia();
    r = passada(pendentes, 2);
    EXPECT_EQ(r.find("CDC-CONHECIDO"), std::string::npos) << r;
}

// Rows a killed process wrote under the store in use before the base
// folder changed are settled into the store in force, as no pass reads the
// old one any more: the authorised one is kept in its outbox and reported
// by its next pass, the one of unknown outcome is kept there, marked, for
// its query. Nothing goes to the old folder.
TEST_F(PendentesGerente, RegistroDaPastaAnteriorResolvidoNaEmVigor) {
    TipoDeFora::EmVigor emVigor;
    int numero = 0;
    for (const char* chave : {"CDC-CONHECIDO", "CDC-INDEFINIDO"}) {
        LinhaLivro l = linhaDE(++numero, chave, LIVRO_GRAVADO, "dono_" + std::string(32, 'c'), pendentes);   // gone
        ASSERT_TRUE(livroGrava(l));
    }
    const std::string outra = raiz + "outra/";
    mkdir(outra.c_str(), 0700);
    define("DIRETORIO_REMOTO_CONTINGENCIA", outra);
    reinicia();
    const std::string nova = outra + "DocPendentes/";
    {
        std::lock_guard<std::mutex> a(gerente.mutexPendentes());
        ASSERT_EQ(resolveRegistrosEnvio(gerente, nova.c_str()), 2);
    }
    EXPECT_TRUE(existe(nova + "Autorizados/CDC-CONHECIDO.xml"));
    EXPECT_EQ(lerArquivo(nova + "CDC-INDEFINIDO.xml"),
              "<Documento><rDE>CDC-INDEFINIDO</rDE></Documento><Parametros></Parametros>");
    EXPECT_FALSE(existe(pendentes + "CDC-INDEFINIDO.xml"));
    EXPECT_FALSE(existe(pendentes + "Autorizados/CDC-CONHECIDO.xml"));
    std::vector<LinhaLivro> restantes;
    ASSERT_TRUE(livroLista(&restantes, false));
    ASSERT_EQ(restantes.size(), 1u);
    EXPECT_NE(restantes[0].arquivo.find(nova + "CDC-INDEFINIDO.xml"), std::string::npos) << restantes[0].arquivo;
    // The pass over the store in force reports the authorised one.
    guarda(nova, "d1.xml", descarte(1));
    servico->enfileiraSoap(RespostaSoap::codigo(100, "Lote", {reciboServico("NFCe", 100, "Autorizado")}));
    const std::string r = toma(enviaDocumentosPendentesQuantidade(0));
    EXPECT_EQ(ocorrencias(r, "CDC-CONHECIDO"), 1) << r;
}

// A row whose reply was handed over is dropped from the ledger it was
// written in: when the caller comes back after the application folder
// changed, the same row id in the new folder's ledger is another sale's.
TEST_F(PendentesGerente, EntregueSoApagaNoLivroDaSuaPasta) {
    auto grava = [](int numero) {
        LinhaLivro l;
        l.chaveSerie = "ENTREGA";
        l.numero = numero;
        l.tipo = LIVRO_NFCE;
        l.estado = LIVRO_GRAVADO;
        l.dono = identidadeProcesso();
        l.documento = "<NFe/>";
        EXPECT_TRUE(livroGrava(l));
        return l.id;
    };
    auto linhas = [] {
        std::vector<LinhaLivro> v;
        EXPECT_TRUE(livroLista(&v, false));
        return v.size();
    };
    const long long id = grava(1);
    entregaAposRetorno({std::to_string(id)});
    const std::string outra = raiz + "outra-app/";
    mkdir(outra.c_str(), 0700);
    diretorios().defineAplicacao(outra.c_str());
    ASSERT_EQ(grava(7), id);   // the same id, another sale
    entregaRegistrosEnvio();
    EXPECT_EQ(linhas(), 1u);
    diretorios().defineAplicacao(app.c_str());
    EXPECT_EQ(linhas(), 1u);   // kept: settled later by a query
    // In its own folder the row goes.
    entregaAposRetorno({std::to_string(id)});
    entregaRegistrosEnvio();
    EXPECT_EQ(linhas(), 0u);
}
