/*
 * Judges a company's certificate by the validity text stored in the company register, and keeps in
 * memory the last failed validity query of each company. registraFalhaConsultaCertificado sets or
 * clears a failure, and validadeCertificadoInacessivel returns it only while the register holds no
 * readable validity. Both reach the failure map under one mutex.
 */
#include <string.h>

#include <map>
#include <mutex>
#include <string>

#include "config/config_empresa.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "config/validade_certificado.h"
#include "foundation/ambiente.h"
#include "foundation/apos_fork.h"
#include "foundation/log.h"

bool estado::verificaValidadeCertificado(const char* numeroCadastro, int ambiente) {
    Logger.loga(Log::APP, Log::INFO, 2, "estado::verificaValidadeCertificado - ini");
    // A reader of its own (the current company's record must stay valid),
    // reading only the two columns the check needs.
    ConfigEmpresaDB banco;
    std::string cnpj, armazenado;
    if (!banco.BuscaValidadeCertificado(numeroCadastro, ambiente, &cnpj, &armazenado)) return false;
    // A number that is not 14 characters long, or a row without a stored validity, gives false,
    // the same reply as an expired certificate.
    if (cnpj.size() != 14 || armazenado.empty()) return false;
    std::string momento = leValidadeCertificadoGuardada(armazenado.c_str(), cnpj.c_str());
    return !momento.empty() && validadeVigente(momento.c_str(), agoraSegundos());
}

namespace {
// The mutex is never destroyed, so code running during process exit can still lock it. The second
// static registers it for forked children once, on the first call.
std::mutex& travaFalhasCertificado() {
    static std::mutex* m = new std::mutex();
    static const bool refeitaNoFilho = recriaSempreNoFilho(*m);
    (void)refeitaNoFilho;
    return *m;
}
// Callers hold travaFalhasCertificado while they use the returned map.
std::map<std::string, std::string>& falhasCertificado() {
    static auto* f = new std::map<std::string, std::string>();
    return *f;
}
// A company is one record of one company register: the application folder
// is part of its name.
std::string chaveFalha(const char* numeroCadastro, int ambiente) {
    const char* app = diretorios().aplicacao();
    // Number "123" in environment 2 under "/a/" gives "/a/|123|2"; a NULL part becomes empty text.
    return std::string(app ? app : "") + "|" + (numeroCadastro ? numeroCadastro : "") + "|" + std::to_string(ambiente);
}
}  // namespace

void registraFalhaConsultaCertificado(const char* numeroCadastro, int ambiente, const std::string& falha) {
    std::lock_guard<std::mutex> l(travaFalhasCertificado());
    // An empty text withdraws the failure; erasing an absent key does nothing.
    if (falha.empty()) falhasCertificado().erase(chaveFalha(numeroCadastro, ambiente));
    else falhasCertificado()[chaveFalha(numeroCadastro, ambiente)] = falha;
}

std::string validadeCertificadoInacessivel(const char* numeroCadastro, int ambiente) {
    std::string falha;
    {
        // The failure is copied out and the lock released before the register is read, so a slow
        // read does not hold up threads recording failures.
        std::lock_guard<std::mutex> l(travaFalhasCertificado());
        auto i = falhasCertificado().find(chaveFalha(numeroCadastro, ambiente));
        if (i == falhasCertificado().end()) return "";
        falha = i->second;
    }
    // A validity stored earlier still decides: expired is expired.
    ConfigEmpresaDB banco;
    std::string cnpj, armazenado;
    if (banco.BuscaValidadeCertificado(numeroCadastro, ambiente, &cnpj, &armazenado) && !armazenado.empty() &&
        !leValidadeCertificadoGuardada(armazenado.c_str(), cnpj.c_str()).empty())
        return "";
    return falha;
}
