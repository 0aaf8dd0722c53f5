#ifndef KOVRENA_FOUNDATION_ESCAPE_TEXTO_H
#define KOVRENA_FOUNDATION_ESCAPE_TEXTO_H

#include <stddef.h>

// An element's text escaped as our writers write it: '&', '<', '>' and the
// carriage return escaped (the carriage return's form is the writer's),
// every other byte as it stands. Sixteen bytes at a time where the machine
// has them: a document is mostly tags, so runs between escapes are short.
class EscapeTexto {
public:
    explicit EscapeTexto(const char* retornoDeCarro);

    // The length of the n bytes at p escaped.
    size_t tamanho(const unsigned char* p, size_t n) const;

    // The n bytes at p escaped, written at o, which has room for their
    // escaped length plus sixteen bytes (written over by what follows); the
    // end of what was written.
    char* escreve(char* o, const unsigned char* p, size_t n) const;

private:
    void define(unsigned char c, const char* e);
    char texto[256][8] = {};
    unsigned char comprimento[256] = {};
};

#endif
