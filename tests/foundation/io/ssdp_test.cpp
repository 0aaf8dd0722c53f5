// The SSDP look-up listens on port 1900: these tests hold a CTest resource
// lock on it, so they never run at the same time (see tests/CMakeLists.txt).
#include <arpa/inet.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ambiente_teste.h"
#include "foundation/doc_xml.h"
#include "foundation/io/ssdp.h"
#include "multicast_suporte.h"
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

class BuscaSSDP : public TesteComDiretorio {
protected:
    void SetUp() override {
        TesteComDiretorio::SetUp();
        http.responde("GET", "/Descricao.xml",
                      standin::Resposta(200, descricao()).cabecalho("Content-Type", "text/xml"));
        local = http.url() + "/Descricao.xml";
    }
    standin::ServidorHTTP http;
    std::string local;
};

TEST_F(BuscaSSDP, AchaODispositivoPeloNotify) {
    Anunciante a(true, notify(local));
    EXPECT_EQ(SSDPbuscaIP(nomeDispositivo(1).c_str(), 20), ipv4("127.0.0.1"));
    ASSERT_GE(http.quantidade(), 1u);
    standin::Requisicao r = http.requisicoes()[0];
    // The location's path keeps its case, though headers match in any case.
    EXPECT_EQ(r.alvo, "/Descricao.xml");
    EXPECT_EQ(r.cabecalho("Connection"), "close");
}

TEST_F(BuscaSSDP, AchaODispositivoPelaRespostaAoMSearch) {
    Anunciante a(false, "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLocation:  " + local +
                            "\r\nST: upnp:rootdevice\r\n\r\n");
    EXPECT_EQ(SSDPbuscaIP(nomeDispositivo(1).c_str(), 20), ipv4("127.0.0.1"));
}

TEST_F(BuscaSSDP, OutroNomeOuNadaDaZeroNoTempoLimite) {
    Anunciante a(true, notify(local));
    Anunciante b(false, "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nLOCATION: " + http.url() +
                            "/MSearch.xml\r\n\r\n");
    auto inicio = std::chrono::steady_clock::now();
    EXPECT_EQ(SSDPbuscaIP(nomeDispositivo(2).c_str(), 1), 0u);
    auto passou = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio);
    EXPECT_GE(passou.count(), 1000);
    EXPECT_LT(passou.count(), 30000);
    // Only the NOTIFY's location was fetched, never the M-SEARCH's.
    EXPECT_GE(http.quantidade(), 1u);
    for (const auto& r : http.requisicoes()) EXPECT_EQ(r.alvo, "/Descricao.xml");
}

TEST_F(BuscaSSDP, SemDispositivoDaZero) {
    EXPECT_EQ(SSDPbuscaIP(nomeDispositivo(1).c_str(), 1), 0u);
    EXPECT_EQ(http.quantidade(), 0u);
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
    std::unique_ptr<DocXml> d(SSDPbuscaConfig(local.c_str()));
    ASSERT_NE(d, nullptr);
    char* nome = BuscaElementoValor(d->raiz(), "friendlyName");
    EXPECT_EQ(std::string(nome ? nome : ""), nomeDispositivo(1));
    free(nome);
    http.responde("GET", "/texto", standin::Resposta(200, "sem xml"));
    EXPECT_EQ(SSDPbuscaConfig((http.url() + "/texto").c_str()), nullptr);
    EXPECT_EQ(SSDPbuscaConfig("http://127.0.0.1:1/x"), nullptr);
}
