#include "transmission/item_mensagem.h"

#include <stdlib.h>
#include <string.h>

#include <libxml/dict.h>
#include <libxml/globals.h>

#include "foundation/xml.h"

namespace {

bool elementoChamado(const xmlNode* n, const char* nome) {
    return n && n->type == XML_ELEMENT_NODE && n->name && strcmp((const char*)n->name, nome) == 0;
}

// n's parent is a MensagemItem whose parent is a Mensagem.
bool noItemDeMensagem(const xmlNode* n) {
    const xmlNode* item = n->parent;
    return elementoChamado(item, "MensagemItem") && elementoChamado(item->parent, "Mensagem");
}

}  // namespace

NodosItemMensagem nodosItemMensagem(xmlDocPtr doc) {
    NodosItemMensagem r;
    if (!doc) return r;
    bool itemDocumentos = false;   // the first DocumentosItem was seen
    xmlNodePtr n = doc->children;
    // Document order: depth first, children before siblings.
    while (n) {
        if (n->type == XML_ELEMENT_NODE && n->name) {
            const char* nome = (const char*)n->name;
            if (!r.codigo && strcmp(nome, "Codigo") == 0 && noItemDeMensagem(n)) {
                r.codigo = n;
            } else if (!r.descricao && strcmp(nome, "Descricao") == 0 && noItemDeMensagem(n)) {
                r.descricao = n;
            } else if (!itemDocumentos && strcmp(nome, "DocumentosItem") == 0 &&
                       elementoChamado(n->parent, "Documentos") && noItemDeMensagem(n->parent)) {
                itemDocumentos = true;
                for (xmlNodePtr f = n->children; f; f = f->next) {
                    if (elementoChamado(f, "Documento")) {
                        r.documento = f;
                        break;
                    }
                }
            }
            if (r.codigo && r.descricao && itemDocumentos) break;
            if (n->children) {
                n = n->children;
                continue;
            }
        }
        while (n && !n->next) {
            n = n->parent;
            if (n && n->type == XML_DOCUMENT_NODE) n = nullptr;
        }
        if (n) n = n->next;
    }
    return r;
}

char* tomaValorDoNodo(xmlDocPtr doc, xmlNodePtr n) {
    xmlNodePtr t = n && n->type == XML_ELEMENT_NODE ? n->children : nullptr;
    // Only a block of its own, from the allocator free() releases: not a
    // dictionary's string nor one kept inside the node.
    if (t && !t->next && (t->type == XML_TEXT_NODE || t->type == XML_CDATA_SECTION_NODE) && t->content &&
        t->content != (xmlChar*)&t->properties && !(doc && doc->dict && xmlDictOwns(doc->dict, t->content)) &&
        xmlFree == (xmlFreeFunc)free) {
        char* r = (char*)t->content;
        t->content = nullptr;
        return r;
    }
    return valorXmlDoNodo(n);
}
