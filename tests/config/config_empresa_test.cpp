#include <gtest/gtest.h>

#include <dirent.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/config_empresa.h"
#include "config/empresa.h"
#include "foundation/fila.h"
#include "teste_config.h"

namespace {

// The columns of EMPRESA2 in their order, as the table is documented.
const char* const colunasEmpresa2[49][2] = {
    {"NUMERO_CADASTRO", "CHAR(30) NOT NULL"},
    {"AMBIENTE", "INT NOT NULL"},
    {"CHAVEACESSSO", "CHAR(100) NOT NULL"},
    {"CHAVEPARCEIRO", "CHAR(100) NOT NULL"},
    {"CNPJ", "CHAR(15) DEFAULT ''"},
    {"CERTIFICADOVALIDADE", "CHAR(100) DEFAULT ''"},
    {"IMPRIMIRUMAVIACONTINGENCIA", "INT DEFAULT 0"},
    {"NTEMVIGOR", "CHAR(200) DEFAULT ''"},
    {"UFCODIGO", "INT DEFAULT 0"},
    {"RESPONSAVELTECNICO_CNPJ", "CHAR(15) DEFAULT ''"},
    {"RESPONSAVELTECNICO_CONTATO", "CHAR(100) DEFAULT ''"},
    {"RESPONSAVELTECNICO_EMAIL", "CHAR(100) DEFAULT ''"},
    {"RESPONSAVELTECNICO_FONE", "CHAR(20) DEFAULT ''"},
    {"RESPONSAVELTECNICO_IDCSRT", "CHAR(10) DEFAULT ''"},
    {"RESPONSAVELTECNICO_CSRT", "CHAR(50) DEFAULT ''"},
    {"URLQRCODE", "CHAR(1100) DEFAULT ''"},
    {"URLCONSCHAVE", "CHAR(1100) DEFAULT ''"},
    {"IDTOKENCSCSEFAZ", "INT DEFAULT 0"},
    {"CSCSEFAZ", "CHAR(200) DEFAULT ''"},
    {"CSCNFCE", "CHAR(200) DEFAULT ''"},
    {"IDTOKENNFCE", "INT DEFAULT 0"},
    {"NFCE_MODELODANFE", "INT DEFAULT 0"},
    {"NFCE_FORMATODANFE", "INT DEFAULT 0"},
    {"NFCE_IMPACRESCDESCITENS", "INT DEFAULT 0"},
    {"NFCE_IMPCPFDESTMASC", "INT DEFAULT 0"},
    {"NFCE_NAOIMPENDERDEST", "INT DEFAULT 0"},
    {"SAT_CODATIVACAO", "CHAR(50) DEFAULT ''"},
    {"SAT_SWHOUSECNPJ", "CHAR(15) DEFAULT ''"},
    {"SAT_SWHOUSEASSINATURA", "CHAR(350) DEFAULT ''"},
    {"MFE_CODATIVACAO", "CHAR(50) DEFAULT ''"},
    {"MFE_SWHOUSECNPJ", "CHAR(15) DEFAULT ''"},
    {"MFE_SWHOUSEASSINATURA", "CHAR(350) DEFAULT ''"},
    {"DATAHORACONSULTACADASTRO", "CHAR(15) DEFAULT ''"},
    {"DATAHORACONSULTAVALIDADECERTIFICADO", "CHAR(15) DEFAULT ''"},
    {"RUC", "CHAR(15) DEFAULT ''"},
    {"COD_INTEGRACION", "CHAR(4) DEFAULT ''"},
    {"COD_ESTABLECIMIENTO", "CHAR(4) DEFAULT ''"},
    {"NUM_RUC_DV", "CHAR(2) DEFAULT ''"},
    {"COD_SISTEMA_FACTURACION", "CHAR(2) DEFAULT ''"},
    {"HUSO_FECH", "CHAR(7) DEFAULT ''"},
    {"COD_TIPO_REGIMEN_EMISOR", "CHAR(3) DEFAULT ''"},
    {"LST_ATIVIDADES_ECONOMICAS", "CHAR(2000) DEFAULT ''"},
    {"PKCS12_PRIV_KEY", "CHAR(10000) DEFAULT ''"},
    {"DATA_VIGENCIA_QRV3", "CHAR(9) DEFAULT ''"},
    {"DATA_VIGENCIA_RTCGERAL", "CHAR(9) DEFAULT ''"},
    {"DATA_VIGENCIA_RTCNFCE", "CHAR(9) DEFAULT ''"},
    {"DATA_VIGENCIA_RTCNFE", "CHAR(9) DEFAULT ''"},
    {"DATA_VIGENCIA_RTCNFSE", "CHAR(9) DEFAULT ''"},
    {"DATA_EXPIRACAO_CERTIFICADO", "CHAR(15) DEFAULT ''"},
};

// The table as a release before the certificate and tax-reform columns made it.
std::string ddlEmpresa2Antiga() {
    std::string sql = "CREATE TABLE EMPRESA2(";
    for (int i = 0; i < 42; i++) sql += std::string(colunasEmpresa2[i][0]) + " " + colunasEmpresa2[i][1] + ", ";
    return sql + "PRIMARY KEY (NUMERO_CADASTRO, AMBIENTE));";
}

class ConfigEmpresaTeste : public TesteConfig {
protected:
    std::string banco() const { return app + "ConfigEmpresa.db"; }

    // Runs SQL through the sqlite3 command line, as an older release's
    // database would have been written by another program.
    std::string sqliteCLI(const std::string& sql) {
        escreverArquivo(raiz + "fixture.sql", sql);
        return saidaComando("sqlite3 -batch '" + banco() + "' < '" + raiz + "fixture.sql' 2>&1");
    }
    std::string colunas() { return sqliteCLI("SELECT group_concat(name, ',') FROM pragma_table_info('EMPRESA2');"); }
    static std::string colunasEsperadas(int n) {
        std::string r;
        for (int i = 0; i < n; i++) r += std::string(i ? "," : "") + colunasEmpresa2[i][0];
        return r;
    }
};

}  // namespace

TEST_F(ConfigEmpresaTeste, MaquinaNovaCriaTabelaCompletaSoDoDono) {
    ConfigEmpresaDB db;
    ASSERT_TRUE(db.Inicializa());
    EXPECT_EQ(colunasEsperadas(49), colunas());
    struct stat st;
    ASSERT_EQ(0, stat(banco().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_TRUE(db.Inicializa());
    EXPECT_EQ(colunasEsperadas(49), colunas());
}

TEST_F(ConfigEmpresaTeste, TabelaDeVersaoAnteriorGanhaAsSeteColunasEmOrdem) {
    ASSERT_EQ("", sqliteCLI(ddlEmpresa2Antiga() +
                            "INSERT INTO EMPRESA2 (NUMERO_CADASTRO, AMBIENTE, CHAVEACESSSO, CHAVEPARCEIRO, CNPJ, UFCODIGO) "
                            "VALUES ('12345678000195', 2, 'acesso', 'parceiro', '12345678000195', 35);"));
    EXPECT_EQ(colunasEsperadas(42), colunas());
    {
        // Before the upgrade its rows are not companies yet.
        ConfigEmpresaDB db;
        EXPECT_EQ(nullptr, db.BuscaEmpresa((char*)"12345678000195", 2));
    }
    ConfigEmpresaDB db;
    ASSERT_TRUE(db.Inicializa());
    EXPECT_EQ(colunasEsperadas(49), colunas());
    Empresa* e = db.BuscaEmpresa("12345678000195", 2);
    ASSERT_NE(nullptr, e);
    EXPECT_STREQ("acesso", e->CHAVEACESSSO);
    EXPECT_EQ(35, e->UFCODIGO);
    EXPECT_STREQ("", e->PKCS12_PRIV_KEY);
    EXPECT_STREQ("", e->DATA_VIGENCIA_QRV3);
    EXPECT_STREQ("", e->DATA_EXPIRACAO_CERTIFICADO);
    // Filled with the empty text, not left NULL.
    EXPECT_EQ("1", sqliteCLI("SELECT count(*) FROM EMPRESA2 WHERE DATA_EXPIRACAO_CERTIFICADO = '';"));
    // Once is enough.
    ASSERT_TRUE(db.Inicializa());
    EXPECT_EQ(colunasEsperadas(49), colunas());
}

TEST_F(ConfigEmpresaTeste, TabelaEmpresaAntigaConvertidaUmaVez) {
    std::string ddl = "CREATE TABLE EMPRESA(CNPJ CHAR(15) PRIMARY KEY NOT NULL, AMBIENTE INT NOT NULL, "
                      "CHAVEACESSSO CHAR(100) NOT NULL, CHAVEPARCEIRO CHAR(100) NOT NULL";
    for (int i = 5; i <= 32; i++) ddl += ", EXTRA" + std::to_string(i) + " CHAR(10) DEFAULT ''";
    ddl += ");";
    ASSERT_EQ("", sqliteCLI(ddl +
                            "INSERT INTO EMPRESA (CNPJ, AMBIENTE, CHAVEACESSSO, CHAVEPARCEIRO) VALUES "
                            "('11111111000191', 1, 'a1', 'p1'), ('2222222200019', 2, 'a2', 'p2'), "
                            "('33333333000191', 2, 'a\"3', 'p3');"));
    {
        ConfigEmpresaDB db;
        ASSERT_TRUE(db.Inicializa());
        Fila* lista = db.ListaEmpresas();
        ASSERT_NE(nullptr, lista);
        EXPECT_EQ(2, lista->length());
        Empresa* e = db.BuscaEmpresa("33333333000191", 2);
        ASSERT_NE(nullptr, e);
        EXPECT_STREQ("33333333000191", e->NUMERO_CADASTRO);
        EXPECT_STREQ("33333333000191", e->CNPJ);
        EXPECT_STREQ("a\"3", e->CHAVEACESSSO);
        EXPECT_STREQ("p3", e->CHAVEPARCEIRO);
        EXPECT_EQ(nullptr, db.BuscaEmpresa("2222222200019", 2));
    }
    EXPECT_EQ("3", sqliteCLI("SELECT count(*) FROM EMPRESA;"));
    EXPECT_EQ(colunasEsperadas(49), colunas());
    // A row added to the old table later is not carried over again.
    sqliteCLI("INSERT INTO EMPRESA (CNPJ, AMBIENTE, CHAVEACESSSO, CHAVEPARCEIRO) VALUES ('44444444000191', 1, 'a', 'p');");
    ConfigEmpresaDB db;
    ASSERT_TRUE(db.Inicializa());
    EXPECT_EQ("2", sqliteCLI("SELECT count(*) FROM EMPRESA2;"));
}

TEST_F(ConfigEmpresaTeste, EmpresaIdaEVoltaComTodasAsAtualizacoes) {
    ConfigEmpresaDB db;
    ASSERT_TRUE(db.Inicializa());
    ASSERT_TRUE(db.InsereEmpresa(2, "12345678000195", "12345678000195", nullptr, nullptr, "chave'acesso\"", "parceiro;x"));
    ASSERT_TRUE(db.InsereEmpresa(1, "80012345-001", nullptr, "80012345", "001", "acessoPY", "parceiroPY"));
    ASSERT_TRUE(db.InsereEmpresa(1, "SOCADASTRO", nullptr, nullptr, nullptr, "k1", "k2"));
    EXPECT_FALSE(db.InsereEmpresa(2, "12345678000195", "12345678000195", nullptr, nullptr, "x", "y"));   // key taken

    Empresa* e = db.BuscaEmpresa("12345678000195", 2);
    ASSERT_NE(nullptr, e);
    EXPECT_STREQ("chave'acesso\"", e->CHAVEACESSSO);
    EXPECT_STREQ("parceiro;x", e->CHAVEPARCEIRO);
    EXPECT_EQ(1, e->getPais());

    COPIA_CAMPO(e->DATAHORACONSULTACADASTRO, "20250301101010");
    COPIA_CAMPO(e->RESPONSAVELTECNICO_CNPJ, "99999999000191");
    COPIA_CAMPO(e->RESPONSAVELTECNICO_CONTATO, "Fulano & Cia");
    COPIA_CAMPO(e->RESPONSAVELTECNICO_EMAIL, "a@b.c");
    COPIA_CAMPO(e->RESPONSAVELTECNICO_FONE, "11999999999");
    COPIA_CAMPO(e->RESPONSAVELTECNICO_IDCSRT, "01");
    COPIA_CAMPO(e->RESPONSAVELTECNICO_CSRT, "csrt");
    COPIA_CAMPO(e->URLQRCODE, "https://qr.example/nfce");
    COPIA_CAMPO(e->URLCONSCHAVE, "https://consulta.example");
    e->IDTOKENCSCSEFAZ = 3;
    COPIA_CAMPO(e->CSCSEFAZ, "CSC-SEFAZ");
    COPIA_CAMPO(e->CSCNFCE, "CSC-NFCE");
    e->IDTOKENNFCE = 4;
    e->NFCE_MODELODANFE = 5;
    e->NFCE_FORMATODANFE = 6;
    e->NFCE_IMPACRESCDESCITENS = 1;
    e->NFCE_IMPCPFDESTMASC = 1;
    e->NFCE_NAOIMPENDERDEST = 1;
    e->UFCODIGO = 35;
    COPIA_CAMPO(e->DATA_VIGENCIA_QRV3, "20250101");
    COPIA_CAMPO(e->DATA_VIGENCIA_RTCGERAL, "20260101");
    COPIA_CAMPO(e->DATA_VIGENCIA_RTCNFCE, "20260102");
    COPIA_CAMPO(e->DATA_VIGENCIA_RTCNFE, "20260103");
    COPIA_CAMPO(e->DATA_VIGENCIA_RTCNFSE, "20260104");
    ASSERT_TRUE(db.AtualizaDadosEmpresaBR(e));
    COPIA_CAMPO(e->DATAHORACONSULTAVALIDADECERTIFICADO, "20250301111111");
    COPIA_CAMPO(e->CERTIFICADOVALIDADE, "validade");
    e->IMPRIMIRUMAVIACONTINGENCIA = 1;
    COPIA_CAMPO(e->NTEMVIGOR, "NT2020.005|NT2023.001|");
    ASSERT_TRUE(db.AtualizaDadosConsultaCertificadoEmpresa(e));
    COPIA_CAMPO(e->SAT_CODATIVACAO, "ativacaoSAT");
    COPIA_CAMPO(e->SAT_SWHOUSECNPJ, "16716114000172");
    COPIA_CAMPO(e->SAT_SWHOUSEASSINATURA, "assinaturaSAT");
    ASSERT_TRUE(db.AtualizaDadosSAT(e));
    COPIA_CAMPO(e->MFE_CODATIVACAO, "ativacaoMFE");
    COPIA_CAMPO(e->MFE_SWHOUSECNPJ, "16716114000173");
    COPIA_CAMPO(e->MFE_SWHOUSEASSINATURA, "assinaturaMFE");
    ASSERT_TRUE(db.AtualizaDadosMFE(e));
    ASSERT_EQ(0, e->setEncryptedPkcs12("-----BEGIN PRIVATE KEY-----\nabc\n-----END PRIVATE KEY-----\n"));
    COPIA_CAMPO(e->DATA_EXPIRACAO_CERTIFICADO, "20270101120000");
    ASSERT_TRUE(db.AtualizaDadosPkcs12(e));

    ConfigEmpresaDB outro;
    Empresa* r = outro.BuscaEmpresa("12345678000195", 2);
    ASSERT_NE(nullptr, r);
    EXPECT_STREQ("20250301101010", r->DATAHORACONSULTACADASTRO);
    EXPECT_STREQ("99999999000191", r->RESPONSAVELTECNICO_CNPJ);
    EXPECT_STREQ("Fulano & Cia", r->RESPONSAVELTECNICO_CONTATO);
    EXPECT_STREQ("a@b.c", r->RESPONSAVELTECNICO_EMAIL);
    EXPECT_STREQ("11999999999", r->RESPONSAVELTECNICO_FONE);
    EXPECT_STREQ("01", r->RESPONSAVELTECNICO_IDCSRT);
    EXPECT_STREQ("csrt", r->RESPONSAVELTECNICO_CSRT);
    EXPECT_STREQ("https://qr.example/nfce", r->URLQRCODE);
    EXPECT_STREQ("https://consulta.example", r->URLCONSCHAVE);
    EXPECT_EQ(3, r->IDTOKENCSCSEFAZ);
    EXPECT_STREQ("CSC-SEFAZ", r->CSCSEFAZ);
    EXPECT_STREQ("CSC-NFCE", r->CSCNFCE);
    EXPECT_EQ(4, r->IDTOKENNFCE);
    EXPECT_EQ(5, r->NFCE_MODELODANFE);
    EXPECT_EQ(6, r->NFCE_FORMATODANFE);
    EXPECT_EQ(1, r->NFCE_IMPACRESCDESCITENS);
    EXPECT_EQ(1, r->NFCE_IMPCPFDESTMASC);
    EXPECT_EQ(1, r->NFCE_NAOIMPENDERDEST);
    EXPECT_EQ(35, r->UFCODIGO);
    EXPECT_STREQ("20250101", r->DATA_VIGENCIA_QRV3);
    EXPECT_STREQ("20260101", r->DATA_VIGENCIA_RTCGERAL);
    EXPECT_STREQ("20260102", r->DATA_VIGENCIA_RTCNFCE);
    EXPECT_STREQ("20260103", r->DATA_VIGENCIA_RTCNFE);
    EXPECT_STREQ("20260104", r->DATA_VIGENCIA_RTCNFSE);
    EXPECT_STREQ("20250301111111", r->DATAHORACONSULTAVALIDADECERTIFICADO);
    EXPECT_STREQ("validade", r->CERTIFICADOVALIDADE);
    EXPECT_EQ(1, r->IMPRIMIRUMAVIACONTINGENCIA);
    EXPECT_STREQ("NT2020.005|NT2023.001|", r->NTEMVIGOR);
    EXPECT_STREQ("ativacaoSAT", r->SAT_CODATIVACAO);
    EXPECT_STREQ("16716114000172", r->SAT_SWHOUSECNPJ);
    EXPECT_STREQ("assinaturaSAT", r->SAT_SWHOUSEASSINATURA);
    EXPECT_STREQ("ativacaoMFE", r->MFE_CODATIVACAO);
    EXPECT_STREQ("16716114000173", r->MFE_SWHOUSECNPJ);
    EXPECT_STREQ("assinaturaMFE", r->MFE_SWHOUSEASSINATURA);
    EXPECT_STREQ("20270101120000", r->DATA_EXPIRACAO_CERTIFICADO);
    EXPECT_STREQ("-----BEGIN PRIVATE KEY-----\nabc\n-----END PRIVATE KEY-----\n", r->getUnencryptedPkcs12());
    // Only the protected form is in the file.
    EXPECT_EQ("0", sqliteCLI("SELECT count(*) FROM EMPRESA2 WHERE PKCS12_PRIV_KEY LIKE '%PRIVATE%';"));

    Empresa* py = outro.BuscaEmpresa("80012345-001", 1);
    ASSERT_NE(nullptr, py);
    EXPECT_STREQ("80012345", py->RUC);
    EXPECT_STREQ("001", py->COD_INTEGRACION);
    EXPECT_EQ(2, py->getPais());
    COPIA_CAMPO(py->COD_ESTABLECIMIENTO, "002");
    COPIA_CAMPO(py->NUM_RUC_DV, "7");
    COPIA_CAMPO(py->COD_SISTEMA_FACTURACION, "1");
    COPIA_CAMPO(py->HUSO_FECH, "-03:00");
    COPIA_CAMPO(py->COD_TIPO_REGIMEN_EMISOR, "8");
    COPIA_CAMPO(py->LST_ATIVIDADES_ECONOMICAS, "47111#Comercio;62010#Software");
    COPIA_CAMPO(py->CSCSEFAZ, "CSC-PY");
    py->IDTOKENCSCSEFAZ = 2;
    ASSERT_TRUE(outro.AtualizaDadosEmpresaPY(py));
    Empresa* py2 = db.BuscaEmpresa("80012345-001", 1);
    ASSERT_NE(nullptr, py2);
    EXPECT_STREQ("002", py2->COD_ESTABLECIMIENTO);
    EXPECT_STREQ("7", py2->NUM_RUC_DV);
    EXPECT_STREQ("-03:00", py2->HUSO_FECH);
    EXPECT_STREQ("8", py2->COD_TIPO_REGIMEN_EMISOR);
    EXPECT_STREQ("CSC-PY", py2->CSCSEFAZ);
    EXPECT_EQ(2, Fila::length(py2->buscaActividadesEconomicas()));

    Empresa* so = db.BuscaEmpresa("SOCADASTRO", 1);
    ASSERT_NE(nullptr, so);
    EXPECT_STREQ("", so->CNPJ);
    EXPECT_EQ(0, so->getPais());

    // Keys change; a missing row is no failure and changes nothing.
    ASSERT_TRUE(db.AtualizaEmpresa(2, "12345678000195", "nova", "novo"));
    EXPECT_TRUE(db.UpdateEmpresa(1, "NAOEXISTE", "x", "y"));
    Empresa* k = db.BuscaEmpresa("12345678000195", 2);
    ASSERT_NE(nullptr, k);
    EXPECT_STREQ("nova", k->CHAVEACESSSO);
    EXPECT_STREQ("novo", k->CHAVEPARCEIRO);
    ASSERT_TRUE(db.DeleteEmpresa(1, "SOCADASTRO"));
    EXPECT_EQ(nullptr, db.BuscaEmpresa("SOCADASTRO", 1));
}

TEST_F(ConfigEmpresaTeste, BuscaPorAmbiente) {
    ConfigEmpresaDB db;
    ASSERT_TRUE(db.Inicializa());
    ASSERT_TRUE(db.InsereEmpresa(1, "12345678000195", "12345678000195", nullptr, nullptr, "producao", "p"));
    ASSERT_TRUE(db.InsereEmpresa(2, "12345678000195", "12345678000195", nullptr, nullptr, "homologacao", "p"));
    Empresa* e = db.BuscaEmpresa("12345678000195", 1);
    ASSERT_NE(nullptr, e);
    EXPECT_STREQ("producao", e->CHAVEACESSSO);
    e = db.BuscaEmpresa("12345678000195", 2);
    ASSERT_NE(nullptr, e);
    EXPECT_STREQ("homologacao", e->CHAVEACESSSO);
    // Another environment value: any row of that number.
    for (int ambiente : {0, 3}) {
        e = db.BuscaEmpresa("12345678000195", ambiente);
        ASSERT_NE(nullptr, e) << ambiente;
        EXPECT_STREQ("12345678000195", e->NUMERO_CADASTRO);
    }
    EXPECT_EQ(nullptr, db.BuscaEmpresa("00000000000000", 1));
    Fila* todas = db.ListaEmpresas();
    ASSERT_NE(nullptr, todas);
    EXPECT_EQ(2, todas->length());

    ConfigEmpresa registro;
    EXPECT_TRUE(registro.BuscaEmpresa("12345678000195", 2));
    ASSERT_NE(nullptr, registro.empresa);
    EXPECT_EQ(2, registro.empresa->AMBIENTE);
    EXPECT_FALSE(registro.BuscaEmpresa("99", 2));
    EXPECT_EQ(nullptr, registro.empresa);
    ConfigEmpresa direto("12345678000195", 1);
    ASSERT_NE(nullptr, direto.empresa);
    EXPECT_STREQ("producao", direto.empresa->CHAVEACESSSO);
}

TEST_F(ConfigEmpresaTeste, ColunaForaDaListaNuncaChegaAoSQL) {
    ConfigEmpresaDB db;
    ASSERT_TRUE(db.Inicializa());
    db.AlterEmpresa("X INT; DROP TABLE EMPRESA2; --", "INT", 0, "", true);
    db.AlterEmpresa("NOVA", "CHAR(9) DEFAULT ''", 0, "", true);
    db.AlterEmpresa("DATA_VIGENCIA_QRV3", "INT); DROP TABLE EMPRESA2; --", 0, "", true);
    EXPECT_EQ(colunasEsperadas(49), colunas());
    EXPECT_NE(std::string::npos, textoLog().find("ConfigEmpresaDB::AlterEmpresa - coluna nao permitida"));
}

TEST_F(ConfigEmpresaTeste, BancoDanificadoDaErroSemQuebrar) {
    escreverArquivo(banco(), std::string(4096, 'x'));
    ConfigEmpresaDB db;
    EXPECT_FALSE(db.Inicializa());
    EXPECT_EQ(nullptr, db.BuscaEmpresa("12345678000195", 2));
    EXPECT_EQ(nullptr, db.ListaEmpresas());
    EXPECT_FALSE(db.InsereEmpresa(2, "12345678000195", "12345678000195", nullptr, nullptr, "a", "b"));
    std::string log = textoLog();
    EXPECT_NE(std::string::npos, log.find("ConfigEmpresaDB::SelectEmpresa - rc=26"));
    EXPECT_NE(std::string::npos, log.find("sql=SELECT * FROM EMPRESA2 WHERE NUMERO_CADASTRO = ? AND AMBIENTE = ?;"));
}

namespace {
int descritoresAbertosEmpresa() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (readdir(d)) n++;
    closedir(d);
    return n;
}

std::string chaveAcesso(ConfigEmpresaDB& db, const char* cnpj) {
    Empresa* e = db.BuscaEmpresa(cnpj, 2);
    return e ? e->CHAVEACESSSO : "<ausente>";
}
}  // namespace

TEST_F(ConfigEmpresaTeste, EmpresaGravadaPorOutroProcessoVistaNaHora) {
    ConfigEmpresaDB db;
    ASSERT_TRUE(db.Inicializa());
    ASSERT_TRUE(db.InsereEmpresa(2, "12345678000195", "12345678000195", nullptr, nullptr, "um", "p"));
    EXPECT_EQ(chaveAcesso(db, "12345678000195"), "um");
    ASSERT_EQ(sqliteCLI("UPDATE EMPRESA2 SET CHAVEACESSSO='dois' WHERE NUMERO_CADASTRO='12345678000195';"), "");
    EXPECT_EQ(chaveAcesso(db, "12345678000195"), "dois");
    ASSERT_EQ(sqliteCLI("DELETE FROM EMPRESA2;"), "");
    EXPECT_EQ(chaveAcesso(db, "12345678000195"), "<ausente>");
    // A column added by another release's process is read by the statement
    // prepared before it.
    ASSERT_EQ(sqliteCLI("INSERT INTO EMPRESA2 (NUMERO_CADASTRO, AMBIENTE, CHAVEACESSSO, CHAVEPARCEIRO) "
                        "VALUES ('12345678000195', 2, 'tres', 'p'); ALTER TABLE EMPRESA2 ADD EXTRA INT;"),
              "");
    EXPECT_EQ(chaveAcesso(db, "12345678000195"), "tres");
}

TEST_F(ConfigEmpresaTeste, ArquivoSubstituidoOuApagadoSeguido) {
    {
        ConfigEmpresaDB db;
        ASSERT_TRUE(db.Inicializa());
        ASSERT_TRUE(db.InsereEmpresa(2, "12345678000195", "12345678000195", nullptr, nullptr, "antiga", "p"));
        EXPECT_EQ(chaveAcesso(db, "12345678000195"), "antiga");
    }
    std::string novo = raiz + "novo.db";
    ASSERT_EQ(saidaComando("cp '" + banco() + "' '" + novo + "' && sqlite3 '" + novo +
                           "' \"UPDATE EMPRESA2 SET CHAVEACESSSO='nova';\" 2>&1"),
              "");
    ASSERT_EQ(rename(novo.c_str(), banco().c_str()), 0);
    ConfigEmpresaDB db;
    EXPECT_EQ(chaveAcesso(db, "12345678000195"), "nova");
    ASSERT_EQ(unlink(banco().c_str()), 0);
    EXPECT_EQ(nullptr, db.BuscaEmpresa("12345678000195", 2));
    ASSERT_TRUE(db.Inicializa());
    EXPECT_EQ(chaveAcesso(db, "12345678000195"), "<ausente>");
}

TEST_F(ConfigEmpresaTeste, UmaConexaoEmMilBuscasEFechadaNoFim) {
    ConfigEmpresaDB inicial;
    ASSERT_TRUE(inicial.Inicializa());
    ASSERT_TRUE(inicial.InsereEmpresa(2, "12345678000195", "12345678000195", nullptr, nullptr, "a", "p"));
    int antes = descritoresAbertosEmpresa();
    for (int i = 0; i < 1000; i++) {
        ConfigEmpresaDB db;
        ASSERT_NE(nullptr, db.BuscaEmpresa("12345678000195", 2));
    }
    EXPECT_EQ(descritoresAbertosEmpresa(), antes);
    EXPECT_EQ(ConfigEmpresaDB::conexoesAbertas(), 1);
    ConfigEmpresaDB::fechaConexao();
    EXPECT_EQ(ConfigEmpresaDB::conexoesAbertas(), 0);
    EXPECT_EQ(chaveAcesso(inicial, "12345678000195"), "a");
    EXPECT_EQ(ConfigEmpresaDB::conexoesAbertas(), 1);
}

TEST_F(ConfigEmpresaTeste, FilhoDeForkAbreConexaoPropria) {
    ConfigEmpresaDB db;
    ASSERT_TRUE(db.Inicializa());
    ASSERT_TRUE(db.InsereEmpresa(2, "12345678000195", "12345678000195", nullptr, nullptr, "pai", "p"));
    pid_t filho = fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
        ConfigEmpresaDB dbFilho;
        bool ok = dbFilho.UpdateEmpresa(2, "12345678000195", "filho", "p") &&
                  chaveAcesso(dbFilho, "12345678000195") == "filho";
        ConfigEmpresaDB::fechaConexao();
        _exit(ok ? 0 : 1);
    }
    int estado = 0;
    ASSERT_EQ(waitpid(filho, &estado, 0), filho);
    ASSERT_TRUE(WIFEXITED(estado));
    EXPECT_EQ(WEXITSTATUS(estado), 0);
    EXPECT_EQ(chaveAcesso(db, "12345678000195"), "filho");
}

namespace {
// Everything SQLite keeps of the database on disk.
std::string bytesDoBanco(const std::string& banco) {
    std::string r;
    for (const char* sufixo : {"", "-wal", "-journal"}) {
        std::ifstream in(banco + sufixo, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        r += ss.str();
    }
    return r;
}
}  // namespace

// The company's secrets reach the file only protected and read back in the
// clear, whichever operation wrote them; a row an older release wrote in the
// clear still reads as it is.
TEST_F(ConfigEmpresaTeste, SegredosGravadosProtegidosELidosEmClaro) {
    ConfigEmpresaDB db;
    ASSERT_TRUE(db.Inicializa());
    ASSERT_TRUE(db.InsereEmpresa(2, "12345678000195", "12345678000195", nullptr, nullptr, "ACESSO-SEGREDO-01",
                                 "PARCEIRO-SEGREDO-02"));
    ASSERT_TRUE(db.InsereEmpresa(1, "80012345-001", nullptr, "80012345", "001", "ACESSO-PY-03", "PARCEIRO-PY-04"));
    ASSERT_TRUE(db.UpdateEmpresa(1, "80012345-001", "ACESSO-PY-NOVA-05", "PARCEIRO-PY-NOVA-06"));
    Empresa* e = db.BuscaEmpresa("12345678000195", 2);
    ASSERT_NE(nullptr, e);
    COPIA_CAMPO(e->RESPONSAVELTECNICO_CSRT, "CSRT-SEGREDO-07");
    COPIA_CAMPO(e->CSCSEFAZ, "CSC-SEGREDO-08");
    COPIA_CAMPO(e->CSCNFCE, "CSCNFCE-SEGREDO-09");
    COPIA_CAMPO(e->SAT_CODATIVACAO, "SAT-SEGREDO-10");
    COPIA_CAMPO(e->MFE_CODATIVACAO, "MFE-SEGREDO-11");
    ASSERT_TRUE(db.AtualizaDadosEmpresaBR(e));
    ASSERT_TRUE(db.AtualizaDadosSAT(e));
    ASSERT_TRUE(db.AtualizaDadosMFE(e));
    Empresa* py = db.BuscaEmpresa("80012345-001", 1);
    ASSERT_NE(nullptr, py);
    COPIA_CAMPO(py->CSCSEFAZ, "CSC-PY-SEGREDO-12");
    ASSERT_TRUE(db.AtualizaDadosEmpresaPY(py));

    struct Segredo {
        const char* cadastro;
        int ambiente;
        size_t campo;
        const char* valor;
    } segredos[] = {
        {"12345678000195", 2, offsetof(Empresa, CHAVEACESSSO), "ACESSO-SEGREDO-01"},
        {"12345678000195", 2, offsetof(Empresa, CHAVEPARCEIRO), "PARCEIRO-SEGREDO-02"},
        {"80012345-001", 1, offsetof(Empresa, CHAVEACESSSO), "ACESSO-PY-NOVA-05"},
        {"80012345-001", 1, offsetof(Empresa, CHAVEPARCEIRO), "PARCEIRO-PY-NOVA-06"},
        {"12345678000195", 2, offsetof(Empresa, RESPONSAVELTECNICO_CSRT), "CSRT-SEGREDO-07"},
        {"12345678000195", 2, offsetof(Empresa, CSCSEFAZ), "CSC-SEGREDO-08"},
        {"12345678000195", 2, offsetof(Empresa, CSCNFCE), "CSCNFCE-SEGREDO-09"},
        {"12345678000195", 2, offsetof(Empresa, SAT_CODATIVACAO), "SAT-SEGREDO-10"},
        {"12345678000195", 2, offsetof(Empresa, MFE_CODATIVACAO), "MFE-SEGREDO-11"},
        {"80012345-001", 1, offsetof(Empresa, CSCSEFAZ), "CSC-PY-SEGREDO-12"},
    };
    const std::string arquivo = bytesDoBanco(banco());
    for (const Segredo& s : segredos) {
        SCOPED_TRACE(s.valor);
        EXPECT_EQ(std::string::npos, arquivo.find(s.valor));
        ConfigEmpresaDB outro;
        Empresa* lido = outro.BuscaEmpresa(s.cadastro, s.ambiente);
        ASSERT_NE(nullptr, lido);
        EXPECT_STREQ(s.valor, reinterpret_cast<const char*>(lido) + s.campo);
    }
    // The older, clear form.
    EXPECT_EQ("", sqliteCLI("UPDATE EMPRESA2 SET CHAVEACESSSO = 'acesso-claro', CSCSEFAZ = 'csc-claro' "
                            "WHERE AMBIENTE = 2;"));
    ConfigEmpresaDB antigo;
    Empresa* a = antigo.BuscaEmpresa("12345678000195", 2);
    ASSERT_NE(nullptr, a);
    EXPECT_STREQ("acesso-claro", a->CHAVEACESSSO);
    EXPECT_STREQ("csc-claro", a->CSCSEFAZ);
    EXPECT_STREQ("PARCEIRO-SEGREDO-02", a->CHAVEPARCEIRO);
}

// A text longer than the field that reads it back is refused with its
// reason logged, and the file does not grow with it; the longest that fits
// is kept whole.
TEST_F(ConfigEmpresaTeste, TextoMaiorQueOCampoRecusado) {
    ConfigEmpresaDB db;
    ASSERT_TRUE(db.Inicializa());
    ASSERT_TRUE(db.InsereEmpresa(2, "12345678000195", "12345678000195", nullptr, nullptr, "a", "p"));
    const std::string dezMB(10u << 20, 'k');
    const std::string cabe(sizeof(Empresa::CHAVEACESSSO) - 1, 'c');
    const std::string passa = cabe + "c";
    struct Caso {
        const char* nome;
        bool (*grava)(ConfigEmpresaDB&, const std::string&);
        const std::string* texto;
        bool gravado;
        const char* erro;
    } casos[] = {
        {"chave de 10 MB", [](ConfigEmpresaDB& d, const std::string& t) {
             return d.InsereEmpresa(1, "11222333000181", "11222333000181", nullptr, nullptr, t.c_str(), "p");
         }, &dezMB, false, "ConfigEmpresaDB::InsereEmpresa - CHAVEACESSSO com 10485760 caracteres excede o limite de 99"},
        {"parceiro de 10 MB", [](ConfigEmpresaDB& d, const std::string& t) {
             return d.UpdateEmpresa(2, "12345678000195", "a", t.c_str());
         }, &dezMB, false, "ConfigEmpresaDB::UpdateEmpresa - CHAVEPARCEIRO com 10485760 caracteres excede o limite de 99"},
        {"chave de 100", [](ConfigEmpresaDB& d, const std::string& t) {
             return d.UpdateEmpresa(2, "12345678000195", t.c_str(), "p");
         }, &passa, false, "CHAVEACESSSO com 100 caracteres excede o limite de 99"},
        {"cadastro de 10 MB", [](ConfigEmpresaDB& d, const std::string& t) {
             return d.InsereEmpresa(1, t.c_str(), nullptr, "80012345", "001", "a", "p");
         }, &dezMB, false, "NUMERO_CADASTRO com 10485760 caracteres excede o limite de 29"},
        {"chave de 99", [](ConfigEmpresaDB& d, const std::string& t) {
             return d.UpdateEmpresa(2, "12345678000195", t.c_str(), t.c_str());
         }, &cabe, true, nullptr},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(c.gravado, c.grava(db, *c.texto));
        if (c.erro) {
            EXPECT_NE(std::string::npos, textoLog().find(c.erro));
        }
    }
    struct stat st;
    ASSERT_EQ(0, stat(banco().c_str(), &st));
    EXPECT_LT(st.st_size, 1 << 20);
    ConfigEmpresaDB outro;
    EXPECT_EQ(1, Fila::length(outro.ListaEmpresas()));
    Empresa* e = outro.BuscaEmpresa("12345678000195", 2);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(cabe, e->CHAVEACESSSO);
    EXPECT_EQ(cabe, e->CHAVEPARCEIRO);
}

// With no key set up, the first use makes the deployment's own key beside
// the databases, owner-only; a copy of the database then opens only with
// that file, not with the key every copy of the library carries. A value an
// earlier release protected under the built-in key is still read, and is
// protected under the deployment's key when written again.
TEST_F(ConfigEmpresaTeste, ChaveDaInstalacaoProtegeOBanco) {
    const char* embutida = "b6f054aa311b1e5a29d873e537c709eb";
    // Written by an earlier release: under the built-in key.
    setenv("KOVRENA_CHAVE_PROTECAO", embutida, 1);
    seguranca_esquece_segredos();
    {
        ConfigEmpresaDB db;
        ASSERT_TRUE(db.Inicializa());
        ASSERT_TRUE(db.InsereEmpresa(2, "12345678000195", "12345678000195", nullptr, nullptr, "ACESSO-ANTIGO-01",
                                     "PARCEIRO-ANTIGO-02"));
    }
    unsetenv("KOVRENA_CHAVE_PROTECAO");
    seguranca_esquece_segredos();
    const std::string arquivoChave = app + "chave_protecao";
    ASSERT_FALSE(existe(arquivoChave));

    ConfigEmpresaDB db;
    Empresa* e = db.BuscaEmpresa("12345678000195", 2);
    ASSERT_NE(nullptr, e);
    EXPECT_STREQ("ACESSO-ANTIGO-01", e->CHAVEACESSSO);
    EXPECT_STREQ("PARCEIRO-ANTIGO-02", e->CHAVEPARCEIRO);
    EXPECT_TRUE(seguranca_chave_embutida_em_uso());
    EXPECT_NE(textoLog().find("AVISO - valor protegido com a chave embutida lido"), std::string::npos) << textoLog();

    struct stat st;
    ASSERT_EQ(0, stat(arquivoChave.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777u);
    EXPECT_EQ(geteuid(), st.st_uid);
    std::string chave = lerArquivo(arquivoChave);
    ASSERT_EQ(33u, chave.size());
    chave.pop_back();
    EXPECT_EQ(std::string::npos, chave.find_first_not_of("0123456789abcdef"));
    EXPECT_NE(embutida, chave);

    ASSERT_TRUE(db.UpdateEmpresa(2, "12345678000195", "ACESSO-NOVO-03", "PARCEIRO-NOVO-04"));
    const std::string copia = raiz + "copia.db";
    ASSERT_EQ("", saidaComando("cp '" + banco() + "' '" + copia + "' 2>&1"));
    // The stored texts, AES: and base64, decrypted by the openssl tool.
    auto abre = [&](const char* coluna, const std::string& chaveHex) {
        escreverArquivo(raiz + "le.sql", std::string("SELECT substr(") + coluna + ", 5) FROM EMPRESA2;");
        std::string b64 = saidaComando("sqlite3 -batch '" + copia + "' < '" + raiz + "le.sql'");
        while (!b64.empty() && (b64.back() == '\n' || b64.back() == '\r')) b64.pop_back();
        escreverArquivo(raiz + "valor.b64", b64 + "\n");
        return saidaComando("openssl base64 -d -in '" + raiz + "valor.b64' | openssl enc -d -aes-128-ecb -K " +
                            chaveHex + " 2>/dev/null | tr -d '\\000'");
    };
    for (const char* coluna : {"CHAVEACESSSO", "CHAVEPARCEIRO"}) {
        SCOPED_TRACE(coluna);
        EXPECT_EQ(std::string::npos, abre(coluna, embutida).find("NOVO"));
        EXPECT_NE(std::string::npos, abre(coluna, chave).find("NOVO"));
    }
    ConfigEmpresaDB outro;
    Empresa* lido = outro.BuscaEmpresa("12345678000195", 2);
    ASSERT_NE(nullptr, lido);
    EXPECT_STREQ("ACESSO-NOVO-03", lido->CHAVEACESSSO);

    // Another start reads the same file and keeps it.
    seguranca_esquece_segredos();
    ConfigEmpresaDB depois;
    lido = depois.BuscaEmpresa("12345678000195", 2);
    ASSERT_NE(nullptr, lido);
    EXPECT_STREQ("PARCEIRO-NOVO-04", lido->CHAVEPARCEIRO);
    EXPECT_EQ(chave + "\n", lerArquivo(arquivoChave));
}
