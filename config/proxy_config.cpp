/*
 * Builds the proxy settings from the stored "PROXY." keys or from a group text, and releases them
 * at the end. The two sources do not merge: applying a group text first clears what the keys gave.
 * The object owns its four texts, so values found in a list or a database object are copied before
 * their source goes away.
 */
#include "config/proxy_config.h"

#include <stdlib.h>
#include <string.h>

#include "config/configura.h"
#include "config/parametro_configuracao_db.h"
#include "foundation/fila.h"
#include "foundation/texto.h"

namespace {

void substitui(char** campo, const char* valor) {
    free(*campo);
    *campo = duplica(valor);
}

}  // namespace

proxy_config::proxy_config()
    : habilitado(false), host(nullptr), porta(0), usuario(nullptr), senha(nullptr), dominio(nullptr) {
    ParametroConfiguracaoDB db;
    // The texts db returns last only until its next query, so each is copied before the next
    // lookup.
    porta = db.BuscaParametroNum("PROXY.PORTA");
    host = duplica(db.BuscaParametroStr("PROXY.HOST"));
    usuario = duplica(db.BuscaParametroStr("PROXY.USUARIO"));
    dominio = duplica(db.BuscaParametroStr("PROXY.DOMINIO"));
    // The password is stored protected: the configuration store gives it in the clear.
    Configura configuracao;
    // Kept without a copy: this text becomes the object's own and limpa frees it.
    senha = configuracao.ParametroValorStr("PROXY.SENHA");
    // An empty host or domain does not count, and the port plays no part.
    habilitado = (host && *host) || (dominio && *dominio);
}

proxy_config::proxy_config(const char* grupo)
    : habilitado(false), host(nullptr), porta(0), usuario(nullptr), senha(nullptr), dominio(nullptr) {
    configura(grupo);
}

proxy_config::~proxy_config() { limpa(); }

void proxy_config::limpa() {
    free(host);
    free(usuario);
    if (senha) memset(senha, 0, strlen(senha));
    free(senha);
    free(dominio);
    host = usuario = senha = dominio = nullptr;
    porta = 0;
    habilitado = false;
}

int proxy_config::configura(const char* grupo) {
    // "PROXY.HOST=h" alone therefore ends with port 0 and no user.
    limpa();
    Fila* pares = split(grupo, ";");
    for (int i = 0; pares && i < pares->length(); ++i) {
        const char* par = static_cast<const char*>(pares->peek(i));
        Fila* partes = split(par, "=");
        if (partes && partes->length() == 2) {
            const char* nome = static_cast<const char*>(partes->peek(0));
            const char* valor = static_cast<const char*>(partes->peek(1));
            if (nome && valor && *valor) {
                if (strcmp(nome, "PROXY.HOST") == 0) {
                    substitui(&host, valor);
                    habilitado = true;
                } else if (strcmp(nome, "PROXY.USUARIO") == 0) {
                    substitui(&usuario, valor);
                } else if (strcmp(nome, "PROXY.SENHA") == 0) {
                    substitui(&senha, valor);
                } else if (strcmp(nome, "PROXY.PORTA") == 0) {
                    porta = ParametroConfiguracaoDB::lerNumero(valor);
                } else if (strcmp(nome, "PROXY.DOMINIO") == 0) {
                    substitui(&dominio, valor);
                    habilitado = true;
                }
            }
        }
        // nome and valor point into this list, so it goes only after substitui has copied them.
        ApagaListaGenerica(partes);
    }
    ApagaListaGenerica(pares);
    return 0;
}
