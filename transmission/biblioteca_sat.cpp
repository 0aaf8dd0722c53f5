#include "transmission/biblioteca_sat.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "foundation/apos_fork.h"
#include "foundation/espera_externa.h"
#include "foundation/log.h"

namespace {
// Longest library path accepted (the stored field is 200 bytes).
const size_t MAXIMO_CAMINHO = 199;

// Calls left running past their deadline, per vendor library (its handle,
// which stays open while they run), and the turn of each library: one call
// at a time, whichever thread or binding makes it (a batch, the command
// port, the resend pass). Never destroyed: a call may end while the process
// exits.
// The turn of one vendor library: held by the thread whose call runs. A flag
// under a plain mutex, not a timed mutex: its timed wait is not seen by the
// thread checker of this toolchain.
struct Vez {
    std::mutex mutex;
    std::condition_variable livre;
    bool ocupada = false;
};
struct Presas {
    std::mutex mutex;
    std::map<const void*, int> porBiblioteca;
    std::map<const void*, std::shared_ptr<Vez>> vez;
    int total = 0;
};
Presas& presas() {
    static Presas* p = new Presas();
    // The calls under way at a fork, and the vendor turns they held, are
    // the parent's: the child starts with none.
    static RegistroFork* noFilho = new RegistroFork([] {
        recriaNoFilho(p->mutex);
        for (auto& v : p->vez) {
            recriaNoFilho(v.second->mutex);
            recriaNoFilho(v.second->livre);
            v.second->ocupada = false;
        }
        p->porBiblioteca.clear();
        p->total = 0;
    });
    (void)noFilho;
    return *p;
}
// The turn of the library of that handle.
std::shared_ptr<Vez> vezDa(const void* chave) {
    std::lock_guard<std::mutex> t(presas().mutex);
    std::shared_ptr<Vez>& v = presas().vez[chave];
    if (!v) v = std::make_shared<Vez>();
    return v;
}
}  // namespace

// One vendor call and its answer, shared by the caller and the thread that
// makes it; the thread holds the library open until the vendor returns.
struct BibliotecaDispositivo::Chamada {
    std::function<const char*()> funcao;   // owns copies of the arguments
    std::shared_ptr<void> biblioteca;
    std::mutex mutex;
    std::condition_variable fim;
    bool terminou = false, abandonada = false, nula = false, grande = false;
    std::string resposta;
};

namespace {

// Waits for pronto within prazoMS, or less when the process gives up its
// waits at exit; false when it was not met.
template <class Pronto>
bool aguardaAbandonavel(std::unique_lock<std::mutex>& t, std::condition_variable& c, long prazoMS, Pronto pronto) {
    const auto fim = std::chrono::steady_clock::now() + std::chrono::milliseconds(prazoMS);
    while (!pronto()) {
        if (esperasAbandonadas()) return false;
        const auto agora = std::chrono::steady_clock::now();
        if (agora >= fim) return false;
        c.wait_for(t, std::min<std::chrono::steady_clock::duration>(fim - agora, std::chrono::milliseconds(100)));
    }
    return true;
}

}  // namespace

int BibliotecaDispositivo::chamadasPresas() {
    std::lock_guard<std::mutex> t(presas().mutex);
    return presas().total;
}

BibliotecaSAT::BibliotecaSAT(const char* caminho)
    : BibliotecaDispositivo({"BibliotecaSAT", "libSAT.so", "ConsultarStatusOperacional"}, caminho) {}

BibliotecaMFE::BibliotecaMFE(const char* caminho)
    : BibliotecaDispositivo({"BibliotecaMFE", "libMFE.so", "ConsultarStatusOperacionalMFE"}, caminho) {}

BibliotecaDispositivo::BibliotecaDispositivo(const Nomes& n, const char* caminho)
    : nomes(n),
      ultimaResposta(nullptr),
      biblioteca(),
      funcaoVenda(nullptr),
      funcaoCancela(nullptr),
      funcaoStatus(nullptr),
      funcaoSessao(nullptr),
      ultimoResultado(SEM_FUNCAO),
      prazoMS(PRAZO_PADRAO_MS) {
    carrega(caminho);
}

BibliotecaDispositivo::~BibliotecaDispositivo() {
    free(ultimaResposta);
}

void BibliotecaDispositivo::carrega(const char* caminho) {
    const char* c = nomes.classe;
    Logger.loga(Log::SAT, Log::INFO, 2, "%s::%s - Iniciando", c, c);
    const char* arquivo = caminho ? caminho : nomes.arquivoPadrao;
    Logger.loga(Log::SAT, Log::INFO, 2, "%s::%s - dlopen %s", c, c, arquivo);
    // A path (anything with a '/') must be absolute: a relative one would load
    // whatever the working directory holds. A bare name uses the system search.
    const char* motivo = nullptr;
    if (strnlen(arquivo, MAXIMO_CAMINHO + 1) > MAXIMO_CAMINHO) motivo = "caminho longo demais";
    else if (!arquivo[0]) motivo = "caminho vazio";
    else if (strchr(arquivo, '/') && arquivo[0] != '/') motivo = "caminho relativo recusado";
    void* h = nullptr;
    if (!motivo) {
        dlerror();
        h = dlopen(arquivo, RTLD_NOW | RTLD_LOCAL);
        if (!h) motivo = dlerror();
    }
    if (h) biblioteca.reset(h, [](void* x) { dlclose(x); });
    if (!biblioteca) {
        Logger.loga(Log::SAT, Log::ERRO, 2, "%s::%s - falha ao carregar %s", c, c, arquivo);
        if (motivo) Logger.loga(Log::SAT, Log::ERRO, 2, "%s::%s - msg: %s", c, c, motivo);
        return;
    }
    Logger.loga(Log::SAT, Log::INFO, 2, "%s::%s - Funcoes", c, c);
    funcaoVenda = (FuncaoVenda)dlsym(h, "EnviarDadosVenda");
    if (!funcaoVenda) Logger.loga(Log::SAT, Log::ERRO, 2, "%s::%s - falha ao carregar funcao EnviarDadosVenda", c, c);
    funcaoCancela = (FuncaoCancela)dlsym(h, "CancelarUltimaVenda");
    if (!funcaoCancela)
        Logger.loga(Log::SAT, Log::ERRO, 2, "%s::%s - falha ao carregar funcao CancelarUltimaVenda", c, c);
    funcaoStatus = (FuncaoStatus)dlsym(h, nomes.funcaoStatus);
    if (!funcaoStatus)
        Logger.loga(Log::SAT, Log::ERRO, 2, "%s::%s - falha ao carregar funcao %s", c, c, nomes.funcaoStatus);
    // The SAT and the MFE libraries both name it so. Without it a sale whose
    // answer was lost cannot be settled: it stays unknown.
    funcaoSessao = (FuncaoSessao)dlsym(h, "ConsultarNumeroSessao");
    if (!funcaoSessao)
        Logger.loga(Log::SAT, Log::ERRO, 2, "%s::%s - falha ao carregar funcao ConsultarNumeroSessao", c, c);
    Logger.loga(Log::SAT, Log::INFO, 2, "%s::%s - Carregada", c, c);
}

int BibliotecaDispositivo::sessaoReduzida(int64_t sessao) {
    int64_t r = sessao % MODULO_SESSAO;
    if (r < 0) r += MODULO_SESSAO;
    return (int)r;
}

// The answer is copied on the calling thread as soon as the vendor returns
// (its buffer may change at its next call and is never ours to free), and
// bounded.
char* BibliotecaDispositivo::executa(const char* operacao, bool existe, std::shared_ptr<Chamada> c) {
    Logger.loga(Log::SAT, Log::INFO, 2, "%s::%s", nomes.classe, operacao);
    if (!existe || !biblioteca) {
        ultimoResultado = SEM_FUNCAO;
        return nullptr;
    }
    free(ultimaResposta);
    ultimaResposta = nullptr;
    const void* chave = biblioteca.get();
    // Another emission goes on while this one waits for the device (or for
    // another call's turn on it).
    EsperaForaDaTrava espera;
    std::shared_ptr<Vez> vez = vezDa(chave);
    // Another thread's call of this library runs: wait for it, within the
    // deadline, rather than enter the vendor twice at once.
    {
        std::unique_lock<std::mutex> t(vez->mutex);
        if (!aguardaAbandonavel(t, vez->livre, prazoMS, [&vez] { return !vez->ocupada; })) {
            Logger.loga(Log::SAT, Log::ERRO, 2, "%s::%s - outra chamada em curso alem do prazo: nada enviado",
                        nomes.classe, operacao);
            ultimoResultado = OCUPADO;
            return nullptr;
        }
        vez->ocupada = true;
    }
    struct Turno {
        Vez& v;
        ~Turno() {
            {
                std::lock_guard<std::mutex> t(v.mutex);
                v.ocupada = false;
            }
            v.livre.notify_one();
        }
    } turno{*vez};
    {
        std::lock_guard<std::mutex> t(presas().mutex);
        if (presas().porBiblioteca.count(chave)) {
            Logger.loga(Log::SAT, Log::ERRO, 2, "%s::%s - chamada anterior ainda sem retorno: nada enviado", nomes.classe,
                        operacao);
            ultimoResultado = OCUPADO;
            return nullptr;
        }
    }
    c->biblioteca = biblioteca;
    try {
        std::thread([c, chave]() { roda(c, chave); }).detach();
    } catch (const std::system_error&) {
        Logger.loga(Log::SAT, Log::ERRO, 2, "%s::%s - sem thread para a chamada: nada enviado", nomes.classe, operacao);
        ultimoResultado = SEM_FUNCAO;
        return nullptr;
    }
    std::unique_lock<std::mutex> t(c->mutex);
    if (!aguardaAbandonavel(t, c->fim, prazoMS, [&c] { return c->terminou; })) {
        c->abandonada = true;
        {
            std::lock_guard<std::mutex> tp(presas().mutex);
            presas().porBiblioteca[chave]++;
            presas().total++;
        }
        t.unlock();
        Logger.loga(Log::SAT, Log::ERRO, 2, "%s::%s - sem retorno em %ld ms: chamada abandonada", nomes.classe, operacao,
                    prazoMS);
        ultimoResultado = PRAZO;
        return nullptr;
    }
    return tomaResposta(*c);
}

// On the call's own thread: the vendor's answer copied (bounded) as soon as
// it returns; a call abandoned meanwhile leaves the count of those still
// running.
void BibliotecaDispositivo::roda(std::shared_ptr<Chamada> c, const void* chave) {
    const char* r = c->funcao();
    std::string copia;
    bool nula = !r, grande = false;
    if (r) {
        size_t n = strnlen(r, MAXIMO_RESPOSTA + 1);
        if (n > MAXIMO_RESPOSTA) nula = grande = true;
        else copia.assign(r, n);
    }
    bool abandonada;
    {
        std::lock_guard<std::mutex> t(c->mutex);
        c->resposta.swap(copia);
        c->nula = nula;
        c->grande = grande;
        c->terminou = true;
        abandonada = c->abandonada;
    }
    c->fim.notify_all();
    if (abandonada) {
        std::lock_guard<std::mutex> t(presas().mutex);
        auto it = presas().porBiblioteca.find(chave);
        if (it != presas().porBiblioteca.end() && --it->second <= 0) presas().porBiblioteca.erase(it);
        presas().total--;
    }
    c->biblioteca.reset();
}

// The answer of a call that ended (under its lock), as the caller keeps it.
char* BibliotecaDispositivo::tomaResposta(const Chamada& c) {
    if (c.nula) {
        if (c.grande)
            Logger.loga(Log::SAT, Log::ERRO, 2, "%s - resposta acima de %zu bytes descartada", nomes.classe,
                        (size_t)MAXIMO_RESPOSTA);
        ultimoResultado = NULA;
        return nullptr;
    }
    ultimaResposta = (char*)malloc(c.resposta.size() + 1);
    if (!ultimaResposta) {
        ultimoResultado = NULA;
        return nullptr;
    }
    memcpy(ultimaResposta, c.resposta.data(), c.resposta.size());
    ultimaResposta[c.resposta.size()] = '\0';
    ultimoResultado = RESPONDEU;
    return ultimaResposta;
}

char* BibliotecaDispositivo::enviarDadosVenda(int64_t sessao, const char* codigoAtivacao, const char* dados) {
    auto c = std::make_shared<Chamada>();
    FuncaoVenda f = funcaoVenda;
    int s = sessaoReduzida(sessao);
    std::string codigo = codigoAtivacao ? codigoAtivacao : "", d = dados ? dados : "";
    bool cn = !codigoAtivacao, dn = !dados;
    c->funcao = [f, s, codigo, d, cn, dn]() { return f(s, cn ? nullptr : codigo.c_str(), dn ? nullptr : d.c_str()); };
    return executa("enviarDadosVenda", f != nullptr, c);
}

char* BibliotecaDispositivo::cancelarUltimaVenda(int64_t sessao, const char* codigoAtivacao, const char* chave,
                                                 const char* dados) {
    auto c = std::make_shared<Chamada>();
    FuncaoCancela f = funcaoCancela;
    int s = sessaoReduzida(sessao);
    std::string codigo = codigoAtivacao ? codigoAtivacao : "", k = chave ? chave : "", d = dados ? dados : "";
    bool cn = !codigoAtivacao, kn = !chave, dn = !dados;
    c->funcao = [f, s, codigo, k, d, cn, kn, dn]() {
        return f(s, cn ? nullptr : codigo.c_str(), kn ? nullptr : k.c_str(), dn ? nullptr : d.c_str());
    };
    return executa("cancelarUltimaVenda", f != nullptr, c);
}

char* BibliotecaDispositivo::consultarStatusOperacional(int64_t sessao, const char* codigoAtivacao) {
    auto c = std::make_shared<Chamada>();
    FuncaoStatus f = funcaoStatus;
    int s = sessaoReduzida(sessao);
    std::string codigo = codigoAtivacao ? codigoAtivacao : "";
    bool cn = !codigoAtivacao;
    c->funcao = [f, s, codigo, cn]() { return f(s, cn ? nullptr : codigo.c_str()); };
    return executa("consultarStatusOperacional", f != nullptr, c);
}

char* BibliotecaDispositivo::consultarNumeroSessao(int64_t sessao, const char* codigoAtivacao, int64_t consultada) {
    auto c = std::make_shared<Chamada>();
    FuncaoSessao f = funcaoSessao;
    int s = sessaoReduzida(sessao), q = sessaoReduzida(consultada);
    std::string codigo = codigoAtivacao ? codigoAtivacao : "";
    bool cn = !codigoAtivacao;
    c->funcao = [f, s, codigo, cn, q]() { return f(s, cn ? nullptr : codigo.c_str(), q); };
    return executa("consultarNumeroSessao", f != nullptr, c);
}
