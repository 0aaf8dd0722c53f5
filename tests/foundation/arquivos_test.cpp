/*
 * Checks the file layer against a real folder: paths that start with a macro, writes that either
 * land whole or change nothing, links, devices, folder listings, file dates,
 * one-file-per-parameter storage and a compression round trip. The library is mostly called with
 * "$BASEDIR/..." paths, while the expected state is set up and read back through the real path in
 * base, so a mistake in macro expansion can't hide itself. Failures are provoked for real, with a
 * file-size limit, a full device or a looping link, and the old content and folder entries are
 * checked afterwards. The compression test needs no folder and runs without the fixture.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ambiente_teste.h"
#include "limite_arquivo.h"
#include "foundation/arquivos.h"
#include "foundation/fila.h"
#include "foundation/texto.h"

class Arquivos : public TesteComDiretorio {};

// A macro takes the separators after it along, as base already ends in one: "$BASEDIR//a.txt"
// gives base + "a.txt". Later backslashes become slashes only in a path that starts with a macro;
// "/tmp/a\b" comes back unchanged.
TEST_F(Arquivos, ExpansaoDeMacros) {
    struct Caso {
        const char* entrada;
        std::string esperado;
    } casos[] = {
        {"$BASEDIR/a.txt", base + "a.txt"},
        {"$BASEDIR\\a.txt", base + "a.txt"},
        {"$BASEDIR//a.txt", base + "a.txt"},
        {"$BASEDIR\\debug\\x.xsd", base + "debug/x.xsd"},
        {"$APPDIR\\ParametroConfiguracao.db", app + "ParametroConfiguracao.db"},
        {"/tmp/a\\b", "/tmp/a\\b"},
        {"relativo.txt", "relativo.txt"},
    };
    for (const auto& c : casos) EXPECT_EQ(toma(caminho_traduzido(c.entrada)), c.esperado) << c.entrada;
    EXPECT_EQ(caminho_traduzido(nullptr), nullptr);

    // With no base set, the macro and its separator vanish and a relative name is left. From here
    // on the base is no longer the fixture's folder, so checks that need its files can't follow in
    // this test.
    configura_diretorio_base_padrao(nullptr);
    EXPECT_EQ(toma(caminho_traduzido("$BASEDIR\\a.txt")), "a.txt");
    // A missing final separator is added, while one already there, slash or backslash, is kept and
    // not doubled.
    configura_diretorio_base_padrao((char*)"/data/fw");
    EXPECT_STREQ(diretorio_base_padrao(), "/data/fw/");
    configura_diretorio_base_padrao((char*)"/data/fw/");
    EXPECT_STREQ(diretorio_base_padrao(), "/data/fw/");
    configura_diretorio_base_padrao((char*)"C:\\fw\\");
    EXPECT_STREQ(diretorio_base_padrao(), "C:\\fw\\");
}

TEST_F(Arquivos, LerEGravar) {
    // Length 0 means the text is measured up to its NUL, hence 5 for "hello".
    EXPECT_EQ(grava_dados_arquivo("$BASEDIR/a.txt", "hello", 0), 5);
    int n = -1;
    EXPECT_EQ(toma(pega_dados_arquivo("$BASEDIR/a.txt", &n, true)), "hello");
    EXPECT_EQ(n, 5);
    EXPECT_EQ(grava_dados_arquivo("$BASEDIR/a.txt", "xy\0z", 4), 4);   // explicit length, NUL inside
    EXPECT_EQ(lerArquivo(base + "a.txt"), std::string("xy\0z", 4));
    // Null data writes nothing even with a length given, and must not leave an empty file behind.
    EXPECT_EQ(grava_dados_arquivo("$BASEDIR/b.txt", nullptr, 3), 0);
    EXPECT_FALSE(existe(base + "b.txt"));

    escreverArquivo(base + "vazio", "");
    // An empty file and a missing one both give size 0; only the pointer tells them apart. The
    // empty one returns a buffer holding just the terminator, which the caller frees.
    char* vazio = pega_dados_arquivo("$BASEDIR/vazio", &n, false);
    ASSERT_NE(vazio, nullptr);
    EXPECT_EQ(vazio[0], 0);
    EXPECT_EQ(n, 0);
    free(vazio);
    EXPECT_EQ(pega_dados_arquivo("$BASEDIR/nao-existe", &n, true), nullptr);
    EXPECT_EQ(n, 0);

    EXPECT_EQ(existe_arquivo("$BASEDIR/a.txt", true), 1);
    EXPECT_EQ(existe_arquivo("$BASEDIR/", false), 1);   // fopen opens directories too
    EXPECT_EQ(is_arquivo("$BASEDIR/"), 0);
    EXPECT_EQ(is_arquivo("$BASEDIR/a.txt"), 1);
    // Success is 0 for a move but 1 for a removal, where 0 means there was nothing to remove.
    EXPECT_EQ(move_arquivo("$BASEDIR/a.txt", "$BASEDIR/c.txt"), 0);
    EXPECT_EQ(remove_arquivo("$BASEDIR/c.txt"), 1);
    EXPECT_EQ(remove_arquivo("$BASEDIR/c.txt"), 0);
}

TEST_F(Arquivos, GravacaoNaoDeixaArquivoPelaMetade) {
    // A disk that fills up mid-write (simulated with a file-size limit) must
    // leave the old content whole and no temporary file behind.
    ASSERT_EQ(grava_dados_arquivo("$BASEDIR/doc.xml", "<Documento>1</Documento>", 0), 24);
    // 11 + 10000 + 12 = 10023 bytes, far over the limit of 40 below, while the 24 bytes of the old
    // document fit under it.
    std::string novo = "<Documento>" + std::string(10000, '2') + "</Documento>";   // past stdio's buffer
    int escrito;
    {
        // The inner block ends the limit before the checks run. If it were not active, the write
        // would succeed and the test would prove nothing about short writes.
        LimiteTamanhoArquivo limite(40);
        ASSERT_TRUE(limite.ativo);
        escrito = grava_dados_arquivo("$BASEDIR/doc.xml", novo.c_str(), 0);
    }
    EXPECT_EQ(escrito, 0);   // a short write is a failure, never a partial count
    EXPECT_EQ(lerArquivo(base + "doc.xml"), "<Documento>1</Documento>");
    Fila* lista = le_diretorio("$BASEDIR");
    EXPECT_EQ(lista->length(), 3);   // ".", "..", "doc.xml"
    ApagaListaGenerica(lista);
}

// Without the sync (debug copies) a write is still whole or nothing, and the
// file is its owner's only.
TEST_F(Arquivos, GravacaoSemSincroniaTambemInteira) {
    ASSERT_EQ(grava_dados_arquivo_sem_sincronia("$BASEDIR/img.bmp", "BM1", 0), 3);
    ASSERT_EQ(grava_dados_arquivo_sem_sincronia("$BASEDIR/img.bmp", "BM22", 0), 4);   // replaced
    EXPECT_EQ(lerArquivo(base + "img.bmp"), "BM22");
    struct stat st;
    ASSERT_EQ(stat((base + "img.bmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    int escrito;
    {
        LimiteTamanhoArquivo limite(40);
        ASSERT_TRUE(limite.ativo);
        // The temporary string lives until the end of the full expression, so its c_str() stays
        // valid during the call.
        escrito = grava_dados_arquivo_sem_sincronia("$BASEDIR/img.bmp", std::string(10000, 'x').c_str(), 0);
    }
    EXPECT_EQ(escrito, 0);
    EXPECT_EQ(lerArquivo(base + "img.bmp"), "BM22");
    Fila* lista = le_diretorio("$BASEDIR");
    EXPECT_EQ(lista->length(), 3);   // ".", "..", "img.bmp"
    ApagaListaGenerica(lista);
}

// A debug copy is rewritten in place (the same file: no new inode, no rename
// over it), cut when shorter, owner-only whatever was there; a link is not
// followed.
TEST_F(Arquivos, CopiaDepuracaoReescritaNoLugar) {
    const std::string img = base + "img.bmp";
    ASSERT_EQ(grava_dados_arquivo("$BASEDIR/img.bmp", "BM-ANTIGO-E-LONGO", 0), 17);
    // Opened to group and others on purpose, so that the 0600 seen afterwards must come from the
    // rewrite.
    ASSERT_EQ(chmod(img.c_str(), 0644), 0);
    struct stat antes, depois;
    ASSERT_EQ(stat(img.c_str(), &antes), 0);
    // Four bytes with a NUL inside and no terminator, so the length has to be passed. The file
    // shrinks from 17 bytes to 4, and leftover old bytes would show in the comparison.
    const char curto[] = {'B', 'M', 0, 1};
    ASSERT_EQ(grava_copia_depuracao("$BASEDIR/img.bmp", curto, 4), 4);
    ASSERT_EQ(stat(img.c_str(), &depois), 0);
    EXPECT_EQ(depois.st_ino, antes.st_ino);
    EXPECT_EQ(depois.st_mode & 0777, 0600u);
    EXPECT_EQ(lerArquivo(img), std::string(curto, 4));
    ASSERT_EQ(symlink(img.c_str(), (base + "ligacao.bmp").c_str()), 0);
    EXPECT_EQ(grava_copia_depuracao("$BASEDIR/ligacao.bmp", "BM", 0), 0);
    EXPECT_EQ(lerArquivo(img), std::string(curto, 4));
}

// A rewrite keeps what the host set up: the mode of a file that exists, the
// umask for a new one, and a link, which is written through. Owner-only
// writes (keys, debug copies) give 0600 whatever was there.
TEST_F(Arquivos, GravacaoMantemModoELigacao) {
    // A new file gets 0666 less the umask: 0666 & ~027 = 0640. An existing one ignores the umask,
    // so 0664 survives under 077.
    struct Caso {
        const char* nome;
        int antes;          // mode of the file already there; -1 none
        mode_t mascara;     // umask in force
        bool ligacao;       // the name is a link to alvo/arquivo
        bool privado;
        unsigned esperado;  // mode of the file afterwards
    } casos[] = {
        {"existente 0644", 0644, 077, false, false, 0644},
        {"existente 0640", 0640, 022, false, false, 0640},
        {"novo, umask 022", -1, 022, false, false, 0644},
        {"novo, umask 027", -1, 027, false, false, 0640},
        {"ligacao para existente", 0664, 077, true, false, 0664},
        {"ligacao sem alvo", -1, 022, true, false, 0644},
        {"privado sobre 0644", 0644, 022, false, true, 0600},
        {"privado novo", -1, 0, false, true, 0600},
    };
    // The umask belongs to the whole process. umask(022) returns the previous value, which the
    // destructor puts back even when an ASSERT leaves the test early.
    struct Volta {
        mode_t mascara;
        ~Volta() { umask(mascara); }
    } volta{umask(022)};
    ASSERT_EQ(mkdir((base + "alvo").c_str(), 0700), 0);
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const std::string nome = base + "f.txt", arquivo = base + "alvo/arquivo";
        // The name may be a link left by the previous case. unlink removes the link itself, so the
        // target needs its own removal.
        unlink(nome.c_str());
        unlink(arquivo.c_str());
        const std::string& real = c.ligacao ? arquivo : nome;
        if (c.antes >= 0) {
            escreverArquivo(real, "antigo");
            ASSERT_EQ(chmod(real.c_str(), (mode_t)c.antes), 0);
        }
        if (c.ligacao) {
            // A relative target is resolved from the folder that holds the link, so this reaches
            // base + "alvo/arquivo".
            ASSERT_EQ(symlink("alvo/arquivo", nome.c_str()), 0);
        }
        umask(c.mascara);
        int escrito = c.privado ? grava_dados_arquivo_privado("$BASEDIR/f.txt", "novo", 0)
                                : grava_dados_arquivo("$BASEDIR/f.txt", "novo", 0);
        // Back to 022 before anything can fail, so the case's mask covers only the write under
        // test.
        umask(022);
        EXPECT_EQ(escrito, 4);
        EXPECT_EQ(lerArquivo(real), "novo");
        struct stat st;
        // lstat looks at the name itself, to see whether the link survived; the stat below looks
        // at the file that received the data.
        ASSERT_EQ(lstat(nome.c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode) != 0, c.ligacao);
        ASSERT_EQ(stat(real.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.esperado);
        // Nothing left beside it in either folder.
        for (const char* pasta : {"$BASEDIR", "$BASEDIR/alvo"}) {
            Fila* lista = le_diretorio(pasta);
            // The base folder holds ".", "..", "alvo" and "f.txt". "alvo" holds "arquivo" only in
            // the link cases, so one entry more means a leftover temporary file.
            const int entradas = std::string(pasta) == "$BASEDIR" ? 4 : (c.ligacao ? 3 : 2);   // with "." and ".."
            EXPECT_EQ(lista->length(), entradas) << pasta;
            ApagaListaGenerica(lista);
        }
    }
}

// An owner-only file never goes through a link at its name, whatever the
// link names: the write replaces the link and the read refuses it.
TEST_F(Arquivos, PrivadoNaoSegueLigacao) {
    ASSERT_EQ(mkdir((base + "pasta").c_str(), 0700), 0);
    escreverArquivo(base + "vitima", "intacta");
    struct Caso {
        const char* nome;
        const char* alvo;
    } casos[] = {{"para arquivo", "vitima"}, {"para pasta", "pasta"}};
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const std::string nome = base + "privado.xml";
        // On the second turn this removes the regular file that the first one left in place of its
        // link.
        unlink(nome.c_str());
        ASSERT_EQ(symlink(c.alvo, nome.c_str()), 0);
        int tamanho = -1;
        // The refused read also sets the size to 0, which the starting value of -1 makes visible.
        EXPECT_EQ(pega_dados_arquivo_privado("$BASEDIR/privado.xml", &tamanho), nullptr);
        EXPECT_EQ(tamanho, 0);
        EXPECT_EQ(grava_dados_arquivo_privado("$BASEDIR/privado.xml", "novo", 0), 4);
        struct stat st;
        ASSERT_EQ(lstat(nome.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(toma(pega_dados_arquivo_privado("$BASEDIR/privado.xml", &tamanho)), "novo");
        EXPECT_EQ(tamanho, 4);
    }
    // Checked after both cases: replacing the link must leave the file and the folder it named
    // untouched.
    EXPECT_EQ(lerArquivo(base + "vitima"), "intacta");
    EXPECT_TRUE(existe_diretorio("$BASEDIR/pasta"));
}

// A link that leads back to itself is refused, and left as it was.
TEST_F(Arquivos, LigacaoEmCicloNaoEGravada) {
    const std::string nome = base + "ciclo";
    ASSERT_EQ(symlink("ciclo", nome.c_str()), 0);
    EXPECT_EQ(grava_dados_arquivo("$BASEDIR/ciclo", "x", 0), 0);
    struct stat st;
    // stat would fail on a link that loops; lstat can still describe it.
    ASSERT_EQ(lstat(nome.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(Arquivos, GravacaoEmDispositivoEscreveNoLugar) {
    // The device must be written directly: a temporary file renamed over the name would put a
    // regular file in its place.
    EXPECT_EQ(grava_dados_arquivo("/dev/null", "abc", 0), 3);
    // A device that takes nothing fails whole.
    if (existe("/dev/full")) {
        EXPECT_EQ(grava_dados_arquivo("/dev/full", "abc", 0), 0);
    }
}

// The two lines take 14 bytes, so under the limit of 30 only 16 of the 100 new bytes fit. Those
// must be cut off again, leaving the log as it was.
TEST_F(Arquivos, AcrescimoCurtoVoltaAoTamanhoAntigo) {
    ASSERT_EQ(anexa_dados_arquivo("$BASEDIR/log.txt", "linha1\n", 0), 7);
    ASSERT_EQ(anexa_dados_arquivo("$BASEDIR/log.txt", "linha2\n", 0), 7);
    int escrito;
    {
        LimiteTamanhoArquivo limite(30);
        ASSERT_TRUE(limite.ativo);
        escrito = anexa_dados_arquivo("$BASEDIR/log.txt", std::string(100, 'x').c_str(), 0);
    }
    EXPECT_EQ(escrito, 0);
    EXPECT_EQ(lerArquivo(base + "log.txt"), "linha1\nlinha2\n");
}

TEST_F(Arquivos, Diretorios) {
    cria_diretorio("$BASEDIR/DocPendentes");
    EXPECT_EQ(existe_diretorio("$BASEDIR/DocPendentes"), 1);
    struct stat st;
    ASSERT_EQ(stat((base + "DocPendentes").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    cria_diretorio("$BASEDIR/DocPendentes/x");
    escreverArquivo(base + "DocPendentes/b", "1");
    escreverArquivo(base + "DocPendentes/a", "2");
    // "b" was created before "a", so the expected order shows that the listing is sorted by name.
    // The names are copied into strings before the list is released.
    Fila* lista = le_diretorio("$BASEDIR/DocPendentes");
    std::vector<std::string> nomes;
    for (int i = 0; i < lista->length(); i++) nomes.push_back((const char*)lista->peek(i));
    ApagaListaGenerica(lista);
    EXPECT_EQ(nomes, (std::vector<std::string>{".", "..", "a", "b", "x"}));

    contexto_diretorio ctx;
    // A missing folder is not an error here: the call gives 0 and the context simply has no
    // entries. A null path gives -1.
    EXPECT_EQ(le_diretorio(&ctx, "$BASEDIR/nao-existe"), 0);
    EXPECT_EQ(entrada_diretorio(&ctx), nullptr);
    finaliza_contexto_diretorio(&ctx);
    EXPECT_EQ(le_diretorio(&ctx, nullptr), -1);

    remove_diretorio("$BASEDIR/DocPendentes/x");
    EXPECT_EQ(existe_diretorio("$BASEDIR/DocPendentes/x"), 0);
    remove_diretorio("$BASEDIR/DocPendentes");   // not empty: stays
    EXPECT_EQ(existe_diretorio("$BASEDIR/DocPendentes"), 1);
}

TEST_F(Arquivos, PropriedadesEDatas) {
    // The dates are printed in local time, so the zone is fixed: 1710508830 is 13:20:30 on
    // 15/03/2024 in UTC.
    FusoHorario tz("UTC");
    escreverArquivo(base + "f", "x");
    // The first entry is the access time and the second the modification time. The creation time
    // can't be set this way, so only its label is checked below.
    struct timespec tempos[2] = {{1710508830, 0}, {1710508830, 0}};
    utimensat(AT_FDCWD, (base + "f").c_str(), tempos, 0);
    EXPECT_EQ(toma(modificacao_arquivo("$BASEDIR/f")), "15/03/2024 13:20:30");
    EXPECT_EQ(modificacao_arquivo("$BASEDIR/nada"), nullptr);
    std::string prop = toma(imprime_propriedades_arquivo("$BASEDIR/f"));
    EXPECT_NE(prop.find(" - Modif.: 15/03/2024 13:20:30 - Acesso: 15/03/2024 13:20:30"), std::string::npos) << prop;
    EXPECT_EQ(prop.rfind("Criação: ", 0), 0u);
}

TEST_F(Arquivos, ParametrosLegados) {
    // A parameter lives in a file of the base folder named "kvfreg_" plus its name, and the final
    // newline is dropped on reading.
    escreverArquivo(base + "kvfreg_diretorio", "/srv/fw\n");
    EXPECT_EQ(toma(leParamRegistro("diretorio")), "/srv/fw");
    EXPECT_EQ(leParamRegistro("ausente"), nullptr);
    EXPECT_EQ(leParamRegistro("../../etc/passwd"), nullptr);
    EXPECT_EQ(escreveParamRegistroArquivo("serie", "1"), 1);
    EXPECT_EQ(lerArquivo(base + "kvfreg_serie"), "1");
    // The registry-style calls return 0 here, unlike the file form above, which returns 1 once the
    // value is stored.
    EXPECT_EQ(EscreveRegistro("SOFTWARE\\Dalmure\\Registros\\", "a", "b"), 0);
    EXPECT_EQ(ApagaRegistro("SOFTWARE\\Dalmure\\Registros\\", "a"), 0);
}

TEST_F(Arquivos, EsquemasPresentes) {
    EXPECT_EQ(arquivosXsdValidacaoExistem(), 0);
    cria_diretorio("$BASEDIR/debug");
    // Two of the three schemas are not enough; the answer turns to 1 only when the third is there.
    for (const char* n : {"leiauteNFe_v4.00.xsd", "tiposBasico_v4.00.xsd"}) escreverArquivo(base + "debug/" + n, "x");
    EXPECT_EQ(arquivosXsdValidacaoExistem(), 0);
    escreverArquivo(base + "debug/xmldsig-core-schema_v1.01.xsd", "x");
    EXPECT_EQ(arquivosXsdValidacaoExistem(), 1);
}

TEST(Compressao, IdaEVolta) {
    // 5003 bytes, nearly all the same letter, so the compressed form is sure to be shorter.
    std::string texto(5000, 'a');
    texto += "fim";
    unsigned char* z = nullptr;
    unsigned long nz = zipmsg((const unsigned char*)texto.data(), texto.size(), &z);
    ASSERT_GT(nz, 0u);
    EXPECT_LT(nz, texto.size());
    unsigned char* d = nullptr;
    unsigned long nd = dzipmsg(z, nz, &d);
    ASSERT_EQ(nd, texto.size());
    EXPECT_EQ(std::string((char*)d, nd), texto);
    free(d);
    // One inverted byte in the middle must make decompression report 0 instead of returning
    // altered text. z is changed in place and read again, so it is freed last.
    z[nz / 2] ^= 0xff;
    EXPECT_EQ(dzipmsg(z, nz, &d), 0u);
    free(z);
}
