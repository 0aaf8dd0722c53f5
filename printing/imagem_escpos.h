#ifndef KOVRENA_PRINTING_IMAGEM_ESCPOS_H
#define KOVRENA_PRINTING_IMAGEM_ESCPOS_H

#include <vector>

// A 1-bit image cut into ESC * 33 bands of 24 dot rows, top band first.
class ImagemESCPOS {
public:
    ImagemESCPOS() = default;
    ~ImagemESCPOS();
    ImagemESCPOS(const ImagemESCPOS&) = delete;
    ImagemESCPOS& operator=(const ImagemESCPOS&) = delete;

    std::vector<unsigned char*> bandas;
    int largura = 0;        // dots, after rounding up
    int altura = 0;         // dot rows
    int tamanhoBanda = 0;   // bytes of each band block
};

// NULL unless bmp is a whole 1-bit BMP (positive width and height, pixel rows
// inside the data). multiple > 0 rounds the width up to a multiple of it.
ImagemESCPOS* converteBMPESCPOS(const unsigned char* bmp, int tamanho, int multiplo);
// True when the bytes have a BMP header of 1 bit per pixel.
bool bmpUmBit(const unsigned char* bmp, int tamanho);

#endif
