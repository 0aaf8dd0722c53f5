#ifndef KOVRENA_LEDGER_REGISTROS_INCERTOS_H
#define KOVRENA_LEDGER_REGISTROS_INCERTOS_H

#include <functional>
#include <string>
#include <vector>

#include "ledger/livro_numeros.h"

// Records of a send whose outcome may be unknown, of the kinds settled by
// their own road (LIVRO_CFE: a SAT/MFE sale, transmission/venda_incerta.h;
// LIVRO_NFSE: an RPS, service/rps_incerto.h): the row is written by this
// process, durably, before the send, and is settled by that road's answer
// (dropped, or kept with the service's receipt). What the row holds and how
// its document is read is the road's; the row's life is decided here. Rows
// of the numbered kinds are settled by the ledger's settlement
// (ledger/liquidacao.h).

// Writes linha (kind, CHAVE_SERIE, NUMERO, document, state) as this
// process's record (linha.dono set), durably. A row of the same kind under
// that pair is replaced when substitui; else nothing is written, the call
// fails and *existente (optional) says a row was there. linha.id is set.
bool gravaIncerto(LinhaLivro& linha, bool substitui, bool* existente = nullptr);
// As gravaIncerto without replacing, under the first NUMERO from
// linha.numero (tentativas in all) no row holds; a row found on the way of
// the same kind and the same document is that record, kept already
// (linha.id and linha.dono then name it).
bool gravaIncertoLivre(LinhaLivro& linha, int tentativas);
// The row of the kind under CHAVE_SERIE and NUMERO; false when there is none
// (or the ledger could not be read).
bool buscaIncerto(int tipo, const std::string& chaveSerie, long long numero, LinhaLivro* linha);
// The rows of a kind, in id order, with their documents: those this process
// may settle (its own, nobody's, or a gone process's: another's is its own
// to settle while it lives), or every one with todosDonos. False when the
// ledger could not be read.
bool incertosDoTipo(int tipo, bool todosDonos, std::vector<LinhaLivro>* linhas);
// The record's outcome is settled and told: the row goes.
bool apagaIncerto(const LinhaLivro& linha);
// The record's outcome is settled with the service's receipt, kept for the
// same document handed in again (RESOLVIDO, owned by nobody), durably.
bool resolveIncerto(const LinhaLivro& linha, const std::string& recibo);
// Records of the kind that left (ENVIADO) and whose owner is gone: each is
// handed to guarda (which keeps what asks for it), and once kept becomes
// INCERTO, durably, and is handed to retomada. A record guarda does not
// keep stays as it is.
void retomaIncertos(int tipo, const std::function<bool(const LinhaLivro&)>& guarda,
                    const std::function<void(const LinhaLivro&)>& retomada);

// Several records in one commit (a batch whose documents each have a row):
// registra writes them (every ledger write of this thread joins the
// commit) and says whether all were written. All or none are kept.
enum class FalhaEmBloco { NENHUMA, INICIO, REGISTRO, CONFIRMACAO };
FalhaEmBloco gravaEmBloco(const char* operacao, const std::function<bool()>& registra);

#endif
