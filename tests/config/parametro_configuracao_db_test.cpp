/*
 * Runs ParametroConfiguracaoDB against a real SQLite file and compares what its calls return with
 * what other readers see: the sqlite3 shell, a second raw connection, and the fixture's
 * valorBruto, linhas and textoLog helpers. Values go in through Insere or Atualiza and come back
 * through the Busca calls, Existe and Lista, while resultado holds the SQLite code that tells a
 * failure from a missing key. Building the object creates the file, so the tests that need it
 * damaged or its folder absent arrange that first. The last test drives executaSQL directly, on a
 * connection it opens and closes itself.
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "config/banco_sqlite.h"
#include "config/parametro_configuracao_db.h"
#include "foundation/arquivos.h"
#include "foundation/fila.h"
#include "teste_config.h"

using BancoParametros = TesteConfig;

TEST_F(BancoParametros, CriaArquivoETabelaComADDLExataSoParaODono) {
    ASSERT_FALSE(existe(caminhoBanco()));
    { ParametroConfiguracaoDB db; }
    ASSERT_TRUE(existe(caminhoBanco()));

    // The 0777 mask drops the file type bits from st_mode, leaving only permissions; 0600 is read
    // and write for the owner and nothing for others.
    struct stat st;
    ASSERT_EQ(0, stat(caminhoBanco().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);

    // The sqlite3 shell is an independent reader of the schema.
    std::string schema = saidaComando("sqlite3 '" + caminhoBanco() + "' .schema");
    EXPECT_EQ("CREATE TABLE PARAMETRO(NOME CHAR(200) PRIMARY KEY NOT NULL, VALOR CHAR(2000) NOT NULL);", schema);

    // A second object finds the table and creates nothing (no error line).
    { ParametroConfiguracaoDB db; }
    EXPECT_EQ(schema, saidaComando("sqlite3 '" + caminhoBanco() + "' .schema"));
    EXPECT_EQ(std::string::npos, textoLog().find("ParametroConfiguracaoDB::Create"));
}

TEST_F(BancoParametros, OArquivoFicaNoDiretorioDaAplicacaoMesmoAntesDoArranque) {
    // Before start-up "$APPDIR" would expand to nothing; the database must
    // still go to the application directory.
    diretorios().defineAplicacao(nullptr);
    {
        ParametroConfiguracaoDB db;
        EXPECT_EQ(caminhoBanco(), db.caminhoBanco());
    }
    // The first object is already destroyed here, so the second one resolves its path from the
    // restored directory alone.
    configura_diretorio_app_padrao();
    ParametroConfiguracaoDB db;
    EXPECT_EQ(caminhoBanco(), db.caminhoBanco());
}

TEST_F(BancoParametros, ValoresVoltamExatamenteComoForamGravados) {
    const char* valores[] = {
        "aspas \"duplas\" e 'simples'",
        "a;b;c",
        "linha1\nlinha2\r\nlinha3",
        "'); DROP TABLE PARAMETRO; --",
        "acentuação ção ÑÜ",
        "",
        "%s%n%d",
    };
    ParametroConfiguracaoDB db;
    int i = 0;
    for (const char* v : valores) {
        // The key carries both kinds of quote as well, for example CHAVE_0'", and the counter
        // keeps keys distinct because NOME is the primary key.
        std::string nome = "CHAVE_" + std::to_string(i++) + "'\"";
        ASSERT_TRUE(db.Insere(nome.c_str(), v)) << v;
        char* lido = db.BuscaParametroStr(nome.c_str());
        ASSERT_NE(nullptr, lido) << v;
        EXPECT_STREQ(v, lido);
        EXPECT_EQ(v, valorBruto(nome));
    }
    // One row per value also shows that the DROP TABLE text was stored as data.
    EXPECT_EQ((size_t)i, linhas().size());
}

TEST_F(BancoParametros, ChavesSaoTextoSensivelACaixa) {
    ParametroConfiguracaoDB db;
    // A column with numeric affinity would turn both "007" and "7" into 7, and the second insert
    // would then break the primary key.
    ASSERT_TRUE(db.Insere("007", "zeros"));
    ASSERT_TRUE(db.Insere("7", "sem zeros"));
    ASSERT_TRUE(db.Insere("log_nivel", "minusculo"));
    EXPECT_STREQ("zeros", db.BuscaParametroStr("007"));
    EXPECT_STREQ("sem zeros", db.BuscaParametroStr("7"));
    EXPECT_EQ(nullptr, db.BuscaParametroStr("LOG_NIVEL"));
    EXPECT_FALSE(db.Existe("07"));
}

TEST_F(BancoParametros, SelectVazioListaTudo) {
    ParametroConfiguracaoDB db;
    // An empty name means no filter, so Existe("") asks whether the table has at least one row.
    EXPECT_FALSE(db.Existe(""));
    Fila* lista = db.Lista();
    ASSERT_NE(nullptr, lista);
    EXPECT_EQ(0, lista->length());

    db.Insere("A", "1");
    db.Insere("B", "2");
    EXPECT_TRUE(db.Existe(""));
    lista = db.Lista();
    ASSERT_NE(nullptr, lista);
    ASSERT_EQ(2, lista->length());
    ParametroConfiguracao* r = static_cast<ParametroConfiguracao*>(lista->peek(1));
    EXPECT_STREQ("B", r->NOME);
    EXPECT_STREQ("2", r->VALOR);
    // Without a filter the value of either row is accepted, so the test does not depend on which
    // one the query yields first.
    char* primeiro = db.BuscaParametroStr("");
    ASSERT_NE(nullptr, primeiro);
    EXPECT_TRUE(strcmp(primeiro, "1") == 0 || strcmp(primeiro, "2") == 0);
}

TEST_F(BancoParametros, LeituraNumerica) {
    // Leading blanks and one sign are accepted, then digits up to the first other character:
    // "12abc" gives 12, while "- 5" gives 0 because a blank follows the sign. Numbers outside int
    // stop at its limits instead of wrapping.
    struct {
        const char* valor;
        int esperado;
    } casos[] = {
        {"abc", 0},      {"12abc", 12}, {"  -34", -34},          {"\t+7", 7},
        {"", 0},         {"- 5", 0},    {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
        {"0012", 12},    {"3.9", 3},
    };
    ParametroConfiguracaoDB db;
    for (auto& c : casos) {
        // The empty value needs a named key, since an empty name would read without a filter.
        ASSERT_TRUE(db.Insere(c.valor[0] ? c.valor : "<vazio>", c.valor));
        EXPECT_EQ(c.esperado, db.BuscaParametroNum(c.valor[0] ? c.valor : "<vazio>")) << "[" << c.valor << "]";
    }
    EXPECT_EQ(0, db.BuscaParametroNum("AUSENTE"));
}

TEST_F(BancoParametros, AtualizaEExcluiSemLinhaNadaMudam) {
    ParametroConfiguracaoDB db;
    db.Insere("X", "1");
    // SQLite reports success for an UPDATE or DELETE that matches no row, so true means the
    // command ran, not that something changed.
    EXPECT_TRUE(db.Atualiza("NAO_HA", "2"));
    EXPECT_TRUE(db.Update("NAO_HA", "2"));
    EXPECT_TRUE(db.Delete("NAO_HA"));
    EXPECT_TRUE(db.Exclui("NAO_HA"));
    ASSERT_EQ(1u, linhas().size());
    EXPECT_EQ("1", valorBruto("X"));

    EXPECT_TRUE(db.Atualiza("X", "3"));
    EXPECT_EQ("3", valorBruto("X"));
    EXPECT_TRUE(db.Exclui("X"));
    EXPECT_TRUE(linhas().empty());
}

TEST_F(BancoParametros, InsereDuplicadoFalhaERegistraOComandoSemValores) {
    ParametroConfiguracaoDB db;
    ASSERT_TRUE(db.Insere("CHAVE", "original"));
    EXPECT_FALSE(db.Insere("CHAVE", "valor-secreto-novo"));
    EXPECT_EQ(SQLITE_CONSTRAINT, db.resultado());
    EXPECT_EQ("original", valorBruto("CHAVE"));

    std::string log = textoLog();
    // The statement is logged with its ?1 and ?2 placeholders, which is what keeps the bound
    // values out of the log. SQLITE_CONSTRAINT is the 19 shown as rc.
    EXPECT_NE(std::string::npos,
              log.find("|erro|ParametroConfiguracaoDB::Insere - rc=19 zErrMsg=UNIQUE constraint failed: PARAMETRO.NOME "
                       "sql=INSERT INTO PARAMETRO (NOME, VALOR) VALUES (?1, ?2);\r\n"))
        << log;
    EXPECT_EQ(std::string::npos, log.find("valor-secreto-novo"));
}

TEST_F(BancoParametros, ValorMaiorQueAColunaVoltaCortado) {
    // SQLite does not enforce the length in CHAR(2000), so all 2500 characters are stored and the
    // cut to 2000 happens on reading.
    std::string longo(2500, 'x');
    ParametroConfiguracaoDB db;
    ASSERT_TRUE(db.Insere("LONGO", longo.c_str()));
    EXPECT_EQ(longo, valorBruto("LONGO"));
    EXPECT_EQ(2000u, strlen(db.BuscaParametroStr("LONGO")));
}

TEST_F(BancoParametros, BancoTravadoPorOutraConexaoEhAguardado) {
    { ParametroConfiguracaoDB db; db.Insere("CHAVE", "valor"); }

    sqlite3* outro = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(caminhoBanco().c_str(), &outro));
    // The change stays uncommitted under an exclusive lock, so the store can return "novo" only if
    // it waits for the COMMIT.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(outro, "BEGIN EXCLUSIVE; UPDATE PARAMETRO SET VALOR='novo' WHERE NOME='CHAVE';",
                                      nullptr, nullptr, nullptr));
    std::thread libera([outro] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(outro, "COMMIT;", nullptr, nullptr, nullptr);
    });

    // The clock starts after the thread does, so part of its 300 ms may already have passed; the
    // lower bound of 250 ms allows for that.
    auto inicio = std::chrono::steady_clock::now();
    ParametroConfiguracaoDB db;
    char* lido = db.BuscaParametroStr("CHAVE");
    auto espera = std::chrono::steady_clock::now() - inicio;
    // The join comes before closing the connection the thread still uses, and before the ASSERT,
    // whose early return would destroy a joinable thread and end the process.
    libera.join();
    sqlite3_close(outro);

    ASSERT_NE(nullptr, lido) << "a locked database is not an absent key";
    EXPECT_STREQ("novo", lido);
    EXPECT_GE(espera, std::chrono::milliseconds(250));
    // Code 5 is SQLITE_BUSY; a lock that was waited out must leave no error line.
    EXPECT_EQ(std::string::npos, textoLog().find("rc=5"));
}

TEST_F(BancoParametros, ArquivoDanificadoEhFalhaNaoAusencia) {
    // A block of Z has no SQLite header, so the file opens but the first query reports
    // SQLITE_NOTADB, code 26.
    escreverArquivo(caminhoBanco(), std::string(4096, 'Z'));
    ParametroConfiguracaoDB db;
    EXPECT_EQ(nullptr, db.BuscaParametroStr("CHAVE"));
    EXPECT_EQ(SQLITE_NOTADB, db.resultado());
    EXPECT_FALSE(db.Existe("CHAVE"));
    // A failed listing is null, unlike the list of length 0 that an empty table gives.
    EXPECT_EQ(nullptr, db.Lista());
    EXPECT_FALSE(db.Insere("CHAVE", "x"));
    // Nothing tried to create a table over the damaged file.
    EXPECT_EQ(std::string(4096, 'Z'), lerArquivo(caminhoBanco()));
    std::string log = textoLog();
    EXPECT_NE(std::string::npos, log.find("ParametroConfiguracaoDB::Existe - rc=26"));
    EXPECT_EQ(std::string::npos, log.find("ParametroConfiguracaoDB::Create"));
}

TEST_F(BancoParametros, DiretorioInexistenteFalhaSemCriarNadaForaDele) {
    // SQLite can create a missing file but not the folder that should hold it.
    removeRecursivo(app);
    ParametroConfiguracaoDB db;
    EXPECT_FALSE(db.Insere("A", "1"));
    EXPECT_EQ(nullptr, db.BuscaParametroStr("A"));
    EXPECT_EQ(SQLITE_CANTOPEN, db.resultado());
    EXPECT_FALSE(existe(app));
}

// The runner on its own: binding, row shape and refusal of a second statement.
TEST_F(BancoParametros, ExecutorLigaValoresERecusaSegundoComando) {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, abreBancoSQLite(caminhoBanco().c_str(), &db));
    char* erro = nullptr;
    EXPECT_EQ(SQLITE_OK, executaSQL(db, "CREATE TABLE T(A TEXT, B INT);", nullptr, 0, nullptr, nullptr, &erro));
    ValorSQL v[] = {"x'y", 42};
    EXPECT_EQ(SQLITE_OK, executaSQL(db, "INSERT INTO T VALUES (?1, ?2);", v, 2, nullptr, nullptr, &erro));
    ValorSQL nulo[] = {ValorSQL::nulo(), 7};
    EXPECT_EQ(SQLITE_OK, executaSQL(db, "INSERT INTO T VALUES (?1, ?2);", nulo, 2, nullptr, nullptr, &erro));

    std::vector<std::string> lidos;
    // The lambda captures nothing so that it converts to a plain function pointer; its state
    // travels through ctx. A NULL column arrives as a null pointer and must be tested before it is
    // made into a string.
    auto cb = [](void* ctx, int n, char** valores, char** nomes) -> int {
        auto* l = static_cast<std::vector<std::string>*>(ctx);
        for (int i = 0; i < n; ++i) l->push_back(std::string(nomes[i]) + "=" + (valores[i] ? valores[i] : "NULL"));
        return 0;
    };
    EXPECT_EQ(SQLITE_OK, executaSQL(db, "SELECT * FROM T ORDER BY B;", nullptr, 0, cb, &lidos, &erro));
    EXPECT_EQ((std::vector<std::string>{"A=NULL", "B=7", "A=x'y", "B=42"}), lidos);

    EXPECT_EQ(SQLITE_MISUSE, executaSQL(db, "SELECT 1; DELETE FROM T;", nullptr, 0, nullptr, nullptr, &erro));
    // The message belongs to the caller, who frees it with sqlite3_free and clears the pointer
    // before the next call.
    sqlite3_free(erro);
    erro = nullptr;
    EXPECT_EQ(SQLITE_RANGE, executaSQL(db, "SELECT ?1;", nullptr, 0, nullptr, nullptr, &erro));
    sqlite3_free(erro);
    erro = nullptr;
    auto para = [](void*, int, char**, char**) -> int { return 1; };
    // A callback that returns non-zero stops the query with SQLITE_ABORT. It needs a row to be
    // called at all, so this also shows that the refused DELETE removed nothing.
    EXPECT_EQ(SQLITE_ABORT, executaSQL(db, "SELECT * FROM T;", nullptr, 0, para, nullptr, &erro));
    sqlite3_free(erro);
    sqlite3_close(db);
}
