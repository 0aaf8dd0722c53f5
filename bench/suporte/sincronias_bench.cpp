/*
 * Counts this process's disk syncs by standing in front of three libc calls. Each wrapper passes
 * its descriptor to conta, which raises an atomic total, may record a name and may sleep, and then
 * forwards the same arguments to the real function. The switches are atomics read on each sync,
 * while the map of names is guarded by a mutex.
 */
#include "sincronias_bench.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

std::atomic<long> contagem{0};
std::atomic<int> atrasoMs{0};
std::atomic<bool> porNome{false};
std::mutex mutexNomes;
std::map<std::string, long> nomes;

// RTLD_NEXT searches after the module holding this code; a plain lookup could return the wrapper
// itself, which would then call itself without end.
template <class F>
F real(const char* nome) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, nome));
}

std::string nomeDe(int fd) {
    char caminho[64], alvo[4096];
    snprintf(caminho, sizeof caminho, "/proc/self/fd/%d", fd);
    // readlink writes no terminating zero, so the string is built from the returned length.
    ssize_t n = readlink(caminho, alvo, sizeof alvo - 1);
    if (n <= 0) return "?";
    std::string s(alvo, (size_t)n);
    struct stat st;
    bool pasta = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    size_t barra = s.find_last_of('/');
    if (barra != std::string::npos && s.size() > 1) s = s.substr(barra + 1);
    return pasta ? s + "/" : s;
}

void conta(int fd) {
    contagem.fetch_add(1);
    if (porNome.load()) {
        // The name is resolved before the lock is taken, and the delay further down comes after
        // its release, so neither holds up other threads.
        std::string nome = nomeDe(fd);
        std::lock_guard<std::mutex> trava(mutexNomes);
        nomes[nome]++;
    }
    int ms = atrasoMs.load();
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

namespace sincronias {

long total() { return contagem.load(); }

void defineAtrasoMs(int ms) { atrasoMs.store(ms); }

void registraArquivos(bool registra) {
    std::lock_guard<std::mutex> trava(mutexNomes);
    // Cleared only when switching on, so the counts can still be read after switching off.
    if (registra) nomes.clear();
    porNome.store(registra);
}

std::map<std::string, long> porArquivo() {
    std::lock_guard<std::mutex> trava(mutexNomes);
    return nomes;
}

const char* const GRUPOS[6] = {"parametros", "empresas", "sequencial", "chave", "pastas", "outros"};

std::string grupo(const std::string& nome) {
    if (!nome.empty() && nome.back() == '/') return "pastas";
    if (nome.rfind("ParametroConfiguracao.db", 0) == 0) return "parametros";
    // A prefix match, so ConfigEmpresa.db-journal also falls under empresas.
    if (nome.rfind("ConfigEmpresa.db", 0) == 0) return "empresas";
    if (nome.rfind("ControleSequencial.db", 0) == 0) return "sequencial";
    if (nome.rfind("chave_protecao", 0) == 0) return "chave";
    return "outros";
}

}  // namespace sincronias

// Taken in place of libc's, also for the shared SQLite library.
extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
    static auto f = real<int (*)(int)>("fsync");
    conta(fd);
    return f(fd);
}

extern "C" __attribute__((visibility("default"))) int fdatasync(int fd) {
    static auto f = real<int (*)(int)>("fdatasync");
    conta(fd);
    return f(fd);
}

extern "C" __attribute__((visibility("default"))) int sync_file_range(int fd, off64_t inicio, off64_t tamanho,
                                                                      unsigned int opcoes) {
    static auto f = real<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range");
    conta(fd);
    return f(fd, inicio, tamanho, opcoes);
}
