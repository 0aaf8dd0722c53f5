#ifndef KOVRENA_TRANSMISSION_COMUNICA_INDISPONIVEL_H
#define KOVRENA_TRANSMISSION_COMUNICA_INDISPONIVEL_H

#include "transmission/comunica_kovrena.h"
#include "transmission/gerente_comunica.h"

// Destinations whose clients are not part of this build: the cloud service.
// They never claim a success: status 2, code 999, no results, and the documents stay as they are.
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

KOVRENA_COMUNICA_INDISPONIVEL(ComunicaKovrenaEmissao, true)
KOVRENA_COMUNICA_INDISPONIVEL(ComunicaKovrenaEmissaoLote, true)
KOVRENA_COMUNICA_INDISPONIVEL(ComunicaKovrenaEmissaoEnvioPY, true)
KOVRENA_COMUNICA_INDISPONIVEL(ComunicaKovrenaEvento, true)
KOVRENA_COMUNICA_INDISPONIVEL(ComunicaKovrenaEventoLote, true)
KOVRENA_COMUNICA_INDISPONIVEL(ComunicaKovrenaConsulta, true)
KOVRENA_COMUNICA_INDISPONIVEL(ComunicaKovrenaConsultaKovrena, true)

#undef KOVRENA_COMUNICA_INDISPONIVEL

#endif
