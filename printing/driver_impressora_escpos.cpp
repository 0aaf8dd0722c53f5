// Dimep, Elgin and Sweda: ESC/POS with their own cuts, waits and status readings.
#include <stdlib.h>
#include <string.h>

#include "printing/bandas_bitmap.h"
#include "printing/driver_impressora_generica.h"
#include "printing/drivers_fabricantes.h"
#include "printing/reescrita_comandos.h"

namespace {

void gaveta(DriverImpressoraComum* d, int pino, int ligado, int desligado) {
    const unsigned char c[] = {0x1B, 0x70, (unsigned char)byteGaveta(pino), (unsigned char)byteGaveta(ligado),
                               (unsigned char)byteGaveta(desligado)};
    d->envia(c, sizeof c);
}

}  // namespace

// ---------------------------------------------------------------- Dimep

void DriverImpressoraDimep::acionaGuilhotina(int modo) {
    if (modoTexto) return;
    comando({0x1B, (unsigned char)(modo <= 0 ? 0x69 : 0x6D)});
    pausa(100);
}

void DriverImpressoraDimep::acionaGaveta(int pino, int ligado, int desligado) { gaveta(this, pino, ligado, desligado); }

char* DriverImpressoraDimep::modeloImpressora() { return consultaTexto({0x1D, 0x49, 0x43}, 200, 20, 100); }

char* DriverImpressoraDimep::versaoFirmware() { return consultaTexto({0x1D, 0x49, 0x41}, 200, 20, 100); }

char* DriverImpressoraDimep::fabricanteImpressora() { return novoTexto(200, "Dimep"); }

char* DriverImpressoraDimep::statusImpressora() { return statusPassagemUnica(100, true); }

void DriverImpressoraDimep::converteComandos(unsigned char* dados, unsigned long* tamanho) {
    reescreveComum(dados, *tamanho, DIALETO_COMUM, *this);
    *tamanho = 0;
}

int DriverImpressoraDimep::converteBitMapEscPos(unsigned char* imagem, int tamanho, int multiplo) {
    if (tamanho < 0) return 0;
    return enviaBandas(imagem, (size_t)tamanho, multiplo, BITMAP_DIMEP, *this);
}

// ---------------------------------------------------------------- Elgin

void DriverImpressoraElgin::acionaGuilhotina(int modo) {
    if (modoTexto) return;
    if (modo <= 0) comando({0x1D, 0x56, 0x41, 0x00});
    else comando({0x1D, 0x56, 0x42, 0x00});
}

void DriverImpressoraElgin::acionaGaveta(int pino, int ligado, int desligado) { gaveta(this, pino, ligado, desligado); }

char* DriverImpressoraElgin::modeloImpressora() { return consultaTexto({0x1D, 0x49, 0x43}, 200, 20, 100); }

char* DriverImpressoraElgin::versaoFirmware() { return consultaTexto({0x1D, 0x49, 0x41}, 200, 20, 100); }

char* DriverImpressoraElgin::fabricanteImpressora() { return novoTexto(200, "Elgin"); }

char* DriverImpressoraElgin::statusImpressora() { return statusPassagemUnica(100, false); }

void DriverImpressoraElgin::converteComandos(unsigned char* dados, unsigned long* tamanho) {
    reescreveComum(dados, *tamanho, DIALETO_ELGIN, *this);
    *tamanho = 0;
}

int DriverImpressoraElgin::converteBitMapEscPos(unsigned char* imagem, int tamanho, int multiplo) {
    if (tamanho < 0) return 0;
    return enviaBandas(imagem, (size_t)tamanho, multiplo, BITMAP_ELGIN, *this);
}

// ---------------------------------------------------------------- Sweda

DriverImpressoraSweda::DriverImpressoraSweda() : modoEscBema(0) {}

int DriverImpressoraSweda::preparaFabricante(const char*) {
    // The ESC/Bema-type models answer a bare six-character name.
    char* m = modeloImpressora();
    modoEscBema = (m && strlen(m) == 6 && m[0] == 'S') ? 1 : 0;
    free(m);
    return 1;
}

void DriverImpressoraSweda::acionaGuilhotina(int modo) {
    if (modoTexto) return;
    if (modoEscBema) comando({0x1B, (unsigned char)(modo <= 0 ? 0x69 : 0x6D)});
    else comando({0x1D, 0x56, (unsigned char)(modo <= 0 ? 0x30 : 0x31), 0x00});
    pausa(200);
}

void DriverImpressoraSweda::acionaGaveta(int pino, int ligado, int desligado) { gaveta(this, pino, ligado, desligado); }

char* DriverImpressoraSweda::modeloImpressora() {
    char* r = novoTexto(200);
    if (!r) return nullptr;
    pausa(20);
    comando({0x1B, 0x40});
    pausa(100);
    if (comando({0x1D, 0x49, 0x43})) copiaResposta(r, 200, aguarda(20, 100, true, 0));
    pausa(100);
    return r;
}

char* DriverImpressoraSweda::versaoFirmware() {
    char* r = novoTexto(200);
    if (!r) return nullptr;
    if (comando({0x1D, 0x49, 0x41})) copiaResposta(r, 200, aguarda(20, 100, true, 0));
    pausa(100);
    return r;
}

char* DriverImpressoraSweda::fabricanteImpressora() { return novoTexto(200, "Sweda"); }

char* DriverImpressoraSweda::statusImpressora() {
    char* s = statusPassagemUnica(100, true);
    pausa(100);
    return s;
}

void DriverImpressoraSweda::converteComandos(unsigned char* dados, unsigned long* tamanho) {
    reescreveComum(dados, *tamanho, DIALETO_COMUM, *this);
    *tamanho = 0;
}

int DriverImpressoraSweda::converteBitMapEscPos(unsigned char* imagem, int tamanho, int multiplo) {
    if (tamanho < 0) return 0;
    if (modoEscBema) return enviaBandas(imagem, (size_t)tamanho, multiplo, BITMAP_SWEDA, *this);
    return enviaRaster(imagem, (size_t)tamanho, multiplo, BITMAP_SWEDA, *this);
}
