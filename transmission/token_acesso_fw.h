#ifndef KOVRENA_TRANSMISSION_TOKEN_ACESSO_FW_H
#define KOVRENA_TRANSMISSION_TOKEN_ACESSO_FW_H

#include <stdint.h>

#include <string>

class EnviaHTTPNew;

// One login exchange with the cloud service: a request token (JWT, HS256,
// signed with the company's access key, naming the company and its partner
// key) posted to the token endpoint, and the access and refresh tokens of
// the reply. The caller sets the HTTP client's URL, proxy and attempts.
class TokenAcessoFW {
public:
    TokenAcessoFW(int ambiente, EnviaHTTPNew* http);
    explicit TokenAcessoFW(int ambiente);
    ~TokenAcessoFW();
    TokenAcessoFW(const TokenAcessoFW&) = delete;
    TokenAcessoFW& operator=(const TokenAcessoFW&) = delete;

    // 0 when the exchange succeeded (also a reply without a body), -1 with
    // the error text set.
    int ProcessaBuscaAccessTokenInicial(const char* numeroCadastro, char* chaveParceiro, char* chaveAcesso);

    // Owned by the object; NULL while empty.
    const char* GetAccessTokenInicial() const { return accessToken.empty() ? nullptr : accessToken.c_str(); }
    const char* GetRefreshToken() const { return refreshToken.empty() ? nullptr : refreshToken.c_str(); }
    uint32_t GetTamRetornoPost() const { return tamanhoRetorno; }
    const char* GetRetornoPost() const { return retornoPost; }

    // Reads a reply body (heap, taken over; its length): 0 with the tokens
    // (both empty for no body), -1 with the error text.
    int trataRetornoPost(char* resposta, uint32_t tamanho);

    // The request token of the exchange (exposed for the tests).
    static std::string geraTokenRequisicao(const char* numeroCadastro, const char* chaveParceiro,
                                           const char* chaveAcesso, int64_t iat, std::string* erro);

    int ambiente;
    char erro[5000];

private:
    void limpa();

    std::string accessToken;
    std::string refreshToken;
    char* retornoPost;
    uint32_t tamanhoRetorno;
    EnviaHTTPNew* http;   // not owned
};

#endif
