#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/documento_xml.h"
#include "xml_suporte.h"

namespace {
std::string s(const char* p) { return p ? p : "<NULL>"; }

// Adds an element to the root and brings the text in line with the tree.
void editaESincroniza(DocumentoXML& d) {
    xmlNodePtr raiz = xmlDocGetRootElement(d.docXML());
    ASSERT_NE(raiz, nullptr);
    xmlNodePtr novo = xmlNewNode(raiz->ns, (const xmlChar*)"novo");
    xmlNodeAddContent(novo, (const xmlChar*)"\xc3\xa9 & <");
    xmlAddChild(raiz, novo);
    d.sincroniza();
}
}  // namespace

using DocumentoXmlAdiada = TesteXml;

// A deferred copy answers like a reload of the origin's text, also once the
// origin is gone: name and numbers at once, the tree (through xpath, docXML or
// a take) parsed from its own text when first asked for.
TEST_F(DocumentoXmlAdiada, CopiaAdiadaIgualARecarga) {
    const std::string nfce = fixture("nfce.xml");
    const std::string casos[] = {
        nfce.substr(nfce.find("<NFe")),
        "<n:NFe xmlns:n=\"http://www.portalfiscal.inf.br/nfe\"><n:infNFe Id=\"NFe1\"><n:ide><n:serie>2</n:serie>"
        "<n:nNF>77</n:nNF></n:ide></n:infNFe></n:NFe>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">\n <infNFe "
        "Id=\"NFe2\"><ide><serie>1</serie><nNF>5</nNF></ide><xNome>A &amp; B &lt;C&gt;</xNome></infNFe></NFe>\n",
        "<rDE xmlns=\"http://ekuatia.set.gov.py/sifen/xsd\"><DE Id=\"0180000\"><gTimb><dSerieNum>AB</dSerieNum>"
        "<dNumDoc>0000123</dNumDoc></gTimb></DE></rDE>",
        "<NFSe><NFSeCodVerificacao>ABC</NFSeCodVerificacao></NFSe>",
    };
    // How the deferred tree is first reached.
    enum Acesso { XPATH, DOC, TOMA, ADIADA_DE_ADIADA };
    for (const std::string& xml : casos) {
        for (Acesso acesso : {XPATH, DOC, TOMA, ADIADA_DE_ADIADA}) {
            auto origem = std::make_unique<DocumentoXML>(xml.c_str());
            DocumentoXML recarga(origem->dados());
            auto adiada = std::make_unique<DocumentoXML>("<antigo/>");
            EXPECT_EQ(adiada->carregaCopiaAdiada(*origem), 1) << xml;
            EXPECT_EQ(s(adiada->nome()), s(recarga.nome())) << xml;
            EXPECT_EQ(adiada->getSerieDocumentoOrigem(), recarga.getSerieDocumentoOrigem()) << xml;
            EXPECT_EQ(adiada->getNumeroDocumentoOrigem(), recarga.getNumeroDocumentoOrigem()) << xml;
            // The origin is edited and then dropped: the copy keeps its own.
            editaESincroniza(*origem);
            origem.reset();
            EXPECT_EQ(s(adiada->dados()), s(recarga.dados())) << xml;

            if (acesso == XPATH) {
                EXPECT_EQ(s(adiada->xpath("/*")), s(recarga.xpath("/*"))) << xml;
            } else if (acesso == TOMA) {
                auto tomador = std::make_unique<DocumentoXML>();
                EXPECT_EQ(tomador->tomaConteudo(*adiada), 1) << xml;
                EXPECT_EQ(adiada->docXML(), nullptr) << xml;
                adiada = std::move(tomador);
            } else if (acesso == ADIADA_DE_ADIADA) {
                auto segunda = std::make_unique<DocumentoXML>();
                EXPECT_EQ(segunda->carregaCopiaAdiada(*adiada), 1) << xml;
                adiada = std::move(segunda);
            }
            ASSERT_NE(adiada->docXML(), nullptr) << xml;
            EXPECT_EQ(adiada->docXML(), adiada->xpathXML()->doc) << xml;
            editaESincroniza(*adiada);
            editaESincroniza(recarga);
            EXPECT_EQ(s(adiada->dados()), s(recarga.dados())) << xml;
            EXPECT_EQ(s(adiada->nome()), s(recarga.nome())) << xml;
        }
    }
}

TEST_F(DocumentoXmlAdiada, VaziaERecarregadaAntesDoUso) {
    // Nothing loaded: the copy is empty, as a plain copy is.
    DocumentoXML vazio;
    DocumentoXML copia("<a/>");
    EXPECT_EQ(copia.carregaCopiaAdiada(vazio), 1);
    EXPECT_EQ(copia.docXML(), nullptr);
    EXPECT_EQ(copia.dados(), nullptr);

    // A load over a pending tree wins; a later access parses nothing old.
    DocumentoXML origem("<NFe><infNFe Id=\"NFe1\"/></NFe>");
    DocumentoXML d;
    d.carregaCopiaAdiada(origem);
    EXPECT_EQ(d.carregaDocumento("<b>2</b>"), 1);
    EXPECT_STREQ(d.xpath("/b"), "2");
    d.carregaCopiaAdiada(origem);
    EXPECT_EQ(d.carregaDocumento(nullptr), 1);
    EXPECT_EQ(d.docXML(), nullptr);
    EXPECT_EQ(d.valida("nfe_v4.00.xsd"), 0);

    // A copy onto itself changes nothing.
    EXPECT_EQ(origem.carregaCopiaAdiada(origem), 1);
    EXPECT_STREQ(origem.xpath("/*/*/@Id"), "NFe1");
}
