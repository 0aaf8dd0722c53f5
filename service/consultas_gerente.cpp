// The manager's deferred cloud queries and the two pass-through queries of
// the C facade. Each deferred query takes its mark as it starts: a mark that
// a configuration change sets again while the query runs then survives, and
// the mark is put back when the query failed, so the next emission call asks
// again.
#include <mutex>

#include "config/estado.h"
#include "foundation/log.h"
#include "service/gerenciamento.h"
#include "service/gerente_documentos.h"

void GerenteDocumentos::verificaConsultas() {
    verificaEfetuaConsultasKovrena();
}

bool GerenteDocumentos::tomaConsultaPendente(int bit) {
    const unsigned int mascara = 1u << ((unsigned int)bit % 32u);
    return (consultasPendentes.fetch_and(~mascara) & mascara) != 0;
}

void GerenteDocumentos::consultaDataValidadeCertificado(bool forcar, RegistroConsultas* registro) {
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::consultaDataValidadeCertificado - Ini");
    // One attempt clears it, answered or not.
    tomaConsultaPendente(CONSULTA_CERTIFICADO);
    geral.verificaBuscaDataExpiracaoCertificado(forcar, registro);
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::consultaDataValidadeCertificado - Fim");
}

void GerenteDocumentos::consultaDadosEmpresa(bool forcar, RegistroConsultas* registro) {
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::consultaDadosEmpresa - Ini");
    const bool marcada = tomaConsultaPendente(CONSULTA_EMPRESA);
    bool respondida = geral.consultarCadastroEmpresaBR(forcar, registro);
    if (geral.consultarCadastroEmpresaPY(registro)) respondida = true;
    if (!respondida && marcada) setConsultasPendentes(CONSULTA_EMPRESA);
}

void GerenteDocumentos::obtemTabelaCodigosDescricoes() {
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::obtemTabelaCodigosDescricoes - ini");
    const bool marcada = tomaConsultaPendente(CONSULTA_TABELAS);
    if (!geral.obtemTabelaCodigosDescricoes() && marcada) setConsultasPendentes(CONSULTA_TABELAS);
}

// Put back while an earlier refresh still runs, so the next emission call
// asks again.
void GerenteDocumentos::consultaTabelaIBPT() {
    if (!tomaConsultaPendente(CONSULTA_IBPT)) return;
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::consultaTabelaIBPT - Ini");
    if (!geral.verificarObterTabelaIBPT()) setConsultasPendentes(CONSULTA_IBPT);
}

void GerenteDocumentos::consultaDadosSAT() {
    if (!tomaConsultaPendente(CONSULTA_SAT)) return;
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::consultaDadosSAT - Ini");
    {
        // Never while another thread's sale talks to the device.
        std::lock_guard<std::mutex> b(mtxEmissao);
        geral.consultarSAT();
    }
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::consultaDadosSAT - Fim");
}

void GerenteDocumentos::consultaDadosMFE() {
    if (!tomaConsultaPendente(CONSULTA_MFE)) return;
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::consultaDadosMFE - Ini");
    {
        std::lock_guard<std::mutex> b(mtxEmissao);
        geral.consultarMFE();
    }
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::consultaDadosMFE - Fim");
}

char* GerenteDocumentos::obtemDataHoraUF(int cUF) {
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::obtemDataHoraUF - ini");
    return geral.obtemDataHoraUF(cUF);
}

char* GerenteDocumentos::obtemDataValidadeCertificado() {
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::obtemDataValidadeCertificado - ini");
    return geral.obtemDataCertificadoEmissao();
}
