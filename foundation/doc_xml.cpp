#include "foundation/doc_xml.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/texto.h"

namespace {

// Deeper nesting than any fiscal document has: refused instead of letting
// hostile input exhaust the stack.
const int PROFUNDIDADE_MAXIMA = 256;

char* copiaTrecho(const char* inicio, size_t n) {
    char* r = (char*)malloc(n + 1);
    if (!r) return nullptr;
    memcpy(r, inicio, n);
    r[n] = 0;
    return r;
}

bool branco(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The value of a default namespace declaration (xmlns="...") in an attribute text.
char* namespacePadrao(const char* atributos) {
    for (const char* p = strstr(atributos, "xmlns"); p; p = strstr(p + 5, "xmlns")) {
        if (p > atributos && !branco(p[-1])) continue;
        const char* q = p + 5;
        while (*q == ' ') q++;
        if (*q != '=') continue;
        q++;
        while (*q == ' ') q++;
        if (*q != '"') continue;
        const char* fim = strchr(q + 1, '"');
        if (!fim) return nullptr;
        return copiaTrecho(q + 1, (size_t)(fim - q - 1));
    }
    return nullptr;
}

// Value of attribute nome in an attribute text: the first occurrence of the
// name at a name boundary followed by "="; quoted values run to the closing
// quote, unquoted ones to the next blank.
char* valorAtributoTexto(const char* atributos, const char* nome) {
    if (!atributos || !nome || !*nome) return nullptr;
    size_t l = strlen(nome);
    for (const char* p = strstr(atributos, nome); p; p = strstr(p + 1, nome)) {
        if (p > atributos && !branco(p[-1])) continue;
        const char* q = p + l;
        while (*q == ' ') q++;
        if (*q != '=') continue;
        q++;
        while (*q == ' ') q++;
        if (*q == '"' || *q == '\'') {
            const char* fim = strchr(q + 1, *q);
            size_t n = fim ? (size_t)(fim - q - 1) : strlen(q + 1);
            return copiaTrecho(q + 1, n);
        }
        size_t n = 0;
        while (q[n] && !branco(q[n])) n++;
        return copiaTrecho(q, n);
    }
    return nullptr;
}

void anexa(char** saida, const char* texto) {
    if (texto) stringcat(saida, texto);
}

}  // namespace

// ---- ElementoXml ---------------------------------------------------------

ElementoXml::ElementoXml()
    : posInicio(nullptr), posFim(nullptr), nomeCompleto(nullptr), valor(nullptr), atributos(nullptr), ns(nullptr),
      pai(nullptr), proximo(nullptr), filho(nullptr), cdata(0) {}

ElementoXml::ElementoXml(const char* nome, const char* valor_) : ElementoXml() {
    nomeCompleto = duplica(nome);
    valor = duplica(valor_);
}

ElementoXml::~ElementoXml() {
    free(nomeCompleto);
    free(valor);
    free(atributos);
    free(ns);
    delete filho;
    // Siblings are freed in a loop: a long list must not nest destructor calls.
    ElementoXml* p = proximo;
    proximo = nullptr;
    while (p) {
        ElementoXml* q = p->proximo;
        p->proximo = nullptr;
        delete p;
        p = q;
    }
}

const char* ElementoXml::nome() const {
    if (!nomeCompleto) return nullptr;
    const char* dois = strchr(nomeCompleto, ':');
    return dois ? dois + 1 : nomeCompleto;
}

char* ElementoXml::ValorElemento() const {
    if (!valor) return nullptr;
    static const struct {
        const char* ref;
        char c;
    } refs[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'},
                {"&#x9;", '\t'}, {"&#xA;", '\n'}, {"&#xa;", '\n'}};
    std::string r;
    for (const char* p = valor; *p;) {
        bool trocou = false;
        if (*p == '&') {
            for (const auto& ref : refs) {
                size_t l = strlen(ref.ref);
                if (strncmp(p, ref.ref, l) == 0) {
                    r += ref.c;
                    p += l;
                    trocou = true;
                    break;
                }
            }
        }
        if (!trocou) r += *p++;
    }
    return duplica(r.c_str());
}

void ElementoXml::ValorElemento(const char* novo) {
    char* copia = duplica(novo);
    free(valor);
    valor = copia;
}

char* ElementoXml::ValorAtributo(const char* padrao) const {
    if (!atributos || !padrao) return nullptr;
    const char* p = strstr(atributos, padrao);
    return p ? duplica(p) : nullptr;
}

void ElementoXml::ValorAtributo(const char* nome_, const char* valor_) {
    char* novo = nullptr;
    stringcatFormato(&novo, "%s=%s", nome_ ? nome_ : "", valor_ ? valor_ : "");
    if (atributos && *atributos) stringcatFormato(&novo, " %s", atributos);
    free(atributos);
    atributos = novo;
}

char* ElementoXml::Bloco() const {
    if (!posInicio || !posFim || posFim <= posInicio) return nullptr;
    return copiaTrecho(posInicio, (size_t)(posFim - posInicio));
}

void ElementoXml::AdicionaFilho(ElementoXml* novo) {
    if (!novo) return;
    novo->pai = this;
    if (!filho) {
        filho = novo;
        return;
    }
    ElementoXml* u = filho;
    while (u->proximo) u = u->proximo;
    u->proximo = novo;
}

void ElementoXml::ImprimeElemento(int nivel) const {
    printf("%*s<%s", nivel * 3, "", nomeCompleto ? nomeCompleto : "");
    if (atributos) printf(" %s", atributos);
    printf(">");
    if (valor) {
        printf("%s", valor);
    } else if (filho) {
        printf("\n");
        for (ElementoXml* f = filho; f; f = f->proximo) f->ImprimeElemento(nivel + 1);
        printf("%*s", nivel * 3, "");
    }
    printf("</%s>\n", nomeCompleto ? nomeCompleto : "");
}

void ElementoXml::RecriaDadosElemento(char** saida, const char* nsEnvolvente) const {
    if (!saida) return;
    const char* n = nomeCompleto ? nomeCompleto : "";
    stringcatFormato(saida, "<%s", n);
    bool declarado = atributos && strstr(atributos, "xmlns");
    if (ns && !declarado && (!nsEnvolvente || strcmp(ns, nsEnvolvente) != 0)) {
        if (strchr(n, ':'))
            anexa(saida, " xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"");
        else
            stringcatFormato(saida, " xmlns=\"%s\"", ns);
    }
    if (atributos && *atributos) stringcatFormato(saida, " %s", atributos);
    anexa(saida, ">");
    if (valor) {
        if (cdata) anexa(saida, "<![CDATA[");
        anexa(saida, valor);
        if (cdata) anexa(saida, "]]>");
    } else {
        for (ElementoXml* f = filho; f; f = f->proximo) f->RecriaDadosElemento(saida, ns);
    }
    stringcatFormato(saida, "</%s>", n);
}

// ---- normalizeXML --------------------------------------------------------

namespace {

// Moves b[k..] down to b[w..] (w <= k) up to the first c before fim, or up to
// fim; k and w end past what was moved. Sixteen bytes at a time: a tag or a
// text is short, but byte by byte each one cost far more than its bytes.
inline void moveAte(char* b, size_t& w, size_t& k, size_t fim, char c) {
#if defined(__SSE2__)
    const __m128i alvo = _mm_set1_epi8(c);
    while (fim - k >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k));
        const unsigned m = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(v, alvo));
        // All sixteen are written only where that covers no byte still to
        // be read: the loaded ones, or those before the next read.
        const size_t t = m ? (size_t)__builtin_ctz(m) : 16;
        if (w != k) {
            if (t == 16 || k - w >= 16)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(b + w), v);
            else
                for (size_t j = 0; j < t; j++) b[w + j] = b[k + j];
        }
        w += t;
        k += t;
        if (m) return;
    }
#endif
    while (k < fim && b[k] != c) b[w++] = b[k++];
}

}  // namespace

void normalizeXML(char** saida, const char* texto) {
    if (!saida || !texto || !*texto) return;
    // In one buffer, in place: every step only drops characters, so what is
    // written never passes what is still to be read.
    const size_t tamanho = strlen(texto);
    char* b = (char*)malloc(tamanho + 1);
    if (!b) return;
    // Each line break (CR LF counting as one) or TAB becomes one space, in
    // tags, texts and CDATA alike: a text keeps its words apart, and the NF-e
    // text types allow no control character.
    size_t m = 0;
    for (const char* p = texto;;) {
        size_t corrido = strcspn(p, "\r\n\t");
        memcpy(b + m, p, corrido);
        m += corrido;
        p += corrido;
        if (!*p) break;
        if (p[0] == '\r' && p[1] == '\n') p++;
        p++;
        b[m++] = ' ';
    }
    b[m] = '\0';
    // Nothing after the last ">" is kept. Tags and texts are short: copied
    // byte by byte as they are scanned. Whatever cannot be completed (a
    // CDATA section without its end) ends the output after the last
    // complete tag, so the result normalises to itself.
    const char* primeiro = (const char*)memchr(b, '<', m);
    const char* ultimo = (const char*)memrchr(b, '>', m);
    const size_t fim = ultimo ? (size_t)(ultimo - b) + 1 : 0;
    size_t w = 0, completo = 0;
    for (size_t i = primeiro ? (size_t)(primeiro - b) : fim; i < fim;) {
        if (b[i + 1] == '!' && strncmp(b + i, "<![CDATA[", 9) == 0) {
            // Kept whole: a ">" or "<" inside is text, and so are its blanks.
            const size_t conteudo = i + 9;
            const char* f = conteudo < fim ? (const char*)memmem(b + conteudo, fim - conteudo, "]]>", 3) : nullptr;
            if (!f) break;
            const size_t n = (size_t)(f + 3 - (b + i));
            memmove(b + w, b + i, n);
            w += n;
            i += n;
        } else {
            // A tag: "<", its inner text trimmed of blanks, ">".
            size_t k = i + 1;
            while (k < fim && b[k] == ' ') k++;
            // "< !" stays apart: joined, it could read as a CDATA start.
            if (b[k] == '!') k = i + 1;
            const size_t tag = w;
            b[w++] = '<';
            moveAte(b, w, k, fim, '>');
            if (k >= fim) break;
            while (w > tag + 1 && b[w - 1] == ' ') w--;
            b[w++] = '>';
            i = k + 1;
        }
        completo = w;
        // Text up to the next "<", trimmed: only blanks between tags go;
        // none without a following "<".
        while (i < fim && b[i] == ' ') i++;
        size_t k = i;
        moveAte(b, w, k, fim, '<');
        if (k >= fim) break;
        while (w > completo && b[w - 1] == ' ') w--;
        i = k;
    }
    w = completo;
    b[w] = '\0';
    *saida = b;
}

// ---- DocXml --------------------------------------------------------------

char* DocXml::nomeElemento(const char* texto) {
    if (!texto) return nullptr;
    size_t n = 0;
    while (texto[n] && texto[n] != ' ' && texto[n] != '>' && texto[n] != '/') n++;
    return copiaTrecho(texto, n);
}

DocXml::DocXml(const char* texto) : normalizado(nullptr), primeiro(nullptr) {
    normalizeXML(&normalizado, texto);
    if (!normalizado) return;
    const char* p = normalizado;
    ElementoXml* ultimo = nullptr;
    while (*p) {
        ElementoXml* e = CriaElemento(p, nullptr, 0);
        if (!e) break;
        if (ultimo)
            ultimo->proximo = e;
        else
            primeiro = e;
        ultimo = e;
        if (!e->posFim || e->posFim <= p) break;
        p = e->posFim;
    }
}

DocXml::~DocXml() {
    delete primeiro;
    free(normalizado);
}

ElementoXml* DocXml::CriaElemento(const char* posicao, const char* nsPai, int profundidade) {
    if (profundidade > PROFUNDIDADE_MAXIMA) return nullptr;
    const char* p = strchr(posicao, '<');
    while (p && p[1] == '?') p = strchr(p + 1, '<');
    if (!p || p[1] == '/') return nullptr;

    ElementoXml* e = new ElementoXml();
    e->posInicio = p;
    e->nomeCompleto = nomeElemento(p + 1);
    e->ns = duplica(nsPai);
    const size_t lnome = strlen(e->nomeCompleto ? e->nomeCompleto : "");
    const char* q = p + 1 + lnome;
    auto falha = [&]() -> ElementoXml* {
        delete e;
        return nullptr;
    };

    if (*q == ' ') {
        while (branco(*q)) q++;
        const char* fecha = strchr(q, '>');
        if (!fecha) return falha();
        const char* fimAtributos = (fecha > q && fecha[-1] == '/') ? fecha - 1 : fecha;
        char* atr = copiaTrecho(q, (size_t)(fimAtributos > q ? fimAtributos - q : 0));
        strim(atr);
        if (atr && *atr) {
            e->atributos = atr;
            char* padrao = namespacePadrao(atr);
            if (padrao) {
                free(e->ns);
                e->ns = padrao;
            }
        } else {
            free(atr);
        }
        q = fimAtributos;
    }
    if (q[0] == '/' && q[1] == '>') {
        e->posFim = q + 2;
        return e;
    }
    if (*q != '>') return falha();
    q++;

    bool temValor = false;
    ElementoXml* ultimoFilho = nullptr;   // appending stays linear in the number of children
    while (true) {
        while (branco(*q)) q++;
        if (!*q) {
            e->posFim = q;   // no closing tag: the element ends with the text
            return e;
        }
        if (strncmp(q, "<![CDATA[", 9) == 0) {
            if (temValor || e->filho) return falha();
            const char* fim = strstr(q + 9, "]]>");
            if (!fim) return falha();
            e->valor = copiaTrecho(q + 9, (size_t)(fim - q - 9));
            e->cdata = 1;
            temValor = true;
            q = fim + 3;
        } else if (q[0] == '<' && q[1] == '/') {
            const char* nome = e->nomeCompleto ? e->nomeCompleto : "";
            if (strncmp(q + 2, nome, lnome) != 0) return falha();
            const char* depois = q + 2 + lnome;
            e->posFim = *depois ? depois + 1 : depois;
            return e;
        } else if (q[0] == '<' && q[1] != '!') {
            ElementoXml* f = CriaElemento(q, e->ns, profundidade + 1);
            if (!f) return falha();
            f->pai = e;
            if (ultimoFilho)
                ultimoFilho->proximo = f;
            else
                e->filho = f;
            ultimoFilho = f;
            if (!f->posFim || f->posFim <= q) return falha();
            q = f->posFim;
        } else {
            if (temValor || e->filho) return falha();
            const char* proximo = strchr(q + 1, '<');
            if (!proximo) return falha();
            e->valor = copiaTrecho(q, (size_t)(proximo - q));
            temValor = true;
            q = proximo;
        }
    }
}

char* DocXml::dados() const {
    if (!primeiro) return nullptr;
    char* saida = nullptr;
    primeiro->RecriaDadosElemento(&saida, nullptr);
    return saida;
}

char* DocXml::BuscaCampoAssinado() const {
    ElementoXml* assinatura = BuscaElemento(primeiro, "Signature");
    if (!assinatura) return nullptr;
    ElementoXml* info = BuscaElemento(assinatura->filho, "SignedInfo");
    if (!info || (!info->valor && !info->filho)) return nullptr;
    char* saida = nullptr;
    info->RecriaDadosElemento(&saida, nullptr);
    return saida;
}

void DocXml::Imprime() const {
    for (ElementoXml* e = primeiro; e; e = e->proximo) e->ImprimeElemento(0);
}

// ---- Searches ------------------------------------------------------------

namespace {
bool chamado(const ElementoXml* e, const char* nome) {
    const char* n = e->nome();
    return n && strcmp(n, nome) == 0;
}
}  // namespace

ElementoXml* BuscaElemento(ElementoXml* elemento, const char* nome) {
    if (!nome) return nullptr;
    for (ElementoXml* e = elemento; e; e = e->proximo) {
        if (chamado(e, nome)) return e;
        ElementoXml* r = BuscaElemento(e->filho, nome);
        if (r) return r;
    }
    return nullptr;
}

ElementoXml* BuscaElementoImediato(ElementoXml* elemento, const char* nome) {
    if (!nome) return nullptr;
    for (ElementoXml* e = elemento; e; e = e->proximo)
        if (chamado(e, nome)) return e;
    return nullptr;
}

char* BuscaElementoValor(ElementoXml* elemento, const char* nome) {
    ElementoXml* e = BuscaElemento(elemento, nome);
    return e ? e->ValorElemento() : nullptr;
}

namespace {

// Walks the path; on a final attribute step *atributo gets its name (heap).
ElementoXml* percorre(ElementoXml* inicio, const char* caminho, char** atributo) {
    *atributo = nullptr;
    if (!inicio || !caminho || caminho[0] != '/') return nullptr;
    ElementoXml* atual = inicio;
    const char* p = caminho;
    bool primeiroPasso = true;
    // "//a/b" from an element named a: a was found in place of searching
    // the descendants, so b is still searched among all of them.
    bool herdaDescendente = false;
    while (*p) {
        bool descendente = herdaDescendente;
        herdaDescendente = false;
        if (*p != '/') return nullptr;
        p++;
        if (*p == '/') {
            descendente = true;
            p++;
        }
        char* passo = nullptr;
        int n = PegaToken('/', p, &passo);
        p += n;
        // A step cut by ":", "|" or a line end matches nothing.
        if (!passo || (*p && *p != '/') || !*passo) {
            free(passo);
            return nullptr;
        }
        if (passo[0] == '@') {
            // An attribute step ends the path.
            *atributo = duplica(passo + 1);
            free(passo);
            return atual;
        }
        // A path may start with the start element's own name.
        if (primeiroPasso && chamado(inicio, passo)) {
            primeiroPasso = false;
            herdaDescendente = descendente;
            free(passo);
            continue;
        }
        primeiroPasso = false;
        atual = descendente ? BuscaElemento(atual->filho, passo) : BuscaElementoImediato(atual->filho, passo);
        free(passo);
        if (!atual) return nullptr;
    }
    return atual;
}

}  // namespace

ElementoXml* BuscaElementoXPath(ElementoXml* inicio, const char* caminho) {
    char* atributo = nullptr;
    ElementoXml* e = percorre(inicio, caminho, &atributo);
    if (e && atributo) {
        char* v = valorAtributoTexto(e->atributos, atributo);
        if (!v) e = nullptr;
        free(v);
    }
    free(atributo);
    return e;
}

char* BuscaValorXPath(ElementoXml* inicio, const char* caminho) {
    char* atributo = nullptr;
    ElementoXml* e = percorre(inicio, caminho, &atributo);
    char* r = nullptr;
    if (e) r = atributo ? valorAtributoTexto(e->atributos, atributo) : e->ValorElemento();
    free(atributo);
    return r;
}
