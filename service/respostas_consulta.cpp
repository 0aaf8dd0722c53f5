#include "service/respostas_consulta.h"

#include <string.h>

#include "foundation/createxml.h"

namespace {

const size_t TAMANHO_MOMENTO = 25;   // "yyyy-mm-ddThh:mm:ss-hh:mm"

// Digits of texto[inicio, inicio + n) as a number; -1 when one is not a digit.
int numero(const char* texto, size_t inicio, size_t n) {
    int v = 0;
    for (size_t i = inicio; i < inicio + n; i++) {
        if (texto[i] < '0' || texto[i] > '9') return -1;
        v = v * 10 + (texto[i] - '0');
    }
    return v;
}

bool bissexto(int ano) {
    return (ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0;
}

int diasNoMes(int ano, int mes) {
    static const int dias[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return mes == 2 && bissexto(ano) ? 29 : dias[mes - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (no time zone involved).
long long diasDesdeEpoca(int ano, int mes, int dia) {
    ano -= mes <= 2;
    const long long era = (ano >= 0 ? ano : ano - 399) / 400;
    const long long anoDaEra = ano - era * 400;
    const long long diaDoAno = (153 * (mes + (mes > 2 ? -3 : 9)) + 2) / 5 + dia - 1;
    const long long diaDaEra = anoDaEra * 365 + anoDaEra / 4 - anoDaEra / 100 + diaDoAno;
    return era * 146097 + diaDaEra - 719468;
}

}  // namespace

char* xmlDataHoraUF(const char* dataHora, int cUF) {
    if (!dataHora) return nullptr;
    createxml x;
    if (x.Inicia() != 1 || x.AbreGrupo("DataHoraUF") != 1 || x.ElementoTexto("dhDataHora", dataHora) != 0 ||
        x.ElementoFormato("cUF", "%02d", cUF) != 0 || x.FechaGrupo() != 1)
        return nullptr;
    return x.Dados();
}

bool leMomentoValidade(const char* texto, time_t* instante) {
    if (!texto || strlen(texto) != TAMANHO_MOMENTO) return false;
    const struct {
        int posicao;
        char separador;
    } separadores[] = {{4, '-'}, {7, '-'}, {10, 'T'}, {13, ':'}, {16, ':'}, {22, ':'}};
    for (const auto& s : separadores)
        if (texto[s.posicao] != s.separador) return false;
    if (texto[19] != '-' && texto[19] != '+') return false;
    const int ano = numero(texto, 0, 4), mes = numero(texto, 5, 2), dia = numero(texto, 8, 2);
    const int hora = numero(texto, 11, 2), minuto = numero(texto, 14, 2), segundo = numero(texto, 17, 2);
    const int fusoHoras = numero(texto, 20, 2), fusoMinutos = numero(texto, 23, 2);
    if (ano < 1 || mes < 1 || mes > 12 || dia < 1 || dia > diasNoMes(ano, mes) || hora < 0 || hora > 23 || minuto < 0 ||
        minuto > 59 || segundo < 0 || segundo > 59 || fusoHoras < 0 || fusoHoras > 14 || fusoMinutos < 0 ||
        fusoMinutos > 59)
        return false;
    long long local = diasDesdeEpoca(ano, mes, dia) * 86400LL + hora * 3600LL + minuto * 60LL + segundo;
    long long fuso = fusoHoras * 3600LL + fusoMinutos * 60LL;
    long long utc = texto[19] == '-' ? local + fuso : local - fuso;
    if (instante) *instante = (time_t)utc;
    return true;
}

char* xmlDataValidadeCertificado(const char* momento, time_t agora) {
    if (!momento || strlen(momento) != TAMANHO_MOMENTO) return nullptr;
    if (numero(momento, 0, 4) < 0 || numero(momento, 5, 2) < 0 || numero(momento, 8, 2) < 0 ||
        numero(momento, 11, 2) < 0 || numero(momento, 14, 2) < 0)
        return nullptr;
    time_t expira = 0;
    long long dias = 0;
    if (leMomentoValidade(momento, &expira) && expira > agora) dias = ((long long)expira - (long long)agora) / 86400;
    createxml x;
    if (x.Inicia() != 1 || x.AbreGrupo("DataValidadeCertificado") != 1 ||
        x.ElementoFormato("DataValidade", "%2.2s%2.2s%4.4s%2.2s%2.2s", momento + 8, momento + 5, momento,
                          momento + 11, momento + 14) != 0 ||
        x.ElementoFormato("DiasRestantes", "%lld", dias) != 0 || x.FechaGrupo() != 1)
        return nullptr;
    return x.Dados();
}
