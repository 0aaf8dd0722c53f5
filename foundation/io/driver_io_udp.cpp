#include "foundation/io/driver_io_udp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/log.h"

DriverIOUDP::DriverIOUDP(const char* configuracao)
    : DriverIOComBuffer(buffer, TAMANHO_BUFFER, "DriverIOUDP"), sock(-1), bloqueia(0), configuracaoRecusada(false),
      temPar(false), ipCliente(0) {
    destinoTexto[0] = grupo[0] = portaTexto[0] = bindTexto[0] = '\0';
    memset(&par, 0, sizeof par);
    Configura(configuracao);
}

DriverIOUDP::~DriverIOUDP() {
    FinalizaConexao();
}

bool DriverIOUDP::ParserConfiguracao(const char* configuracao) {
    const CampoConfiguracao campos[] = {
        {"PORTA", CampoConfiguracao::PORTA, portaTexto, nullptr, 5, false},
        {"BIND", CampoConfiguracao::PORTA_ESCUTA, bindTexto, nullptr, 5, true},
        {"DESTINO", CampoConfiguracao::ENDERECO, destinoTexto, nullptr, 19, false},
        {"MULTICAST", CampoConfiguracao::ENDERECO, grupo, nullptr, 19, true},
        {"BLOQUEANTE", CampoConfiguracao::INTEIRO, &bloqueia, nullptr, 0, false},
    };
    ResultadoConfiguracao r = interpretaConfiguracao(configuracao, campos, sizeof campos / sizeof campos[0], 63);
    configuracaoRecusada = r.recusado;
    if (grupo[0]) {
        if (!portaTexto[0]) memcpy(portaTexto, bindTexto, sizeof portaTexto);
        memcpy(destinoTexto, grupo, sizeof grupo);
    }
    return r.reabre && !r.recusado;
}

int DriverIOUDP::Detecta() {
    if (sock >= 0) return 1;
    Logger.loga(Log::APP, Log::ERRO, 2, "DriverIOUDP::Detecta=0");
    return 0;
}

int DriverIOUDP::portaLigada() const {
    if (sock < 0) return 0;
    struct sockaddr_in a;
    socklen_t l = sizeof a;
    if (getsockname(sock, (struct sockaddr*)&a, &l) < 0) return 0;
    return ntohs(a.sin_port);
}

int DriverIOUDP::Configura(const char* configuracao) {
    bool reabre = false;
    if (configuracao) {
        reabre = ParserConfiguracao(configuracao);
        if (configuracaoRecusada) {
            FinalizaConexao();
            return 0;
        }
    }
    if (!reabre && sock >= 0) return 1;

    FinalizaConexao();
    sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOUDP::Configura - Error em socket(): %ld", (long)errno);
        return 0;
    }
    int um = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
    struct sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons((uint16_t)portaValida(bindTexto));
    if (bind(sock, (struct sockaddr*)&local, sizeof local) < 0) {
        Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOUDP::Configura - Error no bind: %ld", (long)errno);
        FinalizaConexao();
        return 0;
    }
    if (grupo[0]) {
        struct ip_mreq mreq;
        memset(&mreq, 0, sizeof mreq);
        inet_pton(AF_INET, grupo, &mreq.imr_multiaddr);
        mreq.imr_interface.s_addr = htonl(INADDR_ANY);
        if (setsockopt(sock, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) < 0) {
            Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOUDP::Configura - Failed joining group %s: %d", grupo, errno);
            FinalizaConexao();
            return 0;
        }
        unsigned char ttl = 2;
        if (setsockopt(sock, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) < 0) {
            Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOUDP::Configura - Failed setting multicast TTL: %d", errno);
            FinalizaConexao();
            return 0;
        }
        unsigned char loop = 0;
        if (setsockopt(sock, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) < 0) {
            Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOUDP::Configura - Failed disabing multicast loop: %d", errno);
            FinalizaConexao();
            return 0;
        }
    }
    if (!bloqueia) {
        int f = fcntl(sock, F_GETFL);
        if (f < 0 || fcntl(sock, F_SETFL, f | O_NONBLOCK) < 0)
            Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOUDP::Configura - Error em ioctlsocket: %ld", (long)errno);
    }
    return 1;
}

int DriverIOUDP::SincronizaBuffer(int esperaMS) {
    if (sock < 0) return 0;
    if (bloqueia && iBufferIdx > 0) return 0;
    if (iBufferIdx >= capacidadeRX) return 0;
    // Waits are always bounded: a device that never answers must not hold
    // its caller for good, blocking socket or not.
    struct pollfd p = {sock, POLLIN, 0};
    int r;
    do r = poll(&p, 1, esperaMS); while (r < 0 && errno == EINTR);
    if (r <= 0) return 0;
    struct sockaddr_in de;
    socklen_t l = sizeof de;
    ssize_t n = recvfrom(sock, bufferRX + iBufferIdx, (size_t)(capacidadeRX - iBufferIdx), MSG_DONTWAIT,
                         (struct sockaddr*)&de, &l);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            Logger.loga(Log::APP, Log::ERRO, 2, "DriverIOUDP::SincronizaBuffer - errno=%d", errno);
            FinalizaConexao();
        }
        return 0;
    }
    if (l >= sizeof de && de.sin_family == AF_INET) {
        par = de;
        temPar = true;
        ipCliente = de.sin_addr.s_addr;
    }
    if (n == 0) return 0;
    iBufferIdx += (int)n;
    return 1;
}

int DriverIOUDP::EscreveString(const unsigned char* dados, int tamanho) {
    if (sock < 0) return -1;
    if (!dados || tamanho < 1) return 0;
    descartaRecebido();
    if (sock < 0) return -1;
    logaEscrita(dados, tamanho);

    struct sockaddr_in para;
    if (destinoTexto[0]) {
        int porta = portaValida(portaTexto);
        memset(&para, 0, sizeof para);
        para.sin_family = AF_INET;
        para.sin_port = htons((uint16_t)porta);
        if (porta == 0 || inet_pton(AF_INET, destinoTexto, &para.sin_addr) != 1) {
            Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOUDP::EscreveString - destino sem porta");
            return 0;
        }
    } else if (temPar) {
        para = par;
    } else {
        Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOUDP::EscreveString - sem destino");
        return 0;
    }
    int broadcast = strcmp(destinoTexto, "255.255.255.255") == 0 ? 1 : 0;
    setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &broadcast, sizeof broadcast);

    ssize_t n;
    do n = sendto(sock, dados, (size_t)tamanho, MSG_NOSIGNAL | (bloqueia ? 0 : MSG_DONTWAIT),
                  (struct sockaddr*)&para, sizeof para);
    while (n < 0 && errno == EINTR);
    if (n >= 0) return (int)n;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOUDP::EscreveString - Falha no envio erro=%d", errno);
    FinalizaConexao();
    return -1;
}

void DriverIOUDP::FinalizaConexao() {
    if (sock >= 0) close(sock);
    sock = -1;
    iBufferIdx = 0;
}
