#ifndef KOVRENA_TESTS_FUZZ_MASCARA_REFERENCIA_H
#define KOVRENA_TESTS_FUZZ_MASCARA_REFERENCIA_H

// The secret masker in its plain form, before the single-pass scan, kept
// only as the reference the fast one must match byte for byte (tests and
// fuzzing).
#include <stdlib.h>
#include <string.h>

#include <string>
#include <string_view>

#include "foundation/texto.h"

namespace mascara_referencia {

const std::string_view SEGREDOS[] = {
    "CSC",          "CscSEFAZ",     "CSCSEFAZ",    "CSCNFCe",     "CSCNFCE",      "CSRT",
    "codAtivacao",  "Senha",        "ArquivoPFX",  "chaveAcesso", "chaveParceiro", "ChaveParceiro",
    "claveAcceso",  "ClaveAcceso",  "clavePartner", "ClavePartner", "accessToken", "refreshToken",
    "token",        "EmpCSC",       "signAC",
};

// Called for every element and string of long documents: no copies, and a
// name of another length is dismissed without comparing its bytes.
inline bool segredo(std::string_view nome) {
    if (nome.size() < 3 || nome.size() > 13) return false;
    for (std::string_view s : SEGREDOS)
        if (nome == s) return true;
    return false;
}

// Bytes that may start an element or a member, and the first letters of the
// secret names: looked up, as almost every byte of a document starts nothing.
struct Tabelas {
    bool especial[256] = {};
    bool primeira[256] = {};
    Tabelas() {
        for (unsigned char c : {'<', '&', '"', '\\'}) especial[c] = true;
        for (std::string_view s : SEGREDOS) primeira[(unsigned char)s[0]] = true;
    }
};

inline const Tabelas& tabelas() {
    static const Tabelas t;
    return t;
}

inline bool caractereNome(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':';
}

inline std::string mascara(std::string_view v) {
    std::string valor(v);
    char* m = mascaraDados(const_cast<char*>(valor.c_str()), '*');
    std::string r = m ? m : "";
    free(m);
    return r;
}


inline bool comeca(std::string_view s, size_t i, const char* p) {
    return s.compare(i, strlen(p), p) == 0;
}

inline size_t pulaBrancos(std::string_view s, size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) i++;
    return i;
}

// An element start at i, written raw ("<") or escaped ("&lt;", as a returned
// document shows inside a reply). Returns the position after the value when
// the element is a secret (its value masked into r), else 0.
inline size_t elemento(std::string_view s, size_t i, std::string& r) {
    bool escapado = comeca(s, i, "&lt;");
    size_t j = i + (escapado ? 4 : 1);
    size_t inicioNome = j;
    while (j < s.size() && caractereNome(s[j])) j++;
    if (j == inicioNome) return 0;
    std::string_view nome(s.data() + inicioNome, j - inicioNome);
    size_t dp = nome.rfind(':');
    if (dp != std::string_view::npos) nome.remove_prefix(dp + 1);
    if (!segredo(nome)) return 0;
    const char* fimTag = escapado ? "&gt;" : ">";
    size_t f = s.find(fimTag, j);
    if (f == std::string::npos || s[f - 1] == '/') return 0;
    f += strlen(fimTag);
    const char* abre = escapado ? "&lt;![CDATA[" : "<![CDATA[";
    if (comeca(s, f, abre)) {
        size_t a = f + strlen(abre);
        size_t c = s.find(escapado ? "]]&gt;" : "]]>", a);
        if (c == std::string::npos) c = s.size();
        r.append(s, i, a - i);
        r += mascara(s.substr(a, c - a));
        return c;
    }
    size_t v = s.find(escapado ? "&lt;" : "<", f);
    if (v == std::string::npos) v = s.size();
    r.append(s, i, f - i);
    r += mascara(s.substr(f, v - f));
    return v;
}

// A JSON member name at i, raw ("\"") or inside a JSON string ("\\\"").
// Returns the position after the value when the member is a secret (its
// value masked into r), else 0.
inline size_t membro(std::string_view s, size_t i, std::string& r) {
    bool escapado = s[i] == '\\';
    const char* aspas = escapado ? "\\\"" : "\"";
    size_t q = strlen(aspas);
    size_t inicioNome = i + q;
    size_t fimNome = s.find(aspas, inicioNome);
    if (fimNome == std::string::npos) return 0;
    if (!segredo(std::string_view(s.data() + inicioNome, fimNome - inicioNome))) return 0;
    size_t k = pulaBrancos(s, fimNome + q);
    if (k >= s.size() || s[k] != ':') return 0;
    k = pulaBrancos(s, k + 1);
    r.append(s, i, k - i);
    if (comeca(s, k, aspas)) {
        size_t f = k + q;
        if (!escapado) {
            while (f < s.size() && s[f] != '"') f += s[f] == '\\' ? 2 : 1;
        } else {
            // The value's own escapes come escaped once more: two
            // backslashes are one of the value's and take the next
            // (escaped) character with it.
            while (f < s.size() && !comeca(s, f, aspas)) {
                if (comeca(s, f, "\\\\")) {
                    f += 2;
                    if (f < s.size()) f += s[f] == '\\' ? 2 : 1;
                } else {
                    f++;
                }
            }
        }
        if (f > s.size()) f = s.size();
        r += aspas;
        r += mascara(s.substr(k + q, f - k - q));
        if (f < s.size()) r += aspas;
        return f < s.size() ? f + q : s.size();
    }
    size_t f = k;
    while (f < s.size() && s[f] != ',' && s[f] != '}' && s[f] != ']' && s[f] != ' ' && s[f] != '\n' && s[f] != '\\')
        f++;
    r += mascara(s.substr(k, f - k));
    return f;
}

inline std::string mascaraSegredosReferencia(const char* texto) {
    if (!texto) return "(null)";
    const std::string_view s(texto);
    const char* p = texto;
    const size_t n = s.size();
    const Tabelas& t = tabelas();
    std::string r;
    r.reserve(n);
    size_t i = 0;
    while (i < n) {
        // The text up to the next byte that may start something goes as one run.
        size_t c = i;
        while (c < n && !t.especial[(unsigned char)p[c]]) c++;
        r.append(p + i, c - i);
        i = c;
        if (i >= n) break;
        size_t depois = 0;
        const char ch = p[i];
        if (ch == '<' || (ch == '&' && comeca(s, i, "&lt;"))) depois = elemento(s, i, r);
        else if (ch == '"' ? t.primeira[(unsigned char)p[i + 1]]
                           : (ch == '\\' && p[i + 1] == '"' && t.primeira[(unsigned char)p[i + 2]]))
            depois = membro(s, i, r);   // a name no secret starts with is passed over
        if (depois) {
            i = depois;
        } else {
            r += ch;
            i++;
        }
    }
    return r;
}

}  // namespace mascara_referencia

#endif
