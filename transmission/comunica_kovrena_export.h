#ifndef KOVRENA_TRANSMISSION_COMUNICA_KOVRENA_EXPORT_H
#define KOVRENA_TRANSMISSION_COMUNICA_KOVRENA_EXPORT_H

#include "transmission/gerente_comunica.h"

// CF-e that a SAT or MFE device already dealt with (signed, or refused and
// rebuilt with infStatus), handed to the cloud service's import over SOAP.
//
// Each document travels in its own call under its own company's keys: the
// message carries one document and its digest covers that one. Answer code
// 100 or 109 is an export, 108 asks for contingency, any other is a refusal.
// Exported and all-refused batches give no per-document results besides the
// documents refused before sending. The first call that goes offline stops
// the batch. When some document was exported, every other one gets a result
// with its own outcome (the service's code, or 999 "Erro de comunicação"
// for one that failed or was never sent), so that none of them reads as
// exported.
class ComunicaKovrenaExport : public GerenteComunica {
public:
    ComunicaKovrenaExport() {}
    ~ComunicaKovrenaExport() override {}

    // The flag is not used: the import runs with the plain time-outs.
    int executa(bool tempoDobrado) override;
    std::string recusaEndereco(DocumentoGeral* documento) const override;
    void setGeradorNumeroRandomico(int (*)()) override {}

    // Batch status of an answer code.
    static int statusPorCodigo(int codigo);
};

#endif
