/*
 * Turns a whole emission layout into flat text lines that a test can compare or search. The
 * constructor does the entire walk in a fixed order: campos adds the present fields of one group,
 * and lista adds a count and then passes the elements one by one to a lambda that calls campos
 * again. Both append to linhas, so the order of calls in the constructor is the order of the
 * lines. com then picks lines out by the start of their path.
 */
#ifndef KOVRENA_TESTS_SIFEN_LISTAGEM_LAYOUT_H
#define KOVRENA_TESTS_SIFEN_LISTAGEM_LAYOUT_H

#include <string>
#include <vector>

#include "sifen/layout_integracion_kovrena.h"

// Every member the reader holds, one line each: "path=text", with null for
// the null state and "" for the empty state. Absent members are not listed;
// a list adds "path#count".
class ListagemLayout {
public:
    // The layout is read here and not kept: linhas holds its own strings, so a listing outlives
    // the layout it came from.
    explicit ListagemLayout(const stEmisionLayout& l) {
        const auto& id = l.IdDocumento;
        campos("IdDocumento/", id);
        campos("IdDocumento/ObligacionAfectada/", id.ObligacionAfectada);
        campos("Emisor/", l.Emisor);
        campos("Emisor/ResponsableEmisionDE/", l.Emisor.ResponsableEmisionDE);
        campos("Receptor/", l.Receptor);
        const auto& de = l.DatosEspecificosDocumento;
        // The paths of these groups leave out DatosEspecificosDocumento, so a search must use the
        // short form.
        campos("DatosFacturaElectronica/", de.DatosFacturaElectronica);
        campos("ComprasPublicas/", de.ComprasPublicas);
        campos("DatosFacturaImportacion/", de.DatosFacturaImportacion);
        campos("DatosFacturaExportacion/", de.DatosFacturaExportacion);
        campos("DatosAutoFactura/", de.DatosAutoFactura);
        campos("DatosNotaCreditoDebito/", de.DatosNotaCreditoDebito);
        campos("DatosNotaRemision/", de.DatosNotaRemision);
        const auto& pago = l.DatosPago;
        campos("DatosPago/", pago);
        // p arrives from lista already ending in '/', so a nested name follows it directly:
        // "DatosTipoPagoContado[0]/PagoTarjeta/".
        lista("DatosTipoPagoContado", pago.DatosTipoPagoContado, [this](const std::string& p, const auto& r) {
            campos(p, r);
            campos(p + "PagoTarjeta/", r.PagoTarjeta);
            campos(p + "PagoCheque/", r.PagoCheque);
        });
        campos("DatosPagoCredito/", pago.DatosPagoCredito);
        // The list has the same name as the group that holds it; the label "Cuotas" keeps the two
        // sets of paths apart.
        lista("Cuotas", pago.DatosPagoCredito.DatosPagoCredito,
              [this](const std::string& p, const auto& r) { campos(p, r); });
        lista("DatosItem", l.DatosItem, [this](const std::string& p, const auto& r) {
            campos(p, r);
            campos(p + "DatosValorItem/", r.DatosValorItem);
            campos(p + "DatosValorRestaItem/", r.DatosValorItem.DatosValorRestaItem);
            campos(p + "DatosIvaItem/", r.DatosIvaItem);
            campos(p + "DatosRastreo/", r.DatosRastreo);
        });
        const auto& cc = l.DatosComplementariosComerciales;
        campos("DatosVehiculosNuevos/", cc.DatosVehiculosNuevos);
        campos("DatosEnergiaElectrica/", cc.DatosEnergiaElectrica);
        campos("DatosSeguros/", cc.DatosSeguros);
        lista("DatosSegurosPoliza", cc.DatosSeguros.DatosSegurosPoliza,
              [this](const std::string& p, const auto& r) { campos(p, r); });
        campos("DatosSupermercado/", cc.DatosSupermercado);
        campos("DatosAdicionales/", cc.DatosAdicionales);
        lista("FechasVencimiento", cc.DatosAdicionales.FechasVencimiento,
              [this](const std::string& p, const auto& r) { campos(p, r); });
        const auto& tr = l.DatosTransporte;
        campos("DatosTransporte/", tr);
        campos("DatosTransporteSalida/", tr.DatosTransporteSalida);
        lista("DatosTransporteEntrega", tr.DatosTransporteEntrega,
              [this](const std::string& p, const auto& r) { campos(p, r); });
        lista("DatosTransporteVehiculo", tr.DatosTransporteVehiculo,
              [this](const std::string& p, const auto& r) { campos(p, r); });
        campos("DatosTransporteTransportista/", tr.DatosTransporteTransportista);
        campos("Totales/", l.Totales);
        campos("DatosComercialesGeneral/", l.DatosComercialesGeneral);
        campos("DatosCargaGeneral/", l.DatosComercialesGeneral.DatosCargaGeneral);
        lista("DocumentosAsociados", l.DocumentosAsociados,
              [this](const std::string& p, const auto& r) { campos(p, r); });
    }

    static std::string texto(const CampoLayout& c) {
        // Null is tested before empty so that the two states give different texts. campos calls
        // this after presente() has said yes.
        if (c->isNull()) return "null";
        if (c->isEmpty()) return "\"\"";
        return c->getStr();
    }

    std::vector<std::string> linhas;

    // Lines whose path starts with the prefix.
    std::vector<std::string> com(const std::string& prefixo) const {
        // A line shorter than the prefix does not match, and an empty prefix matches all lines.
        // The closing '/' matters: "DatosPago" also brings the "DatosPagoCredito/" lines,
        // "DatosPago/" does not.
        std::vector<std::string> r;
        for (const auto& s : linhas)
            if (s.compare(0, prefixo.size(), prefixo) == 0) r.push_back(s);
        return r;
    }

private:
    template <class T>
    void campos(const std::string& prefixo, const T& r) {
        r.visitaCampos([&](const char* nome, const CampoLayout& c) {
            if (c.presente()) linhas.push_back(prefixo + nome + "=" + texto(c));
        });
    }
    template <class T, class F>
    void lista(const std::string& nome, const ListaLayout<T>& l, F f) {
        // A list without fila leaves no line at all, while one that is there but has no elements
        // still gives its count, as in "Cuotas#0".
        if (!l.fila) return;
        linhas.push_back(nome + "#" + std::to_string(l.length()));
        for (int i = 0; i < l.length(); i++) f(nome + "[" + std::to_string(i) + "]/", *l.item(i));
    }
};

#endif
