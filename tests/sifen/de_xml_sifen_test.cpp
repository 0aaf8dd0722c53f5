/*
 * Turns JSON invoice requests into SIFEN XML and checks the result against the official schema,
 * against the codes and messages expected for refused input, and against a second way of producing
 * the same text. A table of six documents, each an edit of one base request, feeds many of the
 * tests, which pick a document by its position. The usual path is request, edit, constroi on a
 * fresh DE, then a look at xmlSifen, the error code and message, or urlQrCode. A contingency build
 * leaves the QR group in the XML, while in normal emission calcula_qrcode gives the address and
 * leaves the group out. The company, the locale, the reader's hook and the switch to the tree
 * writer live outside the DE, so a change to one of them reaches later builds until it is undone.
 */
#include <locale.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "padroes.h"
#include "sifen/de_xml_sifen.h"
#include "sifen/layout_integracion_kovrena.h"
#include "teste_xml_sifen.h"

namespace {

using json = nlohmann::json;

// 44 digits, in the parts that PartesDoCDCSaoAsDoXML cuts: type 01, RUC 80069563, check digit 1,
// establishment 001, point 001, number 0000001, taxpayer type 1, date 20240506, emission type 1,
// security code 123456789 and a final check digit 0.
const char* const CDC_ASOCIADO = "01800695631001001000000112024050611234567890";

// The request of each document of the schema table, made from the cash
// invoice.
struct Documento {
    // Shown through SCOPED_TRACE when an expectation fails inside a loop, so it should tell the
    // documents apart.
    const char* nome;
    // Edits a fresh base request in place. It may rely on what the base holds, such as DatosPago,
    // Totales and one entry in DatosItem.
    std::function<void(json&)> muda;
};

// One delivery point. Two calls differ in the address text alone, which is enough to fill a list
// of deliveries of any length.
json entrega(const char* direcao) {
    return {{"DescDireccionEntrega", direcao}, {"NumCasaEntrega", "10"},   {"CodDepartamentoEntrega", "1"},
            {"CodDistritoEntrega", "1"},       {"CodCiudadEntrega", "1"}, {"NumTelefonoEntrega", "021555666"}};
}
// One vehicle. The same text serves as identification number and as plate, so a single argument
// tells two vehicles apart.
json veiculo(const char* matricula) {
    return {{"DescTipoVehiculo", "Camion"},
            {"DescMarca", "Volvo"},
            {"CodTipoIdentificacionVehiculo", "1"},
            {"DescNumeroIdentificacionVehiculo", matricula},
            {"DescNumeroMatriculaVehiculo", matricula}};
}

// The position in this list is a contract: the tests below name documents by number, 0 for the
// cash invoice, 1 credit, 2 self-invoice, 3 credit note, 4 debit note and 5 remission note. Add
// new documents at the end, since one put in the middle would make those tests edit the wrong
// request.
const std::vector<Documento>& documentos() {
    // Built once, at the first call, and then shared by reference. The lambdas capture nothing, so
    // they can outlive the call that created them.
    static const std::vector<Documento> lista = {
        {"fatura a vista: dinheiro, cartao, cheque, todos os setores",
         [](json& r) {
             // A reference into the request, so the edits below reach the caller's object.
             // Assigning through a key that does not exist yet creates it.
             json& e = r["EnvioPY"];
             // Three payments of 50000 add up to the invoice's 150000, one for each form: cash,
             // card and cheque. The cheque must stay third, because the refusal tests reach its
             // number through index 2.
             e["DatosPago"]["DatosTipoPagoContado"] = json::array(
                 {{{"CodTipoPago", "1"}, {"MonPago", "50000"}, {"CodMoneda", "PYG"}},
                  {{"CodTipoPago", "3"},
                   {"MonPago", "50000"},
                   {"CodMoneda", "PYG"},
                   {"PagoTarjeta",
                    {{"CodTarjeta", "1"},
                     {"CodFormaProcesamientoPago", "1"},
                     {"NumAprobacionPago", "123456"},
                     {"DescNombreTitular", "Juan Perez"},
                     {"NumUltimosDigitos", "1234"}}}},
                  {{"CodTipoPago", "2"},
                   {"MonPago", "50000"},
                   {"CodMoneda", "PYG"},
                   {"PagoCheque", {{"NumCheque", "123"}, {"DescBancoEmisor", "Banco Nacional"}}}}});
             // Optional item values sent as zero, to show that the document still validates. The
             // order test below proves that the schema would refuse dTiCamIt with 0.0, a second
             // dDescGloItem or a dBasExe inside gCamIVA, so these zeros must not surface as such
             // tags.
             json& item = e["DatosItem"][0];
             item["DatosRastreo"] = {{"NumLoteRastreo", "L-77"}, {"FechVencimientoRastreo", "2025-01-31"}};
             item["DatosValorItem"]["MonTipoCambioItem"] = "0.0";
             item["DatosValorItem"]["DatosValorRestaItem"]["MonDescuentoGlobal"] = "0";
             item["DatosValorItem"]["DatosValorRestaItem"]["DescPorcentajeDescuentoGlobal"] = "0";
             item["DatosIvaItem"]["MonBaseExenta"] = "0";
             // Fills the sector groups together: vehicle, electricity, insurance, supermarket and
             // additional data. The order test needs several of them here, as its patterns look
             // for gVehNuevo, gGrupAdi, dCodInt and the policy dates in document 0. The two due
             // dates and the single policy are what the refusal tests replace by four dates and by
             // no policy.
             e["DatosComplementariosComerciales"] = {
                 {"DatosVehiculosNuevos",
                  {{"CodTipoOperacion", "1"},
                   {"NumChasis", "9BWZZZ377VT004251"},
                   {"DescColor", "Rojo"},
                   {"NumPotencia", "150"},
                   {"NumCapacidadMotor", "2000"},
                   {"NumPesoNetoToneladas", "1.5"},
                   {"NumPesoBrutoToneladas", "2"},
                   {"CodTipoCombustible", "1"},
                   {"NumNumeroMotor", "M-123"},
                   {"NumCapacidadTraccion", "2"},
                   {"NumAnoFabricacion", "2024"},
                   {"DescTipoVehiculo", "Sedan"},
                   {"NumCapacidadMaximaPasajeros", "5"}}},
                 {"DatosEnergiaElectrica",
                  {{"DescNumeroMedidor", "MED-1"},
                   {"NumActividad", "12"},
                   {"DescCategoria", "A"},
                   {"NumLecturaAnterior", "100.00"},
                   {"NumLecturaActual", "250.50"},
                   {"NumConsumo", "150.50"}}},
                 {"DatosSeguros",
                  {{"DescCodigoEmpresaSeguros", "SEG01"},
                   {"DatosSegurosPoliza",
                    json::array({{{"DescPoliza", "POL-1"},
                                  {"DescUnidadTiempoVigencia", "AÑO"},
                                  {"NumVigencia", "1.0"},
                                  {"DescNumeroPoliza", "123"},
                                  {"DescCodigoInternoItemSeguro", "A-001"},
                                  {"FechPolizaInicioVigencia", "2024-01-01T00:00:00"},
                                  {"FechPolizaFinVigencia", "2024-12-31T23:59:59"}}})}}},
                 {"DatosSupermercado",
                  {{"DescNombreCajero", "Maria"},
                   {"MonEfectivo", "200000"},
                   {"MonVuelto", "50000"},
                   {"MonDonacion", "100"},
                   {"DescDonacion", "Teleton"}}},
                 {"DatosAdicionales",
                  {{"DescCiclo", "Mensual"},
                   {"FechPeriodoDesde", "2024-04-01"},
                   {"FechPeriodoHasta", "2024-04-30"},
                   {"FechasVencimiento",
                    json::array({{{"FechVencimientoPago", "2024-05-10"}}, {{"FechVencimientoPago", "2024-05-20"}}})},
                   {"DescContrato", "C-1"},
                   {"MonSaldoAnterior", "0"},
                   {"CodContratacionDNCP", "123"}}}};
         }},
        {"fatura a credito: duas cuotas, USD, comissao, IVA e renda",
         [](json& r) {
             // The amounts must agree with each other for the build to accept them. At a rate of
             // 7300.5 the total of 150000 dollars gives 7300.5 x 150000 = 1095075000 guaraníes,
             // the figure set at the end of this edit.
             json& e = r["EnvioPY"];
             e["IdDocumento"]["CodTipoImpuesto"] = "5";
             e["IdDocumento"]["CodMonedaOperacion"] = "USD";
             e["IdDocumento"]["CodCondicionTipoCambio"] = "1";
             e["IdDocumento"]["MonTipoCambioOperacion"] = "7300.5";
             // Replaces the whole payment group, so the cash payment of the base does not stay
             // beside the credit one. Two instalments of 75000 cover the 150000, and the second is
             // written with four decimals to show that the same amount in another form is
             // accepted.
             e["DatosPago"] = {
                 {"CodCondicionOperacion", "2"},
                 {"DatosPagoCredito",
                  {{"CodCondicionPago", "2"},
                   {"NumCantidadCuotas", "2"},
                   {"DatosPagoCredito",
                    json::array({{{"MonCuota", "75000"}, {"CodMonedaCuota", "USD"}, {"FechVencimientoCuota", "2024-06-06"}},
                                 {{"MonCuota", "75000.0000"},
                                  {"CodMonedaCuota", "USD"},
                                  {"FechVencimientoCuota", "2024-07-06"}}})}}}};
             e["DatosItem"][0]["DatosValorItem"]["MonTipoCambioItem"] = "7300.5";
             e["DatosItem"][0]["DatosValorItem"]["DatosValorRestaItem"]["MonValorTotalGuaranisItem"] = "150000";
             // Eight decimals here and two in the next value: amounts travel as text. The IVA of
             // the commission is its tenth, 1500.50 / 10 = 150.05. The order test moves both tags,
             // and the locale test gives them other values.
             e["Totales"]["MonComision"] = "1500.50000000";
             e["Totales"]["MonIVAComision"] = "150.05";
             e["Totales"]["MonTotalGeneralGuaranies"] = "1095075000";
         }},
        {"autofatura sem IVA (ISC)", [](json& r) { autofaturaISC(r["EnvioPY"]); }},
        {"nota de credito com documentos associados, renda",
         [](json& r) {
             json& e = r["EnvioPY"];
             e["IdDocumento"]["CodTipoDocumento"] = "5";
             // With this tax type the writer keeps gCamIVA but leaves dIVA10 out, as
             // TagsCondicionaisEValoresCopiados checks on the invoice.
             e["IdDocumento"]["CodTipoImpuesto"] = "3";
             e["DatosEspecificosDocumento"] = {{"DatosNotaCreditoDebito", {{"CodMotivoEmision", "2"}}}};
             // Takes away the cash payment inherited from the base, so the note is sent with no
             // payment group.
             e.erase("DatosPago");
             // One document of each kind: an electronic one named by its CDC, then a printed one
             // named by timbrado, establishment, point and number. The refusal tests edit the
             // printed one through index 1. Its establishment is sent as 1 and must come out as
             // 001, which the order test relies on.
             e["DocumentosAsociados"] = json::array(
                 {{{"CodTipoDocumentoAsociado", "1"}, {"NumCDCAsociado", CDC_ASOCIADO}},
                  {{"CodTipoDocumentoAsociado", "2"},
                   {"NumTimbradoAsociado", "12345678"},
                   {"CodEstablecimientoAsociado", "1"},
                   {"CodPuntoExpedicionAsociado", "2"},
                   {"NumDocumentoAsociado", "77"},
                   {"CodTipoDocumentoImpresoAsociado", "1"},
                   {"FechDocumentoAsociado", "2024-05-01"}}});
         }},
        {"nota de debito com documento associado",
         [](json& r) {
             json& e = r["EnvioPY"];
             e["IdDocumento"]["CodTipoDocumento"] = "6";
             e["DatosEspecificosDocumento"] = {{"DatosNotaCreditoDebito", {{"CodMotivoEmision", "2"}}}};
             e.erase("DatosPago");
             // A single association, by CDC. The refusal test for a list of 100 replaces this
             // array as a whole.
             e["DocumentosAsociados"] =
                 json::array({{{"CodTipoDocumentoAsociado", "1"}, {"NumCDCAsociado", CDC_ASOCIADO}}});
         }},
        {"nota de remissao: duas entregas, dois veiculos, carga",
         [](json& r) {
             json& e = r["EnvioPY"];
             e["IdDocumento"]["CodTipoDocumento"] = "7";
             // A remission note moves goods without charging for them, so the payment, the totals
             // and the item's value and IVA groups are removed below.
             e["DatosEspecificosDocumento"] = {{"DatosNotaRemision",
                                                {{"CodMotivoRemision", "1"},
                                                 {"CodResponsable", "1"},
                                                 {"NumKilometrosRecorridos", "120"},
                                                 {"FechFuturaEmision", "2024-05-08"}}}};
             e.erase("DatosPago");
             e.erase("Totales");
             // Only the first item is stripped, which is enough because the base request has just
             // one. An item added to the base would need the same treatment here.
             e["DatosItem"][0].erase("DatosValorItem");
             e["DatosItem"][0].erase("DatosIvaItem");
             // Two deliveries and two vehicles exercise the repeated groups. The refusal tests
             // grow these lists to 100 and 5 entries, and another one edits the brand of vehicle
             // 0.
             e["DatosTransporte"] = {
                 {"CodTipoTransporte", "1"},
                 {"CodModalidadTransporte", "1"},
                 {"CodResponsableFlete", "1"},
                 {"CodIncoterms", "CFR"},
                 {"FechInicioTraslado", "2024-05-06"},
                 {"FechFinTraslado", "2024-05-07"},
                 {"CodPaisDestino", "PRY"},
                 {"DatosTransporteSalida",
                  {{"DescDireccionSalida", "Deposito central"},
                   {"NumCasaSalida", "1"},
                   {"CodDepartamentoSalida", "1"},
                   {"CodCiudadSalida", "1"}}},
                 {"DatosTransporteEntrega", json::array({entrega("Cliente uno"), entrega("Cliente dos")})},
                 {"DatosTransporteVehiculo", json::array({veiculo("ABC123"), veiculo("XYZ789")})},
                 {"DatosTransporteTransportista",
                  {{"CodNaturalezaTransportista", "1"},
                   {"DescNombreTransportista", "Transportes SA"},
                   {"NumRUCTransportista", "80000001"},
                   {"NumDigitoVerificadorRUCTransportista", "5"},
                   {"NumDocumentoIdentidadChofer", "1234567"},
                   {"DescNombreChofer", "Pedro Gomez"}}}};
             // The weight is what makes the writer emit dTotPesMerc, the tag the order test
             // renames in document 5. Unit 77 is the code that the abbreviation UNI is turned
             // into.
             e["DatosComercialesGeneral"] = {{"DescOrdenCompra", "OC-1"},
                                             {"DatosCargaGeneral",
                                              {{"CodUnidadMedidaVolumenMercaderia", "77"},
                                               {"NumTotalVolumenMercaderia", "10"},
                                               {"CodUnidadMedidaPesoTotalMercaderia", "77"},
                                               {"NumTotalPesoMercaderia", "500"},
                                               {"CodCaracteristicasCarga", "1"}}}};
         }},
    };
    return lista;
}

// Builds a new request at each call, so a test can edit the result without touching the next one.
// There is no bounds check: i must be below documentos().size().
json documento(size_t i) {
    json r = TesteXmlSifen::requisicao();
    documentos()[i].muda(r);
    return r;
}

}  // namespace

// Adds a shortcut to the shared fixture for tests that only need the text of a build that should
// succeed. Tests that look at the code, the message or the QR address keep their own DE and call
// constroi themselves.
class DEXmlSifen : public TesteXmlSifen {
protected:
    // Copies the XML into a string, because the DE that holds it ends with this call. A failed
    // build is reported with its message and gives an empty string, so callers that go on to parse
    // should check for that.
    std::string xmlDe(const json& req, bool contingencia = false) {
        DE de;
        int codigo = constroi(de, req, contingencia);
        // EXPECT and not ASSERT: the fatal form returns without a value and does not compile in a
        // function that returns a string.
        EXPECT_EQ(0, codigo) << de.mensagemErro();
        return de.xmlSifen ? de.xmlSifen : "";
    }
};

// Every document of the table, normal and in contingency, against the
// official schema: the DE through the wrapper, the QR group apart, and the
// children of rDE by name.
TEST_F(DEXmlSifen, CadaDocumentoValidaNoEsquemaNormalEEmContingencia) {
    // Builds each document twice from two separate requests, so nothing carries over from the
    // normal build to the contingency one.
    for (size_t i = 0; i < documentos().size(); i++) {
        SCOPED_TRACE(documentos()[i].nome);
        std::string normal = xmlDe(documento(i));
        std::string contingencia = xmlDe(documento(i), true);
        // Stops here when the build failed, since the checks that follow would only repeat that
        // failure in a less clear form.
        ASSERT_FALSE(normal.empty());
        std::string erros;
        EXPECT_TRUE(valida(elemento(normal, "DE"), &erros)) << erros;
        // A normal build carries no QR group at this stage, and neither build is signed, hence
        // only the version and the DE.
        EXPECT_EQ((std::vector<std::string>{"dVerFor", "DE"}), filhos(normal, "rDE"));
        EXPECT_EQ("150", valor(normal, "dVerFor"));
        // The two activities of the company, once each, in every document.
        EXPECT_EQ((std::vector<std::string>{"46510", "62010"}), valores(normal, "cActEco"));

        EXPECT_EQ((std::vector<std::string>{"dVerFor", "DE", "gCamFuFD"}), filhos(contingencia, "rDE"));
        // Contingency adds a group beside the DE and must leave the DE itself untouched, byte for
        // byte. That is also why iTipEmi still reads 1 in the contingency text.
        EXPECT_EQ(elemento(normal, "DE"), elemento(contingencia, "DE"));
        EXPECT_TRUE(valida(elemento(contingencia, "gCamFuFD"), &erros)) << erros;
        EXPECT_EQ("1", valor(contingencia, "iTipEmi"));
    }
}

// Every document of the table, signed by xmlsec1 as SIFEN signs a DE, is an
// rDE of the official schema: in contingency as the build leaves it, in
// normal emission with the QR group the signer adds. Either way the QR's
// DigestValue is the hexadecimal text of the signature's.
TEST_F(DEXmlSifen, AssinadoValidaNoEsquemaOficialComODigestDoQR) {
    // Writes each byte as two lower-case digits: the letter A, 0x41, becomes 41. The loop variable
    // is unsigned because a byte from 0x80 up would be negative in a signed char, and its shift
    // would index outside the digit table.
    auto hex = [](const std::string& t) {
        static const char d[] = "0123456789abcdef";
        std::string r;
        for (unsigned char c : t) r += {d[c >> 4], d[c & 15]};
        return r;
    };
    for (size_t i = 0; i < documentos().size(); i++) {
        for (bool contingencia : {false, true}) {
            SCOPED_TRACE(std::string(documentos()[i].nome) + (contingencia ? " em contingencia" : ""));
            DE de;
            ASSERT_EQ(0, constroi(de, documento(i), contingencia)) << de.mensagemErro();
            // In contingency the build has already filled urlQrCode. In normal emission it takes
            // this call, and it has to come before the address is read below.
            if (!contingencia) {
                ASSERT_EQ(0, de.calcula_qrcode(de.documentoSaida));
            }
            std::string erros;
            // Signs the text exactly as built. The digest in the QR address was taken before this
            // signature existed, so the comparison at the end shows that both see the same DE.
            std::string assinado = assinaRDE(de.xmlSifen, de.cdc, &erros);
            ASSERT_FALSE(assinado.empty()) << erros;
            if (!contingencia) {
                std::string qr = de.urlQrCode;
                // The address goes into XML text, so each ampersand is escaped. The next search
                // starts at p + 1 because the replacement itself begins with an ampersand;
                // starting again at p would find it forever.
                for (size_t p = qr.find('&'); p != std::string::npos; p = qr.find('&', p + 1)) qr.replace(p, 1, "&amp;");
                // Put in after signing and just before the last closing rDE tag, so that the group
                // becomes the last child, where the contingency build has it too.
                assinado.insert(assinado.rfind("</rDE>"), "<gCamFuFD><dCarQR>" + qr + "</dCarQR></gCamFuFD>");
            }
            EXPECT_TRUE(validaRDE(assinado, &erros)) << erros;
            std::string url = de.urlQrCode;
            // Searches the raw address, before any escaping, for the two parameters that enclose
            // the digest. Both positions are checked before the subtraction below, which would
            // wrap around if one were npos.
            size_t a = url.find("&DigestValue="), b = url.find("&IdCSC=");
            ASSERT_TRUE(a != std::string::npos && b != std::string::npos);
            std::string digest = digestAssinatura(assinado);
            // 44 characters is the Base64 length of a 32-byte digest. The address carries the
            // hexadecimal form of that text, not of the raw bytes, so it is 88 digits long.
            EXPECT_EQ(44u, digest.size());
            // 13 is the length of the parameter name with its ampersand and equals sign, so the
            // substring runs from the first digit up to the next parameter.
            EXPECT_EQ(hex(digest), url.substr(a + 13, b - a - 13));
        }
    }
}

// Where the writer follows the schema rather than the order first planned:
// the other order, or the other tag, fails the same schema.
TEST_F(DEXmlSifen, AOrdemAntigaDeCadaGrupoMudadoFalhaNoEsquema) {
    // One damage to a valid DE: padrao is a regular expression that must match the document at
    // that position of the table, and troca is its replacement, where $1 and $2 stand for the
    // captured groups.
    struct Caso {
        size_t documento;
        const char* mudanca;
        const char* padrao;
        const char* troca;
    };
    // Moves are written as swapped captures. In the first case $1 holds currency and description
    // and $2 the amount, so $2$1 puts the amount first. The other cases rename a tag, add one,
    // drop one or give it a value outside its range. Each pattern has to suit the writer's text,
    // which has no spaces between elements.
    const Caso casos[] = {
        {1, "gCuotas com dMonCuota primeiro", "<gCuotas>(<cMoneCuo>[^<]*</cMoneCuo><dDMoneCuo>[^<]*</dDMoneCuo>)(<dMonCuota>[^<]*</dMonCuota>)",
         "<gCuotas>$2$1"},
        {1, "dComi no fim de gTotSub", "(<dComi>[^<]*</dComi>)(.*)</gTotSub>", "$2$1</gTotSub>"},
        {1, "dIVAComi no fim de gTotSub", "(<dIVAComi>[^<]*</dIVAComi>)(.*)</gTotSub>", "$2$1</gTotSub>"},
        {0, "atividades num so gActEco", "</gActEco><gActEco>", ""},
        {5, "dTotVolPes no lugar de dTotPesMerc", "<dTotPesMerc>([^<]*)</dTotPesMerc>", "<dTotVolPes>$1</dTotVolPes>"},
        {0, "gVehNuevo dentro de gCamEsp", "(<gVehNuevo>.*</gVehNuevo>)(.*)<gCamEsp>", "$2<gCamEsp>$1"},
        {0, "dBasExe em gCamIVA", "</gCamIVA>", "<dBasExe>0</dBasExe></gCamIVA>"},
        {0, "dCodConDncp em gGrupAdi", "</gGrupAdi>", "<dCodConDncp>123</dCodConDncp></gGrupAdi>"},
        {0, "segundo dDescGloItem", "</gValorRestaItem>", "<dDescGloItem>0</dDescGloItem></gValorRestaItem>"},
        {0, "dCodInt antes das datas da apolice", "(<dFecIniVig>.*</dFecFinVig>)(<dCodInt>[^<]*</dCodInt>)", "$2$1"},
        {0, "datas da apolice sem hora", "<dFecIniVig>([^T]*)T[^<]*</dFecIniVig>", "<dFecIniVig>$1</dFecIniVig>"},
        {0, "dTiCamIt 0.0", "</dPUniProSer>", "</dPUniProSer><dTiCamIt>0.0</dTiCamIt>"},
        {0, "iTiDE 2", "<iTiDE>1</iTiDE>", "<iTiDE>2</iTiDE>"},
        {0, "dNumDoc 0", "<dNumDoc>[^<]*</dNumDoc>", "<dNumDoc>0000000</dNumDoc>"},
        {0, "dNumDoc cortado a 7 de 8 digitos", "<dNumDoc>[^<]*</dNumDoc>", "<dNumDoc>12345678</dNumDoc>"},
        {0, "dCodSeg 0", "<dCodSeg>[^<]*</dCodSeg>", "<dCodSeg>000000000</dCodSeg>"},
        {0, "dRucEm com zero a esquerda", "<dRucEm>([^<]*)</dRucEm>", "<dRucEm>0$1</dRucEm>"},
        {0, "gActEco ausente", "<gActEco>.*</gActEco>", ""},
        {3, "dEstDocAso sem preencher", "<dEstDocAso>001</dEstDocAso>", "<dEstDocAso>1</dEstDocAso>"},
    };
    // Keeps the DE of each document once built, since many cases share document 0. An empty entry
    // means it was not built yet.
    std::vector<std::string> xml(documentos().size());
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.mudanca);
        if (xml[c.documento].empty()) xml[c.documento] = elemento(xmlDe(documento(c.documento)), "DE");
        // The undamaged text must validate first, otherwise the refusal below would prove nothing
        // about the change. The second check catches a pattern that no longer matches, which would
        // leave the text as it was and hide the real cause.
        ASSERT_TRUE(valida(xml[c.documento]));
        ASSERT_FALSE(procuraPadrao(xml[c.documento], c.padrao).empty());
        std::string mudado = trocaPrimeiroPadrao(xml[c.documento], c.padrao, c.troca);
        EXPECT_FALSE(valida(mudado));
    }
}

// Each bound of the schema and each fault of the input stops the build with
// its code, and no XML is left behind, not even an older one.
TEST_F(DEXmlSifen, RecusasDaEscritaDeixamCodigoESemXML) {
    // Makes an array of n entries by calling f with each index. The cases capture this helper by
    // reference, so it has to be declared before them and live as long as they do.
    auto lista = [](size_t n, const std::function<json(size_t)>& f) {
        json a = json::array();
        for (size_t i = 0; i < n; i++) a.push_back(f(i));
        return a;
    };
    // codigo is the exact code the build must return, so a case that fails for some other reason
    // is noticed.
    struct Caso {
        const char* nome;
        size_t documento;
        std::function<void(json&)> muda;
        int codigo;
    };
    // The codes separate the causes: 997 for a request without items, whether the list is absent
    // or empty, 990 for a version that is absent or sent as the number 150.0, 993 for the cheque
    // number, and 999 for the rest of this list. In the control character case the space after the
    // escape matters, because a hexadecimal escape swallows any hex digits that follow it.
    const Caso casos[] = {
        {"sem item", 0, [](json& r) { r["EnvioPY"].erase("DatosItem"); }, 997},
        {"lista de itens vazia", 0, [](json& r) { r["EnvioPY"]["DatosItem"] = json::array(); }, 997},
        {"4 vencimentos", 0,
         [&](json& r) {
             // Four due dates are refused, while document 0 passes with two.
             r["EnvioPY"]["DatosComplementariosComerciales"]["DatosAdicionales"]["FechasVencimiento"] =
                 lista(4, [](size_t) { return json{{"FechVencimientoPago", "2024-05-10"}}; });
         },
         999},
        {"5 veiculos", 5,
         [&](json& r) {
             // Five vehicles are refused, while document 5 passes with two.
             r["EnvioPY"]["DatosTransporte"]["DatosTransporteVehiculo"] =
                 lista(5, [](size_t) { return veiculo("ABC123"); });
         },
         999},
        {"100 entregas", 5,
         [&](json& r) {
             r["EnvioPY"]["DatosTransporte"]["DatosTransporteEntrega"] =
                 lista(100, [](size_t) { return entrega("Cliente"); });
         },
         999},
        {"100 documentos associados", 4,
         [&](json& r) {
             r["EnvioPY"]["DocumentosAsociados"] = lista(100, [](size_t) {
                 return json{{"CodTipoDocumentoAsociado", "1"}, {"NumCDCAsociado", CDC_ASOCIADO}};
             });
         },
         999},
        {"seguro sem apolice", 0,
         [](json& r) {
             // Leaves the insurance group in place with its company code but without a policy
             // list, which is a different state from having no insurance at all.
             r["EnvioPY"]["DatosComplementariosComerciales"]["DatosSeguros"].erase("DatosSegurosPoliza");
         },
         999},
        {"tipo de documento 2", 0, [](json& r) { r["EnvioPY"]["IdDocumento"]["CodTipoDocumento"] = "2"; }, 999},
        {"tipo de documento 3", 0, [](json& r) { r["EnvioPY"]["IdDocumento"]["CodTipoDocumento"] = "3"; }, 999},
        {"tipo de documento 8", 0, [](json& r) { r["EnvioPY"]["IdDocumento"]["CodTipoDocumento"] = "8"; }, 999},
        {"documento associado numero 0", 3,
         [](json& r) { r["EnvioPY"]["DocumentosAsociados"][1]["NumDocumentoAsociado"] = "0"; }, 999},
        {"documento associado com 8 digitos", 3,
         [](json& r) { r["EnvioPY"]["DocumentosAsociados"][1]["NumDocumentoAsociado"] = "12345678"; }, 999},
        {"estabelecimento associado com 4 digitos", 3,
         [](json& r) { r["EnvioPY"]["DocumentosAsociados"][1]["CodEstablecimientoAsociado"] = "1234"; }, 999},
        {"ponto associado negativo", 3,
         [](json& r) { r["EnvioPY"]["DocumentosAsociados"][1]["CodPuntoExpedicionAsociado"] = "-5"; }, 999},
        {"cheque com 9 digitos", 0,
         [](json& r) { r["EnvioPY"]["DatosPago"]["DatosTipoPagoContado"][2]["PagoCheque"]["NumCheque"] = "123456789"; },
         993},
        {"cidade do emissor com 6 digitos", 0, [](json& r) { r["EnvioPY"]["Emisor"]["CodCiudadEmisor"] = "123456"; },
         999},
        {"caractere de controle", 0,
         [](json& r) { r["EnvioPY"]["Receptor"]["DescNombreReceptor"] = std::string("Juan\x01 Perez"); }, 999},
        {"U+FFFF", 0, [](json& r) { r["EnvioPY"]["Emisor"]["DescNombreEmisor"] = "Kovrena \xEF\xBF\xBF"; }, 999},
        {"versao 150.0", 0, [](json& r) { r["EnvioPY"]["IdDocumento"]["NumVersion"] = 150.0; }, 990},
        {"versao ausente", 0, [](json& r) { r["EnvioPY"]["IdDocumento"].erase("NumVersion"); }, 990},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // The table's edit comes first and the case's edit second, so a case can rely on the
        // groups that its document has added.
        json r = documento(c.documento);
        c.muda(r);
        DE de;
        // Plants an older XML to prove that a refused build clears it. It comes from strdup
        // because the field holds memory that is released with free, as the tests further down do.
        de.xmlSifen = strdup("<rDE>anterior</rDE>");
        EXPECT_EQ(c.codigo, constroi(de, r));
        EXPECT_EQ(nullptr, de.xmlSifen);
    }
}

// What the official schema refuses, a document that contradicts itself and
// a cheque number too long: no XML, a code, and a message in Spanish that
// names the element, the request key and the rule with its limit or value.
TEST_F(DEXmlSifen, RecusasNomeiamCampoERegra) {
    // Each text in nomeia must appear somewhere in the message. The order does not matter, and the
    // wording between them is free to change.
    struct Caso {
        const char* nome;
        size_t documento;
        std::function<void(json&)> muda;
        int codigo;
        std::vector<std::string> nomeia;
    };
    // The explicit return type is needed: without it the lambda would return a copy of the item,
    // and the edits would never reach the request.
    auto item = [](json& r) -> json& { return r["EnvioPY"]["DatosItem"][0]; };
    // Code 994 comes with the element and, in many cases, the JSON path of the value. Paths count
    // items from 0, while the IVA message says ítem 1 for the same item. The 10 MB name has 10 x
    // 1048576 = 10485760 characters, the count the message must give. The last cases expect the
    // codes of the checks between values, for tax rate and totals, and the code of the cheque
    // number.
    const Caso casos[] = {
        {"descricao do item de 121", 0, [&](json& r) { item(r)["DescDescripcionItem"] = std::string(121, 'x'); }, 994,
         {"dDesProSer", "/EnvioPY/DatosItem/0/DescDescripcionItem", "121 caracteres", "máximo es 120"}},
        {"nome do receptor de 300", 0,
         [](json& r) { r["EnvioPY"]["Receptor"]["DescNombreReceptor"] = std::string(300, 'n'); }, 994,
         {"dNomRec", "/EnvioPY/Receptor/DescNombreReceptor", "300 caracteres", "máximo es 255"}},
        {"nome do receptor de 10 MB", 0,
         [](json& r) { r["EnvioPY"]["Receptor"]["DescNombreReceptor"] = std::string(10 << 20, 'n'); }, 994,
         {"dNomRec", "10485760 caracteres", "máximo es 255"}},
        {"quantidade -1", 0, [&](json& r) { item(r)["NumCantidadItem"] = "-1"; }, 994,
         {"dCantProSer", "/EnvioPY/DatosItem/0/NumCantidadItem", "\"-1\"", "mínimo 0"}},
        {"cedula com pontos", 0,
         [](json& r) { r["EnvioPY"]["Receptor"]["NumDocumentoIdentidadReceptor"] = "1.234.567"; }, 994,
         {"dNumIDRec", "/EnvioPY/Receptor/NumDocumentoIdentidadReceptor", "\"1.234.567\"", "[0-9A-Za-z"}},
        {"marca do veiculo de 13", 5,
         [](json& r) { r["EnvioPY"]["DatosTransporte"]["DatosTransporteVehiculo"][0]["DescMarca"] = "Mercedes-Benz"; },
         994, {"dMarVeh", "/EnvioPY/DatosTransporte/DatosTransporteVehiculo/0/DescMarca", "13", "máximo es 10"}},
        {"preco NaN", 0, [&](json& r) { item(r)["DatosValorItem"]["MonPrecioUnitarioItem"] = "NaN"; }, 994,
         {"dPUniProSer", "MonPrecioUnitarioItem", "\"NaN\""}},
        {"total de 40 digitos", 0,
         [](json& r) { r["EnvioPY"]["Totales"]["MonTotalGeneral"] = std::string(40, '9'); }, 994,
         {"dTotGralOpe", "/EnvioPY/Totales/MonTotalGeneral", "no es válido"}},
        {"mes 13", 0, [](json& r) { r["EnvioPY"]["IdDocumento"]["FechEmision"] = "2024-13-06T10:11:12"; }, 994,
         {"dFecFirma", "/EnvioPY/IdDocumento/FechEmision", "\"2024-13-06T10:11:12\""}},
        {"sem timbrado", 0, [](json& r) { r["EnvioPY"]["IdDocumento"].erase("NumTimbrado"); }, 994, {"dNumTim"}},
        {"ano 0", 0, [](json& r) { r["EnvioPY"]["IdDocumento"]["FechEmision"] = "0000-05-06T10:11:12"; }, 994,
         {"dFecFirma", "\"0000-05-06T10:11:12\""}},
        {"sem Receptor", 0, [](json& r) { r["EnvioPY"].erase("Receptor"); }, 994,
         {"gDatRec", "le falta el elemento obligatorio iNatRec"}},
        {"quantidade -5 em outro item", 0,
         [](json& r) {
             // A copy, not a reference: push_back may move the array's elements, and a reference
             // into it would then dangle.
             json segundo = r["EnvioPY"]["DatosItem"][0];
             segundo["NumCantidadItem"] = "-5";
             r["EnvioPY"]["DatosItem"].push_back(segundo);
             // Everything else holds together: only the schema has a word to say.
             json& t = r["EnvioPY"]["Totales"];
             // The copy still carries the first item's value, so the totals double: 150000 x 2 =
             // 300000. The tax included is 300000 / 11 = 27272.72727272, cut at eight decimals,
             // and the base is the remainder, 272727.27272728.
             t["MonSubTotalIVA10"] = t["MonTotalOperacion"] = t["MonTotalGeneral"] = "300000";
             t["MonLiquidacionIVA10"] = t["MonTotalLiquidacionIVA"] = "27272.72727272";
             t["MonBaseGravadaIVA10"] = t["MonTotalBaseImponibleIVA"] = "272727.27272728";
             // The payment has to follow the new total as well, or the request would disagree with
             // itself on a second point.
             r["EnvioPY"]["DatosPago"]["DatosTipoPagoContado"][0]["MonPago"] = "300000";
         },
         994, {"dCantProSer", "/EnvioPY/DatosItem/1/NumCantidadItem", "\"-5\""}},
        {"IVA 7", 0, [&](json& r) { item(r)["DatosIvaItem"]["NumTasaIVA"] = "7"; }, DE::ERRO_TASA_IVA,
         {"NumTasaIVA", "ítem 1", "(7)", "0, 5 o 10"}},
        {"IVA 200", 0, [&](json& r) { item(r)["DatosIvaItem"]["NumTasaIVA"] = "200"; }, DE::ERRO_TASA_IVA,
         {"NumTasaIVA", "(200)"}},
        {"gravado com IVA 0", 0, [&](json& r) { item(r)["DatosIvaItem"]["NumTasaIVA"] = "0"; }, DE::ERRO_TASA_IVA,
         {"NumTasaIVA", "CodAfectacionTributariaItem 1", "5 o 10"}},
        {"total geral maior que o item", 0, [](json& r) { r["EnvioPY"]["Totales"]["MonTotalGeneral"] = "160000"; },
         DE::ERRO_TOTAIS, {"MonTotalGeneral es 160000", "resulta en 150000"}},
        {"total da operacao maior que o item", 0,
         [](json& r) {
             // Both totals are raised together so that they agree with each other. The
             // disagreement left is with the item, and the message then names MonTotalOperacion;
             // raising only the general total, as the case before does, makes it name
             // MonTotalGeneral.
             r["EnvioPY"]["Totales"]["MonTotalOperacion"] = "160000";
             r["EnvioPY"]["Totales"]["MonTotalGeneral"] = "160000";
         },
         DE::ERRO_TOTAIS, {"MonTotalOperacion es 160000", "MonValorTotal", "resulta en 150000"}},
        {"cheque com 9 digitos", 0,
         [](json& r) { r["EnvioPY"]["DatosPago"]["DatosTipoPagoContado"][2]["PagoCheque"]["NumCheque"] = "123456789"; },
         993, {"dNumCheq", "NumCheque", "\"123456789\"", "8 dígitos"}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        json r = documento(c.documento);
        c.muda(r);
        DE de;
        EXPECT_EQ(c.codigo, constroi(de, r));
        EXPECT_EQ(nullptr, de.xmlSifen);
        std::string m = de.mensagemErro();
        for (const std::string& parte : c.nomeia) EXPECT_NE(m.find(parte), std::string::npos) << parte << " em: " << m;
        // Bounds the message even when the offending value is 10 MB long, so a refused value must
        // not be repeated whole. On failure only the first 400 characters are printed.
        EXPECT_LT(m.size(), 400u) << m.substr(0, 400);
    }
}

// Totals the schema requires and a request may leave out when they are 0
// are written as 0: the DE validates against the official schema.
TEST_F(DEXmlSifen, TotaisZeroObrigatoriosEscritos) {
    json r = requisicao();
    json& t = r["EnvioPY"]["Totales"];
    // These keys are removed, not set to zero, so the zeros found in the XML have to come from the
    // writer.
    for (const char* k : {"MonDescuento", "MonTotalDescuentoGlobalItem", "MonTotalAnticipoItem",
                          "MonTotalAnticipoGlobalItem", "NumPorcentajeDescuentos", "MonTotalDescuento", "MonAnticipo",
                          "MonTotalRedondeos"})
        t.erase(k);
    DE de;
    ASSERT_EQ(0, constroi(de, r)) << de.mensagemErro();
    std::string xml = de.xmlSifen;
    // Compares as numbers because the writer may use 0 or a form with decimals. A tag that was not
    // written gives a text that is no number, and stod then throws, so absence cannot pass for
    // zero.
    for (const char* tag : {"dTotDesc", "dTotDescGlotem", "dTotAntItem", "dTotAnt", "dPorcDescTotal", "dDescTotal",
                            "dAnticipo", "dRedon"})
        EXPECT_EQ(0.0, std::stod(valor(xml, tag) + "x")) << tag << ": " << valor(xml, tag);
    // Here the exact text is checked, not only the value.
    EXPECT_EQ("0", valor(xml, "dRedon"));
    std::string erros;
    EXPECT_TRUE(valida(elemento(xml, "DE"), &erros)) << erros;
}

// What only the record or the company can get wrong: activities, the
// security code and the company itself.
TEST_F(DEXmlSifen, RecusasDoRegistroEDaEmpresa) {
    // Acts on a DE that was already built, or on the global state it depends on, because no
    // request could cause these faults.
    struct Caso {
        const char* nome;
        std::function<void(DE&)> muda;
    };
    // Ten activities in the company's own format, a code, a hash sign, a description and a
    // semicolon: the text begins 1#Actividad 1;2#Actividad 2; and so on.
    std::string dez;
    for (int i = 1; i <= 10; i++) dez += std::to_string(i) + "#Actividad " + std::to_string(i) + ";";
    // These lambdas capture by reference because they reach the fixture's company and the text
    // above. Each one leaves its damage in place, and the loop below repairs it.
    const Caso casos[] = {
        {"empresa sem atividades", [&](DE&) { empresa->LST_ATIVIDADES_ECONOMICAS[0] = '\0'; }},
        {"dez atividades",
         [&](DE&) {
             snprintf(empresa->LST_ATIVIDADES_ECONOMICAS, sizeof(empresa->LST_ATIVIDADES_ECONOMICAS), "%s", dez.c_str());
         }},
        {"codigo de seguranca 0", [](DE& de) { snprintf(de.codigoSeguridad, sizeof(de.codigoSeguridad), "000000000"); }},
        {"sem CDC", [](DE& de) { de.cdc[0] = '\0'; }},
        {"sem empresa atual", [](DE&) { geral.empresa = nullptr; }},
        // The reader stops at its first lookup: nothing is written, and
        // no check has a code to give.
        {"leitor nao carregado",
         [](DE&) { LayoutIntegracionKovrena::ganchoPesquisa = [] { throw std::runtime_error("tabela"); }; }},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Saved before the damage, as the company is shared by the cases of this loop.
        std::string atividades = empresa->LST_ATIVIDADES_ECONOMICAS;
        DE de;
        json r = requisicao();
        r["EnvioPY"]["IdDocumento"].erase("CodTipoEmision");
        // A good build first, so the DE holds a full record and an XML before one thing is broken.
        // The fatal check stands before the damage: leaving the test here leaves nothing to
        // restore.
        ASSERT_EQ(0, constroi(de, r));
        c.muda(de);
        // Runs only the conversion again, on the damaged state. The XML of the first build is
        // still there, and the conversion has to remove it when it refuses.
        de.converteXMLSifen();
        // The hook is static and would throw in later builds too, so it is cleared before anything
        // else happens.
        LayoutIntegracionKovrena::ganchoPesquisa = nullptr;
        // EXPECT is used from here on so that a failure does not skip the lines below, which
        // restore the company for the next case.
        EXPECT_EQ(999, de.codigoErro());
        EXPECT_EQ(nullptr, de.xmlSifen);
        geral.empresa = empresa.get();
        snprintf(empresa->LST_ATIVIDADES_ECONOMICAS, sizeof(empresa->LST_ATIVIDADES_ECONOMICAS), "%s",
                 atividades.c_str());
    }
}

// Markup and references in a value are text: each one parses back to itself.
TEST_F(DEXmlSifen, TextoComMarcacaoVoltaIgual) {
    // The escaped ampersand is the telling case: it must be escaped once more in the XML, or it
    // would come back from the parser as a bare ampersand. The texts with ]]> cover the sequence
    // that XML does not allow as it stands in character data.
    for (const char* texto : {"A & B", "&amp;", "<b>", "<![CDATA[x]]>", "a]]>b \"c\" 'd'"}) {
        SCOPED_TRACE(texto);
        json r = requisicao();
        // One text starts the element and the other follows a plain prefix, so both the start and
        // the middle of a value are covered.
        r["EnvioPY"]["IdDocumento"]["DescInformacionesDocumento"] = texto;
        r["EnvioPY"]["Receptor"]["DescNombreReceptor"] = std::string("Loja ") + texto;
        std::string xml = xmlDe(r);
        EXPECT_EQ(texto, valor(xml, "dInfoEmi"));
        EXPECT_EQ(std::string("Loja ") + texto, valor(xml, "dNomRec"));
        EXPECT_TRUE(valida(elemento(xml, "DE")));
    }
}

// The host's locale changes nothing: amounts keep their text, and the
// "above 0" tests read "0.50" as a half under pt_BR too.
TEST_F(DEXmlSifen, MesmaSaidaSobLocalePtBR) {
    // The credit invoice is used because it carries a commission, whose tags are written only for
    // amounts above 0.
    json r = documento(1);
    // Under pt_BR the decimal mark is a comma, so a locale-dependent reading of 0.50 stops at the
    // point and yields 0. The commission tag would then vanish without any error.
    r["EnvioPY"]["Totales"]["MonComision"] = "0.50";
    r["EnvioPY"]["Totales"]["MonIVAComision"] = "0.05";
    std::string c = xmlDe(r);
    // Copied into a string because the pointer setlocale returns may be overwritten by the next
    // call to it.
    std::string anterior = setlocale(LC_ALL, nullptr);
    // A failed setlocale changes nothing, so there is nothing to put back when the test is skipped
    // here.
    if (!setlocale(LC_ALL, "pt_BR.UTF-8")) GTEST_SKIP() << "locale pt_BR.UTF-8 ausente";
    std::string ptBR = xmlDe(r);
    // Put back before the comparisons, because the locale belongs to the whole process and would
    // otherwise affect the tests that follow.
    setlocale(LC_ALL, anterior.c_str());
    EXPECT_EQ(c, ptBR);
    EXPECT_EQ("0.50", valor(ptBR, "dComi"));
    EXPECT_EQ("0.05", valor(ptBR, "dIVAComi"));
}

// Each part of the CDC is the tag that carries it, also when the request
// writes the type as "01", gives a 7-digit RUC and its own check digit.
TEST_F(DEXmlSifen, PartesDoCDCSaoAsDoXML) {
    json r = requisicao();
    // Sent in forms that differ from the written ones: type 01 becomes 1 in the tag but stays 01
    // in the CDC, and establishment 1 becomes 001 in both.
    r["EnvioPY"]["IdDocumento"]["CodTipoDocumento"] = "01";
    r["EnvioPY"]["IdDocumento"]["CodEstablecimiento"] = "1";
    r["EnvioPY"]["Emisor"]["NumRUCEmisor"] = "1234567";
    // The digit of the request must win over the company's, both in the tag and in the CDC.
    r["EnvioPY"]["Emisor"]["NumRucDigitoVerificadorEmisor"] = "7";   // the company says 1
    DE de;
    ASSERT_EQ(0, constroi(de, r));
    std::string xml = de.xmlSifen;
    std::string cdc = de.cdc;
    ASSERT_EQ(44u, cdc.size());
    std::string data = valor(xml, "dFeEmiDE").substr(0, 10);
    // Turns 2024-05-06 into 20240506. The later hyphen goes first, so that the position of the
    // earlier one does not shift.
    data.erase(7, 1);
    data.erase(4, 1);
    // The widths are 2, 8, 1, 3, 3, 7, 1, 8, 1, 9 and 1, which add up to the 44 digits. Each
    // offset below is the sum of the widths before it, so a change in one width moves the ones
    // after it.
    EXPECT_EQ("01", cdc.substr(0, 2));
    EXPECT_EQ("1", valor(xml, "iTiDE"));
    EXPECT_EQ("1234567", valor(xml, "dRucEm"));
    // The RUC tag keeps its seven digits, while the CDC field is eight wide and gets a zero on the
    // left.
    EXPECT_EQ("0" + valor(xml, "dRucEm"), cdc.substr(2, 8));
    EXPECT_EQ("7", valor(xml, "dDVEmi"));
    EXPECT_EQ(valor(xml, "dDVEmi"), cdc.substr(10, 1));
    EXPECT_EQ("001", valor(xml, "dEst"));
    EXPECT_EQ(valor(xml, "dEst"), cdc.substr(11, 3));
    EXPECT_EQ(valor(xml, "dPunExp"), cdc.substr(14, 3));
    EXPECT_EQ("0000045", valor(xml, "dNumDoc"));
    EXPECT_EQ(valor(xml, "dNumDoc"), cdc.substr(17, 7));
    EXPECT_EQ(valor(xml, "iTipCont"), cdc.substr(24, 1));
    EXPECT_EQ(data, cdc.substr(25, 8));
    EXPECT_EQ(valor(xml, "iTipEmi"), cdc.substr(33, 1));
    EXPECT_EQ(valor(xml, "dCodSeg"), cdc.substr(34, 9));
    EXPECT_EQ(valor(xml, "dDVId"), cdc.substr(43, 1));
    // The Id attribute repeats the CDC.
    EXPECT_NE(std::string::npos, xml.find("<DE Id=\"" + cdc + "\">"));
    EXPECT_TRUE(valida(elemento(xml, "DE")));
    // The build also leaves its XML in a debug file under the fixture's base directory, and the
    // two must be identical.
    EXPECT_EQ(xml, lerArquivo(base + "debug/ultimoDocConvertidoNFCe.xml"));
}

// The tags that depend on another value, and values that are copied as
// they are, never rounded or read as numbers.
TEST_F(DEXmlSifen, TagsCondicionaisEValoresCopiados) {
    // Each case starts from the plain request, changes one thing and looks at a single tag of the
    // result.
    struct Caso {
        const char* nome;
        std::function<void(json&)> muda;
        const char* tag;
        const char* esperado;   // "<ausente>" when the tag is not written
    };
    // This helper and the two after it return a ready edit for one key. The inner lambda copies
    // its captures, because the parameters are gone by the time the edit runs; the literals they
    // point to last for the whole program.
    auto id = [](const char* chave, const char* v) {
        return [=](json& r) { r["EnvioPY"]["IdDocumento"][chave] = v; };
    };
    auto total = [](const char* chave, const char* v) {
        return [=](json& r) { r["EnvioPY"]["Totales"][chave] = v; };
    };
    auto valorItem = [](const char* chave, const char* v) {
        return [=](json& r) { r["EnvioPY"]["DatosItem"][0]["DatosValorItem"][chave] = v; };
    };
    // The total in guaraníes and the payment in dollars go with the currency.
    auto usd = [](const char* condicao, const char* cambio, const char* guaranies) {
        // Changing the currency alone would leave a request that contradicts itself, so the
        // related values are set in one step. The guaraníes figure has to be rate times 150000:
        // 112500 for 0.75 and 1095075000 for 7300.5.
        return [=](json& r) {
            r["EnvioPY"]["IdDocumento"]["CodMonedaOperacion"] = "USD";
            r["EnvioPY"]["IdDocumento"]["CodCondicionTipoCambio"] = condicao;
            r["EnvioPY"]["IdDocumento"]["MonTipoCambioOperacion"] = cambio;
            r["EnvioPY"]["Totales"]["MonTotalGeneralGuaranies"] = guaranies;
            r["EnvioPY"]["DatosPago"]["DatosTipoPagoContado"][0]["CodMoneda"] = "USD";
        };
    };
    // The rules seen here: dIVA10 needs tax type 1, not 2 or 3; the exchange tags are left out
    // when the currency is the guaraní; dTiCam is also left out for condition 2; and a zero item
    // rate or a zero or negative guaraní total drops its tag. Amounts keep their text, including
    // trailing zeros and eight decimals. The IVA of 150000 is 150000 / 11 = 13636.36363636.
    const Caso casos[] = {
        {"ISC: sem gCamIVA", id("CodTipoImpuesto", "2"), "iAfecIVA", "<ausente>"},
        {"ISC: sem dIVA10", id("CodTipoImpuesto", "2"), "dIVA10", "<ausente>"},
        {"renda: gCamIVA", id("CodTipoImpuesto", "3"), "iAfecIVA", "1"},
        {"renda: sem dIVA10", id("CodTipoImpuesto", "3"), "dIVA10", "<ausente>"},
        {"IVA: dIVA10", id("CodTipoImpuesto", "1"), "dIVA10", "13636.36363636"},
        {"USD: dCondTiCam", usd("1", "7300.5", "1095075000"), "dCondTiCam", "1"},
        {"USD cambio 7300.5", usd("1", "7300.5", "1095075000"), "dTiCam", "7300.5"},
        {"USD cambio 0.75", usd("1", "0.75", "112500"), "dTiCam", "<ausente>"},
        {"USD condicao 2", usd("2", "7300.5", "1095075000"), "dTiCam", "<ausente>"},
        {"guaranies sem condicao de cambio", id("CodCondicionTipoCambio", "1"), "dCondTiCam", "<ausente>"},
        {"cambio do item 0", valorItem("MonTipoCambioItem", "0"), "dTiCamIt", "<ausente>"},
        {"cambio do item 0.0", valorItem("MonTipoCambioItem", "0.0"), "dTiCamIt", "<ausente>"},
        {"cambio do item 1.5", valorItem("MonTipoCambioItem", "1.5"), "dTiCamIt", "1.5"},
        {"dTotalGs 0", total("MonTotalGeneralGuaranies", "0"), "dTotalGs", "<ausente>"},
        {"dTotalGs 0.00", total("MonTotalGeneralGuaranies", "0.00"), "dTotalGs", "<ausente>"},
        {"dTotalGs -5", total("MonTotalGeneralGuaranies", "-5"), "dTotalGs", "<ausente>"},
        {"dTotalGs 1", total("MonTotalGeneralGuaranies", "1"), "dTotalGs", "1"},
        {"dComi 0.00000001", total("MonComision", "0.00000001"), "dComi", "0.00000001"},
        {"valor com zeros a direita", total("MonTotalGeneral", "150000.00000000"), "dTotGralOpe", "150000.00000000"},
        // A total the schema requires is written as 0 when the request leaves it out.
        {"valor vazio", total("MonTotalDescuento", ""), "dDescTotal", "0"},
        {"valor nulo", [](json& r) { r["EnvioPY"]["Totales"]["MonTotalDescuento"] = nullptr; }, "dDescTotal", "0"},
        {"GTIN 0000000000000",
         [](json& r) { r["EnvioPY"]["DatosItem"][0]["NumGTINProducto"] = "0000000000000"; }, "dGtin", "<ausente>"},
        {"relevancia 0",
         [](json& r) { r["EnvioPY"]["DatosItem"][0]["CodDatosRelevanciaMercaderias"] = "0"; }, "cRelMerc",
         "<ausente>"},
        {"relevancia 1",
         [](json& r) { r["EnvioPY"]["DatosItem"][0]["CodDatosRelevanciaMercaderias"] = "1"; }, "dDesRelMerc",
         "Tolerancia de quiebra"},
        {"cidade 1 com 5 digitos", [](json&) {}, "cCiuEmi", "00001"},
        // cUniMed is a code of the schema's list: an abbreviation becomes the table's code.
        {"unidade pela abreviatura",
         [](json& r) { r["EnvioPY"]["DatosItem"][0]["CodUnidadMedidaItem"] = "UNI"; }, "cUniMed", "77"},
        {"unidade pelo codigo", [](json&) {}, "cUniMed", "77"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        json r = requisicao();
        c.muda(r);
        std::string xml = xmlDe(r);
        EXPECT_EQ(c.esperado, valor(xml, c.tag));
        // The back reference finds an opening tag followed at once by its own closing tag. An
        // optional value that is absent must drop its element, never leave it empty.
        EXPECT_TRUE(procuraPadrao(xml, "<(\\w+)></\\1>").empty()) << "elemento vazio";
    }
}

// The writer's own text is, byte for byte, the canonical text of the libxml2
// tree that the same calls build: every document of the table, normal and in
// contingency; values with markup, line ends, tabs and characters beyond
// ASCII; a company text in Latin-1; the refusals; the fuzzing seeds.
TEST_F(DEXmlSifen, TextoDiretoIgualAoCanonicoDaArvore) {
    // Switches the build to the tree writer for the length of a scope and back again even if the
    // build throws. It restores false, not the earlier value, so it is not meant to be nested.
    struct PelaArvore {
        PelaArvore() { escritaXMLSifenPorArvore = true; }
        ~PelaArvore() { escritaXMLSifenPorArvore = false; }
    };
    // Counts the requests that produced XML. Without it, two writers that refused everything would
    // agree and the test would pass.
    int escritos = 0;
    // Builds the same request with both writers, each into a DE of its own, and requires the same
    // code and the same text. A refusal counts as an empty text, so both must refuse alike.
    auto compara = [&](const json& req, bool contingencia) {
        DE direto, arvore;
        int codigoDireto = constroi(direto, req, contingencia);
        int codigoArvore;
        {
            // Lives only in this inner block, so that the next direct build does not use the tree.
            PelaArvore p;
            codigoArvore = constroi(arvore, req, contingencia);
        }
        EXPECT_EQ(codigoArvore, codigoDireto);
        std::string a = arvore.xmlSifen ? arvore.xmlSifen : "", d = direto.xmlSifen ? direto.xmlSifen : "";
        EXPECT_EQ(a, d);
        if (!d.empty()) escritos++;
    };
    for (size_t i = 0; i < documentos().size(); i++) {
        SCOPED_TRACE(documentos()[i].nome);
        compara(documento(i), false);
        compara(documento(i), true);
    }
    // Covers markup, tabs and line ends, accents, a character of four UTF-8 bytes, and two values
    // with characters that XML 1.0 forbids, where what is compared is the refusal.
    for (const char* texto : {"A & B", "&amp;", "<b>x</b>", "<![CDATA[x]]>", "a]]>b \"c\" 'd' x>y",
                              "tab\tlinha\nfim", "tab\tfim", "ção € \xF0\x9D\x84\x9E", "\\r", "\x01",
                              "\xEF\xBF\xBE"}) {
        SCOPED_TRACE(texto);
        json r = requisicao();
        r["EnvioPY"]["IdDocumento"]["DescInformacionesDocumento"] = texto;
        r["EnvioPY"]["Receptor"]["DescNombreReceptor"] = std::string("Loja ") + texto;
        compara(r, false);
    }
    // Texts of the company come from the host: Latin-1 bytes, CR.
    snprintf(empresa->LST_ATIVIDADES_ECONOMICAS, sizeof(empresa->LST_ATIVIDADES_ECONOMICAS), "%s",
             "46510#Programaci\xF3n;62010#Linea\r\nDos\rTres\tCuatro;62020#Campo\x02");
    // The third activity holds a control character that XML 1.0 forbids, next to a Latin-1 byte
    // and carriage returns in the first two.
    compara(requisicao(), false);
    // The same text without the third activity, so the Latin-1 byte and the line ends are compared
    // apart from the control character. It stays in force for the seed requests below.
    snprintf(empresa->LST_ATIVIDADES_ECONOMICAS, sizeof(empresa->LST_ATIVIDADES_ECONOMICAS), "%s",
             "46510#Programaci\xF3n;62010#Linea\r\nDos\rTres\tCuatro");
    compara(requisicao(), true);
    // The test environment must set this variable to the root of the source tree, where the seeds
    // are read from.
    const char* fonte = getenv("KOVRENA_TEST_SOURCE");
    ASSERT_NE(nullptr, fonte);
    for (const char* semente : {"controle.json", "fatura.json", "nota_credito.json"}) {
        SCOPED_TRACE(semente);
        // With exceptions turned off, text that is not valid JSON gives a discarded value, and the
        // loop skips it in place of failing.
        json r = json::parse(lerArquivo(std::string(fonte) + "/tests/fuzz/corpus/de_xml_sifen/" + semente),
                             nullptr, false);
        if (r.is_discarded()) continue;
        compara(r, false);
        compara(r, true);
    }
    // Six documents in two modes make 12, plus 8 from the other inputs: at least 20 texts must
    // really have been written. The cast avoids comparing signed with unsigned.
    EXPECT_GE(escritos, (int)documentos().size() * 2 + 8);
}

// The QR step on the direct writer's text takes the digest and, in
// contingency, the QR group from the text itself; on any other text it
// parses. Both give the same address and the same final XML: every document
// of the table, the markup and line-end values, receivers and addresses with
// characters that must be escaped or are not UTF-8, the fuzzing seeds.
TEST_F(DEXmlSifen, QRPeloTextoIgualAoDoParse) {
    // Counts the comparisons carried to the end, since a refused build leaves compara early and in
    // silence.
    int pelaFaixa = 0;
    auto compara = [&](const json& req, bool contingencia) {
        DE de;
        // Always a normal build, so the text has no QR group yet. The contingency mode is set
        // further down, and the QR step then has to add the group itself.
        if (constroi(de, req, false) != 0 || !de.xmlSifen) return;
        // Compares addresses, not contents: the recorded place must refer to this very buffer,
        // otherwise the step below would not take the route under test.
        ASSERT_EQ(de.xmlSifen, de.faixaDE.texto);
        // Kept aside because the QR step may replace the XML, and the second route has to start
        // from the same text.
        std::string escrito = de.xmlSifen;
        // Has to be set before the QR step, which adds the group for this emission type.
        if (contingencia) de.tipoEmision = 9;
        int rTexto = de.calcula_qrcode(de.documentoSaida);
        std::string urlTexto = de.urlQrCode, xmlTexto = de.xmlSifen;
        // The same text, without its recorded place: the parse.
        free(de.xmlSifen);
        de.xmlSifen = strdup(escrito.c_str());
        // An empty record makes the step parse the text, although the content is the same as
        // before.
        de.faixaDE = DE::FaixaDE();
        // Cleared so that an address left by the first call cannot make the comparison pass.
        de.urlQrCode[0] = '\0';
        int rParse = de.calcula_qrcode(de.documentoSaida);
        EXPECT_EQ(rParse, rTexto);
        EXPECT_EQ(std::string(de.urlQrCode), urlTexto);
        EXPECT_EQ(std::string(de.xmlSifen), xmlTexto);
        EXPECT_NE(urlTexto.find("&DigestValue="), std::string::npos);
        // An empty digest on both routes would still compare equal, so it is excluded here.
        EXPECT_EQ(urlTexto.find("&DigestValue=&"), std::string::npos);
        // Holds in both directions: the group is there in contingency and absent in normal
        // emission.
        EXPECT_EQ(contingencia, xmlTexto.find("<gCamFuFD><dCarQR>") != std::string::npos);
        pelaFaixa++;
    };
    for (size_t i = 0; i < documentos().size(); i++) {
        SCOPED_TRACE(documentos()[i].nome);
        compara(documento(i), false);
        compara(documento(i), true);
    }
    for (const char* texto :
         {"A & B", "<b>x</b>", "a]]>b \"c\" 'd'", "tab\tlinha\nfim", "\r", "tab\tfim", "\tfim\t", "ção €", "\x01"}) {
        SCOPED_TRACE(texto);
        json r = requisicao();
        r["EnvioPY"]["IdDocumento"]["DescInformacionesDocumento"] = texto;
        r["EnvioPY"]["Receptor"]["DescNombreReceptor"] = std::string("Loja ") + texto;
        compara(r, true);
        // A copy, because r is used once more below with its RUC. Without a RUC the receiver is
        // identified by the identity number, so the odd characters travel through that parameter.
        json semRuc = r;
        semRuc["EnvioPY"]["Receptor"].erase("NumRUCReceptor");
        semRuc["EnvioPY"]["Receptor"]["NumDocumentoIdentidadReceptor"] = std::string("9") + texto;
        compara(semRuc, true);
        r["EnvioPY"]["Receptor"]["NumRUCReceptor"] = std::string("8") + texto;
        compara(r, true);
    }
    for (const char* url : {"https://ekuatia.set.gov.py/consultas-test/qr?a=1&b=<2>&", "https://x.invalid/\r\"q\"?"}) {
        SCOPED_TRACE(url);
        // Changes the base of the QR address to one with characters that need escaping once the
        // address is written into the XML.
        parametro("URL_QRCODE_DE_TESTE", url);
        compara(requisicao(), true);
    }
    const char* fonte = getenv("KOVRENA_TEST_SOURCE");
    ASSERT_NE(nullptr, fonte);
    for (const char* semente : {"controle.json", "fatura.json", "nota_credito.json"}) {
        SCOPED_TRACE(semente);
        json r = json::parse(lerArquivo(std::string(fonte) + "/tests/fuzz/corpus/de_xml_sifen/" + semente),
                             nullptr, false);
        if (r.is_discarded()) continue;
        compara(r, false);
        compara(r, true);
    }
    // Identifiers carrying markup (the RUC and the identity number above) are
    // refused by the schema step: only the free texts get this far.
    EXPECT_GE(pelaFaixa, (int)documentos().size() * 2 + 8);
}

// A text the direct writer did not make goes through the parse, even when it
// sits where the writer's text was: the tree writer's, or one replaced.
TEST_F(DEXmlSifen, QRSemFaixaDoTextoAtualUsaOParse) {
    DE de;
    ASSERT_EQ(0, constroi(de, requisicao(), false));
    // Set after a normal build, so it is the QR step and not the build that adds the group.
    de.tipoEmision = 9;
    ASSERT_EQ(0, de.calcula_qrcode(de.documentoSaida));
    // Kept to show that a second call on a text that already has the group changes nothing.
    std::string esperado = de.xmlSifen;
    // The place recorded is of the writer's text, not of the one with the group.
    EXPECT_EQ(nullptr, de.faixaDE.texto);
    // A second call replaces the group's content rather than adding one.
    ASSERT_EQ(0, de.calcula_qrcode(de.documentoSaida));
    EXPECT_EQ(esperado, std::string(de.xmlSifen));

    // A place that no longer matches its text (another text in the same
    // buffer) is not trusted: the same result as with no place at all.
    DE outro;
    // A build by the direct writer, so the DE starts with a recorded place that belongs to its
    // text.
    ASSERT_EQ(0, constroi(outro, requisicao(), false));
    outro.tipoEmision = 9;
    std::string mudado = outro.xmlSifen;
    // Seven characters put in before the DE push it away from the recorded position without
    // changing its meaning.
    mudado.insert(mudado.find("<DE "), "<!---->");
    free(outro.xmlSifen);
    outro.xmlSifen = strdup(mudado.c_str());
    // Keeps the outdated record for later; the first run goes without one and gives the reference
    // result of the parse.
    DE::FaixaDE antiga = outro.faixaDE;
    outro.faixaDE = DE::FaixaDE();
    ASSERT_EQ(0, outro.calcula_qrcode(outro.documentoSaida));
    std::string urlParse = outro.urlQrCode, xmlParse = outro.xmlSifen;
    free(outro.xmlSifen);
    // The step has replaced the XML, so the changed text is put back before the second run.
    outro.xmlSifen = strdup(mudado.c_str());
    // Points the outdated record at the new buffer. The address now matches and only the content
    // tells that the place is wrong, so a check of the pointer alone would not be enough.
    antiga.texto = outro.xmlSifen;
    outro.faixaDE = antiga;
    ASSERT_EQ(0, outro.calcula_qrcode(outro.documentoSaida));
    EXPECT_EQ(urlParse, std::string(outro.urlQrCode));
    EXPECT_EQ(xmlParse, std::string(outro.xmlSifen));
    // The inserted comment is gone from the result, which shows that the parsed route rewrote the
    // text and did not copy it.
    EXPECT_EQ(std::string::npos, xmlParse.find("<!--"));
}
