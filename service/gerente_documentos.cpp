#include "service/gerente_documentos.h"

#include <initializer_list>

#include "foundation/log.h"

std::atomic<int> servicoImpressao{0};

GerenteDocumentos& gerenteGlobal() {
    // Built after the log (first use comes from start-up, which starts the
    // log first), so it is destroyed before the log.
    static GerenteDocumentos g;
    return g;
}

namespace {
unsigned int mascaraBit(int bit) {
    return 1u << ((unsigned int)bit % 32u);
}
}  // namespace

void GerenteDocumentos::inicia(ImprimeDocumento*, ControleContingencia* c) {
    contingencia = c;
    for (int bit : {CONSULTA_CERTIFICADO, CONSULTA_EMPRESA, CONSULTA_IBPT, CONSULTA_SAT, CONSULTA_MFE,
                    CONSULTA_TABELAS})
        setConsultasPendentes(bit);
}

void GerenteDocumentos::setConsultasPendentes(int bit) {
    consultasPendentes.fetch_or(mascaraBit(bit));
}

void GerenteDocumentos::resetConsultasPendentes(int bit) {
    consultasPendentes.fetch_and(~mascaraBit(bit));
}

int GerenteDocumentos::getConsultasPendentes() const {
    return (int)consultasPendentes.load();
}

bool GerenteDocumentos::isConsultaPendente(int bit) const {
    return (consultasPendentes.load() & mascaraBit(bit)) != 0;
}

// The cloud queries themselves are emissions of consultation documents; until
// that path exists no query is made, so no mark is cleared: each stays pending
// and is tried at the next emission call.
void GerenteDocumentos::consultaDataValidadeCertificado(bool) {
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::consultaDataValidadeCertificado - Ini");
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::consultaDataValidadeCertificado - Fim");
}

void GerenteDocumentos::consultaDadosEmpresa(bool) {
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::consultaDadosEmpresa - Ini");
}

void GerenteDocumentos::obtemTabelaCodigosDescricoes() {
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::obtemTabelaCodigosDescricoes - ini");
}

void GerenteDocumentos::consultaTabelaIBPT() {
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::consultaTabelaIBPT - Ini");
}

void GerenteDocumentos::consultaDadosSAT() {
    if (!isConsultaPendente(CONSULTA_SAT)) return;
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::consultaDadosSAT - Ini");
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::consultaDadosSAT - Fim");
}

void GerenteDocumentos::consultaDadosMFE() {
    if (!isConsultaPendente(CONSULTA_MFE)) return;
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::consultaDadosMFE - Ini");
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::consultaDadosMFE - Fim");
}

void GerenteDocumentos::verificaDocumentos() {
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::verificaDocumentos");
    contagemVerificacoes.fetch_add(1);
}

int GerenteDocumentos::imprimeRecibo(DocumentoGeral*) {
    Logger.loga(Log::APP, Log::ERRO, 2, "GerenteDocumentos::imprimeRecibo - nenhuma impressora disponivel");
    return 0;
}

int GerenteDocumentos::imprimeTexto(char*) {
    Logger.loga(Log::APP, Log::ERRO, 2, "GerenteDocumentos::imprimeTexto - nenhuma impressora disponivel");
    return 0;
}

int GerenteDocumentos::abrirGaveta(char*, int pino, int t1, int t2) {
    Logger.loga(Log::APP, Log::ERRO, 2, "GerenteDocumentos::abrirGaveta - nenhuma impressora disponivel pino=%d t1=%d t2=%d",
                pino, t1, t2);
    return 0;
}

GerenteComunica* GerenteDocumentos::enviaListaDocumentos(Fila*, bool, bool, int* pais) {
    Logger.loga(Log::APP, Log::ERRO, 2, "GerenteDocumentos::enviaListaDocumentos - operacao indisponivel nesta versao");
    if (pais) *pais = 0;
    return nullptr;
}
