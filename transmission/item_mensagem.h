#ifndef KOVRENA_TRANSMISSION_ITEM_MENSAGEM_H
#define KOVRENA_TRANSMISSION_ITEM_MENSAGEM_H

#include <libxml/tree.h>

#include <string>

// The fields of a cloud service reply's message item, as the XPath queries
// //Mensagem/MensagemItem/Codigo, //Mensagem/MensagemItem/Descricao and
// (//Mensagem/MensagemItem/Documentos/DocumentosItem)[1]/Documento (local
// names, any namespace) select them: the first of each in document order.
// NULL where there is none.
struct NodosItemMensagem {
    xmlNodePtr codigo = nullptr;
    xmlNodePtr descricao = nullptr;
    xmlNodePtr documento = nullptr;
};

// One walk of the tree in place of the three queries (a reply is read at
// every emission).
NodosItemMensagem nodosItemMensagem(xmlDocPtr doc);

// valorXmlDoNodo(n) for a node of doc, a reply's tree about to be freed: a
// single text (the returned document, tens of KB) is taken out of the tree
// instead of copied. Heap text (free), NULL for NULL.
char* tomaValorDoNodo(xmlDocPtr doc, xmlNodePtr n);

// The same three fields read from the reply's text by one pass, without a
// tree: each found one holds valorXmlDoNodo's value of its node. false when
// the pass cannot give what the tree would (not well-formed at the first
// try, a DTD or an entity, a field that is empty or holds anything but
// text): the tree is to be read then, and the findings ignored.
struct ValoresItemMensagem {
    bool codigo = false;
    bool descricao = false;
    bool documento = false;
    std::string textoCodigo;
    std::string textoDescricao;
};
// The document's text goes to documento (a reused buffer: tens of KB).
bool leValoresItemMensagem(const char* xml, ValoresItemMensagem& valores, std::string& documento);

#endif
