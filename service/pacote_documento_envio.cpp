#include "service/pacote_documento_envio.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <string_view>

#include <libxml/tree.h>

#include "foundation/criptografia.h"
#include "foundation/documento_json.h"
#include "foundation/documento_xml.h"
#include "foundation/fila.h"
#include "foundation/log.h"
#include "foundation/texto.h"
#include "foundation/xml.h"
#include "service/execucao_comando.h"

std::string montaDadosItem(const char* documento, const char* parametros) {
    char* b64 = parametros && *parametros ? base64((const unsigned char*)parametros, (long)strlen(parametros)) : nullptr;
    // Sized once: the document can be hundreds of kilobytes.
    std::string r;
    r.reserve(96 + (documento ? strlen(documento) : 0) + (b64 ? strlen(b64) : parametros ? strlen(parametros) : 0));
    r += "<DadosItem><Documento>";
    r += documento ? documento : "";
    r += "</Documento>";
    if (parametros && *parametros) {
        if (b64) {
            r += "<Parametros64>";
            r += b64;
            r += "</Parametros64>";
        } else {
            r += "<Parametros>";
            r += parametros;
            r += "</Parametros>";
        }
        free(b64);
    }
    r += "</DadosItem>";
    return r;
}

namespace {
// Text between the first abre and the last fecha after it; false when
// either is missing or nothing lies between. *resto gets what follows fecha.
// Views into the text: a request's document is copied once, into the item.
bool entreUltimo(std::string_view texto, std::string_view abre, std::string_view fecha, std::string_view* valor,
                 std::string_view* resto) {
    size_t a = texto.find(abre);
    if (a == std::string_view::npos) return false;
    a += abre.size();
    size_t b = texto.rfind(fecha);
    if (b == std::string_view::npos || b <= a) return false;
    *valor = texto.substr(a, b - a);
    if (resto) *resto = texto.substr(b + fecha.size());
    return true;
}
}  // namespace

bool leDadosItem(const char* texto, DadosItem& item) {
    item = DadosItem();
    if (!texto) return false;
    std::string_view conteudo, valor;
    if (!entreUltimo(texto, "<DadosItem>", "</DadosItem>", &conteudo, nullptr)) return false;
    std::string_view resto = conteudo;
    if ((item.temDocumento = entreUltimo(conteudo, "<Documento>", "</Documento>", &valor, &resto)))
        item.documento.assign(valor);
    if ((item.temParametros = entreUltimo(resto, "<Parametros>", "</Parametros>", &valor, nullptr)))
        item.parametros.assign(valor);
    if ((item.temParametros64 = entreUltimo(resto, "<Parametros64>", "</Parametros64>", &valor, nullptr)))
        item.parametros64.assign(valor);
    return true;
}

PacoteDocumentoEnvio::PacoteDocumentoEnvio()
    : registros(new Fila()), documentosRetorno(new Fila()), execucao(new ExecucaoComando()) {
    execucao->comando = busca_comando_nome("documento");
}

PacoteDocumentoEnvio::~PacoteDocumentoEnvio() {
    delete execucao;
    limpaDocumentos();
    delete documentosRetorno;
    delete registros;
}

void PacoteDocumentoEnvio::limpaDocumentos() {
    while (char* t = (char*)documentosRetorno->get()) free(t);
}

void PacoteDocumentoEnvio::insereDocumento(const char* texto, const char* parametros) {
    insereDocumento(texto, parametros, nullptr);
}

void PacoteDocumentoEnvio::insereDocumento(const char* texto, const char* parametros, DocumentoXML* analisado) {
    Logger.loga(Log::GER, Log::INFO, 2, "insereDocumento - inicio");
    bool aceito = false;
    std::unique_ptr<DocumentoXML> analise(analisado);
    if (texto && texto[0] == '<') {
        // Only a text with a root goes on; its parse goes with it, so the
        // document is made without parsing it again.
        if (analise && analise->docXML()) {
            aceito = true;
        } else {
            analise.reset(new DocumentoXML());
            aceito = analise->carregaDocumento(texto) == 1 && analise->docXML();
        }
    } else if (texto) {
        // JSON or any other text goes on, parsed or not.
        aceito = true;
    }
    if (aceito) {
        Parametro* p = new Parametro();
        snprintf(p->tipo, sizeof(p->tipo), "%s", "documento");
        std::string dado = montaDadosItem(texto, parametros);
        p->insereDado(dado.c_str(), dado.size());
        // Only when the item gives this very text back.
        DadosItem item;
        if (analise && leDadosItem(p->dado, item) && item.temDocumento && item.documento == texto)
            p->analise = analise.release();
        execucao->parametros->put(p);
        registros->put(p);
    }
    Logger.loga(Log::GER, Log::INFO, 2, "insereDocumento - fim");
}

int PacoteDocumentoEnvio::processa() {
    limpaDocumentos();
    int codigo = 100;
    if (execucao->parametros->length() > 0) {
        execucao->processa_comando();
        execucao->prepara_retorno();
        codigo = execucao->codigo;
    }
    for (int i = 0; i < registros->length(); i++) {
        Parametro* p = (Parametro*)registros->peek(i);
        if (p && p->documento) {
            documentosRetorno->put(p->documento);
            p->documento = nullptr;
        }
    }
    if (codigo != 0) {
        // An item without document gives an empty text: nothing to hand back.
        while (Parametro* r = (Parametro*)execucao->resultados->get()) {
            if (r->documento && *r->documento) {
                documentosRetorno->put(r->documento);
                r->documento = nullptr;
            }
            delete r;
        }
    }
    return codigo;
}

char* PacoteDocumentoEnvio::retorno() {
    if (execucao->textoRetorno) return duplica(execucao->textoRetorno);
    return (char*)documentosRetorno->get();
}
