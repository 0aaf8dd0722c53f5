/*
 * Tracks the contingency window with two values: dataInicio, whose year is 0 while the window is
 * closed, and fim, which is 0 until an end is scheduled. A failed call opens the window and
 * records its cause, a later success schedules the end, and the next isContingencia after that
 * time clears everything. motivoJanela turns the same state into a sentence for the reader.
 */
#include "config/controle_contingencia.h"

#include <string.h>
#include <time.h>

#include "config/chaves_configuracao.h"
#include "config/estado.h"
#include "foundation/ambiente.h"
#include "foundation/falhas.h"
#include "foundation/log.h"
#include "foundation/threads.h"

ControleContingencia::ControleContingencia(estado* e) : estadoGeral(e), configuracao(nullptr), fim(0) {
    memset(&dataInicio, 0, sizeof dataInicio);
}

ControleContingencia::ControleContingencia(FonteParametros* c) : estadoGeral(nullptr), configuracao(c), fim(0) {
    memset(&dataInicio, 0, sizeof dataInicio);
}

// Looked up at each use, so a configuration replaced in the state object is the one read from then
// on.
FonteParametros* ControleContingencia::fonte() {
    return estadoGeral ? estadoGeral->configuracao : configuracao;
}

ControleContingencia::~ControleContingencia() {}

DataHora* ControleContingencia::inicioContingencia() {
    if (valorChaveNum(fonte(), "EMITIR_EM_CONTINGENCIA") != 0) {
        static thread_local DataHora agora;
        memset(&agora, 0, sizeof agora);
        LeDataHoraRelogio(&agora);
        return &agora;
    }
    // A window already open, even one with its end scheduled, is left as it is: a further failure
    // neither moves the start nor cancels the end.
    if (valorChaveNum(fonte(), "TIPO_CONTINGENCIA") > 0 && dataInicio.data.ano == 0) {
        Logger.loga(Log::APP, Log::INFO, 2, "ControleContingencia::inicioContingencia - iniciando contingencia");
        LeDataHoraRelogio(&dataInicio);
        fim = 0;
        // The call that failed just before, on this thread: the documents
        // of the window are told it.
        std::lock_guard<std::mutex> l(travaCausa);
        causaAbertura = falhaComunicacao();
    }
    return &dataInicio;
}

void ControleContingencia::resetaContingencia() {
    // With an end already scheduled, further successes do not postpone it.
    if (dataInicio.data.ano == 0 || fim != 0) return;
    Logger.loga(Log::APP, Log::INFO, 2, "ControleContingencia::resetaContingencia - agendando fim de contingencia");
    // The key's rule gives the default and the minimum of 30 s.
    long atraso = valorChaveNum(fonte(), "CONTINGENCIA_ATRASO");
    // Checked before the cast to unsigned long, where a negative delay would become an enormous
    // one.
    if (atraso < 30) atraso = 30;
    fim = IniciaTimeoutSeg() + (unsigned long)atraso;
    loggerEstimativaContingencia((int)atraso);
}

bool ControleContingencia::isContingencia() {
    // With a delay of 30 set at second 1000, fim is 1030 and the first call at 1030 or later
    // closes the window.
    if (fim != 0 && IniciaTimeoutSeg() >= fim) {
        if (dataInicio.data.ano != 0)
            Logger.loga(Log::APP, Log::INFO, 2, "ControleContingencia::contingencia - finalizando contingencia");
        memset(&dataInicio, 0, sizeof dataInicio);
        fim = 0;
        std::lock_guard<std::mutex> l(travaCausa);
        causaAbertura.clear();
    }
    return dataInicio.data.ano != 0;
}

std::string ControleContingencia::motivoJanela(bool espanhol) {
    // Called before travaCausa is taken, because isContingencia may lock that non-recursive mutex
    // itself. It also closes an expired window, which then gives no reason.
    if (!isContingencia()) return std::string();
    char desde[16];
    snprintf(desde, sizeof desde, "%02d:%02d:%02d", dataInicio.hora.hora % 100, dataInicio.hora.minuto % 100,
             dataInicio.hora.segundo % 100);
    std::string r = espanhol ? std::string("el servicio no se intentó: la contingencia está abierta desde las ") + desde
                             : std::string("o serviço não foi tentado: a janela de contingência está aberta desde ") +
                                   desde;
    std::string causa;
    {
        // The lock covers only the copy; the sentence is built outside it.
        std::lock_guard<std::mutex> l(travaCausa);
        causa = causaAbertura;
    }
    if (!causa.empty())
        r += (espanhol ? ", cuando el servicio no respondió (" : ", quando o serviço não respondeu (") + causa + ")";
    r += espanhol ? "; se cierra CONTINGENCIA_ATRASO segundos después de que el servicio responda de nuevo al "
                    "reenvío de los pendientes"
                  : "; ela fecha CONTINGENCIA_ATRASO segundos depois que o serviço responder de novo ao reenvio dos "
                    "pendentes";
    return r;
}

void ControleContingencia::loggerEstimativaContingencia(int segundos) {
    time_t previsto = agoraSegundos() + segundos;
    struct tm local;
    char texto[64] = "";
    // If the conversion fails, texto stays empty and the line is logged without a time.
    if (localtime_r(&previsto, &local)) strftime(texto, sizeof texto, "%d/%m/%Y as %H:%M:%S", &local);
    Logger.loga(Log::APP, Log::INFO, 2, "ControleContingencia::inicioContingencia - Encerramento previsto para: %s",
                texto);
}
