#ifndef KOVRENA_TESTS_SUPPORT_DISCO_FALHO_H
#define KOVRENA_TESTS_SUPPORT_DISCO_FALHO_H

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>

#include "foundation/disco.h"

// The kinds of call of the disk seam, as a sweep fails them in turn.
enum TipoChamadaDisco {
    DISCO_ESCRITA,     // write
    DISCO_SINCRONIA,   // fsync
    DISCO_RENOMEIO,    // rename
    DISCO_VINCULO,     // link
    DISCO_REMOCAO,     // unlink, rmdir
    DISCO_CRIACAO,     // mkdir, open with O_CREAT, mkostemp
    DISCO_TRAVA,       // flock
    DISCO_TIPOS
};

inline const char* nomeChamadaDisco(int tipo) {
    static const char* const nomes[DISCO_TIPOS] = {"escrita", "sincronia", "renomeio", "vinculo",
                                                   "remocao", "criacao",   "trava"};
    return tipo >= 0 && tipo < DISCO_TIPOS ? nomes[tipo] : "?";
}

inline int chamadaDiscoPorNome(const std::string& nome) {
    for (int t = 0; t < DISCO_TIPOS; t++)
        if (nome == nomeChamadaDisco(t)) return t;
    return -1;
}

// A disk that counts every call of each kind and fails the n-th of one kind:
// with an errno (EIO that call only; ENOSPC and EDQUOT that one and every
// later one of the kind, as a full disk stays full), or by killing the
// process (SIGKILL) right before the call. Every other call is the real one.
class DiscoFalho : public Disco {
public:
    // erro 0: the process dies there.
    void falha(int tipo, long n, int erro) {
        alvo = tipo;
        enesima = n;
        codigo = erro;
    }
    // "tipo:n:EIO|ENOSPC|EDQUOT|morte" (as nomeChamadaDisco names it); false
    // when the text says something else.
    bool falha(const std::string& texto) {
        const size_t a = texto.find(':'), b = texto.find(':', a == std::string::npos ? a : a + 1);
        if (b == std::string::npos) return false;
        const int tipo = chamadaDiscoPorNome(texto.substr(0, a));
        const long n = atol(texto.substr(a + 1, b - a - 1).c_str());
        const std::string acao = texto.substr(b + 1);
        int erro = -1;
        if (acao == "EIO") erro = EIO;
        else if (acao == "ENOSPC") erro = ENOSPC;
        else if (acao == "EDQUOT") erro = EDQUOT;
        else if (acao == "morte") erro = 0;
        if (tipo < 0 || n <= 0 || erro < 0) return false;
        falha(tipo, n, erro);
        return true;
    }
    long chamadas(int tipo) const { return contagem[tipo].load(); }
    // Whether the chosen call came (and failed).
    bool falhou() const { return disparou.load(); }
    // "escrita 12\nsincronia 3\n...": the calls of each kind so far.
    std::string contagens() const {
        std::string r;
        for (int t = 0; t < DISCO_TIPOS; t++) r += std::string(nomeChamadaDisco(t)) + " " + std::to_string(chamadas(t)) + "\n";
        return r;
    }

    ssize_t escreve(int fd, const void* dados, size_t tamanho) override {
        return decide(DISCO_ESCRITA) ? -1 : Disco::escreve(fd, dados, tamanho);
    }
    int sincroniza(int fd) override { return decide(DISCO_SINCRONIA) ? -1 : Disco::sincroniza(fd); }
    int renomeia(const char* de, const char* para) override {
        return decide(DISCO_RENOMEIO) ? -1 : Disco::renomeia(de, para);
    }
    int vincula(const char* de, const char* para) override {
        return decide(DISCO_VINCULO) ? -1 : Disco::vincula(de, para);
    }
    int apaga(const char* caminho) override { return decide(DISCO_REMOCAO) ? -1 : Disco::apaga(caminho); }
    int apagaPasta(const char* caminho) override { return decide(DISCO_REMOCAO) ? -1 : Disco::apagaPasta(caminho); }
    int criaPasta(const char* caminho, mode_t modo) override {
        return decide(DISCO_CRIACAO) ? -1 : Disco::criaPasta(caminho, modo);
    }
    int cria(const char* caminho, int flags, mode_t modo) override {
        return decide(DISCO_CRIACAO) ? -1 : Disco::cria(caminho, flags, modo);
    }
    int criaTemporario(char* modelo, int flags) override {
        return decide(DISCO_CRIACAO) ? -1 : Disco::criaTemporario(modelo, flags);
    }
    int trava(int fd, int operacao) override { return decide(DISCO_TRAVA) ? -1 : Disco::trava(fd, operacao); }

private:
    // True when this call fails (errno set).
    bool decide(int tipo) {
        const long n = ++contagem[tipo];
        if (tipo != alvo || n < enesima) return false;
        if (n > enesima && codigo != ENOSPC && codigo != EDQUOT) return false;
        disparou = true;
        if (codigo == 0) raise(SIGKILL);
        errno = codigo;
        return true;
    }

    std::atomic<long> contagem[DISCO_TIPOS] = {};
    std::atomic<bool> disparou{false};
    int alvo = -1;
    long enesima = 0;
    int codigo = 0;
};

#endif
