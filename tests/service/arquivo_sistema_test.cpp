#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "KovrenaFramework.h"
#include "foundation/ambiente.h"
#include "limite_arquivo.h"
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
    int r;
    {
        LimiteTamanhoArquivo limite(40);
        ASSERT_TRUE(limite.ativo);
        r = KovrenaFramework_ArquivoSistema(nome.c_str(), &grande[0]);
    }

    EXPECT_EQ(r, 0);
    EXPECT_EQ(lerArquivo(nome), "conteudo antigo");
}

// Before start-up the directories are unknown: a name under a path macro is
// refused instead of landing in the working directory. Once they are known
// the same names reach them.
TEST_F(ArquivoSistema, MacroSoComODiretorioConhecido) {
    char atual[4096];
    ASSERT_NE(getcwd(atual, sizeof atual), nullptr);
    ASSERT_EQ(chdir(raiz.c_str()), 0);
    struct Volta {
        const char* pasta;
        ~Volta() { (void)!chdir(pasta); }
    } volta{atual};

    char texto[] = "dados do host";
    struct Caso {
        const char* nome;
        const char* arquivo;   // where it lands once the directories are known
    } casos[] = {{"$BASEDIR/sistema.txt", "base/sistema.txt"}, {"$APPDIR\\sistema.cfg", "app/sistema.cfg"}};
    diretorios().defineBase(nullptr);
    diretorios().defineAplicacao(nullptr);
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(KovrenaFramework_ArquivoSistema(c.nome, texto), 0);
        EXPECT_FALSE(existe(raiz + "sistema.txt"));
        EXPECT_FALSE(existe(raiz + "sistema.cfg"));
    }
    diretorios().defineBase(base.c_str());
    diretorios().defineAplicacao(app.c_str());
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(KovrenaFramework_ArquivoSistema(c.nome, texto), 1);
        EXPECT_EQ(lerArquivo(raiz + c.arquivo), texto);
    }
    // A plain relative name is the host's own choice.
    EXPECT_EQ(KovrenaFramework_ArquivoSistema("relativo.txt", texto), 1);
    EXPECT_EQ(lerArquivo(raiz + "relativo.txt"), texto);
}

// A host file reached through a link keeps the link, and the file its mode:
// the host, not the library, decides who reads it.
TEST_F(ArquivoSistema, LigacaoEModoDoHostMantidos) {
    const std::string alvo = raiz + "host.cfg", nome = raiz + "sistema.cfg";
    escreverArquivo(alvo, "antigo");
    ASSERT_EQ(chmod(alvo.c_str(), 0644), 0);
    ASSERT_EQ(symlink(alvo.c_str(), nome.c_str()), 0);
    char texto[] = "novo";
    EXPECT_EQ(KovrenaFramework_ArquivoSistema(nome.c_str(), texto), 1);
    struct stat st;
    ASSERT_EQ(lstat(nome.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(lerArquivo(alvo), "novo");
    ASSERT_EQ(stat(alvo.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
