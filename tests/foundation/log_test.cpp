/*
 * Checks the daily log file end to end: line format, file mode, level and switch, settings and
 * their limits, folder changes, the purge of old days, and reconfiguring while another thread
 * writes. In most tests a local Log drops lines until inicia(), then loga() appends to a file
 * named after the day, which is read back from disk and compared. The base directory and the clock
 * belong to the process, not to the Log, so a test can move either one under a Log already
 * running.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <string>
#include <map>

#include "ambiente_teste.h"
#include "foundation/arquivos.h"
#include "foundation/fonte_parametros.h"
#include "foundation/log.h"
#include "foundation/texto.h"
#include "foundation/threads.h"
#include "parametros_mapa.h"

// Each test builds its own Log, so the process logger is left alone.
class LogDiario : public TesteComDiretorio {
protected:
    // The instant is 13:20:30 in UTC, three hours ahead of the time the lines must show, so a
    // header built without the zone would fail the comparisons.
    void SetUp() override {
        TesteComDiretorio::SetUp();
        fixaFuso("America/Sao_Paulo");
        ambiente->congela(1710508830, 42);   // 2024-03-15 10:20:30.042 in Sao Paulo
    }
    // The pieces are joined as they are, so pasta has to bring its own final slash, as in "logs/".
    std::string arquivoDoDia(const char* data, const std::string& pasta = "") {
        return base + pasta + "kovrenafrmwrk" + data + ".log";
    }
};

TEST_F(LogDiario, FormatoExatoDaLinha) {
    Log log;
    log.loga(Log::APP, Log::ERRO, 0, "antes de iniciar");
    EXPECT_FALSE(existe(arquivoDoDia("20240315")));
    log.inicia();
    // A '|' inside the message goes out unescaped, so a reader of the log can rely on the first
    // two separators of a line and not on later ones. GER and APP leave no mark: the two expected
    // lines differ in time, id and layout by nothing but the info or erro word and the text.
    log.loga(Log::GER, Log::INFO, 1, "Classe::metodo - valor=%d|x", 7);
    log.loga(Log::APP, Log::ERRO, 9, "erro %s", "grave");
    char tid[16];
    snprintf(tid, sizeof(tid), "%x", (unsigned)GetThreadID());
    std::string esperado = std::string("20240315 10:20:30:042|") + tid + "|info|Classe::metodo - valor=7|x\r\n" +
                           "20240315 10:20:30:042|" + tid + "|erro|erro grave\r\n";
    // Comparing the whole file also proves that the line logged before inicia() was dropped and
    // not held back for later.
    EXPECT_EQ(lerArquivo(arquivoDoDia("20240315")), esperado);
}

// The lines hold whole documents with customers' data: whatever the umask,
// a new day's file is readable by its owner only.
TEST_F(LogDiario, ArquivoNovoSoDoDono) {
    // With a umask of 0 the system takes no permission bits away, so 0600 can come only from the
    // mode the log itself asks for.
    const mode_t anterior = umask(0);
    Log log;
    log.inicia();
    log.loga(Log::APP, Log::ERRO, 0, "linha");
    // The umask belongs to the whole process. It is put back before the first ASSERT, which would
    // return from the test on failure and leave the later tests running with 0.
    umask(anterior);
    struct stat st {};
    ASSERT_EQ(stat(arquivoDoDia("20240315").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogDiario, NiveisEInterruptor) {
    Log log;
    log.inicia();
    log.loga(Log::APP, Log::INFO, 3, "nivel3");        // default level 2: dropped
    log.configuraNivel(0);
    log.loga(Log::APP, Log::ERRO, 5, "erro-sempre");   // errors ignore the level
    log.loga(Log::APP, Log::INFO, 1, "nivel1");        // dropped at level 0
    ParametrosMapa p;
    p.valores["LOG_REGISTRO"] = "-1";
    log.configura(&p);
    log.loga(Log::APP, Log::ERRO, 0, "desligado");
    p.valores["LOG_REGISTRO"] = "0";                   // 0 leaves the switch alone
    log.configura(&p);
    log.loga(Log::APP, Log::ERRO, 0, "ainda-desligado");
    p.valores["LOG_REGISTRO"] = "5";
    log.configura(&p);
    log.loga(Log::APP, Log::ERRO, 0, "religado");
    std::string conteudo = lerArquivo(arquivoDoDia("20240315"));
    EXPECT_EQ(conteudo.find("nivel3"), std::string::npos);
    EXPECT_NE(conteudo.find("erro-sempre"), std::string::npos);
    EXPECT_EQ(conteudo.find("nivel1"), std::string::npos);
    // One search covers both dropped lines, because "ainda-desligado" contains "desligado".
    // "religado" does not contain it, so the line written after the switch is back on cannot upset
    // this check.
    EXPECT_EQ(conteudo.find("desligado"), std::string::npos);
    EXPECT_NE(conteudo.find("religado"), std::string::npos);
}

// The accepted ranges are 0 to 10 for the level and 0 to 365 for the days. One Log goes through
// all the rows, so 11 coming right after 10 shows that a value out of range brings back the
// default, 2, and does not keep the 10.
TEST_F(LogDiario, LimitesDasChaves) {
    Log log;
    ParametrosMapa p;
    struct Caso {
        const char* nivel;
        unsigned esperadoNivel;
        const char* dias;
        unsigned esperadoDias;
    } casos[] = {
        {"10", 10, "365", 365}, {"11", 2, "366", 30}, {"-1", 2, "-5", 30}, {"0", 0, "0", 0},
    };
    for (const auto& c : casos) {
        p.valores["LOG_NIVEL"] = c.nivel;
        p.valores["LOG_DIAS"] = c.dias;
        log.configura(&p);
        EXPECT_EQ(log.nivelAtual(), c.esperadoNivel) << c.nivel;
        EXPECT_EQ(log.diasAtuais(), c.esperadoDias) << c.dias;
    }
    // A removed key keeps the last value.
    p.valores.clear();
    log.configura(&p);
    // The last row left the level at 0, which differs from the default of 2, so this tells a kept
    // value from a reset one.
    EXPECT_EQ(log.nivelAtual(), 0u);
}

TEST_F(LogDiario, PastaDoLog) {
    Log log;
    log.inicia();
    ParametrosMapa p;
    // The value is "logs" followed by a backslash and two slashes; separators of both kinds are
    // trimmed from its end.
    p.valores["LOG_DIRETORIO"] = "logs\\//";
    log.configura(&p);
    EXPECT_STREQ(log.pastaAtual(), "logs");
    log.sincroniza();
    log.loga(Log::APP, Log::ERRO, 0, "na pasta");
    EXPECT_NE(lerArquivo(arquivoDoDia("20240315", "logs/")).find("na pasta"), std::string::npos);
    p.valores["LOG_DIRETORIO"] = "";
    log.configura(&p);
    log.sincroniza();
    log.loga(Log::APP, Log::ERRO, 0, "na base");
    EXPECT_NE(lerArquivo(arquivoDoDia("20240315")).find("na base"), std::string::npos);
}

TEST_F(LogDiario, MensagemLongaInteira) {
    Log log;
    log.inicia();
    std::string longa(5000, 'm');
    log.loga(Log::APP, Log::ERRO, 0, "%s", longa.c_str());
    // Searching for the text together with its line end makes a cut tail fail, where the text's
    // first part alone would still be found.
    EXPECT_NE(lerArquivo(arquivoDoDia("20240315")).find(longa + "\r\n"), std::string::npos);
}

// Lines of every length come whole, each once, and a short line after a long
// one carries nothing of it: around 4 KB, far past it, and past 1 MB.
TEST_F(LogDiario, LinhasLongasECurtasAlternadas) {
    Log log;
    log.inicia();
    char tid[16];
    snprintf(tid, sizeof(tid), "%x", (unsigned)GetThreadID());
    const std::string cabecalho = std::string("20240315 10:20:30:042|") + tid + "|info|";
    std::string esperado;
    // Taking the header off the first four sizes makes header and text add up to 4090, 4093, 4094
    // and 4095 bytes. With CR and LF the lines are 4092, 4095, 4096 and 4097 bytes, just under,
    // exactly at and just past 4 KB.
    for (size_t n : {(size_t)4090 - cabecalho.size(), (size_t)4093 - cabecalho.size(), (size_t)4094 - cabecalho.size(),
                     (size_t)4095 - cabecalho.size(), (size_t)4096, (size_t)70000, (size_t)(3u << 20), (size_t)1}) {
        SCOPED_TRACE(n);
        std::string longa(n, 'm');
        longa[n - 1] = 'z';
        log.loga(Log::APP, Log::INFO, 2, "%s", longa.c_str());
        log.loga(Log::APP, Log::INFO, 2, "curta %zu", n);
        esperado += cabecalho + longa + "\r\n" + cabecalho + "curta " + std::to_string(n) + "\r\n";
    }
    const std::string lido = lerArquivo(arquivoDoDia("20240315"));
    EXPECT_EQ(lido.size(), esperado.size());
    // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of text; the size check
    // above gives the first hint.
    EXPECT_TRUE(lido == esperado);
}

TEST_F(LogDiario, TrocaDeDiaExpurgaAntigos) {
    // Replaces the fixture's zone. In Sao Paulo this instant is 20:59, and the two minutes added
    // below would not reach midnight.
    FusoHorario utc("UTC");
    ambiente->congela(1706745540);   // 2024-01-31 23:59:00 UTC
    // All these files are created now, so their age can come only from the date in the name.
    // Counted from 31 January, 1 January is 30 days old and stays, while 31 December is 31 days
    // old and goes.
    for (const char* d : {"20240101", "20231231", "20231201"}) escreverArquivo(arquivoDoDia(d), "velho\r\n");
    escreverArquivo(base + "kovrenafrmwrk2023XX01.log", "nome invalido");
    escreverArquivo(base + "outro20200101.log", "nao e do log");
    Log log;
    log.inicia();
    log.loga(Log::APP, Log::ERRO, 0, "primeira linha");   // the first line purges too
    EXPECT_TRUE(existe(arquivoDoDia("20240101")));      // 30 days kept on 31 January
    EXPECT_FALSE(existe(arquivoDoDia("20231231")));
    EXPECT_FALSE(existe(arquivoDoDia("20231201")));
    EXPECT_TRUE(existe(base + "kovrenafrmwrk2023XX01.log"));
    EXPECT_TRUE(existe(base + "outro20200101.log"));

    ambiente->avanca(2 * 60 * 1000);                      // past midnight
    log.loga(Log::APP, Log::ERRO, 0, "novo dia");
    EXPECT_NE(lerArquivo(arquivoDoDia("20240201")).find("novo dia"), std::string::npos);
    EXPECT_EQ(lerArquivo(arquivoDoDia("20240131")).find("novo dia"), std::string::npos);
    EXPECT_FALSE(existe(arquivoDoDia("20240101")));      // now older than 30 days

    // With 0 days kept, even yesterday's file goes: on 2 February the file of 1 February is
    // deleted and the current one alone remains.
    log.configuraDias(0);
    ambiente->avanca(24LL * 3600 * 1000);
    log.loga(Log::APP, Log::ERRO, 0, "dia 2");
    EXPECT_FALSE(existe(arquivoDoDia("20240131")));
    EXPECT_FALSE(existe(arquivoDoDia("20240201")));
    EXPECT_TRUE(existe(arquivoDoDia("20240202")));
}

TEST_F(LogDiario, BaseLongaDemaisNaoEscreveForaDoLugar) {
    Log log;
    log.inicia();
    std::string enorme = base + std::string(1100, 'd') + "/";
    // inicia() has already run with a good base, so the overlong one arrives as a change in the
    // middle of logging.
    configura_diretorio_base_padrao(const_cast<char*>(enorme.c_str()));
    log.loga(Log::APP, Log::ERRO, 0, "perdida");   // no crash, nothing written
    EXPECT_STREQ(log.caminhoAtual(), "");
}

TEST_F(LogDiario, SemDiretorioBaseNaoEscreve) {
    Log log;
    log.inicia();
    // Without a base, folder plus name would be a bare file name, which the system resolves
    // against the working directory; the last check looks for exactly that file.
    configura_diretorio_base_padrao(nullptr);
    log.loga(Log::APP, Log::ERRO, 0, "sem base");
    EXPECT_STREQ(log.caminhoAtual(), "");
    EXPECT_FALSE(existe("kovrenafrmwrk20240315.log"));   // not in the working directory
}

TEST_F(LogDiario, SegueATrocaDoDiretorioBaseSemSincronizar) {
    // Every change of the base directory (start-up or not) takes the next
    // line to the new folder, with no call to sincroniza() in between.
    Log log;
    log.inicia();
    log.loga(Log::APP, Log::ERRO, 0, "na base");
    std::string outra = raiz + "outra/";
    cria_diretorio(outra.c_str());
    // This file is 74 days old on 15 March. The day does not change during the test, so the purge
    // that removes it has to come from the change of folder.
    escreverArquivo(outra + "kovrenafrmwrk20240101.log", "velho\r\n");   // past the 30 days kept
    configura_diretorio_base_padrao(outra.c_str());
    log.loga(Log::APP, Log::ERRO, 0, "na outra");
    EXPECT_EQ(std::string(log.caminhoAtual()), outra + "kovrenafrmwrk20240315.log");
    std::string naBase = lerArquivo(arquivoDoDia("20240315"));
    // Also kept as a snapshot: the last check compares the file with it, to show that lines logged
    // after leaving this folder did not reach it.
    std::string naOutra = lerArquivo(outra + "kovrenafrmwrk20240315.log");
    EXPECT_NE(naBase.find("na base"), std::string::npos);
    EXPECT_EQ(naBase.find("na outra"), std::string::npos);
    EXPECT_NE(naOutra.find("na outra"), std::string::npos);
    EXPECT_FALSE(existe(outra + "kovrenafrmwrk20240101.log"));   // the new folder is purged too

    // Back to the first one, and then a log folder: the same.
    configura_diretorio_base_padrao(base.c_str());
    log.loga(Log::APP, Log::ERRO, 0, "de volta");
    char pasta[] = "logs";
    log.configuraPasta(pasta);
    log.loga(Log::APP, Log::ERRO, 0, "na pasta");
    EXPECT_NE(lerArquivo(arquivoDoDia("20240315")).find("de volta"), std::string::npos);
    EXPECT_EQ(lerArquivo(arquivoDoDia("20240315")).find("na pasta"), std::string::npos);
    EXPECT_NE(lerArquivo(arquivoDoDia("20240315", "logs/")).find("na pasta"), std::string::npos);
    EXPECT_EQ(lerArquivo(outra + "kovrenafrmwrk20240315.log"), naOutra);
}

// Each setting is first moved away from its default, so the checks after restaura() cannot pass by
// chance.
TEST_F(LogDiario, RestauraVoltaAoEstadoDeUmLogNovo) {
    Log log;
    log.inicia();
    log.configuraNivel(9);
    log.configuraDias(3);
    log.configuraRegistro(-1);
    char pasta[] = "logs";
    log.configuraPasta(pasta);
    log.restaura();
    EXPECT_EQ(log.nivelAtual(), 2u);
    EXPECT_EQ(log.diasAtuais(), 30u);
    // With the switch on again, and errors ignoring the level, the line logged next can be lost
    // only because the log is no longer started.
    EXPECT_EQ(log.registroAtual(), 1);
    EXPECT_STREQ(log.pastaAtual(), "");
    log.loga(Log::APP, Log::ERRO, 0, "parado");   // not started any more
    EXPECT_FALSE(existe(arquivoDoDia("20240315")));
    log.inicia();
    log.loga(Log::APP, Log::ERRO, 0, "de novo");
    EXPECT_NE(lerArquivo(arquivoDoDia("20240315")).find("de novo"), std::string::npos);
}

// There is no fixture here, so no folder or clock is prepared: the test checks returned values and
// reads no file.
TEST(LogGlobal, LinhasPadrao) {
    EXPECT_GT(GravaLogTotalSystemMemory(), 0ull);
    GravaLogUsuarioLogado();
    EXPECT_EQ(Logger.conteudoLog(), nullptr);
    EXPECT_EQ(Logger.tamanhoLog(), 0);
}

namespace {
// Shared by the test's thread and the writer. log is borrowed and set before the thread starts;
// parar is atomic because one thread sets it while the other polls it without a lock.
struct Escritor {
    Log* log;
    std::atomic<bool> parar{false};
};
void* escreveSemParar(void* arg) {
    Escritor* e = (Escritor*)arg;
    while (!e->parar.load()) e->log->loga(Log::APP, Log::ERRO, 0, "linha");
    return nullptr;
}
}  // namespace

TEST_F(LogDiario, TrocaDeBaseComOutraThreadEscrevendo) {
    // Reconfiguring the base directory while another thread logs must never
    // touch released memory (the sanitizer build checks).
    ambiente->descongela();
    Log log;
    log.inicia();
    Escritor e;
    e.log = &log;
    unsigned long id = 0;
    CriaThread(&id, escreveSemParar, &e);
    std::string outra = raiz + "outra/";
    cria_diretorio(outra.c_str());
    // Even rounds go to outra and odd ones to base. Starting from base, each round is therefore a
    // real change of folder, and round 299 ends back at base.
    for (int i = 0; i < 300; i++) {
        configura_diretorio_base_padrao(const_cast<char*>((i % 2 ? base : outra).c_str()));
        log.sincroniza();
    }
    // Set before FimThread, since the writer leaves its loop only on seeing it. Until then the
    // writer uses log and e, which live on this test's stack.
    e.parar = true;
    FimThread(&id);
    SUCCEED();
}
