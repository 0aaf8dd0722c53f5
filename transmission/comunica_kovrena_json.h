#ifndef KOVRENA_TRANSMISSION_COMUNICA_KOVRENA_JSON_H
#define KOVRENA_TRANSMISSION_COMUNICA_KOVRENA_JSON_H

#include <string>
#include <vector>

#include "documents/leitura_resposta.h"
#include "transmission/gerente_comunica.h"

class Elemento;
class KovrenaExecuteJSON;

// The receipts of the DEs of a batch of requests that did not go through
// (refused before sending, of unknown outcome, or kept for a later send):
// one per DE, naming it as a single DE's receipt does (number, series,
// CDC), with that code and text; empty for anything else.
std::vector<std::string> recibosDoLoteDE(DocumentoGeral* documento, int codigo, const char* texto);
// Whom a receipt of the service (an entry's JSON) names for the DE of that
// CDC: another DE when its NumCDC is another one; this one otherwise.
Nomeia reciboNomeiaCDC(const char* recibo, const std::string& cdc);

// Paraguayan documents to the cloud service as JSON: the documents of the
// batch are built, those in error are answered with their error receipt, the
// others go in one request, and the n-th sent document gets the n-th entry
// of the answer's list (entries beyond the documents come without one).
//
// A failed exchange (-4) reads as the service being unreachable (status 3,
// the window opens). For a single emission one whose body went out (and an
// answer that is not the service's) leaves each document unknown: status 3
// with a flagged 108 item per document, settled later by a query by CDC. For the emission and event communicators so does an
// answer with no readable result (an empty body, one that is not the
// service's JSON): the documents go to contingency as with no answer. An
// emission's entry the answer table does not settle (another CDC's receipt,
// a duplicate CDC, the service's failure after taking it) leaves its DE
// unknown the same way; a batch of DEs whose entries do not settle each of
// its DEs, in order, is unknown as a whole. The
// queries keep status 2 there, so a query that could not be made locally
// never opens the window.
class ComunicaKovrenaJSON : public GerenteComunica {
public:
    int executa(bool tempoDobrado) override;
    void setGeradorNumeroRandomico(int (*)()) override {}
    std::string recusaEndereco(DocumentoGeral* documento) const override;

protected:
    virtual const char* nomeClasse() const = 0;
    virtual KovrenaExecuteJSON* criaCliente() const = 0;
    // Endpoint for the current company's environment (heap text); chave,
    // when given, receives the setting that may override it.
    virtual char* endereco(int ambiente, const char** chave = nullptr) const = 0;
    // HTTP attempts; 0 keeps the client's default.
    virtual int tentativas() const { return 0; }
    // The data query: first document only, whole answer in one item, no
    // company lookup, no window.
    virtual bool consultaDados() const { return false; }
    // An answer without a readable result counts as no answer (status 3).
    virtual bool semResultadoFora() const { return false; }
    // An emission (one DE, or a batch of DEs): a body that went out without
    // an answer read makes each document's outcome unknown (code 108,
    // flagged), not an outage that sends it to contingency.
    virtual bool desfechoIncerto() const { return false; }

    // The refusal of this batch's endpoint ("" when it may be used).
    std::string recusaDoEndereco() const;

    int tipoInterno = 0;

private:
    // One run of executa, in steps: collect, send, read the answer, keep
    // the unknowns, pair the items with the documents.
    struct Rodada;
    void coleta(Rodada& r);
    void envia(Rodada& r, bool tempoDobrado);
    void leResposta(Rodada& r);
    void leItem(Rodada& r, Elemento* item);
    void separaIncertos(Rodada& r);
    void pareia(Rodada& r);
};

#define KOVRENA_COMUNICA_JSON(Classe) \
    class Classe : public ComunicaKovrenaJSON { \
    protected: \
        const char* nomeClasse() const override { return #Classe; } \
        KovrenaExecuteJSON* criaCliente() const override; \
        char* endereco(int ambiente, const char** chave) const override; \
        int tentativas() const override; \
        bool consultaDados() const override; \
        bool semResultadoFora() const override; \
        bool desfechoIncerto() const override; \
    };

KOVRENA_COMUNICA_JSON(ComunicaKovrenaEmissao)
KOVRENA_COMUNICA_JSON(ComunicaKovrenaEmissaoLote)
KOVRENA_COMUNICA_JSON(ComunicaKovrenaEmissaoEnvioPY)
KOVRENA_COMUNICA_JSON(ComunicaKovrenaEvento)
KOVRENA_COMUNICA_JSON(ComunicaKovrenaEventoLote)
KOVRENA_COMUNICA_JSON(ComunicaKovrenaConsulta)
KOVRENA_COMUNICA_JSON(ComunicaKovrenaConsultaKovrena)

#undef KOVRENA_COMUNICA_JSON

#endif
