/*
 * Keeps one number per sequence key in an SQLite table. Ordinary operations go through executa,
 * which opens the database, runs one statement with bound values and closes it again, leaving the
 * outcome in rc and alteradas. Reads leave their result in the object, in numero and linhasSelect
 * or in lista, and the next read of the same kind discards it. The constructor first moves the
 * rows of the older table into the present one, over a connection of its own, so that the whole
 * move is one transaction.
 */
#include "config/controle_sequencial_db.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "config/banco_sqlite.h"
#include "foundation/arquivos.h"
#include "foundation/fila.h"
#include "foundation/log.h"
#include "foundation/texto.h"

const char* const ControleSequencialDB::arquivo = "$APPDIR/ControleSequencial.db";
const char* const ControleSequencialDB::sqlCriacao =
    "CREATE TABLE SEQUENCIAL2(CHAVE CHAR(50) PRIMARY KEY NOT NULL, NUMERO INT NOT NULL);";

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

void logaErro(const char* operacao, int rc, const char* erro, const char* sql) {
    Logger.loga(Log::APP, Log::ERRO, 0, "%s - rc=%d zErrMsg=%s sql=%s", operacao, rc, erro ? erro : "(null)",
                sql ? sql : "(null)");
}

}  // namespace

ControleSequencialDB::ControleSequencialDB()
    : caminho(caminho_traduzido(arquivo)),
      db(nullptr),
      zErrMsg(nullptr),
      rc(1),
      numero(nullptr),
      linhasSelect(0),
      alteradas(0),
      lista(nullptr) {
    // Needs caminho, which the initialiser list has already set.
    atualizaTabelaAntiga();
}

// There is no connection to close here, since executa closes its own before it returns.
ControleSequencialDB::~ControleSequencialDB() {
    LimpaResult();
    LimpaResultFila();
    free(caminho);
}

// Frees the buffer, so a pointer to numero kept from an earlier Select is dead after this.
void ControleSequencialDB::LimpaResult() {
    free(numero);
    numero = nullptr;
    linhasSelect = 0;
}

void ControleSequencialDB::LimpaResultFila() {
    ApagaListaGenerica(lista);
    lista = nullptr;
}

// True means that the statement ran, not that it touched a row: an UPDATE for an absent key
// returns true with alteradas at 0. The connection lasts for this one call, so a transaction
// cannot span two calls.
bool ControleSequencialDB::executa(const char* operacao, const char* sql, const ValorSQL* valores, int quantidade,
                                   int (*cb)(void*, int, char**, char**), void* contexto) {
    alteradas = 0;
    rc = abreBancoSQLite(caminho, &db);
    if (rc == SQLITE_OK) {
        rc = executaSQL(db, sql, valores, quantidade, cb, contexto, &zErrMsg);
        // Read here because the count belongs to the connection, which is closed below.
        if (rc == SQLITE_OK) alteradas = sqlite3_changes(db);
    } else {
        // Copied into SQLite's own memory, so that the sqlite3_free below suits this path too.
        // Without a handle, only the text for the code is available.
        zErrMsg = sqlite3_mprintf("%s", db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    }
    if (rc != SQLITE_OK) logaErro(operacao, rc, zErrMsg, sql);
    sqlite3_free(zErrMsg);
    zErrMsg = nullptr;
    // Done after a failed open as well, because SQLite may hand out a handle then that still has
    // to be closed.
    sqlite3_close(db);
    db = nullptr;
    return rc == SQLITE_OK;
}

int ControleSequencialDB::callbackSelectExisteSequencial2(void* contexto, int colunas, char** valores, char**) {
    return callbackExisteSQL(contexto, colunas, valores);
}

int ControleSequencialDB::callbackSelectExisteSequencial(void* contexto, int colunas, char** valores, char**) {
    return callbackExisteSQL(contexto, colunas, valores);
}

// False covers both a missing table and a failed query; leu, when given, tells them apart.
bool ControleSequencialDB::existeTabela(const char* operacao, const char* nome, bool* leu) {
    RespostaExisteSQL r{nome, false};
    ValorSQL v[] = {nome};
    bool dois = strcmp(nome, "SEQUENCIAL2") == 0;
    bool ok = executa(operacao, sqlExisteTabela, v, 1,
                      dois ? callbackSelectExisteSequencial2 : callbackSelectExisteSequencial, &r);
    if (leu) *leu = ok;
    return ok && r.ok;
}

bool ControleSequencialDB::ExisteTabelaSequencial2() {
    return existeTabela("ControleSequencialDB::ExisteTabelaSequencial2", "SEQUENCIAL2", nullptr);
}

bool ControleSequencialDB::ExisteTabelaSequencial() {
    return existeTabela("ControleSequencialDB::ExisteTabelaSequencial", "SEQUENCIAL", nullptr);
}

// The result is 1 in every case; rc tells whether the table was created.
int ControleSequencialDB::CreateTabelaSequencial2() {
    executa("ControleSequencialDB::CreateTabelaSequencial2", sqlCriacao, nullptr, 0, nullptr, nullptr);
    return 1;
}

// Creates SEQUENCIAL2 and carries the old NFC-e sequences over. It runs in
// one transaction: a conversion cut short leaves no half-filled table behind
// (which would restart the missing sequences at 1); it is simply tried again
// at the next construction. Two old keys that meet in one new key keep the
// larger number, so no number is handed out twice.
void ControleSequencialDB::atualizaTabelaAntiga() {
    bool leu = false;
    if (existeTabela("ControleSequencialDB::ExisteTabelaSequencial2", "SEQUENCIAL2", &leu)) return;
    // A catalogue that could not be read says nothing about the table.
    if (!leu) return;

    const char* operacao = "ControleSequencialDB::CreateTabelaSequencial2";
    // operacao and sql are changed before each step, so the single error exit below logs the
    // statement that failed. IMMEDIATE takes the write lock at once, so no other process can
    // create the table between the check and the creation.
    const char* sql = "BEGIN IMMEDIATE;";
    char* erro = nullptr;
    // A separate connection, kept open from BEGIN to COMMIT, which executa could not do.
    sqlite3* conexao = nullptr;
    int r = abreBancoSQLite(caminho, &conexao);
    if (r != SQLITE_OK) {
        logaErro(operacao, r, conexao ? sqlite3_errmsg(conexao) : sqlite3_errstr(r), caminho);
        sqlite3_close(conexao);
        return;
    }
    bool emTransacao = false;
    Fila* antigas = nullptr;
    // Runs once; each break leads to the shared commit, rollback and clean-up below.
    do {
        r = executaSQL(conexao, sql, nullptr, 0, nullptr, nullptr, &erro);
        if (r != SQLITE_OK) break;
        emTransacao = true;

        // Another process may have converted while this one waited for the lock.
        RespostaExisteSQL existe2{"SEQUENCIAL2", false};
        ValorSQL v2[] = {"SEQUENCIAL2"};
        operacao = "ControleSequencialDB::ExisteTabelaSequencial2";
        sql = sqlExisteTabela;
        r = executaSQL(conexao, sql, v2, 1, callbackSelectExisteSequencial2, &existe2, &erro);
        // Leaving because the table now exists keeps r at SQLITE_OK, so the empty transaction is
        // simply committed.
        if (r != SQLITE_OK || existe2.ok) break;

        operacao = "ControleSequencialDB::CreateTabelaSequencial2";
        sql = sqlCriacao;
        r = executaSQL(conexao, sql, nullptr, 0, nullptr, nullptr, &erro);
        if (r != SQLITE_OK) break;

        RespostaExisteSQL existe{"SEQUENCIAL", false};
        ValorSQL v1[] = {"SEQUENCIAL"};
        operacao = "ControleSequencialDB::ExisteTabelaSequencial";
        sql = sqlExisteTabela;
        r = executaSQL(conexao, sql, v1, 1, callbackSelectExisteSequencial, &existe, &erro);
        // With no old table there is nothing to carry over, and the new one is committed empty.
        if (r != SQLITE_OK || !existe.ok) break;

        antigas = new Fila();
        operacao = "ControleSequencialDB::ListaRegistrosTabelaAntiga";
        sql = "SELECT * from SEQUENCIAL;";
        r = executaSQL(conexao, sql, nullptr, 0, callbackSelectAllOld, antigas, &erro);
        if (r != SQLITE_OK) break;

        operacao = "ControleSequencialDB::InsereSequencial";
        sql = "INSERT INTO SEQUENCIAL2 (CHAVE, NUMERO) VALUES (?, ?) "
              "ON CONFLICT(CHAVE) DO UPDATE SET NUMERO = MAX(NUMERO, excluded.NUMERO);";
        for (int i = 0; i < antigas->length() && r == SQLITE_OK; i++) {
            const char* linha = static_cast<const char*>(antigas->peek(i));
            // Old key: CNPJ (14), environment (1), two ignored characters,
            // series (3 digits); then "=" and the number.
            if (strlen(linha) <= 21 || linha[20] != '=') {
                // A row too short to hold a number is skipped without a word, a longer one with
                // "=" out of place is logged; neither stops the conversion.
                if (strlen(linha) > 21) {
                    Logger.loga(Log::APP, Log::ERRO, 0,
                                "ControleSequencialDB::ListaRegistrosTabelaAntiga - chave antiga fora do formato: %s",
                                linha);
                }
                continue;
            }
            char chave[64];
            // The series loses its leading zeros: CNPJ, then "2xx005=42", becomes "01", the CNPJ
            // and "25", with number 42. As the two ignored characters are dropped, old keys that
            // differ only there meet in one new key.
            snprintf(chave, sizeof(chave), "01%.14s%c%d", linha, linha[14], leInteiroSQL(linha + 17, 3));
            ValorSQL v[] = {chave, leInteiroSQL(linha + 21)};
            r = executaSQL(conexao, sql, v, 2, nullptr, nullptr, &erro);
        }
    } while (false);

    // A failing COMMIT changes r, so it is logged and rolled back by the block that follows.
    if (r == SQLITE_OK && emTransacao) {
        operacao = "ControleSequencialDB::CreateTabelaSequencial2";
        sql = "COMMIT;";
        r = executaSQL(conexao, sql, nullptr, 0, nullptr, nullptr, &erro);
    }
    if (r != SQLITE_OK) {
        logaErro(operacao, r, erro, sql);
        // The rollback's own result is ignored: the first error is the one already logged.
        if (emTransacao) executaSQL(conexao, "ROLLBACK;", nullptr, 0, nullptr, nullptr, nullptr);
    }
    sqlite3_free(erro);
    ApagaListaGenerica(antigas);
    sqlite3_close(conexao);
}

// CHAVE is the primary key, so a key already present makes this fail and log an error;
// GravaSeMaior accepts both cases.
bool ControleSequencialDB::InsereSequencial(const char* chave, int valor) {
    ValorSQL v[] = {chave, valor};
    return executa("ControleSequencialDB::InsereSequencial", "INSERT INTO SEQUENCIAL2 (CHAVE, NUMERO) VALUES (?, ?);", v,
                   2, nullptr, nullptr);
}

// Sets the number even when it is lower than the stored one. An absent key is not created, and the
// result is still true, with alteradas at 0.
bool ControleSequencialDB::Atualiza(const char* chave, int valor) {
    ValorSQL v[] = {valor, chave};
    return executa("ControleSequencialDB::Atualiza", "UPDATE SEQUENCIAL2 SET NUMERO = ? WHERE CHAVE = ?;", v, 2,
                   nullptr, nullptr);
}

// One statement does the comparison and the write, so two processes cannot overwrite a larger
// number between a read and a write. With 50 stored, 42 leaves 50 and 60 gives 60; an absent key
// is inserted.
bool ControleSequencialDB::GravaSeMaior(const char* chave, int valor) {
    ValorSQL v[] = {chave, valor};
    return executa("ControleSequencialDB::GravaSeMaior",
                   "INSERT INTO SEQUENCIAL2(CHAVE, NUMERO) VALUES(?, ?) "
                   "ON CONFLICT(CHAVE) DO UPDATE SET NUMERO = MAX(NUMERO, excluded.NUMERO);",
                   v, 2, nullptr, nullptr);
}

// Steps back only while valor is still the stored number: with 42 stored, giving back 42 leaves
// 41. If 43 has been stored since, nothing changes and the result is still true, so alteradas must
// be read to know whether the number went back.
bool ControleSequencialDB::DevolveSeUltimo(const char* chave, int valor) {
    ValorSQL v[] = {valor - 1, chave, valor};
    return executa("ControleSequencialDB::DevolveSeUltimo",
                   "UPDATE SEQUENCIAL2 SET NUMERO = ? WHERE CHAVE = ? AND NUMERO = ?;", v, 3, nullptr, nullptr);
}

// Runs the same statement as Atualiza; only the operation name in the log differs.
bool ControleSequencialDB::Update(const char* chave, int valor) {
    ValorSQL v[] = {valor, chave};
    return executa("ControleSequencialDB::Update", "UPDATE SEQUENCIAL2 SET NUMERO = ? WHERE CHAVE = ?;", v, 2, nullptr,
                   nullptr);
}

// Deleting an absent key also returns true, with alteradas at 0.
bool ControleSequencialDB::Delete(const char* chave) {
    ValorSQL v[] = {chave};
    return executa("ControleSequencialDB::Delete", "DELETE FROM SEQUENCIAL2 WHERE CHAVE = ?;", v, 1, nullptr, nullptr);
}

// Writes into the 20-byte buffer that Select allocates beforehand: 19 characters at most, and "0"
// for a NULL column. When several rows come, the last one's number remains and linhasSelect holds
// the count.
int ControleSequencialDB::callbackSelect(void* contexto, int colunas, char** valores, char** nomes) {
    ControleSequencialDB* self = static_cast<ControleSequencialDB*>(contexto);
    self->linhasSelect++;
    for (int i = 0; i < colunas; i++) {
        if (!nomes[i] || strcmp(nomes[i], "NUMERO") != 0) continue;
        snprintf(self->numero, 20, "%.19s", valores[i] ? valores[i] : "0");
    }
    return 0;
}

// numero starts as "0", so an absent key is a successful read of 0 and only linhasSelect shows
// that no row came. A NULL key fails without opening the database; an empty one reads every row.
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

// The result tells whether the read worked, existe whether the key has a row: an absent key gives
// true, 0 and existe false, while a failed read gives false, 0 and existe false.
bool ControleSequencialDB::LeNumero(const char* chave, int* valor, bool* existe) {
    bool ok = Select(chave);
    if (valor) *valor = ok ? leInteiroSQL(numero) : 0;
    if (existe) *existe = ok && linhasSelect > 0;
    return ok;
}

// An absent key, a failed read and a stored 0 all give 0 here; LeNumero is the call that separates
// them.
int ControleSequencialDB::BuscaNumero(const char* chave) {
    int valor = 0;
    LeNumero(chave, &valor, nullptr);
    return valor;
}

int ControleSequencialDB::callbackSelectAll(void* contexto, int colunas, char** valores, char** nomes) {
    return juntaChaveNumero(static_cast<ControleSequencialDB*>(contexto)->lista, colunas, valores, nomes);
}

// Takes the list itself as context, not the object, so the rows can go to a list that the caller
// holds.
int ControleSequencialDB::callbackSelectAllOld(void* contexto, int colunas, char** valores, char** nomes) {
    return juntaChaveNumero(static_cast<Fila*>(contexto), colunas, valores, nomes);
}

// The list must exist before the query, as the callback appends to it. After a failure it may hold
// part of the rows and stays until the next clean-up.
bool ControleSequencialDB::SelectAll() {
    LimpaResultFila();
    lista = new Fila();
    return executa("ControleSequencialDB::SelectAll", "SELECT * from SEQUENCIAL2;", nullptr, 0, callbackSelectAll, this);
}

// The list remains the object's: the next SelectAll or the destructor releases it, so the caller
// must not.
Fila* ControleSequencialDB::ListaTudo() { return SelectAll() ? lista : nullptr; }

// Unlike ListaTudo, the list passes to the caller, who must release it. NULL means that the query
// failed, as it does when SEQUENCIAL does not exist; an empty table gives an empty list.
Fila* ControleSequencialDB::ListaRegistrosTabelaAntiga() {
    Fila* antigas = new Fila();
    if (!executa("ControleSequencialDB::ListaRegistrosTabelaAntiga", "SELECT * from SEQUENCIAL;", nullptr, 0,
                 callbackSelectAllOld, antigas)) {
        ApagaListaGenerica(antigas);
        return nullptr;
    }
    return antigas;
}
