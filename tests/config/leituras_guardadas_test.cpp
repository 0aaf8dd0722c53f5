#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/banco_sqlite.h"
#include "config/config_empresa.h"
#include "config/empresa.h"
#include "config/leituras_guardadas.h"
#include "config/parametro_configuracao_db.h"
#include "foundation/fila.h"
#include "teste_config.h"

namespace {

const char* const CNPJ = "12345678000195";

// Settings and companies read through the library while other connections,
// other processes and other threads write the same files.
class LeiturasGuardadasTeste : public TesteConfig {
protected:
    void SetUp() override {
        TesteConfig::SetUp();
        ConfigEmpresaDB db;
        ASSERT_TRUE(db.Inicializa());
        ASSERT_TRUE(db.InsereEmpresa(2, CNPJ, CNPJ, nullptr, nullptr, "acesso-0", "parceiro"));
        ASSERT_TRUE(config().GravaParametro("CHAVE", "0"));
        ASSERT_TRUE(config().GravaParametro("GRUPO.A", "0"));
    }

    std::string bancoEmpresas() const { return app + "ConfigEmpresa.db"; }

    std::string leia(const char* chave) { return toma(config().ParametroValorStr(chave)); }
    std::string grupo() { return toma(config().BuscaConfiguracaoGrupo("GRUPO", false)); }
    std::string chaveAcesso() {
        ConfigEmpresaDB db;
        Empresa* e = db.BuscaEmpresa(CNPJ, 2);
        return e ? e->CHAVEACESSSO : "<ausente>";
    }
    std::string chaveAcessoDaLista() {
        ConfigEmpresaDB db;
        Fila* lista = db.ListaEmpresas();
        Empresa* e = lista && lista->length() > 0 ? static_cast<Empresa*>(lista->peek(0)) : nullptr;
        return e ? e->CHAVEACESSSO : "<ausente>";
    }
    std::string validade() {
        ConfigEmpresaDB db;
        std::string cnpj, v;
        return db.BuscaValidadeCertificado(CNPJ, 2, &cnpj, &v) ? v : "<ausente>";
    }
    // Everything the library reads of both files, twice, so that the second
    // round can come from memory.
    std::vector<std::string> tudo() {
        std::vector<std::string> r;
        for (int vez = 0; vez < 2; ++vez) {
            r = {leia("CHAVE"), config().ParametroExiste("NOVA") ? "existe" : "nao existe", grupo(),
                 chaveAcesso(), chaveAcessoDaLista(), validade()};
        }
        return r;
    }
    std::vector<std::string> esperado(int i) {
        std::string v = std::to_string(i);
        return {v, i > 0 ? "existe" : "nao existe", "GRUPO.A=" + v + ";", "acesso-" + v, "acesso-" + v, "validade-" + v};
    }
    static std::string sqlEscrita(int i) {
        std::string v = std::to_string(i);
        return "UPDATE PARAMETRO SET VALOR='" + v + "' WHERE NOME IN ('CHAVE','GRUPO.A');"
               "INSERT OR REPLACE INTO PARAMETRO VALUES('NOVA','" + v + "');";
    }
    static std::string sqlEmpresa(int i) {
        std::string v = std::to_string(i);
        return "UPDATE EMPRESA2 SET CHAVEACESSSO='acesso-" + v + "', CERTIFICADOVALIDADE='validade-" + v + "';";
    }
    static bool executaEm(const std::string& banco, const std::string& sql) {
        sqlite3* db = nullptr;
        bool ok = sqlite3_open(banco.c_str(), &db) == SQLITE_OK &&
                  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return ok;
    }
    std::string cli(const std::string& banco, const std::string& sql) {
        escreverArquivo(raiz + "cli.sql", sql);
        return saidaComando("sqlite3 -batch '" + banco + "' < '" + raiz + "cli.sql' 2>&1");
    }
    static std::string cabecalho(const std::string& arquivo) {
        std::ifstream f(arquivo, std::ios::binary);
        std::string h(100, '\0');
        f.read(&h[0], 100);
        return f ? h : std::string();
    }
};

TEST_F(LeiturasGuardadasTeste, EscritaDeOutraConexaoOuProcessoVistaNaLeituraSeguinte) {
    struct Escritor {
        const char* nome;
        std::function<bool(int)> escreve;
    };
    const std::vector<Escritor> escritores = {
        {"segunda conexao",
         [&](int i) { return executaDireto(sqlEscrita(i)) && executaEm(bancoEmpresas(), sqlEmpresa(i)); }},
        {"sqlite3 em outro processo",
         [&](int i) { return cli(caminhoBanco(), sqlEscrita(i)) == "" && cli(bancoEmpresas(), sqlEmpresa(i)) == ""; }},
        // The child inherits the parent's connections and what they keep;
        // it writes through the library, as another host process would.
        {"filho de fork",
         [&](int i) {
             pid_t filho = fork();
             if (filho < 0) return false;
             if (filho == 0) {
                 std::string v = std::to_string(i);
                 std::string acesso = "acesso-" + v;
                 Configura c;
                 bool ok = c.GravaParametro("CHAVE", v.c_str()) && c.GravaParametro("GRUPO.A", v.c_str()) &&
                           c.GravaParametro("NOVA", v.c_str());
                 ConfigEmpresaDB db;
                 Empresa* e = db.BuscaEmpresa(CNPJ, 2);
                 ok = ok && e && std::string(e->CHAVEACESSSO) != acesso;
                 if (e) snprintf(e->CERTIFICADOVALIDADE, sizeof(e->CERTIFICADOVALIDADE), "validade-%d", i);
                 ok = ok && db.UpdateEmpresa(2, CNPJ, acesso.c_str(), "parceiro") &&
                      db.AtualizaDadosConsultaCertificadoEmpresa(e) && std::string(db.BuscaEmpresa(CNPJ, 2)->CHAVEACESSSO) == acesso;
                 _exit(ok ? 0 : 1);
             }
             int estado = 0;
             return waitpid(filho, &estado, 0) == filho && WIFEXITED(estado) && WEXITSTATUS(estado) == 0;
         }},
    };
    int i = 0;
    ASSERT_TRUE(executaEm(bancoEmpresas(), sqlEmpresa(0)));
    EXPECT_EQ(tudo(), esperado(0));
    for (const Escritor& escritor : escritores) {
        SCOPED_TRACE(escritor.nome);
        for (int vez = 0; vez < 2; ++vez) {
            // Both files have answers kept before the write.
            ASSERT_GT(ParametroConfiguracaoDB::respostasGuardadas(), 0u);
            ASSERT_GT(ConfigEmpresaDB::respostasGuardadas(), 0u);
            ++i;
            ASSERT_TRUE(escritor.escreve(i));
            EXPECT_EQ(tudo(), esperado(i));
        }
    }
}

TEST_F(LeiturasGuardadasTeste, EscritaPropriaVistaNaHoraEDescartaOGuardado) {
    EXPECT_EQ(leia("CHAVE"), "0");
    EXPECT_EQ(leia("CHAVE"), "0");
    ASSERT_GT(ParametroConfiguracaoDB::respostasGuardadas(), 0u);
    ASSERT_TRUE(config().GravaParametro("CHAVE", "1"));
    EXPECT_EQ(ParametroConfiguracaoDB::respostasGuardadas(), 0u);
    EXPECT_EQ(leia("CHAVE"), "1");
    ASSERT_TRUE(config().GravaParametro("CHAVE", "NULL"));
    EXPECT_FALSE(config().ParametroExiste("CHAVE"));
    EXPECT_FALSE(config().ParametroExiste("CHAVE"));

    ConfigEmpresaDB db;
    Empresa* e = db.BuscaEmpresa(CNPJ, 2);
    ASSERT_NE(e, nullptr);
    snprintf(e->SAT_CODATIVACAO, sizeof(e->SAT_CODATIVACAO), "sat-novo");
    ASSERT_TRUE(db.AtualizaDadosSAT(e));
    EXPECT_EQ(ConfigEmpresaDB::respostasGuardadas(), 0u);
    ConfigEmpresaDB outro;
    Empresa* lido = outro.BuscaEmpresa(CNPJ, 2);
    ASSERT_NE(lido, nullptr);
    EXPECT_STREQ(lido->SAT_CODATIVACAO, "sat-novo");
}

// Two files written the same way have the same header: only the file's
// identity tells them apart.
TEST_F(LeiturasGuardadasTeste, ArquivoTrocadoPorOutroDeMesmoCabecalhoEApagado) {
    auto cria = [&](const std::string& arquivo, const char* valor) {
        return cli(arquivo, std::string(ParametroConfiguracaoDB::sqlCriacao) + "INSERT INTO PARAMETRO VALUES('CHAVE','" +
                                valor + "');") == "";
    };
    std::string a = raiz + "a.db", b = raiz + "b.db";
    ASSERT_TRUE(cria(a, "de a"));
    ASSERT_TRUE(cria(b, "de b"));
    ASSERT_FALSE(cabecalho(a).empty());
    ASSERT_EQ(cabecalho(a), cabecalho(b));

    ASSERT_EQ(rename(a.c_str(), caminhoBanco().c_str()), 0);
    EXPECT_EQ(leia("CHAVE"), "de a");
    EXPECT_EQ(leia("CHAVE"), "de a");
    ASSERT_GT(ParametroConfiguracaoDB::respostasGuardadas(), 0u);
    ASSERT_EQ(rename(b.c_str(), caminhoBanco().c_str()), 0);
    EXPECT_EQ(leia("CHAVE"), "de b");

    ASSERT_EQ(unlink(caminhoBanco().c_str()), 0);
    EXPECT_EQ(leia("CHAVE"), "<NULL>");
    ASSERT_TRUE(config().GravaParametro("CHAVE", "recriado"));
    EXPECT_EQ(leia("CHAVE"), "recriado");
    EXPECT_EQ(leia("CHAVE"), "recriado");
}

// A file found unchanged by the table check stands only for the same
// thread's next statement: another thread's statement, or one in between,
// looks at the file again and finds it replaced.
TEST_F(LeiturasGuardadasTeste, ArquivoTrocadoDepoisDaVerificacaoDeOutraThread) {
    auto cria = [&](const std::string& arquivo, const char* valor) {
        return cli(arquivo, std::string(ParametroConfiguracaoDB::sqlCriacao) + "INSERT INTO PARAMETRO VALUES('CHAVE','" +
                                valor + "');") == "";
    };
    ConexaoSQLite c;
    const std::string banco = raiz + "conexao.db";
    ASSERT_TRUE(cria(banco, "primeiro"));
    auto le = [&] {
        std::string v = "<NULL>";
        auto cb = [](void* x, int, char** valores, char**) {
            *static_cast<std::string*>(x) = valores[0] ? valores[0] : "";
            return 0;
        };
        c.consulta(banco.c_str(), "teste", "SELECT VALOR FROM PARAMETRO WHERE NOME='CHAVE';", nullptr, 0, cb, &v);
        return v;
    };
    ASSERT_EQ(le(), "primeiro");
    c.marcaVerificada(banco.c_str());

    // Checked here, replaced, then read by another thread.
    ASSERT_TRUE(c.verificada(banco.c_str()));
    ASSERT_TRUE(cria(raiz + "segundo.db", "segundo"));
    ASSERT_EQ(rename((raiz + "segundo.db").c_str(), banco.c_str()), 0);
    std::string outra;
    std::thread([&] { outra = le(); }).join();
    EXPECT_EQ(outra, "segundo");

    // Checked here, another thread's statement, replaced, read here.
    c.marcaVerificada(banco.c_str());
    ASSERT_TRUE(c.verificada(banco.c_str()));
    std::thread([&] { le(); }).join();
    ASSERT_TRUE(cria(raiz + "terceiro.db", "terceiro"));
    ASSERT_EQ(rename((raiz + "terceiro.db").c_str(), banco.c_str()), 0);
    EXPECT_EQ(le(), "terceiro");
}

TEST_F(LeiturasGuardadasTeste, ArquivoEmModoWALLidoSemGuardar) {
    ASSERT_EQ(cli(caminhoBanco(), "PRAGMA journal_mode=WAL;"), "wal");
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(executaDireto(sqlEscrita(i)));
        EXPECT_EQ(leia("CHAVE"), std::to_string(i));
        EXPECT_EQ(leia("CHAVE"), std::to_string(i));
        EXPECT_EQ(grupo(), "GRUPO.A=" + std::to_string(i) + ";");
        EXPECT_EQ(ParametroConfiguracaoDB::respostasGuardadas(), 0u);
    }
    ASSERT_TRUE(config().GravaParametro("CHAVE", "proprio"));
    EXPECT_EQ(leia("CHAVE"), "proprio");
}

// A writer killed in the middle of its transaction, after SQLite had to put
// changed pages into the file: its journal is hot until someone rolls it back.
TEST_F(LeiturasGuardadasTeste, EscritorMortoNoMeioDaTransacaoNaoMudaNemSujaOGuardado) {
    std::string muitas = "BEGIN;";
    for (int i = 0; i < 400; ++i)
        muitas += "INSERT INTO PARAMETRO VALUES('K" + std::to_string(i) + "', printf('%.*c', 1500, 'v'));";
    ASSERT_TRUE(executaDireto(muitas + "COMMIT;"));
    EXPECT_EQ(leia("CHAVE"), "0");
    EXPECT_EQ(leia("CHAVE"), "0");
    EXPECT_EQ(leia("K7").size(), 1500u);
    ASSERT_GT(ParametroConfiguracaoDB::respostasGuardadas(), 0u);

    pid_t filho = fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
        sqlite3* db = nullptr;
        if (sqlite3_open(caminhoBanco().c_str(), &db) != SQLITE_OK) _exit(1);
        // A tiny page cache forces the changed pages out before the commit.
        sqlite3_exec(db, "PRAGMA cache_size=2; BEGIN; UPDATE PARAMETRO SET VALOR='morto';", nullptr, nullptr, nullptr);
        kill(getpid(), SIGKILL);
        _exit(2);
    }
    int estado = 0;
    ASSERT_EQ(waitpid(filho, &estado, 0), filho);
    ASSERT_TRUE(WIFSIGNALED(estado));
    ASSERT_TRUE(existe(caminhoBanco() + "-journal"));

    EXPECT_EQ(leia("CHAVE"), "0");
    EXPECT_EQ(leia("K7").size(), 1500u);
    EXPECT_EQ(leia("K399").size(), 1500u);
    EXPECT_EQ(grupo(), "GRUPO.A=0;");
    EXPECT_EQ(valorBruto("CHAVE"), "0");
    ASSERT_TRUE(config().GravaParametro("CHAVE", "depois"));
    EXPECT_EQ(leia("CHAVE"), "depois");
    EXPECT_EQ(leia("CHAVE"), "depois");
}

// Readers and writers on several threads, through the program's store, stores
// of their own and the company register: a reader never sees a value go back.
TEST_F(LeiturasGuardadasTeste, ThreadsLendoEEscrevendoAoMesmoTempo) {
    const int ESCRITAS = 40;
    std::atomic<bool> fim{false};
    std::atomic<int> regressoes{0}, falhas{0};
    auto numero = [](const std::string& s) { return s.rfind("acesso-", 0) == 0 ? atoi(s.c_str() + 7) : atoi(s.c_str()); };
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        Configura proprio;
        for (int i = 1; i <= ESCRITAS; ++i) {
            if (!proprio.GravaParametro("CHAVE", i)) falhas++;
            ConfigEmpresaDB db;
            std::string acesso = "acesso-" + std::to_string(i);
            if (!db.UpdateEmpresa(2, CNPJ, acesso.c_str(), "parceiro")) falhas++;
        }
        fim = true;
    });
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&, t] {
            Configura proprio;
            int ultimoValor = 0, ultimaEmpresa = 0;
            while (!fim.load()) {
                Configura& c = t == 0 ? proprio : config();
                int v = c.ParametroValorNum("CHAVE");
                int e = numero(chaveAcesso());
                if (v < ultimoValor || e < ultimaEmpresa) regressoes++;
                ultimoValor = v;
                ultimaEmpresa = e;
                if (c.ParametroExiste("AUSENTE")) falhas++;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(regressoes.load(), 0);
    EXPECT_EQ(falhas.load(), 0);
    EXPECT_EQ(config().ParametroValorNum("CHAVE"), ESCRITAS);
    EXPECT_EQ(chaveAcesso(), "acesso-" + std::to_string(ESCRITAS));
}

TEST_F(LeiturasGuardadasTeste, MuitasChavesDistintasFicamLimitadas) {
    for (int i = 0; i < 700; ++i) {
        std::string nome = "AUSENTE_" + std::to_string(i);
        ASSERT_FALSE(config().ParametroExiste(nome.c_str()));
        ASSERT_LE(ParametroConfiguracaoDB::respostasGuardadas(), LeiturasGuardadas::MAXIMO_ENTRADAS);
    }
    EXPECT_EQ(leia("CHAVE"), "0");
    EXPECT_GT(ParametroConfiguracaoDB::respostasGuardadas(), 0u);
}

// The connection itself, on a file of its own.
class ConexaoGuardadaTeste : public TesteConfig {
protected:
    void SetUp() override {
        TesteConfig::SetUp();
        banco = raiz + "t.db";
        ASSERT_EQ(executa("CREATE TABLE T(a, b);"), SQLITE_OK);
        ASSERT_EQ(executa("INSERT INTO T VALUES (1, 'x'), (NULL, ''), (3, 'z');"), SQLITE_OK);
    }
    int executa(const char* sql) { return conexao.executa(banco.c_str(), "Teste", sql, nullptr, 0, nullptr, nullptr); }

    struct Linhas {
        std::vector<std::string> vistas;   // "name=value" per column, "name=NULL" for a NULL
        int pararEm = 0;                   // row at which the callback stops (1-based); 0: never
        bool estraga = false;              // writes into the texts it is given
    };
    static int anota(void* contexto, int colunas, char** valores, char** nomes) {
        Linhas* l = static_cast<Linhas*>(contexto);
        std::string linha;
        for (int c = 0; c < colunas; ++c) {
            linha += std::string(nomes[c]) + "=" + (valores[c] ? "'" + std::string(valores[c]) + "'" : "NULL") + ";";
            if (l->estraga && valores[c] && *valores[c]) valores[c][0] = '#';
        }
        l->vistas.push_back(linha);
        return l->pararEm > 0 && (int)l->vistas.size() >= l->pararEm;
    }
    int consulta(Linhas* l, const char* sql = "SELECT a, b AS bb FROM T ORDER BY rowid;") {
        return conexao.consulta(banco.c_str(), "Teste", sql, nullptr, 0, anota, l, false);
    }

    ConexaoSQLite conexao;
    std::string banco;
};

TEST_F(ConexaoGuardadaTeste, RespostaRepetidaComoOSQLiteADaria) {
    const std::vector<std::string> linhas = {"a='1';bb='x';", "a=NULL;bb='';", "a='3';bb='z';"};
    struct Caso {
        const char* nome;
        int pararEm;
        bool estraga;
        int rc;
        size_t vistas;
    };
    const Caso casos[] = {
        {"todas as linhas", 0, false, SQLITE_OK, 3},
        {"parada na segunda", 2, false, SQLITE_ABORT, 2},
        {"parada na primeira", 1, false, SQLITE_ABORT, 1},
        {"callback que escreve nos textos", 0, true, SQLITE_OK, 3},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        for (int vez = 0; vez < 3; ++vez) {
            Linhas l;
            l.pararEm = c.pararEm;
            l.estraga = c.estraga;
            EXPECT_EQ(consulta(&l), c.rc);
            EXPECT_EQ(l.vistas, std::vector<std::string>(linhas.begin(), linhas.begin() + (long)c.vistas));
        }
    }
    // Only the whole answer was kept, once.
    EXPECT_EQ(conexao.respostasGuardadas(), 1u);
}

TEST_F(ConexaoGuardadaTeste, ValoresLigadosSaoParteDaChave) {
    const char* sql = "SELECT b FROM T WHERE a = ?;";
    auto le = [&](ValorSQL v) {
        Linhas l;
        EXPECT_EQ(conexao.consulta(banco.c_str(), "Teste", sql, &v, 1, anota, &l, false), SQLITE_OK);
        return l.vistas;
    };
    for (int vez = 0; vez < 2; ++vez) {
        EXPECT_EQ(le(ValorSQL(1)), std::vector<std::string>{"b='x';"});
        EXPECT_EQ(le(ValorSQL(3)), std::vector<std::string>{"b='z';"});
        // Text '3' is not the integer 3 in a column without affinity.
        EXPECT_EQ(le(ValorSQL("3")), std::vector<std::string>{});
        EXPECT_EQ(le(ValorSQL::nulo()), std::vector<std::string>{});
    }
    EXPECT_EQ(conexao.respostasGuardadas(), 4u);
}

TEST_F(ConexaoGuardadaTeste, EscritaTransacaoEReaberturaDescartam) {
    Linhas l;
    ASSERT_EQ(consulta(&l), SQLITE_OK);
    EXPECT_EQ(conexao.respostasGuardadas(), 1u);
    // Any statement not marked as a read, even one that changes nothing.
    ASSERT_EQ(executa("UPDATE T SET b = b WHERE a = 99;"), SQLITE_OK);
    EXPECT_EQ(conexao.respostasGuardadas(), 0u);

    ASSERT_EQ(consulta(&l), SQLITE_OK);
    ASSERT_EQ(executa("BEGIN;"), SQLITE_OK);
    ASSERT_EQ(executa("UPDATE T SET b = 'dentro' WHERE a = 1;"), SQLITE_OK);
    Linhas dentro;
    ASSERT_EQ(consulta(&dentro), SQLITE_OK);
    EXPECT_EQ(dentro.vistas.front(), "a='1';bb='dentro';");
    EXPECT_EQ(conexao.respostasGuardadas(), 0u);
    ASSERT_EQ(executa("ROLLBACK;"), SQLITE_OK);
    Linhas depois;
    ASSERT_EQ(consulta(&depois), SQLITE_OK);
    EXPECT_EQ(depois.vistas.front(), "a='1';bb='x';");
    EXPECT_EQ(conexao.respostasGuardadas(), 1u);

    conexao.fecha();
    EXPECT_EQ(conexao.respostasGuardadas(), 0u);
}

TEST_F(ConexaoGuardadaTeste, ArquivoSemCabecalhoOuComJournalNaoGuarda) {
    Linhas l;
    std::string vazio = raiz + "vazio.db";
    for (int vez = 0; vez < 2; ++vez) {
        ASSERT_EQ(conexao.consulta(vazio.c_str(), "Teste", "SELECT 1 AS um;", nullptr, 0, anota, &l, false), SQLITE_OK);
    }
    EXPECT_EQ(l.vistas, (std::vector<std::string>{"um='1';", "um='1';"}));
    EXPECT_EQ(conexao.respostasGuardadas(), 0u);

    // A journal left beside the file (here an empty one, which SQLite itself
    // leaves alone) may belong to a writer that died.
    escreverArquivo(banco + "-journal", "");
    for (int vez = 0; vez < 2; ++vez) {
        Linhas t;
        ASSERT_EQ(consulta(&t), SQLITE_OK);
        EXPECT_EQ(t.vistas.size(), 3u);
    }
    EXPECT_EQ(conexao.respostasGuardadas(), 0u);
    ASSERT_EQ(unlink((banco + "-journal").c_str()), 0);
    ASSERT_EQ(consulta(&l), SQLITE_OK);
    EXPECT_EQ(conexao.respostasGuardadas(), 1u);
}

TEST_F(ConexaoGuardadaTeste, MemoriaLimitadaEmEntradasEBytes) {
    // 60 rows of 200 KB: 12 MB if every answer were kept.
    ASSERT_EQ(executa("CREATE TABLE G(id INTEGER PRIMARY KEY, v);"), SQLITE_OK);
    ASSERT_EQ(executa("WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM s WHERE x < 60) "
                      "INSERT INTO G SELECT x, printf('%d%.*c', x, 200000, 'g') FROM s;"),
              SQLITE_OK);
    ASSERT_EQ(executa("INSERT INTO G VALUES (1000, printf('%.*c', 5000000, 'h'));"), SQLITE_OK);
    for (int vez = 0; vez < 2; ++vez) {
        for (int id = 1; id <= 60; ++id) {
            ValorSQL v(id);
            Linhas l;
            ASSERT_EQ(conexao.consulta(banco.c_str(), "Teste", "SELECT v FROM G WHERE id = ?;", &v, 1, anota, &l, false),
                      SQLITE_OK);
            ASSERT_EQ(l.vistas.size(), 1u);
            ASSERT_EQ(l.vistas[0].substr(0, 4 + std::to_string(id).size()), "v='" + std::to_string(id) + "g");
            ASSERT_LE(conexao.bytesGuardados(), LeiturasGuardadas::MAXIMO_BYTES);
        }
    }
    EXPECT_GT(conexao.respostasGuardadas(), 0u);
    // One answer above the limit is never kept, and drops nothing.
    size_t antes = conexao.respostasGuardadas();
    ValorSQL grande(1000);
    Linhas l;
    ASSERT_EQ(conexao.consulta(banco.c_str(), "Teste", "SELECT length(v) AS n, v FROM G WHERE id = ?;", &grande, 1,
                               anota, &l, false),
              SQLITE_OK);
    EXPECT_EQ(l.vistas.at(0).substr(0, 12), "n='5000000';");
    EXPECT_EQ(conexao.respostasGuardadas(), antes);

    for (int i = 0; i < 1000; ++i) {
        ValorSQL v(i);
        Linhas n;
        ASSERT_EQ(conexao.consulta(banco.c_str(), "Teste", "SELECT a FROM T WHERE a = ?;", &v, 1, anota, &n, false),
                  SQLITE_OK);
        ASSERT_EQ(n.vistas.size(), i == 1 || i == 3 ? 1u : 0u);
        ASSERT_LE(conexao.respostasGuardadas(), LeiturasGuardadas::MAXIMO_ENTRADAS);
    }
}

}  // namespace

// A file error in the middle of a read: the rows already handed to the
// callback are not handed again by a retry. Here a page further on is
// damaged when the first row arrives and mended when it arrives again.
TEST_F(ConexaoGuardadaTeste, FalhaNoMeioDaLeituraNaoEntregaLinhasDuasVezes) {
    ASSERT_EQ(executa("CREATE TABLE G(n, t);"), SQLITE_OK);
    ASSERT_EQ(executa("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 2000) "
                      "INSERT INTO G SELECT n, printf('%0200d', n) FROM c;"),
              SQLITE_OK);
    struct Leitura {
        std::string arquivo;
        std::vector<long> vistas;
        std::string guardado;   // the damaged page's first bytes
        const long posicao = 4096L * 40;
    } l;
    l.arquivo = banco;
    auto cb = [](void* contexto, int, char** valores, char**) {
        Leitura* l = static_cast<Leitura*>(contexto);
        long n = valores[0] ? atol(valores[0]) : -1;
        l->vistas.push_back(n);
        if (n != 1) return 0;
        FILE* f = fopen(l->arquivo.c_str(), "r+b");
        if (!f) return 0;
        fseek(f, l->posicao, SEEK_SET);
        if (l->guardado.empty()) {
            l->guardado.resize(16);
            if (fread(&l->guardado[0], 1, 16, f) != 16) l->guardado.clear();
            fseek(f, l->posicao, SEEK_SET);
            fwrite(std::string(16, '\xff').data(), 1, 16, f);
        } else {
            fwrite(l->guardado.data(), 1, l->guardado.size(), f);
        }
        fclose(f);
        return 0;
    };
    conexao.fecha();   // its page cache holds the rows just written
    int rc = conexao.consulta(banco.c_str(), "Teste", "SELECT n FROM G ORDER BY rowid;", nullptr, 0, cb, &l, false);
    ASSERT_FALSE(l.guardado.empty());
    std::vector<long> ordenadas = l.vistas;
    std::sort(ordenadas.begin(), ordenadas.end());
    EXPECT_EQ(std::adjacent_find(ordenadas.begin(), ordenadas.end()), ordenadas.end()) << "linha entregue duas vezes";
    EXPECT_NE(rc, SQLITE_OK);   // the read failed part way
    EXPECT_LT(l.vistas.size(), 2000u);
}
