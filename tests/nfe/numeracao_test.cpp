/*
 * Checks how document numbers are handed out, kept and given back, within one process and across
 * several. The tests build documents from a shared template, then read the number back from the
 * XML, the access key or the builder's own fields. Two of them start a helper program on the same
 * app and base, and read the numbers it leaves in text files. The counter of a series outlives a
 * single NFCe, so the order of builds, and the moment a builder goes out of scope, decide which
 * number comes next.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "foundation/documento_xml.h"
#include "foundation/xml_esquemas.h"
#include "ledger/controle_sequencial.h"
#include "teste_nfe.h"

using teste_nfe::nfce;

namespace {

// Matches on the local name, so the document's namespace need not be registered. An absent element
// reads as "", the same as an empty one.
std::string valor(DocumentoXML* d, const char* nome) {
    char* v = d->xpath("//*[local-name()='%s']", nome);
    return v ? v : "";
}

// A file that was never written gives an empty vector, so the callers' size checks fail instead of
// the read.
std::vector<std::string> linhas(const std::string& caminho) {
    std::ifstream in(caminho);
    std::vector<std::string> r;
    for (std::string l; std::getline(in, l);) r.push_back(l);
    return r;
}

// Returns at once with the child's pid, and the caller must wait for it. execv does no PATH
// search, so args[0] has to be a full or relative path.
pid_t lanca(const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited
        // from the test process, and 127 makes the callers' status checks fail.
        _exit(127);
    }
    return pid;
}

}  // namespace

class Numeracao : public TesteNFe {
protected:
    // Runs the full sequence: input, new document, build. Returns nullptr when the build fails,
    // with the reason left in nf. The tests read the result while nf is alive and never free it.
    DocumentoXML* constroi(NFCe& nf, const std::string& xml, int incrementar = 1) {
        // entradaDados takes a writable char*, so it gets a private copy and the caller's text
        // stays usable.
        std::string copia = xml;
        nf.entradaDados(&copia[0]);
        nf.novoDocumento();
        return nf.documentoNFCe(incrementar);
    }
};

TEST_F(Numeracao, DoisProcessosNuncaRecebemOMesmoNumero) {
    escreverArquivo(raiz + "nfce.xml", nfce());
    const int n = 200;
    pid_t a = lanca({KOVRENA_AUXILIAR_NFCE, "emite", app, base, raiz + "nfce.xml", std::to_string(n), raiz + "a.txt"});
    // Started before the first child is waited for, so the two can compete for the same series.
    pid_t b = lanca({KOVRENA_AUXILIAR_NFCE, "emite", app, base, raiz + "nfce.xml", std::to_string(n), raiz + "b.txt"});
    // If waitpid stores nothing, -1 does not read as a normal exit and the checks below fail.
    int sa = -1, sb = -1;
    waitpid(a, &sa, 0);
    waitpid(b, &sb, 0);
    EXPECT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0);
    EXPECT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0);
    std::set<std::string> todos;
    for (const char* f : {"a.txt", "b.txt"}) {
        auto l = linhas(raiz + f);
        EXPECT_EQ((size_t)n, l.size()) << f;
        for (const auto& x : l) todos.insert(x);
    }
    // 200 lines from each file must leave 400 distinct values: a number repeated within one
    // process or between the two would shrink the set.
    EXPECT_EQ((size_t)(2 * n), todos.size());
    EXPECT_EQ(0u, todos.count("0"));
}

TEST_F(Numeracao, MortoEntreReservaEConfirmacaoNaoRepete) {
    pid_t p = lanca({KOVRENA_AUXILIAR_NFCE, "reserva", app, base, raiz + "r.txt"});
    int st = 0;
    // WUNTRACED makes waitpid return when the child stops. Without it the call would block for as
    // long as the stopped helper stays alive.
    ASSERT_EQ(p, waitpid(p, &st, WUNTRACED));
    ASSERT_TRUE(WIFSTOPPED(st));
    // SIGKILL also ends a stopped process, giving it no chance to confirm or return its number.
    // The second waitpid reaps it.
    kill(p, SIGKILL);
    waitpid(p, &st, 0);
    auto l = linhas(raiz + "r.txt");
    ASSERT_EQ(1u, l.size());
    NFCe nf(1);
    DocumentoXML* d = constroi(nf, nfce());
    ASSERT_NE(nullptr, d) << nf.codigoErro();
    // Strictly greater: the number the dead process had reserved is skipped, so a gap is accepted
    // and a repeat is not.
    EXPECT_GT(std::stoul(valor(d, "nNF")), std::stoul(l[0]));
}

TEST_F(Numeracao, BuildQueFalhaDevolveONumero) {
    {
        NFCe ok(1);
        ASSERT_NE(nullptr, constroi(ok, nfce()));
        EXPECT_EQ(1u, ok.numeroDocumento);
    }
    // With this field cleared the next build is expected to end in 464. It is filled again before
    // seguinte, which must succeed.
    empresa->CSCSEFAZ[0] = '\0';
    {
        NFCe falha(1);
        EXPECT_EQ(nullptr, constroi(falha, nfce()));
        EXPECT_EQ(464, falha.codigoErro());
        EXPECT_FALSE(falha.numeroGravado);
    }
    {
        // Abandoned after numbering: the builder goes with its number.
        NFCe abandonado(1);
        std::string copia = nfce();
        abandonado.entradaDados(&copia[0]);
        abandonado.novoDocumento();
        // Called directly, without documentoNFCe, so the builder holds a number but has no
        // finished document. Getting 2 here also shows that falha gave its 2 back.
        abandonado.numeraEPreencheDadosNF(abandonado.documentoEntrada, 1);
        EXPECT_EQ(2u, abandonado.numeroDocumento);
    }
    snprintf(empresa->CSCSEFAZ, sizeof(empresa->CSCSEFAZ), "%s", teste_nfe::CSC);
    NFCe seguinte(1);
    DocumentoXML* d = constroi(seguinte, nfce());
    ASSERT_NE(nullptr, d);
    // abandonado was destroyed at the end of its block, so 2 is free for the third time.
    EXPECT_EQ("2", valor(d, "nNF"));
    // Given back only while it is the series' last: a later number stays.
    {
        NFCe pendente(1);
        std::string copia = nfce();
        pendente.entradaDados(&copia[0]);
        pendente.novoDocumento();
        pendente.numeraEPreencheDadosNF(pendente.documentoEntrada, 1);
        EXPECT_EQ(3u, pendente.numeroDocumento);
        // Declared after pendente, so destroyed before it. When pendente goes with its 3, the
        // series already stands at 4 and must stay there.
        NFCe depois(1);
        ASSERT_NE(nullptr, constroi(depois, nfce()));
        EXPECT_EQ(4u, depois.numeroDocumento);
    }
    ControleSequencialNFCe controle;
    char cnpj[] = "11222333000181";
    char serie[] = "1";
    EXPECT_EQ(4u, controle.BuscaUltimoNumeroNF(2, cnpj, serie));
}

TEST_F(Numeracao, ControladorRecusaDa995SemNumeroDaEntrada) {
    // Series 900 at its limit: the controller has nothing to hand out.
    std::string banco = app + "ControleSequencial.db";
    { ControleSequencialNFCe c; char cnpj[] = "11222333000181"; char s[8] = "1"; delete c.BuscaNumeroNF(2, cnpj, s, 0, 35); }
    int rc = -1;
    // 999999999 is the largest value that fits the nine places the access key gives the number.
    executa("sqlite3 '" + banco + "' \"INSERT OR REPLACE INTO SEQUENCIAL2 VALUES('01112223330001812900', 999999999);\"", &rc);
    ASSERT_EQ(0, rc);
    NFCe nf(1);
    std::string xml = nfce();
    // 18 is the length of the text replaced. If the template no longer held it, find would give
    // npos and replace would throw.
    xml.replace(xml.find("<serie>001</serie>"), 18, "<serie>900</serie>");
    EXPECT_EQ(nullptr, constroi(nf, xml));
    EXPECT_EQ(995, nf.codigoErro());
    EXPECT_STREQ("Rejeição: Erro ao salvar sequencial", nf.mensagemErro());
}

// The input carries 77. Automatic numbering overrides it with 1, while incrementar 0 or either
// parameter at "0" lets 77 through.
TEST_F(Numeracao, SemAutoIncrementoCorrecaoESerie) {
    struct Caso {
        const char* nome;
        const char* chave;
        const char* valorChave;
        int incrementar;
        const char* nNF;
    } casos[] = {
        {"automatico", nullptr, nullptr, 1, "1"},
        {"correcao", nullptr, nullptr, 0, "77"},
        {"sem auto incremento", "AUTO_INCREMENTA", "0", 1, "77"},
        {"sem auto preenchimento", "AUTO_PREENCHE", "0", 1, "77"},
    };
    for (const Caso& c : casos) {
        if (c.chave) parametro(c.chave, c.valorChave);
        NFCe nf(1);
        std::string xml = nfce();
        xml.replace(xml.find("<nNF>1</nNF>"), 12, "<nNF>77</nNF>");
        // The series is rewritten only when numbering: left alone, the input's
        // "001" is one the layout refuses.
        if (c.chave) xml.replace(xml.find("<serie>001</serie>"), 18, "<serie>1</serie>");
        DocumentoXML* d = constroi(nf, xml, c.incrementar);
        ASSERT_NE(nullptr, d) << c.nome << " " << nf.codigoErro() << " " << nf.mensagemErro();
        EXPECT_EQ(c.nNF, valor(d, "nNF")) << c.nome;
        std::string chave = nf.chave();
        ASSERT_EQ(44u, chave.size()) << c.nome;
        char n9[16];
        snprintf(n9, sizeof(n9), "%09d", atoi(c.nNF));
        // Positions 22 to 24 of the key hold the series and 25 to 33 the number, both zero-padded:
        // 77 in series 1 reads "001000000077".
        EXPECT_EQ(std::string("001") + n9, chave.substr(22, 12)) << c.nome;
        EXPECT_EQ("1", valor(d, "serie")) << c.nome;
        if (c.chave) {
            NFCe comZeros(1);
            EXPECT_EQ(nullptr, constroi(comZeros, nfce()));
            EXPECT_NE(std::string::npos, std::string(comZeros.mensagemErro()).find("Element 'serie'")) << c.nome;
            // Undoes the setting, so the next case runs with its own parameter alone.
            parametro(c.chave, "NULL");
        }
    }
}

// Numbers a host gives (AUTO_INCREMENTA 0) move the series' counter past
// them, never back: a document the library numbers afterwards never takes
// one of them again.
TEST_F(Numeracao, NumeroDoHospedeiroEntraNoContador) {
    parametro("AUTO_INCREMENTA", "0");
    // 7 moves the counter up and 5 must not pull it down: the automatic number below is 8, where a
    // lowered counter would give 6.
    for (const char* numero : {"7", "5"}) {
        NFCe nf(1);
        std::string xml = nfce();
        xml.replace(xml.find("<nNF>1</nNF>"), 12, std::string("<nNF>") + numero + "</nNF>");
        xml.replace(xml.find("<serie>001</serie>"), 18, "<serie>1</serie>");
        DocumentoXML* d = constroi(nf, xml);
        ASSERT_NE(nullptr, d) << nf.codigoErro() << " " << nf.mensagemErro();
        EXPECT_EQ(numero, valor(d, "nNF"));
    }
    parametro("AUTO_INCREMENTA", "NULL");
    NFCe seguinte(1);
    DocumentoXML* d = constroi(seguinte, nfce());
    ASSERT_NE(nullptr, d) << seguinte.codigoErro() << " " << seguinte.mensagemErro();
    EXPECT_EQ("8", valor(d, "nNF"));
}

TEST_F(Numeracao, CNFSorteadoEVetado) {
    // Static, so the lambda can reach it without a capture. One value goes per call, so the list
    // must cover every draw the build makes.
    static std::vector<unsigned long> fila;
    fila = {12345678UL, 11111111UL, 87654321UL, 1UL, 40302010UL};
    auto anterior = nfceBytesAleatorios;
    nfceBytesAleatorios = [](unsigned char* d, int n) {
        unsigned long v = fila.front();
        fila.erase(fila.begin());
        // Most significant byte first: for n = 4, 12345678 becomes 00 BC 61 4E.
        for (int i = 0; i < n; i++) d[i] = (unsigned char)(v >> (8 * (n - 1 - i)));
        return 1;
    };
    NFCe nf(1);
    DocumentoXML* d = constroi(nf, nfce());
    // Restored before the ASSERT, which returns on failure and would leave the fake source in
    // place for later tests.
    nfceBytesAleatorios = anterior;
    ASSERT_NE(nullptr, d);
    // Ascending, equal digits, descending and the number itself are refused.
    EXPECT_EQ("40302010", valor(d, "cNF"));
    // A nine-digit cNF in the input is kept and the key refused for its length.
    NFCe longo(1);
    std::string xml = nfce();
    xml.replace(xml.find("<cNF>00000000</cNF>"), 19, "<cNF>123456789</cNF>");
    EXPECT_EQ(nullptr, constroi(longo, xml));
    EXPECT_EQ(236, longo.codigoErro());
    EXPECT_EQ(45u, strlen(longo.chave()));   // bounded copy of the longer key
}

// A document that arrives in another contingency and goes out as a normal
// emission loses the contingency's time and reason; it still passes the
// schema.
TEST_F(Numeracao, SaidaDeContingenciaTiraDhContEXJust) {
    const std::string contingencia = "<dhCont>2024-05-17T09:00:00-03:00</dhCont><xJust>Falha no ambiente normal</xJust>";
    std::string esqueleto = nfce().substr(nfce().find("<Signature"));
    // Keeps the template's signature element, up to but not including the closing tag. The schema
    // requires one, and it is put into the built text further down.
    esqueleto = esqueleto.substr(0, esqueleto.find("</NFe>"));
    struct {
        const char* tpEmis;
        const char* mod;
        int tipo;
    } casos[] = {{"6", "55", 11}, {"7", "55", 11}, {"1", "65", 1}};
    for (auto& c : casos) {
        std::string xml = nfce(contingencia, "", "", "", c.mod);
        xml.replace(xml.find("<tpEmis>1</tpEmis>"), 18, std::string("<tpEmis>") + c.tpEmis + "</tpEmis>");
        NFCe nf(c.tipo);
        DocumentoXML* d = constroi(nf, xml);
        ASSERT_NE(nullptr, d) << c.tpEmis << " " << nf.codigoErro();
        EXPECT_EQ("1", valor(d, "tpEmis")) << c.tpEmis;
        // Index 34 is the emission type: 2 + 4 + 14 + 2 + 3 + 9 digits come before it.
        EXPECT_EQ('1', nf.chave()[34]) << c.tpEmis;
        EXPECT_EQ(nullptr, d->xpath("//*[local-name()='dhCont']")) << c.tpEmis;
        EXPECT_EQ(nullptr, d->xpath("//*[local-name()='xJust']")) << c.tpEmis;
        std::string texto = d->dados();
        texto.insert(texto.rfind("</NFe>"), esqueleto);
        EXPECT_EQ(1, is_valid(texto.c_str(), "nfe_v4.00.xsd")) << c.tpEmis << ": " << texto;
    }
}
