// Cost of the money arithmetic the document builders run per item: reading
// an amount, a product, a rounding and the text written into the XML; and
// the same for the arbitrary-length decimals and the write buffer.
#include <benchmark/benchmark.h>

#include <string>

#include "foundation/bcd10.h"
#include "foundation/bignum.h"
#include "foundation/buffer_escrita.h"

static const char* const TEXTOS[] = {"12.5", "1234.5678", "-0.01", "99999.9999", "0.125", "429496.7295"};

static void BM_Bcd10Leitura(benchmark::State& state) {
    size_t i = 0;
    for (auto _ : state) {
        bcd10 v(TEXTOS[i++ % 6]);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_Bcd10Leitura);

static void BM_Bcd10Produto(benchmark::State& state) {
    bcd10 a("429496.7295"), b("1.0001");
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        bcd10 p = a * b;
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_Bcd10Produto);

static void BM_Bcd10Arredonda(benchmark::State& state) {
    bcd10 base("1234.5678");
    for (auto _ : state) {
        bcd10 v = base;
        benchmark::DoNotOptimize(v);
        v.Round(2);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_Bcd10Arredonda);

static void BM_Bcd10Formata(benchmark::State& state) {
    bcd10 base("1234567.891");
    for (auto _ : state) {
        bcd10 v = base;
        benchmark::DoNotOptimize(v.ToStr(1, 2, '.', ','));
    }
}
BENCHMARK(BM_Bcd10Formata);

static void BM_BignumProdutoFormata(benchmark::State& state) {
    bignum q("12.3456"), p("19.99");
    for (auto _ : state) {
        bignum t = q * p;
        benchmark::DoNotOptimize(t.ToStr(1, 2, 0, '.'));
    }
}
BENCHMARK(BM_BignumProdutoFormata);

// A receipt of about 40 KiB built line by line, as the print path does.
static void BM_BufferEscritaRecibo(benchmark::State& state) {
    for (auto _ : state) {
        BufferEscrita b;
        for (int i = 0; i < 1000; ++i) b.Insere("%03d PRODUTO %-20s %10.2f\n", i, "CAFE", 12.5);
        b.SubstituirTodos(const_cast<char*>("CAFE"), const_cast<char*>("CHA"));
        benchmark::DoNotOptimize(b.Str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1000 * 44);
}
BENCHMARK(BM_BufferEscritaRecibo);
