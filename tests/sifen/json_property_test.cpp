/*
 * Pins down how a JSON value becomes layout text and how JSONProperty then answers for that text.
 * The tables for textoValorLayout cover the first step: the function fills a string and returns
 * false for JSON null. The JSONProperty tests cover the second: which inputs count as null or
 * empty, what the getters return for them, and how padL builds its padded number.
 */
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "sifen/json_property.h"

namespace {

// The four states and every query on each.
TEST(JSONProperty, EstadosRespondemATodasAsConsultas) {
    struct Caso {
        const char* nome;
        JSONProperty* valor;   // nullptr: absent, through CampoLayout
        bool nulo, vazio;
        const char* texto;
    };
    // The cast picks the text constructor for a null pointer, while a plain 0 goes in as an int.
    // Zero and negative ints are expected to be null, so only cinco yields text among the ints.
    JSONProperty nuloTexto(static_cast<const char*>(nullptr)), nuloPalavra("null"), vazio(""), texto("abc"),
        zero(0), negativo(-3), cinco(5);
    const Caso casos[] = {
        {"ausente", nullptr, true, true, nullptr},          {"nulo", &nuloTexto, true, true, nullptr},
        {"\"null\"", &nuloPalavra, true, true, nullptr},   {"vazio", &vazio, false, true, nullptr},
        {"texto", &texto, false, false, "abc"},             {"int 0", &zero, true, true, nullptr},
        {"int -3", &negativo, true, true, nullptr},         {"int 5", &cinco, false, false, "5"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        CampoLayout ausente;
        // A CampoLayout that was given no value must still hand out a usable object, because every
        // query below is called through this pointer.
        JSONProperty* v = c.valor ? c.valor : ausente.operator->();
        EXPECT_EQ(c.nulo, v->isNull());
        EXPECT_EQ(c.vazio, v->isEmpty());
        if (c.texto) {
            EXPECT_STREQ(c.texto, v->getStr());
            EXPECT_STREQ(c.texto, v->dateStr());
            EXPECT_STREQ(c.texto, v->dateTimeStr());
            EXPECT_STREQ(c.texto, v->updateCharEspEmissao());
            EXPECT_TRUE(v->isEqual(c.texto));
        } else {
            EXPECT_EQ(nullptr, v->getStr());
            EXPECT_EQ(nullptr, v->dateTimeStr());
            EXPECT_EQ(nullptr, v->padL(3, "0"));
        }
        EXPECT_FALSE(v->isEqual("null"));
        // This separates null from empty: vazio equals "", but a null state equals nothing, not
        // even "". Both return nullptr from getStr, so that call cannot tell them apart.
        EXPECT_EQ(!c.nulo, v->isEqual(c.texto ? c.texto : ""));
    }
}

TEST(JSONProperty, PadLNuncaCortaDigitos) {
    struct Caso {
        const char* valor;
        int largura;
        const char* esperado;
    };
    // padL keeps only the leading integer: "  +12x" at width 4 loses the spaces, plus sign and
    // tail and gives 0012, and text without digits counts as zero. A minus sign takes one place of
    // the width, so -5 at width 3 gives -05, but -0 drops it. The 23-digit case exceeds any 64-bit
    // integer, so the digits must be handled as text.
    const Caso casos[] = {
        {"1", 3, "001"},
        {"1234", 3, "1234"},   // a wider number comes back whole
        {"12345", 3, "12345"},
        {"abc", 3, "000"},
        {"-5", 3, "-05"},
        {"7", 3, "007"},
        {"  +12x", 4, "0012"},
        {"0", 3, "000"},
        {"-0", 3, "000"},
        {"007", 7, "0000007"},
        {"12345678901234567890", 3, "12345678901234567890"},
        {"99999999999999999999999", 25, "0099999999999999999999999"},
        {"", 3, nullptr},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(c.valor) + " " + std::to_string(c.largura));
        JSONProperty v(c.valor);
        char* r = v.padL(c.largura, "0");
        if (c.esperado)
            EXPECT_STREQ(c.esperado, r);
        else
            EXPECT_EQ(nullptr, r);
    }
}

TEST(JSONProperty, PadLReusaOBufferEntreLarguras) {
    JSONProperty v("12");
    char* sete = v.padL(7, "0");
    EXPECT_STREQ("0000012", sete);
    char* tres = v.padL(3, "0");
    // Both calls return the same buffer, so the second overwrites what sete pointed to. Copy a
    // result before calling padL again; the stored value itself stays 12.
    EXPECT_EQ(sete, tres);
    EXPECT_STREQ("012", tres);
    EXPECT_STREQ("12", v.getStr());
}

// The text kept for each kind of JSON value.
TEST(TextoValorLayout, TabelaDeValores) {
    struct Caso {
        const char* json;
        const char* esperado;   // nullptr: null state
    };
    // Integers keep their form, while a number with a point or exponent is written from its
    // double: 1.50 loses its last zero and 1E2 becomes 100.0. Object keys come out sorted, because
    // nlohmann::json stores them in order.
    const Caso casos[] = {
        {"150", "150"},
        {"-7", "-7"},
        {"150.0", "150.0"},
        {"1.50", "1.5"},
        {"1E2", "100.0"},
        {"0.00005", "0.00005"},
        {"1e16", "10000000000000000.0"},
        {"-1.25e-7", "-0.000000125"},
        {"123456.5e3", "123456500.0"},
        {"\"150.00\"", "150.00"},
        // A JSON number goes through a double where the request is parsed:
        // digits past its precision are gone before the reader sees them.
        // Sent as a string, every digit stays.
        {"123456789012.12345678", "123456789012.12346"},
        {"\"123456789012.12345678\"", "123456789012.12345678"},
        {"\"null\"", "null"},   // JSONProperty then makes it null
        {"\"\"", ""},
        {"\"Bar \\\"Sol\\\"\"", "Bar \"Sol\""},
        {"\"C:\\\\caja\"", "C:\\caja"},
        // Tab, line feed and carriage return are text as sent; the other
        // control characters (XML cannot carry them) stay escaped.
        {"\"a\\nb\\tc\\rd\"", "a\nb\tc\rd"},
        {"\"x\\u0001y\\u001f\"", "x\\u0001y\\u001f"},
        {"\"Asunci\\u00f3n \xc3\xb1\"", "Asunci\xc3\xb3n \xc3\xb1"},
        {"true", "true"},
        {"false", "false"},
        {"{\"b\": 1, \"a\": [1, \"x\"]}", "{\"a\":[1,\"x\"],\"b\":1}"},
        {"[]", "[]"},
        {"null", nullptr},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.json);
        std::string saida;
        bool tem = textoValorLayout(nlohmann::json::parse(c.json), saida);
        // For JSON null only the return value counts; saida is not checked.
        if (!c.esperado) {
            EXPECT_FALSE(tem);
            continue;
        }
        EXPECT_TRUE(tem);
        EXPECT_EQ(c.esperado, saida);
    }
}

TEST(TextoValorLayout, NumerosNuncaSaemComExpoente) {
    // These reach the ends of the double range: 1e-300 needs 300 places after the point, and the
    // largest value has 309 digits before it.
    for (const char* n : {"1e-300", "1.7976931348623157e308", "-4.9e-324", "1e21", "0.1", "-0.0", "5e-7"}) {
        SCOPED_TRACE(n);
        std::string s;
        ASSERT_TRUE(textoValorLayout(nlohmann::json::parse(n), s));
        // The minus sign is left out of the search because -0.0 may keep it. The point must remain
        // even for 1e21.
        EXPECT_EQ(std::string::npos, s.find_first_of("eE+"));
        EXPECT_NE(std::string::npos, s.find('.'));
    }
}

}  // namespace
