#ifndef KOVRENA_FOUNDATION_ARQUIVO_BASE_H
#define KOVRENA_FOUNDATION_ARQUIVO_BASE_H

// Reads a file named by outside text (a layout, a request) only when it is a
// regular file inside the base directory once "$BASEDIR"/"$APPDIR" are
// expanded and links and ".." resolved. Returns the bytes (heap, followed by
// a NUL) and their count in *tamanho; NULL otherwise, logged.
char* le_arquivo_diretorio_base(const char* caminho, int* tamanho);

#endif
