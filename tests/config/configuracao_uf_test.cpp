#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "config/configuracao_uf.h"
#include "config/empresa.h"
#include "foundation/fila.h"

namespace {

std::string texto(char* heap) {
    std::string r = heap ? heap : "<null>";
    free(heap);
    return r;
}

}  // namespace

TEST(ConfiguracaoUF, CodigoESigla) {
    configuracao_uf uf;
    EXPECT_EQ(0u, uf.codigo);
    EXPECT_STREQ("", uf.leUF());
    uf.configura(35, nullptr);
    EXPECT_STREQ("35", uf.leCodigoUF());
    EXPECT_STREQ("SP", uf.leUF());
    EXPECT_TRUE(uf.isCodigo(35));
    EXPECT_TRUE(uf.isUF("SP"));
    uf.configura(0, "MGX");
    EXPECT_EQ(35u, uf.codigo);
    EXPECT_STREQ("MG", uf.leUF());
    uf.configura(99, nullptr);   // outside the state table: abbreviation stays
    EXPECT_STREQ("99", uf.leCodigoUF());
    EXPECT_STREQ("MG", uf.leUF());
    uf.configura(5, nullptr);
    EXPECT_STREQ("05", uf.leCodigoUF());
    EXPECT_STREQ("4.00", configuracao_uf::leVersaoCorrente());
}

TEST(ConfiguracaoUF, ParametrosPorNomeECopiaDaMesmaUF) {
    configuracao_uf uf;
    uf.configura(41, nullptr);
    EXPECT_TRUE(uf.configuraParametro("tpAmb", "2"));
    EXPECT_EQ(2, uf.tpAmb);
    EXPECT_TRUE(uf.configuraParametro("idToken", "000001"));
    EXPECT_EQ(1, uf.idToken);
    EXPECT_TRUE(uf.configuraParametro("contingenciaOffline", "1"));
    EXPECT_TRUE(uf.configuraParametro("imprimirUmaViaContingencia", "1"));
    EXPECT_TRUE(uf.configuraParametro("idTokenNFCe", "7"));
    EXPECT_TRUE(uf.configuraParametro("CSC", std::string(200, 'c').c_str()));
    EXPECT_EQ(127u, strlen(uf.CSC));
    EXPECT_TRUE(uf.configuraParametro("CSCNFCe", "csc-nfce"));
    EXPECT_TRUE(uf.configuraParametro("qrcode", std::string(2000, 'q').c_str()));
    EXPECT_EQ(1023u, strlen(uf.qrcode));
    EXPECT_TRUE(uf.configuraParametro("consultaChave", "https://consulta"));
    EXPECT_TRUE(uf.configuraParametro("chaveAcesso", "acesso"));
    EXPECT_TRUE(uf.configuraParametro("chaveParceiro", "parceiro"));
    EXPECT_TRUE(uf.configuraParametro("chaveParceiro", "parceiro2"));
    EXPECT_STREQ("parceiro2", uf.chaveParceiro);
    EXPECT_FALSE(uf.configuraParametro("desconhecido", "9"));
    EXPECT_FALSE(uf.configuraParametro(nullptr, "9"));
    EXPECT_TRUE(uf.configuraParametro("tpAmb", nullptr));
    EXPECT_EQ(0, uf.tpAmb);

    configuracao_uf outra;
    outra.configura(41, nullptr);
    outra.set(&uf);
    EXPECT_STREQ("acesso", outra.chaveAcesso);
    EXPECT_STREQ("parceiro2", outra.chaveParceiro);
    EXPECT_STREQ("csc-nfce", outra.CSCNFCe);
    EXPECT_STREQ("https://consulta", outra.consultaChave);
    EXPECT_EQ(7, outra.idTokenNFCe);
    EXPECT_EQ(1, outra.contingenciaOffline);

    configuracao_uf diferente;
    diferente.configura(35, nullptr);
    diferente.set(&uf);
    EXPECT_EQ(nullptr, diferente.chaveAcesso);
    EXPECT_EQ(0, diferente.idTokenNFCe);
}

TEST(ConfiguracaoUF, WebServicesEAtividades) {
    configuracao_uf uf;
    configuracao_webservice* ws = new configuracao_webservice();
    ws->configura("NFeAutorizacao", "4.00", "https://a");
    ws->configura(nullptr, nullptr, "https://b");
    uf.insereWebService(ws);
    configuracao_webservice* incompleto = new configuracao_webservice();
    incompleto->configura("NFeStatusServico", nullptr, "https://c");
    uf.insereWebService(incompleto);
    EXPECT_STREQ("https://b", uf.buscaWebService("NFeAutorizacao", "4.00"));
    EXPECT_EQ(nullptr, uf.buscaWebService("NFeAutorizacao", "3.10"));
    EXPECT_EQ(nullptr, uf.buscaWebService("NFeStatusServico", "4.00"));
    EXPECT_EQ(nullptr, uf.buscaWebService(nullptr, "4.00"));

    configuracao_atividadesEconomicas a;
    a.configura("47111", "Comercio");
    uf.insereActividadeEconomica(&a);   // not owned: destroyed by this test
    EXPECT_EQ(1, Fila::length(uf.buscaActividadesEconomicas()));
}

TEST(ConfiguracaoUF, ResponsavelTecnicoEmTexto) {
    responsavel_tecnico r;
    EXPECT_EQ("|||||", texto(r.getString()));
    r.setCNPJ("12345678000195");
    r.setFone("1133334444");
    EXPECT_EQ("12345678000195|||1133334444||", texto(r.getString()));
    r.setString("1|2|3");
    EXPECT_EQ("1|2|3|1133334444||", texto(r.getString()));
    r.setString("a|b|c|d|e|f|g");
    EXPECT_EQ("a|b|c|d|e|f", texto(r.getString()));
    r.setContato("");
    EXPECT_EQ(nullptr, r.Contato);

    configuracao_uf uf;
    EXPECT_FALSE(uf.responsavelTecnicoDisponivel());
    uf.responsavel = new responsavel_tecnico();
    uf.responsavel->setString("12345678000195|Fulano|f@x|1133334444");
    EXPECT_TRUE(uf.responsavelTecnicoDisponivel());
    uf.responsavel->setEmail(nullptr);
    EXPECT_FALSE(uf.responsavelTecnicoDisponivel());
}
