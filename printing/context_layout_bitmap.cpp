// Rendering of a laid-out receipt through the virtual printer: one bitmap of
// the whole receipt, and the items of a raster printer's queue.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "foundation/buffer_escrita.h"
#include "foundation/fila.h"
#include "foundation/log.h"
#include "printing/context_layout.h"
#include "printing/impressora_virtual.h"

namespace {

unsigned char* renderiza(const unsigned char* bytes, size_t n, unsigned long* tamanho, int limite) {
    inicializaImpressoraVirtual();
    *tamanho = 0;
    return criaImagemImpressa((const char*)bytes, (int)n, tamanho, limite);
}

void enfileira(Fila* fila, const char* marcador, const unsigned char* dados = nullptr, unsigned long n = 0) {
    BufferEscrita* item = new BufferEscrita();
    item->Insere((char*)marcador);
    if (dados && n) item->Insere((unsigned char*)dados, n);
    fila->put(item);
}

}  // namespace

// A receipt laid out for narrower paper (fewer columns of the small font's
// 9-dot cells) is drawn on paper that wide.
void ContextLayout::defineLarguraPapel() {
    if (colunas < 64) defineLarguraPapelVirtual((int)colunas * 9);
}

int ContextLayout::geraBitmap(int limite) {
    tamanhoBitmap = 0;
    devolveImagemImpressa(bitmap);
    bitmap = nullptr;
    // Nothing a previous receipt left open (a line, a page, a cut-off
    // command) may reach this one.
    reiniciaImpressoraVirtual();
    defineLarguraPapel();
    Logger.loga(Log::APP, Log::INFO, Log::N2, "ContextLayout::geraBitmap - criaImagemImpressa");
    unsigned long n = 0;
    unsigned char* b = renderiza(saida, saida ? (size_t)tamanhoSaida : 0, &n, limite);
    bitmap = b;
    tamanhoBitmap = b ? n : 0;
    return 0;
}

int ContextLayout::geraBitmapsComandos(int limite) {
    Logger.loga(Log::APP, Log::INFO, Log::N2, "ContextLayout::geraBitmapsComandos - ini");
    size_t total = saida ? (size_t)tamanhoSaida : 0;
    Logger.loga(Log::APP, Log::INFO, Log::N3, "ContextLayout::geraBitmapsComandos - indiceBuffer=%lu", (unsigned long)total);
    reiniciaImpressoraVirtual();
    defineLarguraPapel();
    std::string pendente;
    pendente.reserve(total + 1);
    auto renderizaPendente = [&]() {
        unsigned long n = 0;
        unsigned char* b = renderiza((const unsigned char*)pendente.data(), pendente.size(), &n, limite);
        if (b) enfileira(itensFila, "<bmp>", b, n);
        devolveImagemImpressa(b);
        pendente.clear();
    };
    // Commands are stepped over whole, so bytes inside an image, a barcode
    // or a QR code are never taken for a cut or a drawer pulse.
    size_t i = 0;
    while (i < total) {
        const unsigned char* p = saida + i;
        size_t k = tamanhoComandoESCPOS(p, total - i);
        if (k == 0) k = 1;
        if (p[0] == 0x1D && k >= 3 && p[1] == 'V') {
            renderizaPendente();
            enfileira(itensFila, p[2] != 0 ? "<cutterhalf>" : "<cutter>");
        } else if (p[0] == 0x1B && k == 5 && p[1] == 'p') {
            char gaveta[48];
            snprintf(gaveta, sizeof(gaveta), "<drawer;%d;%d;%d;>", p[2], p[3], p[4]);
            enfileira(itensFila, gaveta);
        } else {
            pendente.append((const char*)p, k);
        }
        i += k;
    }
    if (!pendente.empty()) renderizaPendente();
    Logger.loga(Log::APP, Log::INFO, Log::N2, "ContextLayout::geraBitmapsComandos - fim");
    return 0;
}
