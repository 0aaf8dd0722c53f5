#ifndef KOVRENA_SIFEN_LAYOUT_INTEGRACION_KOVRENA_H
#define KOVRENA_SIFEN_LAYOUT_INTEGRACION_KOVRENA_H

#include <stddef.h>

#include <string>

#include <nlohmann/json.hpp>

#include "config/tabelas_dados_kovrena.h"
#include "foundation/documento_json.h"
#include "foundation/fila.h"
#include "sifen/json_property.h"

// Where the description of a code key comes from.
enum class FonteDescricao {
    Tipo,           // general code table, by DsaTipo and code
    Moneda,
    Pais,
    Departamento,
    Distrito,
    Ciudad,
    TipoEmision,    // always the description of code "1"
    TipoDocumento,  // a leading 1-8 is normalised before the search
    Tarjeta,        // "99" takes the request's own description first
    UnidadMedida,   // by code, then by auxiliary code
    CaracteristicaCarga,   // the fixed list of iCarCarga, not a table
    Sempre,         // every record gets a description, empty for no code
};

// The members of each record, in reading order: V(key) a plain value,
// C(key, description, source, DsaTipo) a code key and its description.
#define KOVRENA_CAMPOS_IdDocumento(V, C)                                                     \
    V(NumVersion) C(CodTipoEmision, DescTipoEmision, TipoEmision, 33)                          \
    V(DescInformacionesDocumento) V(DescInformacionesFisco)                                    \
    C(CodTipoDocumento, DescTipoDocumento, TipoDocumento, 25) V(NumTimbrado)                   \
    V(FechInicioTimbrado) V(CodEstablecimiento) V(CodPuntoExpedicion) V(NumDocumento)          \
    V(DescSerie) V(FechEmision) C(CodTipoTransacion, DescTipoTransacion, Tipo, 23)             \
    C(CodTipoImpuesto, DescTipoImpuesto, Tipo, 24)                                             \
    C(CodMonedaOperacion, DescMonedaOperacion, Moneda, 0)                                      \
    C(CodCondicionTipoCambio, DescCondicionTipoCambio, Tipo, 42)                               \
    C(CodCondicionAticipo, DescCondicionAticipo, Tipo, 46) V(MonTipoCambioOperacion)           \
    V(CodSistemaFacturacion)

#define KOVRENA_CAMPOS_ObligacionAfectada(V, C) \
    C(CodigoObligacionAfectada, DescObligacionAfectada, Tipo, 57)

#define KOVRENA_CAMPOS_Emisor(V, C)                                                          \
    C(CodTipoContribuyenteEmisor, DescTipoContribuyenteEmisor, Tipo, 27) V(DescNombreEmisor)   \
    V(DescNombreFantasiaEmisor) V(DescDirecionEmisor) V(NumNumeroCasaEmisor)                   \
    V(DescComplementoEmisor) V(DescComplemento2Emisor)                                         \
    C(CodCiudadEmisor, DescCiudadEmisor, Ciudad, 0)                                            \
    C(CodDistritoEmisor, DescDistritoEmisor, Distrito, 0)                                      \
    C(CodDepartamentoEmisor, DescDepartamentoEmisor, Departamento, 0) V(NumTelefonoEmisor)     \
    V(DescCorreoEmisor) V(DescNombreInternoEmisor) V(CodTipoRegimenEmisor)

#define KOVRENA_CAMPOS_ResponsableEmisionDE(V, C)                                            \
    V(CodResponsableGeneracionDE) V(DescResponsableGeneracionDE)                               \
    V(NumDocumentoResponsableGeneracionDE) V(DescNombreResponsableGeneracionDE)                \
    V(DescCargoResponsableGeneracionDE)

#define KOVRENA_CAMPOS_Receptor(V, C)                                                        \
    C(CodNaturalezaReceptor, DescNaturalezaReceptor, Tipo, 20)                                 \
    C(CodTipoOperacionReceptor, DescTipoOperacionReceptor, Tipo, 36)                           \
    C(CodPaisReceptor, DescPaisReceptor, Pais, 0)                                              \
    C(CodTipoContribuyenteReceptor, DescTipoContribuyenteReceptor, Tipo, 18)                   \
    V(NumRUCReceptor) V(NumDigitoVerificadorRUCReceptor)                                       \
    C(CodTipoDocumentoReceptor, DescTipoDocumentoReceptor, Tipo, 17)                           \
    V(NumDocumentoIdentidadReceptor) V(DescNombreReceptor) V(DescNombreFantasiaReceptor)       \
    V(DescDireccionReceptor) V(NumNumeroCasaReceptor)                                          \
    C(CodDepartamentoReceptor, DescDepartamentoReceptor, Departamento, 0)                      \
    C(CodDistritoReceptor, DescDistritoReceptor, Distrito, 0)                                  \
    C(CodCiudadReceptor, DescCiudadReceptor, Ciudad, 0) V(NumTelefonoReceptor)                 \
    V(NumCelularReceptor) V(DescCorreoReceptor) V(DescCodigoClienteReceptor)

#define KOVRENA_CAMPOS_DatosFacturaElectronica(V, C) \
    C(CodTipoIndicadorPresencia, DescTipoIndicadorPresencia, Tipo, 26) V(FechFuturaTransMercaderia)

#define KOVRENA_CAMPOS_ComprasPublicas(V, C) \
    V(CodModalidadDNCP) V(NumEntidadDNCP) V(NumAnoDNCP) V(NumSecuenciaDNCP) V(FechEmisionDNCP)

// CodPaisDespachante has no lookup: the request sends its description.
#define KOVRENA_CAMPOS_DatosFacturaImportacion(V, C) \
    V(CodPaisDespachante) V(DescPaisDespachante) V(DescNombreVendedor)

#define KOVRENA_CAMPOS_DatosFacturaExportacion(V, C) \
    C(CodFleteInternacional, DescFleteInternacional, Pais, 0)

// The seller's document is an identity document (dDTipIDVen): the receiver's
// identity-document section, not the document types.
#define KOVRENA_CAMPOS_DatosAutoFactura(V, C)                                                \
    C(CodNaturalezaVendedor, DescNaturalezaVendedor, Tipo, 44)                                 \
    C(CodTipoDocumentoVendedor, DescTipoDocumentoVendedor, Tipo, 17)                           \
    V(NumDocumentoIdentidadVendedor) V(DescNombreVendedor) V(DescDireccionVendedor)            \
    V(NumCasaVendedor) C(CodDepartamentoVendedor, DescDepartamentoVendedor, Departamento, 0)   \
    C(CodDistritoVendedor, DescDistritoVendedor, Distrito, 0)                                  \
    C(CodCiudadVendedor, DescCiudadVendedor, Ciudad, 0) V(DescDireccionProvee)                 \
    C(CodDepartamentoProvee, DescDepartamentoProvee, Departamento, 0)                          \
    C(CodDistritoProvee, DescDistritoProvee, Distrito, 0)                                      \
    C(CodCiudadProvee, DescCiudadProvee, Ciudad, 0)

#define KOVRENA_CAMPOS_DatosNotaCreditoDebito(V, C) C(CodMotivoEmision, DescMotivoEmision, Tipo, 11)

#define KOVRENA_CAMPOS_DatosNotaRemision(V, C)                                               \
    C(CodMotivoRemision, DescMotivoRemision, Tipo, 39) C(CodResponsable, DescResponsable, Tipo, 30) \
    V(NumKilometrosRecorridos) V(FechFuturaEmision)

#define KOVRENA_CAMPOS_DatosPago(V, C) C(CodCondicionOperacion, DescCondicionOperacion, Tipo, 15)

#define KOVRENA_CAMPOS_ItemDatosTipoPagoContado(V, C) \
    C(CodTipoPago, DescTipoPago, Tipo, 14) V(MonPago) C(CodMoneda, DescMoneda, Moneda, 0) V(MonTipoCambio)

#define KOVRENA_CAMPOS_PagoTarjeta(V, C)                                                     \
    C(CodTarjeta, DescTarjeta, Tarjeta, 13) V(DescRazonSocialProcesadoraTarjeta)               \
    V(NumRUCProcesadoraTarjeta) V(NumDigitoVerificadorRUCTarjeta)                              \
    C(CodFormaProcesamientoPago, DescFormaProcesamientoPago, Tipo, 12) V(NumAprobacionPago)    \
    V(DescNombreTitular) V(NumUltimosDigitos)

#define KOVRENA_CAMPOS_PagoCheque(V, C) V(NumCheque) V(DescBancoEmisor)

#define KOVRENA_CAMPOS_DatosPagoCredito(V, C)                                                \
    C(CodCondicionPago, DescCondicionPago, Tipo, 43) V(DescPlazoCredito) V(NumCantidadCuotas)  \
    V(MonMontoEntregaInicial)

#define KOVRENA_CAMPOS_ItemDatosCuotas(V, C) \
    V(MonCuota) C(CodMonedaCuota, DescMonedaCuota, Moneda, 0) V(FechVencimientoCuota)

#define KOVRENA_CAMPOS_ItemDatosItem(V, C)                                                   \
    V(DescCodigoInternoItem) V(NumPartidaArancelaria) V(NumNCM) V(DescDNCP) V(DescDNCPe)       \
    V(NumGTINProducto) V(NumGTINPaquete) V(DescDescripcionItem)                                \
    C(CodUnidadMedidaItem, DescUnidadMedidaItem, UnidadMedida, 40) V(NumCantidadItem)          \
    C(CodPaisOrigen, DescPaisOrigen, Pais, 0) V(DescInformacionesAdicionalesItem)              \
    C(CodDatosRelevanciaMercaderias, DescDatosRelevanciaMercaderias, Tipo, 45)                 \
    V(NumCantidadQuiebraoMerma) V(NumPorcentajeQuiebraoMerma) V(NumCDCAnticipo)

#define KOVRENA_CAMPOS_DatosValorItem(V, C) \
    V(MonPrecioUnitarioItem) V(MonTipoCambioItem) V(MonTotalBrutoOperacionItem)

#define KOVRENA_CAMPOS_DatosValorRestaItem(V, C)                                             \
    V(MonDescuentoItem) V(DescPorcentajeDescuento) V(MonDescuentoGlobal)                       \
    V(MonAnticipoPrecioUnitario) V(MonAnticipoPrecioUnitarioGlobal) V(MonValorTotal)           \
    V(MonValorTotalGuaranisItem) V(DescPorcentajeDescuentoGlobal)

#define KOVRENA_CAMPOS_DatosIvaItem(V, C)                                                    \
    C(CodAfectacionTributariaItem, DescAfectacionTributariaItem, Tipo, 8)                      \
    V(NumProporcionGravadaIVA) V(NumTasaIVA) V(MonBaseGravadaIVA) V(MonLiquidacionIVA)         \
    V(MonBaseExenta)

#define KOVRENA_CAMPOS_DatosRastreo(V, C)                                                    \
    V(NumLoteRastreo) V(FechVencimientoRastreo) V(DescSerie) V(DescNumeroPedido)               \
    V(DescNumeroSeguimientoEnvio) V(DescNombreImportador) V(DescDireccionImportador)           \
    V(DescNumeroRegistroFirmaImportador) V(DescNumeroRegistroProducto)

#define KOVRENA_CAMPOS_DatosVehiculosNuevos(V, C)                                            \
    C(CodTipoOperacion, DescTipoOperacion, Tipo, 5) V(NumChasis) V(DescColor) V(NumPotencia)   \
    V(NumCapacidadMotor) V(NumPesoNetoToneladas) V(NumPesoBrutoToneladas)                      \
    C(CodTipoCombustible, DescTipoCombustible, Tipo, 4) V(NumNumeroMotor)                      \
    V(NumCapacidadTraccion) V(NumAnoFabricacion) V(DescTipoVehiculo)                           \
    V(NumCapacidadMaximaPasajeros) V(NumCilindradasMotor)

#define KOVRENA_CAMPOS_DatosEnergiaElectrica(V, C)                                           \
    V(DescNumeroMedidor) V(NumActividad) V(DescCategoria) V(NumLecturaAnterior)                \
    V(NumLecturaActual) V(NumConsumo)

#define KOVRENA_CAMPOS_DatosSeguros(V, C) V(DescCodigoEmpresaSeguros)

#define KOVRENA_CAMPOS_ItemDatosSegurosPoliza(V, C)                                          \
    V(DescPoliza) V(DescUnidadTiempoVigencia) V(NumVigencia) V(DescNumeroPoliza)               \
    V(DescCodigoInternoItemSeguro) V(FechPolizaInicioVigencia) V(FechPolizaFinVigencia)

#define KOVRENA_CAMPOS_DatosSupermercado(V, C) \
    V(DescNombreCajero) V(MonEfectivo) V(MonVuelto) V(MonDonacion) V(DescDonacion)

#define KOVRENA_CAMPOS_DatosAdicionales(V, C)                                                \
    V(DescCiclo) V(FechPeriodoDesde) V(FechPeriodoHasta) V(DescContrato) V(MonSaldoAnterior)   \
    V(CodContratacionDNCP)

#define KOVRENA_CAMPOS_ItemFechasVencimiento(V, C) V(FechVencimientoPago)

#define KOVRENA_CAMPOS_DatosTransporte(V, C)                                                 \
    C(CodTipoTransporte, DescTipoTransporte, Tipo, 38)                                         \
    C(CodModalidadTransporte, DescModalidadTransporte, Tipo, 16)                               \
    C(CodResponsableFlete, DescResponsableFlete, Tipo, 54) C(CodIncoterms, DescIncoterms, Tipo, 19) \
    V(DescManifiesto) V(NumDespachoImportacion) V(FechInicioTraslado) V(FechFinTraslado)       \
    C(CodPaisDestino, DescPaisDestino, Pais, 0)

#define KOVRENA_CAMPOS_DatosTransporteSalida(V, C)                                           \
    V(DescDireccionSalida) V(NumCasaSalida) V(DescComplementoDireccionSalida)                  \
    V(DescComplementoDireccion2Salida)                                                         \
    C(CodDepartamentoSalida, DescDepartamentoSalida, Departamento, 0)                          \
    C(CodDistritoSalida, DescDistritoSalida, Distrito, 0)                                      \
    C(CodCiudadSalida, DescCiudadSalida, Ciudad, 0) V(NumTelefonoSalida)

#define KOVRENA_CAMPOS_ItemDatosTransporteEntrega(V, C)                                      \
    V(DescDireccionEntrega) V(NumCasaEntrega) V(DescComplementoDireccionEntrega)               \
    V(DescComplementoDireccion2Entrega)                                                        \
    C(CodDepartamentoEntrega, DescDepartamentoEntrega, Departamento, 0)                        \
    C(CodDistritoEntrega, DescDistritoEntrega, Distrito, 0)                                    \
    C(CodCiudadEntrega, DescCiudadEntrega, Ciudad, 0) V(NumTelefonoEntrega)

#define KOVRENA_CAMPOS_ItemDatosTransporteVehiculo(V, C)                                     \
    V(DescTipoVehiculo) V(DescMarca) V(CodTipoIdentificacionVehiculo)                          \
    V(DescNumeroIdentificacionVehiculo) V(DescDatosAdicionalesVehiculo)                        \
    V(DescNumeroMatriculaVehiculo) V(DescVuelo)

// The nationality and identity-document codes carry their descriptions in
// the keys that follow them.
#define KOVRENA_CAMPOS_DatosTransporteTransportista(V, C)                                    \
    C(CodNaturalezaTransportista, DescNaturalezaTransportista, Tipo, 20)                       \
    V(DescNombreTransportista) V(NumRUCTransportista) V(NumDigitoVerificadorRUCTransportista)  \
    V(CodNacionalidadTransportista) V(DescNacionalidadTransportista)                           \
    V(CodTipoDocumentoIdentidadTransportista) V(DescTipoDocumentoIdentidadTransportista)       \
    V(NumDocumentoIdentidadTransportista) V(NumDocumentoIdentidadChofer) V(DescNombreChofer)   \
    V(DescDomicilioTransportista) V(DescDireccionChofer) V(DescNombreAgente) V(NumRUCAgente)   \
    V(NumDigitoVerificadorRUCAgente) V(DescDireccionAgente)

#define KOVRENA_CAMPOS_Totales(V, C)                                                         \
    V(MonSubtotalExento) V(MonSubtotalExonerado) V(MonSubTotalIVA5) V(MonSubTotalIVA10)        \
    V(MonTotalOperacion) V(MonDescuento) V(MonTotalDescuentoGlobalItem)                        \
    V(MonTotalAnticipoItem) V(MonTotalAnticipoGlobalItem) V(NumPorcentajeDescuentos)           \
    V(MonTotalDescuento) V(MonAnticipo) V(MonTotalRedondeos) V(MonTotalGeneral)                \
    V(MonLiquidacionIVA5) V(MonLiquidacionIVA10) V(MonTotalLiquidacionIVA)                     \
    V(MonBaseGravadaIVA5) V(MonBaseGravadaIVA10) V(MonTotalBaseImponibleIVA)                   \
    V(MonLiquidacionRedondeoIVA5) V(MonLiquidacionRedondeoIVA10) V(MonTotalGeneralGuaranies)   \
    V(MonComision) V(MonIVAComision)

#define KOVRENA_CAMPOS_DatosComercialesGeneral(V, C) \
    V(DescOrdenCompra) V(DescOrdenVenta) V(DescAsientoContable)

#define KOVRENA_CAMPOS_DatosCargaGeneral(V, C)                                               \
    C(CodUnidadMedidaVolumenMercaderia, DescUnidadMedidaVolumenMercaderia, Tipo, 40)           \
    V(NumTotalVolumenMercaderia)                                                               \
    C(CodUnidadMedidaPesoTotalMercaderia, DescUnidadMedidaPesoTotalMercaderia, Tipo, 40)       \
    V(NumTotalPesoMercaderia) C(CodCaracteristicasCarga, DescCaracteristicasCarga, CaracteristicaCarga, 0)

#define KOVRENA_CAMPOS_ItemDocumentosAsociados(V, C)                                         \
    C(CodTipoDocumentoAsociado, DescTipoDocumentoAsociado, Sempre, 1) V(NumCDCAsociado)        \
    V(NumTimbradoAsociado) V(CodEstablecimientoAsociado) V(CodPuntoExpedicionAsociado)         \
    V(NumDocumentoAsociado)                                                                    \
    C(CodTipoDocumentoImpresoAsociado, DescTipoDocumentoImpresoAsociado, Sempre, 2)            \
    V(FechDocumentoAsociado) V(NumNumeroComprobanteRetencion) V(NumResolucionCreditoFiscal)    \
    C(CodTipoConstancia, DescTipoConstancia, Sempre, 37) V(NumConstancia) V(NumControlConstancia)

#define KOVRENA_DECLARA_V(m) CampoLayout m;
#define KOVRENA_DECLARA_C(m, d, f, t) CampoLayout m; CampoLayout d;
#define KOVRENA_VISITA_V(m) f(#m, m);
#define KOVRENA_VISITA_C(m, d, fo, t) f(#m, m); f(#d, d);

// Declares a record's members and visitaCampos(f), which calls
// f(name, member) for each in order.
#define KOVRENA_REGISTRO(lista)                            \
    lista(KOVRENA_DECLARA_V, KOVRENA_DECLARA_C)            \
    template <class F>                                     \
    void visitaCampos(F&& f) const {                       \
        lista(KOVRENA_VISITA_V, KOVRENA_VISITA_C)          \
    }

// Where a group sits in the request: a view into the tree the reader reads
// (never a copy of it), null when the group is absent or JSON null.
class NoLayout {
public:
    NoLayout() = default;
    NoLayout& operator=(const nlohmann::json* no) {
        p = no && !no->is_null() ? no : nullptr;
        return *this;
    }
    bool is_null() const { return p == nullptr; }
    bool is_array() const { return p && p->is_array(); }
    bool is_object() const { return p && p->is_object(); }
    size_t size() const { return p ? p->size() : 0; }
    const nlohmann::json* get() const { return p; }
    operator const nlohmann::json&() const { return p ? *p : nulo(); }

private:
    const nlohmann::json* p = nullptr;
    static const nlohmann::json& nulo() {
        static const nlohmann::json n;
        return n;
    }
};

// A list of the request: its node and, when the node is not null, one
// record per element, owned here.
template <class T>
struct ListaLayout {
    NoLayout node;
    Fila* fila = nullptr;

    ListaLayout() = default;
    ListaLayout(const ListaLayout&) = delete;
    ListaLayout& operator=(const ListaLayout&) = delete;
    ~ListaLayout() {
        if (!fila) return;
        while (void* item = fila->get()) delete static_cast<T*>(item);
        delete fila;
    }
    int length() const { return Fila::length(fila); }
    T* item(int indice) const { return fila ? static_cast<T*>(fila->peek(indice)) : nullptr; }
};

#define KOVRENA_SUBGRUPO(nome) \
    struct st##nome {          \
        NoLayout node;         \
        KOVRENA_REGISTRO(KOVRENA_CAMPOS_##nome)

// Item records have no node of their own.
#define KOVRENA_ITEM(nome) \
    struct nome {          \
        KOVRENA_REGISTRO(KOVRENA_CAMPOS_##nome)

KOVRENA_SUBGRUPO(ObligacionAfectada) };
KOVRENA_SUBGRUPO(IdDocumento)
    stObligacionAfectada ObligacionAfectada;
};
KOVRENA_SUBGRUPO(ResponsableEmisionDE) };
KOVRENA_SUBGRUPO(Emisor)
    stResponsableEmisionDE ResponsableEmisionDE;
};
KOVRENA_SUBGRUPO(Receptor) };

KOVRENA_SUBGRUPO(DatosFacturaElectronica) };
KOVRENA_SUBGRUPO(ComprasPublicas) };
KOVRENA_SUBGRUPO(DatosFacturaImportacion) };
KOVRENA_SUBGRUPO(DatosFacturaExportacion) };
KOVRENA_SUBGRUPO(DatosAutoFactura) };
KOVRENA_SUBGRUPO(DatosNotaCreditoDebito) };
KOVRENA_SUBGRUPO(DatosNotaRemision) };
struct stDatosEspecificosDocumento {
    NoLayout node;
    stDatosFacturaElectronica DatosFacturaElectronica;
    stComprasPublicas ComprasPublicas;
    stDatosFacturaImportacion DatosFacturaImportacion;
    stDatosFacturaExportacion DatosFacturaExportacion;
    stDatosAutoFactura DatosAutoFactura;
    stDatosNotaCreditoDebito DatosNotaCreditoDebito;
    stDatosNotaRemision DatosNotaRemision;
};

// The card and cheque parts are read from the payment element itself
// ("PagoTarjeta/CodTarjeta").
struct stPagoTarjeta {
    KOVRENA_REGISTRO(KOVRENA_CAMPOS_PagoTarjeta)
};
struct stPagoCheque {
    KOVRENA_REGISTRO(KOVRENA_CAMPOS_PagoCheque)
};
KOVRENA_ITEM(ItemDatosTipoPagoContado)
    stPagoTarjeta PagoTarjeta;
    stPagoCheque PagoCheque;
};
KOVRENA_ITEM(ItemDatosCuotas) };
KOVRENA_SUBGRUPO(DatosPagoCredito)
    ListaLayout<ItemDatosCuotas> DatosPagoCredito;   // the instalments, one level down
};
KOVRENA_SUBGRUPO(DatosPago)
    ListaLayout<ItemDatosTipoPagoContado> DatosTipoPagoContado;
    stDatosPagoCredito DatosPagoCredito;
};

KOVRENA_SUBGRUPO(DatosValorRestaItem) };
KOVRENA_SUBGRUPO(DatosValorItem)
    stDatosValorRestaItem DatosValorRestaItem;
};
KOVRENA_SUBGRUPO(DatosIvaItem) };
KOVRENA_SUBGRUPO(DatosRastreo) };
KOVRENA_ITEM(ItemDatosItem)
    // The unit's code in the table (cUniMed takes codes only): the code sent,
    // or the one the table gives for an abbreviation sent in its place;
    // absent when the table holds neither.
    CampoLayout codigoUnidadMedida;
    stDatosValorItem DatosValorItem;
    stDatosIvaItem DatosIvaItem;
    stDatosRastreo DatosRastreo;
};

KOVRENA_SUBGRUPO(DatosVehiculosNuevos) };
KOVRENA_SUBGRUPO(DatosEnergiaElectrica) };
KOVRENA_ITEM(ItemDatosSegurosPoliza) };
KOVRENA_SUBGRUPO(DatosSeguros)
    ListaLayout<ItemDatosSegurosPoliza> DatosSegurosPoliza;
};
KOVRENA_SUBGRUPO(DatosSupermercado) };
KOVRENA_ITEM(ItemFechasVencimiento) };
KOVRENA_SUBGRUPO(DatosAdicionales)
    ListaLayout<ItemFechasVencimiento> FechasVencimiento;
};
struct stDatosComplementariosComerciales {
    NoLayout node;
    stDatosVehiculosNuevos DatosVehiculosNuevos;
    stDatosEnergiaElectrica DatosEnergiaElectrica;
    stDatosSeguros DatosSeguros;
    stDatosSupermercado DatosSupermercado;
    stDatosAdicionales DatosAdicionales;
};

KOVRENA_SUBGRUPO(DatosTransporteSalida) };
KOVRENA_ITEM(ItemDatosTransporteEntrega) };
KOVRENA_ITEM(ItemDatosTransporteVehiculo) };
KOVRENA_SUBGRUPO(DatosTransporteTransportista) };
KOVRENA_SUBGRUPO(DatosTransporte)
    stDatosTransporteSalida DatosTransporteSalida;
    ListaLayout<ItemDatosTransporteEntrega> DatosTransporteEntrega;
    ListaLayout<ItemDatosTransporteVehiculo> DatosTransporteVehiculo;
    stDatosTransporteTransportista DatosTransporteTransportista;
};

KOVRENA_SUBGRUPO(Totales) };
KOVRENA_SUBGRUPO(DatosCargaGeneral) };
KOVRENA_SUBGRUPO(DatosComercialesGeneral)
    stDatosCargaGeneral DatosCargaGeneral;
};
KOVRENA_ITEM(ItemDocumentosAsociados) };

// The eleven groups, in reading order.
struct stEmisionLayout {
    stIdDocumento IdDocumento;
    stEmisor Emisor;
    stReceptor Receptor;
    stDatosEspecificosDocumento DatosEspecificosDocumento;
    stDatosPago DatosPago;
    ListaLayout<ItemDatosItem> DatosItem;
    stDatosComplementariosComerciales DatosComplementariosComerciales;
    stDatosTransporte DatosTransporte;
    stTotales Totales;
    stDatosComercialesGeneral DatosComercialesGeneral;
    ListaLayout<ItemDocumentosAsociados> DocumentosAsociados;
};

// One economic activity of the issuer (code and description). The issuer's
// activities come from the company register; nothing builds one from the
// request.
struct ItemActividadesEconomicas {
    CampoLayout CodActividadEconomica;
    CampoLayout DescActividadEconomica;
};

// Reader of a Paraguayan request (the object under "EnvioPY"): every group
// read into text values, code keys completed with their descriptions from
// the code tables. Built, read in full by its constructor, queried, released.
class LayoutIntegracionKovrena {
public:
    // From the request's text, parsed here.
    explicit LayoutIntegracionKovrena(const char* texto);
    // From a request already parsed (the value of "EnvioPY"), read in place:
    // the tree must outlive the reader and stay unchanged while it lives. A
    // null value reads as an empty text.
    explicit LayoutIntegracionKovrena(const nlohmann::json& envio);
    ~LayoutIntegracionKovrena();
    LayoutIntegracionKovrena(const LayoutIntegracionKovrena&) = delete;
    LayoutIntegracionKovrena& operator=(const LayoutIntegracionKovrena&) = delete;

    // The text was not empty and reading finished without an exception.
    bool isAuthorized() const { return authorized; }
    // The code tables that could not be loaded ("" when all were).
    std::string tabelasAusentes() const { return tabelas ? tabelas->tabelasAusentes() : std::string(); }

    stEmisionLayout layout;

    // Test seam: called before every table lookup (it may throw).
    static void (*ganchoPesquisa)();

private:
    DocumentoJSON documento;
    char* conteudo;
    bool authorized;
    TabelasDadosKovrena* tabelas;
    // Room for any description the table search gives (it cuts them at
    // TabelasDadosKovrena::TAMANHO_DESCRICAO bytes).
    static constexpr size_t TAMANHO_DESCRICAO = 601;
    static_assert(TAMANHO_DESCRICAO >= TabelasDadosKovrena::TAMANHO_DESCRICAO, "descricao too small");
    char descricao[TAMANHO_DESCRICAO];
    // The text of the value being read, its room kept from one to the next.
    std::string lido;

    bool carregarConteudoJSON(const nlohmann::json& raiz);
    void carrega(const nlohmann::json& raiz);
    void carregarGrupo_IdDocumento();
    void carregarGrupo_Emisor();
    void carregarGrupo_Receptor();
    void carregarGrupo_DatosEspecificosDocumento();
    void carregarGrupo_DatosPago();
    void carregarGrupo_DatosItem();
    void carregarGrupo_DatosComplementariosComerciales();
    void carregarGrupo_DatosTransporte();
    void carregarGrupo_Totales();
    void carregarGrupo_DatosComercialesGeneral();
    void carregarGrupo_DocumentosAsociados();

    void leCampo(CampoLayout& campo, const nlohmann::json& no, const char* parte, const char* chave);
    void leCodigo(CampoLayout& campo, CampoLayout& desc, const nlohmann::json& no, const char* parte,
                  const char* chave, FonteDescricao fonte, int tipo);
    // codigoTabela, when given, gets the table's code of the entry found.
    JSONProperty* descreve(FonteDescricao fonte, int tipo, const char* codigo, const char* codAuxiliar = "",
                           std::string* codigoTabela = nullptr);
    // The table's code of the last unit described ("" when not found).
    std::string codigoUnidade;
};

#endif
