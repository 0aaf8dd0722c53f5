#include "service/mascara_segredos.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/texto.h"

namespace {

const char* const SEGREDOS[] = {
    "CSC",          "CscSEFAZ",     "CSCSEFAZ",    "CSCNFCe",     "CSCNFCE",      "CSRT",
    "codAtivacao",  "Senha",        "ArquivoPFX",  "chaveAcesso", "chaveParceiro", "ChaveParceiro",
    "claveAcceso",  "ClaveAcceso",  "clavePartner", "ClavePartner", "accessToken", "refreshToken",
    "token",
};

bool segredo(const std::string& nome) {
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

std::string mascaraSegredos(const char* texto) {
    if (!texto) return "(null)";
    std::string s = texto;
    std::string r;
    r.reserve(s.size());
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        char c = s[i];
        if (c == '<' && i + 1 < n && caractereNome(s[i + 1])) {
            // Start tag: mask its text content when the local name is a secret.
            size_t j = i + 1;
            while (j < n && caractereNome(s[j])) j++;
            std::string qualificado = s.substr(i + 1, j - i - 1);
            size_t dp = qualificado.rfind(':');
            std::string local = dp == std::string::npos ? qualificado : qualificado.substr(dp + 1);
            size_t fecha = s.find('>', j);
            if (fecha == std::string::npos || !segredo(local) || s[fecha - 1] == '/') {
                r.append(s, i, j - i);
                i = j;
                continue;
            }
            size_t fimValor = s.find('<', fecha + 1);
            if (fimValor == std::string::npos) fimValor = n;
            r.append(s, i, fecha + 1 - i);
            r += mascara(s.substr(fecha + 1, fimValor - fecha - 1));
            i = fimValor;
            continue;
        }
        if (c == '"') {
            // JSON string: a member name that is a secret masks the value after ':'.
            size_t j = i + 1;
            while (j < n && s[j] != '"') j += (s[j] == '\\') ? 2 : 1;
            if (j >= n) {
                r.append(s, i, std::string::npos);
                break;
            }
            std::string nome = s.substr(i + 1, j - i - 1);
            r.append(s, i, j + 1 - i);
            i = j + 1;
            size_t k = i;
            while (k < n && (s[k] == ' ' || s[k] == '\t' || s[k] == '\r' || s[k] == '\n')) k++;
            if (k >= n || s[k] != ':' || !segredo(nome)) continue;
            k++;
            while (k < n && (s[k] == ' ' || s[k] == '\t' || s[k] == '\r' || s[k] == '\n')) k++;
            r.append(s, i, k - i);
            i = k;
            if (i < n && s[i] == '"') {
                size_t f = i + 1;
                while (f < n && s[f] != '"') f += (s[f] == '\\') ? 2 : 1;
                if (f > n) f = n;
                r += '"';
                r += mascara(s.substr(i + 1, f - i - 1));
                if (f < n) r += '"';
                i = f < n ? f + 1 : n;
            } else {
                size_t f = i;
                while (f < n && s[f] != ',' && s[f] != '}' && s[f] != ']' && s[f] != ' ' && s[f] != '\n') f++;
                r += mascara(s.substr(i, f - i));
                i = f;
            }
            continue;
        }
        r += c;
        i++;
    }
    return r;
}
