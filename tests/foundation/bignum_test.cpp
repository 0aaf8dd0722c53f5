/*
 * Checks bignum, a decimal number held as a digit string, a sign and a count of decimals. Sums,
 * differences and products are exact, while division is cut at a fixed number of decimals. Results
 * are compared in two ways: campos shows the stored fields, and fmt or exato shows the text after
 * rounding. Zero must have one stored form, digits 0 with sign +1 and no decimals, whichever
 * operation produced it. The closing test compares rows from Python's decimal module by text and
 * by value.
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <locale.h>

#include <string>
#include <thread>

#include "decimais_python.h"
#include "foundation/bignum.h"

namespace {

// ToStr runs on a local copy, and its text is moved into a std::string before the next call on
// this thread reuses the buffer. casas is passed as an unsigned short here, so it may exceed 255.
std::string fmt(const bignum& v, int formatado, int casas, char milhar, char decimal) {
    bignum copia(v);
    return copia.ToStr(static_cast<unsigned char>(formatado), static_cast<unsigned short>(casas),
                       static_cast<unsigned char>(milhar), static_cast<unsigned char>(decimal));
}

// Digits, sign and decimals as one text, e.g. "1250 +1 2".
std::string campos(const bignum& v) {
    // Reads the fields directly, so it tells 2.5 from 2.50, which operator== treats as equal. Only
    // a negative sinal prints as -1; a sinal of 0 would show as +1.
    return v.digitos + (v.sinal < 0 ? " -1 " : " +1 ") + std::to_string(v.decimais);
}

// Text with exactly the decimals written in it.
std::string exato(const bignum& v, const std::string& esperado) {
    // The number of places comes from the expected text: 0.3333333333 has 12 characters with the
    // dot at index 1, which gives 10. Since fmt rounds to that many places, surplus digits in v
    // can go unnoticed; comparing with operator== as well catches them.
    size_t ponto = esperado.find('.');
    int casas = ponto == std::string::npos ? 0 : static_cast<int>(esperado.size() - ponto - 1);
    return fmt(v, 1, casas, 0, '.');
}

}  // namespace

// Leading zeros go but written decimals stay, so 12.50 is 1250 with 2 decimals and 007 is 7. In
// 0.0012345678901234567890 the zeros after the dot survive only in the count of 22. A plus sign or
// a comma ends the reading.
TEST(Bignum, LeituraDeTexto) {
    struct Caso {
        const char* texto;
        const char* esperado;
    } casos[] = {
        {"12.50", "1250 +1 2"}, {"-0.05", "5 -1 2"}, {"007", "7 +1 0"}, {"0.000", "0 +1 0"},
        {"-0", "0 +1 0"}, {"-0.00", "0 +1 0"}, {"", "0 +1 0"}, {"abc", "0 +1 0"}, {"-", "0 +1 0"},
        {".", "0 +1 0"}, {"  3.5x", "35 +1 1"}, {".5", "5 +1 1"}, {"7.", "7 +1 0"}, {"1,5", "1 +1 0"},
        {"+1", "0 +1 0"}, {"0.0012345678901234567890", "12345678901234567890 +1 22"},
    };
    for (const Caso& c : casos) {
        EXPECT_EQ(campos(bignum(c.texto)), c.esperado) << '"' << c.texto << '"';
        bignum atribuido;
        atribuido = c.texto;
        EXPECT_EQ(campos(atribuido), c.esperado) << '"' << c.texto << '"';
    }
    EXPECT_EQ(campos(bignum(std::string("-1.25"))), "125 -1 2");
    EXPECT_EQ(campos(BN_StrToMoeda(nullptr)), "0 +1 0");
    EXPECT_EQ(campos(BN_StrToMoeda("2.5")), "25 +1 1");
    EXPECT_EQ(campos(BN_IntToMoeda(-42)), "42 -1 0");
    EXPECT_EQ(campos(BN_ZeroMoney()), "0 +1 0");
    // The magnitude of LONG_MIN is one more than LONG_MAX, so negating it as a long would overflow
    // before the digits are made.
    EXPECT_EQ(campos(bignum(LONG_MIN)), "9223372036854775808 -1 0");
    EXPECT_EQ(campos(bignum(-7)), "7 -1 0");
    bignum n;
    n = 123L;
    EXPECT_EQ(campos(n), "123 +1 0");

    // Sign and digits stop at 200 characters.
    std::string longo(250, '7');
    EXPECT_EQ(bignum(longo.c_str()).digitos, std::string(200, '7'));
    // The minus takes one of the 200 places and the dot none: 150 ones leave room for 49 twos, and
    // decimais follows the digits kept.
    std::string negativo = "-" + std::string(150, '1') + "." + std::string(100, '2');
    bignum corte(negativo.c_str());
    EXPECT_EQ(corte.digitos, std::string(150, '1') + std::string(49, '2'));
    EXPECT_EQ(corte.decimais, 49);
    EXPECT_EQ(corte.sinal, -1);
}

TEST(Bignum, SomaSubtracaoProdutoExatos) {
    // A sum takes the larger number of decimals: 0.1 is lined up as 0.10 and added to 0.25, giving
    // 35 with 2. A zero result drops its decimals, as in 1 - 1.00.
    EXPECT_EQ(campos(bignum("0.1") + bignum("0.25")), "35 +1 2");
    EXPECT_EQ(campos(bignum("1") - bignum("1.00")), "0 +1 0");
    EXPECT_EQ(campos(bignum("2.5") - bignum("3")), "5 -1 1");
    EXPECT_EQ(campos(bignum("-2") - bignum("-5")), "3 +1 0");
    EXPECT_EQ(campos(bignum("-2") + bignum("5")), "3 +1 0");
    EXPECT_EQ(campos(bignum("2") + bignum("-5")), "3 -1 0");
    EXPECT_EQ(campos(bignum("-2.5") + bignum("2.5")), "0 +1 0");
    EXPECT_EQ(campos(bignum("0") + bignum("0.5")), "5 +1 1");
    // The product carries twice the larger number of decimals, so both operands count as two-place
    // here: 150 x 125 = 18750 with 4. The trailing zero is part of the stored form, although the
    // value equals 1.875.
    EXPECT_EQ(campos(bignum("1.5") * bignum("1.25")), "18750 +1 4");   // nothing rounded
    EXPECT_EQ(campos(bignum("-1.5") * bignum("2")), "300 -1 2");
    EXPECT_EQ(campos(bignum("-1.5") * bignum("0")), "0 +1 0");
    EXPECT_EQ(campos(bignum("0.05") * bignum("0.05")), "25 +1 4");

    EXPECT_EQ(campos(bignum("1.5") + 2L), "35 +1 1");
    EXPECT_EQ(campos(2L + bignum("1.5")), "35 +1 1");
    EXPECT_EQ(campos(bignum("1.5") - 2L), "5 -1 1");
    EXPECT_EQ(campos(2L - bignum("1.5")), "5 +1 1");
    EXPECT_EQ(campos(bignum("1.5") * 3L), "450 +1 2");
    EXPECT_EQ(campos(3L * bignum("1.5")), "450 +1 2");

    // The compound forms change the left operand and return a copy of it.
    bignum a("10");
    // The copy in r keeps the value from this step, while a goes on to 10.25, 20.5 and 5.125. The
    // last two are compared by value because products and quotients may carry trailing zeros.
    bignum r = (a += bignum("0.5"));
    EXPECT_EQ(campos(a), "105 +1 1");
    EXPECT_EQ(campos(r), "105 +1 1");
    a -= bignum("0.25");
    EXPECT_EQ(campos(a), "1025 +1 2");
    a *= bignum("2");
    EXPECT_TRUE(a == bignum("20.5"));
    a /= bignum("4");
    EXPECT_TRUE(a == bignum("5.125"));

    // Operands are left as they were.
    bignum x("0.1"), y("0.25");
    bignum soma = x + y;
    EXPECT_EQ(campos(x), "1 +1 1");
    EXPECT_EQ(campos(-x), "1 -1 1");
    EXPECT_EQ(campos(+x), "1 +1 1");
    EXPECT_EQ(campos(x), "1 +1 1");
    // Changing the sign of zero must leave +1. A stored negative zero would break the single form
    // of zero that campos checks.
    bignum zero;
    zero.signchange();
    EXPECT_EQ(campos(zero), "0 +1 0");
    EXPECT_EQ(campos(-bignum("0")), "0 +1 0");

    // Copy assignment copies (no detour through a number conversion).
    bignum copia;
    copia = soma;
    EXPECT_EQ(campos(copia), "35 +1 2");
}

// Comparison must line up the decimals first: 10.5 is stored as 105 and 9.75 as 975, so the bare
// digits would order them wrongly. Between two negatives the order of magnitudes is reversed.
TEST(Bignum, Comparacao) {
    EXPECT_TRUE(bignum("10.5") > bignum("9.75"));
    EXPECT_TRUE(bignum("9.75") < bignum("10.5"));
    EXPECT_TRUE(bignum("2.50") == bignum("2.5"));
    EXPECT_FALSE(bignum("2.50") != bignum("2.5"));
    EXPECT_TRUE(bignum("-10.5") < bignum("-9.75"));
    EXPECT_TRUE(bignum("-0.001") < bignum("0"));
    EXPECT_TRUE(bignum("0.001") > bignum("-5"));
    EXPECT_TRUE(bignum("0") >= bignum("-0"));
    EXPECT_TRUE(bignum("0.05") <= bignum("0.0500"));
    EXPECT_TRUE(bignum("123456789012345678901234567890") > bignum("123456789012345678901234567889.99"));
}

// With formatado 1 a tie goes to the even digit: 1.235 and 1.245 both give 1.24, and 1.24501 gives
// 1.25. A carry may lengthen the number, as 999.995 does in becoming 1000.00. With formatado 0 the
// stored digits come out and casas is ignored, so -0.05 at zero places is -5; bcd10 rounds and
// pads in that mode.
TEST(Bignum, ArredondamentoMeioParaParEFormatacao) {
    struct Caso {
        const char* valor;
        int formatado, casas;
        char milhar, decimal;
        const char* esperado;
    } casos[] = {
        {"1.235", 1, 2, 0, '.', "1.24"},
        {"1.245", 1, 2, 0, '.', "1.24"},
        {"1.24501", 1, 2, 0, '.', "1.25"},
        {"-1.236", 1, 2, 0, '.', "-1.24"},
        {"-1.245", 1, 2, 0, '.', "-1.24"},
        {"0.004", 1, 2, 0, '.', "0.00"},
        {"-0.004", 1, 2, 0, '.', "0.00"},
        {"0.005", 1, 2, 0, '.', "0.00"},
        {"0.015", 1, 2, 0, '.', "0.02"},
        {"0.0051", 1, 2, 0, '.', "0.01"},
        {"0.000", 1, 3, 0, '.', "0.000"},
        {"0.05", 1, 3, 0, '.', "0.050"},
        {"0.5", 1, 0, 0, '.', "0"},
        {"1.5", 1, 0, 0, '.', "2"},
        {"12.5", 1, 0, 0, '.', "12"},
        {"13.5", 1, 0, 0, '.', "14"},
        {"999.995", 1, 2, 0, '.', "1000.00"},
        {"-999.995", 1, 2, ',', '.', "-1,000.00"},
        {"1234567.891", 1, 2, '.', ',', "1.234.567,89"},
        {"1234.5", 1, 2, '.', ',', "1.234,50"},
        {"123456", 1, 0, '.', ',', "123.456"},
        {"0.5", 1, 2, 0, '.', "0.50"},
        {"7", 1, 3, 0, '.', "7.000"},
        {"12.5", 1, 2, 0, 0, "1250"},   // no decimal separator
        {"150000", 1, 8, 0, '.', "150000.00000000"},
        {"1.5", 1, 8, 0, '.', "1.50000000"},
        {"12.50", 0, 2, 0, '.', "1250"},   // not formatted: the digits, no rounding
        {"-0.05", 0, 0, 0, '.', "-5"},
        {"1.23456", 0, 2, 0, '.', "123456"},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(fmt(bignum(c.valor), c.formatado, c.casas, c.milhar, c.decimal), c.esperado) << c.valor;

    // Formatting leaves the number alone; Round changes it and returns a copy.
    bignum v("1.245");
    EXPECT_STREQ(v.ToStr(1, 2, 0, '.'), "1.24");
    EXPECT_EQ(campos(v), "1245 +1 3");
    bignum r = v.Round(2);
    EXPECT_EQ(campos(v), "124 +1 2");
    EXPECT_EQ(campos(r), "124 +1 2");
    bignum w("0.004");
    // A number that rounds to zero also gives up the decimals asked for, so the fields end as 0 +1
    // 0 and not with a count of 2.
    w.Round(2);
    EXPECT_EQ(campos(w), "0 +1 0");
}

TEST(Bignum, ArredondarParaMaisCasasMantemAFormaDoNumero) {
    // Padding with decimals must not leave zeros on the left: zero stays the
    // one zero ("0", sign +1, no decimals).
    struct Caso {
        const char* valor;
        unsigned short casas;
        const char* campos;
    } casos[] = {
        {"0", 3, "0 +1 0"}, {"0.00", 4, "0 +1 0"}, {"-0", 2, "0 +1 0"}, {"-0.004", 2, "0 +1 0"},
        {"1.5", 3, "1500 +1 3"}, {"0.05", 3, "50 +1 3"}, {"-0.05", 4, "500 -1 4"}, {"7", 0, "7 +1 0"},
    };
    // Padding appends zeros and raises the count: 1.5 at three places goes from 15 with 1 to 1500
    // with 3, and 0.05 from 5 with 2 to 50 with 3. The object and the returned copy must both show
    // it.
    for (const Caso& c : casos) {
        bignum v(c.valor);
        bignum r = v.Round(c.casas);
        EXPECT_EQ(campos(v), c.campos) << c.valor << " " << c.casas;
        EXPECT_EQ(campos(r), c.campos) << c.valor << " " << c.casas;
    }
}

TEST(Bignum, TextoIndependeDoLocale) {
    const char* anterior = setlocale(LC_ALL, nullptr);
    // Copied because the text setlocale returned may change on the next call. The locale belongs
    // to the whole process, so the saved name is put back at the end of the test.
    std::string salvo = anterior ? anterior : "C";
    ASSERT_TRUE(setlocale(LC_ALL, "pt_BR.UTF-8")) << "locale pt_BR.UTF-8 ausente (scripts/bootstrap.sh instala; falta na preparação da máquina)";
    EXPECT_EQ(campos(bignum("1234.5678")), "12345678 +1 4");
    // Making digits from a long must not pick up the thousands grouping of pt_BR, since digitos
    // holds digits alone.
    EXPECT_EQ(campos(bignum(-1234567L)), "1234567 -1 0");
    EXPECT_EQ(fmt(bignum("1234567.891"), 1, 2, 0, '.'), "1234567.89");
    setlocale(LC_ALL, salvo.c_str());
}

// The quotient keeps 8 decimals, or the larger count of the operands when that is more, and the
// rest is cut: 22 / 7 stops at 3.14285714. In the long row the divisor has 28 decimals and so has
// the result. Cutting turns -0.00000001 / 3 into plain zero, and a zero divisor also gives zero.
TEST(Bignum, DivisaoTruncada) {
    struct Caso {
        const char *a, *b, *esperado;
    } casos[] = {
        {"1", "3", "0.33333333"},
        {"-7", "2", "-3.50000000"},
        {"22", "7", "3.14285714"},
        {"1.0000000000", "3", "0.3333333333"},   // keeps the operands' decimals when more than 8
        {"-0.00000001", "3", "0"},
        {"5", "0", "0"},
        {"5", "0.000", "0"},
        {"31415926535897932384626433832795028841.9716939937510582097494",
         "-27182818284590452353602874713526624977.5724709369995957496696762772",
         "-1.1557273497909217179100931833"},
    };
    for (const Caso& c : casos) {
        bignum q = bignum(c.a) / bignum(c.b);
        // The comparison by value catches digits beyond the expected places, which the rounded
        // text on the next line could hide.
        EXPECT_TRUE(q == bignum(c.esperado)) << c.a << " / " << c.b << " = " << fmt(q, 0, 0, 0, 0);
        EXPECT_EQ(exato(q, c.esperado), c.esperado);
    }
    EXPECT_TRUE(bignum("7") / 2L == bignum("3.5"));
    EXPECT_EQ((bignum("1") / bignum("3")).decimais, 8);
}

// The cast drops the decimals and holds numbers that do not fit at the ends. The lower end is
// -LONG_MAX, not LONG_MIN, so a negative result can still be negated.
TEST(Bignum, ConversaoParaLong) {
    EXPECT_EQ(static_cast<long>(bignum("123.9")), 123);
    EXPECT_EQ(static_cast<long>(bignum("-123.9")), -123);
    EXPECT_EQ(static_cast<long>(bignum("0.05")), 0);
    EXPECT_EQ(static_cast<long>(bignum("9223372036854775807")), LONG_MAX);
    EXPECT_EQ(static_cast<long>(bignum("1000000000000000000000000000000")), LONG_MAX);
    EXPECT_EQ(static_cast<long>(bignum("-1000000000000000000000000000000")), -LONG_MAX);
}

// Long operands, results from Python's decimal module.
TEST(Bignum, OperandosLongos) {
    // produto holds the full result and produto3 the same result at three places. In the first row
    // the product is 1000000000000000000 less 1 in the 40th decimal, so rounding has to carry
    // through all the nines.
    struct Caso {
        const char *a, *b, *soma, *diferenca, *produto, *produto3;
    } casos[] = {
        {"99999999999999999999999999999999999999.99999999999999999999", "0.00000000000000000001",
         "100000000000000000000000000000000000000.00000000000000000000",
         "99999999999999999999999999999999999999.99999999999999999998",
         "999999999999999999.9999999999999999999999999999999999999999", "1000000000000000000.000"},
        {"1000000000000000000000000000000000000000000000000000000000000", "0.000000000000000000000000000001",
         "1000000000000000000000000000000000000000000000000000000000000.000000000000000000000000000001",
         "999999999999999999999999999999999999999999999999999999999999.999999999999999999999999999999",
         "1000000000000000000000000000000.000000000000000000000000000000", "1000000000000000000000000000000.000"},
        {"31415926535897932384626433832795028841.9716939937510582097494",
         "-27182818284590452353602874713526624977.5724709369995957496696762772",
         "4233108251307480031023559119268403864.3992230567514624600797237228",
         "58598744820488384738229308546321653819.5441649307506539594190762772",
         "-853973422267356706546355086954657449503488853576511496187958864697953347154."
         "21352058709098567513014483566825932076607493693368",
         "-853973422267356706546355086954657449503488853576511496187958864697953347154.214"},
        {"-123456789012345678901234567890.123456789", "-987654321098765432109876543210.987654321",
         "-1111111110111111111011111111101.111111110", "864197532086419753208641975320.864197532",
         "121932631137021795226185032733866788594487120865336229233322.374638011112635269",
         "121932631137021795226185032733866788594487120865336229233322.375"},
    };
    for (const Caso& c : casos) {
        bignum a(c.a), b(c.b);
        EXPECT_EQ(exato(a + b, c.soma), c.soma);
        EXPECT_EQ(exato(a - b, c.diferenca), c.diferenca);
        EXPECT_EQ(exato(a * b, c.produto), c.produto);
        EXPECT_TRUE(a * b == bignum(c.produto));
        EXPECT_EQ(fmt(a * b, 1, 3, 0, '.'), c.produto3);
    }
    // The first two rows differ only in a 1 far to the right. With .125 followed by nothing the
    // tie stays at .12; with that 1 it is above half and becomes .13, so rounding must look at the
    // whole tail and not just the next digit.
    struct Arredonda {
        const char* valor;
        int casas;
        const char* esperado;
    } arredondamentos[] = {
        {"12345678901234567890123456789.125", 2, "12,345,678,901,234,567,890,123,456,789.12"},
        {"12345678901234567890123456789.1250000000000000000001", 2,
         "12,345,678,901,234,567,890,123,456,789.13"},
        {"-98765432109876543210.135", 2, "-98,765,432,109,876,543,210.14"},
        {"99999999999999999999999999.9995", 3, "100,000,000,000,000,000,000,000,000.000"},
        {"0.0000000000000000000000000000005", 30, "0.000000000000000000000000000000"},
        {"0.0000000000000000000000000000015", 30, "0.000000000000000000000000000002"},
    };
    for (const Arredonda& c : arredondamentos)
        EXPECT_EQ(fmt(bignum(c.valor), 1, c.casas, ',', '.'), c.esperado) << c.valor;

    // A text longer than any fixed buffer comes back whole.
    std::string enorme = std::string(190, '9') + ".5";
    EXPECT_EQ(fmt(bignum(enorme.c_str()), 1, 0, ',', '.').size(), 1 + 190 + 63u);
}

TEST(Bignum, BufferDoTextoEhPorThread) {
    bignum um("1.5");
    // meu points into this thread's buffer, which every bignum on the thread shares. The loop on
    // outro below therefore replaces the text obtained from um, and meu ends as -5.5.
    const char* meu = um.ToStr(1, 2, 0, '.');
    std::string erros;
    std::thread t([&] {
        for (long i = 0; i < 1000; ++i) {
            bignum v(i);
            std::string s = v.ToStr(1, 0, 0, '.');
            if (s != std::to_string(i)) erros += s + " ";
        }
        bignum dois("2");
        // Pointers are compared, not texts: equal addresses would mean that both threads write to
        // one buffer. erros is read only after the join.
        if (dois.ToStr(1, 2, 0, '.') == meu) erros += "mesmo buffer";
    });
    bignum outro("-5.5");
    for (int i = 0; i < 1000; ++i) outro.ToStr(1, 1, 0, '.');
    t.join();
    EXPECT_EQ(erros, "");
    EXPECT_STREQ(meu, "-5.5");
}

// Hundreds of random operands of up to 70 digits against Python's decimal module.
TEST(Bignum, DiferencialContraDecimalDoPython) {
    auto linhas = linhasPython('B');
    // The minimum keeps a missing or cut list of rows from passing with hardly any comparison
    // made.
    ASSERT_GE(linhas.size(), 400u);
    int falhas = 0;
    for (const auto& c : linhas) {
        ASSERT_EQ(c.size(), 9u);
        bignum a(c[0].c_str()), b(c[1].c_str());
        bool ok = true;
        // Each result is checked as text and by value. The text is rounded to the places of the
        // expected column, so a product with a wrong digit further right might pass there, but not
        // under operator==.
        ok &= exato(a + b, c[2]) == c[2] && a + b == bignum(c[2].c_str());
        ok &= exato(a - b, c[3]) == c[3] && a - b == bignum(c[3].c_str());
        ok &= exato(a * b, c[4]) == c[4] && a * b == bignum(c[4].c_str());
        ok &= exato(a / b, c[5]) == c[5] && a / b == bignum(c[5].c_str());
        ok &= fmt(a, 1, 2, '.', ',') == c[6];
        // The product is still exact when it is formatted, so it is rounded once. 0.0004 x 3.7499
        // gives 0.001 here, while bcd10 rounds to four places first and gives 0.002.
        ok &= fmt(a * b, 1, 3, 0, '.') == c[7];
        ok &= fmt(a, 1, 0, ',', '.') == c[8];
        // The operands are printed for the first five failing rows only; falhas goes on counting
        // for the final check.
        if (!ok && ++falhas <= 5) ADD_FAILURE() << c[0] << " ; " << c[1];
    }
    EXPECT_EQ(falhas, 0);
}
