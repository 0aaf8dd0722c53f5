#include <gtest/gtest.h>

#include <string>

#include <libxml/tree.h>

#include "foundation/createxml.h"
#include "foundation/documento_xml.h"
#include "foundation/xml.h"

namespace {

std::string s(const char* p) { return p ? p : "<NULL>"; }
std::string s(const xmlChar* p) { return p ? (const char*)p : "<NULL>"; }

// Node by node: kind, name, namespace, text, attributes and declarations.
void mesmaArvore(xmlNodePtr a, xmlNodePtr b, const std::string& onde) {
    for (; a || b; a = a->next, b = b->next) {
        ASSERT_TRUE(a && b) << onde << ": numero de nos difere";
        ASSERT_EQ(a->type, b->type) << onde << "/" << s(a->name);
        std::string aqui = onde + "/" + s(a->name);
        EXPECT_EQ(s(a->name), s(b->name)) << aqui;
        if (a->type == XML_TEXT_NODE || a->type == XML_CDATA_SECTION_NODE) {
            EXPECT_EQ(s(a->content), s(b->content)) << aqui;
        }
        if (a->type != XML_ELEMENT_NODE) continue;
        EXPECT_EQ(s(a->ns ? a->ns->href : nullptr), s(b->ns ? b->ns->href : nullptr)) << aqui;
        EXPECT_EQ(s(a->ns ? a->ns->prefix : nullptr), s(b->ns ? b->ns->prefix : nullptr)) << aqui;
        xmlNsPtr na = a->nsDef, nb = b->nsDef;
        for (; na || nb; na = na->next, nb = nb->next) {
            ASSERT_TRUE(na && nb) << aqui << ": declaracoes diferem";
            EXPECT_EQ(s(na->href), s(nb->href)) << aqui;
            EXPECT_EQ(s(na->prefix), s(nb->prefix)) << aqui;
        }
        xmlAttrPtr pa = a->properties, pb = b->properties;
        for (; pa || pb; pa = pa->next, pb = pb->next) {
            ASSERT_TRUE(pa && pb) << aqui << ": atributos diferem";
            EXPECT_EQ(s(pa->name), s(pb->name)) << aqui;
            xmlChar* va = xmlNodeGetContent((xmlNodePtr)pa);
            xmlChar* vb = xmlNodeGetContent((xmlNodePtr)pb);
            EXPECT_EQ(s(va), s(vb)) << aqui << "@" << s(pa->name);
            xmlFree(va);
            xmlFree(vb);
        }
        mesmaArvore(a->children, b->children, aqui);
    }
}

// A built document like the conversions make: default namespaces on the root
// and on an inner group, texts and attributes that need escaping, Latin-1
// bytes, line ends, empty leaves and the one CDATA placeholder.
void monta(createxml& x, const char* qrCode, bool comoLeitura = false) {
    x.Inicia(comoLeitura);
    x.AbreGrupo("NFe");
    x.Namespace("http://www.portalfiscal.inf.br/nfe", nullptr);
    x.AbreGrupo("infNFe");
    x.Atributo("Id", "NFe35000000000000000000000000000000000000000000");
    x.Atributo("obs", "a\tb\r\nc \"d\" & <e>");
    x.AbreGrupo("ide");
    x.ElementoTexto("serie", "7");
    x.ElementoTexto("nNF", "123");
    x.FechaGrupo();
    x.ElementoTexto("xNome", "A & B <c> ]]> \"d\" 'e' \xC3\xA7\xC3\xA9 \xC7\xDA linha\r\nfim\r");
    x.ElementoTexto("vazio", "");
    x.Elemento("ref", "a &amp; b &lt; &#233;");
    x.Elemento("espacos", "   ");
    x.AbreGrupo("foraDoPadrao");
    x.Namespace("", nullptr);
    x.ElementoTexto("dentro", "1");
    x.FechaGrupo();
    x.FechaGrupo();
    x.AbreGrupo("infNFeSupl");
    x.Elemento("qrCode", qrCode);
    x.FechaGrupo();
    x.AbreGrupo("Signature");
    x.Namespace("http://www.w3.org/2000/09/xmldsig#", nullptr);
    x.AbreGrupo("SignedInfo");
    x.Elemento("DigestValue", "");
    x.FechaGrupo();
    x.FechaGrupo();
    x.FechaGrupo();
}

}  // namespace

// Taking a built tree holds what loading its canonical text holds: the same
// tree, text that loads back to it, the same name and numbers.
// Built comoLeitura, the tree is that parse already, before any walk, and
// its canonical text is the same.
TEST(DocumentoXmlAdota, IgualACarregarOTextoCanonico) {
    const char* qrCodes[] = {"<![CDATA[https://exemplo/qr?p=1&x=<2>]]>", "<![CDATA[]]>", "sem cdata"};
    for (int caso = 0; caso < 6; caso++) {
        const bool comoLeitura = caso >= 3;
        const char* qr = qrCodes[caso % 3];
        SCOPED_TRACE(comoLeitura ? "comoLeitura" : "montada");
        createxml x;
        monta(x, qr, comoLeitura);
        char* canonico = x.Dados();
        ASSERT_NE(nullptr, canonico);
        createxml comum;
        monta(comum, qr);
        char* canonicoComum = comum.Dados();
        EXPECT_EQ(s(canonicoComum), s(canonico));
        free(canonicoComum);
        DocumentoXML esperado;
        ASSERT_EQ(1, esperado.carregaDocumento(canonico));
        free(canonico);

        if (comoLeitura)
            mesmaArvore(xmlDocGetRootElement(esperado.docXML()), xmlDocGetRootElement(x.Documento()), qr);
        bool lida = !comoLeitura;
        xmlDocPtr entregue = x.entregaDocumento(&lida);
        EXPECT_EQ(comoLeitura, lida);
        DocumentoXML adotado("<antigo/>");
        ASSERT_EQ(1, adotado.adotaArvore(entregue, lida)) << qr;
        EXPECT_EQ(nullptr, x.Documento());
        ASSERT_NE(nullptr, adotado.docXML());
        mesmaArvore(xmlDocGetRootElement(esperado.docXML()), xmlDocGetRootElement(adotado.docXML()), qr);
        EXPECT_EQ(s(esperado.nome()), s(adotado.nome())) << qr;
        EXPECT_EQ(esperado.getNumeroDocumentoOrigem(), adotado.getNumeroDocumentoOrigem()) << qr;
        EXPECT_EQ(esperado.getSerieDocumentoOrigem(), adotado.getSerieDocumentoOrigem()) << qr;
        EXPECT_EQ(s(esperado.xpath("//*[local-name()='xNome']")), s(adotado.xpath("//*[local-name()='xNome']")));

        // Its text loads back to the same tree.
        DocumentoXML relido;
        ASSERT_EQ(1, relido.carregaDocumento(adotado.dados())) << adotado.dados();
        mesmaArvore(xmlDocGetRootElement(esperado.docXML()), xmlDocGetRootElement(relido.docXML()), qr);
        EXPECT_EQ(std::string::npos, std::string(adotado.dados()).find("CDATA")) << adotado.dados();
    }
}

// A CDATA section next to texts becomes one text, as a parse joins them.
TEST(DocumentoXmlAdota, TextosVizinhosJuntados) {
    createxml x;
    x.Inicia();
    x.AbreGrupo("a");
    x.AbreGrupo("b");
    xmlNodePtr b = xmlDocGetRootElement(x.Documento())->children;
    xmlAddChild(b, xmlNewDocText(x.Documento(), BAD_CAST "um "));
    xmlAddChild(b, xmlNewCDataBlock(x.Documento(), BAD_CAST "<dois>", 6));
    xmlAddChild(b, xmlNewCDataBlock(x.Documento(), BAD_CAST "", 0));
    xmlNodePtr tres = xmlNewDocText(x.Documento(), BAD_CAST " tres");
    xmlAddChild(b, tres);
    xmlAddChild(b, xmlNewDocNode(x.Documento(), nullptr, BAD_CAST "c", nullptr));
    xmlAddChild(b, xmlNewCDataBlock(x.Documento(), BAD_CAST "fim", 3));
    DocumentoXML d;
    ASSERT_EQ(1, d.adotaArvore(x.entregaDocumento()));
    xmlNodePtr nb = xmlDocGetRootElement(d.docXML())->children;
    ASSERT_NE(nullptr, nb->children);
    EXPECT_EQ(XML_TEXT_NODE, nb->children->type);
    EXPECT_EQ("um <dois> tres", s(nb->children->content));
    ASSERT_NE(nullptr, nb->children->next);
    EXPECT_EQ("c", s(nb->children->next->name));
    ASSERT_NE(nullptr, nb->children->next->next);
    EXPECT_EQ(XML_TEXT_NODE, nb->children->next->next->type);
    EXPECT_EQ(nullptr, nb->children->next->next->next);
    EXPECT_STREQ("<a><b>um &lt;dois&gt; tres<c/>fim</b></a>", d.dados());
}

// Nothing to take: NULL, a document without a root, a spoiled builder.
TEST(DocumentoXmlAdota, Recusas) {
    DocumentoXML d("<antigo/>");
    EXPECT_EQ(0, d.adotaArvore(nullptr));
    EXPECT_EQ(0, d.adotaArvore(xmlNewDoc(BAD_CAST "1.0")));   // freed by the call
    EXPECT_STREQ("<antigo/>", d.dados());
    createxml x;
    x.Inicia();
    x.AbreGrupo("a");
    EXPECT_EQ(-1, x.AbreGrupo("1nome"));
    EXPECT_EQ(nullptr, x.entregaDocumento());
    EXPECT_NE(nullptr, x.Documento());
}

// A default namespace declared on an element that already has children
// leaves them outside it: the builder says so, and the hand-over walks the
// tree as for any built one.
TEST(DocumentoXmlAdota, NamespaceTardioNaoPassaComoLeitura) {
    createxml x;
    x.Inicia(true);
    x.AbreGrupo("a");
    x.ElementoTexto("b", "1");
    x.Namespace("urn:tardio", nullptr);
    x.ElementoTexto("c", "2");
    char* canonico = x.Dados();
    ASSERT_NE(nullptr, canonico);
    DocumentoXML esperado;
    ASSERT_EQ(1, esperado.carregaDocumento(canonico));
    free(canonico);
    bool lida = true;
    xmlDocPtr doc = x.entregaDocumento(&lida);
    EXPECT_FALSE(lida);
    DocumentoXML adotado;
    ASSERT_EQ(1, adotado.adotaArvore(doc, lida));
    mesmaArvore(xmlDocGetRootElement(esperado.docXML()), xmlDocGetRootElement(adotado.docXML()), "tardio");

    // Nothing to hand over says nothing either.
    createxml vazio;
    lida = true;
    EXPECT_EQ(nullptr, vazio.entregaDocumento(&lida));
    EXPECT_FALSE(lida);
}
