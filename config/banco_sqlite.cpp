/*
 * Runs SQL statements with bound values on SQLite files, either opening and closing the file
 * around each one or through a ConexaoSQLite that stays open. Both ways end in preparaUm, which
 * accepts a single statement, and executaPreparado, which binds, steps and resets it. In
 * ConexaoSQLite, roda and transacao lock mtx, ask abre for a connection that stands for the path,
 * and drop it and try once more when the file itself fails. Reads made through consulta may be
 * answered from guardadas while the file header stays equal. The private methods expect mtx to be
 * held by their caller.
 */
#include "config/banco_sqlite.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "config/leituras_guardadas.h"
#include "foundation/log.h"

// roda and transacao hold mtx while SQLite waits, so other threads using the same ConexaoSQLite,
// or a fork, may be held up for as long.
const int TEMPO_ESPERA_BANCO_MS = 5000;

namespace {

// The system's VFS with one change: a main journal is first opened without
// SQLITE_OPEN_CREATE, which is what makes the unix VFS sync the folder at
// the journal's first sync. A journal that is not there (first use, or
// deleted by a program in another journal mode) is created as before.
const char* const VFS_DIARIO_PERSISTENTE = "kovrena-diario-persistente";
// Doubles as the success flag of the registration: null before it and after a failed one.
// abreArquivoVFS calls through it.
sqlite3_vfs* vfsSistema = nullptr;
// Has static storage because SQLite links the registered structure itself into its list instead of
// copying it.
sqlite3_vfs vfsDiarioPersistente;
std::atomic<unsigned long> diariosCriados{0};

// Hands the system VFS its own structure, not the copy received as first argument. Anything but a
// main journal opened for creation goes straight through with its flags unchanged.
int abreArquivoVFS(sqlite3_vfs*, const char* nome, sqlite3_file* arquivo, int flags, int* flagsSaida) {
    if (nome && (flags & SQLITE_OPEN_MAIN_JOURNAL) && (flags & SQLITE_OPEN_CREATE)) {
        // SQLITE_OPEN_EXCLUSIVE is removed too, as it has a meaning only together with
        // SQLITE_OPEN_CREATE.
        int rc = vfsSistema->xOpen(vfsSistema, nome, arquivo, flags & ~(SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE),
                                   flagsSaida);
        if (rc == SQLITE_OK) return rc;
        // A failed xOpen may still leave pMethods set, and SQLite then expects xClose. The pointer
        // is cleared so that the second open starts from an unopened file object.
        if (arquivo->pMethods) arquivo->pMethods->xClose(arquivo);
        arquivo->pMethods = nullptr;
        // Any failure of the first try leads here, not just a missing journal. The second open,
        // with the flags as given, decides the final result.
        diariosCriados.fetch_add(1);
    }
    return vfsSistema->xOpen(vfsSistema, nome, arquivo, flags, flagsSaida);
}

const char* registraVFSDiarioPersistente() {
    static std::once_flag uma;
    // Connections may be opened from several threads; call_once makes the others wait until both
    // globals are filled in. The outcome, good or bad, then stands for the whole process.
    std::call_once(uma, [] {
        sqlite3_vfs* sistema = sqlite3_vfs_find(nullptr);
        if (!sistema) return;
        vfsSistema = sistema;
        // Copying the structure keeps every other method and the file object size of the system
        // VFS, so the files it opens fit without any wrapper.
        vfsDiarioPersistente = *sistema;
        vfsDiarioPersistente.pNext = nullptr;
        vfsDiarioPersistente.zName = VFS_DIARIO_PERSISTENTE;
        vfsDiarioPersistente.xOpen = abreArquivoVFS;
        // The 0 keeps the system VFS as the default one; connections get this VFS by asking for
        // its name.
        if (sqlite3_vfs_register(&vfsDiarioPersistente, 0) != SQLITE_OK) vfsSistema = nullptr;
    });
    // A null name makes sqlite3_open_v2 take the default VFS, so a failed registration costs the
    // saved folder syncs but not the opening.
    return vfsSistema ? VFS_DIARIO_PERSISTENTE : nullptr;
}

}  // namespace

unsigned long diariosCriadosSQLite() { return diariosCriados.load(); }

int abreBancoSQLite(const char* caminho, sqlite3** db, bool diarioPersistente) {
    *db = nullptr;
    if (!caminho || !*caminho) return SQLITE_MISUSE;
    // SQLite would create a missing file with the process's default mode;
    // settings and companies hold secrets, so the file is made here first,
    // for its owner only. An empty file is a valid empty database.
    int fd = open(caminho, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // With O_EXCL an existing file makes open fail, which is the usual case and is ignored: its
    // content and mode stay as they are. Any real problem with the path shows up in
    // sqlite3_open_v2 below.
    if (fd >= 0) close(fd);
    int rc = sqlite3_open_v2(caminho, db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                             diarioPersistente ? registraVFSDiarioPersistente() : nullptr);
    // Set even after a failed open, since SQLite can hand out a handle together with an error.
    if (*db) sqlite3_busy_timeout(*db, TEMPO_ESPERA_BANCO_MS);
    return rc;
}

// Replaces the message, releasing the former one. *erro must therefore be null or come from
// SQLite's allocator before the first call; an uninitialized pointer would be freed.
static void defineErro(char** erro, const char* texto) {
    if (!erro) return;
    sqlite3_free(*erro);
    *erro = sqlite3_mprintf("%s", texto ? texto : "");
}

// Judges what follows the first statement. Semicolons count as blank, so "SELECT 1;; " passes,
// while a trailing SQL comment does not, because its first '-' is already another character.
static bool somenteEspacos(const char* texto) {
    if (!texto) return true;
    for (; *texto; ++texto) {
        if (*texto != ' ' && *texto != '\t' && *texto != '\r' && *texto != '\n' && *texto != ';') return false;
    }
    return true;
}

// Prepares exactly one statement; NULL (with *rc and *erro set) otherwise.
static sqlite3_stmt* preparaUm(sqlite3* db, const char* sql, unsigned int opcoes, int* rc, char** erro) {
    sqlite3_stmt* stmt = nullptr;
    const char* resto = nullptr;
    *rc = sqlite3_prepare_v3(db, sql, -1, opcoes, &stmt, &resto);
    // The message is copied before finalize, since a later call on the connection may replace the
    // text sqlite3_errmsg points to.
    if (*rc != SQLITE_OK) {
        defineErro(erro, sqlite3_errmsg(db));
        sqlite3_finalize(stmt);
        return nullptr;
    }
    // SQLite reports SQLITE_OK with no statement for a text that is empty or holds just comments;
    // it is turned into an error so that callers can rely on a non-null result.
    if (!stmt) {
        defineErro(erro, "empty statement");
        *rc = SQLITE_MISUSE;
        return nullptr;
    }
    if (!somenteEspacos(resto)) {
        sqlite3_finalize(stmt);
        defineErro(erro, "more than one statement");
        *rc = SQLITE_MISUSE;
        return nullptr;
    }
    return stmt;
}

// Binds, steps to the end and resets the statement, which stays prepared.
static int executaPreparado(sqlite3* db, sqlite3_stmt* stmt, const ValorSQL* valores, int quantidade,
                            CallbackLinhaSQL cb, void* contexto, char** erro) {
    // SQLite's count is the highest marker number: a text using ?1 twice needs one value, one
    // using ?1 and ?3 needs three. Checking here keeps a marker from silently staying NULL.
    if (quantidade < 0 || sqlite3_bind_parameter_count(stmt) != quantidade) {
        defineErro(erro, "wrong number of bound values");
        return SQLITE_RANGE;
    }
    int rc = SQLITE_OK;
    for (int i = 0; i < quantidade && rc == SQLITE_OK; ++i) {
        const ValorSQL& v = valores[i];
        switch (v.tipo) {
        case ValorSQL::TEXTO:
            // SQLITE_STATIC makes SQLite use the caller's text without copying it, so the text
            // must stay alive and unchanged until the bindings are cleared at the end.
            rc = sqlite3_bind_text(stmt, i + 1, v.texto, -1, SQLITE_STATIC);
            break;
        case ValorSQL::INTEIRO:
            rc = sqlite3_bind_int64(stmt, i + 1, (sqlite3_int64)v.inteiro);
            break;
        default:
            rc = sqlite3_bind_null(stmt, i + 1);
            break;
        }
    }
    if (rc != SQLITE_OK) {
        defineErro(erro, sqlite3_errmsg(db));
        // The statement may be a kept one; values bound before the failure must not stay in it
        // after the caller's texts are gone.
        sqlite3_clear_bindings(stmt);
        return rc;
    }

    std::vector<char*> linha;
    std::vector<char*> nomes;
    for (;;) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) {
            rc = SQLITE_OK;
            break;
        }
        if (rc != SQLITE_ROW) {
            defineErro(erro, sqlite3_errmsg(db));
            break;
        }
        // Without a callback the rows are skipped but stepping goes on, so the statement still
        // runs to its end.
        if (!cb) continue;
        int colunas = sqlite3_column_count(stmt);
        linha.assign((size_t)colunas, nullptr);
        nomes.assign((size_t)colunas, nullptr);
        bool semMemoria = false;
        // Names and texts are SQLite's own memory and the texts last until the next step or the
        // reset, so a callback that wants to keep a value has to copy it.
        for (int c = 0; c < colunas; ++c) {
            nomes[c] = (char*)sqlite3_column_name(stmt, c);
            linha[c] = (char*)sqlite3_column_text(stmt, c);
            // A null text for a column that is not an SQL NULL means the conversion ran out of
            // memory. Without this test the callback would take it for a real NULL.
            if (!linha[c] && sqlite3_column_type(stmt, c) != SQLITE_NULL) semMemoria = true;
            if (!nomes[c]) semMemoria = true;
        }
        if (semMemoria) {
            rc = SQLITE_NOMEM;
            defineErro(erro, "out of memory");
            break;
        }
        if (cb(contexto, colunas, linha.data(), nomes.data()) != 0) {
            rc = SQLITE_ABORT;
            defineErro(erro, "query aborted");
            break;
        }
    }
    // Reset ends the statement's read or write, so no lock outlives the call;
    // the bound texts belong to the caller.
    sqlite3_reset(stmt);
    // Reset leaves bindings in place, so they are cleared separately. rc and the message were
    // taken before, and the result of the reset adds nothing to them.
    sqlite3_clear_bindings(stmt);
    return rc;
}

// *erro, when given, must start as null, because defineErro frees what it finds there. The
// statement lives for this call alone and is finalized whether or not it ran well.
int executaSQL(sqlite3* db, const char* sql, const ValorSQL* valores, int quantidade,
               CallbackLinhaSQL cb, void* contexto, char** erro) {
    if (!db || !sql) {
        defineErro(erro, "no database or statement");
        return SQLITE_MISUSE;
    }
    int rc = SQLITE_OK;
    sqlite3_stmt* stmt = preparaUm(db, sql, 0, &rc, erro);
    if (!stmt) return rc;
    rc = executaPreparado(db, stmt, valores, quantidade, cb, contexto, erro);
    sqlite3_finalize(stmt);
    return rc;
}

int executaSQLPreparado(sqlite3* db, ComandosPreparadosSQL* preparados, const char* sql, const ValorSQL* valores,
                        int quantidade, CallbackLinhaSQL cb, void* contexto, char** erro) {
    if (!db || !sql || !preparados) {
        defineErro(erro, "no database or statement");
        return SQLITE_MISUSE;
    }
    int rc = SQLITE_OK;
    // The key is the exact SQL text: two texts differing by one blank are prepared and kept
    // separately. Values belong in markers, or the map would gain an entry for each value.
    auto achado = preparados->find(sql);
    sqlite3_stmt* stmt = achado != preparados->end() ? achado->second : nullptr;
    if (!stmt) {
        stmt = preparaUm(db, sql, SQLITE_PREPARE_PERSISTENT, &rc, erro);
        if (!stmt) return rc;
        preparados->emplace(sql, stmt);
    }
    return executaPreparado(db, stmt, valores, quantidade, cb, contexto, erro);
}

// Must run before the connection is closed: sqlite3_close refuses with SQLITE_BUSY while
// statements are still unfinalized.
void finalizaComandosSQL(ComandosPreparadosSQL* preparados) {
    if (!preparados) return;
    for (auto& p : *preparados) sqlite3_finalize(p.second);
    preparados->clear();
}

int executaOperacaoSQLSilenciosa(const char* caminho, sqlite3** db, const char* sql, const ValorSQL* valores,
                                 int quantidade, CallbackLinhaSQL cb, void* contexto, char** erro) {
    // Messages are collected in a local, so the caller's *erro is overwritten at the end and never
    // freed here; it needs no initial value.
    char* mensagem = nullptr;
    int rc = abreBancoSQLite(caminho, db);
    if (rc == SQLITE_OK) {
        rc = executaSQL(*db, sql, valores, quantidade, cb, contexto, &mensagem);
    } else {
        // With a handle the detailed message is available; without one, only the general text for
        // the code.
        defineErro(&mensagem, *db ? sqlite3_errmsg(*db) : sqlite3_errstr(rc));
    }
    // The message is already a copy, so closing the connection cannot invalidate it; closing a
    // null handle does nothing.
    sqlite3_close(*db);
    *db = nullptr;
    if (rc == SQLITE_OK) {
        sqlite3_free(mensagem);
        mensagem = nullptr;
    }
    if (erro) *erro = mensagem;
    else sqlite3_free(mensagem);
    return rc;
}

void registraFalhaSQL(const char* operacao, int rc, const char* erro, const char* sql) {
    Logger.loga(Log::APP, Log::ERRO, Log::N0, "%s - rc=%d zErrMsg=%s sql=%s", operacao ? operacao : "", rc,
                erro ? erro : "(null)", sql ? sql : "(null)");
}

int executaOperacaoSQL(const char* caminho, sqlite3** db, char** erro, const char* operacao,
                       const char* sql, const ValorSQL* valores, int quantidade,
                       CallbackLinhaSQL cb, void* contexto) {
    int rc = executaOperacaoSQLSilenciosa(caminho, db, sql, valores, quantidade, cb, contexto, erro);
    // Logged before the message is released below. When erro is null the message is lost and the
    // line shows "(null)".
    if (rc != SQLITE_OK) registraFalhaSQL(operacao, rc, erro ? *erro : nullptr, sql);
    if (erro) {
        sqlite3_free(*erro);
        *erro = nullptr;
    }
    return rc;
}

// Extended codes keep the primary one in the low byte: SQLITE_IOERR_READ is 266, and 266 & 0xff
// gives 10, SQLITE_IOERR. SQLITE_BUSY is not among these, so a locked file does not cause a
// reopening.
static bool falhaDeArquivo(int rc) {
    int primario = rc & 0xff;
    return primario == SQLITE_IOERR || primario == SQLITE_CORRUPT || primario == SQLITE_NOTADB ||
           primario == SQLITE_CANTOPEN || primario == SQLITE_READONLY;
}

// Defined here, like the destructor, because the unique_ptr needs the complete LeiturasGuardadas
// type, which the header just declares.
ConexaoSQLite::ConexaoSQLite() : guardadas(new LeiturasGuardadas()) {}

ConexaoSQLite::~ConexaoSQLite() {
    std::lock_guard<std::mutex> trava(mtx);
    // In a forked child valida takes its process branch and forgets the handle whatever the path,
    // so descarta finds nothing to finalize or close.
    if (db && processo != getpid()) valida("");
    descarta();
}

// Tells whether the open connection still stands for caminho, which must not be null. In a forked
// child it also clears the connection's state, so a false result does not mean that nothing
// changed.
bool ConexaoSQLite::valida(const char* caminho) {
    if (!db) return false;
    if (processo != getpid()) {
        // A handle inherited through fork belongs to the parent: never used
        // nor closed here.
        preparados.clear();
        db = nullptr;
        arquivo = nullptr;
        tabelaVerificada = false;
        guardadas->limpa();
        return false;
    }
    if (caminhoAberto != caminho) return false;
    struct stat st;
    if (stat(caminho, &st) != 0) return false;
    // A file replaced by another under the same name has a different inode, and the open handle
    // would go on reading the old one.
    return st.st_dev == dispositivo && st.st_ino == inode;
}

// Statements go before the connection, as sqlite3_close requires. caminhoAberto may keep its old
// value, since valida tests db first.
void ConexaoSQLite::descarta() {
    for (auto& p : preparados) sqlite3_finalize(p.second);
    preparados.clear();
    if (db) sqlite3_close(db);
    db = nullptr;
    arquivo = nullptr;
    tabelaVerificada = false;
    recemValidada = false;
    guardadas->limpa();
}

int ConexaoSQLite::abre(const char* caminho) {
    // Skips the stat when verificada has just made it on this thread for this path. The mark is
    // consumed by the next line, so it serves one statement at most.
    const bool recem = recemValidada && validadaPor == std::this_thread::get_id() && db && caminhoAberto == caminho;
    recemValidada = false;
    if (recem || valida(caminho)) return SQLITE_OK;
    descarta();
    int rc = abreBancoSQLite(caminho, &db);
    if (rc != SQLITE_OK) {
        if (db) sqlite3_close(db);
        db = nullptr;
        return rc;
    }
    struct stat st;
    // The identity is taken after opening, when the file exists even if it was just created;
    // valida compares later calls with it.
    if (stat(caminho, &st) != 0) {
        descarta();
        return SQLITE_CANTOPEN;
    }
    caminhoAberto = caminho;
    arquivo = arquivoPrincipalSQLite(db);
    dispositivo = st.st_dev;
    inode = st.st_ino;
    processo = getpid();
    return SQLITE_OK;
}

namespace {
// A statement on its way to SQLite: its rows are counted (a retry must not
// hand them to the caller again) and, for a read being kept, recorded.
struct GravacaoLeitura {
    CallbackLinhaSQL cb;
    void* contexto;
    bool grava;
    RespostaGuardada resposta;
    // Turns false once acrescenta refuses a row; an incomplete answer is never kept.
    bool inteira;
    long entregues;
};

int callbackGravaLeitura(void* contexto, int colunas, char** valores, char** nomes) {
    GravacaoLeitura* g = static_cast<GravacaoLeitura*>(contexto);
    // Counted before the callback runs, so a row the caller refuses counts as delivered too.
    g->entregues++;
    if (g->grava && g->inteira && !g->resposta.acrescenta(colunas, valores, nomes)) g->inteira = false;
    return g->cb(g->contexto, colunas, valores, nomes);
}

// A journal beside the file may be a crashed writer's: its header can come
// back after the rollback over other rows, so nothing read then is kept.
bool semJournal(sqlite3* db) {
    const char* arquivo = sqlite3_db_filename(db, "main");
    const char* journal = arquivo ? sqlite3_filename_journal(arquivo) : nullptr;
    // A database without a journal name, such as one in memory, gets no caching.
    if (!journal || !*journal) return false;
    // Any error other than ENOENT leaves it unknown whether a journal exists, and counts as if one
    // did.
    return access(journal, F_OK) != 0 && errno == ENOENT;
}
}  // namespace

int ConexaoSQLite::executa(const char* caminho, const char* operacao, const char* sql, const ValorSQL* valores,
                           int quantidade, CallbackLinhaSQL cb, void* contexto, bool registra) {
    return roda(caminho, operacao, sql, valores, quantidade, cb, contexto, registra, false);
}

int ConexaoSQLite::consulta(const char* caminho, const char* operacao, const char* sql, const ValorSQL* valores,
                            int quantidade, CallbackLinhaSQL cb, void* contexto, bool registra) {
    return roda(caminho, operacao, sql, valores, quantidade, cb, contexto, registra, true);
}

int ConexaoSQLite::roda(const char* caminho, const char* operacao, const char* sql, const ValorSQL* valores,
                        int quantidade, CallbackLinhaSQL cb, void* contexto, bool registra, bool leitura) {
    int rc = SQLITE_OK;
    char* erro = nullptr;
    {
        std::lock_guard<std::mutex> trava(mtx);
        for (int tentativa = 0; tentativa < 2; ++tentativa) {
            sqlite3_free(erro);
            erro = nullptr;
            // Also runs on the second attempt, where descarta has left no connection and abre
            // opens a new one. A failure to open is not retried.
            rc = caminho && *caminho && sql ? abre(caminho) : SQLITE_MISUSE;
            if (rc != SQLITE_OK) {
                defineErro(&erro, sqlite3_errstr(rc));
                break;
            }
            // Anything but a marked read may change the file through this
            // connection.
            if (!leitura) guardadas->limpa();
            CabecalhoSQLite antes;
            bool guarda = false;
            // Inside an open transaction the statement could see uncommitted rows that the header
            // does not reflect yet.
            if (leitura && cb && sqlite3_get_autocommit(db)) {
                if (!leCabecalhoSQLite(arquivo, &antes)) {
                    guardadas->limpa();
                } else {
                    LeiturasGuardadas::chave(sql, valores, quantidade, &chave);
                    const RespostaGuardada* resposta = guardadas->busca(antes, chave);
                    if (resposta) {
                        // Rows come from memory through the same callback, and no statement is
                        // prepared or run.
                        rc = resposta->repete(cb, contexto);
                        if (rc != SQLITE_OK) defineErro(&erro, "query aborted");
                        break;
                    }
                    guarda = semJournal(db);
                }
            }
            sqlite3_stmt* stmt = preparado(sql, &rc, &erro);
            GravacaoLeitura gravacao{cb, contexto, guarda, RespostaGuardada(), true, 0};
            if (stmt) {
                rc = executaPreparado(db, stmt, valores, quantidade, cb ? callbackGravaLeitura : nullptr,
                                      cb ? &gravacao : nullptr, &erro);
            }
            // Kept only when no commit (nor rollback) moved the header while
            // the statement read.
            CabecalhoSQLite depois;
            // A commit during the read would leave antes describing other content than the rows
            // just recorded.
            if (rc == SQLITE_OK && guarda && gravacao.inteira && leCabecalhoSQLite(arquivo, &depois) &&
                depois == antes) {
                guardadas->guarda(antes, chave, std::move(gravacao.resposta));
            }
            // An error of the statement, a lock or an abort by the callback ends here with the
            // connection kept; only file errors go on to drop it.
            if (rc == SQLITE_OK || !falhaDeArquivo(rc)) break;
            descarta();
            // The file is opened again and the statement run once more,
            // unless rows already went to the caller: they would reach it
            // twice.
            if (gravacao.entregues > 0) break;
        }
    }
    // erro is declared outside the locked block so that the line can be written after mtx is
    // released.
    if (rc != SQLITE_OK && registra) registraFalhaSQL(operacao, rc, erro, sql);
    sqlite3_free(erro);
    return rc;
}

// The map keeps ownership: callers must not finalize the result, nor use it after descarta. A text
// that fails to prepare is not stored and is prepared again next time.
sqlite3_stmt* ConexaoSQLite::preparado(const char* sql, int* rc, char** erro) {
    auto achado = preparados.find(sql);
    if (achado != preparados.end()) return achado->second;
    sqlite3_stmt* stmt = preparaUm(db, sql, SQLITE_PREPARE_PERSISTENT, rc, erro);
    if (stmt) preparados.emplace(sql, stmt);
    return stmt;
}

int ConexaoSQLite::executaJuntos(const char* caminho, const char* operacao, const Comando* comandos, int quantidade) {
    return transacao(caminho, operacao, comandos, quantidade, false);
}

int ConexaoSQLite::ensaiaEscrita(const char* caminho, const char* operacao, const char* sql, const ValorSQL* valores,
                                 int quantidade) {
    Comando c{sql, valores, quantidade};
    return transacao(caminho, operacao, &c, 1, true);
}

int ConexaoSQLite::transacao(const char* caminho, const char* operacao, const Comando* comandos, int quantidade,
                             bool desfaz) {
    int rc = SQLITE_OK;
    char* erro = nullptr;
    const char* falhou = nullptr;
    {
        std::lock_guard<std::mutex> trava(mtx);
        for (int tentativa = 0; tentativa < 2; ++tentativa) {
            sqlite3_free(erro);
            erro = nullptr;
            // falhou follows the statement being run, so the error line names the one that failed.
            falhou = "BEGIN IMMEDIATE;";
            rc = caminho && *caminho && comandos && quantidade > 0 ? abre(caminho) : SQLITE_MISUSE;
            if (rc != SQLITE_OK) {
                defineErro(&erro, sqlite3_errstr(rc));
                break;
            }
            guardadas->limpa();
            // BEGIN IMMEDIATE takes the write lock at the start, so a busy file is noticed before
            // any command has run.
            sqlite3_stmt* stmt = preparado(falhou, &rc, &erro);
            if (stmt) rc = executaPreparado(db, stmt, nullptr, 0, nullptr, nullptr, &erro);
            for (int i = 0; rc == SQLITE_OK && i < quantidade; ++i) {
                falhou = comandos[i].sql;
                stmt = comandos[i].sql ? preparado(comandos[i].sql, &rc, &erro) : nullptr;
                // A command without text fails the group, which is then rolled back like any other
                // failure.
                if (!comandos[i].sql) rc = SQLITE_MISUSE;
                if (stmt)
                    rc = executaPreparado(db, stmt, comandos[i].valores, comandos[i].quantidade, nullptr, nullptr,
                                          &erro);
            }
            if (rc == SQLITE_OK) {
                falhou = desfaz ? "ROLLBACK;" : "COMMIT;";
                stmt = preparado(falhou, &rc, &erro);
                if (stmt) rc = executaPreparado(db, stmt, nullptr, 0, nullptr, nullptr, &erro);
            }
            // A transaction left open would keep the file locked for every
            // other connection: what failed is undone whole.
            if (db && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK || !falhaDeArquivo(rc)) break;
            // Nothing of it reached the file: it is run again whole.
            descarta();
        }
    }
    if (rc != SQLITE_OK) registraFalhaSQL(operacao, rc, erro, falhou);
    sqlite3_free(erro);
    return rc;
}

void ConexaoSQLite::fecha() {
    std::lock_guard<std::mutex> trava(mtx);
    // After fork the parent's handle is only forgotten.
    if (db && processo != getpid()) valida("");
    descarta();
}

int ConexaoSQLite::abertas() {
    std::lock_guard<std::mutex> trava(mtx);
    return db ? 1 : 0;
}

size_t ConexaoSQLite::respostasGuardadas() {
    std::lock_guard<std::mutex> trava(mtx);
    return guardadas->entradas();
}

size_t ConexaoSQLite::bytesGuardados() {
    std::lock_guard<std::mutex> trava(mtx);
    return guardadas->bytes();
}

bool ConexaoSQLite::verificada(const char* caminho) {
    std::lock_guard<std::mutex> trava(mtx);
    // Set even when the table is still unchecked, so the caller's checking statement can use it as
    // well.
    recemValidada = caminho && valida(caminho);
    if (recemValidada) validadaPor = std::this_thread::get_id();
    return recemValidada && tabelaVerificada;
}

void ConexaoSQLite::marcaVerificada(const char* caminho) {
    std::lock_guard<std::mutex> trava(mtx);
    // Validated again because the file may have been replaced since the caller's check; a mark for
    // another file would be wrong.
    if (caminho && valida(caminho)) tabelaVerificada = true;
}

int leInteiroSQL(const char* texto, int n) {
    if (!texto) return 0;
    // strnlen stops at n or at the terminator, so the text needs no terminator within the first n
    // characters: "1234" with n = 2 gives 12.
    std::string s = n < 0 ? std::string(texto) : std::string(texto, strnlen(texto, (size_t)n));
    char* fim = nullptr;
    long long v = strtoll(s.c_str(), &fim, 10);
    if (fim == s.c_str()) return 0;
    // strtoll saturates at the long long range, so even longer digit runs end here: "3000000000"
    // gives 2147483647.
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return (int)v;
}

int callbackExisteSQL(void* contexto, int colunas, char** valores) {
    RespostaExisteSQL* r = static_cast<RespostaExisteSQL*>(contexto);
    // ok is only ever set, never cleared, so the caller must start it as false.
    if (colunas == 1 && valores[0] && strcmp(valores[0], r->nome) == 0) r->ok = true;
    return 0;
}
