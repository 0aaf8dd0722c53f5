/*
 * Checks DocumentoXML with short XML texts whose expected results are either written out or
 * obtained by a second route, such as an XPath query or a reload of the same text. The object
 * keeps a text and a libxml tree side by side: a load fills both, the tests edit the tree with
 * libxml calls, and sincroniza or atualizaTexto then brings text and name back in line with it.
 * Several tests work on one object step by step, so an assertion there depends on the state the
 * steps before it left.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>

#include "foundation/digitos.h"
#include "foundation/documento_xml.h"
#include "xml_suporte.h"

namespace {
// Turns a null pointer into a visible marker, so two results compare by content and a missing
// value differs from an empty one. Building a std::string straight from null would be undefined
// behaviour.
std::string s(const char* p) {
    return p ? p : "<NULL>";
}
// The same digits that follow the "NFe" prefix in the expected name of the first case below.
const char* const CHAVE = "35240112345678000195650010000012341123456780";
}  // namespace

using DocumentoXml = TesteXml;

TEST_F(DocumentoXml, IdentificaChaveSerieENumero) {
    // The first case takes this text from "<NFe" to its end, so whatever precedes that tag is left
    // out. The fixture must contain "<NFe": otherwise find gives npos and substr throws.
    const std::string nfce = fixture("nfce.xml");
    struct Caso {
        const char* nome;
        std::string xml;
        // Expected nome(), null where the document yields none. An Id is taken as it stands, while
        // a key read from element text gets a prefix: "123" becomes "NFe123", and an empty
        // DocChaAcesso still gives "NFe". An NFSe without a code falls back to RPS number plus
        // series, "5" and "A" giving "NFSe5A"; with the series missing too there is no name.
        const char* chave;
        // Zero means none found. The serie must be a direct child of an ide: in "Envio com serie
        // fora de ide" the 8 has no ide above it and the 9 sits one level too deep, so 4 is the
        // answer. The rDE series "AB" also gives 0.
        unsigned int serie;
        // Searched for apart from the series, so the two may come from different ide groups:
        // "Envio com nNF no fim" takes series 2 from the first ide and number 7 from a later one.
        // Leading zeros drop out, "0000123" giving 123.
        unsigned long numero;
    } casos[] = {
        {"NFC-e", nfce.substr(nfce.find("<NFe")), "NFe35240112345678000195650010000012341123456780", 1, 1234},
        {"NF-e com prefixo",
         "<n:NFe xmlns:n=\"http://www.portalfiscal.inf.br/nfe\"><n:infNFe Id=\"NFe3524011234567800019555002000000077"
         "1000000077\"><n:ide><n:mod>55</n:mod><n:serie>2</n:serie><n:nNF>77</n:nNF></n:ide></n:infNFe></n:NFe>",
         "NFe35240112345678000195550020000000771000000077", 2, 77},
        {"Envio", "<Envio><ide><serie>3</serie><nNF>15</nNF></ide></Envio>", nullptr, 3, 15},
        // The first serie and nNF under an ide in document order, at any depth.
        {"Envio com ide aninhado antes",
         "<Envio><x><ide><serie>5</serie></ide></x><ide><serie>3</serie><nNF>15</nNF></ide></Envio>", nullptr, 5, 15},
        {"Envio com serie fora de ide",
         "<Envio><serie>8</serie><ide><a><serie>9</serie></a><serie>4</serie></ide></Envio><!--fim-->", nullptr, 4,
         0},
        {"Envio com nNF no fim", "<Envio><ide><serie>2</serie></ide><det><a><ide><nNF>7</nNF></ide></a></det></Envio>",
         nullptr, 2, 7},
        {"CF-e", "<CFe><infCFe Id=\"CFe35240112345678000195590001234560001234567890\"/></CFe>",
         "CFe35240112345678000195590001234560001234567890", 0, 0},
        {"Documento", "<Documento><DocChaAcesso>123</DocChaAcesso></Documento>", "NFe123", 0, 0},
        {"Documento vazio", "<Documento><DocChaAcesso/></Documento>", "NFe", 0, 0},
        {"nfeProc", "<nfeProc><protNFe><infProt><chNFe>999</chNFe></infProt></protNFe></nfeProc>", "NFe999", 0, 0},
        {"NFS-e com codigo", "<NFSe><NFSeCodVerificacao>AB12</NFSeCodVerificacao></NFSe>", "NFSeAB12", 0, 0},
        {"NFS-e RPS com serie",
         "<NFSe><NFSeCodVerificacao/><RPS><RPSNumero>5</RPSNumero><RPSSerie>A</RPSSerie></RPS></NFSe>", "NFSe5A", 0,
         0},
        {"NFS-e RPS sem serie", "<NFSe><NFSeCodVerificacao/><RPS><RPSNumero>5</RPSNumero></RPS></NFSe>", nullptr, 0, 0},
        {"rDE",
         "<rDE xmlns=\"http://ekuatia.set.gov.py/sifen/xsd\"><DE Id=\"0180000\"><gTimb><dSerieNum>AB</dSerieNum>"
         "<dNumDoc>0000123</dNumDoc></gTimb></DE></rDE>",
         "0180000", 0, 123},
        {"outro", "<qualquer><serie>9</serie></qualquer>", nullptr, 0, 0},
    };
    for (const auto& c : casos) {
        // A fresh object for each case, because a document without series and number keeps those
        // of the load before it, which would hide the expected zeros.
        DocumentoXML d;
        EXPECT_EQ(d.carregaDocumento(c.xml.c_str()), 1) << c.nome;
        EXPECT_EQ(s(d.nome()), s(c.chave)) << c.nome;
        EXPECT_EQ(d.getSerieDocumentoOrigem(), c.serie) << c.nome;
        EXPECT_EQ(d.getNumeroDocumentoOrigem(), c.numero) << c.nome;
    }
    EXPECT_EQ(std::string(CHAVE).size(), 44u);
}

// Replies and authorised documents are named by a walk: the same key as the
// query "//*[local-name()=grupo]/*[local-name()=nome]" gives.
TEST_F(DocumentoXml, ChaveDeRespostaEDeNfeProcComoAConsulta) {
    const char* documentos[] = {
        "<Documento><DocChaAcesso>1</DocChaAcesso><DocChaAcesso>2</DocChaAcesso></Documento>",
        "<Documento><x><DocChaAcesso>fora</DocChaAcesso></x><DocChaAcesso>dentro</DocChaAcesso></Documento>",
        "<Documento><x><Documento><DocChaAcesso>aninhado</DocChaAcesso></Documento></x>"
        "<DocChaAcesso>depois</DocChaAcesso></Documento>",
        "<d:Documento xmlns:d=\"urn:d\"><d:DocChaAcesso>prefixo</d:DocChaAcesso></d:Documento>",
        "<Documento xmlns=\"urn:d\"><DocChaAcesso>padrao</DocChaAcesso></Documento>",
        "<Documento><DocChaAcesso><a>ele</a>mento</DocChaAcesso></Documento>",
        "<Documento><DocChaAcesso>a<!--c-->b<![CDATA[c]]></DocChaAcesso></Documento>",
        "<Documento><Outro>1</Outro></Documento>",
        "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\"><NFe/><protNFe><infProt><chNFe>352401</chNFe>"
        "</infProt></protNFe></nfeProc>",
        "<nfeProc><chNFe>fora</chNFe><protNFe><infProt Id=\"x\"><chNFe>dentro</chNFe></infProt></protNFe></nfeProc>",
        "<nfeProc><protNFe><infProt/></protNFe></nfeProc>",
    };
    for (const char* xml : documentos) {
        DocumentoXML d;
        ASSERT_EQ(d.carregaDocumento(xml), 1) << xml;
        // The first eight characters pick the query, so a new entry must start with "<nfeProc" or
        // have its key in a Documento group.
        bool documento = strncmp(xml, "<nfeProc", 8) != 0;
        char* v = d.xpath(documento ? "//*[local-name()='Documento']/*[local-name()='DocChaAcesso']"
                                    : "//*[local-name()='infProt']/*[local-name()='chNFe']");
        // The expected name is built from the query's answer rather than written out. With chNFe
        // "fora" outside infProt and "dentro" inside it, the query gives "dentro" and the name
        // must be "NFedentro"; where the query finds nothing, the name must be null.
        EXPECT_EQ(s(d.nome()), v ? "NFe" + std::string(v) : "<NULL>") << xml;
    }
}

// A return of 0 covers two outcomes that leave different states: a refused text keeps the old
// document, while a text that fails to parse replaces it and leaves no tree.
TEST_F(DocumentoXml, CargaRecusadaOuFalhaMantemOuLimpa) {
    DocumentoXML d("<NFe><infNFe Id=\"NFe1\"><ide><serie>4</serie><nNF>8</nNF></ide></infNFe></NFe>");
    EXPECT_EQ(s(d.nome()), "NFe1");
    // A blank before the first "<": refused, nothing changes.
    EXPECT_EQ(d.carregaDocumento(" <r/>"), 0);
    // The query still reaches the first document, so the refusal left its tree in place as well as
    // its text.
    EXPECT_EQ(s(d.xpath("//nNF")), "8");
    // A CF-e keeps series and number; the name follows the new document.
    EXPECT_EQ(d.carregaDocumento("<CFe><infCFe Id=\"CFe2\"/></CFe>"), 1);
    EXPECT_EQ(s(d.nome()), "CFe2");
    // The 4 and the 8 come from the document loaded in the constructor, two loads back.
    EXPECT_EQ(d.getSerieDocumentoOrigem(), 4u);
    EXPECT_EQ(d.getNumeroDocumentoOrigem(), 8u);
    // Unparseable: the text is stored, no tree, queries give NULL.
    EXPECT_EQ(d.carregaDocumento("<r><x></r>"), 0);
    EXPECT_EQ(contaLog("DocumentoXML::carregaDocumento - falha ao criar xpathCtx"), 1);
    EXPECT_EQ(s(d.dados()), "<r><x></r>");
    EXPECT_EQ(d.docXML(), nullptr);
    EXPECT_EQ(d.xpath("/r"), nullptr);
    EXPECT_EQ(d.valida("nfe_v4.00.xsd"), 0);
    // NULL releases text and tree.
    EXPECT_EQ(d.carregaDocumento(nullptr), 1);
    EXPECT_EQ(d.dados(), nullptr);
    EXPECT_EQ(d.leDados(), nullptr);
    EXPECT_EQ(d.dadosBase64(), nullptr);
}

TEST_F(DocumentoXml, AnelDeCincoResultados) {
    DocumentoXML d("<r><a>1</a><b>2</b><c>3</c><d>4</d><e>5</e><f>6</f></r>");
    // Holds the returned pointers themselves, not copies, so the checks below read the object's
    // own result slots.
    char* r[5];
    const char* nomes[] = {"a", "b", "c", "d", "e"};
    for (int i = 0; i < 5; i++) {
        // A query without a match does not advance the ring.
        if (i == 2) {
            // If this miss took a slot, the third to fifth results would land one slot further on
            // and "5" would overwrite "1", which the loop after this one would notice.
            EXPECT_EQ(d.xpath("/r/%s", "nada"), nullptr);
        }
        r[i] = d.xpath("/r/%s", nomes[i]);
    }
    for (int i = 0; i < 5; i++) EXPECT_EQ(s(r[i]), std::to_string(i + 1));   // five valid together
    char* sexto = d.xpath("/r/f");
    EXPECT_EQ(s(sexto), "6");
    // The sixth result took the first slot; the others are still there.
    EXPECT_EQ(s(r[1]), "2");
    // Last point at which r[1] may be read: the ring now stands on its slot, and the next call
    // releases it. r[0] already lost its slot to the sixth result.
    EXPECT_EQ(s(r[4]), "5");
    // Any call releases the slot it stands on, also one that then fails.
    EXPECT_EQ(d.xpath(nullptr), nullptr);
    // The arguments fill the query in printf style, giving "/r/c[1]".
    EXPECT_EQ(s(d.xpath("/r/%s[%d]", "c", 1)), "3");
    EXPECT_EQ(s(d.xpathNodoArgs("/r/%s", "d") ? "no" : nullptr), "no");
    EXPECT_EQ(d.xpathNodo(nullptr), nullptr);
}

TEST_F(DocumentoXml, EdicaoESincronizacao) {
    // The declaration, line breaks and indentation are there to be lost: the text expected after
    // the edit has none of them.
    DocumentoXML d("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NFe>\n  <infNFe Id=\"NFe1\">\n    <v>1</v>\n  "
                   "</infNFe>\n</NFe>");
    xmlNodePtr v = d.xpathNodo("//v");
    ASSERT_NE(v, nullptr);
    xmlNodeSetContent(v, (const xmlChar*)"2");
    // The root's first child is infNFe because the load drops blank text between elements; with
    // the blanks kept, this would be a text node and the Id would not be set.
    xmlSetProp(xmlDocGetRootElement(d.docXML())->children, (const xmlChar*)"Id", (const xmlChar*)"NFe9");
    // The two edits above went straight to libxml, which knows nothing of the object. This call
    // writes the text anew and reads the name again, from NFe1 to NFe9.
    d.sincroniza();
    EXPECT_EQ(s(d.dados()), "<NFe><infNFe Id=\"NFe9\"><v>2</v></infNFe></NFe>");
    EXPECT_EQ(s(d.nome()), "NFe9");
    char* copia = d.leDados();
    EXPECT_EQ(s(copia), s(d.dados()));
    // leDados hands out a copy that the caller must free, unlike dados(), whose pointer stays with
    // the object.
    free(copia);
}

TEST_F(DocumentoXml, Latin1FicaLatin1NoTextoEConsultasEmUtf8) {
    // A lone E3 byte is not valid UTF-8, so the text is read as ISO-8859-1 and the query answers
    // with the two bytes C3 A3. When changing such literals, note that a hex escape runs on
    // through any following hex digits; here the "o" ends it.
    DocumentoXML d("<r><n>Jo\xe3o</n></r>");
    EXPECT_EQ(s(d.xpath("/r/n")), "Jo\xc3\xa3o");
    // Content given to libxml must be UTF-8 whatever the encoding of the text: C3 A9 goes in here
    // and comes out as the single byte E9 in dados().
    xmlNodeSetContent(d.xpathNodo("/r/n"), (const xmlChar*)"Jos\xc3\xa9");
    d.sincroniza();
    EXPECT_EQ(s(d.dados()), "<r><n>Jos\xe9</n></r>");
    EXPECT_EQ(s(d.xpath("/r/n")), "Jos\xc3\xa9");
}

TEST_F(DocumentoXml, Base64) {
    const char* xml = "<r><a>\xc3\xa7</a></r>";
    DocumentoXML d(xml);
    std::string b = s(d.dadosBase64());
    size_t n = 0;
    char* esperado = base64_encode((const unsigned char*)xml, strlen(xml), &n);
    EXPECT_EQ(b, s(esperado));
    free(esperado);
    DocumentoXML e;
    EXPECT_EQ(e.carregaDocumentoBase64(b.c_str()), 1);
    EXPECT_EQ(s(e.xpath("/r/a")), "\xc3\xa7");
    EXPECT_EQ(e.carregaDocumentoBase64("abc"), 0);   // not a multiple of 4
    EXPECT_EQ(e.carregaDocumentoBase64(nullptr), 0);
    // Both refused calls left the document in place. A null passed to carregaDocumento, by
    // contrast, empties the object.
    EXPECT_EQ(s(e.xpath("/r/a")), "\xc3\xa7");
}

TEST_F(DocumentoXml, ValidaContraEsquemaEmbutido) {
    DocumentoXML d(fixture("nfce.xml").c_str());
    EXPECT_EQ(d.valida("nfe_v4.00.xsd"), 1);
    // The answers differ by cause: -1 for a schema name that leads to no schema, 0 when there is
    // no document to check.
    EXPECT_EQ(d.valida("$BASEDIR\\nada.xsd"), -1);
    DocumentoXML vazio;
    EXPECT_EQ(vazio.valida("nfe_v4.00.xsd"), 0);
}

// A copy stands for a reload of the same text: same text, key, series and
// number, and the same bytes once both trees are edited and re-serialised.
TEST_F(DocumentoXml, CopiaIgualARecarga) {
    const std::string nfce = fixture("nfce.xml");
    const std::string casos[] = {
        nfce.substr(nfce.find("<NFe")),
        "<n:NFe xmlns:n=\"http://www.portalfiscal.inf.br/nfe\"><n:infNFe Id=\"NFe1\"><n:ide><n:serie>2</n:serie>"
        "<n:nNF>77</n:nNF></n:ide></n:infNFe></n:NFe>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">\n <infNFe "
        "Id=\"NFe2\"><ide><serie>1</serie><nNF>5</nNF></ide><xNome>A &amp; B &lt;C&gt;</xNome></infNFe></NFe>\n",
        "<r><n>Jo\xe3o</n></r>",
        "<rDE xmlns=\"http://ekuatia.set.gov.py/sifen/xsd\"><DE Id=\"0180000\"><gTimb><dSerieNum>AB</dSerieNum>"
        "<dNumDoc>0000123</dNumDoc></gTimb></DE></rDE>",
    };
    for (const std::string& xml : casos) {
        DocumentoXML origem(xml.c_str());
        // Reloads the text the origin holds rather than the literal, since that is what the copy
        // is meant to match.
        DocumentoXML recarga(origem.dados());
        DocumentoXML copia;
        EXPECT_EQ(copia.carregaCopia(origem), 1) << xml;
        EXPECT_EQ(s(copia.dados()), s(recarga.dados())) << xml;
        EXPECT_EQ(s(copia.nome()), s(recarga.nome())) << xml;
        EXPECT_EQ(copia.getSerieDocumentoOrigem(), recarga.getSerieDocumentoOrigem()) << xml;
        EXPECT_EQ(copia.getNumeroDocumentoOrigem(), recarga.getNumeroDocumentoOrigem()) << xml;
        for (DocumentoXML* d : {&copia, &recarga}) {
            xmlNodePtr raiz = xmlDocGetRootElement(d->docXML());
            ASSERT_NE(raiz, nullptr);
            // The new node keeps a pointer to this namespace without copying it, so it must come
            // from the root of the same tree, which is why the node is made anew for each
            // document.
            xmlNodePtr novo = xmlNewNode(raiz->ns, (const xmlChar*)"novo");
            // Takes raw text: the "&" and "<" are escaped when the tree is written, and the
            // Latin-1 case must also turn the accented letter back into one byte.
            xmlNodeAddContent(novo, (const xmlChar*)"\xc3\xa9 & <");
            xmlAddChild(raiz, novo);
            d->sincroniza();
        }
        EXPECT_EQ(s(copia.dados()), s(recarga.dados())) << xml;
        xmlNodePtr a = xmlDocGetRootElement(copia.docXML());
        xmlNodePtr b = xmlDocGetRootElement(recarga.docXML());
        // A root without a namespace, as in the "<r>" case, gives the null marker on both sides.
        EXPECT_EQ(s(a && a->ns ? (const char*)a->ns->href : nullptr), s(b && b->ns ? (const char*)b->ns->href : nullptr));
    }
    // Nothing loaded: the copy is empty too.
    DocumentoXML vazio;
    // Starts with content, so the checks below show that copying an empty document clears the
    // target and still returns 1.
    DocumentoXML copia("<a/>");
    EXPECT_EQ(copia.carregaCopia(vazio), 1);
    EXPECT_EQ(copia.docXML(), nullptr);
    EXPECT_EQ(copia.dados(), nullptr);
}

// The text rewritten without a reload is the one a reload gives, and the kept
// tree answers like the reloaded one: namespace of added elements, joined
// texts, key sniffed again.
TEST_F(DocumentoXml, AtualizaTextoIgualASincroniza) {
    const char* const casos[] = {
        "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe1\"><ide><serie>1</serie><nNF>5</nNF></ide>"
        "</infNFe></NFe>",
        "<n:NFe xmlns:n=\"http://www.portalfiscal.inf.br/nfe\"><n:infNFe Id=\"NFe1\"><n:ide><n:nNF>5</n:nNF></n:ide>"
        "</n:infNFe></n:NFe>",
        "<r><infNFe Id=\"NFe1\"><n>Jo\xe3o</n></infNFe></r>",
    };
    for (const char* xml : casos) {
        // Both start from one text and get the same edits; they differ in the call that follows,
        // atualizaTexto for a and sincroniza for b.
        DocumentoXML a(xml), b(xml);
        for (DocumentoXML* d : {&a, &b}) {
            xmlNodePtr raiz = xmlDocGetRootElement(d->docXML());
            xmlNodePtr inf = raiz->children;
            xmlSetProp(inf, (const xmlChar*)"Id", (const xmlChar*)"NFe9");
            // Made without a namespace, as foreign code might.
            xmlNodePtr semNs = xmlAddChild(inf, xmlNewNode(nullptr, (const xmlChar*)"extra"));
            xmlNodeAddContent(semNs, (const xmlChar*)"a & b");
            // libxml joins a text added after another text and frees the node passed in, so its
            // pointer must not be used afterwards. The element ends up with the single text "a & b
            // <c> \xc3\xa9" before its child is added.
            xmlAddChild(semNs, xmlNewText((const xmlChar*)" <c>"));
            xmlAddChild(semNs, xmlNewText((const xmlChar*)" \xc3\xa9"));
            // A second level without a namespace. Under a default namespace, both extra and neto
            // would be read back as belonging to it, so the kept tree has to be brought in line
            // below the first level too.
            xmlNodeAddContent(xmlAddChild(semNs, xmlNewNode(nullptr, (const xmlChar*)"neto")), (const xmlChar*)"1");
            xmlNodePtr comNs = xmlNewNode(inf->ns, (const xmlChar*)"outro");
            xmlAddChild(inf, comNs);
            xmlAddChild(comNs, xmlNewCDataBlock(d->docXML(), (const xmlChar*)"x<y", 3));
        }
        a.atualizaTexto();
        b.sincroniza();
        EXPECT_EQ(s(a.dados()), s(b.dados())) << xml;
        EXPECT_EQ(s(a.nome()), s(b.nome())) << xml;
        // Flattens a tree to "type:name:namespace:content|" per node, in document order. In the
        // prefixed case, neto and its text give "1:neto::|3:text::1|". The type number makes a
        // CDATA section differ from a plain text with the same content. Attributes and depth are
        // not recorded; differences there show in the comparison of dados().
        auto descreve = [](DocumentoXML& d) {
            std::string r;
            // A std::function because the walk calls itself, and a lambda held in an auto variable
            // cannot name itself in its own initialiser.
            std::function<void(xmlNodePtr)> anda = [&](xmlNodePtr n) {
                for (; n; n = n->next) {
                    r += std::to_string(n->type) + ":" + (n->name ? (const char*)n->name : "") + ":" +
                         (n->type == XML_ELEMENT_NODE && n->ns ? (const char*)n->ns->href : "") + ":" +
                         (n->content ? (const char*)n->content : "") + "|";
                    if (n->type == XML_ELEMENT_NODE) anda(n->children);
                }
            };
            anda(xmlDocGetRootElement(d.docXML()));
            return r;
        };
        EXPECT_EQ(descreve(a), descreve(b)) << xml;
        DocumentoXML copia;
        // Copying from a shows that its kept tree also serves as an origin: the copy must match b,
        // which was reloaded from text.
        copia.carregaCopia(a);
        EXPECT_EQ(s(copia.dados()), s(b.dados())) << xml;
        EXPECT_EQ(descreve(copia), descreve(b)) << xml;
    }
}
