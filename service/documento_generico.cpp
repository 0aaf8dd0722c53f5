#include "service/documento_generico.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <libxml/tree.h>
#include <nlohmann/json.hpp>

#include "config/estado.h"
#include "documents/documento_recibo.h"
#include "documents/documento_sat.h"
#include "foundation/createxml.h"
#include "foundation/documento_json.h"
#include "foundation/documento_xml.h"
#include "foundation/log.h"
#include "foundation/texto.h"
#include "foundation/xml.h"
#include "service/documento_de.h"
#include "service/documento_nfce.h"
#include "service/documento_nfse.h"
#include "service/verificacao_evento.h"

namespace {

// The detection reads the first element of a name (MODELO) or the first of a
// name under a group (MOD_IDE, CUF_IDE), in document order, as the queries
// "//*[local-name()='ide']/*[local-name()='mod']" would give it; a walk that
// stops at the match instead of the query's scan of the whole document.
struct Busca {
    const char* grupo;
    const char* nome;
};
const Busca MOD_IDE = {"ide", "mod"};
const Busca CUF_IDE = {"ide", "cUF"};
const Busca MODELO = {nullptr, "ModeloDocumento"};

xmlNodePtr primeiroNomeado(xmlNodePtr n, const Busca& b) {
    return b.grupo ? xmlProcuraElementoEmGrupo(n, b.grupo, b.nome) : xmlProcuraElementoRecursivo(n, b.nome);
}

bool igual(const char* a, const char* b) {
    return a && strcmp(a, b) == 0;
}

// The parsed text for detection: parsed as DocumentoXML parses, without its
// key sniffing, which detection does not need; or the tree of a DocumentoXML
// that parsed it already, only read.
struct Analise {
    explicit Analise(const char* texto) : doc(leDocumentoXml(texto)), proprio(true) {}
    explicit Analise(DocumentoXML& analise) : doc(analise.docXML()), proprio(false) {}
    ~Analise() {
        for (char* v : valores) free(v);
        if (proprio && doc) xmlFreeDoc(doc);
    }
    Analise(const Analise&) = delete;
    Analise& operator=(const Analise&) = delete;
    // Value of the first match, kept until the end of the analysis.
    const char* valor(const Busca& b) {
        xmlNodePtr n = doc ? primeiroNomeado(doc->children, b) : nullptr;
        char* v = nullptr;
        if (n) {
            xmlChar* c = xmlNodeGetContent(n);
            v = duplica(c ? (const char*)c : "");
            xmlFree(c);
        }
        if (v) valores.push_back(v);
        return v;
    }
    xmlDocPtr doc;
    bool proprio;
    std::vector<char*> valores;
};

uint32_t tipoPorModelo(Analise& d) {
    const char* mod = d.valor(MOD_IDE);
    return igual(mod, "65") ? DOC_NFCE : igual(mod, "55") ? DOC_NFE : DOC_INDEFINIDO;
}

bool configuracaoUm(const char* chave, bool umOuMais) {
    Configura& c = geral.config;
    if (!c.ParametroExiste(chave)) return false;
    int v = c.ParametroValorNum(chave);
    return umOuMais ? v >= 1 : v == 1;
}

uint32_t tipoRaiz(Analise& d, DocumentoGenerico& doc);

// Kinds made by their own document class, which never reads the
// synchronised text.
bool temClassePropria(uint32_t tipo) {
    switch (tipo) {
    case DOC_NFCE:
    case DOC_NFE:
    case DOC_CFE_SAT:
    case DOC_CFE_SAT_CANCELAMENTO:
    case DOC_CFE_MFE:
    case DOC_CFE_MFE_CANCELAMENTO:
    case DOC_NFSE: return true;
    default: return false;
    }
}

// *sincronizado, when given, gets the text rewritten from the parsed tree, as
// DocumentoXML::sincroniza would make it from the same parse; left empty for
// kinds of their own class (a generic load then synchronises by itself).
uint32_t tipoXML(const char* texto, DocumentoGenerico& doc, std::string* sincronizado, DocumentoXML* analise) {
    std::unique_ptr<Analise> a(analise ? new Analise(*analise) : new Analise(texto));
    Analise& d = *a;
    uint32_t tipo = tipoRaiz(d, doc);
    // Whoever sent it gets only <erro/>: the log must say why.
    if (tipo == DOC_INDEFINIDO) {
        xmlNodePtr raiz = d.doc ? xmlDocGetRootElement(d.doc) : nullptr;
        if (!raiz)
            Logger.loga(Log::APP, Log::ERRO, 0, "DocumentoGenerico::tipoDocumento - XML não é UTF-8 ou não é XML");
        else
            Logger.loga(Log::APP, Log::ERRO, 0, "DocumentoGenerico::tipoDocumento - raiz desconhecida [%s]",
                        (const char*)raiz->name);
    }
    if (sincronizado && d.doc && !temClassePropria(tipo)) {
        char* t = ObtemXML(d.doc);
        if (t) *sincronizado = t;
        free(t);
    }
    return tipo;
}

uint32_t tipoRaiz(Analise& d, DocumentoGenerico& doc) {
    xmlNodePtr raiz = d.doc ? xmlDocGetRootElement(d.doc) : nullptr;
    if (!raiz) return DOC_INDEFINIDO;
    if (igual((const char*)raiz->name, "Contingencia")) raiz = xmlFirstElementChild(raiz);
    if (!raiz) return DOC_INDEFINIDO;
    const char* nome = (const char*)raiz->name;

    if (igual(nome, "Envio")) {
        const char* modelo = d.valor(MODELO);
        if (igual(modelo, "NFCe") || igual(modelo, "NFe")) return tipoPorModelo(d);
        if (igual(modelo, "NFSE") || igual(modelo, "NFSe")) return DOC_NFSE;
        return DOC_INDEFINIDO;
    }
    if (igual(nome, "NFe")) return tipoPorModelo(d);
    if (igual(nome, "CFe") || igual(nome, "CFeCanc")) {
        const char* cUF = d.valor(CUF_IDE);
        bool mfe = cUF && doc.ufPossuiMfeAtivo(cUF);
        if (igual(nome, "CFe")) return mfe ? DOC_CFE_MFE : DOC_CFE_SAT;
        return mfe ? DOC_CFE_MFE_CANCELAMENTO : DOC_CFE_SAT_CANCELAMENTO;
    }
    if (igual(nome, "DescartarDocumento")) return DOC_DESCARTA;
    if (igual(nome, "Inutilizacao")) return DOC_INUTILIZACAO;
    if (igual(nome, "EnvioEvento")) {
        const char* modelo = d.valor(MODELO);
        if (igual(modelo, "CFe") || igual(modelo, "CFE"))
            return configuracaoUm("EMITIR_MFE", false) ? DOC_CFE_MFE_CANCELAMENTO : DOC_CFE_SAT_CANCELAMENTO;
        return DOC_DESCARTA;
    }
    if (igual(nome, "Documento")) return DOC_KOVRENA;
    if (igual(nome, "Consulta") || igual(nome, "ConsultaEmpresa")) return DOC_CONSULTA;
    return DOC_INDEFINIDO;
}

uint32_t tipoJSONInterno(const char* texto) {
    DocumentoJSON d;
    if (!d.carregaDocumento(texto)) return DOC_INDEFINIDO;
    if (d.jpath("/EnvioPY")) return DOC_DE_ENVIOPY;
    if (d.jpath("/IdDocumento")) return DOC_DE;
    if (d.jpath("/CodTipoEvento")) return DOC_EVENTO_PY;
    if (d.jpath("/Filtros")) return DOC_CONSULTA_PY;
    char* interno = d.jpath("/TipoDocumentoInterno");
    if (interno && atoi(interno) > 0) return DOC_INTERNO_PY;
    if (d.jpath("/0/IdDocumento")) return DOC_DE_LOTE;
    if (d.jpath("/0/CodTipoEvento")) return DOC_EVENTO_LOTE_PY;
    return DOC_INDEFINIDO;
}

// Its text is texto exactly (stored texts are read trimmed).
bool mesmoTexto(DocumentoXML* analise, const char* texto) {
    return analise && analise->dados() && strcmp(analise->dados(), texto) == 0;
}

// The parse of texto the kinds share: the caller's (owned) when it is of
// this very text, else one made here. NULL for a text that is not XML.
DocumentoXML* analiseDe(const char* texto, DocumentoXML* analisado) {
    std::unique_ptr<DocumentoXML> dado(analisado);
    if (texto[0] != '<') return nullptr;
    if (mesmoTexto(dado.get(), texto) && dado->docXML()) return dado.release();
    return new DocumentoXML(texto);
}

// The input copy of a document: the shared parse itself while it holds
// texto as it is now (the kind's loading may edit texto in place).
DocumentoXML* copiaEntrada(std::unique_ptr<DocumentoXML>& analise, const char* texto) {
    if (mesmoTexto(analise.get(), texto)) return analise.release();
    return new DocumentoXML(texto);
}

}  // namespace

uint32_t tipoDocumentoJSON(const char* texto) { return tipoJSONInterno(texto); }

// The voiding and cancellation events the library makes for a document it
// replaced name no issuer: they belong to the configured Paraguayan company,
// without which they could never be sent.
bool DocumentoGenerico::eventoDaEmpresaConfigurada(std::string* rucTexto, std::string* codigo) {
    Configura& c = geral.config;
    char* r = c.ParametroValorStr("RUC");
    char* ci = c.ParametroValorStr("CODIGOINTEGRACION");
    bool ok = r && *r;
    if (ok) {
        *rucTexto = r;
        *codigo = ci ? ci : "";
        ambienteDoc = c.ParametroValorNum("AMBIENTE") == 1 ? 1 : 2;
    }
    free(r);
    free(ci);
    return ok;
}

DocumentoGenerico::DocumentoGenerico() : ultimo(nullptr) {}

DocumentoGenerico::~DocumentoGenerico() {}

uint32_t DocumentoGenerico::tipoDocumento(const char* texto) {
    return detecta(texto, nullptr);
}

uint32_t DocumentoGenerico::tipoDocumento(const char* texto, DocumentoXML* analise) {
    return detecta(texto, nullptr, analise && analise->docXML() ? analise : nullptr);
}

uint32_t DocumentoGenerico::detecta(const char* texto, std::string* sincronizado, DocumentoXML* analise) {
    uint32_t tipo = DOC_INDEFINIDO;
    if (texto) tipo = texto[0] == '<' ? tipoXML(texto, *this, sincronizado, analise) : tipoJSONInterno(texto);
    Logger.loga(Log::APP, Log::INFO, 2, "DocumentoGenerico::tipoDocumento tipoIdentificado=%d", (int)tipo);
    return tipo;
}

DocumentoGeral* DocumentoGenerico::novoDocumento(char* texto) {
    return novoDocumento(texto, nullptr);
}

DocumentoGeral* DocumentoGenerico::novoDocumento(char* texto, DocumentoXML* analisado) {
    Logger.loga(Log::APP, Log::INFO, 2, "DocumentoGenerico::novoDocumento - ini");
    char vazio[1] = {0};
    if (!texto) texto = vazio;
    // One parse serves detection, the synchronised text, the builder and
    // the input copy.
    std::unique_ptr<DocumentoXML> analise(analiseDe(texto, analisado));
    std::string sincronizado;
    uint32_t tipo = detecta(texto, &sincronizado, analise.get());
    // A CF-e converted on entry becomes an NFC-e: its builder converts it.
    if (tipo == DOC_CFE_SAT && configuracaoUm("CONVERTER_SAT_ENTRADA", true)) tipo = DOC_NFCE;
    if (tipo == DOC_NFCE || tipo == DOC_NFE) {
        DocumentoNFCe* nfce = new DocumentoNFCe((int)tipo);
        nfce->setControleContingencia(controleContingencia);
        // The input copy is read as text: its tree waits until asked for.
        DocumentoXML* dada = mesmoTexto(analise.get(), texto) && analise->docXML() ? analise.get() : nullptr;
        std::unique_ptr<DocumentoXML> copia;
        if (dada) {
            copia.reset(new DocumentoXML());
            copia->carregaCopiaAdiada(*dada);
        }
        // The builder takes the parse, unless the text is unwrapped in
        // place: the input copy is then the NF-e alone.
        if (!nfce->carregaAnalisado(texto, dada)) copia.reset(texto[0] == '<' ? new DocumentoXML(texto) : nullptr);
        if (copia) nfce->defineEntradaXML(copia.release());
        ultimo = nfce;
        Logger.loga(Log::APP, Log::INFO, 2, "DocumentoGenerico::novoDocumento - fim");
        return nfce;
    }
    DocumentoGeral* proprio = nullptr;
    switch (tipo) {
        case DOC_CFE_SAT: proprio = new DocumentoSAT(); break;
        case DOC_CFE_SAT_CANCELAMENTO: proprio = new DocumentoCancelaSAT(); break;
        case DOC_CFE_MFE: proprio = new DocumentoMFE(); break;
        case DOC_CFE_MFE_CANCELAMENTO: proprio = new DocumentoCancelaMFE(); break;
        case DOC_NFSE: proprio = new DocumentoNFSe(); break;
        case DOC_DE: proprio = new DocumentoDE(); break;
        case DOC_DE_ENVIOPY: proprio = new DocumentoDEEnvioPY(); break;
        default: break;
    }
    if (proprio) {
        proprio->setControleContingencia(controleContingencia);
        proprio->carregaDados(texto);
        if (texto[0] == '<') proprio->defineEntradaXML(copiaEntrada(analise, texto));
        ultimo = proprio;
        Logger.loga(Log::APP, Log::INFO, 2, "DocumentoGenerico::novoDocumento - fim");
        return proprio;
    }
    DocumentoGenerico* doc = new DocumentoGenerico();
    doc->setControleContingencia(controleContingencia);
    doc->carregaComTipo(texto, tipo, sincronizado.empty() ? nullptr : &sincronizado);
    if (texto[0] == '<') doc->defineEntradaXML(copiaEntrada(analise, texto));
    ultimo = doc;
    Logger.loga(Log::APP, Log::INFO, 2, "DocumentoGenerico::novoDocumento - fim");
    return doc;
}

int DocumentoGenerico::carregaDados(char* texto) {
    if (!texto) return 0;
    std::string sincronizado;
    uint32_t tipo = detecta(texto, &sincronizado);
    carregaComTipo(texto, tipo, sincronizado.empty() ? nullptr : &sincronizado);
    return 0;
}

void DocumentoGenerico::carregaComTipo(char* texto, uint32_t tipo, const std::string* sincronizado) {
    delete xml;
    delete json;
    xml = nullptr;
    json = nullptr;
    tipoDoc = tipo;
    if (texto[0] == '<') {
        xml = new DocumentoXML();
        if (sincronizado) {
            xml->carregaDocumento(sincronizado->c_str());
        } else {
            xml->carregaDocumento(texto);
            xml->sincroniza();
        }
    } else {
        json = new DocumentoJSON();
        json->carregaDocumento(texto);
        json->sincroniza();
    }
    carregaInfo();
}

void DocumentoGenerico::carregaInfo() {
    if (xml) {
        static const char* const pares[][2] = {
            {"//Consulta/CnpjEmissor", "//Consulta/tpAmb"},
            {"//ConsultaEmpresa/CNPJ", "//ConsultaEmpresa/tpAmb"},
            {"//EnvioEvento/Evento/NtfCnpjEmissor", "//EnvioEvento/Evento/tpAmb"},
            {"//DescartarDocumento/CNPJ_emit", "//DescartarDocumento/tpAmb"},
            {"//Inutilizacao/CnpjEmissor", "//Inutilizacao/tpAmb"},
            {"//Envio/emit/CNPJ_emit", "//Envio/ide/tpAmb"},
        };
        semEmitente.clear();
        xmlNodePtr raiz = xml->docXML() ? xmlDocGetRootElement(xml->docXML()) : nullptr;
        for (const auto& p : pares) {
            char* empresa = xml->xpath("%s", p[0]);
            if (!empresa) {
                // Of this kind, but naming no issuer: the reply names the field.
                const std::string campo = p[0] + 2;
                if (raiz && semEmitente.empty() && campo.compare(0, campo.find('/'), (const char*)raiz->name) == 0)
                    semEmitente = campo;
                continue;
            }
            if (!configuraChaveEmpresa(empresa))
                Logger.loga(Log::APP, Log::ERRO, 2,
                            "DocumentoGenerico::carregaInfo - chave da empresa longa demais, recusada");
            char* amb = xml->xpath("%s", p[1]);
            ambienteDoc = amb ? atoi(amb) : 0;
            return;
        }
        return;
    }
    if (json) {
        char* r = json->jpath("/RUC");
        std::string rucTexto, codigo;
        if (r) {
            rucTexto = r;
            char* amb = json->jpath("//tpAmb");
            ambienteDoc = amb ? atoi(amb) : 0;
            char* ci = json->jpath("//CodIntegracion");
            codigo = ci ? ci : codigoIntegracao;
        } else if (tipoDoc != DOC_EVENTO_PY && tipoDoc != DOC_EVENTO_LOTE_PY && tipoDoc != DOC_DE_LOTE) {
            return;
        } else if (!eventoDaEmpresaConfigurada(&rucTexto, &codigo)) {
            // A batch (of DE requests or of events) is an array: it names no
            // company either, and goes for the configured one.
            return;
        }
        if (!configuraChaveEmpresaPY(rucTexto.c_str(), codigo.c_str())) {
            Logger.loga(Log::APP, Log::ERRO, 2,
                        "DocumentoGenerico::carregaInfo - RUC acima de 8 ou codigo de integracao acima de 10 "
                        "caracteres, recusado");
            ruc[0] = 0;
            codigoIntegracao[0] = 0;
            chaveEmpresa[0] = 0;
        }
    }
}

int DocumentoGenerico::emite() {
    if ((tipoDoc != DOC_EVENTO_LOTE_PY && tipoDoc != DOC_EVENTO_PY) || codigoErroDoc != 0) return 0;
    const bool lote = tipoDoc == DOC_EVENTO_LOTE_PY;
    const char* texto = dados();
    nlohmann::json lido = texto && DocumentoJSON::aninhamentoAceitavel(texto)
                              ? nlohmann::json::parse(texto, nullptr, false)
                              : nlohmann::json();
    const nlohmann::json lista = lote ? lido : nlohmann::json::array({lido});
    std::string falha;
    if (!lista.is_array() || lista.empty()) falha = "el lote no trae eventos";
    // An event's type is a number, written as one or as its digits.
    auto tipoEvento = [](const nlohmann::json& e) {
        auto t = e.find("CodTipoEvento");
        if (t == e.end()) return false;
        if (t->is_number_unsigned()) return true;
        const std::string v = t->is_string() ? t->get<std::string>() : std::string();
        return !v.empty() && v.find_first_not_of("0123456789") == std::string::npos;
    };
    // A stored event was checked when the host handed it in, or is the
    // library's own: the ledger may since hold rows it never meant.
    const bool doHospedeiro = !estaPendente();
    for (size_t i = 0; falha.empty() && i < lista.size(); i++) {
        const nlohmann::json& e = lista[i];
        const std::string qual = lote ? "el evento " + std::to_string(i + 1) : std::string("el evento");
        if (!e.is_object())
            falha = qual + " no es un objeto JSON con CodTipoEvento y DatosEventoEspecifico";
        else if (!tipoEvento(e))
            falha = qual + " no trae CodTipoEvento (el número del tipo de evento)";
        else if (!e.contains("DatosEventoEspecifico") || !e["DatosEventoEspecifico"].is_object())
            falha = qual + " no trae el grupo DatosEventoEspecifico";
        else if (doHospedeiro) {
            const std::string recusa = recusaDoEventoPY(e, RUC(), ambiente());
            if (!recusa.empty()) falha = lote ? qual + ": " + recusa : recusa;
        }
    }
    if (falha.empty()) return 0;
    Logger.loga(Log::APP, Log::ERRO, 0, "DocumentoGenerico::emite - evento nao enviado: %s", falha.c_str());
    configuraErro(999, ((lote ? "Rechazo: lote de eventos no enviado: " : "Rechazo: evento no enviado: ") + falha + ".")
                           .c_str());
    return 0;
}

namespace {

// The Brazilian receipt of a refusal: the model and the situation.
DocumentoGeral* reciboRecusaBR(const char* modelo, int codigo, const char* mensagem) {
    createxml x;
    x.Inicia();
    x.AbreGrupo("Documento");
    x.ElementoTexto("DocModelo", modelo);
    x.AbreGrupo("Situacao");
    x.ElementoFormato("SitCodigo", "%d", codigo);
    x.ElementoTexto("SitDescricao", mensagem ? mensagem : "");
    x.FechaGrupo();
    x.FechaGrupo();
    char* texto = x.Dados();
    if (!texto) return nullptr;
    DocumentoRecibo* recibo = new DocumentoRecibo();
    recibo->carregaDados(texto);
    free(texto);
    return recibo;
}

}  // namespace

DocumentoGeral* DocumentoGenerico::reciboErro() {
    if (codigoErroDoc == 0) return nullptr;
    if (tipoDoc != DOC_EVENTO_PY && tipoDoc != DOC_EVENTO_LOTE_PY) {
        // A Brazilian event, discard, voiding or query refused before it
        // left: its receipt carries the cause, as the service's refusal
        // would. A text of no known kind has none to carry.
        if (!xml || tipoDoc == DOC_INDEFINIDO) return nullptr;
        const char* modelo = xml->xpath("%s", "//ModeloDocumento");
        return reciboRecusaBR(modelo && *modelo ? modelo : "NFCe", codigoErroDoc, mensagemErroDoc);
    }
    nlohmann::ordered_json r;
    r["RetornosKovrena"] = nlohmann::ordered_json::array(
        {{{"CodRetorno", std::to_string(codigoErroDoc)}, {"DescRetorno", mensagemErroDoc ? mensagemErroDoc : ""}}});
    // Texts from the host may hold bytes that are not UTF-8: replaced, never
    // a reason to lose the receipt.
    std::string t = r.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    DocumentoRecibo* recibo = new DocumentoRecibo();
    recibo->carregaDados(&t[0]);
    return recibo;
}

DocumentoGeral* DocumentoGenerico::reciboErroInutilizacao() {
    Logger.loga(Log::GER, Log::INFO, 2, "DocumentoGenerico::reciboInutilizacao - inicio");
    if (codigoErroDoc == 0) return nullptr;
    return reciboRecusaBR("NFCe", codigoErroDoc, mensagemErroDoc);
}
