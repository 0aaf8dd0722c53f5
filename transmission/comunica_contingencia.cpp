/*
 * Answers for documents when the cloud service is not used: one that is kept for later gets a
 * receipt with the contingency code, one that failed gets its own error. The NFC-e and NFS-e
 * passes write XML receipts and the Paraguayan pass writes JSON; all three empty listaDocumentos
 * and queue their receipts in listaRetorno. The NFC-e and Paraguayan passes depend on order: note
 * the earlier error, emit, decide whether emission failed, let liberaSaida accept the document,
 * and only then read the values for the receipt.
 */
#include "transmission/comunica_contingencia.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "config/chaves_configuracao.h"
#include "config/controle_contingencia.h"
#include "config/estado.h"
#include "documents/documento_geral.h"
#include "documents/documento_recibo.h"
#include "documents/item_retorno.h"
#include "documents/leitura_entrada.h"
#include "foundation/createxml.h"
#include "foundation/criptografia.h"
#include "foundation/documento_json.h"
#include "foundation/documento_xml.h"
#include "foundation/fila.h"
#include "foundation/log.h"
#include "foundation/texto.h"
#include "foundation/xml.h"

namespace {

// Replaces the internal code 0 of a pending document in all three passes, and so reaches both the
// receipt text and the ItemRetorno.
const int CODIGO_CONTINGENCIA = 108;

// Building a std::string from a null pointer is undefined, hence this guard. It makes null and
// empty look alike, so callers that must tell them apart keep a separate flag.
std::string ouVazio(const char* t) {
    return t ? std::string(t) : std::string();
}

// Valid UTF-8 is kept; any other byte is taken as Latin-1.
std::string utf8(const std::string& t) {
    return comoUTF8(t.data(), t.data() + t.size());
}

// Whether emite() failed in this call: a new error code, or a failure result
// with an error set. An error left by an earlier pass (the cloud's 999) is no
// reason to refuse the contingency copy.
bool falhouAoEmitir(DocumentoGeral* d, int erroAnterior, int retorno) {
    // With 999 left from the cloud attempt, emite() returning 0 and leaving 999 is no failure,
    // while returning -1 is. With 0 before and 215 after, it is a failure whatever was returned.
    // With no error set, a nonzero return alone does not count.
    if (d->codigoErro() == 0) return false;
    return retorno != 0 || d->codigoErro() != erroAnterior;
}

// Queues the receipt with d as its source document. Callers release textoRecibo as soon as this
// returns, so nothing here may keep that pointer. The receipt and the item leave with the queue
// and are not deleted here.
void enfileiraRecibo(Fila* retorno, DocumentoGeral* d, const char* textoRecibo, int codigo, const char* mensagem) {
    DocumentoRecibo* recibo = new DocumentoRecibo();
    // The authorised copy it carries is made of d's own text.
    recibo->carregaDados((char*)textoRecibo, d->docXML());
    recibo->copiaParametros(d);
    ItemRetorno* item = new ItemRetorno(recibo, codigo, mensagem);
    item->setDocumentoOrigem(d);
    retorno->put(item);
}

// Each value has a flag, because an element that is present but empty is still written to the
// receipt, while an absent one is left out.
struct ValoresNFCe {
    std::string id, versao, tpAmb, serie, dhRecbto, digest, chNFe, nNF;
    bool temId = false, temVersao = false, temTpAmb = false, temSerie = false, temDh = false, temDigest = false,
         temChNFe = false, temNNF = false;
};

// The path goes through "%s" so that a percent sign in it would not be read as a format.
void le(DocumentoXML* x, const char* caminho, std::string& valor, bool& tem) {
    char* v = x->xpath("%s", caminho);
    tem = v != nullptr;
    valor = ouVazio(v);
}

bool nomeLocal(const xmlChar* nome, const char* esperado) {
    return nome && strcmp((const char*)nome, esperado) == 0;
}

// One value to find: the first, in document order, of the child element (or
// the attribute) named filho of an element named pai, whatever their
// namespaces; what an XPath "//*[local-name()=pai]/*[local-name()=filho]"
// (or "/@*[...]") would give first.
struct Procura {
    const char* pai;
    const char* filho;
    bool atributo;
    std::string* valor;
    bool* tem;
    // Null until the first match. Once set, the search is skipped for the rest of the walk, which
    // is what makes the first match win.
    xmlNodePtr achado = nullptr;
};

// One walk of the tree for all of them: whole-document XPath scans cost
// eight reads of the document per contingency emission.
void procuraNaArvore(xmlNodePtr raiz, Procura* procuras, size_t n) {
    // Counts the searches still open, so the walk can stop early. A document without infProt
    // leaves two of the eight open, and the whole tree is then walked.
    size_t faltam = n;
    xmlNodePtr no = raiz;
    while (no && faltam > 0) {
        if (no->type == XML_ELEMENT_NODE) {
            for (size_t i = 0; i < n; i++) {
                Procura& p = procuras[i];
                if (p.achado) continue;
                if (p.atributo) {
                    if (!nomeLocal(no->name, p.pai)) continue;
                    for (xmlAttrPtr a = no->properties; a; a = a->next) {
                        if (nomeLocal(a->name, p.filho)) {
                            // libxml2 gives attributes and nodes the same leading fields, so an
                            // attribute can be stored as a node pointer and told apart later by
                            // its type.
                            p.achado = (xmlNodePtr)a;
                            break;
                        }
                    }
                } else if (nomeLocal(no->name, p.filho) && no->parent && no->parent->type == XML_ELEMENT_NODE &&
                           nomeLocal(no->parent->name, p.pai)) {
                    p.achado = no;
                }
                // Searches already met were skipped above, so each one lowers the count at most
                // once.
                if (p.achado) faltam--;
            }
        }
        // Pre-order: down, else along, else up until a next sibling.
        if (no->type == XML_ELEMENT_NODE && no->children) {
            // Only elements are entered. The children of a libxml2 entity reference lead to the
            // entity's declaration, and following them would leave this tree.
            no = no->children;
            continue;
        }
        while (no && no != raiz && !no->next) no = no->parent;
        // After the last nNF-like leaf of a branch, the climb stops at the first ancestor with a
        // next sibling. Reaching raiz ends the walk, so nodes beside the root, such as a trailing
        // comment, are not visited.
        no = (no && no != raiz) ? no->next : nullptr;
    }
    for (size_t i = 0; i < n; i++) {
        // Runs for every search, met or not, so valor and tem are both written even when the
        // element was never found.
        char* v = valorXmlDoNodo(procuras[i].achado);
        *procuras[i].tem = v != nullptr;
        *procuras[i].valor = ouVazio(v);
        free(v);
    }
}

// Fills all eight values in one walk. The table holds pointers into v, so it is usable only while
// v is in scope.
ValoresNFCe leValoresNFCe(DocumentoXML* x) {
    ValoresNFCe v;
    Procura procuras[] = {
        {"infNFe", "Id", true, &v.id, &v.temId},
        {"infNFe", "versao", true, &v.versao, &v.temVersao},
        {"ide", "tpAmb", false, &v.tpAmb, &v.temTpAmb},
        {"ide", "serie", false, &v.serie, &v.temSerie},
        {"infProt", "dhRecbto", false, &v.dhRecbto, &v.temDh},
        {"Reference", "DigestValue", false, &v.digest, &v.temDigest},
        {"infProt", "chNFe", false, &v.chNFe, &v.temChNFe},
        {"ide", "nNF", false, &v.nNF, &v.temNNF},
    };
    // Without a tree the root is null and the walk does not start.
    xmlDocPtr arvore = x->docXML();
    procuraNaArvore(arvore ? xmlDocGetRootElement(arvore) : nullptr, procuras, sizeof procuras / sizeof *procuras);
    // "NFe" and the key; anything shorter carries no key.
    if (v.temId && v.id.size() < 3) v.temId = false;
    return v;
}

// Wraps the document and a locally made protocol in one nfeProc. Call it only when the version was
// found, since both versao attributes repeat the one of infNFe. The protocol is marked CTGLOCAL
// and its dhRecbto is empty, because the service has received nothing.
std::string nfeProc(DocumentoGeral* d, const ValoresNFCe& v, int codigo, const char* mensagem) {
    std::string r = "<nfeProc versao=\"" + textoParaXML(v.versao) + "\">";
    // The document's own declaration cannot sit inside nfeProc.
    char* documento = removeDeclaracaoXML(d->dados());
    // The document is already XML and goes in as it is, whereas the single values around it are
    // escaped.
    r += ouVazio(documento);
    free(documento);
    r += "<protNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"" + textoParaXML(v.versao) + "\"><infProt>";
    if (v.temTpAmb) r += "<tpAmb>" + textoParaXML(v.tpAmb) + "</tpAmb>";
    r += "<verAplic>CTGLOCAL</verAplic>";
    // Drops the "NFe" prefix: "NFe3524" gives "3524". leValoresNFCe clears temId for an Id under
    // three characters, and substr(3) would throw without that.
    if (v.temId) r += "<chNFe>" + textoParaXML(v.id.substr(3)) + "</chNFe>";
    r += "<dhRecbto></dhRecbto>";
    r += "<cStat>" + std::to_string(codigo) + "</cStat>";
    r += "<xMotivo>" + textoParaXML(ouVazio(mensagem)) + "</xMotivo>";
    r += "</infProt></protNFe></nfeProc>";
    return r;
}

// The value itself (not its JSON form), so that it is escaped exactly once.
std::string valorJSON(DocumentoJSON* d, const char* caminho) {
    // A string comes back without its quotes, the number 7 as "7" and true as "true". Null,
    // objects and arrays give an empty string.
    nlohmann::json v = d->jpathNodo(caminho);
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null() || v.is_object() || v.is_array()) return std::string();
    return v.dump();
}

// Writes into the group the caller has open. The message may be Latin-1, as error texts come from
// elsewhere, so it is converted first.
void situacao(createxml& x, int codigo, const char* mensagem) {
    x.AbreGrupo("Situacao");
    x.ElementoFormato("SitCodigo", "%d", codigo);
    x.ElementoTexto("SitDescricao", utf8(ouVazio(mensagem)).c_str());
    x.FechaGrupo();
}

}  // namespace

// Escapes text for use between JSON quotes, without adding the quotes: a"b becomes a\"b. Null
// gives an empty string.
std::string escapaJSON(const char* t) {
    std::string r;
    if (!t) return r;
    // The bytes are read as unsigned: with a signed char, 0xE9 would be negative, pass the test
    // for control characters and be escaped wrongly.
    for (const unsigned char* p = (const unsigned char*)t; *p; p++) {
        switch (*p) {
            case '"': r += "\\\""; break;
            case '\\': r += "\\\\"; break;
            case '\b': r += "\\b"; break;
            case '\f': r += "\\f"; break;
            case '\n': r += "\\n"; break;
            case '\r': r += "\\r"; break;
            case '\t': r += "\\t"; break;
            default:
                if (*p < 0x20) {
                    char u[8];
                    snprintf(u, sizeof u, "\\u%04x", (unsigned)*p);
                    r += u;
                } else {
                    r += (char)*p;
                }
        }
    }
    return r;
}

namespace {

// Why an NFC-e went to contingency without the service being tried: the
// open window or the setting; "" when neither says it.
std::string motivoSemServico(DocumentoGeral* d) {
    // An open window is asked first and wins over the setting. A document may have no contingency
    // control at all.
    ControleContingencia* janela = d->getControleContingencia();
    const std::string aberta = janela ? janela->motivoJanela() : std::string();
    if (!aberta.empty()) return aberta;
    if (valorChaveNum(geral.configuracao, "EMITIR_EM_CONTINGENCIA") != 0)
        return "emissão em contingência pedida pela configuração (EMITIR_EM_CONTINGENCIA)";
    return std::string();
}

}  // namespace

// Emits each NFC-e locally and answers it in XML. The batch status changes as soon as one document
// is pending, even if others fail, so the outcome of a single document has to be read from its own
// receipt.
int ComunicaContingenciaNFCe::executa(bool) {
    statusLote = STATUS_NAO_PROCESSADO;
    codigoLote = 100;
    Logger.loga(Log::APP, Log::INFO, 2, "ComunicaContingenciaNFCe::executa - iniciando");
    // Receipts of an earlier run are dropped before new ones are queued, so the two cannot mix.
    limpaListaRetorno();
    while (listaDocumentos->length() > 0) {
        DocumentoGeral* d = (DocumentoGeral*)listaDocumentos->get();
        if (!d) continue;
        // Read before emite(), which may replace both the code and the message.
        int erroAnterior = d->codigoErro();
        // Why the service was not used (its address and the transport's
        // reason): a wrong address must not read as an outage.
        const std::string causa = erroAnterior != 0 ? ouVazio(d->mensagemErro()) : std::string();
        int r = d->emite();
        int codigo;
        std::string mensagem;
        bool temMensagem = false;
        ValoresNFCe v;
        bool temXML = d->docXML() != nullptr && !falhouAoEmitir(d, erroAnterior, r);
        if (temXML && !liberaSaida(d)) {
            // Needed because code 0 means pending further down: a document that was not kept would
            // otherwise be answered as if it were. A code that is already set stays.
            if (d->codigoErro() == 0) d->configuraErro(999, textoFalhaPendente(d->tipo()));
            temXML = false;
        }
        if (temXML) {
            v = leValoresNFCe(d->docXML());
            // Set to 0 although d may still hold the error of the cloud attempt. That error is
            // reported as the reason, not as the result.
            codigo = 0;
        } else {
            codigo = d->codigoErro();
            temMensagem = d->mensagemErro() != nullptr;
            mensagem = ouVazio(d->mensagemErro());
        }
        // Kept in a flag because codigo is overwritten just below, and the reason is added only
        // for pending documents.
        const bool pendente = codigo == 0;
        if (pendente) {
            codigo = CODIGO_CONTINGENCIA;
            mensagem = "Documento pendente em contingência";
            temMensagem = true;
            statusLote = STATUS_CONTINGENCIA_LOCAL;
        }
        if (!temMensagem) mensagem = "Erro desconhecido";

        // The protocol's xMotivo stays short; the reply says why.
        std::string processado;
        // Without a version no nfeProc can be built, and the receipt then has no DocXMLBase64.
        if (temXML && v.temVersao) processado = nfeProc(d, v, codigo, mensagem.c_str());
        // The document's own earlier error comes first, then the window or the setting. If causa
        // is "timeout", the reply reads "Documento pendente em contingência: timeout". A failed
        // document gets no addition, as its message is already the cause.
        const std::string porque = !pendente ? std::string() : !causa.empty() ? causa : motivoSemServico(d);
        if (!porque.empty()) mensagem += ": " + porque;

        createxml x;
        x.Inicia();
        x.AbreGrupo("Documento");
        x.ElementoTexto("DocModelo", "NFCe");
        if (v.temNNF) x.ElementoTexto("DocNumero", v.nNF.c_str());
        if (v.temSerie) x.ElementoTexto("DocSerie", v.serie.c_str());
        // The key in the protocol is preferred. A document without one gives the key from its Id,
        // less the three letters in front.
        if (v.temChNFe) x.ElementoTexto("DocChaAcesso", v.chNFe.c_str());
        else if (v.temId) x.ElementoTexto("DocChaAcesso", v.id.substr(3).c_str());
        x.ElementoTexto("DocEvenSeq", "0");
        x.ElementoTexto("DocEveTp", "0");
        x.ElementoTexto("DocEveId", "");
        if (v.temDh) x.ElementoTexto("DocDhAut", v.dhRecbto.c_str());
        if (v.temDigest) x.ElementoTexto("DocDigestValue", v.digest.c_str());
        if (!processado.empty()) {
            // The size is passed explicitly and the result is a heap buffer, copied into the XML
            // before it is freed.
            char* b64 = base64((const unsigned char*)processado.data(), (long)processado.size());
            x.ElementoTexto("DocXMLBase64", ouVazio(b64).c_str());
            free(b64);
        }
        x.ElementoTexto("DocImpressora", "");
        situacao(x, codigo, mensagem.c_str());
        x.FechaGrupo();
        char* recibo = x.Dados();
        if (recibo) {
            enfileiraRecibo(listaRetorno, d, recibo, codigo, mensagem.c_str());
            free(recibo);
        } else {
            Logger.loga(Log::APP, Log::ERRO, 2, "ComunicaContingenciaNFCe::executa - recibo nao gerado");
        }
    }
    // Failures of single documents travel in their receipts, so a mixed batch also returns 0.
    return 0;
}

// Unlike the other two passes, this one does not call emite(): a document that already has its XML
// counts as pending, and one without it answers with its error.
int ComunicaContingenciaNFSe::executa(bool) {
    statusLote = STATUS_NAO_PROCESSADO;
    codigoLote = 100;
    Logger.loga(Log::APP, Log::INFO, 2, "ComunicaContingenciaNFSe::executa - iniciando");
    limpaListaRetorno();
    while (listaDocumentos->length() > 0) {
        DocumentoGeral* d = (DocumentoGeral*)listaDocumentos->get();
        if (!d) continue;
        int codigo;
        std::string mensagem, serie, numero;
        bool temMensagem = false, temSerie = false, temNumero = false;
        if (DocumentoXML* dx = d->docXML()) {
            // The RPS series and number identify the document in the receipt. Each is left out if
            // the XML has no such element.
            le(dx, "//RPS/RPSSerie", serie, temSerie);
            le(dx, "//RPS/RPSNumero", numero, temNumero);
            codigo = 0;
        } else {
            codigo = d->codigoErro();
            temMensagem = d->mensagemErro() != nullptr;
            mensagem = ouVazio(d->mensagemErro());
        }
        // The reason comes from the previous pass as a whole, so all pending documents of this run
        // get the same one.
        if (codigo == 0) {
            codigo = CODIGO_CONTINGENCIA;
            mensagem = "Documento pendente em contingência";
            // Why the service was not used, when this call tried it.
            if (temPassagemAnterior && !falhaPassagemAnterior.empty()) mensagem += ": " + falhaPassagemAnterior;
            temMensagem = true;
            statusLote = STATUS_CONTINGENCIA_LOCAL;
        }
        if (!temMensagem) mensagem = "Erro desconhecido";

        createxml x;
        x.Inicia();
        x.AbreGrupo("Documento");
        x.ElementoTexto("DocModelo", "NFSE");
        if (temNumero) x.ElementoTexto("DocNumero", numero.c_str());
        if (temSerie) x.ElementoTexto("DocSerie", serie.c_str());
        for (const char* vazio : {"DocProtocolo", "DocPDFBase64", "DocPDFDownload", "DocXMLBase64", "DocXMLDownload",
                                  "DocArquivo", "DocExtensaoArquivo", "DocImpPrefeitura"})
            x.ElementoTexto(vazio, "");
        x.AbreGrupo("NFSe");
        // No NFS-e number has been issued at this point, so the receipt carries 0 and an empty
        // verification code.
        x.ElementoTexto("NFSeNumero", "0");
        x.ElementoTexto("NFSeCodVerificacao", "");
        x.FechaGrupo();
        situacao(x, codigo, mensagem.c_str());
        x.FechaGrupo();
        char* recibo = x.Dados();
        if (recibo) {
            enfileiraRecibo(listaRetorno, d, recibo, codigo, mensagem.c_str());
            free(recibo);
        } else {
            Logger.loga(Log::APP, Log::ERRO, 2, "ComunicaContingenciaNFSe::executa - recibo nao gerado");
        }
    }
    return 0;
}

// Emits each DE locally and answers it in JSON, in Spanish. The steps up to liberaSaida match
// those of the NFC-e pass, but the document is read through docJSON().
int ComunicaKovrenaEmissaoEnvioPYContingencia::executa(bool) {
    statusLote = STATUS_NAO_PROCESSADO;
    codigoLote = 100;
    Logger.loga(Log::APP, Log::INFO, 2, "ComunicaKovrenaEmissaoEnvioPYContingencia::executa - iniciando");
    limpaListaRetorno();
    // Why the DE was not sent: the host must know nothing reached the service.
    auto motivoContingenciaPY = [this](const std::string& causa) -> std::string {
        // Goes from the most specific reason to the least: the document's own error, the failure
        // of the previous pass, its unusable answer, an unusable answer without text. The last
        // return is reached only when there was no previous pass.
        if (!causa.empty()) return ": " + causa;
        if (temPassagemAnterior && !falhaPassagemAnterior.empty())
            return " porque el servicio no respondió (" + falhaPassagemAnterior + ")";
        if (temPassagemAnterior && !respostaPassagemAnterior.empty())
            return " porque el servicio no dio una respuesta utilizable (" + respostaPassagemAnterior + ")";
        if (temPassagemAnterior) return " porque el servicio no dio una respuesta utilizable";
        return " porque el servicio no respondió hace poco (contingencia en curso)";
    };
    while (listaDocumentos->length() > 0) {
        DocumentoGeral* d = (DocumentoGeral*)listaDocumentos->get();
        if (!d) continue;
        int erroAnterior = d->codigoErro();
        // Why the service was not used (its address and the transport's
        // reason): a wrong address must not read as an outage.
        const std::string causa = erroAnterior != 0 ? ouVazio(d->mensagemErro()) : std::string();
        int r = d->emite();
        int codigo;
        std::string mensagem;
        bool temMensagem = false;
        std::string numDoc, timbrado, serie, cdc, xml, tipoDoc;
        // A null dj stands for a failed emission as well as for a document without JSON, and both
        // take the error branch.
        DocumentoJSON* dj = falhouAoEmitir(d, erroAnterior, r) ? nullptr : d->docJSON();
        // Answered for only once the manager has kept it (the hook may name
        // the cause itself).
        if (dj && !liberaSaida(d)) {
            if (d->codigoErro() == 0) d->configuraErro(999, textoFalhaPendente(d->tipo()));
            dj = nullptr;
        }
        if (dj) {
            // Read only after the document was accepted. On the error path these stay empty, and
            // the receipt still carries the members with empty values.
            numDoc = valorJSON(dj, "/EnvioPY/IdDocumento/NumDocumento");
            timbrado = valorJSON(dj, "/EnvioPY/IdDocumento/NumTimbrado");
            serie = valorJSON(dj, "/EnvioPY/IdDocumento/DescSerie");
            cdc = valorJSON(dj, "/EnvioPY/IdDocumento/DescCDC");
            tipoDoc = valorJSON(dj, "/EnvioPY/IdDocumento/CodTipoDocumento");
            xml = valorJSON(dj, "/XMLBase64");
            codigo = 0;
        } else {
            codigo = d->codigoErro();
            temMensagem = d->mensagemErro() != nullptr;
            mensagem = ouVazio(d->mensagemErro());
        }
        if (codigo == 0) {
            codigo = CODIGO_CONTINGENCIA;
            // With causa "timeout" the text starts "Documento emitido en contingencia: timeout;
            // queda pendiente". It ends by telling the host not to emit again, since the pending
            // copy will be sent later.
            mensagem = "Documento emitido en contingencia" + motivoContingenciaPY(causa) +
                       "; queda pendiente y se enviará al servicio cuando responda. No lo emita de nuevo.";
            temMensagem = true;
            statusLote = STATUS_CONTINGENCIA_LOCAL;
        }
        if (!temMensagem) mensagem = "Error desconocido";
        // The type the DE was built as (the builder wrote it); a DE that
        // could not be built answers with the type its request asked for.
        if (tipoDoc.empty() && d->docJSON())
            tipoDoc = valorJSON(d->docJSON(), "/EnvioPY/IdDocumento/CodTipoDocumento");
        // Last resort when neither the built document nor its JSON names a type, so the member is
        // never empty.
        if (tipoDoc.empty()) tipoDoc = "1";

        // Escapes the value but not the name, so only plain literal names may be passed. A name X
        // with the value a"b gives "X": "a\"b".
        auto membro = [](const char* chave, const std::string& valor) {
            return std::string("\"") + chave + "\": \"" + escapaJSON(valor.c_str()) + "\"";
        };
        std::string j = "{";
        j += membro("CodTipoDocumento", tipoDoc) + ",";
        j += membro("NumDocumento", numDoc) + ",";
        j += membro("NumTimbrado", timbrado) + ",";
        j += membro("DescSerie", serie) + ",";
        j += membro("CodEstadoDocumento", "99") + ",";
        j += membro("DescImpresion", "") + ",";
        j += membro("DescImpresionLink", "") + ",";
        j += membro("NumCDC", cdc) + ",";
        j += membro("NumProtocolo", "") + ",";
        // The code is written as a quoted string, "108", because it goes through membro like the
        // texts.
        j += "\"RetornosKovrena\": [{" + membro("CodRetorno", std::to_string(codigo)) + "," +
             membro("DescRetorno", mensagem) + "}],";
        j += membro("XMLBase64", xml);
        j += "}";
        // Texts from the host may be Latin-1; what is UTF-8 already stays as is.
        std::string recibo = utf8(j);
        // The XML passes hand over a buffer they free themselves; here the text belongs to a local
        // string and disappears at the end of the iteration.
        enfileiraRecibo(listaRetorno, d, recibo.c_str(), codigo, mensagem.c_str());
    }
    // Nothing reached the service: the header says what was done instead.
    configuraRetorno(100, statusLote == STATUS_CONTINGENCIA_LOCAL
                              ? "Documentos emitidos en contingencia: el servicio no los recibió; quedan pendientes de "
                                "envío."
                              : "Documentos procesados");
    return 0;
}

// Only marks the batch as offline. It takes nothing from listaDocumentos and leaves listaRetorno
// alone, so the documents stay queued and no receipt is made.
int ComunicaBogusOffline::executa(bool) {
    statusLote = STATUS_OFFLINE;
    codigoLote = 100;
    Logger.loga(Log::APP, Log::INFO, 2, "ComunicaBogusOffline::executa - iniciando");
    return 0;
}
