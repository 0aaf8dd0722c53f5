#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include <libxml/parser.h>

#include "foundation/createxml.h"
#include "foundation/xml.h"
#include "xml_suporte.h"

namespace {

std::string s(char* p) {
    std::string r = p ? p : "<NULL>";
    free(p);
    return r;
}

std::string normaliza(const char* texto, int modo) {
    xmlChar* r = xmlC11NNormalizeString((const xmlChar*)texto, modo);
    std::string t = r ? (const char*)r : "<NULL>";
    xmlFree(r);
    return t;
}

}  // namespace

using CreateXml = TesteXml;

TEST_F(CreateXml, GrupoComDuasFolhas) {
    createxml x;
    ASSERT_EQ(x.Inicia(), 1);
    EXPECT_EQ(x.AbreGrupo("Retorno"), 1);
    EXPECT_EQ(x.Elemento("cStat", "100"), 0);
    EXPECT_EQ(x.Elemento("vazio", ""), 0);
    EXPECT_EQ(x.FechaGrupo(), 1);
    int n = -1;
    char* t = x.Dados(&n);
    EXPECT_EQ(s(t), "<Retorno><cStat>100</cStat><vazio></vazio></Retorno>");
    EXPECT_EQ(n, 52);
    // Dados does not change the document.
    EXPECT_EQ(s(x.Dados()), "<Retorno><cStat>100</cStat><vazio></vazio></Retorno>");
}

TEST_F(CreateXml, ReferenciasDoElementoETextoDoElementoTexto) {
    createxml x;
    x.Inicia();
    x.AbreGrupo("r");
    x.Elemento("a", "A &amp; B");
    x.ElementoTexto("b", "A &amp; B");
    x.ElementoFormato("c", "%s <%d>", "x&amp;y", 5);
    EXPECT_EQ(s(x.Dados()), "<r><a>A &amp; B</a><b>A &amp;amp; B</b><c>x&amp;y &lt;5&gt;</c></r>");
}

// Formatted values of any length up to the cut: short, just past the short
// buffer, and beyond 1 MiB plus the format's length.
TEST_F(CreateXml, ElementoFormatoDeQualquerTamanho) {
    for (size_t n : {0ul, 511ul, 512ul, 513ul, 70000ul, 1048576ul + 10}) {
        std::string valor(n, 'v');
        createxml x;
        x.Inicia();
        x.AbreGrupo("r");
        ASSERT_EQ(0, x.ElementoFormato("c", "[%s]", valor.c_str())) << n;
        std::string esperado = "[" + valor + "]";
        esperado = esperado.substr(0, std::min(esperado.size(), (size_t)1048576 + 4 - 1));
        EXPECT_EQ(s(x.Dados()), esperado.empty() ? "<r><c></c></r>" : "<r><c>" + esperado + "</c></r>") << n;
    }
}

// Text from input must never be taken as markup: an "&" in a company name
// survives a build and a re-parse.
TEST_F(CreateXml, TextoDeEntradaSobreviveAoBuildEAoReparse) {
    const char* valores[] = {"A & B LTDA", "P&G; X", "<b>negrito</b>", "aspas \" e ' apostrofo", "R$ 5 > 3 & 2 < 4",
                             "&", "&;", "&#;", "fim &amp"};
    for (const char* v : valores) {
        createxml x;
        x.Inicia();
        x.AbreGrupo("emit");
        x.Atributo("nome", v);
        EXPECT_EQ(x.Elemento("xNome", v), 0) << v;
        EXPECT_EQ(x.ElementoTexto("xFant", v), 0) << v;
        x.FechaGrupo();
        testing::internal::CaptureStderr();
        char* texto = x.Dados();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << v;
        ASSERT_NE(texto, nullptr) << v;
        xmlXPathContextPtr c = criaPathContext(texto);
        ASSERT_NE(c, nullptr) << texto;
        EXPECT_EQ(s(valorElemento(c, "/emit/xNome")), v) << texto;
        EXPECT_EQ(s(valorElemento(c, "/emit/xFant")), v) << texto;
        EXPECT_EQ(s(valorElemento(c, "/emit/@nome")), v) << texto;
        liberaPathContext(c);
        free(texto);
    }
}

TEST_F(CreateXml, CdataAtributosENamespace) {
    createxml x;
    x.Inicia();
    x.AbreGrupo("NFe");
    EXPECT_EQ(x.Namespace("http://www.portalfiscal.inf.br/nfe", nullptr), 1);
    x.AbreGrupo("infNFeSupl");
    x.Elemento("qrCode", "ignorado<![CDATA[https://x?p=1&b=<2>]]>");
    x.Elemento("curto", "<![CDATA[]]");
    x.FechaGrupo();
    x.AbreGrupo("g");
    EXPECT_EQ(x.Atributo("z", "a&b"), 1);
    EXPECT_EQ(x.Atributo("a", "l1\r\nl2\rl3\tx\"<"), 1);
    x.FechaGrupo();
    x.FechaGrupo();
    EXPECT_EQ(x.FechaGrupo(), -1);
    EXPECT_EQ(s(x.Dados()),
              "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFeSupl><qrCode>https://x?p=1&amp;b=&lt;2&gt;"
              "</qrCode><curto></curto></infNFeSupl><g a=\"l1&#xA;l2&#xA;l3&#x9;x&quot;&lt;\" z=\"a&amp;b\"></g></NFe>");
}

TEST_F(CreateXml, SemGrupoAbertoNadaEAdicionado) {
    createxml x;
    EXPECT_EQ(x.Dados(), nullptr);
    EXPECT_EQ(x.AbreGrupo("r"), -1);   // no document yet
    x.Inicia();
    EXPECT_EQ(x.FechaGrupo(), -1);
    EXPECT_EQ(x.Elemento("a", "1"), -1);
    EXPECT_EQ(x.ElementoFormato("a", "%d", 1), -1);
    EXPECT_EQ(x.ElementoTexto("a", "1"), -1);
    EXPECT_EQ(x.Atributo("a", "1"), -1);
    EXPECT_EQ(x.Namespace("urn:x", nullptr), -1);
    x.AbreGrupo("r");
    EXPECT_EQ(x.Elemento("a", nullptr), -1);
    EXPECT_EQ(x.Elemento(nullptr, "1"), -1);
    EXPECT_EQ(x.ElementoTexto("a", nullptr), -1);
    EXPECT_EQ(x.ElementoFormato("a", nullptr), -1);
    EXPECT_EQ(s(x.Dados()), "<r></r>");
    EXPECT_EQ(x.Finaliza(), 1);
    EXPECT_EQ(x.Dados(), nullptr);
}

TEST_F(CreateXml, NamespaceRelativoNaoCanonizaENadaVaiAoStderr) {
    createxml x;
    x.Inicia();
    x.AbreGrupo("r");
    x.Namespace("relativo", nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(x.Dados(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(CreateXml, NomeInvalidoRecusaODocumento) {
    const char* nomes[] = {"a b", "a>b", "1a", "", "a&b", "<x", "R\xf2", "a\xc3", "\xe9"};
    for (const char* nome : nomes) {
        createxml x;
        x.Inicia();
        x.AbreGrupo("r");
        EXPECT_EQ(x.Elemento(nome, "v"), -1) << nome;
        EXPECT_EQ(x.Dados(), nullptr) << nome;
    }
    createxml y;
    y.Inicia();
    EXPECT_EQ(y.AbreGrupo("r x=\"1\""), -1);
    EXPECT_EQ(y.Dados(), nullptr);
    createxml z;
    z.Inicia();
    EXPECT_EQ(z.AbreGrupo("R\xf2"), -1);   // not UTF-8: libxml2 alone lets it through
    EXPECT_EQ(z.Dados(), nullptr);
    z.Inicia();
    z.AbreGrupo("r");
    EXPECT_EQ(z.Atributo("a\xff", "1"), -1);
    EXPECT_EQ(z.Dados(), nullptr);
    z.Inicia();
    z.AbreGrupo("r");
    EXPECT_EQ(z.Namespace("http://u", "p\xc3"), -1);
    EXPECT_EQ(z.Dados(), nullptr);
    for (const char* declaracao : {"xmlns", "xmlns:p"}) {
        // Namespace declarations go through Namespace, never as attributes.
        z.Inicia();
        z.AbreGrupo("r");
        EXPECT_EQ(z.Atributo(declaracao, ""), -1) << declaracao;
        EXPECT_EQ(z.Dados(), nullptr) << declaracao;
    }
    z.Inicia();
    z.AbreGrupo("r\xc3\xa7");   // a name in UTF-8 passes
    EXPECT_EQ(s(z.Dados()), "<r\xc3\xa7></r\xc3\xa7>");
}

// What the builder writes must always parse: markup from input never slips
// through, and a document it cannot write well-formed is refused whole.
bool bemFormado(const std::string& texto) {
    xmlDocPtr doc = xmlReadMemory(texto.data(), (int)texto.size(), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlFreeDoc(doc);
    return doc != nullptr;
}

TEST_F(CreateXml, PrefixoDeNamespaceEConferidoComoUmNome) {
    struct Caso {
        const char* uri;
        const char* prefixo;
        int resultado;
        const char* dados;   // nullptr: refused
    } casos[] = {
        {"http://u", "p", 1, "<r xmlns:p=\"http://u\"></r>"},
        {"http://u", nullptr, 1, "<r xmlns=\"http://u\"></r>"},
        {"", nullptr, 1, "<r></r>"},   // undeclaring the default namespace is allowed
        {"http://u", "p q", -1, nullptr},
        {"http://u", "p=\"\" x", -1, nullptr},
        {"http://u", "p>", -1, nullptr},
        {"http://u", "1p", -1, nullptr},
        {"http://u", "a:b", -1, nullptr},
        {"http://u", "", -1, nullptr},
        {"http://u", "xmlns", -1, nullptr},
        {"http://u", "xml", -1, nullptr},
        {"", "p", -1, nullptr},          // a prefix bound to nothing
        {nullptr, "p", -1, nullptr},
        {nullptr, nullptr, -1, nullptr},
        {"http://u/\x01", "p", -1, nullptr},
        {"http://u/\xff", nullptr, -1, nullptr},
        {"htt:p&/u", "p", -1, nullptr},  // written as it stands: no markup in it
        {"http://u/\"x", nullptr, -1, nullptr},
        {"http://u/<x", "p", -1, nullptr},
    };
    for (const auto& c : casos) {
        std::string rotulo = std::string(c.uri ? c.uri : "(null)") + " / " + (c.prefixo ? c.prefixo : "(null)");
        createxml x;
        x.Inicia();
        x.AbreGrupo("r");
        EXPECT_EQ(x.Namespace(c.uri, c.prefixo), c.resultado) << rotulo;
        std::string dados = s(x.Dados());
        EXPECT_EQ(dados, c.dados ? c.dados : "<NULL>") << rotulo;
        if (c.dados) {
            EXPECT_TRUE(bemFormado(dados)) << rotulo;
        }
    }

    // The same prefix twice on one element: the first declaration stays.
    createxml x;
    x.Inicia();
    x.AbreGrupo("r");
    EXPECT_EQ(x.Namespace("http://u", "p"), 1);
    EXPECT_EQ(x.Namespace("http://v", "p"), -1);
    EXPECT_EQ(s(x.Dados()), "<r xmlns:p=\"http://u\"></r>");
}

TEST_F(CreateXml, TextoQueOXMLNaoCarregaRecusaODocumento) {
    // Raw control characters (and the two non-characters) would reach the
    // output as they are, and the output would not parse.
    const char* invalidos[] = {"a\x01b", "\x1f", "\x7f\x02", "\xef\xbf\xbe", "\xef\xbf\xbf",
                               // past the first eight bytes, in plain text and after a non-ASCII one
                               "0123456789abc\x01" "def", "0123456789\xc3\xa7" "abcdefghij\x1f"};
    for (const char* v : invalidos) {
        for (int modo = 0; modo < 3; modo++) {
            createxml x;
            x.Inicia();
            x.AbreGrupo("r");
            int r = modo == 0 ? x.ElementoTexto("a", v) : modo == 1 ? x.Elemento("a", v) : x.Atributo("a", v);
            EXPECT_EQ(r, -1) << modo << " " << v;
            EXPECT_EQ(x.Dados(), nullptr) << modo << " " << v;
        }
    }
}

TEST_F(CreateXml, TextoQueNaoEUTF8ELidoComoLatin1) {
    // Hosts send Latin-1 as well as UTF-8: a byte that is not part of a UTF-8
    // sequence is the Latin-1 character, so "A\xe7\xfacar" keeps its letters
    // and the output is UTF-8 that parses.
    struct Caso {
        const char* entrada;
        const char* saida;
    } casos[] = {
        {"A\xc7\xda" "CAR", "A\xc3\x87\xc3\x9a" "CAR"},
        {"a\xc3", "a\xc3\x83"},                               // a cut sequence
        {"\xc3\x28", "\xc3\x83("},
        {"\xc0\xaf", "\xc3\x80\xc2\xaf"},                       // overlong form
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},             // encoded surrogate
        {"\xc3\xa7\xe7", "\xc3\xa7\xc3\xa7"},                      // mixed: the UTF-8 one stays
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    };
    for (const auto& c : casos) {
        createxml x;
        x.Inicia();
        x.AbreGrupo("r");
        EXPECT_EQ(x.ElementoTexto("a", c.entrada), 0) << c.entrada;
        EXPECT_EQ(x.Elemento("b", c.entrada), 0) << c.entrada;
        EXPECT_EQ(x.Atributo("c", c.entrada), 1) << c.entrada;
        std::string e = c.saida;
        EXPECT_EQ(s(x.Dados()), "<r c=\"" + e + "\"><a>" + e + "</a><b>" + e + "</b></r>") << c.entrada;
    }
    // A CDATA section cut by three bytes that splits a character keeps the
    // first byte as its Latin-1 reading.
    createxml y;
    y.Inicia();
    y.AbreGrupo("r");
    EXPECT_EQ(y.Elemento("a", "<![CDATA[\xc3\xa9x]"), 0);
    EXPECT_EQ(s(y.Dados()), "<r><a>\xc3\x83</a></r>");   // canonical form: CDATA becomes text

    // What XML can carry still passes, escaped.
    createxml z;
    z.Inicia();
    z.AbreGrupo("r");
    EXPECT_EQ(z.ElementoTexto("a", "A\u00e7\u00e3o\t\n\r & <x> \U0001F600 \uFFFD"), 0);
    EXPECT_EQ(z.Elemento("b", "<![CDATA[\u00e9xyz]]>"), 0);
    EXPECT_EQ(z.Atributo("c", "\u00e7\t"), 1);
    std::string dados = s(z.Dados());
    EXPECT_EQ(dados, "<r c=\"\u00e7&#x9;\"><a>A\u00e7\u00e3o\t\n&#xD; &amp; &lt;x&gt; \U0001F600 \uFFFD</a>"
                     "<b>\u00e9xyz</b></r>");
    EXPECT_TRUE(bemFormado(dados));
}

// Independent reference: xmllint's canonicaliser on the same document
// written loosely (declaration, short empty tags, other attribute order and
// quoting, character references).
TEST_F(CreateXml, IgualAoC14nDoXmllint) {
    ASSERT_TRUE(temFerramenta("xmllint")) << "xmllint ausente (scripts/bootstrap.sh instala; falta na preparação da máquina)";
    createxml x;
    x.Inicia();
    x.AbreGrupo("Retorno");
    x.Namespace("urn:kovrena", nullptr);
    x.Namespace("http://www.w3.org/2000/09/xmldsig#", "ds");
    x.Atributo("versao", "1.00");
    x.Atributo("Id", "ID1 & <2>");
    x.Elemento("cStat", "100");
    x.ElementoTexto("xMotivo", "Autoriza\xc3\xa7\xc3\xa3o & \"ok\" > <nada>\r\n");
    x.AbreGrupo("itens");
    x.Elemento("vazio", "");
    x.ElementoFormato("v", "%.2f", 10.5);
    x.Elemento("cd", "<![CDATA[a<b&c]]>");
    x.FechaGrupo();
    x.FechaGrupo();
    std::string nosso = s(x.Dados());

    std::string solto =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<Retorno xmlns:ds='http://www.w3.org/2000/09/xmldsig#' Id='ID1 &amp; &lt;2>' versao=\"1.00\" "
        "xmlns=\"urn:kovrena\"><cStat>100</cStat><xMotivo>Autoriza\xc3\xa7\xc3\xa3o &amp; \"ok\" &gt; &lt;nada&gt;"
        "&#13;\n</xMotivo><itens><vazio/><v>10.50</v><cd><![CDATA[a<b&c]]></cd></itens></Retorno>\n";
    escreverArquivo(raiz + "solto.xml", solto);
    std::string referencia;
    ASSERT_EQ(executa("xmllint --nonet --c14n " + raiz + "solto.xml", &referencia), 0) << referencia;
    EXPECT_EQ(nosso, referencia);
}

TEST_F(CreateXml, NormalizacaoCanonicaPorModo) {
    const char* t = "<a>&\"\t\n\r\nx\ry";
    EXPECT_EQ(normaliza(t, 0), "&lt;a>&amp;&quot;&#x9;&#xA;&#xA;x&#xA;y");
    EXPECT_EQ(normaliza(t, 1), "<a>&\"\t\n\nx&#xA;y");
    EXPECT_EQ(normaliza(t, 2), "<a>&\"\t\n\nx&#xA;y");
    EXPECT_EQ(normaliza(t, 3), "&lt;a&gt;&amp;\"\t\n\nx&#xA;y");
    EXPECT_EQ(normaliza(t, 7), "<a>&\"\t\n\r\nx\ry");
    EXPECT_EQ(normaliza(nullptr, 0), "<NULL>");
    std::string longo(5000, '&');
    EXPECT_EQ(normaliza(longo.c_str(), 0).size(), 5000u * 5);
}

// A length given with the text: only that much is taken, a NUL byte still
// ends it, and the result is the one of the plain call; the tree handed
// over keeps its names after the builder is gone.
TEST_F(CreateXml, ElementoTextoComTamanhoEArvoreEntregue) {
    createxml x;
    x.Inicia();
    x.AbreGrupo("r");
    EXPECT_EQ(x.ElementoTexto("a", "abcdef", 3), 0);
    EXPECT_EQ(x.ElementoTexto("b", "x\xe7y&<", 5), 0);   // Latin-1 byte: read as such
    EXPECT_EQ(x.ElementoTexto("c", "\xe7\0zz", 4), 0);   // the NUL ends the text
    EXPECT_EQ(x.ElementoTexto("d", "qualquer", 0), 0);
    EXPECT_EQ(x.ElementoTexto("e", nullptr, 0), -1);
    createxml y;
    y.Inicia();
    y.AbreGrupo("r");
    y.ElementoTexto("a", "abc");
    y.ElementoTexto("b", "x\xe7y&<");
    y.ElementoTexto("c", "\xe7");
    y.ElementoTexto("d", "");
    std::string esperado = "<r><a>abc</a><b>x\xc3\xa7y&amp;&lt;</b><c>\xc3\xa7</c><d></d></r>";
    EXPECT_EQ(s(x.Dados()), esperado);
    EXPECT_EQ(s(y.Dados()), esperado);

    xmlDocPtr doc = x.entregaDocumento();
    ASSERT_NE(doc, nullptr);
    x.Inicia();
    x.Finaliza();
    xmlNodePtr raiz = xmlDocGetRootElement(doc);
    ASSERT_NE(raiz, nullptr);
    // Renamed and given a new child after the hand-over, as the emission does.
    xmlNodeSetName(raiz->children, (const xmlChar*)"novo");
    xmlNewTextChild(raiz, nullptr, (const xmlChar*)"f", (const xmlChar*)"1");
    xmlChar* texto = nullptr;
    int n = 0;
    xmlDocDumpMemory(doc, &texto, &n);
    std::string saida = texto ? (const char*)texto : "";
    xmlFree(texto);
    EXPECT_NE(saida.find("<novo>abc</novo>"), std::string::npos) << saida;
    EXPECT_NE(saida.find("<f>1</f></r>"), std::string::npos) << saida;
    xmlFreeDoc(doc);
}

// Names given in one buffer whose text changes between calls: each call
// takes the name it is given now, and a name turned invalid is refused.
TEST_F(CreateXml, NomeNoMesmoBufferComOutroTexto) {
    char nome[16];
    createxml x;
    x.Inicia();
    x.AbreGrupo("r");
    for (const char* n : {"a", "b", "b", "cde", "a"}) {
        snprintf(nome, sizeof nome, "%s", n);
        EXPECT_EQ(x.ElementoTexto(nome, "1"), 0) << n;
    }
    snprintf(nome, sizeof nome, "g");
    EXPECT_EQ(x.AbreGrupo(nome), 1);
    snprintf(nome, sizeof nome, "h");
    EXPECT_EQ(x.Elemento(nome, "2"), 0);
    x.FechaGrupo();
    EXPECT_EQ(s(x.Dados()), "<r><a>1</a><b>1</b><b>1</b><cde>1</cde><a>1</a><g><h>2</h></g></r>");
    snprintf(nome, sizeof nome, "1x");
    EXPECT_EQ(x.ElementoTexto(nome, "1"), -1);
    EXPECT_FALSE(x.Valido());
    EXPECT_EQ(s(x.Dados()), "<NULL>");
    // A new document starts with its own names.
    x.Inicia();
    snprintf(nome, sizeof nome, "r");
    x.AbreGrupo(nome);
    snprintf(nome, sizeof nome, "a");
    EXPECT_EQ(x.ElementoTexto(nome, "3"), 0);
    EXPECT_EQ(s(x.Dados()), "<r><a>3</a></r>");
}

// An attribute's stored value is the given text with its line ends
// normalised: for every value, with or without a CR, the same as the
// canonical normalisation whose references are then resolved again.
TEST_F(CreateXml, ValorDoAtributoGuardado) {
    const char* valores[] = {"", "1", "a&b", "&amp;", "&#x9;&#xA;", "<x>\"y\"'", "t\tn\n", "c\r", "c\r\nd\re",
                             "A\xe7\xe3o", "\xc3\xa7\r\n", "&lt;\r&gt;"};
    for (const char* v : valores) {
        createxml x;
        x.Inicia();
        x.AbreGrupo("r");
        ASSERT_EQ(x.Atributo("a", v), 1) << v;
        xmlChar* guardado = xmlGetProp(xmlDocGetRootElement(x.Documento()), (const xmlChar*)"a");
        std::string utf8;
        ASSERT_TRUE(valorParaXML(v, strlen(v), utf8));
        xmlChar* normal = xmlC11NNormalizeString((const xmlChar*)utf8.c_str(), 0);
        char* esperado = xmlResolveReferencias((const char*)normal);
        EXPECT_STREQ((const char*)guardado, esperado) << v;
        free(esperado);
        xmlFree(normal);
        xmlFree(guardado);
    }
}
