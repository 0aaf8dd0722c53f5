// Exceptions never reach the host: an exported function (or a housekeeping
// tick) that meets one logs it and gives its failure result. The throw is
// injected through the clock, which every logged call reads.
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "KovrenaFramework.h"
#include "foundation/log.h"
#include "service/barreira.h"
#include "service/gerenciamento.h"
#include "service/gerente_documentos.h"
#include "teste_servico.h"

namespace {

// A clock that throws on its next reads from one thread (or from any thread
// but one), then behaves.
class RelogioQueLanca : public AmbienteTeste {
public:
    using AmbienteTeste::AmbienteTeste;
    void agora(struct timespec* ts) override {
        bool lanca;
        {
            // Armed from the test's thread while the housekeeping thread reads.
            std::lock_guard<std::mutex> trava(mutex);
            bool daThread = std::this_thread::get_id() == thread;
            lanca = daThread != excetoThread && restantes > 0 && pular-- <= 0 && restantes-- > 0;
        }
        if (lanca) {
            if (naoPadrao) throw 7;
            throw std::bad_alloc();
        }
        AmbienteTeste::agora(ts);
    }
    // The next n reads of this thread after the first `depois` throw.
    void arma(int n = 1, int depois = 0) {
        std::lock_guard<std::mutex> trava(mutex);
        thread = std::this_thread::get_id();
        excetoThread = false;
        pular = depois;
        restantes = n;
    }
    // The next n reads of any other thread throw.
    void armaOutras(int n = 1) {
        std::lock_guard<std::mutex> trava(mutex);
        thread = std::this_thread::get_id();
        excetoThread = true;
        pular = 0;
        restantes = n;
    }
    int pendentes() {
        std::lock_guard<std::mutex> trava(mutex);
        return restantes;
    }
    void desarma() {
        std::lock_guard<std::mutex> trava(mutex);
        restantes = 0;
    }
    std::atomic<bool> naoPadrao{false};

private:
    std::mutex mutex;
    int restantes = 0;
    int pular = 0;
    std::thread::id thread;
    bool excetoThread = false;
};

class Barreira : public TesteServico {
protected:
    void SetUp() override {
        TesteServico::SetUp();
        relogio = std::make_unique<RelogioQueLanca>(app);
        defineAmbiente(relogio.get());
    }
    std::unique_ptr<RelogioQueLanca> relogio;
};

std::string texto(const char* s) {
    return s ? s : "<NULL>";
}

TEST_F(Barreira, CadaExportacaoDevolveSeuResultadoDeFalha) {
    static char cnpj[] = "12345678000195";
    static char chave[] = "CHAVE-ACESSO-1234";
    static char dir[] = "/nao/usado";
    static char vazio[] = "";
    struct Caso {
        const char* nome;
        std::string (*chama)();
        const char* falha;
    } casos[] = {
        {"KovrenaFramework_EmiteDocumento", [] { return texto(KovrenaFramework_EmiteDocumento(nullptr, nullptr)); }, "<erro/>"},
        {"KovrenaFramework_Emitir", [] { return texto(KovrenaFramework_Emitir(nullptr, nullptr)); }, "{\"Mensaje\": \"error\"}"},
        {"KovrenaFramework_EmiteDocumentoJSON", [] { return texto(KovrenaFramework_EmiteDocumentoJSON("{}", "{}")); }, "<NULL>"},
        {"KovrenaFramework_EmiteContingencia", [] { return texto(KovrenaFramework_EmiteContingencia("<a/>")); }, "<erro/>"},
        {"KovrenaFramework_ImprimeDocumento", [] { return std::to_string(KovrenaFramework_ImprimeDocumento(nullptr)); }, "0"},
        {"KovrenaFramework_ImprimeDocumentoEx", [] { return std::to_string(KovrenaFramework_ImprimeDocumentoEx(nullptr, nullptr)); }, "0"},
        {"KovrenaFramework_ImprimirDE", [] { return std::to_string(KovrenaFramework_ImprimirDE(nullptr)); }, "0"},
        {"KovrenaFramework_ImprimeTexto", [] { return std::to_string(KovrenaFramework_ImprimeTexto(chave)); }, "0"},
        {"KovrenaFramework_AbrirGaveta", [] { return std::to_string(KovrenaFramework_AbrirGaveta(0, 0, 0)); }, "0"},
        {"KovrenaFramework_EnviaDocumentosPendentes", [] { return std::to_string(KovrenaFramework_EnviaDocumentosPendentes()); }, "-1"},
        {"KovrenaFramework_EnviarDocumentosPendientes", [] { return std::to_string(KovrenaFramework_EnviarDocumentosPendientes()); }, "-1"},
        {"KovrenaFramework_EnviaDocumentosPendentesQuantidade", [] { return texto(KovrenaFramework_EnviaDocumentosPendentesQuantidade(1)); }, "<erro/>"},
        {"KovrenaFramework_EnviarDocumentosPendientesCantidad", [] { return texto(KovrenaFramework_EnviarDocumentosPendientesCantidad(1)); }, "<erro/>"},
        {"KovrenaFramework_RelatorioPendentes", [] { return texto(KovrenaFramework_RelatorioPendentes()); }, "<erro/>"},
        {"KovrenaFramework_InformePendientes", [] { return texto(KovrenaFramework_InformePendientes()); }, "<NULL>"},
        {"KovrenaFramework_RelatorioPendentesErro", [] { return texto(KovrenaFramework_RelatorioPendentesErro()); }, "<NULL>"},
        {"KovrenaFramework_QuantidadeDocumentosPendentesErro", [] { return std::to_string(KovrenaFramework_QuantidadeDocumentosPendentesErro()); }, "0"},
        {"KovrenaFramework_Configura", [] { return std::to_string(KovrenaFramework_Configura("OUTRA", "1")); }, "0"},
        {"KovrenaFramework_Configurar", [] { return std::to_string(KovrenaFramework_Configurar("OUTRA", "1")); }, "0"},
        {"KovrenaFramework_ConfiguraDados", [] { return std::to_string(KovrenaFramework_ConfiguraDados("x")); }, "0"},
        {"KovrenaFramework_ConfiguraDiretorio", [] { return std::to_string(KovrenaFramework_ConfiguraDiretorio(dir)); }, "0"},
        {"KovrenaFramework_ConfigurarDirectorio", [] { return std::to_string(KovrenaFramework_ConfigurarDirectorio(dir)); }, "0"},
        {"KovrenaFramework_ConfiguraKovrena", [] { return std::to_string(KovrenaFramework_ConfiguraKovrena(cnpj, chave, chave)); }, "0"},
        {"KovrenaFramework_ConfigurarKovrena", [] { return std::to_string(KovrenaFramework_ConfigurarKovrena(cnpj, chave, chave, chave)); }, "0"},
        {"KovrenaFramework_AmbienteEmissao", [] { return std::to_string(KovrenaFramework_AmbienteEmissao(2)); }, "0"},
        {"KovrenaFramework_AmbienteEmision", [] { return std::to_string(KovrenaFramework_AmbienteEmision(2)); }, "0"},
        {"KovrenaFramework_InsereParametrosEmissao", [] { return std::to_string(KovrenaFramework_InsereParametrosEmissao(35, 1, chave, 0, vazio, vazio)); }, "0"},
        {"KovrenaFramework_ObtemDataHoraUF", [] { return texto(KovrenaFramework_ObtemDataHoraUF(35, 0)); }, "<erro/>"},
        {"KovrenaFramework_ObtemParametro", [] { return texto(KovrenaFramework_ObtemParametro(2)); }, "<NULL>"},
        {"KovrenaFramework_Alertas", [] { return texto(KovrenaFramework_Alertas()); }, "<NULL>"},
        {"KovrenaFramework_Versao", [] { return std::to_string(KovrenaFramework_Versao()); }, "0"},
        {"KovrenaFramework_ObtemUltimoSequencialNFCe", [] { return std::to_string(KovrenaFramework_ObtemUltimoSequencialNFCe(1)); }, "0"},
        {"KovrenaFramework_ObtemUltimoSequencialDFe", [] { return std::to_string(KovrenaFramework_ObtemUltimoSequencialDFe(cnpj, 2, "NFCe", 1)); }, "0"},
        {"KovrenaFramework_DefineSequencialDFe", [] { return std::to_string(KovrenaFramework_DefineSequencialDFe(cnpj, 2, "NFCe", 1, 5)); }, "0"},
    };
    KovrenaFramework_ConfiguraDados("inicio");
    for (const Caso& c : casos) {
        relogio->arma();
        std::string r;
        EXPECT_NO_THROW(r = c.chama()) << c.nome;
        EXPECT_EQ(relogio->pendentes(), 0) << c.nome << ": nothing threw";
        relogio->desarma();
        EXPECT_EQ(r, c.falha) << c.nome;
        EXPECT_EQ(ocorrencias(logs(app), std::string(c.nome) + " - excecao: std::bad_alloc"), 1) << c.nome;
    }
    // And the library carries on.
    EXPECT_EQ(KovrenaFramework_Configura("LOG_NIVEL", "2"), 1);
    EXPECT_EQ(valorBanco("LOG_NIVEL"), "2");
}

TEST_F(Barreira, ExcecaoQueNaoEStdExceptionTambemEContida) {
    KovrenaFramework_ConfiguraDados("inicio");
    relogio->naoPadrao = true;
    relogio->arma();
    EXPECT_EQ(KovrenaFramework_Configura("OUTRA", "1"), 0);
    EXPECT_NE(logs(app).find("KovrenaFramework_Configura - excecao: desconhecida"), std::string::npos);
}

// A throw at each read of the clock in turn: the probe always answers
// false, and the throws that reach it are logged.
TEST_F(Barreira, SondaDaCalculadoraContemExcecaoEmQualquerPasso) {
    KovrenaFramework_ConfiguraDados("inicio");
    const std::string linha = "verificarStatusServicoOnlineAPI_CalculadoraDeTributosSobreConsumo - excecao: std::bad_alloc";
    int registradas = 0;
    bool todos = false;
    for (int passo = 0; passo < 60 && !todos; passo++) {
        relogio->arma(1, passo);
        EXPECT_FALSE(verificarStatusServicoOnlineAPI_CalculadoraDeTributosSobreConsumo("http://127.0.0.1:1/v", false));
        bool lancou = relogio->pendentes() == 0;
        relogio->desarma();
        int agora = ocorrencias(logs(app), linha);
        EXPECT_LE(agora - registradas, 1) << passo;
        registradas = agora;
        todos = !lancou;   // every read of the probe has had its turn
    }
    EXPECT_TRUE(todos);
    EXPECT_GE(registradas, 1);
}

TEST_F(Barreira, TickQueLancaERegistradoEAManutencaoSegue) {
    relogio->congela(1764979200);   // ticks follow each other without waiting
    KovrenaFramework_ConfiguraDados("inicio");
    int antes = gerente.verificacoesDocumentos();
    relogio->armaOutras();
    // The first check throws; the next ones run.
    ASSERT_TRUE([&] {
        for (int i = 0; i < 20000 && gerente.verificacoesDocumentos() - antes < 2; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return gerente.verificacoesDocumentos() - antes >= 2;
    }());
    EXPECT_EQ(relogio->pendentes(), 0);
    EXPECT_EQ(gerenciamentoIniciado.load(), 1);
    EXPECT_NE(logs(app).find("ThreadGerenciaDocumentos - excecao: std::bad_alloc"), std::string::npos);
}

}  // namespace
