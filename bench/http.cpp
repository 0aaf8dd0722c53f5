// Latency of one JSON POST to the loopback stand-in through EnviaHTTPNew,
// against a bare libcurl easy handle making the same request (also one
// handle per request, as the client does). The counters give the median
// per request; BM_Razao interleaves both and reports their ratio.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "servidor_http.h"
#include "transmission/envia_http_new.h"

namespace {

const char* const CORPO = "{\"EnvioPY\":{\"IdDocumento\":{\"CodTipoDocumento\":1,\"NumDocumento\":\"0000001\"}}}";

standin::ServidorHTTP& servidor() {
    static standin::ServidorHTTP* s = [] {
        auto* novo = new standin::ServidorHTTP();
        novo->responde("POST", "/aemision.aspx", standin::Resposta(200, "{\"Codigo\":100,\"Descricao\":\"ok\"}"));
        return novo;
    }();
    return *s;
}

std::string url() { return servidor().url() + "/aemision.aspx"; }

bool viaCliente(const std::string& endereco) {
    EnviaHTTPNew cliente;
    cliente.setUrl(endereco.c_str(), nullptr);
    char* resposta = nullptr;
    int tamanho = 0;
    int rc = cliente.PostJson(nullptr, nullptr, CORPO, strlen(CORPO), &resposta, &tamanho);
    free(resposta);
    return rc == 0 && tamanho > 0;
}

size_t acumula(void* dados, size_t t, size_t n, void* alvo) {
    static_cast<std::string*>(alvo)->append(static_cast<char*>(dados), t * n);
    return t * n;
}

bool viaCurl(const std::string& endereco) {
    CURL* h = curl_easy_init();
    if (!h) return false;
    struct curl_slist* cab = curl_slist_append(nullptr, "Accept: application/json");
    cab = curl_slist_append(cab, "Content-Type: application/json");
    std::string resposta;
    curl_easy_setopt(h, CURLOPT_URL, endereco.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, cab);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, CORPO);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, acumula);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &resposta);
    CURLcode rc = curl_easy_perform(h);
    curl_slist_free_all(cab);
    curl_easy_cleanup(h);
    return rc == CURLE_OK && !resposta.empty();
}

double mediana(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <bool (*F)(const std::string&)>
double cronometra(const std::string& endereco, bool* ok) {
    auto a = std::chrono::steady_clock::now();
    *ok = F(endereco) && *ok;
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count();
}

template <bool (*F)(const std::string&)>
void pedido(benchmark::State& state) {
    iniciaCurlGlobal();
    std::string endereco = url();
    std::vector<double> tempos;
    bool ok = true;
    for (auto _ : state) tempos.push_back(cronometra<F>(endereco, &ok));
    if (!ok) state.SkipWithError("pedido falhou");
    state.counters["mediana_us"] = mediana(tempos);
}

void BM_EnviaHTTPNew_PostJson(benchmark::State& state) { pedido<viaCliente>(state); }
void BM_CurlSimples_PostJson(benchmark::State& state) { pedido<viaCurl>(state); }

void BM_Razao(benchmark::State& state) {
    iniciaCurlGlobal();
    std::string endereco = url();
    std::vector<double> cliente, simples;
    bool ok = true;
    for (auto _ : state) {
        cliente.push_back(cronometra<viaCliente>(endereco, &ok));
        simples.push_back(cronometra<viaCurl>(endereco, &ok));
    }
    if (!ok) state.SkipWithError("pedido falhou");
    state.counters["cliente_us"] = mediana(cliente);
    state.counters["curl_us"] = mediana(simples);
    state.counters["razao"] = mediana(simples) > 0 ? mediana(cliente) / mediana(simples) : 0;
}

}  // namespace

BENCHMARK(BM_EnviaHTTPNew_PostJson)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CurlSimples_PostJson)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Razao)->Unit(benchmark::kMicrosecond)->Iterations(2000);
