// One exchange of a 60 KB document through ComunicaKovrena with the cloud
// stand-in answering at once, against a bare PostSoap of the same envelope
// in the same process: the difference is the library's own work (build,
// digest, escaping, reply reading, logging). Medians per exchange.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "config/config_empresa.h"
#include "config/estado.h"
#include "documents/item_retorno.h"
#include "foundation/fila.h"
#include "foundation/log.h"
#include "service/documento_generico.h"
#include "servico_nuvem.h"
#include "transmission/comunica_kovrena.h"
#include "transmission/envia_http_new.h"

namespace {

const char* const CNPJ = "11222333000181";

struct Cenario {
    std::string pasta;
    std::unique_ptr<standin::ServicoNuvem> servico;
    std::string documento;
    bool ok = false;

    // A step that fails returns early with ok still false, which the benchmark tests before using
    // anything else here.
    Cenario() {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array.
        char modelo[] = "/tmp/kovrena-bench-nuvem-XXXXXX";
        if (!mkdtemp(modelo)) return;
        pasta = std::string(modelo) + "/";
        servico.reset(new standin::ServicoNuvem(pasta));
        if (!servico->ativo()) return;
        servico->empresa(CNPJ, "acesso-0123456789", "parceiro-0123456789");
        ConfigEmpresaDB banco;
        banco.Inicializa();
        banco.InsereEmpresa(2, CNPJ, CNPJ, "", "", "acesso-0123456789", "parceiro-0123456789");
        geral.inicializa();
        EnviaHTTPNew::setArquivoCAPadrao(servico->arquivoCA().c_str());
        geral.config.GravaParametro("URLConsulta", (servico->url() + "/aconsultadocumentos.aspx").c_str());
        Logger.inicia();
        // SEM_LOG=1 measures without writing the log, for comparison.
        if (getenv("SEM_LOG")) Logger.configuraRegistro(-1);
        std::string itens;
        // The loop stops on size, not on count: items are added until the text reaches 60000
        // bytes, so it passes that mark by less than one item.
        for (int i = 0; itens.size() < 60000; i++)
            itens += "<det nItem=\"" + std::to_string(i) + "\"><prod><xProd>PRODUTO &amp; CIA " + std::to_string(i) +
                     "</xProd><vProd>10.00</vProd></prod></det>";
        documento = std::string("<Consulta><CnpjEmissor>") + CNPJ + "</CnpjEmissor><tpAmb>2</tpAmb>" + itens +
                    "</Consulta>";
        ok = true;
    }
    ~Cenario() {
        EnviaHTTPNew::setArquivoCAPadrao(nullptr);
        // The service is stopped before its folder is removed. An empty pasta, left by a failed
        // mkdtemp, skips the removal.
        servico.reset();
        if (!pasta.empty()) {
            std::string c = "rm -rf '" + pasta + "'";
            if (system(c.c_str()) != 0) {}
        }
    }
};

Cenario& cenario() {
    static Cenario* c = new Cenario();
    return *c;
}

// Takes a copy, so sorting leaves the caller's samples in order. With an even count it returns the
// upper middle value: 1, 2, 3, 4 gives 3. An empty list gives 0.
double mediana(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool troca(DocumentoGeral* d) {
    ComunicaKovrena c;
    c.insereDocumento(d);
    c.executa(false);
    // Read before the return list is emptied.
    bool ok = c.status() == 1;
    c.limpaListaRetorno();
    return ok;
}

bool postSoap(const std::string& endereco, const std::string& envelope) {
    EnviaHTTPNew http;
    http.setTimeouts(4, 10);
    char* resposta = nullptr;
    int tamanho = 0;
    int rc = http.PostSoap(endereco.c_str(), nullptr, envelope.c_str(), envelope.size(), &resposta, &tamanho);
    // The reply buffer belongs to the caller; free also accepts the null left when no reply came.
    free(resposta);
    return rc == 0 && tamanho > 0;
}

double cpuThread() {
    struct timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // Microseconds: 2 s and 500000 ns give 2000500.
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// Wall time; *cpu gets the calling thread's CPU time (the stand-in answers
// on threads of its own, so this is the client side alone).
template <class F>
double cronometra(F f, bool* ok, double* cpu) {
    double c0 = cpuThread();
    // The wall clock is read inside the two CPU readings, so their cost stays out of the wall
    // time. f() stands left of && below and therefore runs even after an earlier failure.
    auto a = std::chrono::steady_clock::now();
    *ok = f() && *ok;
    double r = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count();
    *cpu = cpuThread() - c0;
    return r;
}

void BM_TrocaComunicaKovrena(benchmark::State& state) {
    Cenario& c = cenario();
    if (!c.ok) {
        state.SkipWithError("stand-in indisponivel");
        return;
    }
    DocumentoGenerico fabrica;
    std::unique_ptr<DocumentoGeral> d(fabrica.novoDocumento(&c.documento[0]));
    bool ok = troca(d.get());
    std::string envelope = c.servico->enviosSoap().back().corpo;
    std::string endereco = c.servico->url() + "/aconsultadocumentos.aspx";
    std::vector<double> troca_us, http_us, troca_cpu, http_cpu;
    double cpu = 0;
    for (auto _ : state) {
        // The two kinds of exchange alternate within a pass, so a slow spell of the machine weighs
        // on both medians.
        troca_us.push_back(cronometra([&] { return troca(d.get()); }, &ok, &cpu));
        // Saved at once, because the next cronometra call overwrites cpu.
        troca_cpu.push_back(cpu);
        http_us.push_back(cronometra([&] { return postSoap(endereco, envelope); }, &ok, &cpu));
        http_cpu.push_back(cpu);
    }
    if (!ok) state.SkipWithError("troca falhou");
    state.counters["troca_us"] = mediana(troca_us);
    state.counters["http_us"] = mediana(http_us);
    // A difference of medians, not the median of differences: 900 against 600 gives 300.
    state.counters["biblioteca_us"] = mediana(troca_us) - mediana(http_us);
    state.counters["biblioteca_cpu_us"] = mediana(troca_cpu) - mediana(http_cpu);
    state.counters["envelope_bytes"] = (double)envelope.size();
}

}  // namespace

BENCHMARK(BM_TrocaComunicaKovrena)->Unit(benchmark::kMicrosecond)->Iterations(300);
