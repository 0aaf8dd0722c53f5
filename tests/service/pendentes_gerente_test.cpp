// The resend pass, its timer, the pending exports and the reports, against
// the cloud stand-in with real pending folders.
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "KovrenaFramework.h"
#include "config/alertas.h"
#include "config/config_empresa.h"
#include "config/estado.h"
#include "service/fachada.h"
#include "service/gerenciamento.h"
#include "service/gerente_documentos.h"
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
        geral.empresa = nullptr;
        delete geral.configEmpresa;
        geral.configEmpresa = nullptr;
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
        geral.empresa = nullptr;
        delete geral.configEmpresa;
        geral.configEmpresa = nullptr;
        servico.reset();
    }
    void define(const std::string& chave, const std::string& valor) {
        geral.config.GravaParametro(chave.c_str(), valor.c_str());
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
// when the service never took it.
TEST_F(PendentesGerente, ItensDoReenvioPorStatus) {
    struct Caso {
        int codigoLote;
        int situacao;
        const char* destino;   // "removido", "Erro", "mantido"
    } casos[] = {
        {100, 100, "removido"}, {100, 204, "removido"}, {109, 105, "removido"}, {100, 105, "Erro"},
        {100, 539, "Erro"},     {108, 108, "mantido"},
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
    EXPECT_EQ(servico->enviosSoap().size(), 6u);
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

// Only this call's reply: a pass that reached nobody answers nothing, not
// the reply of the pass before it.
TEST_F(PendentesGerente, QuantidadeDevolveSoORetornoDestaPassada) {
    guarda(pendentes, "a.xml", descarte(1));
    guarda(pendentes, "b.xml", descarte(2));
    servico->enfileiraSoap(RespostaSoap::codigo(100, "Lote", {reciboServico("NFCe", 100, "Autorizado")}));
    std::string r = toma(enviaDocumentosPendentesQuantidade(1));
    EXPECT_NE(r.find("<Descricao>Documentos processados</Descricao>"), std::string::npos) << r;
    EXPECT_EQ(arquivos(pendentes).size(), 1u);
    servico->enfileiraSoap(RespostaSoap::derrubada());
    EXPECT_EQ(toma(enviaDocumentosPendentesQuantidade(1)), "<NULL>");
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

// At most about 60 s of sends, 2 s apart: 30 documents in one pass.
TEST_F(PendentesGerente, OrcamentoDeSessentaSegundos) {
    for (int i = 1; i <= 35; i++) guarda(pendentes, "o" + std::to_string(i) + ".xml", descarte(i));
    enviaDocumentosPendentes();
    EXPECT_EQ(servico->enviosSoap().size(), 30u);
    EXPECT_EQ(arquivos(pendentes).size(), 5u);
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

    std::string xml = toma(listaPendentes(1));
    EXPECT_EQ(filtra("xmllint --noout -", xml, &rc), "");
    EXPECT_EQ(rc, 0);
    EXPECT_NE(xml.find("<Quantidade>2</Quantidade>"), std::string::npos) << xml;

    std::string json = toma(listaPendentes(2));
    EXPECT_EQ(filtra("jq -r '.Pendentes.Quantidade'", json, &rc), "2\n") << json;
    EXPECT_EQ(rc, 0);
    // jq keeps the last of two equal members: the event's own Tipo.
    EXPECT_EQ(filtra("jq -r '.Pendentes.Listado[] | select(.Chave) | .Tipo + \"|\" + .Chave'", json, &rc),
              "EventoCancelacion|01\"2\\3<&\n")
        << json;
    EXPECT_EQ(rc, 0);
}

}  // namespace
