#ifndef KOVRENA_SERVICE_REGISTRO_ENVIO_H
#define KOVRENA_SERVICE_REGISTRO_ENVIO_H

#include <string>
#include <vector>

class DocumentoGeral;
class GerenteDocumentos;

// A built NF-e/NFC-e is kept on disk with its number before it leaves (sent
// to the service, or answered for in local contingency), in the pending
// folder's subfolder "EmEnvio", under a folder of the emitting process
// (host, boot, pid and start time). It is dropped once its outcome is known
// (answered, or kept as pending) and the caller has the reply. A record
// whose process is gone has an unknown outcome: it is settled by a
// consultation by key. Until the record exists, the number's reservation
// row (RESERVA_NUMERO, config/controle_sequencial_db.h) stands for it.

// Writes the record of documento in the pending folder pasta and syncs it.
// *caminho receives the file. True also for a document that needs none (a
// copy read back from the store, a document without an access key), with
// an empty *caminho; false when the record could not be made durable (the
// document's error then names the cause, and its number is kept as lost).
// Once the record is durable, the number's reservation row goes.
bool gravaRegistroEnvio(const char* pasta, DocumentoGeral* documento, std::string* caminho);
// The document of the record at registro left and no answer was read (a
// time-out or a lost answer after the send): its outcome is unknown. The
// record moves to the pending folder pasta marked as sent, so the resend
// pass asks for it by key before anything else: never sent blind, never
// dropped. False when it could not move (the record then stays, settled
// like one of a process that is gone).
bool pendenteIncerto(const char* pasta, const std::string& registro);
// The library substitutes or discards the document of the record at
// registro: the record says so durably (renamed and its folder synced)
// before the replacement or the discard leaves. An abandoned document is
// never sent again: settled, it is reported when the service knows it, its
// number is voided when the service never received it (217). *novo
// receives the record's path from now on. False when it could not be said
// durably: the caller must then neither substitute nor discard.
bool abandonaRegistroEnvio(const std::string& registro, std::string* novo);
// The document of the record never left and nothing will send it again (an
// NF-e whose service could not be reached: the host emits anew): its record
// is abandoned, its number written for voiding, and the record dropped.
// False when any step failed (what was done stays, settled later).
bool inutilizaRegistroEnvio(const char* pasta, DocumentoGeral* documento, const std::string& registro);
// Drops a record (no sync: a record that comes back only costs a query).
void apagaRegistroEnvio(const std::string& caminho);
// Records whose outcome is known, dropped once the caller has surely taken
// the reply: when the caller's thread enters the library again
// (entregaRegistrosEnvio, in barreira.h; a command-port request, once its
// reply is sent), or when the process ends or unloads the library
// (entregaTodosRegistrosEnvio). A caller killed before it kept the reply
// leaves the record, settled as any other.
void entregaAposRetorno(const std::vector<std::string>& caminhos);
void entregaTodosRegistrosEnvio() noexcept;

// Settles the records of processes that are gone. First the numbers: a
// reservation of a gone process that none of its records holds, or one kept
// as lost, is written to the pending folder's "Erro" subfolder (a
// "NumeroSemDocumento_..." file carried by the error report, to be voided)
// and its row dropped. Then the records: a document the service
// knows has its receipt kept in the pending folder's subfolder
// "Autorizados" (named as the record) and reported as a resend would report
// it (among the resend's results), and its record dropped; one it does not know goes into
// the pending folder, for the resend to send. Stops at the first query
// that gets no answer. Runs under the store mutex, with the folder locked.
// Returns the records settled.
int resolveRegistrosEnvio(GerenteDocumentos& destino, const char* pasta);

#endif
