// Owners named on disk by other processes: the owner line of a pending
// folder's lock file, and the process identity that names a folder of send
// records and a number's reservation row.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "ledger/grupo_documentos.h"
#include "ledger/processo.h"

namespace {

void confere(bool condicao) {
    if (!condicao) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string texto(reinterpret_cast<const char*>(dados), tamanho);
    texto = texto.c_str();   // a lock file is read as text

    long pid = -1;
    unsigned long long inicio = 1;
    std::string boot = "x";
    if (leDonoTrava(texto.c_str(), &pid, &inicio, &boot)) {
        confere(pid > 0 && !boot.empty() && boot.size() < 64);
        confere(boot.find_first_of(" \t\n") == std::string::npos);
    }

    // Never this process, whatever the text says; a text not of the form is
    // never taken for a process that is gone.
    confere(!identidadeAusente(identidadeProcesso()));
    if (texto.find('_') == std::string::npos) confere(!identidadeAusente(texto));
    identidadeAusente(texto);
    return 0;
}
