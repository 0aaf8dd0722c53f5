#ifndef KOVRENA_CONFIG_PARAMETRO_CONFIGURACAO_DB_H
#define KOVRENA_CONFIG_PARAMETRO_CONFIGURACAO_DB_H

#include <sqlite3.h>
#include <stddef.h>

class Fila;

// One row of table PARAMETRO.
struct ParametroConfiguracao {
    char NOME[201];
    char VALOR[2001];
    ParametroConfiguracao();
};

// Access object of table PARAMETRO in "$APPDIR/ParametroConfiguracao.db".
// Short-lived objects over one process-wide connection per database file
// (its own mutex, innermost): the table is checked once per connection, and
// the connection is reopened when the path changes, when the file at the path
// is no longer the open one, or after an I/O error. Select (one key or the
// whole table) may be answered from memory, but only while the file's header
// shows no commit since the rows were read (see ConexaoSQLite), so another
// process's write is still seen at the next read. Records of the last query
// (and pointers into them) live until the next query on the same object or
// its end. Not locked: one thread at a time.
class ParametroConfiguracaoDB {
public:
    static const char* const arquivo;    // "$APPDIR/ParametroConfiguracao.db"
    static const char* const sqlCriacao; // the table's DDL

    // Creates the file and the table when they are missing.
    ParametroConfiguracaoDB();
    ~ParametroConfiguracaoDB();
    ParametroConfiguracaoDB(const ParametroConfiguracaoDB&) = delete;
    ParametroConfiguracaoDB& operator=(const ParametroConfiguracaoDB&) = delete;

    void LimpaResult();
    // True only when the catalogue was read and holds table PARAMETRO.
    bool Existe();
    int Create();
    bool Insere(const char* nome, const char* valor);
    bool Atualiza(const char* nome, const char* valor);
    bool Update(const char* nome, const char* valor);
    bool Exclui(const char* nome);
    bool Delete(const char* nome);
    // Changes of several rows committed by one transaction (the disk waited
    // on once): all of them or none.
    struct Alteracao {
        enum Tipo { INSERE, ATUALIZA, EXCLUI } tipo;
        const char* nome;
        const char* valor;   // not read by EXCLUI
    };
    bool GravaJuntos(const Alteracao* alteracoes, int quantidade);
    // Whether the file takes a write now: one is made and rolled back, so
    // nothing is written and the disk is not waited on.
    bool EnsaiaEscrita();
    // The row of nome, every row for "". Zero rows is success.
    bool Select(const char* nome);
    bool Existe(const char* nome);
    Fila* Lista();                              // owned by the object; NULL on failure
    int BuscaParametroNum(const char* nome);    // 0 when absent or on failure
    char* BuscaParametroStr(const char* nome);  // owned by the object; NULL when absent or on failure

    // The SQLite result of the last statement (0 = success).
    int resultado() const { return rc; }
    const char* caminhoBanco() const { return caminho; }

    // Closes the shared connection (shutdown; reopened on next use).
    static void fechaConexao();
    // Descriptors the shared connection holds open (for tests): 0 or more.
    static int conexoesAbertas();
    // Reads the shared connection answers from memory (for tests).
    static size_t respostasGuardadas();

    // Decimal integer as the stored values are read: leading blanks, an
    // optional sign, digits up to the first other character; 0 without digits.
    static int lerNumero(const char* texto);

private:
    static int callbackSelectExiste(void* contexto, int colunas, char** valores, char** nomes);
    static int callbackSelect(void* contexto, int colunas, char** valores, char** nomes);

    char* caminho;
    int rc;
    Fila* resultadoLista;
};

#endif
