// Date and time texts: the parsers take any text, and a consistent date and
// time written out reads back to itself. The first line is the text, the
// second an amount of days or minutes.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "foundation/datahora.h"
#include "fuzz_suporte.h"

namespace {

bool mesmoInstante(const DataHora& a, const DataHora& b) {
    return a.data.ano == b.data.ano && a.data.mes == b.data.mes && a.data.dia == b.data.dia &&
           a.hora.hora == b.hora.hora && a.hora.minuto == b.hora.minuto && a.hora.segundo == b.hora.segundo;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    // One fixed zone: no daylight-saving gap makes a round trip ambiguous.
    static bool fuso = (setenv("TZ", "UTC", 1), tzset(), true);
    (void)fuso;
    std::string texto = comoTexto(dados, tamanho);
    size_t quebra = texto.find('\n');
    std::string primeiro = texto.substr(0, quebra);
    int quantidade = quebra == std::string::npos ? 0 : atoi(texto.c_str() + quebra + 1) % 10000000;

    DataHora dh;
    memset(&dh, 0, sizeof dh);
    std::string copia = primeiro;
    StrParaDataHora(&copia[0], &dh);
    EXIGE(strlen(DataHoraToStr(&dh)) < 80);
    EXIGE(strlen(DataHoraToStrAAAAMMDD(&dh)) < 80);

    copia = primeiro;
    EXIGE(strlen(DataSomaDias(&copia[0], quantidade)) < 80);
    copia = primeiro;
    EXIGE(strlen(DataSomaMinutos(&copia[0], quantidade)) < 80);

    Relogio r;
    copia = primeiro;
    r.set(&copia[0]);
    for (int tipo = 1; tipo <= 3; tipo++) EXIGE(strlen(r.formata(tipo)) < 64);
    copia = primeiro;
    r.set(&copia[0], quantidade % 1000);
    (void)r.segundos();

    // A consistent value of the years fiscal documents use, written out,
    // reads back to itself in both text forms.
    if (dh.data.ano >= 1900 && dh.data.ano <= 9999 && ConsisteData(&dh.data) && ConsisteHora(&dh.hora)) {
        Relogio s;
        s.set(&dh);
        std::string compacto = s.formata(2);
        DataHora lido;
        memset(&lido, 0, sizeof lido);
        StrParaDataHora(&compacto[0], &lido);
        EXIGE(mesmoInstante(lido, dh));

        std::string iso = s.formata(3);
        memset(&lido, 0, sizeof lido);
        StrParaDataHora(&iso[0], &lido);
        EXIGE(mesmoInstante(lido, dh));

        // Adding nothing changes nothing, for dates of the calendar
        // (ConsisteData takes any 29 February of a year divisible by 4).
        int a = dh.data.ano;
        bool bissexto = a % 4 == 0 && (a % 100 != 0 || a % 400 == 0);
        if (dh.data.mes != 2 || dh.data.dia != 29 || bissexto) {
            std::string data = DataHoraToStrAAAAMMDD(&dh);
            EXIGE(std::string(DataSomaDias(&data[0], 0)) == data);
            EXIGE(std::string(DataSomaMinutos(&compacto[0], 0)) == compacto);
        }
    }
    return 0;
}
