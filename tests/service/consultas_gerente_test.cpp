// The manager's deferred cloud queries and the query exports, against the
// cloud stand-in, with real company and parameter databases.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "KovrenaFramework.h"
#include "config/config_empresa.h"
#include "config/estado.h"
#include "service/fachada.h"
#include "service/gerenciamento.h"
#include "service/gerente_documentos.h"
#include "servico_nuvem.h"
#include "teste_servico.h"
#include "transmission/envia_http_new.h"

using standin::Resposta;
using standin::RespostaSoap;

namespace {

const char* const CNPJ = "11222333000181";
const char* const ACESSO = "acesso-da-empresa-0123456789";
const char* const PARCEIRO = "parceiro-da-empresa-0123456789";
const char* const RUC = "80000001";
const char* const CADASTRO_PY = "80000001-0000000001";
const time_t T0 = 1765000000;

class ConsultasGerente : public TesteServico {
protected:
    void SetUp() override {
        TesteServico::SetUp();
        ambiente->congela(T0);
        servico.reset(new standin::ServicoNuvem(raiz));
        ASSERT_TRUE(servico->ativo()) << servico->erro();
        servico->empresa(CNPJ, ACESSO, PARCEIRO);
        servico->empresa(CADASTRO_PY, ACESSO, PARCEIRO);
        geral.empresa = nullptr;
        delete geral.configEmpresa;
        geral.configEmpresa = nullptr;
        define("WS_ARQUIVO_CA", servico->arquivoCA());
        define("URLExecute", servico->url() + "/arecepcao.aspx");
        define("URLConsulta", servico->url() + "/aconsultadocumentos.aspx");
        define("GET_TOKEN_KOVRENA", servico->url() + "/oauth2/framework/auth");
        define("GET_TOKEN_KOVRENA_PY", servico->url() + "/oauth2/framework/auth");
        pendentes = app + "DocPendentes/";   // start-up takes the application directory as base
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
    void empresaBR() {
        ConfigEmpresaDB banco;
        ASSERT_TRUE(banco.InsereEmpresa(2, CNPJ, CNPJ, "", "", ACESSO, PARCEIRO));
    }
    void empresaPY() {
        ConfigEmpresaDB banco;
        ASSERT_TRUE(banco.InsereEmpresa(2, CADASTRO_PY, "", RUC, "1", ACESSO, PARCEIRO));
        // A token the service accepts, so that no login is needed.
        define(std::string("KOVRENA_AUTH.AT") + CADASTRO_PY + "2", "token-py");
    }
    // Start-up, then the housekeeping thread stopped again: on the frozen
    // clock nothing of its own meets the test's.
    void inicia() {
        finalizaGerenciamentoDocumentos();
        KovrenaFramework_QuantidadeDocumentosPendentesErro();
        finalizaGerenciamentoDocumentos();
    }
    std::vector<std::string> arquivosPendentes() const {
        std::vector<std::string> r;
        if (DIR* d = opendir(pendentes.c_str())) {
            while (struct dirent* e = readdir(d)) {
                std::string n = e->d_name;
                struct stat st;
                if (lstat((pendentes + n).c_str(), &st) == 0 && S_ISREG(st.st_mode) && n != "lockfile" &&
                    n.find(".cfg") == std::string::npos)
                    r.push_back(n);
            }
            closedir(d);
        }
        return r;
    }
    static std::string urlFechada() {
        standin::ServidorHTTP s;
        return s.url() + "/fechado";   // closed once s is gone
    }

    std::unique_ptr<standin::ServicoNuvem> servico;
    std::string pendentes;
};

// A Paraguayan data query the service never answered is not a document to
// send again: nothing is left in the pending folder.
TEST_F(ConsultasGerente, ConsultaInternaSemRespostaNaoFicaPendente) {
    empresaPY();
    inicia();
    struct Caso {
        const char* nome;
        std::string url;
        Resposta resposta;
    } casos[] = {
        {"porta fechada", urlFechada(), Resposta()},
        {"conexao derrubada", servico->url() + "/dados", Resposta::derrubada()},
        {"HTTP 500", servico->url() + "/dados", Resposta(500, "falha")},
    };
    for (Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        servico->http().responde("*", "/dados", c.resposta);
        define("URLConsultarDescripciones", c.url);
        std::string pedido = std::string("{\"TipoDocumentoInterno\":\"2\", \"RUC\":\"") + RUC +
                             "\", \"CodIntegracion\":\"1\", \"tpAmb\":\"2\"}";
        free(emiteDocumento(&pedido[0], nullptr));
        EXPECT_TRUE(arquivosPendentes().empty());
    }
}

}  // namespace
