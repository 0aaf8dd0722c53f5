#include <string.h>

#include <mutex>
#include <string>

#include <openssl/crypto.h>

#include "config/config_empresa.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "config/validade_certificado.h"
#include "foundation/ambiente.h"
#include "foundation/criptografia.h"
#include "foundation/log.h"

namespace {

// The moment read at the last call, kept while the stored text, the CNPJ and
// the protection key stay the same: decrypted once per company change.
struct ValidadeDecifrada {
    std::mutex mtx;
    std::string armazenado, cnpj, momento;
    unsigned long geracao = 0;
};

ValidadeDecifrada& ultimaValidade() {
    static ValidadeDecifrada* v = new ValidadeDecifrada();   // never destroyed: used until the process ends
    return *v;
}

std::string momentoGuardado(const std::string& armazenado, const std::string& cnpj) {
    ValidadeDecifrada& v = ultimaValidade();
    std::lock_guard<std::mutex> trava(v.mtx);
    unsigned long geracao = seguranca_geracao_segredos();
    if (v.armazenado.empty() || v.armazenado != armazenado || v.cnpj != cnpj || v.geracao != geracao) {
        if (!v.momento.empty()) OPENSSL_cleanse(&v.momento[0], v.momento.size());
        v.momento = leValidadeCertificado(armazenado.c_str(), cnpj.c_str());
        v.armazenado = armazenado;
        v.cnpj = cnpj;
        v.geracao = geracao;
    }
    return v.momento;
}

}  // namespace

bool estado::verificaValidadeCertificado(const char* numeroCadastro, int ambiente) {
    Logger.loga(Log::APP, Log::INFO, 2, "estado::verificaValidadeCertificado - ini");
    // A reader of its own (the current company's record must stay valid),
    // reading only the two columns the check needs.
    ConfigEmpresaDB banco;
    std::string cnpj, armazenado;
    if (!banco.BuscaValidadeCertificado(numeroCadastro, ambiente, &cnpj, &armazenado)) return false;
    if (cnpj.size() != 14 || armazenado.empty()) return false;
    std::string momento = momentoGuardado(armazenado, cnpj);
    return !momento.empty() && validadeVigente(momento.c_str(), agoraSegundos());
}
