// A transport configuration string (from the printer channel setting) read
// by the transports that do not open anything while parsing: values land in
// their fields whole or not at all.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "foundation/io/driver_io_serial.h"
#include "foundation/io/driver_io_tcp_cliente.h"
#include "foundation/io/driver_io_usb.h"
#include "fuzz_suporte.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string texto = comoTexto(dados, tamanho);
    // Kept for the whole run (large objects); never closed, never opened.
    static DriverIOTCPClient* tcp = new DriverIOTCPClient();
    static DriverIOSerial* serial = new DriverIOSerial();
    static DriverIOUSB* usb = new DriverIOUSB();

    tcp->ParserConfiguracao(texto.c_str());
    EXIGE(strlen(tcp->endereco()) < 20 && strlen(tcp->nomeServidor()) < 200);
    EXIGE(tcp->porta()[0] == '\0' || portaValida(tcp->porta()) > 0);

    serial->ParserConfiguracao(texto.c_str());
    EXIGE(strlen(serial->porta()) < 15 && strlen(serial->baud()) < 15);

    usb->ParserConfiguracao(texto.c_str());
    EXIGE(usb->vendor() >= 0 && usb->vendor() <= 0xffff);
    EXIGE(usb->produto() >= 0 && usb->produto() <= 0xffff);
    EXIGE(strlen(usb->baud()) < 15);
    return 0;
}
