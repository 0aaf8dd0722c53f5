#ifndef KOVRENA_TRANSMISSION_COMUNICA_KOVRENA_H
#define KOVRENA_TRANSMISSION_COMUNICA_KOVRENA_H

#include <string>

#include "transmission/gerente_comunica.h"

class proxy_config;

// The refusal of a Paraguayan document no configured company issues, in
// Spanish: the RUC it was looked up by (the request's, or the configured one
// for events and batches), the environment and the call that registers it.
std::string empresaNoConfiguradaPY(DocumentoGeral* documento);
// The batch text of documents refused before sending, in the language of
// the document's country.
const char* textoDocumentosProcessados(DocumentoGeral* documento);

// Brazilian documents to the cloud service (recepcao.Execute over SOAP).
//
// Each document travels in its own call, built (emite) just before it, under
// its own company's keys: the service's message carries one document and
// its digest covers that one. A document refused before sending does not
// stop the batch; the first call that goes offline does, and the documents
// after it are neither built nor sent. Before any acceptance the batch takes
// that offline status; after one, the batch stays accepted, the failed and
// unsent documents get 999 "Erro de comunicação" and the window opens.
class ComunicaKovrena : public GerenteComunica {
public:
    ComunicaKovrena() {}
    ~ComunicaKovrena() override {}

    int executa(bool tempoDobrado) override;
    void setGeradorNumeroRandomico(int (*)()) override {}
    std::string recusaEndereco(DocumentoGeral* documento) const override;

    // 1 when the code is one of the contingency rejection codes and its
    // "REJEICAO_%d_INICIA_CONTINGENCIA" (or _EMITIR_) key holds 1.
    static int VerificaParametroIniciarContingenciaConformeRejeicao(int codigo);
    static int VerificaParametroEmitirContingenciaConformeRejeicao(int codigo);
    // Batch status of an answer code (any batch type but number voiding).
    static int statusPorCodigo(int codigo, int tpEmis);

private:
    // One run of executa: each document prepared, then sent; the batch
    // closed when none is left.
    struct Lote;
    bool prepara(Lote& lote, DocumentoGeral* documento);
    void enviaDocumento(Lote& lote, DocumentoGeral* documento, proxy_config* proxy, bool tempoDobrado);
    void encerra(Lote& lote);
};

#endif
