// The state object's cloud queries, run through the real emission path to
// the cloud stand-in: when they ask, what they store, and that a failed
// query leaves everything as it was.
#include <dirent.h>
#include <string.h>
#include <stdlib.h>
#include <sys/time.h>

#include <functional>
#include <string>
#include <vector>

#include "config/config_empresa.h"
#include "config/controle_contingencia.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "config/registro_consultas.h"
#include "foundation/arquivos.h"
#include "foundation/criptografia.h"
#include "foundation/log.h"
#include "ledger/gravacao_pendente.h"
#include "service/gerenciamento.h"
#include "service/gerente_documentos.h"
#include "servico_nuvem.h"
#include "teste_servico.h"
#include "transmission/envia_http_new.h"

using standin::Requisicao;
using standin::Resposta;
using standin::RespostaSoap;
using standin::reciboConsulta;
using standin::respostaDadosPY;

namespace {

const char* const CNPJ = "11222333000181";
const char* const ACESSO = "acesso-da-empresa-0123456789";
const char* const PARCEIRO = "parceiro-da-empresa-0123456789";
const char* const RUC = "80012345";
// The register key of the Paraguayan company: the RUC, a dash and the integration code 7 padded
// with zeros to ten digits.
const char* const CADASTRO_PY = "80012345-0000000007";
// Sixteen bytes in hex, the size of an AES-128 key. The library gets it through the environment
// and decifra gives the same text to openssl, so both sides must use this constant for a stored
// value to be readable.
const char* const CHAVE_HEX = "000102030405060708090a0b0c0d0e0f";

// A wall-clock time of Sao Paulo (UTC-3, no summer time since 2019) as an instant.
time_t sp(const char* yyyymmddhhmmss) {
    // Expects 14 digits. The fields are cut out by position and timegm reads them as UTC, whatever
    // the process time zone. Adding three hours then gives the real instant: 20260310120000
    // becomes 15:00:00 UTC on the same day.
    std::string t = yyyymmddhhmmss;
    struct tm c = {};
    c.tm_year = atoi(t.substr(0, 4).c_str()) - 1900;
    c.tm_mon = atoi(t.substr(4, 2).c_str()) - 1;
    c.tm_mday = atoi(t.substr(6, 2).c_str());
    c.tm_hour = atoi(t.substr(8, 2).c_str());
    c.tm_min = atoi(t.substr(10, 2).c_str());
    c.tm_sec = atoi(t.substr(12, 2).c_str());
    return timegm(&c) + 3 * 3600;
}

// The frozen "now" of these tests, noon local time. The time columns use this same 14-digit form,
// so a stored query time can be compared with it directly.
const char* const AGORA = "20260310120000";

// The protected form of a stored validity text, as the register keeps it.
std::string protegido(const std::string& texto) {
    // The terminating NUL is encrypted along with the text (size() + 1), as in a validity the
    // library stores. The result depends on the key set in SetUp. A failed encryption gives an
    // empty string.
    unsigned char* cifrado = nullptr;
    unsigned long n = 0;
    if (seguranca_criptografa_dados((unsigned char*)texto.c_str(), texto.size() + 1, &cifrado, &n) != 0) return "";
    char* b = base64(cifrado, (long)n);
    std::string r = b ? b : "";
    free(b);
    free(cifrado);
    return r;
}

class ConsultasEstado : public TesteServico {
protected:
    void SetUp() override {
        TesteServico::SetUp();
        setenv("KOVRENA_CHAVE_PROTECAO", CHAVE_HEX, 1);
        seguranca_esquece_segredos();
        fixaFuso("America/Sao_Paulo");
        servico.reset(new standin::ServicoNuvem(raiz));
        ASSERT_TRUE(servico->ativo()) << servico->erro();
        servico->empresa(CNPJ, ACESSO, PARCEIRO);
        esqueceEmpresas();
        ConfigEmpresaDB banco;
        ASSERT_TRUE(banco.InsereEmpresa(2, CNPJ, CNPJ, "", "", ACESSO, PARCEIRO));
        // The state code goes out as dhUF in the queries, and obtemDataHoraUF asks only for a
        // state some company is in, so the tests need it set.
        altera(CNPJ, [](Empresa* e) { e->UFCODIGO = 35; });
        const std::string url = servico->url();
        define("WS_ARQUIVO_CA", servico->arquivoCA());
        define("URLExecute", url + "/arecepcao.aspx");
        define("URLConsulta", url + "/aconsultadocumentos.aspx");
        define("GET_TOKEN_KOVRENA", url + "/oauth2/framework/auth");
        // One second each, so that the failure cases end quickly.
        for (const char* c : {"WS_TIMEOUT_CONEXAO", "WS_TIMEOUT_ENVIO", "WS_TIMEOUT_RECEBIMENTO"}) define(c, "1");
        ambiente->congela(sp(AGORA));
        iniciaGerenciamentoDocumentos(nullptr, nullptr);
        // On the frozen clock the housekeeping thread would run resend passes.
        finalizaGerenciamentoDocumentos();
        // The window belongs to the manager. The fixture only keeps the pointer and never releases
        // it.
        janela = gerente.controleContingencia();
        ASSERT_NE(janela, nullptr);
    }
    void TearDown() override {
        TesteServico::TearDown();
        EnviaHTTPNew::setArquivoCAPadrao(nullptr);
        esqueceEmpresas();
        servico.reset();
        unsetenv("KOVRENA_CHAVE_PROTECAO");
        // Called after each change of the key variable, here and in SetUp, so that the next test
        // does not work with secrets of this one.
        seguranca_esquece_segredos();
    }
    void define(const std::string& chave, const std::string& valor) {
        geral.config.GravaParametro(chave.c_str(), valor.c_str());
    }
    // Reads the row, lets f change it and writes it back through the separate update calls. A
    // caller that changes DATA_EXPIRACAO_CERTIFICADO passes pkcs12 as true, because that column
    // goes with the fourth call. An ASSERT in here leaves only this helper: the test itself goes
    // on with the failure recorded.
    void altera(const char* cadastro, const std::function<void(Empresa*)>& f, bool pkcs12 = false) {
        ConfigEmpresaDB banco;
        Empresa* e = banco.BuscaEmpresa(cadastro, 2);
        ASSERT_NE(e, nullptr) << cadastro;
        f(e);
        ASSERT_TRUE(banco.AtualizaDadosEmpresaBR(e));
        ASSERT_TRUE(banco.AtualizaDadosConsultaCertificadoEmpresa(e));
        ASSERT_TRUE(banco.AtualizaDadosEmpresaPY(e));
        if (pkcs12) {
            ASSERT_TRUE(banco.AtualizaDadosPkcs12(e));
        }
    }
    // The whole stored row, as the company table holds it.
    std::string linha(const char* cadastro) {
        // Read by the sqlite3 program, not by the library. Comparing this text before and after a
        // query catches a change in any column, including ones the test does not name.
        return executa("sqlite3 -line '" + app + "ConfigEmpresa.db' \"SELECT * FROM EMPRESA2 WHERE NUMERO_CADASTRO='" +
                       cadastro + "'\"");
    }
    std::string bruto(const char* cadastro, const char* coluna) {
        return executa("sqlite3 '" + app + "ConfigEmpresa.db' \"SELECT " + std::string(coluna) +
                       " FROM EMPRESA2 WHERE NUMERO_CADASTRO='" + cadastro + "'\"");
    }
    // A column as the company holds it: secrets are stored behind "AES:" and
    // read back with openssl.
    std::string campo(const char* cadastro, const char* coluna) {
        std::string v = bruto(cadastro, coluna);
        // rfind with position 0 is a "starts with" test, and substr(4) drops the "AES:" mark.
        // Values without the mark come back as stored, which is why protected columns without it
        // are read with claro instead.
        return v.rfind("AES:", 0) == 0 ? decifra(v.substr(4)) : v;
    }
    // A protected column read back with openssl: the clear text up to its NUL.
    std::string claro(const char* cadastro, const char* coluna) {
        return decifra(bruto(cadastro, coluna));
    }
    std::string decifra(const std::string& b64) {
        // An unset column is an empty text, and there is nothing to hand to openssl.
        if (b64.empty()) return "";
        escreverArquivo(raiz + "protegido.b64", b64 + "\n");
        // -A makes openssl read the base64 as a single line. tr removes the NUL that was encrypted
        // with the text, so the result compares equal to a plain C string.
        return executa("openssl enc -d -aes-128-ecb -K " + std::string(CHAVE_HEX) + " -a -A -in '" + raiz +
                       "protegido.b64' | tr -d '\\000'");
    }
    // Returns what the command printed, less the newlines at its end, so that a single value can
    // be compared as it is. The exit status is not looked at: a command that fails shows up as an
    // empty or unexpected text.
    static std::string executa(const std::string& comando) {
        std::string saida;
        FILE* p = popen(comando.c_str(), "r");
        if (!p) return saida;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) saida.append(buf, n);
        pclose(p);
        while (!saida.empty() && saida.back() == '\n') saida.pop_back();
        return saida;
    }
    // Requests the service received on a path.
    std::vector<Requisicao> recebidas(const std::string& caminho) const {
        std::vector<Requisicao> r;
        for (const Requisicao& q : servico->http().requisicoes())
            if (q.caminho == caminho) r.push_back(q);
        return r;
    }
    // The Brazilian queries arrive as SOAP submissions and the Paraguayan ones as plain HTTP
    // requests found with recebidas, so a test can show that one country's query did not set off
    // the other's.
    size_t consultasSoap() const { return servico->enviosSoap().size(); }
    int pendentes() const {
        int n = 0;
        DIR* d = opendir((expandePendentes("$BASEDIR/DocPendentes") + "/").c_str());
        // A folder that was never created holds no pending documents.
        if (!d) return 0;
        // The folder's lock files are no documents (a resend pass of the
        // housekeeping thread, started and stopped in the set-up, may leave them).
        while (struct dirent* e = readdir(d))
            if (e->d_type == DT_REG && strcmp(e->d_name, "lockfile") != 0 && strcmp(e->d_name, "lockfile.cfg") != 0) n++;
        closedir(d);
        return n;
    }
    std::string todoLog() {
        // Without this, lines still on their way to the files would be missed, and a check that a
        // secret is absent could pass too early.
        Logger.sincroniza();
        return logs(app) + logs(base);
    }
    void cadastraEmpresaPY(const char* codIntegracion = "7") {
        ConfigEmpresaDB banco;
        ASSERT_TRUE(banco.InsereEmpresa(2, CADASTRO_PY, "", RUC, codIntegracion, ACESSO, PARCEIRO));
        // The settings key is made of the fixed prefix, the company's register key and the same 2
        // the company is registered with.
        define(std::string("KOVRENA_AUTH.AT") + CADASTRO_PY + "2", "token-guardado");
        for (const char* c : {"URLConsultarDatosEmisor", "URLConsultarDescripciones", "URLConsultaMonedas",
                              "URLConsultaPaises", "URLConsultaDepartamentos", "URLConsultaDistritos",
                              "URLConsultaCiudades"})
            define(c, servico->url() + "/" + c);
    }

    std::unique_ptr<standin::ServicoNuvem> servico;
    ControleContingencia* janela = nullptr;
};

// An empty hora leaves its element out altogether, while an empty data still writes an empty
// CertDtaVencimento. The tests rely on both forms.
std::string certificado(const std::string& data, const std::string& hora = "") {
    std::string r = "<CertDtaVencimento>" + data + "</CertDtaVencimento>";
    if (!hora.empty()) r += "<CertHoraVencimento>" + hora + "</CertHoraVencimento>";
    return reciboConsulta(r);
}

TEST_F(ConsultasEstado, CertificadoPerguntaConformeOHorario) {
    // Each request gets the same good answer, so the only thing that differs between the cases is
    // whether a request was made.
    servico->manipulaSoap([](const standin::EnvioSoap&) {
        return RespostaSoap::codigo(100, "Consulta realizada", {certificado("2027-01-01", "00:00:00")});
    });
    // A stored validity is an instant in UTC, a bar and the CNPJ it belongs to.
    const std::string longe = "2027-01-01T03:00:00-00:00|" + std::string(CNPJ);
    const std::string perto = "2026-03-20T03:00:00-00:00|" + std::string(CNPJ);   // ten days ahead
    const std::string vencido = "2026-03-10T14:00:00-00:00|" + std::string(CNPJ);  // 11:00 local today
    // Far from expiry, the calendar day decides and not the hours passed: 23:59:59 yesterday asks
    // again at noon, while 08:00 today does not. Near expiry the day is not enough: a query two
    // and a half hours old is repeated and one of an hour is not. An expired certificate or a
    // forced call asks in any case. A validity that is missing or names another CNPJ does not by
    // itself bring the query forward.
    struct Caso {
        const char* nome;
        const char* ultima;
        std::string validade;
        bool forcar;
        bool pergunta;
    } casos[] = {
        {"nunca perguntou", "", longe, false, true},
        {"hoje, longe do fim", "20260310080000", longe, false, false},
        {"ontem", "20260309235959", longe, false, true},
        {"vencido", "20260310080000", vencido, false, true},
        {"perto do fim, ha 2h30", "20260310093000", perto, false, true},
        {"perto do fim, ha 1h", "20260310110000", perto, false, false},
        {"forcado", "20260310110000", longe, true, true},
        {"validade de outro CNPJ", "20260310080000", "2027-01-01T03:00:00-00:00|99888777000166", false, false},
        {"sem validade", "20260310080000", "", false, false},
    };
    for (const Caso& c : casos) {
        ambiente->congela(sp(AGORA));   // the emission path's waits move the frozen clock
        altera(CNPJ, [&](Empresa* e) {
            COPIA_CAMPO(e->DATAHORACONSULTAVALIDADECERTIFICADO, c.ultima);
            std::string p = c.validade.empty() ? "" : protegido(c.validade);
            COPIA_CAMPO(e->CERTIFICADOVALIDADE, p.c_str());
        });
        // Cleared just before the call, so the count below belongs to this case alone.
        servico->limpaEnviosSoap();
        geral.verificaBuscaDataExpiracaoCertificado(c.forcar);
        EXPECT_EQ(consultasSoap(), c.pergunta ? 1u : 0u) << c.nome;
    }
}

TEST_F(ConsultasEstado, CertificadoGuardaOMomentoProtegido) {
    const std::string cnpj = CNPJ;
    // An empty guardado means that the earlier validity must survive. vigente tells whether the
    // certificate is still valid at noon on 10 March, and it decides both the return value and
    // whether the query time is renewed.
    struct Caso {
        const char* nome;
        std::string resposta;
        std::string guardado;   // clear text read back, "" when it must not change
        bool vigente;
    } casos[] = {
        {"data e hora", certificado("2026-05-10", "23:59:59"), "2026-05-11T02:59:59-00:00|" + cnpj, true},
        {"so a data", certificado("2026-05-10"), "2026-05-10T03:00:00-00:00|" + cnpj, true},
        {"hora sem segundos", certificado("2026-05-10", "23:59"), "2026-05-11T02:59:00-00:00|" + cnpj, true},
        {"virada do ano", certificado("2026-12-31", "22:30:00"), "2027-01-01T01:30:00-00:00|" + cnpj, true},
        {"ja vencido", certificado("2026-03-10", "11:59:59"), "2026-03-10T14:59:59-00:00|" + cnpj, false},
        {"dia inexistente", certificado("2026-02-29", "10:00:00"), "", false},
        {"formato brasileiro", certificado("10/05/2026"), "", false},
        {"hora impossivel", certificado("2026-05-10", "24:00:00"), "", false},
        {"vazio", certificado(""), "", false},
    };
    // An expired validity with a date no answer uses, so a value that was kept cannot be confused
    // with one just written. The expected values come from adding three hours to the local time:
    // 23:59:59 on 10 May is 02:59:59 UTC on 11 May, and 22:30 on 31 December falls in the next
    // year. A date without an hour counts from local midnight, 03:00 UTC.
    const std::string anterior = "2020-01-01T03:00:00-00:00|" + cnpj;
    for (const Caso& c : casos) {
        ambiente->congela(sp(AGORA));   // the emission path's waits move the frozen clock
        altera(CNPJ, [&](Empresa* e) {
            COPIA_CAMPO(e->DATAHORACONSULTAVALIDADECERTIFICADO, "20260301000000");
            COPIA_CAMPO(e->CERTIFICADOVALIDADE, protegido(anterior).c_str());
        });
        servico->enfileiraSoap(RespostaSoap::codigo(100, "Consulta realizada", {c.resposta}));
        bool r = geral.verificaBuscaDataExpiracaoCertificado(true);
        EXPECT_EQ(claro(CNPJ, "CERTIFICADOVALIDADE"), c.guardado.empty() ? anterior : c.guardado) << c.nome;
        // A certificate already expired is stored, yet its query time stays at 1 March. With AGORA
        // at 12:00:00, the answer of 11:59:59 is past by a single second.
        EXPECT_EQ(campo(CNPJ, "DATAHORACONSULTAVALIDADECERTIFICADO"), c.vigente ? AGORA : "20260301000000") << c.nome;
        EXPECT_EQ(r, c.vigente) << c.nome;
    }
    // Forced calls, one query per case: a refused answer is not followed by another try.
    EXPECT_EQ(consultasSoap(), sizeof casos / sizeof casos[0]);
    auto envio = servico->enviosSoap().back();
    EXPECT_EQ(envio.caminho, "/aconsultadocumentos.aspx");
    EXPECT_NE(envio.documento.find("<CnpjEmissor>" + cnpj + "</CnpjEmissor>"), std::string::npos) << envio.documento;
    EXPECT_NE(envio.documento.find("<dhUF>35</dhUF>"), std::string::npos);
    EXPECT_NE(envio.documento.find("<tpAmb>2</tpAmb>"), std::string::npos);

    // The pin: valid until the local clock passes 23:59:59 of the expiry day.
    servico->enfileiraSoap(RespostaSoap::codigo(100, "ok", {certificado("2026-05-10", "23:59:59")}));
    geral.verificaBuscaDataExpiracaoCertificado(true);
    // 23:59:58 local is 02:59:58 UTC, one second before the stored instant. The next probe, local
    // midnight, is 03:00:00 UTC and one second past it.
    ambiente->congela(sp("20260510235958"));
    EXPECT_TRUE(geral.verificaValidadeCertificado(CNPJ, 2));
    ambiente->congela(sp("20260511000000"));
    EXPECT_FALSE(geral.verificaValidadeCertificado(CNPJ, 2));
    // The caller gets the instant alone, with the bar and the CNPJ removed.
    EXPECT_EQ(toma(geral.obtemDataCertificadoEmissao()), "2026-05-11T02:59:59-00:00");
    // A validity copied from another company's database names another CNPJ.
    altera(CNPJ, [&](Empresa* e) {
        COPIA_CAMPO(e->CERTIFICADOVALIDADE, protegido("2026-05-11T02:59:59-00:00|99888777000166").c_str());
    });
    // The bar is followed by a CNPJ other than the configured company's, so the date is withheld
    // although its text is well formed.
    EXPECT_EQ(toma(geral.obtemDataCertificadoEmissao()), "<NULL>");
}

TEST_F(ConsultasEstado, CertificadoNotasEViaDeContingencia) {
    // Builds an answer with one note and the contingency copy flag, and no expiry date. The notes
    // must be stored although the certificate part is missing.
    auto resposta = [](const char* nota) {
        return RespostaSoap::codigo(100, "ok", {reciboConsulta(std::string("<ImprimirUmaViaContingencia>1</ImprimirUmaViaContingencia><NTEmVigor>") +
                                                               nota + "</NTEmVigor>")});
    };
    servico->enfileiraSoap(resposta("NT2020.005"));
    servico->enfileiraSoap(resposta("NT2020.005"));
    servico->enfileiraSoap(resposta("NT2023.001"));
    for (int i = 0; i < 3; i++) geral.verificaBuscaDataExpiracaoCertificado(true);
    // The repeated NT2020.005 is stored once, and each note is closed by its own bar, the last one
    // included.
    EXPECT_EQ(campo(CNPJ, "NTEMVIGOR"), "NT2020.005|NT2023.001|");
    EXPECT_EQ(campo(CNPJ, "IMPRIMIRUMAVIACONTINGENCIA"), "1");
    // A list past 150 characters starts again.
    altera(CNPJ, [](Empresa* e) { COPIA_CAMPO(e->NTEMVIGOR, std::string(151, 'N').c_str()); });
    servico->enfileiraSoap(resposta("NT2024.002"));
    geral.verificaBuscaDataExpiracaoCertificado(true);
    // The 151 characters set above are dropped whole, so the list holds only the note that has
    // just arrived.
    EXPECT_EQ(campo(CNPJ, "NTEMVIGOR"), "NT2024.002|");
}

// A company answer; the parts given replace the defaults.
struct RespostaEmpresa {
    // Kept as a part of its own because the rest of an answer is stored only when the state code
    // is there. EmpresaComRespostaParcial empties it to show this.
    std::string uf = "<UFCodigo>35</UFCodigo>";
    std::string responsavel =
        "<ResponsavelTecnico><CNPJ>16716114000172</CNPJ><Contato>Ana</Contato><Email>ana@example.com</Email>"
        "<Fone>1133334444</Fone><IdCSRT>01</IdCSRT><CSRT>CSRT-SEGREDO-987654</CSRT></ResponsavelTecnico>";
    // The backslash in "?\?" keeps the two question marks from forming a trigraph with the "<"
    // that follows. The stored address loses its trailing question marks and its &amp; becomes a
    // plain &, so the column ends in "p=1&q=2".
    std::string informacoes =
        "<InformacoesAdicionais><URLQRCode>https://qr.example.gov.br/nfce?p=1&amp;q=2?\?</URLQRCode>"
        "<URLConsChave>https://consulta.example.gov.br/nfce?</URLConsChave></InformacoesAdicionais>";
    // The company is in state 35, which this list does not name, so the entry for 99 applies. Its
    // environment is 2, so the Homologacao date is taken, and 2026-4-7 is padded to 20260407. The
    // entry for 41 is there to be passed over.
    std::string nfce =
        "<NFCe><IDTokenCscSEFAZ>2</IDTokenCscSEFAZ><CscSEFAZ>CSC-SEGREDO-123456</CscSEFAZ>"
        "<VigenciaQRCodeV3>[{\"UF\":41,\"Homologacao\":{\"Data\":\"2025-01-01\"},\"Producao\":{\"Data\":\"2025-02-01\"}},"
        "{\"UF\":99,\"Homologacao\":{\"Data\":\"2026-4-7\"},\"Producao\":{\"Data\":\"2026-06-01\"}}]</VigenciaQRCodeV3>"
        "<AtivacaoReformaTributaria>{\"Homologacao\":\"2026-01-01\",\"Producao\":\"2027-01-01\"}</AtivacaoReformaTributaria>"
        "</NFCe>";
    // CSCNFCe and IdTokenNFCe lie beside the NFCe section, not in it, and go to columns of their
    // own. The NFe date is likewise stored apart from the NFCe one.
    std::string outros = "<CSCNFCe>CSCNFCE-SEGREDO-55</CSCNFCe><IdTokenNFCe>3</IdTokenNFCe>"
                         "<NFe><AtivacaoReformaTributaria>{\"Homologacao\":\"2026-02-03\"}</AtivacaoReformaTributaria></NFe>";
    // These are stored as digits: S becomes 1, N becomes 0, and the format R becomes 1.
    std::string impressao = "<Impressao><NFCe><ModeloDANFE>2</ModeloDANFE><FormatoDANFE>R</FormatoDANFE>"
                            "<ImpAcrescDescItens>S</ImpAcrescDescItens><ImprimirMascaraCPFDst>S</ImprimirMascaraCPFDst>"
                            "<NaoImprimeEnderecoDst>N</NaoImprimeEnderecoDst></NFCe></Impressao>";
    // Empty by default, so an answer carries no certificate unless the test adds one.
    std::string certificado;
    std::string texto() const {
        return reciboConsulta(uf + responsavel + informacoes + "<Parametros>" + nfce + outros + "</Parametros>" +
                              impressao + certificado);
    }
};

TEST_F(ConsultasEstado, EmpresaPerguntaConformeOHorario) {
    servico->manipulaSoap([](const standin::EnvioSoap&) {
        return RespostaSoap::codigo(100, "Consulta realizada", {RespostaEmpresa().texto()});
    });
    // The same instant as 20270101030000 in the cases below, which is how the two columns agree.
    // 20270101040000 is an hour off and counts as a difference.
    const std::string validade = "2027-01-01T03:00:00-00:00|" + std::string(CNPJ);
    // A company asked today is left alone only if its certificate expiry and validity are both set
    // and agree. When they are not settled, the query is repeated, but no sooner than 60 seconds
    // after the last one: 11:59:01 is 59 seconds before noon and waits, 11:59:00 asks. A query
    // time ahead of the clock does not block the query. The date 20000101000000 marks a last
    // answer that had no CSC.
    struct Caso {
        const char* nome;
        const char* ultima;
        const char* expiracao;
        std::string validade;
        bool forcar;
        bool pergunta;
    } casos[] = {
        {"nunca perguntou", "", "20270101030000", validade, false, true},
        {"hoje, tudo igual", "20260310080000", "20270101030000", validade, false, false},
        {"sem expiracao do certificado", "20260310080000", "", validade, false, true},
        {"sem validade", "20260310080000", "20270101030000", "", false, true},
        {"validade difere do certificado", "20260310080000", "20270101040000", validade, false, true},
        {"ontem", "20260309235959", "20270101030000", validade, false, true},
        {"sem CSC da ultima vez", "20000101000000", "20270101030000", validade, false, true},
        {"forcado", "20260310080000", "20270101030000", validade, true, true},
        // Without a settled expiry, asked again once per housekeeping period (60 s).
        {"sem expiracao, ha 59 s", "20260310115901", "", validade, false, false},
        {"sem expiracao, ha 60 s", "20260310115900", "", validade, false, true},
        {"sem validade, ha 30 s", "20260310115930", "20270101030000", "", false, false},
        {"validade difere, ha 30 s", "20260310115930", "20270101040000", validade, false, false},
        {"sem expiracao, hora adiante", "20260310120100", "", validade, false, true},
        {"sem expiracao, forcado", "20260310115930", "", validade, true, true},
    };
    for (const Caso& c : casos) {
        ambiente->congela(sp(AGORA));   // the emission path's waits move the frozen clock
        altera(
            CNPJ,
            [&](Empresa* e) {
                COPIA_CAMPO(e->DATAHORACONSULTACADASTRO, c.ultima);
                COPIA_CAMPO(e->DATA_EXPIRACAO_CERTIFICADO, c.expiracao);
                std::string p = c.validade.empty() ? "" : protegido(c.validade);
                COPIA_CAMPO(e->CERTIFICADOVALIDADE, p.c_str());
            },
            true);
        servico->limpaEnviosSoap();
        // With a good answer scripted, the return value says whether the query was made, so it
        // must agree with the count below.
        EXPECT_EQ(geral.consultarCadastroEmpresaBR(c.forcar), c.pergunta) << c.nome;
        EXPECT_EQ(consultasSoap(), c.pergunta ? 1u : 0u) << c.nome;
    }
    // The last case is a forced one, so the list cleared in the loop holds its submission and
    // back() is valid.
    auto envio = servico->enviosSoap().back();
    EXPECT_NE(envio.documento.find("<ConsultaEmpresa><CNPJ>" + std::string(CNPJ) + "</CNPJ><tpAmb>2</tpAmb></ConsultaEmpresa>"),
              std::string::npos)
        << envio.documento;
}

// The checks made before every document, with a company answer that never
// carries the certificate: one query per housekeeping period, not one per
// document.
TEST_F(ConsultasEstado, EmpresaSemCertificadoNaRespostaPerguntaUmaVezPorPeriodo) {
    define("TEMPO_VERIFICACAO", "120");
    const std::string validade = certificado("2027-01-01", "00:00:00");
    servico->manipulaSoap([&](const standin::EnvioSoap& envio) {
        // The two queries arrive at the same address and are told apart by the ConsultaEmpresa
        // element in the document.
        bool empresa = envio.documento.find("<ConsultaEmpresa") != std::string::npos;
        return RespostaSoap::codigo(100, "Consulta realizada", {empresa ? RespostaEmpresa().texto() : validade});
    });
    auto consultasEmpresa = [&] {
        size_t n = 0;
        for (const auto& e : servico->enviosSoap()) n += e.documento.find("<ConsultaEmpresa") != std::string::npos;
        return n;
    };
    ambiente->congela(sp(AGORA));
    // Twenty steps of five seconds make 100 seconds, less than the 120 of the period set above.
    // The expiry stays unsettled all along, and only the period holds the query back.
    for (int i = 0; i < 20; i++) {
        verificaEfetuaConsultasKovrena();
        ambiente->avanca(5000);
    }
    EXPECT_EQ(consultasEmpresa(), 1u);
    // Set from AGORA and not advanced from the current time, because the loop and the emission
    // path's waits have moved the clock. The second call right after the first must not ask again.
    ambiente->congela(sp(AGORA) + 120);
    verificaEfetuaConsultasKovrena();
    verificaEfetuaConsultasKovrena();
    EXPECT_EQ(consultasEmpresa(), 2u);
}

// The example service's answers settle the certificate: after the first
// checks, no later one before a document asks again on the same day.
TEST_F(ConsultasEstado, RespostasDoServicoDeExemploAssentamOCertificado) {
    std::string certificadoExemplo, empresaExemplo;
    // The answers come from the example files in KOVRENA_EXEMPLOS, so this test also breaks if
    // those files stop carrying a usable certificate.
    ASSERT_TRUE(standin::respostasDeExemplo(KOVRENA_EXEMPLOS, &certificadoExemplo, &empresaExemplo));
    servico->manipulaSoap([&](const standin::EnvioSoap& envio) {
        bool empresa = envio.documento.find("<ConsultaEmpresa") != std::string::npos;
        return RespostaSoap::codigo(100, "Consulta realizada", {empresa ? empresaExemplo : certificadoExemplo});
    });
    ambiente->congela(sp(AGORA));
    verificaEfetuaConsultasKovrena();
    // Counts both kinds of query. Comparing the total at the end catches a repeat of either one.
    const size_t primeiras = consultasSoap();
    size_t empresa = 0;
    for (const auto& e : servico->enviosSoap()) empresa += e.documento.find("<ConsultaEmpresa") != std::string::npos;
    EXPECT_EQ(empresa, 1u);
    ConfigEmpresaDB banco;
    Empresa* e = banco.BuscaEmpresa(CNPJ, 2);
    ASSERT_NE(e, nullptr);
    // A settled certificate leaves two traces: an expiry of 14 digits and a stored private key.
    // Without them the later checks would keep asking.
    EXPECT_EQ(std::string(e->DATA_EXPIRACAO_CERTIFICADO).size(), 14u);
    EXPECT_STRNE(e->PKCS12_PRIV_KEY, "");
    // Five steps of ten minutes go well past the housekeeping period and still end on the same
    // day, so only the settled certificate can explain the silence.
    for (int i = 0; i < 5; i++) {
        ambiente->avanca(10 * 60 * 1000);
        verificaEfetuaConsultasKovrena();
    }
    EXPECT_EQ(consultasSoap(), primeiras);
}

TEST_F(ConsultasEstado, EmpresaGuardaORespondidoSemExporSegredos) {
    // Creates a throwaway key, a self-signed certificate and a PFX protected by a password. The
    // 400 days run from the machine's real clock, not the frozen one, so the expiry differs from
    // run to run and has to be read back from the certificate.
    ASSERT_EQ(system(("cd '" + raiz + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout chave.pem -out cert.pem "
                      "-days 400 -subj /CN=empresa >/dev/null 2>&1 && openssl pkcs12 -export -inkey chave.pem -in cert.pem "
                      "-out cert.pfx -passout pass:senha-do-pfx-77")
                         .c_str()),
              0);
    // -w0 keeps the base64 on one line, ready to be put into the XML element.
    std::string pfx = executa("base64 -w0 '" + raiz + "cert.pfx'");
    std::string fim = executa("openssl x509 -in '" + raiz + "cert.pem' -noout -enddate -dateopt iso_8601");
    std::string expiracao;   // the certificate's notAfter as 14 digits
    // Keeps the digits after the "=" and drops the separators, which gives the 14-digit form of
    // the DATA_EXPIRACAO_CERTIFICADO column. The size check below stops the test if openssl
    // printed something else.
    for (char c : fim.substr(fim.find('=') + 1))
        if (c >= '0' && c <= '9') expiracao += c;
    ASSERT_EQ(expiracao.size(), 14u) << fim;

    RespostaEmpresa r;
    r.certificado = "<Certificado><ArquivoPFX>" + pfx + "</ArquivoPFX><Senha>senha-do-pfx-77</Senha></Certificado>";
    ambiente->congela(sp(AGORA));
    servico->enfileiraSoap(RespostaSoap::codigo(100, "ok", {r.texto()}));
    EXPECT_TRUE(geral.consultarCadastroEmpresaBR(true));

    struct {
        const char* coluna;
        std::string valor;
    } esperados[] = {
        {"UFCODIGO", "35"},
        {"RESPONSAVELTECNICO_CNPJ", "16716114000172"},
        {"RESPONSAVELTECNICO_CONTATO", "Ana"},
        {"RESPONSAVELTECNICO_EMAIL", "ana@example.com"},
        {"RESPONSAVELTECNICO_FONE", "1133334444"},
        {"RESPONSAVELTECNICO_IDCSRT", "01"},
        {"RESPONSAVELTECNICO_CSRT", "CSRT-SEGREDO-987654"},
        {"URLQRCODE", "https://qr.example.gov.br/nfce?p=1&q=2"},
        {"URLCONSCHAVE", "https://consulta.example.gov.br/nfce"},
        {"IDTOKENCSCSEFAZ", "2"},
        {"CSCSEFAZ", "CSC-SEGREDO-123456"},
        {"CSCNFCE", "CSCNFCE-SEGREDO-55"},
        {"IDTOKENNFCE", "3"},
        {"DATA_VIGENCIA_QRV3", "20260407"},
        {"DATA_VIGENCIA_RTCNFCE", "20260101"},
        {"DATA_VIGENCIA_RTCNFE", "20260203"},
        {"DATA_VIGENCIA_RTCNFSE", ""},   // no NFSe section: left as it was
        {"NFCE_MODELODANFE", "2"},
        {"NFCE_FORMATODANFE", "1"},
        {"NFCE_IMPACRESCDESCITENS", "1"},
        {"NFCE_IMPCPFDESTMASC", "1"},
        {"NFCE_NAOIMPENDERDEST", "0"},
        {"DATAHORACONSULTACADASTRO", AGORA},
        {"DATA_EXPIRACAO_CERTIFICADO", expiracao},
    };
    // campo undoes the "AES:" protection where a column has it, so secrets and plain columns fit
    // the same table.
    for (const auto& e : esperados) EXPECT_EQ(campo(CNPJ, e.coluna), e.valor) << e.coluna;
    // The key is kept protected; read back with openssl it is the certificate's own.
    std::string chave = claro(CNPJ, "PKCS12_PRIV_KEY");
    escreverArquivo(raiz + "guardada.pem", chave);
    // The public halves are compared because the same private key can be written as PEM in more
    // than one way.
    EXPECT_EQ(executa("openssl pkey -in '" + raiz + "guardada.pem' -pubout"),
              executa("openssl pkey -in '" + raiz + "chave.pem' -pubout"));
    // campo returns this column as it is stored, so finding "BEGIN" would mean that the key lies
    // in the table as clear PEM.
    EXPECT_EQ(campo(CNPJ, "PKCS12_PRIV_KEY").find("BEGIN"), std::string::npos);

    // A wrong password keeps the stored key and expiry.
    const std::string antes = campo(CNPJ, "PKCS12_PRIV_KEY");
    // A date that no certificate here has, put in so that a rewrite of the expiry would show. The
    // key from the first answer is left alone.
    altera(CNPJ, [](Empresa* e) { COPIA_CAMPO(e->DATA_EXPIRACAO_CERTIFICADO, "20300101000000"); }, true);
    r.certificado = "<Certificado><ArquivoPFX>" + pfx + "</ArquivoPFX><Senha>errada</Senha></Certificado>";
    servico->enfileiraSoap(RespostaSoap::codigo(100, "ok", {r.texto()}));
    // Still true: a PFX that cannot be opened does not spoil the rest of the answer.
    EXPECT_TRUE(geral.consultarCadastroEmpresaBR(true));
    EXPECT_EQ(campo(CNPJ, "PKCS12_PRIV_KEY"), antes);
    EXPECT_EQ(campo(CNPJ, "DATA_EXPIRACAO_CERTIFICADO"), "20300101000000");

    const std::string log = todoLog();
    // A line known to be written in this step. Finding it first shows that the log really was
    // read, so the absences below mean something.
    ASSERT_NE(log.find("estado::consultarCadastroEmpresa - encontrou CSC"), std::string::npos);
    // The last entry is a slice of 40 characters from inside the PFX, so a log line with only part
    // of the file would be caught too.
    for (const std::string& segredo : {std::string("CSC-SEGREDO-123456"), std::string("CSRT-SEGREDO-987654"),
                                       std::string("CSCNFCE-SEGREDO-55"), std::string("senha-do-pfx-77"),
                                       pfx.substr(40, 40)})
        EXPECT_EQ(log.find(segredo), std::string::npos) << segredo;
}

TEST_F(ConsultasEstado, EmpresaComRespostaParcial) {
    // Each case removes one part from a complete answer. An NFCe section without a usable QR-code
    // date stores the far date 21001231. No NFCe section at all empties the CSC and leaves
    // 20000101000000 as the query time, which makes the next check ask again. Without the state
    // code only the query time moves.
    struct Caso {
        const char* nome;
        std::function<void(RespostaEmpresa&)> muda;
        const char* qrv3;
        const char* csc;
        const char* ultima;
    } casos[] = {
        {"NFCe sem VigenciaQRCodeV3", [](RespostaEmpresa& r) { r.nfce = "<NFCe><CscSEFAZ>C1</CscSEFAZ></NFCe>"; },
         "21001231", "C1", AGORA},
        {"Parametros sem NFCe", [](RespostaEmpresa& r) { r.nfce = ""; }, "20250505", "", "20000101000000"},
        {"VigenciaQRCodeV3 que nao e JSON",
         [](RespostaEmpresa& r) { r.nfce = "<NFCe><CscSEFAZ>C2</CscSEFAZ><VigenciaQRCodeV3>[{</VigenciaQRCodeV3></NFCe>"; },
         "21001231", "C2", AGORA},
        {"sem UFCodigo so a hora", [](RespostaEmpresa& r) { r.uf = ""; }, "20250505", "ANTIGO", AGORA},
    };
    for (const Caso& c : casos) {
        ambiente->congela(sp(AGORA));   // the emission path's waits move the frozen clock
        altera(CNPJ, [](Empresa* e) {
            // The old values are put back before each case, so that "kept" and "written" can be
            // told apart and no case depends on the one before.
            COPIA_CAMPO(e->DATA_VIGENCIA_QRV3, "20250505");
            COPIA_CAMPO(e->CSCSEFAZ, "ANTIGO");
            e->IDTOKENCSCSEFAZ = 0;
        });
        RespostaEmpresa r;
        c.muda(r);
        servico->enfileiraSoap(RespostaSoap::codigo(100, "ok", {r.texto()}));
        EXPECT_TRUE(geral.consultarCadastroEmpresaBR(true)) << c.nome;
        EXPECT_EQ(campo(CNPJ, "DATA_VIGENCIA_QRV3"), c.qrv3) << c.nome;
        EXPECT_EQ(campo(CNPJ, "CSCSEFAZ"), c.csc) << c.nome;
        EXPECT_EQ(campo(CNPJ, "DATAHORACONSULTACADASTRO"), c.ultima) << c.nome;
    }
}

TEST_F(ConsultasEstado, DataHoraDoEstado) {
    servico->enfileiraSoap(RespostaSoap::codigo(100, "ok", {reciboConsulta("<dhRecbto>2026-03-10T12:00:01-03:00</dhRecbto>")}));
    // The date comes back as the service wrote it, with its own offset and without conversion to
    // UTC.
    EXPECT_EQ(toma(geral.obtemDataHoraUF(35)), "2026-03-10T12:00:01-03:00");
    ASSERT_EQ(consultasSoap(), 1u);
    EXPECT_NE(servico->enviosSoap()[0].documento.find("<dhUF>35</dhUF>"), std::string::npos);
    // A state no company is in asks nothing; a one-digit state goes as two digits.
    EXPECT_EQ(toma(geral.obtemDataHoraUF(41)), "<NULL>");
    EXPECT_EQ(consultasSoap(), 1u);
    altera(CNPJ, [](Empresa* e) { e->UFCODIGO = 5; });
    servico->enfileiraSoap(RespostaSoap::codigo(100, "ok", {reciboConsulta("<Outro>1</Outro>")}));
    // This query was sent, as the count of 2 shows, but its answer has no dhRecbto, so the result
    // is null.
    EXPECT_EQ(toma(geral.obtemDataHoraUF(5)), "<NULL>");
    ASSERT_EQ(consultasSoap(), 2u);
    EXPECT_NE(servico->enviosSoap()[1].documento.find("<dhUF>05</dhUF>"), std::string::npos);
}

// A query that gets no usable answer changes no field, leaves the
// contingency window as it was and leaves nothing to resend.
TEST_F(ConsultasEstado, FalhasNaoMudamNada) {
    define("TIPO_CONTINGENCIA", "1");
    // Nothing is expected to listen on port 1 of the local machine, so the connection is refused
    // at once and no time-out has to run.
    const std::string fechado = "https://127.0.0.1:1/aconsultadocumentos.aspx";
    struct Caso {
        const char* nome;
        // prepara sets up one way of failing. The end of each turn restores the address and the
        // extra time-out, and a handler stays until the next case replaces it.
        std::function<void()> prepara;
    } casos[] = {
        {"porta fechada", [&] { define("URLConsulta", fechado); }},
        {"conexao derrubada", [&] { servico->manipulaSoap([](const standin::EnvioSoap&) { return RespostaSoap::derrubada(); }); }},
        {"servico parado", [&] {
             // The shortest total time-out the settings allow (1 s, growing by
             // 2 s after each time-out) against an answer 8 s late.
             define("WS_TIMEOUT_ADICIONAL", "-9");
             servico->manipulaSoap([](const standin::EnvioSoap&) {
                 return RespostaSoap::codigo(100, "tarde", {certificado("2027-01-01")}).atraso(8000);
             });
         }},
        {"HTTP 500", [&] { servico->manipulaSoap([](const standin::EnvioSoap&) { return RespostaSoap::bruta("falhou", 500); }); }},
        {"codigo de erro", [&] { servico->manipulaSoap([](const standin::EnvioSoap&) { return RespostaSoap::codigo(999, "Erro interno"); }); }},
        {"resposta sem documento XML", [&] {
             servico->manipulaSoap([](const standin::EnvioSoap&) { return RespostaSoap::codigo(100, "ok", {"nao e xml"}); });
         }},
    };
    // Query times nine days old make both queries due, and the old CSC gives the row a value that
    // a faulty answer could damage.
    altera(CNPJ, [](Empresa* e) {
        COPIA_CAMPO(e->DATAHORACONSULTAVALIDADECERTIFICADO, "20260301000000");
        COPIA_CAMPO(e->DATAHORACONSULTACADASTRO, "20260301000000");
        COPIA_CAMPO(e->CSCSEFAZ, "CSC-ANTIGO");
    });
    const std::string antes = linha(CNPJ);
    // The asserts inside altera do not end the test, so this one makes sure the row was really
    // prepared before it serves as the reference.
    ASSERT_EQ(campo(CNPJ, "CSCSEFAZ"), "CSC-ANTIGO");
    for (const Caso& c : casos) {
        ambiente->congela(sp(AGORA));   // the emission path's waits move the frozen clock
        c.prepara();
        ASSERT_FALSE(janela->isContingencia()) << c.nome;
        // All three queries run against the same failure before anything is compared, so the row,
        // the window and the pending folder are judged after their combined effect.
        geral.verificaBuscaDataExpiracaoCertificado(true);
        EXPECT_FALSE(geral.consultarCadastroEmpresaBR(true)) << c.nome;
        EXPECT_EQ(toma(geral.obtemDataHoraUF(35)), "<NULL>") << c.nome;
        EXPECT_EQ(linha(CNPJ), antes) << c.nome;
        EXPECT_FALSE(janela->isContingencia()) << c.nome;
        EXPECT_EQ(pendentes(), 0) << c.nome;
        define("URLConsulta", servico->url() + "/aconsultadocumentos.aspx");
        define("WS_TIMEOUT_ADICIONAL", "0");
    }
    // Nor does an answered query end an open window.
    servico->manipulaSoap([](const standin::EnvioSoap&) {
        return RespostaSoap::codigo(100, "ok", {certificado("2027-01-01")});
    });
    janela->inicioContingencia();
    ASSERT_TRUE(janela->isContingencia());
    EXPECT_TRUE(geral.verificaBuscaDataExpiracaoCertificado(true));
    EXPECT_TRUE(janela->isContingencia());
    // Zero means that no end was scheduled either: the answered query neither closes the window
    // nor sets a time for it to close.
    EXPECT_EQ(janela->fimAgendado(), 0u);
}

// The Paraguayan company answer: fields under the service's own layout.
std::string membrosEmpresaPY(const std::string& extra = "") {
    // The service spreads the fields: some lie in Empresa, others beside it or in Parametros.
    // Several values are longer than what is kept: 0021 is stored as 002, 67 as 6 and 23 as 2. The
    // activity with code 1 has no description and is left out of the list. extra is appended as it
    // is, so it must begin with a comma.
    return "\"Empresa\":{\"EmpIdCSC\":\"4\",\"EmpCSC\":\"CSC-PY-SEGREDO-31415\",\"CodTipoRegimenEmisor\":\"8\"},"
           "\"EmpCodEstablecimiento\":\"0021\",\"NumRucDigitoVerificadorEmisor\":\"67\","
           "\"Parametros\":{\"CodSistemaFacturacion\":\"23\",\"HusoFech\":\"-03:00\"},"
           "\"ActividadesEconomicas\":[{\"CodActividadEconomica\":\"47190\",\"DescActividadEconomica\":\"Comercio\"},"
           "{\"CodActividadEconomica\":\"1\"},{\"CodActividadEconomica\":\"62010\",\"DescActividadEconomica\":\"Software\"}]" +
           extra;
}

// A record whose integration code holds a Latin-1 byte (kept raw before the
// configuration call stored UTF-8): its query is written as valid JSON
// instead of throwing out of every call that runs the due queries.
TEST_F(ConsultasEstado, CodigoDeIntegracaoGuardadoEmLatin1) {
    // The literal is split because a hex escape takes as many hex digits as follow it: written
    // together, the 7 would become part of the escape.
    cadastraEmpresaPY("\xC9" "7");
    servico->http().enfileira("*", "/URLConsultarDatosEmisor", Resposta(200, respostaDadosPY(100, membrosEmpresaPY())));
    ambiente->congela(sp(AGORA));
    EXPECT_NO_THROW(geral.consultarCadastroEmpresaPY());
}

TEST_F(ConsultasEstado, EmpresaParaguaia) {
    cadastraEmpresaPY();
    const std::string rota = "/URLConsultarDatosEmisor";
    // Queued for a single use, and recebidas must then show exactly one request.
    servico->http().enfileira("*", rota, Resposta(200, respostaDadosPY(100, membrosEmpresaPY())));
    ambiente->congela(sp(AGORA));
    EXPECT_TRUE(geral.consultarCadastroEmpresaPY());
    auto r = recebidas(rota);
    ASSERT_EQ(r.size(), 1u);
    // The query is a GET that carries its fields as JSON in the body, so they are looked for in
    // corpo and not in the address.
    EXPECT_EQ(r[0].metodo, "GET");
    EXPECT_NE(r[0].corpo.find("\"TipoDocumentoInterno\":\"1\""), std::string::npos) << r[0].corpo;
    EXPECT_NE(r[0].corpo.find("\"RUC\":\"80012345\""), std::string::npos);
    EXPECT_NE(r[0].corpo.find("\"CodIntegracion\":\"7\""), std::string::npos);
    EXPECT_NE(r[0].corpo.find("\"tpAmb\":\"2\""), std::string::npos);
    struct {
        const char* coluna;
        const char* valor;
    } esperados[] = {
        {"IDTOKENCSCSEFAZ", "4"}, {"CSCSEFAZ", "CSC-PY-SEGREDO-31415"}, {"COD_ESTABLECIMIENTO", "002"},
        {"NUM_RUC_DV", "6"},      {"COD_SISTEMA_FACTURACION", "2"},      {"HUSO_FECH", "-03:00"},
        {"COD_TIPO_REGIMEN_EMISOR", "8"}, {"LST_ATIVIDADES_ECONOMICAS", "47190#Comercio;62010#Software;"},
        {"DATAHORACONSULTACADASTRO", AGORA},
    };
    for (const auto& e : esperados) EXPECT_EQ(campo(CADASTRO_PY, e.coluna), e.valor) << e.coluna;
    // A good answer also leaves the country in the settings. The failure test checks that this
    // entry stays empty.
    EXPECT_EQ(valorBanco("UF_CADASTRO"), "PY");
    EXPECT_EQ(todoLog().find("CSC-PY-SEGREDO-31415"), std::string::npos);
    EXPECT_EQ(pendentes(), 0);
    // Nothing Brazilian was asked.
    EXPECT_EQ(consultasSoap(), 0u);

    // Every 15 minutes at most.
    struct {
        const char* ultima;
        bool pergunta;
    } horarios[] = {{"20260310115000", false}, {"20260310114500", false}, {"20260310114400", true}, {"", true}};
    for (const auto& h : horarios) {
        altera(CADASTRO_PY, [&](Empresa* e) { COPIA_CAMPO(e->DATAHORACONSULTACADASTRO, h.ultima); });
        servico->http().limpaRequisicoes();
        servico->http().enfileira("*", rota, Resposta(200, respostaDadosPY(100, membrosEmpresaPY())));
        ambiente->congela(sp(AGORA));
        geral.consultarCadastroEmpresaPY();
        EXPECT_EQ(recebidas(rota).size(), h.pergunta ? 1u : 0u) << h.ultima;
        // When no query is made the queued answer is not used up. Clearing the routes keeps it
        // from being served in the next turn.
        servico->http().limpaRotas();
    }
}

TEST_F(ConsultasEstado, EmpresaParaguaiaSemRespostaUtilizavel) {
    cadastraEmpresaPY();
    define("TIPO_CONTINGENCIA", "1");
    const std::string rota = "/URLConsultarDatosEmisor";
    altera(CADASTRO_PY, [](Empresa* e) {
        COPIA_CAMPO(e->DATAHORACONSULTACADASTRO, "20260310115000");   // ten minutes ago
        COPIA_CAMPO(e->CSCSEFAZ, "CSC-ANTIGO");
    });
    // Taken with the query time at 11:50, so each turn has to put that time back before it
    // compares the row.
    const std::string antes = linha(CADASTRO_PY);
    // The first five are delivered but not usable: another code, a list where an object is
    // expected, text that is not JSON, an HTTP error, and a company without the header that
    // carries the code. The last one never arrives.
    struct Caso {
        const char* nome;
        Resposta resposta;
    } casos[] = {
        {"codigo 160", Resposta(200, respostaDadosPY(160, membrosEmpresaPY()))},
        {"lista no lugar da empresa", Resposta(200, "[{\"Empresa\":{\"EmpCSC\":\"X\"}}]")},
        {"nao e JSON", Resposta(200, "<html>erro</html>")},
        {"HTTP 500", Resposta(500, "{}")},
        {"sem cabecalho", Resposta(200, "{\"Empresa\":{\"EmpCSC\":\"X\"}}")},
        {"conexao derrubada", Resposta::derrubada()},
    };
    for (const Caso& c : casos) {
        ambiente->congela(sp(AGORA));   // the emission path's waits move the frozen clock
        servico->http().limpaRotas();
        // responde keeps giving this answer on the route, so repeated attempts meet the same
        // failure. That is why the request count below is a minimum and not an exact number.
        servico->http().responde("*", rota, c.resposta);
        servico->http().limpaRequisicoes();
        // Within the 15 minutes only a first answer counts: force the ask.
        altera(CADASTRO_PY, [](Empresa* e) { COPIA_CAMPO(e->DATAHORACONSULTACADASTRO, ""); });
        EXPECT_FALSE(geral.consultarCadastroEmpresaPY()) << c.nome;
        EXPECT_GE(recebidas(rota).size(), 1u) << c.nome;
        // Restores the time that was blanked to make the query due, so that the row can be
        // compared with antes as a whole.
        altera(CADASTRO_PY, [](Empresa* e) { COPIA_CAMPO(e->DATAHORACONSULTACADASTRO, "20260310115000"); });
        EXPECT_EQ(linha(CADASTRO_PY), antes) << c.nome;
        EXPECT_EQ(valorBanco("UF_CADASTRO"), "") << c.nome;
        EXPECT_EQ(pendentes(), 0) << c.nome;
        EXPECT_FALSE(janela->isContingencia()) << c.nome;
    }
    // The service out of reach: the same, for the company and the tables.
    for (const char* c : {"URLConsultarDatosEmisor", "URLConsultaMonedas"}) define(c, "https://127.0.0.1:1/fechado");
    altera(CADASTRO_PY, [](Empresa* e) { COPIA_CAMPO(e->DATAHORACONSULTACADASTRO, ""); });
    EXPECT_FALSE(geral.consultarCadastroEmpresaPY());
    altera(CADASTRO_PY, [](Empresa* e) { COPIA_CAMPO(e->DATAHORACONSULTACADASTRO, "20260310115000"); });
    EXPECT_EQ(linha(CADASTRO_PY), antes);
    const std::string moedas = std::string(diretorio_base_padrao()) + "TabelaMonedas.json";
    geral.obtemTabelaCodigosDescricoes();
    // The fetch is tried with no earlier file in place. A failed one must not leave an empty or
    // partial table, which could later pass for a fresh one.
    EXPECT_FALSE(existe(moedas));
    EXPECT_EQ(valorBanco("UF_CADASTRO"), "");
    EXPECT_EQ(pendentes(), 0);
    EXPECT_FALSE(janela->isContingencia());
}

TEST_F(ConsultasEstado, ListaDeAtividadesAte1999Caracteres) {
    cadastraEmpresaPY();
    // 1990 characters, then a piece that would pass 1999, then one that fits.
    std::string grande(1987, 'A');   // "1#" + text + ";" = 1990
    // The second piece, "2#ABCDEFGHIJ;", has 13 characters and would bring the list to 2003. The
    // third, "3#ABCDEF;", has 9 and brings it to exactly 1999.
    std::string atividades = "\"ActividadesEconomicas\":[{\"CodActividadEconomica\":\"1\",\"DescActividadEconomica\":\"" +
                             grande + "\"},"
                             "{\"CodActividadEconomica\":\"2\",\"DescActividadEconomica\":\"ABCDEFGHIJ\"},"
                             "{\"CodActividadEconomica\":\"3\",\"DescActividadEconomica\":\"ABCDEF\"}]";
    servico->http().enfileira("*", "/URLConsultarDatosEmisor", Resposta(200, respostaDadosPY(100, atividades)));
    EXPECT_TRUE(geral.consultarCadastroEmpresaPY());
    std::string lista = campo(CADASTRO_PY, "LST_ATIVIDADES_ECONOMICAS");
    EXPECT_EQ(lista.size(), 1999u);
    // The piece that did not fit is skipped whole, not cut, and the loop goes on to the next one
    // instead of stopping there.
    EXPECT_EQ(lista.substr(1990), "3#ABCDEF;");
    EXPECT_EQ(lista.find("2#"), std::string::npos);
}

TEST_F(ConsultasEstado, TabelasParaguaiasPor30Dias) {
    // arquivos, rotas and idades go together by index, so an entry added to one must be added at
    // the same place in the others.
    const char* const arquivos[] = {"TabelaCodigosDescricoes.json", "TabelaMonedas.json", "TabelaPaises.json",
                                    "TabelaDepartamentos.json", "TabelaDistritos.json", "TabelaCiudades.json"};
    const char* const rotas[] = {"/URLConsultarDescripciones", "/URLConsultaMonedas", "/URLConsultaPaises",
                                 "/URLConsultaDepartamentos", "/URLConsultaDistritos", "/URLConsultaCiudades"};
    // Without a Paraguayan company nothing is asked.
    EXPECT_TRUE(geral.obtemTabelaCodigosDescricoes());
    EXPECT_EQ(servico->http().quantidade(), 0u);

    cadastraEmpresaPY();
    // "$BASEDIR" as the started library has it.
    const std::string pasta = diretorio_base_padrao();
    for (int i = 0; i < 6; i++)
        servico->http().responde("*", rotas[i], Resposta(200, "[{\"Codigo\": " + std::to_string(i + 2) + "}]"));
    // Ages in days: fresh below 30.
    const int idades[] = {0, 29, 30, 31, -1, 29};   // -1: no file
    for (int i = 0; i < 6; i++) {
        if (idades[i] < 0) continue;
        escreverArquivo(pasta + arquivos[i], "[\"antigo\"]");
        struct timeval t[2];
        // The age is set through the file's modification time and counted back from the frozen
        // clock, because that is the "now" the library sees.
        t[0].tv_sec = t[1].tv_sec = sp(AGORA) - idades[i] * 86400L;
        t[0].tv_usec = t[1].tv_usec = 0;
        ASSERT_EQ(utimes((pasta + arquivos[i]).c_str(), t), 0);
    }
    EXPECT_TRUE(geral.obtemTabelaCodigosDescricoes());
    for (int i = 0; i < 6; i++) {
        // Thirty days is already too old and 29 is still fresh. With the ages above, the tables at
        // 2, 3 and 4 are asked for and the other three keep their old text.
        bool pedida = idades[i] >= 30 || idades[i] < 0;
        EXPECT_EQ(recebidas(rotas[i]).size(), pedida ? 1u : 0u) << arquivos[i];
        // The service sends a space after the colon and the file has none, so the table is parsed
        // and written anew, not copied byte by byte.
        EXPECT_EQ(lerArquivo(pasta + arquivos[i]), pedida ? "[{\"Codigo\":" + std::to_string(i + 2) + "}]" : "[\"antigo\"]")
            << arquivos[i];
    }
    auto pedido = recebidas(rotas[2]);
    ASSERT_EQ(pedido.size(), 1u);
    // The tables use the same request layout as the company query, and this number tells them
    // apart: 4 for the countries, 1 for the company.
    EXPECT_NE(pedido[0].corpo.find("\"TipoDocumentoInterno\":\"4\""), std::string::npos) << pedido[0].corpo;

    // An answer that is not a list, or not code 100, leaves the file.
    servico->http().limpaRotas();
    servico->http().responde("*", rotas[2], Resposta(200, respostaDadosPY(160, "")));
    servico->http().responde("*", rotas[3], Resposta(200, "{\"Codigo\": 1}"));
    for (int i : {2, 3}) {
        struct timeval t[2];
        // Forty days old again, as the fetch above renewed both files and they would not be due
        // otherwise.
        t[0].tv_sec = t[1].tv_sec = sp(AGORA) - 40 * 86400L;
        t[0].tv_usec = t[1].tv_usec = 0;
        ASSERT_EQ(utimes((pasta + arquivos[i]).c_str(), t), 0);
    }
    const std::string paises = lerArquivo(base + arquivos[2]);
    geral.obtemTabelaCodigosDescricoes();
    EXPECT_EQ(lerArquivo(base + arquivos[2]), paises);
    EXPECT_EQ(pendentes(), 0);
}

// The checks of one unforced step share one register read; once a check has
// asked the service, the next reads the register again and sees what was
// written meanwhile (here by another writer while the query ran).
TEST_F(ConsultasEstado, ChecagensDoPassoCompartilhamLeitura) {
    const std::string validade = "2027-01-01T03:00:00-00:00|" + std::string(CNPJ);
    // In the first case nothing is due and no query goes out. In the second the certificate is
    // due, and its query is the moment when another writer changes the company's row. The expected
    // 2 is that query plus the company query the change calls for; a check working from the first
    // reading would stop at 1.
    struct Caso {
        const char* nome;
        const char* ultimaCertificado;
        size_t consultas;
    } casos[] = {
        {"nada devido", "20260310080000", 0},
        {"certificado perguntado, cadastro mudado durante a consulta", "", 2},
    };
    for (const Caso& c : casos) {
        ambiente->congela(sp(AGORA));
        altera(CNPJ, [&](Empresa* e) {
            // Only this column differs between the cases. The others describe a company with
            // nothing due: asked today, with a CSC, and with an expiry that equals its validity.
            COPIA_CAMPO(e->DATAHORACONSULTAVALIDADECERTIFICADO, c.ultimaCertificado);
            COPIA_CAMPO(e->DATAHORACONSULTACADASTRO, "20260310080000");
            COPIA_CAMPO(e->DATA_EXPIRACAO_CERTIFICADO, "20270101030000");
            std::string p = protegido(validade);
            COPIA_CAMPO(e->CERTIFICADOVALIDADE, p.c_str());
            COPIA_CAMPO(e->CSCSEFAZ, "CSC-0123456789");
            e->IDTOKENCSCSEFAZ = 1;
        }, true);
        bool mudou = false;
        servico->manipulaSoap([&mudou](const standin::EnvioSoap& envio) {
            // The row is changed only during the certificate query. The company query that follows
            // gets its answer without touching the row again.
            if (envio.documento.find("<ConsultaEmpresa") == std::string::npos) {
                ConfigEmpresaDB outro;
                Empresa* e = outro.BuscaEmpresa(CNPJ, 2);
                if (e) {
                    // An empty query time reads as "never asked", which makes the company query
                    // due at once.
                    COPIA_CAMPO(e->DATAHORACONSULTACADASTRO, "");
                    mudou = outro.AtualizaDadosEmpresaBR(e);
                }
            }
            return RespostaSoap::codigo(100, "Consulta realizada", {certificado("2027-01-01", "00:00:00")});
        });
        servico->limpaEnviosSoap();
        // One register object per turn, handed to both checks. That is what lets the second reuse
        // the first one's reading when nothing was asked in between.
        RegistroConsultas registro;
        geral.verificaBuscaDataExpiracaoCertificado(false, &registro);
        geral.consultarCadastroEmpresaBR(false, &registro);
        EXPECT_EQ(consultasSoap(), c.consultas) << c.nome;
        // Confirms that the other writer really got its change in. Without this, a count of 2
        // could have some other cause.
        EXPECT_EQ(mudou, c.consultas > 0) << c.nome;
    }
}

}  // namespace
