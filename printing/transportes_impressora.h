#ifndef KOVRENA_PRINTING_TRANSPORTES_IMPRESSORA_H
#define KOVRENA_PRINTING_TRANSPORTES_IMPRESSORA_H

class DriverIO;

// The USB and UDP transports the printers use, made in one place so the
// drivers do not depend on how they are built. NULL when not available.
DriverIO* criaTransporteUSB(const char* configuracao);
DriverIO* criaTransporteUDP(const char* configuracao);

#endif
