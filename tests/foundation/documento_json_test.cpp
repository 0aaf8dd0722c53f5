/*
 * Exercises DocumentoJSON, which holds a JSON text and its parsed value side by side. Loading sets
 * the text and, if it is accepted, the value; path queries read the value and edits change only
 * it, until sincroniza writes the text anew. The two can therefore differ, and several tests pin
 * down when they do. Query results live in a ring of five slots inside the document, so they are
 * compared in place, not freed, and last only until their slot is reused.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "ambiente_teste.h"
#include "foundation/documento_json.h"
#include "foundation/log.h"

using nlohmann::json;

namespace {
// Makes null printable and lets EXPECT_EQ compare contents instead of addresses. Nothing is freed,
// because the pointer belongs to the document.
std::string texto(const char* s) {
    return s ? s : "<NULL>";
}

const char* const PEDIDO = R"({"EnvioPY":{"IdDocumento":{"NumDocumento":123,"DescCDC":"0180069563","Serie":"AB"},
    "Items":[{"Codigo":"X1","Cantidad":2},{"Codigo":"X2","Cantidad":1.5}],
    "Receptor":{"Nombre":"Comercial \"El Sol\" S.A.","Ruc":"80069563-1"}}})";
}  // namespace

TEST(DocumentoJSON, ConsultasPorCaminho) {
    DocumentoJSON doc(const_cast<char*>(PEDIDO));
    // The text is kept exactly as loaded, line breaks and member order included.
    EXPECT_STREQ(doc.dados(), PEDIDO);
    // A leading slash is optional and empty steps are skipped. Strings come without their outer
    // quotes but with their escapes, so \" keeps its backslash; objects come as compact JSON.
    struct Caso {
        const char* caminho;
        const char* esperado;
    } casos[] = {
        {"/EnvioPY/IdDocumento/NumDocumento", "123"},
        {"/EnvioPY/IdDocumento/DescCDC", "0180069563"},
        {"EnvioPY//IdDocumento/Serie", "AB"},
        {"/EnvioPY/Items/1/Cantidad", "1.5"},
        {"/EnvioPY/Items/0", nullptr},   // the last step always names a member
        {"/EnvioPY/Receptor/Nombre", "Comercial \\\"El Sol\\\" S.A."},
        {"/EnvioPY/Receptor", "{\"Nombre\":\"Comercial \\\"El Sol\\\" S.A.\",\"Ruc\":\"80069563-1\"}"},
        {"/EnvioPY/Nada", nullptr},
    };
    // jpath takes a printf format, so the path goes in through "%s" and is not read as a format
    // itself.
    for (const auto& c : casos) EXPECT_EQ(texto(doc.jpath("%s", c.caminho)), texto(c.esperado)) << c.caminho;
    EXPECT_STREQ(doc.jpath("/EnvioPY/Items/%d/%s", 0, "Codigo"), "X1");
    EXPECT_EQ(doc.jpath(nullptr), nullptr);

    // Unlike jpath, the node queries can end at an array index. Members come out in key order, so
    // Cantidad precedes Codigo whatever the source order.
    EXPECT_EQ(doc.jpathNodo((char*)"/EnvioPY/Items/0").dump(), R"({"Cantidad":2,"Codigo":"X1"})");
    EXPECT_EQ(doc.jpathNodoArgs("/EnvioPY/Items/%d", 1).dump(), R"({"Cantidad":1.5,"Codigo":"X2"})");
    EXPECT_TRUE(doc.jpathNodo(nullptr).is_null());
    // Items has two entries, so index 2 is past the end and gives a null value, not an exception.
    EXPECT_TRUE(doc.jpathNodo((char*)"/EnvioPY/Items/2").is_null());
    EXPECT_TRUE(doc.jpathNodoArgs(nullptr).is_null());
    // Copies: changing them leaves the document alone.
    json copia = doc.jContext();
    copia["EnvioPY"]["IdDocumento"]["Serie"] = "ZZ";
    EXPECT_STREQ(doc.jpath("/EnvioPY/IdDocumento/Serie"), "AB");

    // A path longer than the format plus 64 KiB is cut and then names nothing.
    std::string longo(70000, 'a');
    // The format has 11 characters, which leaves room for about 65,547, while the full path needs
    // 70,009.
    EXPECT_EQ(doc.jpath("/EnvioPY/%s", longo.c_str()), nullptr);
}

TEST(DocumentoJSON, AnelDeCincoResultados) {
    DocumentoJSON doc(const_cast<char*>(R"({"a":"1","b":"2","c":"3","d":"4","e":"5","f":"6","g":"7"})"));
    char* r[5];
    const char* nomes = "abcde";
    for (int i = 0; i < 5; i++) r[i] = doc.jpath("/%c", nomes[i]);
    for (int i = 0; i < 5; i++) EXPECT_EQ(std::string(r[i]), std::string(1, (char)('1' + i)));   // five at once

    // A query without a match does not advance the ring: the next result
    // still goes into the first slot, so the results b to e stay valid.
    EXPECT_EQ(doc.jpath("/nada"), nullptr);
    char* sexto = doc.jpath("/f");
    EXPECT_STREQ(sexto, "6");
    // Starts at 1 because the sixth match reused the slot behind r[0], which now reads "6".
    for (int i = 1; i < 5; i++) EXPECT_EQ(std::string(r[i]), std::string(1, (char)('1' + i)));
    char* setimo = doc.jpath("/g");   // now b's slot
    EXPECT_STREQ(setimo, "7");
    EXPECT_STREQ(sexto, "6");
    for (int i = 2; i < 5; i++) EXPECT_EQ(std::string(r[i]), std::string(1, (char)('1' + i)));
}

TEST(DocumentoJSON, AlteracaoESincronizacao) {
    DocumentoJSON doc(const_cast<char*>(R"({"z":1,"a":{}})"));
    // Returns 1 because the parent object a exists; the member b itself may be new.
    EXPECT_EQ(doc.jpathChangeAddContent((char*)"/a/b", (char*)"x"), 1);
    EXPECT_EQ(doc.jpathChangeAddContent((char*)"/a/n", 7), 1);
    // The missing parent q is not created: the call returns 0 and changes nothing.
    EXPECT_EQ(doc.jpathChangeAddContent((char*)"/q/b", (char*)"x"), 0);
    EXPECT_STREQ(doc.dados(), R"({"z":1,"a":{}})");   // the text follows only on sincroniza
    doc.sincroniza();
    // Writing from the value sorts the members, so a now comes before z.
    EXPECT_STREQ(doc.dados(), R"({"a":{"b":"x","n":7},"z":1})");
    EXPECT_STREQ(doc.jpath("/a/b"), "x");

    DocumentoJSON vazio(const_cast<char*>("{}"));
    EXPECT_EQ(vazio.jpathChangeAddContent((char*)"/a/b", (char*)"x"), 0);
    vazio.sincroniza();
    EXPECT_STREQ(vazio.dados(), "{}");

    // Non-ASCII text is written as UTF-8; a caller's bytes that are not UTF-8
    // do not stop the text from being written.
    DocumentoJSON acentos(const_cast<char*>(R"({"a":"ação"})"));
    EXPECT_EQ(acentos.jpathChangeAddContent((char*)"/b", (char*)"S\xe3o"), 1);
    // The byte E3 starts a UTF-8 sequence that 'o' cannot continue, so it is replaced by U+FFFD,
    // the bytes EF BF BD.
    EXPECT_STREQ(acentos.jpath("/b"), "S\xef\xbf\xbdo");
    acentos.sincroniza();
    EXPECT_STREQ(acentos.dados(), "{\"a\":\"ação\",\"b\":\"S\xef\xbf\xbdo\"}");
    EXPECT_TRUE(json::accept(acentos.dados()));

    DocumentoJSON novo;
    // Returns 0 although the field is added, as the text below shows; the result can't be read
    // like the 1 of jpathChangeAddContent.
    EXPECT_EQ(novo.adicionaCampo((char*)"k", (char*)"v"), 0);
    novo.sincroniza();
    EXPECT_STREQ(novo.dados(), R"({"k":"v"})");
    EXPECT_EQ(toma(novo.leDados()), R"({"k":"v"})");
}

// The parsed value is handed out only while it is the parse of the text.
TEST(DocumentoJSON, ValorDoTextoSoEnquantoValorETextoCoincidem) {
    DocumentoJSON doc;
    EXPECT_EQ(doc.valorDoTexto(), nullptr);
    // The steps share doc and build on each other, so their order matters. For example,
    // array_vazio sets the text to "[]" but keeps the value [{"x":1}], so the two no longer match
    // until the next good load.
    struct Passo {
        const char* nome;
        std::function<void()> faz;
        bool coincide;
    } passos[] = {
        {"carga", [&] { doc.carregaDocumento(R"({"b":1,"a":[1,{"c":null}]})"); }, true},
        {"alteracao", [&] { doc.jpathChangeAddContent("/b", "2"); }, false},
        {"sincronizacao", [&] { doc.sincroniza(); }, true},
        {"alteracao_numerica", [&] { doc.jpathChangeAddContent("/b", 3); }, false},
        {"nova_carga", [&] { doc.carregaDocumento(R"({"c":1})"); }, true},
        {"campo_novo", [&] { doc.adicionaCampo("d", "e"); }, false},
        {"carga_de_array", [&] { doc.carregaDocumento(R"([{"x":1}])"); }, true},
        {"array_vazio", [&] { doc.carregaDocumento("[]"); }, false},
        {"carga_de_novo", [&] { doc.carregaDocumento("{}"); }, true},
        {"carga_recusada", [&] { doc.carregaDocumento(R"({"a":)"); }, false},
        {"carga_boa", [&] { doc.carregaDocumento(R"({"a":"\u00e7"})"); }, true},
        {"carga_nula", [&] { doc.carregaDocumento(nullptr); }, false},
    };
    for (Passo& p : passos) {
        SCOPED_TRACE(p.nome);
        p.faz();
        const json* v = doc.valorDoTexto();
        ASSERT_EQ(v != nullptr, p.coincide);
        if (v) {
            // Parsing the text again proves that the pointer given out is the parse of the current
            // text, not of an earlier one.
            EXPECT_EQ(*v, json::parse(doc.dados()));
        }
    }
}

TEST(DocumentoJSON, CargaETextoDesencontrado) {
    DocumentoJSON doc;
    EXPECT_EQ(doc.dados(), nullptr);
    EXPECT_EQ(doc.leDados(), nullptr);
    EXPECT_TRUE(doc.jContext().is_null());
    EXPECT_EQ(doc.jpath("/a"), nullptr);
    doc.sincroniza();   // nothing loaded: nothing to write
    EXPECT_EQ(doc.dados(), nullptr);

    // An empty array is accepted and leaves the previous value.
    EXPECT_EQ(doc.carregaDocumento("[]"), 1);
    EXPECT_TRUE(doc.jContext().is_null());
    EXPECT_EQ(doc.carregaDocumento(R"({"a":1})"), 1);
    EXPECT_EQ(doc.carregaDocumento("[]"), 1);
    EXPECT_STREQ(doc.dados(), "[]");
    // The text is now "[]" while queries still answer from the object loaded before it.
    EXPECT_STREQ(doc.jpath("/a"), "1");
    EXPECT_EQ(doc.carregaDocumento(R"([{"x":"y"}])"), 1);
    // With an array at the root, the first step is an index.
    EXPECT_STREQ(doc.jpath("/0/x"), "y");

    // 100,000 open brackets must be refused like any other bad text, without exhausting the stack.
    std::string profundo(100000, '[');
    // The text must begin with { or [, so even a leading blank is refused. Bytes that are not
    // UTF-8 are refused on loading, although jpathChangeAddContent takes them and replaces them.
    struct Caso {
        const char* texto;
    } recusados[] = {
        {" {}"}, {""}, {"x"}, {"{"}, {"{\"a\":1} x"}, {"[1,]"}, {"{/*c*/}"}, {"{\"a\":\"S\xe3o\"}"}, {profundo.c_str()},
    };
    for (const auto& c : recusados) {
        EXPECT_EQ(doc.carregaDocumento(c.texto), 0) << c.texto;
        EXPECT_STREQ(doc.dados(), c.texto);          // the text is kept...
        EXPECT_STREQ(doc.jpath("/0/x"), "y");       // ...and the value stays as it was
    }
    // Loading null clears the text but, like the refusals above, keeps the last good value.
    EXPECT_EQ(doc.carregaDocumento(nullptr), 0);
    EXPECT_EQ(doc.dados(), nullptr);
    EXPECT_STREQ(doc.jpath("/0/x"), "y");

    doc.nome((char*)"documento");
    EXPECT_STREQ(doc.nome(), "documento");
    // The largest 64-bit and 32-bit unsigned values show that neither field is narrowed on the
    // way.
    doc.setNumeroDocumentoOrigem(18446744073709551615ul);
    doc.setSerieDocumentoOrigem(4294967295u);
    EXPECT_EQ(doc.getNumeroDocumentoOrigem(), 18446744073709551615ul);
    EXPECT_EQ(doc.getSerieDocumentoOrigem(), 4294967295u);
    EXPECT_EQ(doc.carregaDocumento("{}"), 1);
    EXPECT_STREQ(doc.nome(), "documento");   // loading sets no name
}

class DocumentoJSONLog : public TesteComDiretorio {};

TEST_F(DocumentoJSONLog, ErrosDeCargaVaoAoLog) {
    Logger.inicia();
    DocumentoJSON doc;
    // The three loads fail at different points: the check of the first character, the parse of an
    // object and the parse of an array, each with its own message.
    EXPECT_EQ(doc.carregaDocumento(" {}"), 0);
    EXPECT_EQ(doc.carregaDocumento("{\"a\":"), 0);
    EXPECT_EQ(doc.carregaDocumento("[1,"), 0);
    ASSERT_NE(Logger.caminhoAtual(), nullptr);
    std::string log = lerArquivo(Logger.caminhoAtual());
    EXPECT_NE(log.find("|erro|DocumentoJSON::carregaDocumento - não é um json pois não tem [ ou { no início -  \r\n"),
              std::string::npos)
        << log;
    // Only the start of the message is matched, as the rest is the JSON library's own wording.
    EXPECT_NE(log.find("|erro|DocumentoJSON::carregaDocumento - elem exception: [json.exception.parse_error"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("|erro|DocumentoJSON::carregaDocumento - array exception: [json.exception.parse_error"),
              std::string::npos)
        << log;
}

TEST(DocumentoJSON, Base64) {
    DocumentoJSON doc(const_cast<char*>(R"({"a":"ç"})"));
    // Standard alphabet with padding, as `printf '{"a":"ç"}' | base64` gives.
    EXPECT_STREQ(doc.dadosBase64(), "eyJhIjoiw6cifQ==");
    DocumentoJSON outro;
    EXPECT_EQ(outro.dadosBase64(), nullptr);
    EXPECT_EQ(outro.carregaDocumentoBase64((char*)"eyJhIjoiw6cifQ=="), 1);
    EXPECT_STREQ(outro.jpath("/a"), "ç");
    EXPECT_EQ(outro.carregaDocumentoBase64(nullptr), 0);
    EXPECT_EQ(outro.carregaDocumentoBase64((char*)"eyJ"), 0);    // not a multiple of 4
    EXPECT_EQ(outro.carregaDocumentoBase64((char*)"eA=="), 0);   // "x": not JSON
    // The failed loads above leave the previous value in place, as they do with plain text.
    EXPECT_STREQ(outro.jpath("/a"), "ç");
}
