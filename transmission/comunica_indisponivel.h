#ifndef KOVRENA_TRANSMISSION_COMUNICA_INDISPONIVEL_H
#define KOVRENA_TRANSMISSION_COMUNICA_INDISPONIVEL_H

#include "transmission/comunica_kovrena.h"
#include "transmission/comunica_kovrena_json.h"
#include "transmission/gerente_comunica.h"

// Destinations whose clients are not part of this build: the cloud CF-e
// export. They never claim a success: status 2, code 999, no results, and
// the documents stay as they are.
class ComunicaIndisponivel : public GerenteComunica {
public:
    int executa(bool tempoDobrado) override;
    void setGeradorNumeroRandomico(int (*)()) override {}
    virtual const char* nomeClasse() const = 0;
};

#define KOVRENA_COMUNICA_INDISPONIVEL(Classe, servico) \
    class Classe : public ComunicaIndisponivel { \
    public: \
        const char* nomeClasse() const override { return #Classe; } \
        bool usaServico() const override { return servico; } \
    };

KOVRENA_COMUNICA_INDISPONIVEL(ComunicaKovrenaExport, true)

#undef KOVRENA_COMUNICA_INDISPONIVEL

#endif
