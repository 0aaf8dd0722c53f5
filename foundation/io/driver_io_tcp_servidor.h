#ifndef KOVRENA_FOUNDATION_IO_DRIVER_IO_TCP_SERVIDOR_H
#define KOVRENA_FOUNDATION_IO_DRIVER_IO_TCP_SERVIDOR_H

#include <stdint.h>

#include "foundation/io/driver_io.h"

// Server side of TCP. The listener owns the listening socket; per-client
// objects made from it accept one client each on the listener's current
// socket (it may be made anew after an accept error) and then talk to it.
// Keys: "PORTA", "CLIENTES", "BLOQUEANTE", "KATEMPO", "KAINT", and
// "ENDERECO", the local IPv4 address to listen on (127.0.0.1 unless given).
class DriverIOTCPServer : public DriverIOComBuffer {
public:
    static const int TAMANHO_BUFFER = 4 * 1024 * 1024;

    explicit DriverIOTCPServer(const char* configuracao);
    explicit DriverIOTCPServer(DriverIOTCPServer* listener);
    ~DriverIOTCPServer() override;
    DriverIOTCPServer(const DriverIOTCPServer&) = delete;
    DriverIOTCPServer& operator=(const DriverIOTCPServer&) = delete;

    int Inicializa(const char*) override { return 1; }
    int Detecta() override;
    int Configura(const char* configuracao) override;
    int EscreveString(const unsigned char* dados, int tamanho) override;
    int LeString(unsigned char* destino, int maximo) override;
    unsigned char LeByte() override;
    int Recebido() override;
    int recebeResposta(int, int, bool, uint8_t) override { return 0; }
    void FinalizaTransmissao() override {}
    void LeInfo(void* saida) override;
    int AguardaRecebimento(int) override { return 1; }
    int AguardaRecebimento2(int, int, bool, uint8_t) override { return 0; }
    void imprimeBitMap(const unsigned char*, unsigned long) override {}
    int SincronizaBuffer(int esperaMS) override;

    bool ParserConfiguracao(const char* configuracao);
    void FinalizaConexao();
    int getParametros() const { return 0; }

    uint32_t IPcliente() const { return ipCliente; }
    int LeConexaoExistente() const;
    int IniciaConexaoExistente(int socketEscuta);

    // Waits up to ms for a connection to be pending on the listening socket
    // (listener only); > 0 pending, 0 none, < 0 error.
    int AguardaConexao(int ms);
    // Accepts a pending client when none is connected; 1 when one was.
    int Aceita();
    // Waits up to ms for bytes (or the end) from the client; > 0 ready.
    int AguardaDados(int ms);
    // Waits up to ms for room to send; > 0 ready.
    int AguardaEnvio(int ms);
    // The client has shut its sending side: it may have closed the
    // connection and will then take no reply.
    bool clienteEncerrouEnvio();
    // Waits up to ms for the client to refuse what was sent to it (a reset:
    // it had closed); true when it did.
    bool entregaRecusada(int ms);
    bool clienteConectado() const { return sockCliente >= 0; }
    bool listener() const { return ehListener; }
    int portaLocal() const;
    const char* porta() const { return ajustes.porta; }
    const char* endereco() const { return ajustes.endereco; }
    uint8_t filaPendentes() const { return ajustes.clientes; }
    int64_t keepAliveTempo() const { return ajustes.kaTempo; }
    int64_t keepAliveIntervalo() const { return ajustes.kaInt; }   // the port actually bound (port 0 asks for any)

protected:
    bool aberto() const override { return sockCliente >= 0; }
    int esperaLeitura() const override { return 0; }

private:
    int socketEscuta() const { return ehListener ? sockEscuta : (origem ? origem->sockEscuta : -1); }

    int sockEscuta;
    int sockCliente;
    bool ehListener;
    DriverIOTCPServer* origem;
    uint32_t ipCliente;
    int flagsCliente;
    bool lendo;
    struct Ajustes {
        char porta[6];
        char endereco[20];
        uint8_t clientes;
        int64_t kaTempo;
        int64_t kaInt;
        int bloqueante;
    } ajustes;
    uint32_t ipInterface;
    uint32_t mascaraInterface;
    unsigned char buffer[TAMANHO_BUFFER];
};

// Current time in whole seconds.
long LeTempoSegundos();

#endif
