#ifndef KOVRENA_FOUNDATION_ELEMENTO_H
#define KOVRENA_FOUNDATION_ELEMENTO_H

#include <string>
#include <vector>

// Name/value tree that carries the fields read from a service reply. Every
// node has a name and a text value (numbers are held as text); children keep
// their insertion order and belong to their parent, which deletes them.
// A tree is built and read by one thread.
class Elemento {
public:
    Elemento();
    Elemento(const char* nome, const char* valor);
    Elemento(const char* nome, int valor);
    Elemento(const char* nome, double valor);
    ~Elemento();
    Elemento(const Elemento&) = delete;
    Elemento& operator=(const Elemento&) = delete;

    // Appends the child and takes it over. A null child, one that already has
    // a parent, or one that would close a loop (this node or one of its
    // ancestors) is not inserted.
    void insere(Elemento* filho);

    // First direct child whose name equals nome byte for byte; null when none.
    Elemento* busca(const char* nome);
    // Value of that child (owned by it), null when there is no such child.
    char* buscaDados(const char* nome);

    // Walk of the children: filho() gives the first and sets the cursor to 1,
    // proximo() gives the child at the cursor and moves it on, filho(i) moves
    // the cursor to i first. Null at or past the end (the cursor stays).
    Elemento* filho();
    Elemento* filho(int indice);
    Elemento* proximo();

    Elemento* pai() { return superior; }
    char* nome() { return nomeNo; }
    char* dados() { return valor; }
    void dados(const char* texto);
    // Takes texto (malloc'd, or NULL) as the value, without a copy.
    void tomaDados(char* texto);
    // Hands the value over (the caller frees it); the element keeps none.
    char* soltaDados();

    // Deletes every child.
    void limpa();
    // Replaces the children by the NAME=value (or NAME:value) pairs of the
    // text, separated by ';', '|' or line ends.
    void parse(const char* texto);
    // "name:value\n" and, per child, a tab and the child's own text. Heap text,
    // the caller frees it.
    char* toString();

private:
    std::string texto();

    Elemento* superior;
    char* nomeNo;
    char* valor;
    std::vector<Elemento*> filhos;
    int cursor;
};

#endif
