#include <limits.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "teste_dispositivo.h"
#include "transmission/biblioteca_sat.h"

namespace {

class BibliotecaSATTest : public TesteDispositivo {};

// Paths the binding must not load, each with the two failure lines and no
// call reaching anything.
TEST_F(BibliotecaSATTest, CaminhosRecusadosOuAusentesNaoCarregamNada) {
    std::string copia = raiz + "libcopia.so";
    ASSERT_EQ(system(("cp '" + std::string(standin::caminhoSAT()) + "' '" + copia + "'").c_str()), 0);
    char anterior[PATH_MAX];
    ASSERT_NE(getcwd(anterior, sizeof anterior), nullptr);
    ASSERT_EQ(chdir(raiz.c_str()), 0);
    struct Caso {
        std::string caminho;
        const char* falha;
    } casos[] = {
        {"", "falha ao carregar libSAT.so"},   // NULL below: the system search finds no vendor library here
        {raiz + "nao-existe.so", "falha ao carregar "},
        {"./libcopia.so", "caminho relativo recusado"},   // present in the working directory, still refused
        {"sub/../libcopia.so", "caminho relativo recusado"},
        {"/" + std::string(250, 'a') + ".so", "caminho longo demais"},
    };
    for (const Caso& c : casos) {
        BibliotecaSAT b(c.caminho.empty() ? nullptr : c.caminho.c_str());
        EXPECT_FALSE(b.carregada()) << c.caminho;
        EXPECT_EQ(b.enviarDadosVenda(1, "c", "d"), nullptr);
        EXPECT_EQ(b.cancelarUltimaVenda(1, "c", "k", "d"), nullptr);
        EXPECT_EQ(b.consultarStatusOperacional(1, "c"), nullptr);
        std::string log = textoLog();
        EXPECT_NE(log.find("BibliotecaSAT::BibliotecaSAT - falha ao carregar"), std::string::npos) << c.caminho;
        EXPECT_NE(log.find(c.falha), std::string::npos) << c.caminho;
        EXPECT_NE(log.find("BibliotecaSAT::BibliotecaSAT - msg: "), std::string::npos) << c.caminho;
    }
    ASSERT_EQ(chdir(anterior), 0);
    BibliotecaMFE m(nullptr);
    EXPECT_FALSE(m.carregada());
    EXPECT_NE(textoLog().find("BibliotecaMFE::BibliotecaMFE - falha ao carregar libMFE.so"), std::string::npos);
    EXPECT_EQ(sat->chamadas().size(), 0u);
}

TEST_F(BibliotecaSATTest, ChamadasLevamSessaoReduzidaEDevolvemCopia) {
    BibliotecaSAT b(standin::caminhoSAT());
    ASSERT_TRUE(b.carregada());
    sat->responde("primeira|6000");
    sat->responde("segunda|7000");
    sat->responde("status|10000");
    sat->responde(nullptr);
    char* r1 = b.enviarDadosVenda(1734567890, "cod", "<CFe/>");
    ASSERT_NE(r1, nullptr);
    EXPECT_STREQ(r1, "primeira|6000");
    char* r2 = b.cancelarUltimaVenda(1000000, "cod", "CFe123", "<CFeCanc/>");
    ASSERT_NE(r2, nullptr);
    EXPECT_STREQ(r2, "segunda|7000");
    EXPECT_STREQ(b.consultarStatusOperacional(-1, "cod"), "status|10000");
    EXPECT_EQ(b.enviarDadosVenda(999999, "cod", "x"), nullptr);

    auto c = sat->chamadas();
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0].funcao, "EnviarDadosVenda");
    EXPECT_EQ(c[0].sessao, 567890);
    EXPECT_EQ(c[0].codigo, "cod");
    EXPECT_EQ(c[0].dados, "<CFe/>");
    EXPECT_EQ(c[1].funcao, "CancelarUltimaVenda");
    EXPECT_EQ(c[1].sessao, 0);
    EXPECT_EQ(c[1].chave, "CFe123");
    EXPECT_EQ(c[1].dados, "<CFeCanc/>");
    EXPECT_EQ(c[2].funcao, "ConsultarStatusOperacional");
    EXPECT_EQ(c[2].sessao, 999999);   // never negative at the vendor
    EXPECT_EQ(c[3].sessao, 999999);
}

TEST_F(BibliotecaSATTest, BibliotecaSemCancelamentoVendeMasNaoCancela) {
    standin::DispositivoFiscal semCancela(standin::caminhoSATSemCancelamento());
    BibliotecaSAT b(standin::caminhoSATSemCancelamento());
    ASSERT_TRUE(b.carregada());
    EXPECT_NE(textoLog().find("BibliotecaSAT::BibliotecaSAT - falha ao carregar funcao CancelarUltimaVenda"),
              std::string::npos);
    semCancela.responde("venda|6000");
    EXPECT_STREQ(b.enviarDadosVenda(5, "c", "d"), "venda|6000");
    EXPECT_EQ(b.cancelarUltimaVenda(5, "c", "k", "d"), nullptr);
    EXPECT_EQ(semCancela.chamadas().size(), 1u);
}

TEST_F(BibliotecaSATTest, MFEUsaSuaFuncaoDeStatus) {
    BibliotecaMFE b(standin::caminhoMFE());
    ASSERT_TRUE(b.carregada());
    mfe->responde("1|10000");
    EXPECT_STREQ(b.consultarStatusOperacional(7, "m"), "1|10000");
    ASSERT_EQ(mfe->chamadas().size(), 1u);
    EXPECT_EQ(mfe->chamadas()[0].funcao, "ConsultarStatusOperacionalMFE");
    // The SAT stand-in has no MFE status entry.
    BibliotecaMFE errada(standin::caminhoSAT());
    EXPECT_NE(textoLog().find("BibliotecaMFE::BibliotecaMFE - falha ao carregar funcao ConsultarStatusOperacionalMFE"),
              std::string::npos);
    EXPECT_EQ(errada.consultarStatusOperacional(7, "m"), nullptr);
}

// An answer longer than the cap is malformed: no answer, nothing kept.
TEST_F(BibliotecaSATTest, RespostaAcimaDoLimiteEDescartada) {
    BibliotecaSAT b(standin::caminhoSAT());
    std::string grande(BibliotecaDispositivo::MAXIMO_RESPOSTA + 1, 'x');
    std::string limite(BibliotecaDispositivo::MAXIMO_RESPOSTA, 'y');
    sat->responde(grande);
    sat->responde(limite);
    EXPECT_EQ(b.enviarDadosVenda(1, "c", "d"), nullptr);
    char* r = b.enviarDadosVenda(2, "c", "d");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(strlen(r), limite.size());
}

// Two bindings of one vendor library on two threads (a batch and the
// command port, or the resend pass): the second call waits for the first
// to return, never entering the vendor while it runs; past its deadline it
// gives up without a call.
TEST_F(BibliotecaSATTest, UmaChamadaPorVezEntreThreads) {
    sat->responde("1|06000|0000|ok", standin::DispositivoFiscal::TRAVA);
    sat->responde("2|10000|status");
    BibliotecaSAT a(standin::caminhoSAT()), b(standin::caminhoSAT());
    a.definePrazo(60000);
    b.definePrazo(60000);
    std::string respostaA;
    std::thread t([&] {
        char* r = a.enviarDadosVenda(1, "c", "d");
        respostaA = r ? r : "<NULL>";
    });
    for (int i = 0; i < 1000 && sat->travadas() == 0; i++) dormeMS(5);
    ASSERT_EQ(sat->travadas(), 1);
    std::string respostaB;
    std::thread u([&] {
        char* r = b.consultarStatusOperacional(2, "c");
        respostaB = r ? r : "<NULL>";
    });
    // b waits: the vendor saw only a's call.
    dormeMS(200);
    EXPECT_EQ(sat->chamadas().size(), 1u);
    sat->solta();
    t.join();
    u.join();
    EXPECT_EQ(respostaA, "1|06000|0000|ok");
    EXPECT_EQ(respostaB, "2|10000|status");
    ASSERT_EQ(sat->chamadas().size(), 2u);
    EXPECT_EQ(sat->chamadas()[1].funcao, "ConsultarStatusOperacional");

    // Waiting past its own deadline, the second gives up: nothing sent.
    sat->limpa();
    sat->responde("1|06000|0000|ok", standin::DispositivoFiscal::TRAVA);
    std::thread v([&] { a.enviarDadosVenda(3, "c", "d"); });
    for (int i = 0; i < 1000 && sat->travadas() == 0; i++) dormeMS(5);
    ASSERT_EQ(sat->travadas(), 1);
    b.definePrazo(50);
    EXPECT_EQ(b.consultarStatusOperacional(4, "c"), nullptr);
    EXPECT_EQ(b.resultado(), BibliotecaDispositivo::OCUPADO);
    EXPECT_EQ(sat->chamadas().size(), 1u);
    sat->solta();
    v.join();
}

}  // namespace
