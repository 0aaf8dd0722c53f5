#ifndef KOVRENA_TRANSMISSION_KOVRENA_EXPORT_CURL_H
#define KOVRENA_TRANSMISSION_KOVRENA_EXPORT_CURL_H

#include <vector>

#include "transmission/nfe_ws_curl.h"

class Elemento;

// SOAP client of the cloud service's Importacao.Execute, by which CF-e that
// a SAT or MFE device dealt with are handed to the service. The twin of
// KovrenaExecuteCurl: the same digest and keys, the company's CNPJ in the
// header's EmpCNPJ, and a reply read for its Codigo and Descricao only.
//
// One client carries one document: the message holds the first queued one,
// which is also the one the digest covers.
class KovrenaExportCurl : public NfeWSCurl {
public:
    KovrenaExportCurl();
    ~KovrenaExportCurl() override;

    // Always drops the previous key; a non-NULL text becomes the new one.
    void configuraChaveAcesso(char* chave);
    // A non-NULL text replaces the value by a copy; NULL leaves it.
    void configuraChaveParceiro(char* chave);
    void configuraCNPJ(char* cnpj);
    void configuraAmbiente(int a) { ambiente = a; }
    // Queues copies of both texts; 1.
    int insereDocumento(char* documento, char* parametros);
    // MD5 of the access key followed by the first document, stripped in place;
    // 1 when made.
    int calculaMd5();

    const NamespaceServico* namespaceServico() override { return namespaces; }
    char* geraEntrada(char*) override { return nullptr; }
    int trataRetorno(char* resultado) override;
    int enviaWS(EnviaHTTPNew*, char**) override { return 0; }
    int chamaServico(EnviaHTTPNew* http, char* corpo, char** resultado, char* endereco) override;
    const char* nomeServico() override { return ""; }
    char* enderecoServico() override;
    // The import endpoint (heap text) and, in *chave, the setting it came
    // from (NULL: built in).
    static char* resolveEndereco(int ambiente, const char** chave);

    // Reads a reply of the service into the reply record. Any text reads:
    // what is not XML, or lacks the elements, is code 0 without description.
    void leResposta(const char* resposta);

    Elemento* retorno() { return arvore; }
    const char* digest() const { return digestMd5; }

    // The emission client's table: the same service and prefixes.
    static const NamespaceServico* const namespaces;
    // Built-in endpoints (reserved .invalid hosts, those of the emission
    // endpoint: a deployment names the service with "URLImport").
    static const char* const IMPORTACAO_PRODUCAO;
    static const char* const IMPORTACAO_HOMOLOGACAO;

private:
    struct Entrada {
        char* documento;
        char* parametros;
    };

    int codigoRetorno;
    char* descricaoRetorno;
    std::vector<Entrada> fila;
    char* chaveAcesso;
    char* chaveParceiro;
    char* digestMd5;
    char* cnpj;
    int ambiente;
    Elemento* arvore;
};

#endif
