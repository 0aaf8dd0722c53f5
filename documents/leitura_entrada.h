#ifndef KOVRENA_DOCUMENTS_LEITURA_ENTRADA_H
#define KOVRENA_DOCUMENTS_LEITURA_ENTRADA_H

#include <stddef.h>

// Largest input file an entry point reads.
static const size_t TAMANHO_MAXIMO_ENTRADA = 16u * 1024u * 1024u;

// Content of a file the host named as its input ("$BASEDIR"/"$APPDIR"
// expanded, links followed, any folder): only a regular file of at most
// limite bytes, opened without blocking, so a FIFO or a device never hangs
// the call. Heap text (caller frees), NULL when it cannot be read. Nothing
// is logged: the name may be a document that was not meant as a path.
char* leArquivoEntrada(const char* caminho, size_t limite = TAMANHO_MAXIMO_ENTRADA);

// An XML text with a leading byte-order mark and XML declaration dropped
// (new heap text); NULL for NULL.
char* removeDeclaracaoXML(const char* texto);

#endif
