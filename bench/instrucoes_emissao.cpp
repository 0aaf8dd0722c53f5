// The CPU of one 50-item NFC-e emission through KovrenaFramework_EmiteDocumento
// against the cloud stand-in, online (authorised at once, the processed
// document in its receipt) and in local contingency (kept for a later send,
// EMITIR_EM_CONTINGENCIA=1 with TIPO_CONTINGENCIA=1). Each measured emission
// runs inside kovrena_bench_emissao_medida, so that
//   bench/instrucoes_emissao.sh
// counts the instructions of those calls alone (valgrind's callgrind, which
// counts instructions, not time: the same figure on a loaded machine).
// Run directly, it gives the median time of each kind (total_us) and the
// bytes the library's log grows by per emission at the default log level
// (log_bytes).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "emissao_bench.h"
#include "servico_nuvem.h"

// One measured emission; the code of its receipt (100, 108...), 0 when none.
extern "C" __attribute__((noinline, visibility("default"))) int kovrena_bench_emissao_medida(const char* envio) {
    std::string copia = envio;
    std::string parametros = "<ParametrosAdicionais><ImpressaoRecibo>0</ImpressaoRecibo></ParametrosAdicionais>";
    char* r = KovrenaFramework_EmiteDocumento(&copia[0], &parametros[0]);
    const char* c = r ? strstr(r, "SitCodigo&gt;") : nullptr;
    return c ? atoi(c + strlen("SitCodigo&gt;")) : 0;
}

namespace {

// The bytes of the log files under pasta (its folders included).
long long bytesDeLog(const std::string& pasta) {
    long long total = 0;
    DIR* d = opendir(pasta.c_str());
    if (!d) return 0;
    while (struct dirent* e = readdir(d)) {
        const std::string nome = e->d_name;
        if (nome == "." || nome == "..") continue;
        const std::string caminho = pasta + "/" + nome;
        struct stat st;
        if (lstat(caminho.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) total += bytesDeLog(caminho);
        else if (S_ISREG(st.st_mode) && nome.size() > 4 && nome.compare(nome.size() - 4, 4, ".log") == 0)
            total += st.st_size;
    }
    closedir(d);
    return total;
}

void BM_InstrucoesEmissao(benchmark::State& state) {
    const bool contingencia = state.range(0) != 0;
    InstalacaoBench instalacao;
    const std::string envio = envio50();
    std::unique_ptr<standin::ServicoNuvem> servico = prontoParaEmitir(instalacao, state, envio);
    if (!servico) return;
    if (contingencia) {
        KovrenaFramework_Configura("EMITIR_EM_CONTINGENCIA", "1");
        KovrenaFramework_Configura("TIPO_CONTINGENCIA", "1");
    }
    const int esperado = contingencia ? 108 : 100;
    // A first one of the kind, unmeasured: its own first-time work stays out.
    bool ok = kovrena_bench_emissao_medida(envio.c_str()) != 0;
    std::vector<double> tempos;
    const long long logAntes = bytesDeLog(instalacao.pasta.raiz);
    for (auto _ : state) {
        auto a = std::chrono::steady_clock::now();
        const int codigo = kovrena_bench_emissao_medida(envio.c_str());
        tempos.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count());
        if (codigo != esperado) ok = false;
    }
    if (!ok) state.SkipWithError("emissao sem o codigo esperado");
    std::sort(tempos.begin(), tempos.end());
    state.counters["total_us"] = tempos.empty() ? 0 : tempos[tempos.size() / 2];
    state.counters["log_bytes"] =
        tempos.empty() ? 0 : (double)(bytesDeLog(instalacao.pasta.raiz) - logAntes) / (double)tempos.size();

    KovrenaFramework_Configura("EMITIR_EM_CONTINGENCIA", "0");
    encerraEmissao(servico);
}

// The sale of 50 items cut to its first itens items, totals to match.
std::string envioComItens(int itens) {
    std::string envio = envio50();
    if (itens >= 50) return envio;
    size_t corte = envio.find("<detItem>");
    for (int i = 0; i < itens && corte != std::string::npos; i++) corte = envio.find("<detItem>", corte + 1);
    const size_t fim = envio.find("</det>");
    if (corte == std::string::npos || fim == std::string::npos) return envio;
    envio.erase(corte, fim - corte);
    const std::string total = std::to_string(itens * 10) + ".00";
    for (size_t p = envio.find(">500.00<"); p != std::string::npos; p = envio.find(">500.00<", p + 1))
        envio.replace(p + 1, 6, total);
    return envio;
}

// The log bytes of one online emission at each "LOG_NIVEL" (0, 1, the
// default 2, 3) of a sale of 2 and of 50 items: log_bytes.
void BM_LogPorNivel(benchmark::State& state) {
    InstalacaoBench instalacao;
    const std::string envio = envioComItens((int)state.range(1));
    std::unique_ptr<standin::ServicoNuvem> servico = prontoParaEmitir(instalacao, state, envio);
    if (!servico) return;
    KovrenaFramework_Configura("LOG_NIVEL", std::to_string(state.range(0)).c_str());
    bool ok = kovrena_bench_emissao_medida(envio.c_str()) == 100;
    const long long antes = bytesDeLog(instalacao.pasta.raiz);
    long n = 0;
    for (auto _ : state) {
        ok = kovrena_bench_emissao_medida(envio.c_str()) == 100 && ok;
        n++;
    }
    if (!ok) state.SkipWithError("emissao nao autorizada");
    state.counters["log_bytes"] = n ? (double)(bytesDeLog(instalacao.pasta.raiz) - antes) / (double)n : 0;
    KovrenaFramework_Configura("LOG_NIVEL", "2");
    encerraEmissao(servico);
}

}  // namespace

// 0 online, 1 local contingency.
BENCHMARK(BM_InstrucoesEmissao)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_LogPorNivel)
    ->ArgsProduct({{0, 1, 2, 3}, {2, 50}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
