#ifndef KOVRENA_PRINTING_DRIVER_IMPRESSORA_H
#define KOVRENA_PRINTING_DRIVER_IMPRESSORA_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <initializer_list>
#include <vector>

#include "printing/saida_impressora.h"

class DriverIO;

// How the end of a job showed that the printer has it (confirmaEntrega).
enum EntregaTrabalho {
    ENTREGA_FALHOU = -1,           // a write failed or stopped, or the printer dropped or never read the job
    ENTREGA_CONFIRMADA = 0,        // the printer answered a request sent after the job's last byte
    ENTREGA_FECHAMENTO = 1,        // it closed the connection after reading to the end
    ENTREGA_SEM_CONFIRMACAO = 2,   // every byte was written; the channel cannot tell more
    ENTREGA_RECUSADA = 3,          // it read the job and answered that it cannot print it (paper end,
                                   // cover open, an error)
};

// One printer's dialect for the length of one job, query or drawer pulse.
// Drivers speak ESC/POS and its variants; the bytes travel over a DriverIO
// they own and never touch a descriptor themselves.
class DriverImpressora {
public:
    virtual ~DriverImpressora() {}
    virtual int Inicializa(char* configuracao) = 0;
    virtual int Detecta() = 0;
    virtual int EscreveString(void* dados, int tamanho) = 0;
    virtual void FinalizaTransmissao() = 0;
    virtual int imprimeBitMap(unsigned char* imagem, unsigned long tamanho) = 0;
    virtual void acionaGuilhotina(int modo) = 0;
    virtual void acionaGaveta(int pino, int tempoLigado, int tempoDesligado) = 0;
    // Heap texts the caller frees.
    virtual char* modeloImpressora() = 0;
    virtual char* fabricanteImpressora() = 0;
    virtual char* versaoFirmware() = 0;
    virtual char* statusImpressora() = 0;
    virtual int getParametros() = 0;
    // Once, after a job's last byte: whether the printer has the job (an
    // EntregaTrabalho). limiteMS: how long the channel may show no progress.
    virtual int confirmaEntrega(int64_t limiteMS) {
        (void)limiteMS;
        return ENTREGA_SEM_CONFIRMACAO;
    }
    // The channel's kind, for the log: "rede", "serial", "USB", "arquivo".
    virtual const char* tipoCanal() { return "desconhecido"; }
};

// Capability bits of getParametros.
enum {
    IMPRESSORA_CAPACIDADE_BASE = 1,
    IMPRESSORA_CAPACIDADE_FLUXO = 2,
    IMPRESSORA_CAPACIDADE_BITMAP = 4,
    IMPRESSORA_CAPACIDADE_TEXTO = 8,
};

// Sleeps ms through the environment's sleep, in slices, returning early
// once *parada is set (NULL: never).
void pausaInterrompivel(int milissegundos, const std::atomic<bool>* parada);

// Status string before any answer: positions 0-7 as '0'/'1'.
extern const char* const STATUS_IMPRESSORA_PADRAO;   // "01001000"

// Sets the positions of the status string from the answer to DLE EOT n
// (n = 1..4). gavetaInvertida: Dimep and Sweda report the drawer the other
// way round.
void aplicaStatusEscPos(char* status, int n, unsigned char resposta, bool gavetaInvertida = false);
// A well-formed ESC/POS real-time status byte.
bool statusEscPosValido(unsigned char resposta);
// Whether the n bytes that came back hold `respostas` answers in a row, each
// a well-formed ESC/POS status byte when statusEscPos, else of any value.
bool respostasEmSequencia(const unsigned char* recebido, int n, int respostas, bool statusEscPos);
// Where the first such run begins; -1 when there is none.
int inicioRespostas(const unsigned char* recebido, int n, int respostas, bool statusEscPos);
// What keeps a printer from printing, read from its well-formed answers to
// DLE EOT 1, 2, 3 and 4 (in that order): "sem papel", "tampa aberta",
// "erro" (cutter, unrecoverable or recoverable error); NULL when none.
const char* impedimentoStatusEscPos(const unsigned char respostas[4]);

// The shape every ESC/POS maker driver shares: transport by configuration,
// text mode ("|TEXTO": the job is collected and rewritten at the end) or
// raster mode (bitmaps, cuts and drawer pulses one by one).
class DriverImpressoraComum : public DriverImpressora, public SaidaImpressora {
public:
    DriverImpressoraComum();
    ~DriverImpressoraComum() override;
    DriverImpressoraComum(const DriverImpressoraComum&) = delete;
    DriverImpressoraComum& operator=(const DriverImpressoraComum&) = delete;

    int Inicializa(char* configuracao) override;
    int Detecta() override;
    int EscreveString(void* dados, int tamanho) override;
    void FinalizaTransmissao() override;
    int imprimeBitMap(unsigned char* imagem, unsigned long tamanho) override;
    int getParametros() override { return modoTexto ? 9 : 5; }

    // Rewrites a text-mode job for the maker and sends it; *tamanho becomes 0.
    virtual void converteComandos(unsigned char* dados, unsigned long* tamanho) = 0;
    virtual int converteBitMapEscPos(unsigned char* imagem, int tamanho, int multiplo) = 0;

    // The printer shows it read the whole job: it answers the maker's
    // request sent after the last byte, or, on a connection, closes its side
    // after ours. A serial or USB line whose printer does not answer cannot
    // tell more than that every byte went out.
    int confirmaEntrega(int64_t limiteMS) override;
    const char* tipoCanal() override;
    // Bytes the channel took that had not left it when the job ended.
    long pendenteNoFim() const { return pendenteFinal; }
    // How long a line without an end of its own (serial, USB) waits for the
    // answer once its bytes left; the step of the check's wait while things
    // move (five of them after a second without progress).
    static const int ESPERA_RESPOSTA_MS = 2000;
    static const int PASSO_CONFIRMACAO_MS = 100;
    // How long the line must stay quiet before the question, and how many
    // times it is listened to for that.
    static const int ESCUTA_ANTES_MS = 100;
    static const int ESCUTAS_ANTES = 10;
    // What the printer answered keeps it from printing the job it read
    // ("sem papel", "tampa aberta", "erro"); "" when nothing did.
    const char* impedimento() const { return impedimentoFinal; }

    // SaidaImpressora over the transport.
    int envia(const unsigned char* dados, size_t n) override;
    void pausa(int milissegundos) override;
    int aguardaResposta(int n, int milissegundos) override;

    // Pauses end early once *p is set (the printer that owns the driver is
    // going away).
    void defineParada(const std::atomic<bool>* p) { parada = p; }
    // How long the printer may take none of what the channel holds before
    // the job fails: the job's bound.
    void defineLimiteSemProgresso(int64_t ms) { limiteSemProgresso = ms; }
    bool parando() const { return parada && parada->load(); }
    // The instant (agoraMilissegundos) a query or drawer pulse must have
    // ended by; 0, as for jobs: none. Pauses and waits, the transport's
    // included, end there.
    void definePrazo(int64_t instante);
    bool semTempo() const;

    bool textoAtivo() const { return modoTexto != 0; }
    unsigned long tamanhoColetado() const { return (unsigned long)bufferTexto.size(); }
    DriverIO* transporte() { return io; }

protected:
    // The transport for the configuration: TCP client with "SERVIDOR", else serial.
    virtual DriverIO* criaTransporte(const char* configuracao);
    // What the maker does once the transport is open; the result of Inicializa.
    virtual int preparaFabricante(const char* configuracao) { (void)configuracao; return 1; }
    // Before a text-mode job is rewritten (Bematech selects ESC/POS).
    virtual void antesDoTexto() {}
    // The maker's steps at the end of a job, before the printer is asked
    // whether it has it; the destructor leaves them out afterwards.
    virtual void encerraTrabalho() {}
    // The request a printer answers once it read everything before it, and
    // how many answer bytes it gives: the four real-time status requests.
    virtual std::vector<unsigned char> pedidoConfirmacao(int* respostas);
    // Whether that answer is made of well-formed ESC/POS status bytes (else
    // a byte of any value answers).
    virtual bool confirmacaoEmStatusEscPos() const { return true; }

    // Waits while the channel holds bytes the printer has not taken, as long
    // as it keeps taking them; false (the job failed) once it took none for
    // the job's bound.
    bool aguardaEscoar();
    // Sends a command; true when the transport took it.
    bool comando(std::initializer_list<unsigned char> bytes);
    bool comando(const unsigned char* bytes, size_t n);
    // Waits for an answer as the transport's recebeResposta; the count.
    int aguarda(int n, int milissegundos, bool paraNoByte = false, unsigned char byteParada = 0);
    // The first answer byte after a wait that reported recebidos bytes; -1
    // when nothing arrived.
    int primeiroByte(int recebidos);
    // Copies the recebidos bytes that arrived since the last write as text
    // into destino (at most tamanho - 1 bytes, up to the first NUL), leaving
    // out the first pula.
    void copiaResposta(char* destino, size_t tamanho, int recebidos, size_t pula = 0);
    // A query: request sent, answer awaited (n, ms, NUL end), copied into a
    // new heap buffer of tamanho bytes (empty text without an answer).
    char* consultaTexto(std::initializer_list<unsigned char> pedido, size_t tamanho, int n, int milissegundos);
    // The multi-pass DLE EOT query: at most five passes. validaResposta:
    // only well-formed status bytes count, and a failed send moves on to the
    // next request instead of ending the pass.
    char* statusMultiplasPassagens(int esperaMS, bool validaResposta);
    // Each DLE EOT once; a request without an answer keeps its defaults.
    char* statusPassagemUnica(int esperaMS, bool gavetaInvertida);
    static char* novoTexto(size_t tamanho, const char* inicial = "");

    DriverIO* io;
    std::vector<unsigned char> bufferTexto;
    unsigned char modoTexto;
    const std::atomic<bool>* parada = nullptr;
    bool encerrado = false;   // encerraTrabalho ran
    long pendenteFinal = 0;
    const char* impedimentoFinal = "";
    int64_t limiteSemProgresso = 120000;
    int64_t prazo = 0;
};

#endif
