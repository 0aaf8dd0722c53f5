/*
 * Builds the address for each cloud-service endpoint and decides whether an address may carry
 * credentials. The getters differ only in override key, base and path; they all end in resolve,
 * which looks in the configuration first and falls back to a built-in address. The TLS check is
 * separate: no getter calls it, so an override with another scheme comes back unchanged and the
 * caller has to pass it through recusaEnderecoSemTLS. The key name handed out through chave lets
 * that refusal name the setting to correct.
 */
#include "transmission/endereco_api.h"

#include <stdlib.h>
#include <strings.h>

#include "config/chaves_configuracao.h"
#include "config/configura.h"
#include "foundation/texto.h"

// Placeholders under the reserved .invalid domain: a deployment points the
// library at the real service through the override keys.
const char* const EnderecoAPI::API_PY_PRODUCAO = "https://api-py.kovrena.invalid";
const char* const EnderecoAPI::API_PY_TESTE = "https://api-py-teste.kovrena.invalid";
const char* const EnderecoAPI::API_BR_PRODUCAO = "https://api-br.kovrena.invalid";
const char* const EnderecoAPI::API_BR_HOMOLOGACAO = "https://api-br-homologacao.kovrena.invalid";
const char* const EnderecoAPI::AUTENTICACAO_PY_PRODUCAO = "https://auth-py.kovrena.invalid";
const char* const EnderecoAPI::AUTENTICACAO_PY_TESTE = "https://auth-py-teste.kovrena.invalid";

namespace {

// The override when the key holds more than 4 characters (the key table's
// rule), else the base followed by the path.
char* resolve(Configura* configuracao, const char* chave, const char* base, const char* caminho,
              const char** qualChave) {
    // Set before the lookup, so the caller gets the key's name even when the built-in address is
    // used.
    if (qualChave) *qualChave = chave;
    if (configuracao) {
        // An override wins in every environment: ambiente has only shaped base, which is then
        // ignored. Nothing is appended to it, so it must already hold the endpoint's path and
        // query.
        char* valor = valorChaveTexto(configuracao, chave);
        if (valor) return valor;
    }
    // The caller frees the result, so the constant base is copied to the heap before the path is
    // joined.
    char* endereco = duplica(base);
    stringcat(&endereco, caminho);
    return endereco;
}

const char* baseAPI(int ambiente) { return ambiente == 1 ? EnderecoAPI::API_PY_PRODUCAO : EnderecoAPI::API_PY_TESTE; }

}  // namespace

std::string recusaEnderecoSemTLS(const char* endereco, const char* chave, bool espanhol) {
    if (endereco && strncasecmp(endereco, "https://", 8) == 0) return std::string();
    // Without a scheme libcurl would guess http: refused as well.
    const std::string valor = endereco ? endereco : "";
    // Being a std::string, nome also makes the + chains below join text rather than add pointers.
    const std::string nome = chave && *chave ? chave : (espanhol ? "(dirección interna)" : "(endereço interno)");
    if (espanhol)
        return "Configuración inválida: " + nome + " = \"" + valor +
               "\": las credenciales del servicio viajan solo sobre TLS: use una dirección https://";
    return "Configuracao invalida: " + nome + " = \"" + valor +
           "\": as credenciais do servico so trafegam em TLS: use um endereco https://";
}

char* EnderecoAPI::getEnderecoEmissao(int ambiente, Configura* c, const char** chave) {
    return resolve(c, "URLEmision", baseAPI(ambiente), "/aemision.aspx", chave);
}

// Has its own key: overriding "URLEmision" does not move this endpoint.
char* EnderecoAPI::getEnderecoEmissaoEnvioPY(int ambiente, Configura* c, const char** chave) {
    return resolve(c, "URLEmisionFW", baseAPI(ambiente), "/aemisionfw.aspx", chave);
}

char* EnderecoAPI::getEnderecoEvento(int ambiente, Configura* c, const char** chave) {
    return resolve(c, "URLEvento", baseAPI(ambiente), "/aeventos.aspx", chave);
}

char* EnderecoAPI::getEnderecoConsulta(int ambiente, Configura* c, const char** chave) {
    return resolve(c, "URLConsulta", baseAPI(ambiente), "/aconsulta.aspx", chave);
}

char* EnderecoAPI::getEnderecoConsultaCadastro(int ambiente, Configura* c, const char** chave) {
    return resolve(c, "URLConsultarDatosEmisor", baseAPI(ambiente), "/aemisordados_api.aspx", chave);
}

char* EnderecoAPI::getEnderecoConsultaDescricoes(int ambiente, Configura* c, const char** chave) {
    return resolve(c, "URLConsultarDescripciones", baseAPI(ambiente), "/adadosoperacao_api.aspx", chave);
}

char* EnderecoAPI::getEnderecoConsultaMoedas(int ambiente, Configura* c, const char** chave) {
    return resolve(c, "URLConsultaMonedas", baseAPI(ambiente), "/amonedas_api.aspx", chave);
}

char* EnderecoAPI::getEnderecoConsultaPaises(int ambiente, Configura* c, const char** chave) {
    return resolve(c, "URLConsultaPaises", baseAPI(ambiente), "/apaises_api.aspx", chave);
}

char* EnderecoAPI::getEnderecoConsultaDepartamentos(int ambiente, Configura* c, const char** chave) {
    return resolve(c, "URLConsultaDepartamentos", baseAPI(ambiente), "/adepartamento.aspx", chave);
}

// The filter is part of the built-in path, so an override must bring its own query.
char* EnderecoAPI::getEnderecoConsultaDistritos(int ambiente, Configura* c, const char** chave) {
    return resolve(c, "URLConsultaDistritos", baseAPI(ambiente), "/adistritos.aspx?departamento=0", chave);
}

char* EnderecoAPI::getEnderecoConsultaCiudades(int ambiente, Configura* c, const char** chave) {
    return resolve(c, "URLConsultaCiudades", baseAPI(ambiente), "/aciudades.aspx?Departamento=0&Distrito=0", chave);
}

// The country picks the pair of hosts and ambiente the one within it: pais 1 with ambiente 2 gives
// API_BR_HOMOLOGACAO. Both countries share one override key, so a configured value replaces all
// four bases.
char* EnderecoAPI::getEnderecoGetToken(int ambiente, Configura* c, int pais, const char** chave) {
    const char* base;
    if (pais == 1) base = ambiente == 1 ? API_BR_PRODUCAO : API_BR_HOMOLOGACAO;
    else base = ambiente == 1 ? AUTENTICACAO_PY_PRODUCAO : AUTENTICACAO_PY_TESTE;
    return resolve(c, "GET_TOKEN_KOVRENA", base, "/oauth2/framework/auth", chave);
}

char* EnderecoAPI::getEnderecoIBPT(int ambiente, Configura* c, const char** chave) {
    return resolve(c, "URLIBPT", ambiente == 1 ? API_BR_PRODUCAO : API_BR_HOMOLOGACAO,
                   "/aConfigEmissionOffline.aspx?Type=IBPT", chave);
}
