// The manager's own reply: what a resend pass hands back to the host.
#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "config/configura.h"
#include "config/estado.h"
#include "foundation/fila.h"
#include "foundation/log.h"
#include "foundation/resposta_sem_segredos.h"
#include "foundation/texto.h"
#include "ledger/gravacao_pendente.h"
#include "service/execucao_comando.h"
#include "service/gerente_documentos.h"
#include "service/registro_envio.h"

namespace {
const char* const TEXTO_PROCESSADOS = "Documentos processados";
const char* const TEXTO_PROCESADOS = "Documentos procesados";
}  // namespace

std::string GerenteDocumentos::pastaEmVigor() {
    return pastaNormal(expandePendentes(grupoPendentes.le_diretorio_grupo()));
}

void GerenteDocumentos::anexaResultado(int status, char* documento, const std::string& pasta,
                                       const std::string& guardado, const std::string& livro) {
    Parametro* p = new Parametro();
    p->codigo = status;
    p->documento = documento;
    resultadosPorPasta.push_back({pastaNormal(pasta.empty() ? pastaEmVigor() : pasta), p, guardado, livro});
    if (resultadosPorPasta.size() <= maximoResultados) return;
    auto sai = std::find_if(resultadosPorPasta.begin(), resultadosPorPasta.end(),
                            [](const ResultadoDaPasta& r) { return !r.guardado.empty() || !r.livro.empty(); });
    if (sai == resultadosPorPasta.end()) {
        sai = resultadosPorPasta.begin();
        Logger.loga(Log::APP, Log::ERRO, 0,
                    "GerenteDocumentos::anexaResultado - %zu registros sem resposta ao hospedeiro: o mais antigo "
                    "(codigo %d) sai da memoria",
                    resultadosPorPasta.size(), sai->registro ? sai->registro->codigo : 0);
    }
    delete sai->registro;
    resultadosPorPasta.erase(sai);
}

int GerenteDocumentos::quantidadeResultados() {
    const std::string pasta = pastaEmVigor();
    int n = resultados->length();
    for (const auto& r : resultadosPorPasta) n += r.pasta == pasta;
    return n;
}

void GerenteDocumentos::limpaResultados() {
    while (Parametro* p = (Parametro*)resultados->get()) delete p;
    for (auto& r : resultadosPorPasta) delete r.registro;
    resultadosPorPasta.clear();
    guardadosDoRetorno.clear();
    arquivosDoRetorno.clear();
    livrosDoRetorno.clear();
}

int GerenteDocumentos::paisDoRetorno() {
    // A Paraguayan receipt is JSON, a Brazilian one XML: the documents the
    // pass answers say whose pass it was.
    int json = 0, xml = 0;
    for (int i = 0; i < resultados->length(); i++) {
        Parametro* p = (Parametro*)resultados->peek(i);
        const char* t = p && p->documento ? p->documento : "";
        while (*t == ' ' || *t == '\t' || *t == '\r' || *t == '\n') t++;
        if (*t == '{' || *t == '[') json++;
        else if (*t == '<') xml++;
    }
    if (json > 0 && xml == 0) return 2;
    if (xml > 0 && json == 0) return 1;
    // Nothing answered: the country of the document that stopped the pass;
    // answers of both countries: the configured company's.
    if (json == 0 && (paisFalhaReenvio == 1 || paisFalhaReenvio == 2)) return paisFalhaReenvio;
    return paisEmpresaConfigurada();
}

int GerenteDocumentos::prepara_retorno() {
    recolheResultadosDaPasta();
    free(retornoTexto);
    retornoTexto = nullptr;
    // The receipts of this pass and of the outbox go to the host: what the
    // service relayed carries no secret out.
    for (int i = 0; i < resultados->length(); i++)
        if (Parametro* p = (Parametro*)resultados->peek(i)) removeSegredosDaResposta(&p->documento);
    // No single-document shortcut: a pass may answer several documents, and
    // the host reads one form for every pass. A Paraguayan pass answers in
    // the Paraguayan shape, in Spanish.
    if (paisDoRetorno() == 2) {
        const char* texto = resultadoTexto;
        if (texto && strcmp(texto, TEXTO_PROCESSADOS) == 0) texto = TEXTO_PROCESADOS;
        retornoTexto = retornoMensagemPY(resultadoCodigo, texto, resultados);
    } else {
        long formato = geral.config.ParametroValorNum("RETORNO_FORMATO", 0);
        retornoTexto = retornoMensagemItem(resultadoCodigo, resultadoTexto, resultados, formato);
    }
    if (!retornoTexto)
        Logger.loga(Log::APP, Log::ERRO, 0, "GerenteDocumentos::prepara_retorno - resposta nao montada");
    return retornoTexto ? 1 : 0;
}

void GerenteDocumentos::recolheResultadosDaPasta() {
    // A reply reports its own folder's records; another folder's wait for a
    // pass over theirs.
    const std::string pasta = pastaEmVigor();
    std::vector<ResultadoDaPasta> outras;
    for (auto& r : resultadosPorPasta) {
        if (r.pasta != pasta) {
            outras.push_back(std::move(r));
            continue;
        }
        if (!r.guardado.empty()) {
            struct stat st;
            if (lstat(r.guardado.c_str(), &st) != 0) {
                // Another process's reply carried it already: told once.
                delete r.registro;
                continue;
            }
            guardadosDoRetorno.push_back(r.guardado);
            arquivosDoRetorno.insert({st.st_dev, st.st_ino});
        }
        if (!r.livro.empty()) {
            if (!retornoDesteProcesso(r.livro)) {
                // Carried by another process's reply already: told once.
                delete r.registro;
                continue;
            }
            livrosDoRetorno.push_back(r.livro);
        }
        resultados->put(r.registro);
    }
    resultadosPorPasta.swap(outras);
}

void GerenteDocumentos::recolheGuardados() {
    // Settled after their host's reply by a process that did not live to
    // report them (or by this one's housekeeping, whose records went with
    // an earlier reply of another process).
    devolveRelatosAusentes(pastaEmVigor());
    for (const std::string& caminho : arquivosAutorizados(pastaEmVigor())) {
        struct stat st;
        // A record already carries it, under whatever spelling of its path.
        if (lstat(caminho.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            !arquivosDoRetorno.insert({st.st_dev, st.st_ino}).second)
            continue;
        char* texto = leArquivoRegular(caminho, nullptr);
        if (!texto) continue;
        Parametro* p = new Parametro();
        p->codigo = 100;
        p->documento = texto;
        resultados->put(p);
        guardadosDoRetorno.push_back(caminho);
    }
}

int GerenteDocumentos::concluiRetornoReenvio(const std::string& falhaServico, int paisFalha,
                                             std::vector<std::string>* relatados) {
    guardadosDoRetorno.clear();
    arquivosDoRetorno.clear();
    livrosDoRetorno.clear();
    recolheResultadosDaPasta();
    recolheGuardados();
    paisFalhaReenvio = paisFalha;
    int r = 0;
    if (resultados->length() == 0) {
        free(retornoTexto);
        retornoTexto = nullptr;
        if (!falhaServico.empty()) {
            // Nothing was answered because the service was not reached: the
            // reply says so, where "<erro/>" stands for nothing pending.
            defineResultado(999, falhaServico.c_str());
            r = prepara_retorno();
        }
    } else {
        defineResultado(100, TEXTO_PROCESSADOS);
        r = prepara_retorno();
        while (Parametro* p = (Parametro*)resultados->get()) delete p;
        if (r && !guardadosDoRetorno.empty()) {
            // Carried by this reply: set aside until the caller has it, so
            // no later reply tells them again. A reply that could not be
            // built leaves them for the next.
            entregaRelatosAposRetorno(pastaEmVigor(), guardadosDoRetorno);
            if (relatados) *relatados = guardadosDoRetorno;
        }
        // Replies the ledger kept for want of an outbox: dropped as a
        // number's row is, once the caller has this reply.
        if (r) entregaAposRetorno(livrosDoRetorno);
    }
    guardadosDoRetorno.clear();
    arquivosDoRetorno.clear();
    livrosDoRetorno.clear();
    paisFalhaReenvio = 0;
    return r;
}

char* GerenteDocumentos::copiaRetorno() {
    std::lock_guard<std::mutex> a(mtxPendentes);
    return retornoTexto ? duplica(retornoTexto) : nullptr;
}
