#ifndef KOVRENA_TESTS_SERVICE_EMPRESA_PY_TESTE_H
#define KOVRENA_TESTS_SERVICE_EMPRESA_PY_TESTE_H

#include <stdio.h>

#include <gtest/gtest.h>

#include "config/config_empresa.h"
#include "config/empresa.h"

// The configured Paraguayan company (by its key) as the company query would
// have left it: CSC, establishment, RUC check digit, billing system,
// HusoFech -03:00 and these economic activities; horaConsulta, when given,
// is the time of that query.
inline void completaEmpresaPY(const char* cadastro, const char* atividades, const char* horaConsulta = nullptr) {
    ConfigEmpresaDB db;
    ASSERT_TRUE(db.Inicializa());
    Empresa* e = db.BuscaEmpresa(cadastro, 2);
    ASSERT_NE(e, nullptr);
    snprintf(e->CSCSEFAZ, sizeof(e->CSCSEFAZ), "ABCD0000000000000000000000000000");
    e->IDTOKENCSCSEFAZ = 1;
    snprintf(e->COD_ESTABLECIMIENTO, sizeof(e->COD_ESTABLECIMIENTO), "001");
    snprintf(e->NUM_RUC_DV, sizeof(e->NUM_RUC_DV), "1");
    snprintf(e->COD_SISTEMA_FACTURACION, sizeof(e->COD_SISTEMA_FACTURACION), "1");
    snprintf(e->HUSO_FECH, sizeof(e->HUSO_FECH), "-03:00");
    snprintf(e->LST_ATIVIDADES_ECONOMICAS, sizeof(e->LST_ATIVIDADES_ECONOMICAS), "%s", atividades);
    if (horaConsulta)
        snprintf(e->DATAHORACONSULTACADASTRO, sizeof(e->DATAHORACONSULTACADASTRO), "%s", horaConsulta);
    ASSERT_TRUE(db.AtualizaDadosEmpresaPY(e));
}

// The activities the tests' company has.
constexpr const char* ATIVIDADES_PY = "46510#COMERCIO AL POR MAYOR DE EQUIPOS";

#endif
