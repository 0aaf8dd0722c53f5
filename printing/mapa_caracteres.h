#ifndef KOVRENA_PRINTING_MAPA_CARACTERES_H
#define KOVRENA_PRINTING_MAPA_CARACTERES_H

#include <stddef.h>
#include <stdint.h>

#include <string>

// What the receipt font can draw, and the plain form of what it cannot: every
// character of a text reaches the paper as itself or as its nearest plain
// form ("EUR" for the euro sign, "-" for a dash), never as a blank.

// The glyph of the receipt font that draws the character, -1 when none does.
int glifoDoCaractere(uint32_t caractere);

// The plain form of a character the font cannot draw; nullptr when it has
// none (a control character, or one no table knows).
const char* formaSimples(uint32_t caractere);

// One character of a UTF-8 text at p (at most n bytes): its code point and
// its length. A byte that begins no well-formed sequence is read as the
// Latin-1 character it stands for, one byte long.
uint32_t leCaractere(const unsigned char* p, size_t n, size_t* tamanho);

// The UTF-8 text with every character the font cannot draw replaced by its
// plain form, and a byte that is no UTF-8 by the Latin-1 character it stands
// for; control bytes are left as they are.
std::string textoImprimivel(const char* texto, size_t n);

#endif
