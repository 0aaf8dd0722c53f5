/*
 * Fetches the IBPT table from the address configured for the environment and hands the body and
 * its size to the caller without parsing them. The address is checked for TLS before the client is
 * given the access token.
 */
#include <stdlib.h>

#include <string>

#include "config/estado.h"
#include "config/proxy_config.h"
#include "config/tabela_ibpt.h"
#include "foundation/log.h"
#include "transmission/endereco_api.h"
#include "transmission/envia_http_new.h"

// The buffer returned passes to the caller, as nothing here frees it. A refused address gives
// nullptr with *tamanho at 0.
char* baixaTabelaIBPT(int tpAmb, const char* authorization, proxy_config* proxy, int* tamanho) {
    char* resposta = nullptr;
    *tamanho = 0;
    const char* chave = nullptr;
    char* endereco = EnderecoAPI::getEnderecoIBPT(tpAmb, geral.configuracao, &chave);
    const std::string recusa = recusaEnderecoSemTLS(endereco, chave);
    if (!recusa.empty()) {
        // The request carries the company's access token.
        Logger.loga(Log::APP, Log::ERRO, 0, "TabelaIBPT::ObtemAtualizaTabelaIBPT - tabela nao baixada: %s",
                    recusa.c_str());
        free(endereco);
        return nullptr;
    }
    EnviaHTTPNew cliente;
    cliente.setSomenteHTTPS(true);
    cliente.setAuthorizationHeader(authorization);
    // A proxy object with neither host nor domain is treated like a null one: the client connects
    // directly.
    if (proxy && ((proxy->host && *proxy->host) || (proxy->dominio && *proxy->dominio)))
        cliente.setProxy(proxy->host, proxy->porta, proxy->usuario, proxy->senha, proxy->dominio);
    cliente.setTimeouts(20, 40);
    cliente.setNumeroTentativas(3);
    // A failure is only logged, and resposta goes back as GetJson left it.
    if (cliente.GetJson(endereco, "", nullptr, 0, &resposta, tamanho) != 0)
        Logger.loga(Log::APP, Log::ERRO, 0, "TabelaIBPT::ObtemAtualizaTabelaIBPT - erro %d no GetJson",
                    cliente.codigoRetornoCurl);
    free(endereco);
    return resposta;
}
