#include "documents/item_retorno.h"

#include <stdlib.h>
#include <string.h>

#include "documents/documento_geral.h"
#include "foundation/documento_xml.h"
#include "foundation/texto.h"

ItemRetorno::ItemRetorno()
    : flags(0), statusItem(0), mensagemItem(nullptr), documentoRetorno(nullptr), texto(nullptr),
      documentoOrigem(nullptr) {}

ItemRetorno::ItemRetorno(DocumentoGeral* documento, int status, const char* mensagem) : ItemRetorno() {
    inicia(documento, status, mensagem);
}

ItemRetorno::~ItemRetorno() {
    delete documentoRetorno;
    free(mensagemItem);
    free(texto);
}

void ItemRetorno::inicia(DocumentoGeral* documento, int status, const char* mensagem) {
    if (documentoRetorno != documento) delete documentoRetorno;
    // Copied before the old one goes: the caller may pass our own message.
    char* nova = mensagem ? duplica(mensagem) : nullptr;
    free(mensagemItem);
    free(texto);
    texto = nullptr;
    mensagemItem = nova;
    statusItem = status;
    documentoRetorno = documento;
}

DocumentoGeral* ItemRetorno::removeDocumento() {
    DocumentoGeral* d = documentoRetorno;
    documentoRetorno = nullptr;
    return d;
}

char* ItemRetorno::dadosDocumento() {
    char* d = documentoRetorno ? documentoRetorno->dados() : nullptr;
    return duplica(d ? d : "");
}

char* ItemRetorno::soltaDadosDocumento() {
    DocumentoXML* x = documentoRetorno ? documentoRetorno->docXML() : nullptr;
    if (x && x->dados()) return x->soltaTextoFinal();
    return dadosDocumento();
}

char* ItemRetorno::toString() {
    char* novo = nullptr;
    stringcatFormato(&novo, "status: %d | mensagem: %s\n", statusItem, mensagemItem ? mensagemItem : "");
    if (!novo) return texto;
    // The same buffer while the text fits: a caller may still hold it.
    size_t n = strlen(novo);
    if (texto && strlen(texto) >= n) {
        memcpy(texto, novo, n + 1);
        free(novo);
    } else {
        free(texto);
        texto = novo;
    }
    return texto;
}
