/*
 * Runs number text and zero-padded text through real XSD validation. SetUp writes the type set and
 * a small wrapper schema under raiz, and each check then wraps one text in an element and
 * validates it. One test gets its text by reading raw JSON numbers through
 * LayoutIntegracionKovrena, the other by calling padL on a JSONProperty.
 */
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "foundation/xml_esquemas.h"
#include "teste_layout.h"

namespace {

// The request's numbers and padded forms as the SIFEN types take them: a
// wrapper schema over a copy of the official type set.
class EsquemaValores : public TesteLayout {
protected:
    void SetUp() override {
        TesteLayout::SetUp();
        const char* fonte = getenv("KOVRENA_TEST_SOURCE");
        // A fatal failure in SetUp keeps the test body from running, and stops here before a
        // std::string is built from a null fonte.
        ASSERT_NE(nullptr, fonte);
        escreverArquivo(raiz + "DE_Types_v150.xsd", lerArquivo(std::string(fonte) + "/schemas/sifen/DE_Types_v150.xsd"));
        // The include path is relative, so both files must share a folder. Each element is named
        // after its type, so one string picks both.
        escreverArquivo(raiz + "valores.xsd", R"(<?xml version="1.0" encoding="utf-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" elementFormDefault="qualified"
  xmlns="http://ekuatia.set.gov.py/sifen/xsd" targetNamespace="http://ekuatia.set.gov.py/sifen/xsd">
 <xs:include schemaLocation="DE_Types_v150.xsd"/>
 <xs:element name="v"><xs:complexType><xs:choice>
  <xs:element name="tMontoBase" type="tMontoBase"/><xs:element name="tPorcDesc8" type="tPorcDesc8"/>
  <xs:element name="tdEst" type="tdEst"/><xs:element name="tdNumDoc" type="tdNumDoc"/>
  <xs:element name="tNumCheq" type="tNumCheq"/>
 </xs:choice></xs:complexType></xs:element>
</xs:schema>)");
    }
    // texto goes in unescaped, so it must hold no markup characters. Any result but 1 counts as
    // refused.
    bool valida(const std::string& tipo, const std::string& texto) {
        std::string xml = "<v xmlns=\"http://ekuatia.set.gov.py/sifen/xsd\"><" + tipo + ">" + texto + "</" + tipo + "></v>";
        return is_valid(xml.c_str(), (raiz + "valores.xsd").c_str()) == 1;
    }
    // json is pasted in raw, so 1E2 arrives as a number, not a string. The returned copy outlives
    // leitor.
    std::string valor(const std::string& json) {
        LayoutIntegracionKovrena leitor(("{\"Totales\":{\"MonTotalGeneral\":" + json + "}}").c_str());
        const char* s = leitor.layout.Totales.MonTotalGeneral->getStr();
        return s ? s : "";
    }
};

TEST_F(EsquemaValores, NumerosDaRequisicaoSaoDecimais) {
    ASSERT_FALSE(valida("tMontoBase", "5e-05"));   // the library's own form is refused
    struct Caso {
        const char* json;
        const char* tipo;
    };
    const Caso casos[] = {{"150", "tMontoBase"},      {"150.0", "tMontoBase"},  {"1.50", "tMontoBase"},
                          {"1E2", "tMontoBase"},      {"0.00005", "tMontoBase"}, {"1e14", "tMontoBase"},
                          {"1e-8", "tMontoBase"},     {"2.5e3", "tMontoBase"},  {"0.00005", "tPorcDesc8"},
                          {"1e2", "tPorcDesc8"},      {"12.5", "tPorcDesc8"}};
    for (const Caso& c : casos) {
        std::string v = valor(c.json);
        EXPECT_TRUE(valida(c.tipo, v)) << c.json << " -> " << v;
    }
}

TEST_F(EsquemaValores, FormasPreenchidasValidamENaoMudamDeNumero) {
    struct Caso {
        const char* valor;
        int largura;
        const char* tipo;
        bool valido;
    };
    const Caso casos[] = {
        {"1", 3, "tdEst", true},         {"001", 3, "tdEst", true},
        {"12345", 3, "tdEst", false},    // never cut to another establishment
        {"123", 7, "tdNumDoc", true},    {"12345678", 7, "tdNumDoc", false},
        {"4711", 8, "tNumCheq", true},   {"123456789", 8, "tNumCheq", false},
    };
    for (const Caso& c : casos) {
        JSONProperty p(c.valor);
        const char* r = p.padL(c.largura, "0");
        // valida needs a std::string, which cannot be built from null. Width 3 turns 1 into 001,
        // which passes; 12345 stays whole and is refused.
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(c.valido, valida(c.tipo, r)) << c.valor << " -> " << r;
    }
}

}  // namespace
