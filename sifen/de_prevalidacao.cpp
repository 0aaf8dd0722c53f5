/*
 * Works out from the request layout which optional groups the DE will carry, and refuses codes
 * that lack a description and receiver data that contradict each other. The presence flags go to
 * gruposPresentes: one pass over the whole layout clears and fills the array, then two methods
 * refresh a few flags for the payment or item at hand, so they have to run after that pass.
 * Failures are left in codErro, some with a text in mensagemCausa, and exceptions are turned into
 * codes instead of leaving the methods. Nothing here resets codErro, so a code from an earlier
 * step also makes the description and rule checks return false.
 */
#include <stdlib.h>
#include <string.h>

#include <exception>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "foundation/log.h"
#include "sifen/de.h"
#include "sifen/de_erros.h"
#include "sifen/layout_integracion_kovrena.h"

// Null means no hook. When set, it runs at the start of the try block in each of the five
// validation methods below.
void (*DE::ganchoValidacao)() = nullptr;

namespace {

bool tem(const CampoLayout& c) { return !c->isEmpty(); }

// Takes addresses because an initializer_list copies its elements, and the fields should be read
// where they stand. The search stops at the first field that has a value; an empty list gives
// false.
bool algum(std::initializer_list<const CampoLayout*> campos) {
    for (const CampoLayout* c : campos)
        if (tem(*c)) return true;
    return false;
}

// A layout node that is JSON null counts as a group the request does not have.
bool presente(const nlohmann::json& no) { return !no.is_null(); }

// A list that is there but holds no records counts as absent, so an empty array in the request
// does not switch a group on.
template <class T>
bool comRegistros(const ListaLayout<T>& lista) {
    return presente(lista.node) && lista.length() > 0;
}

// A code given without the description the tables should have given.
bool semDescricao(const CampoLayout& codigo, const CampoLayout& descricao) {
    // A field pair with no code passes, whatever its description holds. That is why the long lists
    // of checks below can run over every kind of document without first asking which groups it
    // uses.
    return tem(codigo) && !tem(descricao);
}

// An empty field and text without a leading number both become 0, which matches none of the values
// the receiver rules compare for equality.
int inteiro(const CampoLayout& c) { return tem(c) ? atoi(c->getStr()) : 0; }

// An exception thrown by the hook takes the failure path of the method that called it: 998 for the
// group pass, 993 for a payment, 997 for an item and 999 for the descriptions and the rules.
void gancho() {
    if (DE::ganchoValidacao) DE::ganchoValidacao();
}

}  // namespace

// Flags are worked out from the inside out: a child group is decided first, then its parent is
// raised if any child is present, since a child cannot be written without the element around it.
// True means the pass was completed, not that a group was found; false comes with 998 in codErro.
bool DE::verificaGruposPresentes_v150(LayoutIntegracionKovrena* layout) {
    // The clearing is needed for more than a fresh start. The blocks for commercial and transport
    // data are skipped when their node is null, and their flags are then read or left as they are,
    // so values from a previous document would survive.
    memset(gruposPresentes, 0, sizeof(gruposPresentes));
    try {
        gancho();
        // Throwing sends a null layout through the same exit as any other failure, so the caller
        // sees 998 and not a crash.
        if (!layout) throw std::runtime_error("sem layout");
        const stEmisionLayout& l = layout->layout;
        unsigned char* g = gruposPresentes;
        const stIdDocumento& id = l.IdDocumento;
        // One filled field is enough, be it a code or a description. A request with just
        // CodMonedaOperacion sets gOpeCom to 1.
        g[gOpeCom] = algum({&id.CodTipoTransacion, &id.DescTipoTransacion, &id.CodTipoImpuesto, &id.DescTipoImpuesto,
                            &id.CodMonedaOperacion, &id.DescMonedaOperacion, &id.CodCondicionTipoCambio,
                            &id.MonTipoCambioOperacion});
        const stResponsableEmisionDE& r = l.Emisor.ResponsableEmisionDE;
        g[gRespDE] = algum({&r.CodResponsableGeneracionDE, &r.DescResponsableGeneracionDE,
                            &r.NumDocumentoResponsableGeneracionDE, &r.DescNombreResponsableGeneracionDE,
                            &r.DescCargoResponsableGeneracionDE});
        const stDatosEspecificosDocumento& e = l.DatosEspecificosDocumento;
        g[gCamFE] = algum({&e.DatosFacturaElectronica.CodTipoIndicadorPresencia,
                           &e.DatosFacturaElectronica.DescTipoIndicadorPresencia});
        const stComprasPublicas& cp = e.ComprasPublicas;
        g[gCompPub] = algum({&cp.CodModalidadDNCP, &cp.NumEntidadDNCP, &cp.NumAnoDNCP, &cp.NumSecuenciaDNCP,
                             &cp.FechEmisionDNCP});
        // Public purchase data raise the surrounding group even when no presence indicator was
        // given. With just NumAnoDNCP filled, gCompPub and gCamFE both end as 1.
        if (g[gCompPub]) g[gCamFE] = 1;
        const stDatosAutoFactura& a = e.DatosAutoFactura;
        g[gCamAE] = algum({&a.CodTipoDocumentoVendedor, &a.DescTipoDocumentoVendedor, &a.NumDocumentoIdentidadVendedor,
                           &a.DescNombreVendedor, &a.DescDireccionVendedor, &a.NumCasaVendedor, &a.CodCiudadVendedor,
                           &a.DescCiudadVendedor, &a.CodDistritoVendedor, &a.DescDistritoVendedor,
                           &a.CodDepartamentoVendedor, &a.DescDepartamentoVendedor, &a.DescDireccionProvee,
                           &a.CodCiudadProvee, &a.DescCiudadProvee, &a.CodDistritoProvee, &a.DescDistritoProvee,
                           &a.CodDepartamentoProvee, &a.DescDepartamentoProvee});
        g[gCamNCDE] = algum({&e.DatosNotaCreditoDebito.CodMotivoEmision, &e.DatosNotaCreditoDebito.DescMotivoEmision});
        const stDatosNotaRemision& nr = e.DatosNotaRemision;
        g[gCamNRE] = algum({&nr.CodMotivoRemision, &nr.CodResponsable, &nr.NumKilometrosRecorridos});
        const stDatosPago& p = l.DatosPago;
        const stDatosPagoCredito& pc = p.DatosPagoCredito;
        // Has to come before gCamCond, which includes this flag. A request with nothing but a list
        // of instalments gets gPagCred 1 from comRegistros, and through it gCamCond 1.
        g[gPagCred] = algum({&pc.CodCondicionPago, &pc.DescCondicionPago, &pc.DescPlazoCredito, &pc.NumCantidadCuotas,
                             &pc.MonMontoEntregaInicial}) ||
                      comRegistros(pc.DatosPagoCredito);
        g[gCamCond] = algum({&p.CodCondicionOperacion, &p.DescCondicionOperacion}) ||
                      comRegistros(p.DatosTipoPagoContado) || g[gPagCred];
        const stDatosComplementariosComerciales& cc = l.DatosComplementariosComerciales;
        if (presente(cc.node)) {
            const stDatosVehiculosNuevos& v = cc.DatosVehiculosNuevos;
            // Each group in this block needs its own node as well as a filled field or a record; a
            // node whose listed fields are all empty leaves the flag at 0.
            g[gVehNuevo] = presente(v.node) &&
                           algum({&v.CodTipoOperacion, &v.DescTipoOperacion, &v.NumChasis, &v.DescColor, &v.NumPotencia,
                                  &v.NumCapacidadMotor, &v.NumPesoNetoToneladas, &v.NumPesoBrutoToneladas,
                                  &v.CodTipoCombustible, &v.DescTipoCombustible, &v.NumNumeroMotor,
                                  &v.NumCapacidadTraccion, &v.NumAnoFabricacion, &v.DescTipoVehiculo,
                                  &v.NumCapacidadMaximaPasajeros});
            const stDatosEnergiaElectrica& en = cc.DatosEnergiaElectrica;
            g[gGrupEner] = presente(en.node) && algum({&en.DescNumeroMedidor, &en.NumActividad, &en.DescCategoria,
                                                       &en.NumLecturaAnterior, &en.NumLecturaActual, &en.NumConsumo});
            const stDatosSeguros& s = cc.DatosSeguros;
            // Policies alone are enough here: the group is present with an empty company code as
            // long as the list has a record.
            g[gGrupSeg] = presente(s.node) && (tem(s.DescCodigoEmpresaSeguros) || comRegistros(s.DatosSegurosPoliza));
            const stDatosSupermercado& su = cc.DatosSupermercado;
            g[gGrupSup] = presente(su.node) &&
                          algum({&su.DescNombreCajero, &su.MonEfectivo, &su.MonVuelto, &su.MonDonacion, &su.DescDonacion});
            const stDatosAdicionales& ad = cc.DatosAdicionales;
            g[gGrupAdi] = presente(ad.node) && (algum({&ad.DescCiclo, &ad.FechPeriodoDesde, &ad.FechPeriodoHasta,
                                                       &ad.DescContrato, &ad.MonSaldoAnterior}) ||
                                                comRegistros(ad.FechasVencimiento));
        }
        // Stands outside the block on purpose of order: it sums up the five flags above, which are
        // still 0 from the memset when the commercial node is null.
        g[gCamEsp] = g[gVehNuevo] || g[gGrupEner] || g[gGrupSeg] || g[gGrupSup] || g[gGrupAdi];
        const stDatosTransporte& t = l.DatosTransporte;
        if (presente(t.node)) {
            const stDatosTransporteSalida& sa = t.DatosTransporteSalida;
            g[gCamSal] = presente(sa.node) &&
                         algum({&sa.DescDireccionSalida, &sa.NumCasaSalida, &sa.DescComplementoDireccionSalida,
                                &sa.DescComplementoDireccion2Salida, &sa.CodCiudadSalida, &sa.DescCiudadSalida,
                                &sa.CodDistritoSalida, &sa.DescDistritoSalida, &sa.CodDepartamentoSalida,
                                &sa.DescDepartamentoSalida, &sa.NumTelefonoSalida});
            g[gCamEnt] = comRegistros(t.DatosTransporteEntrega);
            g[gVehTras] = comRegistros(t.DatosTransporteVehiculo);
            const stDatosTransporteTransportista& tr = t.DatosTransporteTransportista;
            g[gCamTrans] = presente(tr.node) &&
                           algum({&tr.CodNaturalezaTransportista, &tr.DescNombreTransportista, &tr.NumRUCTransportista,
                                  &tr.CodNacionalidadTransportista, &tr.DescNacionalidadTransportista,
                                  &tr.CodTipoDocumentoIdentidadTransportista,
                                  &tr.DescTipoDocumentoIdentidadTransportista, &tr.NumDocumentoIdentidadTransportista,
                                  &tr.NumDocumentoIdentidadChofer, &tr.DescNombreChofer});
            // Comes last in the block because it includes the four child flags. A request that
            // lists one vehicle and gives no other transport field gets gVehTras 1 and therefore
            // gTransp 1.
            g[gTransp] = algum({&t.CodTipoTransporte, &t.DescTipoTransporte, &t.CodModalidadTransporte,
                                &t.DescModalidadTransporte, &t.CodResponsableFlete, &t.CodIncoterms, &t.DescManifiesto,
                                &t.NumDespachoImportacion, &t.FechInicioTraslado, &t.FechFinTraslado, &t.CodPaisDestino,
                                &t.DescPaisDestino}) ||
                         g[gCamSal] || g[gCamEnt] || g[gVehTras] || g[gCamTrans];
        }
        const stTotales& to = l.Totales;
        // Zero amounts are not looked at here: what counts is whether a field is empty, not what
        // number it holds.
        g[gTotSub] = presente(to.node) &&
                     algum({&to.MonSubtotalExento, &to.MonSubtotalExonerado, &to.MonSubTotalIVA5, &to.MonSubTotalIVA10,
                            &to.MonTotalOperacion, &to.MonDescuento, &to.NumPorcentajeDescuentos,
                            &to.MonTotalDescuento, &to.MonAnticipo, &to.MonTotalRedondeos, &to.MonTotalGeneral,
                            &to.MonLiquidacionIVA5, &to.MonLiquidacionIVA10, &to.MonTotalLiquidacionIVA,
                            &to.MonBaseGravadaIVA5, &to.MonBaseGravadaIVA10, &to.MonTotalBaseImponibleIVA,
                            &to.MonTotalGeneralGuaranies, &to.MonComision, &to.MonIVAComision,
                            &to.MonLiquidacionRedondeoIVA5, &to.MonLiquidacionRedondeoIVA10});
        const stDatosComercialesGeneral& cg = l.DatosComercialesGeneral;
        g[gCamGen] = presente(cg.node) && algum({&cg.DescOrdenCompra, &cg.DescOrdenVenta, &cg.DescAsientoContable});
        const stDatosCargaGeneral& ca = cg.DatosCargaGeneral;
        // The cargo group is judged by its own node and fields, apart from the three fields of its
        // parent. If it is present, the parent flag is raised afterwards, so cargo data without
        // any order or accounting text still get an element to stand in.
        g[gCamCarg] = presente(ca.node) &&
                      algum({&ca.CodUnidadMedidaVolumenMercaderia, &ca.DescUnidadMedidaVolumenMercaderia,
                             &ca.NumTotalVolumenMercaderia, &ca.CodUnidadMedidaPesoTotalMercaderia,
                             &ca.DescUnidadMedidaPesoTotalMercaderia, &ca.NumTotalPesoMercaderia,
                             &ca.CodCaracteristicasCarga, &ca.DescCaracteristicasCarga});
        if (g[gCamCarg]) g[gCamGen] = 1;
        return true;
    } catch (...) {
        // The exception's own text is dropped; the caller gets the code and the log line. Flags
        // set before the failure stay set, so gruposPresentes is not to be used after a false
        // return.
        codErro = 998;
        Logger.loga(Log::GER, Log::ERRO, 2, "Erro: Falha ao validar grupos do XML layout SÍFEN: [%d]", codErro);
        return false;
    }
}

// The two flags describe one cash payment record and are overwritten by the next call, so they
// must be used before moving on. There is no return value: a failure shows as 993 in codErro. A
// null record is no error and leaves both flags at 0.
void DE::validacaoGruposCondPago(ItemDatosTipoPagoContado* registro) {
    // Cleared before the try, so a null record or an early exception cannot leave the previous
    // payment's card or cheque flag standing.
    gruposPresentes[gPagTarCD] = 0;
    gruposPresentes[gPagCheq] = 0;
    try {
        gancho();
        if (!registro) return;
        const stPagoTarjeta& t = registro->PagoTarjeta;
        gruposPresentes[gPagTarCD] =
            algum({&t.CodTarjeta, &t.DescTarjeta, &t.DescRazonSocialProcesadoraTarjeta, &t.NumRUCProcesadoraTarjeta,
                   &t.CodFormaProcesamientoPago, &t.NumAprobacionPago, &t.DescNombreTitular, &t.NumUltimosDigitos});
        gruposPresentes[gPagCheq] = algum({&registro->PagoCheque.NumCheque, &registro->PagoCheque.DescBancoEmisor});
    } catch (...) {
        codErro = 993;
        Logger.loga(Log::GER, Log::ERRO, 2,
                    "Falha ao validar um GRUPO DatosTipoPago para geração do XML layout SÍFEN: [%d]", codErro);
    }
}

// Does for one item what validacaoGruposCondPago does for one payment: the three flags hold until
// the next call, a null item leaves them at 0 without an error, and a failure puts 997 in codErro.
void DE::validacaoGruposItens(ItemDatosItem* item) {
    gruposPresentes[gValorItem] = 0;
    gruposPresentes[gCamIVA] = 0;
    gruposPresentes[gRasMerc] = 0;
    try {
        gancho();
        if (!item) return;
        const stDatosValorItem& v = item->DatosValorItem;
        // The three groups are independent: an item with a unit price and no tax or tracking field
        // gets gValorItem 1 and the other two 0.
        gruposPresentes[gValorItem] = algum({&v.MonPrecioUnitarioItem, &v.MonTipoCambioItem, &v.MonTotalBrutoOperacionItem});
        const stDatosIvaItem& i = item->DatosIvaItem;
        gruposPresentes[gCamIVA] = algum({&i.CodAfectacionTributariaItem, &i.DescAfectacionTributariaItem,
                                          &i.NumProporcionGravadaIVA, &i.NumTasaIVA, &i.MonBaseGravadaIVA,
                                          &i.MonLiquidacionIVA});
        const stDatosRastreo& r = item->DatosRastreo;
        gruposPresentes[gRasMerc] =
            algum({&r.NumLoteRastreo, &r.FechVencimientoRastreo, &r.DescSerie, &r.DescNumeroPedido,
                   &r.DescNumeroSeguimientoEnvio, &r.DescNombreImportador, &r.DescDireccionImportador,
                   &r.DescNumeroRegistroFirmaImportador, &r.DescNumeroRegistroProducto});
    } catch (...) {
        codErro = 997;
        Logger.loga(Log::GER, Log::ERRO, 2, "Falha ao validar um GRUPO item para geração do XML layout SÍFEN: [%d]",
                    codErro);
    }
}

namespace {

// One code and description pair with the error to report when the code stands alone. The pointers
// refer to fields of the layout, which has to outlive the list of checks.
struct Verificacao {
    const CampoLayout* codigo;
    const CampoLayout* descricao;
    int erro;
};

// The first failing check of the list; 0 when none fails.
int primeiraFalha(std::initializer_list<Verificacao> lista) {
    // The order of the list is the order of priority: when two pairs fail, the error of the
    // earlier one is returned and the later one goes unreported.
    for (const Verificacao& v : lista)
        if (semDescricao(*v.codigo, *v.descricao)) return v.erro;
    return 0;
}

}  // namespace

// Goes through the layout in fixed stages and stops at the first code without a description, so
// one error is reported per call. If an associated document lacks its description (201) and an
// item lacks its unit's (236), the caller sees 201. Apart from the document kind, these refusals
// set codErro and leave mensagemCausa as it was.
bool DE::ValidaDescAuxiliares_v150(LayoutIntegracionKovrena* layout) {
    try {
        gancho();
        if (!layout) throw std::runtime_error("sem layout");
        const stEmisionLayout& l = layout->layout;
        int erro = 0;
        // Each record is read in place: the lists stay whole for the writer.
        auto falha = [&](int codigo) {
            codErro = codigo;
            return false;
        };

        // A kind the service's tables do not describe is no DE the library
        // can write: named here, before the schema would blame a later field.
        const CampoLayout& tipoDE = l.IdDocumento.CodTipoDocumento;
        // Code 999 is also what the catch below gives, so the text in mensagemCausa is what tells
        // this refusal apart. Reading getStr() needs no further test, because semDescricao is true
        // just when the code is filled.
        if (semDescricao(tipoDE, l.IdDocumento.DescTipoDocumento)) {
            codErro = 999;
            mensagemCausa = "CodTipoDocumento " + std::string(tipoDE->getStr()) +
                            " no es un tipo de documento electrónico conocido (la tabla de códigos del servicio no "
                            "lo describe): use 1 (factura electrónica), 4 (autofactura electrónica), 5 (nota de "
                            "crédito electrónica), 6 (nota de débito electrónica) o 7 (nota de remisión "
                            "electrónica).";
            return false;
        }

        // The assignment inside the condition is intended: primeiraFalha gives 0 when all pairs
        // pass, and any other value is both the test result and the error handed to falha.
        for (int i = 0; i < l.DocumentosAsociados.length(); i++) {
            const ItemDocumentosAsociados* d = l.DocumentosAsociados.item(i);
            if ((erro = primeiraFalha({{&d->CodTipoDocumentoAsociado, &d->DescTipoDocumentoAsociado, 201},
                                       {&d->CodTipoDocumentoImpresoAsociado, &d->DescTipoDocumentoImpresoAsociado, 202},
                                       {&d->CodTipoConstancia, &d->DescTipoConstancia, 216}})))
                return falha(erro);
        }
        // A failure found in the loop has already returned through falha. This stops on a code
        // that was in codErro before: if it held 998 on entry and the loop found nothing, the
        // method ends here with 998 kept.
        if (codErro) return false;

        const stResponsableEmisionDE& r = l.Emisor.ResponsableEmisionDE;
        const stDatosTransporte& t = l.DatosTransporte;
        const stDatosTransporteTransportista& tr = t.DatosTransporteTransportista;
        if ((erro = primeiraFalha({{&r.CodResponsableGeneracionDE, &r.DescResponsableGeneracionDE, 299},
                                   {&tr.CodTipoDocumentoIdentidadTransportista,
                                    &tr.DescTipoDocumentoIdentidadTransportista, 203},
                                   {&t.CodModalidadTransporte, &t.DescModalidadTransporte, 204},
                                   {&t.CodIncoterms, &t.DescIncoterms, 205},
                                   {&t.CodResponsableFlete, &t.DescResponsableFlete, 206}})))
            return falha(erro);

        const stDatosPago& p = l.DatosPago;
        // Card pairs are tested on every record, whatever the means of payment. A cash record with
        // no card codes passes 218 and 219 because an empty code needs no description.
        for (int i = 0; i < p.DatosTipoPagoContado.length(); i++) {
            const ItemDatosTipoPagoContado* c = p.DatosTipoPagoContado.item(i);
            if ((erro = primeiraFalha({{&c->CodTipoPago, &c->DescTipoPago, 207},
                                       {&c->PagoTarjeta.CodFormaProcesamientoPago,
                                        &c->PagoTarjeta.DescFormaProcesamientoPago, 218},
                                       {&c->PagoTarjeta.CodTarjeta, &c->PagoTarjeta.DescTarjeta, 219},
                                       {&c->CodMoneda, &c->DescMoneda, 221}})))
                return falha(erro);
        }
        if (codErro) return false;

        const stDatosEspecificosDocumento& e = l.DatosEspecificosDocumento;
        const stDatosAutoFactura& a = e.DatosAutoFactura;
        const stDatosVehiculosNuevos& v = l.DatosComplementariosComerciales.DatosVehiculosNuevos;
        if ((erro = primeiraFalha({{&e.DatosNotaRemision.CodResponsable, &e.DatosNotaRemision.DescResponsable, 208},
                                   {&a.CodTipoDocumentoVendedor, &a.DescTipoDocumentoVendedor, 209},
                                   {&a.CodNaturalezaVendedor, &a.DescNaturalezaVendedor, 269},
                                   {&e.DatosFacturaExportacion.CodFleteInternacional,
                                    &e.DatosFacturaExportacion.DescFleteInternacional, 210},
                                   {&v.CodTipoCombustible, &v.DescTipoCombustible, 211},
                                   {&v.CodTipoOperacion, &v.DescTipoOperacion, 212}})))
            return falha(erro);

        // Items are checked in order, and all pairs of one item before the next, so the error
        // belongs to the first faulty item. The code does not say which item that was.
        for (int i = 0; i < l.DatosItem.length(); i++) {
            const ItemDatosItem* it = l.DatosItem.item(i);
            if ((erro = primeiraFalha({{&it->DatosIvaItem.CodAfectacionTributariaItem,
                                        &it->DatosIvaItem.DescAfectacionTributariaItem, 215},
                                       {&it->CodUnidadMedidaItem, &it->DescUnidadMedidaItem, 236},
                                       {&it->CodPaisOrigen, &it->DescPaisOrigen, 246}})))
                return falha(erro);
            // Kept out of the list above because it has an exception: code "0" may come without a
            // description, while a filled code other than "0" without one gives 270.
            if (semDescricao(it->CodDatosRelevanciaMercaderias, it->DescDatosRelevanciaMercaderias) &&
                !it->CodDatosRelevanciaMercaderias->isEqual("0"))
                return falha(270);
        }
        if (codErro) return false;

        const stIdDocumento& id = l.IdDocumento;
        const stEmisor& em = l.Emisor;
        const stReceptor& re = l.Receptor;
        const stDatosNotaRemision& nr = e.DatosNotaRemision;
        const stDatosFacturaImportacion& im = e.DatosFacturaImportacion;
        const stDatosTransporteSalida& sa = t.DatosTransporteSalida;
        // For the issuer and the receiver the department comes before the district and the city. A
        // receiver whose department and district both lack a description is therefore reported
        // with 281, not 282.
        if ((erro = primeiraFalha(
                 {{&e.DatosNotaCreditoDebito.CodMotivoEmision, &e.DatosNotaCreditoDebito.DescMotivoEmision, 217},
                  {&p.CodCondicionOperacion, &p.DescCondicionOperacion, 220},
                  {&re.CodTipoDocumentoReceptor, &re.DescTipoDocumentoReceptor, 222},
                  {&re.CodNaturalezaReceptor, &re.DescNaturalezaReceptor, 223},
                  {&em.CodDepartamentoEmisor, &em.DescDepartamentoEmisor, 224},
                  {&em.CodDistritoEmisor, &em.DescDistritoEmisor, 225},
                  {&em.CodCiudadEmisor, &em.DescCiudadEmisor, 259},
                  {&re.CodPaisReceptor, &re.DescPaisReceptor, 237},
                  {&re.CodDepartamentoReceptor, &re.DescDepartamentoReceptor, 281},
                  {&re.CodDistritoReceptor, &re.DescDistritoReceptor, 282},
                  {&re.CodCiudadReceptor, &re.DescCiudadReceptor, 283},
                  {&re.CodTipoOperacionReceptor, &re.DescTipoOperacionReceptor, 238},
                  {&re.CodTipoContribuyenteReceptor, &re.DescTipoContribuyenteReceptor, 239},
                  {&em.CodTipoContribuyenteEmisor, &em.DescTipoContribuyenteEmisor, 226},
                  {&id.CodTipoTransacion, &id.DescTipoTransacion, 227},
                  {&id.CodTipoImpuesto, &id.DescTipoImpuesto, 228},
                  {&e.DatosFacturaElectronica.CodTipoIndicadorPresencia,
                   &e.DatosFacturaElectronica.DescTipoIndicadorPresencia, 230},
                  {&id.CodTipoEmision, &id.DescTipoEmision, 231},
                  {&t.CodTipoTransporte, &t.DescTipoTransporte, 234},
                  {&nr.CodMotivoRemision, &nr.DescMotivoRemision, 235},
                  {&im.CodPaisDespachante, &im.DescPaisDespachante, 240},
                  {&a.CodDepartamentoVendedor, &a.DescDepartamentoVendedor, 241},
                  {&a.CodDistritoVendedor, &a.DescDistritoVendedor, 242},
                  {&a.CodCiudadVendedor, &a.DescCiudadVendedor, 260},
                  {&a.CodDepartamentoProvee, &a.DescDepartamentoProvee, 243},
                  {&a.CodDistritoProvee, &a.DescDistritoProvee, 244},
                  {&a.CodCiudadProvee, &a.DescCiudadProvee, 261},
                  {&t.CodPaisDestino, &t.DescPaisDestino, 248},
                  {&sa.CodDistritoSalida, &sa.DescDistritoSalida, 249},
                  {&sa.CodDepartamentoSalida, &sa.DescDepartamentoSalida, 250},
                  {&sa.CodCiudadSalida, &sa.DescCiudadSalida, 262}})))
            return falha(erro);

        // Here the district is tested first, so a delivery place with neither district nor
        // department described gives 251.
        for (int i = 0; i < t.DatosTransporteEntrega.length(); i++) {
            const ItemDatosTransporteEntrega* d = t.DatosTransporteEntrega.item(i);
            if ((erro = primeiraFalha({{&d->CodDistritoEntrega, &d->DescDistritoEntrega, 251},
                                       {&d->CodDepartamentoEntrega, &d->DescDepartamentoEntrega, 252},
                                       {&d->CodCiudadEntrega, &d->DescCiudadEntrega, 263}})))
                return falha(erro);
        }
        if (codErro) return false;

        const stDatosPagoCredito& pc = p.DatosPagoCredito;
        if ((erro = primeiraFalha({{&tr.CodNaturalezaTransportista, &tr.DescNaturalezaTransportista, 253},
                                   {&tr.CodNacionalidadTransportista, &tr.DescNacionalidadTransportista, 254},
                                   {&id.CodMonedaOperacion, &id.DescMonedaOperacion, 245},
                                   {&id.CodCondicionTipoCambio, &id.DescCondicionTipoCambio, 265},
                                   {&pc.CodCondicionPago, &pc.DescCondicionPago, 264},
                                   {&id.CodCondicionAticipo, &id.DescCondicionAticipo, 271}})))
            return falha(erro);

        for (int i = 0; i < pc.DatosPagoCredito.length(); i++) {
            // Instalments have a single pair to test, so semDescricao is called directly instead
            // of through a list.
            const ItemDatosCuotas* c = pc.DatosPagoCredito.item(i);
            if (semDescricao(c->CodMonedaCuota, c->DescMonedaCuota)) return falha(284);
        }
        if (codErro) return false;
        // The vehicle code is paired with the vehicle number, as the table
        // of the system pairs them.
        for (int i = 0; i < t.DatosTransporteVehiculo.length(); i++) {
            const ItemDatosTransporteVehiculo* c = t.DatosTransporteVehiculo.item(i);
            if (semDescricao(c->CodTipoIdentificacionVehiculo, c->DescNumeroIdentificacionVehiculo)) return falha(285);
        }
        if (codErro) return false;

        const stDatosCargaGeneral& ca = l.DatosComercialesGeneral.DatosCargaGeneral;
        if ((erro = primeiraFalha(
                 {{&ca.CodCaracteristicasCarga, &ca.DescCaracteristicasCarga, 286},
                  {&ca.CodUnidadMedidaVolumenMercaderia, &ca.DescUnidadMedidaVolumenMercaderia, 287},
                  {&ca.CodUnidadMedidaPesoTotalMercaderia, &ca.DescUnidadMedidaPesoTotalMercaderia, 288}})))
            return falha(erro);
        return codErro == 0;
    } catch (...) {
        // Replaces whatever code was there, including one from an earlier step, and leaves
        // mensagemCausa untouched.
        codErro = 999;
        Logger.loga(Log::GER, Log::ERRO, 2, "No se pudieron validar las descripciones auxiliares.");
        return false;
    }
}

// Checks how the receiver's nature, operation type, document type and document number fit
// together. The rules form one else-if chain, so at most one is reported and the earlier one wins:
// with nature 1, operation 1, document type 5 and a document number, the result is 1333 and not
// 1334.
bool DE::ValidaRegras_v150(LayoutIntegracionKovrena* layout) {
    try {
        gancho();
        if (!layout) throw std::runtime_error("sem layout");
        const stReceptor& re = layout->layout.Receptor;
        // A missing code is compared as 0. With nature 2, no operation type and no document
        // number, the first rule applies, since 0 is not 4, and gives 1314.
        int n = inteiro(re.CodNaturalezaReceptor);
        int o = inteiro(re.CodTipoOperacionReceptor);
        int t = inteiro(re.CodTipoDocumentoReceptor);
        bool d = tem(re.NumDocumentoIdentidadReceptor);
        int regra = 0;
        // The host is told which key breaks the rule, its value and why.
        std::string causa;
        auto valor = [](const CampoLayout& c) {
            // An empty field is shown as "0", the same value inteiro gave the rule, so the message
            // agrees with the comparison that was made.
            std::string v = tem(c) ? c->getStr() : "0";
            if (v.size() <= 40) return v;
            // The byte at the cut is the first one dropped. While it is a UTF-8 continuation byte
            // the cut moves back, so a character is dropped whole: if a two-byte letter fills
            // bytes 39 and 40, the cut goes from 40 to 39 and 39 bytes are kept.
            size_t corte = 40;
            while (corte > 0 && ((unsigned char)v[corte] & 0xC0) == 0x80) corte--;
            return v.substr(0, corte) + "…";
        };
        if (n == 2 && o != 4 && !d) {
            regra = 1314;
            causa = "NumDocumentoIdentidadReceptor no se informa; con CodNaturalezaReceptor 2 (no contribuyente) y "
                    "CodTipoOperacionReceptor " + valor(re.CodTipoOperacionReceptor) +
                    " es obligatorio (solo CodTipoOperacionReceptor 4 lo dispensa).";
        } else if (o != 2 && t == 5) {
            // A missing operation type counts as different from 2, so document type 5 without one
            // is refused too. With operation 2 the chain goes on to the later rules.
            regra = 1333;
            causa = "CodTipoDocumentoReceptor es 5 (innominado) y CodTipoOperacionReceptor es " +
                    valor(re.CodTipoOperacionReceptor) + "; el tipo de documento 5 solo vale con "
                    "CodTipoOperacionReceptor 2 (B2C).";
        } else if (n == 1 && d) {
            regra = 1334;
            causa = "NumDocumentoIdentidadReceptor es \"" + valor(re.NumDocumentoIdentidadReceptor) +
                    "\" y CodNaturalezaReceptor es 1 (contribuyente); un receptor contribuyente se identifica con "
                    "NumRUCReceptor: NumDocumentoIdentidadReceptor debe omitirse.";
        } else if (n == 2 && !d) {
            regra = 1335;
        }
        if (regra) {
            codErro = regra;
            // The table's message for the rule comes first and the cause with the request's values
            // follows. A rule that set no cause leaves mensagemCausa empty, which also clears a
            // text from an earlier step.
            mensagemCausa = causa.empty() ? std::string() : std::string(mensagemRetornoErroDE(regra)) + " " + causa;
            return false;
        }
        // No rule was broken, but a code left by an earlier step still makes the result false.
        return codErro == 0;
    } catch (...) {
        // Covers the null layout and anything thrown while the fields are read; the caller gets
        // 999 with no cause text added.
        codErro = 999;
        Logger.loga(Log::GER, Log::ERRO, 2, "No se pudieron validar las reglas SIFEN.");
        return false;
    }
}
