// PDF copy of a receipt bitmap (kind 0), built in memory as ConverteImagemPDF
// builds it before writing: a refused input gives nothing, a taken one a PDF.
// The input is tried as it is, then as the rows of a well-formed bitmap
// whose height comes from its first two bytes (up to two pages and a slice).
#include <string>

#include "fuzz_suporte.h"
#include "printing/converte_pdf.h"

namespace {
void poe32(std::string& b, size_t p, uint32_t v) {
    for (int i = 0; i < 4; i++) b[p + i] = (char)((v >> (8 * i)) & 0xFF);
}

void confere(const unsigned char* dados, size_t tamanho) {
    std::string pdf;
    bool ok = geraPDFImagem(0, dados, tamanho, &pdf);
    if (ok) EXIGE(pdf.compare(0, 5, "%PDF-") == 0);
    else EXIGE(pdf.empty());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    if (tamanho > (1u << 20)) return 0;
    confere(dados, tamanho);
    if (tamanho < 3) return 0;
    uint32_t altura = (uint32_t)(dados[0] | (dados[1] << 8)) % 29000;
    std::string bmp(62 + 72 * (size_t)altura, '\0');
    bmp[0] = 'B';
    bmp[1] = 'M';
    poe32(bmp, 2, (uint32_t)bmp.size());
    poe32(bmp, 10, 62);
    poe32(bmp, 14, 40);
    poe32(bmp, 18, 576);
    poe32(bmp, 22, altura);
    bmp[26] = 1;
    bmp[28] = 1;
    for (size_t i = 62, k = 2; i < bmp.size(); i++, k = k + 1 < tamanho ? k + 1 : 2) bmp[i] = (char)dados[k];
    confere((const unsigned char*)bmp.data(), bmp.size());
    return 0;
}
