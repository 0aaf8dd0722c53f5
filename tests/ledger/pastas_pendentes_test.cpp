// The pending folders a process used: what an earlier one still holds is
// carried into the one in force, send marks following their files, unless a
// live process still uses it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config/teste_config.h"
#include "ledger/livro_numeros.h"
#include "ledger/marca_envio.h"
#include "ledger/pastas_pendentes.h"
#include "ledger/processo.h"

namespace {

class PastasPendentes : public TesteConfig {
protected:
    std::string anterior, atual;
    void SetUp() override {
        TesteConfig::SetUp();
        anterior = raiz + "antes/DocPendentes";
        atual = raiz + "agora/DocPendentes";
        for (const std::string& p : {raiz + "antes", anterior, anterior + "/Autorizados", anterior + "/Erro",
                                     raiz + "agora", atual})
            ASSERT_EQ(mkdir(p.c_str(), 0700), 0) << p;
    }
    // A document of the earlier folder marked as sent (its number's row).
    void marca(const std::string& caminho, const char* hash) {
        LinhaLivro l;
        l.chaveSerie = "SERIE";
        l.numero = 7;
        l.tipo = LIVRO_NFCE;
        l.emissor = "12345678000195";
        l.ambiente = 2;
        l.serie = "1";
        ASSERT_TRUE(marcaArquivo(caminho.c_str(), hash, l));
    }
};

}  // namespace

TEST_F(PastasPendentes, AnteriorLevadaComMarcasEEsquecida) {
    ASSERT_TRUE(lembraPastaPendentes(anterior));
    escreverArquivo(anterior + "/d1.xml", "<Documento>1</Documento>");
    escreverArquivo(anterior + "/d2.xml", "<Documento>2</Documento>");
    escreverArquivo(anterior + "/Autorizados/CHAVE.xml", "<recibo/>");
    escreverArquivo(anterior + "/Erro/NumeroSemDocumento_65.xml", "<inutilizar/>");
    escreverArquivo(anterior + "/lockfile.cfg", "");   // the store's lock stays with its folder
    marca(anterior + "/d2.xml", "hash-d2");

    std::vector<PastaLevada> r = levaPastasAnteriores(atual);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].de, anterior);
    EXPECT_EQ(r[0].levados, 4);
    EXPECT_EQ(r[0].mantidos, 0);
    EXPECT_EQ(lerArquivo(atual + "/d1.xml"), "<Documento>1</Documento>");
    EXPECT_EQ(lerArquivo(atual + "/Autorizados/CHAVE.xml"), "<recibo/>");
    EXPECT_EQ(lerArquivo(atual + "/Erro/NumeroSemDocumento_65.xml"), "<inutilizar/>");
    for (const char* f : {"/d1.xml", "/d2.xml", "/Autorizados/CHAVE.xml", "/Erro/NumeroSemDocumento_65.xml"})
        EXPECT_FALSE(existe(anterior + f)) << f;
    EXPECT_TRUE(existe(anterior + "/lockfile.cfg"));
    EXPECT_FALSE(existe(atual + "/lockfile.cfg"));
    // The mark went with its file: asked for by key there, never sent blind.
    EXPECT_TRUE(envioMarcado((atual + "/d2.xml").c_str(), "hash-d2"));
    EXPECT_FALSE(envioMarcado((anterior + "/d2.xml").c_str(), "hash-d2"));
    // Emptied, the earlier folder is forgotten; the one in force is never carried.
    ASSERT_TRUE(lembraPastaPendentes(atual));
    EXPECT_TRUE(levaPastasAnteriores(atual).empty());
    EXPECT_TRUE(existe(atual + "/d1.xml"));
}

// A name the folder in force already uses for another content stays where
// it is (and the folder stays known); the same content is a carry cut
// short, finished.
TEST_F(PastasPendentes, NomeTomadoFicaNaAnterior) {
    ASSERT_TRUE(lembraPastaPendentes(anterior));
    escreverArquivo(anterior + "/igual.xml", "<Documento>i</Documento>");
    escreverArquivo(atual + "/igual.xml", "<Documento>i</Documento>");
    escreverArquivo(anterior + "/outro.xml", "<Documento>velho</Documento>");
    escreverArquivo(atual + "/outro.xml", "<Documento>novo</Documento>");
    std::vector<PastaLevada> r = levaPastasAnteriores(atual);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].levados, 1);
    EXPECT_EQ(r[0].mantidos, 1);
    EXPECT_FALSE(existe(anterior + "/igual.xml"));
    EXPECT_EQ(lerArquivo(anterior + "/outro.xml"), "<Documento>velho</Documento>");
    EXPECT_EQ(lerArquivo(atual + "/outro.xml"), "<Documento>novo</Documento>");
    ASSERT_EQ(levaPastasAnteriores(atual).size(), 1u);   // still known, still reported
}

// A folder another live process uses is its own: carried only once that
// process is gone.
TEST_F(PastasPendentes, PastaDeOutroProcessoVivoFica) {
    escreverArquivo(anterior + "/d1.xml", "<Documento>1</Documento>");
    int sinal[2];
    ASSERT_EQ(pipe(sinal), 0);
    pid_t filho = fork();
    if (filho == 0) {
        close(sinal[0]);
        const char ok = lembraPastaPendentes(anterior) ? '1' : '0';
        if (write(sinal[1], &ok, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    close(sinal[1]);
    char ok = 0;
    ASSERT_EQ(read(sinal[0], &ok, 1), 1);
    close(sinal[0]);
    EXPECT_EQ(ok, '1');
    EXPECT_TRUE(levaPastasAnteriores(atual).empty());
    EXPECT_TRUE(existe(anterior + "/d1.xml"));
    kill(filho, SIGKILL);
    waitpid(filho, nullptr, 0);
    std::vector<PastaLevada> r = levaPastasAnteriores(atual);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].levados, 1);
    EXPECT_TRUE(existe(atual + "/d1.xml"));
}
