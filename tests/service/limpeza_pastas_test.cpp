#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <string>
#include <thread>

#include "KovrenaFramework.h"
#include "config/estado.h"
#include "ledger/doc_pendentes_erro.h"
#include "service/gerenciamento.h"
#include "teste_servico.h"

namespace {

using LimpezaPastas = TesteServico;

template <typename F>
bool aguarda(F condicao, int segundos = 60) {
    auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(segundos);
    while (!condicao()) {
        if (std::chrono::steady_clock::now() > fim) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void modificadoEm(const std::string& caminho, time_t quando) {
    struct timeval tv[2] = {{quando, 0}, {quando, 0}};
    utimes(caminho.c_str(), tv);
}

std::string alertas() {
    const char* a = KovrenaFramework_Alertas();
    return a ? a : "";
}

const char* const RECUSADO =
    "<Documento><NFe/></Documento><Parametros></Parametros>\n<Resultado><Codigo>539</Codigo><Mensagem>Rejeicao"
    "</Mensagem></Resultado>";

// A till that never restarts: the first housekeeping tick of each day
// purges the error folder by its retention and the outbox by its own, and
// what is still owed stays, told in the alerts instead.
TEST_F(LimpezaPastas, ManutencaoDeCadaDiaExpurgaSemApagarObrigacoes) {
    const time_t t0 = 1765065590;   // 2025-12-06 23:59:50 UTC
    ambiente->congela(t0);
    ambiente->semCederAoDormir();
    const std::string pendentes = app + "DocPendentes/";
    const std::string erro = pendentes + "Erro/";
    const std::string caixa = pendentes + "Autorizados/";
    for (const std::string& p : {pendentes, erro, caixa}) mkdir(p.c_str(), 0700);
    geral.config.GravaParametro("MAX_DIAS_DOC_ERRO", "1");
    geral.config.GravaParametro("MAX_DIAS_AUTORIZADOS", "7");
    // Yesterday's files stay today and pass the retention tomorrow; the
    // receipts pass seven days a few seconds after midnight.
    const time_t ontem = t0 - 86400;
    const std::string numero = erro + "NumeroSemDocumento_65_12345678000199_2_1_7.xml";
    escreverArquivo(numero, "<Documento><NumeroSemDocumento/></Documento>\n<Resultado><Codigo>999</Codigo></Resultado>");
    modificadoEm(numero, ontem);
    escreverArquivo(erro + "DOCsemresposta.xml", "<Documento><NFe/></Documento><Parametros></Parametros>");
    modificadoEm(erro + "DOCsemresposta.xml", ontem);
    escreverArquivo(erro + "DOCrecusado.xml", RECUSADO);
    modificadoEm(erro + "DOCrecusado.xml", ontem);
    escreverArquivo(caixa + "CHAVEVELHA.xml", "<recibo/>");
    modificadoEm(caixa + "CHAVEVELHA.xml", t0 - 7 * 86400 + 5);
    escreverArquivo(caixa + "CHAVENOVA.xml", "<recibo/>");
    modificadoEm(caixa + "CHAVENOVA.xml", t0 - 86400);

    KovrenaFramework_ConfiguraDados("x");
    ASSERT_EQ(gerenciamentoIniciado.load(), 1);
    // The housekeeping crosses midnight on its own ticks.
    EXPECT_TRUE(aguarda([&] { return !existe(erro + "DOCrecusado.xml") && !existe(caixa + "CHAVEVELHA.xml"); }));
    finalizaGerenciamentoDocumentos();
    EXPECT_TRUE(existe(numero));
    EXPECT_TRUE(existe(erro + "DOCsemresposta.xml"));
    EXPECT_TRUE(existe(caixa + "CHAVENOVA.xml"));
    const std::string a = alertas();
    EXPECT_NE(a.find(numero + " com mais de 1 dias na pasta de erros: numero ainda a inutilizar (mantido)"),
              std::string::npos)
        << a;
    EXPECT_NE(a.find(erro + "DOCsemresposta.xml com mais de 1 dias na pasta de erros: documento sem resposta do "
                            "servico (mantido)"),
              std::string::npos)
        << a;
    EXPECT_EQ(a.find("DOCrecusado.xml"), std::string::npos);
    GerenteDocPendentesErro.configuraDias(DocPendentesErro::DIAS_PADRAO);
}

// The disk of the base folder below the log's floor: the alert says so and
// names the folder of receipt PDFs, the host's to prune.
TEST_F(LimpezaPastas, DiscoSemEspacoAvisaNomeandoRecibos) {
    ambiente->fixaEspacoLivre(1 << 20);
    KovrenaFramework_ConfiguraDados("x");
    ASSERT_EQ(gerenciamentoIniciado.load(), 1);
    const std::string a = alertas();
    EXPECT_NE(a.find("Espaco livre em " + app + " abaixo de 100 MB"), std::string::npos) << a;
    EXPECT_NE(a.find("recibos/"), std::string::npos) << a;
}

}  // namespace
