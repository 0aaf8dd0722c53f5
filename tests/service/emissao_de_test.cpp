// A Paraguayan EnvioPY request end to end through the exports: built,
// numbered, sent to the cloud stand-in as JSON and answered; with the
// stand-in stopped, switched to contingency and kept with the events of what
// it replaced; with it back, sent again as stored. The code tables sit in the
// base directory as their downloads leave them, and the company record holds
// what the cloud's company answers would leave in it.
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "KovrenaFramework.h"
#include "certificados_teste.h"
#include "config/config_empresa.h"
#include "config/estado.h"
#include "documents/leitura_resposta.h"
#include "empresa_teste.h"
#include "foundation/criptografia.h"
#include "foundation/digitos.h"
#include "foundation/log.h"
#include "ledger/gravacao_pendente.h"
#include "livro_teste.h"
#include "loopback.h"
#include "nfe/teste_nfe.h"
#include "printing/imprime_documento.h"
#include "script_exemplo.h"
#include "segundos_curtos.h"
#include "service/gerenciamento.h"
#include "service/gerente_documentos.h"
#include "servico_nuvem.h"
#include "sifen/requisicao_de.h"
#include "sifen/teste_de.h"
#include "teste_servico.h"
#include "transmission/envia_http_new.h"

using nlohmann::json;

namespace {

const char* const RUC = "80069563";
const char* const INTEGRACAO = "77";
const char* const CADASTRO = "80069563-0000000077";
const char* const ACESSO = "acesso-da-empresa-py-0123456789";
const char* const PARCEIRO = "parceiro-da-empresa-py-0123456789";
const char* const CHAVE_PROTECAO = "000102030405060708090a0b0c0d0e0f";

std::string deBase64(std::string t) {
    long n = 0;
    unsigned char* b = decode_base64(&t[0], &n);
    std::string r = b ? std::string((const char*)b, (size_t)n) : std::string();
    free(b);
    return r;
}

// The receipt the service gives for an accepted DE.
std::string reciboAprovado(const std::string& cdc) {
    return json{{"CodTipoDocumento", "1"},
                {"NumCDC", cdc},
                {"NumProtocolo", "PROT-4711"},
                {"CodEstadoDocumento", "2"},
                {"RetornosKovrena", json::array({{{"CodRetorno", "0260"}, {"DescRetorno", "Aprobado"}}})}}
        .dump();
}

// The DE's security code pinned while it lives, so the CDC is known.
struct CodigoDeSegurancaFixo {
    int (*anterior)(unsigned char*, int) = nfceBytesAleatorios;
    CodigoDeSegurancaFixo() {
        codigoFixado = 123456789;
        nfceBytesAleatorios = bytesDoCodigo;
    }
    ~CodigoDeSegurancaFixo() { nfceBytesAleatorios = anterior; }
};

// The CDC of the invoice of requisicao_de::fatura with that number, issued
// normally, with the security code 123456789: modulus 11, weights 2 to 11
// from the right.
std::string cdcDaFatura(int numero) {
    char base[64];
    snprintf(base, sizeof base, "01800695631001001%07d2202612141123456789", numero);
    const std::string b = base;
    int soma = 0, peso = 2;
    for (size_t i = b.size(); i-- > 0;) {
        soma += (b[i] - '0') * peso;
        peso = peso == 11 ? 2 : peso + 1;
    }
    int resto = soma % 11;
    return b + std::to_string(resto > 1 ? 11 - resto : 0);
}

// The client's seconds last 50 ms while it lives: time-outs come quickly.
struct Milissegundos {
    Milissegundos() { EnviaHTTPNew::setMilissegundosPorSegundo(50); }
    ~Milissegundos() { EnviaHTTPNew::setMilissegundosPorSegundo(1000); }
};

class EmissaoDE : public TesteServico {
protected:
    void SetUp() override {
        TesteServico::SetUp();
        setenv("KOVRENA_CHAVE_PROTECAO", CHAVE_PROTECAO, 1);
        seguranca_esquece_segredos();
        liga();
        esqueceEmpresas();
        requisicao_de::escreveTabelas(base, [this](const std::string& c, const std::string& t) { escreverArquivo(c, t); });
    }
    void TearDown() override {
        // The print manager lives as long as the process: no printer of this
        // test reaches the next.
        if (ImprimeDocumento* m = gerente.gerenteImpressao()) m->limpaImpressoras();
        TesteServico::TearDown();
        EnviaHTTPNew::setArquivoCAPadrao(nullptr);
        esqueceEmpresas();
        servico.reset();
        unsetenv("KOVRENA_CHAVE_PROTECAO");
        seguranca_esquece_segredos();
    }
    // A stand-in on a new port, and the library pointed at it.
    void liga() {
        servico.reset(new standin::ServicoNuvem(raiz));
        ASSERT_TRUE(servico->ativo()) << servico->erro();
        servico->empresa(CADASTRO, ACESSO, PARCEIRO);
    }
    void define(const std::string& chave, const std::string& valor) {
        ASSERT_EQ(1, KovrenaFramework_Configura(chave.c_str(), valor.c_str()));
    }
    void apontaServico(const std::string& url) {
        define("WS_ARQUIVO_CA", servico->arquivoCA());
        define("URLEmisionFW", url + "/aemisionfw.aspx");
        define("URLEvento", url + "/aeventos.aspx");
        define("URLConsulta", url + "/aconsulta.aspx");
        define("GET_TOKEN_KOVRENA", url + "/oauth2/framework/auth");
    }
    void configura() {
        // The code tables lie in the base directory the host names.
        std::string pasta = base;
        ASSERT_EQ(1, KovrenaFramework_ConfiguraDiretorio(&pasta[0]));
        define("AMBIENTE", "2");
        define("TIPO_CONTINGENCIA", "1");
        apontaServico(servico->url());
        std::string ruc = RUC, ci = INTEGRACAO, acesso = ACESSO, parceiro = PARCEIRO;
        ASSERT_EQ(1, KovrenaFramework_ConfigurarKovrena(&ruc[0], &ci[0], &acesso[0], &parceiro[0]));
        completaEmpresaPY(CADASTRO, ATIVIDADES_PY);
    }
    json emite(const json& requisicao = requisicao_de::fatura()) {
        std::string entrada = requisicao.dump();
        char* r = KovrenaFramework_Emitir(&entrada[0], nullptr);
        EXPECT_NE(r, nullptr);
        return r && json::accept(r) ? json::parse(r) : json();
    }
    // Documents kept in the pending store, by kind.
    struct Pendentes {
        std::vector<json> de, eventos;
    };
    Pendentes pendentes() {
        std::string pasta = expandePendentes("$BASEDIR/DocPendentes");
        std::string lista = teste_nfe::executa("find '" + pasta + "' -maxdepth 1 -type f 2>/dev/null");
        Pendentes r;
        size_t i = 0;
        while (i < lista.size()) {
            size_t f = lista.find('\n', i);
            std::string t = lerArquivo(lista.substr(i, f - i));
            i = f == std::string::npos ? lista.size() : f + 1;
            size_t a = t.find("<Documento>"), b = t.find("</Documento>");
            if (a == std::string::npos || b == std::string::npos) continue;
            std::string doc = t.substr(a + 11, b - a - 11);
            if (!json::accept(doc)) continue;
            json j = json::parse(doc);
            (j.contains("EnvioPY") ? r.de : r.eventos).push_back(j);
        }
        return r;
    }
    // The DE element of an rDE text, valid against the official tDE type
    // (the official schema set beside a wrapper that declares DE).
    void esperaDEValido(const std::string& rde, const std::string& nome) {
        size_t a = rde.find("<DE "), b = rde.find("</DE>");
        ASSERT_NE(a, std::string::npos) << rde;
        ASSERT_NE(b, std::string::npos) << rde;
        std::string de = rde.substr(a, b + 5 - a);
        de.insert(3, " xmlns=\"http://ekuatia.set.gov.py/sifen/xsd\"");
        for (const char* f : {"DE_v150.xsd", "DE_Types_v150.xsd", "Paises_v100.xsd", "Departamentos_v141.xsd",
                              "Monedas_v150.xsd", "Unidades_Medida_v141.xsd", "xmldsig-core-schema.xsd"})
            escreverArquivo(raiz + f, lerArquivo(std::string(KOVRENA_DIR_FONTE) + "/schemas/sifen/" + f));
        std::string esquema = raiz + "envoltorio.xsd";
        escreverArquivo(esquema, "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
                                 "targetNamespace=\"http://ekuatia.set.gov.py/sifen/xsd\" "
                                 "xmlns=\"http://ekuatia.set.gov.py/sifen/xsd\" elementFormDefault=\"qualified\">"
                                 "<xs:include schemaLocation=\"DE_v150.xsd\"/><xs:element name=\"DE\" type=\"tDE\"/>"
                                 "</xs:schema>");
        std::string arquivo = raiz + nome + ".xml";
        escreverArquivo(arquivo, de);
        int rc = -1;
        std::string saida =
            teste_nfe::executa("xmllint --noout --nonet --schema '" + esquema + "' '" + arquivo + "' 2>&1", &rc);
        EXPECT_EQ(0, rc) << saida;
    }
    // Emission requests the stand-in read.
    size_t emissoes() {
        size_t n = 0;
        for (const auto& e : servico->enviosJSON()) n += e.caminho == "/aemisionfw.aspx";
        return n;
    }
    std::unique_ptr<CaixaSomenteLeitura> deEAnulacaoSemCaixa();
    std::unique_ptr<standin::ServicoNuvem> servico;
};

TEST_F(EmissaoDE, EmiteContingenciaEReenvia) {
    configura();
    CodigoDeSegurancaFixo fixo;

    // Sent: one JSON POST with the completed request; the service's answer
    // is the reply.
    const std::string recibo = reciboAprovado(cdcDaFatura(1));
    servico->enfileiraJSON("/aemisionfw.aspx",
                           standin::Resposta(200, "{\"Encabezado\":{\"CodMensaje\":\"100\",\"DescMensaje\":"
                                                  "\"Lote procesado\"},\"ListadoDocumentos\":[" + recibo + "]}"));
    json r = emite();
    auto envios = servico->enviosJSON();
    ASSERT_EQ(envios.size(), 1u) << r.dump();
    EXPECT_EQ(envios[0].caminho, "/aemisionfw.aspx");
    json corpo = json::parse(envios[0].corpo);
    ASSERT_TRUE(corpo.is_array());
    ASSERT_EQ(corpo.size(), 1u);
    json enviado = corpo[0];
    EXPECT_EQ(enviado["EnvioPY"]["IdDocumento"]["NumDocumento"], "0000001");
    std::string xml = deBase64(enviado["XMLBase64"].get<std::string>());
    EXPECT_NE(xml.find("Id=\"" + enviado["EnvioPY"]["IdDocumento"]["DescCDC"].get<std::string>() + "\""),
              std::string::npos);
    EXPECT_EQ(xml.find("gCamFuFD"), std::string::npos);
    esperaDEValido(xml, "de1");
    EXPECT_EQ(r["Encabezado"]["CodMensaje"], "100") << r.dump();
    ASSERT_EQ(r["ListadoDocumentos"].size(), 1u) << r.dump();
    // The service's receipt as it came, and, since it carries no copy of
    // the DE, the one its receipt printed.
    json semCopia = r["ListadoDocumentos"][0];
    ASSERT_TRUE(semCopia["XMLBase64"].is_string()) << r.dump();
    EXPECT_NE(deBase64(semCopia["XMLBase64"].get<std::string>()).find(xml.substr(xml.find("<DE "), 60)),
              std::string::npos);
    semCopia.erase("XMLBase64");
    EXPECT_EQ(semCopia, json::parse(recibo));
    EXPECT_TRUE(pendentes().de.empty());

    // The stand-in stopped: number 2 went out unanswered; the contingency
    // document takes 3 and voids 2 (the service never had it: no
    // cancellation of its CDC as well), and a local 108 answers.
    servico.reset();
    r = emite();
    ASSERT_EQ(r["ListadoDocumentos"].size(), 1u) << r.dump();
    json local = r["ListadoDocumentos"][0];
    EXPECT_EQ(local["RetornosKovrena"][0]["CodRetorno"], "108") << r.dump();
    EXPECT_EQ(local["NumDocumento"], "0000003");
    // Nothing was received: the reply says what was done and why, and the
    // DE keeps its own type.
    EXPECT_EQ(r["Encabezado"]["DescMensaje"].get<std::string>().rfind("Documentos emitidos en contingencia", 0), 0u)
        << r.dump();
    EXPECT_EQ(local["RetornosKovrena"][0]["DescRetorno"].get<std::string>().rfind(
                  "Documento emitido en contingencia porque el servicio no respondió (Error de comunicación: https://", 0),
              0u)
        << r.dump();
    EXPECT_EQ(local["CodTipoDocumento"], "1") << r.dump();
    Pendentes p = pendentes();
    ASSERT_EQ(p.de.size(), 1u);
    json guardado = p.de[0];
    EXPECT_EQ(guardado["EnvioPY"]["IdDocumento"]["NumDocumento"], "0000003");
    EXPECT_EQ(guardado["EnvioPY"]["IdDocumento"]["CodTipoEmision"], 2);
    std::string cdc = guardado["EnvioPY"]["IdDocumento"]["DescCDC"].get<std::string>();
    EXPECT_EQ(local["NumCDC"], cdc);
    std::string xmlContingencia = deBase64(guardado["XMLBase64"].get<std::string>());
    EXPECT_NE(xmlContingencia.find("<gCamFuFD><dCarQR>"), std::string::npos) << xmlContingencia;
    esperaDEValido(xmlContingencia, "de3");
    // One event for number 2.
    ASSERT_EQ(p.eventos.size(), 1u);
    const json& inutilizacao = p.eventos[0];
    EXPECT_EQ(inutilizacao["CodTipoEvento"], 2) << inutilizacao.dump();
    EXPECT_EQ(inutilizacao["DatosEventoEspecifico"]["EventoInutilizacion"]["NumDocumentoInicial"], 2);
    EXPECT_EQ(inutilizacao["DatosEventoEspecifico"]["EventoInutilizacion"]["NumDocumentoFinal"], 2);
    // The Spanish report lists the DE under its own CDC and the voiding.
    const char* informe = KovrenaFramework_InformePendientes();
    ASSERT_NE(informe, nullptr);
    json listado = json::parse(informe)["Pendentes"]["Listado"];
    ASSERT_EQ(listado.size(), 2u) << informe;
    int chaves = 0;
    for (const json& item : listado) {
        if (item.at("Tipo") == "DE") {
            EXPECT_EQ(item.at("Chave"), cdc) << informe;
        }
        if (item.contains("Chave")) chaves++;
    }
    EXPECT_EQ(chaves, 1) << informe;

    // Back: the resend sends the stored DE without the QR group, with the
    // same CDC, and takes no number.
    liga();
    apontaServico(servico->url());
    servico->enfileiraJSON("/aeventos.aspx",
                           standin::Resposta(200, "{\"Encabezado\":{\"CodMensaje\":\"100\",\"DescMensaje\":"
                                                  "\"Lote recibido\"},\"ListadoEventos\":[]}"));
    KovrenaFramework_EnviaDocumentosPendentes();
    json reenviado;
    for (const auto& e : servico->enviosJSON()) {
        if (e.caminho != "/aemisionfw.aspx") continue;
        json c = json::parse(e.corpo);
        ASSERT_EQ(c.size(), 1u);
        reenviado = c[0];
    }
    ASSERT_FALSE(reenviado.is_null());
    EXPECT_EQ(reenviado["EnvioPY"]["IdDocumento"]["DescCDC"], cdc);
    EXPECT_EQ(reenviado["EnvioPY"]["IdDocumento"]["NumDocumento"], "0000003");
    EXPECT_EQ(reenviado["EnvioPY"]["IdDocumento"]["CodTipoEmision"], 1);
    std::string xmlReenvio = deBase64(reenviado["XMLBase64"].get<std::string>());
    EXPECT_EQ(xmlReenvio.find("gCamFuFD"), std::string::npos);
    size_t a = xmlContingencia.find("<DE "), b = xmlContingencia.find("</DE>");
    ASSERT_NE(a, std::string::npos);
    EXPECT_NE(xmlReenvio.find(xmlContingencia.substr(a, b + 5 - a)), std::string::npos);
    EXPECT_TRUE(pendentes().de.empty());
    // The events reach the service for the configured company, nothing is
    // left behind.
    std::vector<json> eventos;
    for (const auto& e : servico->enviosJSON())
        if (e.caminho == "/aeventos.aspx") eventos.push_back(json::parse(e.corpo));
    ASSERT_EQ(eventos.size(), 1u);
    json evento = eventos[0].is_array() ? eventos[0][0] : eventos[0];
    EXPECT_EQ(evento["CodTipoEvento"], 2) << evento.dump();
    EXPECT_TRUE(pendentes().eventos.empty());
    EXPECT_EQ(KovrenaFramework_QuantidadeDocumentosPendentesErro(), 0) << KovrenaFramework_RelatorioPendentesErro();

    // The window closes only some time after the service answers again:
    // the next document is emitted in contingency, with number 4.
    size_t enviosAntes = servico->enviosJSON().size();
    r = emite();
    ASSERT_EQ(r["ListadoDocumentos"].size(), 1u) << r.dump();
    EXPECT_EQ(r["ListadoDocumentos"][0]["NumDocumento"], "0000004") << r.dump();
    EXPECT_EQ(servico->enviosJSON().size(), enviosAntes);
}

standin::Resposta eventosRecebidos(size_t quantos);
json eventoInutilizacao(int numero);

// What a resend delivers is read by Paraguay's codes: a DE the service
// approved (0260) and an event it registered (0600) are delivered, counted
// by the int form, and never listed as refused.
TEST_F(EmissaoDE, ReenvioAprovadoEntregueNaoViraErro) {
    configura();
    servico.reset();
    for (int i = 0; i < 2; i++) {
        json r = emite();
        ASSERT_EQ(r["ListadoDocumentos"][0]["RetornosKovrena"][0]["CodRetorno"], "108") << r.dump();
    }
    const std::string evento = eventoInutilizacao(40).dump();
    KovrenaFramework_Emitir(evento.c_str(), nullptr);
    const Pendentes antes = pendentes();
    ASSERT_EQ(antes.de.size(), 2u);
    const size_t eventos = antes.eventos.size();
    ASSERT_GE(eventos, 1u);

    liga();
    apontaServico(servico->url());
    servico->processaDE(true);
    for (size_t i = 0; i < eventos; i++) servico->enfileiraJSON("/aeventos.aspx", eventosRecebidos(1));
    EXPECT_EQ(KovrenaFramework_EnviarDocumentosPendientes(), (int)(2 + eventos));
    EXPECT_EQ(servico->cdcsRecebidos().size(), 2u);
    EXPECT_TRUE(pendentes().de.empty());
    EXPECT_TRUE(pendentes().eventos.empty());
    EXPECT_EQ(KovrenaFramework_QuantidadeDocumentosPendentesErro(), 0) << KovrenaFramework_RelatorioPendentesErro();
}

// A DE and the void of its number left without an answer, then the service
// back (approving and registering) with the pending folder's outbox made
// unwritable (the guard holds it so; not active: the test is skipped).
std::unique_ptr<CaixaSomenteLeitura> EmissaoDE::deEAnulacaoSemCaixa() {
    servico.reset();
    json r = emite();
    EXPECT_EQ(r["ListadoDocumentos"][0]["RetornosKovrena"][0]["CodRetorno"], "108") << r.dump();
    EXPECT_EQ(pendentes().de.size(), 1u);
    EXPECT_EQ(pendentes().eventos.size(), 1u);
    std::unique_ptr<CaixaSomenteLeitura> caixa(new CaixaSomenteLeitura(expandePendentes("$BASEDIR/DocPendentes")));
    if (caixa->ativo) {
        liga();
        apontaServico(servico->url());
        servico->processaDE(true);
        servico->processaEventos(true);
    }
    return caixa;
}

namespace {
std::vector<LinhaLivro> retornosNoLivro() {
    std::vector<LinhaLivro> linhas;
    EXPECT_TRUE(livroListaTipo(LIVRO_RETORNO, &linhas));
    return linhas;
}
}  // namespace

// A resend whose outbox cannot be written delivers a DE and the void of the
// number that went out unanswered: its reply tells both receipts (not
// <erro/>), the ledger keeps them until the host has that reply, and no
// later pass sends either again or tells them twice. Before, the void went
// to the service again: the number voided twice.
TEST_F(EmissaoDE, CaixaDeSaidaSemEscritaNaoReenviaOEntregue) {
    configura();
    std::unique_ptr<CaixaSomenteLeitura> c;
    ASSERT_NO_FATAL_FAILURE(c = deEAnulacaoSemCaixa());
    CaixaSomenteLeitura& caixa = *c;
    if (!caixa.ativo) GTEST_SKIP() << caixa.motivo;
    auto eventosEnviados = [this] {
        size_t n = 0;
        for (const auto& e : servico->enviosJSON()) n += e.caminho == "/aeventos.aspx";
        return n;
    };
    const char* t = KovrenaFramework_EnviarDocumentosPendientesCantidad(0);
    ASSERT_NE(t, nullptr);
    const std::string primeira = t;
    EXPECT_TRUE(json::accept(primeira)) << primeira;
    json r = json::accept(primeira) ? json::parse(primeira) : json();
    EXPECT_EQ(r["Encabezado"]["CodMensaje"], "100") << primeira;
    EXPECT_EQ(ocorrencias(primeira, "\"0260\""), 1) << primeira;
    EXPECT_EQ(ocorrencias(primeira, "\"0600\""), 1) << primeira;
    EXPECT_TRUE(pendentes().de.empty());
    EXPECT_TRUE(pendentes().eventos.empty());
    EXPECT_EQ(retornosNoLivro().size(), 2u);
    EXPECT_EQ(servico->cdcsRecebidos().size(), 1u);
    EXPECT_EQ(eventosEnviados(), 1u);

    // The host has the reply: the next passes, with the outbox closed or
    // open, send nothing and tell nothing of them again.
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        if (i == 1) caixa.libera();
        t = KovrenaFramework_EnviarDocumentosPendientesCantidad(0);
        const std::string depois = t ? t : "";
        EXPECT_EQ(depois.find("\"0260\""), std::string::npos) << depois;
        EXPECT_EQ(depois.find("\"0600\""), std::string::npos) << depois;
        EXPECT_EQ(servico->cdcsRecebidos().size(), 1u);
        EXPECT_EQ(eventosEnviados(), 1u);
        EXPECT_TRUE(retornosNoLivro().empty());
    }
    EXPECT_EQ(linhasEmVoo(), "");
    EXPECT_EQ(KovrenaFramework_QuantidadeDocumentosPendentesErro(), 0) << KovrenaFramework_RelatorioPendentesErro();
}

// The same, resend processes killed at each step: after the reply of the
// first delivered document was written to the ledger and before its stored
// file went, and as the pass returns, before its reply was kept. The next
// passes neither send that document again nor lose its reply: kept in the
// ledger while the outbox cannot take it, then moved there and told once,
// whether the outbox opens right after the first kill (then the void is the
// one cut short) or later.
TEST_F(EmissaoDE, CaixaDeSaidaSemEscritaMortoEmCadaEtapa) {
    configura();
    auto eventosEnviados = [this] {
        size_t n = 0;
        for (const auto& e : servico->enviosJSON()) n += e.caminho == "/aeventos.aspx";
        return n;
    };
    for (const bool abreLogo : {false, true}) {
        SCOPED_TRACE(abreLogo ? "aberta depois da primeira morte" : "aberta no fim");
        std::unique_ptr<CaixaSomenteLeitura> c;
        ASSERT_NO_FATAL_FAILURE(c = deEAnulacaoSemCaixa());
        CaixaSomenteLeitura& caixa = *c;
        if (!caixa.ativo) GTEST_SKIP() << caixa.motivo;
        // The children own the folders from here on.
        finalizaGerenciamentoDocumentos();
        const std::string reenvio = raiz + "reenvio" + std::to_string(abreLogo) + ".txt";
        // Opened early, the void is the one cut short (the DE, asked for by
        // its CDC, would never be sent blind anyway): the DE waits aside.
        const std::string pasta = expandePendentes("$BASEDIR/DocPendentes");
        const std::string de = teste_nfe::executa("grep -l EnvioPY '" + pasta + "'/* 2>/dev/null | head -c -1");
        ASSERT_FALSE(de.empty());
        const std::string aparte = raiz + "de_aparte.xml";
        if (abreLogo) {
            ASSERT_EQ(rename(de.c_str(), aparte.c_str()), 0);
        }
        ASSERT_TRUE(mataNaEtapa({KOVRENA_AUXILIAR_PENDENTES, "reenvia", app, reenvio}, "retorno_no_livro"));
        EXPECT_EQ(retornosNoLivro().size(), 1u);
        if (abreLogo) {
            ASSERT_EQ(rename(aparte.c_str(), de.c_str()), 0);
            caixa.libera();
        }
        int st = rodaAteOFim({KOVRENA_AUXILIAR_PENDENTES, "reenvia", app, reenvio, "morre"});
        EXPECT_TRUE(st >= 0 && WIFSIGNALED(st)) << st;
        EXPECT_EQ(servico->cdcsRecebidos().size(), 1u);
        EXPECT_EQ(eventosEnviados(), 1u);
        EXPECT_TRUE(pendentes().de.empty());
        EXPECT_TRUE(pendentes().eventos.empty());
        // Closed, they wait in the ledger; open, in the outbox.
        st = rodaAteOFim({KOVRENA_AUXILIAR_PENDENTES, "reenvia", app, reenvio});
        EXPECT_TRUE(st >= 0 && WIFEXITED(st)) << st;
        EXPECT_EQ(retornosNoLivro().size(), abreLogo ? 0u : 2u);
        caixa.libera();
        for (int i = 0; i < 2; i++) {
            st = rodaAteOFim({KOVRENA_AUXILIAR_PENDENTES, "reenvia", app, reenvio});
            EXPECT_TRUE(st >= 0 && WIFEXITED(st)) << st;
        }
        const std::string respostas = lerArquivo(reenvio);
        EXPECT_EQ(ocorrencias(respostas, "\"0260\""), 1) << respostas;
        EXPECT_EQ(ocorrencias(respostas, "\"0600\""), 1) << respostas;
        EXPECT_TRUE(retornosNoLivro().empty());
        EXPECT_EQ(servico->cdcsRecebidos().size(), 1u);
        EXPECT_EQ(eventosEnviados(), 1u);
        EXPECT_EQ(linhasEmVoo(), "");
    }
}

// A service address in clear is a fault of the settings: the DE is refused
// in Spanish naming the setting before a number is taken, a live plain-HTTP
// listener there hears nothing (no login, no token), nothing is kept and no
// contingency DE is made; with the setting fixed the next DE goes online
// with number 2.
TEST_F(EmissaoDE, EnderecoSemTLSRecusadoAntesDeNumerar) {
    configura();
    standin::ServidorHTTP simples;
    ASSERT_TRUE(simples.ativo()) << simples.erro();
    simples.padrao([](const standin::Requisicao&) { return standin::Resposta(200, "{}"); });
    CodigoDeSegurancaFixo fixo;
    // The service's approval names the DE of that number.
    auto aprova = [this](int n) {
        servico->enfileiraJSON("/aemisionfw.aspx",
                               standin::Resposta(200, "{\"Encabezado\":{\"CodMensaje\":\"100\",\"DescMensaje\":"
                                                      "\"Lote procesado\"},\"ListadoDocumentos\":[" +
                                                      reciboAprovado(cdcDaFatura(n)) + "]}"));
    };
    aprova(1);
    json r = emite();
    ASSERT_EQ(r["Encabezado"]["CodMensaje"], "100") << r.dump();
    int numero = 1;
    const std::string url = servico->url();
    struct Caso {
        const char* chave;
        std::string correto;
    } casos[] = {
        {"URLEmisionFW", url + "/aemisionfw.aspx"},
        {"GET_TOKEN_KOVRENA", url + "/oauth2/framework/auth"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.chave);
        const std::string claro = simples.url() + "/" + c.chave;
        define(c.chave, claro);
        define(std::string("KOVRENA_AUTH.AT") + CADASTRO + "2", "NULL");
        const size_t antes = emissoes();
        r = emite();
        // A call that failed as a whole: the header says why.
        EXPECT_EQ(r["Encabezado"]["CodMensaje"], "999") << r.dump();
        const std::string motivo = r["Encabezado"]["DescMensaje"].get<std::string>();
        EXPECT_NE(motivo.find(std::string(c.chave) + " = \"" + claro + "\""), std::string::npos) << motivo;
        EXPECT_NE(motivo.find("viajan solo sobre TLS: use una dirección https://"), std::string::npos) << motivo;
        EXPECT_EQ(simples.conexoes(), 0);
        EXPECT_EQ(emissoes(), antes);
        EXPECT_TRUE(pendentes().de.empty());
        EXPECT_EQ(linhasEmVoo(), "");

        define(c.chave, c.correto);
        aprova(numero + 1);
        r = emite();
        EXPECT_EQ(r["Encabezado"]["CodMensaje"], "100") << r.dump();
        auto envios = servico->enviosJSON();
        ASSERT_FALSE(envios.empty());
        const json corpo = json::parse(envios.back().corpo);
        char esperado[16];
        snprintf(esperado, sizeof esperado, "%07d", ++numero);
        EXPECT_EQ(corpo[0]["EnvioPY"]["IdDocumento"]["NumDocumento"], esperado);
    }
}

// The body went out and no answer of the service was read: the DE may be
// authorised. The host hears that it must not sell again; the DE is kept
// as sent, neither replaced by a contingency DE nor its number voided; the
// resend asks for it by its CDC and, the service having it, reports its
// receipt without sending it again.
TEST_F(EmissaoDE, SemRespostaLidaFicaDesconhecidoEConsultadoPorCDC) {
    configura();
    std::unique_ptr<Milissegundos> curto(new Milissegundos());
    const struct Caso {
        const char* nome;
        standin::Resposta resposta;
    } casos[] = {
        {"corpo vazio", standin::Resposta(200, "")},
        {"pagina de erro do gateway", standin::Resposta(502, "<html><body>502 Bad Gateway</body></html>")},
        {"conexao cortada depois do corpo", standin::Resposta::derrubada()},
        {"resposta depois do tempo", standin::Resposta(200, "{}").atraso(4000)},
    };
    std::vector<std::string> cdcs;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        servico->enfileiraJSON("/aemisionfw.aspx", c.resposta);
        json r = emite();
        ASSERT_EQ(emissoes(), cdcs.size() + 1);
        const json enviado = json::parse(servico->enviosJSON().back().corpo)[0]["EnvioPY"]["IdDocumento"];
        cdcs.push_back(enviado["DescCDC"].get<std::string>());
        ASSERT_EQ(r["ListadoDocumentos"].size(), 1u) << r.dump();
        json local = r["ListadoDocumentos"][0];
        EXPECT_EQ(local["RetornosKovrena"][0]["CodRetorno"], "108") << r.dump();
        EXPECT_NE(local["RetornosKovrena"][0]["DescRetorno"].get<std::string>().find("No lo emita de nuevo"),
                  std::string::npos) << r.dump();
        EXPECT_EQ(std::to_string(local["NumDocumento"].get<int>()),
                  std::to_string(atoi(enviado["NumDocumento"].get<std::string>().c_str())))
            << r.dump();
        // Named by the CDC it will be asked for by, as a batch's DEs are.
        EXPECT_EQ(local["NumCDC"], cdcs.back()) << r.dump();
        Pendentes p = pendentes();
        ASSERT_EQ(p.de.size(), cdcs.size());
        EXPECT_TRUE(p.eventos.empty());
        for (const json& d : p.de)
            EXPECT_NE(std::find(cdcs.begin(), cdcs.end(), d["EnvioPY"]["IdDocumento"]["DescCDC"]), cdcs.end());
        // The window an outage opens is closed by a restart: the next DE is
        // sent again.
        finalizaGerenciamentoDocumentos();
    }

    curto.reset();
    // The service had every one: each is asked for once, none sent again,
    // each reported with the service's receipt. (One per pass: no pause
    // between sends.)
    std::vector<std::string> aprovados;
    for (size_t i = 0; i < cdcs.size(); i++) {
        const std::string r = KovrenaFramework_EnviarDocumentosPendientesCantidad(1);
        ASSERT_TRUE(json::accept(r)) << r;
        const json resposta = json::parse(r);
        for (const json& d : resposta["ListadoDocumentos"]) {
            EXPECT_EQ(d["RetornosKovrena"][0]["CodRetorno"], "0260") << r;
            aprovados.push_back(d["NumCDC"]);
        }
    }
    EXPECT_EQ(aprovados, cdcs);
    EXPECT_EQ(servico->consultasDE(), (int)cdcs.size());
    EXPECT_EQ(emissoes(), cdcs.size());
    EXPECT_EQ(servico->cdcsRecebidos(), cdcs);
    EXPECT_TRUE(pendentes().de.empty());
    // Approved is delivered: nothing is listed as refused.
    EXPECT_EQ(KovrenaFramework_QuantidadeDocumentosPendentesErro(), 0) << KovrenaFramework_RelatorioPendentesErro();
}

// A DE of unknown outcome whose query tells nothing stays as it is: not
// sent, not dropped. Only the service's "CDC inexistente" lets it go, once.
TEST_F(EmissaoDE, ConsultaPorCDCSoLiberaOReenvioComCDCInexistente) {
    configura();
    servico->enfileiraJSON("/aemisionfw.aspx", standin::Resposta::derrubada());
    json r = emite();
    ASSERT_EQ(r["ListadoDocumentos"][0]["RetornosKovrena"][0]["CodRetorno"], "108") << r.dump();
    const std::string cdc = pendentes().de.at(0)["EnvioPY"]["IdDocumento"]["DescCDC"];
    // A service that never received it (a new one), answering the query
    // with anything but "CDC inexistente" first.
    liga();
    apontaServico(servico->url());
    servico->processaDE(true);
    auto consulta = [](const std::string& cdcEntrada, const char* estado) {
        json e = {{"CodTipoDocumento", "1"}, {"NumCDC", cdcEntrada}, {"CodEstadoDocumento", estado},
                  {"RetornosKovrena", json::array({{{"CodRetorno", "0260"}, {"DescRetorno", "Aprobado"}}})}};
        return standin::Resposta(200, json{{"Encabezado", {{"CodMensaje", "100"}, {"DescMensaje", "ok"}}},
                                           {"ListadoDocumentos", json::array({e})}}.dump());
    };
    Milissegundos curto;
    const standin::Resposta tarde = standin::Resposta(200, "{}").atraso(3000);
    const struct Caso {
        const char* nome;
        std::vector<standin::Resposta> respostas;   // one per attempt of the query
    } casos[] = {
        {"lixo", {standin::Resposta(200, "lixo")}},
        {"lista vazia", {standin::Resposta(200, "{\"Encabezado\":{\"CodMensaje\":\"100\",\"DescMensaje\":\"ok\"},"
                                                "\"ListadoDocumentos\":[]}")}},
        {"outro CDC no numero", {consulta(std::string(44, '7'), "2")}},
        {"recibo local de contingencia", {consulta(cdc, "99")}},
        {"outro codigo", {standin::Resposta(200, "{\"Encabezado\":{\"CodMensaje\":\"999\",\"DescMensaje\":"
                                                  "\"Error interno\"},\"ListadoDocumentos\":[]}")}},
        {"sem resposta a tempo", {tarde, tarde, tarde}},
    };
    int consultas = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        for (const standin::Resposta& r : c.respostas) servico->enfileiraJSON("/aconsulta.aspx", r);
        KovrenaFramework_EnviaDocumentosPendentes();
        consultas += (int)c.respostas.size();
        EXPECT_EQ(servico->consultasDE(), consultas);
        EXPECT_EQ(emissoes(), 0u);
        Pendentes p = pendentes();
        ASSERT_EQ(p.de.size(), 1u);
        EXPECT_EQ(p.de[0]["EnvioPY"]["IdDocumento"]["DescCDC"], cdc);
        EXPECT_EQ(KovrenaFramework_QuantidadeDocumentosPendentesErro(), 0);
    }
    // "CDC inexistente": sent once, with the same CDC.
    KovrenaFramework_EnviaDocumentosPendentes();
    EXPECT_EQ(servico->consultasDE(), consultas + 1);
    EXPECT_EQ(servico->cdcsRecebidos(), std::vector<std::string>{cdc});
    EXPECT_TRUE(pendentes().de.empty());
    // Approved: delivered, not refused.
    EXPECT_EQ(KovrenaFramework_QuantidadeDocumentosPendentesErro(), 0) << KovrenaFramework_RelatorioPendentesErro();
}

// One stored DE whose query by CDC tells nothing conclusive holds up no
// other: it stays unsent, and the same pass asks for and sends the others.
TEST_F(EmissaoDE, ConsultaIndefinidaNaoParaOReenvio) {
    configura();
    std::vector<std::string> cdcs;
    for (int i = 0; i < 3; i++) {
        servico->enfileiraJSON("/aemisionfw.aspx", standin::Resposta::derrubada());
        json r = emite();
        ASSERT_EQ(r["ListadoDocumentos"][0]["RetornosKovrena"][0]["CodRetorno"], "108") << r.dump();
        cdcs.push_back(json::parse(servico->enviosJSON().back().corpo)[0]["EnvioPY"]["IdDocumento"]["DescCDC"]);
        finalizaGerenciamentoDocumentos();
    }
    ASSERT_EQ(pendentes().de.size(), 3u);
    // A service that never received them; its first query (whichever DE it
    // names) is answered with another code.
    liga();
    apontaServico(servico->url());
    servico->processaDE(true);
    servico->enfileiraJSON("/aconsulta.aspx",
                           standin::Resposta(200, "{\"Encabezado\":{\"CodMensaje\":\"999\",\"DescMensaje\":"
                                                  "\"Error interno\"},\"ListadoDocumentos\":[]}"));
    KovrenaFramework_EnviaDocumentosPendentes();
    EXPECT_EQ(servico->consultasDE(), 3);
    Pendentes p = pendentes();
    ASSERT_EQ(p.de.size(), 1u);
    const std::string indefinido = p.de[0]["EnvioPY"]["IdDocumento"]["DescCDC"];
    std::vector<std::string> outros;
    for (const std::string& c : cdcs)
        if (c != indefinido) outros.push_back(c);
    std::vector<std::string> recebidos = servico->cdcsRecebidos();
    std::sort(recebidos.begin(), recebidos.end());
    std::sort(outros.begin(), outros.end());
    EXPECT_EQ(recebidos, outros);
    // The next pass asks for it again: never received, sent once.
    KovrenaFramework_EnviaDocumentosPendentes();
    EXPECT_EQ(servico->consultasDE(), 4);
    recebidos = servico->cdcsRecebidos();
    EXPECT_EQ(recebidos.size(), 3u);
    EXPECT_EQ(std::count(recebidos.begin(), recebidos.end(), indefinido), 1);
    EXPECT_TRUE(pendentes().de.empty());
}

// A batch of DE requests whose body went out and whose answer was not read:
// each DE may be authorised. None is replaced or sent again blind: each is
// kept, marked as sent, and the resend asks for each by its CDC.
TEST_F(EmissaoDE, LoteSemRespostaLidaFicaDesconhecidoEConsultadoPorCDC) {
    configura();
    define("URLEmision", servico->url() + "/aemision.aspx");
    std::unique_ptr<Milissegundos> curto(new Milissegundos());
    const struct Caso {
        const char* nome;
        standin::Resposta resposta;
    } casos[] = {
        {"conexao cortada depois do corpo", standin::Resposta::derrubada()},
        {"resposta depois do tempo", standin::Resposta(200, "{}").atraso(4000)},
    };
    auto lotes = [this]() {
        size_t n = 0;
        for (const auto& e : servico->enviosJSON()) n += e.caminho == "/aemision.aspx";
        return n;
    };
    // A batch with a DE that could not be asked for by its CDC does not leave.
    json r = emite(json::array({requisicao_de::fatura()["EnvioPY"]}));
    EXPECT_EQ(lotes(), 0u);
    EXPECT_NE(r.dump().find("no trae DescCDC"), std::string::npos) << r.dump();
    // Nor one with two DEs under one number: the second would take the
    // first one's record, and the first could not be asked for.
    json gemeos = json::array();
    for (const char* cdc : {"01800695631001001000009912026121411111111111",
                            "01800695631001001000009912026121422222222222"}) {
        json de = requisicao_de::fatura()["EnvioPY"];
        de["IdDocumento"]["NumDocumento"] = "0000099";
        de["IdDocumento"]["DescCDC"] = cdc;
        gemeos.push_back(de);
    }
    r = emite(gemeos);
    EXPECT_EQ(lotes(), 0u);
    EXPECT_NE(r.dump().find("el documento 2 repite el n"), std::string::npos) << r.dump();
    EXPECT_EQ(r["ListadoDocumentos"].size(), 2u) << r.dump();
    std::vector<std::string> cdcs;
    int numero = 100;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        json lote = json::array();
        for (int i = 0; i < 2; i++) {
            json de = requisicao_de::fatura()["EnvioPY"];
            char n[16];
            snprintf(n, sizeof n, "%07d", ++numero);
            const std::string cdc = "01800695631001001" + std::string(n) + std::string(20, '1');
            de["IdDocumento"]["NumDocumento"] = std::string(n);
            de["IdDocumento"]["DescCDC"] = cdc;
            lote.push_back(de);
            cdcs.push_back(cdc);
        }
        servico->enfileiraJSON("/aemision.aspx", c.resposta);
        r = emite(lote);
        ASSERT_EQ(lotes(), cdcs.size() / 2) << r.dump();
        // Each DE answered as unknown, by its CDC: not to be emitted again.
        ASSERT_EQ(r["ListadoDocumentos"].size(), lote.size()) << r.dump();
        for (size_t i = 0; i < lote.size(); i++) {
            const json& item = r["ListadoDocumentos"][i];
            EXPECT_EQ(item["NumCDC"], lote[i]["IdDocumento"]["DescCDC"]) << r.dump();
            EXPECT_EQ(item["RetornosKovrena"][0]["CodRetorno"], "108") << r.dump();
            EXPECT_NE(item["RetornosKovrena"][0]["DescRetorno"].get<std::string>().find("No lo emita de nuevo"),
                      std::string::npos) << r.dump();
        }
        // Kept, each on its own (a batch of one, as the host wrote it); no
        // contingency DE, no voiding.
        Pendentes p = pendentes();
        EXPECT_TRUE(p.de.empty());
        ASSERT_EQ(p.eventos.size(), cdcs.size());
        for (const json& d : p.eventos) {
            ASSERT_TRUE(d.is_array() && d.size() == 1 && d[0].contains("IdDocumento")) << d.dump();
            EXPECT_NE(std::find(cdcs.begin(), cdcs.end(), d[0]["IdDocumento"]["DescCDC"]), cdcs.end()) << d.dump();
        }
        finalizaGerenciamentoDocumentos();
    }
    curto.reset();
    // The service had every one: each asked for, none sent again.
    KovrenaFramework_EnviaDocumentosPendentes();
    EXPECT_EQ(servico->consultasDE(), (int)cdcs.size());
    EXPECT_EQ(lotes(), sizeof(casos) / sizeof(casos[0]));
    EXPECT_EQ(emissoes(), 0u);
    EXPECT_EQ(servico->cdcsRecebidos(), cdcs);
    Pendentes p = pendentes();
    EXPECT_TRUE(p.de.empty());
    EXPECT_TRUE(p.eventos.empty());

    // A service that never received them ("CDC inexistente"): each is sent
    // once more, as the host wrote it.
    servico->enfileiraJSON("/aemision.aspx", standin::Resposta::derrubada());
    json lote = json::array();
    for (int i = 0; i < 2; i++) {
        json de = requisicao_de::fatura()["EnvioPY"];
        de["IdDocumento"]["NumDocumento"] = "000020" + std::to_string(i);
        de["IdDocumento"]["DescCDC"] = "01800695631001001000020" + std::to_string(i) + std::string(20, '2');
        lote.push_back(de);
    }
    emite(lote);
    liga();
    apontaServico(servico->url());
    define("URLEmision", servico->url() + "/aemision.aspx");
    servico->processaDE(true);
    KovrenaFramework_EnviaDocumentosPendentes();
    std::vector<std::string> recebidos = servico->cdcsRecebidos();
    std::sort(recebidos.begin(), recebidos.end());
    EXPECT_EQ(recebidos, (std::vector<std::string>{lote[0]["IdDocumento"]["DescCDC"], lote[1]["IdDocumento"]["DescCDC"]}));
    for (const auto& e : servico->enviosJSON()) {
        if (e.caminho != "/aemision.aspx") continue;
        json c = json::parse(e.corpo);
        ASSERT_EQ(c.size(), 1u);
        EXPECT_NE(std::find(lote.begin(), lote.end(), c[0]), lote.end()) << c.dump();
    }
    EXPECT_TRUE(pendentes().eventos.empty());
}

namespace {

// A batch of two DEs the host numbered, one per dispatch point, under one
// number; *cdcs receives their CDCs, in order.
json loteDeDoisPontos(const std::string& numero, char marca, std::vector<std::string>* cdcs) {
    json lote = json::array();
    for (const char* ponto : {"001", "002"}) {
        json de = requisicao_de::fatura()["EnvioPY"];
        de["IdDocumento"]["CodPuntoExpedicion"] = ponto;
        de["IdDocumento"]["NumDocumento"] = numero;
        cdcs->push_back("01800695631001" + std::string(ponto) + numero + std::string(20, marca));
        de["IdDocumento"]["DescCDC"] = cdcs->back();
        lote.push_back(de);
    }
    return lote;
}

std::vector<std::string> ordenados(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

}  // namespace

// A resend killed while it records the DEs of a stored batch (the first
// DE's record written, the second not yet): the batch never left, and the
// next pass sends each of its DEs once. Before, settling the first DE's
// record took the stored batch out, and the second DE was lost.
TEST_F(EmissaoDE, LoteGuardadoRegistradoEmParteEnviadoInteiro) {
    configura();
    std::vector<std::string> cdcs;
    const json lote = loteDeDoisPontos("0000301", '3', &cdcs);
    // A batch kept whole (as an older release kept one).
    std::string nome = "lote", dados = lote.dump(), parametros;
    ASSERT_EQ(gerente.inserePendente(&nome[0], &dados[0], &parametros[0]), 1);
    ASSERT_EQ(pendentes().eventos.size(), 1u);
    finalizaGerenciamentoDocumentos();
    define("URLEmision", servico->url() + "/aemision.aspx");
    servico->processaDE(true);
    const std::string reenvio = raiz + "reenvio.txt";
    ASSERT_TRUE(mataNaEtapa({KOVRENA_AUXILIAR_PENDENTES, "reenvia", app, reenvio}, "registro_do_lote"));
    EXPECT_TRUE(servico->cdcsRecebidos().empty());

    const int st = rodaAteOFim({KOVRENA_AUXILIAR_PENDENTES, "reenvia", app, reenvio});
    EXPECT_TRUE(st >= 0 && WIFEXITED(st)) << st;
    EXPECT_EQ(ordenados(servico->cdcsRecebidos()), cdcs);
    EXPECT_TRUE(pendentes().de.empty() && pendentes().eventos.empty());
    EXPECT_EQ(linhasEmVoo(), "");
}

// A host's batch that could not reach the service, the host killed as its
// call returns (before its records of the batch were dropped): once the
// service is back, each DE reaches it once. Before, the batch was kept whole
// beside the records, and the next passes sent each DE by its record and
// again in the whole batch.
TEST_F(EmissaoDE, LoteForaDoArDeHospedeiroMortoEnviadoUmaVez) {
    configura();
    define("URLEmision", "https://127.0.0.1:1/aemision.aspx");
    std::vector<std::string> cdcs;
    const json lote = loteDeDoisPontos("0000311", '4', &cdcs);
    const std::string entrada = raiz + "lote.json", hospedeiro = raiz + "hospedeiro.txt",
                      reenvio = raiz + "reenvio.txt";
    escreverArquivo(entrada, lote.dump());
    finalizaGerenciamentoDocumentos();
    int st = rodaAteOFim({KOVRENA_AUXILIAR_PENDENTES, "emite", app, entrada, "1", hospedeiro, "morre"});
    ASSERT_TRUE(st >= 0 && WIFSIGNALED(st)) << st;
    EXPECT_TRUE(servico->cdcsRecebidos().empty());

    define("URLEmision", servico->url() + "/aemision.aspx");
    servico->processaDE(true);
    for (int i = 0; i < 2; i++) {
        st = rodaAteOFim({KOVRENA_AUXILIAR_PENDENTES, "reenvia", app, reenvio});
        EXPECT_TRUE(st >= 0 && WIFEXITED(st)) << st;
    }
    EXPECT_EQ(ordenados(servico->cdcsRecebidos()), cdcs);
    EXPECT_TRUE(pendentes().de.empty() && pendentes().eventos.empty());
    EXPECT_EQ(linhasEmVoo(), "");
}

// Resend passes in processes killed at random while they send stored DEs
// (contingency DEs made while the service was down): afterwards each DE
// reached the service exactly once, and none left the store without
// reaching it.
TEST_F(EmissaoDE, ReenvioMortoNaoEnviaDEDuasVezes) {
    const char* v = getenv("KOVRENA_TESTE_MORTES");
    const int MORTES = v && atoi(v) > 0 ? atoi(v) : 10;
    const int DES = 20;
    configura();
    servico.reset();
    for (int i = 0; i < DES; i++) emite();
    std::set<std::string> guardados;
    for (const json& d : pendentes().de) guardados.insert(d["EnvioPY"]["IdDocumento"]["DescCDC"].get<std::string>());
    ASSERT_EQ(guardados.size(), (size_t)DES);
    liga();
    apontaServico(servico->url());
    servico->processaDE(true, 20);
    // The children own the folders from here on.
    finalizaGerenciamentoDocumentos();

    std::mt19937 sorteio(4711);
    for (int i = 0; i < MORTES; i++) {
        pid_t p = iniciaPrograma({KOVRENA_AUXILIAR_PENDENTES, "reenvia", app});
        ASSERT_GT(p, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + sorteio() % 400));
        kill(p, SIGKILL);
        int st;
        waitpid(p, &st, 0);
    }
    // Processes left alone settle what the killed ones left.
    for (int i = 0; i < 3; i++) {
        pid_t p = iniciaPrograma({KOVRENA_AUXILIAR_PENDENTES, "reenvia", app});
        ASSERT_GT(p, 0);
        int st;
        waitpid(p, &st, 0);
    }

    std::map<std::string, int> recebidos;
    for (const std::string& c : servico->cdcsRecebidos()) recebidos[c]++;
    int duasVezes = 0, apagadosSemEnvio = 0, naoEnviados = 0;
    for (const auto& r : recebidos) duasVezes += r.second > 1 ? r.second - 1 : 0;
    std::set<std::string> naLoja;
    for (const json& d : pendentes().de) naLoja.insert(d["EnvioPY"]["IdDocumento"]["DescCDC"].get<std::string>());
    const std::string erros = teste_nfe::executa("cat '" + expandePendentes("$BASEDIR/DocPendentes") + "/Erro/'* 2>/dev/null");
    for (const std::string& c : guardados) {
        if (recebidos.count(c)) continue;
        naoEnviados++;
        if (!naLoja.count(c) && erros.find(c) == std::string::npos) apagadosSemEnvio++;
    }
    printf("[ reenvio PY ] %d mortes, %d DE, %d enviados duas vezes ou mais, %d apagados sem envio, %d ainda nao "
           "enviados, %d consultas por CDC\n",
           MORTES, DES, duasVezes, apagadosSemEnvio, naoEnviados, servico->consultasDE());
    EXPECT_EQ(duasVezes, 0);
    EXPECT_EQ(apagadosSemEnvio, 0);
    EXPECT_EQ(naoEnviados, 0);
    EXPECT_TRUE(naLoja.empty());
}

// Host processes emitting DEs in a loop, killed at random (the service up,
// then down so that they emit in contingency), then resend passes killed at
// random, then passes left alone. Counted afterwards, over the numbers the
// series handed out: a number known nowhere (not at the service, not in
// the store, not voided), a number under two documents (or sent and
// voided), a DE the service received twice, a DE the service has that no
// reply to the host nor any resend reports, a DE kept pending that left the
// store without reaching the service.
TEST_F(EmissaoDE, HospedeiroMortoNaoPerdeDENemEnviaDuasVezes) {
    const char* v = getenv("KOVRENA_TESTE_MORTES");
    const int MORTES = v && atoi(v) > 0 ? atoi(v) : 10;
    configura();
    servico->processaDE(true, 20);
    const std::string pendentesRaiz = expandePendentes("$BASEDIR/DocPendentes");
    const std::string entrada = raiz + "entrada.json", hospedeiro = raiz + "hospedeiro.txt",
                      reenvio = raiz + "reenvio.txt";
    escreverArquivo(entrada, requisicao_de::fatura().dump());
    finalizaGerenciamentoDocumentos();
    std::mt19937 sorteio(2718);
    // An emitting host is killed within the window counted from its first
    // reply: on a loaded machine (or under ASan) starting takes longer than
    // the window, and a host killed before it emitted proves nothing.
    auto mata = [&](std::vector<std::string> papel, int janelaMs) {
        for (int i = 0; i < MORTES; i++) {
            std::vector<std::string> a{KOVRENA_AUXILIAR_PENDENTES};
            a.insert(a.end(), papel.begin(), papel.end());
            const size_t antes = papel[0] == "emite" ? lerArquivo(hospedeiro).size() : 0;
            pid_t p = iniciaPrograma(a);
            ASSERT_GT(p, 0);
            if (papel[0] == "emite")
                for (int t = 0; t < 6000 && lerArquivo(hospedeiro).size() == antes; t++)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(100 + sorteio() % janelaMs));
            kill(p, SIGKILL);
            int st;
            waitpid(p, &st, 0);
        }
    };
    // Online, then with the emission address closed (contingency), then
    // the resend with the service back.
    mata({"emite", app, entrada, "1000", hospedeiro}, 1500);
    const std::string fechado = "https://127.0.0.1:1";
    ASSERT_EQ(1, KovrenaFramework_Configura("URLEmisionFW", (fechado + "/aemisionfw.aspx").c_str()));
    mata({"emite", app, entrada, "1000", hospedeiro}, 1500);
    apontaServico(servico->url());
    finalizaGerenciamentoDocumentos();
    mata({"reenvia", app, reenvio}, 800);
    for (int i = 0; i < 3; i++) {
        pid_t p = iniciaPrograma({KOVRENA_AUXILIAR_PENDENTES, "reenvia", app, reenvio});
        ASSERT_GT(p, 0);
        int st;
        waitpid(p, &st, 0);
    }

    // What the service has: DEs by CDC (number), voided numbers.
    std::map<std::string, int> recebidos;   // CDC -> sends
    std::map<std::string, long> numeroDoCDC;
    std::map<long, std::set<std::string>> cdcsDoNumero;
    std::set<long> inutilizados;
    for (const auto& e : servico->enviosJSON()) {
        json c = json::parse(e.corpo, nullptr, false);
        if (!c.is_array()) continue;
        for (const json& d : c) {
            if (e.caminho == "/aemisionfw.aspx" && d.contains("EnvioPY")) {
                const json& id = d["EnvioPY"]["IdDocumento"];
                const std::string cdc = id["DescCDC"];
                recebidos[cdc]++;
                numeroDoCDC[cdc] = atol(id["NumDocumento"].get<std::string>().c_str());
                cdcsDoNumero[numeroDoCDC[cdc]].insert(cdc);
            } else if (e.caminho == "/aeventos.aspx" && d.value("CodTipoEvento", 0) == 2) {
                inutilizados.insert(d["DatosEventoEspecifico"]["EventoInutilizacion"]["NumDocumentoInicial"].get<long>());
            }
        }
    }
    // What is kept locally: DEs and voiding events in the store (any
    // folder), and the replies the host and the resends got.
    std::set<long> guardados;
    const std::string locais =
        teste_nfe::executa("find '" + pendentesRaiz + "' -type f -exec cat {} + 2>/dev/null");
    for (size_t p = locais.find("\"NumDocumento\":\""); p != std::string::npos;
         p = locais.find("\"NumDocumento\":\"", p + 1))
        guardados.insert(atol(locais.c_str() + p + 16));
    for (size_t p = locais.find("\"NumDocumentoInicial\":"); p != std::string::npos;
         p = locais.find("\"NumDocumentoInicial\":", p + 1))
        guardados.insert(atol(locais.c_str() + p + 22));
    const std::string respostas = lerArquivo(hospedeiro) + lerArquivo(reenvio) + locais;
    const std::string contador = teste_nfe::executa("sqlite3 '" + app +
                                                    "ControleSequencial.db' \"select max(NUMERO) from SEQUENCIAL2 "
                                                    "where CHAVE like '%80069563%'\"");
    const long ultimo = atol(contador.c_str());
    int semRegistro = 0, numerosDuplos = 0, enviadosDuasVezes = 0, desconhecidos = 0;
    for (long n = 1; n <= ultimo; n++) {
        const bool noServico = cdcsDoNumero.count(n) > 0;
        if (!noServico && !inutilizados.count(n) && !guardados.count(n)) semRegistro++;
        if (noServico && (cdcsDoNumero[n].size() > 1 || inutilizados.count(n))) numerosDuplos++;
    }
    for (const auto& r : recebidos) {
        enviadosDuasVezes += r.second - 1;
        if (respostas.find(r.first) == std::string::npos) desconhecidos++;
    }
    // Kept pending and answered 108 to the host, then gone from the store
    // without reaching the service.
    int apagados = 0;
    for (size_t p = respostas.find("\"NumCDC\":\""); p != std::string::npos; p = respostas.find("\"NumCDC\":\"", p + 1)) {
        const std::string cdc = respostas.substr(p + 10, 44);
        if (!recebidos.count(cdc) && locais.find(cdc) == std::string::npos) apagados++;
    }
    printf("[ Paraguai ] %d mortes por etapa, %ld numeros, %d sem registro, %d numeros duplos, %d DE enviados duas "
           "vezes, %d autorizados desconhecidos localmente, %d pendentes apagados sem envio, %d consultas por CDC\n",
           MORTES, ultimo, semRegistro, numerosDuplos, enviadosDuasVezes, desconhecidos, apagados,
           servico->consultasDE());
    EXPECT_GT(ultimo, 0);
    EXPECT_EQ(semRegistro, 0);
    EXPECT_EQ(numerosDuplos, 0);
    EXPECT_EQ(enviadosDuasVezes, 0);
    EXPECT_EQ(desconhecidos, 0);
    EXPECT_EQ(apagados, 0);
}

// Host processes emitting batches of two DEs they number themselves (one
// per dispatch point, each with its CDC), killed at random: with the
// service up and answering late, then with the batch address closed; then
// resend passes killed at random, then passes left alone. Counted by CDC
// afterwards: none the service received twice, none it approved that no
// reply nor the store's outbox reports, none the host was told is pending
// that left the store without reaching the service, no record unsettled.
TEST_F(EmissaoDE, HospedeiroMortoNaoEnviaLoteDuasVezes) {
    const char* v = getenv("KOVRENA_TESTE_MORTES");
    const int MORTES = v && atoi(v) > 0 ? atoi(v) : 10;
    configura();
    define("URLEmision", servico->url() + "/aemision.aspx");
    servico->processaDE(true, 200);
    const std::string entrada = raiz + "lote.json", contador = raiz + "contador", hospedeiro = raiz + "hospedeiro.txt",
                      reenvio = raiz + "reenvio.txt";
    json lote = json::array();
    for (const char* ponto : {"001", "002"}) {
        json de = requisicao_de::fatura()["EnvioPY"];
        de["IdDocumento"]["CodPuntoExpedicion"] = ponto;
        de["IdDocumento"]["NumDocumento"] = "@N7@";
        de["IdDocumento"]["DescCDC"] = "01800695631001" + std::string(ponto) + "@N7@" + std::string(20, '1');
        lote.push_back(de);
    }
    escreverArquivo(entrada, lote.dump());
    escreverArquivo(contador, "0");
    const std::vector<std::string> variaveis{"KOVRENA_AUXILIAR_CONTADOR=" + contador};
    finalizaGerenciamentoDocumentos();
    std::mt19937 sorteio(1618);
    auto marco = [&] { return lerArquivo(contador); };
    // A till takes longer to start again than a request to reach the
    // service: what a killed host sent is in before the next one asks.
    auto chegou = [&] { servico->http().aguardaAbertas(0, 10000); };
    mataAoAcaso({KOVRENA_AUXILIAR_PENDENTES, "emite", app, entrada, "1000", hospedeiro}, MORTES, 1000, sorteio, marco,
                variaveis, chegou);
    define("URLEmision", "https://127.0.0.1:1/aemision.aspx");
    mataAoAcaso({KOVRENA_AUXILIAR_PENDENTES, "emite", app, entrada, "1000", hospedeiro}, MORTES, 1000, sorteio, marco,
                variaveis, chegou);
    define("URLEmision", servico->url() + "/aemision.aspx");
    finalizaGerenciamentoDocumentos();
    mataAoAcaso({KOVRENA_AUXILIAR_PENDENTES, "reenvia", app, reenvio}, MORTES, 800, sorteio, nullptr, {}, chegou);
    for (int i = 0; i < 3; i++) {
        const int st = rodaAteOFim({KOVRENA_AUXILIAR_PENDENTES, "reenvia", app, reenvio});
        EXPECT_TRUE(st >= 0 && WIFEXITED(st)) << st;
    }

    std::map<std::string, int> recebidos;
    for (const std::string& c : servico->cdcsRecebidos()) recebidos[c]++;
    const std::string locais = teste_nfe::executa("find '" + expandePendentes("$BASEDIR/DocPendentes") +
                                                  "' -type f -exec cat {} + 2>/dev/null");
    const std::string respostas = lerArquivo(hospedeiro) + lerArquivo(reenvio) + locais;
    int duasVezes = 0, desconhecidos = 0, apagados = 0, ditosPendentes = 0;
    for (const auto& r : recebidos) {
        duasVezes += r.second - 1;
        if (respostas.find(r.first) == std::string::npos) desconhecidos++;
    }
    // Each DE the host was answered for as pending (108) reached the
    // service or is still kept.
    const std::string doHospedeiro = lerArquivo(hospedeiro);
    std::istringstream linhas(doHospedeiro);
    for (std::string linha; std::getline(linhas, linha);) {
        if (!json::accept(linha)) continue;
        for (const json& item : json::parse(linha).value("ListadoDocumentos", json::array())) {
            if (item.value("RetornosKovrena", json::array()).empty() ||
                item["RetornosKovrena"][0].value("CodRetorno", "") != "108")
                continue;
            ditosPendentes++;
            const std::string cdc = item.value("NumCDC", "");
            if (!recebidos.count(cdc) && locais.find(cdc) == std::string::npos) apagados++;
        }
    }
    printf("[ lotes PY ] %d mortes por etapa, %s lotes do hospedeiro, %zu DE no servico, %d enviados duas vezes, %d "
           "aprovados desconhecidos localmente, %d respostas pendentes, %d pendentes apagados sem envio, %d consultas "
           "por CDC\n",
           MORTES, lerArquivo(contador).c_str(), recebidos.size(), duasVezes, desconhecidos, ditosPendentes, apagados,
           servico->consultasDE());
    EXPECT_GT(recebidos.size(), 0u);
    EXPECT_EQ(duasVezes, 0);
    EXPECT_EQ(desconhecidos, 0);
    EXPECT_EQ(apagados, 0);
    EXPECT_TRUE(pendentes().de.empty() && pendentes().eventos.empty());
}

// Host processes emitting a DE and cancelling it (a cancelación event by
// the CDC the reply names), killed at random against a service that
// answers both late; then resend passes killed at random, then passes left
// alone. Counted afterwards: no DE received twice, none approved that no
// reply nor the outbox reports, no record unsettled, nothing left pending;
// and the cancellations the service received per CDC. The service has no
// query for an event, so one kept pending after its answer was lost goes
// again once: repeats are counted, not failed.
TEST_F(EmissaoDE, HospedeiroMortoCancelandoDE) {
    const char* v = getenv("KOVRENA_TESTE_MORTES");
    const int MORTES = v && atoi(v) > 0 ? atoi(v) : 10;
    configura();
    servico->processaDE(true, 150);
    servico->processaEventos(true, 150);
    const std::string entrada = raiz + "entrada.json", cancela = raiz + "cancela.json",
                      hospedeiro = raiz + "hospedeiro.txt", reenvio = raiz + "reenvio.txt";
    escreverArquivo(entrada, requisicao_de::fatura().dump());
    escreverArquivo(cancela, "{\"CodTipoEvento\":1,\"NumVersion\":150,\"DatosEventoEspecifico\":{\"EventoCancelacion\":"
                             "{\"NumCDC\":\"@CHAVE@\",\"DescMotivoCancelacion\":\"Venta anulada.\"}}}");
    const std::vector<std::string> variaveis{"KOVRENA_AUXILIAR_CANCELA=" + cancela};
    finalizaGerenciamentoDocumentos();
    std::mt19937 sorteio(2236);
    // A till takes longer to start again than a request to reach the
    // service: what a killed host sent is in before the next one asks.
    auto chegou = [&] { servico->http().aguardaAbertas(0, 10000); };
    mataAoAcaso({KOVRENA_AUXILIAR_PENDENTES, "emite", app, entrada, "1000", hospedeiro}, MORTES, 1200, sorteio,
                [&] { return lerArquivo(hospedeiro); }, variaveis, chegou);
    mataAoAcaso({KOVRENA_AUXILIAR_PENDENTES, "reenvia", app, reenvio}, MORTES, 600, sorteio, nullptr, {}, chegou);
    for (int i = 0; i < 3; i++) {
        const int st = rodaAteOFim({KOVRENA_AUXILIAR_PENDENTES, "reenvia", app, reenvio});
        EXPECT_TRUE(st >= 0 && WIFEXITED(st)) << st;
    }

    std::map<std::string, int> recebidos, cancelamentos;
    for (const std::string& c : servico->cdcsRecebidos()) recebidos[c]++;
    for (const auto& e : servico->enviosJSON()) {
        json c = json::parse(e.corpo, nullptr, false);
        if (e.caminho != "/aeventos.aspx" || c.is_discarded()) continue;
        if (!c.is_array()) c = json::array({c});
        for (const json& d : c)
            if (d.value("CodTipoEvento", 0) == 1)
                cancelamentos[d["DatosEventoEspecifico"]["EventoCancelacion"].value("NumCDC", "")]++;
    }
    const std::string respostas =
        lerArquivo(hospedeiro) + lerArquivo(reenvio) +
        teste_nfe::executa("find '" + expandePendentes("$BASEDIR/DocPendentes") + "' -type f -exec cat {} + 2>/dev/null");
    int duasVezes = 0, desconhecidos = 0, cancelamentosRepetidos = 0;
    for (const auto& r : recebidos) {
        duasVezes += r.second - 1;
        if (respostas.find(r.first) == std::string::npos) desconhecidos++;
    }
    for (const auto& c : cancelamentos) cancelamentosRepetidos += c.second - 1;
    printf("[ cancelamentos PY ] %d mortes por etapa, %zu DE no servico, %d enviados duas vezes, %d aprovados "
           "desconhecidos localmente, %zu DE cancelados, %d cancelamentos repetidos\n",
           MORTES, recebidos.size(), duasVezes, desconhecidos, cancelamentos.size(), cancelamentosRepetidos);
    EXPECT_GT(cancelamentos.size(), 0u);
    EXPECT_EQ(duasVezes, 0);
    EXPECT_EQ(desconhecidos, 0);
    EXPECT_EQ(linhasEmVoo(), "");
    EXPECT_TRUE(pendentes().de.empty() && pendentes().eventos.empty());
}

// Numbers a host gives its DEs move the counter past them: a DE the library
// numbers afterwards never takes one of them again.
TEST_F(EmissaoDE, NumeroDoHospedeiroEntraNoContador) {
    configura();
    servico->processaDE(true);
    auto ultimoNumero = [this]() {
        std::string n;
        for (const auto& e : servico->enviosJSON()) {
            json c = json::parse(e.corpo, nullptr, false);
            if (e.caminho == "/aemisionfw.aspx" && c.is_array())
                for (const json& d : c) n = d["EnvioPY"]["IdDocumento"].value("NumDocumento", "");
        }
        return n;
    };
    define("AUTO_INCREMENTO", "0");
    for (const char* numero : {"0000007", "0000005"}) {
        json requisicao = requisicao_de::fatura();
        requisicao["EnvioPY"]["IdDocumento"]["NumDocumento"] = numero;
        emite(requisicao);
        EXPECT_EQ(ultimoNumero(), numero);
    }
    define("AUTO_INCREMENTO", "1");
    emite();
    EXPECT_EQ(ultimoNumero(), "0000008");
}

namespace {
// The helper program in role a[0] (with its arguments), run to its end:
// its wait status.
int roda(std::vector<std::string> a) {
    a.insert(a.begin(), KOVRENA_AUXILIAR_PENDENTES);
    pid_t p = iniciaPrograma(a);
    int st = 0;
    if (p > 0) waitpid(p, &st, 0);
    return st;
}
}  // namespace

// A DE is dated in Paraguay's time (the company's HusoFech, -03:00),
// whatever the zone of the machine: emitted by a host process under each TZ
// at 00:58:30 UTC on 18 December, 21:58:30 on the 17th in Asunción. The
// emission and signature dates, the CDC's date and, in contingency, the QR
// all say the 17th; a FechEmision the host gives stays as given.
TEST_F(EmissaoDE, DEDatadoNoHorarioDoParaguaiEmQualquerFuso) {
    configura();
    servico->processaDE(true);
    const time_t instante = 1797555510;   // 2026-12-18T00:58:30Z
    struct Caso {
        const char* tz;
        bool contingencia;
        const char* fechEmision;   // nullptr: the library's clock
        const char* esperado;      // the date-time the DE must carry (its start)
    } casos[] = {
        // POSIX zones: no time-zone database needed. Online first: the
        // contingency window stays open a while once opened.
        {"UTC0", false, nullptr, "2026-12-17T21:58"},
        {"JST-9", false, nullptr, "2026-12-17T21:58"},
        {"<-03>3", false, nullptr, "2026-12-17T21:58"},
        {"JST-9", false, "2026-12-14T10:11:12", "2026-12-14T10:11:12"},
        {"<+14>-14", true, nullptr, "2026-12-17T21:58"},
        {"PST8", true, nullptr, "2026-12-17T21:58"},
        {"UTC0", true, "2026-12-14T10:11:12", "2026-12-14T10:11:12"},
    };
    const std::string entrada = raiz + "entrada.json", respostas = raiz + "respostas.txt";
    finalizaGerenciamentoDocumentos();
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(c.tz) + (c.contingencia ? " contingencia" : " online"));
        json r = requisicao_de::fatura();
        if (c.fechEmision)
            r["EnvioPY"]["IdDocumento"]["FechEmision"] = c.fechEmision;
        else
            r["EnvioPY"]["IdDocumento"].erase("FechEmision");
        escreverArquivo(entrada, r.dump());
        define("URLEmisionFW", c.contingencia ? "https://127.0.0.1:1/aemisionfw.aspx" : servico->url() + "/aemisionfw.aspx");
        finalizaGerenciamentoDocumentos();
        escreverArquivo(respostas, "");
        pid_t p = iniciaPrograma({KOVRENA_AUXILIAR_PENDENTES, "emite", app, entrada, "1", respostas},
                                 {std::string("TZ=") + c.tz, "KOVRENA_AUXILIAR_AGORA=" + std::to_string(instante)});
        ASSERT_GT(p, 0);
        int st = -1;
        waitpid(p, &st, 0);
        ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;

        // The DE of the reply's CDC as it left: sent to the service, or kept
        // in contingency.
        const json resposta = json::parse(lerArquivo(respostas), nullptr, false);
        ASSERT_FALSE(resposta.is_discarded()) << lerArquivo(respostas);
        const std::string cdc = resposta["ListadoDocumentos"][0].value("NumCDC", "");
        ASSERT_EQ(cdc.size(), 44u) << resposta.dump();
        std::vector<json> candidatos = pendentes().de;
        for (const auto& e : servico->enviosJSON())
            if (e.caminho == "/aemisionfw.aspx")
                for (const json& d : json::parse(e.corpo)) candidatos.push_back(d);
        json de;
        for (const json& d : candidatos)
            if (d["EnvioPY"]["IdDocumento"].value("DescCDC", "") == cdc) de = d;
        ASSERT_FALSE(de.is_null()) << resposta.dump();
        const std::string xml = deBase64(de["XMLBase64"].get<std::string>());
        const std::string data = std::string(c.esperado).substr(0, 10);
        auto elemento = [&xml](const std::string& tag) {
            size_t a = xml.find("<" + tag + ">"), b = xml.find("</" + tag + ">");
            return a == std::string::npos || b == std::string::npos ? std::string()
                                                                   : xml.substr(a + tag.size() + 2, b - a - tag.size() - 2);
        };
        const std::string emissao = elemento("dFeEmiDE");
        EXPECT_EQ(emissao.rfind(c.esperado, 0), 0u) << emissao;
        EXPECT_EQ(elemento("dFecFirma"), emissao);
        EXPECT_EQ(de["EnvioPY"]["IdDocumento"]["FechEmision"], emissao);
        EXPECT_EQ(cdc.substr(25, 8), data.substr(0, 4) + data.substr(5, 2) + data.substr(8, 2)) << cdc;
        if (c.contingencia) {
            // The QR's dFeEmiDE is the date-time's text in hexadecimal.
            const std::string qr = elemento("dCarQR");
            size_t q = qr.find("dFeEmiDE=");
            ASSERT_NE(q, std::string::npos) << qr;
            std::string hex = qr.substr(q + 9, qr.find('&', q) - q - 9), texto;
            for (size_t i = 0; i + 1 < hex.size(); i += 2) texto += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
            EXPECT_EQ(texto, emissao) << qr;
        }
    }
}

// A DE the service approved for a till killed before its host kept the
// reply, settled by a pass no caller takes (the housekeeping's) in a process
// that then ends: the next resend reply of another process reports it, in
// the Paraguayan shape, once, and its count includes it. A resend whose
// host is killed as the pass returns, before it kept the reply, tells no
// one: the next still reports it.
TEST_F(EmissaoDE, AprovadoDeHospedeiroMortoRelatadoUmaVez) {
    configura();
    servico->processaDE(true);
    const std::string entrada = raiz + "entrada.json", hospedeiro = raiz + "hospedeiro.txt";
    escreverArquivo(entrada, requisicao_de::fatura().dump());
    finalizaGerenciamentoDocumentos();
    int st = roda({"emite", app, entrada, "1", hospedeiro, "morre"});
    ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st;
    ASSERT_EQ(servico->cdcsRecebidos().size(), 1u);
    const std::string cdc = servico->cdcsRecebidos()[0];
    ASSERT_EQ(lerArquivo(hospedeiro).find(cdc), std::string::npos);
    ASSERT_EQ(roda({"verifica", app}), 0);

    const std::string primeira = raiz + "reenvio1.txt", segunda = raiz + "reenvio2.txt";
    st = roda({"reenvia", app, primeira, "morre"});
    ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st;
    ASSERT_EQ(lerArquivo(primeira), "");
    st = roda({"reenvia", app, primeira});
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
    const std::string r = lerArquivo(primeira);
    EXPECT_NE(r.find("\"Documentos procesados\""), std::string::npos) << r;
    EXPECT_NE(r.find(cdc), std::string::npos) << r;
    st = roda({"reenvia", app, segunda});
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_EQ(lerArquivo(segunda).find(cdc), std::string::npos) << lerArquivo(segunda);
    EXPECT_EQ(servico->cdcsRecebidos().size(), 1u);
}

// A DE whose send found the service down takes a new number in contingency
// and its old number is voided by the event the conversion keeps. The host
// killed as the reply returns: the settlement of its abandoned row must not
// void that number a second time.
TEST_F(EmissaoDE, NumeroTrocadoNaContingenciaInutilizadoUmaVez) {
    configura();
    const std::string entrada = raiz + "entrada.json", hospedeiro = raiz + "hospedeiro.txt",
                      reenvio = raiz + "reenvio.txt";
    escreverArquivo(entrada, requisicao_de::fatura().dump());
    ASSERT_EQ(1, KovrenaFramework_Configura("URLEmisionFW", "https://127.0.0.1:1/aemisionfw.aspx"));
    finalizaGerenciamentoDocumentos();
    const int st = roda({"emite", app, entrada, "1", hospedeiro, "morre"});
    ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st;
    apontaServico(servico->url());
    servico->processaDE(true);
    for (int i = 0; i < 4; i++) servico->enfileiraJSON("/aeventos.aspx", eventosRecebidos(1));
    for (int i = 0; i < 2; i++) roda({"reenvia", app, reenvio});
    std::map<long, int> anulacoes;
    for (const auto& e : servico->enviosJSON()) {
        json c = json::parse(e.corpo, nullptr, false);
        if (!c.is_array()) continue;
        for (const json& d : c)
            if (e.caminho == "/aeventos.aspx" && d.value("CodTipoEvento", 0) == 2)
                anulacoes[d["DatosEventoEspecifico"]["EventoInutilizacion"]["NumDocumentoInicial"].get<long>()]++;
    }
    ASSERT_FALSE(anulacoes.empty()) << lerArquivo(reenvio);
    for (const auto& a : anulacoes) EXPECT_EQ(a.second, 1) << "numero " << a.first;
    const std::string duplicado =
        teste_nfe::executa("find '" + expandePendentes("$BASEDIR/DocPendentes") + "' -name 'InutilizacionDE_*'");
    EXPECT_EQ(duplicado, "");
}

// The receipt of an authorised DE, as the service gives it (JSON, the CDC in
// "NumCDC"), gets its PDF copy under the CDC, as an NFC-e receipt does.
TEST_F(EmissaoDE, ReciboDoDEGeraPDF) {
    configura();
    define("IMPRESSORA_CANAL", "BITMAP");
    mkdir((base + "recibos").c_str(), 0700);
    // The security code pinned, so the CDC the service names is known.
    const CodigoDeSegurancaFixo semente;
    const std::string cdc = "01800695631001001000000122026121411234567897";
    servico->enfileiraJSON("/aemisionfw.aspx",
                           standin::Resposta(200, "{\"Encabezado\":{\"CodMensaje\":\"100\",\"DescMensaje\":"
                                                  "\"Lote procesado\"},\"ListadoDocumentos\":[" +
                                                      reciboAprovado(cdc) + "]}"));
    json r = emite();
    auto envios = servico->enviosJSON();
    ASSERT_EQ(envios.size(), 1u) << r.dump();
    EXPECT_EQ(json::parse(envios[0].corpo)[0]["EnvioPY"]["IdDocumento"]["DescCDC"], cdc);
    EXPECT_EQ(lerArquivo(base + "recibos/DE" + cdc + ".pdf").rfind("%PDF", 0), 0u) << r.dump();
    EXPECT_EQ(logs(base).find("nome de recibo invalido"), std::string::npos);
    // The print call without argument reads a Paraguayan reply as it reads
    // a Brazilian one: each DE of its list that carries its XML (a
    // contingency DE does) is printed again.
    servico.reset();
    r = emite();
    ASSERT_EQ(r["ListadoDocumentos"].size(), 1u) << r.dump();
    ASSERT_EQ(r["ListadoDocumentos"][0]["RetornosKovrena"][0]["CodRetorno"], "108") << r.dump();
    EXPECT_EQ(KovrenaFramework_ImprimirDE(""), 1);
}

namespace {

const char* const CSC = "ABCD0000000000000000000000000000";
const char* const CONSULTA_TESTE = "https://ekuatia.set.gov.py/consultas-test/qr?";

std::string hexa(const std::string& bytes) {
    static const char d[] = "0123456789abcdef";
    std::string r;
    for (unsigned char c : bytes) r += std::string{d[c >> 4], d[c & 15]};
    return r;
}

std::string sha256Hexa(const std::string& texto) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(texto.data(), texto.size(), md, &n, EVP_sha256(), nullptr) != 1) return "";
    return hexa(std::string((const char*)md, n));
}

// A QR address as SIFEN publishes it: the test consultation address, the
// parameters in their order, and cHashQR the SHA-256 of the parameters
// followed by the CSC.
void esperaQRDaFatura(const std::string& url, const std::string& cdc) {
    const std::string consulta = CONSULTA_TESTE;
    ASSERT_EQ(url.compare(0, consulta.size(), consulta), 0) << url;
    std::string resto = url.substr(consulta.size());
    size_t h = resto.find("&cHashQR=");
    ASSERT_NE(h, std::string::npos) << url;
    const std::string parametros = resto.substr(0, h);
    EXPECT_EQ(resto.substr(h + 9), sha256Hexa(parametros + CSC)) << url;
    std::vector<std::string> nomes;
    std::map<std::string, std::string> valores;
    for (size_t i = 0; i <= parametros.size();) {
        size_t f = parametros.find('&', i);
        if (f == std::string::npos) f = parametros.size();
        std::string p = parametros.substr(i, f - i);
        size_t igual = p.find('=');
        nomes.push_back(p.substr(0, igual));
        valores[nomes.back()] = igual == std::string::npos ? "" : p.substr(igual + 1);
        i = f + 1;
    }
    EXPECT_EQ(nomes, (std::vector<std::string>{"nVersion", "Id", "dFeEmiDE", "dRucRec", "dTotGralOpe", "dTotIVA",
                                               "cItems", "DigestValue", "IdCSC"}))
        << url;
    EXPECT_EQ(valores["nVersion"], "150");
    EXPECT_EQ(valores["Id"], cdc);
    EXPECT_EQ(valores["dFeEmiDE"], hexa("2026-12-14T10:11:12"));
    EXPECT_EQ(valores["dRucRec"], "80012345");
    EXPECT_EQ(valores["cItems"], "1");
    EXPECT_EQ(valores["IdCSC"], "0001");
}

std::string escapaXML(std::string t) {
    for (size_t i = 0; (i = t.find('&', i)) != std::string::npos; i += 5) t.replace(i, 1, "&amp;");
    return t;
}

}  // namespace

// Every DE receipt carries the DE's QR code, read back from its PDF copy:
// the service's own when its copy has one, else the one the library made;
// in the test environment it names the test consultation address.
TEST_F(EmissaoDE, ReciboDoDEImprimeOQRCodeDoDE) {
    configura();
    define("IMPRESSORA_CANAL", "BITMAP");
    mkdir((base + "recibos").c_str(), 0700);
    const CodigoDeSegurancaFixo semente;
    ASSERT_EQ(cdcDaFatura(1), "01800695631001001000000122026121411234567897");
    int paginas = 0;
    auto qrDoPDF = [&](const std::string& pdf) {
        const std::string prefixo = raiz + "pagina" + std::to_string(++paginas);
        int rc = -1;
        std::string saida = teste_nfe::executa("pdftoppm -r 300 -png '" + pdf + "' '" + prefixo + "' 2>&1", &rc);
        EXPECT_EQ(rc, 0) << pdf << ": " << saida;
        // --nodbus: without a system bus zbarimg would add a D-Bus error.
        std::string lido = teste_nfe::executa(
            "zbarimg --nodbus --raw -q -Sdisable -Sqrcode.enable '" + prefixo + "'*.png 2>/dev/null", &rc);
        EXPECT_EQ(rc, 0) << pdf;
        while (!lido.empty() && lido.back() == '\n') lido.pop_back();
        return lido;
    };
    auto respostaCom = [&](const std::string& cdc, const std::string& copia) {
        json recibo = json::parse(reciboAprovado(cdc));
        if (!copia.empty()) {
            size_t n = 0;
            char* b = base64_encode((const unsigned char*)copia.data(), copia.size(), &n);
            recibo["XMLBase64"] = std::string(b, n);
            free(b);
        }
        servico->enfileiraJSON("/aemisionfw.aspx",
                               standin::Resposta(200, "{\"Encabezado\":{\"CodMensaje\":\"100\",\"DescMensaje\":"
                                                      "\"Lote procesado\"},\"ListadoDocumentos\":[" +
                                                          recibo.dump() + "]}"));
    };
    // The service's signed copy, with or without its own QR group.
    auto copiaAssinada = [](const std::string& cdc, const std::string& qr) {
        return "<rDE xmlns=\"http://ekuatia.set.gov.py/sifen/xsd\"><dVerFor>150</dVerFor><DE Id=\"" + cdc +
               "\"><gTimb><dNumTim>12345678</dNumTim></gTimb></DE><Signature "
               "xmlns=\"http://www.w3.org/2000/09/xmldsig#\"/>" +
               (qr.empty() ? "" : "<gCamFuFD><dCarQR>" + escapaXML(qr) + "</dCarQR></gCamFuFD>") + "</rDE>";
    };

    // The service's reply without the document, then with a copy without a
    // QR group: the library's QR for the DE it sent.
    for (int numero : {1, 2}) {
        SCOPED_TRACE(numero);
        const std::string cdc = cdcDaFatura(numero);
        respostaCom(cdc, numero == 1 ? "" : copiaAssinada(cdc, ""));
        json r = emite();
        ASSERT_EQ(json::parse(servico->enviosJSON().back().corpo)[0]["EnvioPY"]["IdDocumento"]["DescCDC"], cdc)
            << r.dump();
        const std::string qr = qrDoPDF(base + "recibos/DE" + cdc + ".pdf");
        esperaQRDaFatura(qr, cdc);
    }

    // The service's copy with its own QR: that one is printed.
    {
        const std::string cdc = cdcDaFatura(3);
        const std::string parametros = "nVersion=150&Id=" + cdc + "&dFeEmiDE=" + hexa("2026-12-14T10:11:12") +
                                       "&dRucRec=80012345&dTotGralOpe=110000.00000000&dTotIVA=10000.00000000"
                                       "&cItems=1&DigestValue=" + hexa("assinado pelo servico") + "&IdCSC=0001";
        const std::string doServico = CONSULTA_TESTE + parametros + "&cHashQR=" + sha256Hexa(parametros + CSC);
        respostaCom(cdc, copiaAssinada(cdc, doServico));
        json r = emite();
        const std::string qr = qrDoPDF(base + "recibos/DE" + cdc + ".pdf");
        EXPECT_EQ(qr, doServico) << r.dump();
        esperaQRDaFatura(qr, cdc);
    }

    // The service away: the contingency DE's receipt, its QR the one its XML
    // carries.
    servico.reset();
    json r = emite();
    ASSERT_EQ(r["ListadoDocumentos"].size(), 1u) << r.dump();
    const std::string cdc = r["ListadoDocumentos"][0]["NumCDC"].get<std::string>();
    Pendentes p = pendentes();
    ASSERT_EQ(p.de.size(), 1u) << r.dump();
    std::string xml = deBase64(p.de[0]["XMLBase64"].get<std::string>());
    size_t a = xml.find("<dCarQR>"), b = xml.find("</dCarQR>");
    ASSERT_TRUE(a != std::string::npos && b != std::string::npos) << xml;
    const std::string qr = qrDoPDF(base + "recibos/DE" + cdc + "-C.pdf");
    EXPECT_EQ(escapaXML(qr), xml.substr(a + 8, b - a - 8));
    esperaQRDaFatura(qr, cdc);
}

// A receipt lost at the printer is printed again from the reply the host
// holds, or, with "", from the last one the library keeps: the same KuDE,
// its QR the DE's, also when the service's receipt carried no copy of the
// DE (the reply then carries the copy that was printed).
TEST_F(EmissaoDE, ReciboDoDEAprovadoImpressoDeNovo) {
    configura();
    define("IMPRESSORA_CANAL", "BITMAP");
    mkdir((base + "recibos").c_str(), 0700);
    const CodigoDeSegurancaFixo semente;
    const std::string cdc = cdcDaFatura(1);
    servico->enfileiraJSON("/aemisionfw.aspx",
                           standin::Resposta(200, "{\"Encabezado\":{\"CodMensaje\":\"100\",\"DescMensaje\":"
                                                  "\"Lote procesado\"},\"ListadoDocumentos\":[" +
                                                      reciboAprovado(cdc) + "]}"));
    json r = emite();
    ASSERT_EQ(r["ListadoDocumentos"].size(), 1u) << r.dump();
    ASSERT_EQ(r["ListadoDocumentos"][0]["NumCDC"], cdc) << r.dump();
    // The reply's copy is the DE sent, with the QR the receipt printed.
    ASSERT_TRUE(r["ListadoDocumentos"][0]["XMLBase64"].is_string()) << r.dump();
    const std::string copia = deBase64(r["ListadoDocumentos"][0]["XMLBase64"].get<std::string>());
    EXPECT_NE(copia.find("Id=\"" + cdc + "\""), std::string::npos) << copia;
    EXPECT_NE(copia.find("<gCamFuFD><dCarQR>"), std::string::npos) << copia;

    const std::string pdf = base + "recibos/DE" + cdc + ".pdf";
    int paginas = 0;
    // The PDF rendered: its page image and the QR read from it.
    auto le = [&](std::string* imagem) {
        const std::string prefixo = raiz + "reimpressao" + std::to_string(++paginas);
        int rc = -1;
        std::string saida = teste_nfe::executa("pdftoppm -r 150 -png '" + pdf + "' '" + prefixo + "' 2>&1", &rc);
        EXPECT_EQ(rc, 0) << saida;
        *imagem = teste_nfe::executa("cat '" + prefixo + "'*.png");
        std::string qr = teste_nfe::executa(
            "zbarimg --nodbus --raw -q -Sdisable -Sqrcode.enable '" + prefixo + "'*.png 2>/dev/null", &rc);
        EXPECT_EQ(rc, 0);
        while (!qr.empty() && qr.back() == '\n') qr.pop_back();
        return qr;
    };
    std::string original;
    const std::string qrOriginal = le(&original);
    ASSERT_FALSE(original.empty());
    esperaQRDaFatura(qrOriginal, cdc);

    const std::string resposta = r.dump();
    for (const char* fonte : {"", "resposta"}) {
        SCOPED_TRACE(*fonte ? fonte : "ultima");
        ASSERT_EQ(unlink(pdf.c_str()), 0);
        EXPECT_EQ(KovrenaFramework_ImprimeDocumento(*fonte ? resposta.c_str() : ""), 1);
        ASSERT_EQ(lerArquivo(pdf).rfind("%PDF", 0), 0u) << logs(base);
        std::string imagem;
        EXPECT_EQ(le(&imagem), qrOriginal);
        EXPECT_TRUE(imagem == original) << "a reimpressao difere do recibo impresso na emissao";
    }
}

// Requests the Paraguayan road cannot take get its reply shape, in Spanish,
// naming the cause the log has; nothing reaches the service. Latin-1 bytes
// are read as Latin-1, as the interface says.
// The host's bytes that are not UTF-8 are Latin-1. An integration code
// typed so is kept in UTF-8, as the service's JSON carries it; kept raw it
// stopped the JSON writer of the company query each emission call runs
// first, and the sale got a bare error.
TEST_F(EmissaoDE, CodigoDeIntegracaoEmLatin1) {
    std::string pasta = base;
    ASSERT_EQ(1, KovrenaFramework_ConfiguraDiretorio(&pasta[0]));
    define("AMBIENTE", "2");
    apontaServico(servico->url());
    std::string ruc = RUC, ci = "\xC9" "7", acesso = ACESSO, parceiro = PARCEIRO;
    ASSERT_EQ(1, KovrenaFramework_ConfigurarKovrena(&ruc[0], &ci[0], &acesso[0], &parceiro[0]));
    ConfigEmpresaDB db;
    ASSERT_TRUE(db.Inicializa());
    Empresa* e = db.BuscaEmpresa("80069563-0000000\xC3\x89" "7", 2);
    EXPECT_NE(e, nullptr);
    if (e) {
        EXPECT_STREQ(e->COD_INTEGRACION, "\xC3\x89" "7");
    }
    std::string entrada = requisicao_de::fatura().dump();
    const char* r = KovrenaFramework_Emitir(&entrada[0], nullptr);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(json::accept(r)) << r;
    EXPECT_TRUE(json::parse(r).contains("Encabezado")) << r;
}

TEST_F(EmissaoDE, PedidosMalFormadosRespondemNoFormatoParaguaio) {
    configura();
    struct Caso {
        const char* nome;
        std::string entrada;
        const char* nomeia;
    };
    json semRuc = requisicao_de::fatura();
    semRuc["EnvioPY"]["Emisor"].erase("NumRUCEmisor");
    semRuc["EnvioPY"]["Emisor"]["NumRUCEmisor"] = "80000005";
    json rucLongo = requisicao_de::fatura();
    rucLongo["EnvioPY"]["Emisor"]["NumRUCEmisor"] = "800695631";
    const Caso casos[] = {
        {"JSON cortado", "{\"EnvioPY\": {\"IdDocumento\": }", "línea 1, columna 29"},
        {"JSON em duas linhas", "{\"EnvioPY\":\n {\"IdDocumento\" 5}}", "línea 2, columna 17"},
        {"objeto vazio", "{}", "EnvioPY"},
        {"lista", "[1,2]", "EnvioPY"},
        {"outro objeto", "{\"Outro\": {}}", "EnvioPY"},
        {"EnvioPY numero", "{\"EnvioPY\": 5}", "EnvioPY debe ser un objeto"},
        // Past a double: the parser's own exception once ended the host.
        {"numero fora do alcance", "{\"EnvioPY\": {\"IdDocumento\": 3333E383}}",
         "el número 3333E383 está fuera del rango representable"},
        // The RUC and the code as given, not the padded company key.
        {"empresa de outro RUC", semRuc.dump(),
         "Empresa no configurada para el RUC 80000005 y el código de integración 77 en el ambiente 2;"},
        {"RUC de 9 digitos", rucLongo.dump(),
         // As the reply's JSON writes the quotes.
         "NumRUCEmisor \\\"800695631\\\" no es válido: un RUC tiene de 1 a 8 dígitos"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        char* r = KovrenaFramework_Emitir(c.entrada.c_str(), nullptr);
        ASSERT_NE(r, nullptr);
        ASSERT_TRUE(json::accept(r)) << r;
        json j = json::parse(r);
        ASSERT_TRUE(j.contains("Encabezado")) << r;
        ASSERT_TRUE(j.contains("ListadoDocumentos")) << r;
        std::string texto = j.dump();
        EXPECT_NE(texto.find(c.nomeia), std::string::npos) << r;
        std::string desc = j["ListadoDocumentos"].empty()
                               ? j["Encabezado"]["DescMensaje"].get<std::string>()
                               : j["ListadoDocumentos"][0]["RetornosKovrena"][0]["DescRetorno"].get<std::string>();
        EXPECT_NE(logs(base).find(desc), std::string::npos) << desc;
    }
    EXPECT_TRUE(servico->enviosJSON().empty());

    // The same request in Latin-1: read as such, sent as UTF-8.
    servico->enfileiraJSON("/aemisionfw.aspx", standin::Resposta(200, "{\"Encabezado\":{\"CodMensaje\":\"100\","
                                                                      "\"DescMensaje\":\"ok\"},\"ListadoDocumentos\":[]}"));
    json fatura = requisicao_de::fatura();
    fatura["EnvioPY"]["DatosItem"][0]["DescDescripcionItem"] = "PENA";
    std::string latin = fatura.dump();
    latin.replace(latin.find("PENA"), 4, "Pe\xF1" "a");
    KovrenaFramework_Emitir(latin.c_str(), nullptr);
    auto envios = servico->enviosJSON();
    ASSERT_EQ(envios.size(), 1u);
    json enviado = json::parse(envios[0].corpo)[0];
    EXPECT_EQ(enviado["EnvioPY"]["DatosItem"][0]["DescDescripcionItem"], "Pe\xC3\xB1" "a");
}

// A request the build refuses: its code and a message naming the cause in
// the reply and in the log, nothing sent, nothing kept, and its number goes
// to the next document. The schema step refuses what the official schema
// would; the document that follows, with its zero totals left out by the
// host, reaches the stand-in valid against the official schema.
TEST_F(EmissaoDE, RecusaNaoEnviaNemGastaNumero) {
    configura();
    struct Caso {
        const char* nome;
        std::function<void(json&)> muda;
        const char* codigo;
        const char* nomeia;
    };
    auto item = [](json& r) -> json& { return r["EnvioPY"]["DatosItem"][0]; };
    const Caso casos[] = {
        {"versao", [](json& r) { r["EnvioPY"]["IdDocumento"]["NumVersion"] = "149"; }, "990", ""},
        {"moeda", [](json& r) { r["EnvioPY"]["IdDocumento"]["CodMonedaOperacion"] = "XXX"; }, "245", ""},
        {"timbrado", [](json& r) { r["EnvioPY"]["IdDocumento"]["NumTimbrado"] = "123456789"; }, "999", ""},
        {"descricao de 121", [&](json& r) { item(r)["DescDescripcionItem"] = std::string(121, 'd'); }, "994",
         "dDesProSer (/EnvioPY/DatosItem/0/DescDescripcionItem) tiene 121 caracteres; el máximo es 120"},
        {"quantidade -1", [&](json& r) { item(r)["NumCantidadItem"] = "-1"; }, "994", "dCantProSer"},
        {"receptor com pontos",
         [](json& r) {
             json& re = r["EnvioPY"]["Receptor"];
             re = {{"CodNaturalezaReceptor", "2"}, {"CodTipoOperacionReceptor", "2"}, {"CodPaisReceptor", "PRY"},
                   {"CodTipoDocumentoReceptor", "1"}, {"NumDocumentoIdentidadReceptor", "1.234.567"},
                   {"DescNombreReceptor", "Juan Perez"}};
         },
         "994", "dNumIDRec (/EnvioPY/Receptor/NumDocumentoIdentidadReceptor) el valor \"1.234.567\""},
        {"total geral 120000", [](json& r) { r["EnvioPY"]["Totales"]["MonTotalGeneral"] = "120000"; }, "991",
         "MonTotalGeneral es 120000"},
        {"IVA 7", [&](json& r) { item(r)["DatosIvaItem"]["NumTasaIVA"] = "7"; }, "992", "NumTasaIVA"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        json requisicao = requisicao_de::fatura();
        c.muda(requisicao);
        json r = emite(requisicao);
        ASSERT_EQ(r["ListadoDocumentos"].size(), 1u) << r.dump();
        json retorno = r["ListadoDocumentos"][0]["RetornosKovrena"][0];
        EXPECT_EQ(retorno["CodRetorno"], c.codigo) << r.dump();
        std::string desc = retorno["DescRetorno"].get<std::string>();
        EXPECT_FALSE(desc.empty());
        EXPECT_NE(desc.find(c.nomeia), std::string::npos) << desc;
        if (*c.nomeia) {
            EXPECT_NE(logs(base).find(desc), std::string::npos) << desc;
        }
        EXPECT_EQ(r["ListadoDocumentos"][0].value("NumDocumento", 0), 0);
    }
    EXPECT_TRUE(servico->enviosJSON().empty());
    Pendentes p = pendentes();
    EXPECT_TRUE(p.de.empty());
    EXPECT_TRUE(p.eventos.empty());
    json semZeros = requisicao_de::fatura();
    for (const char* k : {"MonTotalDescuento", "MonTotalDescuentoGlobalItem", "MonTotalRedondeos", "MonAnticipo"})
        semZeros["EnvioPY"]["Totales"].erase(k);
    emite(semZeros);
    auto envios = servico->enviosJSON();
    ASSERT_EQ(envios.size(), 1u);
    json enviado = json::parse(envios[0].corpo)[0];
    EXPECT_EQ(enviado["EnvioPY"]["IdDocumento"]["NumDocumento"], "0000001");
    esperaDEValido(deBase64(enviado["XMLBase64"].get<std::string>()), "sem_zeros");
}

// Texts reach the DE as written: a tab stays a tab (not the two characters
// "\t"); a line break, which SIFEN's schema takes in none of these texts,
// and a control character XML cannot carry are refused naming the field,
// before a number is taken or anything sent.
TEST_F(EmissaoDE, TextosChegamComoEscritos) {
    configura();
    servico->processaDE(true);
    struct Caso {
        const char* chave;   // under EnvioPY
        const char* texto;
        const char* noXML;     // sent: this text in the DE; nullptr: refused
        const char* codigo;    // refused: CodRetorno
        const char* nomeia;    // refused: what DescRetorno says
    } casos[] = {
        {"IdDocumento/DescInformacionesDocumento", "Caja 1\tMostrador", "<dInfoEmi>Caja 1\tMostrador</dInfoEmi>", "", ""},
        {"Receptor/DescNombreReceptor", "Juan\tPerez", "<dNomRec>Juan\tPerez</dNomRec>", "", ""},
        {"IdDocumento/DescInformacionesDocumento", "Linea 1\nLinea 2", nullptr, "994",
         "dInfoEmi (/EnvioPY/IdDocumento/DescInformacionesDocumento) el valor \"Linea 1\nLinea 2\" tiene un salto de "
         "línea"},
        {"DatosItem/0/DescDescripcionItem", "Tornillo\r\n", nullptr, "994",
         "dDesProSer (/EnvioPY/DatosItem/0/DescDescripcionItem) el valor \"Tornillo\r\n\" tiene un salto de línea"},
        {"Receptor/DescNombreReceptor", "Juan\x01 Perez", nullptr, "999",
         "/EnvioPY/Receptor/DescNombreReceptor el carácter U+0001, que XML 1.0 no admite"},
        {"IdDocumento/DescInformacionesDocumento", "Caja\x0b" "1", nullptr, "999",
         "/EnvioPY/IdDocumento/DescInformacionesDocumento el carácter U+000B"},
        // Numbered 3: the refusals took no number.
        {"DatosItem/0/DescDescripcionItem", "Tornillo\t6 mm", "<dDesProSer>Tornillo\t6 mm</dDesProSer>", "", ""},
    };
    int aprovados = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.chave);
        json requisicao = requisicao_de::fatura();
        requisicao["EnvioPY"][json::json_pointer("/" + std::string(c.chave))] = c.texto;
        const size_t antes = servico->enviosJSON().size();
        json r = emite(requisicao);
        ASSERT_EQ(r["ListadoDocumentos"].size(), 1u) << r.dump();
        const json& doc = r["ListadoDocumentos"][0];
        const auto envios = servico->enviosJSON();
        if (!c.noXML) {
            const json& retorno = doc["RetornosKovrena"][0];
            EXPECT_EQ(retorno["CodRetorno"], c.codigo) << r.dump();
            EXPECT_NE(retorno.value("DescRetorno", "").find(c.nomeia), std::string::npos) << r.dump();
            EXPECT_EQ(doc.value("NumDocumento", 0), 0) << r.dump();
            EXPECT_EQ(envios.size(), antes);
            continue;
        }
        ASSERT_EQ(envios.size(), antes + 1) << r.dump();
        json enviado = json::parse(envios.back().corpo)[0];
        EXPECT_EQ(enviado["EnvioPY"]["IdDocumento"]["NumDocumento"], "000000" + std::to_string(++aprovados));
        const std::string xml = deBase64(enviado["XMLBase64"].get<std::string>());
        EXPECT_NE(xml.find(c.noXML), std::string::npos) << xml;
        esperaDEValido(xml, "texto" + std::to_string(aprovados));
    }
    Pendentes p = pendentes();
    EXPECT_TRUE(p.de.empty());
    EXPECT_TRUE(p.eventos.empty());
}

// Offline, a DE that contradicts itself is refused as online: the
// contingency road keeps nothing of it for later, spends no number and
// voids none.
TEST_F(EmissaoDE, ContraditorioEmContingenciaNaoFicaGuardado) {
    configura();
    servico.reset();
    json r = emite();
    ASSERT_EQ(r["ListadoDocumentos"].size(), 1u) << r.dump();
    ASSERT_EQ(r["ListadoDocumentos"][0]["RetornosKovrena"][0]["CodRetorno"], "108") << r.dump();
    const Pendentes antes = pendentes();
    ASSERT_EQ(antes.de.size(), 1u);
    const long ultimo = std::stol(antes.de[0]["EnvioPY"]["IdDocumento"]["NumDocumento"].get<std::string>());

    json contraditorio = requisicao_de::fatura();
    contraditorio["EnvioPY"]["Totales"]["MonLiquidacionIVA10"] = "11000";
    contraditorio["EnvioPY"]["Totales"]["MonTotalLiquidacionIVA"] = "11000";
    r = emite(contraditorio);
    ASSERT_EQ(r["ListadoDocumentos"].size(), 1u) << r.dump();
    json retorno = r["ListadoDocumentos"][0]["RetornosKovrena"][0];
    EXPECT_EQ(retorno["CodRetorno"], "991") << r.dump();
    EXPECT_NE(retorno["DescRetorno"].get<std::string>().find("MonLiquidacionIVA10 es 11000"), std::string::npos)
        << r.dump();
    Pendentes depois = pendentes();
    EXPECT_EQ(depois.de.size(), antes.de.size());
    EXPECT_EQ(depois.eventos.size(), antes.eventos.size());

    r = emite();
    depois = pendentes();
    ASSERT_EQ(depois.de.size(), 2u) << r.dump();
    std::set<long> numeros;
    for (const json& d : depois.de) numeros.insert(std::stol(d["EnvioPY"]["IdDocumento"]["NumDocumento"].get<std::string>()));
    EXPECT_EQ(numeros, (std::set<long>{ultimo, ultimo + 1}));
}

}  // namespace

namespace {

// The Paraguayan example, scripts/exemplo_emissao_py.sh, run as a reader runs
// it but with the test library and an application directory of its own: the
// stand-in program started and stopped by the script, the DE approved, kept
// in contingency with the stand-in stopped, and approved when sent again.
// When a step fails, the script says so in its status and still stops the
// stand-in.
TEST_F(EmissaoDE, ScriptDeExemploComoProcesso) {
    finalizaGerenciamentoDocumentos();
    const ScriptExemplo exemplo("exemplo_emissao_py.sh", raiz);
    const std::string pastaApp = raiz + "KovrenaFW/";
    std::string saida;

    EXPECT_EQ(0, exemplo.roda(pastaApp, &saida)) << saida;
    size_t passo1 = saida.find("== 1/3"), passo2 = saida.find("== 2/3"), passo3 = saida.find("== 3/3");
    ASSERT_TRUE(passo1 < passo2 && passo2 < passo3 && passo3 != std::string::npos) << saida;
    EXPECT_NE(saida.find("documento: DE numero 0000001: CodRetorno 0260 (", passo1), std::string::npos) << saida;
    EXPECT_NE(saida.find(": CodRetorno 108 (", passo2), std::string::npos) << saida;
    EXPECT_NE(saida.find(": CodRetorno 0260 (", passo3), std::string::npos) << saida;
    EXPECT_NE(saida.find("\nCDC: 0180069563"), std::string::npos) << saida;
    EXPECT_NE(saida.find("tudo certo"), std::string::npos) << saida;
    // Only the facts, never the whole reply nor the company's keys.
    EXPECT_EQ(saida.find("XMLBase64"), std::string::npos) << saida;
    EXPECT_EQ(saida.find("chave-de-acesso-de-exemplo-py"), std::string::npos) << saida;
    EXPECT_TRUE(exemplo.servicoParado(saida)) << saida;
    EXPECT_EQ(exemplo.sobras(), "");
    // The company's data and the code tables came from the stand-in.
    EXPECT_NE(lerArquivo(pastaApp + "TabelaMonedas.json").find("PYG"), std::string::npos);
    // Nothing left pending once it was sent again.
    EXPECT_EQ(teste_nfe::executa("find '" + pastaApp + "DocPendentes' -maxdepth 1 -type f ! -name lockfile.cfg"), "");

    exemplo.falhaSemPastaApp();
}

}  // namespace

namespace {

// The member names of a JSON reply, at every depth.
void nomesJSON(const json& j, std::set<std::string>& nomes) {
    if (j.is_object()) {
        for (auto it = j.begin(); it != j.end(); ++it) {
            nomes.insert(it.key());
            nomesJSON(it.value(), nomes);
        }
    } else if (j.is_array()) {
        for (const json& e : j) nomesJSON(e, nomes);
    }
}

// Every field of a Paraguayan reply is listed in docs/respostas.md: the
// service's receipt of an approved DE, a contingency DE, one whose answer
// was never read, and a request that cannot be read.
TEST_F(EmissaoDE, CamposDasRespostasDocumentados) {
    const std::string referencia = lerArquivo(std::string(KOVRENA_DIR_FONTE) + "/docs/respostas.md");
    ASSERT_FALSE(referencia.empty());
    configura();
    servico->processaDE(true);
    std::set<std::string> nomes;
    json r = emite();
    ASSERT_EQ(r["ListadoDocumentos"].size(), 1u) << r.dump();
    EXPECT_EQ(r["ListadoDocumentos"][0]["RetornosKovrena"][0]["CodRetorno"], "0260") << r.dump();
    nomesJSON(r, nomes);
    {
        // The answer cut after the body was read: unknown.
        Milissegundos curto;
        servico->enfileiraJSON("/aemisionfw.aspx", standin::Resposta::derrubada());
        r = emite();
        ASSERT_EQ(r["ListadoDocumentos"].size(), 1u) << r.dump();
        EXPECT_EQ(r["ListadoDocumentos"][0]["RetornosKovrena"][0]["CodRetorno"], "108") << r.dump();
        nomesJSON(r, nomes);
    }
    servico.reset();
    r = emite();
    ASSERT_EQ(r["ListadoDocumentos"].size(), 1u) << r.dump();
    EXPECT_EQ(r["ListadoDocumentos"][0]["RetornosKovrena"][0]["CodRetorno"], "108") << r.dump();
    nomesJSON(r, nomes);
    std::string vazio = "{}";
    char* recusa = KovrenaFramework_Emitir(&vazio[0], nullptr);
    ASSERT_NE(recusa, nullptr);
    ASSERT_TRUE(json::accept(recusa)) << recusa;
    EXPECT_EQ(json::parse(recusa)["Encabezado"]["CodMensaje"], "999") << recusa;
    nomesJSON(json::parse(recusa), nomes);
    for (const char* n : {"Encabezado", "CodMensaje", "ListadoDocumentos", "NumCDC", "CodRetorno", "XMLBase64"})
        EXPECT_TRUE(nomes.count(n)) << n;
    for (const std::string& n : nomes)
        EXPECT_NE(referencia.find("`" + n + "`"), std::string::npos) << n << " is written but not in docs/respostas.md";
}

}  // namespace

namespace {

// An inutilización event as a host writes it.
json eventoInutilizacao(int numero) {
    return json{{"CodTipoEvento", 2},
                {"NumVersion", 150},
                {"DatosEventoEspecifico",
                 {{"EventoInutilizacion",
                   {{"NumTimbrado", "12345678"},
                    {"CodEstablecimiento", "001"},
                    {"CodPuntoExpedicion", "001"},
                    {"NumDocumentoInicial", numero},
                    {"NumDocumentoFinal", numero},
                    {"CodTipoDocumento", 1},
                    {"DescMotivoInutilizacion", "Número no utilizado"}}}}}};
}

// The service's answer to a batch of events: one entry per event.
standin::Resposta eventosRecebidos(size_t quantos) {
    json lista = json::array();
    for (size_t i = 0; i < quantos; i++)
        lista.push_back(
            {{"CodEstadoEvento", "2"},
             {"RetornosKovrena", json::array({{{"CodRetorno", "0600"}, {"DescRetorno", "Evento registrado"}}})}});
    const json resposta = {{"Encabezado", {{"CodMensaje", "100"}, {"DescMensaje", "Lote recibido"}}},
                           {"ListadoEventos", lista}};
    return standin::Resposta(200, resposta.dump());
}

// A batch of events (a JSON array of them) names no company: it goes, as a
// single event does, for the configured one, in one request, and its answer
// lists each event. One with an entry that is no event, or with no company
// configured, does not leave: it is refused in the Paraguayan shape, in
// Spanish, naming why.
TEST_F(EmissaoDE, LoteDeEventos) {
    auto eventos = [this] {
        std::vector<json> r;
        for (const auto& e : servico->enviosJSON())
            if (e.caminho == "/aeventos.aspx") r.push_back(json::parse(e.corpo));
        return r;
    };
    auto recusa = [](const json& r) {
        EXPECT_EQ(r["Encabezado"]["CodMensaje"], "100") << r.dump();
        EXPECT_EQ(r["Encabezado"]["DescMensaje"], "Documentos procesados") << r.dump();
        if (r["ListadoDocumentos"].size() != 1u) return std::string("<sem recibo>: ") + r.dump();
        const json& retorno = r["ListadoDocumentos"][0]["RetornosKovrena"][0];
        EXPECT_EQ(retorno["CodRetorno"], "999") << r.dump();
        return retorno["DescRetorno"].get<std::string>();
    };

    std::string desc = recusa(emite(json::array({eventoInutilizacao(7)})));
    EXPECT_NE(desc.find("Rechazo: Empresa no configurada para el RUC (no hay RUC configurado)"), std::string::npos)
        << desc;

    configura();
    servico->enfileiraJSON("/aeventos.aspx", eventosRecebidos(2));
    const json lote = json::array({eventoInutilizacao(7), eventoInutilizacao(8)});
    json r = emite(lote);
    std::vector<json> enviados = eventos();
    ASSERT_EQ(enviados.size(), 1u) << r.dump();
    EXPECT_EQ(enviados[0], lote);
    EXPECT_EQ(r["Encabezado"]["CodMensaje"], "100") << r.dump();
    ASSERT_EQ(r["ListadoDocumentos"].size(), 2u) << r.dump();
    EXPECT_EQ(r["ListadoDocumentos"][1]["RetornosKovrena"][0]["CodRetorno"], "0600") << r.dump();

    json semGrupo = eventoInutilizacao(9);
    semGrupo.erase("DatosEventoEspecifico");
    json semTipo = eventoInutilizacao(9);
    semTipo.erase("CodTipoEvento");
    const struct Caso {
        const char* nome;
        json lote;
        const char* nomeia;
    } casos[] = {
        {"entrada que nao e objeto", json::array({eventoInutilizacao(9), 5}), "el evento 2 no es un objeto JSON"},
        {"sem CodTipoEvento", json::array({eventoInutilizacao(9), semTipo}), "el evento 2 no trae CodTipoEvento"},
        {"sem DatosEventoEspecifico", json::array({semGrupo}), "el evento 1 no trae el grupo DatosEventoEspecifico"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        desc = recusa(emite(c.lote));
        EXPECT_EQ(desc.rfind("Rechazo: lote de eventos no enviado: ", 0), 0u) << desc;
        EXPECT_NE(desc.find(c.nomeia), std::string::npos) << desc;
    }
    EXPECT_EQ(eventos().size(), 1u);
}

// Spellings only Portuguese writes: letters Spanish has not, and words of
// the library's own Portuguese texts that no Spanish text holds.
const char* const PORTUGUES[] = {"ç", "ã", "õ", "ê", "ô", "à", "Erro ", "Erro:", "Falha", "falha", "processad", "nao ",
                                 "Nao ", "conexao", "situacao", "pendente", "desconhecid", "documento enviado",
                                 "Empresa nao", " no campo", " em ", " do ", " da ", "arquivo", "gravar", "Rejei",
                                 "servico", "sem resposta", "recusad", "recebid", "sucesso", "parametro"};

// The texts of a reply a host reads: each string of a JSON reply but the
// documents in base64 and the store's file names; the messages of an XML one.
void textosDaResposta(const std::string& resposta, std::vector<std::string>& saida) {
    std::function<void(const json&, const std::string&)> percorre = [&](const json& j, const std::string& chave) {
        if (j.is_string()) {
            if (chave.find("Base64") == std::string::npos && chave != "Nome") saida.push_back(j.get<std::string>());
        } else if (j.is_object()) {
            for (auto it = j.begin(); it != j.end(); ++it) percorre(it.value(), it.key());
        } else if (j.is_array()) {
            for (const json& e : j) percorre(e, chave);
        }
    };
    if (json::accept(resposta)) {
        percorre(json::parse(resposta), "");
        return;
    }
    for (size_t a = resposta.find("<Mensagem>"); a != std::string::npos; a = resposta.find("<Mensagem>", a + 1)) {
        size_t b = resposta.find("</Mensagem>", a);
        if (b != std::string::npos) saida.push_back(resposta.substr(a + 10, b - a - 10));
    }
}

// Every kind of answer the Paraguayan road gives, through the exports and
// the stand-in: refusals of the request and of the build, a batch refused,
// an approved DE, unknown outcomes (one DE, a batch), events, contingency
// with the service down, the resend passes (down, then back) and the
// reports. Each is in the Paraguayan shape, and no Portuguese is in them.
TEST_F(EmissaoDE, RespostasParaguaiasSemPortugues) {
    std::vector<std::pair<std::string, std::string>> textos;   // where, text
    auto guarda = [&](const std::string& onde, const std::string& resposta) {
        std::vector<std::string> t;
        textosDaResposta(resposta, t);
        for (const std::string& x : t) textos.emplace_back(onde, x);
    };
    auto emiteTexto = [&](const std::string& onde, const std::string& entrada) {
        char* r = KovrenaFramework_Emitir(entrada.c_str(), nullptr);
        const std::string t = r ? r : "";
        guarda(onde, t);
        json j = json::accept(t) ? json::parse(t) : json();
        EXPECT_TRUE(j.contains("Encabezado")) << onde << ": " << t;
        return j;
    };
    auto recusada = [&](const std::string& onde, const json& pedido) {
        json r = emiteTexto(onde, pedido.dump());
        return r["ListadoDocumentos"].size() == 1u
                   ? r["ListadoDocumentos"][0]["RetornosKovrena"][0]["DescRetorno"].get<std::string>()
                   : r["Encabezado"]["DescMensaje"].get<std::string>();
    };
    auto muda = [](std::function<void(json&)> f) {
        json r = requisicao_de::fatura();
        f(r["EnvioPY"]);
        return r;
    };
    auto reenvia = [&](const std::string& onde) {
        // One document a pass: no pause between sends.
        for (int i = 0; i < 40; i++) {
            const std::string r = KovrenaFramework_EnviarDocumentosPendientesCantidad(1);
            if (r == "<erro/>") return;
            guarda(onde, r);
            EXPECT_TRUE(json::accept(r) && json::parse(r).contains("Encabezado")) << onde << ": " << r;
        }
    };

    // No company yet.
    recusada("DE sem empresa", requisicao_de::fatura());
    recusada("lote de eventos sem empresa", json::array({eventoInutilizacao(1)}));
    for (const char* pedido : {"{}", "[1,2]", "{\"EnvioPY\": 5}", "{\"EnvioPY\": {"})
        emiteTexto("pedido ilegivel", pedido);

    configura();
    define("URLEmision", servico->url() + "/aemision.aspx");
    const std::string versao = recusada("versao 149", muda([](json& e) { e["IdDocumento"]["NumVersion"] = "149"; }));
    EXPECT_NE(versao.find("NumVersion: \"149\""), std::string::npos) << versao;
    recusada("versao ausente", muda([](json& e) { e["IdDocumento"].erase("NumVersion"); }));
    const struct {
        const char* nome;
        std::function<void(json&)> f;
        const char* texto;
    } recusas[] = {
        {"distrito", [](json& e) { e["Emisor"]["CodDistritoEmisor"] = "9"; },
         "Código del distrito no válido para el campo CodDistritoEmisor."},
        {"condicao do cambio", [](json& e) { e["IdDocumento"]["CodCondicionTipoCambio"] = "9"; },
         "Código de la condición del tipo de cambio no válido para el campo CodCondicionTipoCambio."},
        {"motivo da nota",
         [](json& e) { e["DatosEspecificosDocumento"]["DatosNotaCreditoDebito"] = {{"CodMotivoEmision", "9"}}; },
         "Código del motivo de emisión de la Nota de Crédito o Débito no válido para el campo CodMotivoEmision."},
        {"moeda", [](json& e) { e["IdDocumento"]["CodMonedaOperacion"] = "XXX"; }, ""},
        {"RUC de 9 digitos", [](json& e) { e["Emisor"]["NumRUCEmisor"] = "800695631"; }, ""},
        {"RUC de outra empresa", [](json& e) { e["Emisor"]["NumRUCEmisor"] = "80000005"; }, ""},
        {"descricao longa", [](json& e) { e["DatosItem"][0]["DescDescripcionItem"] = std::string(121, 'd'); }, ""},
        {"IVA do item incoerente", [](json& e) { e["DatosItem"][0]["DatosIvaItem"]["MonLiquidacionIVA"] = "1"; }, ""},
        {"pagamento menor que o total",
         [](json& e) { e["DatosPago"]["DatosTipoPagoContado"][0]["MonPago"] = "1"; }, ""},
    };
    for (const auto& c : recusas) {
        const std::string d = recusada(c.nome, muda(c.f));
        if (*c.texto) {
            EXPECT_EQ(d, c.texto) << c.nome;
        }
    }
    recusada("lote sem CDC", json::array({requisicao_de::fatura()["EnvioPY"]}));
    recusada("lote de eventos sem tipo", json::array({eventoInutilizacao(1), json::object()}));

    // Approved, then unknown: one DE, then a batch of two.
    servico->processaDE(true);
    emiteTexto("aprovado", requisicao_de::fatura().dump());
    {
        Milissegundos curto;
        servico->enfileiraJSON("/aemisionfw.aspx", standin::Resposta::derrubada());
        json r = emiteTexto("desconhecido", requisicao_de::fatura().dump());
        EXPECT_EQ(r["ListadoDocumentos"][0]["RetornosKovrena"][0]["CodRetorno"], "108") << r.dump();
        finalizaGerenciamentoDocumentos();
        servico->enfileiraJSON("/aemisionfw.aspx", standin::Resposta(200, "{}").atraso(4000));
        emiteTexto("desconhecido por tempo", requisicao_de::fatura().dump());
        finalizaGerenciamentoDocumentos();
        json lote = json::array();
        for (const char* n : {"0000501", "0000502"}) {
            json de = requisicao_de::fatura()["EnvioPY"];
            de["IdDocumento"]["NumDocumento"] = n;
            de["IdDocumento"]["DescCDC"] = "01800695631001001" + std::string(n) + std::string(20, '5');
            lote.push_back(de);
        }
        servico->enfileiraJSON("/aemision.aspx", standin::Resposta::derrubada());
        emiteTexto("lote desconhecido", lote.dump());
        finalizaGerenciamentoDocumentos();
    }
    servico->enfileiraJSON("/aeventos.aspx", eventosRecebidos(2));
    emiteTexto("lote de eventos", json::array({eventoInutilizacao(11), eventoInutilizacao(12)}).dump());

    // The service down: contingency, an event kept, a resend that stops.
    servico.reset();
    json r = emiteTexto("contingencia", requisicao_de::fatura().dump());
    EXPECT_EQ(r["ListadoDocumentos"][0]["RetornosKovrena"][0]["CodRetorno"], "108") << r.dump();
    emiteTexto("evento sem servico", eventoInutilizacao(13).dump());
    emiteTexto("contingencia em curso", requisicao_de::fatura().dump());
    guarda("informe", KovrenaFramework_InformePendientes());
    const std::string parado = KovrenaFramework_EnviarDocumentosPendientesCantidad(1);
    guarda("reenvio sem servico", parado);
    ASSERT_TRUE(json::accept(parado)) << parado;
    EXPECT_EQ(json::parse(parado)["Encabezado"]["CodMensaje"], "999") << parado;

    // Back: every pending document answered, pass by pass.
    liga();
    apontaServico(servico->url());
    define("URLEmision", servico->url() + "/aemision.aspx");
    servico->processaDE(true);
    for (int i = 0; i < 10; i++) servico->enfileiraJSON("/aeventos.aspx", eventosRecebidos(1));
    reenvia("reenvio");
    guarda("informe depois", KovrenaFramework_InformePendientes());
    guarda("erros", KovrenaFramework_RelatorioPendentesErro());

    EXPECT_GT(textos.size(), 60u);
    for (const auto& t : textos)
        for (const char* p : PORTUGUES)
            EXPECT_EQ(t.second.find(p), std::string::npos) << t.first << ": [" << p << "] in " << t.second;
}

}  // namespace

// An event or a batch of DEs whose send read no answer (the answer lost, or
// the service down) stays pending and goes with the next resend: the host
// is told so in Spanish, in the Paraguayan shape (108, "No lo emita de
// nuevo"), never 999, which says nothing was issued.
TEST_F(EmissaoDE, EventoOuLoteSemRespostaFicaPendenteEAvisadoEmEspanhol) {
    configura();
    auto pendente = [](const json& r, size_t entradas) {
        EXPECT_EQ(r["Encabezado"]["CodMensaje"], "100") << r.dump();
        ASSERT_EQ(r["ListadoDocumentos"].size(), entradas) << r.dump();
        for (const json& e : r["ListadoDocumentos"]) {
            EXPECT_EQ(e["RetornosKovrena"][0]["CodRetorno"], "108") << r.dump();
            const std::string d = e["RetornosKovrena"][0]["DescRetorno"];
            EXPECT_NE(d.find("No lo emita de nuevo"), std::string::npos) << d;
        }
        EXPECT_EQ(r.dump().find("comunicação"), std::string::npos) << r.dump();
    };
    servico->enfileiraJSON("/aeventos.aspx", standin::Resposta::derrubada());
    pendente(emite(eventoInutilizacao(9)), 1);
    EXPECT_EQ(pendentes().eventos.size(), 1u);
    servico.reset();
    pendente(emite(json::array({eventoInutilizacao(10), eventoInutilizacao(11)})), 1);
    EXPECT_EQ(pendentes().eventos.size(), 2u);

    // So for a batch of DEs the host numbered: each DE by its number and CDC.
    define("URLEmision", "https://127.0.0.1:1/aemision.aspx");
    json lote = json::array();
    for (int i = 0; i < 2; i++) {
        json de = requisicao_de::fatura()["EnvioPY"];
        const std::string n = "000020" + std::to_string(i);
        de["IdDocumento"]["NumDocumento"] = n;
        de["IdDocumento"]["DescCDC"] = "01800695631001001" + n + std::string(20, '1');
        lote.push_back(de);
    }
    json r = emite(lote);
    pendente(r, 2);
    for (size_t i = 0; i < 2; i++)
        EXPECT_EQ(r["ListadoDocumentos"][i]["NumCDC"], lote[i]["IdDocumento"]["DescCDC"]) << r.dump();
    // Each DE kept on its own, marked by its record.
    EXPECT_EQ(pendentes().eventos.size(), 4u);

    liga();
    apontaServico(servico->url());
    define("URLEmision", servico->url() + "/aemision.aspx");
    servico->processaDE(true);
    for (int i = 0; i < 2; i++) servico->enfileiraJSON("/aeventos.aspx", eventosRecebidos(1));
    KovrenaFramework_EnviarDocumentosPendientes();
    EXPECT_TRUE(pendentes().eventos.empty());
    EXPECT_EQ(servico->cdcsRecebidos().size(), 2u);
}

namespace {

// The wait for a send in processing, set for one test and put back.
struct EsperaProcessamento {
    explicit EsperaProcessamento(long long ms) { defineEsperaProcessamentoMs(ms); }
    void define(long long ms) { defineEsperaProcessamentoMs(ms); }
    ~EsperaProcessamento() { defineEsperaProcessamentoMs(0); }
};
const long long UMA_HORA_MS = 3600000;

// The entries a resend reply gives the DE of that CDC.
std::vector<json> entradasDoCDC(const std::string& resposta, const std::string& cdc) {
    std::vector<json> r;
    if (!json::accept(resposta)) return r;
    for (const json& e : json::parse(resposta).value("ListadoDocumentos", json::array()))
        if (e.value("NumCDC", "") == cdc) r.push_back(e);
    return r;
}

}  // namespace

// A DE whose answer was lost while the SET still processes it: its query
// says "CDC inexistente" (0420) and a second copy is refused as "1001 CDC
// duplicado". Within the wait since it left it is neither asked for nor
// sent; asked for after the wait and read "never received", it goes once
// more and the duplicate leaves it pending (never filed as refused); the
// approval found later reaches the host once, in a resend reply. Before, the
// first pass sent it again at once and the duplicate settled it.
TEST_F(EmissaoDE, DEEmProcessamentoNaoEReenviadoNemRecusado) {
    configura();
    EsperaProcessamento espera(UMA_HORA_MS);
    servico->processaDE(true);
    servico->processamentoPendente(true);
    servico->recusaCDCRepetido(true);
    servico->enfileiraJSON("/aemisionfw.aspx", standin::Resposta::derrubada());
    json r = emite();
    ASSERT_EQ(r["ListadoDocumentos"][0]["RetornosKovrena"][0]["CodRetorno"], "108") << r.dump();
    ASSERT_EQ(servico->cdcsRecebidos().size(), 1u);
    const std::string cdc = servico->cdcsRecebidos()[0];
    auto passa = [] {
        const char* r = KovrenaFramework_EnviarDocumentosPendientesCantidad(0);
        return std::string(r ? r : "");
    };
    auto aindaPendente = [&](const char* etapa) {
        SCOPED_TRACE(etapa);
        ASSERT_EQ(pendentes().de.size(), 1u);
        EXPECT_EQ(pendentes().de[0]["EnvioPY"]["IdDocumento"]["DescCDC"], cdc);
        EXPECT_EQ(KovrenaFramework_QuantidadeDocumentosPendentesErro(), 0) << KovrenaFramework_RelatorioPendentesErro();
    };

    // Within the wait: neither asked for nor sent.
    std::string resposta = passa();
    EXPECT_EQ(servico->consultasDE(), 0);
    EXPECT_EQ(emissoes(), 1u);
    aindaPendente("na espera");

    // The wait over, the SET still processing: "never received" lets it go
    // once more; the duplicate keeps it pending, the host told so.
    espera.define(0);
    resposta = passa();
    EXPECT_EQ(servico->consultasDE(), 1);
    EXPECT_EQ(emissoes(), 2u);
    aindaPendente("duplicado");
    for (const json& e : entradasDoCDC(resposta, cdc))
        EXPECT_NE(e["RetornosKovrena"][0]["CodRetorno"], "0260") << resposta;

    // That send starts a new wait.
    espera.define(UMA_HORA_MS);
    passa();
    EXPECT_EQ(servico->consultasDE(), 1);
    EXPECT_EQ(emissoes(), 2u);
    aindaPendente("nova espera");

    // Processed: asked for after the wait, reported once, not sent again.
    servico->concluiProcessamento();
    espera.define(0);
    resposta = passa();
    std::vector<json> aprovado = entradasDoCDC(resposta, cdc);
    ASSERT_EQ(aprovado.size(), 1u) << resposta;
    EXPECT_EQ(aprovado[0]["RetornosKovrena"][0]["CodRetorno"], "0260") << resposta;
    EXPECT_TRUE(pendentes().de.empty());
    EXPECT_TRUE(entradasDoCDC(passa(), cdc).empty());
    EXPECT_EQ(emissoes(), 2u);
    EXPECT_EQ(servico->aprovacoes()[cdc], 1);
    EXPECT_EQ(KovrenaFramework_QuantidadeDocumentosPendentesErro(), 0) << KovrenaFramework_RelatorioPendentesErro();
}

// The same after the host is killed as its call returns (its DE kept as
// unknown), against a service that approves every copy it gets: resend
// passes in other processes ask for it only after the wait, and the DE is
// approved once and reported once. Before, the first pass read the query's
// 0420 and sent it again: approved twice.
TEST_F(EmissaoDE, DEEmProcessamentoDeHospedeiroMortoAprovadoUmaVez) {
    configura();
    servico->processaDE(true);
    servico->processamentoPendente(true);
    servico->enfileiraJSON("/aemisionfw.aspx", standin::Resposta::derrubada());
    const std::string entrada = raiz + "entrada.json", hospedeiro = raiz + "hospedeiro.txt",
                      reenvio = raiz + "reenvio.txt";
    escreverArquivo(entrada, requisicao_de::fatura().dump());
    finalizaGerenciamentoDocumentos();
    int st = rodaAteOFim({KOVRENA_AUXILIAR_PENDENTES, "emite", app, entrada, "1", hospedeiro, "morre"});
    ASSERT_TRUE(st >= 0 && WIFSIGNALED(st)) << st;
    ASSERT_EQ(servico->cdcsRecebidos().size(), 1u);
    const std::string cdc = servico->cdcsRecebidos()[0];

    const std::vector<std::string> naEspera{"KOVRENA_AUXILIAR_ESPERA_PROCESSAMENTO_MS=3600000"};
    for (int i = 0; i < 2; i++) {
        st = rodaAteOFim({KOVRENA_AUXILIAR_PENDENTES, "reenvia", app, reenvio}, naEspera);
        EXPECT_TRUE(st >= 0 && WIFEXITED(st)) << st;
    }
    EXPECT_EQ(servico->consultasDE(), 0);
    EXPECT_EQ(servico->cdcsRecebidos().size(), 1u);
    EXPECT_EQ(pendentes().de.size(), 1u);

    servico->concluiProcessamento();
    for (int i = 0; i < 2; i++) {
        st = rodaAteOFim({KOVRENA_AUXILIAR_PENDENTES, "reenvia", app, reenvio});
        EXPECT_TRUE(st >= 0 && WIFEXITED(st)) << st;
    }
    const std::string respostas = lerArquivo(reenvio);
    // Its receipts; a pass that waits names the CDC as pending, not approved.
    const std::string recibo = "\"NumCDC\":\"" + cdc + "\"";
    int relatos = 0;
    for (size_t p = respostas.find(recibo); p != std::string::npos; p = respostas.find(recibo, p + 1)) relatos++;
    std::map<std::string, int> aprovacoes = servico->aprovacoes();
    int duasVezes = 0;
    for (const auto& a : aprovacoes) duasVezes += a.second > 1;
    printf("[ DE em processamento ] %zu DE no servico, %d aprovados duas vezes, %d relatos do aprovado, %d consultas "
           "por CDC\n",
           aprovacoes.size(), duasVezes, relatos, servico->consultasDE());
    EXPECT_EQ(duasVezes, 0);
    EXPECT_EQ(relatos, 1) << respostas;
    EXPECT_NE(respostas.find("0260"), std::string::npos) << respostas;
    EXPECT_TRUE(pendentes().de.empty());
    EXPECT_EQ(linhasEmVoo(), "");
}

// An answer whose entry carries another CDC's approval is no answer for the
// DE sent: online the host is never handed the other DE's approval, on the
// resend the stored DE is not dropped as delivered, and a batch's DEs stay
// pending; each is asked for by its own CDC and reported with its own
// receipt, never sent twice.
TEST_F(EmissaoDE, ReciboDeOutroCDCNaoResolveODE) {
    configura();
    define("URLEmision", servico->url() + "/aemision.aspx");
    servico->processaDE(true);
    servico->reciboDeOutroCDC(true);
    auto naoAprovado = [](const json& r, const std::vector<std::string>& cdcs) {
        ASSERT_EQ(r["ListadoDocumentos"].size(), cdcs.size()) << r.dump();
        for (size_t i = 0; i < cdcs.size(); i++) {
            const json& e = r["ListadoDocumentos"][i];
            EXPECT_EQ(e["NumCDC"], cdcs[i]) << r.dump();
            EXPECT_EQ(e["RetornosKovrena"][0]["CodRetorno"], "108") << r.dump();
            EXPECT_NE(e["RetornosKovrena"][0]["DescRetorno"].get<std::string>().find("No lo emita de nuevo"),
                      std::string::npos)
                << r.dump();
        }
        EXPECT_EQ(r.dump().find("0260"), std::string::npos) << r.dump();
    };

    // Online, one DE.
    json r = emite();
    ASSERT_EQ(servico->cdcsRecebidos().size(), 1u);
    const std::string online = servico->cdcsRecebidos()[0];
    naoAprovado(r, {online});
    ASSERT_EQ(pendentes().de.size(), 1u);

    // A batch of two DEs.
    std::vector<std::string> doLote;
    const json lote = loteDeDoisPontos("0000401", '5', &doLote);
    r = emite(lote);
    naoAprovado(r, doLote);
    EXPECT_EQ(pendentes().eventos.size(), 2u);
    finalizaGerenciamentoDocumentos();

    // Each asked for by its own CDC: approved, reported, none sent again.
    servico->reciboDeOutroCDC(false);
    const std::string resposta = KovrenaFramework_EnviarDocumentosPendientesCantidad(0);
    for (const std::string& cdc : {online, doLote[0], doLote[1]}) {
        std::vector<json> e = entradasDoCDC(resposta, cdc);
        ASSERT_EQ(e.size(), 1u) << cdc << ": " << resposta;
        EXPECT_EQ(e[0]["RetornosKovrena"][0]["CodRetorno"], "0260") << resposta;
    }
    EXPECT_EQ(servico->cdcsRecebidos().size(), 3u);
    EXPECT_TRUE(pendentes().de.empty() && pendentes().eventos.empty());

    // The resend road: a DE kept in contingency, sent again and answered
    // with another CDC's approval, stays; the next pass asks for it.
    servico.reset();
    emite();
    Pendentes p = pendentes();
    ASSERT_EQ(p.de.size(), 1u);
    const std::string guardado = p.de[0]["EnvioPY"]["IdDocumento"]["DescCDC"];
    liga();
    apontaServico(servico->url());
    servico->processaDE(true);
    servico->reciboDeOutroCDC(true);
    std::string primeira = KovrenaFramework_EnviarDocumentosPendientesCantidad(0);
    EXPECT_EQ(servico->cdcsRecebidos(), std::vector<std::string>{guardado});
    ASSERT_EQ(pendentes().de.size(), 1u) << primeira;
    for (const json& e : entradasDoCDC(primeira, guardado))
        EXPECT_NE(e["RetornosKovrena"][0]["CodRetorno"], "0260") << primeira;
    EXPECT_EQ(primeira.find("0260"), std::string::npos) << primeira;
    servico->reciboDeOutroCDC(false);
    const std::string segunda = KovrenaFramework_EnviarDocumentosPendientesCantidad(0);
    std::vector<json> e = entradasDoCDC(segunda, guardado);
    ASSERT_EQ(e.size(), 1u) << segunda;
    EXPECT_EQ(e[0]["RetornosKovrena"][0]["CodRetorno"], "0260") << segunda;
    EXPECT_EQ(servico->cdcsRecebidos(), std::vector<std::string>{guardado});
    EXPECT_TRUE(pendentes().de.empty());
    EXPECT_EQ(KovrenaFramework_QuantidadeDocumentosPendentesErro(), 0) << KovrenaFramework_RelatorioPendentesErro();
}

// A stored event sent again whose first copy the SET registered (its answer
// lost): the repeat is refused as already registered, and that is its
// outcome: reported and dropped, never filed as refused. A refusal of
// another kind still is.
TEST_F(EmissaoDE, EventoJaRegistradoLidoComoRegistrado) {
    configura();
    const json cancelacion = {{"CodTipoEvento", 1},
                              {"NumVersion", 150},
                              {"DatosEventoEspecifico",
                               {{"EventoCancelacion",
                                 {{"NumCDC", "01800695631001001000000122026121411111111119"},
                                  {"DescMotivoCancelacion", "Venta anulada."}}}}}};
    const struct Caso {
        const char* nome;
        json evento;
        const char* codigo;
        bool registrado;
    } casos[] = {
        {"cancelacion ya registrada", cancelacion, "4003", true},
        {"numero ya inutilizado", eventoInutilizacao(31), "4066", true},
        {"rango con DTE", eventoInutilizacao(32), "4065", false},
    };
    int erros = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        std::string nome = std::string("evento_") + c.codigo, dados = c.evento.dump(), parametros;
        ASSERT_EQ(gerente.inserePendente(&nome[0], &dados[0], &parametros[0]), 1);
        const json resposta = {
            {"Encabezado", {{"CodMensaje", "100"}, {"DescMensaje", "Lote recibido"}}},
            {"ListadoEventos",
             json::array({{{"RetornosKovrena",
                            json::array({{{"CodRetorno", c.codigo}, {"DescRetorno", "Evento ya registrado"}}})}}})}};
        servico->enfileiraJSON("/aeventos.aspx", standin::Resposta(200, resposta.dump()));
        const std::string r = KovrenaFramework_EnviarDocumentosPendientesCantidad(0);
        EXPECT_NE(r.find(c.codigo), std::string::npos) << r;
        EXPECT_TRUE(pendentes().eventos.empty());
        erros += !c.registrado;
        EXPECT_EQ(KovrenaFramework_QuantidadeDocumentosPendentesErro(), erros)
            << KovrenaFramework_RelatorioPendentesErro();
    }
}

// A batch of DEs the host numbered 5, 6 and 7 moves the counter with its
// records: the DEs the library numbers next start at 8, and no number
// reaches the service twice. Before, the batch left the counter alone, and
// the library handed out the host's numbers again under other CDCs.
TEST_F(EmissaoDE, LoteDoHospedeiroEntraNoContador) {
    configura();
    CodigoDeSegurancaFixo fixo;
    define("URLEmision", servico->url() + "/aemision.aspx");
    servico->processaDE(true);
    json lote = json::array();
    for (int n : {5, 6, 7}) {
        json de = requisicao_de::fatura()["EnvioPY"];
        char numero[16];
        snprintf(numero, sizeof numero, "%07d", n);
        de["IdDocumento"]["NumDocumento"] = numero;
        de["IdDocumento"]["DescCDC"] = cdcDaFatura(n);
        lote.push_back(de);
    }
    json r = emite(lote);
    ASSERT_EQ(servico->cdcsRecebidos().size(), 3u) << r.dump();
    std::vector<std::string> numeros;
    for (int i = 0; i < 2; i++) {
        r = emite();
        const json enviado = json::parse(servico->enviosJSON().back().corpo);
        ASSERT_TRUE(enviado.is_array() && enviado.size() == 1u) << r.dump();
        numeros.push_back(enviado[0]["EnvioPY"]["IdDocumento"].value("NumDocumento", ""));
    }
    EXPECT_EQ(numeros, (std::vector<std::string>{"0000008", "0000009"}));
    std::map<std::string, int> recebidos;
    for (const std::string& c : servico->cdcsRecebidos()) recebidos[c.substr(17, 7)]++;
    for (const auto& n : recebidos) EXPECT_EQ(n.second, 1) << "numero " << n.first;
}

// A number voided in series AB names its series; number 1 of the
// series-less sequence stays another number. Before, both voids read the
// same: one of them could void the other sequence's approved DE.
TEST_F(EmissaoDE, InutilizacaoNomeiaASerie) {
    configura();
    define("URLEmisionFW", "https://127.0.0.1:1/aemisionfw.aspx");
    for (const char* serie : {"", "AB"}) {
        SCOPED_TRACE(serie);
        json requisicao = requisicao_de::fatura();
        requisicao["EnvioPY"]["IdDocumento"]["DescSerie"] = serie;
        json r = emite(requisicao);
        ASSERT_EQ(r["ListadoDocumentos"].size(), 1u) << r.dump();
        EXPECT_EQ(r["ListadoDocumentos"][0]["RetornosKovrena"][0]["CodRetorno"], "108") << r.dump();
        EXPECT_EQ(r["ListadoDocumentos"][0]["NumDocumento"], "0000002") << r.dump();
        // The next DE tries the service again.
        finalizaGerenciamentoDocumentos();
    }
    std::map<std::string, json> porSerie;
    for (const json& e : pendentes().eventos) {
        const json& i = e["DatosEventoEspecifico"]["EventoInutilizacion"];
        porSerie[i.value("DescSerie", "(sem serie)")] = i;
    }
    ASSERT_EQ(porSerie.size(), 2u);
    for (const char* serie : {"AB", "(sem serie)"}) {
        EXPECT_EQ(porSerie[serie]["NumDocumentoInicial"], 1) << serie;
        EXPECT_EQ(porSerie[serie]["NumDocumentoFinal"], 1) << serie;
    }
}

// Events the SET would refuse are refused before they leave, in Spanish,
// naming the field, the value and the rule: an inverted or out-of-bounds
// range, one that covers a DE the ledger holds, a cancellation's CDC of the
// wrong length or check digit, a kind the service does not have. Nothing
// reaches the service and nothing is kept. Before, each was sent.
TEST_F(EmissaoDE, EventosRecusadosAntesDeSair) {
    configura();
    auto eventosEnviados = [this] {
        size_t n = 0;
        for (const auto& e : servico->enviosJSON()) n += e.caminho == "/aeventos.aspx";
        return n;
    };
    auto recusa = [](const json& r) {
        if (r["ListadoDocumentos"].size() != 1u) return std::string("<sem recibo>: ") + r.dump();
        const json& retorno = r["ListadoDocumentos"][0]["RetornosKovrena"][0];
        EXPECT_EQ(retorno["CodRetorno"], "999") << r.dump();
        return retorno["DescRetorno"].get<std::string>();
    };
    auto cancelacion = [](const json& cdc) {
        return json{{"CodTipoEvento", 1},
                    {"NumVersion", 150},
                    {"DatosEventoEspecifico",
                     {{"EventoCancelacion", {{"NumCDC", cdc}, {"DescMotivoCancelacion", "Venta anulada."}}}}}};
    };
    auto faixa = [](const json& de, const json& ate) {
        json e = eventoInutilizacao(1);
        e["DatosEventoEspecifico"]["EventoInutilizacion"]["NumDocumentoInicial"] = de;
        e["DatosEventoEspecifico"]["EventoInutilizacion"]["NumDocumentoFinal"] = ate;
        return e;
    };
    std::string cdcErrado = cdcDaFatura(1);
    cdcErrado[43] = cdcErrado[43] == '9' ? '0' : (char)(cdcErrado[43] + 1);
    json tipo9 = eventoInutilizacao(1);
    tipo9["CodTipoEvento"] = 9;
    json trocado = cancelacion(cdcDaFatura(1));
    trocado["CodTipoEvento"] = 2;
    json semTimbrado = eventoInutilizacao(3);
    semTimbrado["DatosEventoEspecifico"]["EventoInutilizacion"].erase("NumTimbrado");
    const struct Caso {
        const char* nome;
        json evento;
        std::vector<std::string> nomeia;
    } casos[] = {
        {"faixa invertida", faixa(50, 40),
         {"Rechazo: evento no enviado: ", "NumDocumentoInicial 50", "NumDocumentoFinal 40", "del número menor al mayor"}},
        {"faixa invertida em texto", faixa("50", "40"), {"NumDocumentoInicial 50", "NumDocumentoFinal 40"}},
        {"numero zero", faixa(0, 4), {"NumDocumentoInicial 0", "de 1 a 9999999"}},
        {"numero de oito digitos", faixa(1, 10000000), {"NumDocumentoFinal 10000000", "de 1 a 9999999"}},
        {"sem timbrado", semTimbrado, {"EventoInutilizacion/NumTimbrado", "(ausente)"}},
        {"CDC de 3 digitos", cancelacion("123"), {"EventoCancelacion/NumCDC \"123\"", "tiene 3 dígitos", "44"}},
        {"CDC com letra", cancelacion(cdcDaFatura(1).substr(0, 43) + "X"), {"EventoCancelacion/NumCDC", "44 dígitos"}},
        {"CDC com digito verificador errado", cancelacion(cdcErrado),
         {"EventoCancelacion/NumCDC \"" + cdcErrado + "\"", "termina en " + cdcErrado.substr(43),
          "dígito verificador (módulo 11 de los 43 primeros dígitos) es " + cdcDaFatura(1).substr(43)}},
        {"tipo desconhecido", tipo9, {"CodTipoEvento 9", "no es un tipo de evento conocido"}},
        {"grupo de outro tipo", trocado, {"CodTipoEvento 2", "DatosEventoEspecifico/EventoInutilizacion"}},
        {"lote com um evento errado", json::array({eventoInutilizacao(3), faixa(9, 8)}),
         {"Rechazo: lote de eventos no enviado: el evento 2: ", "NumDocumentoInicial 9"}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const std::string desc = recusa(emite(c.evento));
        for (const std::string& n : c.nomeia) EXPECT_NE(desc.find(n), std::string::npos) << n << " em " << desc;
    }
    EXPECT_EQ(eventosEnviados(), 0u);
    EXPECT_TRUE(pendentes().eventos.empty());

    // A DE whose answer was not read may be approved: its number is not
    // voided, the next one may be.
    servico->enfileiraJSON("/aemisionfw.aspx", standin::Resposta(200, ""));
    json r = emite();
    ASSERT_EQ(r["ListadoDocumentos"].size(), 1u) << r.dump();
    ASSERT_EQ(r["ListadoDocumentos"][0]["RetornosKovrena"][0]["CodRetorno"], "108") << r.dump();
    const std::string cdc = r["ListadoDocumentos"][0]["NumCDC"];
    std::string desc = recusa(emite(faixa(1, 3)));
    EXPECT_NE(desc.find("EventoInutilizacion del 1 al 3 cubre el número 1, que es de un DE emitido (CDC " + cdc + ")"),
              std::string::npos)
        << desc;
    EXPECT_EQ(eventosEnviados(), 0u);
    finalizaGerenciamentoDocumentos();
    servico->enfileiraJSON("/aeventos.aspx", eventosRecebidos(1));
    r = emite(faixa(2, 3));
    EXPECT_EQ(r.dump().find("Rechazo"), std::string::npos) << r.dump();
}

// A resend pass whose service answers an error page or text that is no
// reply, to the sends and to the queries by CDC: the reply of each pass is
// in the Paraguayan shape and names what stayed pending, never the
// "nothing pending" answer; nothing is dropped or filed as refused.
TEST_F(EmissaoDE, ReenvioComServicoFalhandoNomeiaOQueFicou) {
    configura();
    CodigoDeSegurancaFixo fixo;
    servico.reset();
    emite();   // a DE in contingency and the voiding of the number it replaced
    ASSERT_EQ(pendentes().de.size(), 1u);
    ASSERT_EQ(pendentes().eventos.size(), 1u);
    liga();
    apontaServico(servico->url());
    const struct {
        const char* nome;
        standin::Resposta resposta;
    } casos[] = {
        {"erro 500", standin::Resposta(500, "<html>Internal Server Error</html>")},
        {"texto que nao e resposta", standin::Resposta(200, "lixo")},
        {"JSON sem Encabezado", standin::Resposta(200, "{\"x\":1}")},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        for (int i = 0; i < 4; i++)
            for (const char* rota : {"/aemisionfw.aspx", "/aeventos.aspx", "/aconsulta.aspx"})
                servico->enfileiraJSON(rota, c.resposta);
        for (int passe = 0; passe < 2; passe++) {
            const std::string r = KovrenaFramework_EnviarDocumentosPendientesCantidad(0);
            ASSERT_TRUE(json::accept(r)) << "passe " << passe << ": " << r;
            json j = json::parse(r);
            ASSERT_TRUE(j.contains("Encabezado")) << r;
            EXPECT_NE(r.find("pendiente"), std::string::npos) << r;
            for (const char* p : PORTUGUES) EXPECT_EQ(r.find(p), std::string::npos) << p << " in " << r;
            EXPECT_EQ(pendentes().de.size(), 1u);
            EXPECT_EQ(pendentes().eventos.size(), 1u);
            EXPECT_EQ(KovrenaFramework_QuantidadeDocumentosPendentesErro(), 0);
        }
    }
}

// Emitir takes a JSON request or the path of a file holding one: anything
// else is answered in the Paraguayan shape, in Spanish, naming the cause.
TEST_F(EmissaoDE, EmitirSemJSONRespondeEmEspanhol) {
    configura();
    const std::string pasta = raiz + "vazio.json";
    escreverArquivo(pasta, "texto");
    const struct {
        const char* nome;
        const char* entrada;
        const char* nomeia;
    } casos[] = {
        {"vazio", "", "vacía"},
        {"texto", "hola", "hola"},
        {"arquivo inexistente", "/nao/existe.json", "no existe"},
        {"arquivo sem JSON", pasta.c_str(), "no contiene"},
        {"XML malformado", "<EnvioPY>", "JSON"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const char* r = KovrenaFramework_Emitir(c.entrada, nullptr);
        ASSERT_NE(r, nullptr);
        ASSERT_TRUE(json::accept(r)) << r;
        json j = json::parse(r);
        ASSERT_TRUE(j.contains("Encabezado")) << r;
        EXPECT_EQ(j["Encabezado"]["CodMensaje"], "999") << r;
        const std::string d = j["Encabezado"]["DescMensaje"];
        EXPECT_NE(d.find(c.nomeia), std::string::npos) << d;
        for (const char* p : PORTUGUES) EXPECT_EQ(d.find(p), std::string::npos) << p << " in " << d;
    }
    EXPECT_TRUE(servico->enviosJSON().empty());
}

// Why the service was not reached, in the reply of a DE kept in
// contingency: libcurl's cause in Spanish, naming the server, never its
// English text.
TEST_F(EmissaoDE, CausaDeTransporteEmEspanholComOServidor) {
    configura();
    SegundosCurtos curto;
    // An authority that did not sign the stand-in's certificate: refused at
    // once, however slow the machine.
    standin::CertificadosTeste outra;
    std::string erro;
    ASSERT_TRUE(standin::geraCertificadosTeste(raiz, &outra, &erro, "outra_")) << erro;
    const std::string endereco = servico->url().substr(servico->url().find("://") + 3);
    const struct {
        const char* nome;
        std::function<void()> prepara;
        std::string causa;
    } casos[] = {
        {"porta fechada", [&] { define("URLEmisionFW", "https://127.0.0.1:1/aemisionfw.aspx"); },
         "no se pudo conectar con el servidor 127.0.0.1:1"},
        {"sem resposta no prazo",
         [&] { servico->enfileiraJSON("/aemisionfw.aspx", standin::Resposta(200, "{}").atraso(ATRASO_ALEM_DO_TEMPO_MS)); },
         "se agotó el tiempo de espera con el servidor " + endereco},
        {"conexao encerrada", [&] { servico->enfileiraJSON("/aemisionfw.aspx", standin::Resposta::derrubada()); },
         "el servidor " + endereco + " cerró la conexión sin responder"},
        {"arquivo de CA ausente", [&] { define("WS_ARQUIVO_CA", raiz + "nao_existe.pem"); },
         "no se pudo leer el archivo de certificados de CA (WS_ARQUIVO_CA) para verificar el servidor " + endereco},
        {"CA que nao assina o servidor", [&] { define("WS_ARQUIVO_CA", outra.ca); },
         "no se pudo verificar el certificado del servidor " + endereco},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        apontaServico(servico->url());
        c.prepara();
        finalizaGerenciamentoDocumentos();
        const json r = emite();
        const std::string t = r.dump();
        ASSERT_EQ(r["ListadoDocumentos"].size(), 1u) << t;
        const std::string d = r["ListadoDocumentos"][0]["RetornosKovrena"][0]["DescRetorno"];
        EXPECT_NE(d.find(c.causa), std::string::npos) << d;
        for (const char* ingles : {"Couldn't", "Operation timed out", "SSL", "certificate", "Empty reply", "error setting"})
            EXPECT_EQ(t.find(ingles), std::string::npos) << ingles << " in " << t;
    }
}

// The code tables not downloaded yet and the service down: a valid DE is
// refused naming the tables that are missing, never with a code's verdict
// that could not be checked (207 for its payment type), and takes no
// number; once the tables are there the same DE is kept in contingency,
// the first number it takes being 1.
TEST_F(EmissaoDE, SemTabelasDeCodigosRecusaNomeandoAsTabelas) {
    configura();
    servico.reset();
    const struct {
        const char* nome;
        std::vector<const char*> ausentes;
    } casos[] = {
        {"todas", {"TabelaCodigosDescricoes.json", "TabelaMonedas.json", "TabelaPaises.json",
                   "TabelaDepartamentos.json", "TabelaDistritos.json", "TabelaCiudades.json"}},
        {"so a de codigos", {"TabelaCodigosDescricoes.json"}},
        {"so a de moedas", {"TabelaMonedas.json"}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        requisicao_de::escreveTabelas(base, [this](const std::string& a, const std::string& t) { escreverArquivo(a, t); });
        for (const char* a : c.ausentes) unlink((base + a).c_str());
        const json r = emite();
        const std::string t = r.dump();
        ASSERT_EQ(r["ListadoDocumentos"].size(), 1u) << t;
        const json& retorno = r["ListadoDocumentos"][0]["RetornosKovrena"][0];
        EXPECT_EQ(retorno["CodRetorno"], "999") << t;
        const std::string d = retorno["DescRetorno"];
        EXPECT_NE(d.find("faltan las tablas de códigos"), std::string::npos) << d;
        for (const char* a : c.ausentes) EXPECT_NE(d.find(a), std::string::npos) << a << " in " << d;
        EXPECT_FALSE(r["ListadoDocumentos"][0].contains("NumDocumento")) << t;
        EXPECT_TRUE(pendentes().de.empty());
        EXPECT_TRUE(pendentes().eventos.empty());
    }
    requisicao_de::escreveTabelas(base, [this](const std::string& a, const std::string& t) { escreverArquivo(a, t); });
    const json r = emite();
    ASSERT_EQ(r["ListadoDocumentos"].size(), 1u) << r.dump();
    EXPECT_EQ(r["ListadoDocumentos"][0]["RetornosKovrena"][0]["CodRetorno"], "108") << r.dump();
    // Number 1 was the first taken: tried online, then voided for the
    // contingency DE's own.
    EXPECT_EQ(r["ListadoDocumentos"][0]["NumDocumento"], "0000002") << r.dump();
    Pendentes p = pendentes();
    EXPECT_EQ(p.de.size(), 1u);
    ASSERT_EQ(p.eventos.size(), 1u);
    EXPECT_EQ(p.eventos[0]["DatosEventoEspecifico"]["EventoInutilizacion"]["NumDocumentoInicial"], 1);
}

// A first use whose company query the service never answered (down, or its
// certificate not trusted): the DE is refused naming that query, not a
// database column; once answered without activities, naming that answer.
TEST_F(EmissaoDE, EmpresaSemAtividadesNomeiaAConsultaDaEmpresa) {
    configura();
    servico.reset();
    const struct {
        const char* nome;
        const char* consultada;
        const char* causa;
    } casos[] = {
        {"consulta nunca respondida", "", "la consulta de la empresa al servicio todavía no fue respondida"},
        {"respondida sem atividades", "20261201120000", "El servicio no informó ninguna actividad económica"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        {
            ConfigEmpresaDB db;
            ASSERT_TRUE(db.Inicializa());
            Empresa* e = db.BuscaEmpresa(CADASTRO, 2);
            ASSERT_NE(e, nullptr);
            e->LST_ATIVIDADES_ECONOMICAS[0] = '\0';
            snprintf(e->DATAHORACONSULTACADASTRO, sizeof(e->DATAHORACONSULTACADASTRO), "%s", c.consultada);
            ASSERT_TRUE(db.AtualizaDadosEmpresaPY(e));
        }
        const json r = emite();
        const std::string t = r.dump();
        ASSERT_EQ(r["ListadoDocumentos"].size(), 1u) << t;
        const std::string d = r["ListadoDocumentos"][0]["RetornosKovrena"][0]["DescRetorno"];
        EXPECT_NE(d.find(c.causa), std::string::npos) << d;
        EXPECT_EQ(t.find("LST_ATIVIDADES_ECONOMICAS"), std::string::npos) << t;
        EXPECT_TRUE(pendentes().de.empty());
    }
}
