// Decimal numbers of any length read from text: the digit string keeps its
// form, the text form reads back to the same number, and sums, differences
// and products keep their identities exactly.
#include <string.h>

#include <string>

#include "foundation/bignum.h"
#include "fuzz_suporte.h"

namespace {

void confereForma(const bignum& b) {
    EXIGE(!b.digitos.empty());
    EXIGE(b.digitos.find_first_not_of("0123456789") == std::string::npos);
    EXIGE(b.sinal == 1 || b.sinal == -1);
    EXIGE(b.decimais >= 0);
    if (b.digitos == "0") EXIGE(b.sinal == 1);
    else EXIGE(b.digitos[0] != '0');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string texto = comoTexto(dados, tamanho);
    size_t quebra = texto.find('\n');
    std::string primeiro = texto.substr(0, quebra);
    std::string segundo = quebra == std::string::npos ? "" : texto.substr(quebra + 1);

    bignum a = BN_StrToMoeda(primeiro.c_str());
    bignum b(segundo);
    confereForma(a);
    confereForma(b);

    // Written with all its decimals, read back: the same number.
    if (a.decimais <= 1000) {
        bignum c(a);
        std::string escrito = c.ToStr(1, static_cast<unsigned short>(a.decimais), 0, '.');
        // (Reading keeps 200 characters of sign and digits.)
        if (escrito.size() - (escrito.find('.') != std::string::npos) <= 200) EXIGE(bignum(escrito) == a);
        std::string comMilhar = c.ToStr(1, 2, '.', ',');
        EXIGE(!comMilhar.empty());
    }
    bignum semPonto(a);
    std::string digitos = semPonto.ToStr(0, 0, 0, 0);
    EXIGE(digitos == (a.sinal < 0 ? "-" : "") + a.digitos);

    EXIGE(a == a);
    EXIGE((a < b) == (b > a));
    EXIGE((a <= b) == !(a > b));
    EXIGE(-(-a) == a);
    bignum soma = a + b;
    confereForma(soma);
    EXIGE(soma - b == a);
    EXIGE(soma == b + a);
    EXIGE(a - a == bignum());
    bignum produto = a * b;
    confereForma(produto);
    EXIGE(produto == b * a);
    EXIGE(a * bignum(1) == a);
    EXIGE(a * bignum() == bignum());
    bignum quociente = a / b;
    confereForma(quociente);
    if (b == bignum()) EXIGE(quociente == bignum());
    bignum arredondado(a);
    arredondado.Round(tamanho ? dados[0] % 12 : 0);
    confereForma(arredondado);
    (void)static_cast<long>(a);
    return 0;
}
