#ifndef KOVRENA_TESTS_SUPPORT_LIMITE_ARQUIVO_H
#define KOVRENA_TESTS_SUPPORT_LIMITE_ARQUIVO_H

#include <signal.h>
#include <sys/resource.h>

// A disk that fills up: while this lives, no file of the process grows past
// the given size, and a write beyond it fails (SIGXFSZ ignored) instead of
// killing the process.
class LimiteTamanhoArquivo {
public:
    explicit LimiteTamanhoArquivo(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &antigo);
        sinalAntigo = signal(SIGXFSZ, SIG_IGN);
        struct rlimit limite = antigo;
        limite.rlim_cur = bytes;
        ativo = setrlimit(RLIMIT_FSIZE, &limite) == 0;
    }
    ~LimiteTamanhoArquivo() {
        setrlimit(RLIMIT_FSIZE, &antigo);
        signal(SIGXFSZ, sinalAntigo);
    }
    LimiteTamanhoArquivo(const LimiteTamanhoArquivo&) = delete;
    LimiteTamanhoArquivo& operator=(const LimiteTamanhoArquivo&) = delete;
    bool ativo = false;

private:
    struct rlimit antigo;
    void (*sinalAntigo)(int);
};

#endif
