/*
 * Exercises date and time parsing, formatting, comparison, validation, arithmetic and time-zone
 * offsets. The two helpers turn a text into a DataHora and back into one fixed string, so a
 * parsing case is checked with a single comparison. Tests that depend on local time set up a
 * FusoHorario first, and the last one also swaps in an Ambiente with a frozen clock.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "ambiente_teste.h"
#include "foundation/datahora.h"

namespace {
DataHora analisa(const char* texto) {
    DataHora d;
    // The parser may leave fields unwritten, so they must start at zero: "12345" is expected to
    // come back as all zeros.
    memset(&d, 0, sizeof(d));
    StrParaDataHora(const_cast<char*>(texto), &d);
    return d;
}
std::string campos(const DataHora& d) {
    char b[64];
    // The z value is the raw fuso, whose sign depends on its source: text ending in -03:00 gives
    // 3, not -3.
    snprintf(b, sizeof(b), "%04d-%02d-%02d %02d:%02d:%02d z%d", d.data.ano, d.data.mes, d.data.dia, d.hora.hora,
             d.hora.minuto, d.hora.segundo, (int)d.fuso);
    return b;
}
}  // namespace

TEST(DataHora, AnaliseDosFormatos) {
    struct Caso {
        const char* texto;
        const char* esperado;
    } casos[] = {
        {"2024-03-15T10:20:30-03:00", "2024-03-15 10:20:30 z3"},
        {"2024-03-15T10:20:30-04:00", "2024-03-15 10:20:30 z4"},
        {"2024-03-15T10:20:30Z", "2024-03-15 10:20:30 z0"},
        {"2024-03-15T10:20:30", "2024-03-15 10:20:30 z0"},
        {"20240315102030", "2024-03-15 10:20:30 z0"},
        {"2024-03-15T10:20", "2024-03-15 10:20:00 z0"},
        {"20240315", "2024-03-15 00:00:00 z0"},
        {"2024-03-15", "2024-03-15 00:00:00 z0"},
        {"10:20:30", "0010-00-30 00:00:00 z0"},   // two colons: read (badly) as a date
        {"12345", "0000-00-00 00:00:00 z0"},
    };
    for (const auto& c : casos) EXPECT_EQ(campos(analisa(c.texto)), c.esperado) << c.texto;

    // A date, then a time, into the same value.
    DataHora d = analisa("20240315");
    // Six digits fill only the time, so the date from the first call must survive.
    StrParaDataHora(const_cast<char*>("102030"), &d);
    EXPECT_EQ(campos(d), "2024-03-15 10:20:30 z0");
}

TEST(DataHora, FormataEComparacoes) {
    FusoHorario tz("America/Sao_Paulo");
    Relogio r;
    EXPECT_FALSE(r.definido());
    r.set(const_cast<char*>("2024-03-15T10:20:30-03:00"));
    EXPECT_STREQ(r.formata(3), "2024-03-15T10:20:30-03:00");
    EXPECT_STREQ(r.formata(1), "15/03/2024 10:20:30");
    EXPECT_STREQ(r.formata(2), "20240315102030");

    // From the clock fuso is -3, still written with a minus sign.
    Relogio agora;
    // 13:20:30 UTC less three hours is 10:20:30 local, the same instant that r got from text.
    agora.set(1710508830);   // 2024-03-15 13:20:30 UTC
    EXPECT_EQ(agora.getFuso(), -3);
    EXPECT_STREQ(agora.formata(3), "2024-03-15T10:20:30-03:00");
    EXPECT_TRUE(agora == r);   // fuso is not compared
    EXPECT_EQ(agora.segundos(), 1710508830);

    Relogio outro;
    outro.set(const_cast<char*>("2024-03-15T10:20:31-03:00"));
    EXPECT_TRUE(outro != r);
    EXPECT_FALSE(outro == r);
    EXPECT_TRUE(r < outro);
    EXPECT_TRUE(outro >= r);

    Relogio somado;
    // The second argument adds hours: 23:00 on 31 December plus 2 gives 01:00 on 1 January,
    // carrying into day, month and year.
    somado.set(const_cast<char*>("20241231230000"), 2);
    EXPECT_STREQ(somado.formata(2), "20250101010000");
}

TEST(DataHora, ValidacaoESomas) {
    FusoHorario tz("America/Sao_Paulo");
    // The initialiser order is day, month, year.
    DataBin d{29, 2, 2024};
    EXPECT_EQ(ConsisteData(&d), 1);
    d.ano = 2023;
    EXPECT_EQ(ConsisteData(&d), 0);
    d.ano = 1900;
    EXPECT_EQ(ConsisteData(&d), 1);   // the rule is "divisible by 4"
    DataBin e{31, 4, 2024};
    EXPECT_EQ(ConsisteData(&e), 0);
    HoraBin h{23, 59, 59};
    EXPECT_EQ(ConsisteHora(&h), 1);
    h.hora = 24;
    EXPECT_EQ(ConsisteHora(&h), 0);

    EXPECT_STREQ(DataSomaDias(const_cast<char*>("20240301"), -1), "20240229");
    EXPECT_STREQ(DataSomaDias(const_cast<char*>("20231231"), 1), "20240101");
    EXPECT_STREQ(DataSomaDias(const_cast<char*>("20240131"), -30), "20240101");
    EXPECT_STREQ(DataSomaMinutos(const_cast<char*>("20240229235900"), 2), "20240301000100");

    DataHora a = analisa("20240315102030");
    DataHora b = analisa("20240315102031");
    // The result is 1 when the second argument is later, the reverse of the strcmp convention.
    EXPECT_EQ(CompararDataHora(&a, &b), 1);
    EXPECT_EQ(CompararDataHora(&b, &a), -1);
    EXPECT_EQ(CompararDataHora(&a, &a), 0);
    EXPECT_STREQ(DataHoraToStr(&a), "15/03/2024 10:20:30");
    EXPECT_STREQ(DataHoraToStrAAAAMMDD(&a), "20240315");
    // An hour of 24 is out of range, and formatting then yields an empty string.
    a.hora.hora = 24;
    EXPECT_STREQ(DataHoraToStr(&a), "");
}

TEST(DataHora, FusosHorarios) {
    // fuso and offset carry opposite signs: Asuncion has -4 and 4, and 12:00 UTC becomes 08:00
    // there.
    struct Caso {
        const char* tz;
        int fuso;
        int offset;
        const char* local;
    } casos[] = {
        {"America/Sao_Paulo", -3, 3, "2024-07-01T09:00:00-03:00"},
        {"America/Asuncion", -4, 4, "2024-07-01T08:00:00-04:00"},
        {"UTC", 0, 0, "2024-07-01T12:00:00-00:00"},
    };
    for (const auto& c : casos) {
        FusoHorario tz(c.tz);
        AmbienteTeste amb("/nonexistent-app/");
        Ambiente* anterior = defineAmbiente(&amb);
        amb.congela(1719835200);   // 2024-07-01 12:00:00 UTC
        Relogio r;
        r.atual();
        EXPECT_EQ(r.getFuso(), c.fuso) << c.tz;
        EXPECT_EQ(offsetUTC(), c.offset) << c.tz;
        EXPECT_STREQ(r.formata(3), c.local) << c.tz;
        EXPECT_EQ(r.segundos(), 1719835200) << c.tz;
        // amb dies at the end of each pass, so the previous Ambiente must be put back first.
        // EXPECT checks don't return on failure, so this line is still reached.
        defineAmbiente(anterior);
    }
}
