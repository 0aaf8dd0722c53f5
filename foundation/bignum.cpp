/*
 * Does signed decimal arithmetic on digit strings, without the fixed range of a machine integer. A
 * value is a magnitude in digitos, a sign and a number of decimals; sums and products first even
 * out the decimals with alinha, the magnitude helpers then work on bare digits, and headzero
 * restores the normal form. That form has no leading zeros, and zero is "0" with sign 1 and no
 * decimals. Digitos may therefore be shorter than decimais: 0.05 is held as "5" with two decimals.
 * Text enters through parse and leaves through ToStr, which rounds a copy.
 */
#include "foundation/bignum.h"

#include <limits.h>
#include <stdint.h>
#include <stdio.h>

#include <vector>

namespace {

// Sign and digits of a text are limited to this many characters, which
// keeps the schoolbook arithmetic on outside input bounded.
const int MAXIMO_CARACTERES = 200;
// Decimals a quotient keeps at least.
const int DECIMAIS_QUOCIENTE = 8;

bool ehDigito(char c) { return c >= '0' && c <= '9'; }

bool soZeros(const std::string& s) { return s.find_first_not_of('0') == std::string::npos; }

// Magnitude helpers: digit strings, most significant first; leading zeros
// are tolerated on input and never produced except by the callers' padding.
std::string semZeros(const std::string& s) {
    size_t i = s.find_first_not_of('0');
    return i == std::string::npos ? std::string("0") : s.substr(i);
}

int comparaMag(const std::string& a0, const std::string& b0) {
    std::string a = semZeros(a0), b = semZeros(b0);
    // With leading zeros gone, the longer string is the larger number, and for equal lengths
    // character order is numeric order.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string somaMag(const std::string& a, const std::string& b) {
    std::string r;
    r.reserve((a.size() > b.size() ? a.size() : b.size()) + 1);
    int vaiUm = 0;
    size_t i = a.size(), j = b.size();
    // Digits come out last first and are reversed at the end: 95 + 7 pushes 2, 0, 1 and returns
    // "102". The carry keeps the loop alive for one more digit.
    while (i > 0 || j > 0 || vaiUm) {
        int s = vaiUm;
        if (i > 0) s += a[--i] - '0';
        if (j > 0) s += b[--j] - '0';
        r.push_back(static_cast<char>('0' + s % 10));
        vaiUm = s / 10;
    }
    return std::string(r.rbegin(), r.rend());
}

// a - b for a >= b.
std::string subtraiMag(const std::string& a, const std::string& b) {
    std::string r(a);
    int emprestimo = 0;
    size_t j = b.size();
    for (size_t i = a.size(); i > 0; --i) {
        // Digits of b are taken from the right. If b is the longer string, its unread digits can
        // only be zeros because a >= b. The result keeps the length of a, so 100 - 99 gives "001".
        int d = (a[i - 1] - '0') - emprestimo - (j > 0 ? b[--j] - '0' : 0);
        emprestimo = d < 0;
        if (d < 0) d += 10;
        r[i - 1] = static_cast<char>('0' + d);
    }
    return r;
}

std::string multiplicaMag(const std::string& a, const std::string& b) {
    if (soZeros(a) || soZeros(b)) return "0";
    // Products are summed by column first and carried afterwards. There is one column for each
    // digit of both factors, so 12 x 3 gives "036", and headzero later strips the zero.
    std::vector<uint64_t> colunas(a.size() + b.size(), 0);
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned da = static_cast<unsigned>(a[i] - '0');
        if (!da) continue;
        for (size_t j = 0; j < b.size(); ++j) colunas[i + j + 1] += da * static_cast<unsigned>(b[j] - '0');
    }
    for (size_t k = colunas.size() - 1; k > 0; --k) {
        // A product never has more digits than its factors together, so the first column ends as a
        // single digit and needs no carry of its own.
        colunas[k - 1] += colunas[k] / 10;
        colunas[k] %= 10;
    }
    std::string r(colunas.size(), '0');
    for (size_t k = 0; k < colunas.size(); ++k) r[k] = static_cast<char>('0' + colunas[k]);
    return r;
}

// Long division by repeated subtraction; the quotient truncated.
std::string divideMag(const std::string& a, const std::string& b0) {
    std::string b = semZeros(b0);
    std::string q, resto = "0";
    q.reserve(a.size());
    for (char c : a) {
        resto = semZeros(resto + c);
        int n = 0;
        // The remainder is below b before a digit is appended, so at most nine subtractions follow
        // and n is one digit: 100 / 7 yields "014". A zero b would never end this loop; operator/
        // returns before that.
        while (comparaMag(resto, b) >= 0) {
            resto = semZeros(subtraiMag(resto, b));
            ++n;
        }
        q.push_back(static_cast<char>('0' + n));
    }
    return q.empty() ? std::string("0") : q;
}

// Brings both to the same number of decimals by appending zeros.
void alinha(bignum& a, bignum& b) {
    // 1.5 and 2.25 become "150" and "225" with two decimals each, so their digits can be added or
    // compared as integers.
    if (a.decimais < b.decimais) {
        a.digitos.append(static_cast<size_t>(b.decimais - a.decimais), '0');
        a.decimais = b.decimais;
    } else if (b.decimais < a.decimais) {
        b.digitos.append(static_cast<size_t>(a.decimais - b.decimais), '0');
        b.decimais = a.decimais;
    }
}

// x + y for aligned operands of any signs.
bignum somaAlinhada(const bignum& x, const bignum& y) {
    bignum r;
    r.decimais = x.decimais;
    if (x.sinal == y.sinal) {
        r.digitos = somaMag(x.digitos, y.digitos);
        r.sinal = x.sinal;
    } else if (comparaMag(x.digitos, y.digitos) >= 0) {
        r.digitos = subtraiMag(x.digitos, y.digitos);
        r.sinal = x.sinal;
    } else {
        r.digitos = subtraiMag(y.digitos, x.digitos);
        r.sinal = y.sinal;
    }
    r.headzero();
    return r;
}

void parse(bignum& b, const char* s) {
    b.digitos.clear();
    b.sinal = 1;
    b.decimais = 0;
    if (s) {
        while (*s == ' ') ++s;
        // The minus sign and the digits on both sides of the point share one limit; the point
        // itself is not counted.
        int usados = 0;
        bool negativo = false;
        if (*s == '-') {
            negativo = true;
            ++s;
            ++usados;
        }
        for (; ehDigito(*s) && usados < MAXIMO_CARACTERES; ++s, ++usados) b.digitos.push_back(*s);
        if (*s == '.') {
            for (++s; ehDigito(*s) && usados < MAXIMO_CARACTERES; ++s, ++usados) {
                b.digitos.push_back(*s);
                ++b.decimais;
            }
        }
        if (negativo) b.sinal = -1;
    }
    // Reached for NULL, an empty text, a lone "-" or text that does not start like a number.
    if (b.digitos.empty()) {
        b.digitos = "0";
        b.sinal = 1;
        b.decimais = 0;
        return;
    }
    // Strips leading zeros, and makes "-0.00" the plain zero, without sign or decimals.
    b.prepare();
}

}  // namespace

bignum::bignum() : digitos("0"), sinal(1), decimais(0) {}

bignum::bignum(int n) : bignum(static_cast<long>(n)) {}

bignum::bignum(long n) : sinal(1), decimais(0) {
    // Going through text avoids negating n, which would overflow for LONG_MIN.
    char texto[32];
    snprintf(texto, sizeof texto, "%ld", n);
    parse(*this, texto);
}

bignum::bignum(const char* texto) : sinal(1), decimais(0) { parse(*this, texto); }

bignum::bignum(const std::string& texto) : sinal(1), decimais(0) { parse(*this, texto.c_str()); }

bignum& bignum::operator=(const char* texto) {
    parse(*this, texto);
    return *this;
}

bignum& bignum::operator=(long n) { return *this = bignum(n); }

bignum bignum::operator+(const bignum& b) const {
    bignum x(*this), y(b);
    alinha(x, y);
    return somaAlinhada(x, y);
}

bignum bignum::operator-(const bignum& b) const {
    bignum x(*this), y(b);
    alinha(x, y);
    // Flipping the sign of a zero does no harm here: somaAlinhada still gets the right digits, and
    // headzero resets the sign if the result is zero.
    y.sinal = static_cast<short>(-y.sinal);
    return somaAlinhada(x, y);
}

bignum bignum::operator*(const bignum& b) const {
    bignum x(*this), y(b);
    alinha(x, y);
    bignum r;
    r.digitos = multiplicaMag(x.digitos, y.digitos);
    r.sinal = static_cast<short>(x.sinal * y.sinal);
    // Both factors carry the same decimals after alinha, so the product carries twice as many: 1.5
    // x 0.25 is 150 x 25 = 3750 with four decimals, 0.3750. Trailing zeros stay, so decimals grow
    // along a chain of products until Round cuts them.
    r.decimais = x.decimais * 2;
    r.headzero();
    return r;
}

bignum bignum::operator/(const bignum& b) const {
    // A zero divisor gives zero, and it must not reach divideMag.
    if (soZeros(b.digitos)) return bignum();
    int casas = decimais > b.decimais ? decimais : b.decimais;
    if (casas < DECIMAIS_QUOCIENTE) casas = DECIMAIS_QUOCIENTE;
    // a / b = (A 10^-da) / (B 10^-db); scaled by 10^casas it is the integer
    // A 10^(db - da + casas) / B, with db - da + casas >= 0.
    std::string numerador = digitos;
    numerador.append(static_cast<size_t>(b.decimais - decimais + casas), '0');
    bignum r;
    // For 1 / 3 the numerator is 1 followed by eight zeros, and the quotient 33333333 with eight
    // decimals is 0.33333333. The rest is dropped, not rounded.
    r.digitos = divideMag(numerador, b.digitos);
    r.sinal = static_cast<short>(sinal * b.sinal);
    r.decimais = casas;
    r.headzero();
    return r;
}

bignum bignum::operator+=(const bignum& b) { return *this = *this + b; }
bignum bignum::operator-=(const bignum& b) { return *this = *this - b; }
bignum bignum::operator*=(const bignum& b) { return *this = *this * b; }
bignum bignum::operator/=(const bignum& b) { return *this = *this / b; }

bignum bignum::operator-() const {
    bignum r(*this);
    r.signchange();
    return r;
}

bignum operator+(long n, const bignum& b) { return bignum(n) + b; }
bignum operator-(long n, const bignum& b) { return bignum(n) - b; }
bignum operator*(long n, const bignum& b) { return bignum(n) * b; }

int bignum::compara(const bignum& b) const {
    bool zeroA = soZeros(digitos), zeroB = soZeros(b.digitos);
    // Zero gets a sign of its own, between negative and positive, so its stored sign cannot affect
    // the order.
    int sa = zeroA ? 0 : sinal, sb = zeroB ? 0 : b.sinal;
    if (sa != sb) return sa < sb ? -1 : 1;
    if (sa == 0) return 0;
    bignum x(*this), y(b);
    alinha(x, y);
    int c = comparaMag(x.digitos, y.digitos);
    // Among negatives the larger magnitude is the smaller number: for -2 and -1, c is 1 and the
    // result is -1.
    return sa < 0 ? -c : c;
}

bignum bignum::Round(unsigned short casas) {
    const int n = casas;
    // Fewer decimals than asked are filled with zeros, which leaves the value unchanged.
    while (decimais < n) {
        digitos.push_back('0');
        ++decimais;
    }
    if (decimais > n) {
        const size_t cortar = static_cast<size_t>(decimais - n);
        const size_t len = digitos.size();
        std::string mantidos, cortados;
        // 0.005 is held as "5" with three decimals; to one place the dropped part must read "05",
        // or the 5 would pass for the first dropped digit and count as a half.
        if (cortar >= len) {
            // Digits missing on the left count as zeros.
            cortados = std::string(cortar - len, '0') + digitos;
        } else {
            mantidos = digitos.substr(0, len - cortar);
            cortados = digitos.substr(len - cortar);
        }
        const int ultimo = mantidos.empty() ? 0 : mantidos.back() - '0';
        bool sobe;
        if (cortados[0] != '5') {
            sobe = cortados[0] > '5';
        } else {
            // Half to even on the whole dropped part: 2.345 to two places stays at 2.34 because 4
            // is even, while 2.3451 goes to 2.35 because something follows the 5.
            bool restoZero = cortados.find_first_not_of('0', 1) == std::string::npos;
            sobe = !restoZero || (ultimo & 1);
        }
        if (mantidos.empty()) mantidos = "0";
        if (sobe) mantidos = somaMag(mantidos, "1");
        digitos = mantidos;
        decimais = n;
    }
    // Zero padded with decimals is still the one zero.
    headzero();
    return *this;
}

char* bignum::ToStr(unsigned char formatado, unsigned short casas, unsigned char milhar,
                    unsigned char decimal) {
    // The returned pointer refers to this string, so the next call on the same thread replaces the
    // text.
    static thread_local std::string resultado;
    // Works on a copy, so unlike bcd10::ToStr it leaves the object unrounded.
    bignum c(*this);
    resultado.clear();
    if (!formatado) {
        if (c.sinal < 0 && !soZeros(c.digitos)) resultado.push_back('-');
        // The plain form ignores casas and writes the stored digits, without point or rounding:
        // 1.50 gives "150".
        resultado += c.digitos;
        return &resultado[0];
    }
    c.Round(casas);
    const size_t n = casas;
    std::string d = c.digitos;
    // A zero result comes back with no decimals.
    if (c.decimais < static_cast<int>(n)) d.append(n - static_cast<size_t>(c.decimais), '0');
    // Makes sure one integer digit exists before the split: 0.05 with two places goes from "5" to
    // "005", then to "0" and "05".
    if (n > 0 && d.size() <= n) d.insert(0, n + 1 - d.size(), '0');
    const std::string inteiro = d.substr(0, d.size() - n);
    const std::string fracao = d.substr(d.size() - n);

    if (c.sinal < 0 && !soZeros(d)) resultado.push_back('-');
    for (size_t i = 0; i < inteiro.size(); ++i) {
        if (milhar && i > 0 && (inteiro.size() - i) % 3 == 0) resultado.push_back(static_cast<char>(milhar));
        resultado.push_back(inteiro[i]);
    }
    if (n > 0) {
        if (decimal) resultado.push_back(static_cast<char>(decimal));
        resultado += fracao;
    }
    return &resultado[0];
}

void bignum::prepare() {
    if (!digitos.empty() && digitos[0] == '-') {
        digitos.erase(0, 1);
        sinal = -1;
    }
    headzero();
}

void bignum::headzero() {
    size_t i = digitos.find_first_not_of('0');
    // Resetting sign and decimals together keeps a single form of zero. Otherwise only digits on
    // the left go and decimais stays: "005" with two decimals becomes "5", still 0.05.
    if (i == std::string::npos) {
        digitos = "0";
        sinal = 1;
        decimais = 0;
    } else if (i > 0) {
        digitos.erase(0, i);
    }
}

void bignum::signchange() {
    // Zero keeps sign 1, so negating it leaves the normal form intact.
    if (!soZeros(digitos)) sinal = static_cast<short>(-sinal);
}

bignum::operator long() const {
    // Only the digits before the decimals are read, so the fraction is dropped toward zero. For
    // 0.05 the count is 1 - 2 = -1, the loop does not run and the result is 0.
    const long long inteiros = static_cast<long long>(digitos.size()) - decimais;
    const unsigned long long teto = static_cast<unsigned long long>(LONG_MAX);
    unsigned long long m = 0;
    for (long long i = 0; i < inteiros; ++i) {
        unsigned d = static_cast<unsigned>(digitos[static_cast<size_t>(i)] - '0');
        // Past the range of long: held at its end.
        if (m > (teto - d) / 10) {
            // The test is made before multiplying, so m never exceeds LONG_MAX. The sign is
            // applied afterwards, which makes -LONG_MAX the lowest result.
            m = teto;
            break;
        }
        m = m * 10 + d;
    }
    long v = static_cast<long>(m);
    return sinal < 0 ? -v : v;
}

bignum BN_IntToMoeda(long n) { return bignum(n); }

bignum BN_StrToMoeda(const char* texto) { return texto ? bignum(texto) : bignum(); }

bignum BN_ZeroMoney() { return bignum(); }
