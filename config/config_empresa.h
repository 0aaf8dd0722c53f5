#ifndef KOVRENA_CONFIG_CONFIG_EMPRESA_H
#define KOVRENA_CONFIG_CONFIG_EMPRESA_H

#include <sqlite3.h>
#include <stddef.h>

#include <string>

class Empresa;
class Fila;
struct ValorSQL;

// A company of the old table EMPRESA, as the upgrade carries it over.
struct EmpresaTabelaAntiga {
    char CNPJ[16];
    int AMBIENTE;
    char CHAVEACESSSO[100];
    char CHAVEPARCEIRO[100];
    EmpresaTabelaAntiga();
};

// Access object of table EMPRESA2 in "$APPDIR/ConfigEmpresa.db". Every
// operation runs one statement with its values bound on the process-wide
// connection of the register (see ConexaoSQLite). The company reads
// (SelectEmpresa, BuscaValidadeCertificado) may be answered from memory only
// while the file shows no commit since, so a company another process writes
// is seen at the next read. Records of the last SelectEmpresa live until the
// next one or the object's end. Not locked: one thread at a time.
class ConfigEmpresaDB {
public:
    static const char* const arquivo;      // "$APPDIR/ConfigEmpresa.db"
    static const char* const sqlCriacao;   // DDL of EMPRESA2
    static const int NUMERO_COLUNAS = 49;

    ConfigEmpresaDB();
    ~ConfigEmpresaDB();
    ConfigEmpresaDB(const ConfigEmpresaDB&) = delete;
    ConfigEmpresaDB& operator=(const ConfigEmpresaDB&) = delete;

    // Creates EMPRESA2 (carrying over the companies of the old table EMPRESA)
    // or adds the columns later releases brought. False when the table could
    // not be made ready (errors logged).
    bool Inicializa();
    bool ExisteTabelaEMPRESA2();
    bool ExisteTabelaEMPRESA();
    bool ExisteColuna(const char* tabela, const char* coluna);
    int CreateEMPRESA2();
    // Adds one of the upgrade columns (a fixed list; anything else is refused
    // and logged) and, with preenche, sets it on every row to padraoNum (INT
    // types) or padraoTexto (CHAR types).
    int AlterEmpresa(const char* coluna, const char* tipo, int padraoNum, const char* padraoTexto, bool preenche);

    bool InsereEmpresa(int ambiente, const char* numeroCadastro, const char* cnpj, const char* ruc,
                       const char* codIntegracion, const char* chaveAcesso, const char* chaveParceiro);
    bool AtualizaEmpresa(int ambiente, const char* numeroCadastro, const char* chaveAcesso, const char* chaveParceiro);
    bool UpdateEmpresa(int ambiente, const char* numeroCadastro, const char* chaveAcesso, const char* chaveParceiro);
    bool DeleteEmpresa(int ambiente, const char* numeroCadastro);

    // Rows of numeroCadastro (every row for NULL or ""), of that environment
    // when it is 1 or 2. Zero rows is success.
    bool SelectEmpresa(const char* numeroCadastro, int ambiente);
    Empresa* BuscaEmpresa(const char* numeroCadastro, int ambiente);   // owned by the object
    // CNPJ and stored certificate validity of the company BuscaEmpresa finds
    // (the same rows: every one for NULL or ""), without building its record;
    // false when the read failed or found no row.
    bool BuscaValidadeCertificado(const char* numeroCadastro, int ambiente, std::string* cnpj,
                                  std::string* validade);
    Fila* ListaEmpresas();                                             // owned by the object; NULL on failure

    bool AtualizaDadosEmpresaBR(Empresa* empresa);
    bool AtualizaDadosConsultaCertificadoEmpresa(Empresa* empresa);
    bool AtualizaDadosSAT(Empresa* empresa);
    bool AtualizaDadosMFE(Empresa* empresa);
    bool AtualizaDadosEmpresaPY(Empresa* empresa);
    bool AtualizaDadosPkcs12(Empresa* empresa);

    // Every row of the old table EMPRESA (records owned by the caller, who
    // frees them and the list); NULL when the statement failed.
    Fila* ListaEmpresasTabelaAntiga();
    void LimpaResult();

    int resultado() const { return rc; }
    const char* caminhoBanco() const { return caminho; }

    // Closes the shared connection (shutdown; reopened on next use).
    static void fechaConexao();
    // Connections the register holds open (for tests): 0 or 1.
    static int conexoesAbertas();
    // Reads the shared connection answers from memory (for tests).
    static size_t respostasGuardadas();

private:
    // Runs one statement; true when it ran to its end.
    bool executa(const char* operacao, const char* sql, const ValorSQL* valores, int quantidade,
                 int (*cb)(void*, int, char**, char**), void* contexto);
    // A read whose rows may be answered from memory (see ConexaoSQLite).
    bool consulta(const char* operacao, const char* sql, const ValorSQL* valores, int quantidade,
                  int (*cb)(void*, int, char**, char**), void* contexto);
    bool existeTabela(const char* operacao, const char* nome);
    // The device columns of SAT and MFE, with the activation code protected.
    bool atualizaDispositivo(const char* operacao, const char* sql, const char* codigoAtivacao, const char* cnpj,
                             const char* assinatura, Empresa* e);

    static int callbackSelectExisteTabelaEMPRESA2(void* contexto, int colunas, char** valores, char** nomes);
    static int callbackSelectExisteTabelaEMPRESA(void* contexto, int colunas, char** valores, char** nomes);
    static int callbackSelectNumeroRegistros(void* contexto, int colunas, char** valores, char** nomes);
    static int callbackSelect(void* contexto, int colunas, char** valores, char** nomes);
    static int callbackSelectOld(void* contexto, int colunas, char** valores, char** nomes);

    char* caminho;
    int rc;
    Fila* resultadoLista;   // of Empresa*
};

// The company register of the state object: one database object and the
// record of its last lookup (the current company).
class ConfigEmpresa {
public:
    ConfigEmpresa();
    ConfigEmpresa(const char* numeroCadastro, int ambiente);
    ~ConfigEmpresa();
    ConfigEmpresa(const ConfigEmpresa&) = delete;
    ConfigEmpresa& operator=(const ConfigEmpresa&) = delete;

    bool Inicializa();
    // Keeps the record found (or NULL) in `empresa`; true when one was found.
    // The previous record is gone after this call.
    bool BuscaEmpresa(const char* numeroCadastro, int ambiente);
    Fila* ListaEmpresas();

    ConfigEmpresaDB* banco;   // owned
    Empresa* empresa;         // belongs to banco's last result
};

#endif
