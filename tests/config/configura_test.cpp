#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "banco_teste.h"
#include "config/configura.h"
#include "config/parametro_configuracao_db.h"
#include "foundation/log.h"
#include "teste_config.h"

namespace {

std::string lerStr(Configura& c, const char* nome) {
    char* v = c.ParametroValorStr(nome);
    std::string r = v ? v : "<NULL>";
    free(v);
    return r;
}

}  // namespace

class ConfiguraTeste : public TesteConfig {
protected:
    // The protected form as the openssl command line makes it: AES-128-ECB
    // under the test key of the text and its NUL, PKCS#7 padded, base64.
    std::string referenciaOpenssl(const std::string& texto) {
        std::string arquivo = raiz + "claro.bin";
        escreverArquivo(arquivo, texto + std::string(1, '\0'));
        return saidaComando(std::string("openssl enc -aes-128-ecb -nosalt -K ") + CHAVE_HEX + " -in '" + arquivo +
                            "' -base64 -A");
    }
    Configura& cfg = config();
};

TEST_F(ConfiguraTeste, GravarOMesmoValorNaoEhMudanca) {
    EXPECT_TRUE(cfg.GravaParametro("CHAVE", "5"));
    EXPECT_FALSE(cfg.GravaParametro("CHAVE", "5"));
    EXPECT_TRUE(cfg.GravaParametro("CHAVE", "6"));
    EXPECT_FALSE(cfg.GravaParametro("CHAVE", 6));
    EXPECT_TRUE(cfg.GravaParametro("CHAVE", -12));
    EXPECT_EQ("-12", valorBruto("CHAVE"));
    EXPECT_EQ(-12, cfg.ParametroValorNum("CHAVE"));
}

TEST_F(ConfiguraTeste, NullApagaEVazioEhValor) {
    EXPECT_FALSE(cfg.GravaParametro("AUSENTE", "NULL"));
    EXPECT_FALSE(cfg.ParametroExiste("AUSENTE"));

    cfg.GravaParametro("A", "1");
    cfg.GravaParametro("B", "2");
    EXPECT_TRUE(cfg.GravaParametro("A", "NULL"));
    EXPECT_TRUE(cfg.GravaParametro("B", "null"));
    EXPECT_FALSE(cfg.ParametroExiste("A"));
    EXPECT_TRUE(linhas().empty());
    EXPECT_TRUE(cfg.GravaParametro("A", "Null"));   // only the two exact words delete
    EXPECT_EQ("Null", valorBruto("A"));

    EXPECT_TRUE(cfg.GravaParametro("VAZIO", ""));
    EXPECT_TRUE(cfg.ParametroExiste("VAZIO"));
    EXPECT_EQ("", lerStr(cfg, "VAZIO"));
    EXPECT_EQ(0, cfg.ParametroValorNum("VAZIO"));
    EXPECT_EQ(0, cfg.ParametroValorNum("VAZIO", 77));
    EXPECT_EQ(77, cfg.ParametroValorNum("NAO_HA", 77));

    EXPECT_FALSE(cfg.GravaParametro("A", (const char*)nullptr));
    EXPECT_FALSE(cfg.GravaParametro(nullptr, "x"));
    EXPECT_EQ("<NULL>", lerStr(cfg, nullptr));
}

TEST_F(ConfiguraTeste, ChaveCryptoEhGravadaComoAOpensslCifra) {
    const char* textos[] = {"", "a", "chave-de-acesso", "exatamente15car", "0123456789abcdef", "acentuação ç"};
    for (const char* t : textos) {
        ASSERT_TRUE(cfg.GravaParametro("CRYPTO.ChaveAcesso", t)) << t;
        std::string bruto = valorBruto("CRYPTO.ChaveAcesso");
        EXPECT_EQ(referenciaOpenssl(t), bruto) << t;
        EXPECT_EQ(std::string::npos, std::string(t).empty() ? std::string::npos : bruto.find(t));
        EXPECT_EQ(t, lerStr(cfg, "CRYPTO.ChaveAcesso"));
    }
    // 14 characters: 16 bytes of ciphertext, 24 of base64; 15 need a second block.
    cfg.GravaParametro("CRYPTO.X", "12345678901234");
    EXPECT_EQ(24u, valorBruto("CRYPTO.X").size());
    cfg.GravaParametro("CRYPTO.X", "123456789012345");
    EXPECT_EQ(44u, valorBruto("CRYPTO.X").size());
    // The same value gives the same stored text, so rewriting it is no change.
    EXPECT_FALSE(cfg.GravaParametro("CRYPTO.X", "123456789012345"));
    // The number is the clear value's, not the start of the base64 text.
    cfg.GravaParametro("CRYPTO.N", "42");
    EXPECT_EQ(42, cfg.ParametroValorNum("CRYPTO.N"));
    EXPECT_EQ("<NULL>", lerStr(cfg, "CRYPTO.Ausente"));
}

TEST_F(ConfiguraTeste, NullApagaChaveCrypto) {
    ASSERT_TRUE(cfg.GravaParametro("CRYPTO.ChaveParceiro", "parceiro"));
    EXPECT_TRUE(cfg.GravaParametro("CRYPTO.ChaveParceiro", "NULL"));
    EXPECT_FALSE(cfg.ParametroExiste("CRYPTO.ChaveParceiro"));
    EXPECT_FALSE(cfg.GravaParametro("CRYPTO.ChaveParceiro", "null"));
}

TEST_F(ConfiguraTeste, ValorQueNaoCabeNaColunaEhRecusado) {
    // Protected: 1486 characters give 1488 bytes, 1984 of base64; one more
    // character passes the 2000 of the column.
    std::string cabe(1486, 'k');
    std::string naoCabe(1487, 'k');
    ASSERT_TRUE(cfg.GravaParametro("CRYPTO.Grande", cabe.c_str()));
    EXPECT_EQ(cabe, lerStr(cfg, "CRYPTO.Grande"));
    EXPECT_FALSE(cfg.GravaParametro("CRYPTO.Grande", naoCabe.c_str()));
    EXPECT_EQ(cabe, lerStr(cfg, "CRYPTO.Grande"));

    std::string dois(2000, 'p');
    std::string demais(2001, 'p');
    EXPECT_TRUE(cfg.GravaParametro("PLANO", dois.c_str()));
    EXPECT_FALSE(cfg.GravaParametro("PLANO", demais.c_str()));
    EXPECT_EQ(dois, lerStr(cfg, "PLANO"));
    std::string nomeLongo(201, 'N');
    EXPECT_FALSE(cfg.GravaParametro(nomeLongo.c_str(), "1"));
    EXPECT_EQ(2u, linhas().size());
    std::string log = textoLog();
    EXPECT_NE(std::string::npos, log.find("|erro|Configura::GravaParametro - valor de CRYPTO.Grande"));
    EXPECT_NE(std::string::npos, log.find("|erro|Configura::GravaParametro - valor de PLANO"));
}

TEST_F(ConfiguraTeste, CryptoQueNaoDecifraEhAusente) {
    const char* danificados[] = {"nao eh base64!", "AAAA", "QUJDREVGR0hJSktMTU5PUA==", ""};
    cfg.ParametroExiste("CRYPTO.K");   // creates the table
    for (const char* d : danificados) {
        ASSERT_TRUE(executaDireto(std::string("DELETE FROM PARAMETRO; INSERT INTO PARAMETRO VALUES ('CRYPTO.K', '") + d +
                                  "');"));
        EXPECT_EQ("<NULL>", lerStr(cfg, "CRYPTO.K")) << d;
    }
    // Under another key the stored value reads as absent too.
    cfg.GravaParametro("CRYPTO.K", "segredo");
    setenv("KOVRENA_CHAVE_PROTECAO", "ffeeddccbbaa99887766554433221100", 1);
    seguranca_esquece_segredos();
    EXPECT_NE("segredo", lerStr(cfg, "CRYPTO.K"));
}

TEST_F(ConfiguraTeste, TokensESenhaDoProxyGuardadosProtegidos) {
    const char* token = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjMifQ.c2lnbmF0dXJl-_x";
    ASSERT_TRUE(cfg.GravaParametro("KOVRENA_AUTH.AT123456780001992", token));
    ASSERT_TRUE(cfg.GravaParametro("PROXY.SENHA", "s3nh@;proxy"));
    EXPECT_EQ(referenciaOpenssl(token), valorBruto("KOVRENA_AUTH.AT123456780001992"));
    EXPECT_EQ(referenciaOpenssl("s3nh@;proxy"), valorBruto("PROXY.SENHA"));
    EXPECT_EQ(token, lerStr(cfg, "KOVRENA_AUTH.AT123456780001992"));
    EXPECT_EQ("s3nh@;proxy", lerStr(cfg, "PROXY.SENHA"));

    // Stored in the clear by an older release: read as it stands, and the
    // next write of the same value protects it.
    executaDireto("INSERT INTO PARAMETRO VALUES ('KOVRENA_AUTH.RT123456780001992', 'token-antigo-em-claro');");
    executaDireto("INSERT INTO PARAMETRO VALUES ('KOVRENA_AUTH.RT999', 'QUJDREVGR0hJSktMTU5PUA==');");
    EXPECT_EQ("token-antigo-em-claro", lerStr(cfg, "KOVRENA_AUTH.RT123456780001992"));
    EXPECT_EQ("QUJDREVGR0hJSktMTU5PUA==", lerStr(cfg, "KOVRENA_AUTH.RT999"));
    EXPECT_TRUE(cfg.GravaParametro("KOVRENA_AUTH.RT123456780001992", "token-antigo-em-claro"));
    EXPECT_EQ(referenciaOpenssl("token-antigo-em-claro"), valorBruto("KOVRENA_AUTH.RT123456780001992"));
}

TEST_F(ConfiguraTeste, GrupoDeChaves) {
    EXPECT_EQ(nullptr, cfg.BuscaConfiguracaoGrupo("PROXY", false));
    cfg.GravaParametro("PROXY.HOST", "proxy.local");
    cfg.GravaParametro("PROXY.PORTA", 3128);
    cfg.GravaParametro("PROXY.SENHA", "segredo-do-proxy");
    cfg.GravaParametro("PROXYX.HOST", "outro");
    cfg.GravaParametro("PROXY_A", "outro");
    cfg.GravaParametro("CRYPTO.ChaveAcesso", "chave-protegida");
    cfg.GravaParametro("XPROXY.HOST", "outro");

    char* g = cfg.BuscaConfiguracaoGrupo("PROXY", false);
    ASSERT_NE(nullptr, g);
    std::set<std::string> itens;
    for (auto& s : std::vector<std::string>{"PROXY.HOST=proxy.local;", "PROXY.PORTA=3128;",
                                            "PROXY.SENHA=segredo-do-proxy;"})
        itens.insert(s);
    std::string texto = g;
    free(g);
    EXPECT_EQ(strlen("PROXY.HOST=proxy.local;PROXY.PORTA=3128;PROXY.SENHA=segredo-do-proxy;"), texto.size());
    for (auto& s : itens) EXPECT_NE(std::string::npos, texto.find(s)) << texto;

    g = cfg.BuscaConfiguracaoGrupo("PROXY", true);
    ASSERT_NE(nullptr, g);
    EXPECT_NE(std::string::npos, std::string(g).find("PROXY.HOST=proxy.local\r\n"));
    free(g);

    // "CRYPTO." values keep their protected form in a group.
    g = cfg.BuscaConfiguracaoGrupo("CRYPTO", false);
    ASSERT_NE(nullptr, g);
    EXPECT_EQ("CRYPTO.ChaveAcesso=" + referenciaOpenssl("chave-protegida") + ";", std::string(g));
    free(g);

    EXPECT_EQ(nullptr, cfg.BuscaConfiguracaoGrupo("", false));
    EXPECT_EQ(nullptr, cfg.BuscaConfiguracaoGrupo(nullptr, false));
    EXPECT_EQ(nullptr, cfg.BuscaConfiguracaoGrupo(std::string(99, 'P').c_str(), false));

    std::string log = textoLog();
    EXPECT_NE(std::string::npos, log.find("Configura::BuscaConfiguracaoGrupo=[PROXY][PROXY.HOST=proxy.local;"));
    EXPECT_EQ(std::string::npos, log.find("segredo-do-proxy"));
}

TEST_F(ConfiguraTeste, DespejoDoBancoNuncaMostraSegredos) {
    cfg.GravaParametro("LOG_NIVEL", "2");
    cfg.GravaParametro("PROXY.SENHA", "senhaproxy123");
    cfg.GravaParametro("KOVRENA_AUTH.AT11222333000181", "tokenacesso123456");
    cfg.GravaParametro("CRYPTO.ChaveAcesso", "chaveacesso123456");
    cfg.GravaParametro("OUTRA_SENHA_QUALQUER", "texto-claro-da-senha");
    // Stored in the clear by an older release.
    executaDireto("INSERT INTO PARAMETRO VALUES ('KOVRENA_AUTH.RT11222333000181', 'refresh-em-claro-antigo');");

    cfg.GravaLogParametrosConfiguracao();
    std::string log = textoLog();
    size_t p = log.find("|info|ParametrosConfiguracao.db=[");
    ASSERT_NE(std::string::npos, p);
    EXPECT_NE(std::string::npos, log.find("LOG_NIVEL=2\r\n", p));
    EXPECT_NE(std::string::npos, log.find("OUTRA_SENHA_QUALQUER=tex**************nha\r\n", p));
    EXPECT_NE(std::string::npos, log.find("KOVRENA_AUTH.RT11222333000181=ref*****************igo\r\n", p));
    for (const char* segredo : {"senhaproxy123", "tokenacesso123456", "chaveacesso123456", "texto-claro-da-senha",
                                "refresh-em-claro-antigo"})
        EXPECT_EQ(std::string::npos, log.find(segredo)) << segredo;
}

TEST_F(ConfiguraTeste, FalhasDoBancoNaoViramAusenciaNemEscrita) {
    cfg.GravaParametro("CHAVE", "1");
    // A write that the database refuses is no change (no side effects).
    ASSERT_TRUE(executaDireto("CREATE TRIGGER recusa BEFORE UPDATE ON PARAMETRO BEGIN SELECT RAISE(ABORT, 'disco cheio'); END;"));
    EXPECT_FALSE(cfg.GravaParametro("CHAVE", "2"));
    EXPECT_EQ("1", valorBruto("CHAVE"));
    EXPECT_NE(std::string::npos, textoLog().find("ParametroConfiguracaoDB::Atualiza - rc=19 zErrMsg=disco cheio"));

    // A damaged file: reads are absent, writes are refused, the file stays as it was.
    escreverArquivo(caminhoBanco(), std::string(2048, '#'));
    EXPECT_FALSE(cfg.ParametroExiste("CHAVE"));
    EXPECT_EQ("<NULL>", lerStr(cfg, "CHAVE"));
    EXPECT_EQ(5, cfg.ParametroValorNum("CHAVE", 5));
    EXPECT_FALSE(cfg.GravaParametro("CHAVE", "3"));
    EXPECT_FALSE(cfg.GravaParametro("CHAVE", "NULL"));
    EXPECT_EQ(nullptr, cfg.BuscaConfiguracaoGrupo("CHAVE", false));
    EXPECT_EQ(std::string(2048, '#'), lerArquivo(caminhoBanco()));
}

// Keys set together go in one commit, only those that change; an unchanged
// secret is not written again and still reads back.
TEST_F(ConfiguraTeste, VariasChavesNumaSoGravacao) {
    const char* nomes[] = {"CNPJ", "CRYPTO.ChaveAcesso", "CRYPTO.ChaveParceiro"};
    struct Caso {
        const char* rotulo;
        const char* valores[3];
        bool mudou[3];
        int commits;
    } casos[] = {
        {"primeira vez", {"11222333000181", "acesso", "parceiro"}, {true, true, true}, 1},
        {"o mesmo de novo", {"11222333000181", "acesso", "parceiro"}, {false, false, false}, 0},
        {"so um segredo novo", {"11222333000181", "acesso", "parceiro-2"}, {false, false, true}, 1},
        {"um apagado", {"NULL", "acesso", "parceiro-2"}, {true, false, false}, 1},
    };
    cfg.ParametroExiste("X");   // creates the table
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.rotulo);
        const std::string antes = valorBruto("CRYPTO.ChaveAcesso");
        const uint32_t commits = contadorMudancas(caminhoBanco());
        bool mudou[3] = {true, true, true};
        ASSERT_TRUE(cfg.GravaParametros(nomes, c.valores, 3, mudou));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(c.mudou[i], mudou[i]) << nomes[i];
        EXPECT_EQ(commits + (uint32_t)c.commits, contadorMudancas(caminhoBanco()));
        if (!c.mudou[1]) {
            EXPECT_EQ(antes, valorBruto("CRYPTO.ChaveAcesso"));
        }
        // What another connection reads: committed.
        for (int i = 0; i < 3; ++i) {
            const bool apagado = strcmp(c.valores[i], "NULL") == 0;
            EXPECT_EQ(apagado ? "<NULL>" : std::string(c.valores[i]), lerStr(cfg, nomes[i])) << nomes[i];
            if (!apagado && i > 0) {
                EXPECT_EQ(referenciaOpenssl(c.valores[i]), valorBruto(nomes[i]));
            }
        }
    }
}

// All of them or none: a change the database refuses leaves every key as
// it was; a key GravaParametro refuses is left out, the others are written.
TEST_F(ConfiguraTeste, VariasChavesTudoOuNada) {
    cfg.GravaParametro("A", "1");
    cfg.GravaParametro("B", "1");
    ASSERT_TRUE(executaDireto("CREATE TRIGGER recusa BEFORE UPDATE ON PARAMETRO WHEN NEW.NOME = 'B' "
                              "BEGIN SELECT RAISE(ABORT, 'disco cheio'); END;"));
    const char* nomes[] = {"A", "B", "C"};
    const char* valores[] = {"2", "2", "2"};
    bool mudou[3] = {true, true, true};
    EXPECT_FALSE(cfg.GravaParametros(nomes, valores, 3, mudou));
    for (bool m : mudou) EXPECT_FALSE(m);
    EXPECT_EQ("1", valorBruto("A"));
    EXPECT_EQ("1", valorBruto("B"));
    EXPECT_FALSE(cfg.ParametroExiste("C"));
    EXPECT_NE(std::string::npos, textoLog().find("ParametroConfiguracaoDB::GravaJuntos - rc=19 zErrMsg=disco cheio"));
    // Later writes are not held up by a transaction left open.
    EXPECT_TRUE(cfg.GravaParametro("A", "3"));

    const std::string longo(201, 'N');
    const char* outros[] = {longo.c_str(), "D"};
    const char* valoresOutros[] = {"1", "4"};
    bool mudouOutros[2] = {true, false};
    EXPECT_TRUE(cfg.GravaParametros(outros, valoresOutros, 2, mudouOutros));
    EXPECT_FALSE(mudouOutros[0]);
    EXPECT_TRUE(mudouOutros[1]);
    EXPECT_EQ("4", valorBruto("D"));
}

// The write test of start-up: true while the file takes writes, and it
// writes nothing (no commit); false on a file that is no database.
TEST_F(ConfiguraTeste, EnsaioDeEscritaNaoGrava) {
    cfg.GravaParametro("ACESSO_DB", "1");
    const uint32_t commits = contadorMudancas(caminhoBanco());
    EXPECT_TRUE(cfg.EscritaPossivel());
    EXPECT_EQ(commits, contadorMudancas(caminhoBanco()));
    EXPECT_EQ("1", valorBruto("ACESSO_DB"));
    EXPECT_TRUE(cfg.GravaParametro("ACESSO_DB", "NULL"));
    EXPECT_TRUE(cfg.EscritaPossivel());
    EXPECT_FALSE(cfg.ParametroExiste("ACESSO_DB"));
    EXPECT_TRUE(cfg.GravaParametro("OUTRA", "1"));

    escreverArquivo(caminhoBanco(), std::string(2048, '#'));
    EXPECT_FALSE(cfg.EscritaPossivel());
    EXPECT_EQ(std::string(2048, '#'), lerArquivo(caminhoBanco()));
}

TEST_F(ConfiguraTeste, EscritasConcorrentesDeVariosObjetosEThreads) {
    // Separate objects do not share a mutex: only SQLite's locking (and the
    // busy time-out) keeps their writes from failing.
    const int threads = 6, chaves = 25;
    std::vector<std::thread> t;
    for (int i = 0; i < threads; ++i) {
        t.emplace_back([this, i] {
            Configura propria;
            Configura& usada = i % 2 ? propria : cfg;
            for (int k = 0; k < chaves; ++k) {
                std::string nome = "T" + std::to_string(i) + "_" + std::to_string(k);
                EXPECT_TRUE(usada.GravaParametro(nome.c_str(), k));
                EXPECT_EQ(k, usada.ParametroValorNum(nome.c_str()));
            }
        });
    }
    for (auto& x : t) x.join();
    EXPECT_EQ((size_t)(threads * chaves), linhas().size());
    std::string log = textoLog();
    EXPECT_EQ(std::string::npos, log.find("|erro|")) << log;
}

TEST_F(ConfiguraTeste, ChavesDoLogFuncionamDeVerdade) {
    Logger.configura(&cfg);   // nothing stored: settings unchanged
    EXPECT_EQ(2u, Logger.nivelAtual());
    EXPECT_EQ(30u, Logger.diasAtuais());
    EXPECT_EQ(1, Logger.registroAtual());

    struct {
        const char* chave;
        const char* valor;
        unsigned int nivel, dias;
    } casos[] = {
        {"LOG_NIVEL", "7", 7, 30},   {"LOG_NIVEL", "11", 2, 30}, {"LOG_NIVEL", "-1", 2, 30},
        {"LOG_NIVEL", "0", 0, 30},   {"LOG_DIAS", "365", 0, 365}, {"LOG_DIAS", "366", 0, 30},
        {"LOG_DIAS", "-4", 0, 30},   {"LOG_DIAS", "0", 0, 0},
    };
    for (auto& c : casos) {
        cfg.GravaParametro(c.chave, c.valor);
        Logger.configura(&cfg);
        EXPECT_EQ(c.nivel, Logger.nivelAtual()) << c.chave << "=" << c.valor;
        EXPECT_EQ(c.dias, Logger.diasAtuais()) << c.chave << "=" << c.valor;
    }
    // Removing a key leaves the setting in force.
    cfg.GravaParametro("LOG_NIVEL", "NULL");
    Logger.configura(&cfg);
    EXPECT_EQ(0u, Logger.nivelAtual());

    // Folder: trailing separators cut, created, and the next line goes there.
    cfg.GravaParametro("LOG_NIVEL", "2");
    cfg.GravaParametro("LOG_DIRETORIO", "logs\\//");
    Logger.configura(&cfg);
    Logger.sincroniza();
    EXPECT_STREQ("logs", Logger.pastaAtual());
    EXPECT_TRUE(existe(base + "logs"));
    Logger.loga(Log::APP, Log::INFO, Log::N2, "linha na pasta nova");
    EXPECT_NE(std::string::npos, textoLog("logs/").find("linha na pasta nova"));
    EXPECT_EQ(std::string::npos, textoLog().find("linha na pasta nova"));

    // Switch: negative stops every line, errors too; 0 leaves it; positive restarts.
    cfg.GravaParametro("LOG_REGISTRO", "-1");
    Logger.configura(&cfg);
    Logger.loga(Log::APP, Log::ERRO, Log::N0, "erro com log desligado");
    cfg.GravaParametro("LOG_REGISTRO", "0");
    Logger.configura(&cfg);
    EXPECT_EQ(0, Logger.registroAtual());
    cfg.GravaParametro("LOG_REGISTRO", "3");
    Logger.configura(&cfg);
    Logger.loga(Log::APP, Log::ERRO, Log::N0, "erro com log religado");
    std::string log = textoLog("logs/");
    EXPECT_EQ(std::string::npos, log.find("erro com log desligado"));
    EXPECT_NE(std::string::npos, log.find("erro com log religado"));
}

TEST_F(ConfiguraTeste, TabelaEmMemoria) {
    EXPECT_TRUE(cfg.InserirConfiguracao("PROXY.HOST", "h"));
    EXPECT_FALSE(cfg.InserirConfiguracao("PROXY.HOST", "h"));
    EXPECT_TRUE(cfg.InserirConfiguracao("PROXY.HOST", "i"));
    EXPECT_TRUE(cfg.InserirConfiguracao("CRYPTO.Chave", "k"));
    EXPECT_FALSE(cfg.InserirConfiguracao("NOVA", ""));
    EXPECT_EQ(0, cfg.BuscaIndiceParametro("PROXY.HOST", false));
    EXPECT_EQ(1, cfg.BuscaIndiceParametro("Chave", true));
    EXPECT_EQ(-1, cfg.BuscaIndiceParametro("Chave", false));
    EXPECT_TRUE(cfg.InserirConfiguracao("PROXY.HOST", "NULL"));
    EXPECT_EQ(0, cfg.BuscaIndiceParametro("CRYPTO.Chave", false));
    EXPECT_TRUE(linhas().empty());   // the database is not touched
}

namespace {

// The secret of the wipe test, kept XOR-ed here so that the search itself
// leaves no copy in memory to find.
const unsigned char DISFARCE = 0x5A;

std::string disfarca(const std::string& s) {
    std::string r = s;
    for (char& c : r) c = (char)(c ^ DISFARCE);
    return r;
}

// Copies of the (disguised) secret in the process's heap and anonymous
// writable mappings, read through /proc/self/mem.
int copiasNaMemoria(const std::string& disfarcado) {
    FILE* mapas = fopen("/proc/self/maps", "r");
    int mem = open("/proc/self/mem", O_RDONLY);
    if (!mapas || mem < 0) {
        if (mapas) fclose(mapas);
        if (mem >= 0) close(mem);
        return -1;
    }
    const size_t bloco = 1 << 20;
    const size_t n = disfarcado.size();
    std::vector<unsigned char> buf(bloco + n);
    int copias = 0;
    char linha[512];
    while (fgets(linha, sizeof linha, mapas)) {
        unsigned long ini = 0, fim = 0;
        char perm[8] = "";
        int posNome = 0;
        if (sscanf(linha, "%lx-%lx %7s %*s %*s %*s %n", &ini, &fim, perm, &posNome) < 3) continue;
        std::string nome = linha + posNome;
        while (!nome.empty() && (nome.back() == '\n' || nome.back() == ' ')) nome.pop_back();
        if (perm[0] != 'r' || perm[1] != 'w' || !(nome.empty() || nome == "[heap]")) continue;
        // The sanitizer's shadow and reserved spaces are huge and hold no data of ours.
        if (fim - ini > (1UL << 30)) continue;
        size_t guardado = 0;
        for (unsigned long pos = ini; pos < fim; pos += bloco) {
            size_t quer = std::min<unsigned long>(bloco, fim - pos);
            ssize_t lido = pread(mem, buf.data() + guardado, quer, (off_t)pos);
            if (lido <= 0) {
                guardado = 0;
                continue;
            }
            size_t total = guardado + (size_t)lido;
            const unsigned char primeiro = (unsigned char)(disfarcado[0] ^ DISFARCE);
            for (size_t i = 0; i + n <= total; i++) {
                const void* p = memchr(buf.data() + i, primeiro, total - n + 1 - i);
                if (!p) break;
                i = (size_t)((const unsigned char*)p - buf.data());
                size_t k = 1;
                while (k < n && buf[i + k] == (unsigned char)(disfarcado[k] ^ DISFARCE)) k++;
                if (k == n) copias++;
            }
            // Keep the tail, so a copy across two blocks is seen once.
            guardado = std::min(total, n - 1);
            memmove(buf.data(), buf.data() + total - guardado, guardado);
        }
    }
    fclose(mapas);
    close(mem);
    return copias;
}

}  // namespace

// Reading a protected value leaves no clear copy behind in freed memory:
// every buffer that held it is wiped before it is freed. The caller wipes
// the copy it was given.
TEST_F(ConfiguraTeste, ValoresProtegidosLidosNaoFicamNaMemoriaLiberada) {
    struct Caso {
        const char* chave;
        const char* grupo;
    } casos[] = {
        {"CRYPTO.ChaveAcesso", nullptr},
        {"KOVRENA_AUTH.AT12345678000199", "KOVRENA_AUTH"},
        {"PROXY.SENHA", "PROXY"},
    };
    std::vector<std::string> disfarcados;
    for (const Caso& c : casos) {
        // Long, so that no copy fits inside a string object, and made at run
        // time from its disguise.
        std::string disfarcado = disfarca(std::string("segredo-") + c.chave + "-") + std::string(80, (char)('7' ^ DISFARCE));
        std::vector<char> claro(disfarcado.size() + 1, 0);
        for (size_t i = 0; i < disfarcado.size(); i++) claro[i] = (char)(disfarcado[i] ^ DISFARCE);
        ASSERT_TRUE(cfg.GravaParametro(c.chave, claro.data())) << c.chave;
        OPENSSL_cleanse(claro.data(), claro.size());
        disfarcados.push_back(disfarcado);
    }
    for (const std::string& d : disfarcados) ASSERT_EQ(copiasNaMemoria(d), 0) << "before reading";

    for (size_t i = 0; i < disfarcados.size(); i++) {
        const Caso& c = casos[i];
        for (int vez = 0; vez < 3; vez++) {
            char* v = cfg.ParametroValorStr(c.chave);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(disfarca(v), disfarcados[i]);
            OPENSSL_cleanse(v, strlen(v));
            free(v);
            cfg.ParametroValorNum(c.chave);
            cfg.ParametroValorNum(c.chave, 0);
            if (c.grupo) {
                char* g = cfg.BuscaConfiguracaoGrupo(c.grupo, false);
                ASSERT_NE(g, nullptr);
                OPENSSL_cleanse(g, strlen(g));
                free(g);
            }
        }
    }
    for (size_t i = 0; i < disfarcados.size(); i++) EXPECT_EQ(copiasNaMemoria(disfarcados[i]), 0) << casos[i].chave;
}
