// The XML answers of the date-time and certificate-validity queries.
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "ambiente_teste.h"
#include "config/validade_certificado.h"
#include "service/respostas_consulta.h"

namespace {

const time_t AGORA = 1780000000;   // 2026-05-28T20:26:40Z

TEST(RespostasConsulta, DataValidadeEDiasRestantes) {
    struct Caso {
        const char* nome;
        std::string momento;
        time_t agora;
        const char* esperado;   // NULL: no answer
    } casos[] = {
        // The stored moment of an expiry on 31 December at 23:59, as stored.
        {"ultimo do ano", "2026-12-31T23:59:00-00:00", AGORA,
         "<DataValidadeCertificado><DataValidade>311220262359</DataValidade><DiasRestantes>217</DiasRestantes>"
         "</DataValidadeCertificado>"},
        {"36 horas", "2026-05-30T08:26:40-00:00", AGORA,
         "<DataValidadeCertificado><DataValidade>300520260826</DataValidade><DiasRestantes>1</DiasRestantes>"
         "</DataValidadeCertificado>"},
        // Another offset moves the instant, not the digits shown.
        {"outro fuso", "2026-05-30T05:26:40-03:00", AGORA,
         "<DataValidadeCertificado><DataValidade>300520260526</DataValidade><DiasRestantes>1</DiasRestantes>"
         "</DataValidadeCertificado>"},
        {"um segundo antes de um dia", "2026-05-29T20:26:39-00:00", AGORA,
         "<DataValidadeCertificado><DataValidade>290520262026</DataValidade><DiasRestantes>0</DiasRestantes>"
         "</DataValidadeCertificado>"},
        {"vencido", "2026-05-01T00:00:00-00:00", AGORA,
         "<DataValidadeCertificado><DataValidade>010520260000</DataValidade><DiasRestantes>0</DiasRestantes>"
         "</DataValidadeCertificado>"},
        // Readable places but no real date: shown, no days counted.
        {"dia que nao existe", "2027-02-29T10:00:00-00:00", AGORA,
         "<DataValidadeCertificado><DataValidade>290220271000</DataValidade><DiasRestantes>0</DiasRestantes>"
         "</DataValidadeCertificado>"},
        {"fuso ilegivel", "2027-01-01T10:00:00-0x:00", AGORA,
         "<DataValidadeCertificado><DataValidade>010120271000</DataValidade><DiasRestantes>0</DiasRestantes>"
         "</DataValidadeCertificado>"},
        {"curto", "2026-12-31T23:59:00", AGORA, nullptr},
        {"longo", "2026-12-31T23:59:00-00:00|11222333000181", AGORA, nullptr},
        {"vazio", "", AGORA, nullptr},
        {"letras no lugar do mes", "2026-XX-31T23:59:00-00:00", AGORA,
         "<DataValidadeCertificado><DataValidade>31XX20262359</DataValidade><DiasRestantes>0</DiasRestantes>"
         "</DataValidadeCertificado>"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        char* r = xmlDataValidadeCertificado(c.momento.c_str(), c.agora);
        EXPECT_EQ(toma(r), c.esperado ? c.esperado : "<NULL>");
    }
    EXPECT_EQ(xmlDataValidadeCertificado(nullptr, AGORA), nullptr);
}

// The instant does not depend on the process's time zone.
TEST(RespostasConsulta, MomentoIndependeDoFuso) {
    for (const char* tz : {"UTC", "America/Sao_Paulo", "Asia/Kolkata"}) {
        SCOPED_TRACE(tz);
        FusoHorario f(tz);
        time_t t = 0;
        ASSERT_TRUE(instanteValidadeCertificado("2026-05-11T02:59:59-00:00", &t));
        EXPECT_EQ(t, (time_t)1778468399);
        ASSERT_TRUE(instanteValidadeCertificado("2026-05-10T23:59:59-03:00", &t));
        EXPECT_EQ(t, (time_t)1778468399);
        ASSERT_TRUE(instanteValidadeCertificado("2024-02-29T00:00:00+05:30", &t));
        EXPECT_EQ(t, (time_t)1709145000);
    }
    for (const char* ruim : {"2026-13-01T00:00:00-00:00", "2026-05-11 02:59:59-00:00", "2026-05-11T24:00:00-00:00",
                             "2100-02-29T00:00:00-00:00", "2026-05-11T02:59:59Z00:00"}) {
        time_t t = 0;
        EXPECT_FALSE(instanteValidadeCertificado(ruim, &t)) << ruim;
    }
}

TEST(RespostasConsulta, DataHoraUF) {
    struct Caso {
        int uf;
        const char* dataHora;
        const char* esperado;
    } casos[] = {
        {35, "2026-05-28T17:26:40-03:00",
         "<DataHoraUF><dhDataHora>2026-05-28T17:26:40-03:00</dhDataHora><cUF>35</cUF></DataHoraUF>"},
        {5, "x", "<DataHoraUF><dhDataHora>x</dhDataHora><cUF>05</cUF></DataHoraUF>"},
        // The service's text goes out as text.
        {41, "a<&b", "<DataHoraUF><dhDataHora>a&lt;&amp;b</dhDataHora><cUF>41</cUF></DataHoraUF>"},
    };
    for (const Caso& c : casos) EXPECT_EQ(toma(xmlDataHoraUF(c.dataHora, c.uf)), c.esperado) << c.uf;
    EXPECT_EQ(xmlDataHoraUF(nullptr, 35), nullptr);
}

}  // namespace
