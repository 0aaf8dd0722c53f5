#ifndef KOVRENA_DOCUMENTS_DOCUMENTO_SAT_H
#define KOVRENA_DOCUMENTS_DOCUMENTO_SAT_H

#include "documents/documento_geral.h"

// CF-e of the SAT and MFE devices. A sale goes to the device as it stands;
// the classes only identify it (type, company, environment, name), recognise
// a CF-e the device already signed, and put the configured issuer in place of
// the device's homologation CNPJ.
class DocumentoCFe : public DocumentoGeral {
public:
    DocumentoGeral* cancela() override { return nullptr; }
    DocumentoGeral* pendente() override { return this; }
    DocumentoGeral* reciboErro() override { return nullptr; }
    DocumentoGeral* reciboErroInutilizacao() override { return nullptr; }
    int emite() override { return 0; }
    Relogio* dataEmissao() override { return &dataEmissaoDoc; }
};

// Sales: 3 / 7 unsigned, 5 / 9 signed by the device, 6 / 10 with infStatus.
class DocumentoVendaCFe : public DocumentoCFe {
public:
    int carregaDados(char* texto) override;

protected:
    DocumentoVendaCFe(uint32_t tipoVenda, uint32_t tipoAssinado, uint32_t tipoStatus);

private:
    uint32_t tipoAssinado, tipoStatus;
};

class DocumentoSAT : public DocumentoVendaCFe {
public:
    DocumentoSAT();
};

class DocumentoMFE : public DocumentoVendaCFe {
public:
    DocumentoMFE();
};

// Cancellation of the last sale, turned into the CFeCanc request the device
// takes; chaveDocumento() is "CFe" and the sale's key, or NULL when the
// request named none.
class DocumentoCancelaCFe : public DocumentoCFe {
public:
    ~DocumentoCancelaCFe() override;
    int carregaDados(char* texto) override;
    char* chaveDocumento() { return chaveVenda; }

protected:
    DocumentoCancelaCFe(uint32_t tipoCancelamento, uint32_t tipoAssinado, bool mfe);

private:
    uint32_t tipoAssinado;
    bool mfe;
    char* chaveVenda;
};

class DocumentoCancelaSAT : public DocumentoCancelaCFe {
public:
    DocumentoCancelaSAT();
};

class DocumentoCancelaMFE : public DocumentoCancelaCFe {
public:
    DocumentoCancelaMFE();
};

#endif
