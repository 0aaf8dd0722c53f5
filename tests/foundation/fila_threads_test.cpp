#include <gtest/gtest.h>

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "ambiente_teste.h"
#include "foundation/fila.h"
#include "foundation/threads.h"

namespace {
void* item(intptr_t v) { return (void*)v; }
}  // namespace

TEST(Fila, OrdemEIndices) {
    Fila f;
    f.put(nullptr);
    EXPECT_EQ(f.length(), 0);
    EXPECT_EQ(f.get(), nullptr);
    EXPECT_EQ(f.peek(), nullptr);
    for (intptr_t i = 1; i <= 5; i++) f.put(item(i));
    EXPECT_EQ(f.peek(2), item(3));
    EXPECT_EQ(f.peek(1), item(2));   // behind the cursor: restarts from the head
    EXPECT_EQ(f[4], item(5));
    EXPECT_EQ(f.peek(5), nullptr);
    EXPECT_EQ(f.peek(-1), nullptr);
    EXPECT_EQ(f.remove(2), item(3));
    EXPECT_EQ(f.remove(4), nullptr);
    EXPECT_EQ(f.length(), 4);
    EXPECT_EQ(f.peek(2), item(4));
    std::vector<intptr_t> saida;
    while (void* v = f.get()) saida.push_back((intptr_t)v);
    EXPECT_EQ(saida, (std::vector<intptr_t>{1, 2, 4, 5}));
    EXPECT_EQ(Fila::length(nullptr), 0);
}

TEST(Fila, RemoveUnicoDeixaVazia) {
    Fila f;
    f.put(item(9));
    EXPECT_EQ(f.remove(0), item(9));
    EXPECT_EQ(f.length(), 0);
    EXPECT_EQ(f.peek(), nullptr);
    f.put(item(1));   // head and tail were reset properly
    EXPECT_EQ(f.get(), item(1));
}

namespace {
struct Troca {
    Fila fila;
    sem_t semaforo;
    int quantidade;
    std::vector<intptr_t> recebidos;
};

void* consumidor(void* arg) {
    Troca* t = (Troca*)arg;
    for (int i = 0; i < t->quantidade; i++) {
        SemaforoAguarda(&t->semaforo);
        t->recebidos.push_back((intptr_t)t->fila.get());
    }
    return nullptr;
}
}  // namespace

TEST(Fila, PassaItensEntreThreadsEmOrdem) {
    Troca t;
    t.quantidade = 2000;
    IniciaSemaforo(&t.semaforo);
    unsigned long id = 0;
    CriaThread(&id, consumidor, &t);
    for (intptr_t i = 1; i <= t.quantidade; i++) {
        t.fila.put(item(i));
        SemaforoAciona(&t.semaforo);
    }
    FimThread(&id);
    FinalizaSemaforo(&t.semaforo);
    ASSERT_EQ((int)t.recebidos.size(), t.quantidade);
    for (int i = 0; i < t.quantidade; i++) ASSERT_EQ(t.recebidos[i], i + 1);
}

namespace {
std::atomic<int> execucoesDesanexadas{0};
void* marca(void*) {
    execucoesDesanexadas++;
    return nullptr;
}
}  // namespace

TEST(Threads, MutexEThreadDesanexada) {
    pthread_mutex_t m;
    EXPECT_EQ(CriaMutex(&m), 0);
    EXPECT_EQ(TrancarMutex(&m), 1);
    EXPECT_EQ(DestrancarMutex(&m), 1);
    EXPECT_EQ(FinalizarMutex(&m), 0);
    // Counted from here: a repeated run finds the count of the last one.
    const int antes = execucoesDesanexadas.load();
    CriaThread(nullptr, marca, nullptr);
    for (int i = 0; i < 500 && execucoesDesanexadas.load() == antes; i++) AguardaMS(2);
    EXPECT_EQ(execucoesDesanexadas.load(), antes + 1);
    EXPECT_GT(GetThreadID(), 0);
}

TEST(Threads, TimeoutsSeguemORelogioInjetado) {
    AmbienteTeste amb("/nonexistent-app/");
    Ambiente* anterior = defineAmbiente(&amb);
    amb.congela(1700000000, 900);
    unsigned long ms = IniciaTimeoutMS();
    EXPECT_EQ(VerificaTimeoutMS(ms, 0), 1);
    EXPECT_EQ(VerificaTimeoutMS(ms, 100), 0);
    AguardaMS(99);
    EXPECT_EQ(VerificaTimeoutMS(ms, 100), 0);
    AguardaMS(1);
    EXPECT_EQ(VerificaTimeoutMS(ms, 100), 1);
    EXPECT_EQ(VerificaTimeout(ms, 200), 1);   // opposite sense: still running

    unsigned long s = IniciaTimeoutSeg();   // now exactly 1700000001.000
    EXPECT_EQ(s, 1700000001ul);
    amb.avanca(1999);
    EXPECT_EQ(VerificaTimeoutSeg(s, 2), 0);
    amb.avanca(1);
    EXPECT_EQ(VerificaTimeoutSeg(s, 2), 1);
    AguardaMS(0);
    EXPECT_EQ(amb.dormido(), 100);
    defineAmbiente(anterior);
}

// Unfreezing the test clock while other threads sleep on it leaves it
// unfrozen: no sleep that began frozen may freeze it again.
TEST(Threads, DescongelarComSonoEmCursoVoltaAoRelogioReal) {
    AmbienteTeste amb("/nonexistent-app/");
    Ambiente* anterior = defineAmbiente(&amb);
    amb.semCederAoDormir();
    int congelados = 0;
    for (int rodada = 0; rodada < 200; rodada++) {
        amb.congela(1700000000);
        std::atomic<bool> ativo{true};
        std::atomic<int> prontos{0};
        std::vector<std::thread> dorminhocos;
        for (int i = 0; i < 4; i++)
            dorminhocos.emplace_back([&] {
                prontos++;
                while (ativo.load()) amb.dorme(1);
            });
        while (prontos.load() < 4) std::this_thread::yield();
        amb.descongela();
        ativo = false;
        for (auto& t : dorminhocos) t.join();
        if (amb.congelado()) congelados++;
    }
    EXPECT_EQ(congelados, 0);
    defineAmbiente(anterior);
}

// The lock with a deadline: a waiter gives up at its deadline while another
// thread holds it, and gets it once released; what the holder wrote before
// letting go is what the next holder reads.
TEST(Threads, TravaComPrazoEsperaAteOPrazoOuALiberacao) {
    TravaComPrazo trava;
    std::unique_lock<TravaComPrazo> dono(trava);
    std::atomic<int> tentativa{-1};
    std::thread outra([&] {
        std::unique_lock<TravaComPrazo> l(trava, std::defer_lock);
        tentativa.store(l.try_lock_for(std::chrono::milliseconds(20)) ? 1 : 0);
    });
    outra.join();
    EXPECT_EQ(tentativa.load(), 0);
    EXPECT_FALSE(trava.try_lock());

    int escrito = 0;
    std::atomic<bool> pegou{false};
    std::thread espera([&] {
        std::unique_lock<TravaComPrazo> l(trava, std::defer_lock);
        if (l.try_lock_for(std::chrono::seconds(30)) && escrito == 7) pegou.store(true);
    });
    escrito = 7;
    dono.unlock();
    espera.join();
    EXPECT_TRUE(pegou.load());
    std::lock_guard<TravaComPrazo> depois(trava);
}
