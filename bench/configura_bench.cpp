// Cost of one setting read and one write through the configuration store.
// Every call runs its statement on the process's one connection to the
// parameter database; a read repeated while the file is unchanged is
// answered from memory, and the "Fresca" rows measure a read right after
// another connection's commit, which must go to SQLite. The application
// directory is a temporary folder, never the real one.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <sqlite3.h>

#include "config/config_empresa.h"
#include "config/configura.h"
#include "config/empresa.h"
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

// The same read when another connection committed just before: the header
// moved, so the answer comes from SQLite again. The commit itself is outside
// the timing.
void BM_ParametroValorStrFresca(benchmark::State& state) {
    Configura* cfg = instalacao().cfg;
    sqlite3* outro = nullptr;
    {
        ParametroConfiguracaoDB db;
        sqlite3_open(db.caminhoBanco(), &outro);
    }
    sqlite3_exec(outro, "PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string sql = "UPDATE PARAMETRO SET VALOR='" + std::to_string(i++) + "' WHERE NOME='CHAVE_1';";
        sqlite3_exec(outro, sql.c_str(), nullptr, nullptr, nullptr);
        state.ResumeTiming();
        char* v = cfg->ParametroValorStr("LOG_NIVEL");
        benchmark::DoNotOptimize(v);
        free(v);
    }
    sqlite3_close(outro);
}
BENCHMARK(BM_ParametroValorStrFresca)->Repetitions(5)->ReportAggregatesOnly(true);

// The company lookup of every emission (one row of 49 columns).
void BM_BuscaEmpresa(benchmark::State& state) {
    instalacao();
    {
        ConfigEmpresaDB db;
        db.Inicializa();
        db.InsereEmpresa(2, "11222333000181", "11222333000181", nullptr, nullptr, "acesso-0123456789",
                         "parceiro-0123456789");
    }
    ConfigEmpresaDB db;
    for (auto _ : state) benchmark::DoNotOptimize(db.BuscaEmpresa("11222333000181", 2));
}
BENCHMARK(BM_BuscaEmpresa)->Repetitions(5)->ReportAggregatesOnly(true);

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
