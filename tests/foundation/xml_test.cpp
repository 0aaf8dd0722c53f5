#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "foundation/documento_xml.h"
#include "foundation/serializa_xml.h"
#include "foundation/xml.h"
#include "foundation/xml_digest.h"
#include "foundation/xml_esquemas.h"
#include "xml_expansivo.h"
#include "xml_suporte.h"

namespace {

struct Livre {
    void operator()(char* p) const { free(p); }
};
using Texto = std::unique_ptr<char, Livre>;

std::string s(char* p) {
    std::string r = p ? p : "<NULL>";
    free(p);
    return r;
}

struct Contexto {
    explicit Contexto(const char* xml) : c(criaPathContext(xml)) {}
    ~Contexto() { liberaPathContext(c); }
    xmlXPathContextPtr c;
};

}  // namespace

using XmlConsultas = TesteXml;

TEST_F(XmlConsultas, Latin1SemDeclaracaoLidoNaSegundaTentativaComUmaLinhaDeErro) {
    // "ação" in ISO-8859-1: not valid UTF-8.
    const char latin1[] = "<a><b>a\xe7\xe3o</b></a>";
    Contexto x(latin1);
    ASSERT_NE(x.c, nullptr);
    EXPECT_EQ(s(valorElemento(x.c, "/a/b")), "a\xc3\xa7\xc3\xa3o");   // queries give UTF-8
    EXPECT_EQ(contaLog("criaPathContext - Falha ao obter xmlDocPtr - XML não é UTF-8 ou não é XML"), 1);
    EXPECT_EQ(contaLog("criaPathContext"), 1);

    // The text written back stays in the encoding it was read in.
    std::string volta = s(ObtemXML(x.c->doc));
    EXPECT_EQ(volta, "<a><b>a\xe7\xe3o</b></a>\n");
}

// The reading is libxml2's reading told "UTF-8" (or, failing that,
// "ISO-8859-1"), whatever the text declares: the same tree, the same bytes
// written back, the document marked in the same encoding.
TEST_F(XmlConsultas, LeituraIgualALeituraDitaUtf8QualquerQueSejaADeclaracao) {
    const std::string casos[] = {
        "<a x=\"\xc3\xa9\">\xc3\xa7&amp;</a>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\xc3\xa7</a>",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><a>\xc3\xa7</a>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xc3\xa7</a>",   // declared Latin-1, read as UTF-8
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xe7</a>",       // really Latin-1: second reading
        "<?xml version=\"1.0\" encoding=\"windows-1252\"?><a b=\"\xc2\xa4\">\xe2\x82\xac</a>",
        "\xef\xbb\xbf<a>\xc3\xa7</a>",                                          // byte order mark
        "<a>a\xe7\xe3o</a>",
        "<a><b>1</b><b>2</b></a>",
    };
    const int opcoes = XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS | XML_PARSE_NONET;
    for (const std::string& caso : casos) {
        xmlDocPtr referencia = xmlReadMemory(caso.data(), (int)caso.size(), "noname.xml", "UTF-8", opcoes);
        if (!referencia) referencia = xmlReadMemory(caso.data(), (int)caso.size(), "noname.xml", "ISO-8859-1", opcoes);
        ASSERT_NE(referencia, nullptr) << caso;
        xmlDocPtr lido = leDocumentoXml(caso.c_str());
        ASSERT_NE(lido, nullptr) << caso;
        ASSERT_NE(lido->encoding, nullptr) << caso;
        EXPECT_STRCASEEQ((const char*)lido->encoding, (const char*)referencia->encoding) << caso;
        EXPECT_EQ(s(ObtemXML(lido)), s(ObtemXML(referencia))) << caso;
        EXPECT_EQ(s(serializaDocumentoXmlLibxml2(lido)), s(serializaDocumentoXmlLibxml2(referencia))) << caso;
        xmlFreeDoc(lido);
        xmlFreeDoc(referencia);
    }
}

// The host's input is read into a compact tree (short texts inside their
// nodes): it writes back, copies and takes edits as leDocumentoXml's tree.
TEST_F(XmlConsultas, LeituraDaEntradaIgualALeituraDoDocumento) {
    std::string textos;
    for (int n = 0; n <= 20; n++) textos += "<t>" + std::string(n, 'a' + n % 26) + "</t>";
    const std::string casos[] = {
        "<r>" + textos + "</r>",
        "<r a=\"1\" b=\"quinze caracter\"><x>\xc3\xa7&amp;&lt;</x><x>&#233;t&#xE9;</x><y/><z></z></r>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r xmlns=\"urn:x\"><p:a xmlns:p=\"urn:p\">1</p:a></r>",
        "<r><![CDATA[<b>]]>ab<!-- c --><?pi d?>0123456789abcdef</r>",
        "<r>\n  <a>  1  </a>\n</r>",
    };
    for (const std::string& caso : casos) {
        SCOPED_TRACE(caso);
        xmlDocPtr entrada = leDocumentoXmlBemFormado(caso.c_str());
        xmlDocPtr documento = leDocumentoXml(caso.c_str());
        ASSERT_NE(entrada, nullptr);
        ASSERT_NE(documento, nullptr);
        EXPECT_EQ(s(ObtemXML(entrada)), s(ObtemXML(documento)));
        EXPECT_EQ(s(serializaDocumentoXml(entrada)), s(serializaDocumentoXml(documento)));
        xmlDocPtr copia = xmlCopyDoc(entrada, 1);
        EXPECT_EQ(s(ObtemXML(copia)), s(ObtemXML(documento)));
        xmlFreeDoc(copia);
        // Every text grown, then the first of each element replaced.
        for (xmlDocPtr d : {entrada, documento}) {
            std::function<void(xmlNodePtr)> edita = [&](xmlNodePtr n) {
                for (; n; n = n->next) {
                    if (n->type == XML_TEXT_NODE) xmlNodeAddContent(n, (const xmlChar*)"+");
                    edita(n->children);
                    if (n->type == XML_ELEMENT_NODE && n->children && n->children->type == XML_TEXT_NODE)
                        xmlNodeSetContent(n->children, (const xmlChar*)"novo valor bem mais longo que dezesseis");
                }
            };
            edita(xmlDocGetRootElement(d));
        }
        EXPECT_EQ(s(ObtemXML(entrada)), s(ObtemXML(documento)));
        xmlFreeDoc(entrada);
        xmlFreeDoc(documento);
    }
}

TEST_F(XmlConsultas, TextoQueNaoEXmlDaNuloEDuasLinhas) {
    EXPECT_EQ(criaPathContext(nullptr), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(criaPathContext("<a><b></a>"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(contaLog("XML não é UTF-8, não é ISO-8859-1 ou não é XML"), 1);
}

TEST_F(XmlConsultas, ValoresDeElementoVazioAusenteEAtributo) {
    Contexto x("<r><vazio/><v>1</v><g x=\"7\"><f>2</f></g></r>");
    ASSERT_NE(x.c, nullptr);
    EXPECT_EQ(s(valorElemento(x.c, "/r/vazio")), "");
    EXPECT_EQ(s(xmlElemento(x.c, "/r/vazio")), "");
    EXPECT_EQ(s(valorElemento(x.c, "/r/nada")), "<NULL>");
    EXPECT_EQ(s(xmlElemento(x.c, "/r/nada")), "<NULL>");
    EXPECT_EQ(s(xmlElemento(x.c, "/r/g/@x")), "7");
    EXPECT_EQ(s(valorElemento(x.c, "/r/g")), "2");
    EXPECT_EQ(s(xmlElemento(x.c, "/r/g")), "<f>2</f>");
    // Invalid expressions select nothing, and are logged, not printed.
    testing::internal::CaptureStderr();
    EXPECT_EQ(s(valorElemento(x.c, "/r/[")), "<NULL>");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_GE(contaLog("xmlInicializa - libxml2: Invalid expression"), 1);
    EXPECT_EQ(s(xmlElemento(nullptr, "/r")), "<NULL>");
    EXPECT_EQ(s(xmlElemento(x.c, nullptr)), "<NULL>");
    EXPECT_EQ(xmlNodo(x.c, "/r/nada"), nullptr);
    ASSERT_NE(xmlNodo(x.c, "/r/v"), nullptr);
    EXPECT_STREQ((const char*)xmlNodo(x.c, "/r/v")->name, "v");
}

TEST_F(XmlConsultas, ElementoEmbutidoSaiSozinhoComNamespaceEEscapes) {
    const char* xml =
        "<Envelope xmlns=\"urn:exemplo\"><Documento><NFe versao=\"4.00\"><x>A &amp; B</x></NFe><vazio/></Documento>"
        "</Envelope>";
    Contexto x(xml);
    ASSERT_NE(x.c, nullptr);
    EXPECT_EQ(s(xmlElemento(x.c, "//*[local-name()='Documento']")),
              "<NFe xmlns=\"urn:exemplo\" versao=\"4.00\"><x>A &amp; B</x></NFe>");

    // Without any declaration above, none is written.
    Contexto y("<Documento><NFe a=\"1\"><x>A &amp; B</x></NFe><vazio/></Documento>");
    EXPECT_EQ(s(xmlElemento(y.c, "/Documento")), "<NFe a=\"1\"><x>A &amp; B</x></NFe>");

    // Prefixes are dropped, the element's own declaration wins, attribute
    // values are escaped canonically, CDATA is kept.
    Contexto z("<p:r xmlns:p=\"urn:p\"><p:e xmlns=\"urn:proprio\" t=\"a&quot;&lt;&#9;\"><f><![CDATA[<&>]]></f>"
               "<g>x&gt;&#13;</g></p:e></p:r>");
    EXPECT_EQ(s(xmlElemento(z.c, "/*")),
              "<e xmlns=\"urn:proprio\" t=\"a&quot;&lt;&#x9;\"><f><![CDATA[<&>]]></f><g>x&gt;&#xD;</g></e>");
}

// A reply can embed a document of megabytes (an NF-e of thousands of items,
// a command's parameter): its dump grows through every size and comes out
// byte for byte as written (the text is already in the dump's form), in time
// of the order of libxml2's own dump of the same element.
TEST_F(XmlConsultas, ElementoGrandeSaiIgualEmTempoDaOrdemDoDumpDaLibxml2) {
    std::string nfe = "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe versao=\"4.00\" Id=\"NFe1\">";
    for (int i = 1; i <= 4000; i++) {
        std::string n = std::to_string(i);
        nfe += "<det nItem=\"" + n + "\"><prod><cProd>" + std::string(i % 37, 'x') + n +
               "</cProd><xProd t=\"a&quot;&lt;&#x9;&#xA;&#xD;>'\">A &amp; B &lt;C&gt; \"D\"\t\xc3\xa9&#xD;\n</xProd>"
               "<vazio></vazio><qr><![CDATA[x&y<z>]]></qr><vProd>" + n + ".00</vProd></prod>"
               "<imposto><ICMS><ICMSSN102><orig>0</orig><CSOSN>102</CSOSN></ICMSSN102></ICMS></imposto></det>";
    }
    nfe += "</infNFe></NFe>";
    const std::string xml = "<Retorno><Documento>" + nfe + "</Documento></Retorno>";
    Contexto x(xml.c_str());
    ASSERT_NE(x.c, nullptr);
    xmlNodePtr documento = xmlNodo(x.c, "/Retorno/Documento");
    ASSERT_NE(documento, nullptr);

    auto inicio = std::chrono::steady_clock::now();
    xmlBufferPtr b = xmlBufferCreate();
    xmlNodeDump(b, x.c->doc, documento->children, 0, 0);
    auto libxml2 = std::chrono::steady_clock::now() - inicio;
    EXPECT_GT(xmlBufferLength(b), 0);
    xmlBufferFree(b);

    inicio = std::chrono::steady_clock::now();
    std::string dump = s(valorXmlDoNodo(documento));
    auto nosso = std::chrono::steady_clock::now() - inicio;
    EXPECT_TRUE(dump == nfe) << dump.size() << " bytes em vez de " << nfe.size();
    EXPECT_LT(nosso, 20 * libxml2 + std::chrono::milliseconds(250))
        << std::chrono::duration_cast<std::chrono::milliseconds>(nosso).count() << " ms; libxml2 "
        << std::chrono::duration_cast<std::chrono::milliseconds>(libxml2).count() << " ms";
}

TEST_F(XmlConsultas, ProcuraElementoPrimeiroNivelDepoisDescida) {
    xmlDocPtr doc = xmlReadMemory("<r><a><b><c>1</c></b></a><c>2</c></r>", 38, "t.xml", nullptr, 0);
    ASSERT_NE(doc, nullptr);
    xmlNodePtr a = xmlDocGetRootElement(doc)->children;
    // The start's following siblings are first level too: the c after a wins.
    EXPECT_EQ(s(xmlProcuraElementoValor(a, "c")), "2");
    // From the root, the first level is r alone: the descent finds the c in b.
    xmlNodePtr raiz = xmlDocGetRootElement(doc);
    EXPECT_EQ(s(xmlProcuraElementoValor(raiz->children->children, "c")), "1");
    xmlFreeDoc(doc);

    doc = xmlReadMemory("<a><b><c>1</c></b><c>2</c></a>", 31, "t.xml", nullptr, 0);
    raiz = xmlDocGetRootElement(doc);
    EXPECT_EQ(s(xmlProcuraElementoValor(raiz, "c")), "1");
    EXPECT_EQ(xmlProcuraElementoImediato(raiz, "c"), nullptr);
    EXPECT_EQ(s(xmlProcuraElementoValor(raiz->children, "c")), "2");   // sibling of b
    xmlFreeDoc(doc);

    // Siblings with text children only: no descent.
    doc = xmlReadMemory("<r><a>x</a><b>y</b></r>", 24, "t.xml", nullptr, 0);
    EXPECT_EQ(xmlProcuraElemento(xmlDocGetRootElement(doc)->children, "z"), nullptr);
    EXPECT_EQ(s(xmlProcuraElementoValor(xmlDocGetRootElement(doc)->children, "b")), "y");
    xmlFreeDoc(doc);
}

TEST_F(XmlConsultas, GrupoPorAtributoValorNodoEPreenche) {
    Contexto x("<r><det n=\"1\"><v>a</v></det><det n=\"2\"><v>b</v></det><k>b</k></r>");
    xmlNodePtr raiz = xmlDocGetRootElement(x.c->doc);
    xmlNodePtr d2 = xmlProcuraGrupo(raiz, "det", "n", "2");
    ASSERT_NE(d2, nullptr);
    EXPECT_EQ(s(xmlProcuraElementoValor(d2->children, "v")), "b");
    EXPECT_EQ(xmlProcuraGrupo(raiz, "det", "n", "3"), nullptr);
    EXPECT_EQ(xmlProcuraGrupo(raiz, "det", nullptr, nullptr), raiz->children);
    EXPECT_STREQ(RecuperaValorNodo(raiz, "v", 2), "b");
    EXPECT_EQ(RecuperaValorNodo(raiz, "v", 3), nullptr);
    EXPECT_STREQ(RecuperaValorAtributo(d2, "n"), "2");
    // det's own content is "a" first (pre-order): its parent is the root.
    EXPECT_EQ(xmlProcuraElementoPorValor(raiz, "a"), raiz);
    EXPECT_EQ(xmlProcuraElementoPorValor(raiz, "2"), d2);   // by its first attribute
    EXPECT_EQ(xmlProcuraElementoPorValor(raiz, "zz"), nullptr);
    // Raw "&" stays text instead of breaking the tree.
    ASSERT_NE(xmlPreencheElemento(raiz, "k", "P&G; &amp; <x>"), nullptr);
    EXPECT_EQ(s(valorElemento(x.c, "/r/k")), "P&G; & <x>");
    xmlRemoveNamespace(raiz);
}

TEST_F(XmlConsultas, Ocorrencias) {
    Contexto x("<r><i/><i/><i/></r>");
    EXPECT_EQ(BuscaNumeroOcorrencias(x.c, "/r/i"), 3);
    EXPECT_EQ(BuscaNumeroOcorrencias(x.c, "count(/r/i)"), 0);
    EXPECT_EQ(BuscaNumeroOcorrencias(x.c, "/r/j"), 0);
    EXPECT_EQ(BuscaNumeroOcorrencias(x.c, "(("), 0);
    EXPECT_STREQ(BuscaValorElemento(x.c, "/r/i"), "");
}

TEST_F(XmlConsultas, ConteudoDeTagPorLeitorDeTexto) {
    const char* resposta =
        "<soap:Envelope xmlns:soap=\"urn:s\"><soap:Body><ret><cStat>100</cStat><xMotivo>Autorizado o uso"
        "</xMotivo><vazio/>solto<ns:q xmlns:ns=\"urn:q\">qq</ns:q></ret></soap:Body></soap:Envelope>";
    EXPECT_EQ(codigo_retorno_web_service(resposta), 100);
    EXPECT_EQ(codigo_retorno_web_service("<r><x>1</x></r>"), -1);
    EXPECT_EQ(codigo_retorno_web_service("<r><cStat>217abc</cStat></r>"), 217);
    EXPECT_EQ(s(retorna_conteudo_tag(resposta, "xMotivo")), "Autorizado o uso");
    // An empty element has no value; what follows belongs to its parent.
    EXPECT_EQ(s(retorna_conteudo_tag(resposta, "vazio")), "<NULL>");
    EXPECT_EQ(s(retorna_conteudo_tag(resposta, "ns:q")), "qq");
    EXPECT_EQ(s(retorna_conteudo_tag(resposta, "q")), "<NULL>");
    EXPECT_EQ(s(retorna_conteudo_tag("nada disso", "cStat")), "<NULL>");
    // Several names in one reading: each as its own reading finds it.
    const char* const textos[] = {
        resposta,
        "<r><cStat/><xMotivo>m</xMotivo><cStat>7</cStat></r>",
        "<r><cStat><xMotivo>dentro</xMotivo></cStat><cStat>8</cStat></r>",
        "<r><xMotivo>antes</xMotivo><cStat>9</cStat><xMotivo>depois</xMotivo></r>",
        "<r><cStat><!--c-->1</cStat><xMotivo><![CDATA[x<y]]></xMotivo></r>",
        "<r><cStat>1</cStat><xMotivo>sem fim",
        "<r><xMotivo/><cStat>-3</cStat></r>",
        "nada disso",
        "",
    };
    const char* const nomes[] = {"cStat", "xMotivo"};
    for (const char* t : textos) {
        char* valores[2];
        int achados = retorna_conteudo_tags(t, nomes, valores, 2);
        std::string cStat = s(valores[0]), xMotivo = s(valores[1]);
        EXPECT_EQ(cStat, s(retorna_conteudo_tag(t, "cStat"))) << t;
        EXPECT_EQ(xMotivo, s(retorna_conteudo_tag(t, "xMotivo"))) << t;
        EXPECT_EQ(achados, (cStat != "<NULL>") + (xMotivo != "<NULL>")) << t;
    }
    EXPECT_EQ(retorna_conteudo_tags(nullptr, nomes, nullptr, 0), 0);
    EXPECT_EQ(s(retorna_conteudo_atributo("<r><a Id=\"X1\"/></r>", "Id")), "X1");
    EXPECT_EQ(s(retorna_conteudo_atributo("<r/>", "Id")), "<NULL>");
    EXPECT_EQ(s(retorna_conteudo_atributo("nao xml", "Id")), "<NULL>");
}

TEST_F(XmlConsultas, TabelaPlanaDeElementos) {
    const char* xml = "<r a=\"1\"><Signature><x>t</x></Signature></r>";
    xmlTextReaderPtr leitor = xmlReaderForMemory(xml, (int)strlen(xml), "x", nullptr, 0);
    std::vector<elementos_xml> tabela(2);
    int n = -1;
    while (xmlTextReaderRead(leitor) == 1) processa_elemento_xml(leitor, tabela.data(), &n, 2);
    xmlFreeTextReader(leitor);
    EXPECT_EQ(n, 2);   // the third element does not fit and is not written
    EXPECT_STREQ(tabela[0].nome, "r");
    EXPECT_STREQ(tabela[0].pai, "null");
    EXPECT_EQ(tabela[0].quantidadeAtributos, 1);
    EXPECT_STREQ(tabela[1].nome, "Signature");
    EXPECT_STREQ(tabela[1].pai, "r");
    EXPECT_STREQ(tabela[1].atributos[0].valor, "http://www.w3.org/2000/09/xmldsig#");
}

TEST_F(XmlConsultas, ObtemXmlSemDeclaracao) {
    Contexto x("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r><a>\xc3\xa7</a></r>");
    EXPECT_EQ(s(ObtemXML(x.c->doc)), "<r><a>\xc3\xa7</a></r>\n");
    EXPECT_EQ(ObtemXML(nullptr), nullptr);
}

TEST_F(XmlConsultas, ReferenciasResolvidasSoQuandoBemFormadas) {
    struct Caso {
        const char* entrada;
        const char* saida;
    } casos[] = {
        {"A &amp; B", "A & B"},          {"A & B LTDA", "A & B LTDA"},   {"P&G; X", "P&G; X"},
        {"&lt;b&gt;&quot;&apos;", "<b>\"'"}, {"&#65;&#x42;&#x263A;", "AB\xe2\x98\xba"},
        {"&#0;&#xFFFFFFFFF;&#x;&#;", "&#0;&#xFFFFFFFFF;&#x;&#;"}, {"fim &", "fim &"}, {"", ""},
    };
    for (const auto& c : casos) EXPECT_EQ(s(xmlResolveReferencias(c.entrada)), c.saida) << c.entrada;
    EXPECT_EQ(xmlResolveReferencias(nullptr), nullptr);
}

TEST_F(XmlConsultas, NenhumaRedeNemEntidadeExterna) {
    // An external entity is never loaded: the content stays empty.
    escreverArquivo(raiz + "segredo.txt", "SEGREDO");
    std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e SYSTEM \"file://" + raiz +
                      "segredo.txt\">]><r>&e;</r>";
    Contexto x(xml.c_str());
    if (x.c) {
        EXPECT_EQ(s(valorElemento(x.c, "/r")).find("SEGREDO"), std::string::npos);
    }
}

// Every reading of outside text refuses a DOCTYPE, whatever it declares, and
// says why; the same text without it reads. Nothing is expanded on the way.
TEST_F(XmlConsultas, DoctypeRecusadoEmTodaLeituraDeFora) {
    escreverArquivo(raiz + "r.dtd", "<!ELEMENT r ANY>");
    escreverArquivo(raiz + "r.xsd",
                    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element name=\"r\">"
                    "<xs:complexType><xs:sequence><xs:element name=\"a\" type=\"xs:string\"/></xs:sequence>"
                    "<xs:attribute name=\"Id\" type=\"xs:string\"/></xs:complexType></xs:element></xs:schema>");
    const std::string corpo = "<r Id=\"R1\"><a>1</a></r>";
    const std::string doctypes[] = {
        "<!DOCTYPE r>",
        "<!DOCTYPE r [<!ENTITY e \"x\">]>",
        "<!DOCTYPE r SYSTEM \"file://" + raiz + "r.dtd\">",
        "<!DOCTYPE r [<!ENTITY % p \"<!ENTITY e 'y'>\"> %p;]>",
        doctypeExpansivo("r", 4000, 9),
    };
    const std::string esquema = raiz + "r.xsd";
    struct Leitura {
        const char* nome;
        std::function<bool(const std::string&)> le;   // true: read
    } leituras[] = {
        {"criaPathContext", [](const std::string& t) { Contexto c(t.c_str()); return c.c != nullptr; }},
        {"DocumentoXML", [](const std::string& t) { return DocumentoXML().carregaDocumento(t.c_str()) == 1; }},
        {"retorna_conteudo_tag", [](const std::string& t) { return s(retorna_conteudo_tag(t.c_str(), "a")) == "1"; }},
        {"retorna_conteudo_atributo",
         [](const std::string& t) { return s(retorna_conteudo_atributo(t.c_str(), "Id")) == "R1"; }},
        {"DigestXML", [](const std::string& t) { return s(DigestXML(t.c_str(), "R1", nullptr)) != "<NULL>"; }},
        {"is_valid", [&](const std::string& t) { return is_valid(t.c_str(), esquema.c_str()) == 1; }},
    };
    for (const auto& l : leituras) {
        SCOPED_TRACE(l.nome);
        EXPECT_TRUE(l.le(corpo));
        EXPECT_TRUE(l.le("<?xml version=\"1.0\"?>" + corpo));
        for (const auto& d : doctypes) {
            int antes = contaLog("traz DOCTYPE");
            EXPECT_FALSE(l.le("<?xml version=\"1.0\"?>" + d + corpo)) << d.substr(0, 60);
            EXPECT_EQ(contaLog("traz DOCTYPE"), antes + 1) << d.substr(0, 60);
        }
    }
    // A refusal is no encoding problem: no second reading as ISO-8859-1.
    EXPECT_EQ(contaLog("XML não é UTF-8"), 0);
}

TEST_F(XmlConsultas, TamanhoEOpcoesDaLeituraDeFora) {
    // Elements of 1 KB up to the bound, exactly.
    std::string corpo;
    while (corpo.size() + 1007 < TAMANHO_MAXIMO_XML - 7) corpo += "<a>" + std::string(1000, 'a') + "</a>";
    corpo += std::string(TAMANHO_MAXIMO_XML - 7 - corpo.size(), 'b');
    std::string texto = "<r>" + corpo + "</r>";
    ASSERT_EQ(texto.size(), TAMANHO_MAXIMO_XML);
    // The largest text reads, also with the encoding given; one byte more
    // is refused by every reading, whatever the encoding, before parsing.
    xmlDocPtr doc = leDocumentoXml(texto.c_str());
    EXPECT_NE(doc, nullptr);
    xmlFreeDoc(doc);
    EXPECT_EQ(s(retorna_conteudo_tag(texto.c_str(), "a")), std::string(1000, 'a'));
    texto.insert(3, "b");
    bool recusado = false;
    EXPECT_EQ(leXmlExterno(texto.data(), texto.size(), "x", nullptr, 0, &recusado), nullptr);
    EXPECT_TRUE(recusado);
    Contexto c(texto.c_str());
    EXPECT_EQ(c.c, nullptr);
    EXPECT_EQ(s(retorna_conteudo_tag(texto.c_str(), "a")), "<NULL>");
    EXPECT_EQ(s(retorna_conteudo_atributo(("<r x=\"1\">" + corpo + "</r>").c_str(), "x")), "<NULL>");
    EXPECT_EQ(contaLog("acima do limite de 10000000 bytes"), 4);
    EXPECT_EQ(contaLog("XML não é UTF-8"), 0);

    // Options that would expand entities, load a DTD or lift libxml2's
    // limits are not taken; the others are.
    const int pedidas = XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_HUGE | XML_PARSE_NOBLANKS;
    texto.clear();
    for (int i = 0; i < 300; i++) texto += "<a>";   // deeper than libxml2 allows
    for (int i = 0; i < 300; i++) texto += "</a>";
    EXPECT_EQ(leXmlExterno(texto.data(), texto.size(), "x", nullptr, pedidas | XML_PARSE_NOERROR, &recusado),
              nullptr);
    EXPECT_FALSE(recusado);
    texto = "<r> <a>1</a> </r>";
    doc = leXmlExterno(texto.data(), texto.size(), "x", "UTF-8", pedidas);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(s(ObtemXML(doc)), "<r><a>1</a></r>\n");
    xmlFreeDoc(doc);
}
