#include "printing/imagem_escpos.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {
uint32_t u16(const unsigned char* p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
int32_t i32(const unsigned char* p) {
    return (int32_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24));
}
}  // namespace

ImagemESCPOS::~ImagemESCPOS() {
    for (unsigned char* b : bandas) free(b);
}

bool bmpUmBit(const unsigned char* bmp, int tamanho) {
    return bmp && tamanho >= 30 && bmp[0] == 'B' && bmp[1] == 'M' && u16(bmp + 28) == 1;
}

ImagemESCPOS* converteBMPESCPOS(const unsigned char* bmp, int tamanho, int multiplo) {
    if (!bmp || tamanho < 30) return nullptr;
    uint32_t deslocamento = u16(bmp + 10);
    int32_t largura = i32(bmp + 18);
    int32_t altura = i32(bmp + 22);
    if (u16(bmp + 28) != 1) return nullptr;
    // Forged sizes never turn into a large allocation: every row must be in the data.
    if (largura <= 0 || altura <= 0 || largura > 1000000) return nullptr;
    uint64_t linhaBytes = (((uint64_t)largura + 31) / 32) * 4;
    if (deslocamento > (uint32_t)tamanho) return nullptr;
    uint64_t dados = (uint64_t)tamanho - deslocamento;
    if (linhaBytes * (uint64_t)altura > dados) return nullptr;
    const unsigned char* pix = bmp + deslocamento;

    int arredondada = largura;
    if (multiplo > 0 && largura % multiplo) arredondada = (largura / multiplo + 1) * multiplo;
    int t = arredondada > 575 ? 576 : arredondada;
    int corte = arredondada > 576 ? (arredondada - 576) / 2 : 0;

    ImagemESCPOS* img = new ImagemESCPOS();
    img->largura = arredondada;
    img->altura = altura;
    img->tamanhoBanda = 3 * t + 5;
    for (int topo = 0; topo < altura; topo += 24) {
        unsigned char* b = (unsigned char*)calloc((size_t)img->tamanhoBanda, 1);
        if (!b) break;
        b[0] = 0x1B;
        b[1] = 0x2A;
        b[2] = 0x21;
        b[3] = (unsigned char)(t % 256);
        b[4] = (unsigned char)(t / 256);
        for (int c = 0; c < t; c++) {
            int x = c + corte;
            if (x >= largura) continue;
            for (int k = 0; k < 24; k++) {
                int y = topo + k;
                if (y >= altura) break;
                // Rows bottom-up; palette index 0 prints.
                const unsigned char* linha = pix + (uint64_t)(altura - 1 - y) * linhaBytes;
                int bit = (linha[x / 8] >> (7 - x % 8)) & 1;
                if (!bit) b[5 + 3 * c + k / 8] |= (unsigned char)(0x80 >> (k % 8));
            }
        }
        img->bandas.push_back(b);
    }
    return img;
}
