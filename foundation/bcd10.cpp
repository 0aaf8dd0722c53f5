/*
 * Does money arithmetic on a 64-bit count of ten-thousandths, computing sums, products and
 * quotients in 128 bits and clamping them on the way back. Text passes through le and contagemDe,
 * which turn digits and a number of places into a count; products go through produto or the
 * integer overload, quotients through quociente, and ToStr writes the count out again. The
 * rounding rule is one atomic shared by the whole process, while the number of places the next
 * product drops is kept per thread and spent by that product. Two generic binary searches complete
 * the code.
 */
#include "foundation/bcd10.h"

#include <stdio.h>
#include <string.h>

const int64_t Pot10[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
std::atomic<char> ModoArredondamento{0};
thread_local int nCasasArredondar = 4;

namespace {

typedef __int128 i128;
typedef unsigned __int128 u128;

const int64_t LIMITE = INT64_MAX;   // symmetric range: negation never overflows
const int64_t ESCALA = 10000;

// 10^n for 0 <= n <= 38.
u128 potencia(int n) {
    u128 p = 1;
    for (int i = 0; i < n; ++i) p *= 10;
    return p;
}

// Callers compute in 128 bits and narrow here, so an overflow ends at the nearest limit instead of
// wrapping to the other sign. INT64_MIN also becomes -INT64_MAX, so a count that passed here can
// be negated.
int64_t satura(i128 v) {
    if (v > LIMITE) return LIMITE;
    if (v < -LIMITE) return -LIMITE;
    return static_cast<int64_t>(v);
}

// The negation is done in 128 bits, so even INT64_MIN, which operator*(long) may receive, has a
// magnitude.
u128 magnitude(i128 v) { return v < 0 ? static_cast<u128>(-v) : static_cast<u128>(v); }

bool truncando() { return ModoArredondamento.load(std::memory_order_relaxed) == 1; }

// q = m / d rounded by the current rule on the whole dropped part.
u128 divideArredondando(u128 m, u128 d) {
    u128 q = m / d;
    u128 r = m % d;
    // An exact half moves only an odd quotient: 25 / 10 stays at 2, while 35 / 10 goes from 3 to
    // 4.
    if (!truncando() && (r * 2 > d || (r * 2 == d && (q & 1)))) ++q;
    return q;
}

// Reads "[blanks][-]digits[.digits]": every integer digit counts (an amount
// too large saturates), at most maxDecimais fraction digits are kept.
// Returns the digits as an integer, the fraction digits kept, whether any
// digit was seen and the sign.
struct Leitura {
    u128 inteiro = 0;
    int decimais = 0;
    bool algum = false;
    bool negativo = false;
    bool estourou = false;
};

// Beyond this the amount is out of range whatever the scale.
const u128 TETO_LEITURA = static_cast<u128>(1) << 100;

void acumula(Leitura& l, char c) {
    if (l.estourou) return;
    l.inteiro = l.inteiro * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit, so the value multiplied by ten is at most 2^100 and the 128-bit
    // accumulator cannot wrap, however long the text is.
    if (l.inteiro > TETO_LEITURA) l.estourou = true;
}

Leitura le(const char* s, int maxDecimais) {
    Leitura l;
    while (*s == ' ') ++s;
    if (*s == '-') {
        l.negativo = true;
        ++s;
    }
    for (; *s >= '0' && *s <= '9'; ++s) {
        l.algum = true;
        acumula(l, *s);
    }
    if (*s == '.') {
        for (++s; *s >= '0' && *s <= '9'; ++s) {
            l.algum = true;
            // Digits past the limit are consumed without effect: with four places, "12.34567"
            // gives inteiro 123456 and decimais 4.
            if (l.decimais < maxDecimais) {
                acumula(l, *s);
                ++l.decimais;
            }
        }
    }
    return l;
}

// The amount read, with its digits carrying `decimais` places.
int64_t contagemDe(const Leitura& l, int decimais) {
    // Zero leaves before any scaling; with a strongly negative decimais the range test below would
    // otherwise turn it into the maximum.
    if (!l.algum || (!l.estourou && l.inteiro == 0)) return 0;
    u128 m;
    if (l.estourou || l.inteiro > static_cast<u128>(LIMITE)) {
        // One above the limit marks an amount out of range; the clamp below brings it back to
        // LIMITE before the sign is applied.
        m = static_cast<u128>(LIMITE) + 1;
    } else if (decimais <= 4) {
        // Up to 2^63 times 10^19 still fits; anything beyond is out of range.
        m = decimais < 4 - 19 ? static_cast<u128>(LIMITE) + 1 : l.inteiro * potencia(4 - decimais);
    } else {
        // Places beyond the fourth are cut, not rounded: 1234567 with 6 decimals becomes 12345,
        // that is 1.2345.
        m = decimais - 4 > 38 ? 0 : l.inteiro / potencia(decimais - 4);
    }
    i128 v = m > static_cast<u128>(LIMITE) ? LIMITE : static_cast<i128>(m);
    return satura(l.negativo ? -v : v);
}

}  // namespace

bcd10 bcd10::deContagem(int64_t contagem) {
    bcd10 r;
    r.valor = contagem;
    return r;
}

// No clamp is needed: an int times 10,000 fits in 64 bits.
bcd10::bcd10(int n) : valor(static_cast<int64_t>(n) * ESCALA) {}

bcd10::bcd10(const char* texto) : valor(0) { *this = texto; }

bcd10& bcd10::operator=(long n) {
    valor = satura(static_cast<i128>(n) * ESCALA);
    return *this;
}

bcd10& bcd10::operator=(const char* texto) {
    if (!texto) {
        valor = 0;
    } else {
        Leitura l = le(texto, 4);
        // "1.5" is read as 15 with one decimal, then scaled by 10^3 to the count 15000. Reading
        // stops at the first character that does not fit the pattern, so "abc" gives 0.
        valor = contagemDe(l, l.decimais);
    }
    return *this;
}

void bcd10::Set(const char* digitos, int decimais) {
    if (!digitos) {
        valor = 0;
        return;
    }
    // Only a run of digits: no point, no blanks.
    Leitura l;
    const char* s = digitos;
    if (*s == '-') {
        l.negativo = true;
        ++s;
    }
    for (; *s >= '0' && *s <= '9'; ++s) {
        l.algum = true;
        acumula(l, *s);
    }
    // The caller supplies the scale: "12345" with 2 decimals becomes 12345 x 100 = 1234500, or
    // 123.45.
    valor = contagemDe(l, decimais);
}

bcd10::operator long() const { return static_cast<long>(valor / ESCALA); }

void bcd10::AlteraDecimais(int n) {
    if (n > 0) {
        if (valor == 0) return;
        // A count times 10^18 still fits in 128 bits, and a nonzero count times 10^19 is out of
        // range whatever its size, so larger powers need no multiplication.
        valor = n > 18 ? (valor < 0 ? -LIMITE : LIMITE)
                       : satura(static_cast<i128>(valor) * static_cast<i128>(potencia(n)));
    } else if (n < 0) {
        valor = -n > 18 ? 0 : static_cast<int64_t>(valor / static_cast<int64_t>(potencia(-n)));
    }
}

bcd10 bcd10::operator+(bcd10 b) const { return deContagem(satura(static_cast<i128>(valor) + b.valor)); }
bcd10 bcd10::operator+(long n) const {
    return deContagem(satura(static_cast<i128>(valor) + static_cast<i128>(n) * ESCALA));
}
bcd10& bcd10::operator+=(bcd10 b) { return *this = *this + b; }
bcd10& bcd10::operator+=(long n) { return *this = *this + n; }

bcd10 bcd10::operator-(bcd10 b) const { return deContagem(satura(static_cast<i128>(valor) - b.valor)); }
bcd10 bcd10::operator-(long n) const {
    return deContagem(satura(static_cast<i128>(valor) - static_cast<i128>(n) * ESCALA));
}
bcd10& bcd10::operator-=(bcd10 b) { return *this = *this - b; }
bcd10& bcd10::operator-=(long n) { return *this = *this - n; }

bcd10 operator+(long n, bcd10 b) { return b + n; }
bcd10 operator-(long n, bcd10 b) {
    // Computed in one 128-bit step, so only the final difference is clamped, not n on its own.
    return bcd10::deContagem(satura(static_cast<i128>(n) * ESCALA - b.valor));
}

// Product of two counts: exact in 128 bits, then nCasasArredondar places
// dropped by the current rule and the result brought back to four places.
bcd10 bcd10::produto(int64_t a, i128 b) {
    bool negativo = (a < 0) != (b < 0);
    u128 p = magnitude(a) * magnitude(b);   // < 2^126: exact
    int casas = nCasasArredondar;
    // The setting is spent before the product is computed, so a request made by ArredondaCalculo
    // reaches one product of this thread. Sums and quotients in between leave it pending.
    nCasasArredondar = 4;
    if (casas < 4 || casas > 8) casas = 4;
    // After ArredondaCalculo(2) casas is 6: 1.2345 x 2 is 12345 x 20000 = 246900000, which divided
    // by 10^6 rounds to 247 and times 10^2 gives the count 24700, or 2.47.
    u128 q = divideArredondando(p, potencia(casas)) * potencia(casas - 4);
    i128 v = q > static_cast<u128>(LIMITE) ? LIMITE : static_cast<i128>(q);
    return deContagem(negativo ? -static_cast<int64_t>(v) : static_cast<int64_t>(v));
}

bcd10 bcd10::operator*(bcd10 b) const { return produto(valor, b.valor); }

bcd10 bcd10::operator*(long n) const {
    // The integer as n x 10,000: the four places dropped are exactly the
    // ones it adds, so only a rounding asked by ArredondaCalculo applies.
    bool negativo = (valor < 0) != (n < 0);
    u128 p = magnitude(valor) * magnitude(n);
    int casas = nCasasArredondar;
    nCasasArredondar = 4;
    // With casas at 6, 1.2345 x 3 has the count 37035; dropping two places gives 370, and scaling
    // back gives 37000, or 3.70.
    if (casas > 4 && casas <= 8) p = divideArredondando(p, potencia(casas - 4)) * potencia(casas - 4);
    i128 v = p > static_cast<u128>(LIMITE) ? LIMITE : static_cast<i128>(p);
    return deContagem(negativo ? -static_cast<int64_t>(v) : static_cast<int64_t>(v));
}

bcd10& bcd10::operator*=(bcd10 b) { return *this = *this * b; }
bcd10& bcd10::operator*=(long n) { return *this = *this * n; }
bcd10 operator*(long n, bcd10 b) { return b * n; }

bcd10 bcd10::quociente(i128 x, i128 y) {
    if (y == 0) return bcd10();
    // Truncating toward zero, the same as (x / y) * 10^4 + ((x % y) * 10^4) / y.
    return deContagem(satura(x * ESCALA / y));
}

bcd10 bcd10::operator/(bcd10 b) const { return quociente(valor, b.valor); }
bcd10 bcd10::operator/(long n) const { return quociente(valor, static_cast<i128>(n) * ESCALA); }
bcd10& bcd10::operator/=(bcd10 b) { return *this = *this / b; }
bcd10& bcd10::operator/=(long n) { return *this = *this / n; }
bcd10 operator/(long n, bcd10 b) { return bcd10::quociente(static_cast<i128>(n) * ESCALA, b.valor); }

bcd10 bcd10::operator-() const { return deContagem(satura(-static_cast<i128>(valor))); }

bcd10 bcd10::operator>>(long n) const {
    if (n <= 0) return *this;
    if (n > 18) return bcd10();
    return deContagem(valor / static_cast<int64_t>(potencia(static_cast<int>(n))));
}

void bcd10::Round(unsigned short casas) {
    if (casas >= 4) return;
    const uint64_t d = static_cast<uint64_t>(Pot10[4 - casas]);
    const bool negativo = valor < 0;
    uint64_t m = static_cast<uint64_t>(magnitude(valor));
    const uint64_t r = m % d;
    m -= r;
    // d is a power of ten from 10 up, so d / 2 is an exact half. To two places, 1.2350 has m / d =
    // 123, odd, and becomes 1.24; 1.2250 has 122 and becomes 1.22.
    if (!truncando() && (r > d / 2 || (r == d / 2 && ((m / d) & 1)))) {
        // At the very top of the range there is no multiple of d above.
        if (m <= static_cast<uint64_t>(LIMITE) - d) m += d;
    }
    valor = negativo ? -static_cast<int64_t>(m) : static_cast<int64_t>(m);
}

char* bcd10::ToStr(unsigned char formatado, unsigned char casas, unsigned char milhar,
                   unsigned char decimal) {
    // Sign, 19 digits, 6 separators, decimal separator and up to 255 places.
    static thread_local char resultado[320];
    // This changes the object: after printing 1.2350 with two places, it holds 1.2400.
    Round(casas);
    const int mostradas = casas < 4 ? casas : 4;
    const int zerosExtras = casas > 4 ? casas - 4 : 0;
    char* out = resultado;

    if (!formatado) {
        int64_t inteiro = valor / Pot10[4 - mostradas];
        out += snprintf(out, 24, "%lld", static_cast<long long>(inteiro));
        // The plain form of 1.2350 with six places is 12350 followed by two zeros, "1235000"; zero
        // stays a single "0".
        if (inteiro != 0) {
            memset(out, '0', static_cast<size_t>(zerosExtras));
            out += zerosExtras;
        }
        *out = '\0';
        return resultado;
    }

    char digitos[24];
    // At least five digits are written, so there is one integer digit before the four decimals:
    // the count 500 becomes "00500" and shows as 0 and 0500.
    int n = snprintf(digitos, sizeof digitos, "%05llu",
                     static_cast<unsigned long long>(magnitude(valor)));
    const int nInteiros = n - 4;
    // Tested after Round, so a negative amount that rounds to zero shows no sign.
    if (valor < 0) *out++ = '-';
    for (int i = 0; i < nInteiros; ++i) {
        if (milhar && i > 0 && (nInteiros - i) % 3 == 0) *out++ = static_cast<char>(milhar);
        *out++ = digitos[i];
    }
    if (casas > 0) {
        if (decimal) *out++ = static_cast<char>(decimal);
        memcpy(out, digitos + nInteiros, static_cast<size_t>(mostradas));
        out += mostradas;
        memset(out, '0', static_cast<size_t>(zerosExtras));
        out += zerosExtras;
    }
    *out = '\0';
    return resultado;
}

char* bcd10::ToStrL(unsigned char largura) {
    char* texto = ToStr(1, 2, '.', ',');
    // The second call overwrites the same buffer. Nothing is cut, so the text may still be wider
    // than largura.
    if (strlen(texto) > largura) texto = ToStr(1, 2, 0, ',');
    return texto;
}

bcd10 IntToMoeda(long n) {
    bcd10 r;
    r = n;
    return r;
}

bcd10 StrToMoeda(const char* texto) { return texto ? bcd10(texto) : bcd10(); }

bcd10 ZeroMoney() { return bcd10(); }

char* NovoToStr(bcd10 b, unsigned char largura) { return b.ToStrL(largura); }

// The remainder takes the sign of the count: for -1.5, -15000 - (-5000) = -10000, so the result is
// -1 and not -2.
bcd10 floor(bcd10 b) { return bcd10::deContagem(b.valor - b.valor % ESCALA); }

long converteNumeroInteiro(bcd10 b, int casas) {
    if (casas > 4) return b.valor;
    // A negative casas also drops integer digits. 10^18 is the largest power an int64_t holds, and
    // dividing a count by a larger one gives 0.
    if (4 - casas > 18) return 0;
    return static_cast<long>(b.valor / static_cast<int64_t>(potencia(4 - casas)));
}

void ConfiguraRegraArredondamento(char regra) { ModoArredondamento = regra == 'T' ? 1 : 0; }

void ResetaRegraArredondamento() { ModoArredondamento = 0; }

void ArredondaCalculo(int casas) {
    // A product of two counts carries eight decimals, so keeping casas of them means dropping 8 -
    // casas.
    if (casas >= 0 && casas <= 3) nCasasArredondar = 8 - casas;
}

void* lbsearch(const void* chave, const void* base, size_t quantidade, size_t tamanho,
               int (*compara)(const void*, const void*)) {
    size_t baixo = 0, alto = quantidade;
    const char* inicio = static_cast<const char*>(base);
    while (baixo < alto) {
        size_t meio = baixo + (alto - baixo) / 2;
        const void* elemento = inicio + meio * tamanho;
        // The key is the first argument, and the array must be sorted by this same order. Among
        // equal elements, the first one probed is returned.
        int c = compara(chave, elemento);
        if (c == 0) return const_cast<void*>(elemento);
        if (c < 0) alto = meio;
        else baixo = meio + 1;
    }
    return nullptr;
}

long plbsearch(const void* chave, const void* base, size_t quantidade, size_t tamanho,
               int (*compara)(const void*, const void*)) {
    size_t baixo = 0, alto = quantidade;
    long ultimo = -1;
    const char* inicio = static_cast<const char*>(base);
    while (baixo < alto) {
        size_t meio = baixo + (alto - baixo) / 2;
        // Without a match, the last probe can lie on either side of the key: in {10, 20, 30}, both
        // 25 and 35 return index 2. A caller must compare again to know which side it got.
        ultimo = static_cast<long>(meio);
        int c = compara(chave, inicio + meio * tamanho);
        if (c == 0) return ultimo;
        if (c < 0) alto = meio;
        else baixo = meio + 1;
    }
    return ultimo;
}
