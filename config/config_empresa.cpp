/*
 * Stores company records in the EMPRESA2 table of an SQLite file and reads them back as Empresa
 * objects. Statements run through executa or consulta on one connection shared by all instances,
 * and the outcome stays in rc, which some methods report only there. Inicializa has to run first,
 * since it creates or upgrades the table. InsereEmpresa and UpdateEmpresa check lengths, encrypt
 * the keys and then bind. SelectEmpresa fills resultadoLista through callbackSelect, which matches
 * columns to fields by name. That list belongs to ConfigEmpresaDB, so records lent to
 * ConfigEmpresa last only until the next select.
 */
#include "config/config_empresa.h"

#include <errno.h>
#include <limits.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <string>
#include <type_traits>

#include <openssl/crypto.h>

#include "config/banco_sqlite.h"
#include "config/configura.h"
#include "config/empresa.h"
#include "foundation/arquivos.h"
#include "foundation/fila.h"
#include "foundation/log.h"

// A template, not a usable path: the constructor passes it through caminho_traduzido, and each
// statement is sent to the translated copy.
const char* const ConfigEmpresaDB::arquivo = "$APPDIR/ConfigEmpresa.db";

// SQLite does not enforce the CHAR lengths, so limits are kept in code. The primary key allows one
// row per registration number and environment, and a second insert of the same pair fails. A new
// column must also go into colunasAdicionais, camposEmpresa and NUMERO_COLUNAS, or existing
// databases and the row reader will not know it. The spelling CHAVEACESSSO is used throughout and
// cannot be changed in one place alone.
const char* const ConfigEmpresaDB::sqlCriacao =
    "CREATE TABLE EMPRESA2("
    "NUMERO_CADASTRO CHAR(30) NOT NULL, "
    "AMBIENTE INT NOT NULL, "
    "CHAVEACESSSO CHAR(100) NOT NULL, "
    "CHAVEPARCEIRO CHAR(100) NOT NULL, "
    "CNPJ CHAR(15) DEFAULT '', "
    "CERTIFICADOVALIDADE CHAR(100) DEFAULT '', "
    "IMPRIMIRUMAVIACONTINGENCIA INT DEFAULT 0, "
    "NTEMVIGOR CHAR(200) DEFAULT '', "
    "UFCODIGO INT DEFAULT 0, "
    "RESPONSAVELTECNICO_CNPJ CHAR(15) DEFAULT '', "
    "RESPONSAVELTECNICO_CONTATO CHAR(100) DEFAULT '', "
    "RESPONSAVELTECNICO_EMAIL CHAR(100) DEFAULT '', "
    "RESPONSAVELTECNICO_FONE CHAR(20) DEFAULT '', "
    "RESPONSAVELTECNICO_IDCSRT CHAR(10) DEFAULT '', "
    "RESPONSAVELTECNICO_CSRT CHAR(50) DEFAULT '', "
    "URLQRCODE CHAR(1100) DEFAULT '', "
    "URLCONSCHAVE CHAR(1100) DEFAULT '', "
    "IDTOKENCSCSEFAZ INT DEFAULT 0, "
    "CSCSEFAZ CHAR(200) DEFAULT '', "
    "CSCNFCE CHAR(200) DEFAULT '', "
    "IDTOKENNFCE INT DEFAULT 0, "
    "NFCE_MODELODANFE INT DEFAULT 0, "
    "NFCE_FORMATODANFE INT DEFAULT 0, "
    "NFCE_IMPACRESCDESCITENS INT DEFAULT 0, "
    "NFCE_IMPCPFDESTMASC INT DEFAULT 0, "
    "NFCE_NAOIMPENDERDEST INT DEFAULT 0, "
    "SAT_CODATIVACAO CHAR(50) DEFAULT '', "
    "SAT_SWHOUSECNPJ CHAR(15) DEFAULT '', "
    "SAT_SWHOUSEASSINATURA CHAR(350) DEFAULT '', "
    "MFE_CODATIVACAO CHAR(50) DEFAULT '', "
    "MFE_SWHOUSECNPJ CHAR(15) DEFAULT '', "
    "MFE_SWHOUSEASSINATURA CHAR(350) DEFAULT '', "
    "DATAHORACONSULTACADASTRO CHAR(15) DEFAULT '', "
    "DATAHORACONSULTAVALIDADECERTIFICADO CHAR(15) DEFAULT '', "
    "RUC CHAR(15) DEFAULT '', "
    "COD_INTEGRACION CHAR(4) DEFAULT '', "
    "COD_ESTABLECIMIENTO CHAR(4) DEFAULT '', "
    "NUM_RUC_DV CHAR(2) DEFAULT '', "
    "COD_SISTEMA_FACTURACION CHAR(2) DEFAULT '', "
    "HUSO_FECH CHAR(7) DEFAULT '', "
    "COD_TIPO_REGIMEN_EMISOR CHAR(3) DEFAULT '', "
    "LST_ATIVIDADES_ECONOMICAS CHAR(2000) DEFAULT '', "
    "PKCS12_PRIV_KEY CHAR(10000) DEFAULT '', "
    "DATA_VIGENCIA_QRV3 CHAR(9) DEFAULT '', "
    "DATA_VIGENCIA_RTCGERAL CHAR(9) DEFAULT '', "
    "DATA_VIGENCIA_RTCNFCE CHAR(9) DEFAULT '', "
    "DATA_VIGENCIA_RTCNFE CHAR(9) DEFAULT '', "
    "DATA_VIGENCIA_RTCNFSE CHAR(9) DEFAULT '', "
    "DATA_EXPIRACAO_CERTIFICADO CHAR(15) DEFAULT '', "
    "PRIMARY KEY (NUMERO_CADASTRO, AMBIENTE));";

namespace {

// The columns later releases added to EMPRESA2, in the order they are added.
// They are the only identifiers ever pasted into an ALTER TABLE.
struct ColunaAdicional {
    // Must be spelled as in sqlCriacao, so that a new table and an upgraded one end up with the
    // same column.
    const char* nome;
    // Type and default as SQL text. Its first letters also decide whether AlterEmpresa fills the
    // column with a number or a text.
    const char* tipo;
};
// ALTER TABLE appends at the end, so a table of 42 columns that receives these seven in this order
// has the same layout as a new one of 49.
const ColunaAdicional colunasAdicionais[] = {
    {"PKCS12_PRIV_KEY", "CHAR(10000) DEFAULT ''"},
    {"DATA_VIGENCIA_QRV3", "CHAR(9) DEFAULT ''"},
    {"DATA_VIGENCIA_RTCGERAL", "CHAR(9) DEFAULT ''"},
    {"DATA_VIGENCIA_RTCNFCE", "CHAR(9) DEFAULT ''"},
    {"DATA_VIGENCIA_RTCNFE", "CHAR(9) DEFAULT ''"},
    {"DATA_VIGENCIA_RTCNFSE", "CHAR(9) DEFAULT ''"},
    {"DATA_EXPIRACAO_CERTIFICADO", "CHAR(15) DEFAULT ''"},
};

// Name and type must both match an entry exactly. The caller gets the list's own entry, so the SQL
// is built from these constants and not from the arguments.
const ColunaAdicional* colunaPermitida(const char* coluna, const char* tipo) {
    // strcmp cannot take a null pointer, so a missing name or type counts as not permitted.
    if (!coluna || !tipo) return nullptr;
    for (const ColunaAdicional& c : colunasAdicionais) {
        if (strcmp(c.nome, coluna) == 0 && strcmp(c.tipo, tipo) == 0) return &c;
    }
    return nullptr;
}

// Where each column lands in an Empresa.
static_assert(std::is_standard_layout<Empresa>::value, "the row reader addresses fields by offset");
// One entry tells callbackSelect where to write a column's value, how much room there is and
// whether to decrypt it first.
struct CampoEmpresa {
    const char* nome;
    // Bytes from the start of the Empresa object to the field.
    size_t deslocamento;
    size_t tamanho;   // 0: int field
    bool secreto;     // stored in protected form
};
// The member name becomes both the column name and the offset, so a member of Empresa must be
// named exactly like its column. The size is that of the whole array, terminator included.
#define CAMPO_TEXTO(c) {#c, offsetof(Empresa, c), sizeof(Empresa::c), false}
#define CAMPO_SECRETO(c) {#c, offsetof(Empresa, c), sizeof(Empresa::c), true}
#define CAMPO_INT(c) {#c, offsetof(Empresa, c), 0, false}
// Kept in the order of sqlCriacao so that campoDaColuna usually finds an entry at its own
// position. Another order would still work, but through the slower search.
const CampoEmpresa camposEmpresa[] = {
    CAMPO_TEXTO(NUMERO_CADASTRO),
    CAMPO_INT(AMBIENTE),
    CAMPO_SECRETO(CHAVEACESSSO),
    CAMPO_SECRETO(CHAVEPARCEIRO),
    CAMPO_TEXTO(CNPJ),
    CAMPO_TEXTO(CERTIFICADOVALIDADE),
    CAMPO_INT(IMPRIMIRUMAVIACONTINGENCIA),
    CAMPO_TEXTO(NTEMVIGOR),
    CAMPO_INT(UFCODIGO),
    CAMPO_TEXTO(RESPONSAVELTECNICO_CNPJ),
    CAMPO_TEXTO(RESPONSAVELTECNICO_CONTATO),
    CAMPO_TEXTO(RESPONSAVELTECNICO_EMAIL),
    CAMPO_TEXTO(RESPONSAVELTECNICO_FONE),
    CAMPO_TEXTO(RESPONSAVELTECNICO_IDCSRT),
    CAMPO_SECRETO(RESPONSAVELTECNICO_CSRT),
    CAMPO_TEXTO(URLQRCODE),
    CAMPO_TEXTO(URLCONSCHAVE),
    CAMPO_INT(IDTOKENCSCSEFAZ),
    CAMPO_SECRETO(CSCSEFAZ),
    CAMPO_SECRETO(CSCNFCE),
    CAMPO_INT(IDTOKENNFCE),
    CAMPO_INT(NFCE_MODELODANFE),
    CAMPO_INT(NFCE_FORMATODANFE),
    CAMPO_INT(NFCE_IMPACRESCDESCITENS),
    CAMPO_INT(NFCE_IMPCPFDESTMASC),
    CAMPO_INT(NFCE_NAOIMPENDERDEST),
    CAMPO_SECRETO(SAT_CODATIVACAO),
    CAMPO_TEXTO(SAT_SWHOUSECNPJ),
    CAMPO_TEXTO(SAT_SWHOUSEASSINATURA),
    CAMPO_SECRETO(MFE_CODATIVACAO),
    CAMPO_TEXTO(MFE_SWHOUSECNPJ),
    CAMPO_TEXTO(MFE_SWHOUSEASSINATURA),
    CAMPO_TEXTO(DATAHORACONSULTACADASTRO),
    CAMPO_TEXTO(DATAHORACONSULTAVALIDADECERTIFICADO),
    CAMPO_TEXTO(RUC),
    CAMPO_TEXTO(COD_INTEGRACION),
    CAMPO_TEXTO(COD_ESTABLECIMIENTO),
    CAMPO_TEXTO(NUM_RUC_DV),
    CAMPO_TEXTO(COD_SISTEMA_FACTURACION),
    CAMPO_TEXTO(HUSO_FECH),
    CAMPO_TEXTO(COD_TIPO_REGIMEN_EMISOR),
    CAMPO_TEXTO(LST_ATIVIDADES_ECONOMICAS),
    CAMPO_TEXTO(PKCS12_PRIV_KEY),
    CAMPO_TEXTO(DATA_VIGENCIA_QRV3),
    CAMPO_TEXTO(DATA_VIGENCIA_RTCGERAL),
    CAMPO_TEXTO(DATA_VIGENCIA_RTCNFCE),
    CAMPO_TEXTO(DATA_VIGENCIA_RTCNFE),
    CAMPO_TEXTO(DATA_VIGENCIA_RTCNFSE),
    CAMPO_TEXTO(DATA_EXPIRACAO_CERTIFICADO),
};
#undef CAMPO_TEXTO
#undef CAMPO_SECRETO
#undef CAMPO_INT
// This proves the count only. A misspelled or swapped name compiles, and a name that matches no
// column leaves its field unfilled at run time.
static_assert(sizeof(camposEmpresa) / sizeof(camposEmpresa[0]) == ConfigEmpresaDB::NUMERO_COLUNAS,
              "one field per column");

// The field of a column by its name. Columns usually come in the table's
// order, which is the list's; an upgraded table may have them elsewhere.
const CampoEmpresa* campoDaColuna(int posicao, const char* nome) {
    const size_t quantidade = sizeof(camposEmpresa) / sizeof(camposEmpresa[0]);
    // The position is only a guess confirmed by the name: column 4 named CNPJ matches entry 4 at
    // once. The bounds come first because the table may hold more columns than the list.
    if (posicao >= 0 && (size_t)posicao < quantidade && strcmp(camposEmpresa[posicao].nome, nome) == 0) {
        return &camposEmpresa[posicao];
    }
    // Reached when a column sits elsewhere, for example in a table whose columns were added in
    // another order.
    for (const CampoEmpresa& c : camposEmpresa) {
        if (strcmp(c.nome, nome) == 0) return &c;
    }
    // A column the list does not know is no error; callbackSelect skips it.
    return nullptr;
}

// Secrets are kept in the settings store's protected form behind this
// mark, which no base64 text holds: a row an older release wrote in the
// clear still reads as it is.
const char MARCA_PROTEGIDO[] = "AES:";
// The array holds five bytes with its terminator, so this is 4. Counting the terminator would make
// the prefix comparison fail for every marked value.
const size_t TAMANHO_MARCA = sizeof(MARCA_PROTEGIDO) - 1;

// A secret as the table keeps it; "" and NULL stay as they are.
class Protegido {
public:
    // For a null or empty text nothing is encrypted and valor keeps pointing at the caller's
    // memory, which must then outlive this object. Otherwise valor points into texto.
    explicit Protegido(const char* claro) : valor(claro) {
        if (!claro || !*claro) return;
        std::string p;
        ok = Configura::protegeTexto(claro, p);
        texto = ok ? MARCA_PROTEGIDO + p : std::string();
        // After a failure the value is null rather than the clear text. Callers must pass the
        // object to protegidos before binding it, since null alone does not tell a failure from an
        // absent secret.
        valor = ok ? texto.c_str() : nullptr;
    }
    // Copying is barred because valor may point into the object's own texto; a copy would keep
    // pointing into the original's buffer.
    Protegido(const Protegido&) = delete;
    Protegido& operator=(const Protegido&) = delete;
    // The pointer is good only while this object lives, so the object must stay in scope until the
    // statement has run.
    const char* c_str() const { return valor; }
    // Starts true, so an absent or empty secret, which needs no protection, passes the check.
    bool ok = true;

private:
    std::string texto;
    const char* valor;
};

// The clear text of a stored secret into its field. A protected value that
// no longer decrypts (the protection key was replaced) reads as empty.
void copiaSecreto(char* campo, size_t tamanho, const char* nome, const char* armazenado) {
    // Without the mark the text is taken as clear and copied as it stands. It becomes protected
    // the next time its column is written through Protegido.
    if (strncmp(armazenado, MARCA_PROTEGIDO, TAMANHO_MARCA) != 0) {
        copiaCampo(campo, tamanho, armazenado);
        return;
    }
    std::string claro;
    // Decryption starts after the four characters of the mark, which are not part of the protected
    // text.
    if (Configura::desprotegeTexto(armazenado + TAMANHO_MARCA, claro)) {
        copiaCampo(campo, tamanho, claro.c_str());
        // Wipes the temporary clear copy before the string releases its memory; the record's field
        // is then the copy that remains.
        OPENSSL_cleanse(&claro[0], claro.size());
    } else {
        // The row is still delivered with this one field blank, so one unreadable secret does not
        // hide the whole company. The log names the column, not the value.
        copiaCampo(campo, tamanho, "");
        Logger.loga(Log::APP, Log::ERRO, 0, "ConfigEmpresaDB - valor protegido de %s ilegivel", nome);
    }
}

// What a caller may store in a column it fills from its arguments: what the
// record's field holds (a longer key never reaches the service whole), and
// for the integration code what the registration number's layout holds.
struct LimiteColuna {
    const char* nome;
    // Longest accepted length in bytes, without the terminator.
    size_t maximo;
};
// Taking the limits from the sizes of the Empresa fields keeps both in step when a field is
// resized. The integration code has a fixed limit: 10 bytes pass, 11 are refused.
const LimiteColuna limitesColunas[] = {
    {"NUMERO_CADASTRO", sizeof(Empresa::NUMERO_CADASTRO) - 1},
    {"CNPJ", sizeof(Empresa::CNPJ) - 1},
    {"RUC", sizeof(Empresa::RUC) - 1},
    {"COD_INTEGRACION", 10},
    {"CHAVEACESSSO", sizeof(Empresa::CHAVEACESSSO) - 1},
    {"CHAVEPARCEIRO", sizeof(Empresa::CHAVEPARCEIRO) - 1},
};

// False (with the reason logged) when the text is longer than its column takes.
bool cabeNaColuna(const char* operacao, const char* coluna, const char* valor) {
    // An absent argument has no length to check; the insert decides by itself what to do with it.
    if (!valor) return true;
    for (const LimiteColuna& l : limitesColunas) {
        if (strcmp(l.nome, coluna) != 0) continue;
        // Counting stops one byte past the limit, which is enough to decide: with a limit of 10, a
        // text of 500 bytes gives 11 and is refused.
        if (strnlen(valor, l.maximo + 1) <= l.maximo) return true;
        Logger.loga(Log::APP, Log::ERRO, 0, "%s - %s com %lu caracteres excede o limite de %lu; nada gravado",
                    operacao, coluna, (unsigned long)strlen(valor), (unsigned long)l.maximo);
        return false;
    }
    // A column without an entry has no limit here, so a new argument column needs its own line in
    // limitesColunas.
    return true;
}

// False (logged) when a secret could not be protected: it is never stored
// in the clear instead.
bool protegidos(const char* operacao, std::initializer_list<const Protegido*> segredos) {
    // The list holds pointers because an initializer list of the objects themselves would have to
    // copy them, which Protegido forbids.
    for (const Protegido* p : segredos) {
        if (p->ok) continue;
        Logger.loga(Log::APP, Log::ERRO, 0, "%s - falha ao proteger um segredo; nada gravado", operacao);
        return false;
    }
    return true;
}

}  // namespace

// The fields start empty because callbackSelectOld fills only columns that are present and not
// null; Inicializa then measures CNPJ with strlen.
EmpresaTabelaAntiga::EmpresaTabelaAntiga() : AMBIENTE(0) {
    CNPJ[0] = '\0';
    CHAVEACESSSO[0] = '\0';
    CHAVEPARCEIRO[0] = '\0';
}

// rc starts at a value other than SQLITE_OK, so it does not read as success before a statement has
// run. The translated path is heap memory owned by this object.
ConfigEmpresaDB::ConfigEmpresaDB()
    : caminho(caminho_traduzido(arquivo)), rc(1), resultadoLista(nullptr) {}

namespace {
// Created on first use and never deleted, so destructors of static objects may still reach it at
// program end.
ConexaoSQLite& conexaoEmpresas() {
    static ConexaoSQLite* c = new ConexaoSQLite();   // outlives every static user
    return *c;
}
}  // namespace

// Closes the connection for all instances, not only for one object, as they share it.
void ConfigEmpresaDB::fechaConexao() { conexaoEmpresas().fecha(); }

int ConfigEmpresaDB::conexoesAbertas() { return conexaoEmpresas().abertas(); }

size_t ConfigEmpresaDB::respostasGuardadas() { return conexaoEmpresas().respostasGuardadas(); }

// Ends the life of the records and lists this object lent out. The shared connection stays as it
// is.
ConfigEmpresaDB::~ConfigEmpresaDB() {
    LimpaResult();
    // Released with free, not delete, to match how caminho_traduzido returns it.
    free(caminho);
}

// Pointers from an earlier BuscaEmpresa or ListaEmpresas dangle after this call.
void ConfigEmpresaDB::LimpaResult() {
    if (!resultadoLista) return;
    while (resultadoLista->length() > 0) delete static_cast<Empresa*>(resultadoLista->get());
    // Runs after the loop has emptied the queue, so that the records are deleted with their own
    // type first.
    delete resultadoLista;
    // Makes a second call harmless, for example from the destructor after a select that already
    // cleaned up.
    resultadoLista = nullptr;
}

// Replaces rc on each call, so a caller interested in the code must read it before the next
// statement.
bool ConfigEmpresaDB::executa(const char* operacao, const char* sql, const ValorSQL* valores, int quantidade,
                              int (*cb)(void*, int, char**, char**), void* contexto) {
    rc = conexaoEmpresas().executa(caminho, operacao, sql, valores, quantidade, cb, contexto);
    return rc == SQLITE_OK;
}

// Same contract as executa, used by the lookups of company rows.
bool ConfigEmpresaDB::consulta(const char* operacao, const char* sql, const ValorSQL* valores, int quantidade,
                               int (*cb)(void*, int, char**, char**), void* contexto) {
    rc = conexaoEmpresas().consulta(caminho, operacao, sql, valores, quantidade, cb, contexto);
    return rc == SQLITE_OK;
}

int ConfigEmpresaDB::callbackSelectExisteTabelaEMPRESA2(void* contexto, int colunas, char** valores, char**) {
    return callbackExisteSQL(contexto, colunas, valores);
}

int ConfigEmpresaDB::callbackSelectExisteTabelaEMPRESA(void* contexto, int colunas, char** valores, char**) {
    return callbackExisteSQL(contexto, colunas, valores);
}

// False means either that the table is absent or that the query failed. Only rc tells them apart,
// and Inicializa depends on that difference.
bool ConfigEmpresaDB::existeTabela(const char* operacao, const char* nome) {
    RespostaExisteSQL r{nome, false};
    ValorSQL v[] = {nome};
    bool dois = strcmp(nome, "EMPRESA2") == 0;
    bool executou = executa(operacao, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?;", v, 1,
                            dois ? callbackSelectExisteTabelaEMPRESA2 : callbackSelectExisteTabelaEMPRESA, &r);
    // Both parts are needed: a statement that ran without finding a row leaves r.ok false.
    return executou && r.ok;
}

bool ConfigEmpresaDB::ExisteTabelaEMPRESA2() { return existeTabela("ConfigEmpresaDB::ExisteTabelaEMPRESA2", "EMPRESA2"); }

bool ConfigEmpresaDB::ExisteTabelaEMPRESA() { return existeTabela("ConfigEmpresaDB::ExisteTabelaEMPRESA", "EMPRESA"); }

int ConfigEmpresaDB::callbackSelectNumeroRegistros(void* contexto, int colunas, char** valores, char**) {
    // A missing value leaves the caller's count at the 0 it started with.
    if (colunas >= 1 && valores[0]) *static_cast<int*>(contexto) = leInteiroSQL(valores[0]);
    return 0;
}

// False also when the query itself fails; the reason is then in rc.
bool ConfigEmpresaDB::ExisteColuna(const char* tabela, const char* coluna) {
    if (!tabela || !coluna) return false;
    int quantidade = 0;
    ValorSQL v[] = {tabela, coluna};
    bool executou = executa("ConfigEmpresaDB::ExisteColuna",
                            "SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = ?;", v, 2,
                            callbackSelectNumeroRegistros, &quantidade);
    return executou && quantidade > 0;
}

// The return value is fixed at 1 and says nothing about success; callers read rc.
int ConfigEmpresaDB::CreateEMPRESA2() {
    executa("ConfigEmpresaDB::CreateEMPRESA2", sqlCriacao, nullptr, 0, nullptr, nullptr);
    return 1;
}

// Adds one permitted column and, when preenche is set, writes the default into the existing rows.
// It returns 1 on every path, so the result is in rc: that of the last statement run, or
// SQLITE_MISUSE for a refused column.
int ConfigEmpresaDB::AlterEmpresa(const char* coluna, const char* tipo, int padraoNum, const char* padraoTexto,
                                  bool preenche) {
    const ColunaAdicional* c = colunaPermitida(coluna, tipo);
    if (!c) {
        Logger.loga(Log::APP, Log::ERRO, 0, "ConfigEmpresaDB::AlterEmpresa - coluna nao permitida: %s %s",
                    coluna ? coluna : "(null)", tipo ? tipo : "(null)");
        // No statement ran, so rc is set by hand; otherwise the caller would see the result of an
        // earlier one.
        rc = SQLITE_MISUSE;
        return 1;
    }
    // Identifiers cannot be bound: both come from the fixed list above.
    char sql[256];
    // For example: ALTER TABLE EMPRESA2 ADD DATA_VIGENCIA_QRV3 CHAR(9) DEFAULT ''; which is well
    // within the 256 bytes.
    snprintf(sql, sizeof(sql), "ALTER TABLE EMPRESA2 ADD %s %s;", c->nome, c->tipo);
    // The fill runs only after a successful ADD, so it cannot hide the failure by overwriting rc.
    if (!executa("ConfigEmpresaDB::AlterEmpresa", sql, nullptr, 0, nullptr, nullptr) || !preenche) return 1;
    // There is no WHERE, so each row is overwritten. This suits a column that has just been added
    // and would erase data in one already in use.
    snprintf(sql, sizeof(sql), "UPDATE EMPRESA2 SET %s = ?;", c->nome);
    if (strncmp(c->tipo, "INT", 3) == 0) {
        ValorSQL v[] = {padraoNum};
        executa("ConfigEmpresaDB::AlterEmpresa 2", sql, v, 1, nullptr, nullptr);
    } else if (strncmp(c->tipo, "CHAR", 4) == 0) {
        ValorSQL v[] = {padraoTexto ? padraoTexto : ""};
        executa("ConfigEmpresaDB::AlterEmpresa 2", sql, v, 1, nullptr, nullptr);
    }
    return 1;
}

// Brings the database to the current layout and may be called at each start: with all columns
// present it only looks them up. True means that EMPRESA2 exists and that no column addition
// failed.
bool ConfigEmpresaDB::Inicializa() {
    if (ExisteTabelaEMPRESA2()) {
        bool pronto = true;
        for (const ColunaAdicional& c : colunasAdicionais) {
            if (ExisteColuna("EMPRESA2", c.nome)) continue;
            // A failed column does not stop the loop; the others are still tried and the failure
            // is remembered in pronto.
            AlterEmpresa(c.nome, c.tipo, 0, "", true);
            if (rc != SQLITE_OK) pronto = false;
        }
        return pronto;
    }
    // A failed look-up of the catalogue is not "no table": creating over a
    // database we cannot read would only add errors.
    if (rc != SQLITE_OK) return false;
    // The old rows are copied only in the run that creates EMPRESA2; later runs find the table and
    // take the branch above.
    CreateEMPRESA2();
    if (rc != SQLITE_OK) return false;
    if (!ExisteTabelaEMPRESA()) return true;
    Fila* antigas = ListaEmpresasTabelaAntiga();
    if (!antigas) return true;
    while (antigas->length() > 0) {
        EmpresaTabelaAntiga* e = static_cast<EmpresaTabelaAntiga*>(antigas->get());
        // A CNPJ has 14 characters; old rows with any other length are not carried over.
        if (strlen(e->CNPJ) == 14) {
            // The old table has no separate registration number, so the CNPJ serves as both. With
            // no RUC the insert takes its CNPJ form, and the old keys are encrypted on the way.
            InsereEmpresa(e->AMBIENTE, e->CNPJ, e->CNPJ, nullptr, nullptr, e->CHAVEACESSSO, e->CHAVEPARCEIRO);
        }
        // get took the record out of the queue, so this loop is what frees it.
        delete e;
    }
    delete antigas;
    return true;
}

// Checks all lengths before encrypting, so a refused call writes nothing. The columns then depend
// on the identification given: RUC with integration code, CNPJ, or neither. Columns left out take
// the table's defaults.
bool ConfigEmpresaDB::InsereEmpresa(int ambiente, const char* numeroCadastro, const char* cnpj, const char* ruc,
                                    const char* codIntegracion, const char* chaveAcesso, const char* chaveParceiro) {
    const char* operacao = "ConfigEmpresaDB::InsereEmpresa";
    if (!cabeNaColuna(operacao, "NUMERO_CADASTRO", numeroCadastro) || !cabeNaColuna(operacao, "CNPJ", cnpj) ||
        !cabeNaColuna(operacao, "RUC", ruc) || !cabeNaColuna(operacao, "COD_INTEGRACION", codIntegracion) ||
        !cabeNaColuna(operacao, "CHAVEACESSSO", chaveAcesso) || !cabeNaColuna(operacao, "CHAVEPARCEIRO", chaveParceiro)) {
        // rc is set by hand because the database was not reached; callers see it as if SQLite had
        // refused the size.
        rc = SQLITE_TOOBIG;
        return false;
    }
    // These locals own the encrypted texts and must live until executa returns.
    Protegido acesso(chaveAcesso), parceiro(chaveParceiro);
    if (!protegidos(operacao, {&acesso, &parceiro})) {
        rc = SQLITE_ERROR;
        return false;
    }
    // The parameters are redirected to the protected texts so that none of the three inserts below
    // can bind the clear keys.
    chaveAcesso = acesso.c_str();
    chaveParceiro = parceiro.c_str();
    // This form needs both values and goes first: when a CNPJ is passed too, it is not stored. A
    // RUC without an integration code falls through to the forms below.
    if (ruc && *ruc && codIntegracion && *codIntegracion) {
        ValorSQL v[] = {numeroCadastro, ambiente, chaveAcesso, chaveParceiro, ruc, codIntegracion};
        return executa(operacao,
                       "INSERT INTO EMPRESA2 (NUMERO_CADASTRO, AMBIENTE, CHAVEACESSSO, CHAVEPARCEIRO, RUC, "
                       "COD_INTEGRACION) VALUES (?, ?, ?, ?, ?, ?);",
                       v, 6, nullptr, nullptr);
    }
    if (cnpj && *cnpj) {
        ValorSQL v[] = {numeroCadastro, ambiente, chaveAcesso, chaveParceiro, cnpj};
        return executa(operacao,
                       "INSERT INTO EMPRESA2 (NUMERO_CADASTRO, AMBIENTE, CHAVEACESSSO, CHAVEPARCEIRO, CNPJ) "
                       "VALUES (?, ?, ?, ?, ?);",
                       v, 5, nullptr, nullptr);
    }
    ValorSQL v[] = {numeroCadastro, ambiente, chaveAcesso, chaveParceiro};
    return executa(operacao,
                   "INSERT INTO EMPRESA2 (NUMERO_CADASTRO, AMBIENTE, CHAVEACESSSO, CHAVEPARCEIRO) "
                   "VALUES (?, ?, ?, ?);",
                   v, 4, nullptr, nullptr);
}

bool ConfigEmpresaDB::AtualizaEmpresa(int ambiente, const char* numeroCadastro, const char* chaveAcesso,
                                      const char* chaveParceiro) {
    return UpdateEmpresa(ambiente, numeroCadastro, chaveAcesso, chaveParceiro);
}

// True means that the statement ran, not that a row changed: with no matching row SQLite still
// reports SQLITE_OK.
bool ConfigEmpresaDB::UpdateEmpresa(int ambiente, const char* numeroCadastro, const char* chaveAcesso,
                                    const char* chaveParceiro) {
    const char* operacao = "ConfigEmpresaDB::UpdateEmpresa";
    if (!cabeNaColuna(operacao, "CHAVEACESSSO", chaveAcesso) || !cabeNaColuna(operacao, "CHAVEPARCEIRO", chaveParceiro)) {
        rc = SQLITE_TOOBIG;
        return false;
    }
    Protegido acesso(chaveAcesso), parceiro(chaveParceiro);
    if (!protegidos(operacao, {&acesso, &parceiro})) {
        rc = SQLITE_ERROR;
        return false;
    }
    // The order follows the placeholders: the new values first and the key last, unlike the
    // insert, where the key leads.
    ValorSQL v[] = {acesso.c_str(), parceiro.c_str(), numeroCadastro, ambiente};
    return executa(operacao,
                   "UPDATE EMPRESA2 SET CHAVEACESSSO = ?, CHAVEPARCEIRO = ? WHERE NUMERO_CADASTRO = ? AND AMBIENTE = ?;",
                   v, 4, nullptr, nullptr);
}

// Deleting a company that does not exist also returns true. Records already loaded into
// resultadoLista are not affected.
bool ConfigEmpresaDB::DeleteEmpresa(int ambiente, const char* numeroCadastro) {
    ValorSQL v[] = {numeroCadastro, ambiente};
    return executa("ConfigEmpresaDB::DeleteEmpresa", "DELETE FROM EMPRESA2 WHERE NUMERO_CADASTRO = ? AND AMBIENTE = ?;",
                   v, 2, nullptr, nullptr);
}

// Called once per row; builds one Empresa and appends it to the list. The names decide where each
// value goes, so SELECT * works whatever the column order.
int ConfigEmpresaDB::callbackSelect(void* contexto, int colunas, char** valores, char** nomes) {
    ConfigEmpresaDB* self = static_cast<ConfigEmpresaDB*>(contexto);
    // A row of a table that still lacks columns is not a company yet.
    if (colunas < NUMERO_COLUNAS) return 0;
    Empresa* e = new Empresa();
    // Offsets are in bytes, so the address is computed from a byte pointer and not from an Empresa
    // pointer.
    unsigned char* base = reinterpret_cast<unsigned char*>(e);
    for (int i = 0; i < colunas; i++) {
        // A NULL in the table leaves the field as the new Empresa had it.
        if (!valores[i] || !nomes[i]) continue;
        const CampoEmpresa* c = campoDaColuna(i, nomes[i]);
        if (!c) continue;
        if (c->tamanho == 0) {
            *reinterpret_cast<int*>(base + c->deslocamento) = leInteiroSQL(valores[i]);
        } else if (c->secreto) {
            // The column name goes along only for the log message when decryption fails.
            copiaSecreto(reinterpret_cast<char*>(base + c->deslocamento), c->tamanho, c->nome, valores[i]);
        } else {
            copiaCampo(reinterpret_cast<char*>(base + c->deslocamento), c->tamanho, valores[i]);
        }
    }
    // The list must already exist, which is why SelectEmpresa creates it before running the query.
    self->resultadoLista->put(e);
    return 0;
}

// Replaces the previous result with the matching rows. Without a number it loads all companies and
// ignores ambiente; with one, ambiente filters only when it is 1 or 2, so 0 brings the rows of
// every environment.
bool ConfigEmpresaDB::SelectEmpresa(const char* numeroCadastro, int ambiente) {
    LimpaResult();
    resultadoLista = new Fila();
    const char* operacao = "ConfigEmpresaDB::SelectEmpresa";
    if (!numeroCadastro || !*numeroCadastro) {
        return consulta(operacao, "SELECT * FROM EMPRESA2;", nullptr, 0, callbackSelect, this);
    }
    if (ambiente == 1 || ambiente == 2) {
        ValorSQL v[] = {numeroCadastro, ambiente};
        return consulta(operacao, "SELECT * FROM EMPRESA2 WHERE NUMERO_CADASTRO = ? AND AMBIENTE = ?;", v, 2,
                       callbackSelect, this);
    }
    ValorSQL v[] = {numeroCadastro};
    return consulta(operacao, "SELECT * FROM EMPRESA2 WHERE NUMERO_CADASTRO = ?;", v, 1, callbackSelect, this);
}

// The record stays in the queue and belongs to this object; the caller must not delete it. When
// several rows match, the first one delivered is taken, and the queries set no order.
Empresa* ConfigEmpresaDB::BuscaEmpresa(const char* numeroCadastro, int ambiente) {
    if (!SelectEmpresa(numeroCadastro, ambiente)) return nullptr;
    return static_cast<Empresa*>(resultadoLista->peek(0));
}

namespace {
struct ValidadeLida {
    bool achou = false;
    std::string cnpj, validade;
};
int callbackValidade(void* contexto, int colunas, char** valores, char**) {
    ValidadeLida* v = static_cast<ValidadeLida*>(contexto);
    // Only the first row counts. Later ones are passed over with 0, because a non-zero return
    // would, by SQLite's callback convention, abort the query and turn it into an error.
    if (v->achou || colunas < 2) return 0;
    v->achou = true;
    // Cut to the record's fields, as the full read does.
    v->cnpj = valores[0] ? std::string(valores[0]).substr(0, sizeof(Empresa::CNPJ) - 1) : "";
    v->validade = valores[1] ? std::string(valores[1]).substr(0, sizeof(Empresa::CERTIFICADOVALIDADE) - 1) : "";
    return 0;
}
}  // namespace

// Reads two columns without building an Empresa or touching resultadoLista, so records lent
// earlier stay valid. The choice of rows follows the same rules as SelectEmpresa.
bool ConfigEmpresaDB::BuscaValidadeCertificado(const char* numeroCadastro, int ambiente, std::string* cnpj,
                                               std::string* validade) {
    ValidadeLida lida;
    const char* operacao = "ConfigEmpresaDB::BuscaValidadeCertificado";
    bool ok;
    if (!numeroCadastro || !*numeroCadastro) {
        ok = consulta(operacao, "SELECT CNPJ, CERTIFICADOVALIDADE FROM EMPRESA2;", nullptr, 0, callbackValidade, &lida);
    } else if (ambiente == 1 || ambiente == 2) {
        ValorSQL v[] = {numeroCadastro, ambiente};
        ok = consulta(operacao,
                     "SELECT CNPJ, CERTIFICADOVALIDADE FROM EMPRESA2 WHERE NUMERO_CADASTRO = ? AND AMBIENTE = ?;", v,
                     2, callbackValidade, &lida);
    } else {
        ValorSQL v[] = {numeroCadastro};
        ok = consulta(operacao, "SELECT CNPJ, CERTIFICADOVALIDADE FROM EMPRESA2 WHERE NUMERO_CADASTRO = ?;", v, 1,
                     callbackValidade, &lida);
    }
    // On a failure or with no row the caller's strings keep their old contents.
    if (!ok || !lida.achou) return false;
    // Either output may be null when the caller needs only the other.
    if (cnpj) *cnpj = lida.cnpj;
    if (validade) *validade = lida.validade;
    return true;
}

// The list is lent, not given: it lasts until the next select or the end of this object. Null
// means that the query failed, while an empty table gives an empty list.
Fila* ConfigEmpresaDB::ListaEmpresas() {
    if (!SelectEmpresa(nullptr, 0)) return nullptr;
    return resultadoLista;
}

// Overwrites all the listed columns from the record, blanks included, so the caller should start
// from a loaded Empresa and change what is new. The row is found by the record's own number and
// environment.
bool ConfigEmpresaDB::AtualizaDadosEmpresaBR(Empresa* e) {
    if (!e) return false;
    const char* operacao = "ConfigEmpresaDB::AtualizaDadosEmpresaBR";
    Protegido csrt(e->RESPONSAVELTECNICO_CSRT), csc(e->CSCSEFAZ), cscNFCe(e->CSCNFCE);
    if (!protegidos(operacao, {&csrt, &csc, &cscNFCe})) {
        rc = SQLITE_ERROR;
        return false;
    }
    // There are 26 values, 24 columns and the two of the key, in the order of the question marks.
    // A new column has to be added to the array, to the SQL and to the count together.
    ValorSQL v[] = {e->DATAHORACONSULTACADASTRO,
                    e->RESPONSAVELTECNICO_CNPJ,
                    e->RESPONSAVELTECNICO_CONTATO,
                    e->RESPONSAVELTECNICO_EMAIL,
                    e->RESPONSAVELTECNICO_FONE,
                    e->RESPONSAVELTECNICO_IDCSRT,
                    csrt.c_str(),
                    e->URLQRCODE,
                    e->URLCONSCHAVE,
                    e->IDTOKENCSCSEFAZ,
                    csc.c_str(),
                    cscNFCe.c_str(),
                    e->IDTOKENNFCE,
                    e->NFCE_MODELODANFE,
                    e->NFCE_FORMATODANFE,
                    e->NFCE_IMPACRESCDESCITENS,
                    e->NFCE_IMPCPFDESTMASC,
                    e->NFCE_NAOIMPENDERDEST,
                    e->UFCODIGO,
                    e->DATA_VIGENCIA_QRV3,
                    e->DATA_VIGENCIA_RTCGERAL,
                    e->DATA_VIGENCIA_RTCNFCE,
                    e->DATA_VIGENCIA_RTCNFE,
                    e->DATA_VIGENCIA_RTCNFSE,
                    e->NUMERO_CADASTRO,
                    e->AMBIENTE};
    return executa(operacao,
                   "UPDATE EMPRESA2 SET DATAHORACONSULTACADASTRO = ?, RESPONSAVELTECNICO_CNPJ = ?, "
                   "RESPONSAVELTECNICO_CONTATO = ?, RESPONSAVELTECNICO_EMAIL = ?, RESPONSAVELTECNICO_FONE = ?, "
                   "RESPONSAVELTECNICO_IDCSRT = ?, RESPONSAVELTECNICO_CSRT = ?, URLQRCODE = ?, URLCONSCHAVE = ?, "
                   "IDTOKENCSCSEFAZ = ?, CSCSEFAZ = ?, CSCNFCE = ?, IDTOKENNFCE = ?, NFCE_MODELODANFE = ?, "
                   "NFCE_FORMATODANFE = ?, NFCE_IMPACRESCDESCITENS = ?, NFCE_IMPCPFDESTMASC = ?, "
                   "NFCE_NAOIMPENDERDEST = ?, UFCODIGO = ?, DATA_VIGENCIA_QRV3 = ?, DATA_VIGENCIA_RTCGERAL = ?, "
                   "DATA_VIGENCIA_RTCNFCE = ?, DATA_VIGENCIA_RTCNFE = ?, DATA_VIGENCIA_RTCNFSE = ? "
                   "WHERE NUMERO_CADASTRO = ? AND AMBIENTE = ?;",
                   v, 26, nullptr, nullptr);
}

bool ConfigEmpresaDB::AtualizaDadosConsultaCertificadoEmpresa(Empresa* e) {
    if (!e) return false;
    // Four columns and the two of the key, none of them marked secret in camposEmpresa, so they
    // are bound straight from the record.
    ValorSQL v[] = {e->DATAHORACONSULTAVALIDADECERTIFICADO, e->CERTIFICADOVALIDADE, e->IMPRIMIRUMAVIACONTINGENCIA,
                    e->NTEMVIGOR, e->NUMERO_CADASTRO, e->AMBIENTE};
    return executa("ConfigEmpresaDB::AtualizaDadosConsultaCertificadoEmpresa",
                   "UPDATE EMPRESA2 SET DATAHORACONSULTAVALIDADECERTIFICADO = ?, CERTIFICADOVALIDADE = ?, "
                   "IMPRIMIRUMAVIACONTINGENCIA = ?, NTEMVIGOR = ? WHERE NUMERO_CADASTRO = ? AND AMBIENTE = ?;",
                   v, 6, nullptr, nullptr);
}

// Shared by the SAT and MFE updates. The given SQL must have five placeholders in this order:
// activation code, CNPJ, signature, registration number, environment. e must not be null, which
// both callers check.
bool ConfigEmpresaDB::atualizaDispositivo(const char* operacao, const char* sql, const char* codigoAtivacao,
                                          const char* cnpj, const char* assinatura, Empresa* e) {
    // Only the activation code is encrypted, in line with camposEmpresa, where the CNPJ and the
    // signature are plain text.
    Protegido codigo(codigoAtivacao);
    if (!protegidos(operacao, {&codigo})) {
        rc = SQLITE_ERROR;
        return false;
    }
    ValorSQL v[] = {codigo.c_str(), cnpj, assinatura, e->NUMERO_CADASTRO, e->AMBIENTE};
    return executa(operacao, sql, v, 5, nullptr, nullptr);
}

bool ConfigEmpresaDB::AtualizaDadosSAT(Empresa* e) {
    if (!e) return false;
    return atualizaDispositivo("ConfigEmpresaDB::AtualizaDadosSAT",
                               "UPDATE EMPRESA2 SET SAT_CODATIVACAO = ?, SAT_SWHOUSECNPJ = ?, SAT_SWHOUSEASSINATURA = ? "
                               "WHERE NUMERO_CADASTRO = ? AND AMBIENTE = ?;",
                               e->SAT_CODATIVACAO, e->SAT_SWHOUSECNPJ, e->SAT_SWHOUSEASSINATURA, e);
}

bool ConfigEmpresaDB::AtualizaDadosMFE(Empresa* e) {
    if (!e) return false;
    return atualizaDispositivo("ConfigEmpresaDB::AtualizaDadosMFE",
                               "UPDATE EMPRESA2 SET MFE_CODATIVACAO = ?, MFE_SWHOUSECNPJ = ?, MFE_SWHOUSEASSINATURA = ? "
                               "WHERE NUMERO_CADASTRO = ? AND AMBIENTE = ?;",
                               e->MFE_CODATIVACAO, e->MFE_SWHOUSECNPJ, e->MFE_SWHOUSEASSINATURA, e);
}

// Writes CSCSEFAZ, IDTOKENCSCSEFAZ and DATAHORACONSULTACADASTRO, which AtualizaDadosEmpresaBR
// writes too, so for the same row the later call prevails.
bool ConfigEmpresaDB::AtualizaDadosEmpresaPY(Empresa* e) {
    if (!e) return false;
    const char* operacao = "ConfigEmpresaDB::AtualizaDadosEmpresaPY";
    Protegido csc(e->CSCSEFAZ);
    if (!protegidos(operacao, {&csc})) {
        rc = SQLITE_ERROR;
        return false;
    }
    // Nine columns and the two of the key make the 11 values.
    ValorSQL v[] = {e->DATAHORACONSULTACADASTRO, e->IDTOKENCSCSEFAZ,         csc.c_str(),
                    e->COD_ESTABLECIMIENTO,      e->NUM_RUC_DV,              e->COD_SISTEMA_FACTURACION,
                    e->HUSO_FECH,                e->COD_TIPO_REGIMEN_EMISOR, e->LST_ATIVIDADES_ECONOMICAS,
                    e->NUMERO_CADASTRO,          e->AMBIENTE};
    return executa(operacao,
                   "UPDATE EMPRESA2 SET DATAHORACONSULTACADASTRO = ?, IDTOKENCSCSEFAZ = ?, CSCSEFAZ = ?, "
                   "COD_ESTABLECIMIENTO = ?, NUM_RUC_DV = ?, COD_SISTEMA_FACTURACION = ?, HUSO_FECH = ?, "
                   "COD_TIPO_REGIMEN_EMISOR = ?, LST_ATIVIDADES_ECONOMICAS = ? "
                   "WHERE NUMERO_CADASTRO = ? AND AMBIENTE = ?;",
                   v, 11, nullptr, nullptr);
}

bool ConfigEmpresaDB::AtualizaDadosPkcs12(Empresa* e) {
    if (!e) return false;
    ValorSQL v[] = {e->PKCS12_PRIV_KEY, e->DATA_EXPIRACAO_CERTIFICADO, e->NUMERO_CADASTRO, e->AMBIENTE};
    return executa("ConfigEmpresaDB::AtualizaDadosPkcs12",
                   "UPDATE EMPRESA2 SET PKCS12_PRIV_KEY = ?, DATA_EXPIRACAO_CERTIFICADO = ? "
                   "WHERE NUMERO_CADASTRO = ? AND AMBIENTE = ?;",
                   v, 4, nullptr, nullptr);
}

// The context here is the queue itself and not the ConfigEmpresaDB, since these records never
// enter resultadoLista.
int ConfigEmpresaDB::callbackSelectOld(void* contexto, int colunas, char** valores, char** nomes) {
    Fila* lista = static_cast<Fila*>(contexto);
    // A row with fewer than 32 columns is passed over without an error.
    if (colunas < 32) return 0;
    EmpresaTabelaAntiga* e = new EmpresaTabelaAntiga();
    for (int i = 0; i < colunas; i++) {
        if (!valores[i] || !nomes[i]) continue;
        if (strcmp(nomes[i], "CNPJ") == 0) COPIA_CAMPO(e->CNPJ, valores[i]);
        else if (strcmp(nomes[i], "AMBIENTE") == 0) e->AMBIENTE = leInteiroSQL(valores[i]);
        else if (strcmp(nomes[i], "CHAVEACESSSO") == 0) COPIA_CAMPO(e->CHAVEACESSSO, valores[i]);
        else if (strcmp(nomes[i], "CHAVEPARCEIRO") == 0) COPIA_CAMPO(e->CHAVEPARCEIRO, valores[i]);
    }
    lista->put(e);
    return 0;
}

// Unlike ListaEmpresas, this hands the queue and its records to the caller, who frees both. An
// empty table gives an empty queue; null means a failed query.
Fila* ConfigEmpresaDB::ListaEmpresasTabelaAntiga() {
    Fila* lista = new Fila();
    if (!executa("ConfigEmpresaDB::ListaEmpresasTabelaAntiga", "SELECT * FROM EMPRESA;", nullptr, 0,
                 callbackSelectOld, lista)) {
        while (lista->length() > 0) delete static_cast<EmpresaTabelaAntiga*>(lista->get());
        // A query may fail after delivering some rows, so the records are freed in the loop before
        // the queue goes.
        delete lista;
        return nullptr;
    }
    return lista;
}

ConfigEmpresa::ConfigEmpresa() : banco(new ConfigEmpresaDB()), empresa(nullptr) {}

// The outcome of the lookup is not returned; when it fails, empresa is null. The table is not
// created here, so Inicializa must have run before, on this or another instance.
ConfigEmpresa::ConfigEmpresa(const char* numeroCadastro, int ambiente) : banco(new ConfigEmpresaDB()), empresa(nullptr) {
    BuscaEmpresa(numeroCadastro, ambiente);
}

// empresa is not deleted here: it points into the list that banco frees.
ConfigEmpresa::~ConfigEmpresa() { delete banco; }

bool ConfigEmpresa::Inicializa() { return banco->Inicializa(); }

bool ConfigEmpresa::BuscaEmpresa(const char* numeroCadastro, int ambiente) {
    // The earlier record is freed during this call, so copies of the old pointer become invalid
    // even when the new search fails.
    empresa = banco->BuscaEmpresa(numeroCadastro, ambiente);
    return empresa != nullptr;
}

Fila* ConfigEmpresa::ListaEmpresas() {
    // The list replaces the records of the last lookup.
    empresa = nullptr;
    // The list still belongs to banco and ends with the next BuscaEmpresa, the next ListaEmpresas
    // or this object.
    return banco->ListaEmpresas();
}
