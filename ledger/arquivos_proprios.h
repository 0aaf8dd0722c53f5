#ifndef KOVRENA_LEDGER_ARQUIVOS_PROPRIOS_H
#define KOVRENA_LEDGER_ARQUIVOS_PROPRIOS_H

#include <string>

class FonteParametros;

// Whether a file a host asks to write is one the library keeps for itself:
// the three databases with their journals, the protection key and the key's
// pass phrase, the owner locks ("donos"), and the pending store
// ("DocPendentes" and all under it: documents, the error folder, the
// outbox, the store's lock and work folder) of the base folder, of the
// contingency folder configured and of every pending folder the ledger
// recorded. Written behind the library's back, any of these can hand a
// number out twice or lose a document. Names are compared once resolved
// (macros, links, "." and ".."), and a file by its inode too, so another
// spelling or a link (hard or symbolic) is caught. Returns why ("" when it
// is none of them). configuracao may be NULL (no contingency folder asked).
std::string motivoArquivoProprio(const char* caminho, FonteParametros* configuracao);

#endif
