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
    // A reader of its own: the current company's record must stay valid.
    ConfigEmpresaDB banco;
    Empresa* e = banco.BuscaEmpresa(numeroCadastro, ambiente);
    if (!e || strlen(e->CNPJ) != 14 || !e->CERTIFICADOVALIDADE[0]) return false;
    std::string momento = leValidadeCertificado(e->CERTIFICADOVALIDADE, e->CNPJ);
    return !momento.empty() && validadeVigente(momento.c_str(), agoraSegundos());
}
