#include "printing/impressora.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "foundation/ambiente.h"
#include "foundation/buffer_escrita.h"
#include "foundation/espera_externa.h"
#include "foundation/fila.h"
#include "foundation/io/driver_io.h"
#include "foundation/io/driver_io_serial.h"
#include "foundation/io/driver_io_tcp_cliente_libcurl.h"
#include "foundation/io/driver_io_usb.h"
#include "foundation/log.h"
#include "foundation/texto.h"
#include "foundation/threads.h"
#include "printing/context_layout.h"
#include "printing/driver_impressora_generica.h"
#include "printing/drivers_fabricantes.h"
#include "printing/sinais_servico.h"
#include "printing/transportes_impressora.h"

namespace {

const int64_t LIMITE_TRABALHO_MS = 120000;
const int PEDACO_FLUXO = 1024;

bool iniciaCom(const std::string& s, const char* p) { return s.compare(0, strlen(p), p) == 0; }
bool contem(const std::string& s, const char* p) { return s.find(p) != std::string::npos; }

// Results kept for jobs nobody asked about yet; the oldest go first.
const size_t RESULTADOS_GUARDADOS = 1024;

const char* descricaoResultado(int r) {
    switch (r) {
    case TRABALHO_NAO_ALCANCADA: return "impressora nao alcancada em 120 s";
    case TRABALHO_INCOMPLETO: return "envio incompleto";
    case TRABALHO_DESCARTADO: return "descartado sem envio";
    case TRABALHO_ERRO: return "erro inesperado";
    case TRABALHO_RECUSADO: return "a impressora informou que nao pode imprimir";
    default: return "";
    }
}

std::mutex travaNomes;
[[maybe_unused]] const bool travaNomesRefeitoNoFilho = recriaSempreNoFilho(travaNomes);
const std::vector<std::string>* nomesTeste = nullptr;

enum { CONSULTA_MODELO, CONSULTA_FIRMWARE, CONSULTA_STATUS, CONSULTA_FABRICANTE };
const char* const NOMES_CONSULTA[] = {"lerModelo", "lerVersaoFirmwareImpressora", "lerStatusImpressora",
                                      "lerFabricante"};

// Reads one drawer field of "<drawer;m;t1;t2;>" starting at p: up to ";" or
// the end, at most 10 characters. -1 when empty.
int campoGaveta(const char* texto, size_t n, size_t* p) {
    std::string v;
    while (*p < n && texto[*p] != ';' && v.size() < 10) v += texto[(*p)++];
    while (*p < n && texto[*p] != ';') (*p)++;
    if (*p < n) (*p)++;
    if (v.empty()) return -1;
    return atoi(v.c_str());
}

int tempoGaveta(int v) {
    if (v < 0) v = 2;
    if (v < 1) v = 1;
    if (v > 5) v = 5;
    return v * 50;
}

}  // namespace

// ---------------------------------------------------------------- model names

int isModeloImpressoraValido(const char* resposta) {
    static const char* const conhecidos =
        "|_i9|_TM-T20|_TM-T20X|_TM-T88VII|_MP-4200 TH|_MP-4200 TH ADV|MP-4200 TH|MP-4200 TH ADV|_MP-4200 HS|MP-4200 "
        "HS|SI-300|_SI-300 V1|_D-PRINT DUAL|_Print iD Touch|";
    Logger.loga(Log::APP, Log::INFO, 3, "Impressora::isModeloImpressoraValido(%s)", resposta ? resposta : "");
    if (!resposta) return 0;
    std::string procura = std::string("|") + resposta + "|";
    return strstr(conhecidos, procura.c_str()) ? 1 : 0;
}

const char* prefixoFabricante(const std::string& m) {
    if (iniciaCom(m, "_MP") || iniciaCom(m, "MP-")) return "MODELO:BEMATECH|";
    if (iniciaCom(m, "_SI") || iniciaCom(m, "SI-")) return "MODELO:SWEDA|";
    if (iniciaCom(m, "DR700") || iniciaCom(m, "DR800")) return "MODELO:DARUMA|";
    if (iniciaCom(m, "_i9")) return "MODELO:ELGIN|";
    if (iniciaCom(m, "_TM-T") || iniciaCom(m, "_Print iD Touch")) return "MODELO:EPSON|";
    if (iniciaCom(m, "_D-PRINT DUAL")) return "MODELO:DIMEP|";
    return "";
}

std::string respostaModelo(const unsigned char* r, size_t n) {
    if (!r) return std::string();
    size_t i = 0;
    if (i < n && r[i] == '_') i++;
    size_t ini = i;
    while (i < n && r[i] >= 0x20 && r[i] <= 0x7E) i++;
    size_t tamanho = i - ini;
    if (tamanho < 1 || tamanho > 40) return std::string();
    // Only the reply's end (its NUL, or the end of what came) may follow: a
    // control byte or a byte above ASCII inside it is not a name. What comes
    // after the NUL is another message (an automatic status packet).
    if (i < n && r[i] != 0) return std::string();
    return std::string((const char*)r, i);
}

std::string semCabecalho(const std::string& texto) {
    if (!texto.empty() && texto[0] == '_') return texto.substr(1);
    return texto;
}

std::string textoRespostaImpressora(const char* resposta) {
    std::string r;
    if (!resposta) return r;
    const unsigned char* p = (const unsigned char*)resposta;
    while (*p) {
        int n = tamanhoUTF8(p);
        if (n <= 0) {
            p++;
            continue;
        }
        if (n == 1 && (*p < 0x20 || *p == 0x7F)) {
            p++;
            continue;
        }
        // The C1 controls are as unprintable as the C0 ones.
        if (n == 2 && p[0] == 0xC2 && p[1] < 0xA0) {
            p += 2;
            continue;
        }
        r.append((const char*)p, (size_t)n);
        p += n;
    }
    size_t ini = r.find_first_not_of(' ');
    if (ini == std::string::npos) return std::string();
    return r.substr(ini, r.find_last_not_of(' ') - ini + 1);
}

DriverImpressora* criaDriverImpressora(const char* configuracao) {
    std::string c = configuracao ? configuracao : "";
    if (iniciaCom(c, "IMPRESSORA:")) return new DriverImpressoraSpooler();
    if (iniciaCom(c, "SERVIDOR:")) return new DriverImpressoraGenerica();
    if (iniciaCom(c, "NULL") || iniciaCom(c, "BITMAP")) return nullptr;
    if (iniciaCom(c, "MODELO:MP-4200") || iniciaCom(c, "MODELO:BEMATECH")) return new DriverImpressoraBematech();
    if (iniciaCom(c, "MODELO:DIMEP")) return new DriverImpressoraDimep();
    if (iniciaCom(c, "MODELO:EPSON")) return new DriverImpressoraEpson();
    if (iniciaCom(c, "MODELO:ELGIN")) return new DriverImpressoraElgin();
    if (iniciaCom(c, "MODELO:DARUMA")) return new DriverImpressoraDaruma();
    if (iniciaCom(c, "MODELO:SWEDA")) return new DriverImpressoraSweda();
    return new DriverImpressoraGenerica();
}

// ---------------------------------------------------------------- life

Impressora::Impressora(const char* nome) : fila(new Fila()) {
    nomeImpressora[0] = '\0';
    if (!nome) return;
    snprintf(nomeImpressora, sizeof nomeImpressora, "%s", nome);
    ativa = true;
    thread = std::thread([this] { ThreadImprime(this); });
}

void Impressora::refazNoFilho() {
    travaTrabalho.refazNoFilho();
    recriaNoFilho(travaEstado);
    recriaNoFilho(travaFila);
    recriaNoFilho(travaResultados);
    recriaNoFilho(terminou);
    recriaNoFilho(temTrabalho);
    ativa = false;
    new (&thread) std::thread();   // the parent's handle, forgotten
}

Impressora::~Impressora() {
    if (ativa.exchange(false)) {
        // Waits in progress (detection, pauses, retries) end at once.
        parada = true;
        { std::lock_guard<std::mutex> l(travaFila); }   // a worker about to wait sees the change
        temTrabalho.notify_all();
        { std::lock_guard<std::mutex> l(travaResultados); }   // and a caller waiting for a job
        terminou.notify_all();
        if (thread.joinable()) thread.join();
    }
    while (ContextLayout* l = (ContextLayout*)fila->get()) {
        auto n = numeros.find(l);
        if (n != numeros.end()) registraResultado(n->second, TRABALHO_DESCARTADO);
        delete l;
    }
    delete fila;
}

int Impressora::configura(const char* texto) {
    if (!texto) return 0;
    std::lock_guard<std::mutex> l(travaEstado);
    // The text last given, not the one the printer rewrote after finding
    // the maker: the same setting again keeps what was learned.
    if (temConfiguracao && ultimaDada == texto) return 0;
    ultimaDada = texto;
    configuracao = texto;
    temConfiguracao = true;
    modelo.clear();
    identificado = false;
    geracao++;
    Logger.loga(Log::APP, Log::INFO, 2, "Impressora::configura - %s = %s", nomeImpressora, configuracao.c_str());
    return 0;
}

std::string Impressora::configuracaoAtual() {
    std::lock_guard<std::mutex> l(travaEstado);
    return configuracao;
}

std::string Impressora::modeloIdentificado() {
    std::lock_guard<std::mutex> l(travaEstado);
    return modelo;
}

void Impressora::configuraLayoutCFe(const char* caminho) {
    std::lock_guard<std::mutex> l(travaEstado);
    caminhoLayoutCFe = caminho ? caminho : "";
}

void Impressora::configuraLayoutCFeC(const char* caminho) {
    std::lock_guard<std::mutex> l(travaEstado);
    caminhoLayoutCFeC = caminho ? caminho : "";
}

std::string Impressora::layoutCFe() {
    std::lock_guard<std::mutex> l(travaEstado);
    return caminhoLayoutCFe;
}

std::string Impressora::layoutCFeC() {
    std::lock_guard<std::mutex> l(travaEstado);
    return caminhoLayoutCFeC;
}

void Impressora::pausa(int milissegundos, int64_t prazo) {
    pausaInterrompivel(esperaAtePrazo(prazo, milissegundos), &parada);
}

bool travaAtePrazo(std::unique_lock<TravaComPrazo>& trava, int64_t prazo) {
    return trava.try_lock_for(std::chrono::milliseconds(esperaAtePrazo(prazo, (int)LIMITE_CONSULTA_MS)));
}

// ---------------------------------------------------------------- queue

int Impressora::envia(ContextLayout* layout) {
    enviaNumerado(layout);
    return 0;
}

uint64_t Impressora::enviaNumerado(ContextLayout* layout) {
    if (!ativa || !layout) return 0;
    uint64_t numero;
    std::vector<uint64_t> descartados;
    {
        std::lock_guard<std::mutex> l(travaFila);
        while (fila->length() >= FILA_MAXIMA_IMPRESSORA) {
            ContextLayout* velho = (ContextLayout*)fila->get();
            if (!velho) break;
            Logger.loga(Log::APP, Log::ERRO, 0,
                        "Impressora::envia(%s) - fila cheia (%d): layout mais antigo descartado", nomeImpressora,
                        FILA_MAXIMA_IMPRESSORA);
            auto n = numeros.find(velho);
            if (n != numeros.end()) {
                descartados.push_back(n->second);
                numeros.erase(n);
            }
            delete velho;
        }
        numero = proximoNumero++;
        numeros[layout] = numero;
        fila->put(layout);
    }
    for (uint64_t d : descartados) registraResultado(d, TRABALHO_DESCARTADO);
    // Woken after the lock is released: a worker woken under it would only
    // go back to sleep on the lock, one more wake-up per job.
    temTrabalho.notify_one();
    return numero;
}

void Impressora::registraResultado(uint64_t numero, int resultado) {
    if (!numero) return;
    {
        std::lock_guard<std::mutex> l(travaResultados);
        resultados[numero] = resultado;
        while (resultados.size() > RESULTADOS_GUARDADOS) resultados.erase(resultados.begin());
    }
    terminou.notify_all();
}

int Impressora::aguardaResultado(uint64_t numero) {
    if (!numero) return TRABALHO_DESCARTADO;
    for (;;) {
        {
            std::lock_guard<std::mutex> l(travaResultados);
            auto r = resultados.find(numero);
            if (r != resultados.end()) {
                int v = r->second;
                resultados.erase(r);
                return v;
            }
        }
        // Once the service started, the jobs are the worker's (and the
        // service reads busy while it sends them); before, no worker takes
        // them, and the caller sends them.
        uint64_t n = 0;
        if (gerenciamentoIniciado.load() == 0 || !ativa) {
            if (ContextLayout* l = proximoLayoutFila(&n)) {
                imprimeLayout(l, n, "Imprime");
                continue;
            }
        }
        // Queued behind others or being sent: it ends within the job's
        // limit, or at once when the printer goes away. Looked at again now
        // and then in case the service stopped meanwhile.
        std::unique_lock<std::mutex> l(travaResultados);
        terminou.wait_for(l, std::chrono::milliseconds(100),
                          [&] { return resultados.count(numero) > 0 || parada.load(); });
        if ((parada.load() || esperasAbandonadas()) && !resultados.count(numero)) return TRABALHO_DESCARTADO;
    }
}

void Impressora::aguardaTrabalho() {
    std::unique_lock<std::mutex> l(travaFila);
    temTrabalho.wait(l, [this] { return !ativa || fila->length() > 0; });
}

ContextLayout* Impressora::proximoLayoutFila(uint64_t* numero) {
    std::lock_guard<std::mutex> l(travaFila);
    ContextLayout* c = (ContextLayout*)fila->get();
    uint64_t n = 0;
    if (c) {
        auto i = numeros.find(c);
        if (i != numeros.end()) {
            n = i->second;
            numeros.erase(i);
        }
    }
    if (numero) *numero = n;
    return c;
}

int Impressora::tamanhoFila() {
    std::lock_guard<std::mutex> l(travaFila);
    return fila->length();
}

void Impressora::imprimeLayout(ContextLayout* layout, uint64_t numero, const char* quem) {
    int r = TRABALHO_ERRO;
    try {
        unsigned long n = 0;
        unsigned char* saida = layout->saidaEscPos(&n);
        r = enviaImpressora(saida, n, layout);
    } catch (...) {
        Logger.loga(Log::APP, Log::ERRO, 0, "%s(%s) - Erro inesperado ao imprimir", quem, nomeImpressora);
    }
    delete layout;
    registraResultado(numero, r);
}

int Impressora::Imprime() {
    if (tamanhoFila() == 0) return 0;
    Logger.loga(Log::APP, Log::INFO, 2, "Imprime(%s) - Inicio", nomeImpressora);
    while (ativa && tamanhoFila() > 0) {
        Logger.loga(Log::APP, Log::INFO, 2, "Imprime(%s) - Buscando proximo layout", nomeImpressora);
        uint64_t numero = 0;
        ContextLayout* l = proximoLayoutFila(&numero);
        if (!l) continue;   // the worker took it first
        imprimeLayout(l, numero, "Imprime");
    }
    Logger.loga(Log::APP, Log::INFO, 2, "Imprime(%s) - Fim", nomeImpressora);
    return 0;
}

void* ThreadImprime(void* arg) {
    Impressora* p = (Impressora*)arg;
    while (p->ativa && gerenciamentoIniciado.load() == 0) p->pausa(1000);
    Logger.loga(Log::APP, Log::INFO, 2, "ThreadImprime(%s) - Inicio", p->nomeImpressora);
    while (p->ativa) {
        servicoImpressao++;
        Logger.loga(Log::APP, Log::INFO, 3, "ThreadImprime(%s) - Buscando proximo layout", p->nomeImpressora);
        uint64_t numero = 0;
        ContextLayout* l = p->proximoLayoutFila(&numero);
        if (l) p->imprimeLayout(l, numero, "ThreadImprime");
        int v = servicoImpressao.load();
        while (v > 0 && !servicoImpressao.compare_exchange_weak(v, v - 1)) {
        }
        // An empty queue is waited on, not slept over: a receipt queued
        // meanwhile (or after Imprime drained the queue) starts at once.
        if (!l) p->aguardaTrabalho();
    }
    Logger.loga(Log::APP, Log::INFO, 2, "ThreadImprime(%s) - Fim", p->nomeImpressora);
    return 0;
}

// ---------------------------------------------------------------- driver choice

Impressora::Trabalho Impressora::comeca() {
    std::lock_guard<std::mutex> l(travaEstado);
    Trabalho t;
    t.configuracao = configuracao;
    t.modelo = modelo;
    t.identificado = identificado;
    t.geracao = geracao;
    return t;
}

void Impressora::aprende(const Trabalho& t) {
    std::lock_guard<std::mutex> l(travaEstado);
    if (t.geracao != geracao) return;   // reconfigured meanwhile: the new text wins
    configuracao = t.configuracao;
    modelo = t.modelo;
    identificado = t.identificado;
}

int Impressora::inicia(Trabalho& t) {
    delete t.driver;
    t.driver = nullptr;
    Logger.loga(Log::APP, Log::INFO, 2, "Impressora::inicia - %s", t.configuracao.c_str());
    t.iniciou = true;
    t.driver = criaDriverImpressora(t.configuracao.c_str());
    t.resultadoInicia = 0;
    if (!t.driver) return 0;
    if (DriverImpressoraComum* c = dynamic_cast<DriverImpressoraComum*>(t.driver)) {
        c->defineParada(&parada);
        c->defineLimiteSemProgresso(LIMITE_TRABALHO_MS);
        c->definePrazo(t.prazo);
    }
    std::string cfg = t.configuracao;
    t.resultadoInicia = t.driver->Inicializa(&cfg[0]);
    // A printer that dropped the connection during the maker's set-up was
    // not reached: the job tries again, as for one that refused.
    SaidaImpressora* saida = dynamic_cast<SaidaImpressora*>(t.driver);
    if (t.resultadoInicia > 0 && saida && saida->falhouEnvio()) {
        Logger.loga(Log::APP, Log::ERRO, 2, "Impressora::inicia - falha de envio na preparacao da impressora");
        t.resultadoInicia = 0;
    }
    return t.resultadoInicia;
}

int Impressora::finaliza(Trabalho& t) {
    delete t.driver;
    t.driver = nullptr;
    return 1;
}

int Impressora::identificaCarregaDriverImpressora(Trabalho& t) {
    Logger.loga(Log::APP, Log::INFO, 2, "Impressora::identificaCarregaDriverImpressora - ini");
    if (iniciaCom(t.configuracao, "PORTA:AUTO")) {
        buscaPorta(t);
        if (iniciaCom(t.configuracao, "PORTA:AUTO")) return 0;
    }
    if (iniciaCom(t.configuracao, "USB:AUTO")) {
        buscaUSB(t);
        if (iniciaCom(t.configuracao, "USB:AUTO")) return 0;
    }
    if (iniciaCom(t.configuracao, "PORTA:") || iniciaCom(t.configuracao, "SERVIDOR:") || iniciaCom(t.configuracao, "USB:")) {
        // Asked once per channel: a printer that names no model is not
        // asked again at every job.
        if (!t.identificado && t.modelo.size() <= 2)
            identificaModelo(t, iniciaCom(t.configuracao, "SERVIDOR:"), iniciaCom(t.configuracao, "USB:"));
        const char* prefixo = prefixoFabricante(t.modelo);
        if (*prefixo && !contem(t.configuracao, "MODELO:")) {
            t.configuracao = prefixo + t.configuracao;
            inicia(t);
        }
    }
    if (!t.iniciou || t.resultadoInicia < 1) inicia(t);
    return t.resultadoInicia;
}

std::vector<std::string> Impressora::nomesBuscaPorta() {
    {
        std::lock_guard<std::mutex> l(travaNomes);
        if (nomesTeste) return *nomesTeste;
    }
    std::vector<std::string> r;
    for (const char* p : {"/dev/ttyACM", "/dev/usb/lp", "/dev/ttyUSB", "/dev/ttyS"})
        for (int i = 0; i < 10; i++) r.push_back(p + std::to_string(i));
    return r;
}

void Impressora::defineNomesBuscaPorta(const std::vector<std::string>* nomes) {
    std::lock_guard<std::mutex> l(travaNomes);
    nomesTeste = nomes;
}

void Impressora::buscaPorta(Trabalho& t) {
    const bool texto = contem(t.configuracao, "|TEXTO");
    for (const std::string& nome : nomesBuscaPorta()) {
        if (parada || prazoVencido(t.prazo)) return;
        Logger.loga(Log::APP, Log::INFO, 2, "Impressora::identificaCarregaDriverImpressora - testando %s", nome.c_str());
        int fd = -1;
        for (int tentativa = 1; tentativa <= 5 && !parada && !prazoVencido(t.prazo); tentativa++) {
            // Without carrier a blocking open of a serial line never returns.
            fd = open(nome.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            Logger.loga(Log::APP, Log::INFO, 2, "Impressora::identificaCarregaDriverImpressora - (%d) hPort=%d",
                        tentativa, fd);
            if (fd >= 0) break;
            int erro = errno;
            Logger.loga(Log::APP, Log::ERRO, 2,
                        "Impressora::identificaCarregaDriverImpressora - error %d opening serial port: %s", erro,
                        strerror(erro));
            if (erro == ENOENT) break;
            pausa(500, t.prazo);
        }
        if (fd < 0) continue;
        close(fd);
        std::string cfg = "PORTA:" + nome + "|BAUD:115200,n,8,1" + (texto ? "|TEXTO" : "");
        Logger.loga(Log::APP, Log::INFO, 2, "Impressora::identificaCarregaDriverImpressora - testando %s", cfg.c_str());
        int r;
        {
            std::unique_ptr<DriverIOSerial> serial(new DriverIOSerial(cfg.c_str()));
            serial->definePrazo(t.prazo);
            r = serial->Inicializa(cfg.c_str());
        }
        Logger.loga(Log::APP, Log::INFO, 2, "Impressora::identificaCarregaDriverImpressora - retInicia=%d", r);
        if (r <= 0) continue;
        std::string anterior = t.configuracao;
        t.configuracao = cfg;
        identificaModelo(t, false, false);
        if (t.modelo.size() > 2) return;
        t.configuracao = anterior;
        t.modelo.clear();
        t.identificado = false;
    }
}

void Impressora::buscaUSB(Trabalho& t) {
    const bool texto = contem(t.configuracao, "|TEXTO");
    // Every device is probed, printers or not; the USB transport itself
    // refuses one without a printer-class interface.
    for (const IdUSB& id : DriverIOUSB::listaDispositivos()) {
        if (parada || prazoVencido(t.prazo)) return;
        Logger.loga(Log::APP, Log::INFO, 2, "Impressora::identificaCarregaDriverImpressora USB - testando %04x:%04x",
                    id.vendor, id.produto);
        char cfg[64];
        snprintf(cfg, sizeof cfg, "USB:%04x:%04x%s", id.vendor, id.produto, texto ? "|TEXTO" : "");
        int r = 0;
        if (DriverIO* usb = criaTransporteUSB(cfg)) {
            r = usb->Inicializa(cfg);
            delete usb;
        }
        Logger.loga(Log::APP, Log::INFO, 2, "Impressora::identificaCarregaDriverImpressora USB - retInicia=%d", r);
        if (r <= 0) continue;
        std::string anterior = t.configuracao;
        t.configuracao = cfg;
        identificaModelo(t, false, true);
        if (t.modelo.size() > 2) return;
        t.configuracao = anterior;
        t.modelo.clear();
        t.identificado = false;
    }
}

int Impressora::identificaModelo(Trabalho& t, bool rede, bool usb) {
    const std::string& cfg = t.configuracao;
    if (contem(cfg, "MODELO:") || contem(cfg, "IMPRESSORA:") || contem(cfg, "PORTA:AUTO") ||
        contem(cfg, "USB:AUTO") || t.modelo.size() > 2)
        return 0;
    const int espera = rede ? 300 : 100, limite = rede ? 600 : 200, pausaReset = rede ? 100 : 20;

    std::unique_ptr<DriverIO> io;
    if (rede) io.reset(new DriverIOTCPClientLibcurl(cfg.c_str()));
    else if (usb) io.reset(criaTransporteUSB(cfg.c_str()));
    else io.reset(new DriverIOSerial(cfg.c_str()));
    if (!io) return 0;
    io->definePrazo(t.prazo);
    if (io->Inicializa(cfg.c_str()) <= 0) return 0;

    Logger.loga(Log::APP, Log::INFO, 2, "Impressora::identificaModelo - ini");
    unsigned char resposta[1000];
    memset(resposta, 0, sizeof resposta);
    const unsigned char reset[] = {0x1B, 0x40};
    const unsigned char nomeModelo[] = {0x1D, 0x49, 0x43};
    int lidos = 0;
    // A query or drawer pulse out of time stopped listening before the
    // printer had its chance: it was not asked.
    bool cortado = false;
    // Pieces of the answer are kept in order: a name that arrives in two
    // reads is one name.
    auto ciclo = [&]() {
        int recepcoes = 0;
        lidos = 0;
        int64_t inicio = agoraMilissegundos();
        while (recepcoes < 3 && !parada) {
            pausa(10, t.prazo);
            recepcoes += io->AguardaRecebimento2(3, espera, false, 0);
            lidos += io->LeString(resposta + lidos, (int)sizeof resposta - 1 - lidos);
            if (isModeloImpressoraValido((const char*)resposta)) return false;
            if (agoraMilissegundos() - inicio >= limite) return true;
            if (prazoVencido(t.prazo)) {
                cortado = true;
                return true;
            }
        }
        return parada.load();
    };

    io->EscreveString(reset, sizeof reset);
    io->EscreveString(nomeModelo, sizeof nomeModelo);
    bool esgotou = ciclo();
    Logger.loga(Log::APP, Log::INFO, 2, "Impressora::identificaModelo - saiuPorTimeout.1=%d", esgotou ? 1 : 0);
    // No maker's own question (Bematech's 1D F9 27 30, Daruma's set-up) goes
    // to a printer that did not say it is of that maker: another maker's
    // printer prints it or chokes on it.
    pausa(pausaReset, t.prazo);
    io->EscreveString(reset, sizeof reset);
    pausa(pausaReset, t.prazo);
    io.reset();
    // Reached and asked: what it answers (or that it answers nothing) holds
    // until the channel changes.
    if (!cortado) t.identificado = true;
    Logger.loga(Log::APP, Log::INFO, 2, "Impressora::identificaModelo - saiuPorTimeout.2=%d", esgotou ? 1 : 0);

    if (lidos > 0) {
        // What does not read as a model name is no model: the printer is
        // one that gave none.
        std::string m = respostaModelo(resposta, (size_t)lidos);
        if (m.empty()) {
            Logger.loga(Log::APP, Log::INFO, 2, "Impressora::identificaModelo - resposta de %d bytes nao e um modelo", lidos);
        } else {
            t.modelo += m;
            Logger.loga(Log::APP, Log::INFO, 2, "Impressora::identificaModelo - modelo=%s", t.modelo.c_str());
        }
    }
    Logger.loga(Log::APP, Log::INFO, 2, "Impressora::identificaModelo - fim");
    return 0;
}

// ---------------------------------------------------------------- one job

void Impressora::enviaItensBitmap(DriverImpressora* d, ContextLayout* layout) {
    if (!layout || !layout->getFilaBitmapsComandos()) return;
    Fila* itens = layout->getFilaBitmapsComandos();
    for (int n = itens->length(); n > 0; n--) {
        BufferEscrita* item = (BufferEscrita*)itens->get();
        if (!item) break;
        const char* texto = item->Str();
        unsigned long tamanho = item->Tamanho();
        if (tamanho >= 5 && memcmp(texto, "<bmp>", 5) == 0) {
            d->imprimeBitMap((unsigned char*)texto + 5, tamanho - 5);
        } else if (strcmp(texto, "<cutter>") == 0) {
            d->acionaGuilhotina(0);
        } else if (strcmp(texto, "<cutterhalf>") == 0) {
            d->acionaGuilhotina(1);
        } else if (tamanho >= 8 && memcmp(texto, "<drawer;", 8) == 0) {
            size_t p = 8;
            int pino = campoGaveta(texto, tamanho, &p);
            int ligado = campoGaveta(texto, tamanho, &p);
            int desligado = campoGaveta(texto, tamanho, &p);
            d->acionaGaveta(pino < 0 ? 0 : pino, tempoGaveta(ligado), tempoGaveta(desligado));
        }
        delete item;
    }
}

void Impressora::logaFimTrabalho(DriverImpressora* d, int resultado, int entrega) {
    if (!d) {
        if (resultado != TRABALHO_IMPRESSO)
            Logger.loga(Log::APP, Log::ERRO, 0, "Impressora::enviaImpressora(%s) - trabalho nao impresso: %s", nomeImpressora,
                        descricaoResultado(resultado));
        return;
    }
    const char* canal = d->tipoCanal();
    SaidaImpressora* saida = dynamic_cast<SaidaImpressora*>(d);
    DriverImpressoraComum* comum = dynamic_cast<DriverImpressoraComum*>(d);
    long long pedidos = saida ? saida->bytesPedidos() : 0;
    long long enviados = saida ? saida->bytesAceitos() - (comum ? comum->pendenteNoFim() : 0) : 0;
    if (resultado == TRABALHO_IMPRESSO) {
        Logger.loga(Log::APP, Log::INFO, 0, "Impressora::enviaImpressora(%s) - impresso (%s, %lld bytes): %s",
                    nomeImpressora, canal, enviados,
                    entrega == ENTREGA_CONFIRMADA ? "a impressora respondeu depois do ultimo byte"
                                                  : "a impressora encerrou a conexao depois de ler tudo");
    } else if (resultado == TRABALHO_ENVIADO) {
        Logger.loga(Log::APP, Log::INFO, 0,
                    "Impressora::enviaImpressora(%s) - enviado (%s, %lld bytes): sem confirmacao da impressora, o canal nao "
                    "informa se ela recebeu",
                    nomeImpressora, canal, enviados);
    } else if (resultado == TRABALHO_RECUSADO) {
        Logger.loga(Log::APP, Log::ERRO, 0,
                    "Impressora::enviaImpressora(%s) - trabalho nao impresso: a impressora informou %s (%s, %lld bytes "
                    "enviados)",
                    nomeImpressora, comum ? comum->impedimento() : "", canal, enviados);
    } else if (resultado == TRABALHO_INCOMPLETO) {
        Logger.loga(Log::APP, Log::ERRO, 0,
                    "Impressora::enviaImpressora(%s) - trabalho nao impresso: envio incompleto (%s: %lld de %lld bytes "
                    "enviados; %s)",
                    nomeImpressora, canal, enviados, pedidos, saida ? saida->motivoFalha() : "");
    } else {
        Logger.loga(Log::APP, Log::ERRO, 0, "Impressora::enviaImpressora(%s) - trabalho nao impresso: %s (%s)",
                    nomeImpressora, descricaoResultado(resultado), canal);
    }
}

int Impressora::enviaImpressora(unsigned char* bytes, unsigned long tamanho, ContextLayout* layout) {
    if (!bytes) return TRABALHO_SEM_BYTES;
    if (tamanho == 0) tamanho = (unsigned long)strlen((const char*)bytes);
    Logger.loga(Log::APP, Log::INFO, 2, "Impressora::enviaImpressora - envia %lu", tamanho);

    std::lock_guard<TravaComPrazo> trabalho(travaTrabalho);
    Trabalho t = comeca();
    const int64_t inicio = agoraMilissegundos();
    auto dentroDoPrazo = [&] { return !parada && agoraMilissegundos() - inicio < LIMITE_TRABALHO_MS; };
    int carregou = identificaCarregaDriverImpressora(t);
    // "NULL" and "BITMAP" print nothing by design: such a job is done.
    int resultado = t.iniciou && !t.driver ? TRABALHO_IMPRESSO : TRABALHO_NAO_ALCANCADA;
    int entrega = ENTREGA_FALHOU;
    // A printer that refuses or cannot be opened is waited for, as one that
    // is not detected: up to the job's 120 s. A port search that found
    // nothing is not repeated every second.
    while (t.driver && carregou <= 0 && !iniciaCom(t.configuracao, "PORTA:AUTO") &&
           !iniciaCom(t.configuracao, "USB:AUTO") && dentroDoPrazo()) {
        Logger.loga(Log::APP, Log::INFO, 2, "Impressora::enviaImpressora - aguardando impressora");
        pausa(1000);
        if (dentroDoPrazo()) carregou = identificaCarregaDriverImpressora(t);
    }
    if (t.driver && carregou > 0) {
        while (dentroDoPrazo()) {
            if (!t.driver->Detecta()) {
                Logger.loga(Log::APP, Log::INFO, 2, "Impressora::enviaImpressora - aguardando detecta");
                pausa(1000);
                continue;
            }
            resultado = TRABALHO_IMPRESSO;
            int parametros = t.driver->getParametros();
            if (!iniciaCom(t.configuracao, "MODELO:") && !iniciaCom(t.configuracao, "IMPRESSORA:")) {
                // An unidentified printer gets the layout's bytes as they are.
                unsigned long feito = 0;
                while (feito < tamanho) {
                    unsigned long pedaco = tamanho - feito < (unsigned long)PEDACO_FLUXO ? tamanho - feito : PEDACO_FLUXO;
                    int r = t.driver->EscreveString(bytes + feito, (int)pedaco);
                    if (r > 0) feito += (unsigned long)r;
                    // The transport already waited for the printer to take
                    // the piece: one that failed or stalled ends the job, and
                    // the rest is not sent after a hole in the receipt.
                    if (r < (int)pedaco) {
                        Logger.loga(Log::APP, Log::ERRO, 0, "Impressora::enviaImpressora - Erro de envio: %lu de %lu bytes",
                                    feito, tamanho);
                        resultado = TRABALHO_INCOMPLETO;
                        break;
                    }
                }
            } else if (parametros & 4) {
                enviaItensBitmap(t.driver, layout);
            } else if ((parametros & 2) || (parametros & 8)) {
                t.driver->EscreveString(bytes, (int)(tamanho > 0x7FFFFFFFul ? 0x7FFFFFFF : tamanho));
            }
            t.driver->FinalizaTransmissao();
            SaidaImpressora* saida = dynamic_cast<SaidaImpressora*>(t.driver);
            if (saida && saida->falhouEnvio() && resultado == TRABALHO_IMPRESSO) {
                Logger.loga(Log::APP, Log::ERRO, 0, "Impressora::enviaImpressora - Erro de envio: a impressora nao recebeu o trabalho inteiro");
                resultado = TRABALHO_INCOMPLETO;
            }
            // Written is not printed: the printer shows it read the job.
            if (resultado == TRABALHO_IMPRESSO) {
                entrega = t.driver->confirmaEntrega(LIMITE_TRABALHO_MS);
                if (entrega == ENTREGA_FALHOU) resultado = TRABALHO_INCOMPLETO;
                else if (entrega == ENTREGA_RECUSADA) resultado = TRABALHO_RECUSADO;
                else if (entrega == ENTREGA_SEM_CONFIRMACAO) resultado = TRABALHO_ENVIADO;
            }
            break;
        }
    }
    logaFimTrabalho(t.driver, resultado, entrega);
    finaliza(t);
    aprende(t);
    Logger.loga(Log::APP, Log::INFO, 2, "Impressora::enviaImpressora - finalizado");
    return resultado;
}

// ---------------------------------------------------------------- queries and drawer

char* Impressora::consulta(int qual, int64_t prazo) {
    const char* nome = NOMES_CONSULTA[qual];
    Logger.loga(Log::APP, Log::INFO, 2, "Impressora::%s - ini", nome);
    if (prazo <= 0) prazo = agoraMilissegundos() + LIMITE_CONSULTA_MS;
    char* resposta = nullptr;
    {
        std::unique_lock<TravaComPrazo> trabalho(travaTrabalho, std::defer_lock);
        if (!travaAtePrazo(trabalho, prazo)) {
            Logger.loga(Log::APP, Log::INFO, 2, "Impressora::%s - ocupada com um trabalho", nome);
            return nullptr;
        }
        Trabalho t = comeca();
        t.prazo = prazo;
        if (identificaCarregaDriverImpressora(t) > 0 && t.driver) {
            // A printer not detected is waited for up to the call's end.
            while (!parada && !prazoVencido(prazo)) {
                if (!t.driver->Detecta()) {
                    Logger.loga(Log::APP, Log::INFO, 2, "Impressora::%s - aguardando detecta", nome);
                    pausa(1000, prazo);
                    continue;
                }
                switch (qual) {
                case CONSULTA_MODELO: resposta = t.driver->modeloImpressora(); break;
                case CONSULTA_FIRMWARE: resposta = t.driver->versaoFirmware(); break;
                case CONSULTA_STATUS: resposta = t.driver->statusImpressora(); break;
                default: resposta = t.driver->fabricanteImpressora(); break;
                }
                // Replies to the host are UTF-8 text: a garbled answer is
                // not handed on as the printer's model.
                if (resposta && qual != CONSULTA_STATUS) {
                    std::string limpo;
                    if (qual == CONSULTA_MODELO) {
                        // Only a name is a model; garbage reads as none.
                        limpo = semCabecalho(respostaModelo((const unsigned char*)resposta, strlen(resposta)));
                        if (limpo.empty()) limpo = " ";
                    } else {
                        limpo = textoRespostaImpressora(resposta);
                        if (qual == CONSULTA_FIRMWARE) limpo = semCabecalho(limpo);
                    }
                    free(resposta);
                    resposta = strdup(limpo.c_str());
                }
                // A driver that has no answer (the device file's) will not
                // have one on asking again.
                break;
            }
        }
        finaliza(t);
        aprende(t);
    }
    if (!resposta) resposta = strdup(qual == CONSULTA_STATUS ? STATUS_IMPRESSORA_PADRAO : " ");
    Logger.loga(Log::APP, Log::INFO, 2, "Impressora::%s - fim", nome);
    return resposta;
}

char* Impressora::lerModelo(int64_t prazo) { return consulta(CONSULTA_MODELO, prazo); }
char* Impressora::lerVersaoFirmwareImpressora(int64_t prazo) { return consulta(CONSULTA_FIRMWARE, prazo); }
char* Impressora::lerStatusImpressora(int64_t prazo) { return consulta(CONSULTA_STATUS, prazo); }
char* Impressora::lerFabricante(int64_t prazo) { return consulta(CONSULTA_FABRICANTE, prazo); }

int Impressora::abrirGaveta(int pino, int ligado, int desligado, int64_t prazo) {
    Logger.loga(Log::APP, Log::INFO, 2, "Impressora::abrirGaveta - ini");
    if (prazo <= 0) prazo = agoraMilissegundos() + LIMITE_CONSULTA_MS;
    int r = -1;
    {
        std::unique_lock<TravaComPrazo> trabalho(travaTrabalho, std::defer_lock);
        if (!travaAtePrazo(trabalho, prazo)) {
            Logger.loga(Log::APP, Log::INFO, 2, "Impressora::abrirGaveta - ocupada com um trabalho");
            return 0;
        }
        Trabalho t = comeca();
        t.prazo = prazo;
        if (identificaCarregaDriverImpressora(t) > 0 && t.driver) {
            while (!parada && !prazoVencido(prazo)) {
                if (!t.driver->Detecta()) {
                    Logger.loga(Log::APP, Log::INFO, 2, "Impressora::abrirGaveta - aguardando detecta");
                    pausa(1000, prazo);
                    continue;
                }
                t.driver->acionaGaveta(pino, ligado, desligado);
                r = 1;
                break;
            }
        }
        finaliza(t);
        aprende(t);
    }
    Logger.loga(Log::APP, Log::INFO, 2, "Impressora::abrirGaveta - fim");
    return r;
}
