#ifndef KOVRENA_LEDGER_GRAVACAO_PENDENTE_H
#define KOVRENA_LEDGER_GRAVACAO_PENDENTE_H

#include <stddef.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

// File steps of the pending-document store. Every write goes through a
// temporary file in the folder's work subfolder and reaches its final name
// in one step (link or rename), so a crash at any point leaves each document
// whole, in exactly one folder, and never a half-written file under a
// document name.

// Work subfolder of every store folder. Its name holds ".cfg", so listings
// (ours and older releases') never take it for a document or a subgroup.
extern const char* const PASTA_TRABALHO_PENDENTES;   // "trabalho.cfg"

// Test seam: called after each step a crash could cut ("temporario_gravado",
// "temporario_sincronizado", "vinculado", "temporario_removido",
// "acrescentado", "movido", "trava_vencida", "travado", and
// "registro_do_lote": one DE of a batch recorded; "cupom_respondido": a
// SAT/MFE device answered with its coupon). NULL in the library.
extern void (*ganchoEtapaPendentes)(const char* etapa);
void etapaPendentes(const char* etapa);

// The id of this boot of this machine ("" when unknown): a pid means
// something only under the boot it was taken in.
std::string idBootPendentes();
// Start time (clock ticks after boot, field 22 of /proc/<pid>/stat) of a
// live process; false when there is none (or only its zombie) under pid.
bool inicioProcessoPendentes(long pid, unsigned long long* inicio);

// "$BASEDIR"/"$APPDIR" expanded ("" for NULL).
std::string expandePendentes(const char* caminho);
std::string pastaDoArquivo(const std::string& caminho);
// A folder of the base directory (the application directory while none is
// set), with its final '/'.
std::string pastaNaBase(const char* nome);
void sincronizaDiretorioPendentes(const std::string& pasta);
// Creates pasta (in pai) and syncs pai, once per path in the process.
bool criaPastaDuravel(const std::string& pasta, const std::string& pai);
// Names in pasta, "." and ".." left out; none when it cannot be read.
std::vector<std::string> entradasDaPasta(const std::string& pasta);
// Removes pasta once empty, with the temporaries of its work subfolder.
void removePastaVazia(const std::string& pasta);
// Removes pasta/nome and syncs pasta; false when there was nothing to remove.
bool apagaArquivoPendente(const std::string& pasta, const std::string& nome);

// Creates pasta/nome with dados only when that exact name is free.
// 1 created, 0 the name was taken (the existing file untouched), -1 failure.
// duravel: the file and the folder reach the disk before the result; the
// name appears only once the content is complete. When the file system
// refuses link(), a durable write checks the name and renames (logged once);
// a non-durable one creates the name exclusively and writes in place.
// criado (optional) receives the new file's device and inode.
int criaArquivoExclusivo(const std::string& pasta, const std::string& nome, const char* dados, size_t tamanho,
                         bool duravel, struct stat* criado);

// Replaces caminho's whole content through a synced temporary renamed over
// it. False (file untouched) on failure.
bool substituiArquivoPendente(const std::string& caminho, const char* dados, size_t tamanho);

// Whole content of a regular file (links followed); NULL when it is not one
// or cannot be read. Heap string, caller frees; *tamanho when not NULL.
char* leArquivoRegular(const std::string& caminho, size_t* tamanho);

// Files an older release kept in pasta (regular files named prefixo...".xml"),
// each read whole and handed to carrega (name, text, size); a file carrega
// took (true) is removed, and pasta too once nothing else is left in it.
// Files it refuses stay. Nothing happens when pasta does not exist.
void carregaArquivosAntigos(const std::string& pasta, const char* prefixo,
                            const std::function<bool(const std::string&, const char*, size_t)>& carrega);

// Removes temporaries older than idadeSegundos from pasta's work subfolder
// (left by a process killed mid-write; never the name of a document).
void limpaTemporariosPendentes(const std::string& pasta, long idadeSegundos);

// File name the store uses for a document name: the name itself (".xml"
// appended when it holds no '.') when it is letters, digits, '-', '_' and at
// most one extension, not holding ".cfg", and at most 128 characters; any
// other name becomes "DOC" + MD5 of the document text + ".xml".
std::string nomeArquivoPendente(const char* nome, const char* dados, bool* substituido);

// What the store writes for a document: "<Documento>" dados
// "</Documento><Parametros>" parametros "</Parametros>".
std::string conteudoPendente(const char* dados, const char* parametros);

// Content hash: base64 of the SHA-256 of the text up to its first NUL.
// Heap string (44 characters), NULL for NULL.
char* hashConteudoPendente(const char* texto);

// Splits a stored file into the document and its parameters (heap strings,
// caller frees). A file written by the store ("<Documento>...</Documento>
// <Parametros>...</Parametros>", maybe followed by "\n<Resultado>...") is cut
// at its last "</Documento><Parametros>", so a document whose own text holds
// "</Documento>" comes back whole. Other files: the text between the first
// "<Documento>" and the first "</Documento>" after it, parameters between
// "<Parametros>" and "</Parametros>"; without both document markers the
// whole file is the document. *parametros is NULL when there are none.
// Returns 1 when the file had the wrapper, 0 for a bare document, -1 for NULL.
int separaDocumentoPendente(const char* conteudo, char** documento, char** parametros);

#endif
