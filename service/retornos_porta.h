#ifndef KOVRENA_SERVICE_RETORNOS_PORTA_H
#define KOVRENA_SERVICE_RETORNOS_PORTA_H

#include <stddef.h>

#include <string>

// Replies of command-port emissions that did not reach their client whole.
// The documents were issued all the same: the reply is kept, owner-only and
// synced, in the base folder's "RetornosPorta", named by the SHA-256 of the
// request, so that a client sending the very same request again gets that
// reply instead of a second emission. At most RETORNOS_PORTA_MAXIMO are
// kept, none older than RETORNO_PORTA_IDADE_MAXIMA_S; one goes once
// delivered.
const int RETORNOS_PORTA_MAXIMO = 32;
const long RETORNO_PORTA_IDADE_MAXIMA_S = 1800;
const char* const PASTA_RETORNOS_PORTA = "RetornosPorta";

// One emission request of the port, while it runs: the same request on
// another connection waits for it to end (and then finds its kept reply).
class RequisicaoPorta {
public:
    RequisicaoPorta(const char* dados, size_t tamanho);
    ~RequisicaoPorta();
    RequisicaoPorta(const RequisicaoPorta&) = delete;
    RequisicaoPorta& operator=(const RequisicaoPorta&) = delete;

    // The reply kept for this very request; false when there is none.
    bool retornoRetido(std::string* texto);
    // That reply reached its client: it goes, and what its emission left in
    // the ledger for delivery is delivered.
    void retidoEntregue();
    // This thread's reply did not reach its client: texto is kept for the
    // next identical request, with what the reply would have delivered in
    // the ledger (kept there meanwhile). False when it could not be kept.
    bool retem(const char* texto);

    const std::string& chave() const { return chaveRequisicao; }

private:
    std::string chaveRequisicao;   // lower-case hexadecimal SHA-256
};

#endif
