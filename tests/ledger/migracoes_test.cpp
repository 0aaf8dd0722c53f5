#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <string>

#include "config/teste_config.h"
#include "ledger/controle_sequencial_db.h"
#include "ledger/migracoes.h"

namespace {

class MigracoesSequencial : public TesteConfig {
protected:
    std::string banco() const { return app + "ControleSequencial.db"; }

    std::string sqliteCLI(const std::string& sql, const std::string& arquivo = "") {
        escreverArquivo(raiz + "fixture.sql", sql);
        return saidaComando("sqlite3 -batch '" + (arquivo.empty() ? banco() : arquivo) + "' < '" + raiz +
                            "fixture.sql' 2>&1");
    }
    // Opens the file as the library does, and reads one number through it.
    int abre() {
        ControleSequencialDB db;
        return db.BuscaNumero("011234567800019511");
    }
    // The same content put at the path as another file: the next use checks
    // it again, as a new process would.
    void poeDeNovo() {
        const std::string copia = raiz + "copia.db";
        ASSERT_EQ("", sqliteCLI("VACUUM INTO '" + copia + "';"));
        for (const char* s : {"", "-wal", "-shm"}) unlink((banco() + s).c_str());
        ASSERT_EQ(0, rename(copia.c_str(), banco().c_str()));
    }
};

// A file of a release that kept no schema version: the old counters, the
// old reservations and a ledger made before ENVIO_MS.
const char* const ARQUIVO_ANTIGO =
    "CREATE TABLE SEQUENCIAL(CHAVE CHAR(20) PRIMARY KEY NOT NULL, NUMERO INT NOT NULL);"
    "INSERT INTO SEQUENCIAL VALUES ('12345678000195101001', 7);"
    "CREATE TABLE LIVRO_NUMEROS(ID INTEGER PRIMARY KEY AUTOINCREMENT, CHAVE_SERIE TEXT NOT NULL, "
    "NUMERO INTEGER NOT NULL, TIPO INTEGER NOT NULL, EMISSOR TEXT NOT NULL, AMBIENTE INTEGER NOT NULL, "
    "SERIE TEXT NOT NULL, ESTADO INTEGER NOT NULL, DONO TEXT NOT NULL, CHAVE_CONSULTA TEXT NOT NULL DEFAULT '', "
    "DOCUMENTO TEXT NOT NULL DEFAULT '', PARAMETROS TEXT NOT NULL DEFAULT '', PASTA TEXT NOT NULL DEFAULT '', "
    "ORIGEM TEXT NOT NULL DEFAULT '', INUTILIZACAO TEXT NOT NULL DEFAULT '', ARQUIVO TEXT NOT NULL DEFAULT '', "
    "HASH TEXT NOT NULL DEFAULT '', UNIQUE(CHAVE_SERIE, NUMERO));";

const char* const RESERVAS_ANTIGAS =
    "CREATE TABLE RESERVA_NUMERO(MODELO INT NOT NULL, CNPJ CHAR(14) NOT NULL, AMBIENTE INT NOT NULL, SERIE INT NOT "
    "NULL, NUMERO INT NOT NULL, DONO TEXT NOT NULL, PRIMARY KEY(MODELO, CNPJ, AMBIENTE, SERIE, NUMERO));"
    "INSERT INTO RESERVA_NUMERO VALUES(65, '12345678000195', 2, 1, 7, 'dono_velho');";

const char* const ESTADO =
    "SELECT (SELECT user_version FROM pragma_user_version) || '|' || "
    "ifnull((SELECT group_concat(CHAVE || '=' || NUMERO) FROM SEQUENCIAL2), '') || '|' || "
    "(SELECT count(*) FROM LIVRO_NUMEROS) || '|' || "
    "(SELECT count(*) FROM sqlite_master WHERE name = 'RESERVA_NUMERO') || '|' || "
    "(SELECT count(*) FROM pragma_table_info('LIVRO_NUMEROS') WHERE name = 'ENVIO_MS');";

}  // namespace

// Every step once, in order, to the current version; a second open of the
// file (by path and content, as another process) converts nothing again.
TEST_F(MigracoesSequencial, ArquivoSemVersaoConvertidoUmaVez) {
    ASSERT_EQ("", sqliteCLI(std::string(ARQUIVO_ANTIGO) + RESERVAS_ANTIGAS));
    EXPECT_EQ(7, abre());
    EXPECT_EQ("4|011234567800019511=7|1|0|1", sqliteCLI(ESTADO));
    EXPECT_EQ("011234567800019521|7|65|0|dono_velho|0",
              sqliteCLI("SELECT CHAVE_SERIE, NUMERO, TIPO, ESTADO, DONO, ENVIO_MS FROM LIVRO_NUMEROS;"));

    // Old tables written again by an older program: left alone.
    ASSERT_EQ("", sqliteCLI(std::string("INSERT INTO SEQUENCIAL VALUES ('11111111000191101001', 5);"
                                        "UPDATE SEQUENCIAL2 SET NUMERO = 9;") +
                            RESERVAS_ANTIGAS));
    poeDeNovo();
    EXPECT_EQ(9, abre());
    EXPECT_EQ("4|011234567800019511=9|1|1|1", sqliteCLI(ESTADO));
}

// A step that fails leaves nothing of itself and the version of the last one
// done; the next use goes on from there.
TEST_F(MigracoesSequencial, PassoQueFalhaVoltaInteiroETentaDeNovo) {
    // Reservations without their owner's column: the carry-over cannot run.
    ASSERT_EQ("", sqliteCLI(std::string(ARQUIVO_ANTIGO) +
                            "CREATE TABLE RESERVA_NUMERO(MODELO INT NOT NULL, CNPJ CHAR(14) NOT NULL, AMBIENTE INT NOT "
                            "NULL, SERIE INT NOT NULL, NUMERO INT NOT NULL);"
                            "INSERT INTO RESERVA_NUMERO VALUES(65, '12345678000195', 2, 1, 7);"));
    EXPECT_EQ(7, abre());
    EXPECT_EQ("2|011234567800019511=7|0|1|0", sqliteCLI(ESTADO));

    ASSERT_EQ("", sqliteCLI("ALTER TABLE RESERVA_NUMERO ADD COLUMN DONO TEXT NOT NULL DEFAULT '';"));
    EXPECT_EQ(7, abre());
    EXPECT_EQ("4|011234567800019511=7|1|0|1", sqliteCLI(ESTADO));
    EXPECT_EQ("5", sqliteCLI("SELECT ESTADO FROM LIVRO_NUMEROS;"));
}

// A file made by this release starts at the current version, with no step
// left to run.
TEST_F(MigracoesSequencial, ArquivoNovoNaVersaoAtual) {
    EXPECT_EQ(0, abre());
    EXPECT_EQ(std::to_string(VERSAO_SEQUENCIAL) + "||0|0|1", sqliteCLI(ESTADO));
}
