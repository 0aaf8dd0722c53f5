#ifndef KOVRENA_FOUNDATION_DOCUMENTO_XML_H
#define KOVRENA_FOUNDATION_DOCUMENTO_XML_H

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include "foundation/xml.h"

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
    // The same load of xml (heap), kept as the stored text instead of a copy
    // of it; xml is freed when it is not kept (NULL or not beginning with "<").
    int tomaDocumento(char* xml);
    // That load when arvore is already what leDocumentoXml gives for xml
    // (leDocumentoXmlBemFormado): both are taken (also when the call fails),
    // and the text is not parsed again. 1 taken; 0 for a NULL or rootless
    // tree or a text not beginning with "<" (nothing is loaded then).
    int tomaDocumento(char* xml, xmlDocPtr arvore);
    // The same load, reading the text first with one pass of leitor
    // (percorreXml): when that pass succeeds, the tree is parsed, and the
    // name and numbers read, only when something first asks for them
    // (docXML, xpath, nome...), and 2 is returned. Otherwise leitor's
    // findings are to be ignored and the load and its return are
    // carregaDocumento's. For a large document of which a few values are
    // read.
    int carregaDocumento(const char* xml, LeitorXml& leitor);
    // That load of xml (heap), kept as the stored text instead of a copy
    // also when the pass fails (as tomaDocumento(xml)).
    int tomaDocumento(char* xml, LeitorXml& leitor);
    // tomaDocumento(xml, leitor) for a text whose pass the caller has made
    // and found well-formed (percorreXmlComArvore): xml (heap, starting
    // with "<") is taken, its tree and name read when first asked for; 2.
    int tomaDocumentoPercorrido(char* xml);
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
    // Takes origem's tree without a copy and leaves origem its text, name and
    // numbers, its tree parsed again from that text only when something asks
    // for it (as after carregaDocumento of the text read by a LeitorXml).
    // This object holds the tree without a text (dados() NULL) until
    // atualizaTexto or a load. 1 taken; 0 when origem holds no tree or no
    // text, or is this object (nothing changes).
    int tomaArvore(DocumentoXML& origem);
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
    // comoLeitura: doc is in that form already (a createxml begun
    // comoLeitura whose entregaDocumento said so), and is not walked.
    int adotaArvore(xmlDocPtr doc, bool comoLeitura = false);
    // Decodes base64 and loads (with leitor as above when given); 0 for NULL
    // or text that does not decode.
    int carregaDocumentoBase64(const char* base64, LeitorXml* leitor = nullptr);

    void nome(const char* novo);   // heap copy
    char* nome() {
        identificaPendente();
        return nomeDocumento;
    }
    void setNumeroDocumentoOrigem(unsigned long numero) {
        identificaPendente();
        numeroOrigem = numero;
    }
    unsigned long getNumeroDocumentoOrigem() {
        identificaPendente();
        return numeroOrigem;
    }
    void setSerieDocumentoOrigem(unsigned int serie) {
        identificaPendente();
        serieOrigem = serie;
    }
    unsigned int getSerieDocumentoOrigem() {
        identificaPendente();
        return serieOrigem;
    }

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
    // The tree when it is there already; NULL while it waits to be parsed
    // (nothing is parsed here).
    xmlDocPtr arvoreLida() const { return arvorePendente ? nullptr : documento; }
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
    // dados() handed over (the caller frees it): the object keeps its tree
    // and no text.
    char* soltaTexto();
    // soltaTexto for an object about to be deleted: a tree still to be
    // parsed from the text is not parsed (the object holds no tree then).
    char* soltaTextoFinal();
    // Heap copy of dados(); the caller frees it.
    char* leDados();

private:
    // carregaDocumento(novo, leitor) taking novo (heap, not NULL) as the
    // stored text instead of a copy of it; novo is freed when not kept.
    int carregaProprio(char* novo, LeitorXml& leitor);
    int toma(DocumentoXML& origem, bool comTexto);
    int arvoreDoTexto();
    // The tree, parsed first when a deferred copy left it pending.
    xmlDocPtr arvore();
    // Frees the tree and its context, and puts novo in their place.
    void trocaArvore(xmlDocPtr novo);
    // Reads name and numbers into this object from the tree of dono (this
    // object or the one copied from), whose root is raiz.
    void identifica(DocumentoXML& dono, xmlNodePtr raiz);
    // A load read by a LeitorXml leaves the name and numbers to be read from
    // the tree at the first need: before they are asked, set, or written
    // over by another load (as they would have been read at the load).
    void identificaPendente() {
        if (identificacaoPendente) arvore();
    }

    char* texto;
    char* copiaBase64;
    char* nomeDocumento;
    char* anel[5];
    int posicaoAnel;
    xmlDocPtr documento;
    xmlXPathContextPtr contexto;   // of documento; NULL until a query
    bool arvorePendente;
    bool identificacaoPendente;
    unsigned long numeroOrigem;
    unsigned int serieOrigem;
};

#endif
