// Cost of one setting read and one write through the configuration store.
// Every call runs its statement on the process's one connection to the
// parameter database. The application directory is a
// temporary folder, never the real one.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "config/configura.h"
#include "config/parametro_configuracao_db.h"
#include "foundation/ambiente.h"
#include "foundation/arquivos.h"

namespace {

struct Instalacao {
    Instalacao() {
        setenv("KOVRENA_CHAVE_PROTECAO", "000102030405060708090a0b0c0d0e0f", 1);
        cfg = new Configura();
        cfg->GravaParametro("LOG_NIVEL", "2");
        cfg->GravaParametro("CRYPTO.ChaveAcesso", "0123456789abcdef0123456789abcdef");
        for (int i = 0; i < 60; ++i) {
            std::string nome = "CHAVE_" + std::to_string(i);
            cfg->GravaParametro(nome.c_str(), "valor de tamanho comum para um parametro");
        }
    }
    ~Instalacao() { delete cfg; }
    // The store lives in the program's temporary application directory.
    Configura* cfg;
};

Instalacao& instalacao() {
    static Instalacao i;
    return i;
}

void BM_ParametroValorStr(benchmark::State& state) {
    Configura* cfg = instalacao().cfg;
    for (auto _ : state) {
        char* v = cfg->ParametroValorStr("LOG_NIVEL");
        benchmark::DoNotOptimize(v);
        free(v);
    }
}
BENCHMARK(BM_ParametroValorStr)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ParametroExiste(benchmark::State& state) {
    Configura* cfg = instalacao().cfg;
    for (auto _ : state) benchmark::DoNotOptimize(cfg->ParametroExiste("LOG_NIVEL"));
}
BENCHMARK(BM_ParametroExiste)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ParametroValorStrCrypto(benchmark::State& state) {
    Configura* cfg = instalacao().cfg;
    for (auto _ : state) {
        char* v = cfg->ParametroValorStr("CRYPTO.ChaveAcesso");
        benchmark::DoNotOptimize(v);
        free(v);
    }
}
BENCHMARK(BM_ParametroValorStrCrypto)->Repetitions(5)->ReportAggregatesOnly(true);

// The usual reader: existence test, then the value.
void BM_ExisteEValor(benchmark::State& state) {
    Configura* cfg = instalacao().cfg;
    for (auto _ : state) {
        if (cfg->ParametroExiste("LOG_NIVEL")) benchmark::DoNotOptimize(cfg->ParametroValorNum("LOG_NIVEL"));
    }
}
BENCHMARK(BM_ExisteEValor)->Repetitions(5)->ReportAggregatesOnly(true);

// The parts of one read: the object (with its table check) and the query.
void BM_SoAbreEChecaTabela(benchmark::State& state) {
    instalacao();
    for (auto _ : state) {
        ParametroConfiguracaoDB db;
        benchmark::DoNotOptimize(&db);
    }
}
BENCHMARK(BM_SoAbreEChecaTabela)->Repetitions(5)->ReportAggregatesOnly(true);

// A write that changes the value (so a statement and a commit every time).
void BM_GravaParametro(benchmark::State& state) {
    Configura* cfg = instalacao().cfg;
    int i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(cfg->GravaParametro("TEMPO_VERIFICACAO", 300 + (i++ & 1)));
}
BENCHMARK(BM_GravaParametro)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

// A write of the value already stored: read and compare only.
void BM_GravaParametroSemMudanca(benchmark::State& state) {
    Configura* cfg = instalacao().cfg;
    cfg->GravaParametro("RETORNO_FORMATO", 1);
    for (auto _ : state) benchmark::DoNotOptimize(cfg->GravaParametro("RETORNO_FORMATO", 1));
}
BENCHMARK(BM_GravaParametroSemMudanca)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
