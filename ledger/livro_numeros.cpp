/*
 * Reads and writes the rows of LIVRO_NUMEROS, where a series key and a number together name one
 * row. A number is reserved (livroReserva), gets its document before that leaves (livroGrava),
 * changes state (livroEstado), and ends resolved, deleted, lost or turned into the mark of a
 * pending file. Writes made through escreve carry the transition table's condition in their own
 * WHERE, so state and owner are checked in the same statement that changes the row. Apart from
 * livroReserva, which works on its caller's connection, the row functions open their own. The
 * treatments by kind live in a process-wide map behind a mutex.
 */
#include "ledger/livro_numeros.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include "config/banco_sqlite.h"
#include "foundation/apos_fork.h"
#include "foundation/log.h"
#include "ledger/controle_sequencial_db.h"
#include "ledger/transicoes_livro.h"

namespace {

// callbackLinha reads these 16 columns by position, and DOCUMENTO and PARAMETROS as the 17th and
// 18th. A column added or moved here must be moved there too, along with its two column counts.
const char* const COLUNAS =
    "ID, CHAVE_SERIE, NUMERO, TIPO, EMISSOR, AMBIENTE, SERIE, ESTADO, DONO, CHAVE_CONSULTA, PASTA, ORIGEM, "
    "INUTILIZACAO, ARQUIVO, HASH, ENVIO_MS";

// Wall-clock milliseconds: the time a row's document leaves is compared
// across processes and restarts.
long long agoraMs() {
    using namespace std::chrono;
    // The system clock is used because a steady clock's zero point may change with a restart,
    // which would make stored times impossible to compare.
    return (long long)duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// An SQL NULL arrives as a null pointer and becomes an empty text, or 0 in inteiro, so readers of
// a LinhaLivro cannot tell NULL from empty.
std::string texto(char* v) { return v ? std::string(v) : std::string(); }
long long inteiro(char* v) { return v ? atoll(v) : 0; }

// A row in COLUNAS' order, then DOCUMENTO and PARAMETROS when selected.
int callbackLinha(void* contexto, int colunas, char** v, char**) {
    if (colunas < 16) return 0;
    LinhaLivro l;
    l.id = inteiro(v[0]);
    l.chaveSerie = texto(v[1]);
    l.numero = inteiro(v[2]);
    l.tipo = (int)inteiro(v[3]);
    l.emissor = texto(v[4]);
    l.ambiente = (int)inteiro(v[5]);
    l.serie = texto(v[6]);
    l.estado = (int)inteiro(v[7]);
    l.dono = texto(v[8]);
    l.chaveConsulta = texto(v[9]);
    l.pasta = texto(v[10]);
    l.origem = texto(v[11]);
    l.inutilizacao = texto(v[12]);
    l.arquivo = texto(v[13]);
    l.hash = texto(v[14]);
    l.envioMs = inteiro(v[15]);
    // Without the two document columns both fields stay empty in the row, which says nothing of
    // what the table holds.
    if (colunas >= 18) {
        l.documento = texto(v[16]);
        l.parametros = texto(v[17]);
    }
    static_cast<std::vector<LinhaLivro>*>(contexto)->push_back(std::move(l));
    return 0;
}

// With no row, or a NULL in it, the target keeps its value. Callers set it to 0 first and read 0
// afterwards as "no row came back".
int callbackId(void* contexto, int colunas, char** v, char**) {
    if (colunas > 0 && v[0]) *static_cast<long long*>(contexto) = atoll(v[0]);
    return 0;
}

// The arrival of a row is itself the answer; its columns are not looked at.
int callbackExisteLinha(void* contexto, int, char**, char**) {
    *static_cast<bool*>(contexto) = true;
    return 0;
}

std::mutex& mutexTratamentos() {
    static std::mutex* m = new std::mutex;   // never destroyed: settlement may run during exit
    // A fork carries over only the calling thread, so a mutex held by another thread at that
    // moment would stay locked in the child for good. The static makes this registration happen
    // once.
    static const bool refeitaNoFilho = recriaSempreNoFilho(*m);
    (void)refeitaNoFilho;
    return *m;
}
// To be called with mutexTratamentos held, as defineTratamentoLivro and tratamentoLivro do: the
// map has no lock of its own.
std::map<int, TratamentoLivro>& tratamentos() {
    static auto* t = new std::map<int, TratamentoLivro>;
    return *t;
}

// One row, with its documents, by the condition onde.
bool buscaUma(const char* operacao, const char* onde, const ValorSQL* valores, int quantidade, LinhaLivro* linha,
              bool* achou) {
    *achou = false;
    std::vector<LinhaLivro> v;
    ControleSequencialDB banco;
    // onde becomes part of the SQL text, so it must be fixed text with placeholders; what varies
    // goes in valores.
    std::string sql = std::string("SELECT ") + COLUNAS + ", DOCUMENTO, PARAMETROS FROM LIVRO_NUMEROS WHERE " + onde + ";";
    // False means the read failed. A row that does not exist returns true with *achou false, and
    // callers must keep the two apart.
    if (!banco.ExecutaLivro(operacao, sql.c_str(), valores, quantidade, callbackLinha, &v, false)) return false;
    if (!v.empty()) {
        *linha = std::move(v[0]);
        *achou = true;
    }
    return true;
}

// A write of transition t: sql is antes, the table's condition for t, then
// depois (no values after the condition); the owner named fills the
// condition's places.
bool escreve(ControleSequencialDB& banco, const char* operacao, TransicaoLivro t, const std::string& antes,
             const char* depois, std::vector<ValorSQL> v, const std::string& dono, int (*cb)(void*, int, char**, char**),
             void* contexto, bool duravel) {
    int donos = 0;
    const std::string sql = antes + condicaoTransicaoLivro(t, &donos) + depois;
    // Placeholders are filled by position and the condition's come last, so the owner is appended
    // once for each. With livroApaga's single id and a condition naming the owner twice, the
    // values are id, dono, dono.
    for (int i = 0; i < donos; i++) v.push_back(dono.c_str());
    // True says that the statement ran, not that a row met the condition. Callers that need to
    // know look at linhasAlteradas or at the id from RETURNING.
    return banco.ExecutaLivro(operacao, sql.c_str(), v.data(), (int)v.size(), cb, contexto, duravel);
}

// True when the table lets t leave the state asked for; else the request is
// logged and refused.
bool destinoAceito(const char* operacao, TransicaoLivro t, unsigned marca, const LinhaLivro& l, long long id) {
    // A state without a bit is refused outright. Otherwise the state's bit and those of marca must
    // all be among the transition's destinations; with marca 0 only the state counts.
    if (bitEstadoLivro(l.estado) && (destinosTransicaoLivro(t) & (marca | bitEstadoLivro(l.estado))) ==
                                        (marca | bitEstadoLivro(l.estado)))
        return true;
    // The row has not been read, so the state it would leave is unknown and -1 goes in its place.
    // The SQL condition is what checks that state.
    recusaTransicaoLivro(operacao, t, id, l.chaveSerie, l.numero, -1, l.estado, l.dono);
    return false;
}

}  // namespace

bool livroReserva(ControleSequencialDB& reserva, const char* operacao, const LinhaLivro& l, long long* id) {
    // When the conflict's WHERE refuses the takeover, the statement still succeeds but RETURNING
    // yields no row. novo then stays 0, and that is how the refusal is noticed.
    long long novo = 0;
    // Eight values for eight placeholders: ESTADO is the literal 0 in the SQL. The order must
    // follow the column list.
    ValorSQL v[] = {l.chaveSerie.c_str(), l.numero, l.tipo, l.emissor.c_str(), l.ambiente, l.serie.c_str(),
                    l.dono.c_str(), l.inutilizacao.c_str()};
    // A number handed out again (its counter set back by hand) takes over a
    // row that is only reserved; one that a document carries is not handed
    // out again: nothing is written and the reservation fails.
    bool ok = escreve(reserva, operacao, TRANSICAO_RESERVA,
                      "INSERT INTO LIVRO_NUMEROS(CHAVE_SERIE, NUMERO, TIPO, EMISSOR, AMBIENTE, SERIE, ESTADO, DONO, "
                      "INUTILIZACAO) VALUES(?, ?, ?, ?, ?, ?, 0, ?, ?) ON CONFLICT(CHAVE_SERIE, NUMERO) DO UPDATE SET "
                      "DONO = excluded.DONO, INUTILIZACAO = excluded.INUTILIZACAO WHERE ",
                      " RETURNING ID;", std::vector<ValorSQL>(v, v + 8), l.dono, callbackId, &novo, false) &&
              novo > 0;
    if (!ok) Logger.loga(Log::APP, Log::ERRO, 0, "%s - numero %lld da serie %s ja usado por um documento: nao reservado",
                         operacao, l.numero, l.chaveSerie.c_str());
    // *id is written on success only; after a failure it keeps the caller's value.
    if (ok && id) *id = novo;
    return ok;
}

// Records the document and moves the series' counter as one unit. l.id is the row's id on success
// and 0 on every failure, even when the row was written but the commit failed.
bool livroGrava(LinhaLivro& l, int* falha) {
    l.id = 0;
    if (!destinoAceito("livroGrava", TRANSICAO_GRAVA, 0, l, 0)) {
        if (falha) *falha = SQLITE_MISUSE;
        return false;
    }
    ControleSequencialDB banco;
    // The series' counter moves past the number in the same commit: a
    // number the host gave (a single document or a batch's) is never handed
    // out by the library afterwards, whatever else failed on the way.
    const bool contador = (l.tipo == LIVRO_NFE || l.tipo == LIVRO_NFCE || l.tipo == LIVRO_DE) && l.numero > 0 &&
                          l.numero <= INT_MAX;
    // GravaSeMaior takes an int, so numbers above INT_MAX leave the counter alone. When a
    // reservation is already open, both writes join it and its end is left to whoever opened it.
    const bool abre = contador && !banco.emReserva();
    if (abre && !banco.IniciaReserva("livroGrava", true)) {
        // The low byte is SQLite's primary result code: the extended code 517
        // (SQLITE_BUSY_SNAPSHOT) becomes 5 (SQLITE_BUSY), which callers can compare with the plain
        // constants.
        if (falha) *falha = banco.resultado() & 0xff;
        return false;
    }
    // The departure time is taken here, before the document leaves, and l.envioMs is ignored. On a
    // conflict the row keeps its TIPO, EMISSOR, AMBIENTE and SERIE, and an empty INUTILIZACAO
    // keeps the one stored with the reservation.
    ValorSQL v[] = {l.chaveSerie.c_str(), l.numero,          l.tipo,          l.emissor.c_str(),
                    l.ambiente,           l.serie.c_str(),   l.estado,        l.dono.c_str(),
                    l.chaveConsulta.c_str(), l.documento.c_str(), l.parametros.c_str(), l.pasta.c_str(),
                    l.origem.c_str(),     l.inutilizacao.c_str(), agoraMs()};
    // The one durable wait before the document leaves. A pending file's
    // mark, or another owner's recorded document under the same number, is
    // never taken over: nothing is written and the record fails.
    if (!escreve(banco, "livroGrava", TRANSICAO_GRAVA,
                 "INSERT INTO LIVRO_NUMEROS(CHAVE_SERIE, NUMERO, TIPO, EMISSOR, AMBIENTE, SERIE, ESTADO, DONO, "
                 "CHAVE_CONSULTA, DOCUMENTO, PARAMETROS, PASTA, ORIGEM, INUTILIZACAO, ENVIO_MS) VALUES(?, ?, ?, ?, ?, ?, "
                 "?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(CHAVE_SERIE, NUMERO) DO UPDATE SET ESTADO = excluded.ESTADO, "
                 "ENVIO_MS = excluded.ENVIO_MS, DONO = excluded.DONO, CHAVE_CONSULTA = excluded.CHAVE_CONSULTA, "
                 "DOCUMENTO = excluded.DOCUMENTO, PARAMETROS = excluded.PARAMETROS, PASTA = excluded.PASTA, "
                 "ORIGEM = excluded.ORIGEM, INUTILIZACAO = CASE excluded.INUTILIZACAO WHEN '' THEN INUTILIZACAO "
                 "ELSE excluded.INUTILIZACAO END WHERE ",
                 " RETURNING ID;", std::vector<ValorSQL>(v, v + 15), l.dono, callbackId, &l.id, true) ||
        (contador && l.id > 0 && !banco.GravaSeMaior(l.chaveSerie.c_str(), (int)l.numero))) {
        // The result is read before FimReserva runs on the same connection. Ending with false
        // drops the row if only the counter failed, so neither is kept without the other.
        if (falha) *falha = banco.resultado() & 0xff;
        if (abre) banco.FimReserva("livroGrava", false);
        l.id = 0;
        return false;
    }
    // A refused conflict arrives here with id 0: the reservation ends without a commit and *falha
    // is not touched, since no statement failed. A caller that must tell refusal from failure sets
    // *falha beforehand.
    if (abre && !banco.FimReserva("livroGrava", l.id > 0)) {
        if (falha && l.id > 0) *falha = banco.resultado() & 0xff;
        l.id = 0;
    }
    return l.id > 0;
}

bool livroResolvidoAParte(int tipo) { return tipo == LIVRO_CFE || tipo == LIVRO_NFSE || tipo == LIVRO_RETORNO; }

// With substitui an unsettled row of the same kind is overwritten; without it an existing row
// stays as it is and the call fails.
bool livroGuardaPendente(LinhaLivro& l, bool substitui, int* falha) {
    l.id = 0;
    const TransicaoLivro t = substitui ? TRANSICAO_SUBSTITUI_PENDENTE : TRANSICAO_GUARDA_PENDENTE;
    if (!destinoAceito("livroGuardaPendente", t, 0, l, 0)) {
        if (falha) *falha = SQLITE_MISUSE;
        return false;
    }
    ControleSequencialDB banco;
    // A departure time already known is kept, so storing the document again does not make it look
    // newly sent; 0 means now.
    ValorSQL v[] = {l.chaveSerie.c_str(), l.numero,        l.tipo,
                    l.emissor.c_str(),    l.ambiente,      l.serie.c_str(),
                    l.estado,             l.dono.c_str(),  l.chaveConsulta.c_str(),
                    l.documento.c_str(),  l.envioMs ? l.envioMs : agoraMs()};
    // Only an unsettled row of the same kind is replaced: never a number's,
    // a mark, nor a settled one (an RPS's receipt).
    std::string sql =
        "INSERT INTO LIVRO_NUMEROS(CHAVE_SERIE, NUMERO, TIPO, EMISSOR, AMBIENTE, SERIE, ESTADO, DONO, "
        "CHAVE_CONSULTA, DOCUMENTO, ENVIO_MS) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(CHAVE_SERIE, NUMERO) DO ";
    // The insert without substitui has no condition to append, since DO NOTHING leaves a
    // conflicting row alone. It therefore skips escreve, and again a missing id reveals the
    // conflict.
    const bool ok =
        substitui
            ? escreve(banco, "livroGuardaPendente", t,
                      sql + "UPDATE SET EMISSOR = excluded.EMISSOR, AMBIENTE = excluded.AMBIENTE, SERIE = excluded.SERIE, "
                            "ESTADO = excluded.ESTADO, DONO = excluded.DONO, CHAVE_CONSULTA = excluded.CHAVE_CONSULTA, "
                            "DOCUMENTO = excluded.DOCUMENTO, ENVIO_MS = excluded.ENVIO_MS WHERE TIPO = excluded.TIPO AND ",
                      " RETURNING ID;", std::vector<ValorSQL>(v, v + 11), l.dono, callbackId, &l.id, true)
            : banco.ExecutaLivro("livroGuardaPendente", (sql + "NOTHING RETURNING ID;").c_str(), v, 11, callbackId,
                                 &l.id, true);
    if (!ok) {
        if (falha) *falha = banco.resultado() & 0xff;
        return false;
    }
    // The statement worked but wrote no row, so the conflict is reported as SQLITE_CONSTRAINT to
    // set it apart from a database error.
    if (l.id <= 0 && falha) *falha = SQLITE_CONSTRAINT;
    return l.id > 0;
}

// A reply already kept under the same series key and number is not overwritten: the first one
// stays and the call fails with SQLITE_CONSTRAINT.
bool livroGuardaRetorno(LinhaLivro& l, int* falha) {
    l.id = 0;
    if (!destinoAceito("livroGuardaRetorno", TRANSICAO_GUARDA_RETORNO, 0, l, 0)) {
        if (falha) *falha = SQLITE_MISUSE;
        return false;
    }
    ControleSequencialDB banco;
    ValorSQL v[] = {l.chaveSerie.c_str(), l.numero,          l.tipo,          l.emissor.c_str(),
                    l.ambiente,           l.serie.c_str(),   l.estado,        l.dono.c_str(),
                    l.documento.c_str(),  l.parametros.c_str(), l.pasta.c_str(), l.hash.c_str(),
                    agoraMs()};
    // The reply must reach the disk before its stored file goes: that file
    // is then never sent again.
    if (!banco.ExecutaLivro("livroGuardaRetorno",
                            "INSERT INTO LIVRO_NUMEROS(CHAVE_SERIE, NUMERO, TIPO, EMISSOR, AMBIENTE, SERIE, ESTADO, "
                            "DONO, DOCUMENTO, PARAMETROS, PASTA, HASH, ENVIO_MS) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                            "?, ?, ?) ON CONFLICT(CHAVE_SERIE, NUMERO) DO NOTHING RETURNING ID;",
                            v, 13, callbackId, &l.id, true)) {
        if (falha) *falha = banco.resultado() & 0xff;
        return false;
    }
    if (l.id <= 0 && falha) *falha = SQLITE_CONSTRAINT;
    return l.id > 0;
}

bool livroDocumentosNaFaixa(const std::string& chaveSerie, long long de, long long ate,
                            std::vector<LinhaLivro>* linhas) {
    linhas->clear();
    ControleSequencialDB banco;
    // Both ends count: de 10 and ate 12 cover 10, 11 and 12. A row in a state other than these
    // three is listed only when it marks a pending file, that is, when ARQUIVO is filled.
    ValorSQL v[] = {chaveSerie.c_str(), de, ate, LIVRO_GRAVADO, LIVRO_ENVIADO, LIVRO_INCERTO};
    std::string sql = std::string("SELECT ") + COLUNAS + " FROM LIVRO_NUMEROS WHERE CHAVE_SERIE = ? AND NUMERO "
                      "BETWEEN ? AND ? AND (ESTADO IN (?, ?, ?) OR ARQUIVO <> '') ORDER BY NUMERO;";
    return banco.ExecutaLivro("livroDocumentosNaFaixa", sql.c_str(), v, 6, callbackLinha, linhas, false);
}

bool livroListaTipo(int tipo, std::vector<LinhaLivro>* linhas) {
    linhas->clear();
    ControleSequencialDB banco;
    ValorSQL v[] = {tipo};
    // Rows that mark a pending file are left out by the empty ARQUIVO. A row taken over by an
    // upsert keeps its ID, and so its place in this order.
    std::string sql = std::string("SELECT ") + COLUNAS + ", DOCUMENTO, PARAMETROS FROM LIVRO_NUMEROS WHERE TIPO = ? "
                      "AND ARQUIVO = '' ORDER BY ID;";
    return banco.ExecutaLivro("livroListaTipo", sql.c_str(), v, 1, callbackLinha, linhas, false);
}

bool livroBuscaNumero(const std::string& chaveSerie, long long numero, LinhaLivro* linha, bool* achou) {
    ValorSQL valores[] = {chaveSerie.c_str(), numero};
    // The pair is unique, as the ON CONFLICT clauses require, so at most one row can match.
    return buscaUma("livroBuscaNumero", "CHAVE_SERIE = ? AND NUMERO = ?", valores, 2, linha, achou);
}

// Works as a compare-and-set. The table is asked first, without touching the database; then the
// UPDATE demands that the row still be in state de. If two callers ask for the same change, the
// second alters no row and gets false.
bool livroEstado(long long id, int de, int para, const std::string& dono, bool duravel) {
    const TransicaoLivro t = transicaoParaEstado(para);
    if (!transicaoLivroPermitida(t, bitEstadoLivro(de), DONO_DA_CHAMADA, bitEstadoLivro(para))) {
        recusaTransicaoLivro("livroEstado", t, id, std::string(), 0, de, para, dono);
        return false;
    }
    ControleSequencialDB banco;
    return escreve(banco, "livroEstado", t, "UPDATE LIVRO_NUMEROS SET ESTADO = ? WHERE ID = ? AND ESTADO = ? AND ", ";",
                   {para, id, de}, dono, nullptr, nullptr, duravel) &&
           banco.linhasAlteradas() > 0;
}

long long livroUltimoEnvio(const std::string& chaveConsulta) {
    // Rows recorded without a query key hold an empty text, and an empty key would match them all.
    if (chaveConsulta.empty()) return 0;
    ControleSequencialDB banco;
    ValorSQL v[] = {chaveConsulta.c_str()};
    long long envio = 0;
    // MAX over no rows gives one NULL row, which leaves envio at 0. As a failed read also returns
    // 0, a 0 does not prove that nothing was sent.
    if (!banco.ExecutaLivro("livroUltimoEnvio", "SELECT MAX(ENVIO_MS) FROM LIVRO_NUMEROS WHERE CHAVE_CONSULTA = ?;", v,
                            1, callbackId, &envio, false))
        return 0;
    return envio;
}

// True only when a row was really deleted, unlike livroApagaProprio, which also returns true when
// none matched.
bool livroApaga(long long id, const std::string& dono) {
    ControleSequencialDB banco;
    return escreve(banco, "livroApaga", TRANSICAO_APAGA, "DELETE FROM LIVRO_NUMEROS WHERE ID = ? AND ", ";", {id}, dono,
                   nullptr, nullptr, false) &&
           banco.linhasAlteradas() > 0;
}

// The receipt takes the document's place in DOCUMENTO, so the document cannot be read from the row
// afterwards. The owner is cleared too, and later transitions see a row with no owner.
bool livroResolve(long long id, const std::string& dono, const std::string& recibo) {
    ControleSequencialDB banco;
    return escreve(banco, "livroResolve", TRANSICAO_RESOLVE,
                   "UPDATE LIVRO_NUMEROS SET ESTADO = ?, DONO = '', DOCUMENTO = ?, PARAMETROS = '' WHERE ID = ? AND ",
                   ";", {LIVRO_RESOLVIDO, recibo.c_str(), id}, dono, nullptr, nullptr, true) &&
           banco.linhasAlteradas() > 0;
}

// Success means the statement ran. A row already gone, or not open to this owner, gives true as
// well.
bool livroApagaProprio(long long id, const std::string& dono, bool duravel) {
    ControleSequencialDB banco;
    return escreve(banco, "livroApagaProprio", TRANSICAO_APAGA_PROPRIO, "DELETE FROM LIVRO_NUMEROS WHERE ID = ? AND ",
                   ";", {id}, dono, nullptr, nullptr, duravel);
}

// Goes by series and number, so no row id is needed. Clearing the owner lets the settlement pick
// the number up, since an empty owner counts as gone. True does not prove that a row changed.
bool livroPerde(const std::string& chaveSerie, long long numero, const std::string& dono) {
    ControleSequencialDB banco;
    return escreve(banco, "livroPerde", TRANSICAO_PERDE,
                   "UPDATE LIVRO_NUMEROS SET ESTADO = ?, DONO = '' WHERE CHAVE_SERIE = ? AND NUMERO = ? AND ", ";",
                   {LIVRO_PERDIDO, chaveSerie.c_str(), numero}, dono, nullptr, nullptr, false);
}

// Deletes the row instead of marking it lost, so nothing is left for the settlement. True also
// when no row matched.
bool livroLibera(const std::string& chaveSerie, long long numero, const std::string& dono) {
    ControleSequencialDB banco;
    return escreve(banco, "livroLibera", TRANSICAO_LIBERA,
                   "DELETE FROM LIVRO_NUMEROS WHERE CHAVE_SERIE = ? AND NUMERO = ? AND ", ";",
                   {chaveSerie.c_str(), numero}, dono, nullptr, nullptr, false);
}

bool livroLista(std::vector<LinhaLivro>* linhas, bool documentos) {
    linhas->clear();
    ControleSequencialDB banco;
    // Without documentos the two texts come back empty; such a row must not be written back as if
    // it were complete.
    std::string sql = std::string("SELECT ") + COLUNAS + (documentos ? ", DOCUMENTO, PARAMETROS" : "") +
                      " FROM LIVRO_NUMEROS ORDER BY ID;";
    return banco.ExecutaLivro("livroLista", sql.c_str(), nullptr, 0, callbackLinha, linhas, false);
}

bool livroBusca(long long id, LinhaLivro* linha, bool* achou) {
    ValorSQL valores[] = {id};
    return buscaUma("livroBusca", "ID = ?", valores, 1, linha, achou);
}

bool livroNomeiaDono(const std::string& dono) {
    bool nomeado = false;
    ControleSequencialDB banco;
    ValorSQL v[] = {dono.c_str()};
    // A failed read counts as "named": the settlement forgets owners that no row names, and an
    // error must not make it drop one still in use.
    return !banco.ExecutaLivro("livroNomeiaDono", "SELECT 1 FROM LIVRO_NUMEROS WHERE DONO = ? LIMIT 1;", v, 1,
                               callbackExisteLinha, &nomeado, false) ||
           nomeado;
}

bool livroMarca(const LinhaLivro& l, const std::string& dono) {
    // The transition has to allow both the state asked for and LIVRO_EM_MARCA. The condition below
    // uses the dono parameter; l.dono serves only the refusal's log.
    if (!destinoAceito("livroMarca", TRANSICAO_MARCA, LIVRO_EM_MARCA, l, 0)) return false;
    ControleSequencialDB banco;
    // Another owner's row under the number is that owner's to settle.
    return escreve(banco, "livroMarca", TRANSICAO_MARCA,
                   "INSERT INTO LIVRO_NUMEROS(CHAVE_SERIE, NUMERO, TIPO, EMISSOR, AMBIENTE, SERIE, ESTADO, DONO, "
                   "CHAVE_CONSULTA, ARQUIVO, HASH, ENVIO_MS) VALUES(?, ?, ?, ?, ?, ?, ?, '', ?, ?, ?, ?) "
                   "ON CONFLICT(CHAVE_SERIE, NUMERO) DO UPDATE SET ESTADO = excluded.ESTADO, DONO = '', "
                   "CHAVE_CONSULTA = excluded.CHAVE_CONSULTA, ARQUIVO = excluded.ARQUIVO, HASH = excluded.HASH, "
                   "ENVIO_MS = excluded.ENVIO_MS, DOCUMENTO = '', PARAMETROS = '' WHERE ",
                   ";",
                   {l.chaveSerie.c_str(), l.numero, l.tipo, l.emissor.c_str(), l.ambiente, l.serie.c_str(), l.estado,
                    l.chaveConsulta.c_str(), l.arquivo.c_str(), l.hash.c_str(), agoraMs()},
                   dono, nullptr, nullptr, true) &&
           banco.linhasAlteradas() > 0;
}

// Turns a row known by its id into a mark. Unlike livroMarca it leaves ENVIO_MS and CHAVE_CONSULTA
// as they were, so the time the document left is preserved.
bool livroPassaMarca(long long id, const std::string& dono, const std::string& arquivo, const std::string& hash,
                     int estado) {
    // Exists only to hand destinoAceito the state and owner; its series and number stay at their
    // defaults and appear so in a refusal's log.
    LinhaLivro pedida;
    pedida.estado = estado;
    pedida.dono = dono;
    if (!destinoAceito("livroPassaMarca", TRANSICAO_PASSA_MARCA, LIVRO_EM_MARCA, pedida, id)) return false;
    ControleSequencialDB banco;
    return escreve(banco, "livroPassaMarca", TRANSICAO_PASSA_MARCA,
                   "UPDATE LIVRO_NUMEROS SET ESTADO = ?, DONO = '', ARQUIVO = ?, HASH = ?, DOCUMENTO = '', "
                   "PARAMETROS = '' WHERE ID = ? AND ",
                   ";", {estado, arquivo.c_str(), hash.c_str(), id}, dono, nullptr, nullptr, true) &&
           banco.linhasAlteradas() > 0;
}

bool livroMarcado(const std::string& arquivo, const std::string& hash, bool* marcado) {
    *marcado = false;
    // Rows that mark no file hold an empty ARQUIVO, so an empty name must not reach the query.
    if (arquivo.empty()) return true;
    ControleSequencialDB banco;
    ValorSQL v[] = {arquivo.c_str(), hash.c_str()};
    // Path and hash must both match: a file rewritten with other content under the same path does
    // not count as marked.
    return banco.ExecutaLivro("livroMarcado", "SELECT 1 FROM LIVRO_NUMEROS WHERE ARQUIVO = ? AND HASH = ? LIMIT 1;", v,
                              2, callbackExisteLinha, marcado, false);
}

bool livroDesmarca(const std::string& arquivo) {
    // An empty name would aim the DELETE at the rows that mark no file, leaving only the
    // transition's condition to protect them.
    if (arquivo.empty()) return true;
    ControleSequencialDB banco;
    // Marks are written with an empty DONO, so an empty owner is passed for the condition. True
    // also when there was no mark.
    return escreve(banco, "livroDesmarca", TRANSICAO_DESMARCA, "DELETE FROM LIVRO_NUMEROS WHERE ARQUIVO = ? AND ", ";",
                   {arquivo.c_str()}, std::string(), nullptr, nullptr, false);
}

bool livroMoveMarca(const std::string& de, const std::string& para) {
    // An empty de would select rows that mark no file, and an empty para would leave a mark
    // pointing at none.
    if (de.empty() || para.empty()) return false;
    ControleSequencialDB banco;
    // Waits for the disk, so that the mark's new path survives a crash. Moving a mark that does
    // not exist still returns true.
    return escreve(banco, "livroMoveMarca", TRANSICAO_MOVE_MARCA,
                   "UPDATE LIVRO_NUMEROS SET ARQUIVO = ? WHERE ARQUIVO = ? AND ", ";", {para.c_str(), de.c_str()},
                   std::string(), nullptr, nullptr, true);
}

void defineTratamentoLivro(int tipo, const TratamentoLivro& t) {
    std::lock_guard<std::mutex> trava(mutexTratamentos());
    // A second definition for the same kind replaces the first.
    tratamentos()[tipo] = t;
}

bool tratamentoLivro(int tipo, TratamentoLivro* t) {
    // The treatment is copied out under the lock, so the caller can run it without holding the
    // mutex. For a kind with none defined, *t is left as it was.
    std::lock_guard<std::mutex> trava(mutexTratamentos());
    auto it = tratamentos().find(tipo);
    if (it == tratamentos().end()) return false;
    *t = it->second;
    return true;
}
