#ifndef KOVRENA_SERVICE_SERVIDOR_GENERICO_H
#define KOVRENA_SERVICE_SERVIDOR_GENERICO_H

#include <stddef.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <thread>

class DriverIOTCPServer;
class ExecucaoComando;

// Bounds of the local command port: the port runs fiscal emissions and
// device calls for whoever connects, so nobody may hold it or fill memory.
const size_t TAMANHO_MAXIMO_REQUISICAO = 16u * 1024 * 1024;
const int CONEXOES_MAXIMAS = 8;
const int ESPERA_PRIMEIRO_BYTE_MS = 5000;
const int ESPERA_REQUISICAO_MS = 30000;
// With every slot taken and a client waiting, the connection that has been
// receiving its request longest, at least this long, gives way to it.
const int IDADE_MINIMA_CESSAO_MS = 1000;
const int ESPERA_ENVIO_MS = 30000;
// A client that closed its side before its reply is watched this long
// after the reply for a reset saying it took none of it.
const int CONFIRMA_ENTREGA_MS = 500;
// A request without NUL ends after two empty polls this far apart.
const int PAUSA_FIM_REQUISICAO_MS = 500;

class ServidorGenerico;

// The bounds one server applies (the constants above unless a test shrinks them).
struct LimitesServidor {
    size_t tamanhoMaximo = TAMANHO_MAXIMO_REQUISICAO;
    int conexoesMaximas = CONEXOES_MAXIMAS;
    int esperaPrimeiroByteMS = ESPERA_PRIMEIRO_BYTE_MS;
    int esperaRequisicaoMS = ESPERA_REQUISICAO_MS;
    int esperaEnvioMS = ESPERA_ENVIO_MS;
    int idadeMinimaCessaoMS = IDADE_MINIMA_CESSAO_MS;
};

// One accepted connection; made by the accept thread, freed by its thread.
struct ConexaoCliente {
    ServidorGenerico* servidor;
    DriverIOTCPServer* conexao;
    char* dados;
    size_t tamanho;
    std::chrono::steady_clock::time_point aceita = std::chrono::steady_clock::now();
    // Set by the accept thread: the request, still incomplete, gives its
    // slot to a client waiting for one.
    std::atomic<bool> ceder{false};
};

// A TCP server for one request per connection: an accept thread and one
// thread per connection, all joined by para().
class ServidorGenerico {
public:
    ServidorGenerico(unsigned int porta, unsigned int clientes, int (*callback)(void*, size_t),
                     const char* endereco = "127.0.0.1");
    ~ServidorGenerico();
    ServidorGenerico(const ServidorGenerico&) = delete;
    ServidorGenerico& operator=(const ServidorGenerico&) = delete;

    // Opens the listener and starts the accept thread; nothing when already
    // listening or when the port cannot be opened.
    void inicia();
    // Sends every byte unless the connection fails or the send time runs
    // out; the bytes sent.
    size_t envia(void* conexao, unsigned char* bytes, size_t tamanho);
    // Closes the listener: the accept thread ends.
    void finaliza();
    // Stops accepting, ends the connections and joins every thread.
    void para();

    bool escutando();
    // The port actually listened on (port 0 asks for any); 0 when none.
    int portaEscuta();
    int conexoesVivas();
    bool parando() const { return parar.load(); }

    // Set before inicia().
    LimitesServidor limites;

    unsigned int porta;
    unsigned int clientes;
    std::thread threadConexao;
    DriverIOTCPServer* servidor;
    int (*callback)(void*, size_t);

private:
    friend void* ThreadAguardaConexaoClienteDocumentos(void*);
    friend void* ThreadClienteDocumentos(void*);
    void terminouCliente(std::thread::id id, bool cedeu);
    void recolheTerminadas();
    // The connection leaves the ones still receiving their request.
    void recebeu(ConexaoCliente* c);
    // Under trava: the connection receiving longest gives way, unless one
    // is giving way already.
    void cedeVagaMaisAntiga();

    std::string endereco;
    std::atomic<bool> parar{false};
    std::mutex trava;
    std::condition_variable mudou;
    std::list<std::thread> clientesAtivos;
    std::list<std::thread::id> terminadas;
    std::list<ConexaoCliente*> recebendo;
    int cedendo = 0;
    int vivas = 0;
    int portaAtual = 0;
};

void* ThreadAguardaConexaoClienteDocumentos(void* servidor);
void* ThreadClienteDocumentos(void* conexao);

// Parses the request text (safe settings: no DTD, entities or network) and
// fills the execution's command and request records; -1 when it is not XML,
// *motivo (when given) then saying why, for the reply.
int preparaExecucaoComando(ExecucaoComando* execucao, char* dados, size_t tamanho, std::string* motivo = nullptr);
// Runs a received request and sends the reply (a request that is not XML
// gets code 1 with the cause); 0, or -1 when not XML.
int processa_comando_callback(void* conexao, size_t tamanhoDica);

// Starts the command port when "PORTA_GERENTE" is above 0, listening on
// "ENDERECO_GERENTE" (127.0.0.1 unless a valid IPv4 address; an address
// beyond loopback is logged as an error: the port has no authentication);
// once per process.
void iniciaServidorGerenteDocumentos();
// Stops and frees the command port (exit, unload), joining its threads.
void paraServidorGerenteDocumentos();
// The command port's server, NULL when none.
ServidorGenerico* servidorGerenteDocumentos();

#endif
