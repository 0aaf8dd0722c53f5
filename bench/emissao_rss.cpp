// Many 50-item NFC-e in a row through KovrenaFramework_EmiteDocumento to the
// cloud stand-in, as bench_emissao_envio sends them: a host's memory and open
// descriptors after the first 100 and after the last stay the same.
//
// The stand-in keeps every document it authorised (to answer queries by
// key), so it runs in a process of its own (this program again): the
// measured process holds only the library and the host's loop. Counters:
//  - rss_processo_100_kib, rss_processo_fim_kib: this process's resident memory;
//  - heap_biblioteca_100_kib, heap_biblioteca_fim_kib: its heap in use (what
//    malloc handed out and was not given back), the library's own but for
//    the loop's one Envio;
//  - heap_sqlite_100_kib, heap_sqlite_fim_kib: the part of that heap SQLite
//    holds (its page caches, bounded by their size);
//  - rss_servico_fim_kib: the stand-in's process at the end, for reference;
//  - descritores_100, descritores_fim: this process's open descriptors.
#include <benchmark/benchmark.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "KovrenaFramework.h"
#include "ambiente_bench.h"
#include "emissao_bench.h"
#include "config/estado.h"
#include "service/gerenciamento.h"
#include "servico_nuvem.h"
#include "transmission/envia_http_new.h"

extern char** environ;

namespace {

// The stand-in's part: it makes its authority in KOVRENA_BENCH_SERVICO_PASTA,
// writes its URL and its authority's file on standard output, one a line,
// and answers until its standard input closes.
int servicoNuvem() {
    const char* pasta = getenv("KOVRENA_BENCH_SERVICO_PASTA");
    if (!pasta) return 2;
    standin::ServicoNuvem servico(pasta);
    if (!servico.ativo()) {
        fprintf(stderr, "servico nao iniciou: %s\n", servico.erro().c_str());
        return 1;
    }
    preparaServico(servico);
    printf("%s\n%s\n", servico.url().c_str(), servico.arquivoCA().c_str());
    fflush(stdout);
    for (;;) {
        pollfd p = {STDIN_FILENO, POLLIN, 0};
        const int r = poll(&p, 1, 1000);
        if (r < 0 && errno == EINTR) continue;
        char c;
        if (r < 0 || (r > 0 && read(STDIN_FILENO, &c, 1) <= 0)) break;
        // Of each request it keeps only what answers a query by key.
        servico.limpaEnviosSoap();
        servico.http().limpaRequisicoes();
    }
    return 0;
}
PapelBench papelServico("servico_nuvem", servicoNuvem);

// The stand-in's process, started by the constructor and stopped (its
// standard input closed, then waited for) by the destructor.
class ServicoSeparado {
public:
    explicit ServicoSeparado(const std::string& pasta) {
        char programa[4096];
        const ssize_t n = readlink("/proc/self/exe", programa, sizeof programa - 1);
        int entrada[2], saida[2];
        if (n <= 0 || pipe2(entrada, O_CLOEXEC) != 0) return;
        programa[n] = 0;
        if (pipe2(saida, O_CLOEXEC) != 0) {
            close(entrada[0]);
            close(entrada[1]);
            return;
        }
        std::vector<std::string> ambiente;
        for (char** e = environ; *e; e++) ambiente.push_back(*e);
        ambiente.push_back("KOVRENA_BENCH_PAPEL=servico_nuvem");
        ambiente.push_back("KOVRENA_BENCH_SERVICO_PASTA=" + pasta);
        std::vector<char*> env;
        for (std::string& e : ambiente) env.push_back(&e[0]);
        env.push_back(nullptr);
        char* argv[] = {programa, nullptr};
        posix_spawn_file_actions_t acoes;
        posix_spawn_file_actions_init(&acoes);
        posix_spawn_file_actions_adddup2(&acoes, entrada[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&acoes, saida[1], STDOUT_FILENO);
        if (posix_spawn(&pid, programa, &acoes, nullptr, argv, env.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&acoes);
        close(entrada[0]);
        close(saida[1]);
        paraServico = entrada[1];
        FILE* doServico = fdopen(saida[0], "r");
        if (!doServico) {
            close(saida[0]);
            return;
        }
        url = linha(doServico);
        arquivoCA = linha(doServico);
        fclose(doServico);
    }

    ~ServicoSeparado() {
        if (paraServico >= 0) close(paraServico);
        if (pid > 0) {
            int estado;
            waitpid(pid, &estado, 0);
        }
    }

    ServicoSeparado(const ServicoSeparado&) = delete;
    ServicoSeparado& operator=(const ServicoSeparado&) = delete;

    bool ativo() const { return pid > 0 && !url.empty() && !arquivoCA.empty(); }

    pid_t pid = -1;
    std::string url, arquivoCA;

private:
    int paraServico = -1;

    static std::string linha(FILE* f) {
        char texto[4096];
        if (!fgets(texto, sizeof texto, f)) return "";
        std::string s = texto;
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
};

void BM_EmissaoNFCe50EnvioRSS(benchmark::State& state) {
    InstalacaoBench instalacao;
    if (!instalacao.pasta.ok()) {
        state.SkipWithError("mkdtemp");
        return;
    }
    // Stopped before the folder it made its authority in is removed.
    ServicoSeparado servico(instalacao.pasta.raiz);
    if (!servico.ativo()) {
        state.SkipWithError("stand-in indisponivel");
        return;
    }
    if (!apontaParaServico(servico.url, servico.arquivoCA, state)) return;

    const std::string envio = envio50();
    auto emite = [&] { return emiteAutorizada(envio); };
    bool ok = emite();   // the login and the first connections happen here
    if (!ok) {
        state.SkipWithError("emissao nao autorizada");
        return;
    }
    // Whatever the login's forced queries left, the company is up to date.
    if (!semeiaEmpresa()) {
        state.SkipWithError("empresa");
        return;
    }

    // After the first 100 emissions and after the last (EMISSOES, 10,000
    // unless set).
    const char* n = getenv("EMISSOES");
    const int total = n && atoi(n) > 100 ? atoi(n) : 10000;
    double rss100 = 0, heap100 = 0, sqlite100 = 0, fds100 = 0;
    for (auto _ : state) {
        for (int i = 1; i <= total && ok; i++) {
            ok = emite();
            if (i == 100) {
                rss100 = rssKiB();
                heap100 = heapEmUsoKiB();
                sqlite100 = sqlite3_memory_used() / 1024.0;
                fds100 = descritoresAbertos();
            }
        }
    }
    if (!ok) state.SkipWithError("uma emissao falhou");
    state.counters["emissoes"] = total;
    state.counters["rss_processo_100_kib"] = rss100;
    state.counters["rss_processo_fim_kib"] = rssKiB();
    state.counters["heap_biblioteca_100_kib"] = heap100;
    state.counters["heap_biblioteca_fim_kib"] = heapEmUsoKiB();
    state.counters["heap_sqlite_100_kib"] = sqlite100;
    state.counters["heap_sqlite_fim_kib"] = sqlite3_memory_used() / 1024.0;
    state.counters["rss_servico_fim_kib"] = rssKiB(servico.pid);
    state.counters["descritores_100"] = fds100;
    state.counters["descritores_fim"] = descritoresAbertos();

    finalizaGerenciamentoDocumentos();
    EnviaHTTPNew::setArquivoCAPadrao(nullptr);
    geral.empresa = nullptr;
    delete geral.configEmpresa;
    geral.configEmpresa = nullptr;
}

}  // namespace

BENCHMARK(BM_EmissaoNFCe50EnvioRSS)->Unit(benchmark::kSecond)->Iterations(1);
