#ifndef KOVRENA_SERVICE_PACOTE_DOCUMENTO_ENVIO_H
#define KOVRENA_SERVICE_PACOTE_DOCUMENTO_ENVIO_H

#include <string>
#include <string_view>

class DocumentoXML;
class ExecucaoComando;
class Fila;

// The pieces of one DadosItem request text.
struct DadosItem {
    bool temDocumento = false;
    std::string documento;
    bool temParametros = false;
    std::string parametros;
    bool temParametros64 = false;
    std::string parametros64;
};

// The same pieces as views into the text read.
struct DadosItemLido {
    bool temDocumento = false;
    std::string_view documento;
    bool temParametros = false;
    std::string_view parametros;
    bool temParametros64 = false;
    std::string_view parametros64;
};

// "<DadosItem><Documento>doc</Documento>[<Parametros64>b64</Parametros64>]</DadosItem>";
// the parameters go as "<Parametros>" only when they cannot be encoded.
std::string montaDadosItem(const char* documento, const char* parametros);
// The same text in a heap block (caller frees); NULL when out of memory.
char* montaDadosItemTexto(const char* documento, const char* parametros);
// Reads the first DadosItem of a request text up to its last "</DadosItem>",
// and in it the Documento up to the last "</Documento>", so a document that
// itself holds Documento elements arrives whole; the parameters are looked
// for after the document. False when the text holds no DadosItem.
bool leDadosItem(const char* texto, DadosItem& item);
bool leDadosItem(const char* texto, DadosItemLido& item);

// One emission from the host as a "documento" command: the caller's
// document and parameters in, the reply text out.
class PacoteDocumentoEnvio {
public:
    PacoteDocumentoEnvio();
    ~PacoteDocumentoEnvio();
    PacoteDocumentoEnvio(const PacoteDocumentoEnvio&) = delete;
    PacoteDocumentoEnvio& operator=(const PacoteDocumentoEnvio&) = delete;

    void insereDocumento(const char* texto, const char* parametros);
    // The same, given what loading texto gives (analise, taken; NULL: the
    // text is loaded here), so that the text is not parsed again.
    void insereDocumento(const char* texto, const char* parametros, DocumentoXML* analise);
    // The result code; 100 when nothing was inserted.
    int processa();
    // Heap text for the caller: the reply (handed over: a second call goes
    // on to what follows), else the first returned document collected after
    // a failed run, else NULL.
    char* retorno();
    void limpaDocumentos();

    ExecucaoComando* execucaoComando() { return execucao; }

private:
    Fila* registros;           // of Parametro*, owned by the execution
    Fila* documentosRetorno;   // of char*, owned
    ExecucaoComando* execucao;
};

#endif
