#ifndef KOVRENA_FOUNDATION_BIGNUM_H
#define KOVRENA_FOUNDATION_BIGNUM_H

#include <string>

// Decimal number of any length: a digit string, a sign and a count of
// decimal places (0.05 is digits "5" with 2 decimals). Sums, differences and
// products are exact; rounding (half to even) happens only when formatting.
// Text is read with '.' as the decimal mark whatever the locale; sign and
// digits are limited to 200 characters.
class bignum {
public:
    std::string digitos;   // magnitude without the point, no leading zeros; "0" for zero
    short sinal;           // 1 or -1; zero always has 1
    int decimais;          // how many of the rightmost digits are decimals

    bignum();
    bignum(int n);
    bignum(long n);
    bignum(const char* texto);
    bignum(const std::string& texto);
    bignum(const bignum& b) = default;
    bignum(bignum&& b) = default;
    bignum& operator=(const bignum& b) = default;
    bignum& operator=(bignum&& b) = default;
    bignum& operator=(const char* texto);
    bignum& operator=(long n);

    bignum operator+(const bignum& b) const;
    bignum operator+(long n) const { return *this + bignum(n); }
    bignum operator-(const bignum& b) const;
    bignum operator-(long n) const { return *this - bignum(n); }
    bignum operator*(const bignum& b) const;
    bignum operator*(long n) const { return *this * bignum(n); }
    // Long division, truncated toward zero, keeping the larger of the
    // operands' decimals and at least 8; a zero divisor gives 0.
    bignum operator/(const bignum& b) const;
    bignum operator/(long n) const { return *this / bignum(n); }
    // The compound forms replace the left operand and return a copy of it.
    bignum operator+=(const bignum& b);
    bignum operator-=(const bignum& b);
    bignum operator*=(const bignum& b);
    bignum operator/=(const bignum& b);

    bignum operator+() const { return *this; }
    bignum operator-() const;

    bool operator==(const bignum& b) const { return compara(b) == 0; }
    bool operator!=(const bignum& b) const { return compara(b) != 0; }
    bool operator>=(const bignum& b) const { return compara(b) >= 0; }
    bool operator<=(const bignum& b) const { return compara(b) <= 0; }
    bool operator>(const bignum& b) const { return compara(b) > 0; }
    bool operator<(const bignum& b) const { return compara(b) < 0; }

    // Rounds in place to the given decimals (half to even) and returns a copy.
    bignum Round(unsigned short casas);
    // Formatted: a rounded copy with the given decimals, thousands separator
    // and decimal separator (0: none). Not formatted: the digit string with
    // its sign and no point. The number itself is not changed; the text lives
    // in a per-thread buffer replaced by the next call.
    char* ToStr(unsigned char formatado, unsigned short casas, unsigned char milhar,
                unsigned char decimal);

    // Takes a leading '-' off the digits into the sign, then headzero().
    void prepare();
    // Removes leading zeros; nothing left is zero (sign 1, 0 decimals).
    void headzero();
    // Flips the sign (zero keeps sign 1).
    void signchange();
    // Integer part, truncated toward zero and held to the range of long.
    explicit operator long() const;

private:
    int compara(const bignum& b) const;
};

bignum operator+(long n, const bignum& b);
bignum operator-(long n, const bignum& b);
bignum operator*(long n, const bignum& b);

bignum BN_IntToMoeda(long n);
// Zero for NULL.
bignum BN_StrToMoeda(const char* texto);
bignum BN_ZeroMoney();

#endif
