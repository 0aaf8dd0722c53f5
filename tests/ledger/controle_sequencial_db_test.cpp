/*
 * Runs ControleSequencialDB against a real SQLite file in the test directory and compares its
 * answers with what the sqlite3 command line finds in the same file. Constructing the object
 * creates SEQUENCIAL2 and, when a SEQUENCIAL table is there, converts its rows, so the tests
 * prepare the old table before the constructor runs. Reads and writes then go through that object,
 * with success, absence and failure reported separately. The last test holds a lock from a second
 * connection to show that conversion waits for it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "config/teste_config.h"
#include "foundation/fila.h"
#include "foundation/texto.h"
#include "ledger/controle_sequencial_db.h"

namespace {

class SequencialDBTeste : public TesteConfig {
protected:
    std::string banco() const { return app + "ControleSequencial.db"; }

    // The script goes through a file, so quotes inside the SQL need no shell escaping. Standard
    // error is merged into the result, which is why comparing a setup script with the empty string
    // also proves that it raised no error.
    std::string sqliteCLI(const std::string& sql) {
        escreverArquivo(raiz + "fixture.sql", sql);
        return saidaComando("sqlite3 -batch '" + banco() + "' < '" + raiz + "fixture.sql' 2>&1");
    }
    std::string linhas(const char* tabela) {
        return sqliteCLI(std::string("SELECT group_concat(CHAVE || '=' || NUMERO, ' ') FROM (SELECT * FROM ") + tabela +
                         " ORDER BY CHAVE);");
    }
    static std::string textos(Fila* lista) {
        std::string r;
        for (int i = 0; i < Fila::length(lista); i++) r += std::string(i ? " " : "") + static_cast<char*>(lista->peek(i));
        return r;
    }
};

// A 20-character key is 14 digits of CNPJ, one of ambiente, two characters that conversion drops,
// and three of series. The new key is 01, CNPJ, ambiente and the series without leading zeros:
// 12345678000195 2 XY 003 becomes 01 12345678000195 2 3. Series 010 keeps its last zero and
// becomes 10.
const char* const SEQUENCIAL_ANTIGA =
    "CREATE TABLE SEQUENCIAL(CHAVE CHAR(20) PRIMARY KEY NOT NULL, NUMERO INT NOT NULL);"
    "INSERT INTO SEQUENCIAL VALUES ('123456780001952XY003', 1500), ('12345678000195101001', 7), "
    "('12345678000195201010', 42), ('98765432000110201100', 999999999), ('98765432000110101900', 1);";

}  // namespace

TEST_F(SequencialDBTeste, MaquinaNovaCriaTabelaVazia) {
    ControleSequencialDB db;
    EXPECT_TRUE(db.ExisteTabelaSequencial2());
    EXPECT_FALSE(db.ExisteTabelaSequencial());
    Fila* tudo = db.ListaTudo();
    ASSERT_NE(nullptr, tudo);
    EXPECT_EQ(0, tudo->length());
    struct stat st;
    ASSERT_EQ(0, stat(banco().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ("CREATE TABLE SEQUENCIAL2(CHAVE CHAR(50) PRIMARY KEY NOT NULL, NUMERO INT NOT NULL)",
              sqliteCLI("SELECT sql FROM sqlite_master WHERE name = 'SEQUENCIAL2';"));
}

TEST_F(SequencialDBTeste, TabelaAntigaConvertidaUmaVezSemZerosNaSerie) {
    ASSERT_EQ("", sqliteCLI(SEQUENCIAL_ANTIGA));
    {
        ControleSequencialDB db;
        EXPECT_EQ(1500, db.BuscaNumero("011234567800019523"));
    }
    EXPECT_EQ("011234567800019511=7 0112345678000195210=42 011234567800019523=1500 01987654320001101900=1 "
              "01987654320001102100=999999999",
              linhas("SEQUENCIAL2"));
    std::string antiga = linhas("SEQUENCIAL");
    EXPECT_EQ("12345678000195101001=7 12345678000195201010=42 123456780001952XY003=1500 98765432000110101900=1 "
              "98765432000110201100=999999999",
              antiga);
    // A later construction converts nothing again.
    sqliteCLI("INSERT INTO SEQUENCIAL VALUES ('11111111000191101001', 5); UPDATE SEQUENCIAL2 SET NUMERO = 8 "
              "WHERE CHAVE = '011234567800019511';");
    ControleSequencialDB db;
    // The row added to the old table after the first conversion must stay unconverted, and the 8
    // must not fall back to the old 7. The old table itself is kept, so its list has the five
    // original rows plus the new one.
    EXPECT_EQ(0, db.BuscaNumero("011111111100019111"));
    EXPECT_EQ(8, db.BuscaNumero("011234567800019511"));
    Fila* lista = db.ListaRegistrosTabelaAntiga();
    ASSERT_NE(nullptr, lista);
    EXPECT_EQ(6, lista->length());
    ApagaListaGenerica(lista);
}

// The three long keys differ only in the two dropped characters, so they collapse into one new
// key. In key order their numbers are 50, 900 and 30, so keeping the first or the last read in
// that order would lose 900. The five-character key is too short to convert and is skipped.
TEST_F(SequencialDBTeste, ChavesAntigasQueSeEncontramGuardamOMaior) {
    ASSERT_EQ("", sqliteCLI("CREATE TABLE SEQUENCIAL(CHAVE CHAR(20) PRIMARY KEY NOT NULL, NUMERO INT NOT NULL);"
                            "INSERT INTO SEQUENCIAL VALUES ('12345678000195101001', 900), ('12345678000195199001', 30),"
                            "('12345678000195100001', 50), ('curta', 3);"));
    ControleSequencialDB db;
    EXPECT_EQ("011234567800019511=900", linhas("SEQUENCIAL2"));
}

TEST_F(SequencialDBTeste, LeituraDistingueAusenciaDeFalha) {
    ControleSequencialDB db;
    // Both outputs start with the opposite of the expected values, so the checks fail if LeNumero
    // leaves either untouched when the row is absent.
    int numero = -1;
    bool existe = true;
    EXPECT_TRUE(db.LeNumero("0112345678000195210", &numero, &existe));
    EXPECT_FALSE(existe);
    EXPECT_EQ(0, numero);
    EXPECT_EQ(0, db.BuscaNumero("0112345678000195210"));

    ASSERT_TRUE(db.InsereSequencial("0112345678000195210", 7));
    EXPECT_TRUE(db.LeNumero("0112345678000195210", &numero, &existe));
    EXPECT_TRUE(existe);
    EXPECT_EQ(7, numero);
    EXPECT_EQ(7, db.BuscaNumero("0112345678000195210"));

    // A row holding 0 still exists.
    ASSERT_TRUE(db.InsereSequencial("zero", 0));
    EXPECT_TRUE(db.LeNumero("zero", &numero, &existe));
    EXPECT_TRUE(existe);

    // An update that hits no row succeeds and says so.
    EXPECT_TRUE(db.Atualiza("0112345678000195299", 5));
    EXPECT_EQ(0, db.linhasAlteradas());
    EXPECT_TRUE(db.Atualiza("0112345678000195210", 8));
    EXPECT_EQ(1, db.linhasAlteradas());

    // A taken key: refused and logged, the stored number stays.
    EXPECT_FALSE(db.InsereSequencial("0112345678000195210", 99));
    EXPECT_EQ(8, db.BuscaNumero("0112345678000195210"));
    // Result code 19 is SQLITE_CONSTRAINT, here raised by the primary key on CHAVE.
    std::string log = textoLog();
    EXPECT_NE(std::string::npos,
              log.find("ControleSequencialDB::InsereSequencial - rc=19 zErrMsg=UNIQUE constraint failed: SEQUENCIAL2.CHAVE "
                       "sql=INSERT INTO SEQUENCIAL2 (CHAVE, NUMERO) VALUES (?, ?);"));

    ASSERT_TRUE(db.Select(""));
    Fila* tudo = db.ListaTudo();
    EXPECT_EQ("0112345678000195210=8 zero=0", textos(tudo));
    EXPECT_TRUE(db.Delete("zero"));
    EXPECT_EQ("0112345678000195210=8", textos(db.ListaTudo()));

    // A damaged file is a failure, never "no number" (its log gone with it).
    unlink((banco() + "-wal").c_str());
    unlink((banco() + "-shm").c_str());
    // Without the SQLite header the file is not a database. The earlier read left existe true, so
    // the failed read has to reset it to false.
    escreverArquivo(banco(), std::string(4096, 'x'));
    ControleSequencialDB danificado;
    EXPECT_FALSE(danificado.LeNumero("0112345678000195210", &numero, &existe));
    EXPECT_FALSE(existe);
    EXPECT_EQ(nullptr, danificado.ListaTudo());
}

TEST_F(SequencialDBTeste, ConversaoEsperaOutraConexaoLiberarOBanco) {
    ASSERT_EQ("", sqliteCLI(SEQUENCIAL_ANTIGA));
    sqlite3* outra = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(banco().c_str(), &outra));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(outra, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr));
    // The exclusive lock is already held when this thread starts, so the constructor meets a busy
    // database. It must wait about 300 ms and then convert all five rows; the 250 ms bound leaves
    // slack for the thread starting before the clock.
    std::thread libera([outra] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(outra, "COMMIT;", nullptr, nullptr, nullptr);
    });
    auto inicio = std::chrono::steady_clock::now();
    {
        ControleSequencialDB db;
        EXPECT_EQ(1500, db.BuscaNumero("011234567800019523"));
    }
    auto espera = std::chrono::steady_clock::now() - inicio;
    libera.join();
    sqlite3_close(outra);
    EXPECT_GE(espera, std::chrono::milliseconds(250));
    EXPECT_EQ(5, std::stoi(sqliteCLI("SELECT count(*) FROM SEQUENCIAL2;")));
}
