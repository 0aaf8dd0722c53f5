// The IBPT refresh of the state object: its start rules and its thread.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include <openssl/crypto.h>

#include "config/chaves_configuracao.h"
#include "config/config_empresa.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "config/proxy_config.h"
#include "config/tabela_ibpt.h"
#include "foundation/apos_fork.h"
#include "foundation/fila.h"
#include "foundation/log.h"
#include "foundation/threads.h"

namespace {
// Two host threads may run the deferred queries at once.
std::mutex mutexInicioIBPT;
[[maybe_unused]] const bool mutexInicioIBPTRefeitoNoFilho = recriaSempreNoFilho(mutexInicioIBPT);

void esquece(char* segredo) {
    if (!segredo) return;
    OPENSSL_cleanse(segredo, strlen(segredo));
    free(segredo);
}

struct MarcaFim {
    estado* e;
    ~MarcaFim() { e->threadIBPTTerminada = true; }
};
}  // namespace

int estado::verificarObterTabelaIBPT() {
    long modo = valorChaveNum(configuracao, "LEI_DO_IMPOSTO_CALCULAR_VALORES");
    if (modo <= 0) {
        Logger.loga(Log::APP, Log::INFO, 2, "estado::verificarObterTabelaIBPT - desabilitado");
        return 1;
    }
    char* arquivo = valorArquivoTabelaIBPT(configuracao);
    bool temArquivo = arquivo && strlen(arquivo) >= 6;
    free(arquivo);
    if (temArquivo) {
        Logger.loga(Log::APP, Log::INFO, 2, "estado::verificarObterTabelaIBPT - tem config. de arquivo");
        return 1;
    }

    std::lock_guard<std::mutex> trava(mutexInicioIBPT);
    if (threadIBPTIniciada > 0) {
        if (!threadIBPTTerminada) {
            Logger.loga(Log::APP, Log::INFO, 2, "estado::verificarObterTabelaIBPT - atualizacao em andamento");
            return 0;
        }
        FimThread(&threadIBPT);
        threadIBPTIniciada = 0;
    }
    Logger.loga(Log::APP, Log::INFO, 2, "estado::verificarObterTabelaIBPT - criar thread");
    threadIBPTTerminada = false;
    pararIBPT = false;
    errno = 0;
    unsigned long id = 0;
    CriaThread(&id, ThreadAtualizaTabelaIBPT, this);
    if (id == 0) {
        Logger.loga(Log::APP, Log::ERRO, 0, "estado::verificarObterTabelaIBPT - falha ao criar a thread (%d)", errno);
        return 0;
    }
    threadIBPT = id;
    threadIBPTIniciada = 1;
    return 1;
}

void* ThreadAtualizaTabelaIBPT(void* argumento) {
    estado* e = argumento ? static_cast<estado*>(argumento) : &geral;
    MarcaFim marca{e};
    try {
        proxy_config proxy;
        char* grupo = e->configuracao->BuscaConfiguracaoGrupo("PROXY", false);
        if (grupo) {
            proxy.configura(grupo);
            esquece(grupo);
        }
        ConfigEmpresaDB banco;
        Fila* empresas = banco.ListaEmpresas();
        for (int i = 0; empresas && i < empresas->length(); i++) {
            if (e->pararIBPT) break;
            Empresa* empresa = static_cast<Empresa*>(empresas->peek(i));
            if (!empresa || empresa->getPais() != 1 || strlen(empresa->CNPJ) != 14) continue;
            char chave[50];
            snprintf(chave, sizeof(chave), "KOVRENA_AUTH.AT%s%d", empresa->CNPJ, empresa->AMBIENTE);
            if (!e->configuracao->ParametroExiste(chave)) continue;
            char* token = e->configuracao->ParametroValorStr(chave);
            char uf[16];
            snprintf(uf, sizeof(uf), "%d", empresa->UFCODIGO);
            {
                TabelaIBPT tabela(empresa->AMBIENTE, uf, nullptr, token, &proxy);
                tabela.ObtemAtualizaTabelaIBPT(empresa->AMBIENTE, token);
            }
            esquece(token);
        }
    } catch (const std::exception& x) {
        Logger.loga(Log::APP, Log::ERRO, 0, "ThreadAtualizaTabelaIBPT - excecao: %s", x.what());
    } catch (...) {
        Logger.loga(Log::APP, Log::ERRO, 0, "ThreadAtualizaTabelaIBPT - excecao");
    }
    return nullptr;
}
