// A DE that contradicts itself is refused before a number is taken: each
// contradiction with its code, the key, its value and the rule; the ledger
// holds no number and the next DE gets the first. Documents that only look
// odd (rounded to the guaraní or the cent, partly taxed, exempt, in dollars,
// on credit with a down payment) build.
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/controle_contingencia.h"
#include "foundation/documento_json.h"
#include "ledger/livro_numeros.h"
#include "sifen/de.h"
#include "sifen/de_erros.h"
#include "teste_xml_sifen.h"

namespace {

using nlohmann::json;

const char* const CDC_ASOCIADO = "01800695631001001000000112024050611234567898";

json& envio(json& r) { return r["EnvioPY"]; }
json& itemDe(json& r, size_t i = 0) { return r["EnvioPY"]["DatosItem"][i]; }
json& totais(json& r) { return r["EnvioPY"]["Totales"]; }

// An item of total `total` at the rate, whole taxed, with base and IVA as
// given (the caller rounds them as an issuer would).
json itemGravado(const char* total, const char* tasa, const char* base, const char* liq) {
    json i = TesteXmlSifen::item();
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
    json i = itemGravado("1000000", "5", base, liq);
    i["DatosIvaItem"]["CodAfectacionTributariaItem"] = "4";
    i["DatosIvaItem"]["NumProporcionGravadaIVA"] = "30";
    return i;
}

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
    for (const char* k : {"MonSubtotalExento", "MonSubtotalExonerado", "MonSubTotalIVA5", "MonSubTotalIVA10",
                          "MonLiquidacionIVA5", "MonLiquidacionIVA10", "MonTotalLiquidacionIVA", "MonBaseGravadaIVA5",
                          "MonBaseGravadaIVA10", "MonTotalBaseImponibleIVA"})
        t[k] = "0";
    for (const auto& p : v) t[p.first] = p.second;
    t["MonTotalOperacion"] = total;
    t["MonTotalGeneral"] = total;
    if (envio(r)["DatosPago"].contains("DatosTipoPagoContado"))
        envio(r)["DatosPago"]["DatosTipoPagoContado"][0]["MonPago"] = total;
}

void emDolares(json& r) {
    json& id = envio(r)["IdDocumento"];
    id["CodMonedaOperacion"] = "USD";
    id["CodCondicionTipoCambio"] = "1";
    id["MonTipoCambioOperacion"] = "7300.5";
}

// A sale on credit in two instalments of 75000 (total 150000).
void aCredito(json& r) {
    envio(r)["DatosPago"] = {
        {"CodCondicionOperacion", "2"},
        {"DatosPagoCredito",
         {{"CodCondicionPago", "2"},
          {"NumCantidadCuotas", "2"},
          {"DatosPagoCredito",
           json::array({{{"MonCuota", "75000"}, {"CodMonedaCuota", "PYG"}, {"FechVencimientoCuota", "2024-06-06"}},
                        {{"MonCuota", "75000"}, {"CodMonedaCuota", "PYG"}, {"FechVencimientoCuota", "2024-07-06"}}})}}}};
}

void notaDeCredito(json& r) {
    envio(r)["IdDocumento"]["CodTipoDocumento"] = "5";
    envio(r)["DatosEspecificosDocumento"] = {{"DatosNotaCreditoDebito", {{"CodMotivoEmision", "2"}}}};
    envio(r).erase("DatosPago");
    envio(r)["DocumentosAsociados"] =
        json::array({{{"CodTipoDocumentoAsociado", "1"}, {"NumCDCAsociado", CDC_ASOCIADO}}});
}

}  // namespace

class DECoerencia : public TesteXmlSifen {
protected:
    void SetUp() override {
        TesteXmlSifen::SetUp();
        parametro("AUTO_INCREMENTO", "1");
        snprintf(empresa->HUSO_FECH, sizeof(empresa->HUSO_FECH), "-03:00");
        // The codes the cases below use besides the invoice's.
        json tabela = json::parse(lerArquivo(base + "TabelaCodigosDescricoes.json"));
        struct Codigo {
            int tipo;
            const char* codigo;
            const char* descricao;
        };
        for (const Codigo& c : {Codigo{8, "2", "Exonerado (Art. 83- Ley 125/91)"}, Codigo{8, "3", "Exento"},
                                Codigo{8, "4", "Gravado parcial (Grav- Exento)"}, Codigo{17, "5", "Innominado"}})
            tabela.push_back({{"DsaTipo", c.tipo}, {"DsaCodigo", c.codigo}, {"DsaCodAuxiliar", ""},
                              {"DsaDescricao", c.descricao}});
        escreverArquivo(base + "TabelaCodigosDescricoes.json", tabela.dump());
        janela.reset(new ControleContingencia(&geral));
    }
    void TearDown() override {
        janela.reset();
        TesteXmlSifen::TearDown();
    }
    static json fatura() {
        json r = requisicao();
        envio(r)["IdDocumento"].erase("NumDocumento");
        return r;
    }
    // A new DE of the request, built once with numbering on.
    std::unique_ptr<DE> constroiDE(const json& req) {
        std::unique_ptr<DE> de(new DE());
        std::string t = req.dump();
        de->entradaDados(&t[0]);
        de->setControleContingencia(janela.get());
        de->novoDocumento();
        de->documentoDE(1);
        return de;
    }
    static std::vector<LinhaLivro> numerosDE() {
        std::vector<LinhaLivro> linhas;
        EXPECT_TRUE(livroListaTipo(LIVRO_DE, &linhas));
        return linhas;
    }
    std::unique_ptr<ControleContingencia> janela;
};

// Every contradiction of the table: its code, a message that names the key,
// its value, the rule and what the rule gives; no output, no number held or
// recorded; and the next document still gets number 1.
TEST_F(DECoerencia, ContradicoesRecusadasSemNumero) {
    struct Caso {
        const char* nome;
        std::function<void(json&)> muda;
        int codigo;
        std::vector<std::string> nomeia;
    };
    const Caso casos[] = {
        // Totals against the items.
        {"subtotal a 10% maior", [](json& r) { totais(r)["MonSubTotalIVA10"] = "140000"; }, DE::ERRO_TOTAIS,
         {"MonSubTotalIVA10 es 140000", "la suma de MonValorTotal de los ítems gravados al 10%", "resulta en 150000."}},
        {"subtotal a 5% sem itens a 5%", [](json& r) { totais(r)["MonSubTotalIVA5"] = "1000"; }, DE::ERRO_TOTAIS,
         {"MonSubTotalIVA5 es 1000", "gravados al 5%", "resulta en 0."}},
        {"IVA a 10% que os itens nao dao",
         [](json& r) {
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
             aCredito(r);
             envio(r)["DatosPago"]["DatosPagoCredito"]["DatosPagoCredito"][1]["MonCuota"] = "25000";
         },
         DE::ERRO_PAGO_GRUPOS, {"La suma de MonCuota es 100000", "MonTotalGeneral", "resulta en 150000."}},
        {"quantidade de cuotas",
         [](json& r) {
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
             json pago = envio(r)["DatosPago"];
             notaDeCredito(r);
             envio(r)["DatosPago"] = pago;
         },
         DE::ERRO_PAGO_GRUPOS, {"CodTipoDocumento es 5 (nota de crédito)", "no lleva condición de pago"}},
        {"nota de remissao sem transporte",
         [](json& r) {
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
             envio(r)["Receptor"]["CodTipoOperacionReceptor"] = "1";
             envio(r)["Receptor"].erase("NumDocumentoIdentidadReceptor");
         },
         1314, {"Es obligatorio informar", "NumDocumentoIdentidadReceptor no se informa", "CodNaturalezaReceptor 2",
                "CodTipoOperacionReceptor 1"}},
        {"documento inominado fora do B2C",
         [](json& r) {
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
        json r = fatura();
        c.muda(r);
        auto de = constroiDE(r);
        EXPECT_EQ(nullptr, de->documentoDE(1));
        EXPECT_EQ(c.codigo, de->codigoErro());
        EXPECT_STRNE("", mensagemRetornoErroDE(c.codigo));
        std::string m = de->mensagemErro();
        for (const std::string& parte : c.nomeia) EXPECT_NE(m.find(parte), std::string::npos) << parte << " em: " << m;
        // Never numbered: no number held, none in the ledger, none in the CDC.
        EXPECT_EQ(nullptr, de->infoSerie);
        EXPECT_FALSE(de->numeroReservado);
        EXPECT_EQ(0, de->numeroDocumento);
        EXPECT_STREQ("", de->cdc);
        EXPECT_TRUE(numerosDE().empty());
    }
    EXPECT_NE(std::string::npos, textoLog().find("MonSubTotalIVA10 es 140000"));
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
             json i = itemGravado("1000", "10", "909", "91");
             envio(r)["DatosItem"] = json::array({i, i, i});
             fechaTotais(r, "3000",
                         {{"MonSubTotalIVA10", "3000"}, {"MonLiquidacionIVA10", "273"}, {"MonTotalLiquidacionIVA", "273"},
                          {"MonBaseGravadaIVA10", "2727"}, {"MonTotalBaseImponibleIVA", "2727"}});
         }},
        {"itens com 8 decimais e totais ao guarani",
         [](json& r) {
             json i = itemGravado("1000", "10", "909.09090909", "90.90909091");
             envio(r)["DatosItem"] = json::array({i, i, i});
             fechaTotais(r, "3000",
                         {{"MonSubTotalIVA10", "3000"}, {"MonLiquidacionIVA10", "273"}, {"MonTotalLiquidacionIVA", "273"},
                          {"MonBaseGravadaIVA10", "2727"}, {"MonTotalBaseImponibleIVA", "2727"}});
         }},
        {"um item a 5% arredondado",
         [](json& r) {
             envio(r)["DatosItem"] = json::array({itemGravado("1000", "5", "952", "48")});
             fechaTotais(r, "1000",
                         {{"MonSubTotalIVA5", "1000"}, {"MonLiquidacionIVA5", "48"}, {"MonTotalLiquidacionIVA", "48"},
                          {"MonBaseGravadaIVA5", "952"}, {"MonTotalBaseImponibleIVA", "952"}});
         }},
        {"gravado parcial, subtotal com o item inteiro",
         [](json& r) {
             envio(r)["DatosItem"] = json::array({itemParcial("295566.50246305", "14778.32512315")});
             fechaTotais(r, "1000000",
                         {{"MonSubTotalIVA5", "1000000"}, {"MonLiquidacionIVA5", "14778"},
                          {"MonTotalLiquidacionIVA", "14778"}, {"MonBaseGravadaIVA5", "295567"},
                          {"MonTotalBaseImponibleIVA", "295567"}});
         }},
        {"gravado parcial, parte exenta no subtotal exento",
         [](json& r) {
             envio(r)["DatosItem"] = json::array({itemParcial("295566.50246305", "14778.32512315")});
             fechaTotais(r, "1000000",
                         {{"MonSubtotalExento", "689655"}, {"MonSubTotalIVA5", "310345"},
                          {"MonLiquidacionIVA5", "14778"}, {"MonTotalLiquidacionIVA", "14778"},
                          {"MonBaseGravadaIVA5", "295567"}, {"MonTotalBaseImponibleIVA", "295567"}});
         }},
        {"gravado parcial pela formula anterior",
         [](json& r) {
             envio(r)["DatosItem"] = json::array({itemParcial("285714.29", "14285.71")});
             fechaTotais(r, "1000000",
                         {{"MonSubTotalIVA5", "1000000"}, {"MonLiquidacionIVA5", "14285.71"},
                          {"MonTotalLiquidacionIVA", "14285.71"}, {"MonBaseGravadaIVA5", "285714.29"},
                          {"MonTotalBaseImponibleIVA", "285714.29"}});
         }},
        {"exento, exonerado e gravado",
         [](json& r) {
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
             envio(r)["DatosPago"]["DatosTipoPagoContado"][0]["MonPago"] = "732000";
         }},
        {"credito com entrega inicial declarada",
         [](json& r) {
             aCredito(r);
             json& c = envio(r)["DatosPago"]["DatosPagoCredito"];
             c["MonMontoEntregaInicial"] = "30000";
             c["DatosPagoCredito"][0]["MonCuota"] = "60000";
             c["DatosPagoCredito"][1]["MonCuota"] = "60000";
             envio(r)["DatosPago"]["DatosTipoPagoContado"] =
                 json::array({{{"CodTipoPago", "1"}, {"MonPago", "30000"}, {"CodMoneda", "PYG"}}});
         }},
        {"credito com a entrega so nos pagamentos a vista",
         [](json& r) {
             aCredito(r);
             json& c = envio(r)["DatosPago"]["DatosPagoCredito"];
             c["DatosPagoCredito"][0]["MonCuota"] = "60000";
             c["DatosPagoCredito"][1]["MonCuota"] = "60000";
             envio(r)["DatosPago"]["DatosTipoPagoContado"] =
                 json::array({{{"CodTipoPago", "1"}, {"MonPago", "30000"}, {"CodMoneda", "PYG"}}});
         }},
        {"desconto de 10% em duas unidades",
         [](json& r) {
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
                          {"MonTotalBaseImponibleIVA", "245454.54545455"}});
         }},
        {"nota de credito", notaDeCredito},
    };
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
