#include "respondedor_udp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace standin {

RespondedorUDP::RespondedorUDP(int porta) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)porta);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A test program of another build tree may hold the port for a moment.
    for (int tentativa = 0; tentativa < 100; tentativa++) {
        int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s < 0) return;
        if (bind(s, (sockaddr*)&a, sizeof a) == 0) {
            sockaddr_in ligado{};
            socklen_t tamanho = sizeof ligado;
            if (getsockname(s, (sockaddr*)&ligado, &tamanho) == 0) portaLigada = ntohs(ligado.sin_port);
            sock = s;
            break;
        }
        int erro = errno;
        close(s);
        if (erro != EADDRINUSE) return;
        usleep(50000);
    }
    if (sock >= 0) thread = std::thread([this] { laco(); });
}

RespondedorUDP::~RespondedorUDP() {
    parar = true;
    if (thread.joinable()) thread.join();
    if (sock >= 0) close(sock);
}

void RespondedorUDP::defineResposta(const std::string& bytes) {
    std::lock_guard<std::mutex> l(trava);
    resposta = bytes;
}

std::vector<std::string> RespondedorUDP::pedidos() {
    std::lock_guard<std::mutex> l(trava);
    return recebidos;
}

void RespondedorUDP::laco() {
    char buf[2048];
    while (!parar) {
        pollfd p = {sock, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        sockaddr_in de{};
        socklen_t len = sizeof de;
        ssize_t n = recvfrom(sock, buf, sizeof buf, 0, (sockaddr*)&de, &len);
        if (n < 0) continue;
        std::string r;
        {
            std::lock_guard<std::mutex> l(trava);
            recebidos.emplace_back(buf, (size_t)n);
            r = resposta;
        }
        if (!r.empty()) sendto(sock, r.data(), r.size(), 0, (sockaddr*)&de, len);
    }
}

}  // namespace standin
