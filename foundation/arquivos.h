#ifndef KOVRENA_FOUNDATION_ARQUIVOS_H
#define KOVRENA_FOUNDATION_ARQUIVOS_H

#include <dirent.h>

#include <string>

class Fila;

// Base directory (logs, pending documents, receipts, caches) and application
// directory (the databases), each ending in a separator; NULL before start-up.
// Both live in diretorios() (foundation/ambiente.h); a returned text stays
// valid even after the directory changes.
const char* diretorio_base_padrao();
const char* diretorio_app_padrao();

// "$BASEDIR" and "$APPDIR" expanded (new heap string); NULL for NULL.
char* caminho_traduzido(const char* caminho);
void configura_diretorio_base_padrao(const char* caminho);
// Sets the application directory in force from the environment's.
void configura_diretorio_app_padrao();

void cria_diretorio(const char* caminho);   // one level, mode 0700
int existe_diretorio(const char* caminho);
void remove_diretorio(const char* caminho);

struct contexto_diretorio {
    struct dirent** entradas;
    int proxima;
    int quantidade;   // -1 when the directory cannot be read
};
Fila* le_diretorio(const char* caminho);    // heap names, alphabetical, "." and ".." included
int le_diretorio(contexto_diretorio* contexto, const char* caminho);
char* entrada_diretorio(contexto_diretorio* contexto);
void finaliza_contexto_diretorio(contexto_diretorio* contexto);

// The file a name stands for once the macros are expanded and links, "."
// and ".." resolved (links followed as grava_dados_arquivo follows them).
// The file need not exist, its folder must. False when it cannot be told.
bool caminho_resolvido(const char* caminho, std::string* real);

// Succeeds on anything fopen can open for reading, directories included.
int existe_arquivo(const char* caminho, bool log);
char* pega_dados_arquivo(const char* caminho, int* tamanho, bool log);
// The same for a file of the library's own: a symbolic link or anything
// but a regular file at the name is not read (NULL).
char* pega_dados_arquivo_privado(const char* caminho, int* tamanho);
// Writes through a temporary file in the target's folder, synced and renamed
// over it, so a crash never leaves a half-written file. A symbolic link is
// written through to the file it names; an existing file keeps its mode and
// owner, a new one gets 0666 less the umask.
int grava_dados_arquivo(const char* caminho, const void* dados, int tamanho);
// The same for files only their owner may read (keys, encrypted data): the
// result is 0600 whatever was there, and a link is replaced, not followed,
// whatever it names.
int grava_dados_arquivo_privado(const char* caminho, const void* dados, int tamanho);
// Owner-only as well, without waiting for the disk: for copies that are
// replaced at every use (debug images), where a crash may lose the copy but
// never leaves it half written.
int grava_dados_arquivo_sem_sincronia(const char* caminho, const void* dados, int tamanho);
// Debug copies rewritten at every receipt: owner-only, in place, neither
// synced nor renamed (a rename over the old copy, or a truncation to zero,
// makes ext4 write the file out at once); a longer old copy is cut. A crash
// may leave it half written. Returns the bytes written, 0 on failure.
int grava_copia_depuracao(const char* caminho, const void* dados, int tamanho);
int anexa_dados_arquivo(const char* caminho, const void* dados, int tamanho);
int move_arquivo(const char* de, const char* para);
int remove_arquivo(const char* caminho);
int is_arquivo(const char* caminho);
char* modificacao_arquivo(const char* caminho);
char* imprime_propriedades_arquivo(const char* caminho);
int arquivosXsdValidacaoExistem();
int arquivosXsdValidacaoNFSeExistem();

// Legacy parameter files "$BASEDIR/kvfreg_<name>".
char* leParamRegistroArquivo(const char* nome);
char* leParamRegistro(const char* nome);
int escreveParamRegistroArquivo(const char* nome, const char* valor);
// The registry these name does not exist on this platform: both do nothing.
int EscreveRegistro(const char* raiz, const char* nome, const char* valor);
int ApagaRegistro(const char* raiz, const char* nome);

// Why a file could not be made inside the folder, for a reply a user acts
// on: the deepest part of the path that exists is examined, so a folder
// missing because its parent is read-only reads "sem permissão de escrita em
// <parent>" rather than "no such file". erro: the errno of the failure;
// espanhol: the same in Spanish, for a Paraguayan reply. Heap text, caller
// frees.
char* motivo_pasta_indisponivel(const char* pasta, int erro, bool espanhol = false);

// zlib helpers (deflate level 6).
unsigned long zipmsg(const unsigned char* dados, unsigned long tamanho, unsigned char** saida);
unsigned long dzipmsg(const unsigned char* dados, unsigned long tamanho, unsigned char** saida);

#endif
