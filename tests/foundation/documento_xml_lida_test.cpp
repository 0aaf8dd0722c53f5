#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <libxml/parser.h>

#include "foundation/documento_xml.h"
#include "foundation/xml.h"
#include "xml_suporte.h"

namespace {
std::string s(const char* p) { return p ? p : "<NULL>"; }

// What a pass tells, as one line per event.
class Registro : public LeitorXml {
public:
    std::vector<std::string> eventos;
    void abre(const xmlChar* nome, int profundidade) override {
        eventos.push_back("<" + std::to_string(profundidade) + (const char*)nome);
    }
    void fecha(int profundidade) override { eventos.push_back(">" + std::to_string(profundidade)); }
    void texto(const xmlChar* t, int n) override {
        // Pieces of one text are joined, as the tree holds them.
        if (!eventos.empty() && eventos.back()[0] == '"') eventos.back().append((const char*)t, n);
        else eventos.push_back("\"" + std::string((const char*)t, n));
    }
    void marcacao() override { eventos.push_back("!"); }
};

// The same events from the tree leDocumentoXml gives at its first try.
bool eventosDaArvore(const std::string& xml, std::vector<std::string>& eventos) {
    xmlDocPtr doc = xmlReadMemory(xml.data(), (int)xml.size(), "noname.xml", "UTF-8",
                                  XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS | XML_PARSE_NONET);
    if (!doc) return false;
    std::function<void(xmlNodePtr, int)> anda = [&](xmlNodePtr n, int p) {
        for (; n; n = n->next) {
            if (n->type == XML_ELEMENT_NODE) {
                eventos.push_back("<" + std::to_string(p) + (const char*)n->name);
                anda(n->children, p + 1);
                eventos.push_back(">" + std::to_string(p));
            } else if (n->type == XML_TEXT_NODE) {
                eventos.push_back("\"" + std::string((const char*)n->content));
            } else if (p > 0) {
                eventos.push_back("!");
            }
        }
    };
    anda(doc->children, 0);
    xmlFreeDoc(doc);
    return true;
}
}  // namespace

using DocumentoXmlLida = TesteXml;

// A pass sees the elements, depths and texts of the tree a parse builds
// (between elements, the blanks the parse drops are the only difference),
// and succeeds exactly where that parse does, but for DTDs and entity
// references, which it leaves to the tree.
TEST_F(DocumentoXmlLida, PassagemComoAArvore) {
    struct Caso {
        std::string xml;
        bool percorre;
        bool analisa;
    } casos[] = {
        {"<a><b>1</b><c/></a>", true, true},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<p:a xmlns:p=\"urn:p\"><p:b x=\"1\">t</p:b></p:a>", true, true},
        {"<a xmlns=\"urn:d\"><b>A &amp; B &lt;C&gt; &#233; \xc3\xa9</b></a>", true, true},
        {"<a><b><![CDATA[x]]></b><!-- c --><?pi d?><c>1<d/>2</c></a>", true, true},
        {"<a><b>   </b></a>", true, true},
        {"<a><b>" + std::string(700, 'x') + "</b></a>", true, true},
        // The parse reads any declared encoding as UTF-8, and so does the pass.
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xc3\xa9</a>", true, true},
        {"<a>\xe9</a>", false, false},
        {"<a><b></a>", false, false},
        {"<a/><b/>", false, false},
        {"", false, false},
        {"<p:a><p:b/></p:a>", true, true},
        {"<!DOCTYPE a [<!ENTITY e \"v\">]><a>&e;</a>", false, true},
        {"<!DOCTYPE a SYSTEM \"a.dtd\"><a/>", false, true},
        {"<a>&e;</a>", false, false},
    };
    for (const Caso& c : casos) {
        Registro r;
        std::vector<std::string> arvore;
        EXPECT_EQ(percorreXml(c.xml.c_str(), r), c.percorre) << c.xml;
        EXPECT_EQ(eventosDaArvore(c.xml, arvore), c.analisa) << c.xml;
        if (c.percorre && c.analisa) {
            EXPECT_EQ(r.eventos, arvore) << c.xml;
        }
    }
    Registro r;
    EXPECT_FALSE(percorreXml(nullptr, r));
}

// A load read by a pass holds what carregaDocumento holds: the text, the
// tree when asked, the name and numbers (also those an earlier load left).
TEST_F(DocumentoXmlLida, CargaLidaIgualACarga) {
    const std::string nfce = fixture("nfce.xml");
    const std::string casos[] = {
        nfce.substr(nfce.find("<NFe")),
        "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\"><NFe><infNFe Id=\"NFe9\"><ide><serie>3</serie>"
        "<nNF>12</nNF></ide></infNFe></NFe><protNFe><infProt><chNFe>3524</chNFe></infProt></protNFe></nfeProc>",
        "<rDE xmlns=\"http://ekuatia.set.gov.py/sifen/xsd\"><DE Id=\"0180000\"><gTimb><dSerieNum>AB</dSerieNum>"
        "<dNumDoc>0000123</dNumDoc></gTimb></DE></rDE>",
        "<Outro><serie>1</serie></Outro>",
    };
    // How the deferred name and tree are first reached.
    enum Acesso { NOME, NUMERO, XPATH, NOVA_CARGA, NOME_NOVO };
    for (const std::string& xml : casos) {
        for (Acesso acesso : {NOME, NUMERO, XPATH, NOVA_CARGA, NOME_NOVO}) {
            DocumentoXML carga(casos[0].c_str()), lida(casos[0].c_str());
            carga.carregaDocumento(xml.c_str());
            Registro r;
            ASSERT_EQ(lida.carregaDocumento(xml.c_str(), r), 2) << xml;
            EXPECT_FALSE(r.eventos.empty());
            if (acesso == NOME) {
                EXPECT_EQ(s(lida.nome()), s(carga.nome())) << xml;
            } else if (acesso == NUMERO) {
                EXPECT_EQ(lida.getNumeroDocumentoOrigem(), carga.getNumeroDocumentoOrigem()) << xml;
            } else if (acesso == XPATH) {
                EXPECT_EQ(s(lida.xpath("/*")), s(carga.xpath("/*"))) << xml;
            } else if (acesso == NOVA_CARGA) {
                // A load over a pending one: what it leaves stays, as after two plain loads.
                Registro outro;
                EXPECT_EQ(lida.carregaDocumento("<Sem/>", outro), 2);
                EXPECT_EQ(carga.carregaDocumento("<Sem/>"), 1);
            } else {
                lida.nome("novo");
                carga.nome("novo");
            }
            EXPECT_EQ(s(lida.nome()), s(carga.nome())) << xml << " " << acesso;
            EXPECT_EQ(lida.getSerieDocumentoOrigem(), carga.getSerieDocumentoOrigem()) << xml << " " << acesso;
            EXPECT_EQ(lida.getNumeroDocumentoOrigem(), carga.getNumeroDocumentoOrigem()) << xml << " " << acesso;
            EXPECT_EQ(s(lida.dados()), s(carga.dados())) << xml;
            ASSERT_NE(lida.docXML(), nullptr);
            EXPECT_EQ(s(lida.xpath("/*")), s(carga.xpath("/*"))) << xml;
        }
    }
}

// Text the pass refuses is loaded as carregaDocumento loads it.
TEST_F(DocumentoXmlLida, RecusaCarregaComoAntes) {
    const std::string casos[] = {
        "<NFe><infNFe Id=\"NFe1\"><ide><nNF>7</nNF></ide></infNFe><x>\xe9</x></NFe>",   // read as ISO-8859-1
        "<!DOCTYPE NFe [<!ENTITY e \"v\">]><NFe><infNFe Id=\"NFe2\"><x>&e;</x></infNFe></NFe>",
        "<NFe><infNFe>",
        "texto",
    };
    for (const std::string& xml : casos) {
        DocumentoXML carga("<Antes/>"), lida("<Antes/>");
        Registro r;
        int esperado = carga.carregaDocumento(xml.c_str());
        EXPECT_EQ(lida.carregaDocumento(xml.c_str(), r), esperado) << xml;
        EXPECT_EQ(s(lida.nome()), s(carga.nome())) << xml;
        EXPECT_EQ(lida.getNumeroDocumentoOrigem(), carga.getNumeroDocumentoOrigem()) << xml;
        EXPECT_EQ(s(lida.dados()), s(carga.dados())) << xml;
        EXPECT_EQ(lida.docXML() != nullptr, carga.docXML() != nullptr) << xml;
    }
}

namespace {
// Registro with each element's namespace as the pass gives it.
class RegistroComEspaco : public Registro {
public:
    void abreNoEspaco(const xmlChar* nome, const xmlChar* uri, int profundidade) override {
        abre(nome, profundidade);
        eventos.back() += std::string("@") + (uri ? (const char*)uri : "-");
    }
};

xmlDocPtr arvoreDe(const char* xml) {
    return xmlReadMemory(xml, (int)strlen(xml), "noname.xml", nullptr,
                         XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS);
}

// The text the library writes of a tree, as a document's dados() holds it.
std::string textoDe(xmlDocPtr doc) {
    char* t = ObtemXML(doc);
    std::string r = t ? t : "";
    free(t);
    while (!r.empty() && r.back() == '\n') r.pop_back();
    return r;
}
}  // namespace

// A text holding the one written from a tree (an authorised document and
// the NF-e sent) read with that part taken from the tree: the pass's answer
// and events, each element's namespace included; where that part is not the
// tree's own writing, is not read as elements, or would not parse, this way
// does not apply.
TEST_F(DocumentoXmlLida, PassagemComArvoreComoADoTexto) {
    const char* nfe =
        "<NFe xmlns=\"urn:nfe\"><infNFe versao=\"4.00\" Id=\"NFe1\"><ide><mod>65</mod><xNome t=\"a&#9;&quot;\">"
        "a &amp; b &lt;c&gt; &#13; \xc3\xa9</xNome><vazio/><b>   </b><c></c></ide></infNFe></NFe>";
    xmlDocPtr lida = arvoreDe(nfe);
    ASSERT_NE(lida, nullptr);
    lida->encoding = xmlStrdup(BAD_CAST "UTF-8");
    const std::string parte = textoDe(lida);
    // Built as the converter builds it: no namespace of its own, so the one
    // around it applies.
    xmlDocPtr construida = xmlNewDoc(BAD_CAST "1.0");
    construida->encoding = xmlStrdup(BAD_CAST "UTF-8");
    xmlNodePtr raiz = xmlNewDocNode(construida, nullptr, BAD_CAST "NFe", nullptr);
    xmlDocSetRootElement(construida, raiz);
    xmlNewChild(xmlNewChild(raiz, nullptr, BAD_CAST "ide", nullptr), nullptr, BAD_CAST "mod", BAD_CAST "65");
    const std::string parteConstruida = textoDe(construida);
    // A character XML does not take: its text does not parse.
    xmlDocPtr invalida = xmlCopyDoc(construida, 1);
    xmlNodeAddContent(xmlDocGetRootElement(invalida)->children, BAD_CAST "a\x01");
    const std::string parteInvalida = textoDe(invalida);

    // Names written again and again: each occurrence is compared.
    xmlDocPtr repetida = arvoreDe(
        "<NFe><det><xProd>a</xProd></det><det><xProd>b</xProd></det><det><xProdutoDescrito>c</xProdutoDescrito>"
        "<xProd>d</xProd></det><det><xProdutoDescrito>e</xProdutoDescrito></det></NFe>");
    ASSERT_NE(repetida, nullptr);
    repetida->encoding = xmlStrdup(BAD_CAST "UTF-8");
    const std::string parteRepetida = textoDe(repetida);
    auto troca = [&](const std::string& de, const std::string& para, int ocorrencia) {
        std::string s = parteRepetida;
        size_t k = s.find(de);
        for (int i = 0; i < ocorrencia; i++) k = s.find(de, k + 1);
        return s.replace(k, de.size(), para);
    };
    const std::string repetidas[] = {troca("<xProd>", "<xProe>", 1), troca("</det>", "</dex>", 2),
                                     troca("</xProd>", "</xPro>", 2), troca("<det>", "<det >", 3),
                                     troca("</xProdutoDescrito>", "</xProdutoDescritO>", 1),
                                     troca("</NFe>", "</NFf>", 0)};

    const std::string protocolo = "<protNFe><infProt><tpAmb>2</tpAmb><cStat>100</cStat></infProt></protNFe>";
    const struct {
        std::string xml;
        xmlDocPtr arvore;
        std::string parte;
        int esperado;
    } casos[] = {
        {"<?xml version=\"1.0\"?><nfeProc xmlns=\"urn:nfe\" versao=\"4.00\">" + parte + protocolo + "</nfeProc>", lida,
         parte, 1},
        {"<nfeProc versao=\"4.00\">" + parte + protocolo + "</nfeProc>", lida, parte, 1},
        {"<nfeProc xmlns=\"urn:fora\">" + parteConstruida + protocolo + "</nfeProc>", construida, parteConstruida, 1},
        {"<nfeProc>" + parteConstruida + "</nfeProc>", construida, parteConstruida, 1},
        {parte, lida, parte, 1},
        // Around it, what the pass itself refuses.
        {"<nfeProc>" + parte + "<protNFe></nfeProc>", lida, parte, 0},
        {parte + parte, lida, parte, 0},
        // Not this way (the pass stops at a DTD before reaching it).
        {"<!DOCTYPE nfeProc><nfeProc>" + parte + "</nfeProc>", lida, parte, -1},
        {"<nfeProc>" + parteConstruida + "</nfeProc>", lida, parte, -1},
        {"<nfeProc>" + parte + "</nfeProc>", construida, parte, -1},
        {"<nfeProc><!--" + parte + "--></nfeProc>", lida, parte, -1},
        {"<nfeProc>" + parteInvalida + "</nfeProc>", invalida, parteInvalida, -1},
        {"<nfeProc><kovrena.arvore/>" + parte + "</nfeProc>", lida, parte, -1},
        {"<nfeProc>" + parteRepetida + protocolo + "</nfeProc>", repetida, parteRepetida, 1},
        {"<nfeProc>" + repetidas[0] + "</nfeProc>", repetida, repetidas[0], -1},
        {"<nfeProc>" + repetidas[1] + "</nfeProc>", repetida, repetidas[1], -1},
        {"<nfeProc>" + repetidas[2] + "</nfeProc>", repetida, repetidas[2], -1},
        {"<nfeProc>" + repetidas[3] + "</nfeProc>", repetida, repetidas[3], -1},
        {"<nfeProc>" + repetidas[4] + "</nfeProc>", repetida, repetidas[4], -1},
        {"<nfeProc>" + repetidas[5] + "</nfeProc>", repetida, repetidas[5], -1},
    };
    for (const auto& c : casos) {
        RegistroComEspaco pelaArvore, peloTexto;
        const int r = percorreXmlComArvore(c.xml.c_str(), c.parte.c_str(), xmlDocGetRootElement(c.arvore), pelaArvore);
        EXPECT_EQ(r, c.esperado) << c.xml;
        const bool lido = percorreXml(c.xml.c_str(), peloTexto);
        if (r < 0) continue;
        EXPECT_EQ(r == 1, lido) << c.xml;
        if (lido) {
            EXPECT_EQ(pelaArvore.eventos, peloTexto.eventos) << c.xml;
        }
    }
    xmlFreeDoc(lida);
    xmlFreeDoc(construida);
    xmlFreeDoc(invalida);
    xmlFreeDoc(repetida);
}
