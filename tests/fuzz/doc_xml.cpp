// The lightweight DOM: DocXml cuts any text into a tree; path and name
// searches run over it. The first line of the input is a path, the rest the
// document.
#include <string.h>

#include <string>
#include <vector>

#include "foundation/doc_xml.h"
#include "fuzz_suporte.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string texto = comoTexto(dados, tamanho);
    std::string caminho;
    size_t quebra = texto.find('\n');
    if (quebra != std::string::npos && quebra < 64) caminho = texto.substr(0, quebra);

    DocXml d(texto.c_str());
    const char* normal = d.texto();
    if (!normal) return 0;
    const size_t n = strlen(normal);

    // Normalising is idempotent.
    char* outra = nullptr;
    normalizeXML(&outra, normal);
    if (n) EXIGE(outra && strcmp(outra, normal) == 0);
    free(outra);

    // Every element lies inside the normalised text and is found by its name.
    std::vector<ElementoXml*> pilha;
    if (d.raiz()) pilha.push_back(d.raiz());
    int visitados = 0;
    while (!pilha.empty() && visitados < 2000) {
        ElementoXml* e = pilha.back();
        pilha.pop_back();
        visitados++;
        EXIGE(e->posInicio >= normal && e->posInicio < normal + n);
        if (e->posFim) EXIGE(e->posFim > e->posInicio && e->posFim <= normal + n);
        EXIGE(e->nome() != nullptr);
        EXIGE(BuscaElemento(d.raiz(), e->nome()) != nullptr);
        free(e->ValorElemento());
        free(e->Bloco());
        free(e->ValorAtributo("xmlns"));
        free(BuscaElementoValor(e, e->nome()));
        if (e->proximo) pilha.push_back(e->proximo);
        if (e->filho) pilha.push_back(e->filho);
    }

    if (!caminho.empty()) {
        (void)BuscaElementoXPath(d.raiz(), caminho.c_str());
        free(BuscaValorXPath(d.raiz(), caminho.c_str()));
    }
    free(d.BuscaCampoAssinado());

    // What the tree writes back is cut the same way again.
    char* escrito = d.dados();
    if (escrito) {
        DocXml e(escrito);
        free(e.dados());
    }
    free(escrito);
    return 0;
}
