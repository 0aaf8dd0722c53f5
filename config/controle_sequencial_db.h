#ifndef KOVRENA_CONFIG_CONTROLE_SEQUENCIAL_DB_H
#define KOVRENA_CONFIG_CONTROLE_SEQUENCIAL_DB_H

#include <sqlite3.h>

class Fila;
struct ValorSQL;

// Access object of table SEQUENCIAL2 in "$APPDIR/ControleSequencial.db": the
// last number handed out per sequence key. Every operation opens the file,
// runs one statement with its values bound and closes it; the connection
// waits for a database another connection holds locked (busy time-out)
// before it gives up. The first construction on a machine that still has the
// old table SEQUENCIAL converts it, all rows or none.
// Not locked: one thread at a time.
class ControleSequencialDB {
public:
    static const char* const arquivo;      // "$APPDIR/ControleSequencial.db"
    static const char* const sqlCriacao;   // DDL of SEQUENCIAL2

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
    bool Update(const char* chave, int numero);
    bool Delete(const char* chave);
    // Confirms a number: the row never goes down (another process may have
    // reserved past it meanwhile); a missing row is created.
    bool GravaSeMaior(const char* chave, int numero);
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

    // Rows changed by the last statement (0 when it failed).
    int linhasAlteradas() const { return alteradas; }
    int resultado() const { return rc; }
    const char* numeroTexto() const { return numero; }
    const char* caminhoBanco() const { return caminho; }

private:
    bool executa(const char* operacao, const char* sql, const ValorSQL* valores, int quantidade,
                 int (*cb)(void*, int, char**, char**), void* contexto);
    void atualizaTabelaAntiga();
    bool existeTabela(const char* operacao, const char* nome, bool* leu);

    static int callbackSelectExisteSequencial2(void* contexto, int colunas, char** valores, char** nomes);
    static int callbackSelectExisteSequencial(void* contexto, int colunas, char** valores, char** nomes);
    static int callbackSelect(void* contexto, int colunas, char** valores, char** nomes);
    static int callbackSelectAll(void* contexto, int colunas, char** valores, char** nomes);
    static int callbackSelectAllOld(void* contexto, int colunas, char** valores, char** nomes);

    char* caminho;
    sqlite3* db;
    char* zErrMsg;
    int rc;
    char* numero;       // 20-byte text of the last Select
    int linhasSelect;   // rows the last Select saw
    int alteradas;
    Fila* lista;        // of "CHAVE=NUMERO" heap texts
};

#endif
