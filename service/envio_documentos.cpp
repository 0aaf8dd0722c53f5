#include "service/envio_documentos.h"

#include <atomic>

#include "service/gerente_documentos.h"

namespace {
std::atomic<EnvioDocumentos*> instalado{nullptr};
}

EnvioDocumentos* envioDocumentos() {
    EnvioDocumentos* e = instalado.load();
    return e ? e : &gerente;
}

EnvioDocumentos* defineEnvioDocumentos(EnvioDocumentos* novo) {
    return instalado.exchange(novo);
}
