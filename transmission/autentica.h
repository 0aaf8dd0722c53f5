#ifndef KOVRENA_TRANSMISSION_AUTENTICA_H
#define KOVRENA_TRANSMISSION_AUTENTICA_H

// The service login that stores a company's access and refresh tokens.
class Autentica {
public:
    // True when the tokens were fetched and stored. The login client is not
    // part of this build: nothing is fetched and the answer is false.
    static bool buscaTokenAcesso(int ambiente, const char* numeroCadastro, const char* chaveAcesso,
                                 const char* chaveParceiro, int pais);
};

#endif
