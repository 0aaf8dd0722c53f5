#!/usr/bin/env python3
"""Writes decimais_python.txt: reference results of Python's decimal module
(ROUND_HALF_EVEN) for random operands, read by decimais_test.cpp.

Run once: python3 gera_decimais.py > decimais_python.txt
The seed is fixed, so the file is reproducible.

Lines "M;..." are money amounts (four decimals kept when reading, the fifth
and later dropped):
  M;textA;textB;a;b;a+b;a-b;a*b;a/b;a 2 places display;a 0 places;a 2 places unformatted;a*b 3 places
Lines "B;..." are arbitrary-length decimals:
  B;textA;textB;a+b;a-b;a*b;a/b;a 2 places display;a*b 3 places;a 0 places grouped
"""
import random
from decimal import Decimal, getcontext, ROUND_HALF_EVEN, ROUND_DOWN

getcontext().prec = 2000
rng = random.Random(20240611)


def digitos(n):
    return "".join(rng.choice("0123456789") for _ in range(n))


def texto(max_int, max_frac):
    ni = rng.randint(0, max_int)
    nf = rng.randint(0, max_frac)
    inteiro = digitos(ni)
    frac = digitos(nf)
    if not inteiro and not frac:
        inteiro = digitos(1)
    s = inteiro
    if nf or rng.random() < 0.1:
        s += "." + frac
    if s == ".":
        s = "0"
    if rng.random() < 0.4:
        s = "-" + s
    if rng.random() < 0.05:
        s = "  " + s
    return s


def sem_zero_negativo(d):
    return -d if d.is_zero() and d.is_signed() else d


def exibe(d, casas):
    """'1.234,56' style after rounding half to even."""
    q = sem_zero_negativo(d.quantize(Decimal(1).scaleb(-casas), rounding=ROUND_HALF_EVEN))
    s = "{:,.{}f}".format(q, casas)
    return s.replace(",", "X").replace(".", ",").replace("X", ".")


def fixo(d, casas, agrupa=False):
    q = sem_zero_negativo(d.quantize(Decimal(1).scaleb(-casas), rounding=ROUND_HALF_EVEN))
    return ("{:,.{}f}" if agrupa else "{:.{}f}").format(q, casas)


def de_inteiro(n, casas):
    """Text of the integer n scaled by 10^-casas."""
    neg = n < 0
    s = str(abs(n)).rjust(casas + 1, "0")
    s = s[:len(s) - casas] + ("." + s[len(s) - casas:] if casas else "")
    return ("-" if neg and n != 0 else "") + s


def trunca_div(x, y):
    q = abs(x) // abs(y)
    return -q if (x < 0) != (y < 0) else q


def casas_em(t):
    t = t.strip().lstrip("-")
    return len(t.split(".")[1]) if "." in t else 0


def moeda():
    ta = texto(9, 6)
    tb = texto(5, 6) if rng.random() > 0.02 else "0"
    a = Decimal(ta.strip()).quantize(Decimal("0.0001"), rounding=ROUND_DOWN)
    b = Decimal(tb.strip()).quantize(Decimal("0.0001"), rounding=ROUND_DOWN)
    a, b = sem_zero_negativo(a), sem_zero_negativo(b)
    prod = sem_zero_negativo((a * b).quantize(Decimal("0.0001"), rounding=ROUND_HALF_EVEN))
    x, y = int(a * 10000), int(b * 10000)
    quoc = 0 if y == 0 else trunca_div(x * 10000, y)
    a2 = a.quantize(Decimal("0.01"), rounding=ROUND_HALF_EVEN)
    campos = [ta, tb, de_inteiro(x, 4), de_inteiro(y, 4), de_inteiro(x + y, 4),
              de_inteiro(x - y, 4), fixo(prod, 4), de_inteiro(quoc, 4), exibe(a, 2), fixo(a, 0),
              str(int(a2 * 100)), fixo(prod, 3)]
    return "M;" + ";".join(campos)


def grande():
    ta = texto(40, 30)
    if rng.random() < 0.3:
        # Exactly half a unit of the second decimal: exercises half to even.
        ta = ta.split(".")[0].rstrip() + "." + digitos(2) + "5" + "0" * rng.randint(0, 3)
        if ta.lstrip(" -").startswith("."):
            ta = ta.replace(".", "0.", 1)
    tb = texto(30, 30)
    a, b = Decimal(ta.strip()), Decimal(tb.strip())
    if a.is_zero() or b.is_zero():
        return None
    da, db = casas_em(ta), casas_em(tb)
    soma = format(a + b, "f")
    dif = format(a - b, "f")
    prod = format(a * b, "f")
    casas = max(da, db, 8)
    ia, ib = int(a.scaleb(da)), int(b.scaleb(db))
    quoc = de_inteiro(trunca_div(ia * 10 ** (db - da + casas), ib), casas)
    campos = [ta, tb, soma, dif, prod, quoc, exibe(a, 2), fixo(a * b, 3), fixo(a, 0, True)]
    return "B;" + ";".join(campos)


def main():
    for _ in range(2000):
        print(moeda())
    n = 0
    while n < 400:
        linha = grande()
        if linha:
            print(linha)
            n += 1


if __name__ == "__main__":
    main()
