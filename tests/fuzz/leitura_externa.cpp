// The one reading of outside XML: a tree it gives has no DTD and no entity
// reference; a text libxml2 reads with a DTD is refused, by the tree and the
// stream readings alike; any other text reads exactly as xmlReadMemory reads
// it with the same options.
#include <stdlib.h>

#include <string>

#include <libxml/parser.h>

#include "foundation/xml.h"
#include "fuzz_suporte.h"

namespace {

bool semReferencias(xmlNodePtr n) {
    for (; n; n = n->next) {
        if (n->type == XML_ENTITY_REF_NODE || n->type == XML_ENTITY_DECL || n->type == XML_DTD_NODE) return false;
        if (n->type == XML_ELEMENT_NODE && !semReferencias(n->children)) return false;
    }
    return true;
}

std::string texto(xmlDocPtr d) { return tomaTexto(ObtemXML(d)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string t = comoTexto(dados, tamanho);
    const int opcoes = XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

    bool recusado = true;
    xmlDocPtr lido = leXmlExterno(t.data(), t.size(), "noname.xml", "UTF-8", opcoes, &recusado);
    // The plain reading, for comparison: it never expands an entity either.
    xmlDocPtr simples = xmlReadMemory(t.data(), (int)t.size(), "noname.xml", "UTF-8", opcoes | XML_PARSE_NONET);
    const bool comDtd = simples && (simples->intSubset || simples->extSubset);

    if (lido) {
        EXIGE(!recusado);
        EXIGE(!lido->intSubset && !lido->extSubset);
        EXIGE(semReferencias(lido->children));
    }
    if (comDtd) {
        EXIGE(!lido && recusado);
        // Not even the root's text is streamed out of it.
        if (xmlNodePtr raiz = xmlDocGetRootElement(simples))
            EXIGE(tomaTexto(retorna_conteudo_tag(t.c_str(), (const char*)raiz->name)).empty());
    } else if (!recusado) {
        EXIGE((lido != nullptr) == (simples != nullptr));
        if (lido) EXIGE(texto(lido) == texto(simples));
    }
    if (simples) xmlFreeDoc(simples);
    if (lido) xmlFreeDoc(lido);

    // The reading every wrapper uses (UTF-8, then ISO-8859-1) keeps to it.
    if (xmlDocPtr d = leDocumentoXml(t.c_str())) {
        EXIGE(!comDtd);
        EXIGE(!d->intSubset && !d->extSubset && semReferencias(d->children));
        xmlFreeDoc(d);
    }
    return 0;
}
