#ifndef KOVRENA_PRINTING_REESCRITA_COMANDOS_H
#define KOVRENA_PRINTING_REESCRITA_COMANDOS_H

#include <stddef.h>

#include "printing/saida_impressora.h"

// Text-mode jobs: the layout's ESC/POS stream rewritten into each maker's
// dialect. Nothing is read past the input.

enum DialetoEscPos {
    DIALETO_COMUM,   // Dimep, Generica, Sweda
    DIALETO_EPSON,   // reset asks for automatic status; shorter feed before a cut
    DIALETO_ELGIN,   // every cut is a full cut after feeding
};

// The whole rewritten job in one write.
void reescreveComum(const unsigned char* entrada, size_t n, DialetoEscPos dialeto, SaidaImpressora& saida);

// Bematech and Daruma: text between two commands goes out in one write and
// every command flushes what is pending, so the waits after large writes
// pace the printer's buffer.

// Bematech firmware at or below this level takes the ESC/Bema forms.
const int VERSAO_BEMATECH_ANTIGA = 122;
// protocolo: in and out, 0 ESC/Bema, 1 ESC/POS, anything else unknown.
void reescreveBematech(const unsigned char* entrada, size_t n, int versaoNumerica, int* protocolo,
                       SaidaImpressora& saida);

void reescreveDaruma(const unsigned char* entrada, size_t n, bool modeloDR700, SaidaImpressora& saida);

// Bematech protocol switches written at destino (room for 4 bytes) instead of
// sent: 4 bytes when the protocol differs (also when unknown), else 0.
int comandoProtocoloEscPos(unsigned char* destino, int* protocolo);
int comandoProtocoloEscBema(unsigned char* destino, int* protocolo);

#endif
