/*
 * Turns the error code of a DE build into the Spanish text that is logged and returned to callers.
 * A constant table pairs codes with general messages, and a free function searches it without
 * needing a document. The DE method stands in front of that search: it prefers the specific cause
 * the build recorded in mensagemCausa and falls back to the table when there is none for the
 * current code. DE::falhaConstrucao sets the code and the cause before it asks for the message, so
 * its log line already carries the specific text.
 */
#include "sifen/de_erros.h"

#include "sifen/de.h"

// Codes and messages of the Paraguayan build, in ascending code order, closed
// by the terminator (code 0, empty text).
const RetornoErroDE codigosRetornoErro[QTD_CODIGOS_RETORNO_DE + 1] = {
    {201, "Tipo de documento asociado no válido para el campo CodTipoDocumentoAsociado."},
    {202, "Tipo de documento impreso asociado no válido para el campo CodTipoDocumentoImpresoAsociado."},
    {203, "Tipo de documento de identidad del transportista no válido para el campo CodTipoDocumentoIdentidadTransportista."},
    {204, "Modalidad de transporte no válido para el campo CodModalidadTransporte."},
    {205, "Código Incoterms no válido para el campo CodIncoterms."},
    {206, "Código del responsable del flete no válido para el campo CodResponsableFlete."},
    {207, "Tipo de pago no válido para el campo CodTipoPago."},
    {208, "Responsable por la emisión de la Nota Remisión Electrónica no válido para el campo CodResponsable."},
    {209, "Tipo de documento del vendedor no válido para el campo CodTipoDocumentoVendedor."},
    {210, "Código del flete internacional no válido para el campo CodFleteInternacional."},
    {211, "Tipo de combustible del vehículo no válido para el campo CodTipoCombustible."},
    {212, "Tipo de operación de venta no válido para el campo CodTipoOperacion."},
    {215, "Código de forma de afectación tributaria no válido para el campo CodAfectacionTributariaItem."},
    {216, "Código del tipo constancia no válido para el campo CodTipoConstancia."},
    {217, "Código del motivo de emisión de la Nota de Crédito o Débito no válido para el campo CodMotivoEmision."},
    {218, "Código de forma de procesamiento de pago no válido para el campo CodFormaProcesamientoPago."},
    {219, "Código de denominación de tarjeta no válido para el campo CodTarjeta."},
    {220, "Código de la condición de pago no válido para el campo CodCondicionOperacion."},
    {221, "Código de la moneda no válido para el campo CodMoneda."},
    {222, "Tipo de documento del receptor no válido para el campo CodTipoDocumentoReceptor."},
    {223, "Código de la naturaleza del receptor no válido para el campo CodNaturalezaReceptor."},
    {224, "Código del departamento no válido para el campo CodDepartamentoEmisor."},
    {225, "Código del distrito no válido para el campo CodDistritoEmisor."},
    {226, "Código del tipo de contribuyente no válido para el campo CodTipoContribuyenteEmisor."},
    {227, "Código del tipo de transacción no válido para el campo CodTipoTransacion."},
    {228, "Código del tipo de impuesto no válido para el campo CodTipoImpuesto."},
    {230, "Código de indicador de presencia no válido para el campo CodTipoIndicadorPresencia."},
    {231, "Código del tipo de emisión no válido para el campo CodTipoEmision."},
    {234, "Tipo de transporte no válido para el campo CodTipoTransporte."},
    {235, "Motivo de emisión de la nota de remisión no válido para el campo CodMotivoRemision."},
    {236, "Código de la unidad de medida no válido para el campo CodUnidadMedidaItem."},
    {237, "Código del país no válido para el campo CodPaisReceptor."},
    {238, "Tipo de operación no válido para el campo CodTipoOperacionReceptor."},
    {239, "Código del tipo de contribuyente no válido para el campo CodTipoContribuyenteReceptor."},
    {240, "Código del país no válido para el campo CodPaisDespachante."},
    {241, "Código del departamento no válido para el campo CodDepartamentoVendedor."},
    {242, "Código del distrito no válido para el campo CodDistritoVendedor."},
    {243, "Código del departamento no válido para el campo CodDepartamentoProvee."},
    {244, "Código del distrito no válido para el campo CodDistritoProvee."},
    {245, "Código de la moneda no válido para el campo CodMonedaOperacion."},
    {246, "Código del país no válido para el campo CodPaisOrigen."},
    {248, "Código del país no válido para el campo CodPaisDestino."},
    {249, "Código del distrito no válido para el campo CodDistritoSalida."},
    {250, "Código del departamento no válido para el campo CodDepartamentoSalida."},
    {251, "Código del distrito no válido para el campo CodDistritoEntrega."},
    {252, "Código del departamento no válido para el campo CodDepartamentoEntrega."},
    {253, "Código de la naturaleza del transportista no válido para el campo CodNaturalezaTransportista."},
    {254, "Código del país no válido para el campo CodNacionalidadTransportista."},
    {259, "Código de la ciudad no válido para el campo CodCiudadEmisor."},
    {260, "Código de la ciudad no válido para el campo CodCiudadVendedor."},
    {261, "Código de la ciudad no válido para el campo CodCiudadProvee."},
    {262, "Código de la ciudad no válido para el campo CodCiudadSalida."},
    {263, "Código de la ciudad no válido para el campo CodCiudadEntrega."},
    {264, "Código de la condición de pago de la opción crédito no válido para el campo CodCondicionPago."},
    {265, "Código de la condición del tipo de cambio no válido para el campo CodCondicionTipoCambio."},
    {269, "Código de la naturaleza del vendedor no válido para el campo CodNaturalezaVendedor."},
    {270, "Código del dato relevante para mercadería no válido para el campo CodDatosRelevanciaMercaderias."},
    {271, "Código de la condición de la anticipación no válido para el campo CodCondicionAnticipo."},
    {281, "Código del departamento no válido para el campo CodDepartamentoReceptor."},
    {282, "Código del distrito no válido para el campo CodDistritoReceptor."},
    {283, "Código de la ciudad no válido para el campo CodCiudadReceptor."},
    {284, "Código de la moneda no válido para el campo CodMonedaCuota."},
    {285, "Código del tipo de identificación del vehículo no válido para el campo CodTipoIdentificacionVehiculo."},
    {286, "Código de la característica de la carga no válido para el campo CodCaracteristicasCarga."},
    {287, "Código de la unidad de medida no válido para el campo CodUnidadMedidaVolumenMercaderia."},
    {288, "Código de la unidad de medida no válido para el campo CodUnidadMedidaPesoTotalMercaderia."},
    {299, "Código del responsable de la generación del DE no válido para el campo CodResponsableGeneracionDE."},
    {989, "El DE no cumple una regla de validación de SIFEN."},
    {990, "Versión del formato no aceptada en el campo NumVersion: se acepta solo 150."},
    {991, "Los totales del documento no resultan de sus ítems."},
    {992, "Tasa de IVA no aceptada por SIFEN."},
    {993, "No fue posible validar el grupo DatosTipoPago para generar el XML SIFEN."},
    {994, "El DE no cumple el esquema SIFEN v150."},
    {995, "Los valores de un ítem no resultan de su precio, cantidad y tasa de IVA."},
    {996, "Los pagos o los grupos del DE no corresponden a su tipo de documento o a su total."},
    {997, "No fue posible validar el grupo DatosItem para generar el XML SIFEN."},
    {998, "No fue posible validar el documento."},
    {999, "No fue posible validar las descripciones auxiliares del documento."},
    {1314, "Es obligatorio informar el número de documento de identidad del receptor."},
    {1333, "Tipo de documento de identidad del receptor incorrecto para el tipo de operación."},
    {1334, "El número de documento de identidad del receptor no es requerido."},
    {1335, "El tipo de documento de identidad del receptor es requerido."},
    {0, ""},
};

// Linear search by exact code, so gaps between codes are harmless and the ascending order is for
// the reader, not a condition of the search. Were a code listed twice, the first entry would win.
// The text returned lives in the constant table: it stays valid for the whole run and the caller
// must not free it.
const char* mensagemRetornoErroDE(int codigo) {
    const RetornoErroDE* r = codigosRetornoErro;
    // The terminator is the only bound of this loop; no count is checked. An entry with code 0
    // placed among the others would hide all those after it, and a table without one would be read
    // past its end. For 202 the loop breaks on the second entry; for 213, which the table lacks,
    // it passes 212, 215 and the rest up to 1335 and stops on the terminator.
    for (; r->codigo != 0; r++)
        if (r->codigo == codigo) break;
    // Here r is on the matching entry or on the terminator, so it can be read without a check. An
    // unknown code therefore gives an empty text, not null, and so does code 0, which callers
    // cannot tell apart by the text alone.
    return r->mensagem;
}

// The pointer may belong to mensagemCausa, so it holds only until that string changes or the DE is
// destroyed; a new build in documentoDE clears the string. A caller that needs the text for longer
// must copy it.
const char* DE::mensagemErro() {
    // Read once, so that the comparison and the table search below work on the same value.
    int codigo = codigoErro();
    // The recorded cause describes codErro, so it is used only while the code being reported is
    // that same one; for a different code it would explain the wrong failure. Code 0 is left out,
    // so a leftover cause is not shown when there is no error. Example: a company without a CSC
    // stops the build with 999 and its own message; if codigoErro() gives 999 too, that message is
    // returned and not the general 999 text about auxiliary descriptions.
    if (codigo == codErro && codigo != 0 && !mensagemCausa.empty()) return mensagemCausa.c_str();
    // Reached also when a step set a code without a cause: with 991 and mensagemCausa empty, the
    // text is the table's sentence about totals that do not result from the items.
    return mensagemRetornoErroDE(codigo);
}
