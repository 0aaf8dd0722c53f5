#ifndef KOVRENA_LEDGER_LIQUIDACAO_H
#define KOVRENA_LEDGER_LIQUIDACAO_H

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ledger/livro_numeros.h"

// The settlement of the ledger's rows (ledger/livro_numeros.h) whose outcome
// is unknown because their owner is gone, and the transitions that end a
// number's row on its own owner's word (abandon, void). Each kind of number
// only says how it is asked about and how it is voided (TratamentoLivro,
// set by the layer that knows its service); what becomes of the row is
// decided here.

// What rows still unsettled stand for, filled when given: the stored inputs
// (by name) no pass may number again, and the keys of gone owners' records
// whose stored copy no pass may send before their query has answered.
struct RegistrosEmVoo {
    std::set<std::string> origens;
    std::set<std::string> chaves;
};

// What the settlement needs of the engine that runs it.
struct DestinoLiquidacao {
    // Handed to the kinds' treatments.
    void* contexto = nullptr;
    // The stored input a row was numbered from leaves the store (the row now
    // stands for the sale).
    std::function<void(const std::string& origem)> tiraOrigem;
    // The receipt of a document the service knows, kept in the outbox of
    // raiz as guardado, joins the results reported as a resend's.
    std::function<void(int status, const std::string& recibo, const std::string& raiz, const std::string& guardado)>
        anexaResultado;
    // True while a document that left at envioMs may still be in processing
    // at the service (a query's "never received" then proves nothing).
    std::function<bool(long long envioMs)> emProcessamento;
};

// Settles the rows of processes that are gone (and lost numbers) into the
// pending folder raiz ("" : each into the folder it was written under),
// dispatching by kind. A number that never reached a built document is
// voided and its row dropped. A document the service knows has its receipt
// kept in raiz's outbox and told to destino; one it never received goes
// into the pending folder for the resend (abandoned: its number is voided
// instead); any other answer leaves it in the pending folder marked as
// sent, for the next query. Stops at the first query that gets no answer.
// Gone owners no row names any more are forgotten (their lock files go).
// Returns the rows settled.
int liquidaOrfaos(const std::string& raiz, const DestinoLiquidacao& destino, RegistrosEmVoo* emVoo = nullptr);

// This process's recorded row id becomes ABANDONADO, durably (one abandoned
// already stays so). False when it is not this process's recorded row or
// the change could not be made durable.
bool abandonaRegistro(long long id);
// This process's row id, abandoned now, has its number voided by its kind's
// treatment into raiz and goes. *linha: the row as recorded (as given when
// the row cannot be read: a DE's carries the event that voids its number).
bool inutilizaRegistro(long long id, const std::string& raiz, LinhaLivro* linha);

// A stored document or event the service took, whose reply no outbox could
// keep: the reply kept as a LIVRO_RETORNO row, durably, owned by this
// process (see guardaRetornoEntregue, service/registro_envio.h). *id: the
// row. False when it could not be written (nothing was).
bool guardaRetorno(const std::string& raiz, const std::string& nome, const std::string& hash, int status,
                   const std::string& recibo, long long* id);
// A stored file whose work is done (delivered, or taken over by the records
// that stand for it) but that could not be removed: its content is marked
// settled, durably, so that no later pass sends or numbers it again; the
// mark goes once the file is gone (liquidaRetornos). False when the mark
// could not be written.
bool marcaArquivoLiquidado(const std::string& caminho, const std::string& hash);
// Content hashes of the stored files whose reply the ledger keeps (and of
// those marked settled).
bool hashesDosRetornos(std::set<std::string>* hashes);
// The replies gone processes left go into raiz's outbox (see
// levaRetornosParaCaixa, service/registro_envio.h). Returns the rows moved.
int liquidaRetornos(const std::string& raiz, const std::set<std::string>& naLoja);

// True when the owner named is gone (asked once per owner: vistos keeps
// the answers); an empty owner is nobody, gone.
bool donoAusente(const std::string& dono, std::map<std::string, bool>& vistos);

#endif
