/*
 * Checks how DE judges an integration request: which optional groups it fills, which code a bad
 * value or a broken receiver rule leaves, and which message belongs to that code. JSON text
 * becomes a LayoutIntegracionKovrena, the checks read its layout, and the results are left in the
 * gruposPresentes flags and codErro of the DE. Both outlive a call, so tests that use one DE for
 * several requests have to reset or overwrite them. A static hook makes the checks throw in one
 * test, and the last test compares the error table with the messages kept here.
 */
#include <string.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sifen/de.h"
#include "sifen/de_erros.h"
#include "sifen/layout_integracion_kovrena.h"
#include "teste_layout.h"

namespace {

// One expected row: the code that a check leaves in codErro and the full Spanish text for it. The
// texts are UTF-8 compared as bytes, so an accent or a final period that differs is a failure.
struct Texto {
    int codigo;
    const char* mensagem;
};

// The messages as the error table must give them, byte for byte.
const Texto mensagens[] = {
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
    {990, "Versión del formato no aceptada en el campo NumVersion: se acepta solo 150."},
    {993, "No fue posible validar el grupo DatosTipoPago para generar el XML SIFEN."},
    {997, "No fue posible validar el grupo DatosItem para generar el XML SIFEN."},
    {998, "No fue posible validar el documento."},
    {999, "No fue posible validar las descripciones auxiliares del documento."},
    {1314, "Es obligatorio informar el número de documento de identidad del receptor."},
    {1333, "Tipo de documento de identidad del receptor incorrecto para el tipo de operación."},
    {1334, "El número de documento de identidad del receptor no es requerido."},
    {1335, "El tipo de documento de identidad del receptor es requerido."},
};

// Stands for a failure inside the JSON library: it throws one of the library's own exception
// types, the kind a check may meet while it reads a request.
void lanca() { throw nlohmann::json::other_error::create(501, "falha injetada", nullptr); }

}  // namespace

// Fixture with one DE for the whole test; gtest builds a new fixture for each test, so flags and
// codes don't pass from one test to another.
class DEPrevalidacao : public TesteLayout {
protected:
    void TearDown() override {
        // The hook is static and would go on throwing in the DE objects of later tests if it
        // stayed set.
        DE::ganchoValidacao = nullptr;
        TesteLayout::TearDown();
    }
    // The three request checks in the writer's order; the code left.
    int valida(const std::string& requisicao) {
        // The return values are dropped on purpose of the result: a check that fails doesn't stop
        // the next one, and the code returned is the one that remains after all three. A later
        // check can thus replace the code of an earlier one.
        LayoutIntegracionKovrena l(requisicao.c_str());
        de.verificaGruposPresentes_v150(&l);
        de.ValidaDescAuxiliares_v150(&l);
        de.ValidaRegras_v150(&l);
        return de.codErro;
    }
    // Reads a flag as the last check left it; before any check has run on this DE it tells nothing
    // about a request.
    bool flag(int g) const { return de.gruposPresentes[g] != 0; }
    DE de;
};

// A group counts as present when something in it has a value, and it brings its parent along: a
// cashier name switches on gGrupSup and gCamEsp. Empty strings and empty objects switch on
// nothing. A filled list is enough by itself, as with the two insurance policies beside an empty
// company code. Some members don't count alone: MonTotalDescuentoGlobalItem leaves gTotSub off,
// while MonTotalGeneral switches it on.
TEST_F(DEPrevalidacao, GruposPresentes) {
    struct Caso {
        const char* requisicao;
        // The flags expected on, in whatever order reads best; any flag not listed must be off.
        std::vector<int> ligados;
    } casos[] = {
        {R"({"DatosComplementariosComerciales":{"DatosSupermercado":{"DescNombreCajero":"Ana"}}})",
         {DE::gGrupSup, DE::gCamEsp}},
        {R"({"DatosComplementariosComerciales":{"DatosEnergiaElectrica":{"DescCategoria":"A"}}})",
         {DE::gGrupEner, DE::gCamEsp}},
        {R"({"DatosComplementariosComerciales":{"DatosEnergiaElectrica":{}}})", {}},
        {R"({"DatosComplementariosComerciales":{"DatosSeguros":{"DescCodigoEmpresaSeguros":"",
             "DatosSegurosPoliza":[{"DescPoliza":"a"},{"DescPoliza":"b"}]}}})",
         {DE::gGrupSeg, DE::gCamEsp}},
        {R"({"DatosComplementariosComerciales":{"DatosSeguros":{"DescCodigoEmpresaSeguros":""}}})", {}},
        {R"({"DatosTransporte":{"CodTipoTransporte":""}})", {}},
        {R"({"DatosTransporte":{"DatosTransporteEntrega":[{"DescDireccionEntrega":"x"}]}})",
         {DE::gCamEnt, DE::gTransp}},
        {R"({"DatosPago":{"DatosTipoPagoContado":[{"CodTipoPago":"1"}]}})", {DE::gCamCond}},
        {R"({"DatosPago":{"DatosPagoCredito":{"DatosPagoCredito":[{"MonCuota":"1"}]}}})",
         {DE::gPagCred, DE::gCamCond}},
        {R"({"DatosEspecificosDocumento":{"ComprasPublicas":{"NumAnoDNCP":"24"}}})", {DE::gCompPub, DE::gCamFE}},
        {R"({"DatosComercialesGeneral":{"DatosCargaGeneral":{"NumTotalPesoMercaderia":"3"}}})",
         {DE::gCamCarg, DE::gCamGen}},
        {R"({"Totales":{"MonTotalDescuentoGlobalItem":"1"}})", {}},
        {R"({"Totales":{"MonTotalGeneral":"1"}})", {DE::gTotSub}},
        {R"({"IdDocumento":{"MonTipoCambioOperacion":"7000"}})", {DE::gOpeCom}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.requisicao);
        LayoutIntegracionKovrena l(c.requisicao);
        // Every flag starts nonzero, so the check has to clear the groups that are absent as well
        // as set those present. With zeros here, a flag left over from an earlier request would go
        // unseen.
        memset(de.gruposPresentes, 1, sizeof(de.gruposPresentes));
        ASSERT_TRUE(de.verificaGruposPresentes_v150(&l));
        std::vector<int> ligados;
        // Going through the indexes upwards gives a sorted list, which is why the expected one is
        // sorted before the comparison.
        for (int g = 0; g < DE::QTD_GRUPOS_PRESENTES; g++)
            if (flag(g)) ligados.push_back(g);
        std::vector<int> esperado = c.ligados;
        std::sort(esperado.begin(), esperado.end());
        EXPECT_EQ(esperado, ligados);
    }
}

// Payment and item groups repeat, so their flags describe one record at a time and are worked out
// again for each record passed in. A writer must call the validator for a record just before it
// uses the flags.
TEST_F(DEPrevalidacao, GruposPorRegistro) {
    LayoutIntegracionKovrena l(R"({"DatosPago":{"DatosTipoPagoContado":[
        {"CodTipoPago":"3","PagoTarjeta":{"NumDigitoVerificadorRUCTarjeta":"1"}},
        {"CodTipoPago":"3","PagoTarjeta":{"CodTarjeta":"1"},"PagoCheque":{"NumCheque":"9"}}]},
      "DatosItem":[{"DatosIvaItem":{"MonBaseExenta":"1"}},
                   {"DatosValorItem":{"MonPrecioUnitarioItem":"1"},"DatosRastreo":{"DescSerie":"s"}}]})");
    const auto& pagos = l.layout.DatosPago.DatosTipoPagoContado;
    ASSERT_EQ(2, pagos.length());
    // The first card group holds only the check digit of a RUC, which isn't enough to count as a
    // card payment; the second has CodTarjeta and does count.
    de.validacaoGruposCondPago(pagos.item(0));
    EXPECT_FALSE(flag(DE::gPagTarCD));
    EXPECT_FALSE(flag(DE::gPagCheq));
    de.validacaoGruposCondPago(pagos.item(1));
    EXPECT_TRUE(flag(DE::gPagTarCD));
    EXPECT_TRUE(flag(DE::gPagCheq));
    const auto& itens = l.layout.DatosItem;
    // The fuller item goes first and the poorer one second, so the flags set by item 1 must be
    // cleared again by item 0.
    de.validacaoGruposItens(itens.item(1));
    EXPECT_TRUE(flag(DE::gValorItem));
    EXPECT_TRUE(flag(DE::gRasMerc));
    de.validacaoGruposItens(itens.item(0));
    EXPECT_FALSE(flag(DE::gValorItem));
    // MonBaseExenta is the only IVA member of this item and doesn't make the group present by
    // itself.
    EXPECT_FALSE(flag(DE::gCamIVA));
    EXPECT_FALSE(flag(DE::gRasMerc));
    EXPECT_EQ(0, de.codErro);
}

// In lists a bad record is found wherever it stands: departments 1 and 5 pass and 77, the third,
// gives 252. For CodDatosRelevanciaMercaderias "0" is accepted like an absent value, and "2" gives
// 270. A vehicle with identification type 1 also needs its number, otherwise 285.
TEST_F(DEPrevalidacao, DescricoesERegrasDoReceptor) {
    struct Caso {
        const char* requisicao;
        // Where two faults meet, one code is expected. Receiver nature 2, operation 1 and document
        // type 5 without a number give 1314, not the 1333 that type 5 gives without the nature.
        // Payment type 42 alone gives 207, but together with a missing receiver document the
        // result is 1314, because the receiver rules run after the descriptions.
        int codigo;
    } casos[] = {
        {R"({"DatosItem":[{"CodPaisOrigen":"XXX"}]})", 246},
        {R"({"DatosItem":[{"CodDatosRelevanciaMercaderias":"0"}]})", 0},
        {R"({"DatosItem":[{"CodDatosRelevanciaMercaderias":"2"}]})", 270},
        {R"({"DatosTransporte":{"DatosTransporteEntrega":[{"CodDepartamentoEntrega":"1"},
            {"CodDepartamentoEntrega":"5"},{"CodDepartamentoEntrega":"77"}]}})", 252},
        {R"({"DatosPago":{"DatosTipoPagoContado":[{"CodTipoPago":"42"}]}})", 207},
        {R"({"Emisor":{"CodDistritoEmisor":"9"}})", 225},
        {R"({"DatosTransporte":{"DatosTransporteVehiculo":[{"CodTipoIdentificacionVehiculo":"1"}]}})", 285},
        {R"({"DatosTransporte":{"DatosTransporteVehiculo":[{"CodTipoIdentificacionVehiculo":"1",
            "DescNumeroIdentificacionVehiculo":"ABC123"}]}})", 0},
        // iCarCarga's list is the schema's (1 to 3), not the units of the table.
        {R"({"DatosComercialesGeneral":{"DatosCargaGeneral":{"CodCaracteristicasCarga":"1"}}})", 0},
        {R"({"DatosComercialesGeneral":{"DatosCargaGeneral":{"CodCaracteristicasCarga":"3"}}})", 0},
        {R"({"DatosComercialesGeneral":{"DatosCargaGeneral":{"CodCaracteristicasCarga":"4"}}})", 286},
        {R"({"DatosComercialesGeneral":{"DatosCargaGeneral":{"CodCaracteristicasCarga":"77"}}})", 286},
        {R"({"Receptor":{"CodNaturalezaReceptor":"2","CodTipoOperacionReceptor":"1"}})", 1314},
        {R"({"Receptor":{"CodNaturalezaReceptor":"2","CodTipoOperacionReceptor":"4"}})", 1335},
        {R"({"Receptor":{"CodNaturalezaReceptor":"1","NumDocumentoIdentidadReceptor":"123"}})", 1334},
        {R"({"Receptor":{"CodTipoOperacionReceptor":"1","CodTipoDocumentoReceptor":"5"}})", 1333},
        {R"({"Receptor":{"CodNaturalezaReceptor":"2","CodTipoOperacionReceptor":"1","CodTipoDocumentoReceptor":"5"}})",
         1314},
        {R"({"Receptor":{"CodNaturalezaReceptor":"2","CodTipoOperacionReceptor":"1"},
            "DatosPago":{"DatosTipoPagoContado":[{"CodTipoPago":"42"}]}})", 1314},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.requisicao);
        // The DE is shared by the cases: without this, a request expected to give 0 could report
        // the code of the one before it, as the second case would with the 246 of the first.
        de.codErro = 0;
        EXPECT_EQ(c.codigo, valida(c.requisicao));
    }
}

// The descriptions check walks the nested lists of installments and vehicles. It must leave their
// records in place, since the same layout can be read again after it.
TEST_F(DEPrevalidacao, ListasIntactasDepoisDaVerificacao) {
    LayoutIntegracionKovrena l(R"({"DatosPago":{"DatosPagoCredito":{"CodCondicionPago":"2",
        "DatosPagoCredito":[{"CodMonedaCuota":"PYG"},{"CodMonedaCuota":"USD"}]}},
      "DatosTransporte":{"DatosTransporteVehiculo":[{"DescMarca":"a"},{"DescMarca":"b"}]}})");
    EXPECT_TRUE(de.ValidaDescAuxiliares_v150(&l));
    EXPECT_EQ(2, l.layout.DatosPago.DatosPagoCredito.DatosPagoCredito.length());
    EXPECT_EQ(2, l.layout.DatosTransporte.DatosTransporteVehiculo.length());
    // The last record is looked at too: the length alone wouldn't show a value lost or moved.
    EXPECT_STREQ("USD", l.layout.DatosPago.DatosPagoCredito.DatosPagoCredito.item(1)->CodMonedaCuota->getStr());
}

// An exception must not leave these methods. Each one catches it and turns it into its own code:
// 998 for the groups of the request, 999 for descriptions, rules and coherence, 993 for a payment
// record and 997 for an item.
TEST_F(DEPrevalidacao, ExcecaoDaCamadaJSONViraCodigo) {
    // One empty item and one empty payment are enough: the calls by record need an item(0) to
    // receive.
    LayoutIntegracionKovrena l(R"({"DatosItem":[{}],"DatosPago":{"DatosTipoPagoContado":[{}]}})");
    DE::ganchoValidacao = lanca;
    struct {
        int esperado;
        // The calls differ in arguments and in result, so each is wrapped; the first four also
        // check that the method answers false.
        std::function<void(DE&)> chamada;
    } casos[] = {
        {998, [&](DE& d) { EXPECT_FALSE(d.verificaGruposPresentes_v150(&l)); }},
        {999, [&](DE& d) { EXPECT_FALSE(d.ValidaDescAuxiliares_v150(&l)); }},
        {999, [&](DE& d) { EXPECT_FALSE(d.ValidaRegras_v150(&l)); }},
        {999, [&](DE& d) { EXPECT_FALSE(d.ValidaCoerencia_v150(&l)); }},
        {993, [&](DE& d) { d.validacaoGruposCondPago(l.layout.DatosPago.DatosTipoPagoContado.item(0)); }},
        {997, [&](DE& d) { d.validacaoGruposItens(l.layout.DatosItem.item(0)); }},
    };
    for (auto& c : casos) {
        // A new DE for each call, so the code read can only come from that call.
        DE d;
        EXPECT_NO_THROW(c.chamada(d));
        EXPECT_EQ(c.esperado, d.codErro);
    }
}

TEST_F(DEPrevalidacao, MensagensDaTabela) {
    // Keeps a row from being dropped unnoticed from the expected list; a message added there means
    // raising this number.
    ASSERT_EQ(76u, sizeof(mensagens) / sizeof(mensagens[0]));
    for (const auto& m : mensagens) {
        EXPECT_STREQ(m.mensagem, mensagemRetornoErroDE(m.codigo)) << m.codigo;
        de.codErro = m.codigo;
        // The same text must come out through the object. With 999 a failed build can report a
        // more exact cause in its place; this DE has run no build, so the table's text is
        // expected.
        EXPECT_STREQ(m.mensagem, de.mensagemErro()) << m.codigo;
    }
    // Unknown codes give an empty string, not a null pointer: 200 lies just before the first code,
    // 300 and 1000 fall in gaps of the table, and -5 is negative.
    for (int desconhecido : {1, 200, 300, 1000, -5}) EXPECT_STREQ("", mensagemRetornoErroDE(desconhecido));
    // Ascending, closed by the terminator.
    const int n = QTD_CODIGOS_RETORNO_DE;
    // Strictly ascending, so a repeated code fails as well as one out of order. A new code has to
    // be inserted at its place, not appended.
    for (int i = 1; i < n; i++) EXPECT_LT(codigosRetornoErro[i - 1].codigo, codigosRetornoErro[i].codigo);
    // The terminator sits at index n, one past the counted entries, so the array holds n + 1
    // elements and no real entry may use code 0.
    EXPECT_EQ(0, codigosRetornoErro[n].codigo);
    EXPECT_STREQ("", codigosRetornoErro[n].mensagem);
}
