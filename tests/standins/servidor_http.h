#ifndef KOVRENA_STANDINS_SERVIDOR_HTTP_H
#define KOVRENA_STANDINS_SERVIDOR_HTTP_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

// A scripted HTTP/1.1 server on 127.0.0.1 for the tests: it listens on a port
// the kernel picks, answers each request from the replies scripted for its
// method and path, and records every request it receives. The same server
// speaks HTTPS when given a certificate, and can play an HTTP proxy that asks
// for credentials. Everything it starts is stopped and joined by its
// destructor, also while a reply is being delayed.
namespace standin {

// One request as it arrived.
struct Requisicao {
    int conexao = 0;           // number of the connection it came on (1, 2, ...)
    bool tls = false;          // arrived over TLS
    std::string metodo;        // "GET", "POST", "CONNECT", ...
    std::string alvo;          // request target as sent (absolute form through a proxy)
    std::string caminho;       // path without the query ("/" for an absolute target without one)
    std::string query;         // after the first '?', without it
    std::string versao;        // "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> cabecalhos;   // in order, as sent
    std::string corpo;         // decoded body (Content-Length or chunked)

    // Value of the first header of that name (case-insensitive); "" when absent.
    std::string cabecalho(const std::string& nome) const;
    bool temCabecalho(const std::string& nome) const;
    // Header names in order, as sent.
    std::vector<std::string> nomesCabecalhos() const;
};

// One scripted reply.
struct Resposta {
    int status = 200;
    std::string razao;         // reason phrase; "" picks the usual one
    std::vector<std::pair<std::string, std::string>> cabecalhos;
    std::string corpo;
    int atrasoMs = 0;          // wait this long before answering
    bool derrubar = false;     // close the connection instead of answering (after the delay)
    bool fechar = false;       // answer with "Connection: close" and close
    bool encerrar = false;     // answer as if keeping the connection, then close it (an idle time-out)

    Resposta() {}
    Resposta(int s, std::string c) : status(s), corpo(std::move(c)) {}
    Resposta& cabecalho(const std::string& nome, const std::string& valor) {
        cabecalhos.emplace_back(nome, valor);
        return *this;
    }
    Resposta& atraso(int ms) { atrasoMs = ms; return *this; }
    static Resposta derrubada(int atrasoMs = 0) {
        Resposta r;
        r.derrubar = true;
        r.atrasoMs = atrasoMs;
        return r;
    }
};

typedef std::function<Resposta(const Requisicao&)> Manipulador;

struct OpcoesServidor {
    // HTTPS: PEM files of the server's certificate chain and key.
    std::string certificado;
    std::string chave;
    // Proxy: requests need "Proxy-Authorization: Basic base64(user:password)"
    // when a user is set; without one a 407 with a Basic challenge answers.
    // CONNECT is tunnelled, to loopback addresses only.
    bool proxy = false;
    std::string proxyUsuario;
    std::string proxySenha;
};

class ServidorHTTP {
public:
    explicit ServidorHTTP(const OpcoesServidor& opcoes = OpcoesServidor());
    ~ServidorHTTP();
    ServidorHTTP(const ServidorHTTP&) = delete;
    ServidorHTTP& operator=(const ServidorHTTP&) = delete;

    bool ativo() const { return socketEscuta >= 0; }
    const std::string& erro() const { return mensagemErro; }
    int porta() const { return portaEscuta; }
    // "http://127.0.0.1:<port>" or "https://..." (no trailing '/').
    std::string url() const;
    // The same with "localhost" as host name.
    std::string urlLocalhost() const;

    // Replies per route. A method of "*" matches any method; the path is
    // compared without the query. Replies queued with enfileira are played
    // once each, in order; after them the fixed reply (responde) or the
    // handler answers; with none of them, 404.
    void responde(const std::string& metodo, const std::string& caminho, const Resposta& r);
    void enfileira(const std::string& metodo, const std::string& caminho, const Resposta& r);
    void manipula(const std::string& metodo, const std::string& caminho, Manipulador m);
    // Answers every request no route matches.
    void padrao(Manipulador m);
    void limpaRotas();

    // Everything received so far, in order of arrival.
    std::vector<Requisicao> requisicoes() const;
    size_t quantidade() const;
    void limpaRequisicoes();
    // Waits (real time) until at least n requests arrived; false on time-out.
    bool aguarda(size_t n, int timeoutMs = 5000) const;
    // Connections accepted so far, and those still open.
    int conexoes() const;
    int conexoesAbertas() const;
    // Waits (real time) until at most n connections are open; false on time-out.
    bool aguardaAbertas(int n, int timeoutMs = 5000) const;

private:
    struct Rota {
        std::deque<Resposta> fila;
        bool temFixa = false;
        Resposta fixa;
        Manipulador manipulador;
    };
    struct Conexao;
    struct Trabalho {
        std::thread thread;
        int fd = -1;
        bool terminado = false;
    };

    void lacoAceite();
    void atende(int fd, int numero, Trabalho* trabalho);
    bool atendeRequisicao(Conexao& c, int numero, bool tls);
    Resposta escolheResposta(const Requisicao& r);
    bool autorizadoProxy(const Requisicao& r) const;
    void tunel(Conexao& c, const Requisicao& r);
    bool espera(int ms);   // false when the server is stopping
    void registra(const Requisicao& r);
    void recolheTerminados();

    OpcoesServidor opcoes;
    std::string mensagemErro;
    int socketEscuta = -1;
    int portaEscuta = 0;
    int pipeParada[2] = {-1, -1};
    SSL_CTX* contexto = nullptr;

    mutable std::mutex mutex;
    mutable std::condition_variable mudou;
    bool parando = false;
    std::map<std::pair<std::string, std::string>, Rota> rotas;
    Manipulador manipuladorPadrao;
    std::vector<Requisicao> recebidas;
    int totalConexoes = 0;
    std::list<std::unique_ptr<Trabalho>> trabalhos;
    std::thread aceite;
};

// base64 of a text (for expected Authorization values).
std::string base64(const std::string& texto);

}  // namespace standin

#endif
