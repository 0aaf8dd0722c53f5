#ifndef KOVRENA_FOUNDATION_ESPERA_EXTERNA_H
#define KOVRENA_FOUNDATION_ESPERA_EXTERNA_H

#include <mutex>

// A wait on a peer (the service, a fiscal device, a printer) never holds the
// emission lock: the thread that holds it names it here for its span
// (TravaDaEmissao), and each such wait (EsperaForaDaTrava) lets it go for its
// own span and takes it back after. What the holder read before the wait may
// have been changed by another emission when it gets the lock back: only
// this thread's own state (its documents, its records, its current company)
// carries across.

// Names trava as this thread's emission lock while it lives (the one named
// before comes back after).
class TravaDaEmissao {
public:
    explicit TravaDaEmissao(std::unique_lock<std::mutex>& trava);
    ~TravaDaEmissao();
    TravaDaEmissao(const TravaDaEmissao&) = delete;
    TravaDaEmissao& operator=(const TravaDaEmissao&) = delete;

private:
    std::unique_lock<std::mutex>* anterior;
};

// Lets go of this thread's emission lock, when it holds one, until it ends.
// Never made while the thread holds a lock taken after the emission lock:
// the emission lock is taken back with it held.
class EsperaForaDaTrava {
public:
    EsperaForaDaTrava();
    ~EsperaForaDaTrava();
    EsperaForaDaTrava(const EsperaForaDaTrava&) = delete;
    EsperaForaDaTrava& operator=(const EsperaForaDaTrava&) = delete;

private:
    std::unique_lock<std::mutex>* solta;
};

// True while this thread holds a named emission lock (for tests and checks).
bool travaDaEmissaoTomada();

// At the process's exit every wait on a peer is given up: the process ends
// within moments whatever a service, a device or a printer does. A call that
// was waiting ends as its deadline would have ended it (its outcome unknown
// where it may have reached the peer, kept for the next process).
void abandonaEsperas();
bool esperasAbandonadas();

#endif
