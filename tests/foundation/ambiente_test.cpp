#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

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

// Death-test children never reach TearDown: a temporary folder a child made
// goes when it exits (exit() or saiDoFilho()), and its parent's stay.
class TemporariosDeFilhos : public TesteComDiretorio {
protected:
    void SetUp() override {
        TesteComDiretorio::SetUp();
        tmp = raiz + "tmp/";
        mkdir(tmp.c_str(), 0700);
        const char* v = getenv("TMPDIR");
        tinhaTmp = v != nullptr;
        if (v) tmpAntigo = v;
        // A new child process (threadsafe style) makes even its fixture here.
        setenv("TMPDIR", (raiz + "tmp").c_str(), 1);
        estilo = GTEST_FLAG_GET(death_test_style);
    }
    void TearDown() override {
        GTEST_FLAG_SET(death_test_style, estilo);
        if (tinhaTmp) setenv("TMPDIR", tmpAntigo.c_str(), 1);
        else unsetenv("TMPDIR");
        TesteComDiretorio::TearDown();
    }
    std::vector<std::string> emTmp() {
        std::vector<std::string> r;
        DIR* d = opendir(tmp.c_str());
        if (!d) return r;
        while (struct dirent* e = readdir(d))
            if (e->d_name[0] != '.') r.push_back(e->d_name);
        closedir(d);
        return r;
    }
    std::string tmp;
    std::string tmpAntigo;
    bool tinhaTmp = false;
    std::string estilo;
};

TEST_F(TemporariosDeFilhos, FilhoApagaSoOsSeusAoSair) {
    const std::string doPai = criaDiretorioTemporario();
    for (const char* forma : {"threadsafe", "fast"}) {
        GTEST_FLAG_SET(death_test_style, forma);
        EXPECT_EXIT(
            {
                criaDiretorioTemporario();
                exit(0);
            },
            ::testing::ExitedWithCode(0), "");
        EXPECT_EXIT(
            {
                criaDiretorioTemporario();
                saiDoFilho(0);
            },
            ::testing::ExitedWithCode(0), "");
        EXPECT_EQ(emTmp(), std::vector<std::string>{doPai.substr(tmp.size(), doPai.size() - tmp.size() - 1)})
            << forma;
    }
    removeRecursivo(doPai);
    EXPECT_TRUE(emTmp().empty());
}
