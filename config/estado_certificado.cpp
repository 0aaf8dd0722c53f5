#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <mutex>
#include <string>

#include <openssl/crypto.h>

#include "config/config_empresa.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/ambiente.h"
#include "foundation/criptografia.h"
#include "foundation/digitos.h"
#include "foundation/log.h"

namespace {

// Plain text of the stored validity: "<25-character moment>|<CNPJ>"; empty
// when it cannot be decoded.
std::string validadeEmClaro(const char* armazenado) {
    std::string copia(armazenado);
    long tamanho = 0;
    unsigned char* cifrado = decode_base64(&copia[0], &tamanho);
    if (!cifrado) return "";
    unsigned char* claro = nullptr;
    unsigned long tamanhoClaro = 0;
    int rc = tamanho > 0 ? seguranca_descriptografa_dados(cifrado, (unsigned long)tamanho, &claro, &tamanhoClaro) : -1;
    free(cifrado);
    if (rc != 0 || !claro) return "";
    std::string texto((const char*)claro, strnlen((const char*)claro, tamanhoClaro));
    free(claro);
    return texto;
}

// The validity decrypted at the last call, kept while the stored text and
// the protection key stay the same: decrypted once per company change.
struct ValidadeDecifrada {
    std::mutex mtx;
    std::string armazenado, claro;
    unsigned long geracao = 0;
};

ValidadeDecifrada& ultimaValidade() {
    static ValidadeDecifrada* v = new ValidadeDecifrada();   // never destroyed: used until the process ends
    return *v;
}

std::string validadeEmClaroGuardada(const std::string& armazenado) {
    ValidadeDecifrada& v = ultimaValidade();
    std::lock_guard<std::mutex> trava(v.mtx);
    unsigned long geracao = seguranca_geracao_segredos();
    if (v.armazenado.empty() || v.armazenado != armazenado || v.geracao != geracao) {
        if (!v.claro.empty()) OPENSSL_cleanse(&v.claro[0], v.claro.size());
        v.claro = validadeEmClaro(armazenado.c_str());
        v.armazenado = armazenado;
        v.geracao = geracao;
    }
    return v.claro;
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
    std::string texto = validadeEmClaroGuardada(armazenado);
    size_t barra = texto.find('|');
    if (barra == std::string::npos || texto.compare(barra + 1, std::string::npos, cnpj) != 0) return false;

    std::string digitos;
    for (size_t i = 0; i < 25 && i < texto.size(); i++) {
        if (isdigit((unsigned char)texto[i])) digitos += texto[i];
    }
    if (digitos.size() < 14) return false;
    struct tm limite = {};
    limite.tm_year = atoi(digitos.substr(0, 4).c_str()) - 1900;
    limite.tm_mon = atoi(digitos.substr(4, 2).c_str()) - 1;
    limite.tm_mday = atoi(digitos.substr(6, 2).c_str());
    limite.tm_hour = atoi(digitos.substr(8, 2).c_str());
    limite.tm_min = atoi(digitos.substr(10, 2).c_str());
    limite.tm_sec = atoi(digitos.substr(12, 2).c_str());
    // Both sides as wall-clock seconds, so the zone takes no part.
    time_t momento = timegm(&limite) - 3 * 3600;
    time_t agora = agoraSegundos();
    struct tm local;
    localtime_r(&agora, &local);
    return timegm(&local) < momento;
}
