#ifndef KOVRENA_TRANSMISSION_COMUNICA_CONTINGENCIA_H
#define KOVRENA_TRANSMISSION_COMUNICA_CONTINGENCIA_H

#include <string>

#include "transmission/gerente_comunica.h"

// Communicators that send nothing. The first three answer each document with
// the receipt the service would give for a contingency emission (code 108),
// so that the manager prints it and keeps the document pending; the last
// reports the batch offline so that the manager converts it.
class ComunicaContingenciaNFCe : public GerenteComunica {
public:
    int executa(bool tempoDobrado) override;
    void setGeradorNumeroRandomico(int (*)()) override {}
    bool usaServico() const override { return false; }
};

class ComunicaContingenciaNFSe : public GerenteComunica {
public:
    int executa(bool tempoDobrado) override;
    void setGeradorNumeroRandomico(int (*)()) override {}
    bool usaServico() const override { return false; }
};

class ComunicaKovrenaEmissaoEnvioPYContingencia : public GerenteComunica {
public:
    int executa(bool tempoDobrado) override;
    void setGeradorNumeroRandomico(int (*)()) override {}
    bool usaServico() const override { return false; }
};

class ComunicaBogusOffline : public GerenteComunica {
public:
    int executa(bool tempoDobrado) override;
    void setGeradorNumeroRandomico(int (*)()) override {}
    bool usaServico() const override { return false; }
};

// Pieces of the receipts, apart so that they can be checked alone.
// JSON string contents per RFC 8259 (no surrounding quotes).
std::string escapaJSON(const char* texto);

#endif
