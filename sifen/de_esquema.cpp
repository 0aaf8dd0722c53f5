// The schema step of the DE build: the DE element the writer produced is
// checked against the built-in official SIFEN v150 schema before its number
// is confirmed and before it can leave. A refusal names, in Spanish, the
// element, the request key that holds its value (when exactly one does) and
// the rule the schema gives.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "foundation/documento_json.h"
#include "foundation/log.h"
#include "foundation/xml.h"
#include "foundation/xml_esquemas.h"
#include "sifen/de.h"
#include "sifen/json_property.h"

namespace {

const char* const ESQUEMA_DE = "DE_envoltorio_v150.xsd";
const char* const NS_SIFEN_CHAVE = "{http://ekuatia.set.gov.py/sifen/xsd}";
// A value quoted in a message: enough to recognise it, never a whole
// 10 MB text.
const size_t MAXIMO_CITADO = 60;

struct DocLiberado {
    xmlDocPtr doc;
    ~DocLiberado() { xmlFreeDoc(doc); }
};

std::string semNamespace(std::string s) {
    const size_t n = strlen(NS_SIFEN_CHAVE);
    for (size_t p; (p = s.find(NS_SIFEN_CHAVE)) != std::string::npos;) s.erase(p, n);
    return s;
}

std::string citado(const std::string& v) {
    if (v.size() <= MAXIMO_CITADO) return "\"" + v + "\"";
    size_t corte = MAXIMO_CITADO;
    // Never in the middle of a UTF-8 sequence.
    while (corte > 0 && ((unsigned char)v[corte] & 0xC0) == 0x80) corte--;
    return "\"" + v.substr(0, corte) + "…\" (" + std::to_string(v.size()) + " bytes)";
}

// The text between the first `antes` after `desde` and the next `depois`.
bool entre(const std::string& s, const char* antes, const char* depois, std::string* saida, size_t desde = 0) {
    size_t i = s.find(antes, desde);
    if (i == std::string::npos) return false;
    i += strlen(antes);
    size_t f = s.find(depois, i);
    if (f == std::string::npos) return false;
    *saida = s.substr(i, f - i);
    return true;
}

// libxml2's message about one element, in Spanish: the rule and its limit.
std::string regraEmEspanhol(const std::string& m) {
    std::string a, b;
    if (m.find("[facet 'maxLength']") != std::string::npos && entre(m, "length of '", "'", &a) &&
        entre(m, "maximum length of '", "'", &b))
        return "tiene " + a + " caracteres; el máximo es " + b;
    if (m.find("[facet 'minLength']") != std::string::npos && entre(m, "length of '", "'", &a) &&
        entre(m, "minimum length of '", "'", &b))
        return "tiene " + a + " caracteres; el mínimo es " + b;
    if (m.find("[facet 'length']") != std::string::npos && entre(m, "length of '", "'", &a) &&
        entre(m, "allowed length of '", "'", &b))
        return "tiene " + a + " caracteres; debe tener " + b;
    if (m.find("[facet 'pattern']") != std::string::npos && entre(m, "The value '", "' is not accepted", &a) &&
        entre(m, "by the pattern '", "'.", &b)) {
        // A pattern's "." takes no line break: say that, not just the pattern.
        if (a.find_first_of("\r\n") != std::string::npos)
            return "el valor " + citado(a) + " tiene un salto de línea, que este campo no admite (forma " + b + ")";
        return "el valor " + citado(a) + " no tiene la forma " + b;
    }
    if (m.find("[facet 'minInclusive']") != std::string::npos && entre(m, "The value '", "'", &a) &&
        entre(m, "allowed ('", "')", &b))
        return "el valor " + citado(a) + " es menor que el mínimo " + b;
    if (m.find("[facet 'maxInclusive']") != std::string::npos && entre(m, "The value '", "'", &a) &&
        entre(m, "allowed ('", "')", &b))
        return "el valor " + citado(a) + " es mayor que el máximo " + b;
    if (m.find("[facet 'enumeration']") != std::string::npos && entre(m, "The value '", "'", &a) &&
        entre(m, "set {", "}", &b))
        return "el valor " + citado(a) + " no es uno de los admitidos {" +
               (b.size() > 150 ? b.substr(0, b.rfind(',', 150)) + ", …" : b) + "}";
    if (m.find("[facet 'totalDigits']") != std::string::npos && entre(m, "The value '", "'", &a) &&
        entre(m, "allowed ('", "')", &b))
        return "el valor " + citado(a) + " tiene más de " + b + " dígitos";
    if (m.find("[facet 'fractionDigits']") != std::string::npos && entre(m, "The value '", "'", &a) &&
        entre(m, "allowed ('", "')", &b))
        return "el valor " + citado(a) + " tiene más de " + b + " decimales";
    if (m.find("is not a valid value of the") != std::string::npos && entre(m, "': '", "' is not a valid", &a))
        return "el valor " + citado(a) + " no es válido para su tipo";
    if (m.find("This element is not expected.") != std::string::npos) {
        if (entre(m, "Expected is ( ", " )", &b)) return "no se espera en este lugar; falta antes " + b;
        if (entre(m, "Expected is one of ( ", " )", &b)) return "no se espera en este lugar; falta antes uno de " + b;
        return "no se espera en este lugar";
    }
    if (m.find("Missing child element(s).") != std::string::npos) {
        if (entre(m, "Expected is ( ", " )", &b)) return "le falta el elemento obligatorio " + b;
        if (entre(m, "Expected is one of ( ", " )", &b)) return "le falta uno de los elementos " + b;
        return "le faltan elementos obligatorios";
    }
    if (m.find("Element content is not allowed") != std::string::npos) return "no admite elementos en su contenido";
    // A form not listed: the validator's own words.
    size_t dois = m.find("': ");
    return dois == std::string::npos ? m : m.substr(dois + 3);
}

// Where in the request a value is, when exactly one text value holds it;
// "" when none or more than one does (naming a wrong key would mislead).
void procuraValor(const nlohmann::json& no, const std::string& valor, std::string& caminho, std::string* achado,
                  int* vezes) {
    if (*vezes > 1) return;
    if (no.is_object()) {
        for (auto it = no.begin(); it != no.end(); ++it) {
            size_t n = caminho.size();
            caminho += "/" + it.key();
            procuraValor(it.value(), valor, caminho, achado, vezes);
            caminho.resize(n);
        }
    } else if (no.is_array()) {
        for (size_t i = 0; i < no.size(); i++) {
            size_t n = caminho.size();
            caminho += "/" + std::to_string(i);
            procuraValor(no[i], valor, caminho, achado, vezes);
            caminho.resize(n);
        }
    } else {
        std::string texto;
        if (textoValorLayout(no, texto) && texto == valor && ++*vezes == 1) *achado = caminho;
    }
}

std::string chaveDoValor(DocumentoJSON* documento, xmlNodePtr no) {
    if (!documento || !no || no->type != XML_ELEMENT_NODE) return "";
    // Only a leaf has a value of its own.
    for (xmlNodePtr f = no->children; f; f = f->next)
        if (f->type == XML_ELEMENT_NODE) return "";
    xmlChar* conteudo = xmlNodeGetContent(no);
    std::string valor = conteudo ? (const char*)conteudo : "";
    xmlFree(conteudo);
    if (valor.empty()) return "";
    const nlohmann::json& raiz = documento->valorJSON();
    if (!raiz.is_object() || !raiz.contains("EnvioPY")) return "";
    std::string caminho = "/EnvioPY", achado;
    int vezes = 0;
    procuraValor(raiz["EnvioPY"], valor, caminho, &achado, &vezes);
    return vezes == 1 ? achado : "";
}

xmlNodePtr elementoDE(xmlDocPtr doc) {
    xmlNodePtr raiz = xmlDocGetRootElement(doc);
    for (xmlNodePtr n = raiz ? raiz->children : nullptr; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST "DE") == 0) return n;
    return nullptr;
}

}  // namespace

int DE::validaEsquemaSifen() {
    if (!xmlSifen) return 0;
    const size_t tamanho = strlen(xmlSifen);
    xmlInicializa();
    // The writer's own text (no DOCTYPE, no entity): read without the size
    // bound of outside input, so a 10 MB name is refused for its length.
    DocLiberado lido{tamanho > (size_t)INT_MAX
                         ? nullptr
                         : xmlReadMemory(xmlSifen, (int)tamanho, "DE.xml", "UTF-8",
                                         XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING)};
    xmlNodePtr de = lido.doc ? elementoDE(lido.doc) : nullptr;
    std::string causa;
    if (!de) {
        causa = "El DE generado (" + std::to_string(tamanho) +
                " bytes) no se pudo leer para validarlo contra el esquema SIFEN v150; revise los textos largos "
                "de la solicitud.";
    } else {
        std::string primeiro;
        xmlNodePtr no = nullptr;
        if (is_valid_elemento(de, ESQUEMA_DE, &primeiro, &no) == 1) return 0;
        primeiro = semNamespace(primeiro);
        std::string elemento;
        if (!entre(primeiro, "Element '", "'", &elemento) && no && no->name) elemento = (const char*)no->name;
        std::string chave = chaveDoValor(documentoSaida, no);
        causa = "El DE no cumple el esquema SIFEN v150: el campo " + (elemento.empty() ? "?" : elemento);
        if (!chave.empty()) causa += " (" + chave + ")";
        causa += " " + regraEmEspanhol(primeiro) + ".";
    }
    codErro = ERRO_ESQUEMA;
    mensagemCausa = causa;
    Logger.loga(Log::GER, Log::ERRO, 2, "converteXMLSifen : %s: %d", causa.c_str(), codErro);
    return codErro;
}
