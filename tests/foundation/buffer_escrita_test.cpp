#include <gtest/gtest.h>

#include "ambiente_teste.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "foundation/buffer_escrita.h"

namespace {


unsigned char* bytes(const char* s) { return reinterpret_cast<unsigned char*>(const_cast<char*>(s)); }
char* txt(const char* s) { return const_cast<char*>(s); }

std::string conteudo(BufferEscrita& b) { return std::string(b.Str(), b.Tamanho()); }

}  // namespace

TEST(BufferEscrita, NovoBufferEStrReservaMilEVinteEQuatro) {
    BufferEscrita b;
    EXPECT_EQ(b.Tamanho(), 0u);
    EXPECT_EQ(b.Capacidade(), 0u);
    EXPECT_STREQ(b.Str(), "");
    EXPECT_EQ(b.Capacidade(), 1024u);
    EXPECT_EQ(toma(b.Copia()), "");

    BufferEscrita comTamanho(64);
    EXPECT_EQ(comTamanho.Capacidade(), 64u);
    EXPECT_EQ(comTamanho.Tamanho(), 0u);
    comTamanho.Prepara(4096);   // storage exists: nothing changes
    EXPECT_EQ(comTamanho.Capacidade(), 64u);
}

TEST(BufferEscrita, InsereBytesCresceDobrandoOuAteOPreciso) {
    BufferEscrita b;
    EXPECT_EQ(b.Insere(bytes("abc"), 3), 3);
    EXPECT_EQ(b.Capacidade(), 4u);   // exactly n + 1 on a first byte append
    EXPECT_EQ(b.Insere(bytes("0123456789"), 10), 10);
    EXPECT_EQ(b.Capacidade(), 14u);  // length + 10 + 1 is more than double
    EXPECT_EQ(b.Insere(bytes("x"), 1), 1);
    EXPECT_EQ(b.Capacidade(), 28u);  // doubles
    EXPECT_STREQ(b.Str(), "abc0123456789x");
    EXPECT_EQ(b.Tamanho(), 14u);

    EXPECT_EQ(b.Insere(static_cast<unsigned char*>(nullptr), 5), 0);
    EXPECT_EQ(b.Insere(static_cast<char*>(nullptr)), 0);
    EXPECT_EQ(b.Insere(txt("yz")), 2);
    EXPECT_STREQ(b.Str(), "abc0123456789xyz");
}

TEST(BufferEscrita, BytesComNulSaoContadosMasOTextoTerminaNele) {
    BufferEscrita b;
    EXPECT_EQ(b.Insere(bytes("ab\0cd"), 5), 5);
    EXPECT_EQ(b.Tamanho(), 5u);
    EXPECT_EQ(conteudo(b), std::string("ab\0cd", 5));
    EXPECT_EQ(b.Str()[5], '\0');
    EXPECT_EQ(b.Busca(txt("cd"), 0), -1);
    EXPECT_EQ(b.Busca(txt("b"), 0), 1);
    EXPECT_EQ(b.Busca(txt("b"), 3), -1);   // beyond the text, below the length
    EXPECT_EQ(toma(b.Copia()), "ab");
    EXPECT_EQ(toma(b.Copia(1, 0)), "b");
    EXPECT_EQ(toma(b.Copia(1, 10)), "b");

    // A replacement moves the bytes behind the NUL along with the text.
    EXPECT_EQ(b.Substituir(txt("a"), txt("xyz")), 1);
    EXPECT_EQ(conteudo(b), std::string("xyzb\0cd", 7));
    EXPECT_EQ(b.SubstituirTodos(txt("xyz"), txt("")), 1);
    EXPECT_EQ(conteudo(b), std::string("b\0cd", 4));
}

TEST(BufferEscrita, TextoFormatadoGrandeDobraAteCaber) {
    BufferEscrita pequeno;
    EXPECT_EQ(pequeno.Insere("%d-%s", 42, "x"), 4);
    EXPECT_EQ(pequeno.Capacidade(), 0x80000u);   // first formatted append reserves 512 KiB
    EXPECT_STREQ(pequeno.Str(), "42-x");
    EXPECT_EQ(pequeno.Insere(static_cast<const char*>(nullptr)), 0);

    std::string grande(600000, 'q');
    grande[0] = 'A';
    grande[599999] = 'Z';
    BufferEscrita b;
    EXPECT_EQ(b.Insere("%s", grande.c_str()), 600000);
    EXPECT_EQ(b.Capacidade(), 1048576u);
    EXPECT_EQ(b.Tamanho(), 600000u);
    EXPECT_EQ(conteudo(b), grande);

    // Appending after a cut first attempt keeps what was there.
    BufferEscrita c(8);
    EXPECT_EQ(c.Insere(txt("abc")), 3);
    EXPECT_EQ(c.Insere("%s|%d", "0123456789", 7), 12);
    EXPECT_STREQ(c.Str(), "abc0123456789|7");
    EXPECT_EQ(c.Capacidade(), 16u);
}

TEST(BufferEscrita, ContagemAcimaDe2a31FalhaComAMensagem) {
    BufferEscrita b;
    b.Insere(txt("abc"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(b.Insere(bytes("x"), 0x80000000ul), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "FALHA MALLOC Insere\n");
    EXPECT_STREQ(b.Str(), "abc");
    EXPECT_EQ(b.Tamanho(), 3u);
}

TEST(BufferEscrita, InsereDoProprioConteudoSobreviveAoCrescimento) {
    BufferEscrita b;
    b.Insere(txt("0123456789"));
    b.Insere(bytes(b.Str()), b.Tamanho());   // grows (and may move) while copying itself
    b.Insere(txt(b.Str()));
    EXPECT_EQ(conteudo(b), "0123456789012345678901234567890123456789");
}

TEST(BufferEscrita, PreencheELimpaReusamAMemoria) {
    BufferEscrita b;
    EXPECT_EQ(b.Preenche('-', 5), 5);
    EXPECT_EQ(b.Capacidade(), 6u);
    EXPECT_EQ(b.Preenche('=', 3), 3);
    EXPECT_STREQ(b.Str(), "-----===");
    EXPECT_EQ(b.Preenche('x', 0), 0);
    EXPECT_EQ(b.Preenche('x', -3), 0);
    EXPECT_EQ(b.Tamanho(), 8u);

    b.Limpa();
    EXPECT_EQ(b.Tamanho(), 0u);
    EXPECT_STREQ(b.Str(), "");
    unsigned long capacidade = b.Capacidade();
    char* antes = b.Str();
    EXPECT_EQ(b.Insere(txt("abcd")), 4);
    EXPECT_EQ(b.Capacidade(), capacidade);
    EXPECT_EQ(b.Str(), antes);
    EXPECT_STREQ(b.Str(), "abcd");
}

TEST(BufferEscrita, BuscaLimites) {
    BufferEscrita vazio;
    EXPECT_EQ(vazio.Busca(txt("a"), 0), -1);   // no storage

    BufferEscrita b;
    b.Insere(txt("abcabc"));
    struct Caso {
        const char* padrao;
        int de;
        int esperado;
    } casos[] = {
        {"abc", 0, 0}, {"abc", 1, 3}, {"abc", 4, -1}, {"c", 5, 5},
        {"c", 6, -1},  // from equal to the length
        {"c", -1, -1}, {"x", 0, -1}, {nullptr, 0, -1},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(b.Busca(txt(c.padrao), c.de), c.esperado) << (c.padrao ? c.padrao : "NULL") << " de " << c.de;
}

TEST(BufferEscrita, CopiaDeTrecho) {
    BufferEscrita b;
    b.Insere(txt("0123456789"));
    struct Caso {
        int de, n;
        const char* esperado;
    } casos[] = {
        {0, 0, "0123456789"}, {3, 4, "3456"}, {3, -1, "3456789"}, {8, 5, "89"},
        {10, 2, ""}, {50, 0, ""}, {-4, 2, "01"},
    };
    for (const Caso& c : casos) EXPECT_EQ(toma(b.Copia(c.de, c.n)), c.esperado) << c.de << "," << c.n;
    BufferEscrita vazio;
    EXPECT_EQ(toma(vazio.Copia(0, 3)), "");
}

TEST(BufferEscrita, SubstituirAPrimeiraOcorrencia) {
    BufferEscrita b;
    b.Insere(bytes("um dois um"), 10);
    EXPECT_EQ(b.Capacidade(), 11u);
    EXPECT_EQ(b.Substituir(txt("um"), txt("three")), 1);
    EXPECT_STREQ(b.Str(), "three dois um");
    EXPECT_EQ(b.Tamanho(), 13u);
    EXPECT_EQ(b.Capacidade(), 14u);   // grown to the new length + 1
    EXPECT_EQ(b.Substituir(txt("dois "), nullptr), 1);
    EXPECT_STREQ(b.Str(), "three um");
    EXPECT_EQ(b.Substituir(txt("zz"), txt("y")), 0);
    EXPECT_EQ(b.Substituir(txt(""), txt("y")), 0);
    EXPECT_STREQ(b.Str(), "three um");
    EXPECT_EQ(b.Tamanho(), 8u);
}

TEST(BufferEscrita, SubstituirTodosNaoReprocessaOTextoInserido) {
    struct Caso {
        const char* texto;
        const char* padrao;
        const char* substituto;
        int quantas;
        const char* esperado;
    } casos[] = {
        {"banana", "a", "aa", 3, "baanaanaa"},
        {"aaaa", "aa", "a", 2, "aa"},
        {"aaa", "aa", "b", 1, "ba"},
        {"<b>x</b><b>y</b>", "<b>", "<strong>", 2, "<strong>x</b><strong>y</b>"},
        {"a-b-c", "-", nullptr, 2, "abc"},
        {"abc", "", "x", 0, "abc"},
        {"abc", nullptr, "x", 0, "abc"},
        {"abc", "d", "x", 0, "abc"},
        {"xx", "x", "{x}", 2, "{x}{x}"},
    };
    for (const Caso& c : casos) {
        BufferEscrita b;
        b.Insere(txt(c.texto));
        EXPECT_EQ(b.SubstituirTodos(txt(c.padrao), txt(c.substituto)), c.quantas) << c.texto;
        EXPECT_STREQ(b.Str(), c.esperado);
        EXPECT_EQ(b.Tamanho(), strlen(c.esperado));
    }
}
