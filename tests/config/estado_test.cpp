#include <gtest/gtest.h>

#include <string>

#include "config/config_empresa.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "padroes.h"
#include "teste_config.h"

namespace {

// Each test builds its own state object over its temporary application
// directory; the process's `geral` is left alone.
class EstadoTeste : public TesteConfig {
protected:
    void SetUp() override {
        TesteConfig::SetUp();
        e = new estado();
    }
    void TearDown() override {
        delete e;
        TesteConfig::TearDown();
    }
    estado* e = nullptr;
};

// The process's state object outlives the tests: its store logs when it goes
// at exit, after every temporary base directory is gone. The log is switched
// off once all tests ran, so nothing is written outside the temporary folders.
class DesligaLogNoFim : public ::testing::Environment {
public:
    void TearDown() override { Logger.configuraRegistro(-1); }
};
::testing::Environment* const desligaLog = ::testing::AddGlobalTestEnvironment(new DesligaLogNoFim);

std::string texto(char* heap) {
    std::string r = heap ? heap : "<null>";
    free(heap);
    return r;
}

}  // namespace

TEST_F(EstadoTeste, ConfiguracaoApontaParaOProprioStore) {
    EXPECT_EQ(&e->config, e->configuracao);
    EXPECT_EQ(nullptr, e->configEmpresa);
    EXPECT_EQ(nullptr, e->empresa);
    EXPECT_EQ(0, e->threadIBPTIniciada);
    EXPECT_EQ(&geral.config, geral.configuracao);
}

TEST_F(EstadoTeste, EmpresaAtualPorCadastroEAmbiente) {
    EXPECT_NE(0, e->inicializa());
    ConfigEmpresa* registro = e->configEmpresa;
    ASSERT_NE(nullptr, registro);
    EXPECT_NE(0, e->inicializa());
    EXPECT_EQ(registro, e->configEmpresa);   // made once

    ConfigEmpresaDB db;
    ASSERT_TRUE(db.InsereEmpresa(1, "12345678000195", "12345678000195", nullptr, nullptr, "prod", "p"));
    ASSERT_TRUE(db.InsereEmpresa(2, "12345678000195", "12345678000195", nullptr, nullptr, "hml", "p"));

    e->buscaConfigEmpresa("12345678000195", 2);
    ASSERT_NE(nullptr, e->empresa);
    EXPECT_STREQ("hml", e->empresa->CHAVEACESSSO);
    e->buscaConfigEmpresa("12345678000195", 1);
    ASSERT_NE(nullptr, e->empresa);
    EXPECT_STREQ("prod", e->empresa->CHAVEACESSSO);

    // A record written meanwhile is seen at the next lookup.
    ASSERT_TRUE(db.UpdateEmpresa(1, "12345678000195", "prod2", "p"));
    e->buscaConfigEmpresa("12345678000195", 1);
    ASSERT_NE(nullptr, e->empresa);
    EXPECT_STREQ("prod2", e->empresa->CHAVEACESSSO);

    e->buscaConfigEmpresa("99999999000191", 1);
    EXPECT_EQ(nullptr, e->empresa);
    std::string log = textoLog();
    EXPECT_NE(std::string::npos, log.find("estado::buscaConfigEmpresa - ini - numeroCadastro=12345678000195 ambiente=2"));
    EXPECT_NE(std::string::npos, log.find("estado::buscaConfigEmpresa - empresa.numeroCadastro=12345678000195"));
}

TEST_F(EstadoTeste, SemCadastroOuAmbienteNaoConsultaOBanco) {
    e->inicializa();
    ConfigEmpresaDB db;
    ASSERT_TRUE(db.InsereEmpresa(2, "12345678000195", "12345678000195", nullptr, nullptr, "a", "p"));
    e->buscaConfigEmpresa("12345678000195", 2);
    ASSERT_NE(nullptr, e->empresa);
    // The database is made unreadable: none of these may reach it.
    escreverArquivo(app + "ConfigEmpresa.db", std::string(4096, 'x'));
    e->buscaConfigEmpresa(nullptr, 2);
    EXPECT_EQ(nullptr, e->empresa);
    e->buscaConfigEmpresa("", 2);
    EXPECT_EQ(nullptr, e->empresa);
    e->buscaConfigEmpresa("12345678000195", 0);
    EXPECT_EQ(nullptr, e->empresa);
    std::string log = textoLog();
    EXPECT_EQ(std::string::npos, log.find("SelectEmpresa - rc="));
    EXPECT_NE(std::string::npos, log.find("estado::buscaConfigEmpresa - empresa=NULL"));
}

TEST_F(EstadoTeste, NotaTecnicaDaEmpresaAtual) {
    EXPECT_FALSE(e->notaTecnicaVigente("NT2020.005"));
    e->inicializa();
    ConfigEmpresaDB db;
    ASSERT_TRUE(db.InsereEmpresa(2, "12345678000195", "12345678000195", nullptr, nullptr, "a", "p"));
    Empresa* r = db.BuscaEmpresa("12345678000195", 2);
    ASSERT_NE(nullptr, r);
    COPIA_CAMPO(r->NTEMVIGOR, "NT2019.001|NT2020.005|NT2023.004|");
    ASSERT_TRUE(db.AtualizaDadosConsultaCertificadoEmpresa(r));
    e->buscaConfigEmpresa("12345678000195", 2);
    EXPECT_TRUE(e->notaTecnicaVigente("NT2020.005"));
    EXPECT_FALSE(e->notaTecnicaVigente("NT2021.002"));
}

TEST_F(EstadoTeste, TextosDoSistema) {
    EXPECT_EQ("01.49.03", texto(e->VersaoSW()));
    EXPECT_EQ("Linux64", texto(e->Plataforma()));
    std::string mac = texto(e->EnderecoMAC());
    EXPECT_TRUE(casaPadrao(mac, "([0-9A-F]{2}:){5}[0-9A-F]{2}")) << mac;
    EXPECT_EQ(mac, texto(e->EnderecoMAC()));   // kept for the process, the same text
    std::string info = texto(e->InfoSistema());
    EXPECT_EQ("<Framework>KovrenaFramework</Framework><Tradutor>N</Tradutor><VersaoFramework>01.49.03</VersaoFramework>"
              "<Plataforma>Linux64</Plataforma><Impressora>Termica nao fiscal</Impressora><MAC>" + mac + "</MAC>",
              info);

    nlohmann::ordered_json pedido;
    pedido["Documento"] = "x";
    ASSERT_EQ(1, e->InfoSistemaJSON(pedido));
    EXPECT_EQ("{\"Documento\":\"x\",\"Informacoes\":{\"Framework\":\"KovrenaFramework\",\"VersaoFramework\":\"01.49.03\","
              "\"Plataforma\":\"Linux64\",\"Impressora\":\"Termica nao fiscal\",\"MAC\":\"" + mac + "\"}}",
              pedido.dump());
    nlohmann::json simples;
    ASSERT_EQ(1, e->InfoSistemaJSON(simples));
    EXPECT_EQ("KovrenaFramework", simples["Informacoes"]["Framework"]);
    EXPECT_FALSE(simples["Informacoes"].contains("Tradutor"));
    // A document that cannot hold members is refused, not a crash.
    nlohmann::json lista = nlohmann::json::array();
    EXPECT_EQ(0, e->InfoSistemaJSON(lista));
}

TEST_F(EstadoTeste, DataDeVigenciaDaReforma) {
    const char* json = "{\"Homologacao\":\"2025-7-1\",\"Producao\":\"2026-01-15\"}";
    std::string comElemento = std::string("<x><AtivacaoReformaTributaria>") + json + "</AtivacaoReformaTributaria></x>";
    struct Caso {
        std::string texto;
        int ambiente;
        const char* esperado;
    } casos[] = {
        {comElemento, 2, "20250701"},
        {comElemento, 1, "20260115"},
        {comElemento, 3, "20260115"},
        {"<AtivacaoReformaTributaria>{\"Producao\":\"20260115\"}</AtivacaoReformaTributaria>", 1, "21001231"},
        {"<AtivacaoReformaTributaria>{\"Producao\":\"2026-02-30\"}</AtivacaoReformaTributaria>", 1, "21001231"},
        {"<AtivacaoReformaTributaria>{\"Producao\":\"2026-1\"}</AtivacaoReformaTributaria>", 1, "21001231"},
        {"<AtivacaoReformaTributaria>nao e json</AtivacaoReformaTributaria>", 1, "21001231"},
        {"<AtivacaoReformaTributaria></AtivacaoReformaTributaria>", 1, "21001231"},
        {"<x/>", 1, "21001231"},   // no element and no file
    };
    for (const Caso& c : casos) EXPECT_EQ(c.esperado, texto(e->buscaDataVigenciaReformaTributaria(c.texto.c_str(), c.ambiente))) << c.texto;
    EXPECT_EQ("21001231", texto(e->buscaDataVigenciaReformaTributaria(nullptr, 1)));

    // Without the element, the file of the base directory applies.
    escreverArquivo(base + "grupo_AtivacaoReformaTributaria_consulta_empresa.txt",
                    "{\"Homologacao\":\"2024-12-31\",\"Producao\":\"2027-03-04\"}");
    EXPECT_EQ("20241231", texto(e->buscaDataVigenciaReformaTributaria("<x/>", 2)));
    EXPECT_EQ("20270304", texto(e->buscaDataVigenciaReformaTributaria(nullptr, 1)));
    EXPECT_EQ("20250701", texto(e->buscaDataVigenciaReformaTributaria(comElemento.c_str(), 2)));
    EXPECT_NE(std::string::npos, textoLog().find("estado::buscaDataVigenciaReformaTributaria - dataHml=2025-7-1 dataPrd=2026-01-15"));
}
