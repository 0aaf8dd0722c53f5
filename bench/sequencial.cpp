// Handing out and recording one NFC-e number: the proposal reads the stored
// number, the store updates it, each on its own open of the sequence
// database, as every document does.
#include <benchmark/benchmark.h>

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "config/controle_sequencial.h"
#include "foundation/ambiente.h"
#include "foundation/arquivos.h"

namespace {

// The databases go to a temporary application directory, never the real one.
class AmbienteBench : public Ambiente {
public:
    explicit AmbienteBench(const std::string& dir) : dir(dir) {}
    const char* diretorioAplicacao() override { return dir.c_str(); }
private:
    std::string dir;
};

int removeEntrada(const char* caminho, const struct stat*, int, struct FTW*) {
    remove(caminho);
    return 0;
}

}  // namespace

static void BM_NumeroNFCe(benchmark::State& state) {
    char modelo[] = "/tmp/kovrena-bench-XXXXXX";
    char* raiz = mkdtemp(modelo);
    if (!raiz) {
        state.SkipWithError("mkdtemp");
        return;
    }
    std::string app = std::string(raiz) + "/app/";
    std::string base = std::string(raiz) + "/base/";
    mkdir(app.c_str(), 0700);
    mkdir(base.c_str(), 0700);
    AmbienteBench ambiente(app);
    Ambiente* anterior = defineAmbiente(&ambiente);
    configura_diretorio_app_padrao();
    configura_diretorio_base_padrao(const_cast<char*>(base.c_str()));

    ControleSequencialNFCe controle;
    char cnpj[] = "12345678000195";
    unsigned long ultimo = 0;
    bool falhou = false;
    for (auto _ : state) {
        char serie[8] = "1";
        info_serie* info = controle.BuscaNumeroNF(2, cnpj, serie, 0, 35);
        if (!info || controle.GravaNumeroNF(info) != 0) falhou = true;
        if (info) ultimo = info->numeroNF;
        delete info;
    }
    if (falhou) state.SkipWithError("numeracao falhou");
    state.counters["ultimo"] = (double)ultimo;

    configura_diretorio_base_padrao(nullptr);
    defineAmbiente(anterior);
    configura_diretorio_app_padrao();
    nftw(raiz, removeEntrada, 16, FTW_DEPTH | FTW_PHYS);
}
BENCHMARK(BM_NumeroNFCe)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
