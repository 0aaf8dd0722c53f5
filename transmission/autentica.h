#ifndef KOVRENA_TRANSMISSION_AUTENTICA_H
#define KOVRENA_TRANSMISSION_AUTENTICA_H

#include <string>

struct RecusaCredenciais;

// The service login: fetches a company's access and refresh tokens with a
// signed request token and stores them ("KOVRENA_AUTH.AT<number><env>",
// "KOVRENA_AUTH.RT<number><env>", kept protected by the settings store).
// No token, and no partner or access key, ever reaches the log whole.
class Autentica {
public:
    // True when the tokens were fetched and stored. recusou, when given, is
    // set (codigo > 0) when the service refused the keys (HTTP 401 or 403),
    // and left with codigo 0 otherwise.
    static bool buscaTokenAcesso(int ambiente, const char* numeroCadastro, const char* chaveAcesso,
                                 const char* chaveParceiro, int pais, RecusaCredenciais* recusou = nullptr);
    // Why the login's address may not be used ("" when it may): the
    // request token travels only over TLS.
    static std::string recusaEndereco(int ambiente, int pais, bool espanhol = false);
};

#endif
