#ifndef KOVRENA_PRINTING_ROTEIRO_LAYOUT_H
#define KOVRENA_PRINTING_ROTEIRO_LAYOUT_H

#include <stddef.h>

#include <vector>

class LayoutParam;

// One step of a layout text: a plain-text run, a tag, or the rest of the
// text, which can hold no tag.
struct PassoLayout {
    enum Tipo { TEXTO, ETIQUETA, RESTO };
    Tipo tipo;
    const char* inicio;      // TEXTO and RESTO: the bytes in the text
    size_t tamanho;
    LayoutParam* etiqueta;   // ETIQUETA
    bool semEtiquetas;       // RESTO reached by the budget of failed tags
};

// A tag's body read once into its steps, kept with the tag: a body run once
// per item (a "for" over a receipt's items) is not read again for each one.
struct RoteiroLayout {
    // Steps a kept reading may hold: a larger body is read again at each run
    // rather than kept whole in memory.
    static const size_t passosMaximos = 4096;

    // texto must outlive the object (it is the tag's own body).
    explicit RoteiroLayout(const char* texto);
    ~RoteiroLayout();
    RoteiroLayout(const RoteiroLayout&) = delete;
    RoteiroLayout& operator=(const RoteiroLayout&) = delete;

    std::vector<PassoLayout> passos;   // their tags owned
    bool grande;                       // past passosMaximos: nothing kept
};

#endif
