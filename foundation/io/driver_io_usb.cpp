#include "foundation/io/driver_io_usb.h"

#include <libusb.h>
#include <string.h>

#include "foundation/log.h"
#include "foundation/threads.h"

namespace {

const int TENTATIVAS_ESCRITA = 50;
const unsigned int TIMEOUT_ESCRITA_MS = 1000;
const unsigned int TIMEOUT_LEITURA_MS = 30;
const int CLASSE_IMPRESSORA = 7;

}  // namespace

DriverIOUSB::DriverIOUSB(const char*)
    : DriverIOComBuffer(buffer, TAMANHO_BUFFER, "DriverIOUSB"), contexto(nullptr), handle(nullptr), nInterfaces(0),
      epIn(0), epOut(0), posicao(0), idVendor(0), idProduto(0), usbDado(false), configuracaoRecusada(false) {
    baudTexto[0] = '\0';
    const int64_t padrao[5] = {-1, 0, 0, 5, 5};
    memcpy(timeout, padrao, sizeof timeout);
    memset(buffer, 0, sizeof buffer);
}

DriverIOUSB::~DriverIOUSB() {
    FinalizaConexao();
}

bool DriverIOUSB::ParserConfiguracao(const char* configuracao) {
    const CampoConfiguracao campos[] = {
        {"USB", CampoConfiguracao::USB, &idVendor, &idProduto, 0, true},
        {"BAUD", CampoConfiguracao::TEXTO, baudTexto, nullptr, 14, false},
        {"TIMEOUT", CampoConfiguracao::TIMEOUT, timeout, nullptr, 0, false},
        {"MODELO", CampoConfiguracao::IGNORADO, nullptr, nullptr, 0, false},
    };
    ResultadoConfiguracao r = interpretaConfiguracao(configuracao, campos, sizeof campos / sizeof campos[0], 127);
    configuracaoRecusada = r.recusado;
    if (r.reabre && !r.recusado) usbDado = true;
    return r.reabre && !r.recusado;
}

int DriverIOUSB::Inicializa(const char* configuracao) {
    Logger.loga(Log::APP, Log::INFO, 2, "DriverIOUSB::Inicializa - ini");
    if (!configuracao) return 0;
    Logger.loga(Log::APP, Log::INFO, 2, "DriverIOUSB::Inicializa - pcConfig=%s", configuracao);
    if (Configura(configuracao) <= 0) return 0;
    Logger.loga(Log::APP, Log::INFO, 2, "DriverIOUSB::Inicializa - fim");
    return 1;
}

int DriverIOUSB::Detecta() {
    if (handle) return 1;
    Logger.loga(Log::APP, Log::ERRO, 2, "DriverIOUSB::Detecta=0");
    return 0;
}

void DriverIOUSB::limpaBuffer() {
    memset(buffer, 0, (size_t)iBufferIdx);
    iBufferIdx = 0;
    posicao = 0;
}

void DriverIOUSB::fechaDispositivo() {
    if (handle) libusb_close(handle);
    handle = nullptr;
    if (contexto) libusb_exit(contexto);
    contexto = nullptr;
    nInterfaces = 0;
    epIn = epOut = 0;
}

int DriverIOUSB::Configura(const char* configuracao) {
    Logger.loga(Log::APP, Log::INFO, 2, "DriverIOUSB::Configura - ini");
    if (!configuracao) return 0;
    bool reabre = ParserConfiguracao(configuracao);
    if (configuracaoRecusada) {
        // A refused id would otherwise leave the previous device answering.
        if (handle) FinalizaConexao();
        return 0;
    }
    if (reabre) {
        if (handle) FinalizaConexao();
        limpaBuffer();

        if (libusb_init(&contexto) != 0) {
            contexto = nullptr;
            Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOUSB::Configura - Não foi possível inicializar o contexto");
            return 0;
        }
        Logger.loga(Log::APP, Log::INFO, 2, "DriverIOUSB::Configura - Inicializando vid=%d pid=%d", idVendor, idProduto);
        handle = libusb_open_device_with_vid_pid(contexto, (uint16_t)idVendor, (uint16_t)idProduto);
        if (!handle) {
            fechaDispositivo();
        } else {
            libusb_device* dispositivo = libusb_get_device(handle);
            struct libusb_device_descriptor desc;
            struct libusb_config_descriptor* config = nullptr;
            if (libusb_get_device_descriptor(dispositivo, &desc) != 0) {
                fechaDispositivo();
                Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOUSB::Configura - Não foi possível obter device descriptor");
                return 0;
            }
            if (libusb_get_config_descriptor(dispositivo, 0, &config) != 0 || !config) {
                fechaDispositivo();
                Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOUSB::Configura - Não foi possível obter config descriptor");
                return 0;
            }
            nInterfaces = config->bNumInterfaces;
            if (nInterfaces == 0) {
                libusb_free_config_descriptor(config);
                fechaDispositivo();
                Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOUSB::Configura - nb_ifaces=0");
                return 0;
            }
            int primeira = config->interface[0].num_altsetting > 0
                               ? config->interface[0].altsetting[0].bInterfaceNumber : 0;
            Logger.loga(Log::APP, Log::INFO, 2, "DriverIOUSB::Configura - nb_ifaces=%d first_iface=%d", nInterfaces,
                        primeira);
            bool impressora = false;
            for (int i = 0; i < nInterfaces; i++) {
                const libusb_interface& itf = config->interface[i];
                for (int a = 0; a < itf.num_altsetting; a++) {
                    const libusb_interface_descriptor& alt = itf.altsetting[a];
                    if (alt.bInterfaceClass == CLASSE_IMPRESSORA) impressora = true;
                    for (int e = 0; e < alt.bNumEndpoints; e++) {
                        const libusb_endpoint_descriptor& ep = alt.endpoint[e];
                        if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_CONTROL) continue;
                        if (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) {
                            if (epIn == 0) epIn = ep.bEndpointAddress;
                        } else if (epOut == 0) {
                            epOut = ep.bEndpointAddress;
                        }
                    }
                }
            }
            libusb_free_config_descriptor(config);
            if (!impressora) {
                fechaDispositivo();
                Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOUSB::Configura - dispositivo não é uma impressora");
                return 0;
            }

            libusb_set_auto_detach_kernel_driver(handle, 1);
            for (int i = 0; i < nInterfaces; i++) {
                if (libusb_claim_interface(handle, i) != 0) {
                    for (int k = 0; k < i; k++) libusb_release_interface(handle, k);
                    fechaDispositivo();
                    Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOUSB::Configura - libusb_claim_interface error");
                    return 0;
                }
                AguardaMS(100);
            }

            static const unsigned char inicializa[2] = {0x1B, 0x40};
            if (EscreveString(inicializa, 2) <= 0)
                Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOUSB::Configura - não conseguiu escrever os primeiros bytes");
        }
    }
    if (handle) return 1;
    Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOUSB::Configura - Nao foi possivel abrir a USB");
    return 0;
}

int DriverIOUSB::SincronizaBuffer(int) {
    if (!handle || !epIn) return 0;
    bool chegou = false;
    while (iBufferIdx < capacidadeRX) {
        int lidos = 0;
        int r = libusb_bulk_transfer(handle, epIn, buffer + iBufferIdx, capacidadeRX - iBufferIdx, &lidos,
                                     TIMEOUT_LEITURA_MS);
        Logger.loga(Log::APP, Log::INFO, 3, "DriverIOUSB::SincronizaBuffer - numeroBytesLidos=%d", lidos);
        if (lidos > 0) {
            iBufferIdx += lidos;
            chegou = true;
        }
        if (r != 0 && r != LIBUSB_ERROR_TIMEOUT) {
            Logger.loga(Log::APP, Log::ERRO, 2, "DriverIOUSB::SincronizaBuffer - error=%d %s", r, libusb_strerror(r));
            // The device left: nothing will come back, the owner opens again.
            if (r == LIBUSB_ERROR_NO_DEVICE) FinalizaConexao();
            break;
        }
        if (lidos <= 0) break;
    }
    return chegou ? 1 : 0;
}

int DriverIOUSB::Recebido() {
    SincronizaBuffer(0);
    int n = iBufferIdx - posicao;
    Logger.loga(Log::APP, Log::INFO, 3, "DriverIOUSB::Recebido - tam=%d", n);
    return n;
}

int DriverIOUSB::LeString(unsigned char* destino, int maximo) {
    int disponivel = Recebido();
    if (maximo < 1 || disponivel < 1) return 0;
    int n = maximo < disponivel ? maximo : disponivel;
    if (destino) memcpy(destino, buffer + posicao, (size_t)n);
    posicao += n;
    if (posicao >= iBufferIdx) limpaBuffer();
    return n;
}

unsigned char DriverIOUSB::LeByte() {
    if (Recebido() < 1) return 0;
    unsigned char c = buffer[posicao];
    buffer[posicao] = 0;
    posicao++;
    if (posicao >= iBufferIdx) limpaBuffer();
    return c;
}

int DriverIOUSB::EscreveString(const unsigned char* dados, int tamanho) {
    if (!dados || tamanho < 1) return 0;
    if (!handle) return -1;
    for (int i = 0; i < 64 && SincronizaBuffer(0) > 0; i++) limpaBuffer();
    limpaBuffer();
    if (!handle) return -1;
    logaEscrita(dados, tamanho);

    int enviados = 0;
    int tentativas = TENTATIVAS_ESCRITA;
    while (enviados < tamanho && tentativas > 0) {
        int escritos = 0;
        int r = libusb_bulk_transfer(handle, epOut, const_cast<unsigned char*>(dados + enviados), tamanho - enviados,
                                     &escritos, TIMEOUT_ESCRITA_MS);
        if (r == LIBUSB_ERROR_NO_DEVICE) {
            Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOUSB::EscreveString - WriteFile error=%d %s", r,
                        libusb_strerror(r));
            FinalizaConexao();
            return -1;
        }
        if (r != 0 && r != LIBUSB_ERROR_TIMEOUT) {
            Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOUSB::EscreveString - WriteFile error=%d %s", r,
                        libusb_strerror(r));
            tentativas--;
            AguardaMS(200);
            continue;
        }
        if (escritos > 0) enviados += escritos;
        Logger.loga(Log::APP, Log::INFO, 0, "DriverIOUSB::EscreveString - numeroBytesEscritos=%d", escritos);
        if (enviados < tamanho) {
            AguardaMS(50);
            if (escritos <= 0) tentativas--;
        }
    }
    AguardaMS(50);
    if (enviados < tamanho)
        Logger.loga(Log::APP, Log::ERRO, 0, "DriverIOUSB::EscreveString - WriteFile error totalEnviado < iTamanho");
    return enviados;
}

void DriverIOUSB::FinalizaConexao() {
    Logger.loga(Log::APP, Log::INFO, 2, "DriverIOUSB::FinalizaConexao - ini");
    Logger.loga(Log::APP, Log::INFO, 2, "DriverIOUSB::FinalizaConexao - handle=%d", handle ? 1 : 0);
    if (!handle) {
        Logger.loga(Log::APP, Log::ERRO, 2, "DriverIOUSB::FinalizaConexao - erro");
        return;
    }
    for (int i = 0; i < nInterfaces; i++) libusb_release_interface(handle, i);
    fechaDispositivo();
    Logger.loga(Log::APP, Log::INFO, 2, "DriverIOUSB::FinalizaConexao - libusb_close");
}

std::vector<IdUSB> DriverIOUSB::listaDispositivos() {
    std::vector<IdUSB> ids;
    libusb_context* ctx = nullptr;
    if (libusb_init(&ctx) != 0) return ids;
    libusb_device** lista = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &lista);
    if (n < 0 || !lista) {
        libusb_exit(ctx);
        return ids;
    }
    for (ssize_t i = 0; i < n; i++) {
        struct libusb_device_descriptor desc;
        if (libusb_get_device_descriptor(lista[i], &desc) != 0) break;
        ids.push_back(IdUSB{desc.idVendor, desc.idProduct});
    }
    libusb_free_device_list(lista, 1);
    libusb_exit(ctx);
    return ids;
}
