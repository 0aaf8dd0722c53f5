/*
 * Gives layout tests a directory with six small code tables and a helper for expected results.
 * SetUp writes the tables once with escreveTabelas; a test that needs other codes calls it again
 * with extra rows, which writes the six files anew. nulos produces lines in the same form as
 * ListagemLayout, so expected and actual listings can be compared as vectors of strings.
 */
#ifndef KOVRENA_TESTS_SIFEN_TESTE_LAYOUT_H
#define KOVRENA_TESTS_SIFEN_TESTE_LAYOUT_H

#include <initializer_list>
#include <string>
#include <vector>

#include "listagem_layout.h"
#include "support/ambiente_teste.h"

// Small Paraguayan code tables in the test's base directory.
class TesteLayout : public TesteComDiretorio {
protected:
    // The directory fixture runs first because escreveTabelas writes under base.
    void SetUp() override {
        TesteComDiretorio::SetUp();
        escreveTabelas();
    }

    // codigosExtra goes right after the opening bracket, ahead of the fixed rows. When it is not
    // empty it must therefore end with a comma, as in one or more objects each followed by ',';
    // otherwise the file is not valid JSON. Being first, an extra row with the same type and code
    // as a fixed one is met before it by a reader that goes from the top.
    void escreveTabelas(const std::string& codigosExtra = "") {
        // The list opens with three irregular entries: a bare number 5, a row with a null
        // auxiliary code and a row whose description is the number 7. The last two share type 14
        // and code 1 with the regular "Efectivo" row further down, so a test can tell from the
        // description which row a lookup took. Keep them ahead of that row, or they no longer
        // stand in its way.
        escreverArquivo(base + "TabelaCodigosDescricoes.json",
                        "[" + codigosExtra + R"J(
 5, {"DsaTipo":14,"DsaCodigo":"1","DsaCodAuxiliar":null,"DsaDescricao":"Linha sem auxiliar"},
 {"DsaTipo":14,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":7},
 {"DsaTipo":33,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Normal"},
 {"DsaTipo":33,"DsaCodigo":"2","DsaCodAuxiliar":"","DsaDescricao":"Contingencia"},
 {"DsaTipo":25,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Factura electrónica"},
 {"DsaTipo":25,"DsaCodigo":"5","DsaCodAuxiliar":"","DsaDescricao":"Nota de crédito electrónica"},
 {"DsaTipo":25,"DsaCodigo":"9","DsaCodAuxiliar":"","DsaDescricao":"Tipo nove"},
 {"DsaTipo":23,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Venta de mercadería"},
 {"DsaTipo":24,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"IVA"},
 {"DsaTipo":42,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Global"},
 {"DsaTipo":46,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Anticipo Global"},
 {"DsaTipo":27,"DsaCodigo":"2","DsaCodAuxiliar":"","DsaDescricao":"Persona Jurídica"},
 {"DsaTipo":20,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"contribuyente"},
 {"DsaTipo":36,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"B2B"},
 {"DsaTipo":18,"DsaCodigo":"2","DsaCodAuxiliar":"","DsaDescricao":"Persona Jurídica"},
 {"DsaTipo":17,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Cédula paraguaya"},
 {"DsaTipo":26,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Operación presencial"},
 {"DsaTipo":44,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"No contribuyente"},
 {"DsaTipo":11,"DsaCodigo":"2","DsaCodAuxiliar":"","DsaDescricao":"Devolución"},
 {"DsaTipo":39,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Traslado por venta"},
 {"DsaTipo":30,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Emisor de la factura"},
 {"DsaTipo":15,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Contado"},
 {"DsaTipo":14,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Efectivo"},
 {"DsaTipo":14,"DsaCodigo":"3","DsaCodAuxiliar":"","DsaDescricao":"Tarjeta de crédito"},
 {"DsaTipo":13,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Visa"},
 {"DsaTipo":13,"DsaCodigo":"99","DsaCodAuxiliar":"","DsaDescricao":"Otro"},
 {"DsaTipo":12,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"POS"},
 {"DsaTipo":43,"DsaCodigo":"2","DsaCodAuxiliar":"","DsaDescricao":"Cuotas"},
 {"DsaTipo":40,"DsaCodigo":"77","DsaCodAuxiliar":"UNI","DsaDescricao":"Unidad"},
 {"DsaTipo":40,"DsaCodigo":"87","DsaCodAuxiliar":"M","DsaDescricao":"Metros"},
 {"DsaTipo":45,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Tolerancia de quiebra"},
 {"DsaTipo":8,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Gravado IVA"},
 {"DsaTipo":5,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Venta a representante"},
 {"DsaTipo":4,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Gasolina"},
 {"DsaTipo":38,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Terrestre"},
 {"DsaTipo":16,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Propio"},
 {"DsaTipo":54,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Emisor"},
 {"DsaTipo":19,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"CFR"},
 {"DsaTipo":1,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Electrónico"},
 {"DsaTipo":2,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Factura"},
 {"DsaTipo":37,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Constancia de no ser contribuyente"},
 {"DsaTipo":57,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Obligación"}
])J");
        // A second currency lets a test use an operation that is not in guaraníes.
        escreverArquivo(base + "TabelaMonedas.json",
                        R"J([{"MdaCodigo":"PYG","MdaDescricao":"Guarani","MdaSequencial":1},
                            {"MdaCodigo":"USD","MdaDescricao":"US Dollar","MdaSequencial":2}])J");
        escreverArquivo(base + "TabelaPaises.json",
                        R"J([{"PaisCodigo":"PRY","PaisDescricao":"Paraguay"},
                            {"PaisCodigo":"BRA","PaisDescricao":"Brasil"}])J");
        // Department 5 has no counterpart among the districts and cities, which list just code 1.
        // The rows of those tables do not name a department, so nothing here ties a city to one.
        escreverArquivo(base + "TabelaDepartamentos.json",
                        R"J([{"DepCodigo":1,"DepDescricao":"CAPITAL"},{"DepCodigo":5,"DepDescricao":"CAAGUAZU"}])J");
        escreverArquivo(base + "TabelaDistritos.json", R"J([{"DisCodigo":1,"DisDescricao":"ASUNCION (DISTRITO)"}])J");
        escreverArquivo(base + "TabelaCiudades.json", R"J([{"CidCodigo":1,"CidDescricao":"ASUNCION (CIUDAD)"}])J");
    }

    // "prefixo+nome=null" for each name.
    static void nulos(std::vector<std::string>& v, const std::string& prefixo,
                      std::initializer_list<const char*> nomes) {
        // Appends to v and leaves what is already there, so calls can be chained group by group.
        // With prefix "Receptor/" and name "NumRUCReceptor" it adds
        // "Receptor/NumRUCReceptor=null". The names must follow the order in which the listing
        // visits the fields if whole vectors are compared. A field that is absent, not null, must
        // be left out, since the listing has no line for it.
        for (const char* n : nomes) v.push_back(prefixo + n + "=null");
    }
};

#endif
