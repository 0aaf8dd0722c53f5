#ifndef KOVRENA_SERVICE_FACHADA_H
#define KOVRENA_SERVICE_FACHADA_H

#include <memory>
#include <string>
#include <vector>

class DocumentoXML;

// The core operations behind the exported functions. Heap texts belong to
// the caller. Operations whose subsystem is not part of this build answer
// their failure result (NULL, 0 or -1) and log the call.

// The reply of an emission that leaves the process (export, command port):
// the service's answers it relays carry no secret.
char* emiteDocumento(const char* entrada, const char* parametros);
// The library's own cloud queries (company data, certificate, state time,
// tables): the reply keeps the service's answer whole, certificate and CSC
// included, for the state object to store; it never leaves the process.
char* emiteConsultaInterna(const char* requisicao);
// The cause of an input emiteDocumento refuses before anything is built or
// sent (not XML nor JSON nor a readable file, malformed XML with its line
// and column, no known document kind, an Envio or NFe of no known model);
// "" for one it takes. argumento is what the host passed, documento what
// was read from it (the same pointer when nothing was read).
std::string motivoEntradaRecusada(const char* argumento, const char* documento);
// The same; for an input it takes that is XML read at the first try, *analise
// gets that reading (the text and its tree), so that it is not parsed again;
// otherwise *analise is left empty.
std::string motivoEntradaRecusada(const char* argumento, const char* documento,
                                  std::unique_ptr<DocumentoXML>* analise);
// The Paraguayan road (Emitir): a JSON request is read as UTF-8, or as
// Latin-1 where it is not; one that is no JSON or no document is answered
// {"Encabezado": {"CodMensaje": "999", "DescMensaje": <cause in Spanish>},
// "ListadoDocumentos": []}. Other texts go to emiteDocumento.
char* emiteDocumentoPY(const char* entrada, const char* parametros);
// The JSON request of that road as UTF-8 in texto; false, with the cause in
// Spanish, when it is no JSON or its EnvioPY is no object.
bool lePedidoPY(const char* documento, std::string& texto, std::string& causa);
int imprimeDocumento(const char* texto, const char* parametros);
// The receipts a Paraguayan reply lists (each object of its
// ListadoDocumentos, as compact JSON); false for a text that is no such
// reply.
bool recibosRespostaPY(const char* texto, std::vector<std::string>* recibos);

char* converteDocumentoJsonToXml(char* json);
char* converteParametrosJsonToXml(char* json);
char* converteDocumentoXmlToJson(char* xml);

// Cash-drawer pulse as the host asked it: all zero opens pin 0 for 10 and 5;
// otherwise the off time is at least the on time.
struct ParametrosGaveta {
    int pino;
    int tON;
    int tOFF;
};
ParametrosGaveta parametrosGaveta(unsigned int pino, int tON, int tOFF);

int enviaDocumentosPendentes();
char* enviaDocumentosPendentesQuantidade(int quantidade);
char* listaPendentes(int formato);
char* listaPendentesErro();
int quantidadeDocumentosPendentesErro();

char* obtemDataHoraUF(int cUF, int aplicar);
char* obtemDataValidadeCertificado();
char* obtemModeloImpressora();
char* obtemVersaoFirmwareImpressora();
char* obtemStatusImpressora();
char* obtemNomeFabricanteImpressora();
char* alertasXML();
// Writes the host's text to the file it names: 1 when at least one byte was
// written, 0 otherwise (also for a "$BASEDIR"/"$APPDIR" name whose directory
// is not known yet).
int gravaArquivoSistema(const char* nome, const char* dados);

int obtemUltimoSequencialNFCeEmitido(const char* cnpj, int ambiente, int serie);
int defineSequencialNFCeEmitir(const char* cnpj, int ambiente, int serie, int numero);

#endif
