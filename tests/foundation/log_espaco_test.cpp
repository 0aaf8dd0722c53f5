#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ambiente_teste.h"
#include "foundation/log.h"
#include "parametros_mapa.h"

// The log's bound on its folder and its floor of free space on the base
// folder's disk. Each test builds its own Log.
class LogEspaco : public TesteComDiretorio {
protected:
    void SetUp() override {
        TesteComDiretorio::SetUp();
        fixaFuso("UTC");
        ambiente->congela(1710498030);   // 2024-03-15 10:20:30 UTC
        avisos.clear();
    }
    std::string arquivo(const std::string& nome) { return base + "kovrenafrmwrk" + nome + ".log"; }
    // The folder's entries, by name.
    std::vector<std::string> entradas() {
        std::vector<std::string> r;
        if (DIR* d = opendir(base.c_str())) {
            while (struct dirent* e = readdir(d))
                if (e->d_name[0] != '.') r.push_back(e->d_name);
            closedir(d);
        }
        std::sort(r.begin(), r.end());
        return r;
    }
    unsigned long long tamanhoDosLogs() {
        unsigned long long t = 0;
        for (const std::string& n : entradas()) {
            struct stat st;
            if (n.compare(0, 13, "kovrenafrmwrk") == 0 && stat((base + n).c_str(), &st) == 0) t += st.st_size;
        }
        return t;
    }
    static void avisa(const char* pasta, unsigned long long minimo) {
        avisos.push_back(std::string(pasta ? pasta : "") + "|" + std::to_string(minimo));
    }
    static std::vector<std::string> avisos;
};
std::vector<std::string> LogEspaco::avisos;

TEST_F(LogEspaco, ChavesDoTamanhoEDoEspaco) {
    Log log;
    EXPECT_EQ(log.tamanhoMaximoAtual(), 512ULL << 20);
    EXPECT_EQ(log.espacoMinimoAtual(), 100ULL << 20);
    struct Caso {
        const char* tamanho;
        unsigned long long esperadoTamanho;
        const char* espaco;
        unsigned long long esperadoEspaco;
    } casos[] = {
        {"1", 1ULL << 20, "0", 0},                    // no floor
        {"2048", 2048ULL << 20, "250", 250ULL << 20},
        {"0", 512ULL << 20, "-1", 100ULL << 20},      // out of range: the defaults
        {"-7", 512ULL << 20, "1048577", 100ULL << 20},
        {"texto", 512ULL << 20, "texto", 0},          // a number that is not one reads 0
    };
    ParametrosMapa p;
    for (const Caso& c : casos) {
        p.valores["LOG_TAMANHO_MAXIMO_MB"] = c.tamanho;
        p.valores["LOG_ESPACO_LIVRE_MB"] = c.espaco;
        log.configura(&p);
        EXPECT_EQ(log.tamanhoMaximoAtual(), c.esperadoTamanho) << c.tamanho;
        EXPECT_EQ(log.espacoMinimoAtual(), c.esperadoEspaco) << c.espaco;
    }
    // Absent keys keep what is in force.
    p.valores.clear();
    p.valores["LOG_TAMANHO_MAXIMO_MB"] = "3";
    log.configura(&p);
    p.valores.clear();
    log.configura(&p);
    EXPECT_EQ(log.tamanhoMaximoAtual(), 3ULL << 20);
    log.restaura();
    EXPECT_EQ(log.tamanhoMaximoAtual(), 512ULL << 20);
}

// A day that logs far more than the bound: the day's file is cut into parts
// and the oldest files go first, older days before this day's first parts;
// what is not the log's own stays.
TEST_F(LogEspaco, PastaNuncaPassaDoLimiteEOsMaisAntigosVaoPrimeiro) {
    const std::string velho(20000, 'v');
    escreverArquivo(arquivo("20240312"), velho);
    escreverArquivo(arquivo("20240313-1"), velho);
    escreverArquivo(arquivo("20240313"), velho);
    escreverArquivo(arquivo("2024XX13"), velho);           // not a date: never the log's
    escreverArquivo(base + "outro20240101.log", velho);    // another program's
    Log log;
    log.configuraEspacoMinimo(0);
    const unsigned long long limite = 64 * 1024;           // parts of 8 KB
    log.configuraTamanhoMaximo(limite);
    log.inicia();
    const std::string texto(200, 'x');
    unsigned long long maior = 0;
    for (int i = 0; i < 2000; i++) {                      // about 460 KB
        log.loga(Log::APP, Log::INFO, 0, "%05d %s", i, texto.c_str());
        maior = std::max(maior, tamanhoDosLogs() - 2 * velho.size());
    }
    // At any moment, within one line of the bound.
    EXPECT_LE(maior, limite + 300);
    EXPECT_GE(maior, limite / 2);
    std::vector<std::string> ficam = entradas();
    EXPECT_FALSE(existe(arquivo("20240312")));
    EXPECT_FALSE(existe(arquivo("20240313-1")));
    EXPECT_FALSE(existe(arquivo("20240313")));
    EXPECT_TRUE(existe(arquivo("2024XX13")));
    EXPECT_TRUE(existe(base + "outro20240101.log"));
    // The file written is the day's, holding the last line; the parts that
    // stay are the newest, numbered on from the first.
    EXPECT_NE(lerArquivo(arquivo("20240315")).find("01999 "), std::string::npos);
    std::vector<int> partes;
    for (const std::string& n : ficam) {
        int parte = 0;
        if (sscanf(n.c_str(), "kovrenafrmwrk20240315-%d.log", &parte) == 1) partes.push_back(parte);
    }
    std::sort(partes.begin(), partes.end());
    ASSERT_GE(partes.size(), 5u);
    EXPECT_GT(partes.front(), 1);   // the first parts went
    for (size_t i = 1; i < partes.size(); i++) EXPECT_EQ(partes[i], partes[i - 1] + 1);
    EXPECT_NE(lerArquivo(arquivo("20240315-" + std::to_string(partes.back()))).find("x\r\n"), std::string::npos);
    // Nothing lost between the newest part and the file written.
    const std::string ultimaParte = lerArquivo(arquivo("20240315-" + std::to_string(partes.back())));
    const std::string atual = lerArquivo(arquivo("20240315"));
    const size_t fim = ultimaParte.rfind("|info|");
    ASSERT_NE(fim, std::string::npos);
    const int ultimaNaParte = atoi(ultimaParte.c_str() + fim + 6);
    const size_t inicio = atual.find("|info|");
    ASSERT_NE(inicio, std::string::npos);
    EXPECT_EQ(atoi(atual.c_str() + inicio + 6), ultimaNaParte + 1);

    // The next day starts under the same bound.
    ambiente->avanca(24LL * 3600 * 1000);
    log.loga(Log::APP, Log::INFO, 0, "dia seguinte");
    EXPECT_TRUE(existe(arquivo("20240316")));
    EXPECT_LE(tamanhoDosLogs() - 2 * velho.size(), limite + 300);
}

// The disk of the base folder below its floor: the log's oldest files go
// first; when they are not enough, writing stops (one line says so) until
// the disk has room again. The notice is told once each time it falls.
TEST_F(LogEspaco, AbaixoDoMinimoOLogDaLugarEAvisa) {
    for (const char* d : {"20240312", "20240313", "20240314"}) escreverArquivo(arquivo(d), std::string(4096, 'v'));
    Log log;
    log.defineAvisoEspaco(avisa);
    const unsigned long long minimo = 10ULL << 20;
    log.configuraEspacoMinimo(minimo);
    log.inicia();
    log.loga(Log::APP, Log::ERRO, 0, "com folga");
    EXPECT_TRUE(avisos.empty());
    EXPECT_TRUE(existe(arquivo("20240312")));

    // 6 KB short: the two oldest files free it, the log goes on.
    ambiente->fixaEspacoLivre((long long)(minimo - 6000));
    ambiente->avanca(1000);
    log.loga(Log::APP, Log::ERRO, 0, "linha 1");
    EXPECT_FALSE(existe(arquivo("20240312")));
    EXPECT_FALSE(existe(arquivo("20240313")));
    EXPECT_TRUE(existe(arquivo("20240314")));
    EXPECT_EQ(avisos, std::vector<std::string>{base + "|" + std::to_string(minimo)});
    EXPECT_NE(lerArquivo(arquivo("20240315")).find("linha 1"), std::string::npos);

    // Still short: the last old file goes, and that is not enough.
    ambiente->avanca(1000);
    log.loga(Log::APP, Log::ERRO, 0, "linha 2");
    EXPECT_FALSE(existe(arquivo("20240314")));
    ambiente->avanca(1000);
    log.loga(Log::APP, Log::ERRO, 0, "linha 3");
    std::string hoje = lerArquivo(arquivo("20240315"));
    EXPECT_NE(hoje.find("log suspenso"), std::string::npos);
    EXPECT_EQ(hoje.find("linha 2"), std::string::npos);
    EXPECT_EQ(hoje.find("linha 3"), std::string::npos);
    EXPECT_EQ(avisos.size(), 1u);   // the same fall is told once

    // Room again: writing goes on, and a new fall is told again.
    ambiente->fixaEspacoLivre((long long)(minimo + 1));
    ambiente->avanca(1000);
    log.loga(Log::APP, Log::ERRO, 0, "linha 4");
    hoje = lerArquivo(arquivo("20240315"));
    EXPECT_NE(hoje.find("log retomado"), std::string::npos);
    EXPECT_NE(hoje.find("linha 4"), std::string::npos);
    ambiente->fixaEspacoLivre(0);
    ambiente->avanca(1000);
    log.loga(Log::APP, Log::ERRO, 0, "linha 5");
    EXPECT_EQ(avisos.size(), 2u);
    EXPECT_EQ(lerArquivo(arquivo("20240315")).find("linha 5"), std::string::npos);

    // A floor of 0 never stops the log.
    log.configuraEspacoMinimo(0);
    ambiente->avanca(1000);
    log.loga(Log::APP, Log::ERRO, 0, "linha 6");
    EXPECT_NE(lerArquivo(arquivo("20240315")).find("linha 6"), std::string::npos);
}
