#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "ambiente_teste.h"
#include "config/validade_certificado.h"
#include "foundation/criptografia.h"

namespace {

TEST(ValidadeCertificado, MomentoDaRespostaDoServico) {
    struct Caso {
        const char* data;
        const char* hora;
        const char* momento;   // NULL: refused
    } casos[] = {
        {"2026-05-10", "23:59:59", "2026-05-11T02:59:59-00:00"},
        {"2026-05-10", "", "2026-05-10T03:00:00-00:00"},
        {"2026-05-10", nullptr, "2026-05-10T03:00:00-00:00"},
        {"2026-05-10", "23:59", "2026-05-11T02:59:00-00:00"},
        {"2026-12-31", "21:00:00", "2027-01-01T00:00:00-00:00"},
        {"2024-02-29", "22:00:00", "2024-03-01T01:00:00-00:00"},
        {"2026-02-29", "10:00:00", nullptr},
        {"2100-02-29", "", nullptr},
        {"2026-13-01", "", nullptr},
        {"2026-04-31", "", nullptr},
        {"2026-5-10", "", nullptr},
        {"10/05/2026", "", nullptr},
        {"2026-05-10x", "", nullptr},
        {"", "", nullptr},
        {nullptr, "", nullptr},
        {"2026-05-10", "24:00:00", nullptr},
        {"2026-05-10", "23:60", nullptr},
        {"2026-05-10", "2359", nullptr},
        {"2026-05-10", "23:59:5", nullptr},
    };
    for (const Caso& c : casos) {
        std::string m = "inalterado";
        bool ok = momentoValidadeCertificado(c.data, c.hora, &m);
        EXPECT_EQ(ok, c.momento != nullptr) << (c.data ? c.data : "NULL") << " " << (c.hora ? c.hora : "NULL");
        EXPECT_EQ(m, c.momento ? c.momento : "inalterado") << (c.data ? c.data : "NULL");
    }
}

TEST(ValidadeCertificado, DataValidadeDasPosicoesDoMomento) {
    struct Caso {
        const char* momento;
        const char* esperado;
    } casos[] = {
        {"2026-12-31T23:59:00-00:00", "311220262359"},
        {"2026-05-11T02:59:59-00:00", "110520260259"},
        {"2026-12-31T23:59:00-00:0", ""},
        {"2026-12-31T23:59:00-00:000", ""},
        {"2026-12-31", ""},
        {"", ""},
        {nullptr, ""},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(dataValidadeCertificado(c.momento), c.esperado) << (c.momento ? c.momento : "NULL");
}

// "-00:00" is UTC whatever the machine's zone: the days left do not move
// with it.
TEST(ValidadeCertificado, DiasRestantesContadosDoInstante) {
    const time_t agora = 1778468400;   // 2026-05-11T03:00:00Z
    struct Caso {
        const char* momento;
        int dias;
    } casos[] = {
        {"2026-05-12T15:00:00-00:00", 1},   // 36 hours ahead
        {"2026-05-13T02:00:00-00:00", 1},   // 47 hours: read as local time it would be 50
        {"2026-05-13T03:00:00-00:00", 2},
        {"2026-05-11T03:00:01-00:00", 0},
        {"2026-05-11T03:00:00-00:00", 0},
        {"2026-05-10T03:00:00-00:00", 0},   // expired
        {"2026-05-13T04:00:00+02:00", 1},   // an offset of its own is honoured
        {"2026-02-30T03:00:00-00:00", 0},
        {"2026-05-13 03:00:00-00:00", 0},
        {"lixo", 0},
        {nullptr, 0},
    };
    for (const char* zona : {"America/Sao_Paulo", "Asia/Tokyo", "America/Manaus"}) {
        FusoHorario fuso(zona);
        for (const Caso& c : casos)
            EXPECT_EQ(diasRestantesCertificado(c.momento, agora), c.dias)
                << zona << " " << (c.momento ? c.momento : "NULL");
    }
}

TEST(ValidadeCertificado, LeituraConfereOCNPJ) {
    setenv("KOVRENA_CHAVE_PROTECAO", "000102030405060708090a0b0c0d0e0f", 1);
    seguranca_esquece_segredos();
    const std::string momento = "2026-05-11T02:59:59-00:00";
    const std::string guardado = protegeValidadeCertificado(momento, "11222333000181");
    ASSERT_FALSE(guardado.empty());
    EXPECT_EQ(leValidadeCertificado(guardado.c_str(), "11222333000181"), momento);
    EXPECT_EQ(leValidadeCertificado(guardado.c_str(), "99888777000166"), "");
    EXPECT_EQ(leValidadeCertificado(guardado.c_str(), "1122233300018"), "");
    EXPECT_EQ(leValidadeCertificado(guardado.c_str(), ""), "");
    EXPECT_EQ(leValidadeCertificado("", "11222333000181"), "");
    EXPECT_EQ(leValidadeCertificado("nao-e-base64!", "11222333000181"), "");
    // A stored text that is not a moment is no validity.
    EXPECT_EQ(leValidadeCertificado(protegeValidadeCertificado("2026-05-11 02:59:59-00:00", "11222333000181").c_str(),
                                    "11222333000181"),
              "");
    unsetenv("KOVRENA_CHAVE_PROTECAO");
    seguranca_esquece_segredos();
}

// The kept moments follow every change: per company, of the stored text and of
// the protection key; always what a fresh decryption reads.
TEST(ValidadeCertificado, LeituraGuardadaSegueAsMudancas) {
    const char* const A = "11222333000181";
    const char* const B = "99888777000166";
    setenv("KOVRENA_CHAVE_PROTECAO", "000102030405060708090a0b0c0d0e0f", 1);
    seguranca_esquece_segredos();
    const std::string a1 = protegeValidadeCertificado("2026-05-11T02:59:59-00:00", A);
    const std::string a2 = protegeValidadeCertificado("2027-01-02T03:00:00-00:00", A);
    const std::string b1 = protegeValidadeCertificado("2030-12-31T03:00:00-00:00", B);
    ASSERT_FALSE(a1.empty() || a2.empty() || b1.empty());
    const struct {
        const std::string* guardado;
        const char* cnpj;
        const char* esperado;
    } passos[] = {
        {&a1, A, "2026-05-11T02:59:59-00:00"}, {&b1, B, "2030-12-31T03:00:00-00:00"},
        {&a1, A, "2026-05-11T02:59:59-00:00"},   // the other company did not displace it
        {&a2, A, "2027-01-02T03:00:00-00:00"},   // a new answer stored
        {&a1, B, ""},                            // A's text copied to B
        {&b1, B, "2030-12-31T03:00:00-00:00"},
    };
    for (const auto& p : passos)
        EXPECT_EQ(leValidadeCertificadoGuardada(p.guardado->c_str(), p.cnpj), p.esperado) << p.cnpj;

    // Another key: the texts of the old one no longer read, the new ones do.
    setenv("KOVRENA_CHAVE_PROTECAO", "f0e0d0c0b0a090807060504030201000", 1);
    seguranca_esquece_segredos();
    EXPECT_EQ(leValidadeCertificadoGuardada(a2.c_str(), A), leValidadeCertificado(a2.c_str(), A));
    EXPECT_NE(leValidadeCertificadoGuardada(a2.c_str(), A), "2027-01-02T03:00:00-00:00");
    const std::string a3 = protegeValidadeCertificado("2027-01-02T03:00:00-00:00", A);
    EXPECT_EQ(leValidadeCertificadoGuardada(a3.c_str(), A), "2027-01-02T03:00:00-00:00");
    EXPECT_EQ(leValidadeCertificadoGuardada("", A), "");
    EXPECT_EQ(leValidadeCertificadoGuardada(a3.c_str(), ""), "");
    unsetenv("KOVRENA_CHAVE_PROTECAO");
    seguranca_esquece_segredos();
}

}  // namespace
