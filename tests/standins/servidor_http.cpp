/*
 * Runs a small HTTP/1.1 server on loopback, with one thread that accepts connections and one more
 * thread for each connection. A connection thread parses a request, records it, chooses a reply
 * from the routes and writes it, then repeats until the connection ends. Routes, recorded
 * requests, the worker list and the stop flag share one mutex, and one condition variable wakes
 * both callers waiting for requests and replies being delayed. A pipe written by the destructor
 * gets the accept loop and open tunnels out of poll(). If setup fails, the message is kept and no
 * socket listens, so ativo() is false.
 */
#include "servidor_http.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

namespace standin {

namespace {

// Limits the unread data in which linha() looks for a CRLF, and also the summed length of the
// request line and headers.
const size_t MAXIMO_CABECALHO = 64 * 1024;
// Checked before the bytes are awaited, so a large declared length is refused without buffering
// it. For chunked bodies it limits the sum of all chunks.
const size_t MAXIMO_CORPO = 64 * 1024 * 1024;

// A peer that went away while a delayed reply was pending must not kill the
// test process: TLS writes go through write(2), which raises SIGPIPE.
void ignoraSigpipe() {
    static std::once_flag uma;
    std::call_once(uma, [] {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &sa, nullptr);
    });
}

std::string minusculas(std::string s) {
    // tolower() is defined only for unsigned char values and EOF, so a negative char must be
    // converted first.
    for (char& c : s) c = (char)tolower((unsigned char)c);
    return s;
}

// Strips spaces and tabs from both ends and keeps those inside: " a b\t" gives i = 1 and f = 4,
// hence "a b". An all-blank value ends with i == f and yields "".
std::string apara(const std::string& s) {
    size_t i = 0, f = s.size();
    while (i < f && (s[i] == ' ' || s[i] == '\t')) i++;
    while (f > i && (s[f - 1] == ' ' || s[f - 1] == '\t')) f--;
    return s.substr(i, f - i);
}

const char* razaoPadrao(int status) {
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 407: return "Proxy Authentication Required";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

bool ehLoopback(const std::string& host) {
    return host == "127.0.0.1" || host == "localhost";
}

}  // namespace

std::string base64(const std::string& texto) {
    // Base64 needs four characters per started group of three bytes, and EVP_EncodeBlock adds a
    // NUL. Five bytes need 4 * 2 + 1 = 9; the call returns 8 and the resize drops the NUL.
    std::string saida(4 * ((texto.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock((unsigned char*)&saida[0], (const unsigned char*)texto.data(), (int)texto.size());
    saida.resize(n > 0 ? (size_t)n : 0);
    return saida;
}

std::string Requisicao::cabecalho(const std::string& nome) const {
    for (const auto& c : cabecalhos)
        if (strcasecmp(c.first.c_str(), nome.c_str()) == 0) return c.second;
    return "";
}

// Tells a missing header from one sent with an empty value; cabecalho() returns "" for both.
bool Requisicao::temCabecalho(const std::string& nome) const {
    for (const auto& c : cabecalhos)
        if (strcasecmp(c.first.c_str(), nome.c_str()) == 0) return true;
    return false;
}

std::vector<std::string> Requisicao::nomesCabecalhos() const {
    std::vector<std::string> nomes;
    for (const auto& c : cabecalhos) nomes.push_back(c.first);
    return nomes;
}

// One accepted connection: the socket, TLS when the server has it, and the
// bytes read past the current request.
struct ServidorHTTP::Conexao {
    // Not closed by this struct: atende() closes it under the server mutex after the Conexao is
    // gone.
    int fd = -1;
    SSL* ssl = nullptr;
    std::string pendente;

    ~Conexao() {
        if (ssl) {
            // Writes the TLS closing alert, so the descriptor must still be open when this
            // destructor runs.
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
    }

    // Reads some bytes into pendente; false on end of stream or error.
    bool le() {
        char buf[16384];
        long n;
        if (ssl) {
            n = SSL_read(ssl, buf, sizeof buf);
        } else {
            do n = recv(fd, buf, sizeof buf, 0); while (n < 0 && errno == EINTR);
        }
        // Zero is an end of stream and a negative value an error; callers end the connection
        // either way.
        if (n <= 0) return false;
        pendente.append(buf, (size_t)n);
        return true;
    }

    bool escreve(const std::string& dados) {
        // A single write may take only part of the data, so feito marks where the next one
        // resumes. Empty data succeeds without writing.
        size_t feito = 0;
        while (feito < dados.size()) {
            long n;
            if (ssl) {
                n = SSL_write(ssl, dados.data() + feito, (int)(dados.size() - feito));
            } else {
                do n = send(fd, dados.data() + feito, dados.size() - feito, MSG_NOSIGNAL);
                while (n < 0 && errno == EINTR);
            }
            if (n <= 0) return false;
            feito += (size_t)n;
        }
        return true;
    }

    // Reads until pendente holds at least n bytes.
    bool garante(size_t n) {
        // Bytes beyond n stay in pendente, where the next parsing step or the next pipelined
        // request finds them.
        while (pendente.size() < n)
            if (!le()) return false;
        return true;
    }

    // One CRLF-ended line (without the CRLF), taken from pendente.
    bool linha(std::string* saida, size_t maximo) {
        size_t p;
        // Buffered data is searched before anything is read, so a line that has already arrived
        // never blocks. The limit applies only while no CRLF is found; a large buffer that holds
        // one is fine.
        while ((p = pendente.find("\r\n")) == std::string::npos) {
            if (pendente.size() > maximo || !le()) return false;
        }
        *saida = pendente.substr(0, p);
        pendente.erase(0, p + 2);
        return true;
    }
};

// Each failure stores a message and returns with socketEscuta still -1; the destructor then
// releases whatever was created. The thread starts last because lacoAceite() reads the sockets,
// pipe and TLS context without locking.
ServidorHTTP::ServidorHTTP(const OpcoesServidor& o) : opcoes(o) {
    ignoraSigpipe();
    if (!opcoes.certificado.empty()) {
        contexto = SSL_CTX_new(TLS_server_method());
        if (!contexto ||
            SSL_CTX_use_certificate_chain_file(contexto, opcoes.certificado.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(contexto, opcoes.chave.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(contexto) != 1) {
            char buf[256];
            ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
            mensagemErro = std::string("TLS: ") + buf;
            return;
        }
        SSL_CTX_set_min_proto_version(contexto, TLS1_2_VERSION);
    }
    if (pipe2(pipeParada, O_CLOEXEC) != 0) {
        mensagemErro = "pipe";
        return;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        mensagemErro = "socket";
        return;
    }
    int um = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
    struct sockaddr_in end;
    memset(&end, 0, sizeof end);
    end.sin_family = AF_INET;
    end.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname() then writes the real port into end.
    end.sin_port = 0;
    socklen_t tam = sizeof end;
    if (bind(fd, (struct sockaddr*)&end, sizeof end) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, (struct sockaddr*)&end, &tam) != 0) {
        // The text is built before close(), which could change errno.
        mensagemErro = std::string("bind/listen: ") + strerror(errno);
        close(fd);
        return;
    }
    portaEscuta = ntohs(end.sin_port);
    socketEscuta = fd;
    aceite = std::thread(&ServidorHTTP::lacoAceite, this);
}

ServidorHTTP::~ServidorHTTP() {
    {
        std::lock_guard<std::mutex> trava(mutex);
        // Set under the mutex that lacoAceite() holds when adding a worker. A new connection is
        // therefore either already listed and shut down here, or sees the flag and is closed
        // there.
        parando = true;
        for (auto& t : trabalhos)
            if (t->fd >= 0) shutdown(t->fd, SHUT_RDWR);
    }
    mudou.notify_all();
    if (pipeParada[1] >= 0) {
        char c = 1;
        // Nobody reads this byte, so the pipe stays readable and one write wakes the accept loop
        // and every tunnel.
        ssize_t r = write(pipeParada[1], &c, 1);
        (void)r;
    }
    if (aceite.joinable()) aceite.join();
    // No new worker can appear now; join the ones there are.
    std::list<std::unique_ptr<Trabalho>> todos;
    {
        std::lock_guard<std::mutex> trava(mutex);
        // Joining must happen without the mutex, since atende() needs it to finish. The swap moves
        // only the unique_ptrs, so the Trabalho pointers held by running threads stay valid until
        // the join.
        todos.swap(trabalhos);
    }
    for (auto& t : todos)
        if (t->thread.joinable()) t->thread.join();
    // Closed only after the joins, because the threads poll these descriptors until they return.
    if (socketEscuta >= 0) close(socketEscuta);
    for (int fd : pipeParada)
        if (fd >= 0) close(fd);
    if (contexto) SSL_CTX_free(contexto);
}

std::string ServidorHTTP::url() const {
    return std::string(contexto ? "https" : "http") + "://127.0.0.1:" + std::to_string(portaEscuta);
}

std::string ServidorHTTP::urlLocalhost() const {
    return std::string(contexto ? "https" : "http") + "://localhost:" + std::to_string(portaEscuta);
}

// A fixed reply and a handler replace each other on a route. Queued replies are left alone and
// still play first.
void ServidorHTTP::responde(const std::string& metodo, const std::string& caminho, const Resposta& r) {
    std::lock_guard<std::mutex> trava(mutex);
    Rota& rota = rotas[{metodo, caminho}];
    rota.temFixa = true;
    rota.fixa = r;
    rota.manipulador = nullptr;
}

void ServidorHTTP::enfileira(const std::string& metodo, const std::string& caminho, const Resposta& r) {
    std::lock_guard<std::mutex> trava(mutex);
    // Creates the route if needed. Once its queue is empty, a route with no fixed reply or handler
    // counts as unmatched, and the search moves on to "*" and the default handler.
    rotas[{metodo, caminho}].fila.push_back(r);
}

void ServidorHTTP::manipula(const std::string& metodo, const std::string& caminho, Manipulador m) {
    std::lock_guard<std::mutex> trava(mutex);
    Rota& rota = rotas[{metodo, caminho}];
    rota.temFixa = false;
    rota.manipulador = std::move(m);
}

void ServidorHTTP::padrao(Manipulador m) {
    std::lock_guard<std::mutex> trava(mutex);
    manipuladorPadrao = std::move(m);
}

void ServidorHTTP::limpaRotas() {
    std::lock_guard<std::mutex> trava(mutex);
    rotas.clear();
    manipuladorPadrao = nullptr;
}

std::vector<Requisicao> ServidorHTTP::requisicoes() const {
    std::lock_guard<std::mutex> trava(mutex);
    // A copy, so a test can inspect it while connection threads go on recording.
    return recebidas;
}

size_t ServidorHTTP::quantidade() const {
    std::lock_guard<std::mutex> trava(mutex);
    return recebidas.size();
}

void ServidorHTTP::limpaRequisicoes() {
    std::lock_guard<std::mutex> trava(mutex);
    recebidas.clear();
}

bool ServidorHTTP::aguarda(size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> trava(mutex);
    // The condition is tested before waiting, so requests that arrived earlier count. registra()
    // wakes the wait after each new one.
    return mudou.wait_for(trava, std::chrono::milliseconds(timeoutMs), [&] { return recebidas.size() >= n; });
}

int ServidorHTTP::conexoes() const {
    std::lock_guard<std::mutex> trava(mutex);
    return totalConexoes;
}

int ServidorHTTP::conexoesAbertas() const {
    std::lock_guard<std::mutex> trava(mutex);
    int n = 0;
    // Finished workers stay listed until recolheTerminados() runs, so open descriptors are counted
    // rather than list entries.
    for (const auto& t : trabalhos)
        if (t->fd >= 0) n++;
    return n;
}

bool ServidorHTTP::aguardaAbertas(int n, int timeoutMs) const {
    auto limite = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Polls because atende() does not signal mudou when it closes a connection.
    while (conexoesAbertas() > n) {
        if (std::chrono::steady_clock::now() > limite) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Runs before the reply is chosen, so aguarda() can return while that reply is still being
// delayed.
void ServidorHTTP::registra(const Requisicao& r) {
    {
        std::lock_guard<std::mutex> trava(mutex);
        recebidas.push_back(r);
    }
    mudou.notify_all();
}

bool ServidorHTTP::espera(int ms) {
    std::unique_lock<std::mutex> trava(mutex);
    // Waits on the condition variable instead of sleeping so that the destructor can cut a delay
    // short. registra() signals it too, but the predicate sends the wait back for the remaining
    // time.
    if (ms > 0) mudou.wait_for(trava, std::chrono::milliseconds(ms), [&] { return parando; });
    return !parando;
}

// Moves finished workers out under the mutex and joins them after releasing it, so connection
// threads are not held up by a join.
void ServidorHTTP::recolheTerminados() {
    std::list<std::unique_ptr<Trabalho>> prontos;
    {
        std::lock_guard<std::mutex> trava(mutex);
        for (auto it = trabalhos.begin(); it != trabalhos.end();) {
            if ((*it)->terminado) {
                prontos.push_back(std::move(*it));
                it = trabalhos.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& t : prontos)
        if (t->thread.joinable()) t->thread.join();
}

void ServidorHTTP::lacoAceite() {
    for (;;) {
        struct pollfd pf[2] = {{socketEscuta, POLLIN, 0}, {pipeParada[0], POLLIN, 0}};
        // The one-second limit makes the loop come round without new connections, so finished
        // threads are still joined.
        int r = poll(pf, 2, 1000);
        if (r < 0 && errno != EINTR) return;
        if (pf[1].revents) return;
        recolheTerminados();
        if (r <= 0 || !(pf[0].revents & POLLIN)) continue;
        int fd = accept4(socketEscuta, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int um = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &um, sizeof um);
        // Held until t->thread is assigned. A very short connection cannot mark itself finished
        // earlier, because atende() needs the same mutex for that.
        std::lock_guard<std::mutex> trava(mutex);
        if (parando) {
            close(fd);
            return;
        }
        int numero = ++totalConexoes;
        trabalhos.push_back(std::unique_ptr<Trabalho>(new Trabalho));
        Trabalho* t = trabalhos.back().get();
        t->fd = fd;
        t->thread = std::thread(&ServidorHTTP::atende, this, fd, numero, t);
    }
}

void ServidorHTTP::atende(int fd, int numero, Trabalho* trabalho) {
    {
        Conexao c;
        c.fd = fd;
        bool ok = true;
        // A proxy talks plain text to its client even with a certificate set: tunel() copies raw
        // bytes from the socket and would bypass a TLS layer here.
        if (contexto && !opcoes.proxy) {
            c.ssl = SSL_new(contexto);
            ok = c.ssl && SSL_set_fd(c.ssl, fd) == 1 && SSL_accept(c.ssl) == 1;
            if (!ok && c.ssl) {
                SSL_free(c.ssl);   // no shutdown after a failed handshake
                c.ssl = nullptr;
            }
            ERR_clear_error();
        }
        while (ok && atendeRequisicao(c, numero, c.ssl != nullptr)) {
        }
        ERR_clear_error();
    }
    // Closing under the lock: the destructor shuts down only open sockets.
    std::lock_guard<std::mutex> trava(mutex);
    close(fd);
    // The kernel may reuse the descriptor number right after close(), so it is forgotten under the
    // same lock.
    trabalho->fd = -1;
    trabalho->terminado = true;
}

bool ServidorHTTP::autorizadoProxy(const Requisicao& r) const {
    // An empty user name turns the credential check off. Otherwise the whole value must match
    // exactly: user "u" with password "p" expects "Basic dTpw".
    if (opcoes.proxyUsuario.empty()) return true;
    std::string esperado = "Basic " + base64(opcoes.proxyUsuario + ":" + opcoes.proxySenha);
    return r.cabecalho("Proxy-Authorization") == esperado;
}

Resposta ServidorHTTP::escolheResposta(const Requisicao& r) {
    Manipulador m;
    {
        std::lock_guard<std::mutex> trava(mutex);
        // The exact method is tried before "*", and within a route the queue comes before the
        // fixed reply and the handler.
        for (const std::string& metodo : {r.metodo, std::string("*")}) {
            auto it = rotas.find({metodo, r.caminho});
            if (it == rotas.end()) continue;
            Rota& rota = it->second;
            if (!rota.fila.empty()) {
                Resposta resp = rota.fila.front();
                rota.fila.pop_front();
                return resp;
            }
            if (rota.temFixa) return rota.fixa;
            if (rota.manipulador) {
                // A copy, so the handler survives if limpaRotas() destroys the route during the
                // call.
                m = rota.manipulador;
                break;
            }
        }
        if (!m) m = manipuladorPadrao;
    }
    if (m) return m(r);   // outside the lock: a handler may look at the server
    return Resposta(404, "");
}

// Relays bytes both ways between the client and a loopback target until one
// side closes or the server stops.
void ServidorHTTP::tunel(Conexao& c, const Requisicao& r) {
    std::string host = r.alvo, porta = "443";
    // Splits at the last colon: "localhost:8443" gives host "localhost" and port "8443". Without a
    // colon, the port stays 443.
    size_t p = r.alvo.rfind(':');
    if (p != std::string::npos) {
        host = r.alvo.substr(0, p);
        porta = r.alvo.substr(p + 1);
    }
    int destino = -1;
    if (ehLoopback(host)) {
        destino = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in end;
        memset(&end, 0, sizeof end);
        end.sin_family = AF_INET;
        end.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        end.sin_port = htons((uint16_t)atoi(porta.c_str()));
        if (destino >= 0 && connect(destino, (struct sockaddr*)&end, sizeof end) != 0) {
            close(destino);
            destino = -1;
        }
    }
    if (destino < 0) {
        c.escreve("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    bool ok = c.escreve("HTTP/1.1 200 Connection established\r\n\r\n");
    // The client may have sent tunnel data right behind its CONNECT headers. Those bytes are
    // already in pendente, so the loop below would never read them from the socket.
    if (ok && !c.pendente.empty()) ok = send(destino, c.pendente.data(), c.pendente.size(), MSG_NOSIGNAL) >= 0;
    c.pendente.clear();
    char buf[16384];
    while (ok) {
        struct pollfd pf[3] = {{c.fd, POLLIN, 0}, {destino, POLLIN, 0}, {pipeParada[0], POLLIN, 0}};
        if (poll(pf, 3, 1000) < 0 && errno != EINTR) break;
        if (pf[2].revents) break;
        for (int i = 0; i < 2 && ok; i++) {
            // Hang-ups and errors count as well as data: recv() then reports the end, which closes
            // the tunnel in both directions.
            if (!pf[i].revents) continue;
            int de = i == 0 ? c.fd : destino, para = i == 0 ? destino : c.fd;
            ssize_t n = recv(de, buf, sizeof buf, 0);
            if (n <= 0 || send(para, buf, (size_t)n, MSG_NOSIGNAL) != n) ok = false;
        }
    }
    close(destino);
}

// Reads, records and answers one request; false when the connection ends.
bool ServidorHTTP::atendeRequisicao(Conexao& c, int numero, bool tls) {
    Requisicao r;
    r.conexao = numero;
    r.tls = tls;
    std::string linha;
    // Blank lines before a request line are allowed (RFC 9112, 2.2).
    do {
        if (!c.linha(&linha, MAXIMO_CABECALHO)) return false;
    } while (linha.empty());
    // The target lies between the first and last space, so it may contain spaces: "GET /a b
    // HTTP/1.1" has a = 3 and b = 8, giving "/a b". With a single space both are equal and the
    // answer is 400.
    size_t a = linha.find(' '), b = linha.rfind(' ');
    if (a == std::string::npos || b == a) {
        c.escreve("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return false;
    }
    r.metodo = linha.substr(0, a);
    r.alvo = linha.substr(a + 1, b - a - 1);
    r.versao = linha.substr(b + 1);
    size_t total = linha.size();
    for (;;) {
        if (!c.linha(&linha, MAXIMO_CABECALHO)) return false;
        if (linha.empty()) break;
        total += linha.size();
        if (total > MAXIMO_CABECALHO) {
            c.escreve("HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return false;
        }
        size_t dp = linha.find(':');
        // Lines without a colon are skipped, though they still count towards the header limit.
        if (dp == std::string::npos) continue;
        r.cabecalhos.emplace_back(linha.substr(0, dp), apara(linha.substr(dp + 1)));
    }

    // Path and query, also from an absolute target (proxy requests).
    std::string alvo = r.alvo;
    size_t esquema = alvo.find("://");
    if (esquema != std::string::npos && alvo[0] != '/') {
        size_t barra = alvo.find_first_of("/?", esquema + 3);
        alvo = barra == std::string::npos ? "/" : alvo.substr(barra);
        if (alvo[0] == '?') alvo = "/" + alvo;
    }
    size_t q = alvo.find('?');
    r.caminho = alvo.substr(0, q);
    if (q != std::string::npos) r.query = alvo.substr(q + 1);

    // Body.
    std::string te = minusculas(r.cabecalho("Transfer-Encoding"));
    std::string cl = r.cabecalho("Content-Length");
    bool temCorpo = te.find("chunked") != std::string::npos || (!cl.empty() && atol(cl.c_str()) > 0);
    // A client that sends this header may hold its body back until the interim reply arrives, so
    // it must go out before the body is read.
    if (temCorpo && strcasecmp(r.cabecalho("Expect").c_str(), "100-continue") == 0)
        if (!c.escreve("HTTP/1.1 100 Continue\r\n\r\n")) return false;
    if (te.find("chunked") != std::string::npos) {
        for (;;) {
            if (!c.linha(&linha, 1024)) return false;
            // Sizes are hexadecimal and parsing stops at the first other character, which drops
            // chunk extensions: "1a;x" gives 26.
            unsigned long n = strtoul(linha.c_str(), nullptr, 16);
            if (n == 0) {
                do {   // trailers up to the blank line
                    if (!c.linha(&linha, MAXIMO_CABECALHO)) return false;
                } while (!linha.empty());
                break;
            }
            // The extra two bytes are the CRLF after the chunk data; they are consumed but not
            // added to the body.
            if (r.corpo.size() + n > MAXIMO_CORPO || !c.garante(n + 2)) return false;
            r.corpo.append(c.pendente, 0, n);
            c.pendente.erase(0, n + 2);
        }
    } else if (!cl.empty()) {
        unsigned long n = strtoul(cl.c_str(), nullptr, 10);
        if (n > MAXIMO_CORPO || !c.garante(n)) return false;
        r.corpo = c.pendente.substr(0, n);
        c.pendente.erase(0, n);
    }
    // Recorded before the proxy check, so refused requests and CONNECTs are visible to tests. A
    // request whose body never completes is not recorded.
    registra(r);

    bool manter = strcasecmp(r.cabecalho("Connection").c_str(), "close") != 0 && r.versao != "HTTP/1.0";
    if (opcoes.proxy) {
        manter = manter && strcasecmp(r.cabecalho("Proxy-Connection").c_str(), "close") != 0;
        if (!autorizadoProxy(r)) {
            std::string corpo = "proxy authentication required";
            std::string s = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                            "Proxy-Authenticate: Basic realm=\"kovrena-teste\"\r\n"
                            "Content-Type: text/plain\r\n"
                            "Content-Length: " + std::to_string(corpo.size()) + "\r\n";
            // The connection can stay open after a 407, letting the client retry with credentials
            // on it.
            s += manter ? "\r\n" : "Connection: close\r\n\r\n";
            return c.escreve(s + corpo) && manter;
        }
        if (r.metodo == "CONNECT") {
            tunel(c, r);
            // After a tunnel the stream is no longer HTTP, so the connection cannot serve another
            // request.
            return false;
        }
    }

    Resposta resp = escolheResposta(r);
    if (!espera(resp.atrasoMs)) return false;
    if (resp.derrubar) {
        // A reset rather than an orderly close, as a dropped link looks.
        struct linger l = {1, 0};
        setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        return false;
    }
    manter = manter && !resp.fechar;
    std::string s = "HTTP/1.1 " + std::to_string(resp.status) + " " +
                    (resp.razao.empty() ? razaoPadrao(resp.status) : resp.razao) + "\r\n";
    bool temTamanho = false;
    for (const auto& h : resp.cabecalhos) {
        s += h.first + ": " + h.second + "\r\n";
        // A scripted length is sent as given, even when it differs from the body size; only a
        // missing one is computed.
        if (strcasecmp(h.first.c_str(), "Content-Length") == 0) temTamanho = true;
    }
    if (!temTamanho) s += "Content-Length: " + std::to_string(resp.corpo.size()) + "\r\n";
    if (!manter) s += "Connection: close\r\n";
    s += "\r\n";
    // HEAD gets the same headers, including the length, but no body.
    if (r.metodo != "HEAD") s += resp.corpo;
    // With encerrar the connection ends here although no "Connection: close" was sent, so the
    // client learns of it only from the closed socket.
    return c.escreve(s) && manter && !resp.encerrar;
}

}  // namespace standin
