/*
 * Checks how the NFCe, NFe and DE controllers propose, store and reserve document numbers, using a
 * second SQLite connection to prepare and inspect SEQUENCIAL2. BuscaNumeroNF proposes a number and
 * may change the series text in the caller's buffer, but stores nothing; GravaNumeroNF must follow
 * for the next proposal to advance. ReservaNumeroNF does both for DE. Configured initial numbers
 * override the stored sequence until ExcluiSerieSequencialIniciais removes them. Damaged, locked
 * and write-refusing databases check that a failure is never mistaken for an unused series, which
 * would restart at 1 and repeat numbers.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "config/estado.h"
#include "config/teste_config.h"
#include "ledger/controle_sequencial.h"

namespace {

const char* const CNPJ = "12345678000195";

class SequencialTeste : public TesteConfig {
protected:
    std::string banco() const { return app + "ControleSequencial.db"; }

    // Direct access to the sequence table, beside the code under test.
    bool sql(const std::string& texto) {
        // sqlite3_open can leave a handle even when it fails, so the close below runs on both
        // outcomes.
        sqlite3* db = nullptr;
        bool ok = sqlite3_open(banco().c_str(), &db) == SQLITE_OK &&
                  sqlite3_exec(db, texto.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return ok;
    }
    // Seeds one counter, replacing a row with the same key. It creates the table itself because a
    // test may call it before any controller has touched the database. A failed ASSERT returns
    // from this helper only, not from the calling test.
    void guarda(const std::string& chave, long numero) {
        ASSERT_TRUE(sql("CREATE TABLE IF NOT EXISTS SEQUENCIAL2(CHAVE CHAR(50) PRIMARY KEY NOT NULL, NUMERO INT NOT NULL);"
                        "INSERT OR REPLACE INTO SEQUENCIAL2 VALUES ('" + chave + "', " + std::to_string(numero) + ");"));
    }
    // Returns -1 when the file, table or row is missing, which keeps absence apart from a stored
    // 0. Opening read-only means that looking cannot create the database.
    long lido(const std::string& chave) {
        sqlite3* db = nullptr;
        long r = -1;
        if (sqlite3_open_v2(banco().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT NUMERO FROM SEQUENCIAL2 WHERE CHAVE = ?", -1, &st, nullptr) == SQLITE_OK) {
                sqlite3_bind_text(st, 1, chave.c_str(), -1, SQLITE_TRANSIENT);
                if (sqlite3_step(st) == SQLITE_ROW) r = sqlite3_column_int64(st, 0);
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return r;
    }
    // Joins the parts without separators or padding: prefix 01, ambiente 2 and series 1 give
    // 011234567800019521.
    static std::string chaveBR(const char* prefixo, int ambiente, int serie) {
        return std::string(prefixo) + CNPJ + std::to_string(ambiente) + std::to_string(serie);
    }
    // The controllers read their initial numbers from this shared global configuration, so
    // parameters written here reach objects that already exist.
    Configura* cfg() { return geral.configuracao; }
};

// The number handed out, 0 for none; the caller's series text in *serieSaida.
unsigned long numera(ControleSequencial& c, const char* serie, unsigned long pedido, std::string* serieSaida = nullptr,
                     const char* cnpj = CNPJ, int uf = 35) {
    // The buffer is writable because the controller may normalise the series or move on to another
    // one. Whatever it leaves there must match the series in the returned record, which the caller
    // owns and deletes.
    char buffer[8];
    snprintf(buffer, sizeof(buffer), "%s", serie);
    std::unique_ptr<info_serie> r(c.BuscaNumeroNF(2, (char*)cnpj, buffer, pedido, uf));
    if (serieSaida) *serieSaida = buffer;
    if (!r) return 0;
    EXPECT_STREQ(buffer, r->serie);
    EXPECT_STREQ(cnpj, r->cnpj);
    EXPECT_EQ(2, r->ambiente);
    return r->numeroNF;
}

// Lets one test body run for both Brazilian models, whose stored keys differ in their prefix. The
// function pointer builds a new controller that the caller must delete.
struct Modelo {
    const char* nome;
    const char* prefixo;
    ControleSequencial* (*cria)();
};
const Modelo modelos[] = {
    {"NFCe", "01", [] { return (ControleSequencial*)new ControleSequencialNFCe(); }},
    {"NFe", "11", [] { return (ControleSequencial*)new ControleSequencialNFe(); }},
};

}  // namespace

// The result is the larger of the stored number plus one and the requested number: with 41 stored,
// a request of 100 gives 100 and a request of 30 gives 42. Series outside 1 to 900, or not
// numeric, fall back to series 1.
TEST_F(SequencialTeste, NumeracaoPorSerieTabela) {
    struct Caso {
        const char* descricao;
        // A series holding 999999999 is full, so numbering moves to the next one: 98 and 99 full
        // lead to 100 at number 1. The request is dropped on the way, so series 7 full with a
        // request of 500 gives 11 when series 8 holds 10. Series 900 has no successor and the call
        // is refused.
        std::vector<std::pair<int, long>> guardados;   // series, stored number
        const char* serie;
        // A request above 999999999 is refused outright, even when the series still has room;
        // 999999999 itself is accepted.
        unsigned long pedido;
        const char* serieEsperada;
        unsigned long esperado;   // 0: refused
    } casos[] = {
        {"primeiro numero", {}, "1", 0, "1", 1},
        {"seguinte", {{1, 41}}, "1", 0, "1", 42},
        {"pedido maior vence", {{1, 41}}, "1", 100, "1", 100},
        {"pedido menor nao volta", {{1, 41}}, "1", 30, "1", 42},
        {"pedido sem guardado", {}, "1", 77, "1", 77},
        {"serie 0", {{1, 41}}, "0", 500, "1", 42},
        {"serie 901", {{1, 41}}, "901", 0, "1", 42},
        {"serie negativa", {{1, 41}}, "-5", 0, "1", 42},
        {"serie nao numerica", {{1, 41}}, "abc", 0, "1", 42},
        {"zeros a esquerda", {{7, 5}}, "007", 0, "7", 6},
        {"ultimo da serie", {{7, 999999998}}, "7", 0, "7", 999999999},
        {"serie cheia passa a seguinte", {{7, 999999999}}, "7", 0, "8", 1},
        {"seguinte ja usada", {{7, 999999999}, {8, 10}}, "7", 500, "8", 11},
        {"duas cheias", {{98, 999999999}, {99, 999999999}}, "98", 0, "100", 1},
        {"pedido acima do limite", {{1, 41}}, "1", 1000000000UL, "1", 0},
        {"pedido no limite", {}, "1", 999999999UL, "1", 999999999},
        {"ultima serie cheia", {{900, 999999999}}, "900", 0, "900", 0},
        {"todas as ultimas cheias", {{899, 999999999}, {900, 999999999}}, "899", 0, "899", 0},
    };
    for (const Modelo& m : modelos) {
        for (const Caso& c : casos) {
            // Dropping the table isolates each case, since a counter left by the previous one
            // would change the expected number.
            ASSERT_TRUE(sql("DROP TABLE IF EXISTS SEQUENCIAL2;"));
            for (auto& g : c.guardados) guarda(chaveBR(m.prefixo, 2, g.first), g.second);
            std::unique_ptr<ControleSequencial> controle(m.cria());
            std::string serie;
            auto inicio = std::chrono::steady_clock::now();
            EXPECT_EQ(c.esperado, numera(*controle, c.serie, c.pedido, &serie)) << m.nome << ": " << c.descricao;
            // Bounds the walk over full series, so a search that fails to stop at series 900
            // promptly is noticed.
            EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(5)) << c.descricao;
            if (c.esperado) {
                EXPECT_EQ(c.serieEsperada, serie) << m.nome << ": " << c.descricao;
            }
            // Proposing stores nothing.
            if (c.guardados.empty()) {
                // The cases without stored rows all ask for series 1, so this is the key a
                // premature store would have created.
                EXPECT_EQ(-1, lido(chaveBR(m.prefixo, 2, 1))) << c.descricao;
            }
        }
    }
    std::string log = textoLog();
    EXPECT_NE(std::string::npos, log.find("ControleSequencialNFCe::BuscaNumeroNF - inicializou serie=1 sequencial=1 ambiente=2 "
                                          "cnpj=12345678000195"));
    EXPECT_NE(std::string::npos, log.find("ControleSequencialNFe::BuscaNumeroNF : definiu número 42 para série 1"));
    EXPECT_NE(std::string::npos, log.find("ControleSequencialNFCe::BuscaNumeroNF - numeracao esgotada ate a serie=900"));
}

TEST_F(SequencialTeste, CnpjQueNaoSaoCatorzeDigitosRecusados) {
    ControleSequencialNFCe c;
    // These have 13 digits, 15 digits, a letter in the last place, path characters and no text at
    // all. The CNPJ becomes part of the database key and of the legacy file name, so anything but
    // 14 digits must be rejected by reading and storing alike.
    for (const char* cnpj : {"1234567800019", "123456780001955", "1234567800019A", "../../etc/pas", ""}) {
        char serie[8] = "1";
        EXPECT_EQ(nullptr, c.BuscaNumeroNF(2, (char*)cnpj, serie, 0, 35)) << cnpj;
        EXPECT_EQ(0ul, c.BuscaUltimoNumeroNF(2, (char*)cnpj, serie));
        info_serie info;
        info.cnpj = strdup(cnpj);
        info.serie = strdup("1");
        info.numeroNF = 5;
        info.ambiente = 2;
        // GravaNumeroNF reports failure as 1 and success as 0, the reverse of a boolean result.
        EXPECT_EQ(1, c.GravaNumeroNF(&info)) << cnpj;
    }
    char serie[8] = "1";
    EXPECT_EQ(nullptr, c.BuscaNumeroNF(2, nullptr, serie, 0, 35));
    EXPECT_EQ(1, c.GravaNumeroNF(nullptr));
}

TEST_F(SequencialTeste, GravaCriaALinhaQueFaltaELeUltimo) {
    for (const Modelo& m : modelos) {
        std::unique_ptr<ControleSequencial> c(m.cria());
        info_serie info;
        info.cnpj = strdup(CNPJ);
        info.serie = strdup("5");
        info.ambiente = 2;
        info.numeroNF = 10;
        EXPECT_EQ(0, c->GravaNumeroNF(&info));
        EXPECT_EQ(10, lido(chaveBR(m.prefixo, 2, 5)));
        char serie[8] = "5";
        EXPECT_EQ(10ul, c->BuscaUltimoNumeroNF(2, (char*)CNPJ, serie));
        // The host may redefine a sequence downward.
        info.numeroNF = 3;
        // Storing does not compare with the current value, unlike proposing, which never goes
        // below the stored number plus one. Here 10 is replaced by 3.
        EXPECT_EQ(0, c->GravaNumeroNF(&info));
        EXPECT_EQ(3, lido(chaveBR(m.prefixo, 2, 5)));
        // "05" is the same series.
        free(info.serie);
        info.serie = strdup("05");
        info.numeroNF = 4;
        EXPECT_EQ(0, c->GravaNumeroNF(&info));
        EXPECT_EQ(4, lido(chaveBR(m.prefixo, 2, 5)));
        strcpy(serie, "6");
        // A series without a row answers 0, and this read must not be taken for an error.
        EXPECT_EQ(0ul, c->BuscaUltimoNumeroNF(2, (char*)CNPJ, serie));
        // Beyond the limit nothing is stored.
        info.numeroNF = 1000000000UL;
        EXPECT_EQ(1, c->GravaNumeroNF(&info));
        EXPECT_EQ(4, lido(chaveBR(m.prefixo, 2, 5)));
    }
    std::string log = textoLog();
    EXPECT_NE(std::string::npos, log.find("|erro|ControleSequencialNFCe::GravaNumeroNF - numero != info->numeroNF numero=0\r\n"));
    EXPECT_NE(std::string::npos, log.find("|erro|ControleSequencialNFe::GravaNumeroNF - numero != info->numeroNF numero=0\r\n"));
    EXPECT_NE(std::string::npos, log.find("ControleSequencialNFCe::GravaNumeroNF - salvando serie=5 sequencial=10 ambiente=2 "
                                          "cnpj=12345678000195"));
}

TEST_F(SequencialTeste, GravaQueNaoGuardouRelataFalha) {
    ControleSequencialNFCe c;
    info_serie info;
    info.cnpj = strdup(CNPJ);
    info.serie = strdup("1");
    info.ambiente = 2;
    info.numeroNF = 10;
    // No row yet and the insert refused: the store must not claim success.
    ASSERT_TRUE(sql("CREATE TABLE SEQUENCIAL2(CHAVE CHAR(50) PRIMARY KEY NOT NULL, NUMERO INT NOT NULL);"
                    "CREATE TRIGGER recusa_insert BEFORE INSERT ON SEQUENCIAL2 BEGIN SELECT RAISE(ABORT, 'sem espaco'); END;"));
    // The update finds no row and the fallback insert is aborted by the trigger. Looking only at
    // the update's success would wrongly report the number as stored.
    EXPECT_EQ(1, c.GravaNumeroNF(&info));
    // A row exists and the update refused.
    ASSERT_TRUE(sql("DROP TRIGGER recusa_insert; INSERT INTO SEQUENCIAL2 VALUES ('" + chaveBR("01", 2, 1) + "', 5);"
                    "CREATE TRIGGER recusa_update BEFORE UPDATE ON SEQUENCIAL2 BEGIN SELECT RAISE(ABORT, 'sem espaco'); END;"));
    EXPECT_EQ(1, c.GravaNumeroNF(&info));
    EXPECT_EQ(5, lido(chaveBR("01", 2, 1)));
    ASSERT_TRUE(sql("DROP TRIGGER recusa_update;"));
    // The same controller and record succeed once the trigger is gone, so an earlier failure
    // leaves nothing behind that blocks a retry.
    EXPECT_EQ(0, c.GravaNumeroNF(&info));
    EXPECT_EQ(10, lido(chaveBR("01", 2, 1)));
}

// Treating an unreadable table as an empty one would propose 1 again although 41 was already used.
// The Brazilian and DE controllers both have to return no record instead.
TEST_F(SequencialTeste, LeituraQueFalhaNaoRecomecaDoUm) {
    ControleSequencialNFCe c;
    guarda(chaveBR("01", 2, 1), 41);
    escreverArquivo(banco(), std::string(4096, 'x'));
    EXPECT_EQ(0ul, numera(c, "1", 0));
    char serie[8] = "1";
    EXPECT_EQ(nullptr, c.BuscaRegistroSerie(2, serie, (char*)CNPJ, 35));
    ControleSequencialDE de;
    char serieDE[4] = "00";
    EXPECT_EQ(nullptr, de.BuscaNumeroNF(1, (char*)"80012345", (char*)"1", (char*)"001", (char*)"12345678", serieDE, 0));
    EXPECT_NE(std::string::npos,
              textoLog().find("ControleSequencialNFCe::BuscaNumeroNF - sequencial da serie=1 nao pode ser lido"));
}

TEST_F(SequencialTeste, BancoTravadoAtrasaMasNaoRecomeca) {
    guarda(chaveBR("01", 2, 1), 41);
    sqlite3* outra = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(banco().c_str(), &outra));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(outra, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr));
    // The pointer is captured by value, and the main thread leaves this connection alone until the
    // join. The waiting read starts while the counter is still 41.
    std::thread libera([outra] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(outra, "UPDATE SEQUENCIAL2 SET NUMERO = 50; COMMIT;", nullptr, nullptr, nullptr);
    });
    ControleSequencialNFCe c;
    auto inicio = std::chrono::steady_clock::now();
    char serie[8] = "1";
    std::unique_ptr<info_serie> r(c.BuscaNumeroNF(2, (char*)CNPJ, serie, 0, 35));
    auto espera = std::chrono::steady_clock::now() - inicio;
    // Joined before the next ASSERT: a fatal failure returns from the test, and destroying a
    // thread that is still joinable would terminate the process.
    libera.join();
    sqlite3_close(outra);
    ASSERT_NE(nullptr, r);
    // The other connection commits 50 before letting go, so 51 proves that the read happened after
    // the commit. An old value would have given 42, and a lock taken for absence would have given
    // 1.
    EXPECT_EQ(51ul, r->numeroNF);
    EXPECT_GE(espera, std::chrono::milliseconds(250));

    // The store waits the same way.
    ASSERT_EQ(SQLITE_OK, sqlite3_open(banco().c_str(), &outra));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(outra, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr));
    std::thread libera2([outra] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(outra, "COMMIT;", nullptr, nullptr, nullptr);
    });
    EXPECT_EQ(0, c.GravaNumeroNF(r.get()));
    libera2.join();
    sqlite3_close(outra);
    EXPECT_EQ(51, lido(chaveBR("01", 2, 1)));
}

// A configured number is handed out exactly as written, not increased by one: 500 is proposed
// although series 3 holds 1000. Storing it lowers the counter, and removing both parameters lets
// normal numbering go on from there with 501.
TEST_F(SequencialTeste, NumeroInicialConfiguradoVaiParaBaixoEApagaDepois) {
    for (const Modelo& m : modelos) {
        std::string sufixo = std::string(m.prefixo) == "01" ? "NFCE" : "NFE";
        std::string chaveSerie = "SERIE_INICIAL_" + sufixo;
        std::string chaveSequencial = "SEQUENCIAL_INICIAL_" + sufixo;
        // The prefix in the key keeps the counters of the two models apart, so the second pass
        // does not see what the first one stored.
        guarda(chaveBR(m.prefixo, 2, 3), 1000);
        guarda(chaveBR(m.prefixo, 2, 2), 20);
        std::unique_ptr<ControleSequencial> c(m.cria());

        // Series 3: the configured number itself, even below the stored one.
        cfg()->GravaParametro(chaveSerie.c_str(), "3");
        cfg()->GravaParametro(chaveSequencial.c_str(), "500");
        char serie[8] = "3";
        std::unique_ptr<info_serie> r(c->BuscaNumeroNF(2, (char*)CNPJ, serie, 0, 35));
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(500ul, r->numeroNF) << m.nome;
        EXPECT_EQ(0, c->GravaNumeroNF(r.get()));
        EXPECT_EQ(0, c->ExcluiSerieSequencialIniciais());
        EXPECT_FALSE(cfg()->ParametroExiste(chaveSerie.c_str()));
        EXPECT_FALSE(cfg()->ParametroExiste(chaveSequencial.c_str()));
        EXPECT_EQ(500, lido(chaveBR(m.prefixo, 2, 3)));
        EXPECT_EQ(501ul, numera(*c, "3", 0));

        // Another series does not take it, and the keys go all the same.
        cfg()->GravaParametro(chaveSerie.c_str(), "3");
        cfg()->GravaParametro(chaveSequencial.c_str(), "500");
        strcpy(serie, "2");
        // The configured pair names series 3, so series 2 ignores it and continues from 20 to 21.
        // Removal does not depend on whether the pair was used.
        r.reset(c->BuscaNumeroNF(2, (char*)CNPJ, serie, 0, 35));
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(21ul, r->numeroNF);
        EXPECT_EQ(0, c->GravaNumeroNF(r.get()));
        c->ExcluiSerieSequencialIniciais();
        EXPECT_FALSE(cfg()->ParametroExiste(chaveSerie.c_str()));
        EXPECT_FALSE(cfg()->ParametroExiste(chaveSequencial.c_str()));

        // A configured number beyond the limit is not used.
        cfg()->GravaParametro(chaveSerie.c_str(), "2");
        cfg()->GravaParametro(chaveSequencial.c_str(), "1000000000");
        // The pair now matches the series but exceeds 999999999, so the stored 21 decides and the
        // answer is 22.
        EXPECT_EQ(22ul, numera(*c, "2", 0)) << m.nome;
        c->ExcluiSerieSequencialIniciais();
    }
    EXPECT_NE(std::string::npos,
              textoLog().find("ControleSequencialNFCe::ExcluiSerieSequencialIniciais - excluindo serie/sequencial iniciais "
                              "serie=3 sequencial=500"));
}

TEST_F(SequencialTeste, SequenciaDoArquivoLegadoImportadaUmaVez) {
    // After the CNPJ the name carries state code 35, series 1 and ambiente 2. The content ends in
    // a line break, which must not disturb reading the number.
    escreverArquivo(base + "kvfreg_RegNFCe" + CNPJ + "3512", "1234\n");
    ControleSequencialNFe nfe;
    EXPECT_EQ(1ul, numera(nfe, "1", 0));   // NF-e has no legacy sequences

    ControleSequencialNFCe c;
    char serie[8] = "1";
    // Looking up the series is enough to import it: the record carries 1234 and the row is written
    // at once, without a call to GravaNumeroNF.
    std::unique_ptr<info_serie> r(c.BuscaRegistroSerie(2, serie, (char*)CNPJ, 35));
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(1234ul, r->numeroNF);
    EXPECT_EQ(1234, lido(chaveBR("01", 2, 1)));
    EXPECT_EQ(1235ul, numera(c, "1", 0));
    // The import leaves the legacy file in place; numbering continues from the database row.
    // Series 2 has no such file and therefore starts at 1.
    EXPECT_TRUE(existe(base + "kvfreg_RegNFCe" + CNPJ + "3512"));
    // Another state code names another legacy file.
    EXPECT_EQ(1ul, numera(c, "2", 0, nullptr, CNPJ, 35));
}

TEST_F(SequencialTeste, DENumeraPorSerieDeLetras) {
    ControleSequencialDE c;
    char ruc[] = "80012345", est[] = "1", pto[] = "001", timbrado[] = "12345678";
    // The part of the key shared by all cases, ending in ambiente 1. The series letters are
    // appended to it, so an empty series is stored under the bare prefix.
    const std::string prefixo = "26" + std::string("80012345") + "0000000001" + "001" + "12345678" + "1";
    // The DE counterpart of numera, returning 0 for a refusal. A DE record identifies the issuer
    // by ruc and leaves cnpj null.
    auto numeraDE = [&](const char* serieIn, unsigned long pedido, std::string* serieOut) -> unsigned long {
        char serie[8];
        snprintf(serie, sizeof(serie), "%s", serieIn);
        std::unique_ptr<info_serie> r(c.BuscaNumeroNF(1, ruc, est, pto, timbrado, serie, pedido));
        if (serieOut) *serieOut = serie;
        if (!r) return 0;
        EXPECT_STREQ(serie, r->serie);
        EXPECT_STREQ("80012345", r->ruc);
        EXPECT_EQ(nullptr, r->cnpj);
        return r->numeroNF;
    };
    // A DE series is two capital letters or 00. Lower case and digits become 00, and longer text
    // is cut to two letters. A series is full at 9999999 and the next one takes over: 00 leads to
    // AA and AZ to BA, while ZZ ends in a refusal.
    struct Caso {
        const char* descricao;
        // An empty series and 00 share one counter, although older rows may exist under both
        // spellings. The larger wins: 3 under 00 and 5 under the empty spelling give 6. The caller
        // still gets back the spelling it passed in.
        std::vector<std::pair<const char*, long>> guardados;
        const char* serie;
        unsigned long pedido;
        const char* serieEsperada;
        unsigned long esperado;
    } casos[] = {
        {"primeiro", {}, "AB", 0, "AB", 1},
        {"seguinte", {{"AB", 41}}, "AB", 0, "AB", 42},
        {"minusculas viram 00", {{"00", 7}}, "ab", 0, "00", 8},
        {"digitos viram 00", {}, "12", 0, "00", 1},
        {"cortada em duas letras", {{"AB", 3}}, "ABC", 0, "AB", 4},
        {"00 cheia passa a AA", {{"00", 9999999}}, "00", 0, "AA", 1},
        {"AZ cheia passa a BA", {{"AZ", 9999999}, {"BA", 4}}, "AZ", 0, "BA", 5},
        {"ZZ cheia esgota", {{"ZZ", 9999999}}, "ZZ", 0, "ZZ", 0},
        {"pedido acima do limite", {}, "AB", 10000000UL, "AB", 0},
        {"pedido maior vence", {{"AB", 41}}, "AB", 9999999UL, "AB", 9999999},
        // One counter however an empty series is spelt; both counters of an
        // older database: the higher goes on.
        {"sem serie e a serie 00", {{"00", 7}}, "", 0, "", 8},
        {"00 segue a grafia vazia", {{"", 5}}, "00", 0, "00", 6},
        {"as duas grafias: a maior", {{"00", 3}, {"", 5}}, "", 0, "", 6},
        {"as duas grafias: a maior em 00", {{"00", 9}, {"", 5}}, "00", 0, "00", 10},
    };
    for (const Caso& k : casos) {
        ASSERT_TRUE(sql("DROP TABLE IF EXISTS SEQUENCIAL2;"));
        for (auto& g : k.guardados) guarda(prefixo + g.first, g.second);
        std::string serie;
        EXPECT_EQ(k.esperado, numeraDE(k.serie, k.pedido, &serie)) << k.descricao;
        if (k.esperado) {
            EXPECT_EQ(k.serieEsperada, serie) << k.descricao;
        }
    }

    // Storing uses the same key.
    ASSERT_TRUE(sql("DROP TABLE IF EXISTS SEQUENCIAL2;"));
    char serie[8] = "CD";
    std::unique_ptr<info_serie> r(c.BuscaNumeroNF(1, ruc, est, pto, timbrado, serie, 0));
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(0, c.GravaNumeroNF(r.get()));
    EXPECT_EQ(1, lido(prefixo + "CD"));
    EXPECT_EQ(2ul, numeraDE("CD", 0, nullptr));
    // One above the DE limit: the store is refused and the earlier 1 stays.
    r->numeroNF = 10000000UL;
    EXPECT_EQ(1, c.GravaNumeroNF(r.get()));
    EXPECT_EQ(1, lido(prefixo + "CD"));
    // A number taken without a series is stored as series 00.
    char vazia[8] = "";
    std::unique_ptr<info_serie> semSerie(c.ReservaNumeroNF(1, ruc, est, pto, timbrado, vazia, 0));
    ASSERT_NE(nullptr, semSerie);
    EXPECT_EQ(1ul, semSerie->numeroNF);
    // ReservaNumeroNF has already written the row, so no GravaNumeroNF is needed and the next
    // proposal is 2. The empty spelling was stored under 00.
    EXPECT_EQ(1, lido(prefixo + "00"));
    EXPECT_EQ(2ul, numeraDE("00", 0, nullptr));

    // The initial number of a DE series.
    cfg()->GravaParametro("SERIE_INICIAL_DE", "CD");
    cfg()->GravaParametro("SEQUENCIAL_INICIAL_DE", "300");
    // The configured 300 replaces the stored 1 for series CD only; CE has no row and starts at 1
    // as usual.
    EXPECT_EQ(300ul, numeraDE("CD", 0, nullptr));
    EXPECT_EQ(1ul, numeraDE("CE", 0, nullptr));
    EXPECT_EQ(0, c.ExcluiSerieSequencialIniciais());
    EXPECT_FALSE(cfg()->ParametroExiste("SERIE_INICIAL_DE"));
    EXPECT_FALSE(cfg()->ParametroExiste("SEQUENCIAL_INICIAL_DE"));

    // Missing data or another environment: no number.
    char s2[8] = "AB";
    // Ambiente 3, a null establishment and an empty timbrado each leave the key undefined, so no
    // number may be proposed.
    EXPECT_EQ(nullptr, c.BuscaNumeroNF(3, ruc, est, pto, timbrado, s2, 0));
    EXPECT_EQ(nullptr, c.BuscaNumeroNF(1, ruc, nullptr, pto, timbrado, s2, 0));
    EXPECT_EQ(nullptr, c.BuscaNumeroNF(1, ruc, est, pto, (char*)"", s2, 0));
    // The Brazilian forms answer nothing.
    EXPECT_EQ(nullptr, c.BuscaNumeroNF(2, (char*)CNPJ, s2, 0, 35));
    EXPECT_EQ(0ul, c.BuscaUltimoNumeroNF(2, (char*)CNPJ, s2));
    // The refusal works both ways: a Brazilian controller returns no record when called with the
    // DE parameters.
    ControleSequencialNFCe nfce;
    EXPECT_EQ(nullptr, nfce.BuscaNumeroNF(1, ruc, est, pto, timbrado, s2, 0));
}

// The series is advanced in place like a two-digit counter over A to Z, with 00 placed before AA.
// In AZ the last letter wraps to A and carries into the first, giving BA.
TEST_F(SequencialTeste, IncrementaSerieDE) {
    struct Caso {
        const char* de;
        // ZZ comes back unchanged because there is no later series. Lower case and text shorter
        // than two characters are left alone too, while longer text is cut to two characters
        // first, so ABC counts as AB and becomes AC.
        const char* para;
    } casos[] = {{"00", "AA"}, {"AA", "AB"}, {"AZ", "BA"}, {"YZ", "ZA"}, {"ZZ", "ZZ"}, {"ab", "ab"},
                 {"A", "A"},   {"", ""},     {"ABC", "AC"}, {"00X", "AA"}};
    for (const Caso& c : casos) {
        char serie[8];
        snprintf(serie, sizeof(serie), "%s", c.de);
        ControleSequencialDE::incrementaSerie(serie);
        EXPECT_STREQ(c.para, serie) << c.de;
    }
}
