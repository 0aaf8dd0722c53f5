#include "foundation/io/driver_io_tcp_cliente.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/ambiente.h"
#include "foundation/log.h"
#include "foundation/threads.h"

namespace {

const int TENTATIVAS_ENVIO = 50;
const int ESPERA_CONEXAO_MS = 3000;

int aguardaSocket(int fd, short eventos, int ms) {
    struct pollfd p = {fd, eventos, 0};
    int r;
    do r = poll(&p, 1, ms); while (r < 0 && errno == EINTR);
    return r;
}

// Both ends of the connection are the same address and port.
bool conectadoASiMesmo(int fd) {
    struct sockaddr_in local, par;
    socklen_t tl = sizeof local, tp = sizeof par;
    if (getsockname(fd, (struct sockaddr*)&local, &tl) != 0 || getpeername(fd, (struct sockaddr*)&par, &tp) != 0)
        return false;
    return local.sin_port == par.sin_port && local.sin_addr.s_addr == par.sin_addr.s_addr;
}

}  // namespace

DriverIOTCPClient::DriverIOTCPClient(const char*)
    : DriverIOComBuffer(buffer, TAMANHO_BUFFER, "DriverIOTCPClient"), sock(-1), bloqueia(0),
      configuracaoRecusada(false), parFechou(false), quebrou(false) {
    servidor[0] = nome[0] = portaTexto[0] = '\0';
}

DriverIOTCPClient::~DriverIOTCPClient() {
    FinalizaConexao();
}

bool DriverIOTCPClient::ParserConfiguracao(const char* configuracao) {
    const CampoConfiguracao campos[] = {
        {"SERVIDOR", CampoConfiguracao::SERVIDOR, servidor, portaTexto, 19, true},
        {"PORTA", CampoConfiguracao::PORTA, portaTexto, nullptr, 5, true},
        {"NOME_SERVIDOR", CampoConfiguracao::TEXTO, nome, nullptr, 199, true},
        {"BLOQUEANTE", CampoConfiguracao::INTEIRO, &bloqueia, nullptr, 0, false},
        {"MODELO", CampoConfiguracao::IGNORADO, nullptr, nullptr, 0, false},
    };
    ResultadoConfiguracao r = interpretaConfiguracao(configuracao, campos, sizeof campos / sizeof campos[0], 63);
    configuracaoRecusada = r.recusado;
    return r.reabre && !r.recusado;
}

int DriverIOTCPClient::Detecta() {
    if (sock >= 0) return 1;
    Logger.loga(Log::APP, Log::ERRO, 2, "DriverIOTCPClient::Detecta=0");
    return 0;
}

int DriverIOTCPClient::Configura(const char* configuracao) {
    bool refaz = true;
    if (configuracao) {
        refaz = ParserConfiguracao(configuracao);
        if (configuracaoRecusada) {
            FinalizaConexao();
            return 0;
        }
        if (!refaz) Logger.loga(Log::APP, Log::ERRO, 2, "DriverIOTCPClient::Configura - reiniciar_socket=false");
    }
    if (!refaz && sock >= 0) return 1;

    FinalizaConexao();
    quebrou = false;
    if (nome[0]) {
        if (strcmp(nome, "localhost") == 0) {
            strcpy(servidor, "127.0.0.1");
        } else {
            struct addrinfo dicas;
            memset(&dicas, 0, sizeof dicas);
            dicas.ai_family = AF_INET;
            dicas.ai_socktype = SOCK_STREAM;
            struct addrinfo* res = nullptr;
            if (getaddrinfo(nome, nullptr, &dicas, &res) == 0 && res) {
                inet_ntop(AF_INET, &((struct sockaddr_in*)res->ai_addr)->sin_addr, servidor, sizeof servidor);
            }
            if (res) freeaddrinfo(res);
        }
    }
    int porta = portaValida(portaTexto);
    struct sockaddr_in destino;
    memset(&destino, 0, sizeof destino);
    destino.sin_family = AF_INET;
    destino.sin_port = htons((uint16_t)porta);
    if (porta == 0 || inet_pton(AF_INET, servidor, &destino.sin_addr) != 1) {
        Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOTCPClient::Configura - Erro mSocket == INVALID_SOCKET");
        return 0;
    }

    sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (sock < 0) {
        Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOTCPClient::Configura - Error em socket(): %ld", (long)errno);
        return 0;
    }
    int r = connect(sock, (struct sockaddr*)&destino, sizeof destino);
    if (r < 0 && errno != EINPROGRESS) {
        Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOTCPClient::Configura - Error em connect(): %ld", (long)errno);
        close(sock);
        sock = -1;
    } else if (r < 0) {
        if (aguardaSocket(sock, POLLOUT, esperaAtePrazo(prazo, ESPERA_CONEXAO_MS)) <= 0) {
            Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOTCPClient::Configura - Error em select(): %ld", (long)errno);
            close(sock);
            sock = -1;
        } else {
            int erro = 0;
            socklen_t len = sizeof erro;
            if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &erro, &len) < 0 || erro != 0) {
                Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOTCPClient::Configura - Error em getsockopt(): %ld",
                            (long)erro);
                close(sock);
                sock = -1;
            }
        }
    }
    if (sock >= 0 && conectadoASiMesmo(sock)) {
        // A local port nobody listens on can be "reached" by a connection
        // whose own port the kernel picked equal to it: the bytes would come
        // back to us and a job for a dead printer would count as printed.
        Logger.loga(Log::APP, Log::ERRO, 0,
                    "DriverIOTCPClient::Configura - ninguem escuta em %s:%d (conexao consigo mesma)", servidor, porta);
        close(sock);
        sock = -1;
    }
    if (sock < 0) {
        Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOTCPClient::Configura - Erro mSocket == INVALID_SOCKET");
        return 0;
    }
    if (bloqueia) fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) & ~O_NONBLOCK);
    int um = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
    return 1;
}

int DriverIOTCPClient::SincronizaBuffer(int esperaMS) {
    if (sock < 0 || iBufferIdx >= capacidadeRX) return 0;
    int r = aguardaSocket(sock, POLLIN, esperaMS);
    if (r < 0) {
        Logger.loga(Log::APP, Log::ERRO, 2, "DriverIOTCPClient::SincronizaBuffer - Erro em select(): %ld", (long)errno);
        return 0;
    }
    if (r == 0) return 0;
    ssize_t n = recv(sock, bufferRX + iBufferIdx, (size_t)(capacidadeRX - iBufferIdx), MSG_DONTWAIT);
    if (n > 0) {
        iBufferIdx += (int)n;
        return 1;
    }
    if (n == 0) parFechou = true;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        Logger.loga(Log::APP, Log::ERRO, 2, "DriverIOTCPClient::SincronizaBuffer - errno=%d", errno);
        close(sock);
        sock = -1;
        quebrou = true;
    }
    return 0;
}

int DriverIOTCPClient::EscreveString(const unsigned char* dados, int tamanho) {
    if (sock < 0) return -1;
    if (!dados || tamanho < 1) return 0;
    descartaRecebido();
    if (sock < 0) return -1;
    logaEscrita(dados, tamanho);

    int enviados = 0;
    int tentativas = TENTATIVAS_ENVIO;
    int ultimoErro = 0;
    // Attempts count stalls only: progress never uses the budget up, so a
    // large write is bounded by the peer, not by the attempt count.
    while (enviados < tamanho && tentativas > 0) {
        int w = aguardaSocket(sock, POLLOUT, esperaAtePrazo(prazo, 50));
        if (w < 0) return 0;
        if (w == 0) {
            Logger.loga(Log::APP, Log::INFO, 0, "DriverIOTCPClient::EscreveString - aguardando socket retry=%d wos=%d",
                        tentativas, w);
            tentativas--;
            if (prazoVencido(prazo)) break;
            continue;
        }
        ssize_t n = send(sock, dados + enviados, (size_t)(tamanho - enviados), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            enviados += (int)n;
            ultimoErro = 0;
            if (n == 0) tentativas--;
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            ultimoErro = EAGAIN;
            Logger.loga(Log::APP, Log::ERRO, 2, "DriverIOTCPClient::EscreveString - EWOULDBLOCK retry=%d", tentativas);
            tentativas--;
            if (prazoVencido(prazo)) break;
            AguardaMS((unsigned long)esperaAtePrazo(prazo, 20));
            continue;
        }
        ultimoErro = errno;
        Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOTCPClient::EscreveString - SOCKET_ERROR %d", ultimoErro);
        break;
    }
    Logger.loga(Log::APP, Log::INFO, 0, "DriverIOTCPClient::EscreveString - iNumeroBytesEscritos=%d", enviados);
    if (ultimoErro == 0 || ultimoErro == EAGAIN) {
        if (enviados == 0 && ultimoErro == EAGAIN)
            Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOTCPClient::EscreveString - Falha no envio erro EWOULDBLOCK");
        return enviados;
    }
    Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOTCPClient::EscreveString - Falha no envio erro %d", ultimoErro);
    close(sock);
    sock = -1;
    quebrou = true;
    return -1;
}

long DriverIOTCPClient::naoEntregues() {
    if (sock < 0) return -1;
    int n = 0;
    if (ioctl(sock, SIOCOUTQ, &n) < 0) return -1;
    return n;
}

bool DriverIOTCPClient::encerraEnvio() {
    if (sock < 0) return false;
    return shutdown(sock, SHUT_WR) == 0;
}

int DriverIOTCPClient::fimPeloPar(int* recebidos) {
    SincronizaBuffer(0);
    if (recebidos) *recebidos = iBufferIdx;
    if (parFechou) return 1;
    return quebrou ? -1 : 0;
}

void DriverIOTCPClient::FinalizaConexao() {
    if (sock >= 0) {
        SincronizaBuffer(0);
        if (sock >= 0) {
            Logger.loga(Log::APP, Log::INFO, 2, "DriverIOTCPClient::FinalizaConexao");
            close(sock);
        }
    }
    sock = -1;
    iBufferIdx = 0;
    parFechou = false;
}
