// Throughput of the runtime pieces every emission goes through: log lines,
// heap-string growth and splitting.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "foundation/arquivos.h"
#include "foundation/fila.h"
#include "foundation/log.h"
#include "foundation/texto.h"

static void BM_LogLinha(benchmark::State& state) {
    char modelo[] = "/tmp/kovrena-bench-XXXXXX";
    char* dir = mkdtemp(modelo);
    if (!dir) {
        state.SkipWithError("mkdtemp");
        return;
    }
    configura_diretorio_base_padrao(dir);
    Log log;
    log.inicia();
    for (auto _ : state) {
        log.loga(Log::APP, Log::INFO, 1, "GerenteDocumentos::enviaListaDocumentos - documento %d chave=%s", 42,
                 "352*****************************************015");
    }
    log.sincroniza();
    std::string comando = std::string(dir);
    Fila* lista = le_diretorio(dir);
    for (int i = 0; i < lista->length(); i++) {
        std::string nome = (const char*)lista->peek(i);
        if (nome != "." && nome != "..") unlink((comando + "/" + nome).c_str());
    }
    ApagaListaGenerica(lista);
    rmdir(dir);
    configura_diretorio_base_padrao(nullptr);
}
BENCHMARK(BM_LogLinha);

static void BM_StringcatFormato(benchmark::State& state) {
    for (auto _ : state) {
        char* s = nullptr;
        for (int i = 0; i < state.range(0); i++) stringcatFormato(&s, "<det nItem=\"%d\"><prod/></det>", i);
        benchmark::DoNotOptimize(s);
        free(s);
    }
}
BENCHMARK(BM_StringcatFormato)->Arg(50)->Arg(500);

static void BM_Split(benchmark::State& state) {
    std::string texto;
    for (int i = 0; i < 200; i++) texto += "CAMPO" + std::to_string(i) + "|";
    for (auto _ : state) {
        Fila* f = split(texto.c_str(), "|");
        benchmark::DoNotOptimize(f);
        ApagaListaGenerica(f);
    }
}
BENCHMARK(BM_Split);
