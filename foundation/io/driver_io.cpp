/*
 * Serves reads from a receive buffer that a transport subclass fills, and turns KEY:value text
 * into typed fields. Reads first call SincronizaBuffer, then take bytes from the front of
 * bufferRX, where iBufferIdx counts the unread ones. Configuration text is split into pairs, each
 * key is looked up in the caller's table, and aplica checks the value before it writes the field.
 * Nothing here locks the buffer, so its callers must not share one object between threads
 * unguarded.
 */
#include "foundation/io/driver_io.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "foundation/ambiente.h"
#include "foundation/log.h"
#include "foundation/threads.h"

// ---------------------------------------------------------------- reading

int DriverIOComBuffer::LeString(unsigned char* destino, int maximo) {
    SincronizaBuffer(esperaLeitura());
    if (maximo < 1 || iBufferIdx < 1) return 0;
    int n = maximo < iBufferIdx ? maximo : iBufferIdx;
    if (destino) memcpy(destino, bufferRX, (size_t)n);
    // Unread bytes always start at index 0: with 10 buffered and 4 taken, the other 6 move to the
    // front and iBufferIdx becomes 6. The ranges can overlap, hence memmove.
    memmove(bufferRX, bufferRX + n, (size_t)(iBufferIdx - n));
    iBufferIdx -= n;
    return n;
}

unsigned char DriverIOComBuffer::LeByte() {
    unsigned char c = 0;
    // A result of 0 means either an empty buffer or a received zero byte; Recebido tells them
    // apart.
    return LeString(&c, 1) == 1 ? c : 0;
}

int DriverIOComBuffer::Recebido() {
    SincronizaBuffer(esperaLeitura());
    return iBufferIdx;
}

int DriverIOComBuffer::recebeResposta(int minimo, int timeoutMS, bool paraNoByte, uint8_t byteParada) {
    // A closed transport can still hand out what it buffered before closing.
    if (!aberto() && iBufferIdx == 0) return 0;
    timeoutMS = esperaAtePrazo(prazo, timeoutMS);
    // One poll per 5 ms and at least one: 100 ms gives 20 polls with 19 pauses between them, as
    // none follows the last.
    int polls = (timeoutMS < 5 ? 5 : timeoutMS) / 5;
    for (int i = 0; i < polls; i++) {
        SincronizaBuffer(0);
        if (iBufferIdx >= minimo) break;
        // Only the newest byte is compared with the stop byte.
        if (paraNoByte && iBufferIdx > 0 && bufferRX[iBufferIdx - 1] == byteParada) break;
        if (i + 1 < polls) AguardaMS(5);
    }
    if (iBufferIdx == 0) {
        Logger.loga(Log::APP, Log::INFO, 2, "%s::recebeResposta - iBufferIdx=0", nomeClasse);
    } else if (Logger.registra(Log::INFO, 2)) {
        char hex[64];
        hexInicio(bufferRX, iBufferIdx, hex, sizeof hex);
        Logger.loga(Log::APP, Log::INFO, 2, "%s::recebeResposta - %s", nomeClasse, hex);
    }
    // The count may be below minimo after a timeout, and the bytes stay buffered until LeString
    // takes them.
    return iBufferIdx;
}

void DriverIOComBuffer::descartaRecebido() {
    // Stale bytes need no waiting for: whatever is there now goes.
    for (int i = 0; i < 64 && SincronizaBuffer(0) > 0; i++) iBufferIdx = 0;
    // Needed when the first drain adds nothing: the loop body never ran and older bytes are still
    // counted.
    iBufferIdx = 0;
}

void DriverIOComBuffer::logaEscrita(const unsigned char* dados, int tamanho) {
    if (!Logger.registra(Log::INFO, 2)) return;   // no line, no formatting
    char hex[64];
    hexInicio(dados, tamanho, hex, sizeof hex);
    Logger.loga(Log::APP, Log::INFO, 2, "%s::EscreveString - %s", nomeClasse, hex);
}

void hexInicio(const unsigned char* dados, int tamanho, char* saida, size_t tamSaida) {
    if (!saida || tamSaida == 0) return;
    int n = snprintf(saida, tamSaida, "[%d] ", tamanho);
    // snprintf returns the length it wanted to write, so n can pass tamSaida; testing it first
    // keeps the remaining size from wrapping round.
    for (int i = 0; dados && i < tamanho && i < 10 && n > 0 && (size_t)n < tamSaida; i++)
        n += snprintf(saida + n, tamSaida - (size_t)n, "%02x ", dados[i]);
}

// ---------------------------------------------------------------- configuration

namespace {

bool soDigitos(const std::string& s, bool hex = false) {
    if (s.empty()) return false;
    for (char c : s)
        if (!(c >= '0' && c <= '9') && !(hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))) return false;
    return true;
}

bool numero64(const std::string& s, int64_t* v) {
    // Twenty characters hold the longest 64-bit value, the minimum with its sign; strtoll reports
    // overflow through errno, which is why that is cleared first.
    if (s.empty() || s.size() > 20) return false;
    errno = 0;
    char* fim = nullptr;
    long long n = strtoll(s.c_str(), &fim, 10);
    if (errno != 0 || !fim || *fim != '\0') return false;
    *v = (int64_t)n;
    return true;
}

bool copiaTexto(const std::string& v, void* destino, size_t largura) {
    // Cutting a path or a host name would name another one.
    if (v.size() > largura) return false;
    memcpy(destino, v.c_str(), v.size() + 1);
    return true;
}

bool enderecoValido(const std::string& v, size_t largura) {
    if (v.size() > largura) return false;
    struct in_addr a;
    // inet_pton takes only a dotted IPv4 literal, so a host name is refused.
    return inet_pton(AF_INET, v.c_str(), &a) == 1;
}

bool aplica(const CampoConfiguracao& c, const std::string& v) {
    switch (c.tipo) {
    case CampoConfiguracao::TEXTO:
        return copiaTexto(v, c.destino, c.largura);
    case CampoConfiguracao::PORTA:
        if (!portaValida(v.c_str())) return false;
        return copiaTexto(v, c.destino, 5);
    case CampoConfiguracao::PORTA_ESCUTA:
        // portaValida returns 0 for "0", so that value has to be let through before the call.
        if (v != "0" && !portaValida(v.c_str())) return false;
        return copiaTexto(v, c.destino, 5);
    case CampoConfiguracao::ENDERECO:
        if (!enderecoValido(v, c.largura)) return false;
        return copiaTexto(v, c.destino, c.largura);
    case CampoConfiguracao::SERVIDOR: {
        size_t virgula = v.find(',');
        std::string end = v.substr(0, virgula);
        if (!enderecoValido(end, 19)) return false;
        // Without a comma the port field keeps its earlier value. Both parts are checked before
        // either is written, so a refusal changes neither.
        if (virgula != std::string::npos) {
            std::string porta = v.substr(virgula + 1);
            if (!portaValida(porta.c_str())) return false;
            memcpy(c.destino2, porta.c_str(), porta.size() + 1);
        }
        memcpy(c.destino, end.c_str(), end.size() + 1);
        return true;
    }
    case CampoConfiguracao::INTEIRO: {
        int64_t n;
        if (!numero64(v, &n) || n < -2147483647LL || n > 2147483647LL) return false;
        *(int*)c.destino = (int)n;
        return true;
    }
    case CampoConfiguracao::INTEIRO64: {
        int64_t n;
        if (!numero64(v, &n)) return false;
        *(int64_t*)c.destino = n;
        return true;
    }
    case CampoConfiguracao::BYTE: {
        int64_t n;
        // A larger number is cut to its low byte: 300 is stored as 44.
        if (!numero64(v, &n) || n < 0) return false;
        *(uint8_t*)c.destino = (uint8_t)(n & 0xff);
        return true;
    }
    case CampoConfiguracao::TIMEOUT: {
        int64_t t[5];
        int64_t* d = (int64_t*)c.destino;
        // Starting from the current values lets a short list change only its first entries:
        // "100,200" keeps the last three. An empty entry refuses the whole list, and d is
        // untouched until all have parsed.
        for (int i = 0; i < 5; i++) t[i] = d[i];
        size_t ini = 0;
        for (int i = 0; i < 5 && ini <= v.size(); i++) {
            size_t f = v.find(',', ini);
            if (!numero64(v.substr(ini, f == std::string::npos ? std::string::npos : f - ini), &t[i])) return false;
            if (f == std::string::npos) break;
            ini = f + 1;
        }
        for (int i = 0; i < 5; i++) d[i] = t[i];
        return true;
    }
    case CampoConfiguracao::USB: {
        size_t dp = v.find(':');
        if (dp == std::string::npos) return false;
        std::string ven = v.substr(0, dp), pro = v.substr(dp + 1);
        if (!soDigitos(ven, true) || !soDigitos(pro, true) || ven.size() > 4 || pro.size() > 4) return false;
        *(int*)c.destino = (int)strtol(ven.c_str(), nullptr, 16);
        *(int*)c.destino2 = (int)strtol(pro.c_str(), nullptr, 16);
        return true;
    }
    case CampoConfiguracao::IGNORADO:
        return true;
    }
    return false;
}

}  // namespace

int portaValida(const char* texto) {
    if (!texto) return 0;
    std::string s(texto);
    // strtol alone would accept spaces, a sign or trailing text; the digit test rules them out.
    if (!soDigitos(s) || s.size() > 5) return 0;
    long n = strtol(s.c_str(), nullptr, 10);
    return (n >= 1 && n <= 65535) ? (int)n : 0;
}

ResultadoConfiguracao interpretaConfiguracao(const char* texto, const CampoConfiguracao* campos, size_t nCampos,
                                             size_t larguraChave) {
    ResultadoConfiguracao r;
    if (!texto) return r;
    const char* p = texto;
    while (*p && *p != '\r' && *p != '\n') {
        const char* dp = p;
        while (*dp && *dp != ':' && *dp != '|' && *dp != '\r' && *dp != '\n') dp++;
        if (*dp != ':') break;   // a pair without value ends the string
        std::string chave(p, (size_t)(dp - p));
        // Only '|' or a line end closes a value, so it may itself contain ':', as the USB pair
        // does.
        const char* fim = dp + 1;
        while (*fim && *fim != '|' && *fim != '\r' && *fim != '\n') fim++;
        std::string valor(dp + 1, (size_t)(fim - dp - 1));

        const CampoConfiguracao* c = nullptr;
        if (chave.size() <= larguraChave)
            for (size_t i = 0; i < nCampos && !c; i++)
                if (chave == campos[i].chave) c = &campos[i];
        if (!c) break;
        if (!aplica(*c, valor)) {
            // Fields set by earlier pairs stay set, and so does reabre, so a caller can see both
            // flags true.
            r.recusado = true;
            r.chaveRecusada = c->chave;
            Logger.loga(Log::APP, Log::ERRO, 0, "interpretaConfiguracao - valor recusado para %s", c->chave);
            break;
        }
        if (c->reabre) r.reabre = true;
        // Steps over '|' to the next key; at a line end or the terminator p stays there and the
        // loop condition ends the reading.
        p = *fim == '|' ? fim + 1 : fim;
    }
    return r;
}
