/*
 * Copies the documents of a group into display entries and turns each entry's file name into a
 * kind, an emission month and year, and a state text. ListaDocumentos::inserirDiretorio walks the
 * group, has DocumentoElemento::carrega copy each document and queues the entry; the two walk
 * methods then read the queue by index and remove nothing. The list owns its entries until zerar
 * or its destructor deletes them, so an entry pointer must not be kept past either.
 */
#include "ledger/lista_documentos.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/fila.h"
#include "foundation/texto.h"
#include "ledger/documento.h"

namespace {

bool digito(char c) {
    return c >= '0' && c <= '9';
}

// "NFe" + 44-digit access key: positions 5-6 year, 7-8 month, 23 model.
// Only a name long enough, with digits there, is read.
bool nomeComChave(const char* nome) {
    if (!nome || !strstr(nome, "NFe") || strlen(nome) < 47) return false;
    return digito(nome[5]) && digito(nome[6]) && digito(nome[7]) && digito(nome[8]) && digito(nome[23]);
}

}  // namespace

DocumentoElemento::DocumentoElemento()
    : documento(nullptr), dia(0), mes(0), ano(0), texto(nullptr), estadoDocumento((ESTADO_BASE_DOC)0) {
    tipoDocumento[0] = 0;
}

DocumentoElemento::~DocumentoElemento() {
    delete documento;
    free(texto);
}

char* DocumentoElemento::guarda(char* novo) {
    free(texto);
    texto = novo;
    return texto;
}

void DocumentoElemento::carrega(Documento* origem, ESTADO_BASE_DOC estado) {
    delete documento;
    documento = nullptr;
    tipoDocumento[0] = 0;
    dia = mes = ano = 0;
    if (origem) {
        // The entry needs its own copy: inserirDiretorio deletes origem right after this call.
        documento = origem->copia();
        const char* n = documento->nomeArquivo();
        if (nomeComChave(n)) {
            // The model in an access key is 55 or 65, so its first digit decides; another digit
            // leaves the kind empty.
            if (n[23] == '6') snprintf(tipoDocumento, sizeof(tipoDocumento), "NFCe");
            else if (n[23] == '5') snprintf(tipoDocumento, sizeof(tipoDocumento), "NFe");
            // A name that starts with NFe352408 gives 2000 + 2 * 10 + 4 = 2024 and month 0 * 10 +
            // 8 = 8.
            ano = 2000 + (n[5] - '0') * 10 + (n[6] - '0');
            mes = (n[7] - '0') * 10 + (n[8] - '0');
        }
        if (n && strstr(n, "CFe")) snprintf(tipoDocumento, sizeof(tipoDocumento), "CFe");
    }
    estadoDocumento = estado;
}

char* DocumentoElemento::nome() {
    const char* n = documento ? documento->nomeArquivo() : nullptr;
    return guarda(duplica(n ? n : ""));
}

char* DocumentoElemento::datahoraEmissao() {
    char buf[64];
    size_t usado = 0;
    buf[0] = 0;
    // The key has no day, so carrega leaves dia at 0 and this part is skipped: August 2024 reads
    // "08/2024 ", trailing space included.
    if (dia > 0) usado += (size_t)snprintf(buf + usado, sizeof(buf) - usado, "%02d/", dia);
    if (mes > 0) usado += (size_t)snprintf(buf + usado, sizeof(buf) - usado, "%02d/", mes);
    if (ano > 0) snprintf(buf + usado, sizeof(buf) - usado, "%04d ", ano);
    return guarda(duplica(buf));
}

char* DocumentoElemento::estado() {
    const char* t;
    switch (estadoDocumento) {
    case EMITIDO: t = "Emitido"; break;
    case PENDENTE_ENVIO: t = "Pendente envio"; break;
    case PENDENTE_CANCELAMENTO: t = "Pendente cancelamento"; break;
    default: t = "indefinido"; break;
    }
    return guarda(duplica(t));
}

char* DocumentoElemento::dados() {
    return documento ? documento->dados() : nullptr;
}

ListaDocumentos::ListaDocumentos() : elementos(new Fila()) {}

ListaDocumentos::~ListaDocumentos() {
    zerar();
    delete elementos;
}

void ListaDocumentos::inserirDiretorio(GrupoDocumentos* grupo, DocumentoElemento::ESTADO_BASE_DOC estado) {
    if (!grupo) return;
    ContextoPesquisaGrupo contexto;
    for (Documento* d = grupo->primeiro_elemento(&contexto); d; d = grupo->proximo_elemento(&contexto)) {
        DocumentoElemento* e = new DocumentoElemento();
        e->carrega(d, estado);
        elementos->put(e);
        delete d;
    }
}

DocumentoElemento* ListaDocumentos::primeiroDocumento(ContextoPesquisaGrupo* contexto) {
    (contexto ? contexto : &contextoPadrao)->indice = 0;
    // A null contexto goes on unchanged, since proximoDocumento picks the same contextoPadrao that
    // was just rewound.
    return proximoDocumento(contexto);
}

DocumentoElemento* ListaDocumentos::proximoDocumento(ContextoPesquisaGrupo* contexto) {
    ContextoPesquisaGrupo* c = contexto ? contexto : &contextoPadrao;
    if (c->indice < 0 || c->indice >= elementos->length()) return nullptr;
    return (DocumentoElemento*)elementos->peek(c->indice++);
}

void ListaDocumentos::zerar() {
    while (DocumentoElemento* e = (DocumentoElemento*)elementos->get()) delete e;
}

void listaDocumentos(ListaDocumentos*, int) {}
