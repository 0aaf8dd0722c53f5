#ifndef KOVRENA_FOUNDATION_THREADS_H
#define KOVRENA_FOUNDATION_THREADS_H

#include <pthread.h>
#include <semaphore.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "foundation/apos_fork.h"

// Threads: NULL id starts a detached thread; otherwise the thread is joinable
// and its id is stored. On failure errno holds the thread library's code and
// no thread runs.
void CriaThread(unsigned long* id, void* (*rotina)(void*), void* argumento);
void FimThread(unsigned long* id);
int GetThreadID();

// Plain (non-recursive) mutexes.
int CriaMutex(pthread_mutex_t* mutex);
int FinalizarMutex(pthread_mutex_t* mutex);
int TrancarMutex(pthread_mutex_t* mutex);    // 1 locked, 0 error
int DestrancarMutex(pthread_mutex_t* mutex); // 1 unlocked, 0 error

// Scoped lock over TrancarMutex/DestrancarMutex, so every return path unlocks.
class TravaMutex {
public:
    explicit TravaMutex(pthread_mutex_t* m) : m_(m) { TrancarMutex(m_); }
    ~TravaMutex() { DestrancarMutex(m_); }
    TravaMutex(const TravaMutex&) = delete;
    TravaMutex& operator=(const TravaMutex&) = delete;
private:
    pthread_mutex_t* m_;
};

// A lock that can be waited for until a deadline, usable with unique_lock and
// lock_guard. Built on a mutex and a condition variable instead of
// std::timed_mutex: libstdc++ takes that one's timed lock through
// pthread_mutex_clocklock, which ThreadSanitizer does not see, so it reports
// every unlock after a timed lock as a fault and misses the ordering.
class TravaComPrazo {
public:
    void lock() {
        std::unique_lock<std::mutex> l(m);
        livre.wait(l, [this] { return !ocupada; });
        ocupada = true;
    }
    bool try_lock() {
        std::lock_guard<std::mutex> l(m);
        if (ocupada) return false;
        ocupada = true;
        return true;
    }
    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& espera) {
        return try_lock_until(std::chrono::steady_clock::now() + espera);
    }
    template <class Clock, class Duration>
    bool try_lock_until(const std::chrono::time_point<Clock, Duration>& prazo) {
        std::unique_lock<std::mutex> l(m);
        if (!livre.wait_until(l, prazo, [this] { return !ocupada; })) return false;
        ocupada = true;
        return true;
    }
    // In the child of a fork, where its holder is gone.
    void refazNoFilho() {
        recriaNoFilho(m);
        recriaNoFilho(livre);
        ocupada = false;
    }
    void unlock() {
        {
            std::lock_guard<std::mutex> l(m);
            ocupada = false;
        }
        livre.notify_one();
    }

private:
    std::mutex m;
    std::condition_variable livre;
    bool ocupada = false;
};

// Semaphores, created with value 0.
int IniciaSemaforo(sem_t* s);
int SemaforoAguarda(sem_t* s);
int SemaforoAciona(sem_t* s);
void FinalizaSemaforo(sem_t* s);
void ZeraSemaforo(sem_t* s);

// Sleeping and wall-clock time-outs (through the injectable clock).
// Argument order is (start mark, limit) for both pairs, never (limit, start):
// VerificaTimeoutSeg(IniciaTimeoutSeg(), 30).
void AguardaMS(unsigned long milissegundos);
unsigned long IniciaTimeoutMS();
int VerificaTimeoutMS(unsigned long inicio, unsigned long milissegundos);
unsigned long IniciaTimeoutSeg();
int VerificaTimeoutSeg(unsigned long inicio, unsigned long segundos);

// Kept from the old module: VerificaTimeout has the opposite sense of
// VerificaTimeoutMS (1 while the time has NOT yet run out).
unsigned long IniciaTimeout();
int VerificaTimeout(unsigned long inicio, unsigned long milissegundos);

#endif
