#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ambiente_teste.h"
#include "foundation/log.h"
#include "foundation/threads.h"

// How a line reaches the file: whole, with its header, from any process.
class LogEscrita : public TesteComDiretorio {
protected:
    void SetUp() override {
        TesteComDiretorio::SetUp();
        fixaFuso("America/Sao_Paulo");
        ambiente->congela(1710508830, 42);   // 2024-03-15 10:20:30.042 in Sao Paulo
    }
    const std::string arquivo() const { return base + "kovrenafrmwrk20240315.log"; }
    static std::vector<std::string> linhas(const std::string& conteudo) {
        std::vector<std::string> r;
        size_t i = 0;
        for (size_t f; (f = conteudo.find("\r\n", i)) != std::string::npos; i = f + 2) r.push_back(conteudo.substr(i, f - i));
        if (i < conteudo.size()) r.push_back(conteudo.substr(i));
        return r;
    }
};

// Two processes append long lines to the same file at once: each line must
// come in one piece (a line written in several parts lets the other
// process's line fall inside it).
TEST_F(LogEscrita, LinhasLongasDeDoisProcessosNuncaSeMisturam) {
    const size_t tamanho = 100000;
    const int porProcesso = 150;
    pid_t filho = fork();
    ASSERT_GE(filho, 0);
    const char letra = filho == 0 ? 'f' : 'p';
    {
        Log log;
        log.inicia();
        const std::string texto(tamanho, letra);
        for (int i = 0; i < porProcesso; i++) log.loga(Log::APP, Log::INFO, 1, "%s", texto.c_str());
    }
    if (filho == 0) saiDoFilho(0);
    int estado = 0;
    ASSERT_EQ(waitpid(filho, &estado, 0), filho);
    ASSERT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0);

    int deCada[2] = {0, 0};
    for (const std::string& l : linhas(lerArquivo(arquivo()))) {
        const size_t inicio = l.rfind('|') + 1;
        ASSERT_EQ(l.size() - inicio, tamanho);
        const char c = l[inicio];
        ASSERT_TRUE(c == 'f' || c == 'p');
        ASSERT_EQ(l.find_first_not_of(c, inicio), std::string::npos) << "linha misturada";
        deCada[c == 'f']++;
    }
    EXPECT_EQ(deCada[0], porProcesso);
    EXPECT_EQ(deCada[1], porProcesso);
}

// A forked child's lines carry its own thread id, not the one its parent's
// thread had before the fork.
TEST_F(LogEscrita, FilhoDeForkUsaOProprioIdDeThread) {
    Log log;
    log.inicia();
    log.loga(Log::APP, Log::INFO, 1, "pai");
    pid_t filho = fork();
    ASSERT_GE(filho, 0);
    if (filho == 0) {
        log.loga(Log::APP, Log::INFO, 1, "filho");
        saiDoFilho(0);
    }
    int estado = 0;
    ASSERT_EQ(waitpid(filho, &estado, 0), filho);
    char id[16];
    snprintf(id, sizeof(id), "|%x|", (unsigned)filho);   // a process's first thread has the process's id
    char idPai[16];
    snprintf(idPai, sizeof(idPai), "|%x|", (unsigned)GetThreadID());
    const std::vector<std::string> l = linhas(lerArquivo(arquivo()));
    ASSERT_EQ(l.size(), 2u);
    EXPECT_NE(l[0].find(idPai), std::string::npos) << l[0];
    EXPECT_NE(l[1].find(id), std::string::npos) << l[1];
}

// The line's time is what strftime's "%Y%m%d %H:%M:%S" and ":%03d" give, in
// the zone in force, also past the four-digit years.
TEST_F(LogEscrita, CabecalhoComoODeStrftime) {
    struct Caso {
        const char* fuso;
        time_t segundos;
        long ms;
    } casos[] = {
        {"America/Sao_Paulo", 1710508830, 42}, {"UTC", 0, 0},           {"UTC", 946684799, 999},
        {"Asia/Kolkata", 1709251199, 7},        {"UTC", 253402300799, 999}, {"UTC", 253402300800, 5},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.segundos);
        fixaFuso(c.fuso);
        ambiente->congela(c.segundos, c.ms);
        Log log;
        log.inicia();
        log.loga(Log::APP, Log::ERRO, 0, "linha");
        struct tm local;
        ASSERT_NE(localtime_r(&c.segundos, &local), nullptr);
        char data[40], esperado[128];
        strftime(data, sizeof(data), "%Y%m%d %H:%M:%S", &local);
        snprintf(esperado, sizeof(esperado), "%s:%03d|%x|erro|linha", data, (int)c.ms, (unsigned)GetThreadID());
        const std::string caminho = log.caminhoAtual();
        ASSERT_FALSE(caminho.empty());
        const std::vector<std::string> l = linhas(lerArquivo(caminho));
        ASSERT_FALSE(l.empty());
        EXPECT_EQ(l.back(), esperado);
        log.sincroniza();
        unlink(caminho.c_str());
    }
}

// A file that cannot be opened loses the line, and the next line tries
// again: once the folder is there, it is written.
TEST_F(LogEscrita, ArquivoQueNaoAbreTentaDeNovoNaLinhaSeguinte) {
    Log log;
    log.inicia();
    const std::string sumida = raiz + "sumida/";
    diretorios().defineBase(sumida.c_str());
    log.loga(Log::APP, Log::ERRO, 0, "perdida");
    EXPECT_EQ(std::string(log.caminhoAtual()), sumida + "kovrenafrmwrk20240315.log");
    EXPECT_FALSE(existe(sumida + "kovrenafrmwrk20240315.log"));
    ASSERT_EQ(mkdir(sumida.c_str(), 0700), 0);
    log.loga(Log::APP, Log::ERRO, 0, "escrita");
    const std::vector<std::string> l = linhas(lerArquivo(sumida + "kovrenafrmwrk20240315.log"));
    ASSERT_EQ(l.size(), 1u);
    EXPECT_NE(l[0].find("|erro|escrita"), std::string::npos);
}
