#include "transmission/item_mensagem.h"

#include <stdlib.h>
#include <string.h>

#include <libxml/dict.h>
#include <libxml/globals.h>

#include <vector>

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

namespace {

// nodosItemMensagem's choices made on the way through the text.
class LeituraItemMensagem : public LeitorXml {
public:
    LeituraItemMensagem(ValoresItemMensagem& v, std::string& documento) : v(v), documento(documento) {}
    bool simples = true;

    void abre(const xmlChar* nome, int profundidade) override {
        const char* n = (const char*)nome;
        if (aberto) simples = false;
        if ((int)nomes.size() > profundidade) nomes.resize((size_t)profundidade);
        while ((int)nomes.size() < profundidade) nomes.emplace_back();
        nomes.emplace_back(n);
        if (aberto) return;
        if (!v.codigo && strcmp(n, "Codigo") == 0 && noItem(profundidade)) {
            v.codigo = true;
            comeca(&v.textoCodigo, profundidade);
        } else if (!v.descricao && strcmp(n, "Descricao") == 0 && noItem(profundidade)) {
            v.descricao = true;
            comeca(&v.textoDescricao, profundidade);
        } else if (profundidadeItem < 0 && strcmp(n, "DocumentosItem") == 0 && profundidade >= 3 &&
                   nomes[(size_t)profundidade - 1] == "Documentos" && noItem(profundidade - 1)) {
            profundidadeItem = profundidade;
        } else if (itemAberto() && !v.documento && profundidade == profundidadeItem + 1 &&
                   strcmp(n, "Documento") == 0) {
            v.documento = true;
            comeca(&documento, profundidade);
        }
    }
    void fecha(int profundidade) override {
        if (aberto && profundidade == profundidadeAberto) {
            if (aberto->empty()) simples = false;
            aberto = nullptr;
        }
        if (profundidade == profundidadeItem) itemFechado = true;
    }
    void texto(const xmlChar* t, int n) override {
        if (aberto) aberto->append((const char*)t, (size_t)n);
    }
    void marcacao() override {
        if (aberto) simples = false;
    }

private:
    ValoresItemMensagem& v;
    std::string& documento;
    std::vector<std::string> nomes;   // of the open elements, by depth
    std::string* aberto = nullptr;
    int profundidadeAberto = -1;
    int profundidadeItem = -1;   // of the first DocumentosItem
    bool itemFechado = false;

    // The element at this depth is a MensagemItem's child within a Mensagem.
    bool noItem(int profundidade) const {
        return profundidade >= 2 && nomes[(size_t)profundidade - 1] == "MensagemItem" &&
               nomes[(size_t)profundidade - 2] == "Mensagem";
    }
    bool itemAberto() const { return profundidadeItem >= 0 && !itemFechado; }
    void comeca(std::string* destino, int profundidade) {
        destino->clear();
        aberto = destino;
        profundidadeAberto = profundidade;
    }
};

}  // namespace

bool leValoresItemMensagem(const char* xml, ValoresItemMensagem& valores, std::string& documento) {
    valores = ValoresItemMensagem();
    documento.clear();
    if (!xml || xml[0] != '<') return false;
    LeituraItemMensagem leitura(valores, documento);
    return percorreXml(xml, leitura) && leitura.simples;
}
