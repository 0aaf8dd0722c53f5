#include <ctype.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "disco_falho.h"
#include "ledger/processo.h"
#include "support/ambiente_teste.h"

namespace {

std::set<std::string> nomeados;
bool aindaNomeado(const std::string& id) { return nomeados.count(id) > 0; }

// A child that runs f, writes what it returns to the pipe and then either
// ends or waits to be killed.
struct Filho {
    pid_t pid = -1;
    int leitura = -1, escrita = -1;   // parent reads the child's line; writes to wake it
    std::string linha;
    template <typename F>
    Filho(F f, bool fica) {
        int deFilho[2], paraFilho[2];
        if (pipe(deFilho) != 0 || pipe(paraFilho) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(deFilho[0]);
            close(paraFilho[1]);
            f(deFilho[1], paraFilho[0]);
            if (fica) pause();
            _exit(0);
        }
        close(deFilho[1]);
        close(paraFilho[0]);
        leitura = deFilho[0];
        escrita = paraFilho[1];
        linha = le();
        if (!fica) waitpid(pid, nullptr, 0);
    }
    std::string le() {
        char buf[128] = {0};
        ssize_t n = read(leitura, buf, sizeof buf - 1);
        return n > 0 ? std::string(buf, (size_t)n) : std::string();
    }
    ~Filho() {
        if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
        close(leitura);
        close(escrita);
    }
};

void escreve(int fd, const std::string& s) {
    if (write(fd, s.data(), s.size()) != (ssize_t)s.size()) _exit(1);
}

// The sweep in a process of its own: once per process.
int varreEmFilho() {
    pid_t p = fork();
    if (p == 0) _exit(varreIdentidadesAusentes());
    int st = 0;
    waitpid(p, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class VarreduraDonos : public TesteComDiretorio {
protected:
    void TearDown() override {
        registraDonoAindaNomeado(nullptr);
        nomeados.clear();
        TesteComDiretorio::TearDown();
    }
    std::string trava(const std::string& id) { return app + "donos/" + id + ".trava"; }
};

}  // namespace

// Lock files of owners that are gone and named by nothing go once older
// than a day; a live owner's, a named one's and a fresh one's stay, also a
// file whose maker has not locked it yet (an older release's way: made,
// then locked), and nothing goes without the layer that knows the names.
TEST_F(VarreduraDonos, SoTravasAntigasDeDonosAusentesENaoNomeados) {
    auto toma = [](int saida, int) { escreve(saida, identidadeProcesso()); };
    Filho morto(toma, false), nomeado(toma, false), vivo(toma, true);
    // Made under its owner's name and not locked until told.
    const std::string lento = "dono_0123456789abcdef0123456789abcdef";
    const std::string arquivoLento = trava(lento);
    Filho semTrava(
        [&](int saida, int entrada) {
            int fd = open(arquivoLento.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            escreve(saida, fd >= 0 ? "feito" : "falhou");
            char c;
            if (read(entrada, &c, 1) != 1) _exit(1);
            escreve(saida, flock(fd, LOCK_EX | LOCK_NB) == 0 ? "travado" : "falhou");
        },
        true);
    ASSERT_EQ(semTrava.linha, "feito");
    // Half-made by a process that died between making and naming it.
    const std::string meio = trava("nova_00000000000000000000000000000000");
    escreverArquivo(meio, "");
    for (const std::string* id : {&morto.linha, &nomeado.linha, &vivo.linha}) {
        ASSERT_EQ(id->rfind("dono_", 0), 0u) << *id;
        ASSERT_TRUE(existe(trava(*id)));
    }
    nomeados.insert(nomeado.linha);
    registraDonoAindaNomeado(aindaNomeado);

    // All fresh: nothing goes, and the slow maker then locks its own file.
    EXPECT_EQ(varreEmFilho(), 0);
    escreve(semTrava.escrita, "x");
    EXPECT_EQ(semTrava.le(), "travado");
    EXPECT_FALSE(identidadeAusente(lento));

    ambiente->congela(time(nullptr) + 2 * 24 * 3600);
    registraDonoAindaNomeado(nullptr);
    EXPECT_EQ(varreEmFilho(), 1);   // only the half-made one: names unknown
    EXPECT_FALSE(existe(meio));
    EXPECT_TRUE(existe(trava(morto.linha)));
    registraDonoAindaNomeado(aindaNomeado);
    EXPECT_EQ(varreEmFilho(), 1);
    EXPECT_FALSE(existe(trava(morto.linha)));
    EXPECT_TRUE(identidadeAusente(morto.linha));
    for (const std::string& id : {nomeado.linha, vivo.linha, lento}) EXPECT_TRUE(existe(trava(id))) << id;
    EXPECT_TRUE(identidadeAusente(nomeado.linha));
    EXPECT_FALSE(identidadeAusente(vivo.linha));
    EXPECT_FALSE(identidadeAusente(lento));
    // Once per process: a second call sweeps nothing more.
    EXPECT_EQ(varreIdentidadesAusentes(), 0);
    nomeados.clear();
    EXPECT_EQ(varreIdentidadesAusentes(), 0);
    EXPECT_TRUE(existe(trava(nomeado.linha)));
}

// A child forked without exec does not keep its parent's lock: once the
// parent is killed its name is free, though the child lives on.
TEST_F(VarreduraDonos, FilhoDeForkNaoSeguraATravaDoPai) {
    Filho pai(
        [](int saida, int) {
            const std::string id = identidadeProcesso();
            // The grandchild speaks once its fork has returned.
            if (fork() == 0) {
                escreve(saida, std::to_string((long)getpid()) + " " + id);
                pause();
                _exit(0);
            }
        },
        true);
    const size_t espaco = pai.linha.find(' ');
    ASSERT_NE(espaco, std::string::npos) << pai.linha;
    const pid_t neto = (pid_t)atol(pai.linha.substr(0, espaco).c_str());
    const std::string id = pai.linha.substr(espaco + 1);
    ASSERT_EQ(id.rfind("dono_", 0), 0u) << id;
    EXPECT_FALSE(identidadeAusente(id));
    kill(pai.pid, SIGKILL);
    waitpid(pai.pid, nullptr, 0);
    pai.pid = -1;
    EXPECT_EQ(kill(neto, 0), 0);   // still alive
    EXPECT_TRUE(identidadeAusente(id));
    kill(neto, SIGKILL);
}

// Two processes settling at once both look at a dead owner's lock: the
// look of one (or a sweep) never makes the owner pass for alive to the other.
TEST_F(VarreduraDonos, DonoMortoAusenteMesmoComOutraSondagemEmCurso) {
    auto nomeia = [](int saida, int) { escreve(saida, identidadeProcesso()); };
    Filho morto(nomeia, true), vivo(nomeia, true);
    ASSERT_EQ(morto.linha.rfind("dono_", 0), 0u) << morto.linha;
    kill(morto.pid, SIGKILL);
    waitpid(morto.pid, nullptr, 0);
    morto.pid = -1;
    int sondagem = open(trava(morto.linha).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(sondagem, 0);
    ASSERT_EQ(flock(sondagem, LOCK_SH | LOCK_NB), 0);
    EXPECT_TRUE(identidadeAusente(morto.linha));
    EXPECT_FALSE(identidadeAusente(vivo.linha));
    close(sondagem);
}

// The process's own name is never swept, and it is locked under that name
// from the start.
TEST_F(VarreduraDonos, PropriaTravaFicaEJaNasceTravada) {
    registraDonoAindaNomeado(aindaNomeado);
    ambiente->congela(time(nullptr) + 2 * 24 * 3600);
    Filho proprio(
        [](int saida, int) {
            const std::string id = identidadeProcesso();
            escreve(saida, std::to_string(varreIdentidadesAusentes()) + " " + id);
        },
        true);
    const std::string id = proprio.linha.substr(2);
    EXPECT_EQ(proprio.linha.substr(0, 2), "0 ");
    EXPECT_TRUE(existe(trava(id)));
    EXPECT_FALSE(identidadeAusente(id));
}

// Names an older release wrote (host_boot_pid_start): an earlier boot is
// over under any host name (a machine renamed since, a container); under
// this boot only this host's names can be read by their pid.
TEST(IdentidadeAntiga, AusenteQuandoOBootAcabouSobQualquerNome) {
    const std::string boot = idBootMaquina();
    if (boot.empty()) GTEST_SKIP() << "sem /proc/sys/kernel/random/boot_id";
    char h[256] = {0};
    gethostname(h, sizeof h - 1);
    std::string host;
    for (const char* p = h; *p; p++)
        if (isalnum((unsigned char)*p) || *p == '-') host += *p;
    if (host.empty()) host = "maquina";
    unsigned long long inicio = 0;
    ASSERT_TRUE(inicioProcesso((long)getpid(), &inicio));
    const std::string vivo = std::to_string((long)getpid()) + "_" + std::to_string(inicio);
    const std::string outroBoot = "00000000-0000-0000-0000-000000000000";
    const std::string outroHost = host + "-renomeada";
    struct Caso {
        std::string nome;
        bool ausente;
    } casos[] = {
        {host + "_" + outroBoot + "_" + vivo, true},
        {outroHost + "_" + outroBoot + "_" + vivo, true},
        {host + "_" + boot + "_" + vivo, false},
        {host + "_" + boot + "_" + std::to_string((long)getpid()) + "_1", true},
        // Another name under this boot: a container's pid says nothing here.
        {outroHost + "_" + boot + "_" + std::to_string((long)getpid()) + "_1", false},
        {outroHost + "_" + boot + "_999999999_1", false},
        {"semtrava_" + std::string(32, '0'), false},
    };
    for (const Caso& c : casos) EXPECT_EQ(identidadeAusente(c.nome), c.ausente) << c.nome;
}

// A process whose owner lock cannot be made (a full disk, a quota: every
// creation refused) still gets a name another process can judge: alive
// while it runs, gone once it is killed. Before, nobody ever took its
// records over.
TEST_F(VarreduraDonos, SemTravaPorDiscoCheioAusenteQuandoMorre) {
    for (const char* falha : {"criacao:1:ENOSPC", "criacao:1:EDQUOT", "criacao:2:EDQUOT", "trava:1:EIO"}) {
        SCOPED_TRACE(falha);
        Filho semDisco(
            [&](int saida, int) {
                DiscoFalho* disco = new DiscoFalho;   // the child's, to its end
                if (!disco->falha(falha)) _exit(1);
                defineDisco(disco);
                escreve(saida, identidadeProcesso());
            },
            true);
        const std::string id = semDisco.linha;
        ASSERT_EQ(id.rfind("semtrava_", 0), 0u) << id;
        // It fits where a pending store's lock keeps its owner.
        EXPECT_LE(id.size(), 63u) << id;
        EXPECT_FALSE(identidadeAusente(id));
        kill(semDisco.pid, SIGKILL);
        waitpid(semDisco.pid, nullptr, 0);
        semDisco.pid = -1;
        EXPECT_TRUE(identidadeAusente(id));
    }
}

// Lockless names read by their parts: another boot is over; under this
// boot a pid is read only in this pid namespace; anything malformed (and
// the older lockless names, random only) is never gone.
TEST(IdentidadeSemTrava, AusenteSoPeloBootOuPeloPidDesteEspaco) {
    const std::string boot = idBootMaquina();
    char ns[64] = {0};
    unsigned long long inicio = 0, inode = 0;
    if (boot.empty() || readlink("/proc/self/ns/pid", ns, sizeof ns - 1) <= 0 ||
        sscanf(ns, "pid:[%llu]", &inode) != 1 || !inicioProcesso((long)getpid(), &inicio))
        GTEST_SKIP() << "sem /proc";
    std::string curto;
    for (char c : boot)
        if (c != '-' && curto.size() < 16) curto += c;
    char espaco[32], pid[32], ini[32], outroInicio[32];
    snprintf(espaco, sizeof espaco, "%llx", inode);
    snprintf(pid, sizeof pid, "%lx", (long)getpid());
    snprintf(ini, sizeof ini, "%llx", inicio);
    snprintf(outroInicio, sizeof outroInicio, "%llx", inicio + 1);
    const std::string s = "semtrava_";
    const std::string outroBoot = std::string(16, curto == std::string(16, '0') ? '1' : '0');
    struct Caso {
        std::string nome;
        bool ausente;
    } casos[] = {
        {s + curto + "_" + espaco + "_" + pid + "_" + ini, false},
        {s + curto + "_" + espaco + "_" + pid + "_" + outroInicio, true},
        {s + curto + "_" + espaco + "_7ffffffe_1", true},
        {s + outroBoot + "_" + espaco + "_" + pid + "_" + ini, true},
        // Another pid namespace under this boot: its pids are not ours.
        {s + curto + "_1_" + pid + "_" + outroInicio, false},
        {s + curto + "_" + espaco + "_" + pid, false},
        {s + curto + "_" + espaco + "__" + ini, false},
        {s + curto + "_" + espaco + "_0_1", false},
        {s + curto.substr(0, 15) + "_" + espaco + "_7ffffffe_1", false},
        {s + curto + "_" + espaco + "_7FFFFFFE_1", false},
        {s + std::string(32, '0'), false},
    };
    for (const Caso& c : casos) EXPECT_EQ(identidadeAusente(c.nome), c.ausente) << c.nome;
}
