// Replies of the service's login: whatever arrives, the exchange either
// reads two tokens free of control characters (they go into a header and
// the settings) or fails with a reason, never throwing.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fuzz_suporte.h"
#include "transmission/token_acesso_fw.h"

namespace {
bool semControle(const char* t) {
    for (const unsigned char* p = (const unsigned char*)t; p && *p; p++)
        if (*p < 0x20 || *p == 0x7f) return false;
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    char* corpo = (char*)malloc(tamanho + 1);
    if (!corpo) return 0;
    memcpy(corpo, dados, tamanho);
    corpo[tamanho] = '\0';
    TokenAcessoFW t(2);
    int r = t.trataRetornoPost(corpo, (uint32_t)tamanho);
    EXIGE(r == 0 || r == -1);
    if (r == 0) {
        EXIGE(semControle(t.GetAccessTokenInicial()));
        EXIGE(semControle(t.GetRefreshToken()));
    } else {
        EXIGE(t.erro[0] != '\0');
    }
    EXIGE(t.GetTamRetornoPost() == tamanho);
    return 0;
}
