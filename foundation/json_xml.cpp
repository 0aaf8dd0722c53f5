#include "foundation/json_xml.h"
#include "foundation/texto.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <libxml/tree.h>

#include "foundation/createxml.h"

using nlohmann::json;

namespace {

// Both converters recurse once per nesting level; deeper input is refused
// rather than allowed to exhaust the stack.
const int PROFUNDIDADE_MAXIMA = 256;

char* copia(const std::string& s) {
    return strdup(s.c_str());
}

bool branco(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// ---------------------------------------------------------------- XML to JSON

// Appends the bytes [ini, fim) as a JSON string (RFC 8259 escapes).
void escreveTextoJSON(std::string& saida, const char* ini, const char* fim) {
    static const char hex[] = "0123456789abcdef";
    saida += '"';
    for (const char* p = ini; p < fim; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        switch (c) {
        case '"': saida += "\\\""; break;
        case '\\': saida += "\\\\"; break;
        case '\b': saida += "\\b"; break;
        case '\f': saida += "\\f"; break;
        case '\n': saida += "\\n"; break;
        case '\r': saida += "\\r"; break;
        case '\t': saida += "\\t"; break;
        default:
            if (c < 0x20) {
                saida += "\\u00";
                saida += hex[c >> 4];
                saida += hex[c & 0xF];
            } else if (c < 0x80) {
                saida += static_cast<char>(c);
            } else if (int n = tamanhoUTF8(reinterpret_cast<const unsigned char*>(p)); n && p + n <= fim) {
                saida.append(p, static_cast<size_t>(n));
                p += n - 1;
            } else {
                // Not UTF-8: read as Latin-1, as host texts may be.
                saida += static_cast<char>(0xC0 | (c >> 6));
                saida += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
    }
    saida += '"';
}

void escreveMembro(std::string& saida, bool& primeiro, const std::string& nome) {
    if (!primeiro) saida += ',';
    primeiro = false;
    escreveTextoJSON(saida, nome.data(), nome.data() + nome.size());
    saida += ':';
}

// Element name of a tag text ("a", "a/", "a b='1'"): up to a blank or '/'.
std::string nomeDaTag(const char* ini, const char* fim) {
    const char* p = ini;
    while (p < fim && !branco(*p) && *p != '/') p++;
    return std::string(ini, p);
}

// Position after the terminator, or the end of the text when it is missing.
const char* depoisDe(const char* p, const char* terminador) {
    const char* f = strstr(p, terminador);
    return f ? f + strlen(terminador) : p + strlen(p);
}

// When p starts the closing tag of nome, the position after it; else p.
const char* pulaFechamento(const char* p, const std::string& nome) {
    if (p[0] != '<' || p[1] != '/') return p;
    const char* fimTag = strchr(p, '>');
    if (!fimTag) return p;
    if (nomeDaTag(p + 2, fimTag) != nome) return p;
    return fimTag + 1;
}

const char* blocoXML(std::string& saida, const std::string& nome, const char* pos, int profundidade) {
    if (!pos || *pos != '<' || profundidade > PROFUNDIDADE_MAXIMA) return nullptr;
    if (!nome.empty()) {
        escreveTextoJSON(saida, nome.data(), nome.data() + nome.size());
        saida += ':';
    }
    saida += '{';
    bool primeiro = true;
    const char* p = pos;
    while (*p) {
        if (*p != '<') {
            // Text between elements (indentation) carries nothing.
            const char* q = strchr(p, '<');
            if (!q) break;
            p = q;
            continue;
        }
        if (p[1] == '/') {
            const char* fimTag = strchr(p, '>');
            std::string fechado = nomeDaTag(p + 2, fimTag ? fimTag : p + strlen(p));
            p = fimTag ? fimTag + 1 : p + strlen(p);
            if (!nome.empty() && fechado == nome) {
                saida += '}';
                return p;
            }
            continue;   // a stray closing tag
        }
        if (p[1] == '?') { p = depoisDe(p, "?>"); continue; }
        if (strncmp(p, "<!--", 4) == 0) { p = depoisDe(p, "-->"); continue; }
        if (strncmp(p, "<![CDATA[", 9) == 0) { p = depoisDe(p, "]]>"); continue; }
        if (p[1] == '!') { p = depoisDe(p, ">"); continue; }

        const char* fimTag = strchr(p, '>');
        if (!fimTag) break;   // cut-off tag: nothing more to read
        std::string tag = nomeDaTag(p + 1, fimTag);
        if (tag.empty()) { p = fimTag + 1; continue; }
        if (fimTag[-1] == '/') {
            escreveMembro(saida, primeiro, tag);
            saida += "\"\"";
            p = fimTag + 1;
            continue;
        }
        const char* conteudo = fimTag + 1;
        const char* q = conteudo;
        while (branco(*q)) q++;
        if (*q == '<' && q[1] != '/') {
            // Child elements: a nested object.
            if (!primeiro) saida += ',';
            primeiro = false;
            p = blocoXML(saida, tag, q, profundidade + 1);
            if (!p) return nullptr;
            continue;
        }
        // Text (possibly empty) up to the next tag, kept whole.
        const char* fimTexto = strchr(conteudo, '<');
        if (!fimTexto) fimTexto = conteudo + strlen(conteudo);
        escreveMembro(saida, primeiro, tag);
        escreveTextoJSON(saida, conteudo, fimTexto);
        p = pulaFechamento(fimTexto, tag);
    }
    saida += '}';
    return p;
}

// ---------------------------------------------------------------- JSON to XML

// The JSON side is read strictly (RFC 8259): a text that is not JSON gives
// no XML, and every step of the scanner either moves forward or fails.

bool hex4(const char* p, unsigned& v) {
    v = 0;
    for (int i = 0; i < 4; i++) {
        char c = p[i];
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        v = v * 16 + d;
    }
    return true;
}

// Position after the string that starts at p (a '"'); null when it is not
// closed or is not valid JSON (raw control characters, unknown escapes,
// unpaired surrogates). Bytes that are not UTF-8 pass: host texts may be
// Latin-1, and the XML builder reads them so.
const char* fimDoTexto(const char* p) {
    p++;
    for (;;) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"') return p + 1;
        if (c < 0x20) return nullptr;   // the terminator included: cut off
        if (c == '\\') {
            char e = p[1];
            if (e == 'u') {
                unsigned v;
                if (!hex4(p + 2, v)) return nullptr;
                p += 6;
                if (v >= 0xDC00 && v <= 0xDFFF) return nullptr;
                if (v >= 0xD800 && v <= 0xDBFF) {
                    unsigned baixo;
                    if (p[0] != '\\' || p[1] != 'u' || !hex4(p + 2, baixo) || baixo < 0xDC00 || baixo > 0xDFFF)
                        return nullptr;
                    p += 6;
                }
                continue;
            }
            if (!e || !strchr("\"\\/bfnrt", e)) return nullptr;
            p += 2;
            continue;
        }
        int n = tamanhoUTF8(reinterpret_cast<const unsigned char*>(p));
        p += n ? n : 1;
    }
}

bool digito(char c) {
    return c >= '0' && c <= '9';
}

// Position after the number at p, null when it is not one.
const char* fimDoNumero(const char* p) {
    if (*p == '-') p++;
    if (*p == '0') p++;
    else if (digito(*p)) while (digito(*p)) p++;
    else return nullptr;
    if (*p == '.') {
        p++;
        if (!digito(*p)) return nullptr;
        while (digito(*p)) p++;
    }
    if (*p == 'e' || *p == 'E') {
        p++;
        if (*p == '+' || *p == '-') p++;
        if (!digito(*p)) return nullptr;
        while (digito(*p)) p++;
    }
    return p;
}

const char* pulaBrancos(const char* p) {
    while (branco(*p)) p++;
    return p;
}

// Position after the value that starts at p (any kind, nesting included);
// null when it is cut off, not JSON, or nested too deep.
const char* pulaValor(const char* p, int profundidade) {
    if (profundidade > PROFUNDIDADE_MAXIMA) return nullptr;
    switch (*p) {
    case '"':
        return fimDoTexto(p);
    case '{':
        p = pulaBrancos(p + 1);
        if (*p == '}') return p + 1;
        for (;;) {
            if (*p != '"') return nullptr;
            p = fimDoTexto(p);
            if (!p) return nullptr;
            p = pulaBrancos(p);
            if (*p != ':') return nullptr;
            p = pulaValor(pulaBrancos(p + 1), profundidade + 1);
            if (!p) return nullptr;
            p = pulaBrancos(p);
            if (*p == '}') return p + 1;
            if (*p != ',') return nullptr;
            p = pulaBrancos(p + 1);
        }
    case '[':
        p = pulaBrancos(p + 1);
        if (*p == ']') return p + 1;
        for (;;) {
            p = pulaValor(p, profundidade + 1);
            if (!p) return nullptr;
            p = pulaBrancos(p);
            if (*p == ']') return p + 1;
            if (*p != ',') return nullptr;
            p = pulaBrancos(p + 1);
        }
    case 't':
        return strncmp(p, "true", 4) == 0 ? p + 4 : nullptr;
    case 'f':
        return strncmp(p, "false", 5) == 0 ? p + 5 : nullptr;
    case 'n':
        return strncmp(p, "null", 4) == 0 ? p + 4 : nullptr;
    default:
        return fimDoNumero(p);
    }
}

// Member names become element names: anything that is not an XML name
// (without a prefix) would change the document's structure. Unlike texts,
// a name is never read as Latin-1: the builder takes UTF-8 names only.
bool nomeXMLValido(const std::string& nome) {
    return !nome.empty() && comoUTF8(nome.data(), nome.data() + nome.size()) == nome &&
           xmlValidateNCName(reinterpret_cast<const xmlChar*>(nome.c_str()), 0) == 0;
}

const char* blocoJSON(createxml* xml, const std::string& nome, const char* pos, int profundidade,
                      bool documento = false);

// A second root would replace the first one in the builder and lose it.
bool raizJaEscrita(createxml* xml, bool documento) {
    return documento && xml->Documento() && xmlDocGetRootElement(xml->Documento());
}

// An array member: objects become "<nome>Item" elements inside an element
// nome, opened at the first object; scalars and nested arrays are skipped.
// Returns the position after the ']'.
const char* arrayJSON(createxml* xml, const std::string& nome, const char* p, int profundidade, bool documento) {
    bool aberto = false;
    p = pulaBrancos(p + 1);
    if (*p != ']') {
        for (;;) {
            if (*p == '{') {
                if (!aberto) {
                    if (raizJaEscrita(xml, documento)) return nullptr;
                    if (!nomeXMLValido(nome) || xml->AbreGrupo(nome.c_str()) != 1) return nullptr;
                    aberto = true;
                }
                p = blocoJSON(xml, nome + "Item", p, profundidade + 1);
            } else {
                p = pulaValor(p, profundidade + 1);
            }
            if (!p) return nullptr;
            p = pulaBrancos(p);
            if (*p == ']') break;
            if (*p != ',') return nullptr;
            p = pulaBrancos(p + 1);
        }
    }
    if (aberto && xml->FechaGrupo() != 1) return nullptr;
    return p + 1;
}

// documento: the top-level object of a whole document, whose one object
// member becomes the root element. Returns the position after the '}'.
const char* blocoJSON(createxml* xml, const std::string& nome, const char* pos, int profundidade, bool documento) {
    if (!xml || !pos || *pos != '{' || profundidade > PROFUNDIDADE_MAXIMA) return nullptr;
    if (!nome.empty()) {
        if (!nomeXMLValido(nome) || xml->AbreGrupo(nome.c_str()) != 1) return nullptr;
    }
    const char* p = pulaBrancos(pos + 1);
    if (*p != '}') {
        for (;;) {
            if (*p != '"') return nullptr;
            // Member name as written: an escape in it is no XML name anyway.
            const char* fimNome = fimDoTexto(p);
            if (!fimNome) return nullptr;
            std::string membro(p + 1, fimNome - 1);
            p = pulaBrancos(fimNome);
            if (*p != ':') return nullptr;
            p = pulaBrancos(p + 1);

            if (*p == '{') {
                if (raizJaEscrita(xml, documento)) return nullptr;
                p = blocoJSON(xml, membro, p, profundidade + 1);
            } else if (*p == '[') {
                p = arrayJSON(xml, membro, p, profundidade, documento);
            } else {
                const char* fim = pulaValor(p, profundidade + 1);
                if (!fim) return nullptr;
                // Taken as written: escape sequences are not decoded.
                std::string valorTexto = *p == '"' ? std::string(p + 1, fim - 1) : std::string(p, fim);
                if (!nomeXMLValido(membro)) return nullptr;
                // No element open (a scalar beside the root): nothing holds it.
                xml->ElementoTexto(membro.c_str(), valorTexto.c_str());
                // A text XML cannot carry spoils the builder: no success over it.
                if (!xml->Valido()) return nullptr;
                p = fim;
            }
            if (!p) return nullptr;
            p = pulaBrancos(p);
            if (*p == '}') break;
            if (*p != ',') return nullptr;
            p = pulaBrancos(p + 1);
        }
    }
    if (!nome.empty() && xml->FechaGrupo() != 1) return nullptr;
    return p + 1;
}

// ---------------------------------------------------------------- paths

std::vector<std::string> passos(const char* caminho) {
    std::vector<std::string> v;
    const char* p = caminho;
    while (*p) {
        while (*p == '/') p++;
        if (!*p) break;
        const char* ini = p;
        while (*p && *p != '/') p++;
        v.emplace_back(ini, p);
    }
    if (v.empty()) v.emplace_back();
    return v;
}

// A step of decimal digits read as an index; false when it is not one or
// does not fit.
bool indice(const std::string& passo, size_t& i) {
    if (passo.empty() || passo.size() > 18) return false;
    i = 0;
    for (char c : passo) {
        if (c < '0' || c > '9') return false;
        i = i * 10 + static_cast<size_t>(c - '0');
    }
    return true;
}

// One step down: an index into an array, a member of an object; null when
// absent or of the wrong kind.
const json* desce(const json* atual, const std::string& passo) {
    size_t i;
    if (atual->is_array() && indice(passo, i)) return i < atual->size() ? &(*atual)[i] : nullptr;
    if (atual->is_object()) {
        auto it = atual->find(passo);
        return it == atual->end() ? nullptr : &*it;
    }
    // Digit steps that are too long for an index still name nothing in an array.
    return nullptr;
}

// Compact text of a value with one pair of surrounding quotes removed.
char* textoDoValor(const json& v) {
    std::string s;
    try {
        s = v.dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (...) {
        return nullptr;
    }
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return copia(s);
}

template <typename T>
int trocaValor(json& valor, const char* caminho, const T& novo) {
    if (valor.is_null() || !caminho) return 0;
    try {
        std::vector<std::string> v = passos(caminho);
        json* atual = &valor;
        for (size_t k = 0; k + 1 < v.size(); k++) {
            if (!atual->is_object()) return 0;
            auto it = atual->find(v[k]);
            if (it == atual->end()) return 0;
            atual = &*it;
        }
        if (atual->is_null()) *atual = json::object();
        if (!atual->is_object()) return 0;
        (*atual)[v.back()] = novo;
        return 1;
    } catch (...) {
        return 0;
    }
}

}  // namespace

// ---------------------------------------------------------------- JSON to XML

// Out of memory is the only exception the scanners can meet; it must not
// leave them.
const char* parseBlocoJSONtoXML(createxml* xml, const char* nome, const char* pos) {
    try {
        return blocoJSON(xml, nome ? nome : "", pos, 0);
    } catch (...) {
        return nullptr;
    }
}

char* parseJSONtoXML(const char* texto) {
    if (!texto || texto[0] != '{') return nullptr;
    try {
        createxml xml;
        if (xml.Inicia() != 1) return nullptr;
        const char* fim = blocoJSON(&xml, std::string(), texto, 0, true);
        // Anything but blanks after the object: not one JSON text.
        if (!fim || *pulaBrancos(fim)) return nullptr;
        // No object member: there is no root element, so no document.
        if (!xml.Documento() || !xmlDocGetRootElement(xml.Documento())) return nullptr;
        return xml.Dados();
    } catch (...) {
        return nullptr;
    }
}

// ---------------------------------------------------------------- XML to JSON

const char* parseBlocoXMLtoJSON(std::string& saida, const char* nome, const char* pos) {
    try {
        return blocoXML(saida, nome ? nome : "", pos, 0);
    } catch (...) {
        return nullptr;
    }
}

char* parseXMLtoJSON(const char* xml) {
    if (!xml || xml[0] != '<') return nullptr;
    try {
        std::string saida;
        saida.reserve(strlen(xml) + strlen(xml) / 2 + 16);
        if (!blocoXML(saida, std::string(), xml, 0)) return nullptr;
        return copia(saida);
    } catch (...) {
        return nullptr;
    }
}

// ---------------------------------------------------------------- paths

char* jsonObtemValor(const json& valor, const char* caminho) {
    if (valor.is_null() || !caminho) return nullptr;
    try {
        std::vector<std::string> v = passos(caminho);
        const json* atual = &valor;
        for (size_t k = 0; k + 1 < v.size(); k++) {
            atual = desce(atual, v[k]);
            if (!atual) return nullptr;
        }
        // The last step always names a member, never an index.
        if (!atual->is_object()) return nullptr;
        auto it = atual->find(v.back());
        if (it == atual->end()) return nullptr;
        return textoDoValor(*it);
    } catch (...) {
        return nullptr;
    }
}

char* getPropertyContentAt(const char* caminho, const json& valor) {
    return jsonObtemValor(valor, caminho);
}

json jsonObtemJson(const json& valor, const char* caminho) {
    if (valor.is_null() || !caminho) return json();
    try {
        const json* atual = &valor;
        for (const std::string& passo : passos(caminho)) {
            atual = desce(atual, passo);
            if (!atual) return json();
        }
        return *atual;
    } catch (...) {
        return json();
    }
}

json getNodeAt(const char* caminho, const json& valor) {
    return jsonObtemJson(valor, caminho);
}

int jsonIteratorFind(json& valor, const char* caminho, const char* texto) {
    if (!texto) return 0;
    return trocaValor(valor, caminho, std::string(texto));
}

int jsonIteratorFind(json& valor, const char* caminho, int numero) {
    return trocaValor(valor, caminho, numero);
}

int jsonNodeChangeContent(json& valor, const char* caminho, const char* texto) {
    return jsonIteratorFind(valor, caminho, texto);
}

int jsonNodeChangeContent(json& valor, const char* caminho, int numero) {
    return jsonIteratorFind(valor, caminho, numero);
}

char* jsonNodeGetContent(const json& objeto, const char* membro) {
    if (!membro || !objeto.is_object()) return nullptr;
    try {
        auto it = objeto.find(membro);
        if (it == objeto.end()) return nullptr;
        return textoDoValor(*it);
    } catch (...) {
        return nullptr;
    }
}

bool emptyStr(const char* texto) {
    return !texto || !*texto;
}

std::string textoJSON(const char* texto) {
    std::string r;
    const char* t = texto ? texto : "";
    escreveTextoJSON(r, t, t + strlen(t));
    return r;
}

std::string textoJSON(const std::string& texto) {
    std::string r;
    escreveTextoJSON(r, texto.data(), texto.data() + texto.size());
    return r;
}
