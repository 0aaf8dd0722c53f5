#include "foundation/apos_fork.h"

#include <new>

namespace {

struct Registro {
    std::mutex m;
    RegistroFork* primeiro = nullptr;
    RegistroFork* ultimo = nullptr;
};

std::atomic<unsigned> geracao{0};

Registro& registro();

// The registry's own lock is held across the fork, so that no registration
// is half made in the child.
void antesDoFork() {
    Registro& r = registro();
    r.m.lock();
    for (RegistroFork* e = r.ultimo; e; e = e->anterior)
        if (e->antes) e->antes();
}
void noPaiAposFork() {
    Registro& r = registro();
    for (RegistroFork* e = r.primeiro; e; e = e->proximo)
        if (e->pai) e->pai();
    r.m.unlock();
}
void noFilhoAposFork() {
    Registro& r = registro();
    geracao.fetch_add(1, std::memory_order_acq_rel);
    for (RegistroFork* e = r.primeiro; e; e = e->proximo)
        if (e->filho) e->filho();
    // Held by this very thread since antesDoFork.
    r.m.unlock();
}

// Never destroyed: registrations of static objects end during exit.
Registro& registro() {
    static Registro* r = [] {
        Registro* novo = new Registro;
        pthread_atfork(antesDoFork, noPaiAposFork, noFilhoAposFork);
        return novo;
    }();
    return *r;
}

}  // namespace

RegistroFork::RegistroFork(std::function<void()> f, std::function<void()> a, std::function<void()> p)
    : filho(std::move(f)), antes(std::move(a)), pai(std::move(p)) {
    Registro& r = registro();
    std::lock_guard<std::mutex> t(r.m);
    anterior = r.ultimo;
    if (r.ultimo) r.ultimo->proximo = this;
    else r.primeiro = this;
    r.ultimo = this;
}

RegistroFork::~RegistroFork() {
    Registro& r = registro();
    std::lock_guard<std::mutex> t(r.m);
    if (anterior) anterior->proximo = proximo;
    else r.primeiro = proximo;
    if (proximo) proximo->anterior = anterior;
    else r.ultimo = anterior;
}

// The old object is not destroyed: its owner thread is gone, and destroying
// a held lock is what must not happen.
void recriaNoFilho(std::mutex& m) { new (&m) std::mutex(); }
void recriaNoFilho(std::recursive_mutex& m) { new (&m) std::recursive_mutex(); }
void recriaNoFilho(pthread_mutex_t& m) { pthread_mutex_init(&m, nullptr); }
void recriaNoFilho(std::condition_variable& c) { new (&c) std::condition_variable(); }

unsigned geracaoFork() {
    (void)registro();
    return geracao.load(std::memory_order_acquire);
}

bool primeiroUsoAposFork(std::atomic<unsigned>& marca) {
    const unsigned atual = geracaoFork();
    unsigned vista = marca.load(std::memory_order_acquire);
    return vista != atual && marca.compare_exchange_strong(vista, atual, std::memory_order_acq_rel);
}
