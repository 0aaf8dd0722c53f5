#ifndef KOVRENA_FOUNDATION_XML_H
#define KOVRENA_FOUNDATION_XML_H

#include <stddef.h>

#include <string>

#include <libxml/tree.h>
#include <libxml/xmlreader.h>
#include <libxml/xpath.h>

// How the library reads XML through libxml2: parsing into an XPath context,
// XPath queries for a value, a node, a subtree or a count, element searches
// by local name, streaming the first value of an element out of a text, and
// serialising a parsed document. Text results are heap strings the caller
// frees, unless said otherwise.

// libxml2 is process-wide: the parser is initialised once, its error output
// goes to the log instead of stderr (also on the calling thread), and no
// external entity is ever fetched from the network. Every function of the
// XML layer calls this first; calling it again is cheap.
void xmlInicializa();

// ---- Parsing and XPath ---------------------------------------------------

// The largest XML text the library parses (a request, a document, a reply):
// libxml2's own input limit, which a reading with a given encoding already
// met, now for every reading and refused before parsing.
const size_t TAMANHO_MAXIMO_XML = 10000000;
// The most attributes (namespace declarations included) one element of a
// text from outside may carry: libxml2 checks them for duplicates pair by
// pair, so tens of thousands on one element cost seconds of parsing.
const size_t ATRIBUTOS_MAXIMOS_POR_ELEMENTO = 256;
// true when some start tag of the text carries more attributes than that,
// found in one pass over the bytes, before anything parses it.
bool atributosDemaisXml(const char* xml, size_t tamanho);
// Every parse of XML that came from outside goes through here: a text with a
// DOCTYPE is refused (no document, request, reply, pending file or layout
// carries one, and its entities would be expanded on every later read), the
// network is never used, libxml2's limits stay on (no XML_PARSE_HUGE), the
// text is at most TAMANHO_MAXIMO_XML bytes and no element carries more than
// ATRIBUTOS_MAXIMOS_POR_ELEMENTO attributes. opcoes are xmlReadMemory's;
// those that would load, expand or lift a limit are dropped. NULL when the
// text is refused (*recusado then true, and the cause logged) or does not
// parse.
xmlDocPtr leXmlExterno(const char* xml, size_t tamanho, const char* nome, const char* codificacao, int opcoes,
                       bool* recusado = nullptr);
// A text reader on such a text, with the same options and bound; NULL when
// refused. The reader sees the DOCTYPE first: recusaDoctypeLeitor(leitor)
// is true (and logged) on it, and the caller reads no further.
xmlTextReaderPtr leitorXmlExterno(const char* xml, size_t tamanho, int opcoes);
bool recusaDoctypeLeitor(xmlTextReaderPtr leitor);

// The parsed document (leXmlExterno): the text is read as UTF-8, then as
// ISO-8859-1. NULL for NULL, refused or unparseable text (logged as
// criaPathContext's failures).
xmlDocPtr leDocumentoXml(const char* xml);
// The tree leDocumentoXml gives when its first reading (as UTF-8) succeeds,
// read silently; NULL for a text that reading would refuse (over the size
// bound, a DOCTYPE) or that does not parse or has no root: leDocumentoXml,
// or falhaXmlMalformado, then reads it again and says why. The one reading
// of a host's input that is well-formed, as the emission checks it.
xmlDocPtr leDocumentoXmlBemFormado(const char* xml);
// One pass over a document's text without building its tree, for reads that
// need a few values of a large document. The reader is told each element's
// start (local name, depth: the root is 0) and end, its character data, and
// any other markup met inside an element (comment, processing instruction,
// CDATA section).
class LeitorXml {
public:
    virtual ~LeitorXml() {}
    virtual void abre(const xmlChar* nome, int profundidade) = 0;
    // abre with the element's namespace (NULL for none), for a reader that
    // needs it.
    virtual void abreNoEspaco(const xmlChar* nome, const xmlChar*, int profundidade) { abre(nome, profundidade); }
    virtual void fecha(int profundidade) = 0;
    virtual void texto(const xmlChar* t, int n) = 0;
    virtual void marcacao() = 0;
    // true when no event still to come inside the element open at this
    // depth, its end included, can change what the reader finds. A caller
    // that has those events at hand without parsing them (a tree) may then
    // leave them untold; a parse tells them all.
    virtual bool dispensaInterior(int) const { return false; }
};
// true when the text is read as leDocumentoXml reads it at its first try
// (UTF-8, the same options) and is well-formed. A DTD or a reference to an
// entity of one also fails the pass: a tree is needed to read such text.
// After a failure the reader's findings are to be ignored.
bool percorreXml(const char* xml, LeitorXml& leitor);
// percorreXml(xml, leitor) for a text holding the text parte, written from
// the element raiz, as one of its elements: an authorised document holding
// the document sent. The rest of the text is parsed; parte is not, once it
// is found to be exactly what the tree writes (unprefixed elements, text and
// attributes escaped as libxml2 writes them, characters and names the parser
// takes), and leitor is told its events from the tree, each text in one
// piece. 1 and 0: percorreXml's answer; -1 when that way does not apply
// (parte not in xml, or not written from raiz...): leitor may have been told
// some events then, and the text is to be read by percorreXml with a new
// reader.
int percorreXmlComArvore(const char* xml, const char* parte, xmlNodePtr raiz, LeitorXml& leitor);
// New XPath context owning its parsed document (leDocumentoXml).
xmlXPathContextPtr criaPathContext(const char* xml);
// Frees the context and its document (NULL is fine).
void liberaPathContext(xmlXPathContextPtr contexto);

// Text content of the first node selected ("" for an empty element), NULL
// when nothing is selected or the expression fails.
char* valorElemento(xmlXPathContextPtr contexto, const char* xpath);
// For the first node selected: the dump of its first child when that is an
// element (see dumpCanonXml), else the node's text content.
char* xmlElemento(xmlXPathContextPtr contexto, const char* xpath);
// What xmlElemento gives for a node already found (NULL for NULL).
char* valorXmlDoNodo(xmlNodePtr n);
// First node selected (owned by the document), NULL when none.
xmlNodePtr xmlNodo(xmlXPathContextPtr contexto, const char* xpath);
// Number of nodes selected; 0 when the expression fails or is no node set.
int BuscaNumeroOcorrencias(xmlXPathContextPtr contexto, const char* xpath);
// As valorElemento, kept in a slot of the calling thread (do not free).
char* BuscaValorElemento(xmlXPathContextPtr contexto, const char* xpath);

// One element dump in progress: the namespace still to be declared on the
// first element written, the length of the text so far and the text.
struct contextoCanon {
    xmlNsPtr ns;
    int tamanho;
    char* saida;
};
// The element written with local names only, the namespace of its nearest
// declaring ancestor (or its own) as a default declaration on it, every
// element as a start/end pair, and canonical escaping. Heap string.
char* dumpCanonXml(xmlNodePtr elemento);

// ---- Element searches (local names, case-sensitive) ----------------------

// First level (start and following siblings) first; then, only when one of
// them has an element child, their subtrees in document order.
xmlNodePtr xmlProcuraElemento(xmlNodePtr inicio, const char* nome);
// Depth-first pre-order over the start, its following siblings and their
// descendants.
xmlNodePtr xmlProcuraElementoRecursivo(xmlNodePtr inicio, const char* nome);
// As xmlProcuraElementoRecursivo, an element named nome whose parent is an
// element named grupo: "//*[local-name()=grupo]/*[local-name()=nome]".
xmlNodePtr xmlProcuraElementoEmGrupo(xmlNodePtr inicio, const char* grupo, const char* nome);
// The start or one of its following siblings; no descent.
xmlNodePtr xmlProcuraElementoImediato(xmlNodePtr inicio, const char* nome);
// Text content of a node (its attribute value for an attribute); "" for NULL.
std::string xmlTextoDoNo(xmlNodePtr n);
// Text content of what xmlProcuraElemento finds, NULL if none.
char* xmlProcuraElementoValor(xmlNodePtr inicio, const char* nome);
// Sets the content of what xmlProcuraElemento finds (references resolved as
// createxml::Elemento does) and returns the element, NULL if none.
xmlNodePtr xmlPreencheElemento(xmlNodePtr inicio, const char* nome, const char* conteudo);
// From what xmlProcuraElemento finds, the first element of that name among
// it and its following siblings whose attribute has that value (any of them
// when atributo is NULL).
xmlNodePtr xmlProcuraGrupo(xmlNodePtr inicio, const char* nome, const char* atributo, const char* valor);
// The parent of the first element (in pre-order over the start, its siblings
// and descendants) whose content or first attribute value equals texto.
xmlNodePtr xmlProcuraElementoPorValor(xmlNodePtr inicio, const char* texto);
// Clears the namespace of every element of the chain and their descendants,
// and of each one's first attribute.
void xmlRemoveNamespace(xmlNodePtr inicio);
// Content of the n-th element of that name below the node (n = 0: the node's
// own content), in a slot of the calling thread (do not free).
char* RecuperaValorNodo(xmlNodePtr nodo, const char* nome, int n);
// The attribute's value, in a slot of the calling thread (do not free).
char* RecuperaValorAtributo(xmlNodePtr nodo, const char* atributo);

// ---- Texts without a prepared tree ---------------------------------------

// Text of the first element of that (qualified) name, streamed with the text
// reader. NULL when none or when the text cannot be read.
char* retorna_conteudo_tag(const char* xml, const char* tag);
// The same for several different names in one reading: valores[k] gets
// tags[k]'s text (the caller frees each), as retorna_conteudo_tag would;
// the count found.
int retorna_conteudo_tags(const char* xml, const char* const* tags, char** valores, int n);
// atoi of the first "cStat" element; -1 when there is none.
int codigo_retorno_web_service(const char* xml);
// Value of the first attribute of that name anywhere in the document.
char* retorna_conteudo_atributo(const char* xml, const char* atributo);
// When the reader stands on an element of that (qualified) name and the next
// node can be read and carries a value, a heap copy of that value; NULL
// otherwise (the reader may then have moved on by one node).
char* processNode(xmlTextReaderPtr leitor, const char* nome);

// One entry of the flat element table of processa_elemento_xml.
struct elementos_xml {
    char nome[1024];
    char valor[1024];          // "vazio" until a text node is met
    char pai[1024];            // "null" when there is none
    unsigned int profundidade;
    int quantidadeAtributos;
    int conteudo;              // 1 unless empty; 0 once a text was stored
    struct {
        char nome[1024];
        char valor[1024];
    } atributos[10];
};
// Adds the reader's current element to the table, or stores the current text
// as the value of the last entry. *quantidade = -1 resets the table. Writes
// at most capacidade entries. Returns the current index.
int processa_elemento_xml(xmlTextReaderPtr leitor, elementos_xml* tabela, int* quantidade, int capacidade);

// The document serialised without its XML declaration, in the document's
// own encoding (a text read as ISO-8859-1 stays ISO-8859-1). NULL for NULL.
char* ObtemXML(xmlDocPtr documento);

// Resolves the five predefined entity references and well-formed character
// references; every other "&" stays as text. New heap string; NULL for NULL.
char* xmlResolveReferencias(const char* texto);

#endif
