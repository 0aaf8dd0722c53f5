// The settlement of gone owners' rows, driven by a kind's treatment alone:
// what becomes of each row by its state and the service's answer, where the
// pass stops, and which owners are forgotten.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "config/teste_config.h"
#include "ledger/liquidacao.h"
#include "ledger/livro_numeros.h"
#include "ledger/processo.h"

namespace {

const int TIPO_TESTE = 77;
const char* const AUSENTE = "dono_0123456789abcdef0123456789abcdef";
const char* const OUTRO_AUSENTE = "dono_fedcba9876543210fedcba9876543210";
const char* const TERCEIRO_AUSENTE = "dono_00000000000000000000000000000003";

// The service's answer by key, and the numbers voided.
std::map<std::string, SituacaoChave> respostas;
std::vector<long long> inutilizados;

SituacaoChave consulta(void*, const LinhaLivro& l) {
    auto it = respostas.find(l.chaveConsulta);
    if (it != respostas.end()) return it->second;
    SituacaoChave s;
    s.resultado = SituacaoChave::INDEFINIDA;
    return s;
}

bool inutiliza(void*, const std::string&, const LinhaLivro& l) {
    inutilizados.push_back(l.numero);
    return true;
}

SituacaoChave situacao(int resultado, int status = 0, const std::string& recibo = "") {
    SituacaoChave s;
    s.resultado = resultado;
    s.status = status;
    s.recibo = recibo;
    return s;
}

class Liquidacao : public TesteConfig {
protected:
    std::string pendentes;

    void SetUp() override {
        TesteConfig::SetUp();
        pendentes = raiz + "pendentes";
        mkdir(pendentes.c_str(), 0700);
        respostas.clear();
        inutilizados.clear();
        TratamentoLivro t;
        t.consulta = consulta;
        t.inutiliza = inutiliza;
        defineTratamentoLivro(TIPO_TESTE, t);
    }
    void TearDown() override {
        defineTratamentoLivro(TIPO_TESTE, TratamentoLivro());
        TesteConfig::TearDown();
    }

    // A row of the test kind, number n, key "K<n>".
    static long long planta(long long n, int estado, const std::string& dono, int tipo = TIPO_TESTE,
                            const std::string& origem = "", long long envioMs = 0) {
        LinhaLivro l;
        l.chaveSerie = "SERIE";
        l.numero = n;
        l.tipo = tipo;
        l.emissor = "12345678000195";
        l.ambiente = 2;
        l.serie = "1";
        l.estado = estado;
        l.dono = dono;
        l.chaveConsulta = "K" + std::to_string(n);
        l.documento = estado == LIVRO_RESERVADO ? "" : "<doc" + std::to_string(n) + "/>";
        l.origem = origem;
        l.envioMs = envioMs;
        // Laid out as a record (its origin too), or as a pending document
        // (its send time as given).
        const bool pendente = estado == LIVRO_INCERTO || estado == LIVRO_ENVIADO;
        EXPECT_TRUE(pendente ? livroGuardaPendente(l, false) : livroGrava(l));
        return l.id;
    }
    static bool existe(long long id, LinhaLivro* l = nullptr) {
        LinhaLivro lida;
        bool achou = false;
        EXPECT_TRUE(livroBusca(id, &lida, &achou));
        if (l) *l = lida;
        return achou;
    }
    std::string trava(const char* dono) { return pastaDonos() + "/" + dono + ".trava"; }
};

}  // namespace

TEST_F(Liquidacao, CadaLinhaPeloEstadoEPelaResposta) {
    mkdir(pastaDonos().c_str(), 0700);
    escreverArquivo(trava(AUSENTE), "");
    escreverArquivo(trava(OUTRO_AUSENTE), "");
    escreverArquivo(trava(TERCEIRO_AUSENTE), "");
    respostas["K2"] = situacao(SituacaoChave::CONHECIDA, 100, "<recibo2/>");
    respostas["K3"] = situacao(SituacaoChave::DESCONHECIDA);
    respostas["K4"] = situacao(SituacaoChave::DESCONHECIDA);
    respostas["K9"] = situacao(SituacaoChave::DESCONHECIDA);
    const long long reservado = planta(1, LIVRO_RESERVADO, AUSENTE);
    const long long conhecido = planta(2, LIVRO_GRAVADO, AUSENTE, TIPO_TESTE, "entrada.xml");
    const long long nunca = planta(3, LIVRO_GRAVADO, AUSENTE);
    const long long abandonado = planta(4, LIVRO_ABANDONADO, AUSENTE);
    const long long indefinido = planta(5, LIVRO_GRAVADO, OUTRO_AUSENTE);
    const long long vivo = planta(6, LIVRO_GRAVADO, identidadeProcesso());
    const long long aParte = planta(7, LIVRO_INCERTO, TERCEIRO_AUSENTE, LIVRO_CFE);
    const long long emProcessamento = planta(9, LIVRO_INCERTO, OUTRO_AUSENTE, TIPO_TESTE, "", 5);

    std::vector<std::string> origens;
    std::vector<std::string> anexados;
    DestinoLiquidacao d;
    d.tiraOrigem = [&](const std::string& o) { origens.push_back(o); };
    d.anexaResultado = [&](int status, const std::string& recibo, const std::string& r, const std::string& guardado) {
        anexados.push_back(std::to_string(status) + recibo + (r == pendentes ? "" : "?") + lerArquivo(guardado));
    };
    d.emProcessamento = [](long long envioMs) { return envioMs == 5; };
    RegistrosEmVoo emVoo;
    EXPECT_EQ(liquidaOrfaos(pendentes, d, &emVoo), 5);

    // Voided: the number never reached a document, and the abandoned one the
    // service never received.
    EXPECT_EQ(inutilizados, (std::vector<long long>{1, 4}));
    EXPECT_FALSE(existe(reservado));
    EXPECT_FALSE(existe(abandonado));
    // Known: its receipt kept in the outbox and told, its input gone.
    EXPECT_FALSE(existe(conhecido));
    EXPECT_EQ(anexados, (std::vector<std::string>{"100<recibo2/><recibo2/>"}));
    EXPECT_EQ(origens, (std::vector<std::string>{"entrada.xml"}));
    // Never received: into the pending folder for the resend.
    EXPECT_FALSE(existe(nunca));
    EXPECT_NE(lerArquivo(pendentes + "/K3.xml").find("<doc3/>"), std::string::npos);
    // Nothing concluded: in the pending folder, marked for the next query.
    LinhaLivro marca;
    ASSERT_TRUE(existe(indefinido, &marca));
    EXPECT_EQ(marca.estado, LIVRO_INCERTO);
    EXPECT_NE(marca.arquivo.find("K5.xml"), std::string::npos);
    // Left alone: a live owner's, a kind settled by its own road, one still
    // in processing.
    EXPECT_TRUE(existe(vivo));
    EXPECT_TRUE(existe(aParte));
    EXPECT_TRUE(existe(emProcessamento));
    EXPECT_EQ(emVoo.chaves, (std::set<std::string>{"K7", "K9"}));

    // The owner whose rows all went is forgotten; one a row still names
    // (in processing, or of a kind settled apart) keeps its lock.
    struct stat st;
    EXPECT_NE(stat(trava(AUSENTE).c_str(), &st), 0);
    EXPECT_EQ(stat(trava(OUTRO_AUSENTE).c_str(), &st), 0);
    EXPECT_EQ(stat(trava(TERCEIRO_AUSENTE).c_str(), &st), 0);
}

TEST_F(Liquidacao, ParaNaPrimeiraConsultaSemResposta) {
    respostas["K1"] = situacao(SituacaoChave::DESCONHECIDA);
    respostas["K2"] = situacao(SituacaoChave::FALHOU);
    respostas["K3"] = situacao(SituacaoChave::DESCONHECIDA);
    // A kind without a treatment: its row waits, the pass goes on.
    const long long semTratamento = planta(4, LIVRO_RESERVADO, AUSENTE, 78);
    const long long antes = planta(1, LIVRO_GRAVADO, AUSENTE);
    const long long falhou = planta(2, LIVRO_GRAVADO, AUSENTE);
    const long long depois = planta(3, LIVRO_GRAVADO, AUSENTE);
    DestinoLiquidacao d;
    EXPECT_EQ(liquidaOrfaos(pendentes, d), 1);
    EXPECT_FALSE(existe(antes));
    EXPECT_TRUE(existe(falhou));
    EXPECT_TRUE(existe(depois));
    EXPECT_TRUE(existe(semTratamento));
}
