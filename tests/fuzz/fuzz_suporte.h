#ifndef KOVRENA_TESTS_FUZZ_SUPORTE_H
#define KOVRENA_TESTS_FUZZ_SUPORTE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho);

// A broken invariant: says which and aborts, so the fuzzer keeps the input.
#define EXIGE(condicao)                                                                   \
    do {                                                                                  \
        if (!(condicao)) {                                                                \
            fprintf(stderr, "%s:%d: invariante violada: %s\n", __FILE__, __LINE__, #condicao); \
            abort();                                                                      \
        }                                                                                 \
    } while (0)

// The input as a C text: the library's entries stop at the first NUL anyway.
inline std::string comoTexto(const uint8_t* dados, size_t tamanho) {
    std::string s(reinterpret_cast<const char*>(dados), tamanho);
    return s.substr(0, s.find('\0'));
}

// Takes a heap string the library returned (NULL stays NULL in *nulo).
inline std::string tomaTexto(char* p, bool* nulo = nullptr) {
    if (nulo) *nulo = p == nullptr;
    std::string r = p ? p : "";
    free(p);
    return r;
}

#endif
