#ifndef KOVRENA_SERVICE_POLITICA_CONTINGENCIA_H
#define KOVRENA_SERVICE_POLITICA_CONTINGENCIA_H

#include <stdint.h>

// What the emission engine does with a document handed in now (not a
// stored one, not a correction) whose pass did not reach the service: one
// table over the document's kind, TIPO_CONTINGENCIA, AUTO_INCREMENTA and
// the code the pass left. The answer table (documents/leitura_resposta.h)
// says which codes open the contingency window; this one says what follows.
enum class AcaoContingencia {
    NADA,                // the pass's own answer stands
    ABRE_JANELA,         // the window opens; the host, told the code, emits again itself
    DESCARTA,            // its record abandoned, a discard of it kept pending
    // Converted to contingency and sent again in this call: under the same
    // number, or under a new one once its record is abandoned (a DE's
    // voiding and cancellation of the old number then kept pending).
    CONTINGENCIA_MESMO_NUMERO,
    CONTINGENCIA_NOVO_NUMERO,
    CONTINGENCIA_RPS,    // an RPS: converted to contingency and sent again
    REENVIA,             // an offline NFC-e: sent again as it is
    // Its record abandoned, converted to a SAT CF-e and sent (with a
    // discard of the NFC-e kept pending when the engine numbers it).
    SAT,
    SAT_COM_DESCARTE,
    // A batch of DEs: each DE becomes pending under its own record (the
    // batch's pending copy when it has none).
    LOTE_DE,
    GUARDA_COPIA,        // a pending copy kept, sent by a later pass
};

AcaoContingencia acaoContingencia(uint32_t tipoDocumento, long tipoContingencia, long autoIncrementa, int codigo);

#endif
