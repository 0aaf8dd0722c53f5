// Every benchmark program runs inside its own temporary folders: nothing it
// does (databases, key files, logs) reaches the real application directory
// or the working directory.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include "ambiente_bench.h"

int main(int argc, char** argv) {
    if (const char* papel = getenv("KOVRENA_BENCH_PAPEL")) return rodaPapelBench(papel);
    InstalacaoBench instalacao;
    if (!instalacao.pasta.ok()) return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
