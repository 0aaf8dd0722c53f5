// The Paraguayan request reader over a 1,000-item and a 5-item request, code
// tables of realistic size included, against nlohmann::json::parse of the
// same text.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdio.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "ambiente_bench.h"
#include "sifen/layout_integracion_kovrena.h"

namespace {

// Generates a request of a chosen number of items and times two ways of reading it: constructing
// the library's reader and parsing with nlohmann::json. Both benchmarks call the same generator
// with the same item counts, so their times compare on identical text. The reader's side first
// writes the code tables into a temporary installation, and it also reports how much heap one live
// reader holds relative to the text.
std::string requisicao(int itens) {
    std::string r = R"({"IdDocumento":{"NumVersion":150,"CodTipoEmision":"1","CodTipoDocumento":"1",)"
                    R"("CodMonedaOperacion":"P7","CodTipoTransacion":"1"},)"
                    R"("Emisor":{"DescNombreEmisor":"Kovrena","CodCiudadEmisor":"5999","CodDepartamentoEmisor":"11"},)"
                    R"("Receptor":{"CodPaisReceptor":"P200","DescNombreReceptor":"Cliente"},)"
                    R"("DatosPago":{"CodCondicionOperacion":"1","DatosTipoPagoContado":[{"CodTipoPago":"1","MonPago":"1000"}]},)"
                    R"("DatosItem":[)";
    // The comma goes before each item but the first, so the array stays valid JSON even when itens
    // is 0.
    for (int i = 0; i < itens; i++) {
        // The codes repeat in cycles so that lookups hit different table entries: the unit is A39
        // for i = 0, A96 for i = 1, A951 for i = 16 and A39 again for i = 17, while the country
        // runs from P0 to P249.
        r += (i ? "," : "") + std::string(R"({"DescCodigoInternoItem":"PROD)") + std::to_string(i) +
             R"(","DescDescripcionItem":"Producto de prueba número )" + std::to_string(i) +
             R"(","CodUnidadMedidaItem":"A)" + std::to_string(39 + 57 * (i % 17)) +
             R"(","NumCantidadItem":"1.5","CodPaisOrigen":"P)" + std::to_string(i % 250) +
             R"(","DatosValorItem":{"MonPrecioUnitarioItem":"1500.00","MonTotalBrutoOperacionItem":"2250.00",)"
             R"("DatosValorRestaItem":{"MonDescuentoItem":"0","MonValorTotal":"2250.00"}},)"
             R"("DatosIvaItem":{"CodAfectacionTributariaItem":"1","NumProporcionGravadaIVA":"100","NumTasaIVA":"10",)"
             R"("MonBaseGravadaIVA":"2045.45","MonLiquidacionIVA":"204.55","MonBaseExenta":"0"}})";
    }
    // The grand total is fixed text: 1000 items at 2250.00 make 2250000.
    return r + R"(],"Totales":{"MonTotalGeneral":"2250000"}})";
}

struct Preparo {
    InstalacaoBench instalacao;
    // The member instalacao is constructed before this body runs, so its base folder can be used
    // here.
    Preparo() { escreveTabelasParaguai(instalacao.pasta.base); }
};

void BM_LeitorSifen(benchmark::State& estado) {
    Preparo p;
    const std::string texto = requisicao((int)estado.range(0));
    // Heap held by one reader (tables shared with the cache excluded: they
    // are loaded once before), measured outside the timed loop.
    size_t retido = 0;
    {
        // This reader stays alive during both heap readings, so its own memory cancels out of the
        // difference.
        LayoutIntegracionKovrena aquece(texto.c_str());
        size_t antes = mallinfo2().uordblks;
        LayoutIntegracionKovrena leitor(texto.c_str());
        // Read while leitor is still in scope; after its destructor the difference would no longer
        // show what it holds.
        retido = mallinfo2().uordblks - antes;
    }
    for (auto _ : estado) {
        // Construction and destruction both fall inside the timed pass.
        LayoutIntegracionKovrena leitor(texto.c_str());
        if (!leitor.isAuthorized()) estado.SkipWithError("not authorized");
        benchmark::DoNotOptimize(leitor.layout.DatosItem.length());
    }
    estado.counters["bytes_texto"] = (double)texto.size();
    // Heap bytes per byte of text: 300000 held for a 100000-byte request gives 3.
    estado.counters["heap_leitor_x_texto"] = (double)retido / (double)texto.size();
}
BENCHMARK(BM_LeitorSifen)->Arg(1000)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_ParseNlohmann(benchmark::State& estado) {
    const std::string texto = requisicao((int)estado.range(0));
    for (auto _ : estado) {
        // The parsed value dies at the end of the pass, so freeing it is timed too, as with the
        // reader above.
        nlohmann::json j = nlohmann::json::parse(texto);
        benchmark::DoNotOptimize(j.size());
    }
}
BENCHMARK(BM_ParseNlohmann)->Arg(1000)->Arg(5)->Unit(benchmark::kMillisecond);

}  // namespace
