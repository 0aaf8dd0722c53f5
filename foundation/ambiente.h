#ifndef KOVRENA_FOUNDATION_AMBIENTE_H
#define KOVRENA_FOUNDATION_AMBIENTE_H

#include <stdint.h>
#include <time.h>

// The library's one door to the outside world: the wall clock, sleeping and
// the fixed application directory. Everything that depends on time or on
// that directory goes through here, so tests can replace it (a fake clock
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
};

// The environment in force (never NULL).
Ambiente* ambienteAtual();
// Installs an environment (not owned) and returns the previous one; NULL
// restores the real one. Set before any thread of the library starts.
Ambiente* defineAmbiente(Ambiente* novo);

// Shorthands over ambienteAtual().
time_t agoraSegundos();
int64_t agoraMilissegundos();
void dormeMS(unsigned long milissegundos);

extern const char* const DIRETORIO_APLICACAO_PADRAO;  // "/usr/bin/KovrenaFW/"

#endif
