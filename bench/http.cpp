// Latency of one JSON POST to the loopback stand-in through EnviaHTTPNew,
// against a bare libcurl easy handle making the same request (a new handle
// per request). The counters give the median per request; BM_Razao
// interleaves both and reports their ratio.
//
// The HTTPS rows post a SOAP envelope through PostSoap (a new client per
// request, as the library's callers make them) and through one bare libcurl
// handle kept across requests, with the same verification against the
// stand-in's authority: the floor of a kept connection. BM_RazaoHTTPS
// interleaves both and reports the ratios of wall time and of the calling
// thread's CPU time (the stand-in answers on its own threads), for a tiny
// envelope (/0) and one of an emission's size (/46661).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "certificados_teste.h"
#include "servidor_http.h"
#include "transmission/envia_http_new.h"

namespace {

const char* const CORPO = "{\"EnvioPY\":{\"IdDocumento\":{\"CodTipoDocumento\":1,\"NumDocumento\":\"0000001\"}}}";

// Built on the first call and held through a pointer that is never deleted, so no destructor runs
// at process exit. Callers get the URL before their timed loop, which keeps the start-up out of
// the samples.
standin::ServidorHTTP& servidor() {
    static standin::ServidorHTTP* s = [] {
        auto* novo = new standin::ServidorHTTP();
        novo->responde("POST", "/aemision.aspx", standin::Resposta(200, "{\"Codigo\":100,\"Descricao\":\"ok\"}"));
        return novo;
    }();
    return *s;
}

std::string url() { return servidor().url() + "/aemision.aspx"; }

// The client is built and destroyed inside the call, so a sample covers its set-up and teardown as
// well as the request. The reply buffer is the caller's to free, and starting it at null keeps the
// free harmless when nothing was returned.
bool viaCliente(const std::string& endereco) {
    EnviaHTTPNew cliente;
    cliente.setUrl(endereco.c_str(), nullptr);
    char* resposta = nullptr;
    int tamanho = 0;
    int rc = cliente.PostJson(nullptr, nullptr, CORPO, strlen(CORPO), &resposta, &tamanho);
    free(resposta);
    return rc == 0 && tamanho > 0;
}

// libcurl may deliver one body in several pieces, none null-terminated, hence the append with an
// explicit length. Returning anything other than t * n would make the transfer fail with a write
// error.
size_t acumula(void* dados, size_t t, size_t n, void* alvo) {
    static_cast<std::string*>(alvo)->append(static_cast<char*>(dados), t * n);
    return t * n;
}

// No body size is set, so libcurl takes it with strlen, and it keeps only the pointer: CORPO has
// to stay valid through the perform. The header list isn't copied either, so it is freed after the
// transfer.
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

// Takes the vector by value because it sorts it, leaving the caller's samples in order of
// measurement. With an even count it picks the upper of the two middle values: for four samples,
// index 2, the third smallest. No samples gives 0.
double mediana(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Times one call of F in microseconds. F stands first in the && so that the request is still made
// after an earlier failure; the other way round, later samples would time nothing. Once false, *ok
// stays false.
template <bool (*F)(const std::string&)>
double cronometra(const std::string& endereco, bool* ok) {
    auto a = std::chrono::steady_clock::now();
    *ok = F(endereco) && *ok;
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count();
}

// One failed request marks the whole run as an error, since its time is among the samples. The
// median covers only the span inside cronometra, not the loop's own bookkeeping.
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

// Each iteration makes two requests, so the time the benchmark library prints for this row is
// their sum; the separate figures are in the counters. Alternating them exposes both sides to the
// same drift in machine load.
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
    // Above 1 the client is slower: medians of 300 and 200 us give 1.5. The test avoids dividing
    // by zero when there are no samples.
    state.counters["razao"] = mediana(simples) > 0 ? mediana(cliente) / mediana(simples) : 0;
}

const char* const ENVELOPE_INICIO =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap12:Envelope xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">"
    "<soap12:Body><Executar xmlns=\"http://www.kovrena.com.br/\"><Documento>";
const char* const ENVELOPE_FIM = "</Documento></Executar></soap12:Body></soap12:Envelope>";

// The envelope the HTTPS rows post: a tiny document, or one whose base64
// Documento brings it to about `bytes` (an emission's 50-item NFC-e is
// ~46.7 KB).
std::string envelope(size_t bytes) {
    std::string e = ENVELOPE_INICIO;
    const size_t moldura = e.size() + strlen(ENVELOPE_FIM);
    // 20 is the length of the fixed Base64 text below, so a request for 0 bytes yields the frame
    // plus 20, 254 bytes in all.
    if (bytes <= moldura + 20) {
        e += "PE5GZT4uLi48L05GZT4=";
    } else {
        static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // Rounding down to a multiple of 4 keeps the text valid Base64 without padding, at most 3
        // bytes short: 46661 less the 234-byte frame leaves 46427, cut to 46424, for an envelope
        // of 46658. As 7 and 64 share no factor, the step visits all 64 characters before
        // repeating.
        for (size_t i = 0; i < (bytes - moldura) / 4 * 4; i++) e += b64[(i * 7) % 64];
    }
    return e + ENVELOPE_FIM;
}

// What the HTTPS rows post now.
std::string envelopeAtual = envelope(0);

// The HTTPS stand-in with an authority of its own, in a folder of its own.
struct Seguro {
    standin::CertificadosTeste certs;
    std::unique_ptr<standin::ServidorHTTP> servidor;
    std::string endereco;
    bool ok = false;
    // Any early return leaves ok false, which the HTTPS rows test before posting. The certificates
    // come first because the server's options name them.
    Seguro() {
        char modelo[] = "/tmp/kovrena-bench-http-XXXXXX";
        if (!mkdtemp(modelo)) return;
        std::string erro;
        if (!standin::geraCertificadosTeste(modelo, &certs, &erro)) return;
        standin::OpcoesServidor o;
        o.certificado = certs.certificado;
        o.chave = certs.chave;
        servidor.reset(new standin::ServidorHTTP(o));
        servidor->responde("POST", "/arecepcao.aspx", standin::Resposta(200, "<retorno><cStat>100</cStat></retorno>"));
        endereco = servidor->url() + "/arecepcao.aspx";
        ok = servidor->ativo();
    }
};

// A single instance, so the authority the clients verify against is the one behind the running
// server. A failed set-up is kept too and isn't tried again.
Seguro& seguro() {
    static Seguro* s = new Seguro();
    return *s;
}

bool viaPostSoap(const std::string& endereco) {
    EnviaHTTPNew cliente;
    cliente.setArquivoCA(seguro().certs.ca.c_str());
    char* resposta = nullptr;
    int tamanho = 0;
    int rc = cliente.PostSoap(endereco.c_str(), nullptr, envelopeAtual.c_str(), envelopeAtual.size(), &resposta, &tamanho);
    free(resposta);
    return rc == 0 && tamanho > 0;
}

// One handle for the whole run, its options set once.
bool viaCurlGuardado(const std::string& endereco) {
    static CURL* h = nullptr;
    static struct curl_slist* cab = nullptr;
    static std::string resposta;
    // The address and the authority are fixed by the first call; a different endereco later would
    // be ignored. resposta is static because the handle keeps its address between calls. The
    // shared handle also means one thread at a time.
    if (!h) {
        h = curl_easy_init();
        cab = curl_slist_append(nullptr, "Accept: text/xml");
        cab = curl_slist_append(cab, "Content-Type: application/soap+xml; charset=utf-8");
        curl_easy_setopt(h, CURLOPT_URL, endereco.c_str());
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, cab);
        curl_easy_setopt(h, CURLOPT_CAINFO, seguro().certs.ca.c_str());
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, acumula);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &resposta);
    }
    // Set again on each call: libcurl keeps the pointer without copying the body, and
    // envelopeAtual is reassigned between runs, which can move its buffer and change its size.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, (long)envelopeAtual.size());
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, envelopeAtual.c_str());
    resposta.clear();
    return curl_easy_perform(h) == CURLE_OK && !resposta.empty();
}

// Counts only the calling thread's processor time, so waiting for the reply adds almost nothing. 2
// s and 500000 ns give 2000500.
double cpuUs() {
    struct timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// The first call to seguro() generates the certificates and starts the server, so it has to come
// before the loop.
template <bool (*F)(const std::string&)>
void seguroPedido(benchmark::State& state) {
    iniciaCurlGlobal();
    if (!seguro().ok) {
        state.SkipWithError("stand-in HTTPS");
        return;
    }
    std::vector<double> tempos;
    bool ok = true;
    for (auto _ : state) tempos.push_back(cronometra<F>(seguro().endereco, &ok));
    if (!ok) state.SkipWithError("pedido falhou");
    state.counters["mediana_us"] = mediana(tempos);
}

void BM_PostSoapHTTPS(benchmark::State& state) { seguroPedido<viaPostSoap>(state); }
void BM_CurlGuardadoHTTPS(benchmark::State& state) { seguroPedido<viaCurlGuardado>(state); }

void BM_RazaoHTTPS(benchmark::State& state) {
    iniciaCurlGlobal();
    if (!seguro().ok) {
        state.SkipWithError("stand-in HTTPS");
        return;
    }
    const std::string& endereco = seguro().endereco;
    // Both sides read this global, so it is set before the loop and they post identical bytes.
    envelopeAtual = envelope((size_t)state.range(0));
    std::vector<double> cliente, simples, cpuCliente, cpuSimples;
    bool ok = true;
    for (auto _ : state) {
        double c0 = cpuUs();
        cliente.push_back(cronometra<viaPostSoap>(endereco, &ok));
        // This reading closes the client's span and opens the curl handle's, so three readings
        // serve both differences.
        double c1 = cpuUs();
        simples.push_back(cronometra<viaCurlGuardado>(endereco, &ok));
        double c2 = cpuUs();
        cpuCliente.push_back(c1 - c0);
        cpuSimples.push_back(c2 - c1);
    }
    if (!ok) state.SkipWithError("pedido falhou");
    state.counters["postsoap_us"] = mediana(cliente);
    state.counters["curl_us"] = mediana(simples);
    state.counters["razao"] = mediana(simples) > 0 ? mediana(cliente) / mediana(simples) : 0;
    state.counters["postsoap_cpu_us"] = mediana(cpuCliente);
    state.counters["curl_cpu_us"] = mediana(cpuSimples);
    state.counters["razao_cpu"] = mediana(cpuSimples) > 0 ? mediana(cpuCliente) / mediana(cpuSimples) : 0;
    state.counters["conexoes"] = seguro().servidor->conexoes();
    state.counters["envelope_bytes"] = (double)envelopeAtual.size();
    // Puts the tiny envelope back for whichever row runs next, after envelope_bytes has read the
    // size used here.
    envelopeAtual = envelope(0);
}

}  // namespace

BENCHMARK(BM_EnviaHTTPNew_PostJson)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CurlSimples_PostJson)->Unit(benchmark::kMicrosecond);
// The count is fixed, giving each side 2000 samples, with the median at sorted index 1000.
BENCHMARK(BM_Razao)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_PostSoapHTTPS)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CurlGuardadoHTTPS)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RazaoHTTPS)->Unit(benchmark::kMicrosecond)->Iterations(2000)->Arg(0)->Arg(46661);
