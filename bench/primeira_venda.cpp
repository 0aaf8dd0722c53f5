// The first sale of a process against the tenth, with the cloud service
// answering every request after 200 ms (the stand-in on the loopback
// interface; the company's certificate and company answers of examples/).
// Each iteration is a process start on a day whose answers are already
// stored: the library is shut down and the next export starts it again,
// as a new process does. Medians:
//  - primeira_ms: the first KovrenaFramework_EmiteDocumento after the start;
//  - decima_ms: the tenth;
//  - pedidos_primeira, pedidos_decima: the requests each made to the service
//    (the sale is one; the rest are the company and certificate queries).
// A start marks every deferred cloud query, and the first emission runs
// them forced whatever is stored: that is the difference between the two.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "emissao_bench.h"
#include "service/gerente_documentos.h"

namespace {

const int ATRASO_MS = 200;

double mediana(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The first element's name of a document.
std::string raiz(const std::string& xml) {
    size_t i = 0;
    while ((i = xml.find('<', i)) != std::string::npos && i + 1 < xml.size() &&
           (xml[i + 1] == '?' || xml[i + 1] == '!'))
        i++;
    if (i == std::string::npos) return "";
    size_t f = xml.find_first_of(" \t\r\n/>", i + 1);
    return f == std::string::npos ? "" : xml.substr(i + 1, f - i - 1);
}

void BM_PrimeiraEDecimaVenda(benchmark::State& state) {
    InstalacaoBench inst;
    auto servico = preparaEmissao(inst, state);
    if (!servico) return;
    std::string certificado, empresa;
    if (!standin::respostasDeExemplo(KOVRENA_EXEMPLOS, &certificado, &empresa)) {
        state.SkipWithError("respostas de exemplo");
        return;
    }
    servico->manipulaSoap([certificado, empresa](const standin::EnvioSoap& e) {
        const std::string r = raiz(e.documento);
        standin::RespostaSoap resposta =
            r == "Consulta"          ? standin::RespostaSoap::codigo(100, "Consulta realizada", {certificado})
            : r == "ConsultaEmpresa" ? standin::RespostaSoap::codigo(100, "Consulta realizada", {empresa})
                                     : standin::autorizaComProcessado(e);
        return resposta.atraso(ATRASO_MS);
    });
    std::string envio = envio50();
    auto emite = [&](size_t* pedidos) {
        size_t antes = servico->enviosSoap().size();
        auto a = std::chrono::steady_clock::now();
        std::string copia = envio;
        const char* r = KovrenaFramework_EmiteDocumento(&copia[0], nullptr);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
        if (!r || !strstr(r, "SitCodigo&gt;100&lt;")) {
            fprintf(stderr, "%s\n", r ? r : "(null)");
            state.SkipWithError("venda nao autorizada");
        }
        *pedidos = servico->enviosSoap().size() - antes;
        return ms;
    };
    // A first day: the answers are asked and stored.
    size_t pedidos = 0;
    emite(&pedidos);
    std::vector<double> primeira, decima, pedidosPrimeira, pedidosDecima;
    for (auto _ : state) {
        finalizaGerenciamentoDocumentos();
        primeira.push_back(emite(&pedidos));
        pedidosPrimeira.push_back((double)pedidos);
        for (int i = 2; i < 10; i++) emite(&pedidos);
        decima.push_back(emite(&pedidos));
        pedidosDecima.push_back((double)pedidos);
    }
    state.counters["primeira_ms"] = mediana(primeira);
    state.counters["decima_ms"] = mediana(decima);
    state.counters["pedidos_primeira"] = mediana(pedidosPrimeira);
    state.counters["pedidos_decima"] = mediana(pedidosDecima);
    finalizaGerenciamentoDocumentos();
}
BENCHMARK(BM_PrimeiraEDecimaVenda)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
