/*
 * Parses one receipt-layout tag at a time into its name, its attributes and, when a matching
 * closing text follows, its body copied verbatim. A slash right after the opening bracket marks a
 * command that is complete without a body. Nested tags are only measured, so the body stays raw
 * text for a later parse. The byte counts returned let a caller step through a layout, with 0
 * meaning that nothing complete was found. Each set first frees what the object held, so texts
 * obtained from getAtr do not outlive the next set.
 */
#include "printing/layout_param.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "foundation/texto.h"
#include "printing/roteiro_layout.h"

namespace {
char* copia(const char* de, const char* ate) {
    size_t n = (size_t)(ate - de);
    char* r = (char*)malloc(n + 1);
    if (!r) return nullptr;
    memcpy(r, de, n);
    r[n] = 0;
    return r;
}
}  // namespace

LayoutParam::LayoutParam() : nome(nullptr), corpo(nullptr), roteiro(nullptr) {}

LayoutParam::~LayoutParam() { limpa(); }

void LayoutParam::limpa() {
    delete roteiro;
    roteiro = nullptr;
    free(nome);
    free(corpo);
    nome = corpo = nullptr;
    for (LayoutParam* a : atributos) delete a;
    atributos.clear();
}

// The first attribute of that name answers; later ones with the same name, as in an if with two
// var, are reached only by index. The text stays owned by the tag.
const char* LayoutParam::getAtr(const char* n) const {
    if (!n) return nullptr;
    for (LayoutParam* a : atributos)
        if (a->nome && !strcmp(a->nome, n)) return a->corpo;
    return nullptr;
}

LayoutParam* LayoutParam::getAtr(int i) const {
    if (i < 0 || i >= (int)atributos.size()) return nullptr;
    return atributos[(size_t)i];
}

namespace {
// The spans of one attribute; the bytes it takes, 0 when none.
int medeAtr(const char* texto, const char** ini, const char** fimNome, const char** iniValor,
            const char** fimValor) {
    if (!texto || *texto != ' ') return 0;
    const char* p = texto;
    while (*p == ' ') p++;
    *ini = p;
    while (*p && *p != '=' && *p != ' ') p++;
    if (!*p) return 0;
    *fimNome = p;
    // Spaces on either side of the equals sign are accepted: in right = 8 the name ends before the
    // space and the value is 8.
    p = strchr(p, '=');
    if (!p) return 0;
    p++;
    while (*p == ' ') p++;
    const char* fim;
    if (*p == '"') {
        *iniValor = p + 1;
        *fimValor = strchr(*iniValor, '"');
        if (!*fimValor) return 0;
        fim = *fimValor + 1;
    } else {
        *iniValor = p;
        *fimValor = p + strcspn(p, " >");
        if (!**fimValor) return 0;
        fim = *fimValor;
    }
    return (int)(fim - texto);
}

// The bytes one tag takes, by the same rules as LayoutParam::set but without
// keeping anything: nested tags are only skipped, and a layout's repeated
// bodies would otherwise copy every nested tag again at each level.
int medeEtiqueta(const char* texto, const char* fimTexto, int profundidade) {
    const char* p = strchr(texto, '<');
    if (!p || profundidade > LayoutParam::profundidadeMaxima) return 0;
    p++;
    bool fechada = false;
    if (*p == '/') {
        fechada = true;
        p++;
    }
    const char* iniNome = p;
    p += strcspn(p, " >");
    if (!*p) return 0;
    size_t tamNome = (size_t)(p - iniNome);
    if (*p == ' ') {
        const char *a, *b, *c, *d;
        int n;
        while (*p && *p != '>' && (n = medeAtr(p, &a, &b, &c, &d)) > 0) p += n;
    }
    if (*p != '>') return 0;
    p++;
    if (fechada) return (int)(p - texto);
    while (*p) {
        const char* menor = strchr(p, '<');
        if (!menor) break;
        // The closing bracket must follow the name at once, so a longer name with the same
        // beginning does not close this tag.
        if (menor[1] == '/' && !strncmp(menor + 2, iniNome, tamNome) && menor[2 + tamNome] == '>')
            return (int)(menor + 3 + tamNome - texto);
        // Skipping a nested tag whole keeps its closing text from ending an outer tag of the same
        // name, as with an if inside an if. On 0 the bracket counts as plain text.
        int n = medeEtiqueta(menor, fimTexto, profundidade + 1);
        p = n > 0 ? menor + n : menor + 1;
    }
    return (int)(fimTexto - texto);
}
}  // namespace

int LayoutParam::setAtr(const char* texto) {
    const char *ini, *fimNome, *iniValor, *fimValor;
    int n = medeAtr(texto, &ini, &fimNome, &iniValor, &fimValor);
    if (n <= 0) return 0;
    LayoutParam* a = new LayoutParam();
    a->nome = copia(ini, fimNome);
    a->corpo = copia(iniValor, fimValor);
    atributos.push_back(a);
    return n;
}

int LayoutParam::set(const char* texto) {
    if (!texto) {
        limpa();
        return 0;
    }
    return set(texto, texto + strlen(texto), 0);
}

int LayoutParam::set(const char* texto, const char* fimTexto, int profundidade) {
    limpa();
    const char* p = strchr(texto, '<');
    if (!p || profundidade > profundidadeMaxima) return 0;
    p++;
    bool fechada = false;
    if (*p == '/') {
        fechada = true;
        p++;
    }
    const char* iniNome = p;
    p += strcspn(p, " >");
    if (!*p) return 0;
    nome = copia(iniNome, p);
    if (*p == ' ') {
        int n;
        while (*p && *p != '>' && (n = setAtr(p)) > 0) p += n;
    }
    if (*p != '>') {
        // A tag cut short or holding a malformed attribute leaves nothing half read behind.
        limpa();
        return 0;
    }
    p++;
    if (fechada) return (int)(p - texto);

    std::string fecho = "</";
    fecho += nome;
    fecho += '>';
    const char* corpoIni = p;
    while (*p) {
        const char* menor = strchr(p, '<');
        if (!menor) break;
        if (!strncmp(menor, fecho.c_str(), fecho.size())) {
            corpo = copia(corpoIni, menor);
            return (int)(menor + fecho.size() - texto);
        }
        int n = medeEtiqueta(menor, fimTexto, profundidade + 1);
        p = n > 0 ? menor + n : menor + 1;
    }
    // Without a closing text the tag takes the rest of the layout and corpo stays null.
    return (int)(fimTexto - texto);
}
