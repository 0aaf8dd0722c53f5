// The manager's deferred cloud queries and the query exports, against the
// cloud stand-in, with real company and parameter databases.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KovrenaFramework.h"
#include "config/alertas.h"
#include "config/config_empresa.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "config/validade_certificado.h"
#include "foundation/log.h"
#include "service/fachada.h"
#include "service/gerenciamento.h"
#include "service/gerente_documentos.h"
#include "servico_nuvem.h"
#include "teste_servico.h"
#include "transmission/envia_http_new.h"
#include "loopback.h"

using standin::Resposta;
using standin::RespostaSoap;

namespace {

const char* const CNPJ = "11222333000181";
const char* const ACESSO = "acesso-da-empresa-0123456789";
const char* const PARCEIRO = "parceiro-da-empresa-0123456789";
const char* const RUC = "80000001";
const char* const CADASTRO_PY = "80000001-0000000001";
// Validity and date-time expectations below are worked out from this instant; changing it means
// recomputing them.
const time_t T0 = 1765000000;

class ConsultasGerente : public TesteServico {
protected:
    void SetUp() override {
        TesteServico::SetUp();
        ambiente->congela(T0);
        servico.reset(new standin::ServicoNuvem(raiz));
        // A fatal failure during set-up makes the test framework skip the test body, so no test
        // runs without its service.
        ASSERT_TRUE(servico->ativo()) << servico->erro();
        // The access and partner keys registered here are the ones empresaBR() and empresaPY()
        // store; they have to match on both sides.
        servico->empresa(CNPJ, ACESSO, PARCEIRO);
        servico->empresa(CADASTRO_PY, ACESSO, PARCEIRO);
        esqueceEmpresas();
        define("WS_ARQUIVO_CA", servico->arquivoCA());
        define("URLExecute", servico->url() + "/arecepcao.aspx");
        define("URLConsulta", servico->url() + "/aconsultadocumentos.aspx");
        define("GET_TOKEN_KOVRENA", servico->url() + "/oauth2/framework/auth");
        define("GET_TOKEN_KOVRENA_PY", servico->url() + "/oauth2/framework/auth");
        pendentes = app + "DocPendentes/";   // start-up takes the application directory as base
    }
    void TearDown() override {
        TesteServico::TearDown();
        EnviaHTTPNew::setArquivoCAPadrao(nullptr);
        esqueceEmpresas();
        servico.reset();
    }
    void define(const std::string& chave, const std::string& valor) {
        geral.config.GravaParametro(chave.c_str(), valor.c_str());
    }
    void empresaBR() {
        ConfigEmpresaDB banco;
        ASSERT_TRUE(banco.InsereEmpresa(2, CNPJ, CNPJ, "", "", ACESSO, PARCEIRO));
    }
    void empresaPY() {
        ConfigEmpresaDB banco;
        ASSERT_TRUE(banco.InsereEmpresa(2, CADASTRO_PY, "", RUC, "1", ACESSO, PARCEIRO));
        // A token the service accepts, so that no login is needed.
        define(std::string("KOVRENA_AUTH.AT") + CADASTRO_PY + "2", "token-py");
    }
    // Start-up, then the housekeeping thread stopped again: on the frozen
    // clock nothing of its own meets the test's.
    void inicia() {
        finalizaGerenciamentoDocumentos();
        // The count is ignored; the call is made for the start-up it brings about. The stop before
        // it ends anything an earlier test left running.
        KovrenaFramework_QuantidadeDocumentosPendentesErro();
        finalizaGerenciamentoDocumentos();
    }
    // Lists what counts as a pending document: regular files other than the lock file and names
    // containing .cfg. lstat does not follow symbolic links, so a link is not counted. A folder
    // that cannot be opened gives an empty list, just like a folder without documents.
    std::vector<std::string> arquivosPendentes() const {
        std::vector<std::string> r;
        if (DIR* d = opendir(pendentes.c_str())) {
            while (struct dirent* e = readdir(d)) {
                std::string n = e->d_name;
                struct stat st;
                if (lstat((pendentes + n).c_str(), &st) == 0 && S_ISREG(st.st_mode) && n != "lockfile" &&
                    n.find(".cfg") == std::string::npos)
                    r.push_back(n);
            }
            closedir(d);
        }
        return r;
    }
    static std::string urlFechada() {
        return "https://127.0.0.1:" + std::to_string(portaFechada()) + "/fechado";
    }

    std::unique_ptr<standin::ServicoNuvem> servico;
    // Ends in a slash, so file names are appended to it directly.
    std::string pendentes;
};

// A Paraguayan data query the service never answered is not a document to
// send again: nothing is left in the pending folder.
TEST_F(ConsultasGerente, ConsultaInternaSemRespostaNaoFicaPendente) {
    empresaPY();
    inicia();
    // Three ways of getting no usable answer: no connection at all, a connection dropped after it
    // was made, and an HTTP error status.
    struct Caso {
        const char* nome;
        std::string url;
        Resposta resposta;
    } casos[] = {
        {"porta fechada", urlFechada(), Resposta()},
        {"conexao derrubada", servico->url() + "/dados", Resposta::derrubada()},
        {"HTTP 500", servico->url() + "/dados", Resposta(500, "falha")},
    };
    for (Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Installed in every pass, but the first case sends its request to another port, so its
        // default reply is never used.
        servico->http().responde("*", "/dados", c.resposta);
        define("URLConsultarDescripciones", c.url);
        // RUC and integration code together select the company stored by empresaPY(), and tpAmb 2
        // is the environment it was stored under.
        std::string pedido = std::string("{\"TipoDocumentoInterno\":\"2\", \"RUC\":\"") + RUC +
                             "\", \"CodIntegracion\":\"1\", \"tpAmb\":\"2\"}";
        // The returned text belongs to the caller and is released at once; free also accepts null,
        // so a query without a result needs no special handling.
        free(emiteDocumento(&pedido[0], nullptr));
        EXPECT_TRUE(arquivosPendentes().empty());
    }
}

// Only the exports run the deferred step: the library's own emissions (the
// queries themselves among them) never do, so queries never recurse.
TEST_F(ConsultasGerente, SoAsExportacoesRodamAsConsultasAdiadas) {
    empresaBR();
    inicia();
    // Start-up must leave at least one mark, otherwise the later comparison would hold even with
    // nothing waiting to run.
    const int marcas = gerente.getConsultasPendentes();
    ASSERT_NE(marcas, 0);
    std::string descarte = std::string("<DescartarDocumento><CNPJ_emit>") + CNPJ +
                           "</CNPJ_emit><tpAmb>2</tpAmb><serie>1</serie><nNF>9</nNF></DescartarDocumento>";
    free(emiteDocumento(&descarte[0], nullptr));
    Logger.sincroniza();
    // The log entry is the witness that the deferred step ran. The log is synchronised before it
    // is read, so the count covers what has been logged so far.
    EXPECT_EQ(ocorrencias(logs(app), "verificaEfetuaConsultasKovrena - Ini"), 0);
    EXPECT_EQ(gerente.getConsultasPendentes(), marcas);
    // One send is the discard document itself; a second would mean that a query had followed it.
    EXPECT_EQ(servico->enviosSoap().size(), 1u);

    KovrenaFramework_EmiteDocumento(&descarte[0], nullptr);
    Logger.sincroniza();
    // The internal call logged no entry, so this single one comes from the export.
    EXPECT_EQ(ocorrencias(logs(app), "verificaEfetuaConsultasKovrena - Ini"), 1);
}

// The query, numbering and system-file exports at their edges.
TEST_F(ConsultasGerente, BordasDasExportacoesDeConsulta) {
    empresaBR();
    inicia();
    // The alert list is global. It is emptied here so that the expected text holds one alert, and
    // again at the end so that nothing reaches the next test.
    alertaGlobal.limpar();
    alertaGlobal.insere(0, "Documento %s - %s", "NFS-e", "mais de 1 dia pendente");
    // The valid CNPJ without its last digit, to reach the length check.
    char cnpj13[] = "1122233300018";
    char cnpj14[] = "11222333000181";
    std::string sistema = raiz + "vazio.txt";
    char vazio[] = "";
    // Building a std::string from a null pointer is undefined, so null becomes a visible text that
    // can be compared.
    auto texto = [](const char* t) { return std::string(t ? t : "<NULL>"); };
    struct Caso {
        const char* nome;
        std::function<std::string()> chamada;
        std::string esperado;
    } casos[] = {
        {"parametro 0", [&] { return texto(KovrenaFramework_ObtemParametro(0)); }, "<erro/>"},
        {"parametro 6", [&] { return texto(KovrenaFramework_ObtemParametro(6)); }, "<erro/>"},
        {"parametro 7", [&] { return texto(KovrenaFramework_ObtemParametro(7)); }, "<erro/>"},
        {"parametro maximo", [&] { return texto(KovrenaFramework_ObtemParametro(0xFFFFFFFFu)); }, "<erro/>"},
        {"sequencial CNPJ de 13", [&] { return std::to_string(KovrenaFramework_ObtemUltimoSequencialDFe(cnpj13, 2, "NFCe", 1)); }, "0"},
        {"sequencial NFe", [&] { return std::to_string(KovrenaFramework_ObtemUltimoSequencialDFe(cnpj14, 2, "NFe", 1)); }, "0"},
        {"sequencial sem tpFoc", [&] { return std::to_string(KovrenaFramework_ObtemUltimoSequencialDFe(cnpj14, 2, nullptr, 1)); }, "0"},
        {"sequencial serie 0", [&] { return std::to_string(KovrenaFramework_ObtemUltimoSequencialNFCe(0)); }, "0"},
        {"define NFe recusado", [&] { return std::to_string(KovrenaFramework_DefineSequencialDFe(cnpj14, 2, "NFe", 1, 5)); }, "1"},
        {"arquivo vazio", [&] {
             // Writing an empty text must still create the file. The three parts are the return
             // code 0, existence 1 and empty contents, hence 0|1| with nothing after the last bar.
             int r = KovrenaFramework_ArquivoSistema(sistema.c_str(), vazio);
             return std::to_string(r) + "|" + std::to_string(existe(sistema)) + "|" + lerArquivo(sistema);
         }, "0|1|"},
        {"nenhum pendente", [&] { return std::to_string(KovrenaFramework_EnviaDocumentosPendentes()); }, "0"},
        {"alertas", [&] {
             // The time of the alert varies, so its value is cut out before comparing. The opening
             // tag has 11 characters: here it starts at position 33, so the erasure starts at 44
             // and runs up to the closing tag. If either tag is missing, the whole text is kept
             // and the mismatch shows it.
             std::string a = texto(KovrenaFramework_Alertas());
             size_t t = a.find("<Timestamp>"), f = a.find("</Timestamp>");
             return t == std::string::npos || f == std::string::npos ? a : a.erase(t + 11, f - t - 11);
         }, "<Alertas><Alerta><Nivel>0</Nivel><Timestamp></Timestamp><Mensagem>Documento NFS-e - mais de 1 dia pendente"
            "</Mensagem></Alerta></Alertas>"},
    };
    // Building the table only stores the calls, so this count is taken before the first of them
    // runs.
    size_t antes = servico->http().quantidade();
    for (Caso& c : casos) EXPECT_EQ(c.chamada(), c.esperado) << c.nome;
    // None of these asked the service anything.
    EXPECT_EQ(servico->http().quantidade(), antes);
    // A well-formed NFCe query also gives 0 here, so the value alone does not tell a refusal from
    // an empty sequence. It stands after the request count and is not covered by that check.
    EXPECT_EQ(KovrenaFramework_ObtemUltimoSequencialDFe(cnpj14, 2, "NFCe", 1), 0);
    alertaGlobal.limpar();
}

// What a mark is after the deferred step, by how the company query went: a
// failed query keeps its mark for the next emission; a mark set again by a
// configuration change while the query ran survives its success.
TEST_F(ConsultasGerente, MarcaDaConsultaDeEmpresa) {
    empresaBR();
    inicia();
    typedef GerenteDocumentos G;
    struct Caso {
        const char* nome;
        bool derruba;           // the service never answers
        bool marcaDurante;      // a configuration change marks it during the query
        bool marcada;           // bit 1 afterwards
    } casos[] = {
        {"respondida", false, false, false},
        {"sem resposta", true, false, true},
        {"marcada durante a consulta", false, true, true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        servico->manipulaSoap([&c](const standin::EnvioSoap& e) {
            if (e.documento.find("<ConsultaEmpresa>") != std::string::npos) {
                // Set from inside the reply handler, while the query is still waiting for its
                // answer. Code that simply cleared the mark after a good answer would lose this
                // one and fail the third case.
                if (c.marcaDurante) gerente.setConsultasPendentes(G::CONSULTA_EMPRESA);
                if (c.derruba) return RespostaSoap::derrubada();
            }
            return RespostaSoap::codigo(100, "Consulta realizada", {"<Empresa><Nome>Loja</Nome></Empresa>"});
        });
        // Marks are set afresh in each pass, because the previous pass may have cleared them.
        for (int b : {G::CONSULTA_CERTIFICADO, G::CONSULTA_EMPRESA, G::CONSULTA_TABELAS})
            gerente.setConsultasPendentes(b);
        // Drops the sends recorded so far, so the count below belongs to this case alone.
        servico->limpaEnviosSoap();
        verificaEfetuaConsultasKovrena();
        EXPECT_EQ(gerente.isConsultaPendente(G::CONSULTA_EMPRESA), c.marcada);
        // The certificate's mark goes after one attempt; no Paraguayan company:
        // the code tables have nothing to fetch.
        EXPECT_FALSE(gerente.isConsultaPendente(G::CONSULTA_CERTIFICADO));
        EXPECT_FALSE(gerente.isConsultaPendente(G::CONSULTA_TABELAS));
        int empresa = 0;
        for (const auto& e : servico->enviosSoap())
            if (e.documento.find("<ConsultaEmpresa>") != std::string::npos) empresa++;
        // Exactly one even when the connection is dropped: a failed query waits for the next
        // deferred step and is not repeated within this one.
        EXPECT_EQ(empresa, 1);
    }
}

// A mark that was not set stays unset when an unforced query fails; SAT, MFE
// and IBPT run only with their own marks, and each only once.
TEST_F(ConsultasGerente, SemMarcaNadaDeMarcasNovas) {
    empresaBR();
    inicia();
    for (int b = 0; b < 32; b++) gerente.resetConsultasPendentes(b);
    // Every query now fails, which is the moment when a mark could wrongly be set for a query that
    // never had one.
    servico->manipulaSoap([](const standin::EnvioSoap&) { return RespostaSoap::derrubada(); });
    verificaEfetuaConsultasKovrena();
    EXPECT_EQ(gerente.getConsultasPendentes(), 0);
    Logger.sincroniza();
    std::string log = logs(app);
    // Looks for the qualified method names in the log, since a query that returned early would
    // leave no request to count.
    for (const char* ausente : {"consultaDadosSAT", "consultaDadosMFE", "consultaTabelaIBPT", "obtemTabelaCodigosDescricoes"})
        EXPECT_EQ(log.find(std::string("GerenteDocumentos::") + ausente), std::string::npos) << ausente;
}

// The certificate-validity and date-time exports answer from what the
// state object gives.
TEST_F(ConsultasGerente, ValidadeEDataHoraPelasExportacoes) {
    empresaBR();
    inicia();
    ConfigEmpresaDB banco;
    Empresa* e = banco.BuscaEmpresa(CNPJ, 2);
    ASSERT_NE(e, nullptr);
    // Nothing stored yet: no answer.
    EXPECT_EQ(KovrenaFramework_ObtemParametro(1), nullptr);

    // The date comes out as day, month, year, hour and minute, with seconds dropped:
    // 2025-12-07T17:46:40 becomes 071220251746. Remaining days are whole days rounded down: 36
    // hours give 1, and 390 days plus 18 hours give 390. A date already past gives 0, not a
    // negative number.
    struct Validade {
        const char* momento;
        const char* esperado;
    } validades[] = {
        // 36 hours after the frozen clock (2025-12-06T05:46:40Z).
        {"2025-12-07T17:46:40-00:00",
         "<DataValidadeCertificado><DataValidade>071220251746</DataValidade><DiasRestantes>1</DiasRestantes>"
         "</DataValidadeCertificado>"},
        {"2026-12-31T23:59:00-00:00",
         "<DataValidadeCertificado><DataValidade>311220262359</DataValidade><DiasRestantes>390</DiasRestantes>"
         "</DataValidadeCertificado>"},
        {"2025-12-01T00:00:00-00:00",
         "<DataValidadeCertificado><DataValidade>011220250000</DataValidade><DiasRestantes>0</DiasRestantes>"
         "</DataValidadeCertificado>"},
    };
    for (const Validade& v : validades) {
        SCOPED_TRACE(v.momento);
        // The company record holds a protected form made from the date and the CNPJ, not the plain
        // date.
        std::string protegido = protegeValidadeCertificado(v.momento, CNPJ);
        snprintf(e->CERTIFICADOVALIDADE, sizeof e->CERTIFICADOVALIDADE, "%s", protegido.c_str());
        // The export receives only the parameter number, not this record, so the change is saved
        // before the call.
        ASSERT_TRUE(banco.AtualizaDadosConsultaCertificadoEmpresa(e));
        const char* r = KovrenaFramework_ObtemParametro(1);
        EXPECT_EQ(std::string(r ? r : "<NULL>"), v.esperado);
    }

    servico->manipulaSoap([](const standin::EnvioSoap& s) {
        // Requests without a state code get a plain success, so other queries made along the way
        // do not fail the test.
        if (s.documento.find("<dhUF>") == std::string::npos) return RespostaSoap::codigo(100, "Consulta realizada");
        return RespostaSoap::codigo(100, "Consulta realizada",
                                    {"<retConsSitNFe><dhRecbto>2025-12-06T02:46:40-03:00</dhRecbto></retConsSitNFe>"});
    });
    // State 5 covers the padding: the code must appear as 05 both in the request and in the
    // answer. The date text is expected exactly as the service sent it, offset included.
    struct DataHora {
        int uf;
        const char* esperado;
    } estados[] = {
        {35, "<DataHoraUF><dhDataHora>2025-12-06T02:46:40-03:00</dhDataHora><cUF>35</cUF></DataHoraUF>"},
        {5, "<DataHoraUF><dhDataHora>2025-12-06T02:46:40-03:00</dhDataHora><cUF>05</cUF></DataHoraUF>"},
    };
    for (const DataHora& d : estados) {
        SCOPED_TRACE(d.uf);
        // Moves the one stored company to the state being asked about, as the query needs a
        // company there.
        e->UFCODIGO = d.uf;
        ASSERT_TRUE(banco.AtualizaDadosEmpresaBR(e));
        servico->limpaEnviosSoap();
        const char* r = KovrenaFramework_ObtemDataHoraUF(d.uf, 0);
        EXPECT_EQ(std::string(r ? r : "<NULL>"), d.esperado);
        char dhUF[32];
        snprintf(dhUF, sizeof dhUF, "<dhUF>%02d</dhUF>", d.uf);
        int pedidos = 0;
        for (const auto& s : servico->enviosSoap())
            if (s.documento.find(dhUF) != std::string::npos) pedidos++;
        // The service's date is the same instant as the frozen clock, 05:46:40 UTC written as
        // 02:46:40-03:00. The answer alone therefore would not show that the service was asked;
        // this count does.
        EXPECT_GE(pedidos, 1);
    }
    // A state with no company, and a service that does not answer.
    EXPECT_STREQ(KovrenaFramework_ObtemDataHoraUF(41, 0), "<erro/>");
    // State 5 still has its company from the last pass of the loop, so the error here comes from
    // the dropped connection and not from a missing company.
    servico->manipulaSoap([](const standin::EnvioSoap&) { return RespostaSoap::derrubada(); });
    EXPECT_STREQ(KovrenaFramework_ObtemDataHoraUF(5, 0), "<erro/>");
}

}  // namespace
