#ifndef KOVRENA_CONFIG_CONFIGURA_H
#define KOVRENA_CONFIG_CONFIGURA_H

#include <pthread.h>

#include <string>
#include <vector>

#include "foundation/apos_fork.h"
#include "foundation/fonte_parametros.h"

// Typed access to the settings in the parameter database. A value is always
// the last one written, by this process or another: every call asks the
// database's connection, which answers a repeated read from memory only while
// the file's change counter shows no commit since (see ConexaoSQLite); the
// memory saves SQLite's locking, never a write. One plain (non-recursive)
// mutex serialises the operations of each object; no operation calls another
// public one.
//
// Secrets are kept protected at rest (AES-128-ECB of the text and its NUL,
// base64): every key whose name holds "CRYPTO.", the service tokens
// ("KOVRENA_AUTH." keys) and the proxy password "PROXY.SENHA". A token or
// password stored in the clear by an older release is read as it stands.
class Configura : public FonteParametros {
public:
    Configura();
    ~Configura() override;
    Configura(const Configura&) = delete;
    Configura& operator=(const Configura&) = delete;

    bool ParametroExiste(const char* nome) override;
    // Heap copy of the value (caller frees), NULL when absent. Protected keys
    // come back in the clear; a "CRYPTO." value that does not decrypt is NULL.
    char* ParametroValorStr(const char* nome) override;
    // The value read as a decimal integer (protected keys in the clear); 0 when absent.
    int ParametroValorNum(const char* nome);
    // The same, with the caller's default when the key is absent.
    long ParametroValorNum(const char* nome, long padrao) override;

    // Inserts, updates or deletes ("NULL"/"null") the key. True when the
    // database was changed; false when the value was already stored, when
    // there was nothing to delete, or when the write could not be done
    // (error logged). Callers run a setting's side effects only on true.
    bool GravaParametro(const char* nome, const char* valor);
    bool GravaParametro(const char* nome, int valor);
    // The same for several distinct keys, whose changes one transaction
    // commits (the disk waited on once). mudou[i]: key i was changed. False
    // when the changes could not be written (logged): then none was; keys
    // GravaParametro would refuse are left out.
    bool GravaParametros(const char* const* nomes, const char* const* valores, int quantidade, bool* mudou);
    // Whether the database takes a write now, found without writing one
    // (nothing reaches the file, the disk is not waited on).
    bool EscritaPossivel();

    // "NAME=value;" (or "NAME=value\r\n") for every key that begins with
    // grupo and a point; NULL for no group or no key. "CRYPTO." values stay
    // in their protected form; tokens and the proxy password are in the clear.
    char* BuscaConfiguracaoGrupo(const char* grupo, bool crlf);
    // Every row of the table in one information line, secrets masked.
    void GravaLogParametrosConfiguracao();

    // In-memory key table: kept for completeness, the library does not use it.
    bool InserirConfiguracao(const char* nome, const char* valor);
    int BuscaIndiceParametro(const char* nome, bool crypto);
    void LimpaConfiguracao();

    // Key rules shared with the database dump and the tests.
    static bool chaveCriptografada(const char* nome);   // name holds "CRYPTO."
    static bool chaveProtegida(const char* nome);       // stored protected
    static bool chaveMascarada(const char* nome);       // masked in the log
    // The protected form the store gives secret values (base64 of AES-128-ECB
    // over the text and its NUL), for other stores of secrets; false when it
    // cannot be made.
    static bool protegeTexto(const char* claro, std::string& protegido);
    // The clear text of a protected form; false when the text is not one
    // (a well-formed one decrypts to the text, its NUL and intact padding).
    static bool desprotegeTexto(const char* protegido, std::string& claro);
    // Longest value and name the table's columns hold.
    static constexpr size_t TAMANHO_MAXIMO_VALOR = 2000;
    static constexpr size_t TAMANHO_MAXIMO_NOME = 200;

private:
    struct EntradaConfiguracao {
        std::string nome;
        std::string valor;     // stored form
        std::string sufixo;    // after the first '.'
        std::string prefixo;   // before it
    };

    std::vector<EntradaConfiguracao> tabela;
    pthread_mutex_t mutex;
    RegistroFork aposFork{[this] { recriaNoFilho(mutex); }};
};

#endif
