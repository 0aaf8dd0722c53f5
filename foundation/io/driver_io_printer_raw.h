#ifndef KOVRENA_FOUNDATION_IO_DRIVER_IO_PRINTER_RAW_H
#define KOVRENA_FOUNDATION_IO_DRIVER_IO_PRINTER_RAW_H

#include "foundation/io/driver_io.h"

// A device or spool file opened for each write: "IMPRESSORA:path". Nothing is
// ever read back.
class DriverIOPrinterRAW : public DriverIO {
public:
    explicit DriverIOPrinterRAW(const char* configuracao);
    DriverIOPrinterRAW(const DriverIOPrinterRAW&) = delete;
    DriverIOPrinterRAW& operator=(const DriverIOPrinterRAW&) = delete;

    int Inicializa(const char*) override { return 1; }
    int Detecta() override;
    int Configura(const char* configuracao) override;
    // The one write's result: -1 when the write failed (a reader that left
    // included), 0 without a path or when the file does not open.
    int EscreveString(const unsigned char* dados, int tamanho) override;
    int LeString(unsigned char*, int) override { return 0; }
    int recebeResposta(int, int, bool, uint8_t) override { return 0; }
    unsigned char LeByte() override { return 0; }
    int Recebido() override { return 0; }
    void FinalizaTransmissao() override {}
    void LeInfo(void*) override {}
    int AguardaRecebimento(int) override { return 0; }
    int AguardaRecebimento2(int, int, bool, uint8_t) override { return 0; }
    void imprimeBitMap(const unsigned char*, unsigned long) override {}
    unsigned char* getBufferRX() override { return nullptr; }

    // False when a value was refused (the path keeps its old value).
    bool ParserConfiguracao(const char* configuracao);
    int getParametros() const { return 5; }
    const char* impressora() const { return caminho; }

private:
    int abre() const;

    char caminho[128];
};

#endif
