#ifndef KOVRENA_TRANSMISSION_ENDERECO_API_H
#define KOVRENA_TRANSMISSION_ENDERECO_API_H

class Configura;

// Addresses of the cloud service's JSON endpoints and of its login. A
// configuration key may override an endpoint with a whole URL (more than 4
// characters); otherwise the built-in base address of the environment (1
// production, anything else test) and, for the login, of the country (1
// Brazil, anything else Paraguay) is followed by the endpoint's path.
// Every result is a heap text that the caller frees.
class EnderecoAPI {
public:
    EnderecoAPI() {}
    ~EnderecoAPI() {}

    static char* getEnderecoEmissao(int ambiente, Configura* configuracao);
    static char* getEnderecoEmissaoEnvioPY(int ambiente, Configura* configuracao);
    static char* getEnderecoEvento(int ambiente, Configura* configuracao);
    static char* getEnderecoConsulta(int ambiente, Configura* configuracao);
    static char* getEnderecoConsultaCadastro(int ambiente, Configura* configuracao);
    static char* getEnderecoConsultaDescricoes(int ambiente, Configura* configuracao);
    static char* getEnderecoConsultaMoedas(int ambiente, Configura* configuracao);
    static char* getEnderecoConsultaPaises(int ambiente, Configura* configuracao);
    static char* getEnderecoConsultaDepartamentos(int ambiente, Configura* configuracao);
    static char* getEnderecoConsultaDistritos(int ambiente, Configura* configuracao);
    static char* getEnderecoConsultaCiudades(int ambiente, Configura* configuracao);
    static char* getEnderecoGetToken(int ambiente, Configura* configuracao, int pais);
    // The Brazilian IBPT table download ("URLIBPT" overrides it).
    static char* getEnderecoIBPT(int ambiente, Configura* configuracao);

    // Built-in base addresses (scheme and host, no trailing '/').
    static const char* const API_PY_PRODUCAO;
    static const char* const API_PY_TESTE;
    static const char* const API_BR_PRODUCAO;
    static const char* const API_BR_HOMOLOGACAO;
    static const char* const AUTENTICACAO_PY_PRODUCAO;
    static const char* const AUTENTICACAO_PY_TESTE;
};

#endif
