// Writes the reference of the Paraguayan EnvioPY request (docs/layout_envio_py.md)
// from the field lists the request's reader is made of
// (sifen/layout_integracion_kovrena.h): gera_layout_envio_py [file]
// (default: stdout). The groups' places in the request are the reader's;
// the keys it reads are the lists' own, so the reference cannot drift from
// them (a test checks both ways).
#include <stdio.h>

#include <string>

#include "sifen/layout_integracion_kovrena.h"

namespace {

std::string texto;

std::string fonteDescricao(FonteDescricao f, int tipo, const char* desc) {
    const std::string d = std::string("`") + desc + "`";
    const std::string secao = "section " + std::to_string(tipo) + " of `TabelaCodigosDescricoes.json`";
    switch (f) {
        case FonteDescricao::Tipo: return d + " from " + secao;
        case FonteDescricao::Moneda: return d + " from `TabelaMonedas.json`";
        case FonteDescricao::Pais: return d + " from `TabelaPaises.json`";
        case FonteDescricao::Departamento: return d + " from `TabelaDepartamentos.json`";
        case FonteDescricao::Distrito: return d + " from `TabelaDistritos.json`";
        case FonteDescricao::Ciudad: return d + " from `TabelaCiudades.json`";
        case FonteDescricao::TipoEmision: return d + " of code 1 (normal emission), whatever was sent";
        case FonteDescricao::TipoDocumento:
            return d + " from " + secao + "; a leading 1 to 8 is read as that number (\"01\" is 1)";
        case FonteDescricao::Tarjeta: return d + " from " + secao + "; with code 99 the request's own `" + desc + "` first";
        case FonteDescricao::UnidadMedida:
            return d + " from " + secao + ", by code, else by abbreviation (the DE carries the table's code)";
        case FonteDescricao::CaracteristicaCarga:
            return d + " from the fixed list 1 cold chain, 2 dangerous goods, 3 other";
        case FonteDescricao::Sempre: return d + " from " + secao + " (empty for an empty code)";
    }
    return d;
}

struct Linhas {
    std::string corpo;
    void valor(const char* nome) { corpo += std::string("| `") + nome + "` | text, as sent |\n"; }
    void codigo(const char* nome, const char* desc, FonteDescricao f, int tipo) {
        corpo += std::string("| `") + nome + "` | code; the library fills " + fonteDescricao(f, tipo, desc) + " |\n";
    }
};

#define GERA_V(m) l.valor(#m);
#define GERA_C(m, d, f, t) l.codigo(#m, #d, FonteDescricao::f, t);

// One group: its place in the request, whether it is a list, and its keys.
#define GRUPO(caminho, lista, campos, nota)                                                   \
    do {                                                                                      \
        Linhas l;                                                                             \
        campos(GERA_V, GERA_C) texto += std::string("\n## `") + caminho + "`\n\n";            \
        texto += lista ? "A list: an array of objects (an object's member values, in the "    \
                         "order of their names, or a single value, are read as its entries)." \
                       : "An object.";                                                        \
        texto += std::string(nota) + "\n\n| key | what it is |\n|---|---|\n" + l.corpo;       \
    } while (0)

// Keys read or written outside the reader's lists.
struct Extra {
    const char* caminho;
    const char* nome;
    const char* significado;
};
const Extra EXTRAS[] = {
    {"EnvioPY/IdDocumento", "NumDocumento",
     "the DE number (7 digits); absent, the library takes the next of the sequence and writes it"},
    {"EnvioPY/IdDocumento", "DescCDC", "written by the library: the DE's CDC (44 digits)"},
    {"EnvioPY/IdDocumento", "NumCodigoSeguridad", "written by the library: the security code inside the CDC"},
    {"EnvioPY/IdDocumento", "NumDigitoVerificador", "written by the library: the CDC's check digit"},
    {"EnvioPY/IdDocumento", "HusoFech", "written by the library: the company's UTC offset"},
    {"EnvioPY/IdDocumento", "FechFirma", "written by the library: the moment of signature (the emission's)"},
    {"EnvioPY/Emisor", "NumRUCEmisor",
     "the issuer's RUC without check digit, 1 to 8 digits; absent, the setting `RUC`; it picks the company"},
    {"EnvioPY/Emisor", "NumRucDigitoVerificadorEmisor", "the RUC's check digit (one digit); absent, the company's"},
};

}  // namespace

int main(int argc, char** argv) {
    texto =
        "<!-- Generated from the field lists of sifen/layout_integracion_kovrena.h by "
        "scripts/gera_layout_envio_py.cpp:\n"
        "     cmake --build build --target layout_envio_py_md. Do not edit by hand. -->\n"
        "# The EnvioPY request (Paraguay)\n\n"
        "A Paraguayan DE is asked for with `KovrenaFramework_Emitir` (or `EmiteDocumento`) and a JSON object\n"
        "whose one member `EnvioPY` holds the groups below (`examples/de_factura.json` is one). Each key is\n"
        "read as text: a string as it is, a number as written. A key that is absent stays absent in the DE; a\n"
        "code key names an entry of the service's code tables (downloaded into the base directory), and the\n"
        "library writes the entry's description into the description key named, whatever the request gave\n"
        "there. Keys not listed here are not read. The library's checks of the values (and their refusals,\n"
        "naming the key) are in docs/respostas.md; the reply in docs/operacoes/emitir.md.\n";
    GRUPO("EnvioPY/IdDocumento", false, KOVRENA_CAMPOS_IdDocumento, "");
    GRUPO("EnvioPY/Emisor", false, KOVRENA_CAMPOS_Emisor,
          " The issuer's economic activities come from the company register, not from the request.");
    GRUPO("EnvioPY/Emisor/ResponsableEmisionDE", false, KOVRENA_CAMPOS_ResponsableEmisionDE, "");
    GRUPO("EnvioPY/Receptor", false, KOVRENA_CAMPOS_Receptor, "");
    GRUPO("EnvioPY/DatosEspecificosDocumento/DatosFacturaElectronica", false, KOVRENA_CAMPOS_DatosFacturaElectronica,
          " For an electronic invoice (CodTipoDocumento 1).");
    GRUPO("EnvioPY/DatosEspecificosDocumento/ComprasPublicas", false, KOVRENA_CAMPOS_ComprasPublicas, "");
    GRUPO("EnvioPY/DatosEspecificosDocumento/DatosFacturaImportacion", false, KOVRENA_CAMPOS_DatosFacturaImportacion,
          " `CodPaisDespachante` is not looked up: the request gives its description.");
    GRUPO("EnvioPY/DatosEspecificosDocumento/DatosFacturaExportacion", false, KOVRENA_CAMPOS_DatosFacturaExportacion,
          "");
    GRUPO("EnvioPY/DatosEspecificosDocumento/DatosAutoFactura", false, KOVRENA_CAMPOS_DatosAutoFactura,
          " For a self-invoice (CodTipoDocumento 4).");
    GRUPO("EnvioPY/DatosEspecificosDocumento/DatosNotaCreditoDebito", false, KOVRENA_CAMPOS_DatosNotaCreditoDebito,
          " For a credit or debit note (CodTipoDocumento 5 or 6).");
    GRUPO("EnvioPY/DatosEspecificosDocumento/DatosNotaRemision", false, KOVRENA_CAMPOS_DatosNotaRemision,
          " For a remission note (CodTipoDocumento 7).");
    GRUPO("EnvioPY/DatosPago", false, KOVRENA_CAMPOS_DatosPago, "");
    GRUPO("EnvioPY/DatosPago/DatosTipoPagoContado", true, KOVRENA_CAMPOS_ItemDatosTipoPagoContado,
          " One entry per payment.");
    GRUPO("EnvioPY/DatosPago/DatosTipoPagoContado/PagoTarjeta", false, KOVRENA_CAMPOS_PagoTarjeta,
          " Inside a payment entry.");
    GRUPO("EnvioPY/DatosPago/DatosTipoPagoContado/PagoCheque", false, KOVRENA_CAMPOS_PagoCheque,
          " Inside a payment entry.");
    GRUPO("EnvioPY/DatosPago/DatosPagoCredito", false, KOVRENA_CAMPOS_DatosPagoCredito, "");
    GRUPO("EnvioPY/DatosPago/DatosPagoCredito/DatosPagoCredito", true, KOVRENA_CAMPOS_ItemDatosCuotas,
          " The instalments, one entry each.");
    GRUPO("EnvioPY/DatosItem", true, KOVRENA_CAMPOS_ItemDatosItem, " One entry per item.");
    GRUPO("EnvioPY/DatosItem/DatosValorItem", false, KOVRENA_CAMPOS_DatosValorItem, " Inside an item.");
    GRUPO("EnvioPY/DatosItem/DatosValorItem/DatosValorRestaItem", false, KOVRENA_CAMPOS_DatosValorRestaItem,
          " Inside an item's DatosValorItem.");
    GRUPO("EnvioPY/DatosItem/DatosIvaItem", false, KOVRENA_CAMPOS_DatosIvaItem, " Inside an item.");
    GRUPO("EnvioPY/DatosItem/DatosRastreo", false, KOVRENA_CAMPOS_DatosRastreo, " Inside an item.");
    GRUPO("EnvioPY/DatosComplementariosComerciales/DatosVehiculosNuevos", false, KOVRENA_CAMPOS_DatosVehiculosNuevos,
          "");
    GRUPO("EnvioPY/DatosComplementariosComerciales/DatosEnergiaElectrica", false,
          KOVRENA_CAMPOS_DatosEnergiaElectrica, "");
    GRUPO("EnvioPY/DatosComplementariosComerciales/DatosSeguros", false, KOVRENA_CAMPOS_DatosSeguros, "");
    GRUPO("EnvioPY/DatosComplementariosComerciales/DatosSeguros/DatosSegurosPoliza", true,
          KOVRENA_CAMPOS_ItemDatosSegurosPoliza, " One entry per policy.");
    GRUPO("EnvioPY/DatosComplementariosComerciales/DatosSupermercado", false, KOVRENA_CAMPOS_DatosSupermercado, "");
    GRUPO("EnvioPY/DatosComplementariosComerciales/DatosAdicionales", false, KOVRENA_CAMPOS_DatosAdicionales, "");
    GRUPO("EnvioPY/DatosComplementariosComerciales/DatosAdicionales/FechasVencimiento", true,
          KOVRENA_CAMPOS_ItemFechasVencimiento, " One entry per due date.");
    GRUPO("EnvioPY/DatosTransporte", false, KOVRENA_CAMPOS_DatosTransporte, "");
    GRUPO("EnvioPY/DatosTransporte/DatosTransporteSalida", false, KOVRENA_CAMPOS_DatosTransporteSalida, "");
    GRUPO("EnvioPY/DatosTransporte/DatosTransporteEntrega", true, KOVRENA_CAMPOS_ItemDatosTransporteEntrega,
          " One entry per delivery place.");
    GRUPO("EnvioPY/DatosTransporte/DatosTransporteVehiculo", true, KOVRENA_CAMPOS_ItemDatosTransporteVehiculo,
          " One entry per vehicle.");
    GRUPO("EnvioPY/DatosTransporte/DatosTransporteTransportista", false, KOVRENA_CAMPOS_DatosTransporteTransportista,
          " The nationality and identity-document codes carry their descriptions in the keys that follow them.");
    GRUPO("EnvioPY/Totales", false, KOVRENA_CAMPOS_Totales, "");
    GRUPO("EnvioPY/DatosComercialesGeneral", false, KOVRENA_CAMPOS_DatosComercialesGeneral, "");
    GRUPO("EnvioPY/DatosComercialesGeneral/DatosCargaGeneral", false, KOVRENA_CAMPOS_DatosCargaGeneral, "");
    GRUPO("EnvioPY/DocumentosAsociados", true, KOVRENA_CAMPOS_ItemDocumentosAsociados,
          " One entry per associated document.");
    texto += "\n## Keys read or written outside these groups' lists\n\n| group | key | what it is |\n|---|---|---|\n";
    for (const Extra& e : EXTRAS)
        texto += std::string("| `") + e.caminho + "` | `" + e.nome + "` | " + e.significado + " |\n";

    FILE* f = argc > 1 ? fopen(argv[1], "wb") : stdout;
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    bool ok = fwrite(texto.data(), 1, texto.size(), f) == texto.size();
    if (f != stdout) ok = fclose(f) == 0 && ok;
    return ok ? 0 : 1;
}
