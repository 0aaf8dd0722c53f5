#ifndef KOVRENA_STANDINS_SERVICO_TRIBUTOS_H
#define KOVRENA_STANDINS_SERVICO_TRIBUTOS_H

#include <string>
#include <vector>

#include "servidor_http.h"

// The tax routes of the loopback stand-in: the cloud service's IBPT table
// download and the tax-reform calculator, with replies shaped as those
// services answer.
namespace standin {

extern const char* const CAMINHO_IBPT;          // "/aConfigEmissionOffline.aspx" (query "Type=IBPT")
extern const char* const CAMINHO_CALCULADORA;   // "/calculadora/regime-geral"

// One row of the IBPT reply; the rates go out as JSON numbers written as given.
struct LinhaIBPT {
    std::string ncm;
    std::string ex;
    std::string federal = "4.2";
    std::string importacao = "6";
    std::string estadual = "18";
    std::string municipal = "0";
    std::string inicio = "01/01/2025";
    std::string fim = "31/12/2025";
};

// The reply text: [{"Codigo":0,"Descricao":"OK","RetornoIBPT":[rows]}].
std::string respostaIBPT(const std::vector<LinhaIBPT>& linhas);
// n rows with NCM codes 10000000, 10000001, ...
std::string respostaIBPT(int n);
void rotaIBPT(ServidorHTTP& servidor, const Resposta& resposta);

// A calculator reply for n items: every item with IS and IBS/CBS groups
// (state 0.1000 %, municipal 0.0000 %, CBS 0.9000 %), bases of 10.005 and
// 20.005 alternating, and the totals.
std::string respostaCalculadora(int itens);
void rotaCalculadora(ServidorHTTP& servidor, const Resposta& resposta);

}  // namespace standin

#endif
