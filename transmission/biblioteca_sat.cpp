#include "transmission/biblioteca_sat.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/log.h"

namespace {
// Longest library path accepted (the stored field is 200 bytes).
const size_t MAXIMO_CAMINHO = 199;
}  // namespace

BibliotecaSAT::BibliotecaSAT(const char* caminho)
    : BibliotecaDispositivo({"BibliotecaSAT", "libSAT.so", "ConsultarStatusOperacional"}, caminho) {}

BibliotecaMFE::BibliotecaMFE(const char* caminho)
    : BibliotecaDispositivo({"BibliotecaMFE", "libMFE.so", "ConsultarStatusOperacionalMFE"}, caminho) {}

BibliotecaDispositivo::BibliotecaDispositivo(const Nomes& n, const char* caminho)
    : nomes(n),
      ultimaResposta(nullptr),
      biblioteca(nullptr),
      funcaoVenda(nullptr),
      funcaoCancela(nullptr),
      funcaoStatus(nullptr) {
    carrega(caminho);
}

BibliotecaDispositivo::~BibliotecaDispositivo() {
    free(ultimaResposta);
    if (biblioteca) dlclose(biblioteca);
}

void BibliotecaDispositivo::carrega(const char* caminho) {
    const char* c = nomes.classe;
    Logger.loga(Log::SAT, Log::INFO, 2, "%s::%s - Iniciando", c, c);
    const char* arquivo = caminho ? caminho : nomes.arquivoPadrao;
    Logger.loga(Log::SAT, Log::INFO, 2, "%s::%s - dlopen %s", c, c, arquivo);
    // A path (anything with a '/') must be absolute: a relative one would load
    // whatever the working directory holds. A bare name uses the system search.
    const char* motivo = nullptr;
    if (strnlen(arquivo, MAXIMO_CAMINHO + 1) > MAXIMO_CAMINHO) motivo = "caminho longo demais";
    else if (!arquivo[0]) motivo = "caminho vazio";
    else if (strchr(arquivo, '/') && arquivo[0] != '/') motivo = "caminho relativo recusado";
    if (!motivo) {
        dlerror();
        biblioteca = dlopen(arquivo, RTLD_NOW | RTLD_LOCAL);
        if (!biblioteca) motivo = dlerror();
    }
    if (!biblioteca) {
        Logger.loga(Log::SAT, Log::ERRO, 2, "%s::%s - falha ao carregar %s", c, c, arquivo);
        if (motivo) Logger.loga(Log::SAT, Log::ERRO, 2, "%s::%s - msg: %s", c, c, motivo);
        return;
    }
    Logger.loga(Log::SAT, Log::INFO, 2, "%s::%s - Funcoes", c, c);
    funcaoVenda = (FuncaoVenda)dlsym(biblioteca, "EnviarDadosVenda");
    if (!funcaoVenda) Logger.loga(Log::SAT, Log::ERRO, 2, "%s::%s - falha ao carregar funcao EnviarDadosVenda", c, c);
    funcaoCancela = (FuncaoCancela)dlsym(biblioteca, "CancelarUltimaVenda");
    if (!funcaoCancela)
        Logger.loga(Log::SAT, Log::ERRO, 2, "%s::%s - falha ao carregar funcao CancelarUltimaVenda", c, c);
    funcaoStatus = (FuncaoStatus)dlsym(biblioteca, nomes.funcaoStatus);
    if (!funcaoStatus)
        Logger.loga(Log::SAT, Log::ERRO, 2, "%s::%s - falha ao carregar funcao %s", c, c, nomes.funcaoStatus);
    Logger.loga(Log::SAT, Log::INFO, 2, "%s::%s - Carregada", c, c);
}

int BibliotecaDispositivo::sessaoReduzida(int64_t sessao) {
    int64_t r = sessao % MODULO_SESSAO;
    if (r < 0) r += MODULO_SESSAO;
    return (int)r;
}

// Copied at once and bounded: the vendor's buffer may change at its next call
// and is never ours to free.
char* BibliotecaDispositivo::guarda(const char* resposta) {
    free(ultimaResposta);
    ultimaResposta = nullptr;
    if (!resposta) return nullptr;
    size_t n = strnlen(resposta, MAXIMO_RESPOSTA + 1);
    if (n > MAXIMO_RESPOSTA) {
        Logger.loga(Log::SAT, Log::ERRO, 2, "%s - resposta acima de %zu bytes descartada", nomes.classe,
                    (size_t)MAXIMO_RESPOSTA);
        return nullptr;
    }
    ultimaResposta = (char*)malloc(n + 1);
    if (!ultimaResposta) return nullptr;
    memcpy(ultimaResposta, resposta, n);
    ultimaResposta[n] = '\0';
    return ultimaResposta;
}

char* BibliotecaDispositivo::enviarDadosVenda(int64_t sessao, const char* codigoAtivacao, const char* dados) {
    Logger.loga(Log::SAT, Log::INFO, 2, "%s::enviarDadosVenda", nomes.classe);
    if (!funcaoVenda) return nullptr;
    free(ultimaResposta);
    ultimaResposta = nullptr;
    return guarda(funcaoVenda(sessaoReduzida(sessao), codigoAtivacao, dados));
}

char* BibliotecaDispositivo::cancelarUltimaVenda(int64_t sessao, const char* codigoAtivacao, const char* chave,
                                                 const char* dados) {
    Logger.loga(Log::SAT, Log::INFO, 2, "%s::cancelarUltimaVenda", nomes.classe);
    if (!funcaoCancela) return nullptr;
    free(ultimaResposta);
    ultimaResposta = nullptr;
    return guarda(funcaoCancela(sessaoReduzida(sessao), codigoAtivacao, chave, dados));
}

char* BibliotecaDispositivo::consultarStatusOperacional(int64_t sessao, const char* codigoAtivacao) {
    Logger.loga(Log::SAT, Log::INFO, 2, "%s::consultarStatusOperacional", nomes.classe);
    if (!funcaoStatus) return nullptr;
    free(ultimaResposta);
    ultimaResposta = nullptr;
    return guarda(funcaoStatus(sessaoReduzida(sessao), codigoAtivacao));
}
