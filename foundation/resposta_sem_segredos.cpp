#include "foundation/resposta_sem_segredos.h"

#include <stdlib.h>
#include <string.h>

#include <new>
#include <string_view>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <nlohmann/json.hpp>

#include "foundation/documento_json.h"
#include "foundation/mascara_segredos.h"
#include "foundation/texto.h"
#include "foundation/xml.h"

namespace {

// A document inside a document inside...: past this depth what is left is
// emptied by the text scan instead.
constexpr int PROFUNDIDADE_MAXIMA = 8;

bool removeEm(std::string& texto, int profundidade);

// A text that may be a document of its own (an escaped answer, a JSON
// string holding XML): what starts it after blanks.
bool pareceDocumento(std::string_view t) {
    const size_t i = t.find_first_not_of(" \t\r\n");
    return i != std::string_view::npos && (t[i] == '<' || t[i] == '{' || t[i] == '[');
}

bool removeDosNos(xmlNodePtr n, int profundidade) {
    bool mudou = false;
    while (n) {
        xmlNodePtr proximo = n->next;
        if (n->type == XML_ELEMENT_NODE && n->name && segredoDeResposta((const char*)n->name)) {
            xmlUnlinkNode(n);
            xmlFreeNode(n);
            mudou = true;
        } else if (n->type == XML_ELEMENT_NODE) {
            mudou = removeDosNos(n->children, profundidade) || mudou;
        } else if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content &&
                   pareceDocumento((const char*)n->content)) {
            std::string interno = (const char*)n->content;
            if (removeEm(interno, profundidade + 1)) {
                // A text node takes its content as it is, no entity read.
                xmlNodeSetContent(n, (const xmlChar*)interno.c_str());
                mudou = true;
            }
        }
        n = proximo;
    }
    return mudou;
}

// The tree written back; false when it cannot be.
bool escreveXml(xmlDocPtr doc, const std::string& original, std::string& saida) {
    saida.clear();
    const size_t inicio = original.find_first_not_of(" \t\r\n");
    if (inicio != std::string::npos && original.compare(inicio, 5, "<?xml") == 0) {
        // The declaration kept, with the encoding it names.
        xmlChar* texto = nullptr;
        int tamanho = 0;
        xmlDocDumpMemoryEnc(doc, &texto, &tamanho, doc->encoding ? (const char*)doc->encoding : "UTF-8");
        if (!texto) return false;
        saida.assign((const char*)texto, (size_t)tamanho);
        xmlFree(texto);
        if (!saida.empty() && saida.back() == '\n' && (original.empty() || original.back() != '\n')) saida.pop_back();
        return true;
    }
    xmlBufferPtr b = xmlBufferCreate();
    if (!b) return false;
    bool ok = true;
    for (xmlNodePtr n = doc->children; n && ok; n = n->next) ok = xmlNodeDump(b, doc, n, 0, 0) >= 0;
    if (ok) saida.assign((const char*)xmlBufferContent(b), (size_t)xmlBufferLength(b));
    xmlBufferFree(b);
    return ok;
}

// XML: false when it does not parse, holds nothing to take out or cannot
// be written back (the text scan then takes it).
bool removeDoXml(std::string& texto, int profundidade) {
    xmlDocPtr doc = leXmlExterno(texto.data(), texto.size(), "resposta.xml", nullptr,
                                 XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return false;
    std::string saida;
    const bool mudou = removeDosNos(doc->children, profundidade) && escreveXml(doc, texto, saida);
    if (mudou) texto.swap(saida);
    xmlFreeDoc(doc);
    return mudou;
}

bool removeDoJson(nlohmann::ordered_json& j, int profundidade) {
    bool mudou = false;
    if (j.is_object()) {
        for (auto it = j.begin(); it != j.end();) {
            if (segredoDeResposta(it.key())) {
                it = j.erase(it);
                mudou = true;
            } else {
                mudou = removeDoJson(it.value(), profundidade) || mudou;
                ++it;
            }
        }
    } else if (j.is_array()) {
        for (auto& e : j) mudou = removeDoJson(e, profundidade) || mudou;
    } else if (j.is_string()) {
        std::string s = j.get<std::string>();
        if (pareceDocumento(s) && removeEm(s, profundidade + 1)) {
            j = s;
            mudou = true;
        }
    }
    return mudou;
}

bool removeDoJson(std::string& texto, int profundidade) {
    if (!DocumentoJSON::aninhamentoAceitavel(texto.c_str())) return false;
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(texto, nullptr, false);
    if (j.is_discarded() || !removeDoJson(j, profundidade)) return false;
    texto = j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return true;
}

bool removeEm(std::string& texto, int profundidade) {
    // Nothing named as a secret (the usual fiscal document): one scan.
    if (semNomesSecretos(texto.c_str())) return false;
    bool mudou = false;
    if (profundidade < PROFUNDIDADE_MAXIMA) {
        const size_t i = texto.find_first_not_of(" \t\r\n");
        if (i != std::string::npos && texto[i] == '<') mudou = removeDoXml(texto, profundidade);
        else if (i != std::string::npos) mudou = removeDoJson(texto, profundidade);
    }
    // What neither reading reached (a text that is no document, a secret
    // inside a text that is not a document of its own): its values emptied.
    std::string apagado = apagaSegredos(texto.c_str());
    if (apagado != texto) {
        texto.swap(apagado);
        mudou = true;
    }
    return mudou;
}

}  // namespace

bool removeSegredosDaResposta(std::string& documento) {
    return removeEm(documento, 0);
}

void removeSegredosDaResposta(char** documento) {
    if (!documento || !*documento) return;
    std::string t = *documento;
    if (!removeSegredosDaResposta(t)) return;
    char* novo = duplica(t.c_str());
    // The text with its secrets must not go on in its place.
    if (!novo) throw std::bad_alloc();
    free(*documento);
    *documento = novo;
}
