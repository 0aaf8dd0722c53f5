/*
 * Checks that consultaTabelaIBPT clears its pending mark both with the calculation parameter at 0
 * and with a table path configured, and that it leaves an unset mark unset.
 */
#include <string>

#include "KovrenaFramework.h"
#include "config/estado.h"
#include "service/gerenciamento.h"
#include "service/gerente_documentos.h"
#include "teste_servico.h"

namespace {

using ConsultaIBPT = TesteServico;
using G = GerenteDocumentos;

TEST_F(ConsultaIBPT, MarcaLimpaQuandoAVerificacaoResponde) {
    KovrenaFramework_ConfiguraDados("x");
    // Clears bits 0 to 31, so a mark left by the configuration call above cannot affect the first
    // expectation.
    for (int b = 0; b < 32; b++) gerente.resetConsultasPendentes(b);
    // Without its mark nothing is asked.
    geral.config.GravaParametro("LEI_DO_IMPOSTO_CALCULAR_VALORES", "0");
    gerente.consultaTabelaIBPT();
    EXPECT_FALSE(gerente.isConsultaPendente(G::CONSULTA_IBPT));
    // Switched off or with the host's own file, the verification answers 1: the mark goes.
    gerente.setConsultasPendentes(G::CONSULTA_IBPT);
    gerente.consultaTabelaIBPT();
    EXPECT_FALSE(gerente.isConsultaPendente(G::CONSULTA_IBPT));
    geral.config.GravaParametro("LEI_DO_IMPOSTO_CALCULAR_VALORES", "1");
    geral.config.GravaParametro("LEI_DO_IMPOSTO_ARQUIVO", "/tabela/propria.cfg");
    // The call above removed the mark, so it must be set again for this case to prove anything.
    gerente.setConsultasPendentes(G::CONSULTA_IBPT);
    gerente.consultaTabelaIBPT();
    EXPECT_FALSE(gerente.isConsultaPendente(G::CONSULTA_IBPT));
    EXPECT_EQ(0, geral.threadIBPTIniciada);
}

}  // namespace
