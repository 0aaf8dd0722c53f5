#ifndef KOVRENA_FOUNDATION_TEXTO_REUTILIZADO_H
#define KOVRENA_FOUNDATION_TEXTO_REUTILIZADO_H

#include <string>

// An empty text whose room comes from the process's spare ones and goes back
// to them at its end: a whole document made at every emission (the SOAP
// message, the send record, their log copies) does not grow the heap, and
// have its pages given back by the heap's trim, each time. Any thread; a
// spare is used by one object at a time. At most eight are kept, none past 4 MB.
class TextoReutilizado {
public:
    TextoReutilizado();
    ~TextoReutilizado();
    TextoReutilizado(const TextoReutilizado&) = delete;
    TextoReutilizado& operator=(const TextoReutilizado&) = delete;

    std::string& operator*() { return texto; }
    std::string* operator->() { return &texto; }

private:
    std::string texto;
};

#endif
