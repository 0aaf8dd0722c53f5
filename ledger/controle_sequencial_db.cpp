#include "ledger/controle_sequencial_db.h"

#include <sys/stat.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "config/banco_sqlite.h"
#include "foundation/apos_fork.h"
#include "foundation/arquivos.h"
#include "foundation/fila.h"
#include "foundation/log.h"
#include "foundation/texto.h"
#include "ledger/migracoes.h"

const char* const ControleSequencialDB::arquivo = "$APPDIR/ControleSequencial.db";
const char* const ControleSequencialDB::sqlCriacao =
    "CREATE TABLE SEQUENCIAL2(CHAVE CHAR(50) PRIMARY KEY NOT NULL, NUMERO INT NOT NULL);";
const char* const ControleSequencialDB::sqlCriacaoLivro =
    "CREATE TABLE IF NOT EXISTS LIVRO_NUMEROS(ID INTEGER PRIMARY KEY AUTOINCREMENT, CHAVE_SERIE TEXT NOT NULL, "
    "NUMERO INTEGER NOT NULL, TIPO INTEGER NOT NULL, EMISSOR TEXT NOT NULL, AMBIENTE INTEGER NOT NULL, "
    "SERIE TEXT NOT NULL, ESTADO INTEGER NOT NULL, DONO TEXT NOT NULL, CHAVE_CONSULTA TEXT NOT NULL DEFAULT '', "
    "DOCUMENTO TEXT NOT NULL DEFAULT '', PARAMETROS TEXT NOT NULL DEFAULT '', PASTA TEXT NOT NULL DEFAULT '', "
    "ORIGEM TEXT NOT NULL DEFAULT '', INUTILIZACAO TEXT NOT NULL DEFAULT '', ARQUIVO TEXT NOT NULL DEFAULT '', "
    "HASH TEXT NOT NULL DEFAULT '', ENVIO_MS INTEGER NOT NULL DEFAULT 0, UNIQUE(CHAVE_SERIE, NUMERO));";
const char* const ControleSequencialDB::sqlCriacaoIniciais =
    "CREATE TABLE IF NOT EXISTS INICIAIS_CONSUMIDOS(CHAVE TEXT PRIMARY KEY NOT NULL, NUMERO INTEGER NOT NULL);";
const char* const ControleSequencialDB::sqlCriacaoPastas =
    "CREATE TABLE IF NOT EXISTS PASTAS_PENDENTES(PASTA TEXT NOT NULL, DONO TEXT NOT NULL, PRIMARY KEY(PASTA, DONO));";

namespace {

const char* const sqlExisteTabela = "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?;";

// One "CHAVE=NUMERO" text per row, the columns taken by name.
int juntaChaveNumero(Fila* lista, int colunas, char** valores, char** nomes) {
    const char* chave = nullptr;
    const char* numero = nullptr;
    for (int i = 0; i < colunas; i++) {
        if (!nomes[i]) continue;
        if (strcmp(nomes[i], "CHAVE") == 0) chave = valores[i];
        else if (strcmp(nomes[i], "NUMERO") == 0) numero = valores[i];
    }
    char* texto = nullptr;
    stringcatFormato(&texto, "%s=%s", chave ? chave : "", numero ? numero : "");
    if (texto) lista->put(texto);
    return 0;
}

// A plain buffer: the exit handlers that close the ledger run after this
// thread's objects with destructors are gone.
thread_local char ultimaFalha[512];

void logaErro(const char* operacao, int rc, const char* erro, const char* sql) {
    const char* texto = sqlite3_errstr(rc);
    if (erro && *erro && strcmp(erro, texto) != 0) snprintf(ultimaFalha, sizeof ultimaFalha, "%s: %s", texto, erro);
    else snprintf(ultimaFalha, sizeof ultimaFalha, "%s", texto);
    Logger.loga(Log::APP, Log::ERRO, 0, "%s - rc=%d zErrMsg=%s sql=%s", operacao, rc, erro ? erro : "(null)",
                sql ? sql : "(null)");
}

int callbackExiste(void* contexto, int colunas, char** valores, char**) {
    return callbackExisteSQL(contexto, colunas, valores);
}

bool falhaDeArquivo(int rc) {
    int primario = rc & 0xff;
    return primario == SQLITE_IOERR || primario == SQLITE_CORRUPT || primario == SQLITE_NOTADB ||
           primario == SQLITE_CANTOPEN || primario == SQLITE_READONLY;
}

}  // namespace

namespace {
void guardaHerdada(sqlite3* db) {
    static std::mutex mtx;
    static const bool refeitaNoFilho = recriaSempreNoFilho(mtx);
    (void)refeitaNoFilho;
    static std::vector<sqlite3*>* herdadas = new std::vector<sqlite3*>();   // for the process's life
    std::lock_guard<std::mutex> trava(mtx);
    herdadas->push_back(db);
}
}  // namespace

// A connection to the sequence database, kept in a pool between uses: a
// number opens no file and reads no schema, the statements stay prepared.
// In the pool it holds no transaction, hence no lock.
struct ConexaoSequencial {
    sqlite3* db = nullptr;
    std::string caminho;
    dev_t dispositivo = 0;
    ino_t inode = 0;
    pid_t processo = 0;
    bool verificada = false;   // SEQUENCIAL2 known to be there
    bool reservando = false;   // this thread's reservation is open on it
    int sincronia = -1;        // the synchronous level set on it (-1 unknown)
    bool duravel = false;      // the next commit waits for the disk
    bool wal = false;          // the file is in WAL mode
    ComandosPreparadosSQL preparados;

    ~ConexaoSequencial() { descarta(); }
    void descarta() {
        finalizaComandosSQL(&preparados);
        if (db) sqlite3_close(db);
        esquece();
    }
    // A handle inherited through fork belongs to the parent: never used nor
    // closed here. It stays listed, so it is not taken for a leak.
    void esquece() {
        if (db) guardaHerdada(db);
        preparados.clear();
        db = nullptr;
        verificada = false;
        reservando = false;
        sincronia = -1;
        duravel = false;
        wal = false;
    }
};

namespace {

// Connections not in use. Destroyed with the library (also when a host
// unloads it); the connections are closed then.
class PoolSequencial {
public:
    ~PoolSequencial() {
        for (ConexaoSequencial* c : livres) {
            if (c->processo != getpid()) c->esquece();
            delete c;
        }
    }
    ConexaoSequencial* toma() {
        {
            std::lock_guard<std::mutex> trava(mtx);
            if (!livres.empty()) {
                ConexaoSequencial* c = livres.back();
                livres.pop_back();
                return c;
            }
        }
        return new ConexaoSequencial();
    }
    void devolve(ConexaoSequencial* c) {
        if (c->db && c->processo != getpid()) c->esquece();
        // Never kept with a transaction: closing ends it.
        if (c->db && (c->reservando || !sqlite3_get_autocommit(c->db))) c->descarta();
        c->reservando = false;
        {
            std::lock_guard<std::mutex> trava(mtx);
            if (livres.size() < MAXIMO_LIVRES) {
                livres.push_back(c);
                return;
            }
        }
        delete c;
    }

private:
    static const size_t MAXIMO_LIVRES = 4;
    std::mutex mtx;
    std::vector<ConexaoSequencial*> livres;
    // Connections out of the pool at a fork stay with the threads that had them.
    RegistroFork aposFork{[this] { recriaNoFilho(mtx); }};
};

PoolSequencial& pool() {
    static PoolSequencial p;
    return p;
}

// The connection of the reservation this thread has open, which every
// operation of the thread joins until it ends.
thread_local ConexaoSequencial* reservaDaThread = nullptr;

std::atomic<bool> medicaoSemSincronia{false};

// Files whose table was checked (and the old one converted) in this process,
// by path, device and inode: a file put in place of another at the same path
// is checked again.
typedef std::tuple<std::string, dev_t, ino_t> ArquivoBanco;
std::mutex& mutexVerificados() {
    static std::mutex m;
    static const bool refeitaNoFilho = recriaSempreNoFilho(m);
    (void)refeitaNoFilho;
    return m;
}
std::set<ArquivoBanco>& verificados() {
    static std::set<ArquivoBanco> s;
    return s;
}

bool existeTabela(ConexaoSequencial& c, const char* operacao, const char* nome, bool* leu) {
    RespostaExisteSQL r{nome, false};
    ValorSQL v[] = {nome};
    char* erro = nullptr;
    int rc = executaSQLPreparado(c.db, &c.preparados, sqlExisteTabela, v, 1, callbackExiste, &r, &erro);
    if (rc != SQLITE_OK && operacao) logaErro(operacao, rc, erro, sqlExisteTabela);
    sqlite3_free(erro);
    if (leu) *leu = rc == SQLITE_OK;
    return rc == SQLITE_OK && r.ok;
}

// Once per file in the process (and again after a table went missing):
// the file brought to the current schema (ledger/migracoes.h).
void verifica(ConexaoSequencial& c) {
    ArquivoBanco arquivo(c.caminho, c.dispositivo, c.inode);
    {
        std::lock_guard<std::mutex> trava(mutexVerificados());
        if (verificados().count(arquivo)) {
            c.verificada = true;
            return;
        }
    }
    if (!migraSequencial(c.db, logaErro)) return;
    c.verificada = true;
    std::lock_guard<std::mutex> trava(mutexVerificados());
    verificados().insert(arquivo);
}

void esqueceVerificacao(ConexaoSequencial& c) {
    c.verificada = false;
    std::lock_guard<std::mutex> trava(mutexVerificados());
    verificados().erase(ArquivoBanco(c.caminho, c.dispositivo, c.inode));
}

// True when the file is (now) in write-ahead-log mode.
bool modoWAL(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    bool wal = false;
    if (sqlite3_prepare_v2(db, "PRAGMA journal_mode = WAL;", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* modo = sqlite3_column_text(st, 0);
        wal = modo && strcmp((const char*)modo, "wal") == 0;
    }
    sqlite3_finalize(st);
    return wal;
}

// Commits wait for the disk only when asked (duravel): in WAL mode a commit
// under NORMAL is in the log, in order, but not synced; FULL syncs the log
// (every earlier commit with it). A file left in a rollback journal always
// commits under FULL (NORMAL there risks the file itself on a power cut).
// Set outside a transaction only.
void ajustaSincronia(ConexaoSequencial& c, bool duravel) {
    static const char* const pragmas[] = {"PRAGMA synchronous = OFF;", "PRAGMA synchronous = NORMAL;",
                                          "PRAGMA synchronous = FULL;"};
    const int nivel = medicaoSemSincronia.load(std::memory_order_relaxed) ? 0 : (duravel || !c.wal) ? 2 : 1;
    if (!c.db || nivel == c.sincronia) return;
    if (executaSQL(c.db, pragmas[nivel], nullptr, 0, nullptr, nullptr, nullptr) == SQLITE_OK) c.sincronia = nivel;
    else c.sincronia = -1;
}

// The connection ready for an operation on the file at caminho: the one
// kept when it still stands for that file, else a new one.
int conecta(ConexaoSequencial& c, const char* caminho, char** erro) {
    if (c.db && c.processo != getpid()) c.esquece();
    // Inside a reservation: the same connection, whatever the path does
    // meanwhile.
    if (c.db && c.reservando) return SQLITE_OK;
    if (!caminho || !*caminho) {
        if (erro) *erro = sqlite3_mprintf("%s", sqlite3_errstr(SQLITE_MISUSE));
        return SQLITE_MISUSE;
    }
    struct stat st;
    bool mesma = c.db && c.caminho == caminho && stat(caminho, &st) == 0 && st.st_dev == c.dispositivo &&
                 st.st_ino == c.inode;
    // Never happens by design; a transaction left behind would keep the
    // database locked for every other process.
    if (mesma && !sqlite3_get_autocommit(c.db)) mesma = false;
    if (!mesma) {
        c.descarta();
        int rc = abreBancoSQLite(caminho, &c.db, true);
        if (rc == SQLITE_OK && stat(caminho, &st) != 0) rc = SQLITE_CANTOPEN;
        if (rc != SQLITE_OK) {
            if (erro) *erro = sqlite3_mprintf("%s", c.db ? sqlite3_errmsg(c.db) : sqlite3_errstr(rc));
            c.descarta();
            return rc;
        }
        c.caminho = caminho;
        c.dispositivo = st.st_dev;
        c.inode = st.st_ino;
        c.processo = getpid();
        // Write-ahead log: a durable commit is one sync of the log
        // (synchronous FULL), against four in a rollback journal, and the
        // others need none (ajustaSincronia). The mode stays in the file: every program that opens it
        // uses the log and its shared-memory index beside it (README).
        // Where the log cannot be used (no shared memory on that file
        // system) the journal stays between commits, its header zeroed and
        // synced at each commit: durable too, and no file is created and
        // removed per number.
        c.wal = modoWAL(c.db);
        if (!c.wal) executaSQL(c.db, "PRAGMA journal_mode = PERSIST;", nullptr, 0, nullptr, nullptr, nullptr);
    }
    if (!c.reservando) ajustaSincronia(c, c.duravel);
    if (!c.verificada) verifica(c);
    return SQLITE_OK;
}

// After a statement failed: true when a table has gone (dropped by hand,
// or a new file where the checked one was), and it was checked again so
// the statement may run once more.
bool tabelaSumiu(ConexaoSequencial& c, int rc) {
    if ((rc & 0xff) != SQLITE_ERROR || !c.db) return false;
    bool leu = false, leuLivro = false;
    const bool sequencial = existeTabela(c, nullptr, "SEQUENCIAL2", &leu);
    const bool livro = existeTabela(c, nullptr, "LIVRO_NUMEROS", &leuLivro);
    if (!leu || !leuLivro || (sequencial && livro)) return false;
    esqueceVerificacao(c);
    return !c.reservando;
}

}  // namespace

void ControleSequencialDB::sincronizaDiscoParaMedicao(bool sincroniza) {
    medicaoSemSincronia.store(!sincroniza);
}

ControleSequencialDB::ControleSequencialDB()
    : caminho(caminho_traduzido(arquivo)),
      conexao(nullptr),
      propria(false),
      rc(1),
      numero(nullptr),
      linhasSelect(0),
      alteradas(0),
      lista(nullptr) {
    if (reservaDaThread) {
        conexao = reservaDaThread;
    } else {
        conexao = pool().toma();
        propria = true;
    }
    char* erro = nullptr;
    int r = conecta(*conexao, caminho, &erro);
    if (r != SQLITE_OK) logaErro("ControleSequencialDB::ExisteTabelaSequencial2", r, erro, sqlExisteTabela);
    sqlite3_free(erro);
}

ControleSequencialDB::~ControleSequencialDB() {
    if (propria) {
        // A reservation not ended is given up.
        if (conexao->reservando) FimReserva("ControleSequencialDB::FimReserva", false);
        pool().devolve(conexao);
    }
    LimpaResult();
    LimpaResultFila();
    free(caminho);
}

void ControleSequencialDB::LimpaResult() {
    free(numero);
    numero = nullptr;
    linhasSelect = 0;
}

void ControleSequencialDB::LimpaResultFila() {
    ApagaListaGenerica(lista);
    lista = nullptr;
}

bool ControleSequencialDB::executa(const char* operacao, const char* sql, const ValorSQL* valores, int quantidade,
                                   int (*cb)(void*, int, char**, char**), void* contexto) {
    alteradas = 0;
    char* erro = nullptr;
    ConexaoSequencial& c = *conexao;
    for (int tentativa = 0;; tentativa++) {
        sqlite3_free(erro);
        erro = nullptr;
        rc = conecta(c, caminho, &erro);
        if (rc == SQLITE_OK) {
            rc = executaSQLPreparado(c.db, &c.preparados, sql, valores, quantidade, cb, contexto, &erro);
            if (rc == SQLITE_OK) alteradas = sqlite3_changes(c.db);
        }
        // A missing table fails before any row reached the callback.
        if (rc == SQLITE_OK || tentativa > 0 || !tabelaSumiu(c, rc)) break;
    }
    if (rc != SQLITE_OK) {
        logaErro(operacao, rc, erro, sql);
        if (falhaDeArquivo(rc) && !c.reservando) c.descarta();
    }
    sqlite3_free(erro);
    return rc == SQLITE_OK;
}

bool ControleSequencialDB::ExisteTabelaSequencial2() {
    RespostaExisteSQL r{"SEQUENCIAL2", false};
    ValorSQL v[] = {"SEQUENCIAL2"};
    return executa("ControleSequencialDB::ExisteTabelaSequencial2", sqlExisteTabela, v, 1, callbackExiste, &r) && r.ok;
}

bool ControleSequencialDB::ExisteTabelaSequencial() {
    RespostaExisteSQL r{"SEQUENCIAL", false};
    ValorSQL v[] = {"SEQUENCIAL"};
    return executa("ControleSequencialDB::ExisteTabelaSequencial", sqlExisteTabela, v, 1, callbackExiste, &r) && r.ok;
}

int ControleSequencialDB::CreateTabelaSequencial2() {
    executa("ControleSequencialDB::CreateTabelaSequencial2", sqlCriacao, nullptr, 0, nullptr, nullptr);
    return 1;
}

bool ControleSequencialDB::InsereSequencial(const char* chave, int valor) {
    ValorSQL v[] = {chave, valor};
    return executa("ControleSequencialDB::InsereSequencial", "INSERT INTO SEQUENCIAL2 (CHAVE, NUMERO) VALUES (?, ?);", v,
                   2, nullptr, nullptr);
}

bool ControleSequencialDB::Atualiza(const char* chave, int valor) {
    ValorSQL v[] = {valor, chave};
    return executa("ControleSequencialDB::Atualiza", "UPDATE SEQUENCIAL2 SET NUMERO = ? WHERE CHAVE = ?;", v, 2,
                   nullptr, nullptr);
}

bool ControleSequencialDB::GravaSeMaior(const char* chave, int valor) {
    ValorSQL v[] = {chave, valor};
    return executa("ControleSequencialDB::GravaSeMaior",
                   "INSERT INTO SEQUENCIAL2(CHAVE, NUMERO) VALUES(?, ?) "
                   "ON CONFLICT(CHAVE) DO UPDATE SET NUMERO = excluded.NUMERO WHERE NUMERO < excluded.NUMERO;",
                   v, 2, nullptr, nullptr);
}

bool ControleSequencialDB::GravaSobre(const char* operacao, const char* chave, int valor, int lido) {
    ValorSQL v[] = {chave, valor, lido};
    return executa(operacao,
                   "INSERT INTO SEQUENCIAL2(CHAVE, NUMERO) VALUES(?, ?) "
                   "ON CONFLICT(CHAVE) DO UPDATE SET NUMERO = excluded.NUMERO WHERE NUMERO = ?;",
                   v, 3, nullptr, nullptr) &&
           alteradas == 1;
}

bool ControleSequencialDB::DevolveSeUltimo(const char* chave, int valor) {
    ValorSQL v[] = {valor - 1, chave, valor};
    return executa("ControleSequencialDB::DevolveSeUltimo",
                   "UPDATE SEQUENCIAL2 SET NUMERO = ? WHERE CHAVE = ? AND NUMERO = ?;", v, 3, nullptr, nullptr);
}

bool ControleSequencialDB::Delete(const char* chave) {
    ValorSQL v[] = {chave};
    return executa("ControleSequencialDB::Delete", "DELETE FROM SEQUENCIAL2 WHERE CHAVE = ?;", v, 1, nullptr, nullptr);
}

bool ControleSequencialDB::IniciaReserva(const char* operacao, bool duravel) {
    ConexaoSequencial& c = *conexao;
    char* erro = nullptr;
    const char* sql = "BEGIN IMMEDIATE;";
    if (!c.reservando) c.duravel = duravel;
    rc = c.reservando || !propria ? SQLITE_MISUSE : conecta(c, caminho, &erro);
    if (rc == SQLITE_OK) rc = executaSQLPreparado(c.db, &c.preparados, sql, nullptr, 0, nullptr, nullptr, &erro);
    if (rc != SQLITE_OK) {
        logaErro(operacao, rc, erro, sql);
        sqlite3_free(erro);
        return false;
    }
    c.reservando = true;
    reservaDaThread = &c;
    return true;
}

bool ControleSequencialDB::GravaReserva(const char* operacao, const char* chave, long long valor) {
    if (!conexao->reservando) return false;
    ValorSQL v[] = {chave, valor};
    return executa(operacao,
                   "INSERT INTO SEQUENCIAL2(CHAVE, NUMERO) VALUES(?, ?) "
                   "ON CONFLICT(CHAVE) DO UPDATE SET NUMERO = excluded.NUMERO;",
                   v, 2, nullptr, nullptr);
}

bool ControleSequencialDB::InicialConsumido(const char* operacao, const char* chave, long long numero,
                                            bool* consumido) {
    *consumido = false;
    ValorSQL v[] = {chave, numero};
    return executa(operacao, "SELECT 1 FROM INICIAIS_CONSUMIDOS WHERE CHAVE = ? AND NUMERO = ?;", v, 2,
                   [](void* c, int, char**, char**) {
                       *static_cast<bool*>(c) = true;
                       return 0;
                   },
                   consumido);
}

bool ControleSequencialDB::ConsomeInicial(const char* operacao, const char* chave, long long numero) {
    if (!conexao->reservando) return false;
    ValorSQL v[] = {chave, numero};
    return executa(operacao, "INSERT OR REPLACE INTO INICIAIS_CONSUMIDOS(CHAVE, NUMERO) VALUES(?, ?);", v, 2, nullptr,
                   nullptr);
}

bool ControleSequencialDB::ExecutaLivro(const char* operacao, const char* sql, const ValorSQL* valores,
                                        int quantidade, int (*cb)(void*, int, char**, char**), void* contexto,
                                        bool duravel) {
    ConexaoSequencial& c = *conexao;
    const bool sincroniza = duravel && !c.reservando;
    c.duravel = sincroniza;
    bool ok = executa(operacao, sql, valores, quantidade, cb, contexto);
    if (sincroniza) {
        c.duravel = false;
        ajustaSincronia(c, false);
    }
    return ok;
}

bool ControleSequencialDB::emReserva() const { return conexao->reservando; }

bool ControleSequencialDB::FimReserva(const char* operacao, bool confirma) {
    ConexaoSequencial& c = *conexao;
    if (!propria || !c.reservando) return false;
    if (reservaDaThread == &c) reservaDaThread = nullptr;
    c.reservando = false;
    if (!c.db) return false;
    bool confirmada = false;
    if (confirma) {
        const char* sql = "COMMIT;";
        char* erro = nullptr;
        rc = executaSQLPreparado(c.db, &c.preparados, sql, nullptr, 0, nullptr, nullptr, &erro);
        if (rc == SQLITE_OK) confirmada = true;
        else logaErro(operacao, rc, erro, sql);
        sqlite3_free(erro);
    }
    if (!sqlite3_get_autocommit(c.db))
        executaSQLPreparado(c.db, &c.preparados, "ROLLBACK;", nullptr, 0, nullptr, nullptr, nullptr);
    // Closing ends whatever transaction a failed rollback left.
    c.duravel = false;
    if (!sqlite3_get_autocommit(c.db)) c.descarta();
    else ajustaSincronia(c, false);
    return confirmada;
}

int ControleSequencialDB::callbackSelect(void* contexto, int colunas, char** valores, char** nomes) {
    ControleSequencialDB* self = static_cast<ControleSequencialDB*>(contexto);
    self->linhasSelect++;
    for (int i = 0; i < colunas; i++) {
        if (!nomes[i] || strcmp(nomes[i], "NUMERO") != 0) continue;
        snprintf(self->numero, 20, "%.19s", valores[i] ? valores[i] : "0");
    }
    return 0;
}

bool ControleSequencialDB::Select(const char* chave) {
    LimpaResult();
    numero = static_cast<char*>(calloc(1, 20));
    if (!numero) return false;
    snprintf(numero, 20, "%s", "0");
    if (!chave) return false;
    if (!*chave) {
        return executa("ControleSequencialDB::Select", "SELECT * FROM SEQUENCIAL2;", nullptr, 0, callbackSelect, this);
    }
    ValorSQL v[] = {chave};
    return executa("ControleSequencialDB::Select", "SELECT NUMERO FROM SEQUENCIAL2 WHERE CHAVE = ?;", v, 1,
                   callbackSelect, this);
}

bool ControleSequencialDB::LeNumero(const char* chave, int* valor, bool* existe) {
    bool ok = Select(chave);
    if (valor) *valor = ok ? leInteiroSQL(numero) : 0;
    if (existe) *existe = ok && linhasSelect > 0;
    return ok;
}

int ControleSequencialDB::BuscaNumero(const char* chave) {
    int valor = 0;
    LeNumero(chave, &valor, nullptr);
    return valor;
}

int ControleSequencialDB::callbackSelectAll(void* contexto, int colunas, char** valores, char** nomes) {
    return juntaChaveNumero(static_cast<ControleSequencialDB*>(contexto)->lista, colunas, valores, nomes);
}

int ControleSequencialDB::callbackSelectAllOld(void* contexto, int colunas, char** valores, char** nomes) {
    return juntaChaveNumero(static_cast<Fila*>(contexto), colunas, valores, nomes);
}

bool ControleSequencialDB::SelectAll() {
    LimpaResultFila();
    lista = new Fila();
    return executa("ControleSequencialDB::SelectAll", "SELECT * from SEQUENCIAL2;", nullptr, 0, callbackSelectAll, this);
}

Fila* ControleSequencialDB::ListaTudo() { return SelectAll() ? lista : nullptr; }

Fila* ControleSequencialDB::ListaRegistrosTabelaAntiga() {
    Fila* antigas = new Fila();
    if (!executa("ControleSequencialDB::ListaRegistrosTabelaAntiga", "SELECT * from SEQUENCIAL;", nullptr, 0,
                 callbackSelectAllOld, antigas)) {
        ApagaListaGenerica(antigas);
        return nullptr;
    }
    return antigas;
}

std::string ultimaFalhaSequencial() {
    return ultimaFalha;
}

void esqueceFalhaSequencial() {
    ultimaFalha[0] = '\0';
}
