// The contingency window under the injected clock, with the settings in a
// real parameter database.
#include <string>

#include <gtest/gtest.h>

#include "config/configura.h"
#include "config/controle_contingencia.h"
#include "config/estado.h"
#include "teste_config.h"

namespace {

const time_t T0 = 1710508830;   // 2024-03-15 10:20:30 in Sao Paulo

class JanelaContingencia : public TesteConfig {
protected:
    void SetUp() override {
        TesteConfig::SetUp();
        fixaFuso("America/Sao_Paulo");
        ambiente->congela(T0);
    }
    int conta(const std::string& trecho) {
        std::string log = textoLog();
        int n = 0;
        for (size_t p = log.find(trecho); p != std::string::npos; p = log.find(trecho, p + 1)) n++;
        return n;
    }
    Configura cfg;
};

const char* const INICIANDO = "ControleContingencia::inicioContingencia - iniciando contingencia";
const char* const AGENDANDO = "ControleContingencia::resetaContingencia - agendando fim de contingencia";
const char* const FINALIZANDO = "ControleContingencia::contingencia - finalizando contingencia";

TEST_F(JanelaContingencia, SemTipoDeContingenciaNuncaAbre) {
    for (const char* tipo : {(const char*)nullptr, "0", "-1"}) {
        if (tipo) cfg.GravaParametro("TIPO_CONTINGENCIA", tipo);
        ControleContingencia janela(&cfg);
        DataHora* inicio = janela.inicioContingencia();
        EXPECT_EQ(0, inicio->data.ano);
        janela.resetaContingencia();
        EXPECT_EQ(0u, janela.fimAgendado());
        EXPECT_FALSE(janela.isContingencia());
    }
    EXPECT_EQ(0, conta(INICIANDO));
}

TEST_F(JanelaContingencia, TresEstadosComOAtrasoConfigurado) {
    struct Caso {
        const char* atraso;   // NULL: absent
        int segundos;
        const char* previsto; // expected end, local time
    } casos[] = {
        {nullptr, 30, "15/03/2024 as 10:21:30"},
        {"10", 30, "15/03/2024 as 10:21:30"},
        {"120", 120, "15/03/2024 as 10:23:00"},
    };
    // Through a state object, as start-up makes it.
    estado est;
    est.configuracao->GravaParametro("TIPO_CONTINGENCIA", "1");
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.atraso ? c.atraso : "ausente");
        ambiente->congela(T0);
        est.configuracao->GravaParametro("CONTINGENCIA_ATRASO", c.atraso ? c.atraso : "NULL");
        const std::string previsto = std::string("Encerramento previsto para: ") + c.previsto;
        int iniciando = conta(INICIANDO), finalizando = conta(FINALIZANDO), previstos = conta(previsto);
        ControleContingencia janela(&est);
        EXPECT_FALSE(janela.isContingencia());

        // Closed -> Open.
        DataHora* inicio = janela.inicioContingencia();
        EXPECT_EQ(2024, inicio->data.ano);
        EXPECT_EQ(10, inicio->hora.hora);
        EXPECT_EQ(20, inicio->hora.minuto);
        EXPECT_TRUE(janela.isContingencia());
        ambiente->avanca(5000);
        DataHora* denovo = janela.inicioContingencia();   // further failures change nothing
        EXPECT_EQ(30, denovo->hora.segundo);
        EXPECT_EQ(iniciando + 1, conta(INICIANDO));

        // Open -> Closing, from the moment the service answered.
        ambiente->congela(T0 + 30);
        janela.resetaContingencia();
        EXPECT_EQ((unsigned long)(T0 + 30 + c.segundos), janela.fimAgendado());
        EXPECT_EQ(previstos + 1, conta(previsto));
        ambiente->avanca(1000L * (c.segundos - 1));
        EXPECT_TRUE(janela.isContingencia());

        // Closing -> Closed once the end is reached.
        ambiente->avanca(1000);
        EXPECT_FALSE(janela.isContingencia());
        EXPECT_EQ(0, janela.inicio().data.ano);
        EXPECT_EQ(0u, janela.fimAgendado());
        EXPECT_FALSE(janela.isContingencia());
        EXPECT_EQ(finalizando + 1, conta(FINALIZANDO));
    }
    EXPECT_EQ(3, conta(AGENDANDO));
}

TEST_F(JanelaContingencia, FimAgendadoNaoSeMoveEFalhaAoFecharNaoReabre) {
    cfg.GravaParametro("TIPO_CONTINGENCIA", "1");
    ControleContingencia janela(&cfg);
    janela.resetaContingencia();   // nothing open: nothing scheduled
    EXPECT_EQ(0u, janela.fimAgendado());
    janela.inicioContingencia();
    janela.resetaContingencia();
    unsigned long fim = janela.fimAgendado();
    EXPECT_EQ((unsigned long)(T0 + 30), fim);

    ambiente->avanca(10000);
    janela.resetaContingencia();   // a second normal answer
    janela.inicioContingencia();   // a failure while closing
    EXPECT_EQ(fim, janela.fimAgendado());
    EXPECT_EQ(1, conta(AGENDANDO));
    EXPECT_EQ(1, conta(INICIANDO));

    ambiente->avanca(20000);
    EXPECT_FALSE(janela.isContingencia());
    // The next failure opens a new window.
    DataHora* inicio = janela.inicioContingencia();
    EXPECT_EQ(0, inicio->hora.segundo);   // 10:21:00
    EXPECT_EQ(21, inicio->hora.minuto);
    EXPECT_TRUE(janela.isContingencia());
    EXPECT_EQ(2, conta(INICIANDO));
}

TEST_F(JanelaContingencia, EmitirEmContingenciaDevolveAgoraSemTocarAJanela) {
    cfg.GravaParametro("TIPO_CONTINGENCIA", "1");
    for (bool aberta : {false, true}) {
        SCOPED_TRACE(aberta ? "aberta" : "fechada");
        cfg.GravaParametro("EMITIR_EM_CONTINGENCIA", "NULL");
        ambiente->congela(T0);
        ControleContingencia janela(&cfg);
        if (aberta) janela.inicioContingencia();
        cfg.GravaParametro("EMITIR_EM_CONTINGENCIA", "1");
        ambiente->avanca(65000);
        DataHora* agora = janela.inicioContingencia();
        EXPECT_EQ(21, agora->hora.minuto);
        EXPECT_EQ(35, agora->hora.segundo);
        EXPECT_EQ(aberta ? 20 : 0, janela.inicio().hora.minuto);
        EXPECT_EQ(aberta, janela.isContingencia());
        ambiente->avanca(1000);
        EXPECT_EQ(36, janela.inicioContingencia()->hora.segundo);   // refreshed at each call
    }
    EXPECT_EQ(1, conta(INICIANDO));
}

}  // namespace
