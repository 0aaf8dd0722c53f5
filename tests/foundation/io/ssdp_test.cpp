// The SSDP look-up listens on port 1900: these tests hold a CTest resource
// lock on it, so they never run at the same time (see tests/CMakeLists.txt).
#include <arpa/inet.h>
#include <time.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ambiente_teste.h"
#include "foundation/doc_xml.h"
#include "foundation/io/ssdp.h"
#include "multicast_suporte.h"
#include "rede_isolada.h"
#include "servidor_http.h"

namespace {

// Names of this process's own: a run of these tests in another process
// (another build) announces devices with other names.
std::string nomeDispositivo(int n) {
    return "Impressora Caixa " + std::to_string(n) + " " + std::to_string(getpid());
}

std::string descricao() {
    return "<?xml version=\"1.0\"?>\r\n"
           "<root xmlns=\"urn:schemas-upnp-org:device-1-0\"><specVersion><major>1</major></specVersion>"
           "<device><deviceType>urn:schemas-upnp-org:device:Printer:1</deviceType>"
           "<friendlyName>" + nomeDispositivo(1) + "</friendlyName></device></root>";
}

uint32_t ipv4(const char* texto) {
    in_addr a{};
    inet_pton(AF_INET, texto, &a);
    return a.s_addr;
}

// Repeats a message every 50 ms until destroyed, so the look-up sees it
// whenever it starts listening.
class Anunciante {
public:
    Anunciante(bool multicast, std::string mensagem) : fim(false) {
        thread = std::thread([this, multicast, mensagem] {
            while (!fim.load()) {
                if (multicast) enviaMulticast(1900, mensagem);
                else enviaLoopbackUDP(1900, mensagem);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    ~Anunciante() {
        fim = true;
        thread.join();
    }
private:
    std::atomic<bool> fim;
    std::thread thread;
};

std::string notify(const std::string& local) {
    return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
           "LOCATION: " + local + "\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n"
           "USN: uuid:0001::upnp:rootdevice\r\n\r\n";
}

}  // namespace

// A device's description served on loopback.
struct Descricao {
    Descricao() {
        http.responde("GET", "/Descricao.xml",
                      standin::Resposta(200, descricao()).cabecalho("Content-Type", "text/xml"));
        local = http.url() + "/Descricao.xml";
    }
    standin::ServidorHTTP http;
    std::string local;
};

class BuscaSSDP : public TesteComDiretorio {
protected:
    void SetUp() override {
        TesteComDiretorio::SetUp();
        d.reset(new Descricao());
        local = d->local;
    }
    void TearDown() override {
        d.reset();
        TesteComDiretorio::TearDown();
    }
    std::unique_ptr<Descricao> d;
    std::string local;
};

// The look-up's M-SEARCH goes to the SSDP group through the default route:
// those tests run in a network namespace of their own, with the device's
// description served there.
#define FALHA_SE(condicao, texto) \
    if (condicao) falhas += std::string(texto) + "\n"

TEST_F(BuscaSSDP, AchaODispositivoPeloNotify) {
    EM_REDE_ISOLADA([](int) {
        std::string falhas;
        Descricao d;
        Anunciante a(true, notify(d.local));
        FALHA_SE(SSDPbuscaIP(nomeDispositivo(1).c_str(), 20) != ipv4("127.0.0.1"), "nao achou");
        if (d.http.quantidade() < 1) return falhas + "descricao nao pedida\n";
        standin::Requisicao r = d.http.requisicoes()[0];
        // The location's path keeps its case, though headers match in any case.
        FALHA_SE(r.alvo != "/Descricao.xml", "alvo " + r.alvo);
        FALHA_SE(r.cabecalho("Connection") != "close", "Connection");
        return falhas;
    });
}

TEST_F(BuscaSSDP, AchaODispositivoPelaRespostaAoMSearch) {
    EM_REDE_ISOLADA([](int tap) {
        std::string falhas;
        Descricao d;
        Anunciante a(false, "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLocation:  " + d.local +
                                "\r\nST: upnp:rootdevice\r\n\r\n");
        FALHA_SE(SSDPbuscaIP(nomeDispositivo(1).c_str(), 20) != ipv4("127.0.0.1"), "nao achou");
        // The M-SEARCH went out of the namespace's own interface.
        std::string quadro;
        for (int i = 0; i < 50 && quadro.find("M-SEARCH") == std::string::npos; i++) {
            pollfd p{tap, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char b[2048];
            ssize_t n = read(tap, b, sizeof b);
            if (n > 0) quadro.assign(b, (size_t)n);
        }
        FALHA_SE(quadro.find("M-SEARCH * HTTP/1.1") == std::string::npos, "M-SEARCH nao saiu pela interface");
        return falhas;
    });
}

TEST_F(BuscaSSDP, OutroNomeOuNadaDaZeroNoTempoLimite) {
    EM_REDE_ISOLADA([](int) {
        std::string falhas;
        Descricao d;
        Anunciante a(true, notify(d.local));
        Anunciante b(false, "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nLOCATION: " + d.http.url() +
                                "/MSearch.xml\r\n\r\n");
        auto inicio = std::chrono::steady_clock::now();
        FALHA_SE(SSDPbuscaIP(nomeDispositivo(2).c_str(), 1) != 0u, "achou outro nome");
        auto passou =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio).count();
        // The search keeps its own clock: a millisecond of rounding either side.
        FALHA_SE(passou < 990 || passou >= 30000, "tempo " + std::to_string(passou));
        // Only the NOTIFY's location was fetched, never the M-SEARCH's.
        FALHA_SE(d.http.quantidade() < 1, "descricao nao pedida");
        for (const auto& r : d.http.requisicoes()) FALHA_SE(r.alvo != "/Descricao.xml", "alvo " + r.alvo);
        return falhas;
    });
}

TEST_F(BuscaSSDP, SemDispositivoDaZero) {
    EM_REDE_ISOLADA([](int) {
        std::string falhas;
        Descricao d;
        FALHA_SE(SSDPbuscaIP(nomeDispositivo(1).c_str(), 1) != 0u, "achou");
        FALHA_SE(d.http.quantidade() != 0u, "descricao pedida");
        return falhas;
    });
}

// The parts that need no socket.
TEST(MensagemSSDP, LocalizacaoPorCaso) {
    struct Caso {
        std::string mensagem;
        bool aceita;
        const char* url;
        const char* ip;
    } casos[] = {
        {notify("http://192.168.0.20:49152/desc.xml"), true, "http://192.168.0.20:49152/desc.xml", "192.168.0.20"},
        {"HTTP/1.1 200 OK\r\nlocation:http://10.0.0.9/Root.XML\r\n\r\n", true, "http://10.0.0.9/Root.XML", "10.0.0.9"},
        {"http/1.1 200 ok\r\nLOCATION: \thttp://10.0.0.9:80/a\r\n\r\n", true, "http://10.0.0.9:80/a", "10.0.0.9"},
        {"HTTP/1.1 404 Not Found\r\nLOCATION: http://10.0.0.9/a\r\n\r\n", false, "", ""},
        {"M-SEARCH * HTTP/1.1\r\nLOCATION: http://10.0.0.9/a\r\n\r\n", false, "", ""},
        {notify("http://impressora.local/desc.xml"), false, "", ""},
        {notify("https://10.0.0.9/desc.xml"), false, "", ""},
        {notify("http://10.0.0.9"), false, "", ""},
        {notify("http://10.0.0.9:70000/a"), false, "", ""},
        {notify("http://10.0.0.9:/a"), false, "", ""},
        {notify("file:///etc/passwd"), false, "", ""},
        {"NOTIFY * HTTP/1.1\r\nNT: upnp:rootdevice\r\n\r\n", false, "", ""},
        {notify(std::string("http://10.0.0.9:49152\0\0/desc.xml", 32)), false, "", ""},
        {notify(std::string("http://10.0.0.9\0.2/desc.xml", 27)), false, "", ""},
        {notify("http://10.0.0.9/a b.xml"), false, "", ""},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.mensagem);
        char url[512] = "";
        uint32_t ip = 0;
        EXPECT_EQ(SSDPlocalizacao(c.mensagem.data(), c.mensagem.size(), url, sizeof url, &ip), c.aceita);
        if (c.aceita) {
            EXPECT_STREQ(url, c.url);
            EXPECT_EQ(ip, ipv4(c.ip));
        }
    }
}

TEST(MensagemSSDP, PedidoMSearch) {
    char b[256];
    int n = SSDPdadosDiscovery("ssdp:all", b, sizeof b);
    EXPECT_EQ(std::string(b, (size_t)n),
              "M-SEARCH * HTTP/1.1\r\nHost: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 3\r\n"
              "ST: ssdp:all\r\nUser-Agent: POSIX UPnP/1.0 name/0.1\r\n\r\n");
}

TEST_F(BuscaSSDP, DescricaoSoComXml) {
    std::unique_ptr<DocXml> doc(SSDPbuscaConfig(local.c_str()));
    ASSERT_NE(doc, nullptr);
    char* nome = BuscaElementoValor(doc->raiz(), "friendlyName");
    EXPECT_EQ(std::string(nome ? nome : ""), nomeDispositivo(1));
    free(nome);
    d->http.responde("GET", "/texto", standin::Resposta(200, "sem xml"));
    EXPECT_EQ(SSDPbuscaConfig((d->http.url() + "/texto").c_str()), nullptr);
    EXPECT_EQ(SSDPbuscaConfig("http://127.0.0.1:1/x"), nullptr);
}
