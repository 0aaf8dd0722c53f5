// Money amounts read from text: the reading matches a plain reference for
// ordinary amounts, writes back to the same amount, and arithmetic keeps its
// identities away from the range's ends.
#include <stdint.h>
#include <string.h>

#include <string>

#include "foundation/bcd10.h"
#include "fuzz_suporte.h"

namespace {

const int64_t TETO = INT64_MAX / 4;   // far from saturation for a sum of two

// "[blanks][-]digits[.digits]" with at most 14 integer digits (no
// saturation possible): the count of ten-thousandths, decimals past the
// fourth dropped. False when the text is not of that simple form.
bool referencia(const std::string& t, int64_t& contagem) {
    size_t i = 0;
    while (i < t.size() && t[i] == ' ') i++;
    bool negativo = i < t.size() && t[i] == '-';
    if (negativo) i++;
    __int128 v = 0;
    int inteiros = 0, decimais = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; i++, inteiros++) {
        if (inteiros == 14) return false;
        v = v * 10 + (t[i] - '0');
    }
    if (i < t.size() && t[i] == '.')
        for (i++; i < t.size() && t[i] >= '0' && t[i] <= '9'; i++)
            if (decimais < 4) {
                v = v * 10 + (t[i] - '0');
                decimais++;
            }
    for (; decimais < 4; decimais++) v *= 10;
    contagem = static_cast<int64_t>(negativo ? -v : v);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string texto = comoTexto(dados, tamanho);
    size_t quebra = texto.find('\n');
    std::string primeiro = texto.substr(0, quebra);
    std::string segundo = quebra == std::string::npos ? "" : texto.substr(quebra + 1);

    ResetaRegraArredondamento();
    bcd10 a = StrToMoeda(primeiro.c_str());
    bcd10 b(segundo.c_str());
    int64_t esperado;
    if (referencia(primeiro, esperado)) EXIGE(a.ToLong() == esperado);
    EXIGE(a.ToLong() != INT64_MIN);   // the range is symmetric

    // Written with four places, read back: the same amount.
    std::string escrito = a.ToStr(1, 4, 0, '.');
    EXIGE(StrToMoeda(escrito.c_str()) == a);
    bcd10 c;
    std::string contagem = a.ToStr(0, 4, 0, 0);
    c.Set(contagem.c_str(), 4);
    EXIGE(c == a);
    // Other forms stay within their buffers and are text.
    for (unsigned char casas : {0, 1, 2, 3, 5, 255}) {
        bcd10 copia = a;
        EXIGE(strlen(copia.ToStr(1, casas, '.', ',')) < 320);
        copia = a;
        EXIGE(strlen(copia.ToStr(0, casas, 0, 0)) < 320);
    }
    EXIGE(strlen(NovoToStr(a, 10)) < 320);

    EXIGE(-(-a) == a);
    EXIGE(a * bcd10(1) == a);
    EXIGE(a / bcd10(1) == a);
    EXIGE(a * 1L == a);
    if (a.ToLong() > -TETO && a.ToLong() < TETO && b.ToLong() > -TETO && b.ToLong() < TETO) {
        EXIGE((a + b) - b == a);
        EXIGE(a + b == b + a);
    }
    // Saturating operations never lose the sign or leave the range.
    bcd10 p = a * b, q = a / b, s = a + b, d = a - b;
    for (bcd10 r : {p, q, s, d}) EXIGE(r.ToLong() != INT64_MIN);
    EXIGE(b != bcd10() || q == bcd10());
    bcd10 f = floor(a);
    EXIGE(f.ToLong() % 10000 == 0);
    (void)converteNumeroInteiro(a, static_cast<int>(dados[0] % 8));
    bcd10 r = a;
    r.Round(tamanho ? dados[tamanho - 1] % 5 : 0);
    return 0;
}
