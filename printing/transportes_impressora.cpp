#include "printing/transportes_impressora.h"

#include "foundation/io/driver_io_udp.h"
#include "foundation/io/driver_io_usb.h"

DriverIO* criaTransporteUSB(const char* configuracao) { return new DriverIOUSB(configuracao); }

DriverIO* criaTransporteUDP(const char* configuracao) { return new DriverIOUDP(configuracao); }
