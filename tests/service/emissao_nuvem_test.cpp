// The emission export through the engine to the cloud stand-in.
#include <string>

#include "KovrenaFramework.h"
#include "config/config_empresa.h"
#include "config/estado.h"
#include "servico_nuvem.h"
#include "teste_servico.h"
#include "transmission/envia_http_new.h"

using standin::RespostaSoap;
using standin::reciboServico;

namespace {

const char* const CNPJ = "11222333000181";
const char* const ACESSO = "acesso-da-empresa-0123456789";
const char* const PARCEIRO = "parceiro-da-empresa-0123456789";

class EmissaoNuvem : public TesteServico {
protected:
    void SetUp() override {
        TesteServico::SetUp();
        servico.reset(new standin::ServicoNuvem(raiz));
        // A fatal failure here makes GoogleTest skip the test body, though TearDown still runs.
        ASSERT_TRUE(servico->ativo()) << servico->erro();
        servico->empresa(CNPJ, ACESSO, PARCEIRO);
        esqueceEmpresas();
        ConfigEmpresaDB banco;
        ASSERT_TRUE(banco.InsereEmpresa(2, CNPJ, CNPJ, "", "", ACESSO, PARCEIRO));
        define("WS_ARQUIVO_CA", servico->arquivoCA());
        define("URLExecute", servico->url() + "/arecepcao.aspx");
        define("URLConsulta", servico->url() + "/aconsultadocumentos.aspx");
        define("GET_TOKEN_KOVRENA", servico->url() + "/oauth2/framework/auth");
    }
    void TearDown() override {
        TesteServico::TearDown();
        // This default is set on the class, not on the fixture, so a value left in place would
        // carry over to later tests in the same process.
        EnviaHTTPNew::setArquivoCAPadrao(nullptr);
        esqueceEmpresas();
        servico.reset();
    }
    void define(const std::string& chave, const std::string& valor) {
        geral.config.GravaParametro(chave.c_str(), valor.c_str());
    }
    // The input is taken by value because the export wants a writable char*, and the caller's
    // string stays untouched. A null result becomes "<NULL>", since building a std::string from
    // null is undefined; the find checks then fail with a readable message.
    std::string emite(std::string entrada) {
        char* r = KovrenaFramework_EmiteDocumento(&entrada[0], nullptr);
        return r ? r : "<NULL>";
    }
    std::unique_ptr<standin::ServicoNuvem> servico;
};

TEST_F(EmissaoNuvem, ConsultaEDescarteChegamAoServicoComUmLogin) {
    const std::string consulta = std::string("<Consulta><CnpjEmissor>") + CNPJ +
                                 "</CnpjEmissor><tpAmb>2</tpAmb><ModeloDocumento>NFCe</ModeloDocumento>"
                                 "<NumeroInicial>1</NumeroInicial><NumeroFinal>3</NumeroFinal></Consulta>";
    // Started, and nothing due for the deferred queries before an emission.
    KovrenaFramework_QuantidadeDocumentosPendentesErro();
    // An extra query sent from here on would add to the recorded sends and break the exact count
    // of two below.
    consultasEmDia(CNPJ, 2);
    // The reply is queued before the call that consumes it.
    servico->enfileiraSoap(RespostaSoap::codigo(100, "Consulta realizada", {reciboServico("NFCe", 100, "Autorizado")}));
    std::string r = emite(consulta);
    EXPECT_NE(r.find("Consulta realizada"), std::string::npos) << r;

    const std::string descarte = std::string("<DescartarDocumento><CNPJ_emit>") + CNPJ +
                                 "</CNPJ_emit><tpAmb>2</tpAmb><serie>1</serie><nNF>7</nNF></DescartarDocumento>";
    servico->enfileiraSoap(RespostaSoap::codigo(135, "Evento registrado", {reciboServico("NFCe", 135, "Descartado")}));
    r = emite(descarte);
    EXPECT_NE(r.find("Evento registrado"), std::string::npos) << r;

    auto envios = servico->enviosSoap();
    // Fatal on purpose: the indexing below needs both entries, the query at 0 and the discard at
    // 1.
    ASSERT_EQ(envios.size(), 2u);
    EXPECT_EQ(envios[0].caminho, "/aconsultadocumentos.aspx");
    EXPECT_EQ(envios[1].caminho, "/arecepcao.aspx");
    for (const auto& e : envios) {
        EXPECT_TRUE(e.envelopeValido) << e.erroEnvelope;
        EXPECT_TRUE(e.digestConfere);
        EXPECT_EQ(e.empPK, PARCEIRO);
    }
    // Fragments of each input must turn up in the matching recorded document, which ties each
    // request to its endpoint.
    EXPECT_NE(envios[0].documento.find("<NumeroFinal>3</NumeroFinal>"), std::string::npos);
    EXPECT_NE(envios[1].documento.find("<DescartarDocumento>"), std::string::npos);
    // No token was stored: one login before the first call, none after.
    auto logins = servico->logins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_TRUE(logins[0].assinaturaValida);
    // Two calls with one token issued means the discard reused the token obtained for the query.
    EXPECT_EQ(servico->tokens().size(), 1u);
}

}  // namespace
