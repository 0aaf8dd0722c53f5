#ifndef KOVRENA_FOUNDATION_THREADS_H
#define KOVRENA_FOUNDATION_THREADS_H

#include <pthread.h>
#include <semaphore.h>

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
