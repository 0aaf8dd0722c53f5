#ifndef KOVRENA_SERVICE_ETAPAS_ENVIO_H
#define KOVRENA_SERVICE_ETAPAS_ENVIO_H

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class Configura;
class DocumentoGeral;
class Fila;
class GerenteComunica;
class GerenteDocumentos;
class ItemRetorno;
struct Desfecho;

// One call of the emission engine, as steps: select the batch; then, pass
// after pass, convert each document and hand it to the pass's
// communicator, send, and settle each document by its answer (a document
// converted to contingency or to a CF-e goes into the next pass, once);
// then the reply. Runs under the emission lock.
class EnvioLista {
public:
    struct Ajustes {
        long emitirEmContingencia, autoIncrementa, emitirSAT, tipoContingencia, emitirMFE;
    };
    EnvioLista(GerenteDocumentos& dono, Configura* cfg, const Ajustes& ajustes, bool imprimir, bool reenvio);
    EnvioLista(const EnvioLista&) = delete;
    EnvioLista& operator=(const EnvioLista&) = delete;
    ~EnvioLista();

    // The first document fixes the batch's type and environment.
    void seleciona(Fila* documentos);
    // One pass; false when no document is left to send.
    bool passagem();
    // The reply (the caller owns it), NULL when nothing answers.
    GerenteComunica* conclui();
    // This call's own country: another thread's emission changes the
    // shared one while this one waits on the service.
    int pais() const { return paisDaChamada; }
    // Records of the built documents that left in this call, dropped once
    // the reply is surely in the caller's hands.
    const std::vector<std::string>& registrosDaChamada() const { return registros; }

    // The results of one call, per input document: a document that leaves
    // the work queue keeps the answer its last pass gave it.
    struct Resultados {
        std::map<DocumentoGeral*, DocumentoGeral*> origem;   // handed or made -> input document
        std::map<DocumentoGeral*, std::vector<ItemRetorno*>> porDocumento;
        std::vector<ItemRetorno*> semOrigem;

        DocumentoGeral* original(DocumentoGeral* d);
        // Takes a finished pass's items; those of documents still in the
        // work queue are dropped, since the next pass answers them again.
        void colhe(GerenteComunica* com, const std::set<DocumentoGeral*>& aindaNaFila);
        void anota(DocumentoGeral* d, ItemRetorno* item);
        ~Resultados();
    };

private:
    // Conversion and hand-over of each document of the work queue.
    DocumentoGeral* converte(DocumentoGeral* d);
    bool recusaAntesDoEnvio(DocumentoGeral* d, DocumentoGeral* envio);
    void preparaComunicador(GerenteComunica* passo);
    bool antesDeSair(DocumentoGeral* x);
    GerenteComunica* entrega(std::vector<DocumentoGeral*>& entregues, DocumentoGeral** ultimoEntregue);
    bool assumePasso(GerenteComunica* passo);
    void empresaDoPasso(DocumentoGeral* ultimoEntregue);
    // Settlement of each document by its answer.
    void liquida(DocumentoGeral* d, DocumentoGeral* enviado);
    bool liquidaSemResposta(DocumentoGeral* d, DocumentoGeral* enviado, ItemRetorno* respondido);
    bool liquidaConsultaRPS(DocumentoGeral* d, DocumentoGeral* enviado, ItemRetorno* respondido);
    void marcaIncertoNoServico(DocumentoGeral* d, DocumentoGeral* enviado, ItemRetorno* respondido);
    void guardaIncerto(DocumentoGeral* enviado);
    void aplicaContingencia(DocumentoGeral* d, DocumentoGeral* enviado);
    void abreJanela(DocumentoGeral* enviado, const Desfecho& janela);
    void descarta(DocumentoGeral* d, DocumentoGeral* enviado);
    void passaContingencia(DocumentoGeral* d, DocumentoGeral* enviado, int incrementa);
    void passaContingenciaDE(DocumentoGeral* d, DocumentoGeral* enviado, int incrementa);
    void converteSAT(DocumentoGeral* d, DocumentoGeral* enviado, bool comDescarte);
    bool pendentesDoLote(DocumentoGeral* enviado);
    void guardaCopia(DocumentoGeral* d, DocumentoGeral* enviado);
    // The records a settlement changes.
    bool abandonaRegistroDe(DocumentoGeral* enviado);
    bool substituiSemDesfecho(DocumentoGeral* x) const;
    void copiaFalhou(DocumentoGeral* enviado);
    void inutilizaNumero(DocumentoGeral* enviado, ItemRetorno* item);
    void esqueceRegistro(const std::string& registro);
    void reenfileira(DocumentoGeral* x);
    // The reply.
    void guardaEImprime(bool imprimir);
    void ordenaRespostas();

    GerenteDocumentos& dono;
    Configura* cfg;
    const Ajustes ajustes;
    const bool imprimir, reenvio;
    std::vector<DocumentoGeral*> selecionados;
    uint32_t tipoLote = 0;
    int paisDaChamada;
    std::vector<DocumentoGeral*> trabalho;
    std::vector<DocumentoGeral*> proxima;         // the next pass's work queue
    std::vector<DocumentoGeral*> criados;         // conversion results, owned here until adopted
    std::set<DocumentoGeral*> reenfileirados;     // input documents already sent again once
    Resultados resultados;
    GerenteComunica* com = nullptr;
    int codigoPasso = 0, statusPasso = 0;         // what the last pass's send left
    std::vector<std::string> registros;
    std::map<DocumentoGeral*, std::string> registroDe;
    // The records of each DE of a batch of requests that left.
    std::map<DocumentoGeral*, std::vector<std::string>> registrosLote;
    // RPS sent again from what an unknown outcome kept: the name it is kept under.
    std::map<DocumentoGeral*, std::string> rpsGuardado;
    // RPS recorded as they left, by the name of their query.
    std::map<DocumentoGeral*, std::pair<std::string, std::string>> rpsEmEnvio;   // name, row
    // Why a stored document could not go (a setting), for the resend's reply.
    std::string recusaReenvio;
    // Logins made by this call, by token key: what the service refused, or "".
    std::map<std::string, std::string> loginsDaChamada;
};

#endif
