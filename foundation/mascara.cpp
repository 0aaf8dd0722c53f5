/*
 * Turns a possibly NULL C string into loggable text, masked by mascaraDados on request.
 */
#include "foundation/mascara.h"

#include <stdlib.h>

#include "foundation/texto.h"

std::string mascaraParaLog(const char* valor, bool mascarar, const char* seNulo) {
    if (!valor) return seNulo ? seNulo : "";
    if (!mascarar) return valor;
    char* m = mascaraDados(const_cast<char*>(valor), '*');
    std::string r = m ? m : "";
    // r holds its own copy by now; free accepts NULL.
    free(m);
    return r;
}
