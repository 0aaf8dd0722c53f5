/*
 * Reads one broad request and compares the whole resulting layout, member by member, with a list
 * written out by hand. The request goes through LayoutIntegracionKovrena into ListagemLayout, and
 * the expected lines are built in the same order by adding literal lines and, through nulos, runs
 * of members that must be null. Since the two vectors are compared as a whole, a missing, extra or
 * moved line fails the test, so a new member of the layout needs its line at the right place here.
 */
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "teste_layout.h"

namespace {

using Linhas = std::vector<std::string>;

// Holds irregular input on purpose for the expectations below: numbers where other fields use
// text, codes with leading zeros, codes without a table entry, an escaped quote, and keys that the
// reader does not take from where they stand. CodigoObligacionAfectada is sent directly in
// IdDocumento and FechFirma appears nowhere in the expected listing.
const char* const kRequisicaoCompleta = R"({
 "IdDocumento":{"NumVersion":150,"CodTipoEmision":"2","CodTipoDocumento":"01","NumTimbrado":"12560693",
  "CodEstablecimiento":"001","CodPuntoExpedicion":"001","NumDocumento":"0000123",
  "FechEmision":"2024-05-01T10:00:00","CodTipoTransacion":"1","CodTipoImpuesto":"1",
  "CodMonedaOperacion":"PYG","CodCondicionAticipo":"1","DescInformacionesDocumento":"Bar \"Sol\"",
  "CodigoObligacionAfectada":"1","FechFirma":"x"},
 "Emisor":{"CodTipoContribuyenteEmisor":"2","DescNombreEmisor":"Kovrena SA","DescDirecionEmisor":"Calle 1",
  "CodCiudadEmisor":"0001","CodDistritoEmisor":"1","CodDepartamentoEmisor":"05","CodTipoRegimenEmisor":"8",
  "ResponsableEmisionDE":{"CodResponsableGeneracionDE":"1","DescResponsableGeneracionDE":"Propio"}},
 "Receptor":{"CodNaturalezaReceptor":"1","CodTipoOperacionReceptor":"1","CodPaisReceptor":"PRY",
  "CodTipoContribuyenteReceptor":"2","NumRUCReceptor":"80000001","CodTipoDocumentoReceptor":"",
  "DescNombreReceptor":"Cliente"},
 "DatosEspecificosDocumento":{"DatosFacturaElectronica":{"CodTipoIndicadorPresencia":1}},
 "DatosPago":{"CodCondicionOperacion":"1","DatosTipoPagoContado":[
   {"CodTipoPago":"1","MonPago":"100.50","CodMoneda":"PYG"},
   {"CodTipoPago":"3","MonPago":1e16,"CodMoneda":"EUR","PagoTarjeta":{"CodTarjeta":"99","DescTarjeta":"Cabal"},
    "PagoCheque":{"NumCheque":"123"}}]},
 "DatosItem":[{"DescCodigoInternoItem":"A1","DescDescripcionItem":"Café","CodUnidadMedidaItem":"UNI",
   "NumCantidadItem":0.00005,"CodPaisOrigen":"XXX",
   "DatosValorItem":{"MonPrecioUnitarioItem":"1500","DatosValorRestaItem":{"MonDescuentoItem":"0"}},
   "DatosIvaItem":{"CodAfectacionTributariaItem":"1","NumTasaIVA":10}}],
 "Totales":{"MonSubTotalIVA10":"1500","MonSubtotalIVA5":"9"},
 "DocumentosAsociados":[{"CodTipoDocumentoAsociado":"1","NumCDCAsociado":"0144"}]
})";

TEST_F(TesteLayout, RequisicaoCompletaMembroAMembro) {
    LayoutIntegracionKovrena leitor(kRequisicaoCompleta);
    ASSERT_TRUE(leitor.isAuthorized());
    // Codes keep the text that was sent: city "0001" and department "05" are listed as such
    // although they are found in the tables. CodTipoDocumento is the exception, with "01" listed
    // as 1. CodTipoEmision stays 2 but is described as "Normal". The empty
    // CodTipoDocumentoReceptor has no description line after it.
    Linhas e = {
        "IdDocumento/NumVersion=150", "IdDocumento/CodTipoEmision=2", "IdDocumento/DescTipoEmision=Normal",
        "IdDocumento/DescInformacionesDocumento=Bar \"Sol\"", "IdDocumento/DescInformacionesFisco=null",
        "IdDocumento/CodTipoDocumento=1", "IdDocumento/DescTipoDocumento=Factura electrónica",
        "IdDocumento/NumTimbrado=12560693", "IdDocumento/FechInicioTimbrado=null",
        "IdDocumento/CodEstablecimiento=001", "IdDocumento/CodPuntoExpedicion=001",
        "IdDocumento/NumDocumento=0000123", "IdDocumento/DescSerie=null",
        "IdDocumento/FechEmision=2024-05-01T10:00:00", "IdDocumento/CodTipoTransacion=1",
        "IdDocumento/DescTipoTransacion=Venta de mercadería", "IdDocumento/CodTipoImpuesto=1",
        "IdDocumento/DescTipoImpuesto=IVA", "IdDocumento/CodMonedaOperacion=PYG",
        "IdDocumento/DescMonedaOperacion=Guarani", "IdDocumento/CodCondicionTipoCambio=null",
        "IdDocumento/CodCondicionAticipo=1", "IdDocumento/DescCondicionAticipo=Anticipo Global",
        "IdDocumento/MonTipoCambioOperacion=null", "IdDocumento/CodSistemaFacturacion=null",
        "IdDocumento/ObligacionAfectada/CodigoObligacionAfectada=null",
        "Emisor/CodTipoContribuyenteEmisor=2", "Emisor/DescTipoContribuyenteEmisor=Persona Jurídica",
        "Emisor/DescNombreEmisor=Kovrena SA", "Emisor/DescNombreFantasiaEmisor=null",
        "Emisor/DescDirecionEmisor=Calle 1", "Emisor/NumNumeroCasaEmisor=null",
        "Emisor/DescComplementoEmisor=null", "Emisor/DescComplemento2Emisor=null",
        "Emisor/CodCiudadEmisor=0001", "Emisor/DescCiudadEmisor=ASUNCION (CIUDAD)",
        "Emisor/CodDistritoEmisor=1", "Emisor/DescDistritoEmisor=ASUNCION (DISTRITO)",
        "Emisor/CodDepartamentoEmisor=05", "Emisor/DescDepartamentoEmisor=CAAGUAZU",
        "Emisor/NumTelefonoEmisor=null", "Emisor/DescCorreoEmisor=null", "Emisor/DescNombreInternoEmisor=null",
        "Emisor/CodTipoRegimenEmisor=8", "Emisor/ResponsableEmisionDE/CodResponsableGeneracionDE=1",
        "Emisor/ResponsableEmisionDE/DescResponsableGeneracionDE=Propio",
        "Emisor/ResponsableEmisionDE/NumDocumentoResponsableGeneracionDE=null",
        "Emisor/ResponsableEmisionDE/DescNombreResponsableGeneracionDE=null",
        "Emisor/ResponsableEmisionDE/DescCargoResponsableGeneracionDE=null",
        "Receptor/CodNaturalezaReceptor=1", "Receptor/DescNaturalezaReceptor=contribuyente",
        "Receptor/CodTipoOperacionReceptor=1", "Receptor/DescTipoOperacionReceptor=B2B",
        "Receptor/CodPaisReceptor=PRY", "Receptor/DescPaisReceptor=Paraguay",
        "Receptor/CodTipoContribuyenteReceptor=2", "Receptor/DescTipoContribuyenteReceptor=Persona Jurídica",
        "Receptor/NumRUCReceptor=80000001", "Receptor/NumDigitoVerificadorRUCReceptor=null",
        "Receptor/CodTipoDocumentoReceptor=\"\"", "Receptor/NumDocumentoIdentidadReceptor=null",
        "Receptor/DescNombreReceptor=Cliente"};
    // No descriptions stand beside these department, district and city codes, because a null code
    // in this group produces none.
    nulos(e, "Receptor/", {"DescNombreFantasiaReceptor", "DescDireccionReceptor", "NumNumeroCasaReceptor",
                           "CodDepartamentoReceptor", "CodDistritoReceptor", "CodCiudadReceptor",
                           "NumTelefonoReceptor", "NumCelularReceptor", "DescCorreoReceptor",
                           "DescCodigoClienteReceptor"});
    // CodTipoIndicadorPresencia is sent as the number 1 and is both listed and described like the
    // text "1".
    e.insert(e.end(), {"DatosFacturaElectronica/CodTipoIndicadorPresencia=1",
                       "DatosFacturaElectronica/DescTipoIndicadorPresencia=Operación presencial",
                       "DatosFacturaElectronica/FechFuturaTransMercaderia=null", "DatosPago/CodCondicionOperacion=1",
                       "DatosPago/DescCondicionOperacion=Contado", "DatosTipoPagoContado#2",
                       "DatosTipoPagoContado[0]/CodTipoPago=1", "DatosTipoPagoContado[0]/DescTipoPago=Efectivo",
                       "DatosTipoPagoContado[0]/MonPago=100.50", "DatosTipoPagoContado[0]/CodMoneda=PYG",
                       "DatosTipoPagoContado[0]/DescMoneda=Guarani", "DatosTipoPagoContado[0]/MonTipoCambio=null"});
    // The card members that follow DescTarjeta, shared by both payments. CodTarjeta and
    // DescTarjeta are left out because they differ between the two and have to be added first.
    const std::initializer_list<const char*> tarjetaResto = {
        "DescRazonSocialProcesadoraTarjeta", "NumRUCProcesadoraTarjeta", "NumDigitoVerificadorRUCTarjeta",
        "CodFormaProcesamientoPago", "NumAprobacionPago", "DescNombreTitular", "NumUltimosDigitos"};
    // The first payment sends neither card nor cheque, yet both groups are listed with null
    // members. With a null CodTarjeta there is no DescTarjeta line, so the rest follows directly.
    nulos(e, "DatosTipoPagoContado[0]/PagoTarjeta/", {"CodTarjeta"});
    nulos(e, "DatosTipoPagoContado[0]/PagoTarjeta/", tarjetaResto);
    nulos(e, "DatosTipoPagoContado[0]/PagoCheque/", {"NumCheque", "DescBancoEmisor"});
    // The amount 1e16 is listed in full, a 1 with sixteen zeros and ".0", without an exponent. EUR
    // is not found and gives an empty description. Card code 99 keeps the text sent with it, since
    // that text is not empty.
    e.insert(e.end(), {"DatosTipoPagoContado[1]/CodTipoPago=3",
                       "DatosTipoPagoContado[1]/DescTipoPago=Tarjeta de crédito",
                       "DatosTipoPagoContado[1]/MonPago=10000000000000000.0", "DatosTipoPagoContado[1]/CodMoneda=EUR",
                       "DatosTipoPagoContado[1]/DescMoneda=\"\"", "DatosTipoPagoContado[1]/MonTipoCambio=null",
                       "DatosTipoPagoContado[1]/PagoTarjeta/CodTarjeta=99",
                       "DatosTipoPagoContado[1]/PagoTarjeta/DescTarjeta=Cabal"});
    nulos(e, "DatosTipoPagoContado[1]/PagoTarjeta/", tarjetaResto);
    // The cheque group was sent with its number only, so the bank is null. One item follows, and
    // its count line precedes its members.
    e.insert(e.end(), {"DatosTipoPagoContado[1]/PagoCheque/NumCheque=123",
                       "DatosTipoPagoContado[1]/PagoCheque/DescBancoEmisor=null", "DatosItem#1",
                       "DatosItem[0]/DescCodigoInternoItem=A1"});
    nulos(e, "DatosItem[0]/", {"NumPartidaArancelaria", "NumNCM", "DescDNCP", "DescDNCPe", "NumGTINProducto",
                               "NumGTINPaquete"});
    // The quantity 0.00005 also has to appear in plain decimals and not as 5e-05. The unit is
    // found by "UNI", while the country XXX has no entry and gives an empty description.
    e.insert(e.end(), {"DatosItem[0]/DescDescripcionItem=Café", "DatosItem[0]/CodUnidadMedidaItem=UNI",
                       "DatosItem[0]/DescUnidadMedidaItem=Unidad", "DatosItem[0]/NumCantidadItem=0.00005",
                       "DatosItem[0]/CodPaisOrigen=XXX", "DatosItem[0]/DescPaisOrigen=\"\""});
    nulos(e, "DatosItem[0]/", {"DescInformacionesAdicionalesItem", "CodDatosRelevanciaMercaderias",
                               "NumCantidadQuiebraoMerma", "NumPorcentajeQuiebraoMerma", "NumCDCAnticipo"});
    e.insert(e.end(), {"DatosItem[0]/DatosValorItem/MonPrecioUnitarioItem=1500"});
    nulos(e, "DatosItem[0]/DatosValorItem/", {"MonTipoCambioItem", "MonTotalBrutoOperacionItem"});
    // In the request this group is nested inside DatosValorItem, but it is listed beside it,
    // directly under the item. The value "0" is text like any other and is not treated as missing.
    e.insert(e.end(), {"DatosItem[0]/DatosValorRestaItem/MonDescuentoItem=0"});
    nulos(e, "DatosItem[0]/DatosValorRestaItem/",
          {"DescPorcentajeDescuento", "MonDescuentoGlobal", "MonAnticipoPrecioUnitario",
           "MonAnticipoPrecioUnitarioGlobal", "MonValorTotal", "MonValorTotalGuaranisItem",
           "DescPorcentajeDescuentoGlobal"});
    // NumTasaIVA is sent as the number 10 and is listed without a decimal part, unlike the large
    // amount above.
    e.insert(e.end(), {"DatosItem[0]/DatosIvaItem/CodAfectacionTributariaItem=1",
                       "DatosItem[0]/DatosIvaItem/DescAfectacionTributariaItem=Gravado IVA",
                       "DatosItem[0]/DatosIvaItem/NumProporcionGravadaIVA=null", "DatosItem[0]/DatosIvaItem/NumTasaIVA=10"});
    nulos(e, "DatosItem[0]/DatosIvaItem/", {"MonBaseGravadaIVA", "MonLiquidacionIVA", "MonBaseExenta"});
    // MonSubTotalIVA5 is null although the request has "MonSubtotalIVA5":"9": the key differs in
    // the case of one letter, and names are matched exactly.
    nulos(e, "Totales/", {"MonSubtotalExento", "MonSubtotalExonerado", "MonSubTotalIVA5"});
    e.push_back("Totales/MonSubTotalIVA10=1500");
    // With Totales present, its members that were not sent are listed as null, in the reader's
    // order and not alphabetically.
    nulos(e, "Totales/",
          {"MonTotalOperacion", "MonDescuento", "MonTotalDescuentoGlobalItem", "MonTotalAnticipoItem",
           "MonTotalAnticipoGlobalItem", "NumPorcentajeDescuentos", "MonTotalDescuento", "MonAnticipo",
           "MonTotalRedondeos", "MonTotalGeneral", "MonLiquidacionIVA5", "MonLiquidacionIVA10",
           "MonTotalLiquidacionIVA", "MonBaseGravadaIVA5", "MonBaseGravadaIVA10", "MonTotalBaseImponibleIVA",
           "MonLiquidacionRedondeoIVA5", "MonLiquidacionRedondeoIVA10", "MonTotalGeneralGuaranies", "MonComision",
           "MonIVAComision"});
    // The one associated document is sent as an array here, so its entry is index 0. The document
    // number keeps its leading zero.
    e.insert(e.end(), {"DocumentosAsociados#1", "DocumentosAsociados[0]/CodTipoDocumentoAsociado=1",
                       "DocumentosAsociados[0]/DescTipoDocumentoAsociado=Electrónico",
                       "DocumentosAsociados[0]/NumCDCAsociado=0144"});
    nulos(e, "DocumentosAsociados[0]/", {"NumTimbradoAsociado", "CodEstablecimientoAsociado",
                                         "CodPuntoExpedicionAsociado", "NumDocumentoAsociado",
                                         "CodTipoDocumentoImpresoAsociado"});
    // Here a description accompanies a null code, as an empty text. That is why the run of nulls
    // is interrupted: leaving this line out, or adding it through nulos, would break the
    // comparison.
    e.push_back("DocumentosAsociados[0]/DescTipoDocumentoImpresoAsociado=\"\"");
    nulos(e, "DocumentosAsociados[0]/", {"FechDocumentoAsociado", "NumNumeroComprobanteRetencion",
                                         "NumResolucionCreditoFiscal", "CodTipoConstancia"});
    // Same rule for CodTipoConstancia, the last code of the group.
    e.push_back("DocumentosAsociados[0]/DescTipoConstancia=\"\"");
    nulos(e, "DocumentosAsociados[0]/", {"NumConstancia", "NumControlConstancia"});

    // Compared in order. On a failure, look at the first differing line, since one missing line
    // shifts those after it.
    EXPECT_EQ(e, ListagemLayout(leitor.layout).linhas);
    // Queries answer for absent members too.
    EXPECT_TRUE(leitor.layout.DatosTransporte.DatosTransporteSalida.CodCiudadSalida->isNull());
    // The request has the number 150 without quotes; isEqual compares it successfully with the
    // text "150".
    EXPECT_TRUE(leitor.layout.IdDocumento.NumVersion->isEqual("150"));
}

}  // namespace
