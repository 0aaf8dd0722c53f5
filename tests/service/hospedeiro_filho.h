#ifndef KOVRENA_TESTS_SERVICE_HOSPEDEIRO_FILHO_H
#define KOVRENA_TESTS_SERVICE_HOSPEDEIRO_FILHO_H

#include <dlfcn.h>
#include <stdio.h>

#include <string>

#include "ambiente_teste.h"

// A host run in a child process (a death test's statement): it loads a copy
// of the test library with dlopen, as a point-of-sale program does, and
// writes each failed check to stderr, which the parent shows when the exit
// code is not 0. The library's threads end with the child.
class HospedeiroFilho {
public:
    explicit HospedeiroFilho(const std::string& biblioteca) {
        h = dlopen(biblioteca.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            const char* e = dlerror();
            fprintf(stderr, "dlopen: %s\n", e ? e : "?");
            saiDoFilho(2);
        }
    }
    // The export of that name, cast to its type; the child ends without one.
    template <class F>
    F funcao(const char* nome) {
        void* s = dlsym(h, nome);
        if (!s) {
            fprintf(stderr, "%s ausente\n", nome);
            saiDoFilho(3);
        }
        return reinterpret_cast<F>(s);
    }
    void confere(bool ok, const char* arquivo, int linha, const std::string& o) {
        if (ok) return;
        fprintf(stderr, "%s:%d: falhou: %s\n", arquivo, linha, o.c_str());
        falhas++;
    }
    [[noreturn]] void termina() { saiDoFilho(falhas ? 1 : 0); }

private:
    void* h = nullptr;
    int falhas = 0;
};

#define CONFERE(hospedeiro, condicao, detalhe) \
    (hospedeiro).confere((condicao), __FILE__, __LINE__, std::string(#condicao) + " | " + (detalhe))

// A text returned by the library, "<NULL>" for none.
inline std::string textoOuNulo(const char* s) { return s ? s : "<NULL>"; }

#endif
