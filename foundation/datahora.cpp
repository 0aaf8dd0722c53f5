/*
 * Converts dates and times between text, calendar fields and epoch seconds, and does date
 * arithmetic in the machine's local time zone. The current time enters through agoraSegundos and
 * reaches the clock readers by way of LeDataHoraSegundos, while the way back to seconds goes
 * through mktime. Relogio holds one DataHora and leaves parsing, clock reading and conversion to
 * the free functions. Year 0 marks an undefined value, and a failed conversion to seconds gives 0,
 * so callers must test for those rather than for an error code.
 */
#include "foundation/datahora.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/ambiente.h"
#include "foundation/apos_fork.h"

// February holds 29 here; ConsisteData then uses the year to turn that day down outside leap
// years.
const int DiasMes[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

namespace {

pthread_mutex_t mutexLocaltime = PTHREAD_MUTEX_INITIALIZER;
// A fork copies the mutex in its current state. If another thread held it, it would stay locked in
// the child and localtime_threadsafe would wait there forever, so static initialization hands it
// to the fork helper.
[[maybe_unused]] const bool localtimeRefeitoNoFilho = recriaSempreNoFilho(mutexLocaltime);

// Reads one numeric field: skips non-digits (never past the end), then takes
// up to `largura` characters and converts their leading digits.
int leCampo(const char*& p, const char* fim, int largura) {
    while (p < fim && (*p < '0' || *p > '9')) p++;
    // A field missing at the end of the text reads as 0, so "2024-01-15 10" yields 10:00:00.
    if (p >= fim) return 0;
    // The field's width is taken whole (bounded by the end); its leading
    // digits give the value, like atoi of the copied characters.
    int v = 0;
    // Cleared for good at the first non-digit: "5:30" with width 2 gives 5 and still consumes the
    // colon, leaving p at "30".
    bool digitos = true;
    int i = 0;
    for (; i < largura && p + i < fim; i++) {
        char c = p[i];
        if (c < '0' || c > '9') digitos = false;
        if (digitos) v = v * 10 + (c - '0');
    }
    p += i;
    return v;
}

void leHora(const char*& p, const char* fim, DataHora* valor) {
    valor->hora.hora = leCampo(p, fim, 2);
    valor->hora.minuto = leCampo(p, fim, 2);
    valor->hora.segundo = leCampo(p, fim, 2);
}

// Local broken-down time of an instant, thread-safe.
bool tempoLocal(time_t segundos, struct tm* saida) {
    return localtime_r(&segundos, saida) != nullptr;
}

// Subtracts the hour fields and wraps the result when the two calendar days differ: 22h local
// against 1h UTC gives 21, which becomes -3.
int fusoDe(time_t segundos, const struct tm& local) {
    struct tm utc;
    if (!gmtime_r(&segundos, &utc)) return 0;
    int f = local.tm_hour - utc.tm_hour;
    if (f < -12) f += 24;
    if (f > 12) f -= 24;
    return f;
}

// Goes from the most significant field to the least, so the first difference decides. The values
// are compared as stored, without normalizing or validating them.
int comparaCampos(const DataHora& a, const DataHora& b) {
    const int va[6] = {a.data.ano, a.data.mes, a.data.dia, a.hora.hora, a.hora.minuto, a.hora.segundo};
    const int vb[6] = {b.data.ano, b.data.mes, b.data.dia, b.hora.hora, b.hora.minuto, b.hora.segundo};
    for (int i = 0; i < 6; i++) {
        if (va[i] != vb[i]) return va[i] < vb[i] ? -1 : 1;
    }
    return 0;
}

// Stops at the first non-digit, the terminating NUL included, so a short text is not read past its
// end. On failure *v holds only a partial value.
bool leDigitos(const char* texto, int n, int* v) {
    *v = 0;
    if (!texto) return false;
    for (int i = 0; i < n; i++) {
        if (texto[i] < '0' || texto[i] > '9') return false;
        *v = *v * 10 + (texto[i] - '0');
    }
    return true;
}

}  // namespace

// --- DataHora operators

bool operator<(const DataHora& a, const DataHora& b) { return comparaCampos(a, b) < 0; }
bool operator<=(const DataHora& a, const DataHora& b) { return comparaCampos(a, b) <= 0; }
bool operator>(const DataHora& a, const DataHora& b) { return comparaCampos(a, b) > 0; }
bool operator>=(const DataHora& a, const DataHora& b) { return comparaCampos(a, b) >= 0; }
bool operator==(const DataHora& a, const DataHora& b) { return comparaCampos(a, b) == 0; }
bool operator!=(const DataHora& a, const DataHora& b) { return comparaCampos(a, b) != 0; }

// --- Relogio

Relogio::Relogio() {
    memset(texto, 0, sizeof(texto));
    memset(&dataHora, 0, sizeof(dataHora));
}

bool Relogio::definido() const { return dataHora.data.ano != 0; }

// A null pointer keeps the current value.
void Relogio::set(DataHora* valor) {
    if (valor) dataHora = *valor;
}

void Relogio::set(char* t) {
    DataHora v;
    // StrParaDataHora leaves fields untouched when the text is too short, so parsing into a zeroed
    // copy makes such a text undefined instead of mixing it with the old value.
    memset(&v, 0, sizeof(v));
    StrParaDataHora(t, &v);
    dataHora = v;
}

void Relogio::set(char* t, int horas) {
    // With no shift, any layout StrParaDataHora reads is accepted; a shift needs 14 leading
    // digits. The shifted text carries no offset, so fuso ends up 0.
    if (horas == 0) {
        set(t);
        return;
    }
    // Not 14 digits: DataSomaMinutos gives "" and the value becomes undefined.
    char* r = DataSomaMinutos(t, horas * 60);
    char copia[32];
    snprintf(copia, sizeof(copia), "%s", r);
    set(copia);
}

void Relogio::set(int segundos) {
    LeDataHoraSegundos(&dataHora, (time_t)segundos);
}

void Relogio::atual() {
    LeDataHoraRelogio(&dataHora);
}

time_t Relogio::segundos() {
    // 0 stands both for an undefined value and for a conversion that failed.
    if (!definido()) return 0;
    return DataHoraParaSegundos(&dataHora.data, &dataHora.hora);
}

int Relogio::getFuso() const { return dataHora.fuso; }

char* Relogio::formata(int tipo) {
    const DataHora& d = dataHora;
    if (tipo == 1) {
        snprintf(texto, sizeof(texto), "%02d/%02d/%04d %02d:%02d:%02d", d.data.dia, d.data.mes, d.data.ano,
                 d.hora.hora, d.hora.minuto, d.hora.segundo);
    } else if (tipo == 2) {
        snprintf(texto, sizeof(texto), "%04d%02d%02d%02d%02d%02d", d.data.ano, d.data.mes, d.data.dia,
                 d.hora.hora, d.hora.minuto, d.hora.segundo);
    } else {
        // Dropping the sign joins both readings of fuso: -3 from the clock and 3 from a text both
        // print as -03:00. Above 12 hours the machine's current offset is used instead.
        int fuso = abs((int)d.fuso);
        if (fuso > 12) fuso = offsetUTC();
        snprintf(texto, sizeof(texto), "%04d-%02d-%02dT%02d:%02d:%02d-%02d:00", d.data.ano, d.data.mes, d.data.dia,
                 d.hora.hora, d.hora.minuto, d.hora.segundo, fuso);
    }
    return texto;
}

bool Relogio::operator<(Relogio outro) const { return dataHora < outro.dataHora; }
bool Relogio::operator<=(Relogio outro) const { return dataHora <= outro.dataHora; }
bool Relogio::operator>(Relogio outro) const { return dataHora > outro.dataHora; }
bool Relogio::operator>=(Relogio outro) const { return dataHora >= outro.dataHora; }
bool Relogio::operator==(Relogio outro) const { return dataHora == outro.dataHora; }
bool Relogio::operator!=(Relogio outro) const { return !(dataHora == outro.dataHora); }

// --- free functions

int StrParaDataHora(char* texto, DataHora* valor) {
    // The result is 1 on every path, null arguments included, so it tells nothing about whether
    // the text was parsed.
    if (!texto || !valor) return 1;
    size_t l = strlen(texto);
    const char* p = texto;
    const char* fim = texto + l;
    // Date and time together. Separators are optional because leCampo skips them:
    // "2024-03-05T10:20:30" and "20240305102030" give the same fields.
    if (l > 10) {
        memset(valor, 0, sizeof(*valor));
        valor->data.ano = leCampo(p, fim, 4);
        valor->data.mes = leCampo(p, fim, 2);
        valor->data.dia = leCampo(p, fim, 2);
        leHora(p, fim, valor);
        if (p >= fim || *p == 'Z') {
            valor->fuso = 0;
        } else {
            // For "-03:00" leCampo skips the sign, takes "03:" and returns 3.
            valor->fuso = (int8_t)leCampo(p, fim, 3);
        }
        return 1;
    }
    if (l >= 8) {
        memset(valor, 0, sizeof(*valor));
        valor->data.ano = leCampo(p, fim, 4);
        valor->data.mes = leCampo(p, fim, 2);
        while (p < fim && (*p < '0' || *p > '9')) p++;
        // With three characters left for the day the first is dropped: "202403005" gives day 5.
        if (fim - p == 3) p++;
        valor->data.dia = leCampo(p, fim, 2);
    }
    // Reached only by texts of 6 or 7 characters, since a date leaves at most two. "102030" sets
    // 10:20:30 and keeps the date already in valor.
    if (fim - p > 5) {
        valor->hora.hora = valor->hora.minuto = valor->hora.segundo = 0;
        valor->fuso = 0;
        leHora(p, fim, valor);
    }
    return 1;
}

time_t LeDataHoraRelogio(DataHora* valor) {
    return LeDataHoraSegundos(valor, agoraSegundos());
}

time_t LeDataHoraSegundos(DataHora* valor, time_t segundos) {
    if (!valor) return segundos;
    struct tm local;
    if (!tempoLocal(segundos, &local)) {
        // Zeroing sets ano to 0, so the value reads as undefined.
        memset(valor, 0, sizeof(*valor));
        return segundos;
    }
    valor->data.dia = local.tm_mday;
    valor->data.mes = local.tm_mon + 1;
    valor->data.ano = local.tm_year + 1900;
    valor->hora.hora = local.tm_hour;
    valor->hora.minuto = local.tm_min;
    valor->hora.segundo = local.tm_sec;
    valor->fuso = (int8_t)fusoDe(segundos, local);
    return segundos;
}

// Applies the daylight-saving flag in force now to the given date, whereas DataHoraParaSegundos
// lets mktime find the flag for that date.
time_t LeSegundosDataHora(DataHora* valor) {
    if (!valor) return 0;
    struct tm agora;
    if (!tempoLocal(agoraSegundos(), &agora)) return 0;
    struct tm t;
    memset(&t, 0, sizeof(t));
    t.tm_year = valor->data.ano - 1900;
    t.tm_mon = valor->data.mes - 1;
    t.tm_mday = valor->data.dia;
    t.tm_hour = valor->hora.hora;
    t.tm_min = valor->hora.minuto;
    t.tm_sec = valor->hora.segundo;
    t.tm_isdst = agora.tm_isdst;
    time_t r = mktime(&t);
    // mktime reports failure as -1, which callers receive as 0.
    return r == (time_t)-1 ? 0 : r;
}

// A null data or hora is filled in from the current local date or time, so either half can be
// converted alone.
time_t DataHoraParaSegundos(DataBin* data, HoraBin* hora) {
    time_t agora = agoraSegundos();
    struct tm atual;
    if (!tempoLocal(agora, &atual)) return 0;
    struct tm t;
    memset(&t, 0, sizeof(t));
    if (data) {
        // Only a month below 1 or a year before 1900 is refused; mktime normalizes other
        // out-of-range fields, such as day 32.
        if (data->mes <= 0 || data->ano < 1900) return 0;
        t.tm_year = data->ano - 1900;
        t.tm_mon = data->mes - 1;
        t.tm_mday = data->dia;
    } else {
        t.tm_year = atual.tm_year;
        t.tm_mon = atual.tm_mon;
        t.tm_mday = atual.tm_mday;
    }
    if (hora) {
        t.tm_hour = hora->hora;
        t.tm_min = hora->minuto;
        t.tm_sec = hora->segundo;
    } else {
        t.tm_hour = atual.tm_hour;
        t.tm_min = atual.tm_min;
        t.tm_sec = atual.tm_sec;
    }
    t.tm_isdst = -1;
    time_t r = mktime(&t);
    return r == (time_t)-1 ? 0 : r;
}

// Compares instants, not fields: 24:00:00 equals 00:00:00 of the next day here, but not under the
// operators. Null or unconvertible values count as 0, so two of them compare equal.
int CompararDataHora(DataHora* a, DataHora* b) {
    time_t sa = a ? DataHoraParaSegundos(&a->data, &a->hora) : 0;
    time_t sb = b ? DataHoraParaSegundos(&b->data, &b->hora) : 0;
    if (sa < sb) return 1;
    if (sa > sb) return -1;
    return 0;
}

int ConsisteData(DataBin* data) {
    if (!data) return 0;
    if (data->mes < 1 || data->mes > 12) return 0;
    if (data->dia < 1 || data->dia > 31 || data->dia > DiasMes[data->mes - 1]) return 0;
    // 29 February passes in 2024 and fails in 2023.
    if (data->mes == 2 && data->dia == 29 && data->ano % 4 != 0) return 0;
    return 1;
}

int ConsisteHora(HoraBin* hora) {
    if (!hora) return 0;
    if (hora->hora < 0 || hora->minuto < 0 || hora->segundo < 0) return 0;
    return hora->hora <= 23 && hora->minuto <= 59 && hora->segundo <= 59 ? 1 : 0;
}

char* DataHoraToStr(DataHora* valor) {
    static thread_local char buffer[80];
    buffer[0] = 0;
    // Only the time is checked; the date is printed as it stands.
    if (!valor || !ConsisteHora(&valor->hora)) return buffer;
    snprintf(buffer, sizeof(buffer), "%02d/%02d/%04d %02d:%02d:%02d", valor->data.dia, valor->data.mes,
             valor->data.ano, valor->hora.hora, valor->hora.minuto, valor->hora.segundo);
    return buffer;
}

char* DataHoraToStrAAAAMMDD(DataHora* valor) {
    static thread_local char buffer[80];
    buffer[0] = 0;
    // A time out of range empties the text even though only the date is printed.
    if (!valor || !ConsisteHora(&valor->hora)) return buffer;
    snprintf(buffer, sizeof(buffer), "%04d%02d%02d", valor->data.ano, valor->data.mes, valor->data.dia);
    return buffer;
}

char* DataSomaDias(char* data, int dias) {
    static thread_local char buffer[80];
    buffer[0] = 0;
    int ano, mes, dia;
    // The order matters: each later offset is read only after the digits before it were found.
    // Characters after the eighth are ignored.
    if (!data || !leDigitos(data, 4, &ano) || !leDigitos(data + 4, 2, &mes) || !leDigitos(data + 6, 2, &dia))
        return buffer;
    struct tm t;
    memset(&t, 0, sizeof(t));
    t.tm_year = ano - 1900;
    t.tm_mon = mes - 1;
    t.tm_mday = dia;
    // Starting at noon keeps a one-hour daylight-saving shift from moving the result to a
    // neighbouring day. "20240228" plus 2 gives "20240301".
    t.tm_hour = 12;
    t.tm_isdst = 0;
    DatePlusDays(&t, dias);
    snprintf(buffer, sizeof(buffer), "%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return buffer;
}

char* DataSomaMinutos(char* dataHora, int minutos) {
    static thread_local char buffer[80];
    buffer[0] = 0;
    int v[6];
    const int largura[6] = {4, 2, 2, 2, 2, 2};
    const char* p = dataHora;
    if (!p) return buffer;
    for (int i = 0; i < 6; i++) {
        // Any non-digit among the first 14 characters returns "". A valid "20241231235000" plus 15
        // minutes gives "20250101000500".
        if (!leDigitos(p, largura[i], &v[i])) return buffer;
        p += largura[i];
    }
    struct tm t;
    memset(&t, 0, sizeof(t));
    t.tm_year = v[0] - 1900;
    t.tm_mon = v[1] - 1;
    t.tm_mday = v[2];
    t.tm_hour = v[3];
    t.tm_min = v[4];
    t.tm_sec = v[5];
    t.tm_isdst = 0;
    DatePlusMinutes(&t, minutos);
    snprintf(buffer, sizeof(buffer), "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
             t.tm_hour, t.tm_min, t.tm_sec);
    return buffer;
}

char* TimestampAtual() {
    static thread_local char buffer[100];
    DataHora d;
    LeDataHoraRelogio(&d);
    // Day first, so these texts do not sort by time, unlike those of DataHoraAtualString.
    snprintf(buffer, sizeof(buffer), "%02d%02d%04d%02d%02d%02d", d.data.dia, d.data.mes, d.data.ano, d.hora.hora,
             d.hora.minuto, d.hora.segundo);
    return buffer;
}

void DatePlusDays(struct tm* t, int dias) {
    if (!t) return;
    // mktime reads the fields as local time and honours the caller's tm_isdst, so that must be set
    // beforehand.
    time_t s = mktime(t);
    // The cast comes before the product because in a 32-bit int it would overflow beyond 24855
    // days.
    s += (time_t)dias * 86400;
    localtime_r(&s, t);
}

void DatePlusMinutes(struct tm* t, int minutos) {
    if (!t) return;
    time_t s = mktime(t);
    s += (time_t)minutos * 60;
    localtime_r(&s, t);
}

int offsetUTC() {
    struct tm local;
    // Falls back to 3 hours when the local time cannot be obtained.
    if (!tempoLocal(agoraSegundos(), &local)) return 3;
    return abs((int)(local.tm_gmtoff / 3600));
}

struct tm* localtime_threadsafe(time_t* segundos) {
    if (!segundos) return nullptr;
    // localtime returns a shared static struct, so the copy must be made before unlocking. The
    // lock only orders callers of this function, not direct calls to localtime elsewhere.
    pthread_mutex_lock(&mutexLocaltime);
    struct tm* r = nullptr;
    struct tm* t = localtime(segundos);
    if (t) {
        r = (struct tm*)malloc(sizeof(struct tm));
        if (r) *r = *t;
    }
    pthread_mutex_unlock(&mutexLocaltime);
    return r;
}

int LeDataRelogio(DataBin* data) {
    DataHora d;
    LeDataHoraRelogio(&d);
    if (data) *data = d.data;
    return 1;
}

int LeHoraRelogio(HoraBin* hora) {
    DataHora d;
    LeDataHoraRelogio(&d);
    if (hora) *hora = d.hora;
    return 1;
}

// Splits yyyymmdd without validating it: 20240315 gives 2024, 3 and 15.
DataBin NumParaDataBin(long n) {
    DataBin d;
    d.ano = (int)(n / 10000);
    d.mes = (int)(n / 100 % 100);
    d.dia = (int)(n % 100);
    return d;
}

HoraBin NumParaHoraBin(long n) {
    HoraBin h;
    h.hora = (int)(n / 10000);
    h.minuto = (int)(n / 100 % 100);
    h.segundo = (int)(n % 100);
    return h;
}

// 101530 gives 36000 + 900 + 30 = 36930.
long hhmmss2segundos(long n) {
    return n / 10000 * 3600 + n / 100 % 100 * 60 + n % 100;
}

char* DataHoraAtualString(char* buffer) {
    if (!buffer) return nullptr;
    DataHora d;
    LeDataHoraRelogio(&d);
    // Nothing bounds the write: the caller's buffer needs 15 bytes for a four-digit year, counting
    // the NUL.
    sprintf(buffer, "%04d%02d%02d%02d%02d%02d", d.data.ano, d.data.mes, d.data.dia, d.hora.hora, d.hora.minuto,
            d.hora.segundo);
    return buffer;
}
