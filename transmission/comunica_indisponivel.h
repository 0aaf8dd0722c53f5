#ifndef KOVRENA_TRANSMISSION_COMUNICA_INDISPONIVEL_H
#define KOVRENA_TRANSMISSION_COMUNICA_INDISPONIVEL_H

#include "transmission/gerente_comunica.h"

// Destinations whose clients are not part of this build: the cloud service
// and the fiscal devices. They never claim a success: status 2, code 999,
// no results, and the documents stay as they are.
class ComunicaIndisponivel : public GerenteComunica {
public:
    int executa(bool tempoDobrado) override;
    void setGeradorNumeroRandomico(int (*)()) override {}
    virtual const char* nomeClasse() const = 0;
};

#define KOVRENA_COMUNICA_INDISPONIVEL(Classe) \
    class Classe : public ComunicaIndisponivel { \
    public: \
        const char* nomeClasse() const override { return #Classe; } \
    };

KOVRENA_COMUNICA_INDISPONIVEL(ComunicaKovrena)
KOVRENA_COMUNICA_INDISPONIVEL(ComunicaSAT)
KOVRENA_COMUNICA_INDISPONIVEL(ComunicaMFE)
KOVRENA_COMUNICA_INDISPONIVEL(ComunicaKovrenaExport)
KOVRENA_COMUNICA_INDISPONIVEL(ComunicaKovrenaEmissao)
KOVRENA_COMUNICA_INDISPONIVEL(ComunicaKovrenaEmissaoLote)
KOVRENA_COMUNICA_INDISPONIVEL(ComunicaKovrenaEmissaoEnvioPY)
KOVRENA_COMUNICA_INDISPONIVEL(ComunicaKovrenaEvento)
KOVRENA_COMUNICA_INDISPONIVEL(ComunicaKovrenaEventoLote)
KOVRENA_COMUNICA_INDISPONIVEL(ComunicaKovrenaConsulta)
KOVRENA_COMUNICA_INDISPONIVEL(ComunicaKovrenaConsultaKovrena)

#undef KOVRENA_COMUNICA_INDISPONIVEL

#endif
