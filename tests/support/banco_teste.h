#ifndef KOVRENA_TESTS_BANCO_TESTE_H
#define KOVRENA_TESTS_BANCO_TESTE_H

#include <stdint.h>
#include <stdio.h>

#include <string>

// The change counter in an SQLite file's header: every commit raises it;
// 0 when the file cannot be read.
inline uint32_t contadorMudancas(const std::string& arquivo) {
    unsigned char h[28] = {};
    FILE* f = fopen(arquivo.c_str(), "rb");
    if (!f) return 0;
    size_t n = fread(h, 1, sizeof h, f);
    fclose(f);
    return n < sizeof h ? 0 : (uint32_t)h[24] << 24 | (uint32_t)h[25] << 16 | (uint32_t)h[26] << 8 | h[27];
}

#endif
