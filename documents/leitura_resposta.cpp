#include "documents/leitura_resposta.h"

namespace {

// Paraguay's codes: a DE approved, an event registered, a CDC the query
// does not know.
const int DE_APROBADO = 260;
const int EVENTO_REGISTRADO = 600;
const int CDC_INEXISTENTE = 420;
// Brazil's: never received; duplicate (the service holds that key); the
// batch processed in contingency; the document's outcome unknown at the
// authority (a time-out behind the service).
const int NUNCA_RECEBIDO = 217;
const int DUPLICIDADE = 204;
const int LOTE_EM_CONTINGENCIA = 109;
const int DESCONHECIDA = 108;
// A SAT/MFE device's: the coupon issued (sale, cancellation); the session
// number used already; the session the query asked for never reached it.
const int VENDA_EMITIDA = 6000;
const int CANCELAMENTO_EMITIDO = 7000;
const int SESSAO_EM_USO = 6097;
const int SESSAO_EM_USO_CANCELAMENTO = 7097;
const int SESSAO_INEXISTENTE = 11003;

// One row: on that road, that code (QUALQUER: any other) means this. A code
// that needs a receipt to mean its outcome is unknown without one, or with
// one that does not name the document. (A Brazilian emission's success
// without a receipt is already turned unknown by its communicator.)
const int QUALQUER = -1;
struct Linha {
    Estrada estrada;
    int codigo;
    Leitura leitura;
    bool pedeRecibo;
    int ate = 0;   // when given: every code from codigo to ate
};

const Linha TABELA[] = {
    // What a send delivered. Brazil's 100 means nothing in Paraguay, nor 0260 in Brazil.
    {Estrada::ENVIO_BR, 0, Leitura::CONHECIDA, false},
    {Estrada::ENVIO_BR, 100, Leitura::CONHECIDA, false},
    {Estrada::ENVIO_BR, 107, Leitura::CONHECIDA, false},
    {Estrada::ENVIO_BR, LOTE_EM_CONTINGENCIA, Leitura::CONHECIDA, false},
    {Estrada::ENVIO_BR, 150, Leitura::CONHECIDA, false},
    {Estrada::ENVIO_BR, DUPLICIDADE, Leitura::DUPLICADA, false},
    {Estrada::ENVIO_BR, DESCONHECIDA, Leitura::INDEFINIDA, false},
    {Estrada::ENVIO_BR, QUALQUER, Leitura::RECUSADA, false},
    {Estrada::ENVIO_PY, DE_APROBADO, Leitura::CONHECIDA, true},
    {Estrada::ENVIO_PY, EVENTO_REGISTRADO, Leitura::CONHECIDA, true},
    {Estrada::ENVIO_PY, DESCONHECIDA, Leitura::INDEFINIDA, false},
    {Estrada::ENVIO_PY, QUALQUER, Leitura::RECUSADA, false},
    // What a query says: never received, or only the document's own
    // receipt (a cancellation is final whoever it names).
    {Estrada::CONSULTA_BR, NUNCA_RECEBIDO, Leitura::NUNCA_RECEBIDA, false},
    {Estrada::CONSULTA_BR, QUALQUER, Leitura::INDEFINIDA, false},
    {Estrada::CONSULTA_PY, CDC_INEXISTENTE, Leitura::NUNCA_RECEBIDA, false},
    {Estrada::CONSULTA_PY, 100, Leitura::CONHECIDA, true},
    {Estrada::CONSULTA_PY, QUALQUER, Leitura::INDEFINIDA, false},
    {Estrada::CONSULTA_RPS, NUNCA_RECEBIDO, Leitura::NUNCA_RECEBIDA, false},
    {Estrada::CONSULTA_RPS, QUALQUER, Leitura::CONHECIDA, true},
    // A device's answer to the call: its coupon, or a session it had used
    // already (the request was not processed: it goes on another session);
    // anything else is a refusal, nothing issued.
    {Estrada::DISPOSITIVO_VENDA, VENDA_EMITIDA, Leitura::CONHECIDA, true},
    {Estrada::DISPOSITIVO_VENDA, SESSAO_EM_USO, Leitura::NUNCA_RECEBIDA, false},
    {Estrada::DISPOSITIVO_VENDA, QUALQUER, Leitura::RECUSADA, false},
    {Estrada::DISPOSITIVO_CANCELAMENTO, CANCELAMENTO_EMITIDO, Leitura::CONHECIDA, true},
    {Estrada::DISPOSITIVO_CANCELAMENTO, SESSAO_EM_USO, Leitura::NUNCA_RECEBIDA, false},
    {Estrada::DISPOSITIVO_CANCELAMENTO, SESSAO_EM_USO_CANCELAMENTO, Leitura::NUNCA_RECEBIDA, false},
    {Estrada::DISPOSITIVO_CANCELAMENTO, QUALQUER, Leitura::RECUSADA, false},
    // The query of a session: that session's coupon; the session never
    // reached the device, or its request was refused (any other code of
    // the operation): nothing issued. Anything else, or another session's
    // answer, says nothing.
    {Estrada::SESSAO_VENDA, VENDA_EMITIDA, Leitura::CONHECIDA, true},
    {Estrada::SESSAO_VENDA, VENDA_EMITIDA + 1, Leitura::NUNCA_RECEBIDA, false, VENDA_EMITIDA + 999},
    {Estrada::SESSAO_VENDA, SESSAO_INEXISTENTE, Leitura::NUNCA_RECEBIDA, false},
    {Estrada::SESSAO_VENDA, QUALQUER, Leitura::INDEFINIDA, false},
    {Estrada::SESSAO_CANCELAMENTO, CANCELAMENTO_EMITIDO, Leitura::CONHECIDA, true},
    {Estrada::SESSAO_CANCELAMENTO, CANCELAMENTO_EMITIDO + 1, Leitura::NUNCA_RECEBIDA, false,
     CANCELAMENTO_EMITIDO + 999},
    {Estrada::SESSAO_CANCELAMENTO, SESSAO_INEXISTENTE, Leitura::NUNCA_RECEBIDA, false},
    {Estrada::SESSAO_CANCELAMENTO, QUALQUER, Leitura::INDEFINIDA, false},
};

}  // namespace

bool canceladoBR(int c) { return c == 101 || c == 151 || c == 135 || c == 155; }

bool situacaoFinalBR(int c) {
    switch (c) {
        case 100: case 150:                      // authorised
        case 110: case 301: case 302: case 303:  // denied
            return true;
        default:
            return canceladoBR(c);
    }
}

Leitura leResposta(Estrada estrada, const RespostaLida& r) {
    // An answer about another document says nothing of this one, "never
    // received" included.
    if (r.nomeia == Nomeia::OUTRO) return Leitura::INDEFINIDA;
    if (estrada == Estrada::ENVIO_BR && r.codigo == 105)
        return r.codigoLote == LOTE_EM_CONTINGENCIA ? Leitura::CONHECIDA : Leitura::RECUSADA;
    if (estrada == Estrada::CONSULTA_BR && situacaoFinalBR(r.codigo))
        return r.nomeia == Nomeia::ESTE || canceladoBR(r.codigo) ? Leitura::CONHECIDA : Leitura::INDEFINIDA;
    for (const Linha& l : TABELA) {
        if (l.estrada != estrada) continue;
        if (l.ate ? (r.codigo < l.codigo || r.codigo > l.ate) : (l.codigo != QUALQUER && l.codigo != r.codigo))
            continue;
        if (l.pedeRecibo && (!r.recibo || (l.leitura == Leitura::CONHECIDA && r.nomeia != Nomeia::ESTE)))
            return Leitura::INDEFINIDA;
        return l.leitura;
    }
    return Leitura::INDEFINIDA;
}
