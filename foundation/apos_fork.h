#ifndef KOVRENA_FOUNDATION_APOS_FORK_H
#define KOVRENA_FOUNDATION_APOS_FORK_H

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

// A host may fork while its threads are inside the library. The child has
// only the thread that forked: a lock another thread held at that instant
// stays held for ever, and the library's own threads (housekeeping,
// printers, command port) are gone. Every lock of the process that a call
// can take is therefore made afresh in the child, and what speaks of a
// thread that does not exist there is forgotten, through the one
// pthread_atfork below: each module registers here what its child must do.

// While the object lives, filho runs in the child of every fork (in the
// order registered, with no other thread running). antes, when given, runs
// in the parent just before the fork (in the opposite order) and pai just
// after it: for a lock that only brief local work holds, taken so that the
// child finds what it guards whole. Never for a lock held across a network
// or device wait: the fork would wait for it.
class RegistroFork {
public:
    explicit RegistroFork(std::function<void()> filho, std::function<void()> antes = nullptr,
                          std::function<void()> pai = nullptr);
    ~RegistroFork();
    RegistroFork(const RegistroFork&) = delete;
    RegistroFork& operator=(const RegistroFork&) = delete;

    std::function<void()> filho;
    std::function<void()> antes;
    std::function<void()> pai;
    RegistroFork* anterior = nullptr;
    RegistroFork* proximo = nullptr;
};

// A lock made afresh (unlocked, no waiters): only in a child handler.
void recriaNoFilho(std::mutex& m);
void recriaNoFilho(std::recursive_mutex& m);
void recriaNoFilho(pthread_mutex_t& m);
void recriaNoFilho(std::condition_variable& c);

// Registers a lock that lives as long as the process (a static one) to be
// made afresh in every child; true, so that a static can hold the result.
template <class T>
bool recriaSempreNoFilho(T& trava) {
    new RegistroFork([&trava] { recriaNoFilho(trava); });   // never destroyed, as the lock
    return true;
}

// Counts the forks this process descends from (0 in the process that
// loaded the library): what keeps a per-process value compares it.
unsigned geracaoFork();

// For locks too many and too short-lived to register (those of lists):
// true once per fork generation, for the caller that must make its lock
// afresh before taking it. marca holds the generation the lock was made in.
bool primeiroUsoAposFork(std::atomic<unsigned>& marca);

#endif
