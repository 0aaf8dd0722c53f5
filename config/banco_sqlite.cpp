#include "config/banco_sqlite.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/log.h"

const int TEMPO_ESPERA_BANCO_MS = 5000;

int abreBancoSQLite(const char* caminho, sqlite3** db) {
    *db = nullptr;
    if (!caminho || !*caminho) return SQLITE_MISUSE;
    // SQLite would create a missing file with the process's default mode;
    // settings and companies hold secrets, so the file is made here first,
    // for its owner only. An empty file is a valid empty database.
    int fd = open(caminho, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) close(fd);
    int rc = sqlite3_open_v2(caminho, db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (*db) sqlite3_busy_timeout(*db, TEMPO_ESPERA_BANCO_MS);
    return rc;
}

static void defineErro(char** erro, const char* texto) {
    if (!erro) return;
    sqlite3_free(*erro);
    *erro = sqlite3_mprintf("%s", texto ? texto : "");
}

static bool somenteEspacos(const char* texto) {
    if (!texto) return true;
    for (; *texto; ++texto) {
        if (*texto != ' ' && *texto != '\t' && *texto != '\r' && *texto != '\n' && *texto != ';') return false;
    }
    return true;
}

int executaSQL(sqlite3* db, const char* sql, const ValorSQL* valores, int quantidade,
               CallbackLinhaSQL cb, void* contexto, char** erro) {
    if (!db || !sql) {
        defineErro(erro, "no database or statement");
        return SQLITE_MISUSE;
    }
    sqlite3_stmt* stmt = nullptr;
    const char* resto = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, &resto);
    if (rc != SQLITE_OK) {
        defineErro(erro, sqlite3_errmsg(db));
        sqlite3_finalize(stmt);
        return rc;
    }
    if (!stmt) {
        defineErro(erro, "empty statement");
        return SQLITE_MISUSE;
    }
    if (!somenteEspacos(resto)) {
        sqlite3_finalize(stmt);
        defineErro(erro, "more than one statement");
        return SQLITE_MISUSE;
    }
    if (quantidade < 0 || sqlite3_bind_parameter_count(stmt) != quantidade) {
        sqlite3_finalize(stmt);
        defineErro(erro, "wrong number of bound values");
        return SQLITE_RANGE;
    }
    for (int i = 0; i < quantidade && rc == SQLITE_OK; ++i) {
        const ValorSQL& v = valores[i];
        switch (v.tipo) {
        case ValorSQL::TEXTO:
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
        sqlite3_finalize(stmt);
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
        if (!cb) continue;
        int colunas = sqlite3_column_count(stmt);
        linha.assign((size_t)colunas, nullptr);
        nomes.assign((size_t)colunas, nullptr);
        bool semMemoria = false;
        for (int c = 0; c < colunas; ++c) {
            nomes[c] = (char*)sqlite3_column_name(stmt, c);
            linha[c] = (char*)sqlite3_column_text(stmt, c);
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
    sqlite3_finalize(stmt);
    return rc;
}

int executaOperacaoSQLSilenciosa(const char* caminho, sqlite3** db, const char* sql, const ValorSQL* valores,
                                 int quantidade, CallbackLinhaSQL cb, void* contexto, char** erro) {
    char* mensagem = nullptr;
    int rc = abreBancoSQLite(caminho, db);
    if (rc == SQLITE_OK) {
        rc = executaSQL(*db, sql, valores, quantidade, cb, contexto, &mensagem);
    } else {
        defineErro(&mensagem, *db ? sqlite3_errmsg(*db) : sqlite3_errstr(rc));
    }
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
    if (rc != SQLITE_OK) registraFalhaSQL(operacao, rc, erro ? *erro : nullptr, sql);
    if (erro) {
        sqlite3_free(*erro);
        *erro = nullptr;
    }
    return rc;
}

int leInteiroSQL(const char* texto, int n) {
    if (!texto) return 0;
    std::string s = n < 0 ? std::string(texto) : std::string(texto, strnlen(texto, (size_t)n));
    char* fim = nullptr;
    long long v = strtoll(s.c_str(), &fim, 10);
    if (fim == s.c_str()) return 0;
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return (int)v;
}

int callbackExisteSQL(void* contexto, int colunas, char** valores) {
    RespostaExisteSQL* r = static_cast<RespostaExisteSQL*>(contexto);
    if (colunas == 1 && valores[0] && strcmp(valores[0], r->nome) == 0) r->ok = true;
    return 0;
}
