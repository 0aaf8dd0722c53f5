#ifndef KOVRENA_SERVICE_REGISTRO_ENVIO_H
#define KOVRENA_SERVICE_REGISTRO_ENVIO_H

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ledger/caixa_saida.h"
#include "ledger/liquidacao.h"

class DocumentoGeral;
class GerenteDocumentos;
struct LinhaLivro;

// A built NF-e/NFC-e is recorded with its number in the ledger of numbers
// (ledger/livro_numeros.h) before it leaves (sent to the service, or
// answered for in local contingency): the number's row, reserved with it,
// takes the document, durably, owned by this process. The row goes once
// the outcome is known (answered, or kept as pending) and the caller has
// the reply. A row whose owner is gone has an unknown outcome: it is settled
// by a query by key. A "registro" below is the row's id, as text.

// Records documento (pending folder pasta) in its number's row. *registro
// receives the row's id. True also for a document that needs none (a copy
// read back from the store, a document without an access key), with an
// empty *registro; false when it could not be recorded durably, or the
// pending folder could not keep the document should it have to (the
// document's error then names the cause, and its number is kept as lost).
bool gravaRegistroEnvio(const char* pasta, DocumentoGeral* documento, std::string* registro);
// A DE of a batch of host-made requests (type 25), recorded as a single DE
// before the batch leaves: de is that DE read on its own (its CDC, number
// and series), texto its request as it leaves, origem the stored batch it
// came from (NULL for a host's call). False when it has no CDC and number to
// be asked for by, or could not be recorded durably (de's error then says
// so); the number is the host's, so nothing is filed for voiding.
bool gravaRegistroEnvioDoLote(const char* pasta, DocumentoGeral* de, const std::string& texto,
                              const char* parametros, const char* origem, std::string* registro);
// A stored document in the service's input layout (a sale dropped into an
// emission folder), numbered anew at each send: its number's row names it.
bool numeradoNoEnvio(DocumentoGeral* documento);
// The document of the row registro left and no answer was read (a time-out
// or a lost answer after the send): its outcome is unknown. It goes to the
// pending folder pasta and the row becomes its send mark, so the resend
// pass asks for it by key before anything else: never sent blind, never
// dropped. False when it could not (the row then stays, settled like one of
// a process that is gone).
bool pendenteIncerto(const char* pasta, const std::string& registro);
// The library substitutes or discards the document of the row registro:
// the row says so durably before the replacement or the discard leaves. An
// abandoned document is never sent again: settled, it is reported when the
// service knows it, its number is voided when the service never received
// it (217). *novo receives the registro from now on. False when it could
// not be said durably: the caller must then neither substitute nor discard.
bool abandonaRegistroEnvio(const std::string& registro, std::string* novo);
// The document of the row never left and nothing will send it again (an
// NF-e whose service could not be reached: the host emits anew): the row is
// abandoned, its number written for voiding, and the row dropped. False
// when any step failed (what was done stays, settled later).
// *inutilizada (optional) receives the row: the number and series voided.
bool inutilizaRegistroEnvio(const char* pasta, DocumentoGeral* documento, const std::string& registro,
                            LinhaLivro* inutilizada = nullptr);
// Drops this process's record (without waiting for the disk: a row that
// comes back only costs a query; with duravel, waiting for it: the host was
// told nothing left and re-emits that number itself); a resend's mark that
// took its number over stays. False when it could not.
bool apagaRegistroEnvio(const std::string& registro, bool duravel = false);
// Rows whose outcome is known, dropped once the caller has surely taken
// the reply: when the caller's thread enters the library again
// (entregaRegistrosEnvio; a command-port request, once its
// reply is sent), or when the process ends or unloads the library
// (entregaTodosRegistrosEnvio). A caller killed before it kept the reply
// leaves the row, settled as any other.
void entregaAposRetorno(const std::vector<std::string>& registros);
// Outbox files a reply carries (guardaAutorizado), set aside for this
// process: they go once the caller has surely taken the reply, as the rows
// above; a process that dies first gives them back to the outbox (see
// devolveRelatosAusentes, ledger/caixa_saida.h), so the next reply tells them.
void entregaRelatosAposRetorno(const std::string& raiz, const std::vector<std::string>& arquivos);
// Delivers what this thread's earlier replies carried.
void entregaRegistrosEnvio() noexcept;
// What this thread's reply carried, taken back because the reply did not
// reach its caller: nothing is dropped. Rows given back to no one stay in
// the ledger and are settled (and reported) as a gone owner's once this
// process ends; entregaRegistrosRetidos drops them when the caller gets
// the reply after all.
typedef std::vector<std::pair<std::string, std::string>> RegistrosRetidos;
RegistrosRetidos retemRegistrosEnvio() noexcept;
void entregaRegistrosRetidos(const RegistrosRetidos& retidos) noexcept;
void entregaTodosRegistrosEnvio() noexcept;

// A stored document or event the service took, whose reply no outbox could
// keep: the ledger keeps the reply (LIVRO_RETORNO, ledger/livro_numeros.h),
// durably, owned by this process, before the stored file goes; while the
// row stands that file is never sent again. raiz: its pending folder; nome:
// the name its outbox copy takes; hash: the stored file's content hash.
// *registro receives the row, which a reply carries like a number's
// (entregaAposRetorno drops it once the caller has the reply); a process
// that dies first leaves it to levaRetornosParaCaixa. False when it could
// not be written (nothing was).
bool guardaRetornoEntregue(const std::string& raiz, const std::string& nome, const std::string& hash, int status,
                           const std::string& recibo, std::string* registro);
// Content hashes of the stored files whose reply the ledger keeps. False
// when the ledger could not be read.
bool hashesEntregues(std::set<std::string>* hashes);
// True unless the row registro is known to be another process's or gone
// (a reply of a forked child never carries its parent's rows).
bool retornoDesteProcesso(const std::string& registro);
// The replies that gone processes left in the ledger go into raiz's outbox,
// where the next resend reply reports them (guardaAutorizado); each row goes
// once its copy is there, and waits while the outbox cannot take it or
// while its stored file is still in the store (its content hash among
// naLoja). Returns the rows moved.
int levaRetornosParaCaixa(const std::string& raiz, const std::set<std::string>& naLoja);

// Settles the ledger rows of processes that are gone (and lost numbers),
// by the ledger's settlement (liquidaOrfaos, ledger/liquidacao.h), which
// dispatches by kind (TratamentoLivro; NF-e and NFC-e set here). A number
// that never reached a built document is filed for voiding (NF-e/NFC-e: a
// "NumeroSemDocumento_..." file in the pending folder's "Erro", carried by
// the error report) and its row dropped. A document the service knows has
// its receipt kept in the pending folder's subfolder "Autorizados" (named
// after its key) and reported as a resend would report it (among the
// resend's results); one it never received goes into the pending folder,
// for the resend to send (abandoned: its number is voided instead); any
// other answer leaves it in the pending folder marked as sent, for the next
// query. Stops at the first query that gets no answer. Each row is settled
// into pasta, whatever folder it was written under: after a change of base
// folder the old store is read by no pass. Record files and marks of an
// older release are carried into the ledger first. Runs under
// the store mutex, with the folder locked. Returns the rows settled.

// (RegistrosEmVoo, ledger/liquidacao.h: what rows still unsettled stand for.)
int resolveRegistrosEnvio(GerenteDocumentos& destino, const char* pasta, RegistrosEmVoo* emVoo = nullptr);

#endif
