#ifndef KOVRENA_CONFIG_CONTROLE_CONTINGENCIA_H
#define KOVRENA_CONFIG_CONTROLE_CONTINGENCIA_H

#include <mutex>
#include <string>

#include "foundation/apos_fork.h"
#include "foundation/datahora.h"

class FonteParametros;
class estado;

// The one contingency window of the process. Communicators open it when the
// service cannot be reached and schedule its end when the service answers
// again; routing and the document builders ask whether it is open.
//
//   Closed  --inicioContingencia-->  Open  --resetaContingencia-->  Closing
//   Closing --isContingencia after the scheduled end-->  Closed
//
// Closing still counts as contingency. The window closes only when somebody
// asks; no timer closes it. No lock: it is used inside the document
// manager's emission, under the emission mutex.
class ControleContingencia {
public:
    // Settings ("TIPO_CONTINGENCIA", "EMITIR_EM_CONTINGENCIA",
    // "CONTINGENCIA_ATRASO") are read at each call from the state object's
    // configuration (or from the configuration given); neither is owned.
    explicit ControleContingencia(estado* estadoGeral);
    explicit ControleContingencia(FonteParametros* configuracao);
    ~ControleContingencia();

    // Opens the window when contingency is allowed and none is open; returns
    // its start (all zero while closed). With "EMITIR_EM_CONTINGENCIA" set,
    // returns the current time instead (a per-thread value refreshed at each
    // call) and leaves the window alone.
    DataHora* inicioContingencia();
    // Schedules the end "CONTINGENCIA_ATRASO" seconds (at least 30) from now,
    // once per window.
    void resetaContingencia();
    // Closes the window once its scheduled end has passed; whether it is open.
    bool isContingencia();
    void loggerEstimativaContingencia(int segundos);

    const DataHora& inicio() const { return dataInicio; }
    unsigned long fimAgendado() const { return fim; }
    // Why a document goes to contingency without trying the service while
    // the window is open: since when, the failure that opened it and when the
    // service is tried again (Portuguese, or Spanish with espanhol); "" while
    // it is closed.
    std::string motivoJanela(bool espanhol = false);

private:
    FonteParametros* fonte();

    estado* estadoGeral;
    FonteParametros* configuracao;
    DataHora dataInicio;
    unsigned long fim;   // seconds since the epoch; 0: none scheduled
    // The failed call that opened the window: written by a communicator
    // after its network wait, read by another emission's reply, so under
    // its own lock.
    std::string causaAbertura;
    std::mutex travaCausa;
    RegistroFork aposFork{[this] { recriaNoFilho(travaCausa); }};
};

#endif
