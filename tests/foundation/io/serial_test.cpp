#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ambiente_teste.h"
#include "foundation/io/driver_io_serial.h"

namespace {

const unsigned char* bytes(const char* s) {
    return (const unsigned char*)s;
}

// A pseudo-terminal pair standing in for a serial port: the transport opens
// the slave by its path, the test plays the printer on the master.
struct Pty {
    int mestre = -1;
    std::string escravo;
    Pty() {
        int e = -1;
        char nome[128];
        if (openpty(&mestre, &e, nome, nullptr, nullptr) == 0) {
            escravo = nome;
            close(e);
        }
        fcntl(mestre, F_SETFD, FD_CLOEXEC);
    }
    ~Pty() {
        if (mestre >= 0) close(mestre);
    }
    std::string le(size_t n) {
        std::string r;
        while (r.size() < n) {
            pollfd p{mestre, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) break;
            char b[256];
            ssize_t k = read(mestre, b, sizeof b);
            if (k <= 0) break;
            r.append(b, (size_t)k);
        }
        return r;
    }
};

termios configuracaoDaPorta(int fd) {
    termios t;
    memset(&t, 0, sizeof t);
    tcgetattr(fd, &t);
    return t;
}

}  // namespace

class TransporteSerial : public TesteComDiretorio {
protected:
    std::unique_ptr<DriverIOSerial> novo() { return std::unique_ptr<DriverIOSerial>(new DriverIOSerial(nullptr)); }
};

TEST_F(TransporteSerial, ConfiguracaoPorCaso) {
    struct Caso {
        const char* texto;
        bool reabre;
        bool recusado;
        const char* porta;
        const char* baud;
    } casos[] = {
        {"PORTA:/dev/ttyS0|BAUD:115200,n,8,1|MODELO:EPSON", true, false, "/dev/ttyS0", "115200,n,8,1"},
        {"BAUD:9600,n,8,1", false, false, "", "9600,n,8,1"},
        {"X:1|PORTA:/dev/ttyS0", false, false, "", ""},
        {"PORTA:/dev/ttyS0|X:1|BAUD:9600,n,8,1", true, false, "/dev/ttyS0", ""},
        {"PORTA:/dev/ttyS0|PORTA:/dev/ttyS1", true, false, "/dev/ttyS1", ""},
        {"BAUD:9600,n,8,1|BAUD:115200,e,8,1", false, false, "", "115200,e,8,1"},
        {"PORTA:/dev/ttyUSB012", true, false, "/dev/ttyUSB012", ""},
        {"PORTA:/dev/ttyUSB0123", false, true, "", ""},
        {"PORTA:/dev/ttyS0|BAUD:115200,n,8,1,extra", true, true, "/dev/ttyS0", ""},
        {"porta:/dev/ttyS0", false, false, "", ""},
        {"MODELO:DARUMA DR700|PORTA:/dev/ttyS0", true, false, "/dev/ttyS0", ""},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.texto);
        auto t = novo();
        bool reabre = t->ParserConfiguracao(c.texto);
        EXPECT_EQ(c.recusado, t->recusado());
        if (!c.recusado) {
            EXPECT_EQ(c.reabre, reabre);
        }
        EXPECT_STREQ(c.porta, t->porta());
        EXPECT_STREQ(c.baud, t->baud());
    }
}

TEST_F(TransporteSerial, TimeoutGuardadoComPadroes) {
    auto t = novo();
    EXPECT_EQ(-1, t->timeouts()[0]);
    EXPECT_EQ(5, t->timeouts()[4]);
    t->ParserConfiguracao("TIMEOUT:1,2,3,4,5");
    for (int i = 0; i < 5; i++) EXPECT_EQ(i + 1, t->timeouts()[i]);
}

TEST_F(TransporteSerial, OpcoesDeLinhaPorBaud) {
    struct Caso {
        const char* baud;
        bool aceito;
        speed_t velocidade;
        tcflag_t paridade;   // PARENB | PARODD as set
        tcflag_t bits;
    } casos[] = {
        {"115200,n,8,1", true, B115200, 0, CS8},
        {"9600,e,8,1", true, B9600, PARENB, CS7},
        {"57600,o,8,1", true, B57600, PARENB | PARODD, CS7},
        {"4000000,s,7,2", true, B4000000, 0, CS8},
        {"921600,n", true, B921600, 0, CS8},
        // Any other letter keeps what the port had (here odd, 6 bits).
        {"9600,E,8,1", true, B9600, PARENB | PARODD, CS6},
        {"19200,n,8,1", false, 0, 0, 0},
        {"38400,n,8,1", false, 0, 0, 0},
        {"0,n,8,1", false, 0, 0, 0},
        {",n,8,1", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"115200,none,8,1", false, 0, 0, 0},
        {"115200,,8,1", false, 0, 0, 0},
        {"115200", false, 0, 0, 0},
        {"115200,1,8,1", false, 0, 0, 0},
        {"123456789,n,8,1", false, 0, 0, 0},
        {"96OO,n,8,1", false, 0, 0, 0},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.baud);
        termios t;
        memset(&t, 0, sizeof t);
        t.c_cflag = PARENB | PARODD | CS6 | CSTOPB;
        t.c_iflag = ICRNL | IXON;
        t.c_oflag = OPOST;
        t.c_lflag = ICANON | ECHO | ISIG;
        t.c_cc[VMIN] = 1;
        ASSERT_EQ(c.aceito, calculaOpcoesSerial(c.baud, false, &t));
        if (!c.aceito) continue;
        EXPECT_EQ(c.velocidade, cfgetospeed(&t));
        EXPECT_EQ(c.velocidade, cfgetispeed(&t));
        EXPECT_EQ(c.paridade, t.c_cflag & (PARENB | PARODD));
        EXPECT_EQ(c.bits, t.c_cflag & CSIZE);
        EXPECT_EQ(0u, t.c_cflag & (CSTOPB | CRTSCTS));
        EXPECT_EQ((tcflag_t)(CREAD | CLOCAL), t.c_cflag & (CREAD | CLOCAL));
        EXPECT_EQ(0u, t.c_iflag & (ICRNL | IXON));
        EXPECT_EQ(0u, t.c_oflag & OPOST);
        EXPECT_EQ(0u, t.c_lflag & (ICANON | ECHO | ISIG));
        EXPECT_EQ(0, t.c_cc[VMIN]);
        EXPECT_EQ(0, t.c_cc[VTIME]);
    }
}

TEST_F(TransporteSerial, SemPortaNadaAbre) {
    auto t = novo();
    EXPECT_EQ(0, t->Inicializa("BAUD:115200,n,8,1"));
    EXPECT_EQ(0, t->Detecta());
    EXPECT_EQ(0, t->Inicializa(nullptr));
    EXPECT_EQ(-1, t->EscreveString(bytes("x"), 1));
    EXPECT_EQ(0, t->EscreveString(bytes("x"), 0));
    EXPECT_EQ(0, t->recebeResposta(1, 0, false, 0));
}

TEST_F(TransporteSerial, PortaInexistenteFalhaLogo) {
    auto t = novo();
    EXPECT_EQ(0, t->Inicializa(("PORTA:" + raiz + "tty").c_str()));
    EXPECT_EQ(0, t->Detecta());
}

TEST_F(TransporteSerial, AbreComVelocidadeEFluxoPedidos) {
    struct Caso {
        const char* resto;
        speed_t velocidade;
        bool fluxo;
    } casos[] = {
        {"|BAUD:9600,e,8,1|MODELO:DARUMA", B9600, true},
        {"|BAUD:9600,e,8,1|MODELO:EPSON", B9600, false},
        {"|BAUD:460800,n,8,1", B460800, false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.resto);
        Pty pty;
        ASSERT_FALSE(pty.escravo.empty());
        auto t = novo();
        ASSERT_EQ(1, t->Inicializa(("PORTA:" + pty.escravo + c.resto).c_str()));
        EXPECT_EQ(1, t->Detecta());
        termios lido = configuracaoDaPorta(t->descritor());
        EXPECT_EQ(c.velocidade, cfgetospeed(&lido));
        EXPECT_EQ(c.fluxo, (lido.c_cflag & CRTSCTS) != 0);
        EXPECT_EQ(0u, lido.c_lflag & ICANON);
        EXPECT_NE(0, fcntl(t->descritor(), F_GETFL) & O_NONBLOCK);
    }
}

TEST_F(TransporteSerial, TaxaForaDaTabelaRecusadaEPortaLiberada) {
    Pty pty;
    auto t = novo();
    EXPECT_EQ(0, t->Inicializa(("PORTA:" + pty.escravo + "|BAUD:19200,n,8,1").c_str()));
    EXPECT_EQ(0, t->Detecta());
    EXPECT_EQ(0, t->Inicializa(("PORTA:" + pty.escravo + "|BAUD:115200,none,8,1").c_str()));
    EXPECT_EQ(0, t->Detecta());
    auto outro = novo();
    EXPECT_EQ(1, outro->Inicializa(("PORTA:" + pty.escravo + "|BAUD:115200,n,8,1").c_str()));
}

TEST_F(TransporteSerial, SegundaAberturaRecusadaPeloLock) {
    Pty pty;
    std::string cfg = "PORTA:" + pty.escravo + "|BAUD:115200,n,8,1";
    auto primeiro = novo();
    auto segundo = novo();
    ASSERT_EQ(1, primeiro->Inicializa(cfg.c_str()));
    EXPECT_EQ(0, segundo->Inicializa(cfg.c_str()));
    EXPECT_EQ(0, segundo->Detecta());
    primeiro->FinalizaConexao();
    EXPECT_EQ(1, segundo->Inicializa(cfg.c_str()));
}

TEST_F(TransporteSerial, IdaEVolta) {
    Pty pty;
    auto t = novo();
    ASSERT_EQ(1, t->Inicializa(("PORTA:" + pty.escravo + "|BAUD:115200,n,8,1").c_str()));
    EXPECT_EQ(5, t->EscreveString(bytes("a\nb\rc"), 5));
    EXPECT_EQ("a\nb\rc", pty.le(5));

    ASSERT_EQ(4, write(pty.mestre, "\x10\x04\x01\x12", 4));
    EXPECT_EQ(4, t->recebeResposta(4, 60000, false, 0));
    ASSERT_EQ(3, write(pty.mestre, "xyz", 3));
    EXPECT_EQ(3, t->recebeResposta(7, 60000, true, 'z'));
    unsigned char lido[8] = {0};
    EXPECT_EQ(2, t->LeString(lido, 2));
    EXPECT_EQ(0, memcmp(lido, "\x10\x04", 2));
    EXPECT_EQ(5, t->LeString(lido, 8));
    EXPECT_EQ(0, memcmp(lido, "\x01\x12xyz", 5));
}

TEST_F(TransporteSerial, PortaQueNaoEscoaDevolveAParteAceita) {
    ambiente->congela(1700000000);
    Pty pty;
    auto t = novo();
    ASSERT_EQ(1, t->Inicializa(("PORTA:" + pty.escravo + "|BAUD:115200,n,8,1").c_str()));
    std::vector<unsigned char> grande(1024 * 1024, 'p');
    int n = t->EscreveString(grande.data(), (int)grande.size());
    EXPECT_GT(n, 0);
    EXPECT_LT(n, (int)grande.size());
    EXPECT_EQ(1, t->Detecta());
    // What was taken is what arrives.
    EXPECT_EQ((size_t)n, pty.le((size_t)n).size());
}

TEST_F(TransporteSerial, OutroLadoFechadoDaMenosUmEFecha) {
    Pty pty;
    auto t = novo();
    ASSERT_EQ(1, t->Inicializa(("PORTA:" + pty.escravo + "|BAUD:115200,n,8,1").c_str()));
    close(pty.mestre);
    pty.mestre = -1;
    EXPECT_EQ(-1, t->EscreveString(bytes("abc"), 3));
    EXPECT_EQ(0, t->Detecta());
}
