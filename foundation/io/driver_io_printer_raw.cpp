#include "foundation/io/driver_io_printer_raw.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

// Writes with SIGPIPE blocked in this thread only, and consumes the signal
// the write raised, so a reader that left gives -1 instead of killing the
// host process.
ssize_t escreveSemSigpipe(int fd, const void* dados, size_t tamanho) {
    sigset_t sigpipe, anterior, pendentes;
    sigemptyset(&sigpipe);
    sigaddset(&sigpipe, SIGPIPE);
    sigemptyset(&pendentes);
    sigpending(&pendentes);
    bool jaPendente = sigismember(&pendentes, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &sigpipe, &anterior);

    ssize_t n;
    do n = write(fd, dados, tamanho); while (n < 0 && errno == EINTR);
    int erro = errno;

    // A pipe write that lost its reader raises SIGPIPE even when part of it
    // went through; one that was pending before belongs to someone else.
    sigemptyset(&pendentes);
    sigpending(&pendentes);
    if (!jaPendente && sigismember(&pendentes, SIGPIPE) == 1) {
        struct timespec zero = {0, 0};
        while (sigtimedwait(&sigpipe, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &anterior, nullptr);
    errno = erro;
    return n;
}

}  // namespace

DriverIOPrinterRAW::DriverIOPrinterRAW(const char* configuracao) {
    caminho[0] = '\0';
    ParserConfiguracao(configuracao);
}

bool DriverIOPrinterRAW::ParserConfiguracao(const char* configuracao) {
    const CampoConfiguracao campos[] = {
        {"IMPRESSORA", CampoConfiguracao::TEXTO, caminho, nullptr, 127, true},
    };
    return !interpretaConfiguracao(configuracao, campos, 1, 127).recusado;
}

int DriverIOPrinterRAW::Configura(const char* configuracao) {
    return ParserConfiguracao(configuracao) ? 1 : 0;
}

int DriverIOPrinterRAW::abre() const {
    if (!caminho[0]) return -1;
    // Append keeps earlier jobs of a spool file; no create, so probing never
    // leaves files behind; non-blocking so a FIFO without reader is absent
    // instead of hanging the open.
    int fd = open(caminho, O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

int DriverIOPrinterRAW::Detecta() {
    int fd = abre();
    if (fd < 0) return 0;
    close(fd);
    return 1;
}

int DriverIOPrinterRAW::EscreveString(const unsigned char* dados, int tamanho) {
    if (!dados || tamanho < 1) return 0;
    int fd = abre();
    if (fd < 0) return 0;
    ssize_t n = escreveSemSigpipe(fd, dados, (size_t)tamanho);
    close(fd);
    return n < 0 ? -1 : (int)n;
}
