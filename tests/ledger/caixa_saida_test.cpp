#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ledger/caixa_saida.h"
#include "ledger/processo.h"
#include "support/ambiente_teste.h"

namespace {

class CaixaSaida : public TesteComDiretorio {};

// A child that keeps a receipt in the outbox, sets it aside for a reply
// and dies before its caller took that reply; the parent then gives back
// what gone owners set aside. "donos" made a file first: the child cannot
// take an owner lock.
std::vector<std::string> relatoDeFilhoMorto(const std::string& raiz, const std::string& app, bool semTrava) {
    EXPECT_EQ(mkdir(raiz.c_str(), 0700), 0);
    if (semTrava) {
        FILE* f = fopen((app + "donos").c_str(), "w");
        if (f) fclose(f);
    }
    pid_t p = fork();
    if (p == 0) {
        std::string caminho;
        if (!guardaAutorizado(raiz, "recibo.xml", "<recibo/>", &caminho)) _exit(2);
        const bool semTravaDeFato = identidadeProcesso().compare(0, 9, "semtrava_") == 0;
        if (semTravaDeFato != semTrava) _exit(3);
        if (separaRelatos(raiz, {caminho}).size() != 1) _exit(4);
        _exit(0);
    }
    int st = -1;
    waitpid(p, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    devolveRelatosAusentes(raiz);
    std::vector<std::string> r;
    for (const std::string& a : arquivosAutorizados(raiz)) r.push_back(a.substr(a.find_last_of('/') + 1));
    return r;
}

}  // namespace

// What a reply carried and its caller never took is told again, whether or
// not its process could hold an owner lock (no other process can ever give
// back what a lockless one set aside).
TEST_F(CaixaSaida, RelatoNuncaEntregueVolta) {
    const std::vector<std::string> nomes = relatoDeFilhoMorto(base + "p", app, false);
    EXPECT_NE(std::find(nomes.begin(), nomes.end(), "recibo.xml"), nomes.end());
}

TEST_F(CaixaSaida, RelatoNuncaEntregueDeProcessoSemTravaVolta) {
    const std::vector<std::string> nomes = relatoDeFilhoMorto(base + "p", app, true);
    EXPECT_NE(std::find(nomes.begin(), nomes.end(), "recibo.xml"), nomes.end());
}

// Set aside and delivered, a receipt is gone for good.
TEST_F(CaixaSaida, RelatoEntregueNaoVolta) {
    const std::string pendentes = base + "p";
    ASSERT_EQ(mkdir(pendentes.c_str(), 0700), 0);
    std::string caminho;
    ASSERT_TRUE(guardaAutorizado(pendentes, "recibo.xml", "<recibo/>", &caminho));
    const std::vector<std::string> postos = separaRelatos(pendentes, {caminho});
    ASSERT_EQ(postos.size(), 1u);
    for (const std::string& p : postos) apagaRelatoSeparado(p);
    devolveRelatosAusentes(pendentes);
    for (const std::string& a : arquivosAutorizados(pendentes)) ADD_FAILURE() << a;
    EXPECT_TRUE(existe(pendentes + "/Autorizados"));
}

// A receipt no resend reply carried goes once it is older than the days
// kept; a younger one stays, and what a reply set aside is left to it.
TEST_F(CaixaSaida, RecibosNaoRelatadosVaoDepoisDosDias) {
    const time_t agora = 1718020800;   // 2024-06-10 12:00:00 UTC
    ambiente->congela(agora);
    const std::string pendentes = base + "p";
    ASSERT_EQ(mkdir(pendentes.c_str(), 0700), 0);
    struct Caso {
        const char* nome;
        long long idade;   // seconds
        bool fica;
    } casos[] = {
        {"A.xml", 7LL * 86400 + 1, false}, {"B.xml", 30LL * 86400, false},
        {"C.xml", 7LL * 86400 - 1, true},  {"D.xml", 0, true},
    };
    for (const Caso& c : casos) {
        std::string caminho;
        ASSERT_TRUE(guardaAutorizado(pendentes, c.nome, "<recibo/>", &caminho));
        const time_t t = agora - (time_t)c.idade;
        struct timeval tv[2] = {{t, 0}, {t, 0}};
        utimes(caminho.c_str(), tv);
    }
    std::string separado;
    ASSERT_TRUE(guardaAutorizado(pendentes, "E.xml", "<recibo/>", &separado));
    const std::vector<std::string> postos = separaRelatos(pendentes, {separado});
    ASSERT_EQ(postos.size(), 1u);
    struct timeval velho[2] = {{agora - 90 * 86400, 0}, {agora - 90 * 86400, 0}};
    utimes(postos[0].c_str(), velho);

    EXPECT_EQ(apagaAutorizadosAntigos(pendentes, 7), 2);
    for (const Caso& c : casos) EXPECT_EQ(existe(pendentes + "/Autorizados/" + c.nome), c.fica) << c.nome;
    EXPECT_TRUE(existe(postos[0]));
    EXPECT_EQ(apagaAutorizadosAntigos(pendentes, 7), 0);
    apagaRelatoSeparado(postos[0]);
}
