#ifndef KOVRENA_FOUNDATION_PERCURSO_ARVORE_H
#define KOVRENA_FOUNDATION_PERCURSO_ARVORE_H

#include <stddef.h>

#include <vector>

#include <libxml/tree.h>

// What a visit answers for a node: go into its children, go on past it, or
// stop the walk.
enum class Visita { DESCE, SEGUE, PARA };

// The subtree at raiz in document order, without recursion (a built tree
// can be deeper than the stack): entra(n, nivel) visits each node, nivel
// being the elements open above it below raiz; an element it answers DESCE
// with children is entered, and sai(n) is called once they are done (false
// stops the walk). abertos is the caller's, so it can be reused. false when
// a visit stopped the walk.
template <class Entra, class Sai>
bool percorreSubarvore(xmlNodePtr raiz, std::vector<xmlNodePtr>& abertos, Entra&& entra, Sai&& sai) {
    abertos.clear();
    xmlNodePtr n = raiz;
    for (;;) {
        const Visita v = entra(n, abertos.size());
        if (v == Visita::PARA) return false;
        if (v == Visita::DESCE && n->children) {
            abertos.push_back(n);
            n = n->children;
            continue;
        }
        for (;;) {
            if (n == raiz) return true;
            if (n->next) {
                n = n->next;
                break;
            }
            if (abertos.empty()) return false;
            n = abertos.back();
            abertos.pop_back();
            if (!sai(n)) return false;
        }
    }
}

#endif
