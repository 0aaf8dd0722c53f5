#ifndef KOVRENA_FOUNDATION_DATAHORA_H
#define KOVRENA_FOUNDATION_DATAHORA_H

#include <stdint.h>
#include <time.h>

struct DataBin {
    int dia;
    int mes;
    int ano;
};

struct HoraBin {
    int hora;
    int minuto;
    int segundo;
};

// A local date and time. fuso has two readings: from the clock it is local
// hour minus UTC hour (-3 in Brazil); parsed from a text it is the offset's
// hours without sign (3 for "-03:00"). ano == 0 means undefined.
struct DataHora {
    DataBin data;
    HoraBin hora;
    int8_t fuso;
};

class Relogio {
public:
    Relogio();
    bool definido() const;
    void set(DataHora* valor);
    void set(char* texto);
    void set(char* texto, int horas);
    void set(int segundos);
    void atual();
    time_t segundos();
    int getFuso() const;
    // 1: dd/mm/yyyy hh:mm:ss; 2: yyyymmddhhmmss; other: yyyy-mm-ddThh:mm:ss-hh:00.
    // The text lives in the object until its next formata.
    char* formata(int tipo);
    const DataHora& valor() const { return dataHora; }

    bool operator<(Relogio outro) const;
    bool operator<=(Relogio outro) const;
    bool operator>(Relogio outro) const;
    bool operator>=(Relogio outro) const;
    bool operator==(Relogio outro) const;
    bool operator!=(Relogio outro) const;

private:
    char texto[64];
    DataHora dataHora;
};

// Field-by-field comparison (ano, mes, dia, hora, minuto, segundo); fuso ignored.
bool operator<(const DataHora& a, const DataHora& b);
bool operator<=(const DataHora& a, const DataHora& b);
bool operator>(const DataHora& a, const DataHora& b);
bool operator>=(const DataHora& a, const DataHora& b);
bool operator==(const DataHora& a, const DataHora& b);
bool operator!=(const DataHora& a, const DataHora& b);

extern const int DiasMes[12];

int StrParaDataHora(char* texto, DataHora* valor);
time_t LeDataHoraRelogio(DataHora* valor);
time_t LeDataHoraSegundos(DataHora* valor, time_t segundos);
time_t LeSegundosDataHora(DataHora* valor);
time_t DataHoraParaSegundos(DataBin* data, HoraBin* hora);
int CompararDataHora(DataHora* a, DataHora* b);   // 1: a earlier; -1: later; 0: equal
int ConsisteData(DataBin* data);
int ConsisteHora(HoraBin* hora);

// Texts in a buffer of the calling thread, valid until the same function is
// called again on that thread.
char* DataHoraToStr(DataHora* valor);
char* DataHoraToStrAAAAMMDD(DataHora* valor);
char* DataSomaDias(char* data, int dias);
char* DataSomaMinutos(char* dataHora, int minutos);
char* TimestampAtual();

void DatePlusDays(struct tm* t, int dias);
void DatePlusMinutes(struct tm* t, int minutos);
int offsetUTC();
struct tm* localtime_threadsafe(time_t* segundos);   // heap copy; caller frees

// Kept from the old module.
int LeDataRelogio(DataBin* data);
int LeHoraRelogio(HoraBin* hora);
DataBin NumParaDataBin(long n);
HoraBin NumParaHoraBin(long n);
long hhmmss2segundos(long n);
char* DataHoraAtualString(char* buffer);

#endif
