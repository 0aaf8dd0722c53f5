#include "foundation/texto.h"

#include <ctype.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/fila.h"

bool formataLimitado(std::string& saida, size_t folga, const char* formato, va_list args) {
    if (!formato) return false;
    char pequeno[512];
    va_list copia;
    va_copy(copia, args);
    int n = vsnprintf(pequeno, sizeof(pequeno), formato, copia);
    va_end(copia);
    if (n < 0) return false;
    const size_t limite = strlen(formato) + folga;
    try {
        if ((size_t)n < sizeof(pequeno) && (size_t)n < limite) {
            saida.assign(pequeno, (size_t)n);
            return true;
        }
        size_t capacidade = (size_t)n + 1 < limite ? (size_t)n + 1 : limite;
        saida.assign(capacidade, '\0');
        vsnprintf(&saida[0], capacidade, formato, args);
        saida.resize(capacidade - 1);
    } catch (...) {
        return false;
    }
    return true;
}

namespace {

// realloc with the three attempts the string functions make.
char* realocaTresVezes(char* bloco, size_t tamanho) {
    for (int i = 0; i < 3; i++) {
        char* novo = (char*)realloc(bloco, tamanho);
        if (novo) return novo;
    }
    return nullptr;
}

char* novaCopia(const char* texto, size_t n) {
    char* r = (char*)malloc(n + 1);
    if (!r) return nullptr;
    memcpy(r, texto, n);
    r[n] = 0;
    return r;
}

// Formats into a new heap block; NULL on failure. Starts with a block of
// strlen(formato) + inicial bytes and formats once more at the exact size.
char* formataNovo(const char* formato, size_t inicial, va_list args, int* tamanho, const char* falhaNegativa) {
    size_t capacidade = strlen(formato) + inicial;
    char* bloco = (char*)malloc(capacidade);
    if (!bloco) return nullptr;
    va_list copia;
    va_copy(copia, args);
    int n = vsnprintf(bloco, capacidade, formato, copia);
    va_end(copia);
    if (n < 0) {
        if (falhaNegativa) printf("%s\n", falhaNegativa);
        free(bloco);
        return nullptr;
    }
    if ((size_t)n >= capacidade) {
        char* maior = (char*)realloc(bloco, (size_t)n + 1);
        if (!maior) {
            free(bloco);
            return nullptr;
        }
        bloco = maior;
        va_copy(copia, args);
        vsnprintf(bloco, (size_t)n + 1, formato, copia);
        va_end(copia);
    }
    *tamanho = n;
    return bloco;
}

// Non-overlapping occurrences of padrao, left to right.
int contaOcorrencias(const char* texto, const char* padrao) {
    size_t lp = strlen(padrao);
    if (lp == 0) return 0;
    int n = 0;
    for (const char* p = strstr(texto, padrao); p; p = strstr(p + lp, padrao)) n++;
    return n;
}

char* substituiTodas(const char* texto, const char* padrao, const char* substituto, int* contagem) {
    size_t lt = strlen(texto), lp = strlen(padrao), ls = strlen(substituto);
    int n = contaOcorrencias(texto, padrao);
    if (contagem) *contagem = n;
    size_t tamanho = lt + (size_t)n * ls - (size_t)n * lp + 1;
    char* r = (char*)malloc(tamanho);
    if (!r) return nullptr;
    char* w = r;
    const char* p = texto;
    if (n > 0) {
        for (const char* q = strstr(p, padrao); q; q = strstr(p, padrao)) {
            memcpy(w, p, (size_t)(q - p));
            w += q - p;
            memcpy(w, substituto, ls);
            w += ls;
            p = q + lp;
        }
    }
    strcpy(w, p);
    return r;
}

}  // namespace

int stringcat(char** destino, const char* texto) {
    size_t atual = *destino ? strlen(*destino) : 0;
    if (texto == nullptr) return (int)atual;
    size_t lt = strlen(texto);
    size_t tamanho = atual + lt + 1;
    char* novo = realocaTresVezes(*destino, tamanho);
    if (!novo) {
        printf("FALHA FASTCAT\n");
        return 0;
    }
    memcpy(novo + atual, texto, lt + 1);
    *destino = novo;
    return (int)tamanho;
}

int stringcatFormato(char** destino, const char* formato, ...) {
    if (formato == nullptr) return 0;
    va_list args;
    va_start(args, formato);
    int n = 0;
    char* formatado = formataNovo(formato, 50, args, &n, "FALHA MALLOC SPRINTCAT");
    va_end(args);
    if (!formatado) return 0;
    size_t atual = *destino ? strlen(*destino) : 0;
    size_t tamanho = atual + (size_t)n + 1;
    char* novo = realocaTresVezes(*destino, tamanho);
    if (!novo) {
        printf("FALHA SPRINTCAT\n");
        free(formatado);
        return 0;
    }
    memcpy(novo + atual, formatado, (size_t)n + 1);
    *destino = novo;
    free(formatado);
    return (int)tamanho;
}

char* duplica(const char* texto) {
    return texto ? strdup(texto) : nullptr;
}

char* SubStr(const char* texto, int n) {
    if (!texto) return nullptr;
    size_t lt = strlen(texto);
    if (n < 0) return novaCopia(texto, 0);
    if (n == 0 || (size_t)n > lt) return novaCopia(texto, lt);
    return novaCopia(texto, (size_t)n);
}

char* substr(const char* texto, int n) {
    if (!texto) return nullptr;
    if (n <= 0) return novaCopia(texto, 0);
    size_t lt = strlen(texto);
    return novaCopia(texto, (size_t)n > lt ? lt : (size_t)n);
}

char* substringbetween(char* texto, char* inicio, char* fim) {
    if (!texto || !inicio || !fim) return nullptr;
    char* a = strstr(texto, inicio);
    char* b = strstr(texto, fim);
    if (!a || !b) return nullptr;
    a += strlen(inicio);
    if (b <= a) return nullptr;
    return novaCopia(a, (size_t)(b - a));
}

char* strreplace(const char* texto, const char* padrao, const char* substituto) {
    if (!texto || !padrao || !*padrao) return nullptr;
    const char* p = strstr(texto, padrao);
    if (!p) return nullptr;
    char* r = SubStr(texto, (int)(p - texto));
    if (p == texto) r[0] = 0;   // SubStr(0) would copy everything
    stringcat(&r, substituto ? substituto : "");
    stringcat(&r, p + strlen(padrao));
    return r;
}

int ReplaceStr(char* texto, char* padrao, char* substituto, char** saida) {
    if (!saida) return 0;
    *saida = nullptr;
    if (!texto) return 0;
    int n = 0;
    *saida = substituiTodas(texto, padrao ? padrao : "", substituto ? substituto : "", &n);
    return *saida ? n : 0;
}

char* ReplaceAllCharPtr(char* texto, char* padrao, char* substituto) {
    if (!texto || !padrao || !substituto || !*texto || !*padrao || !*substituto) return nullptr;
    return substituiTodas(texto, padrao, substituto, nullptr);
}

char* EscapeXML(char* texto) {
    if (!texto || !*texto) return nullptr;
    // One pass gives the same result as the three ordered replacements
    // ("&" first), without the intermediate copies.
    std::string r;
    r.reserve(strlen(texto) + 16);
    for (const char* p = texto; *p; p++) {
        switch (*p) {
            case '&': r += "&amp;"; break;
            case '<': r += "&lt;"; break;
            case '>': r += "&gt;"; break;
            default: r += *p;
        }
    }
    return novaCopia(r.data(), r.size());
}

char* HexChar(unsigned char* bytes, int n) {
    if (!bytes || n <= 0) return nullptr;
    char* r = (char*)malloc((size_t)n * 2 + 1);
    if (!r) return nullptr;
    static const char digitos[] = "0123456789abcdef";
    for (int i = 0; i < n; i++) {
        r[2 * i] = digitos[bytes[i] >> 4];
        r[2 * i + 1] = digitos[bytes[i] & 0x0f];
    }
    r[2 * n] = 0;
    return r;
}

char* mascaraDados(char* texto, char preenchimento) {
    if (!texto) return nullptr;
    size_t l = strlen(texto);
    size_t manter = l >= 12 ? 3 : l >= 10 ? 2 : l >= 5 ? 1 : 0;
    char* r = novaCopia(texto, l);
    if (!r) return nullptr;
    for (size_t i = manter; i + manter < l; i++) r[i] = preenchimento;
    return r;
}

char* strim(char* texto) {
    if (!texto) return nullptr;
    size_t l = strlen(texto);
    size_t inicio = 0;
    while (inicio < l && isspace((unsigned char)texto[inicio])) inicio++;
    size_t fim = l;
    while (fim > inicio && isspace((unsigned char)texto[fim - 1])) fim--;
    memmove(texto, texto + inicio, fim - inicio);
    texto[fim - inicio] = 0;
    return texto;
}

char* strimEnd(char* texto) {
    if (!texto) return nullptr;
    size_t fim = strlen(texto);
    while (fim > 0 && isspace((unsigned char)texto[fim - 1])) fim--;
    texto[fim] = 0;
    return texto;
}

char* somenteDigitos(char* texto) {
    if (!texto) return nullptr;
    if (strlen(texto) > 100) return texto;
    char* w = texto;
    for (char* p = texto; *p; p++) {
        if (*p >= '0' && *p <= '9') *w++ = *p;
    }
    *w = 0;
    return texto;
}

int tamanhoUTF8(const unsigned char* p) {
    unsigned char c = p[0];
    if (c < 0x80) return 1;
    int n;
    unsigned minimo;
    unsigned cp;
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        minimo = 0x80;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        minimo = 0x800;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        minimo = 0x10000;
        cp = c & 0x07;
    } else {
        return 0;
    }
    for (int i = 1; i < n; i++) {
        if ((p[i] & 0xC0) != 0x80) return 0;   // also stops at the terminator
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < minimo || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

std::string comoUTF8(const char* ini, const char* fim) {
    std::string r;
    r.reserve((size_t)(fim - ini));
    // What is already UTF-8 is copied in runs; only a byte that is not
    // becomes two.
    const char* corrida = ini;
    for (const char* p = ini; p < fim;) {
        uint64_t oito;
        if (fim - p >= 8 && (memcpy(&oito, p, 8), (oito & 0x8080808080808080ull) == 0)) {
            p += 8;
            continue;
        }
        unsigned char c = (unsigned char)*p;
        int n = c < 0x80 ? 1 : tamanhoUTF8((const unsigned char*)p);
        if (n && p + n <= fim) {
            p += n;
            continue;
        }
        r.append(corrida, (size_t)(p - corrida));
        r += (char)(0xC0 | (c >> 6));
        r += (char)(0x80 | (c & 0x3F));
        corrida = ++p;
    }
    r.append(corrida, (size_t)(fim - corrida));
    return r;
}

std::string textoParaXML(const std::string& texto) {
    std::string utf8 = comoUTF8(texto.data(), texto.data() + texto.size());
    std::string r;
    r.reserve(utf8.size() + 16);
    for (size_t i = 0; i < utf8.size(); i++) {
        unsigned char c = (unsigned char)utf8[i];
        switch (c) {
        case '&': r += "&amp;"; break;
        case '<': r += "&lt;"; break;
        case '>': r += "&gt;"; break;
        case '"': r += "&quot;"; break;
        case '\'': r += "&apos;"; break;
        default:
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                r += ' ';
            } else if (c == 0xEF && i + 2 < utf8.size() && (unsigned char)utf8[i + 1] == 0xBF &&
                       ((unsigned char)utf8[i + 2] == 0xBE || (unsigned char)utf8[i + 2] == 0xBF)) {
                r += ' ';   // U+FFFE, U+FFFF
                i += 2;
            } else {
                r += (char)c;
            }
        }
    }
    return r;
}

char* AnsiToUTF8(char* texto) {
    if (!texto) return nullptr;
    size_t n = strlen(texto) + 1;   // the terminator is converted too
    size_t capacidade = n + n / 2;
    char* r = (char*)malloc(capacidade);
    if (!r) return texto;
    size_t w = 0;
    for (size_t i = 0; i < n; i++) {
        unsigned char b = (unsigned char)texto[i];
        size_t precisa = b < 0x80 ? 1 : 2;
        if (capacidade - w <= precisa + 1) {
            size_t nova = capacidade + capacidade / 2 + 4;
            char* maior = (char*)realloc(r, nova);
            if (!maior) {
                free(r);
                return texto;
            }
            r = maior;
            capacidade = nova;
        }
        if (b < 0x80) {
            r[w++] = (char)b;
        } else {
            r[w++] = (char)(0xC0 | (b >> 6));
            r[w++] = (char)(0x80 | (b & 0x3F));
        }
    }
    free(texto);
    return r;
}

char* UTF8ToAnsi(char* texto) {
    if (!texto) return nullptr;
    unsigned char* w = (unsigned char*)texto;
    for (unsigned char* p = (unsigned char*)texto; *p; p++) {
        if ((p[0] & 0xE0) == 0xC0 && p[1] != 0) {
            *w++ = (unsigned char)(((p[0] & 3) << 6) | (p[1] & 0x7F));
            p++;
        } else {
            *w++ = *p;
        }
    }
    *w = 0;
    return texto;
}

int strlen_utf8(char* texto, int maximo) {
    if (!texto) return 0;
    int n = 0;
    const unsigned char* p = (const unsigned char*)texto;
    while (*p) {
        if (maximo > 0 && n >= maximo) break;
        if (*p == 0xC3) {
            if (p[1] == 0) break;
            p += 2;
        } else {
            p++;
        }
        n++;
    }
    return n;
}

int index_utf8(char* texto, int n) {
    if (!texto) return 0;
    if (n == 0) return (int)strlen(texto);
    int c = 0;
    const unsigned char* p = (const unsigned char*)texto;
    while (*p && c < n) {
        if (*p == 0xC3) {
            if (p[1] == 0) break;
            p += 2;
        } else {
            p++;
        }
        c++;
    }
    return (int)((const char*)p - texto);
}

int PegaToken(char parada, const char* texto, char** saida) {
    if (!saida) return 0;
    *saida = nullptr;
    if (!texto) return 0;
    size_t n = 0;
    while (texto[n] && texto[n] != '\n' && texto[n] != '\r' && texto[n] != '|' && texto[n] != ':' &&
           texto[n] != parada)
        n++;
    *saida = novaCopia(texto, n);
    return (int)n;
}

int CopiaToken(char parada, const char* texto, char* buffer, unsigned long tamanho) {
    if (!buffer) return 0;
    if (!texto) {
        if (tamanho) buffer[0] = 0;
        return 0;
    }
    unsigned long n = 0;
    while (texto[n] && texto[n] != '\n' && texto[n] != '\r' && texto[n] != parada) {
        if (tamanho != 0 && n >= tamanho - 1) break;
        buffer[n] = texto[n];
        n++;
    }
    buffer[n] = 0;
    return (int)n;
}

Fila* split(const char* texto, const char* separador) {
    Fila* lista = new Fila();
    if (!texto || !separador) return lista;
    size_t k = strlen(separador);
    size_t lt = strlen(texto);
    if (k == 0) {
        if (lt > 0) lista->put(novaCopia(texto, lt));
        return lista;
    }
    size_t inicioToken = 0;
    for (size_t i = 0; i < lt; i++) {
        bool achou = (k == 1) ? texto[i] == separador[0] : (i + k <= lt && memcmp(texto + i, separador, k) == 0);
        if (achou) {
            // An overlapping occurrence starts before the current token: empty item.
            size_t fim = i >= inicioToken ? i : inicioToken;
            lista->put(novaCopia(texto + inicioToken, fim - inicioToken));
            inicioToken = i + k;
        }
    }
    if (inicioToken < lt) lista->put(novaCopia(texto + inicioToken, lt - inicioToken));
    return lista;
}

void ApagaListaGenerica(Fila* lista) {
    if (!lista) return;
    void* item;
    while ((item = lista->get()) != nullptr) free(item);
    delete lista;
}

int sprintx(char** destino, const char* formato, ...) {
    if (!destino || !formato) return 0;
    va_list args;
    va_start(args, formato);
    int n = 0;
    char* formatado = formataNovo(formato, 50, args, &n, "FALHA SPRINTX");
    va_end(args);
    if (!formatado) {
        printf("FALHA SPRINTX\n");
        return 0;
    }
    free(*destino);
    *destino = formatado;
    return n + 1;
}

std::wstring charToWstring(const char*) {
    return std::wstring();
}

char* ParseControlCharacters(const char* texto) {
    if (!texto) return nullptr;
    std::string r;
    for (const char* p = texto; *p; p++) {
        if (*p != '\\') {
            r += *p;
            continue;
        }
        char c = p[1];
        if (c == 0) break;
        p++;
        switch (c) {
            case '"': r += '"'; break;
            case '\\': r += '\\'; break;
            case '/': r += '/'; break;
            case 'b': r += '\b'; break;
            case 't': r += '\t'; break;
            case 'n': r += '\n'; break;
            case 'f': r += '\f'; break;
            case 'r': r += '\r'; break;
            case 'u': {
                r += "\\u";
                for (int i = 0; i < 4 && p[1]; i++) r += *++p;
                break;
            }
            default: r += c;  // the backslash is dropped
        }
    }
    return novaCopia(r.data(), r.size());
}

char* InsertControlCharacters(const char* texto) {
    if (!texto) return nullptr;
    std::string r;
    for (const char* p = texto; *p; p++) {
        switch (*p) {
            case '"': r += "\\\""; break;
            case '\\': r += "\\\\"; break;
            case '\b': r += "\\b"; break;
            case '\n': r += "\\n"; break;
            case '\f': r += "\\f"; break;
            case '\r': r += "\\r"; break;
            default: r += *p;
        }
    }
    return novaCopia(r.data(), r.size());
}

char* SubStrTokenEnd(const char* texto, const char* paradas) {
    if (!texto) return nullptr;
    size_t n = paradas ? strcspn(texto, paradas) : strlen(texto);
    if (n == 0 || texto[n] == 0) return duplica(texto);
    return novaCopia(texto, n);
}

char* RecuperaStringCompleta(const char* texto, int* tamanho) {
    if (tamanho) *tamanho = 0;
    if (!texto || !*texto) return nullptr;
    char delimitador = texto[0];
    bool escapa = delimitador == '"' || delimitador == '\\';
    const char* p = texto + 1;
    while (*p) {
        if (*p == delimitador && !(escapa && p[-1] == '\\' && p - 1 > texto)) break;
        p++;
    }
    size_t n = (size_t)(p - (texto + 1));
    if (n == 0) return nullptr;
    if (tamanho) *tamanho = (int)n;
    return novaCopia(texto + 1, n);
}

const char* strchr_ocurrence(const char* texto, char c, int n) {
    if (!texto || n <= 0) return nullptr;
    // A text holds one terminator: searching on from it would leave the text.
    if (c == '\0') return n == 1 ? texto + strlen(texto) : nullptr;
    const char* p = texto;
    for (int i = 0; i < n; i++) {
        p = strchr(i == 0 ? p : p + 1, c);
        if (!p) return nullptr;
    }
    return p;
}

int containsExactSubstring(const char* a, const char* b) {
    return a && b && strstr(a, b) ? 1 : 0;
}

int miniInt(const char* texto, int n) {
    if (!texto) return 0;
    // Digits beyond the range of int saturate at INT_MAX (there is no sign).
    int v = 0;
    for (int i = 0; i < n && texto[i]; i++) {
        if (texto[i] < '0' || texto[i] > '9') break;
        int d = texto[i] - '0';
        if (v > (INT_MAX - d) / 10) return INT_MAX;
        v = v * 10 + d;
    }
    return v;
}

int CopiaTokenDefinido(char parada, const char* texto, char* buffer, int n) {
    if (!buffer) return 0;
    int i = 0;
    if (texto) {
        while (texto[i] && texto[i] != parada && i < n + 1) {
            buffer[i] = texto[i];
            i++;
        }
    }
    buffer[i] = 0;
    return i;
}

int CopiaResto(const char* texto, char** saida) {
    if (!saida) return 0;
    *saida = duplica(texto ? texto : "");
    return *saida ? (int)strlen(*saida) : 0;
}

int TamanhoToken(char parada, const char* texto) {
    if (!texto) return 0;
    int n = 0;
    while (texto[n] && texto[n] != parada) n++;
    return n;
}

char* BuscaParametroToken(const char* texto, const char* nome, char parada) {
    if (!texto || !nome) return nullptr;
    const char* p = strstr(texto, nome);
    if (!p) return nullptr;
    p += strlen(nome);
    while (*p == '=' || *p == ':' || *p == ' ' || *p == '\t') p++;
    char* r = nullptr;
    PegaToken(parada, p, &r);
    return r;
}

char* BuscaParametroIndice(int n, const char* texto) {
    if (!texto || n < 1) return nullptr;
    const char* p = strchr_ocurrence(texto, '|', n);
    if (!p) return nullptr;
    p++;
    const char* fim = strchr(p, '|');
    return novaCopia(p, fim ? (size_t)(fim - p) : strlen(p));
}
