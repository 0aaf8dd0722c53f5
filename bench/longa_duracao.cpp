// A till's long run in one process: a large pending store made while the
// service is away, then many 50-item NFC-e through KovrenaFramework_EmiteDocumento
// against a cloud stand-in that is away some seconds of every minute (it
// drops each connection then), the housekeeping thread resending on its own
// timer, and last one host resend over what is left. At each checkpoint it
// prints the size and file count of every entry of the base and application
// folders (log, pending store, Autorizados/, recibos/, error folder,
// debug/, databases, WAL), the resident memory, the open descriptors, the
// heap in use, the pending count and the mean time per sale since the last
// checkpoint.
//
// Sizes through the environment, so that a run can be short:
//   VENDAS (3000), PENDENTES (1000), CHECKPOINT (500), AUSENTE_S (10 of
//   every 60 s), TEMPO_VERIFICACAO (60), REENVIO_FINAL (20 documents).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KovrenaFramework.h"
#include "ambiente_bench.h"
#include "emissao_bench.h"
#include "service/gerenciamento.h"
#include "service/gerente_documentos.h"
#include "servico_nuvem.h"

namespace {

int numeroDoAmbiente(const char* nome, int padrao) {
    const char* v = getenv(nome);
    return v && atoi(v) > 0 ? atoi(v) : padrao;
}

struct Tamanho {
    long long bytes = 0;
    long arquivos = 0;
};

// Bytes (allocated on disk, as du counts them) and files under a path.
Tamanho mede(const std::string& caminho) {
    Tamanho t;
    struct stat st;
    if (lstat(caminho.c_str(), &st) != 0) return t;
    if (!S_ISDIR(st.st_mode)) {
        t.bytes = (long long)st.st_blocks * 512;
        t.arquivos = 1;
        return t;
    }
    if (DIR* d = opendir(caminho.c_str())) {
        while (struct dirent* e = readdir(d)) {
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
            Tamanho s = mede(caminho + "/" + e->d_name);
            t.bytes += s.bytes;
            t.arquivos += s.arquivos;
        }
        closedir(d);
    }
    return t;
}

// Every entry of a folder, with the error folder of the pending store
// and the kept replies apart from the store itself.
void imprimePasta(const char* rotulo, const std::string& pasta) {
    std::vector<std::string> nomes;
    if (DIR* d = opendir(pasta.c_str())) {
        while (struct dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) nomes.push_back(e->d_name);
        closedir(d);
    }
    std::sort(nomes.begin(), nomes.end());
    for (const std::string& n : nomes) {
        Tamanho t = mede(pasta + n);
        if (n == "DocPendentes") {
            // The error folder and the kept replies (Autorizados/) apart.
            std::vector<std::string> subpastas;
            if (DIR* d = opendir((pasta + n).c_str())) {
                while (struct dirent* e = readdir(d)) {
                    struct stat st;
                    const std::string c = pasta + n + "/" + e->d_name;
                    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..") && lstat(c.c_str(), &st) == 0 &&
                        S_ISDIR(st.st_mode))
                        subpastas.push_back(e->d_name);
                }
                closedir(d);
            }
            std::sort(subpastas.begin(), subpastas.end());
            for (const std::string& sub : subpastas) {
                Tamanho s = mede(pasta + n + "/" + sub);
                t.bytes -= s.bytes;
                t.arquivos -= s.arquivos;
                printf("    %s/%s/%s %lld KiB, %ld arquivo(s)\n", rotulo, n.c_str(), sub.c_str(), s.bytes / 1024,
                       s.arquivos);
            }
        }
        printf("    %s/%s %lld KiB, %ld arquivo(s)\n", rotulo, n.c_str(), t.bytes / 1024, t.arquivos);
    }
}

struct Marca {
    std::chrono::steady_clock::time_point inicio = std::chrono::steady_clock::now();
    int vendas = 0;
};

// The stand-in runs in this process and keeps every request it authorised
// (to answer queries by key): its count is printed beside RSS.
void checkpoint(const char* fase, int vendas, Marca& marca, const PastaBench& pasta,
                const standin::ServicoNuvem& servico) {
    const auto agora = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(agora - marca.inicio).count();
    const int feitas = vendas - marca.vendas;
    // Heap in use beside RSS: what the process holds against what the
    // allocator keeps.
    printf("[ longa ] %s: %d vendas, RSS %.0f KiB, heap em uso %.0f KiB (stand-in: %zu autorizados guardados), %d "
           "descritores, %d pendentes, %.1f ms por venda\n",
           fase, vendas, rssKiB(), heapEmUsoKiB(), servico.chavesAutorizadas().size(),
           descritoresAbertos(), gerente.quantidadeDocumentosPendentes(), feitas > 0 ? ms / feitas : 0.0);
    imprimePasta("base", pasta.base);
    if (pasta.app != pasta.base) imprimePasta("app", pasta.app);
    fflush(stdout);
    marca.inicio = agora;
    marca.vendas = vendas;
}

void BM_LongaDuracao(benchmark::State& state) {
    const int vendas = numeroDoAmbiente("VENDAS", 3000);
    const int pendentes = numeroDoAmbiente("PENDENTES", 1000);
    const int intervalo = numeroDoAmbiente("CHECKPOINT", 500);
    const int ausente = std::min(numeroDoAmbiente("AUSENTE_S", 10), 59);
    const int reenvioFinal = numeroDoAmbiente("REENVIO_FINAL", 20);
    const std::string verificacao = std::to_string(numeroDoAmbiente("TEMPO_VERIFICACAO", 60));

    InstalacaoBench instalacao;
    std::unique_ptr<standin::ServicoNuvem> servico = prontoParaEmitir(instalacao, state, envio50());
    if (!servico) return;
    KovrenaFramework_Configura("TIPO_CONTINGENCIA", "1");
    KovrenaFramework_Configura("TEMPO_VERIFICACAO", verificacao.c_str());
    const std::string envio = envio50();
    std::string parametros = "<ParametrosAdicionais><ImpressaoRecibo>0</ImpressaoRecibo></ParametrosAdicionais>";
    auto vende = [&] {
        std::string copia = envio;
        char* r = KovrenaFramework_EmiteDocumento(&copia[0], &parametros[0]);
        return r != nullptr;
    };
    // The stand-in keeps every request it saw: it is not the host.
    auto esqueceRequisicoes = [&] {
        servico->limpaEnviosSoap();
        servico->http().limpaRequisicoes();
    };

    bool ok = true;
    for (auto _ : state) {
        Marca marca;
        // The store filled while the service is away: every sale goes to
        // offline contingency.
        servico->manipulaSoap([](const standin::EnvioSoap&) { return standin::RespostaSoap::derrubada(); });
        for (int i = 1; i <= pendentes && ok; i++) {
            ok = vende();
            if (i % 100 == 0) esqueceRequisicoes();
        }
        checkpoint("pendentes guardados", pendentes, marca, instalacao.pasta, *servico);
        marca.vendas = 0;

        // Away the first seconds of every minute of the wall clock.
        servico->manipulaSoap([ausente](const standin::EnvioSoap& e) {
            if (time(nullptr) % 60 < ausente) return standin::RespostaSoap::derrubada();
            return standin::autorizaComProcessado(e);
        });
        for (int i = 1; i <= vendas && ok; i++) {
            ok = vende();
            if (i % 100 == 0) esqueceRequisicoes();
            if (i % intervalo == 0 || i == vendas)
                checkpoint("vendas com servico intermitente", i, marca, instalacao.pasta, *servico);
        }

        // A host's resend over what is left, the service up: its memory is
        // that of the documents it sends, not of the store.
        servico->manipulaSoap(standin::autorizaComProcessado);
        const double rssAntes = rssKiB();
        const auto inicio = std::chrono::steady_clock::now();
        const char* r = KovrenaFramework_EnviaDocumentosPendentesQuantidade((unsigned)reenvioFinal);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
        printf("[ longa ] reenvio de %d pelo hospedeiro: %.1f s, RSS %.0f -> %.0f KiB, resposta %zu bytes\n",
               reenvioFinal, s, rssAntes, rssKiB(), r ? strlen(r) : 0);
        marca.vendas = vendas;
        checkpoint("apos o reenvio", vendas, marca, instalacao.pasta, *servico);
        esqueceRequisicoes();
    }
    if (!ok) state.SkipWithError("uma emissao falhou");
    state.counters["vendas"] = vendas;
    state.counters["pendentes_iniciais"] = pendentes;
    state.counters["pendentes_fim"] = gerente.quantidadeDocumentosPendentes();
    state.counters["rss_fim_kib"] = rssKiB();
    state.counters["descritores_fim"] = descritoresAbertos();
    encerraEmissao(servico);
}

}  // namespace

BENCHMARK(BM_LongaDuracao)->Unit(benchmark::kSecond)->Iterations(1);
