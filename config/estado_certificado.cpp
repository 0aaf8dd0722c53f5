#include <string.h>

#include <string>

#include "config/config_empresa.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "config/validade_certificado.h"
#include "foundation/ambiente.h"
#include "foundation/log.h"

bool estado::verificaValidadeCertificado(const char* numeroCadastro, int ambiente) {
    Logger.loga(Log::APP, Log::INFO, 2, "estado::verificaValidadeCertificado - ini");
    // A reader of its own (the current company's record must stay valid),
    // reading only the two columns the check needs.
    ConfigEmpresaDB banco;
    std::string cnpj, armazenado;
    if (!banco.BuscaValidadeCertificado(numeroCadastro, ambiente, &cnpj, &armazenado)) return false;
    if (cnpj.size() != 14 || armazenado.empty()) return false;
    std::string momento = leValidadeCertificadoGuardada(armazenado.c_str(), cnpj.c_str());
    return !momento.empty() && validadeVigente(momento.c_str(), agoraSegundos());
}
