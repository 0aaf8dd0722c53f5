#ifndef KOVRENA_FOUNDATION_FILA_H
#define KOVRENA_FOUNDATION_FILA_H

#include <pthread.h>

#include <atomic>

// Doubly linked FIFO of untyped pointers with a mutex per instance. It never
// owns its items: whoever takes an item out is responsible for it.
class Fila {
public:
    Fila();
    ~Fila();
    Fila(const Fila&) = delete;
    Fila& operator=(const Fila&) = delete;

    void put(void* item);          // NULL is ignored
    void* get();                   // head item removed; NULL when empty
    void* peek();                  // head item, no lock
    void* peek(int indice);        // item at position, under the lock
    void* operator[](int indice) { return peek(indice); }
    void* remove(int indice);      // unlinks and returns the item
    void clean();                  // drops every node (items untouched)
    int length() const;            // no lock
    // Length of a queue that may be absent (NULL gives 0).
    static int length(const Fila* fila) { return fila ? fila->length() : 0; }

private:
    struct No {
        void* item;
        No* proximo;
        No* anterior;
    };
    int quantidade;
    No* cabeca;
    No* cauda;
    int indiceCursor;
    No* noCursor;
    pthread_mutex_t mutex;
    std::atomic<unsigned> geracao;   // the fork generation the mutex was made in
    pthread_mutex_t* trava();
};

#endif
