#ifndef KOVRENA_DOCUMENTS_ITEM_RETORNO_H
#define KOVRENA_DOCUMENTS_ITEM_RETORNO_H

#include <stdint.h>

class DocumentoGeral;

// The result of sending one document: its code, message and the document
// handed back (owned), plus the sent document it answers (not owned).
class ItemRetorno {
public:
    ItemRetorno();
    ItemRetorno(DocumentoGeral* documento, int status, const char* mensagem);
    ~ItemRetorno();
    ItemRetorno(const ItemRetorno&) = delete;
    ItemRetorno& operator=(const ItemRetorno&) = delete;

    // Takes the document (the one held so far is deleted unless it is the
    // same) and keeps a copy of the message.
    void inicia(DocumentoGeral* documento, int status, const char* mensagem);
    // The document left and no answer was read: its outcome is unknown.
    static const unsigned int SITUACAO_INCERTA = 1u << 8;
    // The per-document code of such an item, whatever the document (NF-e,
    // NFC-e, CF-e, RPS): kept and settled by asking the service or the
    // device, never emitted again.
    static const int CODIGO_SITUACAO_INCERTA = 108;
    // The service took the document and answered that the authority's
    // answer did not come (its 108) or that it failed after taking it (its
    // 999): the authority may have it. Unknown, unless the library replaces
    // or discards it itself (a contingency NFC-e it numbers).
    static const unsigned int INCERTO_NO_SERVICO = 1u << 9;
    // A device's coupon settled by an earlier call and answered from where
    // it was kept: already kept for the export, not kept again.
    static const unsigned int CUPOM_JA_GUARDADO = 1u << 10;
    // The service refused the request itself (the company's keys) before it
    // took the document: nothing was taken. A number the document took for
    // this send is filed for voiding before the reply returns; a stored
    // document stays stored, for a pass once the keys are fixed.
    static const unsigned int CREDENCIAIS_RECUSADAS = 1u << 11;
    void setFlag(unsigned int bits) { flags |= bits; }
    bool flag(unsigned int bits) const { return (flags & bits) != 0; }
    DocumentoGeral* documento() { return documentoRetorno; }
    DocumentoGeral* removeDocumento();
    int status() const { return statusItem; }
    char* mensagem() { return mensagemItem; }
    // Heap copy of the returned document's text; "" without one. Caller frees.
    char* dadosDocumento();
    // The same text, handed over from the document's XML instead of copied
    // when it has one (the document keeps no text, and no tree that was
    // still to be parsed): for an item about to be deleted.
    char* soltaDadosDocumento();
    // "status: %d | mensagem: %s\n", owned by the item until the next call.
    char* toString();

    void setDocumentoOrigem(DocumentoGeral* origem) { documentoOrigem = origem; }
    DocumentoGeral* getDocumentoOrigem() { return documentoOrigem; }

private:
    uint32_t flags;
    int statusItem;
    char* mensagemItem;
    DocumentoGeral* documentoRetorno;
    char* texto;
    DocumentoGeral* documentoOrigem;
};

#endif
