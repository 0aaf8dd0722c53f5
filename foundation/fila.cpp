#include "foundation/fila.h"

#include "foundation/apos_fork.h"
#include "foundation/threads.h"

Fila::Fila()
    : quantidade(0), cabeca(nullptr), cauda(nullptr), indiceCursor(-1), noCursor(nullptr), geracao(geracaoFork()) {
    CriaMutex(&mutex);
}

// A list shared by threads may be locked by one of them at a fork: the
// child makes its lock afresh at its first use there.
pthread_mutex_t* Fila::trava() {
    if (primeiroUsoAposFork(geracao)) recriaNoFilho(mutex);
    return &mutex;
}

Fila::~Fila() {
    clean();
    FinalizarMutex(&mutex);
}

void Fila::put(void* item) {
    if (item == nullptr) return;
    No* no = new No{item, nullptr, nullptr};
    TravaMutex t(trava());
    no->anterior = cauda;
    if (cauda) cauda->proximo = no;
    else cabeca = no;
    cauda = no;
    quantidade++;
    indiceCursor = -1;
    noCursor = nullptr;
}

void* Fila::get() {
    No* no;
    {
        TravaMutex t(trava());
        no = cabeca;
        if (no == nullptr) return nullptr;
        cabeca = no->proximo;
        if (cabeca) cabeca->anterior = nullptr;
        else cauda = nullptr;
        quantidade--;
        indiceCursor = -1;
        noCursor = nullptr;
    }
    void* item = no->item;
    delete no;
    return item;
}

void* Fila::peek() {
    No* no = cabeca;
    return no ? no->item : nullptr;
}

void* Fila::peek(int indice) {
    TravaMutex t(trava());
    if (indice < 0 || indice >= quantidade) return nullptr;
    // Walk on from the cursor when it lies at or before the target, so a loop
    // over all positions costs one step per item.
    if (indiceCursor == -1 || indiceCursor > indice || noCursor == nullptr) {
        noCursor = cabeca;
        indiceCursor = 0;
    }
    while (noCursor != nullptr && indiceCursor < indice) {
        noCursor = noCursor->proximo;
        indiceCursor++;
    }
    if (noCursor == nullptr) {
        indiceCursor = -1;
        return nullptr;
    }
    return noCursor->item;
}

void* Fila::remove(int indice) {
    No* no;
    {
        TravaMutex t(trava());
        indiceCursor = -1;
        noCursor = nullptr;
        if (indice < 0 || indice >= quantidade) return nullptr;
        no = cabeca;
        for (int i = 0; i < indice && no; i++) no = no->proximo;
        if (no == nullptr) return nullptr;
        if (no->anterior) no->anterior->proximo = no->proximo;
        else cabeca = no->proximo;
        if (no->proximo) no->proximo->anterior = no->anterior;
        else cauda = no->anterior;
        quantidade--;
    }
    void* item = no->item;
    delete no;
    return item;
}

void Fila::clean() {
    while (get() != nullptr) {
    }
}

int Fila::length() const {
    return quantidade;
}
