/*
 * Checks conversion between JSON and XML text in both directions, and the reading and changing of
 * JSON nodes by slash-separated paths, by comparing results with exact expected strings. Results
 * returned as C strings mostly pass through toma, which shows a null pointer as "<NULL>", so a
 * refusal compares like any other text. Conversions of broken input run on a separate thread with
 * a time limit, because a scanner that stopped advancing would otherwise block the program.
 * Independent parsers act as referees: nlohmann's json::accept, libxml2 and the jq command. The
 * tests that use jq fail when it is not installed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <nlohmann/json.hpp>

#include "ambiente_teste.h"
#include "foundation/createxml.h"
#include "foundation/json_xml.h"

using nlohmann::json;

namespace {


// Runs a command line made of fixed text and a path inside a temporary
// folder; returns its standard output and exit status.
std::string executa(const std::string& comando, int* status) {
    std::string saida;
    FILE* f = popen(comando.c_str(), "r");
    // Without a pipe the status is -1, so a caller that expects 0 fails instead of taking the
    // empty text for real output.
    if (!f) {
        *status = -1;
        return saida;
    }
    // The pipe is drained until fread returns 0 and only then closed, so a command with much
    // output can finish writing and its status is its own.
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) saida.append(buf, n);
    *status = pclose(f);
    // The status is the raw value from pclose, not the bare exit code: on Linux an exit code of 1
    // arrives as 256. Callers therefore compare it with 0 only.
    return saida;
}

bool temJq() {
    return system("command -v jq >/dev/null 2>&1") == 0;
}

// Text content of the first element of that name in an XML text, parsed by
// libxml2 without entities from outside.
std::string textoXML(const std::string& xml, const char* elemento) {
    // The length is passed explicitly, and the options keep the parser off the network and its
    // messages out of the test output. Text that is not well-formed gives a null document,
    // reported by a marker of its own.
    xmlDocPtr doc = xmlReadMemory(xml.data(), (int)xml.size(), nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return "<MALFORMADO>";
    // This marker stays when no element matches, so an absent element can be told from one that is
    // present but empty, which gives "".
    std::string r = "<AUSENTE>";
    // An explicit stack replaces recursion: each round pops one node, tests it and pushes its
    // children.
    std::vector<xmlNodePtr> pilha{xmlDocGetRootElement(doc)};
    while (!pilha.empty()) {
        xmlNodePtr n = pilha.back();
        pilha.pop_back();
        if (!n) continue;
        if (n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST elemento) == 0) {
            // libxml2 returns an allocated copy with entities already decoded, so "A &amp; B" in
            // the XML compares as "A & B". It is copied into r before being released with xmlFree.
            xmlChar* c = xmlNodeGetContent(n);
            r = c ? (const char*)c : "";
            xmlFree(c);
            break;
        }
        // Children are pushed from last to first so that the first child is popped next. This
        // keeps document order, which is what makes the match the first one.
        for (xmlNodePtr c = n->last; c; c = c->prev) pilha.push_back(c);
    }
    xmlFreeDoc(doc);
    return r;
}

// Runs f on a thread of its own and waits for it a bounded time: a scanner
// that stops advancing fails the test instead of hanging the suite (the stuck
// thread is left behind and ends with the test program).
template <typename F>
bool terminaComLimite(F f) {
    // The task lives in shared storage because the thread can outlive this call. The thread's own
    // reference keeps it valid after a timeout.
    auto tarefa = std::make_shared<std::packaged_task<void()>>(std::move(f));
    // A future taken from a packaged_task does not wait in its destructor, unlike one from
    // std::async, so returning after a timeout does not block.
    std::future<void> fim = tarefa->get_future();
    std::thread([tarefa] { (*tarefa)(); }).detach();
    // Ready also covers a task that threw: the exception stays in the future, which is never read.
    // Callers see this through their result text, which then still holds its initial "<SEM FIM>".
    return fim.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

// parseJSONtoXML of the text under that bound; "<SEM FIM>" when it does not return.
std::string jsonParaXMLComLimite(const std::string& entrada) {
    // Input and result are both captured by value, the result as a shared pointer, so a thread
    // still running after the limit never refers to this function's locals.
    auto resultado = std::make_shared<std::string>("<SEM FIM>");
    if (!terminaComLimite([entrada, resultado] { *resultado = toma(parseJSONtoXML(entrada.c_str())); }))
        return "<SEM FIM>";
    // The result is read only once the future is ready, which orders the thread's write before
    // this read. After a timeout the string is left alone, as the thread may still write to it.
    return *resultado;
}

// parseBlocoJSONtoXML into an open document under the same bound: "<NULL>"
// when refused, else the text left after the object.
std::string blocoComLimite(const std::string& entrada) {
    // The initial marker also reports a failed setup: if the builder cannot start or open its
    // group, the task returns early and the caller sees "<SEM FIM>" rather than a refusal.
    auto resultado = std::make_shared<std::string>("<SEM FIM>");
    bool terminou = terminaComLimite([entrada, resultado] {
        createxml xml;
        if (xml.Inicia() != 1 || xml.AbreGrupo("Pacote") != 1) return;
        // The remainder is copied into the result inside the task, while the captured input it was
        // scanned from still exists.
        const char* fim = parseBlocoJSONtoXML(&xml, "R", entrada.c_str());
        *resultado = fim ? fim : "<NULL>";
    });
    return terminou ? *resultado : "<SEM FIM>";
}

}  // namespace

// ------------------------------------------------------------ JSON to XML

TEST(JSONparaXML, ExemploDeEnvioComItens) {
    // An array turns into one element of its own name holding an element per object, named after
    // the array plus "Item": Itens with Qtd 1 and 2.5 gives two ItensItem inside Itens. Strings
    // and numbers look alike in the XML, so 2.5 and "10.50" both become plain text.
    const char* entrada = R"({
        "Envio": {
            "ModeloDocumento": "NFCe",
            "Itens": [ { "Qtd": 1 }, { "Qtd": 2.5 } ],
            "Total": { "vNF": "10.50" }
        }
    })";
    EXPECT_EQ(toma(parseJSONtoXML(entrada)),
              "<Envio><ModeloDocumento>NFCe</ModeloDocumento>"
              "<Itens><ItensItem><Qtd>1</Qtd></ItensItem><ItensItem><Qtd>2.5</Qtd></ItensItem></Itens>"
              "<Total><vNF>10.50</vNF></Total></Envio>");

    // A root that is an array of objects.
    EXPECT_EQ(toma(parseJSONtoXML(R"({"Lote":[{"n":"1"},{"n":"2"}]})")),
              "<Lote><LoteItem><n>1</n></LoteItem><LoteItem><n>2</n></LoteItem></Lote>");
}

TEST(JSONparaXML, ValoresEscalaresComoEscritos) {
    // Scalars are copied from the source text, not rebuilt from a parsed value: -1.50e+3 stays as
    // it is and does not become -1500. The same holds for escapes, so a backslash followed by n
    // reaches the XML as those two characters and not as a line feed.
    struct Caso {
        const char* json;
        const char* xml;
    } casos[] = {
        {R"({"R":{"v":-1.50e+3}})", "<R><v>-1.50e+3</v></R>"},
        {R"({"R":{"v":0}})", "<R><v>0</v></R>"},
        {R"({"R":{"a":true,"b":false,"c":null}})", "<R><a>true</a><b>false</b><c>null</c></R>"},
        // Escape sequences reach the XML as written.
        {R"({"R":{"v":"a\\b\nc"}})", R"(<R><v>a\\b\nc</v></R>)"},
        {R"({"R":{"v":"diz \"oi\""}})", R"(<R><v>diz \"oi\"</v></R>)"},
        {R"({"R":{"v":""}})", "<R><v></v></R>"},
        // Arrays without objects write nothing; arrays of arrays are skipped.
        {R"({"R":{"n":[1,2,3],"s":["a","]"],"e":[],"m":[[{"x":1}]],"v":"1"}})", "<R><v>1</v></R>"},
        // Mixed arrays: only the objects count.
        {R"({"R":{"L":[1,{"x":"1"},"y",{"x":"2"}]}})", "<R><L><LItem><x>1</x></LItem><LItem><x>2</x></LItem></L></R>"},
        // An empty object, blanks before commas, a scalar beside the root.
        {R"({"versao":"1.0","R":{"g":{},"a":"1" , "b":{"c":"2"} , "d":"3"}})",
         "<R><g></g><a>1</a><b><c>2</c></b><d>3</d></R>"},
        // Non-ASCII text stays as it is.
        {R"({"R":{"v":"Ação çé ñ"}})", "<R><v>Ação çé ñ</v></R>"},
        // A host's Latin-1 text comes out as UTF-8.
        {"{\"R\":{\"v\":\"A\xc7\xda" "CAR \xe7\"}}", "<R><v>AÇÚCAR ç</v></R>"},
        // Blanks wherever JSON allows them; every number and escape form.
        {"{\t\"R\" :\r\n{ \"a\" : \"1\" , \"L\" : [ { \"b\" : 2 } , 3 ] , \"e\" : [ ] } } \n",
         "<R><a>1</a><L><LItem><b>2</b></LItem></L></R>"},
        {R"({"R":{"a":-0,"b":1E-2,"c":0.5e7,"d":"\/\b\f\u00E7\ud83d\ude00"}})",
         R"(<R><a>-0</a><b>1E-2</b><c>0.5e7</c><d>\/\b\f\u00E7\ud83d\ude00</d></R>)"},
    };
    // The input is added to the message because all rows share this line, and EXPECT goes on to
    // the next row after a failure.
    for (const auto& c : casos) EXPECT_EQ(toma(parseJSONtoXML(c.json)), c.xml) << c.json;
}

TEST(JSONparaXML, NomesEValoresLongosPassamInteiros) {
    // Far beyond the 200-character names and 5,000-character values the
    // layouts use: nothing is cut, nothing overflows.
    std::string nome(300, 'n');
    std::string valor(20000, 'v');
    // The special characters stand at the very end of the long value, where escaping still has to
    // grow the output: these 2 characters become the 9 of "&amp;&lt;".
    valor += "&<";
    std::string entrada = "{\"R\":{\"" + nome + "\":\"" + valor + "\"}}";
    std::string xml = toma(parseJSONtoXML(entrada.c_str()));
    EXPECT_EQ(xml, "<R><" + nome + ">" + std::string(20000, 'v') + "&amp;&lt;</" + nome + "></R>");
    // Reading back with libxml2 proves that the long text is well-formed XML and decodes to the
    // original value, not merely that it equals the expected string.
    EXPECT_EQ(textoXML(xml, nome.c_str()), valor);

    // In the other direction entities are not decoded: "&amp;" arrives in the JSON as the same
    // five characters.
    std::string conteudo = std::string(20000, 'v') + "&amp;";
    std::string volta = toma(parseXMLtoJSON(("<R><" + nome + ">" + conteudo + "</" + nome + "></R>").c_str()));
    EXPECT_EQ(volta, "{\"R\":{\"" + nome + "\":\"" + conteudo + "\"}}");
}

TEST(JSONparaXML, TextoDoHostEEscapadoNoXML) {
    // The second member already contains things that look like entities. They are data in the
    // JSON, so their ampersand is escaped again, "&amp;" becoming "&amp;amp;", and an XML parser
    // gives back the literal text.
    const char* entrada = R"({"Envio":{"xNome":"A & B <Ltda> \"C\" 'D'","xObs":"P&G; X &amp; &#65;"}})";
    std::string xml = toma(parseJSONtoXML(entrada));
    EXPECT_EQ(xml,
              "<Envio><xNome>A &amp; B &lt;Ltda&gt; \\\"C\\\" 'D'</xNome>"
              "<xObs>P&amp;G; X &amp;amp; &amp;#65;</xObs></Envio>");
    // The backslashes remain after XML decoding because JSON escapes are carried over and not
    // undone. A reader of the element sees \"C\", not "C".
    EXPECT_EQ(textoXML(xml, "xNome"), "A & B <Ltda> \\\"C\\\" 'D'");
    EXPECT_EQ(textoXML(xml, "xObs"), "P&G; X &amp; &#65;");
}

TEST(JSONparaXML, EntradaRecusada) {
    // Builds 5,001 nested objects, the outer one plus 5,000 from the loop, and closes every one of
    // them. The text is balanced, so only its depth can cause the refusal.
    std::string profundo = "{\"R\":";
    for (int i = 0; i < 5000; i++) profundo += "{\"a\":";
    profundo += "\"x\"";
    for (int i = 0; i < 5001; i++) profundo += "}";

    // Most rows break one rule each. The list stores the pointer of profundo, so that string must
    // stay unchanged until the loop below is done.
    const char* casos[] = {
        "",
        " {\"R\":{\"a\":\"1\"}}",               // must begin with '{'
        "[{\"R\":{}}]",
        "{}",                                   // nothing to hold a root
        "{\"v\":\"1\"}",                        // a scalar with no element open
        "{\"R\":{\"a b\":\"1\"}}",               // names that are not XML names
        "{\"R\":{\"x><y\":\"1\"}}",
        "{\"R\":{\"1a\":\"1\"}}",
        "{\"R\":{\"p:a\":\"1\"}}",
        "{\"R\":{\"\":\"1\"}}",
        "{\"a b\":{\"c\":\"1\"}}",
        "{\"R\":{\"L x\":[{\"c\":\"1\"}]}}",
        "{\"R\":{\"a\":\"1\"}",                  // cut off
        "{\"R\":{\"a\":\"1",
        "{\"R\":{\"a\":",
        "{\"R\":{\"a\":1",
        "{\"R\":{\"L\":[{\"c\":\"1\"}",
        "{\"R\":{\"a\":}}",                      // member without a value
        "{\"A\":{\"a\":\"1\"},\"B\":{\"b\":\"2\"}}",   // a second root would drop the first
        "{\"A\":{\"a\":\"1\"},\"L\":[{\"b\":\"2\"}]}",
        "{\"R\":{\"a\":\"x\001y\"}}",            // raw control character
        profundo.c_str(),
    };
    EXPECT_EQ(parseJSONtoXML(nullptr), nullptr);
    for (const char* c : casos) EXPECT_EQ(toma(parseJSONtoXML(c)), "<NULL>") << c;

    createxml xml;
    ASSERT_EQ(xml.Inicia(), 1);
    // The block converter refuses in the same way, with a null return, when the text does not
    // start an object, when there is no text and when there is no builder.
    EXPECT_EQ(parseBlocoJSONtoXML(&xml, "R", "x"), nullptr);
    EXPECT_EQ(parseBlocoJSONtoXML(&xml, "R", nullptr), nullptr);
    EXPECT_EQ(parseBlocoJSONtoXML(nullptr, "R", "{}"), nullptr);
}

TEST(JSONparaXML, TextoQueNaoEJSONDaNuloESempreTermina) {
    struct Caso {
        std::string json;
        bool bloco;   // refused by parseBlocoJSONtoXML too (false: only what follows the object is wrong)
    } casos[] = {
        // Brackets that do not match or are cut off.
        {R"({"x":[})", true},
        {R"({"x":[}]})", true},
        {R"({"R":{"L":[}}})", true},
        {R"({"R":{"L":[{"a":"1"}}})", true},
        {R"({"R":{"L":[1,2}}})", true},
        {R"({"R":{"L":[{"a":"1"},}]}})", true},
        {R"({"R":{"a":"1"]})", true},
        {R"({"R":{"a":{"b":"1"]}})", true},
        {R"({"R":{"a":["x"}}})", true},
        {R"({"R":{"a":[[1}]}})", true},
        {R"({"R":{"a":[{]}}})", true},
        {R"({"R":[{"a":"1"}})", true},
        {R"({"R":{"L":[)", true},
        {R"({"R":{"L":[[[)", true},
        {R"({"R":{}}})", false},
        {R"({"R":{}}])", false},
        {R"({"R":{}} x)", false},
        {R"({"R":{}}{"S":{}})", false},
        // Separators.
        {R"({"R":{"a":"1",}})", true},
        {R"({,"R":{"a":"1"}})", true},
        {R"({"R":{"a":"1",,"b":"2"}})", true},
        {R"({"R":{"a":"1" "b":"2"}})", true},
        {R"({"R":{"a" "1"}})", true},
        {R"({"R":{"a"::"1"}})", true},
        {R"({"R":{"a":"1":"2"}})", true},
        {R"({"R" x:{"a":"1"}})", true},
        {R"({"R":{"L":[,]}})", true},
        {R"({"R":{"L":[1,]}})", true},
        {R"({"R":{"L":[1 2]}})", true},
        // Names and literals.
        {R"({R:{"a":"1"}})", true},
        {R"({'R':{'a':'1'}})", true},
        {R"({"R":{"a":tru}})", true},
        {R"({"R":{"a":nulll}})", true},
        {R"({"R":{"a":True}})", true},
        {R"({"R":{"a":x}})", true},
        // Numbers.
        {R"({"R":{"a":01}})", true},
        {R"({"R":{"a":1.}})", true},
        {R"({"R":{"a":-}})", true},
        {R"({"R":{"a":1e}})", true},
        {R"({"R":{"a":+1}})", true},
        {R"({"R":{"a":.5}})", true},
        {R"({"R":{"a":1.2.3}})", true},
        {R"({"R":{"a":0x10}})", true},
        {R"({"R":{"a":1-2}})", true},
        // Strings.
        {R"({"R":{"a":"\x"}})", true},
        {R"({"R":{"a":"\u12"}})", true},
        {R"({"R":{"a":"\ud800"}})", true},
        {R"({"R":{"a":"\udc00\ud800"}})", true},
        {R"({"R":{"a":"\)", true},
        {"{\"R\":{\"a\":\"tab\there\"}}", true},
        {"{\"R\":{\"a\":\"l1\nl2\"}}", true},
    };
    for (const auto& c : casos) {
        // Guards the table against a row that is valid JSON by mistake, which would demand a
        // refusal for no reason.
        ASSERT_FALSE(json::accept(c.json)) << c.json;   // the table itself holds only non-JSON
        std::string xml = jsonParaXMLComLimite(c.json);
        // ASSERT rather than EXPECT: each hang costs the full 30 seconds and leaves a running
        // thread behind, so the first one ends the test.
        ASSERT_NE(xml, "<SEM FIM>") << c.json;
        EXPECT_EQ(xml, "<NULL>") << c.json;
        std::string resto = blocoComLimite(c.json);
        ASSERT_NE(resto, "<SEM FIM>") << c.json;
        // The block converter stops after the closing brace of its object and leaves the rest to
        // its caller. For {"R":{}} x it succeeds and hands back " x", whereas parseJSONtoXML
        // refuses the same text because of what follows the object.
        if (c.bloco) {
            EXPECT_EQ(resto, "<NULL>") << c.json;
        } else {
            EXPECT_NE(resto, "<NULL>") << c.json;
        }
    }
}

TEST(JSONparaXML, CortesETrocasDeColchetesDaoNulo) {
    // The sample packs in the constructs that are easiest to cut wrongly: an escaped quote and
    // backslash, a surrogate pair, an exponent, nested arrays, and empty containers. It is plain
    // ASCII, so a cut at any byte never splits a character.
    const std::string documento =
        R"({"Envio":{"Modelo":"NFCe","Texto":"a\"b\\c\u00e7\ud83d\ude00","Itens":[{"Qtd":1,"vUn":-1.5e+2},)"
        R"({"Qtd":2,"Obs":null,"Ok":true,"Tags":["x",[1,{"y":false}]]}],"Vazio":{},"Lista":[]}})";
    // The whole text has to be valid and convertible first. Otherwise null for each damaged copy
    // would prove nothing.
    ASSERT_TRUE(json::accept(documento));
    ASSERT_NE(jsonParaXMLComLimite(documento), "<NULL>");

    // Every proper prefix is a cut-off document.
    for (size_t n = 1; n < documento.size(); n++) {
        std::string corte = documento.substr(0, n);
        std::string xml = jsonParaXMLComLimite(corte);
        ASSERT_NE(xml, "<SEM FIM>") << corte;
        EXPECT_EQ(xml, "<NULL>") << corte;
    }
    // Every bracket outside strings swapped for each other kind.
    const char colchetes[] = "{}[]";
    // Follows the quotes to know whether position i lies inside a string, since only brackets
    // outside strings are structure.
    bool dentroDeTexto = false;
    for (size_t i = 0; i < documento.size(); i++) {
        char c = documento[i];
        // Inside a string a backslash takes the next byte with it. Without this skip, the escaped
        // quote in a\"b would be read as the end of the string and the state would be inverted
        // from there on.
        if (c == '\\' && dentroDeTexto) {
            i++;
            continue;
        }
        if (c == '"') dentroDeTexto = !dentroDeTexto;
        if (dentroDeTexto || !strchr(colchetes, c)) continue;
        for (const char* o = colchetes; *o; o++) {
            if (*o == c) continue;
            std::string trocado = documento;
            trocado[i] = *o;
            // json::accept decides which altered texts count as broken, so null is demanded only
            // for those it refuses.
            if (json::accept(trocado)) continue;
            std::string xml = jsonParaXMLComLimite(trocado);
            ASSERT_NE(xml, "<SEM FIM>") << trocado;
            EXPECT_EQ(xml, "<NULL>") << trocado;
        }
    }
}

TEST(JSONparaXML, BlocoDentroDeUmDocumentoAberto) {
    createxml xml;
    ASSERT_EQ(xml.Inicia(), 1);
    ASSERT_EQ(xml.AbreGrupo("Pacote"), 1);
    const char* texto = R"({"Dados":{"a":"1"}} resto)";
    // With an empty name the members go straight into the open group, giving Pacote/Dados. With
    // "Outro" below, the object is wrapped in an element of that name first.
    const char* fim = parseBlocoJSONtoXML(&xml, "", texto);
    ASSERT_NE(fim, nullptr);
    EXPECT_STREQ(fim, " resto");
    fim = parseBlocoJSONtoXML(&xml, "Outro", R"({"b":2},{"c":3})");
    ASSERT_NE(fim, nullptr);
    // The returned position is just past the closing brace, with the comma untouched, so a caller
    // can walk through a sequence of objects by itself.
    EXPECT_STREQ(fim, ",{\"c\":3}");
    // The block converter leaves the caller's group open, so Pacote must be closed here before the
    // text is taken.
    ASSERT_EQ(xml.FechaGrupo(), 1);
    EXPECT_EQ(toma(xml.Dados()), "<Pacote><Dados><a>1</a></Dados><Outro><b>2</b></Outro></Pacote>");
}

// ------------------------------------------------------------ XML to JSON

TEST(XMLparaJSON, RespostaComTodosOsFormatos) {
    // The input mixes what is dropped (declaration, attributes, comment, blanks between elements)
    // with what must survive (blanks inside a text, as in Espaco). Tab, line feed and the control
    // character need JSON escapes, since raw ones are not allowed in a JSON string.
    const char* entrada =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<MensagemItem xmlns=\"http://exemplo/ns\">\n"
        "  <Codigo>100</Codigo>\n"
        "  <Mensagem>Autorizado \"ok\" c:\\dir &amp; Ação</Mensagem>\n"
        "  <Valor>-1.50</Valor>\n"
        "  <Espaco> x </Espaco>\n"
        "  <Linhas>a\tb\nc\x01</Linhas>\n"
        "  <Vazio/>\n"
        "  <VazioPar></VazioPar>\n"
        "  <!-- comentário -->\n"
        "  <Lista><Item><A>1</A></Item><Item><A>2</A><B/></Item></Lista>\n"
        "  <Fim attr=\"1\">[x]</Fim>\n"
        "</MensagemItem>\n";
    std::string saida = toma(parseXMLtoJSON(entrada));
    // Repeated elements become repeated members, not an array: both Item elements appear under the
    // same name. json::accept allows that, though many readers keep only one of them.
    EXPECT_EQ(saida,
              "{\"MensagemItem\":{\"Codigo\":\"100\","
              "\"Mensagem\":\"Autorizado \\\"ok\\\" c:\\\\dir &amp; Ação\","
              "\"Valor\":\"-1.50\",\"Espaco\":\" x \",\"Linhas\":\"a\\tb\\nc\\u0001\","
              "\"Vazio\":\"\",\"VazioPar\":\"\","
              "\"Lista\":{\"Item\":{\"A\":\"1\"},\"Item\":{\"A\":\"2\",\"B\":\"\"}},"
              "\"Fim\":\"[x]\"}}");
    EXPECT_TRUE(json::accept(saida));
}

TEST(XMLparaJSON, SempreJSONValido) {
    // A closing tag ends the innermost open element whatever its name. In <r></x><a>1</a></r> the
    // </x> closes r as empty, so a becomes a second member of the top object and the last </r> has
    // nothing left to close. Elements still open at the end of the text are closed for it, as in
    // <r><a>1.
    struct Caso {
        const char* xml;
        const char* json;
    } casos[] = {
        {"<a/>", "{\"a\":\"\"}"},
        {"<a></a>", "{\"a\":\"\"}"},
        {"<a>1</a>", "{\"a\":\"1\"}"},
        {"<r><x/></r>", "{\"r\":{\"x\":\"\"}}"},
        {"<r><x/><y>2</y></r>", "{\"r\":{\"x\":\"\",\"y\":\"2\"}}"},
        {"<r><y>2</y><x/></r>", "{\"r\":{\"y\":\"2\",\"x\":\"\"}}"},
        {"<r><x>1</x><x>2</x></r>", "{\"r\":{\"x\":\"1\",\"x\":\"2\"}}"},
        {"<r><r>1</r><s/></r>", "{\"r\":{\"r\":\"1\",\"s\":\"\"}}"},
        {"<r><g><h>1</h></g><g><h>2</h></g></r>", "{\"r\":{\"g\":{\"h\":\"1\"},\"g\":{\"h\":\"2\"}}}"},
        // Cut-off and stray input still gives valid JSON.
        {"<r><a>1</a><b>", "{\"r\":{\"a\":\"1\",\"b\":\"\"}}"},
        {"<r><a>1", "{\"r\":{\"a\":\"1\"}}"},
        {"<r><a", "{\"r\":{}}"},
        {"<r></x><a>1</a></r>", "{\"r\":\"\",\"a\":\"1\"}"},
        {"<", "{}"},
        {"<r><![CDATA[a<b]]></r>", "{\"r\":{}}"},
    };
    for (const auto& c : casos) {
        std::string saida = toma(parseXMLtoJSON(c.xml));
        EXPECT_EQ(saida, c.json) << c.xml;
        EXPECT_TRUE(json::accept(saida)) << c.xml;
    }
    // The text must begin with '<' at its first byte: null, empty text, and even a single leading
    // blank are refused with a null pointer.
    EXPECT_EQ(parseXMLtoJSON(nullptr), nullptr);
    EXPECT_EQ(parseXMLtoJSON(""), nullptr);
    EXPECT_EQ(parseXMLtoJSON(" <a/>"), nullptr);
    EXPECT_EQ(parseXMLtoJSON("{\"a\":1}"), nullptr);

    std::string saida;
    EXPECT_EQ(parseBlocoXMLtoJSON(saida, "", "x"), nullptr);
    EXPECT_EQ(parseBlocoXMLtoJSON(saida, "", nullptr), nullptr);
}

TEST(XMLparaJSON, EntradaAleatoriaDaJSONValido) {
    // Random tag soup from a small alphabet (with UTF-8 accents): whatever the
    // scanner makes of it must parse as JSON.
    const char* pedacos[] = {"<a>", "</a>", "<b>", "</b>", "<c/>", "<a x=\"1\">", "\"", "\\", "&amp;",
                             "ção", "-1.5", " ", "\n", "\t", "<!--c-->", "<?p?>", "x", "<", ">", "/", "\x01"};
    // The fixed seed repeats the same texts on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 gerador(12345);
    // Both bounds are inclusive, hence the minus one: 21 pieces give the indexes 0 to 20.
    std::uniform_int_distribution<int> escolhe(0, sizeof pedacos / sizeof pedacos[0] - 1);
    std::uniform_int_distribution<int> tamanho(1, 40);
    for (int i = 0; i < 3000; i++) {
        // The leading '<' gets past the check on the first byte, so null is never the expected
        // answer here. With at most 40 pieces, nesting also stays far below the 200 levels
        // accepted in AninhamentoProfundoERecusado.
        std::string xml = "<";
        for (int n = tamanho(gerador); n > 0; n--) xml += pedacos[escolhe(gerador)];
        char* saida = parseXMLtoJSON(xml.c_str());
        ASSERT_NE(saida, nullptr) << xml;
        EXPECT_TRUE(json::accept(saida)) << xml << "\n" << saida;
        // The pointer is kept raw here so that null can be asserted directly, which leaves its
        // release to the test.
        free(saida);
    }
}

// Texts may be Latin-1, names never: a member name that is not UTF-8 is no
// element name, and the block is refused whole instead of spoiling the
// builder behind the caller's back.
TEST(JSONparaXML, TextoQueOXMLNaoCarregaRecusaOBloco) {
    // U+FFFE is JSON but no XML character.
    const char* json = "{\"Envio\":{\"Modelo\":\"a\xef\xbf\xbe\"}}";
    EXPECT_EQ(parseJSONtoXML(json), nullptr);
    createxml construtor;
    ASSERT_EQ(construtor.Inicia(), 1);
    // The open group gives the block a place to go, so the null below comes from the text and not
    // from a builder that is not ready.
    ASSERT_EQ(construtor.AbreGrupo("Pacote"), 1);
    EXPECT_EQ(parseBlocoJSONtoXML(&construtor, "Bloco", json), nullptr);
}

TEST(JSONparaXML, NomeQueNaoEUTF8RecusaOBloco) {
    // The literal is split because a hex escape takes in all hex digits that follow: written in
    // one piece, the d and e of "delo" would become part of \xff.
    const char* json = "{\"Mo\xff" "delo\":\"NFCe\"}";
    EXPECT_EQ(parseJSONtoXML(json), nullptr);
    createxml construtor;
    ASSERT_EQ(construtor.Inicia(), 1);
    ASSERT_EQ(construtor.AbreGrupo("Pacote"), 1);
    EXPECT_EQ(parseBlocoJSONtoXML(&construtor, "Bloco", json), nullptr);
}

TEST(XMLparaJSON, BytesQueNaoSaoUTF8SaoLidosComoLatin1) {
    // The choice is made per sequence, not for the whole text. In the third row c3 a7 is valid and
    // stays, while c0 and af are each read as one Latin-1 character and written as c3 80 and c2
    // af. Element names are converted too, whereas in the other direction such a member name is
    // refused.
    struct Caso {
        const char* xml;
        const char* json;
    } casos[] = {
        {"<a>\xff</a>", "{\"a\":\"\xc3\xbf\"}"},
        {"<a>x\xc3</a>", "{\"a\":\"x\xc3\x83\"}"},                         // cut before its follower
        {"<a>\xc3\xa7\xc0\xaf</a>", "{\"a\":\"\xc3\xa7\xc3\x80\xc2\xaf\"}"},  // overlong
        {"<a>\xed\xa0\x80</a>", "{\"a\":\"\xc3\xad\xc2\xa0\xc2\x80\"}"},       // surrogate
        {"<\xe9>1</\xe9>", "{\"\xc3\xa9\":\"1\"}"},
        {"<a>\xf0\x9f\x98\x80</a>", "{\"a\":\"\xf0\x9f\x98\x80\"}"},
    };
    for (const auto& c : casos) {
        std::string saida = toma(parseXMLtoJSON(c.xml));
        EXPECT_EQ(saida, c.json) << c.xml;
        EXPECT_TRUE(json::accept(saida)) << c.xml;
    }
}

TEST(XMLparaJSON, AninhamentoProfundoERecusado) {
    std::string xml;
    // Unclosed tags alone would not be refused, since cut-off input still gives JSON. The null
    // here comes from the depth.
    for (int i = 0; i < 10000; i++) xml += "<a>";
    EXPECT_EQ(parseXMLtoJSON(xml.c_str()), nullptr);
    xml.clear();
    // The counterpart to the refusal: 200 levels, properly closed, must still convert, so a depth
    // limit may not be set below that.
    for (int i = 0; i < 200; i++) xml += "<a>";
    xml += "1";
    for (int i = 0; i < 200; i++) xml += "</a>";
    char* saida = parseXMLtoJSON(xml.c_str());
    ASSERT_NE(saida, nullptr);
    EXPECT_TRUE(json::accept(saida));
    free(saida);
}

class ConversaoComJq : public TesteComDiretorio {
protected:
    // jq's reading of a JSON text: the value at a filter, raw (-r).
    std::string jq(const std::string& texto, const std::string& filtro, int* status) {
        // The text travels through a file, so quotes and backslashes in it never meet the shell.
        // The filter does sit in single quotes on the command line and therefore must not contain
        // one. Error output is merged in, so that a jq complaint shows up in the failure message.
        std::string arquivo = raiz + "entrada.json";
        escreverArquivo(arquivo, texto);
        return executa("jq -r '" + filtro + "' '" + arquivo + "' 2>&1", status);
    }
};

TEST_F(ConversaoComJq, JqAceitaOQueOConversorEscreve) {
    ASSERT_TRUE(temJq()) << "jq ausente (scripts/bootstrap.sh instala; falta na preparação da máquina)";
    struct Caso {
        const char* texto;   // element text as it stands in the XML
    } casos[] = {
        {"simples"},
        {"com \"aspas\" duplas"},
        {"barra \\ invertida \\n \\u0041"},
        {"A &amp; B"},
        {"Ação, coração, ñandú"},
        {"-1.50"},
        {" espaço nas pontas "},
        {"tab\tlinha\nretorno\r"},
        {"{\"json\":[1,2]}"},
        {"/barra/"},
    };
    for (const auto& c : casos) {
        std::string xml = std::string("<Retorno><Valor>") + c.texto + "</Valor><Outro/></Retorno>";
        std::string saida = toma(parseXMLtoJSON(xml.c_str()));
        int status = 0;
        std::string lido = jq(saida, ".Retorno.Valor", &status);
        EXPECT_EQ(status, 0) << saida << "\n" << lido;
        EXPECT_EQ(lido, std::string(c.texto) + "\n") << saida;
        // The empty element must be an empty string, which prints as a bare line feed. A missing
        // or null member would print "null".
        EXPECT_EQ(jq(saida, ".Retorno.Outro", &status), "\n");
    }
}

TEST_F(ConversaoComJq, IdaEVoltaDoEnvio) {
    ASSERT_TRUE(temJq()) << "jq ausente (scripts/bootstrap.sh instala; falta na preparação da máquina)";
    // The round trip keeps the text but not the types: -1.50 becomes <vDesc>-1.50</vDesc> and
    // returns as the string "-1.50", and the array returns as an object with repeated ItensItem
    // members.
    const char* entrada =
        R"({"Envio":{"ModeloDocumento":"NFCe","xNome":"A & B","vDesc":-1.50,"Itens":[{"Qtd":1},{"Qtd":2}]}})";
    std::string xml = toma(parseJSONtoXML(entrada));
    ASSERT_NE(xml, "<NULL>");
    std::string volta = toma(parseXMLtoJSON(xml.c_str()));
    int status = 0;
    // The XML text of the name holds the escaped ampersand; every value is a string.
    EXPECT_EQ(jq(volta, "[.Envio.ModeloDocumento, .Envio.xNome, .Envio.vDesc] | join(\"|\")", &status),
              "NFCe|A &amp; B|-1.50\n");
    EXPECT_EQ(status, 0);
    // Repeated members: jq keeps the last one.
    EXPECT_EQ(jq(volta, ".Envio.Itens.ItensItem.Qtd", &status), "2\n");
    // The full text is compared as well, because jq drops repeated members and could not show that
    // the first item survived.
    EXPECT_EQ(volta,
              "{\"Envio\":{\"ModeloDocumento\":\"NFCe\",\"xNome\":\"A &amp; B\",\"vDesc\":\"-1.50\","
              "\"Itens\":{\"ItensItem\":{\"Qtd\":\"1\"},\"ItensItem\":{\"Qtd\":\"2\"}}}}");
}

// ------------------------------------------------------------ paths

TEST(CaminhoJSON, LeituraPorCaminho) {
    // The member named "0" shows that a number in a path is a plain name on an object and an index
    // only on an array. The members of obj are out of order on purpose: this json type sorts
    // names, so the dump gives x before y.
    const json valor = json::parse(R"({
        "a": {"b": "x", "n": 5, "z": null, "f": false, "d": 1.25,
              "arr": [{"c": "d"}, 1, [7, 8]],
              "obj": {"y": 2, "x": "1"}},
        "0": "zero",
        "s": "q\"uo\\te",
        "u": "ação",
        "EnvioPY": {"IdDocumento": {"NumDocumento": 123}}
    })");
    // The two readings differ in their last step. /a/arr/0 gives a node but no text, while
    // /a/arr/0/c passes through the index and gives "d". Text keeps its JSON escapes and loses
    // only the outer quotes. A stored null reads as the text "null" and a missing member as a null
    // pointer, but as nodes both are null and cannot be told apart.
    struct Caso {
        const char* caminho;
        const char* valor;   // jsonObtemValor
        const char* nodo;    // jsonObtemJson, compact
    } casos[] = {
        {"/a/b", "x", "\"x\""},
        {"a/b", "x", "\"x\""},
        {"//a//b", "x", "\"x\""},
        {"/a/b/", "x", "\"x\""},
        {"/a/n", "5", "5"},
        {"/a/z", "null", "null"},
        {"/a/f", "false", "false"},
        {"/a/d", "1.25", "1.25"},
        {"/a/obj", "{\"x\":\"1\",\"y\":2}", "{\"x\":\"1\",\"y\":2}"},
        {"/a/arr", "[{\"c\":\"d\"},1,[7,8]]", "[{\"c\":\"d\"},1,[7,8]]"},
        {"/a/arr/0/c", "d", "\"d\""},
        {"/a/arr/0", nullptr, "{\"c\":\"d\"}"},
        {"/a/arr/1", nullptr, "1"},
        {"/a/arr/2/1", nullptr, "8"},
        {"/a/arr/3", nullptr, "null"},
        {"/a/arr/3/c", nullptr, "null"},
        {"/a/arr/99999999999999999999999/c", nullptr, "null"},
        {"/a/arr/c", nullptr, "null"},
        {"/a/b/c", nullptr, "null"},
        {"/0", "zero", "\"zero\""},
        {"/s", "q\\\"uo\\\\te", "\"q\\\"uo\\\\te\""},
        {"/u", "ação", "\"ação\""},
        {"/EnvioPY/IdDocumento/NumDocumento", "123", "123"},
        {"/nada", nullptr, "null"},
        {"", nullptr, "null"},
        {"/", nullptr, "null"},
    };
    for (const auto& c : casos) {
        char* v = jsonObtemValor(valor, c.caminho);
        if (c.valor) EXPECT_EQ(toma(v), c.valor) << c.caminho;
        else EXPECT_EQ(v, nullptr) << c.caminho;
        // The second pair of functions takes the path first and the value second, and must agree
        // with the first pair on each row.
        EXPECT_EQ(toma(getPropertyContentAt(c.caminho, valor)), c.valor ? c.valor : "<NULL>") << c.caminho;
        EXPECT_EQ(jsonObtemJson(valor, c.caminho).dump(), c.nodo) << c.caminho;
        EXPECT_EQ(getNodeAt(c.caminho, valor).dump(), c.nodo) << c.caminho;
    }
    EXPECT_EQ(jsonObtemValor(valor, nullptr), nullptr);
    EXPECT_TRUE(getNodeAt(nullptr, valor).is_null());
    EXPECT_EQ(jsonObtemValor(json(), "/a"), nullptr);
    EXPECT_TRUE(jsonObtemJson(json(), "/a").is_null());
    // A quote character alone is a string of one character: "\"" after removal.
    EXPECT_EQ(toma(jsonObtemValor(json::parse(R"({"q":"\""})"), "/q")), "\\\"");

    EXPECT_EQ(toma(jsonNodeGetContent(valor["a"], "b")), "x");
    EXPECT_EQ(toma(jsonNodeGetContent(valor["a"], "n")), "5");
    EXPECT_EQ(toma(jsonNodeGetContent(valor, "a/b")), "<NULL>");   // a name, not a path
    // This lookup takes one member name on an object, so "0" does not work as an index into an
    // array.
    EXPECT_EQ(jsonNodeGetContent(valor["a"]["arr"], "0"), nullptr);
    EXPECT_EQ(jsonNodeGetContent(valor, nullptr), nullptr);
}

TEST(CaminhoJSON, LeituraConfereComJq) {
    ASSERT_TRUE(temJq()) << "jq ausente (scripts/bootstrap.sh instala; falta na preparação da máquina)";
    const char* texto = R"({"b":{"z":[3,{"k":"v\"w"}],"a":"ç"},"a":true,"n":-7})";
    const json valor = json::parse(texto);
    // This test has no fixture, so it makes its own folder and removes it at the end.
    std::string dir = criaDiretorioTemporario();
    std::string arquivo = dir + "v.json";
    FILE* f = fopen(arquivo.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(texto, f);
    fclose(f);
    struct Caso {
        const char* caminho;
        const char* filtro;
    } casos[] = {{"/b", ".b"}, {"/b/z", ".b.z"}, {"/b/z/1/k", ".b.z[1].k"}, {"/b/a", ".b.a"}, {"/a", ".a"}, {"/n", ".n"}};
    for (const auto& c : casos) {
        int status = 0;
        // -S sorts the names and -c drops the blanks, which matches the compact, sorted text of
        // the json type. Without -r strings keep their escapes and quotes.
        std::string esperado = executa(std::string("jq -S -c '") + c.filtro + "' '" + arquivo + "'", &status);
        ASSERT_EQ(status, 0);
        // The status check above comes first: it stops the test before pop_back could meet the
        // empty output of a failed command.
        esperado.pop_back();   // line feed
        // Outer quotes are removed to match jsonObtemValor: for /b/z/1/k jq prints "v\"w" and the
        // expected text becomes v\"w.
        if (esperado.size() >= 2 && esperado.front() == '"') esperado = esperado.substr(1, esperado.size() - 2);
        EXPECT_EQ(toma(jsonObtemValor(valor, c.caminho)), esperado) << c.caminho;
    }
    removeRecursivo(dir);
}

TEST(CaminhoJSON, AlteracaoPorCaminho) {
    // Only the last step may be created: /a/b works on {"a":{}} but not on {}, where a itself is
    // missing. A null parent turns into an object, while scalars and arrays are never entered or
    // replaced on the way.
    struct Caso {
        const char* inicial;
        const char* caminho;
        int resultado;
        const char* final_;
    } casos[] = {
        {R"({"a":{}})", "/a/b", 1, R"({"a":{"b":"x"}})"},
        {R"({})", "/a/b", 0, R"({})"},
        {R"({})", "/a", 1, R"({"a":"x"})"},
        {R"({"a":{"b":1}})", "//a//b", 1, R"({"a":{"b":"x"}})"},
        {R"({"a":{"b":{"c":1}}})", "/a/b", 1, R"({"a":{"b":"x"}})"},
        {R"({"a":null})", "/a/b", 1, R"({"a":{"b":"x"}})"},
        {R"({"a":[1]})", "/a/0", 0, R"({"a":[1]})"},
        {R"({"a":[{"b":1}]})", "/a/0/b", 0, R"({"a":[{"b":1}]})"},
        {R"({"a":5})", "/a/b", 0, R"({"a":5})"},
        {R"({"a":{"b":1}})", "/a/c/d", 0, R"({"a":{"b":1}})"},
        {R"([1,2])", "/0", 0, R"([1,2])"},
    };
    for (const auto& c : casos) {
        json v = json::parse(c.inicial);
        EXPECT_EQ(jsonNodeChangeContent(v, c.caminho, "x"), c.resultado) << c.inicial << " " << c.caminho;
        // The whole document is compared on refused rows too, so a failed change may not leave a
        // half-built path behind, such as an empty c for /a/c/d.
        EXPECT_EQ(v.dump(), c.final_) << c.inicial << " " << c.caminho;
    }
    json v = json::parse(R"({"EnvioPY":{"IdDocumento":{}}})");
    EXPECT_EQ(jsonNodeChangeContent(v, "/EnvioPY/IdDocumento/NumDocumento", 42), 1);
    EXPECT_EQ(jsonNodeChangeContent(v, "/EnvioPY/IdDocumento/Serie", "AB"), 1);
    // Despite its name this call writes: it replaces 42 with the number -3, as the dump below
    // confirms.
    EXPECT_EQ(jsonIteratorFind(v, "/EnvioPY/IdDocumento/NumDocumento", -3), 1);
    EXPECT_EQ(toma(jsonObtemValor(v, "/EnvioPY/IdDocumento/NumDocumento")), "-3");
    EXPECT_EQ(v.dump(), R"({"EnvioPY":{"IdDocumento":{"NumDocumento":-3,"Serie":"AB"}}})");

    // A null root is refused and stays null, unlike a null member, which is turned into an object.
    json nulo;
    EXPECT_EQ(jsonNodeChangeContent(nulo, "/a", "x"), 0);
    EXPECT_TRUE(nulo.is_null());
    EXPECT_EQ(jsonNodeChangeContent(v, nullptr, "x"), 0);
    // The cast makes this a null text, so the value is what gets refused here, while the line
    // above refuses the path.
    EXPECT_EQ(jsonNodeChangeContent(v, "/a", (const char*)nullptr), 0);
}

TEST(CaminhoJSON, TextoVazio) {
    EXPECT_TRUE(emptyStr(nullptr));
    EXPECT_TRUE(emptyStr(""));
    EXPECT_FALSE(emptyStr(" "));
}
