// The ledger of numbers: a reservation writes the counter and the number's
// row in one commit, a number a document carries is never handed out again,
// an older file's reservation rows are carried over once, and resend marks
// are found by file and content.
#include <gtest/gtest.h>

#include <chrono>

#include <dlfcn.h>
#include <sqlite3.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/teste_config.h"
#include "ledger/controle_sequencial.h"
#include "ledger/controle_sequencial_db.h"
#include "ledger/livro_numeros.h"
#include "ledger/processo.h"

namespace {
std::atomic<long> sincronias{0};
}  // namespace

// Counted, then libc's (the program exports them: see tests/CMakeLists.txt).
extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
    static auto f = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    sincronias.fetch_add(1);
    return f(fd);
}

extern "C" __attribute__((visibility("default"))) int fdatasync(int fd) {
    static auto f = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
    sincronias.fetch_add(1);
    return f(fd);
}

namespace {

char CNPJ[] = "12345678000195";
const char* const CHAVE = "011234567800019521";   // NFC-e, homologation, series 1

class LivroNumeros : public TesteConfig {
protected:
    std::string banco() const { return app + "ControleSequencial.db"; }

    std::string sqliteCLI(const std::string& sql) {
        escreverArquivo(raiz + "fixture.sql", sql);
        return saidaComando("sqlite3 -batch '" + banco() + "' < '" + raiz + "fixture.sql' 2>&1");
    }

    static std::vector<LinhaLivro> linhas() {
        std::vector<LinhaLivro> v;
        EXPECT_TRUE(livroLista(&v, true));
        return v;
    }

    // A row of the NFC-e series of CHAVE.
    static LinhaLivro linhaNFCe(long long numero) {
        LinhaLivro l;
        l.chaveSerie = CHAVE;
        l.numero = numero;
        l.tipo = LIVRO_NFCE;
        l.emissor = CNPJ;
        l.ambiente = 2;
        l.serie = "1";
        return l;
    }

    static unsigned long reserva(ControleSequencialNFCe& c) {
        char serie[8] = "1";
        std::unique_ptr<info_serie> r(c.ReservaNumeroNF(2, CNPJ, serie, 0, 35));
        return r ? r->numeroNF : 0;
    }
};

}  // namespace

TEST_F(LivroNumeros, ReservaEscreveALinhaComOContadorENumeroDeDocumentoNaoVolta) {
    ControleSequencialNFCe c;
    ASSERT_EQ(reserva(c), 1ul);
    std::vector<LinhaLivro> v = linhas();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].chaveSerie, CHAVE);
    EXPECT_EQ(v[0].numero, 1);
    EXPECT_EQ(v[0].tipo, LIVRO_NFCE);
    EXPECT_EQ(v[0].emissor, CNPJ);
    EXPECT_EQ(v[0].ambiente, 2);
    EXPECT_EQ(v[0].serie, "1");
    EXPECT_EQ(v[0].estado, LIVRO_RESERVADO);
    EXPECT_EQ(v[0].dono, identidadeProcesso());

    // The built document recorded in the same row.
    LinhaLivro l = v[0];
    l.estado = LIVRO_GRAVADO;
    l.chaveConsulta = std::string(44, '3');
    l.documento = "<NFe>x</NFe>";
    l.parametros = "<Imprimir>0</Imprimir>";
    ASSERT_TRUE(livroGrava(l));
    EXPECT_EQ(l.id, v[0].id);
    v = linhas();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].estado, LIVRO_GRAVADO);
    EXPECT_EQ(v[0].documento, "<NFe>x</NFe>");
    EXPECT_EQ(v[0].parametros, "<Imprimir>0</Imprimir>");

    // The counter set back by hand: number 1 is carried by a document, so it
    // is not handed out again, and the counter is left as it was.
    ASSERT_EQ("", sqliteCLI(std::string("UPDATE SEQUENCIAL2 SET NUMERO = 0 WHERE CHAVE = '") + CHAVE + "';"));
    EXPECT_EQ(reserva(c), 0ul);
    ControleSequencialDB db;
    EXPECT_EQ(db.BuscaNumero(CHAVE), 0);
    EXPECT_EQ(linhas().size(), 1u);

    // Given back as the series' last, the row goes with the number.
    ASSERT_EQ("", sqliteCLI(std::string("UPDATE SEQUENCIAL2 SET NUMERO = 1 WHERE CHAVE = '") + CHAVE + "';"));
    ASSERT_EQ(reserva(c), 2ul);
    info_serie dois;
    dois.serie = strdup("1");
    dois.cnpj = strdup(CNPJ);
    dois.ambiente = 2;
    dois.numeroNF = 2;
    EXPECT_EQ(c.DevolveNumeroNF(&dois), 0);
    EXPECT_EQ(linhas().size(), 1u);
    EXPECT_EQ(db.BuscaNumero(CHAVE), 1);
}

// A recorded number moves its series' counter past it in the same commit,
// never back: a number the host gave is never handed out by the library
// afterwards. A record refused (another owner's document under that
// number) moves nothing.
TEST_F(LivroNumeros, RegistroMoveOContadorNoMesmoCommit) {
    ControleSequencialNFCe c;
    ASSERT_EQ(reserva(c), 1ul);
    ControleSequencialDB db;
    auto grava = [](long long numero, const std::string& dono) {
        LinhaLivro l = linhaNFCe(numero);
        l.estado = LIVRO_GRAVADO;
        l.dono = dono;
        l.documento = "<NFe/>";
        return livroGrava(l);
    };
    for (long long n : {9, 4}) {
        ASSERT_TRUE(grava(n, identidadeProcesso())) << n;
        EXPECT_EQ(db.BuscaNumero(CHAVE), 9) << n;
    }
    ASSERT_TRUE(grava(12, "outro-dono"));
    EXPECT_EQ(db.BuscaNumero(CHAVE), 12);
    ASSERT_EQ("", sqliteCLI(std::string("UPDATE SEQUENCIAL2 SET NUMERO = 9 WHERE CHAVE = '") + CHAVE + "';"));
    EXPECT_FALSE(grava(12, identidadeProcesso()));
    EXPECT_EQ(db.BuscaNumero(CHAVE), 9);
    EXPECT_EQ(reserva(c), 10ul);
}

// A process killed inside the reservation leaves neither the number nor
// its row: the counter and the row are one commit.
TEST_F(LivroNumeros, ReservaInterrompidaNaoDeixaContadorSemLinha) {
    ControleSequencialNFCe c;
    ASSERT_EQ(reserva(c), 1ul);
    pid_t p = fork();
    ASSERT_GE(p, 0);
    if (p == 0) {
        ControleSequencialDB b;
        if (!b.IniciaReserva("teste", false)) _exit(2);
        b.GravaReserva("teste", CHAVE, 2);
        LinhaLivro l = linhaNFCe(2);
        l.dono = "x";
        livroReserva(b, "teste", l, nullptr);
        _exit(9);   // no commit
    }
    int st = 0;
    waitpid(p, &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 9) << st;
    ControleSequencialDB db;
    EXPECT_EQ(db.BuscaNumero(CHAVE), 1);
    EXPECT_EQ(linhas().size(), 1u);
    EXPECT_EQ(reserva(c), 2ul);
    EXPECT_EQ(linhas().size(), 2u);
}

// A file of an older release: its reservation rows become ledger rows of the
// same owner (a lost one, of nobody), once, and its table goes.
TEST_F(LivroNumeros, ReservasAntigasPassamAoLivro) {
    ASSERT_EQ("", sqliteCLI("CREATE TABLE SEQUENCIAL2(CHAVE CHAR(50) PRIMARY KEY NOT NULL, NUMERO INT NOT NULL);"
                            "INSERT INTO SEQUENCIAL2 VALUES('011234567800019521', 7);"
                            "INSERT INTO SEQUENCIAL2 VALUES('111234567800019512', 3);"
                            "CREATE TABLE RESERVA_NUMERO(MODELO INT NOT NULL, CNPJ CHAR(14) NOT NULL, AMBIENTE INT NOT "
                            "NULL, SERIE INT NOT NULL, NUMERO INT NOT NULL, DONO TEXT NOT NULL, PRIMARY KEY(MODELO, CNPJ, "
                            "AMBIENTE, SERIE, NUMERO));"
                            "INSERT INTO RESERVA_NUMERO VALUES(65, '12345678000195', 2, 1, 7, 'dono_velho');"
                            "INSERT INTO RESERVA_NUMERO VALUES(55, '12345678000195', 1, 2, 3, '');"));
    std::vector<LinhaLivro> v = linhas();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].chaveSerie, "011234567800019521");
    EXPECT_EQ(v[0].numero, 7);
    EXPECT_EQ(v[0].tipo, LIVRO_NFCE);
    EXPECT_EQ(v[0].estado, LIVRO_RESERVADO);
    EXPECT_EQ(v[0].dono, "dono_velho");
    EXPECT_EQ(v[1].chaveSerie, "111234567800019512");
    EXPECT_EQ(v[1].numero, 3);
    EXPECT_EQ(v[1].tipo, LIVRO_NFE);
    EXPECT_EQ(v[1].serie, "2");
    EXPECT_EQ(v[1].estado, LIVRO_PERDIDO);
    EXPECT_EQ(v[1].dono, "");
    EXPECT_EQ(sqliteCLI("SELECT count(*) FROM sqlite_master WHERE name = 'RESERVA_NUMERO';"), "0");
    // The series keys are the counters' own.
    EXPECT_EQ(chaveSerieBR(65, CNPJ, 2, 1), "011234567800019521");
    EXPECT_EQ(chaveSerieBR(55, CNPJ, 1, 2), "111234567800019512");
}

// A ledger of a release that did not keep when a document left gets the
// column, its rows at 0 (asked for at once, as before); the record written
// before a document leaves, and a send mark, keep the time they were written.
TEST_F(LivroNumeros, HoraDoEnvioGravadaComORegistroEAMarca) {
    ASSERT_EQ("", sqliteCLI("CREATE TABLE SEQUENCIAL2(CHAVE CHAR(50) PRIMARY KEY NOT NULL, NUMERO INT NOT NULL);"
                            "CREATE TABLE LIVRO_NUMEROS(ID INTEGER PRIMARY KEY AUTOINCREMENT, CHAVE_SERIE TEXT NOT NULL, "
                            "NUMERO INTEGER NOT NULL, TIPO INTEGER NOT NULL, EMISSOR TEXT NOT NULL, AMBIENTE INTEGER NOT "
                            "NULL, SERIE TEXT NOT NULL, ESTADO INTEGER NOT NULL, DONO TEXT NOT NULL, CHAVE_CONSULTA TEXT "
                            "NOT NULL DEFAULT '', DOCUMENTO TEXT NOT NULL DEFAULT '', PARAMETROS TEXT NOT NULL DEFAULT '', "
                            "PASTA TEXT NOT NULL DEFAULT '', ORIGEM TEXT NOT NULL DEFAULT '', INUTILIZACAO TEXT NOT NULL "
                            "DEFAULT '', ARQUIVO TEXT NOT NULL DEFAULT '', HASH TEXT NOT NULL DEFAULT '', "
                            "UNIQUE(CHAVE_SERIE, NUMERO));"
                            "INSERT INTO LIVRO_NUMEROS(CHAVE_SERIE, NUMERO, TIPO, EMISSOR, AMBIENTE, SERIE, ESTADO, DONO) "
                            "VALUES('011234567800019521', 4, 65, '12345678000195', 2, '1', 1, 'dono_velho');"));
    std::vector<LinhaLivro> v = linhas();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].envioMs, 0);
    const long long antes = (long long)std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    LinhaLivro gravada = linhaNFCe(5);
    gravada.estado = LIVRO_GRAVADO;
    gravada.dono = identidadeProcesso();
    ASSERT_TRUE(livroGrava(gravada));
    LinhaLivro marca = linhaNFCe(6);
    marca.estado = LIVRO_ENVIADO;
    marca.arquivo = raiz + "doc.xml";
    marca.hash = "h";
    ASSERT_TRUE(livroMarca(marca, identidadeProcesso()));
    v = linhas();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].envioMs, 0);
    for (size_t i = 1; i < 3; i++) {
        EXPECT_GE(v[i].envioMs, antes) << i;
        EXPECT_LT(v[i].envioMs, antes + 60000) << i;
    }
}

TEST_F(LivroNumeros, MarcaEncontradaPorArquivoEConteudo) {
    LinhaLivro l = linhaNFCe(5);
    l.estado = LIVRO_ENVIADO;
    l.arquivo = raiz + "doc.xml";
    l.hash = "h1";
    ASSERT_TRUE(livroMarca(l, identidadeProcesso()));
    bool marcado = false;
    ASSERT_TRUE(livroMarcado(raiz + "doc.xml", "h1", &marcado));
    EXPECT_TRUE(marcado);
    ASSERT_TRUE(livroMarcado(raiz + "doc.xml", "h2", &marcado));
    EXPECT_FALSE(marcado);   // the file holds another content now
    ASSERT_TRUE(livroMarcado(raiz + "outro.xml", "h1", &marcado));
    EXPECT_FALSE(marcado);
    // Owned by nobody, without a document: the settlement leaves it alone.
    std::vector<LinhaLivro> v = linhas();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].dono, "");
    EXPECT_EQ(v[0].arquivo, raiz + "doc.xml");
    // Neither a record nor a reservation takes a marked number over.
    LinhaLivro sobre = linhaNFCe(5);
    sobre.estado = LIVRO_GRAVADO;
    sobre.dono = identidadeProcesso();
    sobre.documento = "<NFe/>";
    EXPECT_FALSE(livroGrava(sobre));
    EXPECT_EQ(linhas()[0].arquivo, raiz + "doc.xml");
    ASSERT_EQ("", sqliteCLI(std::string("INSERT INTO SEQUENCIAL2 VALUES('") + CHAVE + "', 4);"));
    ControleSequencialNFCe c;
    EXPECT_EQ(reserva(c), 0ul);
    ASSERT_TRUE(livroDesmarca(raiz + "doc.xml"));
    ASSERT_TRUE(livroMarcado(raiz + "doc.xml", "h1", &marcado));
    EXPECT_FALSE(marcado);
    EXPECT_TRUE(linhas().empty());
    EXPECT_EQ(reserva(c), 5ul);
}

// A row is changed only by its owner: a process that could not record a
// number another owner holds (a host-given number used twice) neither loses
// it, nor frees it, nor turns it into its own resend mark.
TEST_F(LivroNumeros, LinhaDeOutroDonoSoMudaPeloDono) {
    const std::string eu = identidadeProcesso(), outro = "dono_" + std::string(32, 'c');
    for (int estado : {LIVRO_RESERVADO, LIVRO_GRAVADO, LIVRO_INCERTO}) {
        SCOPED_TRACE(estado);
        for (const LinhaLivro& l : linhas()) ASSERT_TRUE(livroApaga(l.id, l.dono));
        LinhaLivro dele = linhaNFCe(7);
        dele.estado = estado;
        dele.dono = outro;
        dele.documento = "<NFe>dele</NFe>";
        ASSERT_TRUE(livroGrava(dele));
        LinhaLivro minha = linhaNFCe(7);
        minha.estado = LIVRO_GRAVADO;
        minha.dono = eu;
        minha.documento = "<NFe>minha</NFe>";
        if (estado != LIVRO_RESERVADO) {
            EXPECT_FALSE(livroGrava(minha));
        }
        EXPECT_TRUE(livroPerde(CHAVE, 7, eu));
        EXPECT_TRUE(livroLibera(CHAVE, 7, eu));
        LinhaLivro marca = linhaNFCe(7);
        marca.estado = LIVRO_ENVIADO;
        marca.arquivo = raiz + "doc.xml";
        marca.hash = "h";
        EXPECT_FALSE(livroMarca(marca, eu));
        // Nor by its id: a change names the owner and the state it expects.
        EXPECT_FALSE(livroEstado(dele.id, estado, LIVRO_ABANDONADO, eu, true));
        EXPECT_FALSE(livroEstado(dele.id, LIVRO_PERDIDO, LIVRO_ABANDONADO, outro, true));
        EXPECT_FALSE(livroPassaMarca(dele.id, eu, raiz + "doc.xml", "h", LIVRO_INCERTO));
        EXPECT_FALSE(livroApaga(dele.id, eu));
        std::vector<LinhaLivro> v = linhas();
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0].dono, outro);
        EXPECT_EQ(v[0].estado, estado);
        EXPECT_EQ(v[0].documento, "<NFe>dele</NFe>");
        EXPECT_EQ(v[0].arquivo, "");
        // Its owner still can.
        ASSERT_TRUE(livroPerde(CHAVE, 7, outro));
        v = linhas();
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0].estado, LIVRO_PERDIDO);
        EXPECT_EQ(v[0].dono, "");
        // A number nobody owns can be marked.
        EXPECT_TRUE(livroMarca(marca, eu));
    }
}

// A pending document of a kind settled by its own road (an unknown device
// sale, an RPS) is written durably under its own pair; a second write
// under that pair replaces it only when asked and only over a row of the
// same kind: never over a number's row.
TEST_F(LivroNumeros, PendenteDeCaminhoProprioNaoTomaLinhaAlheia) {
    for (int tipo : {LIVRO_CFE, LIVRO_NFSE}) EXPECT_TRUE(livroResolvidoAParte(tipo));
    for (int tipo : {LIVRO_NFE, LIVRO_NFCE, LIVRO_DE}) EXPECT_FALSE(livroResolvidoAParte(tipo));
    LinhaLivro venda;
    venda.chaveSerie = "SAT_12345678000195_2_000007";
    venda.numero = 1700000000000LL;
    venda.tipo = LIVRO_CFE;
    venda.emissor = CNPJ;
    venda.ambiente = 2;
    venda.serie = "SAT";
    venda.estado = LIVRO_INCERTO;
    venda.dono = identidadeProcesso();
    venda.documento = "<VendaIncerta>1</VendaIncerta>";
    const long antes = sincronias.load();
    ASSERT_TRUE(livroGuardaPendente(venda, false));
    EXPECT_GT(sincronias.load(), antes);
    EXPECT_GT(venda.id, 0);
    LinhaLivro outra = venda;
    outra.documento = "<VendaIncerta>2</VendaIncerta>";
    int falha = 0;
    EXPECT_FALSE(livroGuardaPendente(outra, false, &falha));
    EXPECT_EQ(falha, SQLITE_CONSTRAINT);
    LinhaLivro achada;
    bool achou = false;
    ASSERT_TRUE(livroBuscaNumero(venda.chaveSerie, venda.numero, &achada, &achou));
    ASSERT_TRUE(achou);
    EXPECT_EQ(achada.documento, "<VendaIncerta>1</VendaIncerta>");
    ASSERT_TRUE(livroGuardaPendente(outra, true));
    EXPECT_EQ(outra.id, venda.id);
    ASSERT_TRUE(livroBuscaNumero(venda.chaveSerie, venda.numero, &achada, &achou));
    EXPECT_EQ(achada.documento, "<VendaIncerta>2</VendaIncerta>");

    // A number's row under the same pair is never taken over.
    LinhaLivro numero = linhaNFCe(9);
    numero.estado = LIVRO_GRAVADO;
    numero.dono = identidadeProcesso();
    numero.documento = "<NFe/>";
    ASSERT_TRUE(livroGrava(numero));
    LinhaLivro sobre = venda;
    sobre.chaveSerie = CHAVE;
    sobre.numero = 9;
    EXPECT_FALSE(livroGuardaPendente(sobre, true, &falha));
    EXPECT_EQ(falha, SQLITE_CONSTRAINT);
    ASSERT_TRUE(livroBuscaNumero(CHAVE, 9, &achada, &achou));
    EXPECT_EQ(achada.tipo, LIVRO_NFCE);
    EXPECT_EQ(achada.documento, "<NFe/>");

    std::vector<LinhaLivro> vendas;
    ASSERT_TRUE(livroListaTipo(LIVRO_CFE, &vendas));
    ASSERT_EQ(vendas.size(), 1u);
    EXPECT_EQ(vendas[0].id, venda.id);
    EXPECT_EQ(vendas[0].documento, "<VendaIncerta>2</VendaIncerta>");
}

// Only the record of a built document, an abandon and a mark wait for the
// disk: a reservation, another state and the settling delete are ordered in
// the log without a sync; a DE reservation too, its row holding the voiding
// event that settles a number no DE carries.
TEST_F(LivroNumeros, SoORegistroEsperaPeloDisco) {
    ControleSequencialNFCe c;
    ASSERT_EQ(reserva(c), 1ul);   // the file, its log and its tables made
    auto conta = [](const std::function<void()>& f) {
        long antes = sincronias.load();
        f();
        return sincronias.load() - antes;
    };
    unsigned long n = 0;
    EXPECT_EQ(conta([&] { n = reserva(c); }), 0);
    ASSERT_EQ(n, 2ul);
    LinhaLivro l = linhaNFCe(2);
    l.estado = LIVRO_GRAVADO;
    l.dono = identidadeProcesso();
    l.documento = "<NFe/>";
    bool ok = false;
    EXPECT_EQ(conta([&] { ok = livroGrava(l); }), 1);
    ASSERT_TRUE(ok);
    EXPECT_EQ(conta([&] { ok = livroEstado(l.id, LIVRO_GRAVADO, LIVRO_INCERTO, l.dono, false); }), 0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(conta([&] { ok = livroEstado(l.id, LIVRO_INCERTO, LIVRO_ABANDONADO, l.dono, true); }), 1);
    EXPECT_TRUE(ok);
    EXPECT_EQ(conta([&] { ok = livroApaga(l.id, l.dono); }), 0);
    EXPECT_TRUE(ok);
    LinhaLivro marca = linhaNFCe(7);
    marca.estado = LIVRO_ENVIADO;
    marca.arquivo = raiz + "doc.xml";
    marca.hash = "h";
    EXPECT_EQ(conta([&] { ok = livroMarca(marca, identidadeProcesso()); }), 1);
    EXPECT_TRUE(ok);
    ControleSequencialDE de;
    char ruc[] = "80000001", est[] = "001", ponto[] = "001", timbrado[] = "12345678", serie[4] = "00";
    std::unique_ptr<info_serie> r;
    EXPECT_EQ(conta([&] { r.reset(de.ReservaNumeroNF(2, ruc, est, ponto, timbrado, serie, 0)); }), 0);
    ASSERT_TRUE(r);
    int doDE = 0;
    for (const LinhaLivro& x : linhas()) {
        if (x.tipo != LIVRO_DE) continue;
        doDE++;
        EXPECT_EQ(x.numero, 1);
        EXPECT_EQ(x.estado, LIVRO_RESERVADO);
        EXPECT_NE(x.inutilizacao.find("\"NumDocumentoInicial\":1,"), std::string::npos) << x.inutilizacao;
        EXPECT_NE(x.inutilizacao.find("\"NumTimbrado\":\"12345678\""), std::string::npos) << x.inutilizacao;
    }
    EXPECT_EQ(doDE, 1);
}

// The housekeeping's sweep of owner lock files asks the ledger: the file of
// a gone owner that a row still names stays, one that nothing names goes.
TEST_F(LivroNumeros, VarreduraGuardaATravaDeDonoNomeado) {
    auto donoDeFilho = []() {
        int canal[2];
        if (pipe(canal) != 0) return std::string();
        pid_t p = fork();
        if (p == 0) {
            std::string id = identidadeProcesso();
            if (write(canal[1], id.data(), id.size()) != (ssize_t)id.size()) _exit(1);
            _exit(0);
        }
        close(canal[1]);
        char buf[64] = {0};
        ssize_t n = read(canal[0], buf, sizeof buf - 1);
        close(canal[0]);
        waitpid(p, nullptr, 0);
        return n > 0 ? std::string(buf, (size_t)n) : std::string();
    };
    const std::string nomeado = donoDeFilho(), esquecido = donoDeFilho();
    ASSERT_EQ(nomeado.rfind("dono_", 0), 0u) << nomeado;
    ASSERT_EQ(esquecido.rfind("dono_", 0), 0u) << esquecido;
    LinhaLivro l = linhaNFCe(3);
    l.estado = LIVRO_GRAVADO;
    l.dono = nomeado;
    l.documento = "<NFe/>";
    ASSERT_TRUE(livroGrava(l));
    EXPECT_TRUE(livroNomeiaDono(nomeado));
    EXPECT_FALSE(livroNomeiaDono(esquecido));
    registraDonoAindaNomeado(livroNomeiaDono);
    ambiente->congela(time(nullptr) + 2 * 24 * 3600);
    pid_t p = fork();
    if (p == 0) _exit(varreIdentidadesAusentes());
    int st = 0;
    waitpid(p, &st, 0);
    registraDonoAindaNomeado(nullptr);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
    EXPECT_EQ(access((app + "donos/" + nomeado + ".trava").c_str(), F_OK), 0);
    EXPECT_NE(access((app + "donos/" + esquecido + ".trava").c_str(), F_OK), 0);
    EXPECT_TRUE(identidadeAusente(nomeado));
}
