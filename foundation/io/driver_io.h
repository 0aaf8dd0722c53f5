#ifndef KOVRENA_FOUNDATION_IO_DRIVER_IO_H
#define KOVRENA_FOUNDATION_IO_DRIVER_IO_H

#include <stddef.h>
#include <stdint.h>

// Moves bytes to and from a device or a peer; knows nothing of what the
// bytes mean. Objects hold their receive buffer inside and are large: always
// create them on the heap.
class DriverIO {
public:
    virtual ~DriverIO() {}

    virtual int Inicializa(const char* configuracao) = 0;
    virtual int Detecta() = 0;
    virtual int Configura(const char* configuracao) = 0;
    // Bytes sent; 0 when nothing could be sent; -1 when closed or broken.
    virtual int EscreveString(const unsigned char* dados, int tamanho) = 0;
    // Up to maximo buffered bytes (destino NULL discards them).
    virtual int LeString(unsigned char* destino, int maximo) = 0;
    virtual int recebeResposta(int minimo, int timeoutMS, bool paraNoByte, uint8_t byteParada) = 0;
    virtual unsigned char LeByte() = 0;
    virtual int Recebido() = 0;
    virtual void FinalizaTransmissao() = 0;
    virtual void LeInfo(void* saida) = 0;
    virtual int AguardaRecebimento(int timeout) = 0;
    virtual int AguardaRecebimento2(int minimo, int timeoutMS, bool paraNoByte, uint8_t byteParada) = 0;
    virtual void imprimeBitMap(const unsigned char* bitmap, unsigned long tamanho) = 0;
    virtual unsigned char* getBufferRX() = 0;

    // What became of the bytes written, for the channels that can tell.
    // Bytes written that the peer has not taken yet; -1 when the channel
    // cannot tell.
    virtual long naoEntregues() { return -1; }
    // Ends the sending side: the peer reads the end of the data after the
    // last byte. False when the channel has no such end.
    virtual bool encerraEnvio() { return false; }
    // Takes in what arrived, without waiting, and gives the count buffered
    // in *recebidos. 1 once the peer closed its side after reading to our
    // end, -1 once it dropped the connection (a reset, an error), else 0.
    virtual int fimPeloPar(int* recebidos) {
        if (recebidos) *recebidos = Recebido();
        return 0;
    }

    // An instant of agoraMilissegundos() that no wait of this transport
    // goes past (connecting, a stalled write, an answer): the caller's own
    // bound. 0, the default: each wait keeps its length.
    void definePrazo(int64_t instante) { prazo = instante; }

protected:
    int64_t prazo = 0;
};

// The receive side shared by the transports that buffer what arrives: the
// subclass drains the system into the buffer (SincronizaBuffer), this class
// serves reads from it and waits for answers.
class DriverIOComBuffer : public DriverIO {
public:
    int LeString(unsigned char* destino, int maximo) override;
    unsigned char LeByte() override;
    int Recebido() override;
    int recebeResposta(int minimo, int timeoutMS, bool paraNoByte, uint8_t byteParada) override;
    unsigned char* getBufferRX() override { return bufferRX; }
    int buffered() const { return iBufferIdx; }

    // Takes in what the system has received, waiting up to esperaMS for the
    // first bytes; 1 when bytes were added.
    virtual int SincronizaBuffer(int esperaMS) = 0;

protected:
    DriverIOComBuffer(unsigned char* buffer, int capacidade, const char* classe)
        : bufferRX(buffer), capacidadeRX(capacidade), iBufferIdx(0), nomeClasse(classe) {}
    // Drain without waiting and forget everything buffered (before a write).
    void descartaRecebido();
    void logaEscrita(const unsigned char* dados, int tamanho);
    virtual bool aberto() const = 0;
    virtual int esperaLeitura() const { return 10; }

    unsigned char* bufferRX;
    int capacidadeRX;
    int iBufferIdx;
    const char* nomeClasse;
};

// ---- Configuration strings: KEY:value|KEY:value --------------------------

// One known key of a transport and where its value goes.
struct CampoConfiguracao {
    enum Tipo {
        TEXTO,        // destino char[largura + 1]; an over-long value is refused
        PORTA,        // destino char[6]: decimal 1-65535, nothing else
        PORTA_ESCUTA, // as PORTA, and "0": any free port (a listener)
        ENDERECO,     // destino char[largura + 1]: IPv4 literal
        SERVIDOR,     // "IPv4,port": destino address char[20], destino2 port char[6]
        INTEIRO,      // destino int
        INTEIRO64,    // destino int64_t
        BYTE,         // destino uint8_t: low 8 bits of a non-negative number
        TIMEOUT,      // destino int64_t[5], separated by ","
        USB,          // "vvvv:pppp" hexadecimal: destino int vendor, destino2 int product
        IGNORADO,     // accepted, value unread
    };
    const char* chave;
    Tipo tipo;
    void* destino;
    void* destino2;
    size_t largura;
    bool reabre;   // giving this key asks for the transport to be opened again
};

// What a configuration string did.
struct ResultadoConfiguracao {
    bool reabre = false;     // a key marked reabre was given
    bool recusado = false;   // a value was refused (the field keeps its old value)
    const char* chaveRecusada = nullptr;   // points into the table
};

// Reads pairs until the end, stopping at the first unknown key (earlier keys
// keep their effect) or at a refused value. A key given twice takes its last
// value. Keys longer than larguraChave never match. NULL reads nothing.
ResultadoConfiguracao interpretaConfiguracao(const char* texto, const CampoConfiguracao* campos, size_t nCampos,
                                             size_t larguraChave);

// Port text checked as interpretaConfiguracao does: 1-65535 in decimal; 0
// when not a port.
int portaValida(const char* texto);

// "[n] hh hh ..." of at most the first 10 bytes, for the write and answer logs.
void hexInicio(const unsigned char* dados, int tamanho, char* saida, size_t tamSaida);

#endif
