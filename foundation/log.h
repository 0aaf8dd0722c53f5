#ifndef KOVRENA_FOUNDATION_LOG_H
#define KOVRENA_FOUNDATION_LOG_H

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <time.h>

#include <atomic>
#include <string>
#include <vector>

#include "foundation/apos_fork.h"

class FonteParametros;

// The one log of the process: one file per local day,
// "<base>[<folder>/]kovrenafrmwrk<yyyymmdd>.log", lines "%s|%x|%s|%s\r\n".
// Nothing is written before inicia(). Each line goes to the file of the
// base directory in force when it is written.
//
// The log never takes the space the sales need: the day's file is cut into
// parts ("kovrenafrmwrk<yyyymmdd>-<n>.log", the file without a part being
// the one written) of an eighth of the bound, and the oldest files go
// while the folder's files together would pass the bound. When the free
// space of the base folder's disk falls below its floor, the oldest files
// go first, then writing stops until there is room again; the notice hook
// is told once each time the disk falls below it.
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

    static const unsigned long long TAMANHO_MAXIMO_PADRAO = 512ULL << 20;
    static const unsigned long long ESPACO_MINIMO_PADRAO = 100ULL << 20;
    // Told (outside the log's lock, so it may log) that the disk of the base
    // folder pasta went below minimo free bytes.
    typedef void (*AvisoEspaco)(const char* pasta, unsigned long long minimo);

    Log();
    virtual ~Log();

    void inicia();
    // Back to the state of a new log: not started, default settings, no file
    // open (for whoever starts the process over in place: the test fixtures).
    void restaura();
    // Applies "LOG_NIVEL", "LOG_REGISTRO", "LOG_DIRETORIO", "LOG_DIAS",
    // "LOG_TAMANHO_MAXIMO_MB" and "LOG_ESPACO_LIVRE_MB" when present.
    void configura(FonteParametros* configuracao);
    void configuraNivel(unsigned int nivel);
    void configuraRegistro(int registro);
    void configuraPasta(char* pasta);   // shortens the caller's text in place
    void configuraDias(unsigned int dias);
    // Bound of the log files together, in bytes (0: the default).
    void configuraTamanhoMaximo(unsigned long long bytes);
    // Free bytes the base folder's disk keeps before the log gives way (0:
    // no floor).
    void configuraEspacoMinimo(unsigned long long bytes);
    void defineAvisoEspaco(AvisoEspaco aviso) { avisoEspaco.store(aviso); }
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
    unsigned long long tamanhoMaximoAtual() const { return limite.load(std::memory_order_relaxed); }
    unsigned long long espacoMinimoAtual() const { return espacoMinimo.load(std::memory_order_relaxed); }
    // Copies in a per-thread buffer: another thread may be writing a line.
    const char* pastaAtual() const;
    const char* caminhoAtual() const;

private:
    // The caller holds the mutex for all of these; none of them may log.
    void fechaArquivo();
    void abreArquivo();
    std::string pastaDoLog() const;   // empty before there is a base directory
    // The open file reached its part's size: it becomes the day's next part.
    void verificaParte();
    // The oldest files go while the others and a full part would pass the bound.
    void limitaTamanho();
    // The oldest files other than the one written go until bytes are freed;
    // returns what was freed.
    unsigned long long apagaMaisAntigos(unsigned long long bytes);
    // Once a second: the disk's free space against its floor. True when the
    // disk has just fallen below it (the hook is to be told).
    bool verificaEspaco();
    bool faltouEspaco(unsigned long long deficit);
    void escreveLinhaPropria(int tipo, const std::string& mensagem);
    // Formats and writes one line under the mutex; true when the notice
    // hook is to be told.
    bool escreveLinha(const char* cabecalho, size_t tamanhoCabecalho, const char* formato, va_list args);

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
    std::atomic<unsigned long long> limite;
    std::atomic<unsigned long long> espacoMinimo;
    std::atomic<AvisoEspaco> avisoEspaco{nullptr};
    unsigned long long tamanhoArquivo;   // of the open file, as far as this process knows
    unsigned long long verificarEm;      // the size at which the file's own size is read again
    time_t segundoEspaco;                // the clock's second the free space was read at
    bool abaixoDoMinimo;                 // the last reading was below the floor
    bool suspenso;                       // no room even after the log gave way: nothing written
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
