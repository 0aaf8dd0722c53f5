#ifndef KOVRENA_STANDINS_LIBUSB_SUBSTITUTO_H
#define KOVRENA_STANDINS_LIBUSB_SUBSTITUTO_H

// A libusb-1.0 of our own for the tests: a shared library exporting the
// libusb functions the USB transport calls, over a scripted list of devices.
// A test program linked to it ahead of the system libusb drives its USB
// code against these devices; the product keeps the real library.
//
// Bulk OUT transfers are recorded per device; bulk IN transfers play the
// bytes queued for the device (queued by hand, or answered to a request the
// device sees in what was written); with nothing queued they time out.
// Every function is safe to call from any thread.

#include <stdint.h>

#include <string>
#include <vector>

namespace substituto_usb {

// One interface of the device's first configuration, with one alternate
// setting holding the given endpoints.
struct Interface {
    uint8_t classe = 7;   // 7: printer class
    std::vector<uint8_t> enderecos;   // endpoint addresses (bit 7: IN)
    uint8_t tipo = 2;     // transfer type of every endpoint (2: bulk, 0: control)

    Interface() : enderecos(std::vector<uint8_t>{0x81, 0x02}) {}
    Interface(uint8_t entrada, uint8_t saida) : enderecos(std::vector<uint8_t>{entrada, saida}) {}
};

struct Dispositivo {
    uint16_t vendor = 0;
    uint16_t produto = 0;
    std::vector<Interface> interfaces{Interface()};
    // Faults to play (libusb error codes, 0: none).
    int erroDescritor = 0;       // libusb_get_device_descriptor
    int erroConfiguracao = 0;    // libusb_get_config_descriptor
    int interfaceRecusada = -1;  // libusb_claim_interface of this number fails
    int erroEscrita = 0;         // every bulk OUT fails with this code
    int erroLeitura = 0;         // every bulk IN fails with this code (when nothing is queued)
    // Bytes one bulk OUT takes before timing out; -1: all of them, 0: none
    // (every OUT times out having moved nothing).
    int aceitaPorTransferencia = -1;
};

// Forgets every device, record and counter (call at the start of a test).
void reinicia();
// libusb_init fails with this code from now on (0: succeeds again).
void falhaInit(int codigo);
// Adds a device at the end of the list; its index.
int adiciona(const Dispositivo& d);
// The device leaves: its transfers answer LIBUSB_ERROR_NO_DEVICE.
void desconecta(int indice);

// Bytes the next bulk IN transfers of the device return.
void enfileiraResposta(int indice, const std::string& bytes);
// Whenever the written bytes come to end in pedido, the answer is queued.
void respondeA(int indice, const std::string& pedido, const std::string& resposta);

// Everything written to the device by bulk OUT transfers, in order.
std::string escrito(int indice);
// Bulk OUT transfers made, with the time-out each asked for (ms).
std::vector<unsigned int> timeoutsEscrita(int indice);
int transferenciasEntrada(int indice);

// Contexts made by libusb_init and not yet ended.
int contextosVivos();
// libusb_init calls, and libusb calls that used the default (NULL) context.
int inits();
int usosContextoPadrao();
// Handles open on the device, interfaces claimed and not released, and
// whether automatic kernel-driver detach was asked for.
int abertos(int indice);
int interfacesReivindicadas(int indice);
bool detachAutomatico(int indice);
// Device lists handed out and not yet freed.
int listasVivas();

}  // namespace substituto_usb

#endif
