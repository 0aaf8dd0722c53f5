/*
 * Logs a company in to the service and stores the tokens it gets, or reports that the service
 * refused the keys. The keys and the address are checked first, so nothing is sent when a key is
 * missing or the address is refused. One HTTP client then serves the token exchange, and its
 * status afterwards separates refused keys from other failures. Success means that the access
 * token was read back from the settings unchanged, not merely that the service answered.
 */
#include "transmission/autentica.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "config/estado.h"
#include "config/proxy_config.h"
#include "foundation/log.h"
#include "foundation/mascara.h"
#include "foundation/mascara_segredos.h"
#include "transmission/endereco_api.h"
#include "transmission/envia_http_new.h"
#include "transmission/recusa_credenciais.h"
#include "transmission/token_acesso_fw.h"

namespace {

bool presente(const char* t) { return t && *t; }

const int TENTATIVAS_LOGIN = 3;

}  // namespace

bool Autentica::buscaTokenAcesso(int ambiente, const char* numeroCadastro, const char* chaveAcesso,
                                 const char* chaveParceiro, int pais, RecusaCredenciais* recusou) {
    // Cleared before any return, so a caller that reuses the object never sees the refusal of an
    // earlier login.
    if (recusou) *recusou = RecusaCredenciais();
    // The log says only which values are present, not what they are.
    if (!presente(numeroCadastro) || !presente(chaveParceiro) || !presente(chaveAcesso)) {
        Logger.loga(Log::APP, Log::INFO, 2,
                    "Autentica::buscaTokenAcesso - Falta configurar algo (CNPJ=%s, chaveParceiroEmit=%s, chaveAcessoEmit=%s)",
                    presente(numeroCadastro) ? "Ok" : "NOk", presente(chaveParceiro) ? "Ok" : "NOk",
                    presente(chaveAcesso) ? "Ok" : "NOk");
        return false;
    }
    // For number 11222333000181 in environment 2 the name is "KOVRENA_AUTH.AT112223330001812": 15
    // + 14 + 1 = 30 characters. snprintf cuts anything past 49, so longer numbers need a larger
    // buffer here.
    char chaveAT[50], chaveRT[50];
    snprintf(chaveAT, sizeof chaveAT, "KOVRENA_AUTH.AT%s%d", numeroCadastro, ambiente);
    snprintf(chaveRT, sizeof chaveRT, "KOVRENA_AUTH.RT%s%d", numeroCadastro, ambiente);

    const char* chave = nullptr;
    // The address is a heap string that this method frees, on the refusal path and again after
    // setUrl. chave is filled by the same call and goes into the check below.
    char* url = EnderecoAPI::getEnderecoGetToken(ambiente, geral.configuracao, pais, &chave);
    const std::string recusa = recusaEnderecoSemTLS(url, chave);
    if (!recusa.empty()) {
        // The request token holds the partner key and is signed with the
        // access key: in clear it gives both away.
        Logger.loga(Log::APP, Log::ERRO, 0, "Autentica::buscaTokenAcesso - login nao enviado: %s", recusa.c_str());
        free(url);
        return false;
    }
    EnviaHTTPNew http;
    http.setSomenteHTTPS(true);
    http.setUrl(url, "");
    free(url);
    proxy_config proxy;
    char* grupo = geral.configuracao ? geral.configuracao->BuscaConfiguracaoGrupo("PROXY", false) : nullptr;
    if (grupo) {
        proxy.configura(grupo);
        // The PROXY group feeds proxy.senha, so its text is overwritten before the memory is
        // released, once configura has read it.
        memset(grupo, 0, strlen(grupo));
        free(grupo);
    }
    if (proxy.habilitado) http.setProxy(proxy.host, proxy.porta, proxy.usuario, proxy.senha, proxy.dominio);
    http.setNumeroTentativas(TENTATIVAS_LOGIN);

    // Private writable copies: the token object takes non-const pointers, and the copies can be
    // wiped at the end without touching the caller's strings.
    std::string parceiro = chaveParceiro, acesso = chaveAcesso;
    bool resultado = false;
    {
        // The inner block ends the token object's life before the key copies are overwritten and
        // while http, which it points to, still exists.
        TokenAcessoFW token(ambiente, &http);
        int r = token.ProcessaBuscaAccessTokenInicial(numeroCadastro, &parceiro[0], &acesso[0]);
        if (r == -1) {
            Logger.loga(Log::APP, Log::ERRO, 0, "Autentica::buscaTokenAcesso - Erro ao buscar token inicial - %s",
                        mascaraSegredos(token.erro).c_str());
        }
        // Tested apart from r, because a refusal may also come with r == -1. A token already in
        // hand wins: a 401 or 403 status then does not count as a refusal.
        if (statusRecusaCredenciais(http.getStatusHTTP()) && !token.GetAccessTokenInicial()) {
            // The keys themselves were refused: no retry and no
            // contingency gets past that.
            const std::string endereco = http.getUrl() ? http.getUrl() : "";
            Logger.loga(Log::APP, Log::ERRO, 0, "Autentica::buscaTokenAcesso - credenciais recusadas (HTTP %d) em %s",
                        http.getStatusHTTP(), endereco.c_str());
            if (recusou) {
                recusou->codigo = http.getStatusHTTP();
                recusou->http = true;
                recusou->texto = textoServicoHTTP(token.GetRetornoPost());
                recusou->endereco = endereco;
                recusou->onde = RecusaCredenciais::LOGIN;
            }
        } else if (r != -1) {
            const char* at = token.GetAccessTokenInicial();
            const char* rt = token.GetRefreshToken();
            Logger.loga(Log::APP, Log::INFO, 2, "Autentica::buscaTokenAcesso - busca AT - retornoPost=[%u][%s]",
                        (unsigned)token.GetTamRetornoPost(),
                        token.GetRetornoPost() ? mascaraSegredos(token.GetRetornoPost()).c_str() : "");
            Logger.loga(Log::APP, Log::INFO, 2, "Autentica::buscaTokenAcesso - accessToken=[%s]",
                        mascaraParaLog(at, true, "").c_str());
            Logger.loga(Log::APP, Log::INFO, 2, "Autentica::buscaTokenAcesso - refreshToken=[%s]",
                        mascaraParaLog(rt, true, "").c_str());
            // Without an access token resultado stays false. A missing refresh token does not fail
            // the login, it is just not stored.
            if (at) {
                // A write that did not happen is no login (an unchanged value is).
                geral.configuracao->GravaParametro(chaveAT, at);
                // The stored text is compared with the token just received, which also accepts a
                // write that changed nothing. The copy read back holds the token, so it is wiped
                // before it is freed.
                char* guardado = geral.configuracao->ParametroValorStr(chaveAT);
                resultado = guardado && strcmp(guardado, at) == 0;
                if (guardado) {
                    memset(guardado, 0, strlen(guardado));
                    free(guardado);
                }
                if (!resultado)
                    Logger.loga(Log::APP, Log::ERRO, 2, "Autentica::buscaTokenAcesso - token de acesso nao gravado");
                else if (rt)
                    geral.configuracao->GravaParametro(chaveRT, rt);
            }
        }
    }
    // Both early returns come before these copies exist, so this one place covers them.
    std::fill(parceiro.begin(), parceiro.end(), '\0');
    std::fill(acesso.begin(), acesso.end(), '\0');
    return resultado;
}

// Resolves and checks the address exactly as the login does, but sends nothing, so a caller can
// learn the reason beforehand, in Spanish if it asks.
std::string Autentica::recusaEndereco(int ambiente, int pais, bool espanhol) {
    const char* chave = nullptr;
    char* url = EnderecoAPI::getEnderecoGetToken(ambiente, geral.configuracao, pais, &chave);
    std::string recusa = recusaEnderecoSemTLS(url, chave, espanhol);
    free(url);
    return recusa;
}
