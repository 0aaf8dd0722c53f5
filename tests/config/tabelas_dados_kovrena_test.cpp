/*
 * Writes small JSON tables into a temporary base directory, builds a TabelasDadosKovrena over them
 * and checks what its lookups return. The fixture's rows are chosen in pairs with the case lists
 * further down, so changing a row can change what a case proves. Files have to be written before
 * the object is built, because the load flags are read straight after construction. A separate
 * test exercises the UTF-8 truncation helper alone, without any files.
 */
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "config/tabelas_dados_kovrena.h"
#include "teste_config.h"

namespace {

class TabelasKovrena : public TesteConfig {
protected:
    // The base call comes first because it prepares the directory that base points to, and the
    // writes below need it.
    void SetUp() override {
        TesteConfig::SetUp();
        // Each odd row feeds one lookup case: members out of order, a numeric code, a type beyond
        // int, a missing description and two texts too long for the output. Codes 77 and 78 share
        // the auxiliary UNI, so their order in the file decides which one a search by auxiliary
        // finds.
        escreverArquivo(base + "TabelaCodigosDescricoes.json",
                        "[{\"DsaTipo\":40,\"DsaCodigo\":\"77\",\"DsaCodAuxiliar\":\"UNI\",\"DsaDescricao\":\"Unidad\"},"
                        "{\"DsaTipo\":40,\"DsaCodigo\":\"78\",\"DsaCodAuxiliar\":\"UNI\",\"DsaDescricao\":\"Otra\"},"
                        "{\"DsaTipo\":33,\"DsaCodigo\":\"1\",\"DsaCodAuxiliar\":\"\",\"DsaDescricao\":\"Normal\"},"
                        "{\"DsaTipo\":25,\"DsaCodigo\":\"9\",\"DsaCodAuxiliar\":\"\",\"DsaDescricao\":\"Solo 25\"},"
                        "{\"DsaDescricao\":\"Orden libre\",\"DsaTipo\":14,\"DsaCodigo\":\"2\",\"DsaCodAuxiliar\":\"\"},"
                        "{\"DsaTipo\":5,\"DsaCodigo\":3,\"DsaCodAuxiliar\":\"\",\"DsaDescricao\":\"Codigo numerico\"},"
                        "{\"DsaTipo\":1099511627776,\"DsaCodigo\":\"4\",\"DsaCodAuxiliar\":\"\",\"DsaDescricao\":\"Grande\"},"
                        "{\"DsaTipo\":11,\"DsaCodigo\":\"5\",\"DsaCodAuxiliar\":\"\"},"
                        "{\"DsaTipo\":12,\"DsaCodigo\":\"6\",\"DsaCodAuxiliar\":\"\",\"DsaDescricao\":\"" +
                            std::string(200, 'x') + "\"},"
                        "{\"DsaTipo\":13,\"DsaCodigo\":\"7\",\"DsaCodAuxiliar\":\"\",\"DsaDescricao\":\"" +
                            std::string(149, 'a') + "\xC3\xB3" + "z\"}]");
        // 4294967296 is 2 to the 32nd, which would become 0 if narrowed to 32 bits. That row
        // stands before the valid USD row, so a search that accepted it would return Dolar instead
        // of US Dollar.
        escreverArquivo(base + "TabelaMonedas.json",
                        "[{\"MdaCodigo\":\"USD\",\"MdaDescricao\":\"Dolar\",\"MdaSequencial\":4294967296},"
                        "{\"MdaCodigo\":\"USD\",\"MdaDescricao\":\"US Dollar\",\"MdaSequencial\":2},"
                        "{\"MdaCodigo\":\"PYG\",\"MdaDescricao\":\"Guarani\",\"MdaSequencial\":1}]");
        // Whitespace around the array must not stop the load, and the numeric code 600 must not be
        // matched by the text "600".
        escreverArquivo(base + "TabelaPaises.json",
                        "  [{\"PaisCodigo\":600,\"PaisDescricao\":\"Numerico\"},"
                        "{\"PaisCodigo\":\"PRY\",\"PaisDescricao\":\"Paraguay\"}]\n");
        // Departments match on numeric codes, so the row with the text code "1" comes first to
        // show that it is passed over.
        escreverArquivo(base + "TabelaDepartamentos.json",
                        "[{\"DepCodigo\":\"1\",\"DepDescricao\":\"Texto\"},{\"DepCodigo\":1,\"DepDescricao\":\"Concepcion\"}]");
        escreverArquivo(base + "TabelaDistritos.json", "[{\"DisCodigo\":12,\"DisDescricao\":\"Distrito\"}]");
        escreverArquivo(base + "TabelaCiudades.json", "[{\"CidCodigo\":1,\"CidDescricao\":\"Asunci\xC3\xB3n\"}]");
    }
};

TEST_F(TabelasKovrena, CarregaAsSeisTabelasEPesquisaComoUmaTabela) {
    TabelasDadosKovrena t;
    EXPECT_TRUE(t.getTabelaCodigosDescricoesCarregada());
    EXPECT_TRUE(t.carregadaMoedas && t.carregadaPaises && t.carregadaDepartamentos && t.carregadaDistritos &&
                t.carregadaCidades);
    EXPECT_EQ(40, t.tipoCodUnidadMedidaItem);
    EXPECT_EQ(20, t.tipoCodNaturalezaReceptor);

    // An empty code or an empty or null auxiliary leaves that key out of the match, while a null
    // code fails outright. Type 1099511627776 is 2 to the 40th, whose low 32 bits are zero, so
    // searching type 0 would expose a narrowed value. For type 13, 149 letters plus a two-byte
    // character make 151 bytes; cutting at 150 would split the character, so 149 remain.
    struct Caso {
        const char* nome;
        int tipo;
        const char* codigo;
        const char* auxiliar;
        bool achou;
        const char* codigoSaida;
        std::string descricao;
    } casos[] = {
        {"unidade pelo auxiliar", 40, "", "UNI", true, "77", "Unidad"},
        {"unidade pelo codigo", 40, "78", nullptr, true, "78", "Otra"},
        {"tipo 33 codigo 1", 33, "1", "", true, "1", "Normal"},
        {"codigo de outro tipo", 33, "9", "", false, "", ""},
        {"ordem dos membros livre", 14, "2", "", true, "2", "Orden libre"},
        {"codigo numerico nao casa", 5, "3", "", false, "", ""},
        {"tipo fora de int nao casa", 0, "4", "", false, "", ""},
        {"sem descricao nao casa", 11, "5", "", false, "", ""},
        {"codigo nulo", 33, nullptr, "", false, "", ""},
        {"descricao cortada em 150", 12, "6", "", true, "6", std::string(150, 'x')},
        {"corte nao parte o caractere", 13, "7", "", true, "7", std::string(149, 'a')},
    };
    for (const Caso& c : casos) {
        // The buffers start with junk so that a miss proves the outputs were cleared to empty
        // strings, not just left alone.
        char cod[TabelasDadosKovrena::TAMANHO_CODIGO] = "lixo";
        char aux[TabelasDadosKovrena::TAMANHO_CODIGO] = "lixo";
        char desc[TabelasDadosKovrena::TAMANHO_DESCRICAO] = "lixo";
        EXPECT_EQ(c.achou, t.pesquisaDescricoes(c.tipo, c.codigo, c.auxiliar, cod, aux, desc)) << c.nome;
        EXPECT_EQ(c.codigoSaida, std::string(cod)) << c.nome;
        EXPECT_EQ(c.descricao, std::string(desc)) << c.nome;
    }
    // The code outputs are optional.
    char desc[TabelasDadosKovrena::TAMANHO_DESCRICAO];
    EXPECT_TRUE(t.pesquisaDescricoes(40, "", "UNI", nullptr, nullptr, desc));
    EXPECT_STREQ("Unidad", desc);

    // Currencies: a sequence that does not fit an int matches nothing.
    int seq = -1;
    EXPECT_TRUE(t.pesquisaTabelaMoedas("USD", desc, &seq));
    EXPECT_STREQ("US Dollar", desc);
    EXPECT_EQ(2, seq);
    EXPECT_FALSE(t.pesquisaTabelaMoedas("EUR", desc, &seq));
    EXPECT_FALSE(t.pesquisaTabelaMoedas(nullptr, desc, &seq));

    // These searches share one signature, so a member pointer lets a single loop run them all.
    // Departments compare by value: "01" becomes 1 and finds Concepcion, whereas "1x" and a number
    // too large for int are refused.
    struct CasoLocal {
        const char* nome;
        bool (TabelasDadosKovrena::*pesquisa)(const char*, char*);
        const char* codigo;
        bool achou;
        const char* descricao;
    } locais[] = {
        {"pais textual", &TabelasDadosKovrena::pesquisaTabelaPaises, "PRY", true, "Paraguay"},
        {"pais numerico nao casa", &TabelasDadosKovrena::pesquisaTabelaPaises, "600", false, "antes"},
        {"departamento 01", &TabelasDadosKovrena::pesquisaTabelaDepartamentos, "01", true, "Concepcion"},
        {"departamento nao numerico", &TabelasDadosKovrena::pesquisaTabelaDepartamentos, "1x", false, "antes"},
        {"departamento fora de int", &TabelasDadosKovrena::pesquisaTabelaDepartamentos, "99999999999", false, "antes"},
        {"distrito", &TabelasDadosKovrena::pesquisaTabelaDistritos, "12", true, "Distrito"},
        {"cidade", &TabelasDadosKovrena::pesquisaTabelaCiudades, "1", true, "Asunci\xC3\xB3n"},
        {"cidade nula", &TabelasDadosKovrena::pesquisaTabelaCiudades, nullptr, false, "antes"},
    };
    for (const CasoLocal& c : locais) {
        // Unlike pesquisaDescricoes, these searches leave the output untouched on a miss, so the
        // earlier text must survive.
        char saida[TabelasDadosKovrena::TAMANHO_DESCRICAO] = "antes";
        EXPECT_EQ(c.achou, (t.*c.pesquisa)(c.codigo, saida)) << c.nome;
        EXPECT_STREQ(c.descricao, saida) << c.nome;
    }
}

// An absent, empty or rejected file leaves its load flag false and its search without a match, and
// does not disturb the other tables.
TEST_F(TabelasKovrena, ArquivosRuinsDeixamATabelaSemResposta) {
    // 600 nested arrays are balanced, valid JSON, so only a limit on depth can make the load fail.
    std::string profundo = std::string(600, '[') + std::string(600, ']');
    struct Caso {
        const char* nome;
        std::string conteudo;   // "" with escreve false: no file
        bool escreve;
    } casos[] = {
        {"ausente", "", false},
        {"array vazio", "[]", true},
        {"nao json", "{\"PaisCodigo\":", true},
        {"comentario", "/* x */ [{\"PaisCodigo\":\"PRY\",\"PaisDescricao\":\"P\"}]", true},
        {"aninhamento profundo", profundo, true},
        {"utf8 invalido", "[{\"PaisCodigo\":\"PRY\",\"PaisDescricao\":\"\xC3\"}]", true},
    };
    for (const Caso& c : casos) {
        // SetUp wrote a valid table and earlier cases leave their own, so the file is removed
        // first; otherwise the absent case would find Paraguay.
        remove((base + "TabelaPaises.json").c_str());
        if (c.escreve) escreverArquivo(base + "TabelaPaises.json", c.conteudo);
        TabelasDadosKovrena t;
        EXPECT_FALSE(t.carregadaPaises) << c.nome;
        char saida[TabelasDadosKovrena::TAMANHO_DESCRICAO] = "antes";
        EXPECT_FALSE(t.pesquisaTabelaPaises("PRY", saida)) << c.nome;
        EXPECT_STREQ("antes", saida) << c.nome;
        // The other tables are not affected.
        EXPECT_TRUE(t.carregadaCidades) << c.nome;
    }
}

TEST(CopiaCortadaUTF8, CortaNaFronteiraDoCaractere) {
    // Five bytes hold four bytes of text and the terminator. With "ab" and a three-byte character
    // the text needs five, so the whole character is dropped and "ab" remains; a four-byte
    // character alone fits exactly.
    char b[5];
    const struct {
        const char* texto;
        const char* esperado;
    } casos[] = {
        {"abcd", "abcd"}, {"abcde", "abcd"}, {"abc\xC3\xB3", "abc"}, {"ab\xC3\xB3", "ab\xC3\xB3"},
        {"a\xE2\x82\xAC" "b", "a\xE2\x82\xAC"}, {"ab\xE2\x82\xAC", "ab"}, {"\xF0\x9F\x98\x80x", "\xF0\x9F\x98\x80"},
        {"a\xF0\x9F\x98\x80", "a"}, {nullptr, ""},
    };
    for (auto& c : casos) {
        // A null text is expected to give an empty string, which also overwrites what the previous
        // case left in the shared buffer.
        copiaCortadaUTF8(b, sizeof(b), c.texto);
        EXPECT_STREQ(c.esperado, b) << (c.texto ? c.texto : "(null)");
    }
}

}  // namespace
