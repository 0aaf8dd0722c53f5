#include <stdlib.h>
#include <string.h>

#include <string>

#include "foundation/io/driver_io.h"
#include "foundation/io/driver_io_serial.h"
#include "foundation/io/driver_io_tcp_cliente_libcurl.h"
#include "foundation/log.h"
#include "printing/bandas_bitmap.h"
#include "printing/driver_impressora_generica.h"
#include "printing/drivers_fabricantes.h"
#include "printing/reescrita_comandos.h"
#include "printing/transportes_impressora.h"

DriverImpressoraEpson::DriverImpressoraEpson() { enderecoRede[0] = '\0'; }

int DriverImpressoraEpson::Inicializa(char* configuracao) {
    Logger.loga(Log::APP, Log::INFO, 2, "DriverImpressoraEpson::Inicializa pcConfig=%s",
                configuracao ? configuracao : "");
    return DriverImpressoraComum::Inicializa(configuracao);
}

DriverIO* DriverImpressoraEpson::criaTransporte(const char* configuracao) {
    if (strstr(configuracao, "SERVIDOR")) return new DriverIOTCPClientLibcurl(configuracao);
    if (strstr(configuracao, "USB")) return criaTransporteUSB(configuracao);
    return new DriverIOSerial(configuracao);
}

void enderecoRedeEpson(const char* configuracao, char* destino) {
    destino[0] = '\0';
    const char* p = configuracao ? strstr(configuracao, "SERVIDOR:") : nullptr;
    if (!p) return;
    p += 9;
    size_t n = 0;
    while (p[n] && p[n] != '|' && p[n] != ',' && n < 20) {
        destino[n] = p[n];
        n++;
    }
    destino[n] = '\0';
}

int DriverImpressoraEpson::preparaFabricante(const char* configuracao) {
    if (strstr(configuracao, "SERVIDOR:")) {
        enderecoRedeEpson(configuracao, enderecoRede);
        Logger.loga(Log::APP, Log::INFO, 2, "DriverImpressoraEpson::Inicializa - EnderecoImpressora=[%s]",
                    enderecoRede);
    }
    return 1;
}

int DriverImpressoraEpson::aguardaExecutarComandos(const char* nome, int vezes, int pausaMS) {
    // The question queues behind what the printer has not taken yet: one
    // that takes nothing more fails the job instead of being asked.
    if (!aguardaEscoar() || !comando({0x1D, 0x72, 0x01})) {
        Logger.loga(Log::APP, Log::ERRO, 2, "DriverImpressoraEpson::%s - aguardando finalizar impressão - erro", nome);
        return 0;
    }
    for (int i = 0; i < vezes && !parando(); i++) {
        int n = aguarda(1, pausaMS / 2);
        // The answer alone, or behind the four automatic status bytes.
        if (n == 1 || n == 5) {
            Logger.loga(Log::APP, Log::INFO, 2, "DriverImpressoraEpson::%s - aguardando finalizar impressão - iTamResp=%d",
                        nome, n);
            break;
        }
        Logger.loga(Log::APP, Log::INFO, 2, "DriverImpressoraEpson::%s - aguardando finalizar impressão", nome);
        pausa(pausaMS / 2);
    }
    return 1;
}

void DriverImpressoraEpson::acionaGuilhotina(int modo) {
    if (modoTexto) return;
    if (modo <= 0) comando({0x1D, 0x56, 0x41, 0x00});
    else comando({0x1D, 0x56, 0x42, 0x00});
}

void DriverImpressoraEpson::acionaGaveta(int pino, int ligado, int desligado) {
    comando({0x1B, 0x70, (unsigned char)byteGaveta(pino), (unsigned char)byteGaveta(ligado),
             (unsigned char)byteGaveta(desligado)});
}

char* DriverImpressoraEpson::modeloImpressora() { return consultaTexto({0x1D, 0x49, 0x43}, 200, 20, 300); }

char* DriverImpressoraEpson::versaoFirmware() { return consultaTexto({0x1D, 0x49, 0x41}, 50, 20, 300); }

char* DriverImpressoraEpson::fabricanteImpressora() { return novoTexto(20, "Epson"); }

bool aplicaStatusRedeEpson(const unsigned char* r, int n, char* status) {
    if (!r || n < 18 || memcmp(r, "EPSON", 5) != 0) return false;
    bool foraDeLinha = false, tampaAberta = false, gaveta = false, erro = false, fimPapel = false;
    unsigned char b15 = r[15], b16 = r[16], b17 = r[17];
    if (!(b15 & 0x83) && (b15 & 0x10)) {
        foraDeLinha = b15 & 0x08;
        tampaAberta = b15 & 0x20;
        gaveta = b15 & 0x04;
    }
    if (!(b16 & 0x97)) erro = b16 & 0x20;
    if (!(b17 & 0x90)) fimPapel = b17 & 0x0C;
    status[1] = '0';
    status[4] = '1';
    status[7] = '0';
    if (!foraDeLinha) status[2] = '1';
    if (fimPapel) status[3] = '1';
    if (erro) status[1] = '1';
    if (tampaAberta) status[5] = '1';
    if (gaveta) status[7] = '1';
    return true;
}

std::atomic<int> DriverImpressoraEpson::portaStatus{DriverImpressoraEpson::PORTA_STATUS_UDP};

char* DriverImpressoraEpson::statusRede() {
    Logger.loga(Log::APP, Log::INFO, 2, "DriverImpressoraEpson::statusImpressora - ini");
    char* status = novoTexto(20, STATUS_IMPRESSORA_PADRAO);
    if (!status) return nullptr;
    std::string cfg = std::string("DESTINO:") + enderecoRede + "|PORTA:" + std::to_string(portaStatus.load());
    DriverIO* udp = criaTransporteUDP(cfg.c_str());
    if (!udp) return status;
    udp->definePrazo(prazo);
    Logger.loga(Log::APP, Log::INFO, 2, "DriverImpressoraEpson::statusImpressora - udp iniciado");
    if (udp->Inicializa(cfg.c_str()) > 0 && udp->Detecta()) {
        const unsigned char pedido[14] = {0x45, 0x50, 0x53, 0x4F, 0x4E, 0x51, 0x03, 0x00,
                                          0x00, 0x10, 0x00, 0x00, 0x00, 0x00};
        if (udp->EscreveString(pedido, sizeof pedido) > 0) {
            int n = udp->recebeResposta(27, 300, false, 0);
            const unsigned char* r = udp->getBufferRX();
            if (n > 0 && r) {
                // Only bytes that arrived are shown or read.
                char linha[160];
                int k = snprintf(linha, sizeof linha, "DriverImpressoraEpson::statusImpressora - udp");
                for (int i = 14; i <= 18 && i < n && k > 0 && (size_t)k < sizeof linha; i++)
                    k += snprintf(linha + k, sizeof linha - (size_t)k, " ptr[%d]=%02x", i, r[i]);
                Logger.loga(Log::APP, Log::INFO, 2, "%s", linha);
                aplicaStatusRedeEpson(r, n, status);
            }
        }
    }
    delete udp;
    return status;
}

char* DriverImpressoraEpson::statusImpressora() {
    if (strlen(enderecoRede) > 6) return statusRede();
    return statusMultiplasPassagens(300, true);
}

void DriverImpressoraEpson::converteComandos(unsigned char* dados, unsigned long* tamanho) {
    reescreveComum(dados, *tamanho, DIALETO_EPSON, *this);
    *tamanho = 0;
}

int DriverImpressoraEpson::converteBitMapEscPos(unsigned char* imagem, int tamanho, int multiplo) {
    int r = tamanho < 0 ? 0 : enviaRaster(imagem, (size_t)tamanho, multiplo, BITMAP_EPSON, *this);
    if (r == 0) Logger.loga(Log::APP, Log::ERRO, 2, "DriverImpressoraEpson::converteBitMapEscPos - bitPixel > 1");
    return r;
}
