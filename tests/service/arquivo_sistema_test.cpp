#include <signal.h>
#include <sys/resource.h>

#include <string>

#include "KovrenaFramework.h"
#include "teste_servico.h"

namespace {

using ArquivoSistema = TesteServico;

// A disk that fills up mid-write (a file-size limit stands in for it): the
// host is told the write failed and the file keeps its old content.
TEST_F(ArquivoSistema, DiscoCheioDaFalhaEGuardaOConteudoAntigo) {
    std::string nome = raiz + "sistema.txt";
    char antigo[] = "conteudo antigo";
    ASSERT_EQ(KovrenaFramework_ArquivoSistema(nome.c_str(), antigo), 1);

    std::string grande(10000, 'n');   // past stdio's buffer, so the write itself comes up short
    struct rlimit limiteAntigo;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limiteAntigo), 0);
    void (*sinalAntigo)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit limite = limiteAntigo;
    limite.rlim_cur = 40;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limite), 0);
    int r = KovrenaFramework_ArquivoSistema(nome.c_str(), &grande[0]);
    setrlimit(RLIMIT_FSIZE, &limiteAntigo);
    signal(SIGXFSZ, sinalAntigo);

    EXPECT_EQ(r, 0);
    EXPECT_EQ(lerArquivo(nome), "conteudo antigo");
}

}  // namespace
