// Built only into the test variant of the shared library: the application
// directory comes from KOVRENA_TESTE_DIRETORIO_APP, so a host test can load
// the library without it ever touching the real directory. The production
// library contains no such override.
#include <stdlib.h>

#include <string>

#include "foundation/ambiente.h"

namespace {
class AmbienteBibliotecaTeste : public Ambiente {
public:
    explicit AmbienteBibliotecaTeste(const char* d) : dir(d) {
        if (dir.empty() || dir.back() != '/') dir += '/';
    }
    const char* diretorioAplicacao() override { return dir.c_str(); }
private:
    std::string dir;
};

__attribute__((constructor)) void instalaAmbienteTeste() {
    const char* d = getenv("KOVRENA_TESTE_DIRETORIO_APP");
    // Without the variable the test library refuses to run rather than fall
    // back to the real directory.
    if (!d || !*d) abort();
    // Never destroyed: the library's threads may outlive the exit handlers.
    static AmbienteBibliotecaTeste* ambiente = new AmbienteBibliotecaTeste(d);
    defineAmbiente(ambiente);
}
}  // namespace
