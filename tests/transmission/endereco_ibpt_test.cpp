// The IBPT download address: the Brazilian base of the environment, or the override.
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "config/configura.h"
#include "config/teste_config.h"
#include "transmission/endereco_api.h"

namespace {

// Takes ownership of the heap string the address functions return, so the caller must not use it
// again. A null becomes "<null>", which fails the comparison instead of breaking std::string.
std::string texto(char* heap) {
    std::string s = heap ? heap : "<null>";
    free(heap);
    return s;
}

using EnderecoIBPT = TesteConfig;

// Ambiente 1 gives the production base; 2 and 0 both give homologation.
TEST_F(EnderecoIBPT, BasePorAmbienteOuSobreposicao) {
    const std::string caminho = "/aConfigEmissionOffline.aspx?Type=IBPT";
    EXPECT_EQ(std::string(EnderecoAPI::API_BR_PRODUCAO) + caminho, texto(EnderecoAPI::getEnderecoIBPT(1, &config())));
    EXPECT_EQ(std::string(EnderecoAPI::API_BR_HOMOLOGACAO) + caminho, texto(EnderecoAPI::getEnderecoIBPT(2, &config())));
    EXPECT_EQ(std::string(EnderecoAPI::API_BR_HOMOLOGACAO) + caminho, texto(EnderecoAPI::getEnderecoIBPT(0, &config())));
    // The four characters of "http" are too short to count as an override, so the built-in address
    // stays.
    config().GravaParametro("URLIBPT", "http");
    EXPECT_EQ(std::string(EnderecoAPI::API_BR_PRODUCAO) + caminho, texto(EnderecoAPI::getEnderecoIBPT(1, &config())));
    // A longer value replaces base and path together; nothing is appended.
    config().GravaParametro("URLIBPT", "https://outro/ibpt?Type=IBPT");
    EXPECT_EQ("https://outro/ibpt?Type=IBPT", texto(EnderecoAPI::getEnderecoIBPT(1, &config())));
}

}  // namespace
