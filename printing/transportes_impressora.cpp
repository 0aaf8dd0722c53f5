#include "printing/transportes_impressora.h"

#include "foundation/log.h"

// Not yet part of this build: a printer configured for them is not found.
DriverIO* criaTransporteUSB(const char*) {
    Logger.loga(Log::APP, Log::ERRO, 1, "criaTransporteUSB - transporte USB indisponivel");
    return nullptr;
}

DriverIO* criaTransporteUDP(const char*) {
    Logger.loga(Log::APP, Log::ERRO, 1, "criaTransporteUDP - transporte UDP indisponivel");
    return nullptr;
}
