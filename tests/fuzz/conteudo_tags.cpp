// Several names read from a reply in one pass: each finds what its own
// reading finds. The first line of the input names a third element, the
// rest is the reply.
#include <string>

#include "foundation/xml.h"
#include "fuzz_suporte.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string texto = comoTexto(dados, tamanho);
    std::string terceiro = "Codigo";
    size_t quebra = texto.find('\n');
    if (quebra != std::string::npos && quebra < 64) {
        terceiro = texto.substr(0, quebra);
        texto = texto.substr(quebra + 1);
    }
    const char* const nomes[] = {"cStat", "xMotivo", terceiro.c_str()};
    char* valores[3];
    int achados = retorna_conteudo_tags(texto.c_str(), nomes, valores, 3);
    int contados = 0;
    for (int k = 0; k < 3; k++) {
        bool nulo = false, sozinhoNulo = false;
        std::string junto = tomaTexto(valores[k], &nulo);
        std::string sozinho = tomaTexto(retorna_conteudo_tag(texto.c_str(), nomes[k]), &sozinhoNulo);
        contados += !nulo;
        // The names are meant to differ: a repeated one is only counted.
        bool repetido = false;
        for (int j = 0; j < k; j++) repetido = repetido || std::string(nomes[j]) == nomes[k];
        if (repetido) continue;
        EXIGE(nulo == sozinhoNulo);
        EXIGE(junto == sozinho);
    }
    EXIGE(achados == contados);
    return 0;
}
