// The receipt layout interpreter: the input is a layout, then after the
// first "\n--\n" a document, after the next one variables as name=value lines.
#include <string.h>

#include <string>

#include "fuzz_suporte.h"
#include "printing/context_layout.h"

// Splits the input into layout, document and variables, runs the layout through a ContextLayout
// and checks the ESC/POS bytes it gives. The variables are added before inicia, which has to
// return 0 whatever the input. The output of each line is then checked against the buffer of the
// whole.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string texto = comoTexto(dados, tamanho);
    std::string partes[3];
    size_t de = 0;
    for (int i = 0; i < 3; i++) {
        // The third part takes all that is left, so a further separator stays inside the
        // variables.
        size_t k = i < 2 ? texto.find("\n--\n", de) : std::string::npos;
        partes[i] = texto.substr(de, k == std::string::npos ? std::string::npos : k - de);
        if (k == std::string::npos) break;
        de = k + 4;
    }
    ContextLayout c;
    size_t i = 0;
    while (i < partes[2].size()) {
        size_t fim = partes[2].find('\n', i);
        std::string linha = partes[2].substr(i, fim == std::string::npos ? std::string::npos : fim - i);
        i = fim == std::string::npos ? partes[2].size() : fim + 1;
        size_t igual = linha.find('=');
        if (igual == std::string::npos) continue;
        VirtualVar* v = new VirtualVar(linha.substr(0, igual).c_str());
        std::string valor = linha.substr(igual + 1);
        // The prefix picks the type but stays in the value: "n=int:5" hands "int:5" to set.
        if (valor.rfind("int:", 0) == 0) v->setType("int");
        if (valor.rfind("float:", 0) == 0) v->setType("float");
        v->set(valor.c_str());
        // A refused variable still belongs to this loop.
        if (!c.addVar(v)) delete v;
    }
    c.configuraLogotipo("$BASEDIR/logotipo.bmp");
    EXIGE(c.inicia(partes[0].c_str(), partes[1].empty() ? nullptr : partes[1].c_str()) == 0);
    unsigned long n = 0;
    unsigned char* s = c.saidaEscPos(&n);
    if (!s) EXIGE(n == 0);
    EXIGE(n <= ContextLayout::saidaMaxima);
    if (s) EXIGE(s[n] == 0);
    for (int l = 0; l < c.numLinhasSaida(); l++) {
        unsigned long k = 0;
        unsigned char* p = c.saidaEscPosLinha(l, &k);
        // A line's output must point into the whole buffer, not to a copy.
        if (p) EXIGE(p >= s && p + k <= s + n);
    }
    EXIGE(c.coluna() < 64);
    return 0;
}
