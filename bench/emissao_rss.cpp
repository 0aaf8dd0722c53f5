// Many 50-item NFC-e in a row through KovrenaFramework_EmiteDocumento to the
// cloud stand-in, as bench_emissao_envio sends them: a host's resident memory
// and open descriptors after the first 100 and after the last stay the same.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "KovrenaFramework.h"
#include "ambiente_bench.h"
#include "emissao_bench.h"
#include "config/config_empresa.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/criptografia.h"
#include "foundation/datahora.h"
#include "foundation/log.h"
#include "service/gerenciamento.h"
#include "service/gerente_documentos.h"
#include "servico_nuvem.h"
#include "transmission/envia_http_new.h"

namespace {

double rssKiB() {
    FILE* f = fopen("/proc/self/statm", "r");
    long paginas = 0, residentes = 0;
    if (f) {
        if (fscanf(f, "%ld %ld", &paginas, &residentes) != 2) residentes = 0;
        fclose(f);
    }
    return residentes * (sysconf(_SC_PAGESIZE) / 1024.0);
}

void BM_EmissaoNFCe50EnvioRSS(benchmark::State& state) {
    InstalacaoBench instalacao;
    std::unique_ptr<standin::ServicoNuvem> servico = preparaEmissao(instalacao, state);
    if (!servico) return;

    const std::string envio = envio50();
    auto emite = [&] { return emiteAutorizada(envio); };
    bool ok = emite();   // the login and the first connections happen here
    if (!ok || servico->enviosSoap().empty()) {
        state.SkipWithError("emissao nao autorizada");
        return;
    }
    // Whatever the login's forced queries left, the company is up to date.
    if (!semeiaEmpresa()) {
        state.SkipWithError("empresa");
        return;
    }

    // Resident memory and open descriptors after the first 100 emissions and
    // after the last (EMISSOES, 10,000 unless set).
    const char* n = getenv("EMISSOES");
    const int total = n && atoi(n) > 100 ? atoi(n) : 10000;
    double rss100 = 0, fds100 = 0;
    for (auto _ : state) {
        for (int i = 1; i <= total && ok; i++) {
            ok = emite();
            // The stand-in keeps every request it saw: it is not the host.
            servico->limpaEnviosSoap();
            servico->http().limpaRequisicoes();
            if (i == 100) {
                rss100 = rssKiB();
                fds100 = descritoresAbertos();
            }
        }
    }
    if (!ok) state.SkipWithError("uma emissao falhou");
    state.counters["emissoes"] = total;
    state.counters["rss_100_kib"] = rss100;
    state.counters["rss_fim_kib"] = rssKiB();
    state.counters["descritores_100"] = fds100;
    state.counters["descritores_fim"] = descritoresAbertos();

    finalizaGerenciamentoDocumentos();
    EnviaHTTPNew::setArquivoCAPadrao(nullptr);
    geral.empresa = nullptr;
    delete geral.configEmpresa;
    geral.configEmpresa = nullptr;
    servico.reset();
}

}  // namespace

BENCHMARK(BM_EmissaoNFCe50EnvioRSS)->Unit(benchmark::kSecond)->Iterations(1);
