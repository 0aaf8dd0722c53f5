#include "ambiente_bench.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "config/controle_sequencial.h"
#include "foundation/arquivos.h"

namespace {
int removeEntrada(const char* caminho, const struct stat*, int, struct FTW*) {
    remove(caminho);
    return 0;
}
}  // namespace

PastaBench::PastaBench() {
    const char* tmp = getenv("TMPDIR");
    std::string modelo = std::string(tmp && *tmp ? tmp : "/tmp") + "/kovrena-bench-XXXXXX";
    if (!mkdtemp(&modelo[0])) return;
    raiz = modelo + "/";
    app = raiz + "app/";
    base = raiz + "base/";
    mkdir(app.c_str(), 0700);
    mkdir(base.c_str(), 0700);
}

PastaBench::~PastaBench() {
    if (ok()) nftw(raiz.c_str(), removeEntrada, 16, FTW_DEPTH | FTW_PHYS);
}

InstalacaoBench::InstalacaoBench() : ambiente(pasta.app), anterior(defineAmbiente(&ambiente)) {
    configura_diretorio_app_padrao();
    configura_diretorio_base_padrao(const_cast<char*>(pasta.base.c_str()));
}

InstalacaoBench::~InstalacaoBench() {
    configura_diretorio_base_padrao(nullptr);
    defineAmbiente(anterior);
    configura_diretorio_app_padrao();
}

bool numeraUmaVez(ControleSequencialBR& controle, char* cnpj) {
    char serie[8] = "1";
    info_serie* r = controle.ReservaNumeroNF(2, cnpj, serie, 0, 35);
    bool feito = r && controle.ConfirmaNumeroNF(r) == 0;
    delete r;
    return feito;
}
