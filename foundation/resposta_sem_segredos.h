#ifndef KOVRENA_FOUNDATION_RESPOSTA_SEM_SEGREDOS_H
#define KOVRENA_FOUNDATION_RESPOSTA_SEM_SEGREDOS_H

#include <string>

// A document as it may leave the process in a reply (an export's or the
// command port's): every element and JSON member that holds a secret
// (segredoDeResposta: certificate, its password, CSC, CSRT, tokens, access
// and partner keys) taken out, also inside a document carried as the text of
// another. A text that reads as neither XML nor JSON keeps its elements with
// their values emptied. True when something was taken out (documento then
// holds the new text); a document without secrets stays byte for byte.
bool removeSegredosDaResposta(std::string& documento);
// The same on a heap text, replaced when it changes; NULL stays NULL.
void removeSegredosDaResposta(char** documento);

#endif
