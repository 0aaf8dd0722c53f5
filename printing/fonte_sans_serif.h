#ifndef KOVRENA_PRINTING_FONTE_SANS_SERIF_H
#define KOVRENA_PRINTING_FONTE_SANS_SERIF_H

#include <stdint.h>

// 256 glyphs of 20 row words, glyph g at word 20g; row 0 at the top, dot
// column b of a glyph in bit b + 1 (10 dots inside a 12-dot cell).
extern const uint16_t TabelaSansSerif[256 * 20];

// A two-byte UTF-8 character (lead byte low, continuation byte next) and the
// glyph of its Latin-1 code; the table ends with a zero key.
struct RegistroUTF8 {
    uint64_t chave;
    uint64_t glifo;
};
extern const RegistroUTF8 tabUTF8[59];

#endif
