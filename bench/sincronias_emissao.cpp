// Disk syncs of one online emission: the 50-item NFC-e through
// KovrenaFramework_EmiteDocumento to the cloud stand-in (authorised at
// once), counting every fsync, fdatasync and sync_file_range the process
// makes (SQLite's and the library's own, its disk door's included, on any
// thread), and timing the call with the argument's milliseconds added to
// each sync, as the slow eMMC or SD storage of a point-of-sale box would
// (0: the disk as it is). Per document:
//  - sincronias: syncs in the export call (median);
//  - sincronias_media: the same, mean: the sequence database's occasional
//    log checkpoint (two syncs every few hundred emissions) shows here;
//  - sincronias_<group>: the mean by what was synced (sincronias::grupo:
//    sequencial, pastas, outros...);
//  - sincronias_fora_da_chamada: mean syncs made while no export call ran
//    (between the calls and for a moment after the last): what the
//    library's other threads sync later on an emission's behalf;
//  - total_ms: the export call, the added delay included (median);
//  - total_ms_media: the same, mean.
// Where each sync comes from: strace -f -k -e trace=fsync,fdatasync,sync_file_range.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KovrenaFramework.h"
#include "ambiente_bench.h"
#include "emissao_bench.h"
#include "service/gerenciamento.h"
#include "servico_nuvem.h"
#include "sincronias_bench.h"
#include "transmission/envia_http_new.h"

namespace {

double media(const std::vector<double>& v) {
    double t = 0;
    for (double x : v) t += x;
    return v.empty() ? 0 : t / (double)v.size();
}

double mediana(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_SincroniasPorEmissao(benchmark::State& state) {
    InstalacaoBench instalacao;
    std::unique_ptr<standin::ServicoNuvem> servico = preparaEmissao(instalacao, state);
    if (!servico) return;
    const std::string envio = envio50();
    auto emite = [&] { return emiteAutorizada(envio); };
    // The login, the first connections and the folders happen here.
    if (!emite() || !emite() || !semeiaEmpresa()) {
        state.SkipWithError("emissao nao autorizada");
        return;
    }
    sincronias::defineAtrasoMs((int)state.range(0));
    sincronias::registraArquivos(true);
    std::vector<double> contagem, tempo;
    std::map<std::string, double> porGrupo;
    long naChamada = 0;
    const long inicio = sincronias::total();
    bool ok = true;
    for (auto _ : state) {
        const std::map<std::string, long> arquivos = sincronias::porArquivo();
        long antes = sincronias::total();
        auto a = std::chrono::steady_clock::now();
        ok = emite() && ok;
        tempo.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
        const long feitas = sincronias::total() - antes;
        contagem.push_back((double)feitas);
        naChamada += feitas;
        for (const auto& f : sincronias::porArquivo()) {
            auto anterior = arquivos.find(f.first);
            porGrupo[sincronias::grupo(f.first)] += f.second - (anterior == arquivos.end() ? 0 : anterior->second);
        }
    }
    // A sync the library leaves to another thread may land after the call.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long fora = sincronias::total() - inicio - naChamada;
    sincronias::registraArquivos(false);
    sincronias::defineAtrasoMs(0);
    if (!ok) state.SkipWithError("emissao nao autorizada");
    const double n = contagem.empty() ? 1 : (double)contagem.size();
    state.counters["sincronias"] = mediana(contagem);
    state.counters["sincronias_media"] = media(contagem);
    for (const char* g : sincronias::GRUPOS) state.counters[std::string("sincronias_") + g] = porGrupo[g] / n;
    state.counters["sincronias_fora_da_chamada"] = (double)fora / n;
    state.counters["total_ms"] = mediana(tempo);
    state.counters["total_ms_media"] = media(tempo);

    finalizaGerenciamentoDocumentos();
    EnviaHTTPNew::setArquivoCAPadrao(nullptr);
    servico.reset();
}

}  // namespace

BENCHMARK(BM_SincroniasPorEmissao)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(40);
