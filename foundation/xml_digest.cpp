/*
 * Computes the base64 SHA-1 or SHA-256 digest of the canonical form of the one element carrying a
 * given Id. DigestXML parses a text, takes a missing Id or algorithm from its Signature element,
 * has libxml2 canonicalise the selected subtree and hashes the result. DigestXMLDaArvore starts
 * from a tree already in memory: CanonicoDaArvore checks it and writes the canonical form in a
 * single walk, without serialising or parsing. When that walk gives up, the tree is serialised and
 * handed to DigestXML, so both roads must produce the same bytes for the same document.
 */
#include "foundation/xml_digest.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include <libxml/c14n.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlIO.h>

#include "foundation/criptografia.h"
#include "foundation/digitos.h"
#include "foundation/percurso_arvore.h"
#include "foundation/texto.h"
#include "foundation/xml.h"

namespace {

// Canonical XML 1.0 without comments of the nodes the test lets through.
char* canoniza(xmlDocPtr doc, xmlC14NIsVisibleCallback visivel, void* dados) {
    // The result is a heap copy ending in NUL, made before the buffer that owns the content is
    // closed. A selection with no visible node gives "" and not NULL; NULL means no document, a
    // failed allocation or a failed canonicalisation.
    if (!doc) return nullptr;
    xmlInicializa();
    xmlOutputBufferPtr saida = xmlAllocOutputBuffer(nullptr);
    if (!saida) return nullptr;
    int r = xmlC14NExecute(doc, visivel, dados, XML_C14N_1_0, nullptr, 0, saida);
    char* texto = nullptr;
    if (r >= 0) {
        const xmlChar* conteudo = xmlOutputBufferGetContent(saida);
        size_t n = xmlOutputBufferGetSize(saida);
        texto = (char*)malloc(n + 1);
        if (texto) {
            if (n) memcpy(texto, conteudo, n);
            texto[n] = 0;
        }
    }
    xmlOutputBufferClose(saida);
    return texto;
}

// This runs for element after element while a node's ancestors are climbed, so the usual value, a
// single text node, is compared in place. An empty value, or one split over several nodes, takes
// the slower way through an allocated copy.
bool temId(xmlNodePtr elemento, const char* id) {
    xmlAttrPtr a = xmlHasProp(elemento, (const xmlChar*)"Id");
    if (!a) return false;
    xmlNodePtr t = a->children;
    if (t && !t->next && t->type == XML_TEXT_NODE) return t->content && strcmp((const char*)t->content, id) == 0;
    xmlChar* v = xmlNodeGetContent((xmlNodePtr)a);
    bool igual = v && strcmp((const char*)v, id) == 0;
    xmlFree(v);
    return igual;
}

// Copies the value out of libxml2's memory, which xmlFree releases, into a string that DigestXML
// releases with free.
char* atributo(xmlNodePtr n, const char* nome) {
    if (!n) return nullptr;
    xmlChar* v = xmlGetProp(n, (const xmlChar*)nome);
    char* r = v ? duplica((const char*)v) : nullptr;
    xmlFree(v);
    return r;
}

}  // namespace

// Visibility test for canoniza: a node is visible when it, or an element above it, carries the Id,
// so the whole subtree comes out. Attributes and namespace nodes are judged by the element passed
// as pai; a namespace node has no parent link of its own to climb.
int VerificaNodoID(void* id, xmlNodePtr nodo, xmlNodePtr pai) {
    const char* alvo = (const char*)id;
    if (!alvo || !nodo) return 0;
    xmlNodePtr n = nodo;
    // A namespace node is an xmlNs whose type field lines up with xmlNode's.
    if (n->type == XML_ATTRIBUTE_NODE || n->type == XML_NAMESPACE_DECL) n = pai;
    for (; n; n = n->parent) {
        if (n->type == XML_ELEMENT_NODE && temId(n, alvo)) return 1;
        if (n->type == XML_DOCUMENT_NODE) break;
    }
    return 0;
}

// Same climb as VerificaNodoID, but the target is recognised by its address, so an element without
// an Id can be selected. The pointer must belong to the document being canonicalised, or nothing
// is visible.
int VerificaNodoElemento(void* elemento, xmlNodePtr nodo, xmlNodePtr pai) {
    xmlNodePtr alvo = (xmlNodePtr)elemento;
    if (!alvo || !nodo) return 0;
    xmlNodePtr n = nodo;
    if (n->type == XML_ATTRIBUTE_NODE || n->type == XML_NAMESPACE_DECL) n = pai;
    for (; n; n = n->parent) {
        if (n == alvo) return 1;
        if (n->type == XML_DOCUMENT_NODE) break;
    }
    return 0;
}

char* BuscaTextoPorID(xmlDocPtr doc, const char* id) {
    if (!doc || !id) return nullptr;
    // Accepts the form a Reference URI uses: "#A1" and "A1" select the same element. An Id found
    // nowhere gives "".
    if (*id == '#') id++;
    return canoniza(doc, VerificaNodoID, (void*)id);
}

char* BuscaTexto(xmlDocPtr doc, xmlNodePtr elemento) {
    if (!doc || !elemento) return nullptr;
    return canoniza(doc, VerificaNodoElemento, elemento);
}

char* DigestXML(const char* xml, const char* id, const char* algoritmo) {
    if (!xml) return nullptr;
    // XML_PARSE_NOBLANKS drops the blank nodes libxml2 takes for indentation, so they do not enter
    // the digest. The tree walk further down depends on this choice: changing the options here
    // changes which trees it may answer for.
    xmlDocPtr doc = leXmlExterno(xml, strlen(xml), "VerificaXML.xml", nullptr,
                                 XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return nullptr;
    xmlNodePtr raiz = xmlDocGetRootElement(doc);
    if (!raiz) {
        xmlFreeDoc(doc);
        return nullptr;
    }
    char* uri = nullptr;
    char* metodo = nullptr;
    xmlNodePtr assinatura = xmlProcuraElemento(raiz, "Signature");
    if (assinatura) {
        if (!id) {
            uri = atributo(xmlProcuraElemento(assinatura, "Reference"), "URI");
            // Skips the first character, so "#A1" gives "A1". From here id points into uri, and
            // algoritmo may likewise point into metodo, which is why both are freed only after the
            // hash is done. An empty URI leaves id NULL and the result is NULL.
            if (uri && *uri) id = uri + 1;
        }
        if (!algoritmo) {
            metodo = atributo(xmlProcuraElemento(assinatura, "DigestMethod"), "Algorithm");
            algoritmo = metodo;
        }
    }
    char* resultado = nullptr;
    char* canonico = (id && *id) ? BuscaTextoPorID(doc, id) : nullptr;
    // An Id that selects nothing yields an empty canonical text, and that ends in NULL instead of
    // the digest of zero bytes. The INT_MAX bound protects the cast to int below.
    size_t tamanhoCanonico = canonico ? strlen(canonico) : 0;
    if (tamanhoCanonico > 0 && tamanhoCanonico <= INT_MAX) {
        // Only an algorithm containing "#sha1" selects SHA-1; everything else, NULL included, goes
        // to SHA-256. The 20 and 32 below are the byte lengths of the two hashes.
        bool sha1 = algoritmo && strstr(algoritmo, "#sha1");
        unsigned char* hash = sha1 ? str2sha1((unsigned char*)canonico, (int)tamanhoCanonico)
                                   : str2sha256((unsigned char*)canonico, (int)tamanhoCanonico);
        size_t n = 0;
        if (hash) resultado = base64_encode(hash, sha1 ? 20 : 32, &n);
        free(hash);
    }
    free(canonico);
    free(uri);
    free(metodo);
    xmlFreeDoc(doc);
    return resultado;
}

namespace {

// ---- The canonical form written from the tree ----------------------------
//
// DigestXML reads the parse of what ObtemXML writes. For the documents the
// library builds, that parse is known from the tree itself: the same
// elements, attributes and texts, every unprefixed element in the default
// namespace declared around it. The walk below checks that the document is
// one of those (and that its text parses: valid characters, a size and a
// depth the parser takes) and writes the Canonical XML 1.0 form of the one
// element of the Id from the tree; on anything it is not sure of it gives
// up, and the text road answers.

const size_t NOME_MAXIMO = 1000;
// Kept under the nesting limit libxml2 applies when XML_PARSE_HUGE is off, since a deeper tree
// could be written but not parsed back.
const size_t PROFUNDIDADE_MAXIMA = 200;

bool letraNome(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Narrower than XML's own rule: ASCII only and no colon, so a name can never read back as prefix
// and local part. Refusing a legal name costs only the slower road.
bool nomeSimples(const xmlChar* n) {
    if (!n || !letraNome(n[0])) return false;
    size_t k = 1;
    for (; n[k]; k++) {
        const unsigned char c = n[k];
        if (!letraNome(c) && !(c >= '0' && c <= '9') && c != '.' && c != '-') return false;
    }
    return k <= NOME_MAXIMO;
}

// A namespace URI written between double quotes as it stands.
bool uriSimples(const xmlChar* u) {
    // An empty URI passes: xmlns="" is the legal way to cancel an inherited default namespace.
    if (!u) return false;
    for (; *u; u++)
        if (*u < 0x21 || *u > 0x7E || *u == '"' || *u == '\'' || *u == '<' || *u == '&') return false;
    return true;
}

// Characters XML takes, in well-formed UTF-8; *tamanho gets the length and
// *branco whether it is all XML white space.
bool textoValido(const xmlChar* t, size_t* tamanho, bool* branco) {
    bool soBranco = true;
    const unsigned char* p = t;
    // The terminating NUL is no continuation byte, so a sequence cut short at the end of the
    // string fails before anything beyond it is read.
    while (*p) {
        const unsigned char c = *p;
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') soBranco = false;
            p++;
            continue;
        }
        soBranco = false;
        auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
        if (c >= 0xC2 && c <= 0xDF && cont(p[1])) {
            p += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            // The narrowed second byte excludes overlong forms after E0 and surrogates after ED.
            // For ED A0 80, which would be U+D800, maximo is 9F, A0 exceeds it and the text is
            // refused; E2 82 AC passes and advances three bytes.
            const unsigned char minimo = c == 0xE0 ? 0xA0 : 0x80, maximo = c == 0xED ? 0x9F : 0xBF;
            if (p[1] < minimo || p[1] > maximo || !cont(p[2])) return false;
            if (c == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF)) return false;   // U+FFFE, U+FFFF
            p += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            // After F0 the minimum 90 excludes overlong forms; after F4 the maximum 8F stops at
            // U+10FFFF, the last code point.
            const unsigned char minimo = c == 0xF0 ? 0x90 : 0x80, maximo = c == 0xF4 ? 0x8F : 0xBF;
            if (p[1] < minimo || p[1] > maximo || !cont(p[2]) || !cont(p[3])) return false;
            p += 4;
        } else {
            return false;
        }
    }
    if (tamanho) *tamanho = (size_t)(p - t);
    if (branco) *branco = soBranco;
    return true;
}

// Canonical XML 1.0 escaping of text, or of an attribute value.
void anexaCanonico(std::string& s, const xmlChar* texto, bool atributo) {
    // Copies in runs: inicio marks the first byte not yet appended. For the text a<b, the run "a"
    // goes out at '<', then "&lt;", and the last append writes "b".
    const char* inicio = (const char*)texto;
    const char* p = inicio;
    for (; *p; p++) {
        const char* troca;
        switch (*p) {
        case '&': troca = "&amp;"; break;
        case '<': troca = "&lt;"; break;
        case '>': troca = atributo ? nullptr : "&gt;"; break;
        case '"': troca = atributo ? "&quot;" : nullptr; break;
        case '\t': troca = atributo ? "&#x9;" : nullptr; break;
        case '\n': troca = atributo ? "&#xA;" : nullptr; break;
        case '\r': troca = "&#xD;"; break;
        default: troca = nullptr; break;
        }
        if (!troca) continue;
        s.append(inicio, (size_t)(p - inicio));
        s.append(troca);
        inicio = p + 1;
    }
    s.append(inicio, (size_t)(p - inicio));
}

// Borrowed pointers into the tree, or to a constant "" for an attribute without a value; valid
// only while the tree is left unchanged.
struct Atributo {
    const xmlChar* nome;
    const xmlChar* valor;
};

// Serves one document: the counters and flags are never reset, so a second escreve needs a new
// object. When escreve returns false, saida may hold part of an element and must be discarded.
class CanonicoDaArvore {
public:
    CanonicoDaArvore(const char* id, std::string& saida) : id(id), saida(saida) {}

    // true when the document is one of those above and holds exactly one
    // element of the Id: saida then holds that element's canonical form.
    bool escreve(xmlDocPtr doc) {
        // An internal subset would be serialised as a DOCTYPE, which leXmlExterno refuses; such a
        // document must get its answer from the text road.
        if (!doc || doc->type != XML_DOCUMENT_NODE || doc->intSubset || xmlSaveNoEmptyTags) return false;
        // As ObtemXML writes it through its own walk.
        if (!doc->encoding || strcasecmp((const char*)doc->encoding, "UTF-8") != 0) return false;
        if (doc->version && strchr((const char*)doc->version, '<')) return false;
        xmlNodePtr raiz = doc->children;
        // A comment or processing instruction beside the root also sends the document to the text
        // road.
        if (!raiz || raiz->next || raiz->type != XML_ELEMENT_NODE) return false;
        if (!percorre(raiz)) return false;
        // The Id must have matched exactly once, and the size tallied during the walk must fit
        // what leXmlExterno accepts. Both are known only at the end, because elements outside the
        // selected one are checked and counted too.
        return achados == 1 && limite <= TAMANHO_MAXIMO_XML;
    }

private:
    bool percorre(xmlNodePtr raiz) {
        std::vector<xmlNodePtr> abertos;
        abertos.reserve(32);
        auto entra = [this](xmlNodePtr n, size_t nivel) {
            if (n->type != XML_ELEMENT_NODE) return folha(n) ? Visita::SEGUE : Visita::PARA;
            if (!abre(n, nivel)) return Visita::PARA;
            // An element without children is closed on the spot; one with children is closed by
            // sai after its content, so each start tag gets one end tag.
            if (n->children) return Visita::DESCE;
            fecha(n);
            return Visita::SEGUE;
        };
        auto sai = [this](xmlNodePtr n) {
            fecha(n);
            return true;
        };
        return percorreSubarvore(raiz, abertos, entra, sai);
    }

    // Checks the element and gathers its attributes before writing anything, because the Id may
    // stand anywhere in the list and decides whether this element is written at all.
    bool abre(xmlNodePtr n, size_t profundidade) {
        if (profundidade >= PROFUNDIDADE_MAXIMA || !nomeSimples(n->name)) return false;
        if (n->ns && n->ns->prefix) return false;
        const size_t tamanhoNome = strlen((const char*)n->name);
        // Length of a start and end pair: for the name "a", 2 * 1 + 5 = 7, as in <a></a>.
        limite += 2 * tamanhoNome + 5;
        int declaracoes = 0;
        for (xmlNsPtr ns = n->nsDef; ns; ns = ns->next) {
            if (ns->prefix || !uriSimples(ns->href) || ++declaracoes > 1) return false;
            limite += strlen((const char*)ns->href) + 10;
        }
        atributos.clear();
        bool temId = false;
        for (xmlAttrPtr a = n->properties; a; a = a->next) {
            // An ordinary attribute named xmlns would come back from a parse as a namespace
            // declaration, so the tree and its text would disagree.
            if (a->type != XML_ATTRIBUTE_NODE || a->ns || !nomeSimples(a->name) ||
                strcmp((const char*)a->name, "xmlns") == 0)
                return false;
            const xmlChar* valor = (const xmlChar*)"";
            if (xmlNodePtr t = a->children) {
                if (t->next || t->type != XML_TEXT_NODE || !t->content) return false;
                valor = t->content;
            }
            size_t tamanho = 0;
            bool branco = false;
            if (!textoValido(valor, &tamanho, &branco)) return false;
            // libxml2 writes non-ASCII of an attribute without a document
            // as character references.
            if (!a->doc) {
                for (const xmlChar* v = valor; *v; v++)
                    if (*v >= 0x80) return false;
            }
            // A tree can hold two attributes of one name, but its text would not be well-formed.
            for (const Atributo& anterior : atributos)
                if (strcmp((const char*)anterior.nome, (const char*)a->name) == 0) return false;
            atributos.push_back(Atributo{a->name, valor});
            // The factor 6 is the longest escape of one byte, "&quot;"; the 4 covers the space,
            // the equals sign and two quotes.
            limite += strlen((const char*)a->name) + 6 * tamanho + 4;
            if (strcmp((const char*)a->name, "Id") == 0 && strcmp((const char*)valor, id) == 0) temId = true;
        }
        if (temId) {
            // Another element of that Id, or one inside it, is left to the
            // text road.
            if (++achados > 1 || dentro || n->nsDef) return false;
            apice = n;
            dentro = true;
        } else if (dentro && n->nsDef) {
            // With no declaration on the selected element or below it, one default namespace
            // covers the whole subtree, and only the top start tag has to write it.
            return false;
        }
        if (!dentro) return true;
        saida += '<';
        saida.append((const char*)n->name, tamanhoNome);
        if (n == apice) {
            // The default namespace in scope, as the parse gives it.
            for (xmlNodePtr p = n->parent; p && p->type == XML_ELEMENT_NODE; p = p->parent) {
                if (!p->nsDef) continue;
                // The nearest declaring ancestor decides, even when its URI is empty: then no
                // xmlns is written and the climb still stops. With a root declaring urn:x, the
                // selected element inf starts as <inf xmlns="urn:x" Id="A1">.
                if (*p->nsDef->href) {
                    saida += " xmlns=\"";
                    saida += (const char*)p->nsDef->href;
                    saida += '"';
                }
                break;
            }
        }
        // Canonical order is by namespace URI, then local name. No attribute here has a namespace,
        // so byte order of the names is enough.
        std::sort(atributos.begin(), atributos.end(), [](const Atributo& a, const Atributo& b) {
            return strcmp((const char*)a.nome, (const char*)b.nome) < 0;
        });
        for (const Atributo& a : atributos) {
            saida += ' ';
            saida += (const char*)a.nome;
            saida += "=\"";
            anexaCanonico(saida, a.valor, true);
            saida += '"';
        }
        saida += '>';
        return true;
    }

    void fecha(xmlNodePtr n) {
        if (!dentro) return;
        saida += "</";
        saida += (const char*)n->name;
        saida += '>';
        // Cleared only after the selected element's own end tag is written, so what follows it in
        // the document is checked but no longer copied.
        if (n == apice) dentro = false;
    }

    bool folha(xmlNodePtr n) {
        size_t tamanho = 0;
        bool branco = false;
        switch (n->type) {
        case XML_TEXT_NODE:
            // Marked to go out unescaped, the text leaves the serialiser's
            // own walk.
            if (n->name == xmlStringTextNoenc) return false;
            if (!n->content) return true;
            if (!textoValido(n->content, &tamanho, &branco)) return false;
            // Blanks between elements do not come back from the parse.
            if (tamanho && branco) return false;
            limite += 5 * tamanho;
            if (dentro) anexaCanonico(saida, n->content, false);
            return true;
        case XML_CDATA_SECTION_NODE:
            // Canonical XML turns a CDATA section into escaped text, which this walk does not do;
            // outside the selected element the section only has to be valid.
            if (dentro) return false;
            if (n->content && !textoValido(n->content, &tamanho, &branco)) return false;
            limite += 2 * tamanho + 12;
            return true;
        case XML_COMMENT_NODE:
            if (dentro) return false;
            if (n->content) {
                if (!textoValido(n->content, &tamanho, &branco)) return false;
                // XML forbids "--" inside a comment and "-" just before its end, so the written
                // text would not parse.
                if (strstr((const char*)n->content, "--") || (tamanho && n->content[tamanho - 1] == '-')) return false;
            }
            limite += tamanho + 7;
            return true;
        default:
            return false;
        }
    }

    // Not copied: the string passed to the constructor must outlive the walk.
    const char* id;
    std::string& saida;
    std::vector<Atributo> atributos;
    int achados = 0;
    bool dentro = false;
    xmlNodePtr apice = nullptr;
    size_t limite = 0;
};

}  // namespace

char* DigestXMLDaArvore(xmlDocPtr doc, const char* id, const char* algoritmo) {
    if (!doc) return nullptr;
    // The walk needs both values given, as it does not look into the Signature element for
    // defaults. An id written as "#A1" also goes to the text road, where BuscaTextoPorID drops the
    // '#'.
    if (id && *id && *id != '#' && algoritmo) {
        std::string canonico;
        canonico.reserve(65536);
        CanonicoDaArvore c(id, canonico);
        if (c.escreve(doc) && !canonico.empty() && canonico.size() <= INT_MAX) {
            const bool sha1 = strstr(algoritmo, "#sha1") != nullptr;
            unsigned char* hash = sha1 ? str2sha1((unsigned char*)&canonico[0], (int)canonico.size())
                                       : str2sha256((unsigned char*)&canonico[0], (int)canonico.size());
            char* resultado = nullptr;
            size_t n = 0;
            if (hash) resultado = base64_encode(hash, sha1 ? 20 : 32, &n);
            free(hash);
            // Once the walk has produced the canonical form its outcome is final: a failed hash
            // returns NULL without trying the text road.
            return resultado;
        }
    }
    char* texto = ObtemXML(doc);
    char* resultado = texto ? DigestXML(texto, id, algoritmo) : nullptr;
    free(texto);
    return resultado;
}
