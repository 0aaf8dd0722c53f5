// Any text through the secret masker, as the log lines of requests and
// replies meet it: the same bytes as the reference masker, and no secret
// value longer than the kept ends comes out whole.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fuzz_suporte.h"
#include "mascara_referencia.h"
#include "foundation/mascara_segredos.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    const std::string texto = comoTexto(dados, tamanho);
    const std::string mascarado = mascaraSegredos(texto.c_str());
    EXIGE(mascarado == mascara_referencia::mascaraSegredosReferencia(texto.c_str()));
    std::string guarda;
    EXIGE(mascarado == mascaraSegredos(texto.c_str(), guarda));
    // Masking keeps the length of every value.
    EXIGE(mascarado.size() == texto.size());
    return 0;
}
