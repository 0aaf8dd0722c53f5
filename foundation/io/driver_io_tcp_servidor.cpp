#include "foundation/io/driver_io_tcp_servidor.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "foundation/log.h"

namespace {

int aguarda(int fd, short eventos, int ms) {
    if (fd < 0) return -1;
    struct pollfd p = {fd, eventos, 0};
    int r;
    do r = poll(&p, 1, ms); while (r < 0 && errno == EINTR);
    return r;
}

// Errors that say nothing about the listening socket itself.
bool erroTransitorio(int e) {
    return e == EINTR || e == ECONNABORTED || e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM ||
           e == EPROTO || e == EPERM || e == ETIMEDOUT || e == EHOSTUNREACH || e == ENETUNREACH;
}

}  // namespace

long LeTempoSegundos() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (long)ts.tv_sec;
}

DriverIOTCPServer::DriverIOTCPServer(const char* configuracao)
    : DriverIOComBuffer(buffer, TAMANHO_BUFFER, "DriverIOTCPServer"), sockEscuta(-1), sockCliente(-1),
      ehListener(true), origem(nullptr), ipCliente(0), flagsCliente(-1), lendo(false), ipInterface(0),
      mascaraInterface(0) {
    memset(&ajustes, 0, sizeof ajustes);
    strcpy(ajustes.porta, "27015");
    strcpy(ajustes.endereco, "127.0.0.1");
    ajustes.clientes = 1;
    ajustes.kaTempo = 300;
    ajustes.kaInt = 60;
    ajustes.bloqueante = 0;
    Configura(configuracao);
}

DriverIOTCPServer::DriverIOTCPServer(DriverIOTCPServer* listener)
    : DriverIOComBuffer(buffer, TAMANHO_BUFFER, "DriverIOTCPServer"), sockEscuta(-1), sockCliente(-1),
      ehListener(false), origem(listener), ipCliente(0), flagsCliente(-1), lendo(false), ipInterface(0),
      mascaraInterface(0) {
    memcpy(&ajustes, &listener->ajustes, sizeof ajustes);
}

DriverIOTCPServer::~DriverIOTCPServer() {
    lendo = false;
    FinalizaConexao();
}

bool DriverIOTCPServer::ParserConfiguracao(const char* configuracao) {
    const CampoConfiguracao campos[] = {
        {"PORTA", CampoConfiguracao::PORTA_ESCUTA, ajustes.porta, nullptr, 5, true},
        {"CLIENTES", CampoConfiguracao::BYTE, &ajustes.clientes, nullptr, 0, false},
        {"BLOQUEANTE", CampoConfiguracao::INTEIRO, &ajustes.bloqueante, nullptr, 0, false},
        {"KATEMPO", CampoConfiguracao::INTEIRO64, &ajustes.kaTempo, nullptr, 0, false},
        {"KAINT", CampoConfiguracao::INTEIRO64, &ajustes.kaInt, nullptr, 0, false},
        {"ENDERECO", CampoConfiguracao::ENDERECO, ajustes.endereco, nullptr, 19, true},
    };
    ResultadoConfiguracao r = interpretaConfiguracao(configuracao, campos, sizeof campos / sizeof campos[0], 63);
    return !r.recusado;
}

int DriverIOTCPServer::Configura(const char* configuracao) {
    if (!ehListener) return 1;
    if (configuracao && !ParserConfiguracao(configuracao)) return 0;
    if (sockEscuta >= 0) {
        close(sockEscuta);
        sockEscuta = -1;
    }
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return 0;
    int um = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
    setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &um, sizeof um);
    int kaTempo = ajustes.kaTempo > 0 && ajustes.kaTempo < 32767 ? (int)ajustes.kaTempo : 300;
    int kaInt = ajustes.kaInt > 0 && ajustes.kaInt < 32767 ? (int)ajustes.kaInt : 60;
    setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &kaTempo, sizeof kaTempo);
    setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &kaInt, sizeof kaInt);
    if (!ajustes.bloqueante) fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);

    struct sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_port = htons((uint16_t)atoi(ajustes.porta));
    if (inet_pton(AF_INET, ajustes.endereco, &local.sin_addr) != 1) local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int fila = ajustes.clientes == 0 ? 1 : ajustes.clientes;
    if (bind(s, (struct sockaddr*)&local, sizeof local) < 0 || listen(s, fila) < 0) {
        close(s);
        return 0;
    }
    sockEscuta = s;
    return 1;
}

int DriverIOTCPServer::portaLocal() const {
    int s = socketEscuta();
    struct sockaddr_in a;
    socklen_t len = sizeof a;
    if (s < 0 || getsockname(s, (struct sockaddr*)&a, &len) < 0) return 0;
    return ntohs(a.sin_port);
}

int DriverIOTCPServer::Detecta() {
    if (iBufferIdx > 0) return 1;
    return socketEscuta() >= 0 && (ehListener || sockCliente >= 0) ? 1 : 0;
}

int DriverIOTCPServer::AguardaConexao(int ms) {
    return aguarda(socketEscuta(), POLLIN, ms);
}

int DriverIOTCPServer::AguardaDados(int ms) {
    return aguarda(sockCliente, POLLIN, ms);
}

int DriverIOTCPServer::AguardaEnvio(int ms) {
    return aguarda(sockCliente, POLLOUT, ms);
}

bool DriverIOTCPServer::clienteEncerrouEnvio() {
    if (sockCliente < 0) return true;
    struct pollfd p = {sockCliente, POLLRDHUP, 0};
    int r;
    do r = poll(&p, 1, 0); while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool DriverIOTCPServer::entregaRecusada(int ms) {
    if (sockCliente < 0) return true;
    // Only an error or the connection's end is waited for.
    struct pollfd p = {sockCliente, 0, 0};
    int r;
    do r = poll(&p, 1, ms); while (r < 0 && errno == EINTR);
    return r > 0 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

int DriverIOTCPServer::Aceita() {
    if (sockCliente >= 0) return 0;
    int escuta = socketEscuta();
    if (escuta < 0) return 0;
    struct sockaddr_in cliente;
    socklen_t len = sizeof cliente;
    int s = accept4(escuta, (struct sockaddr*)&cliente, &len, SOCK_CLOEXEC);
    if (s < 0) {
        int e = errno;
        if (e == EAGAIN || e == EWOULDBLOCK || erroTransitorio(e)) return 0;
        // The listening socket itself is broken: make it anew. Per-client
        // objects read the listener's current socket, never a stale number.
        DriverIOTCPServer* l = ehListener ? this : origem;
        if (l) l->Configura(nullptr);
        return 0;
    }
    // The host's stdout is its own: a library never writes there.
    if (!ajustes.bloqueante) {
        Logger.loga(Log::APP, Log::INFO, 3, "DriverIOTCPServer::Aceita - socket cliente nao bloqueante");
        fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK);
    }
    flagsCliente = fcntl(s, F_GETFL);
    ipCliente = cliente.sin_addr.s_addr;
    sockCliente = s;
    return 1;
}

int DriverIOTCPServer::SincronizaBuffer(int) {
    if (sockCliente < 0) {
        if (iBufferIdx > 0) return 1;
        if (!Aceita()) return 0;
    }
    if (iBufferIdx >= capacidadeRX) return 0;
    bool bloqueia = lendo && ajustes.bloqueante == 1;
    int flags = bloqueia ? (flagsCliente & ~O_NONBLOCK) : (flagsCliente | O_NONBLOCK);
    if (flags != flagsCliente && fcntl(sockCliente, F_SETFL, flags) == 0) flagsCliente = flags;
    if (bloqueia && iBufferIdx > 0) return 0;
    ssize_t n = recv(sockCliente, bufferRX + iBufferIdx, (size_t)(capacidadeRX - iBufferIdx), 0);
    if (n > 0) {
        iBufferIdx += (int)n;
        return 1;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        close(sockCliente);
        sockCliente = -1;
    }
    return 0;
}

int DriverIOTCPServer::Recebido() {
    lendo = false;
    return DriverIOComBuffer::Recebido();
}

int DriverIOTCPServer::LeString(unsigned char* destino, int maximo) {
    lendo = true;
    return DriverIOComBuffer::LeString(destino, maximo);
}

unsigned char DriverIOTCPServer::LeByte() {
    lendo = true;
    return DriverIOComBuffer::LeByte();
}

int DriverIOTCPServer::EscreveString(const unsigned char* dados, int tamanho) {
    if (sockCliente < 0) return -1;
    if (!dados || tamanho < 1) return 0;
    ssize_t n = send(sockCliente, dados, (size_t)tamanho, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return (int)n;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    close(sockCliente);
    sockCliente = -1;
    return -1;
}

void DriverIOTCPServer::FinalizaConexao() {
    if (sockCliente >= 0) {
        SincronizaBuffer(0);
        if (sockCliente >= 0) close(sockCliente);
        sockCliente = -1;
    }
    iBufferIdx = 0;
    if (ehListener && sockEscuta >= 0) {
        Logger.loga(Log::APP, Log::INFO, 3, "DriverIOTCPServer::FinalizaConexao - Fechando socket principal");
        close(sockEscuta);
        sockEscuta = -1;
    }
}

int DriverIOTCPServer::LeConexaoExistente() const {
    return socketEscuta();
}

int DriverIOTCPServer::IniciaConexaoExistente(int socketEscutaExistente) {
    if (ehListener) {
        if (sockEscuta >= 0 && sockEscuta != socketEscutaExistente) close(sockEscuta);
        sockEscuta = socketEscutaExistente;
    }
    return Detecta();
}

void DriverIOTCPServer::LeInfo(void* saida) {
    if (saida) {
        uint32_t v[2] = {ipInterface, mascaraInterface};
        memcpy(saida, v, sizeof v);
        return;
    }
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return;
    struct ifreq req;
    memset(&req, 0, sizeof req);
    strncpy(req.ifr_name, "eth1", IFNAMSIZ - 1);
    uint32_t ip = ipInterface, mascara = mascaraInterface;
    if (ioctl(s, SIOCGIFADDR, &req) == 0) ip = ((struct sockaddr_in*)&req.ifr_addr)->sin_addr.s_addr;
    if (ioctl(s, SIOCGIFNETMASK, &req) == 0) mascara = ((struct sockaddr_in*)&req.ifr_netmask)->sin_addr.s_addr;
    close(s);
    if (ip != ipInterface || mascara != mascaraInterface) {
        ipInterface = ip;
        mascaraInterface = mascara;
        if (sockCliente >= 0) {
            close(sockCliente);
            sockCliente = -1;
        }
    }
}
