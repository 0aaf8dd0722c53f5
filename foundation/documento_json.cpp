/*
 * Holds one JSON document in two forms, the loaded text and the parsed value, and answers path
 * queries and edits on it. Loading checks the nesting, parses the text and stores both forms.
 * Queries and edits work on the value alone, while the text and Base64 getters read the text, so
 * after an edit sincroniza must run before they show it. A flag, cleared by loads and edits,
 * records whether both forms agree.
 */
#include "foundation/documento_json.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/digitos.h"
#include "foundation/json_xml.h"
#include "foundation/log.h"
#include "foundation/texto.h"

using nlohmann::json;

namespace {

// Deeper nesting than any fiscal layout needs; refused before parsing because
// dumping and destroying a value recurse once per level.
const int PROFUNDIDADE_MAXIMA = 512;

// Counts open brackets outside strings in one pass without recursion: 512 open levels pass, the
// 513th is refused. Syntax is left to the parser.
bool profundidadeAceitavel(const char* t) {
    int nivel = 0;
    bool emTexto = false;
    for (const char* p = t; *p; p++) {
        if (emTexto) {
            // Skips the escaped character, so \" does not end the string; the p[1] test keeps a
            // final backslash from carrying p past the terminator.
            if (*p == '\\' && p[1]) p++;
            else if (*p == '"') emTexto = false;
        } else if (*p == '"') {
            emTexto = true;
        } else if (*p == '{' || *p == '[') {
            if (++nivel > PROFUNDIDADE_MAXIMA) return false;
        } else if (*p == '}' || *p == ']') {
            nivel--;
        }
    }
    return true;
}

}  // namespace

// The pointers and result slots start null because loading, jpath and the destructor free them
// unconditionally.
DocumentoJSON::DocumentoJSON()
    : texto(nullptr), base64(nullptr), nomeDoc(nullptr), resultados{}, posicaoAnel(0),
      numeroOrigem(0), serieOrigem(0), valor(nullptr), tamanho(0), valorIgualTexto(false) {}

DocumentoJSON::DocumentoJSON(const char* t) : DocumentoJSON() {
    carregaDocumento(t);
}

DocumentoJSON::~DocumentoJSON() {
    free(texto);
    free(base64);
    free(nomeDoc);
    for (char*& r : resultados) free(r);
}

// Returns 1 when the text parses, else 0. A refused text still replaces texto, while valor keeps
// the previous document and valorIgualTexto stays false. The argument must not point into texto,
// which is freed first.
int DocumentoJSON::carregaDocumento(const char* t) {
    free(texto);
    texto = nullptr;
    tamanho = 0;
    valorIgualTexto = false;
    if (!t) return 0;
    texto = strdup(t);
    if (!texto) return 0;
    tamanho = strlen(texto);

    const bool ehArray = texto[0] == '[';
    if (!ehArray && texto[0] != '{') {
        // An empty text has no character to show (a NUL would end up in the log file).
        if (texto[0])
            Logger.loga(Log::APP, Log::ERRO, Log::N0,
                        "DocumentoJSON::carregaDocumento - não é um json pois não tem [ ou { no início - %c", texto[0]);
        else
            Logger.loga(Log::APP, Log::ERRO, Log::N0,
                        "DocumentoJSON::carregaDocumento - não é um json pois não tem [ ou { no início - ");
        return 0;
    }
    const char* ramo = ehArray ? "array" : "elem";
    if (!profundidadeAceitavel(texto)) {
        Logger.loga(Log::APP, Log::ERRO, Log::N0, "DocumentoJSON::carregaDocumento - %s exception: %s", ramo,
                    "aninhamento profundo demais");
        return 0;
    }
    try {
        // Parsed into a local, so an exception leaves valor untouched.
        json lido = json::parse(texto, texto + tamanho, nullptr, true, false);
        // An empty array carries nothing to query: the previous value stays.
        if (!ehArray || !lido.empty()) {
            valor = std::move(lido);
            valorIgualTexto = true;
        }
        return 1;
    } catch (const json::exception& e) {
        Logger.loga(Log::APP, Log::ERRO, Log::N0, "DocumentoJSON::carregaDocumento - %s exception: %s", ramo, e.what());
    } catch (...) {
        Logger.loga(Log::APP, Log::ERRO, Log::N0, "DocumentoJSON::carregaDocumento - %s exception: desconhecida", ramo);
    }
    return 0;
}

int DocumentoJSON::carregaDocumentoBase64(const char* t) {
    if (!t) return 0;
    size_t n = 0;
    unsigned char* decodificado = base64_decode(t, strlen(t), &n);
    if (!decodificado) return 0;
    int r = carregaDocumento(reinterpret_cast<const char*>(decodificado));
    free(decodificado);
    return r;
}

// The object owns the result, which lasts until the next call or destruction.
char* DocumentoJSON::dadosBase64() {
    if (!texto) return nullptr;
    size_t n = 0;
    char* b = base64_encode(reinterpret_cast<const unsigned char*>(texto), tamanho, &n);
    free(base64);
    base64 = b;
    return base64;
}

void DocumentoJSON::nome(const char* t) {
    free(nomeDoc);
    nomeDoc = t ? strdup(t) : nullptr;
}

// Results rotate through five slots owned by the object, so callers must not free them. Only a
// found value advances the ring: after results in slots 0 to 4 the position is 5, and the next
// call wraps to 0 and frees the oldest. A failed call leaves its slot empty for the next one.
char* DocumentoJSON::jpath(const char* formato, ...) {
    if (posicaoAnel < 0 || posicaoAnel > 4) posicaoAnel = 0;
    const int slot = posicaoAnel;
    // The slot is released before anything else, also for a call that fails.
    free(resultados[slot]);
    resultados[slot] = nullptr;
    if (!formato) return nullptr;

    std::string caminho;
    va_list args;
    va_start(args, formato);
    bool ok = formataLimitado(caminho, 65536, formato, args);
    va_end(args);
    if (!ok) return nullptr;

    resultados[slot] = jsonObtemValor(valor, caminho.c_str());
    if (resultados[slot]) posicaoAnel = slot + 1;
    return resultados[slot];
}

bool DocumentoJSON::aninhamentoAceitavel(const char* texto) {
    return texto && profundidadeAceitavel(texto);
}

json DocumentoJSON::jpathNodo(const char* caminho) {
    return getNodeAt(caminho, valor);
}

// A null format, or a path that cannot be formatted, gives a null json.
json DocumentoJSON::jpathNodoArgs(const char* formato, ...) {
    if (!formato) return json();
    std::string caminho;
    va_list args;
    va_start(args, formato);
    bool ok = formataLimitado(caminho, 8192, formato, args);
    va_end(args);
    if (!ok) return json();
    return getNodeAt(caminho.c_str(), valor);
}

// The flag drops even if the change fails; texto keeps the old content.
int DocumentoJSON::jpathChangeAddContent(const char* caminho, const char* t) {
    valorIgualTexto = false;
    return jsonNodeChangeContent(valor, caminho, t);
}

int DocumentoJSON::jpathChangeAddContent(const char* caminho, int numero) {
    valorIgualTexto = false;
    return jsonNodeChangeContent(valor, caminho, numero);
}

// Writes valor out and loads it again, so both forms match, including any replaced bytes.
void DocumentoJSON::sincroniza() {
    // Nothing loaded yet: there is no document to write ("null" is not one).
    if (valor.is_null()) return;
    std::string s;
    try {
        s = valor.dump();
    } catch (const json::exception&) {
        // A text stored by a caller held bytes that are not UTF-8.
        Logger.loga(Log::APP, Log::ERRO, Log::N0,
                    "DocumentoJSON::sincroniza - texto com UTF-8 inválido substituído");
        try {
            s = valor.dump(-1, ' ', false, json::error_handler_t::replace);
        } catch (...) {
            return;
        }
    } catch (...) {
        return;
    }
    carregaDocumento(s.c_str());
}

char* DocumentoJSON::leDados() {
    return texto ? strdup(texto) : nullptr;
}

// Creates the root object if nothing is loaded; an array root is left unchanged.
int DocumentoJSON::adicionaCampo(const char* membro, const char* t) {
    if (!membro || !t) return 0;
    valorIgualTexto = false;
    try {
        if (valor.is_null()) valor = json::object();
        if (valor.is_object()) valor[membro] = t;
    } catch (...) {
    }
    return 0;
}
