#include <gtest/gtest.h>

#include <string>

#include "foundation/documento_xml.h"
#include "foundation/xml.h"
#include "xml_suporte.h"

namespace {
std::string s(const char* p) { return p ? p : "<NULL>"; }
std::string escrito(xmlDocPtr doc) {
    char* t = ObtemXML(doc);
    std::string r = s(t);
    free(t);
    // As dados() gives it: without the final line break.
    while (!r.empty() && r.back() == '\n') r.pop_back();
    return r;
}
}  // namespace

using DocumentoXmlToma = TesteXml;

// Taking a document's content stands for a copy followed by emptying the
// origin: the taker answers like a reload, the origin keeps only its own
// name, numbers and earlier xpath results.
TEST_F(DocumentoXmlToma, TomaIgualACopiaEEsvaziaOrigem) {
    const std::string nfce = fixture("nfce.xml");
    const std::string casos[] = {
        nfce.substr(nfce.find("<NFe")),
        "<n:NFe xmlns:n=\"http://www.portalfiscal.inf.br/nfe\"><n:infNFe Id=\"NFe1\"><n:ide><n:serie>2</n:serie>"
        "<n:nNF>77</n:nNF></n:ide></n:infNFe></n:NFe>",
        "<rDE xmlns=\"http://ekuatia.set.gov.py/sifen/xsd\"><DE Id=\"0180000\"><gTimb><dSerieNum>AB</dSerieNum>"
        "<dNumDoc>0000123</dNumDoc></gTimb></DE></rDE>",
    };
    for (const std::string& xml : casos) {
        DocumentoXML origem(xml.c_str());
        DocumentoXML copia;
        copia.carregaCopia(origem);
        std::string nomeOrigem = s(origem.nome());
        unsigned long numeroOrigem = origem.getNumeroDocumentoOrigem();
        char* lido = origem.xpath("/*");
        std::string textoLido = s(lido);

        DocumentoXML tomador("<antigo/>");
        EXPECT_EQ(1, tomador.tomaConteudo(origem)) << xml;
        EXPECT_EQ(s(copia.dados()), s(tomador.dados())) << xml;
        EXPECT_EQ(s(copia.nome()), s(tomador.nome())) << xml;
        EXPECT_EQ(copia.getSerieDocumentoOrigem(), tomador.getSerieDocumentoOrigem()) << xml;
        EXPECT_EQ(copia.getNumeroDocumentoOrigem(), tomador.getNumeroDocumentoOrigem()) << xml;
        ASSERT_NE(nullptr, tomador.xpathXML()) << xml;
        EXPECT_EQ(tomador.docXML(), tomador.xpathXML()->doc) << xml;

        EXPECT_EQ(nullptr, origem.docXML()) << xml;
        EXPECT_EQ(nullptr, origem.dados()) << xml;
        EXPECT_EQ(nomeOrigem, s(origem.nome())) << xml;
        EXPECT_EQ(numeroOrigem, origem.getNumeroDocumentoOrigem()) << xml;
        EXPECT_EQ(textoLido, s(lido)) << xml;

        // Nothing left to take: both stay as they are.
        EXPECT_EQ(0, copia.tomaConteudo(origem)) << xml;
        EXPECT_NE(nullptr, copia.docXML()) << xml;
        // The origin loads again as usual.
        EXPECT_EQ(1, origem.carregaDocumento(xml.c_str())) << xml;
        EXPECT_EQ(s(copia.dados()), s(origem.dados())) << xml;
    }
    DocumentoXML d("<a/>");
    EXPECT_EQ(1, d.tomaConteudo(d));
    EXPECT_STREQ("<a/>", d.dados());
}

// Taking only the tree: the taker holds it without a text until it writes
// one, equal to a reload's; the origin keeps its text, name and numbers, and
// its tree comes back from that text, untouched by the taker's edits.
TEST_F(DocumentoXmlToma, TomaArvoreDeixaOTextoNaOrigem) {
    const std::string nfce = fixture("nfce.xml");
    const std::string casos[] = {
        nfce.substr(nfce.find("<NFe")),
        "<rDE xmlns=\"http://ekuatia.set.gov.py/sifen/xsd\"><DE Id=\"0180000\"><gTimb><dSerieNum>AB</dSerieNum>"
        "<dNumDoc>0000123</dNumDoc></gTimb></DE></rDE>",
    };
    for (const std::string& xml : casos) {
        DocumentoXML origem(xml.c_str());
        DocumentoXML copia;
        copia.carregaCopia(origem);
        xmlDocPtr arvore = origem.docXML();

        DocumentoXML tomador("<antigo/>");
        EXPECT_EQ(1, tomador.tomaArvore(origem)) << xml;
        EXPECT_EQ(arvore, tomador.docXML()) << xml;
        EXPECT_EQ(nullptr, tomador.dados()) << xml;
        EXPECT_EQ(s(copia.nome()), s(tomador.nome())) << xml;
        EXPECT_EQ(copia.getNumeroDocumentoOrigem(), tomador.getNumeroDocumentoOrigem()) << xml;
        xmlNodePtr raiz = xmlDocGetRootElement(tomador.docXML());
        xmlNodePtr filho = raiz->children;
        xmlUnlinkNode(filho);
        xmlFreeNode(filho);

        EXPECT_EQ(s(copia.dados()), s(origem.dados())) << xml;
        EXPECT_EQ(s(copia.nome()), s(origem.nome())) << xml;
        EXPECT_EQ(copia.getSerieDocumentoOrigem(), origem.getSerieDocumentoOrigem()) << xml;
        ASSERT_NE(nullptr, origem.docXML()) << xml;
        EXPECT_NE(tomador.docXML(), origem.docXML()) << xml;
        EXPECT_EQ(escrito(copia.docXML()), escrito(origem.docXML())) << xml;

        tomador.atualizaTexto();
        EXPECT_EQ(escrito(tomador.docXML()), s(tomador.dados())) << xml;
        EXPECT_NE(s(copia.dados()), s(tomador.dados())) << xml;
    }
    // An origin without a tree, or the object itself: nothing changes.
    DocumentoXML quebrado;
    EXPECT_EQ(0, quebrado.carregaDocumento("<a>"));
    DocumentoXML d("<b/>");
    EXPECT_EQ(0, d.tomaArvore(quebrado));
    EXPECT_EQ(0, d.tomaArvore(d));
    EXPECT_STREQ("<b/>", d.dados());
    EXPECT_NE(nullptr, d.docXML());
    EXPECT_STREQ("<a>", quebrado.dados());
}
