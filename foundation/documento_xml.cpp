/*
 * Holds an XML document as text and as a libxml2 tree, and reads a name, a series and a number
 * from the tree according to its root element. A load either parses at once or stores the text and
 * leaves flags, which arvore() settles when the tree or those fields are first needed. Queries,
 * validation and rewriting therefore reach the tree through arvore(). Whatever replaces the text
 * first settles a pending identification, because that still needs the old text. Trees are
 * replaced through trocaArvore(), so a context never outlives its tree, and the text is written
 * from an edited tree only by sincroniza() or atualizaTexto().
 */
#include "foundation/documento_xml.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/digitos.h"
#include "foundation/log.h"
#include "foundation/texto.h"
#include "foundation/xml.h"
#include "foundation/xml_esquemas.h"

DocumentoXML::DocumentoXML()
    : texto(nullptr), copiaBase64(nullptr), nomeDocumento(nullptr), anel{}, posicaoAnel(0), documento(nullptr),
      contexto(nullptr), arvorePendente(false), identificacaoPendente(false),
      numeroOrigem(0), serieOrigem(0) {}

DocumentoXML::DocumentoXML(const char* xml) : DocumentoXML() {
    carregaDocumento(xml);
}

DocumentoXML::~DocumentoXML() {
    free(texto);
    free(copiaBase64);
    free(nomeDocumento);
    trocaArvore(nullptr);
    for (char* r : anel) free(r);
}

void DocumentoXML::nome(const char* novo) {
    // Settled first, or a later pending identification would overwrite the name given here. The
    // copy is made before the free, so novo may be the current name itself.
    identificaPendente();
    char* copia = duplica(novo);
    free(nomeDocumento);
    nomeDocumento = copia;
}

void DocumentoXML::trocaArvore(xmlDocPtr novo) {
    // The context points into the tree, so it goes first. The pending flag is cleared as well,
    // which is why callers that defer the parse set it after this call.
    if (contexto) xmlXPathFreeContext(contexto);
    contexto = nullptr;
    if (documento && documento != novo) xmlFreeDoc(documento);
    documento = novo;
    arvorePendente = false;
}

xmlDocPtr DocumentoXML::arvore() {
    if (arvorePendente) {
        // Both flags are cleared before their work is done: identifica() comes back here through
        // xpathXML() and nome(), and would otherwise recurse. It also means that a text that fails
        // to parse is not parsed again at each query.
        arvorePendente = false;
        documento = leDocumentoXml(texto);
        if (!documento) Logger.loga(Log::APP, Log::ERRO, 0, "DocumentoXML::carregaDocumento - falha ao criar xpathCtx");
    }
    if (identificacaoPendente) {
        identificacaoPendente = false;
        if (xmlNodePtr raiz = documento ? xmlDocGetRootElement(documento) : nullptr) identifica(*this, raiz);
    }
    return documento;
}

// Most documents are only walked: the context (and its table of XPath
// functions) is made for the first query.
xmlXPathContextPtr DocumentoXML::xpathXML() {
    xmlDocPtr doc = arvore();
    if (doc && !contexto) contexto = xmlXPathNewContext(doc);
    return contexto;
}

int DocumentoXML::carregaDocumento(const char* xml) {
    if (xml && xml[0] != '<') return 0;
    // The old text is still needed here: fields that the new document does not supply keep their
    // earlier values, so those must be read before it is freed. xml must not point into this
    // object's own text, which is gone before the copy is made.
    identificaPendente();
    free(texto);
    texto = nullptr;
    trocaArvore(nullptr);
    if (!xml) return 1;

    texto = duplica(xml);
    return arvoreDoTexto();
}

// The tree of the document's own text, parsed now.
int DocumentoXML::arvoreDoTexto() {
    documento = leDocumentoXml(texto);
    if (!documento) {
        Logger.loga(Log::APP, Log::ERRO, 0, "DocumentoXML::carregaDocumento - falha ao criar xpathCtx");
        return 0;
    }
    xmlNodePtr raiz = xmlDocGetRootElement(documento);
    if (!raiz) {
        Logger.loga(Log::APP, Log::ERRO, 0, "DocumentoXML::carregaDocumento - falha ao obter root elem");
        return 0;
    }
    identifica(*this, raiz);
    return 1;
}

int DocumentoXML::tomaDocumento(char* xml) {
    if (!xml || xml[0] != '<') {
        // Refused input goes through the plain load only for its result, 1 for NULL and 0 for
        // another first character; xml is freed either way.
        int r = carregaDocumento(xml);
        free(xml);
        return r;
    }
    identificaPendente();
    free(texto);
    trocaArvore(nullptr);
    texto = xml;
    return arvoreDoTexto();
}

int DocumentoXML::tomaDocumento(char* xml, xmlDocPtr arvore) {
    xmlNodePtr raiz = arvore ? xmlDocGetRootElement(arvore) : nullptr;
    // Both arguments belong to this call from the start, so a refusal frees them and leaves the
    // current document untouched.
    if (!xml || xml[0] != '<' || !raiz) {
        free(xml);
        if (arvore) xmlFreeDoc(arvore);
        return 0;
    }
    identificaPendente();
    free(texto);
    trocaArvore(arvore);
    texto = xml;
    identifica(*this, raiz);
    return 1;
}

int DocumentoXML::carregaDocumento(const char* xml, LeitorXml& leitor) {
    if (!xml || xml[0] != '<') return carregaDocumento(xml);
    char* novo = duplica(xml);
    // Without a copy there is nothing to hand over, so the plain load decides the result.
    if (!novo) return carregaDocumento(xml);
    return carregaProprio(novo, leitor);
}

int DocumentoXML::tomaDocumento(char* xml, LeitorXml& leitor) {
    // The pass runs before anything of the current document is released. If it fails, the text is
    // parsed at once and the result is 0 or 1 instead of 2.
    if (!xml || xml[0] != '<' || !percorreXml(xml, leitor)) return tomaDocumento(xml);
    return tomaDocumentoPercorrido(xml);
}

int DocumentoXML::tomaDocumentoPercorrido(char* xml) {
    identificaPendente();
    free(texto);
    texto = xml;
    // Must come before the two flags are set, since it resets arvorePendente.
    trocaArvore(nullptr);
    arvorePendente = true;
    identificacaoPendente = true;
    return 2;
}

int DocumentoXML::carregaProprio(char* novo, LeitorXml& leitor) {
    return tomaDocumento(novo, leitor);
}

int DocumentoXML::carregaCopia(DocumentoXML& origem) {
    if (&origem == this) return 1;
    identificaPendente();
    // Asking origem for its tree parses it if that was still pending. The text and tree copies are
    // both complete before this object's content is released, and a failed copy falls back to
    // parsing the text.
    xmlDocPtr doc = origem.docXML();
    char* textoOrigem = origem.dados();
    if (!doc || !textoOrigem) return carregaDocumento(textoOrigem);
    char* novoTexto = duplica(textoOrigem);
    xmlDocPtr copia = novoTexto ? xmlCopyDoc(doc, 1) : nullptr;
    xmlNodePtr raiz = copia ? xmlDocGetRootElement(copia) : nullptr;
    if (!raiz) {
        if (copia) xmlFreeDoc(copia);
        free(novoTexto);
        return carregaDocumento(textoOrigem);
    }
    free(texto);
    texto = novoTexto;
    trocaArvore(copia);
    identifica(*this, raiz);
    return 1;
}

int DocumentoXML::carregaCopiaAdiada(DocumentoXML& origem) {
    if (&origem == this) return 1;
    identificaPendente();
    xmlDocPtr arvoreOrigem = origem.arvore();
    xmlNodePtr raiz = arvoreOrigem ? xmlDocGetRootElement(arvoreOrigem) : nullptr;
    char* textoOrigem = origem.dados();
    if (!raiz || !textoOrigem) return carregaCopia(origem);
    char* novoTexto = duplica(textoOrigem);
    if (!novoTexto) return carregaCopia(origem);
    free(texto);
    texto = novoTexto;
    trocaArvore(nullptr);
    arvorePendente = true;
    // The fields are read from origem's tree and through its context; querying this object would
    // force the very parse that is being put off. Only the tree stays pending here, not the
    // identification.
    identifica(origem, raiz);
    return 1;
}

int DocumentoXML::tomaConteudo(DocumentoXML& origem) {
    if (&origem == this) return 1;
    return toma(origem, true);
}

int DocumentoXML::tomaArvore(DocumentoXML& origem) {
    if (&origem == this) return 0;
    return toma(origem, false);
}

// origem's tree (and its text when comTexto; else origem keeps the text and
// parses it again when asked). 0 when origem holds no tree or no text.
int DocumentoXML::toma(DocumentoXML& origem, bool comTexto) {
    identificaPendente();
    // Also settles origem's pending identification, so origem keeps its own name and numbers after
    // losing the tree.
    xmlDocPtr arvoreOrigem = origem.arvore();
    xmlNodePtr raiz = arvoreOrigem ? xmlDocGetRootElement(arvoreOrigem) : nullptr;
    if (!raiz || !origem.texto) return 0;
    free(texto);
    texto = nullptr;
    trocaArvore(nullptr);
    if (comTexto) {
        texto = origem.texto;
        origem.texto = nullptr;
    }
    documento = origem.documento;
    // The context belongs to the tree and moves with it; left behind, it would refer to a tree
    // that origem no longer owns.
    contexto = origem.contexto;
    origem.documento = nullptr;
    origem.contexto = nullptr;
    if (!comTexto) origem.arvorePendente = true;
    identifica(*this, raiz);
    return 1;
}

namespace {

// Tree walks standing for the "//*[local-name()=...]" queries of the hot
// kinds (NF-e, Envio, replies): same first match in document order, without
// the XPath engine's full scans.
// The first letter first: a walk meets mostly other names.
bool mesmoNome(const xmlChar* a, const char* b) { return a && a[0] == (xmlChar)b[0] && strcmp((const char*)a, b) == 0; }

// The first elements named a and b that are children of an element grupo,
// in document order, found by one walk that stops once it has both (a
// document without b, as an Envio without nNF, is walked once, not twice).
// n and its following siblings are walked with their subtrees, without
// recursion: the walk visits every element of a document that lacks b.
void primeirosFilhosDeGrupo(xmlNodePtr n, const char* grupo, const char* a, xmlNodePtr* achadoA, const char* b,
                            xmlNodePtr* achadoB) {
    // The climb back up stops at this parent, so the walk covers n, its later siblings and what
    // lies below them, and nothing above.
    xmlNodePtr topo = n ? n->parent : nullptr;
    while (n && !(*achadoA && *achadoB)) {
        if (n->type == XML_ELEMENT_NODE) {
            xmlNodePtr* achado = nullptr;
            if (!*achadoA && mesmoNome(n->name, a)) achado = achadoA;
            else if (!*achadoB && mesmoNome(n->name, b)) achado = achadoB;
            // A matching name under another parent is passed over and the search goes on: with
            // grupo "ide", a serie inside refNF does not count.
            if (achado && n->parent && n->parent->type == XML_ELEMENT_NODE && mesmoNome(n->parent->name, grupo))
                *achado = n;
            if (n->children) {
                n = n->children;
                continue;
            }
        }
        // The next node in document order, never above the first one's level.
        while (!n->next) {
            n = n->parent;
            if (!n || n == topo) return;
        }
        n = n->next;
    }
}

// An absent node gives null and an empty one gives "", so callers can tell them apart. The libxml2
// string is copied because it has to be released with xmlFree, while callers use free.
char* conteudo(xmlNodePtr n) {
    if (!n) return nullptr;
    xmlChar* c = xmlNodeGetContent(n);
    char* r = duplica(c ? (const char*)c : "");
    xmlFree(c);
    return r;
}

char* atributoId(xmlNodePtr n) {
    for (xmlAttrPtr a = n ? n->properties : nullptr; a; a = a->next)
        if (a->name && strcmp((const char*)a->name, "Id") == 0) return conteudo((xmlNodePtr)a);
    return nullptr;
}

}  // namespace

// Fields are only overwritten by values that are found; a root of another kind, or a missing
// element, leaves the name and numbers as they were. tipo points into the tree, which must stay
// alive throughout.
void DocumentoXML::identifica(DocumentoXML& dono, xmlNodePtr raiz) {
    const char* tipo = (const char*)raiz->name;
    auto consulta = [&dono](const char* expressao) { return xmlElemento(dono.xpathXML(), expressao); };

    auto serie = [&](const char* expressao) {
        char* v = consulta(expressao);
        // Leading zeros disappear in the conversion: "001" is stored as 1.
        if (v) serieOrigem = (unsigned int)atoi(v);
        free(v);
    };
    auto numero = [&](const char* expressao) {
        char* v = consulta(expressao);
        if (v) numeroOrigem = (unsigned long)atol(v);
        free(v);
    };
    auto nomeDe = [&](const char* expressao, const char* prefixo) {
        char* v = consulta(expressao);
        if (!v) return;
        char* n = nullptr;
        stringcatFormato(&n, "%s%s", prefixo, v);
        nome(n);
        free(n);
        free(v);
    };

    if (strcmp(tipo, "Envio") == 0 || strcmp(tipo, "NFe") == 0) {
        // Only an NFe root takes its name from the Id of infNFe; an Envio supplies just the series
        // and number.
        if (strcmp(tipo, "NFe") == 0) {
            char* id = atributoId(xmlProcuraElementoRecursivo(raiz, "infNFe"));
            if (id) nome(id);
            free(id);
        }
        xmlNodePtr nodoSerie = nullptr, nodoNumero = nullptr;
        primeirosFilhosDeGrupo(raiz, "ide", "serie", &nodoSerie, "nNF", &nodoNumero);
        char* v = conteudo(nodoSerie);
        if (v) serieOrigem = (unsigned int)atoi(v);
        free(v);
        v = conteudo(nodoNumero);
        if (v) numeroOrigem = (unsigned long)atol(v);
        free(v);
    } else if (strcmp(tipo, "CFe") == 0 || strcmp(tipo, "CFeCanc") == 0) {
        nomeDe("//*[local-name()='infCFe']/@*[local-name()='Id']", "");
    } else if (strcmp(tipo, "Documento") == 0 || strcmp(tipo, "nfeProc") == 0) {
        // Every reply and every authorised document comes this way: walked,
        // not queried.
        const bool documento = tipo[0] == 'D';
        char* v = valorXmlDoNodo(xmlProcuraElementoEmGrupo(raiz, documento ? "Documento" : "infProt",
                                                      documento ? "DocChaAcesso" : "chNFe"));
        if (v) {
            char* n = nullptr;
            stringcatFormato(&n, "NFe%s", v);
            nome(n);
            free(n);
            free(v);
        }
    } else if (strcmp(tipo, "NFSe") == 0) {
        char* codigo = consulta("//*[local-name()='NFSeCodVerificacao']");
        if (codigo && *codigo) {
            char* n = nullptr;
            stringcatFormato(&n, "NFSe%s", codigo);
            nome(n);
            free(n);
        } else if (codigo) {
            char* rps = consulta("//*[local-name()='RPS']/*[local-name()='RPSNumero']");
            if (rps) {
                char* candidato = nullptr;
                stringcatFormato(&candidato, "NFSe%s", rps);
                char* serieRps = consulta("//*[local-name()='RPS']/*[local-name()='RPSSerie']");
                if (serieRps) {
                    stringcat(&candidato, serieRps);
                    nome(candidato);
                }
                free(serieRps);
                free(candidato);
            }
            free(rps);
        }
        free(codigo);
    } else if (strcmp(tipo, "rDE") == 0) {
        nomeDe("//*[local-name()='DE']/@*[local-name()='Id']", "");
        serie("//*[local-name()='DE']/*[local-name()='gTimb']/*[local-name()='dSerieNum']");
        numero("//*[local-name()='DE']/*[local-name()='gTimb']/*[local-name()='dNumDoc']");
    }
}

int DocumentoXML::carregaDocumentoBase64(const char* base64, LeitorXml* leitor) {
    if (!base64) return 0;
    size_t tamanho = 0;
    unsigned char* decodificado = base64_decode(base64, strlen(base64), &tamanho);
    if (!decodificado) return 0;
    // Read by leitor, the decoded text is kept as it is, not copied again.
    if (leitor) return carregaProprio((char*)decodificado, *leitor);
    int r = carregaDocumento((const char*)decodificado);
    free(decodificado);
    return r;
}

char* DocumentoXML::xpath(const char* formato, ...) {
    // After a result in slot 4 the position is 5, which wraps to 0 here. The first five results
    // fill slots 0 to 4, and the sixth releases the first.
    int slot = (posicaoAnel < 0 || posicaoAnel > 4) ? 0 : posicaoAnel;
    // The slot is released first, also when the call then fails.
    free(anel[slot]);
    anel[slot] = nullptr;
    if (!formato) return nullptr;
    std::string expressao;
    va_list args;
    va_start(args, formato);
    bool ok = formataLimitado(expressao, 65536, formato, args);
    va_end(args);
    if (!ok) return nullptr;
    char* r = xmlElemento(xpathXML(), expressao.c_str());
    anel[slot] = r;
    // Without a match the position stays, so the next call uses the same, now empty, slot.
    if (r) posicaoAnel = slot + 1;
    return r;
}

// The node lives in the tree, so it must not be used after a load, sincroniza() or anything else
// that replaces the tree.
xmlNodePtr DocumentoXML::xpathNodoArgs(const char* formato, ...) {
    if (!formato) return nullptr;
    std::string expressao;
    va_list args;
    va_start(args, formato);
    bool ok = formataLimitado(expressao, 8192, formato, args);
    va_end(args);
    return ok ? xmlNodo(xpathXML(), expressao.c_str()) : nullptr;
}

xmlNodePtr DocumentoXML::xpathNodo(const char* expressao) {
    if (!expressao) return nullptr;
    return xmlNodo(xpathXML(), expressao);
}

int DocumentoXML::valida(const char* esquema) {
    xmlDocPtr doc = arvore();
    if (!doc) return 0;
    return is_valid(doc, esquema);
}

void DocumentoXML::sincroniza() {
    xmlDocPtr doc = arvore();
    if (!doc) return;
    char* novo = ObtemXML(doc);
    if (!novo) return;
    // The whole tree is replaced by a new parse, so nodes obtained earlier become invalid;
    // atualizaTexto() keeps the tree instead.
    carregaDocumento(novo);
    free(novo);
}

namespace {
// cdataComoTexto: a parse of canonical text never gives CDATA sections (the
// canonical form writes their content as escaped text).
void normalizaComoParse(xmlDocPtr doc, xmlNodePtr n, bool cdataComoTexto) {
    while (n) {
        if (cdataComoTexto && n->type == XML_CDATA_SECTION_NODE) {
            xmlNodePtr texto = n->content && *n->content ? xmlNewDocText(doc, n->content) : nullptr;
            // Read before n is unlinked and freed, as an empty section has no replacement from
            // which to continue.
            xmlNodePtr seguinte = n->next;
            if (texto) xmlReplaceNode(n, texto);
            else xmlUnlinkNode(n);
            xmlFreeNode(n);
            if (!texto) {
                n = seguinte;
                continue;
            }
            n = texto;
            // A text just before it takes it in.
            if (n->prev && n->prev->type == XML_TEXT_NODE && n->prev->name == n->name) n = n->prev;
        }
        if (n->type == XML_TEXT_NODE) {
            // Everything that follows is drawn into the first node: text "a", CDATA "b" and text
            // "c" end as one text "abc". The break matters when two texts cannot be joined, since
            // the loop would otherwise never advance.
            while (n->next && (n->next->type == XML_TEXT_NODE ||
                               (cdataComoTexto && n->next->type == XML_CDATA_SECTION_NODE))) {
                if (n->next->type == XML_CDATA_SECTION_NODE) {
                    xmlNodePtr c = n->next;
                    if (c->content) xmlNodeAddContent(n, c->content);
                    xmlUnlinkNode(c);
                    xmlFreeNode(c);
                    continue;
                }
                if (n->next->name != n->name || !xmlTextMerge(n, n->next)) break;
            }
            n = n->next;
            continue;
        }
        if (n->type == XML_ELEMENT_NODE) {
            if (!n->ns) {
                // A null prefix looks up the default namespace in scope. An empty href means that
                // the default was cancelled with xmlns="", so the element stays without one.
                xmlNsPtr ns = xmlSearchNs(doc, n, nullptr);
                if (ns && ns->href && *ns->href) n->ns = ns;
            }
            normalizaComoParse(doc, n->children, cdataComoTexto);
        }
        n = n->next;
    }
}
}  // namespace

int DocumentoXML::adotaArvore(xmlDocPtr doc, bool comoLeitura) {
    identificaPendente();
    xmlNodePtr raiz = doc ? xmlDocGetRootElement(doc) : nullptr;
    if (!raiz) {
        if (doc) xmlFreeDoc(doc);
        return 0;
    }
    // raiz remains valid after this, because only text and CDATA nodes are replaced or freed,
    // never elements.
    if (!comoLeitura) normalizaComoParse(doc, doc->children, true);
    // Written and read back as a parse of the text records it.
    if (!doc->encoding) doc->encoding = xmlStrdup((const xmlChar*)"UTF-8");
    if (!doc->URL) doc->URL = xmlStrdup((const xmlChar*)"noname.xml");
    // Written before the old content is released, so a failure frees doc but leaves the current
    // document as it was.
    char* novo = ObtemXML(doc);
    if (!novo || novo[0] != '<') {
        free(novo);
        xmlFreeDoc(doc);
        return 0;
    }
    free(texto);
    texto = novo;
    // The tree must be in place before identifica(), whose XPath queries build their context from
    // documento.
    trocaArvore(doc);
    identifica(*this, raiz);
    return 1;
}

void DocumentoXML::atualizaTexto() {
    xmlDocPtr doc = docXML();
    xmlNodePtr raiz = doc ? xmlDocGetRootElement(doc) : nullptr;
    if (!raiz) return;
    // CDATA sections are kept here, unlike in adotaArvore(). Elements keep their addresses, but
    // neighbouring text nodes may be joined and freed.
    normalizaComoParse(doc, doc->children, false);
    char* novo = ObtemXML(doc);
    if (!novo) return;
    if (novo[0] != '<') {
        free(novo);
        return;
    }
    free(texto);
    texto = novo;
    identifica(*this, raiz);
}

char* DocumentoXML::dados() {
    return strim(texto);
}

char* DocumentoXML::dadosBase64() {
    if (!texto) return nullptr;
    size_t n = 0;
    // Encodes the text as stored, without trimming it first. The result lasts until the next call,
    // which frees it.
    char* b = base64_encode((const unsigned char*)texto, strlen(texto), &n);
    free(copiaBase64);
    copiaBase64 = b;
    return copiaBase64;
}

char* DocumentoXML::soltaTexto() {
    // Once the text is gone a pending tree could no longer be built, nor the name and numbers
    // read.
    arvore();   // a tree still to be parsed from the text is parsed now
    char* t = dados();
    texto = nullptr;
    return t;
}

char* DocumentoXML::soltaTextoFinal() {
    if (!arvorePendente) return soltaTexto();
    char* t = dados();
    texto = nullptr;
    // Both flags are dropped so that no later call tries to parse the text just given away; the
    // name and numbers keep whatever they held before.
    arvorePendente = false;
    identificacaoPendente = false;
    return t;
}

char* DocumentoXML::leDados() {
    return duplica(dados());
}
