#include <dirent.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "config/parametro_configuracao_db.h"
#include "teste_config.h"

namespace {

int descritoresAbertos() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (readdir(d)) n++;
    closedir(d);
    return n;
}

class ConexaoConfigura : public TesteConfig {
protected:
    std::string banco() const { return app + "ParametroConfiguracao.db"; }
    std::string leia(const char* chave) {
        char* v = config().ParametroValorStr(chave);
        std::string r = v ? v : "<ausente>";
        free(v);
        return r;
    }
    std::string cli(const std::string& arquivo, const std::string& sql) {
        escreverArquivo(raiz + "cli.sql", sql);
        return saidaComando("sqlite3 -batch '" + arquivo + "' < '" + raiz + "cli.sql' 2>&1");
    }
};

TEST_F(ConexaoConfigura, EscritaDeOutroProcessoLidaNaHora) {
    ASSERT_TRUE(config().GravaParametro("CHAVE", "um"));
    EXPECT_EQ(leia("CHAVE"), "um");
    ASSERT_EQ(cli(banco(), "UPDATE PARAMETRO SET VALOR='dois' WHERE NOME='CHAVE';"), "");
    EXPECT_EQ(leia("CHAVE"), "dois");
    ASSERT_EQ(cli(banco(), "DELETE FROM PARAMETRO WHERE NOME='CHAVE';"), "");
    EXPECT_FALSE(config().ParametroExiste("CHAVE"));
}

TEST_F(ConexaoConfigura, ArquivoSubstituidoEApagadoSaoSeguidos) {
    ASSERT_TRUE(config().GravaParametro("CHAVE", "antigo"));
    EXPECT_EQ(leia("CHAVE"), "antigo");
    std::string novo = raiz + "novo.db";
    ASSERT_EQ(cli(novo, std::string(ParametroConfiguracaoDB::sqlCriacao) +
                            "INSERT INTO PARAMETRO VALUES('CHAVE','novo');"),
              "");
    ASSERT_EQ(rename(novo.c_str(), banco().c_str()), 0);
    EXPECT_EQ(leia("CHAVE"), "novo");
    // Gone: the next access makes a fresh database with its table.
    ASSERT_EQ(unlink(banco().c_str()), 0);
    EXPECT_EQ(leia("CHAVE"), "<ausente>");
    EXPECT_TRUE(config().GravaParametro("CHAVE", "de novo"));
    EXPECT_EQ(leia("CHAVE"), "de novo");
}

TEST_F(ConexaoConfigura, BancoTravadoEAguardado) {
    ASSERT_TRUE(config().GravaParametro("CHAVE", "antes"));
    sqlite3* outro = nullptr;
    ASSERT_EQ(sqlite3_open(banco().c_str(), &outro), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(outro, "BEGIN EXCLUSIVE; UPDATE PARAMETRO SET VALOR='depois' WHERE NOME='CHAVE';",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::atomic<bool> comecou{false};
    std::string lido;
    std::thread leitor([&] {
        comecou = true;
        lido = leia("CHAVE");
    });
    while (!comecou.load()) sched_yield();
    usleep(50 * 1000);   // let the reader meet the lock
    ASSERT_EQ(sqlite3_exec(outro, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    leitor.join();
    sqlite3_close(outro);
    EXPECT_EQ(lido, "depois");
}

TEST_F(ConexaoConfigura, DescritoresEstaveisEmDezMilLeiturasEReabertura) {
    ASSERT_TRUE(config().GravaParametro("CHAVE", "valor"));
    leia("CHAVE");
    int antes = descritoresAbertos();
    for (int i = 0; i < 10000; i++) {
        char* v = config().ParametroValorStr("CHAVE");
        ASSERT_NE(v, nullptr);
        free(v);
        if (i % 1000 == 0) config().ParametroExiste("OUTRA");
    }
    EXPECT_EQ(descritoresAbertos(), antes);
    ParametroConfiguracaoDB::fechaConexao();
    EXPECT_EQ(ParametroConfiguracaoDB::conexoesAbertas(), 0);
    EXPECT_EQ(leia("CHAVE"), "valor");
    EXPECT_EQ(descritoresAbertos(), antes);
    EXPECT_EQ(ParametroConfiguracaoDB::conexoesAbertas(), 1);
}

}  // namespace
