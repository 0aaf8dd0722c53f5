#include "foundation/createxml.h"

#include <limits.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <libxml/c14n.h>
#include <libxml/parser.h>

#include "foundation/texto.h"
#include "foundation/xml.h"

namespace {
bool textoValido(const char* texto);

// Texts up to this size go to the document's dictionary.
const size_t TEXTO_CURTO = 32;

// Printable ASCII, tab and line ends: the same text in UTF-8 and Latin-1,
// and every character one XML carries; most names and values are such.
// Eight bytes at p, all printable ASCII (0x20 to 0x7E); false may also mean
// only that they are to be looked at one by one.
bool oitoImprimiveis(const char* p) {
    uint64_t x;
    memcpy(&x, p, 8);
    return ((x | (x - 0x2020202020202020ull) | (x + 0x0101010101010101ull)) & 0x8080808080808080ull) == 0;
}

bool asciiSimples(const char* texto, size_t tamanho) {
    size_t i = 0;
    while (i + 8 <= tamanho && oitoImprimiveis(texto + i)) i += 8;
    for (; i < tamanho; i++) {
        unsigned char c = (unsigned char)texto[i];
        if ((c < 0x20 || c > 0x7E) && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return true;
}

// Letters, digits, "_", "-" and "." after a letter or "_": a valid name
// without a prefix, as nearly every name the library writes.
bool nomeSimples(const char* nome) {
    unsigned char c = (unsigned char)*nome;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')) return false;
    for (const char* p = nome + 1; (c = (unsigned char)*p) != 0; p++)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.'))
            return false;
    return true;
}

// libxml2 checks the characters of a name, not that its bytes are UTF-8.
bool nomeValido(const char* nome) {
    if (nome && nomeSimples(nome)) return true;
    return nome && *nome && (asciiSimples(nome, strlen(nome)) || textoValido(nome)) &&
           xmlValidateQName((const xmlChar*)nome, 0) == 0;
}

// A namespace prefix is a name without a colon; "xml" and "xmlns" are
// reserved and cannot be declared.
bool prefixoValido(const char* prefixo) {
    return *prefixo && textoValido(prefixo) && xmlValidateNCName((const xmlChar*)prefixo, 0) == 0 &&
           strcmp(prefixo, "xml") != 0 && strcmp(prefixo, "xmlns") != 0;
}

// Characters XML 1.0 can carry, in a text already UTF-8.
bool caracteresXML(const std::string& texto) {
    const unsigned char* p = (const unsigned char*)texto.c_str();
    const unsigned char* fim = p + texto.size();
    while (*p) {
        if (fim - p >= 8 && oitoImprimiveis((const char*)p)) {
            p += 8;
            continue;
        }
        if (*p < 0x80) {
            if (*p < 0x20 && *p != 0x9 && *p != 0xA && *p != 0xD) return false;
            p++;
            continue;
        }
        int n = tamanhoUTF8(p);
        if (!n) return false;
        unsigned cp = n == 1 ? p[0] : n == 2 ? (p[0] & 0x1Fu) : n == 3 ? (p[0] & 0x0Fu) : (p[0] & 0x07u);
        for (int i = 1; i < n; i++) cp = (cp << 6) | (p[i] & 0x3Fu);
        bool caractere = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                         (cp >= 0xE000 && cp <= 0xFFFD) || cp >= 0x10000;
        if (!caractere) return false;
        p += n;
    }
    return true;
}

// A name must already be UTF-8: libxml2 checks its characters, not its bytes.
bool textoValido(const char* texto) {
    std::string s(texto);
    return comoUTF8(s.data(), s.data() + s.size()) == s && caracteresXML(s);
}

// Host texts are UTF-8 or Latin-1 (read so, byte by byte, where they are not
// UTF-8); what XML still cannot carry (control characters) spoils the
// document rather than reaching the output raw.
bool textoXML(const char* texto, size_t tamanho, std::string& saida) {
    saida = comoUTF8(texto, texto + tamanho);
    return caracteresXML(saida);
}
}  // namespace

bool valorParaXML(const char* texto, size_t tamanho, std::string& saida) {
    return textoXML(texto, tamanho, saida);
}

createxml::createxml()
    : documento(nullptr), aberto(nullptr), ultimaFolha(nullptr), invalido(false), comoLeitura(false),
      formaDeLeitura(false) {}

createxml::~createxml() {
    Finaliza();
}

int createxml::Inicia(bool comoLeitura_) {
    Finaliza();
    xmlInicializa();
    documento = xmlNewDoc((const xmlChar*)"1.0");
    if (!documento) return 0;
    comoLeitura = formaDeLeitura = comoLeitura_;
    // Names are kept once in the document's dictionary, as a parse keeps
    // them, rather than copied for every element.
    documento->dict = xmlDictCreate();
    // The names kept belong to the old document's dictionary.
    for (NomeGuardado& g : nomes) g = NomeGuardado();
    return 1;
}

xmlDocPtr createxml::entregaDocumento(bool* lida) {
    if (lida) *lida = false;
    if (!documento || invalido) return nullptr;
    if (lida) *lida = formaDeLeitura;
    xmlDocPtr entregue = documento;
    documento = nullptr;
    aberto = nullptr;
    ultimaFolha = nullptr;
    return entregue;
}

int createxml::Finaliza() {
    if (documento) xmlFreeDoc(documento);
    documento = nullptr;
    aberto = nullptr;
    ultimaFolha = nullptr;
    invalido = false;
    comoLeitura = formaDeLeitura = false;
    return 1;
}

int createxml::AbreGrupo(const char* nome) {
    if (!documento) return -1;
    xmlNodePtr elemento;
    if (!aberto) {
        if (!nomeValido(nome)) {
            // A name from input must never turn into markup: the document
            // is spoiled and Dados refuses it.
            invalido = true;
            return -1;
        }
        elemento = xmlNewDocNode(documento, nullptr, (const xmlChar*)nome, nullptr);
        if (!elemento) return -1;
        xmlNodePtr antigo = xmlDocSetRootElement(documento, elemento);
        if (antigo) xmlFreeNode(antigo);
    } else {
        elemento = novoFilho(nome);
        if (!elemento) return -1;
    }
    aberto = elemento;
    return 1;
}

const xmlChar* createxml::nomeGuardado(const char* nome) {
    // The same name is written again and again, mostly from one literal:
    // a hit spares both the check and the dictionary's hash.
    uint64_t k = (uint64_t)(uintptr_t)nome * 0x9E3779B97F4A7C15ull;
    NomeGuardado& g = nomes[(k >> 56) % QUANTOS_NOMES];
    if (g.chave == nome && g.nome && strcmp((const char*)g.nome, nome) == 0) return g.nome;
    if (!nomeValido(nome)) {
        invalido = true;
        return nullptr;
    }
    const xmlChar* guardado = xmlDictLookup(documento->dict, (const xmlChar*)nome, -1);
    if (guardado) {
        g.chave = nome;
        g.nome = guardado;
    }
    return guardado;
}

xmlNodePtr createxml::novoFilho(const char* nome) {
    if (!documento->dict) {
        if (!nomeValido(nome)) {
            invalido = true;
            return nullptr;
        }
        return xmlNewChild(aberto, nullptr, (const xmlChar*)nome, nullptr);
    }
    const xmlChar* guardado = nomeGuardado(nome);
    if (!guardado) return nullptr;
    // As xmlNewChild with no namespace: the parent's one is inherited.
    xmlNodePtr filho = xmlNewDocNodeEatName(documento, aberto->ns, (xmlChar*)guardado, nullptr);
    if (!filho) return nullptr;
    filho->parent = aberto;
    if (!aberto->children) {
        aberto->children = aberto->last = filho;
    } else {
        xmlNodePtr anterior = aberto->last;
        anterior->next = filho;
        filho->prev = anterior;
        aberto->last = filho;
    }
    return filho;
}

int createxml::FechaGrupo() {
    if (!aberto) return -1;
    xmlNodePtr pai = aberto->parent;
    aberto = (pai && pai->type == XML_ELEMENT_NODE) ? pai : nullptr;
    return 1;
}

xmlNodePtr createxml::novaFolha(const char* nome) { return novoFilho(nome); }

int createxml::Elemento(const char* nome, const char* valor) {
    if (!aberto || !nome || !valor) return -1;
    const char* marca = strstr(valor, "<![CDATA[");
    std::string texto;
    bool ok;
    if (marca) {
        // The section's content: what follows the mark, less its last three bytes.
        const char* dentro = marca + 9;
        size_t n = strlen(dentro);
        ok = textoXML(dentro, n >= 3 ? n - 3 : 0, texto);
    } else {
        ok = textoXML(valor, strlen(valor), texto);
    }
    if (!ok) {
        invalido = true;
        return -1;
    }
    xmlNodePtr folha = novaFolha(nome);
    if (!folha) return -1;
    if (marca && comoLeitura) {
        // A parse of the canonical text reads the section as a text.
        if (!texto.empty()) xmlNodeAddContentLen(folha, (const xmlChar*)texto.c_str(), (int)texto.size());
    } else if (marca) {
        xmlNodePtr cdata = xmlNewCDataBlock(documento, (const xmlChar*)texto.c_str(), (int)texto.size());
        if (cdata) xmlAddChild(folha, cdata);
    } else {
        // References are resolved; a bare "&" or "<" is text, never markup.
        char* resolvido = xmlResolveReferencias(texto.c_str());
        if (resolvido && *resolvido) xmlNodeAddContent(folha, (const xmlChar*)resolvido);
        free(resolvido);
    }
    ultimaFolha = folha;
    return 0;
}

int createxml::ElementoFormato(const char* nome, const char* formato, ...) {
    if (!aberto || !nome || !formato) return -1;
    std::string valor;
    va_list args;
    va_start(args, formato);
    bool ok = formataLimitado(valor, 1048576, formato, args);
    va_end(args);
    return ok ? Elemento(nome, valor.c_str()) : -1;
}

int createxml::ElementoTexto(const char* nome, const char* valor) {
    if (!aberto || !nome || !valor) return -1;
    return ElementoTexto(nome, valor, strlen(valor));
}

int createxml::ElementoTexto(const char* nome, const char* valor, size_t tamanho) {
    if (!aberto || !nome || !valor || tamanho > INT_MAX) return -1;
    const char* conteudo = valor;
    std::string texto;
    if (!asciiSimples(valor, tamanho)) {
        // As a C string: the text ends at a NUL byte.
        tamanho = strnlen(valor, tamanho);
        if (!textoXML(valor, tamanho, texto)) {
            invalido = true;
            return -1;
        }
        conteudo = texto.data();
        tamanho = texto.size();
    }
    xmlNodePtr folha = novaFolha(nome);
    if (!folha) return -1;
    if (tamanho) {
        // The new leaf has no child to merge with: its one text is linked
        // in place, as xmlNodeAddContentLen would. A short text is kept in
        // the dictionary, as a parse keeps short ones: codes and amounts
        // repeat from item to item.
        const xmlChar* curto = documento->dict && tamanho <= TEXTO_CURTO
                                   ? xmlDictLookup(documento->dict, (const xmlChar*)conteudo, (int)tamanho)
                                   : nullptr;
        xmlNodePtr t = xmlNewDocTextLen(documento, curto ? nullptr : (const xmlChar*)conteudo, (int)tamanho);
        if (t && curto) t->content = (xmlChar*)curto;
        if (t) {
            t->parent = folha;
            folha->children = folha->last = t;
        }
    }
    ultimaFolha = folha;
    return 0;
}

int createxml::Atributo(const char* nome, const char* valor) {
    if (!aberto) return -1;
    std::string texto;
    // A namespace declaration made as a plain attribute would bypass the
    // namespace checks; those go through Namespace.
    bool declaracao = nome && (strcmp(nome, "xmlns") == 0 || strncmp(nome, "xmlns:", 6) == 0);
    size_t tamanho = valor ? strlen(valor) : 0;
    // Printable ASCII is its own UTF-8 text.
    bool simples = valor && asciiSimples(valor, tamanho);
    if (!nomeValido(nome) || declaracao || (valor && !simples && !textoXML(valor, tamanho, texto))) {
        invalido = true;
        return -1;
    }
    if (!valor) {
        xmlSetProp(aberto, (const xmlChar*)nome, nullptr);
        return 1;
    }
    const char* utf8 = simples ? valor : texto.c_str();
    if (!strchr(utf8, '\r')) {
        // Without a CR the round below gives the text back unchanged.
        xmlSetProp(aberto, (const xmlChar*)nome, (const xmlChar*)utf8);
        return 1;
    }
    if (simples) texto = valor;
    // Canonical attribute normalisation, then the references it wrote are
    // resolved again: the stored value is the given one with its line ends
    // normalised, and the serialiser escapes it once.
    xmlChar* normal = xmlC11NNormalizeString((const xmlChar*)texto.c_str(), 0);
    char* guardado = normal ? xmlResolveReferencias((const char*)normal) : nullptr;
    xmlFree(normal);
    xmlSetProp(aberto, (const xmlChar*)nome, (const xmlChar*)(guardado ? guardado : texto.c_str()));
    free(guardado);
    return 1;
}

int createxml::Namespace(const char* uri, const char* prefixo) {
    if (!aberto) return -1;
    // Like a name, a prefix or URI from input must never turn into markup; a
    // prefix cannot be bound to the empty URI.
    // The serialiser writes a namespace URI as it stands.
    if (!uri || !textoValido(uri) || strpbrk(uri, "<&\"") ||
        (prefixo && (!prefixoValido(prefixo) || !*uri))) {
        invalido = true;
        return -1;
    }
    // A prefix declared twice on one element: libxml2 keeps the first.
    xmlNsPtr ns = xmlNewNs(aberto, (const xmlChar*)uri, (const xmlChar*)prefixo);
    if (!ns) return -1;
    if (comoLeitura && !prefixo) {
        // The element is in it, and so is every element made inside it
        // (each takes its parent's); those made before stay outside, as the
        // parse would not leave them.
        aberto->ns = *uri ? ns : nullptr;
        if (aberto->children) formaDeLeitura = false;
    }
    return 1;
}

namespace {

// Canonical text of a text or CDATA section's content: '&', '<', '>' and CR
// escaped, every other byte as it is.
void anexaTextoCanonico(std::string& saida, const xmlChar* t) {
    if (!t) return;
    const char* p = (const char*)t;
    for (;;) {
        const char* especial = p + strcspn(p, "&<>\r");
        saida.append(p, (size_t)(especial - p));
        switch (*especial) {
        case '&': saida += "&amp;"; break;
        case '<': saida += "&lt;"; break;
        case '>': saida += "&gt;"; break;
        case '\r': saida += "&#xD;"; break;
        default: return;
        }
        p = especial + 1;
    }
}

// Canonical XML 1.0 (without comments) of nodes that are elements without
// attributes or namespaces, texts and CDATA sections: the bytes
// xmlC14NDocDumpMemory writes for them, without its node-set machinery.
// false for anything else, left to libxml2.
bool anexaCanonicoSimples(std::string& saida, xmlNodePtr n, int profundidade) {
    if (profundidade > 256) return false;
    for (; n; n = n->next) {
        if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
            anexaTextoCanonico(saida, n->content);
            continue;
        }
        if (n->type != XML_ELEMENT_NODE || n->properties || n->nsDef || n->ns || !n->name) return false;
        saida += '<';
        saida += (const char*)n->name;
        saida += '>';
        if (!anexaCanonicoSimples(saida, n->children, profundidade + 1)) return false;
        saida += "</";
        saida += (const char*)n->name;
        saida += '>';
    }
    return true;
}

}  // namespace

char* createxml::Dados(int* tamanho) {
    if (tamanho) *tamanho = 0;
    if (!documento || invalido) return nullptr;
    // The replies and most built documents are only plain elements and texts.
    xmlNodePtr raiz = documento->children;
    if (raiz && !raiz->next && raiz->type == XML_ELEMENT_NODE) {
        std::string canonico;
        if (anexaCanonicoSimples(canonico, raiz, 0) && canonico.size() < INT_MAX) {
            if (tamanho) *tamanho = (int)canonico.size();
            return duplica(canonico.c_str());
        }
    }
    xmlChar* saida = nullptr;
    int n = xmlC14NDocDumpMemory(documento, nullptr, XML_C14N_1_0, nullptr, 0, &saida);
    if (n < 0) {
        xmlFree(saida);
        return nullptr;
    }
    char* texto = (char*)malloc((size_t)n + 1);
    if (texto) {
        if (n > 0) memcpy(texto, saida, (size_t)n);
        texto[n] = 0;
        if (tamanho) *tamanho = n;
    }
    xmlFree(saida);
    return texto;
}

xmlChar* xmlC11NNormalizeString(const xmlChar* texto, int modo) {
    if (!texto) return nullptr;
    size_t tamanho = 1000;
    xmlChar* buffer = (xmlChar*)xmlMallocAtomic(tamanho);
    if (!buffer) return nullptr;
    size_t n = 0;
    auto poe = [&](const char* s) -> bool {
        size_t l = strlen(s);
        while (n + l + 10 > tamanho) {
            size_t novo = tamanho * 2;
            xmlChar* p = (xmlChar*)xmlRealloc(buffer, novo);
            if (!p) return false;
            buffer = p;
            tamanho = novo;
        }
        memcpy(buffer + n, s, l);
        n += l;
        return true;
    };
    const bool atributo = modo == 0, texto_ = modo == 3;
    for (const xmlChar* p = texto; *p; p++) {
        char c[2] = {(char)*p, 0};
        const char* s = c;
        switch (*p) {
        case '<': if (atributo || texto_) s = "&lt;"; break;
        case '>': if (texto_) s = "&gt;"; break;
        case '&': if (atributo || texto_) s = "&amp;"; break;
        case '"': if (atributo) s = "&quot;"; break;
        case '\t': if (atributo) s = "&#x9;"; break;
        case '\n': if (atributo) s = "&#xA;"; break;
        case '\r':
            if (modo < 0 || modo > 3) break;
            if (p[1] == '\n') continue;   // CR LF: the CR is dropped
            s = "&#xA;";
            break;
        default: break;
        }
        if (!poe(s)) {
            xmlFree(buffer);
            return nullptr;
        }
    }
    buffer[n] = 0;
    return buffer;
}
