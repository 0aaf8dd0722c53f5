/*
 * Builds SIFEN XML from JSON requests and checks it against the official schemas. SetUp prepares
 * company, code tables and schema files; a test takes requisicao(), changes what it needs and
 * passes it to constroi, which runs the DE through numbering, CDC and XML. The result can then go
 * as a piece through elemento and valida, or whole through validaRDE. valores, valor and filhos
 * parse the XML with libxml2 to look at single elements.
 */
#ifndef KOVRENA_TESTS_SIFEN_TESTE_XML_SIFEN_H
#define KOVRENA_TESTS_SIFEN_TESTE_XML_SIFEN_H

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <nlohmann/json.hpp>

#include "foundation/documento_json.h"
#include "sifen/de.h"
#include "teste_de.h"

// Makes a request's EnvioPY object a self-invoice of ISC, whose items carry
// no IVA, bought from a seller without RUC.
inline void autofaturaISC(nlohmann::json& e) {
    // e is the EnvioPY object itself, not the request around it. The document type, the tax type
    // and the specific data change; the items, totals and buyer stay as the caller had them.
    e["IdDocumento"]["CodTipoDocumento"] = "4";
    e["IdDocumento"]["CodTipoImpuesto"] = "2";
    // The assignment replaces the whole object, so the DatosFacturaElectronica group of an invoice
    // goes away with it.
    e["DatosEspecificosDocumento"] = {{"DatosAutoFactura",
                                       {{"CodNaturalezaVendedor", "1"},
                                        {"CodTipoDocumentoVendedor", "1"},
                                        {"NumDocumentoIdentidadVendedor", "7654321"},
                                        {"DescNombreVendedor", "Pedro Gomez"},
                                        {"DescDireccionVendedor", "Ruta 2 km 30"},
                                        {"NumCasaVendedor", "0"},
                                        {"CodDepartamentoVendedor", "1"},
                                        {"CodCiudadVendedor", "1"},
                                        {"DescDireccionProvee", "Ruta 2 km 31"},
                                        {"CodDepartamentoProvee", "1"},
                                        {"CodCiudadProvee", "1"}}}};
}

// Code tables whose descriptions are the ones the official schema lists, a
// company with two activities and a CSC, and a complete invoice request; the
// official schema set copied next to a wrapper that declares DE and gCamFuFD.
class TesteXmlSifen : public TesteDE {
protected:
    using json = nlohmann::json;

    // TesteDE::SetUp must come first: it creates the company and the configuration that the lines
    // below write to.
    void SetUp() override {
        TesteDE::SetUp();
        parametro("AUTO_INCREMENTO", "0");
        // A fixed code makes results that depend on it repeatable. bytesDoCodigo turns 759571469
        // into 759571468, hexadecimal 2D46240C, so the last four bytes are 2D 46 24 0C.
        codigoFixado = 759571469;
        // TesteDE has already saved the previous function, so its TearDown undoes this assignment.
        nfceBytesAleatorios = bytesDoCodigo;
        snprintf(empresa->CSCSEFAZ, sizeof(empresa->CSCSEFAZ), "ABCD0000000000000000000000000000");
        empresa->IDTOKENCSCSEFAZ = 1;
        snprintf(empresa->COD_SISTEMA_FACTURACION, sizeof(empresa->COD_SISTEMA_FACTURACION), "1");
        // Activities are separated by ';', and '#' parts the code from its description.
        snprintf(empresa->LST_ATIVIDADES_ECONOMICAS, sizeof(empresa->LST_ATIVIDADES_ECONOMICAS), "%s",
                 "46510#Comercio al por mayor de equipos informáticos;62010#Actividades de programación");
        escreveTabelas();
        // The variable must name the root of the source tree. Without it the assertion ends SetUp
        // here, before any schema is copied.
        const char* fonte = getenv("KOVRENA_TEST_SOURCE");
        ASSERT_NE(nullptr, fonte);
        // The schemas are copied side by side into one directory because the wrapper includes
        // DE_v150.xsd by bare file name, which is resolved next to the wrapper itself.
        for (const char* f : {"DE_v150.xsd", "DE_Types_v150.xsd", "Paises_v100.xsd", "Departamentos_v141.xsd",
                              "Monedas_v150.xsd", "Unidades_Medida_v141.xsd", "xmldsig-core-schema.xsd",
                              "siRecepDE_v150.xsd"})
            escreverArquivo(raiz + f, lerArquivo(std::string(fonte) + "/schemas/sifen/" + f));
        // A document can be validated from its root when the schema declares that root as a global
        // element. The wrapper does so for DE and gCamFuFD, using the types from the included
        // file, so that either can be checked alone. Its target namespace is the one elemento
        // writes on the piece.
        escreverArquivo(raiz + "envoltorio.xsd", R"(<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns="http://ekuatia.set.gov.py/sifen/xsd"
  targetNamespace="http://ekuatia.set.gov.py/sifen/xsd" elementFormDefault="qualified">
 <xs:include schemaLocation="DE_v150.xsd"/>
 <xs:element name="DE" type="tDE"/>
 <xs:element name="gCamFuFD" type="tgCamFuFD"/>
</xs:schema>)");
    }

    void escreveTabelas() {
        // The code is text and not a number because some codes are letters, such as "CFR" under
        // type 19.
        struct Codigo {
            int tipo;
            const char* codigo;
            const char* auxiliar;
            const char* descricao;
        };
        // The descriptions end up facing the schema's lists of permitted texts, so spelling,
        // accents and singular or plural count: it is "Cuota" here but "Cuotas" in the TesteLayout
        // table. Take a new description from the schema, not from the other fixtures.
        const Codigo codigos[] = {
            {33, "1", "", "Normal"}, {33, "2", "", "Contingencia"},
            {25, "1", "", "Factura electrónica"}, {25, "4", "", "Autofactura electrónica"},
            {25, "5", "", "Nota de crédito electrónica"}, {25, "6", "", "Nota de débito electrónica"},
            {25, "7", "", "Nota de remisión electrónica"}, {25, "2", "", "Factura electrónica de exportación"},
            {25, "3", "", "Factura electrónica de importación"}, {25, "8", "", "Comprobante de retención electrónico"},
            {23, "1", "", "Venta de mercadería"}, {24, "1", "", "IVA"}, {24, "2", "", "ISC"},
            {24, "3", "", "Renta"}, {24, "5", "", "IVA - Renta"}, {42, "1", "", "Global"}, {42, "2", "", "Por ítem"},
            {27, "1", "", "Persona Física"}, {27, "2", "", "Persona Jurídica"}, {20, "1", "", "contribuyente"},
            {20, "2", "", "no contribuyente"}, {36, "1", "", "B2B"}, {36, "2", "", "B2C"},
            {18, "1", "", "Persona Física"}, {18, "2", "", "Persona Jurídica"}, {17, "1", "", "Cédula paraguaya"},
            {26, "1", "", "Operación presencial"}, {44, "1", "", "No contribuyente"}, {11, "2", "", "Devolución"},
            {39, "1", "", "Traslado por ventas"}, {30, "1", "", "Emisor de la factura"}, {15, "1", "", "Contado"},
            {15, "2", "", "Crédito"}, {14, "1", "", "Efectivo"}, {14, "2", "", "Cheque"},
            {14, "3", "", "Tarjeta de crédito"}, {13, "1", "", "Visa"}, {12, "1", "", "POS"}, {43, "2", "", "Cuota"},
            {40, "77", "UNI", "UNI"}, {40, "1", "", "Mercaderías con cadena de frío"},
            {45, "1", "", "Tolerancia de quiebra"}, {8, "1", "", "Gravado IVA"},
            {5, "1", "", "Venta a representante"}, {4, "1", "", "Gasolina"}, {38, "1", "", "Propio"},
            {16, "1", "", "Terrestre"}, {54, "1", "", "Emisor"}, {19, "CFR", "", "CFR"}, {1, "1", "", "Electrónico"},
            {1, "2", "", "Impreso"}, {2, "1", "", "Factura"}, {37, "1", "", "Constancia de no ser contribuyente"},
        };
        json tabela = json::array();
        for (const Codigo& c : codigos)
            tabela.push_back({{"DsaTipo", c.tipo}, {"DsaCodigo", c.codigo}, {"DsaCodAuxiliar", c.auxiliar},
                              {"DsaDescricao", c.descricao}});
        escreverArquivo(base + "TabelaCodigosDescricoes.json", tabela.dump());
        escreverArquivo(base + "TabelaMonedas.json",
                        R"J([{"MdaCodigo":"PYG","MdaDescricao":"Guarani","MdaSequencial":1},
                            {"MdaCodigo":"USD","MdaDescricao":"US Dollar","MdaSequencial":2}])J");
        escreverArquivo(base + "TabelaPaises.json", R"J([{"PaisCodigo":"PRY","PaisDescricao":"Paraguay"}])J");
        escreverArquivo(base + "TabelaDepartamentos.json", R"J([{"DepCodigo":1,"DepDescricao":"CAPITAL"}])J");
        escreverArquivo(base + "TabelaDistritos.json", R"J([{"DisCodigo":1,"DisDescricao":"ASUNCION (DISTRITO)"}])J");
        // The second city has a six-digit code, for tests that need one longer than the usual "1".
        escreverArquivo(base + "TabelaCiudades.json", R"J([{"CidCodigo":1,"CidDescricao":"ASUNCION (DISTRITO)"},
                                                           {"CidCodigo":123456,"CidDescricao":"SEIS DIGITOS"}])J");
    }

public:
    // The price includes 10% IVA: 150000 / 1.1 = 136363.63636364 of base and 13636.36363636 of
    // tax, each rounded to eight decimals, and the two add up to 150000 again.
    static json item() {
        return {{"DescCodigoInternoItem", "A-001"},
                {"DescDescripcionItem", "Teclado USB"},
                {"CodUnidadMedidaItem", "77"},
                {"NumCantidadItem", "1"},
                {"DatosValorItem",
                 {{"MonPrecioUnitarioItem", "150000"},
                  {"MonTotalBrutoOperacionItem", "150000"},
                  {"DatosValorRestaItem", {{"MonDescuentoItem", "0"}, {"MonValorTotal", "150000"}}}}},
                {"DatosIvaItem",
                 {{"CodAfectacionTributariaItem", "1"},
                  {"NumProporcionGravadaIVA", "100"},
                  {"NumTasaIVA", "10"},
                  {"MonBaseGravadaIVA", "136363.63636364"},
                  {"MonLiquidacionIVA", "13636.36363636"}}}};
    }

    // An invoice paid in cash, complete for the schema.
    static json requisicao() {
        // The number is given, 45, unlike the request in requisicao_de. The buyer is identified by
        // a document number in place of a RUC. Totales and the cash payment repeat the figures of
        // the single item, so a test that adds an item or changes its price has to adjust them as
        // well.
        return {{"EnvioPY",
                 {{"IdDocumento",
                   {{"NumVersion", "150"},
                    {"CodTipoEmision", "1"},
                    {"CodTipoDocumento", "1"},
                    {"NumTimbrado", "12345678"},
                    {"FechInicioTimbrado", "2024-01-01"},
                    {"CodEstablecimiento", "001"},
                    {"CodPuntoExpedicion", "001"},
                    {"NumDocumento", "45"},
                    {"FechEmision", "2024-05-06T10:11:12"},
                    {"CodTipoTransacion", "1"},
                    {"CodTipoImpuesto", "1"},
                    {"CodMonedaOperacion", "PYG"}}},
                  {"Emisor",
                   {{"NumRUCEmisor", "80069563"},
                    {"NumRucDigitoVerificadorEmisor", "1"},
                    {"CodTipoContribuyenteEmisor", "2"},
                    {"DescNombreEmisor", "Kovrena Paraguay S.A."},
                    {"DescDirecionEmisor", "Avda. Mariscal López"},
                    {"NumNumeroCasaEmisor", "1234"},
                    {"CodDepartamentoEmisor", "1"},
                    {"CodCiudadEmisor", "1"},
                    {"NumTelefonoEmisor", "021123456"},
                    {"DescCorreoEmisor", "ventas@kovrena.com.py"}}},
                  {"Receptor",
                   {{"CodNaturalezaReceptor", "2"},
                    {"CodTipoOperacionReceptor", "2"},
                    {"CodPaisReceptor", "PRY"},
                    {"CodTipoDocumentoReceptor", "1"},
                    {"NumDocumentoIdentidadReceptor", "1234567"},
                    {"DescNombreReceptor", "Juan Pérez"}}},
                  {"DatosEspecificosDocumento", {{"DatosFacturaElectronica", {{"CodTipoIndicadorPresencia", "1"}}}}},
                  {"DatosPago",
                   {{"CodCondicionOperacion", "1"},
                    {"DatosTipoPagoContado",
                     json::array({{{"CodTipoPago", "1"}, {"MonPago", "150000"}, {"CodMoneda", "PYG"}}})}}},
                  {"DatosItem", json::array({item()})},
                  {"Totales",
                   {{"MonSubTotalIVA10", "150000"},
                    {"MonTotalOperacion", "150000"},
                    {"MonDescuento", "0"},
                    {"MonTotalDescuentoGlobalItem", "0"},
                    {"MonTotalAnticipoItem", "0"},
                    {"MonTotalAnticipoGlobalItem", "0"},
                    {"NumPorcentajeDescuentos", "0"},
                    {"MonTotalDescuento", "0"},
                    {"MonAnticipo", "0"},
                    {"MonTotalRedondeos", "0"},
                    {"MonTotalGeneral", "150000"},
                    {"MonLiquidacionIVA5", "0"},
                    {"MonLiquidacionIVA10", "13636.36363636"},
                    {"MonTotalLiquidacionIVA", "13636.36363636"},
                    {"MonBaseGravadaIVA10", "136363.63636364"},
                    {"MonTotalBaseImponibleIVA", "136363.63636364"}}}}}};
    }

protected:
    // Identification, CDC and XML of a request, as the build runs them; in
    // contingency the QR group follows. The DE's code, or 0.
    int constroi(DE& de, const json& req, bool contingencia = false) {
        // The dumped text is a temporary that dies at the end of this statement, so entradaDados
        // must be done with the pointer when it returns.
        de.entradaDados(const_cast<char*>(req.dump().c_str()));
        // documentoSaida is a plain pointer, so the old document is deleted before the new one
        // takes its place; otherwise it would leak.
        delete de.documentoSaida;
        de.documentoSaida = new DocumentoJSON(req.dump().c_str());
        de.novoDocumento();
        // Success is 1 for this step but 0 for calculaCDC, so the two tests are not
        // interchangeable. The order matters too: the CDC is built from the numbered
        // identification, and the XML carries the CDC as the Id of the DE.
        if (de.numeraEPreencheDadosNF(de.documentoSaida, 1) != 1) return de.codigoErro();
        if (de.calculaCDC() != 0) return de.codigoErro();
        // The outcome of the conversion is read from codigoErro() and not from a return value.
        de.converteXMLSifen();
        if (de.codigoErro() != 0) return de.codigoErro();
        if (contingencia) {
            // The emission type is changed after the XML is built, so it affects the QR step and
            // not the document already written. A failure there is reported as -1, not as a code
            // of the DE.
            de.tipoEmision = 9;
            if (de.calcula_qrcode(de.documentoSaida) != 0) return -1;
        }
        return 0;
    }

    // Returns the full path for use in a command. A second call with the same name reuses the same
    // file.
    std::string arquivo(const std::string& nome, const std::string& conteudo) {
        escreverArquivo(raiz + nome, conteudo);
        return raiz + nome;
    }

    // The text from "<tag" to the end of its element, with the SIFEN
    // namespace declared on it so it stands as a document of its own.
    static std::string elemento(const std::string& xml, const std::string& tag) {
        // The character after the name is part of the search, so "DE" does not match a longer tag
        // that starts with it. A tag with attributes is looked for first, and the plain form when
        // there is none. The end is the last closing tag, so with repeated elements the piece runs
        // from the first to the last of them.
        size_t i = xml.find("<" + tag + " ");
        if (i == std::string::npos) i = xml.find("<" + tag + ">");
        size_t f = xml.rfind("</" + tag + ">");
        if (i == std::string::npos || f == std::string::npos) return "";
        // The 3 covers the two characters before the name and the one after it in a closing tag.
        // For a one-letter tag opening at 3 and closing at 7 the length is 7 + 1 + 3 - 3 = 8.
        std::string e = xml.substr(i, f + tag.size() + 3 - i);
        // The rest of the opening tag, attributes included, follows the added namespace. The
        // element must not declare a default namespace already, or the attribute would be there
        // twice and the XML would not parse.
        return "<" + tag + " xmlns=\"http://ekuatia.set.gov.py/sifen/xsd\"" + e.substr(tag.size() + 1);
    }

    // xmllint's verdict on an element against the wrapper; its messages in *erros.
    bool valida(const std::string& documento, std::string* erros = nullptr) {
        std::string f = arquivo("valida.xml", documento);
        // Starts as a failure: if the shell cannot be started, executa leaves rc alone and the
        // verdict is false.
        int rc = -1;
        // The verdict is the exit code, so malformed XML or an unreadable schema also counts as
        // not valid; the captured messages tell these cases apart. --nonet keeps xmllint from
        // fetching anything from the network.
        std::string saida =
            executa("xmllint --noout --nonet --schema '" + raiz + "envoltorio.xsd' '" + f + "' 2>&1", &rc);
        if (erros) *erros = saida;
        return rc == 0;
    }

    // xmllint's verdict on a whole rDE against the official siRecepDE schema.
    bool validaRDE(const std::string& documento, std::string* erros = nullptr) {
        // Uses a file name different from that of valida, so both documents remain in the
        // directory after a test that runs the two checks. No wrapper is needed because the root
        // is checked directly against the official schema.
        std::string f = arquivo("valida_rde.xml", documento);
        int rc = -1;
        std::string saida =
            executa("xmllint --noout --nonet --schema '" + raiz + "siRecepDE_v150.xsd' '" + f + "' 2>&1", &rc);
        if (erros) *erros = saida;
        return rc == 0;
    }

    // The texts of every element with this local name, in document order.
    static std::vector<std::string> valores(const std::string& xml, const char* tag) {
        std::vector<std::string> r;
        xmlDocPtr doc = xmlReadMemory(xml.data(), (int)xml.size(), "de.xml", nullptr, XML_PARSE_NONET);
        // Text that does not parse gives an empty result, the same as a tag that does not occur.
        if (!doc) return r;
        coleta(xmlDocGetRootElement(doc), tag, r);
        xmlFreeDoc(doc);
        return r;
    }
    static std::string valor(const std::string& xml, const char* tag) {
        std::vector<std::string> v = valores(xml, tag);
        // The marker tells a missing element from one that is present without text, which gives
        // "". When the tag repeats, the first in document order counts.
        return v.empty() ? "<ausente>" : v[0];
    }
    // The local names of an element's children, in order.
    static std::vector<std::string> filhos(const std::string& xml, const char* tag) {
        std::vector<std::string> r;
        xmlDocPtr doc = xmlReadMemory(xml.data(), (int)xml.size(), "de.xml", nullptr, XML_PARSE_NONET);
        if (!doc) return r;
        xmlNodePtr e = procura(xmlDocGetRootElement(doc), tag);
        // Only elements are kept, so line breaks and indentation between them do not disturb the
        // order being compared. If the tag is not found the loop does not run and the result is
        // empty.
        for (xmlNodePtr c = e ? e->children : nullptr; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE) r.push_back((const char*)c->name);
        // The names were copied into strings above, so they remain valid once the tree is freed.
        xmlFreeDoc(doc);
        return r;
    }

private:
    static xmlNodePtr procura(xmlNodePtr no, const char* tag) {
        // Goes depth first: a node is tested, then its descendants, then its next sibling, so the
        // first match is the one whose opening tag comes first in the text. A null node ends the
        // loop, which covers an empty document and nodes without children.
        for (; no; no = no->next) {
            if (no->type == XML_ELEMENT_NODE && strcmp((const char*)no->name, tag) == 0) return no;
            if (xmlNodePtr e = procura(no->children, tag)) return e;
        }
        return nullptr;
    }
    static void coleta(xmlNodePtr no, const char* tag, std::vector<std::string>& r) {
        for (; no; no = no->next) {
            if (no->type != XML_ELEMENT_NODE) continue;
            if (strcmp((const char*)no->name, tag) == 0) {
                // The content joins the text of all descendants, so for a group it is the values
                // run together. libxml2 allocates this buffer for the caller, hence the copy into
                // r and the xmlFree.
                xmlChar* t = xmlNodeGetContent(no);
                r.push_back(t ? (const char*)t : "");
                xmlFree(t);
            }
            // The descent goes on below a match too, so an element nested in another of the same
            // name is also listed, after the outer one.
            coleta(no->children, tag, r);
        }
    }
};

#endif
