#ifndef KOVRENA_LEDGER_TRANSICOES_LIVRO_H
#define KOVRENA_LEDGER_TRANSICOES_LIVRO_H

#include <string>
#include <vector>

// The only ways a LIVRO_NUMEROS row (ledger/livro_numeros.h) may change, in
// one table. Every write of livro_numeros.cpp names its transition: its SQL
// changes the row only while the row is in one of the transition's starting
// states and has the owner it allows (compare-and-set: the WHERE clause
// carries both), and a request the table does not hold (a state asked for
// that the transition cannot leave, a move from a state it cannot start
// from) is refused before any SQL, logged as an error, the row untouched.
//
// "marca" below is a resend mark: a row with ARQUIVO set, ENVIADO or
// INCERTO, owned by nobody. The states of the other rows are their ESTADO.
// Owner: "dono" is the owner the call names, "ninguem" an empty DONO.
//
//   transition        from                                   owner              to
//   reserva           no row                                 -                  RESERVADO (dono)
//                     RESERVADO                              anyone's           RESERVADO (dono)
//   grava             no row                                 -                  GRAVADO, ABANDONADO (*)
//                     RESERVADO                              anyone's           (same)
//                     GRAVADO ENVIADO INCERTO ABANDONADO     dono's or ninguem  (same)
//                     PERDIDO RESOLVIDO
//   envia             GRAVADO                                dono's             ENVIADO
//   incerto           GRAVADO ENVIADO                        dono's             INCERTO
//   abandona          GRAVADO ENVIADO INCERTO                dono's             ABANDONADO
//   perde             RESERVADO GRAVADO INCERTO              dono's             PERDIDO (ninguem)
//   libera            RESERVADO                              dono's             row goes
//   resolve           ENVIADO INCERTO                        dono's             RESOLVIDO (ninguem)
//   apaga             any state, marca                       dono's (exactly)   row goes
//   apagaProprio      GRAVADO ENVIADO INCERTO ABANDONADO     dono's             row goes
//   guardaPendente    no row                                 -                  ENVIADO, INCERTO (dono)
//   substituiPendente no row                                 -                  ENVIADO, INCERTO (dono)
//                     ENVIADO INCERTO, of the same kind      anyone's           (same)
//   guardaRetorno     no row                                 -                  ENVIADO (dono)
//   marca             no row, marca                          anyone's           marca ENVIADO, INCERTO
//                     any state                              dono's or ninguem  (same)
//   passaMarca        GRAVADO ENVIADO INCERTO                dono's             marca ENVIADO, INCERTO
//   moveMarca         marca                                  ninguem            marca (other file)
//   desmarca          marca                                  ninguem            row goes
//
// (*) ABANDONADO for a record carried over from an older release; grava
// also writes RESERVADO or INCERTO when asked so (no road does: the tests
// lay rows out that way).
enum TransicaoLivro {
    TRANSICAO_RESERVA,
    TRANSICAO_GRAVA,
    TRANSICAO_ENVIA,
    TRANSICAO_INCERTO,
    TRANSICAO_ABANDONA,
    TRANSICAO_PERDE,
    TRANSICAO_LIBERA,
    TRANSICAO_RESOLVE,
    TRANSICAO_APAGA,
    TRANSICAO_APAGA_PROPRIO,
    TRANSICAO_GUARDA_PENDENTE,
    TRANSICAO_SUBSTITUI_PENDENTE,
    TRANSICAO_GUARDA_RETORNO,
    TRANSICAO_MARCA,
    TRANSICAO_PASSA_MARCA,
    TRANSICAO_MOVE_MARCA,
    TRANSICAO_DESMARCA,
    TRANSICOES_LIVRO   // how many
};

// Sets of states, one bit per EstadoNumeroLivro (bit 1 << estado, a row that
// is not a mark), plus:
const unsigned LIVRO_EM_MARCA = 1u << 7;    // a resend mark
const unsigned LIVRO_SEM_LINHA = 1u << 8;   // from: no row under the number
const unsigned LIVRO_SAI = 1u << 9;         // to: the row goes
inline unsigned bitEstadoLivro(int estado) { return estado >= 0 && estado < 7 ? 1u << estado : 0u; }

enum DonoTransicaoLivro {
    DONO_DA_CHAMADA,        // DONO is the owner the call names
    DONO_NINGUEM,           // DONO is empty
    DONO_DA_CHAMADA_OU_NINGUEM,
    DONO_QUALQUER
};

struct RegraTransicaoLivro {
    TransicaoLivro transicao;
    unsigned de;               // the states it starts from
    DonoTransicaoLivro dono;   // whose row it may change (ignored for LIVRO_SEM_LINHA)
    unsigned para;             // the states it may leave (with LIVRO_EM_MARCA: as a mark), or LIVRO_SAI
};

// The table, in the order above.
const std::vector<RegraTransicaoLivro>& regrasTransicoesLivro();
const char* nomeTransicaoLivro(TransicaoLivro t);
// True when the table lets t change a row in state de (a bit set of one
// state: bitEstadoLivro, LIVRO_EM_MARCA or LIVRO_SEM_LINHA) owned by dono
// (DONO_DA_CHAMADA, DONO_NINGUEM, or DONO_QUALQUER for another owner than
// the one the call names) into para (a set of bits, as
// RegraTransicaoLivro::para; 0: whatever the transition leaves).
bool transicaoLivroPermitida(TransicaoLivro t, unsigned de, DonoTransicaoLivro dono, unsigned para);
// The set of every "to" the table gives t.
unsigned destinosTransicaoLivro(TransicaoLivro t);
// For a change by id that moves the state only (livroEstado): the
// transition that leaves para (TRANSICOES_LIVRO when none does).
TransicaoLivro transicaoParaEstado(int para);

// The condition a row must meet for t to change it, as SQL over the row's
// columns: its ESTADO, ARQUIVO and DONO. Each '?' in it takes the owner the
// call names, *donos of them, bound after the statement's other values.
std::string condicaoTransicaoLivro(TransicaoLivro t, int* donos);

// Logs a refused request as an error, under operacao: the transition, the
// row (id when known, else series key and number), the state it was asked
// to move from (-1: the row's own, whatever it is), the state asked for and
// the owner named.
void recusaTransicaoLivro(const char* operacao, TransicaoLivro t, long long id, const std::string& chaveSerie,
                          long long numero, int de, int para, const std::string& dono);

#endif
