/*
 * Tests the store behind the folder of documents that ended in error: purging by age, counting,
 * the XML report and the choice of folder. Files of chosen ages are laid out on disk, the clock is
 * frozen, and configura hands the store its folder and retention from an editable parameter map. A
 * changed parameter therefore takes effect at the next configura call, not before. Outcomes are
 * read back from the directory, the report text and the global alert list.
 */
#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "ambiente_teste.h"
#include "config/alertas.h"
#include "foundation/arquivos.h"
#include "foundation/fonte_parametros.h"
#include "foundation/texto.h"
#include "ledger/doc_pendentes_erro.h"
#include "parametros_mapa.h"

namespace {

class DocsPendentesErro : public TesteComDiretorio {
protected:
    void SetUp() override {
        // The inherited setup runs first, because the lines below already use the base path and
        // the environment object.
        TesteComDiretorio::SetUp();
        fixaFuso("UTC");
        // File ages are computed from this same instant, so the purge sees exact day counts
        // however long the run takes.
        ambiente->congela(agora);
        erro = base + "DocPendentes/Erro/";
        criaPasta(erro);
    }
    // Creates the path one prefix at a time: "a/b" makes "a/" and then "a/b". Errors from mkdir
    // are ignored because parents usually exist already, so a real failure shows up later, when a
    // file cannot be written.
    static void criaPasta(const std::string& p) {
        std::string parcial;
        for (size_t i = 0; i < p.size(); i++) {
            parcial += p[i];
            if (p[i] == '/') mkdir(parcial.c_str(), 0700);
        }
        mkdir(p.c_str(), 0700);
    }
    // By default a document the service refused for good, the one kind of
    // file age alone purges.
    void arquivoComIdade(const std::string& caminho, int dias, const std::string& conteudo = RECUSADO) {
        // Writing comes before the time is set, since a write would bring the modification time
        // back to the present.
        escreverArquivo(caminho, conteudo);
        time_t t = agora - (time_t)dias * 86400;
        struct timeval tv[2] = {{t, 0}, {t, 0}};
        // Sets the times of the path itself without following a symbolic link, which the link test
        // relies on too.
        lutimes(caminho.c_str(), tv);
    }
    // Sorted, because readdir promises no order. Dot names are skipped, and a folder that cannot
    // be opened gives the same empty list as an empty one.
    static std::vector<std::string> entradas(const std::string& pasta) {
        std::vector<std::string> r;
        if (DIR* d = opendir(pasta.c_str())) {
            while (struct dirent* e = readdir(d))
                if (e->d_name[0] != '.') r.push_back(e->d_name);
            closedir(d);
        }
        std::sort(r.begin(), r.end());
        return r;
    }

    // Static because it serves as a default argument, which cannot name a non-static member.
    static const std::string RECUSADO;
    // Noon, so a whole number of days back is still that day.
    const time_t agora = 1718020800;   // 2024-06-10 12:00:00 UTC
    std::string erro;
    ParametrosMapa parametros;
};

// The Resultado block after the parameters is what sets this apart from a file still waiting for
// an answer: the last test keeps one of the same shape without it.
const std::string DocsPendentesErro::RECUSADO =
    "<Documento><x/></Documento><Parametros></Parametros>\n<Resultado><Codigo>539</Codigo><Mensagem>Rejeicao"
    "</Mensagem></Resultado>";

// A file goes once its age in days exceeds the retention, not when it equals it: with 180, d180
// stays and d181 is purged.
TEST_F(DocsPendentesErro, ExpurgoPelaRetencao) {
    struct Caso {
        const char* valor;   // nullptr: key absent
        unsigned int dias;
        std::vector<std::string> ficam;
    };
    // Negative, non-numeric and partly numeric values fall back to 180, just as an absent key
    // does, while 0 is a real setting that keeps today's files. The largest 32-bit value must not
    // wrap in the cutoff calculation, or even d9000 would be lost.
    const Caso casos[] = {
        {nullptr, 180, {"d000", "d001", "d180"}},
        {"180", 180, {"d000", "d001", "d180"}},
        {"0", 0, {"d000"}},
        {"1", 1, {"d000", "d001"}},
        {"-5", 180, {"d000", "d001", "d180"}},
        {"abc", 180, {"d000", "d001", "d180"}},
        {"12abc", 180, {"d000", "d001", "d180"}},
        {"4294967295", 4294967295u, {"d000", "d001", "d180", "d181", "d9000"}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.valor ? c.valor : "(ausente)");
        // Written again in each round, because the purge of the previous case has removed some of
        // them.
        for (int d : {0, 1, 180, 181, 9000}) {
            char nome[16];
            snprintf(nome, sizeof(nome), "d%03d", d);
            arquivoComIdade(erro + nome, d);
        }
        parametros.valores.clear();
        if (c.valor) parametros.valores["MAX_DIAS_DOC_ERRO"] = c.valor;
        DocPendentesErro store;
        store.configura(&parametros);
        EXPECT_EQ(store.dias(), c.dias);
        EXPECT_EQ(std::string(store.pasta()), erro);
        store.excluiArquivosAntigos();
        EXPECT_EQ(entradas(erro), c.ficam);
    }
}

TEST_F(DocsPendentesErro, SubpastasELinksFicamForaDeTudo) {
    criaPasta(erro + "sub");
    arquivoComIdade(erro + "sub/velho.xml", 400);
    arquivoComIdade(raiz + "alvo.xml", 400);
    symlink((raiz + "alvo.xml").c_str(), (erro + "link.xml").c_str());
    // The link's own age is past the retention as well, so it survives for being a link and not
    // for being recent.
    struct timeval tv[2] = {{agora - 400 * 86400, 0}, {agora - 400 * 86400, 0}};
    lutimes((erro + "link.xml").c_str(), tv);
    arquivoComIdade(erro + "velho.xml", 400);
    arquivoComIdade(erro + "novo.xml", 1, "linha 1\nlinha 2\n");

    DocPendentesErro store;
    store.configura(&parametros);
    EXPECT_EQ(store.numDocsPendentesErro(), 2u);
    store.excluiArquivosAntigos();
    EXPECT_EQ(entradas(erro), (std::vector<std::string>{"link.xml", "novo.xml", "sub"}));
    EXPECT_TRUE(existe(erro + "sub/velho.xml"));
    EXPECT_TRUE(existe(raiz + "alvo.xml"));
    EXPECT_EQ(store.numDocsPendentesErro(), 1u);
    // Line breaks are dropped without a blank in their place, hence "linha 1linha 2".
    EXPECT_EQ(toma(store.retornarInformacaoDocsPendentesErro()),
              "<docsPendentesErro><doc Id=\"1\">linha 1linha 2</doc></docsPendentesErro>");
}

TEST_F(DocsPendentesErro, RelatorioEContagem) {
    DocPendentesErro store;
    // Not configured yet.
    EXPECT_EQ(store.numDocsPendentesErro(), 0u);
    EXPECT_EQ(toma(store.retornarInformacaoDocsPendentesErro()), "<docsPendentesErro></docsPendentesErro>");

    store.configura(&parametros);
    EXPECT_EQ(toma(store.retornarInformacaoDocsPendentesErro()), "<docsPendentesErro></docsPendentesErro>");
    escreverArquivo(erro + "a.xml", "<Documento>a</Documento>\r\n<Resultado>1</Resultado>");
    // Only regular files are numbered.
    criaPasta(erro + "b.xml");
    escreverArquivo(erro + "c.xml", "c");
    EXPECT_EQ(store.numDocsPendentesErro(), 2u);
    EXPECT_EQ(toma(store.retornarInformacaoDocsPendentesErro()),
              "<docsPendentesErro><doc Id=\"1\"><Documento>a</Documento><Resultado>1</Resultado></doc>"
              "<doc Id=\"2\">c</doc></docsPendentesErro>");

    // No folder at all.
    parametros.valores["DIRETORIO_REMOTO_CONTINGENCIA"] = raiz + "nao_existe";
    // The same store object is pointed at a folder that does not exist, and it must then answer as
    // it does for an empty one.
    store.configura(&parametros);
    EXPECT_EQ(store.numDocsPendentesErro(), 0u);
    EXPECT_EQ(toma(store.retornarInformacaoDocsPendentesErro()), "<docsPendentesErro></docsPendentesErro>");
    // Nothing is compared afterwards: the purge just has to return when its folder is missing.
    store.excluiArquivosAntigos();
}

TEST_F(DocsPendentesErro, PastaSegueAContingenciaRemotaACadaConfiguracao) {
    std::string remota = raiz + "remota";
    std::string erroRemoto = remota + "/DocPendentes/Erro/";
    criaPasta(erroRemoto);
    arquivoComIdade(erro + "velho_base.xml", 400);
    arquivoComIdade(erroRemoto + "velho_remoto.xml", 400);

    DocPendentesErro store;
    struct Caso {
        const char* valor;   // nullptr: absent
        std::string pasta;
    };
    const Caso casos[] = {
        {nullptr, erro},
        {"", erro},   // empty counts as absent, never "/DocPendentes"
        {nullptr, erro},
    };
    // The setting ends in a slash here, yet the resulting path must hold a single one before
    // DocPendentes.
    parametros.valores["DIRETORIO_REMOTO_CONTINGENCIA"] = remota + "/";
    store.configura(&parametros);
    EXPECT_EQ(std::string(store.pasta()), erroRemoto);
    store.excluiArquivosAntigos();
    EXPECT_TRUE(entradas(erroRemoto).empty());
    // The old file in the base folder is untouched, so a purge acts on the configured folder
    // alone.
    EXPECT_EQ(entradas(erro), std::vector<std::string>{"velho_base.xml"});
    for (const auto& c : casos) {
        parametros.valores.erase("DIRETORIO_REMOTO_CONTINGENCIA");
        if (c.valor) parametros.valores["DIRETORIO_REMOTO_CONTINGENCIA"] = c.valor;
        store.configura(&parametros);
        EXPECT_EQ(std::string(store.pasta()), c.pasta);
    }
    // The last case left the key absent, which yields null rather than an empty string; free
    // accepts null.
    char* r = diretorioRemotoContingencia(&parametros);
    EXPECT_EQ(r, nullptr);
    free(r);

    // Without a base directory or a remote folder the path stays.
    configura_diretorio_base_padrao(nullptr);
    parametros.valores.erase("DIRETORIO_REMOTO_CONTINGENCIA");
    store.configura(&parametros);
    EXPECT_EQ(std::string(store.pasta()), erro);
}

}  // namespace

// Whatever the folder holds, the report parses: a stored Paraguayan request
// (JSON) and a damaged file go as text, a Brazilian document as XML.
TEST_F(DocsPendentesErro, RelatorioBemFormadoComQualquerConteudo) {
    DocPendentesErro store;
    store.configura(&parametros);
    // Holds an ampersand, a tag-like word and "]]>", which would end a CDATA section early, so
    // plain copying and naive CDATA wrapping would both break the report.
    const std::string json = "{\"Receptor\":{\"RazonSocial\":\"Comercial A & B <Sociedad>\"},\"x\":\"]]>\"}";
    escreverArquivo(erro + "a.json", json);
    // Two sibling elements embedded as markup. Escaping them again would make the parsed text read
    // "&amp;" instead of "&".
    escreverArquivo(erro + "b.xml", "<Documento><Dados>Loja &amp; Cia</Dados></Documento><Parametros/>");
    // Bytes 0x01 and 0x1b are not allowed in XML 1.0, 0xe7 alone is not valid UTF-8, and the end
    // tag is cut short, so this must go as text.
    escreverArquivo(erro + "c.xml", std::string("<Documento>\x01\x1b\xe7</Documento"));
    std::string r = toma(store.retornarInformacaoDocsPendentesErro());
    xmlDocPtr d = xmlReadMemory(r.data(), (int)r.size(), "r.xml", "UTF-8", XML_PARSE_NONET);
    ASSERT_NE(d, nullptr) << r;
    std::vector<std::string> textos;
    std::vector<std::string> filhos;
    for (xmlNodePtr n = xmlDocGetRootElement(d)->children; n; n = n->next) {
        xmlChar* t = xmlNodeGetContent(n);
        textos.push_back(t ? (const char*)t : "");
        xmlFree(t);
        // An empty name means the entry holds text rather than an element. The names are copied
        // into strings because xmlFreeDoc releases the tree.
        filhos.push_back(n->children && n->children->type == XML_ELEMENT_NODE ? (const char*)n->children->name : "");
    }
    xmlFreeDoc(d);
    ASSERT_EQ(textos.size(), 3u) << r;
    EXPECT_EQ(textos[0], json);
    EXPECT_EQ(filhos[0], "");
    EXPECT_EQ(filhos[1], "Documento");
    EXPECT_EQ(textos[1], "Loja & Cia");
    EXPECT_EQ(textos[2], "<Documento>  \xc3\xa7</Documento");   // Latin-1 read as such, control bytes as blanks
}

namespace {

// What is still owed never goes by age: a number to void (a number no
// document carries, a voiding that did not go through), a document no
// answer of the service settled. Past the retention it is told in the
// alerts, once; a document refused for good goes.
TEST_F(DocsPendentesErro, ObrigacoesFicamEViramAlerta) {
    // A result code alone does not make a file purgeable: three of the kept cases carry one, but
    // they concern a number still to be voided.
    struct Caso {
        const char* nome;
        const char* conteudo;
        const char* obrigacao;   // nullptr: purged
    } casos[] = {
        {"NumeroSemDocumento_65_12345678000199_2_1_7.xml",
         "<Documento><NumeroSemDocumento/></Documento>\n<Resultado><Codigo>999</Codigo></Resultado>",
         "numero ainda a inutilizar"},
        {"InutilizacionDE_001001_5.xml", "{\"CodTipoEvento\":2}\n<Resultado><Codigo>1</Codigo></Resultado>",
         "numero ainda a inutilizar"},
        {"DOCinutilizacao.xml",
         "<Documento>\n<Inutilizacao><nNFIni>3</nNFIni></Inutilizacao></Documento><Parametros></Parametros>\n"
         "<Resultado><Codigo>241</Codigo></Resultado>",
         "numero ainda a inutilizar"},
        {"DOCsemresposta.xml", "<Documento><NFe/></Documento><Parametros></Parametros>",
         "documento sem resposta do servico"},
        {"indefinido.xml", "texto qualquer", "documento sem resposta do servico"},
        {"DOCrecusado.xml", RECUSADO.c_str(), nullptr},
    };
    for (const Caso& c : casos) arquivoComIdade(erro + c.nome, 400, c.conteudo);
    arquivoComIdade(erro + "NumeroSemDocumento_65_12345678000199_2_1_8.xml", 2, casos[0].conteudo);
    DocPendentesErro store;
    store.configura(&parametros);
    store.excluiArquivosAntigos();
    // The second pass finds the same overdue files and must not repeat their alerts.
    store.excluiArquivosAntigos();
    std::map<std::string, int> textos;
    for (int i = 0; i < alertaGlobal.lista()->length(); i++) {
        const Alerta* a = (const Alerta*)alertaGlobal.lista()->peek(i);
        // The alert list is global, so messages that do not mention this test's folder are left
        // out.
        if (a && a->mensagem && strstr(a->mensagem, erro.c_str())) textos[a->mensagem]++;
    }
    size_t obrigacoes = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(existe(erro + c.nome), c.obrigacao != nullptr);
        if (!c.obrigacao) continue;
        obrigacoes++;
        // Looking up a missing text inserts it with count 0, which fails here. The size check at
        // the end then catches alerts beyond the expected ones.
        EXPECT_EQ(textos[erro + c.nome + " com mais de 180 dias na pasta de erros: " + c.obrigacao + " (mantido)"], 1);
    }
    // Within the retention: neither purged nor told.
    EXPECT_TRUE(existe(erro + "NumeroSemDocumento_65_12345678000199_2_1_8.xml"));
    EXPECT_EQ(textos.size(), obrigacoes);
}

}  // namespace
