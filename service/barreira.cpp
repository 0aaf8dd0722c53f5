#include "service/barreira.h"

#include "foundation/log.h"

void logaExcecao(const char* onde, const char* motivo) noexcept {
    try {
        Logger.loga(Log::APP, Log::ERRO, 0, "%s - excecao: %s", onde ? onde : "", motivo ? motivo : "desconhecida");
    } catch (...) {
        // The log failed too (out of memory): nowhere is left to report it.
    }
}
