#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ambiente_teste.h"
#include "foundation/ambiente.h"
#include "foundation/arquivos.h"

// The directories in force, as the library sees them through the seam.
class DiretoriosEmVigor : public TesteComDiretorio {};

TEST_F(DiretoriosEmVigor, FixtureAsPoeEDevolveAsAnteriores) {
    EXPECT_STREQ(diretorios().base(), base.c_str());
    EXPECT_STREQ(diretorios().aplicacao(), app.c_str());
    EXPECT_STREQ(diretorio_base_padrao(), base.c_str());
    EXPECT_STREQ(diretorio_app_padrao(), app.c_str());

    // A nested fixture (as a test inside a test) restores this one's.
    class Interna : public TesteComDiretorio {
    public:
        void TestBody() override {}
        using TesteComDiretorio::base;
        using TesteComDiretorio::SetUp;
        using TesteComDiretorio::TearDown;
    } interna;
    interna.SetUp();
    EXPECT_STREQ(diretorios().base(), interna.base.c_str());
    interna.TearDown();
    EXPECT_STREQ(diretorios().base(), base.c_str());
    EXPECT_STREQ(diretorios().aplicacao(), app.c_str());
}

TEST_F(DiretoriosEmVigor, SeparadorFinalEGeracao) {
    struct Caso {
        const char* entrada;
        const char* esperado;
    } casos[] = {
        {"/data/fw", "/data/fw/"}, {"/data/fw/", "/data/fw/"}, {"C:\\fw\\", "C:\\fw\\"},
        {"", "/"},                 {nullptr, nullptr},
    };
    for (const auto& c : casos) {
        unsigned long antes = diretorios().geracao();
        diretorios().defineBase(c.entrada);
        EXPECT_EQ(diretorios().geracao(), antes + 1) << (c.entrada ? c.entrada : "NULL");
        if (c.esperado) EXPECT_STREQ(diretorios().base(), c.esperado);
        else EXPECT_EQ(diretorios().base(), nullptr);
        // The application directory follows the same rules and moves the same counter.
        antes = diretorios().geracao();
        diretorios().defineAplicacao(c.entrada);
        EXPECT_EQ(diretorios().geracao(), antes + 1);
        if (c.esperado) EXPECT_STREQ(diretorios().aplicacao(), c.esperado);
        else EXPECT_EQ(diretorios().aplicacao(), nullptr);
    }
    // The start-up form takes the environment's application directory.
    configura_diretorio_app_padrao();
    EXPECT_STREQ(diretorio_app_padrao(), app.c_str());
}

TEST_F(DiretoriosEmVigor, TextoAntigoSegueValidoEnquantoOutraThreadTroca) {
    // Readers keep the text they read while a writer keeps replacing it: it
    // must stay whole (the sanitizer builds check the memory and the order).
    const std::string a = raiz + "a/";
    const std::string b = raiz + "b/";
    diretorios().defineBase(a.c_str());
    std::atomic<bool> parar{false};
    std::atomic<int> ruins{0};
    std::vector<std::thread> leitores;
    for (int i = 0; i < 3; i++) {
        leitores.emplace_back([&] {
            while (!parar.load()) {
                const char* lido = diretorio_base_padrao();
                std::string texto = lido ? lido : "";
                char* expandido = caminho_traduzido("$BASEDIR/x");
                std::string e = expandido ? expandido : "";
                free(expandido);
                if ((texto != a && texto != b) || (e != a + "x" && e != b + "x")) ruins++;
            }
        });
    }
    for (int i = 0; i < 2000; i++) diretorios().defineBase((i % 2 ? a : b).c_str());
    parar = true;
    for (auto& t : leitores) t.join();
    EXPECT_EQ(ruins.load(), 0);
}

