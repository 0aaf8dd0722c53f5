/*
 * Exercises normalizeXML, which reduces an XML text to its tags and trimmed values, and DocXml,
 * which parses a text into ElementoXml nodes linked by pai, filho and proximo. The normaliser is
 * checked against fixed cases and then against normalReferencia, a byte-by-byte model fed with
 * random fragments. Trees are searched by path and by name, built from malformed, very deep and
 * very wide input, and changed in place. Strings that the searches and serialisers hand back
 * belong to the caller, so they pass through s(), while nome(), ns and atributos are read inside
 * the tree.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <random>
#include <string>

#include "foundation/doc_xml.h"

namespace {
// Takes ownership of p: copies it, then frees it, so it must only get malloc'd strings or null.
// The "<NULL>" marker keeps a null result apart from an empty one.
std::string s(char* p) {
    std::string r = p ? p : "<NULL>";
    free(p);
    return r;
}
std::string normal(const char* texto) {
    // Starts as null so that a call that leaves the pointer untouched shows up as "<NULL>".
    char* r = nullptr;
    normalizeXML(&r, texto);
    return s(r);
}
}  // namespace

TEST(DocXmlTexto, Normalizacao) {
    // Blanks around a text go, those inside stay: "  x  y " becomes "x  y". In the NFe case "\n\t"
    // gives two blanks before versao, while the break just before ">" disappears.
    struct Caso {
        const char* entrada;
        const char* saida;
    } casos[] = {
        {"<?xml version=\"1.0\"?>\r\n<a>\r\n\t<b>  x  y </b>\n  <c  k=\"1\"  />\n</a>\n",
         "<?xml version=\"1.0\"?><a><b>x  y</b><c  k=\"1\"  /></a>"},
        {"lixo antes <a>v\tal</a> lixo depois", "<a>v al</a>"},
        // Inside a text a line break or TAB is one space, never nothing.
        {"<infCpl>Pedido: 4471\nVendedor: Ana</infCpl>", "<infCpl>Pedido: 4471 Vendedor: Ana</infCpl>"},
        {"<infCpl>Pedido: 4471\r\nVendedor: Ana\r</infCpl>", "<infCpl>Pedido: 4471 Vendedor: Ana</infCpl>"},
        {"<xProd>Cafe\tcoado</xProd>", "<xProd>Cafe coado</xProd>"},
        {"<xProd>Cafe coado > 200ml</xProd>", "<xProd>Cafe coado > 200ml</xProd>"},
        // CDATA is kept whole: its ">" and blanks are text.
        {"<xProd><![CDATA[Cafe coado > 200ml]]></xProd>", "<xProd><![CDATA[Cafe coado > 200ml]]></xProd>"},
        {"<a>\n  <![CDATA[ <b>x</b>  &amp; ]]>\n</a>", "<a><![CDATA[ <b>x</b>  &amp; ]]></a>"},
        {"<infCpl><![CDATA[Pedido: 4471\nVendedor:\tAna]]></infCpl>",
         "<infCpl><![CDATA[Pedido: 4471 Vendedor: Ana]]></infCpl>"},
        {"<a><![CDATA[sem fim</a>", "<a>"},
        // Line breaks between attributes keep them apart.
        {"<NFe\nxmlns=\"urn:nfe\"\n\tversao=\"4.00\"\n><a/></NFe>", "<NFe xmlns=\"urn:nfe\"  versao=\"4.00\"><a/></NFe>"},
        {"<a>sem fim", "<a>"},
        {"<a><b>texto", "<a><b>"},
        {"sem tags", ""},
    };
    for (const auto& c : casos) EXPECT_EQ(normal(c.entrada), c.saida) << c.entrada;
    // Empty or null input must leave the caller's pointer as it was. It points to a literal here,
    // so only the address is compared and nothing is freed.
    char* antes = (char*)"intacto";
    char* r = antes;
    normalizeXML(&r, "");
    EXPECT_EQ(r, antes);
    normalizeXML(&r, nullptr);
    EXPECT_EQ(r, antes);
}

namespace {
// The normalisation written byte by byte, as it was before it moved tags and
// texts sixteen bytes at a time: the reference of the same bytes.
std::string normalReferencia(const std::string& texto) {
    std::string b;
    for (size_t p = 0; p < texto.size(); p++) {
        const char c = texto[p];
        // Dropping the CR of a CRLF pair leaves the LF to become the one blank; a lone CR becomes
        // a blank itself.
        if (c == '\r' && p + 1 < texto.size() && texto[p + 1] == '\n') continue;
        b += (c == '\r' || c == '\n' || c == '\t') ? ' ' : c;
    }
    // Only the stretch from the first '<' to the last '>' counts. Without any '>' fim is 0, the
    // loop never runs and the result is empty.
    const size_t primeiro = b.find('<'), ultimo = b.rfind('>');
    const size_t fim = ultimo == std::string::npos ? 0 : ultimo + 1;
    b += '\0';
    // The result is compacted inside b: w is the write position and never passes the read position
    // i. completo is the length up to the last closed tag or CDATA section, and the return cuts
    // there.
    size_t w = 0, completo = 0;
    for (size_t i = primeiro == std::string::npos ? fim : primeiro; i < fim;) {
        // At the top of each round b[i] is a '<': the first one found, or the one that ended the
        // previous text.
        if (b.compare(i, 9, "<![CDATA[") == 0) {
            const size_t f = i + 9 < fim ? b.find("]]>", i + 9) : std::string::npos;
            // An unclosed section ends the work and also discards the text before it:
            // "<a>x<![CDATA[y>" gives "<a>", because completo still stands after the first tag.
            if (f == std::string::npos || f + 3 > fim) break;
            const size_t n = f + 3 - i;
            // Both ranges have length n, so b keeps its size and the unread bytes from i + n on
            // stay where they are.
            b.replace(w, n, b, i, n);
            w += n;
            i += n;
        } else {
            size_t k = i + 1;
            while (k < fim && b[k] == ' ') k++;
            // Blanks after '<' are dropped, "< a>" giving "<a>", but kept before '!', so "< !a>"
            // stays as it is. Otherwise the output could gain a "<!" that the input did not have.
            if (b[k] == '!') k = i + 1;
            const size_t tag = w;
            b[w++] = '<';
            while (k < fim && b[k] != '>') b[w++] = b[k++];
            if (k >= fim) break;
            while (w > tag + 1 && b[w - 1] == ' ') w--;
            b[w++] = '>';
            i = k + 1;
        }
        // What follows is provisional: a text counts only once the next tag or section closes and
        // moves completo past it.
        completo = w;
        while (i < fim && b[i] == ' ') i++;
        size_t k = i;
        while (k < fim && b[k] != '<') b[w++] = b[k++];
        // A text that reaches fim with no further '<' is dropped, even if it holds a '>': "<a>x>"
        // gives "<a>".
        if (k >= fim) break;
        while (w > completo && b[w - 1] == ' ') w--;
        i = k;
    }
    return b.substr(0, completo);
}
}  // namespace

// Tags and texts of every length around the sixteen-byte steps, blanks that
// go (so that what is kept moves by less or more than sixteen), CDATA and
// texts cut short.
TEST(DocXmlTexto, NormalizacaoIgualAByteAByte) {
    // The fragments are joined at random, so most inputs are not well-formed; CDATA openers and
    // closers are separate pieces and can come unpaired.
    const char* const pecas[] = {"<", ">", " ", "  ", "\r\n", "\n", "\t", "<![CDATA[", "]]>", "!", "< !",
                                 "a", "xProd", "0123456789abcdef", "=\"1\"", "/>", "</", "<infCpl>",
                                 "texto de dezessete", "                "};
    std::mt19937 gerador(1234);
    std::uniform_int_distribution<size_t> peca(0, sizeof(pecas) / sizeof(pecas[0]) - 1), quantas(0, 120);
    for (int caso = 0; caso < 4000; caso++) {
        std::string entrada;
        for (size_t n = quantas(gerador); n > 0; n--) entrada += pecas[peca(gerador)];
        // Empty input must be skipped: normalizeXML leaves the pointer alone, so normal() would
        // give "<NULL>" where the reference gives "".
        if (entrada.empty()) continue;
        ASSERT_EQ(normal(entrada.c_str()), normalReferencia(entrada)) << entrada;
    }
    // A document indented as hosts send it: everything moves down.
    std::string documento = "<?xml version=\"1.0\"?>\r\n<NFe>\r\n";
    // The filler runs through 0 to 36 characters, so the texts differ in length and alignment from
    // one item to the next.
    for (int i = 0; i < 200; i++)
        documento += "\t<det nItem=\"" + std::to_string(i) + "\">\r\n\t\t<xProd>Produto de nome longo " +
                     std::string((size_t)i % 37, 'x') + "</xProd>\r\n\t</det>\r\n";
    documento += "</NFe>\r\n";
    EXPECT_EQ(normal(documento.c_str()), normalReferencia(documento));
}

TEST(DocXmlTexto, ArvoreECaminhos) {
    DocXml d("<?xml version=\"1.0\"?><NFe xmlns=\"urn:nfe\"><ide><nNF>1</nNF></ide><det nItem=\"1\" x=\"a:b\">"
             "<prod>P1</prod></det><det nItem=\"2\"><prod>P2</prod></det><ds:Signature xmlns:ds=\"urn:sig\">"
             "<ds:SignedInfo><ds:R>r</ds:R></ds:SignedInfo></ds:Signature></NFe>");
    ElementoXml* raiz = d.raiz();
    ASSERT_NE(raiz, nullptr);
    EXPECT_STREQ(raiz->nome(), "NFe");
    EXPECT_STREQ(raiz->ns, "urn:nfe");
    EXPECT_EQ(raiz->proximo, nullptr);
    ElementoXml* det = BuscaElementoXPath(raiz, "/NFe/det");
    ASSERT_NE(det, nullptr);
    EXPECT_EQ(det, BuscaElementoXPath(raiz, "//det"));
    // det declares no namespace of its own; it inherits the root's default one.
    EXPECT_STREQ(det->ns, "urn:nfe");
    EXPECT_EQ(s(BuscaValorXPath(raiz, "//det/@nItem")), "1");
    EXPECT_EQ(s(BuscaValorXPath(raiz, "//det/@x")), "a:b");
    EXPECT_EQ(s(BuscaValorXPath(raiz, "/NFe/ide/nNF")), "1");
    // The path is resolved from raiz, whose own name may be left out: the first step matches
    // either the starting element or one of its children.
    EXPECT_EQ(s(BuscaValorXPath(raiz, "/ide/nNF")), "1");
    EXPECT_EQ(s(BuscaValorXPath(raiz, "//prod")), "P1");
    EXPECT_EQ(s(BuscaValorXPath(raiz, "//det/@falta")), "<NULL>");
    EXPECT_EQ(BuscaElementoXPath(raiz, "//det/@falta"), nullptr);
    // An element search that ends in an attribute returns the element holding it, and null when
    // the attribute is missing, as in the line above.
    EXPECT_EQ(BuscaElementoXPath(raiz, "//det/@nItem"), det);
    EXPECT_EQ(s(BuscaValorXPath(raiz, "NFe/ide")), "<NULL>");   // must start with "/"
    EXPECT_EQ(s(BuscaValorXPath(raiz, "/NFe/ds:Signature")), "<NULL>");   // a ":" ends the step
    EXPECT_EQ(s(BuscaValorXPath(raiz, "/NFe/ide")), "<NULL>");   // no value: has children
    // All matches: continue from the next sibling.
    ElementoXml* det2 = BuscaElemento(det->proximo, "det");
    ASSERT_NE(det2, nullptr);
    EXPECT_EQ(s(BuscaElementoValor(det2, "prod")), "P2");
    // Takes the first child and looks only along its siblings, so prod, one level below det, is
    // not found.
    EXPECT_EQ(BuscaElementoImediato(raiz->filho, "det"), det);
    EXPECT_EQ(BuscaElementoImediato(raiz->filho, "prod"), nullptr);
    // The signed part, with its namespace declared.
    EXPECT_EQ(s(d.BuscaCampoAssinado()), "<ds:SignedInfo xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:R>r</ds:R>"
                                         "</ds:SignedInfo>");
    // The serialised text starts at the root element, without the XML declaration.
    EXPECT_EQ(s(d.dados()).substr(0, 40), "<NFe xmlns=\"urn:nfe\"><ide><nNF>1</nNF></");
}

TEST(DocXmlTexto, ValoresEReferencias) {
    DocXml d("<r><a>&amp;lt; &lt;b&gt; &quot;&#x9;&#xA;&apos;</a><c><![CDATA[<x>&y]]></c><v>  com brancos  </v>"
             "<t>a\tb</t></r>");
    ElementoXml* r = d.raiz();
    // References are decoded once: "&amp;lt;" becomes "&lt;" and not "<". "&apos;" is left as
    // written, and a TAB given as "&#x9;" survives, unlike the raw TAB in t below.
    EXPECT_EQ(s(BuscaElementoValor(r, "a")), "&lt; <b> \"\t\n&apos;");
    ElementoXml* c = BuscaElemento(r, "c");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->cdata, 1);
    EXPECT_EQ(s(c->ValorElemento()), "<x>&y");
    EXPECT_EQ(s(BuscaElementoValor(r, "v")), "com brancos");
    EXPECT_EQ(s(BuscaElementoValor(r, "t")), "a b");
    // The same tree from indented text.
    DocXml e("<r>\n  <a>1</a>\n  <b>\n    <c>2</c>\n  </b>\n</r>\n");
    DocXml f("<r><a>1</a><b><c>2</c></b></r>");
    EXPECT_EQ(s(e.dados()), s(f.dados()));
    EXPECT_EQ(s(e.dados()), "<r><a>1</a><b><c>2</c></b></r>");
}

TEST(DocXmlTexto, EntradaMalFormadaDaArvoreMenor) {
    struct Caso {
        const char* texto;
        bool temRaiz;
        bool temA;
    } casos[] = {
        {"<r><a>1</b></r>", false, false},               // end tag of another name: a and r fail
        {"<r><a>1<![CDATA[x]]></a></r>", false, false},   // a second value
        {"<r><a x=\"1\"", true, false},                  // cut after the last ">": "<r>" alone
        {"</r>", false, false},
        {"", false, false},
        {"<r><a>1</a>", true, true},                      // runs to the end of the text: complete
        {"<r/><s/>", true, false},
    };
    for (const auto& c : casos) {
        DocXml d(c.texto);
        EXPECT_EQ(d.raiz() != nullptr, c.temRaiz) << c.texto;
        // The search has to accept a null start, since several of these texts leave no root.
        EXPECT_EQ(BuscaElemento(d.raiz(), "a") != nullptr, c.temA) << c.texto;
    }
    DocXml nulo(nullptr);
    EXPECT_EQ(nulo.raiz(), nullptr);
    EXPECT_EQ(nulo.dados(), nullptr);
    DocXml dois("<r/><s><t>1</t></s>");
    ASSERT_NE(dois.raiz(), nullptr);
    ASSERT_NE(dois.raiz()->proximo, nullptr);
    // t lies under the second top-level element, so the search goes on to the siblings of the
    // element it starts from.
    EXPECT_EQ(s(BuscaElementoValor(dois.raiz(), "t")), "1");
}

TEST(DocXmlTexto, AninhamentoHostilNaoEstouraAPilha) {
    std::string fundo;
    // None of the 200,000 levels is closed; the outcome must be no root at all, not a partial
    // tree.
    for (int i = 0; i < 200000; i++) fundo += "<a>";
    DocXml d(fundo.c_str());
    EXPECT_EQ(d.raiz(), nullptr);
    // Many siblings are freed without deep recursion.
    std::string largo = "<r>";
    for (int i = 0; i < 200000; i++) largo += "<i>1</i>";
    largo += "</r>";
    DocXml l(largo.c_str());
    ASSERT_NE(l.raiz(), nullptr);
    EXPECT_EQ(s(BuscaValorXPath(l.raiz(), "/r/i")), "1");
}

TEST(DocXmlTexto, MembrosAuxiliares) {
    DocXml d("<r k=\"1\" j=\"2\"><a>x</a></r>");
    ElementoXml* r = d.raiz();
    // The one-argument form returns a copy of the whole attribute, name and quotes included.
    EXPECT_EQ(s(r->ValorAtributo("j=")), "j=\"2\"");
    // The two-argument form puts the new attribute in front and writes the value as given, so the
    // caller supplies the quotes.
    r->ValorAtributo("n", "\"0\"");
    EXPECT_STREQ(r->atributos, "n=\"0\" k=\"1\" j=\"2\"");
    // Bloco gives the element as it stood in the parsed text: the attribute n added above is not
    // in it.
    EXPECT_EQ(s(r->Bloco()), "<r k=\"1\" j=\"2\"><a>x</a></r>");
    ElementoXml* novo = new ElementoXml("b", "y");
    // Links novo under r and sets its pai; the test does not delete it afterwards.
    r->AdicionaFilho(novo);
    EXPECT_EQ(novo->pai, r);
    EXPECT_EQ(s(BuscaElementoValor(r, "b")), "y");
    r->filho->ValorElemento("z");
    EXPECT_EQ(s(BuscaElementoValor(r, "a")), "z");
    // The name keeps its prefix and ends at a blank, as here, or at "/", as below.
    EXPECT_EQ(s(DocXml::nomeElemento("ns:abc def>")), "ns:abc");
    EXPECT_EQ(s(DocXml::nomeElemento("abc/>")), "abc");
}

// Inside a loop over items the path starts at the item itself: "//det" is the
// element, and the next step still searches all of its descendants.
TEST(DocXmlTexto, CaminhoDescendenteAPartirDoProprioElemento) {
    DocXml d("<NFe><det nItem=\"1\"><prod><qCom>2.5000</qCom></prod></det></NFe>");
    ElementoXml* det = BuscaElementoXPath(d.raiz(), "//det");
    ASSERT_NE(det, nullptr);
    struct Caso {
        const char* caminho;
        const char* esperado;
    } casos[] = {
        {"//det/qCom", "2.5000"},   {"//det/prod/qCom", "2.5000"}, {"/det/prod/qCom", "2.5000"},
        {"/det/qCom", "<NULL>"},    // "/" keeps to direct children
        {"//det/@nItem", "1"},      {"//qCom", "2.5000"},
    };
    for (const Caso& c : casos) EXPECT_EQ(s(BuscaValorXPath(det, c.caminho)), c.esperado) << c.caminho;
}
