// The DE build: a new request becomes the completed request; a restored
// one goes out again with its stored XML.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "config/chaves_configuracao.h"
#include "config/configura.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/digitos.h"
#include "foundation/documento_json.h"
#include "foundation/fila.h"
#include "foundation/log.h"
#include "foundation/texto.h"
#include "foundation/xml.h"
#include "ledger/controle_sequencial.h"
#include "nfe/nfce.h"
#include "sifen/de.h"
#include "transmission/endereco_api.h"

namespace {

const char* const GRUPO_QR = "gCamFuFD";

// The service addresses the company query needs that the settings leave to
// the built-in placeholders, which no server answers: named, with the
// address that was asked; "" when the settings give them.
std::string enderecosNaoConfigurados(int ambiente) {
    Configura* c = geral.configuracao;
    std::string r;
    auto confere = [&](const char* chave, char* (*interno)(int, Configura*, const char**), const char* para) {
        char* dado = c ? valorChaveTexto(c, chave) : nullptr;
        if (!dado) {
            char* endereco = interno(ambiente, nullptr, nullptr);
            r += std::string(r.empty() ? "" : " ") + chave + " no está configurada: " + para +
                 " fue a la dirección interna " + (endereco ? endereco : "") + ", que ningún servidor atiende.";
            free(endereco);
        }
        free(dado);
    };
    confere("URLConsultarDatosEmisor", EnderecoAPI::getEnderecoConsultaCadastro, "la consulta de la empresa");
    confere("GET_TOKEN_KOVRENA",
            [](int a, Configura* cfg, const char** k) { return EnderecoAPI::getEnderecoGetToken(a, cfg, 2, k); },
            "el acceso al servicio");
    if (!r.empty()) r += " Configure esas direcciones con KovrenaFramework_Configurar. ";
    return r;
}

struct DocXML {
    xmlDocPtr doc = nullptr;
    DocXML() = default;
    DocXML(const DocXML&) = delete;
    DocXML& operator=(const DocXML&) = delete;
    ~DocXML() { xmlFreeDoc(doc); }
};

// Never loads external entities or DTDs, never uses the network.
xmlDocPtr le(const std::string& texto) {
    if (texto.empty()) return nullptr;
    return leXmlExterno(texto.data(), texto.size(), "DE.xml", nullptr, XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

bool nomeLocal(xmlNodePtr n, const char* nome) {
    return n && n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST nome) == 0;
}

// The first element of that name, the node itself or a descendant, in
// document order. Only elements are entered: an entity reference's children
// belong to its declaration.
xmlNodePtr primeiro(xmlNodePtr n, const char* nome) {
    for (; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (nomeLocal(n, nome)) return n;
        if (xmlNodePtr f = primeiro(n->children, nome)) return f;
    }
    return nullptr;
}

std::string canonico(xmlDocPtr doc) {
    xmlChar* saida = nullptr;
    int n = doc ? xmlC14NDocDumpMemory(doc, nullptr, XML_C14N_1_0, nullptr, 0, &saida) : -1;
    std::string r = n >= 0 && saida ? std::string((const char*)saida, (size_t)n) : std::string();
    xmlFree(saida);
    return r;
}

bool inicioNome(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// The byte range of the first element named `nome` (any prefix) in the
// text: from '<' to the end of its end tag, or of the empty-element tag.
// The QR group never nests itself. False when not found.
bool faixaElemento(const std::string& t, const char* nome, size_t* ini, size_t* fim) {
    const size_t n = strlen(nome);
    for (size_t p = t.find('<'); p != std::string::npos; p = t.find('<', p + 1)) {
        size_t q = p + 1;
        if (q >= t.size() || !inicioNome(t[q])) continue;
        size_t fimNome = q;
        while (fimNome < t.size() && !strchr(" \t\r\n/>", t[fimNome])) fimNome++;
        std::string qualificado = t.substr(q, fimNome - q);
        size_t dois = qualificado.find(':');
        std::string local = dois == std::string::npos ? qualificado : qualificado.substr(dois + 1);
        if (local.size() != n || local.compare(0, n, nome) != 0) continue;
        size_t fecha = t.find('>', fimNome);
        if (fecha == std::string::npos) return false;
        if (t[fecha - 1] == '/') {
            *ini = p;
            *fim = fecha + 1;
            return true;
        }
        std::string fim_ = "</" + qualificado;
        for (size_t e = t.find(fim_, fecha); e != std::string::npos; e = t.find(fim_, e + 1)) {
            size_t d = e + fim_.size();
            while (d < t.size() && strchr(" \t\r\n", t[d])) d++;
            if (d < t.size() && t[d] == '>') {
                *ini = p;
                *fim = d + 1;
                return true;
            }
        }
        return false;
    }
    return false;
}

std::string emBase64(const char* texto) {
    size_t n = 0;
    char* b = base64_encode((const unsigned char*)texto, strlen(texto), &n);
    std::string r = b ? std::string(b, n) : std::string();
    free(b);
    return r;
}

}  // namespace

// The build stops with a code: the number taken for it goes back and no
// output is handed out while the code is set. A message, when given, names
// the cause for the host.
DocumentoJSON* DE::falhaConstrucao(int codigo, const char* causa, const char* mensagem) {
    if (codigo != 0) codErro = codigo;
    if (mensagem) mensagemCausa = mensagem;
    if (codErro == 0) codErro = 999;
    Logger.loga(Log::GER, Log::ERRO, 0, "DE::documentoDE - %s (codigo=%d): %s", causa, codErro, mensagemErro());
    devolveNumero();
    return nullptr;
}

DocumentoJSON* DE::documentoDE(int incrementarSequencial) {
    if (!documentoEntrada) return nullptr;
    if (documentoSaida) return codErro == 0 ? documentoSaida : nullptr;

    Logger.loga(Log::GER, Log::INFO, 2, "DE::documentoDE - ini");
    documentoSaida = new DocumentoJSON();
    documentoSaida->carregaDocumento(documentoEntrada->dados());
    if (documentoExistente) return reenvio();

    codErro = 0;
    mensagemCausa.clear();
    devolveNumero();
    delete infoSerie;
    infoSerie = nullptr;
    // A rebuild must never ship the text of an earlier build.
    free(xmlSifen);
    xmlSifen = nullptr;
    Empresa* empresa = geral.empresa;
    if (!empresa) return falhaConstrucao(999, "sem empresa atual", "No hay empresa seleccionada para emitir el DE.");
    // What the DE needs of the company is seen to before a number is taken:
    // gActEco is mandatory, and without a CSC no QR can be made.
    if (Fila::length(empresa->buscaActividadesEconomicas()) == 0) {
        // The activities come only from the service's company answer: never
        // answered, that query is what failed.
        const std::string ruc = empresa->RUC[0] ? std::string(" ") + empresa->RUC : std::string();
        if (!empresa->DATAHORACONSULTACADASTRO[0])
            return falhaConstrucao(999, "consulta da empresa nunca respondida",
                                   ("Faltan los datos de la empresa" + ruc +
                                    ": la consulta de la empresa al servicio todavía no fue respondida, y sin sus "
                                    "actividades económicas no se genera el DE. " +
                                    enderecosNaoConfigurados(empresa->AMBIENTE) +
                                    "Verifique la conexión con el servicio (dirección y certificado de CA en "
                                    "WS_ARQUIVO_CA); se consultará de nuevo en la próxima emisión.")
                                       .c_str());
        return falhaConstrucao(999, "empresa sem atividade economica",
                               ("El servicio no informó ninguna actividad económica de la empresa" + ruc +
                                " (gActEco es obligatorio en el DE); regístrela en el servicio y emita de nuevo.")
                                   .c_str());
    }
    if (!empresa->CSCSEFAZ[0] || empresa->IDTOKENCSCSEFAZ <= 0)
        return falhaConstrucao(999, "empresa sem CSC ou IdCSC",
                               "La empresa no tiene CSC o IdCSC (CSCSEFAZ, IDTOKENCSCSEFAZ); sin ellos no se "
                               "genera el código QR del DE.");

    // The request is checked as received before a number is taken: a DE
    // refused for what it says of itself spends none, online or kept for a
    // later send. The writer checks the completed request again.
    if (!prevalidaRequisicao()) return falhaConstrucao(0, "requisicao recusada antes da numeracao");

    Logger.loga(Log::GER, Log::INFO, 2, "DE::documentoDE - preenche");
    // The writer and the QR step read the value; its text is written once,
    // when the build is complete.
    int preenchido = numeraEPreencheDadosNF(documentoSaida, incrementarSequencial);
    if (preenchido < 0 || codErro != 0) return falhaConstrucao(0, "identificacao recusada");
    if (calculaCDC() != 0) return falhaConstrucao(0, "CDC nao calculado");
    documentoSaida->nome(cdc);
    documentoSaida->jpathChangeAddContent("/EnvioPY/IdDocumento/NumCodigoSeguridad", codigoSeguridad);
    documentoSaida->jpathChangeAddContent("/EnvioPY/IdDocumento/NumDigitoVerificador", dvCdc);
    documentoSaida->jpathChangeAddContent("/EnvioPY/IdDocumento/DescCDC", cdc);
    documentoSaida->jpathChangeAddContent("/EnvioPY/IdDocumento/HusoFech", empresa->HUSO_FECH);
    documentoSaida->jpathChangeAddContent("/EnvioPY/IdDocumento/CodSistemaFacturacion",
                                          empresa->COD_SISTEMA_FACTURACION);

    converteXMLSifen();
    if (codErro != 0) return falhaConstrucao(0, "XML SIFEN recusado");
    if (!xmlSifen) return falhaConstrucao(999, "XML SIFEN nao gerado", "No se pudo generar el XML del DE.");
    Logger.loga(Log::GER, Log::INFO, 2, "DE::documentoDE : verifica erros");

    if (calcula_qrcode(documentoSaida) != 0)
        return falhaConstrucao(999, "QR nao inserido no XML", "No se pudo insertar el código QR en el XML del DE.");
    char* qrLog = nullptr;
    ReplaceStr(urlQrCode, (char*)"&", (char*)"&amp;", &qrLog);
    Logger.loga(Log::GER, Log::INFO, 2, "DE::documentoDE : qrCode=[%s]", qrLog ? qrLog : "");
    free(qrLog);

    std::string b64 = emBase64(xmlSifen);
    if (b64.empty() && *xmlSifen)
        return falhaConstrucao(999, "XML SIFEN nao codificado", "No se pudo codificar el XML del DE en base64.");
    documentoSaida->jpathChangeAddContent("/XMLBase64", b64.c_str());
    documentoSaida->sincroniza();

    // The number is the document's only once it is recorded; a number whose
    // fate is unknown is never handed out again.
    if (infoSerie && numeroReservado) {
        numeroReservado = false;
        if (controleSequencial->ConfirmaNumeroNF(infoSerie) != 0)
            return falhaConstrucao(999, "numero do documento nao gravado",
                                   "No se pudo registrar el número del DE en el control de numeración.");
    } else if (!infoSerie && numeroDocumento > 0 && controleSequencial) {
        // A number the host gave: the counter moves past it, so that the
        // library never hands it out for another DE.
        info_serie dado;
        dado.ambiente = empresa->AMBIENTE;
        dado.ruc = duplica(rucEmisor);
        dado.codEstablecimiento = duplica(codEstablecimiento);
        dado.puntoExpedicion = duplica(codPuntoExpedicion);
        dado.numTimbrado = duplica(numTimbrado);
        dado.serie = duplica(serieDocumento[0] ? serieDocumento : "00");
        dado.numeroNF = (unsigned long)numeroDocumento;
        if (controleSequencial->ConfirmaNumeroNF(&dado) != 0)
            Logger.loga(Log::GER, Log::ERRO, 0, "DE::documentoDE - numero %lld do host nao registrado no contador",
                        (long long)numeroDocumento);
    }

    nfe_xml::gravaCopiaDepuracao("ultimoDE.json", documentoSaida->dados());
    documentoEntrada->carregaDocumento(documentoSaida->dados());
    // A rebuild (contingency) names the document after its own CDC, not
    // after the one it replaces.
    snprintf(chaveDE, sizeof(chaveDE), "%s", cdc);
    if (infoSerie) registroSerie = true;
    Logger.loga(Log::GER, Log::INFO, 2, "DE::documentoDE - fim");
    return documentoSaida;
}

// A restored document goes out as stored, with emission type 1 and without
// the contingency QR group; everything else of its DE stays byte for byte.
DocumentoJSON* DE::reenvio() {
    documentoSaida->jpathChangeAddContent("/EnvioPY/IdDocumento/CodTipoEmision", 1);
    nlohmann::json b64 = documentoSaida->jpathNodo("/XMLBase64");
    if (!b64.is_string()) return falhaConstrucao(999, "reenvio sem XMLBase64");
    std::string codificado = b64.get<std::string>();
    long n = 0;
    unsigned char* bruto = decode_base64(&codificado[0], &n);
    if (!bruto || n <= 0) {
        free(bruto);
        return falhaConstrucao(999, "reenvio com XMLBase64 que nao e base64");
    }
    std::string texto((const char*)bruto, (size_t)n);
    free(bruto);
    DocXML original;
    original.doc = le(texto);
    if (!original.doc) return falhaConstrucao(999, "reenvio com XMLBase64 que nao e XML");

    xmlNodePtr rde = primeiro(xmlDocGetRootElement(original.doc), "rDE");
    xmlNodePtr grupo = rde ? primeiro(rde->children, GRUPO_QR) : nullptr;
    if (grupo) {
        xmlUnlinkNode(grupo);
        xmlFreeNode(grupo);
        // Cut from the text, so the DE element keeps every byte; the tree's
        // own serialisation only when the cut does not give the same tree.
        std::string esperado = canonico(original.doc);
        std::string cortado;
        size_t ini = 0, fim = 0;
        if (faixaElemento(texto, GRUPO_QR, &ini, &fim)) {
            cortado = texto.substr(0, ini) + texto.substr(fim);
            DocXML verifica;
            verifica.doc = le(cortado);
            if (!verifica.doc || canonico(verifica.doc) != esperado) cortado.clear();
        }
        char* novo = nullptr;
        if (!cortado.empty()) novo = duplica(cortado.c_str());
        else novo = ObtemXML(original.doc);
        if (!novo) return falhaConstrucao(999, "reenvio: XML nao serializado");
        free(xmlSifen);
        xmlSifen = novo;
        // Positions recorded by the writer belong to the text it wrote.
        faixaDE = FaixaDE();
        documentoSaida->jpathChangeAddContent("/XMLBase64", emBase64(xmlSifen).c_str());
    }
    documentoSaida->sincroniza();
    return documentoSaida;
}

void DE::modoContingencia(bool descartar) {
    if (tipoEmision == 9) return;
    tipoEmision = 9;
    if (descartar && documentoEntrada) {
        delete documentoSaida;
        documentoSaida = nullptr;
        novoDocumento();
    }
}

void DE::processaEntrada() {
    if (!documentoEntrada) return;
    nlohmann::json xml = documentoEntrada->jpathNodo("/XMLBase64");
    if (xml.is_null()) {
        tipoEntrada = 2;
        Configura* c = geral.configuracao;
        if (c && c->ParametroExiste("AUTO_RELLENAR") && c->ParametroValorNum("AUTO_RELLENAR") == 0) return;
        if (char* tipo = documentoEntrada->jpath("/EnvioPY/IdDocumento/CodTipoEmision"))
            tipoEmision = atoi(tipo) == 2 ? 9 : 1;
        // The writer reads the output document; without one there is nothing to write.
        if (documentoSaida) converteXMLSifen();
    } else if (xml.is_string()) {
        tipoEntrada = 1;
    }
}
