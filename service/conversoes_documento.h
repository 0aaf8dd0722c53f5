#ifndef KOVRENA_SERVICE_CONVERSOES_DOCUMENTO_H
#define KOVRENA_SERVICE_CONVERSOES_DOCUMENTO_H

class DocumentoGeral;

// What the emission engine asks of a document that can change form: the
// NFC-e (contingency, SAT and MFE), the NFS-e and the Paraguayan EnvioPY
// (contingency). Documents without it are never converted.
class ConversoesDocumento {
public:
    virtual ~ConversoesDocumento() {}
    // Switch to contingency in place (each document's own
    // converteContingencia); the type changes only when it worked.
    virtual int passaContingencia(int incrementarSequencial) = 0;
    // New documents (the caller owns them), or NULL.
    virtual DocumentoGeral* converteSAT() { return nullptr; }
    virtual DocumentoGeral* converteMFE() { return nullptr; }
    // Owned by the document, or NULL.
    virtual DocumentoGeral* getDocInutilizacao() { return nullptr; }
    virtual DocumentoGeral* getDocCancelamento() { return nullptr; }
};

#endif
