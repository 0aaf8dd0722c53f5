// A host that forks while its own threads are inside the library: the child
// has only the forking thread, and whatever lock another thread held at that
// instant. The child must be able to call the library and to unload it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "KovrenaFramework.h"
#include "hospedeiro_filho.h"
#include "teste_servico.h"

namespace {

// clang 14's AddressSanitizer and ThreadSanitizer runtimes keep their own
// allocator locks across fork: a child forked while another thread is in
// malloc can hang there, inside the runtime, before the library is reached.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool alocadorDoSanitizadorSemFork = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool alocadorDoSanitizadorSemFork = true;
#else
constexpr bool alocadorDoSanitizadorSemFork = false;
#endif
#else
constexpr bool alocadorDoSanitizadorSemFork = false;
#endif

using ForkDoHospedeiro = TesteServico;

// Waits for a child up to limiteMs (only to catch a hang); kills it then.
// Its wait status, or -1 when it had to be killed.
int esperaFilho(pid_t pid, int limiteMs) {
    for (int i = 0; i < limiteMs / 10; i++) {
        int estado = 0;
        if (waitpid(pid, &estado, WNOHANG) == pid) return estado;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    int estado = 0;
    waitpid(pid, &estado, 0);
    return -1;
}

TEST_F(ForkDoHospedeiro, FilhoChamaADescarregaABibliotecaComThreadsDoPaiDentroDela) {
    if (alocadorDoSanitizadorSemFork)
        GTEST_SKIP() << "the sanitizer runtime's allocator is not fork-safe with other threads in malloc";
    setenv("KOVRENA_TESTE_DIRETORIO_APP", app.c_str(), 1);
    const std::string biblioteca = copiaBibliotecaTeste(raiz);
    auto hospedeiro = [&] {
        HospedeiroFilho h(biblioteca);
        auto configura = h.funcao<decltype(&KovrenaFramework_Configura)>("KovrenaFramework_Configura");
        auto parametro = h.funcao<decltype(&KovrenaFramework_ObtemParametro)>("KovrenaFramework_ObtemParametro");
        auto sequencial =
            h.funcao<decltype(&KovrenaFramework_ObtemUltimoSequencialNFCe)>("KovrenaFramework_ObtemUltimoSequencialNFCe");
        auto diretorio = h.funcao<decltype(&KovrenaFramework_ConfiguraDiretorio)>("KovrenaFramework_ConfiguraDiretorio");
        auto alertas = h.funcao<decltype(&KovrenaFramework_Alertas)>("KovrenaFramework_Alertas");
        std::string b = base;
        CONFERE(h, diretorio(&b[0]) == 1, "");

        // Settings written and read, the ledger read, alerts and printer
        // queries, over and over from threads of the host.
        std::atomic<bool> parar{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; t++)
            threads.emplace_back([&, t] {
                const std::string chave = "TESTE_FORK_" + std::to_string(t);
                for (int i = 0; !parar.load(); i++) {
                    configura(chave.c_str(), std::to_string(i).c_str());
                    if (t % 2) (void)sequencial(1);
                    else (void)parametro(3);
                    (void)alertas();
                    // Room for the children's own writes between these.
                    usleep(1000);
                }
            });

        const int FILHOS = 24;
        int travados = 0;
        for (int f = 0; f < FILHOS; f++) {
            usleep(20000);
            fflush(nullptr);
            pid_t pid = fork();
            if (pid == 0) {
                // The child calls what the threads were calling, then ends
                // through exit: the library's exit handlers must not wait
                // for the parent's threads.
                int erro = 0;
                if (configura("TESTE_FORK_FILHO", std::to_string(f).c_str()) != 1) erro = 1;
                if (sequencial(1) != 0) erro = 2;
                (void)parametro(3);
                (void)alertas();
                exit(erro);
            }
            CONFERE(h, pid > 0, "fork");
            if (pid <= 0) break;
            const int estado = esperaFilho(pid, 20000);
            if (estado < 0) travados++;
            else CONFERE(h, WIFEXITED(estado) && WEXITSTATUS(estado) == 0, "filho " + std::to_string(f));
        }
        parar.store(true);
        for (auto& t : threads) t.join();
        CONFERE(h, travados == 0, std::to_string(travados) + " de " + std::to_string(FILHOS) + " filhos travados");
        h.termina();
    };
    const std::string estilo = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(hospedeiro(), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, estilo);
    unsetenv("KOVRENA_TESTE_DIRETORIO_APP");
}

}  // namespace
