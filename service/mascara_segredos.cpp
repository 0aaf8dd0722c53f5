#include "service/mascara_segredos.h"

#include <stdlib.h>
#include <string.h>

#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/texto.h"

namespace {

constexpr std::string_view SEGREDOS[] = {
    "CSC",          "CscSEFAZ",     "CSCSEFAZ",    "CSCNFCe",     "CSCNFCE",      "CSRT",
    "codAtivacao",  "Senha",        "ArquivoPFX",  "chaveAcesso", "chaveParceiro", "ChaveParceiro",
    "claveAcceso",  "ClaveAcceso",  "clavePartner", "ClavePartner", "accessToken", "refreshToken",
    "token",        "EmpCSC",
};

constexpr size_t MENOR_NOME = 3;
constexpr size_t MAIOR_NOME = 13;

// Lookups for the bytes of long documents: what may start an element or a
// member, what a name is made of, and which first bytes the secret names of
// each length have, so almost every name is dismissed without comparing it.
struct Tabelas {
    bool especial[256] = {};
    bool nome[256] = {};
    bool primeira[256] = {};
    bool primeiraPorTamanho[MAIOR_NOME + 1][256] = {};
    constexpr Tabelas() {
        for (unsigned char c : {'<', '&', '"', '\\'}) especial[c] = true;
        for (int c = 0; c < 256; c++)
            nome[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-' || c == '.' || c == ':';
        for (std::string_view s : SEGREDOS) {
            primeira[(unsigned char)s[0]] = true;
            primeiraPorTamanho[s.size()][(unsigned char)s[0]] = true;
        }
    }
};

constexpr Tabelas TABELAS;

bool segredo(const char* nome, size_t tamanho) {
    if (tamanho < MENOR_NOME || tamanho > MAIOR_NOME) return false;
    if (!TABELAS.primeiraPorTamanho[tamanho][(unsigned char)nome[0]]) return false;
    for (std::string_view s : SEGREDOS)
        if (s.size() == tamanho && memcmp(s.data(), nome, tamanho) == 0) return true;
    return false;
}

// The first byte at or after i that may start an element or a member; n when
// none. Sixteen bytes at a time where the processor allows.
size_t proximoEspecial(const char* p, size_t i, size_t n) {
#if defined(__SSE2__)
    const __m128i menor = _mm_set1_epi8('<'), e = _mm_set1_epi8('&');
    const __m128i aspas = _mm_set1_epi8('"'), barra = _mm_set1_epi8('\\');
    for (; n - i >= 16; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i achados = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, menor), _mm_cmpeq_epi8(v, e)),
                                             _mm_or_si128(_mm_cmpeq_epi8(v, aspas), _mm_cmpeq_epi8(v, barra)));
        const int bits = _mm_movemask_epi8(achados);
        if (bits) return i + (size_t)__builtin_ctz((unsigned)bits);
    }
#endif
    while (i < n && !TABELAS.especial[(unsigned char)p[i]]) i++;
    return i;
}

// The scan of one text: the input is copied to the result only when a secret
// is found (the text before it in one piece) and once at the end, so a text
// with no secret costs one copy.
class Varredura {
public:
    Varredura(const char* texto, size_t tamanho) : p(texto), n(tamanho) {}

    // True when a secret was masked: the result is then in r, else the text
    // stands as it is.
    bool executa();
    std::string r;

private:
    bool comeca(size_t i, const char* prefixo, size_t tamanho) const {
        return n - i >= tamanho && memcmp(p + i, prefixo, tamanho) == 0;
    }
    size_t pulaBrancos(size_t i) const {
        while (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n')) i++;
        return i;
    }
    // The first place of the marker (one byte, or two) at or after i; n when none.
    size_t procura(size_t i, const char* marcador, size_t tamanho) const;
    // Everything from the last copied byte up to fim goes to the result as it stands,
    // then the value [inicio, fimValor) masked.
    void mascara(size_t inicio, size_t fimValor);
    size_t elemento(size_t i);
    size_t membro(size_t i);

    const char* p;
    const size_t n;
    size_t copiado = 0;
};

size_t Varredura::procura(size_t i, const char* marcador, size_t tamanho) const {
    while (i < n) {
        const void* achado = memchr(p + i, marcador[0], n - i);
        if (!achado) return n;
        i = (size_t)((const char*)achado - p);
        if (comeca(i, marcador, tamanho)) return i;
        i++;
    }
    return n;
}

void Varredura::mascara(size_t inicio, size_t fimValor) {
    if (r.capacity() == 0) r.reserve(n);
    r.append(p + copiado, inicio - copiado);
    // The one masking rule (mascaraDados) on the value, in place in the result.
    const size_t l = fimValor - inicio;
    const size_t manter = l >= 12 ? 3 : l >= 10 ? 2 : l >= 5 ? 1 : 0;
    r.append(p + inicio, manter);
    r.append(l - 2 * manter, '*');
    r.append(p + fimValor - manter, manter);
    copiado = fimValor;
}

// An element start at i, written raw ("<") or escaped ("&lt;", as a returned
// document shows inside a reply). Returns the position after the value when
// the element is a secret (its value masked), else 0.
size_t Varredura::elemento(size_t i) {
    const Tabelas& t = TABELAS;
    const bool escapado = p[i] == '&';
    size_t j = i + (escapado ? 4 : 1);
    const size_t inicioNome = j;
    size_t local = j;   // after the last ':' (a namespace prefix is not the name)
    while (j < n && t.nome[(unsigned char)p[j]]) {
        if (p[j] == ':') local = j + 1;
        j++;
    }
    if (j == inicioNome || !segredo(p + local, j - local)) return 0;
    const size_t f = escapado ? procura(j, "&gt;", 4) : procura(j, ">", 1);
    if (f == n || p[f - 1] == '/') return 0;
    const size_t inicioValor = f + (escapado ? 4 : 1);
    // A value in a CDATA section: what the section holds is the secret.
    const size_t abre = escapado ? 12 : 9;
    if (comeca(inicioValor, escapado ? "&lt;![CDATA[" : "<![CDATA[", abre)) {
        const size_t c = escapado ? procura(inicioValor + abre, "]]&gt;", 6) : procura(inicioValor + abre, "]]>", 3);
        mascara(inicioValor + abre, c);
        return c;
    }
    const size_t v = escapado ? procura(inicioValor, "&lt;", 4) : procura(inicioValor, "<", 1);
    mascara(inicioValor, v);
    return v;
}

// A JSON member name at i, raw ("\"") or inside a JSON string ("\\\"").
// Returns the position after the value when the member is a secret (its
// value masked), else 0.
size_t Varredura::membro(size_t i) {
    const bool escapado = p[i] == '\\';
    const char* aspas = escapado ? "\\\"" : "\"";
    const size_t q = escapado ? 2 : 1;
    const size_t inicioNome = i + q;
    const size_t fimNome = procura(inicioNome, aspas, q);
    if (fimNome == n || !segredo(p + inicioNome, fimNome - inicioNome)) return 0;
    size_t k = pulaBrancos(fimNome + q);
    if (k >= n || p[k] != ':') return 0;
    k = pulaBrancos(k + 1);
    if (comeca(k, aspas, q)) {
        size_t f = k + q;
        while (f < n && !comeca(f, aspas, q)) f += (!escapado && p[f] == '\\') ? 2 : 1;
        if (f > n) f = n;
        mascara(k + q, f);
        return f < n ? f + q : n;
    }
    size_t f = k;
    while (f < n && p[f] != ',' && p[f] != '}' && p[f] != ']' && p[f] != ' ' && p[f] != '\n' && p[f] != '\\') f++;
    mascara(k, f);
    return f;
}

bool Varredura::executa() {
    const Tabelas& t = TABELAS;
    size_t i = 0;
    while (i < n) {
        i = proximoEspecial(p, i, n);
        if (i >= n) break;
        size_t depois = 0;
        const char ch = p[i];
        if (ch == '<') depois = t.nome[(unsigned char)p[i + 1]] ? elemento(i) : 0;   // not "</", "<?", "<!"
        else if (ch == '&' && comeca(i, "&lt;", 4)) depois = elemento(i);
        else if (ch == '"' ? t.primeira[(unsigned char)p[i + 1]]
                           : (ch == '\\' && p[i + 1] == '"' && t.primeira[(unsigned char)p[i + 2]]))
            depois = membro(i);   // a name no secret starts with is passed over
        i = depois ? depois : i + 1;
    }
    if (copiado == 0) return false;
    r.append(p + copiado, n - copiado);
    return true;
}

}  // namespace

std::string mascaraSegredos(const char* texto) {
    if (!texto) return "(null)";
    const size_t n = strlen(texto);
    Varredura v(texto, n);
    if (!v.executa()) return std::string(texto, n);
    return std::move(v.r);
}

const char* mascaraSegredos(const char* texto, std::string& guarda) {
    if (!texto) return "(null)";
    Varredura v(texto, strlen(texto));
    if (!v.executa()) return texto;
    guarda = std::move(v.r);
    return guarda.c_str();
}
