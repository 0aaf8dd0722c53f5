#ifndef KOVRENA_TRANSMISSION_NFE_WS_CURL_H
#define KOVRENA_TRANSMISSION_NFE_WS_CURL_H

#include <functional>

#include "transmission/recusa_credenciais.h"

class EnviaHTTPNew;
class proxy_config;

// One entry of a client's namespace table: prefix, namespace, alternative
// namespace pattern, reserved. A table ends with an all-null entry.
struct NamespaceServico {
    const char* prefixo;
    const char* ns;
    const char* alternativo;
    const char* reservado;
};

// Base of the cloud service's web-service clients. A communicator creates
// one client per exchange, fills it, runs one of the two roads and reads the
// reply tree the client's trataRetorno built:
//  - SOAP, executa(texto, dobrado): the base builds the address and the HTTP
//    client, sets the time-outs (with the adaptive additional one) and lets
//    chamaServico build and post the message;
//  - JSON, executa(texto, http, dobrado): the caller prepares the HTTP client
//    (address, proxy, attempts); the base sets the time-outs and the stored
//    access token and lets enviaWS send. A token the service refuses (401)
//    is dropped, the company logs in once and the request goes once more;
//    enviaWS must therefore be able to send again on the same HTTP client
//    (the base puts its URL back as it was first).
class NfeWSCurl {
public:
    NfeWSCurl(const char* versao, const char* nomeCliente, const char* servico);
    virtual ~NfeWSCurl();
    NfeWSCurl(const NfeWSCurl&) = delete;
    NfeWSCurl& operator=(const NfeWSCurl&) = delete;

    virtual const NamespaceServico* namespaceServico() = 0;
    // Request body from the text given to executa (heap text or NULL).
    virtual char* geraEntrada(char* texto) = 0;
    // Reads the result into the reply tree; what executa returns.
    virtual int trataRetorno(char* resultado) = 0;
    // JSON send: 1 with the reply in *resposta (heap, the base frees it),
    // -4 the exchange failed.
    virtual int enviaWS(EnviaHTTPNew* http, char** resposta) = 0;
    // SOAP build and post: 1 with the result text in *resultado (owned by
    // the client), -4 transfer or reply failure, 0 refused before sending.
    virtual int chamaServico(EnviaHTTPNew* http, char* corpo, char** resultado, char* endereco) = 0;
    virtual const char* nomeServico() = 0;
    // The endpoint (owned by the client) or NULL for the fallback address.
    virtual char* enderecoServico() = 0;

    // Heap text (caller frees) or NULL.
    char* montaEnderecoWebService();
    int executa(char* texto, bool tempoDobrado);
    int executa(char* texto, EnviaHTTPNew* http, bool tempoDobrado);

    void configuraProxy(proxy_config* p) { proxy = p; }
    int getCodigoErro() const { return codigoErro; }
    // The HTTP status of the last completed SOAP transfer (0 when none).
    int statusHTTP() const { return ultimoStatusHTTP; }
    const char* getMotivo() const { return motivo; }
    // After a -4: true when the request went out and no answer was read (a
    // time-out or a lost connection after the send, an unreadable reply):
    // the service may have acted on it, so its outcome is unknown. On the
    // JSON road only the transfer is judged here: what the reply says is
    // the communicator's to read.
    bool resultadoIncerto() const { return incerto; }
    // After a SOAP -4: the time-out ran out (libcurl's 28), and the
    // transfer completed with an answer that could not be read (getMotivo
    // then names the HTTP status and its reason).
    bool tempoEsgotado() const { return esgotado; }
    bool respostaIlegivel() const { return ilegivel; }
    const char* getNomeCliente() const { return nomeCliente; }
    // After the JSON road: the service refused the company's keys (HTTP
    // 401 or 403 to the request, or to the new login a 401 called for):
    // codigo > 0. Nothing was taken; no new login or contingency helps.
    const RecusaCredenciais& credenciaisRecusadas() const { return recusaCredenciais; }

protected:
    // The cloud service's SOAP exchange, the same for its clients: the
    // proxy, the message logged with the partner key masked (also where a
    // document repeats it), the post, the reply logged masked and handed to
    // le (0 read, else an error code). A failed transfer, an empty reply or
    // an error from le gives -4 (codigoErro set); else the fixed success
    // result goes to *resultado and 1. respostaFixa, when it gives a text,
    // replaces the reply (test builds). Log lines carry quem. The message's
    // bytes [inicioLimpo, fimLimpo), when given, are an escaped document
    // that semNomesSecretos found clean: its log line does not scan them.
    int trocaSoapKovrena(const char* quem, EnviaHTTPNew* http, const char* endereco, const char* mensagem,
                         const char* chaveParceiro, const std::function<int(const char*)>& le, char** resultado,
                         char* (*respostaFixa)() = nullptr, size_t inicioLimpo = 0, size_t fimLimpo = 0);

    int codigoErro;
    bool incerto = false;
    bool esgotado = false;
    bool ilegivel = false;
    RecusaCredenciais recusaCredenciais;
    int ultimoStatusHTTP = 0;
    proxy_config* proxy;     // not owned
    char motivo[4096];
    char* endereco;          // last address built by enderecoServico
    const char* nomeCliente;
    char* textoResultado;    // result text handed back by chamaServico

private:
    int executaJSON(EnviaHTTPNew* http, char** resposta);
};

#endif
