#ifndef KOVRENA_TRANSMISSION_ENVIA_HTTP_NEW_H
#define KOVRENA_TRANSMISSION_ENVIA_HTTP_NEW_H

#include <stddef.h>

#include <string>

struct curl_slist;

// The HTTP client of every call to the cloud service, its login and the
// tax calculator. A client serves one exchange on one thread and is deleted
// afterwards; the connection (and its TLS session) is kept by the process for
// the next request to the same origin with the same proxy and CA file, from
// any client and thread. A kept connection the server closed is replaced by a
// new one; a request whose body went out on a kept connection that then ended
// without a reply is not sent again (the server may have acted on it): it
// fails as a transfer with no reply does.
//
// HTTPS always verifies the server's certificate and host name, against the
// system's authorities and, when set, a CA file (the only way to trust a
// private authority; libcurl ignores SSL_CERT_FILE). Only http and https are
// spoken, https alone for a client told so (every call that carries the
// service's credentials); redirects are not followed. Without a proxy set,
// the environment's http_proxy/https_proxy are ignored too.
// What an HTTP status says of the request: a 2xx was taken; a 4xx was
// refused as a request (a wrong path, a method not allowed), nothing of it
// taken; anything else may have been acted on.
inline bool statusSucessoHTTP(int status) { return status >= 200 && status <= 299; }
inline bool statusRecusaPedidoHTTP(int status) { return status >= 400 && status <= 499; }

class EnviaHTTPNew {
public:
    EnviaHTTPNew();
    ~EnviaHTTPNew();
    EnviaHTTPNew(const EnviaHTTPNew&) = delete;
    EnviaHTTPNew& operator=(const EnviaHTTPNew&) = delete;

    // Base followed by path; the base alone when the path is empty; no URL
    // when the base is empty. Returns 1.
    int setUrl(const char* base, const char* caminho);
    char* getUrl() { return url; }

    // "Authorization: <valor>" on every following request; NULL or "" removes it.
    int setAuthorizationHeader(const char* valor);
    char* getAuthorizationHeader() { return cabecalhoAutorizacao; }
    bool isAuthorizationHeader() const { return cabecalhoAutorizacao != nullptr; }

    // Copies the texts (NULL: not given). The password is never logged.
    int setProxy(const char* host, int porta, const char* usuario, const char* senha, const char* dominio);
    // "http", "http://host[:port]"; what setProxy composed.
    const char* getProxyUrl() const { return proxyUrl.c_str(); }

    // Seconds. Values below 1 are sent as 1: libcurl would take 0 as "no
    // limit" and refuse a negative one, leaving the transfer unbounded.
    int setTimeouts(int conexao, int total);
    int getConnectTimeout() const { return timeoutConexao; }
    int getCommunicationTimeout() const { return timeoutTotal; }

    void setNumeroTentativas(int n) { tentativas = n; }
    int getNumeroTentativas() const { return tentativas; }

    long getTempoComunicacao() const { return tempoComunicacao; }
    long getTamanhoComunicacao() const { return tamanhoComunicacao; }

    // Only https:// addresses: any other fails before a connection is made
    // (libcurl code 1). Plain http is for the local tax calculator alone.
    void setSomenteHTTPS(bool somente) { somenteHTTPS = somente; }

    // PEM file of further authorities to trust for https (NULL or "": the
    // process-wide one, see setArquivoCAPadrao).
    void setArquivoCA(const char* caminho);
    // Process-wide CA file for every client that sets none (NULL or "":
    // the system's authorities). Safe to call from any thread.
    static void setArquivoCAPadrao(const char* caminho);
    static std::string getArquivoCAPadrao();
    // Test seam: milliseconds of one time-out second (1000). A test shortens
    // it to reach a real time-out without waiting seconds. Any thread.
    static void setMilissegundosPorSegundo(long ms);

    // The requests: 0 when a transfer completed (whatever its HTTP status),
    // -1 otherwise. On success with a non-empty reply *resposta receives a
    // heap copy (the caller frees it; a NULL resposta asks for none, the reply
    // is then read with respostaRecebida); *tamanhoResposta receives its length
    // (0 on failure or for an empty reply, which leaves *resposta as it was).
    // The body is the NUL-terminated text; tamanho only says whether GetJson
    // sends one.
    int PostJson(const char* base, const char* caminho, const char* corpo, size_t tamanho,
                 char** resposta, int* tamanhoResposta);
    int GetJson(const char* base, const char* caminho, const char* corpo, size_t tamanho,
                char** resposta, int* tamanhoResposta);
    int PostSoap(const char* base, const char* caminho, const char* corpo, size_t tamanho,
                 char** resposta, int* tamanhoResposta);
    // GET of the stored URL with the query appended to it (the URL keeps it).
    int GetQueryString(const char* query, size_t tamanhoQuery, char** resposta, int* tamanhoResposta,
                       int* codigoCurl);

    // The last request's reply (NUL-terminated) when it completed with a
    // non-empty body, else NULL. It stays in the client's buffer until its next
    // request or its end: no copy of a long reply.
    const char* respostaRecebida() const { return respostaValida ? bufferResposta : nullptr; }

    // libcurl write callback: appends to the client's reply buffer.
    static size_t write_rec(void* dados, size_t tamanho, size_t quantidade, void* alvo);

    // libcurl code of the last attempt of PostJson, GetJson or PostSoap.
    int codigoRetornoCurl;
    // HTTP status of the last completed transfer (0 before one). Callers go
    // by the transfer and the body; the JSON path's stale-token repeat and the
    // tax calculator's error report read it.
    int getStatusHTTP() const { return statusHTTP; }
    // "HTTP 404 Not Found": the status and the reason the server gave with
    // it ("" before a completed transfer).
    std::string getDescricaoStatusHTTP() const;
    // libcurl's own words on the last failed transfer ("" after a success),
    // for replies and logs that must say why the service was not reached.
    // espanhol: the same with the library's own words in Spanish (libcurl's
    // stay as libcurl wrote them), for a Paraguayan reply.
    const char* getFalhaCurl(bool espanhol = false) const {
        return (espanhol ? falhaCurlES : falhaCurl).c_str();
    }
    // True when some attempt of the last request wrote bytes of the request
    // to the server: a failed transfer may then have been acted on (a
    // time-out or a lost answer after the body went out), unlike one that
    // never connected.
    bool pedidoSaiu() const { return pedidoEnviado; }

private:
    enum Tipo { POST_JSON, GET_JSON, POST_SOAP, GET_QUERY };
    int executa(Tipo tipo, const char* base, const char* caminho, const char* corpo, size_t tamanho,
                char** resposta, int* tamanhoResposta, int* codigoCurl);
    void liberaResposta();
    // The steps of executa.
    struct Transferencia;
    void configuraHandle(Transferencia& t, struct curl_slist* cabecalhos, const std::string& ca);
    void configuraMetodo(Transferencia& t, Tipo tipo, const char* corpo, size_t tamanho);
    int transfere(Transferencia& t, int* codigoCurl);
    int entregaResposta(char** resposta, int* tamanhoResposta, int& recebido);

    void* curl;   // CURL*, only during a request
    std::string proxyHost;
    int proxyPorta;
    std::string proxyUsuario;   // "" when not given
    std::string proxySenha;
    std::string proxyDominio;
    char* url;
    std::string proxyUrl;
    char* cabecalhoAutorizacao;
    int timeoutConexao;
    int timeoutTotal;
    int tentativas;
    long tempoComunicacao;
    long tamanhoComunicacao;
    int statusHTTP;
    std::string linhaStatus;
    std::string falhaCurl;
    std::string falhaCurlES;
    // Reply buffer, taken from the process's spare ones at the first reply
    // and handed back at the client's end, so each emission does not grow
    // (and the heap trim) a buffer of a whole reply again.
    char* bufferResposta;
    size_t tamanhoBuffer;
    size_t capacidadeBuffer;
    bool respostaValida;
    bool pedidoEnviado;
    bool somenteHTTPS;
    std::string arquivoCA;
};

// libcurl's global state, set up once for the process before the first
// request from any thread (requests never set it up or release it).
void iniciaCurlGlobal();

// Closes the kept connections; later requests keep none. The library's end
// calls it once its threads are stopped, before TLS is cleaned up.
void encerraConexoesHTTP();

#endif
