// The library's exported C interface: each function logs its call, runs the
// lazy start-up, makes one call into the core and keeps the result in its
// buffer. No business logic lives here, and no exception leaves: each body
// runs behind the barrier, which answers the function's failure result.
#include "KovrenaFramework.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <type_traits>

#include "config/configura.h"
#include "config/estado.h"
#include "documents/leitura_entrada.h"
#include "foundation/arquivos.h"
#include "foundation/digitos.h"
#include "foundation/json_xml.h"
#include "foundation/log.h"
#include "foundation/mascara.h"
#include "foundation/mascara_segredos.h"
#include "foundation/texto.h"
#include "service/barreira.h"
#include "service/configuracao_gerente.h"
#include "service/fachada.h"
#include "service/gerenciamento.h"
#include "service/gerente_documentos.h"

namespace {

// Once the process is ending (past the library's exit handlers) or the
// library is being unloaded, its objects may already be gone: every export
// then answers its failure result without touching them or the log.
template <typename Falha, typename Corpo>
auto exporta(const char* funcao, Falha falha, Corpo corpo) noexcept -> decltype(corpo()) {
    if (bibliotecaEncerrada()) {
        if constexpr (std::is_invocable_v<Falha>)
            return falha();
        else
            return falha;
    }
    return barreira(funcao, falha, corpo);
}

// An export's input or reply in the log, masked; masked only when the line
// is written (the whole document would be scanned for a dropped line).
void logaMascarado(const char* rotulo, const char* texto) {
    if (!Logger.registra(Log::INFO, 2)) return;
    Logger.loga(Log::APP, Log::INFO, 2, "%s=%s", rotulo, mascaraSegredos(texto).c_str());
}

// One result buffer per export: a text stays valid until the next call of
// the same export, whatever else the host calls in between.
char* retornoEmiteDocumento = nullptr;
char* retornoEmitir = nullptr;
char* retornoEmiteDocumentoJSON = nullptr;
char* retornoEmiteDocumentoJSONxml = nullptr;   // the XML reply it converted
char* retornoEmiteContingencia = nullptr;
char* retornoEnviaPendentesQuantidade = nullptr;
char* retornoEnviarPendientesCantidad = nullptr;
char* retornoRelatorioPendentes = nullptr;
char* retornoObtemDataHoraUF = nullptr;
char* retornoObtemParametro = nullptr;

// What an empty print argument prints: the reply of the emission or
// Spanish resend call made last, in that call's own buffer.
char** ultimaEmissao = &retornoEmiteDocumento;

const char* const ERRO_XML = "<erro/>";
const char* const ERRO_JSON = "{\"Mensaje\": \"error\"}";

void libera(char** buffer) {
    free(*buffer);
    *buffer = nullptr;
}

// Takes a heap text from the core: the buffer gets its own copy.
void guarda(char** buffer, char* texto) {
    libera(buffer);
    if (texto) *buffer = duplica(texto);
    free(texto);
}

void guardaOuPadrao(char** buffer, char* texto, const char* padrao) {
    if (texto) guarda(buffer, texto);
    else {
        libera(buffer);
        *buffer = duplica(padrao);
    }
}

// Failure result of a function that answers in a result buffer: the buffer
// then holds the error text.
struct TextoDeErro {
    char** buffer;
    const char* texto;
    char* operator()() const noexcept {
        libera(buffer);
        *buffer = duplica(texto);
        return *buffer;
    }
};

const char* ou(const char* s) {
    return s ? s : "(null)";
}

void inicia() {
    iniciaGerenciamentoDocumentos(nullptr, nullptr);
}

void logaConfigura(const char* funcao, const char* parametro, const char* valor) {
    std::string v = mascaraParaLog(valor, Configura::chaveMascarada(parametro), "(null)");
    Logger.loga(Log::APP, Log::INFO, 2, "%s parametro=%s valor=%s", funcao, ou(parametro), v.c_str());
}

// Text of a JSON argument: a text that begins with '{' as given, anything
// else a file to read.
char* argumentoJSON(const char* arg, const char* rotulo) {
    if (!arg) return nullptr;
    if (arg[0] == '{') return duplica(arg);
    char* dados = leArquivoEntrada(arg);
    logaMascarado((std::string("KovrenaFramework_EmiteDocumentoJSON ") + rotulo).c_str(), dados);
    return dados;
}

int imprime(const char* funcao, const char* xmlEntrada, const char* xmlParametros) {
    (void)funcao;
    const char* texto = (xmlEntrada && *xmlEntrada) ? xmlEntrada : *ultimaEmissao;
    return imprimeDocumento(texto, xmlParametros);
}

// The emission behind the emission exports, answering in the caller's buffer.
char* emite(char** buffer, const char* xmlEntrada, const char* xmlParametro) {
    return exporta("KovrenaFramework_EmiteDocumento", TextoDeErro{buffer, ERRO_XML}, [&] {
        libera(buffer);
        ultimaEmissao = buffer;
        inicia();
        verificaEfetuaConsultasKovrena();
        logaMascarado("KovrenaFramework_EmiteDocumento xmlEntrada", xmlEntrada);
        logaMascarado("KovrenaFramework_EmiteDocumento xmlParametro", xmlParametro);
        guardaOuPadrao(buffer, emiteDocumento(xmlEntrada, xmlParametro), ERRO_XML);
        logaMascarado("KovrenaFramework_EmiteDocumento dadosRet", *buffer);
        return *buffer;
    });
}

}  // namespace

extern "C" {

char* KovrenaFramework_EmiteDocumento(const char* xmlEntrada, const char* xmlParametro) {
    return emite(&retornoEmiteDocumento, xmlEntrada, xmlParametro);
}

char* KovrenaFramework_Emitir(const char* jsonEntrada, const char* jsonParametros) {
    return exporta(__func__, TextoDeErro{&retornoEmitir, ERRO_JSON}, [&] {
        libera(&retornoEmitir);
        ultimaEmissao = &retornoEmitir;
        inicia();
        logaMascarado("KovrenaFramework_Emitir jsonEntrada", jsonEntrada);
        logaMascarado("KovrenaFramework_Emitir jsonParametros", jsonParametros);
        verificaEfetuaConsultasKovrena();
        char* r = emiteDocumento(jsonEntrada, jsonParametros);
        if (r) logaMascarado("KovrenaFramework_Emitir dadosRet", r);
        guardaOuPadrao(&retornoEmitir, r, ERRO_JSON);
        return retornoEmitir;
    });
}

const char* KovrenaFramework_EmiteDocumentoJSON(const char* jsonEntrada, const char* jsonParametros) {
    return exporta(__func__, nullptr, [&] {
        libera(&retornoEmiteDocumentoJSON);
        logaMascarado("KovrenaFramework_EmiteDocumentoJSON jsonEntrada", jsonEntrada);
        logaMascarado("KovrenaFramework_EmiteDocumentoJSON jsonParametros", jsonParametros);
        char* doc = argumentoJSON(jsonEntrada, "jsonDocEntrada");
        char* par = argumentoJSON(jsonParametros, "jsonDocParametros");
        char* xmlDoc = converteDocumentoJsonToXml(doc);
        char* xmlPar = converteParametrosJsonToXml(par);
        char* resposta = emite(&retornoEmiteDocumentoJSONxml, xmlDoc, xmlPar);
        retornoEmiteDocumentoJSON = converteDocumentoXmlToJson(resposta);
        logaMascarado("KovrenaFramework_EmiteDocumentoJSON dadosRet", retornoEmiteDocumentoJSON);
        free(doc);
        free(par);
        free(xmlDoc);
        free(xmlPar);
        return retornoEmiteDocumentoJSON;
    });
}

const char* KovrenaFramework_EmiteContingencia(const char* xmlEntrada) {
    return exporta(__func__, TextoDeErro{&retornoEmiteContingencia, ERRO_XML}, [&]() -> const char* {
        logaMascarado("KovrenaFramework_EmiteContingencia xmlEntrada", xmlEntrada);
        if (!xmlEntrada) return nullptr;
        std::string texto = "<Contingencia>";
        // A byte-order mark or declaration inside the wrapper would make it unparsable.
        char* lido = xmlEntrada[0] == '<' ? nullptr : leArquivoEntrada(xmlEntrada);
        char* documento = removeDeclaracaoXML(xmlEntrada[0] == '<' ? xmlEntrada : lido);
        if (documento) texto += documento;
        free(documento);
        free(lido);
        texto += "</Contingencia>";
        std::string parametros = "<ParametrosAdicionais><ImpressaoRecibo>0</ImpressaoRecibo></ParametrosAdicionais>";
        return emite(&retornoEmiteContingencia, texto.c_str(), parametros.c_str());
    });
}

int KovrenaFramework_ImprimeDocumento(const char* xmlEntrada) {
    return exporta(__func__, 0, [&] {
        inicia();
        logaMascarado("KovrenaFramework_ImprimeDocumento xmlEntrada", xmlEntrada);
        return imprime("KovrenaFramework_ImprimeDocumento", xmlEntrada, nullptr);
    });
}

int KovrenaFramework_ImprimeDocumentoEx(const char* xmlEntrada, const char* xmlParametros) {
    return exporta(__func__, 0, [&] {
        inicia();
        logaMascarado("KovrenaFramework_ImprimeDocumentoEx xmlEntrada", xmlEntrada);
        logaMascarado("KovrenaFramework_ImprimeDocumentoEx xmlParametros", xmlParametros);
        return imprime("KovrenaFramework_ImprimeDocumentoEx", xmlEntrada, xmlParametros);
    });
}

int KovrenaFramework_ImprimirDE(const char* xmlEntrada) {
    return exporta(__func__, 0, [&] {
        inicia();
        logaMascarado("KovrenaFramework_ImprimirDE xmlEntrada", xmlEntrada);
        return imprime("KovrenaFramework_ImprimirDE", xmlEntrada, nullptr);
    });
}

int KovrenaFramework_ImprimeTexto(const char* texto) {
    return exporta(__func__, 0, [&] {
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ImprimeTexto - ini texto=%s", ou(texto));
        int r = (texto && *texto) ? gerente.imprimeTexto(texto) : 0;
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ImprimeTexto - fim");
        return r;
    });
}

int KovrenaFramework_AbrirGaveta(unsigned int pino, int tON, int tOFF) {
    return exporta(__func__, 0, [&] {
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_AbrirGaveta - ini pino=%d, tON=%d, tOFF=%d", (int)pino, tON, tOFF);
        ParametrosGaveta p = parametrosGaveta(pino, tON, tOFF);
        int r = gerente.abrirGaveta(nullptr, p.pino, p.tON, p.tOFF);
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_AbrirGaveta - fim");
        return r;
    });
}

int KovrenaFramework_EnviaDocumentosPendentes(void) {
    return exporta(__func__, -1, [&] {
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_EnviaDocumentosPendentes");
        return enviaDocumentosPendentes();
    });
}

int KovrenaFramework_EnviarDocumentosPendientes(void) {
    return exporta(__func__, -1, [&] {
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_EnviarDocumentosPendientes");
        return enviaDocumentosPendentes();
    });
}

const char* KovrenaFramework_EnviaDocumentosPendentesQuantidade(unsigned int quantidade) {
    return exporta(__func__, TextoDeErro{&retornoEnviaPendentesQuantidade, ERRO_XML}, [&] {
        libera(&retornoEnviaPendentesQuantidade);
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_EnviaDocumentosPendentesQuantidade - quantidade=%d", (int)quantidade);
        guardaOuPadrao(&retornoEnviaPendentesQuantidade, enviaDocumentosPendentesQuantidade((int)quantidade), ERRO_XML);
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_EnviaDocumentosPendentesQuantidade dadosRet=%s",
                    retornoEnviaPendentesQuantidade);
        return retornoEnviaPendentesQuantidade;
    });
}

const char* KovrenaFramework_EnviarDocumentosPendientesCantidad(unsigned int cantidad) {
    return exporta(__func__, TextoDeErro{&retornoEnviarPendientesCantidad, ERRO_XML}, [&] {
        libera(&retornoEnviarPendientesCantidad);
        ultimaEmissao = &retornoEnviarPendientesCantidad;
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_EnviarDocumentosPendientesCantidad - cantidad=%d", (int)cantidad);
        guardaOuPadrao(&retornoEnviarPendientesCantidad, enviaDocumentosPendentesQuantidade((int)cantidad), ERRO_XML);
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_EnviarDocumentosPendientesCantidad dadosRet=%s",
                    retornoEnviarPendientesCantidad);
        return retornoEnviarPendientesCantidad;
    });
}

const char* KovrenaFramework_RelatorioPendentes(void) {
    return exporta(__func__, TextoDeErro{&retornoRelatorioPendentes, ERRO_XML}, [&] {
        libera(&retornoRelatorioPendentes);
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_RelatorioPendentes");
        guardaOuPadrao(&retornoRelatorioPendentes, listaPendentes(1), ERRO_XML);
        return retornoRelatorioPendentes;
    });
}

const char* KovrenaFramework_InformePendientes(void) {
    return exporta(__func__, nullptr, [&]() -> const char* {
        static char* retorno = nullptr;
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_InformePendientes");
        libera(&retorno);
        retorno = listaPendentes(2);
        return retorno;
    });
}

const char* KovrenaFramework_RelatorioPendentesErro(void) {
    return exporta(__func__, nullptr, [&]() -> const char* {
        static char* retornarInfo = nullptr;
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_RelatorioPendentesErro");
        libera(&retornarInfo);
        retornarInfo = listaPendentesErro();
        return retornarInfo;
    });
}

int KovrenaFramework_QuantidadeDocumentosPendentesErro(void) {
    return exporta(__func__, 0, [&] {
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_QuantidadeDocumentosPendentesErro");
        return quantidadeDocumentosPendentesErro();
    });
}

int KovrenaFramework_Configura(const char* parametro, const char* valor) {
    return exporta(__func__, 0, [&] {
        inicia();
        logaConfigura("KovrenaFramework_Configura", parametro, valor);
        configuraGerenteDocumentos(parametro, valor);
        return 1;
    });
}

int KovrenaFramework_Configurar(const char* parametro, const char* valor) {
    return exporta(__func__, 0, [&] {
        inicia();
        logaConfigura("KovrenaFramework_Configurar", parametro, valor);
        configuraGerenteDocumentos(parametro, valor);
        return 1;
    });
}

int KovrenaFramework_ConfiguraDados(const char* dadosArquivo) {
    return exporta(__func__, 0, [&] {
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ConfiguraDados dadosArquivo=%s",
                    mascaraDadosConfiguracao(dadosArquivo, Configura::chaveMascarada).c_str());
        return 1;
    });
}

int KovrenaFramework_ConfiguraDiretorio(const char* diretorio) {
    return exporta(__func__, 0, [&] {
        // A first call starts in the folder it names: no log line goes elsewhere.
        iniciaGerenciamentoDocumentosNaBase(diretorio);
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ConfiguraDiretorio diretorio=%s", ou(diretorio));
        return configuraDiretorio(diretorio);
    });
}

int KovrenaFramework_ConfigurarDirectorio(const char* directorio) {
    return exporta(__func__, 0, [&] {
        // A first call starts in the folder it names: no log line goes elsewhere.
        iniciaGerenciamentoDocumentosNaBase(directorio);
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ConfigurarDirectorio directorio=%s", ou(directorio));
        return configuraDiretorio(directorio);
    });
}

int KovrenaFramework_ConfiguraKovrena(const char* CNPJ, const char* chaveAcesso, const char* chaveParceiro) {
    return exporta(__func__, 0, [&] {
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ConfiguraKovrena CNPJ=%s", ou(CNPJ));
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ConfiguraKovrena chaveAcesso=[%s]",
                    mascaraParaLog(chaveAcesso, true, "(null)").c_str());
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ConfiguraKovrena chaveParceiro=[%s]",
                    mascaraParaLog(chaveParceiro, true, "(null)").c_str());
        configuraCredenciaisBR(CNPJ, chaveAcesso, chaveParceiro);
        return 1;
    });
}

int KovrenaFramework_ConfigurarKovrena(const char* RUC, const char* codIntegracion, const char* claveAcceso,
                                      const char* clavePartner) {
    return exporta(__func__, 0, [&] {
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ConfigurarKovrena RUC=%s", ou(RUC));
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ConfigurarKovrena codIntegracion=%s", ou(codIntegracion));
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ConfigurarKovrena claveAcceso=[%s]",
                    mascaraParaLog(claveAcceso, true, "(null)").c_str());
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ConfigurarKovrena clavePartner=[%s]",
                    mascaraParaLog(clavePartner, true, "(null)").c_str());
        configuraCredenciaisPY(RUC, codIntegracion, claveAcceso, clavePartner);
        return 1;
    });
}

int KovrenaFramework_ConfiguraSAT(const char* codigoAtivacao, const char* cnpjSoftwareHouse,
                                  const char* assinaturaSoftwareHouse) {
    return exporta(__func__, 0, [&] {
        inicia();
        configuraDispositivo(0, codigoAtivacao, cnpjSoftwareHouse, assinaturaSoftwareHouse);
        return 1;
    });
}

int KovrenaFramework_ConfiguraMFE(const char* codigoAtivacao, const char* cnpjSoftwareHouse,
                                  const char* assinaturaSoftwareHouse) {
    return exporta(__func__, 0, [&] {
        inicia();
        configuraDispositivo(1, codigoAtivacao, cnpjSoftwareHouse, assinaturaSoftwareHouse);
        return 1;
    });
}

int KovrenaFramework_ConfiguraUF(void) {
    return exporta(__func__, 0, [&] { return 1; });
}

int KovrenaFramework_AmbienteEmissao(unsigned int valor) {
    return exporta(__func__, 0, [&] {
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_AmbienteEmissao valor=%d", (int)valor);
        modoHomologacao((int)valor);
        return 1;
    });
}

int KovrenaFramework_AmbienteEmision(unsigned int ambiente) {
    return exporta(__func__, 0, [&] {
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_AmbienteEmision ambiente=%d", (int)ambiente);
        modoHomologacao((int)ambiente);
        return 1;
    });
}

int KovrenaFramework_InsereParametrosEmissao(int UF, int idToken, const char* CSC, int contingencia,
                                             const char* consultaQRcode, const char* consultaChave) {
    return exporta(__func__, 0, [&] {
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_InsereParametrosEmissao UF=[%d]", UF);
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_InsereParametrosEmissao idToken=[%d]", idToken);
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_InsereParametrosEmissao CSC=[%s]",
                    mascaraParaLog(CSC, true, "(null)").c_str());
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_InsereParametrosEmissao contingencia=[%d]", contingencia);
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_InsereParametrosEmissao consultaQRcode=[%s]", ou(consultaQRcode));
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_InsereParametrosEmissao consultaChave=[%s]", ou(consultaChave));
        configuraTipoContingencia(contingencia);
        return 1;
    });
}

const char* KovrenaFramework_ObtemDataHoraUF(int cUF, unsigned int aplicar) {
    return exporta(__func__, TextoDeErro{&retornoObtemDataHoraUF, ERRO_XML}, [&] {
        libera(&retornoObtemDataHoraUF);
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ObtemDataHoraUF aplicar=%d", (int)aplicar);
        verificaEfetuaConsultasKovrena();
        char* r = obtemDataHoraUF(cUF, (int)aplicar);
        if (r) Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ObtemDataHoraUF dadosRet=%s", r);
        guardaOuPadrao(&retornoObtemDataHoraUF, r, ERRO_XML);
        return retornoObtemDataHoraUF;
    });
}

const char* KovrenaFramework_ObtemParametro(unsigned int identificador) {
    return exporta(__func__, nullptr, [&]() -> const char* {
        libera(&retornoObtemParametro);
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ObtemParametro - ini identificadorParametro=%d", (int)identificador);
        char* r = nullptr;
        switch (identificador) {
            case 1:
                verificaEfetuaConsultasKovrena();
                r = obtemDataValidadeCertificado();
                break;
            case 2: r = obtemModeloImpressora(); break;
            case 3: r = obtemVersaoFirmwareImpressora(); break;
            case 4: r = obtemStatusImpressora(); break;
            case 5: r = obtemNomeFabricanteImpressora(); break;
            default:
                retornoObtemParametro = duplica(ERRO_XML);
                Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ObtemParametro - fim");
                return retornoObtemParametro;
        }
        guarda(&retornoObtemParametro, r);
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ObtemParametro - fim");
        return retornoObtemParametro;
    });
}

const char* KovrenaFramework_Alertas(void) {
    return exporta(__func__, nullptr, [&]() -> const char* {
        static char* retorno = nullptr;
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_Alertas");
        libera(&retorno);
        retorno = alertasXML();
        return retorno;
    });
}

const char* KovrenaFramework_Log(void) {
    return exporta(__func__, nullptr, [&] { return (const char*)Logger.conteudoLog(); });
}

int KovrenaFramework_Servico(void) {
    return exporta(__func__, 0, [&] { return servicoImpressao.load() > 0 ? 1 : 0; });
}

int KovrenaFramework_Versao(void) {
    return exporta(__func__, 0, [&] {
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_Versao");
        return VersaoFrameworkInt();
    });
}

int KovrenaFramework_Version(void) {
    return exporta(__func__, 0, [&] { return VersaoFrameworkInt(); });
}

int KovrenaFramework_ObtemUltimoSequencialNFCe(int serie) {
    return exporta(__func__, 0, [&] {
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ObtemUltimoSequencialNFCe serie=%d", serie);
        if (serie <= 0) return 0;
        return obtemUltimoSequencialNFCeEmitido(nullptr, 0, serie);
    });
}

namespace {
bool argumentosDFe(const char* cnpj, const char* tpFoc, int serie) {
    return cnpj && strlen(cnpj) == 14 && serie > 0 && tpFoc && strncmp(tpFoc, "NFCe", 4) == 0;
}
}  // namespace

int KovrenaFramework_ObtemUltimoSequencialDFe(const char* cnpj, unsigned int tpAmb, const char* tpFoc, int serie) {
    return exporta(__func__, 0, [&] {
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2, "KovrenaFramework_ObtemUltimoSequencialDFe cnpj=%s, tpAmb=%d, tpFoc=%s, serie=%d",
                    ou(cnpj), (int)tpAmb, ou(tpFoc), serie);
        if (!argumentosDFe(cnpj, tpFoc, serie)) return 0;
        return obtemUltimoSequencialNFCeEmitido(cnpj, (int)tpAmb, serie);
    });
}

int KovrenaFramework_DefineSequencialDFe(const char* cnpj, unsigned int tpAmb, const char* tpFoc, int serie,
                                         unsigned int sequencial) {
    return exporta(__func__, 0, [&] {
        inicia();
        Logger.loga(Log::APP, Log::INFO, 2,
                    "KovrenaFramework_DefineSequencialDFe cnpj=%s, tpAmb=%d, tpFoc=%s, serie=%d, sequencial=%d", ou(cnpj),
                    (int)tpAmb, ou(tpFoc), serie, (int)sequencial);
        // 0 means "stored": a refused argument must not read as one.
        if (!argumentosDFe(cnpj, tpFoc, serie)) return 1;
        return defineSequencialNFCeEmitir(cnpj, (int)tpAmb, serie, (int)sequencial);
    });
}

int KovrenaFramework_ArquivoSistema(const char* nomeArquivo, const char* conteudo) {
    return exporta(__func__, 0, [&] { return gravaArquivoSistema(nomeArquivo, conteudo); });
}

}  // extern "C"
