// The command port's request as the server reads it: parsed with the safe
// settings and turned into a command and its request records (nothing runs).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "foundation/fila.h"
#include "fuzz_suporte.h"
#include "service/execucao_comando.h"
#include "service/servidor_generico.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string texto((const char*)dados, tamanho);
    ExecucaoComando ex;
    std::string motivo;
    int r = preparaExecucaoComando(&ex, &texto[0], texto.size(), &motivo);
    EXIGE(r == 0 || r == -1);
    if (r < 0) {
        // The reply names the cause of a refused request.
        EXIGE(!motivo.empty());
        EXIGE(ex.comando == nullptr);
        EXIGE(ex.parametros->length() == 0);
        return 0;
    }
    EXIGE(ex.documentoXML != nullptr);
    // A bare request is recognised from its parse as each recogniser
    // recognises its text.
    if (!ex.validado) {
        const Comando* porTexto = nullptr;
        for (const Comando& c : listaComandos)
            if (c.identifica && c.identifica(&texto[0], texto.size())) {
                porTexto = &c;
                break;
            }
        EXIGE(porTexto == ex.comando);
    }
    // A bare request names a row of the table and carries the whole text.
    if (!ex.validado && ex.comando) {
        EXIGE(ex.parametros->length() == 1);
        Parametro* p = (Parametro*)ex.parametros->peek(0);
        EXIGE(p->dado != nullptr);
    }
    for (int i = 0; i < ex.parametros->length(); i++) {
        Parametro* p = (Parametro*)ex.parametros->peek(i);
        EXIGE(strlen(p->tipo) < sizeof p->tipo);
    }
    return 0;
}
