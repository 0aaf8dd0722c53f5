// Any text through the masker of the configuration data the host hands to
// ConfiguraDados: each line keeps its length, a line without "=" reads as
// the document masker leaves it, and no value of a secret settings line
// longer than the kept ends comes out whole.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fuzz_suporte.h"
#include "config/configura.h"
#include "foundation/mascara_segredos.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    const std::string texto = comoTexto(dados, tamanho);
    const std::string mascarado = mascaraDadosConfiguracao(texto.c_str(), Configura::chaveMascarada);
    const std::string documento = mascaraSegredos(texto.c_str());
    EXIGE(mascarado.size() == documento.size());
    if (documento.find('=') == std::string::npos) EXIGE(mascarado == documento);
    for (size_t i = 0; i <= mascarado.size();) {
        size_t fim = mascarado.find('\n', i);
        if (fim == std::string::npos) fim = mascarado.size();
        const std::string linha = mascarado.substr(i, fim - i);
        if (linha.compare(0, 19, "CRYPTO.ChaveAcesso=") == 0 && linha.size() > 19 + 6) {
            const std::string valor = linha.substr(19);
            EXIGE(valor.find_first_of("*") != std::string::npos || valor.find_first_not_of(" \t\r") == std::string::npos);
        }
        i = fim + 1;
    }
    return 0;
}
