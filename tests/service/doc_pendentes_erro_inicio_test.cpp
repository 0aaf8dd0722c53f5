#include <sys/stat.h>
#include <sys/time.h>

#include <string>

#include "KovrenaFramework.h"
#include "config/estado.h"
#include "ledger/doc_pendentes_erro.h"
#include "service/gerenciamento.h"
#include "teste_servico.h"

namespace {

using InicioDocsPendentesErro = TesteServico;

void comIdade(const std::string& caminho, time_t agora, int dias) {
    time_t t = agora - (time_t)dias * 86400;
    struct timeval tv[2] = {{t, 0}, {t, 0}};
    utimes(caminho.c_str(), tv);
}

TEST_F(InicioDocsPendentesErro, CadaInicioConfiguraEExpurgaAPastaDeErros) {
    // With no "diretorio" key the base directory is the application directory.
    std::string erro = app + "DocPendentes/Erro/";
    mkdir((app + "DocPendentes").c_str(), 0700);
    mkdir(erro.c_str(), 0700);
    time_t agora = time(nullptr);
    // A document the service refused for good.
    escreverArquivo(erro + "velho.xml", "<Documento>v</Documento>\n<Resultado><Codigo>539</Codigo></Resultado>");
    comIdade(erro + "velho.xml", agora, 200);
    escreverArquivo(erro + "recente.xml", "r");
    comIdade(erro + "recente.xml", agora, 2);

    KovrenaFramework_ConfiguraDados("x");
    ASSERT_EQ(gerenciamentoIniciado.load(), 1);
    EXPECT_EQ(std::string(GerenteDocPendentesErro.pasta()), erro);
    EXPECT_FALSE(existe(erro + "velho.xml"));
    EXPECT_TRUE(existe(erro + "recente.xml"));

    // A restart with a remote folder and a shorter retention moves the store there.
    std::string remota = raiz + "remota";
    std::string erroRemoto = remota + "/DocPendentes/Erro/";
    mkdir(remota.c_str(), 0700);
    mkdir((remota + "/DocPendentes").c_str(), 0700);
    mkdir(erroRemoto.c_str(), 0700);
    escreverArquivo(erroRemoto + "remoto.xml", "<Documento>x</Documento>\n<Resultado><Codigo>539</Codigo></Resultado>");
    comIdade(erroRemoto + "remoto.xml", agora, 2);
    geral.config.GravaParametro("DIRETORIO_REMOTO_CONTINGENCIA", remota.c_str());
    geral.config.GravaParametro("MAX_DIAS_DOC_ERRO", "1");
    finalizaGerenciamentoDocumentos();
    iniciaGerenciamentoDocumentos(nullptr, nullptr);
    EXPECT_EQ(std::string(GerenteDocPendentesErro.pasta()), erroRemoto);
    EXPECT_EQ(GerenteDocPendentesErro.dias(), 1u);
    EXPECT_FALSE(existe(erroRemoto + "remoto.xml"));
    EXPECT_TRUE(existe(erro + "recente.xml"));
    // The retention outlives restarts that do not name it: put it back.
    GerenteDocPendentesErro.configuraDias(DocPendentesErro::DIAS_PADRAO);
}

}  // namespace
