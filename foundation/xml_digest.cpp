#include "foundation/xml_digest.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/xmlIO.h>

#include "foundation/criptografia.h"
#include "foundation/digitos.h"
#include "foundation/texto.h"
#include "foundation/xml.h"

namespace {

// Canonical XML 1.0 without comments of the nodes the test lets through.
char* canoniza(xmlDocPtr doc, xmlC14NIsVisibleCallback visivel, void* dados) {
    if (!doc) return nullptr;
    xmlInicializa();
    xmlOutputBufferPtr saida = xmlAllocOutputBuffer(nullptr);
    if (!saida) return nullptr;
    int r = xmlC14NExecute(doc, visivel, dados, XML_C14N_1_0, nullptr, 0, saida);
    char* texto = nullptr;
    if (r >= 0) {
        const xmlChar* conteudo = xmlOutputBufferGetContent(saida);
        size_t n = xmlOutputBufferGetSize(saida);
        texto = (char*)malloc(n + 1);
        if (texto) {
            if (n) memcpy(texto, conteudo, n);
            texto[n] = 0;
        }
    }
    xmlOutputBufferClose(saida);
    return texto;
}

bool temId(xmlNodePtr elemento, const char* id) {
    xmlAttrPtr a = xmlHasProp(elemento, (const xmlChar*)"Id");
    if (!a) return false;
    xmlNodePtr t = a->children;
    if (t && !t->next && t->type == XML_TEXT_NODE) return t->content && strcmp((const char*)t->content, id) == 0;
    xmlChar* v = xmlNodeGetContent((xmlNodePtr)a);
    bool igual = v && strcmp((const char*)v, id) == 0;
    xmlFree(v);
    return igual;
}

char* atributo(xmlNodePtr n, const char* nome) {
    if (!n) return nullptr;
    xmlChar* v = xmlGetProp(n, (const xmlChar*)nome);
    char* r = v ? duplica((const char*)v) : nullptr;
    xmlFree(v);
    return r;
}

}  // namespace

int VerificaNodoID(void* id, xmlNodePtr nodo, xmlNodePtr pai) {
    const char* alvo = (const char*)id;
    if (!alvo || !nodo) return 0;
    xmlNodePtr n = nodo;
    // A namespace node is an xmlNs whose type field lines up with xmlNode's.
    if (n->type == XML_ATTRIBUTE_NODE || n->type == XML_NAMESPACE_DECL) n = pai;
    for (; n; n = n->parent) {
        if (n->type == XML_ELEMENT_NODE && temId(n, alvo)) return 1;
        if (n->type == XML_DOCUMENT_NODE) break;
    }
    return 0;
}

int VerificaNodoElemento(void* elemento, xmlNodePtr nodo, xmlNodePtr pai) {
    xmlNodePtr alvo = (xmlNodePtr)elemento;
    if (!alvo || !nodo) return 0;
    xmlNodePtr n = nodo;
    if (n->type == XML_ATTRIBUTE_NODE || n->type == XML_NAMESPACE_DECL) n = pai;
    for (; n; n = n->parent) {
        if (n == alvo) return 1;
        if (n->type == XML_DOCUMENT_NODE) break;
    }
    return 0;
}

char* BuscaTextoPorID(xmlDocPtr doc, const char* id) {
    if (!doc || !id) return nullptr;
    if (*id == '#') id++;
    return canoniza(doc, VerificaNodoID, (void*)id);
}

char* BuscaTexto(xmlDocPtr doc, xmlNodePtr elemento) {
    if (!doc || !elemento) return nullptr;
    return canoniza(doc, VerificaNodoElemento, elemento);
}

char* DigestXML(const char* xml, const char* id, const char* algoritmo) {
    if (!xml) return nullptr;
    xmlDocPtr doc = leXmlExterno(xml, strlen(xml), "VerificaXML.xml", nullptr,
                                 XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return nullptr;
    xmlNodePtr raiz = xmlDocGetRootElement(doc);
    if (!raiz) {
        xmlFreeDoc(doc);
        return nullptr;
    }
    char* uri = nullptr;
    char* metodo = nullptr;
    xmlNodePtr assinatura = xmlProcuraElemento(raiz, "Signature");
    if (assinatura) {
        if (!id) {
            uri = atributo(xmlProcuraElemento(assinatura, "Reference"), "URI");
            if (uri && *uri) id = uri + 1;
        }
        if (!algoritmo) {
            metodo = atributo(xmlProcuraElemento(assinatura, "DigestMethod"), "Algorithm");
            algoritmo = metodo;
        }
    }
    char* resultado = nullptr;
    char* canonico = (id && *id) ? BuscaTextoPorID(doc, id) : nullptr;
    size_t tamanhoCanonico = canonico ? strlen(canonico) : 0;
    if (tamanhoCanonico > 0 && tamanhoCanonico <= INT_MAX) {
        bool sha1 = algoritmo && strstr(algoritmo, "#sha1");
        unsigned char* hash = sha1 ? str2sha1((unsigned char*)canonico, (int)tamanhoCanonico)
                                   : str2sha256((unsigned char*)canonico, (int)tamanhoCanonico);
        size_t n = 0;
        if (hash) resultado = base64_encode(hash, sha1 ? 20 : 32, &n);
        free(hash);
    }
    free(canonico);
    free(uri);
    free(metodo);
    xmlFreeDoc(doc);
    return resultado;
}
