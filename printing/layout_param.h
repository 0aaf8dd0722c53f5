#ifndef KOVRENA_PRINTING_LAYOUT_PARAM_H
#define KOVRENA_PRINTING_LAYOUT_PARAM_H

#include <vector>

struct RoteiroLayout;

// One parsed tag of a receipt layout, or one attribute of a tag (name and
// value in nome/corpo).
class LayoutParam {
public:
    LayoutParam();
    ~LayoutParam();
    LayoutParam(const LayoutParam&) = delete;
    LayoutParam& operator=(const LayoutParam&) = delete;

    // Bytes one tag takes from the start of texto; 0 when it holds no
    // complete tag.
    int set(const char* texto);
    // Bytes one attribute takes (it starts with a space); 0 when none.
    int setAtr(const char* texto);
    const char* getAtr(const char* nome) const;
    LayoutParam* getAtr(int i) const;

    char* nome;
    char* corpo;   // NULL for the closed form or without a closing text
    std::vector<LayoutParam*> atributos;
    RoteiroLayout* roteiro;   // the body read once, at its first run (owned)

    // Nested tags deeper than this are read as plain text.
    static const int profundidadeMaxima = 48;

private:
    void limpa();
    int set(const char* texto, const char* fimTexto, int profundidade);
};

#endif
