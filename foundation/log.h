#ifndef KOVRENA_FOUNDATION_LOG_H
#define KOVRENA_FOUNDATION_LOG_H

#include <pthread.h>
#include <stdio.h>
#include <time.h>

#include <atomic>
#include <string>

#include "foundation/apos_fork.h"

class FonteParametros;

// The one log of the process: one file per local day,
// "<base>[<folder>/]kovrenafrmwrk<yyyymmdd>.log", lines "%s|%x|%s|%s\r\n".
// Nothing is written before inicia(). Each line goes to the file of the
// base directory in force when it is written.
class Log {
public:
    enum AUTOR { APP = 0, ACS, SAT, SAC, SSE, SSA, GER, POS };
    enum TIPO { ERRO = 0, INFO = 1 };
    enum NIVEL { N0 = 0, N1, N2, N3, N4, N5, N6, N7, N8, N9, N10 };

    static const char* const prefixo;
    static const char* const sufixo;
    static const char* const tipos[2];
    static const char* const autores[8];
    static const char* const dir;

    Log();
    virtual ~Log();

    void inicia();
    // Back to the state of a new log: not started, default settings, no file
    // open (for whoever starts the process over in place: the test fixtures).
    void restaura();
    // Applies "LOG_NIVEL", "LOG_REGISTRO", "LOG_DIRETORIO", "LOG_DIAS" when present.
    void configura(FonteParametros* configuracao);
    void configuraNivel(unsigned int nivel);
    void configuraRegistro(int registro);
    void configuraPasta(char* pasta);   // shortens the caller's text in place
    void configuraDias(unsigned int dias);
    void sincroniza();

    void loga(int autor, int tipo, int nivel, const char* formato, ...) __attribute__((format(printf, 5, 6)));
    // Whether loga would write a line of this type and level now: a caller
    // skips preparing (masking, formatting) a long text that would be dropped.
    bool registra(int tipo, int nivel) const;

    // Under the mutex: the file name for now and the directories in force,
    // rebuilt only when the second, the day or the directories change.
    void BuscaNomeArquivoLog();
    void excluiArquivosAntigos();

    char* conteudoLog() { return nullptr; }
    char* copiaLog() { return nullptr; }
    long tamanhoLog() { return 0; }
    void apagaLog() {}

    unsigned int nivelAtual() const { return nivel.load(std::memory_order_relaxed); }
    unsigned int diasAtuais() const { return dias.load(std::memory_order_relaxed); }
    int registroAtual() const { return registro.load(std::memory_order_relaxed); }
    // Copies in a per-thread buffer: another thread may be writing a line.
    const char* pastaAtual() const;
    const char* caminhoAtual() const;

private:
    void fechaArquivo();   // caller holds the mutex

    mutable pthread_mutex_t mutex;
    std::atomic<unsigned int> nivel;
    std::atomic<unsigned int> dias;
    std::atomic<int> registro;
    std::atomic<unsigned int> iniciado;
    char caminho[1072];
    char pasta[536];
    char dataArquivo[16];
    unsigned long geracaoDiretorios;   // of the directories the open file was named from
    time_t segundoVerificado;          // the clock's second caminho was checked at
    int arquivo;                       // descriptor in append mode, -1 when closed
    std::string linha;   // the line being written (under the mutex)
    // A line another thread was writing at a fork never ends in the child.
    RegistroFork aposFork{[this] { recriaNoFilho(mutex); }};
};

// The process log, built on first use.
Log& LoggerGlobal();
#define Logger (LoggerGlobal())

unsigned long long GravaLogTotalSystemMemory();
void GravaLogUsuarioLogado();

#endif
