/*
 * Builds, protects and reads back the expiry of a company certificate, and answers whether and for
 * how long it still holds. On the way in, momentoValidadeCertificado makes the moment text and
 * protegeValidadeCertificado ties it to a CNPJ and encrypts it. On the way out,
 * leValidadeCertificado, or the cached leValidadeCertificadoGuardada, returns the moment that the
 * functions at the end work on. The text functions report failure as an empty string. The cache is
 * the one changeable state shared between calls, and its mutex guards it.
 */
#include "config/validade_certificado.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>

#include <openssl/crypto.h>

#include "foundation/apos_fork.h"
#include "foundation/criptografia.h"
#include "foundation/digitos.h"

namespace {

bool bissexto(int ano) {
    return (ano % 4 == 0 && ano % 100 != 0) || ano % 400 == 0;
}

// Accepts years 1900 to 9999; 2000-02-29 passes, 1900-02-29 does not, as centuries need to divide
// by 400.
bool dataReal(int ano, int mes, int dia) {
    static const int dias[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (ano < 1900 || ano > 9999 || mes < 1 || mes > 12 || dia < 1) return false;
    return dia <= dias[mes - 1] + (mes == 2 && bissexto(ano) ? 1 : 0);
}

// n digits at p; false on anything else.
bool digitos(const char* p, int n, int* valor) {
    int v = 0;
    for (int i = 0; i < n; i++) {
        if (p[i] < '0' || p[i] > '9') return false;
        v = v * 10 + (p[i] - '0');
    }
    *valor = v;
    return true;
}

struct Momento {
    int ano, mes, dia, hora, minuto, segundo;
    int desvioMinutos;   // east of UTC
};

// "yyyy-mm-ddThh:mm:ss±hh:mm", exactly 25 characters of a real date.
bool leMomento(const char* t, Momento* m) {
    if (!t || strlen(t) != 25) return false;
    int dh = 0, dm = 0;
    // Checking stops at the first mismatch, so on false m may be partly filled and must not be
    // used.
    if (!digitos(t, 4, &m->ano) || t[4] != '-' || !digitos(t + 5, 2, &m->mes) || t[7] != '-' ||
        !digitos(t + 8, 2, &m->dia) || t[10] != 'T' || !digitos(t + 11, 2, &m->hora) || t[13] != ':' ||
        !digitos(t + 14, 2, &m->minuto) || t[16] != ':' || !digitos(t + 17, 2, &m->segundo) ||
        (t[19] != '-' && t[19] != '+') || !digitos(t + 20, 2, &dh) || t[22] != ':' || !digitos(t + 23, 2, &dm))
        return false;
    if (!dataReal(m->ano, m->mes, m->dia) || m->hora > 23 || m->minuto > 59 || m->segundo > 59 || dh > 23 || dm > 59)
        return false;
    m->desvioMinutos = (t[19] == '-' ? -1 : 1) * (dh * 60 + dm);
    return true;
}

// Takes the clock fields as if they were UTC and ignores desvioMinutos; each caller applies its
// own shift. timegm keeps the machine's time zone out of it.
time_t paredeUTC(const Momento& m) {
    struct tm t = {};
    t.tm_year = m.ano - 1900;
    t.tm_mon = m.mes - 1;
    t.tm_mday = m.dia;
    t.tm_hour = m.hora;
    t.tm_min = m.minuto;
    t.tm_sec = m.segundo;
    return timegm(&t);
}

}  // namespace

bool momentoValidadeCertificado(const char* data, const char* hora, std::string* momento) {
    Momento m = {};
    if (!data || strlen(data) != 10 || !digitos(data, 4, &m.ano) || data[4] != '-' || !digitos(data + 5, 2, &m.mes) ||
        data[7] != '-' || !digitos(data + 8, 2, &m.dia) || !dataReal(m.ano, m.mes, m.dia))
        return false;
    // Without a time, m keeps its zeros and the expiry counts from midnight: "2025-03-31" gives
    // 2025-03-31T03:00:00-00:00.
    if (hora && *hora) {
        size_t n = strlen(hora);
        if ((n != 5 && n != 8) || !digitos(hora, 2, &m.hora) || hora[2] != ':' || !digitos(hora + 3, 2, &m.minuto) ||
            (n == 8 && (hora[5] != ':' || !digitos(hora + 6, 2, &m.segundo))))
            return false;
        if (m.hora > 23 || m.minuto > 59 || m.segundo > 59) return false;
    }
    // Brasilia time plus three hours: the moment in UTC.
    time_t utc = paredeUTC(m) + 3 * 3600;
    // Going through seconds and back carries over day, month and year ends: 2025-03-31 22:30
    // becomes 2025-04-01T01:30:00-00:00.
    struct tm t;
    gmtime_r(&utc, &t);
    char texto[96];
    snprintf(texto, sizeof texto, "%04d-%02d-%02dT%02d:%02d:%02d-%02d:00", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
             t.tm_hour, t.tm_min, t.tm_sec, 0);
    *momento = texto;
    return true;
}

std::string protegeValidadeCertificado(const std::string& momento, const char* cnpj) {
    std::string claro = momento + "|" + (cnpj ? cnpj : "");
    unsigned char* cifrado = nullptr;
    unsigned long n = 0;
    // The closing NUL is encrypted with the text, hence size() + 1; the reader stops at it.
    if (seguranca_criptografa_dados((unsigned char*)&claro[0], claro.size() + 1, &cifrado, &n) != 0 || !cifrado)
        return "";
    char* b = base64(cifrado, (long)n);
    free(cifrado);
    std::string r = b ? b : "";
    free(b);
    return r;
}

std::string leValidadeCertificado(const char* armazenado, const char* cnpj) {
    if (!armazenado || !*armazenado || !cnpj || !*cnpj) return "";
    std::string copia(armazenado);
    long tamanho = 0;
    unsigned char* cifrado = decode_base64(&copia[0], &tamanho);
    if (!cifrado) return "";
    unsigned char* claro = nullptr;
    unsigned long tamanhoClaro = 0;
    int rc = tamanho > 0 ? seguranca_descriptografa_dados(cifrado, (unsigned long)tamanho, &claro, &tamanhoClaro) : -1;
    free(cifrado);
    if (rc != 0 || !claro) return "";
    // strnlen keeps the read inside the decrypted bytes even when they hold no NUL.
    std::string texto((const char*)claro, strnlen((const char*)claro, tamanhoClaro));
    free(claro);
    size_t barra = texto.find('|');
    // The separator must follow exactly 25 characters and the rest must equal this CNPJ, so a
    // validity stored for another company yields "".
    if (barra != 25 || texto.compare(barra + 1, std::string::npos, cnpj) != 0) return "";
    std::string momento = texto.substr(0, 25);
    Momento m;
    return leMomento(momento.c_str(), &m) ? momento : "";
}

namespace {

// An entry serves only the exact stored text and the generation of secrets it was decrypted with.
struct ValidadeDecifrada {
    std::string armazenado, momento;
    unsigned long geracao = 0;
};

// Decrypted moments by CNPJ. Bounded: a register has few companies, and a
// flood of CNPJs only costs decrypting again.
struct ValidadesDecifradas {
    std::mutex mtx;
    std::map<std::string, ValidadeDecifrada> porCnpj;
    static const size_t MAXIMO = 256;

    // OPENSSL_cleanse is used because a plain memset before a release may be optimized away.
    void esquece(ValidadeDecifrada& v) {
        if (!v.momento.empty()) OPENSSL_cleanse(&v.momento[0], v.momento.size());
    }
    void esvazia() {
        for (auto& p : porCnpj) esquece(p.second);
        porCnpj.clear();
    }
};

ValidadesDecifradas& validadesDecifradas() {
    static ValidadesDecifradas* v = new ValidadesDecifradas();   // never destroyed: used until the process ends
    static const bool refeitaNoFilho = recriaSempreNoFilho(v->mtx);
    (void)refeitaNoFilho;
    return *v;
}

}  // namespace

std::string leValidadeCertificadoGuardada(const char* armazenado, const char* cnpj) {
    if (!armazenado || !*armazenado || !cnpj || !*cnpj) return "";
    ValidadesDecifradas& vs = validadesDecifradas();
    std::lock_guard<std::mutex> trava(vs.mtx);
    // Read before decrypting: if the secrets change meanwhile, the entry carries the older number
    // and the next call decrypts again.
    const unsigned long geracao = seguranca_geracao_segredos();
    auto achada = vs.porCnpj.find(cnpj);
    if (achada != vs.porCnpj.end() && achada->second.geracao == geracao && achada->second.armazenado == armazenado)
        return achada->second.momento;
    // Only a new CNPJ can make the map grow, so a known one reuses its slot; the 257th company
    // empties the whole map first.
    if (achada == vs.porCnpj.end() && vs.porCnpj.size() >= ValidadesDecifradas::MAXIMO) vs.esvazia();
    ValidadeDecifrada& v = vs.porCnpj[cnpj];
    vs.esquece(v);
    // An unreadable validity is kept as "" too, and is not tried again until the text or the
    // secrets change.
    v.momento = leValidadeCertificado(armazenado, cnpj);
    v.armazenado = armazenado;
    v.geracao = geracao;
    return v.momento;
}

// Subtracting the offset leads to UTC: 10:00:00-03:00 has an offset of -180 minutes and becomes
// 13:00 UTC.
bool instanteValidadeCertificado(const char* momento, time_t* instante) {
    Momento m;
    if (!leMomento(momento, &m)) return false;
    *instante = paredeUTC(m) - (time_t)m.desvioMinutos * 60;
    return true;
}

bool validadeVigente(const char* momento, time_t agora) {
    Momento m;
    if (!leMomento(momento, &m)) return false;
    // Both sides as wall-clock seconds: the moment less three hours is the
    // expiry in Brasilia time, set against the local clock.
    struct tm local;
    localtime_r(&agora, &local);
    // The comparison is strict: a stored 2025-04-01T01:30:00 ends at 22:30:00 of the day before,
    // and that second already counts as expired.
    return timegm(&local) < paredeUTC(m) - 3 * 3600;
}

std::string dataValidadeCertificado(const char* momento) {
    if (!momento || strlen(momento) != 25) return "";
    char r[16];
    // 2025-04-01T01:30:00-00:00 gives "010420250130"; the hour stays in UTC, and only the length
    // was checked, not the digits.
    snprintf(r, sizeof r, "%2.2s%2.2s%4.4s%2.2s%2.2s", momento + 8, momento + 5, momento, momento + 11, momento + 14);
    return r;
}

int diasRestantesCertificado(const char* momento, time_t agora) {
    time_t fim = 0;
    if (!instanteValidadeCertificado(momento, &fim) || fim <= agora) return 0;
    // 200000 seconds left give 2; under 86400 seconds give 0, so 0 alone does not tell an expired
    // certificate from one in its last day.
    return (int)((fim - agora) / 86400);
}
