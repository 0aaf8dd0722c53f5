/*
 * Checks the digest functions against outside references: xmlsec1's DigestValue for a signed
 * NFC-e, OpenSSL hashes of the canonical text, and, for trees, the digest of the same tree written
 * out as text. The fixture class signs a template in the test's directory and pulls the digest out
 * of the result; the tests then ask DigestXML for that value by signature and by Id. The last test
 * runs a table of tree builders and compares DigestXMLDaArvore with ObtemXML followed by
 * DigestXML.
 */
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

// Takes ownership of a malloc'd result and frees it after copying. A null becomes "<NULL>", so a
// test can tell no result from an empty string.
std::string s(char* p) {
    std::string r = p ? p : "<NULL>";
    free(p);
    return r;
}

// Hashes the bytes with OpenSSL directly and encodes them in Base64. EVP_EncodeBlock ends its
// output with a NUL, which the return relies on; the longest digest, 64 bytes, takes 88 characters
// plus that NUL and fits b.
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
            // Only the first match is changed. A SignatureMethod ending in "#rsa-sha1" does not
            // match, because "sha1" must follow the "#" directly.
            size_t p = nfce.find("http://www.w3.org/2000/09/xmldsig#sha1");
            nfce.replace(p, strlen("http://www.w3.org/2000/09/xmldsig#sha1"), metodoDigest);
        }
        escreverArquivo(raiz + "modelo.xml", nfce);
        std::string saida;
        int rc = executa("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + raiz + "k.pem -out " + raiz +
                             "c.pem -subj /CN=teste -days 1",
                         &saida);
        EXPECT_EQ(rc, 0) << saida;
        // Without a DTD an attribute named Id is not an XML ID; --id-attr declares it for infNFe
        // in the NF-e namespace so that the Reference can find its target.
        rc = executa("xmlsec1 --sign --privkey-pem " + raiz + "k.pem," + raiz +
                         "c.pem --id-attr:Id 'http://www.portalfiscal.inf.br/nfe:infNFe' --output " + raiz +
                         "assinado.xml " + raiz + "modelo.xml",
                     &saida);
        EXPECT_EQ(rc, 0) << saida;
        return lerArquivo(raiz + "assinado.xml");
    }
    // Gives the text of the first DigestValue, or an empty string if the document has none, which
    // the length checks in the tests then reject.
    static std::string digestValue(const std::string& xml) {
        auto m = procuraPadrao(xml, "<DigestValue>([^<]*)</DigestValue>");
        return m.empty() ? "" : m[0][1];
    }
};

TEST_F(DigestXmlTeste, IgualAoDigestValueDoXmlsec1) {
    ASSERT_TRUE(temFerramenta("xmlsec1") && temFerramenta("openssl")) << "xmlsec1/openssl ausentes (scripts/bootstrap.sh instala; falta na preparação da máquina)";
    std::string assinado = assina(nullptr);
    std::string esperado = digestValue(assinado);
    // SHA-1 gives 20 bytes, which Base64 writes as 28 characters; stopping here keeps a failed
    // signing from being compared as if it were a digest.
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
    // 32 bytes make 44 Base64 characters, so this also shows that the DigestMethod was really
    // switched from SHA-1.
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
    // Canonical form moves Id before versao, adds the xmlns declared on the parent, keeps the
    // ampersand escaped and writes the empty b as a start and an end tag.
    EXPECT_EQ(canonico, "<infNFe xmlns=\"urn:nfe\" Id=\"NFe1\" versao=\"4.00\"><a>x &amp; y</a><b></b></infNFe>");
    // An Id that is not found gives an empty string here, while DigestXML gives null for it.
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

namespace {

using Montagem = xmlDocPtr (*)();

xmlDocPtr lido(const char* xml) {
    xmlDocPtr doc = xmlReadMemory(xml, (int)strlen(xml), "t.xml", nullptr, XML_PARSE_NOBLANKS);
    // Marks the tree as UTF-8 when the parse left no encoding, as construido does; the tree owns
    // the string, so it must come from xmlStrdup.
    if (doc && !doc->encoding) doc->encoding = xmlStrdup(BAD_CAST "UTF-8");
    return doc;
}

// An NF-e as the converter builds it: the namespace declared on the root
// only, the elements made without one.
xmlDocPtr construido(xmlNodePtr* infNFe) {
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    doc->encoding = xmlStrdup(BAD_CAST "UTF-8");
    xmlNodePtr nfe = xmlNewDocNode(doc, nullptr, BAD_CAST "NFe", nullptr);
    xmlDocSetRootElement(doc, nfe);
    // The namespace must be set before the children are added: xmlNewChild with a null namespace
    // takes the parent's, so infNFe and ide share this one.
    xmlSetNs(nfe, xmlNewNs(nfe, BAD_CAST "http://www.portalfiscal.inf.br/nfe", nullptr));
    *infNFe = xmlNewChild(nfe, nullptr, BAD_CAST "infNFe", nullptr);
    xmlNewProp(*infNFe, BAD_CAST "versao", BAD_CAST "4.00");
    xmlNewProp(*infNFe, BAD_CAST "Id", BAD_CAST "NFe1");
    xmlNodePtr ide = xmlNewChild(*infNFe, nullptr, BAD_CAST "ide", nullptr);
    // xmlNewDocNode leaves xNome with no namespace, and xmlAddChild does not give it one. Written
    // out it has no prefix and no xmlns, so reading the text back puts it under the root's default
    // namespace; the tree digest has to match that.
    xmlNodePtr t = xmlNewDocNode(doc, nullptr, BAD_CAST "xNome", nullptr);
    // This call takes raw text, so the special characters are escaped only on output. The carriage
    // return matters too: written bare, a parser would turn the pair \r\n into \n.
    xmlNodeAddContent(t, BAD_CAST "S\xc3\xa3o Jo\xc3\xa3o & <filhos> \"x\"\r\n\ty");
    xmlAddChild(ide, t);
    xmlNodePtr c = xmlNewChild(ide, nullptr, BAD_CAST "det", nullptr);
    // In an attribute a parser turns bare tabs and line breaks into spaces, so these survive the
    // trip through text only as character references.
    xmlNewProp(c, BAD_CAST "nItem", BAD_CAST "1\t<2>&\"3\"\n\r");
    xmlNewChild(ide, nullptr, BAD_CAST "vazio", nullptr);
    xmlNodePtr supl = xmlNewChild(nfe, nullptr, BAD_CAST "infNFeSupl", nullptr);
    xmlNodePtr qr = xmlNewChild(supl, nullptr, BAD_CAST "qrCode", nullptr);
    // The content ends in ]]>, which cannot stand inside one CDATA section; 18 is its length in
    // bytes.
    xmlAddChild(qr, xmlNewCDataBlock(doc, BAD_CAST "https://x?p=1|2]]>", 18));
    xmlNodePtr sig = xmlNewChild(nfe, nullptr, BAD_CAST "Signature", nullptr);
    xmlSetNs(sig, xmlNewNs(sig, BAD_CAST "http://www.w3.org/2000/09/xmldsig#", nullptr));
    xmlNewChild(sig, sig->ns, BAD_CAST "SignatureValue", nullptr);
    return doc;
}

xmlDocPtr construidoSimples() {
    xmlNodePtr inf;
    return construido(&inf);
}

xmlDocPtr comBrancoEntreElementos() {
    xmlNodePtr inf;
    xmlDocPtr doc = construido(&inf);
    xmlAddChild(inf, xmlNewDocText(doc, BAD_CAST " \n "));
    xmlNewChild(inf, nullptr, BAD_CAST "total", BAD_CAST "1.00");
    return doc;
}

xmlDocPtr comCdataDentro() {
    xmlNodePtr inf;
    xmlDocPtr doc = construido(&inf);
    // Canonical XML has no CDATA sections: these three bytes count as ordinary text with the "<"
    // escaped.
    xmlAddChild(xmlNewChild(inf, nullptr, BAD_CAST "infAdic", nullptr), xmlNewCDataBlock(doc, BAD_CAST "a<b", 3));
    return doc;
}

xmlDocPtr comComentario() {
    xmlNodePtr inf;
    xmlDocPtr doc = construido(&inf);
    xmlAddChild(inf, xmlNewDocComment(doc, BAD_CAST "dentro"));
    xmlAddChild(xmlDocGetRootElement(doc), xmlNewDocComment(doc, BAD_CAST "fora"));
    return doc;
}

xmlDocPtr comComentarioFora() {
    xmlNodePtr inf;
    xmlDocPtr doc = construido(&inf);
    xmlAddChild(xmlDocGetRootElement(doc), xmlNewDocComment(doc, BAD_CAST "fora"));
    return doc;
}

xmlDocPtr comPrefixo() {
    xmlNodePtr inf;
    xmlDocPtr doc = construido(&inf);
    xmlNsPtr ns = xmlNewNs(inf, BAD_CAST "urn:outro", BAD_CAST "o");
    xmlNewChild(inf, ns, BAD_CAST "extra", BAD_CAST "1");
    return doc;
}

xmlDocPtr comIdRepetido() {
    xmlNodePtr inf;
    xmlDocPtr doc = construido(&inf);
    // The duplicate comes later in document order than infNFe, so both roads must settle on the
    // same one of the two.
    xmlNewProp(xmlNewChild(xmlDocGetRootElement(doc), nullptr, BAD_CAST "outro", nullptr), BAD_CAST "Id",
               BAD_CAST "NFe1");
    return doc;
}

xmlDocPtr comCaractereInvalidoFora() {
    xmlNodePtr inf;
    xmlDocPtr doc = construido(&inf);
    // The bad character lies outside infNFe, yet the text does not parse at all, so the tree road
    // must give null too.
    xmlNewChild(xmlDocGetRootElement(doc), nullptr, BAD_CAST "obs", BAD_CAST "a\x01");
    return doc;
}

xmlDocPtr semCodificacao() {
    xmlNodePtr inf;
    xmlDocPtr doc = construido(&inf);
    // The tree owns this string: it is freed before being replaced, and set to null so that
    // xmlFreeDoc does not free it again.
    xmlFree((xmlChar*)doc->encoding);
    doc->encoding = nullptr;
    return doc;
}

// ObtemXML writes the tree in its own encoding and without a declaration, so "São" comes out with
// the byte E3, which is not valid UTF-8 there. The table expects null from both roads.
xmlDocPtr latin1() {
    xmlNodePtr inf;
    xmlDocPtr doc = construido(&inf);
    xmlFree((xmlChar*)doc->encoding);
    doc->encoding = xmlStrdup(BAD_CAST "ISO-8859-1");
    return doc;
}

xmlDocPtr semNamespace() {
    return lido("<NFe><infNFe Id=\"NFe1\" versao=\"4.00\"><ide><cUF>35</cUF></ide></infNFe></NFe>");
}

xmlDocPtr lidoComEscapes() {
    return lido("<NFe xmlns=\"urn:nfe\"><infNFe versao=\"4.00\" Id=\"NFe1\" b=\"&#9;&#10;&#13;&quot;&lt;&gt;\">"
                "<ide><xNome>a &amp; b &lt; c &gt; d&#13;</xNome><e/></ide></infNFe>"
                "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignatureValue/></Signature></NFe>");
}

}  // namespace

// The digest made from the tree is the one of the tree's text (ObtemXML),
// for a tree the converter builds (elements without a namespace, characters
// escaped on output, CDATA outside the element) and for those whose text
// the parse changes or refuses (blanks between elements, a foreign prefix,
// an Id twice, a character XML does not take, another encoding).
TEST_F(DigestXmlTeste, DaArvoreIgualAoDoTexto) {
    const struct {
        const char* nome;
        Montagem monta;
        bool digest;   // the text road makes one
    } casos[] = {
        {"construido", construidoSimples, true},
        {"branco entre elementos", comBrancoEntreElementos, true},
        {"CDATA dentro", comCdataDentro, true},
        {"comentarios", comComentario, true},
        {"comentario fora", comComentarioFora, true},
        {"prefixo", comPrefixo, true},
        {"Id repetido", comIdRepetido, true},
        {"caractere invalido fora", comCaractereInvalidoFora, false},
        {"sem codificacao", semCodificacao, true},
        {"latin1", latin1, false},
        {"sem namespace", semNamespace, true},
        {"lido com escapes", lidoComEscapes, true},
    };
    for (const auto& c : casos) {
        for (const char* algoritmo : {"http://www.w3.org/2000/09/xmldsig#sha1", "http://www.w3.org/2001/04/xmlenc#sha256"}) {
            // A fresh tree for each algorithm, so no call can depend on what an earlier pass left
            // in it: 12 cases and 2 algorithms make 24 trees.
            xmlDocPtr doc = c.monta();
            ASSERT_NE(doc, nullptr) << c.nome;
            char* texto = ObtemXML(doc);
            const std::string esperado = s(texto ? DigestXML(texto, "NFe1", algoritmo) : nullptr);
            free(texto);
            EXPECT_EQ(s(DigestXMLDaArvore(doc, "NFe1", algoritmo)), esperado) << c.nome;
            // Without this, two roads that both failed would count as equal.
            EXPECT_EQ(esperado != "<NULL>", c.digest) << c.nome;
            EXPECT_EQ(s(DigestXMLDaArvore(doc, "NFe9", algoritmo)), "<NULL>") << c.nome;
            xmlFreeDoc(doc);
        }
    }
}
