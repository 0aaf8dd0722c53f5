/*
 * Loads a request into the layout structure, group by group, and adds descriptions for its codes.
 * A constructor creates the tables and calls carregarConteudoJSON, which locates each group's node
 * and then runs its carregarGrupo method. Those methods expand key lists through macros into
 * leCampo for plain values and leCodigo for codes, and leCodigo calls descreve to search the
 * tables. The buffers descricao, lido and codigoUnidade are members shared by these calls, so the
 * order of reading matters. The outcome is left in authorized, which an exception during the load
 * makes false.
 */
#include "sifen/layout_integracion_kovrena.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>

using nlohmann::json;


// Runs at the start of each descreve call when set, for every instance since it is static. An
// exception it throws during a load makes that load return false.
void (*LayoutIntegracionKovrena::ganchoPesquisa)() = nullptr;

namespace {

const json* membro(const json& no, const char* nome) {
    if (!no.is_object()) return nullptr;
    auto it = no.find(nome);
    return it == no.end() ? nullptr : &*it;
}

// The value at part/key inside an element; null when any step is missing
// or leads through something that is not an object.
const json* valorEm(const json& no, const char* parte, const char* chave) {
    const json* atual = &no;
    if (parte && !(atual = membro(*atual, parte))) return nullptr;
    return membro(*atual, chave);
}

// A list's elements: an array's, an object's member values (sorted by key),
// or the single value itself.
template <class T, class Leitura>
void leLista(ListaLayout<T>& lista, Leitura le) {
    // A null node leaves fila as it was, while an empty array gives a queue with no records, so
    // the two can be told apart.
    if (lista.node.is_null()) return;
    const json& no = lista.node;
    lista.fila = new Fila();
    auto acrescenta = [&](const json& elemento) {
        // The record is filled before it is queued and released only after put returns, so an
        // exception on the way frees it. An element that is not an object still yields a record,
        // with its keys read as null.
        std::unique_ptr<T> registro(new T());
        le(*registro, elemento);
        lista.fila->put(registro.get());
        registro.release();
    };
    if (no.is_array() || no.is_object()) {
        for (const json& elemento : no) acrescenta(elemento);
    } else {
        acrescenta(no);
    }
}

// iCarCarga is a fixed list of the schema (1 to 3), kept in no code table.
const char* descricaoCaracteristicaCarga(const char* codigo) {
    if (!codigo) return "";
    if (strcmp(codigo, "1") == 0) return "Mercaderías con cadena de frío";
    if (strcmp(codigo, "2") == 0) return "Carga peligrosa";
    if (strcmp(codigo, "3") == 0) return "Otro";
    return "";
}

// The leading integer of a document type when it lies in 1..8, else 0.
int tipoDocumentoNormalizado(const char* texto) {
    // The text must not be null. Blanks, one plus sign and leading zeros are skipped, so "01"
    // gives 1; "-1" and "0" stop at a character outside 1..8 and give 0.
    const char* p = texto;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
    if (*p == '+') p++;
    while (*p == '0') p++;
    if (*p < '1' || *p > '8') return 0;
    // A second digit means a number above 8: "12" gives 0. Other text after the digit is ignored,
    // so "5x" gives 5.
    if (p[1] >= '0' && p[1] <= '9') return 0;
    return *p - '0';
}

}  // namespace

// The member's name is also its JSON key, through #m, so renaming a member changes what is read
// from the request. r_, no_ and parte_ are locals that KOVRENA_LE declares around the list, so
// these two macros work only where those names exist.
#define KOVRENA_LE_V(m) leCampo(r_.m, no_, parte_, #m);
#define KOVRENA_LE_C(m, d, fo, t) leCodigo(r_.m, r_.d, no_, parte_, #m, FonteDescricao::fo, t);
// Reads a record's keys in order from a node (through a part when given).
#define KOVRENA_LE(lista, registro, noJson, nomeParte) \
    do {                                               \
        auto& r_ = registro;                           \
        const json& no_ = noJson;                      \
        const char* parte_ = nomeParte;                \
        lista(KOVRENA_LE_V, KOVRENA_LE_C)              \
    } while (0)

// documento is built before the try, so an exception from its constructor reaches the caller;
// later ones end as authorized false. A null or empty text loads nothing.
LayoutIntegracionKovrena::LayoutIntegracionKovrena(const char* texto)
    : documento(texto), conteudo(nullptr), authorized(false), tabelas(nullptr) {
    descricao[0] = '\0';
    if (!texto || !*texto) return;
    try {
        // The tables must exist before the load, because descreve uses them without a test.
        tabelas = new TabelasDadosKovrena();
        conteudo = strdup(texto);
        if (!conteudo) throw std::bad_alloc();
        authorized = carregarConteudoJSON(documento.valorJSON());
    } catch (...) {
        authorized = false;
    }
}

// The same load from a value already parsed; conteudo stays null. JSON null leaves authorized
// false, but an empty object is loaded and simply finds no groups.
LayoutIntegracionKovrena::LayoutIntegracionKovrena(const json& envio)
    : conteudo(nullptr), authorized(false), tabelas(nullptr) {
    descricao[0] = '\0';
    if (envio.is_null()) return;
    try {
        tabelas = new TabelasDadosKovrena();
        authorized = carregarConteudoJSON(envio);
    } catch (...) {
        authorized = false;
    }
}

LayoutIntegracionKovrena::~LayoutIntegracionKovrena() {
    free(conteudo);
    delete tabelas;
}

void LayoutIntegracionKovrena::leCampo(CampoLayout& campo, const json& no, const char* parte, const char* chave) {
    const json* v = valorEm(no, parte, chave);
    if (v && textoValorLayout(*v, lido))
        campo.define(new JSONProperty(lido.c_str()));
    else
        campo.define(new JSONProperty(static_cast<const char*>(nullptr)));
}

// Returns a new property that the caller owns, holding an empty text when the search writes
// nothing, because descricao is cleared first. When codigoTabela is given it is cleared too, and
// filled only in the default branch when a description was found.
JSONProperty* LayoutIntegracionKovrena::descreve(FonteDescricao fonte, int tipo, const char* codigo,
                                                 const char* codAuxiliar, std::string* codigoTabela) {
    if (ganchoPesquisa) ganchoPesquisa();
    descricao[0] = '\0';
    if (codigoTabela) codigoTabela->clear();
    int sequencial = 0;
    switch (fonte) {
        case FonteDescricao::CaracteristicaCarga:
            snprintf(descricao, sizeof(descricao), "%s", descricaoCaracteristicaCarga(codigo));
            break;
        case FonteDescricao::Moneda:
            tabelas->pesquisaTabelaMoedas(codigo, descricao, &sequencial);
            break;
        case FonteDescricao::Pais:
            tabelas->pesquisaTabelaPaises(codigo, descricao);
            break;
        case FonteDescricao::Departamento:
            tabelas->pesquisaTabelaDepartamentos(codigo, descricao);
            break;
        case FonteDescricao::Distrito:
            tabelas->pesquisaTabelaDistritos(codigo, descricao);
            break;
        case FonteDescricao::Ciudad:
            tabelas->pesquisaTabelaCiudades(codigo, descricao);
            break;
        default: {
            char encontrado[TabelasDadosKovrena::TAMANHO_CODIGO + 1] = "";
            tabelas->pesquisaDescricoes(tipo, codigo, codAuxiliar, codigoTabela ? encontrado : nullptr, nullptr,
                                        descricao);
            if (codigoTabela && descricao[0]) *codigoTabela = encontrado;
            break;
        }
    }
    return new JSONProperty(descricao);
}

void LayoutIntegracionKovrena::leCodigo(CampoLayout& campo, CampoLayout& desc, const json& no, const char* parte,
                                        const char* chave, FonteDescricao fonte, int tipo) {
    leCampo(campo, no, parte, chave);
    switch (fonte) {
        case FonteDescricao::TipoEmision:
            // iTipEmi is always 1 and its description is mandatory, whatever
            // was sent.
            desc.define(descreve(fonte, tipo, "1"));
            return;
        case FonteDescricao::TipoDocumento:
            // Only a leading 1..8 is normalised ("01" to "1"); anything else
            // stays as sent, so the number and the CDC never disagree.
            if (!campo->isEmpty()) {
                // n is taken before define deletes the text it came from. With "01" the code
                // becomes "1", and the search below uses that new text.
                int n = tipoDocumentoNormalizado(campo->getStr());
                if (n > 0) campo.define(new JSONProperty(n));
            }
            break;
        case FonteDescricao::Sempre:
            // Never searched with an empty code: that would match any row.
            if (campo->isEmpty()) {
                // An empty text and not an absent member, unlike the sources that reach the test
                // after the switch with an empty code, which leave desc untouched.
                desc.define(new JSONProperty(""));
                return;
            }
            break;
        case FonteDescricao::Tarjeta:
            // Code 99 lets the request bring its own description, taken from the same part as the
            // code. If that is missing or empty, the table's text replaces it.
            if (!campo->isEmpty() && campo->isEqual("99")) {
                leCampo(desc, no, parte, "DescTarjeta");
                if (!desc->isEmpty()) return;
            }
            break;
        default:
            break;
    }
    if (campo->isEmpty()) return;
    if (fonte != FonteDescricao::UnidadMedida) {
        desc.define(descreve(fonte, tipo, campo->getStr()));
        return;
    }
    // The sent text is tried as the code and then, if no description was found, as the auxiliary
    // code. descreve clears codigoUnidade each time, so it ends with what the successful search
    // reported, or empty; carregarGrupo_DatosItem picks it up.
    desc.define(descreve(fonte, tipo, campo->getStr(), "", &codigoUnidade));
    if (desc->isEmpty()) desc.define(descreve(fonte, tipo, "", campo->getStr(), &codigoUnidade));
}

// For each group the nodes are located first and the group's method runs afterwards, since it
// tests those nodes to decide what to read. A missing group is no error. On an exception the
// result is false and the groups read before it stay filled.
bool LayoutIntegracionKovrena::carregarConteudoJSON(const json& raiz) {
    try {
        stEmisionLayout& l = layout;
        l.IdDocumento.node = membro(raiz, "IdDocumento");
        if (!l.IdDocumento.node.is_null()) carregarGrupo_IdDocumento();

        l.Emisor.node = membro(raiz, "Emisor");
        // Looked up without testing Emisor: membro gives null for anything that is not an object,
        // so a missing group has missing sub-groups.
        l.Emisor.ResponsableEmisionDE.node = membro(l.Emisor.node, "ResponsableEmisionDE");
        if (!l.Emisor.node.is_null()) carregarGrupo_Emisor();

        l.Receptor.node = membro(raiz, "Receptor");
        if (!l.Receptor.node.is_null()) carregarGrupo_Receptor();

        stDatosEspecificosDocumento& de = l.DatosEspecificosDocumento;
        de.node = membro(raiz, "DatosEspecificosDocumento");
        de.DatosFacturaElectronica.node = membro(de.node, "DatosFacturaElectronica");
        de.ComprasPublicas.node = membro(de.node, "ComprasPublicas");
        de.DatosFacturaImportacion.node = membro(de.node, "DatosFacturaImportacion");
        de.DatosFacturaExportacion.node = membro(de.node, "DatosFacturaExportacion");
        de.DatosAutoFactura.node = membro(de.node, "DatosAutoFactura");
        de.DatosNotaCreditoDebito.node = membro(de.node, "DatosNotaCreditoDebito");
        de.DatosNotaRemision.node = membro(de.node, "DatosNotaRemision");
        if (!de.node.is_null()) carregarGrupo_DatosEspecificosDocumento();

        stDatosPago& pago = l.DatosPago;
        pago.node = membro(raiz, "DatosPago");
        pago.DatosTipoPagoContado.node = membro(pago.node, "DatosTipoPagoContado");
        pago.DatosPagoCredito.node = membro(pago.node, "DatosPagoCredito");
        // The name occurs twice in the request: the outer one is the credit group and the inner
        // one its list of instalments.
        if (!pago.DatosPagoCredito.node.is_null())
            pago.DatosPagoCredito.DatosPagoCredito.node = membro(pago.DatosPagoCredito.node, "DatosPagoCredito");
        if (!pago.node.is_null()) carregarGrupo_DatosPago();

        l.DatosItem.node = membro(raiz, "DatosItem");
        if (!l.DatosItem.node.is_null()) carregarGrupo_DatosItem();

        stDatosComplementariosComerciales& cc = l.DatosComplementariosComerciales;
        cc.node = membro(raiz, "DatosComplementariosComerciales");
        cc.DatosVehiculosNuevos.node = membro(cc.node, "DatosVehiculosNuevos");
        cc.DatosEnergiaElectrica.node = membro(cc.node, "DatosEnergiaElectrica");
        cc.DatosSeguros.node = membro(cc.node, "DatosSeguros");
        if (!cc.DatosSeguros.node.is_null())
            cc.DatosSeguros.DatosSegurosPoliza.node = membro(cc.DatosSeguros.node, "DatosSegurosPoliza");
        cc.DatosSupermercado.node = membro(cc.node, "DatosSupermercado");
        cc.DatosAdicionales.node = membro(cc.node, "DatosAdicionales");
        if (!cc.DatosAdicionales.node.is_null())
            cc.DatosAdicionales.FechasVencimiento.node = membro(cc.DatosAdicionales.node, "FechasVencimiento");
        if (!cc.node.is_null()) carregarGrupo_DatosComplementariosComerciales();

        stDatosTransporte& tr = l.DatosTransporte;
        tr.node = membro(raiz, "DatosTransporte");
        tr.DatosTransporteSalida.node = membro(tr.node, "DatosTransporteSalida");
        tr.DatosTransporteEntrega.node = membro(tr.node, "DatosTransporteEntrega");
        tr.DatosTransporteVehiculo.node = membro(tr.node, "DatosTransporteVehiculo");
        tr.DatosTransporteTransportista.node = membro(tr.node, "DatosTransporteTransportista");
        if (!tr.node.is_null()) carregarGrupo_DatosTransporte();

        l.Totales.node = membro(raiz, "Totales");
        if (!l.Totales.node.is_null()) carregarGrupo_Totales();

        l.DatosComercialesGeneral.node = membro(raiz, "DatosComercialesGeneral");
        l.DatosComercialesGeneral.DatosCargaGeneral.node =
            membro(l.DatosComercialesGeneral.node, "DatosCargaGeneral");
        if (!l.DatosComercialesGeneral.node.is_null()) carregarGrupo_DatosComercialesGeneral();

        l.DocumentosAsociados.node = membro(raiz, "DocumentosAsociados");
        if (!l.DocumentosAsociados.node.is_null()) carregarGrupo_DocumentosAsociados();
    } catch (...) {
        return false;
    }
    return true;
}

// ObligacionAfectada is read although its node is null, so its keys end in the null state instead
// of absent.
void LayoutIntegracionKovrena::carregarGrupo_IdDocumento() {
    stIdDocumento& g = layout.IdDocumento;
    if (g.node.is_null()) return;
    KOVRENA_LE(KOVRENA_CAMPOS_IdDocumento, g, g.node, nullptr);
    // No step of the reading locates this sub-group: its node stays null.
    KOVRENA_LE(KOVRENA_CAMPOS_ObligacionAfectada, g.ObligacionAfectada, g.ObligacionAfectada.node, nullptr);
}

void LayoutIntegracionKovrena::carregarGrupo_Emisor() {
    stEmisor& g = layout.Emisor;
    if (g.node.is_null()) return;
    KOVRENA_LE(KOVRENA_CAMPOS_Emisor, g, g.node, nullptr);
    if (!g.ResponsableEmisionDE.node.is_null())
        KOVRENA_LE(KOVRENA_CAMPOS_ResponsableEmisionDE, g.ResponsableEmisionDE, g.ResponsableEmisionDE.node,
                   nullptr);
}

void LayoutIntegracionKovrena::carregarGrupo_Receptor() {
    stReceptor& g = layout.Receptor;
    if (g.node.is_null()) return;
    KOVRENA_LE(KOVRENA_CAMPOS_Receptor, g, g.node, nullptr);
}

// nome selects both the member and its key list, so the two names must match. A missing sub-group
// leaves its members absent. The expansion is an if without else, so an else written after a use
// would attach to it.
#define KOVRENA_LE_SUBGRUPO(grupo, nome) \
    if (!grupo.nome.node.is_null()) KOVRENA_LE(KOVRENA_CAMPOS_##nome, grupo.nome, grupo.nome.node, nullptr)

void LayoutIntegracionKovrena::carregarGrupo_DatosEspecificosDocumento() {
    stDatosEspecificosDocumento& g = layout.DatosEspecificosDocumento;
    if (g.node.is_null()) return;
    KOVRENA_LE_SUBGRUPO(g, DatosFacturaElectronica);
    KOVRENA_LE_SUBGRUPO(g, ComprasPublicas);
    KOVRENA_LE_SUBGRUPO(g, DatosFacturaImportacion);
    KOVRENA_LE_SUBGRUPO(g, DatosFacturaExportacion);
    KOVRENA_LE_SUBGRUPO(g, DatosAutoFactura);
    KOVRENA_LE_SUBGRUPO(g, DatosNotaCreditoDebito);
    KOVRENA_LE_SUBGRUPO(g, DatosNotaRemision);
}

void LayoutIntegracionKovrena::carregarGrupo_DatosPago() {
    stDatosPago& g = layout.DatosPago;
    if (g.node.is_null()) return;
    KOVRENA_LE(KOVRENA_CAMPOS_DatosPago, g, g.node, nullptr);
    leLista(g.DatosTipoPagoContado, [this](ItemDatosTipoPagoContado& r, const json& e) {
        KOVRENA_LE(KOVRENA_CAMPOS_ItemDatosTipoPagoContado, r, e, nullptr);
        // Read through a part and not behind a node test: a payment without PagoTarjeta still gets
        // those keys, in the null state. The same holds for PagoCheque.
        KOVRENA_LE(KOVRENA_CAMPOS_PagoTarjeta, r.PagoTarjeta, e, "PagoTarjeta");
        KOVRENA_LE(KOVRENA_CAMPOS_PagoCheque, r.PagoCheque, e, "PagoCheque");
    });
    stDatosPagoCredito& credito = g.DatosPagoCredito;
    if (credito.node.is_null()) return;
    KOVRENA_LE(KOVRENA_CAMPOS_DatosPagoCredito, credito, credito.node, nullptr);
    leLista(credito.DatosPagoCredito, [this](ItemDatosCuotas& r, const json& e) {
        KOVRENA_LE(KOVRENA_CAMPOS_ItemDatosCuotas, r, e, nullptr);
    });
}

void LayoutIntegracionKovrena::carregarGrupo_DatosItem() {
    leLista(layout.DatosItem, [this](ItemDatosItem& r, const json& e) {
        // codigoUnidade outlives the item. An item with no unit code never reaches the search that
        // clears it, so without this line it would take the previous item's unit.
        codigoUnidade.clear();
        KOVRENA_LE(KOVRENA_CAMPOS_ItemDatosItem, r, e, nullptr);
        // Must follow the key reading, which fills codigoUnidade. When no unit was sent or found
        // it is empty, and codigoUnidadMedida is left as it was.
        if (!codigoUnidade.empty()) r.codigoUnidadMedida.define(new JSONProperty(codigoUnidade.c_str()));
        stDatosValorItem& valor = r.DatosValorItem;
        valor.node = membro(e, "DatosValorItem");
        if (!valor.node.is_null()) {
            KOVRENA_LE(KOVRENA_CAMPOS_DatosValorItem, valor, valor.node, nullptr);
            valor.DatosValorRestaItem.node = membro(valor.node, "DatosValorRestaItem");
            KOVRENA_LE_SUBGRUPO(valor, DatosValorRestaItem);
        }
        r.DatosIvaItem.node = membro(e, "DatosIvaItem");
        KOVRENA_LE_SUBGRUPO(r, DatosIvaItem);
        r.DatosRastreo.node = membro(e, "DatosRastreo");
        KOVRENA_LE_SUBGRUPO(r, DatosRastreo);
    });
}

void LayoutIntegracionKovrena::carregarGrupo_DatosComplementariosComerciales() {
    stDatosComplementariosComerciales& g = layout.DatosComplementariosComerciales;
    if (g.node.is_null()) return;
    KOVRENA_LE_SUBGRUPO(g, DatosVehiculosNuevos);
    KOVRENA_LE_SUBGRUPO(g, DatosEnergiaElectrica);
    if (!g.DatosSeguros.node.is_null()) {
        KOVRENA_LE(KOVRENA_CAMPOS_DatosSeguros, g.DatosSeguros, g.DatosSeguros.node, nullptr);
        leLista(g.DatosSeguros.DatosSegurosPoliza, [this](ItemDatosSegurosPoliza& r, const json& e) {
            KOVRENA_LE(KOVRENA_CAMPOS_ItemDatosSegurosPoliza, r, e, nullptr);
        });
    }
    KOVRENA_LE_SUBGRUPO(g, DatosSupermercado);
    if (!g.DatosAdicionales.node.is_null()) {
        KOVRENA_LE(KOVRENA_CAMPOS_DatosAdicionales, g.DatosAdicionales, g.DatosAdicionales.node, nullptr);
        leLista(g.DatosAdicionales.FechasVencimiento, [this](ItemFechasVencimiento& r, const json& e) {
            KOVRENA_LE(KOVRENA_CAMPOS_ItemFechasVencimiento, r, e, nullptr);
        });
    }
}

void LayoutIntegracionKovrena::carregarGrupo_DatosTransporte() {
    stDatosTransporte& g = layout.DatosTransporte;
    if (g.node.is_null()) return;
    KOVRENA_LE(KOVRENA_CAMPOS_DatosTransporte, g, g.node, nullptr);
    KOVRENA_LE_SUBGRUPO(g, DatosTransporteSalida);
    // An object here is taken as a map of deliveries, one record per member value: {"a":{},"b":{}}
    // gives two. The vehicles below follow the same rule.
    leLista(g.DatosTransporteEntrega, [this](ItemDatosTransporteEntrega& r, const json& e) {
        KOVRENA_LE(KOVRENA_CAMPOS_ItemDatosTransporteEntrega, r, e, nullptr);
    });
    leLista(g.DatosTransporteVehiculo, [this](ItemDatosTransporteVehiculo& r, const json& e) {
        KOVRENA_LE(KOVRENA_CAMPOS_ItemDatosTransporteVehiculo, r, e, nullptr);
    });
    KOVRENA_LE_SUBGRUPO(g, DatosTransporteTransportista);
}

void LayoutIntegracionKovrena::carregarGrupo_Totales() {
    stTotales& g = layout.Totales;
    if (g.node.is_null()) return;
    KOVRENA_LE(KOVRENA_CAMPOS_Totales, g, g.node, nullptr);
}

void LayoutIntegracionKovrena::carregarGrupo_DatosComercialesGeneral() {
    stDatosComercialesGeneral& g = layout.DatosComercialesGeneral;
    if (g.node.is_null()) return;
    KOVRENA_LE(KOVRENA_CAMPOS_DatosComercialesGeneral, g, g.node, nullptr);
    KOVRENA_LE_SUBGRUPO(g, DatosCargaGeneral);
}

void LayoutIntegracionKovrena::carregarGrupo_DocumentosAsociados() {
    // No null test is needed before this, as leLista returns at once on a null node. A value that
    // is neither array nor object gives one record with null keys.
    leLista(layout.DocumentosAsociados, [this](ItemDocumentosAsociados& r, const json& e) {
        KOVRENA_LE(KOVRENA_CAMPOS_ItemDocumentosAsociados, r, e, nullptr);
    });
}
