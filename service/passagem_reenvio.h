#ifndef KOVRENA_SERVICE_PASSAGEM_REENVIO_H
#define KOVRENA_SERVICE_PASSAGEM_REENVIO_H

#include <set>
#include <string>
#include <vector>

#include "documents/leitura_resposta.h"
#include "service/registro_envio.h"

class Documento;
class DocumentoGeral;
class Fila;
class GerenciaGrupos;
class GerenteComunica;
class GerenteDocumentos;
struct SituacaoChave;

// One document read back from the store, named by its file's content hash.
struct CandidatoReenvio {
    DocumentoGeral* documento = nullptr;
    std::string hash;
    std::string caminho;   // the stored file
};

// The document a stored file holds (caller owns), or NULL when the file
// cannot be read. The wrapper is split by the store's own rule, so a result
// appended by an earlier move never becomes part of the document.
DocumentoGeral* leDocumentoArmazenado(Documento* arquivo);

// What the resend pass does with a stored document once its send answered
// for it (one item of the answer).
enum class DestinoReenvio {
    CREDENCIAIS,   // the company's keys kept it out: kept, reported, the pass stops
    MANTIDO,       // kept, marked, unreported: asked for by its CDC after the wait
    CONSULTA,      // asked for by its access key now
    ENTREGUE,      // its receipt kept and reported, the file goes
    AGUARDA,       // kept and reported: the service was not reached, or the outcome is unknown
    RECUSADO,      // filed in the error folder with its refusal
};
struct ItemReenvio {
    Leitura leitura = Leitura::INDEFINIDA;   // the answer table's reading of the item
    bool credenciaisRecusadas = false;
    bool situacaoIncerta = false;            // the communicator could not read the outcome
    bool foraDoAr = false;                   // the batch did not reach the service
    bool temCDC = false;                     // a DE asked for by its CDC
    bool temChave = false;                   // asked for by its access key (not numbered at each send)
};
DestinoReenvio destinoDoReenvio(const ItemReenvio& item);

// A resend pass over the pending store, in steps: the documents are
// selected (what a dead process left is settled first, what the ledger
// shows delivered goes unsent), then each in turn is read back, asked for by
// key when an earlier send may have reached the service, sent, and settled
// by what its answer says; at the end, what the pass left pending is told
// to the caller. Runs under the store mutex with the store locked.
class PassagemReenvio {
public:
    PassagemReenvio(GerenteDocumentos& destino, bool paraChamador);
    ~PassagemReenvio();
    PassagemReenvio(const PassagemReenvio&) = delete;
    PassagemReenvio& operator=(const PassagemReenvio&) = delete;

    // pasta: the pending folder in force; grupo: the group's folder as
    // configured. False when the ledger could not be read: nothing is sent.
    bool seleciona(const std::string& pasta, const char* grupo, int quantidade);
    void percorre();
    // The documents this pass delivered; a caller's pass builds its reply.
    int conclui();

private:
    void juntaPastasAnteriores(const std::string& pasta);
    void listaParaEnvio(int quantidade, std::vector<std::pair<std::string, std::string>>* jaEntregues);
    void levaJaEntregues(const std::string& pasta, std::vector<std::pair<std::string, std::string>>& jaEntregues);
    CandidatoReenvio leProximo();
    bool aguardaRegistro(DocumentoGeral* d, const std::string& hash);
    void trata(CandidatoReenvio& c);
    bool consultaAntesDoEnvio(CandidatoReenvio& c, int pais);
    bool consultaMarcado(CandidatoReenvio& c, const std::string& chave, int pais);
    bool envia(CandidatoReenvio& c, int pais);
    bool assentaLote(CandidatoReenvio& c, GerenteComunica& com, int pais);
    bool assentaItem(CandidatoReenvio& c, GerenteComunica& com);
    bool entrega(CandidatoReenvio& c, int status, char* recibo);
    void conhecido(CandidatoReenvio& c, const SituacaoChave& s);
    void remove(CandidatoReenvio& c, bool loga);
    void moveErro(CandidatoReenvio& c, int codigo, const char* mensagem);
    void ficouSemDesfecho(DocumentoGeral* d, const std::string& chave, const std::string& causa, int pais);
    void contaPendentesNaFalha();

    GerenteDocumentos& destino;
    GerenciaGrupos& raizes;
    const bool paraChamador;
    RegistrosEmVoo emVoo;
    std::set<std::string> entreguesNoLivro;
    // Only names are kept for the whole store; a document is read when its
    // turn comes, so a pass holds what it sends, whatever the store's size.
    Fila* arquivos = nullptr;
    std::vector<int> naFila;   // positions in the gathered list, in the store's order
    size_t proximo = 0;
    CandidatoReenvio seguinte;        // read ahead, to know whether to pause
    int entregues = 0;
    // Outbox copies of what this pass delivered: counted once, as delivered.
    std::set<std::string> guardadosDaPassagem;
    bool parar = false;
    std::string falhaServico;   // the pass stopped: the service was not reached
    size_t ficaram = 0;         // ... leaving these documents pending
    int paisParada = 0;         // ... while sending a document of this country
    // Documents left pending with no result for the host (an outcome the
    // service did not settle): named, so a pass that settled nothing never
    // reads as "nothing pending".
    std::string semDesfecho;
    int paisSemDesfecho = 0;
};

#endif
