#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "config/chaves_configuracao.h"
#include "config/configura.h"
#include "teste_config.h"

namespace {

// The real store, counting the reads that reach it.
class FonteContada : public FonteParametros {
public:
    explicit FonteContada(Configura& c) : cfg(c) {}
    bool ParametroExiste(const char* nome) override { ++leituras; return cfg.ParametroExiste(nome); }
    long ParametroValorNum(const char* nome, long padrao) override {
        ++leituras;
        return cfg.ParametroValorNum(nome, padrao);
    }
    char* ParametroValorStr(const char* nome) override { ++leituras; return cfg.ParametroValorStr(nome); }
    Configura& cfg;
    int leituras = 0;
};

const char* AUSENTE = nullptr;

}  // namespace

class ChavesConfiguracao : public TesteConfig {
protected:
    void grava(const char* nome, const char* valor) {
        if (valor) cfg.GravaParametro(nome, valor);
        else cfg.GravaParametro(nome, "NULL");
    }
    std::string texto(const char* nome) {
        char* v = valorChaveTexto(&cfg, nome);
        std::string r = v ? v : "<NULL>";
        free(v);
        return r;
    }
    Configura& cfg = config();
};

TEST_F(ChavesConfiguracao, TabelaCoerente) {
    int n = 0;
    const ChaveConfiguracao* t = chavesConfiguracao(&n);
    ASSERT_GT(n, 90);
    std::set<std::string> nomes;
    for (int i = 0; i < n; ++i) {
        const ChaveConfiguracao& c = t[i];
        EXPECT_TRUE(nomes.insert(c.nome).second) << "repeated " << c.nome;
        EXPECT_LE(strlen(c.nome), Configura::TAMANHO_MAXIMO_NOME);
        EXPECT_TRUE(c.uso && *c.uso) << c.nome;
        // Keys that hold secrets are exactly the ones the store protects.
        std::string exemplo = c.nome;
        size_t p;
        while ((p = exemplo.find("%s")) != std::string::npos) exemplo.replace(p, 2, "12345678000199");
        while ((p = exemplo.find("%d")) != std::string::npos) exemplo.replace(p, 2, "204");
        EXPECT_EQ(c.protegida, Configura::chaveProtegida(exemplo.c_str())) << c.nome;
        if (c.protegida) {
            EXPECT_TRUE(Configura::chaveMascarada(exemplo.c_str())) << c.nome;
        }
        EXPECT_EQ(&c, buscaChaveConfiguracao(exemplo.c_str())) << c.nome;
        if (c.alternativa) {
            EXPECT_NE(nullptr, buscaChaveConfiguracao(c.alternativa)) << c.nome;
        }
        // A default never breaks its own rule.
        if (c.tipo != CHAVE_TEXTO && c.regra != REGRA_INTERVALO && c.regra != REGRA_LIGA_DESLIGA) {
            EXPECT_EQ(c.padrao, aplicaRegraNumero(&c, c.padrao, c.padrao)) << c.nome;
        }
    }
    EXPECT_EQ(nullptr, buscaChaveConfiguracao("CHAVE_QUE_NAO_EXISTE"));
    EXPECT_EQ(nullptr, buscaChaveConfiguracao(nullptr));
}

TEST_F(ChavesConfiguracao, RegrasNumericas) {
    struct Caso {
        const char* chave;
        const char* guardado;   // AUSENTE: no row
        long emVigor;
        long esperado;
    } casos[] = {
        {"LOG_NIVEL", "11", 5, 2},          {"LOG_NIVEL", "-1", 5, 2},          {"LOG_NIVEL", "10", 5, 10},
        {"LOG_NIVEL", "0", 5, 0},           {"LOG_NIVEL", AUSENTE, 5, 5},       {"LOG_DIAS", "366", 7, 30},
        {"LOG_DIAS", "365", 7, 365},        {"LOG_DIAS", "-1", 7, 30},          {"LOG_DIAS", AUSENTE, 7, 7},
        {"LOG_REGISTRO", "9", 0, 1},        {"LOG_REGISTRO", "-3", 1, 0},       {"LOG_REGISTRO", "0", 0, 0},
        {"LOG_REGISTRO", "0", 1, 1},        {"TEMPO_VERIFICACAO", AUSENTE, 120, 120},
        {"TEMPO_VERIFICACAO", "10", 120, 60}, {"TEMPO_VERIFICACAO", "0", 120, 120},
        {"TEMPO_VERIFICACAO", "-5", 120, 120}, {"TEMPO_VERIFICACAO", "61", 120, 61},
        {"NUMERO_TENTATIVAS_ENVIO", "2", 0, 3}, {"NUMERO_TENTATIVAS_ENVIO", "5", 0, 5},
        {"NUMERO_TENTATIVAS_ENVIO", AUSENTE, 0, 3}, {"WS_TIMEOUT_CONEXAO", "4", 0, 4},
        {"WS_TIMEOUT_CONEXAO", "5", 0, 5},  {"WS_TIMEOUT_CONEXAO", "0", 0, 4},  {"WS_TIMEOUT_CONEXION", "2", 0, 4},
        {"WS_TIMEOUT_ENVIO", "0", 0, 3},    {"WS_TIMEOUT_ENVIO", "4", 0, 4},    {"WS_TIMEOUT_RECEBIMENTO", "3", 0, 3},
        {"WS_TIMEOUT_RECEPCION", "9", 0, 9}, {"CONTINGENCIA_ATRASO", "10", 0, 30}, {"CONTINGENCIA_ATRASO", "31", 0, 31},
        {"CONTINGENCIA_ATRASO", AUSENTE, 0, 30}, {"AMBIENTE", AUSENTE, 0, 2},   {"AMBIENTE", "1", 0, 1},
        {"AMBIENTE", "0", 0, 2},            {"AMBIENTE", "3", 0, 2},            {"AMBIENTE", "producao", 0, 2},
        {"LIMITE_ESPACAMENTO_IMPRESSAO_DA", "0", 0, 12}, {"LIMITE_ESPACAMENTO_IMPRESSAO_DA", "-5", 0, 12},
        {"LIMITE_ESPACAMENTO_IMPRESSAO_DA", "20", 0, 20}, {"LIMITE_ESPACAMENTO_IMPRESSAO_TEXTO", "0", 0, 999},
        {"MAX_DIAS_DOC_ERRO", AUSENTE, 0, 180}, {"AUTO_PREENCHE", AUSENTE, 0, 1}, {"AUTO_PREENCHE", "0", 0, 0},
        {"CONTROLE_GAVETA", AUSENTE, 0, 1}, {"NUMERO_CAIXA", AUSENTE, 0, 1},    {"NUMERO_CAIXA", "7", 0, 7},
        {"NUMERO_CAIXA", "caixa", 0, 0},    {"PORTA_GERENTE", AUSENTE, 0, 0},   {"VALIDAR_REJEICAO_212", AUSENTE, 0, 1},
    };
    for (const Caso& c : casos) {
        grava(c.chave, c.guardado);
        EXPECT_EQ(c.esperado, valorChaveNum(&cfg, c.chave, c.emVigor))
            << c.chave << "=" << (c.guardado ? c.guardado : "<ausente>") << " em vigor " << c.emVigor;
    }
}

TEST_F(ChavesConfiguracao, NomeAntigoLidoSoNaAusenciaDoNovo) {
    EXPECT_EQ(0, valorChaveNum(&cfg, "LEI_DO_IMPOSTO_CALCULAR_VALORES"));
    grava("CALCULAR_VALORES_LEI12741", "1");
    EXPECT_EQ(1, valorChaveNum(&cfg, "LEI_DO_IMPOSTO_CALCULAR_VALORES"));
    grava("LEI_DO_IMPOSTO_CALCULAR_VALORES", "0");
    EXPECT_EQ(0, valorChaveNum(&cfg, "LEI_DO_IMPOSTO_CALCULAR_VALORES"));

    grava("CALCULAR_VALORES_LEI12741_ARQUIVO", "$BASEDIR/ibpt.csv");
    EXPECT_EQ("$BASEDIR/ibpt.csv", texto("LEI_DO_IMPOSTO_ARQUIVO"));
    grava("IMPRESORA_CONFIGURACION", "SERIAL:/dev/ttyS0");
    EXPECT_EQ("SERIAL:/dev/ttyS0", texto("IMPRESSORA_CANAL"));
    grava("IMPRESSORA_CANAL", "TCP:10.0.0.2");
    EXPECT_EQ("TCP:10.0.0.2", texto("IMPRESSORA_CANAL"));
}

TEST_F(ChavesConfiguracao, RegrasDeTexto) {
    struct Caso {
        const char* chave;
        const char* guardado;
        const char* esperado;
    } casos[] = {
        {"CONTINGENCIA_XJUST", AUSENTE, "Falha de comunicacao"},
        {"CONTINGENCIA_XJUST", "Sem internet", "Sem internet"},
        {"IMPRESSORA_PADRAO", AUSENTE, "PADRAO"},
        {"DLLSAT", AUSENTE, "libSAT.so"},
        {"VERSAO_LAYOUT_MFE", AUSENTE, "0.10"},
        {"EMITIR_MFE_UF", "35", "35"},
        {"EMITIR_MFE_UF", "3", "<NULL>"},
        {"EMITIR_MFE_UF", "SP1", "<NULL>"},
        {"URLEmision", "abcd", "<NULL>"},
        {"URLEmision", "http://x", "http://x"},
        {"GET_TOKEN_KOVRENA", "http", "<NULL>"},
        {"LEI_DO_IMPOSTO_ARQUIVO", "a.csv", "<NULL>"},
        {"LEI_DO_IMPOSTO_ARQUIVO", "ab.csv", "ab.csv"},
        {"URL_API_CALCULADORA", "", "<NULL>"},
        {"CODIGOINTEGRACION", "123456789012", "1234567890"},
        {"LOG_DIRETORIO", AUSENTE, "<NULL>"},
        {"CRYPTO.ChaveAcesso", "chave-secreta", "chave-secreta"},
    };
    for (const Caso& c : casos) {
        grava(c.chave, c.guardado);
        EXPECT_EQ(c.esperado, texto(c.chave)) << c.chave << "=" << (c.guardado ? c.guardado : "<ausente>");
    }
}

TEST_F(ChavesConfiguracao, RejeicaoForaDaListaNuncaEhLida) {
    int listados = 0;
    for (int codigo = 0; codigo < 1000; ++codigo) listados += rejeicaoListadaContingencia(codigo);
    EXPECT_EQ(48, listados);

    grava("REJEICAO_539_INICIA_CONTINGENCIA", "1");
    grava("REJEICAO_204_EMITIR_CONTINGENCIA", "1");
    grava("REJEICAO_896_INICIA_CONTINGENCIA", "1");
    FonteContada fonte(cfg);
    EXPECT_EQ(0, valorChaveRejeicao(&fonte, 539, true));
    EXPECT_EQ(0, valorChaveNum(&fonte, "REJEICAO_539_INICIA_CONTINGENCIA"));
    EXPECT_EQ(0, fonte.leituras);
    EXPECT_EQ(nullptr, buscaChaveConfiguracao("REJEICAO_539_INICIA_CONTINGENCIA"));

    EXPECT_EQ(1, valorChaveRejeicao(&fonte, 204, false));
    EXPECT_EQ(0, valorChaveRejeicao(&fonte, 204, true));
    EXPECT_EQ(1, valorChaveRejeicao(&fonte, 896, true));
    EXPECT_GT(fonte.leituras, 0);
}

TEST_F(ChavesConfiguracao, NomesFormatados) {
    const ChaveConfiguracao* at = buscaChaveConfiguracao("KOVRENA_AUTH.AT123456780001992");
    ASSERT_NE(nullptr, at);
    EXPECT_STREQ("KOVRENA_AUTH.AT%s%d", at->nome);
    EXPECT_TRUE(at->protegida);
    ASSERT_NE(nullptr, buscaChaveConfiguracao("KOVRENA_AUTH.RT80012345-61"));
    EXPECT_EQ(nullptr, buscaChaveConfiguracao("KOVRENA_AUTH.AT"));
    EXPECT_EQ(nullptr, buscaChaveConfiguracao("KOVRENA_AUTH.ATx"));

    grava("KOVRENA_AUTH.AT123456780001992", "token");
    EXPECT_EQ("token", texto("KOVRENA_AUTH.AT123456780001992"));
}

TEST_F(ChavesConfiguracao, ChaveDesconhecidaEhRegistradaEMesmoAssimLida) {
    grava("CHAVE_NOVA_SEM_TABELA", "12");
    EXPECT_EQ(12, valorChaveNum(&cfg, "CHAVE_NOVA_SEM_TABELA"));
    EXPECT_EQ(3, valorChaveNum(&cfg, "OUTRA_SEM_TABELA", 3));
    EXPECT_EQ("12", texto("CHAVE_NOVA_SEM_TABELA"));
    EXPECT_NE(std::string::npos,
              textoLog().find("|erro|valorChave - chave de configuracao desconhecida: CHAVE_NOVA_SEM_TABELA"));
}

// The settings page hosts read lists every key of the table (a formatted
// name by the part before its first '%').
TEST(ChavesDocumentadas, TodaChaveNaPaginaDeConfiguracao) {
    const char* fonte = getenv("KOVRENA_TEST_SOURCE");
    ASSERT_NE(fonte, nullptr);
    std::ifstream in(std::string(fonte) + "/docs/configuracao.md");
    ASSERT_TRUE(in.good());
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string pagina = ss.str();
    int n = 0;
    const ChaveConfiguracao* chaves = chavesConfiguracao(&n);
    for (int i = 0; i < n; i++) {
        std::string nome = chaves[i].nome;
        nome = "`" + nome.substr(0, nome.find('%'));
        EXPECT_NE(pagina.find(nome), std::string::npos) << chaves[i].nome;
    }
}
