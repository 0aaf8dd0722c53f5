// What a DE says of itself must hold together: the items' values follow from
// their price, quantity and IVA rate, the totals from the items, the payments
// cover the total, and each kind of document carries the groups it needs.
// A request that contradicts itself is refused here, with the key, its
// value, the rule and what the rule gives, before any number is taken.
#include <stdlib.h>
#include <string.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "config/configura.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/ambiente.h"
#include "foundation/digitos.h"
#include "foundation/documento_json.h"
#include "foundation/log.h"
#include "sifen/de.h"
#include "sifen/layout_integracion_kovrena.h"

// The totals below are called geral; the state is reached by its function.
#undef geral

namespace {

// Amounts in hundred-millionths: the schema writes them with up to 8
// decimals. Products and sums are checked for overflow.
__extension__ typedef __int128 Valor;
const int CASAS = 8;
const Valor UM = 100000000;

bool tem(const CampoLayout& c) { return !c->isEmpty(); }

// A value as the schema writes it: digits, at most one point, at most 8
// decimals and 15 integer digits, never negative. Anything else is left to
// the schema step, which refuses it with its own words.
bool le(const CampoLayout& c, Valor* v) {
    const char* p = c->getStr();
    if (!p) return false;
    Valor r = 0;
    int inteiros = 0, decimais = -1;
    for (; *p; p++) {
        if (*p == '.' && decimais < 0) {
            decimais = 0;
            continue;
        }
        if (*p < '0' || *p > '9') return false;
        if (decimais >= 0 && ++decimais > CASAS) return false;
        if (decimais < 0 && ++inteiros > 15) return false;
        r = r * 10 + (*p - '0');
    }
    if (inteiros == 0 && decimais <= 0) return false;
    for (int i = decimais < 0 ? 0 : decimais; i < CASAS; i++) r *= 10;
    *v = r;
    return true;
}

// Absent counts as 0, as the writer leaves it out or writes 0.
bool leOuZero(const CampoLayout& c, Valor* v) {
    if (!tem(c)) {
        *v = 0;
        return true;
    }
    return le(c, v);
}

bool mul(Valor a, Valor b, Valor* r) { return !__builtin_mul_overflow(a, b, r); }
bool soma(Valor a, Valor b, Valor* r) { return !__builtin_add_overflow(a, b, r); }

// The scaled value num/den (den > 0), rounded half away from zero.
Valor divide(Valor num, Valor den) {
    bool negativo = num < 0;
    Valor n = negativo ? -num : num;
    Valor q = n / den;
    if ((n % den) * 2 >= den) q++;
    return negativo ? -q : q;
}

std::string texto(Valor v) {
    bool negativo = v < 0;
    if (negativo) v = -v;
    std::string d;
    do {
        d.insert(d.begin(), (char)('0' + (int)(v % 10)));
        v /= 10;
    } while (v > 0);
    while (d.size() <= (size_t)CASAS) d.insert(d.begin(), '0');
    std::string r = d.substr(0, d.size() - CASAS);
    std::string f = d.substr(d.size() - CASAS);
    while (!f.empty() && f.back() == '0') f.pop_back();
    if (!f.empty()) r += "." + f;
    return negativo ? "-" + r : r;
}

// A request text as a refusal quotes it: bounded, never cut inside a
// character.
std::string citado(const char* v) {
    std::string t = v ? v : "";
    if (t.size() <= 40) return t;
    size_t n = 40;
    while (n > 0 && ((unsigned char)t[n] & 0xC0) == 0x80) n--;
    return t.substr(0, n) + "…";
}

std::string citado(const CampoLayout& c) { return citado(c->getStr()); }

// Whether a written value agrees with the scaled value num/den (den > 0)
// within tol: |escrito * den - num| <= tol * den. An overflow means values
// far beyond what the schema takes: no opinion, the schema step answers.
enum class Confere { Igual, Difere, Indefinido };
Confere confere(Valor escrito, Valor num, Valor den, Valor tol) {
    Valor a, limite;
    if (!mul(escrito, den, &a) || !mul(tol, den, &limite)) return Confere::Indefinido;
    Valor d;
    if (__builtin_sub_overflow(a, num, &d)) return Confere::Indefinido;
    if (d < 0) d = -d;
    return d <= limite ? Confere::Igual : Confere::Difere;
}

// "<chave> es <valor>; <regra> resulta en <esperado>."
std::string contradiz(const std::string& chave, const std::string& valor, const std::string& regra,
                      const std::string& esperado) {
    return chave + " es " + valor + "; " + regra + " resulta en " + esperado + ".";
}

std::string doItem(const char* chave, int i) { return std::string(chave) + " del ítem " + std::to_string(i + 1); }

struct Recusa {
    int codigo;
    std::string motivo;
};

// What an item's IVA data say, once read.
struct IvaItem {
    bool lido = false;       // afectación, rate and total readable
    int afetacao = 0;        // 1 gravado, 2 exonerado, 3 exento, 4 gravado parcial
    int tasa = 0;
    Valor total = 0;         // MonValorTotal
    bool temBase = false, temLiq = false;
    Valor base = 0, liq = 0;
};

class Coerencia {
public:
    Coerencia(DE& de, const stEmisionLayout& l) : de(de), l(l) {
        const char* moeda = l.IdDocumento.CodMonedaOperacion->getStr();
        moedaOperacao = moeda ? moeda : "PYG";
        guaranies = moedaOperacao == "PYG";
        // SIFEN keeps 8 decimals, and issuers round what they write to the
        // currency's unit: whole guaraníes, cents otherwise. A value off by
        // half a unit from its exact figure is rounded, and one figured from
        // values already rounded may be off by another half: one unit of the
        // operation's currency is rounding, more is a contradiction.
        unidade = guaranies ? UM : UM / 100;
        tipoDocumento = inteiro(l.IdDocumento.CodTipoDocumento);
    }

    void verifica() {
        datas();
        receptor();
        serie();
        cambio();
        documentosAssociados();
        gruposDoTipo();
        taxas();
        itens();
        totais();
        guaraniesDoTotal();
        pagamentos();
    }

private:
    DE& de;
    const stEmisionLayout& l;
    std::string moedaOperacao;
    bool guaranies = true;
    Valor unidade = UM;
    int tipoDocumento = 0;
    std::vector<IvaItem> iva;

    static int inteiro(const CampoLayout& c) { return tem(c) ? atoi(c->getStr()) : 0; }

    [[noreturn]] static void recusa(int codigo, const std::string& motivo) { throw Recusa{codigo, motivo}; }

    [[noreturn]] static void regra(const std::string& motivo) { recusa(DE::ERRO_REGRA_SIFEN, motivo); }

    // SIFEN takes no DE dated before its timbrado took effect, nor one dated
    // ahead of today in Paraguay (the company's HusoFech, whatever the
    // machine's zone); a day is left so that a host clock a little ahead is
    // never refused here. Without a date of the request the build takes
    // today's, which is checked the same way so that the completed request is
    // never refused after its number.
    void datas() {
        const stIdDocumento& id = l.IdDocumento;
        const time_t agora = agoraSegundos() + (time_t)minutosFusoEmisor(geralGlobal().empresa) * 60;
        const std::string hoje = dia(agora), amanha = dia(agora + 24 * 60 * 60);
        std::string emissao;
        const char* chave = "FechEmision";
        if (tem(id.FechEmision) && strlen(id.FechEmision->getStr()) == 19) {
            emissao = data(id.FechEmision);
            if (emissao.empty()) return;
        } else {
            emissao = hoje;
            chave = "FechEmision (la fecha de hoy)";
        }
        if (emissao > amanha)
            regra(std::string(chave) + " es " + emissao + "; la fecha de emisión no puede ser posterior a la fecha "
                                                           "actual (" + hoje + ").");
        std::string inicio = data(id.FechInicioTimbrado);
        if (!inicio.empty() && emissao < inicio)
            regra(std::string(chave) + " es " + emissao + "; la fecha de emisión no puede ser anterior al inicio de "
                                                           "vigencia del timbrado (FechInicioTimbrado " + inicio + ").");
    }

    // The calendar day of an instant already shifted to the issuer's offset.
    static std::string dia(time_t deslocado) {
        struct tm t;
        gmtime_r(&deslocado, &t);
        char texto[16];
        snprintf(texto, sizeof(texto), "%04d-%02d-%02d", (t.tm_year + 1900) % 10000, (t.tm_mon + 1) % 100,
                 t.tm_mday % 100);
        return texto;
    }

    // The date of a value that starts as AAAA-MM-DD; "" otherwise (the
    // schema step refuses it in its own words).
    static std::string data(const CampoLayout& c) {
        const char* p = c->getStr();
        if (!p || strlen(p) < 10 || p[4] != '-' || p[7] != '-') return "";
        for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
            if (p[i] < '0' || p[i] > '9') return "";
        const int ano = atoi(p), mes = atoi(p + 5), dia = atoi(p + 8);
        if (ano < 1 || mes < 1 || mes > 12 || dia < 1 || dia > 31) return "";
        return std::string(p, 10);
    }

    // Who receives: a taxpayer by its RUC, with its check digit; a B2B
    // operation is between taxpayers; a B2F one is with a receiver abroad.
    void receptor() {
        const stReceptor& r = l.Receptor;
        const int natureza = inteiro(r.CodNaturalezaReceptor), operacao = inteiro(r.CodTipoOperacionReceptor);
        if (natureza == 1 && !tem(r.NumRUCReceptor))
            regra("NumRUCReceptor no se informa; un receptor contribuyente (CodNaturalezaReceptor 1) se identifica "
                  "por su RUC.");
        // A RUC that is not digits is the schema step's to refuse.
        const char* ruc = r.NumRUCReceptor->getStr();
        if (natureza == 1 && ruc && strspn(ruc, "0123456789") == strlen(ruc)) {
            const int dv = CalcularModulo11(ruc, 11);
            if (!tem(r.NumDigitoVerificadorRUCReceptor))
                regra("NumDigitoVerificadorRUCReceptor no se informa; el RUC del receptor (NumRUCReceptor " +
                      citado(r.NumRUCReceptor) + ") lleva su dígito verificador: " + std::to_string(dv) + ".");
            if (!r.NumDigitoVerificadorRUCReceptor->isEqual(std::to_string(dv).c_str()))
                regra("NumDigitoVerificadorRUCReceptor es " + citado(r.NumDigitoVerificadorRUCReceptor) +
                      "; el dígito verificador del RUC " + citado(r.NumRUCReceptor) + " (NumRUCReceptor) es " +
                      std::to_string(dv) + ".");
        }
        if (operacao == 1 && natureza == 2)
            regra("CodNaturalezaReceptor es 2 (no contribuyente); una operación B2B (CodTipoOperacionReceptor 1) "
                  "es con un receptor contribuyente.");
        if (operacao == 4 && r.CodPaisReceptor->isEqual("PRY"))
            regra("CodPaisReceptor es PRY; una operación B2F (CodTipoOperacionReceptor 4) es con un receptor del "
                  "exterior.");
    }

    // The series is two letters: a longer one would be cut and issued as
    // another.
    void serie() {
        const CampoLayout& s = l.IdDocumento.DescSerie;
        if (tem(s) && strlen(s->getStr()) > 2)
            regra("DescSerie es \"" + citado(s) + "\"; la serie de la numeración tiene dos letras (AA a ZZ).");
    }

    // An operation in another currency carries its rate, unless each item
    // carries its own; one in guaraníes carries none.
    void cambio() {
        const stIdDocumento& id = l.IdDocumento;
        if (guaranies) {
            if (tem(id.MonTipoCambioOperacion))
                regra("MonTipoCambioOperacion es " + citado(id.MonTipoCambioOperacion) +
                      "; una operación en guaraníes (CodMonedaOperacion PYG) no lleva tipo de cambio.");
            return;
        }
        Valor taxa = 0;
        if (inteiro(id.CodCondicionTipoCambio) != 2 && !(le(id.MonTipoCambioOperacion, &taxa) && taxa > 0))
            regra("MonTipoCambioOperacion " +
                  (tem(id.MonTipoCambioOperacion) ? "es " + citado(id.MonTipoCambioOperacion) : "no se informa") +
                  "; una operación en " + moedaOperacao +
                  " (CodMonedaOperacion) con tipo de cambio global (CodCondicionTipoCambio 1) requiere su tipo de "
                  "cambio.");
    }

    // An electronic associated document is named by its CDC: 44 digits, the
    // last its check digit.
    void documentosAssociados() {
        for (int i = 0; i < l.DocumentosAsociados.length(); i++) {
            const ItemDocumentosAsociados& d = *l.DocumentosAsociados.item(i);
            if (inteiro(d.CodTipoDocumentoAsociado) != 1) continue;
            const std::string qual = " del documento asociado " + std::to_string(i + 1);
            if (!tem(d.NumCDCAsociado))
                regra("NumCDCAsociado" + qual + " no se informa; un documento electrónico (CodTipoDocumentoAsociado "
                                                "1) se asocia por su CDC.");
            const std::string cdc = d.NumCDCAsociado->getStr();
            bool digitos = cdc.size() == 44;
            for (char c : cdc) digitos = digitos && c >= '0' && c <= '9';
            if (!digitos)
                regra("NumCDCAsociado" + qual + " es " + citado(d.NumCDCAsociado) + "; un CDC tiene 44 dígitos.");
            const int dv = CalcularModulo11(cdc.substr(0, 43).c_str(), 11);
            if (cdc[43] - '0' != dv)
                regra("NumCDCAsociado" + qual + " es " + cdc + "; su dígito verificador (el último) es " +
                      std::to_string(dv) + ".");
        }
    }

    // Each kind of document carries the groups SIFEN asks of it.
    void gruposDoTipo() {
        const unsigned char* g = de.gruposPresentes;
        const std::string tipo = "CodTipoDocumento es " + std::to_string(tipoDocumento);
        if ((tipoDocumento == 1 || tipoDocumento == 4) && !g[DE::gCamCond])
            recusa(DE::ERRO_PAGO_GRUPOS, tipo + (tipoDocumento == 1 ? " (factura)" : " (autofactura)") +
                                             "; este tipo de documento requiere su condición de pago: "
                                             "DatosPago/CodCondicionOperacion no se informa.");
        if (tipoDocumento == 5 && g[DE::gCamCond])
            recusa(DE::ERRO_PAGO_GRUPOS, tipo + " (nota de crédito); una nota de crédito no lleva condición de "
                                                "pago: DatosPago debe omitirse.");
        if ((tipoDocumento == 6 || tipoDocumento == 7) && g[DE::gCamCond])
            recusa(DE::ERRO_PAGO_GRUPOS, tipo + (tipoDocumento == 6 ? " (nota de débito)" : " (nota de remisión)") +
                                             "; este tipo de documento no lleva condición de pago: DatosPago debe "
                                             "omitirse.");
        struct Requerido {
            int tipo;
            DE::GrupoPresente grupo;
            const char* nome;
            const char* chave;
        };
        for (const Requerido& r :
             {Requerido{1, DE::gCamFE, " (factura)", "DatosEspecificosDocumento/DatosFacturaElectronica "
                                                    "(CodTipoIndicadorPresencia)"},
              Requerido{4, DE::gCamAE, " (autofactura)", "DatosEspecificosDocumento/DatosAutoFactura (los datos "
                                                          "del vendedor)"},
              Requerido{5, DE::gCamNCDE, " (nota de crédito)", "DatosEspecificosDocumento/DatosNotaCreditoDebito "
                                                              "(CodMotivoEmision)"},
              Requerido{6, DE::gCamNCDE, " (nota de débito)", "DatosEspecificosDocumento/DatosNotaCreditoDebito "
                                                             "(CodMotivoEmision)"},
              Requerido{7, DE::gCamNRE, " (nota de remisión)", "DatosEspecificosDocumento/DatosNotaRemision "
                                                              "(CodMotivoRemision, CodResponsable)"}})
            if (tipoDocumento == r.tipo && !g[r.grupo])
                recusa(DE::ERRO_PAGO_GRUPOS, tipo + r.nome + "; este tipo de documento requiere " + r.chave +
                                                 " y la solicitud no lo trae.");
        if (tipoDocumento >= 1 && tipoDocumento <= 6 && !g[DE::gTotSub])
            recusa(DE::ERRO_PAGO_GRUPOS, tipo + "; este tipo de documento requiere sus totales: Totales no se "
                                                "informa.");
        // A self-invoice carries no IVA of its items (a DE of ISC writes none).
        const bool iva = !l.IdDocumento.CodTipoImpuesto->isEqual("2");
        for (int i = 0; tipoDocumento == 4 && iva && i < l.DatosItem.length(); i++) {
            de.validacaoGruposItens(l.DatosItem.item(i));
            if (g[DE::gCamIVA])
                recusa(DE::ERRO_PAGO_GRUPOS, "DatosIvaItem del ítem " + std::to_string(i + 1) +
                                                 " se informa; una autofactura (CodTipoDocumento 4) no lleva IVA "
                                                 "por ítem: DatosIvaItem debe omitirse.");
        }
        // A sale on credit says how: by term, with the term, or in
        // instalments, with their number.
        const stDatosPago& p = l.DatosPago;
        const stDatosPagoCredito& c = p.DatosPagoCredito;
        if (g[DE::gCamCond] && inteiro(p.CodCondicionOperacion) == 2) {
            if (!g[DE::gPagCred] || !tem(c.CodCondicionPago))
                recusa(DE::ERRO_PAGO_GRUPOS, "DatosPagoCredito/CodCondicionPago no se informa; una operación a "
                                             "crédito (CodCondicionOperacion 2) requiere su condición: 1 (plazo) o "
                                             "2 (cuota).");
            const int condicao = inteiro(c.CodCondicionPago);
            if (condicao == 1 && !tem(c.DescPlazoCredito))
                recusa(DE::ERRO_PAGO_GRUPOS, "DescPlazoCredito no se informa; un crédito a plazo (CodCondicionPago "
                                             "1) requiere su plazo.");
            if (condicao == 2 && !tem(c.NumCantidadCuotas))
                recusa(DE::ERRO_PAGO_GRUPOS, "NumCantidadCuotas no se informa; un crédito en cuotas "
                                             "(CodCondicionPago 2) requiere su cantidad de cuotas.");
        }
        if ((tipoDocumento == 5 || tipoDocumento == 6) && l.DocumentosAsociados.length() == 0)
            recusa(DE::ERRO_PAGO_GRUPOS,
                   tipo + (tipoDocumento == 5 ? " (nota de crédito)" : " (nota de débito)") +
                       "; este tipo de documento requiere el documento que ajusta: DocumentosAsociados no tiene "
                       "registros.");
        if (tipoDocumento == 7 && !g[DE::gTransp])
            recusa(DE::ERRO_PAGO_GRUPOS, tipo + " (nota de remisión); este tipo de documento requiere los datos del "
                                                "traslado: DatosTransporte no se informa.");
    }

    // Only rates SIFEN takes, each one its afectación allows.
    void taxas() {
        for (int i = 0; i < l.DatosItem.length(); i++) {
            const stDatosIvaItem& v = l.DatosItem.item(i)->DatosIvaItem;
            if (!tem(v.NumTasaIVA)) continue;
            const char* tasa = v.NumTasaIVA->getStr();
            int afetacao = inteiro(v.CodAfectacionTributariaItem);
            bool aceita = strcmp(tasa, "0") == 0 || strcmp(tasa, "5") == 0 || strcmp(tasa, "10") == 0;
            std::string item = std::to_string(i + 1);
            if (!aceita)
                recusa(DE::ERRO_TASA_IVA, "NumTasaIVA del ítem " + item + " (" + citado(v.NumTasaIVA) +
                                              ") no es una tasa de IVA que SIFEN acepta: 0, 5 o 10.");
            if ((afetacao == 1 || afetacao == 4) && strcmp(tasa, "0") == 0)
                recusa(DE::ERRO_TASA_IVA, "NumTasaIVA del ítem " + item +
                                              " (0) no corresponde a CodAfectacionTributariaItem " +
                                              std::to_string(afetacao) + " (gravado): la tasa debe ser 5 o 10.");
            if ((afetacao == 2 || afetacao == 3) && strcmp(tasa, "0") != 0)
                recusa(DE::ERRO_TASA_IVA, "NumTasaIVA del ítem " + item + " (" + tasa +
                                              ") no corresponde a CodAfectacionTributariaItem " +
                                              std::to_string(afetacao) + " (exonerado o exento): la tasa debe ser 0.");
        }
    }

    void difere(int codigo, Confere c, const std::string& chave, const CampoLayout& campo, const std::string& regra,
                Valor esperado) {
        if (c == Confere::Difere) recusa(codigo, contradiz(chave, citado(campo), regra, texto(esperado)));
    }

    // Price, quantity, discounts, the IVA base and the IVA of each item.
    void itens() {
        iva.assign((size_t)l.DatosItem.length(), IvaItem());
        for (int i = 0; i < l.DatosItem.length(); i++) {
            const ItemDatosItem& it = *l.DatosItem.item(i);
            const stDatosValorItem& v = it.DatosValorItem;
            const stDatosValorRestaItem& r = v.DatosValorRestaItem;
            Valor preco = 0, quantidade = 0, produto = 0;
            bool temProduto = le(v.MonPrecioUnitarioItem, &preco) && le(it.NumCantidadItem, &quantidade) &&
                              mul(preco, quantidade, &produto);
            Valor bruto = 0;
            if (temProduto && le(v.MonTotalBrutoOperacionItem, &bruto))
                difere(DE::ERRO_ITEM_INCOERENTE, confere(bruto, produto, UM, unidade),
                       doItem("MonTotalBrutoOperacionItem", i), v.MonTotalBrutoOperacionItem,
                       "MonPrecioUnitarioItem × NumCantidadItem", divide(produto, UM));

            // The item's total is its unit price less the discounts and
            // advances per unit, times the quantity; a self-invoice has none.
            Valor desconto = 0, descontoGlobal = 0, anticipo = 0, anticipoGlobal = 0, total = 0;
            bool temTotal = le(r.MonValorTotal, &total);
            if (temProduto && temTotal && leOuZero(r.MonDescuentoItem, &desconto) &&
                leOuZero(r.MonDescuentoGlobal, &descontoGlobal) &&
                leOuZero(r.MonAnticipoPrecioUnitario, &anticipo) &&
                leOuZero(r.MonAnticipoPrecioUnitarioGlobal, &anticipoGlobal)) {
                Valor liquido = preco;
                std::string regra = "MonPrecioUnitarioItem × NumCantidadItem";
                if (tipoDocumento != 4) {
                    liquido = preco - desconto - descontoGlobal - anticipo - anticipoGlobal;
                    regra = "(MonPrecioUnitarioItem − MonDescuentoItem − MonDescuentoGlobal − "
                            "MonAnticipoPrecioUnitario − MonAnticipoPrecioUnitarioGlobal) × NumCantidadItem";
                }
                Valor esperado = 0;
                if (mul(liquido, quantidade, &esperado))
                    difere(DE::ERRO_ITEM_INCOERENTE, confere(total, esperado, UM, unidade),
                           doItem("MonValorTotal", i), r.MonValorTotal, regra, divide(esperado, UM));
            }

            // The discount's percentage of the unit price. Issuers round it
            // to a whole percent: half a point is rounding.
            Valor porcentagem = 0, num = 0;
            if (le(r.DescPorcentajeDescuento, &porcentagem) && le(v.MonPrecioUnitarioItem, &preco) && preco > 0 &&
                leOuZero(r.MonDescuentoItem, &desconto) && mul(desconto, 100 * UM, &num))
                difere(DE::ERRO_ITEM_INCOERENTE, confere(porcentagem, num, preco, UM / 2),
                       doItem("DescPorcentajeDescuento", i), r.DescPorcentajeDescuento,
                       "MonDescuentoItem × 100 / MonPrecioUnitarioItem", divide(num, preco));

            ivaDoItem(i, it.DatosIvaItem, temTotal, total);
        }
    }

    void ivaDoItem(int i, const stDatosIvaItem& v, bool temTotal, Valor total) {
        IvaItem& x = iva[(size_t)i];
        x.afetacao = inteiro(v.CodAfectacionTributariaItem);
        x.tasa = inteiro(v.NumTasaIVA);
        x.total = total;
        x.temBase = le(v.MonBaseGravadaIVA, &x.base);
        x.temLiq = le(v.MonLiquidacionIVA, &x.liq);
        x.lido = temTotal && x.afetacao >= 1 && x.afetacao <= 4 && tem(v.NumTasaIVA);
        if (!x.lido) return;
        if (x.afetacao == 2 || x.afetacao == 3) {
            const std::string regra = std::string("CodAfectacionTributariaItem ") + std::to_string(x.afetacao) +
                                      (x.afetacao == 2 ? " (exonerado)" : " (exento)");
            if (x.temBase)
                difere(DE::ERRO_ITEM_INCOERENTE, confere(x.base, 0, 1, unidade), doItem("MonBaseGravadaIVA", i),
                       v.MonBaseGravadaIVA, regra, 0);
            if (x.temLiq)
                difere(DE::ERRO_ITEM_INCOERENTE, confere(x.liq, 0, 1, unidade), doItem("MonLiquidacionIVA", i),
                       v.MonLiquidacionIVA, regra, 0);
            return;
        }
        // The taxed share P of the total T at rate t: base = 100·T·P /
        // (10000 + t·P), the exempt share is the rest less the IVA, and the
        // IVA is base·t/100. A whole taxed item (P = 100) gives T·100/(100 + t).
        // The formula before that one, T·P/(100 + t) (P a share of the total
        // with its IVA), differs only for a partly taxed item and is taken too.
        Valor proporcao = 100 * UM;
        bool temProporcao = tem(v.NumProporcionGravadaIVA) ? le(v.NumProporcionGravadaIVA, &proporcao)
                                                           : x.afetacao == 1;
        Valor num = 0, den = 0, t = x.tasa, numAntes = 0;
        if (x.temBase && temProporcao && mul(x.total, proporcao, &numAntes) && mul(numAntes, 100, &num) &&
            mul(t, proporcao, &den) && soma(den, 10000 * UM, &den) &&
            confere(x.base, numAntes, (100 + t) * UM, unidade) != Confere::Igual)
            difere(DE::ERRO_ITEM_INCOERENTE, confere(x.base, num, den, unidade), doItem("MonBaseGravadaIVA", i),
                   v.MonBaseGravadaIVA,
                   "100 × MonValorTotal × NumProporcionGravadaIVA / (10000 + NumTasaIVA × NumProporcionGravadaIVA)",
                   divide(num, den));
        if (x.temBase && x.temLiq && mul(x.base, t, &num))
            difere(DE::ERRO_ITEM_INCOERENTE, confere(x.liq, num, 100, unidade), doItem("MonLiquidacionIVA", i),
                   v.MonLiquidacionIVA, "MonBaseGravadaIVA × NumTasaIVA / 100", divide(num, 100));
    }

    void total(const CampoLayout& campo, const char* chave, const std::string& regra, Valor esperado,
               const Valor* outro = nullptr, const std::string& outraRegra = "") {
        Valor escrito = 0;
        if (!le(campo, &escrito)) return;
        if (confere(escrito, esperado, 1, unidade) != Confere::Difere) return;
        if (outro && confere(escrito, *outro, 1, unidade) != Confere::Difere) return;
        std::string quanto = texto(esperado);
        if (outro && *outro != esperado) quanto += " (o " + texto(*outro) + " " + outraRegra + ")";
        recusa(DE::ERRO_TOTAIS, contradiz(chave, citado(campo), regra, quanto));
    }

    void totais() {
        const stTotales& t = l.Totales;
        // The operation's total is the items' (compared as written: both
        // come from the same figures); the general total takes the rounding
        // off and adds the commission, which a total may also leave out.
        Valor somaItens = 0;
        bool completa = l.DatosItem.length() > 0;
        for (int i = 0; completa && i < l.DatosItem.length(); i++) {
            Valor v = 0;
            completa = le(l.DatosItem.item(i)->DatosValorItem.DatosValorRestaItem.MonValorTotal, &v) &&
                       soma(somaItens, v, &somaItens);
        }
        Valor operacao = 0, geral = 0, redondeo = 0, comision = 0;
        if (completa && le(t.MonTotalOperacion, &operacao) && operacao != somaItens)
            recusa(DE::ERRO_TOTAIS, contradiz("MonTotalOperacion", citado(t.MonTotalOperacion),
                                              "la suma de MonValorTotal de los ítems", texto(somaItens)));
        if (le(t.MonTotalOperacion, &operacao) && le(t.MonTotalGeneral, &geral) &&
            leOuZero(t.MonTotalRedondeos, &redondeo) && leOuZero(t.MonComision, &comision) &&
            geral != operacao - redondeo + comision && geral != operacao - redondeo)
            recusa(DE::ERRO_TOTAIS,
                   contradiz("MonTotalGeneral", citado(t.MonTotalGeneral),
                             "MonTotalOperacion − MonTotalRedondeos + MonComision", texto(operacao - redondeo + comision)));

        descontosEAnticipos();
        porTaxa();

        // The document's IVA: both rates less the IVA of the rounding, plus
        // the commission's (which, like the commission, may be left out).
        Valor iva5 = 0, iva10 = 0, red5 = 0, red10 = 0, ivaComision = 0, base5 = 0, base10 = 0;
        if (leOuZero(t.MonLiquidacionIVA5, &iva5) && leOuZero(t.MonLiquidacionIVA10, &iva10) &&
            leOuZero(t.MonLiquidacionRedondeoIVA5, &red5) && leOuZero(t.MonLiquidacionRedondeoIVA10, &red10) &&
            leOuZero(t.MonIVAComision, &ivaComision)) {
            Valor semComision = iva5 + iva10 - red5 - red10, comComision = semComision + ivaComision;
            total(t.MonTotalLiquidacionIVA, "MonTotalLiquidacionIVA",
                  "MonLiquidacionIVA5 + MonLiquidacionIVA10 − MonLiquidacionRedondeoIVA5 − "
                  "MonLiquidacionRedondeoIVA10 + MonIVAComision",
                  comComision, &semComision, "sin MonIVAComision");
        }
        if (leOuZero(t.MonBaseGravadaIVA5, &base5) && leOuZero(t.MonBaseGravadaIVA10, &base10))
            total(t.MonTotalBaseImponibleIVA, "MonTotalBaseImponibleIVA", "MonBaseGravadaIVA5 + MonBaseGravadaIVA10",
                  base5 + base10);
    }

    // The discounts and advances of the totals are the items' per unit
    // times their quantity; the total discount and the total advance add
    // the item's own and the global ones. A total left out is sent as 0.
    void descontosEAnticipos() {
        const stTotales& t = l.Totales;
        if (l.DatosItem.length() == 0) return;
        Valor somas[4] = {0, 0, 0, 0};
        for (int i = 0; i < l.DatosItem.length(); i++) {
            const ItemDatosItem& it = *l.DatosItem.item(i);
            const stDatosValorRestaItem& r = it.DatosValorItem.DatosValorRestaItem;
            const CampoLayout* porUnidade[4] = {&r.MonDescuentoItem, &r.MonDescuentoGlobal,
                                                &r.MonAnticipoPrecioUnitario, &r.MonAnticipoPrecioUnitarioGlobal};
            Valor quantidade = 0;
            if (!le(it.NumCantidadItem, &quantidade)) return;
            for (int k = 0; k < 4; k++) {
                Valor v = 0, produto = 0;
                if (!leOuZero(*porUnidade[k], &v) || !mul(v, quantidade, &produto) ||
                    !soma(somas[k], divide(produto, UM), &somas[k]))
                    return;
            }
        }
        const char* itens = " × NumCantidadItem de los ítems";
        enviado(t.MonDescuento, "MonDescuento", std::string("la suma de MonDescuentoItem") + itens, somas[0]);
        enviado(t.MonTotalDescuentoGlobalItem, "MonTotalDescuentoGlobalItem",
                std::string("la suma de MonDescuentoGlobal") + itens, somas[1]);
        enviado(t.MonTotalAnticipoItem, "MonTotalAnticipoItem",
                std::string("la suma de MonAnticipoPrecioUnitario") + itens, somas[2]);
        enviado(t.MonTotalAnticipoGlobalItem, "MonTotalAnticipoGlobalItem",
                std::string("la suma de MonAnticipoPrecioUnitarioGlobal") + itens, somas[3]);
        enviado(t.MonTotalDescuento, "MonTotalDescuento",
                std::string("la suma de (MonDescuentoItem + MonDescuentoGlobal)") + itens, somas[0] + somas[1]);
        enviado(t.MonAnticipo, "MonAnticipo",
                std::string("la suma de (MonAnticipoPrecioUnitario + MonAnticipoPrecioUnitarioGlobal)") + itens,
                somas[2] + somas[3]);
    }

    // A total the writer sends as 0 when left out.
    void enviado(const CampoLayout& campo, const char* chave, const std::string& regra, Valor esperado) {
        if (tem(campo)) {
            total(campo, chave, regra, esperado);
            return;
        }
        if (confere(0, esperado, 1, unidade) == Confere::Difere)
            recusa(DE::ERRO_TOTAIS, std::string(chave) + " no se informa (se envía 0); " + regra + " resulta en " +
                                        texto(esperado) + ".");
    }

    // Subtotals, IVA and bases by rate, when every item says how it is
    // taxed. A partly taxed item counts in its rate's subtotal whole, or only
    // with its taxed share and IVA (its exempt share then in the exempt
    // subtotal): issuers write both, and both add up to the operation's total.
    void porTaxa() {
        const stTotales& t = l.Totales;
        // A DE without items is the writer's to refuse, for that.
        if (iva.empty()) return;
        for (const IvaItem& x : iva)
            if (!x.lido || ((x.afetacao == 1 || x.afetacao == 4) && (!x.temBase || !x.temLiq))) return;
        Valor exento = 0, exentoParcial = 0, exonerado = 0;
        Valor sub[2] = {0, 0}, subParcial[2] = {0, 0}, liq[2] = {0, 0}, base[2] = {0, 0};
        bool ok = true;
        for (const IvaItem& x : iva) {
            int k = x.tasa == 5 ? 0 : 1;
            switch (x.afetacao) {
                case 2: ok = ok && soma(exonerado, x.total, &exonerado); break;
                case 3:
                    ok = ok && soma(exento, x.total, &exento) && soma(exentoParcial, x.total, &exentoParcial);
                    break;
                case 1:
                    ok = ok && soma(sub[k], x.total, &sub[k]) && soma(subParcial[k], x.total, &subParcial[k]);
                    break;
                case 4:
                    ok = ok && soma(sub[k], x.total, &sub[k]) && soma(subParcial[k], x.base + x.liq, &subParcial[k]) &&
                         soma(exentoParcial, x.total - x.base - x.liq, &exentoParcial);
                    break;
            }
            if (x.afetacao == 1 || x.afetacao == 4)
                ok = ok && soma(liq[k], x.liq, &liq[k]) && soma(base[k], x.base, &base[k]);
        }
        if (!ok) return;
        const std::string parcial = "sin la parte exenta de los ítems de gravado parcial";
        total(t.MonSubtotalExento, "MonSubtotalExento", "la suma de MonValorTotal de los ítems exentos", exento,
              &exentoParcial, "con la parte exenta de los ítems de gravado parcial");
        total(t.MonSubtotalExonerado, "MonSubtotalExonerado", "la suma de MonValorTotal de los ítems exonerados",
              exonerado);
        total(t.MonSubTotalIVA5, "MonSubTotalIVA5", "la suma de MonValorTotal de los ítems gravados al 5%", sub[0],
              &subParcial[0], parcial);
        total(t.MonSubTotalIVA10, "MonSubTotalIVA10", "la suma de MonValorTotal de los ítems gravados al 10%", sub[1],
              &subParcial[1], parcial);
        total(t.MonLiquidacionIVA5, "MonLiquidacionIVA5", "la suma de MonLiquidacionIVA de los ítems al 5%", liq[0]);
        total(t.MonLiquidacionIVA10, "MonLiquidacionIVA10", "la suma de MonLiquidacionIVA de los ítems al 10%",
              liq[1]);
        total(t.MonBaseGravadaIVA5, "MonBaseGravadaIVA5", "la suma de MonBaseGravadaIVA de los ítems al 5%", base[0]);
        total(t.MonBaseGravadaIVA10, "MonBaseGravadaIVA10", "la suma de MonBaseGravadaIVA de los ítems al 10%",
              base[1]);
    }

    // A DE in another currency states its total in guaraníes: the general
    // total at the operation's rate, or the items' own figures in guaraníes
    // when the rate is given per item.
    void guaraniesDoTotal() {
        const stTotales& t = l.Totales;
        Valor geral = 0, gs = 0;
        if (guaranies || !le(t.MonTotalGeneral, &geral)) return;
        const std::string moeda = "un DE en " + moedaOperacao + " (CodMonedaOperacion)";
        if (!le(t.MonTotalGeneralGuaranies, &gs) || gs == 0)
            recusa(DE::ERRO_TOTAIS, "MonTotalGeneralGuaranies no se informa; " + moeda +
                                        " debe informar su total en guaraníes.");
        Valor esperado = 0, taxa = 0;
        if (inteiro(l.IdDocumento.CodCondicionTipoCambio) == 2) {
            for (int i = 0; i < l.DatosItem.length(); i++) {
                Valor v = 0;
                if (!le(l.DatosItem.item(i)->DatosValorItem.DatosValorRestaItem.MonValorTotalGuaranisItem, &v) ||
                    !soma(esperado, v, &esperado))
                    return;
            }
            total(t.MonTotalGeneralGuaranies, "MonTotalGeneralGuaranies",
                  "la suma de MonValorTotalGuaranisItem de los ítems", esperado);
            return;
        }
        if (!le(l.IdDocumento.MonTipoCambioOperacion, &taxa) || !mul(geral, taxa, &esperado)) return;
        // In guaraníes: one guaraní is rounding.
        Confere c = confere(gs, esperado, UM, UM);
        if (c == Confere::Difere)
            recusa(DE::ERRO_TOTAIS, contradiz("MonTotalGeneralGuaranies", citado(t.MonTotalGeneralGuaranies),
                                              "MonTotalGeneral × MonTipoCambioOperacion", texto(divide(esperado, UM))));
    }

    // A payment in guaraníes: its amount, or the amount at its rate. The
    // rounding unit of each amount goes along at the same rate. False when
    // a rate is missing.
    bool emGuaranies(Valor monto, const CampoLayout& moeda, const CampoLayout& taxaPropria, Valor* gs,
                     Valor* margem) {
        const char* m = moeda->getStr();
        std::string codigo = m ? m : moedaOperacao;
        if (codigo == "PYG") {
            *gs = monto;
            *margem = UM;
            return true;
        }
        Valor taxa = 0;
        if (!le(taxaPropria, &taxa) || taxa == 0) {
            if (codigo != moedaOperacao || !le(l.IdDocumento.MonTipoCambioOperacion, &taxa) || taxa == 0)
                return false;
        }
        if (!mul(monto, taxa, gs) || !mul(UM / 100, taxa, margem)) return false;
        *gs = divide(*gs, UM);
        *margem = divide(*margem, UM);
        return true;
    }

    void pagamentos() {
        const stDatosPago& p = l.DatosPago;
        const int condicao = inteiro(p.CodCondicionOperacion);
        // A cheque and a card carry their own group.
        for (int i = 0; i < p.DatosTipoPagoContado.length(); i++) {
            ItemDatosTipoPagoContado* r = p.DatosTipoPagoContado.item(i);
            int tipo = inteiro(r->CodTipoPago);
            if (tipo != 2 && tipo != 3 && tipo != 4) continue;
            de.validacaoGruposCondPago(r);
            const std::string pago = "CodTipoPago del pago " + std::to_string(i + 1) + " es " + std::to_string(tipo);
            if (tipo == 2 && !de.gruposPresentes[DE::gPagCheq])
                recusa(DE::ERRO_PAGO_GRUPOS, pago + " (cheque); un pago con cheque requiere PagoCheque (NumCheque, "
                                                    "DescBancoEmisor) y el pago no lo trae.");
            if (tipo != 2 && !de.gruposPresentes[DE::gPagTarCD])
                recusa(DE::ERRO_PAGO_GRUPOS, pago + " (tarjeta); un pago con tarjeta requiere PagoTarjeta (CodTarjeta, "
                                                    "CodFormaProcesamientoPago…) y el pago no lo trae.");
        }
        Valor geral = 0;
        if (!le(l.Totales.MonTotalGeneral, &geral)) return;

        if (condicao == 1) {
            // Cash payments cover the total (change may make them more). In
            // other currencies than the operation's, all goes to guaraníes,
            // each amount with its rounding unit at its rate.
            bool mesmaMoeda = true;
            for (int i = 0; i < p.DatosTipoPagoContado.length(); i++) {
                const char* m = p.DatosTipoPagoContado.item(i)->CodMoneda->getStr();
                mesmaMoeda = mesmaMoeda && (!m || moedaOperacao == m);
            }
            Valor pago = 0, devido = geral, margem = unidade, taxa = 0;
            if (!mesmaMoeda && !guaranies) {
                if (!le(l.IdDocumento.MonTipoCambioOperacion, &taxa) || !mul(geral, taxa, &devido) ||
                    !mul(unidade, taxa, &margem))
                    return;
                devido = divide(devido, UM);
                margem = divide(margem, UM);
            }
            for (int i = 0; i < p.DatosTipoPagoContado.length(); i++) {
                const ItemDatosTipoPagoContado& r = *p.DatosTipoPagoContado.item(i);
                Valor monto = 0, gs = 0, m = 0;
                if (!le(r.MonPago, &monto)) return;
                if (mesmaMoeda) gs = monto;
                else if (!emGuaranies(monto, r.CodMoneda, r.MonTipoCambio, &gs, &m)) return;
                if (!soma(pago, gs, &pago) || !soma(margem, m, &margem)) return;
            }
            const char* em = mesmaMoeda ? "" : " guaraníes";
            if (pago + margem < devido)
                recusa(DE::ERRO_PAGO_GRUPOS, "La suma de MonPago de DatosTipoPagoContado es " + texto(pago) + em +
                                                 "; una venta al contado (CodCondicionOperacion 1) debe cubrir "
                                                 "MonTotalGeneral: " + texto(devido) + em + ".");
        }

        const stDatosPagoCredito& c = p.DatosPagoCredito;
        const int cuotas = c.DatosPagoCredito.length();
        if (condicao != 2 || cuotas == 0) return;
        if (tem(c.NumCantidadCuotas) && inteiro(c.NumCantidadCuotas) != cuotas)
            recusa(DE::ERRO_PAGO_GRUPOS, "NumCantidadCuotas es " + citado(c.NumCantidadCuotas) +
                                             "; la lista de cuotas (DatosPagoCredito) tiene " + std::to_string(cuotas) +
                                             ".");
        // The instalments and the down payment make up the total. Without a
        // stated down payment, what was paid in cash is the down payment.
        Valor somaCuotas = 0, entrega = 0;
        for (int i = 0; i < cuotas; i++) {
            const ItemDatosCuotas& q = *c.DatosPagoCredito.item(i);
            const char* m = q.CodMonedaCuota->getStr();
            Valor v = 0;
            if ((m && moedaOperacao != m) || !le(q.MonCuota, &v) || !soma(somaCuotas, v, &somaCuotas)) return;
        }
        std::string regra = "MonTotalGeneral − MonMontoEntregaInicial";
        if (tem(c.MonMontoEntregaInicial)) {
            if (!le(c.MonMontoEntregaInicial, &entrega)) return;
        } else {
            for (int i = 0; i < p.DatosTipoPagoContado.length(); i++) {
                const ItemDatosTipoPagoContado& r = *p.DatosTipoPagoContado.item(i);
                const char* m = r.CodMoneda->getStr();
                Valor v = 0;
                if ((m && moedaOperacao != m) || !le(r.MonPago, &v) || !soma(entrega, v, &entrega)) return;
            }
            regra = p.DatosTipoPagoContado.length() > 0 ? "MonTotalGeneral − la suma de MonPago de DatosTipoPagoContado"
                                                       : "MonTotalGeneral";
        }
        if (confere(somaCuotas, geral - entrega, 1, unidade) == Confere::Difere)
            recusa(DE::ERRO_PAGO_GRUPOS, contradiz("La suma de MonCuota", texto(somaCuotas), regra, texto(geral - entrega)));
    }
};

}  // namespace

bool DE::ValidaCoerencia_v150(LayoutIntegracionKovrena* layout) {
    try {
        if (ganchoValidacao) ganchoValidacao();
        if (!layout) throw std::runtime_error("sem layout");
        Coerencia(*this, layout->layout).verifica();
        return codErro == 0;
    } catch (const Recusa& r) {
        codErro = r.codigo;
        mensagemCausa = r.motivo;
        Logger.loga(Log::GER, Log::ERRO, 2, "DE::ValidaCoerencia_v150 (codigo=%d): %s", r.codigo, r.motivo.c_str());
        return false;
    } catch (...) {
        codErro = 999;
        Logger.loga(Log::GER, Log::ERRO, 2, "No se pudieron validar los totales SIFEN.");
        return false;
    }
}

// The issuer's RUC and check digit as the build will take them (the
// request's, else the configured RUC and the company's digit) go into the
// CDC: a wrong digit is refused here. A self-invoice is received by its
// issuer. Values that are not digits are left to the build, which refuses
// them in its own words.
bool DE::ValidaEmisor_v150() {
    if (!documentoSaida) return codErro == 0;
    std::string ruc, dv, chaveRuc = "NumRUCEmisor", chaveDv = "NumRucDigitoVerificadorEmisor";
    const char* v = documentoSaida->jpath("/EnvioPY/Emisor/NumRUCEmisor");
    if (v) {
        ruc = v;
    } else if (geralGlobal().configuracao) {
        char* rucCfg = geralGlobal().configuracao->ParametroValorStr("RUC");
        if (rucCfg) ruc = rucCfg;
        free(rucCfg);
        chaveRuc = "el RUC de la configuración (RUC)";
    }
    v = documentoSaida->jpath("/EnvioPY/Emisor/NumRucDigitoVerificadorEmisor");
    Empresa* empresa = geralGlobal().empresa;
    if (v) {
        dv = v;
    } else if (empresa) {
        dv = empresa->NUM_RUC_DV;
        chaveDv = "NUM_RUC_DV de la empresa";
    }
    bool digitos = !ruc.empty() && ruc.size() <= 8 && dv.size() == 1 && dv[0] >= '0' && dv[0] <= '9';
    for (char c : ruc) digitos = digitos && c >= '0' && c <= '9';
    if (!digitos) return codErro == 0;
    // Leading zeros change neither the number nor its digit.
    const std::string numero = std::to_string(atol(ruc.c_str()));
    const int esperado = CalcularModulo11(numero.c_str(), 11);
    std::string motivo;
    if (dv[0] - '0' != esperado) {
        motivo = chaveDv + " es " + dv + "; el dígito verificador del RUC " + numero + " (" + chaveRuc + ") es " +
                 std::to_string(esperado) + ".";
    } else if (documentoSaida->jpath("/EnvioPY/IdDocumento/CodTipoDocumento") &&
               atoi(documentoSaida->jpath("/EnvioPY/IdDocumento/CodTipoDocumento")) == 4) {
        const char* rucRec = documentoSaida->jpath("/EnvioPY/Receptor/NumRUCReceptor");
        const char* dvRec = documentoSaida->jpath("/EnvioPY/Receptor/NumDigitoVerificadorRUCReceptor");
        const std::string emisor = numero + "-" + dv;
        std::string receptor = rucRec ? citado(rucRec) : "";
        if (!receptor.empty() && dvRec) receptor += "-" + citado(dvRec);
        bool mesmo = rucRec && dvRec && strlen(rucRec) <= 8 && strspn(rucRec, "0123456789") == strlen(rucRec) &&
                     atol(rucRec) == atol(numero.c_str()) && dv == dvRec;
        if (!mesmo)
            motivo = "NumRUCReceptor " + (receptor.empty() ? std::string("no se informa") : "es " + receptor) +
                     "; en una autofactura (CodTipoDocumento 4) el receptor es el propio emisor: RUC " + emisor + ".";
    }
    if (motivo.empty()) return codErro == 0;
    codErro = ERRO_REGRA_SIFEN;
    mensagemCausa = motivo;
    Logger.loga(Log::GER, Log::ERRO, 2, "DE::ValidaEmisor_v150 (codigo=%d): %s", codErro, motivo.c_str());
    return false;
}
