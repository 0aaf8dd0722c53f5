#ifndef KOVRENA_TRANSMISSION_KOVRENA_EXECUTE_JSON_H
#define KOVRENA_TRANSMISSION_KOVRENA_EXECUTE_JSON_H

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "transmission/nfe_ws_curl.h"

class DocumentoJSON;
class Elemento;

// JSON clients of the cloud service (Paraguayan documents, events, batches,
// consultations and data queries). The communicator prepares the HTTP
// client (URL, proxy, attempts) and runs NfeWSCurl::executa(NULL, http, ..);
// the client sends its documents as one request and reads the reply into a
// tree: one MensagemItem with Mensagem, Codigo, Descricao and Documentos
// (one Documento per entry of the reply's list, compact JSON).
class KovrenaExecuteJSON : public NfeWSCurl {
public:
    ~KovrenaExecuteJSON() override;

    // Copies of both texts (NULL stays NULL); 1. fonte, when given, is the
    // parsed document the text came from: while its value is still the
    // parse of that text, the body is written from it without parsing again.
    int insereDocumento(const char* documento, const char* parametros, DocumentoJSON* fonte = nullptr);
    // The documents joined by "," (heap, caller frees), NULL when none.
    char* obtemDocumentos();
    // The service knows the company by the access token.
    void configuraChaveAcesso(char*) {}
    void configuraChaveParceiro(char*) {}
    void configuraAmbiente(int a) { ambiente = a; }
    int calculaMd5() { return 0; }

    const NamespaceServico* namespaceServico() override { return namespaces; }
    char* geraEntrada(char*) override { return nullptr; }
    int trataRetorno(char* resposta) override;
    int enviaWS(EnviaHTTPNew* http, char** resposta) override;
    int chamaServico(EnviaHTTPNew*, char*, char**, char*) override { return 0; }
    const char* nomeServico() override { return ""; }
    char* enderecoServico() override { return const_cast<char*>(""); }

    Elemento* retorno() { return arvore; }

    static const NamespaceServico namespaces[];

    // The POST body of a documents' text: one JSON object gets "Informacoes"
    // and is written compact (members by name); an array is written compact;
    // anything else goes unchanged. Between brackets when emArray.
    static std::string corpoPost(const char* documentos, bool emArray);
    // The same body, from valor when it is the parse of documentos.
    static std::string corpoPost(const char* documentos, const nlohmann::json* valor, bool emArray);
    // "?Name=value&..." of a consultation document; throws std::runtime_error
    // (or a JSON error) when it cannot be read, before anything is sent.
    static std::string queryConsulta(const char* documentos);

protected:
    enum Tipo { POST_ARRAY, POST_LOTE, GET_CONSULTA, GET_DADOS };
    KovrenaExecuteJSON(const char* nome, Tipo tipo, const char* lista);

    int ambiente;

private:
    struct Entrada {
        char* documento;
        char* parametros;
        DocumentoJSON* fonte;   // not owned
    };
    // The documents joined by ",", each logged (masked) as obtemDocumentos does.
    std::string juntaDocumentos();
    // The parsed value of the only queued document, when it is still the
    // parse of the queued text; else NULL.
    const nlohmann::json* valorUnico() const;
    int falhaEnvio(EnviaHTTPNew* http, int codigo);

    Tipo tipo;
    const char* caminhoLista;   // "/ListadoDocumentos" or "/ListadoEventos"
    std::vector<Entrada> fila;
    Elemento* arvore;
};

#define KOVRENA_CLIENTE_JSON(Classe, tipo, lista) \
    class Classe : public KovrenaExecuteJSON { \
    public: \
        Classe() : KovrenaExecuteJSON(#Classe, tipo, lista) {} \
    };

KOVRENA_CLIENTE_JSON(KovrenaExecuteEmissao, POST_ARRAY, "/ListadoDocumentos")
KOVRENA_CLIENTE_JSON(KovrenaExecuteEmissaoEnvioPY, POST_ARRAY, "/ListadoDocumentos")
KOVRENA_CLIENTE_JSON(KovrenaExecuteEmissaoLote, POST_LOTE, "/ListadoDocumentos")
KOVRENA_CLIENTE_JSON(KovrenaExecuteEvento, POST_ARRAY, "/ListadoEventos")
KOVRENA_CLIENTE_JSON(KovrenaExecuteEventoLote, POST_LOTE, "/ListadoEventos")
KOVRENA_CLIENTE_JSON(KovrenaExecuteConsulta, GET_CONSULTA, "/ListadoDocumentos")
KOVRENA_CLIENTE_JSON(KovrenaExecuteConsultaKovrena, GET_DADOS, nullptr)

#undef KOVRENA_CLIENTE_JSON

#endif
