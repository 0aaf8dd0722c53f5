// LayoutIntegracionKovrena: a Paraguayan request read with all its groups,
// queried and released.
#include <stdio.h>
#include <string.h>

#include <string>

#include "foundation/arquivos.h"
#include "fuzz_suporte.h"
#include "sifen/listagem_layout.h"

namespace {

void escreveBase(const char* nome, const char* texto) {
    std::string caminho = std::string(diretorio_base_padrao()) + nome;
    FILE* f = fopen(caminho.c_str(), "wb");
    if (!f) return;
    fputs(texto, f);
    fclose(f);
}

// Written once per process and before the first layout is built; later inputs reuse the same
// files.
void tabelas() {
    static bool escritas = false;
    if (escritas) return;
    escritas = true;
    // Deliberately uneven rows: a bare number among the objects, a null auxiliary code, and two
    // rows sharing type 40 and code 77 that differ only in the auxiliary code and description.
    escreveBase("TabelaCodigosDescricoes.json",
                R"([3,{"DsaTipo":40,"DsaCodigo":"77","DsaCodAuxiliar":null,"DsaDescricao":"x"},
                    {"DsaTipo":33,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Normal"},
                    {"DsaTipo":40,"DsaCodigo":"77","DsaCodAuxiliar":"UNI","DsaDescricao":"Unidad"},
                    {"DsaTipo":13,"DsaCodigo":"99","DsaCodAuxiliar":"","DsaDescricao":"Otro"}])");
    escreveBase("TabelaMonedas.json", R"([{"MdaCodigo":"PYG","MdaDescricao":"Guarani","MdaSequencial":1}])");
    escreveBase("TabelaPaises.json", R"([{"PaisCodigo":"PRY","PaisDescricao":"Paraguay"}])");
    escreveBase("TabelaDepartamentos.json", R"([{"DepCodigo":1,"DepDescricao":"CAPITAL"}])");
    escreveBase("TabelaDistritos.json", R"([{"DisCodigo":1,"DisDescricao":"ASUNCION"}])");
    escreveBase("TabelaCiudades.json", R"([{"CidCodigo":1,"CidDescricao":"ASUNCION"}])");
}

// A padded form holds the whole number: never shorter than asked, digits
// only after an optional sign.
void confereFormaPreenchida(JSONProperty* v) {
    char* r = v->padL(3, "0");
    // An empty property must give a null pointer, not "000", so this is settled before strlen
    // touches the result.
    if (v->isEmpty()) {
        EXIGE(r == nullptr);
        return;
    }
    EXIGE(r != nullptr);
    size_t n = strlen(r);
    EXIGE(n >= 3);
    // The sign counts towards the width: "-07" has length 3 and its digits are checked from index
    // 1. The length check above guarantees that r[0] is a real character.
    for (size_t i = (r[0] == '-' ? 1 : 0); i < n; i++) EXIGE(r[i] >= '0' && r[i] <= '9');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    tabelas();
    std::string texto = comoTexto(dados, tamanho);
    LayoutIntegracionKovrena leitor(texto.c_str());
    // Being authorized depends only on there being text, not on its being valid JSON. An input
    // whose first byte is NUL counts as empty, since comoTexto cuts there.
    EXIGE(leitor.isAuthorized() == !texto.empty());
    ListagemLayout listagem(leitor.layout);
    // Read as unsigned char so that UTF-8 bytes pass: 0xC3 would be -61 in a signed char and fail
    // the comparison.
    for (const std::string& linha : listagem.linhas)
        for (unsigned char c : linha) EXIGE(c >= 0x20);   // control characters stay escaped
    const stEmisionLayout& l = leitor.layout;
    confereFormaPreenchida(l.IdDocumento.CodEstablecimiento.operator->());
    confereFormaPreenchida(l.IdDocumento.NumDocumento.operator->());
    for (int i = 0; i < l.DatosItem.length(); i++) EXIGE(l.DatosItem.item(i) != nullptr);
    // The length is tied to the node only when it is an array; for other shapes the loop above
    // still requires each counted item to exist.
    if (l.DatosItem.node.is_array()) EXIGE((size_t)l.DatosItem.length() == l.DatosItem.node.size());
    return 0;
}
