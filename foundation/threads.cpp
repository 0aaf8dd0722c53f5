/*
 * Wraps POSIX threads, mutexes and semaphores, and measures time-outs on the clock that ambiente
 * supplies. A thread started with an id holds its resources until FimThread joins it. Time-outs
 * keep no state here: the caller holds the start mark and hands it to the check of the same unit.
 */
#include "foundation/threads.h"

#include <errno.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "foundation/ambiente.h"

void CriaThread(unsigned long* id, void* (*rotina)(void*), void* argumento) {
    pthread_t t;
    int rc = pthread_create(&t, nullptr, rotina, argumento);
    if (rc != 0) {
        // pthread_create returns its error instead of setting errno; *id stays unwritten, so it
        // must not be joined.
        errno = rc;
        return;
    }
    if (id == nullptr) {
        pthread_detach(t);
    } else {
        *id = (unsigned long)t;
    }
}

void FimThread(unsigned long* id) {
    if (id == nullptr) return;
    pthread_join((pthread_t)*id, nullptr);
}

int GetThreadID() {
    return (int)syscall(SYS_gettid);
}

int CriaMutex(pthread_mutex_t* mutex) {
    return pthread_mutex_init(mutex, nullptr);
}

int FinalizarMutex(pthread_mutex_t* mutex) {
    return pthread_mutex_destroy(mutex);
}

int TrancarMutex(pthread_mutex_t* mutex) {
    return pthread_mutex_lock(mutex) == 0 ? 1 : 0;
}

int DestrancarMutex(pthread_mutex_t* mutex) {
    return pthread_mutex_unlock(mutex) == 0 ? 1 : 0;
}

int IniciaSemaforo(sem_t* s) {
    sem_init(s, 1, 0);
    return 1;
}

int SemaforoAguarda(sem_t* s) {
    // A signal handler can interrupt the wait without a post, so only EINTR waits again.
    while (sem_wait(s) == -1 && errno == EINTR) {
    }
    return 0;
}

int SemaforoAciona(sem_t* s) {
    return sem_post(s);
}

void FinalizaSemaforo(sem_t* s) {
    sem_destroy(s);
}

void ZeraSemaforo(sem_t* s) {
    memset(s, 0, sizeof(*s));
}

void AguardaMS(unsigned long milissegundos) {
    if (milissegundos == 0) return;
    dormeMS(milissegundos);
}

unsigned long IniciaTimeoutMS() {
    return (unsigned long)agoraMilissegundos();
}

int VerificaTimeoutMS(unsigned long inicio, unsigned long milissegundos) {
    // With inicio 1000 and limit 500, this gives 1 from 1500 on.
    return (unsigned long)agoraMilissegundos() >= inicio + milissegundos ? 1 : 0;
}

unsigned long IniciaTimeoutSeg() {
    return (unsigned long)agoraSegundos();
}

int VerificaTimeoutSeg(unsigned long inicio, unsigned long segundos) {
    return (unsigned long)agoraSegundos() >= inicio + segundos ? 1 : 0;
}

unsigned long IniciaTimeout() {
    return IniciaTimeoutMS();
}

int VerificaTimeout(unsigned long inicio, unsigned long milissegundos) {
    // Same marks, opposite answer: 1 up to 1499, 0 from 1500.
    return (unsigned long)agoraMilissegundos() < inicio + milissegundos ? 1 : 0;
}
