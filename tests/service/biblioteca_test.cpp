// The built shared library as a host sees it: its exported names, and a
// host that loads it with dlopen, calls it and unloads it.
#include <dirent.h>
#include <signal.h>
#include <dlfcn.h>
#include <sched.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "KovrenaFramework.h"
#include "dispositivo/dispositivo_fiscal.h"
#include "hospedeiro_filho.h"
#include "ledger/livro_numeros.h"
#include "ledger/processo.h"
#include "loopback.h"
#include "padroes.h"
#include "teste_servico.h"

namespace {

std::string binario() {
    return KOVRENA_DIR_BINARIO;
}

std::set<std::string> nomesDoCabecalho() {
    std::ifstream in(std::string(KOVRENA_DIR_FONTE) + "/include/KovrenaFramework.h");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string texto = ss.str();
    std::set<std::string> r;
    for (const auto& m : procuraPadrao(texto, "KOVRENA_API[^;]*?\\b(KovrenaFramework_\\w+)\\(")) r.insert(m[1]);
    return r;
}

std::set<std::string> exportados(const std::string& biblioteca) {
    std::set<std::string> r;
    std::string cmd = "nm -D --defined-only '" + biblioteca + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char linha[1024];
    while (fgets(linha, sizeof linha, p)) {
        std::istringstream ls(linha);
        std::string endereco, tipo, nome;
        ls >> endereco >> tipo >> nome;
        if (!nome.empty()) r.insert(nome);
    }
    pclose(p);
    return r;
}

TEST(Biblioteca, ExportaExatamenteAs41FuncoesDoCabecalho) {
    std::set<std::string> cabecalho = nomesDoCabecalho();
    ASSERT_EQ(cabecalho.size(), 41u);
    for (const char* nome : {"libKovrenaFramework.so", "tests/libKovrenaFrameworkTeste.so"})
        EXPECT_EQ(exportados(binario() + "/" + nome), cabecalho) << nome;
}

using BibliotecaHospedeira = TesteServico;

// Loads, starts and unloads the library, then lives on; the exit code tells
// which step failed.
void hospedeiroQueDescarrega(const std::string& caminho) {
    // Loaded already (by another test of this process), it could not go.
    if (dlopen(caminho.c_str(), RTLD_NOW | RTLD_NOLOAD)) saiDoFilho(6);
    void* h = dlopen(caminho.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) saiDoFilho(2);
    auto dados = (decltype(&KovrenaFramework_ConfiguraDados))dlsym(h, "KovrenaFramework_ConfiguraDados");
    if (!dados || dados("x") != 1) saiDoFilho(3);
    if (dlclose(h) != 0) saiDoFilho(4);
    // Gone from the process, and no thread of it left to crash the host.
    if (dlopen(caminho.c_str(), RTLD_NOW | RTLD_NOLOAD)) saiDoFilho(5);
    struct timespec t;
    t.tv_sec = 1;
    t.tv_nsec = 500000000;
    nanosleep(&t, nullptr);
    saiDoFilho(0);
}

TEST_F(BibliotecaHospedeira, CarregaEChamaComoUmHospedeiro) {
    setenv("KOVRENA_TESTE_DIRETORIO_APP", app.c_str(), 1);
    // A copy of its own: the library stays loaded (see the end), and opening
    // the same file again would give that instance, started in the folders
    // of an earlier run of this test.
    std::string copia = copiaBibliotecaTeste(raiz);
    void* h = dlopen(copia.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();

    for (const std::string& nome : nomesDoCabecalho()) EXPECT_NE(dlsym(h, nome.c_str()), nullptr) << nome;

    auto versao = (decltype(&KovrenaFramework_Versao))dlsym(h, "KovrenaFramework_Versao");
    auto version = (decltype(&KovrenaFramework_Version))dlsym(h, "KovrenaFramework_Version");
    auto log = (decltype(&KovrenaFramework_Log))dlsym(h, "KovrenaFramework_Log");
    auto emite = (decltype(&KovrenaFramework_EmiteDocumento))dlsym(h, "KovrenaFramework_EmiteDocumento");
    auto emitir = (decltype(&KovrenaFramework_Emitir))dlsym(h, "KovrenaFramework_Emitir");
    auto gaveta = (decltype(&KovrenaFramework_AbrirGaveta))dlsym(h, "KovrenaFramework_AbrirGaveta");
    auto parametro = (decltype(&KovrenaFramework_ObtemParametro))dlsym(h, "KovrenaFramework_ObtemParametro");
    auto configura = (decltype(&KovrenaFramework_Configura))dlsym(h, "KovrenaFramework_Configura");
    auto kovrena = (decltype(&KovrenaFramework_ConfiguraKovrena))dlsym(h, "KovrenaFramework_ConfiguraKovrena");
    auto diretorio = (decltype(&KovrenaFramework_ConfiguraDiretorio))dlsym(h, "KovrenaFramework_ConfiguraDiretorio");
    auto csc = (decltype(&KovrenaFramework_InsereParametrosEmissao))dlsym(h, "KovrenaFramework_InsereParametrosEmissao");
    auto servico = (decltype(&KovrenaFramework_Servico))dlsym(h, "KovrenaFramework_Servico");

    EXPECT_EQ(versao(), 14903);
    EXPECT_EQ(version(), 14903);
    EXPECT_EQ(log(), nullptr);
    EXPECT_EQ(servico(), 0);
    EXPECT_STREQ(emite(nullptr, nullptr), "<erro/>");
    EXPECT_STREQ(emitir(nullptr, nullptr), "{\"Mensaje\": \"error\"}");
    EXPECT_EQ(gaveta(0, 0, 0), -1);   // no printer: nothing opened
    EXPECT_EQ(gaveta(1, 50, 20), -1);
    EXPECT_STREQ(parametro(7), "<erro/>");
    EXPECT_EQ(configura("LOG_NIVEL", "5"), 1);
    EXPECT_EQ(valorBanco("LOG_NIVEL"), "5");

    char cnpj[] = "12345678000195";
    char chave[] = "CHAVEACESSO-123456789";
    char parceiro[] = "PARCEIRO-987654321";
    char segredoCsc[] = "CSC-SEGREDO-0001";
    char vazio[] = "";
    EXPECT_EQ(kovrena(cnpj, chave, parceiro), 1);
    EXPECT_EQ(configura("CRYPTO.SenhaCertificado", "senha-muito-secreta"), 1);
    EXPECT_EQ(csc(35, 1, segredoCsc, 0, vazio, vazio), 1);

    // Moving the base restarts the library: closing banner, then a new start
    // whose dump lists the company with its keys masked.
    std::string novaBase = raiz + "novabase";
    EXPECT_EQ(diretorio(&novaBase[0]), 1);
    std::string logAntigo = logs(app);
    std::string logNovo = logs(novaBase + "/");
    EXPECT_EQ(ocorrencias(logAntigo, "########## Iniciando Kovrena Framework ##########"), 1);
    EXPECT_NE(logAntigo.find("##########     Versão 01.49.03 Linux    ##########"), std::string::npos);
    EXPECT_NE(logAntigo.find("ConfigEmpresa.db - 0 empresa(s)"), std::string::npos);
    EXPECT_NE(logAntigo.find("########## Finalizando Kovrena Framework ##########"), std::string::npos);
    EXPECT_EQ(ocorrencias(logNovo, "########## Iniciando Kovrena Framework ##########"), 1);
    EXPECT_NE(logNovo.find("ConfigEmpresa.db - 1 empresa(s)"), std::string::npos);
    EXPECT_NE(logNovo.find("configuraDiretorio - " + novaBase), std::string::npos);
    for (const std::string& t : {logAntigo, logNovo})
        for (const char* segredo : {"CHAVEACESSO-123456789", "PARCEIRO-987654321", "CSC-SEGREDO-0001", "senha-muito-secreta"})
            EXPECT_EQ(t.find(segredo), std::string::npos) << segredo;
    EXPECT_NE(logNovo.find("chaveAcesso[CHA***************789]"), std::string::npos);

    // The library stays loaded here: its process-lifetime buffers would
    // otherwise count as leaks. Unloading is shown in a child process below.
    unsetenv("KOVRENA_TESTE_DIRETORIO_APP");
}

// A host that unloads the library with its housekeeping thread running and
// carries on. Run in a child process, which ends with _exit: what the library
// keeps for the life of the process is not a leak there. It loads a private
// copy: the test above leaves the library loaded in this process.
TEST_F(BibliotecaHospedeira, DescarregaComThreadRodandoEOHospedeiroContinua) {
    setenv("KOVRENA_TESTE_DIRETORIO_APP", app.c_str(), 1);
    std::string caminho = copiaBibliotecaTeste(raiz);
    // A fresh process, not a fork of this one: other tests leave threads here.
    const std::string estilo = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(hospedeiroQueDescarrega(caminho), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, estilo);
    unsetenv("KOVRENA_TESTE_DIRETORIO_APP");
}

// A host with two clients on the command port, one silent and one in the
// middle of its request, unloads the library: the listener and both
// connections close, every server thread is joined, and dlclose returns at
// once rather than after the request time-outs.
void hospedeiroDescarregaComClienteConectado(const std::string& caminho, const std::string& base, int porta) {
    if (dlopen(caminho.c_str(), RTLD_NOW | RTLD_NOLOAD)) saiDoFilho(6);
    void* h = dlopen(caminho.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) saiDoFilho(2);
    auto configura = (decltype(&KovrenaFramework_Configura))dlsym(h, "KovrenaFramework_Configura");
    auto diretorio = (decltype(&KovrenaFramework_ConfiguraDiretorio))dlsym(h, "KovrenaFramework_ConfiguraDiretorio");
    if (!configura || !diretorio) saiDoFilho(3);
    if (configura("PORTA_GERENTE", std::to_string(porta).c_str()) != 1) saiDoFilho(3);
    // The port opens with the next start, which moving the base causes.
    std::string novaBase = base;
    if (diretorio(&novaBase[0]) != 1) saiDoFilho(3);
    int calado = -1;
    for (int i = 0; i < 100 && calado < 0; i++) {
        calado = conectaLoopback(porta);
        if (calado < 0) usleep(20000);
    }
    if (calado < 0) saiDoFilho(7);
    int meio = conectaLoopback(porta);
    if (meio < 0 || send(meio, "<ping>meio", 10, MSG_NOSIGNAL) != 10) saiDoFilho(7);
    usleep(200000);   // both accepted, each waiting in its own thread

    struct timespec antes, depois;
    clock_gettime(CLOCK_MONOTONIC, &antes);
    if (dlclose(h) != 0) saiDoFilho(4);
    clock_gettime(CLOCK_MONOTONIC, &depois);
    double segundos = (double)(depois.tv_sec - antes.tv_sec) + (double)(depois.tv_nsec - antes.tv_nsec) / 1e9;
    // The first-byte wait is 5 s and the whole-request wait 60 s.
    if (segundos > 3.0) saiDoFilho(8);
    if (dlopen(caminho.c_str(), RTLD_NOW | RTLD_NOLOAD)) saiDoFilho(5);

    // Both clients see the end of the connection, without an answer.
    for (int fd : {calado, meio}) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1) saiDoFilho(9);
        char c;
        if (recv(fd, &c, 1, 0) > 0) saiDoFilho(10);
        close(fd);
    }
    // Nobody listens any more.
    int depoisFd = conectaLoopback(porta);
    if (depoisFd >= 0) saiDoFilho(11);
    usleep(500000);
    saiDoFilho(0);
}

TEST_F(BibliotecaHospedeira, DescarregaComClienteConectadoAoServidorDeComandos) {
    int porta;
    {
        EscutaLoopback livre;
        porta = livre.porta;
    }
    setenv("KOVRENA_TESTE_DIRETORIO_APP", app.c_str(), 1);
    std::string caminho = copiaBibliotecaTeste(raiz);
    std::string novaBase = raiz + "novabase";
    const std::string estilo = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(hospedeiroDescarregaComClienteConectado(caminho, novaBase, porta), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, estilo);
    unsetenv("KOVRENA_TESTE_DIRETORIO_APP");
}

// Started as a program of its own by the test below (a fresh process, with
// no thread of the test runner): loads the library named by
// KOVRENA_TESTE_HOSPEDEIRO, starts it and ends with exit() a moment later,
// while the housekeeping thread (ticking without pauses) is in the middle of
// a tick. Runs before main, so the program is only that host.
__attribute__((constructor)) void hospedeiroQueTermina() {
    const char* caminho = getenv("KOVRENA_TESTE_HOSPEDEIRO");
    if (!caminho) return;
    const char* espera = getenv("KOVRENA_TESTE_HOSPEDEIRO_US");
    void* h = dlopen(caminho, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* erro = dlerror();
        fprintf(stderr, "dlopen: %s\n", erro ? erro : "?");
        _exit(2);
    }
    auto dados = (decltype(&KovrenaFramework_ConfiguraDados))dlsym(h, "KovrenaFramework_ConfiguraDados");
    if (!dados || dados("x") != 1) _exit(3);
    struct timespec t;
    t.tv_sec = 0;
    t.tv_nsec = (espera ? atol(espera) : 0) * 1000;
    nanosleep(&t, nullptr);
    exit(0);
}

TEST_F(BibliotecaHospedeira, HospedeiroTerminaComExitNoMeioDeUmTick) {
    std::string caminho = copiaBibliotecaTeste(raiz);
    setenv("KOVRENA_TESTE_SEM_ESPERA", "1", 1);
    setenv("KOVRENA_TESTE_HOSPEDEIRO", caminho.c_str(), 1);
    // Hosts run a few at a time, each with a folder of its own: they do not
    // share the library's databases, as one host run after another would not.
    // One per two usable cores (at most 4): on a small machine, more would
    // starve the tests that run beside this one.
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int usaveis = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    const int simultaneos = std::max(1, std::min(4, usaveis / 2));
    std::vector<std::string> pastas;
    for (int k = 0; k < simultaneos; k++) {
        pastas.push_back(raiz + "app" + std::to_string(k) + "/");
        ASSERT_EQ(mkdir(pastas.back().c_str(), 0700), 0);
    }
    // 200 runs, twenty at each of the ten moments; on a loaded small machine
    // (a host start then costs ten times as much) no new batch after 45 s,
    // once every moment was tried twice.
    const auto inicio = std::chrono::steady_clock::now();
    int feitas = 0;
    for (int i = 0; i < 200 && !HasFatalFailure(); i += simultaneos) {
        if (i >= 20 && std::chrono::steady_clock::now() - inicio > std::chrono::seconds(45)) break;
        const int n = std::min(simultaneos, 200 - i);
        std::vector<pid_t> pids(n);
        for (int k = 0; k < n; k++)
            pids[k] = iniciaComoHospedeiro(pastas[k] + "hospedeiro.stderr",
                                           {"KOVRENA_TESTE_DIRETORIO_APP=" + pastas[k],
                                            "KOVRENA_TESTE_HOSPEDEIRO_US=" + std::to_string(((i + k) % 10) * 500)});
        for (int k = 0; k < n; k++) {
            int estado = esperaHospedeiro(pids[k]);
            std::string erros = lerArquivo(pastas[k] + "hospedeiro.stderr");
            EXPECT_NE(estado, -1) << "execucao " << i + k;
            EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0)
                << "execucao " << i + k << " estado " << estado << "\n" << erros;
            EXPECT_EQ(erros, "") << "execucao " << i + k;
        }
        feitas += n;
        if (HasFailure()) break;
    }
    RecordProperty("hospedeiros", feitas);
    unsetenv("KOVRENA_TESTE_HOSPEDEIRO");
    unsetenv("KOVRENA_TESTE_SEM_ESPERA");
}

// The files under a folder and their sizes.
void tamanhos(const std::string& pasta, std::map<std::string, long long>& r) {
    DIR* d = opendir(pasta.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st;
        if (lstat((pasta + "/" + n).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) tamanhos(pasta + "/" + n, r);
        else r[pasta + "/" + n] = (long long)st.st_size;
    }
    closedir(d);
}
std::map<std::string, long long> tamanhos(const std::string& pasta) {
    std::map<std::string, long long> r;
    tamanhos(pasta, r);
    return r;
}

// Started as a program of its own by the test below: a host whose exit
// handler, registered before it loads the library, still calls the library
// once the library's own exit handlers have run. Each call must answer its
// failure result and leave every file (log, databases) as it was.
void* bibliotecaAposSaida = nullptr;

void chamaAposASaidaDaBiblioteca() {
    const std::string pasta = getenv("KOVRENA_TESTE_DIRETORIO_APP");
    auto antes = tamanhos(pasta);
    int falhas = 0;
    auto confere = [&](bool ok, const std::string& o) {
        if (ok) return;
        fprintf(stderr, "falhou: %s\n", o.c_str());
        falhas++;
    };
    auto f = [](const char* nome) { return dlsym(bibliotecaAposSaida, nome); };
    char documento[] = "<DescartarDocumento><CNPJ_emit>11222333000181</CNPJ_emit><tpAmb>2</tpAmb><serie>1</serie>"
                       "<nNF>4</nNF></DescartarDocumento>";
    char cnpj[] = "11222333000181";
    auto emite = (decltype(&KovrenaFramework_EmiteDocumento))f("KovrenaFramework_EmiteDocumento");
    auto emitir = (decltype(&KovrenaFramework_Emitir))f("KovrenaFramework_Emitir");
    auto ultimo = (decltype(&KovrenaFramework_ObtemUltimoSequencialNFCe))f("KovrenaFramework_ObtemUltimoSequencialNFCe");
    auto define = (decltype(&KovrenaFramework_DefineSequencialDFe))f("KovrenaFramework_DefineSequencialDFe");
    auto relatorio = (decltype(&KovrenaFramework_RelatorioPendentes))f("KovrenaFramework_RelatorioPendentes");
    auto configura = (decltype(&KovrenaFramework_Configura))f("KovrenaFramework_Configura");
    auto alertas = (decltype(&KovrenaFramework_Alertas))f("KovrenaFramework_Alertas");
    confere(textoOuNulo(emite(documento, nullptr)) == "<erro/>", "EmiteDocumento");
    confere(textoOuNulo(emitir(nullptr, nullptr)) == "{\"Mensaje\": \"error\"}", "Emitir");
    confere(ultimo(1) == 0, "ObtemUltimoSequencialNFCe");
    confere(define(cnpj, 2, "NFCe", 1, 7) == 0, "DefineSequencialDFe");
    confere(textoOuNulo(relatorio()) == "<erro/>", "RelatorioPendentes");
    confere(configura("LOG_NIVEL", "5") == 0, "Configura");
    confere(alertas() == nullptr, "Alertas");
    auto depois = tamanhos(pasta);
    confere(depois == antes, "arquivos mudaram: " + std::to_string(antes.size()) + " -> " + std::to_string(depois.size()));
    _exit(falhas ? 1 : 0);
}

__attribute__((constructor)) void hospedeiroChamaAposASaida() {
    const char* caminho = getenv("KOVRENA_TESTE_APOS_SAIDA");
    if (!caminho) return;
    if (atexit(chamaAposASaidaDaBiblioteca) != 0) _exit(2);
    bibliotecaAposSaida = dlopen(caminho, RTLD_NOW | RTLD_LOCAL);
    if (!bibliotecaAposSaida) _exit(2);
    // Starts the library and opens the sequence database.
    auto ultimo = (decltype(&KovrenaFramework_ObtemUltimoSequencialNFCe))dlsym(bibliotecaAposSaida, "KovrenaFramework_ObtemUltimoSequencialNFCe");
    if (!ultimo) _exit(3);
    ultimo(1);
    exit(0);
}

TEST_F(BibliotecaHospedeira, ChamadasDepoisDaSaidaRespondemFalhaSemTocarEmNada) {
    std::string caminho = copiaBibliotecaTeste(raiz);
    std::string erros = raiz + "hospedeiro.stderr";
    setenv("KOVRENA_TESTE_DIRETORIO_APP", app.c_str(), 1);
    setenv("KOVRENA_TESTE_APOS_SAIDA", caminho.c_str(), 1);
    int estado = rodaComoHospedeiro(erros);
    unsetenv("KOVRENA_TESTE_APOS_SAIDA");
    unsetenv("KOVRENA_TESTE_DIRETORIO_APP");
    EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << "estado " << estado << "\n" << lerArquivo(erros);
    // The host got as far as its exit.
    EXPECT_NE(logs(app).find("KovrenaFramework_ObtemUltimoSequencialNFCe serie=1"), std::string::npos);
}

}  // namespace

namespace {

// A printer on the loopback that drops each connection (a reset) as soon as
// the first bytes arrive: a job that reached it finds the printer gone and
// keeps looking for it, counted busy, for the 120 s of a job.
class ImpressoraQueCai {
public:
    ImpressoraQueCai() : thread([this] {
        while (!parar) {
            int c = escuta.aceita(50);
            if (c < 0) continue;
            pollfd p{c, POLLIN, 0};
            for (int i = 0; i < 100 && !parar && poll(&p, 1, 50) == 0; i++) {
            }
            struct linger l = {1, 0};
            setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            close(c);
        }
    }) {}
    ~ImpressoraQueCai() {
        parar = true;
        thread.join();
    }
    int porta() const { return escuta.porta; }

private:
    EscutaLoopback escuta;
    std::atomic<bool> parar{false};
    std::thread thread;
};

// The printer thread busy beyond the 24 s that the idle wait allows (120
// steps of 200 ms, each taking 1 ms here): free text gives 0 and prints
// nothing, the queries NULL and the drawer 0, each after its whole wait.
TEST_F(BibliotecaHospedeira, ImpressoraOcupadaAlemDaEspera) {
    ImpressoraQueCai impressora;
    setenv("KOVRENA_TESTE_DIRETORIO_APP", app.c_str(), 1);
    setenv("KOVRENA_TESTE_ESPERA_CURTA", "1", 1);
    const std::string biblioteca = copiaBibliotecaTeste(raiz);
    auto hospedeiro = [&] {
        HospedeiroFilho h(biblioteca);
        auto configura = h.funcao<decltype(&KovrenaFramework_Configura)>("KovrenaFramework_Configura");
        auto texto = h.funcao<decltype(&KovrenaFramework_ImprimeTexto)>("KovrenaFramework_ImprimeTexto");
        auto gaveta = h.funcao<decltype(&KovrenaFramework_AbrirGaveta)>("KovrenaFramework_AbrirGaveta");
        auto parametro = h.funcao<decltype(&KovrenaFramework_ObtemParametro)>("KovrenaFramework_ObtemParametro");
        auto servico = h.funcao<decltype(&KovrenaFramework_Servico)>("KovrenaFramework_Servico");
        auto diretorio = h.funcao<decltype(&KovrenaFramework_ConfiguraDiretorio)>("KovrenaFramework_ConfiguraDiretorio");
        std::string b = base;
        CONFERE(h, diretorio(&b[0]) == 1, "");
        std::string canal = "MODELO:BEMATECH|SERVIDOR:127.0.0.1," + std::to_string(impressora.porta()) + "|TEXTO";
        CONFERE(h, configura("IMPRESSORA_CANAL", canal.c_str()) == 1, "");
        // The first text waits for its job, which the printer that drops
        // every connection keeps going for its whole 120 s: asked from a
        // thread of its own, left behind when the host ends.
        std::thread([texto] {
            static char primeiro[] = "PRIMEIRO\n";
            texto(primeiro);
        }).detach();
        // The first call starts the library in that thread: on a loaded
        // machine that alone may take seconds.
        for (int i = 0; i < 6000 && servico() == 0; i++) usleep(10000);
        CONFERE(h, servico() == 1, "");

        char segundo[] = "SEGUNDO\n";
        CONFERE(h, texto(segundo) == 0, "");
        for (unsigned int id : {2u, 3u, 4u, 5u}) CONFERE(h, parametro(id) == nullptr, std::to_string(id));
        CONFERE(h, gaveta(0, 0, 0) == 0, "");
        CONFERE(h, servico() == 1, "ainda ocupada");

        std::string log = logs(base);
        for (const char* operacao : {"imprimeTexto", "obtemModeloImpressora", "obtemVersaoFirmwareImpressora",
                                     "obtemStatusImpressora", "obtemNomeFabricanteImpressora", "abrirGaveta"}) {
            int esperas = ocorrencias(log, std::string("ImprimeDocumento::") + operacao +
                                               " - aguardando finalizar outro serviço");
            CONFERE(h, esperas == 120, std::string(operacao) + " " + std::to_string(esperas));
        }
        h.termina();
    };
    const std::string estilo = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(hospedeiro(), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, estilo);
    unsetenv("KOVRENA_TESTE_ESPERA_CURTA");
    unsetenv("KOVRENA_TESTE_DIRETORIO_APP");
}

// Started as a program of its own by the test below: a host whose command
// port takes a SAT sale while the device hangs in the vendor call, and
// which ends with exit() while that call is still stuck. The deadline of
// the device call ("TEMPO_LIMITE_DISPOSITIVO", 1 s) frees the port's thread,
// so exit() (which joins it) returns; the vendor call stays behind on a
// thread of its own and ends with the process.
__attribute__((constructor)) void hospedeiroComSATTravado() {
    const char* caminho = getenv("KOVRENA_TESTE_SAT_TRAVADO");
    if (!caminho) return;
    const char* standin = getenv("KOVRENA_TESTE_SAT_STANDIN");
    const int porta = atoi(getenv("KOVRENA_TESTE_SAT_PORTA"));
    std::string base = getenv("KOVRENA_TESTE_SAT_BASE");
    void* sat = dlopen(standin, RTLD_NOW | RTLD_LOCAL);
    void* h = dlopen(caminho, RTLD_NOW | RTLD_LOCAL);
    if (!sat || !h) _exit(2);
    auto configura = (decltype(&KovrenaFramework_Configura))dlsym(h, "KovrenaFramework_Configura");
    auto diretorio = (decltype(&KovrenaFramework_ConfiguraDiretorio))dlsym(h, "KovrenaFramework_ConfiguraDiretorio");
    auto roteiro = (void (*)(const char*, int))dlsym(sat, "dispositivo_roteiro_entrega");
    auto travadas = (int (*)())dlsym(sat, "dispositivo_travadas");
    if (!configura || !diretorio || !roteiro || !travadas) _exit(3);
    if (configura("PORTA_GERENTE", std::to_string(porta).c_str()) != 1 || configura("DLLSAT", standin) != 1 ||
        configura("TEMPO_LIMITE_DISPOSITIVO", "1") != 1 || diretorio(&base[0]) != 1)
        _exit(4);
    roteiro("1|06000|0000|Emitido|||Q0Zl|x", 4);   // made, then the call hangs
    int fd = -1;
    for (int i = 0; i < 250 && fd < 0; i++) {
        fd = conectaLoopback(porta);
        if (fd < 0) usleep(20000);
    }
    if (fd < 0) _exit(5);
    const std::string pedido = std::string("<enviar_sat><venda><codAtivacao>c</codAtivacao><dados>Q0Zl</dados>"
                                           "</venda></enviar_sat>") + '\0';
    if (send(fd, pedido.data(), pedido.size(), MSG_NOSIGNAL) != (ssize_t)pedido.size()) _exit(6);
    for (int i = 0; i < 1000 && travadas() == 0; i++) usleep(10000);
    if (travadas() != 1) _exit(7);
    exit(0);
}

TEST_F(BibliotecaHospedeira, SaidaComChamadaDoSATTravadaNaPortaDeComandos) {
    int porta;
    {
        EscutaLoopback livre;
        porta = livre.porta;
    }
    const std::string caminho = copiaBibliotecaTeste(raiz);
    const std::string novaBase = raiz + "basesat/";
    ASSERT_EQ(mkdir(novaBase.c_str(), 0700), 0);
    pid_t pid = iniciaComoHospedeiro(raiz + "sat.stderr", {"KOVRENA_TESTE_DIRETORIO_APP=" + app,
                                                           "KOVRENA_TESTE_SAT_TRAVADO=" + caminho,
                                                           "KOVRENA_TESTE_SAT_STANDIN=" + std::string(standin::caminhoSAT()),
                                                           "KOVRENA_TESTE_SAT_PORTA=" + std::to_string(porta),
                                                           "KOVRENA_TESTE_SAT_BASE=" + novaBase});
    ASSERT_GT(pid, 0);
    // The stuck vendor call holds for 120 s; a host that ends long before
    // that was not held by it. Bounded: a host still there is killed.
    const int estado = esperaHospedeiroAte(pid, 30000);
    if (estado == -1) {
        ADD_FAILURE() << "exit() ficou preso na chamada do SAT";
    } else {
        EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << estado << "\n" << lerArquivo(raiz + "sat.stderr");
    }
    // The sale whose outcome nobody read is kept in the ledger, the host's
    // row, to be asked for later.
    std::vector<LinhaLivro> linhas;
    ASSERT_TRUE(livroListaTipo(LIVRO_CFE, &linhas));
    ASSERT_EQ(linhas.size(), 1u);
    EXPECT_EQ(linhas[0].serie, "SAT");
    EXPECT_EQ(linhas[0].estado, LIVRO_INCERTO);
    EXPECT_FALSE(linhas[0].dono.empty());
    EXPECT_NE(linhas[0].dono, identidadeProcesso());
    EXPECT_NE(linhas[0].documento.find("<Dados>"), std::string::npos);
}

}  // namespace
