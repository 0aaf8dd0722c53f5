// The manager's own reply: what a resend pass hands back to the host.
#include <stdlib.h>

#include <mutex>

#include "config/configura.h"
#include "config/estado.h"
#include "foundation/fila.h"
#include "foundation/log.h"
#include "foundation/texto.h"
#include "service/execucao_comando.h"
#include "service/gerente_documentos.h"

void GerenteDocumentos::anexaResultado(int status, char* documento) {
    Parametro* p = new Parametro();
    p->codigo = status;
    p->documento = documento;
    resultados->put(p);
}

int GerenteDocumentos::quantidadeResultados() const { return resultados->length(); }

void GerenteDocumentos::limpaResultados() {
    while (Parametro* p = (Parametro*)resultados->get()) delete p;
}

int GerenteDocumentos::prepara_retorno() {
    free(retornoTexto);
    retornoTexto = nullptr;
    // No country and no single-document shortcut: a pass may mix companies,
    // and the host reads one form for every pass.
    long formato = geral.config.ParametroValorNum("RETORNO_FORMATO", 0);
    retornoTexto = retornoMensagemItem(resultadoCodigo, resultadoTexto, resultados, formato);
    if (!retornoTexto)
        Logger.loga(Log::APP, Log::ERRO, 0, "GerenteDocumentos::prepara_retorno - resposta nao montada");
    return retornoTexto ? 1 : 0;
}

int GerenteDocumentos::concluiRetornoReenvio(const std::string& falhaServico) {
    if (resultados->length() == 0) {
        free(retornoTexto);
        retornoTexto = nullptr;
        if (falhaServico.empty()) return 0;
        // Nothing was answered because the service was not reached: the
        // reply says so, where "<erro/>" stands for nothing pending.
        defineResultado(999, falhaServico.c_str());
        return prepara_retorno();
    }
    defineResultado(100, "Documentos processados");
    int r = prepara_retorno();
    limpaResultados();
    return r;
}

char* GerenteDocumentos::copiaRetorno() {
    std::lock_guard<std::mutex> a(mtxPendentes);
    return retornoTexto ? duplica(retornoTexto) : nullptr;
}
