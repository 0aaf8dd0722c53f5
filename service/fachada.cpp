#include "service/fachada.h"

#include <stdlib.h>

#include "foundation/json_xml.h"
#include "foundation/log.h"

namespace {
void indisponivel(const char* operacao) {
    Logger.loga(Log::APP, Log::ERRO, 2, "%s - operacao indisponivel nesta versao", operacao);
}
}  // namespace

// The emission path (packet, command, manager) is not in this build: no
// document is emitted and the caller gets its fallback.
char* emiteDocumento(char*, char*) {
    indisponivel("emiteDocumento");
    return nullptr;
}

int imprimeDocumento(char* texto, char*) {
    Logger.loga(Log::APP, Log::INFO, 2, "imprimeDocumento - iniciando");
    if (texto) indisponivel("imprimeDocumento");
    Logger.loga(Log::APP, Log::INFO, 2, "imprimeDocumento - retornando %d", 0);
    return 0;
}

char* converteDocumentoJsonToXml(char* json) {
    return json ? parseJSONtoXML(json) : nullptr;
}

char* converteParametrosJsonToXml(char* json) {
    return json ? parseJSONtoXML(json) : nullptr;
}

char* converteDocumentoXmlToJson(char* xml) {
    return xml ? parseXMLtoJSON(xml) : nullptr;
}

ParametrosGaveta parametrosGaveta(unsigned int pino, int tON, int tOFF) {
    if (pino == 0 && tON == 0 && tOFF == 0) return {0, 10, 5};
    return {(int)pino, tON, tOFF < tON ? tON : tOFF};
}

int enviaDocumentosPendentes() {
    indisponivel("enviaDocumentosPendentes");
    return -1;
}

char* enviaDocumentosPendentesQuantidade(int) {
    indisponivel("enviaDocumentosPendentesQuantidade");
    return nullptr;
}

char* listaPendentes(int) {
    indisponivel("listaPendentes");
    return nullptr;
}

char* listaPendentesErro() {
    indisponivel("listaPendentesErro");
    return nullptr;
}

int quantidadeDocumentosPendentesErro() {
    indisponivel("quantidadeDocumentosPendentesErro");
    return 0;
}

char* obtemDataHoraUF(int, int) {
    indisponivel("obtemDataHoraUF");
    return nullptr;
}

char* obtemDataValidadeCertificado() {
    indisponivel("obtemDataValidadeCertificado");
    return nullptr;
}

char* obtemModeloImpressora() {
    indisponivel("obtemModeloImpressora");
    return nullptr;
}

char* obtemVersaoFirmwareImpressora() {
    indisponivel("obtemVersaoFirmwareImpressora");
    return nullptr;
}

char* obtemStatusImpressora() {
    indisponivel("obtemStatusImpressora");
    return nullptr;
}

char* obtemNomeFabricanteImpressora() {
    indisponivel("obtemNomeFabricanteImpressora");
    return nullptr;
}

char* alertasXML() {
    indisponivel("alertasXML");
    return nullptr;
}

int obtemUltimoSequencialNFCeEmitido(char*, int, int) {
    indisponivel("obtemUltimoSequencialNFCeEmitido");
    return 0;
}

int defineSequencialNFCeEmitir(char*, int, int, int) {
    indisponivel("defineSequencialNFCeEmitir");
    return 0;
}
