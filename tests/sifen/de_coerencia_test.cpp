// A DE that contradicts itself is refused before a number is taken: each
// contradiction with its code, the key, its value and the rule; the ledger
// holds no number and the next DE gets the first. Documents that only look
// odd (rounded to the guaraní or the cent, partly taxed, exempt, in dollars,
// on credit with a down payment) build.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/controle_contingencia.h"
#include "config/empresa.h"
#include "foundation/documento_json.h"
#include "ledger/livro_numeros.h"
#include "sifen/de.h"
#include "sifen/de_erros.h"
#include "teste_xml_sifen.h"

namespace {

using nlohmann::json;

// The 44-digit CDC of the invoice that notaDeCredito adjusts. Its last digit is a check digit over
// the others, here 0; a later case ends the same number in 8 and expects the message to give 0.
// Change another digit and the last one has to be worked out again.
const char* const CDC_ASOCIADO = "01800695631001001000000112024050611234567890";

// These helpers return references into the request, so a case edits it in place. Indexing a key
// that isn't there creates it as null, so a misspelt key adds a member to the request and raises
// no error.
json& envio(json& r) { return r["EnvioPY"]; }
json& itemDe(json& r, size_t i = 0) { return r["EnvioPY"]["DatosItem"][i]; }
json& totais(json& r) { return r["EnvioPY"]["Totales"]; }

// An item of total `total` at the rate, whole taxed, with base and IVA as
// given (the caller rounds them as an issuer would).
json itemGravado(const char* total, const char* tasa, const char* base, const char* liq) {
    json i = TesteXmlSifen::item();
    // Unit price, gross and net get the same amount, which holds together only for a quantity of 1
    // with no discount. A case with more units has to rewrite these amounts, as the two-unit
    // discount case does.
    i["DatosValorItem"]["MonPrecioUnitarioItem"] = total;
    i["DatosValorItem"]["MonTotalBrutoOperacionItem"] = total;
    i["DatosValorItem"]["DatosValorRestaItem"]["MonValorTotal"] = total;
    i["DatosIvaItem"]["NumTasaIVA"] = tasa;
    i["DatosIvaItem"]["MonBaseGravadaIVA"] = base;
    i["DatosIvaItem"]["MonLiquidacionIVA"] = liq;
    return i;
}

// Gravado parcial (afetação 4): 30% of the total taxed at 5%.
json itemParcial(const char* base, const char* liq) {
    // The base follows 100 × total × proportion / (10000 + rate × proportion): 100 × 1000000 × 30
    // / (10000 + 5 × 30) = 295566.50246305, and 5% of it is 14778.32512315. Base and IVA are
    // parameters because another case passes figures worked out another way.
    json i = itemGravado("1000000", "5", base, liq);
    i["DatosIvaItem"]["CodAfectacionTributariaItem"] = "4";
    i["DatosIvaItem"]["NumProporcionGravadaIVA"] = "30";
    return i;
}

// An item with no IVA: afetacao is "3" for exempt or "2" for exonerated. Rate, proportion, base
// and IVA are all 0, because a base left on an exempt item is refused as incoherent.
json itemSemIVA(const char* total, const char* afetacao) {
    json i = itemGravado(total, "0", "0", "0");
    i["DatosIvaItem"]["CodAfectacionTributariaItem"] = afetacao;
    i["DatosIvaItem"]["NumProporcionGravadaIVA"] = "0";
    return i;
}

// The totals of a request in one currency: every key the test names,
// the rest 0; the cash payment as the general total.
void fechaTotais(json& r, const std::string& total, std::initializer_list<std::pair<const char*, const char*>> v) {
    json& t = totais(r);
    // The listed keys go to 0 first so that nothing of the invoice's own totals survives into a
    // case with other items. Discounts and the guaraní total are not in this list; a case that
    // needs them passes them in v.
    for (const char* k : {"MonSubtotalExento", "MonSubtotalExonerado", "MonSubTotalIVA5", "MonSubTotalIVA10",
                          "MonLiquidacionIVA5", "MonLiquidacionIVA10", "MonTotalLiquidacionIVA", "MonBaseGravadaIVA5",
                          "MonBaseGravadaIVA10", "MonTotalBaseImponibleIVA"})
        t[k] = "0";
    // Runs after the reset so the given values win, and may add keys outside the list above, such
    // as MonTotalGeneralGuaranies or MonTotalDescuento.
    for (const auto& p : v) t[p.first] = p.second;
    t["MonTotalOperacion"] = total;
    t["MonTotalGeneral"] = total;
    // Only the first cash payment is set, and only if the group exists, so credit documents
    // without one pass through. A case that pays some other amount must write MonPago after this
    // call, or it is overwritten here.
    if (envio(r)["DatosPago"].contains("DatosTipoPagoContado"))
        envio(r)["DatosPago"]["DatosTipoPagoContado"][0]["MonPago"] = total;
}

// Changes the currency and the rate only. Amounts, payments and the guaraní total stay as they
// were, so used alone on the invoice it gives a document refused for lacking
// MonTotalGeneralGuaranies.
void emDolares(json& r) {
    json& id = envio(r)["IdDocumento"];
    id["CodMonedaOperacion"] = "USD";
    id["CodCondicionTipoCambio"] = "1";
    id["MonTipoCambioOperacion"] = "7300.5";
}

// A sale on credit in two instalments of 75000 (total 150000).
void aCredito(json& r) {
    // Replaces the whole of DatosPago, so the invoice's cash payment goes too. The name
    // DatosPagoCredito appears twice: the outer one is the credit group, the inner one the list of
    // instalments, and cases that edit an instalment index through both.
    envio(r)["DatosPago"] = {
        {"CodCondicionOperacion", "2"},
        {"DatosPagoCredito",
         {{"CodCondicionPago", "2"},
          {"NumCantidadCuotas", "2"},
          {"DatosPagoCredito",
           json::array({{{"MonCuota", "75000"}, {"CodMonedaCuota", "PYG"}, {"FechVencimientoCuota", "2024-06-06"}},
                        {{"MonCuota", "75000"}, {"CodMonedaCuota", "PYG"}, {"FechVencimientoCuota", "2024-07-06"}}})}}}};
}

// Turns the invoice into a credit note: payment terms are removed because this kind is refused
// with them, and the adjusted document is added because it is refused without one. Items and
// totals stay those of the invoice.
void notaDeCredito(json& r) {
    envio(r)["IdDocumento"]["CodTipoDocumento"] = "5";
    envio(r)["DatosEspecificosDocumento"] = {{"DatosNotaCreditoDebito", {{"CodMotivoEmision", "2"}}}};
    envio(r).erase("DatosPago");
    // json::array is spelled out because a brace list with a single element can be taken for the
    // element itself, which would leave an object where a list is expected.
    envio(r)["DocumentosAsociados"] =
        json::array({{{"CodTipoDocumentoAsociado", "1"}, {"NumCDCAsociado", CDC_ASOCIADO}}});
}

// A self-invoice of ISC (its items carry no IVA), received by its issuer.
void autofatura(json& r) {
    autofaturaISC(envio(r));
    // The receiver is replaced whole, so no identity document of the former one remains. RUC
    // 80069563-1 has to equal the issuer's, since a self-invoice to another RUC is refused.
    envio(r)["Receptor"] = {{"CodNaturalezaReceptor", "1"},   {"CodTipoOperacionReceptor", "1"},
                            {"CodPaisReceptor", "PRY"},       {"CodTipoContribuyenteReceptor", "2"},
                            {"NumRUCReceptor", "80069563"},   {"NumDigitoVerificadorRUCReceptor", "1"},
                            {"DescNombreReceptor", "Kovrena Paraguay S.A."}};
}

// A receiver who is a taxpayer, identified by its RUC.
void contribuinte(json& r) {
    // The invoice's receiver is a non-taxpayer with an identity document. Both document keys are
    // erased below because a taxpayer who still carries one is refused with code 1334. The digit 0
    // is the right check digit for RUC 80012345.
    json& rec = envio(r)["Receptor"];
    rec["CodNaturalezaReceptor"] = "1";
    rec["CodTipoOperacionReceptor"] = "1";
    rec["CodTipoContribuyenteReceptor"] = "2";
    rec["NumRUCReceptor"] = "80012345";
    rec["NumDigitoVerificadorRUCReceptor"] = "0";
    rec.erase("CodTipoDocumentoReceptor");
    rec.erase("NumDocumentoIdentidadReceptor");
}

}  // namespace

// Runs whole requests through DE against a real ledger and code tables. Cases of one test share
// that ledger, so a number leaked by a refused case shows up at once in the empty-ledger check and
// again in the number the next document gets.
class DECoerencia : public TesteXmlSifen {
protected:
    void SetUp() override {
        // The base fixture comes first: the company record and the folder used below belong to it.
        TesteXmlSifen::SetUp();
        // With automatic numbering on, DE takes the number from the sequence; fatura() leaves
        // NumDocumento out of the request for that reason.
        parametro("AUTO_INCREMENTO", "1");
        snprintf(empresa->HUSO_FECH, sizeof(empresa->HUSO_FECH), "-03:00");
        // The codes the cases below use besides the invoice's.
        json tabela = json::parse(lerArquivo(base + "TabelaCodigosDescricoes.json"));
        // A row for the code table: tipo picks the list and codigo the entry in it. Rows are
        // appended to the table already in the folder, so the codes the plain invoice relies on
        // stay.
        struct Codigo {
            int tipo;
            const char* codigo;
            const char* descricao;
        };
        // List 8 is how an item is taxed, 17 the receiver's document, 36 the kind of operation and
        // 43 the credit terms. A new case that uses a code outside the table needs its row here.
        for (const Codigo& c : {Codigo{8, "2", "Exonerado (Art. 83- Ley 125/91)"}, Codigo{8, "3", "Exento"},
                                Codigo{8, "4", "Gravado parcial (Grav- Exento)"}, Codigo{17, "5", "Innominado"},
                                  Codigo{36, "4", "B2F"}, Codigo{43, "1", "Plazo"}})
            tabela.push_back({{"DsaTipo", c.tipo}, {"DsaCodigo", c.codigo}, {"DsaCodAuxiliar", ""},
                              {"DsaDescricao", c.descricao}});
        escreverArquivo(base + "TabelaCodigosDescricoes.json", tabela.dump());
        // The country table is written whole, with just two entries: PRY for the usual receiver
        // and ARG for the B2F one, who must be outside Paraguay.
        escreverArquivo(base + "TabelaPaises.json",
                        R"J([{"PaisCodigo":"PRY","PaisDescricao":"Paraguay"},{"PaisCodigo":"ARG","PaisDescricao":"Argentina"}])J");
        janela.reset(new ControleContingencia(&geral));
    }
    void TearDown() override {
        // Released before the base fixture takes its state down, since it was built on a pointer
        // to geral.
        janela.reset();
        TesteXmlSifen::TearDown();
    }
    // The starting point of the cases: one item of 150000 at 10%, paid in cash, so base 150000 /
    // 1.1 = 136363.63636364 and IVA 13636.36363636. The amounts expected in the messages follow
    // from these.
    static json fatura() {
        json r = requisicao();
        envio(r)["IdDocumento"].erase("NumDocumento");
        return r;
    }
    // A new DE of the request, built once with numbering on.
    std::unique_ptr<DE> constroiDE(const json& req) {
        std::unique_ptr<DE> de(new DE());
        // entradaDados gets a pointer to writable text, so the dump goes into a string of its own
        // instead of being passed as a temporary.
        std::string t = req.dump();
        de->entradaDados(&t[0]);
        // Only a raw pointer is handed over; the fixture keeps ownership, so a DE must not outlive
        // the test body.
        de->setControleContingencia(janela.get());
        de->novoDocumento();
        // This first result is dropped on purpose of the check: the tests call documentoDE(1)
        // again on the same object. A refusal has to stay a refusal, and a built document must not
        // take a second number, or the exact count in CasosLimiteValidosConstroem would skip.
        de->documentoDE(1);
        return de;
    }
    static std::vector<LinhaLivro> numerosDE() {
        std::vector<LinhaLivro> linhas;
        // The read itself is checked, because a failed read would also return an empty list and
        // pass for a ledger without numbers.
        EXPECT_TRUE(livroListaTipo(LIVRO_DE, &linhas));
        return linhas;
    }
    std::unique_ptr<ControleContingencia> janela;
};

// Every contradiction of the table: its code, a message that names the key,
// its value, the rule and what the rule gives; no output, no number held or
// recorded; and the next document still gets number 1.
TEST_F(DECoerencia, ContradicoesRecusadasSemNumero) {
    // muda spoils a valid invoice, codigo is the error expected, and nomeia lists fragments that
    // must all be found in the message, in no particular order.
    struct Caso {
        const char* nome;
        std::function<void(json&)> muda;
        int codigo;
        std::vector<std::string> nomeia;
    };
    // A case may break more than one rule: MonLiquidacionIVA5 at 500 also upsets the IVA total,
    // yet the message must name that key and not just the sum. The order in which DE checks its
    // rules therefore matters to these expectations.
    const Caso casos[] = {
        // Totals against the items.
        {"subtotal a 10% maior", [](json& r) { totais(r)["MonSubTotalIVA10"] = "140000"; }, DE::ERRO_TOTAIS,
         {"MonSubTotalIVA10 es 140000", "la suma de MonValorTotal de los ítems gravados al 10%", "resulta en 150000."}},
        {"subtotal a 5% sem itens a 5%", [](json& r) { totais(r)["MonSubTotalIVA5"] = "1000"; }, DE::ERRO_TOTAIS,
         {"MonSubTotalIVA5 es 1000", "gravados al 5%", "resulta en 0."}},
        {"IVA a 10% que os itens nao dao",
         [](json& r) {
             // The IVA total moves along with the 10% amount, so 0 + 11000 = 11000 still adds up
             // and the only rule broken is the sum over the items, 13636.36363636.
             totais(r)["MonLiquidacionIVA10"] = "11000";
             totais(r)["MonTotalLiquidacionIVA"] = "11000";
         },
         DE::ERRO_TOTAIS,
         {"MonLiquidacionIVA10 es 11000", "la suma de MonLiquidacionIVA de los ítems al 10%", "resulta en 13636.36363636."}},
        {"IVA a 5% sem itens a 5%", [](json& r) { totais(r)["MonLiquidacionIVA5"] = "500"; }, DE::ERRO_TOTAIS,
         {"MonLiquidacionIVA5 es 500", "resulta en 0."}},
        {"IVA total", [](json& r) { totais(r)["MonTotalLiquidacionIVA"] = "14000"; }, DE::ERRO_TOTAIS,
         {"MonTotalLiquidacionIVA es 14000", "MonLiquidacionIVA5 + MonLiquidacionIVA10", "resulta en 13636.36363636"}},
        {"base a 10%", [](json& r) { totais(r)["MonBaseGravadaIVA10"] = "150000"; }, DE::ERRO_TOTAIS,
         {"MonBaseGravadaIVA10 es 150000", "MonBaseGravadaIVA de los ítems al 10%", "resulta en 136363.63636364."}},
        {"subtotal exento sem itens exentos", [](json& r) { totais(r)["MonSubtotalExento"] = "20"; },
         DE::ERRO_TOTAIS, {"MonSubtotalExento es 20", "ítems exentos", "resulta en 0"}},
        {"total geral", [](json& r) { totais(r)["MonTotalGeneral"] = "160000"; }, DE::ERRO_TOTAIS,
         {"MonTotalGeneral es 160000", "MonTotalOperacion − MonTotalRedondeos + MonComision", "resulta en 150000."}},
        // An item against its own price, quantity and rate.
        {"base do item", [](json& r) { itemDe(r)["DatosIvaItem"]["MonBaseGravadaIVA"] = "150000"; },
         DE::ERRO_ITEM_INCOERENTE,
         {"MonBaseGravadaIVA del ítem 1 es 150000",
          "100 × MonValorTotal × NumProporcionGravadaIVA / (10000 + NumTasaIVA × NumProporcionGravadaIVA)",
          "resulta en 136363.63636364."}},
        {"IVA do item", [](json& r) { itemDe(r)["DatosIvaItem"]["MonLiquidacionIVA"] = "15000"; },
         DE::ERRO_ITEM_INCOERENTE,
         {"MonLiquidacionIVA del ítem 1 es 15000", "MonBaseGravadaIVA × NumTasaIVA / 100", "resulta en 13636.36363636."}},
        {"item exento com base",
         [](json& r) {
             // Only the kind of taxation and the rate change; the item keeps its base of
             // 136363.63636364, which an exempt item must have at 0.
             itemDe(r)["DatosIvaItem"]["CodAfectacionTributariaItem"] = "3";
             itemDe(r)["DatosIvaItem"]["NumTasaIVA"] = "0";
         },
         DE::ERRO_ITEM_INCOERENTE,
         {"MonBaseGravadaIVA del ítem 1 es 136363.63636364", "CodAfectacionTributariaItem 3 (exento)", "resulta en 0."}},
        {"quantidade vezes preco", [](json& r) { itemDe(r)["NumCantidadItem"] = "2"; }, DE::ERRO_ITEM_INCOERENTE,
         {"MonTotalBrutoOperacionItem del ítem 1 es 150000", "MonPrecioUnitarioItem × NumCantidadItem",
          "resulta en 300000."}},
        {"desconto fora do total",
         [](json& r) { itemDe(r)["DatosValorItem"]["DatosValorRestaItem"]["MonDescuentoItem"] = "15000"; },
         DE::ERRO_ITEM_INCOERENTE,
         {"MonValorTotal del ítem 1 es 150000", "(MonPrecioUnitarioItem − MonDescuentoItem", "× NumCantidadItem",
          "resulta en 135000."}},
        {"porcentagem sem desconto",
         [](json& r) { itemDe(r)["DatosValorItem"]["DatosValorRestaItem"]["DescPorcentajeDescuento"] = "10"; },
         DE::ERRO_ITEM_INCOERENTE,
         {"DescPorcentajeDescuento del ítem 1 es 10", "MonDescuentoItem × 100 / MonPrecioUnitarioItem", "resulta en 0."}},
        // Another currency.
        {"dolares sem total em guaranis", emDolares, DE::ERRO_TOTAIS,
         {"MonTotalGeneralGuaranies no se informa", "USD (CodMonedaOperacion)"}},
        {"total em guaranis que nao e o total vezes a taxa",
         [](json& r) {
             // The total is given, but wrong: 150000 × 7300.5 = 1095075000, far from the 1000000
             // set here.
             emDolares(r);
             totais(r)["MonTotalGeneralGuaranies"] = "1000000";
         },
         DE::ERRO_TOTAIS,
         {"MonTotalGeneralGuaranies es 1000000", "MonTotalGeneral × MonTipoCambioOperacion", "resulta en 1095075000."}},
        // Payments.
        {"contado abaixo do total",
         [](json& r) { envio(r)["DatosPago"]["DatosTipoPagoContado"][0]["MonPago"] = "100000"; },
         DE::ERRO_PAGO_GRUPOS,
         {"La suma de MonPago de DatosTipoPagoContado es 100000", "contado (CodCondicionOperacion 1)",
          "MonTotalGeneral: 150000"}},
        {"contado sem pagamentos", [](json& r) { envio(r)["DatosPago"].erase("DatosTipoPagoContado"); },
         DE::ERRO_PAGO_GRUPOS, {"MonPago de DatosTipoPagoContado es 0", "MonTotalGeneral: 150000"}},
        {"cuotas que nao somam o total",
         [](json& r) {
             // The second instalment drops to 25000, so the sum is 75000 + 25000 = 100000 against
             // a total of 150000, while the count of two still matches.
             aCredito(r);
             envio(r)["DatosPago"]["DatosPagoCredito"]["DatosPagoCredito"][1]["MonCuota"] = "25000";
         },
         DE::ERRO_PAGO_GRUPOS, {"La suma de MonCuota es 100000", "MonTotalGeneral", "resulta en 150000."}},
        {"quantidade de cuotas",
         [](json& r) {
             // The instalments still add up to 150000; just the declared count, 3, disagrees with
             // the two records in the list.
             aCredito(r);
             envio(r)["DatosPago"]["DatosPagoCredito"]["NumCantidadCuotas"] = "3";
         },
         DE::ERRO_PAGO_GRUPOS, {"NumCantidadCuotas es 3", "(DatosPagoCredito) tiene 2"}},
        {"cheque sem grupo", [](json& r) { envio(r)["DatosPago"]["DatosTipoPagoContado"][0]["CodTipoPago"] = "2"; },
         DE::ERRO_PAGO_GRUPOS, {"CodTipoPago del pago 1 es 2 (cheque)", "PagoCheque"}},
        {"cartao sem grupo", [](json& r) { envio(r)["DatosPago"]["DatosTipoPagoContado"][0]["CodTipoPago"] = "3"; },
         DE::ERRO_PAGO_GRUPOS, {"CodTipoPago del pago 1 es 3 (tarjeta)", "PagoTarjeta"}},
        // What each kind of document carries.
        {"nota de credito sem documento associado",
         [](json& r) {
             notaDeCredito(r);
             envio(r).erase("DocumentosAsociados");
         },
         DE::ERRO_PAGO_GRUPOS, {"CodTipoDocumento es 5 (nota de crédito)", "DocumentosAsociados no tiene registros"}},
        {"nota de credito com condicao de pagamento",
         [](json& r) {
             // The payment is copied before notaDeCredito erases it and then put back, so the
             // credit note carries a complete payment group and is refused for having one.
             json pago = envio(r)["DatosPago"];
             notaDeCredito(r);
             envio(r)["DatosPago"] = pago;
         },
         DE::ERRO_PAGO_GRUPOS, {"CodTipoDocumento es 5 (nota de crédito)", "no lleva condición de pago"}},
        {"nota de remissao sem transporte",
         [](json& r) {
             // Payment, totals and the items' value and IVA groups are taken out, and the
             // remission group is filled in, so that the missing DatosTransporte is what remains
             // to be refused.
             envio(r)["IdDocumento"]["CodTipoDocumento"] = "7";
             envio(r)["DatosEspecificosDocumento"] = {
                 {"DatosNotaRemision", {{"CodMotivoRemision", "1"}, {"CodResponsable", "1"}}}};
             envio(r).erase("DatosPago");
             envio(r).erase("Totales");
             itemDe(r).erase("DatosValorItem");
             itemDe(r).erase("DatosIvaItem");
         },
         DE::ERRO_PAGO_GRUPOS, {"CodTipoDocumento es 7 (nota de remisión)", "DatosTransporte no se informa"}},
        {"fatura sem condicao de pagamento", [](json& r) { envio(r).erase("DatosPago"); }, DE::ERRO_PAGO_GRUPOS,
         {"CodTipoDocumento es 1 (factura)", "DatosPago/CodCondicionOperacion no se informa"}},
        // The receiver rules name the key they are about.
        {"receptor nao contribuinte sem documento",
         [](json& r) {
             // With operation 1 a non-taxpayer has to give an identity number, so the operation is
             // changed together with the erased key.
             envio(r)["Receptor"]["CodTipoOperacionReceptor"] = "1";
             envio(r)["Receptor"].erase("NumDocumentoIdentidadReceptor");
         },
         1314, {"Es obligatorio informar", "NumDocumentoIdentidadReceptor no se informa", "CodNaturalezaReceptor 2",
                "CodTipoOperacionReceptor 1"}},
        {"documento inominado fora do B2C",
         [](json& r) {
             // Document type 5 (innominado) is accepted only with operation 2, so moving the
             // operation to 1 is what makes the pair contradictory.
             envio(r)["Receptor"]["CodTipoOperacionReceptor"] = "1";
             envio(r)["Receptor"]["CodTipoDocumentoReceptor"] = "5";
         },
         1333, {"CodTipoDocumentoReceptor es 5", "CodTipoOperacionReceptor es 1", "CodTipoOperacionReceptor 2"}},
        {"contribuinte com documento de identidade",
         [](json& r) { envio(r)["Receptor"]["CodNaturalezaReceptor"] = "1"; }, 1334,
         {"NumDocumentoIdentidadReceptor es \"1234567\"", "CodNaturalezaReceptor es 1", "NumRUCReceptor"}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Each case starts from a fresh invoice, so an edit can't carry over to the next one.
        json r = fatura();
        c.muda(r);
        auto de = constroiDE(r);
        EXPECT_EQ(nullptr, de->documentoDE(1));
        EXPECT_EQ(c.codigo, de->codigoErro());
        // Every code used in the table must also have a text of its own in the list of error
        // messages.
        EXPECT_STRNE("", mensagemRetornoErroDE(c.codigo));
        std::string m = de->mensagemErro();
        for (const std::string& parte : c.nomeia) EXPECT_NE(m.find(parte), std::string::npos) << parte << " em: " << m;
        // Never numbered: no number held, none in the ledger, none in the CDC.
        EXPECT_EQ(nullptr, de->infoSerie);
        // The DE's own state is checked as well as the ledger: a number held in the object but not
        // yet recorded would not show in the ledger.
        EXPECT_FALSE(de->numeroReservado);
        EXPECT_EQ(0, de->numeroDocumento);
        EXPECT_STREQ("", de->cdc);
        EXPECT_TRUE(numerosDE().empty());
    }
    // The refusal must reach the log too, with the key and its value; the first case of the table
    // is the one looked for.
    EXPECT_NE(std::string::npos, textoLog().find("MonSubTotalIVA10 es 140000"));
    // After all those refusals a plain invoice must get the very first number, written with seven
    // digits, which shows that no refusal used one up.
    auto de = constroiDE(fatura());
    DocumentoJSON* s = de->documentoDE(1);
    ASSERT_NE(nullptr, s) << de->mensagemErro();
    EXPECT_STREQ("0000001", s->jpath("/EnvioPY/IdDocumento/NumDocumento"));
}

// What rounding, partial taxation, exempt items, another currency and
// credit make of a document that holds together: each builds, numbered.
TEST_F(DECoerencia, CasosLimiteValidosConstroem) {
    struct Caso {
        const char* nome;
        std::function<void(json&)> muda;
    };
    const Caso casos[] = {
        {"tres itens a 10% arredondados ao guarani",
         [](json& r) {
             // 1000 / 1.1 = 909.09, rounded to 909, with IVA 91. Three of them give 2727 + 273 =
             // 3000; the unrounded base would be 2727.27, so the check has to allow for rounding
             // in each item.
             json i = itemGravado("1000", "10", "909", "91");
             envio(r)["DatosItem"] = json::array({i, i, i});
             fechaTotais(r, "3000",
                         {{"MonSubTotalIVA10", "3000"}, {"MonLiquidacionIVA10", "273"}, {"MonTotalLiquidacionIVA", "273"},
                          {"MonBaseGravadaIVA10", "2727"}, {"MonTotalBaseImponibleIVA", "2727"}});
         }},
        {"itens com 8 decimais e totais ao guarani",
         [](json& r) {
             // Here the rounding is in the totals alone: three bases add up to 2727.27272727 and
             // three IVA amounts to 272.72727273, declared as 2727 and 273.
             json i = itemGravado("1000", "10", "909.09090909", "90.90909091");
             envio(r)["DatosItem"] = json::array({i, i, i});
             fechaTotais(r, "3000",
                         {{"MonSubTotalIVA10", "3000"}, {"MonLiquidacionIVA10", "273"}, {"MonTotalLiquidacionIVA", "273"},
                          {"MonBaseGravadaIVA10", "2727"}, {"MonTotalBaseImponibleIVA", "2727"}});
         }},
        {"um item a 5% arredondado",
         [](json& r) {
             // 1000 / 1.05 = 952.38 and 47.62 of IVA, rounded to 952 and 48, which still add up to
             // 1000.
             envio(r)["DatosItem"] = json::array({itemGravado("1000", "5", "952", "48")});
             fechaTotais(r, "1000",
                         {{"MonSubTotalIVA5", "1000"}, {"MonLiquidacionIVA5", "48"}, {"MonTotalLiquidacionIVA", "48"},
                          {"MonBaseGravadaIVA5", "952"}, {"MonTotalBaseImponibleIVA", "952"}});
         }},
        {"gravado parcial, subtotal com o item inteiro",
         [](json& r) {
             // The whole item counts in the 5% subtotal although only part of it is taxed. Base
             // and IVA are rounded from 295566.50 and 14778.33 to 295567 and 14778.
             envio(r)["DatosItem"] = json::array({itemParcial("295566.50246305", "14778.32512315")});
             fechaTotais(r, "1000000",
                         {{"MonSubTotalIVA5", "1000000"}, {"MonLiquidacionIVA5", "14778"},
                          {"MonTotalLiquidacionIVA", "14778"}, {"MonBaseGravadaIVA5", "295567"},
                          {"MonTotalBaseImponibleIVA", "295567"}});
         }},
        {"gravado parcial, parte exenta no subtotal exento",
         [](json& r) {
             // The same item split: base plus IVA, 295566.50 + 14778.33 = 310344.83, goes to the
             // 5% subtotal as 310345, and the remaining 689655 to the exempt one. Both ways of
             // declaring it must be accepted.
             envio(r)["DatosItem"] = json::array({itemParcial("295566.50246305", "14778.32512315")});
             fechaTotais(r, "1000000",
                         {{"MonSubtotalExento", "689655"}, {"MonSubTotalIVA5", "310345"},
                          {"MonLiquidacionIVA5", "14778"}, {"MonTotalLiquidacionIVA", "14778"},
                          {"MonBaseGravadaIVA5", "295567"}, {"MonTotalBaseImponibleIVA", "295567"}});
         }},
        {"gravado parcial pela formula anterior",
         [](json& r) {
             // Here 30% of the total, 300000, is taken with its IVA included: 300000 / 1.05 =
             // 285714.29 and 14285.71 of IVA. It differs from the 295566.50 of the cases above and
             // must build as well.
             envio(r)["DatosItem"] = json::array({itemParcial("285714.29", "14285.71")});
             fechaTotais(r, "1000000",
                         {{"MonSubTotalIVA5", "1000000"}, {"MonLiquidacionIVA5", "14285.71"},
                          {"MonTotalLiquidacionIVA", "14285.71"}, {"MonBaseGravadaIVA5", "285714.29"},
                          {"MonTotalBaseImponibleIVA", "285714.29"}});
         }},
        {"exento, exonerado e gravado",
         [](json& r) {
             // Three kinds of item at once, each in its own subtotal: 50000 + 30000 + 110000 =
             // 190000. Only the last gives base and IVA, 100000 and 10000.
             envio(r)["DatosItem"] = json::array({itemSemIVA("50000", "3"), itemSemIVA("30000", "2"),
                                                   itemGravado("110000", "10", "100000", "10000")});
             fechaTotais(r, "190000",
                         {{"MonSubtotalExento", "50000"}, {"MonSubtotalExonerado", "30000"},
                          {"MonSubTotalIVA10", "110000"}, {"MonLiquidacionIVA10", "10000"},
                          {"MonTotalLiquidacionIVA", "10000"}, {"MonBaseGravadaIVA10", "100000"},
                          {"MonTotalBaseImponibleIVA", "100000"}});
         }},
        {"dolares com taxa, pagos em dolares",
         [](json& r) {
             // 100.25 / 1.1 = 91.13636364, declared to the cent in the totals as 91.14, with 9.11
             // of IVA. In guaraníes 100.25 × 7300.5 = 731875.125, given here as a whole 731875 and
             // in the next case as 731875.13.
             emDolares(r);
             envio(r)["DatosItem"] = json::array({itemGravado("100.25", "10", "91.13636364", "9.11363636")});
             envio(r)["DatosPago"]["DatosTipoPagoContado"][0]["CodMoneda"] = "USD";
             envio(r)["DatosPago"]["DatosTipoPagoContado"][0]["MonTipoCambio"] = "7300.5";
             fechaTotais(r, "100.25",
                         {{"MonSubTotalIVA10", "100.25"}, {"MonLiquidacionIVA10", "9.11"},
                          {"MonTotalLiquidacionIVA", "9.11"}, {"MonBaseGravadaIVA10", "91.14"},
                          {"MonTotalBaseImponibleIVA", "91.14"}, {"MonTotalGeneralGuaranies", "731875"}});
         }},
        {"dolares com taxa, pagos em guaranis com troco",
         [](json& r) {
             emDolares(r);
             envio(r)["DatosItem"] = json::array({itemGravado("100.25", "10", "91.14", "9.11")});
             fechaTotais(r, "100.25",
                         {{"MonSubTotalIVA10", "100.25"}, {"MonLiquidacionIVA10", "9.11"},
                          {"MonTotalLiquidacionIVA", "9.11"}, {"MonBaseGravadaIVA10", "91.14"},
                          {"MonTotalBaseImponibleIVA", "91.14"}, {"MonTotalGeneralGuaranies", "731875.13"}});
             // Set after fechaTotais, which had written 100.25 into this payment. 732000 guaraníes
             // cover the 731875.13 due, and the excess counts as change, not as a contradiction.
             envio(r)["DatosPago"]["DatosTipoPagoContado"][0]["MonPago"] = "732000";
         }},
        {"credito com entrega inicial declarada",
         [](json& r) {
             aCredito(r);
             json& c = envio(r)["DatosPago"]["DatosPagoCredito"];
             // 30000 down plus two instalments of 60000 make 150000. The same 30000 also appears
             // as a cash payment below, so it must be counted once; counted twice, the sum would
             // be 180000.
             c["MonMontoEntregaInicial"] = "30000";
             c["DatosPagoCredito"][0]["MonCuota"] = "60000";
             c["DatosPagoCredito"][1]["MonCuota"] = "60000";
             envio(r)["DatosPago"]["DatosTipoPagoContado"] =
                 json::array({{{"CodTipoPago", "1"}, {"MonPago", "30000"}, {"CodMoneda", "PYG"}}});
         }},
        {"credito com a entrega so nos pagamentos a vista",
         [](json& r) {
             // The same sale with MonMontoEntregaInicial left out: the 30000 of the cash payment
             // has to be taken as the down payment, or the instalments would fall short at 120000.
             aCredito(r);
             json& c = envio(r)["DatosPago"]["DatosPagoCredito"];
             c["DatosPagoCredito"][0]["MonCuota"] = "60000";
             c["DatosPagoCredito"][1]["MonCuota"] = "60000";
             envio(r)["DatosPago"]["DatosTipoPagoContado"] =
                 json::array({{{"CodTipoPago", "1"}, {"MonPago", "30000"}, {"CodMoneda", "PYG"}}});
         }},
        {"desconto de 10% em duas unidades",
         [](json& r) {
             // Two units at 150000 with 15000 off each: gross 300000, net 2 × 135000 = 270000,
             // base 270000 / 1.1 = 245454.54545455. The discount is per unit in the item but 30000
             // in the totals.
             json& v = itemDe(r)["DatosValorItem"];
             itemDe(r)["NumCantidadItem"] = "2";
             v["MonTotalBrutoOperacionItem"] = "300000";
             v["DatosValorRestaItem"]["MonDescuentoItem"] = "15000";
             v["DatosValorRestaItem"]["DescPorcentajeDescuento"] = "10";
             v["DatosValorRestaItem"]["MonValorTotal"] = "270000";
             itemDe(r)["DatosIvaItem"]["MonBaseGravadaIVA"] = "245454.54545455";
             itemDe(r)["DatosIvaItem"]["MonLiquidacionIVA"] = "24545.45454545";
             fechaTotais(r, "270000",
                         {{"MonSubTotalIVA10", "270000"}, {"MonLiquidacionIVA10", "24545.45454545"},
                          {"MonTotalLiquidacionIVA", "24545.45454545"}, {"MonBaseGravadaIVA10", "245454.54545455"},
                          {"MonTotalBaseImponibleIVA", "245454.54545455"}, {"MonDescuento", "30000"},
                          {"MonTotalDescuento", "30000"}});
         }},
        {"nota de credito", notaDeCredito},
    };
    // Counts only the documents that were built: a case that fails leaves it alone through the
    // continue below, so one failure doesn't shift the number expected of the rest.
    long esperado = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        json r = fatura();
        c.muda(r);
        auto de = constroiDE(r);
        DocumentoJSON* s = de->documentoDE(1);
        EXPECT_NE(nullptr, s) << de->codigoErro() << " " << de->mensagemErro();
        if (!s) continue;
        EXPECT_EQ(++esperado, atol(s->jpath("/EnvioPY/IdDocumento/NumDocumento")));
    }
}

// What SIFEN's rules refuse, though the schema takes it: each refused with
// its code, naming the key and its value and the rule; no number held or
// recorded and no CDC. The same requests made right build, numbered from 1.
TEST_F(DECoerencia, RegrasSifenRecusadasSemNumero) {
    // The date cases need a fixed today: the refused future date and the date taken from the clock
    // both expect 2024-05-06 in their messages.
    ambiente->congela(1715000000);   // 2024-05-06 12:53:20 UTC, the requests' day
    struct Caso {
        // campo, valor and regra are three fragments the message must contain: the key at fault,
        // what was sent for it, and the rule it breaks.
        const char* nome;
        std::function<void(json&)> muda;
        int codigo;
        const char* campo;
        const char* valor;
        const char* regra;
    };
    const int REGRA = DE::ERRO_REGRA_SIFEN, GRUPO = DE::ERRO_PAGO_GRUPOS;
    // A plain pointer for the lambda below that edits the company record; it is captured by value,
    // and the fixture keeps the record alive.
    Empresa* emp = empresa.get();
    const Caso casos[] = {
        // Dates.
        {"emissao um ano adiante", [](json& r) { envio(r)["IdDocumento"]["FechEmision"] = "2025-05-06T10:11:12"; },
         REGRA, "FechEmision", "es 2025-05-06", "no puede ser posterior a la fecha actual (2024-05-06)"},
        {"emissao antes do inicio do timbrado",
         [](json& r) { envio(r)["IdDocumento"]["FechEmision"] = "2023-12-31T10:11:12"; }, REGRA, "FechEmision",
         "es 2023-12-31", "anterior al inicio de vigencia del timbrado (FechInicioTimbrado 2024-01-01)"},
        {"data do relogio antes do inicio do timbrado",
         [](json& r) {
             // With no issue date in the request, the clock's date is used and held to the same
             // rule: 2024-05-06 falls before a timbrado that starts on 2024-06-01.
             envio(r)["IdDocumento"].erase("FechEmision");
             envio(r)["IdDocumento"]["FechInicioTimbrado"] = "2024-06-01";
         },
         REGRA, "FechEmision (la fecha de hoy)", "es 2024-05-06", "FechInicioTimbrado 2024-06-01"},
        // Check digits of the RUC.
        {"DV do RUC do emissor", [](json& r) { envio(r)["Emisor"]["NumRucDigitoVerificadorEmisor"] = "2"; }, REGRA,
         "NumRucDigitoVerificadorEmisor", "es 2", "el dígito verificador del RUC 80069563 (NumRUCEmisor) es 1"},
        {"DV do RUC do emissor tomado da empresa",
         [emp](json& r) {
             // Without the digit in the request, the one in the company record is used and
             // checked, so the message must name that field. This edits shared state, not the
             // request, which is why the loop below puts the digit back.
             envio(r)["Emisor"].erase("NumRucDigitoVerificadorEmisor");
             snprintf(emp->NUM_RUC_DV, sizeof(emp->NUM_RUC_DV), "7");
         },
         REGRA, "NUM_RUC_DV de la empresa", "es 7", "RUC 80069563 (NumRUCEmisor) es 1"},
        {"DV do RUC do receptor",
         [](json& r) {
             // A complete taxpayer with only the check digit wrong: 6 where RUC 80012345 gives 0.
             contribuinte(r);
             envio(r)["Receptor"]["NumDigitoVerificadorRUCReceptor"] = "6";
         },
         REGRA, "NumDigitoVerificadorRUCReceptor", "es 6", "el dígito verificador del RUC 80012345 (NumRUCReceptor) es 0"},
        // Series.
        {"serie de tres letras", [](json& r) { envio(r)["IdDocumento"]["DescSerie"] = "ABC"; }, REGRA, "DescSerie",
         "es \"ABC\"", "tiene dos letras"},
        // The receiver and the kind of operation.
        {"contribuinte sem RUC",
         [](json& r) {
             contribuinte(r);
             envio(r)["Receptor"].erase("NumRUCReceptor");
         },
         REGRA, "NumRUCReceptor", "no se informa", "receptor contribuyente (CodNaturalezaReceptor 1)"},
        {"B2B a nao contribuinte", [](json& r) { envio(r)["Receptor"]["CodTipoOperacionReceptor"] = "1"; }, REGRA,
         "CodNaturalezaReceptor", "es 2", "B2B (CodTipoOperacionReceptor 1)"},
        {"B2F a receptor no Paraguai", [](json& r) { envio(r)["Receptor"]["CodTipoOperacionReceptor"] = "4"; }, REGRA,
         "CodPaisReceptor", "es PRY", "B2F (CodTipoOperacionReceptor 4)"},
        {"autofatura a outro receptor",
         [](json& r) {
             // RUC and check digit are replaced together so that 80012345-0 is valid in itself and
             // is refused only for not being the issuer.
             autofatura(r);
             envio(r)["Receptor"]["NumRUCReceptor"] = "80012345";
             envio(r)["Receptor"]["NumDigitoVerificadorRUCReceptor"] = "0";
         },
         REGRA, "NumRUCReceptor", "es 80012345-0", "el receptor es el propio emisor: RUC 80069563-1"},
        // Groups a kind of document requires or forbids.
        {"fatura sem gCamFE", [](json& r) { envio(r).erase("DatosEspecificosDocumento"); }, GRUPO,
         "DatosFacturaElectronica", "CodTipoDocumento es 1 (factura)", "requiere"},
        {"autofatura sem gCamAE",
         [](json& r) {
             autofatura(r);
             envio(r).erase("DatosEspecificosDocumento");
         },
         GRUPO, "DatosAutoFactura", "CodTipoDocumento es 4 (autofactura)", "requiere"},
        {"nota de credito sem gCamNCDE",
         [](json& r) {
             notaDeCredito(r);
             envio(r).erase("DatosEspecificosDocumento");
         },
         GRUPO, "DatosNotaCreditoDebito", "CodTipoDocumento es 5 (nota de crédito)", "requiere"},
        {"nota de remissao sem gCamNRE",
         [](json& r) {
             // DatosPago and Totales are removed with the remission group; a payment left in place
             // would bring up the refusal for payment terms instead.
             envio(r)["IdDocumento"]["CodTipoDocumento"] = "7";
             envio(r).erase("DatosEspecificosDocumento");
             envio(r).erase("DatosPago");
             envio(r).erase("Totales");
         },
         GRUPO, "DatosNotaRemision", "CodTipoDocumento es 7 (nota de remisión)", "requiere"},
        {"credito sem gPagCred",
         [](json& r) {
             aCredito(r);
             envio(r)["DatosPago"].erase("DatosPagoCredito");
         },
         GRUPO, "DatosPagoCredito/CodCondicionPago", "no se informa", "crédito (CodCondicionOperacion 2)"},
        {"credito a prazo sem prazo",
         [](json& r) {
             // Payment in a term, code 1, needs DescPlazoCredito. The instalments of aCredito are
             // dropped with the rest of the group, so only the missing term is at stake.
             aCredito(r);
             envio(r)["DatosPago"]["DatosPagoCredito"] = {{"CodCondicionPago", "1"}};
         },
         GRUPO, "DescPlazoCredito", "no se informa", "a plazo (CodCondicionPago 1)"},
        {"credito em cuotas sem quantidade",
         [](json& r) {
             aCredito(r);
             envio(r)["DatosPago"]["DatosPagoCredito"].erase("NumCantidadCuotas");
         },
         GRUPO, "NumCantidadCuotas", "no se informa", "en cuotas (CodCondicionPago 2)"},
        {"fatura sem gTotSub", [](json& r) { envio(r).erase("Totales"); }, GRUPO, "Totales",
         "no se informa", "CodTipoDocumento es 1"},
        {"autofatura com gCamIVA",
         [](json& r) {
             // Changing the tax type of the ISC self-invoice to 1 is enough for item 1 to count as
             // carrying IVA, which this kind of document may not have.
             autofatura(r);
             envio(r)["IdDocumento"]["CodTipoImpuesto"] = "1";
         },
         GRUPO, "DatosIvaItem del ítem 1", "se informa", "una autofactura (CodTipoDocumento 4) no lleva IVA"},
        {"nota de debito com gCamCond",
         [](json& r) {
             // Saved before notaDeCredito erases it, as in the credit note case. Only the type
             // then changes to 6, as the debit note uses the same specific group and associated
             // document.
             json pago = envio(r)["DatosPago"];
             notaDeCredito(r);
             envio(r)["IdDocumento"]["CodTipoDocumento"] = "6";
             envio(r)["DatosPago"] = pago;
         },
         GRUPO, "DatosPago", "CodTipoDocumento es 6 (nota de débito)", "no lleva condición de pago"},
        {"nota de remissao com gCamCond",
         [](json& r) {
             // DatosTransporte is missing here as well, but the payment left from the invoice is
             // what the message has to name.
             envio(r)["IdDocumento"]["CodTipoDocumento"] = "7";
             envio(r)["DatosEspecificosDocumento"] = {
                 {"DatosNotaRemision", {{"CodMotivoRemision", "1"}, {"CodResponsable", "1"}}}};
         },
         GRUPO, "DatosPago", "CodTipoDocumento es 7 (nota de remisión)", "no lleva condición de pago"},
        // The document a credit note adjusts.
        {"documento associado sem CDC",
         [](json& r) {
             notaDeCredito(r);
             envio(r)["DocumentosAsociados"][0].erase("NumCDCAsociado");
         },
         REGRA, "NumCDCAsociado del documento asociado 1", "no se informa", "se asocia por su CDC"},
        {"CDC associado com DV errado",
         [](json& r) {
             notaDeCredito(r);
             // The first 43 digits equal those of CDC_ASOCIADO; only the last goes from 0 to 8, so
             // the length is right and the check digit alone fails.
             envio(r)["DocumentosAsociados"][0]["NumCDCAsociado"] = "01800695631001001000000112024050611234567898";
         },
         REGRA, "NumCDCAsociado del documento asociado 1", "es 01800695631001001000000112024050611234567898",
         "su dígito verificador (el último) es 0"},
        {"CDC associado curto",
         [](json& r) {
             notaDeCredito(r);
             envio(r)["DocumentosAsociados"][0]["NumCDCAsociado"] = "018";
         },
         REGRA, "NumCDCAsociado del documento asociado 1", "es 018", "un CDC tiene 44 dígitos"},
        // Discounts and advances of the totals against the items.
        {"desconto total que os itens nao dao", [](json& r) { totais(r)["MonDescuento"] = "5000"; },
         DE::ERRO_TOTAIS, "MonDescuento", "es 5000",
         "la suma de MonDescuentoItem × NumCantidadItem de los ítems resulta en 0."},
        {"anticipo total que os itens nao dao", [](json& r) { totais(r)["MonAnticipo"] = "1000"; }, DE::ERRO_TOTAIS,
         "MonAnticipo", "es 1000", "(MonAnticipoPrecioUnitario + MonAnticipoPrecioUnitarioGlobal) × NumCantidadItem"},
        {"desconto dos itens fora dos totais",
         [](json& r) {
             // The item and totals of the valid two-unit discount case, in which 2 × 15000 = 30000
             // is declared in MonDescuento.
             json& v = itemDe(r)["DatosValorItem"];
             itemDe(r)["NumCantidadItem"] = "2";
             v["MonTotalBrutoOperacionItem"] = "300000";
             v["DatosValorRestaItem"]["MonDescuentoItem"] = "15000";
             v["DatosValorRestaItem"]["MonValorTotal"] = "270000";
             itemDe(r)["DatosIvaItem"]["MonBaseGravadaIVA"] = "245454.54545455";
             itemDe(r)["DatosIvaItem"]["MonLiquidacionIVA"] = "24545.45454545";
             fechaTotais(r, "270000",
                         {{"MonSubTotalIVA10", "270000"}, {"MonLiquidacionIVA10", "24545.45454545"},
                          {"MonTotalLiquidacionIVA", "24545.45454545"}, {"MonBaseGravadaIVA10", "245454.54545455"},
                          {"MonTotalBaseImponibleIVA", "245454.54545455"}, {"MonDescuento", "30000"}});
             // Erased after fechaTotais so the rest stays coherent. A missing total discount is
             // sent as 0, and so is compared as 0 against the 30000 of the items.
             totais(r).erase("MonTotalDescuento");
         },
         DE::ERRO_TOTAIS, "MonTotalDescuento", "no se informa (se envía 0)", "resulta en 30000."},
        // The exchange rate.
        {"dolares sem taxa",
         [](json& r) {
             // The guaraní total is missing too, but it can't be worked out without a rate, and
             // the message must name the rate.
             emDolares(r);
             envio(r)["IdDocumento"].erase("MonTipoCambioOperacion");
         },
         REGRA, "MonTipoCambioOperacion", "no se informa", "en USD (CodMonedaOperacion) con tipo de cambio global"},
        {"guaranis com taxa", [](json& r) { envio(r)["IdDocumento"]["MonTipoCambioOperacion"] = "7300"; }, REGRA,
         "MonTipoCambioOperacion", "es 7300", "en guaraníes (CodMonedaOperacion PYG) no lleva tipo de cambio"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // One case sets the company's check digit to 7; it goes back to 1 before each case so that
        // the others don't fail for it.
        snprintf(emp->NUM_RUC_DV, sizeof(emp->NUM_RUC_DV), "1");
        json r = fatura();
        c.muda(r);
        auto de = constroiDE(r);
        EXPECT_EQ(nullptr, de->documentoDE(1));
        EXPECT_EQ(c.codigo, de->codigoErro());
        std::string m = de->mensagemErro();
        for (const char* parte : {c.campo, c.valor, c.regra})
            EXPECT_NE(m.find(parte), std::string::npos) << parte << " em: " << m;
        EXPECT_EQ(nullptr, de->infoSerie);
        EXPECT_FALSE(de->numeroReservado);
        EXPECT_EQ(0, de->numeroDocumento);
        EXPECT_STREQ("", de->cdc);
        EXPECT_TRUE(numerosDE().empty());
    }
    // Put back once more after the loop, so the valid documents below don't depend on which case
    // ran last.
    snprintf(emp->NUM_RUC_DV, sizeof(emp->NUM_RUC_DV), "1");
    EXPECT_STRNE("", mensagemRetornoErroDE(DE::ERRO_REGRA_SIFEN));
    // Made right, the same kinds build, numbered.
    const std::function<void(json&)> certos[] = {
        [](json& r) { envio(r)["IdDocumento"]["FechEmision"] = "2024-05-07T09:00:00"; },
        [](json& r) { envio(r)["IdDocumento"]["DescSerie"] = "AB"; },
        contribuinte,
        autofatura,
        notaDeCredito,
        [](json& r) {
             // Operation and country change together: B2F is refused for a receiver in PRY, and
             // ARG is the other country SetUp puts in the table.
             envio(r)["Receptor"]["CodTipoOperacionReceptor"] = "4";
             envio(r)["Receptor"]["CodPaisReceptor"] = "ARG";
        },
    };
    for (const auto& muda : certos) {
        json r = fatura();
        muda(r);
        auto de = constroiDE(r);
        DocumentoJSON* s = de->documentoDE(1);
        EXPECT_NE(nullptr, s) << de->codigoErro() << " " << de->mensagemErro();
        if (!s) continue;
        // Any number above 0 will do here; the exact sequence is checked in
        // CasosLimiteValidosConstroem. A built document also has its full 44-digit CDC, where the
        // refused ones had it empty.
        EXPECT_LT(0, atol(s->jpath("/EnvioPY/IdDocumento/NumDocumento")));
        EXPECT_EQ(44u, strlen(de->cdc));
    }
}
