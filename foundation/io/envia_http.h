#ifndef KOVRENA_FOUNDATION_IO_ENVIA_HTTP_H
#define KOVRENA_FOUNDATION_IO_ENVIA_HTTP_H

#include <stddef.h>

class DriverIOTCPClient;

// Longest wait for a whole answer: the peer closes when done ("Connection:
// close"), this only bounds a peer that never does.
const int ESPERA_RESPOSTA_HTTP_MS = 10000;

// Splits "http://host[:port][/path]" (the scheme, in any case, may be left
// out; only a leading one counts) into host
// (char[128]), path with its "/" (char[128], empty when none) and port (80
// when none). False, with nothing written, for a host or path over 127
// characters, a host with characters other than letters, digits, ".", "-",
// "_", a path with blanks or control bytes, or a port outside 1-65535.
bool interpretaUrlHTTP(const char* url, char* host, char* caminho, int* porta);

// A minimal plain-HTTP/1.1 client over the TCP client transport: one request
// per connection, the raw answer (status, headers, body) into the caller's
// buffer. Used to fetch device descriptions on the local network.
class EnviaHTTP {
public:
    EnviaHTTP();
    ~EnviaHTTP();
    EnviaHTTP(const EnviaHTTP&) = delete;
    EnviaHTTP& operator=(const EnviaHTTP&) = delete;

    // "http://host[:port][/path]" (the scheme may be left out); connects.
    // 1 when connected; 0 for an unusable URL (host or path too long or
    // with characters that would change the request, bad port) or when the
    // connection fails.
    int Inicia(const char* url);
    // Zeroes the buffer and makes it the target of the next answer.
    void Recebimento(char* buffer, size_t& tamanho);
    // Sends GET (no body) or POST and reads until the peer closes, the
    // buffer fills or ESPERA_RESPOSTA_HTTP_MS pass; the bytes received (a
    // full buffer holds no NUL). 0 when not connected.
    size_t Envia(const char* corpo, size_t tamanho);
    // Option 30 appends "?" and the value to the path; 0 always.
    int Configura(int opcao, const char* valor);
    int Finaliza();

    const char* servidor() const { return host; }
    const char* caminho() const { return path; }
    int porta() const { return port; }

private:
    char host[128];
    char path[128];
    int port;
    char* recebimento;
    size_t capacidade;
    size_t recebido;
    DriverIOTCPClient* transporte;
};

#endif
