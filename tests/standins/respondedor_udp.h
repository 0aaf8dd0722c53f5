#ifndef KOVRENA_TESTS_STANDINS_RESPONDEDOR_UDP_H
#define KOVRENA_TESTS_STANDINS_RESPONDEDOR_UDP_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace standin {

// A UDP service on 127.0.0.1 (by default on a port of its own; the Epson
// status tests point the driver at it): it records every datagram and
// answers each with the scripted bytes, sent back to the sender.
class RespondedorUDP {
public:
    static const int PORTA_STATUS_EPSON = 3289;

    // Binds the port (0: any free one), trying again for a few seconds while
    // another process still holds a fixed one.
    explicit RespondedorUDP(int porta = 0);
    ~RespondedorUDP();
    RespondedorUDP(const RespondedorUDP&) = delete;
    RespondedorUDP& operator=(const RespondedorUDP&) = delete;

    // False when the port could not be had.
    bool ligado() const { return sock >= 0; }
    int porta() const { return portaLigada; }
    // The answer to every datagram; empty: silent.
    void defineResposta(const std::string& bytes);
    // The datagrams received, in order.
    std::vector<std::string> pedidos();

private:
    void laco();

    int sock = -1;
    int portaLigada = 0;
    std::atomic<bool> parar{false};
    std::mutex trava;
    std::string resposta;
    std::vector<std::string> recebidos;
    std::thread thread;
};

}  // namespace standin

#endif
