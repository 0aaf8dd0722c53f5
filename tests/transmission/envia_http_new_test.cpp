// The HTTP client against the loopback stand-in: request shapes, retries,
// failures, HTTPS verification and the proxy.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ambiente_teste.h"
#include "certificados_teste.h"
#include "servidor_http.h"
#include "transmission/envia_http_new.h"
#include "loopback.h"

using standin::OpcoesServidor;
using standin::Requisicao;
using standin::Resposta;
using standin::ServidorHTTP;

namespace {

// An ordered list and not a map: comparing two of them also checks the order, repeated names and
// the absence of extra headers.
typedef std::vector<std::pair<std::string, std::string>> Cabecalhos;

// A port nothing listens on: bound once, then closed.
// Sets an environment variable for the lifetime of the object.
class Variavel {
public:
    // The old value is copied before setenv, which may invalidate the pointer that getenv
    // returned.
    Variavel(const char* nome, const std::string& valor) : nome(nome) {
        const char* v = getenv(nome);
        tinha = v != nullptr;
        if (v) antigo = v;
        setenv(nome, valor.c_str(), 1);
    }
    ~Variavel() {
        // A variable that was absent is removed again and not set to "", since the two can mean
        // different things to whoever reads it.
        if (tinha) setenv(nome, antigo.c_str(), 1);
        else unsetenv(nome);
    }
private:
    // Only the pointer is kept and the destructor uses it, so the name must outlive the object;
    // string literals do.
    const char* nome;
    std::string antigo;
    bool tinha;
};

// The server is a member, so each test has a fresh one, with no routes or requests left from the
// test before.
class ClienteHTTP : public TesteComDiretorio {
protected:
    void SetUp() override {
        TesteComDiretorio::SetUp();
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs against
        // a server that did not start.
        ASSERT_TRUE(servidor.ativo()) << servidor.erro();
    }

    // One request of the client; the reply (or "<null>") and its length.
    // References: read after the request, whatever the order of arguments.
    struct Resultado {
        int rc;
        std::string resposta;
        int tamanho;
    };
    // Takes over the reply: copies it, frees it and nulls the caller's pointer, so that the same
    // variables can serve the next request without a double free.
    Resultado resultado(int rc, char*& resposta, int& tamanho) {
        // The copy uses the reported length and not the terminator, so a zero byte inside the
        // reply is kept. A null reply becomes "<null>", distinct from an empty string.
        Resultado r{rc, resposta ? std::string(resposta, (size_t)tamanho) : "<null>", tamanho};
        free(resposta);
        resposta = nullptr;
        return r;
    }

    ServidorHTTP servidor;
};

// A missing path, null or empty, leaves the base alone. A missing base leaves no URL at all,
// because a path by itself cannot be requested.
TEST_F(ClienteHTTP, UrlDaBaseEDoCaminho) {
    struct Caso {
        const char* base;
        const char* caminho;
        const char* esperado;   // NULL: no URL
    } casos[] = {
        {"http://h", "/p", "http://h/p"},
        {"http://h", "", "http://h"},
        {"http://h", nullptr, "http://h"},
        {"", "/p", nullptr},
        {nullptr, "/p", nullptr},
    };
    for (const Caso& c : casos) {
        EnviaHTTPNew cliente;
        // Gives the client an earlier URL, so the rows without a base show that setUrl erases it
        // instead of keeping it.
        cliente.setUrl("http://anterior", "/x");
        // The result is 1 even when no URL remains; getUrl is what tells the difference.
        EXPECT_EQ(1, cliente.setUrl(c.base, c.caminho));
        if (c.esperado) {
            ASSERT_NE(nullptr, cliente.getUrl());
            EXPECT_STREQ(c.esperado, cliente.getUrl());
        } else {
            EXPECT_EQ(nullptr, cliente.getUrl());
        }
    }
}

TEST_F(ClienteHTTP, SemUrlFalhaSemTransferencia) {
    EnviaHTTPNew cliente;
    cliente.setUrl("", "/api");
    char* resposta = nullptr;
    // Starts at a value no request here would give, so the 0 below proves that the failure path
    // writes the length.
    int tamanho = 99;
    EXPECT_EQ(-1, cliente.PostJson(nullptr, nullptr, "{}", 2, &resposta, &tamanho));
    EXPECT_EQ(0, tamanho);
    EXPECT_EQ(nullptr, resposta);
    // The last argument, an output for a code, may be null.
    EXPECT_EQ(-1, cliente.GetQueryString("?a=1", 4, &resposta, &tamanho, nullptr));
    EXPECT_EQ(0u, servidor.quantidade());
}

TEST_F(ClienteHTTP, CabecalhosExatosDeCadaPedido) {
    servidor.responde("*", "/api", Resposta(200, "{\"ok\":1}"));
    const std::string host = "127.0.0.1:" + std::to_string(servidor.porta());
    const std::string corpo = "{\"a\":\"b\"}";
    // The body {"a":"b"} has 9 bytes, so the requests that carry it must announce 9.
    const std::string tam = std::to_string(corpo.size());
    struct Caso {
        const char* nome;
        int tipo;   // 0 PostJson, 1 GetJson, 2 PostSoap, 3 GetQueryString
        const char* metodo;
        Cabecalhos cabecalhos;
        std::string corpo;
        std::string query;
    } casos[] = {
        {"PostJson", 0, "POST",
         {{"Host", host}, {"Accept", "application/json"}, {"Content-Type", "application/json"},
          {"Authorization", "Bearer tok"}, {"Content-Length", tam}},
         corpo, ""},
        {"GetJson com corpo", 1, "GET",
         {{"Host", host}, {"Accept", "application/json"}, {"Content-Type", "application/json"},
          {"Authorization", "Bearer tok"}, {"Content-Length", tam}},
         corpo, ""},
        {"PostSoap", 2, "POST",
         {{"Host", host}, {"Accept", "text/xml"}, {"Content-Type", "application/soap+xml; charset=utf-8"},
          {"Authorization", "Bearer tok"}, {"Content-Length", tam}},
         corpo, ""},
        {"GetQueryString", 3, "GET",
         {{"Host", host}, {"Accept", "application/json"}, {"Content-Type", "application/json"},
          {"Authorization", "Bearer tok"}},
         "", "x=1&y=2"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        servidor.limpaRequisicoes();
        EnviaHTTPNew cliente;
        cliente.setUrl(servidor.url().c_str(), "/api");
        cliente.setAuthorizationHeader("Bearer tok");
        EXPECT_STREQ("Authorization: Bearer tok", cliente.getAuthorizationHeader());
        char* resposta = nullptr;
        int tamanho = 0;
        // Neither success (0) nor failure (-1), so a case the switch misses cannot pass for
        // either.
        int rc = -2;
        switch (c.tipo) {
        case 0: rc = cliente.PostJson(nullptr, nullptr, corpo.c_str(), corpo.size(), &resposta, &tamanho); break;
        case 1: rc = cliente.GetJson(nullptr, nullptr, corpo.c_str(), corpo.size(), &resposta, &tamanho); break;
        case 2: rc = cliente.PostSoap(nullptr, nullptr, corpo.c_str(), corpo.size(), &resposta, &tamanho); break;
        case 3: {
            int codigo = -1;
            // The 8 counts the leading '?', which the text must bring itself. The server splits
            // the target there and reports the query as "x=1&y=2".
            rc = cliente.GetQueryString("?x=1&y=2", 8, &resposta, &tamanho, &codigo);
            EXPECT_EQ(0, codigo);
            break;
        }
        }
        Resultado r = resultado(rc, resposta, tamanho);
        EXPECT_EQ(0, r.rc);
        EXPECT_EQ("{\"ok\":1}", r.resposta);
        ASSERT_EQ(1u, servidor.quantidade());
        Requisicao q = servidor.requisicoes()[0];
        EXPECT_EQ(c.metodo, q.metodo);
        EXPECT_EQ("/api", q.caminho);
        EXPECT_EQ(c.query, q.query);
        // Compares the complete list, so a header libcurl would add by itself, such as User-Agent
        // or Expect, makes the test fail. The query string request has neither body nor
        // Content-Length, yet it still sends a Content-Type.
        EXPECT_EQ(c.cabecalhos, q.cabecalhos);
        EXPECT_EQ(c.corpo, q.corpo);
    }
}

TEST_F(ClienteHTTP, GetJsonSemTamanhoNaoEnviaCorpoEUrlGuardadaPrevalece) {
    servidor.responde("GET", "/certo", Resposta(200, "c"));
    EnviaHTTPNew cliente;
    cliente.setUrl(servidor.url().c_str(), "/certo");
    // An empty value means no header at all, not an Authorization header without content.
    cliente.setAuthorizationHeader("");
    EXPECT_FALSE(cliente.isAuthorizationHeader());
    char* resposta = nullptr;
    int tamanho = 0;
    std::string outra = servidor.url();
    // Two rules at once: the URL from setUrl wins over the address arguments, and a body of length
    // 0 is not sent although its pointer is not null.
    Resultado r = resultado(cliente.GetJson(outra.c_str(), "/errado", "{\"x\":1}", 0, &resposta, &tamanho),
                            resposta, tamanho);
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ("c", r.resposta);
    ASSERT_EQ(1u, servidor.quantidade());
    Requisicao q = servidor.requisicoes()[0];
    EXPECT_EQ("GET", q.metodo);
    EXPECT_EQ("/certo", q.caminho);
    EXPECT_EQ("", q.corpo);
    EXPECT_FALSE(q.temCabecalho("Content-Length"));
    EXPECT_FALSE(q.temCabecalho("Authorization"));
}

// A time-out after the request went out: a query is asked again, a body
// (small or read in parts) never: the server may be working on it.
TEST_F(ClienteHTTP, TempoEsgotadoSoRepeteQuandoNenhumCorpoSaiu) {
    // With the clock of the environment frozen, dormido() gives the pauses the client asked for,
    // and they can be compared exactly.
    ambiente->congela(1700000000);
    // Large enough for the body to be read in parts, unlike the two bytes of "{}".
    const std::string grande(20000, 'x');
    struct Caso {
        const char* nome;
        const char* metodo;
        const std::string corpo;
        size_t pedidos;          // requests the server read
        const char* resposta;    // what the client gets back ("<null>": a failure)
    } casos[] = {
        {"GET", "GET", "", 3, "terceiro"},
        {"POST pequeno", "POST", "{}", 1, "<null>"},
        {"POST grande", "POST", "\"" + grande + "\"", 1, "<null>"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        servidor.limpaRotas();
        servidor.limpaRequisicoes();
        // The first two replies are delayed far beyond the client's time limit and the third comes
        // at once. A client that asks again therefore ends with "terceiro" after three requests;
        // one that gives up has made a single request.
        servidor.enfileira(c.metodo, "/lento", Resposta(200, "primeiro").atraso(60000));
        servidor.enfileira(c.metodo, "/lento", Resposta(200, "segundo").atraso(60000));
        servidor.enfileira(c.metodo, "/lento", Resposta(200, "terceiro"));
        EnviaHTTPNew cliente;
        cliente.setTimeouts(1, 1);
        cliente.setNumeroTentativas(3);
        char* resposta = nullptr;
        int tamanho = 0;
        // The pauses add up over the whole loop, so each case is measured from its own starting
        // point.
        const int64_t antes = ambiente->dormido();
        int rc = c.corpo.empty()
                     ? cliente.GetJson(servidor.url().c_str(), "/lento", nullptr, 0, &resposta, &tamanho)
                     : cliente.PostJson(servidor.url().c_str(), "/lento", c.corpo.c_str(), c.corpo.size(), &resposta,
                                        &tamanho);
        Resultado r = resultado(rc, resposta, tamanho);
        EXPECT_EQ(c.resposta, r.resposta);
        EXPECT_EQ(c.pedidos, servidor.quantidade());
        // True in every case: a time-out while waiting for the reply does not undo the fact that
        // the request was sent.
        EXPECT_TRUE(cliente.pedidoSaiu());
        if (c.pedidos == 1) {
            EXPECT_EQ(-1, r.rc);
            // 28 is libcurl's code for an operation that timed out.
            EXPECT_EQ(28, cliente.codigoRetornoCurl);
            EXPECT_EQ(antes, ambiente->dormido());
        } else {
            EXPECT_EQ(0, r.rc);
            // Two time-outs give 2 x 50 = 100 ms; the third attempt succeeds and adds no pause.
            EXPECT_EQ(antes + 100, ambiente->dormido());   // 50 ms after each time-out
        }
    }
}

// Three attempts are allowed in most rows, yet the server sees one request at most and there is no
// pause: these failures end the call at once.
TEST_F(ClienteHTTP, FalhasQueNaoSeRepetem) {
    ambiente->congela(1700000000);
    servidor.responde("POST", "/cai", Resposta::derrubada());
    struct Caso {
        const char* nome;
        std::string url;
        int tentativas;
        // In libcurl, 7 is a refused connection, 1 an unsupported protocol, and 52 and 56 an empty
        // reply and a receive error. A dropped connection may show as either of the last two. With
        // 0 attempts no transfer runs and the code stays 0, although the call returns -1.
        std::vector<int> codigos;   // accepted libcurl codes
        size_t pedidos;             // requests the stand-in sees
    } casos[] = {
        {"porta fechada", "http://127.0.0.1:" + std::to_string(portaFechada()) + "/x", 3, {7}, 0},
        {"conexao derrubada", servidor.url() + "/cai", 3, {52, 56}, 1},
        {"protocolo proibido", "file:///etc/hostname", 3, {1}, 0},
        {"nenhuma tentativa", servidor.url() + "/cai", 0, {0}, 0},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        servidor.limpaRequisicoes();
        EnviaHTTPNew cliente;
        cliente.setNumeroTentativas(c.tentativas);
        char* resposta = nullptr;
        int tamanho = 5;
        int64_t antes = ambiente->dormido();
        // The complete address goes in the first argument, and the empty path adds nothing to it.
        EXPECT_EQ(-1, cliente.PostJson(c.url.c_str(), "", "{}", 2, &resposta, &tamanho));
        EXPECT_EQ(nullptr, resposta);
        EXPECT_EQ(0, tamanho);
        EXPECT_NE(c.codigos.end(), std::find(c.codigos.begin(), c.codigos.end(), cliente.codigoRetornoCurl))
            << cliente.codigoRetornoCurl;
        EXPECT_EQ(c.pedidos, servidor.quantidade());
        EXPECT_EQ(antes, ambiente->dormido());
    }
}

TEST_F(ClienteHTTP, HostNaoResolvidoRepeteComPausa) {
    // '~' is refused by the resolver before any query leaves the machine.
    ambiente->congela(1700000000);
    EnviaHTTPNew cliente;
    cliente.setNumeroTentativas(2);
    char* resposta = nullptr;
    int tamanho = 0;
    EXPECT_EQ(-1, cliente.GetJson("http://a~b.invalid", "/x", nullptr, 0, &resposta, &tamanho));
    // 6 is libcurl's code for a host that could not be resolved. No connection existed and nothing
    // was sent, so asking again cannot repeat work on a server.
    EXPECT_EQ(6, cliente.codigoRetornoCurl);
    // Both attempts fail, and their pauses add up to 100 ms.
    EXPECT_EQ(100, ambiente->dormido());
}

// A result of 0 says that a reply arrived, not that the server accepted the request: 500 and 302
// both return 0 with their body. Callers have to judge the content themselves.
TEST_F(ClienteHTTP, StatusDeErroComCorpoEhTransferenciaCompleta) {
    servidor.responde("POST", "/erro", Resposta(500, "{\"Codigo\":999}"));
    servidor.responde("POST", "/vazio", Resposta(204, ""));
    // The redirect is handed back as it came. Following it would reach the route below, whose text
    // must never appear.
    servidor.responde("POST", "/desvio", Resposta(302, "movido").cabecalho("Location", "/alvo"));
    servidor.responde("*", "/alvo", Resposta(200, "nao devia chegar"));
    // The length is given because a string built from the literal alone would stop at the zero
    // byte.
    servidor.responde("POST", "/binario", Resposta(200, std::string("a\0b", 3)));
    struct Caso {
        const char* caminho;
        std::string esperado;
    } casos[] = {
        {"/erro", "{\"Codigo\":999}"},
        {"/vazio", "<null>"},
        {"/desvio", "movido"},
        {"/binario", std::string("a\0b", 3)},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.caminho);
        EnviaHTTPNew cliente;
        char* resposta = nullptr;
        int tamanho = 7;
        Resultado r = resultado(cliente.PostJson(servidor.url().c_str(), c.caminho, "{}", 2, &resposta, &tamanho),
                                resposta, tamanho);
        EXPECT_EQ(0, r.rc);
        EXPECT_EQ(c.esperado, r.resposta);
        // An empty reply leaves a null pointer and length 0, replacing the initial 7; otherwise
        // the length counts every byte, 3 for "a\0b".
        EXPECT_EQ(c.esperado == "<null>" ? 0 : (int)c.esperado.size(), r.tamanho);
    }
    // The body "movido" alone would not show that no extra request was made, so the server's list
    // is searched as well.
    for (const Requisicao& q : servidor.requisicoes()) EXPECT_NE("/alvo", q.caminho);
}

TEST_F(ClienteHTTP, RespostaGrandeChegaInteira) {
    // 3 MiB plus 7 bytes arrives in many pieces, and its length is not a multiple of a round
    // buffer size.
    std::string grande(3 * 1024 * 1024 + 7, 'x');
    // Changing a letter at every 997th position makes a lost, repeated or misplaced piece visible,
    // which a run of equal letters would hide.
    for (size_t i = 0; i < grande.size(); i += 997) grande[i] = (char)('a' + i % 26);
    servidor.responde("GET", "/grande", Resposta(200, grande));
    EnviaHTTPNew cliente;
    char* resposta = nullptr;
    int tamanho = 0;
    Resultado r = resultado(cliente.GetJson(servidor.url().c_str(), "/grande", nullptr, 0, &resposta, &tamanho),
                            resposta, tamanho);
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ((int)grande.size(), r.tamanho);
    // A plain boolean, so that a failure does not print megabytes of text.
    EXPECT_TRUE(r.resposta == grande);
}

TEST_F(ClienteHTTP, PostSoapMedeTempoETamanho) {
    ambiente->congela(1700000000);
    AmbienteTeste* amb = ambiente;
    servidor.manipula("POST", "/soap", [amb](const Requisicao&) {
        // The clock moves while the server handles the request, so the measured time is exactly
        // 3000 however fast the machine is.
        amb->avanca(3000);
        return Resposta(500, std::string(500, 'r'));
    });
    EnviaHTTPNew cliente;
    std::string corpo(1000, 'c');
    char* resposta = nullptr;
    int tamanho = 0;
    Resultado r = resultado(cliente.PostSoap(servidor.url().c_str(), "/soap", corpo.c_str(), corpo.size(),
                                             &resposta, &tamanho),
                            resposta, tamanho);
    EXPECT_EQ(0, r.rc);
    // 1000 bytes sent plus 500 received. The headers of both sides are left out of the sum.
    EXPECT_EQ(1500, cliente.getTamanhoComunicacao());
    EXPECT_EQ(3000, cliente.getTempoComunicacao());

    // A failure before any transfer leaves both as they were.
    EnviaHTTPNew semUrl;
    // This client never had a URL, so the call returns -1 before the measuring starts.
    EXPECT_EQ(-1, semUrl.PostSoap(nullptr, nullptr, "x", 1, &resposta, &tamanho));
    EXPECT_EQ(0, semUrl.getTamanhoComunicacao());
    EXPECT_EQ(0, semUrl.getTempoComunicacao());
}

// GetQueryString appends its text to the stored URL and leaves it there. The second call therefore
// asks for /q?a=1?a=1, and since the server splits at the first '?', the query is "a=1?a=1". A
// client that sends several queries needs setUrl before each one.
TEST_F(ClienteHTTP, QueryStringAcumulaNaUrl) {
    servidor.responde("GET", "/q", Resposta(200, "ok"));
    EnviaHTTPNew cliente;
    cliente.setUrl(servidor.url().c_str(), "/q");
    char* resposta = nullptr;
    int tamanho = 0;
    int codigo = -1;
    for (int i = 0; i < 2; i++) {
        Resultado r = resultado(cliente.GetQueryString("?a=1", 4, &resposta, &tamanho, &codigo), resposta, tamanho);
        EXPECT_EQ(0, r.rc);
        EXPECT_EQ(0, codigo);
    }
    auto q = servidor.requisicoes();
    ASSERT_EQ(2u, q.size());
    EXPECT_EQ("a=1", q[0].query);
    EXPECT_EQ("a=1?a=1", q[1].query);
}

TEST_F(ClienteHTTP, TempoNegativoNaoDeixaATransferenciaSemLimite) {
    servidor.responde("GET", "/parado", Resposta(200, "tarde").atraso(60000));
    EnviaHTTPNew cliente;
    // The getters return the negative values unchanged, but the transfer still ends with the
    // time-out code. To libcurl a limit of 0 would mean no overall limit, so a request could
    // otherwise hang on a server that never answers.
    cliente.setTimeouts(-5, -5);
    EXPECT_EQ(-5, cliente.getConnectTimeout());
    EXPECT_EQ(-5, cliente.getCommunicationTimeout());
    char* resposta = nullptr;
    int tamanho = 0;
    EXPECT_EQ(-1, cliente.GetJson(servidor.url().c_str(), "/parado", nullptr, 0, &resposta, &tamanho));
    EXPECT_EQ(28, cliente.codigoRetornoCurl);
}

// Builds the address without connecting, so no server or fixture is needed. The host wins over the
// domain, and the domain is used when the host is null or empty.
TEST(ProxyHTTP, UrlDoProxy) {
    char h[] = "proxy.exemplo.invalid", d[] = "dominio.invalid", vazio[] = "";
    struct Caso {
        char* host;
        int porta;
        char* dominio;
        const char* esperado;
    } casos[] = {
        {h, 3128, nullptr, "http://proxy.exemplo.invalid:3128"},
        {h, 3128, d, "http://proxy.exemplo.invalid:3128"},
        {nullptr, 8080, d, "http://dominio.invalid:8080"},
        {vazio, 0, d, "http://dominio.invalid"},
        {nullptr, 0, nullptr, "http"},
    };
    for (const Caso& c : casos) {
        EnviaHTTPNew cliente;
        EXPECT_EQ(1, cliente.setProxy(c.host, c.porta, nullptr, nullptr, c.dominio));
        EXPECT_STREQ(c.esperado, cliente.getProxyUrl());
    }
}

class ClienteHTTPProxy : public ClienteHTTP {
protected:
    static OpcoesServidor opcoesProxy(const char* usuario, const char* senha) {
        OpcoesServidor o;
        o.proxy = true;
        o.proxyUsuario = usuario;
        o.proxySenha = senha;
        return o;
    }
};

TEST_F(ClienteHTTPProxy, SemUsuarioTodosOsPedidosPassamPeloProxySemCredenciais) {
    ServidorHTTP proxy(opcoesProxy("", ""));
    ASSERT_TRUE(proxy.ativo());
    proxy.responde("POST", "/api", Resposta(200, "via proxy"));
    char host[] = "127.0.0.1";
    EnviaHTTPNew cliente;
    cliente.setProxy(host, proxy.porta(), nullptr, nullptr, nullptr);
    EXPECT_EQ("http://127.0.0.1:" + std::to_string(proxy.porta()), cliente.getProxyUrl());
    std::string destino = servidor.url() + "/api";
    // One request would not show whether the proxy setting outlasts a transfer, so the same client
    // sends three.
    for (int i = 0; i < 3; i++) {
        char* resposta = nullptr;
        int tamanho = 0;
        Resultado r = resultado(cliente.PostJson(destino.c_str(), nullptr, "{}", 2, &resposta, &tamanho),
                                resposta, tamanho);
        EXPECT_EQ(0, r.rc);
        EXPECT_EQ("via proxy", r.resposta);
    }
    auto q = proxy.requisicoes();
    ASSERT_EQ(3u, q.size());
    for (const Requisicao& p : q) {
        // Plain http through a proxy puts the whole address in the request line, not just the
        // path, since the proxy needs to know the destination.
        EXPECT_EQ(destino, p.alvo);
        EXPECT_FALSE(p.temCabecalho("Proxy-Authorization"));
    }
    EXPECT_EQ(1, proxy.conexoes());   // the connection to the proxy is kept
    EXPECT_EQ(0u, servidor.quantidade());
}

TEST_F(ClienteHTTPProxy, CredenciaisSoDepoisDoDesafio407) {
    // The password contains '@' and ':' on purpose. In Basic credentials the first colon ends the
    // user name, so later ones belong to the password; in a proxy address both characters would be
    // read as separators.
    ServidorHTTP proxy(opcoesProxy("usuario", "s3nh@:secreta"));
    ASSERT_TRUE(proxy.ativo());
    proxy.responde("POST", "/api", Resposta(200, "autenticado"));
    char host[] = "127.0.0.1", usuario[] = "usuario", senha[] = "s3nh@:secreta";
    EnviaHTTPNew cliente;
    cliente.setProxy(host, proxy.porta(), usuario, senha, nullptr);
    char* resposta = nullptr;
    int tamanho = 0;
    std::string destino = servidor.url() + "/api";
    // A small body goes out with the headers; a large one is read back from
    // its start for the second request.
    const std::string grande = "{\"v\":\"" + std::string(40000, 'g') + "\"}";
    // How many requests the proxy had seen before the current body, which makes q[vistas] the
    // first one sent for it.
    size_t vistas = 0;
    for (const std::string& corpo : {std::string("{\"v\":1}"), grande}) {
        SCOPED_TRACE(corpo.size());
        Resultado r = resultado(cliente.PostJson(destino.c_str(), nullptr, corpo.c_str(), corpo.size(), &resposta, &tamanho),
                                resposta, tamanho);
        EXPECT_EQ(0, r.rc);
        EXPECT_EQ("autenticado", r.resposta);
        auto q = proxy.requisicoes();
        ASSERT_LE(vistas + 1, q.size());
        // Each post starts without credentials, even the second one, after the same client has
        // already authenticated.
        EXPECT_FALSE(q[vistas].temCabecalho("Proxy-Authorization"));
        EXPECT_EQ("Basic " + standin::base64("usuario:s3nh@:secreta"), q.back().cabecalho("Proxy-Authorization"));
        // The request that is accepted must carry the entire body. For the large one, 40008 bytes,
        // a read position left where the first attempt stopped would send a cut or empty body.
        EXPECT_EQ(corpo, q.back().corpo);
        vistas = q.size();
    }

    // Wrong credentials: the 407 is the reply of a completed transfer.
    char errada[] = "errada";
    EnviaHTTPNew outro;
    outro.setProxy(host, proxy.porta(), usuario, errada, nullptr);
    Resultado r = resultado(outro.PostJson(destino.c_str(), nullptr, "{}", 2, &resposta, &tamanho), resposta, tamanho);
    // A refusal by the proxy is a reply like any other: the result is 0, and the caller tells it
    // apart by the text.
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ("proxy authentication required", r.resposta);
    EXPECT_EQ(0u, servidor.quantidade());
}

TEST_F(ClienteHTTPProxy, ProxyDoAmbienteNaoEhUsado) {
    ServidorHTTP proxy(opcoesProxy("", ""));
    ASSERT_TRUE(proxy.ativo());
    // These are the variables libcurl reads when no proxy is chosen explicitly. The objects
    // restore the old values at the end, so later tests are not affected.
    Variavel v1("http_proxy", proxy.url());
    Variavel v2("HTTPS_PROXY", proxy.url());
    Variavel v3("ALL_PROXY", proxy.url());
    // Emptied because an exemption for the loopback address in the surrounding environment would
    // make the test pass for the wrong reason.
    Variavel v4("NO_PROXY", "");
    servidor.responde("GET", "/direto", Resposta(200, "direto"));
    EnviaHTTPNew cliente;
    char* resposta = nullptr;
    int tamanho = 0;
    Resultado r = resultado(cliente.GetJson(servidor.url().c_str(), "/direto", nullptr, 0, &resposta, &tamanho),
                            resposta, tamanho);
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ("direto", r.resposta);
    EXPECT_EQ(0u, proxy.quantidade());
}

// The server is held by pointer because its options need certificate paths that exist only once
// SetUp has generated the files.
class ClienteHTTPS : public TesteComDiretorio {
protected:
    void SetUp() override {
        TesteComDiretorio::SetUp();
        std::string erro;
        // The base SetUp has to run first: the certificates are written under raiz.
        ASSERT_TRUE(standin::geraCertificadosTeste(raiz, &certs, &erro)) << erro;
        OpcoesServidor o;
        o.certificado = certs.certificado;
        o.chave = certs.chave;
        servidor.reset(new ServidorHTTP(o));
        ASSERT_TRUE(servidor->ativo()) << servidor->erro();
        servidor->responde("POST", "/seguro", Resposta(200, "cifrado"));
    }
    void TearDown() override {
        // The default CA file belongs to the class and not to a client, so it would outlive the
        // test and make later ones trust this server.
        EnviaHTTPNew::setArquivoCAPadrao(nullptr);
        servidor.reset();
        TesteComDiretorio::TearDown();
    }
    // Posts a fixed small body to /seguro and returns the client's result. A missing reply gives
    // an empty saida, so a test that must tell failure from an empty body looks at the result.
    int envia(EnviaHTTPNew& cliente, const std::string& base, std::string* saida) {
        char* resposta = nullptr;
        int tamanho = 0;
        int rc = cliente.PostJson(base.c_str(), "/seguro", "{}", 2, &resposta, &tamanho);
        *saida = resposta ? std::string(resposta, (size_t)tamanho) : "";
        free(resposta);
        return rc;
    }
    standin::CertificadosTeste certs;
    std::unique_ptr<ServidorHTTP> servidor;
};

// A client of the service's credentials speaks https alone: an http:// or
// bare address fails at once (code 1), naming the fix, and neither the
// listener nor a proxy in between hears a byte; https still goes, and a
// client not so told (the tax calculator's) still speaks plain http.
TEST_F(ClienteHTTPS, SomenteHTTPSNaoFalaEmClaro) {
    ServidorHTTP simples;
    ASSERT_TRUE(simples.ativo()) << simples.erro();
    simples.responde("POST", "/seguro", Resposta(200, "claro"));
    OpcoesServidor o;
    o.proxy = true;
    ServidorHTTP proxy(o);
    ASSERT_TRUE(proxy.ativo()) << proxy.erro();
    // An address without a scheme matters because libcurl would otherwise assume http for it.
    const std::string semEsquema = "127.0.0.1:" + std::to_string(simples.porta());
    for (bool comProxy : {false, true}) {
        for (const std::string& base : {simples.url(), semEsquema, "HTTP://" + semEsquema}) {
            SCOPED_TRACE(base + (comProxy ? " via proxy" : ""));
            EnviaHTTPNew cliente;
            cliente.setSomenteHTTPS(true);
            cliente.setNumeroTentativas(3);
            if (comProxy) cliente.setProxy("127.0.0.1", proxy.porta(), nullptr, nullptr, nullptr);
            std::string saida;
            EXPECT_EQ(-1, envia(cliente, base, &saida));
            // 1 is libcurl's code for an unsupported protocol. The three allowed attempts do not
            // change it.
            EXPECT_EQ(1, cliente.codigoRetornoCurl);
            EXPECT_NE(std::string(cliente.getFalhaCurl()).find("use um endereco https://"), std::string::npos)
                << cliente.getFalhaCurl();
        }
    }
    // Connections are counted instead of requests: even an opened connection without a request
    // would fail here.
    EXPECT_EQ(0, simples.conexoes());
    EXPECT_EQ(0, proxy.conexoes());

    EnviaHTTPNew seguro;
    seguro.setSomenteHTTPS(true);
    seguro.setArquivoCA(certs.ca.c_str());
    std::string saida;
    EXPECT_EQ(0, envia(seguro, servidor->url(), &saida));
    EXPECT_EQ("cifrado", saida);

    // The restriction is off unless asked for, and it belongs to one client: the one before it
    // does not affect this one.
    EnviaHTTPNew calculadora;
    EXPECT_EQ(0, envia(calculadora, simples.url(), &saida));
    EXPECT_EQ("claro", saida);
}

TEST_F(ClienteHTTPS, CertificadoDesconhecidoDaCodigo60SemRepetir) {
    Variavel v("SSL_CERT_FILE", certs.ca);   // ignored by libcurl
    EnviaHTTPNew cliente;
    cliente.setNumeroTentativas(3);
    std::string saida;
    EXPECT_EQ(-1, envia(cliente, servidor->url(), &saida));
    // 60 is libcurl's code for a certificate that could not be verified. The handshake fails
    // before the request is written, so the server counts one connection and no request, and
    // trying again would not help.
    EXPECT_EQ(60, cliente.codigoRetornoCurl);
    EXPECT_EQ(0u, servidor->quantidade());
    EXPECT_EQ(1, servidor->conexoes());
}

TEST_F(ClienteHTTPS, ArquivoCAConfiaNoServidor) {
    // The same certificate has to be valid for the numeric address and for localhost, because the
    // host name is checked as well as the authority.
    for (const std::string& base : {servidor->url(), servidor->urlLocalhost()}) {
        SCOPED_TRACE(base);
        EnviaHTTPNew cliente;
        cliente.setArquivoCA(certs.ca.c_str());
        std::string saida;
        EXPECT_EQ(0, envia(cliente, base, &saida));
        EXPECT_EQ("cifrado", saida);
    }
    // The default reaches a client that never calls setArquivoCA; the two clients of the loop set
    // their own file.
    EnviaHTTPNew::setArquivoCAPadrao(certs.ca.c_str());
    EnviaHTTPNew cliente;
    std::string saida;
    EXPECT_EQ(0, envia(cliente, servidor->url(), &saida));
    EXPECT_EQ("cifrado", saida);
    // Two requests from the loop and one through the default.
    ASSERT_EQ(3u, servidor->quantidade());
    EXPECT_TRUE(servidor->requisicoes()[0].tls);
}

TEST_F(ClienteHTTPS, OutraAutoridadeNaoBasta) {
    standin::CertificadosTeste outra;
    std::string erro;
    // The prefix keeps this second set of files apart from the first, which lives in the same
    // directory and is in use by the server.
    ASSERT_TRUE(standin::geraCertificadosTeste(raiz, &outra, &erro, "outra-")) << erro;
    EnviaHTTPNew cliente;
    cliente.setArquivoCA(outra.ca.c_str());
    std::string saida;
    EXPECT_EQ(-1, envia(cliente, servidor->url(), &saida));
    // Having a CA file is not enough: it must be the one that signed the server's certificate.
    EXPECT_EQ(60, cliente.codigoRetornoCurl);
}

TEST_F(ClienteHTTPS, HttpsAtravesDoProxyComCredenciais) {
    OpcoesServidor o;
    o.proxy = true;
    o.proxyUsuario = "u";
    o.proxySenha = "p";
    ServidorHTTP proxy(o);
    ASSERT_TRUE(proxy.ativo());
    char host[] = "127.0.0.1", u[] = "u", p[] = "p";
    EnviaHTTPNew cliente;
    cliente.setArquivoCA(certs.ca.c_str());
    cliente.setProxy(host, proxy.porta(), u, p, nullptr);
    std::string saida;
    EXPECT_EQ(0, envia(cliente, servidor->url(), &saida));
    EXPECT_EQ("cifrado", saida);
    auto q = proxy.requisicoes();
    // The first CONNECT is refused for lack of credentials and the second carries them. The post
    // itself is not in this list, because the proxy sees just encrypted bytes after the tunnel
    // opens.
    ASSERT_EQ(2u, q.size());
    EXPECT_EQ("CONNECT", q[1].metodo);
    EXPECT_EQ("Basic " + standin::base64("u:p"), q[1].cabecalho("Proxy-Authorization"));
    EXPECT_EQ(1u, servidor->quantidade());
}

// Kept connections. Every request comes from a new client, as the library's
// callers make them.
TEST_F(ClienteHTTPS, PedidosSeguidosUsamUmaSoConexao) {
    // Each client is destroyed at the end of its turn, so a single connection for all five means
    // that the connection is kept outside the client object.
    for (int i = 0; i < 5; i++) {
        EnviaHTTPNew cliente;
        cliente.setArquivoCA(certs.ca.c_str());
        std::string saida;
        ASSERT_EQ(0, envia(cliente, servidor->url(), &saida)) << i;
        EXPECT_EQ("cifrado", saida);
    }
    EXPECT_EQ(1, servidor->conexoes());
    for (const Requisicao& r : servidor->requisicoes()) EXPECT_EQ(1, r.conexao);
}

TEST_F(ClienteHTTPS, ConexaoQueOServidorFechouEhRefeitaSemFalha) {
    // The lambda is called on the spot, just to set encerrar on the reply before it is queued. The
    // queued reply is used once, and then the route from SetUp answers again.
    servidor->enfileira("POST", "/seguro", [] {
        Resposta r(200, "depois fecha");
        r.encerrar = true;
        return r;
    }());
    EnviaHTTPNew::setArquivoCAPadrao(certs.ca.c_str());
    std::string saida;
    {
        EnviaHTTPNew cliente;
        ASSERT_EQ(0, envia(cliente, servidor->url(), &saida));
        EXPECT_EQ("depois fecha", saida);
    }
    // Without this wait the second request could start before the server had closed its side, and
    // the test would not exercise a dead kept connection.
    ASSERT_TRUE(servidor->aguardaAbertas(0));
    EnviaHTTPNew cliente;
    EXPECT_EQ(0, envia(cliente, servidor->url(), &saida)) << cliente.getFalhaCurl();
    EXPECT_EQ("cifrado", saida);
    // One connection closed by the server and one opened for the second request. Two requests in
    // total show that nothing was sent twice.
    EXPECT_EQ(2, servidor->conexoes());
    EXPECT_EQ(2u, servidor->quantidade());
}

// A body that went out on a kept connection which then ended without a reply
// may have been acted on: the request fails as on a new connection, and is
// not sent a second time behind the caller's back.
TEST_F(ClienteHTTPS, CorpoNaoEhReenviadoQuandoAConexaoGuardadaCaiSemResposta) {
    EnviaHTTPNew::setArquivoCAPadrao(certs.ca.c_str());
    std::string saida;
    {
        EnviaHTTPNew cliente;
        // Leaves a kept connection behind, which the next request will use.
        ASSERT_EQ(0, envia(cliente, servidor->url(), &saida));
    }
    servidor->enfileira("POST", "/seguro", Resposta::derrubada());
    EnviaHTTPNew cliente;
    EXPECT_EQ(-1, envia(cliente, servidor->url(), &saida));
    // Any code is accepted, since the way the connection ends may be reported differently; what
    // matters is that the failure is reported.
    EXPECT_NE(0, cliente.codigoRetornoCurl);
    EXPECT_STRNE("", cliente.getFalhaCurl());
    // The first request and the dropped one. A silent resend would make it three.
    EXPECT_EQ(2u, servidor->quantidade());
    // The next request goes out on a new connection.
    EnviaHTTPNew outro;
    EXPECT_EQ(0, envia(outro, servidor->url(), &saida));
    auto q = servidor->requisicoes();
    ASSERT_EQ(3u, q.size());
    // q[1] is the dropped request. The third must not share the connection of the first, which
    // ended with it.
    EXPECT_NE(q[0].conexao, q[2].conexao);
}

// Another CA file for the same address opens a new connection and closes the
// kept one; another address (the same server by name) has its own.
TEST_F(ClienteHTTPS, OutroArquivoCAOuOutroEnderecoAbreOutraConexao) {
    // The copy has the same content under another name, so the rows below show that the path of
    // the CA file, not what it holds, decides whether a connection can be used again.
    const std::string copiaCA = raiz + "/outra-copia-ca.pem";
    ASSERT_EQ(0, system(("cp '" + certs.ca + "' '" + copiaCA + "'").c_str()));
    struct Caso {
        std::string base;
        std::string ca;
        // Connections the server has accepted so far, so the order of the rows matters. Going to
        // the copy opens the second and localhost the third. The last row returns to the first
        // address and still finds its connection, so the count stays at 3.
        int conexoes;
    } casos[] = {
        {servidor->url(), certs.ca, 1},
        {servidor->url(), certs.ca, 1},
        {servidor->url(), copiaCA, 2},
        {servidor->url(), copiaCA, 2},
        {servidor->urlLocalhost(), copiaCA, 3},
        {servidor->url(), copiaCA, 3},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.base + " " + c.ca);
        EnviaHTTPNew cliente;
        cliente.setArquivoCA(c.ca.c_str());
        std::string saida;
        EXPECT_EQ(0, envia(cliente, c.base, &saida));
        EXPECT_EQ(c.conexoes, servidor->conexoes());
    }
    // The one under the first CA file was closed by the change.
    EXPECT_TRUE(servidor->aguardaAbertas(2)) << servidor->conexoesAbertas();
}

// A forked child never writes on its parent's TLS connection: both would
// send records with the same sequence numbers.
TEST_F(ClienteHTTPS, FilhoDoForkNaoUsaAConexaoDoPai) {
    EnviaHTTPNew::setArquivoCAPadrao(certs.ca.c_str());
    std::string saida;
    {
        // The connection must exist before the fork, otherwise the child would have nothing to
        // inherit.
        EnviaHTTPNew cliente;
        ASSERT_EQ(0, envia(cliente, servidor->url(), &saida));
    }
    pid_t filho = fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
        EnviaHTTPNew cliente;
        std::string s;
        // The child reports through its exit status because its own test failures would stay in
        // its copy of the process. _exit leaves without running exit handlers or the destructors
        // of objects shared with the parent.
        _exit(envia(cliente, servidor->url(), &s) == 0 && s == "cifrado" ? 0 : 1);
    }
    int estado = 0;
    // Waiting here also fixes the order of the requests: q[1] is the child's and q[2] is the
    // parent's second.
    ASSERT_EQ(filho, waitpid(filho, &estado, 0));
    EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0);
    EnviaHTTPNew cliente;
    EXPECT_EQ(0, envia(cliente, servidor->url(), &saida)) << cliente.getFalhaCurl();
    auto q = servidor->requisicoes();
    ASSERT_EQ(3u, q.size());
    // The parent goes on with its original connection, so neither the child's request nor its exit
    // ended that TLS session.
    EXPECT_EQ(q[0].conexao, q[2].conexao);
    EXPECT_NE(q[0].conexao, q[1].conexao);
}

// Many requests, to one server and to several, leave as many descriptors
// open as a few did.
TEST_F(ClienteHTTPS, DescritoresNaoCrescemComOsPedidos) {
    std::vector<std::unique_ptr<ServidorHTTP>> outros;
    for (int i = 0; i < 3; i++) {
        OpcoesServidor o;
        o.certificado = certs.certificado;
        o.chave = certs.chave;
        outros.emplace_back(new ServidorHTTP(o));
        outros.back()->responde("POST", "/seguro", Resposta(200, "cifrado"));
    }
    EnviaHTTPNew::setArquivoCAPadrao(certs.ca.c_str());
    // One request to each of the four servers, each from a new client, so that connections to
    // several addresses are kept at the same time.
    auto rodada = [&] {
        for (ServidorHTTP* s : {servidor.get(), outros[0].get(), outros[1].get(), outros[2].get()}) {
            EnviaHTTPNew cliente;
            std::string saida;
            EXPECT_EQ(0, envia(cliente, s->url(), &saida));
        }
    };
    // The first rounds open the connections and whatever else is created once; counting before
    // them would take that for growth.
    for (int i = 0; i < 3; i++) rodada();
    const int antes = descritoresAbertos();
    for (int i = 0; i < 50; i++) rodada();
    // 50 rounds of 4 are 200 more requests. The servers run in this same process, so a connection
    // left open on either side would raise the count.
    EXPECT_LE(descritoresAbertos(), antes);
    EXPECT_EQ(1, servidor->conexoes());
}

}  // namespace

// The reply read in the client's buffer (no copy asked) is the last
// request's only: a long one, then a short one on the same client, an empty
// one, a failed request, and a new client on the buffer the first gave back.
TEST_F(ClienteHTTP, RespostaRecebidaEhSoADoUltimoPedido) {
    std::string longa(300 * 1024 + 3, 'l');
    // Varied letters make a reply with shifted or missing pieces differ from the original.
    for (size_t i = 0; i < longa.size(); i += 101) longa[i] = (char)('a' + i % 26);
    const std::vector<std::string> corpos = {longa, "ok", "", "curta"};
    // Atomic because the handler runs on the server's side while the test waits for the reply.
    std::atomic<size_t> vez{0};
    servidor.manipula("POST", "/soap", [&](const Requisicao&) {
        // Each request takes the next text, and min keeps the index on the last one, so a further
        // request would get "curta" again instead of reading past the end.
        return Resposta(200, corpos[std::min(vez++, corpos.size() - 1)]);
    });
    const std::string url = servidor.url();
    {
        EnviaHTTPNew cliente;
        int tamanho = 0;
        EXPECT_EQ(nullptr, cliente.respostaRecebida());
        // A null reply pointer asks for no copy: the text stays in the client and there is nothing
        // to free, while the length is still written.
        ASSERT_EQ(0, cliente.PostSoap(url.c_str(), "/soap", "a", 1, nullptr, &tamanho));
        EXPECT_EQ((int)longa.size(), tamanho);
        ASSERT_NE(nullptr, cliente.respostaRecebida());
        // The comparison reads up to a terminating zero, so the buffer must have one right after
        // the last byte received.
        EXPECT_TRUE(longa == cliente.respostaRecebida());
        ASSERT_EQ(0, cliente.PostSoap(url.c_str(), "/soap", "a", 1, nullptr, &tamanho));
        ASSERT_NE(nullptr, cliente.respostaRecebida());
        // If the shorter reply were not terminated anew, the rest of the long one would follow
        // "ok".
        EXPECT_STREQ("ok", cliente.respostaRecebida());
        EXPECT_EQ(2, tamanho);
        ASSERT_EQ(0, cliente.PostSoap(url.c_str(), "/soap", "a", 1, nullptr, &tamanho));
        // An empty reply is reported as null, not as an empty string, so callers must check the
        // pointer before reading.
        EXPECT_EQ(nullptr, cliente.respostaRecebida());
        EXPECT_EQ(0, tamanho);
    }
    EnviaHTTPNew outro;
    int tamanho = 0;
    // The first client is gone by now. This one must show its own reply with nothing left from the
    // earlier, longer ones.
    ASSERT_EQ(0, outro.PostSoap(url.c_str(), "/soap", "a", 1, nullptr, &tamanho));
    ASSERT_NE(nullptr, outro.respostaRecebida());
    EXPECT_STREQ("curta", outro.respostaRecebida());

    std::string fechada = "http://127.0.0.1:" + std::to_string(portaFechada());
    outro.setUrl(fechada.c_str(), "/soap");
    // Fails before any reply arrives. The earlier "curta" must not remain readable, or a caller
    // could take it for the answer to this request.
    EXPECT_EQ(-1, outro.PostSoap(nullptr, nullptr, "a", 1, nullptr, &tamanho));
    EXPECT_EQ(nullptr, outro.respostaRecebida());
}
