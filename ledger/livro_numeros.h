#ifndef KOVRENA_LEDGER_LIVRO_NUMEROS_H
#define KOVRENA_LEDGER_LIVRO_NUMEROS_H

#include <string>
#include <vector>

// The ledger of fiscal numbers: one row per number handed out, of any series
// (NF-e 55, NFC-e 65, Paraguayan DE), table LIVRO_NUMEROS in
// "$APPDIR/ControleSequencial.db", beside the counters (SEQUENCIAL2) it is
// reserved with. A row follows the number's life:
//
//   RESERVADO  handed out, written by the commit that raised the counter
//   GRAVADO    the built document (text, parameters, consultable key) is
//              kept, durably, before it leaves
//   ENVIADO    it left (or may have left)
//   INCERTO    it left and no answer was read
//   ABANDONADO substituted or discarded: never sent again (durable before
//              the replacement or the discard leaves)
//   PERDIDO    the number reached no document that can leave: to be voided
//   RESOLVIDO  (LIVRO_NFSE only) settled after its host's reply: DOCUMENTO
//              holds the service's receipt, owned by nobody; the host's RPS
//              number handed in again gets it instead of a second send
//
// and the row goes once the outcome is settled (reported to the host, kept
// as a pending document, or the number filed for voiding). Each write below
// is one transition of ledger/transicoes_livro.h: it changes a row only from
// the states and owners that table gives it, and a state asked for that the
// table does not hold is refused (logged, nothing written).
//
// A row is owned by the process named in DONO (identidadeProcesso(),
// ledger/processo.h), which holds a lock while it lives; another process
// settles it only when identidadeAusente(DONO). A row with an empty DONO
// belongs to nobody: a lost number (PERDIDO), or a resend mark (ARQUIVO set:
// the stored pending file it stands for, owned by the pending store's lock).
//
// Durability: SQLite in WAL mode. Ordinary commits do not wait for the disk
// (synchronous NORMAL): the log keeps them in order, so a power cut loses
// only the last ones, whole, the counter and its row together. Writes marked
// durable below (the recorded document, an abandon, a mark) commit with
// synchronous FULL, which also makes every earlier commit durable.
//
// Every function takes its own connection from the sequence database's pool
// (one per thread at a time; none is held across a network call) and joins
// this thread's open reservation when there is one. A failed read returns
// false, never "no row".
//
// DDL (made with SEQUENCIAL2's check; an older file's RESERVA_NUMERO rows are
// carried over once, then the table is dropped):
//
//   CREATE TABLE LIVRO_NUMEROS(
//     ID INTEGER PRIMARY KEY AUTOINCREMENT,
//     CHAVE_SERIE TEXT NOT NULL,      -- SEQUENCIAL2 key of the counter
//     NUMERO INTEGER NOT NULL,
//     TIPO INTEGER NOT NULL,          -- LIVRO_NFE / NFCE / DE / CFE / NFSE
//     EMISSOR TEXT NOT NULL,          -- CNPJ (14 digits) or RUC
//     AMBIENTE INTEGER NOT NULL,      -- 1 production, 2 homologation
//     SERIE TEXT NOT NULL,            -- "1".."900", or "00", "AA".."ZZ"
//     ESTADO INTEGER NOT NULL,
//     DONO TEXT NOT NULL,
//     CHAVE_CONSULTA TEXT NOT NULL DEFAULT '',  -- 44-digit access key / CDC
//     DOCUMENTO TEXT NOT NULL DEFAULT '',       -- the built document
//     PARAMETROS TEXT NOT NULL DEFAULT '',      -- its parameters
//     PASTA TEXT NOT NULL DEFAULT '',           -- its pending folder
//     ORIGEM TEXT NOT NULL DEFAULT '',          -- stored input numbered from
//     INUTILIZACAO TEXT NOT NULL DEFAULT '',    -- voiding text (DE event)
//     ARQUIVO TEXT NOT NULL DEFAULT '',         -- pending file it marks
//     HASH TEXT NOT NULL DEFAULT '',            -- that file's content hash
//     ENVIO_MS INTEGER NOT NULL DEFAULT 0,      -- when its document last left
//     UNIQUE(CHAVE_SERIE, NUMERO));

// Kinds of number: how the row is asked about and voided.
//
// Two kinds hold no number of a series but a document whose outcome is
// pending, settled by their own road (never by resolveRegistrosEnvio, which
// leaves them alone): LIVRO_CFE, a SAT/MFE sale or cancellation whose answer
// was not read (transmission/venda_incerta.h: CHAVE_SERIE
// "<SAT|MFE>_<CNPJ>_<environment>_<session>", NUMERO the call's start in ms,
// DOCUMENTO the record), asked for by the device's session; LIVRO_NFSE, an
// RPS whose outcome was not read (service/rps_incerto.h: CHAVE_SERIE
// "NFSE_<hash of issuer, environment, series>", NUMERO the RPS number,
// DOCUMENTO the RPS as sent), settled by the service's query.
//
// LIVRO_RETORNO holds no number either: a stored document or event the
// service took, whose reply no outbox could keep (service/registro_envio.h,
// guardaRetornoEntregue): CHAVE_SERIE "RETORNO_<content hash of the stored
// file>", NUMERO the reply's status, ESTADO ENVIADO, DOCUMENTO the reply,
// PARAMETROS the name of its outbox copy, PASTA the pending folder, HASH
// the stored file's content hash. While it stands, that stored file is
// delivered: never sent again.
enum TipoNumeroLivro {
    LIVRO_NFE = 55,
    LIVRO_NFCE = 65,
    LIVRO_DE = 26,
    LIVRO_CFE = 59,
    LIVRO_NFSE = 99,
    LIVRO_RETORNO = 98
};
// True for the kinds settled by their own road (LIVRO_CFE, LIVRO_NFSE,
// LIVRO_RETORNO).
bool livroResolvidoAParte(int tipo);

enum EstadoNumeroLivro {
    LIVRO_RESERVADO = 0,
    LIVRO_GRAVADO = 1,
    LIVRO_ENVIADO = 2,
    LIVRO_INCERTO = 3,
    LIVRO_ABANDONADO = 4,
    LIVRO_PERDIDO = 5,
    LIVRO_RESOLVIDO = 6
};

struct LinhaLivro {
    long long id = 0;           // 0 until written
    std::string chaveSerie;
    long long numero = 0;
    int tipo = 0;
    std::string emissor;
    int ambiente = 0;
    std::string serie;
    int estado = LIVRO_RESERVADO;
    std::string dono;
    std::string chaveConsulta;
    std::string documento;
    std::string parametros;
    std::string pasta;
    std::string origem;
    std::string inutilizacao;
    std::string arquivo;
    std::string hash;
    // Wall-clock ms when the record that precedes its leaving was written
    // (livroGrava, livroGuardaPendente, livroMarca); 0 unknown (an older
    // ledger). A query made before the service could have finished with it
    // proves nothing.
    long long envioMs = 0;
};

class ControleSequencialDB;

// Inside a reservation (ControleSequencialDB::IniciaReserva), on its
// connection: the RESERVADO row of the number the reservation hands out,
// committed with the counter. *id receives the row's id. False when it
// could not be written (the reservation must then not commit).
bool livroReserva(ControleSequencialDB& reserva, const char* operacao, const LinhaLivro& linha, long long* id);

// The built document of the number (row matched by CHAVE_SERIE and NUMERO,
// made when missing; a row that is a mark, or another owner's beyond
// RESERVADO, is left alone and the call fails): GRAVADO, with its document, parameters, consultable
// key, folder and origin, in linha.estado (GRAVADO, or ABANDONADO for a
// record carried over from an older release), owned by linha.dono. Durable.
// An NF-e, NFC-e or DE number also moves its series' counter (CHAVE_SERIE)
// past it, never back, in the same commit.
// linha.id is set. *falha (optional) receives SQLite's primary result code
// on failure (SQLITE_FULL: the disk is full).
bool livroGrava(LinhaLivro& linha, int* falha = nullptr);
// A pending document of a kind settled by its own road: linha (state,
// owner, document...) written durably under CHAVE_SERIE and NUMERO. Another
// row under that pair is replaced only when substitui and it is a row of the
// same kind, unsettled (ENVIADO or INCERTO: never a number's, a mark, nor
// an RPS's receipt); else nothing is written and the call fails (*falha:
// SQLITE_CONSTRAINT). linha.id is set.
bool livroGuardaPendente(LinhaLivro& linha, bool substitui, int* falha = nullptr);
// A delivered reply (LIVRO_RETORNO): linha written durably, with its
// PASTA, PARAMETROS and HASH. A row under CHAVE_SERIE and NUMERO stands:
// nothing is written and the call fails (*falha: SQLITE_CONSTRAINT).
// linha.id is set.
bool livroGuardaRetorno(LinhaLivro& linha, int* falha = nullptr);
// The rows of one kind, in id order, with their documents.
bool livroListaTipo(int tipo, std::vector<LinhaLivro>* linhas);
// The row of CHAVE_SERIE and NUMERO, with its document; *achou false when
// there is none.
bool livroBuscaNumero(const std::string& chaveSerie, long long numero, LinhaLivro* linha, bool* achou);
// The rows of the series chaveSerie whose number lies from de to ate and
// whose document may be at the service: recorded, sent, of unknown outcome,
// or a stored file's mark; in number order, without their documents.
bool livroDocumentosNaFaixa(const std::string& chaveSerie, long long de, long long ate,
                            std::vector<LinhaLivro>* linhas);
// Every change by id below names the owner the row is expected to have (and
// the state, where it changes one) and changes nothing (false) when another
// process changed the row first: of two processes settling one gone owner's
// row, only one acts on it.
//
// The state of dono's row id from de to para; durable when asked
// (ABANDONADO must be).
bool livroEstado(long long id, int de, int para, const std::string& dono, bool duravel);
// dono's row is settled: it goes (without waiting for the disk: a row that
// comes back only costs a query).
bool livroApaga(long long id, const std::string& dono);
// dono's unsettled row id (ENVIADO or INCERTO) becomes RESOLVIDO with the
// service's receipt as its document, owned by nobody. Durable: the RPS must
// never be sent again once its outcome was told.
bool livroResolve(long long id, const std::string& dono, const std::string& recibo);
// dono's own record (GRAVADO, ENVIADO, INCERTO or ABANDONADO), once its
// reply is delivered: it goes only while it is still that (a resend's mark
// may have taken its number over since, and stays for the query that mark
// asks for). duravel: the commit waits for
// the disk (a record that must never come back).
bool livroApagaProprio(long long id, const std::string& dono, bool duravel = false);
// A number of dono's whose document cannot leave (RESERVADO, GRAVADO or
// INCERTO): PERDIDO, owned by nobody, voided by the next settlement.
// Another owner's row is left alone.
bool livroPerde(const std::string& chaveSerie, long long numero, const std::string& dono);
// A number of dono's whose row is no longer needed (given back, or a stored
// document resent under the number it already carries): the row goes when
// it is still RESERVADO and dono's.
bool livroLibera(const std::string& chaveSerie, long long numero, const std::string& dono);

// Every row, in id order; with documentos false the texts DOCUMENTO and
// PARAMETROS are left empty (a cheaper list).
bool livroLista(std::vector<LinhaLivro>* linhas, bool documentos);
// One row by id; *achou false when there is none.
bool livroBusca(long long id, LinhaLivro* linha, bool* achou);

// When a document of that access key or CDC last left, as its rows keep it
// (wall-clock ms; 0 when no row knows, or the rows could not be read).
long long livroUltimoEnvio(const std::string& chaveConsulta);

// True when a row names the owner, or the rows could not be read (the
// housekeeping then keeps the owner's lock file; ledger/processo.h).
bool livroNomeiaDono(const std::string& dono);

// Resend marks: the row of linha's number (made when missing) stands for the
// stored pending file linha.arquivo (expanded path) with content hash
// linha.hash, in state linha.estado (ENVIADO or INCERTO), owned by nobody:
// whoever resends that file asks for it by key before sending it again.
// A row under the number that is neither a mark nor owned by nobody or by
// dono is left alone and the call fails. Durable.
bool livroMarca(const LinhaLivro& linha, const std::string& dono);
// dono's unsettled row id (GRAVADO, ENVIADO or INCERTO) becomes the mark of
// a pending file, as livroMarca. Durable.
bool livroPassaMarca(long long id, const std::string& dono, const std::string& arquivo, const std::string& hash,
                     int estado);
// True when the file carries a mark for that content (*marcado); false when
// the read failed.
bool livroMarcado(const std::string& arquivo, const std::string& hash, bool* marcado);
// Drops the marks of a file.
bool livroDesmarca(const std::string& arquivo);
// The mark of the file de now names para (the file carried to another
// folder under the same content), durably.
bool livroMoveMarca(const std::string& de, const std::string& para);

// What the service says of a row's document, read strictly.
struct SituacaoChave {
    // FALHOU: no answer at all (the service was not reached, a failed
    // batch). DESCONHECIDA: the service never received it (217, or the DE
    // service's "not found"): it may be sent, or its number voided when it
    // was abandoned. CONHECIDA: the document's own receipt came back
    // (authorised, denied, cancelled). INDEFINIDA: any other answer (no item,
    // another kind of item, a receipt for another key, any other code):
    // nothing may be concluded, the row stays for the next pass.
    enum { FALHOU = -1, DESCONHECIDA = 0, CONHECIDA = 1, INDEFINIDA = 2 };
    int resultado = FALHOU;
    int status = 0;          // the receipt's code, when known
    std::string mensagem;    // known: the receipt's; failed: why the service was not reached ("" if unknown)
    std::string recibo;      // the returned document text, as a resend reports it
};

// How the settlement treats the rows of one kind. Set by the layer that
// knows the kind's service (service/ for NF-e and NFC-e; the Paraguayan
// road for DE); the settlement loop only dispatches. contexto is the
// settlement's (the document manager).
struct TratamentoLivro {
    // Asks the service for the row's document by linha.chaveConsulta.
    SituacaoChave (*consulta)(void* contexto, const LinhaLivro& linha) = nullptr;
    // Files the row's number for voiding, durably (NF-e/NFC-e: the
    // "NumeroSemDocumento_..." file of the pending folder's "Erro"; DE: its
    // voiding event, linha.inutilizacao). raiz: the pending folder. True when
    // filed.
    bool (*inutiliza)(void* contexto, const std::string& raiz, const LinhaLivro& linha) = nullptr;
};
// Sets (replaces) the treatment of a kind. Thread-safe.
void defineTratamentoLivro(int tipo, const TratamentoLivro& tratamento);
// The treatment of a kind; false when none was set (its rows then wait).
bool tratamentoLivro(int tipo, TratamentoLivro* tratamento);

#endif
