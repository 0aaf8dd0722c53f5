#ifndef KOVRENA_PRINTING_IMPRESSORA_VIRTUAL_H
#define KOVRENA_PRINTING_IMPRESSORA_VIRTUAL_H

#include <stddef.h>

// The virtual ESC/POS printer: renders the bytes a receipt layout sends to a
// physical printer into a 1-bit BMP 576 dots wide. One process-wide machine,
// not re-entrant: callers serialise (the print manager's mutex).

struct GrEstado {
    int type = 0;                 // prefix state, 0 to 8
    short nComandoAtual = 0;      // row of the command found
};

// Points the mechanism at the virtual one: raster geometry and print position.
void inicializaImpressoraVirtual();
// The paper's width in dots (576 after reiniciaImpressoraVirtual): narrower
// paper wraps and centres its lines within that width, on the left of the
// 576-dot image. Takes effect at inicializaImpressoraVirtual.
void defineLarguraPapelVirtual(int pontos);
// New heap BMP of the bytes (the caller frees it), its length in *tamanho;
// NULL when no image could be made. limiteBranco <= 0 keeps 12 blank rows.
unsigned char* criaImagemImpressa(const char* bytes, int quantidade, unsigned long* tamanho, int limiteBranco);
// Frees such an image, or keeps its block for the next one: a receipt image
// (over 128 KB) freed and taken again made the heap shrink and grow, page
// by page, on every receipt. Any thread; NULL is ignored.
void devolveImagemImpressa(unsigned char* imagem);
// Interprets bytes with the machine's own state; returns the bytes consumed.
int GrPrint(const char* bytes, int quantidade);
int GrPrint(GrEstado* estado, const char* bytes, int quantidade, int ateOFim);
// Everything that persists between calls back to its initial value: format,
// open line, page mode, cut-off commands, barcode and QR settings.
void reiniciaImpressoraVirtual();

// Length of the command or text byte at bytes[0], as the interpreter reads it
// (prefix, command byte, parameters and data), never more than n.
size_t tamanhoComandoESCPOS(const unsigned char* bytes, size_t n);

// Rows past which an image is refused (far above any receipt).
const size_t linhasMaximasImagem = 400000;

#endif
