/*
 * Answers a batch with a fixed failure, never reading the queued documents.
 */
#include "transmission/comunica_indisponivel.h"

#include "foundation/log.h"

int ComunicaIndisponivel::executa(bool) {
    limpaListaRetorno();
    statusLote = STATUS_NAO_PROCESSADO;
    configuraRetorno(999, "operacao indisponivel nesta versao");
    Logger.loga(Log::APP, Log::ERRO, 2, "%s::executa - operacao indisponivel nesta versao", nomeClasse());
    // Must match the code passed to configuraRetorno above.
    return 999;
}
