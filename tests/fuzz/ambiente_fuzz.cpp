// Every harness runs in the test environment: the application and base
// directories live in a temporary folder removed at exit, and the log is
// never started (it writes nothing before that), so no input can reach the
// real application directory.
#include <sys/stat.h>

#include <string>

#include "ambiente_teste.h"
#include "foundation/arquivos.h"
#include "fuzz_suporte.h"

namespace {
struct AmbienteFuzz {
    std::string raiz;
    AmbienteFuzz() {
        raiz = criaDiretorioTemporario();
        std::string base = raiz + "base/";
        mkdir(base.c_str(), 0700);
        mkdir((raiz + "app/").c_str(), 0700);
        defineAmbiente(new AmbienteTeste(raiz + "app/"));   // stays installed until the process ends
        configura_diretorio_app_padrao();
        configura_diretorio_base_padrao(&base[0]);
    }
    ~AmbienteFuzz() { removeRecursivo(raiz); }
};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static AmbienteFuzz ambiente;
    return 0;
}
