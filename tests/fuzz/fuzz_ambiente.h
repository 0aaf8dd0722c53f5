#ifndef KOVRENA_TESTS_FUZZ_FUZZ_AMBIENTE_H
#define KOVRENA_TESTS_FUZZ_FUZZ_AMBIENTE_H

#include <stdlib.h>

#include <string>

#include "foundation/ambiente.h"
#include "foundation/arquivos.h"

// Harnesses that may read settings keep the application directory in a
// temporary folder, never the real one.
inline void fuzzAmbienteTemporario() {
    struct AmbienteFuzz : Ambiente {
        std::string dir;
        const char* diretorioAplicacao() override { return dir.c_str(); }
    };
    static AmbienteFuzz* ambiente = [] {
        AmbienteFuzz* a = new AmbienteFuzz();
        char modelo[] = "/tmp/kovrena_fuzz_XXXXXX";
        const char* d = mkdtemp(modelo);
        a->dir = std::string(d ? d : "/tmp") + "/";
        defineAmbiente(a);
        configura_diretorio_app_padrao();
        return a;
    }();
    (void)ambiente;
}

#endif
