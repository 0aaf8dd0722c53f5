#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "KovrenaFramework.h"
#include "config/controle_contingencia.h"
#include "config/estado.h"
#include "foundation/arquivos.h"
#include "foundation/log.h"
#include "service/gerenciamento.h"
#include "service/gerente_documentos.h"
#include "teste_servico.h"

namespace {

using Gerenciamento = TesteServico;

template <typename F>
bool aguarda(F condicao, int segundos = 20) {
    auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(segundos);
    while (!condicao()) {
        if (std::chrono::steady_clock::now() > fim) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST_F(Gerenciamento, PrimeiraChamadaIniciaUmaVezEGravaBannerVersaoEDiagnostico) {
    KovrenaFramework_ConfiguraDados("x");
    KovrenaFramework_ConfiguraDados("y");
    EXPECT_EQ(gerenciamentoIniciado.load(), 1);
    EXPECT_NE(thGerencia, 0UL);
    EXPECT_EQ(valorBanco("ACESSO_DB"), "1");

    // No "diretorio" key and no legacy value: the base is the application directory.
    ASSERT_NE(diretorio_base_padrao(), nullptr);
    EXPECT_EQ(std::string(diretorio_base_padrao()), app);
    std::string log = logs(app);
    EXPECT_EQ(ocorrencias(log, "########## Iniciando Kovrena Framework ##########"), 1);
    EXPECT_EQ(ocorrencias(log, "##########     Versão 01.49.03 Linux    ##########"), 1);
    EXPECT_NE(log.find("iniciaGerenciamentoDocumentos - Localidade corrente: "), std::string::npos);
    EXPECT_NE(log.find("diretorio_app_padrao=" + app), std::string::npos);
    EXPECT_NE(log.find("ParametroConfiguracao.db - Criação: "), std::string::npos);
    EXPECT_NE(log.find("ConfigEmpresa.db - 0 empresa(s)"), std::string::npos);
    EXPECT_NE(log.find("ControleSequencial.db - 0 registros(s)"), std::string::npos);
    // Every deferred query is marked by the start.
    EXPECT_EQ(gerente.getConsultasPendentes(), 0x7B);
}

// True when every thread but the calling one is asleep.
bool outrasThreadsDormindo() {
    DIR* d = opendir("/proc/self/task");
    if (!d) return false;
    bool todas = true;
    std::string propria = std::to_string(gettid());
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.' || propria == e->d_name) continue;
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string linha;
        std::getline(f, linha);
        size_t p = linha.rfind(')');
        if (p != std::string::npos && p + 2 < linha.size() && linha[p + 2] != 'S') todas = false;
    }
    closedir(d);
    return todas;
}

// A host that forks while the library runs: the child has no housekeeping
// thread, so its exit() must not wait for one.
TEST_F(Gerenciamento, FilhoDeForkTerminaSemEsperarAThreadDoPai) {
    KovrenaFramework_ConfiguraDados("x");
    ASSERT_NE(thGerencia, 0UL);
    // Fork while the housekeeping thread sleeps: forked in the middle of one
    // of its allocations, the child's exit() would hang in the sanitizer's
    // allocator, which is not what this test looks at.
    ASSERT_TRUE(aguarda(outrasThreadsDormindo));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) exit(0);
    int estado = -1;
    bool terminou = aguarda([&] { return waitpid(pid, &estado, WNOHANG) == pid; });
    if (!terminou) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(terminou);
    EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << estado;
}

TEST_F(Gerenciamento, ReinicioTrocaAJanelaDeContingenciaPorUmaNova) {
    geral.config.GravaParametro("TIPO_CONTINGENCIA", "1");
    KovrenaFramework_ConfiguraDados("x");
    ControleContingencia* primeira = contextoControleContingencia;
    ASSERT_NE(primeira, nullptr);
    primeira->inicioContingencia();
    EXPECT_TRUE(primeira->isContingencia());

    finalizaGerenciamentoDocumentos();
    EXPECT_EQ(contextoControleContingencia, nullptr);
    iniciaGerenciamentoDocumentos(nullptr, nullptr);
    // A restart starts with no contingency in progress; the old window is
    // released once the manager holds the new one (the sanitizer build checks).
    ASSERT_NE(contextoControleContingencia, nullptr);
    EXPECT_NE(contextoControleContingencia, primeira);
    EXPECT_FALSE(contextoControleContingencia->isContingencia());
}

TEST_F(Gerenciamento, DiretorioSemBarraViraBaseComBarra) {
    std::string outra = raiz + "outra";
    geral.config.GravaParametro("diretorio", outra.c_str());
    KovrenaFramework_ConfiguraDados("x");
    ASSERT_NE(diretorio_base_padrao(), nullptr);
    EXPECT_EQ(std::string(diretorio_base_padrao()), outra + "/");
    EXPECT_TRUE(existe(outra + "/"));
    EXPECT_NE(logs(outra + "/").find("Iniciando Kovrena Framework"), std::string::npos);
}

TEST_F(Gerenciamento, BancoQueNaoSeGravaDesfazOInicioEAProximaChamadaTentaDeNovo) {
    // A directory where the database file should be: nothing can be written.
    ASSERT_EQ(mkdir((app + "ParametroConfiguracao.db").c_str(), 0700), 0);
    KovrenaFramework_ConfiguraDados("x");
    EXPECT_EQ(gerenciamentoIniciado.load(), 0);
    EXPECT_EQ(thGerencia, 0UL);
    KovrenaFramework_ConfiguraDados("y");
    EXPECT_EQ(gerenciamentoIniciado.load(), 0);
    std::string log = logs(app);
    EXPECT_EQ(ocorrencias(log, "Iniciando Kovrena Framework"), 2);
    EXPECT_EQ(ocorrencias(log, "Finalizando Kovrena Framework"), 2);
}

TEST_F(Gerenciamento, ManutencaoVerificaAos60TicksEGravaDiagnosticoAos14401) {
    // Midnight, so that the whole run stays in one day's log file.
    const time_t t0 = 1764979200;   // 2025-12-06 00:00:00 UTC
    ambiente->congela(t0);
    // This thread waits on the real clock; the housekeeping thread alone
    // sleeps through the frozen ticks.
    ambiente->semCederAoDormir();
    int antes = gerente.verificacoesDocumentos();
    KovrenaFramework_ConfiguraDados("x");
    // 241 checks: more than 14,401 ticks have passed.
    ASSERT_TRUE(aguarda([&] { return gerente.verificacoesDocumentos() - antes >= 241; }, 60));
    finalizaGerenciamentoDocumentos();
    EXPECT_EQ(thGerencia, 0UL);

    std::string log = logs(app);
    // Ticks are one (fake) second apart: first check at +60 s, next at +120 s;
    // the dump at +14401 s.
    EXPECT_NE(log.find("20251206 00:01:00:000|"), std::string::npos);
    // The check's own entry line (the timer logs lines of its own after it).
    const std::string verifica = "GerenteDocumentos::verificaDocumentos\r\n";
    size_t p = log.find(verifica);
    ASSERT_NE(p, std::string::npos);
    size_t inicioLinha = log.rfind('\n', p) + 1;
    EXPECT_EQ(log.substr(inicioLinha, 18), "20251206 00:01:00:");
    size_t q = log.find(verifica, p + 1);
    ASSERT_NE(q, std::string::npos);
    EXPECT_EQ(log.substr(log.rfind('\n', q) + 1, 18), "20251206 00:02:00:");
    size_t v = log.find("Versão 01.49.03");
    v = log.find("Versão 01.49.03", v + 1);
    ASSERT_NE(v, std::string::npos);
    EXPECT_EQ(log.substr(log.rfind('\n', v) + 1, 18), "20251206 04:00:01:");   // t0 + 14401 s
}

// A fake "java" at the head of PATH while the object lives.
class JavaFalso {
public:
    JavaFalso(const std::string& pasta, const std::string& script) : programa(pasta + "/java") {
        mkdir(pasta.c_str(), 0700);
        FILE* f = fopen(programa.c_str(), "w");
        if (f) {
            fputs(script.c_str(), f);
            fclose(f);
        }
        chmod(programa.c_str(), 0700);
        pathAntigo = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", (pasta + ":" + pathAntigo).c_str(), 1);
    }
    ~JavaFalso() { setenv("PATH", pathAntigo.c_str(), 1); }
    std::string programa;

private:
    std::string pathAntigo;
};

// This process's "java" children and their state letters ('Z': ended, not
// yet reaped).
std::map<int, char> filhosJava() {
    std::map<int, char> filhos;
    DIR* d = opendir("/proc");
    if (!d) return filhos;
    while (struct dirent* e = readdir(d)) {
        if (!isdigit((unsigned char)e->d_name[0])) continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string linha;
        std::getline(in, linha);
        size_t abre = linha.find('(');
        size_t fecha = linha.rfind(')');
        if (abre == std::string::npos || fecha == std::string::npos) continue;
        char estado = 0;
        int pai = 0;
        if (sscanf(linha.c_str() + fecha + 1, " %c %d", &estado, &pai) == 2 && pai == (int)getpid() &&
            linha.compare(abre + 1, fecha - abre - 1, "java") == 0)
            filhos[atoi(e->d_name)] = estado;
    }
    closedir(d);
    return filhos;
}

// Starts the archive with a fake java that ends once solta() is called;
// pid() is 0 when it did not start.
class JavaQueEspera {
public:
    explicit JavaQueEspera(const std::string& raiz) : fifo(raiz + "java.fifo") {
        mkfifo(fifo.c_str(), 0600);
        std::map<int, char> antes = filhosJava();
        JavaFalso java(raiz + "bin", "#!/bin/sh\nread linha < '" + fifo + "'\n");
        if (!iniciarArquivoLocalJarAPI_CalculadoraDeTributosSobreConsumo()) return;
        for (const auto& f : filhosJava())
            if (!antes.count(f.first)) numero = f.first;
    }
    int pid() const { return numero; }
    void solta() {
        FILE* f = fopen(fifo.c_str(), "w");
        if (!f) return;
        fputs("fim\n", f);
        fclose(f);
    }

private:
    std::string fifo;
    int numero = 0;
};

TEST_F(Gerenciamento, ArquivoJarIniciaJavaDoPath) {
    KovrenaFramework_ConfiguraDados("x");
    EXPECT_FALSE(existeArquivoLocalJarAPI_CalculadoraDeTributosSobreConsumo());
    EXPECT_FALSE(iniciarArquivoLocalJarAPI_CalculadoraDeTributosSobreConsumo());

    std::string jar = std::string(diretorio_base_padrao()) + "IniciarCalculadoraDeTributosSobreConsumo.jar";
    escreverArquivo(jar, "PK");
    std::string saida = raiz + "java.args";
    // A descriptor of the host without close-on-exec: java must not get it.
    // Kept well above the numbers the shell uses for its own redirections.
    int aberto = open(jar.c_str(), O_RDONLY);
    ASSERT_GE(aberto, 3);
    int herdavel = fcntl(aberto, F_DUPFD, 100);
    close(aberto);
    ASSERT_GE(herdavel, 100);
    {
        JavaFalso java(raiz + "bin", "#!/bin/sh\n{ echo \"$0 $*\"; [ -e /proc/$$/fd/" + std::to_string(herdavel) +
                                         " ] && echo herdou; } > '" + saida + ".tmp'\nmv '" + saida + ".tmp' '" +
                                         saida + "'\n");
        EXPECT_TRUE(existeArquivoLocalJarAPI_CalculadoraDeTributosSobreConsumo());
        EXPECT_TRUE(iniciarArquivoLocalJarAPI_CalculadoraDeTributosSobreConsumo());
    }
    close(herdavel);
    EXPECT_TRUE(aguarda([&] { return existe(saida); }));
    EXPECT_EQ(lerArquivo(saida), raiz + "bin/java -jar " + jar + "\n");
}

TEST_F(Gerenciamento, JavaQueNaoExisteNoPathNaoContaComoIniciado) {
    KovrenaFramework_ConfiguraDados("x");
    escreverArquivo(std::string(diretorio_base_padrao()) + "IniciarCalculadoraDeTributosSobreConsumo.jar", "PK");
    std::string pathAntigo = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (raiz + "vazio").c_str(), 1);
    EXPECT_FALSE(iniciarArquivoLocalJarAPI_CalculadoraDeTributosSobreConsumo());
    setenv("PATH", pathAntigo.c_str(), 1);
    EXPECT_NE(logs(app).find("java nao iniciado: ENOENT"), std::string::npos);
}

// The Java process ends on its own; the library reaps it (the test never
// does), at the next housekeeping tick or at shutdown.
TEST_F(Gerenciamento, JavaQueTerminaERecolhidoPelaManutencao) {
    ambiente->congela(1764979200);   // ticks then follow each other without waiting
    KovrenaFramework_ConfiguraDados("x");
    escreverArquivo(std::string(diretorio_base_padrao()) + "IniciarCalculadoraDeTributosSobreConsumo.jar", "PK");
    JavaQueEspera java(raiz);
    ASSERT_GT(java.pid(), 0);
    java.solta();
    EXPECT_TRUE(aguarda([&] { return filhosJava().count(java.pid()) == 0; }));
    EXPECT_EQ(gerenciamentoIniciado.load(), 1);
}

TEST_F(Gerenciamento, JavaQueTerminaERecolhidoNoEncerramento) {
    // No start-up: no housekeeping thread, only the shutdown can reap.
    escreverArquivo(base + "IniciarCalculadoraDeTributosSobreConsumo.jar", "PK");
    JavaQueEspera java(raiz);
    ASSERT_GT(java.pid(), 0);
    java.solta();
    ASSERT_TRUE(aguarda([&] { return filhosJava()[java.pid()] == 'Z'; }));
    finalizaGerenciamentoDocumentos();
    EXPECT_EQ(filhosJava().count(java.pid()), 0u);
}

TEST_F(Gerenciamento, UrlDaCalculadoraVaziaNaoFazConsulta) {
    KovrenaFramework_ConfiguraDados("x");
    KovrenaFramework_Configura("URL_API_CALCULADORA", "");
    KovrenaFramework_ConfiguraDados("y");
    EXPECT_EQ(logs(app).find("Calculadora de Tributos"), std::string::npos);
}

TEST_F(Gerenciamento, CalculadoraInalcancavelRegistraFalhaSemIniciarJar) {
    KovrenaFramework_ConfiguraDados("x");
    // Port 1 on loopback refuses at once; no archive, so no second probe.
    KovrenaFramework_Configura("URL_API_CALCULADORA", "http://127.0.0.1:1");
    KovrenaFramework_ConfiguraDados("y");
    std::string log = logs(app);
    EXPECT_EQ(ocorrencias(log, "Calculadora de Tributos Sobre Consumo, API=[Nenhum conteúdo de resposta]"), 1);
    EXPECT_EQ(ocorrencias(log, "Tentativas restantes[0]"), 1);
}

}  // namespace

namespace {

// A one-shot HTTP server on 127.0.0.1: records the request line, answers body.
class ServidorHTTP {
public:
    explicit ServidorHTTP(std::string corpo) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, (sockaddr*)&a, sizeof a);
        listen(fd, 4);
        socklen_t l = sizeof a;
        getsockname(fd, (sockaddr*)&a, &l);
        porta = ntohs(a.sin_port);
        t = std::thread([this, corpo] {
            int c = accept(fd, nullptr, nullptr);
            if (c < 0) return;
            char buf[4096];
            ssize_t n = recv(c, buf, sizeof buf - 1, 0);
            if (n > 0) pedido.assign(buf, (size_t)n);
            std::string r = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(corpo.size()) + "\r\nConnection: close\r\n\r\n" + corpo;
            send(c, r.data(), r.size(), 0);
            close(c);
        });
    }
    ~ServidorHTTP() {
        termina();
        close(fd);
    }
    // Waits for the served request (or stops waiting) and returns it.
    std::string termina() {
        if (t.joinable()) {
            shutdown(fd, SHUT_RDWR);
            t.join();
        }
        return pedido;
    }
    int fd;
    int porta = 0;
    std::string pedido;
    std::thread t;
};

TEST_F(Gerenciamento, CalculadoraQueRespondeVersaoERegistradaUmaVez) {
    KovrenaFramework_ConfiguraDados("x");
    ServidorHTTP servidor("{\"versaoApp\":\"1.0\"}");
    std::string url = "http://127.0.0.1:" + std::to_string(servidor.porta);
    geral.config.GravaParametro("URL_API_CALCULADORA", url.c_str());
    KovrenaFramework_ConfiguraDados("y");
    std::string pedido = servidor.termina();
    EXPECT_EQ(pedido.rfind("GET /calculadora/dados-abertos/versao HTTP/1.1\r\n", 0), 0u) << pedido;
    EXPECT_NE(pedido.find("Accept: application/json"), std::string::npos);
    std::string log = logs(app);
    EXPECT_EQ(ocorrencias(log, "Calculadora de Tributos Sobre Consumo=[API iniciada com sucesso]"), 1);
}

}  // namespace

namespace {

TEST_F(Gerenciamento, CalculadoraForaDoArIniciaJarESondaTresVezes) {
    KovrenaFramework_ConfiguraDados("x");
    std::string jar = std::string(diretorio_base_padrao()) + "IniciarCalculadoraDeTributosSobreConsumo.jar";
    escreverArquivo(jar, "PK");
    std::string marca = raiz + "java.rodou";
    geral.config.GravaParametro("NUMERO_TENTATIVAS_ENVIO", "1");   // raised to 3 for the second probe
    geral.config.GravaParametro("URL_API_CALCULADORA", "http://127.0.0.1:1");
    {
        JavaFalso java(raiz + "bin", "#!/bin/sh\ntouch '" + marca + "'\n");
        KovrenaFramework_ConfiguraDados("y");
    }

    EXPECT_TRUE(aguarda([&] { return existe(marca); }));
    std::string log = logs(app);
    // First probe: one attempt; second: three.
    EXPECT_EQ(ocorrencias(log, "Tentativas restantes[0]"), 2);
    EXPECT_EQ(ocorrencias(log, "Tentativas restantes[2]"), 1);
    EXPECT_EQ(ocorrencias(log, "Tentativas restantes[1]"), 1);
}

}  // namespace
