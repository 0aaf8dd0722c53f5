// PDF copy of a receipt bitmap (kind 0), built in memory as ConverteImagemPDF
// builds it before writing: a refused input gives nothing, a taken one a PDF.
#include <string>

#include "fuzz_suporte.h"
#include "printing/converte_pdf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    if (tamanho > (1u << 20)) return 0;
    std::string pdf;
    bool ok = geraPDFImagem(0, dados, tamanho, &pdf);
    if (ok) EXIGE(pdf.compare(0, 5, "%PDF-") == 0);
    else EXIGE(pdf.empty());
    return 0;
}
