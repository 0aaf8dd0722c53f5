#ifndef KOVRENA_PRINTING_IMPRESSORA_H
#define KOVRENA_PRINTING_IMPRESSORA_H

#include <pthread.h>
#include <semaphore.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/apos_fork.h"
#include "foundation/threads.h"

class ContextLayout;
class DriverImpressora;
class Fila;

// Layouts a printer keeps waiting at most; past it the oldest is dropped
// (an absent printer would otherwise hold every receipt of the day, each
// with its bitmaps).
const int FILA_MAXIMA_IMPRESSORA = 64;

// A drawer pulse or a printer query ends within this, whatever the printer
// does (refuses, resets the connection, never answers): the print manager's
// wait for idle printers, reaching the printer and its answer, all told.
const int64_t LIMITE_CONSULTA_MS = 24000;

// Takes the lock by prazo, an instant of agoraMilissegundos(); false when
// another held it until then.
bool travaAtePrazo(std::unique_lock<TravaComPrazo>& trava, int64_t prazo);

// How a job ended (enviaImpressora, Impressora::aguardaResultado).
enum ResultadoTrabalho {
    TRABALHO_ENVIADO = 1,         // every byte was written; the channel cannot tell whether the printer has
                                  // them (a device file, a serial or USB line whose printer does not answer)
    TRABALHO_IMPRESSO = 0,        // every byte was written and the printer showed it read them: it answered
                                  // after the last byte or closed its side after reading to the end (or the
                                  // channel prints nothing: NULL, BITMAP)
    TRABALHO_SEM_BYTES = -1,      // no bytes to send
    TRABALHO_NAO_ALCANCADA = -2,  // the printer was not reached within the job's 120 s
    TRABALHO_INCOMPLETO = -3,     // a write failed, the printer stopped taking bytes or dropped the connection,
                                  // or it never showed it read the job ("envio incompleto")
    TRABALHO_DESCARTADO = -4,     // dropped unsent (full queue, printer destroyed)
    TRABALHO_ERRO = -5,           // unexpected failure while sending
    TRABALHO_RECUSADO = -6,       // every byte reached the printer, and it answered that it cannot print
                                  // (paper end, cover open, an error)
};

// A job that went out whole: printed, or sent where the channel cannot tell.
inline bool trabalhoConcluido(int resultado) { return resultado == TRABALHO_IMPRESSO || resultado == TRABALHO_ENVIADO; }

// One named printer: its configuration string, the queue of laid-out
// receipts its own thread sends, and the model it reported. Jobs, queries
// and drawer pulses run one at a time under the printer's lock, each with a
// driver of its own made from a copy of the configuration; what a job learns
// (the port found, the maker) is kept only when the configuration did not
// change meanwhile.
class Impressora {
public:
    explicit Impressora(const char* nome = nullptr);
    ~Impressora();
    Impressora(const Impressora&) = delete;
    Impressora& operator=(const Impressora&) = delete;

    // Always 0; never waits for a job in progress.
    int configura(const char* configuracao);
    std::string configuracaoAtual();
    std::string modeloIdentificado();
    const char* nome() const { return nomeImpressora; }
    int ativo() const { return ativa.load() ? 1 : 0; }

    // Takes the layout (0), or 0 without taking it when inactive.
    int envia(ContextLayout* layout);
    // As envia; the job's number on this printer, 0 when not taken.
    uint64_t enviaNumerado(ContextLayout* layout);
    ContextLayout* proximoLayoutFila(uint64_t* numero = nullptr);
    int tamanhoFila();
    // Sends every queued layout on the caller's thread.
    int Imprime();
    // Waits until job numero has ended; its ResultadoTrabalho. Bounded by
    // the job's own 120 s limit. Before the service started (no worker
    // takes the queue yet), queued jobs are sent on the caller's thread.
    int aguardaResultado(uint64_t numero);

    // A ResultadoTrabalho: 0 when every byte reached the printer.
    int enviaImpressora(unsigned char* bytes, unsigned long tamanho, ContextLayout* layout);
    // Queries and the drawer end by prazo, an instant of agoraMilissegundos()
    // (0: LIMITE_CONSULTA_MS from the call), also when the printer does not
    // answer or drops the connection.
    // Heap texts the caller frees: " " when nothing could be had (status
    // "01001000"); NULL when a job kept the printer until prazo.
    char* lerModelo(int64_t prazo = 0);
    char* lerVersaoFirmwareImpressora(int64_t prazo = 0);
    char* lerStatusImpressora(int64_t prazo = 0);
    char* lerFabricante(int64_t prazo = 0);
    // 1 when the pulse was handed to the driver, -1 otherwise; 0 when a job
    // kept the printer until prazo.
    int abrirGaveta(int pino, int tempoLigado, int tempoDesligado, int64_t prazo = 0);

    void configuraLayoutCFe(const char* caminho);
    void configuraLayoutCFeC(const char* caminho);
    std::string layoutCFe();
    std::string layoutCFeC();

    // Test seam: the device names "PORTA:AUTO" tries (NULL: the 40 of the
    // system, /dev/ttyACM0-9, /dev/usb/lp0-9, /dev/ttyUSB0-9, /dev/ttyS0-9).
    static void defineNomesBuscaPorta(const std::vector<std::string>* nomes);
    static std::vector<std::string> nomesBuscaPorta();

    // One job's, query's or drawer pulse's view of the printer.
    struct Trabalho {
        std::string configuracao;
        std::string modelo;
        // The printer was asked its model on this channel (answered or not).
        bool identificado = false;
        uint64_t geracao = 0;
        DriverImpressora* driver = nullptr;
        int resultadoInicia = 0;
        bool iniciou = false;
        // A query's or drawer pulse's end (agoraMilissegundos); 0 for a job.
        int64_t prazo = 0;
    };
    int inicia(Trabalho& t);
    int finaliza(Trabalho& t);
    int identificaCarregaDriverImpressora(Trabalho& t);
    int identificaModelo(Trabalho& t, bool rede, bool usb);

private:
    friend void* ThreadImprime(void* impressora);
    Trabalho comeca();
    void aprende(const Trabalho& t);
    void buscaPorta(Trabalho& t);
    void buscaUSB(Trabalho& t);
    // Cut to prazo (0: none); ends early when the printer goes away.
    void pausa(int milissegundos, int64_t prazo = 0);
    // Until a layout is queued or the printer goes away.
    void aguardaTrabalho();
    void imprimeLayout(ContextLayout* layout, uint64_t numero, const char* quem);
    void registraResultado(uint64_t numero, int resultado);
    void enviaItensBitmap(DriverImpressora* d, ContextLayout* layout);
    // The job's one closing line: printed, sent or why not, on which channel.
    void logaFimTrabalho(DriverImpressora* d, int resultado, int entrega);
    char* consulta(int qual, int64_t prazo);

    char nomeImpressora[64];
    std::atomic<bool> ativa{false};
    std::atomic<bool> parada{false};
    TravaComPrazo travaTrabalho;   // one job, query or drawer pulse at a time
    std::mutex travaEstado;     // the fields below; never held across I/O
    std::string configuracao;
    std::string ultimaDada;     // the text configura was last given
    bool temConfiguracao = false;
    std::string modelo;
    bool identificado = false;
    uint64_t geracao = 0;
    std::string caminhoLayoutCFe, caminhoLayoutCFeC;
    std::mutex travaFila;   // the queue's count is read without Fila's own lock
    Fila* fila;
    std::map<ContextLayout*, uint64_t> numeros;   // queued layouts' job numbers (travaFila)
    uint64_t proximoNumero = 1;                   // travaFila
    std::mutex travaResultados;
    std::condition_variable terminou;             // a job's result was recorded
    std::map<uint64_t, int> resultados;           // ended jobs not yet asked for
    // Signalled by every queued layout and by destruction: the worker
    // starts a job as soon as it is queued, never after a sleep.
    std::condition_variable temTrabalho;
    std::thread thread;
    // In the child of a fork the worker is gone: its jobs are sent by the
    // caller, as before the service starts, and nobody joins it.
    RegistroFork aposFork{[this] { refazNoFilho(); }};
    void refazNoFilho();
};

// 1 when the answer is one of the known model names, else 0.
int isModeloImpressoraValido(const char* resposta);
// The answer to the model question when it reads as a model name: an
// optional header byte "_", then 1 to 40 printable ASCII characters, then
// the NUL that ends the reply (or the end of what arrived); what follows the
// NUL is not part of it. "" otherwise.
std::string respostaModelo(const unsigned char* resposta, size_t n);
// A model or firmware text for the host: without the reply's header byte.
std::string semCabecalho(const std::string& texto);
// The maker prefix for an identified model ("MODELO:EPSON|" ...), "" for none.
const char* prefixoFabricante(const std::string& modelo);
// The driver a configuration string selects (NULL for "NULL"/"BITMAP").
DriverImpressora* criaDriverImpressora(const char* configuracao);
// A printer's text answer (model, firmware, maker) as the host may see it:
// well-formed UTF-8 without control characters, trimmed; the bytes of a
// garbled answer are left out, so garbage reads as no answer ("").
std::string textoRespostaImpressora(const char* resposta);

void* ThreadImprime(void* impressora);

#endif
