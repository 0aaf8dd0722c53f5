#ifndef KOVRENA_TRANSMISSION_KOVRENA_EXECUTE_CURL_H
#define KOVRENA_TRANSMISSION_KOVRENA_EXECUTE_CURL_H

#include <string>
#include <vector>

#include "transmission/nfe_ws_curl.h"

class Elemento;

// SOAP client of the cloud service's recepcao.Execute: signs the request
// with the MD5 of the company's access key and the document, posts it and
// turns the service's MensagemItem into a reply tree (one MensagemItem child
// with Codigo, Descricao and Documentos/Documento).
//
// One client carries one document: the digest covers the first queued
// document and the reply holds the first returned document only.
class KovrenaExecuteCurl : public NfeWSCurl {
public:
    KovrenaExecuteCurl();
    ~KovrenaExecuteCurl() override;

    // A non-NULL text replaces the key by a copy; NULL leaves it.
    void configuraChaveAcesso(char* chave);
    void configuraChaveParceiro(char* chave);
    void configuraAmbiente(int a) { ambiente = a; }
    void configuraConsulta(int c) { consulta = c; }
    // Queues copies of both texts; 1.
    int insereDocumento(char* documento, char* parametros);
    // MD5 of the access key followed by the first document, stripped in place
    // (so the stripped text is also what is sent); 1 when made.
    int calculaMd5();

    const NamespaceServico* namespaceServico() override { return namespaces; }
    char* geraEntrada(char*) override { return nullptr; }
    int trataRetorno(char* resultado) override;
    int enviaWS(EnviaHTTPNew*, char**) override { return 1; }
    int chamaServico(EnviaHTTPNew* http, char* corpo, char** resultado, char* endereco) override;
    const char* nomeServico() override { return ""; }
    char* enderecoServico() override;
    // The emission (or query) endpoint (heap text) and, in *chave, the
    // setting it came from (NULL: built in).
    static char* resolveEndereco(bool consulta, int ambiente, const char** chave);

    Elemento* retorno() { return arvore; }
    const char* digest() const { return digestMd5; }

    static const NamespaceServico namespaces[];
    // Built-in endpoints (reserved .invalid hosts: a deployment names the
    // service with "URLExecute" and "URLConsulta").
    static const char* const EMISSAO_PRODUCAO;
    static const char* const EMISSAO_HOMOLOGACAO;
    static const char* const CONSULTA_PRODUCAO;
    static const char* const CONSULTA_HOMOLOGACAO;

private:
    struct Registro {
        int codigo = 0;
        char* descricao = nullptr;
        char* documento = nullptr;
    };
    struct Entrada {
        char* documento;
        char* parametros;
    };
    void liberaRegistro();
    int leResposta(const char* resposta);
    // 0 for a read registro; 5 (and registro released) for one without a code or description.
    int validaRegistro();

    Registro* registro;
    std::vector<Entrada> fila;
    int consulta;
    char* chaveAcesso;
    char* chaveParceiro;
    char* digestMd5;
    char* valorEmpCO;
    int ambiente;
    Elemento* arvore;
};

// Test builds install a reader of "$BASEDIR/test/respostaKovrenaExecute.txt"
// whose text (heap, or NULL without the file) replaces the service's reply.
// The library leaves it NULL.
extern char* (*respostaFixaKovrenaExecute)();

#endif
