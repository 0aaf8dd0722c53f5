// The Paraguayan road's reading of a JSON request: any bytes give either a
// UTF-8 text that parses as JSON, or a Spanish cause and no verdict of
// acceptance; never a crash.
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/texto.h"
#include "fuzz_suporte.h"
#include "service/fachada.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string entrada((const char*)dados, tamanho);
    entrada = entrada.c_str();   // up to the first NUL, as the host passes it
    std::string texto, causa;
    bool aceito = lePedidoPY(entrada.c_str(), texto, causa);
    EXIGE(aceito == causa.empty());
    // What is read is UTF-8 throughout.
    for (size_t i = 0; i < texto.size();) {
        int n = tamanhoUTF8((const unsigned char*)texto.data() + i);
        EXIGE(n > 0);
        i += (size_t)n;
    }
    if (aceito) EXIGE(nlohmann::json::accept(texto));
    return 0;
}
