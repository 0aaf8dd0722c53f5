#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include <openssl/evp.h>

#include "padroes.h"
#include "foundation/xml.h"
#include "foundation/xml_digest.h"
#include "xml_suporte.h"

namespace {

std::string s(char* p) {
    std::string r = p ? p : "<NULL>";
    free(p);
    return r;
}

std::string base64Sha(const std::string& texto, const EVP_MD* md) {
    unsigned char h[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(texto.data(), texto.size(), h, &n, md, nullptr);
    unsigned char b[128];
    EVP_EncodeBlock(b, h, (int)n);
    return (const char*)b;
}

const char* const ID = "NFe35240112345678000195650010000012341123456780";

}  // namespace

class DigestXmlTeste : public TesteXml {
protected:
    // Signs the NFC-e fixture with xmlsec1 and a throwaway key; the
    // Reference digest is xmlsec1's, an independent canonicaliser.
    std::string assina(const char* metodoDigest) {
        std::string nfce = fixture("nfce.xml");
        if (metodoDigest) {
            size_t p = nfce.find("http://www.w3.org/2000/09/xmldsig#sha1");
            nfce.replace(p, strlen("http://www.w3.org/2000/09/xmldsig#sha1"), metodoDigest);
        }
        escreverArquivo(raiz + "modelo.xml", nfce);
        std::string saida;
        int rc = executa("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + raiz + "k.pem -out " + raiz +
                             "c.pem -subj /CN=teste -days 1",
                         &saida);
        EXPECT_EQ(rc, 0) << saida;
        rc = executa("xmlsec1 --sign --privkey-pem " + raiz + "k.pem," + raiz +
                         "c.pem --id-attr:Id 'http://www.portalfiscal.inf.br/nfe:infNFe' --output " + raiz +
                         "assinado.xml " + raiz + "modelo.xml",
                     &saida);
        EXPECT_EQ(rc, 0) << saida;
        return lerArquivo(raiz + "assinado.xml");
    }
    static std::string digestValue(const std::string& xml) {
        auto m = procuraPadrao(xml, "<DigestValue>([^<]*)</DigestValue>");
        return m.empty() ? "" : m[0][1];
    }
};

TEST_F(DigestXmlTeste, IgualAoDigestValueDoXmlsec1) {
    ASSERT_TRUE(temFerramenta("xmlsec1") && temFerramenta("openssl")) << "xmlsec1/openssl ausentes (scripts/bootstrap.sh instala; falta na preparação da máquina)";
    std::string assinado = assina(nullptr);
    std::string esperado = digestValue(assinado);
    ASSERT_EQ(esperado.size(), 28u) << assinado;
    // From the signature itself (Reference URI and DigestMethod) ...
    EXPECT_EQ(s(DigestXML(assinado.c_str(), nullptr, nullptr)), esperado);
    // ... and from the caller's Id, with or without "#".
    EXPECT_EQ(s(DigestXML(assinado.c_str(), ID, "http://www.w3.org/2000/09/xmldsig#sha1")), esperado);
    EXPECT_EQ(s(DigestXML(assinado.c_str(), (std::string("#") + ID).c_str(), "http://www.w3.org/2000/09/xmldsig#sha1")),
              esperado);
    // The document before signing gives the same value.
    EXPECT_EQ(s(DigestXML(fixture("nfce.xml").c_str(), ID, "http://www.w3.org/2000/09/xmldsig#sha1")), esperado);
}

TEST_F(DigestXmlTeste, Sha256IgualAoXmlsec1) {
    ASSERT_TRUE(temFerramenta("xmlsec1") && temFerramenta("openssl")) << "xmlsec1/openssl ausentes (scripts/bootstrap.sh instala; falta na preparação da máquina)";
    std::string assinado = assina("http://www.w3.org/2001/04/xmlenc#sha256");
    std::string esperado = digestValue(assinado);
    ASSERT_EQ(esperado.size(), 44u) << assinado;
    EXPECT_EQ(s(DigestXML(assinado.c_str(), nullptr, nullptr)), esperado);
    EXPECT_EQ(s(DigestXML(assinado.c_str(), ID, "http://www.w3.org/2001/04/xmlenc#sha256")), esperado);
}

TEST_F(DigestXmlTeste, FormaCanonicaDeclaraONamespaceHerdado) {
    const char* xml = "<NFe xmlns=\"urn:nfe\"><infNFe versao=\"4.00\" Id=\"NFe1\"><a>x &amp; y</a><b/></infNFe>"
                      "<outro Id=\"NFe2\"/></NFe>";
    xmlDocPtr doc = xmlReadMemory(xml, (int)strlen(xml), "t.xml", nullptr, 0);
    ASSERT_NE(doc, nullptr);
    std::string canonico = s(BuscaTextoPorID(doc, "#NFe1"));
    EXPECT_EQ(canonico, "<infNFe xmlns=\"urn:nfe\" Id=\"NFe1\" versao=\"4.00\"><a>x &amp; y</a><b></b></infNFe>");
    EXPECT_EQ(s(BuscaTextoPorID(doc, "NFe9")), "");
    xmlNodePtr infNFe = xmlDocGetRootElement(doc)->children;
    EXPECT_EQ(s(BuscaTexto(doc, infNFe)), canonico);
    xmlFreeDoc(doc);

    EXPECT_EQ(s(DigestXML(xml, "NFe1", "http://www.w3.org/2000/09/xmldsig#sha1")), base64Sha(canonico, EVP_sha1()));
    EXPECT_EQ(s(DigestXML(xml, "NFe1", "http://www.w3.org/2001/04/xmlenc#sha256")),
              base64Sha(canonico, EVP_sha256()));
    // No algorithm and no signature: SHA-256.
    EXPECT_EQ(s(DigestXML(xml, "NFe1", nullptr)), base64Sha(canonico, EVP_sha256()));
}

TEST_F(DigestXmlTeste, SemDigestPossivel) {
    const char* xml = "<NFe><infNFe Id=\"NFe1\"/></NFe>";
    EXPECT_EQ(DigestXML(xml, "NFe9", nullptr), nullptr);   // no element with that Id
    EXPECT_EQ(DigestXML(xml, nullptr, nullptr), nullptr);  // no Id, no signature
    EXPECT_EQ(DigestXML(xml, "", nullptr), nullptr);
    EXPECT_EQ(DigestXML(xml, "#", nullptr), nullptr);
    EXPECT_EQ(DigestXML("nao e xml", "NFe1", nullptr), nullptr);
    EXPECT_EQ(DigestXML(nullptr, "NFe1", nullptr), nullptr);
    EXPECT_EQ(DigestXML("<NFe><Signature><SignedInfo><Reference/></SignedInfo></Signature></NFe>", nullptr, nullptr),
              nullptr);
}
