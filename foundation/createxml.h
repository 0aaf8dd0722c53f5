#ifndef KOVRENA_FOUNDATION_CREATEXML_H
#define KOVRENA_FOUNDATION_CREATEXML_H

#include <stddef.h>

#include <string>

#include <libxml/tree.h>

// The library's one way of writing XML: groups and leaves added in document
// order to a libxml2 document, serialised as Canonical XML 1.0 (no
// declaration, start and end tag for every element, canonical escaping).
//
//   createxml x;
//   x.Inicia();
//   x.AbreGrupo("Retorno");
//   x.Elemento("cStat", "100");
//   x.ElementoTexto("xMotivo", textoDoUsuario);
//   x.FechaGrupo();
//   char* texto = x.Dados();   // caller frees
//
// One builder per document, used by one thread.
class createxml {
public:
    createxml();
    ~createxml();
    createxml(const createxml&) = delete;
    createxml& operator=(const createxml&) = delete;

    // New empty document (a previous one is freed). 1 created, 0 otherwise.
    // comoLeitura: the tree is built as a parse of its text gives it, for a
    // tree that is to stand for its text (DocumentoXML::adotaArvore): an
    // element takes the default namespace declared on it or in scope, and
    // a CDATA value of Elemento gives a plain text (the canonical text is
    // the same either way).
    int Inicia(bool comoLeitura = false);
    // Opens an element: the root when none is open, else the last child of
    // the open element; it becomes the open element. 1, or -1 when there is
    // no document or the name is not a valid XML name.
    int AbreGrupo(const char* nome);
    // Back to the parent of the open element. 1, or -1 when none is open.
    int FechaGrupo();
    // Leaf with XML character content: the predefined entity references and
    // character references in valor are resolved ("&amp;" gives "&"); any
    // other "&" or "<" is kept as text. A valor holding "<![CDATA[" gives a
    // CDATA section with the text after the marker less its last three
    // characters. 0, or -1 when no element is open or name/valor is NULL.
    int Elemento(const char* nome, const char* valor);
    // printf-style valor (cut at 1 MiB plus the format's length), then as Elemento.
    int ElementoFormato(const char* nome, const char* formato, ...) __attribute__((format(printf, 3, 4)));
    // Leaf whose valor is plain text, taken as is and escaped on output.
    int ElementoTexto(const char* nome, const char* valor);
    // The same with valor's length known (valor need not end there).
    int ElementoTexto(const char* nome, const char* valor, size_t tamanho);
    // Attribute of the open element; line ends normalised (CR LF -> LF,
    // lone CR -> LF). 1, or -1 when no element is open.
    int Atributo(const char* nome, const char* valor);
    // Declares a namespace (prefixo NULL: the default one) on the open
    // element; the element's own name stays unqualified. 1, or -1 when no
    // element is open, the prefix is already declared there, or the prefix
    // or URI is invalid (a prefix that is not an XML name or is reserved, a
    // NULL URI, an empty URI with a prefix: then Dados gives NULL).
    int Namespace(const char* uri, const char* prefixo);
    // Canonical text of the document (new heap string, caller frees); its
    // length in *tamanho when given. NULL without a document, when it cannot
    // be canonicalised, or after an invalid element or attribute name,
    // namespace, or a text that XML cannot carry (control characters other
    // than TAB, LF and CR; texts that are not UTF-8 are read as Latin-1).
    char* Dados(int* tamanho = nullptr);
    // False once something refused has spoiled the document.
    bool Valido() const { return !invalido; }
    // The document itself (owned by the builder).
    xmlDocPtr Documento() { return documento; }
    // Hands the document over to the caller, who frees it (xmlFreeDoc); the
    // builder is left empty. NULL without a document or when Dados would
    // refuse it (something spoiled it); a refused document stays here.
    // *comoLeitura (when given): true when the document was begun
    // comoLeitura and every node is as the parse would give it (false after
    // a default namespace declared on an element that already had children).
    xmlDocPtr entregaDocumento(bool* comoLeitura = nullptr);
    // Frees the document. 1.
    int Finaliza();

private:
    xmlNodePtr novaFolha(const char* nome);
    // New last child of the open element; NULL for a refused name (the
    // document is then spoiled).
    xmlNodePtr novoFilho(const char* nome);
    // The valid name as kept in the document's dictionary; NULL when the
    // name is refused (the document is then spoiled).
    const xmlChar* nomeGuardado(const char* nome);

    struct NomeGuardado {
        const char* chave = nullptr;
        const xmlChar* nome = nullptr;
    };
    static const size_t QUANTOS_NOMES = 256;
    NomeGuardado nomes[QUANTOS_NOMES];

    xmlDocPtr documento;
    xmlNodePtr aberto;
    xmlNodePtr ultimaFolha;
    bool invalido;
    bool comoLeitura;
    // comoLeitura, and no node has yet left the parse's form.
    bool formaDeLeitura;
};

// Canonical escaping of text by mode: 0 attribute, 1 comment, 2 processing
// instruction, 3 text (libxml2's numbering). New buffer from xmlMalloc
// (release with xmlFree), NULL for NULL text or when out of memory.
xmlChar* xmlC11NNormalizeString(const xmlChar* texto, int modo);

// A value as Elemento, ElementoTexto and Atributo take it, before escaping:
// UTF-8, bytes that are not UTF-8 read as Latin-1; false when XML cannot
// carry one of its characters (the builder then refuses the document).
bool valorParaXML(const char* texto, size_t tamanho, std::string& saida);

#endif
