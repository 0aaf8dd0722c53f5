#include "foundation/io/driver_io_tcp_cliente_libcurl.h"

#include <errno.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <string.h>

#include <mutex>

#include "foundation/ambiente.h"
#include "foundation/log.h"
#include "foundation/threads.h"

namespace {

const int TENTATIVAS_ENVIO = 50;
const int ESPERA_CONEXAO_MS = 5000;

void iniciaCurl() {
    static std::once_flag uma;
    std::call_once(uma, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// > 0 ready (or an exceptional condition), 0 time-out, < 0 error.
int wait_on_socket(int sock, int paraLeitura, int ms) {
    struct pollfd p = {sock, (short)(paraLeitura ? POLLIN : POLLOUT), 0};
    int r;
    do r = poll(&p, 1, ms); while (r < 0 && errno == EINTR);
    if (r < 0) Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOTCPClientLibcurl::wait_on_socket - errno: %d", errno);
    return r;
}

}  // namespace

DriverIOTCPClientLibcurl::DriverIOTCPClientLibcurl(const char*)
    : DriverIOComBuffer(buffer, TAMANHO_BUFFER, "DriverIOTCPClientLibcurl"), curl(nullptr), sock(-1), bloqueia(0),
      configuracaoRecusada(false), parFechou(false), quebrou(false) {
    servidor[0] = nome[0] = portaTexto[0] = '\0';
}

DriverIOTCPClientLibcurl::~DriverIOTCPClientLibcurl() {
    FinalizaTransmissao();
}

bool DriverIOTCPClientLibcurl::ParserConfiguracao(const char* configuracao) {
    const CampoConfiguracao campos[] = {
        {"SERVIDOR", CampoConfiguracao::SERVIDOR, servidor, portaTexto, 19, true},
        {"PORTA", CampoConfiguracao::PORTA, portaTexto, nullptr, 5, true},
        {"NOME_SERVIDOR", CampoConfiguracao::TEXTO, nome, nullptr, 199, false},
        {"BLOQUEANTE", CampoConfiguracao::INTEIRO, &bloqueia, nullptr, 0, false},
        {"MODELO", CampoConfiguracao::IGNORADO, nullptr, nullptr, 0, false},
    };
    ResultadoConfiguracao r = interpretaConfiguracao(configuracao, campos, sizeof campos / sizeof campos[0], 29);
    configuracaoRecusada = r.recusado;
    return r.reabre && !r.recusado;
}

int DriverIOTCPClientLibcurl::Detecta() {
    if (curl) return 1;
    Logger.loga(Log::APP, Log::ERRO, 2, "DriverIOTCPClientLibcurl::Detecta=0");
    return 0;
}

int DriverIOTCPClientLibcurl::Configura(const char* configuracao) {
    bool refaz = false;
    if (configuracao) {
        refaz = ParserConfiguracao(configuracao);
        if (configuracaoRecusada) {
            FinalizaTransmissao();
            return 0;
        }
    }
    if (!refaz && curl) return 1;

    FinalizaTransmissao();
    parFechou = quebrou = false;
    int porta = portaValida(portaTexto);
    // Without a port libcurl would pick the URL scheme's own.
    if (porta == 0 || !servidor[0]) {
        Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOTCPClientLibcurl::Configura - Error: %d", (int)CURLE_URL_MALFORMAT);
        return 0;
    }
    // libcurl reads a time-out of 0 as its own default of minutes.
    const int espera = esperaAtePrazo(prazo, ESPERA_CONEXAO_MS);
    if (espera <= 0) {
        Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOTCPClientLibcurl::Configura - Error: %d", (int)CURLE_OPERATION_TIMEDOUT);
        return 0;
    }
    iniciaCurl();
    curl = curl_easy_init();
    if (!curl) return 0;
    curl_easy_setopt(curl, CURLOPT_URL, servidor);
    curl_easy_setopt(curl, CURLOPT_PORT, (long)porta);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, (long)espera);
    curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
    // A printer is reached directly: an http_proxy in the environment must
    // never divert it.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    // Time-outs by signal would reach the host's threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);

    CURLcode res = curl_easy_perform(curl);
    if (res != CURLE_OK) {
        Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOTCPClientLibcurl::Configura - Error: %d", (int)res);
        curl_easy_cleanup(curl);
        curl = nullptr;
        return 0;
    }
    curl_socket_t s = CURL_SOCKET_BAD;
    res = curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &s);
    if (res != CURLE_OK || s == CURL_SOCKET_BAD) {
        Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOTCPClientLibcurl::Configura - Error get socket: %d", (int)res);
        curl_easy_cleanup(curl);
        curl = nullptr;
        return 0;
    }
    sock = (int)s;
    return 1;
}

int DriverIOTCPClientLibcurl::SincronizaBuffer(int esperaMS) {
    if (!curl || iBufferIdx >= capacidadeRX) return 0;
    if (wait_on_socket(sock, 1, esperaMS) <= 0) return 0;
    int antes = iBufferIdx;
    CURLcode res;
    do {
        size_t n = 0;
        res = curl_easy_recv(curl, bufferRX + iBufferIdx, (size_t)(capacidadeRX - iBufferIdx), &n);
        if (res == CURLE_OK && n > 0) {
            iBufferIdx += (int)n;
            Logger.loga(Log::APP, Log::INFO, 2, "DriverIOTCPClientLibcurl::SincronizaBuffer - Leu %d", (int)n);
        }
        // No bytes and no error: the peer ended its side.
        if (res == CURLE_OK && n == 0) parFechou = true;
    } while (res == CURLE_AGAIN && wait_on_socket(sock, 1, 10) > 0);
    if (res != CURLE_OK && res != CURLE_AGAIN) {
        Logger.loga(Log::APP, Log::ERRO, 2, "DriverIOTCPClientLibcurl::SincronizaBuffer - Error: %d", (int)res);
        quebrou = true;
    }
    return iBufferIdx > antes ? 1 : 0;
}

int DriverIOTCPClientLibcurl::LeString(unsigned char* destino, int maximo) {
    if (iBufferIdx < maximo) SincronizaBuffer(10);
    if (maximo < 1 || iBufferIdx < 1) return 0;
    int n = maximo < iBufferIdx ? maximo : iBufferIdx;
    if (destino) memcpy(destino, bufferRX, (size_t)n);
    memmove(bufferRX, bufferRX + n, (size_t)(iBufferIdx - n));
    iBufferIdx -= n;
    return n;
}

int DriverIOTCPClientLibcurl::recebeResposta(int minimo, int timeoutMS, bool paraNoByte, uint8_t byteParada) {
    if (!curl) return 0;
    timeoutMS = esperaAtePrazo(prazo, timeoutMS);
    int tipoSaida = 3;
    int polls = (timeoutMS < 5 ? 5 : timeoutMS) / 5;
    for (int i = 0; i < polls; i++) {
        SincronizaBuffer(0);
        if (iBufferIdx >= minimo) {
            tipoSaida = 1;
            break;
        }
        if (paraNoByte && iBufferIdx > 0 && bufferRX[iBufferIdx - 1] == byteParada) {
            tipoSaida = 2;
            break;
        }
        if (i + 1 < polls) AguardaMS(5);
    }
    if (iBufferIdx == 0) {
        Logger.loga(Log::APP, Log::INFO, 2, "DriverIOTCPClientLibcurl::recebeResposta - tipoSaida=%d iBufferIdx=0",
                    tipoSaida);
    } else if (Logger.registra(Log::INFO, 2)) {
        char hex[64];
        hexInicio(bufferRX, iBufferIdx, hex, sizeof hex);
        Logger.loga(Log::APP, Log::INFO, 2, "DriverIOTCPClientLibcurl::recebeResposta - tipoSaida=%d %s", tipoSaida,
                    hex);
    }
    return iBufferIdx;
}

int DriverIOTCPClientLibcurl::EscreveString(const unsigned char* dados, int tamanho) {
    if (!curl) return -1;
    if (!dados || tamanho < 1) return 0;
    descartaRecebido();
    logaEscrita(dados, tamanho);

    int enviados = 0;
    int tentativas = TENTATIVAS_ENVIO;
    // Attempts count stalls only, as in the plain client.
    while (enviados < tamanho && tentativas > 0) {
        int w = wait_on_socket(sock, 0, esperaAtePrazo(prazo, 50));
        if (w < 0) return 0;
        if (w == 0) {
            Logger.loga(Log::APP, Log::INFO, 0,
                        "DriverIOTCPClientLibcurl::EscreveString - aguardando socket retry=%d wos=%d", tentativas, w);
            tentativas--;
            if (prazoVencido(prazo)) break;
            continue;
        }
        size_t n = 0;
        CURLcode res = curl_easy_send(curl, dados + enviados, (size_t)(tamanho - enviados), &n);
        Logger.loga(Log::APP, Log::INFO, 0, "DriverIOTCPClientLibcurl::EscreveString - nsent=%d res=%d", (int)n,
                    (int)res);
        if (n > 0) {
            enviados += (int)n;
            continue;
        }
        if (res != CURLE_OK && res != CURLE_AGAIN) {
            Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOTCPClientLibcurl::EscreveString - Error: %d", (int)res);
            quebrou = true;
            break;
        }
        tentativas--;
    }
    return enviados;
}

long DriverIOTCPClientLibcurl::naoEntregues() {
    if (!curl || sock < 0) return -1;
    int n = 0;
    if (ioctl(sock, SIOCOUTQ, &n) < 0) return -1;
    return n;
}

bool DriverIOTCPClientLibcurl::encerraEnvio() {
    if (!curl || sock < 0) return false;
    return shutdown(sock, SHUT_WR) == 0;
}

int DriverIOTCPClientLibcurl::fimPeloPar(int* recebidos) {
    if (curl && !quebrou && !parFechou) SincronizaBuffer(0);
    if (recebidos) *recebidos = iBufferIdx;
    if (quebrou) return -1;
    return parFechou ? 1 : 0;
}

void DriverIOTCPClientLibcurl::FinalizaTransmissao() {
    if (!curl) return;
    Logger.loga(Log::APP, Log::INFO, 2, "DriverIOTCPClientLibcurl::FinalizaTransmissao 1");
    SincronizaBuffer(0);
    curl_easy_cleanup(curl);
    curl = nullptr;
    sock = -1;
    Logger.loga(Log::APP, Log::INFO, 2, "DriverIOTCPClientLibcurl::FinalizaTransmissao 2");
}
