/*
 * Logs a company in: signs a short JWT with its access key, posts it as JSON and keeps the access
 * and refresh tokens of the reply. ProcessaBuscaAccessTokenInicial drives this, with
 * geraTokenRequisicao making the request token and trataRetornoPost parsing the answer. Failures
 * give -1 with a text in erro. Tokens and the raw reply are overwritten before they are released.
 */
#include "transmission/token_acesso_fw.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <stdexcept>

#include <jwt/jwt.hpp>
#include <nlohmann/json.hpp>

#include "foundation/ambiente.h"
#include "foundation/mascara_segredos.h"
#include "transmission/envia_http_new.h"

namespace {

// Overwrites before clearing, because clear only sets the length and leaves the characters in the
// buffer.
void apaga(std::string& s) {
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

// A token goes into an HTTP header and the settings: a control character
// could add header lines.
bool tokenValido(const std::string& t) {
    for (unsigned char c : t)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace

TokenAcessoFW::TokenAcessoFW(int amb, EnviaHTTPNew* cliente)
    : ambiente(amb), retornoPost(nullptr), tamanhoRetorno(0), http(cliente) {
    erro[0] = '\0';
}

TokenAcessoFW::TokenAcessoFW(int amb) : TokenAcessoFW(amb, nullptr) {}

TokenAcessoFW::~TokenAcessoFW() {
    limpa();
    apaga(accessToken);
    apaga(refreshToken);
}

// Zeroes exactly tamanhoRetorno bytes, so that size must always match retornoPost. Calling it
// again is harmless.
void TokenAcessoFW::limpa() {
    if (retornoPost) memset(retornoPost, 0, tamanhoRetorno);
    free(retornoPost);
    retornoPost = nullptr;
    tamanhoRetorno = 0;
}

std::string TokenAcessoFW::geraTokenRequisicao(const char* numeroCadastro, const char* chaveParceiro,
                                               const char* chaveAcesso, int64_t iat, std::string* falha) {
    try {
        // HS256 signs with the access key, which is not among the claims: the service gets the
        // partner key, the company number and the time, and must know the access key to check
        // them.
        jwt::jwt_object obj{jwt::params::algorithm("HS256"), jwt::params::secret(chaveAcesso ? chaveAcesso : "")};
        obj.add_claim("iat", iat);
        obj.add_claim("partnerKey", std::string(chaveParceiro ? chaveParceiro : ""));
        obj.add_claim("sub", std::string(numeroCadastro ? numeroCadastro : ""));
        std::error_code ec;
        std::string token = obj.signature(ec);
        // Every failure, by code or by exception, ends as an empty string with the reason in falha
        // when given; no exception leaves this method.
        if (ec) {
            if (falha) *falha = ec.message();
            return std::string();
        }
        return token;
    } catch (const std::exception& e) {
        if (falha) *falha = e.what();
    } catch (...) {
        if (falha) *falha = "excecao desconhecida";
    }
    return std::string();
}

int TokenAcessoFW::ProcessaBuscaAccessTokenInicial(const char* numeroCadastro, char* chaveParceiro, char* chaveAcesso) {
    erro[0] = '\0';
    limpa();
    if (!http) {
        snprintf(erro, sizeof erro, "%s", "TokenAcessoFW::ProcessaBuscaTokenInicial - sem cliente HTTP");
        return -1;
    }
    std::string falha;
    std::string token = geraTokenRequisicao(numeroCadastro, chaveParceiro, chaveAcesso, (int64_t)agoraSegundos(), &falha);
    if (token.empty()) {
        snprintf(erro, sizeof erro, "TokenAcessoFW::ProcessaBuscaTokenInicial - Excecao: %s", falha.c_str());
        return -1;
    }
    char corpo[1000];
    // The token needs no JSON escaping: a JWT is base64url text and dots. The wrapping takes 13
    // characters, so with the final null a token of up to 986 fits.
    int n = snprintf(corpo, sizeof corpo, "{\"token\": \"%s\"}", token.c_str());
    apaga(token);
    if (n < 0 || (size_t)n >= sizeof corpo) {
        memset(corpo, 0, sizeof corpo);
        snprintf(erro, sizeof erro, "%s", "TokenAcessoFW::ProcessaBuscaTokenInicial - Excecao: token longo demais");
        return -1;
    }
    char* resposta = nullptr;
    int tamanho = 0;
    int rc = http->PostJson(nullptr, nullptr, corpo, (size_t)n, &resposta, &tamanho);
    // The body holds the signed token, so it is wiped before the outcome is looked at, on success
    // and failure alike.
    memset(corpo, 0, sizeof corpo);
    if (rc != 0) {
        snprintf(erro, sizeof erro, "TokenAcessoFW::ProcessaBuscaTokenInicial - Erro ao comunicar com o Kovrena (%s) - %d (%s)",
                 http->getUrl() ? http->getUrl() : "", http->codigoRetornoCurl, http->getFalhaCurl());
        free(resposta);
        return -1;
    }
    // An empty reply also ends in 0 and stores no token, so 0 alone does not prove that one was
    // received.
    if (!resposta || tamanho <= 0) {
        free(resposta);
        return 0;
    }
    return trataRetornoPost(resposta, (uint32_t)tamanho);
}

int TokenAcessoFW::trataRetornoPost(char* resposta, uint32_t tamanho) {
    erro[0] = '\0';
    limpa();
    apaga(accessToken);
    apaga(refreshToken);
    if (!resposta) return 0;
    // Takes ownership of resposta, which must be malloc memory and must not be the text already
    // held: limpa has just freed that one.
    retornoPost = resposta;
    tamanhoRetorno = tamanho;
    const char* url = http && http->getUrl() ? http->getUrl() : "";
    try {
        nlohmann::json j = nlohmann::json::parse(std::string(retornoPost, tamanhoRetorno));
        // at throws when the member is missing and get when it is not a string; both land in the
        // JSON handler, caught first because its type also derives from std::exception.
        accessToken = j.at("accessToken").get<std::string>();
        refreshToken = j.at("refreshToken").get<std::string>();
        if (!tokenValido(accessToken) || !tokenValido(refreshToken))
            throw std::runtime_error("token com caracteres de controle");
    } catch (const nlohmann::json::exception& e) {
        snprintf(erro, sizeof erro, "TokenAcessoFW::ProcessaBuscaTokenInicial - Excecao: %s - API: %s - ret: %s",
                 e.what(), url, mascaraSegredos(retornoPost).c_str());
        return -1;
    } catch (const std::exception& e) {
        // Reached when tokenValido rejects a token: both are wiped so that a value unfit for a
        // header cannot be picked up later.
        apaga(accessToken);
        apaga(refreshToken);
        snprintf(erro, sizeof erro, "TokenAcessoFW::ProcessaBuscaTokenInicial - Excecao: %s - API: %s - ret: %s",
                 e.what(), url, mascaraSegredos(retornoPost).c_str());
        return -1;
    } catch (...) {
        snprintf(erro, sizeof erro, "%s", "TokenAcessoFW::ProcessaBuscaTokenInicial - Excecao desconhecida");
        return -1;
    }
    return 0;
}
