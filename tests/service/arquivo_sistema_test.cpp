#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "KovrenaFramework.h"
#include "foundation/ambiente.h"
#include "foundation/arquivos.h"
#include "foundation/log.h"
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

// What a file looked like: gone, or its bytes, inode and modification time.
struct Retrato {
    bool existe = false;
    std::string dados;
    ino_t inode = 0;
    struct timespec modificado = {0, 0};
    bool operator==(const Retrato& o) const {
        return existe == o.existe && dados == o.dados && inode == o.inode &&
               modificado.tv_sec == o.modificado.tv_sec && modificado.tv_nsec == o.modificado.tv_nsec;
    }
};

Retrato retrato(const std::string& caminho) {
    Retrato r;
    struct stat st;
    if (stat(caminho.c_str(), &st) != 0) return r;
    r.existe = true;
    r.inode = st.st_ino;
    r.modificado = st.st_mtim;
    if (S_ISREG(st.st_mode)) {
        FILE* f = fopen(caminho.c_str(), "rb");
        if (f) {
            char b[4096];
            for (size_t n; (n = fread(b, 1, sizeof b, f)) > 0;) r.dados.append(b, n);
            fclose(f);
        }
    }
    return r;
}

std::string expandido(const char* nome) {
    char* c = caminho_traduzido(nome);
    std::string r = c ? c : "";
    free(c);
    return r;
}

// The library's own files (the ledger of numbers, the other databases and
// their journals, the keys, the owner locks, every pending store in use) are
// refused under any spelling: the host gets 0, the file stays as it was, and
// the log names it and why. Files of the host beside them are still written.
TEST_F(ArquivoSistema, ArquivosDaPropriaBibliotecaRecusados) {
    const std::string remota1 = raiz + "remota1/", remota2 = raiz + "remota2/";
    ASSERT_EQ(mkdir(remota1.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(remota2.c_str(), 0700), 0);
    // Two contingency folders in turn: the first stays known only through
    // the ledger, which recorded it as a pending folder in use.
    ASSERT_EQ(KovrenaFramework_Configura("DIRETORIO_REMOTO_CONTINGENCIA", remota1.c_str()), 1);
    ASSERT_EQ(KovrenaFramework_ObtemUltimoSequencialNFCe(1), 0);
    ASSERT_EQ(KovrenaFramework_Configura("DIRETORIO_REMOTO_CONTINGENCIA", remota2.c_str()), 1);
    ASSERT_EQ(KovrenaFramework_ObtemUltimoSequencialNFCe(1), 0);
    const std::string pastaBase = diretorio_base_padrao();
    ASSERT_TRUE(existe(app + "ControleSequencial.db"));

    // Something in place wherever the library keeps things, so that an
    // overwrite shows.
    for (const std::string& p : {pastaBase + "DocPendentes/", pastaBase + "DocPendentes/Erro/",
                                 pastaBase + "DocPendentes/Autorizados/", pastaBase + "DocPendentes/trabalho.cfg/",
                                 remota1 + "DocPendentes/", remota2 + "DocPendentes/"})
        mkdir(p.c_str(), 0700);
    for (const std::string& f : {app + "donos/dono_antigo.trava",
                                 pastaBase + "DocPendentes/DOCa.xml", pastaBase + "DocPendentes/lockfile.cfg",
                                 pastaBase + "DocPendentes/Erro/DOCb.xml", remota1 + "DocPendentes/DOCc.xml"})
        if (!existe(f)) escreverArquivo(f, "original " + f);
    ASSERT_EQ(symlink((app + "ControleSequencial.db").c_str(), (raiz + "ligacao.db").c_str()), 0);
    ASSERT_EQ(symlink(app.c_str(), (raiz + "pasta_ligada").c_str()), 0);
    ASSERT_EQ(symlink((remota1 + "DocPendentes").c_str(), (raiz + "pendentes_ligados").c_str()), 0);

    char atual[4096];
    ASSERT_NE(getcwd(atual, sizeof atual), nullptr);
    ASSERT_EQ(chdir(raiz.c_str()), 0);
    struct Volta {
        const char* pasta;
        ~Volta() { (void)!chdir(pasta); }
    } volta{atual};

    struct Caso {
        std::string nome;
        std::string arquivo;   // what must stay as it was
        bool doSQLite = false;  // changed by the database itself: only never replaced
    };
    const std::vector<Caso> casos = {
        {"$APPDIR/ControleSequencial.db", app + "ControleSequencial.db"},
        {"$APPDIR\\ControleSequencial.db-wal", app + "ControleSequencial.db-wal", true},
        {"$APPDIR//./ControleSequencial.db-shm", app + "ControleSequencial.db-shm", true},
        {app + "donos/../ParametroConfiguracao.db", app + "ParametroConfiguracao.db"},
        {"$APPDIR/ParametroConfiguracao.db-journal", app + "ParametroConfiguracao.db-journal"},
        {app + "/ConfigEmpresa.db", app + "ConfigEmpresa.db"},
        {"app/ConfigEmpresa.db-wal", app + "ConfigEmpresa.db-wal"},
        {raiz + "ligacao.db", app + "ControleSequencial.db"},
        {"pasta_ligada/chave_protecao", app + "chave_protecao"},
        {"$APPDIR/senha_chave_privada", app + "senha_chave_privada"},
        {"$APPDIR/donos/dono_antigo.trava", app + "donos/dono_antigo.trava"},
        {"$APPDIR/donos/plantado.trava", app + "donos/plantado.trava"},
        {"$BASEDIR/DocPendentes", pastaBase + "DocPendentes"},
        {"$BASEDIR/DocPendentes/DOCa.xml", pastaBase + "DocPendentes/DOCa.xml"},
        {"$BASEDIR\\DocPendentes\\DOCplantado.xml", pastaBase + "DocPendentes/DOCplantado.xml"},
        {"$BASEDIR/DocPendentes/lockfile.cfg", pastaBase + "DocPendentes/lockfile.cfg"},
        {"$BASEDIR/DocPendentes/Erro/DOCb.xml", pastaBase + "DocPendentes/Erro/DOCb.xml"},
        {"$BASEDIR/DocPendentes/Autorizados/DOCd.xml", pastaBase + "DocPendentes/Autorizados/DOCd.xml"},
        {"$BASEDIR/DocPendentes/trabalho.cfg/DOCe.xml", pastaBase + "DocPendentes/trabalho.cfg/DOCe.xml"},
        {remota2 + "DocPendentes/DOCplantado.xml", remota2 + "DocPendentes/DOCplantado.xml"},
        {remota1 + "DocPendentes/DOCc.xml", remota1 + "DocPendentes/DOCc.xml"},
        {"pendentes_ligados/DOCplantado.xml", remota1 + "DocPendentes/DOCplantado.xml"},
    };
    std::vector<Retrato> antes;
    for (const Caso& c : casos) antes.push_back(retrato(c.arquivo));
    char texto[] = "<Documento>plantado</Documento>";
    for (size_t i = 0; i < casos.size(); i++) {
        SCOPED_TRACE(casos[i].nome);
        EXPECT_EQ(KovrenaFramework_ArquivoSistema(casos[i].nome.c_str(), texto), 0);
        const Retrato depois = retrato(casos[i].arquivo);
        if (casos[i].doSQLite)
            EXPECT_TRUE(depois.existe == antes[i].existe && depois.inode == antes[i].inode);
        else
            EXPECT_TRUE(depois == antes[i]);
    }
    // The ledger still opens and answers.
    EXPECT_EQ(KovrenaFramework_ObtemUltimoSequencialNFCe(1), 0);

    // The host's files beside them, and names that only look alike.
    for (const std::string& nome : {std::string("$BASEDIR/sistema.txt"), std::string("$APPDIR/ControleSequencial.txt"),
                                    std::string("$BASEDIR/DocPendentesCopia.xml"), std::string("$APPDIR/donos2"),
                                    remota2 + "leiame.txt"}) {
        SCOPED_TRACE(nome);
        EXPECT_EQ(KovrenaFramework_ArquivoSistema(nome.c_str(), texto), 1);
        EXPECT_EQ(lerArquivo(expandido(nome.c_str())), texto);
    }

    Logger.sincroniza();
    const std::string log = logs(pastaBase);
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(ocorrencias(log, "gravaArquivoSistema - " + c.nome + " recusado: e "), 1);
    }
    EXPECT_NE(log.find("recusado: e banco de dados da biblioteca (ControleSequencial.db)"), std::string::npos);
    EXPECT_NE(log.find("recusado: e armazem de documentos pendentes da biblioteca (" + remota1 + "DocPendentes)"),
              std::string::npos);
}

}  // namespace
