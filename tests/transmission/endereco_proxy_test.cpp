// Service endpoints and proxy settings over a real parameter database.
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "config/configura.h"
#include "config/parametro_configuracao_db.h"
#include "config/teste_config.h"
#include "certificados_teste.h"
#include "servidor_http.h"
#include "config/proxy_config.h"
#include "transmission/endereco_api.h"
#include "transmission/envia_http_new.h"

namespace {

// Copies the returned heap string and frees it, so each result can be used once inside an
// expectation. Null turns into "<null>" because building a std::string from a null pointer is
// undefined.
std::string texto(char* heap) {
    std::string s = heap ? heap : "<null>";
    free(heap);
    return s;
}

class Enderecos : public TesteConfig {
protected:
    Configura cfg;
};

// Every row goes through the same steps, so a new endpoint needs just its function, its setting
// and its path.
TEST_F(Enderecos, EnderecoEmbutidoPorAmbienteECaminho) {
    // A call through a function pointer cannot use default arguments, so the third argument is
    // spelled out in each call of the loop.
    typedef char* (*Funcao)(int, Configura*, const char**);
    struct Caso {
        Funcao f;
        const char* chave;
        const char* caminho;
    } casos[] = {
        {EnderecoAPI::getEnderecoEmissao, "URLEmision", "/aemision.aspx"},
        {EnderecoAPI::getEnderecoEmissaoEnvioPY, "URLEmisionFW", "/aemisionfw.aspx"},
        {EnderecoAPI::getEnderecoEvento, "URLEvento", "/aeventos.aspx"},
        {EnderecoAPI::getEnderecoConsulta, "URLConsulta", "/aconsulta.aspx"},
        {EnderecoAPI::getEnderecoConsultaCadastro, "URLConsultarDatosEmisor", "/aemisordados_api.aspx"},
        {EnderecoAPI::getEnderecoConsultaDescricoes, "URLConsultarDescripciones", "/adadosoperacao_api.aspx"},
        {EnderecoAPI::getEnderecoConsultaMoedas, "URLConsultaMonedas", "/amonedas_api.aspx"},
        {EnderecoAPI::getEnderecoConsultaPaises, "URLConsultaPaises", "/apaises_api.aspx"},
        {EnderecoAPI::getEnderecoConsultaDepartamentos, "URLConsultaDepartamentos", "/adepartamento.aspx"},
        {EnderecoAPI::getEnderecoConsultaDistritos, "URLConsultaDistritos", "/adistritos.aspx?departamento=0"},
        {EnderecoAPI::getEnderecoConsultaCiudades, "URLConsultaCiudades", "/aciudades.aspx?Departamento=0&Distrito=0"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.chave);
        const char* chave = nullptr;
        // The third argument is an output: the function stores there the name of the setting that
        // can override the address, even when that setting is not in use.
        EXPECT_EQ(std::string(EnderecoAPI::API_PY_PRODUCAO) + c.caminho, texto(c.f(1, &cfg, &chave)));
        // The setting a refusal names.
        EXPECT_STREQ(c.chave, chave);
        // Null is accepted for that output. Ambiente 0 falls to the test base just as 2 does.
        EXPECT_EQ(std::string(EnderecoAPI::API_PY_TESTE) + c.caminho, texto(c.f(2, &cfg, nullptr)));
        EXPECT_EQ(std::string(EnderecoAPI::API_PY_TESTE) + c.caminho, texto(c.f(0, &cfg, nullptr)));
        // Overrides: 4 characters are ignored, 5 or more are the whole address.
        cfg.GravaParametro(c.chave, "abcd");
        EXPECT_EQ(std::string(EnderecoAPI::API_PY_PRODUCAO) + c.caminho, texto(c.f(1, &cfg, nullptr)));
        // The length alone decides: "abcde" is no address, yet its five characters are returned as
        // they are, with neither scheme nor path added.
        cfg.GravaParametro(c.chave, "abcde");
        EXPECT_EQ("abcde", texto(c.f(1, &cfg, nullptr)));
        // An override also wins over the environment: here 2 is asked for and the test base does
        // not appear.
        cfg.GravaParametro(c.chave, "http://127.0.0.1:8/x?y=1");
        EXPECT_EQ("http://127.0.0.1:8/x?y=1", texto(c.f(2, &cfg, nullptr)));
    }
    // Without a configuration the built-in address still comes out.
    EXPECT_EQ(std::string(EnderecoAPI::API_PY_TESTE) + "/aemision.aspx",
              texto(EnderecoAPI::getEnderecoEmissao(2, nullptr)));
}

// The country picks the family of hosts and the environment picks the host inside it. Country 1 is
// the Brazilian API, while 2 and 0 both give the PY login hosts: (2, 0) yields the same address as
// (2, 2).
TEST_F(Enderecos, EnderecoDoLoginPorAmbienteEPais) {
    struct Caso {
        int ambiente, pais;
        const char* base;
    } casos[] = {
        {1, 1, EnderecoAPI::API_BR_PRODUCAO},
        {2, 1, EnderecoAPI::API_BR_HOMOLOGACAO},
        {1, 2, EnderecoAPI::AUTENTICACAO_PY_PRODUCAO},
        {2, 2, EnderecoAPI::AUTENTICACAO_PY_TESTE},
        {2, 0, EnderecoAPI::AUTENTICACAO_PY_TESTE},
        {1, 0, EnderecoAPI::AUTENTICACAO_PY_PRODUCAO},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(std::string(c.base) + "/oauth2/framework/auth",
                  texto(EnderecoAPI::getEnderecoGetToken(c.ambiente, &cfg, c.pais)));
    // This one setting overrides the login address of the environment and of the country, here 2
    // and 1.
    cfg.GravaParametro("GET_TOKEN_KOVRENA", "https://login.exemplo.invalid/t");
    EXPECT_EQ("https://login.exemplo.invalid/t", texto(EnderecoAPI::getEnderecoGetToken(2, &cfg, 1)));
    // Every built-in host is a reserved, never-resolving name.
    for (const char* b : {EnderecoAPI::API_PY_PRODUCAO, EnderecoAPI::API_PY_TESTE, EnderecoAPI::API_BR_PRODUCAO,
                          EnderecoAPI::API_BR_HOMOLOGACAO, EnderecoAPI::AUTENTICACAO_PY_PRODUCAO,
                          EnderecoAPI::AUTENTICACAO_PY_TESTE}) {
        std::string s = b;
        EXPECT_EQ(0u, s.find("https://"));
        // ".invalid" has 8 characters, so its last occurrence starting at size - 8 means that the
        // name ends with it.
        EXPECT_EQ(s.size() - 8, s.rfind(".invalid"));
    }
}

class Proxy : public TesteConfig {
protected:
    // Lets expectations compare text instead of pointers, and keeps a null field distinct from an
    // empty one.
    static std::string campo(const char* c) { return c ? c : "<null>"; }
    Configura cfg;
};

// proxy_config takes no configuration object: its constructor finds by itself what cfg has
// written, so each object shows the settings as they were when it was built.
TEST_F(Proxy, ConstrutorLeAsChaves) {
    {
        // Built before anything is stored: missing keys give null fields, port 0 and a disabled
        // proxy.
        proxy_config p;
        EXPECT_FALSE(p.habilitado);
        EXPECT_EQ(nullptr, p.host);
        EXPECT_EQ(0, p.porta);
        EXPECT_EQ(nullptr, p.senha);
    }
    cfg.GravaParametro("PROXY.HOST", "proxy.exemplo.invalid");
    cfg.GravaParametro("PROXY.PORTA", "3128");
    cfg.GravaParametro("PROXY.USUARIO", "operador");
    // The ';' and '=' are the separators of the group text parsed by configura. Read key by key in
    // the constructor, they survive as part of the password.
    cfg.GravaParametro("PROXY.SENHA", "s3gr3do;=x");
    cfg.GravaParametro("PROXY.DOMINIO", "dominio.invalid");
    EXPECT_NE("s3gr3do;=x", valorBruto("PROXY.SENHA"));   // stored protected
    proxy_config p;
    EXPECT_TRUE(p.habilitado);
    EXPECT_EQ("proxy.exemplo.invalid", campo(p.host));
    EXPECT_EQ(3128, p.porta);
    EXPECT_EQ("operador", campo(p.usuario));
    EXPECT_EQ("s3gr3do;=x", campo(p.senha));   // in the clear
    EXPECT_EQ("dominio.invalid", campo(p.dominio));

    // The stored text "NULL" is read back as a null pointer, not as a host of that name. The proxy
    // stays enabled because the domain alone is enough.
    cfg.GravaParametro("PROXY.HOST", "NULL");
    proxy_config soDominio;
    EXPECT_TRUE(soDominio.habilitado);
    EXPECT_EQ(nullptr, soDominio.host);
}

// A host or a domain enables the proxy; a port alone does not, as "PROXY.HOST=;PROXY.PORTA=8080;"
// shows. Unknown keys are skipped, and a port is read up to its first non-digit, so "12ab" gives
// 12. A pair with a second '=', such as "PROXY.SENHA=a=b", leaves its field null, while the pairs
// after it are still read.
TEST_F(Proxy, TextoDoGrupo) {
    struct Caso {
        const char* grupo;
        bool habilitado;
        const char* host;
        int porta;
        const char* usuario;
        const char* senha;
        const char* dominio;
    } casos[] = {
        {"PROXY.DOMINIO=dominio.invalid;PROXY.PORTA=8080;", true, nullptr, 8080, nullptr, nullptr, "dominio.invalid"},
        {"PROXY.HOST=;PROXY.PORTA=8080;", false, nullptr, 8080, nullptr, nullptr, nullptr},
        {"PROXY.HOST=h.invalid;PROXY.SENHA=a=b;PROXY.USUARIO=u;", true, "h.invalid", 0, "u", nullptr, nullptr},
        {"PROXY.OUTRO=x;PROXY.TIPO=http;", false, nullptr, 0, nullptr, nullptr, nullptr},
        {"PROXY.HOST=h;PROXY.PORTA=3128;PROXY.USUARIO=u;PROXY.SENHA=p;PROXY.DOMINIO=d;", true, "h", 3128, "u", "p", "d"},
        {"PROXY.HOST;;=;PROXY.PORTA=12ab;", false, nullptr, 12, nullptr, nullptr, nullptr},
        {"", false, nullptr, 0, nullptr, nullptr, nullptr},
    };
    // Stored first so that every proxy_config of the loop starts with a host and a user. Rows that
    // expect "<null>" there prove that configura drops what the constructor loaded instead of
    // merging with it.
    cfg.GravaParametro("PROXY.HOST", "antes.invalid");
    cfg.GravaParametro("PROXY.USUARIO", "antigo");
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.grupo);
        proxy_config p;
        // The result is 0 for malformed and empty texts too, so it does not tell whether a proxy
        // was found; habilitado does.
        EXPECT_EQ(0, p.configura(c.grupo));
        EXPECT_EQ(c.habilitado, p.habilitado);
        EXPECT_EQ(campo(c.host), campo(p.host));
        EXPECT_EQ(c.porta, p.porta);
        EXPECT_EQ(campo(c.usuario), campo(p.usuario));
        EXPECT_EQ(campo(c.senha), campo(p.senha));
        EXPECT_EQ(campo(c.dominio), campo(p.dominio));
    }
    proxy_config p;
    // A null group clears the fields like an empty one: the stored "antes.invalid" is gone.
    p.configura(nullptr);
    EXPECT_FALSE(p.habilitado);
    EXPECT_EQ(nullptr, p.host);
}

// The whole sequence every caller runs, against the proxy stand-in and,
// through its tunnel, the HTTPS service stand-in; the password never reaches
// the log.
TEST_F(Proxy, SequenciaDosChamadoresUsaOProxyComCredenciais) {
    // The certificates must exist before the service starts, since their paths are part of its
    // options.
    standin::CertificadosTeste certs;
    std::string erro;
    ASSERT_TRUE(standin::geraCertificadosTeste(raiz, &certs, &erro)) << erro;
    standin::OpcoesServidor os;
    os.certificado = certs.certificado;
    os.chave = certs.chave;
    standin::ServidorHTTP servico(os);
    ASSERT_TRUE(servico.ativo()) << servico.erro();
    // The route exists on the service alone, so receiving this reply proves that the request
    // crossed the tunnel.
    servico.responde("POST", "/aemision.aspx", standin::Resposta(200, "{\"ok\":true}"));
    standin::OpcoesServidor o;
    o.proxy = true;
    o.proxyUsuario = "operador";
    o.proxySenha = "Senha-Do-Proxy-123";
    standin::ServidorHTTP proxy(o);
    ASSERT_TRUE(proxy.ativo());
    cfg.GravaParametro("PROXY.HOST", "127.0.0.1");
    cfg.GravaParametro("PROXY.PORTA", std::to_string(proxy.porta()).c_str());
    cfg.GravaParametro("PROXY.USUARIO", "operador");
    cfg.GravaParametro("PROXY.SENHA", "Senha-Do-Proxy-123");
    // The service has a certificate, so url() is an https address, which the client below
    // requires.
    cfg.GravaParametro("URLEmision", (servico.url() + "/aemision.aspx").c_str());
    Logger.configuraNivel(10);

    // Returns the override just stored, despite ambiente 2. The string belongs to the caller and
    // is freed once setUrl has taken its text.
    char* url = EnderecoAPI::getEnderecoEmissao(2, &cfg);
    proxy_config p;
    // The group comes as one heap string in the "KEY=value;" form that configura parses. It is
    // freed before the fields of p are used, so those fields must not point into it.
    char* grupo = cfg.BuscaConfiguracaoGrupo("PROXY", false);
    ASSERT_NE(nullptr, grupo);
    p.configura(grupo);
    free(grupo);
    ASSERT_TRUE(p.habilitado);
    EnviaHTTPNew cliente;
    // With this set, a plain http address would fail before any connection, so the override above
    // has to be https.
    cliente.setSomenteHTTPS(true);
    cliente.setArquivoCA(certs.ca.c_str());
    // A null path means that the first argument is already the whole address.
    cliente.setUrl(url, nullptr);
    free(url);
    cliente.setProxy(p.host, p.porta, p.usuario, p.senha, p.dominio);
    char* resposta = nullptr;
    int tamanho = 0;
    // Null address arguments make PostJson use the URL given to setUrl.
    EXPECT_EQ(0, cliente.PostJson(nullptr, nullptr, "{}", 2, &resposta, &tamanho));
    EXPECT_STREQ("{\"ok\":true}", resposta);
    free(resposta);
    auto q = proxy.requisicoes();
    // The first request carries no credentials and is refused with a 407; the second repeats it
    // with them. That is why the checks below look at q[1].
    ASSERT_EQ(2u, q.size());
    EXPECT_EQ("CONNECT", q[1].metodo);
    // The proxy is told just the host and port. The path travels inside the encrypted tunnel and
    // is checked on the service.
    EXPECT_EQ("127.0.0.1:" + std::to_string(servico.porta()), q[1].alvo);
    ASSERT_EQ(1u, servico.quantidade());
    EXPECT_EQ("/aemision.aspx", servico.requisicoes()[0].caminho);
    EXPECT_EQ("Basic " + standin::base64("operador:Senha-Do-Proxy-123"), q[1].cabecalho("Proxy-Authorization"));
    EXPECT_EQ(std::string::npos, textoLog().find("Senha-Do-Proxy-123"));
}

}  // namespace
