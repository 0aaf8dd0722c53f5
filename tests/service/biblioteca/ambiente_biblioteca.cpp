// Built only into the test variant of the shared library: the application
// directory comes from KOVRENA_TESTE_DIRETORIO_APP, so a host test can load
// the library without it ever touching the real directory. With
// KOVRENA_TESTE_SEM_ESPERA set, sleeping returns at once, so the housekeeping
// thread runs its ticks back to back. The production library contains no
// such override.
#include <stdlib.h>

#include <string>

#include "foundation/ambiente.h"

namespace {
class AmbienteBibliotecaTeste : public Ambiente {
public:
    AmbienteBibliotecaTeste(const char* d, bool semEspera) : dir(d), semEspera(semEspera) {
        if (dir.empty() || dir.back() != '/') dir += '/';
    }
    const char* diretorioAplicacao() override { return dir.c_str(); }
    void dorme(unsigned long milissegundos) override {
        if (!semEspera) Ambiente::dorme(milissegundos);
    }
private:
    std::string dir;
    bool semEspera;
};

__attribute__((constructor)) void instalaAmbienteTeste() {
    const char* d = getenv("KOVRENA_TESTE_DIRETORIO_APP");
    // Without the variable the test library refuses to run rather than fall
    // back to the real directory.
    if (!d || !*d) abort();
    const char* semEspera = getenv("KOVRENA_TESTE_SEM_ESPERA");
    // Never destroyed: the library's threads may outlive the exit handlers.
    static AmbienteBibliotecaTeste* ambiente = new AmbienteBibliotecaTeste(d, semEspera && *semEspera);
    defineAmbiente(ambiente);
}
}  // namespace
