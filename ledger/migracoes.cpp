#include "ledger/migracoes.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "config/banco_sqlite.h"
#include "foundation/log.h"
#include "ledger/controle_sequencial_db.h"

const int VERSAO_SEQUENCIAL = 4;

namespace {

const char* const sqlExisteTabela = "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?;";

// A step of the schema: its body runs inside the step's transaction; the
// operation names its failures in the log.
struct Passo {
    const char* operacao;
    bool (*aplica)(sqlite3* db, LogaFalhaMigracao logaFalha);
};

// Runs one statement; a failure is logged under operacao.
bool executa(sqlite3* db, LogaFalhaMigracao logaFalha, const char* operacao, const char* sql,
             const ValorSQL* valores = nullptr, int quantidade = 0, CallbackLinhaSQL cb = nullptr,
             void* contexto = nullptr) {
    char* erro = nullptr;
    const int rc = executaSQL(db, sql, valores, quantidade, cb, contexto, &erro);
    if (rc != SQLITE_OK) logaFalha(operacao, rc, erro, sql);
    sqlite3_free(erro);
    return rc == SQLITE_OK;
}

int callbackExiste(void* contexto, int colunas, char** valores, char**) {
    return callbackExisteSQL(contexto, colunas, valores);
}

// *existe: whether the table is there. False when the catalogue could not
// be read (which says nothing about the table).
bool existeTabela(sqlite3* db, LogaFalhaMigracao logaFalha, const char* operacao, const char* nome, bool* existe) {
    RespostaExisteSQL r{nome, false};
    ValorSQL v[] = {nome};
    const bool leu = executa(db, logaFalha, operacao, sqlExisteTabela, v, 1, callbackExiste, &r);
    *existe = leu && r.ok;
    return leu;
}

// One "CHAVE=NUMERO" text per row of the old table.
int juntaChaveNumero(void* contexto, int colunas, char** valores, char** nomes) {
    std::string chave, numero;
    for (int i = 0; i < colunas; i++) {
        if (!nomes[i] || !valores[i]) continue;
        if (strcmp(nomes[i], "CHAVE") == 0) chave = valores[i];
        else if (strcmp(nomes[i], "NUMERO") == 0) numero = valores[i];
    }
    static_cast<std::vector<std::string>*>(contexto)->push_back(chave + "=" + numero);
    return 0;
}

// The old NFC-e sequences into SEQUENCIAL2: two old keys that meet in one
// new key keep the larger number, so no number is handed out twice.
bool copiaSequenciais(sqlite3* db, LogaFalhaMigracao logaFalha) {
    std::vector<std::string> antigas;
    bool ok = executa(db, logaFalha, "ControleSequencialDB::ListaRegistrosTabelaAntiga", "SELECT * from SEQUENCIAL;",
                      nullptr, 0, juntaChaveNumero, &antigas);
    const char* sql = "INSERT INTO SEQUENCIAL2 (CHAVE, NUMERO) VALUES (?, ?) "
                      "ON CONFLICT(CHAVE) DO UPDATE SET NUMERO = MAX(NUMERO, excluded.NUMERO);";
    for (size_t i = 0; ok && i < antigas.size(); i++) {
        const char* linha = antigas[i].c_str();
        // Old key: CNPJ (14), environment (1), two ignored characters,
        // series (3 digits); then "=" and the number.
        if (strlen(linha) <= 21 || linha[20] != '=') {
            if (strlen(linha) > 21)
                Logger.loga(Log::APP, Log::ERRO, 0,
                            "ControleSequencialDB::ListaRegistrosTabelaAntiga - chave antiga fora do formato: %s",
                            linha);
            continue;
        }
        char chave[64];
        snprintf(chave, sizeof(chave), "01%.14s%c%d", linha, linha[14], leInteiroSQL(linha + 17, 3));
        ValorSQL v[] = {chave, leInteiroSQL(linha + 21)};
        ok = executa(db, logaFalha, "ControleSequencialDB::InsereSequencial", sql, v, 2);
    }
    return ok;
}

// 1: SEQUENCIAL2, with the old table's sequences when there is one.
bool criaSequencial2(sqlite3* db, LogaFalhaMigracao logaFalha) {
    bool existe = false;
    if (!existeTabela(db, logaFalha, "ControleSequencialDB::ExisteTabelaSequencial2", "SEQUENCIAL2", &existe))
        return false;
    if (existe) return true;
    if (!executa(db, logaFalha, "ControleSequencialDB::CreateTabelaSequencial2", ControleSequencialDB::sqlCriacao))
        return false;
    if (!existeTabela(db, logaFalha, "ControleSequencialDB::ExisteTabelaSequencial", "SEQUENCIAL", &existe))
        return false;
    return !existe || copiaSequenciais(db, logaFalha);
}

// 2: the ledger's tables (other programs that open the file ignore them).
bool criaLivro(sqlite3* db, LogaFalhaMigracao logaFalha) {
    for (const char* sql : {ControleSequencialDB::sqlCriacaoLivro, ControleSequencialDB::sqlCriacaoIniciais,
                            ControleSequencialDB::sqlCriacaoPastas})
        if (!executa(db, logaFalha, "ControleSequencialDB::CriaTabelaLivro", sql)) return false;
    return true;
}

// 3: the reservation rows of an older release become ledger rows of the
// same owner (a lost one, of nobody), with the old table's drop.
bool converteReservas(sqlite3* db, LogaFalhaMigracao logaFalha) {
    bool existe = false;
    if (!existeTabela(db, logaFalha, "ControleSequencialDB::ExisteTabelaReservas", "RESERVA_NUMERO", &existe))
        return false;
    if (!existe) return true;
    static const char* const passos[] = {
        "INSERT OR IGNORE INTO LIVRO_NUMEROS(CHAVE_SERIE, NUMERO, TIPO, EMISSOR, AMBIENTE, SERIE, ESTADO, DONO) "
        "SELECT printf('%02d%s%d%d', CASE MODELO WHEN 55 THEN 11 ELSE 1 END, CNPJ, AMBIENTE, SERIE), NUMERO, MODELO, "
        "CNPJ, AMBIENTE, CAST(SERIE AS TEXT), CASE DONO WHEN '' THEN 5 ELSE 0 END, DONO FROM RESERVA_NUMERO;",
        "DROP TABLE IF EXISTS RESERVA_NUMERO;"};
    for (const char* sql : passos)
        if (!executa(db, logaFalha, "ControleSequencialDB::ConverteReservas", sql)) return false;
    Logger.loga(Log::APP, Log::INFO, 2, "ControleSequencialDB - reservas antigas passadas ao livro de numeros");
    return true;
}

int callbackMarca(void* contexto, int, char**, char**) {
    *static_cast<bool*>(contexto) = true;
    return 0;
}

// 4: a ledger made before rows kept when their document left gets the
// column (0: unknown, asked for at once as before).
bool acrescentaHoraEnvio(sqlite3* db, LogaFalhaMigracao logaFalha) {
    bool tem = false;
    if (!executa(db, logaFalha, "ControleSequencialDB::CriaTabelaLivro",
                 "SELECT 1 FROM pragma_table_info('LIVRO_NUMEROS') WHERE name = 'ENVIO_MS';", nullptr, 0, callbackMarca,
                 &tem))
        return false;
    return tem || executa(db, logaFalha, "ControleSequencialDB::CriaTabelaLivro",
                          "ALTER TABLE LIVRO_NUMEROS ADD COLUMN ENVIO_MS INTEGER NOT NULL DEFAULT 0;");
}

const Passo PASSOS[] = {
    {"ControleSequencialDB::CreateTabelaSequencial2", criaSequencial2},
    {"ControleSequencialDB::CriaTabelaLivro", criaLivro},
    {"ControleSequencialDB::ConverteReservas", converteReservas},
    {"ControleSequencialDB::CriaTabelaLivro", acrescentaHoraEnvio},
};
static_assert(sizeof(PASSOS) / sizeof(PASSOS[0]) == 4, "one step per version");

int callbackInteiro(void* contexto, int colunas, char** valores, char**) {
    if (colunas > 0 && valores[0]) *static_cast<int*>(contexto) = leInteiroSQL(valores[0]);
    return 0;
}

// True when every table of the current schema is there (*todas).
bool tabelasAtuais(sqlite3* db, LogaFalhaMigracao logaFalha, bool* todas) {
    int n = -1;
    const bool leu = executa(db, logaFalha, "ControleSequencialDB::ExisteTabelaSequencial2",
                             "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('SEQUENCIAL2', "
                             "'LIVRO_NUMEROS', 'INICIAIS_CONSUMIDOS', 'PASTAS_PENDENTES');",
                             nullptr, 0, callbackInteiro, &n);
    *todas = leu && n == 4;
    return leu;
}

// Step k (1-based) in its own transaction, with the version it leaves. Skipped
// when another process applied it meanwhile, unless refaz (tables dropped by
// hand: every step makes what is missing again; the version never goes back).
bool aplicaPasso(sqlite3* db, LogaFalhaMigracao logaFalha, int k, bool refaz) {
    const Passo& p = PASSOS[k - 1];
    if (!executa(db, logaFalha, p.operacao, "BEGIN IMMEDIATE;")) return false;
    const int versao = versaoSequencial(db);
    bool ok = versao >= 0;
    if (ok && (versao < k || refaz)) {
        ok = p.aplica(db, logaFalha);
        if (ok && versao < k) {
            char sql[48];
            snprintf(sql, sizeof sql, "PRAGMA user_version = %d;", k);
            ok = executa(db, logaFalha, p.operacao, sql);
        }
    }
    if (ok) ok = executa(db, logaFalha, p.operacao, "COMMIT;");
    if (!ok && !sqlite3_get_autocommit(db)) executaSQL(db, "ROLLBACK;", nullptr, 0, nullptr, nullptr, nullptr);
    return ok;
}

}  // namespace

int versaoSequencial(sqlite3* db) {
    int v = -1;
    if (executaSQL(db, "PRAGMA user_version;", nullptr, 0, callbackInteiro, &v, nullptr) != SQLITE_OK) return -1;
    return v;
}

bool migraSequencial(sqlite3* db, LogaFalhaMigracao logaFalha) {
    const int versao = versaoSequencial(db);
    bool todas = false;
    if (versao < 0 || !tabelasAtuais(db, logaFalha, &todas)) return false;
    if (versao >= VERSAO_SEQUENCIAL && todas) return true;
    const bool refaz = versao >= VERSAO_SEQUENCIAL || !todas;
    for (int k = 1; k <= VERSAO_SEQUENCIAL; k++)
        if ((k > versao || refaz) && !aplicaPasso(db, logaFalha, k, refaz)) return false;
    return true;
}
