// What printers answer: the Epson UDP status, Daruma's model and status
// bytes, the ESC/POS status bytes and the network address of a configuration.
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_suporte.h"
#include "printing/driver_impressora.h"
#include "printing/drivers_fabricantes.h"

namespace {
void confereStatus(const char* s) {
    EXIGE(strlen(s) == 8);
    for (int i = 0; i < 8; i++) EXIGE(s[i] == '0' || s[i] == '1');
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::vector<unsigned char> r(dados, dados + tamanho);
    char status[20];
    strcpy(status, STATUS_IMPRESSORA_PADRAO);
    aplicaStatusRedeEpson(r.empty() ? nullptr : r.data(), (int)tamanho, status);
    confereStatus(status);

    for (size_t i = 0; i < tamanho && i < 8; i++) aplicaStatusEscPos(status, (int)(i % 4) + 1, dados[i], i & 4);
    confereStatus(status);
    aplicaStatusDaruma(status, tamanho > 0 ? dados[0] : -1, tamanho > 1 ? dados[1] : -1);
    confereStatus(status);

    std::string texto = comoTexto(dados, tamanho);
    char modelo[200];
    modeloDaruma(texto.c_str(), modelo, sizeof modelo);
    EXIGE(strlen(modelo) < sizeof modelo);
    char endereco[21];
    enderecoRedeEpson(texto.c_str(), endereco);
    EXIGE(strlen(endereco) <= 20);
    return 0;
}
