// The life of a ledger row is one table: every transition, from every state
// a row can be in and for every owner, applies when the table allows it and
// otherwise leaves the row exactly as it was. And a series' number written by
// two processes at once is stored once, by both.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "config/teste_config.h"
#include "ledger/controle_sequencial.h"
#include "ledger/controle_sequencial_db.h"
#include "ledger/livro_numeros.h"
#include "ledger/processo.h"
#include "ledger/transicoes_livro.h"

namespace {

const char* const CHAVE = "011234567800019521";   // NFC-e, homologation, series 1
const long long NUMERO = 7;
const char* const CNPJ = "12345678000195";

// Every column, so that "unchanged" means the whole row.
std::string texto(const LinhaLivro& l) {
    return std::to_string(l.id) + "|" + l.chaveSerie + "|" + std::to_string(l.numero) + "|" + std::to_string(l.tipo) +
           "|" + l.emissor + "|" + std::to_string(l.ambiente) + "|" + l.serie + "|" + std::to_string(l.estado) + "|" +
           l.dono + "|" + l.chaveConsulta + "|" + l.documento + "|" + l.parametros + "|" + l.pasta + "|" + l.origem +
           "|" + l.inutilizacao + "|" + l.arquivo + "|" + l.hash + "|" + std::to_string(l.envioMs);
}

class TransicoesLivro : public TesteConfig {
protected:
    void SetUp() override {
        TesteConfig::SetUp();
        ControleSequencialDB criaTabelas;
        ASSERT_TRUE(criaTabelas.ExisteTabelaSequencial2());
        ASSERT_EQ(sqlite3_open((app + "ControleSequencial.db").c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 10000);
    }
    void TearDown() override {
        sqlite3_close(db);
        TesteConfig::TearDown();
    }

    // The only row of the ledger, laid out directly in the file: a row in
    // state estado (a mark when marca) owned by dono, of kind tipo.
    long long poe(int estado, bool marca, const std::string& dono, int tipo) {
        EXPECT_EQ(sqlite3_exec(db, "DELETE FROM LIVRO_NUMEROS;", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db,
                                     "INSERT INTO LIVRO_NUMEROS(CHAVE_SERIE, NUMERO, TIPO, EMISSOR, AMBIENTE, SERIE, "
                                     "ESTADO, DONO, CHAVE_CONSULTA, DOCUMENTO, PARAMETROS, PASTA, ORIGEM, INUTILIZACAO, "
                                     "ARQUIVO, HASH, ENVIO_MS) VALUES(?, ?, ?, ?, 2, '1', ?, ?, ?, '<NFe>antes</NFe>', "
                                     "'<Imprimir>0</Imprimir>', ?, 'entrada.xml', '<evento/>', ?, ?, 1234);",
                                     -1, &st, nullptr),
                  SQLITE_OK);
        const std::string consulta(44, '3'), arquivo = marca ? raiz + "doc.xml" : "", pasta = raiz + "pendentes";
        sqlite3_bind_text(st, 1, CHAVE, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 2, NUMERO);
        sqlite3_bind_int(st, 3, tipo);
        sqlite3_bind_text(st, 4, CNPJ, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 5, estado);
        sqlite3_bind_text(st, 6, dono.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 7, consulta.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 8, pasta.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 9, arquivo.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 10, marca ? "h" : "", -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
        return sqlite3_last_insert_rowid(db);
    }
    void esvazia() { EXPECT_EQ(sqlite3_exec(db, "DELETE FROM LIVRO_NUMEROS;", nullptr, nullptr, nullptr), SQLITE_OK); }

    static std::vector<LinhaLivro> linhas() {
        std::vector<LinhaLivro> v;
        EXPECT_TRUE(livroLista(&v, true));
        return v;
    }

    // A row of the number, as the functions that write one by series take it.
    static LinhaLivro linhaNova(int tipo, int estado, const std::string& dono) {
        LinhaLivro l;
        l.chaveSerie = CHAVE;
        l.numero = NUMERO;
        l.tipo = tipo;
        l.emissor = CNPJ;
        l.ambiente = 2;
        l.serie = "1";
        l.estado = estado;
        l.dono = dono;
        l.chaveConsulta = std::string(44, '4');
        l.documento = "<NFe>depois</NFe>";
        return l;
    }

    sqlite3* db = nullptr;
};

}  // namespace

TEST_F(TransicoesLivro, SoATabelaMudaUmaLinha) {
    const std::string eu = identidadeProcesso(), outro = "dono_" + std::string(32, 'c');
    const std::string marcaNova = raiz + "novo.xml";
    struct Caso {
        TransicaoLivro transicao;
        int tipo;        // of the row laid out (a pending kind replaces only its own)
        int para;        // the state asked for / left (-1: the row goes; a mark keeps its own when moved)
        bool informa;    // false when nothing changed (else true also when nothing matched)
        std::function<bool(long long id, int estado)> aplica;
    };
    const Caso casos[] = {
        {TRANSICAO_RESERVA, LIVRO_NFCE, LIVRO_RESERVADO, true,
         [&](long long, int) {
             ControleSequencialDB b;
             if (!b.IniciaReserva("teste", false)) return false;
             long long id = 0;
             const bool ok = livroReserva(b, "teste", linhaNova(LIVRO_NFCE, LIVRO_RESERVADO, eu), &id);
             return b.FimReserva("teste", ok) && id > 0;
         }},
        {TRANSICAO_GRAVA, LIVRO_NFCE, LIVRO_GRAVADO, true,
         [&](long long, int) {
             LinhaLivro l = linhaNova(LIVRO_NFCE, LIVRO_GRAVADO, eu);
             return livroGrava(l);
         }},
        {TRANSICAO_ENVIA, LIVRO_NFCE, LIVRO_ENVIADO, true,
         [&](long long id, int estado) { return livroEstado(id, estado, LIVRO_ENVIADO, eu, false); }},
        {TRANSICAO_INCERTO, LIVRO_NFCE, LIVRO_INCERTO, true,
         [&](long long id, int estado) { return livroEstado(id, estado, LIVRO_INCERTO, eu, false); }},
        {TRANSICAO_ABANDONA, LIVRO_NFCE, LIVRO_ABANDONADO, true,
         [&](long long id, int estado) { return livroEstado(id, estado, LIVRO_ABANDONADO, eu, true); }},
        {TRANSICAO_PERDE, LIVRO_NFCE, LIVRO_PERDIDO, false,
         [&](long long, int) { return livroPerde(CHAVE, NUMERO, eu); }},
        {TRANSICAO_LIBERA, LIVRO_NFCE, -1, false, [&](long long, int) { return livroLibera(CHAVE, NUMERO, eu); }},
        {TRANSICAO_RESOLVE, LIVRO_NFSE, LIVRO_RESOLVIDO, true,
         [&](long long id, int) { return livroResolve(id, eu, "<Recibo/>"); }},
        {TRANSICAO_APAGA, LIVRO_NFCE, -1, true, [&](long long id, int) { return livroApaga(id, eu); }},
        {TRANSICAO_APAGA_PROPRIO, LIVRO_NFCE, -1, false, [&](long long id, int) { return livroApagaProprio(id, eu); }},
        {TRANSICAO_GUARDA_PENDENTE, LIVRO_NFSE, LIVRO_INCERTO, true,
         [&](long long, int) {
             LinhaLivro l = linhaNova(LIVRO_NFSE, LIVRO_INCERTO, eu);
             return livroGuardaPendente(l, false);
         }},
        {TRANSICAO_SUBSTITUI_PENDENTE, LIVRO_NFSE, LIVRO_INCERTO, true,
         [&](long long, int) {
             LinhaLivro l = linhaNova(LIVRO_NFSE, LIVRO_INCERTO, eu);
             return livroGuardaPendente(l, true);
         }},
        {TRANSICAO_GUARDA_RETORNO, LIVRO_RETORNO, LIVRO_ENVIADO, true,
         [&](long long, int) {
             LinhaLivro l = linhaNova(LIVRO_RETORNO, LIVRO_ENVIADO, eu);
             return livroGuardaRetorno(l);
         }},
        {TRANSICAO_MARCA, LIVRO_NFCE, LIVRO_ENVIADO, true,
         [&](long long, int) {
             LinhaLivro l = linhaNova(LIVRO_NFCE, LIVRO_ENVIADO, "");
             l.documento.clear();
             l.arquivo = marcaNova;
             l.hash = "h2";
             return livroMarca(l, eu);
         }},
        {TRANSICAO_PASSA_MARCA, LIVRO_NFCE, LIVRO_INCERTO, true,
         [&](long long id, int) { return livroPassaMarca(id, eu, marcaNova, "h2", LIVRO_INCERTO); }},
        {TRANSICAO_MOVE_MARCA, LIVRO_NFCE, LIVRO_ENVIADO, false,
         [&](long long, int) { return livroMoveMarca(raiz + "doc.xml", marcaNova); }},
        {TRANSICAO_DESMARCA, LIVRO_NFCE, -1, false, [&](long long, int) { return livroDesmarca(raiz + "doc.xml"); }},
    };
    ASSERT_EQ(sizeof casos / sizeof casos[0], (size_t)TRANSICOES_LIVRO);
    struct Dono {
        DonoTransicaoLivro caso;
        std::string nome;
    } const donos[] = {{DONO_DA_CHAMADA, eu}, {DONO_QUALQUER, outro}, {DONO_NINGUEM, ""}};
    int aplicadas = 0, recusadas = 0;
    for (const Caso& c : casos) {
        const unsigned destinos = destinosTransicaoLivro(c.transicao);
        // From no row, then from every state of a row and from a mark, owned
        // by the owner the call names, by another, by nobody.
        for (int de = -1; de <= 7; de++) {
            for (const Dono& d : donos) {
                if (de < 0 && d.caso != DONO_DA_CHAMADA) continue;
                const bool marca = de == 7;
                const int estado = marca ? LIVRO_ENVIADO : de;
                const unsigned bitDe = de < 0 ? LIVRO_SEM_LINHA : marca ? LIVRO_EM_MARCA : bitEstadoLivro(de);
                SCOPED_TRACE(std::string(nomeTransicaoLivro(c.transicao)) + " de " +
                             (de < 0 ? "nenhuma linha" : marca ? "marca" : std::to_string(de)) + ", dono '" + d.nome + "'");
                long long id = 999;
                if (de < 0) esvazia();
                else id = poe(estado, marca, d.nome, c.tipo);
                const std::vector<LinhaLivro> antes = linhas();
                const bool feito = c.aplica(id, estado);
                const std::vector<LinhaLivro> depois = linhas();
                // "Another" owner: DONO_QUALQUER, which only a rule for any owner accepts.
                const bool permitida = transicaoLivroPermitida(c.transicao, bitDe, d.caso, 0);
                if (!permitida) {
                    recusadas++;
                    if (c.informa) {
                        EXPECT_FALSE(feito);
                    }
                    ASSERT_EQ(depois.size(), antes.size());
                    for (size_t i = 0; i < antes.size(); i++) EXPECT_EQ(texto(depois[i]), texto(antes[i]));
                    continue;
                }
                aplicadas++;
                EXPECT_TRUE(feito);
                if (destinos == LIVRO_SAI) {
                    EXPECT_TRUE(depois.empty());
                    continue;
                }
                ASSERT_EQ(depois.size(), 1u);
                const LinhaLivro& l = depois[0];
                EXPECT_EQ(l.estado, c.para);
                EXPECT_EQ(l.arquivo.empty(), !(destinos & LIVRO_EM_MARCA));
                if (destinos & LIVRO_EM_MARCA) {
                    EXPECT_EQ(l.arquivo, marcaNova);
                    EXPECT_EQ(l.dono, "");
                } else if (c.para == LIVRO_PERDIDO || c.para == LIVRO_RESOLVIDO) {
                    EXPECT_EQ(l.dono, "");
                } else {
                    EXPECT_EQ(l.dono, eu);
                }
            }
        }
    }
    // Each transition applies somewhere and is refused somewhere.
    EXPECT_GT(aplicadas, 40);
    EXPECT_GT(recusadas, 200);
}

// A request the table does not hold (a state no transition leaves that
// way, a state a transition cannot start from) is refused before any SQL,
// named in the log, and the row stays.
TEST_F(TransicoesLivro, PedidoForaDaTabelaRecusadoENomeado) {
    const std::string eu = identidadeProcesso();
    struct Caso {
        int estado;   // of the row laid out, the caller's own
        std::function<bool(long long id)> pede;
        const char* linhaLog;
    } const casos[] = {
        {LIVRO_ABANDONADO, [&](long long id) { return livroEstado(id, LIVRO_ABANDONADO, LIVRO_ENVIADO, eu, false); },
         "livroEstado - transicao envia recusada: linha "},
        {LIVRO_PERDIDO, [&](long long id) { return livroEstado(id, LIVRO_PERDIDO, LIVRO_INCERTO, eu, false); },
         "livroEstado - transicao incerto recusada: linha "},
        {LIVRO_GRAVADO, [&](long long id) { return livroEstado(id, LIVRO_GRAVADO, LIVRO_RESERVADO, eu, false); },
         "livroEstado - transicao (nenhuma) recusada: linha "},
        {LIVRO_RESERVADO,
         [&](long long) {
             LinhaLivro l = linhaNova(LIVRO_NFCE, LIVRO_RESOLVIDO, eu);
             return livroGrava(l);
         },
         "livroGrava - transicao grava recusada: numero 7 da serie 011234567800019521, estado o da linha para 6"},
        {LIVRO_GRAVADO,
         [&](long long) {
             LinhaLivro l = linhaNova(LIVRO_NFCE, LIVRO_GRAVADO, "");
             l.arquivo = raiz + "doc.xml";
             return livroMarca(l, eu);
         },
         "livroMarca - transicao marca recusada: "},
        {LIVRO_GRAVADO, [&](long long id) { return livroPassaMarca(id, eu, raiz + "doc.xml", "h", LIVRO_ABANDONADO); },
         "livroPassaMarca - transicao passaMarca recusada: linha "},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.linhaLog);
        const long long id = poe(c.estado, false, eu, LIVRO_NFCE);
        const std::vector<LinhaLivro> antes = linhas();
        EXPECT_FALSE(c.pede(id));
        const std::vector<LinhaLivro> depois = linhas();
        ASSERT_EQ(depois.size(), 1u);
        EXPECT_EQ(texto(depois[0]), texto(antes[0]));
        EXPECT_NE(textoLog().find(std::string("|erro|") + c.linhaLog), std::string::npos) << textoLog();
    }
}

// Two processes give the same series the same number at once, each series
// new: written as one statement over the number read, neither fails (an
// update then an insert would let both find no row and the second insert
// fail), and the series holds the number.
TEST_F(TransicoesLivro, DoisProcessosGravamOMesmoNumeroSemFalha) {
    const int SERIES = 800;
    int vai[2][2], feito[2];
    ASSERT_EQ(pipe(vai[0]), 0);
    ASSERT_EQ(pipe(vai[1]), 0);
    ASSERT_EQ(pipe(feito), 0);
    pid_t filhos[2];
    for (int f = 0; f < 2; f++) {
        filhos[f] = fork();
        ASSERT_GE(filhos[f], 0);
        if (filhos[f] == 0) {
            ControleSequencialNFCe c;
            char sinal;
            for (int s = 1; s <= SERIES && read(vai[f][0], &sinal, 1) == 1; s++) {
                info_serie info;
                info.cnpj = strdup(CNPJ);
                info.serie = strdup(std::to_string(s).c_str());
                info.ambiente = 2;
                info.numeroNF = 100 + s;
                const char r = c.GravaNumeroNF(&info) == 0 ? '0' : '1';
                if (write(feito[1], &r, 1) != 1) _exit(2);
            }
            _exit(0);
        }
    }
    int falhas = 0;
    for (int s = 1; s <= SERIES; s++) {
        // Both released together for each new series.
        for (int f = 0; f < 2; f++) ASSERT_EQ(write(vai[f][1], "v", 1), 1);
        for (int f = 0; f < 2; f++) {
            char r = 0;
            ASSERT_EQ(read(feito[0], &r, 1), 1);
            if (r != '0') falhas++;
        }
    }
    for (pid_t p : filhos) {
        int st = 0;
        waitpid(p, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    }
    EXPECT_EQ(falhas, 0);
    ControleSequencialNFCe c;
    for (int s = 1; s <= SERIES; s++) {
        char serie[8];
        snprintf(serie, sizeof serie, "%d", s);
        EXPECT_EQ(c.BuscaUltimoNumeroNF(2, (char*)CNPJ, serie), (unsigned long)(100 + s)) << s;
    }
}
