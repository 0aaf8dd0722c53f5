#ifndef KOVRENA_SERVICE_GERENCIAMENTO_H
#define KOVRENA_SERVICE_GERENCIAMENTO_H

#include "printing/sinais_servico.h"

class ImprimeDocumento;
class Configura;
class ControleContingencia;

// The housekeeping thread, 0 when none.
extern unsigned long thGerencia;
// The single contingency window, created by start-up and dropped by shutdown
// (the manager keeps using the old one until the next start-up replaces it).
extern ControleContingencia* contextoControleContingencia;

// Lazy start-up (once, or again after a shutdown); every call ends with the
// tax-calculator check. Always 0.
long iniciaGerenciamentoDocumentos(ImprimeDocumento* impressao, Configura* configuracao);
// As iniciaGerenciamentoDocumentos, but a start-up it runs takes diretorio
// (when not empty and it can be made) as the base directory instead of the
// stored one; a started library is left as it is.
long iniciaGerenciamentoDocumentosNaBase(const char* diretorio);
// Stops the housekeeping thread and marks the directories to be derived
// again by the next start-up.
void finalizaGerenciamentoDocumentos();
// True once the process is ending (exit handlers) or the library is being
// unloaded: the threads are stopped and nothing starts again.
bool bibliotecaEncerrada();
void* ThreadGerenciaDocumentos(void* argumento);
// At each start and on the housekeeping's first tick of each local day: the
// error folder purged by "MAX_DIAS_DOC_ERRO" (what is still owed stays, told
// in the alerts) and each pending folder's outbox by "MAX_DIAS_AUTORIZADOS".
void limpaPastas();

// The CA file of "WS_ARQUIVO_CA" for every HTTPS request (none: the system's).
void aplicaArquivoCA();

// Deferred cloud queries before an emission.
void verificaEfetuaConsultasKovrena();

// Tax-calculator service check and its local Java archive.
void verificaCalculadoraDeTributosSobreConsumo();
bool verificarStatusServicoOnlineAPI_CalculadoraDeTributosSobreConsumo(const char* url, bool aguardarInicio);
bool existeArquivoLocalJarAPI_CalculadoraDeTributosSobreConsumo();
// Starts "java -jar <archive>" from the search path; true when it started.
bool iniciarArquivoLocalJarAPI_CalculadoraDeTributosSobreConsumo();
// Reaps the Java processes started above that have ended (each housekeeping
// tick and shutdown); never waits and never touches the host's own children.
void recolheProcessosJava();

// The diagnostic dump, piece by piece.
void logLocale();
void logConfiguracaoDiretorios();
void logPropriedadesArquivosDB();
void logRegistrosEmpresasBD();
void logRegistrosControleSequencialBD();
void gravaLogDiagnostico();

#endif
