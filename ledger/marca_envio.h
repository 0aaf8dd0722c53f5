#ifndef KOVRENA_LEDGER_MARCA_ENVIO_H
#define KOVRENA_LEDGER_MARCA_ENVIO_H

#include <string>

#include "ledger/livro_numeros.h"

// The send mark of a stored file: its number's row in the ledger, naming
// the file and its content hash, written before the file leaves for the
// service. Whoever finds a mark asks the service for the document by its
// key before ever sending it again.

// The name a mark gives its file: expanded, its folder resolved.
std::string arquivoDaMarca(const char* caminho);
// Makes linha (its number's fields filled) the mark of the stored file at
// caminho holding the content of that hash, owned by this process, durably.
bool marcaArquivo(const char* caminho, const char* hash, LinhaLivro linha);
// True when the file at caminho with that hash carries a mark (also the
// mark file an older release left beside it). A ledger that cannot be read
// counts as marked: the document is asked for, never sent blind.
bool envioMarcado(const char* caminho, const char* hash);
// Drops the mark (and an older release's mark file) of a file that left the
// folder: its loss after a crash only costs one query. A file still there
// keeps it.
void desmarcaEnvio(const char* caminho);

// Writes the row's document into the pending folder raiz (synced; a file of
// that name already there is this document). marca: it may have reached the
// service, so the row becomes the file's send mark and the resend asks for
// it by key before it could ever send it again; else the row goes.
bool passaParaPendentes(const std::string& raiz, const LinhaLivro& l, bool marca);

#endif
