#include "ledger/processo.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "foundation/ambiente.h"
#include "foundation/apos_fork.h"
#include "foundation/disco.h"
#include "foundation/log.h"

namespace {

std::string nomeMaquina() {
    char h[256] = {0};
    gethostname(h, sizeof(h) - 1);
    std::string r;
    for (const char* p = h; *p; p++)
        if (isalnum((unsigned char)*p) || *p == '-') r += *p;
    return r.empty() ? "maquina" : r;
}

}  // namespace

std::string pastaDonos() {
    const char* a = ambienteAtual()->diretorioAplicacao();
    std::string p = a ? a : "";
    if (!p.empty() && p.back() != '/') p += '/';
    return p + "donos";
}

std::string idBootMaquina() {
    char buf[64] = {0};
    int fd = open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    ssize_t n = read(fd, buf, sizeof(buf) - 1);
    close(fd);
    std::string r;
    for (ssize_t i = 0; i < n; i++)
        if (isxdigit((unsigned char)buf[i]) || buf[i] == '-') r += buf[i];
    return r;
}

bool inicioProcesso(long pid, unsigned long long* inicio) {
    char caminho[64];
    snprintf(caminho, sizeof(caminho), "/proc/%ld/stat", pid);
    char buf[1024];
    int fd = open(caminho, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t n = read(fd, buf, sizeof(buf) - 1);
    close(fd);
    if (n <= 0) return false;
    buf[n] = 0;
    // The command name (field 2) may hold spaces and parentheses.
    const char* p = strrchr(buf, ')');
    char estado = 0;
    if (!p || sscanf(p + 1, " %c", &estado) != 1 || estado == 'Z' || estado == 'X') return false;
    for (int campo = 3; campo <= 22 && p; campo++) p = strchr(p + 1, ' ');
    return p && sscanf(p, " %llu", inicio) == 1;
}

namespace {

const char* const PREFIXO_DONO = "dono_";
const char* const PREFIXO_SEM_TRAVA = "semtrava_";
// A lock file is made under this name, locked, then renamed to its owner's
// name: a file under an owner's name is locked from its first instant.
const char* const PREFIXO_NOVA = "nova_";
const char* const SUFIXO_TRAVA = ".trava";
// A gone owner's file is swept only past this age (by its change and
// modification times): a lock is taken microseconds after its file is
// made, and a day covers a process stopped in between and a clock set
// forward, while the files left by a day of starts stay few.
const time_t IDADE_VARREDURA_S = 24 * 3600;

std::string hexAleatorio() {
    unsigned char b[16];
    bool lido = false;
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        lido = read(fd, b, sizeof b) == (ssize_t)sizeof b;
        close(fd);
    }
    if (!lido) {
        // No entropy device: time and pid still tell processes apart here.
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        unsigned long long v[2] = {(unsigned long long)ts.tv_nsec ^ ((unsigned long long)getpid() << 32),
                                   (unsigned long long)ts.tv_sec};
        memcpy(b, v, sizeof b);
    }
    static const char hex[] = "0123456789abcdef";
    std::string r;
    for (unsigned char c : b) {
        r += hex[c >> 4];
        r += hex[c & 15];
    }
    return r;
}

// This process's owner lock. Never destroyed: rows may be named while the
// process's static destructors run, and the lock must last to the end.
struct Dono {
    std::mutex m;
    pid_t pid = 0;
    std::string pasta;
    std::string id;
    int fd = -1;
};
void donoNoFilhoAposFork();

Dono& dono() {
    static Dono* d = [] {
        Dono* novo = new Dono;
        new RegistroFork(donoNoFilhoAposFork);   // never destroyed, as the lock
        return novo;
    }();
    return *d;
}

// A child forked without exec would hold its parent's lock (flock belongs to
// the open file, which both share) after the parent died, and the parent's
// rows would wait for the child: the child lets go of its copy and takes a
// lock of its own if it ever names rows.
void donoNoFilhoAposFork() {
    Dono& d = dono();
    recriaNoFilho(d.m);
    if (d.fd >= 0) close(d.fd);
    d.fd = -1;
    d.pid = 0;
    d.id.clear();
}

bool nomeComPrefixo(const std::string& nome, const char* prefixo) {
    const size_t n = strlen(prefixo);
    return nome.size() == n + 32 && nome.compare(0, n, prefixo) == 0 &&
           nome.find_first_not_of("0123456789abcdef", n) == std::string::npos;
}

bool nomeDeDono(const std::string& nome) { return nomeComPrefixo(nome, PREFIXO_DONO); }

std::atomic<DonoAindaNomeado> donoAindaNomeado{nullptr};

std::atomic<bool> semTravaLogado{false};

void avisaSemTrava(const std::string& caminho, int erro) {
    if (!semTravaLogado.exchange(true))
        Logger.loga(Log::APP, Log::ERRO, 0,
                    "identidadeProcesso - trava de processo indisponivel em %s (errno=%d): registros de outros "
                    "processos nao serao assumidos",
                    caminho.c_str(), erro);
}

// The rule of the previous release's names: host, boot, pid, start time.
bool identidadeAntigaAusente(const std::string& nome) {
    std::vector<std::string> partes;
    size_t i = 0;
    for (size_t j; (j = nome.find('_', i)) != std::string::npos; i = j + 1) partes.push_back(nome.substr(i, j - i));
    partes.push_back(nome.substr(i));
    if (partes.size() != 4) return false;
    // Another boot: everything it ran is over, whatever the machine was
    // called then (renamed since, or a container's own name). The ledger is
    // a write-ahead-log database, which only processes of one kernel share.
    std::string boot = idBootMaquina();
    if (partes[1] != boot) return !boot.empty();
    // This boot under another name: a container whose pids are not ours to
    // read. It waits for the next boot.
    if (partes[0] != nomeMaquina()) return false;
    long pid = atol(partes[2].c_str());
    unsigned long long atual = 0;
    if (pid <= 0) return false;
    return !inicioProcesso(pid, &atual) || std::to_string(atual) != partes[3];
}

// The pid namespace of this process ("" when unknown): a pid read under
// another one names some other process.
std::string espacoPids() {
    char alvo[64] = {0};
    const ssize_t n = readlink("/proc/self/ns/pid", alvo, sizeof alvo - 1);
    unsigned long long inode = 0;
    if (n <= 0 || sscanf(alvo, "pid:[%llu]", &inode) != 1) return std::string();
    char hex[32];
    snprintf(hex, sizeof hex, "%llx", inode);
    return hex;
}

// This boot in 16 hex digits: a lockless name must fit where a pending
// store's lock file keeps its owner (63 characters).
std::string bootCurto() {
    std::string r;
    for (char c : idBootMaquina())
        if (c != '-' && r.size() < 16) r += (char)tolower((unsigned char)c);
    return r.size() == 16 ? r : std::string();
}

// The name of a process that could not hold its owner lock, read as the
// previous release's names are: its boot, pid namespace, pid and start time
// ("" when one of them is unknown here, and the name stays one that nobody
// takes over).
std::string nomeSemTravaJulgavel() {
    const std::string boot = bootCurto(), espaco = espacoPids();
    unsigned long long inicio = 0;
    if (boot.empty() || espaco.empty() || !inicioProcesso((long)getpid(), &inicio)) return std::string();
    char r[128];
    snprintf(r, sizeof r, "%s%s_%s_%lx_%llx", PREFIXO_SEM_TRAVA, boot.c_str(), espaco.c_str(), (long)getpid(), inicio);
    return r;
}

// A lockless owner is gone when its boot is over, or, under this boot and
// this pid namespace, when no process runs under its pid and start time.
// Another namespace, or a name without those parts: never.
bool semTravaAusente(const std::string& nome) {
    std::vector<std::string> partes;
    size_t i = strlen(PREFIXO_SEM_TRAVA);
    for (size_t j; (j = nome.find('_', i)) != std::string::npos; i = j + 1) partes.push_back(nome.substr(i, j - i));
    partes.push_back(nome.substr(i));
    if (partes.size() != 4) return false;
    for (const std::string& p : partes)
        if (p.empty() || p.size() > 16 || p.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
    if (partes[0].size() != 16) return false;
    const std::string boot = bootCurto();
    if (boot.empty()) return false;
    if (partes[0] != boot) return true;
    if (partes[1] != espacoPids()) return false;
    const long pid = strtol(partes[2].c_str(), nullptr, 16);
    unsigned long long atual = 0;
    if (pid <= 0) return false;
    return !inicioProcesso(pid, &atual) || atual != strtoull(partes[3].c_str(), nullptr, 16);
}

}  // namespace

std::string identidadeProcesso() {
    Dono& d = dono();
    std::lock_guard<std::mutex> t(d.m);
    const std::string pasta = pastaDonos();
    if (d.pid == getpid() && d.pasta == pasta && !d.id.empty()) return d.id;
    // A forked child shares its parent's lock: it takes one of its own.
    if (d.fd >= 0) close(d.fd);
    d.fd = -1;
    d.pid = getpid();
    d.pasta = pasta;
    discoAtual()->criaPasta(pasta.c_str(), 0700);
    std::string aleatorio, nova;
    int erro = 0;
    // Made, locked, then named: the sweep may take a half-made file of
    // this name only past its age guard, and then this try starts anew.
    for (int tentativa = 0; tentativa < 3; tentativa++) {
        aleatorio = hexAleatorio();
        nova = pasta + "/" + PREFIXO_NOVA + aleatorio + SUFIXO_TRAVA;
        int fd = discoAtual()->cria(nova.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            erro = errno;
            break;
        }
        const std::string nomeada = pasta + "/" + PREFIXO_DONO + aleatorio + SUFIXO_TRAVA;
        if (discoAtual()->trava(fd, LOCK_EX | LOCK_NB) == 0 &&
            discoAtual()->renomeia(nova.c_str(), nomeada.c_str()) == 0) {
            d.fd = fd;
            d.id = PREFIXO_DONO + aleatorio;
            return d.id;
        }
        erro = errno;
        close(fd);
        discoAtual()->apaga(nova.c_str());
        // Locks that do not work here will not work on a second try.
        if (erro != EWOULDBLOCK && erro != ENOENT) break;
    }
    avisaSemTrava(nova, erro);
    // Judgeable by its pid when this process can read its own: what it
    // leaves unsettled is taken over once it is gone.
    d.id = nomeSemTravaJulgavel();
    if (d.id.empty()) d.id = PREFIXO_SEM_TRAVA + aleatorio;
    return d.id;
}

bool identidadeAusente(const std::string& nome) {
    // Read from disk: it may name a folder, so nothing but its own characters.
    for (char c : nome)
        if (!isalnum((unsigned char)c) && c != '-' && c != '_') return false;
    if (nome.compare(0, strlen(PREFIXO_SEM_TRAVA), PREFIXO_SEM_TRAVA) == 0) return semTravaAusente(nome);
    if (!nomeDeDono(nome)) return identidadeAntigaAusente(nome);
    const std::string arquivo = pastaDonos() + "/" + nome + ".trava";
    int fd = open(arquivo.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT;
    // Shared: only the owner holds it exclusively. Another probe or a sweep
    // looking at the same dead owner at this instant must not pass for it.
    bool ausente = discoAtual()->trava(fd, LOCK_SH | LOCK_NB) == 0;
    if (!ausente && errno != EWOULDBLOCK && errno != EINTR) avisaSemTrava(arquivo, errno);
    close(fd);
    return ausente;
}

void esqueceIdentidade(const std::string& nome) {
    if (nomeDeDono(nome) && identidadeAusente(nome))
        discoAtual()->apaga((pastaDonos() + "/" + nome + ".trava").c_str());
}

void registraDonoAindaNomeado(DonoAindaNomeado nomeado) { donoAindaNomeado.store(nomeado); }

int varreIdentidadesAusentes() {
    const std::string pasta = pastaDonos();
    std::string propria;
    {
        // Never destroyed: the housekeeping thread may sweep while the
        // host's exit runs the static destructors.
        static std::mutex* m = new std::mutex;
        static const bool refeitaNoFilho = recriaSempreNoFilho(*m);
        (void)refeitaNoFilho;
        static std::string* feita = new std::string;
        const std::string esta = std::to_string((long)getpid()) + ":" + pasta;
        std::lock_guard<std::mutex> t(*m);
        if (*feita == esta) return 0;
        *feita = esta;
    }
    {
        Dono& d = dono();
        std::lock_guard<std::mutex> t(d.m);
        if (d.pid == getpid() && d.pasta == pasta) propria = d.id;
    }
    std::vector<std::string> nomes;
    if (DIR* dir = opendir(pasta.c_str())) {
        while (struct dirent* e = readdir(dir)) nomes.push_back(e->d_name);
        closedir(dir);
    }
    const DonoAindaNomeado nomeado = donoAindaNomeado.load();
    const time_t agora = agoraSegundos();
    const size_t n = strlen(SUFIXO_TRAVA);
    int removidos = 0;
    for (const std::string& nome : nomes) {
        if (nome.size() <= n || nome.compare(nome.size() - n, n, SUFIXO_TRAVA) != 0) continue;
        const std::string id = nome.substr(0, nome.size() - n);
        const bool nova = nomeComPrefixo(id, PREFIXO_NOVA);
        if ((!nova && !nomeDeDono(id)) || id == propria) continue;
        const std::string arquivo = pasta + "/" + nome;
        int fd = open(arquivo.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        // Held exclusively: its owner lives. Shared, as probes take it, so
        // a probe meanwhile still reads a dead owner as gone.
        struct stat aberto, nomeAtual;
        if (discoAtual()->trava(fd, LOCK_SH | LOCK_NB) == 0 && fstat(fd, &aberto) == 0 && S_ISREG(aberto.st_mode) &&
            lstat(arquivo.c_str(), &nomeAtual) == 0 && aberto.st_dev == nomeAtual.st_dev &&
            aberto.st_ino == nomeAtual.st_ino &&
            agora - std::max(aberto.st_mtime, aberto.st_ctime) >= IDADE_VARREDURA_S &&
            (nova || (nomeado && !nomeado(id))) && discoAtual()->apaga(arquivo.c_str()) == 0)
            removidos++;
        close(fd);
    }
    if (removidos > 0)
        Logger.loga(Log::APP, Log::INFO, 2, "varreIdentidadesAusentes - %d trava(s) de processos encerrados removida(s)",
                    removidos);
    return removidos;
}

bool donoComTrava(const std::string& identidade) {
    return nomeDeDono(identidade);
}
