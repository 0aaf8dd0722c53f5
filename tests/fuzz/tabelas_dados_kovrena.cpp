// TabelasDadosKovrena: a downloaded code-table file, loaded and searched.
#include <string.h>

#include <stdio.h>

#include <string>

#include "config/tabelas_dados_kovrena.h"
#include "foundation/arquivos.h"
#include "fuzz_suporte.h"

namespace {

// Plain write: the library's own writer syncs to disk, far too slow here.
inline void escreveBase(const char* nome, const std::string& texto) {
    // The name is joined straight onto the base directory, with no separator added.
    std::string caminho = std::string(diretorio_base_padrao()) + nome;
    FILE* f = fopen(caminho.c_str(), "wb");
    if (!f) return;
    fwrite(texto.data(), 1, texto.size(), f);
    fclose(f);
}
// Every output holds a terminated text that fits its buffer and never ends
// inside a UTF-8 sequence.
void confere(const char* s, size_t capacidade) {
    size_t n = strnlen(s, capacidade);
    // strnlen returns capacidade when no terminator lies inside the buffer, so this proves the
    // text ends within it.
    EXIGE(n < capacidade);
    if (n > 0) {
        // Walks back over continuation bytes until i is one past the lead byte, then compares the
        // length that lead calls for with the bytes present. For 61 C3 A9, n is 3 and i stops at
        // 2; the lead C3 calls for 2 bytes and 3 - 1 gives 2.
        size_t i = n;
        while (i > 0 && ((unsigned char)s[i - 1] & 0xC0) == 0x80) i--;
        // A text made only of continuation bytes brings i to 0, and must fail here before s[i - 1]
        // is read.
        EXIGE(i > 0 || n == 0);
        unsigned char lider = (unsigned char)s[i - 1];
        size_t esperado = lider < 0x80 ? 1 : lider >= 0xF0 ? 4 : lider >= 0xE0 ? 3 : 2;
        EXIGE(n - (i - 1) == esperado);
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string texto = comoTexto(dados, tamanho);
    for (const char* nome : {"TabelaCodigosDescricoes.json", "TabelaPaises.json", "TabelaDepartamentos.json",
                             "TabelaMonedas.json"})
        escreveBase(nome, texto);
    // Constructed after the four files are written, so they are in place whenever it loads them.
    TabelasDadosKovrena t;
    char cod[TabelasDadosKovrena::TAMANHO_CODIGO], aux[TabelasDadosKovrena::TAMANHO_CODIGO];
    char desc[TabelasDadosKovrena::TAMANHO_DESCRICAO];
    // The last code is one more than a 32-bit signed int can hold.
    const char* codigos[] = {"", "1", "01", "PRY", "UNI", "-1", "2147483648"};
    for (int tipo : {0, 1, 33, 40, -1}) {
        for (const char* c : codigos) {
            // cod and aux start uninitialised and are read only after a hit, while desc must hold
            // a terminated text after a miss too.
            if (t.pesquisaDescricoes(tipo, c, "", cod, aux, desc)) {
                confere(cod, sizeof(cod));
                confere(aux, sizeof(aux));
            }
            confere(desc, sizeof(desc));
            if (t.pesquisaDescricoes(tipo, "", c, nullptr, nullptr, desc)) confere(desc, sizeof(desc));
        }
    }
    for (const char* c : codigos) {
        // Emptied first because the results of these searches are ignored: one that finds nothing
        // may leave desc as it was.
        desc[0] = '\0';
        int seq = 0;
        t.pesquisaTabelaMoedas(c, desc, &seq);
        confere(desc, sizeof(desc));
        t.pesquisaTabelaPaises(c, desc);
        confere(desc, sizeof(desc));
        t.pesquisaTabelaDepartamentos(c, desc);
        confere(desc, sizeof(desc));
    }
    return 0;
}
