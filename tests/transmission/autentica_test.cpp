// The service login and the stale-token repeat of the JSON path, against the
// cloud stand-in.
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/tabela_ibpt.h"
#include "servidor_http.h"
#include "teste_nuvem.h"
#include "transmission/autentica.h"
#include "transmission/nfe_ws_curl.h"
#include "transmission/token_acesso_fw.h"

using standin::Resposta;

namespace {

const char* const AT = "KOVRENA_AUTH.AT112223330001812";
const char* const RT = "KOVRENA_AUTH.RT112223330001812";

class AutenticaTest : public TesteNuvem {
protected:
    bool login(const char* cadastro = CNPJ, const char* acesso = ACESSO, const char* parceiro = PARCEIRO) {
        return Autentica::buscaTokenAcesso(2, cadastro, acesso, parceiro, 1);
    }
};

TEST_F(AutenticaTest, FaltaDeDadosNaoFazRequisicao) {
    struct Caso {
        const char* cadastro;
        const char* acesso;
        const char* parceiro;
        const char* linha;
    } casos[] = {
        {CNPJ, ACESSO, "", "(CNPJ=Ok, chaveParceiroEmit=NOk, chaveAcessoEmit=Ok)"},
        {CNPJ, nullptr, PARCEIRO, "(CNPJ=Ok, chaveParceiroEmit=Ok, chaveAcessoEmit=NOk)"},
        {"", ACESSO, nullptr, "(CNPJ=NOk, chaveParceiroEmit=NOk, chaveAcessoEmit=Ok)"},
    };
    for (const Caso& c : casos) {
        EXPECT_FALSE(login(c.cadastro, c.acesso, c.parceiro));
        EXPECT_NE(textoLog().find(std::string("Autentica::buscaTokenAcesso - Falta configurar algo ") + c.linha),
                  std::string::npos);
    }
    EXPECT_EQ(servico->logins().size(), 0u);
    EXPECT_EQ(valor(AT), "<ausente>");
}

// The login's signed token holds the partner key and the IBPT download the
// access token: pointed at a live plain-HTTP listener, neither leaves, the
// listener hears nothing, and the log names the setting.
TEST_F(AutenticaTest, CredenciaisNuncaVaoSemTLS) {
    standin::ServidorHTTP simples;
    ASSERT_TRUE(simples.ativo()) << simples.erro();
    simples.padrao([](const standin::Requisicao&) {
        return Resposta(200, "{\"accessToken\":\"at-claro\",\"refreshToken\":\"rt-claro\"}");
    });
    struct Caso {
        const char* chave;
        std::function<bool()> chama;   // true when it got something
    } casos[] = {
        {"GET_TOKEN_KOVRENA", [this] { return login(); }},
        {"URLIBPT",
         [] {
             int tamanho = 0;
             char* r = baixaTabelaIBPT(2, "Bearer token-do-ibpt", nullptr, &tamanho);
             free(r);
             return r != nullptr;
         }},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.chave);
        const std::string claro = simples.url() + "/" + c.chave;
        define(c.chave, claro);
        EXPECT_FALSE(c.chama());
        EXPECT_EQ(simples.conexoes(), 0);
        EXPECT_NE(textoLog().find(std::string("Configuracao invalida: ") + c.chave + " = \"" + claro + "\""),
                  std::string::npos);
        // Any other form than https:// too (libcurl would take a bare host for http).
        define(c.chave, "127.0.0.1:" + std::to_string(simples.porta()) + "/" + c.chave);
        EXPECT_FALSE(c.chama());
        EXPECT_EQ(simples.conexoes(), 0);
    }
    EXPECT_EQ(valor(AT), "<ausente>");
    EXPECT_EQ(servico->logins().size(), 0u);
}

TEST_F(AutenticaTest, TokenAssinadoEGuardadoProtegido) {
    ASSERT_TRUE(login());
    auto logins = servico->logins();
    ASSERT_EQ(logins.size(), 1u);
    const standin::Login& l = logins[0];
    EXPECT_TRUE(l.formatoValido);
    EXPECT_TRUE(l.assinaturaValida);
    EXPECT_EQ(l.alg, "HS256");
    EXPECT_EQ(l.typ, "JWT");
    EXPECT_EQ(l.sub, CNPJ);
    EXPECT_EQ(l.partnerKey, PARCEIRO);
    EXPECT_EQ(l.iat, 1700000000);
    EXPECT_EQ(l.corpo, "{\"token\": \"" + l.token + "\"}");

    // The signature checked again with the openssl CLI (HMAC-SHA256, base64url).
    size_t ponto = l.token.rfind('.');
    escreverArquivo(raiz + "assinado", l.token.substr(0, ponto));
    std::string hex;
    for (const char* p = ACESSO; *p; p++) {
        char b[3];
        snprintf(b, sizeof b, "%02x", (unsigned char)*p);
        hex += b;
    }
    std::string mac = saidaComando("openssl dgst -sha256 -mac HMAC -macopt hexkey:" + hex + " -binary '" + raiz +
                                   "assinado' | openssl base64 -A | tr '+/' '-_' | tr -d '='");
    EXPECT_EQ(mac, l.token.substr(ponto + 1));

    auto tokens = servico->tokens();
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(valor(AT), tokens[0].first);
    EXPECT_EQ(valor(RT), tokens[0].second);
    // Stored protected: the raw row is not the token.
    std::string bruto = saidaComando("sqlite3 '" + caminhoBanco() + "' \"SELECT VALOR FROM PARAMETRO WHERE NOME='" +
                                     AT + "'\"");
    EXPECT_FALSE(bruto.empty());
    EXPECT_EQ(bruto.find(tokens[0].first), std::string::npos);
    EXPECT_EQ(bruto.find(tokens[0].first.substr(4, 20)), std::string::npos);

    // No whole token, partner key or request token in the day's log.
    std::string log = textoLog();
    EXPECT_NE(log.find("Autentica::buscaTokenAcesso - accessToken=["), std::string::npos);
    EXPECT_EQ(log.find(tokens[0].first), std::string::npos);
    EXPECT_EQ(log.find(tokens[0].second), std::string::npos);
    EXPECT_EQ(log.find(tokens[0].first.substr(3, 30)), std::string::npos);
    EXPECT_EQ(log.find(PARCEIRO), std::string::npos);
    EXPECT_EQ(log.find(ACESSO), std::string::npos);
    EXPECT_EQ(log.find(l.token.substr(0, 30)), std::string::npos);
}

TEST_F(AutenticaTest, RespostasDoLogin) {
    struct Caso {
        const char* nome;
        Resposta resposta;
        bool resultado;
        const char* at;   // stored access token afterwards
        const char* rt;
    } casos[] = {
        {"sem refreshToken", Resposta(200, "{\"accessToken\": \"AT-novo-1234567890\"}"), false, "AT-velho", "RT-velho"},
        {"refreshToken vazio", Resposta(200, "{\"accessToken\": \"AT-novo-1234567890\", \"refreshToken\": \"\"}"), true,
         "AT-novo-1234567890", "RT-velho"},
        {"accessToken vazio", Resposta(200, "{\"accessToken\": \"\", \"refreshToken\": \"RT-x\"}"), false, "AT-velho",
         "RT-velho"},
        {"nao JSON", Resposta(200, "<html>erro</html>"), false, "AT-velho", "RT-velho"},
        {"erro HTTP com JSON", Resposta(401, "{\"message\": \"chave invalida\"}"), false, "AT-velho", "RT-velho"},
        {"sem corpo", Resposta(204, ""), false, "AT-velho", "RT-velho"},
        {"numero", Resposta(200, "{\"accessToken\": 12, \"refreshToken\": \"RT-x\"}"), false, "AT-velho", "RT-velho"},
        {"controle", Resposta(200, "{\"accessToken\": \"AT-a\\r\\nX-Injetado: 1\", \"refreshToken\": \"RT-1234567\"}"),
         false, "AT-velho", "RT-velho"},
        {"conexao derrubada", Resposta::derrubada(), false, "AT-velho", "RT-velho"},
        // Too long for the settings store once protected: not stored, so no login.
        {"longo demais", Resposta(200, "{\"accessToken\": \"" + std::string(1600, 'A') + "\", \"refreshToken\": \"RT-1\"}"),
         false, "AT-velho", "RT-velho"},
    };
    for (auto& c : casos) {
        SCOPED_TRACE(c.nome);
        define(AT, "AT-velho");
        define(RT, "RT-velho");
        servico->enfileiraLogin(c.resposta);
        EXPECT_EQ(login(), c.resultado);
        EXPECT_EQ(valor(AT), c.at);
        EXPECT_EQ(valor(RT), c.rt);
    }
    std::string log = textoLog();
    EXPECT_NE(log.find("Autentica::buscaTokenAcesso - Erro ao buscar token inicial - TokenAcessoFW::"
                       "ProcessaBuscaTokenInicial - Excecao: "),
              std::string::npos);
    EXPECT_EQ(log.find("AT-novo-1234567890"), std::string::npos);
    EXPECT_EQ(log.find("X-Injetado"), std::string::npos);
}

TEST_F(AutenticaTest, TresTentativasSemNome) {
    define("GET_TOKEN_KOVRENA", "https://login.kovrena.invalid/oauth2/framework/auth");
    int64_t antes = ambiente->dormido();
    EXPECT_FALSE(login());
    // The client pauses 50 ms after each failed attempt: three attempts.
    EXPECT_EQ(ambiente->dormido() - antes, 150);
    // An error line, with curl's reason: the name is not found, or (a
    // resolver slow under load) its lookup times out.
    const std::string linha = "|erro|Autentica::buscaTokenAcesso - Erro ao buscar token inicial - TokenAcessoFW::"
                              "ProcessaBuscaTokenInicial - Erro ao comunicar com o Kovrena "
                              "(https://login.kovrena.invalid/oauth2/framework/auth) - ";
    const std::string log = textoLog();
    EXPECT_TRUE(log.find(linha + "6 (Could not resolve host: login.kovrena.invalid)") != std::string::npos ||
                log.find(linha + "28 (Resolving timed out") != std::string::npos)
        << log;
}

TEST_F(AutenticaTest, TokenDeRequisicaoFalhaSemExcecao) {
    std::string erro;
    EXPECT_FALSE(TokenAcessoFW::geraTokenRequisicao("1", "p", "k", 1, &erro).empty());
    TokenAcessoFW t(2);
    EXPECT_EQ(t.ProcessaBuscaAccessTokenInicial("1", (char*)"p", (char*)"k"), -1);
    EXPECT_NE(std::string(t.erro), "");
    EXPECT_EQ(t.GetAccessTokenInicial(), nullptr);
    EXPECT_EQ(t.GetRetornoPost(), nullptr);
}

// A JSON client of the service: posts "{}" to the stand-in's JSON route.
class ClienteJSON : public NfeWSCurl {
public:
    ClienteJSON() : NfeWSCurl("4.00", "ClienteJSON", "Kovrena") {}
    const NamespaceServico* namespaceServico() override { return nullptr; }
    char* geraEntrada(char*) override { return nullptr; }
    int trataRetorno(char* r) override {
        respostas.push_back(r ? r : "");
        return 1;
    }
    int enviaWS(EnviaHTTPNew* http, char** resposta) override {
        envios++;
        int tam = 0;
        return http->PostJson(nullptr, nullptr, "{}", 2, resposta, &tam) == 0 ? 1 : -4;
    }
    int chamaServico(EnviaHTTPNew*, char*, char**, char*) override { return 0; }
    const char* nomeServico() override { return ""; }
    char* enderecoServico() override { return nullptr; }
    int envios = 0;
    std::vector<std::string> respostas;
};

class TokenRecusadoTest : public AutenticaTest {
protected:
    int executa(ClienteJSON& c) {
        EnviaHTTPNew http;
        http.setUrl(servico->url().c_str(), "/aemision.aspx");
        return c.executa(nullptr, &http, false);
    }
};

TEST_F(TokenRecusadoTest, UmLoginEUmaRepeticao) {
    geral.buscaConfigEmpresa(CNPJ, 2);
    ASSERT_NE(geral.empresa, nullptr);
    define(AT, "AT-vencido-0000000000");
    ClienteJSON c;
    EXPECT_EQ(executa(c), 1);
    EXPECT_EQ(c.envios, 2);
    EXPECT_EQ(servico->logins().size(), 1u);
    auto tokens = servico->tokens();
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(servico->autorizacoesJSON(), (std::vector<std::string>{"AT-vencido-0000000000", tokens[0].first}));
    ASSERT_EQ(c.respostas.size(), 1u);
    EXPECT_NE(c.respostas[0].find("\"CodMensaje\":\"100\""), std::string::npos);
    EXPECT_EQ(valor(AT), tokens[0].first);

    // A token still valid: one request, no login.
    ClienteJSON d;
    EXPECT_EQ(executa(d), 1);
    EXPECT_EQ(d.envios, 1);
    EXPECT_EQ(servico->logins().size(), 1u);

    // A second 401 ends the call as its reply reads.
    servico->recusaSempre(true);
    ClienteJSON e;
    EXPECT_EQ(executa(e), 1);
    EXPECT_EQ(e.envios, 2);
    EXPECT_EQ(servico->logins().size(), 2u);
    ASSERT_EQ(e.respostas.size(), 1u);
    EXPECT_NE(e.respostas[0].find("token invalido"), std::string::npos);
}

TEST_F(TokenRecusadoTest, SemEmpresaNemCabecalhoNemLogin) {
    geral.empresa = nullptr;
    ClienteJSON c;
    EXPECT_EQ(executa(c), 1);
    EXPECT_EQ(c.envios, 1);
    EXPECT_EQ(servico->logins().size(), 0u);
    EXPECT_EQ(servico->autorizacoesJSON(), std::vector<std::string>{""});

    // Transfer failure: -4, nothing read.
    geral.buscaConfigEmpresa(CNPJ, 2);
    EnviaHTTPNew http;
    http.setUrl("https://nada.kovrena.invalid", "/aemision.aspx");
    ClienteJSON d;
    EXPECT_EQ(d.executa(nullptr, &http, false), -4);
    EXPECT_TRUE(d.respostas.empty());
    EXPECT_EQ(d.executa(nullptr, nullptr, false), 0);
}

}  // namespace

namespace {

// The login goes through the "PROXY." settings, credentials included.
TEST_F(AutenticaTest, LoginPeloProxy) {
    standin::OpcoesServidor o;
    o.proxy = true;
    o.proxyUsuario = "operador";
    o.proxySenha = "Senha-Do-Proxy-123";
    standin::ServidorHTTP proxy(o);
    ASSERT_TRUE(proxy.ativo()) << proxy.erro();
    define("PROXY.HOST", "127.0.0.1");
    define("PROXY.PORTA", std::to_string(proxy.porta()));
    define("PROXY.USUARIO", "operador");
    define("PROXY.SENHA", "Senha-Do-Proxy-123");
    ASSERT_TRUE(login());
    // Credentials after the proxy's 407 challenge.
    auto pedidos = proxy.requisicoes();
    ASSERT_EQ(pedidos.size(), 2u);
    EXPECT_EQ(pedidos[1].metodo, "CONNECT");
    EXPECT_EQ(pedidos[1].alvo, "127.0.0.1:" + std::to_string(servico->http().porta()));
    EXPECT_EQ(pedidos[1].cabecalho("Proxy-Authorization"), "Basic " + standin::base64("operador:Senha-Do-Proxy-123"));
    EXPECT_EQ(servico->logins().size(), 1u);
    EXPECT_EQ(textoLog().find("Senha-Do-Proxy-123"), std::string::npos);
}

}  // namespace
