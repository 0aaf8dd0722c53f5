// The DE's own work for a one-item document in normal emission: identification
// (no number taken), CDC and QR address. Apart: the number hand-out (a
// reservation with its disk sync), the settings reads a build makes (each
// opens the settings database) and the contingency insertion of the QR. The
// DE's own work is BM_DEIdentificacaoCDCQR less BM_DEParseRequisicao and
// BM_DELeiturasConfiguracao.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ambiente_bench.h"
#include "config/chaves_configuracao.h"
#include "config/configura.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/documento_json.h"
#include "sifen/de.h"

namespace {

const char* const REQUISICAO =
    R"({"EnvioPY":{"IdDocumento":{"CodTipoDocumento":"1","NumTimbrado":"12345678","CodEstablecimiento":"001",)"
    R"("CodPuntoExpedicion":"001","NumDocumento":"6","FechEmision":"2024-05-06T10:11:12","CodTipoEmision":"1"},)"
    R"("Emisor":{"NumRUCEmisor":"80069563","NumRucDigitoVerificadorEmisor":"1","CodTipoContribuyenteEmisor":"1"},)"
    R"("Receptor":{"NumDocumentoIdentidadReceptor":"1234567"},"DatosItem":[{"DescDescripcionItem":"x"}],)"
    R"("Totales":{"MonTotalGeneral":"150000","MonTotalLiquidacionIVA":"13636.36363636"}}})";

struct Cenario {
    Empresa empresa;
    explicit Cenario(bool numerar) {
        geral.inicializa();
        geral.configuracao->GravaParametro("AUTO_INCREMENTO", numerar ? "1" : "0");
        snprintf(empresa.COD_ESTABLECIMIENTO, sizeof(empresa.COD_ESTABLECIMIENTO), "001");
        snprintf(empresa.NUM_RUC_DV, sizeof(empresa.NUM_RUC_DV), "1");
        snprintf(empresa.CSCSEFAZ, sizeof(empresa.CSCSEFAZ), "ABCD0000000000000000000000000000");
        empresa.IDTOKENCSCSEFAZ = 1;
        empresa.AMBIENTE = 2;
        geral.empresa = &empresa;
    }
    ~Cenario() { geral.empresa = nullptr; }
};

std::string rDE(const char* cdc) {
    return std::string("<rDE xmlns=\"http://ekuatia.set.gov.py/sifen/xsd\"><dVerFor>150</dVerFor><DE Id=\"") + cdc +
           "\"><dDVId>4</dDVId><gDatGralOpe><dFeEmiDE>2024-05-06T10:11:12</dFeEmiDE></gDatGralOpe></DE></rDE>";
}

void executa(benchmark::State& state, int tipoEmision, bool numerar) {
    InstalacaoBench instalacao;
    Cenario cenario(numerar);
    for (auto _ : state) {
        DE de;
        DocumentoJSON json(REQUISICAO);
        if (numerar) de.novoDocumento();
        if (de.numeraEPreencheDadosNF(&json, 1) != 1 || de.calculaCDC() != 0) {
            state.SkipWithError("identificacao falhou");
            break;
        }
        de.xmlSifen = strdup(rDE(de.cdc).c_str());
        de.tipoEmision = tipoEmision;
        de.calcula_qrcode(&json);
        benchmark::DoNotOptimize(de.urlQrCode[0]);
    }
}

void BM_DEIdentificacaoCDCQR(benchmark::State& state) { executa(state, 1, false); }
// The request parse alone, to be taken off the figures above.
void BM_DEParseRequisicao(benchmark::State& state) {
    for (auto _ : state) {
        DocumentoJSON json(REQUISICAO);
        benchmark::DoNotOptimize(json.dados());
    }
}
// Identification and CDC alone (no QR).
void BM_DEIdentificacaoCDC(benchmark::State& state) {
    InstalacaoBench instalacao;
    Cenario cenario(false);
    for (auto _ : state) {
        DE de;
        DocumentoJSON json(REQUISICAO);
        de.numeraEPreencheDadosNF(&json, 1);
        de.calculaCDC();
        benchmark::DoNotOptimize(de.cdc[0]);
    }
}
// The settings one build reads, each once: two by the identification, the
// QR address by calcula_qrcode.
void BM_DELeiturasConfiguracao(benchmark::State& state) {
    InstalacaoBench instalacao;
    Cenario cenario(false);
    for (auto _ : state) {
        Configura* c = geral.configuracao;
        benchmark::DoNotOptimize(c->ParametroValorNum("AUTO_RELLENAR", 1));
        benchmark::DoNotOptimize(c->ParametroValorNum("AUTO_INCREMENTO", 1));
        char* url = valorChaveTexto(c, "URL_QRCODE_DE_TESTE");
        benchmark::DoNotOptimize(url);
        free(url);
    }
}
void BM_DEContingenciaQR(benchmark::State& state) { executa(state, 9, false); }
void BM_DEComNumero(benchmark::State& state) { executa(state, 1, true); }

}  // namespace

BENCHMARK(BM_DEIdentificacaoCDCQR)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DEParseRequisicao)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DEIdentificacaoCDC)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DELeiturasConfiguracao)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DEContingenciaQR)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DEComNumero)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
