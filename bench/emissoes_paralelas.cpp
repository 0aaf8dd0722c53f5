// Online emissions from several host threads at once against a cloud
// stand-in that answers each request 200 ms after it arrives (a slow link):
// whether one thread's wait on the service holds up the others. Per thread
// count (1, 2, 4, 8), each thread emitting 4 NFC-e of 50 items:
//  - emissoes_por_s: documents authorised per second, all threads together;
//  - mediana_ms: the median emission, from the call to its reply.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "emissao_bench.h"
#include "servico_nuvem.h"

namespace {

const int ATRASO_MS = 200;
const int POR_THREAD = 4;

void BM_EmissoesParalelas(benchmark::State& state) {
    InstalacaoBench instalacao;
    const std::string envio = envio50();
    std::unique_ptr<standin::ServicoNuvem> servico = prontoParaEmitir(instalacao, state, envio);
    if (!servico) return;
    servico->manipulaSoap([](const standin::EnvioSoap& e) {
        return standin::autorizaComProcessado(e).atraso(ATRASO_MS);
    });
    const int threads = (int)state.range(0);
    std::vector<double> tempos;
    double segundos = 0;
    long documentos = 0;
    std::atomic<bool> ok{true};
    for (auto _ : state) {
        std::vector<std::vector<double>> porThread(threads);
        auto inicio = std::chrono::steady_clock::now();
        std::vector<std::thread> ts;
        for (int t = 0; t < threads; t++)
            ts.emplace_back([&, t] {
                for (int i = 0; i < POR_THREAD; i++) {
                    auto a = std::chrono::steady_clock::now();
                    if (!emiteAutorizada(envio)) ok = false;
                    porThread[t].push_back(
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
                }
            });
        for (auto& t : ts) t.join();
        segundos += std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
        documentos += (long)threads * POR_THREAD;
        for (auto& v : porThread) tempos.insert(tempos.end(), v.begin(), v.end());
    }
    if (!ok) state.SkipWithError("emissao nao autorizada");
    std::sort(tempos.begin(), tempos.end());
    state.counters["emissoes_por_s"] = segundos > 0 ? (double)documentos / segundos : 0;
    state.counters["mediana_ms"] = tempos.empty() ? 0 : tempos[tempos.size() / 2];

    encerraEmissao(servico);
}

}  // namespace

BENCHMARK(BM_EmissoesParalelas)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
