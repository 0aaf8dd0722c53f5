#include "transmission/envia_http_new.h"

#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include <curl/curl.h>

#include "foundation/ambiente.h"
#include "foundation/apos_fork.h"
#include "foundation/espera_externa.h"
#include "foundation/falhas.h"
#include "foundation/log.h"
#include "foundation/texto.h"
#include "foundation/threads.h"

namespace {

// Released when the library is unloaded. Built at load time, so it outlives
// every object built on first use (whose destructors may still finish a
// request).
struct EstadoCurlGlobal {
    std::once_flag uma;
    bool iniciado = false;
    ~EstadoCurlGlobal() {
        if (iniciado) curl_global_cleanup();
    }
};
EstadoCurlGlobal estadoCurl;

std::mutex mutexCA;
[[maybe_unused]] const bool mutexCARefeitoNoFilho = recriaSempreNoFilho(mutexCA);
std::string& arquivoCAPadrao() {
    static std::string* caminho = new std::string();   // never destroyed: read at any time
    return *caminho;
}

bool vazio(const char* s) { return s == nullptr || *s == '\0'; }

long segundosValidos(int segundos) { return segundos < 1 ? 1L : (long)segundos; }

std::atomic<long> milissegundosPorSegundo{1000};

const int PAUSA_TENTATIVA_MS = 50;

// Kept connections. A request takes an idle easy handle of its key (origin,
// proxy and CA file) and gives it back when done, so its connection and TLS
// session serve the next request; a handle is used by one thread at a time.
// Each handle keeps at most one connection. A handle of the same origin with
// other proxy or CA settings is dropped at the next request there; one idle
// too long, or past the bound, is dropped too. Never destroyed: the library's
// end releases the handles (encerraConexoesHTTP), a forked child forgets the
// parent's without touching their connections.
struct Guardada {
    CURL* h;
    std::string chave;
    std::string origem;
    curl_socket_t socket;   // of the kept connection; CURL_SOCKET_BAD: none
    int64_t desde;
};

struct BufferLivre {
    char* dados;
    size_t capacidade;
};

struct Guardadas {
    std::mutex mutex;
    std::vector<Guardada> livres;
    std::vector<BufferLivre> buffers;   // spare reply buffers
    pid_t pid = 0;
    bool encerrado = false;
};

Guardadas& guardadas() {
    static Guardadas* g = new Guardadas();
    static const bool refeitaNoFilho = recriaSempreNoFilho(g->mutex);
    (void)refeitaNoFilho;
    return *g;
}

const size_t MAXIMO_GUARDADAS = 8;
const int64_t OCIOSA_MAXIMA_MS = 60000;
// Spare reply buffers: as many as kept connections, none past 4 MB (a rare
// long reply does not stay held).
const size_t MAXIMO_BUFFERS = MAXIMO_GUARDADAS;
const size_t CAPACIDADE_GUARDADA = 4u << 20;
const size_t CAPACIDADE_INICIAL = 64u << 10;

// A spare buffer, or none ({NULL, 0}).
BufferLivre tomaBuffer() {
    Guardadas& g = guardadas();
    std::lock_guard<std::mutex> trava(g.mutex);
    if (g.buffers.empty()) return BufferLivre{nullptr, 0};
    BufferLivre b = g.buffers.back();
    g.buffers.pop_back();
    return b;
}

void devolveBuffer(char* dados, size_t capacidade) {
    if (!dados) return;
    if (capacidade <= CAPACIDADE_GUARDADA) {
        Guardadas& g = guardadas();
        std::lock_guard<std::mutex> trava(g.mutex);
        if (!g.encerrado && g.buffers.size() < MAXIMO_BUFFERS) {
            g.buffers.push_back(BufferLivre{dados, capacidade});
            return;
        }
    }
    free(dados);
}

// Idle ages go by the monotonic clock: a change of the wall clock says
// nothing about a connection.
int64_t instanteMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void descarta(std::vector<CURL*>& lista) {
    for (CURL* h : lista) curl_easy_cleanup(h);
    lista.clear();
}

// An idle HTTP/1.1 connection has nothing to read: readable means the server
// closed it (end of stream, a TLS close alert) or sent something unasked.
bool conexaoOciosaEncerrada(curl_socket_t s) {
    if (s == CURL_SOCKET_BAD) return false;
    struct pollfd pf = {s, POLLIN, 0};
    return poll(&pf, 1, 0) != 0;
}

// "scheme://host:port" of a URL, as written.
std::string origemDe(const char* url) {
    const char* p = strstr(url, "://");
    p = p ? p + 3 : url;
    return std::string(url, p + strcspn(p, "/?#") - url);
}

// The idle handle of the key, if any (its connection may be one the server
// closed: *fechada says so), or a new one.
CURL* tomaHandle(const std::string& chave, const std::string& origem, bool* fechada) {
    *fechada = false;
    Guardadas& g = guardadas();
    std::vector<CURL*> velhos;
    Guardada achada{nullptr, std::string(), std::string(), CURL_SOCKET_BAD, 0};
    {
        std::lock_guard<std::mutex> trava(g.mutex);
        if (g.pid != getpid()) {
            g.livres.clear();   // the parent's connections, not ours to close
            g.pid = getpid();
        }
        const int64_t agora = instanteMs();
        for (size_t i = g.livres.size(); i-- > 0;) {
            Guardada& e = g.livres[i];
            if (!achada.h && e.chave == chave) {
                achada = e;
            } else if ((e.origem == origem && e.chave != chave) || agora - e.desde > OCIOSA_MAXIMA_MS) {
                velhos.push_back(e.h);
            } else {
                continue;
            }
            g.livres.erase(g.livres.begin() + (long)i);
        }
    }
    descarta(velhos);
    if (!achada.h) return curl_easy_init();
    *fechada = conexaoOciosaEncerrada(achada.socket);
    return achada.h;
}

void devolveHandle(CURL* h, const std::string& chave, const std::string& origem) {
    curl_socket_t s = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &s) != CURLE_OK) s = CURL_SOCKET_BAD;
    // Nothing of the finished request (buffers, callbacks) stays pointed to.
    curl_easy_reset(h);
    Guardadas& g = guardadas();
    std::vector<CURL*> velhos;
    {
        std::lock_guard<std::mutex> trava(g.mutex);
        if (g.pid != getpid()) {
            g.livres.clear();
            g.pid = getpid();
        }
        if (g.encerrado) {
            velhos.push_back(h);
        } else {
            g.livres.push_back(Guardada{h, chave, origem, s, instanteMs()});
            while (g.livres.size() > MAXIMO_GUARDADAS) {
                velhos.push_back(g.livres.front().h);
                g.livres.erase(g.livres.begin());
            }
        }
    }
    descarta(velhos);
}

// libcurl sends a request again on its own when a kept connection ends
// without a reply, also after the body went out; the server may have acted
// on it, and a second send would be blind. Each attempt is announced before
// it goes out: one that follows an attempt with no reply is refused. One
// that follows a reply (a proxy's 407), or of a request without a body (a
// query), goes on.
struct Tentativas {
    int iniciadas;
    bool respondida;
    bool recusada;
    bool repetivel;
    std::string* linhaStatus;   // the last status line read ("HTTP/1.1 404 Not Found")
};

#if LIBCURL_VERSION_NUM >= 0x075000
int antesDoPedido(void* alvo, char*, char*, int, int) {
    Tentativas* t = static_cast<Tentativas*>(alvo);
    if (t->iniciadas++ > 0 && !t->respondida && !t->repetivel) {
        t->recusada = true;
        return CURL_PREREQFUNC_ABORT;
    }
    t->respondida = false;
    return CURL_PREREQFUNC_OK;
}
#endif

// A large body is read by libcurl from the caller's text, not copied: with
// it as post data libcurl copies a body under 64 KB behind the request's
// headers at every request, into new pages. Rewound for a repeat libcurl
// makes (a proxy's authentication, a kept connection found closed before
// the send). A body up to CORPO_JUNTO_AO_PEDIDO is handed over as post data.
constexpr size_t CORPO_JUNTO_AO_PEDIDO = 8192;

struct Corpo {
    const char* dados;
    size_t tamanho;
    size_t lido;
};

size_t leCorpo(char* destino, size_t tamanho, size_t quantidade, void* alvo) {
    Corpo* c = static_cast<Corpo*>(alvo);
    size_t n = c->tamanho - c->lido;
    if (quantidade != 0 && tamanho <= SIZE_MAX / quantidade && n > tamanho * quantidade) n = tamanho * quantidade;
    if (n) memcpy(destino, c->dados + c->lido, n);
    c->lido += n;
    return n;
}

int voltaCorpo(void* alvo, curl_off_t posicao, int origem) {
    Corpo* c = static_cast<Corpo*>(alvo);
    if (origem != SEEK_SET || posicao < 0 || (curl_off_t)c->tamanho < posicao) return CURL_SEEKFUNC_CANTSEEK;
    c->lido = (size_t)posicao;
    return CURL_SEEKFUNC_OK;
}

size_t notaCabecalho(char* dados, size_t tamanho, size_t quantidade, void* alvo) {
    Tentativas* t = static_cast<Tentativas*>(alvo);
    t->respondida = true;
    const size_t n = tamanho * quantidade;
    // A status line starts each answer (a 100 Continue or a proxy's 407 come
    // before the final one, which is the one kept).
    if (t->linhaStatus && n > 5 && memcmp(dados, "HTTP/", 5) == 0) {
        size_t fim = n;
        while (fim > 0 && (dados[fim - 1] == '\r' || dados[fim - 1] == '\n')) fim--;
        t->linhaStatus->assign(dados, fim < 200 ? fim : 200);
    }
    return n;
}

// At the process's exit a transfer is given up (its outcome then unknown
// when the request went out), whatever the server does.
int abandonaNaSaida(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return esperasAbandonadas() ? 1 : 0; }

// What libcurl's words leave to guess when the address names the wrong
// protocol for its port.
std::string dicaFalha(CURLcode rc, const std::string& falha, const char* url, bool espanhol, bool somenteHTTPS) {
    const bool https = url && strncasecmp(url, "https:", 6) == 0;
    if (!https && somenteHTTPS && rc == CURLE_UNSUPPORTED_PROTOCOL)
        return espanhol ? "; las credenciales viajan solo sobre TLS: use una dirección https://"
                        : "; as credenciais so trafegam em TLS: use um endereco https://";
    if (https && rc == CURLE_SSL_CONNECT_ERROR && falha.find("wrong version number") != std::string::npos)
        return espanhol ? "; el servidor no respondió en TLS: ¿una dirección https:// en un puerto de HTTP simple?"
                        : "; o servidor não respondeu em TLS: um endereço https:// numa porta de HTTP simples?";
    if (!https && (rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_WEIRD_SERVER_REPLY))
        return espanhol ? "; la respuesta no es HTTP: ¿una dirección http:// en un puerto de HTTPS?"
                        : "; a resposta não é HTTP: um endereço http:// numa porta de HTTPS?";
    return std::string();
}

// The host and port of an address, for a cause that names where.
std::string enderecoDaUrl(const char* url) {
    std::string u = url ? url : "";
    size_t i = u.find("://");
    i = i == std::string::npos ? 0 : i + 3;
    size_t f = u.find_first_of("/?#", i);
    std::string r = u.substr(i, f == std::string::npos ? std::string::npos : f - i);
    // Credentials in an address never reach a message.
    size_t arroba = r.rfind('@');
    if (arroba != std::string::npos) r = r.substr(arroba + 1);
    return r.empty() ? u : r;
}

// libcurl's causes in Spanish, by code, naming the address ("%s"); its own
// texts are English and go only to the log.
struct CausaCurl {
    CURLcode codigo;
    const char* texto;
};
const CausaCurl CAUSAS_CURL_ES[] = {
    {CURLE_UNSUPPORTED_PROTOCOL, "protocolo no admitido en la dirección de %s"},
    {CURLE_URL_MALFORMAT, "dirección mal formada: %s"},
    {CURLE_COULDNT_RESOLVE_PROXY, "no se pudo resolver el nombre del proxy para %s"},
    {CURLE_COULDNT_RESOLVE_HOST, "no se pudo resolver el nombre del servidor %s"},
    {CURLE_COULDNT_CONNECT, "no se pudo conectar con el servidor %s (servicio fuera del aire o puerto cerrado)"},
    {CURLE_WEIRD_SERVER_REPLY, "el servidor %s respondió algo que no es HTTP"},
    {CURLE_HTTP2, "falla de HTTP/2 con el servidor %s"},
    {CURLE_PARTIAL_FILE, "respuesta incompleta del servidor %s"},
    {CURLE_HTTP_RETURNED_ERROR, "el servidor %s respondió con un error HTTP"},
    {CURLE_WRITE_ERROR, "no se pudo guardar la respuesta del servidor %s"},
    {CURLE_READ_ERROR, "no se pudo leer la solicitud para el servidor %s"},
    {CURLE_OUT_OF_MEMORY, "memoria insuficiente al comunicar con %s"},
    {CURLE_OPERATION_TIMEDOUT, "se agotó el tiempo de espera con el servidor %s"},
    {CURLE_SSL_CONNECT_ERROR, "falla en la negociación TLS con el servidor %s"},
    {CURLE_TOO_MANY_REDIRECTS, "demasiadas redirecciones desde el servidor %s"},
    {CURLE_GOT_NOTHING, "el servidor %s cerró la conexión sin responder"},
    {CURLE_SSL_ENGINE_NOTFOUND, "motor criptográfico no encontrado para %s"},
    {CURLE_SSL_ENGINE_SETFAILED, "no se pudo usar el motor criptográfico para %s"},
    {CURLE_SEND_ERROR, "falla al enviar datos al servidor %s"},
    {CURLE_RECV_ERROR, "falla al recibir datos del servidor %s"},
    {CURLE_SSL_CERTPROBLEM, "problema con el certificado del cliente para %s"},
    {CURLE_SSL_CIPHER, "cifrado TLS no aceptado por el servidor %s"},
    {CURLE_PEER_FAILED_VERIFICATION,
     "no se pudo verificar el certificado del servidor %s (revise el certificado de CA en WS_ARQUIVO_CA)"},
    {CURLE_BAD_CONTENT_ENCODING, "codificación de contenido desconocida en la respuesta del servidor %s"},
    {CURLE_SSL_CACERT_BADFILE,
     "no se pudo leer el archivo de certificados de CA (WS_ARQUIVO_CA) para verificar el servidor %s"},
    {CURLE_SSL_SHUTDOWN_FAILED, "falla al cerrar la sesión TLS con el servidor %s"},
    {CURLE_SSL_CRL_BADFILE, "no se pudo leer la lista de revocación para verificar el servidor %s"},
    {CURLE_SSL_ISSUER_ERROR, "el emisor del certificado del servidor %s no es el esperado"},
    {CURLE_SSL_PINNEDPUBKEYNOTMATCH, "la clave pública del servidor %s no es la esperada"},
    {CURLE_SSL_INVALIDCERTSTATUS, "el estado del certificado del servidor %s no es válido"},
    {CURLE_HTTP2_STREAM, "falla en el flujo HTTP/2 con el servidor %s"},
};

std::string causaCurlES(CURLcode rc, const char* url) {
    const std::string onde = enderecoDaUrl(url);
    for (const CausaCurl& c : CAUSAS_CURL_ES)
        if (c.codigo == rc) {
            std::string t = c.texto;
            t.replace(t.find("%s"), 2, onde);
            return t;
        }
    return "falla de comunicación con el servidor " + onde + " (código libcurl " + std::to_string((int)rc) + ")";
}

}  // namespace

void encerraConexoesHTTP() {
    Guardadas& g = guardadas();
    std::vector<CURL*> velhos;
    {
        std::lock_guard<std::mutex> trava(g.mutex);
        g.encerrado = true;
        if (g.pid == getpid())
            for (const Guardada& e : g.livres) velhos.push_back(e.h);
        g.livres.clear();
        for (const BufferLivre& b : g.buffers) free(b.dados);
        g.buffers.clear();
    }
    descarta(velhos);
}

void iniciaCurlGlobal() {
    std::call_once(estadoCurl.uma, [] { estadoCurl.iniciado = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK; });
}

EnviaHTTPNew::EnviaHTTPNew()
    : codigoRetornoCurl(0),
      curl(nullptr),
      proxyPorta(0),
      url(nullptr),
      cabecalhoAutorizacao(nullptr),
      timeoutConexao(5),
      timeoutTotal(10),
      tentativas(1),
      tempoComunicacao(0),
      tamanhoComunicacao(0),
      statusHTTP(0),
      bufferResposta(nullptr),
      tamanhoBuffer(0),
      capacidadeBuffer(0),
      respostaValida(false),
      pedidoEnviado(false),
      somenteHTTPS(false) {}

EnviaHTTPNew::~EnviaHTTPNew() {
    free(url);
    free(cabecalhoAutorizacao);
    devolveBuffer(bufferResposta, capacidadeBuffer);
}

int EnviaHTTPNew::setUrl(const char* base, const char* caminho) {
    free(url);
    url = nullptr;
    if (vazio(base)) return 1;
    url = duplica(base);
    if (!vazio(caminho)) stringcat(&url, caminho);
    return 1;
}

int EnviaHTTPNew::setAuthorizationHeader(const char* valor) {
    free(cabecalhoAutorizacao);
    cabecalhoAutorizacao = nullptr;
    // A CR or LF would end the header and start another one of the value's making.
    for (const char* p = valor; p && *p; p++) {
        if ((unsigned char)*p < 0x20 || *p == 0x7f) {
            Logger.loga(Log::APP, Log::ERRO, 0,
                        "EnviaHTTPNew::setAuthorizationHeader - valor com caractere de controle: cabecalho nao enviado");
            return 0;
        }
    }
    if (!vazio(valor)) {
        stringcat(&cabecalhoAutorizacao, "Authorization: ");
        stringcat(&cabecalhoAutorizacao, valor);
    }
    return 1;
}

int EnviaHTTPNew::setProxy(const char* host, int porta, const char* usuario, const char* senha,
                           const char* dominio) {
    proxyHost = host ? host : "";
    proxyPorta = porta;
    proxyUsuario = usuario ? usuario : "";
    proxySenha = senha ? senha : "";
    proxyDominio = dominio ? dominio : "";
    proxyUrl = "http";
    if (!proxyHost.empty() || !proxyDominio.empty()) {
        proxyUrl += "://";
        proxyUrl += !proxyHost.empty() ? proxyHost : proxyDominio;
    }
    if (porta != 0) {
        proxyUrl += ":";
        proxyUrl += std::to_string(porta);
    }
    return 1;
}

int EnviaHTTPNew::setTimeouts(int conexao, int total) {
    timeoutConexao = conexao;
    timeoutTotal = total;
    return 1;
}

void EnviaHTTPNew::setArquivoCA(const char* caminho) { arquivoCA = caminho ? caminho : ""; }

void EnviaHTTPNew::setArquivoCAPadrao(const char* caminho) {
    std::lock_guard<std::mutex> trava(mutexCA);
    arquivoCAPadrao() = caminho ? caminho : "";
}

void EnviaHTTPNew::setMilissegundosPorSegundo(long ms) { milissegundosPorSegundo = ms > 0 ? ms : 1000; }

std::string EnviaHTTPNew::getArquivoCAPadrao() {
    std::lock_guard<std::mutex> trava(mutexCA);
    return arquivoCAPadrao();
}

// The buffer stays with the client (and its capacity) for the next attempt.
void EnviaHTTPNew::liberaResposta() {
    tamanhoBuffer = 0;
    respostaValida = false;
    if (bufferResposta) bufferResposta[0] = '\0';
}

size_t EnviaHTTPNew::write_rec(void* dados, size_t tamanho, size_t quantidade, void* alvo) {
    EnviaHTTPNew* cliente = static_cast<EnviaHTTPNew*>(alvo);
    if (quantidade != 0 && tamanho > SIZE_MAX / quantidade) return 0;
    size_t n = tamanho * quantidade;
    // The length goes out as an int.
    if (n >= (size_t)INT_MAX - cliente->tamanhoBuffer) return 0;
    const size_t preciso = cliente->tamanhoBuffer + n + 1;
    if (!cliente->bufferResposta) {
        BufferLivre b = tomaBuffer();
        cliente->bufferResposta = b.dados;
        cliente->capacidadeBuffer = b.capacidade;
    }
    if (preciso > cliente->capacidadeBuffer) {
        size_t capacidade = cliente->capacidadeBuffer < CAPACIDADE_INICIAL ? CAPACIDADE_INICIAL : cliente->capacidadeBuffer;
        while (capacidade < preciso) capacidade = capacidade > SIZE_MAX / 2 ? preciso : capacidade * 2;
        char* novo = static_cast<char*>(realloc(cliente->bufferResposta, capacidade));
        if (!novo) return 0;
        cliente->bufferResposta = novo;
        cliente->capacidadeBuffer = capacidade;
    }
    if (n) memcpy(cliente->bufferResposta + cliente->tamanhoBuffer, dados, n);
    cliente->tamanhoBuffer += n;
    cliente->bufferResposta[cliente->tamanhoBuffer] = '\0';
    return n;
}

int EnviaHTTPNew::PostJson(const char* base, const char* caminho, const char* corpo, size_t tamanho,
                           char** resposta, int* tamanhoResposta) {
    return executa(POST_JSON, base, caminho, corpo, tamanho, resposta, tamanhoResposta, &codigoRetornoCurl);
}

int EnviaHTTPNew::GetJson(const char* base, const char* caminho, const char* corpo, size_t tamanho,
                          char** resposta, int* tamanhoResposta) {
    return executa(GET_JSON, base, caminho, corpo, tamanho, resposta, tamanhoResposta, &codigoRetornoCurl);
}

int EnviaHTTPNew::PostSoap(const char* base, const char* caminho, const char* corpo, size_t tamanho,
                           char** resposta, int* tamanhoResposta) {
    return executa(POST_SOAP, base, caminho, corpo, tamanho, resposta, tamanhoResposta, &codigoRetornoCurl);
}

int EnviaHTTPNew::GetQueryString(const char* query, size_t tamanhoQuery, char** resposta, int* tamanhoResposta,
                                 int* codigoCurl) {
    if (tamanhoResposta) *tamanhoResposta = 0;
    if (!url) return -1;
    if (query && tamanhoQuery > 0) stringcat(&url, query);
    return executa(GET_QUERY, nullptr, nullptr, nullptr, 0, resposta, tamanhoResposta, codigoCurl);
}

// One request: its handle, its body as libcurl reads it and the word on its
// attempts.
struct EnviaHTTPNew::Transferencia {
    CURL* h;
    bool fechada;    // the kept connection was closed by the server while idle
    bool semCorpo;
    Tentativas tentativa;
    Corpo corpo;
    char erroCurl[CURL_ERROR_SIZE];
};

namespace {

// The request's headers; ok false when one could not be added (the list so
// far is still the caller's to free).
struct curl_slist* cabecalhosDoPedido(bool soap, const char* autorizacao, bool& ok) {
    struct curl_slist* cabecalhos = nullptr;
    ok = true;
    const char* linhas[3];
    if (soap) {
        linhas[0] = "Accept: text/xml";
        linhas[1] = "Content-Type: application/soap+xml; charset=utf-8";
    } else {
        linhas[0] = "Accept: application/json";
        linhas[1] = "Content-Type: application/json";
    }
    linhas[2] = autorizacao;
    for (const char* l : linhas) {
        if (!l) continue;
        struct curl_slist* n = curl_slist_append(cabecalhos, l);
        if (!n) {
            ok = false;
            break;
        }
        cabecalhos = n;
    }
    return cabecalhos;
}

// A failure that an attempt again may get past: a name not resolved, a
// time-out.
bool falhaPassageira(CURLcode rc) { return rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_OPERATION_TIMEDOUT; }

}  // namespace

int EnviaHTTPNew::executa(Tipo tipo, const char* base, const char* caminho, const char* corpo, size_t tamanho,
                          char** resposta, int* tamanhoResposta, int* codigoCurl) {
    int codigoLocal = 0;
    if (!codigoCurl) codigoCurl = &codigoLocal;
    if (tamanhoResposta) *tamanhoResposta = 0;
    statusHTTP = 0;
    linhaStatus.clear();
    pedidoEnviado = false;
    liberaResposta();
    if (!url) setUrl(base, caminho);
    if (!url) return -1;
    int64_t inicio = agoraMilissegundos();

    iniciaCurlGlobal();
    std::string ca = !arquivoCA.empty() ? arquivoCA : getArquivoCAPadrao();
    const std::string origem = origemDe(url);
    std::string chave = origem;
    for (const std::string* parte : {&proxyUrl, &proxyUsuario, &proxySenha, &ca}) {
        chave += '\n';
        chave += *parte;
    }
    Transferencia t;
    t.fechada = false;
    t.h = tomaHandle(chave, origem, &t.fechada);
    if (!t.h) return -1;
    curl = t.h;

    bool ok = true;
    struct curl_slist* cabecalhos = cabecalhosDoPedido(tipo == POST_SOAP, cabecalhoAutorizacao, ok);
    int resultado = -1;
    t.erroCurl[0] = '\0';
    t.semCorpo = tipo == GET_QUERY || (tipo == GET_JSON && !(corpo && tamanho > 0));
    t.tentativa = Tentativas{0, false, false, t.semCorpo, &linhaStatus};
    t.corpo = Corpo{corpo ? corpo : "", corpo ? strlen(corpo) : 0, 0};
    falhaCurl.clear();
    falhaCurlES.clear();
    if (ok) {
        configuraHandle(t, cabecalhos, ca);
        configuraMetodo(t, tipo, corpo, tamanho);
        resultado = transfere(t, codigoCurl);
        defineFalhaComunicacao(resultado == 0 ? std::string() : std::string(url) + " (" + falhaCurl + ")");
    }

    devolveHandle(t.h, chave, origem);
    curl_slist_free_all(cabecalhos);
    curl = nullptr;

    int recebido = 0;
    if (resultado == 0) resultado = entregaResposta(resposta, tamanhoResposta, recebido);
    if (tipo == POST_SOAP) {
        tempoComunicacao = (long)(agoraMilissegundos() - inicio);
        tamanhoComunicacao = (long)(corpo ? strlen(corpo) : 0) + recebido;
    }
    return resultado;
}

// The options of every request: the callbacks, the address and protocols,
// TLS, the proxy and the time-outs.
void EnviaHTTPNew::configuraHandle(Transferencia& t, struct curl_slist* cabecalhos, const std::string& ca) {
    CURL* h = t.h;
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t.erroCurl);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
    // A kept connection the server closed while idle is not tried.
    if (t.fechada) curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
#if LIBCURL_VERSION_NUM >= 0x075000
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &antesDoPedido);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &t.tentativa);
#else
    // Without a word before each attempt a repeat cannot be refused: no
    // connection is kept.
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
#endif
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, cabecalhos);
    curl_easy_setopt(h, CURLOPT_URL, url);
#if LIBCURL_VERSION_NUM >= 0x075500
    const char* protocolos = somenteHTTPS ? "https" : "http,https";
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocolos);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocolos);
#else
    const long protocolos = somenteHTTPS ? (long)CURLPROTO_HTTPS : (long)(CURLPROTO_HTTP | CURLPROTO_HTTPS);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS, protocolos);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS, protocolos);
#endif
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &EnviaHTTPNew::write_rec);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &notaCabecalho);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t.tentativa);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &abandonaNaSaida);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

    if (!proxyHost.empty() || !proxyDominio.empty()) {
        curl_easy_setopt(h, CURLOPT_PROXY, proxyUrl.c_str());
        if (!proxyUsuario.empty()) {
            curl_easy_setopt(h, CURLOPT_PROXYAUTH, (long)CURLAUTH_ANY);
            curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxyUsuario.c_str());
            if (!proxySenha.empty()) curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxySenha.c_str());
        }
    } else {
        // An empty proxy also keeps http_proxy/https_proxy of the environment out.
        curl_easy_setopt(h, CURLOPT_PROXY, "");
    }
    const long ms = milissegundosPorSegundo.load();
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, segundosValidos(timeoutConexao) * ms);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, segundosValidos(timeoutTotal) * ms);
}

// The method, and how the body goes.
void EnviaHTTPNew::configuraMetodo(Transferencia& t, Tipo tipo, const char* corpo, size_t tamanho) {
    CURL* h = t.h;
    switch (tipo) {
    case POST_JSON:
    case POST_SOAP:
        // A missing body is sent as an empty one (never libcurl's default
        // reading of standard input).
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)t.corpo.tamanho);
        if (t.corpo.tamanho <= CORPO_JUNTO_AO_PEDIDO) {
            // A small body goes out with the headers in one write; its copy
            // costs less than a second write.
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, t.corpo.dados);
        } else {
            curl_easy_setopt(h, CURLOPT_READFUNCTION, &leCorpo);
            curl_easy_setopt(h, CURLOPT_READDATA, &t.corpo);
            curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &voltaCorpo);
            curl_easy_setopt(h, CURLOPT_SEEKDATA, &t.corpo);
        }
        // libcurl allocates its upload buffer for each transfer: the
        // smallest (a TLS record) is a block the heap has at hand, not 64 KB
        // of new pages.
        curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 16384L);
        break;
    case GET_JSON:
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
        if (corpo && tamanho > 0) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, (long)strlen(corpo));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, corpo);
        } else {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        }
        break;
    case GET_QUERY:
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        break;
    }
}

// The attempts: 0 once one got an answer, -1 otherwise (falhaCurl says why).
int EnviaHTTPNew::transfere(Transferencia& t, int* codigoCurl) {
    CURL* h = t.h;
    for (int i = 0; i < tentativas; i++) {
        liberaResposta();
        t.erroCurl[0] = '\0';
        t.tentativa = Tentativas{0, false, false, t.semCorpo, &linhaStatus};
        linhaStatus.clear();
        t.corpo.lido = 0;
        CURLcode rc;
        {
            // Another emission goes on while this one waits on the service.
            EsperaForaDaTrava espera;
            rc = curl_easy_perform(h);
        }
        long escrito = 0;
        const bool saiu = curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &escrito) == CURLE_OK && escrito > 0;
        if (saiu) pedidoEnviado = true;
        // What happened is that the server answered nothing, as on a new
        // connection.
        if (rc == CURLE_ABORTED_BY_CALLBACK && t.tentativa.recusada) {
            rc = CURLE_GOT_NOTHING;
            snprintf(t.erroCurl, sizeof t.erroCurl, "%s", "conexao encerrada pelo servidor sem resposta");
        }
        *codigoCurl = (int)rc;
        if (rc == CURLE_OK) {
            long http = 0;
            curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &http);
            statusHTTP = (int)http;
            falhaCurl.clear();
            falhaCurlES.clear();
            return 0;
        }
        falhaCurl = t.erroCurl[0] ? t.erroCurl : curl_easy_strerror(rc);
        falhaCurlES = causaCurlES(rc, url);
        falhaCurlES += dicaFalha(rc, falhaCurl, url, true, somenteHTTPS);
        falhaCurl += dicaFalha(rc, falhaCurl, url, false, somenteHTTPS);
        if (!falhaPassageira(rc)) break;
        // A request with a body that went out may have been acted on (a
        // time-out while the server worked on it): never sent blind again. A
        // time-out before anything left is tried again.
        if (saiu && !t.semCorpo) break;
        AguardaMS(PAUSA_TENTATIVA_MS);
    }
    return -1;
}

// The reply to the caller: its copy and length (recebido); -1 when no copy
// could be made.
int EnviaHTTPNew::entregaResposta(char** resposta, int* tamanhoResposta, int& recebido) {
    int resultado = 0;
    recebido = (int)tamanhoBuffer;
    if (tamanhoResposta) *tamanhoResposta = recebido;
    if (recebido > 0 && resposta) {
        char* copia = static_cast<char*>(malloc(tamanhoBuffer + 1));
        if (copia) {
            memcpy(copia, bufferResposta, tamanhoBuffer + 1);
            *resposta = copia;
        } else {
            // Out of memory: report a failure rather than a reply the caller cannot see.
            if (tamanhoResposta) *tamanhoResposta = 0;
            recebido = 0;
            resultado = -1;
        }
    }
    respostaValida = recebido > 0;
    return resultado;
}

std::string EnviaHTTPNew::getDescricaoStatusHTTP() const {
    if (statusHTTP <= 0) return std::string();
    std::string r = "HTTP " + std::to_string(statusHTTP);
    // The reason phrase as the server wrote it, when it wrote one: the part
    // of the status line after the code.
    const std::string codigo = " " + std::to_string(statusHTTP);
    const size_t p = linhaStatus.find(codigo);
    if (p != std::string::npos) {
        std::string razao = linhaStatus.substr(p + codigo.size());
        while (!razao.empty() && razao[0] == ' ') razao.erase(0, 1);
        std::string limpa;
        for (char c : razao)
            if ((unsigned char)c >= 0x20 && c != 0x7f) limpa += c;
        if (!limpa.empty()) r += " " + limpa;
    }
    return r;
}
