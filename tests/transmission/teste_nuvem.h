#ifndef KOVRENA_TESTS_TRANSMISSION_TESTE_NUVEM_H
#define KOVRENA_TESTS_TRANSMISSION_TESTE_NUVEM_H

#include <memory>
#include <string>

#include "config/config_empresa.h"
#include "config/estado.h"
#include "config/teste_config.h"
#include "service/gerenciamento.h"
#include "servico_nuvem.h"
#include "transmission/envia_http_new.h"

// The cloud stand-in over HTTPS and two Brazilian companies it knows, with
// the library's settings pointing at it (CA file, endpoints, login).
class TesteNuvem : public TesteConfig {
protected:
    static constexpr const char* CNPJ = "11222333000181";
    static constexpr const char* ACESSO = "acesso-empresa-um-0123456789";
    // The &, < and > are markup characters in XML, so this key survives a trip through markup only
    // when it is escaped.
    static constexpr const char* PARCEIRO = "parceiro&<um>-0123456789";
    static constexpr const char* CNPJ2 = "44555666000172";
    static constexpr const char* ACESSO2 = "acesso-empresa-dois-987654321";
    static constexpr const char* PARCEIRO2 = "parceiro-dois-987654321";

    void SetUp() override {
        TesteConfig::SetUp();
        servico.reset(new standin::ServicoNuvem(raiz));
        ASSERT_TRUE(servico->ativo()) << servico->erro();
        servico->empresa(CNPJ, ACESSO, PARCEIRO);
        servico->empresa(CNPJ2, ACESSO2, PARCEIRO2);
        // The register keeps the database it was made with: each test gets its own.
        geral.empresa = nullptr;
        delete geral.configEmpresa;
        geral.configEmpresa = nullptr;
        ConfigEmpresaDB banco;
        ASSERT_TRUE(banco.Inicializa());
        ASSERT_TRUE(banco.InsereEmpresa(2, CNPJ, CNPJ, "", "", ACESSO, PARCEIRO));
        ASSERT_TRUE(banco.InsereEmpresa(2, CNPJ2, CNPJ2, "", "", ACESSO2, PARCEIRO2));
        // Comes after both inserts and after configEmpresa was cleared, so the register is built
        // over this test's rows.
        ASSERT_EQ(geral.inicializa(), 1);
        define("WS_ARQUIVO_CA", servico->arquivoCA());
        // Applies WS_ARQUIVO_CA, so the setting has to be written first.
        aplicaArquivoCA();
        define("URLExecute", servico->url() + "/arecepcao.aspx");
        define("URLConsulta", servico->url() + "/aconsultadocumentos.aspx");
        define("GET_TOKEN_KOVRENA", servico->url() + "/oauth2/framework/auth");
        define("TIPO_CONTINGENCIA", "1");
        ambiente->congela(1700000000);
    }
    void TearDown() override {
        EnviaHTTPNew::setArquivoCAPadrao(nullptr);
        geral.empresa = nullptr;
        delete geral.configEmpresa;
        geral.configEmpresa = nullptr;
        servico.reset();
        ambiente->descongela();
        TesteConfig::TearDown();
    }
    void define(const std::string& chave, const std::string& valor) {
        geral.config.GravaParametro(chave.c_str(), valor.c_str());
    }
    // Copies the setting and frees the returned buffer. A null result becomes "<ausente>", so a
    // test can tell a missing setting from an empty one.
    std::string valor(const std::string& chave) {
        char* v = geral.config.ParametroValorStr(chave.c_str());
        std::string r = v ? v : "<ausente>";
        free(v);
        return r;
    }

    std::unique_ptr<standin::ServicoNuvem> servico;
};

#endif
