#include "foundation/io/envia_http.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "foundation/io/driver_io.h"
#include "foundation/io/driver_io_tcp_cliente.h"
#include "foundation/threads.h"

namespace {

const size_t TAMANHO_MAXIMO_URL = 511;

// Host names go into the transport's configuration string: "|" or ":"
// there would add keys of their own.
bool hostValido(const std::string& h) {
    if (h.empty() || h.size() > 127) return false;
    for (char c : h)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_'))
            return false;
    return true;
}

// The path goes into the request line: no blanks or control bytes, which
// would end the line and start headers of the URL's choosing.
bool textoDeCaminhoValido(const std::string& p) {
    for (unsigned char c : p)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace

EnviaHTTP::EnviaHTTP() : port(80), recebimento(nullptr), capacidade(0), recebido(0), transporte(nullptr) {
    host[0] = path[0] = '\0';
}

EnviaHTTP::~EnviaHTTP() {
    Finaliza();
}

bool interpretaUrlHTTP(const char* url, char* host, char* caminho, int* porta) {
    if (!url || !host || !caminho || !porta) return false;
    std::string copia(url);
    if (copia.size() > TAMANHO_MAXIMO_URL) return false;

    // Only a scheme in front counts: one further on belongs to the path and
    // must not pick the host.
    std::string resto = strncasecmp(copia.c_str(), "http://", 7) == 0 ? copia.substr(7) : copia;
    // The host ends at the first ":" or "/": a colon further on belongs to
    // the path.
    size_t fimHost = resto.find_first_of(":/");
    std::string h = resto.substr(0, fimHost), p;
    int numero = 80;
    if (fimHost != std::string::npos && resto[fimHost] == ':') {
        size_t barra = resto.find('/', fimHost + 1);
        std::string textoPorta =
            resto.substr(fimHost + 1, barra == std::string::npos ? std::string::npos : barra - fimHost - 1);
        numero = portaValida(textoPorta.c_str());
        if (numero == 0) return false;
        if (barra != std::string::npos) p = resto.substr(barra);
    } else if (fimHost != std::string::npos) {
        p = resto.substr(fimHost);
    }
    if (!hostValido(h) || p.size() > 127 || !textoDeCaminhoValido(p)) return false;
    memcpy(host, h.c_str(), h.size() + 1);
    memcpy(caminho, p.c_str(), p.size() + 1);
    *porta = numero;
    return true;
}

int EnviaHTTP::Inicia(const char* url) {
    host[0] = path[0] = '\0';
    port = 80;
    if (!interpretaUrlHTTP(url, host, path, &port)) {
        host[0] = path[0] = '\0';
        port = 80;
        return 0;
    }

    Finaliza();
    char configuracao[256];
    snprintf(configuracao, sizeof configuracao, "NOME_SERVIDOR:%s|PORTA:%d|BLOQUEANTE:1", host, port);
    transporte = new DriverIOTCPClient(configuracao);
    return transporte->Inicializa(configuracao) > 0 && transporte->Detecta() ? 1 : 0;
}

void EnviaHTTP::Recebimento(char* buffer, size_t& tamanho) {
    if (buffer && tamanho) memset(buffer, 0, tamanho);
    recebimento = buffer;
    capacidade = buffer ? tamanho : 0;
    recebido = 0;
}

size_t EnviaHTTP::Envia(const char* corpo, size_t tamanho) {
    if (!transporte || !transporte->Detecta()) return 0;
    std::string r;
    char linha[512];
    // An empty path still needs a request target.
    snprintf(linha, sizeof linha, "%s %s HTTP/1.1\r\n", corpo ? "POST" : "GET", path[0] ? path : "/");
    r += linha;
    snprintf(linha, sizeof linha, "Host: %s:%d\r\n", host, port);
    r += linha;
    // The peer closes when done, so its end marks the end of the answer.
    r += "Connection: close\r\n";
    r += "Accept: application/json, text/javascript, */*; q=0.01\r\n";
    snprintf(linha, sizeof linha, "Origin: http://%s:%d\r\n", host, port);
    r += linha;
    r += "X-Requested-With: XMLHttpRequest\r\n";
    r += "User-Agent: Mozilla/5.0 (Windows NT 6.1; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/49.0.2623.110 Safari/537.36\r\n";
    snprintf(linha, sizeof linha, "Referer: http://%s:%d/\r\n", host, port);
    r += linha;
    // Nothing here would expand a compressed body.
    r += "Accept-Encoding: identity\r\n";
    r += "Accept-Language: pt-BR,pt;q=0.8,en-US;q=0.6,en;q=0.4\r\n";
    if (corpo) {
        r += "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n";
        snprintf(linha, sizeof linha, "Content-Length: %zu\r\n", tamanho);
        r += linha;
    }
    r += "\r\n";
    if (corpo) r.append(corpo, tamanho);
    if (r.size() > 0x7fffffff) return 0;
    if (transporte->EscreveString((const unsigned char*)r.data(), (int)r.size()) < (int)r.size()) return 0;

    unsigned long inicio = IniciaTimeoutMS();
    while (recebimento && recebido < capacidade && transporte->Detecta()) {
        size_t livre = capacidade - recebido;
        int n = transporte->LeString((unsigned char*)recebimento + recebido, livre > 0x7fffffff ? 0x7fffffff : (int)livre);
        if (n > 0) {
            recebido += (size_t)n;
            continue;
        }
        if (transporte->fechadoPeloPar() || VerificaTimeoutMS(inicio, ESPERA_RESPOSTA_HTTP_MS)) break;
    }
    return recebido;
}

int EnviaHTTP::Configura(int opcao, const char* valor) {
    if (opcao != 30 || !valor) return 0;
    std::string novo = std::string(path) + "?" + valor;
    if (novo.size() <= 127 && textoDeCaminhoValido(novo)) memcpy(path, novo.c_str(), novo.size() + 1);
    return 0;
}

int EnviaHTTP::Finaliza() {
    delete transporte;
    transporte = nullptr;
    return 0;
}
