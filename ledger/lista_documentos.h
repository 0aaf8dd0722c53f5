#ifndef KOVRENA_LEDGER_LISTA_DOCUMENTOS_H
#define KOVRENA_LEDGER_LISTA_DOCUMENTOS_H

#include "ledger/grupo_documentos.h"

class Documento;
class Fila;

// One pending-store file as shown in a document list: display name,
// emission month and year and kind taken from the file name, and a state.
class DocumentoElemento {
public:
    // Any other value reads as "indefinido".
    enum ESTADO_BASE_DOC : int { EMITIDO = 1, PENDENTE_ENVIO = 2, PENDENTE_CANCELAMENTO = 3 };

    DocumentoElemento();
    ~DocumentoElemento();
    DocumentoElemento(const DocumentoElemento&) = delete;
    DocumentoElemento& operator=(const DocumentoElemento&) = delete;

    void carrega(Documento* documento, ESTADO_BASE_DOC estado);
    // Texts owned by the entry, replaced by the next of these three calls.
    char* nome();
    char* datahoraEmissao();
    char* estado();
    // The file's content (heap string, caller frees); NULL without a document.
    char* dados();

    const char* tipo() const { return tipoDocumento; }

private:
    char* guarda(char* novo);

    Documento* documento;
    int dia;
    int mes;
    int ano;
    char* texto;
    char tipoDocumento[16];
    ESTADO_BASE_DOC estadoDocumento;
};

class ListaDocumentos {
public:
    ListaDocumentos();
    ~ListaDocumentos();
    ListaDocumentos(const ListaDocumentos&) = delete;
    ListaDocumentos& operator=(const ListaDocumentos&) = delete;

    void inserirDiretorio(GrupoDocumentos* grupo, DocumentoElemento::ESTADO_BASE_DOC estado);
    // NULL context: the list's own.
    DocumentoElemento* primeiroDocumento(ContextoPesquisaGrupo* contexto);
    DocumentoElemento* proximoDocumento(ContextoPesquisaGrupo* contexto);
    void zerar();

private:
    Fila* elementos;
    ContextoPesquisaGrupo contextoPadrao;
};

// Does nothing: no list is built anywhere yet.
void listaDocumentos(ListaDocumentos* lista, int opcao);

#endif
