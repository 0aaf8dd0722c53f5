#ifndef KOVRENA_TESTS_AMBIENTE_TESTE_H
#define KOVRENA_TESTS_AMBIENTE_TESTE_H

#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/ambiente.h"

// A test environment: the application directory lives in a temporary folder,
// and the clock can be frozen and moved by hand (sleeping then advances the
// frozen clock instead of waiting).
class AmbienteTeste : public Ambiente {
public:
    explicit AmbienteTeste(const std::string& diretorioApp);
    void agora(struct timespec* ts) override;
    void dorme(unsigned long milissegundos) override;
    const char* diretorioAplicacao() override { return dirApp.c_str(); }
    bool espacoLivre(const char* caminho, unsigned long long* bytes) override;

    // Freezes the clock at the given instant (seconds since the epoch, UTC).
    void congela(time_t segundos, long milissegundos = 0);
    // Back to the real clock.
    void descongela();
    // Moves a frozen clock forward.
    void avanca(int64_t milissegundos);
    bool congelado() const { return congeladoEm.load() >= 0; }
    // Total of the sleeps asked for while the clock was frozen.
    int64_t dormido() const { return totalDormido.load(); }
    // Sleeps on the frozen clock no longer yield the processor. For a test
    // whose own thread waits on the real clock while the library sleeps
    // through many thousands of frozen ticks: on a loaded machine each yield
    // hands a whole time slice to another process.
    void semCederAoDormir() { cede = false; }
    // The free space every disk reports from now on (a full disk without
    // filling one); -1: the real one.
    void fixaEspacoLivre(long long bytes) { espacoFixo = bytes; }

private:
    std::string dirApp;
    std::atomic<int64_t> congeladoEm{-1};   // ms since the epoch, -1 = real clock
    std::atomic<int64_t> totalDormido{0};
    std::atomic<bool> cede{true};
    std::atomic<long long> espacoFixo{-1};
};

// Every test that touches files derives from this: it makes a fresh
// temporary folder with "base/" and "app/" inside, installs an AmbienteTeste
// whose application directory is "app/", points the directories in force at
// "base/" and "app/", pins TZ, and afterwards closes the process log, puts
// the previous directories back and removes everything.
class FusoHorario;

class TesteComDiretorio : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Paths inside the temporary folder.
    std::string raiz;      // ends in '/'
    std::string base;      // raiz + "base/"
    std::string app;       // raiz + "app/"
    AmbienteTeste* ambiente = nullptr;

    std::string lerArquivo(const std::string& caminho) const;
    void escreverArquivo(const std::string& caminho, const std::string& conteudo) const;
    bool existe(const std::string& caminho) const;
    // Pins TZ until the end of the test.
    void fixaFuso(const char* tz);

private:
    std::shared_ptr<FusoHorario> fuso;
    Ambiente* anterior = nullptr;
    const char* baseAnterior = nullptr;   // texts of the seam: never freed
    const char* appAnterior = nullptr;
};

// Sets TZ for the lifetime of the object and restores it afterwards.
class FusoHorario {
public:
    explicit FusoHorario(const char* tz);
    ~FusoHorario();
private:
    std::string antigo;
    bool tinha;
};

// Takes a heap string the library returned: its text ("<NULL>" for NULL),
// freeing it.
std::string toma(char* s);

// Makes a temporary directory (ends in '/'); removes it recursively. A
// folder not removed goes when the process that made it exits.
std::string criaDiretorioTemporario();
void removeRecursivo(const std::string& caminho);
// Ends a child process (a death test's) at once with the given code, after
// removing the temporary folders it made itself.
[[noreturn]] void saiDoFilho(int codigo);

// Descriptors open in this process.
int descritoresAbertos();

#endif
