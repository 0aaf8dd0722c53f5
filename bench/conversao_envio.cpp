// A 50-item NFC-e given in the service's input layout (Envio): the
// conversion alone (loading, company lookup, conversion, reload), and the
// conversion followed by the whole build, with and without the number commit.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ambiente_bench.h"
#include "config/config_empresa.h"
#include "config/configura.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/criptografia.h"
#include "foundation/documento_xml.h"
#include "nfe/nfce.h"

namespace {

void BM_ConversaoEnvio50(benchmark::State& state) {
    InstalacaoBench instalacao;
    if (!instalacao.pasta.ok() || !registraEmpresaNFCe()) {
        state.SkipWithError("preparo");
        return;
    }
    const std::string xml = envioItens(50);
    bool falhou = false;
    for (auto _ : state) {
        NFCe nf(1);
        std::string copia = xml;
        nf.entradaDados(&copia[0]);
        if (nf.tipoEntradaDados() != 1) falhou = true;
    }
    geral.empresa = nullptr;
    if (falhou) state.SkipWithError("conversao falhou");
}

void converteEConstroi(benchmark::State& state, bool numerar) {
    InstalacaoBench instalacao;
    if (!instalacao.pasta.ok() || !registraEmpresaNFCe()) {
        state.SkipWithError("preparo");
        return;
    }
    if (!numerar) geral.configuracao->GravaParametro("AUTO_INCREMENTA", "0");
    // The conversion reads the company into a record of its own: the build
    // wants it current, as the host makes it.
    ConfigEmpresaDB db;
    geral.empresa = db.BuscaEmpresa("11222333000181", 2);
    const std::string xml = envioItens(50);
    bool falhou = false;
    for (auto _ : state) {
        NFCe nf(1);
        std::string copia = xml;
        nf.entradaDados(&copia[0]);
        if (!nf.documentoNFCe(1)) falhou = true;
    }
    geral.empresa = nullptr;
    if (falhou) state.SkipWithError("build falhou");
}

void BM_ConversaoEConstrucaoEnvio50(benchmark::State& state) { converteEConstroi(state, true); }
void BM_ConversaoEConstrucaoEnvio50SemNumeracao(benchmark::State& state) { converteEConstroi(state, false); }

}  // namespace

BENCHMARK(BM_ConversaoEnvio50)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ConversaoEConstrucaoEnvio50)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ConversaoEConstrucaoEnvio50SemNumeracao)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
