#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "KovrenaFramework.h"
#include "config/estado.h"
#include "foundation/arquivos.h"
#include "foundation/log.h"
#include "service/gerenciamento.h"
#include "service/gerente_documentos.h"
#include "teste_servico.h"

namespace {

using Gerenciamento = TesteServico;

template <typename F>
bool aguarda(F condicao, int segundos = 20) {
    auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(segundos);
    while (!condicao()) {
        if (std::chrono::steady_clock::now() > fim) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST_F(Gerenciamento, PrimeiraChamadaIniciaUmaVezEGravaBannerVersaoEDiagnostico) {
    KovrenaFramework_ConfiguraDados("x");
    KovrenaFramework_ConfiguraDados("y");
    EXPECT_EQ(gerenciamentoIniciado.load(), 1);
    EXPECT_NE(thGerencia, 0UL);
    EXPECT_EQ(valorBanco("ACESSO_DB"), "1");

    // No "diretorio" key and no legacy value: the base is the application directory.
    ASSERT_NE(diretorio_base_padrao, nullptr);
    EXPECT_EQ(std::string(diretorio_base_padrao), app);
    std::string log = logs(app);
    EXPECT_EQ(ocorrencias(log, "########## Iniciando Kovrena Framework ##########"), 1);
    EXPECT_EQ(ocorrencias(log, "##########     Versão 01.49.03 Linux    ##########"), 1);
    EXPECT_NE(log.find("iniciaGerenciamentoDocumentos - Localidade corrente: "), std::string::npos);
    EXPECT_NE(log.find("diretorio_app_padrao=" + app), std::string::npos);
    EXPECT_NE(log.find("ParametroConfiguracao.db - Criação: "), std::string::npos);
    EXPECT_NE(log.find("ConfigEmpresa.db - 0 empresa(s)"), std::string::npos);
    EXPECT_NE(log.find("ControleSequencial.db - 0 registros(s)"), std::string::npos);
    // Every deferred query is marked by the start.
    EXPECT_EQ(gerente.getConsultasPendentes(), 0x7B);
}

TEST_F(Gerenciamento, DiretorioSemBarraViraBaseComBarra) {
    std::string outra = raiz + "outra";
    geral.config.GravaParametro("diretorio", outra.c_str());
    KovrenaFramework_ConfiguraDados("x");
    ASSERT_NE(diretorio_base_padrao, nullptr);
    EXPECT_EQ(std::string(diretorio_base_padrao), outra + "/");
    EXPECT_TRUE(existe(outra + "/"));
    EXPECT_NE(logs(outra + "/").find("Iniciando Kovrena Framework"), std::string::npos);
}

TEST_F(Gerenciamento, BancoQueNaoSeGravaDesfazOInicioEAProximaChamadaTentaDeNovo) {
    // A directory where the database file should be: nothing can be written.
    ASSERT_EQ(mkdir((app + "ParametroConfiguracao.db").c_str(), 0700), 0);
    KovrenaFramework_ConfiguraDados("x");
    EXPECT_EQ(gerenciamentoIniciado.load(), 0);
    EXPECT_EQ(thGerencia, 0UL);
    KovrenaFramework_ConfiguraDados("y");
    EXPECT_EQ(gerenciamentoIniciado.load(), 0);
    std::string log = logs(app);
    EXPECT_EQ(ocorrencias(log, "Iniciando Kovrena Framework"), 2);
    EXPECT_EQ(ocorrencias(log, "Finalizando Kovrena Framework"), 2);
}

TEST_F(Gerenciamento, ManutencaoVerificaAos60TicksEGravaDiagnosticoAos14401) {
    // Midnight, so that the whole run stays in one day's log file.
    const time_t t0 = 1764979200;   // 2025-12-06 00:00:00 UTC
    ambiente->congela(t0);
    int antes = gerente.verificacoesDocumentos();
    KovrenaFramework_ConfiguraDados("x");
    // 241 checks: more than 14,401 ticks have passed.
    ASSERT_TRUE(aguarda([&] { return gerente.verificacoesDocumentos() - antes >= 241; }, 60));
    finalizaGerenciamentoDocumentos();
    EXPECT_EQ(thGerencia, 0UL);

    std::string log = logs(app);
    // Ticks are one (fake) second apart: first check at +60 s, next at +120 s;
    // the dump at +14401 s.
    EXPECT_NE(log.find("20251206 00:01:00:000|"), std::string::npos);
    size_t p = log.find("GerenteDocumentos::verificaDocumentos");
    ASSERT_NE(p, std::string::npos);
    size_t inicioLinha = log.rfind('\n', p) + 1;
    EXPECT_EQ(log.substr(inicioLinha, 18), "20251206 00:01:00:");
    size_t q = log.find("GerenteDocumentos::verificaDocumentos", p + 1);
    ASSERT_NE(q, std::string::npos);
    EXPECT_EQ(log.substr(log.rfind('\n', q) + 1, 18), "20251206 00:02:00:");
    size_t v = log.find("Versão 01.49.03");
    v = log.find("Versão 01.49.03", v + 1);
    ASSERT_NE(v, std::string::npos);
    EXPECT_EQ(log.substr(log.rfind('\n', v) + 1, 18), "20251206 04:00:01:");   // t0 + 14401 s
}

TEST_F(Gerenciamento, ArquivoJarIniciaJavaDoPath) {
    KovrenaFramework_ConfiguraDados("x");
    EXPECT_FALSE(existeArquivoLocalJarAPI_CalculadoraDeTributosSobreConsumo());
    EXPECT_FALSE(iniciarArquivoLocalJarAPI_CalculadoraDeTributosSobreConsumo());

    std::string jar = std::string(diretorio_base_padrao) + "IniciarCalculadoraDeTributosSobreConsumo.jar";
    escreverArquivo(jar, "PK");
    std::string bin = raiz + "bin/";
    mkdir(bin.c_str(), 0700);
    std::string pastaPath = raiz + "bin";
    std::string saida = raiz + "java.args";
    escreverArquivo(bin + "java", "#!/bin/sh\necho \"$0 $*\" > '" + saida + "'\n");
    chmod((bin + "java").c_str(), 0700);
    std::string pathAntigo = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (pastaPath + ":" + pathAntigo).c_str(), 1);

    EXPECT_TRUE(existeArquivoLocalJarAPI_CalculadoraDeTributosSobreConsumo());
    EXPECT_TRUE(iniciarArquivoLocalJarAPI_CalculadoraDeTributosSobreConsumo());
    setenv("PATH", pathAntigo.c_str(), 1);
    EXPECT_TRUE(aguarda([&] { return existe(saida) && !lerArquivo(saida).empty(); }));
    EXPECT_EQ(lerArquivo(saida), bin + "java -jar " + jar + "\n");
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

TEST_F(Gerenciamento, UrlDaCalculadoraVaziaNaoFazConsulta) {
    KovrenaFramework_ConfiguraDados("x");
    KovrenaFramework_Configura("URL_API_CALCULADORA", "");
    KovrenaFramework_ConfiguraDados("y");
    EXPECT_EQ(logs(app).find("Calculadora de Tributos"), std::string::npos);
}

TEST_F(Gerenciamento, CalculadoraInalcancavelRegistraFalhaSemIniciarJar) {
    KovrenaFramework_ConfiguraDados("x");
    // Port 1 on loopback refuses at once; no archive, so no second probe.
    KovrenaFramework_Configura("URL_API_CALCULADORA", "http://127.0.0.1:1");
    KovrenaFramework_ConfiguraDados("y");
    std::string log = logs(app);
    EXPECT_EQ(ocorrencias(log, "Calculadora de Tributos Sobre Consumo, API=[Nenhum conteúdo de resposta]"), 1);
    EXPECT_EQ(ocorrencias(log, "Tentativas restantes[0]"), 1);
}

}  // namespace
