/*
 * Implements a tree of named nodes with an optional text value, where a node owns and deletes the
 * children inserted into it. parse() fills a node from "name=value" or "name:value" pairs, and
 * toString() writes out the subtree. Walking the children uses one cursor per node: filho() sets
 * it and proximo() moves it on.
 */
#include "foundation/elemento.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

char* copia(const char* texto) {
    return texto ? strdup(texto) : nullptr;
}

bool branco(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Copy of [inicio, fim) without the blanks at its end.
std::string aparado(const char* inicio, const char* fim) {
    while (fim > inicio && branco(fim[-1])) fim--;
    return std::string(inicio, fim);
}

}  // namespace

Elemento::Elemento() : superior(nullptr), nomeNo(nullptr), valor(nullptr), cursor(0) {}

Elemento::Elemento(const char* nome, const char* texto)
    : superior(nullptr), nomeNo(copia(nome)), valor(copia(texto)), cursor(0) {}

Elemento::Elemento(const char* nome, int numero)
    : superior(nullptr), nomeNo(copia(nome)), valor(nullptr), cursor(0) {
    char buf[16];
    snprintf(buf, sizeof buf, "%d", numero);
    valor = copia(buf);
}

Elemento::Elemento(const char* nome, double numero)
    : superior(nullptr), nomeNo(copia(nome)), valor(nullptr), cursor(0) {
    // "%g" without the host's locale: the decimal separator is always a point.
    char buf[64];
    // Six significant digits: 0.5 gives "0.5" and 1234567 gives "1.23457e+06". One byte is held
    // back for the terminator.
    auto r = std::to_chars(buf, buf + sizeof buf - 1, numero, std::chars_format::general, 6);
    *r.ptr = '\0';
    valor = copia(buf);
}

Elemento::~Elemento() {
    limpa();
    free(nomeNo);
    free(valor);
}

void Elemento::insere(Elemento* filho) {
    // A child that already has a parent is refused without notice, and this node does not become
    // its owner.
    if (!filho || filho->superior) return;
    // A node inserted below itself would be deleted twice.
    for (Elemento* e = this; e; e = e->superior)
        if (e == filho) return;
    filhos.push_back(filho);
    filho->superior = this;
}

Elemento* Elemento::busca(const char* nome) {
    if (!nome) return nullptr;
    for (Elemento* f : filhos)
        if (f->nomeNo && strcmp(f->nomeNo, nome) == 0) return f;
    return nullptr;
}

char* Elemento::buscaDados(const char* nome) {
    Elemento* f = busca(nome);
    return f ? f->valor : nullptr;
}

Elemento* Elemento::filho() {
    return filho(0);
}

Elemento* Elemento::filho(int indice) {
    // filho(2) returns the third child and leaves the cursor on the fourth; an index out of range
    // gives null.
    cursor = indice;
    return proximo();
}

Elemento* Elemento::proximo() {
    if (cursor < 0 || static_cast<size_t>(cursor) >= filhos.size()) return nullptr;
    return filhos[cursor++];
}

void Elemento::dados(const char* texto) {
    free(valor);
    valor = copia(texto);
}

void Elemento::tomaDados(char* texto) {
    free(valor);
    valor = texto;
}

char* Elemento::soltaDados() {
    char* v = valor;
    valor = nullptr;
    return v;
}

void Elemento::limpa() {
    std::vector<Elemento*> velhos;
    velhos.swap(filhos);
    for (Elemento* f : velhos) {
        f->superior = nullptr;
        delete f;
    }
    cursor = 0;
}

void Elemento::parse(const char* entrada) {
    limpa();
    if (!entrada) return;
    const char* p = entrada;
    for (;;) {
        while (branco(*p)) p++;
        const char* inicioNome = p;
        while (*p && !strchr("=:\r\n|", *p)) p++;
        // A name without a separator ends the parse, and pairs already read stay. "a=1;b:2" gives
        // a with 1 and b with 2, while "a=10:30" gives a with 10 and stops at 30.
        if (p == inicioNome || (*p != '=' && *p != ':')) return;
        std::string nome = aparado(inicioNome, p);
        p++;
        while (*p == ' ' || *p == '\t') p++;
        const char* inicioValor = p;
        while (*p && !strchr(";\r\n|:", *p)) p++;
        std::string valorLido = aparado(inicioValor, p);
        if (nome.empty() || valorLido.empty()) return;
        insere(new Elemento(nome.c_str(), valorLido.c_str()));
        if (*p) p++;
    }
}

char* Elemento::toString() {
    try {
        return copia(texto().c_str());
    } catch (...) {
        return nullptr;
    }
}

std::string Elemento::texto() {
    std::string s;
    if (nomeNo) s += nomeNo;
    s += ':';
    if (valor) s += valor;
    s += '\n';
    for (Elemento* f : filhos) {
        // The tab goes only before the child's own first line, so depth is not shown: a
        // grandchild's line also starts with a single tab.
        s += '\t';
        s += f->texto();
    }
    return s;
}
