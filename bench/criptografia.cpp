// Digests and base64 of the library against calling OpenSSL directly, over
// the sizes that matter (a QR-code text, an NF-e, a batch).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include <openssl/evp.h>

#include "foundation/criptografia.h"
#include "foundation/digitos.h"

namespace {

std::vector<unsigned char> dados(size_t n) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; i++) v[i] = static_cast<unsigned char>(i * 131 + 17);
    return v;
}

void BM_str2sha1(benchmark::State& state) {
    auto v = dados(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        unsigned char* d = str2sha1(v.data(), static_cast<int>(v.size()));
        benchmark::DoNotOptimize(d);
        free(d);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_str2sha256(benchmark::State& state) {
    auto v = dados(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        unsigned char* d = str2sha256(v.data(), static_cast<int>(v.size()));
        benchmark::DoNotOptimize(d);
        free(d);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The plain OpenSSL call a caller would otherwise write.
void BM_OpenSSL_EVP_Digest(benchmark::State& state, const EVP_MD* (*md)()) {
    auto v = dados(static_cast<size_t>(state.range(0)));
    unsigned char saida[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    for (auto _ : state) {
        EVP_Digest(v.data(), v.size(), saida, &n, md(), NULL);
        benchmark::DoNotOptimize(saida);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_base64_encode(benchmark::State& state) {
    auto v = dados(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        size_t n = 0;
        char* t = base64_encode(v.data(), v.size(), &n);
        benchmark::DoNotOptimize(t);
        free(t);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_base64(benchmark::State& state) {
    auto v = dados(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        char* t = base64(v.data(), static_cast<long>(v.size()));
        benchmark::DoNotOptimize(t);
        free(t);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_OpenSSL_EVP_EncodeBlock(benchmark::State& state) {
    auto v = dados(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // Same work as the library's function: a heap result per call.
        unsigned char* t = static_cast<unsigned char*>(malloc(4 * ((v.size() + 2) / 3) + 1));
        EVP_EncodeBlock(t, v.data(), static_cast<int>(v.size()));
        benchmark::DoNotOptimize(t);
        free(t);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_base64_decode(benchmark::State& state) {
    auto v = dados(static_cast<size_t>(state.range(0)));
    size_t n = 0;
    char* texto = base64_encode(v.data(), v.size(), &n);
    for (auto _ : state) {
        size_t m = 0;
        unsigned char* d = base64_decode(texto, n, &m);
        benchmark::DoNotOptimize(d);
        free(d);
    }
    free(texto);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_OpenSSL_EVP_DecodeBlock(benchmark::State& state) {
    auto v = dados(static_cast<size_t>(state.range(0)));
    size_t n = 0;
    char* texto = base64_encode(v.data(), v.size(), &n);
    for (auto _ : state) {
        unsigned char* d = static_cast<unsigned char*>(malloc(n / 4 * 3 + 10));
        EVP_DecodeBlock(d, reinterpret_cast<unsigned char*>(texto), static_cast<int>(n));
        benchmark::DoNotOptimize(d);
        free(d);
    }
    free(texto);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_protege(benchmark::State& state) {
    std::string texto(static_cast<size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        unsigned char* c = NULL;
        unsigned long n = 0;
        seguranca_criptografa_dados(reinterpret_cast<unsigned char*>(&texto[0]), texto.size() + 1, &c, &n);
        benchmark::DoNotOptimize(c);
        free(c);
    }
}

}  // namespace

BENCHMARK(BM_str2sha1)->Arg(64)->Arg(1024)->Arg(16384)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_OpenSSL_EVP_Digest, sha1, EVP_sha1)->Arg(64)->Arg(1024)->Arg(16384)->Arg(1 << 20);
BENCHMARK(BM_str2sha256)->Arg(64)->Arg(1024)->Arg(16384)->Arg(1 << 20);
BENCHMARK_CAPTURE(BM_OpenSSL_EVP_Digest, sha256, EVP_sha256)->Arg(64)->Arg(1024)->Arg(16384)->Arg(1 << 20);
BENCHMARK(BM_base64_encode)->Arg(64)->Arg(1024)->Arg(16384)->Arg(1 << 20);
BENCHMARK(BM_base64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_OpenSSL_EVP_EncodeBlock)->Arg(64)->Arg(1024)->Arg(16384)->Arg(1 << 20);
BENCHMARK(BM_base64_decode)->Arg(1024)->Arg(16384)->Arg(1 << 20);
BENCHMARK(BM_OpenSSL_EVP_DecodeBlock)->Arg(1024)->Arg(16384)->Arg(1 << 20);
BENCHMARK(BM_protege)->Arg(32)->Arg(1024);
