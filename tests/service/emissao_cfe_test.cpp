#include <string>

#include "KovrenaFramework.h"
#include "config/config_empresa.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "teste_servico.h"
#include "transmission/teste_dispositivo.h"

namespace {

using namespace teste_dispositivo;

class EmissaoCFe : public TesteServico {};

// A CF-e sale handed to the library goes through the engine to the SAT
// vendor library named in "DLLSAT" and comes back with the issued coupon,
// which is also kept for the export to the cloud.
TEST_F(EmissaoCFe, VendaChegaAoSATEVoltaComOCupom) {
    // The register keeps the database path it was made with.
    esqueceEmpresas();
    {
        ConfigEmpresaDB db;
        ASSERT_TRUE(db.Inicializa());
        ASSERT_TRUE(db.InsereEmpresa(2, "11222333000181", "11222333000181", nullptr, nullptr, "a", "p"));
        Empresa* e = db.BuscaEmpresa("11222333000181", 2);
        ASSERT_NE(e, nullptr);
        snprintf(e->SAT_CODATIVACAO, sizeof e->SAT_CODATIVACAO, "%s", CODIGO_SAT);
        ASSERT_TRUE(db.AtualizaDadosSAT(e));
    }
    geral.config.GravaParametro("DLLSAT", standin::caminhoSAT());
    geral.config.GravaParametro("AMBIENTE", "2");
    standin::DispositivoFiscal sat(standin::caminhoSAT());
    ASSERT_TRUE(sat.carregado());
    sat.responde(resposta("06000", "0000", "Emitido com sucesso"));

    std::string venda = cfeVenda();
    char* r = KovrenaFramework_EmiteDocumento(&venda[0], nullptr);
    std::string retorno = r ? r : "";
    auto chamadas = sat.chamadas();
    ASSERT_EQ(chamadas.size(), 1u) << logs(app);
    EXPECT_EQ(chamadas[0].funcao, "EnviarDadosVenda");
    EXPECT_EQ(chamadas[0].codigo, CODIGO_SAT);
    EXPECT_NE(chamadas[0].dados.find("<signAC>SGR-SAT</signAC>"), std::string::npos);
    EXPECT_NE(retorno.find(CHAVE), std::string::npos) << retorno;
    EXPECT_NE(retorno.find("105"), std::string::npos) << retorno;
    std::string log = logs(app);
    EXPECT_NE(log.find("ComunicaSAT::executa - iniciando"), std::string::npos);
    EXPECT_EQ(log.find(CODIGO_SAT), std::string::npos);
}

}  // namespace
