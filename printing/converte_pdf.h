#ifndef KOVRENA_PRINTING_CONVERTE_PDF_H
#define KOVRENA_PRINTING_CONVERTE_PDF_H

#include <stddef.h>

#include <string>

// Receipt image to PDF. tipo 2: a JPEG; anything else: the 576-dot 1-bit
// receipt BMP of the virtual printer, one point per dot, pages of at most
// 14400 rows, top of the receipt first. 0 when the file was written; 1 when
// the input is absent or malformed, the PDF library failed or the file could
// not be written (no file then).
int ConverteImagemPDF(const char* caminho, int tipo, const unsigned char* dados, unsigned long tamanho);

// The same PDF in memory; false (and nothing in pdf) on any failure.
bool geraPDFImagem(int tipo, const unsigned char* dados, unsigned long tamanho, std::string* pdf);

#endif
