/*
 * Forwards each request of a test to a C function of a shared library, looked up by name at every
 * call. The constructor opens the library and clears it; the methods then script answers or read
 * back counters and recorded calls. That state lives in the library, so two objects opened on the
 * same file share it. When the library did not load, the setters do nothing, the counters give 0
 * and the list of calls is empty.
 */
#include "dispositivo/dispositivo_fiscal.h"

#include <dlfcn.h>

namespace standin {

namespace {
typedef void (*Limpa)();
typedef void (*Roteiro)(const char*);
typedef int (*Quantidade)();
typedef int (*Chamada)(int, const char**, int*, const char**, const char**, const char**);
}  // namespace

DispositivoFiscal::DispositivoFiscal(const std::string& caminho)
    : arquivo(caminho), handle(dlopen(caminho.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    limpa();
}

DispositivoFiscal::~DispositivoFiscal() {
    if (handle) {
        // Both calls need the handle for dlsym, so they come before dlclose.
        solta();
        limpa();
        dlclose(handle);
    }
}

void DispositivoFiscal::limpa() {
    if (!handle) return;
    ((Limpa)dlsym(handle, "dispositivo_limpa"))();
}

void DispositivoFiscal::responde(const char* resposta) {
    if (!handle) return;
    ((Roteiro)dlsym(handle, "dispositivo_roteiro"))(resposta);
}

void DispositivoFiscal::responde(const std::string& resposta, Entrega entrega) {
    // The enum travels as a plain int, so its numbers are a contract with the library.
    if (!handle) return;
    ((void (*)(const char*, int))dlsym(handle, "dispositivo_roteiro_entrega"))(resposta.c_str(), (int)entrega);
}

void DispositivoFiscal::consultasNulas(int n) {
    if (!handle) return;
    ((void (*)(int))dlsym(handle, "dispositivo_consultas_nulas"))(n);
}

void DispositivoFiscal::consultasTrocadas(int n) {
    if (!handle) return;
    ((void (*)(int))dlsym(handle, "dispositivo_consultas_trocadas"))(n);
}

void DispositivoFiscal::sessaoFeita(int sessao, const std::string& resposta) {
    if (!handle) return;
    ((void (*)(int, const char*))dlsym(handle, "dispositivo_sessao_feita"))(sessao, resposta.c_str());
}

void DispositivoFiscal::solta() {
    if (!handle) return;
    ((Limpa)dlsym(handle, "dispositivo_solta"))();
}

int DispositivoFiscal::travadas() {
    return handle ? ((Quantidade)dlsym(handle, "dispositivo_travadas"))() : 0;
}

int DispositivoFiscal::cupons() {
    return handle ? ((Quantidade)dlsym(handle, "dispositivo_cupons"))() : 0;
}

int DispositivoFiscal::cancelamentos() {
    return handle ? ((Quantidade)dlsym(handle, "dispositivo_cancelamentos"))() : 0;
}

std::vector<ChamadaDispositivo> DispositivoFiscal::chamadas() {
    std::vector<ChamadaDispositivo> r;
    if (!handle) return r;
    int n = ((Quantidade)dlsym(handle, "dispositivo_chamadas"))();
    Chamada uma = (Chamada)dlsym(handle, "dispositivo_chamada");
    for (int i = 0; i < n; i++) {
        const char *funcao = nullptr, *codigo = nullptr, *chave = nullptr, *dados = nullptr;
        int sessao = 0;
        // A zero result ends the copy, so the list can be shorter than n.
        if (!uma(i, &funcao, &sessao, &codigo, &chave, &dados)) break;
        // A NULL argument becomes an empty text with its flag false, which keeps it distinct from
        // an empty string the caller really passed.
        r.push_back({funcao, sessao, codigo ? codigo : "", chave ? chave : "", dados ? dados : "", codigo != nullptr,
                     chave != nullptr, dados != nullptr});
    }
    return r;
}

const char* caminhoSAT() { return KOVRENA_STANDIN_SAT; }
const char* caminhoMFE() { return KOVRENA_STANDIN_MFE; }
const char* caminhoSATSemCancelamento() { return KOVRENA_STANDIN_SAT_SEM_CANCELAMENTO; }

}  // namespace standin
