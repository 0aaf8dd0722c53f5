/*
 * Keeps one company's settings in memory: it gives the fields their starting values, turns the
 * activity column into objects, tests dated rules against the clock, and protects the certificate.
 * The certificate takes a round trip: setEncryptedPkcs12 fills PKCS12_PRIV_KEY and empties the
 * clear copy, and getUnencryptedPkcs12 decrypts it on demand into that copy and reuses it. The
 * activity list belongs to the record and is emptied both before each rebuild and on destruction.
 * The date tests share two helpers and read the clock on every call, so an answer can change while
 * the record stays the same.
 */
#include "config/empresa.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/criptografia.h"
#include "foundation/datahora.h"
#include "foundation/digitos.h"
#include "foundation/fila.h"
#include "foundation/log.h"
#include "foundation/texto.h"

// The source must not overlap the destination, since memcpy does the copying. A zero width leaves
// the destination untouched, as there is no room even for the NUL.
void copiaCampo(char* destino, size_t tamanho, const char* texto) {
    if (!destino || tamanho == 0) return;
    if (!texto) {
        destino[0] = '\0';
        return;
    }
    // At most tamanho - 1 bytes are examined: a 20-character text for a 15-byte field is cut to 14
    // characters plus the NUL.
    size_t n = strnlen(texto, tamanho - 1);
    memcpy(destino, texto, n);
    destino[n] = '\0';
}

configuracao_atividadesEconomicas::configuracao_atividadesEconomicas() : codigo(nullptr), descricao(nullptr) {}

configuracao_atividadesEconomicas::~configuracao_atividadesEconomicas() {
    free(codigo);
    free(descricao);
}

// Each old text is freed before the new one is copied, so an argument must not point at the
// object's own codigo or descricao.
void configuracao_atividadesEconomicas::configura(const char* novoCodigo, const char* novaDescricao) {
    if (novoCodigo) {
        free(codigo);
        codigo = duplica(novoCodigo);
    }
    if (novaDescricao) {
        free(descricao);
        descricao = duplica(novaDescricao);
    }
}

// Only the first byte of a text field is set; the bytes after it stay undefined, so a field has to
// be read up to its NUL and not as a whole array.
Empresa::Empresa() : atividades(new Fila()) {
    NUMERO_CADASTRO[0] = '\0';
    CNPJ[0] = '\0';
    AMBIENTE = 2;
    CHAVEACESSSO[0] = '\0';
    CHAVEPARCEIRO[0] = '\0';
    CERTIFICADOVALIDADE[0] = '\0';
    IMPRIMIRUMAVIACONTINGENCIA = 0;
    NTEMVIGOR[0] = '\0';
    UFCODIGO = 0;
    RESPONSAVELTECNICO_CNPJ[0] = '\0';
    RESPONSAVELTECNICO_CONTATO[0] = '\0';
    RESPONSAVELTECNICO_EMAIL[0] = '\0';
    RESPONSAVELTECNICO_FONE[0] = '\0';
    RESPONSAVELTECNICO_IDCSRT[0] = '\0';
    RESPONSAVELTECNICO_CSRT[0] = '\0';
    URLQRCODE[0] = '\0';
    URLCONSCHAVE[0] = '\0';
    IDTOKENCSCSEFAZ = 0;
    CSCSEFAZ[0] = '\0';
    CSCNFCE[0] = '\0';
    IDTOKENNFCE = 0;
    NFCE_MODELODANFE = 0;
    NFCE_FORMATODANFE = 0;
    NFCE_IMPACRESCDESCITENS = 0;
    NFCE_IMPCPFDESTMASC = 0;
    NFCE_NAOIMPENDERDEST = 0;
    SAT_CODATIVACAO[0] = '\0';
    SAT_SWHOUSECNPJ[0] = '\0';
    SAT_SWHOUSEASSINATURA[0] = '\0';
    MFE_CODATIVACAO[0] = '\0';
    MFE_SWHOUSECNPJ[0] = '\0';
    MFE_SWHOUSEASSINATURA[0] = '\0';
    COPIA_CAMPO(DATAHORACONSULTACADASTRO, "20000101000000");
    COPIA_CAMPO(DATAHORACONSULTAVALIDADECERTIFICADO, "20000101000000");
    DATA_VIGENCIA_QRV3[0] = '\0';
    DATA_VIGENCIA_RTCGERAL[0] = '\0';
    DATA_VIGENCIA_RTCNFCE[0] = '\0';
    DATA_VIGENCIA_RTCNFE[0] = '\0';
    DATA_VIGENCIA_RTCNFSE[0] = '\0';
    RUC[0] = '\0';
    COD_INTEGRACION[0] = '\0';
    COD_ESTABLECIMIENTO[0] = '\0';
    NUM_RUC_DV[0] = '\0';
    COD_SISTEMA_FACTURACION[0] = '\0';
    HUSO_FECH[0] = '\0';
    COD_TIPO_REGIMEN_EMISOR[0] = '\0';
    LST_ATIVIDADES_ECONOMICAS[0] = '\0';
    PKCS12_PRIV_KEY[0] = '\0';
    // This must start empty: getUnencryptedPkcs12 takes any first character here for an already
    // decrypted certificate.
    pkcs12Descriptografado[0] = '\0';
    DATA_EXPIRACAO_CERTIFICADO[0] = '\0';
}

Empresa::~Empresa() {
    // The elements are deleted through the list, so this has to come before the list itself goes.
    limpaAtividades();
    delete atividades;
    // The clear certificate leaves no copy behind in freed memory.
    memset(pkcs12Descriptografado, 0, sizeof(pkcs12Descriptografado));
}

void Empresa::limpaAtividades() {
    // The loop ends because get() takes the element out of the list, whereas peek(), used
    // elsewhere, leaves it in.
    while (Fila::length(atividades) > 0) {
        delete static_cast<configuracao_atividadesEconomicas*>(atividades->get());
    }
}

int Empresa::getPais() const {
    // RUC is tested first, so a record with both RUC and CNPJ filled counts as 2.
    if (RUC[0]) return 2;
    if (CNPJ[0]) return 1;
    return 0;
}

int Empresa::getPais(const Empresa* empresa) { return empresa ? empresa->getPais() : 0; }

// Pointers taken from an earlier call are dead after this one, because the old elements are
// deleted first. For "10#Food;20;30#Books" the list gets two activities: the piece "20" has no
// description and is passed over.
Fila* Empresa::buscaActividadesEconomicas() {
    // Rebuilt from the column each time: the same record serves several
    // documents between two lookups, and none may list an activity twice.
    limpaAtividades();
    Fila* pecas = split(LST_ATIVIDADES_ECONOMICAS, ";");
    for (int i = 0; i < Fila::length(pecas); i++) {
        char* peca = static_cast<char*>(pecas->peek(i));
        Fila* partes = split(peca, "#");
        if (Fila::length(partes) == 2) {
            configuracao_atividadesEconomicas* a = new configuracao_atividadesEconomicas();
            // configura duplicates both texts, so the split pieces can be released right after.
            a->configura(static_cast<char*>(partes->peek(0)), static_cast<char*>(partes->peek(1)));
            atividades->put(a);
        }
        ApagaListaGenerica(partes);
    }
    ApagaListaGenerica(pecas);
    return atividades;
}

namespace {

// A date field in force: at least 8 characters holding a valid yyyymmdd
// date, and the local clock not before that day's 00:00:00.
bool dataEmVigor(const char* campo) {
    if (strnlen(campo, 9) < 8) return false;
    char texto[9];
    memcpy(texto, campo, 8);
    texto[8] = '\0';
    DataHora inicio;
    memset(&inicio, 0, sizeof(inicio));
    StrParaDataHora(texto, &inicio);
    if (!ConsisteData(&inicio.data)) return false;
    DataHora agora;
    memset(&agora, 0, sizeof(agora));
    LeDataHoraRelogio(&agora);
    return agora >= inicio;
}

// Either date is enough, and a model date still in the future does not hold back a general date
// already reached: modelo 20990101 with geral 20200101 gives true. With neither date filled the
// rule is not in force.
bool vigenciaRTC(const char* modelo, const char* geral) {
    bool temModelo = strnlen(modelo, 9) >= 8;
    bool temGeral = strnlen(geral, 9) >= 8;
    if (!temModelo && !temGeral) return false;
    if (temModelo && dataEmVigor(modelo)) return true;
    if (!temGeral) return false;
    return dataEmVigor(geral);
}

}  // namespace

bool Empresa::isVigenciaAtivaQRv3() const { return dataEmVigor(DATA_VIGENCIA_QRV3); }

bool Empresa::isVigenciaAtivaRTCNFCe() const { return vigenciaRTC(DATA_VIGENCIA_RTCNFCE, DATA_VIGENCIA_RTCGERAL); }

bool Empresa::isVigenciaAtivaRTCNFe() const { return vigenciaRTC(DATA_VIGENCIA_RTCNFE, DATA_VIGENCIA_RTCGERAL); }

bool Empresa::isVigenciaAtivaRTCNFSe() const { return vigenciaRTC(DATA_VIGENCIA_RTCNFSE, DATA_VIGENCIA_RTCGERAL); }

// Both fields are emptied before anything can fail, so no error path leaves an older certificate
// behind. For the same reason texto must not be the pointer getUnencryptedPkcs12 returned: that
// buffer is wiped before texto is read.
int Empresa::setEncryptedPkcs12(const char* texto) {
    PKCS12_PRIV_KEY[0] = '\0';
    memset(pkcs12Descriptografado, 0, sizeof(pkcs12Descriptografado));
    if (!texto) return -1;
    size_t tamanho = strlen(texto);
    // At the limit, 7486 characters plus the NUL make 7487 bytes, which fill 7488 bytes of 16-byte
    // blocks; base64 turns these into 9984 characters, which fit the 10000-byte field with their
    // NUL.
    if (tamanho > TAMANHO_MAXIMO_PKCS12) {
        Logger.loga(Log::APP, Log::ERRO, 0,
                    "Empresa::setEncryptedPkcs12 - certificado de %lu caracteres excede o limite de %lu",
                    (unsigned long)tamanho, (unsigned long)TAMANHO_MAXIMO_PKCS12);
        return -1;
    }
    unsigned char* cifrado = nullptr;
    unsigned long tamanhoCifrado = 0;
    // The length includes the NUL because the reading side looks for it to tell a whole text from
    // a damaged one.
    if (seguranca_criptografa_dados((unsigned char*)texto, (unsigned long)tamanho + 1, &cifrado, &tamanhoCifrado) != 0 ||
        !cifrado) {
        Logger.loga(Log::APP, Log::ERRO, 0, "Empresa::setEncryptedPkcs12 - falha ao proteger o certificado");
        return -1;
    }
    char* texto64 = base64(cifrado, (long)tamanhoCifrado);
    free(cifrado);
    // The width is checked here because COPIA_CAMPO would cut a longer text silently, and a cut
    // base64 text no longer yields the certificate.
    if (!texto64 || strlen(texto64) >= sizeof(PKCS12_PRIV_KEY)) {
        free(texto64);
        Logger.loga(Log::APP, Log::ERRO, 0, "Empresa::setEncryptedPkcs12 - falha ao proteger o certificado");
        return -1;
    }
    COPIA_CAMPO(PKCS12_PRIV_KEY, texto64);
    free(texto64);
    return 0;
}

// Only a successful decryption is remembered; after a failure each call tries again. Code that
// writes PKCS12_PRIV_KEY directly once the clear copy is filled would still get the old text, as
// only setEncryptedPkcs12 empties that copy.
const char* Empresa::getUnencryptedPkcs12() {
    if (pkcs12Descriptografado[0]) return pkcs12Descriptografado;
    if (!PKCS12_PRIV_KEY[0]) return pkcs12Descriptografado;
    long tamanho = 0;
    unsigned char* cifrado = decode_base64(PKCS12_PRIV_KEY, &tamanho);
    if (!cifrado || tamanho <= 0) {
        free(cifrado);
        return pkcs12Descriptografado;
    }
    unsigned char* claro = nullptr;
    unsigned long tamanhoClaro = 0;
    if (seguranca_descriptografa_dados(cifrado, (unsigned long)tamanho, &claro, &tamanhoClaro) == 0 && claro) {
        // The text ends at its stored NUL; without one the value is damaged.
        if (memchr(claro, 0, tamanhoClaro)) COPIA_CAMPO(pkcs12Descriptografado, (const char*)claro);
        // The decrypted buffer is wiped over its full length, usable or not, before it goes back
        // to the heap.
        memset(claro, 0, tamanhoClaro);
    }
    free(claro);
    free(cifrado);
    return pkcs12Descriptografado;
}
