#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ambiente_teste.h"
#include "foundation/io/driver_io_tcp_cliente_libcurl.h"
#include "loopback.h"

namespace {


std::string leDoPeer(int fd, size_t n) {
    std::string r;
    while (r.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) break;
        char b[256];
        ssize_t k = recv(fd, b, sizeof b, 0);
        if (k <= 0) break;
        r.append(b, (size_t)k);
    }
    return r;
}

std::string servidor(int porta) {
    return "SERVIDOR:127.0.0.1," + std::to_string(porta);
}

}  // namespace

class TransporteLibcurl : public TesteComDiretorio {
protected:
    void SetUp() override {
        TesteComDiretorio::SetUp();
        const char* v = getenv("http_proxy");
        temProxy = v != nullptr;
        if (v) proxyAnterior = v;
        // A proxy nobody listens on: following it would fail the connection.
        setenv("http_proxy", "http://127.0.0.1:1", 1);
    }
    void TearDown() override {
        if (temProxy)
            setenv("http_proxy", proxyAnterior.c_str(), 1);
        else
            unsetenv("http_proxy");
        TesteComDiretorio::TearDown();
    }
    std::unique_ptr<DriverIOTCPClientLibcurl> novo() {
        return std::unique_ptr<DriverIOTCPClientLibcurl>(new DriverIOTCPClientLibcurl(nullptr));
    }
    bool temProxy = false;
    std::string proxyAnterior;
};

TEST_F(TransporteLibcurl, IdaEVoltaDiretoMesmoComProxyNoAmbiente) {
    EscutaLoopback escuta;
    auto t = novo();
    ASSERT_EQ(1, t->Inicializa(servidor(escuta.porta).c_str()));
    int peer = escuta.aceita();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(1, t->Detecta());

    EXPECT_EQ(4, t->EscreveString((const unsigned char*)"\x1b@ab", 4));
    EXPECT_EQ("\x1b@ab", leDoPeer(peer, 4));

    ASSERT_EQ(3, send(peer, "ok\n", 3, 0));
    EXPECT_EQ(3, t->recebeResposta(100, 60000, true, '\n'));
    unsigned char lido[8] = {0};
    EXPECT_EQ(2, t->LeString(lido, 2));
    EXPECT_EQ(0, memcmp(lido, "ok", 2));
    EXPECT_EQ(1, t->LeString(lido, 8));
    EXPECT_EQ('\n', lido[0]);

    t->FinalizaTransmissao();
    EXPECT_EQ(0, t->Detecta());
    EXPECT_EQ(-1, t->EscreveString((const unsigned char*)"x", 1));
    close(peer);
}

TEST_F(TransporteLibcurl, ConfiguraSemEnderecoMantemAConexao) {
    EscutaLoopback escuta;
    auto t = novo();
    ASSERT_EQ(1, t->Inicializa(servidor(escuta.porta).c_str()));
    int peer = escuta.aceita();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(1, t->Configura(nullptr));
    EXPECT_EQ(1, t->Configura("BLOQUEANTE:1|NOME_SERVIDOR:impressora"));
    EXPECT_EQ(2, t->EscreveString((const unsigned char*)"ab", 2));
    EXPECT_EQ("ab", leDoPeer(peer, 2));
    // No second connection was made.
    EXPECT_EQ(-1, escuta.aceita(0));
    close(peer);
}

TEST_F(TransporteLibcurl, PortaOuEnderecoRuimNaoConecta) {
    EscutaLoopback escuta;
    const std::string casos[] = {
        "SERVIDOR:127.0.0.1,0",
        "SERVIDOR:127.0.0.1,70000",
        "SERVIDOR:127.0.0.1",
        "SERVIDOR:127.0.0.1|PORTA:abc",
        "PORTA:" + std::to_string(escuta.porta),
        "X:1|" + servidor(escuta.porta),
        "NOME_SERVIDOR:localhost|PORTA:" + std::to_string(escuta.porta),
    };
    for (const std::string& c : casos) {
        SCOPED_TRACE(c);
        auto t = novo();
        EXPECT_EQ(0, t->Inicializa(c.c_str()));
        EXPECT_EQ(0, t->Detecta());
    }
    EXPECT_EQ(-1, escuta.aceita(0));
}

TEST_F(TransporteLibcurl, NinguemEscutandoNaoConecta) {
    int porta;
    {
        EscutaLoopback fechada;
        porta = fechada.porta;
    }
    auto t = novo();
    EXPECT_EQ(0, t->Inicializa(servidor(porta).c_str()));
    EXPECT_EQ(0, t->Detecta());
}

// Connections in turn, as a printer's jobs make them: each one is new, and
// each is closed when its use ends, so the printer never sees one linger.
TEST_F(TransporteLibcurl, CadaUsoConectaEFechaASuaConexao) {
    EscutaLoopback escuta;
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        auto t = novo();
        ASSERT_EQ(1, t->Inicializa(servidor(escuta.porta).c_str()));
        int peer = escuta.aceita();
        ASSERT_GE(peer, 0);
        std::string dado = "job" + std::to_string(i);
        EXPECT_EQ((int)dado.size(), t->EscreveString((const unsigned char*)dado.data(), (int)dado.size()));
        if (i == 1) t.reset();   // the destructor ends it too
        else t->FinalizaTransmissao();
        EXPECT_EQ(dado, leDoPeer(peer, dado.size()));
        pollfd p{peer, POLLIN, 0};
        ASSERT_EQ(1, poll(&p, 1, 3000));
        char b;
        EXPECT_EQ(0, recv(peer, &b, 1, 0));   // closed, not left open
        close(peer);
    }
    EXPECT_EQ(-1, escuta.aceita(0));
}

// A server gone between uses fails the next connection; once one listens
// again, connections work as before.
TEST_F(TransporteLibcurl, ServidorQueSumiuEntreUsos) {
    std::unique_ptr<EscutaLoopback> escuta(new EscutaLoopback());
    auto t = novo();
    ASSERT_EQ(1, t->Inicializa(servidor(escuta->porta).c_str()));
    int peer = escuta->aceita();
    ASSERT_GE(peer, 0);
    t->FinalizaTransmissao();
    close(peer);
    int porta = escuta->porta;
    escuta.reset();

    EXPECT_EQ(0, t->Inicializa(servidor(porta).c_str()));
    EXPECT_EQ(0, t->Detecta());
    EXPECT_EQ(-1, t->EscreveString((const unsigned char*)"x", 1));

    EscutaLoopback outra;
    ASSERT_EQ(1, t->Inicializa(servidor(outra.porta).c_str()));
    peer = outra.aceita();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(2, t->EscreveString((const unsigned char*)"ok", 2));
    EXPECT_EQ("ok", leDoPeer(peer, 2));
    close(peer);
}

// A printer whose queue of pending connections is full never answers the
// connection request: it is given the five seconds the transport allows.
TEST_F(TransporteLibcurl, ConexaoSemRespostaEsperaCincoSegundos) {
    int escuta = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(escuta, (sockaddr*)&a, sizeof a));
    ASSERT_EQ(0, listen(escuta, 0));
    socklen_t len = sizeof a;
    getsockname(escuta, (sockaddr*)&a, &len);
    // Connections nobody accepts fill the queue; later requests are dropped.
    std::vector<int> cheios;
    for (int i = 0; i < 3; i++) {
        int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        connect(c, (sockaddr*)&a, sizeof a);
        cheios.push_back(c);
    }
    usleep(100000);
    auto t = novo();
    auto inicio = std::chrono::steady_clock::now();
    EXPECT_EQ(0, t->Inicializa(servidor(ntohs(a.sin_port)).c_str()));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio).count();
    EXPECT_EQ(0, t->Detecta());
    EXPECT_GE(ms, 4900);
    for (int c : cheios) close(c);
    close(escuta);
}
