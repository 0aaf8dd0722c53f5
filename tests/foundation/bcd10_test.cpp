/*
 * Checks bcd10, a money value kept as a 64-bit count of ten-thousandths, so that 12.5 is 125000.
 * Text operands go through M and the operation under test, and the outcome is compared either as
 * the raw count from ToLong or as text from fmt. The rounding rule and the text buffer behind
 * ToStr outlive a single call, so tests that change the rule put it back and fmt copies the text
 * out. The closing test replays rows computed by Python's decimal module and needs the default
 * rounding rule in force.
 */
#include <gtest/gtest.h>

#include <locale.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/bcd10.h"
#include "decimais_python.h"

namespace {

// Top of the range, 922337203685477.5807 when read as money. The bottom is -MAXIMO rather than
// INT64_MIN, so changing the sign of a value at either end stays in range.
const int64_t MAXIMO = INT64_MAX;

bcd10 M(const char* texto) { return bcd10(texto); }

// Takes v by value because ToStr rounds the object it is called on; the caller's number keeps its
// four decimals. The result becomes a std::string at once, before another ToStr on the same thread
// overwrites the buffer.
std::string fmt(bcd10 v, int formatado, int casas, char milhar, char decimal) {
    return v.ToStr(static_cast<unsigned char>(formatado), static_cast<unsigned char>(casas),
                   static_cast<unsigned char>(milhar), static_cast<unsigned char>(decimal));
}

// Restores half-to-even rounding whatever a test did.
struct RegraPadrao {
    // Runs when the guard leaves scope, so a truncation rule does not leak into later tests in the
    // same process that expect half-to-even.
    ~RegraPadrao() { ResetaRegraArredondamento(); }
};

}  // namespace

// Reading skips leading spaces but not a tab, takes a minus but no plus, and stops at the first
// character that does not fit: 12abc gives 12. Decimals after the fourth are cut, not rounded, so
// 1.23456 counts 12345 and -0.99999 counts -9999.
TEST(Bcd10, LeituraDeTexto) {
    struct Caso {
        const char* texto;
        int64_t contagem;
    } casos[] = {
        {"12.5", 125000}, {" -0.01", -100}, {".5", 5000}, {"7.", 70000}, {"1.23456", 12345},
        {"0.00005", 0}, {"99999.9999", 999999999}, {"-", 0}, {"", 0}, {"abc", 0}, {"12abc", 120000},
        {"1,50", 10000},   // a comma ends the number
        {"+5", 0}, {"\t5", 0}, {"-.", 0}, {".", 0}, {"-0", 0}, {"00012.5", 125000},
        {"-0.99999", -9999},
        {"0000000000000000000000000001.5", 15000},   // leading zeros do not count towards the range
        {"922337203685477.5807", MAXIMO},
        {"922337203685477.5808", MAXIMO},   // beyond the range: held at its end
        {"99999999999999999999", MAXIMO},
        {"-99999999999999999999999999999999999999999999", -MAXIMO},
        {"123456789012345.6789", 1234567890123456789},
    };
    // The constructor and the assignment from text must agree, so each row goes through both.
    for (const Caso& c : casos) {
        EXPECT_EQ(M(c.texto).ToLong(), c.contagem) << '"' << c.texto << '"';
        bcd10 atribuido;
        atribuido = c.texto;
        EXPECT_EQ(atribuido.ToLong(), c.contagem) << '"' << c.texto << '"';
    }
    EXPECT_EQ(StrToMoeda(nullptr).ToLong(), 0);
    EXPECT_EQ(StrToMoeda("3.25").ToLong(), 32500);

    // The second argument of Set says how many of the digits are decimals. -1234 with 2 is -12.34,
    // 123456 with 6 is 0.123456 and loses its last two digits, and a negative argument scales up:
    // 5 with -2 is 500.
    bcd10 v;
    v.Set("-1234", 2);
    EXPECT_EQ(v.ToLong(), -123400);
    v.Set("123456", 6);
    EXPECT_EQ(v.ToLong(), 1234);
    v.Set("5", -2);
    EXPECT_EQ(v.ToLong(), 5000000);
}

TEST(Bcd10, ConstrucaoEInteiros) {
    EXPECT_EQ(bcd10().ToLong(), 0);
    EXPECT_EQ(bcd10(-7).ToLong(), -70000);
    EXPECT_EQ(IntToMoeda(123).ToLong(), 1230000);
    EXPECT_EQ(ZeroMoney().ToLong(), 0);
    bcd10 v;
    v = 5L;
    EXPECT_EQ(v.ToLong(), 50000);
    // INT64_MAX whole units would need a count 10000 times larger than the type holds, so the
    // assignment stops at the limit.
    v = static_cast<long>(INT64_MAX);
    EXPECT_EQ(v.ToLong(), MAXIMO);

    // A long operand means whole units, not a count of ten-thousandths: 2L enters the sum as
    // 20000.
    EXPECT_EQ((M("1.5") + 2L).ToLong(), 35000);
    EXPECT_EQ((2L + M("1.5")).ToLong(), 35000);
    EXPECT_EQ((M("1.5") - 2L).ToLong(), -5000);
    EXPECT_EQ((2L - M("1.5")).ToLong(), 5000);
    EXPECT_EQ((M("1.5") * 3L).ToLong(), 45000);
    EXPECT_EQ((3L * M("-1.5")).ToLong(), -45000);
    // The chain runs 10, 10.5, 9.5, 19, 4.75, checked as 47500, and then 5.75, 5.5, 11, 22.
    bcd10 a = M("10");
    a += M("0.5");
    a -= 1L;
    a *= 2L;
    a /= 4L;
    EXPECT_EQ(a.ToLong(), 47500);
    a += 1L;
    a -= M("0.25");
    a *= M("2");
    a /= M("0.5");
    EXPECT_EQ(a.ToLong(), 220000);
    EXPECT_EQ((-M("1.5")).ToLong(), -15000);
    EXPECT_EQ((+M("1.5")).ToLong(), 15000);

    EXPECT_TRUE(M("1.5") > M("-2"));
    EXPECT_TRUE(M("1.50") == M("1.5"));
    EXPECT_TRUE(M("1.5") != M("1.4999"));
    EXPECT_TRUE(M("-3") < M("-2.9999"));
    EXPECT_TRUE(M("2") >= M("2"));
    EXPECT_TRUE(M("2") <= M("2.0001"));
}

// Multiplying two counts gives eight decimals, brought back to four by one half-to-even rounding.
// For 2.5 x 0.0003 that is 25000 x 3 = 75000, or 7.5 ten-thousandths, which goes to 8. Comparing
// at four places adds no second rounding in fmt.
TEST(Bcd10, ProdutoExatoArredondadoMeioParaPar) {
    struct Caso {
        const char *a, *b, *esperado;
    } casos[] = {
        {"2.5", "0.0003", "0.0008"},     // 0.00075: half, the even neighbour is 8
        {"2.5", "0.0001", "0.0002"},     // 0.00025: half, stays at 2
        {"-2.5", "0.0003", "-0.0008"},   // symmetric around zero
        {"1.0001", "1.0001", "1.0002"},  // 1.00020001
        {"0.0001", "0.5", "0.0000"},     // 0.00005
        {"0.0003", "0.5", "0.0002"},     // 0.00015
        {"0.0003", "-0.5", "-0.0002"},
        {"0.0001", "0.5001", "0.0001"},  // just above half
        // Needs more than 64 bits before dropping the four places.
        {"429496.7295", "429496.7295", "184467440651.1962"},
        {"-429496.7295", "429496.7295", "-184467440651.1962"},
        {"92233720.3685", "10000000", "922337203685000.0000"},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(fmt(M(c.a) * M(c.b), 1, 4, 0, '.'), c.esperado) << c.a << " x " << c.b;
}

// Unlike the product, the quotient is cut toward zero: 2 / 3 is 0.6666 and -1 / 3 is -0.3333. A
// zero divisor gives zero, so a caller that must tell this from a true zero has to test the
// divisor first.
TEST(Bcd10, QuocienteTruncaNaQuartaCasa) {
    struct Caso {
        const char *a, *b, *esperado;
    } casos[] = {
        {"1", "3", "0.3333"}, {"2", "3", "0.6666"}, {"-1", "3", "-0.3333"}, {"1", "-3", "-0.3333"},
        {"-2", "-3", "0.6666"}, {"10", "4", "2.5000"}, {"0.0001", "3", "0.0000"}, {"5", "0", "0.0000"},
        {"922337203685477", "0.0001", "922337203685477.5807"},   // beyond the range: held at its end
        {"123456789.1234", "0.0007", "176366841604.8571"},        // needs 128 bits in the middle
    };
    for (const Caso& c : casos)
        EXPECT_EQ(fmt(M(c.a) / M(c.b), 1, 4, 0, '.'), c.esperado) << c.a << " / " << c.b;
    EXPECT_EQ((M("7") / 0L).ToLong(), 0);
    EXPECT_EQ((M("7") / 2L).ToLong(), 35000);
    EXPECT_EQ((10L / M("4")).ToLong(), 25000);
    EXPECT_EQ((10L / M("0")).ToLong(), 0);
}

TEST(Bcd10, ForaDaFaixaSaturaSemPerderOSinal) {
    bcd10 maximo = M("922337203685477.5807");
    bcd10 minimo = -maximo;
    EXPECT_EQ((maximo + M("0.0001")).ToLong(), MAXIMO);
    EXPECT_EQ((maximo + 1L).ToLong(), MAXIMO);
    // One step below minimo would still fit in an int64_t as INT64_MIN, yet the result stays at
    // -MAXIMO to keep the range symmetric.
    EXPECT_EQ((minimo - M("0.0001")).ToLong(), -MAXIMO);
    EXPECT_EQ((minimo - 1L).ToLong(), -MAXIMO);
    EXPECT_EQ((1L - minimo).ToLong(), MAXIMO);
    EXPECT_EQ((maximo * M("2")).ToLong(), MAXIMO);
    EXPECT_EQ((maximo * -2L).ToLong(), -MAXIMO);
    EXPECT_EQ((maximo * minimo).ToLong(), -MAXIMO);
    EXPECT_EQ((minimo * minimo).ToLong(), MAXIMO);
    EXPECT_EQ((maximo * static_cast<long>(INT64_MAX)).ToLong(), MAXIMO);
    // INT64_MIN has no positive counterpart in 64 bits, so it is the long operand most likely to
    // break code that works on magnitudes.
    EXPECT_EQ((static_cast<long>(INT64_MIN) - maximo).ToLong(), -MAXIMO);
    EXPECT_EQ((-minimo).ToLong(), MAXIMO);
    EXPECT_EQ((minimo / M("-0.0001")).ToLong(), MAXIMO);
    EXPECT_EQ((static_cast<long>(INT64_MIN) / M("0.0001")).ToLong(), -MAXIMO);
    bcd10 v;
    v = static_cast<long>(INT64_MIN);
    EXPECT_EQ(v.ToLong(), -MAXIMO);
    bcd10 r = maximo;
    r.AlteraDecimais(3);
    EXPECT_EQ(r.ToLong(), MAXIMO);
    // The top of the range has no whole unit above it: rounds down there.
    bcd10 topo = maximo;
    // Rounding up would give 922337203685478, a count of 9223372036854780000, above MAXIMO. Two
    // places still round up on the next line, since 922337203685477.58 counts 9223372036854775800.
    EXPECT_EQ(fmt(topo, 1, 0, 0, '.'), "922337203685477");
    EXPECT_EQ(fmt(maximo, 1, 2, '.', ','), "922.337.203.685.477,58");
}

TEST(Bcd10, ArredondamentoMeioParaParEmTabela) {
    struct Caso {
        const char* valor;
        int casas;
        const char* esperado;
    } casos[] = {
        {"1.2350", 2, "1.24"}, {"1.2450", 2, "1.24"}, {"1.2451", 2, "1.25"}, {"-1.2350", 2, "-1.24"},
        {"-1.2450", 2, "-1.24"}, {"-1.2451", 2, "-1.25"}, {"0.125", 2, "0.12"}, {"0.135", 2, "0.14"},
        {"-0.004", 2, "0.00"}, {"-0.005", 2, "0.00"}, {"-0.015", 2, "-0.02"},
        {"1234.5", 0, "1234"}, {"1235.5", 0, "1236"}, {"0.5", 0, "0"}, {"1.5", 0, "2"}, {"2.5", 0, "2"},
        {"-2.5", 0, "-2"}, {"-3.5", 0, "-4"}, {"2.5001", 0, "3"},
        {"1.0005", 3, "1.000"}, {"1.0015", 3, "1.002"}, {"1.0025", 3, "1.002"}, {"9.9995", 3, "10.000"},
        {"0.05", 1, "0.0"}, {"0.15", 1, "0.2"}, {"0.25", 1, "0.2"}, {"0.2501", 1, "0.3"},
        {"99.995", 2, "100.00"}, {"1.23456", 4, "1.2345"},
    };
    for (const Caso& c : casos) EXPECT_EQ(fmt(M(c.valor), 1, c.casas, 0, '.'), c.esperado) << c.valor;

    bcd10 v = M("1.2350");
    v.Round(2);
    EXPECT_EQ(v.ToLong(), 12400);
    v = M("1.2345");
    v.Round(4);
    EXPECT_EQ(v.ToLong(), 12345);
    v.Round(9);
    EXPECT_EQ(v.ToLong(), 12345);
}

// ToStr writes the rounded value back into the object: 0.125 printed at two places leaves a count
// of 1200. Code that prints and then goes on calculating must print a copy to keep its decimals.
TEST(Bcd10, ToStrArredondaOProprioValor) {
    bcd10 a = M("0.125"), b = M("0.135");
    EXPECT_STREQ(a.ToStr(1, 2, 0, '.'), "0.12");
    EXPECT_EQ(a.ToLong(), 1200);
    EXPECT_STREQ(b.ToStr(1, 2, 0, '.'), "0.14");
    EXPECT_EQ(b.ToLong(), 1400);
}

// With formatado 0 the text is bare digits, still rounded and padded to casas: -12.345 at two
// places gives -1234 and 1.5 at six gives 1500000. A separator of 0 leaves that character out.
TEST(Bcd10, Formatacao) {
    struct Caso {
        const char* valor;
        int formatado, casas;
        char milhar, decimal;
        const char* esperado;
    } casos[] = {
        {"1234.5", 1, 2, 0, '.', "1234.50"},
        {"0.5", 1, 2, 0, '.', "0.50"},
        {"0", 1, 2, 0, '.', "0.00"},
        {"0", 1, 0, 0, '.', "0"},
        {"1234567.891", 1, 2, '.', ',', "1.234.567,89"},
        {"-1234.5", 1, 2, '.', ',', "-1.234,50"},
        {"123456.78", 1, 2, '.', ',', "123.456,78"},
        {"123", 1, 2, '.', ',', "123,00"},
        {"-123456", 1, 0, '.', ',', "-123.456"},
        {"1234.5678", 1, 4, ',', '.', "1,234.5678"},
        {"1234.56", 1, 2, 0, 0, "123456"},   // no decimal separator
        {"1.5", 1, 6, 0, '.', "1.500000"},   // more places than kept: zeros
        {"12.34", 0, 2, 0, '.', "1234"},
        {"-12.345", 0, 2, 0, '.', "-1234"},
        {"12.3456", 0, 4, 0, '.', "123456"},
        {"12.5", 0, 0, 0, '.', "12"},
        {"1.5", 0, 6, 0, '.', "1500000"},
        {"-0.004", 0, 2, 0, '.', "0"},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(fmt(M(c.valor), c.formatado, c.casas, c.milhar, c.decimal), c.esperado) << c.valor;

    bcd10 v = M("1234567.891");
    // The argument of ToStrL limits the width. 1.234.567,89 needs 12 characters, so at 10 the
    // thousands separators go and 1234567,89 fits exactly.
    EXPECT_STREQ(v.ToStrL(20), "1.234.567,89");
    EXPECT_STREQ(v.ToStrL(10), "1234567,89");
    EXPECT_STREQ(NovoToStr(M("-1234.5"), 20), "-1.234,50");
}

TEST(Bcd10, TextoIndependeDoLocale) {
    const char* anterior = setlocale(LC_ALL, nullptr);
    // The text returned by setlocale may be overwritten by the next call, so the name is copied
    // before the locale changes.
    std::string salvo = anterior ? anterior : "C";
    ASSERT_TRUE(setlocale(LC_ALL, "pt_BR.UTF-8")) << "locale pt_BR.UTF-8 ausente (scripts/bootstrap.sh instala; falta na preparação da máquina)";
    // pt_BR writes decimals with a comma. A conversion that followed the locale would stop at the
    // dot here and accept 1,5 below.
    EXPECT_EQ(M("1234.5678").ToLong(), 12345678);
    EXPECT_EQ(M("1,5").ToLong(), 10000);
    EXPECT_EQ(fmt(M("1234.5"), 1, 2, 0, '.'), "1234.50");
    EXPECT_EQ(fmt(M("-1234567.891"), 1, 2, '.', ','), "-1.234.567,89");
    EXPECT_EQ(fmt(M("12.34"), 0, 2, 0, '.'), "1234");
    setlocale(LC_ALL, salvo.c_str());
}

TEST(Bcd10, RegraDeTruncamentoEArredondaCalculo) {
    RegraPadrao restaura;
    // Truncation applies to formatting and to products alike: 1.2399 prints 1.23, and 0.00075
    // becomes 0.0007 instead of 0.0008.
    ConfiguraRegraArredondamento('T');
    EXPECT_EQ(fmt(M("1.2399"), 1, 2, 0, '.'), "1.23");
    EXPECT_EQ(fmt(M("-1.2399"), 1, 2, 0, '.'), "-1.23");
    EXPECT_EQ(fmt(M("2.5") * M("0.0003"), 1, 4, 0, '.'), "0.0007");
    ConfiguraRegraArredondamento('X');
    EXPECT_EQ(fmt(M("1.2399"), 1, 2, 0, '.'), "1.24");

    // One product rounded to two places and kept at four; the next is normal.
    ArredondaCalculo(2);
    // 1.234 x 1.1 is 1.3574, taken to 1.36 by the pending setting. That product uses the setting
    // up.
    EXPECT_EQ(fmt(M("1.234") * M("1.1"), 1, 4, 0, '.'), "1.3600");
    EXPECT_EQ(fmt(M("1.234") * M("1.1"), 1, 4, 0, '.'), "1.3574");
    // Zero is a real setting, not an off switch: 3.7035 is rounded to 4.
    ArredondaCalculo(0);
    EXPECT_EQ(fmt(M("1.2345") * 3L, 1, 4, 0, '.'), "4.0000");
    ArredondaCalculo(4);    // above 3: nothing changes
    ArredondaCalculo(-1);   // below 0: nothing changes
    EXPECT_EQ(fmt(M("1.2345") * 3L, 1, 4, 0, '.'), "3.7035");

    // The setting belongs to the thread that made it.
    ArredondaCalculo(1);
    // The product in the other thread must neither see the pending one-place rounding nor use it
    // up; it still applies here after the join, where 1.3574 becomes 1.4.
    std::string outra;
    std::thread t([&] { outra = fmt(M("1.234") * M("1.1"), 1, 4, 0, '.'); });
    t.join();
    EXPECT_EQ(outra, "1.3574");
    EXPECT_EQ(fmt(M("1.234") * M("1.1"), 1, 4, 0, '.'), "1.4000");
}

TEST(Bcd10, ConversoesAuxiliares) {
    bcd10 v = M("12.3456");
    EXPECT_EQ(static_cast<long>(v), 12);
    EXPECT_EQ(static_cast<long>(M("-12.9")), -12);
    // This floor cuts toward zero like the cast above: -12.9 gives -12, where std::floor would
    // give -13.
    EXPECT_EQ(floor(M("12.9")).ToLong(), 120000);
    EXPECT_EQ(floor(M("-12.9")).ToLong(), -120000);
    // The value is scaled by a power of ten and cut to an integer: 12.3456 with 2 gives 1234. Past
    // four there are no more digits to bring in, so 6 gives the same as 4.
    EXPECT_EQ(converteNumeroInteiro(v, 2), 1234);
    EXPECT_EQ(converteNumeroInteiro(v, 0), 12);
    EXPECT_EQ(converteNumeroInteiro(v, 4), 123456);
    EXPECT_EQ(converteNumeroInteiro(v, 6), 123456);
    EXPECT_EQ(converteNumeroInteiro(v, -30), 0);
    // The shift drops decimal digits from the count, not bits: 123456 >> 2 leaves 1234, that is
    // 0.1234.
    EXPECT_EQ((v >> 2L).ToLong(), 1234);
    EXPECT_EQ((v >> 0L).ToLong(), 123456);
    EXPECT_EQ((v >> 40L).ToLong(), 0);
    bcd10 w = v;
    // A positive argument multiplies, a negative one divides and cuts: 12345600 with -3 is
    // 12345.6, kept as 12345.
    w.AlteraDecimais(2);
    EXPECT_EQ(w.ToLong(), 12345600);
    w.AlteraDecimais(-3);
    EXPECT_EQ(w.ToLong(), 12345);
    w.AlteraDecimais(0);
    EXPECT_EQ(w.ToLong(), 12345);
    w.AlteraDecimais(-100);
    EXPECT_EQ(w.ToLong(), 0);
    EXPECT_EQ(Pot10[7], 10000000);
}

TEST(Bcd10, BuscasBinarias) {
    const int tabela[] = {2, 4, 6, 8, 10};
    auto compara = [](const void* a, const void* b) {
        int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    };
    for (int i = 0; i < 5; ++i) {
        int chave = tabela[i];
        EXPECT_EQ(lbsearch(&chave, tabela, 5, sizeof(int), compara), &tabela[i]);
        EXPECT_EQ(plbsearch(&chave, tabela, 5, sizeof(int), compara), i);
    }
    int ausente = 7;
    EXPECT_EQ(lbsearch(&ausente, tabela, 5, sizeof(int), compara), nullptr);
    // The key 7 falls between 6 at index 2 and 8 at index 3, and either index is accepted. An
    // index therefore does not prove a match; the caller has to compare the element. An empty
    // table gives -1.
    long ultimo = plbsearch(&ausente, tabela, 5, sizeof(int), compara);
    EXPECT_TRUE(ultimo == 3 || ultimo == 2) << ultimo;   // a neighbour of the missing key
    EXPECT_EQ(plbsearch(&ausente, tabela, 0, sizeof(int), compara), -1);
}

TEST(Bcd10, BufferDoTextoEhPorThread) {
    // The pointer stays valid after the temporary is gone because the text lives in the thread's
    // buffer, not in the object. The loop below rewrites that buffer, which is why meu finally
    // reads -5.5.
    const char* meu = M("1").ToStr(1, 2, 0, '.');
    std::string erros;
    std::thread t([&] {
        for (int i = 0; i < 1000; ++i) {
            bcd10 v = bcd10(i);
            std::string s = v.ToStr(1, 0, 0, '.');
            if (s != std::to_string(i)) erros += s + " ";
        }
        if (M("2").ToStr(1, 2, 0, '.') == meu) erros += "mesmo buffer";
    });
    for (int i = 0; i < 1000; ++i) M("-5.5").ToStr(1, 1, 0, '.');
    t.join();
    EXPECT_EQ(erros, "");
    EXPECT_STREQ(meu, "-5.5");
}

// Thousands of random operands against Python's decimal module.
TEST(Bcd10, DiferencialContraDecimalDoPython) {
    auto linhas = linhasPython('M');
    // Without a minimum, an empty or short list of rows would pass with little or nothing
    // compared.
    ASSERT_GE(linhas.size(), 2000u);
    int falhas = 0;
    for (const auto& c : linhas) {
        ASSERT_EQ(c.size(), 12u);
        bcd10 a = M(c[0].c_str()), b = M(c[1].c_str());
        std::string contexto = c[0] + " ; " + c[1];
        bool ok = true;
        ok &= fmt(a, 1, 4, 0, '.') == c[2];
        ok &= fmt(b, 1, 4, 0, '.') == c[3];
        ok &= fmt(a + b, 1, 4, 0, '.') == c[4];
        ok &= fmt(a - b, 1, 4, 0, '.') == c[5];
        ok &= fmt(a * b, 1, 4, 0, '.') == c[6];
        ok &= fmt(a / b, 1, 4, 0, '.') == c[7];
        // p is already rounded to four places, so c[11] expects a second rounding. 0.0004 x 3.7499
        // is 0.00149996, kept as 0.0015 and then printed at three places as 0.002, although
        // rounding once would give 0.001.
        bcd10 a1 = a, a2 = a, a3 = a, p = a * b;
        ok &= fmt(a1, 1, 2, '.', ',') == c[8];
        ok &= fmt(a2, 1, 0, 0, '.') == c[9];
        ok &= fmt(a3, 0, 2, 0, '.') == c[10];
        ok &= fmt(p, 1, 3, 0, '.') == c[11];
        // falhas counts each failing row, but the operands are printed for the first five only, to
        // keep a broad failure readable.
        if (!ok && ++falhas <= 5) ADD_FAILURE() << contexto;
    }
    EXPECT_EQ(falhas, 0);
}
