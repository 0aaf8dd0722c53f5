#include "foundation/io/driver_io_serial.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "foundation/ambiente.h"
#include "foundation/log.h"
#include "foundation/threads.h"

namespace {

const int TENTATIVAS_ABERTURA = 5;
const int PARADAS_ESCRITA = 50;

struct Taxa {
    const char* texto;
    speed_t velocidade;
};

// The only rates the printers are driven at; anything else is refused
// rather than left at 0 baud, on which no data flows.
const Taxa TAXAS[] = {
    {"9600", B9600},       {"57600", B57600},     {"115200", B115200},   {"230400", B230400},
    {"460800", B460800},   {"500000", B500000},   {"576000", B576000},   {"921600", B921600},
    {"1000000", B1000000}, {"1152000", B1152000}, {"1500000", B1500000}, {"2000000", B2000000},
    {"2500000", B2500000}, {"3000000", B3000000}, {"3500000", B3500000}, {"4000000", B4000000},
};

}  // namespace

bool calculaOpcoesSerial(const char* baud, bool fluxoHardware, struct termios* t) {
    if (!baud || !t) return false;
    const char* virgula = strchr(baud, ',');
    size_t lTaxa = virgula ? (size_t)(virgula - baud) : strlen(baud);
    if (lTaxa < 1 || lTaxa > 8) return false;
    const Taxa* taxa = nullptr;
    for (const Taxa& x : TAXAS)
        if (strlen(x.texto) == lTaxa && strncmp(x.texto, baud, lTaxa) == 0) taxa = &x;
    if (!taxa) return false;

    const char* paridade = virgula ? virgula + 1 : "";
    const char* fimParidade = strchr(paridade, ',');
    size_t lParidade = fimParidade ? (size_t)(fimParidade - paridade) : strlen(paridade);
    char letra = paridade[0];
    bool ehLetra = (letra >= 'a' && letra <= 'z') || (letra >= 'A' && letra <= 'Z');
    if (lParidade != 1 || !ehLetra) return false;

    cfsetispeed(t, taxa->velocidade);
    cfsetospeed(t, taxa->velocidade);
    // The parity letter alone decides parity and data bits; any other
    // letter keeps what the port had.
    switch (letra) {
    case 'n':
    case 's':
        t->c_cflag &= ~(tcflag_t)(PARENB | PARODD | CSIZE);
        t->c_cflag |= CS8;
        break;
    case 'e':
        t->c_cflag &= ~(tcflag_t)(PARODD | CSIZE);
        t->c_cflag |= PARENB | CS7;
        break;
    case 'o':
        t->c_cflag &= ~(tcflag_t)CSIZE;
        t->c_cflag |= PARENB | PARODD | CS7;
        break;
    default:
        break;
    }
    t->c_cflag &= ~(tcflag_t)CSTOPB;
    t->c_cflag |= CREAD | CLOCAL;
    t->c_iflag &= ~(tcflag_t)(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    t->c_oflag &= ~(tcflag_t)OPOST;
    t->c_lflag &= ~(tcflag_t)(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    if (fluxoHardware)
        t->c_cflag |= CRTSCTS;
    else
        t->c_cflag &= ~(tcflag_t)CRTSCTS;
    t->c_cc[VMIN] = 0;
    t->c_cc[VTIME] = 0;
    return true;
}

DriverIOSerial::DriverIOSerial(const char*)
    : DriverIOComBuffer(buffer, TAMANHO_BUFFER, "DriverIOSerial"), hPort(-1), timeout{-1, 0, 0, 5, 5},
      configuracaoRecusada(false) {
    portaSerial[0] = baudTexto[0] = '\0';
}

DriverIOSerial::~DriverIOSerial() {
    FinalizaConexao();
}

bool DriverIOSerial::ParserConfiguracao(const char* configuracao) {
    const CampoConfiguracao campos[] = {
        {"PORTA", CampoConfiguracao::TEXTO, portaSerial, nullptr, 14, true},
        {"BAUD", CampoConfiguracao::TEXTO, baudTexto, nullptr, 14, false},
        {"TIMEOUT", CampoConfiguracao::TIMEOUT, timeout, nullptr, 0, false},
        {"MODELO", CampoConfiguracao::IGNORADO, nullptr, nullptr, 0, false},
    };
    ResultadoConfiguracao r = interpretaConfiguracao(configuracao, campos, sizeof campos / sizeof campos[0], 127);
    configuracaoRecusada = r.recusado;
    return r.reabre && !r.recusado;
}

int DriverIOSerial::Inicializa(const char* configuracao) {
    Logger.loga(Log::APP, Log::INFO, 2, "DriverIOSerial::Inicializa - ini");
    Logger.loga(Log::APP, Log::INFO, 2, "DriverIOSerial::Inicializa - pcConfig=%s",
                configuracao ? configuracao : "(null)");
    if (!configuracao) return 0;
    if (Configura(configuracao) <= 0) return 0;
    Logger.loga(Log::APP, Log::INFO, 2, "DriverIOSerial::Inicializa - fim");
    return 1;
}

int DriverIOSerial::Detecta() {
    if (hPort >= 0) return 1;
    Logger.loga(Log::APP, Log::ERRO, 2, "DriverIOSerial::Detecta=0");
    return 0;
}

int DriverIOSerial::Configura(const char* configuracao) {
    Logger.loga(Log::APP, Log::INFO, 2, "DriverIOSerial::Configura - ini");
    if (!configuracao) return 0;
    bool novaPorta = ParserConfiguracao(configuracao);
    if (configuracaoRecusada) return 0;

    if (novaPorta) {
        FinalizaConexao();
        iBufferIdx = 0;
        Logger.loga(Log::APP, Log::INFO, 2, "DriverIOSerial::Configura - ConfigParams.SerialCOM=%s", portaSerial);
        for (int tentativa = 1; tentativa <= TENTATIVAS_ABERTURA; tentativa++) {
            // Non-blocking: neither a missing carrier nor flow control may
            // hang the open or a write.
            hPort = open(portaSerial, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            int erro = errno;
            Logger.loga(Log::APP, Log::INFO, 2, "DriverIOSerial::Configura - (%d) hPort=%d", tentativa, hPort);
            if (hPort >= 0) break;
            Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOSerial::Configura - error %d opening serial port: %s", erro,
                        strerror(erro));
            if (erro == ENOENT) break;
            if (tentativa < TENTATIVAS_ABERTURA) AguardaMS(500);
        }
    }
    if (hPort < 0) {
        Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOSerial::Configura - hPort==INVALID_HANDLE_VALUE");
        return 0;
    }
    if (flock(hPort, LOCK_EX | LOCK_NB) < 0) {
        Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOSerial::Configura - erro flock");
        close(hPort);
        hPort = -1;
        return 0;
    }

    struct termios t;
    memset(&t, 0, sizeof t);
    // A port left open after refused settings would report itself usable and
    // send at whatever speed it had: it is closed instead.
    if (tcgetattr(hPort, &t) < 0 || !calculaOpcoesSerial(baudTexto, strstr(configuracao, "DARUMA") != nullptr, &t)) {
        Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOSerial::Configura - erro ConfiguraOpcoes");
        FinalizaConexao();
        return 0;
    }
    tcflush(hPort, TCIFLUSH);
    if (tcsetattr(hPort, TCSANOW, &t) < 0) {
        int erro = errno;
        Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOSerial::Configura - error %d tcsetattr: %s", erro, strerror(erro));
        FinalizaConexao();
        return 0;
    }
    Logger.loga(Log::APP, Log::INFO, 2, "DriverIOSerial::Configura - fim");
    return 1;
}

int DriverIOSerial::SincronizaBuffer(int esperaMS) {
    if (hPort < 0) return 0;
    if (esperaMS > 0) {
        struct pollfd p = {hPort, POLLIN, 0};
        if (poll(&p, 1, esperaMS) <= 0) return 0;
    }
    int antes = iBufferIdx;
    while (iBufferIdx < capacidadeRX) {
        ssize_t n = read(hPort, bufferRX + iBufferIdx, (size_t)(capacidadeRX - iBufferIdx));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        iBufferIdx += (int)n;
        Logger.loga(Log::APP, Log::INFO, 2, "DriverIOSerial::SincronizaBuffer - %d bytes recebidos", (int)n);
    }
    return iBufferIdx > antes ? 1 : 0;
}

int DriverIOSerial::LeString(unsigned char* destino, int maximo) {
    Logger.loga(Log::APP, Log::INFO, 2, "DriverIOSerial::LeString - th_run=%d", 0);
    return DriverIOComBuffer::LeString(destino, maximo);
}

int DriverIOSerial::EscreveString(const unsigned char* dados, int tamanho) {
    if (!dados || tamanho < 1) return 0;
    if (hPort < 0) return -1;
    descartaRecebido();
    logaEscrita(dados, tamanho);

    int escritos = 0;
    int paradas = 0;
    int erro = 0;
    // Only attempts that take nothing count: a long job at a slow rate keeps
    // going while the port drains, flow control that holds ends it.
    while (escritos < tamanho && paradas < PARADAS_ESCRITA) {
        ssize_t n = write(hPort, dados + escritos, (size_t)(tamanho - escritos));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) n = 0;
        if (n < 0) {
            erro = errno;
            break;
        }
        Logger.loga(Log::APP, Log::INFO, 0, "DriverIOSerial::EscreveString - numeroBytesEscritos=%d", (int)n);
        escritos += (int)n;
        if (n == 0) paradas++;
        if (n == 0 && prazoVencido(prazo)) break;
        if (escritos < tamanho) AguardaMS((unsigned long)esperaAtePrazo(prazo, 50));
    }
    if (erro == 0) return escritos;
    Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOSerial::EscreveString - Erro %s na escrita handle %d", strerror(erro),
                hPort);
    FinalizaConexao();
    return -1;
}

int DriverIOSerial::recebeResposta(int minimo, int timeoutMS, bool paraNoByte, uint8_t byteParada) {
    if (hPort < 0) return 0;
    int recebidos = 0;
    timeoutMS = esperaAtePrazo(prazo, timeoutMS);
    int polls = (timeoutMS < 5 ? 5 : timeoutMS) / 5;
    for (int i = 0; i < polls; i++) {
        int quer = capacidadeRX - iBufferIdx;
        if (quer > 100) quer = 100;
        if (quer > 0) {
            ssize_t n = read(hPort, bufferRX + iBufferIdx, (size_t)quer);
            if (n > 0) {
                iBufferIdx += (int)n;
                recebidos += (int)n;
            }
        }
        if (iBufferIdx >= minimo) break;
        if (paraNoByte && iBufferIdx > 0 && bufferRX[iBufferIdx - 1] == byteParada) break;
        if (i + 1 < polls) AguardaMS(5);
    }
    if (iBufferIdx == 0) {
        Logger.loga(Log::APP, Log::INFO, 2, "DriverIOSerial::recebeResposta - iBufferIdx=0");
    } else {
        char hex[64];
        hexInicio(bufferRX, iBufferIdx, hex, sizeof hex);
        Logger.loga(Log::APP, Log::INFO, 2, "DriverIOSerial::recebeResposta - %s", hex);
    }
    return recebidos;
}

long DriverIOSerial::naoEntregues() {
    if (hPort < 0) return -1;
    int n = 0;
    if (ioctl(hPort, TIOCOUTQ, &n) < 0) return -1;
    return n;
}

int DriverIOSerial::fimPeloPar(int* recebidos) {
    SincronizaBuffer(0);
    if (recebidos) *recebidos = iBufferIdx;
    return 0;
}

int DriverIOSerial::AguardaRecebimento(int segundos) {
    if (hPort < 0) return 0;
    if (iBufferIdx > 0) return 1;
    struct pollfd p = {hPort, POLLIN, 0};
    int ms = segundos > 0 ? (segundos > 2000000 ? 2000000000 : segundos * 1000) : 0;
    int r;
    do r = poll(&p, 1, ms); while (r < 0 && errno == EINTR);
    return r > 0 ? 1 : 0;
}

void DriverIOSerial::FinalizaConexao() {
    Logger.loga(Log::APP, Log::INFO, 2, "DriverIOSerial::FinalizaConexao - ini");
    Logger.loga(Log::APP, Log::INFO, 2, "DriverIOSerial::FinalizaConexao - hPort=%d", hPort);
    if (hPort < 0) {
        Logger.loga(Log::APP, Log::INFO, 2, "DriverIOSerial::FinalizaConexao - erro");
        return;
    }
    flock(hPort, LOCK_UN);
    Logger.loga(Log::APP, Log::INFO, 2, "DriverIOSerial::FinalizaConexao - antes do close");
    close(hPort);
    hPort = -1;
    Logger.loga(Log::APP, Log::INFO, 2, "DriverIOSerial::FinalizaConexao - fim");
}
