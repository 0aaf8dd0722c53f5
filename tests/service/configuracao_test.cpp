/*
 * Checks what the exported configuration calls leave behind: stored parameters, company records,
 * log lines, marks for deferred queries and the base directory. The library's state is shared by
 * the process, and the first export called starts it. Many tests therefore call
 * KovrenaFramework_ConfiguraDados just to start it, and some call finalizaGerenciamentoDocumentos
 * so that the next call starts it again, as a new process would. Results are mostly read back from
 * the database or the log and not taken from the call's answer. The last tests cover drawer
 * timings, replies with nothing to report and a text file.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "KovrenaFramework.h"
#include "banco_teste.h"
#include "config/config_empresa.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/arquivos.h"
#include "foundation/fila.h"
#include "foundation/log.h"
#include "service/fachada.h"
#include "service/gerenciamento.h"
#include "service/gerente_documentos.h"
#include "teste_servico.h"
#include "transmission/envia_http_new.h"

namespace {

using Configuracao = TesteServico;
using G = GerenteDocumentos;

// Turns bit positions into a mask: positions 0 and 3 give 1 + 8 = 9. The CONSULTA constants are
// positions, so they cannot be combined with a plain OR.
int bits(std::initializer_list<int> b) {
    int r = 0;
    for (int i : b) r |= 1 << i;
    return r;
}

// Starts the library and clears every deferred-query mark.
void iniciaSemMarcas() {
    // The start has to come first, because marks it leaves would otherwise still be there when a
    // test compares the whole mask.
    KovrenaFramework_ConfiguraDados("x");
    for (int b = 0; b < 32; b++) gerente.resetConsultasPendentes(b);
}

TEST_F(Configuracao, MarcasDeConsultaPorChave) {
    // The expected value is the complete set of marks for a key, compared as one mask, so a mark
    // too many fails as well as one too few. CNPJ differs from AMBIENTE only in not asking for the
    // tables again.
    struct Caso {
        const char* chave;
        int esperado;
    } casos[] = {
        {"AMBIENTE", bits({G::CONSULTA_CERTIFICADO, G::CONSULTA_EMPRESA, G::CONSULTA_TABELAS, G::CONSULTA_SAT,
                           G::CONSULTA_MFE, G::CONSULTA_IBPT})},
        {"CNPJ", bits({G::CONSULTA_CERTIFICADO, G::CONSULTA_EMPRESA, G::CONSULTA_SAT, G::CONSULTA_MFE, G::CONSULTA_IBPT})},
        {"RUC", bits({G::CONSULTA_EMPRESA})},
        {"CODIGOINTEGRACION", bits({G::CONSULTA_EMPRESA})},
        {"CRYPTO.ChaveAcesso", bits({G::CONSULTA_CERTIFICADO, G::CONSULTA_EMPRESA, G::CONSULTA_IBPT})},
        {"CRYPTO.ChaveParceiro", bits({G::CONSULTA_CERTIFICADO, G::CONSULTA_EMPRESA, G::CONSULTA_IBPT})},
        {"OUTRA_CHAVE", 0},
    };
    iniciaSemMarcas();
    for (const Caso& c : casos) {
        KovrenaFramework_Configura(c.chave, "7");
        EXPECT_EQ(gerente.getConsultasPendentes(), c.esperado) << c.chave;
        // Cleared between the two calls, so a mark seen afterwards can only come from the repeated
        // value.
        for (int b = 0; b < 32; b++) gerente.resetConsultasPendentes(b);
        // The same value again is no change: no mark.
        KovrenaFramework_Configura(c.chave, "7");
        EXPECT_EQ(gerente.getConsultasPendentes(), 0) << c.chave;
    }
}

TEST_F(Configuracao, BitsDasConsultasSaoModulo32) {
    iniciaSemMarcas();
    // 35 modulo 32 is 3, so the mark lands on bit 3 and the mask reads 1 << 3 = 8. Positions 3 and
    // 35 are the same mark, for setting, testing and clearing alike.
    gerente.setConsultasPendentes(35);
    EXPECT_TRUE(gerente.isConsultaPendente(3));
    EXPECT_TRUE(gerente.isConsultaPendente(35));
    EXPECT_EQ(gerente.getConsultasPendentes(), 8);
    gerente.resetConsultasPendentes(3);
    EXPECT_FALSE(gerente.isConsultaPendente(35));
}

TEST_F(Configuracao, ConsultasDeSATMFEeIBPTSoRodamComSeuBit) {
    iniciaSemMarcas();
    // Only the company mark is set. The log then has to show the company query and the table
    // query, which runs along with it, but neither the SAT nor the MFE query.
    gerente.setConsultasPendentes(G::CONSULTA_EMPRESA);
    verificaEfetuaConsultasKovrena();
    Logger.sincroniza();
    std::string log = logs(app);
    EXPECT_NE(log.find("GerenteDocumentos::consultaDadosEmpresa - Ini"), std::string::npos);
    EXPECT_NE(log.find("GerenteDocumentos::obtemTabelaCodigosDescricoes - ini"), std::string::npos);
    EXPECT_EQ(log.find("GerenteDocumentos::consultaDadosSAT"), std::string::npos);
    EXPECT_EQ(log.find("GerenteDocumentos::consultaDadosMFE"), std::string::npos);
}

TEST_F(Configuracao, LogNivelEDiretorioSaoAplicadosNaHora) {
    KovrenaFramework_ConfiguraDados("x");
    KovrenaFramework_Configura("LOG_NIVEL", "5");
    EXPECT_EQ(Logger.nivelAtual(), 5u);
    // A relative value is taken below the application directory. The folder is created after the
    // setting is stored but before the next call, whose line must appear in the new folder and no
    // longer in the old one.
    KovrenaFramework_Configura("LOG_DIRETORIO", "logs");
    mkdir((app + "logs").c_str(), 0700);
    KovrenaFramework_ConfiguraDados("depois");
    EXPECT_NE(logs(app + "logs/").find("KovrenaFramework_ConfiguraDados dadosArquivo=depois"), std::string::npos);
    EXPECT_EQ(logs(app).find("dadosArquivo=depois"), std::string::npos);
}

// A misspelt key or a number key given text is still stored (the call
// answers 1), but the log names it; good keys, patterns and texts do not.
TEST_F(Configuracao, ChaveDesconhecidaOuValorForaDoTipoAvisaNoLog) {
    // The number check wants the whole value to be an integer: 12dias fails for its tail, while -3
    // passes with a leading space and a sign. CNPJ accepts banana because it is not a number key,
    // and the REJEICAO_204 row stands for keys known by a pattern.
    struct Caso {
        const char* chave;
        const char* valor;
        const char* aviso;   // nullptr: no warning
    } casos[] = {
        {"AMBIENT", "1", "a chave [AMBIENT] não é uma chave de configuração conhecida"},
        {"TIPO_CONTINGENCIA", "banana", "a chave [TIPO_CONTINGENCIA] espera um número inteiro e recebeu [banana]"},
        {"LOG_DIAS", "12dias", "a chave [LOG_DIAS] espera um número inteiro e recebeu [12dias]"},
        {"TIPO_CONTINGENCIA", "1", nullptr},
        {"LOG_DIAS", " -3", nullptr},
        {"CNPJ", "banana", nullptr},
        {"REJEICAO_204_INICIA_CONTINGENCIA", "1", nullptr},
    };
    KovrenaFramework_ConfiguraDados("x");
    for (const Caso& c : casos) {
        // Remembers where the log ends before the call, so that only the lines this row adds are
        // searched and a warning from an earlier row cannot match.
        const size_t antes = logs(app).size();
        EXPECT_EQ(KovrenaFramework_Configura(c.chave, c.valor), 1) << c.chave;
        // The value is stored exactly as given, even when it was warned about and with the leading
        // space of the -3 row.
        EXPECT_EQ(valorBanco(c.chave), c.valor) << c.chave;
        const std::string novo = logs(app).substr(antes);
        if (c.aviso) EXPECT_NE(novo.find(std::string("aviso: ") + c.aviso), std::string::npos) << novo;
        else EXPECT_EQ(novo.find("aviso:"), std::string::npos) << novo;
    }
}

TEST_F(Configuracao, ArquivoCAVemDaConfiguracao) {
    // Set before start-up: taken by start-up, with the path macro expanded.
    geral.config.GravaParametro("WS_ARQUIVO_CA", "$BASEDIR/ca.pem");
    KovrenaFramework_ConfiguraDados("x");
    ASSERT_NE(diretorio_base_padrao(), nullptr);
    // The base directory already ends in a slash, so $BASEDIR/ca.pem has to expand to that
    // directory followed by ca.pem, with one slash between them.
    EXPECT_EQ(EnviaHTTPNew::getArquivoCAPadrao(), std::string(diretorio_base_padrao()) + "ca.pem");
    // Changed by the host: applied at once; removed: back to the system's.
    EXPECT_EQ(KovrenaFramework_Configura("WS_ARQUIVO_CA", "/etc/kovrena/ca.pem"), 1);
    EXPECT_EQ(EnviaHTTPNew::getArquivoCAPadrao(), "/etc/kovrena/ca.pem");
    // The text NULL, not a null pointer, is what removes a stored setting.
    KovrenaFramework_Configura("WS_ARQUIVO_CA", "NULL");
    EXPECT_EQ(EnviaHTTPNew::getArquivoCAPadrao(), "");
}

TEST_F(Configuracao, AmbienteETipoContingencia) {
    KovrenaFramework_ConfiguraDados("x");
    // Only 1 is kept as it is; 0, 2 and 7 are all stored as 2. Both language forms of the call
    // must agree, so each row runs through the two of them.
    struct {
        unsigned int valor;
        const char* esperado;
    } ambientes[] = {{1, "1"}, {0, "2"}, {2, "2"}, {7, "2"}};
    for (auto& c : ambientes) {
        EXPECT_EQ(KovrenaFramework_AmbienteEmissao(c.valor), 1);
        EXPECT_EQ(valorBanco("AMBIENTE"), c.esperado) << c.valor;
        EXPECT_EQ(KovrenaFramework_AmbienteEmision(c.valor), 1);
        EXPECT_EQ(valorBanco("AMBIENTE"), c.esperado) << c.valor;
    }
    // Only the first character of the number's decimal text is stored: 10 and 12 become 1, and -1
    // becomes a lone minus sign.
    struct {
        int contingencia;
        const char* esperado;
    } tipos[] = {{1, "1"}, {0, "0"}, {9, "9"}, {10, "1"}, {12, "1"}, {-1, "-"}};
    char csc[] = "CSC-000000000001";
    for (auto& c : tipos) {
        EXPECT_EQ(KovrenaFramework_InsereParametrosEmissao(35, 1, csc, c.contingencia, nullptr, nullptr), 1);
        EXPECT_EQ(valorBanco("TIPO_CONTINGENCIA"), c.esperado) << c.contingencia;
    }
    Logger.sincroniza();
    EXPECT_EQ(logs(app).find("CSC-000000000001"), std::string::npos);
}

TEST_F(Configuracao, CredenciaisBrasilInseremUmaVezEAtualizamChaves) {
    KovrenaFramework_ConfiguraDados("x");
    KovrenaFramework_AmbienteEmissao(2);
    char cnpj[] = "12345678000195";
    char chave[] = "chave-um";
    char parceiro[] = "parceiro-um";
    char vazio[] = "";
    KovrenaFramework_ConfiguraKovrena(cnpj, vazio, parceiro);   // missing part: nothing written
    EXPECT_EQ(valorBanco("CNPJ"), "");
    KovrenaFramework_ConfiguraKovrena(cnpj, chave, parceiro);
    KovrenaFramework_ConfiguraKovrena(cnpj, chave, parceiro);
    EXPECT_EQ(valorBanco("CNPJ"), cnpj);
    EXPECT_NE(valorBanco("CRYPTO.ChaveAcesso"), "");
    // The configuration keeps the key in protected form, while the company record read below gives
    // it back in the clear.
    EXPECT_NE(valorBanco("CRYPTO.ChaveAcesso"), chave);   // stored protected
    ConfigEmpresaDB db;
    EXPECT_EQ(Fila::length(db.ListaEmpresas()), 1);
    Empresa* e = db.BuscaEmpresa(cnpj, 2);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->CHAVEACESSSO, "chave-um");

    char chave2[] = "chave-dois";
    KovrenaFramework_ConfiguraKovrena(cnpj, chave2, parceiro);
    // A new ConfigEmpresaDB, so the check reads what the second call stored and not what db had
    // read before it. The count of 1 shows that the company was updated in place and not added
    // again.
    ConfigEmpresaDB db2;
    EXPECT_EQ(Fila::length(db2.ListaEmpresas()), 1);
    e = db2.BuscaEmpresa(cnpj, 2);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->CHAVEACESSSO, "chave-dois");
}

// A till applies the same settings at every start: the start and the
// settings that did not change commit nothing; the company's keys go in
// one commit; what changed is written and reads back.
TEST_F(Configuracao, ReaplicarAsMesmasConfiguracoesNaoGrava) {
    char cnpj[] = "12345678000195", chave[] = "chave-um", parceiro[] = "parceiro-um";
    auto aplica = [&] {
        KovrenaFramework_Configura("AMBIENTE", "2");
        KovrenaFramework_Configura("TIPO_CONTINGENCIA", "1");
        KovrenaFramework_ConfiguraKovrena(cnpj, chave, parceiro);
    };
    const std::string parametros = app + "ParametroConfiguracao.db", empresas = app + "ConfigEmpresa.db";
    KovrenaFramework_ConfiguraDados("x");
    KovrenaFramework_Configura("AMBIENTE", "2");
    KovrenaFramework_Configura("TIPO_CONTINGENCIA", "1");
    // Taken after the two plain settings, so the difference of 1 belongs to the credentials alone:
    // the CNPJ and both keys share a single commit.
    const uint32_t antesDasChaves = contadorMudancas(parametros);
    KovrenaFramework_ConfiguraKovrena(cnpj, chave, parceiro);
    EXPECT_EQ(antesDasChaves + 1, contadorMudancas(parametros));

    // The baseline for both databases. It is read before the library is stopped, so that commits
    // made by the stop, the new start or the repeated settings would all show up.
    const uint32_t p = contadorMudancas(parametros), e = contadorMudancas(empresas);
    finalizaGerenciamentoDocumentos();
    aplica();
    // Proves that the library did start again inside aplica; without it, unchanged counters could
    // just mean that nothing had run.
    EXPECT_EQ(gerenciamentoIniciado.load(), 1);
    EXPECT_EQ(p, contadorMudancas(parametros));
    EXPECT_EQ(e, contadorMudancas(empresas));
    EXPECT_EQ(valorBanco("ACESSO_DB"), "1");
    char* lido = geral.config.ParametroValorStr("CRYPTO.ChaveAcesso");
    EXPECT_STREQ(lido, "chave-um");
    // ParametroValorStr returns allocated text that the caller has to free, here and after the
    // second read below.
    free(lido);

    char chave2[] = "chave-dois";
    KovrenaFramework_ConfiguraKovrena(cnpj, chave2, parceiro);
    // With only the access key changed, each of the two databases takes exactly one more commit.
    EXPECT_EQ(p + 1, contadorMudancas(parametros));
    EXPECT_EQ(e + 1, contadorMudancas(empresas));
    lido = geral.config.ParametroValorStr("CRYPTO.ChaveAcesso");
    EXPECT_STREQ(lido, "chave-dois");
    free(lido);
    ConfigEmpresaDB db;
    Empresa* emp = db.BuscaEmpresa(cnpj, 2);
    ASSERT_NE(emp, nullptr);
    EXPECT_STREQ(emp->CHAVEACESSSO, "chave-dois");
}

TEST_F(Configuracao, CredenciaisParaguaiMontamNumeroDeCadastro) {
    KovrenaFramework_ConfiguraDados("x");
    KovrenaFramework_AmbienteEmissao(2);
    char ruc[] = "123456";
    char cod[] = "1";
    char chave[] = "clave";
    char parceiro[] = "partner";
    KovrenaFramework_ConfigurarKovrena(ruc, cod, nullptr, parceiro);   // keys missing: only RUC and code written
    EXPECT_EQ(valorBanco("RUC"), "123456");
    EXPECT_EQ(valorBanco("CODIGOINTEGRACION"), "1");
    ConfigEmpresaDB db;
    EXPECT_EQ(Fila::length(db.ListaEmpresas()), 0);
    KovrenaFramework_ConfigurarKovrena(ruc, cod, chave, parceiro);
    ConfigEmpresaDB db2;
    Empresa* e = db2.BuscaEmpresa("00123456-0000000001", 2);
    // The search key is the RUC filled with zeros to eight places, a dash and the code filled to
    // ten: 123456 and 1 give 00123456-0000000001. The RUC field itself keeps the six digits as
    // they were passed.
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->RUC, "123456");
    EXPECT_EQ(valorBanco("CRYPTO.ChaveAcesso"), "");   // the keys do not go to the configuration
}

TEST_F(Configuracao, DadosSATeMFESoGravamTextosQueCabem) {
    KovrenaFramework_ConfiguraDados("x");
    KovrenaFramework_AmbienteEmissao(2);
    char cnpj[] = "12345678000195";
    char chave[] = "chave";
    char parceiro[] = "parceiro";
    // The SAT and MFE settings are kept in the company's record, so a company has to exist before
    // they are passed.
    KovrenaFramework_ConfiguraKovrena(cnpj, chave, parceiro);

    KovrenaFramework_ConfiguraSAT("codigo-sat", "11111111000111", "assinatura");
    // One character more than the 32 that an activation code may have, so codigo-sat from the call
    // before must still be there.
    std::string longo(33, 'x');
    KovrenaFramework_ConfiguraSAT(longo.c_str(), "", nullptr);   // too long and not given: unchanged
    KovrenaFramework_ConfiguraMFE("codigo-mfe", nullptr, "assinatura-mfe");
    ConfigEmpresaDB db;
    Empresa* e = db.BuscaEmpresa(cnpj, 2);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->SAT_CODATIVACAO, "codigo-sat");
    EXPECT_STREQ(e->SAT_SWHOUSECNPJ, "11111111000111");
    EXPECT_STREQ(e->SAT_SWHOUSEASSINATURA, "assinatura");
    EXPECT_STREQ(e->MFE_CODATIVACAO, "codigo-mfe");
    EXPECT_STREQ(e->MFE_SWHOUSEASSINATURA, "assinatura-mfe");
    EXPECT_EQ(KovrenaFramework_ConfiguraUF(), 1);
}

// The company dump of a start-up and the ConfiguraDados line hold no secret
// in the clear: the SAT and MFE software-house signatures are masked like
// the keys and activation codes, and so are the secret values of the data
// the host passes (elements, members, settings lines).
TEST_F(Configuracao, SegredosMascaradosNoDiagnosticoENoConfiguraDados) {
    KovrenaFramework_ConfiguraDados("x");
    KovrenaFramework_AmbienteEmissao(2);
    char cnpj[] = "12345678000195";
    char chave[] = "CHAVE-ACESSO-SEGREDO-01";
    char parceiro[] = "PARCEIRO-SEGREDO-02";
    KovrenaFramework_ConfiguraKovrena(cnpj, chave, parceiro);
    // 15 + 300 + 3 = 318 characters, so the masking is also tried on a value far longer than the
    // other secrets.
    const std::string assinaturaSAT = "ASSINATURA-SAT-" + std::string(300, '7') + "-03";
    const std::string assinaturaMFE = "ASSINATURA-MFE-" + std::string(300, '8') + "-04";
    KovrenaFramework_ConfiguraSAT("CODIGO-SAT-SEGREDO-05", "11111111000111", assinaturaSAT.c_str());
    KovrenaFramework_ConfiguraMFE("CODIGO-MFE-SEGREDO-06", "11111111000111", assinaturaMFE.c_str());
    finalizaGerenciamentoDocumentos();   // the next call starts again and dumps the company
    // Three notations in one text: XML elements, a JSON member and settings lines, one of them
    // with spaces around its name and equals sign. UF and AMBIENTE are no secrets and have to stay
    // readable, so masking the whole text would not pass.
    KovrenaFramework_ConfiguraDados(
        "<Dados><CSC>CSC-SEGREDO-07</CSC><Senha>SENHA-SEGREDO-08</Senha><UF>35</UF></Dados>\n"
        "{\"claveAcceso\": \"CLAVE-SEGREDO-09\"}\n"
        "CRYPTO.ChaveAcesso=CHAVE-LINHA-SEGREDO-10\n"
        " ChaveParceiro = PARCEIRO-LINHA-SEGREDO-11\n"
        "PROXY.SENHA=SENHA-PROXY-SEGREDO-12\n"
        "AMBIENTE=2");
    std::string log = logs(app);
    // The mask may leave the first three characters readable, as COD and ASS show here.
    EXPECT_NE(log.find("SAT CodAtivacao[COD"), std::string::npos) << log;
    EXPECT_NE(log.find("SWHouseAssinatura[ASS*"), std::string::npos);
    EXPECT_NE(log.find("<UF>35</UF>"), std::string::npos);
    EXPECT_NE(log.find("AMBIENTE=2"), std::string::npos);
    // Four characters are cut from each end before searching, since a mask may leave the ends
    // visible: CSC-SEGREDO-07 is searched as SEGRED. A value added here must be longer than eight
    // characters, or the length would wrap around.
    for (const std::string& segredo :
         {std::string(chave), std::string(parceiro), assinaturaSAT, assinaturaMFE, std::string("CODIGO-SAT-SEGREDO-05"),
          std::string("CODIGO-MFE-SEGREDO-06"), std::string("CSC-SEGREDO-07"), std::string("SENHA-SEGREDO-08"),
          std::string("CLAVE-SEGREDO-09"), std::string("CHAVE-LINHA-SEGREDO-10"), std::string("PARCEIRO-LINHA-SEGREDO-11"),
          std::string("SENHA-PROXY-SEGREDO-12")})
        EXPECT_EQ(log.find(segredo.substr(4, segredo.size() - 8)), std::string::npos) << segredo;
}

TEST_F(Configuracao, DiretorioIgualNaoReinicia) {
    KovrenaFramework_ConfiguraDados("x");
    std::string nova = raiz + "nova";
    KovrenaFramework_ConfiguraDiretorio(&nova[0]);
    KovrenaFramework_ConfiguraDiretorio(&nova[0]);
    // A null directory counts as no change, which is why the message below is expected twice: once
    // for the repeated folder and once for this call.
    KovrenaFramework_ConfigurarDirectorio(nullptr);
    Logger.sincroniza();
    std::string log = logs(nova + "/");
    EXPECT_EQ(ocorrencias(log, "Iniciando Kovrena Framework"), 1);
    EXPECT_EQ(ocorrencias(log, "configuraDiretorio - diretório igual à configuração atual"), 2);
    EXPECT_STREQ(diretorio_base_padrao(), (nova + "/").c_str());
}

// A host's first call names the base directory: the start-up it runs logs
// there already, so no log file appears in the application directory; and
// a later process naming another folder first leaves the stored one alone.
TEST_F(Configuracao, PrimeiraChamadaDeDiretorioLogaSoNaPastaNomeada) {
    std::string primeira = raiz + "primeira";
    KovrenaFramework_ConfiguraDiretorio(&primeira[0]);
    Logger.sincroniza();
    EXPECT_EQ(logs(app), "");
    std::string log = logs(primeira + "/");
    EXPECT_GE(ocorrencias(log, "Iniciando Kovrena Framework"), 1) << log;
    EXPECT_NE(log.find("KovrenaFramework_ConfiguraDiretorio diretorio=" + primeira), std::string::npos) << log;
    // The setting keeps the folder as the host wrote it; the trailing slash is added only to the
    // base directory in use.
    EXPECT_EQ(valorBanco("diretorio"), primeira);

    finalizaGerenciamentoDocumentos();
    Logger.sincroniza();
    // Taken after the library has stopped and the logger is synchronised, so that closing lines
    // are already in it and any later difference would come from the second start.
    const std::string antes = logs(primeira + "/");
    std::string segunda = raiz + "segunda";
    KovrenaFramework_ConfigurarDirectorio(&segunda[0]);
    Logger.sincroniza();
    EXPECT_EQ(logs(primeira + "/"), antes);
    EXPECT_EQ(logs(app), "");
    EXPECT_NE(logs(segunda + "/").find("Iniciando Kovrena Framework"), std::string::npos);
    EXPECT_EQ(valorBanco("diretorio"), segunda);
    EXPECT_STREQ(diretorio_base_padrao(), (segunda + "/").c_str());
}

// A folder that is missing is made as start-up makes its folders; one that
// cannot be made is refused by name (0, the cause in the alerts) and the
// base directory in force stays, stored value included, so the log and the
// pending documents go on.
TEST_F(Configuracao, DiretorioQueNaoPodeSerCriadoMantemOAnterior) {
    KovrenaFramework_ConfiguraDados("x");
    // Copied into a string, so that the comparison after the refused call does not depend on a
    // pointer the library might have changed.
    const std::string anterior = diretorio_base_padrao();
    // The parent folder falta does not exist either. Only the last level of a path is created,
    // which is why criada, directly below raiz, works further down.
    std::string impossivel = raiz + "falta/nova";
    EXPECT_EQ(KovrenaFramework_ConfiguraDiretorio(&impossivel[0]), 0);
    EXPECT_STREQ(diretorio_base_padrao(), anterior.c_str());
    EXPECT_EQ(valorBanco("diretorio"), "");
    KovrenaFramework_ConfiguraDados("depois");
    const std::string log = logs(anterior);
    EXPECT_NE(log.find("|erro|KovrenaFramework_ConfiguraDiretorio - nada gravado: a pasta [" + impossivel +
                       "] não existe e não pôde ser criada"),
              std::string::npos) << log;
    EXPECT_NE(log.find("dadosArquivo=depois"), std::string::npos);

    std::string nova = raiz + "criada";
    EXPECT_EQ(KovrenaFramework_ConfiguraDiretorio(&nova[0]), 1);
    EXPECT_TRUE(existe(nova));
    EXPECT_STREQ(diretorio_base_padrao(), (nova + "/").c_str());
    EXPECT_EQ(valorBanco("diretorio"), nova);
}

TEST_F(Configuracao, DiretorioRemotoDeContingenciaReinicia) {
    KovrenaFramework_ConfiguraDados("x");
    KovrenaFramework_Configura("DIRETORIO_REMOTO_CONTINGENCIA", "/tmp/x");
    KovrenaFramework_Configura("DIRETORIO_REMOTO_CONTINGENCIA", "/tmp/x");
    Logger.sincroniza();
    std::string log = logs(app);
    // Two starts are the first one and the restart caused by the new value; the repeated value
    // causes none, so there is a single stop.
    EXPECT_EQ(ocorrencias(log, "Iniciando Kovrena Framework"), 2);
    EXPECT_EQ(ocorrencias(log, "Finalizando Kovrena Framework"), 1);
    EXPECT_EQ(gerenciamentoIniciado.load(), 1);
}

// A document already lying in a folder named at run time is reported and
// counted at once; a folder taken out of the setting no longer is.
TEST_F(Configuracao, DiretoriosDeEmissaoValemNaHora) {
    KovrenaFramework_ConfiguraDados("x");
    const std::string pasta = raiz + "emissao";
    ASSERT_EQ(mkdir(pasta.c_str(), 0700), 0);
    escreverArquivo(pasta + "/d.xml", "<Documento><DescartarDocumento><CNPJ_emit>11222333000181</CNPJ_emit><tpAmb>2"
                                      "</tpAmb><serie>1</serie><nNF>4</nNF></DescartarDocumento></Documento>");
    // Setting the folder finds its document, an empty value drops it again, and the last row shows
    // that a list is separated by bars and that a folder that does not exist does not hide the
    // next one.
    struct Passo {
        std::string valor;
        int quantidade;
    } passos[] = {{pasta, 1}, {"", 0}, {raiz + "outra|" + pasta, 1}};
    for (const Passo& p : passos) {
        SCOPED_TRACE(p.valor);
        KovrenaFramework_Configura("DIRETORIOS_EMISSAO", p.valor.c_str());
        const std::string relatorio = KovrenaFramework_RelatorioPendentes();
        EXPECT_NE(relatorio.find("<Quantidade>" + std::to_string(p.quantidade) + "</Quantidade>"), std::string::npos)
            << relatorio;
        EXPECT_EQ(gerente.quantidadeDocumentosPendentes(), p.quantidade);
        // The pending folder stays the first root.
        ASSERT_GE(gerente.gruposRaiz().quantidadeGrupos(), 1);
        EXPECT_NE(std::string(gerente.gruposRaiz().grupo(0)->le_diretorio_grupo()).find("DocPendentes"),
                  std::string::npos);
    }
}

TEST(Fachada, Gaveta) {
    // Pin 0 with both times zero takes the defaults 10 and 5, while pin 1 keeps its zeros. With 50
    // and 20 the off time is raised to the on time, giving 50 and 50; 10 and 30 already fit and
    // stay.
    struct {
        unsigned int pino;
        int on, off;
        int ePino, eOn, eOff;
    } casos[] = {{0, 0, 0, 0, 10, 5}, {1, 50, 20, 1, 50, 50}, {0, 10, 30, 0, 10, 30}, {1, 0, 0, 1, 0, 0}};
    for (auto& c : casos) {
        ParametrosGaveta p = parametrosGaveta(c.pino, c.on, c.off);
        EXPECT_EQ(p.pino, c.ePino);
        EXPECT_EQ(p.tON, c.eOn);
        EXPECT_EQ(p.tOFF, c.eOff);
    }
}

TEST_F(Configuracao, BuffersDeResultado) {
    // This is also the first export of the test, so the refusal of a null document comes together
    // with the start of the library.
    char* primeiro = KovrenaFramework_EmiteDocumento(nullptr, nullptr);
    EXPECT_STREQ(primeiro, "<erro/>");
    EXPECT_STREQ(KovrenaFramework_EnviarDocumentosPendientesCantidad(3), "<erro/>");
    EXPECT_STREQ(KovrenaFramework_EnviaDocumentosPendentesQuantidade(3), "<erro/>");
    // Nothing pending: nothing to resend, and empty reports.
    EXPECT_STREQ(KovrenaFramework_RelatorioPendentes(), "<Pendentes><Quantidade>0</Quantidade></Pendentes>");
    EXPECT_STREQ(KovrenaFramework_ObtemDataHoraUF(35, 0), "<erro/>");
    EXPECT_STREQ(KovrenaFramework_ObtemParametro(7), "<erro/>");
    EXPECT_STREQ(KovrenaFramework_ObtemParametro(2), " ");   // no printer
    EXPECT_STREQ(KovrenaFramework_ObtemParametro(4), "01001000");
    EXPECT_STREQ(KovrenaFramework_InformePendientes(), "{\"Pendentes\":{\"Quantidade\":0,\"Listado\":[]}}");
    // The process-wide list may already hold other tests' alerts.
    EXPECT_EQ(std::string(KovrenaFramework_Alertas()).rfind("<Alertas>", 0), 0u);
    EXPECT_EQ(KovrenaFramework_EmiteContingencia(nullptr), nullptr);
    // A path to no file is answered with a message that names the cause, whereas the null pointer
    // above gets a null pointer back.
    EXPECT_STREQ(KovrenaFramework_EmiteContingencia("/nao/existe"),
                 "<MensagemItem><Codigo>999</Codigo><Descricao>Entrada recusada: Contingencia sem documento dentro "
                 "(arquivo ausente ou vazio?)</Descricao></MensagemItem>");
    EXPECT_EQ(KovrenaFramework_ImprimeDocumento(nullptr), 0);
    EXPECT_EQ(KovrenaFramework_EnviaDocumentosPendentes(), 0);
    EXPECT_EQ(KovrenaFramework_ObtemUltimoSequencialDFe(nullptr, 1, "NFCe", 1), 0);
    // The JSON emission answers the JSON form of its XML reply.
    const char* json = KovrenaFramework_EmiteDocumentoJSON("{\"a\":1}", nullptr);
    ASSERT_NE(json, nullptr);
    EXPECT_NE(std::string(json).find("erro"), std::string::npos);
}

TEST_F(Configuracao, ArquivoSistema) {
    std::string nome = raiz + "sistema.txt";
    char texto[] = "abc";
    char vazio[] = "";
    EXPECT_EQ(KovrenaFramework_ArquivoSistema(nome.c_str(), texto), 1);
    EXPECT_EQ(lerArquivo(nome), "abc");
    // An empty text is refused like a null name. The content is compared before this call, so
    // nothing is claimed here about the file afterwards.
    EXPECT_EQ(KovrenaFramework_ArquivoSistema(nome.c_str(), vazio), 0);
    EXPECT_EQ(KovrenaFramework_ArquivoSistema(nullptr, texto), 0);
}

}  // namespace
