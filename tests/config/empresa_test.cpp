#include <gtest/gtest.h>

#include <string>

#include "config/empresa.h"
#include "foundation/fila.h"
#include "teste_config.h"

namespace {

// 2025-03-01 00:00:00 in Sao Paulo (UTC-3).
const time_t INICIO_1_MARCO_2025 = 1740798000;

class EmpresaTeste : public TesteConfig {
protected:
    void SetUp() override {
        TesteConfig::SetUp();
        fixaFuso("America/Sao_Paulo");
    }
};

}  // namespace

TEST_F(EmpresaTeste, ValoresIniciais) {
    Empresa e;
    EXPECT_EQ(2, e.AMBIENTE);
    EXPECT_STREQ("20000101000000", e.DATAHORACONSULTACADASTRO);
    EXPECT_STREQ("20000101000000", e.DATAHORACONSULTAVALIDADECERTIFICADO);
    EXPECT_STREQ("", e.CNPJ);
    EXPECT_STREQ("", e.PKCS12_PRIV_KEY);
    EXPECT_EQ(0, e.UFCODIGO);
    EXPECT_EQ(0, Fila::length(e.atividades));
}

TEST_F(EmpresaTeste, PaisPeloRucOuCnpj) {
    struct Caso {
        const char* ruc;
        const char* cnpj;
        int pais;
    } casos[] = {{"80012345", "12345678000195", 2}, {"80012345", "", 2}, {"", "12345678000195", 1}, {"", "", 0}};
    for (const Caso& c : casos) {
        Empresa e;
        COPIA_CAMPO(e.RUC, c.ruc);
        COPIA_CAMPO(e.CNPJ, c.cnpj);
        EXPECT_EQ(c.pais, e.getPais()) << c.ruc << "/" << c.cnpj;
        EXPECT_EQ(c.pais, Empresa::getPais(&e));
    }
    EXPECT_EQ(0, Empresa::getPais(nullptr));
}

TEST_F(EmpresaTeste, AtividadesEconomicasEmOrdemSemRepetir) {
    Empresa e;
    COPIA_CAMPO(e.LST_ATIVIDADES_ECONOMICAS, "47111#Comercio varejista;sem cerquilha;1#2#3;62010#Desenvolvimento");
    for (int vez = 0; vez < 2; vez++) {
        Fila* lista = e.buscaActividadesEconomicas();
        ASSERT_EQ(2, Fila::length(lista)) << "chamada " << vez;
        auto* a = static_cast<configuracao_atividadesEconomicas*>(lista->peek(0));
        auto* b = static_cast<configuracao_atividadesEconomicas*>(lista->peek(1));
        EXPECT_STREQ("47111", a->codigo);
        EXPECT_STREQ("Comercio varejista", a->descricao);
        EXPECT_STREQ("62010", b->codigo);
        EXPECT_STREQ("Desenvolvimento", b->descricao);
    }
    configuracao_atividadesEconomicas x;
    x.configura("1", "um");
    x.configura(nullptr, "outro");
    EXPECT_STREQ("1", x.codigo);
    EXPECT_STREQ("outro", x.descricao);
}

TEST_F(EmpresaTeste, VigenciaQRv3DesdeAMeiaNoiteLocal) {
    Empresa e;
    ambiente->congela(INICIO_1_MARCO_2025 - 1);   // 28/02 23:59:59
    COPIA_CAMPO(e.DATA_VIGENCIA_QRV3, "20250301");
    EXPECT_FALSE(e.isVigenciaAtivaQRv3());
    ambiente->congela(INICIO_1_MARCO_2025);
    EXPECT_TRUE(e.isVigenciaAtivaQRv3());
    COPIA_CAMPO(e.DATA_VIGENCIA_QRV3, "");
    EXPECT_FALSE(e.isVigenciaAtivaQRv3());
    COPIA_CAMPO(e.DATA_VIGENCIA_QRV3, "2025031");   // 7 characters
    EXPECT_FALSE(e.isVigenciaAtivaQRv3());
    COPIA_CAMPO(e.DATA_VIGENCIA_QRV3, "abcdefgh");  // not a date
    EXPECT_FALSE(e.isVigenciaAtivaQRv3());
}

TEST_F(EmpresaTeste, VigenciaReformaPorModeloOuGeral) {
    ambiente->congela(INICIO_1_MARCO_2025);
    struct Caso {
        const char* modelo;
        const char* geral;
        bool vigente;
    } casos[] = {
        {"", "", false},
        {"", "20250101", true},          // general date past
        {"", "20260101", false},         // general date ahead
        {"20250101", "20260101", true},  // model date past wins
        {"20250101", "", true},
        {"20260101", "20250101", true},  // model ahead, general past
        {"20260101", "", false},
    };
    for (const Caso& c : casos) {
        Empresa e;
        COPIA_CAMPO(e.DATA_VIGENCIA_RTCGERAL, c.geral);
        COPIA_CAMPO(e.DATA_VIGENCIA_RTCNFCE, c.modelo);
        COPIA_CAMPO(e.DATA_VIGENCIA_RTCNFE, c.modelo);
        COPIA_CAMPO(e.DATA_VIGENCIA_RTCNFSE, c.modelo);
        EXPECT_EQ(c.vigente, e.isVigenciaAtivaRTCNFCe()) << c.modelo << "/" << c.geral;
        EXPECT_EQ(c.vigente, e.isVigenciaAtivaRTCNFe()) << c.modelo << "/" << c.geral;
        EXPECT_EQ(c.vigente, e.isVigenciaAtivaRTCNFSe()) << c.modelo << "/" << c.geral;
    }
}

TEST_F(EmpresaTeste, CertificadoProtegidoLegivelPeloOpenssl) {
    Empresa e;
    EXPECT_STREQ("", e.getUnencryptedPkcs12());
    std::string pem = "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n-----END PRIVATE KEY-----\n";
    ASSERT_EQ(0, e.setEncryptedPkcs12(pem.c_str()));
    std::string guardado = e.PKCS12_PRIV_KEY;
    EXPECT_EQ(std::string::npos, guardado.find("PRIVATE"));
    // An independent reader: the openssl command line with the same key.
    std::string claro = saidaComando("printf '%s' '" + guardado + "' | openssl enc -d -aes-128-ecb -K " + CHAVE_HEX +
                                     " -base64 -A | tr -d '\\000'");
    EXPECT_EQ(pem.substr(0, pem.size() - 1), claro);   // the command output lost the last line break
    EXPECT_EQ(pem, e.getUnencryptedPkcs12());

    // A new certificate replaces the clear copy too.
    ASSERT_EQ(0, e.setEncryptedPkcs12("outro certificado"));
    EXPECT_STREQ("outro certificado", e.getUnencryptedPkcs12());

    // A damaged field reads as no certificate.
    Empresa d;
    COPIA_CAMPO(d.PKCS12_PRIV_KEY, "nao e base64!");
    EXPECT_STREQ("", d.getUnencryptedPkcs12());
}

TEST_F(EmpresaTeste, CertificadoGrandeDemaisRecusado) {
    Empresa e;
    std::string cabe(Empresa::TAMANHO_MAXIMO_PKCS12, 'x');
    ASSERT_EQ(0, e.setEncryptedPkcs12(cabe.c_str()));
    EXPECT_EQ(9984u, strlen(e.PKCS12_PRIV_KEY));
    EXPECT_EQ(cabe, e.getUnencryptedPkcs12());

    std::string grande(Empresa::TAMANHO_MAXIMO_PKCS12 + 1, 'x');
    EXPECT_EQ(-1, e.setEncryptedPkcs12(grande.c_str()));
    EXPECT_STREQ("", e.PKCS12_PRIV_KEY);
    EXPECT_STREQ("", e.getUnencryptedPkcs12());
}
