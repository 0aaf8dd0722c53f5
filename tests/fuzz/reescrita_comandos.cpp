// Text-mode rewriters: the first byte picks the dialect (and the Bematech
// firmware level and protocol), the rest is the job's ESC/POS stream.
#include <vector>

#include "fuzz_suporte.h"
#include "printing/reescrita_comandos.h"

namespace {
struct SaidaContada : SaidaImpressora {
    size_t total = 0;
    int envia(const unsigned char* d, size_t n) override {
        EXIGE(d != nullptr && n > 0);
        total += n;
        return (int)n;
    }
    void pausa(int) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    if (tamanho < 1) return 0;
    // A copy of exactly the input: ASan sees any read past its end.
    std::vector<unsigned char> entrada(dados + 1, dados + tamanho);
    const unsigned char* e = entrada.empty() ? nullptr : entrada.data();
    size_t n = entrada.size();
    SaidaContada s;
    int protocolo = dados[0] & 0x10 ? 0 : (dados[0] & 0x20 ? 7 : 1);
    switch (dados[0] % 6) {
    case 0: reescreveComum(e, n, DIALETO_COMUM, s); break;
    case 1: reescreveComum(e, n, DIALETO_EPSON, s); break;
    case 2: reescreveComum(e, n, DIALETO_ELGIN, s); break;
    case 3: reescreveBematech(e, n, 111, &protocolo, s); break;
    case 4: reescreveBematech(e, n, 123, &protocolo, s); break;
    case 5: reescreveDaruma(e, n, dados[0] & 0x40, s); break;
    }
    // No command grows more than nine times (GS V and the old Bematech
    // fonts); only Daruma's page can be printed again and again.
    if (dados[0] % 6 != 5) EXIGE(s.total <= 9 * n + 8);
    if (dados[0] % 6 == 3 || dados[0] % 6 == 4) EXIGE(protocolo == 1 || protocolo == 7 || n == 0);
    return 0;
}
