/*
 * Turns UTF-8 text into text the receipt font can draw. textoImprimivel walks the bytes with
 * leCaractere, keeps a character when glifoDoCaractere finds a glyph for it, and otherwise writes
 * what formaSimples gives. The raster engine calls the glyph and plain-form lookups directly for
 * bytes it decodes itself. The tables are constant and nothing is remembered between calls.
 */
#include "printing/mapa_caracteres.h"

namespace {

// What each glyph of the receipt font from 0x80 up draws: Latin-1 where the
// UTF-8 table reaches (and at a few other codes), code page 850 elsewhere.
const uint16_t caractereDoGlifo[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    0x00E1, 0x00A1, 0x00F3, 0x00A3, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x00AE, 0x00AA, 0x00BD, 0x00AC, 0x00A1, 0x00AB, 0x00BB,
    0x00B0, 0x2592, 0x00B2, 0x00B3, 0x2524, 0x00C1, 0x00C2, 0x00C0,
    0x00A9, 0x00B9, 0x00BA, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00E3, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x00F0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00CE,
    0x00CF, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00CC, 0x2580,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00B5, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x00AD, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00B8,
    0x00B0, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x25A0, 0x00FF,
};

// Plain forms of the Latin-1 and Latin Extended-A characters from U+00A0 the
// font has no glyph for (nullptr: the font draws it).
const char* const formaLatina[0x180 - 0xA0] = {
    " ", nullptr, nullptr, nullptr, "$", nullptr, "|", "S",
    "\"", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "-",
    nullptr, "+/-", nullptr, nullptr, "'", nullptr, "P", ".",
    nullptr, nullptr, nullptr, nullptr, "1/4", nullptr, "3/4", nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "D", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "TH", "ss",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "/",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "th", nullptr,
    "A", "a", "A", "a", "A", "a", "C", "c",
    "C", "c", "C", "c", "C", "c", "D", "d",
    "D", "d", "E", "e", "E", "e", "E", "e",
    "E", "e", "E", "e", "G", "g", "G", "g",
    "G", "g", "G", "g", "H", "h", "H", "h",
    "I", "i", "I", "i", "I", "i", "I", "i",
    "I", "i", "IJ", "ij", "J", "j", "K", "k",
    "k", "L", "l", "L", "l", "L", "l", "L",
    "l", "L", "l", "N", "n", "N", "n", "N",
    "n", "'n", "N", "n", "O", "o", "O", "o",
    "O", "o", "OE", "oe", "R", "r", "R", "r",
    "R", "r", "S", "s", "S", "s", "S", "s",
    "S", "s", "T", "t", "T", "t", "T", "t",
    "U", "u", "U", "u", "U", "u", "U", "u",
    "U", "u", "U", "u", "W", "w", "Y", "y",
    "Y", "Z", "z", "Z", "z", "Z", "z", "s",
};

// A code point and its replacement, which may be several characters long, as "EUR" for 0x20AC.
struct FormaSimples {
    uint32_t caractere;
    const char* forma;
};
// Punctuation and signs beyond Latin-1, by code point.
const FormaSimples formasSimples[] = {
    {0x2010, "-"},   {0x2011, "-"},   {0x2012, "-"},   {0x2013, "-"},  {0x2014, "-"},  {0x2015, "-"},
    {0x2018, "'"},   {0x2019, "'"},   {0x201A, ","},   {0x201B, "'"},  {0x201C, "\""}, {0x201D, "\""},
    {0x201E, "\""},  {0x201F, "\""},  {0x2020, "+"},   {0x2022, "*"},  {0x2026, "..."}, {0x2030, "o/oo"},
    {0x2032, "'"},   {0x2033, "\""},  {0x2039, "<"},   {0x203A, ">"},  {0x20A1, "C"},  {0x20AC, "EUR"},
    {0x20B2, "Gs"},  {0x2116, "No"},  {0x2122, "TM"},  {0x2190, "<-"}, {0x2192, "->"}, {0x2212, "-"},
    {0x2215, "/"},   {0x2264, "<="},  {0x2265, ">="},
};

}  // namespace

// Printable ASCII is its own glyph number; the rest is a linear search of a table whose first
// entry is glyph 0x80. U+00E9 stands at index 2, so it gives 0x82.
int glifoDoCaractere(uint32_t c) {
    if (c >= 0x20 && c < 0x7F) return (int)c;
    // Some code points stand twice in the table and the first one wins: U+00A3 is at indexes 28
    // and 35 and gives 0x9C.
    for (int i = 0; i < 128; i++)
        if (caractereDoGlifo[i] == c) return 0x80 + i;
    return -1;
}

// The lead byte gives the length and the top bits, and each continuation byte adds six more: C3 A9
// starts as 3, then (3 << 6) | 0x29 = 0xE9, length 2.
uint32_t leCaractere(const unsigned char* p, size_t n, size_t* tamanho) {
    *tamanho = 1;
    // Empty input gives 0 but still a length of 1, so a caller must test for the end before it
    // advances.
    if (!n) return 0;
    unsigned char c = p[0];
    if (c < 0x80) return c;
    size_t k;
    uint32_t cp, minimo;
    if ((c & 0xE0) == 0xC0) {
        k = 2;
        cp = c & 0x1F;
        minimo = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        k = 3;
        cp = c & 0x0F;
        minimo = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        k = 4;
        cp = c & 0x07;
        minimo = 0x10000;
    } else {
        return c;
    }
    // A sequence cut off by the end of the text falls back to its first byte. The length is still
    // 1 here, so the next call starts at the byte after it.
    if (k > n) return c;
    for (size_t i = 1; i < k; i++) {
        if ((p[i] & 0xC0) != 0x80) return c;
        cp = (cp << 6) | (p[i] & 0x3Fu);
    }
    // Refuses overlong forms, surrogates and values past U+10FFFF. C0 80 would decode to 0, below
    // the minimum of 0x80, so C0 is returned alone.
    if (cp < minimo || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return c;
    *tamanho = k;
    return cp;
}

namespace {

// Inverse of leCaractere for valid code points: 0xE9 takes the two-byte branch, where 0xC0 | 3 and
// 0x80 | 0x29 give C3 A9.
void poeUTF8(std::string& s, uint32_t c) {
    if (c < 0x80) {
        s += (char)c;
    } else if (c < 0x800) {
        s += (char)(0xC0 | (c >> 6));
        s += (char)(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += (char)(0xE0 | (c >> 12));
        s += (char)(0x80 | ((c >> 6) & 0x3F));
        s += (char)(0x80 | (c & 0x3F));
    } else {
        s += (char)(0xF0 | (c >> 18));
        s += (char)(0x80 | ((c >> 12) & 0x3F));
        s += (char)(0x80 | ((c >> 6) & 0x3F));
        s += (char)(0x80 | (c & 0x3F));
    }
}

}  // namespace

const char* formaSimples(uint32_t c) {
    // For this range the table's answer is final, nullptr included; the searches below serve code
    // points outside it.
    if (c >= 0xA0 && c < 0x180) return formaLatina[c - 0xA0];
    for (const FormaSimples& f : formasSimples)
        if (f.caractere == c) return f.forma;
    if (c >= 0x2000 && c <= 0x200A) return " ";   // the typographic spaces
    return nullptr;
}

std::string textoImprimivel(const char* texto, size_t n) {
    std::string r;
    // A starting size, not a limit: a stray Latin-1 byte grows to two bytes of UTF-8.
    r.reserve(n);
    const unsigned char* p = (const unsigned char*)texto;
    const unsigned char* fim = p + n;
    while (p < fim) {
        size_t k = 1;
        uint32_t c = leCaractere(p, (size_t)(fim - p), &k);
        p += k;
        if (c < 0x80) {
            r += (char)c;
            continue;
        }
        // The glyph number itself is not used here, just whether there is one; the character is
        // written again as UTF-8, which also repairs a stray Latin-1 byte.
        int g = glifoDoCaractere(c);
        if (g >= 0) {
            poeUTF8(r, c);
            continue;
        }
        // The C1 controls are as unprintable as the C0 ones: a blank.
        if (c < 0xA0) {
            r += ' ';
            continue;
        }
        const char* f = formaSimples(c);
        r += f ? f : "?";
    }
    return r;
}
