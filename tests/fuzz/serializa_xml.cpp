// The fast serialiser: any document the library parses, and the same tree
// with nodes of every kind holding the input's raw bytes, is written byte for
// byte as libxml2 writes it, or left to libxml2.
#include <string.h>
#include <strings.h>

#include <string>

#include <libxml/tree.h>

#include "foundation/serializa_xml.h"
#include "foundation/xml.h"
#include "fuzz_suporte.h"

namespace {

const xmlChar* X(const char* s) {
    return (const xmlChar*)s;
}

void confere(xmlDocPtr doc) {
    std::string referencia = tomaTexto(serializaDocumentoXmlLibxml2(doc));
    bool recusado = false;
    std::string rapido = tomaTexto(serializaDocumentoXml(doc), &recusado);
    if (!recusado) EXIGE(rapido == referencia);
    EXIGE(tomaTexto(ObtemXML(doc)) == referencia);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string texto = comoTexto(dados, tamanho);
    xmlXPathContextPtr contexto = criaPathContext(texto.c_str());
    if (!contexto) return 0;
    xmlDocPtr doc = contexto->doc;
    confere(doc);

    // Declared UTF-8, as a tree adopted from the builders is.
    if (!doc->encoding || strcasecmp((const char*)doc->encoding, "UTF-8") != 0) {
        xmlFree((xmlChar*)doc->encoding);
        doc->encoding = xmlStrdup(X("UTF-8"));
        confere(doc);
    }

    // Bytes no parse would leave in a tree ("]]>", CR, invalid UTF-8,
    // controls), through the tree calls the builders use.
    xmlNodePtr raiz = xmlDocGetRootElement(doc);
    if (raiz) {
        std::string bruto = texto.substr(texto.size() / 2, 200);
        const xmlChar* b = X(bruto.c_str());
        xmlAddChild(raiz, xmlNewCDataBlock(doc, b, (int)bruto.size()));
        xmlNodeAddContent(raiz, b);
        xmlSetProp(raiz, X("fuzz"), b);
        xmlAddChild(raiz, xmlNewDocComment(doc, b));
        xmlAddChild(raiz, xmlNewDocPI(doc, X("pi"), b));
        xmlNodePtr folha = xmlNewChild(raiz, nullptr, X("folha"), nullptr);
        if (folha) xmlNodeAddContent(folha, b);
        confere(doc);
    }
    liberaPathContext(contexto);
    return 0;
}
