#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/mascara_segredos.h"
#include "fuzz/mascara_referencia.h"

namespace {

TEST(MascaraSegredos, FormasDificeis) {
    struct Caso {
        const char* texto;
        const char* esperado;
    } casos[] = {
        {"<Senha tipo=\"x\">segredo1</Senha>", "<Senha tipo=\"x\">s******1</Senha>"},
        {"<a:b:CSC>123456</a:b:CSC>", "<a:b:CSC>1****6</a:b:CSC>"},
        {"<CSC:>abcdef</CSC:>", "<CSC:>abcdef</CSC:>"},
        {"<CSC><CSC>abcdef</CSC></CSC>", "<CSC><CSC>a****f</CSC></CSC>"},
        {"<CSC></CSC>", "<CSC></CSC>"},
        {"<CSC abc", "<CSC abc"},
        {"<CSC />abcdef", "<CSC />abcdef"},
        {"<CSCx>abcdef</CSCx><xCSC>abcdef</xCSC>", "<CSCx>abcdef</CSCx><xCSC>abcdef</xCSC>"},
        {"<chaveParceiro>abc</chaveParceiro>", "<chaveParceiro>***</chaveParceiro>"},
        {"&lt;ns:Senha&gt;abcdefghijkl&lt;/ns:Senha&gt;", "&lt;ns:Senha&gt;abc******jkl&lt;/ns:Senha&gt;"},
        {"&lt;token&gt;abcdef", "&lt;token&gt;a****f"},
        {"&lt;token&gt", "&lt;token&gt"},
        {"{\"Senha\" :\n \"abcdefghij\"}", "{\"Senha\" :\n \"ab******ij\"}"},
        {"{\"token\":\"ab\\\"cdefgh\"}", "{\"token\":\"ab******gh\"}"},
        {"{\"CSC\":null}", "{\"CSC\":****}"},
        {"[\"token\",1]", "[\"token\",1]"},
        {"{\"CSC\":\"abcdef", "{\"CSC\":\"a****f"},
        {"{\"CSC\":\"abcde\\", "{\"CSC\":\"a****\\"},
        {"{\"Token\":\"abcdef\"}", "{\"Token\":\"abcdef\"}"},
        {"\\\"EmpCSC\\\": \\\"abcdefghijklmn\\\"", "\\\"EmpCSC\\\": \\\"abc********lmn\\\""},
        // Inside a JSON string: a quote in the value does not end it, nor
        // does a backslash ending it hide the real end.
        {"{\\\"CSC\\\":\\\"ab\\\\\\\"cdefghij\\\",\\\"x\\\":1}", "{\\\"CSC\\\":\\\"ab\\********hij\\\",\\\"x\\\":1}"},
        {"{\\\"CSC\\\":\\\"abcdefgh\\\\\\\\\\\",\\\"Senha\\\":\\\"segredo1\\\"}",
         "{\\\"CSC\\\":\\\"abc******\\\\\\\\\",\\\"Senha\\\":\\\"s******1\\\"}"},
        {"<CSC>", "<CSC>"},
        {"<ide><CNPJ>16716114000172</CNPJ><signAC>SGR-SAT SISTEMA DE GESTAO E RETAGUARDA DO SAT</signAC></ide>",
         "<ide><CNPJ>16716114000172</CNPJ><signAC>SGR***************************************SAT</signAC></ide>"},
        {"", ""},
        // A secret in a CDATA section is masked like any other value.
        {"<CSC><![CDATA[abcdefghij]]></CSC>", "<CSC><![CDATA[ab******ij]]></CSC>"},
        {"&lt;Senha&gt;&lt;![CDATA[abcdef]]&gt;&lt;/Senha&gt;", "&lt;Senha&gt;&lt;![CDATA[a****f]]&gt;&lt;/Senha&gt;"},
        {"<CSC><![CDATA[abcdef", "<CSC><![CDATA[a****f"},
        {"<CSC><![CDATA[]]></CSC>", "<CSC><![CDATA[]]></CSC>"},
    };
    for (const Caso& c : casos) {
        EXPECT_EQ(mascaraSegredos(c.texto), c.esperado) << c.texto;
        // The form for a log line: the text itself when nothing was masked.
        std::string guarda;
        const char* linha = mascaraSegredos(c.texto, guarda);
        EXPECT_EQ(std::string(linha), c.esperado) << c.texto;
    }
    std::string guarda;
    EXPECT_STREQ(mascaraSegredos(nullptr, guarda), "(null)");
    const char* semSegredo = "<NFe><ChaveAcesso>123</ChaveAcesso>\"token2\":1</NFe>";
    EXPECT_EQ(mascaraSegredos(semSegredo, guarda), semSegredo);   // not copied
}

// Texts put together from the pieces the scan decides on, compared with the
// masker as it was before the single-pass scan: the same bytes for each.
TEST(MascaraSegredos, IgualAoAlgoritmoAnterior) {
    const std::vector<std::string> pecas = {
        "<",      "&lt;",   "&gt;",   ">",      "/",     "\"",     "\\\"",      "\\",        ":",     " ",
        "\n",     "\t",     ",",      "}",      "]",     "{",      "&amp;",     "&",         "=",     "nfe:",
        "CSC",    "Senha",  "token",  "CSRT",   "EmpCSC", "chaveParceiro", "ClaveAcceso", "refreshToken",
        "signAC", "CSCx",   "IdCSC",  "Token",  "abc",    "0123456789ab", "x", "<![CDATA[", "]]>", "\xc3\xa7", "-",
    };
    std::mt19937 gerador(20261215);
    std::uniform_int_distribution<size_t> peca(0, pecas.size() - 1);
    std::uniform_int_distribution<int> tamanho(1, 24);
    for (int caso = 0; caso < 20000; caso++) {
        std::string texto;
        for (int k = tamanho(gerador); k > 0; k--) texto += pecas[peca(gerador)];
        const std::string referencia = mascara_referencia::mascaraSegredosReferencia(texto.c_str());
        ASSERT_EQ(mascaraSegredos(texto.c_str()), referencia) << texto;
        std::string guarda;
        ASSERT_EQ(std::string(mascaraSegredos(texto.c_str(), guarda)), referencia) << texto;
    }
}

}  // namespace
