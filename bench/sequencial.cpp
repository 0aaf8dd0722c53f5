// Handing out and recording one NFC-e number on the sequence database, as
// every document does.
#include <benchmark/benchmark.h>

#include "ambiente_bench.h"
#include "ledger/controle_sequencial.h"
#include "ledger/controle_sequencial_db.h"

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

// The reservation and confirmation a document build makes, with the disk
// sync of both commits (arg 1) and without it (arg 0, measurement only):
// the difference is the sync's share, the rest is the library's own work.
static void BM_ReservaEConfirmaNFCe(benchmark::State& state) {
    InstalacaoBench instalacao;
    if (!instalacao.pasta.ok()) {
        state.SkipWithError("mkdtemp");
        return;
    }
    ControleSequencialDB::sincronizaDiscoParaMedicao(state.range(0) != 0);
    ControleSequencialNFCe controle;
    char cnpj[] = "12345678000195";
    bool falhou = false;
    for (auto _ : state) {
        if (!numeraUmaVez(controle, cnpj)) falhou = true;
    }
    ControleSequencialDB::sincronizaDiscoParaMedicao(true);
    if (falhou) state.SkipWithError("numeracao falhou");
}
BENCHMARK(BM_ReservaEConfirmaNFCe)
    ->ArgName("sincronia")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
