#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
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

// What a SOAP message's values escape: "&", "<", ">" and CR.
std::string escapado(const std::string& t) {
    std::string r;
    for (char c : t) {
        if (c == '&') r += "&amp;";
        else if (c == '<') r += "&lt;";
        else if (c == '>') r += "&gt;";
        else if (c == '\r') r += "&#13;";
        else r += c;
    }
    return r;
}

// A document that names no secret, escaped between parts holding secrets
// up to its edges (values that run into it, names cut at its end): the
// message masked without scanning the document's stretch is the message
// masked whole. Parts not placed between '>' and '<' take the whole scan.
TEST(MascaraSegredos, TrechoLimpoNaoVarrido) {
    const std::vector<std::string> limpas = {
        "<",     "&lt;", ">",  "&gt;", "&amp;", "&",    "\"", "\\\"", "\\", ":",   " ",  "\r", "\n",
        ",",     "}",    "{",  "nfe:", "CSCx",  "IdCSC", "Token", "abc", "x",   "<![CDATA[", "]]>", "=", "/",
        "CSC",   "Senha", "tok", "en",
    };
    const std::vector<std::string> pecas = {
        "<",   "&lt;",  "&gt;",  ">",     "/",      "\"",     "\\\"", "\\",  ":",        " ",     "\n",
        ",",   "}",     "{",     "nfe:",  "CSC",    "Senha",  "token",   "EmpCSC", "<CSC>",   "&lt;Senha&gt;",
        "x",   "abcdefghijkl",  "{\"token\":\"", "\\\"CSC\\\":\\\"", "<CSC><![CDATA[", "&lt;token",
    };
    // Edges that would join a name or a value across the stretch's ends if
    // they were not a '>' before it and a '<' after it.
    const std::vector<std::string> finsSemMaior = {"", "&lt;", "&lt;nfe", "\"", "\\\"", "{\"Sen"};
    const std::vector<std::string> iniciosSemMenor = {"", "en\":\"abcdef\"", "\\\":\\\"abcdef", ":CSC&gt;abc&lt;",
                                                      "&gt;abcdef", "ha\":1"};
    // Clean ends of the document that such edges would complete.
    const std::vector<std::string> cabecas = {"", ":CSC>abcdef", "ha\":\"abc\"", "nfe:Senha>abcdef"};
    const std::vector<std::string> caudas = {"", "\"tok", "\\\"Sen", "<nfe", "<nfe:CSC"};
    std::mt19937 gerador(20260315);
    std::uniform_int_distribution<size_t> limpa(0, limpas.size() - 1), peca(0, pecas.size() - 1);
    std::uniform_int_distribution<size_t> fim(0, finsSemMaior.size() - 1), inicio(0, iniciosSemMenor.size() - 1);
    std::uniform_int_distribution<size_t> cabeca(0, cabecas.size() - 1), cauda(0, caudas.size() - 1);
    std::uniform_int_distribution<int> tamanho(0, 12), forma(0, 3);
    int limpos = 0, pulados = 0;
    for (int caso = 0; caso < 30000; caso++) {
        std::string d = cabecas[cabeca(gerador)], p, s;
        for (int k = tamanho(gerador); k > 0; k--) d += limpas[limpa(gerador)];
        d += caudas[cauda(gerador)];
        if (!semNomesSecretos(d.c_str())) continue;
        limpos++;
        for (int k = tamanho(gerador); k > 0; k--) p += pecas[peca(gerador)];
        for (int k = tamanho(gerador); k > 0; k--) s += pecas[peca(gerador)];
        const int f = forma(gerador);
        if (f == 3) {
            p += finsSemMaior[fim(gerador)];
            s = iniciosSemMenor[inicio(gerador)] + s;
        } else {
            p += ">";
            if (f != 2 || !s.empty()) s = "<" + s;
        }
        const std::string e = escapado(d);
        const std::string m = p + e + s;
        pulados += !p.empty() && p.back() == '>' && (s.empty() || s[0] == '<');
        std::string guarda;
        ASSERT_EQ(std::string(mascaraSegredos(m.c_str(), guarda, p.size(), p.size() + e.size())),
                  mascara_referencia::mascaraSegredosReferencia(m.c_str()))
            << m;
    }
    EXPECT_GT(limpos, 10000);
    EXPECT_GT(pulados, limpos / 2);
}

// Texts that name a secret, even one left unmasked, are not clean; a long
// clean text is remembered on its thread, and other bytes of its length
// are still scanned.
TEST(MascaraSegredos, TextoLembrado) {
    const struct {
        const char* texto;
        bool limpo;
    } casos[] = {
        {"<NFe><ChaveAcesso>1</ChaveAcesso><CSCx>a</CSCx></NFe>", true},
        {"<NFe><CSC/></NFe>", false},
        {"<NFe><CSC>", false},
        {"{\"token\" x}", false},
        {"&lt;nfe:Senha&gt;abcdef", false},
        {"", true},
    };
    for (const auto& c : casos) EXPECT_EQ(semNomesSecretos(c.texto), c.limpo) << c.texto;
    EXPECT_FALSE(semNomesSecretos(nullptr));

    std::string limpo;
    while (limpo.size() < 8192) limpo += "<det><CSCx>abcdefgh</CSCx></det>";
    std::string comSegredo = limpo;
    comSegredo.replace(comSegredo.size() / 2 - comSegredo.size() / 2 % 32 + 5, 22, "<CSC>abcdefghi</CSC>xx");
    ASSERT_EQ(comSegredo.size(), limpo.size());
    const std::string mascarado = mascara_referencia::mascaraSegredosReferencia(comSegredo.c_str());
    ASSERT_NE(mascarado, comSegredo);
    std::string guarda;
    EXPECT_EQ(mascaraSegredosLembrando(limpo.c_str(), guarda), limpo.c_str());
    EXPECT_TRUE(semNomesSecretos(limpo.c_str()));
    EXPECT_EQ(mascaraSegredos(limpo.c_str()), limpo);
    for (int vez = 0; vez < 2; vez++) {
        EXPECT_EQ(mascaraSegredos(comSegredo.c_str()), mascarado);
        EXPECT_EQ(std::string(mascaraSegredos(comSegredo.c_str(), guarda)), mascarado);
        EXPECT_FALSE(semNomesSecretos(comSegredo.c_str()));
        EXPECT_EQ(std::string(mascaraSegredosLembrando(comSegredo.c_str(), guarda)), mascarado);
    }
    // Another thread remembers its own texts.
    std::thread outra([&] {
        EXPECT_EQ(mascaraSegredos(comSegredo.c_str()), mascarado);
        EXPECT_TRUE(semNomesSecretos(limpo.c_str()));
    });
    outra.join();
    EXPECT_EQ(mascaraSegredos(limpo.c_str(), guarda), limpo.c_str());
}

}  // namespace
