#include "service/mascara_segredos.h"

#include <stdlib.h>
#include <string.h>

#include <string_view>

#include "foundation/texto.h"

namespace {

const char* const SEGREDOS[] = {
    "CSC",          "CscSEFAZ",     "CSCSEFAZ",    "CSCNFCe",     "CSCNFCE",      "CSRT",
    "codAtivacao",  "Senha",        "ArquivoPFX",  "chaveAcesso", "chaveParceiro", "ChaveParceiro",
    "claveAcceso",  "ClaveAcceso",  "clavePartner", "ClavePartner", "accessToken", "refreshToken",
    "token",        "EmpCSC",
};

// Called for every element and string of long documents: no copies.
bool segredo(std::string_view nome) {
    for (const char* s : SEGREDOS)
        if (nome == s) return true;
    return false;
}

bool caractereNome(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':';
}

std::string mascara(const std::string& valor) {
    char* m = mascaraDados(const_cast<char*>(valor.c_str()), '*');
    std::string r = m ? m : "";
    free(m);
    return r;
}

}  // namespace

namespace {

bool comeca(const std::string& s, size_t i, const char* p) {
    return s.compare(i, strlen(p), p) == 0;
}

size_t pulaBrancos(const std::string& s, size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) i++;
    return i;
}

// An element start at i, written raw ("<") or escaped ("&lt;", as a returned
// document shows inside a reply). Returns the position after the value when
// the element is a secret (its value masked into r), else 0.
size_t elemento(const std::string& s, size_t i, std::string& r) {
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
    size_t v = s.find(escapado ? "&lt;" : "<", f);
    if (v == std::string::npos) v = s.size();
    r.append(s, i, f - i);
    r += mascara(s.substr(f, v - f));
    return v;
}

// A JSON member name at i, raw ("\"") or inside a JSON string ("\\\"").
// Returns the position after the value when the member is a secret (its
// value masked into r), else 0.
size_t membro(const std::string& s, size_t i, std::string& r) {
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
        while (f < s.size() && !comeca(s, f, aspas)) f += (!escapado && s[f] == '\\') ? 2 : 1;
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

}  // namespace

std::string mascaraSegredos(const char* texto) {
    if (!texto) return "(null)";
    const std::string s = texto;
    std::string r;
    r.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        size_t depois = 0;
        // The first byte decides before any comparison: most bytes start nothing.
        const char c = s[i];
        if (c == '<' || (c == '&' && comeca(s, i, "&lt;"))) depois = elemento(s, i, r);
        else if (c == '"' || (c == '\\' && comeca(s, i, "\\\""))) depois = membro(s, i, r);
        if (depois) {
            i = depois;
        } else {
            r += s[i];
            i++;
        }
    }
    return r;
}
