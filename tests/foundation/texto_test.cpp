/*
 * Pins down the results of the text helpers, case by case: growing and cutting strings, replacing,
 * escaping, converting between Latin-1 and UTF-8, and splitting into tokens. Heap results go
 * through toma, which stands for a null result as "<NULL>", and lists go through itens. Helpers
 * that edit in place are given writable arrays. Many cases fix how a function treats null, empty
 * or cut input, since neighbours with similar names differ there.
 */
#include <gtest/gtest.h>

#include "ambiente_teste.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "foundation/fila.h"
#include "foundation/texto.h"

namespace {

// Takes ownership of a heap string and returns it as std::string ("<NULL>" for NULL).

std::vector<std::string> itens(Fila* f) {
    // Copies the items into strings before the list is released, because the list must not be read
    // after that.
    std::vector<std::string> r;
    for (int i = 0; i < f->length(); i++) r.push_back((const char*)f->peek(i));
    ApagaListaGenerica(f);
    return r;
}

}  // namespace

TEST(Texto, StringcatCresceERespeitaNulos) {
    char* alvo = nullptr;
    // The result counts the terminator, 3 + 1 = 4. With a null addition nothing is written and the
    // plain length 3 comes back.
    EXPECT_EQ(stringcat(&alvo, "abc"), 4);
    EXPECT_STREQ(alvo, "abc");
    EXPECT_EQ(stringcat(&alvo, nullptr), 3);
    EXPECT_STREQ(alvo, "abc");
    EXPECT_EQ(stringcat(&alvo, "de"), 6);
    EXPECT_STREQ(alvo, "abcde");
    free(alvo);
}

TEST(Texto, StringcatFormato) {
    char* alvo = duplica("x=");
    // A null format returns 0 and leaves the target as it was.
    EXPECT_EQ(stringcatFormato(&alvo, nullptr), 0);
    EXPECT_STREQ(alvo, "x=");
    // The sum below is "x=" (2), the 200 letters, "|7" (2) and the terminator, 205 in total.
    std::string longo(200, 'z');
    // A 200-character result from a short format needs the second, exact-size pass.
    EXPECT_EQ(stringcatFormato(&alvo, "%s|%d", longo.c_str(), 7), (int)(2 + 200 + 2 + 1));
    EXPECT_EQ(std::string(alvo), "x=" + longo + "|7");
    free(alvo);
}

TEST(Texto, MascaraDadosPorTamanho) {
    struct Caso {
        const char* entrada;
        const char* esperado;
    } casos[] = {
        {"", ""},
        {"abcd", "****"},
        {"abcde", "a***e"},
        {"abcdefghi", "a*******i"},
        {"abcdefghij", "ab******ij"},
        {"abcdefghijk", "ab*******jk"},
        {"abcdefghijkl", "abc******jkl"},
        {"35240112345678000190650010000000011000000015",
         "352**************************************015"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(toma(mascaraDados(const_cast<char*>(c.entrada), '*')), c.esperado) << c.entrada;
    }
    EXPECT_EQ(mascaraDados(nullptr, '*'), nullptr);
}

TEST(Texto, CopiasECortes) {
    // Zero means the whole text for SubStr but an empty one for substr, so the two cannot be
    // swapped.
    EXPECT_EQ(toma(SubStr("abcdef", 0)), "abcdef");
    EXPECT_EQ(toma(SubStr("abcdef", -1)), "");
    EXPECT_EQ(toma(SubStr("abcdef", 3)), "abc");
    EXPECT_EQ(toma(substr("abcdef", 0)), "");
    EXPECT_EQ(toma(substr("abcdef", 2)), "ab");
    EXPECT_EQ(SubStr(nullptr, 2), nullptr);
    EXPECT_EQ(toma(substringbetween((char*)"<a>xyz</a>", (char*)"<a>", (char*)"</a>")), "xyz");
    // Nothing between the marks gives null, the same as a missing end mark.
    EXPECT_EQ(toma(substringbetween((char*)"<a></a>", (char*)"<a>", (char*)"</a>")), "<NULL>");
    EXPECT_EQ(toma(substringbetween((char*)"<a>x", (char*)"<a>", (char*)"</a>")), "<NULL>");
}

TEST(Texto, Substituicoes) {
    char* saida = nullptr;
    EXPECT_EQ(ReplaceStr((char*)"aaaa", (char*)"aa", (char*)"b", &saida), 2);
    EXPECT_EQ(toma(saida), "bb");
    // Even with no match saida receives a new heap copy, so the caller frees it whatever the count
    // says.
    EXPECT_EQ(ReplaceStr((char*)"abc", (char*)"x", (char*)"y", &saida), 0);
    EXPECT_EQ(toma(saida), "abc");
    EXPECT_EQ(ReplaceStr((char*)"abc", (char*)"", (char*)"y", &saida), 0);
    EXPECT_EQ(toma(saida), "abc");
    // strreplace changes the first occurrence only and gives null when there is none, unlike
    // ReplaceStr.
    EXPECT_EQ(toma(strreplace("a-b-c", "-", "+")), "a+b-c");
    EXPECT_EQ(toma(strreplace("-bc", "-", "+")), "+bc");
    EXPECT_EQ(toma(strreplace("abc", "-", "+")), "<NULL>");
    EXPECT_EQ(toma(ReplaceAllCharPtr((char*)"a-b-c", (char*)"-", (char*)"+=")), "a+=b+=c");
    EXPECT_EQ(toma(ReplaceAllCharPtr((char*)"a-b", (char*)"-", (char*)"")), "<NULL>");
}

TEST(Texto, EscapeXMLNaoEscapaDuasVezes) {
    EXPECT_EQ(toma(EscapeXML((char*)"a<b&c>d \"q\"")), "a&lt;b&amp;c&gt;d \"q\"");
    // An entity already present is escaped again, so the input must be raw text. Quotes are left
    // alone, which makes the result fit for element content rather than for attributes.
    EXPECT_EQ(toma(EscapeXML((char*)"&amp;")), "&amp;amp;");
    EXPECT_EQ(EscapeXML((char*)""), nullptr);
    EXPECT_EQ(EscapeXML(nullptr), nullptr);
}

TEST(Texto, TextoParaXMLEscapaLeLatin1ETrocaControles) {
    struct Caso {
        const char* entrada;
        const char* saida;
    } casos[] = {
        {"a & <b> \"c\" 'd'", "a &amp; &lt;b&gt; &quot;c&quot; &apos;d&apos;"},
        {"x\x01y\x1fz\tw\n", "x y z\tw\n"},
        {"\xc7\xe3o", "\xc3\x87\xc3\xa3o"},                   // Latin-1
        {"\xc3\xa7\xc3\xa3o", "\xc3\xa7\xc3\xa3o"},             // UTF-8 stays
        {"a\xef\xbf\xbe" "b", "a b"},                             // U+FFFE
        {"", ""},
    };
    for (const auto& c : casos) EXPECT_EQ(textoParaXML(c.entrada), c.saida) << c.entrada;
}

TEST(Texto, EmLugar) {
    char a[] = "  \t abc \r\n";
    EXPECT_STREQ(strim(a), "abc");
    char b[] = "  abc  ";
    EXPECT_STREQ(strimEnd(b), "  abc");
    char c[] = "12.345.678/0001-90";
    EXPECT_STREQ(somenteDigitos(c), "12345678000190");
    // Here 101 characters come back with the hyphen still in place: a text this long is not
    // filtered.
    std::string longo = "1-" + std::string(99, '9');   // 101 characters
    std::vector<char> d(longo.begin(), longo.end());
    d.push_back(0);
    EXPECT_EQ(std::string(somenteDigitos(d.data())), longo);
    // Bytes above 0x7f must not be taken for white space.
    char e[] = "\xa0x\xa0";
    EXPECT_STREQ(strim(e), "\xa0x\xa0");
}

// What is UTF-8 stays, in runs of any length and wherever they fall; each
// byte that is not (Latin-1, a sequence cut by the end or malformed) becomes
// its two-byte form, also right beside a run.
TEST(Texto, ComoUTF8MantemCorridasETrocaOResto) {
    const struct {
        std::string entrada;
        std::string saida;
    } casos[] = {
        {"abcdefghijklmnop\xe9qrstuvwxyz", "abcdefghijklmnop\xc3\xa9qrstuvwxyz"},
        {"abcdefg\xc3\xa7hijklmno\xe2\x82\xac", "abcdefg\xc3\xa7hijklmno\xe2\x82\xac"},
        {"abcdefg\xc3", "abcdefg\xc3\x83"},
        {"\xe2\x82" "abcdefghij", "\xc3\xa2\xc2\x82" "abcdefghij"},
        {"\xed\xa0\x80x", "\xc3\xad\xc2\xa0\xc2\x80x"},
        {std::string("abc\0defghijk\xff", 13), std::string("abc\0defghijk\xc3\xbf", 14)},
        {"\xf0\x9f\x98\x80\xe9\xe9", "\xf0\x9f\x98\x80\xc3\xa9\xc3\xa9"},
        {"", ""},
    };
    for (const auto& c : casos) {
        // The end is passed as a pointer, so a zero byte inside the text is carried through like
        // any other.
        EXPECT_EQ(comoUTF8(c.entrada.data(), c.entrada.data() + c.entrada.size()), c.saida) << c.entrada;
    }
    // A sequence that runs past the end given is not taken whole.
    const char* cortado = "ab\xc3\xa7";
    // The end falls between the two bytes of ç; the lone \xc3 is then read as Latin-1 and becomes
    // \xc3\x83.
    EXPECT_EQ(comoUTF8(cortado, cortado + 3), "ab\xc3\x83");
}

TEST(Texto, ConversoesUtf8) {
    // Must come from malloc, since AnsiToUTF8 frees its input. Three bytes hold the two characters
    // and the terminator.
    char* latin = (char*)malloc(3);
    memcpy(latin, "\xe7" "a", 3);
    EXPECT_EQ(toma(AnsiToUTF8(latin)), "\xc3\xa7" "a");   // the input was released (ASan checks)
    EXPECT_EQ(strlen_utf8((char*)"ab\xc3\xa7\xc3\xa3", 0), 4);
    EXPECT_EQ(strlen_utf8((char*)"ab\xc3\xa7\xc3\xa3", 3), 3);
    // The lone lead byte at the end is not counted as a character.
    EXPECT_EQ(strlen_utf8((char*)"a\xc3", 0), 1);
    // Gives the byte offset after three characters: 1 + 1 + 2 = 4. With 0 it gives the whole
    // length, 5 bytes.
    EXPECT_EQ(index_utf8((char*)"ab\xc3\xa7x", 3), 4);
    EXPECT_EQ(index_utf8((char*)"ab\xc3\xa7x", 0), 5);
    char u[] = "a\xc3\xa7\xc3\xa3o";
    EXPECT_STREQ(UTF8ToAnsi(u), "a\xe7\xe3o");
    EXPECT_EQ(toma(HexChar((unsigned char*)"\x01\xab", 2)), "01ab");
    EXPECT_EQ(HexChar((unsigned char*)"x", 0), nullptr);
}

TEST(Texto, Tokens) {
    char* t = nullptr;
    // The colon ends this token although the separator asked for is a space. CopiaToken below,
    // asked for '|', goes past it.
    EXPECT_EQ(PegaToken(' ', "PORTA:9100|X:1", &t), 5);
    EXPECT_EQ(toma(t), "PORTA");
    EXPECT_EQ(PegaToken(' ', "abc def", &t), 3);
    EXPECT_EQ(toma(t), "abc");
    char buf[8];
    // The copy is cut to the buffer: 7 characters and the terminator fill its 8 bytes, and the
    // result is the length copied.
    EXPECT_EQ(CopiaToken('|', "/dev/ttyS0:9600|X", buf, sizeof(buf)), 7);
    EXPECT_STREQ(buf, "/dev/tt");
    char grande[64];
    // A size of 0 does not cut the token, so the buffer must have room for it.
    EXPECT_EQ(CopiaToken('|', "host:9100|X", grande, 0), 9);
    EXPECT_STREQ(grande, "host:9100");
}

TEST(Texto, Split) {
    using V = std::vector<std::string>;
    // A separator at the very end adds no empty item, while one at the start or two in a row do.
    EXPECT_EQ(itens(split("a;b;", ";")), (V{"a", "b"}));
    EXPECT_EQ(itens(split(";", ";")), (V{""}));
    EXPECT_EQ(itens(split("", ";")), V{});
    EXPECT_EQ(itens(split("a;;b", ";")), (V{"a", "", "b"}));
    EXPECT_EQ(itens(split("abc", ";")), (V{"abc"}));
    // An empty separator never matches, so the text comes back as one item.
    EXPECT_EQ(itens(split("abc", "")), (V{"abc"}));
    EXPECT_EQ(itens(split("a||b", "||")), (V{"a", "b"}));
    // Overlapping occurrences of a long separator split too.
    EXPECT_EQ(itens(split("a|||b", "||")), (V{"a", "", "b"}));
    EXPECT_EQ(itens(split(nullptr, ";")), V{});
    ApagaListaGenerica(nullptr);
}

TEST(Texto, AuxiliaresAntigos) {
    EXPECT_EQ(toma(ParseControlCharacters("a\\nb\\\"c\\u00e7\\q")), "a\nb\"c\\u00e7q");
    EXPECT_EQ(toma(InsertControlCharacters("a\nb\"\t")), "a\\nb\\\"\t");
    int n = 0;
    EXPECT_EQ(toma(RecuperaStringCompleta("\"ab\\\"c\" x", &n)), "ab\\\"c");
    // Counts the text between the quotes with its escape still in it: a, b, backslash, quote and
    // c.
    EXPECT_EQ(n, 5);
    EXPECT_EQ(toma(BuscaParametroIndice(2, "a|b|c")), "c");
    EXPECT_EQ(toma(BuscaParametroIndice(3, "a|b|c")), "<NULL>");
    EXPECT_EQ(toma(BuscaParametroToken("X=1 PORTA: 9100|Y", "PORTA", ' ')), "9100");
    EXPECT_EQ(toma(SubStrTokenEnd("abc;d", ";")), "abc");
    // A separator in the first position does not cut, so the text comes back whole.
    EXPECT_EQ(toma(SubStrTokenEnd(";abc", ";")), ";abc");
}

TEST(Texto, OcorrenciaNaoPassaDoFimDoTexto) {
    // Text followed by more bytes in the same buffer: the search must stop
    // at the text's own terminator.
    const char buffer[] = "a|b\0c|d\0";
    // The terminator counts as a character that can be found once, at offset 3. Occurrences are
    // numbered from 1, so 0 finds nothing.
    struct Caso {
        char c;
        int n;
        long posicao;   // -1: not found
    } casos[] = {
        {'|', 1, 1}, {'|', 2, -1}, {'a', 1, 0}, {'d', 1, -1},
        {'\0', 1, 3}, {'\0', 2, -1}, {'\0', 3, -1}, {'|', 0, -1}, {'\0', 0, -1},
    };
    for (const auto& c : casos) {
        const char* r = strchr_ocurrence(buffer, c.c, c.n);
        EXPECT_EQ(r ? r - buffer : -1, c.posicao) << (int)c.c << " " << c.n;
    }
    EXPECT_STREQ(strchr_ocurrence("", '\0', 1), "");
    EXPECT_EQ(strchr_ocurrence(nullptr, '|', 1), nullptr);
}

TEST(Texto, MiniIntSaturaForaDoInt) {
    // At most n characters are read and the first non-digit ends the number: "12a3" gives 12.
    // Saturation goes by value and not by digit count, so 20 zeros before 12 still give 12, while
    // 2147483648 stops at INT_MAX.
    struct Caso {
        const char* texto;
        int n;
        int valor;
    } casos[] = {
        {"2024-01-02", 4, 2024}, {"0012", 4, 12}, {"123", 2, 12}, {"12a3", 4, 12}, {"a1", 2, 0},
        {"123", 0, 0}, {"123", -1, 0}, {"", 5, 0},
        {"2147483647", 10, INT_MAX}, {"2147483646", 10, 2147483646},
        {"2147483648", 10, INT_MAX}, {"9999999999", 10, INT_MAX}, {"99999999999999999999", 20, INT_MAX},
        {"0000000000000000000012", 22, 12},
    };
    for (const auto& c : casos) EXPECT_EQ(miniInt(c.texto, c.n), c.valor) << c.texto << " " << c.n;
    EXPECT_EQ(miniInt(nullptr, 3), 0);
}
