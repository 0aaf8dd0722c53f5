// Handing out and recording one NFC-e number: the proposal reads the stored
// number, the store updates it, each on its own open of the sequence
// database, as every document does.
#include <benchmark/benchmark.h>

#include "ambiente_bench.h"
#include "config/controle_sequencial.h"

static void BM_NumeroNFCe(benchmark::State& state) {
    // A fresh sequence database for every run.
    InstalacaoBench instalacao;
    if (!instalacao.pasta.ok()) {
        state.SkipWithError("mkdtemp");
        return;
    }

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
}
BENCHMARK(BM_NumeroNFCe)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
