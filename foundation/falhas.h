#ifndef KOVRENA_FOUNDATION_FALHAS_H
#define KOVRENA_FOUNDATION_FALHAS_H

#include <string>

// Causes kept so that a later reply can name them instead of a generic text.

// Why the application directory cannot be made or written ("" when it can):
// without it no setting or company is readable.
// espanhol: the same cause for a Paraguayan reply.
std::string falhaDiretorioAplicacao(bool espanhol = false);
void defineFalhaDiretorioAplicacao(const std::string& motivo, const std::string& motivoEspanhol = std::string());

// The system's cause of an errno value in the reply's language (Portuguese,
// or Spanish with espanhol), the same whatever the process locale is: the
// host's or another library's setlocale never changes a reply's language.
std::string causaSistema(int erro, bool espanhol = false);

// The last call to the cloud service made by this thread that did not reach
// it: "address (curl's reason)"; "" after a call that did.
std::string falhaComunicacao();
void defineFalhaComunicacao(const std::string& motivo);

#endif
