#ifndef KOVRENA_LEDGER_GERENCIA_GRUPOS_H
#define KOVRENA_LEDGER_GERENCIA_GRUPOS_H

class Documento;
class Fila;
class FonteParametros;
class GrupoDocumentos;

// The root folders of the pending store: the pending folder first, then the
// emission folders. Documents are named by the caller (name, text and
// parameters as plain text), so the store needs nothing of the document
// classes. Callers serialise the use of one object (the manager's store
// mutex); each group guards its own lists.
class GerenciaGrupos {
public:
    GerenciaGrupos();
    ~GerenciaGrupos();
    GerenciaGrupos(const GerenciaGrupos&) = delete;
    GerenciaGrupos& operator=(const GerenciaGrupos&) = delete;

    // Appends a copy unless a root group has the same folder path.
    void insereGrupo(GrupoDocumentos* grupo);
    // Adds the folders of a '|'-separated list (nothing when it is the
    // list given last).
    void iniciaDiretorios(char* lista);
    void removeGruposConfiguracoes();

    // Distinct contents of the root folders, the pending folder's first.
    // Owned by this object, valid until the next call.
    Fila* buscaDocumentos();
    Documento* buscaDocumento(char* hash);
    // 1 when a root group took it (or already had that name), -1 when none could.
    int insereDocumento(char* nome, char* dados, char* parametros);
    // Every file with that hash, in every root group.
    void removeDocumento(char* hash);
    void moveDiretorio(char* hash, char* subpasta, char* texto);
    int bloqueiaDocumentos();
    void liberaDocumentos();
    void limpaDocumentos();
    void novoDiretorio(char* nome);

    int quantidadeGrupos() const;
    GrupoDocumentos* grupo(int i) const;

private:
    Fila* grupos;
    Fila* reunidos;
    char* diretoriosEmissao;
};

// The folder under which the pending folder "DocPendentes" lives: the value
// of "DIRETORIO_REMOTO_CONTINGENCIA" when set and not empty, else "$BASEDIR".
// Heap string, caller frees.
char* raizDocumentosPendentes(FonteParametros* configuracao);

#endif
