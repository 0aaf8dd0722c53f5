#ifndef KOVRENA_CONFIG_LEITURAS_GUARDADAS_H
#define KOVRENA_CONFIG_LEITURAS_GUARDADAS_H

#include <sqlite3.h>
#include <stddef.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "config/banco_sqlite.h"

// The first 100 bytes of a database file. Every commit in rollback-journal
// mode rewrites them with the file change counter (offset 24) one higher, so
// while they read the same the file holds the same rows.
struct CabecalhoSQLite {
    unsigned char bytes[100];
    bool operator==(const CabecalhoSQLite& o) const;
    bool operator!=(const CabecalhoSQLite& o) const { return !(*this == o); }
};

// SQLite's own open file of the connection's main database (NULL when it has
// none); it stays the same while the connection is open.
sqlite3_file* arquivoPrincipalSQLite(sqlite3* db);

// Reads the header through that file, without a lock. A second descriptor of
// our own is never opened: closing it would drop every POSIX lock the process
// holds on the file. False for a file without a full header (new, empty), in
// WAL mode, or otherwise unusual (the change counter then does not version
// the rows).
bool leCabecalhoSQLite(sqlite3_file* arquivo, CabecalhoSQLite* cabecalho);

// The rows of one read: column names and values, NULLs kept apart.
class RespostaGuardada {
public:
    RespostaGuardada() = default;

    // Records one row as a statement delivers it; false when its shape
    // differs from the earlier rows' (the answer is then not kept).
    bool acrescenta(int colunas, char** valores, char** nomes);
    // Hands the rows to cb as SQLite would; SQLITE_ABORT when cb asks to
    // stop, SQLITE_OK otherwise.
    int repete(CallbackLinhaSQL cb, void* contexto) const;
    size_t bytes() const;
    size_t linhas() const { return quantidadeLinhas; }

private:
    int colunas = 0;
    size_t quantidadeLinhas = 0;
    std::string textos;          // names, then each row's values, each ended by NUL
    std::vector<long> posicoes;  // start of each of them in textos; -1 for NULL
};

// Answers of repeated reads of one database file, valid for one header.
// Bounded: an entry that would pass MAXIMO_ENTRADAS or MAXIMO_BYTES empties
// the store first. Not locked: the owner's mutex covers it.
class LeiturasGuardadas {
public:
    static constexpr size_t MAXIMO_ENTRADAS = 256;
    static constexpr size_t MAXIMO_BYTES = 4u << 20;

    // The key of one read (the SQL text and its bound values), into *chave.
    static void chave(const char* sql, const ValorSQL* valores, int quantidade, std::string* chave);

    // The answer kept for chave under this header; NULL when there is none.
    // A header other than the entries' drops them all.
    const RespostaGuardada* busca(const CabecalhoSQLite& cabecalho, const std::string& chave);
    // Keeps an answer read under cabecalho (entries of another header go).
    void guarda(const CabecalhoSQLite& cabecalho, std::string chave, RespostaGuardada&& resposta);
    void limpa();

    size_t entradas() const { return respostas.size(); }
    size_t bytes() const { return total; }

private:
    void adotaVersao(const CabecalhoSQLite& cabecalho);

    bool temVersao = false;
    CabecalhoSQLite versao{};
    std::unordered_map<std::string, RespostaGuardada> respostas;
    size_t total = 0;
};

#endif
