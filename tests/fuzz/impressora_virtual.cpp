// The virtual printer: ESC/POS bytes split over two calls (the first byte
// says where), then the raster-printer scan and the whole-receipt bitmap of
// the same bytes. Every image must be a well-formed 576-dot 1-bit BMP.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "foundation/buffer_escrita.h"
#include "foundation/fila.h"
#include "fuzz_suporte.h"
#include "printing/context_layout.h"
#include "printing/impressora_virtual.h"

namespace {
// The top byte is widened before its shift: promoted only to int, a value of 128 or more would
// shift into the sign bit. Bytes 3E 00 00 00 give 62.
uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }

void confere(const unsigned char* b, unsigned long n) {
    // Guards the fixed offsets read below; 62 is the 14-byte file header, the 40-byte info header
    // and two 4-byte palette entries.
    EXIGE(n >= 62);
    EXIGE(b[0] == 'B' && b[1] == 'M');
    EXIGE(le32(b + 2) == n && le32(b + 10) == 62 && le32(b + 18) == 576);
    EXIGE(b[28] == 1 && b[29] == 0);
    // 576 dots take 72 bytes a row, already a multiple of 4, so rows carry no padding: 10 rows
    // make 782 bytes.
    EXIGE(n == 62 + 72ul * le32(b + 22));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    if (tamanho == 0 || tamanho > 65536) return 0;
    // Scales the first byte over the remaining bytes, so the cut never passes the end: 0 leaves
    // the first part empty, 255 the second, and 51 with 100 bytes cuts at 20.
    size_t corte = dados[0] * (tamanho - 1) / 255;
    const char* bytes = (const char*)dados + 1;
    size_t resto = tamanho - 1;

    reiniciaImpressoraVirtual();
    const size_t partes[2][2] = {{0, corte}, {corte, resto - corte}};
    for (const auto& p : partes) {
        inicializaImpressoraVirtual();
        unsigned long n = 0;
        unsigned char* b = criaImagemImpressa(bytes + p[0], (int)p[1], &n, 12);
        if (b) confere(b, n);
        else EXIGE(n == 0);
        free(b);
    }

    ContextLayout c;
    c.insere((const unsigned char*)bytes, resto);
    EXIGE(c.geraBitmapsComandos(12) == 0);
    Fila* f = c.getFilaBitmapsComandos();
    for (int i = 0; i < Fila::length(f); i++) {
        BufferEscrita* item = (BufferEscrita*)f->peek(i);
        const unsigned char* s = (const unsigned char*)item->Str();
        EXIGE(item->Tamanho() >= 5 && s[0] == '<');
        // The size field inside the BMP doesn't count the 5-byte tag, so both pointer and length
        // skip it.
        if (memcmp(s, "<bmp>", 5) == 0) confere(s + 5, item->Tamanho() - 5);
    }
    EXIGE(c.geraBitmap(0) == 0);
    if (c.getBufferBitmap()) confere(c.getBufferBitmap(), c.getTamanhoBmpImage());
    else EXIGE(c.getTamanhoBmpImage() == 0);
    return 0;
}
