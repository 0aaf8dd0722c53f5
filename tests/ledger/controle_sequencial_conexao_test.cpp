// The sequence database's kept connection: the file checked once, a new file
// at the same path checked again, no lock held between calls, and numbers
// unique across threads and a forked process.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/banco_sqlite.h"
#include "config/estado.h"
#include "config/teste_config.h"
#include "ledger/controle_sequencial.h"
#include "ledger/controle_sequencial_db.h"

namespace {

char CNPJ[] = "12345678000195";
const char* const CHAVE = "011234567800019521";   // NFC-e, homologation, series 1

class ConexaoSequencialTeste : public TesteConfig {
protected:
    std::string banco() const { return app + "ControleSequencial.db"; }

    std::string sqliteCLI(const std::string& sql) {
        escreverArquivo(raiz + "fixture.sql", sql);
        return saidaComando("sqlite3 -batch '" + banco() + "' < '" + raiz + "fixture.sql' 2>&1");
    }

    // Reserves and confirms one number; 0 when none was handed out.
    static unsigned long numera(ControleSequencialNFCe& c) {
        char serie[8] = "1";
        std::unique_ptr<info_serie> r(c.ReservaNumeroNF(2, CNPJ, serie, 0, 35));
        if (!r || c.ConfirmaNumeroNF(r.get()) != 0) return 0;
        return r->numeroNF;
    }

    // Another connection that does not wait: it gets the write lock only
    // when nobody holds the database.
    bool livre() {
        sqlite3* outra = nullptr;
        bool ok = sqlite3_open(banco().c_str(), &outra) == SQLITE_OK &&
                  sqlite3_exec(outra, "BEGIN IMMEDIATE; COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(outra);
        return ok;
    }
};

}  // namespace

TEST_F(ConexaoSequencialTeste, ArquivoRecriadoNoMesmoCaminhoEVerificadoDeNovo) {
    ControleSequencialNFCe c;
    EXPECT_EQ(1ul, numera(c));
    EXPECT_EQ(2ul, numera(c));

    // Another file at the path, from an older release: its old table is
    // converted and numbering goes on from it.
    ASSERT_EQ(0, unlink(banco().c_str()));
    ASSERT_EQ("", sqliteCLI("CREATE TABLE SEQUENCIAL(CHAVE CHAR(20) PRIMARY KEY NOT NULL, NUMERO INT NOT NULL);"
                            "INSERT INTO SEQUENCIAL VALUES ('12345678000195201001', 700);"));
    EXPECT_EQ(701ul, numera(c));

    // The table dropped by hand on the same file: made again at the next
    // call, from the old table still there.
    ASSERT_EQ("", sqliteCLI("DROP TABLE SEQUENCIAL2;"));
    ControleSequencialDB db;
    EXPECT_EQ(700, db.BuscaNumero(CHAVE));
    EXPECT_EQ(701ul, numera(c));
}

TEST_F(ConexaoSequencialTeste, NenhumaTransacaoFicaAbertaEntreChamadas) {
    ControleSequencialNFCe c;
    EXPECT_EQ(1ul, numera(c));
    EXPECT_TRUE(livre());

    // A reservation that hands out nothing leaves the database free too.
    char serie[8] = "1";
    EXPECT_EQ(nullptr, c.ReservaNumeroNF(2, CNPJ, serie, 1000000000UL, 35));
    EXPECT_TRUE(livre());

    // An access object that goes with its reservation open takes it back.
    {
        ControleSequencialDB db;
        ASSERT_TRUE(db.IniciaReserva("teste"));
        ASSERT_TRUE(db.GravaReserva("teste", CHAVE, 99));
    }
    EXPECT_TRUE(livre());
    EXPECT_EQ("1", sqliteCLI("SELECT NUMERO FROM SEQUENCIAL2;"));

    // And one that had to wait for another writer.
    sqlite3* outra = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(banco().c_str(), &outra));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(outra, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr));
    std::thread libera([outra] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        sqlite3_exec(outra, "COMMIT;", nullptr, nullptr, nullptr);
    });
    std::unique_ptr<info_serie> r(c.ReservaNumeroNF(2, CNPJ, serie, 0, 35));
    libera.join();
    sqlite3_close(outra);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(2ul, r->numeroNF);
    EXPECT_TRUE(livre());

    // The file is in write-ahead-log mode, which it keeps: other programs
    // open it so and read the numbers.
    EXPECT_EQ("wal\n2", sqliteCLI("PRAGMA journal_mode; SELECT NUMERO FROM SEQUENCIAL2;"));
}

// Numbering keeps its write-ahead log: no rollback journal is created and
// removed per number.
TEST_F(ConexaoSequencialTeste, RegistroAntecipadoSemDiarioPorNumero) {
    ControleSequencialNFCe c;
    EXPECT_EQ(1ul, numera(c));
    const unsigned long antes = diariosCriadosSQLite();
    for (unsigned long n = 2; n <= 20; n++) EXPECT_EQ(n, numera(c));
    EXPECT_EQ(antes, diariosCriadosSQLite());
    EXPECT_NE(0, access((banco() + "-journal").c_str(), F_OK));
    EXPECT_EQ(0, access((banco() + "-wal").c_str(), F_OK));
    EXPECT_EQ("wal\n20", sqliteCLI("PRAGMA journal_mode; SELECT NUMERO FROM SEQUENCIAL2;").substr(0, 6));
}

// The configured starting number serves one reservation: a second one made
// while the first document is still being built (another thread or process)
// carries on from it instead of taking it again, and so does one that finds
// the same value configured again.
TEST_F(ConexaoSequencialTeste, NumeroInicialServeUmaSoReserva) {
    Configura* cfg = geral.configuracao;
    struct Caso {
        const char* descricao;
        std::function<ControleSequencial*()> cria;
        std::function<info_serie*(ControleSequencial&)> reserva;
        const char *chaveSerie, *serie, *chaveSequencial;
    } casos[] = {
        {"NFC-e", [] { return new ControleSequencialNFCe(); },
         [](ControleSequencial& c) {
             char serie[8] = "1";
             return static_cast<ControleSequencialNFCe&>(c).ReservaNumeroNF(2, CNPJ, serie, 0, 35);
         },
         "SERIE_INICIAL_NFCE", "1", "SEQUENCIAL_INICIAL_NFCE"},
        {"DE", [] { return new ControleSequencialDE(); },
         [](ControleSequencial& c) {
             char ruc[] = "80012345", est[] = "1", ponto[] = "001", timbrado[] = "12345678", serie[8] = "AB";
             return static_cast<ControleSequencialDE&>(c).ReservaNumeroNF(2, ruc, est, ponto, timbrado, serie, 0);
         },
         "SERIE_INICIAL_DE", "AB", "SEQUENCIAL_INICIAL_DE"},
    };
    for (const Caso& k : casos) {
        std::unique_ptr<ControleSequencial> a(k.cria()), b(k.cria());
        // The starting value configured, then a reservation by c.
        auto comInicial = [&](const char* valor, ControleSequencial& c) {
            cfg->GravaParametro(k.chaveSerie, k.serie);
            cfg->GravaParametro(k.chaveSequencial, valor);
            return std::unique_ptr<info_serie>(k.reserva(c));
        };
        std::unique_ptr<info_serie> r1 = comInicial("500", *a);
        ASSERT_NE(nullptr, r1) << k.descricao;
        EXPECT_EQ(500ul, r1->numeroNF) << k.descricao;
        EXPECT_FALSE(cfg->ParametroExiste(k.chaveSerie)) << k.descricao;
        EXPECT_FALSE(cfg->ParametroExiste(k.chaveSequencial)) << k.descricao;
        std::unique_ptr<info_serie> r2(k.reserva(*b));
        ASSERT_NE(nullptr, r2) << k.descricao;
        EXPECT_EQ(501ul, r2->numeroNF) << k.descricao;
        EXPECT_EQ(0, a->ConfirmaNumeroNF(r1.get()));
        EXPECT_EQ(0, b->ConfirmaNumeroNF(r2.get()));
        // The keys back with the value already taken (a power cut after the
        // reservation, before the keys went; or the same settings applied
        // again): never handed out twice, and the keys go.
        std::unique_ptr<info_serie> r3 = comInicial("500", *a);
        ASSERT_NE(nullptr, r3) << k.descricao;
        EXPECT_EQ(502ul, r3->numeroNF) << k.descricao;
        EXPECT_FALSE(cfg->ParametroExiste(k.chaveSequencial)) << k.descricao;
        // Another starting value is still honoured once.
        std::unique_ptr<info_serie> r4 = comInicial("900", *b);
        ASSERT_NE(nullptr, r4) << k.descricao;
        EXPECT_EQ(900ul, r4->numeroNF) << k.descricao;
    }
}

TEST_F(ConexaoSequencialTeste, ThreadsEProcessoFilhoNuncaRecebemOMesmoNumero) {
    struct Caso {
        const char* descricao;
        bool compartilhado;   // one controller for every thread
    } casos[] = {{"um controlador por thread", false}, {"controlador compartilhado", true}};
    std::set<unsigned long> todos;
    size_t esperados = 0;
    for (const Caso& k : casos) {
        const int threads = 4, porThread = 25;
        ControleSequencialNFCe comum;
        std::vector<std::vector<unsigned long>> numeros(threads);
        std::vector<std::thread> ts;
        for (int t = 0; t < threads; t++) {
            ts.emplace_back([&, t] {
                ControleSequencialNFCe proprio;
                ControleSequencialNFCe& c = k.compartilhado ? comum : proprio;
                for (int i = 0; i < porThread; i++) numeros[t].push_back(numera(c));
            });
        }
        for (auto& t : ts) t.join();
        for (auto& v : numeros) todos.insert(v.begin(), v.end());
        esperados += threads * porThread;
        EXPECT_EQ(esperados, todos.size()) << k.descricao;
        EXPECT_EQ(0u, todos.count(0)) << k.descricao;
    }

    // A child forked while this thread's connection is open numbers on its
    // own connection; the parent sees its numbers.
    ControleSequencialNFCe c;
    unsigned long antes = numera(c);
    EXPECT_EQ(esperados + 1, antes);
    pid_t filho = fork();
    if (filho == 0) {
        ControleSequencialNFCe noFilho;
        bool ok = true;
        for (int i = 0; i < 10; i++) ok = numera(c) != 0 && numera(noFilho) != 0 && ok;
        _exit(ok ? 0 : 1);
    }
    ASSERT_GT(filho, 0);
    int st = -1;
    waitpid(filho, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(antes + 21, numera(c));
}
