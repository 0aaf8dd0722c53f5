/*
 * Each thread keeps a pointer to its emission lock, so a wait deep in a call can unlock and relock
 * it without being handed it; the give-up flag is shared by the whole process.
 */
#include "foundation/espera_externa.h"

#include <atomic>

namespace {
thread_local std::unique_lock<std::mutex>* travaDaThread = nullptr;
std::atomic<bool> abandonadas{false};
}  // namespace

TravaDaEmissao::TravaDaEmissao(std::unique_lock<std::mutex>& trava) : anterior(travaDaThread) {
    travaDaThread = &trava;
}

TravaDaEmissao::~TravaDaEmissao() { travaDaThread = anterior; }

EsperaForaDaTrava::EsperaForaDaTrava() : solta(nullptr) {
    // A wait inside a wait, or one outside any emission: nothing to let go.
    if (travaDaThread && travaDaThread->owns_lock()) {
        solta = travaDaThread;
        solta->unlock();
    }
}

EsperaForaDaTrava::~EsperaForaDaTrava() {
    // solta is null in a nested wait, so only the outer one relocks.
    if (solta) solta->lock();
}

bool travaDaEmissaoTomada() { return travaDaThread && travaDaThread->owns_lock(); }

void abandonaEsperas() { abandonadas.store(true); }

bool esperasAbandonadas() { return abandonadas.load(std::memory_order_relaxed); }
