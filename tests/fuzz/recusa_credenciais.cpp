// The service's words in a body that refused a company's keys, and the text
// the host reads: one printable line, bounded, whatever the body holds.
#include <string.h>

#include <string>

#include "fuzz_suporte.h"
#include "transmission/recusa_credenciais.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    const std::string corpo = comoTexto(dados, tamanho);
    const std::string texto = textoServicoHTTP(corpo.c_str());
    // Cut at a whole character, with "..." after it.
    EXIGE(texto.size() <= 300 + 3);
    for (unsigned char c : texto) EXIGE(c >= 0x20 && c != 0x7f);
    EXIGE(texto.empty() || (texto.front() != ' ' && texto.back() != ' '));

    RecusaCredenciais r;
    r.codigo = 401;
    r.http = true;
    r.texto = corpo;
    r.endereco = "https://servico.exemplo/oauth2/framework/auth";
    for (bool espanhol : {false, true}) {
        const std::string t = textoRecusaCredenciais(r, "80069563-0000000077", espanhol);
        for (unsigned char c : t) EXIGE(c >= 0x20 && c != 0x7f);
        EXIGE(t.find(espanhol ? "KovrenaFramework_ConfigurarKovrena" : "KovrenaFramework_ConfiguraKovrena") !=
              std::string::npos);
    }
    return 0;
}
