#ifndef KOVRENA_FOUNDATION_DOCUMENTO_XML_H
#define KOVRENA_FOUNDATION_DOCUMENTO_XML_H

#include <libxml/tree.h>
#include <libxml/xpath.h>

// One XML document held twice: as its text and as a libxml2 tree (with an
// XPath context made at the first query). Loading sniffs the document's key ("name"), series and
// number from the root element; xpath() results live in a ring of five slots
// owned by the object, so up to five results can be held at once.
class DocumentoXML {
public:
    DocumentoXML();
    explicit DocumentoXML(const char* xml);   // load result not reported
    ~DocumentoXML();
    DocumentoXML(const DocumentoXML&) = delete;
    DocumentoXML& operator=(const DocumentoXML&) = delete;

    // 1 loaded (also when no root kind matched, and for NULL, which releases
    // the text and tree); 0 when the text does not begin with "<" (nothing
    // changed) or does not parse (the text stays stored, without a tree).
    int carregaDocumento(const char* xml);
    // Loads the text of origem with a copy of its tree instead of a parse:
    // the same as carregaDocumento(origem.dados()) as long as origem's tree
    // is still the parse of its text (nothing edited since its load). The
    // return values are those of carregaDocumento.
    int carregaCopia(DocumentoXML& origem);
    // Takes origem's text and tree without a copy: the same as
    // carregaCopia(origem) followed by origem.carregaDocumento(NULL), but
    // origem keeps its name, numbers and xpath results. 1 taken; 0 when
    // origem holds no tree (nothing changes).
    int tomaConteudo(DocumentoXML& origem);
    // The same as carregaCopia(origem), but the tree is parsed from the
    // copied text only when something first asks for it (docXML, xpath...):
    // for a document mostly read as text. Name and numbers are read now.
    int carregaCopiaAdiada(DocumentoXML& origem);
    // Takes a built tree (the document passes to this object, also when the
    // call fails): it is made what a parse of its canonical text would give
    // (CDATA sections turn into text, adjacent texts are joined, an element
    // made without a namespace takes the default one in scope) and its text
    // is written from it, so the object holds what carregaDocumento of that
    // text would hold, without the parse. 1 taken; 0 for NULL or a document
    // without a root or that cannot be written (nothing is loaded then).
    int adotaArvore(xmlDocPtr doc);
    // Decodes base64 and loads; 0 for NULL or text that does not decode.
    int carregaDocumentoBase64(const char* base64);

    void nome(const char* novo);   // heap copy
    char* nome() { return nomeDocumento; }
    void setNumeroDocumentoOrigem(unsigned long numero) { numeroOrigem = numero; }
    unsigned long getNumeroDocumentoOrigem() { return numeroOrigem; }
    void setSerieDocumentoOrigem(unsigned int serie) { serieOrigem = serie; }
    unsigned int getSerieDocumentoOrigem() { return serieOrigem; }

    // Text of the first match of a printf-formatted XPath (see xmlElemento),
    // owned by the ring; NULL when nothing matches. A NULL result does not
    // advance the ring.
    char* xpath(const char* formato, ...) __attribute__((format(printf, 2, 3)));
    // First matching node (owned by the tree), NULL when none.
    xmlNodePtr xpathNodoArgs(const char* formato, ...) __attribute__((format(printf, 2, 3)));
    xmlNodePtr xpathNodo(const char* expressao);

    // 1 valid, 0 invalid or nothing loaded, -1 schema not readable.
    int valida(const char* esquema);
    xmlDocPtr docXML() { return arvore(); }
    // The tree's XPath context, made on first use; owned by the object.
    xmlXPathContextPtr xpathXML();
    // Re-serialises the tree and reloads it, so text and sniffed fields follow
    // edits made to the tree.
    void sincroniza();
    // The same result without the parse: the text is re-serialised and the
    // fields sniffed again, and the tree is kept, given what a parse of the
    // text would change in it (an element made without a namespace takes the
    // default one in scope; adjacent texts are joined).
    void atualizaTexto();

    // The stored text, trimmed in place; owned by the object.
    char* dados();
    // base64 of the stored text, owned by the object; NULL without text.
    char* dadosBase64();
    // Heap copy of dados(); the caller frees it.
    char* leDados();

private:
    // The tree, parsed first when a deferred copy left it pending.
    xmlDocPtr arvore();
    // Frees the tree and its context, and puts novo in their place.
    void trocaArvore(xmlDocPtr novo);
    // Reads name and numbers into this object from the tree of dono (this
    // object or the one copied from), whose root is raiz.
    void identifica(DocumentoXML& dono, xmlNodePtr raiz);

    char* texto;
    char* copiaBase64;
    char* nomeDocumento;
    char* anel[5];
    int posicaoAnel;
    xmlDocPtr documento;
    xmlXPathContextPtr contexto;   // of documento; NULL until a query
    bool arvorePendente;
    unsigned long numeroOrigem;
    unsigned int serieOrigem;
};

#endif
