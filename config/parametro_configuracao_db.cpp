/*
 * Keeps named settings as rows of one SQLite table, reached through a connection that all objects
 * share. The constructor makes the table ready unless the connection already has the path marked
 * as verified. Writes go straight to the database, while Select may be answered from memory and
 * fills resultadoLista, on which the lookup methods build. Operations that reach the database
 * leave their SQLite code in rc. The object owns the list, so what Lista and BuscaParametroStr
 * return lasts only until the next Select or the destructor.
 */
#include "config/parametro_configuracao_db.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "config/banco_sqlite.h"
#include "foundation/ambiente.h"
#include "foundation/arquivos.h"
#include "foundation/fila.h"

const char* const ParametroConfiguracaoDB::arquivo = "$APPDIR/ParametroConfiguracao.db";
// The primary key allows one row per name. SQLite does not enforce the CHAR lengths; longer texts
// are cut only when callbackSelect reads them.
const char* const ParametroConfiguracaoDB::sqlCriacao =
    "CREATE TABLE PARAMETRO(NOME CHAR(200) PRIMARY KEY NOT NULL, VALOR CHAR(2000) NOT NULL);";

namespace {
const char* const SQL_EXISTE_TABELA =
    "SELECT name FROM sqlite_master WHERE type='table' AND name='PARAMETRO';";
const char* const SQL_INSERE = "INSERT INTO PARAMETRO (NOME, VALOR) VALUES (?1, ?2);";
// The numbered parameters let the update take its values in the same order as the insert, name
// first, although VALOR comes first in the statement.
const char* const SQL_ATUALIZA = "UPDATE PARAMETRO SET VALOR = ?2 WHERE NOME = ?1;";
const char* const SQL_EXCLUI = "DELETE FROM PARAMETRO WHERE NOME = ?1;";
const char* const SQL_SELECIONA = "SELECT * FROM PARAMETRO WHERE NOME = ?1;";
const char* const SQL_ENSAIO = "INSERT OR REPLACE INTO PARAMETRO (NOME, VALOR) VALUES (?1, ?2);";
const char* const SQL_SELECIONA_TUDO = "SELECT * FROM PARAMETRO;";

// The database always lives in the application directory. Before start-up
// has set that directory (or after shutdown cleared it) "$APPDIR" would
// expand to nothing and the file would land in the working directory, so
// the environment's application directory is used instead.
char* caminhoBancoParametros() {
    const char* app = diretorio_app_padrao();
    // Either branch must yield a block from malloc, since the destructor releases caminho with
    // free.
    if (app && *app) return caminho_traduzido(ParametroConfiguracaoDB::arquivo);
    std::string caminho = ambienteAtual()->diretorioAplicacao();
    if (!caminho.empty() && caminho.back() != '/') caminho += '/';
    caminho += "ParametroConfiguracao.db";
    return strdup(caminho.c_str());
}

// The shared connection of the parameter database.
ConexaoSQLite& conexao() {
    static ConexaoSQLite* c = new ConexaoSQLite();   // outlives every static user
    return *c;
}

int executaParametros(const char* caminho, const char* operacao, const char* sql, const ValorSQL* valores,
                      int quantidade, CallbackLinhaSQL cb, void* contexto, bool registra) {
    return conexao().executa(caminho, operacao, sql, valores, quantidade, cb, contexto, registra);
}

// Reads of settings, answered from memory while the file is unchanged.
int consultaParametros(const char* caminho, const char* operacao, const char* sql, const ValorSQL* valores,
                       int quantidade, CallbackLinhaSQL cb, void* contexto) {
    return conexao().consulta(caminho, operacao, sql, valores, quantidade, cb, contexto, true);
}

// destino needs capacidade + 1 bytes, the last for the NUL; callers therefore pass the field size
// less one.
void copiaCortada(char* destino, size_t capacidade, const char* origem) {
    size_t n = strlen(origem);
    if (n > capacidade) n = capacidade;
    memcpy(destino, origem, n);
    destino[n] = '\0';
}
}  // namespace

// Zeroed fields make a NULL column read as empty text, because callbackSelect skips it.
ParametroConfiguracao::ParametroConfiguracao() {
    memset(NOME, 0, sizeof(NOME));
    memset(VALOR, 0, sizeof(VALOR));
}

ParametroConfiguracaoDB::ParametroConfiguracaoDB()
    : caminho(caminhoBancoParametros()), rc(1), resultadoLista(nullptr) {
    // A path already verified spares each new object the catalogue query.
    if (caminho && conexao().verificada(caminho)) {
        rc = SQLITE_OK;
        return;
    }
    // A catalogue that could not be read is not a missing table.
    if (!Existe() && rc == SQLITE_OK) Create();
    // Marked only after the table was found or created; after a failure the next object tries
    // again.
    if (rc == SQLITE_OK) conexao().marcaVerificada(caminho);
}

// Acts on the shared connection, so it concerns every object of this class, not one.
void ParametroConfiguracaoDB::fechaConexao() { conexao().fecha(); }

int ParametroConfiguracaoDB::conexoesAbertas() { return conexao().abertas(); }

size_t ParametroConfiguracaoDB::respostasGuardadas() { return conexao().respostasGuardadas(); }

ParametroConfiguracaoDB::~ParametroConfiguracaoDB() {
    LimpaResult();
    free(caminho);
}

// The list holds untyped pointers, so each record is deleted through its own type before the list
// itself. Pointers handed out earlier die here.
void ParametroConfiguracaoDB::LimpaResult() {
    if (!resultadoLista) return;
    while (resultadoLista->length() > 0) delete static_cast<ParametroConfiguracao*>(resultadoLista->get());
    delete resultadoLista;
    resultadoLista = nullptr;
}

int ParametroConfiguracaoDB::callbackSelectExiste(void* contexto, int colunas, char** valores, char**) {
    std::string* resposta = static_cast<std::string*>(contexto);
    // With no matching row the callback is not called and the text stays empty, which Existe reads
    // as a missing table.
    if (colunas == 1 && valores[0] && strcmp(valores[0], "PARAMETRO") == 0) *resposta = "Ok";
    return 0;
}

int ParametroConfiguracaoDB::callbackSelect(void* contexto, int colunas, char** valores, char** nomes) {
    Fila* lista = static_cast<Fila*>(contexto);
    if (colunas < 1) return 0;
    ParametroConfiguracao* registro = new ParametroConfiguracao();
    for (int i = 0; i < colunas; ++i) {
        // Columns are matched by name, so the order that SELECT * delivers does not matter.
        if (!valores[i] || !nomes[i]) continue;
        if (strcmp(nomes[i], "NOME") == 0) copiaCortada(registro->NOME, sizeof(registro->NOME) - 1, valores[i]);
        else if (strcmp(nomes[i], "VALOR") == 0) copiaCortada(registro->VALOR, sizeof(registro->VALOR) - 1, valores[i]);
    }
    // The list takes over the record; LimpaResult or a failed Select deletes it.
    lista->put(registro);
    return 0;
}

// False means either that the table is missing or that the query failed; rc is SQLITE_OK only in
// the first case.
bool ParametroConfiguracaoDB::Existe() {
    std::string resposta;
    rc = executaParametros(caminho, "ParametroConfiguracaoDB::Existe", SQL_EXISTE_TABELA, nullptr, 0,
                           callbackSelectExiste, &resposta, true);
    return rc == SQLITE_OK && resposta == "Ok";
}

int ParametroConfiguracaoDB::Create() {
    // The last argument is false because a failure here may only mean that the table already
    // exists; a real one is reported below.
    rc = executaParametros(caminho, "ParametroConfiguracaoDB::Create", sqlCriacao, nullptr, 0, nullptr, nullptr, false);
    if (rc != SQLITE_OK) {
        // Another connection may have created the table since we looked.
        int rcCriacao = rc;
        // Existe overwrites rc, so the creation's code is saved first. If the table is there after
        // all, rc stays SQLITE_OK and the object counts as ready.
        if (!Existe()) {
            rc = rcCriacao;
            registraFalhaSQL("ParametroConfiguracaoDB::Create", rc, sqlite3_errstr(rc), sqlCriacao);
        }
    }
    // The result says nothing about success; the constructor looks at rc.
    return 1;
}

bool ParametroConfiguracaoDB::Insere(const char* nome, const char* valor) {
    if (!nome || !valor) return false;
    ValorSQL valores[] = {nome, valor};
    // A name already present breaks the primary key, so this returns false and the stored value
    // stays.
    rc = executaParametros(caminho, "ParametroConfiguracaoDB::Insere", SQL_INSERE, valores, 2, nullptr, nullptr, true);
    return rc == SQLITE_OK;
}

bool ParametroConfiguracaoDB::Atualiza(const char* nome, const char* valor) {
    if (!nome || !valor) return false;
    ValorSQL valores[] = {nome, valor};
    rc = executaParametros(caminho, "ParametroConfiguracaoDB::Atualiza", SQL_ATUALIZA, valores, 2, nullptr, nullptr, true);
    // An UPDATE that matches no row is still SQLITE_OK, so true does not prove that the name
    // exists.
    return rc == SQLITE_OK;
}

// Does the same as Atualiza, under another operation name.
bool ParametroConfiguracaoDB::Update(const char* nome, const char* valor) {
    if (!nome || !valor) return false;
    ValorSQL valores[] = {nome, valor};
    rc = executaParametros(caminho, "ParametroConfiguracaoDB::Update", SQL_ATUALIZA, valores, 2, nullptr, nullptr, true);
    return rc == SQLITE_OK;
}

bool ParametroConfiguracaoDB::Exclui(const char* nome) { return Delete(nome); }

bool ParametroConfiguracaoDB::GravaJuntos(const Alteracao* alteracoes, int quantidade) {
    if (!alteracoes || quantidade <= 0) return false;
    std::vector<ValorSQL> valores;
    // The commands keep pointers into this vector, so it must not reallocate while it is filled.
    // Two slots per change are enough: three changes reserve six, and a deletion uses only one of
    // its two.
    valores.reserve(2 * (size_t)quantidade);
    std::vector<ConexaoSQLite::Comando> comandos;
    for (int i = 0; i < quantidade; ++i) {
        const Alteracao& a = alteracoes[i];
        // One bad change refuses the whole group before the database is touched.
        if (!a.nome || (a.tipo != Alteracao::EXCLUI && !a.valor)) return false;
        // Taken before the values are added, this is the address where the name will go, with the
        // new value right behind it.
        const ValorSQL* v = valores.data() + valores.size();
        valores.emplace_back(a.nome);
        if (a.tipo == Alteracao::EXCLUI) {
            comandos.push_back({SQL_EXCLUI, v, 1});
            continue;
        }
        valores.emplace_back(a.valor);
        // A tipo that is neither EXCLUI nor INSERE is handled as an update.
        comandos.push_back({a.tipo == Alteracao::INSERE ? SQL_INSERE : SQL_ATUALIZA, v, 2});
    }
    rc = conexao().executaJuntos(caminho, "ParametroConfiguracaoDB::GravaJuntos", comandos.data(),
                                 (int)comandos.size());
    return rc == SQLITE_OK;
}

bool ParametroConfiguracaoDB::EnsaiaEscrita() {
    ValorSQL valores[] = {"ACESSO_DB", "9"};
    // The trial statement is INSERT OR REPLACE, so an ACESSO_DB row already present does not fail
    // it on the primary key.
    rc = conexao().ensaiaEscrita(caminho, "ParametroConfiguracaoDB::EnsaiaEscrita", SQL_ENSAIO, valores, 2);
    return rc == SQLITE_OK;
}

bool ParametroConfiguracaoDB::Delete(const char* nome) {
    if (!nome) return false;
    ValorSQL valores[] = {nome};
    rc = executaParametros(caminho, "ParametroConfiguracaoDB::Delete", SQL_EXCLUI, valores, 1, nullptr, nullptr, true);
    // Deleting a name that is not stored also gives true.
    return rc == SQLITE_OK;
}

bool ParametroConfiguracaoDB::Select(const char* nome) {
    LimpaResult();
    // Created before the name is checked, so after a refused or failed Select the list is empty
    // but not NULL.
    resultadoLista = new Fila();
    if (!nome) return false;
    ValorSQL valores[] = {nome};
    // An empty name asks for the whole table; that statement has no parameter, hence zero values
    // below.
    bool todos = *nome == '\0';
    rc = consultaParametros(caminho, "ParametroConfiguracaoDB::Select", todos ? SQL_SELECIONA_TUDO : SQL_SELECIONA,
                            valores, todos ? 0 : 1, callbackSelect, resultadoLista);
    if (rc != SQLITE_OK) {
        // Rows read before the failure are no answer: the list stays empty.
        while (resultadoLista->length() > 0) delete static_cast<ParametroConfiguracao*>(resultadoLista->get());
        return false;
    }
    return true;
}

bool ParametroConfiguracaoDB::Existe(const char* nome) {
    // False covers both an absent name and a failed read; rc tells them apart only for a name that
    // is not NULL.
    return Select(nome) && resultadoLista->length() > 0;
}

Fila* ParametroConfiguracaoDB::Lista() {
    // An empty table gives an empty list, and NULL means the read failed. The caller must not
    // delete the list.
    return Select("") ? resultadoLista : nullptr;
}

int ParametroConfiguracaoDB::BuscaParametroNum(const char* nome) {
    char* valor = BuscaParametroStr(nome);
    // A missing setting, a failed read and a stored "0" all give 0.
    return valor ? lerNumero(valor) : 0;
}

char* ParametroConfiguracaoDB::BuscaParametroStr(const char* nome) {
    if (!Select(nome) || resultadoLista->length() == 0) return nullptr;
    ParametroConfiguracao* registro = static_cast<ParametroConfiguracao*>(resultadoLista->peek(0));
    // Points into the record inside resultadoLista, so the caller copies the text if it must
    // outlive the next lookup and never frees it.
    return registro ? registro->VALOR : nullptr;
}

// Reads leading blanks, one optional sign and then digits up to the first other character: "
// -12abc" gives -12, and "abc" or "--5" gives 0.
int ParametroConfiguracaoDB::lerNumero(const char* texto) {
    if (!texto) return 0;
    const char* p = texto;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
    bool negativo = false;
    if (*p == '+' || *p == '-') negativo = *p++ == '-';
    long long valor = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        valor = valor * 10 + (*p - '0');
        // Holding the value at 2147483648 keeps long digit strings from overflowing long long, yet
        // leaves room for INT_MIN: "9999999999" ends as 2147483647 and "-9999999999" as
        // -2147483648.
        if (valor > (long long)INT_MAX + 1) valor = (long long)INT_MAX + 1;   // saturates
    }
    if (negativo) valor = -valor;
    if (valor > INT_MAX) valor = INT_MAX;
    if (valor < INT_MIN) valor = INT_MIN;
    return (int)valor;
}
