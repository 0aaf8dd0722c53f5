// What a call stuck on a peer costs the others.
//  - BM_VendaComDispositivoTravado: the median online 50-item NFC-e
//    (total_us), undisturbed (0) and while another thread's CF-e sale hangs
//    on the fiscal device (1: the SAT stand-in holds the call);
//  - BM_VendaComImpressoraEmFalha: the same sale while another thread
//    opens the drawer and asks the printer's status, again and again, on a
//    network printer that resets every connection once bytes arrive (0),
//    and while another thread's sale has its receipt hang on a printer that
//    takes the bytes and never answers (1); undisturbed_us is the sale with
//    that printer set up and idle, measured in the same run;
//  - BM_SaidaComChamadaTravada: a host process that calls exit() while a
//    command-port client's CF-e sale hangs on the device: the time from the
//    exit() call to the process's end (saida_ms), as its parent sees it.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/config_empresa.h"
#include "config/empresa.h"
#include "dispositivo/dispositivo_fiscal.h"
#include "foundation/arquivos.h"
#include "emissao_bench.h"
#include "impressora_simulada.h"
#include "servico_nuvem.h"

extern char** environ;

namespace {

// A CF-e sale as a host hands it over, and what the device answers.
const char* const VENDA_CFE =
    "<CFe><infCFe versaoDadosEnt=\"0.07\"><ide><CNPJ>16716114000172</CNPJ><signAC>SGR-SAT</signAC>"
    "<numeroCaixa>001</numeroCaixa></ide><emit><CNPJ>11222333000181</CNPJ><IE>111111111111</IE>"
    "<indRatISSQN>N</indRatISSQN></emit><dest/><det nItem=\"1\"><prod><cProd>1</cProd><xProd>Produto</xProd>"
    "<CFOP>5102</CFOP><uCom>UN</uCom><qCom>1.0000</qCom><vUnCom>10.000</vUnCom><indRegra>A</indRegra></prod>"
    "<imposto><ICMS><ICMSSN102><Orig>0</Orig><CSOSN>102</CSOSN></ICMSSN102></ICMS><PIS><PISNT><CST>07</CST>"
    "</PISNT></PIS><COFINS><COFINSNT><CST>07</CST></COFINSNT></COFINS></imposto></det><total/><pgto><MP>"
    "<cMP>01</cMP><vMP>10.00</vMP></MP></pgto></infCFe></CFe>";
const char* const EMITIDA = "123|06000|0000|Emitido com sucesso|||";

double agoraMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

// The company's SAT device: the stand-in, with a deadline long enough that
// a hung call stays hung while it is measured.
bool comSAT() {
    KovrenaFramework_Configura("DLLSAT", standin::caminhoSAT());
    KovrenaFramework_Configura("TEMPO_LIMITE_DISPOSITIVO", "100");
    ConfigEmpresaDB db;
    if (!db.Inicializa()) return false;
    Empresa* e = db.BuscaEmpresa(CNPJ, 2);
    if (!e) return false;
    snprintf(e->SAT_CODATIVACAO, sizeof e->SAT_CODATIVACAO, "codigo-sat-123");
    snprintf(e->SAT_SWHOUSECNPJ, sizeof e->SAT_SWHOUSECNPJ, "16716114000172");
    snprintf(e->SAT_SWHOUSEASSINATURA, sizeof e->SAT_SWHOUSEASSINATURA, "SGR-SAT");
    return db.AtualizaDadosSAT(e);
}

bool esperaTravada(standin::DispositivoFiscal& sat) {
    for (int i = 0; i < 2000 && sat.travadas() == 0; i++) usleep(5000);
    return sat.travadas() > 0;
}

void BM_VendaComDispositivoTravado(benchmark::State& state) {
    InstalacaoBench instalacao;
    const std::string envio = envio50();
    std::unique_ptr<standin::ServicoNuvem> servico = prontoParaEmitir(instalacao, state, envio);
    if (!servico) return;
    if (!comSAT()) {
        state.SkipWithError("preparo");
        return;
    }
    standin::DispositivoFiscal sat(standin::caminhoSAT());
    std::thread travada;
    if (state.range(0)) {
        sat.responde(EMITIDA, standin::DispositivoFiscal::TRAVA);
        travada = std::thread([] {
            std::string venda = VENDA_CFE;
            KovrenaFramework_EmiteDocumento(&venda[0], nullptr);
        });
        if (!esperaTravada(sat)) {
            sat.solta();
            travada.join();
            state.SkipWithError("dispositivo nao travou");
            return;
        }
    }
    std::vector<double> tempos;
    bool ok = true;
    for (auto _ : state) {
        const double a = agoraMs();
        ok = emiteAutorizada(envio) && ok;
        tempos.push_back((agoraMs() - a) * 1e3);
    }
    if (state.range(0) && sat.travadas() == 0) ok = false;   // measured while it hung
    sat.solta();
    if (travada.joinable()) travada.join();
    if (!ok) state.SkipWithError("emissao nao autorizada");
    std::sort(tempos.begin(), tempos.end());
    state.counters["total_us"] = tempos.empty() ? 0 : tempos[tempos.size() / 2];
    encerraEmissao(servico);
}

double medianaVendas(const std::string& envio, int vezes, bool* ok) {
    std::vector<double> tempos;
    for (int i = 0; i < vezes; i++) {
        const double a = agoraMs();
        *ok = emiteAutorizada(envio) && *ok;
        tempos.push_back((agoraMs() - a) * 1e3);
    }
    std::sort(tempos.begin(), tempos.end());
    return tempos[tempos.size() / 2];
}

void BM_VendaComImpressoraEmFalha(benchmark::State& state) {
    InstalacaoBench instalacao;
    const std::string envio = envio50();
    std::unique_ptr<standin::ServicoNuvem> servico = prontoParaEmitir(instalacao, state, envio);
    if (!servico) return;
    const bool reinicia = state.range(0) == 0;
    standin::ImpressoraSimulada::Roteiro roteiro;
    roteiro.modo = reinicia ? standin::ImpressoraSimulada::REINICIA : standin::ImpressoraSimulada::SILENCIOSA;
    std::unique_ptr<standin::ImpressoraSimulada> impressora(
        new standin::ImpressoraSimulada(standin::ImpressoraSimulada::TCP, roteiro));
    KovrenaFramework_Configura("IMPRESSORA_CANAL", ("MODELO:EPSON|" + impressora->configuracao() + "|TEXTO").c_str());
    bool ok = true;
    const double semFalha = medianaVendas(envio, 20, &ok);

    // The other till: drawer and status calls on the printer that resets,
    // or one sale whose receipt goes to the printer that never answers.
    std::atomic<bool> parar{false};
    std::atomic<int> chamadas{0};
    std::thread outra([&] {
        if (reinicia) {
            while (!parar.load()) {
                KovrenaFramework_AbrirGaveta(0, 10, 5);
                KovrenaFramework_ObtemParametro(4);
                chamadas.fetch_add(1);
            }
            return;
        }
        std::string copia = envio;
        std::string p = "<ParametrosAdicionais><ImpressaoRecibo>1</ImpressaoRecibo></ParametrosAdicionais>";
        KovrenaFramework_EmiteDocumento(&copia[0], &p[0]);
        chamadas.fetch_add(1);
    });
    // Measured once the other thread's receipt reached the printer.
    auto chegou = [&] { return reinicia ? impressora->conexoes() > 0 : impressora->totalRecebido() > 0; };
    for (int i = 0; i < 2000 && !chegou(); i++) usleep(5000);
    if (!chegou()) ok = false;
    std::vector<double> tempos;
    for (auto _ : state) {
        const double a = agoraMs();
        ok = emiteAutorizada(envio) && ok;
        tempos.push_back((agoraMs() - a) * 1e3);
    }
    parar.store(true);
    // Gone, the printer resets what it held: the other thread's wait ends.
    impressora.reset();
    outra.join();
    KovrenaFramework_Configura("IMPRESSORA_CANAL", "NULL");
    if (!ok) state.SkipWithError("emissao nao autorizada ou impressora nao recebeu");
    std::sort(tempos.begin(), tempos.end());
    state.counters["total_us"] = tempos.empty() ? 0 : tempos[tempos.size() / 2];
    state.counters["undisturbed_us"] = semFalha;
    state.counters["chamadas_da_outra"] = chamadas.load();
    encerraEmissao(servico);
}

// The host process of the benchmark below: started over the bench folder
// with the command port open, it has a client ring a CF-e sale the device
// hangs on, and calls exit() once the device holds the call, writing the
// moment (CLOCK_MONOTONIC, ms) to the file named in the environment.
int hospedeiroQueSai() {
    const char* app = getenv("KOVRENA_BENCH_SAIDA_APP");
    if (!app) return 2;
    // Never destroyed: the library's exit handlers still read it.
    defineAmbiente(new AmbienteBench(app));
    configura_diretorio_app_padrao();
    configura_diretorio_base_padrao(const_cast<char*>(getenv("KOVRENA_BENCH_SAIDA_BASE")));
    const int porta = atoi(getenv("KOVRENA_BENCH_SAIDA_PORTA"));
    if (KovrenaFramework_ConfiguraDados("x") != 1) _exit(3);
    standin::DispositivoFiscal sat(standin::caminhoSAT());
    sat.responde(EMITIDA, standin::DispositivoFiscal::TRAVA);
    std::thread([porta] {
        const std::string pedido = std::string("<DadosItem><Documento>") + VENDA_CFE + "</Documento></DadosItem>";
        for (;;) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons((uint16_t)porta);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, (sockaddr*)&a, sizeof a) == 0) {
                send(fd, pedido.c_str(), pedido.size() + 1, MSG_NOSIGNAL);
                char b[4096];
                while (recv(fd, b, sizeof b, 0) > 0) {
                }
                close(fd);
                return;
            }
            close(fd);
            usleep(10000);
        }
    }).detach();
    if (!esperaTravada(sat)) _exit(4);
    const std::string momento = std::to_string(agoraMs());
    int fd = open(getenv("KOVRENA_BENCH_SAIDA_MOMENTO"), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || write(fd, momento.c_str(), momento.size()) != (ssize_t)momento.size()) _exit(5);
    close(fd);
    exit(0);
}
PapelBench papelHospedeiro("hospedeiro_que_sai", hospedeiroQueSai);

int portaLivre() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int porta = -1;
    if (bind(fd, (sockaddr*)&a, sizeof a) == 0 && getsockname(fd, (sockaddr*)&a, &n) == 0) porta = ntohs(a.sin_port);
    close(fd);
    return porta;
}

void BM_SaidaComChamadaTravada(benchmark::State& state) {
    InstalacaoBench instalacao;
    std::unique_ptr<standin::ServicoNuvem> servico = preparaEmissao(instalacao, state);
    if (!servico) return;
    if (!comSAT()) {
        state.SkipWithError("preparo");
        return;
    }
    const int porta = portaLivre();
    KovrenaFramework_Configura("PORTA_GERENTE", std::to_string(porta).c_str());
    // The port is the host's, not this process's.
    finalizaGerenciamentoDocumentos();
    std::vector<double> tempos;
    bool ok = true;
    char programa[4096];
    const ssize_t n = readlink("/proc/self/exe", programa, sizeof programa - 1);
    if (n <= 0) {
        state.SkipWithError("programa");
        return;
    }
    programa[n] = 0;
    const std::string momento = instalacao.pasta.raiz + "momento";
    std::vector<std::string> ambiente;
    for (char** e = environ; *e; e++) ambiente.push_back(*e);
    ambiente.push_back("KOVRENA_BENCH_PAPEL=hospedeiro_que_sai");
    ambiente.push_back("KOVRENA_BENCH_SAIDA_APP=" + instalacao.pasta.app);
    ambiente.push_back("KOVRENA_BENCH_SAIDA_BASE=" + instalacao.pasta.base);
    ambiente.push_back("KOVRENA_BENCH_SAIDA_PORTA=" + std::to_string(porta));
    ambiente.push_back("KOVRENA_BENCH_SAIDA_MOMENTO=" + momento);
    std::vector<char*> env;
    for (std::string& e : ambiente) env.push_back(&e[0]);
    env.push_back(nullptr);
    for (auto _ : state) {
        unlink(momento.c_str());
        char* argv[] = {programa, nullptr};
        pid_t pid;
        if (posix_spawn(&pid, programa, nullptr, nullptr, argv, env.data()) != 0) {
            ok = false;
            break;
        }
        int estado = 0;
        waitpid(pid, &estado, 0);
        const double fim = agoraMs();
        FILE* f = fopen(momento.c_str(), "r");
        double inicio = 0;
        if (!f || fscanf(f, "%lf", &inicio) != 1 || !WIFEXITED(estado) || WEXITSTATUS(estado) != 0) ok = false;
        if (f) fclose(f);
        tempos.push_back(fim - inicio);
    }
    KovrenaFramework_Configura("PORTA_GERENTE", "NULL");
    if (!ok) state.SkipWithError("hospedeiro nao saiu como esperado");
    std::sort(tempos.begin(), tempos.end());
    state.counters["saida_ms"] = tempos.empty() ? 0 : tempos[tempos.size() / 2];
    encerraEmissao(servico);
}

}  // namespace

BENCHMARK(BM_VendaComDispositivoTravado)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_VendaComImpressoraEmFalha)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SaidaComChamadaTravada)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
