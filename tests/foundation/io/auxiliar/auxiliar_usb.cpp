// Runs the USB transport over the system's libusb (no stand-in): prints what
// opening a printer and listing the devices gave, for the test that shows the
// product's own library finds no device here.
//
//   auxiliar_usb <pasta> <vid:pid>      prints "<Inicializa> <Detecta> <devices listed>"
#include <stdio.h>

#include <string>

#include "foundation/ambiente.h"
#include "foundation/io/driver_io_usb.h"

namespace {

class AmbienteAuxiliar : public Ambiente {
public:
    explicit AmbienteAuxiliar(const char* pasta) : dir(pasta) {
        if (dir.empty() || dir.back() != '/') dir += '/';
    }
    const char* diretorioAplicacao() override { return dir.c_str(); }
private:
    std::string dir;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    static AmbienteAuxiliar ambiente(argv[1]);
    defineAmbiente(&ambiente);
    diretorios().defineAplicacao(argv[1]);
    diretorios().defineBase(argv[1]);
    std::string cfg = std::string("USB:") + argv[2];
    int inicia, detecta;
    {
        DriverIOUSB usb;
        inicia = usb.Inicializa(cfg.c_str());
        detecta = usb.Detecta();
    }
    printf("%d %d %zu\n", inicia, detecta, DriverIOUSB::listaDispositivos().size());
    return 0;
}
