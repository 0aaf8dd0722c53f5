#ifndef KOVRENA_CONFIG_BANCO_SQLITE_H
#define KOVRENA_CONFIG_BANCO_SQLITE_H

#include <sqlite3.h>
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "foundation/apos_fork.h"

// The statement runner shared by the database access objects (parameters,
// companies, number sequences). Each operation opens the file, runs one
// prepared statement with its values bound, and closes the file again.
// Values never become part of the SQL text.

// A value bound to one statement marker (?1, ?2, ... in order).
struct ValorSQL {
    enum Tipo { TEXTO, INTEIRO, NULO };
    Tipo tipo;
    const char* texto;
    long long inteiro;

    ValorSQL(const char* t) : tipo(t ? TEXTO : NULO), texto(t), inteiro(0) {}
    ValorSQL(int v) : tipo(INTEIRO), texto(nullptr), inteiro(v) {}
    ValorSQL(long v) : tipo(INTEIRO), texto(nullptr), inteiro(v) {}
    ValorSQL(long long v) : tipo(INTEIRO), texto(nullptr), inteiro(v) {}
    static ValorSQL nulo() { return ValorSQL((const char*)nullptr); }
};

// Row callback in the shape of sqlite3_exec's: column count, the values as
// text (NULL for an SQL NULL) and the column names. A non-zero result stops
// the statement, which then fails with SQLITE_ABORT.
typedef int (*CallbackLinhaSQL)(void* contexto, int colunas, char** valores, char** nomes);

// How long a connection waits for a database another connection holds
// locked before the statement fails with SQLITE_BUSY.
extern const int TEMPO_ESPERA_BANCO_MS;

// Opens the database file, creating it readable by its owner only when it is
// missing (SQLite gives its journals the same permissions), and sets the
// busy time-out. Returns SQLite's result; *db is set whenever SQLite handed
// out a handle, also on failure, and must be closed with sqlite3_close.
// diarioPersistente: for a database kept in journal_mode PERSIST, whose
// journal stays between commits. SQLite syncs the folder after opening a
// journal it may have created, which it reopens at every transaction; this
// one opens a journal that is there without creating it, so the folder is
// synced only when the journal is really made again.
int abreBancoSQLite(const char* caminho, sqlite3** db, bool diarioPersistente = false);
// Journals the persistent-journal opening had to create since the process
// started (each one with its folder synced), for the tests.
unsigned long diariosCriadosSQLite();

// Runs exactly one statement with its values bound, calling cb (when given)
// for every row. Returns SQLite's result (SQLITE_OK when the statement ran to
// its end). On failure *erro (when given) receives SQLite's message, to be
// released with sqlite3_free. A text holding a second statement is refused.
int executaSQL(sqlite3* db, const char* sql, const ValorSQL* valores, int quantidade,
               CallbackLinhaSQL cb, void* contexto, char** erro);

// Statements of one connection prepared once and kept, by SQL text.
typedef std::unordered_map<std::string, sqlite3_stmt*> ComandosPreparadosSQL;

// As executaSQL, but the statement is prepared on its first run and kept in
// *preparados for the next ones; finalizaComandosSQL releases them before
// the connection is closed.
int executaSQLPreparado(sqlite3* db, ComandosPreparadosSQL* preparados, const char* sql, const ValorSQL* valores,
                        int quantidade, CallbackLinhaSQL cb, void* contexto, char** erro);
void finalizaComandosSQL(ComandosPreparadosSQL* preparados);

// Open (*db), run and close (*db back to NULL) without logging. On failure
// *erro (when given) receives SQLite's message for the caller to log and
// release with sqlite3_free.
int executaOperacaoSQLSilenciosa(const char* caminho, sqlite3** db, const char* sql, const ValorSQL* valores,
                                 int quantidade, CallbackLinhaSQL cb, void* contexto, char** erro);

// Writes the error line of a failed operation.
void registraFalhaSQL(const char* operacao, int rc, const char* erro, const char* sql);

// One whole operation: open (*db), run, and on failure write the error line
// "<operacao> - rc=%d zErrMsg=%s sql=%s" with the statement's markers (never
// the values), release the error text (*erro back to NULL), close the
// connection in every case (*db back to NULL). Returns the statement's result.
int executaOperacaoSQL(const char* caminho, sqlite3** db, char** erro, const char* operacao,
                       const char* sql, const ValorSQL* valores, int quantidade,
                       CallbackLinhaSQL cb, void* contexto);

class LeiturasGuardadas;

// One process-wide connection to one database file, under its own mutex
// (innermost; failures are logged after it is released). It is reopened when
// the path changes, when the file at the path is no longer the open one,
// after an error on the file, and in a child after fork. Statements are
// prepared once per connection and reused.
//
// Reads the caller marks (consulta) keep their rows in memory, by SQL text
// and bound values, for as long as the file's header reads the same: every
// commit, by any connection of any process, raises the change counter in it,
// and the header is read (without a lock, through SQLite's own descriptor)
// before each such read. So a value is still always the last one committed;
// only the cost of asking SQLite (its lock taking and releasing) is saved.
// Nothing is kept for a file in WAL mode or with an unreadable header, for a
// read inside a transaction, or when the header moved during the read; any
// other statement on the connection, and reopening it, drops what was kept.
class ConexaoSQLite {
public:
    ConexaoSQLite();
    ~ConexaoSQLite();
    ConexaoSQLite(const ConexaoSQLite&) = delete;
    ConexaoSQLite& operator=(const ConexaoSQLite&) = delete;

    // One statement, as executaOperacaoSQL; on an error of the file the
    // connection is dropped and the statement tried once more on a fresh one.
    // The error line is written only when registra is set.
    int executa(const char* caminho, const char* operacao, const char* sql, const ValorSQL* valores,
                int quantidade, CallbackLinhaSQL cb, void* contexto, bool registra = true);
    // The same for a read whose answer may come from memory (above).
    int consulta(const char* caminho, const char* operacao, const char* sql, const ValorSQL* valores,
                 int quantidade, CallbackLinhaSQL cb, void* contexto, bool registra = true);
    // Statements (no rows read) that one transaction commits together, so
    // the disk is waited on once: all of them or none. Retried once on a
    // fresh connection after an error of the file, as executa.
    struct Comando {
        const char* sql;
        const ValorSQL* valores;
        int quantidade;
    };
    int executaJuntos(const char* caminho, const char* operacao, const Comando* comandos, int quantidade);
    // Whether a write could be made now: a write transaction is begun, a
    // change made (the statement given) and rolled back, so nothing reaches
    // the file and nothing is synced. SQLite's result of the first failure.
    int ensaiaEscrita(const char* caminho, const char* operacao, const char* sql, const ValorSQL* valores,
                      int quantidade);
    void fecha();
    int abertas();
    // Answers kept in memory (for tests): entries and their bytes.
    size_t respostasGuardadas();
    size_t bytesGuardados();
    // The caller's table check, kept while the connection stands for caminho.
    // The file found unchanged here stands for the same thread's next
    // statement, when nothing else used the connection in between: the
    // check is not made twice within microseconds.
    bool verificada(const char* caminho);
    void marcaVerificada(const char* caminho);

private:
    bool valida(const char* caminho);
    int abre(const char* caminho);
    void descarta();
    int roda(const char* caminho, const char* operacao, const char* sql, const ValorSQL* valores, int quantidade,
             CallbackLinhaSQL cb, void* contexto, bool registra, bool leitura);
    int transacao(const char* caminho, const char* operacao, const Comando* comandos, int quantidade, bool desfaz);
    sqlite3_stmt* preparado(const char* sql, int* rc, char** erro);

    std::mutex mtx;
    // SQLite keeps the locks of a file per process: a statement running at
    // a fork leaves the child's table saying the file is locked, for good.
    // The fork waits for the statement (never longer than its busy wait).
    RegistroFork aposFork{[this] { recriaNoFilho(mtx); }, [this] { mtx.lock(); }, [this] { mtx.unlock(); }};
    std::string caminhoAberto;
    sqlite3* db = nullptr;
    sqlite3_file* arquivo = nullptr;   // SQLite's own, of db's main database
    dev_t dispositivo = 0;
    ino_t inode = 0;
    pid_t processo = 0;
    bool tabelaVerificada = false;
    bool recemValidada = false;      // by verificada, for validadaPor's next abre
    std::thread::id validadaPor;
    std::unordered_map<std::string, sqlite3_stmt*> preparados;   // by SQL text
    std::unique_ptr<LeiturasGuardadas> guardadas;
    std::string chave;   // of the current read, its buffer reused
};

// Integer value of a column text: blanks, an optional sign, then digits up to
// the first other character (at most n characters when n >= 0); 0 without
// digits; saturated at the int range.
int leInteiroSQL(const char* texto, int n = -1);

// Answer of a "does this table exist" query: set ok when the one column of a
// row names the table asked for.
struct RespostaExisteSQL {
    const char* nome;
    bool ok;
};
int callbackExisteSQL(void* contexto, int colunas, char** valores);

#endif
