#include "transmission/endereco_api.h"

#include <stdlib.h>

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
char* resolve(Configura* configuracao, const char* chave, const char* base, const char* caminho) {
    if (configuracao) {
        char* valor = valorChaveTexto(configuracao, chave);
        if (valor) return valor;
    }
    char* endereco = duplica(base);
    stringcat(&endereco, caminho);
    return endereco;
}

const char* baseAPI(int ambiente) { return ambiente == 1 ? EnderecoAPI::API_PY_PRODUCAO : EnderecoAPI::API_PY_TESTE; }

}  // namespace

char* EnderecoAPI::getEnderecoEmissao(int ambiente, Configura* c) {
    return resolve(c, "URLEmision", baseAPI(ambiente), "/aemision.aspx");
}

char* EnderecoAPI::getEnderecoEmissaoEnvioPY(int ambiente, Configura* c) {
    return resolve(c, "URLEmisionFW", baseAPI(ambiente), "/aemisionfw.aspx");
}

char* EnderecoAPI::getEnderecoEvento(int ambiente, Configura* c) {
    return resolve(c, "URLEvento", baseAPI(ambiente), "/aeventos.aspx");
}

char* EnderecoAPI::getEnderecoConsulta(int ambiente, Configura* c) {
    return resolve(c, "URLConsulta", baseAPI(ambiente), "/aconsulta.aspx");
}

char* EnderecoAPI::getEnderecoConsultaCadastro(int ambiente, Configura* c) {
    return resolve(c, "URLConsultarDatosEmisor", baseAPI(ambiente), "/aemisordados_api.aspx");
}

char* EnderecoAPI::getEnderecoConsultaDescricoes(int ambiente, Configura* c) {
    return resolve(c, "URLConsultarDescripciones", baseAPI(ambiente), "/adadosoperacao_api.aspx");
}

char* EnderecoAPI::getEnderecoConsultaMoedas(int ambiente, Configura* c) {
    return resolve(c, "URLConsultaMonedas", baseAPI(ambiente), "/amonedas_api.aspx");
}

char* EnderecoAPI::getEnderecoConsultaPaises(int ambiente, Configura* c) {
    return resolve(c, "URLConsultaPaises", baseAPI(ambiente), "/apaises_api.aspx");
}

char* EnderecoAPI::getEnderecoConsultaDepartamentos(int ambiente, Configura* c) {
    return resolve(c, "URLConsultaDepartamentos", baseAPI(ambiente), "/adepartamento.aspx");
}

char* EnderecoAPI::getEnderecoConsultaDistritos(int ambiente, Configura* c) {
    return resolve(c, "URLConsultaDistritos", baseAPI(ambiente), "/adistritos.aspx?departamento=0");
}

char* EnderecoAPI::getEnderecoConsultaCiudades(int ambiente, Configura* c) {
    return resolve(c, "URLConsultaCiudades", baseAPI(ambiente), "/aciudades.aspx?Departamento=0&Distrito=0");
}

char* EnderecoAPI::getEnderecoGetToken(int ambiente, Configura* c, int pais) {
    const char* base;
    if (pais == 1) base = ambiente == 1 ? API_BR_PRODUCAO : API_BR_HOMOLOGACAO;
    else base = ambiente == 1 ? AUTENTICACAO_PY_PRODUCAO : AUTENTICACAO_PY_TESTE;
    return resolve(c, "GET_TOKEN_KOVRENA", base, "/oauth2/framework/auth");
}

char* EnderecoAPI::getEnderecoIBPT(int ambiente, Configura* c) {
    return resolve(c, "URLIBPT", ambiente == 1 ? API_BR_PRODUCAO : API_BR_HOMOLOGACAO,
                   "/aConfigEmissionOffline.aspx?Type=IBPT");
}
