#ifndef KOVRENA_TRANSMISSION_AUTENTICA_H
#define KOVRENA_TRANSMISSION_AUTENTICA_H

#include <string>

// The service login: fetches a company's access and refresh tokens with a
// signed request token and stores them ("KOVRENA_AUTH.AT<number><env>",
// "KOVRENA_AUTH.RT<number><env>", kept protected by the settings store).
// No token, and no partner or access key, ever reaches the log whole.
class Autentica {
public:
    // True when the tokens were fetched and stored.
    static bool buscaTokenAcesso(int ambiente, const char* numeroCadastro, const char* chaveAcesso,
                                 const char* chaveParceiro, int pais);
    // Why the login's address may not be used ("" when it may): the
    // request token travels only over TLS.
    static std::string recusaEndereco(int ambiente, int pais, bool espanhol = false);
};

#endif
