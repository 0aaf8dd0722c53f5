#ifndef KOVRENA_LEDGER_GRUPO_DOCUMENTOS_H
#define KOVRENA_LEDGER_GRUPO_DOCUMENTOS_H

#include <sys/types.h>

#include <mutex>
#include <string>
#include <unordered_set>

#include "foundation/apos_fork.h"

class Documento;
class Fila;

// Position of one iteration over a group's documents.
struct ContextoPesquisaGrupo {
    int indice = 0;
};

// One folder of the pending store: its documents and its subfolders, as
// last listed. The lists are only a listing; the files are the truth, and
// every decision that two processes could race on is taken on disk.
// The group mutex guards the lists and is the innermost lock of the store.
// The owner line of a lock file's text (the line after the time): pid,
// start time and boot id of the process that holds it. False when the text
// has no such line or the pid is not above 0.
bool leDonoTrava(const char* conteudo, long* pid, unsigned long long* inicio, std::string* boot);

class GrupoDocumentos {
public:
    enum { ENTRADA_IGNORADA = 0, ENTRADA_DOCUMENTO = 1, ENTRADA_SUBPASTA = 2, ENTRADA_CONFIGURACAO = 3 };

    GrupoDocumentos();
    ~GrupoDocumentos();
    GrupoDocumentos(const GrupoDocumentos&) = delete;
    GrupoDocumentos& operator=(const GrupoDocumentos&) = delete;

    // Folder pai + "/" + nome (nome alone for a NULL pai), created when
    // missing (one level), then listed. -1 for a NULL nome.
    int configurar_diretorio(const char* pai, const char* nome);
    // Re-reads the folder and its subfolders; creates nothing.
    void atualizar_lista();
    // An emission folder: each file is a sale of its own, however many hold
    // the same text; removing or moving by hash then takes one file.
    void umaVendaPorArquivo();
    void limpa_listas();
    char* le_diretorio_grupo() { return caminho; }
    const char* nome_grupo() const { return nomeGrupo; }

    // 1 when a file of that name is already in the folder (left untouched),
    // else the bytes written, 0 on failure.
    int inserir_documento(char* nome, char* dados, char* parametros);
    int indice_documento(const char* nome);
    int indice_documento_hash(const char* hash);
    Documento* documento(int i);
    int quantidade_documentos();
    // Every listed file with that hash, deleted.
    int remover_documento_hash(char* hash);
    // Every listed file with that hash, renamed into pasta. 0 moved (or
    // gone meanwhile), -1 when none is listed or pasta is NULL.
    int mover_documento_hash(const char* hash, const char* pasta);
    // The same, appending texto (when given) to each file first.
    int mover_documentos_hash(const char* hash, const char* pasta, const char* texto);

    GrupoDocumentos* inserir_grupo(const char* nome);
    GrupoDocumentos* busca_grupo(const char* nome);
    void copia(GrupoDocumentos* outro);
    int igual(GrupoDocumentos* outro);

    // Copies of the listed documents (caller owns); NULL at the end.
    Documento* primeiro_elemento(ContextoPesquisaGrupo* contexto);
    Documento* proximo_elemento(ContextoPesquisaGrupo* contexto);
    // Appends to destino a copy of each readable listed document whose hash
    // is not in vistos yet (and records it there).
    void coleta_documentos(Fila* destino, std::unordered_set<std::string>& vistos);

    // The folder's "lockfile", shared with other processes.
    int travarDiretorio();
    int destravarDiretorio();
    int isDiretorioTravado() { return travado > 0 ? 1 : 0; }

    int identificar_entrada(char* nome);

    // Kept with the class; the library does not call them.
    int remover_documento(char* nome);
    int mover_documentos(char* pasta);
    void apagar_grupo();
    void toString();

private:
    void configura(const char* pai, const char* nome, bool criar);
    void listaSemTrava();
    void limpaSemTrava();
    std::string pastaExpandida() const;

    // A removal that failed leaves the file marked settled (ledger/liquidacao.h).
    void arquivoNaoRemovido(Documento* d, const char* hash);

    char* caminho;
    int cursor;
    Fila* documentos;
    Fila* subgrupos;
    std::mutex mutex;
    RegistroFork aposFork{[this] { recriaNoFilho(mutex); }};
    int travado;
    char* nomeGrupo;
    bool vendasPorArquivo = false;
    // The lock file this object made, kept open while held so that its
    // inode number cannot be given to another process's lock file.
    int travaDescritor;
};

#endif
