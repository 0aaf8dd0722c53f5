#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ambiente_teste.h"
#include "foundation/io/driver_io_udp.h"
#include "multicast_suporte.h"
#include "rede_isolada.h"

namespace {

// A plain UDP socket on 127.0.0.1 playing the device.
struct PontaUDP {
    int fd = -1;
    int porta = 0;
    explicit PontaUDP(uint32_t endereco = INADDR_LOOPBACK) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(endereco);
        bind(fd, (sockaddr*)&a, sizeof a);
        socklen_t l = sizeof a;
        getsockname(fd, (sockaddr*)&a, &l);
        porta = ntohs(a.sin_port);
    }
    ~PontaUDP() { close(fd); }
    void envia(int paraPorta, const std::string& s) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)paraPorta);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fd, s.data(), s.size(), 0, (sockaddr*)&a, sizeof a);
    }
    // One datagram, "<nada>" when none comes within ms.
    std::string recebe(int ms = 2000, int* dePorta = nullptr) const {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return "<nada>";
        char b[2048];
        sockaddr_in de{};
        socklen_t l = sizeof de;
        ssize_t n = recvfrom(fd, b, sizeof b, 0, (sockaddr*)&de, &l);
        if (dePorta) *dePorta = ntohs(de.sin_port);
        return n < 0 ? "<erro>" : std::string(b, (size_t)n);
    }
};

}  // namespace

class TransporteUDP : public TesteComDiretorio {};

TEST_F(TransporteUDP, ConfiguracaoPorCaso) {
    struct Caso {
        const char* texto;
        bool reabre;
        bool recusado;
        const char* destino;
        const char* porta;
        const char* bind;
        const char* grupo;
    } casos[] = {
        {"DESTINO:255.255.255.255|PORTA:9100|BIND:9100", true, false, "255.255.255.255", "9100", "9100", ""},
        {"MULTICAST:239.255.255.250|BIND:1900|BLOQUEANTE:0", true, false, "239.255.255.250", "1900", "1900",
         "239.255.255.250"},
        {"MULTICAST:239.255.255.250|BIND:1900|PORTA:5000", true, false, "239.255.255.250", "5000", "1900",
         "239.255.255.250"},
        {"DESTINO:10.0.0.7|PORTA:5000", false, false, "10.0.0.7", "5000", "", ""},
        {"BIND:0", true, false, "", "", "0", ""},
        {"X:1|BIND:5000", false, false, "", "", "", ""},
        {"PORTA:5000|PORTA:5001", false, false, "", "5001", "", ""},
        {"PORTA:70000", false, true, "", "", "", ""},
        {"BIND:65536", false, true, "", "", "", ""},
        {"DESTINO:192.168.0.500", false, true, "", "", "", ""},
        {"DESTINO:exemplo.com", false, true, "", "", "", ""},
        {"MULTICAST:239.255.255.250.1", false, true, "", "", "", ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.texto);
        std::unique_ptr<DriverIOUDP> t(new DriverIOUDP(nullptr));
        EXPECT_EQ(t->ParserConfiguracao(c.texto), c.reabre);
        EXPECT_EQ(t->recusado(), c.recusado);
        EXPECT_STREQ(t->destino(), c.destino);
        EXPECT_STREQ(t->porta(), c.porta);
        EXPECT_STREQ(t->portaLocal(), c.bind);
        EXPECT_STREQ(t->multicast(), c.grupo);
    }
    std::unique_ptr<DriverIOUDP> t(new DriverIOUDP("PORTA:70000"));
    EXPECT_EQ(t->Detecta(), 0);
}

TEST_F(TransporteUDP, IdaEVoltaComDestinoFixo) {
    PontaUDP dispositivo;
    std::unique_ptr<DriverIOUDP> t(
        new DriverIOUDP(("DESTINO:127.0.0.1|PORTA:" + std::to_string(dispositivo.porta) + "|BIND:0").c_str()));
    ASSERT_EQ(t->Detecta(), 1);
    EXPECT_EQ(t->Inicializa(nullptr), 1);
    EXPECT_EQ(t->EscreveString((const unsigned char*)"status?", 7), 7);
    int dePorta = 0;
    EXPECT_EQ(dispositivo.recebe(2000, &dePorta), "status?");
    EXPECT_EQ(dePorta, t->portaLigada());

    dispositivo.envia(dePorta, "");   // an empty datagram changes nothing
    dispositivo.envia(dePorta, "OK");
    EXPECT_EQ(t->recebeResposta(2, 2000, false, 0), 2);
    EXPECT_STREQ(std::string((const char*)t->getBufferRX(), 2).c_str(), "OK");
    EXPECT_EQ(t->IPcliente(), htonl(INADDR_LOOPBACK));
    unsigned char b[4];
    EXPECT_EQ(t->LeString(b, 4), 2);

    // A write drops what was not read: the answer after it stands alone.
    dispositivo.envia(dePorta, "velho");
    EXPECT_EQ(dispositivo.recebe(0), "<nada>");
    EXPECT_EQ(t->EscreveString((const unsigned char*)"x", 1), 1);
    EXPECT_EQ(dispositivo.recebe(), "x");
    dispositivo.envia(dePorta, "novo");
    EXPECT_EQ(t->recebeResposta(4, 2000, false, 0), 4);
    EXPECT_EQ(std::string((const char*)t->getBufferRX(), 4), "novo");

    t->FinalizaTransmissao();
    EXPECT_EQ(t->Detecta(), 0);
    EXPECT_EQ(t->EscreveString((const unsigned char*)"x", 1), -1);
    EXPECT_EQ(t->Configura(nullptr), 1);   // NULL opens again when closed
    EXPECT_EQ(t->Detecta(), 1);
}

TEST_F(TransporteUDP, SemDestinoRespondeAoUltimoRemetente) {
    std::unique_ptr<DriverIOUDP> t(new DriverIOUDP("BIND:0"));
    ASSERT_EQ(t->Detecta(), 1);
    // Nobody wrote yet: nowhere to send.
    EXPECT_EQ(t->EscreveString((const unsigned char*)"x", 1), 0);
    EXPECT_EQ(t->Detecta(), 1);

    PontaUDP a, b;
    a.envia(t->portaLigada(), "de a");
    EXPECT_EQ(t->recebeResposta(4, 2000, false, 0), 4);
    EXPECT_EQ(t->EscreveString((const unsigned char*)"para a", 6), 6);
    EXPECT_EQ(a.recebe(), "para a");
    b.envia(t->portaLigada(), "de b");
    EXPECT_EQ(t->recebeResposta(4, 2000, false, 0), 4);
    EXPECT_EQ(t->EscreveString((const unsigned char*)"para b", 6), 6);
    EXPECT_EQ(b.recebe(), "para b");
    EXPECT_EQ(a.recebe(0), "<nada>");
}

namespace {

// The next IPv4 UDP frame the TAP carried within ms (its IP packet), "" when
// none: the interface also carries the kernel's own IPv6 chatter.
std::string quadroUDP(int tap, int ms) {
    for (;;) {
        pollfd p{tap, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return "";
        unsigned char b[2048];
        ssize_t n = read(tap, b, sizeof b);
        if (n >= 14 + 28 && b[12] == 0x08 && b[13] == 0x00 && b[14 + 9] == 17)
            return std::string((const char*)b + 14, (size_t)n - 14);
    }
}

}  // namespace

// Broadcast and multicast leave through the default route: these run in a
// network namespace of their own, where that route is a TAP interface.
TEST_F(TransporteUDP, BroadcastSoParaODestinoDeBroadcast) {
    EM_REDE_ISOLADA([](int tap) {
        std::string falhas;
        PontaUDP ouvinte(INADDR_ANY);
        std::string porta = std::to_string(ouvinte.porta);
        // The limited broadcast needs the socket's broadcast permission.
        std::unique_ptr<DriverIOUDP> t(
            new DriverIOUDP(("DESTINO:255.255.255.255|PORTA:" + porta + "|BIND:0").c_str()));
        if (t->EscreveString((const unsigned char*)"todos", 5) != 5) falhas += "broadcast nao enviado\n";
        if (t->Detecta() != 1) falhas += "broadcast fechou o transporte\n";
        std::string ip = quadroUDP(tap, 2000);
        if (ip.size() < 28 + 5 || memcmp(ip.data() + 16, "\xff\xff\xff\xff", 4) != 0 ||
            ip.compare(28, 5, "todos") != 0)
            falhas += "sem o datagrama de broadcast na interface\n";
        // Loopback's own broadcast address is refused without it, and the
        // send error closes the transport.
        std::unique_ptr<DriverIOUDP> u(
            new DriverIOUDP(("DESTINO:127.255.255.255|PORTA:" + porta + "|BIND:0").c_str()));
        if (u->EscreveString((const unsigned char*)"todos", 5) != -1) falhas += "127.255.255.255 aceito\n";
        if (u->Detecta() != 0) falhas += "transporte aberto apos a recusa\n";
        return falhas;
    });
}

TEST_F(TransporteUDP, MulticastRecebeDoGrupoMasNaoOsProprios) {
    EM_REDE_ISOLADA([](int tap) {
        std::string falhas;
        int porta;
        {
            PontaUDP livre(INADDR_ANY);
            porta = livre.porta;
        }
        std::string p = std::to_string(porta);
        std::unique_ptr<DriverIOUDP> t(new DriverIOUDP(("MULTICAST:239.255.255.250|BIND:" + p).c_str()));
        if (t->Detecta() != 1) return std::string("grupo nao aberto\n");
        if (strcmp(t->porta(), p.c_str()) != 0) falhas += "porta\n";
        if (t->EscreveString((const unsigned char*)"proprio", 7) != 7) falhas += "envio ao grupo\n";
        std::string ip = quadroUDP(tap, 2000);
        if (ip.size() < 28 + 7 || ip.compare(28, 7, "proprio") != 0) falhas += "sem o datagrama na interface\n";
        if (t->recebeResposta(1, 200, false, 0) != 0) falhas += "recebeu o proprio\n";
        if (!enviaMulticast(porta, "do grupo")) falhas += "envio do outro\n";
        if (t->recebeResposta(8, 2000, false, 0) != 8 ||
            std::string((const char*)t->getBufferRX(), 8) != "do grupo")
            falhas += "nao recebeu do grupo\n";
        return falhas;
    });
}
