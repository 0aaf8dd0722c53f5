// What the resend pass does with a stored document once its send answered:
// the answer table's reading of the code, then the pass's own rule.
#include <string>

#include <gtest/gtest.h>

#include "documents/leitura_resposta.h"
#include "service/passagem_reenvio.h"

namespace {

// One row of the table: the inputs of a single answer and the destination expected for it. Rows
// are filled by position, so the members' order is part of the table's format; exchanging two of
// the five bools would still compile and quietly test another case.
struct Caso {
    const char* nome;
    Estrada estrada;
    int codigo;
    // Code of the batch around the document's own code. It can decide alone: 105 is ENTREGUE under
    // batch 109 but RECUSADO under 104. The ENVIO_PY rows carry 0 here.
    int codigoLote;
    bool credenciais, incerta, foraDoAr, temCDC, temChave;
    DestinoReenvio esperado;
};

const DestinoReenvio CREDENCIAIS = DestinoReenvio::CREDENCIAIS, MANTIDO = DestinoReenvio::MANTIDO,
                     CONSULTA = DestinoReenvio::CONSULTA, ENTREGUE = DestinoReenvio::ENTREGUE,
                     AGUARDA = DestinoReenvio::AGUARDA, RECUSADO = DestinoReenvio::RECUSADO;

// Each answer a resend can meet, with what the document becomes: never
// dropped while its outcome is open, never sent again once the service has
// it, filed only on a refusal.
TEST(PassagemReenvio, CadaRespostaLevaODocumentoAoSeuDestino) {
    // Neighbouring rows differ in one input to show which one wins. Code 539 alone is RECUSADO;
    // with foraDoAr or incerta it is AGUARDA, with credenciais CREDENCIAIS. Refused credentials
    // also outrank a receipt of 100, while foraDoAr does not. Code 204 is CONSULTA when there is a
    // key to ask by, otherwise ENTREGUE.
    const Caso casos[] = {
        {"autorizada", Estrada::ENVIO_BR, 100, 104, false, false, false, false, false, ENTREGUE},
        {"autorizada num lote fora do ar", Estrada::ENVIO_BR, 100, 104, false, false, true, false, false, ENTREGUE},
        {"denegada", Estrada::ENVIO_BR, 150, 104, false, false, false, false, false, ENTREGUE},
        {"em contingencia no lote 109", Estrada::ENVIO_BR, 105, 109, false, false, false, false, false, ENTREGUE},
        {"105 fora do lote 109", Estrada::ENVIO_BR, 105, 104, false, false, false, false, false, RECUSADO},
        {"duplicidade com chave", Estrada::ENVIO_BR, 204, 104, false, false, false, false, true, CONSULTA},
        {"duplicidade numerada no envio", Estrada::ENVIO_BR, 204, 104, false, false, false, false, false, ENTREGUE},
        {"desconhecida na autoridade", Estrada::ENVIO_BR, 108, 104, false, false, false, false, false, AGUARDA},
        {"falha interna do servico", Estrada::ENVIO_BR, 999, 104, false, false, false, false, false, AGUARDA},
        {"rejeitada", Estrada::ENVIO_BR, 539, 104, false, false, false, false, false, RECUSADO},
        {"rejeitada fora do ar", Estrada::ENVIO_BR, 539, 104, false, false, true, false, false, AGUARDA},
        {"rejeitada sem leitura do desfecho", Estrada::ENVIO_BR, 539, 104, false, true, false, false, false, AGUARDA},
        {"chaves recusadas", Estrada::ENVIO_BR, 539, 104, true, false, false, false, false, CREDENCIAIS},
        {"chaves recusadas com recibo", Estrada::ENVIO_BR, 100, 104, true, false, false, false, false, CREDENCIAIS},
        {"evento registrado", Estrada::EVENTO_BR, 135, 128, false, false, false, false, false, ENTREGUE},
        {"inutilizacao ja feita", Estrada::EVENTO_BR, 206, 128, false, false, false, false, false, ENTREGUE},
        {"DE aprovado", Estrada::ENVIO_PY, 260, 0, false, false, false, false, false, ENTREGUE},
        {"CDC duplicado", Estrada::ENVIO_PY, 1001, 0, false, false, false, true, false, MANTIDO},
        {"evento ja registrado", Estrada::ENVIO_PY, 4003, 0, false, false, false, false, false, ENTREGUE},
        {"DE rechazado", Estrada::ENVIO_PY, 160, 0, false, false, false, false, false, RECUSADO},
    };
    for (const Caso& c : casos) {
        // EXPECT_EQ lets the loop go on after a mismatch, so the trace is what ties each failure
        // to its row.
        SCOPED_TRACE(c.nome);
        // Built anew for each row, so no answer or flag carries over from the row before.
        RespostaLida r;
        r.codigo = c.codigo;
        r.codigoLote = c.codigoLote;
        ItemReenvio item;
        // Only the road and the two codes pass through the answer table; the flags below go
        // straight to the pass's rule.
        item.leitura = leResposta(c.estrada, r);
        item.credenciaisRecusadas = c.credenciais;
        item.situacaoIncerta = c.incerta;
        item.foraDoAr = c.foraDoAr;
        item.temCDC = c.temCDC;
        item.temChave = c.temChave;
        // Compared as int, so a failure prints the numeric values of both destinations.
        EXPECT_EQ((int)destinoDoReenvio(item), (int)c.esperado);
    }
}

}  // namespace
