#include <string>

#include "teste_nfe.h"

// The decrypted validity is reused only while both the stored text and the
// protection key are the same: a new key or a new stored value is read anew.
TEST_F(TesteNFe, ValidadeSegueTextoGuardadoEChave) {
    EXPECT_TRUE(geral.verificaValidadeCertificado(teste_nfe::CNPJ_EMIT, 2));
    EXPECT_TRUE(geral.verificaValidadeCertificado(teste_nfe::CNPJ_EMIT, 2));
    EXPECT_FALSE(geral.verificaValidadeCertificado(teste_nfe::CNPJ_EMIT, 1));
    EXPECT_FALSE(geral.verificaValidadeCertificado("99999999000191", 2));

    // The same stored text under another key does not decrypt.
    setenv("KOVRENA_CHAVE_PROTECAO", "ffeeddccbbaa99887766554433221100", 1);
    seguranca_esquece_segredos();
    EXPECT_FALSE(geral.verificaValidadeCertificado(teste_nfe::CNPJ_EMIT, 2));
    setenv("KOVRENA_CHAVE_PROTECAO", "000102030405060708090a0b0c0d0e0f", 1);
    seguranca_esquece_segredos();
    EXPECT_TRUE(geral.verificaValidadeCertificado(teste_nfe::CNPJ_EMIT, 2));

    // A value stored by another connection is seen at the next call.
    ConfigEmpresaDB db;
    Empresa* e = db.BuscaEmpresa(teste_nfe::CNPJ_EMIT, 2);
    ASSERT_NE(nullptr, e);
    guardaValidade(e, "2020-01-01T03:00:00-00:00|11222333000181");
    ASSERT_TRUE(db.AtualizaDadosConsultaCertificadoEmpresa(e));
    EXPECT_FALSE(geral.verificaValidadeCertificado(teste_nfe::CNPJ_EMIT, 2));
    guardaValidade(e, "2099-01-01T03:00:00-00:00|11222333000181");
    ASSERT_TRUE(db.AtualizaDadosConsultaCertificadoEmpresa(e));
    EXPECT_TRUE(geral.verificaValidadeCertificado(teste_nfe::CNPJ_EMIT, 2));
}
