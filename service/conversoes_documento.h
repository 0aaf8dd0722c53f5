#ifndef KOVRENA_SERVICE_CONVERSOES_DOCUMENTO_H
#define KOVRENA_SERVICE_CONVERSOES_DOCUMENTO_H

class DocumentoGeral;

// What the emission engine asks of a document that can change form: the
// NFC-e (contingency, SAT and MFE), the NFS-e and the Paraguayan EnvioPY
// (contingency). Documents without it are never converted.
class ConversoesDocumento {
public:
    virtual ~ConversoesDocumento() {}
    // In place; the type changes only when the conversion worked.
    virtual int converteContingencia(int incrementarSequencial) = 0;
    // New documents (the caller owns them), or NULL.
    virtual DocumentoGeral* converteSAT() { return nullptr; }
    virtual DocumentoGeral* converteMFE() { return nullptr; }
    // Owned by the document, or NULL.
    virtual DocumentoGeral* getDocInutilizacao() { return nullptr; }
    virtual DocumentoGeral* getDocCancelamento() { return nullptr; }
};

#endif
