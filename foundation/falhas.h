#ifndef KOVRENA_FOUNDATION_FALHAS_H
#define KOVRENA_FOUNDATION_FALHAS_H

#include <string>

// Causes kept so that a later reply can name them instead of a generic text.

// Why the application directory cannot be made or written ("" when it can):
// without it no setting or company is readable.
std::string falhaDiretorioAplicacao();
void defineFalhaDiretorioAplicacao(const std::string& motivo);

// The last call to the cloud service made by this thread that did not reach
// it: "address (curl's reason)"; "" after a call that did.
std::string falhaComunicacao();
void defineFalhaComunicacao(const std::string& motivo);

#endif
