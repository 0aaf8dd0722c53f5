#include "foundation/serializa_xml.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <mutex>
#include <utility>
#include <vector>

#include <libxml/globals.h>
#include <libxml/parserInternals.h>

#include "foundation/apos_fork.h"
#include "foundation/percurso_arvore.h"
#include "foundation/texto.h"

// libxml2 2.9 writes a document declared UTF-8 through its UTF-8 output
// converter, a plain copy; text is escaped for & < > and CR, attribute
// values also for " TAB LF; names, comments, instructions and CDATA go out
// as they are. What is written here follows that byte for byte, and gives
// up (NULL) wherever libxml2 would do anything else.

namespace {

enum Classe : uint8_t {
    COPIA = 0,
    FIM,
    NAO_ASCII,
    AMP,
    MENOR,
    MAIOR,
    CR,
    ASPAS,
    TAB,
    LF,
};

struct Escape {
    const char* texto;
    size_t tamanho;
};
constexpr Escape ESCAPES[] = {
    {"", 0}, {"", 0}, {"", 0},
    {"&amp;", 5}, {"&lt;", 4}, {"&gt;", 4}, {"&#13;", 5},
    {"&quot;", 6}, {"&#9;", 4}, {"&#10;", 5},
};

using Tabela = std::array<uint8_t, 256>;

Tabela tabela(std::initializer_list<std::pair<unsigned char, Classe>> escapes) {
    Tabela t{};
    t[0] = FIM;
    for (int c = 0x80; c < 0x100; c++) t[c] = NAO_ASCII;
    for (auto& e : escapes) t[e.first] = e.second;
    return t;
}

// Names, comments, instructions, CDATA: written as they stand.
const Tabela CRU = tabela({});
// Element content.
const Tabela TEXTO = tabela({{'&', AMP}, {'<', MENOR}, {'>', MAIOR}, {'\r', CR}});
// Attribute values.
const Tabela ATRIBUTO = tabela({{'&', AMP}, {'<', MENOR}, {'>', MAIOR}, {'\r', CR},
                                {'"', ASPAS}, {'\t', TAB}, {'\n', LF}});
// A namespace URI holding both quote kinds.
const Tabela SO_ASPAS = tabela({{'"', ASPAS}});

// Length of the well-formed UTF-8 sequence starting at p (p[0] >= 0x80),
// 0 when there is none. Continuation bytes are never NUL, so the string's
// end stops it.
size_t sequenciaUtf8(const unsigned char* p) {
    unsigned char c = p[0];
    auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return cont(p[1]) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        unsigned char minimo = c == 0xE0 ? 0xA0 : 0x80;
        unsigned char maximo = c == 0xED ? 0x9F : 0xBF;
        return p[1] >= minimo && p[1] <= maximo && cont(p[2]) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        unsigned char minimo = c == 0xF0 ? 0x90 : 0x80;
        unsigned char maximo = c == 0xF4 ? 0x8F : 0xBF;
        return p[1] >= minimo && p[1] <= maximo && cont(p[2]) && cont(p[3]) ? 4 : 0;
    }
    return 0;
}

bool utf8Valido(const xmlChar* texto) {
    for (const unsigned char* p = texto; *p;) {
        if (*p < 0x80) {
            p++;
            continue;
        }
        size_t n = sequenciaUtf8(p);
        if (!n) return false;
        p += n;
    }
    return true;
}

// The buffers documents are written into, kept between documents: the
// same threads write documents of much the same size one after another, and
// a block of a document's size taken and given back for each one makes the
// heap grow and shrink (or map and unmap it) every time. Any thread takes
// one; a few are kept, none larger than RETIDO_MAXIMO. Never destroyed: a
// document may be written while static destructors run, and no thread-local
// object holds the library loaded.
constexpr size_t RETIDO_MAXIMO = 2 * 1024 * 1024;
constexpr size_t RETIDOS_MAXIMO = 8;
struct BufferRetido {
    char* dados;
    size_t capacidade;
};
struct Retidos {
    std::mutex mutex;
    BufferRetido livres[RETIDOS_MAXIMO];
    size_t quantos = 0;
};
Retidos& retidos() {
    static Retidos* r = new Retidos();
    static const bool refeitaNoFilho = recriaSempreNoFilho(r->mutex);
    (void)refeitaNoFilho;
    return *r;
}

BufferRetido tomaRetido() {
    Retidos& r = retidos();
    std::lock_guard<std::mutex> trava(r.mutex);
    if (!r.quantos) return BufferRetido{nullptr, 0};
    return r.livres[--r.quantos];
}

void devolveRetido(char* dados, size_t capacidade) {
    if (!dados) return;
    if (capacidade <= RETIDO_MAXIMO) {
        Retidos& r = retidos();
        std::lock_guard<std::mutex> trava(r.mutex);
        if (r.quantos < RETIDOS_MAXIMO) {
            r.livres[r.quantos++] = BufferRetido{dados, capacidade};
            return;
        }
    }
    free(dados);
}

// One growing buffer; any failure (memory, a byte it must not write) sticks.
class Escritor {
public:
    Escritor() {
        BufferRetido b = tomaRetido();
        dados = b.dados;
        capacidade = b.capacidade;
    }
    Escritor(const Escritor&) = delete;
    Escritor& operator=(const Escritor&) = delete;
    ~Escritor() { devolveRetido(dados, capacidade); }

    bool falhou = false;

    void poe(const char* s, size_t n) {
        if (!reserva(n)) return;
        memcpy(dados + usado, s, n);
        usado += n;
    }
    void poe(char c) {
        if (!reserva(1)) return;
        dados[usado++] = c;
    }
    template <size_t N>
    void literal(const char (&s)[N]) {
        poe(s, N - 1);
    }

    // The text through an escaping table; non-ASCII must be well-formed
    // UTF-8, and is refused altogether when naoAscii is false. Plain bytes
    // are copied as they are scanned, straight into room reserved ahead:
    // most texts and names are a few bytes, where a scan and then a copy
    // call cost more than the bytes.
    void escreve(const xmlChar* texto, const Tabela& t, bool naoAscii = true) {
        const unsigned char* p = texto;
        for (;;) {
            if (!reserva(BLOCO)) return;
            char* d = dados + usado;
            size_t k = 0;
            uint8_t c;
            while ((c = t[p[k]]) == COPIA && k < BLOCO) {
                d[k] = (char)p[k];
                k++;
            }
            usado += k;
            p += k;
            if (c == COPIA) continue;   // the block is full
            if (c == FIM) return;
            if (c == NAO_ASCII) {
                size_t n = naoAscii ? sequenciaUtf8(p) : 0;
                if (!n) {
                    falhou = true;
                    return;
                }
                poe((const char*)p, n);
                p += n;
                continue;
            }
            poe(ESCAPES[c].texto, ESCAPES[c].tamanho);
            p++;
        }
    }

    // A name (or prefix): written as escreve(nome, CRU) writes it. The same
    // few names come back on every element, most from the document's
    // dictionary at one address, and the tree does not change while it is
    // written: each address is measured and checked once per document, and
    // a short name is kept in its entry, copied from there in whole words.
    void nome(const xmlChar* nome) {
        const NomeMedido* m = medido(nome);
        if (m && reserva(m->tamanho + sizeof m->bytes)) poeMedido(*m);
    }

    // "<" and the element's name, or "</", the name and ">". Inline for a
    // short name already measured, with room for it.
    template <bool fim>
    void tag(xmlNsPtr ns, const xmlChar* nome) {
        const size_t i = indice(nome);
        const NomeMedido& m = nomes[i];
        if (nomeMarcado[i] && m.nome == nome && !(ns && ns->prefix) && m.tamanho <= sizeof m.bytes &&
            capacidade - usado >= sizeof m.bytes + 3) {
            char* d = dados + usado;
            *d++ = '<';
            if (fim) *d++ = '/';
            memcpy(d, m.bytes, sizeof m.bytes);
            if (fim) d[m.tamanho] = '>';
            usado += m.tamanho + (fim ? 3 : 1);
            return;
        }
        tagMedindo(ns, nome, fim);
    }

    __attribute__((noinline)) void tagMedindo(xmlNsPtr ns, const xmlChar* nome, bool fim) {
        if (ns && ns->prefix) {
            poe('<');
            if (fim) poe('/');
            this->nome(ns->prefix);
            poe(':');
            this->nome(nome);
            if (fim) poe('>');
            return;
        }
        const NomeMedido* m = medido(nome);
        if (!m || !reserva(m->tamanho + sizeof m->bytes + 3)) return;
        dados[usado++] = '<';
        if (fim) dados[usado++] = '/';
        poeMedido(*m);
        if (fim) dados[usado++] = '>';
    }

    // An element's text, as escreve(texto, TEXTO) writes it. Short texts
    // repeat from item to item at one address (the document's dictionary
    // keeps them): what one of them gave is kept, and copied again.
    void texto(const xmlChar* texto) {
        const size_t i = indice(texto);
        NomeMedido& m = textos[i];
        if (textoMarcado[i] && m.nome == texto && capacidade - usado >= sizeof m.bytes) {
            memcpy(dados + usado, m.bytes, sizeof m.bytes);
            usado += m.tamanho;
            return;
        }
        const size_t inicio = usado;
        escreve(texto, TEXTO);
        if (falhou || usado - inicio > sizeof m.bytes) return;
        textoMarcado[i] = true;
        m.nome = texto;
        m.tamanho = usado - inicio;
        memcpy(m.bytes, dados + inicio, m.tamanho);
    }

    // The text from its first "<" on (the declaration libxml2 writes before
    // it is cut there): a heap string of its own size, or NULL after a
    // failure. The buffer stays for the next document.
    char* entrega() {
        if (falhou) return nullptr;
        const char* menor = usado ? (const char*)memchr(dados, '<', usado) : nullptr;
        size_t inicio = menor ? (size_t)(menor - dados) : usado;
        size_t n = usado - inicio;
        char* r = (char*)malloc(n + 1);
        if (!r) return nullptr;
        if (n) memcpy(r, dados + inicio, n);
        r[n] = 0;
        ultimoTamanho = usado;
        return r;
    }

private:
    bool reserva(size_t n) {
        if (falhou) return false;
        if (capacidade - usado >= n) return true;
        // Without a kept buffer, starting near the last document's size
        // saves the copies of growing.
        size_t nova = capacidade ? capacidade : std::max<size_t>(16384, ultimoTamanho + ultimoTamanho / 4);
        while (nova - usado < n) nova *= 2;
        char* d = (char*)realloc(dados, nova);
        if (!d) {
            falhou = true;
            return false;
        }
        dados = d;
        capacidade = nova;
        return true;
    }

    static constexpr size_t BLOCO = 64;
    // A name, or a text, at one address: what is written for it.
    struct NomeMedido {
        const xmlChar* nome;
        size_t tamanho;
        char bytes[24];   // the bytes written, when they fit; else unused
    };
    // Entries are valid only where marked: the tables are not cleared for
    // each document, their marks are.
    NomeMedido nomes[256];
    bool nomeMarcado[256] = {};
    NomeMedido textos[256];
    bool textoMarcado[256] = {};
    static size_t indice(const xmlChar* nome) {
        return ((uint64_t)(uintptr_t)nome * 0x9E3779B97F4A7C15ull) >> 56;
    }

    // The entry of nome, measured now when it is not there; NULL (and the
    // writer failed) for a name libxml2 would not write as it stands.
    const NomeMedido* medido(const xmlChar* nome) {
        const size_t i = indice(nome);
        NomeMedido& m = nomes[i];
        if (nomeMarcado[i] && m.nome == nome) return &m;
        size_t tamanho = 0;
        for (;;) {
            uint8_t c = CRU[nome[tamanho]];
            if (c == COPIA) {
                tamanho++;
            } else if (c == FIM) {
                break;
            } else {
                size_t n = sequenciaUtf8(nome + tamanho);
                if (!n) {
                    falhou = true;
                    return nullptr;
                }
                tamanho += n;
            }
        }
        nomeMarcado[i] = true;
        m.nome = nome;
        m.tamanho = tamanho;
        if (tamanho <= sizeof m.bytes) memcpy(m.bytes, nome, tamanho);
        return &m;
    }

    // The name, into room already reserved for it and sizeof bytes more.
    void poeMedido(const NomeMedido& m) {
        if (m.tamanho <= sizeof m.bytes) memcpy(dados + usado, m.bytes, sizeof m.bytes);
        else memcpy(dados + usado, m.nome, m.tamanho);
        usado += m.tamanho;
    }
    char* dados;
    size_t usado = 0;
    size_t capacidade;
    static thread_local size_t ultimoTamanho;
};
thread_local size_t Escritor::ultimoTamanho = 0;

void nomeQualificado(Escritor& e, xmlNsPtr ns, const xmlChar* nome) {
    if (ns && ns->prefix) {
        e.nome(ns->prefix);
        e.poe(':');
    }
    e.nome(nome);
}

// A URI as libxml2 quotes it: in double quotes, in single quotes when it
// holds a double one, and with &quot; when it holds both; nothing escaped.
void entreAspas(Escritor& e, const xmlChar* texto) {
    const char* t = (const char*)texto;
    if (!strchr(t, '"')) {
        e.poe('"');
        e.escreve(texto, CRU);
        e.poe('"');
    } else if (!strchr(t, '\'')) {
        e.poe('\'');
        e.escreve(texto, CRU);
        e.poe('\'');
    } else {
        e.poe('"');
        e.escreve(texto, SO_ASPAS);
        e.poe('"');
    }
}

void declaracoes(Escritor& e, xmlNsPtr ns) {
    for (; ns; ns = ns->next) {
        if (ns->type != XML_LOCAL_NAMESPACE || !ns->href) continue;
        if (ns->prefix && strcmp((const char*)ns->prefix, "xml") == 0) continue;
        if (ns->prefix) {
            e.literal(" xmlns:");
            e.escreve(ns->prefix, CRU);
        } else {
            e.literal(" xmlns");
        }
        e.poe('=');
        entreAspas(e, ns->href);
    }
}

bool atributo(Escritor& e, xmlAttrPtr a) {
    if (!a->name) return false;
    e.poe(' ');
    nomeQualificado(e, a->ns, a->name);
    e.literal("=\"");
    // Without a declared encoding libxml2 writes non-ASCII in an attribute
    // as character references: left to it.
    bool naoAscii = a->doc && a->doc->encoding;
    for (xmlNodePtr f = a->children; f; f = f->next) {
        if (f->type == XML_TEXT_NODE) {
            if (f->content) e.escreve(f->content, ATRIBUTO, naoAscii);
        } else if (f->type == XML_ENTITY_REF_NODE) {
            if (!f->name) return false;
            e.poe('&');
            e.escreve(f->name, CRU);
            e.poe(';');
        }
        // libxml2 writes no other kind of child of an attribute.
    }
    e.poe('"');
    return true;
}

// CDATA holding "]]>" goes out as several sections, each ending just after
// the "]]" that precedes a ">".
void cdata(Escritor& e, const xmlChar* conteudo) {
    if (!conteudo || !*conteudo) {
        e.literal("<![CDATA[]]>");
        return;
    }
    if (!utf8Valido(conteudo)) {
        e.falhou = true;
        return;
    }
    const xmlChar* inicio = conteudo;
    const xmlChar* fim = conteudo;
    while (*fim) {
        if (fim[0] == ']' && fim[1] == ']' && fim[2] == '>') {
            fim += 2;
            e.literal("<![CDATA[");
            e.poe((const char*)inicio, (size_t)(fim - inicio));
            e.literal("]]>");
            inicio = fim;
        }
        fim++;
    }
    if (inicio != fim) {
        e.literal("<![CDATA[");
        e.poe((const char*)inicio, (size_t)(fim - inicio));
        e.literal("]]>");
    }
}

void fechaElemento(Escritor& e, xmlNodePtr n) {
    e.tag<true>(n->ns, n->name);
}

// One node's own bytes; its children are the walk's.
Visita visitaNodo(Escritor& e, xmlNodePtr n) {
    switch (n->type) {
    case XML_ELEMENT_NODE:
        if (!n->name) return Visita::PARA;
        e.tag<false>(n->ns, n->name);
        declaracoes(e, n->nsDef);
        for (xmlAttrPtr a = n->properties; a; a = a->next)
            if (!atributo(e, a)) return Visita::PARA;
        if (n->children) {
            e.poe('>');
            return Visita::DESCE;
        }
        e.literal("/>");
        break;
    case XML_TEXT_NODE:
        if (!n->content) break;
        // Text marked to go out unescaped: left to libxml2.
        if (n->name == xmlStringTextNoenc) return Visita::PARA;
        e.texto(n->content);
        break;
    case XML_CDATA_SECTION_NODE:
        cdata(e, n->content);
        break;
    case XML_COMMENT_NODE:
        if (!n->content) break;
        e.literal("<!--");
        e.escreve(n->content, CRU);
        e.literal("-->");
        break;
    case XML_PI_NODE:
        if (!n->name) return Visita::PARA;
        e.literal("<?");
        e.escreve(n->name, CRU);
        if (n->content) {
            e.poe(' ');
            e.escreve(n->content, CRU);
        }
        e.literal("?>");
        break;
    case XML_ENTITY_REF_NODE:
        if (!n->name) return Visita::PARA;
        e.poe('&');
        e.escreve(n->name, CRU);
        e.poe(';');
        break;
    default:
        return Visita::PARA;
    }
    return e.falhou ? Visita::PARA : Visita::SEGUE;
}

// A node and its subtree, walked without recursion (the stack holds the
// open elements, so a tree built deeper than any parse still fits).
bool escreveNodo(Escritor& e, xmlNodePtr raiz, std::vector<xmlNodePtr>& abertos) {
    auto entra = [&e](xmlNodePtr n, size_t) { return visitaNodo(e, n); };
    auto sai = [&e](xmlNodePtr n) {
        fechaElemento(e, n);
        return true;
    };
    return percorreSubarvore(raiz, abertos, entra, sai) && !e.falhou;
}

}  // namespace

char* serializaDocumentoXml(xmlDocPtr documento) {
    if (!documento || documento->type != XML_DOCUMENT_NODE) return nullptr;
    // Any other encoding goes through a real converter; none at all makes
    // libxml2 write non-ASCII as character references.
    const char* codificacao = (const char*)documento->encoding;
    if (!codificacao || strcasecmp(codificacao, "UTF-8") != 0) return nullptr;
    if (documento->intSubset) return nullptr;
    // The declaration is cut at its end, found as the first "<" after it.
    if (documento->version && strchr((const char*)documento->version, '<')) return nullptr;
    if (xmlSaveNoEmptyTags) return nullptr;

    Escritor e;
    std::vector<xmlNodePtr> abertos;
    abertos.reserve(32);
    for (xmlNodePtr n = documento->children; n; n = n->next) {
        if (!escreveNodo(e, n, abertos)) return nullptr;
        e.poe('\n');
    }
    return e.entrega();
}

char* serializaDocumentoXmlLibxml2(xmlDocPtr documento) {
    if (!documento) return nullptr;
    xmlChar* texto = nullptr;
    int tamanho = 0;
    xmlDocDumpMemory(documento, &texto, &tamanho);
    if (!texto) return nullptr;
    const char* inicio = (const char*)texto;
    if (strncmp(inicio, "<?xml", 5) == 0) {
        const char* p = strchr(inicio + 5, '<');
        inicio = p ? p : inicio + tamanho;
    }
    char* r = duplica(inicio);
    xmlFree(texto);
    return r;
}
