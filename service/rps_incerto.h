#ifndef KOVRENA_SERVICE_RPS_INCERTO_H
#define KOVRENA_SERVICE_RPS_INCERTO_H

#include <functional>
#include <string>

class DocumentoGeral;
class DocumentoXML;
class ItemRetorno;

// An RPS whose outcome was not read: the pending store keeps the service's
// query for it (never the RPS, which the service may hold already), and the
// RPS as it was sent is kept in the ledger of numbers (ledger/livro_numeros.h,
// kind LIVRO_NFSE, state INCERTO, owned by this process), written durably,
// so that a query answered "never received" (217) can send it again, once,
// and a query that finds it received drops it. One row per RPS, under a
// name made of what the query asks for (issuer, environment, series and
// number). An older release kept the RPS as a file in the base directory's
// folder "NFSeIncerta": those are carried into the ledger once, when an RPS
// is next kept, read or dropped.

extern const char* const PASTA_RPS_INCERTOS;   // "NFSeIncerta"

// The older release's folder, with its final '/'.
std::string pastaRPSIncertos();
// The kept RPS's name for a query (the <Consulta> of model "NFSe" for
// one RPS number); "" when the query does not ask for a single RPS.
std::string nomeRPSIncerto(DocumentoXML* consulta);
// Keeps the RPS text under that name (replacing an older one), durably;
// false when it could not be.
bool guardaRPSIncerto(const std::string& nome, const char* rps);
// Before an RPS leaves: its row written durably, state ENVIADO (no query
// kept yet), owned by this process; *registro receives the row's id as
// text. Once its outcome is read the row goes when the caller has the reply
// (entregaAposRetorno): a host killed before it kept the NFS-e leaves the
// row to be asked for. Passed to INCERTO by guardaRPSIncerto when no
// outcome was read. A row of that RPS already there (in flight, unknown or
// settled) is never replaced: nothing is written, *conhecido is set and the
// RPS must not leave.
bool registraRPSEmEnvio(const std::string& nome, const char* rps, std::string* registro, bool* conhecido = nullptr);
// What the ledger knows of an RPS by its query's name: nothing, that it
// left with its outcome still unknown, or its settled outcome (the
// service's receipt, kept by concluiRPSIncerto).
struct RPSConhecido {
    enum Situacao { NENHUMA, DESCONHECIDA, RESOLVIDA };
    Situacao situacao = NENHUMA;
    std::string recibo;
};
RPSConhecido rpsConhecido(const std::string& nome);
// True while the kept RPS's last send may still be in processing at the
// service (see emProcessamento): its query's "never received" proves nothing
// yet.
bool rpsEmProcessamento(const std::string& nome);
// The RPS's outcome is settled after its host's reply (codigo and recibo:
// the receipt's): an NFS-e issued keeps its row with the receipt, so that
// the same RPS handed in again gets it; any other outcome (a refusal) drops
// the row, and the host may hand in the RPS corrected under its number.
void concluiRPSIncerto(const std::string& nome, int codigo, const char* recibo);
// A stored RPS answered with its NFS-e (codigo and recibo: the receipt's):
// its row keeps the receipt as concluiRPSIncerto would, so that a stored
// file that outlives the pass (its removal failed) is answered with that
// NFS-e, never sent again. False for any other outcome, or when the row
// could not keep it: the row then goes once the caller has the reply.
bool resolveRPSEmitido(const std::string& nome, int codigo, const char* recibo);
// The answer to an RPS handed in whose number the ledger knows, unsent: the
// receipt of its NFS-e, or its outcome still unknown (not to be emitted
// again); NULL when the ledger does not know it. Caller owns it.
ItemRetorno* respostaRPSConhecido(DocumentoGeral* rps);
// The RPS another call sends right now: its error says its outcome is unknown.
void rpsJaEnviado(DocumentoGeral* rps);
// RPS a process that ended left at the service (ENVIADO, owner gone): the
// query of each is handed to guardaConsulta (which keeps it in the pending
// store) and the row becomes INCERTO, settled as any unknown RPS.
void recuperaRPSInterrompidos(const std::function<bool(DocumentoGeral* consulta)>& guardaConsulta);
// The kept RPS loaded as an NFS-e read back from the store (origin pending:
// not numbered nor checked again); NULL when none is kept or the row does
// not hold an RPS of that same query. Caller owns it.
DocumentoGeral* leRPSIncerto(const std::string& nome);
// Drops the row of an RPS whose outcome is still unknown (a settled one stays).
void apagaRPSIncerto(const std::string& nome);

// What a receipt answering the query of one RPS says of that RPS: the
// receipt of an NFS-e of that RPS number (and series, when both are
// numbers) NOMEIA it; a receipt of anything else (another RPS, another
// model, an NFS-e that does not say its RPS) is OUTRO; no receipt at all
// is NADA. Only NOMEIA settles the RPS; a "never received" that is OUTRO is
// not about it.
enum ReciboConsultaRPS { RECIBO_RPS_NADA, RECIBO_RPS_NOMEIA, RECIBO_RPS_OUTRO };
ReciboConsultaRPS reciboDaConsultaRPS(DocumentoXML* consulta, const char* recibo);

#endif
