// Receipt bitmaps into bands and raster blocks: the input is the BMP file
// image; its first byte also picks the width multiple.
#include <vector>

#include "fuzz_suporte.h"
#include "printing/bandas_bitmap.h"

namespace {
struct SaidaContada : SaidaImpressora {
    size_t escritas = 0;
    int envia(const unsigned char* d, size_t n) override {
        EXIGE(d != nullptr && n > 0);
        escritas++;
        return (int)n;
    }
    void pausa(int) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::vector<unsigned char> imagem(dados, dados + tamanho);
    const unsigned char* p = imagem.empty() ? nullptr : imagem.data();
    int multiplo = tamanho > 0 ? (dados[tamanho - 1] % 4) * 8 : 1;
    BitmapImpressao b;
    bool valido = leBitmap(p, tamanho, multiplo, &b);
    for (FabricanteBitmap f : {BITMAP_BEMATECH, BITMAP_ELGIN}) {
        SaidaContada s;
        int protocolo = 0;
        int r = enviaBandas(p, tamanho, multiplo, f, s, true, &protocolo);
        EXIGE(r == (valido ? 1 : 0));
        if (!r) EXIGE(s.escritas == 0);
    }
    for (FabricanteBitmap f : {BITMAP_GENERICA, BITMAP_DARUMA}) {
        SaidaContada s;
        int r = enviaRaster(p, tamanho, multiplo, f, s);
        EXIGE(r == (valido ? 1 : 0));
        if (!r) EXIGE(s.escritas == 0);
    }
    return 0;
}
