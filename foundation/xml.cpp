#include "foundation/xml.h"
#include "foundation/xml_malformado.h"

#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <libxml/catalog.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlsave.h>

#include "foundation/log.h"
#include "foundation/percurso_arvore.h"
#include "foundation/serializa_xml.h"
#include "foundation/texto.h"

// ---- Process-wide libxml2 state ------------------------------------------

namespace {

std::once_flag inicioLibxml;
xmlExternalEntityLoader carregadorAnterior = nullptr;
thread_local bool threadConfigurada = false;
// libxml2 reports through its generic error function in pieces; a line is
// logged once its end arrives.
thread_local std::string* linhaPendente = nullptr;

void registraLinha(std::string& linha) {
    size_t inicio = linha.find_first_not_of(" \t\r\n");
    size_t fim = linha.find_last_not_of(" \t\r\n");
    if (inicio == std::string::npos) return;
    std::string texto = linha.substr(inicio, fim - inicio + 1);
    // The caret line under a context excerpt says nothing on its own.
    if (texto.find_first_not_of("^ ") == std::string::npos) return;
    Logger.loga(Log::APP, Log::INFO, 1, "xmlInicializa - libxml2: %s", texto.c_str());
}

void erroGenerico(void*, const char* formato, ...) {
    char pedaco[4096];
    va_list args;
    va_start(args, formato);
    vsnprintf(pedaco, sizeof pedaco, formato, args);
    va_end(args);
    if (!linhaPendente) {
        // Released with the thread; never destroyed while libxml2 may still call.
        static thread_local std::unique_ptr<std::string> dono(new std::string());
        linhaPendente = dono.get();
    }
    std::string& pendente = *linhaPendente;
    pendente += pedaco;
    size_t p;
    while ((p = pendente.find('\n')) != std::string::npos) {
        std::string linha = pendente.substr(0, p);
        pendente.erase(0, p + 1);
        registraLinha(linha);
    }
    if (pendente.size() > 8192) {
        registraLinha(pendente);
        pendente.clear();
    }
}

// Files may be read, the network never (also for the includes and imports
// of schemas, which libxml2 loads with options of its own).
xmlParserInputPtr carregadorSemRede(const char* url, const char* id, xmlParserCtxtPtr contexto) {
    if (url && (strncasecmp(url, "http://", 7) == 0 || strncasecmp(url, "https://", 8) == 0 ||
                strncasecmp(url, "ftp://", 6) == 0)) {
        Logger.loga(Log::APP, Log::ERRO, 0, "xmlInicializa - acesso a rede recusado: %s", url);
        return nullptr;
    }
    return carregadorAnterior ? carregadorAnterior(url, id, contexto) : nullptr;
}

}  // namespace

void xmlInicializa() {
    std::call_once(inicioLibxml, [] {
        xmlInitParser();
        // libxml2 sets its catalogs up lazily, on the first entity load, and
        // threads doing their first loads together can deadlock there.
        xmlInitializeCatalog();
        // The default catalog's file is read on its first use, behind an
        // unlocked check: read it here, once, before any thread resolves.
        xmlFree(xmlCatalogResolve(nullptr, (const xmlChar*)"kovrena-catalogo"));
        xmlThrDefSetGenericErrorFunc(nullptr, erroGenerico);
        carregadorAnterior = xmlGetExternalEntityLoader();
        xmlSetExternalEntityLoader(carregadorSemRede);
    });
    if (!threadConfigurada) {
        threadConfigurada = true;
        xmlSetGenericErrorFunc(nullptr, erroGenerico);
    }
}

// ---- Small helpers -------------------------------------------------------

namespace {

char* copiaXml(const xmlChar* texto) {
    return duplica(texto ? (const char*)texto : "");
}

// Text content as a heap string from malloc ("" for no content).
char* conteudoNodo(xmlNodePtr nodo) {
    // A single text (the usual case, and that of a long embedded document or
    // base64 block) is copied once, without libxml2's growing buffer and the
    // copy of it.
    xmlNodePtr texto = nodo;
    if (nodo && (nodo->type == XML_ELEMENT_NODE || nodo->type == XML_ATTRIBUTE_NODE))
        texto = nodo->children && !nodo->children->next ? nodo->children : nullptr;
    if (texto && (texto->type == XML_TEXT_NODE || texto->type == XML_CDATA_SECTION_NODE))
        return copiaXml(texto->content);
    xmlChar* c = xmlNodeGetContent(nodo);
    char* r = copiaXml(c);
    xmlFree(c);
    return r;
}

xmlXPathObjectPtr avalia(xmlXPathContextPtr contexto, const char* xpath) {
    if (!contexto || !xpath) return nullptr;
    xmlInicializa();   // an invalid expression is reported on the calling thread
    return xmlXPathEvalExpression((const xmlChar*)xpath, contexto);
}

xmlNodePtr primeiroNodo(xmlXPathObjectPtr r) {
    if (!r || r->type != XPATH_NODESET || !r->nodesetval || r->nodesetval->nodeNr <= 0) return nullptr;
    return r->nodesetval->nodeTab[0];
}

// The first letter first: a search meets mostly other names.
bool nomeIgual(xmlNodePtr n, const char* nome) {
    return n && n->type == XML_ELEMENT_NODE && n->name && n->name[0] == (xmlChar)nome[0] &&
           strcmp((const char*)n->name, nome) == 0;
}

// A heap string held by a function for the calling thread until its next call.
struct SlotResultado {
    char* valor = nullptr;
    ~SlotResultado() { free(valor); }
    char* guarda(char* novo) {
        free(valor);
        valor = novo;
        return valor;
    }
};

}  // namespace

char* xmlResolveReferencias(const char* texto) {
    if (!texto) return nullptr;
    std::string r;
    r.reserve(strlen(texto));
    for (const char* p = texto; *p;) {
        if (*p != '&') {
            r += *p++;
            continue;
        }
        const char* fim = strchr(p, ';');
        size_t n = fim ? (size_t)(fim - p + 1) : 0;
        if (n == 5 && strncmp(p, "&amp;", 5) == 0) { r += '&'; p += 5; continue; }
        if (n == 4 && strncmp(p, "&lt;", 4) == 0) { r += '<'; p += 4; continue; }
        if (n == 4 && strncmp(p, "&gt;", 4) == 0) { r += '>'; p += 4; continue; }
        if (n == 6 && strncmp(p, "&quot;", 6) == 0) { r += '"'; p += 6; continue; }
        if (n == 6 && strncmp(p, "&apos;", 6) == 0) { r += '\''; p += 6; continue; }
        if (n > 3 && n < 14 && p[1] == '#') {
            bool hex = p[2] == 'x';
            const char* d = p + (hex ? 3 : 2);
            unsigned long cp = 0;
            bool ok = d < fim;
            for (const char* q = d; q < fim && ok; q++) {
                int v;
                if (*q >= '0' && *q <= '9') v = *q - '0';
                else if (hex && *q >= 'a' && *q <= 'f') v = *q - 'a' + 10;
                else if (hex && *q >= 'A' && *q <= 'F') v = *q - 'A' + 10;
                else { ok = false; break; }
                cp = cp * (hex ? 16 : 10) + v;
                if (cp > 0x10FFFF) ok = false;
            }
            // Only characters XML allows.
            if (ok && (cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                       (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF))) {
                xmlChar utf8[8];
                int l = xmlCopyCharMultiByte(utf8, (int)cp);
                r.append((const char*)utf8, l > 0 ? (size_t)l : 0);
                p += n;
                continue;
            }
        }
        r += *p++;   // not a reference: the "&" is text
    }
    return duplica(r.c_str());
}

// ---- Parsing and XPath ---------------------------------------------------

namespace {
const int OPCOES_LEITURA = XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS | XML_PARSE_NONET;
// What would load a DTD or another file, expand entities or lift the parser's limits.
const int OPCOES_VETADAS = XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR | XML_PARSE_DTDVALID |
                           XML_PARSE_XINCLUDE | XML_PARSE_HUGE | XML_PARSE_SAX1 | XML_PARSE_OLDSAX;

int opcoesExternas(int opcoes) { return (opcoes & ~OPCOES_VETADAS) | XML_PARSE_NONET; }

bool cabeNoLimite(size_t tamanho) {
    if (tamanho <= TAMANHO_MAXIMO_XML) return true;
    Logger.loga(Log::APP, Log::ERRO, 0, "leXmlExterno - XML recusado: %zu bytes, acima do limite de %zu bytes",
                tamanho, TAMANHO_MAXIMO_XML);
    return false;
}

bool atributosNoLimite(const char* xml, size_t tamanho) {
    if (!atributosDemaisXml(xml, tamanho)) return true;
    Logger.loga(Log::APP, Log::ERRO, 0, "leXmlExterno - XML recusado: elemento com mais de %zu atributos",
                ATRIBUTOS_MAXIMOS_POR_ELEMENTO);
    return false;
}

void logaDoctype() {
    Logger.loga(Log::APP, Log::ERRO, 0,
                "leXmlExterno - XML recusado: traz DOCTYPE; documentos, requisicoes e respostas nao trazem DTD "
                "nem entidades declaradas (retire o DOCTYPE)");
}

// Stops the parse at the DOCTYPE, before its declarations are read.
void recusaDoctype(void* c, const xmlChar*, const xmlChar*, const xmlChar*) {
    xmlParserCtxtPtr ctx = static_cast<xmlParserCtxtPtr>(c);
    *static_cast<bool*>(ctx->_private) = true;
    ctx->wellFormed = 0;
    xmlStopParser(ctx);
}

// libxml2's reading from memory copies the whole text into a buffer of its
// own before it parses; read through callbacks instead, it takes the text in
// small parts as the parse goes, with no transient block of the text's size.
struct PartesDoTexto {
    const char* p;
    size_t resta;
};

int leParte(void* contexto, char* destino, int n) {
    PartesDoTexto* t = static_cast<PartesDoTexto*>(contexto);
    size_t k = n > 0 && (size_t)n < t->resta ? (size_t)n : t->resta;
    memcpy(destino, t->p, k);
    t->p += k;
    t->resta -= k;
    return (int)k;
}

int fechaPartes(void*) { return 0; }

xmlParserInputPtr entradaPorPartes(xmlParserCtxtPtr ctx, PartesDoTexto* texto) {
    xmlParserInputBufferPtr b = xmlParserInputBufferCreateIO(leParte, fechaPartes, texto, XML_CHAR_ENCODING_NONE);
    if (!b) return nullptr;
    xmlParserInputPtr entrada = xmlNewIOInputStream(ctx, b, XML_CHAR_ENCODING_NONE);
    if (!entrada) xmlFreeParserInputBuffer(b);
    return entrada;
}

}  // namespace

bool atributosDemaisXml(const char* xml, size_t tamanho) {
    if (!xml) return false;
    const char* p = xml;
    const char* const fim = xml + tamanho;
    auto pula = [&](const char* ate) {
        const size_t n = strlen(ate);
        for (; p < fim; p++)
            if ((size_t)(fim - p) >= n && memcmp(p, ate, n) == 0) {
                p += n;
                return;
            }
    };
    auto comeca = [&](const char* s) {
        const size_t n = strlen(s);
        return (size_t)(fim - p) >= n && memcmp(p, s, n) == 0;
    };
    while (p < fim) {
        p = (const char*)memchr(p, '<', (size_t)(fim - p));
        if (!p) break;
        p++;
        if (comeca("!--")) {
            pula("-->");
        } else if (comeca("![CDATA[")) {
            pula("]]>");
        } else if (comeca("?")) {
            pula("?>");
        } else if (comeca("!") || comeca("/")) {
            pula(">");
        } else {
            // A start tag: each attribute has one '=' outside the quoted values.
            size_t atributos = 0;
            while (p < fim && *p != '>') {
                if (*p == '"' || *p == '\'') {
                    const char* q = (const char*)memchr(p + 1, *p, (size_t)(fim - p - 1));
                    p = q ? q + 1 : fim;
                    continue;
                }
                if (*p == '=' && ++atributos > ATRIBUTOS_MAXIMOS_POR_ELEMENTO) return true;
                p++;
            }
        }
    }
    return false;
}

namespace {
// silencioso: a DOCTYPE is refused without the log line (the caller reads
// such a text again through a road that logs it).
xmlDocPtr leXmlExternoComErro(const char* xml, size_t tamanho, const char* nome, const char* codificacao,
                              int opcoes, bool* recusado, std::string* erro, bool silencioso = false);
}  // namespace

xmlDocPtr leXmlExterno(const char* xml, size_t tamanho, const char* nome, const char* codificacao, int opcoes,
                       bool* recusado) {
    return leXmlExternoComErro(xml, tamanho, nome, codificacao, opcoes, recusado, nullptr);
}

namespace {
xmlDocPtr leXmlExternoComErro(const char* xml, size_t tamanho, const char* nome, const char* codificacao,
                              int opcoes, bool* recusado, std::string* erro, bool silencioso) {
    if (recusado) *recusado = false;
    if (erro) erro->clear();
    if (!xml) return nullptr;
    xmlInicializa();
    if (!cabeNoLimite(tamanho) || !atributosNoLimite(xml, tamanho)) {
        if (recusado) *recusado = true;
        return nullptr;
    }
    xmlParserCtxtPtr ctx = xmlNewParserCtxt();
    if (!ctx) return nullptr;
    bool doctype = false;
    ctx->_private = &doctype;
    ctx->sax->internalSubset = recusaDoctype;
    // As xmlReadMemory, on a context whose DOCTYPE handler refuses.
    PartesDoTexto partes{xml, tamanho};
    xmlDocPtr doc = xmlCtxtReadIO(ctx, leParte, fechaPartes, &partes, nome, codificacao, opcoesExternas(opcoes));
    if (erro && !doc) {
        const xmlError* e = xmlCtxtGetLastError(ctx);
        if (e && e->message) {
            std::string m = e->message;
            while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
            *erro = "linha " + std::to_string(e->line) + ", coluna " + std::to_string(e->int2) + ": " + m;
        }
    }
    xmlFreeParserCtxt(ctx);
    if (doctype) {
        // Also a recovering parse hands back what it read before the stop.
        if (doc) xmlFreeDoc(doc);
        if (!silencioso) logaDoctype();
        if (recusado) *recusado = true;
        return nullptr;
    }
    return doc;
}
}  // namespace

xmlTextReaderPtr leitorXmlExterno(const char* xml, size_t tamanho, int opcoes) {
    if (!xml) return nullptr;
    xmlInicializa();
    if (!cabeNoLimite(tamanho) || !atributosNoLimite(xml, tamanho)) return nullptr;
    return xmlReaderForMemory(xml, (int)tamanho, "x", nullptr, opcoesExternas(opcoes));
}

bool recusaDoctypeLeitor(xmlTextReaderPtr leitor) {
    if (xmlTextReaderNodeType(leitor) != XML_READER_TYPE_DOCUMENT_TYPE) return false;
    logaDoctype();
    return true;
}

std::string falhaXmlMalformado(const char* xml) {
    if (!xml) return "documento ausente";
    const size_t tamanho = strlen(xml);
    if (!cabeNoLimite(tamanho))
        return "documento de " + std::to_string(tamanho) + " bytes, acima do limite de " +
               std::to_string(TAMANHO_MAXIMO_XML) + " bytes";
    if (atributosDemaisXml(xml, tamanho))
        return "elemento com mais de " + std::to_string(ATRIBUTOS_MAXIMOS_POR_ELEMENTO) + " atributos";
    std::string erro;
    bool recusado = false;
    xmlDocPtr doc = leXmlExternoComErro(xml, tamanho, "noname.xml", nullptr, OPCOES_LEITURA | XML_PARSE_IGNORE_ENC,
                                        &recusado, &erro);
    if (!doc && recusado) return "documento com DOCTYPE (não aceito em documentos fiscais)";
    // A text that is not UTF-8 is read again as ISO-8859-1, as the library
    // reads it; the second reading's complaint is the one about the markup.
    if (!doc) doc = leXmlExternoComErro(xml, tamanho, "noname.xml", "ISO-8859-1", OPCOES_LEITURA, nullptr, &erro);
    if (doc && !xmlDocGetRootElement(doc)) erro = "sem elemento raiz";
    else if (doc) erro.clear();
    else if (erro.empty()) erro = "XML ilegível";
    if (doc) xmlFreeDoc(doc);
    return erro;
}

xmlDocPtr leDocumentoXml(const char* xml) {
    if (!xml) return nullptr;
    size_t tamanho = strlen(xml);
    bool recusado = false;
    // Read as UTF-8 whatever the declaration says, as a reading told "UTF-8"
    // reads it, and with the document marked UTF-8 as such a reading marks it;
    // but without the copy of the whole text that libxml2 makes through its
    // UTF-8 "conversion" when it is told an encoding.
    xmlDocPtr doc =
        leXmlExterno(xml, tamanho, "noname.xml", nullptr, OPCOES_LEITURA | XML_PARSE_IGNORE_ENC, &recusado);
    if (doc && !doc->encoding) doc->encoding = xmlStrdup((const xmlChar*)"UTF-8");
    if (!doc && !recusado) {
        Logger.loga(Log::APP, Log::ERRO, 0, "criaPathContext - Falha ao obter xmlDocPtr - XML não é UTF-8 ou não é XML");
        doc = leXmlExterno(xml, tamanho, "noname.xml", "ISO-8859-1", OPCOES_LEITURA);
        if (!doc) {
            Logger.loga(Log::APP, Log::ERRO, 0,
                        "criaPathContext - Falha ao obter xmlDocPtr - XML não é UTF-8, não é ISO-8859-1 ou não é XML");
            return nullptr;
        }
    }
    return doc;
}

xmlDocPtr leDocumentoXmlBemFormado(const char* xml) {
    if (!xml) return nullptr;
    const size_t tamanho = strlen(xml);
    if (tamanho > TAMANHO_MAXIMO_XML) return nullptr;
    bool recusado = false;
    // A short text is kept inside its node (libxml2's compact trees): most
    // values of a host's document are short, and each saves a copy and its
    // free. The tree reads and writes as leDocumentoXml's.
    xmlDocPtr doc = leXmlExternoComErro(xml, tamanho, "noname.xml", nullptr,
                                        OPCOES_LEITURA | XML_PARSE_IGNORE_ENC | XML_PARSE_COMPACT, &recusado, nullptr,
                                        true);
    if (doc && !xmlDocGetRootElement(doc)) {
        xmlFreeDoc(doc);
        return nullptr;
    }
    if (doc && !doc->encoding) doc->encoding = xmlStrdup((const xmlChar*)"UTF-8");
    return doc;
}

namespace {

struct Percurso {
    LeitorXml* leitor;
    int profundidade;
    bool recusado;
    std::string qualificado;
};

Percurso* percursoDe(void* contexto) {
    return static_cast<Percurso*>(static_cast<xmlParserCtxtPtr>(contexto)->_private);
}

void percursoAbre(void* c, const xmlChar* nome, const xmlChar* prefixo, const xmlChar* uri, int, const xmlChar**,
                  int, int, const xmlChar**) {
    Percurso* p = percursoDe(c);
    // An undeclared prefix stays in the name, as the tree keeps it.
    if (prefixo && !uri) {
        p->qualificado.assign((const char*)prefixo).append(":").append((const char*)nome);
        nome = (const xmlChar*)p->qualificado.c_str();
    }
    p->leitor->abreNoEspaco(nome, uri, p->profundidade++);
}

void percursoFecha(void* c, const xmlChar*, const xmlChar*, const xmlChar*) {
    Percurso* p = percursoDe(c);
    p->leitor->fecha(--p->profundidade);
}

void percursoTexto(void* c, const xmlChar* t, int n) {
    percursoDe(c)->leitor->texto(t, n);
}

void percursoMarcacao(void* c) {
    Percurso* p = percursoDe(c);
    if (p->profundidade > 0) p->leitor->marcacao();
}

void percursoComentario(void* c, const xmlChar*) { percursoMarcacao(c); }
void percursoInstrucao(void* c, const xmlChar*, const xmlChar*) { percursoMarcacao(c); }
void percursoCdata(void* c, const xmlChar*, int) { percursoMarcacao(c); }

void percursoRecusa(void* c) {
    Percurso* p = percursoDe(c);
    p->recusado = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(c));
}
void percursoDtd(void* c, const xmlChar*, const xmlChar*, const xmlChar*) { percursoRecusa(c); }
void percursoReferencia(void* c, const xmlChar*) { percursoRecusa(c); }

}  // namespace

bool percorreXml(const char* xml, LeitorXml& leitor) {
    if (!xml) return false;
    xmlInicializa();
    size_t tamanho = strlen(xml);
    // Silently: the tree reading that follows a failed pass says why.
    if (tamanho > TAMANHO_MAXIMO_XML || atributosDemaisXml(xml, tamanho)) return false;
    xmlParserCtxtPtr ctx = xmlNewParserCtxt();
    if (!ctx) return false;
    PartesDoTexto partes{xml, tamanho};
    if (xmlParserInputPtr entrada = entradaPorPartes(ctx, &partes)) {
        inputPush(ctx, entrada);
    } else {
        xmlFreeParserCtxt(ctx);
        return false;
    }
    // Read as UTF-8 whatever the declaration says, as leDocumentoXml reads.
    // The options first: they set handlers of their own, replaced below.
    xmlCtxtUseOptions(ctx, OPCOES_LEITURA | XML_PARSE_IGNORE_ENC);
    xmlSAXHandler* sax = ctx->sax;
    memset(sax, 0, sizeof(*sax));
    sax->initialized = XML_SAX2_MAGIC;
    sax->startElementNs = percursoAbre;
    sax->endElementNs = percursoFecha;
    sax->characters = percursoTexto;
    sax->ignorableWhitespace = percursoTexto;
    sax->cdataBlock = percursoCdata;
    sax->comment = percursoComentario;
    sax->processingInstruction = percursoInstrucao;
    sax->internalSubset = percursoDtd;
    sax->externalSubset = percursoDtd;
    sax->reference = percursoReferencia;
    Percurso percurso{&leitor, 0, false, std::string()};
    ctx->_private = &percurso;
    xmlParseDocument(ctx);
    bool ok = ctx->wellFormed && !percurso.recusado;
    xmlFreeParserCtxt(ctx);
    return ok;
}

namespace {

// ---- A part of a text read from the tree it was written from -------------

// The class of each byte in a name, in text and in an attribute value, for
// the comparison below.
enum : uint8_t { NOME_PRIMEIRO = 1, NOME_SEGUINTE = 2, TEXTO_LIVRE = 4, ATRIBUTO_LIVRE = 8 };
struct ClassesEscrita {
    uint8_t c[256] = {};
    constexpr ClassesEscrita() {
        for (int b = 0; b < 256; b++) {
            const bool letra = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_';
            if (letra) c[b] |= NOME_PRIMEIRO;
            if (letra || (b >= '0' && b <= '9') || b == '.' || b == '-') c[b] |= NOME_SEGUINTE;
            // Printable ASCII the serialiser writes as it stands.
            if (b >= 0x20 && b < 0x80 && b != '&' && b != '<' && b != '>') {
                c[b] |= TEXTO_LIVRE;
                if (b != '"') c[b] |= ATRIBUTO_LIVRE;
            }
        }
        c[(unsigned char)'\t'] |= TEXTO_LIVRE;
        c[(unsigned char)'\n'] |= TEXTO_LIVRE;
    }
};
constexpr ClassesEscrita CLASSES;

// The bytes the serialiser writes for a subtree (foundation/serializa_xml),
// compared with a text as they would be written, for subtrees whose text
// parses back into the same events: unprefixed elements, a default namespace
// of a plain URI at most, attributes without namespace, text of characters
// XML takes in well-formed UTF-8. Nothing else is taken.
class ComparaEscrita {
public:
    ComparaEscrita(const char* texto, size_t tamanho) : p(texto), fim(texto + tamanho) {}

    bool subarvore(xmlNodePtr raiz) {
        std::vector<xmlNodePtr> abertos;
        abertos.reserve(16);
        auto entra = [this](xmlNodePtr n, size_t nivel) {
            if (n->type == XML_ELEMENT_NODE) {
                if (nivel >= 150 || !abre(n)) return Visita::PARA;
                if (n->children) {
                    if (!caractere('>')) return Visita::PARA;
                    if (nivel + 1 > profundidade) profundidade = nivel + 1;
                    return Visita::DESCE;
                }
                return caractere('/') && caractere('>') ? Visita::SEGUE : Visita::PARA;
            }
            if (n->type != XML_TEXT_NODE || n->name == xmlStringTextNoenc) return Visita::PARA;
            return !n->content || escapado(n->content, TEXTO_LIVRE) ? Visita::SEGUE : Visita::PARA;
        };
        auto sai = [this](xmlNodePtr n) { return caractere('<') && caractere('/') && nome(n->name) && caractere('>'); };
        return percorreSubarvore(raiz, abertos, entra, sai) && p == fim;
    }
    // Elements open at once below raiz, at most.
    size_t profundidade = 0;

private:
    bool literal(const char* s, size_t k) {
        if ((size_t)(fim - p) < k || memcmp(p, s, k) != 0) return false;
        p += k;
        return true;
    }
    bool caractere(char c) {
        if (p == fim || *p != c) return false;
        p++;
        return true;
    }
    // A name the parser takes as it stands (letters, digits, '_', '.', '-',
    // no prefix), as the text writes it.
    bool nome(const xmlChar* n) {
#if defined(__SSE2__)
        // A tree's names are its dictionary's: the same few, each at one
        // address, written twice per element. One already checked is
        // compared sixteen bytes at once.
        NomeVisto& visto = vistos[((uint64_t)(uintptr_t)n * 0x9E3779B97F4A7C15ull) >> 58];
        if (n && visto.nome == n && fim - p >= 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(visto.bytes));
            const unsigned iguais = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(a, b));
            if (~iguais & ((1u << visto.tamanho) - 1u)) return false;
            p += visto.tamanho;
            return true;
        }
#endif
        if (!n || !(CLASSES.c[n[0]] & NOME_PRIMEIRO)) return false;
        size_t k = 0;
        for (; n[k]; k++) {
            if (k > 1000 || !(CLASSES.c[n[k]] & NOME_SEGUINTE) || p + k == fim || (unsigned char)p[k] != n[k])
                return false;
        }
        p += k;
#if defined(__SSE2__)
        if (k < 16) {
            visto.nome = n;
            visto.tamanho = (unsigned char)k;
            memset(visto.bytes, 0, sizeof(visto.bytes));
            memcpy(visto.bytes, n, k);
        }
#endif
        return true;
    }

#if defined(__SSE2__)
    // Names found valid, by address: a name's bytes do not change while
    // the tree is compared.
    struct NomeVisto {
        const xmlChar* nome = nullptr;
        unsigned char tamanho = 0;
        char bytes[16];
    };
    NomeVisto vistos[64];   // indexed by the top six bits of a hash
#endif

    bool abre(xmlNodePtr n) {
        if (n->ns && n->ns->prefix) return false;
        if (!caractere('<') || !nome(n->name)) return false;
        if (xmlNsPtr ns = n->nsDef) {
            if (ns->next || ns->type != XML_LOCAL_NAMESPACE || ns->prefix || !ns->href || !*ns->href) return false;
            for (const xmlChar* u = ns->href; *u; u++)
                if (*u < 0x21 || *u > 0x7E || *u == '"' || *u == '\'' || *u == '<' || *u == '&') return false;
            if (!literal(" xmlns=\"", 8) || !literal((const char*)ns->href, strlen((const char*)ns->href)) ||
                !caractere('"'))
                return false;
        }
        for (xmlAttrPtr a = n->properties; a; a = a->next) {
            if (a->type != XML_ATTRIBUTE_NODE || a->ns || !a->name || !a->doc || !a->doc->encoding ||
                strcmp((const char*)a->name, "xmlns") == 0)
                return false;
            for (xmlAttrPtr b = n->properties; b != a; b = b->next)
                if (strcmp((const char*)a->name, (const char*)b->name) == 0) return false;
            if (!caractere(' ') || !nome(a->name) || !caractere('=') || !caractere('"')) return false;
            for (xmlNodePtr t = a->children; t; t = t->next)
                if (t->type != XML_TEXT_NODE || (t->content && !escapado(t->content, ATRIBUTO_LIVRE))) return false;
            if (!caractere('"')) return false;
        }
        return true;
    }

    // The escaped form of a text or attribute value (livre: the bytes it
    // writes as they stand), whose characters must be ones XML takes.
    bool escapado(const xmlChar* v, uint8_t livre) {
        const unsigned char* q = v;
        for (;;) {
            // Plain bytes first, compared as they go.
            while ((CLASSES.c[*q] & livre) && p != fim && (unsigned char)*p == *q) {
                p++;
                q++;
            }
            const unsigned char c = *q;
            if (!c) return true;
            if (c < 0x80) {
                const char* troca = nullptr;
                switch (c) {
                case '&': troca = "&amp;"; break;
                case '<': troca = "&lt;"; break;
                case '>': troca = "&gt;"; break;
                case '\r': troca = "&#13;"; break;
                case '"': troca = "&quot;"; break;
                case '\t': troca = "&#9;"; break;
                case '\n': troca = "&#10;"; break;
                default: break;
                }
                // A free byte that differs, or one XML does not take.
                if (!troca || (CLASSES.c[c] & livre)) return false;
                if (!literal(troca, strlen(troca))) return false;
                q++;
                continue;
            }
            auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
            size_t k = 0;
            if (c >= 0xC2 && c <= 0xDF && cont(q[1])) {
                k = 2;
            } else if (c >= 0xE0 && c <= 0xEF) {
                const unsigned char minimo = c == 0xE0 ? 0xA0 : 0x80, maximo = c == 0xED ? 0x9F : 0xBF;
                if (q[1] < minimo || q[1] > maximo || !cont(q[2])) return false;
                if (c == 0xEF && q[1] == 0xBF && (q[2] == 0xBE || q[2] == 0xBF)) return false;   // U+FFFE, U+FFFF
                k = 3;
            } else if (c >= 0xF0 && c <= 0xF4) {
                const unsigned char minimo = c == 0xF0 ? 0x90 : 0x80, maximo = c == 0xF4 ? 0x8F : 0xBF;
                if (q[1] < minimo || q[1] > maximo || !cont(q[2]) || !cont(q[3])) return false;
                k = 4;
            } else {
                return false;
            }
            if (!literal((const char*)q, k)) return false;
            q += k;
        }
    }

    const char* p;
    const char* fim;
};

const char* const MARCA_ARVORE = "kovrena.arvore";

// Passes a reader the events of a text where an empty element MARCA_ARVORE
// stands for the part written from raiz: at that element, the subtree's.
class LeitorComArvore : public LeitorXml {
public:
    LeitorComArvore(LeitorXml& leitor, xmlNodePtr raiz, size_t profundidade)
        : leitor(leitor), raiz(raiz), profundidadeRaiz(profundidade) {}
    bool visto = false;
    // The part would stand deeper than the parser goes: not read here.
    bool fundoDemais = false;

    void abre(const xmlChar* nome, int profundidade) override { abreNoEspaco(nome, nullptr, profundidade); }
    void abreNoEspaco(const xmlChar* nome, const xmlChar* uri, int profundidade) override {
        if (!visto && strcmp((const char*)nome, MARCA_ARVORE) == 0) {
            visto = true;
            marca = profundidade;
            if (profundidade + profundidadeRaiz > 200) fundoDemais = true;
            else subarvore(uri, profundidade);
            return;
        }
        leitor.abreNoEspaco(nome, uri, profundidade);
    }
    void fecha(int profundidade) override {
        if (marca >= 0 && profundidade == marca) {
            marca = -1;
            return;
        }
        leitor.fecha(profundidade);
    }
    void texto(const xmlChar* t, int n) override { leitor.texto(t, n); }
    void marcacao() override { leitor.marcacao(); }

private:
    // The events a parse of the subtree's text gives, each text in one piece,
    // up to where the reader needs no more of them.
    void subarvore(const xmlChar* uriFora, int profundidade) {
        struct Aberto {
            xmlNodePtr n;
            const xmlChar* uri;
        };
        std::vector<Aberto> abertos;
        xmlNodePtr n = raiz;
        const xmlChar* uri = uriFora;
        for (;;) {
            if (n->type == XML_ELEMENT_NODE) {
                const xmlChar* proprio = n->nsDef ? n->nsDef->href : uri;
                leitor.abreNoEspaco(n->name, proprio, profundidade + (int)abertos.size());
                if (n->children) {
                    abertos.push_back(Aberto{n, uri});
                    uri = proprio;
                    n = n->children;
                    continue;
                }
                leitor.fecha(profundidade + (int)abertos.size());
                if (leitor.dispensaInterior(profundidade)) return;
            } else if (n->content && *n->content) {
                leitor.texto(n->content, (int)strlen((const char*)n->content));
            }
            for (;;) {
                if (n == raiz) return;
                if (n->next) {
                    n = n->next;
                    break;
                }
                n = abertos.back().n;
                uri = abertos.back().uri;
                abertos.pop_back();
                leitor.fecha(profundidade + (int)abertos.size());
                if (leitor.dispensaInterior(profundidade)) return;
            }
        }
    }

    LeitorXml& leitor;
    xmlNodePtr raiz;
    size_t profundidadeRaiz;
    int marca = -1;
};

}  // namespace

int percorreXmlComArvore(const char* xml, const char* parte, xmlNodePtr raiz, LeitorXml& leitor) {
    if (!xml || !parte || !raiz || raiz->type != XML_ELEMENT_NODE) return -1;
    const size_t tamanho = strlen(xml), tamanhoParte = strlen(parte);
    if (tamanho > TAMANHO_MAXIMO_XML || tamanhoParte < 4 || tamanhoParte > tamanho) return -1;
    // The part is where the text holds it whole, its first bytes found first.
    const char* achado = nullptr;
    const size_t cabeca = tamanhoParte < 16 ? tamanhoParte : 16;
    for (const char* q = xml; (size_t)(xml + tamanho - q) >= tamanhoParte;) {
        q = (const char*)memmem(q, (size_t)(xml + tamanho - q), parte, cabeca);
        if (!q || (size_t)(xml + tamanho - q) < tamanhoParte) break;
        if (memcmp(q, parte, tamanhoParte) == 0) {
            achado = q;
            break;
        }
        q++;
    }
    if (!achado) return -1;
    ComparaEscrita compara(parte, tamanhoParte);
    if (!compara.subarvore(raiz)) return -1;
    const size_t antes = (size_t)(achado - xml), depois = antes + tamanhoParte;
    const size_t marca = strlen(MARCA_ARVORE);
    if (memmem(xml, antes, MARCA_ARVORE, marca) || memmem(xml + depois, tamanho - depois, MARCA_ARVORE, marca))
        return -1;
    std::string resto;
    resto.reserve(tamanho - tamanhoParte + marca + 3);
    resto.append(xml, antes).append("<").append(MARCA_ARVORE).append("/>").append(xml + depois);
    LeitorComArvore comArvore(leitor, raiz, compara.profundidade);
    const bool lido = percorreXml(resto.c_str(), comArvore);
    // Within a comment or an instruction the part is text of it, with rules
    // of its own.
    if (!comArvore.visto || comArvore.fundoDemais) return -1;
    return lido ? 1 : 0;
}

xmlXPathContextPtr criaPathContext(const char* xml) {
    xmlDocPtr doc = leDocumentoXml(xml);
    if (!doc) return nullptr;
    xmlXPathContextPtr contexto = xmlXPathNewContext(doc);
    if (!contexto) xmlFreeDoc(doc);
    return contexto;
}

void liberaPathContext(xmlXPathContextPtr contexto) {
    if (!contexto) return;
    xmlDocPtr doc = contexto->doc;
    xmlXPathFreeContext(contexto);
    if (doc) xmlFreeDoc(doc);
}

char* valorElemento(xmlXPathContextPtr contexto, const char* xpath) {
    xmlXPathObjectPtr r = avalia(contexto, xpath);
    xmlNodePtr n = primeiroNodo(r);
    char* valor = n ? conteudoNodo(n) : nullptr;
    xmlXPathFreeObject(r);
    return valor;
}

char* valorXmlDoNodo(xmlNodePtr n) {
    if (!n) return nullptr;
    if (n->type != XML_ATTRIBUTE_NODE && n->type != XML_NAMESPACE_DECL && n->children &&
        n->children->type == XML_ELEMENT_NODE)
        return dumpCanonXml(n->children);
    if (n->type == XML_NAMESPACE_DECL) return copiaXml(((xmlNsPtr)n)->href);
    return conteudoNodo(n);
}

char* xmlElemento(xmlXPathContextPtr contexto, const char* xpath) {
    xmlXPathObjectPtr r = avalia(contexto, xpath);
    char* valor = valorXmlDoNodo(primeiroNodo(r));
    xmlXPathFreeObject(r);
    return valor;
}

xmlNodePtr xmlNodo(xmlXPathContextPtr contexto, const char* xpath) {
    xmlXPathObjectPtr r = avalia(contexto, xpath);
    xmlNodePtr n = primeiroNodo(r);
    xmlXPathFreeObject(r);
    return n;
}

int BuscaNumeroOcorrencias(xmlXPathContextPtr contexto, const char* xpath) {
    xmlXPathObjectPtr r = avalia(contexto, xpath);
    int n = (r && r->type == XPATH_NODESET && r->nodesetval) ? r->nodesetval->nodeNr : 0;
    xmlXPathFreeObject(r);
    return n;
}

char* BuscaValorElemento(xmlXPathContextPtr contexto, const char* xpath) {
    static thread_local SlotResultado slot;
    return slot.guarda(valorElemento(contexto, xpath));
}

// ---- Element dump --------------------------------------------------------

namespace {

// The room held for a text of n bytes: powers of two from 256. It follows
// from the length alone, so the length kept in c->tamanho is all an append
// reads: no append measures the output, and a dump stays linear.
size_t capacidadeCanon(size_t n) {
    size_t c = 256;
    while (c < n) c *= 2;
    return c;
}

void anexa(contextoCanon* c, const char* texto, size_t n) {
    if (!texto || n == 0) return;
    size_t atual = c->saida ? (size_t)c->tamanho : 0;
    if (n >= (size_t)INT_MAX - atual) return;   // past what the length can hold
    if (!c->saida || atual + n + 1 > capacidadeCanon(atual + 1)) {
        char* p = (char*)realloc(c->saida, capacidadeCanon(atual + n + 1));
        if (!p) return;
        c->saida = p;
    }
    memcpy(c->saida + atual, texto, n);
    atual += n;
    c->saida[atual] = 0;
    c->tamanho = (int)atual;
}

void anexa(contextoCanon* c, const char* texto) {
    if (texto) anexa(c, texto, strlen(texto));
}

// Canonical XML 1.0 escaping of text (atributo = false) or of an attribute
// value, written straight into the output between the escaped characters.
void anexaEscapado(contextoCanon* c, const xmlChar* texto, bool atributo) {
    if (!texto) return;
    const char* inicio = (const char*)texto;
    const char* p = inicio;
    for (; *p; p++) {
        const char* troca = nullptr;
        switch (*p) {
        case '&': troca = "&amp;"; break;
        case '<': troca = "&lt;"; break;
        case '>': if (!atributo) troca = "&gt;"; break;
        case '"': if (atributo) troca = "&quot;"; break;
        case '\t': if (atributo) troca = "&#x9;"; break;
        case '\n': if (atributo) troca = "&#xA;"; break;
        case '\r': troca = "&#xD;"; break;
        default: break;
        }
        if (!troca) continue;
        anexa(c, inicio, (size_t)(p - inicio));
        anexa(c, troca);
        inicio = p + 1;
    }
    anexa(c, inicio, (size_t)(p - inicio));
}

void dumpCanonRecursive(contextoCanon* c, xmlNodePtr e);

void dumpCanonElement(contextoCanon* c, xmlNodePtr e) {
    anexa(c, "<");
    anexa(c, (const char*)e->name);
    xmlNsPtr ns = e->nsDef ? e->nsDef : c->ns;
    c->ns = nullptr;   // the inherited declaration goes on the first element only
    if (ns) {
        anexa(c, " xmlns=\"");
        anexaEscapado(c, ns->href, true);
        anexa(c, "\"");
    }
    for (xmlAttrPtr a = e->properties; a; a = a->next) {
        anexa(c, " ");
        anexa(c, (const char*)a->name);
        anexa(c, "=\"");
        xmlChar* bruto = xmlNodeGetContent((xmlNodePtr)a);
        anexaEscapado(c, bruto, true);
        xmlFree(bruto);
        anexa(c, "\"");
    }
    anexa(c, ">");
    xmlNodePtr primeiro = e->children;
    if (primeiro) {
        if (primeiro->type == XML_ELEMENT_NODE) {
            for (xmlNodePtr f = primeiro; f; f = f->next)
                if (f->type == XML_ELEMENT_NODE) dumpCanonRecursive(c, f);
        } else if (primeiro->type == XML_TEXT_NODE) {
            anexaEscapado(c, primeiro->content, false);
        } else if (primeiro->type == XML_CDATA_SECTION_NODE) {
            anexa(c, "<![CDATA[");
            anexa(c, (const char*)primeiro->content);
            anexa(c, "]]>");
        }
    }
    anexa(c, "</");
    anexa(c, (const char*)e->name);
    anexa(c, ">");
}

void dumpCanonRecursive(contextoCanon* c, xmlNodePtr e) {
    dumpCanonElement(c, e);
}

}  // namespace

char* dumpCanonXml(xmlNodePtr elemento) {
    if (!elemento || elemento->type != XML_ELEMENT_NODE) return nullptr;
    contextoCanon c{nullptr, 0, nullptr};
    for (xmlNodePtr p = elemento; p && p->type == XML_ELEMENT_NODE; p = p->parent) {
        if (p->nsDef) {
            c.ns = p->nsDef;
            break;
        }
    }
    dumpCanonRecursive(&c, elemento);
    if (!c.saida) return duplica("");
    return c.saida;
}

// ---- Element searches ----------------------------------------------------

xmlNodePtr xmlProcuraElementoRecursivo(xmlNodePtr inicio, const char* nome) {
    if (!nome) return nullptr;
    for (xmlNodePtr n = inicio; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (nomeIgual(n, nome)) return n;
        if (n->children) {
            xmlNodePtr r = xmlProcuraElementoRecursivo(n->children, nome);
            if (r) return r;
        }
    }
    return nullptr;
}

xmlNodePtr xmlProcuraElementoEmGrupo(xmlNodePtr inicio, const char* grupo, const char* nome) {
    if (!grupo || !nome) return nullptr;
    for (xmlNodePtr n = inicio; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (nomeIgual(n, nome) && nomeIgual(n->parent, grupo)) return n;
        if (n->children) {
            xmlNodePtr r = xmlProcuraElementoEmGrupo(n->children, grupo, nome);
            if (r) return r;
        }
    }
    return nullptr;
}

xmlNodePtr xmlProcuraElementoImediato(xmlNodePtr inicio, const char* nome) {
    if (!nome) return nullptr;
    for (xmlNodePtr n = inicio; n; n = n->next)
        if (nomeIgual(n, nome)) return n;
    return nullptr;
}

xmlNodePtr xmlProcuraElemento(xmlNodePtr inicio, const char* nome) {
    if (!nome) return nullptr;
    bool temFilhoElemento = false;
    for (xmlNodePtr n = inicio; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (nomeIgual(n, nome)) return n;
        if (n->children && n->children->type == XML_ELEMENT_NODE) temFilhoElemento = true;
    }
    if (!temFilhoElemento) return nullptr;
    for (xmlNodePtr n = inicio; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        xmlNodePtr r = xmlProcuraElementoRecursivo(n->children, nome);
        if (r) return r;
    }
    return nullptr;
}

char* xmlProcuraElementoValor(xmlNodePtr inicio, const char* nome) {
    xmlNodePtr n = xmlProcuraElemento(inicio, nome);
    return n ? conteudoNodo(n) : nullptr;
}

xmlNodePtr xmlPreencheElemento(xmlNodePtr inicio, const char* nome, const char* conteudo) {
    xmlNodePtr n = xmlProcuraElemento(inicio, nome);
    if (!n) return nullptr;
    // Raw "&" and "<" in the content stay text instead of breaking the tree.
    char* texto = xmlResolveReferencias(conteudo ? conteudo : "");
    xmlNodeSetContent(n, nullptr);
    if (texto) xmlNodeAddContent(n, (const xmlChar*)texto);
    free(texto);
    return n;
}

xmlNodePtr xmlProcuraGrupo(xmlNodePtr inicio, const char* nome, const char* atributo, const char* valor) {
    for (xmlNodePtr n = xmlProcuraElemento(inicio, nome); n; n = n->next) {
        if (!nomeIgual(n, nome)) continue;
        if (!atributo) return n;
        xmlChar* v = xmlGetProp(n, (const xmlChar*)atributo);
        bool igual = v && valor && strcmp((const char*)v, valor) == 0;
        xmlFree(v);
        if (igual) return n;
    }
    return nullptr;
}

std::string xmlTextoDoNo(xmlNodePtr n) {
    if (!n) return std::string();
    xmlChar* c = xmlNodeGetContent(n);
    std::string r = c ? (const char*)c : "";
    xmlFree(c);
    return r;
}

xmlNodePtr xmlProcuraElementoPorValor(xmlNodePtr inicio, const char* texto) {
    if (!texto) return nullptr;
    for (xmlNodePtr n = inicio; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        xmlChar* c = xmlNodeGetContent(n);
        bool igual = c && strcmp((const char*)c, texto) == 0;
        xmlFree(c);
        if (igual) return n->parent;
        if (n->properties) {
            xmlChar* v = xmlNodeGetContent((xmlNodePtr)n->properties);
            igual = v && strcmp((const char*)v, texto) == 0;
            xmlFree(v);
            if (igual) return n;
        }
        xmlNodePtr r = xmlProcuraElementoPorValor(n->children, texto);
        if (r) return r;
    }
    return nullptr;
}

void xmlRemoveNamespace(xmlNodePtr inicio) {
    for (xmlNodePtr n = inicio; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        n->ns = nullptr;
        if (n->properties) n->properties->ns = nullptr;
        xmlRemoveNamespace(n->children);
    }
}

namespace {
// Pre-order walk below raiz, counting matches of nome.
xmlNodePtr enesimo(xmlNodePtr primeiro, const char* nome, int& restante) {
    for (xmlNodePtr n = primeiro; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (nomeIgual(n, nome) && --restante == 0) return n;
        xmlNodePtr r = enesimo(n->children, nome, restante);
        if (r) return r;
    }
    return nullptr;
}
}  // namespace

char* RecuperaValorNodo(xmlNodePtr nodo, const char* nome, int n) {
    static thread_local SlotResultado slot;
    if (!nodo) return slot.guarda(nullptr);
    if (n <= 0) return slot.guarda(conteudoNodo(nodo));
    if (!nome) return slot.guarda(nullptr);
    int restante = n;
    xmlNodePtr achado = enesimo(nodo->children, nome, restante);
    return slot.guarda(achado ? conteudoNodo(achado) : nullptr);
}

char* RecuperaValorAtributo(xmlNodePtr nodo, const char* atributo) {
    static thread_local SlotResultado slot;
    if (!nodo || !atributo) return slot.guarda(nullptr);
    xmlChar* v = xmlGetProp(nodo, (const xmlChar*)atributo);
    char* r = v ? duplica((const char*)v) : nullptr;
    xmlFree(v);
    return slot.guarda(r);
}

// ---- Texts without a prepared tree ---------------------------------------

char* processNode(xmlTextReaderPtr leitor, const char* nome) {
    if (!leitor || !nome) return nullptr;
    if (xmlTextReaderNodeType(leitor) != XML_READER_TYPE_ELEMENT) return nullptr;
    const xmlChar* n = xmlTextReaderConstName(leitor);
    if (!n || strcmp((const char*)n, nome) != 0) return nullptr;
    int profundidade = xmlTextReaderDepth(leitor);
    bool vazio = xmlTextReaderIsEmptyElement(leitor) == 1;
    if (xmlTextReaderRead(leitor) != 1) return nullptr;
    // Only the element's own text: an empty element has none, and what
    // follows it belongs to its parent.
    if (vazio || xmlTextReaderDepth(leitor) != profundidade + 1) return nullptr;
    const xmlChar* v = xmlTextReaderConstValue(leitor);
    return v ? duplica((const char*)v) : nullptr;
}

int retorna_conteudo_tags(const char* xml, const char* const* tags, char** valores, int n) {
    for (int k = 0; k < n; k++) valores[k] = nullptr;
    if (!xml || !tags || n <= 0) return 0;
    for (int k = 0; k < n; k++)
        if (!tags[k]) return 0;
    xmlTextReaderPtr leitor = leitorXmlExterno(xml, strlen(xml),
                                               XML_PARSE_RECOVER | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!leitor) return 0;
    // Each name as its own reading would go: a name whose element has no
    // text while the reader's input is used up is looked for no further,
    // the others still are.
    std::vector<char> encerrado((size_t)n, 0);
    int achados = 0, pendentes = n;
    int r = xmlTextReaderRead(leitor);
    while (r == 1 && pendentes > 0) {
        // The DOCTYPE comes before the root: nothing is read from such a text.
        if (recusaDoctypeLeitor(leitor)) break;
        const xmlChar* nome =
            xmlTextReaderNodeType(leitor) == XML_READER_TYPE_ELEMENT ? xmlTextReaderConstName(leitor) : nullptr;
        int k = 0;
        while (nome && k < n && (valores[k] || encerrado[k] || strcmp((const char*)nome, tags[k]) != 0)) k++;
        if (!nome || k == n) {
            r = xmlTextReaderRead(leitor);
            continue;
        }
        // As processNode: only the element's own text.
        int profundidade = xmlTextReaderDepth(leitor);
        bool vazio = xmlTextReaderIsEmptyElement(leitor) == 1;
        if (xmlTextReaderRead(leitor) != 1) break;
        const xmlChar* v = !vazio && xmlTextReaderDepth(leitor) == profundidade + 1 ? xmlTextReaderConstValue(leitor)
                                                                                    : nullptr;
        if (v) {
            valores[k] = duplica((const char*)v);
            achados++;
            pendentes--;
            // On the element's text: nothing to look at before reading on.
            r = xmlTextReaderRead(leitor);
            continue;
        }
        int estado = xmlTextReaderReadState(leitor);
        if (estado == XML_TEXTREADER_MODE_EOF || estado == XML_TEXTREADER_MODE_ERROR) {
            encerrado[k] = 1;
            pendentes--;
        }
        // Otherwise the node reached is looked at before reading on.
    }
    xmlFreeTextReader(leitor);
    return achados;
}

char* retorna_conteudo_tag(const char* xml, const char* tag) {
    char* valor = nullptr;
    retorna_conteudo_tags(xml, &tag, &valor, 1);
    return valor;
}

int codigo_retorno_web_service(const char* xml) {
    char* v = retorna_conteudo_tag(xml, "cStat");
    if (!v) return -1;
    int c = atoi(v);
    free(v);
    return c;
}

char* retorna_conteudo_atributo(const char* xml, const char* atributo) {
    if (!xml || !atributo) return nullptr;
    xmlDocPtr doc = leXmlExterno(xml, strlen(xml), "noname.xml", nullptr, XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return nullptr;
    char* valor = nullptr;
    xmlXPathContextPtr contexto = xmlXPathNewContext(doc);
    if (contexto) {
        std::string expr = std::string("//@") + atributo;
        valor = valorElemento(contexto, expr.c_str());
        xmlXPathFreeContext(contexto);
    }
    xmlFreeDoc(doc);
    return valor;
}

int processa_elemento_xml(xmlTextReaderPtr leitor, elementos_xml* tabela, int* quantidade, int capacidade) {
    static thread_local int indice = -1;
    if (!quantidade) return indice;
    if (*quantidade == -1) {
        indice = -1;
        *quantidade = 0;
    }
    if (!leitor || !tabela) return indice;
    auto copia = [](char* destino, const xmlChar* origem) {
        snprintf(destino, 1024, "%s", origem ? (const char*)origem : "null");
    };
    int tipo = xmlTextReaderNodeType(leitor);
    if (tipo == XML_READER_TYPE_ELEMENT) {
        if (indice + 1 >= capacidade) return indice;
        indice++;
        (*quantidade)++;
        elementos_xml& e = tabela[indice];
        memset(&e, 0, sizeof e);
        copia(e.nome, xmlTextReaderConstName(leitor));
        snprintf(e.valor, sizeof e.valor, "vazio");
        e.profundidade = (unsigned int)xmlTextReaderDepth(leitor);
        xmlNodePtr nodo = xmlTextReaderCurrentNode(leitor);
        xmlNodePtr pai = nodo ? nodo->parent : nullptr;
        copia(e.pai, pai && pai->type == XML_ELEMENT_NODE ? pai->name : nullptr);
        e.conteudo = xmlTextReaderIsEmptyElement(leitor) == 1 ? 0 : 1;
        int n = 0;
        if (strcmp(e.nome, "Signature") == 0) {
            snprintf(e.atributos[n].nome, 1024, "xmlns");
            snprintf(e.atributos[n].valor, 1024, "http://www.w3.org/2000/09/xmldsig#");
            n++;
        }
        if (xmlTextReaderMoveToFirstAttribute(leitor) == 1) {
            do {
                if (n >= 10) break;
                copia(e.atributos[n].nome, xmlTextReaderConstName(leitor));
                copia(e.atributos[n].valor, xmlTextReaderConstValue(leitor));
                n++;
            } while (xmlTextReaderMoveToNextAttribute(leitor) == 1);
            xmlTextReaderMoveToElement(leitor);
        }
        e.quantidadeAtributos = n;
    } else if (tipo == XML_READER_TYPE_TEXT && indice >= 0 && indice < capacidade) {
        copia(tabela[indice].valor, xmlTextReaderConstValue(leitor));
        tabela[indice].conteudo = 0;
    }
    return indice;
}

char* ObtemXML(xmlDocPtr documento) {
    if (!documento) return nullptr;
    xmlInicializa();
    // Our own walk where it gives libxml2's bytes, libxml2 elsewhere.
    char* texto = serializaDocumentoXml(documento);
    return texto ? texto : serializaDocumentoXmlLibxml2(documento);
}
