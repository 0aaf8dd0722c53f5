#include "service/consultas_nuvem.h"

#include <stdlib.h>
#include <string.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "foundation/log.h"
#include "foundation/xml.h"
#include "service/fachada.h"

namespace {

xmlNodePtr primeiroDocumento(xmlNodePtr n) {
    for (; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (strcmp((const char*)n->name, "Documento") == 0) return n;
        if (xmlNodePtr f = primeiroDocumento(n->children)) return f;
    }
    return nullptr;
}

}  // namespace

std::string respostaDaConsulta(const std::string& requisicao) {
    char* r = emiteConsultaInterna(requisicao.c_str());
    std::string texto = r ? r : "";
    free(r);
    return texto;
}

std::string documentoDaConsulta(const std::string& requisicao) {
    return documentoDoRetorno(respostaDaConsulta(requisicao));
}

std::string documentoDoRetorno(const std::string& resposta) {
    if (resposta.empty() || resposta[0] != '<') return "";
    xmlDocPtr doc = leXmlExterno(resposta.data(), resposta.size(), "resposta.xml", nullptr,
                                 XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) {
        Logger.loga(Log::APP, Log::ERRO, 2, "estado - retorno da consulta nao e XML");
        return "";
    }
    std::string r;
    if (xmlNodePtr d = primeiroDocumento(xmlDocGetRootElement(doc))) {
        bool temElementos = false;
        for (xmlNodePtr f = d->children; f; f = f->next)
            if (f->type == XML_ELEMENT_NODE) temElementos = true;
        if (temElementos) {
            // Written out (reply format 3, or the document alone): its own text.
            xmlBufferPtr b = xmlBufferCreate();
            if (b && xmlNodeDump(b, doc, d, 0, 0) >= 0) r = (const char*)xmlBufferContent(b);
            xmlBufferFree(b);
        } else {
            xmlChar* c = xmlNodeGetContent(d);
            r = c ? (const char*)c : "";
            xmlFree(c);
        }
    }
    xmlFreeDoc(doc);
    return r;
}
