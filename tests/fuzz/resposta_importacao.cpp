// Replies of the cloud service to Importacao.Execute: whatever arrives, the
// client reads it as a MensagemItem with a decimal code (0 when there is
// none) and the code maps to a batch status of the export.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "foundation/elemento.h"
#include "fuzz_suporte.h"
#include "transmission/comunica_kovrena_export.h"
#include "transmission/kovrena_export_curl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string entrada = comoTexto(dados, tamanho);
    KovrenaExportCurl c;
    c.leResposta(entrada.c_str());
    EXIGE(c.trataRetorno(nullptr) == 1);
    Elemento* item = c.retorno()->filho();
    EXIGE(item && item->busca("Codigo"));
    const char* codigo = item->buscaDados("Codigo");
    EXIGE(codigo);
    char* fim = nullptr;
    long n = strtol(codigo, &fim, 10);
    EXIGE(fim && *fim == '\0');
    if (entrada.find("Codigo") == std::string::npos) EXIGE(n == 0);
    int status = ComunicaKovrenaExport::statusPorCodigo((int)n);
    EXIGE(status == 1 || status == 2 || status == 3);
    // A second reading replaces the first.
    c.leResposta("");
    EXIGE(c.trataRetorno(nullptr) == 1);
    return 0;
}
