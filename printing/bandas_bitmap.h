#ifndef KOVRENA_PRINTING_BANDAS_BITMAP_H
#define KOVRENA_PRINTING_BANDAS_BITMAP_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "printing/saida_impressora.h"

// A checked view of a 1-bit BMP file image held by someone else: every row
// lies inside the bytes given, read at the format's padded stride.
struct BitmapImpressao {
    const unsigned char* pixels = nullptr;   // bottom row first
    uint32_t largura = 0;       // raised to the multiple asked for
    uint32_t larguraReal = 0;   // what the file holds
    uint32_t altura = 0;
    size_t passo = 0;           // bytes per stored row

    // A printed dot at (x, y), y counted from the top; blank outside the image.
    bool ponto(uint32_t x, uint32_t y) const;
};

// Maximum width taken: the band and raster commands carry it in 16 bits.
const uint32_t LARGURA_MAXIMA_BITMAP = 0xFFFF;

// False when the image is missing, not a bottom-up 1-bit BMP, or its rows do
// not fit in n bytes. multiplo > 0 raises the width to a multiple of it.
bool leBitmap(const unsigned char* imagem, size_t n, int multiplo, BitmapImpressao* b);

// One 24-dot band (ESC * 33) of the image starting at row linhaInicial.
void montaBanda(const BitmapImpressao& b, uint32_t linhaInicial, std::vector<unsigned char>& saida);

// The head of one ESC/POS raster block (GS 8 L, store raster graphics) and
// of a Daruma block.
void cabecalhoRasterEscPos(uint32_t largura, uint32_t linhas, std::vector<unsigned char>& saida);
void cabecalhoRasterDaruma(uint32_t linhas, std::vector<unsigned char>& saida);
// Rows de..de+linhas of the image, top first, 1 a printed dot, (largura+7)/8
// bytes per row, bits past the width blank.
void linhasRaster(const BitmapImpressao& b, uint32_t de, uint32_t linhas, std::vector<unsigned char>& saida);

enum FabricanteBitmap { BITMAP_BEMATECH, BITMAP_DIMEP, BITMAP_ELGIN, BITMAP_SWEDA, BITMAP_DARUMA, BITMAP_EPSON,
                        BITMAP_GENERICA };

// Sends the image as the maker's bit-image bands (Bematech, Dimep, Elgin,
// Sweda ESC/Bema): 0 for an image that is not a readable 1-bit BMP, else 1.
// protocolo (Bematech only, may be NULL) is switched to ESC/POS inline.
int enviaBandas(const unsigned char* imagem, size_t n, int multiplo, FabricanteBitmap fabricante,
                SaidaImpressora& saida, bool aguardaBandas = true, int* protocolo = nullptr);
// Sends the image as the maker's raster blocks (Daruma, Epson, Generica,
// Sweda): as enviaBandas.
int enviaRaster(const unsigned char* imagem, size_t n, int multiplo, FabricanteBitmap fabricante,
                SaidaImpressora& saida);

// Rows per raster block by maker.
int linhasPorBlocoRaster(FabricanteBitmap fabricante);

#endif
