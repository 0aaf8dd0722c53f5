#ifndef KOVRENA_FOUNDATION_IO_DRIVER_IO_UDP_H
#define KOVRENA_FOUNDATION_IO_DRIVER_IO_UDP_H

#include <netinet/in.h>
#include <stdint.h>

#include "foundation/io/driver_io.h"

// A UDP socket: "PORTA" (destination port), "BIND" (local port), "DESTINO"
// (IPv4), "MULTICAST" (group to join, also the destination), "BLOQUEANTE".
// Configured at construction. Without DESTINO a write answers the sender of
// the last datagram received.
class DriverIOUDP : public DriverIOComBuffer {
public:
    static const int TAMANHO_BUFFER = 4 * 1024 * 1024;

    explicit DriverIOUDP(const char* configuracao);
    ~DriverIOUDP() override;
    DriverIOUDP(const DriverIOUDP&) = delete;
    DriverIOUDP& operator=(const DriverIOUDP&) = delete;

    int Inicializa(const char*) override { return 1; }
    int Detecta() override;
    // NULL opens only when no socket is open.
    int Configura(const char* configuracao) override;
    // The datagram's length; 0 when it would block or there is nowhere to
    // send it; -1 when closed or on a send error (the socket is then closed).
    int EscreveString(const unsigned char* dados, int tamanho) override;
    void FinalizaTransmissao() override { FinalizaConexao(); }
    void LeInfo(void*) override {}
    int AguardaRecebimento(int) override { return 1; }
    int AguardaRecebimento2(int, int, bool, uint8_t) override { return 0; }
    void imprimeBitMap(const unsigned char*, unsigned long) override {}
    // Takes in one datagram, waiting up to esperaMS for it.
    int SincronizaBuffer(int esperaMS) override;

    // Reads the string into the fields; true when BIND or MULTICAST was
    // given. False also for a refused value (see recusado()).
    bool ParserConfiguracao(const char* configuracao);
    bool recusado() const { return configuracaoRecusada; }
    void FinalizaConexao();
    int getParametros() const { return 0; }
    // The IPv4 address of the last sender, in network byte order.
    uint32_t IPcliente() const { return ipCliente; }

    const char* destino() const { return destinoTexto; }
    const char* multicast() const { return grupo; }
    const char* porta() const { return portaTexto; }
    const char* portaLocal() const { return bindTexto; }
    int bloqueante() const { return bloqueia; }
    // The local port bound; 0 when closed.
    int portaLigada() const;

protected:
    bool aberto() const override { return sock >= 0; }

private:
    int sock;
    char destinoTexto[20];
    char grupo[20];
    char portaTexto[6];
    char bindTexto[6];
    int bloqueia;
    bool configuracaoRecusada;
    bool temPar;
    struct sockaddr_in par;
    uint32_t ipCliente;
    unsigned char buffer[TAMANHO_BUFFER];
};

#endif
