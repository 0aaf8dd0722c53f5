// The fast serialiser against libxml2's own dump: every document either
// comes out byte for byte as xmlDocDumpMemory writes it (less the
// declaration), or is left to libxml2.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>

#include <libxml/HTMLparser.h>
#include <libxml/globals.h>
#include <libxml/parserInternals.h>

#include "foundation/createxml.h"
#include "foundation/serializa_xml.h"
#include "foundation/xml.h"
#include "xml_suporte.h"

namespace {

// Takes ownership of a malloc'ed text and frees it. Null and empty both come back as "", so nulo
// is what tells them apart.
std::string toma(char* p, bool* nulo = nullptr) {
    if (nulo) *nulo = p == nullptr;
    std::string r = p ? p : "";
    free(p);
    return r;
}

const xmlChar* X(const char* s) {
    return (const xmlChar*)s;
}

// The three helpers share one check. confereTexto gets its tree from a parse and confereArvore
// builds one by hand; both pass it to confere, which compares the serialisers. Each returns
// libxml2's text, so that a test can also pin the exact bytes.
class SerializaXml : public TesteXml {
protected:
    // libxml2's text for the document; ours must equal it, or be refused when
    // rapido is false. ObtemXML gives libxml2's text either way.
    std::string confere(xmlDocPtr doc, bool rapido) {
        bool nulo = true;
        std::string referencia = toma(serializaDocumentoXmlLibxml2(doc), &nulo);
        EXPECT_FALSE(nulo);
        bool recusado = true;
        // Null from serializaDocumentoXml means it refused the document. An empty text is a valid
        // answer, hence the separate flag.
        std::string nosso = toma(serializaDocumentoXml(doc), &recusado);
        if (rapido) {
            EXPECT_FALSE(recusado);
            EXPECT_EQ(nosso, referencia);
        } else {
            EXPECT_TRUE(recusado) << nosso;
        }
        // ObtemXML must hide the choice: a refused document still comes out as libxml2 writes it.
        EXPECT_EQ(toma(ObtemXML(doc)), referencia);
        return referencia;
    }

    // A parse as the library parses (UTF-8 first, then ISO-8859-1).
    std::string confereTexto(const std::string& xml, bool rapido) {
        xmlXPathContextPtr c = criaPathContext(xml.c_str());
        EXPECT_NE(c, nullptr) << xml;
        // The ASSERT macros need a function returning void, so a failed parse is recorded by
        // EXPECT and left here by hand.
        if (!c) return "";
        std::string r = confere(c->doc, rapido);
        // The document is reached through the context, so the context is released only after
        // confere has used it.
        liberaPathContext(c);
        return r;
    }

    // A document of our own, declared UTF-8, its root "r" filled by monta.
    std::string confereArvore(const std::function<void(xmlDocPtr, xmlNodePtr)>& monta, bool rapido) {
        xmlDocPtr doc = xmlNewDoc(X("1.0"));
        // xmlFreeDoc releases the encoding with xmlFree, so it must be a copy and not the literal.
        doc->encoding = xmlStrdup(X("UTF-8"));
        xmlNodePtr raiz = xmlNewDocNode(doc, nullptr, X("r"), nullptr);
        xmlDocSetRootElement(doc, raiz);
        // The root is attached before monta runs, so a case can give it siblings or search
        // namespaces through r->doc.
        monta(doc, raiz);
        std::string r = confere(doc, rapido);
        xmlFreeDoc(doc);
        return r;
    }
};

std::string repete(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; i++) r += s;
    return r;
}

// For n = 2 this gives <a><a>x</a></a>.
std::string aninhado(int n) {
    return repete("<a>", n) + "x" + repete("</a>", n);
}

}  // namespace

TEST_F(SerializaXml, TextosLidosSaemComoOsEscreveALibxml2) {
    struct Caso {
        const char* nome;
        std::string xml;
        const char* esperado;   // when the bytes are worth stating
    };
    // A literal tab or line break in an attribute is turned into a space by the parser, so d comes
    // out as "x y z"; one written as &#9; or &#10; is kept and goes out as a reference again. A
    // namespace URI holding only double quotes is put between single quotes, and one holding both
    // kinds gets &quot;.
    const Caso casos[] = {
        {"nfe", "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe versao=\"4.00\" Id=\"NFe1\"><xNome>A &amp; B</xNome></infNFe></NFe>",
         "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe versao=\"4.00\" Id=\"NFe1\"><xNome>A &amp; B</xNome></infNFe></NFe>\n"},
        {"declaracao utf-8 minuscula", "<?xml version=\"1.0\" encoding=\"utf-8\"?><a>\xc3\xa7</a>", "<a>\xc3\xa7</a>\n"},
        {"texto escapado", "<a>&#13;\t&amp;&lt;&gt;\"'\xc3\xa7\xe2\x82\xac\xf0\x9d\x84\x9e</a>",
         "<a>&#13;\t&amp;&lt;&gt;\"'\xc3\xa7\xe2\x82\xac\xf0\x9d\x84\x9e</a>\n"},
        {"atributos", "<a b=\"&quot;&#9;&#10;&#13;&amp;&lt;&gt;'\xc3\xa7\" c='\"' d=\"x\ty\nz\"/>",
         "<a b=\"&quot;&#9;&#10;&#13;&amp;&lt;&gt;'\xc3\xa7\" c=\"&quot;\" d=\"x y z\"/>\n"},
        {"prefixos", "<p:a xmlns:p=\"urn:p\" xmlns=\"urn:d\" p:x=\"1\" xml:lang=\"pt\"><b p:y=\"2\"/><p:c/></p:a>", nullptr},
        {"uri com aspas", "<a xmlns='u\"v' xmlns:p=\"a'b\" xmlns:q=\"a&quot;b&apos;c&amp;\"/>",
         "<a xmlns='u\"v' xmlns:p=\"a'b\" xmlns:q=\"a&quot;b'c&#38;\"/>\n"},
        {"irmaos da raiz", "<!--antes--><?pi  x ?><?vazia?><a><?q?><!--c--></a><!--depois--><?fim y?>",
         "<!--antes-->\n<?pi x ?>\n<?vazia?>\n<a><?q?><!--c--></a>\n<!--depois-->\n<?fim y?>\n"},
        {"cdata", "<a><![CDATA[x]]]]><![CDATA[>y]]><![CDATA[]]><![CDATA[<&>]]]><b/><![CDATA[]]]]]><![CDATA[>]]></a>", nullptr},
        {"vazios", "<a><b/><c></c><d> </d></a>", "<a><b/><c/><d> </d></a>\n"},
        {"texto misto", "<a>x <b>y</b> z<c/>\n</a>", nullptr},
        {"aninhado", aninhado(200), nullptr},
        {"texto grande", "<a b=\"" + repete("&amp;&#10;&quot;\xc3\xa7", 30000) + "\">" + repete("x&lt;&amp;&gt;&#13;\xc3\xa7", 40000) + "</a>",
         nullptr},
    };
    for (const auto& c : casos) {
        // The expectations fire inside the helpers, so the trace is what names the failing case.
        SCOPED_TRACE(c.nome);
        std::string r = confereTexto(c.xml, true);
        if (c.esperado) {
            EXPECT_EQ(r, c.esperado);
        }
    }
}

TEST_F(SerializaXml, ANFCeDeExemploSaiIgual) {
    std::string nfce = fixture("nfce.xml");
    // Stops here if the fixture gave no text, rather than failing later as a parse error.
    ASSERT_FALSE(nfce.empty());
    confereTexto(nfce, true);
}

// One tree is serialised twice and only its declared encoding changes. The byte \xe7 is held as
// \xc3\xa7 after the parse; it goes out as \xe7 under ISO-8859-1 and as \xc3\xa7 under UTF-8.
TEST_F(SerializaXml, Latin1LidoFicaComALibxml2EDeclaradoUtf8PassaAoRapido) {
    const char latin1[] = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a b=\"\xe9\">a\xe7\xe3o &amp; \xa4</a>";
    xmlXPathContextPtr c = criaPathContext(latin1);
    ASSERT_NE(c, nullptr);
    // Written back in the encoding it was read in: only libxml2 converts.
    EXPECT_EQ(confere(c->doc, false), "<a b=\"\xe9\">a\xe7\xe3o &amp; \xa4</a>\n");
    // The tree itself is UTF-8: declared so, it goes out as UTF-8.
    xmlFree((xmlChar*)c->doc->encoding);
    c->doc->encoding = xmlStrdup(X("UTF-8"));
    EXPECT_EQ(confere(c->doc, true), "<a b=\"\xc3\xa9\">a\xc3\xa7\xc3\xa3o &amp; \xc2\xa4</a>\n");
    liberaPathContext(c);
}

TEST_F(SerializaXml, ArvoresMontadasPeloCreatexml) {
    createxml x;
    ASSERT_EQ(x.Inicia(), 1);
    x.AbreGrupo("NFe");
    x.Namespace("http://www.portalfiscal.inf.br/nfe", nullptr);
    x.AbreGrupo("infNFe");
    // Attributes and text escape differently: quotes, tabs and line breaks become references in an
    // attribute, while in text they stay as they are.
    x.Atributo("Id", "NFe\"1'\t\n\r&<>\xc3\xa7");
    x.ElementoTexto("xNome", "A & B <C> \"D\" 'E' \r\n\t\xc3\xa7]]>");
    // The content has a "]]>" of its own before the closing one, so the end of the section is
    // ambiguous on purpose.
    x.Elemento("qrCode", "<![CDATA[https://x/?p=1&q=2]]>]]>");
    x.Elemento("vazio", "");
    x.ElementoTexto("ref", "&amp; &#233;");
    x.FechaGrupo();
    // infNFe was closed just above, so Signature becomes its sibling inside NFe.
    x.AbreGrupo("Signature");
    x.Namespace("http://www.w3.org/2000/09/xmldsig#", nullptr);
    x.Elemento("DigestValue", "");
    // The document is taken while NFe and Signature are still open, and from here on the test owns
    // it and must free it.
    xmlDocPtr doc = x.entregaDocumento();
    ASSERT_NE(doc, nullptr);
    // The tree holds a non-ASCII ç, and without a declared encoding such a document is refused, so
    // UTF-8 is declared before the fast path is asked for.
    doc->encoding = xmlStrdup(X("UTF-8"));
    confere(doc, true);
    xmlFreeDoc(doc);
}

TEST_F(SerializaXml, ArvoresMontadasComAsChamadasDaLibxml2) {
    struct Caso {
        const char* nome;
        std::function<void(xmlDocPtr, xmlNodePtr)> monta;
        const char* esperado;
    };
    const Caso casos[] = {
        {"texto com CR e controles",
         [](xmlDocPtr, xmlNodePtr r) { xmlNodeAddContent(r, X("a\rb\x01\x7f<&>\"")); },
         "<r>a&#13;b\x01\x7f&lt;&amp;&gt;\"</r>\n"},
        {"cdata partida em ]]>",
         [](xmlDocPtr d, xmlNodePtr r) {
             // A CDATA section cannot contain its own terminator, so each "]]>" is cut after the
             // brackets: a]]>b becomes a section ending in a]] and another starting with >b. The
             // separate "]]" and ">" blocks check that no cut is made across two nodes.
             for (const char* t : {"a]]>b", "]]>", "]]]>>", "]]>]]>", "]]", ">", "x]]"})
                 xmlAddChild(r, xmlNewCDataBlock(d, X(t), (int)strlen(t)));
             // A block with null content still writes an empty section.
             xmlAddChild(r, xmlNewCDataBlock(d, nullptr, 0));
         },
         "<r><![CDATA[a]]]]><![CDATA[>b]]><![CDATA[]]]]><![CDATA[>]]><![CDATA[]]]]]><![CDATA[>>]]>"
         "<![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]><![CDATA[]]]]><![CDATA[>]]><![CDATA[x]]]]><![CDATA[]]></r>\n"},
        {"referencias a entidades",
         [](xmlDocPtr d, xmlNodePtr r) {
             xmlAddChild(r, xmlNewReference(d, X("&nbsp;")));
             xmlAddChild(r, xmlNewReference(d, X("#233")));
             xmlNodePtr e = xmlNewChild(r, nullptr, X("e"), nullptr);
             // xmlNewDocProp parses the value, so &ent; becomes a reference node among the
             // attribute's children instead of plain text.
             xmlAttrPtr a = xmlNewDocProp(d, X("b"), X("x&ent;y&lt;z&#233;"));
             // The attribute was created without an owner; both links are set by hand so that it
             // is written with e and freed with it.
             a->parent = e;
             e->properties = a;
         },
         nullptr},
        {"comentario e instrucao sem conteudo",
         [](xmlDocPtr d, xmlNodePtr r) {
             xmlAddChild(r, xmlNewDocComment(d, X("")));
             xmlNodePtr c = xmlNewDocComment(d, X("x"));
             // Null and empty content differ. The empty comment is written as <!---->, and this
             // one with null content writes nothing. For instructions, null gives <?a?> and empty
             // gives <?b ?>, with the space.
             xmlFree(c->content);
             c->content = nullptr;
             xmlAddChild(r, c);
             xmlAddChild(r, xmlNewDocPI(d, X("a"), nullptr));
             xmlAddChild(r, xmlNewDocPI(d, X("b"), X("")));
             xmlAddChild(r, xmlNewDocPI(d, X("c"), X("x?y")));
         },
         "<r><!----><?a?><?b ?><?c x?y?></r>\n"},
        {"namespaces montados",
         [](xmlDocPtr, xmlNodePtr r) {
             xmlNsPtr p = xmlNewNs(r, X("urn:p\"'q"), X("p"));
             // The < and & of a namespace URI are expected raw, unlike those of an ordinary
             // attribute value.
             xmlNewNs(r, X("a<b&c"), nullptr);
             // The xml prefix is predefined, so finding its namespace here lets xml:lang be
             // written without any xmlns:xml declaration.
             xmlNsPtr x = xmlSearchNsByHref(r->doc, r, XML_XML_NAMESPACE);
             xmlNodePtr f = xmlNewChild(r, p, X("f"), nullptr);
             xmlNewNsProp(f, p, X("a"), X("1"));
             xmlNewNsProp(f, x, X("lang"), X("pt"));
             // A null value is written as an empty attribute, vazio="".
             xmlSetProp(f, X("vazio"), nullptr);
         },
         "<r xmlns:p=\"urn:p&quot;'q\" xmlns=\"a<b&c\"><p:f p:a=\"1\" xml:lang=\"pt\" vazio=\"\"/></r>\n"},
        {"texto antes da raiz e documento sem versao",
         [](xmlDocPtr d, xmlNodePtr r) {
             xmlFree((xmlChar*)d->version);
             d->version = nullptr;
             // Of the two texts outside the root, the expected bytes hold only the one after it,
             // on a line of its own.
             xmlAddPrevSibling(r, xmlNewDocText(d, X("solto &")));
             xmlAddNextSibling(r, xmlNewDocText(d, X("depois")));
         },
         "<r/>\ndepois\n"},
        {"atributo ascii de um documento sem codificacao",
         [](xmlDocPtr, xmlNodePtr r) { xmlSetProp(r, X("a"), X("x\ty"))->doc = nullptr; },
         "<r a=\"x&#9;y\"/>\n"},
        {"muitos nomes e textos, repetidos e em enderecos diferentes",
         [](xmlDocPtr d, xmlNodePtr r) {
             xmlNsPtr p = xmlNewNs(r, X("urn:p"), X("p\xc3\xa7"));
             // xmlFreeDoc asks this dictionary which strings belong to it and must not be freed
             // one by one. It therefore has to be on the document, which then owns it, before any
             // node uses its strings.
             d->dict = xmlDictCreate();
             for (int i = 0; i < 600; i++) {
                 // Most names come up twice, 300 turns apart: i = 2 and i = 302 both give "n2xx".
                 // A multiple of 7 adds the long suffix, so the names vary in length from a few
                 // bytes to well over a machine word.
                 std::string nome = (i % 3 ? "n" : "a\xc3\xa7\xc3\xa3o") + std::to_string(i % 300) +
                                    (i % 7 ? "" : "_um_nome_mais_longo_que_uma_palavra") + std::string(i % 25, 'x');
                 // Half from the dictionary (one address per name), half copied per node.
                 xmlNodePtr f = i % 2 ? xmlNewChild(r, i % 5 ? nullptr : p, X(nome.c_str()), X("t"))
                                      : xmlNewDocNodeEatName(d, nullptr,
                                                             (xmlChar*)xmlDictLookup(d->dict, X(nome.c_str()), -1),
                                                             nullptr);
                 // xmlNewChild has already attached the odd ones; the even ones were created
                 // loose.
                 if (i % 2 == 0) xmlAddChild(r, f);
                 xmlNewChild(f, nullptr, X(("m" + std::to_string(i % 7)).c_str()), nullptr);
                 // Texts kept once in the dictionary, as the builder keeps short ones:
                 // escaped, non-ASCII, and about as long as a kept copy.
                 const char* textos[] = {"1", "a&b", "<x>\r", "\xc3\xa7\xc3\xa3o", "exatamente24bytesdetexto",
                                         "vinte&cinco bytes de te", "mais de vinte e quatro bytes && <>"};
                 // Length 0 leaves the node without content, so pointing it at a dictionary string
                 // below loses no memory.
                 xmlNodePtr t = xmlNewDocTextLen(d, nullptr, 0);
                 t->content = (xmlChar*)xmlDictLookup(d->dict, X(textos[i % 7]), -1);
                 xmlAddChild(f, t);
             }
         },
         nullptr},
        {"aninhamento mais fundo que uma leitura",
         [](xmlDocPtr, xmlNodePtr r) {
             // Each new node becomes the parent of the next. A depth of 5000 is beyond what
             // libxml2's parser takes by default, so the tree is built by hand; the nested case
             // that is parsed stays at 200.
             for (int i = 0; i < 5000; i++) r = xmlNewChild(r, nullptr, X("n"), nullptr);
             xmlNodeAddContent(r, X("fundo"));
         },
         nullptr},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        std::string r = confereArvore(c.monta, true);
        if (c.esperado) {
            EXPECT_EQ(r, c.esperado);
        }
    }
}

TEST_F(SerializaXml, DocumentoVazioDaTextoVazio) {
    xmlDocPtr doc = xmlNewDoc(X("1.0"));
    doc->encoding = xmlStrdup(X("UTF-8"));
    // A document without a root gives an empty text, not null, because null would mean a refusal.
    EXPECT_EQ(confere(doc, true), "");
    xmlFreeDoc(doc);
    EXPECT_EQ(serializaDocumentoXml(nullptr), nullptr);
    EXPECT_EQ(serializaDocumentoXmlLibxml2(nullptr), nullptr);
}

TEST_F(SerializaXml, OQueSoALibxml2EscreveFicaComEla) {
    struct Caso {
        const char* nome;
        std::function<void(xmlDocPtr, xmlNodePtr)> monta;
    };
    // Each case has one feature that must make the fast serialiser refuse. The malformed UTF-8
    // joins an overlong form (C0 AF), a surrogate (ED A0 80) and a code point above U+10FFFF (F4
    // 90 80 80).
    const Caso casos[] = {
        {"sem codificacao", [](xmlDocPtr d, xmlNodePtr r) {
             xmlFree((xmlChar*)d->encoding);
             d->encoding = nullptr;
             xmlNodeAddContent(r, X("\xc3\xa7"));
         }},
        {"outra codificacao", [](xmlDocPtr d, xmlNodePtr r) {
             xmlFree((xmlChar*)d->encoding);
             d->encoding = xmlStrdup(X("ISO-8859-1"));
             xmlNodeAddContent(r, X("\xc3\xa7"));
         }},
        {"UTF8 sem hifen", [](xmlDocPtr d, xmlNodePtr) {
             // The tree is plain ASCII, so the refusal can only come from the spelling of the
             // name; a lower-case "utf-8" is accepted in the parsing test.
             xmlFree((xmlChar*)d->encoding);
             d->encoding = xmlStrdup(X("UTF8"));
         }},
        {"DTD", [](xmlDocPtr d, xmlNodePtr) { xmlCreateIntSubset(d, X("r"), nullptr, nullptr); }},
        {"texto sem escape", [](xmlDocPtr d, xmlNodePtr r) {
             xmlNodePtr t = xmlNewDocText(d, X("<b/>"));
             // libxml2 recognises unescaped text by this name pointer and writes <b/> as markup.
             // It is a library constant, so it is not copied.
             t->name = xmlStringTextNoenc;
             xmlAddChild(r, t);
         }},
        {"texto que nao e UTF-8", [](xmlDocPtr, xmlNodePtr r) { xmlNodeAddContent(r, X("a\xe7o")); }},
        {"UTF-8 mal formado", [](xmlDocPtr, xmlNodePtr r) { xmlNodeAddContent(r, X("\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80")); }},
        {"atributo nao UTF-8", [](xmlDocPtr, xmlNodePtr r) { xmlSetProp(r, X("a"), X("\xff")); }},
        {"cdata nao UTF-8", [](xmlDocPtr d, xmlNodePtr r) { xmlAddChild(r, xmlNewCDataBlock(d, X("]]>\xe9"), 4)); }},
        {"nome nao UTF-8", [](xmlDocPtr, xmlNodePtr r) { xmlNewChild(r, nullptr, X("n\xe9"), nullptr); }},
        {"atributo nao ASCII de um documento sem codificacao",
         [](xmlDocPtr, xmlNodePtr r) { xmlSetProp(r, X("a"), X("\xc3\xa7"))->doc = nullptr; }},
        {"versao com <", [](xmlDocPtr d, xmlNodePtr) {
             xmlFree((xmlChar*)d->version);
             d->version = xmlStrdup(X("1<0"));
         }},
        {"no de outro tipo", [](xmlDocPtr d, xmlNodePtr r) {
             xmlNodePtr n = xmlNewDocNode(d, nullptr, X("inclusao"), nullptr);
             // Made as an element and then retyped, which yields a node kind the fast path does
             // not write without running XInclude.
             n->type = XML_XINCLUDE_START;
             xmlAddChild(r, n);
         }},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        confereArvore(c.monta, false);
    }

    // Empty elements written as a pair, process-wide.
    int antes = xmlSaveNoEmptyTags;
    xmlSaveNoEmptyTags = 1;
    EXPECT_EQ(confereArvore([](xmlDocPtr, xmlNodePtr) {}, false), "<r></r>\n");
    // The setting is global, so it is put back; otherwise later tests expecting the fast path
    // would be refused.
    xmlSaveNoEmptyTags = antes;

    // An HTML document follows other output rules in libxml2, so it is refused whatever its
    // content. The 8 is the length of the markup in bytes.
    htmlDocPtr html = htmlReadMemory("<p>a</p>", 8, "x.html", "UTF-8", HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    ASSERT_NE(html, nullptr);
    confere(html, false);
    xmlFreeDoc(html);
}
