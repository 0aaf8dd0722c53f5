#ifndef KOVRENA_LEDGER_CONTROLE_SEQUENCIAL_DB_H
#define KOVRENA_LEDGER_CONTROLE_SEQUENCIAL_DB_H

#include <sqlite3.h>

#include <string>
#include <vector>

class Fila;
struct ValorSQL;
struct ConexaoSequencial;

// Access object of table SEQUENCIAL2 in "$APPDIR/ControleSequencial.db": the
// last number handed out per sequence key. The same file holds the ledger of
// numbers (LIVRO_NUMEROS, ledger/livro_numeros.h), run on these connections. Every operation runs one
// statement with its values bound. The object runs them on a connection
// taken from a process-wide pool and given back at its end, kept open with
// its statements prepared (a number costs no open nor schema read); it is
// checked against the file at the path before each operation and reopened
// when the file is another one, and it never holds a transaction outside a
// reservation. The connection waits
// for a database another connection holds locked (busy time-out) before it
// gives up. The old table SEQUENCIAL is looked for once per database file
// in the process, and converted, all rows or none.
// Not locked: one thread at a time.
class ControleSequencialDB {
public:
    static const char* const arquivo;      // "$APPDIR/ControleSequencial.db"
    static const char* const sqlCriacao;   // DDL of SEQUENCIAL2
    static const char* const sqlCriacaoLivro;   // DDL of LIVRO_NUMEROS (made with SEQUENCIAL2's check)
    static const char* const sqlCriacaoIniciais;   // DDL of INICIAIS_CONSUMIDOS (with it)
    static const char* const sqlCriacaoPastas;     // DDL of PASTAS_PENDENTES (with it)

    ControleSequencialDB();
    ~ControleSequencialDB();
    ControleSequencialDB(const ControleSequencialDB&) = delete;
    ControleSequencialDB& operator=(const ControleSequencialDB&) = delete;

    void LimpaResult();
    void LimpaResultFila();
    bool ExisteTabelaSequencial2();
    bool ExisteTabelaSequencial();
    int CreateTabelaSequencial2();
    // Fails (logged) when the key exists.
    bool InsereSequencial(const char* chave, int numero);
    // Success also when no row matched: linhasAlteradas() tells.
    bool Atualiza(const char* chave, int numero);
    bool Delete(const char* chave);
    // Confirms a number: the row never goes down (another process may have
    // reserved past it meanwhile; a lower number writes nothing); a missing
    // row is created.
    bool GravaSeMaior(const char* chave, int numero);
    // One statement: the key's number becomes numero (a missing row is
    // created) only while the row still holds lido, the number read before
    // in the same reservation. True when the row holds numero now.
    bool GravaSobre(const char* operacao, const char* chave, int numero, int lido);
    // Gives a reserved number back only while it is still the series' last.
    bool DevolveSeUltimo(const char* chave, int numero);
    // NUMERO of the key's row ("" : of every row, the last wins) into the
    // number text; "0" when there is none. True when the statement ran.
    bool Select(const char* chave);
    // The stored number; 0 when the key has no row OR the read failed.
    int BuscaNumero(const char* chave);
    // The stored number telling the cases apart: true when the read ran,
    // with *existe saying whether the key has a row (*numero 0 when not).
    bool LeNumero(const char* chave, int* numero, bool* existe);
    bool SelectAll();
    Fila* ListaTudo();                    // "CHAVE=NUMERO" texts, owned by the object; NULL on failure
    Fila* ListaRegistrosTabelaAntiga();   // the same of SEQUENCIAL, owned by the caller; NULL on failure

    // A reservation: BEGIN IMMEDIATE on the object's connection; every
    // operation of this thread (of any object made meanwhile) reads and
    // writes inside it until FimReserva, while other threads and processes
    // wait for it. An object destroyed before FimReserva rolls it back; an
    // object made during the reservation ends before it. The failure
    // lines name the operation given. duravel: the commit waits for the
    // disk (synchronous FULL); without it the commit is ordered in the log
    // but not waited for (for a number whose document is recorded durably
    // before it leaves: a power cut then only loses a number nothing used).
    bool IniciaReserva(const char* operacao, bool duravel = true);
    // Writes the number handed out, whatever the row held; only inside the
    // reservation that read it (false outside one).
    bool GravaReserva(const char* operacao, const char* chave, long long numero);
    // The configured starting number of a series serves one reservation:
    // which value was taken is written in that reservation's commit, so a
    // power cut can never hand it out again once the counter moved past it.
    bool InicialConsumido(const char* operacao, const char* chave, long long numero, bool* consumido);
    bool ConsomeInicial(const char* operacao, const char* chave, long long numero);
    // One statement of the ledger (ledger/livro_numeros.h) on the object's
    // connection, joining the thread's reservation when one is open.
    // duravel, outside a reservation: committed with synchronous FULL.
    bool ExecutaLivro(const char* operacao, const char* sql, const ValorSQL* valores, int quantidade,
                      int (*cb)(void*, int, char**, char**), void* contexto, bool duravel);
    // COMMIT when confirma and everything ran, else ROLLBACK; true when
    // committed. The connection is left without a transaction in every case.
    bool FimReserva(const char* operacao, bool confirma);
    // True when this object's statements join a reservation already open.
    bool emReserva() const;

    // For measurement only: with false, no commit waits for the disk
    // (synchronous OFF, also for the durable ones), so a benchmark can tell
    // the sync's share of a number apart. Never set by the library.
    static void sincronizaDiscoParaMedicao(bool sincroniza);

    // Rows changed by the last statement (0 when it failed).
    int linhasAlteradas() const { return alteradas; }
    int resultado() const { return rc; }
    const char* numeroTexto() const { return numero; }
    const char* caminhoBanco() const { return caminho; }

private:
    bool executa(const char* operacao, const char* sql, const ValorSQL* valores, int quantidade,
                 int (*cb)(void*, int, char**, char**), void* contexto);

    static int callbackSelect(void* contexto, int colunas, char** valores, char** nomes);
    static int callbackSelectAll(void* contexto, int colunas, char** valores, char** nomes);
    static int callbackSelectAllOld(void* contexto, int colunas, char** valores, char** nomes);

    char* caminho;
    ConexaoSequencial* conexao;   // from the pool (propria), or the thread's open reservation
    bool propria;
    int rc;
    char* numero;       // 20-byte text of the last Select
    int linhasSelect;   // rows the last Select saw
    int alteradas;
    Fila* lista;        // of "CHAVE=NUMERO" heap texts
};

// The last failure of a statement on the number database in this thread
// (SQLite's words), "" when none since esqueceFalhaSequencial.
std::string ultimaFalhaSequencial();
void esqueceFalhaSequencial();

#endif
