#ifndef KOVRENA_TRANSMISSION_GERENTE_COMUNICA_H
#define KOVRENA_TRANSMISSION_GERENTE_COMUNICA_H

#include <functional>
#include <string>

class ControleContingencia;
class DocumentoGeral;
class DocumentoRecibo;
class Fila;

// One batch of documents on its way to one destination (the cloud service,
// a local contingency path or a fiscal device) and back: batch status, code
// and message, and one ItemRetorno per answered document.
class GerenteComunica {
public:
    enum {
        STATUS_PROCESSADO = 1,
        STATUS_NAO_PROCESSADO = 2,
        STATUS_OFFLINE = 3,
        STATUS_CONTINGENCIA_LOCAL = 4,
        STATUS_EMITIDO_DISPOSITIVO = 5,
        STATUS_FALHA_DISPOSITIVO = 6,
        STATUS_EMITIR_OFFLINE = 7,
    };
    // The batch status a cloud answer's code gives, as the answer table
    // reads it on that road (documents/leitura_resposta.h): processed;
    // offline when it goes by contingency or its outcome is unknown at the
    // authority; otherwise refused.
    static int statusPorLeitura(int estrada, int codigo);

    GerenteComunica();
    // Deletes the result items still queued (with their receipts), never the
    // input documents.
    virtual ~GerenteComunica();
    GerenteComunica(const GerenteComunica&) = delete;
    GerenteComunica& operator=(const GerenteComunica&) = delete;

    virtual int executa(bool tempoDobrado) = 0;
    virtual void setGeradorNumeroRandomico(int (*gerador)()) = 0;
    // Whether executa talks to the cloud service (and so needs its login).
    virtual bool usaServico() const { return true; }
    // Why the address this batch would send the document to may not carry
    // the service's credentials (a setting that is not https://); "" when it
    // may, or when nothing is sent. Asked before anything is numbered.
    virtual std::string recusaEndereco(DocumentoGeral*) const { return std::string(); }

    // Keeps a document made for this batch (a conversion's result) until the
    // communicator goes, after its result items.
    void adotaDocumento(DocumentoGeral* documento);

    void finaliza();
    void setControleContingencia(ControleContingencia* controle) { controleContingencia = controle; }
    // Called when a built document is about to leave (sent, or answered for
    // locally); false holds it back. Set by the document manager.
    void setAntesDeSair(std::function<bool(DocumentoGeral*)> f) { antesDeSair = std::move(f); }
    // Keeps a coupon a device issued for a sale of an earlier call (whose
    // answer was lost then) for the export to the cloud, as the receipts of
    // batch status 5 are kept; false when it was not kept. Set by the
    // document manager.
    void setGuardaEmitido(std::function<bool(DocumentoRecibo*)> f) { guardaEmitido = std::move(f); }
    // This batch answers locally for documents an earlier pass of the same
    // call could not send: that pass's reason (its service failure, "" when
    // it read no answer). Set by the document manager.
    void definePassagemAnterior(const GerenteComunica& anterior) {
        temPassagemAnterior = true;
        falhaPassagemAnterior = anterior.falhaDoServico();
        respostaPassagemAnterior = anterior.falhaDaResposta();
    }
    void insereDocumento(DocumentoGeral* documento);
    void limpaListaRetorno();

    int status() const { return statusLote; }
    int codigo() const { return codigoLote; }
    char* mensagem() { return mensagemLote; }
    // Why the service was not reached in this batch (its address and the
    // transport's reason); empty when it was, or when nothing was sent.
    const std::string& falhaDoServico() const { return falhaServico; }
    // The service's address answered something that is no answer of the
    // service (an HTTP error page, an empty body): where, and what came;
    // empty otherwise.
    const std::string& falhaDaResposta() const { return falhaResposta; }
    Fila* listaDocumentoRetorno() { return listaRetorno; }
    int quantidadeDocumentoRetornado() const;
    DocumentoGeral* documentoRetornado(int indice);

    void configuraRetorno(int codigo, const char* mensagem);
    int configuraRetornoDocumento(DocumentoGeral* documento, int codigo, const char* mensagem, DocumentoGeral* recibo);
    char* toString();

protected:
    int statusLote;
    int codigoLote;
    char* mensagemLote;
    Fila* listaDocumentos;   // of DocumentoGeral*, not owned
    Fila* listaRetorno;      // of ItemRetorno*
    char* texto;
    ControleContingencia* controleContingencia;
    Fila* adotados;          // of DocumentoGeral*, owned
    std::function<bool(DocumentoGeral*)> antesDeSair;
    std::string falhaServico;
    std::function<bool(DocumentoRecibo*)> guardaEmitido;
    bool temPassagemAnterior = false;
    std::string falhaPassagemAnterior;
    std::string falhaResposta;
    std::string respostaPassagemAnterior;
    bool liberaSaida(DocumentoGeral* d) { return !antesDeSair || antesDeSair(d); }
};

#endif
