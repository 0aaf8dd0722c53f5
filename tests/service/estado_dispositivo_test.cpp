/*
 * Tests how a device status query turns the answer into a stored layout version, once for SAT and
 * once for MFE. The fixture registers two companies and gives activation data to one. Each test
 * then queues a pipe-separated answer on a fake device, runs the query through geral, and checks
 * both the recorded calls and the saved parameter.
 */
#include <string>

#include <gtest/gtest.h>

#include "config/config_empresa.h"
#include "transmission/teste_dispositivo.h"

namespace {

using namespace teste_dispositivo;

// A status answer of n fields: result in field 1, layout version in field 19.
std::string status(size_t n, const std::string& resultado, const std::string& versao) {
    // Fields count from zero, so status(28, ...) has 27 separators and fields 0 to 27. The version
    // appears only when n is above 19.
    std::string r;
    for (size_t i = 0; i < n; i++) {
        if (i) r += "|";
        r += i == 1 ? resultado : i == 19 ? versao : "x" + std::to_string(i);
    }
    return r;
}

class EstadoDispositivo : public TesteDispositivo {
protected:
    void SetUp() override {
        TesteDispositivo::SetUp();
        ConfigEmpresaDB db;
        ASSERT_TRUE(db.Inicializa());
        ASSERT_TRUE(db.InsereEmpresa(2, "11222333000181", "11222333000181", nullptr, nullptr, "a", "p"));
        // This company keeps no device data, so the tests can show that the query skips it.
        ASSERT_TRUE(db.InsereEmpresa(2, "99888777000166", "99888777000166", nullptr, nullptr, "a", "p"));
        Empresa* e = db.BuscaEmpresa("11222333000181", 2);
        ASSERT_NE(e, nullptr);
        snprintf(e->SAT_CODATIVACAO, sizeof e->SAT_CODATIVACAO, "%s", CODIGO_SAT);
        snprintf(e->SAT_SWHOUSECNPJ, sizeof e->SAT_SWHOUSECNPJ, "16716114000172");
        snprintf(e->SAT_SWHOUSEASSINATURA, sizeof e->SAT_SWHOUSEASSINATURA, "SH");
        snprintf(e->MFE_CODATIVACAO, sizeof e->MFE_CODATIVACAO, "%s", CODIGO_MFE);
        snprintf(e->MFE_SWHOUSECNPJ, sizeof e->MFE_SWHOUSECNPJ, "16716114000172");
        snprintf(e->MFE_SWHOUSEASSINATURA, sizeof e->MFE_SWHOUSEASSINATURA, "SH");
        ASSERT_TRUE(db.AtualizaDadosSAT(e));
        ASSERT_TRUE(db.AtualizaDadosMFE(e));
    }
    std::string versao(const char* chave) {
        char* v = geral.configuracao->ParametroValorStr(chave);
        // The returned string is freed here, after copying. A missing parameter becomes a visible
        // marker instead of a null std::string.
        std::string r = v ? v : "<ausente>";
        free(v);
        return r;
    }
};

TEST_F(EstadoDispositivo, VersaoDoLayoutSAT) {
    sat->responde(status(28, "10000", "00.08"));
    EXPECT_FALSE(geral.consultarSAT());   // neither SAT emission nor SAT contingency
    EXPECT_EQ(sat->chamadas().size(), 0u);

    Empresa* corrente = geral.empresa;
    geral.configuracao->GravaParametro("EMITIR_SAT", "1");
    // The result is false even though the device is called and the version saved, so it does not
    // signal success.
    EXPECT_FALSE(geral.consultarSAT());
    auto c = sat->chamadas();
    ASSERT_EQ(c.size(), 1u);   // only the company with the device's data
    EXPECT_EQ(c[0].funcao, "ConsultarStatusOperacional");
    EXPECT_EQ(c[0].codigo, CODIGO_SAT);
    EXPECT_GE(c[0].sessao, 1);
    EXPECT_LE(c[0].sessao, 1000000);
    // The answer carried "00.08"; the stored form is normalised to "0.08".
    EXPECT_EQ(versao("VERSAO_LAYOUT_SAT"), "0.08");
    EXPECT_EQ(geral.empresa, corrente);

    // Each answer breaks one condition: 27 or 29 fields instead of 28, or a result other than
    // exactly "10000". They carry 0.09, so a wrongly accepted one would replace the stored 0.08.
    struct Caso {
        std::string resposta;
    } ignoradas[] = {{status(27, "10000", "0.09")},
                     {status(29, "10000", "0.09")},
                     {status(28, "10001", "0.09")},
                     {status(28, "10000x", "0.09")}};
    for (const Caso& i : ignoradas) {
        sat->limpa();
        sat->responde(i.resposta);
        geral.consultarSAT();
        EXPECT_EQ(versao("VERSAO_LAYOUT_SAT"), "0.08") << i.resposta;
    }
    // With emission off, contingency type 2 alone must trigger the query; the change from 0.08 to
    // 0.10 proves it ran.
    geral.configuracao->GravaParametro("EMITIR_SAT", "0");
    geral.configuracao->GravaParametro("TIPO_CONTINGENCIA", "2");
    sat->limpa();
    sat->responde(status(28, "10000", "0.1"));
    geral.consultarSAT();
    EXPECT_EQ(versao("VERSAO_LAYOUT_SAT"), "0.10");
    sat->limpa();
    // A third decimal is rounded, not cut: 0.075 becomes 0.08, where truncation would give 0.07.
    sat->responde(status(28, "10000", "0.075"));
    geral.consultarSAT();
    EXPECT_EQ(versao("VERSAO_LAYOUT_SAT"), "0.08");
}

TEST_F(EstadoDispositivo, VersaoDoLayoutMFE) {
    mfe->responde(status(58, "10000", "0.10"));
    EXPECT_FALSE(geral.consultarMFE());
    auto c = mfe->chamadas();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].funcao, "ConsultarStatusOperacionalMFE");
    EXPECT_EQ(c[0].codigo, CODIGO_MFE);
    EXPECT_GE(c[0].sessao, 1);
    EXPECT_LE(c[0].sessao, 10000);
    EXPECT_EQ(versao("VERSAO_LAYOUT_MFE"), "0.10");
    // Only 58 fields count for MFE; even 28, the length accepted for SAT, leaves 0.10 in place.
    for (size_t n : {57u, 59u, 28u}) {
        mfe->limpa();
        mfe->responde(status(n, "10000", "0.20"));
        geral.consultarMFE();
        EXPECT_EQ(versao("VERSAO_LAYOUT_MFE"), "0.10") << n;
    }
    // The text "NULL" as library name disables the query, so no call is recorded after limpa.
    geral.configuracao->GravaParametro("DLLMFE", "NULL");
    mfe->limpa();
    geral.consultarMFE();
    EXPECT_EQ(mfe->chamadas().size(), 0u);
}

}  // namespace
