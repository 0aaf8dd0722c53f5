// A Paraguayan EnvioPY request end to end through the exports: built,
// numbered, sent to the cloud stand-in as JSON and answered; with the
// stand-in stopped, switched to contingency and kept with the events of what
// it replaced; with it back, sent again as stored. The code tables sit in the
// base directory as their downloads leave them, and the company record holds
// what the cloud's company answers would leave in it.
#include <stdlib.h>
#include <sys/stat.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "KovrenaFramework.h"
#include "config/config_empresa.h"
#include "config/estado.h"
#include "foundation/criptografia.h"
#include "foundation/digitos.h"
#include "foundation/log.h"
#include "nfe/teste_nfe.h"
#include "printing/imprime_documento.h"
#include "service/gerente_documentos.h"
#include "servico_nuvem.h"
#include "documents/gravacao_pendente.h"
#include "service/gerenciamento.h"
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
        ConfigEmpresaDB db;
        ASSERT_TRUE(db.Inicializa());
        Empresa* e = db.BuscaEmpresa(CADASTRO, 2);
        ASSERT_NE(e, nullptr);
        snprintf(e->CSCSEFAZ, sizeof(e->CSCSEFAZ), "ABCD0000000000000000000000000000");
        e->IDTOKENCSCSEFAZ = 1;
        snprintf(e->COD_ESTABLECIMIENTO, sizeof(e->COD_ESTABLECIMIENTO), "001");
        snprintf(e->NUM_RUC_DV, sizeof(e->NUM_RUC_DV), "1");
        snprintf(e->COD_SISTEMA_FACTURACION, sizeof(e->COD_SISTEMA_FACTURACION), "1");
        snprintf(e->HUSO_FECH, sizeof(e->HUSO_FECH), "-03:00");
        snprintf(e->LST_ATIVIDADES_ECONOMICAS, sizeof(e->LST_ATIVIDADES_ECONOMICAS), "%s",
                 "46510#COMERCIO AL POR MAYOR DE EQUIPOS");
        ASSERT_TRUE(db.AtualizaDadosEmpresaPY(e));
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
    std::unique_ptr<standin::ServicoNuvem> servico;
};

TEST_F(EmissaoDE, EmiteContingenciaEReenvia) {
    configura();

    // Sent: one JSON POST with the completed request; the service's answer
    // is the reply.
    const std::string recibo = reciboAprovado("01800695631001001000000122026121411111111119");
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
    EXPECT_EQ(r["ListadoDocumentos"][0], json::parse(recibo));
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

// The service answers, but with nothing readable: the numbered DE goes to
// contingency as when no answer comes at all, instead of ending in an error
// that leaves its number unaccounted for.
TEST_F(EmissaoDE, RespostaIlegivelVaiParaContingencia) {
    configura();
    const char* corpos[] = {"", "<html><body>502 Bad Gateway</body></html>"};
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(corpos[i]);
        servico->enfileiraJSON("/aemisionfw.aspx", standin::Resposta(200, corpos[i]));
        json r = emite();
        EXPECT_EQ(servico->enviosJSON().size(), (size_t)i + 1);
        ASSERT_EQ(r["ListadoDocumentos"].size(), 1u) << r.dump();
        json local = r["ListadoDocumentos"][0];
        EXPECT_EQ(local["RetornosKovrena"][0]["CodRetorno"], "108") << r.dump();
        // The number sent (1, then 3) is voided; the next one is kept.
        EXPECT_EQ(local["NumDocumento"], i == 0 ? "0000002" : "0000004") << r.dump();
        Pendentes p = pendentes();
        EXPECT_EQ(p.de.size(), (size_t)i + 1);
        ASSERT_EQ(p.eventos.size(), (size_t)i + 1);
        for (const json& e : p.eventos) EXPECT_EQ(e["CodTipoEvento"], 2) << e.dump();
        // A restart closes the window, so the next request is sent again.
        finalizaGerenciamentoDocumentos();
    }
}

// The receipt of an authorised DE, as the service gives it (JSON, the CDC in
// "NumCDC"), gets its PDF copy under the CDC, as an NFC-e receipt does.
TEST_F(EmissaoDE, ReciboDoDEGeraPDF) {
    configura();
    define("IMPRESSORA_CANAL", "BITMAP");
    mkdir((base + "recibos").c_str(), 0700);
    // The security code pinned, so the CDC the service names is known.
    struct Semente {
        int (*anterior)(unsigned char*, int) = nfceBytesAleatorios;
        Semente() {
            codigoFixado = 123456789;
            nfceBytesAleatorios = bytesDoCodigo;
        }
        ~Semente() { nfceBytesAleatorios = anterior; }
    } semente;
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
}

// Requests the Paraguayan road cannot take get its reply shape, in Spanish,
// naming the cause the log has; nothing reaches the service. Latin-1 bytes
// are read as Latin-1, as the interface says.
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
    const Caso casos[] = {
        {"JSON cortado", "{\"EnvioPY\": {\"IdDocumento\": }", "línea 1, columna 29"},
        {"JSON em duas linhas", "{\"EnvioPY\":\n {\"IdDocumento\" 5}}", "línea 2, columna 17"},
        {"objeto vazio", "{}", "EnvioPY"},
        {"lista", "[1,2]", "EnvioPY"},
        {"outro objeto", "{\"Outro\": {}}", "EnvioPY"},
        {"EnvioPY numero", "{\"EnvioPY\": 5}", "EnvioPY debe ser un objeto"},
        {"empresa de outro RUC", semRuc.dump(), "Empresa no configurada para el RUC 80000005"},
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
         "MonTotalGeneral (120000)"},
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

}  // namespace
