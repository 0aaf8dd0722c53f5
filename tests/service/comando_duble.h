/*
 * Replaces the sending side of the library in tests, so that commands can be checked without any
 * transmission. An EnvioDuble puts itself in the place of the current EnvioDocumentos for as long
 * as it lives. Each batch handed to enviaListaDocumentos is copied into registros, and the call
 * answers with the communicator given earlier to responde, usually a ComunicaRoteiro carrying the
 * result items. That answer serves one batch, so responde has to be called again before the next.
 * A helper runs a command-line tool on a text.
 */
#ifndef KOVRENA_TESTS_SERVICE_COMANDO_DUBLE_H
#define KOVRENA_TESTS_SERVICE_COMANDO_DUBLE_H

#include <stdio.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "documents/documento_geral.h"
#include "documents/documento_recibo.h"
#include "documents/item_retorno.h"
#include "foundation/fila.h"
#include "service/envio_documentos.h"
#include "transmission/gerente_comunica.h"

// A communicator whose batch outcome is scripted: status, code, message and
// one result item per (status, return text); an empty text gives an item
// without document.
class ComunicaRoteiro : public GerenteComunica {
public:
    ComunicaRoteiro(int status, int codigo, const char* mensagem,
                    const std::vector<std::pair<int, std::string>>& itens) {
        statusLote = status;
        configuraRetorno(codigo, mensagem);
        for (const auto& i : itens) {
            DocumentoRecibo* r = nullptr;
            if (!i.second.empty()) {
                r = new DocumentoRecibo();
                // A copy, because i.second is const and &t[0] has to be a writable char pointer.
                std::string t = i.second;
                r->carregaDados(&t[0]);
            }
            listaRetorno->put(new ItemRetorno(r, i.first, nullptr));
        }
    }
    int executa(bool) override { return codigoLote; }
    void setGeradorNumeroRandomico(int (*)()) override {}
};

// Stands in for the manager: records what it was handed and answers with a
// scripted communicator (none by default).
class EnvioDuble : public EnvioDocumentos {
public:
    // Holds its own copies, readable after the documents are gone. A null text is recorded as
    // empty, so the two cannot be told apart here.
    struct Registro {
        uint32_t tipo;
        std::string dados;
        std::string parametros;
        int codigoErro;
        int viaComando;
        uint32_t impressaoRecibo;
        std::string mensagemPromocional;
    };

    EnvioDuble() { anterior = defineEnvioDocumentos(this); }
    ~EnvioDuble() override {
        defineEnvioDocumentos(anterior);
        delete proximo;
    }

    // Gives proximo away and clears it, so the destructor will not delete it; a call without a new
    // responde returns nullptr.
    GerenteComunica* enviaListaDocumentos(Fila* lista, bool, bool, int* pais) override {
        chamadas++;
        for (int i = 0; i < lista->length(); i++) {
            DocumentoGeral* d = (DocumentoGeral*)lista->peek(i);
            ParametrosDocumento& p = d->parametros();
            registros.push_back({d->tipo(), d->dados() ? d->dados() : "",
                                 d->parametrosUsuario() ? d->parametrosUsuario() : "", d->codigoErro(),
                                 p.viaComando, p.impressaoRecibo,
                                 p.mensagemPromocional ? p.mensagemPromocional : ""});
        }
        if (pais) *pais = paisLote;
        GerenteComunica* c = proximo;
        proximo = nullptr;
        return c;
    }
    ControleContingencia* controleContingencia() override { return nullptr; }
    int paisAtual() override { return paisCorrente; }
    void verificaConsultas() override { consultas++; }
    // Atomic, unlike chamadas and registros, so this counter alone may be read while another
    // thread calls verificaConsultas.
    std::atomic<int> consultas{0};

    void responde(GerenteComunica* c) {
        delete proximo;
        proximo = c;
    }

    int chamadas = 0;
    int paisLote = 1;
    int paisCorrente = 1;
    std::vector<Registro> registros;

private:
    EnvioDocumentos* anterior = nullptr;
    GerenteComunica* proximo = nullptr;
};

// Runs a fixed command on a text written to a file; its standard output,
// and whether it ended with 0.
inline std::pair<bool, std::string> ferramenta(const std::string& comando, const std::string& arquivo,
                                               const std::string& texto) {
    // The file is closed before the command starts, so the tool sees all of the text. Output is
    // read to its end before pclose, or a tool with much to say could block on a full pipe.
    FILE* f = fopen(arquivo.c_str(), "wb");
    if (!f) return {false, ""};
    fwrite(texto.data(), 1, texto.size(), f);
    fclose(f);
    std::string saida;
    FILE* p = popen((comando + " '" + arquivo + "' 2>/dev/null").c_str(), "r");
    if (!p) return {false, ""};
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) saida.append(buf, n);
    int rc = pclose(p);
    return {rc == 0, saida};
}

#endif
