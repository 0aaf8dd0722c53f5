/*
 * Tests the store of pending documents, first as a single folder and then as several root folders
 * under one manager. A document is written together with its parameters under a checked name,
 * listed from disk, and split back into its two parts when read. The manager gathers documents
 * from its roots in order, the pending folder first, and identifies them by a hash of the stored
 * content. Removing a document or moving it to an error subfolder goes by that hash, and the tests
 * gather again after changing files so that the manager works from the current contents.
 */
#include <stdlib.h>

#include <memory>
#include <string>
#include <thread>
#include <atomic>

#include "foundation/criptografia.h"
#include "ledger/gerencia_grupos.h"
#include "ledger/grupo_documentos.h"
#include "teste_pendentes.h"

namespace {

using ArmazenamentoPendentes = TestePendentes;

const char* const CHAVE = "NFe35240112345678000199650010000001231000001234";

// Gives the hash part of the fallback file name. It covers the document's text alone, without the
// parameters or the wrapper stored around it.
std::string md5Texto(const std::string& t) {
    return toma(str2md5(t.c_str(), (int)t.size()));
}

TEST_F(ArmazenamentoPendentes, NomesDeForaFicamDentroDaPastaComNomeSeguro) {
    struct Caso {
        std::string nome;
        std::string esperado;   // "" = "DOC" + MD5 of the text + ".xml"
    };
    // The slash would turn this name into a path inside a folder "ab", so a hash of this form
    // cannot serve as a file name.
    std::string hashComBarra = "ab/cd+ef0123456789ABCDEFabcdef0123456789xy=";
    // An accepted name keeps its extension or gains ".xml". A refused one is replaced whole, not
    // trimmed: "a/b" is the case with i = 4, so the text <doc n="4"/> is stored under "DOC", its
    // MD5 and ".xml". Refused are path parts, an empty name, control bytes, a second dot, the cfg
    // extension and 600 characters, beyond the 255 bytes common file systems allow.
    const Caso casos[] = {
        {CHAVE, std::string(CHAVE) + ".xml"},
        {"x.json", "x.json"},
        {"CFe123_a-b", "CFe123_a-b.xml"},
        {"../x", ""},
        {"a/b", ""},
        {"", ""},
        {"..", ""},
        {std::string(600, 'a'), ""},
        {hashComBarra, ""},
        {"a\x01" "b", ""},
        {"a.b.c", ""},
        {"grupo.cfg", ""},
    };
    int i = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE("nome [" + c.nome + "]");
        // The folder is gone at the start of each round, so the store has to create it, and the
        // exact listings below see this round's file alone.
        removeRecursivo(pendentes);
        GrupoDocumentos g;
        g.configurar_diretorio(pai.c_str(), "DocPendentes");
        // The counter makes each text different, so the fallback names differ from case to case.
        std::string texto = "<doc n=\"" + std::to_string(i++) + "\"/>";
        std::string esperado = c.esperado.empty() ? "DOC" + md5Texto(texto) + ".xml" : c.esperado;

        int r = g.inserir_documento(const_cast<char*>(c.nome.c_str()), const_cast<char*>(texto.c_str()), nullptr);
        // A result of 1 is reserved for a name that is already taken, so a newly stored file must
        // give more than that.
        EXPECT_GT(r, 1);
        EXPECT_EQ(arquivos(pendentes), std::vector<std::string>{esperado});
        // Null parameters are stored the same way as empty ones.
        EXPECT_EQ(lerArquivo(pendentes + "/" + esperado), conteudoArmazenado(texto, ""));
        // Nothing else appears, here or around.
        std::vector<std::string> todas{esperado, PASTA_TRABALHO_PENDENTES};
        std::sort(todas.begin(), todas.end());
        EXPECT_EQ(entradas(pendentes), todas);
        EXPECT_EQ(entradas(base), std::vector<std::string>{"DocPendentes"});
        EXPECT_EQ(entradas(raiz), (std::vector<std::string>{"app", "base"}));
        // The working folder stays behind but must be empty, so no half-written file is left after
        // an insertion.
        EXPECT_TRUE(entradas(pendentes + "/" + PASTA_TRABALHO_PENDENTES).empty());
        // And it is listed under that name.
        g.atualizar_lista();
        ASSERT_EQ(g.quantidade_documentos(), 1);
        EXPECT_EQ(std::string(g.documento(0)->nomeArquivo()), esperado);
    }
}

// The name decides, not the content: a second document under a taken name is not stored, even when
// its text differs, and the caller learns of it through the result 1.
TEST_F(ArmazenamentoPendentes, NomeJaGravadoDecideNoDiscoPeloNomeExato) {
    GrupoDocumentos g;
    g.configurar_diretorio(pai.c_str(), "DocPendentes");
    char doc1[] = "<a>1</a>", doc2[] = "<a>2</a>", par[] = "<p/>";

    // Same name twice: 1, first file untouched.
    char nome[] = "K1";
    EXPECT_GT(g.inserir_documento(nome, doc1, par), 1);
    EXPECT_EQ(g.inserir_documento(nome, doc2, nullptr), 1);
    EXPECT_EQ(lerArquivo(pendentes + "/K1.xml"), conteudoArmazenado(doc1, par));

    // "AB.xml" does not hide "B.xml".
    char ab[] = "AB", b[] = "B";
    EXPECT_GT(g.inserir_documento(ab, doc1, nullptr), 1);
    EXPECT_GT(g.inserir_documento(b, doc2, nullptr), 1);
    EXPECT_TRUE(existe(pendentes + "/B.xml"));

    // A file another process wrote after our listing counts too.
    escreverArquivo(pendentes + "/OUTRO.xml", "de outro processo");
    char outro[] = "OUTRO";
    // The list was not refreshed after the other file appeared, so the answer has to come from the
    // disk.
    EXPECT_EQ(g.inserir_documento(outro, doc1, nullptr), 1);
    EXPECT_EQ(lerArquivo(pendentes + "/OUTRO.xml"), "de outro processo");
    EXPECT_EQ(arquivos(pendentes), (std::vector<std::string>{"AB.xml", "B.xml", "K1.xml", "OUTRO.xml"}));
}

// Splitting gives 1 when a complete Documento element is found, 0 when the whole text is handed
// back as the document, and -1 for null content.
TEST_F(ArmazenamentoPendentes, LidoDeVoltaDocumentoEParametrosVoltamInteiros) {
    struct Caso {
        const char* conteudo;
        int resultado;
        const char* documento;
        const char* parametros;   // nullptr = none
    };
    // Empty parameters and absent ones are told apart: an empty Parametros element gives "", a
    // missing or unclosed one gives null. Text before the Documento element is dropped, as "xx"
    // shows. In the failed copy, the closing tag inside the message must not stretch the
    // parameters beyond "p".
    const Caso casos[] = {
        {"<Documento><a/></Documento><Parametros><p/></Parametros>", 1, "<a/>", "<p/>"},
        {"<Documento><a/></Documento><Parametros></Parametros>", 1, "<a/>", ""},
        // The document's own text holds the end marker.
        {"<Documento><a>x</Documento>y</a></Documento><Parametros>p</Parametros>", 1, "<a>x</Documento>y</a>", "p"},
        // A failed copy: result appended after the parameters.
        {"<Documento>{\"a\":1}</Documento><Parametros>p</Parametros>\n<Resultado><Codigo>539</Codigo>"
         "<Mensagem>x</Parametros>y</Mensagem></Resultado>",
         1, "{\"a\":1}", "p"},
        // Files dropped by other programs.
        {"<NFe><infNFe/></NFe>", 0, "<NFe><infNFe/></NFe>", nullptr},
        {"<Documento>sem fim", 0, "<Documento>sem fim", nullptr},
        {"xx<Documento>d</Documento>", 1, "d", nullptr},
        {"<Documento>d</Documento><Parametros>sem fim", 1, "d", nullptr},
        {"", 0, "", nullptr},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.conteudo);
        char* doc = nullptr;
        char* par = nullptr;
        EXPECT_EQ(separaDocumentoPendente(c.conteudo, &doc, &par), c.resultado);
        EXPECT_EQ(toma(doc), c.documento);
        // A null pointer reads as "<NULL>" through this helper, which keeps it distinct from an
        // empty text.
        EXPECT_EQ(toma(par), c.parametros ? c.parametros : "<NULL>");
    }
    EXPECT_EQ(separaDocumentoPendente(nullptr, nullptr, nullptr), -1);

    // Round trip through the store.
    GrupoDocumentos g;
    g.configurar_diretorio(pai.c_str(), "DocPendentes");
    // The document contains the very sequence that joins the two stored parts. Cutting at its
    // first occurrence would return "<a>" as the document and push the rest into the parameters.
    char nome[] = "R", doc[] = "<a></Documento><Parametros></a>", par[] = "<p>1</p>";
    ASSERT_GT(g.inserir_documento(nome, doc, par), 1);
    char* d = nullptr;
    char* p = nullptr;
    // The new document is already listed after the insertion, without a refresh. The text returned
    // belongs to the caller, who frees it.
    char* texto = g.documento(0)->dados();
    EXPECT_EQ(separaDocumentoPendente(texto, &d, &p), 1);
    free(texto);
    EXPECT_EQ(toma(d), doc);
    EXPECT_EQ(toma(p), par);
}

// The store's own listing rules, on a folder laid out by hand.
TEST_F(ArmazenamentoPendentes, ListagemSoLeNadaCria) {
    mkdir(pendentes.c_str(), 0700);
    escreverArquivo(pendentes + "/b.xml", "B");
    escreverArquivo(pendentes + "/a.json", "A");
    escreverArquivo(pendentes + "/grupo.cfg", "cfg");
    escreverArquivo(pendentes + "/lockfile", "20240101000000");
    escreverArquivo(pendentes + "/semponto", "x");
    mkdir((pendentes + "/Erro").c_str(), 0700);
    escreverArquivo(pendentes + "/Erro/e.xml", "E");
    // Following this link would make the whole file system a subgroup of the pending folder.
    symlink("/", (pendentes + "/raiz").c_str());
    // Taken before the store is configured and compared after the listing, so an entry created or
    // removed on the way would show.
    std::vector<std::string> antes = entradas(pendentes);

    GrupoDocumentos g;
    g.configurar_diretorio(pai.c_str(), "DocPendentes");
    ASSERT_EQ(g.quantidade_documentos(), 2);
    // Ordered by name, although b.xml was written first.
    EXPECT_STREQ(g.documento(0)->nomeArquivo(), "a.json");
    EXPECT_STREQ(g.documento(1)->nomeArquivo(), "b.xml");
    EXPECT_STREQ(g.documento(1)->caminhoArquivo(), (pendentes + "/b.xml").c_str());
    // Only a directory is a subgroup: not the lock file, not a link.
    ASSERT_NE(g.busca_grupo("Erro"), nullptr);
    EXPECT_EQ(g.busca_grupo("Erro")->quantidade_documentos(), 1);
    EXPECT_EQ(g.busca_grupo("lockfile"), nullptr);
    EXPECT_EQ(g.busca_grupo("semponto"), nullptr);
    EXPECT_EQ(g.busca_grupo("raiz"), nullptr);
    EXPECT_EQ(entradas(pendentes), antes);

    // Neither "x.xml" nor "a.cfgx" exists on disk, so the classing works from the name. The second
    // shows that an extension merely starting with "cfg" counts as configuration too.
    char ponto[] = ".", doc[] = "x.xml", cfg[] = "a.cfgx", pasta[] = "Erro";
    EXPECT_EQ(g.identificar_entrada(ponto), GrupoDocumentos::ENTRADA_IGNORADA);
    EXPECT_EQ(g.identificar_entrada(doc), GrupoDocumentos::ENTRADA_DOCUMENTO);
    EXPECT_EQ(g.identificar_entrada(cfg), GrupoDocumentos::ENTRADA_CONFIGURACAO);
    EXPECT_EQ(g.identificar_entrada(pasta), GrupoDocumentos::ENTRADA_SUBPASTA);
}

// Another thread keeps creating and deleting the lock file while this one lists the folder. An
// entry that vanishes between being read and being examined must not be taken for a missing
// subfolder and created as one.
TEST_F(ArmazenamentoPendentes, LockfileApagadoDuranteListagemNaoViraDiretorio) {
    GrupoDocumentos g;
    g.configurar_diretorio(pai.c_str(), "DocPendentes");
    std::string trava = pendentes + "/lockfile";
    std::atomic<bool> fim{false};
    std::thread outro([&] {
        while (!fim.load()) {
            // Should the name ever become a directory, both this open for writing and the unlink
            // fail on it, so the wrong state persists long enough to be seen.
            int fd = open(trava.c_str(), O_WRONLY | O_CREAT, 0600);
            if (fd >= 0) close(fd);
            unlink(trava.c_str());
        }
    });
    bool virouDiretorio = false;
    for (int i = 0; i < 3000 && !virouDiretorio; i++) {
        g.atualizar_lista();
        virouDiretorio = eDiretorio(trava);
    }
    // Set before the join, which would otherwise wait for a loop that does not end.
    fim = true;
    outro.join();
    EXPECT_FALSE(virouDiretorio);
    EXPECT_FALSE(eDiretorio(trava));
}

// Sets up a manager with three roots: the pending folder and two emission folders.
class RaizesPendentes : public TestePendentes {
protected:
    void SetUp() override {
        TestePendentes::SetUp();
        emissao1 = raiz + "emissao1";
        emissao2 = raiz + "emissao2";
        inicia(emissao1 + "|" + emissao2);
    }
    // As the manager does at each start.
    void inicia(const std::string& lista) {
        // Cleared first, so that calling this again stands for a restart and not for adding to the
        // roots already there.
        gg.removeGruposConfiguracoes();
        GrupoDocumentos pendente;
        pendente.configurar_diretorio(pai.c_str(), "DocPendentes");
        // The pending group goes in before the emission folders. That order decides where a
        // document is stored first and which of two equal copies is the one gathered.
        gg.insereGrupo(&pendente);
        gg.iniciaDiretorios(const_cast<char*>(lista.c_str()));
    }
    std::vector<std::string> raizes() {
        std::vector<std::string> r;
        for (int i = 0; i < gg.quantidadeGrupos(); i++) r.push_back(gg.grupo(i)->le_diretorio_grupo());
        return r;
    }
    // The codes are the manager's own: 1 means stored and -1 that no root took the document,
    // whereas in inserir_documento 1 means the name was taken.
    int guarda(const std::string& nome, const std::string& doc, const std::string& par = "") {
        return gg.insereDocumento(const_cast<char*>(nome.c_str()), const_cast<char*>(doc.c_str()),
                                  const_cast<char*>(par.c_str()));
    }
    // Takes the full content of the file, so for a stored document it needs the text with its
    // wrapper and not just the document.
    std::string hashDe(const std::string& conteudo) { return toma(hashConteudoPendente(conteudo.c_str())); }

    GerenciaGrupos gg;
    std::string emissao1, emissao2;
};

TEST_F(RaizesPendentes, PastasDeEmissaoViramRaizesUmaVezCadaInclusiveAposReinicio) {
    EXPECT_EQ(raizes(), (std::vector<std::string>{pendentes, emissao1, emissao2}));
    EXPECT_TRUE(eDiretorio(emissao1));

    // A folder given twice, and empty items, make no extra root.
    inicia(emissao1 + "||" + emissao1 + "|");
    EXPECT_EQ(raizes(), (std::vector<std::string>{pendentes, emissao1}));

    // The same value again changes nothing; after a restart it comes back.
    std::string lista = emissao1 + "|" + emissao2;
    // Called without clearing, so the known folder is skipped and the second one is added, making
    // three roots.
    gg.iniciaDiretorios(const_cast<char*>(lista.c_str()));
    EXPECT_EQ(raizes().size(), 3u);
    gg.iniciaDiretorios(const_cast<char*>(lista.c_str()));
    EXPECT_EQ(raizes().size(), 3u);
    inicia(lista);
    EXPECT_EQ(raizes(), (std::vector<std::string>{pendentes, emissao1, emissao2}));
}

TEST_F(RaizesPendentes, ReuneCadaConteudoUmaVezPendentesPrimeiro) {
    ASSERT_EQ(guarda("B", "<b/>"), 1);
    ASSERT_EQ(guarda("A", "<a/>"), 1);
    // The same text in an emission folder, and a bare file dropped there.
    escreverArquivo(emissao1 + "/copia.xml", conteudoArmazenado("<a/>", ""));
    escreverArquivo(emissao1 + "/solto.xml", "<NFe/>");
    // Equal to solto.xml but in another emission folder, and still gathered once. Equal files
    // within a single emission folder are treated differently, as a later test shows.
    escreverArquivo(emissao2 + "/solto2.xml", "<NFe/>");
    // Not gathered: subfolders, unreadable entries.
    mkdir((pendentes + "/Erro").c_str(), 0700);
    escreverArquivo(pendentes + "/Erro/x.xml", "<x/>");
    // Has the name of a document but is a directory, so it cannot be read as one.
    mkdir((pendentes + "/d.xml").c_str(), 0700);

    Fila* l = gg.buscaDocumentos();
    EXPECT_EQ(nomes(l), (std::vector<std::string>{"A.xml", "B.xml", "solto.xml"}));
    std::string h = hashDe(conteudoArmazenado("<a/>", ""));
    ASSERT_NE(gg.buscaDocumento(const_cast<char*>(h.c_str())), nullptr);
    EXPECT_STREQ(gg.buscaDocumento(const_cast<char*>(h.c_str()))->nomeArquivo(), "A.xml");
    EXPECT_EQ(std::string(((Documento*)l->peek(0))->hash()), h);
    EXPECT_EQ(h.size(), 44u);
    char nada[] = "nada";
    EXPECT_EQ(gg.buscaDocumento(nada), nullptr);
}

TEST_F(RaizesPendentes, GuardaNaPrimeiraRaizQueAceita) {
    // The pending folder cannot take files: the first emission folder does.
    removeRecursivo(pendentes);
    // With a plain file in the folder's place, creating anything under that path fails even for a
    // privileged user.
    escreverArquivo(pendentes, "um arquivo no lugar da pasta");
    inicia(emissao1);
    EXPECT_EQ(guarda("K", "<k/>"), 1);
    EXPECT_EQ(arquivos(emissao1), std::vector<std::string>{"K.xml"});
    // None can: -1.
    removeRecursivo(emissao1);
    escreverArquivo(emissao1, "idem");
    EXPECT_EQ(guarda("L", "<l/>"), -1);
}

TEST_F(RaizesPendentes, RemoverEMoverPorHashAlcancamTodoArquivoComEsseHash) {
    std::string doc = "<d/>";
    std::string conteudo = conteudoArmazenado(doc, "");
    ASSERT_EQ(guarda("K1", doc), 1);
    // K2 and K3 are written directly with the bytes of K1, so one hash stands for three files in
    // two roots.
    escreverArquivo(pendentes + "/K2.xml", conteudo);
    escreverArquivo(emissao1 + "/K3.xml", conteudo);
    ASSERT_EQ(guarda("OUTRO", "<o/>"), 1);
    std::string h = hashDe(conteudo);

    gg.buscaDocumentos();
    std::string resultado = "\n<Resultado><Codigo>539</Codigo><Mensagem>Duplicidade</Mensagem></Resultado>";
    char erro[] = "Erro";
    // Each file goes to the Erro subfolder of its own root, with the result text appended to its
    // content: K1 and K2 stay under the pending folder, K3 under the first emission folder.
    gg.moveDiretorio(const_cast<char*>(h.c_str()), erro, const_cast<char*>(resultado.c_str()));
    EXPECT_EQ(arquivos(pendentes), std::vector<std::string>{"OUTRO.xml"});
    EXPECT_EQ(arquivos(pendentes + "/Erro"), (std::vector<std::string>{"K1.xml", "K2.xml"}));
    EXPECT_EQ(arquivos(emissao1 + "/Erro"), std::vector<std::string>{"K3.xml"});
    EXPECT_EQ(lerArquivo(pendentes + "/Erro/K1.xml"), conteudo + resultado);
    // Every root gets its error folder.
    EXPECT_TRUE(eDiretorio(emissao2 + "/Erro"));
    // The moved files are no longer gathered, because subfolders are not part of the search.
    EXPECT_EQ(nomes(gg.buscaDocumentos()), std::vector<std::string>{"OUTRO.xml"});

    // Removal by hash.
    escreverArquivo(pendentes + "/R1.xml", "<r/>");
    escreverArquivo(emissao2 + "/R2.xml", "<r/>");
    gg.buscaDocumentos();
    std::string hr = hashDe("<r/>");
    gg.removeDocumento(const_cast<char*>(hr.c_str()));
    EXPECT_EQ(arquivos(pendentes), std::vector<std::string>{"OUTRO.xml"});
    EXPECT_TRUE(arquivos(emissao2).empty());
}

// Two tills dropping the same basket into an emission folder made two
// sales: each file is gathered, and removing or moving by hash takes one
// file at a time there (the pending folder's copies still go together).
TEST_F(RaizesPendentes, ArquivosIguaisNaPastaDeEmissaoSaoUmCadaUm) {
    for (const char* n : {"/v1.xml", "/v2.xml", "/v3.xml"}) escreverArquivo(emissao1 + n, "<NFe/>");
    const std::string h = hashDe("<NFe/>");
    EXPECT_EQ(nomes(gg.buscaDocumentos()), (std::vector<std::string>{"v1.xml", "v2.xml", "v3.xml"}));
    // Takes v1.xml, the first of the three by name, and leaves the other two for later calls.
    gg.removeDocumento(const_cast<char*>(h.c_str()));
    EXPECT_EQ(arquivos(emissao1), (std::vector<std::string>{"v2.xml", "v3.xml"}));
    char erro[] = "Erro";
    // Gathered again after the removal, so that the move starts from v2.xml.
    gg.buscaDocumentos();
    // A null result is accepted, and the file still moves.
    gg.moveDiretorio(const_cast<char*>(h.c_str()), erro, nullptr);
    EXPECT_EQ(arquivos(emissao1), std::vector<std::string>{"v3.xml"});
    EXPECT_EQ(arquivos(emissao1 + "/Erro"), std::vector<std::string>{"v2.xml"});
    EXPECT_EQ(nomes(gg.buscaDocumentos()), std::vector<std::string>{"v3.xml"});
}

TEST_F(RaizesPendentes, IteracaoComDoisContextosEIndependente) {
    ASSERT_EQ(guarda("A", "<a/>"), 1);
    ASSERT_EQ(guarda("B", "<b/>"), 1);
    GrupoDocumentos* g = gg.grupo(0);
    g->atualizar_lista();
    // The position of a walk lives in its context, not in the group, so two walks can be
    // interleaved.
    ContextoPesquisaGrupo c1, c2;
    // The caller owns the object returned for each step, hence the smart pointers.
    std::unique_ptr<Documento> a1(g->primeiro_elemento(&c1));
    std::unique_ptr<Documento> a2(g->primeiro_elemento(&c2));
    std::unique_ptr<Documento> b1(g->proximo_elemento(&c1));
    ASSERT_TRUE(a1 && a2 && b1);
    EXPECT_STREQ(a1->nomeArquivo(), "A.xml");
    EXPECT_STREQ(a2->nomeArquivo(), "A.xml");
    EXPECT_STREQ(b1->nomeArquivo(), "B.xml");
    // The first walk has ended here while the second still stands at A.xml and goes on to B.xml.
    EXPECT_EQ(g->proximo_elemento(&c1), nullptr);
    std::unique_ptr<Documento> b2(g->proximo_elemento(&c2));
    EXPECT_STREQ(b2->nomeArquivo(), "B.xml");
    // The lookup by name takes it without the extension.
    EXPECT_EQ(g->indice_documento("B"), 1);
    std::string hb = hashDe(conteudoArmazenado("<b/>", ""));
    EXPECT_EQ(g->indice_documento_hash(hb.c_str()), 1);
    // A hash that is not listed and a null destination both give -1.
    EXPECT_EQ(g->mover_documento_hash("nao listado", pendentes.c_str()), -1);
    EXPECT_EQ(g->mover_documento_hash(hb.c_str(), nullptr), -1);
}

}  // namespace
