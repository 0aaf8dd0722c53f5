#ifndef KOVRENA_FOUNDATION_DOC_XML_H
#define KOVRENA_FOUNDATION_DOC_XML_H

// A small DOM that works on the text itself, next to libxml2: DocXml
// normalises an XML text and cuts it into ElementoXml nodes; free functions
// find elements by local name or by a simple path ("/a/b", "//b", "//det/@nItem").
// Malformed input gives a shorter tree, never an error.

class ElementoXml {
public:
    ElementoXml();
    ElementoXml(const char* nome, const char* valor);
    // Deletes the first child and the following siblings too.
    ~ElementoXml();
    ElementoXml(const ElementoXml&) = delete;
    ElementoXml& operator=(const ElementoXml&) = delete;

    // The name without its prefix (points into the element's own copy).
    const char* nome() const;
    // Heap copy of the value with &lt; &gt; &amp; &quot; &#x9; &#xA; decoded
    // (each replacement final); NULL when the element has no value.
    char* ValorElemento() const;
    // Replaces the value with a copy.
    void ValorElemento(const char* valor);
    // Copy of the attribute text from the first occurrence of padrao on.
    char* ValorAtributo(const char* padrao) const;
    // Puts "nome=valor" in front of the attribute text.
    void ValorAtributo(const char* nome, const char* valor);
    // Copy of the element's whole text, NULL when empty.
    char* Bloco() const;
    // Appends a child at the end of the children and sets its parent.
    void AdicionaFilho(ElementoXml* filho);
    // Prints the subtree on standard output (debugging aid).
    void ImprimeElemento(int nivel = 0) const;
    // Appends the element written back as text to *saida; nsEnvolvente is the
    // namespace of the enclosing element.
    void RecriaDadosElemento(char** saida, const char* nsEnvolvente) const;

    const char* posInicio;    // its "<" in the document's normalised text
    const char* posFim;       // just past its end
    char* nomeCompleto;       // as written, prefix included
    char* valor;              // text or CDATA content; NULL with children or nothing
    char* atributos;          // trimmed attribute text, NULL when none
    char* ns;                 // own default namespace, else the parent's
    ElementoXml* pai;         // not owned
    ElementoXml* proximo;     // owned
    ElementoXml* filho;       // owned
    int cdata;                // 1 when valor came from a CDATA section
};

class DocXml {
public:
    explicit DocXml(const char* texto);
    ~DocXml();
    DocXml(const DocXml&) = delete;
    DocXml& operator=(const DocXml&) = delete;

    // First top-level element (further ones are its siblings); NULL when none.
    ElementoXml* raiz() const { return primeiro; }
    const char* texto() const { return normalizado; }

    // New heap copy of the name that starts the text (it ends at a blank,
    // ">" or "/").
    static char* nomeElemento(const char* texto);
    // The first top-level element written back as text (new heap string).
    char* dados() const;
    // The written form of Signature/SignedInfo with its namespace declared
    // (new heap string); NULL when either is missing or SignedInfo is empty.
    char* BuscaCampoAssinado() const;
    // Prints the tree on standard output (debugging aid).
    void Imprime() const;

private:
    ElementoXml* CriaElemento(const char* posicao, const char* nsPai, int profundidade);

    char* normalizado;
    ElementoXml* primeiro;
};

// Stores in *saida a new heap string: the text from its first "<" to the end
// of its last tag, with the blanks between tags removed, each tag's inner
// text and each text trimmed, and every line break or TAB left inside a tag
// or a text (CDATA included) written as one space. A CDATA section is kept
// whole. An empty or NULL text leaves *saida unchanged.
void normalizeXML(char** saida, const char* texto);

// Depth-first pre-order over the element, its descendants, then its
// following siblings and theirs: the first whose local name is nome.
ElementoXml* BuscaElemento(ElementoXml* elemento, const char* nome);
// The element or one of its following siblings; no descent.
ElementoXml* BuscaElementoImediato(ElementoXml* elemento, const char* nome);
// ValorElemento of what BuscaElemento finds.
char* BuscaElementoValor(ElementoXml* elemento, const char* nome);
// The element a path reaches from the start element, NULL when a step fails.
ElementoXml* BuscaElementoXPath(ElementoXml* inicio, const char* caminho);
// The value a path designates (new heap string): an attribute's value for a
// final "@name" step, else ValorElemento of the element reached.
char* BuscaValorXPath(ElementoXml* inicio, const char* caminho);

#endif
