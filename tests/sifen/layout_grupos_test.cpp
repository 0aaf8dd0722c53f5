/*
 * Feeds small requests to the layout reader and checks, group by group, which members appear and
 * how descriptions are looked up by code. The usual path is JSON text into a
 * LayoutIntegracionKovrena, its layout into a ListagemLayout, and the lines compared as text; le
 * does this in one call. In a line, =null marks a null member, a pair of quotes an empty string,
 * Name#n the length of a list and Name[i]/ one entry. The last tests cover missing tables,
 * unusable text, a huge value and an exception thrown in mid-read through the shared static hook.
 */
#include <string.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "teste_layout.h"

namespace {

using Linhas = std::vector<std::string>;

// Reads a request and returns its listing, or with a prefix only the part that com selects. The
// check is an EXPECT because a fatal ASSERT cannot be used in a function that returns a value; a
// refused request is reported and its lines are still returned.
Linhas le(const std::string& requisicao, const std::string& prefixo = "") {
    LayoutIntegracionKovrena leitor(requisicao.c_str());
    EXPECT_TRUE(leitor.isAuthorized());
    ListagemLayout l(leitor.layout);
    return prefixo.empty() ? l.linhas : l.com(prefixo);
}

// The looked-up descriptions only (request keys starting with Desc left out).
Linhas descricoes(const std::string& requisicao, const std::string& prefixo) {
    // What is dropped are the lines ending in "=null", five characters. A description that was
    // looked up and not found is listed as a pair of quotes and stays, and so would a Desc key
    // that the request really carries.
    Linhas r;
    for (const auto& s : le(requisicao, prefixo))
        if (s.size() < 5 || s.compare(s.size() - 5, 5, "=null") != 0) r.push_back(s);
    return r;
}

// Only a leading 1..8 is normalised, and the normalised code is described.
TEST_F(TesteLayout, TipoDocumentoNormalizaSomente1a8) {
    struct Caso {
        const char* json;        // value of CodTipoDocumento, "" for a missing key
        const char* codigo;      // listed text
        const char* descricao;   // nullptr: no description member
    };
    // Leading zeros, a leading space and trailing text are tolerated: "01" becomes 1 and " 5x"
    // becomes 5. Outside 1 to 8 the text stays as sent, so "9", "0", "12", "abc" and "-1" are
    // listed unchanged and looked up as such. A null, missing or empty code gets no description
    // line at all, which is not the same as an empty description.
    const Caso casos[] = {
        {"\"1\"", "1", "Factura electrónica"},     {"5", "5", "Nota de crédito electrónica"},
        {"\"01\"", "1", "Factura electrónica"},    {"\" 5x\"", "5", "Nota de crédito electrónica"},
        {"\"8\"", "8", "\"\""},                    {"\"9\"", "9", "Tipo nove"},
        {"\"0\"", "0", "\"\""},                    {"\"12\"", "12", "\"\""},
        {"\"abc\"", "abc", "\"\""},                {"\"-1\"", "-1", "\"\""},
        {"null", "null", nullptr},                 {"", "null", nullptr},
        {"\"\"", "\"\"", nullptr},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.json);
        // The empty case still sends IdDocumento as an empty object, because without the group
        // there would be no lines to compare.
        std::string id = *c.json ? std::string("{\"CodTipoDocumento\":") + c.json + "}" : "{}";
        Linhas l = le("{\"IdDocumento\":" + id + "}", "IdDocumento/");
        Linhas e;
        // Keeps just the code and its description. DescTipoEmision and the other members of the
        // group do not contain this text.
        for (const auto& s : l)
            if (s.find("TipoDocumento") != std::string::npos) e.push_back(s);
        Linhas esperado = {std::string("IdDocumento/CodTipoDocumento=") + c.codigo};
        // A nullptr here expects the line to be absent; an empty description is expected as a pair
        // of quotes.
        if (c.descricao) esperado.push_back(std::string("IdDocumento/DescTipoDocumento=") + c.descricao);
        EXPECT_EQ(esperado, e);
    }
}

// dDesTipEmi is mandatory and iTipEmi always 1: described as code 1 whatever
// was sent, an empty or missing code included.
TEST_F(TesteLayout, TipoEmisionSempreDescritoComoCodigo1) {
    for (const char* valor : {"\"2\"", "\"\"", "null"}) {
        SCOPED_TRACE(valor);
        Linhas l = le(std::string("{\"IdDocumento\":{\"CodTipoEmision\":") + valor + "}}", "IdDocumento/DescTipoEmision");
        EXPECT_EQ(Linhas{"IdDocumento/DescTipoEmision=Normal"}, l);
    }
    // The group has to be present for this default: an empty IdDocumento gets the description, an
    // absent one gets no lines, as the next test shows.
    EXPECT_EQ(Linhas{"IdDocumento/DescTipoEmision=Normal"}, le("{\"IdDocumento\":{}}", "IdDocumento/DescTipoEmision"));
}

TEST_F(TesteLayout, GruposAusentesOuDeOutroTipo) {
    // IdDocumento absent: no member at all, no default document type.
    EXPECT_TRUE(le(R"({"Emisor":{}})", "IdDocumento/").empty());
    // ResponsableEmisionDE absent, then given as a string.
    EXPECT_TRUE(le(R"({"Emisor":{}})", "Emisor/ResponsableEmisionDE/").empty());
    Linhas e;
    // A value of the wrong type still counts as a present group, so its five members are listed as
    // null, whereas the absent group above lists none.
    nulos(e, "Emisor/ResponsableEmisionDE/",
          {"CodResponsableGeneracionDE", "DescResponsableGeneracionDE", "NumDocumentoResponsableGeneracionDE",
           "DescNombreResponsableGeneracionDE", "DescCargoResponsableGeneracionDE"});
    EXPECT_EQ(e, le(R"({"Emisor":{"ResponsableEmisionDE":"x"}})", "Emisor/ResponsableEmisionDE/"));
    // A group given as an array: its keys all read as null.
    Linhas r = le(R"({"Receptor":[1,2]})", "Receptor/");
    // The 19 lines are the members read straight from the request. The looked-up descriptions,
    // such as DescPaisReceptor, are not among them because their codes are null.
    EXPECT_EQ(19u, r.size());
    for (const auto& s : r) EXPECT_NE(std::string::npos, s.find("=null")) << s;
}

TEST_F(TesteLayout, DatosEspecificosSoNotaCredito) {
    // No prefix is given, so the whole listing is compared: the sibling groups of
    // DatosEspecificosDocumento must not add a line when they are not sent.
    EXPECT_EQ((Linhas{"DatosNotaCreditoDebito/CodMotivoEmision=2", "DatosNotaCreditoDebito/DescMotivoEmision=Devolución"}),
              le(R"({"DatosEspecificosDocumento":{"DatosNotaCreditoDebito":{"CodMotivoEmision":"2"}}})"));
}

TEST_F(TesteLayout, DatosEspecificosAutoFacturaEImportacion) {
    // Covers several kinds of code in one request: "05" with a leading zero, "9" and "abc" without
    // a match, an empty department, and a district sent as the number 1. ComprasPublicas is a
    // string where an object belongs.
    Linhas l = le(R"({"DatosEspecificosDocumento":{
        "DatosAutoFactura":{"CodNaturalezaVendedor":"1","CodTipoDocumentoVendedor":"1","DescNombreVendedor":"Ana",
          "CodDepartamentoVendedor":"05","CodDistritoVendedor":"9","CodCiudadVendedor":"abc",
          "CodDepartamentoProvee":"","CodDistritoProvee":1},
        "DatosFacturaImportacion":{"CodPaisDespachante":"BRA","DescNombreVendedor":"Importadora"},
        "DatosFacturaExportacion":{"CodFleteInternacional":"BRA"},
        "ComprasPublicas":"x"}})");
    // The expected order is that of the listing, not of the request: ComprasPublicas comes first
    // here although it is sent last.
    Linhas e;
    nulos(e, "ComprasPublicas/", {"CodModalidadDNCP", "NumEntidadDNCP", "NumAnoDNCP", "NumSecuenciaDNCP",
                                  "FechEmisionDNCP"});
    // The same code BRA is described for CodFleteInternacional, while DescPaisDespachante stays
    // null. DescNombreVendedor occurs in two groups and must keep the value of its own. Codes
    // without a match give an empty description; the empty CodDepartamentoProvee and the absent
    // CodCiudadProvee give no description line.
    e.insert(e.end(), {"DatosFacturaImportacion/CodPaisDespachante=BRA",
                       "DatosFacturaImportacion/DescPaisDespachante=null",
                       "DatosFacturaImportacion/DescNombreVendedor=Importadora",
                       "DatosFacturaExportacion/CodFleteInternacional=BRA",
                       "DatosFacturaExportacion/DescFleteInternacional=Brasil",
                       "DatosAutoFactura/CodNaturalezaVendedor=1",
                       "DatosAutoFactura/DescNaturalezaVendedor=No contribuyente",
                       "DatosAutoFactura/CodTipoDocumentoVendedor=1",
                       // an identity document, as dDTipIDVen wants
                       "DatosAutoFactura/DescTipoDocumentoVendedor=Cédula paraguaya",
                       "DatosAutoFactura/NumDocumentoIdentidadVendedor=null", "DatosAutoFactura/DescNombreVendedor=Ana",
                       "DatosAutoFactura/DescDireccionVendedor=null", "DatosAutoFactura/NumCasaVendedor=null",
                       "DatosAutoFactura/CodDepartamentoVendedor=05",
                       "DatosAutoFactura/DescDepartamentoVendedor=CAAGUAZU",
                       "DatosAutoFactura/CodDistritoVendedor=9", "DatosAutoFactura/DescDistritoVendedor=\"\"",
                       "DatosAutoFactura/CodCiudadVendedor=abc", "DatosAutoFactura/DescCiudadVendedor=\"\"",
                       "DatosAutoFactura/DescDireccionProvee=null", "DatosAutoFactura/CodDepartamentoProvee=\"\"",
                       "DatosAutoFactura/CodDistritoProvee=1",
                       "DatosAutoFactura/DescDistritoProvee=ASUNCION (DISTRITO)",
                       "DatosAutoFactura/CodCiudadProvee=null"});
    EXPECT_EQ(e, l);
}

TEST_F(TesteLayout, PagoTarjetaCheque99ECredito) {
    // The four card entries cover the cases of DescTarjeta: code 99 with an empty text, 99 without
    // the text, a code found in the table, and an empty code. The last two entries compare a known
    // currency with an unknown one.
    Linhas l = le(R"({"DatosPago":{"DatosTipoPagoContado":[
        {"PagoTarjeta":{"CodTarjeta":"99","DescTarjeta":""}},
        {"PagoTarjeta":{"CodTarjeta":"99"}},
        {"PagoTarjeta":{"CodTarjeta":"1","DescTarjeta":"Ignorada"}},
        {"PagoTarjeta":{"CodTarjeta":"","DescTarjeta":"Ignorada"}},
        {"CodMoneda":"PYG"},{"CodMoneda":"XXX"}],
      "DatosPagoCredito":{"CodCondicionPago":"2","NumCantidadCuotas":"2",
        "DatosPagoCredito":[{"MonCuota":"50","CodMonedaCuota":"USD"},{"MonCuota":"50","CodMonedaCuota":"ARS"}]}}})");
    // Matches whole lines, so a different value or index does not pass as a hit.
    auto tem = [&](const std::string& s) { return std::find(l.begin(), l.end(), s) != l.end(); };
    EXPECT_TRUE(tem("DatosPago/CodCondicionOperacion=null"));
    EXPECT_TRUE(tem("DatosTipoPagoContado#6"));
    // Code 99 falls back to "Otro" when the request brings no usable text, whether the key is
    // empty or missing.
    EXPECT_TRUE(tem("DatosTipoPagoContado[0]/PagoTarjeta/DescTarjeta=Otro"));
    EXPECT_TRUE(tem("DatosTipoPagoContado[1]/PagoTarjeta/DescTarjeta=Otro"));
    // For a code other than 99 the table decides, and the sent "Ignorada" is discarded.
    EXPECT_TRUE(tem("DatosTipoPagoContado[2]/PagoTarjeta/DescTarjeta=Visa"));
    EXPECT_TRUE(tem("DatosTipoPagoContado[3]/PagoTarjeta/CodTarjeta=\"\""));
    // With an empty card code there is no description line in any form, so neither the sent text
    // nor an empty description may show up.
    for (const auto& s : l) EXPECT_EQ(std::string::npos, s.find("[3]/PagoTarjeta/DescTarjeta")) << s;
    EXPECT_TRUE(tem("DatosTipoPagoContado[4]/DescMoneda=Guarani"));
    EXPECT_TRUE(tem("DatosTipoPagoContado[5]/DescMoneda=\"\""));
    // The credit terms alone, without the inner list: keys that were not sent are null, and only
    // the code that was sent gets a description.
    EXPECT_EQ((Linhas{"DatosPagoCredito/CodCondicionPago=2", "DatosPagoCredito/DescCondicionPago=Cuotas",
                      "DatosPagoCredito/DescPlazoCredito=null", "DatosPagoCredito/NumCantidadCuotas=2",
                      "DatosPagoCredito/MonMontoEntregaInicial=null"}),
              le(R"({"DatosPago":{"DatosPagoCredito":{"CodCondicionPago":"2","NumCantidadCuotas":"2"}}})",
                 "DatosPagoCredito/"));
    // The inner list has the same key as the object around it, DatosPagoCredito, and is listed
    // under the name Cuotas to tell the two apart.
    EXPECT_TRUE(tem("Cuotas#2"));
    EXPECT_TRUE(tem("Cuotas[0]/DescMonedaCuota=US Dollar"));
    EXPECT_TRUE(tem("Cuotas[1]/DescMonedaCuota=\"\""));
    // Terms without the inner list: no instalment list.
    EXPECT_TRUE(le(R"({"DatosPago":{"DatosPagoCredito":{"CodCondicionPago":"2"}}})", "Cuotas").empty());
}

TEST_F(TesteLayout, ItensUnidadeEListas) {
    // The fourth item has DatosValorRestaItem directly under it. The reader takes that group from
    // inside DatosValorItem, so here it must leave no lines.
    Linhas l = le(R"({"DatosItem":[{"CodUnidadMedidaItem":"77"},{"CodUnidadMedidaItem":"M"},
        {"CodUnidadMedidaItem":"ZZ"},{"DatosValorRestaItem":{"MonDescuentoItem":"1"}}]})");
    auto tem = [&](const std::string& s) { return std::find(l.begin(), l.end(), s) != l.end(); };
    EXPECT_TRUE(tem("DatosItem[0]/DescUnidadMedidaItem=Unidad"));
    EXPECT_TRUE(tem("DatosItem[1]/DescUnidadMedidaItem=Metros"));   // by auxiliary code
    EXPECT_TRUE(tem("DatosItem[2]/DescUnidadMedidaItem=\"\""));
    for (const auto& s : l) EXPECT_EQ(std::string::npos, s.find("DatosValorRestaItem/")) << s;

    // An empty list still writes its count line. A list that is not sent writes nothing, as the
    // Cuotas check of the previous test shows.
    EXPECT_EQ(Linhas{"DatosItem#0"}, le(R"({"DatosItem":[]})", "DatosItem#"));
    // One object instead of an array: one record per member value, in key order.
    Linhas o = le(R"({"DatosItem":{"b":{"DescCodigoInternoItem":"B"},"a":"texto"}})", "DatosItem");
    // "b" is sent first but ends up at index 1, because the entries follow the sorted keys. "a"
    // holds a string instead of an object, so it still makes a record, with null members.
    auto temO = [&](const std::string& s) { return std::find(o.begin(), o.end(), s) != o.end(); };
    EXPECT_TRUE(temO("DatosItem#2"));
    EXPECT_TRUE(temO("DatosItem[0]/DescCodigoInternoItem=null"));
    EXPECT_TRUE(temO("DatosItem[1]/DescCodigoInternoItem=B"));
}

TEST_F(TesteLayout, TransporteSoTransportista) {
    Linhas l = le(R"({"DatosTransporte":{"DatosTransporteTransportista":{"CodNaturalezaTransportista":"1",
        "CodNacionalidadTransportista":"PRY","DescNacionalidadTransportista":"Paraguaya"}}})");
    // Sending only the carrier is enough to list the nine plain members of DatosTransporte as
    // null. Their codes are null, so no descriptions accompany them, and departure, delivery and
    // vehicle groups add no lines.
    Linhas e;
    nulos(e, "DatosTransporte/", {"CodTipoTransporte", "CodModalidadTransporte", "CodResponsableFlete",
                                  "CodIncoterms", "DescManifiesto", "NumDespachoImportacion", "FechInicioTraslado",
                                  "FechFinTraslado", "CodPaisDestino"});
    e.insert(e.end(), {"DatosTransporteTransportista/CodNaturalezaTransportista=1",
                       "DatosTransporteTransportista/DescNaturalezaTransportista=contribuyente",
                       "DatosTransporteTransportista/DescNombreTransportista=null",
                       "DatosTransporteTransportista/NumRUCTransportista=null",
                       "DatosTransporteTransportista/NumDigitoVerificadorRUCTransportista=null",
                       "DatosTransporteTransportista/CodNacionalidadTransportista=PRY",
                       "DatosTransporteTransportista/DescNacionalidadTransportista=Paraguaya"});
    nulos(e, "DatosTransporteTransportista/",
          {"CodTipoDocumentoIdentidadTransportista", "DescTipoDocumentoIdentidadTransportista",
           "NumDocumentoIdentidadTransportista", "NumDocumentoIdentidadChofer", "DescNombreChofer",
           "DescDomicilioTransportista", "DescDireccionChofer", "DescNombreAgente", "NumRUCAgente",
           "NumDigitoVerificadorRUCAgente", "DescDireccionAgente"});
    EXPECT_EQ(e, l);
}

TEST_F(TesteLayout, TransporteEntregasComplementariosCargaEAssociados) {
    // One request for many groups, so the checks below pick single lines instead of comparing the
    // whole listing. Found and missing codes are mixed: city "1" is in the table and "2" is not.
    Linhas l = le(R"({
      "DatosTransporte":{"CodTipoTransporte":"1","DatosTransporteSalida":{"CodCiudadSalida":"1"},
        "DatosTransporteEntrega":[{"CodDepartamentoEntrega":"1","CodCiudadEntrega":"2"},{"CodCiudadEntrega":"1"}],
        "DatosTransporteVehiculo":[{"DescMarca":"Volvo"}]},
      "DatosComplementariosComerciales":{"DatosSeguros":{"DescCodigoEmpresaSeguros":"S1"},
        "DatosAdicionales":{"DescCiclo":"5","FechasVencimiento":[]},
        "DatosVehiculosNuevos":{"CodTipoOperacion":"1","CodTipoCombustible":"1"}},
      "DatosComercialesGeneral":{"DescOrdenCompra":"OC1","DatosCargaGeneral":{"CodUnidadMedidaVolumenMercaderia":"77",
        "CodUnidadMedidaPesoTotalMercaderia":"87","CodCaracteristicasCarga":"1"}},
      "DocumentosAsociados":{"z":{"CodTipoDocumentoAsociado":"1"},"a":{"CodTipoConstancia":"1"}}})");
    auto tem = [&](const std::string& s) { return std::find(l.begin(), l.end(), s) != l.end(); };
    EXPECT_TRUE(tem("DatosTransporte/DescTipoTransporte=Terrestre"));
    EXPECT_TRUE(tem("DatosTransporteSalida/DescCiudadSalida=ASUNCION (CIUDAD)"));
    EXPECT_TRUE(tem("DatosTransporteEntrega#2"));
    EXPECT_TRUE(tem("DatosTransporteEntrega[0]/DescDepartamentoEntrega=CAPITAL"));
    // The department of this entry was found just before its city was not; the city has to come
    // out empty and not with the department's text.
    EXPECT_TRUE(tem("DatosTransporteEntrega[0]/DescCiudadEntrega=\"\""));
    EXPECT_TRUE(tem("DatosTransporteEntrega[1]/DescCiudadEntrega=ASUNCION (CIUDAD)"));
    EXPECT_TRUE(tem("DatosTransporteVehiculo[0]/DescMarca=Volvo"));
    EXPECT_TRUE(tem("DatosSeguros/DescCodigoEmpresaSeguros=S1"));
    // rfind with position 0 can match only at the start of the line, so this says that no line
    // begins with DatosSegurosPoliza. Sending DatosSeguros alone must not bring it in.
    for (const auto& s : l) EXPECT_NE(0u, s.rfind("DatosSegurosPoliza", 0)) << s;
    // An empty array of dates is listed with the count 0, like an empty DatosItem.
    EXPECT_TRUE(tem("FechasVencimiento#0"));
    EXPECT_TRUE(tem("DatosVehiculosNuevos/DescTipoOperacion=Venta a representante"));
    EXPECT_TRUE(tem("DatosVehiculosNuevos/DescTipoCombustible=Gasolina"));
    EXPECT_TRUE(tem("DatosComercialesGeneral/DescOrdenCompra=OC1"));
    EXPECT_TRUE(tem("DatosCargaGeneral/DescUnidadMedidaVolumenMercaderia=Unidad"));
    EXPECT_TRUE(tem("DatosCargaGeneral/DescUnidadMedidaPesoTotalMercaderia=Metros"));
    // iCarCarga's codes are the schema's list, not the units of the table.
    EXPECT_TRUE(tem("DatosCargaGeneral/DescCaracteristicasCarga=Mercaderías con cadena de frío"));
    // An object as the list: key order ("a" first); descriptions never absent.
    EXPECT_TRUE(tem("DocumentosAsociados#2"));
    // In this list the descriptions are present even when the code is missing: entry "a" has no
    // CodTipoDocumentoAsociado and still gets an empty text, where other groups would have no
    // line.
    EXPECT_TRUE(tem("DocumentosAsociados[0]/DescTipoDocumentoAsociado=\"\""));
    EXPECT_TRUE(tem("DocumentosAsociados[0]/DescTipoConstancia=Constancia de no ser contribuyente"));
    EXPECT_TRUE(tem("DocumentosAsociados[1]/DescTipoDocumentoAsociado=Electrónico"));
    EXPECT_TRUE(tem("DocumentosAsociados[1]/DescTipoConstancia=\"\""));
}

// A description is never one left over from an earlier lookup.
TEST_F(TesteLayout, DescricaoNaoEncontradaDepoisDeUmaEncontrada) {
    // The country is found first; the document type "77" and department "99" are then not found
    // and must not repeat "Paraguay".
    Linhas l = descricoes(R"({"Receptor":{"CodPaisReceptor":"PRY","CodTipoDocumentoReceptor":"77",
        "CodDepartamentoReceptor":"99"}})", "Receptor/Desc");
    EXPECT_EQ((Linhas{"Receptor/DescPaisReceptor=Paraguay", "Receptor/DescTipoDocumentoReceptor=\"\"",
                      "Receptor/DescDepartamentoReceptor=\"\""}),
              l);
}

TEST_F(TesteLayout, DescricaoLongaAcentuadaCabeNoBuffer) {
    std::string longa;
    // Each á takes two bytes in UTF-8, so the text is 400 bytes long and an odd cut would split a
    // character.
    for (int i = 0; i < 200; i++) longa += "\xc3\xa1";   // á
    escreveTabelas(R"({"DsaTipo":36,"DsaCodigo":"9","DsaCodAuxiliar":"","DsaDescricao":")" + longa + "\"},");
    LayoutIntegracionKovrena leitor(R"({"Receptor":{"CodTipoOperacionReceptor":"9"}})");
    ASSERT_TRUE(leitor.isAuthorized());
    const char* d = leitor.layout.Receptor.DescTipoOperacionReceptor->getStr();
    ASSERT_NE(nullptr, d);
    size_t n = strlen(d);
    EXPECT_GT(n, 0u);
    // Strictly less, because the terminating zero needs a byte of the buffer too.
    EXPECT_LT(n, TabelasDadosKovrena::TAMANHO_DESCRICAO);
    EXPECT_EQ(0u, n % 2);   // whole characters only
    // What remains has to be an unchanged beginning of the table's text, not merely something of
    // an acceptable length.
    EXPECT_EQ(0, longa.compare(0, n, d));
}

TEST_F(TesteLayout, TabelasAusentesDaoDescricoesVazias) {
    // The files are removed before the reader is built. It still has to be authorized, which le
    // checks, and to create the descriptions, only with empty text.
    for (const char* f : {"TabelaCodigosDescricoes.json", "TabelaMonedas.json", "TabelaPaises.json",
                          "TabelaDepartamentos.json", "TabelaDistritos.json", "TabelaCiudades.json"})
        remove((base + f).c_str());
    EXPECT_EQ((Linhas{"IdDocumento/DescTipoEmision=\"\"", "IdDocumento/DescMonedaOperacion=\"\""}),
              descricoes(R"({"IdDocumento":{"CodMonedaOperacion":"PYG"}})", "IdDocumento/Desc"));
}

// Bad input: a clear outcome, never a crash.
TEST_F(TesteLayout, TextosQueNaoSaoRequisicao) {
    {
        // A null pointer and an empty text are the two inputs refused here. The members still
        // answer queries, so a caller can ask isNull on an unauthorized reader.
        LayoutIntegracionKovrena nenhum(nullptr);
        EXPECT_FALSE(nenhum.isAuthorized());
        EXPECT_TRUE(nenhum.layout.IdDocumento.NumVersion->isNull());
        LayoutIntegracionKovrena vazio("");
        EXPECT_FALSE(vazio.isAuthorized());
    }
    // 513 arrays inside one object make 514 levels. The text is well-formed JSON, yet it is
    // expected to read as empty, like the broken ones.
    std::string fundo(513, '[');
    fundo = "{\"IdDocumento\":" + fundo + std::string(513, ']') + "}";
    // Besides plain text, an array as root and a truncated object, the list ends with a byte that
    // is not valid UTF-8 and an escaped surrogate without its partner.
    const std::string casos[] = {"nao e json", "[1,2]", "{\"IdDocumento\":", fundo,
                                 "{\"IdDocumento\":{\"DescSerie\":\"\xff\"}}",
                                 "{\"IdDocumento\":{\"DescSerie\":\"\\ud800\"}}"};
    for (const std::string& c : casos) {
        SCOPED_TRACE(c.substr(0, 40));
        LayoutIntegracionKovrena leitor(c.c_str());
        // Being authorized does not mean that the text was parsed: these cases are authorized with
        // an empty listing, so a caller cannot tell bad JSON from isAuthorized alone.
        EXPECT_TRUE(leitor.isAuthorized());
        EXPECT_TRUE(ListagemLayout(leitor.layout).linhas.empty());
    }
}

TEST_F(TesteLayout, ValorDeVinteMegabytesPassaInteiro) {
    // 20 shifted left by 20 bits is 20,971,520 bytes. The strlen check below fails if any stage
    // cuts the value short.
    std::string grande(20u << 20, 'x');
    std::string req = "{\"IdDocumento\":{\"DescInformacionesDocumento\":\"" + grande + "\"}}";
    LayoutIntegracionKovrena leitor(req.c_str());
    ASSERT_TRUE(leitor.isAuthorized());
    const char* v = leitor.layout.IdDocumento.DescInformacionesDocumento->getStr();
    ASSERT_NE(nullptr, v);
    EXPECT_EQ(grande.size(), strlen(v));
}

// An exception at any lookup stops reading: not authorized, nothing leaks
// (checked under ASan), what was read stays.
TEST_F(TesteLayout, ExcecaoNumaPesquisaDeixaLeitorNaoAutorizado) {
    // Static so that the lambda below can use it without a capture.
    static int restantes;
    // Clears the hook on any way out, including the early return of a failed ASSERT. The hook is a
    // static member, so left in place it would go on counting, and could throw, in later tests.
    struct Gancho {
        ~Gancho() { LayoutIntegracionKovrena::ganchoPesquisa = nullptr; }
    } g;
    LayoutIntegracionKovrena::ganchoPesquisa = [] {
        // The counter drops once per lookup, so starting at n makes the n-th lookup throw.
        if (--restantes == 0) throw std::runtime_error("pesquisa");
    };
    const std::string req = R"({"IdDocumento":{"CodTipoDocumento":"1","CodMonedaOperacion":"PYG"},
        "DatosPago":{"DatosTipoPagoContado":[{"CodTipoPago":"1","CodMoneda":"PYG"},{"CodTipoPago":"1"}]},
        "DatosItem":[{"CodUnidadMedidaItem":"77"},{"CodUnidadMedidaItem":"77"}],
        "DocumentosAsociados":[{"NumCDCAsociado":"1"}]})";
    int total = 0;
    {
        // A start below zero never reaches zero, so nothing throws and the lookups are only
        // counted: eight of them leave -9, and -1 - (-9) is 8.
        restantes = -1;
        LayoutIntegracionKovrena leitor(req.c_str());
        ASSERT_TRUE(leitor.isAuthorized());
        total = -1 - restantes;
    }
    // The eight are the emission type, which is always described, the document type, the operation
    // currency, three in the payments and one for each of the two items. The associated document
    // has no code and adds none. A change to the request or to the lookups changes this number.
    ASSERT_EQ(8, total);
    for (int n = 1; n <= total; n++) {
        SCOPED_TRACE(n);
        // Set again before each reader, because the previous round leaves the counter at zero or
        // below.
        restantes = n;
        LayoutIntegracionKovrena leitor(req.c_str());
        EXPECT_FALSE(leitor.isAuthorized());
        // Holds even when the first lookup throws: NumVersion is created before it. The request
        // does not send the key, so presente tells a created member from one never reached.
        EXPECT_TRUE(leitor.layout.IdDocumento.NumVersion.presente());
        // Totales was never read, yet its members can still be queried after the interrupted
        // reading.
        EXPECT_TRUE(leitor.layout.Totales.MonTotalGeneral->isNull());
    }
}

}  // namespace
