#ifndef KOVRENA_FOUNDATION_AMBIENTE_H
#define KOVRENA_FOUNDATION_AMBIENTE_H

#include <stdint.h>
#include <time.h>

#include <atomic>

// The library's one door to the outside world: the wall clock, sleeping,
// the fixed application directory and the directories in force
// (diretorios() below). Everything that depends on time or on those
// directories goes through here, so tests can replace it (a fake clock
// whose sleep advances time, an application directory inside a temporary
// folder). Never exported from the shared library.
class Ambiente {
public:
    virtual ~Ambiente() {}
    // Wall-clock now (CLOCK_REALTIME).
    virtual void agora(struct timespec* ts);
    // Sleeps for the given milliseconds; 0 returns at once.
    virtual void dorme(unsigned long milissegundos);
    // The application directory, with its final '/': "/usr/bin/KovrenaFW/".
    virtual const char* diretorioAplicacao();
    // Bytes an unprivileged writer still has on the disk of caminho
    // (statvfs); false when it cannot be read.
    virtual bool espacoLivre(const char* caminho, unsigned long long* bytes);
};

// The environment in force (never NULL).
Ambiente* ambienteAtual();
// Installs an environment (not owned) and returns the previous one; NULL
// restores the real one. Set before any thread of the library starts.
Ambiente* defineAmbiente(Ambiente* novo);

// The two directories in force: the base directory (logs, pending documents,
// receipts, caches) and the application directory (the databases). Each ends
// in a separator, or is NULL until start-up sets it. Other threads (the log,
// printers, housekeeping) read them without a lock, so a new value is
// published with release/acquire and a replaced text stays allocated for the
// life of the process: changes are rare (start-up, the host's
// reconfiguration), and a reader never touches released memory.
class Diretorios {
public:
    const char* base() const { return atualBase.load(std::memory_order_acquire); }
    const char* aplicacao() const { return atualAplicacao.load(std::memory_order_acquire); }
    // A copy is kept; a missing final separator is added; NULL clears.
    void defineBase(const char* caminho);
    void defineAplicacao(const char* caminho);
    // Counts every change of either directory, so that whoever keeps
    // something derived from them (the log's open file) can tell it is stale.
    unsigned long geracao() const { return contador.load(std::memory_order_acquire); }

private:
    void publica(std::atomic<const char*>& destino, const char* caminho);

    std::atomic<const char*> atualBase{nullptr};
    std::atomic<const char*> atualAplicacao{nullptr};
    std::atomic<unsigned long> contador{0};
};

// The process's directories (built on first use, never destroyed).
Diretorios& diretorios();

// Shorthands over ambienteAtual().
time_t agoraSegundos();
int64_t agoraMilissegundos();
void dormeMS(unsigned long milissegundos);
// A deadline is an instant of agoraMilissegundos(); 0 stands for none.
// What is left of a wait of ms before it: ms itself without a deadline, 0
// once it passed.
int esperaAtePrazo(int64_t prazo, int ms);
bool prazoVencido(int64_t prazo);

extern const char* const DIRETORIO_APLICACAO_PADRAO;  // "/usr/bin/KovrenaFW/"

#endif
