#ifndef KOVRENA_TESTS_PRINTING_IMPRESSORA_VIRTUAL_SUPORTE_H
#define KOVRENA_TESTS_PRINTING_IMPRESSORA_VIRTUAL_SUPORTE_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "printing/impressora_virtual.h"

// A receipt BMP of the virtual printer, read back dot by dot.
struct Imagem {
    std::string bmp;
    bool nula = false;

    static uint32_t le32(const std::string& b, size_t p) {
        if (b.size() < p + 4) return 0;
        return (uint8_t)b[p] | ((uint8_t)b[p + 1] << 8) | ((uint8_t)b[p + 2] << 16) | ((uint32_t)(uint8_t)b[p + 3] << 24);
    }
    int altura() const { return (int)le32(bmp, 22); }
    // True for a black dot; y counts from the top of the receipt.
    bool CorPixel(int x, int y) const {
        int h = altura();
        if (x < 0 || x >= 576 || y < 0 || y >= h) return false;
        size_t p = 62 + (size_t)(h - 1 - y) * 72 + (size_t)(x / 8);
        return !(((uint8_t)bmp[p] >> (7 - x % 8)) & 1);
    }
    bool linhaBranca(int y) const {
        for (int x = 0; x < 576; x++)
            if (CorPixel(x, y)) return false;
        return true;
    }
    // First and last black rows (-1 when none), within x0..x1.
    int primeiraPreta(int x0 = 0, int x1 = 575) const {
        for (int y = 0; y < altura(); y++)
            for (int x = x0; x <= x1; x++)
                if (CorPixel(x, y)) return y;
        return -1;
    }
    int ultimaPreta(int x0 = 0, int x1 = 575) const {
        for (int y = altura() - 1; y >= 0; y--)
            for (int x = x0; x <= x1; x++)
                if (CorPixel(x, y)) return y;
        return -1;
    }
    int primeiraColunaPreta(int y0 = 0, int y1 = -1) const {
        if (y1 < 0) y1 = altura() - 1;
        for (int x = 0; x < 576; x++)
            for (int y = y0; y <= y1; y++)
                if (CorPixel(x, y)) return x;
        return -1;
    }
    int ultimaColunaPreta(int y0 = 0, int y1 = -1) const {
        if (y1 < 0) y1 = altura() - 1;
        for (int x = 575; x >= 0; x--)
            for (int y = y0; y <= y1; y++)
                if (CorPixel(x, y)) return x;
        return -1;
    }
    // The well-formedness every receipt image keeps.
    bool valida() const {
        return bmp.size() >= 62 && bmp[0] == 'B' && bmp[1] == 'M' && le32(bmp, 2) == bmp.size() &&
               le32(bmp, 10) == 62 && le32(bmp, 18) == 576 && bmp.size() == 62 + 72 * (size_t)altura();
    }
};

inline Imagem imagemDe(unsigned char* b, unsigned long n) {
    Imagem i;
    i.nula = b == nullptr;
    if (b) i.bmp.assign((const char*)b, n);
    free(b);
    return i;
}

// A fresh machine, then the bytes as one image.
inline Imagem renderiza(const std::string& bytes, int limite = 1000) {
    reiniciaImpressoraVirtual();
    inicializaImpressoraVirtual();
    unsigned long n = 0;
    unsigned char* b = criaImagemImpressa(bytes.data(), (int)bytes.size(), &n, limite);
    return imagemDe(b, n);
}

// One more image on the machine as it stands.
inline Imagem continua(const std::string& bytes, int limite = 1000) {
    inicializaImpressoraVirtual();
    unsigned long n = 0;
    unsigned char* b = criaImagemImpressa(bytes.data(), (int)bytes.size(), &n, limite);
    return imagemDe(b, n);
}

inline std::string executa(const std::string& comando) {
    std::string saida;
    FILE* p = popen(comando.c_str(), "r");
    if (!p) return saida;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) saida.append(buf, n);
    pclose(p);
    return saida;
}

#endif
