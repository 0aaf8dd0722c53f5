/*
 * Supplies a ready invoice request and the code tables that go with it. fatura builds the JSON,
 * and escreveTabelas puts six table files in a directory through a writer the caller passes in.
 * The two belong together: currency, country, department, district, city and unit codes in the
 * request have their rows in the tables, so a code changed on one side needs its row on the other.
 */
#ifndef KOVRENA_TESTS_SIFEN_REQUISICAO_DE_H
#define KOVRENA_TESTS_SIFEN_REQUISICAO_DE_H

#include <string>

#include <nlohmann/json.hpp>

// A cash invoice (type 1) of one item with 10% IVA, in guaraníes: a request
// the pre-validation and the writer accept with the tables below. No number:
// the sequence gives it.
namespace requisicao_de {

// Returns a new object on each call, so a test can alter its copy freely. The amounts agree with
// each other: 110000 with 10% IVA included is 110000 / 1.1 = 100000 of base plus 10000 of tax.
// With a single item, Totales and the payment repeat its figures, so a new price must be carried
// to all three places. The names and the item description hold '&', angle brackets, an entity and
// a CDATA mark, which a writer has to escape to keep the XML well formed.
inline nlohmann::json fatura() {
    using nlohmann::json;
    // json::array marks the one-element lists because the library chooses between object and array
    // from the shape of the braces. Both RUCs carry their modulo 11 check digit, with weights 2,
    // 3, 4 and so on from the right: 80069563 sums to 197, remainder 10, digit 11 - 10 = 1;
    // 80012345 sums to 122, remainder 1, digit 0.
    return json{
        {"EnvioPY",
         {{"IdDocumento",
           {{"NumVersion", "150"},
            {"CodTipoEmision", "1"},
            {"CodTipoDocumento", "1"},
            {"NumTimbrado", "12345678"},
            {"FechInicioTimbrado", "2024-01-01"},
            {"CodEstablecimiento", "001"},
            {"CodPuntoExpedicion", "001"},
            {"DescSerie", ""},
            {"FechEmision", "2026-12-14T10:11:12"},
            {"CodTipoTransacion", "1"},
            {"CodTipoImpuesto", "1"},
            {"CodMonedaOperacion", "PYG"}}},
          {"Emisor",
           {{"NumRUCEmisor", "80069563"},
            {"NumRucDigitoVerificadorEmisor", "1"},
            {"CodTipoContribuyenteEmisor", "2"},
            {"DescNombreEmisor", "Comercial A & B <Sociedad>"},
            {"DescDirecionEmisor", "Avda. Mariscal Lopez"},
            {"NumNumeroCasaEmisor", "1234"},
            {"CodDepartamentoEmisor", "1"},
            {"CodDistritoEmisor", "1"},
            {"CodCiudadEmisor", "1"},
            {"NumTelefonoEmisor", "021123456"},
            {"DescCorreoEmisor", "ventas@ejemplo.com.py"}}},
          {"Receptor",
           {{"CodNaturalezaReceptor", "1"},
            {"CodTipoOperacionReceptor", "1"},
            {"CodPaisReceptor", "PRY"},
            {"CodTipoContribuyenteReceptor", "2"},
            {"NumRUCReceptor", "80012345"},
            {"NumDigitoVerificadorRUCReceptor", "0"},
            {"DescNombreReceptor", "Cliente &amp; Hijos"}}},
          {"DatosEspecificosDocumento", {{"DatosFacturaElectronica", {{"CodTipoIndicadorPresencia", "1"}}}}},
          {"DatosPago",
           {{"CodCondicionOperacion", "1"},
            {"DatosTipoPagoContado", json::array({{{"CodTipoPago", "1"}, {"MonPago", "110000"}, {"CodMoneda", "PYG"}}})}}},
          {"DatosItem",
           json::array({{{"DescCodigoInternoItem", "A-1"},
                         {"DescDescripcionItem", "Producto <![CDATA[x]]>"},
                         {"CodUnidadMedidaItem", "77"},
                         {"NumCantidadItem", "1"},
                         {"DatosValorItem",
                          {{"MonPrecioUnitarioItem", "110000"},
                           {"MonTotalBrutoOperacionItem", "110000"},
                           {"DatosValorRestaItem", {{"MonDescuentoItem", "0"}, {"MonValorTotal", "110000"}}}}},
                         {"DatosIvaItem",
                          {{"CodAfectacionTributariaItem", "1"},
                           {"NumProporcionGravadaIVA", "100"},
                           {"NumTasaIVA", "10"},
                           {"MonBaseGravadaIVA", "100000"},
                           {"MonLiquidacionIVA", "10000"}}}}})},
          {"Totales",
           {{"MonSubtotalExento", "0"},
            {"MonSubtotalExonerado", "0"},
            {"MonSubTotalIVA5", "0"},
            {"MonSubTotalIVA10", "110000"},
            {"MonTotalOperacion", "110000"},
            {"MonTotalDescuento", "0"},
            {"MonTotalDescuentoGlobalItem", "0"},
            {"MonTotalAnticipoItem", "0"},
            {"MonTotalAnticipoGlobalItem", "0"},
            {"NumPorcentajeDescuentos", "0"},
            {"MonAnticipo", "0"},
            {"MonTotalRedondeos", "0"},
            {"MonTotalGeneral", "110000"},
            {"MonLiquidacionIVA5", "0"},
            {"MonLiquidacionIVA10", "10000"},
            {"MonTotalLiquidacionIVA", "10000"},
            {"MonBaseGravadaIVA5", "0"},
            {"MonBaseGravadaIVA10", "100000"},
            {"MonTotalBaseImponibleIVA", "100000"}}}}}};
}

// The code tables the request needs, as the cloud's table downloads leave
// them in the base directory (base ends with '/').
template <class Escreve>
void escreveTabelas(const std::string& base, Escreve escreve) {
    // escreve is called with the full path and then the content. DsaTipo and DsaCodigo together
    // pick a row, since the same code recurs under many types. Some rows go beyond the invoice as
    // fatura gives it, such as contingency and the buyer who is not a taxpayer, so a test can
    // switch to those cases without writing the tables again.
    escreve(base + "TabelaCodigosDescricoes.json", R"J([
 {"DsaTipo":33,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Normal"},
 {"DsaTipo":33,"DsaCodigo":"2","DsaCodAuxiliar":"","DsaDescricao":"Contingencia"},
 {"DsaTipo":25,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Factura electrónica"},
 {"DsaTipo":23,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Venta de mercadería"},
 {"DsaTipo":24,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"IVA"},
 {"DsaTipo":27,"DsaCodigo":"2","DsaCodAuxiliar":"","DsaDescricao":"Persona Jurídica"},
 {"DsaTipo":20,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"contribuyente"},
 {"DsaTipo":36,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"B2B"},
 {"DsaTipo":18,"DsaCodigo":"2","DsaCodAuxiliar":"","DsaDescricao":"Persona Jurídica"},
 {"DsaTipo":17,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Cédula paraguaya"},
 {"DsaTipo":20,"DsaCodigo":"2","DsaCodAuxiliar":"","DsaDescricao":"no contribuyente"},
 {"DsaTipo":36,"DsaCodigo":"2","DsaCodAuxiliar":"","DsaDescricao":"B2C"},
 {"DsaTipo":26,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Operación presencial"},
 {"DsaTipo":15,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Contado"},
 {"DsaTipo":14,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Efectivo"},
 {"DsaTipo":40,"DsaCodigo":"77","DsaCodAuxiliar":"UNI","DsaDescricao":"UNI"},
 {"DsaTipo":8,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Gravado IVA"}
])J");
    // PYG serves both the operation currency and the currency of the cash payment in fatura.
    escreve(base + "TabelaMonedas.json", R"J([{"MdaCodigo":"PYG","MdaDescricao":"Guarani","MdaSequencial":1}])J");
    escreve(base + "TabelaPaises.json", R"J([{"PaisCodigo":"PRY","PaisDescricao":"Paraguay"}])J");
    // The department, district and city codes are JSON numbers, while the request carries them as
    // strings: "1" there has to meet 1 here.
    escreve(base + "TabelaDepartamentos.json", R"J([{"DepCodigo":1,"DepDescricao":"CAPITAL"}])J");
    // The J delimiter is needed: the text has a closing parenthesis followed by a quote, which
    // would end a plain raw string.
    escreve(base + "TabelaDistritos.json", R"J([{"DisCodigo":1,"DisDescricao":"ASUNCION (DISTRITO)"}])J");
    escreve(base + "TabelaCiudades.json", R"J([{"CidCodigo":1,"CidDescricao":"ASUNCION (CIUDAD)"}])J");
}

}  // namespace requisicao_de

#endif
