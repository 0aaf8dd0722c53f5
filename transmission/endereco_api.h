#ifndef KOVRENA_TRANSMISSION_ENDERECO_API_H
#define KOVRENA_TRANSMISSION_ENDERECO_API_H

#include <string>

class Configura;

// Why a cloud-service address may not be used: every call to the service
// carries credentials (the access token, the keys, the login's signed
// token), and those travel only over TLS. "" for an https:// address; else
// the refusal naming the setting that holds the address (Spanish for a
// Paraguayan reply). Plain http is left to the local tax calculator.
std::string recusaEnderecoSemTLS(const char* endereco, const char* chave, bool espanhol = false);

// Addresses of the cloud service's JSON endpoints and of its login. A
// configuration key may override an endpoint with a whole URL (more than 4
// characters); otherwise the built-in base address of the environment (1
// production, anything else test) and, for the login, of the country (1
// Brazil, anything else Paraguay) is followed by the endpoint's path.
// Every result is a heap text that the caller frees; chave, when given,
// receives the name of the endpoint's override key.
class EnderecoAPI {
public:
    EnderecoAPI() {}
    ~EnderecoAPI() {}

    static char* getEnderecoEmissao(int ambiente, Configura* configuracao, const char** chave = nullptr);
    static char* getEnderecoEmissaoEnvioPY(int ambiente, Configura* configuracao, const char** chave = nullptr);
    static char* getEnderecoEvento(int ambiente, Configura* configuracao, const char** chave = nullptr);
    static char* getEnderecoConsulta(int ambiente, Configura* configuracao, const char** chave = nullptr);
    static char* getEnderecoConsultaCadastro(int ambiente, Configura* configuracao, const char** chave = nullptr);
    static char* getEnderecoConsultaDescricoes(int ambiente, Configura* configuracao, const char** chave = nullptr);
    static char* getEnderecoConsultaMoedas(int ambiente, Configura* configuracao, const char** chave = nullptr);
    static char* getEnderecoConsultaPaises(int ambiente, Configura* configuracao, const char** chave = nullptr);
    static char* getEnderecoConsultaDepartamentos(int ambiente, Configura* configuracao, const char** chave = nullptr);
    static char* getEnderecoConsultaDistritos(int ambiente, Configura* configuracao, const char** chave = nullptr);
    static char* getEnderecoConsultaCiudades(int ambiente, Configura* configuracao, const char** chave = nullptr);
    static char* getEnderecoGetToken(int ambiente, Configura* configuracao, int pais, const char** chave = nullptr);
    // The Brazilian IBPT table download ("URLIBPT" overrides it).
    static char* getEnderecoIBPT(int ambiente, Configura* configuracao, const char** chave = nullptr);

    // Built-in base addresses (scheme and host, no trailing '/').
    static const char* const API_PY_PRODUCAO;
    static const char* const API_PY_TESTE;
    static const char* const API_BR_PRODUCAO;
    static const char* const API_BR_HOMOLOGACAO;
    static const char* const AUTENTICACAO_PY_PRODUCAO;
    static const char* const AUTENTICACAO_PY_TESTE;
};

#endif
