#ifndef KOVRENA_SERVICE_DOCUMENTO_NFSE_H
#define KOVRENA_SERVICE_DOCUMENTO_NFSE_H

#include "documents/documento_geral.h"
#include "service/conversoes_documento.h"

class DocumentoConsultaKovrena;

// A service invoice RPS in the service's Envio layout. emite completes the
// dates and the RPS number and checks that the RPS identifies itself; a
// batch that cannot be sent keeps a consultation of the service for this
// RPS (pendente) rather than the RPS, unless it went to contingency.
class DocumentoNFSe : public DocumentoGeral, public ConversoesDocumento {
public:
    DocumentoNFSe();
    ~DocumentoNFSe() override;

    int carregaDados(char* texto) override;
    DocumentoGeral* cancela() override { return nullptr; }
    DocumentoGeral* pendente() override;
    DocumentoGeral* reciboErro() override;
    DocumentoGeral* reciboErroInutilizacao() override { return nullptr; }
    int emite() override;
    Relogio* dataEmissao() override;

    // Type 13; 1.
    int converteContingencia(int incrementarSequencial = 1);
    int passaContingencia(int incrementarSequencial) override { return converteContingencia(incrementarSequencial); }

private:
    DocumentoConsultaKovrena* consulta;
};

#endif
