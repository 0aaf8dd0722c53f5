#ifndef KOVRENA_SERVICE_ENVIO_MARCADO_H
#define KOVRENA_SERVICE_ENVIO_MARCADO_H

#include <string>

class DocumentoGeral;
class GerenteDocumentos;

// A document about to leave for the service is first marked on disk, so a
// process killed while it waited for the answer leaves a trace: whoever
// finds the mark asks the service for the document by its key before ever
// sending it again. The mark lives in the store folder's work subfolder
// (never listed as a document), named after the document's file, and holds
// the content hash of the file it stands for.

// Writes the mark of the stored file at caminho (unexpanded or expanded) and
// syncs it; false when it could not be made durable.
bool marcaEnvio(const char* caminho, const char* hash);
// True when the file at caminho with that hash carries a mark.
bool envioMarcado(const char* caminho, const char* hash);
// Drops the mark: its loss after a crash only costs one consultation.
void desmarcaEnvio(const char* caminho);

// The access key (44 digits) under which the service knows a Brazilian
// NF-e or NFC-e; "" for any other document.
std::string chaveConsultavel(DocumentoGeral* documento);

// What the service says of a key.
struct SituacaoChave {
    // FALHOU: no answer at all (the service was not reached, a failed
    // batch). DESCONHECIDA: the service never received it (217): it may be
    // sent, or its number voided when it was abandoned. CONHECIDA: the
    // document's own receipt came back (authorised, denied, cancelled).
    // INDEFINIDA: any other answer (no item, another kind of item, a
    // receipt for another key, any other code): nothing may be concluded,
    // the document stays as it is for the next pass.
    enum { FALHOU = -1, DESCONHECIDA = 0, CONHECIDA = 1, INDEFINIDA = 2 };
    int resultado = FALHOU;
    int status = 0;          // the receipt's code, when known
    std::string mensagem;    // known: the receipt's; failed: why the service was not reached ("" if unknown)
    std::string recibo;      // the returned document text, as a resend reports it
};

// Asks the service for the document of that key through the consultation
// document and the emission engine, as the pending store would send one,
// and reads the answer strictly (see SituacaoChave).
SituacaoChave consultaChave(GerenteDocumentos& destino, const std::string& chave, int ambiente, const char* cnpj);

#endif
