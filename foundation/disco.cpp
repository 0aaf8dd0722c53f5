/*
 * Forwards file operations to the matching POSIX calls, passing back their results and errno
 * unchanged. Callers get the instance to use from discoAtual, and defineDisco can replace it for
 * the whole process.
 */
#include "foundation/disco.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

// May write fewer bytes than asked, as write does.
ssize_t Disco::escreve(int fd, const void* dados, size_t tamanho) { return ::write(fd, dados, tamanho); }

int Disco::sincroniza(int fd) { return ::fsync(fd); }

int Disco::renomeia(const char* de, const char* para) { return ::rename(de, para); }

int Disco::vincula(const char* de, const char* para) { return ::link(de, para); }

int Disco::apaga(const char* caminho) { return ::unlink(caminho); }

int Disco::apagaPasta(const char* caminho) { return ::rmdir(caminho); }

int Disco::criaPasta(const char* caminho, mode_t modo) { return ::mkdir(caminho, modo); }

int Disco::cria(const char* caminho, int flags, mode_t modo) { return ::open(caminho, flags, modo); }

// mkostemp fills in the name inside modelo, which must be writable.
int Disco::criaTemporario(char* modelo, int flags) { return ::mkostemp(modelo, flags); }

int Disco::trava(int fd, int operacao) { return ::flock(fd, operacao); }

namespace {
// Never destroyed: housekeeping may still write while the host's exit runs
// the static destructors.
Disco& discoReal() {
    static Disco* real = new Disco();
    return *real;
}
std::atomic<Disco*> discoInstalado{nullptr};
}  // namespace

Disco* discoAtual() {
    // Pairs with the exchange in defineDisco, so a thread that sees the new pointer also sees the
    // object's prior initialization.
    Disco* d = discoInstalado.load(std::memory_order_acquire);
    return d ? d : &discoReal();
}

Disco* defineDisco(Disco* novo) {
    // Passing null brings back the real disk.
    Disco* anterior = discoInstalado.exchange(novo, std::memory_order_acq_rel);
    return anterior ? anterior : &discoReal();
}
