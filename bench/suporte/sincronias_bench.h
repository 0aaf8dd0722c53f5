#ifndef KOVRENA_BENCH_SINCRONIAS_BENCH_H
#define KOVRENA_BENCH_SINCRONIAS_BENCH_H

#include <map>
#include <string>

// Disk syncs of this process. A program that compiles sincronias_bench.cpp
// in (and exports fsync, fdatasync and sync_file_range: see CMakeLists.txt)
// takes them in place of libc's, also inside the shared SQLite library, and
// counts each one before making it.
namespace sincronias {

// Syncs since the process started.
long total();
// Milliseconds added to each sync, as slow storage would (0: none).
void defineAtrasoMs(int ms);
// While on, each sync is also counted under the name of what it synced: the
// file's base name, a folder's name with a final '/'.
void registraArquivos(bool registra);
std::map<std::string, long> porArquivo();

// What a synced file is, by its name as porArquivo gives it: parametros
// (ParametroConfiguracao.db and its journal), empresas (ConfigEmpresa.db),
// sequencial (ControleSequencial.db and its log), chave (the protection key
// file), pastas (folders: a file's name made durable) or outros.
extern const char* const GRUPOS[6];
std::string grupo(const std::string& nome);

}  // namespace sincronias

#endif
