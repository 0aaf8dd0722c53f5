#ifndef KOVRENA_TESTS_SERVICE_EMPRESA_TESTE_H
#define KOVRENA_TESTS_SERVICE_EMPRESA_TESTE_H

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "KovrenaFramework.h"
#include "config/config_empresa.h"
#include "config/empresa.h"
#include "foundation/criptografia.h"
#include "foundation/digitos.h"
#include "nfe/teste_nfe.h"

// The configured Brazilian company (by its CNPJ) as the cloud's certificate
// and company answers leave it: a certificate valid until 2099, the CSC and
// the state's QR-code addresses; uf, when not 0, its state's code.
inline void habilitaEmpresaBR(const char* cnpj, int uf = 35) {
    ConfigEmpresaDB db;
    ASSERT_TRUE(db.Inicializa());
    Empresa* e = db.BuscaEmpresa(cnpj, 2);
    ASSERT_NE(e, nullptr);
    std::string validade = std::string("2099-01-01T03:00:00-00:00|") + cnpj;
    unsigned char* cifrado = nullptr;
    unsigned long n = 0;
    ASSERT_EQ(0, seguranca_criptografa_dados((unsigned char*)validade.c_str(), validade.size() + 1, &cifrado, &n));
    char* b = base64(cifrado, (long)n);
    snprintf(e->CERTIFICADOVALIDADE, sizeof(e->CERTIFICADOVALIDADE), "%s", b);
    free(b);
    free(cifrado);
    ASSERT_TRUE(db.AtualizaDadosConsultaCertificadoEmpresa(e));
    if (uf) e->UFCODIGO = uf;
    snprintf(e->URLQRCODE, sizeof(e->URLQRCODE), "%s", teste_nfe::URL_QR);
    snprintf(e->URLCONSCHAVE, sizeof(e->URLCONSCHAVE), "%s", teste_nfe::URL_CHAVE);
    snprintf(e->CSCSEFAZ, sizeof(e->CSCSEFAZ), "%s", teste_nfe::CSC);
    e->IDTOKENCSCSEFAZ = 1;
    snprintf(e->DATA_VIGENCIA_QRV3, sizeof(e->DATA_VIGENCIA_QRV3), "21001231");
    ASSERT_TRUE(db.AtualizaDadosEmpresaBR(e));
}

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

// The Paraguayan road pointed at a service stand-in at url (its CA in
// arquivoCA): emission, events, queries and login; test environment,
// contingency kept.
inline void apontaServicoPY(const std::string& url, const std::string& arquivoCA) {
    const std::pair<const char*, std::string> chaves[] = {
        {"AMBIENTE", "2"},
        {"TIPO_CONTINGENCIA", "1"},
        {"WS_ARQUIVO_CA", arquivoCA},
        {"URLEmisionFW", url + "/aemisionfw.aspx"},
        {"URLEvento", url + "/aeventos.aspx"},
        {"URLConsulta", url + "/aconsulta.aspx"},
        {"GET_TOKEN_KOVRENA", url + "/oauth2/framework/auth"},
    };
    for (const auto& c : chaves) ASSERT_EQ(1, KovrenaFramework_Configura(c.first, c.second.c_str())) << c.first;
}

// The activities the tests' company has.
constexpr const char* ATIVIDADES_PY = "46510#COMERCIO AL POR MAYOR DE EQUIPOS";

#endif
