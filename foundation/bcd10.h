#ifndef KOVRENA_FOUNDATION_BCD10_H
#define KOVRENA_FOUNDATION_BCD10_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

// Money amounts, quantities and unit prices: a signed 64-bit count of
// ten-thousandths, so every amount has exactly four decimal places.
//
// Text is read with '.' as the only decimal mark whatever the locale; at most
// four decimals are kept (the rest are dropped, not rounded). Products are
// exact in 128 bits and rounded back to four places; quotients truncate at
// the fourth place; formatting rounds the amount itself. Rounding is half to
// even unless the rule is switched to truncation.
//
// Amounts stay within +/-922,337,203,685,477.5807: a text or a result beyond
// that saturates at the nearest end of the range (the sign is never lost).

// Powers of ten used for scaling and rounding.
extern const int64_t Pot10[8];
// Rounding rule of every rounding here: 0 half to even, 1 truncation.
extern std::atomic<char> ModoArredondamento;
// Decimal places a product drops (normally 4); set by ArredondaCalculo for
// the next product of the same thread, which resets it to 4.
extern thread_local int nCasasArredondar;

class bcd10 {
public:
    bcd10() : valor(0) {}
    bcd10(int n);
    bcd10(const char* texto);

    bcd10& operator=(long n);
    bcd10& operator=(const char* texto);

    // Digits (optionally led by '-') carrying the given number of decimals.
    void Set(const char* digitos, int decimais);

    long ToLong() const { return valor; }
    // Integer part (truncated toward zero).
    explicit operator long() const;
    // Count times 10^n (n > 0) or divided by 10^-n (n < 0, truncating).
    void AlteraDecimais(int n);

    bcd10 operator+(bcd10 b) const;
    bcd10 operator+(long n) const;
    bcd10& operator+=(bcd10 b);
    bcd10& operator+=(long n);
    bcd10 operator-(bcd10 b) const;
    bcd10 operator-(long n) const;
    bcd10& operator-=(bcd10 b);
    bcd10& operator-=(long n);
    bcd10 operator*(bcd10 b) const;
    bcd10 operator*(long n) const;
    bcd10& operator*=(bcd10 b);
    bcd10& operator*=(long n);
    // Truncated at the fourth decimal; a zero divisor gives 0.
    bcd10 operator/(bcd10 b) const;
    bcd10 operator/(long n) const;
    bcd10& operator/=(bcd10 b);
    bcd10& operator/=(long n);

    bcd10 operator+() const { return *this; }
    bcd10 operator-() const;
    // The count divided by 10^n (truncating).
    bcd10 operator>>(long n) const;

    bool operator==(bcd10 b) const { return valor == b.valor; }
    bool operator!=(bcd10 b) const { return valor != b.valor; }
    bool operator>=(bcd10 b) const { return valor >= b.valor; }
    bool operator<=(bcd10 b) const { return valor <= b.valor; }
    bool operator>(bcd10 b) const { return valor > b.valor; }
    bool operator<(bcd10 b) const { return valor < b.valor; }

    // Rounds the amount in place to 0..3 places (4 and more: unchanged).
    void Round(unsigned short casas);
    // Rounds the amount itself to the places shown, then writes it: plain
    // scaled integer (formatado 0) or with the given separators (0: none).
    // The text lives in a per-thread buffer replaced by the next call.
    char* ToStr(unsigned char formatado, unsigned char casas, unsigned char milhar,
                unsigned char decimal);
    // Two places, "1.234,56" style; without thousands separators when wider
    // than largura.
    char* ToStrL(unsigned char largura);

    friend bcd10 operator+(long n, bcd10 b);
    friend bcd10 operator-(long n, bcd10 b);
    friend bcd10 operator*(long n, bcd10 b);
    friend bcd10 operator/(long n, bcd10 b);
    friend bcd10 floor(bcd10 b);
    friend long converteNumeroInteiro(bcd10 b, int casas);

private:
    static bcd10 deContagem(int64_t contagem);
    static bcd10 produto(int64_t a, __int128 b);
    static bcd10 quociente(__int128 x, __int128 y);

    int64_t valor;
};

bcd10 operator+(long n, bcd10 b);
bcd10 operator-(long n, bcd10 b);
bcd10 operator*(long n, bcd10 b);
bcd10 operator/(long n, bcd10 b);

bcd10 IntToMoeda(long n);
// 0 for NULL.
bcd10 StrToMoeda(const char* texto);
bcd10 ZeroMoney();
char* NovoToStr(bcd10 b, unsigned char largura);
// The amount with its decimals removed (toward zero).
bcd10 floor(bcd10 b);
// The amount as an integer carrying casas decimals (truncating); the count
// itself for casas above 4.
long converteNumeroInteiro(bcd10 b, int casas);

// 'T' switches every rounding to truncation; any other character back to
// half to even.
void ConfiguraRegraArredondamento(char regra);
void ResetaRegraArredondamento();
// The next product of this thread is rounded to casas (0..3) places and kept
// at four; other values change nothing.
void ArredondaCalculo(int casas);

// Binary searches over a sorted array: lbsearch returns the matching element
// or NULL; plbsearch its index or, when none matches, the index of the last
// element compared (-1 for an empty array).
void* lbsearch(const void* chave, const void* base, size_t quantidade, size_t tamanho,
               int (*compara)(const void*, const void*));
long plbsearch(const void* chave, const void* base, size_t quantidade, size_t tamanho,
               int (*compara)(const void*, const void*));

#endif
