#include "service/fachada.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <libxml/tree.h>

#include <nlohmann/json.hpp>

#include "config/alertas.h"
#include "config/estado.h"
#include "documents/documento_recibo.h"
#include "documents/leitura_entrada.h"
#include "foundation/ambiente.h"
#include "foundation/arquivos.h"
#include "foundation/doc_xml.h"
#include "foundation/documento_json.h"
#include "foundation/documento_xml.h"
#include "foundation/falhas.h"
#include "foundation/json_xml.h"
#include "foundation/log.h"
#include "foundation/mascara_segredos.h"
#include "foundation/texto.h"
#include "foundation/xml.h"
#include "foundation/xml_malformado.h"
#include "ledger/arquivos_proprios.h"
#include "service/documento_generico.h"
#include "service/execucao_comando.h"
#include "service/gerente_documentos.h"
#include "service/pacote_documento_envio.h"
#include "service/respostas_consulta.h"

// A document or parameters argument: the text itself, or the content of the
// file it names when it begins with none of '<', '{' and '['. *lido holds
// what was read (caller frees).
namespace {
const char* argumentoOuArquivo(const char* argumento, char** lido, const char* rotulo) {
    *lido = nullptr;
    if (!argumento || argumento[0] == '<' || argumento[0] == '{' || argumento[0] == '[') return argumento;
    *lido = leArquivoEntrada(argumento);
    if (!*lido) {
        Logger.loga(Log::APP, Log::INFO, 2, "emiteDocumento - %s nao e arquivo legivel, usado como texto", rotulo);
        return argumento;
    }
    if (Logger.registra(Log::INFO, 2)) {   // masked only for a line that is written
        std::string m = mascaraSegredos(*lido);
        Logger.loga(Log::APP, Log::INFO, 2, "emiteDocumento %s=%s", rotulo, m.c_str());
    }
    return *lido;
}
// Why the argument, which is neither a document nor a file that could be
// read, could not be read as a file.
std::string motivoArquivoIlegivel(const char* caminho) {
    char* traduzido = caminho_traduzido(caminho);
    std::string r;
    struct stat st;
    if (!traduzido) {
        r = "nome de arquivo inválido";
    } else if (stat(traduzido, &st) != 0) {
        r = causaSistema(errno);
    } else if (!S_ISREG(st.st_mode)) {
        r = "não é um arquivo comum";
    } else if ((size_t)st.st_size > TAMANHO_MAXIMO_ENTRADA) {
        r = "maior que o limite de " + std::to_string(TAMANHO_MAXIMO_ENTRADA) + " bytes";
    } else {
        int fd = open(traduzido, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        r = fd < 0 ? causaSistema(errno) : "ilegível";
        if (fd >= 0) close(fd);
    }
    free(traduzido);
    return r;
}

// The same, for a Paraguayan reply.
std::string motivoArquivoIlegivelPY(const char* caminho) {
    char* traduzido = caminho_traduzido(caminho);
    std::string r;
    struct stat st;
    if (!traduzido) {
        r = "nombre de archivo no válido";
    } else if (stat(traduzido, &st) != 0) {
        r = errno == ENOENT || errno == ENOTDIR ? "el archivo no existe"
            : errno == EACCES                   ? "sin permiso de lectura"
                                                : "no se pudo leer el archivo (errno " + std::to_string(errno) + ")";
    } else if (!S_ISREG(st.st_mode)) {
        r = "no es un archivo común";
    } else if ((size_t)st.st_size > TAMANHO_MAXIMO_ENTRADA) {
        r = "mayor que el límite de " + std::to_string(TAMANHO_MAXIMO_ENTRADA) + " bytes";
    } else {
        r = "no se pudo leer el archivo";
    }
    free(traduzido);
    return r;
}

// The first characters of a host text, for a message (whole characters).
std::string inicioTexto(const char* texto) {
    std::string t = comoUTF8(texto, texto + strnlen(texto, 200));
    if (t.size() <= 80) return t;
    size_t fim = 80;
    while (fim > 0 && ((unsigned char)t[fim] & 0xC0) == 0x80) fim--;
    return t.substr(0, fim) + "...";
}

// Why a well-formed XML document is of no kind the library emits; "" when
// it is of a known kind (the detection's own rules decide).
// analise: the parse of documento when the caller has it (not taken).
std::string motivoTipoDesconhecido(const char* documento, DocumentoXML* analise) {
    DocumentoGenerico detecta;
    if (detecta.tipoDocumento(documento, analise) != DOC_INDEFINIDO) return std::string();
    xmlDocPtr proprio = analise ? nullptr : leDocumentoXml(documento);
    xmlDocPtr doc = analise ? analise->docXML() : proprio;
    xmlNodePtr raiz = doc ? xmlDocGetRootElement(doc) : nullptr;
    std::string r;
    if (raiz && strcmp((const char*)raiz->name, "Contingencia") == 0) {
        raiz = xmlFirstElementChild(raiz);
        if (!raiz) r = "Contingencia sem documento dentro (arquivo ausente ou vazio?)";
    }
    if (r.empty() && raiz && strcmp((const char*)raiz->name, "Envio") == 0) {
        xmlNodePtr modelo = xmlProcuraElementoRecursivo(raiz, "ModeloDocumento");
        const std::string m = xmlTextoDoNo(modelo);
        if (!modelo) {
            r = "Envio sem ModeloDocumento: informe NFCe, NFe ou NFSe";
        } else if (m == "NFCe" || m == "NFe") {
            xmlNodePtr mod = xmlProcuraElementoEmGrupo(raiz, "ide", "mod");
            if (!mod)
                r = "Envio de ModeloDocumento " + m + " sem ide/mod: informe mod " + (m == "NFCe" ? "65" : "55") +
                    " (65 NFC-e, 55 NF-e)";
            else
                r = "Envio de ModeloDocumento " + m + " com ide/mod [" + xmlTextoDoNo(mod) +
                    "] desconhecido: o modelo é 65 (NFC-e) ou 55 (NF-e)";
        } else {
            r = "Envio com ModeloDocumento [" + m + "] desconhecido: informe NFCe, NFe ou NFSe";
        }
    } else if (r.empty() && raiz && strcmp((const char*)raiz->name, "NFe") == 0) {
        xmlNodePtr mod = xmlProcuraElementoEmGrupo(raiz, "ide", "mod");
        r = mod ? "NFe com ide/mod [" + xmlTextoDoNo(mod) +
                      "] desconhecido: o modelo é 65 (NFC-e) ou 55 (NF-e)"
                : std::string("NFe sem ide/mod: informe 65 (NFC-e) ou 55 (NF-e)");
    } else if (r.empty() && raiz) {
        r = std::string("tipo de documento desconhecido: elemento raiz <") + (const char*)raiz->name +
            "> (a biblioteca emite Envio, NFe, CFe, CFeCanc, EnvioEvento, DescartarDocumento, Inutilizacao, "
            "Consulta, ConsultaEmpresa e os pedidos JSON do Paraguai)";
    } else if (r.empty()) {
        r = "documento sem elemento raiz";
    }
    if (proprio) xmlFreeDoc(proprio);
    return r;
}

}  // namespace

std::string motivoEntradaRecusada(const char* argumento, const char* documento) {
    return motivoEntradaRecusada(argumento, documento, nullptr);
}

std::string motivoEntradaRecusada(const char* argumento, const char* documento,
                                  std::unique_ptr<DocumentoXML>* analise) {
    if (analise) analise->reset();
    if (documento[0] == '{' || documento[0] == '[') return std::string();   // the JSON road answers for itself
    if (documento[0] != '<') {
        if (documento != argumento) return "o arquivo lido não começa por <, { ou [: não é XML nem JSON";
        return "o documento não é XML nem JSON (não começa por <, { ou [) e não há arquivo legível com "
               "esse nome: [" + inicioTexto(argumento) + "] (" + motivoArquivoIlegivel(argumento) + ")";
    }
    // The usual input reads at the first try: that one reading answers
    // whether it is well-formed, tells its kind and is the emission's.
    std::unique_ptr<DocumentoXML> lido;
    if (xmlDocPtr doc = leDocumentoXmlBemFormado(documento)) {
        lido.reset(new DocumentoXML());
        if (!lido->tomaDocumento(duplica(documento), doc)) lido.reset();
    }
    if (!lido) {
        // Too large is not malformed: the host is told the bound and the size.
        const size_t tamanho = strlen(documento);
        if (tamanho > TAMANHO_MAXIMO_XML)
            return "documento grande demais: " + std::to_string(tamanho) + " bytes, acima do limite de " +
                   std::to_string(TAMANHO_MAXIMO_XML) + " bytes (10 MB) que a biblioteca lê; divida-o em lotes menores";
        const std::string malformado = falhaXmlMalformado(documento);
        if (!malformado.empty()) return "XML malformado: " + malformado;
    }
    std::string r = motivoTipoDesconhecido(documento, lido.get());
    if (r.empty() && analise) *analise = std::move(lido);
    return r;
}

namespace {

// The reply to a refused input: the reply message with code 999 and the
// cause; nothing was built, numbered or sent.
char* recusaEntrada(const std::string& motivo) {
    Logger.loga(Log::APP, Log::ERRO, 0, "emiteDocumento - entrada recusada: %s", motivo.c_str());
    const std::string r = "<MensagemItem><Codigo>999</Codigo><Descricao>Entrada recusada: " + textoParaXML(motivo) +
                          "</Descricao></MensagemItem>";
    return duplica(r.c_str());
}

// A request the Paraguayan road cannot take, answered in its reply shape
// and in Spanish; the log has the same text.
char* recusaPY(const std::string& mensagem) {
    Logger.loga(Log::APP, Log::ERRO, 0, "emiteDocumentoPY - %s", mensagem.c_str());
    nlohmann::ordered_json r;
    r["Encabezado"] = {{"CodMensaje", "999"}, {"DescMensaje", mensagem}};
    r["ListadoDocumentos"] = nlohmann::ordered_json::array();
    return duplica(r.dump().c_str());
}

char* emite(const char* entrada, const char* parametros, bool interna) {
    PacoteDocumentoEnvio pacote;
    pacote.execucaoComando()->respostaInterna = interna;
    if (parametros && !*parametros) parametros = nullptr;
    char* lidoDoc = nullptr;
    char* lidoPar = nullptr;
    const char* documento = argumentoOuArquivo(entrada, &lidoDoc, "dadosArquivoXML");
    const char* par = argumentoOuArquivo(parametros, &lidoPar, "dadosArquivoParametros");
    char* resultado = nullptr;
    if (!documento)
        Logger.loga(Log::APP, Log::ERRO, 0, "emiteDocumento - documento NULL: nada a emitir");
    std::unique_ptr<DocumentoXML> analise;
    std::string recusa = documento ? motivoEntradaRecusada(entrada, documento, &analise) : std::string();
    if (!recusa.empty()) {
        resultado = recusaEntrada(recusa);
    } else if (documento) {
        char* normalizado = nullptr;
        if (documento[0] == '<') normalizeXML(&normalizado, documento);
        // The check's parse is the emission's when normalising changed nothing.
        if (normalizado && strcmp(normalizado, documento) != 0) analise.reset();
        char* copiaPar = par ? duplica(par) : nullptr;
        pacote.insereDocumento(normalizado ? normalizado : documento, copiaPar, analise.release());
        pacote.processa();
        resultado = pacote.retorno();
        free(copiaPar);
        free(normalizado);
    }
    free(lidoDoc);
    free(lidoPar);
    return resultado;
}
}  // namespace

char* emiteDocumento(const char* entrada, const char* parametros) {
    return emite(entrada, parametros, false);
}

char* emiteConsultaInterna(const char* requisicao) {
    return emite(requisicao, nullptr, true);
}

bool lePedidoPY(const char* documento, std::string& texto, std::string& causa) {
    causa.clear();
    // Bytes that are not UTF-8 are Latin-1, as the interface promises.
    texto = documento ? comoUTF8(documento, documento + strlen(documento)) : std::string();
    try {
        nlohmann::json j = nlohmann::json::parse(texto);
        if (j.is_object() && j.contains("EnvioPY") && !j["EnvioPY"].is_object())
            causa = "EnvioPY debe ser un objeto con los grupos del DE (IdDocumento, Emisor, Receptor, DatosItem, "
                    "Totales...).";
    } catch (const nlohmann::json::parse_error& e) {
        size_t linha = 1, coluna = 1;
        for (size_t i = 0; i + 1 < e.byte && i < texto.size(); i++) {
            if (texto[i] == '\n') {
                linha++;
                coluna = 1;
            } else if (((unsigned char)texto[i] & 0xC0) != 0x80) {
                coluna++;
            }
        }
        causa = "La solicitud no es un JSON válido: error de sintaxis en la línea " + std::to_string(linha) +
                ", columna " + std::to_string(coluna) + ".";
    } catch (const nlohmann::json::out_of_range& e) {
        // A number past what a double holds (1e400): the grammar allows it,
        // no field of a DE can carry it.
        const std::string que = e.what();
        const size_t a = que.find('\''), b = que.rfind('\'');
        const std::string numero = a != std::string::npos && b > a ? " " + que.substr(a + 1, b - a - 1) : "";
        causa = "La solicitud no es un JSON válido: el número" + numero +
                " está fuera del rango representable; corrija el valor.";
    } catch (const nlohmann::json::exception&) {
        causa = "La solicitud no es un JSON válido.";
    }
    return causa.empty();
}

char* emiteDocumentoPY(const char* entrada, const char* parametros) {
    char* lido = nullptr;
    const char* documento = argumentoOuArquivo(entrada, &lido, "dadosArquivoXML");
    if (!documento || (documento[0] != '{' && documento[0] != '[')) {
        // XML of a kind the library emits takes its own road; anything else
        // is refused here, in Spanish, not on the Brazilian one.
        std::string causa;
        if (!documento) {
            // No argument at all: the fallback answer of the export.
        } else if (!*documento) {
            causa = "La solicitud está vacía: envíe el JSON del documento (un objeto con EnvioPY) o la ruta de un "
                    "archivo que lo contenga.";
        } else if (documento != entrada) {
            if (documento[0] != '<')
                causa = "El archivo " + inicioTexto(entrada) +
                        " no contiene un JSON: se espera un objeto con EnvioPY.";
        } else if (documento[0] != '<') {
            causa = "La solicitud no es un JSON (no empieza por { o [) ni la ruta de un archivo legible: [" +
                    inicioTexto(entrada) + "] (" + motivoArquivoIlegivelPY(entrada) +
                    "). Se espera un objeto con EnvioPY.";
        }
        if (documento && causa.empty() && !motivoEntradaRecusada(entrada, documento).empty())
            causa = "La solicitud no es un JSON ni un documento XML que la biblioteca emita: se espera un objeto "
                    "con EnvioPY.";
        char* r = causa.empty() ? emiteDocumento(documento, parametros) : recusaPY(causa);
        free(lido);
        return r;
    }
    std::string texto, causa;
    bool aceito = lePedidoPY(documento, texto, causa);
    free(lido);
    if (!aceito) return recusaPY(causa);
    char* r = emiteDocumento(texto.c_str(), parametros);
    if (!r && tipoDocumentoJSON(texto.c_str()) == DOC_INDEFINIDO)
        r = recusaPY("La solicitud JSON no es un documento que la biblioteca emita: se espera un objeto con "
                     "EnvioPY.");
    return r;
}

bool recibosRespostaPY(const char* texto, std::vector<std::string>* recibos) {
    recibos->clear();
    if (!texto || *texto != '{' || !DocumentoJSON::aninhamentoAceitavel(texto)) return false;
    const nlohmann::json j = nlohmann::json::parse(texto, nullptr, false);
    if (!j.is_object() || !j.contains("Encabezado") || !j.contains("ListadoDocumentos") ||
        !j["ListadoDocumentos"].is_array())
        return false;
    for (const nlohmann::json& e : j["ListadoDocumentos"])
        if (e.is_object()) recibos->push_back(e.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return true;
}

int imprimeDocumento(const char* texto, const char* parametros) {
    Logger.loga(Log::APP, Log::INFO, 2, "imprimeDocumento - iniciando");
    int total = 0;
    char* lido = nullptr;
    if (texto && texto[0] != '<') {
        lido = leArquivoEntrada(texto);
        if (lido) {
            std::string m = mascaraSegredos(lido);
            Logger.loga(Log::APP, Log::INFO, 2, "imprimeDocumento dadosArquivoXML=%s", m.c_str());
            texto = lido;
        }
    }
    if (texto) {
        char* normalizado = nullptr;
        normalizeXML(&normalizado, texto);
        DocumentoXML xml;
        xml.carregaDocumento(normalizado ? normalizado : texto);
        DocumentoRecibo recibo;
        auto imprimeItem = [&](const char* item) {
            std::string copia = item;
            recibo.carregaDados(&copia[0]);
            if (recibo.tipoRecibo() == DocumentoRecibo::RECIBO_INDEFINIDO) {
                Logger.loga(Log::APP, Log::ERRO, 2, "imprimeDocumento - documento invalido");
                return 0;
            }
            Logger.loga(Log::APP, Log::INFO, 2, "imprimeDocumento - recibo de documento encontrado");
            recibo.carregaParametrosUsuario(parametros);
            return gerente.imprimeReciboAvulso(&recibo);
        };
        // A Paraguayan reply (an emission's or a resend's): each DE of its
        // list is a receipt.
        std::vector<std::string> recibosPY;
        if (recibosRespostaPY(texto, &recibosPY)) {
            Logger.loga(Log::APP, Log::INFO, 2, "imprimeDocumento - resposta paraguaia encontrada");
            for (const std::string& r : recibosPY) total += imprimeItem(r.c_str());
        } else if (xml.xpath("(//DocumentosItem/Documento)[%d]", 1)) {
            Logger.loga(Log::APP, Log::INFO, 2, "imprimeDocumento - estrutura de recibo encontrada");
            for (int i = 1;; i++) {
                char* item = xml.xpath("(//DocumentosItem/Documento)[%d]", i);
                if (!item) break;
                total += imprimeItem(item);
            }
        } else {
            Logger.loga(Log::APP, Log::INFO, 2, "imprimeDocumento - sem estrutura de recibo");
            total = imprimeItem(normalizado ? normalizado : texto);
        }
        free(normalizado);
    }
    free(lido);
    Logger.loga(Log::APP, Log::INFO, 2, "imprimeDocumento - retornando %d", total);
    return total;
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

// The documents this call's pass delivered; -1 when something was pending
// and nothing went. Documents refused for good are not counted as sent.
// An empty store still runs the pass: what a process that died meanwhile
// left in the ledger is settled now, not at this process's next tick.
int enviaDocumentosPendentes() {
    const bool vazio = gerente.quantidadeDocumentosPendentes() <= 0;
    int entregues = gerente.processaPendentes(0);
    if (entregues > 0) return entregues;
    return vazio && entregues == 0 ? 0 : -1;
}

// This call's reply only: another pass (the housekeeping thread's) never
// answers for it.
char* enviaDocumentosPendentesQuantidade(int quantidade) {
    char* retorno = nullptr;
    gerente.processaPendentes(quantidade, &retorno);
    return retorno;
}

char* listaPendentes(int formato) {
    return gerente.relatorioPendentes(formato);
}

char* listaPendentesErro() {
    return gerente.relatorioPendentesErro();
}

int quantidadeDocumentosPendentesErro() {
    return gerente.quantidadeDocumentosPendentesErro();
}

char* obtemDataHoraUF(int cUF, int) {
    char* dataHora = gerente.obtemDataHoraUF(cUF);
    char* r = xmlDataHoraUF(dataHora, cUF);
    free(dataHora);
    return r;
}

char* obtemDataValidadeCertificado() {
    char* momento = gerente.obtemDataValidadeCertificado();
    char* r = xmlDataValidadeCertificado(momento, agoraSegundos());
    free(momento);
    return r;
}

char* obtemModeloImpressora() {
    return gerente.obtemModeloImpressora();
}

char* obtemVersaoFirmwareImpressora() {
    return gerente.obtemVersaoFirmwareImpressora();
}

char* obtemStatusImpressora() {
    return gerente.obtemStatusImpressora();
}

char* obtemNomeFabricanteImpressora() {
    return gerente.obtemNomeFabricanteImpressora();
}

char* alertasXML() {
    DocumentoXML* xml = alertaGlobal.xml();
    if (!xml) return nullptr;
    char* texto = xml->leDados();
    delete xml;
    return texto;
}

// Before start-up a path macro expands to nothing, which would put the file
// in whatever the working directory happens to be. The library's own files
// are never the host's to write: a ledger or a pending store rewritten
// behind its back hands numbers out again.
int gravaArquivoSistema(const char* nome, const char* dados) {
    if (!nome || !dados) return 0;
    if ((strncmp(nome, "$BASEDIR", 8) == 0 && !diretorio_base_padrao()) ||
        (strncmp(nome, "$APPDIR", 7) == 0 && !diretorio_app_padrao())) {
        Logger.loga(Log::APP, Log::ERRO, 0, "gravaArquivoSistema - diretorio de %s ainda desconhecido", nome);
        return 0;
    }
    const std::string motivo = motivoArquivoProprio(nome, geral.configuracao);
    if (!motivo.empty()) {
        Logger.loga(Log::APP, Log::ERRO, 0,
                    "gravaArquivoSistema - %s recusado: e %s, que so a biblioteca escreve; grave o arquivo do "
                    "host em outro nome",
                    nome, motivo.c_str());
        return 0;
    }
    return grava_dados_arquivo(nome, dados, (int)strlen(dados)) > 0 ? 1 : 0;
}

int obtemUltimoSequencialNFCeEmitido(const char* cnpj, int ambiente, int serie) {
    return gerente.obtemUltimoSequencialNFCeEmitido(cnpj, ambiente, serie);
}

int defineSequencialNFCeEmitir(const char* cnpj, int ambiente, int serie, int numero) {
    return gerente.defineSequencialNFCeEmitir(cnpj, ambiente, serie, numero);
}
