#include "foundation/mascara_segredos.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/mascara.h"
#include "foundation/texto.h"

namespace {

constexpr std::string_view SEGREDOS[] = {
    "CSC",          "CscSEFAZ",     "CSCSEFAZ",    "CSCNFCe",     "CSCNFCE",      "CSRT",
    "codAtivacao",  "Senha",        "ArquivoPFX",  "chaveAcesso", "chaveParceiro", "ChaveParceiro",
    "claveAcceso",  "ClaveAcceso",  "clavePartner", "ClavePartner", "accessToken", "refreshToken",
    "token",        "EmpCSC",       "signAC",
};

constexpr size_t MENOR_NOME = 3;
constexpr size_t MAIOR_NOME = 13;

// Lookups for the bytes of long documents: what may start an element or a
// member, what a name is made of, and which first and last bytes the secret
// names of each length have, so almost every name is dismissed without
// comparing it.
struct Tabelas {
    bool especial[256] = {};
    bool nome[256] = {};
    bool primeira[256] = {};
    bool primeiraPorTamanho[MAIOR_NOME + 1][256] = {};
    bool ultimaPorTamanho[MAIOR_NOME + 1][256] = {};
    // The first two bytes of some secret name, a bit per second byte.
    uint32_t inicio[256][8] = {};
    constexpr Tabelas() {
        for (unsigned char c : {'<', '&', '"', '\\', ':'}) especial[c] = true;
        for (int c = 0; c < 256; c++)
            nome[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-' || c == '.' || c == ':';
        for (std::string_view s : SEGREDOS) {
            primeira[(unsigned char)s[0]] = true;
            primeiraPorTamanho[s.size()][(unsigned char)s[0]] = true;
            ultimaPorTamanho[s.size()][(unsigned char)s.back()] = true;
            const unsigned char b = (unsigned char)s[1];
            inicio[(unsigned char)s[0]][b / 32] |= 1u << (b % 32);
        }
    }
    // A name starting at p may be a secret without a namespace prefix.
    bool podeComecar(const char* p) const {
        const unsigned char a = (unsigned char)p[0], b = (unsigned char)p[1];
        return (inicio[a][b / 32] >> (b % 32)) & 1u;
    }
};

constexpr Tabelas TABELAS;

bool segredo(const char* nome, size_t tamanho) {
    if (tamanho < MENOR_NOME || tamanho > MAIOR_NOME) return false;
    if (!TABELAS.primeiraPorTamanho[tamanho][(unsigned char)nome[0]] ||
        !TABELAS.ultimaPorTamanho[tamanho][(unsigned char)nome[tamanho - 1]])
        return false;   // CNPJ, CST, CPF...
    for (std::string_view s : SEGREDOS)
        if (s.size() == tamanho && memcmp(s.data(), nome, tamanho) == 0) return true;
    return false;
}

// signAC is signed inside every CF-e: a reply carries the coupon whole, so
// it is masked in the log but never taken out of a document.
bool assinadoNoDocumento(const char* nome, size_t tamanho) {
    return tamanho == 6 && memcmp(nome, "signAC", 6) == 0;
}

#if defined(__SSE2__)
// One bit for each of the sixteen bytes at p that may start an element or a
// member, or end an element's namespace prefix.
unsigned especiaisDoBloco(const char* p) {
    const __m128i menor = _mm_set1_epi8('<'), e = _mm_set1_epi8('&');
    const __m128i aspas = _mm_set1_epi8('"'), barra = _mm_set1_epi8('\\'), doisPontos = _mm_set1_epi8(':');
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i achados = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, menor), _mm_cmpeq_epi8(v, e)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, aspas), _mm_cmpeq_epi8(v, barra)));
    return (unsigned)_mm_movemask_epi8(_mm_or_si128(achados, _mm_cmpeq_epi8(v, doisPontos)));
}
#endif

// The scan of one text: the input is copied to the result only when a secret
// is found (the text before it in one piece) and once at the end, so a text
// with no secret costs one copy.
class Varredura {
public:
    Varredura(const char* texto, size_t tamanho, bool apaga = false) : p(texto), n(tamanho), apaga(apaga) {}

    // True when a secret was masked: the result is then in r, else the text
    // stands as it is. The bytes [pulaInicio, pulaFim) are not looked at:
    // the caller knows no secret starts there.
    template <bool PULA>
    bool executa(size_t pulaInicio = 0, size_t pulaFim = 0);
    std::string r;
    // Whether some element or member named as a secret was seen, masked or
    // not (an empty or unclosed one is not).
    bool nomeSecreto = false;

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
    size_t elementoComPrefixo(size_t i);
    size_t membro(size_t i);
    size_t trata(size_t i);

    const char* p;
    const size_t n;
    // Values go whole (a reply), not masked (the log).
    const bool apaga;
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
    copiado = fimValor;
    if (apaga) return;
    // The one masking rule (mascaraDados) on the value, in place in the result.
    const size_t l = fimValor - inicio;
    const size_t manter = l >= 12 ? 3 : l >= 10 ? 2 : l >= 5 ? 1 : 0;
    r.append(p + inicio, manter);
    r.append(l - 2 * manter, '*');
    r.append(p + fimValor - manter, manter);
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
    nomeSecreto = true;
    if (apaga && assinadoNoDocumento(p + local, j - local)) return 0;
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

// The ':' at i, when it ends the namespace prefix of an element's name: that
// element, as elemento reads it from its start. Names without a prefix are
// dismissed at their start by their first two bytes (trata), those with one
// come here.
size_t Varredura::elementoComPrefixo(size_t i) {
    const Tabelas& t = TABELAS;
    size_t k = i;
    while (k > 0 && t.nome[(unsigned char)p[k - 1]]) k--;
    if (k > 0 && p[k - 1] == '<') return elemento(k - 1);
    if (k >= 4 && memcmp(p + k - 4, "&lt;", 4) == 0) return elemento(k - 4);
    return 0;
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
    nomeSecreto = true;
    if (apaga && assinadoNoDocumento(p + inicioNome, fimNome - inicioNome)) return 0;
    size_t k = pulaBrancos(fimNome + q);
    if (k >= n || p[k] != ':') return 0;
    k = pulaBrancos(k + 1);
    if (comeca(k, aspas, q)) {
        size_t f = k + q;
        if (!escapado) {
            while (f < n && p[f] != '"') f += p[f] == '\\' ? 2 : 1;
        } else {
            // Inside a JSON string the value's own escapes are escaped once
            // more: two backslashes are one of the value's, which takes the
            // (escaped) character after it, so backslash x3 + quote is a
            // quote in the value; backslash + quote ends it.
            while (f < n && !comeca(f, aspas, q)) {
                if (comeca(f, "\\\\", 2)) {
                    f += 2;
                    if (f < n) f += p[f] == '\\' ? 2 : 1;
                } else {
                    f++;
                }
            }
        }
        if (f > n) f = n;
        mascara(k + q, f);
        return f < n ? f + q : n;
    }
    size_t f = k;
    while (f < n && p[f] != ',' && p[f] != '}' && p[f] != ']' && p[f] != ' ' && p[f] != '\n' && p[f] != '\\') f++;
    mascara(k, f);
    return f;
}

// What starts at the special byte i: the position after a masked value, or
// 0 when nothing was masked there.
inline __attribute__((always_inline)) size_t Varredura::trata(size_t i) {
    const Tabelas& t = TABELAS;
    const char ch = p[i];
    // Not "</", "<?", "<!"; a name with a prefix is taken at its ':'.
    if (ch == '<') return t.nome[(unsigned char)p[i + 1]] && t.podeComecar(p + i + 1) ? elemento(i) : 0;
    if (ch == '&')
        return comeca(i, "&lt;", 4) && t.nome[(unsigned char)p[i + 4]] && t.podeComecar(p + i + 4) ? elemento(i) : 0;
    if (ch == ':') return elementoComPrefixo(i);
    // A name no secret starts with is passed over.
    if (ch == '"') return t.primeira[(unsigned char)p[i + 1]] ? membro(i) : 0;
    return p[i + 1] == '"' && t.primeira[(unsigned char)p[i + 2]] ? membro(i) : 0;
}

template <bool PULA>
bool Varredura::executa(size_t pulaInicio, size_t pulaFim) {
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time, each special byte of a block taken from its
    // mask in turn; those inside a value just masked are passed over.
    while (n - i >= 16) {
        if (PULA && i >= pulaInicio && i < pulaFim) {
            i = pulaFim;
            continue;
        }
        const size_t bloco = i;
        for (unsigned bits = especiaisDoBloco(p + bloco); bits; bits &= bits - 1) {
            const size_t k = bloco + (size_t)__builtin_ctz(bits);
            if (k < i) continue;
            if (PULA && k >= pulaInicio && k < pulaFim) {
                i = pulaFim;
                continue;
            }
            const size_t depois = trata(k);
            i = depois ? depois : k + 1;
        }
        if (i < bloco + 16) i = bloco + 16;
    }
#endif
    for (; i < n; i++) {
        if (PULA && i >= pulaInicio && i < pulaFim) {
            i = pulaFim - 1;
            continue;
        }
        if (!TABELAS.especial[(unsigned char)p[i]]) continue;
        const size_t depois = trata(i);
        if (depois) i = depois - 1;
    }
    if (copiado == 0) return false;
    r.append(p + copiado, n - copiado);
    return true;
}

// The last long text of this thread in which the scan saw no secret name:
// the debug copy, the log line and the message of one document mask the
// same bytes, scanned once. Only such a text is kept, so the copy holds no
// secret.
constexpr size_t LEMBRADO_MINIMO = 4096;
constexpr size_t LEMBRADO_MAXIMO = 1u << 20;

// Reached only for a long text: a thread that has one keeps the library
// mapped until the thread ends (as the exports' result buffers do), so a
// host that only configures and logs can still unload it.
std::string& ultimoSemSegredo() {
    thread_local std::string t;
    return t;
}

bool lembrado(const char* texto, size_t n) {
    if (n < LEMBRADO_MINIMO) return false;
    const std::string& u = ultimoSemSegredo();
    return u.size() == n && memcmp(u.data(), texto, n) == 0;
}

void lembra(const Varredura& v, const char* texto, size_t n) {
    if (!v.nomeSecreto && n >= LEMBRADO_MINIMO && n <= LEMBRADO_MAXIMO) ultimoSemSegredo().assign(texto, n);
}

}  // namespace

std::string mascaraSegredos(const char* texto) {
    if (!texto) return "(null)";
    const size_t n = strlen(texto);
    if (lembrado(texto, n)) return std::string(texto, n);
    Varredura v(texto, n);
    if (!v.executa<false>()) return std::string(texto, n);
    return std::move(v.r);
}

const char* mascaraSegredos(const char* texto, std::string& guarda) {
    if (!texto) return "(null)";
    const size_t n = strlen(texto);
    if (lembrado(texto, n)) return texto;
    Varredura v(texto, n);
    if (!v.executa<false>()) return texto;
    guarda = std::move(v.r);
    return guarda.c_str();
}

const char* mascaraSegredosLembrando(const char* texto, std::string& guarda) {
    if (!texto) return "(null)";
    const size_t n = strlen(texto);
    if (lembrado(texto, n)) return texto;
    Varredura v(texto, n);
    const bool mascarou = v.executa<false>();
    lembra(v, texto, n);
    if (!mascarou) return texto;
    guarda = std::move(v.r);
    return guarda.c_str();
}

const char* mascaraSegredos(const char* texto, std::string& guarda, size_t inicioLimpo, size_t fimLimpo) {
    if (!texto) return "(null)";
    const size_t n = strlen(texto);
    // Without a '>' before and a '<' (or the end) after it, a name could
    // run into the stretch from outside: the whole text is scanned.
    const bool pula = inicioLimpo > 0 && inicioLimpo < fimLimpo && fimLimpo <= n && texto[inicioLimpo - 1] == '>' &&
                      (fimLimpo == n || texto[fimLimpo] == '<');
    Varredura v(texto, n);
    if (!(pula ? v.executa<true>(inicioLimpo, fimLimpo) : v.executa<false>())) return texto;
    guarda = std::move(v.r);
    return guarda.c_str();
}

std::string apagaSegredos(const char* texto) {
    if (!texto) return "";
    const size_t n = strlen(texto);
    Varredura v(texto, n, true);
    if (!v.executa<false>()) return std::string(texto, n);
    return std::move(v.r);
}

bool segredoDeResposta(std::string_view nome) {
    return segredo(nome.data(), nome.size()) && !assinadoNoDocumento(nome.data(), nome.size());
}

bool semNomesSecretos(const char* texto) {
    if (!texto) return false;
    const size_t tamanho = strlen(texto);
    if (lembrado(texto, tamanho)) return true;
    Varredura v(texto, tamanho);
    v.executa<false>();
    lembra(v, texto, tamanho);
    return !v.nomeSecreto;
}

namespace {
// A settings line names its keys as a person writes them: "ChaveAcesso=" is
// the service key there, not a document's access key.
bool segredoEmLinha(const std::string& nome) {
    for (std::string_view s : SEGREDOS)
        if (s.size() == nome.size() && strncasecmp(s.data(), nome.data(), s.size()) == 0) return true;
    return false;
}
}  // namespace

std::string mascaraDadosConfiguracao(const char* texto, bool (*mascarada)(const char* nome)) {
    std::string t = mascaraSegredos(texto);
    if (!texto) return t;
    std::string r;
    r.reserve(t.size());
    for (size_t i = 0; i <= t.size();) {
        size_t fim = t.find('\n', i);
        if (fim == std::string::npos) fim = t.size();
        std::string linha = t.substr(i, fim - i);
        size_t igual = linha.find('=');
        if (igual != std::string::npos) {
            size_t a = linha.find_first_not_of(" \t");
            size_t b = linha.find_last_not_of(" \t", igual == 0 ? 0 : igual - 1);
            std::string nome = a < igual && b != std::string::npos && b >= a ? linha.substr(a, b - a + 1) : "";
            if (!nome.empty() && (segredoEmLinha(nome) || (mascarada && mascarada(nome.c_str())))) {
                size_t v = linha.find_first_not_of(" \t", igual + 1);
                size_t w = linha.find_last_not_of(" \t\r");
                if (v != std::string::npos && w != std::string::npos && w >= v)
                    linha = linha.substr(0, v) + mascaraParaLog(linha.substr(v, w - v + 1).c_str()) + linha.substr(w + 1);
            }
        }
        r += linha;
        if (fim < t.size()) r += '\n';
        i = fim + 1;
    }
    return r;
}
