// The SIFEN XML of a 100-item invoice: the writer (its request reader and
// pre-validation included) and the QR step, in normal emission and in
// contingency (the QR group put into the XML), with code tables of realistic
// size; against one xmlReadMemory of the XML it writes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <string>

#include <libxml/parser.h>

#include "ambiente_bench.h"
#include "config/configura.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/documento_json.h"
#include "nfe/nfce.h"
#include "sifen/de.h"
#include "sifen/de_xml_sifen.h"
#include "sifen/layout_integracion_kovrena.h"

namespace {

std::string requisicao(int itens) {
    const std::string total = std::to_string(22500L * itens);
    // The IVA follows from the items, or the build refuses the document.
    const long centavos = 204545L * itens;
    char iva[32];
    snprintf(iva, sizeof iva, "%ld.%02ld", centavos / 100, centavos % 100);
    std::string r =
        R"({"EnvioPY":{"IdDocumento":{"NumVersion":"150","CodTipoEmision":"1","CodTipoDocumento":"1",)"
        R"("NumTimbrado":"12345678","FechInicioTimbrado":"2024-01-01","CodEstablecimiento":"001",)"
        R"("CodPuntoExpedicion":"001","NumDocumento":"45","FechEmision":"2024-05-06T10:11:12",)"
        R"("CodTipoTransacion":"1","CodTipoImpuesto":"1","CodMonedaOperacion":"PYG"},)"
        R"("Emisor":{"NumRUCEmisor":"80069563","NumRucDigitoVerificadorEmisor":"1","CodTipoContribuyenteEmisor":"2",)"
        R"("DescNombreEmisor":"Kovrena Paraguay S.A.","DescDirecionEmisor":"Avda. Mariscal López",)"
        R"("NumNumeroCasaEmisor":"1234","CodDepartamentoEmisor":"1","CodDistritoEmisor":"1","CodCiudadEmisor":"1",)"
        R"("NumTelefonoEmisor":"021123456","DescCorreoEmisor":"ventas@kovrena.com.py"},)"
        R"("Receptor":{"CodNaturalezaReceptor":"1","CodTipoOperacionReceptor":"1","CodPaisReceptor":"PRY","CodTipoContribuyenteReceptor":"2",)"
        R"("NumRUCReceptor":"80000001","NumDigitoVerificadorRUCReceptor":"5","DescNombreReceptor":"Cliente & Cia"},)"
        R"("DatosEspecificosDocumento":{"DatosFacturaElectronica":{"CodTipoIndicadorPresencia":"1"}},)"
        R"("DatosPago":{"CodCondicionOperacion":"1","DatosTipoPagoContado":[{"CodTipoPago":"1","MonPago":")" + total +
        R"(",)"
        R"("CodMoneda":"PYG"}]},"DatosItem":[)";
    for (int i = 0; i < itens; i++) {
        r += (i ? "," : "") + std::string(R"({"DescCodigoInternoItem":"PROD)") + std::to_string(i) +
             R"(","DescDescripcionItem":"Producto de prueba número )" + std::to_string(i) +
             R"(","CodUnidadMedidaItem":"77","NumCantidadItem":"1.5","CodPaisOrigen":"PRY",)"
             R"("DatosValorItem":{"MonPrecioUnitarioItem":"15000.00","MonTotalBrutoOperacionItem":"22500.00",)"
             R"("DatosValorRestaItem":{"MonDescuentoItem":"0","MonValorTotal":"22500.00"}},)"
             R"("DatosIvaItem":{"CodAfectacionTributariaItem":"1","NumProporcionGravadaIVA":"100","NumTasaIVA":"10",)"
             R"("MonBaseGravadaIVA":"20454.55","MonLiquidacionIVA":"2045.45"}})";
    }
    return r + R"(],"Totales":{"MonSubTotalIVA10":")" + total + R"(","MonTotalOperacion":")" + total +
               R"(","MonDescuento":"0",)"
               R"("MonTotalDescuentoGlobalItem":"0","MonTotalAnticipoItem":"0","MonTotalAnticipoGlobalItem":"0",)"
               R"("NumPorcentajeDescuentos":"0","MonTotalDescuento":"0","MonAnticipo":"0","MonTotalRedondeos":"0",)"
               R"("MonTotalGeneral":")" + total + R"(","MonLiquidacionIVA10":")" + iva + R"(","MonTotalLiquidacionIVA":")" + iva + R"("}}})";
}

// The company, the tables and one identified document (number and CDC
// made once: they are measured by the identification benchmark).
struct Cenario {
    InstalacaoBench instalacao;
    Empresa empresa;
    DE de;
    bool ok = false;
    explicit Cenario(int itens = 100) {
        escreveTabelasParaguai(instalacao.pasta.base);
        geral.inicializa();
        geral.configuracao->GravaParametro("AUTO_INCREMENTO", "0");
        snprintf(empresa.NUM_RUC_DV, sizeof(empresa.NUM_RUC_DV), "1");
        snprintf(empresa.COD_SISTEMA_FACTURACION, sizeof(empresa.COD_SISTEMA_FACTURACION), "1");
        snprintf(empresa.CSCSEFAZ, sizeof(empresa.CSCSEFAZ), "ABCD0000000000000000000000000000");
        snprintf(empresa.LST_ATIVIDADES_ECONOMICAS, sizeof(empresa.LST_ATIVIDADES_ECONOMICAS),
                 "46510#Comercio al por mayor;62010#Programación");
        empresa.IDTOKENCSCSEFAZ = 1;
        empresa.AMBIENTE = 2;
        geral.empresa = &empresa;
        std::string texto = requisicao(itens);
        de.entradaDados(&texto[0]);
        de.documentoSaida = new DocumentoJSON(texto.c_str());
        ok = de.numeraEPreencheDadosNF(de.documentoSaida, 1) == 1 && de.calculaCDC() == 0;
    }
    ~Cenario() { geral.empresa = nullptr; }
};

void executa(benchmark::State& estado, int tipoEmision) {
    Cenario c;
    if (!c.ok) {
        estado.SkipWithError("identificacao falhou");
        return;
    }
    size_t bytes = 0;
    for (auto _ : estado) {
        c.de.tipoEmision = tipoEmision;
        c.de.converteXMLSifen();
        if (c.de.codigoErro() != 0 || !c.de.xmlSifen) {
            estado.SkipWithError("XML nao escrito");
            break;
        }
        c.de.calcula_qrcode(c.de.documentoSaida);
        bytes = strlen(c.de.xmlSifen);
    }
    estado.counters["bytes_xml"] = (double)bytes;
}

void BM_DEXmlSifenQRNormal(benchmark::State& estado) { executa(estado, 1); }
void BM_DEXmlSifenQRContingencia(benchmark::State& estado) { executa(estado, 9); }

// The writer alone (its debug copy included), and the request reader alone
// from the request's text (its tables included), to see which part of the
// writer's time is the reader's.
void BM_DEXmlSifenSemQR(benchmark::State& estado) {
    Cenario c;
    for (auto _ : estado) {
        c.de.converteXMLSifen();
        benchmark::DoNotOptimize(c.de.xmlSifen);
    }
}
void BM_LeitorDaRequisicao100(benchmark::State& estado) {
    Cenario c;
    std::string envio = c.de.documentoSaida->jContext()["EnvioPY"].dump();
    for (auto _ : estado) {
        LayoutIntegracionKovrena leitor(envio.c_str());
        benchmark::DoNotOptimize(leitor.isAuthorized());
    }
}

// The reader as the writer uses it: over the DE's parsed document, in place.
void BM_LeitorNoDocumento100(benchmark::State& estado) {
    Cenario c;
    const nlohmann::json& envio = c.de.documentoSaida->valorJSON()["EnvioPY"];
    for (auto _ : estado) {
        LayoutIntegracionKovrena leitor(envio);
        benchmark::DoNotOptimize(leitor.isAuthorized());
    }
}

// The QR step alone, over the XML written once (in contingency it puts the
// QR group in): from the writer's text, or through the parse of a text
// whose DE place is not known.
void qrSozinho(benchmark::State& estado, int tipoEmision, bool parse) {
    Cenario c;
    c.de.converteXMLSifen();
    std::string xml = c.de.xmlSifen ? c.de.xmlSifen : "";
    DE::FaixaDE faixa = c.de.faixaDE;
    for (auto _ : estado) {
        estado.PauseTiming();
        free(c.de.xmlSifen);
        c.de.xmlSifen = strdup(xml.c_str());
        c.de.faixaDE = parse ? DE::FaixaDE() : faixa;
        if (!parse) c.de.faixaDE.texto = c.de.xmlSifen;
        c.de.tipoEmision = tipoEmision;
        estado.ResumeTiming();
        c.de.calcula_qrcode(c.de.documentoSaida);
    }
}
void BM_QRSozinhoNormal(benchmark::State& estado) { qrSozinho(estado, 1, false); }
void BM_QRSozinhoContingencia(benchmark::State& estado) { qrSozinho(estado, 9, false); }
void BM_QRSozinhoNormalPeloParse(benchmark::State& estado) { qrSozinho(estado, 1, true); }
void BM_QRSozinhoContingenciaPeloParse(benchmark::State& estado) { qrSozinho(estado, 9, true); }

// The schema step alone, on the DE the writer made: the parse of its text
// and the validation against the built-in SIFEN v150 schema (compiled once
// per process, its validation contexts pooled), for one item and for 100.
void esquema(benchmark::State& estado, int itens) {
    Cenario c(itens);
    c.de.converteXMLSifen();
    if (!c.ok || c.de.codigoErro() != 0 || !c.de.xmlSifen) {
        estado.SkipWithError(c.de.mensagemErro());
        return;
    }
    for (auto _ : estado) {
        if (c.de.validaEsquemaSifen() != 0) {
            estado.SkipWithError(c.de.mensagemErro());
            break;
        }
    }
    estado.counters["bytes_xml"] = (double)strlen(c.de.xmlSifen);
}
void BM_EsquemaDE1Item(benchmark::State& estado) { esquema(estado, 1); }
void BM_EsquemaDE100Itens(benchmark::State& estado) { esquema(estado, 100); }

// The debug copy of the XML, as the writer leaves it after each build.
void BM_CopiaDepuracao(benchmark::State& estado) {
    Cenario c;
    c.de.converteXMLSifen();
    std::string xml = c.de.xmlSifen ? c.de.xmlSifen : "";
    for (auto _ : estado) nfe_xml::gravaCopiaDepuracao("ultimoDocConvertidoNFCe.xml", xml.c_str());
}

// The writer with the XML made as a libxml2 tree and canonicalised, as it
// was before it wrote the text itself (kept as the tests' reference).
void BM_DEXmlSifenPelaArvore(benchmark::State& estado) {
    Cenario c;
    escritaXMLSifenPorArvore = true;
    for (auto _ : estado) {
        c.de.converteXMLSifen();
        benchmark::DoNotOptimize(c.de.xmlSifen);
    }
    escritaXMLSifenPorArvore = false;
}

// One parse of the XML the writer makes, as the QR step and any reader do.
void BM_XmlReadMemoryDaSaida(benchmark::State& estado) {
    Cenario c;
    c.de.converteXMLSifen();
    std::string xml = c.de.xmlSifen ? c.de.xmlSifen : "";
    for (auto _ : estado) {
        xmlDocPtr doc = xmlReadMemory(xml.data(), (int)xml.size(), "DE.xml", nullptr, XML_PARSE_NONET);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
}

}  // namespace

BENCHMARK(BM_DEXmlSifenQRNormal)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DEXmlSifenQRContingencia)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_EsquemaDE1Item)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_EsquemaDE100Itens)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DEXmlSifenSemQR)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LeitorDaRequisicao100)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LeitorNoDocumento100)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_QRSozinhoNormal)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_QRSozinhoContingencia)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_QRSozinhoNormalPeloParse)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_QRSozinhoContingenciaPeloParse)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CopiaDepuracao)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DEXmlSifenPelaArvore)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_XmlReadMemoryDaSaida)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
