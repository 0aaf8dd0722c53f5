#include "service/pacote_documento_envio.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>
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

namespace {
// The request text of one item, measured first (o NULL) and then written at
// o: its length.
size_t escreveDadosItem(char* o, const char* documento, const char* parametros, const char* b64) {
    size_t n = 0;
    auto poe = [&](const char* s) {
        const size_t k = strlen(s);
        if (o) memcpy(o + n, s, k);
        n += k;
    };
    poe("<DadosItem><Documento>");
    poe(documento ? documento : "");
    poe("</Documento>");
    if (parametros && *parametros) {
        if (b64) {
            poe("<Parametros64>");
            poe(b64);
            poe("</Parametros64>");
        } else {
            poe("<Parametros>");
            poe(parametros);
            poe("</Parametros>");
        }
    }
    poe("</DadosItem>");
    return n;
}
}  // namespace

char* montaDadosItemTexto(const char* documento, const char* parametros) {
    char* b64 = parametros && *parametros ? base64((const unsigned char*)parametros, (long)strlen(parametros)) : nullptr;
    // Written once into the block the item keeps: the document can be
    // hundreds of kilobytes.
    const size_t n = escreveDadosItem(nullptr, documento, parametros, b64);
    char* r = (char*)malloc(n + 1);
    if (r) {
        escreveDadosItem(r, documento, parametros, b64);
        r[n] = 0;
    }
    free(b64);
    return r;
}

std::string montaDadosItem(const char* documento, const char* parametros) {
    char* t = montaDadosItemTexto(documento, parametros);
    std::string r = t ? t : "";
    free(t);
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

bool leDadosItem(const char* texto, DadosItemLido& item) {
    item = DadosItemLido();
    if (!texto) return false;
    std::string_view conteudo;
    if (!entreUltimo(texto, "<DadosItem>", "</DadosItem>", &conteudo, nullptr)) return false;
    std::string_view resto = conteudo;
    item.temDocumento = entreUltimo(conteudo, "<Documento>", "</Documento>", &item.documento, &resto);
    item.temParametros = entreUltimo(resto, "<Parametros>", "</Parametros>", &item.parametros, nullptr);
    item.temParametros64 = entreUltimo(resto, "<Parametros64>", "</Parametros64>", &item.parametros64, nullptr);
    return true;
}

bool leDadosItem(const char* texto, DadosItem& item) {
    item = DadosItem();
    DadosItemLido lido;
    if (!leDadosItem(texto, lido)) return false;
    if ((item.temDocumento = lido.temDocumento)) item.documento.assign(lido.documento);
    if ((item.temParametros = lido.temParametros)) item.parametros.assign(lido.parametros);
    if ((item.temParametros64 = lido.temParametros64)) item.parametros64.assign(lido.parametros64);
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
        // Out of memory fails the call, as the copy into a string did: an
        // item without its text would be skipped as if never asked for.
        char* dado = montaDadosItemTexto(texto, parametros);
        if (!dado) throw std::bad_alloc();
        Parametro* p = new Parametro();
        snprintf(p->tipo, sizeof(p->tipo), "%s", "documento");
        p->tomaDado(dado);
        // Only when the item gives this very text back.
        DadosItemLido item;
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
    if (char* r = execucao->textoRetorno) {
        // Handed over, not copied: the reply holds the whole document.
        execucao->textoRetorno = nullptr;
        return r;
    }
    return (char*)documentosRetorno->get();
}
