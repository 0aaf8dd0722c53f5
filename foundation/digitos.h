#ifndef KOVRENA_FOUNDATION_DIGITOS_H
#define KOVRENA_FOUNDATION_DIGITOS_H

#include <stddef.h>

// Check digits, the library's base64 codecs, the state-code table, the
// version, the random generator and the receipt-bitmap helpers.

// Modulo-11 check digit (0 to 9) with weights 2..pesoMaximo from the right;
// a non-digit character counts as the decimal digits of its code.
int CalcularModulo11(const char* texto, int pesoMaximo);

// Base64 with '=' padding and no line breaks (heap text, length in
// *tamanhoSaida = 4 * ceil(tamanho / 3)); NULL when out of memory.
char* base64_encode(const unsigned char* dados, size_t tamanho, size_t* tamanhoSaida);
// Strict-length decoder: NULL when tamanho is 0 or not a multiple of 4;
// characters outside the alphabet count as zero bits. The bytes are followed
// by a NUL; the count goes to *tamanhoSaida.
unsigned char* base64_decode(const char* texto, size_t tamanho, size_t* tamanhoSaida);
// Tolerant decoder for stored values: skips blanks, LF and '='; NULL when the
// text holds any other character outside the alphabet (CR included). The
// bytes are followed by a NUL; the count goes to *quantidade when not NULL.
unsigned char* decode_base64(char* texto, long* quantidade);
// The decoding table is static: nothing to release.
void base64_cleanup();

// The 27 states in IBGE order, each table closed by "" and 0.
extern const char* const uf_sigla[28];
extern const int uf_codigo[28];
// Abbreviation of an IBGE code in a per-thread buffer; "  " when unknown.
char* uf_cod2sigla(int codigo);
// IBGE code of an exact two-letter abbreviation; 0 when unknown.
int uf_sigla2cod(char* sigla);

// "01.49.03" (per-thread buffer) and 14903.
char* VersaoFrameworkStr();
int VersaoFrameworkInt();
// Integer value of a dotted version text, each '.' read as '0'.
int versaoInt(const char* texto);

void iniciaGeradorNumeroRandomico();
int geraNumeroRandomico();

// 1 when pixel (x, y) of a bottom-up 1-bit bitmap is black (bit 0).
int CorPixel(unsigned char* bits, int tamanho, int largura, int altura, int x, int y);
// The bytes as "%02X " on standard output, 16 per line.
void PrintHex(unsigned char* bytes, int quantidade);

// 1 when a SAT sale of layout 0.06 got the device answer "...|6010|1004...".
int DetectaFalhaSATVenda(char* venda, char* resposta);

#endif
