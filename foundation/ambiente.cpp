/*
 * Gives the rest of the library its clock, its sleeping, its free-space check and the two
 * directories in force. The time and wait functions ask ambienteAtual() on each call, so an
 * environment installed through defineAmbiente takes effect at once. Directory texts are replaced
 * under a lock but read without one. The last failure texts are kept in two ways: one pair for the
 * process, behind a lock, and one text per thread. The static locks here are registered to be made
 * afresh in a forked child.
 */
#include "foundation/ambiente.h"
#include "foundation/apos_fork.h"
#include "foundation/falhas.h"

#include <errno.h>
#include <string.h>
#include <sys/statvfs.h>

#include <mutex>
#include <string>
#include <vector>

const char* const DIRETORIO_APLICACAO_PADRAO = "/usr/bin/KovrenaFW/";

void Ambiente::agora(struct timespec* ts) {
    clock_gettime(CLOCK_REALTIME, ts);
}

void Ambiente::dorme(unsigned long milissegundos) {
    if (milissegundos == 0) return;
    struct timespec pedido;
    pedido.tv_sec = (time_t)(milissegundos / 1000);
    // The remainder is below 1000, so tv_nsec stays within the range nanosleep accepts: 1500 ms
    // gives 1 s and 500000000 ns. nanosleep then writes what is left back into pedido, which is
    // why the loop can pass it again.
    pedido.tv_nsec = (long)(milissegundos % 1000) * 1000000L;
    // Sleep the whole time even when a signal interrupts us.
    while (nanosleep(&pedido, &pedido) == -1 && errno == EINTR) {
    }
}

const char* Ambiente::diretorioAplicacao() {
    return DIRETORIO_APLICACAO_PADRAO;
}

bool Ambiente::espacoLivre(const char* caminho, unsigned long long* bytes) {
    struct statvfs sv;
    // On failure *bytes keeps its old value. f_bavail counts blocks of f_frsize bytes, and both
    // are widened before the product so that a large disk does not overflow.
    if (!caminho || !bytes || statvfs(caminho, &sv) != 0) return false;
    *bytes = (unsigned long long)sv.f_bavail * (unsigned long long)sv.f_frsize;
    return true;
}

namespace {
Ambiente& ambienteReal() {
    static Ambiente real;
    return real;
}
// Null means that none is installed; ambienteAtual then falls back to ambienteReal().
std::atomic<Ambiente*> ambienteInstalado{nullptr};
}  // namespace

Ambiente* ambienteAtual() {
    Ambiente* a = ambienteInstalado.load(std::memory_order_acquire);
    return a ? a : &ambienteReal();
}

Ambiente* defineAmbiente(Ambiente* novo) {
    Ambiente* anterior = ambienteInstalado.exchange(novo, std::memory_order_acq_rel);
    // Never null, so the caller can pass the result back later to restore what was in force.
    return anterior ? anterior : &ambienteReal();
}

time_t agoraSegundos() {
    struct timespec ts;
    ambienteAtual()->agora(&ts);
    return ts.tv_sec;
}

int64_t agoraMilissegundos() {
    struct timespec ts;
    ambienteAtual()->agora(&ts);
    // Widened before the product; 12 s and 345678901 ns give 12345.
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void dormeMS(unsigned long milissegundos) {
    ambienteAtual()->dorme(milissegundos);
}

int esperaAtePrazo(int64_t prazo, int ms) {
    // With a deadline of 5000 and ms of 300, the result is 300 at instant 4000, 100 at 4900 and 0
    // from 5000 on. An ms of zero or less comes back unchanged, whatever the deadline.
    if (prazo <= 0 || ms <= 0) return ms;
    int64_t resta = prazo - agoraMilissegundos();
    if (resta <= 0) return 0;
    return resta < ms ? (int)resta : ms;
}

bool prazoVencido(int64_t prazo) { return prazo > 0 && agoraMilissegundos() >= prazo; }

void Diretorios::publica(std::atomic<const char*>& destino, const char* caminho) {
    // Writers are serialised so that the counter moves once per change and
    // after the new text is visible.
    static std::mutex* trava = new std::mutex();
    static const bool refeitaNoFilho = recriaSempreNoFilho(*trava);
    (void)refeitaNoFilho;
    static std::vector<char*>* guardados = new std::vector<char*>();
    char* novo = nullptr;
    if (caminho) {
        std::string d(caminho);
        // "/x" is stored as "/x/", and a final backslash also counts as a separator.
        if (d.empty() || (d.back() != '/' && d.back() != '\\')) d += '/';
        novo = strdup(d.c_str());
    }
    std::lock_guard<std::mutex> l(*trava);
    // Keeps each replaced text reachable; none is freed, since a reader may still hold the
    // pointer.
    if (novo) guardados->push_back(novo);
    // The text goes in before the count. In the opposite order a reader could note the new count
    // beside the old path and never find out that it is stale.
    destino.store(novo, std::memory_order_release);
    contador.fetch_add(1, std::memory_order_acq_rel);
}

void Diretorios::defineBase(const char* caminho) {
    publica(atualBase, caminho);
}

void Diretorios::defineAplicacao(const char* caminho) {
    publica(atualAplicacao, caminho);
}

namespace {
std::mutex& travaFalhaAplicacao() {
    static std::mutex* m = new std::mutex();
    static const bool refeitaNoFilho = recriaSempreNoFilho(*m);
    (void)refeitaNoFilho;
    return *m;
}
std::string& textoFalhaAplicacao(bool espanhol) {
    // Index 0 is Portuguese and 1 Spanish. The reference is to shared text, so callers hold
    // travaFalhaAplicacao() while they use it.
    static std::string* t = new std::string[2];
    return t[espanhol ? 1 : 0];
}
}  // namespace

std::string falhaDiretorioAplicacao(bool espanhol) {
    std::lock_guard<std::mutex> l(travaFalhaAplicacao());
    // A cause given in one language only is better than none.
    const std::string& t = textoFalhaAplicacao(espanhol);
    return t.empty() ? textoFalhaAplicacao(!espanhol) : t;
}

void defineFalhaDiretorioAplicacao(const std::string& motivo, const std::string& motivoEspanhol) {
    std::lock_guard<std::mutex> l(travaFalhaAplicacao());
    textoFalhaAplicacao(false) = motivo;
    textoFalhaAplicacao(true) = motivoEspanhol;
}

std::string causaSistema(int erro, bool espanhol) {
    static const struct {
        int erro;
        const char* pt;
        const char* es;
    } causas[] = {
        {EACCES, "permissão negada", "permiso denegado"},
        {EPERM, "operação não permitida", "operación no permitida"},
        {EROFS, "sistema de arquivos somente leitura", "sistema de archivos de solo lectura"},
        {ENOENT, "arquivo ou pasta inexistente", "no existe el archivo o la carpeta"},
        {ENOTDIR, "parte do caminho não é uma pasta", "una parte de la ruta no es una carpeta"},
        {EEXIST, "já existe", "ya existe"},
        {EISDIR, "é uma pasta", "es una carpeta"},
        {ENOSPC, "sem espaço no dispositivo", "no queda espacio en el dispositivo"},
        {EDQUOT, "cota de disco excedida", "cuota de disco excedida"},
        {ENAMETOOLONG, "nome de arquivo longo demais", "nombre de archivo demasiado largo"},
        {ELOOP, "links simbólicos demais no caminho", "demasiados enlaces simbólicos en la ruta"},
        {EMFILE, "arquivos abertos demais no processo", "demasiados archivos abiertos en el proceso"},
        {ENFILE, "arquivos abertos demais no sistema", "demasiados archivos abiertos en el sistema"},
        {EIO, "erro de entrada e saída", "error de entrada y salida"},
        {EBUSY, "dispositivo ou recurso ocupado", "dispositivo o recurso ocupado"},
        {ENOMEM, "memória insuficiente", "memoria insuficiente"},
        {ETXTBSY, "arquivo de texto ocupado", "archivo de texto ocupado"},
    };
    for (const auto& c : causas)
        if (c.erro == erro) return espanhol ? c.es : c.pt;
    // glibc's own description and name, never translated.
    const char* nome = strerrorname_np(erro);
    // Both glibc calls return null for a number they do not know, so 99999 gives just "erro
    // 99999".
    const char* descricao = strerrordesc_np(erro);
    return std::string(espanhol ? "error " : "erro ") + (nome ? nome : std::to_string(erro)) +
           (descricao ? std::string(" (") + descricao + ")" : std::string());
}

namespace {
// One text per thread, so a failure in one never replaces what another is about to read.
thread_local std::string ultimaFalhaComunicacao;
}  // namespace

std::string falhaComunicacao() {
    return ultimaFalhaComunicacao;
}

void defineFalhaComunicacao(const std::string& motivo) {
    ultimaFalhaComunicacao = motivo;
}

Diretorios& diretorios() {
    static Diretorios* d = new Diretorios();
    return *d;
}
