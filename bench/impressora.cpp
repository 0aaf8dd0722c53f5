// A 40-item NFC-e receipt queued on a text-mode Epson network printer until
// the scripted printer read its last byte, against a fresh loopback
// connection that sends the same (rewritten) bytes bare. The time per
// receipt of a printer that gives no model against one that names itself.
// And how long a drawer pulse or a status query takes on a printer that
// fails.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ambiente_bench.h"
#include "foundation/arquivos.h"
#include "impressora_simulada.h"
#include "printing/context_layout.h"
#include "printing/impressora.h"
#include "printing/imprime_documento.h"
#include "printing/layouts/layouts.h"
#include "printing/reescrita_comandos.h"
#include "printing/sinais_servico.h"
#include "service/gerenciamento.h"

namespace {

std::string nfce40() {
    std::string itens;
    for (int i = 1; i <= 40; i++) {
        itens += "<det nItem=\"" + std::to_string(i) + "\"><prod><cProd>" + std::to_string(1000 + i) +
                 "</cProd><xProd>Produto de teste número " + std::to_string(i) +
                 "</xProd><uCom>UN</uCom><qCom>1.0000</qCom><vUnCom>10.00</vUnCom><vProd>10.00</vProd></prod></det>";
    }
    return "<nfeProc versao=\"4.00\"><NFe><infNFe versao=\"4.00\" Id=\"NFe35240511222333000181650010000001231000001230\">"
           "<ide><cUF>35</cUF><serie>1</serie><nNF>123</nNF><dhEmi>2024-05-17T10:20:30-03:00</dhEmi>"
           "<tpEmis>1</tpEmis><tpAmb>2</tpAmb></ide><emit><CNPJ>11222333000181</CNPJ><xNome>Padaria São João</xNome>"
           "<enderEmit><xLgr>Rua das Flores</xLgr><nro>100</nro><xBairro>Centro</xBairro><xMun>São Paulo</xMun>"
           "<UF>SP</UF></enderEmit><IE>111222333444</IE></emit><dest><CPF>12345678909</CPF><xNome>José</xNome></dest>" +
           itens +
           "<total><ICMSTot><vProd>400.00</vProd><vDesc>0.00</vDesc><vNF>400.00</vNF></ICMSTot></total>"
           "<pag><detPag><tPag>01</tPag><vPag>400.00</vPag></detPag><vTroco>0.00</vTroco></pag></infNFe>"
           "<infNFeSupl><qrCode>https://www.nfce.fazenda.sp.gov.br/qrcode?p=35240511222333000181650010000001231000001230"
           "|2|2|1|0A1B2C3D4E5F</qrCode><urlChave>https://www.nfce.fazenda.sp.gov.br/consulta</urlChave></infNFeSupl>"
           "</NFe><protNFe><infProt><dhRecbto>2024-05-17T10:20:35-03:00</dhRecbto><nProt>135240000012345</nProt>"
           "</infProt></protNFe></nfeProc>";
}

std::vector<unsigned char> recibo() {
    ContextLayout c;
    const char* vars[][2] = {{"layoutImpressaoDanfeNfce", "0"}, {"imprimeAcrescDescItens", "1"},
                             {"layoutImpressaoPosQrcode", "0"}, {"imprimeCPFDestMascarado", "0"},
                             {"naoImprimeEnderecoDest", "0"},   {"abrirGaveta", "1"}};
    for (auto& v : vars) {
        VirtualVar* vv = new VirtualVar(v[0]);
        vv->setType("int");
        vv->set(v[1]);
        c.addVar(vv);
    }
    VirtualVar* corte = new VirtualVar("modoCorte");
    corte->set("full");
    c.addVar(corte);
    c.inicia(lNFCe_64col, nfce40().c_str());
    unsigned long n = 0;
    unsigned char* s = c.saidaEscPos(&n);
    return std::vector<unsigned char>(s, s + n);
}

// What the Epson rewriter makes of it: the bytes that reach the printer.
struct Coleta : SaidaImpressora {
    std::vector<unsigned char> bytes;
    size_t escritas = 0;
    int envia(const unsigned char* d, size_t n) override {
        bytes.insert(bytes.end(), d, d + n);
        escritas++;
        return (int)n;
    }
    void pausa(int) override {}
};

Coleta reescrito(const std::vector<unsigned char>& r) {
    Coleta c;
    reescreveComum(r.data(), r.size(), DIALETO_EPSON, c);
    return c;
}

void BM_ImpressoraEnviaRecibo(benchmark::State& estado) {
    const std::vector<unsigned char> r = recibo();
    const Coleta esperado = reescrito(r);
    standin::ImpressoraSimulada s;
    gerenciamentoIniciado.store(1);
    {
        Impressora p("PADRAO");
        p.configura(("MODELO:EPSON|" + s.configuracao() + "|TEXTO").c_str());
        auto umRecibo = [&] {
            ContextLayout* l = new ContextLayout();
            l->insere(r.data(), r.size());
            size_t antes = s.totalRecebido();
            p.envia(l);
            if (!s.aguardaBytes(antes + esperado.bytes.size(), 10000)) estado.SkipWithError("recibo incompleto");
        };
        umRecibo();   // the worker's first pass, before any wait
        for (auto _ : estado) umRecibo();
    }
    gerenciamentoIniciado.store(0);
    estado.counters["bytes"] = (double)esperado.bytes.size();
    estado.counters["escritas"] = (double)esperado.escritas;
}
// The same job on the caller's thread: what the queue and its thread add.
void BM_ImpressoraEnviaImpressoraDireto(benchmark::State& estado) {
    const std::vector<unsigned char> r = recibo();
    const Coleta esperado = reescrito(r);
    standin::ImpressoraSimulada s;
    Impressora p;
    p.configura(("MODELO:EPSON|" + s.configuracao() + "|TEXTO").c_str());
    std::vector<unsigned char> copia = r;
    for (auto _ : estado) {
        size_t antes = s.totalRecebido();
        p.enviaImpressora(copia.data(), copia.size(), nullptr);
        if (!s.aguardaBytes(antes + esperado.bytes.size(), 10000)) estado.SkipWithError("recibo incompleto");
    }
}
BENCHMARK(BM_ImpressoraEnviaImpressoraDireto)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(10)->ReportAggregatesOnly(true);

BENCHMARK(BM_ImpressoraEnviaRecibo)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(10)->ReportAggregatesOnly(true);

// A fresh loopback connection and one bare send of the bytes.
bool enviaConexaoNova(int porta, const std::vector<unsigned char>& bytes) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)porta);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size_t k = 0;
    if (connect(fd, (sockaddr*)&a, sizeof a) == 0) {
        while (k < bytes.size()) {
            ssize_t n = send(fd, bytes.data() + k, bytes.size() - k, MSG_NOSIGNAL);
            if (n <= 0) break;
            k += (size_t)n;
        }
    }
    close(fd);
    return k == bytes.size();
}

void BM_ConexaoNovaSendDireto(benchmark::State& estado) {
    const Coleta esperado = reescrito(recibo());
    standin::ImpressoraSimulada s;
    for (auto _ : estado) {
        size_t antes = s.totalRecebido();
        enviaConexaoNova(s.porta(), esperado.bytes);
        if (!s.aguardaBytes(antes + esperado.bytes.size(), 10000)) estado.SkipWithError("envio incompleto");
    }
}
BENCHMARK(BM_ConexaoNovaSendDireto)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(10)->ReportAggregatesOnly(true);

// The same bare send made by a thread that waits for it on a condition
// variable: what any queue served by a thread of its own costs (one more
// wake-up per job), the floor of the queued job above.
class EnvioPorThread {
public:
    EnvioPorThread(int porta, const std::vector<unsigned char>& bytes)
        : t([this, porta, &bytes] {
              std::unique_lock<std::mutex> l(m);
              for (;;) {
                  cv.wait(l, [&] { return pedidos > 0 || fim; });
                  if (pedidos == 0 && fim) return;
                  pedidos--;
                  l.unlock();
                  enviaConexaoNova(porta, bytes);
                  l.lock();
              }
          }) {}
    ~EnvioPorThread() {
        {
            std::lock_guard<std::mutex> l(m);
            fim = true;
        }
        cv.notify_one();
        t.join();
    }
    void pede() {
        {
            std::lock_guard<std::mutex> l(m);
            pedidos++;
        }
        cv.notify_one();
    }

private:
    std::mutex m;
    std::condition_variable cv;
    int pedidos = 0;
    bool fim = false;
    std::thread t;
};

void BM_ConexaoNovaSendOutraThread(benchmark::State& estado) {
    const Coleta esperado = reescrito(recibo());
    standin::ImpressoraSimulada s;
    EnvioPorThread envio(s.porta(), esperado.bytes);
    for (auto _ : estado) {
        size_t antes = s.totalRecebido();
        envio.pede();
        if (!s.aguardaBytes(antes + esperado.bytes.size(), 10000)) estado.SkipWithError("envio incompleto");
    }
}
BENCHMARK(BM_ConexaoNovaSendOutraThread)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(10)->ReportAggregatesOnly(true);


// The three above, taken in turn within each iteration (the order rotating),
// so the machine's load at any moment weighs on all alike: the median of
// each, its spread (10th and 90th percentiles) and the ratio of the queued
// receipt to the fresh connection with a bare send, and to the floor of a
// thread woken per job.
double percentil(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[(size_t)(p * (double)(v.size() - 1) + 0.5)];
}

void BM_ImpressoraRazao(benchmark::State& estado) {
    const std::vector<unsigned char> r = recibo();
    const Coleta esperado = reescrito(r);
    standin::ImpressoraSimulada s;
    EnvioPorThread envio(s.porta(), esperado.bytes);
    gerenciamentoIniciado.store(1);
    std::vector<double> tempos[3];
    bool ok = true;
    {
        Impressora p("PADRAO");
        p.configura(("MODELO:EPSON|" + s.configuracao() + "|TEXTO").c_str());
        const std::function<void()> modos[3] = {
            [&] {
                ContextLayout* l = new ContextLayout();
                l->insere(r.data(), r.size());
                p.envia(l);
            },
            [&] { ok = enviaConexaoNova(s.porta(), esperado.bytes) && ok; },
            [&] { envio.pede(); },
        };
        auto cronometra = [&](int m) {
            size_t antes = s.totalRecebido();
            auto a = std::chrono::steady_clock::now();
            modos[m]();
            ok = s.aguardaBytes(antes + esperado.bytes.size(), 10000) && ok;
            return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count();
        };
        for (int m = 0; m < 3; m++) cronometra(m);   // first connection, the worker's first pass
        int volta = 0;
        for (auto _ : estado) {
            for (int k = 0; k < 3; k++) {
                int m = (volta + k) % 3;
                tempos[m].push_back(cronometra(m));
            }
            volta++;
        }
    }
    gerenciamentoIniciado.store(0);
    if (!ok) estado.SkipWithError("recibo incompleto");
    const char* nomes[3] = {"fila", "conexao", "piso_thread"};
    for (int m = 0; m < 3; m++) {
        estado.counters[std::string(nomes[m]) + "_us"] = percentil(tempos[m], 0.5);
        estado.counters[std::string(nomes[m]) + "_p10"] = percentil(tempos[m], 0.1);
        estado.counters[std::string(nomes[m]) + "_p90"] = percentil(tempos[m], 0.9);
    }
    double conexao = percentil(tempos[1], 0.5), piso = percentil(tempos[2], 0.5);
    estado.counters["razao"] = conexao > 0 ? percentil(tempos[0], 0.5) / conexao : 0;
    estado.counters["razao_piso"] = piso > 0 ? percentil(tempos[0], 0.5) / piso : 0;
}
BENCHMARK(BM_ImpressoraRazao)->Unit(benchmark::kMicrosecond)->Iterations(2000)->Repetitions(5)->ReportAggregatesOnly(true);

// The clock and sleep seam for a printer's timers: a frozen clock that each
// sleep moves on. Sleeps up to 10 ms (the polls of an answer wait) also take
// their real time, so the loopback printer gets to answer; longer ones (the
// fixed pauses and time-outs) do not really wait. Their sum is kept, so a
// receipt's cost counts the timers a real printer would make it wait.
class RelogioImpressora : public Ambiente {
public:
    explicit RelogioImpressora(const std::string& app) : dir(app) {}
    void agora(struct timespec* ts) override {
        int64_t m = agoraMS.load();
        ts->tv_sec = (time_t)(m / 1000);
        ts->tv_nsec = (long)(m % 1000) * 1000000L;
    }
    void dorme(unsigned long ms) override {
        agoraMS += (int64_t)ms;
        dormido += (int64_t)ms;
        if (ms > 0 && ms <= 10) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    const char* diretorioAplicacao() override { return dir.c_str(); }
    std::atomic<int64_t> dormido{0};

private:
    std::string dir;
    std::atomic<int64_t> agoraMS{1700000000000};
};

// The receipt as the print manager queues it: the ESC/POS stream and, for a
// raster-mode printer, its bitmap blocks, cut and drawer pulse.
ContextLayout* reciboEmRaster() {
    const std::vector<unsigned char> r = recibo();
    ContextLayout* c = new ContextLayout();
    c->insere(r.data(), r.size());
    c->geraBitmap(12);
    c->geraBitmapsComandos(12);
    return c;
}

// One receipt per iteration on a printer whose channel names no maker
// ("SERVIDOR:" only, raster mode, as most shops configure it), the job sent
// as the printer's thread sends it. The iteration time is the real time plus
// the timers' time. The printer's first receipt (when it is asked its model)
// is reported apart, as primeiro_s.
void reciboPorImpressora(benchmark::State& estado, bool seNomeia) {
    PastaBench pasta;
    RelogioImpressora relogio(pasta.app);
    Ambiente* anterior = defineAmbiente(&relogio);
    configura_diretorio_base_padrao(pasta.base.c_str());
    standin::ImpressoraSimulada::Roteiro roteiro;
    if (!seNomeia) roteiro.modo = standin::ImpressoraSimulada::SILENCIOSA;
    standin::ImpressoraSimulada s(standin::ImpressoraSimulada::TCP, roteiro);
    {
        // No worker thread: its sleeps would move the shared clock.
        Impressora p;
        p.configura(s.configuracao().c_str());
        bool ok = true;
        auto umRecibo = [&] {
            ContextLayout* l = reciboEmRaster();
            unsigned long n = 0;
            unsigned char* b = l->saidaEscPos(&n);
            int64_t dormiuAntes = relogio.dormido.load();
            auto a = std::chrono::steady_clock::now();
            ok = p.enviaImpressora(b, n, l) == TRABALHO_IMPRESSO && ok;
            double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
            delete l;
            return real + (double)(relogio.dormido.load() - dormiuAntes) / 1000.0;
        };
        estado.counters["primeiro_s"] = umRecibo();
        for (auto _ : estado) estado.SetIterationTime(umRecibo());
        if (!ok) estado.SkipWithError("recibo nao impresso");
        estado.counters["bytes"] = (double)s.totalRecebido();
        estado.SetLabel(p.configuracaoAtual().substr(0, 13));
    }
    configura_diretorio_base_padrao(nullptr);
    defineAmbiente(anterior);
}
void BM_ReciboImpressoraSemModelo(benchmark::State& estado) { reciboPorImpressora(estado, false); }
void BM_ReciboImpressoraQueSeNomeia(benchmark::State& estado) { reciboPorImpressora(estado, true); }
BENCHMARK(BM_ReciboImpressoraSemModelo)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReciboImpressoraQueSeNomeia)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true);

// A drawer pulse (argument 0) or a status query (1) through the print
// manager, on the real clock, on a network printer that resets the
// connection as soon as bytes arrive, accepts and never answers, or
// refuses; the last case asks a silent one after the printers were busy for
// 20 s. The documentation promises 24 s for the whole call. The label gives
// the answer.
struct CasoFalha {
    const char* nome;
    const char* fabricante;
    standin::ImpressoraSimulada::Modo modo;
    bool recusa;
    int ocupadaMS;
};
const CasoFalha CASOS_FALHA[] = {
    {"reinicia", "", standin::ImpressoraSimulada::REINICIA, false, 0},
    {"reinicia_epson", "MODELO:EPSON|", standin::ImpressoraSimulada::REINICIA, false, 0},
    {"reinicia_bematech", "MODELO:BEMATECH|", standin::ImpressoraSimulada::REINICIA, false, 0},
    {"reinicia_daruma", "MODELO:DARUMA|", standin::ImpressoraSimulada::REINICIA, false, 0},
    {"silenciosa", "", standin::ImpressoraSimulada::SILENCIOSA, false, 0},
    {"silenciosa_bematech", "MODELO:BEMATECH|", standin::ImpressoraSimulada::SILENCIOSA, false, 0},
    {"silenciosa_daruma", "MODELO:DARUMA|", standin::ImpressoraSimulada::SILENCIOSA, false, 0},
    {"recusa", "", standin::ImpressoraSimulada::SILENCIOSA, true, 0},
    {"ocupada_20s_silenciosa_bematech", "MODELO:BEMATECH|", standin::ImpressoraSimulada::SILENCIOSA, false, 20000},
};

void BM_GavetaStatusImpressoraEmFalha(benchmark::State& estado) {
    const CasoFalha& c = CASOS_FALHA[estado.range(0)];
    const bool gaveta = estado.range(1) == 0;
    standin::ImpressoraSimulada::Roteiro roteiro;
    roteiro.modo = c.modo;
    standin::ImpressoraSimulada s(standin::ImpressoraSimulada::TCP, roteiro);
    if (c.recusa) s.desliga();
    ImprimeDocumento m;
    m.adicionaImpressora("PADRAO", (std::string(c.fabricante) + s.configuracao()).c_str());
    char nome[] = "PADRAO";
    std::string resposta;
    for (auto _ : estado) {
        std::thread ocupada;
        if (c.ocupadaMS > 0) {
            servicoImpressao.store(1);
            ocupada = std::thread([&c] {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.ocupadaMS));
                servicoImpressao.store(0);
            });
        }
        if (gaveta) {
            resposta = std::to_string(m.abrirGaveta(nome, 0, 10, 5));
        } else {
            char* r = m.obtemStatusImpressora(nome);
            resposta = r ? r : "NULL";
            free(r);
        }
        estado.PauseTiming();
        if (ocupada.joinable()) ocupada.join();
        servicoImpressao.store(0);
        estado.ResumeTiming();
    }
    estado.SetLabel(std::string(c.nome) + (gaveta ? " gaveta=" : " status=") + resposta);
}
BENCHMARK(BM_GavetaStatusImpressoraEmFalha)
    ->ArgsProduct({benchmark::CreateDenseRange(0, (int64_t)(sizeof CASOS_FALHA / sizeof CASOS_FALHA[0]) - 1, 1), {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
