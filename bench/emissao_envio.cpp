// A 50-item NFC-e in the service's input layout (Envio), end to end through
// KovrenaFramework_EmiteDocumento to the cloud stand-in on the loopback
// interface, which authorises it at once and returns the processed document
// in its receipt, as the service does; the receipt is not printed. Per
// document, medians:
//  - total_us: the export call, from the Envio to the reply message;
//  - soap_resposta_us: a bare SOAP post of the same envelope to the same
//    stand-in (its reply time as a client sees it: TLS, HTTP, its parsing);
//  - numero_us: a number reservation and commit alone;
//  - numero_sem_sync_us: the same with the commits' disk sync off (a
//    measurement-only switch), so sincronia_us = numero - numero_sem_sync
//    is the sync that keeps the number durable;
//  - biblioteca_us: total - soap_resposta - sincronia, the library's own
//    work;
//  - conversao_us and construcao_us: the Envio conversion, and the build
//    after it without the number commit, measured apart on the same input;
//  - cpu_biblioteca_us: as biblioteca_us in the calling thread's CPU time
//    (the export call less the bare post and less the CPU the sync costs
//    in the kernel): free of waits and of a shared machine's scheduling.
//  - falhas_pagina and falhas_pagina_post: the calling thread's page faults
//    in the export call and in the bare post. Each emission grows glibc's
//    heap and frees it back (its trim), so its new pages fault again; on a
//    machine where a fault is dear this weighs on biblioteca_us, and
//    GLIBC_TUNABLES=glibc.malloc.trim_threshold=... shows the time without.
// documentos_por_segundo is 1e6 / total_us, one thread.
// descritores_antes and descritores_depois: the process's open descriptors
// after the first emission and after the last; a host that emits all day
// must keep them level.
// SO_EMISSAO=1 times the export call alone, nothing else per document, so
// that a count of system calls (strace -f -c) divides by the documents.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "KovrenaFramework.h"
#include "ambiente_bench.h"
#include "config/config_empresa.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "emissao_bench.h"
#include "foundation/criptografia.h"
#include "foundation/datahora.h"
#include "foundation/log.h"
#include "ledger/controle_sequencial.h"
#include "ledger/controle_sequencial_db.h"
#include "nfe/nfce.h"
#include "service/gerenciamento.h"
#include "service/gerente_documentos.h"
#include "servico_nuvem.h"
#include "transmission/envia_http_new.h"

namespace {

double mediana(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

long falhasDePagina() {
    struct rusage u;
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_minflt + u.ru_majflt;
}

double cpuDaThreadUs() {
    struct timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// Wall time of f in microseconds; its thread CPU time into *cpu if given.
template <class F>
double cronometra(F f, bool* ok, double* cpu = nullptr) {
    double c = cpuDaThreadUs();
    auto a = std::chrono::steady_clock::now();
    *ok = f() && *ok;
    double r = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count();
    if (cpu) *cpu = cpuDaThreadUs() - c;
    return r;
}

bool postSoap(const std::string& endereco, const std::string& envelope) {
    EnviaHTTPNew http;
    http.setTimeouts(4, 10);
    char* resposta = nullptr;
    int tamanho = 0;
    int rc = http.PostSoap(endereco.c_str(), nullptr, envelope.c_str(), envelope.size(), &resposta, &tamanho);
    free(resposta);
    return rc == 0 && tamanho > 0;
}

void BM_EmissaoNFCe50Envio(benchmark::State& state) {
    InstalacaoBench instalacao;
    std::unique_ptr<standin::ServicoNuvem> servico = preparaEmissao(instalacao, state);
    if (!servico) return;
    const std::string url = servico->url();

    const std::string envio = envio50();
    auto emite = [&] { return emiteAutorizada(envio); };
    bool ok = emite();   // the login and the first connections happen here
    if (!ok || servico->enviosSoap().empty()) {
        state.SkipWithError("emissao nao autorizada");
        return;
    }
    const std::string envelope = servico->enviosSoap().back().corpo;
    // Whatever the login's forced queries left, the company is up to date.
    if (!semeiaEmpresa()) {
        state.SkipWithError("empresa");
        return;
    }
    const std::string endereco = url + "/arecepcao.aspx";

    ControleSequencialNFCe controle;
    char cnpjSeq[] = "99999999000191";   // a series of its own: the documents' numbers stay untouched
    std::vector<double> total, soap, numero, numeroSemSync, conversao, construcao, cpu, falhas, falhasPost;
    auto numera = [&] { return numeraUmaVez(controle, cnpjSeq); };
    const bool soEmissao = getenv("SO_EMISSAO") != nullptr;
    const int descritoresAntes = descritoresAbertos();
    for (auto _ : state) {
        if (soEmissao) {
            total.push_back(cronometra(emite, &ok));
            continue;
        }
        double cpuEmissao = 0, cpuPost = 0;
        long f0 = falhasDePagina();
        total.push_back(cronometra(emite, &ok, &cpuEmissao));
        long f1 = falhasDePagina();
        soap.push_back(cronometra([&] { return postSoap(endereco, envelope); }, &ok, &cpuPost));
        falhas.push_back((double)(f1 - f0));
        falhasPost.push_back((double)(falhasDePagina() - f1));
        double cpuN = 0, cpuNs = 0;
        numero.push_back(cronometra(numera, &ok, &cpuN));
        // The switch takes effect at the connection's next use, as a pragma:
        // an untimed number after each switch keeps it out of both the
        // measures and the next emission.
        ControleSequencialDB::sincronizaDiscoParaMedicao(false);
        ok = numera() && ok;
        numeroSemSync.push_back(cronometra(numera, &ok, &cpuNs));
        cpu.push_back(cpuEmissao - cpuPost - (cpuN - cpuNs));
        ControleSequencialDB::sincronizaDiscoParaMedicao(true);
        ok = numera() && ok;
        // Conversion, then the build without a number, on the engine's
        // current company.
        std::unique_ptr<NFCe> nf(new NFCe(1));
        std::string copia = envio;
        conversao.push_back(cronometra([&] {
            nf->entradaDados(&copia[0]);
            return nf->documentoEntrada != nullptr;
        }, &ok));
        construcao.push_back(cronometra([&] {
            nf->novoDocumento();
            return nf->documentoNFCe(0) != nullptr;
        }, &ok));
    }
    if (!ok) state.SkipWithError("uma das medidas falhou");
    state.counters["descritores_antes"] = descritoresAntes;
    state.counters["descritores_depois"] = descritoresAbertos();
    double t = mediana(total);
    state.counters["total_us"] = t;
    state.counters["soap_resposta_us"] = mediana(soap);
    double sincronia = mediana(numero) - mediana(numeroSemSync);
    state.counters["numero_us"] = mediana(numero);
    state.counters["numero_sem_sync_us"] = mediana(numeroSemSync);
    state.counters["sincronia_us"] = sincronia;
    state.counters["biblioteca_us"] = t - mediana(soap) - sincronia;
    state.counters["conversao_us"] = mediana(conversao);
    state.counters["construcao_us"] = mediana(construcao);
    state.counters["cpu_biblioteca_us"] = mediana(cpu);
    state.counters["documentos_por_segundo"] = t > 0 ? 1e6 / t : 0;
    state.counters["envelope_bytes"] = (double)envelope.size();
    state.counters["falhas_pagina"] = mediana(falhas);
    state.counters["falhas_pagina_post"] = mediana(falhasPost);

    finalizaGerenciamentoDocumentos();
    EnviaHTTPNew::setArquivoCAPadrao(nullptr);
    geral.empresa = nullptr;
    delete geral.configEmpresa;
    geral.configEmpresa = nullptr;
    servico.reset();
}

}  // namespace

BENCHMARK(BM_EmissaoNFCe50Envio)->Unit(benchmark::kMillisecond)->Iterations(200);
