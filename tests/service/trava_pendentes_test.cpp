#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/time.h>

#include <climits>
#include <functional>
#include <memory>
#include <string>

#include "ledger/gerencia_grupos.h"
#include "ledger/grupo_documentos.h"
#include "ledger/processo.h"
#include "ledger/teste_pendentes.h"

namespace {

const char* const CHAVE = "NFe35240112345678000199650010000001231000001234";

// A frozen clock that stays frozen while the code under test sleeps.
class RelogioParado : public AmbienteTeste {
public:
    using AmbienteTeste::AmbienteTeste;
    void dorme(unsigned long milissegundos) override { dormidoMs += (int64_t)milissegundos; }
    int64_t dormidoMs = 0;
};

std::string textoHora(time_t t) {
    struct tm tm;
    localtime_r(&t, &tm);
    char buf[32];
    strftime(buf, sizeof(buf), "%Y%m%d%H%M%S", &tm);
    return buf;
}

void defineMtime(const std::string& caminho, time_t t) {
    struct timeval tv[2] = {{t, 0}, {t, 0}};
    utimes(caminho.c_str(), tv);
}

class TravaPendentes : public TestePendentes {
protected:
    void SetUp() override {
        TestePendentes::SetUp();
        fixaFuso("UTC");
        relogio.reset(new RelogioParado(app));
        relogio->congela(agora);
        defineAmbiente(relogio.get());
        mkdir(pendentes.c_str(), 0700);
        trava = pendentes + "/lockfile";
    }
    void TearDown() override {
        defineAmbiente(ambiente);
        TestePendentes::TearDown();
    }
    const time_t agora = 1718000000;
    std::unique_ptr<RelogioParado> relogio;
    std::string trava;
};

TEST_F(TravaPendentes, TravaVencidaETomadaFrescaEEsperadaTresVezes) {
    struct Caso {
        const char* descricao;
        bool cria;
        long idadeConteudo;   // seconds before now of the stored time; LONG_MIN: none
        long idadeMtime;
        const char* conteudoFixo;
        int esperado;
        int64_t dormido;
    };
    const long SEM = LONG_MIN;
    const Caso casos[] = {
        {"sem trava", false, SEM, 0, nullptr, 1, 0},
        {"301 s", true, 301, 0, nullptr, 1, 0},
        {"299 s", true, 299, 0, nullptr, 0, 3000},
        {"301 s adiante", true, -301, 0, nullptr, 1, 0},
        {"299 s adiante", true, -299, 0, nullptr, 0, 3000},
        {"vazia de 301 s", true, SEM, 301, "", 1, 0},
        {"vazia recente", true, SEM, 2, "", 0, 3000},
        {"ilegivel recente", true, SEM, 10, "2024xx", 0, 3000},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.descricao);
        unlink(trava.c_str());
        if (c.cria) {
            escreverArquivo(trava, c.conteudoFixo ? c.conteudoFixo : textoHora(agora - c.idadeConteudo));
            defineMtime(trava, agora - c.idadeMtime);
        }
        relogio->dormidoMs = 0;
        GrupoDocumentos g;
        g.configurar_diretorio(pai.c_str(), "DocPendentes");
        EXPECT_EQ(g.travarDiretorio(), c.esperado);
        EXPECT_EQ(relogio->dormidoMs, c.dormido);
        EXPECT_EQ(g.isDiretorioTravado(), c.esperado);
        if (c.esperado == 1) {
            EXPECT_EQ(lerArquivo(trava).substr(0, 15), textoHora(agora) + "\n");
            EXPECT_EQ(g.destravarDiretorio(), 1);
            EXPECT_FALSE(existe(trava));
        }
        // Never listed as anything.
        EXPECT_EQ(g.quantidade_documentos(), 0);
    }
}

TEST_F(TravaPendentes, DestravarSoApagaATravaQueEsteObjetoFez) {
    GrupoDocumentos a, b;
    a.configurar_diretorio(pai.c_str(), "DocPendentes");
    b.configurar_diretorio(pai.c_str(), "DocPendentes");
    ASSERT_EQ(a.travarDiretorio(), 1);
    EXPECT_EQ(b.travarDiretorio(), 0);
    // Its owner alive, the lock is never stale, however old.
    relogio->congela(agora + 301);
    EXPECT_EQ(b.travarDiretorio(), 0);
    // A lock of an older release (no owner name) outlives its validity: B
    // takes over.
    escreverArquivo(trava, textoHora(agora));
    relogio->congela(agora + 602);
    ASSERT_EQ(b.travarDiretorio(), 1);
    std::string deB = lerArquivo(trava);
    EXPECT_EQ(a.destravarDiretorio(), 1);
    EXPECT_EQ(a.isDiretorioTravado(), 0);
    EXPECT_EQ(lerArquivo(trava), deB);
    EXPECT_EQ(b.destravarDiretorio(), 1);
    EXPECT_FALSE(existe(trava));
    // Not held: nothing to do.
    EXPECT_EQ(b.destravarDiretorio(), 1);
}

// This process's start time and this machine's boot, as the lock records them.
std::string leTudo(const char* caminho) {
    std::ifstream f(caminho, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string donoDeste(long pid, long long deltaInicio) {
    std::string stat = leTudo("/proc/self/stat");
    const char* p = strrchr(stat.c_str(), ')');
    for (int campo = 3; campo <= 22 && p; campo++) p = strchr(p + 1, ' ');
    unsigned long long inicio = p ? strtoull(p + 1, nullptr, 10) : 0;
    std::string boot = leTudo("/proc/sys/kernel/random/boot_id");
    while (!boot.empty() && boot.back() == '\n') boot.pop_back();
    return std::to_string(pid) + " " + std::to_string((long long)inicio + deltaInicio) + " " + boot;
}

pid_t pidMorto() {
    pid_t p = fork();
    if (p == 0) _exit(0);
    int st;
    waitpid(p, &st, 0);
    return p;
}

TEST_F(TravaPendentes, TravaDeDonoQueMorreuETomadaNaHora) {
    struct Caso {
        const char* descricao;
        std::string dono;
        int esperado;
        int64_t dormido;
    };
    const Caso casos[] = {
        {"dono vivo (este processo)", donoDeste(getpid(), 0), 0, 3000},
        {"dono morto", donoDeste(pidMorto(), 0), 1, 0},
        {"pid reusado por outro processo", donoDeste(getpid(), 1), 1, 0},
        {"outra maquina ou outro boot", std::to_string(pidMorto()) + " 5 00000000-0000-0000-0000-000000000000", 0, 3000},
        {"dono ilegivel", "x y", 0, 3000},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.descricao);
        // Fresh by its time: only its owner can make it stale.
        escreverArquivo(trava, textoHora(agora - 5) + "\n" + c.dono);
        relogio->dormidoMs = 0;
        GrupoDocumentos g;
        g.configurar_diretorio(pai.c_str(), "DocPendentes");
        EXPECT_EQ(g.travarDiretorio(), c.esperado);
        EXPECT_EQ(relogio->dormidoMs, c.dormido);
        if (c.esperado == 1) {
            EXPECT_EQ(lerArquivo(trava), textoHora(agora) + "\n" + donoDeste(getpid(), 0) + " " + identidadeProcesso());
            EXPECT_EQ(g.destravarDiretorio(), 1);
        }
    }
}

// The owner named by its process lock: alive while that lock is held, gone
// once it can be taken; the pid, start time and boot beside it (another PID
// namespace, a reused pid, a new container) change nothing.
TEST_F(TravaPendentes, DonoVivoPelaTravaDoProcessoNaoPeloPid) {
    int canal[2];
    ASSERT_EQ(pipe(canal), 0);
    pid_t filho = fork();
    if (filho == 0) {
        std::string id = identidadeProcesso();
        if (write(canal[1], id.data(), id.size()) != (ssize_t)id.size()) _exit(1);
        close(canal[1]);
        pause();
        _exit(0);
    }
    close(canal[1]);
    char buf[128] = {0};
    ssize_t n = read(canal[0], buf, sizeof buf - 1);
    close(canal[0]);
    ASSERT_GT(n, 0);
    const std::string dono = buf;
    ASSERT_EQ(dono.rfind("dono_", 0), 0u) << dono;
    // Its pid line names a dead pid of another boot; its time is long past.
    const std::string conteudo = textoHora(agora - 3600) + "\n" + std::to_string(pidMorto()) +
                                 " 5 00000000-0000-0000-0000-000000000000 " + dono;
    escreverArquivo(trava, conteudo);
    {
        GrupoDocumentos g;
        g.configurar_diretorio(pai.c_str(), "DocPendentes");
        EXPECT_EQ(g.travarDiretorio(), 0);
        EXPECT_EQ(lerArquivo(trava), conteudo);
        EXPECT_FALSE(identidadeAusente(dono));
    }
    kill(filho, SIGKILL);
    int st;
    waitpid(filho, &st, 0);
    EXPECT_TRUE(identidadeAusente(dono));
    GrupoDocumentos g;
    g.configurar_diretorio(pai.c_str(), "DocPendentes");
    EXPECT_EQ(g.travarDiretorio(), 1);
    EXPECT_EQ(relogio->dormidoMs, 3000);
    EXPECT_EQ(g.destravarDiretorio(), 1);
    // Forgotten once settled: still gone.
    esqueceIdentidade(dono);
    EXPECT_TRUE(identidadeAusente(dono));
    EXPECT_FALSE(existe(app + "donos/" + dono + ".trava"));
}

TEST_F(TravaPendentes, TravaQueNaoEArquivoRecusaSemEsperar) {
    mkdir(trava.c_str(), 0700);
    GrupoDocumentos g;
    g.configurar_diretorio(pai.c_str(), "DocPendentes");
    EXPECT_EQ(g.travarDiretorio(), 0);
    EXPECT_EQ(relogio->dormidoMs, 0);
    EXPECT_TRUE(eDiretorio(trava));
    EXPECT_EQ(g.busca_grupo("lockfile"), nullptr);
}

TEST_F(TravaPendentes, GerenciaTravaSoAPrimeiraRaiz) {
    GerenciaGrupos gg;
    EXPECT_EQ(gg.bloqueiaDocumentos(), 0);
    GrupoDocumentos p;
    p.configurar_diretorio(pai.c_str(), "DocPendentes");
    gg.insereGrupo(&p);
    std::string lista = raiz + "emissao";
    gg.iniciaDiretorios(const_cast<char*>(lista.c_str()));
    EXPECT_EQ(gg.bloqueiaDocumentos(), 1);
    EXPECT_TRUE(existe(trava));
    EXPECT_FALSE(existe(lista + "/lockfile"));
    gg.liberaDocumentos();
    EXPECT_FALSE(existe(trava));
}

// ---------------------------------------------------------------------------
// Real processes: the helper program runs one store operation in a process
// of its own, stopping itself at a named step when asked.

class ProcessosPendentes : public TestePendentes {
protected:
    void SetUp() override {
        TestePendentes::SetUp();
        mkdir(pendentes.c_str(), 0700);
    }
    pid_t auxiliar(std::vector<std::string> argumentos) {
        argumentos.insert(argumentos.begin(), KOVRENA_AUXILIAR_PENDENTES);
        std::vector<char*> argv;
        for (auto& a : argumentos) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        pid_t p = -1;
        if (posix_spawn(&p, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
        return p;
    }
    static int espera(pid_t p) {
        int st = 0;
        if (p <= 0 || waitpid(p, &st, 0) != p) return -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    static bool esperaParar(pid_t p) {
        int st = 0;
        return p > 0 && waitpid(p, &st, WUNTRACED) == p && WIFSTOPPED(st);
    }
    static void mata(pid_t p) {
        kill(p, SIGKILL);
        int st;
        waitpid(p, &st, 0);
    }
    std::string arquivoTemporario(const std::string& nome, const std::string& conteudo) {
        std::string c = raiz + nome;
        escreverArquivo(c, conteudo);
        return c;
    }
};

TEST_F(ProcessosPendentes, DoisProcessosNuncaSeguramATravaJuntos) {
    std::string registro = raiz + "registro.log";
    const int RODADAS = 200;
    pid_t a = auxiliar({"rodadas", pai, registro, "A", std::to_string(RODADAS)});
    pid_t b = auxiliar({"rodadas", pai, registro, "B", std::to_string(RODADAS)});
    EXPECT_EQ(espera(a), 0);
    EXPECT_EQ(espera(b), 0);

    // Every "+X" is followed by its own "-X" before anyone else's line.
    std::string log = lerArquivo(registro);
    ASSERT_EQ(log.size(), (size_t)RODADAS * 2 * 2 * 3);
    int sobrepostas = 0;
    for (size_t i = 0; i < log.size(); i += 6)
        if (log[i] != '+' || log[i + 3] != '-' || log[i + 1] != log[i + 4]) sobrepostas++;
    EXPECT_EQ(sobrepostas, 0);
    EXPECT_FALSE(existe(pendentes + "/lockfile"));
}

TEST_F(ProcessosPendentes, QuemJulgouVencidaEParouNaoDivideATrava) {
    escreverArquivo(pendentes + "/lockfile", "20000101000000");
    pid_t a = auxiliar({"trava", pai, "trava_vencida"});
    ASSERT_TRUE(esperaParar(a));
    // B comes while A stands between judging the lock stale and taking it.
    pid_t b = auxiliar({"trava", pai});
    int rb = espera(b);
    kill(a, SIGCONT);
    int ra = espera(a);
    EXPECT_EQ((ra == 10) + (rb == 10), 1) << "A=" << ra << " B=" << rb;
    EXPECT_EQ((ra == 20) + (rb == 20), 1) << "A=" << ra << " B=" << rb;
    std::string t = lerArquivo(pendentes + "/lockfile");
    ASSERT_GT(t.size(), 15u);
    EXPECT_EQ(t[14], '\n');
    EXPECT_NE(t.substr(0, 14), "20000101000000");
}

TEST_F(ProcessosPendentes, PassoMortoSegurandoATravaNaoBloqueiaOProximo) {
    // The helper takes the lock and stops; killed there, it never unlocks.
    pid_t a = auxiliar({"trava", pai, "travado"});
    ASSERT_TRUE(esperaParar(a));
    ASSERT_TRUE(existe(pendentes + "/lockfile"));
    pid_t vivo = auxiliar({"trava", pai});
    // While it lives, its lock holds.
    EXPECT_EQ(espera(vivo), 20);
    mata(a);
    // Gone: the next pass takes the lock at once, not 300 s later.
    pid_t b = auxiliar({"trava", pai});
    EXPECT_EQ(espera(b), 10);
}

TEST_F(ProcessosPendentes, MortoEmCadaPassoDaGravacaoOGuardadoFicaInteiroUmaVez) {
    struct Caso {
        const char* etapa;
        bool gravado;
    };
    const Caso casos[] = {
        {"temporario_gravado", false},
        {"temporario_sincronizado", false},
        {"vinculado", true},
        {"temporario_removido", true},
    };
    std::string doc = "<NFe>" + std::string(4000, 'x') + "</NFe>";
    std::string par = "<p>1</p>";
    std::string arqDoc = arquivoTemporario("doc.txt", doc), arqPar = arquivoTemporario("par.txt", par);
    std::string nome = std::string(CHAVE) + ".xml";
    for (const auto& c : casos) {
        SCOPED_TRACE(c.etapa);
        removeRecursivo(pendentes);
        mkdir(pendentes.c_str(), 0700);
        pid_t p = auxiliar({"grava", pai, CHAVE, arqDoc, arqPar, c.etapa});
        ASSERT_TRUE(esperaParar(p));
        mata(p);

        GerenciaGrupos gg;
        GrupoDocumentos g;
        g.configurar_diretorio(pai.c_str(), "DocPendentes");
        gg.insereGrupo(&g);
        Fila* l = gg.buscaDocumentos();
        if (c.gravado) {
            ASSERT_EQ(nomes(l), std::vector<std::string>{nome});
            EXPECT_EQ(toma(((Documento*)l->peek(0))->dados()), conteudoArmazenado(doc, par));
        } else {
            EXPECT_TRUE(nomes(l).empty());
        }
        // No temporary shows up anywhere in the listing.
        EXPECT_EQ(arquivos(pendentes).size(), c.gravado ? 1u : 0u);
        EXPECT_EQ(g.quantidade_documentos(), c.gravado ? 1 : 0);

        // Storing again works, and still leaves one whole file.
        EXPECT_EQ(gg.insereDocumento(const_cast<char*>(CHAVE), &doc[0], &par[0]), 1);
        EXPECT_EQ(nomes(gg.buscaDocumentos()), std::vector<std::string>{nome});
        EXPECT_EQ(lerArquivo(pendentes + "/" + nome), conteudoArmazenado(doc, par));
    }
}

TEST_F(ProcessosPendentes, MortoEmCadaPassoDaMudancaParaErroFicaInteiroNumaSoPasta) {
    struct Caso {
        const char* etapa;
        bool emErro;
    };
    const Caso casos[] = {
        {"temporario_gravado", false},
        {"temporario_sincronizado", false},
        {"acrescentado", false},
        {"movido", true},
    };
    std::string doc = "<NFe>1</NFe>";
    std::string conteudo = conteudoArmazenado(doc, "");
    std::string resultado = "\n<Resultado><Codigo>999</Codigo><Mensagem>Rejeicao</Mensagem></Resultado>";
    std::string arqResultado = arquivoTemporario("resultado.txt", resultado);
    std::string nome = std::string(CHAVE) + ".xml";
    std::string hash = toma(hashConteudoPendente(conteudo.c_str()));
    auto raizes = [&](GerenciaGrupos& gg) {
        GrupoDocumentos g;
        g.configurar_diretorio(pai.c_str(), "DocPendentes");
        gg.insereGrupo(&g);
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.etapa);
        removeRecursivo(pendentes);
        {
            GerenciaGrupos gg;
            raizes(gg);
            ASSERT_EQ(gg.insereDocumento(const_cast<char*>(CHAVE), &doc[0], nullptr), 1);
        }
        pid_t p = auxiliar({"move", pai, hash, arqResultado, c.etapa});
        ASSERT_TRUE(esperaParar(p));
        mata(p);

        std::vector<std::string> naRaiz = arquivos(pendentes), noErro = arquivos(pendentes + "/Erro");
        EXPECT_EQ(naRaiz.size() + noErro.size(), 1u);
        EXPECT_EQ((c.emErro ? noErro : naRaiz), std::vector<std::string>{nome});
        std::string texto = lerArquivo((c.emErro ? pendentes + "/Erro/" : pendentes + "/") + nome);
        EXPECT_TRUE(texto == conteudo || texto == conteudo + resultado) << texto;
        char* d = nullptr;
        char* pr = nullptr;
        separaDocumentoPendente(texto.c_str(), &d, &pr);
        EXPECT_EQ(toma(d), doc);
        EXPECT_EQ(toma(pr), "");

        // The pass that follows finishes the move.
        GerenciaGrupos gg;
        raizes(gg);
        Fila* l = gg.buscaDocumentos();
        ASSERT_EQ(nomes(l).size(), c.emErro ? 0u : 1u);
        if (!c.emErro) {
            gg.moveDiretorio(((Documento*)l->peek(0))->hash(), const_cast<char*>("Erro"), &resultado[0]);
            EXPECT_TRUE(arquivos(pendentes).empty());
            EXPECT_EQ(arquivos(pendentes + "/Erro"), std::vector<std::string>{nome});
        }
    }
}

}  // namespace
