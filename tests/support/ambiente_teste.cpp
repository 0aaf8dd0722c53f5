/*
 * Gives tests a controllable clock and free-space answer, plus temporary folders that are cleaned
 * up. The fixture installs an AmbienteTeste with fresh base and application folders before each
 * test, and afterwards restores the previous settings before deleting the folders. Created folders
 * go into a process-wide list with the id of their creator, so a forked child removes only its
 * own. A negative frozen time or fixed space means the real Ambiente answers.
 */
#include "ambiente_teste.h"

#include <dirent.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdlib.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <ftw.h>

#include "foundation/log.h"

AmbienteTeste::AmbienteTeste(const std::string& diretorioApp) : dirApp(diretorioApp) {
    // Ensures a trailing slash so file names can be appended directly; an empty path becomes "/".
    if (dirApp.empty() || dirApp.back() != '/') dirApp += '/';
}

void AmbienteTeste::agora(struct timespec* ts) {
    int64_t ms = congeladoEm.load();
    if (ms < 0) {
        Ambiente::agora(ts);
        return;
    }
    // Splits milliseconds into seconds and nanoseconds: 1500 gives 1 s and 500000000 ns.
    ts->tv_sec = (time_t)(ms / 1000);
    ts->tv_nsec = (long)(ms % 1000) * 1000000L;
}

void AmbienteTeste::dorme(unsigned long milissegundos) {
    // One step from "frozen" to the later time: a descongela() between a
    // read and an add would freeze the clock again near 1970.
    int64_t v = congeladoEm.load();
    // A failed exchange reloads v, so the loop retries with the current time and stops if the
    // clock was released. Concurrent sleeps therefore each add their full amount.
    while (v >= 0 && !congeladoEm.compare_exchange_weak(v, v + (int64_t)milissegundos)) {
    }
    if (v < 0) {
        Ambiente::dorme(milissegundos);
        return;
    }
    // Counts simulated sleep only; real sleeps return above.
    totalDormido += (int64_t)milissegundos;
    // Let other threads run, as a real sleep would.
    if (cede.load()) std::this_thread::yield();
}

bool AmbienteTeste::espacoLivre(const char* caminho, unsigned long long* bytes) {
    const long long fixo = espacoFixo.load();
    if (fixo < 0) return Ambiente::espacoLivre(caminho, bytes);
    if (!bytes) return false;
    *bytes = (unsigned long long)fixo;
    return true;
}

void AmbienteTeste::congela(time_t segundos, long milissegundos) {
    congeladoEm = (int64_t)segundos * 1000 + milissegundos;
}

void AmbienteTeste::descongela() { congeladoEm = -1; }

void AmbienteTeste::avanca(int64_t milissegundos) {
    int64_t v = congeladoEm.load();
    // Does nothing while the clock is running, since v is then negative.
    while (v >= 0 && !congeladoEm.compare_exchange_weak(v, v + milissegundos)) {
    }
}

namespace {
// Temporary folders still to be removed, with the process that made each.
// A death-test child ends with exit() or _exit() and never reaches the
// fixture's TearDown: what it made goes at its exit (or in saiDoFilho), and
// what its parent made is left to the parent.
struct Temporarios {
    std::mutex trava;
    std::vector<std::pair<pid_t, std::string>> lista;
};
Temporarios& temporarios() {
    static Temporarios* t = new Temporarios();   // still there for atexit
    return *t;
}

int removeEntrada(const char* caminho, const struct stat*, int, struct FTW*) {
    ::remove(caminho);
    // Zero tells nftw() to continue, so one entry that cannot be removed does not stop the rest.
    return 0;
}

void removeArvore(const std::string& caminho) {
    if (caminho.empty() || caminho == "/") return;
    // FTW_DEPTH visits contents before their folder, which must be empty to be removed. FTW_PHYS
    // does not follow symbolic links, so the link is deleted and its target kept.
    nftw(caminho.c_str(), removeEntrada, 16, FTW_DEPTH | FTW_PHYS);
}

void removeTemporariosDoProcesso() {
    std::vector<std::string> meus;
    {
        Temporarios& t = temporarios();
        std::lock_guard<std::mutex> l(t.trava);
        pid_t eu = getpid();
        for (auto it = t.lista.begin(); it != t.lista.end();) {
            // A forked child inherits a copy of the list, including the parent's entries; the
            // process id tells them apart.
            if (it->first == eu) {
                meus.push_back(it->second);
                it = t.lista.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (getenv("KOVRENA_MANTER_TEMPORARIOS")) return;
    for (const auto& c : meus) removeArvore(c);
}
}  // namespace

std::string criaDiretorioTemporario() {
    static std::once_flag registrado;
    std::call_once(registrado, [] { atexit(removeTemporariosDoProcesso); });
    const char* tmp = getenv("TMPDIR");
    std::string modelo = std::string(tmp && *tmp ? tmp : "/tmp") + "/kovrena-teste-XXXXXX";
    // mkdtemp() replaces the X characters in place, so it needs a writable buffer.
    std::string buf = modelo;
    if (!mkdtemp(&buf[0])) {
        ADD_FAILURE() << "mkdtemp falhou";
        // SetUp() appends to this result; an empty string would turn "base/" into a path relative
        // to the working directory.
        return "/nonexistent/";
    }
    buf += "/";
    Temporarios& t = temporarios();
    std::lock_guard<std::mutex> l(t.trava);
    t.lista.emplace_back(getpid(), buf);
    return buf;
}

void removeRecursivo(const std::string& caminho) {
    {
        Temporarios& t = temporarios();
        std::lock_guard<std::mutex> l(t.trava);
        for (auto it = t.lista.begin(); it != t.lista.end(); ++it) {
            if (it->second == caminho) {
                // The path must match the stored text, trailing slash included. Dropping the entry
                // keeps the exit handler from removing the folder again.
                t.lista.erase(it);
                break;
            }
        }
    }
    removeArvore(caminho);
}

void saiDoFilho(int codigo) {
    // _exit() skips atexit handlers, so the cleanup has to be called directly.
    removeTemporariosDoProcesso();
    _exit(codigo);
}

void TesteComDiretorio::SetUp() {
    raiz = criaDiretorioTemporario();
    base = raiz + "base/";
    app = raiz + "app/";
    mkdir(base.c_str(), 0700);
    mkdir(app.c_str(), 0700);
    ambiente = new AmbienteTeste(app);
    anterior = defineAmbiente(ambiente);
    baseAnterior = diretorios().base();
    appAnterior = diretorios().aplicacao();
    diretorios().defineAplicacao(app.c_str());
    diretorios().defineBase(base.c_str());
}

void TesteComDiretorio::fixaFuso(const char* tz) {
    // The old zone must be undone before the new one is set. Otherwise the new object would save
    // the old test zone as the original, and destroying the old object would then override the new
    // zone.
    fuso.reset();
    fuso = std::make_shared<FusoHorario>(tz);
}

void TesteComDiretorio::TearDown() {
    fuso.reset();
    // The process log may have a file open in the folder about to go.
    Logger.restaura();
    diretorios().defineBase(baseAnterior);
    diretorios().defineAplicacao(appAnterior);
    // The previous environment goes back before the delete, so the global one never points to a
    // freed object.
    defineAmbiente(anterior);
    delete ambiente;
    ambiente = nullptr;
    if (!getenv("KOVRENA_MANTER_TEMPORARIOS")) removeRecursivo(raiz);
}

// A file that cannot be opened reads as "", the same as an empty one; existe() tells them apart.
std::string TesteComDiretorio::lerArquivo(const std::string& caminho) const {
    std::ifstream in(caminho, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void TesteComDiretorio::escreverArquivo(const std::string& caminho, const std::string& conteudo) const {
    std::ofstream out(caminho, std::ios::binary | std::ios::trunc);
    out << conteudo;
}

bool TesteComDiretorio::existe(const std::string& caminho) const {
    struct stat st;
    return stat(caminho.c_str(), &st) == 0;
}

FusoHorario::FusoHorario(const char* tz) {
    const char* v = getenv("TZ");
    // Remembers whether TZ existed at all, because an unset TZ and an empty one mean different
    // zones.
    tinha = v != nullptr;
    if (v) antigo = v;
    setenv("TZ", tz, 1);
    tzset();
}

FusoHorario::~FusoHorario() {
    if (tinha) setenv("TZ", antigo.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

// Takes ownership of a malloc'ed string and frees it after copying. A null pointer gives "<NULL>",
// which keeps it distinct from an empty string.
std::string toma(char* s) {
    if (!s) return "<NULL>";
    std::string r(s);
    free(s);
    return r;
}

int descritoresAbertos() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (struct dirent* e = readdir(d))
        if (e->d_name[0] != '.') n++;
    closedir(d);
    return n - 1;   // the directory's own
}
