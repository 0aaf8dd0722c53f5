// Every benchmark program runs inside its own temporary folders: nothing it
// does (databases, key files, logs) reaches the real application directory
// or the working directory.
#include <benchmark/benchmark.h>

#include "ambiente_bench.h"

int main(int argc, char** argv) {
    InstalacaoBench instalacao;
    if (!instalacao.pasta.ok()) return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
