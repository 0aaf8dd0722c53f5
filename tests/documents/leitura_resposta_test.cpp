#include <gtest/gtest.h>

#include "documents/leitura_resposta.h"

namespace {

struct Caso {
    const char* nome;
    Estrada estrada;
    int codigo;
    int codigoLote;
    Nomeia nomeia;
    bool recibo;
    Leitura esperada;
};

const Caso CASOS[] = {
    // A send's receipt, by its country's codes.
    {"BR autorizado", Estrada::ENVIO_BR, 100, 100, Nomeia::ESTE, true, Leitura::CONHECIDA},
    {"BR autorizado fora do prazo", Estrada::ENVIO_BR, 150, 100, Nomeia::ESTE, true, Leitura::CONHECIDA},
    {"BR lote em contingencia", Estrada::ENVIO_BR, 105, 109, Nomeia::ESTE, true, Leitura::CONHECIDA},
    {"BR 105 em outro lote", Estrada::ENVIO_BR, 105, 100, Nomeia::ESTE, true, Leitura::RECUSADA},
    {"BR duplicidade", Estrada::ENVIO_BR, 204, 100, Nomeia::ESTE, true, Leitura::DUPLICADA},
    {"BR situacao desconhecida", Estrada::ENVIO_BR, 108, 100, Nomeia::ESTE, false, Leitura::INDEFINIDA},
    {"BR rejeicao", Estrada::ENVIO_BR, 539, 100, Nomeia::ESTE, true, Leitura::RECUSADA},
    {"BR 0260 nao e codigo do Brasil", Estrada::ENVIO_BR, 260, 100, Nomeia::ESTE, true, Leitura::RECUSADA},
    {"BR recibo de outro documento", Estrada::ENVIO_BR, 100, 100, Nomeia::OUTRO, true, Leitura::INDEFINIDA},
    {"PY aprobado", Estrada::ENVIO_PY, 260, 100, Nomeia::ESTE, true, Leitura::CONHECIDA},
    {"PY evento registrado", Estrada::ENVIO_PY, 600, 100, Nomeia::ESTE, true, Leitura::CONHECIDA},
    {"PY aprobado sin recibo", Estrada::ENVIO_PY, 260, 100, Nomeia::ESTE, false, Leitura::INDEFINIDA},
    {"PY 100 nao e codigo do Paraguai", Estrada::ENVIO_PY, 100, 100, Nomeia::ESTE, true, Leitura::RECUSADA},
    {"PY rechazo", Estrada::ENVIO_PY, 1001, 100, Nomeia::ESTE, true, Leitura::RECUSADA},
    {"PY situacion desconocida", Estrada::ENVIO_PY, 108, 100, Nomeia::ESTE, true, Leitura::INDEFINIDA},
    // A query by key: only the document's own receipt, or "never received".
    {"consulta nunca recebido", Estrada::CONSULTA_BR, 217, 0, Nomeia::NINGUEM, false, Leitura::NUNCA_RECEBIDA},
    {"consulta 217 de outra chave", Estrada::CONSULTA_BR, 217, 0, Nomeia::OUTRO, true, Leitura::INDEFINIDA},
    {"consulta autorizada", Estrada::CONSULTA_BR, 100, 0, Nomeia::ESTE, true, Leitura::CONHECIDA},
    {"consulta autorizada sem nomear", Estrada::CONSULTA_BR, 100, 0, Nomeia::NINGUEM, true, Leitura::INDEFINIDA},
    {"consulta denegada", Estrada::CONSULTA_BR, 302, 0, Nomeia::ESTE, true, Leitura::CONHECIDA},
    {"consulta cancelada sem nomear", Estrada::CONSULTA_BR, 101, 0, Nomeia::NINGUEM, true, Leitura::CONHECIDA},
    {"consulta cancelada de outra", Estrada::CONSULTA_BR, 135, 0, Nomeia::OUTRO, true, Leitura::INDEFINIDA},
    {"consulta outro codigo", Estrada::CONSULTA_BR, 656, 0, Nomeia::ESTE, true, Leitura::INDEFINIDA},
    {"consulta 204", Estrada::CONSULTA_BR, 204, 0, Nomeia::ESTE, true, Leitura::INDEFINIDA},
    {"CDC inexistente", Estrada::CONSULTA_PY, 420, 0, Nomeia::NINGUEM, false, Leitura::NUNCA_RECEBIDA},
    {"CDC com sua entrada", Estrada::CONSULTA_PY, 100, 0, Nomeia::ESTE, true, Leitura::CONHECIDA},
    {"CDC sem entrada", Estrada::CONSULTA_PY, 100, 0, Nomeia::NINGUEM, false, Leitura::INDEFINIDA},
    {"CDC outro codigo", Estrada::CONSULTA_PY, 999, 0, Nomeia::ESTE, true, Leitura::INDEFINIDA},
    {"RPS nunca recebido", Estrada::CONSULTA_RPS, 217, 0, Nomeia::NINGUEM, false, Leitura::NUNCA_RECEBIDA},
    {"RPS 217 de outro RPS", Estrada::CONSULTA_RPS, 217, 0, Nomeia::OUTRO, true, Leitura::INDEFINIDA},
    {"RPS recibo que o nomeia", Estrada::CONSULTA_RPS, 100, 0, Nomeia::ESTE, true, Leitura::CONHECIDA},
    {"RPS recibo de outro", Estrada::CONSULTA_RPS, 100, 0, Nomeia::OUTRO, true, Leitura::INDEFINIDA},
    {"RPS recibo que nao nomeia", Estrada::CONSULTA_RPS, 100, 0, Nomeia::NINGUEM, true, Leitura::INDEFINIDA},
    {"RPS sem recibo", Estrada::CONSULTA_RPS, 100, 0, Nomeia::ESTE, false, Leitura::INDEFINIDA},
    // A SAT/MFE device: the call's answer, then the query of its session.
    {"venda emitida", Estrada::DISPOSITIVO_VENDA, 6000, 0, Nomeia::ESTE, true, Leitura::CONHECIDA},
    {"venda emitida sem CF-e legivel", Estrada::DISPOSITIVO_VENDA, 6000, 0, Nomeia::ESTE, false, Leitura::INDEFINIDA},
    {"venda em sessao usada", Estrada::DISPOSITIVO_VENDA, 6097, 0, Nomeia::ESTE, false, Leitura::NUNCA_RECEBIDA},
    {"venda recusada", Estrada::DISPOSITIVO_VENDA, 6010, 0, Nomeia::ESTE, false, Leitura::RECUSADA},
    {"venda com codigo de cancelamento", Estrada::DISPOSITIVO_VENDA, 7000, 0, Nomeia::ESTE, true, Leitura::RECUSADA},
    {"cancelamento emitido", Estrada::DISPOSITIVO_CANCELAMENTO, 7000, 0, Nomeia::ESTE, true, Leitura::CONHECIDA},
    {"cancelamento em sessao usada", Estrada::DISPOSITIVO_CANCELAMENTO, 7097, 0, Nomeia::ESTE, false,
     Leitura::NUNCA_RECEBIDA},
    {"cancelamento em sessao usada (06097)", Estrada::DISPOSITIVO_CANCELAMENTO, 6097, 0, Nomeia::ESTE, false,
     Leitura::NUNCA_RECEBIDA},
    {"cancelamento recusado", Estrada::DISPOSITIVO_CANCELAMENTO, 7004, 0, Nomeia::ESTE, false, Leitura::RECUSADA},
    {"sessao com a venda", Estrada::SESSAO_VENDA, 6000, 0, Nomeia::ESTE, true, Leitura::CONHECIDA},
    {"sessao com a venda sem CF-e", Estrada::SESSAO_VENDA, 6000, 0, Nomeia::ESTE, false, Leitura::INDEFINIDA},
    {"sessao de outra venda", Estrada::SESSAO_VENDA, 6000, 0, Nomeia::OUTRO, true, Leitura::INDEFINIDA},
    {"sessao com a venda recusada", Estrada::SESSAO_VENDA, 6010, 0, Nomeia::ESTE, false, Leitura::NUNCA_RECEBIDA},
    {"sessao de outra venda recusada", Estrada::SESSAO_VENDA, 6010, 0, Nomeia::OUTRO, false, Leitura::INDEFINIDA},
    {"sessao inexistente", Estrada::SESSAO_VENDA, 11003, 0, Nomeia::ESTE, false, Leitura::NUNCA_RECEBIDA},
    {"sessao sem resposta util", Estrada::SESSAO_VENDA, 11002, 0, Nomeia::ESTE, false, Leitura::INDEFINIDA},
    {"sessao de venda consultada por cancelamento", Estrada::SESSAO_CANCELAMENTO, 6000, 0, Nomeia::ESTE, true,
     Leitura::INDEFINIDA},
    {"sessao com o cancelamento", Estrada::SESSAO_CANCELAMENTO, 7000, 0, Nomeia::ESTE, true, Leitura::CONHECIDA},
    {"sessao com o cancelamento recusado", Estrada::SESSAO_CANCELAMENTO, 7005, 0, Nomeia::ESTE, false,
     Leitura::NUNCA_RECEBIDA},
};

}  // namespace

TEST(LeituraResposta, TabelaPorEstradaECodigo) {
    for (const Caso& c : CASOS) {
        RespostaLida r;
        r.codigo = c.codigo;
        r.codigoLote = c.codigoLote;
        r.nomeia = c.nomeia;
        r.recibo = c.recibo;
        EXPECT_EQ(static_cast<int>(leResposta(c.estrada, r)), static_cast<int>(c.esperada)) << c.nome;
    }
}
