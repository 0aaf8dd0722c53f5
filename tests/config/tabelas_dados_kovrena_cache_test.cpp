#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "config/tabelas_dados_kovrena.h"
#include "support/ambiente_teste.h"

namespace {

class TabelasCompartilhadas : public TesteComDiretorio {
protected:
    void SetUp() override {
        TesteComDiretorio::SetUp();
        escreverArquivo(base + "TabelaPaises.json", R"([{"PaisCodigo":"PRY","PaisDescricao":"Paraguay"}])");
        escreverArquivo(base + "TabelaCodigosDescricoes.json",
                        R"([{"DsaTipo":40,"DsaCodigo":"77","DsaCodAuxiliar":"UNI","DsaDescricao":"Unidad"},
                            {"DsaTipo":40,"DsaCodigo":"77","DsaCodAuxiliar":"U2","DsaDescricao":"Segunda"},
                            {"DsaTipo":40,"DsaCodigo":"87","DsaCodAuxiliar":"UNI","DsaDescricao":"Metro"}])");
    }
};

// Two objects over unchanged files share one parsed table.
TEST_F(TabelasCompartilhadas, DoisLeitoresUmaCarga) {
    TabelasDadosKovrena a, b;
    EXPECT_EQ(a.tabelaPaises.get(), b.tabelaPaises.get());
    EXPECT_EQ(a.tabelaCodigosDescricoes.get(), b.tabelaCodigosDescricoes.get());
    EXPECT_EQ(a.tabelaCidades.get(), b.tabelaCidades.get());   // missing file: one empty table
    char d[TabelasDadosKovrena::TAMANHO_DESCRICAO];
    EXPECT_TRUE(b.pesquisaTabelaPaises("PRY", d));
    EXPECT_STREQ("Paraguay", d);
}

// A download that replaces the file (written aside and renamed) reaches the
// next object; an object already built keeps the table it read.
TEST_F(TabelasCompartilhadas, TabelaTrocadaPorRenameChegaAoProximo) {
    TabelasDadosKovrena antes;
    escreverArquivo(base + "novo.json", R"([{"PaisCodigo":"PRY","PaisDescricao":"Paraguai"}])");
    ASSERT_EQ(0, rename((base + "novo.json").c_str(), (base + "TabelaPaises.json").c_str()));
    TabelasDadosKovrena depois;
    char d[TabelasDadosKovrena::TAMANHO_DESCRICAO];
    EXPECT_TRUE(depois.pesquisaTabelaPaises("PRY", d));
    EXPECT_STREQ("Paraguai", d);
    EXPECT_TRUE(antes.pesquisaTabelaPaises("PRY", d));
    EXPECT_STREQ("Paraguay", d);
    // Same size, rewritten in place: still seen.
    escreverArquivo(base + "TabelaPaises.json", R"([{"PaisCodigo":"PRY","PaisDescricao":"Paraguax"}])");
    TabelasDadosKovrena terceiro;
    EXPECT_TRUE(terceiro.pesquisaTabelaPaises("PRY", d));
    EXPECT_STREQ("Paraguax", d);
}

// A table downloaded long ago is not read again while its file stays as it
// was; a rewrite in place is still seen, even with the same size and its old
// modification time put back, and a file removed leaves nothing to find.
TEST_F(TabelasCompartilhadas, ArquivoAntigoReescritoNoLugarChegaAoProximo) {
    const std::string arquivo = base + "TabelaPaises.json";
    struct timespec antigo[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, arquivo.c_str(), antigo, 0));
    char d[TabelasDadosKovrena::TAMANHO_DESCRICAO];
    {
        TabelasDadosKovrena a, b;
        EXPECT_EQ(a.tabelaPaises.get(), b.tabelaPaises.get());
        EXPECT_TRUE(b.pesquisaTabelaPaises("PRY", d));
        EXPECT_STREQ("Paraguay", d);
    }
    const char* versoes[] = {R"([{"PaisCodigo":"PRY","PaisDescricao":"Paraguai"}])",
                             R"([{"PaisCodigo":"PRY","PaisDescricao":"Paraguax"}])"};
    for (const char* v : versoes) {
        escreverArquivo(arquivo, v);
        ASSERT_EQ(0, utimensat(AT_FDCWD, arquivo.c_str(), antigo, 0));
        TabelasDadosKovrena t;
        EXPECT_TRUE(t.pesquisaTabelaPaises("PRY", d));
        EXPECT_STREQ(strstr(v, "Paragua"), (std::string(d) + "\"}]").c_str());
    }
    ASSERT_EQ(0, unlink(arquivo.c_str()));
    TabelasDadosKovrena sem;
    EXPECT_FALSE(sem.pesquisaTabelaPaises("PRY", d));
}

// The index gives what the scan in file order gives.
TEST_F(TabelasCompartilhadas, IndiceDaOPrimeiroDaVarredura) {
    TabelasDadosKovrena t;
    struct Caso {
        const char* codigo;
        const char* aux;
        const char* descricao;
    };
    const Caso casos[] = {{"77", "", "Unidad"}, {"77", "U2", "Segunda"}, {"", "UNI", "Unidad"},
                          {"87", "", "Metro"},  {"", "", "Unidad"},      {"87", "U2", nullptr},
                          {"", "U3", nullptr}};
    for (const Caso& c : casos) {
        char d[TabelasDadosKovrena::TAMANHO_DESCRICAO] = "lixo";
        bool achou = t.pesquisaDescricoes(40, c.codigo, c.aux, nullptr, nullptr, d);
        EXPECT_EQ(c.descricao != nullptr, achou) << c.codigo << "/" << c.aux;
        EXPECT_STREQ(c.descricao ? c.descricao : "", d);
    }
}

}  // namespace
