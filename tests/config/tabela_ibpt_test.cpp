/*
 * Exercises a table of tax rates per state kept in a semicolon-separated file, from lookups in the
 * loaded file up to the background thread that refreshes it. TabelaIBPTTeste writes and ages files
 * by hand, AtualizacaoIBPT adds a local HTTPS server and points URLIBPT at it, and InicioIBPT adds
 * companies and tokens for the thread that estado starts. A refresh downloads JSON, checks it and,
 * if enough rows arrived, replaces the table by way of a .tmp file. Its result is 0 on failure,
 * but 1 also when the file is still fresh or the download has too few rows.
 */
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "certificados_teste.h"
#include "config/config_empresa.h"
#include "config/estado.h"
#include "config/tabela_ibpt.h"
#include "servico_tributos.h"
#include "teste_config.h"
#include "transmission/envia_http_new.h"

using standin::LinhaIBPT;
using standin::Resposta;

namespace {

const char* const CABECALHO =
    "codigo;ex;tipo;descricao;nacionalfederal;importadosfederal;estadual;municipal;vigenciainicio;vigenciafim;"
    "chave;versao;fonte\r\n";

// Builds a row of 13 fields to match the header, with code 90000000 + i, so the rows of one table
// stay distinct.
std::string linhaTabela(int i) {
    return std::to_string(90000000 + i) + ";;0;;1.00;2.00;3.00;4.00;a;b;;;\r\n";
}

// A table of 1 + n lines.
std::string tabela(int n) {
    std::string t = CABECALHO;
    for (int i = 0; i < n; i++) t += linhaTabela(i);
    return t;
}

// Turns a rate into text with two decimals and a point, such as 4.20, so that the four rates of a
// row can be compared as one string.
std::string taxa(bcd10 b) { return b.ToStr(1, 2, 0, '.'); }

class TabelaIBPTTeste : public TesteConfig {
protected:
    std::string arquivo() { return base + "tabelaibptuf35.cfg"; }
    std::string temporario() { return base + "tabelaibptuf35.cfg.tmp"; }
    // Modification time days before the clock's now.
    void envelhece(const std::string& caminho, int dias) {
        // Both times are set because utimensat takes access and modification time together. The
        // base is agoraSegundos, not the system clock, so the age still holds when a test freezes
        // the time.
        struct timespec t[2];
        t[0].tv_sec = t[1].tv_sec = agoraSegundos() - (time_t)dias * 86400;
        t[0].tv_nsec = t[1].tv_nsec = 0;
        ASSERT_EQ(0, utimensat(AT_FDCWD, caminho.c_str(), t, 0));
    }
};

TEST_F(TabelaIBPTTeste, PesquisasComoUmaTabela) {
    // The rows cover duplicates, a row with an ex, one with 14 fields, an empty source, a code
    // containing a semicolon, an overlong code and a line with no separator. The expected count of
    // 9 is the header plus these 8 lines, malformed ones included.
    escreverArquivo(arquivo(), std::string(CABECALHO) +
                                   "22021000;;0;;4.20;6.00;18.00;0.00;01/01/2025;31/12/2025;k1;v1;IBPT\r\n"
                                   "22021000;;0;;9.99;9.99;9.99;9.99;;;;;segunda\r\n"
                                   "22021000;02;0;;1.10;1.20;1.30;1.40;;;;;ex02\r\n"
                                   "33333333;;0;;1;2;3;4;;;;;x;\r\n"
                                   "44444444;;0;;5.5;0;0;0;;;;;\r\n"
                                   "1;2;;0;;7;7;7;7;;;;pv\r\n"
                                   "12345678901;;0;;1;1;1;1;;;;;longo\r\n"
                                   "semseparador\r\n");
    TabelaIBPT t(1, "35", nullptr, nullptr, nullptr);
    EXPECT_FALSE(t.getTabelaCarregada());
    EXPECT_EQ(1, t.CarregaTabela());
    ASSERT_TRUE(t.getTabelaCarregada());
    EXPECT_EQ(9, t.quantidadeLinhas());

    // An ex that is not in the table falls back to the row without one: "01" gets the 4.20 rates.
    // The NCM "1;2" matches the start of its row, whose fields then read as code 1, ex 2 and an
    // empty federal rate, hence 0.00 followed by three times 7.00.
    struct Caso {
        const char* nome;
        const char* ncm;
        const char* ex;
        const char* codigo;
        const char* exSaida;
        const char* taxas;   // nacional importados estadual municipal
        const char* fonte;   // "<null>" when none
    } casos[] = {
        {"primeira linha vence", "22021000", "", "22021000", "", "4.20 6.00 18.00 0.00", "IBPT"},
        {"com ex", "22021000", "02", "22021000", "02", "1.10 1.20 1.30 1.40", "ex02"},
        {"ex ausente cai na linha sem ex", "22021000", "01", "22021000", "", "4.20 6.00 18.00 0.00", "IBPT"},
        {"linha de 14 campos da zeros", "33333333", "", "", "", "0.00 0.00 0.00 0.00", "IBPT"},
        {"fonte vazia", "44444444", "", "44444444", "", "5.50 0.00 0.00 0.00", ""},
        {"ncm desconhecido", "99999999", "", "", "", "0.00 0.00 0.00 0.00", ""},
        {"ncm vazio", "", "", "", "", "0.00 0.00 0.00 0.00", ""},
        {"ncm nulo", nullptr, "", "", "", "0.00 0.00 0.00 0.00", ""},
        {"ponto e virgula no ncm", "1;2", "", "1", "2", "0.00 7.00 7.00 7.00", "pv"},
        {"codigo cortado a 9", "12345678901", "", "123456789", "", "1.00 1.00 1.00 1.00", "longo"},
    };
    for (const Caso& c : casos) {
        RegistroAliqNCM_ r = t.pesquisaTabelaIBPT(c.ncm, c.ex, "35");
        EXPECT_STREQ(c.codigo, r.codigo) << c.nome;
        EXPECT_STREQ(c.exSaida, r.ex) << c.nome;
        EXPECT_EQ(c.taxas, taxa(r.nacionalfederal) + " " + taxa(r.importadosfederal) + " " + taxa(r.estadual) +
                               " " + taxa(r.municipal))
            << c.nome;
        // The source is the last row found by this table.
        if (*c.codigo) {
            EXPECT_STREQ(c.fonte, t.getFonte() ? t.getFonte() : "<null>") << c.nome;
        }
    }
    EXPECT_EQ(nullptr, t.getChave());   // the last row found had none
    // The key, version and source follow the latest row found, so searching the first code again
    // brings back k1 and v1.
    RegistroAliqNCM_ r = t.pesquisaTabelaIBPT("22021000", "", "35");
    EXPECT_STREQ("k1", t.getChave());
    EXPECT_STREQ("v1", t.getVersao());
    (void)r;
}

TEST_F(TabelaIBPTTeste, ArquivosQueNaoCarregam) {
    // This table ends its lines with LF alone, and the loader accepts only CR LF.
    escreverArquivo(base + "tabelaibptuf35.cfg", "codigo;ex\n22021000;;0\n");
    // These are valid tables, so whether their cases load depends on the name given and not on the
    // contents.
    escreverArquivo(base + "x.cfg", tabela(2));
    escreverArquivo(base + "abcde", tabela(2));
    // A state code that climbs out of the name would reach this table.
    mkdir((base + "tabelaibptuf").c_str(), 0700);
    // With the folder in place, the state code "/../35" would make the path
    // tabelaibptuf/../35.cfg, which resolves to this valid file; the case fails if the code is
    // used unchecked.
    escreverArquivo(base + "35.cfg", tabela(2));
    struct Caso {
        const char* nome;
        const char* uf;
        const char* arquivo;
        bool carrega;
    } casos[] = {
        {"sem CR LF", "35", nullptr, false},
        {"arquivo ausente", "12", nullptr, false},
        {"uf vazia", "", nullptr, false},
        {"uf nula", nullptr, nullptr, false},
        {"uf com barra", "../x", nullptr, false},
        {"uf de tres digitos", "350", nullptr, false},
        {"uf com letra", "3a", nullptr, false},
        {"uf que sobe de pasta", "/../35", nullptr, false},
        {"arquivo do host", "35", "$BASEDIR/x.cfg", true},
        {"arquivo do host de 5 caracteres", "35", "abcde", false},   // relative to the working folder
    };
    for (const Caso& c : casos) {
        TabelaIBPT t(2, c.uf, c.arquivo, nullptr, nullptr);
        t.CarregaTabela();
        EXPECT_EQ(c.carrega, t.getTabelaCarregada()) << c.nome;
    }
    // A five-character setting names the file for the table, whatever the refresh thinks of it.
    TabelaIBPT t(2, "35", "abcde", nullptr, nullptr);
    EXPECT_STREQ("abcde", t.arquivo());
    EXPECT_STREQ("", t.temporario());
    // A single digit is a valid state code and goes into the name as it is, without a leading
    // zero.
    TabelaIBPT u(2, "9", nullptr, nullptr, nullptr);
    EXPECT_STREQ("$BASEDIR/tabelaibptuf9.cfg", u.arquivo());
    EXPECT_STREQ("$BASEDIR/tabelaibptuf9.cfg.tmp", u.temporario());
    // A rejected state code leaves the path empty, and the refresh then returns 0.
    TabelaIBPT v(2, "1/", nullptr, nullptr, nullptr);
    EXPECT_STREQ("", v.arquivo());
    EXPECT_EQ(0, v.ObtemAtualizaTabelaIBPT(2, "token"));
}

TEST(ConverteDoubleTToStr, DuasCasasSemAgrupamentoEmQualquerLocale) {
    const char* antes = setlocale(LC_NUMERIC, nullptr);
    // The text setlocale returns may be overwritten by the next call, so it is copied before the
    // loop changes the locale.
    std::string salvo = antes ? antes : "C";
    for (const char* loc : {"C", "pt_BR.UTF-8"}) {
        if (!setlocale(LC_NUMERIC, loc)) ADD_FAILURE() << "locale " << loc << " ausente (scripts/bootstrap.sh instala)";
        char b[32];
        // Ties go to the even cent of the decimal value: 0.005 gives 0.00 and 0.015 gives 0.02.
        // Rounding with printf would give 0.01 for both, because it works from the binary values,
        // which lie just above and just below the tie. A number too large for the format gives an
        // empty string.
        const struct {
            double v;
            const char* texto;
        } casos[] = {{13.4, "13.40"}, {1234.5, "1234.50"}, {0, "0.00"}, {0.005, "0.00"}, {0.015, "0.02"},
                     {999.999, "1000.00"}, {4.2, "4.20"}, {1e308, ""}, {-1.5, "-1.50"}};
        for (auto& c : casos) EXPECT_STREQ(c.texto, ConverteDouble_tToStr(c.v, b)) << loc << " " << c.v;
        // Four bytes hold three characters and the terminator, so 13.40 is cut to "13." instead of
        // running past the buffer.
        char pequeno[4];
        EXPECT_STREQ("13.", ConverteDouble_tToStr(13.4, pequeno, sizeof(pequeno)));
    }
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    setlocale(LC_NUMERIC, salvo.c_str());
}

// The refresh against the HTTPS stand-in.
class AtualizacaoIBPT : public TabelaIBPTTeste {
protected:
    // The base SetUp runs first because the certificate folder and the configuration used below
    // belong to that fixture.
    void SetUp() override {
        TabelaIBPTTeste::SetUp();
        std::string erro;
        ASSERT_TRUE(standin::geraCertificadosTeste(raiz, &certs, &erro)) << erro;
        standin::OpcoesServidor o;
        o.certificado = certs.certificado;
        o.chave = certs.chave;
        servidor.reset(new standin::ServidorHTTP(o));
        ASSERT_TRUE(servidor->ativo()) << servidor->erro();
        // The client verifies the server against this CA file, which is a process-wide default;
        // TearDown clears it so that later tests do not inherit it.
        EnviaHTTPNew::setArquivoCAPadrao(certs.ca.c_str());
        config().GravaParametro("URLIBPT", (servidor->url() + standin::CAMINHO_IBPT + "?Type=IBPT").c_str());
    }
    void TearDown() override {
        EnviaHTTPNew::setArquivoCAPadrao(nullptr);
        // A test may already have stopped the server; resetting an empty pointer does nothing.
        servidor.reset();
        TabelaIBPTTeste::TearDown();
    }
    // Each call uses a new table object, so nothing loaded by an earlier refresh carries over and
    // the outcome depends only on the files and the server.
    int atualiza() {
        TabelaIBPT t(1, "35", nullptr, "token-secreto", nullptr);
        return t.ObtemAtualizaTabelaIBPT(1, "token-secreto");
    }
    standin::CertificadosTeste certs;
    std::unique_ptr<standin::ServidorHTTP> servidor;
};

TEST_F(AtualizacaoIBPT, InstalaOuRecusaConformeAsLinhas) {
    // 99 rows: nothing is written.
    standin::rotaIBPT(*servidor, Resposta(200, standin::respostaIBPT(99)));
    // Too few rows is not reported as a failure: the result is 1 although no table was installed.
    EXPECT_EQ(1, atualiza());
    EXPECT_FALSE(existe(arquivo()));
    EXPECT_FALSE(existe(temporario()));
    ASSERT_EQ(1u, servidor->quantidade());
    auto req = servidor->requisicoes()[0];
    EXPECT_EQ("GET", req.metodo);
    EXPECT_EQ("Type=IBPT", req.query);
    EXPECT_EQ("token-secreto", req.cabecalho("Authorization"));
    // The token reaches the log masked only.
    std::string log = textoLog();
    EXPECT_NE(std::string::npos, log.find("TabelaIBPT::TabelaIBPT - tipoAmbiente=1 uf=35"));
    EXPECT_EQ(std::string::npos, log.find("token-secreto"));

    // 100 rows replace a missing table, written in the file's format.
    std::vector<LinhaIBPT> linhas(100);
    for (int i = 0; i < 100; i++) linhas[(size_t)i].ncm = std::to_string(20000000 + i);
    linhas[0].federal = "13.4";
    linhas[0].importacao = "999.5";
    linhas[0].ex = "01";
    standin::rotaIBPT(*servidor, Resposta(200, standin::respostaIBPT(linhas)));
    EXPECT_EQ(1, atualiza());
    std::string t = lerArquivo(arquivo());
    // A match at position 0 ties the header and the first two rows to the start of the file. The
    // rates come out with two decimals, 13.4 as 13.40, and the key, version and source stay empty.
    EXPECT_EQ(0u, t.find(std::string(CABECALHO) +
                         "20000000;01;0;;13.40;999.50;18.00;0.00;01/01/2025;31/12/2025;;;\r\n"
                         "20000001;;0;;4.20;6.00;18.00;0.00;01/01/2025;31/12/2025;;;\r\n"));
    EXPECT_FALSE(existe(temporario()));
    TabelaIBPT lida(1, "35", nullptr, nullptr, nullptr);
    lida.CarregaTabela();
    // The count includes the header: 1 + 100.
    EXPECT_EQ(101, lida.quantidadeLinhas());
    EXPECT_EQ("999.50", taxa(lida.pesquisaTabelaIBPT("20000000", "01", "35").importadosfederal));

    // Against a table of 1,001 lines: 500 rows stay in the temporary file, 501 replace.
    escreverArquivo(arquivo(), tabela(1000));
    // At 40 days the file is due for a refresh; freshly written, it would be left alone and no
    // request would be made. Half of 1,001 lines is 500.5, which lies between the 500 rows refused
    // and the 501 accepted.
    envelhece(arquivo(), 40);
    standin::rotaIBPT(*servidor, Resposta(200, standin::respostaIBPT(500)));
    EXPECT_EQ(1, atualiza());
    EXPECT_EQ(tabela(1000), lerArquivo(arquivo()));
    ASSERT_TRUE(existe(temporario()));
    std::string rejeitada = lerArquivo(temporario());
    // Line ends counted here are the header plus 500 rows, so the refused download was written out
    // completely.
    EXPECT_EQ(501, (int)std::count(rejeitada.begin(), rejeitada.end(), '\n'));
    standin::rotaIBPT(*servidor, Resposta(200, standin::respostaIBPT(501)));
    EXPECT_EQ(1, atualiza());
    std::string nova = lerArquivo(arquivo());
    EXPECT_EQ(502, (int)std::count(nova.begin(), nova.end(), '\n'));
    EXPECT_FALSE(existe(temporario()));
}

TEST_F(AtualizacaoIBPT, RespostasRuinsDeixamATabelaComoEstava) {
    std::string boa = standin::respostaIBPT(600);
    // Each list has 600 rows with distinct codes and one spoiled field. That is more than half of
    // the 1,001 lines in the old table, so a refusal comes from the bad field and not from the
    // size.
    std::vector<LinhaIBPT> comPontoEVirgula(600), grande(600), negativa(600), tipoErrado(600), crlf(600);
    for (int i = 0; i < 600; i++) {
        std::string ncm = std::to_string(30000000 + i);
        comPontoEVirgula[(size_t)i].ncm = grande[(size_t)i].ncm = negativa[(size_t)i].ncm = ncm;
        tipoErrado[(size_t)i].ncm = crlf[(size_t)i].ncm = ncm;
    }
    comPontoEVirgula[7].ncm = "1;2";
    // Written as received, this date would end its row early and start another one with code
    // 99999999.
    crlf[9].fim = "31/12/2025\r\n99999999";
    grande[3].estadual = "1e308";
    negativa[3].municipal = "-1";
    // The added quotes make the rate a JSON string, which is refused even though its text is a
    // number.
    tipoErrado[5].federal = "\"4.2\"";
    std::vector<LinhaIBPT> mil(600);
    for (int i = 0; i < 600; i++) mil[(size_t)i].ncm = std::to_string(i);
    // The limit lies between 999.5, which an earlier test installs, and 1000.
    mil[1].federal = "1000";
    struct Caso {
        const char* nome;
        Resposta resposta;
        bool porta;   // the server is gone
    } casos[] = {
        {"corpo cortado", Resposta(200, boa.substr(0, boa.size() / 2)), false},
        {"nao json", Resposta(200, "<html>erro</html>"), false},
        {"objeto em vez de array", Resposta(200, "{\"Codigo\":0}"), false},
        {"sem Descricao", Resposta(200, "[{\"Codigo\":0,\"RetornoIBPT\":[]}]"), false},
        {"Codigo texto", Resposta(200, "[{\"Codigo\":\"0\",\"Descricao\":\"\",\"RetornoIBPT\":[]}]"), false},
        {"aliquota em texto", Resposta(200, standin::respostaIBPT(tipoErrado)), false},
        {"ponto e virgula no NCM", Resposta(200, standin::respostaIBPT(comPontoEVirgula)), false},
        {"CR LF na data", Resposta(200, standin::respostaIBPT(crlf)), false},
        {"aliquota 1e308", Resposta(200, standin::respostaIBPT(grande)), false},
        {"aliquota negativa", Resposta(200, standin::respostaIBPT(negativa)), false},
        {"aliquota 1000", Resposta(200, standin::respostaIBPT(mil)), false},
        {"conexao derrubada", Resposta::derrubada(), false},
        {"porta fechada", Resposta(200, boa), true},
    };
    const std::string antiga = tabela(1000);
    for (Caso& c : casos) {
        // Every case starts from the same table, aged past the refresh limit so that a download is
        // really attempted.
        escreverArquivo(arquivo(), antiga);
        envelhece(arquivo(), 45);
        // Stopping the server leaves its port closed. This has to be the last case, since the
        // other branch dereferences the pointer.
        if (c.porta) servidor.reset();
        else standin::rotaIBPT(*servidor, c.resposta);
        EXPECT_EQ(0, atualiza()) << c.nome;
        EXPECT_EQ(antiga, lerArquivo(arquivo())) << c.nome;
    }
}

TEST_F(AtualizacaoIBPT, GravacaoQueFalhaNaoTocaATabela) {
    // The temporary name is taken by a folder: the download cannot be written.
    standin::rotaIBPT(*servidor, Resposta(200, standin::respostaIBPT(600)));
    escreverArquivo(arquivo(), tabela(10));
    envelhece(arquivo(), 40);
    // Opening a folder for writing fails even for root, whereas a file without write permission
    // would not stop that user.
    ASSERT_EQ(0, mkdir(temporario().c_str(), 0700));
    EXPECT_EQ(0, atualiza());
    EXPECT_EQ(tabela(10), lerArquivo(arquivo()));
}

TEST_F(AtualizacaoIBPT, IdadeDoArquivoPeloRelogio) {
    // Freezing the clock makes the ages exact: 29 days is still fresh and 30 days, or 2,592,000
    // seconds, is already due.
    ambiente->congela(1767268800);   // 2026-01-01 12:00 UTC
    standin::rotaIBPT(*servidor, Resposta(200, standin::respostaIBPT(150)));
    escreverArquivo(arquivo(), tabela(10));
    envelhece(arquivo(), 29);
    EXPECT_EQ(1, atualiza());
    // A fresh file gives 1 without contacting the server, so only the request count tells this
    // from a download.
    EXPECT_EQ(0u, servidor->quantidade());
    EXPECT_EQ(tabela(10), lerArquivo(arquivo()));
    envelhece(arquivo(), 30);
    EXPECT_EQ(1, atualiza());
    EXPECT_EQ(1u, servidor->quantidade());
    EXPECT_NE(tabela(10), lerArquivo(arquivo()));
}

TEST_F(AtualizacaoIBPT, LeitorNuncaPerdeATabelaDuranteATroca) {
    standin::rotaIBPT(*servidor, Resposta(200, standin::respostaIBPT(800)));
    escreverArquivo(arquivo(), tabela(1000));
    // The reader thread and the test share only these atomics and the file itself.
    std::atomic<bool> fim{false};
    std::atomic<int> leituras{0}, falhas{0};
    // The reader loads the table from scratch on each pass, so a moment in which the file is
    // missing or incomplete during a replacement counts as a failure.
    std::thread leitor([&] {
        while (!fim) {
            TabelaIBPT t(1, "35", nullptr, nullptr, nullptr);
            t.CarregaTabela();
            if (!t.getTabelaCarregada()) falhas++;
            leituras++;
        }
    });
    for (int i = 0; i < 10; i++) {
        // The previous round left a new file, so it is aged again; otherwise only the first of the
        // ten refreshes would send a request.
        envelhece(arquivo(), 31);
        EXPECT_EQ(1, atualiza());
    }
    while (leituras < 20) usleep(1000);
    // The wait above guarantees at least 20 loads, so zero failures cannot come from a reader that
    // hardly ran.
    fim = true;
    leitor.join();
    EXPECT_EQ(0, falhas.load());
    EXPECT_EQ(10u, servidor->quantidade());
}

// The start rules of the refresh thread and its one-at-a-time handling.
class InicioIBPT : public AtualizacaoIBPT {
protected:
    // Registers a company and, if asked, stores its token under a key made of the prefix, the
    // company number and the environment digit, with no separator before the digit.
    void empresa(const char* cnpj, int ambiente, bool comToken) {
        ConfigEmpresaDB db;
        ASSERT_TRUE(db.Inicializa());
        ASSERT_TRUE(db.InsereEmpresa(ambiente, cnpj, cnpj, nullptr, nullptr, "a", "p"));
        if (comToken)
            config().GravaParametro(("KOVRENA_AUTH.AT" + std::string(cnpj) + std::to_string(ambiente)).c_str(),
                                    "tok");
    }
    // Polls for about five seconds at most and returns silently either way, so the caller must
    // check threadIBPTTerminada afterwards.
    static void aguardaFim(estado& e) {
        for (int i = 0; i < 5000 && !e.threadIBPTTerminada; i++) usleep(1000);
    }
};

TEST_F(InicioIBPT, RegrasDeInicioComoTabela) {
    struct Caso {
        const char* nome;
        const char* lei;        // nullptr: absent
        const char* antiga;
        const char* arquivo;
        const char* arquivoAntigo;
        bool inicia;
    } casos[] = {
        {"so a chave antiga ligada", nullptr, "1", nullptr, nullptr, true},
        {"nova em 0 vence a antiga", "0", "1", nullptr, nullptr, false},
        {"ambas ausentes", nullptr, nullptr, nullptr, nullptr, false},
        {"arquivo de 5 caracteres nao conta", "2", nullptr, "abcde", nullptr, true},
        {"arquivo de 6 caracteres", "2", nullptr, "abcdef", nullptr, false},
        {"arquivo pela chave antiga", "1", nullptr, nullptr, "/x/tabela.cfg", false},
        {"chave nova de 5 vence a antiga longa", "1", nullptr, "abcde", "/x/tabela.cfg", true},
    };
    // Every key is rewritten for each case, with the text NULL for an absent one, because a value
    // left by the case before would change the decision. A new key that is present wins over the
    // old one, even when it is 0 or holds a name of only five characters.
    for (const Caso& c : casos) {
        config().GravaParametro("LEI_DO_IMPOSTO_CALCULAR_VALORES", c.lei ? c.lei : "NULL");
        config().GravaParametro("CALCULAR_VALORES_LEI12741", c.antiga ? c.antiga : "NULL");
        config().GravaParametro("LEI_DO_IMPOSTO_ARQUIVO", c.arquivo ? c.arquivo : "NULL");
        config().GravaParametro("CALCULAR_VALORES_LEI12741_ARQUIVO", c.arquivoAntigo ? c.arquivoAntigo : "NULL");
        estado e;
        // The call returns 1 whether or not a thread was started; the flag below tells the two
        // apart.
        EXPECT_EQ(1, e.verificarObterTabelaIBPT()) << c.nome;
        EXPECT_EQ(c.inicia ? 1 : 0, e.threadIBPTIniciada) << c.nome;
    }
}

TEST_F(InicioIBPT, UmaAtualizacaoPorVezEParadaEntreEmpresas) {
    config().GravaParametro("LEI_DO_IMPOSTO_CALCULAR_VALORES", "1");
    empresa("11222333000181", 1, true);
    empresa("99888777000166", 1, false);   // no token: skipped
    empresa("55666777000188", 2, true);
    empresa("44555666000177", 2, true);    // same state as the first: finds its file fresh
    // InsereEmpresa is given no state code here, so the third company gets 41 directly in the
    // database while the others stay at 0.
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open((app + "ConfigEmpresa.db").c_str(), &db));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "UPDATE EMPRESA2 SET UFCODIGO = 41 WHERE NUMERO_CADASTRO = '55666777000188'",
                                      nullptr, nullptr, nullptr));
    sqlite3_close(db);
    // The 300 ms delay keeps a request open long enough for the test to act while the thread is
    // inside it.
    standin::rotaIBPT(*servidor, Resposta(200, standin::respostaIBPT(120)).atraso(300));
    {
        estado e;
        EXPECT_EQ(1, e.verificarObterTabelaIBPT());
        // Waiting for the first request ensures that the thread is busy before the second start is
        // tried.
        ASSERT_TRUE(servidor->aguarda(1));
        // A second start while the first runs waits for a later call.
        EXPECT_EQ(0, e.verificarObterTabelaIBPT());
        aguardaFim(e);
        ASSERT_TRUE(e.threadIBPTTerminada);
        // A company whose state code is still 0 refreshes the file of code 0.
        EXPECT_EQ(2u, servidor->quantidade());
        EXPECT_TRUE(existe(base + "tabelaibptuf0.cfg"));
        EXPECT_TRUE(existe(base + "tabelaibptuf41.cfg"));
        EXPECT_EQ("tok", servidor->requisicoes()[0].cabecalho("Authorization"));
        // Once it ended, a new start joins it and runs again.
        remove((base + "tabelaibptuf0.cfg").c_str());
        // Both files must go, or the new run would find them fresh and the third request would
        // never arrive.
        remove((base + "tabelaibptuf41.cfg").c_str());
        EXPECT_EQ(1, e.verificarObterTabelaIBPT());
        ASSERT_TRUE(servidor->aguarda(3));
        // Destroyed during a request: it stops before the next company.
    }
    // The third request was for the first company. With no fourth request and no file for code 41,
    // the loop ended before it reached the next one.
    EXPECT_EQ(3u, servidor->quantidade());
    EXPECT_FALSE(existe(base + "tabelaibptuf41.cfg"));
}

}  // namespace
