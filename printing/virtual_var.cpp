#include "printing/virtual_var.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>
#include <cmath>
#include <string>

#include "foundation/texto.h"

namespace {

const char* pulaBrancos(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') p++;
    return p;
}

long long leInteiro64(const char* texto) {
    if (!texto) return 0;
    const char* p = pulaBrancos(texto);
    bool negativo = false;
    if (*p == '+' || *p == '-') negativo = *p++ == '-';
    long long v = 0;
    while (*p >= '0' && *p <= '9') {
        if (v < 1000000000000000LL) v = v * 10 + (*p - '0');
        p++;
    }
    return negativo ? -v : v;
}

int limita(long long v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return (int)v;
}

std::string inteiroTexto(long long v) {
    char b[32];
    auto r = std::to_chars(b, b + sizeof b, v);
    return std::string(b, r.ptr);
}

std::string decimalTexto(double v, std::chars_format f, int precisao) {
    char b[400];
    auto r = std::to_chars(b, b + sizeof b, v, f, precisao);
    if (r.ec != std::errc()) return "0";
    return std::string(b, r.ptr);
}

// Applies the printf flags, width and precision to one formatted number.
struct Conversao {
    bool esquerda = false, mais = false, espaco = false, zero = false, alternativa = false;
    int largura = 0;
    int precisao = -1;
    char tipo = 0;
};

std::string formata(const Conversao& c, int inteiro, double decimal) {
    std::string corpo;
    bool negativo;
    if (c.tipo == 'd' || c.tipo == 'i') {
        long long v = inteiro;
        negativo = v < 0;
        corpo = inteiroTexto(negativo ? -v : v);
        if (c.precisao >= 0) {
            if (c.precisao == 0 && v == 0) corpo.clear();
            while ((int)corpo.size() < c.precisao) corpo.insert(corpo.begin(), '0');
        }
    } else {
        negativo = decimal < 0 || (decimal == 0 && std::signbit(decimal));
        double a = negativo ? -decimal : decimal;
        int p = c.precisao >= 0 ? c.precisao : 6;
        if (a != a) {
            corpo = "nan";
        } else if (a > 1e300) {
            corpo = "inf";
        } else if (c.tipo == 'f') {
            corpo = decimalTexto(a, std::chars_format::fixed, p);
            if (c.alternativa && p == 0) corpo += '.';
        } else if (c.tipo == 'e') {
            corpo = decimalTexto(a, std::chars_format::scientific, p);
            if (c.alternativa && p == 0) corpo.insert(corpo.find('e'), ".");
        } else {
            corpo = decimalTexto(a, std::chars_format::general, p == 0 ? 1 : p);
        }
    }
    std::string sinal = negativo ? "-" : c.mais ? "+" : c.espaco ? " " : "";
    int falta = c.largura - (int)(sinal.size() + corpo.size());
    if (falta <= 0) return sinal + corpo;
    if (c.esquerda) return sinal + corpo + std::string(falta, ' ');
    bool zeros = c.zero && !((c.tipo == 'd' || c.tipo == 'i') && c.precisao >= 0) && corpo != "nan" && corpo != "inf";
    if (zeros) return sinal + std::string(falta, '0') + corpo;
    return std::string(falta, ' ') + sinal + corpo;
}

// Literal text, "%%" and exactly one conversion of the wanted kind; false for
// anything else, so no argument that was not given is ever read.
bool aplicaFormato(const char* formato, bool inteiro, int vi, double vd, std::string* saida) {
    std::string r;
    int conversoes = 0;
    for (const char* p = formato; *p;) {
        if (*p != '%') {
            r += *p++;
            continue;
        }
        p++;
        if (*p == '%') {
            r += '%';
            p++;
            continue;
        }
        Conversao c;
        for (; *p && strchr("-+ 0#", *p); p++) {
            if (*p == '-') c.esquerda = true;
            else if (*p == '+') c.mais = true;
            else if (*p == ' ') c.espaco = true;
            else if (*p == '0') c.zero = true;
            else c.alternativa = true;
        }
        int digitos = 0;
        while (*p >= '0' && *p <= '9') {
            if (++digitos > 2) return false;
            c.largura = c.largura * 10 + (*p++ - '0');
        }
        if (*p == '.') {
            p++;
            c.precisao = 0;
            digitos = 0;
            while (*p >= '0' && *p <= '9') {
                if (++digitos > 2) return false;
                c.precisao = c.precisao * 10 + (*p++ - '0');
            }
        }
        char t = *p;
        bool valido = inteiro ? (t == 'd' || t == 'i') : (t == 'f' || t == 'e' || t == 'g');
        if (!valido || ++conversoes > 1) return false;
        p++;
        c.tipo = t;
        r += formata(c, vi, vd);
    }
    if (conversoes != 1) return false;
    *saida = r;
    return true;
}

}  // namespace

int leInteiroLayout(const char* texto) { return limita(leInteiro64(texto)); }

double leDecimalLayout(const char* texto) {
    if (!texto) return 0;
    const char* p = pulaBrancos(texto);
    if (*p == '+' && p[1] != '-') p++;
    double v = 0;
    auto r = std::from_chars(p, p + strlen(p), v, std::chars_format::general);
    if (r.ec != std::errc()) return 0;
    return v;
}

VirtualVar::VirtualVar(const char* nome) : tipo(TEXTO), valor(duplica("")), tamanho(1), nomeVar(duplica(nome ? nome : "")) {}

VirtualVar::~VirtualVar() {
    free(valor);
    free(nomeVar);
}

VirtualVar* VirtualVar::set(const char* texto) {
    free(valor);
    valor = nullptr;
    tamanho = 0;
    if (texto) {
        valor = duplica(texto);
        tamanho = valor ? (unsigned int)strlen(valor) : 0;
    }
    return this;
}

VirtualVar* VirtualVar::set(const char* bytes, int n) {
    free(valor);
    valor = nullptr;
    tamanho = 0;
    tipo = MEMORIA;
    if (n < 0) n = 0;
    valor = (char*)malloc((size_t)n + 1);
    if (!valor) return this;
    if (n && bytes) memcpy(valor, bytes, (size_t)n);
    valor[n] = 0;
    tamanho = (unsigned int)n;
    return this;
}

void VirtualVar::setType(const char* nome) {
    tipo = TEXTO;
    if (!nome) return;
    if (!strcmp(nome, "int") || !strcmp(nome, "INT")) tipo = INTEIRO;
    else if (!strcmp(nome, "float") || !strcmp(nome, "FLOAT")) tipo = FLUTUANTE;
    else if (!strcmp(nome, "mem") || !strcmp(nome, "MEM")) tipo = MEMORIA;
}

void VirtualVar::add(const char* texto) {
    if (!texto) return;
    if (tipo == INTEIRO) {
        set(inteiroTexto(limita((long long)leInteiroLayout(valor) + leInteiroLayout(texto))).c_str());
    } else if (tipo == FLUTUANTE) {
        set(decimalTexto(leDecimalLayout(valor) + leDecimalLayout(texto), std::chars_format::fixed, 6).c_str());
    } else if (tipo == TEXTO) {
        std::string r = valor ? valor : "";
        r += texto;
        set(r.c_str());
    }
}

void VirtualVar::sub(const char* texto) {
    if (!texto) return;
    if (tipo == INTEIRO) {
        set(inteiroTexto(limita((long long)leInteiroLayout(valor) - leInteiroLayout(texto))).c_str());
    } else if (tipo == FLUTUANTE) {
        set(decimalTexto(leDecimalLayout(valor) - leDecimalLayout(texto), std::chars_format::fixed, 6).c_str());
    } else if (tipo == TEXTO && valor && *texto) {
        char* p = strstr(valor, texto);
        if (p) {
            std::string r(valor, p);
            r += p + strlen(texto);
            set(r.c_str());
        }
    }
}

char* VirtualVar::get(const char* formato) const {
    if (tipo == INTEIRO) {
        int v = leInteiroLayout(valor);
        std::string r;
        if (!formato || !aplicaFormato(formato, true, v, 0, &r)) r = inteiroTexto(v);
        return duplica(r.c_str());
    }
    if (tipo == FLUTUANTE) {
        double v = leDecimalLayout(valor);
        std::string r;
        if (!formato || !aplicaFormato(formato, false, 0, v, &r)) {
            Conversao c;
            c.zero = true;
            c.largura = 4;
            c.precisao = 2;
            c.tipo = 'f';
            r = formata(c, 0, v);
        }
        return duplica(r.c_str());
    }
    if (tipo == MEMORIA) {
        unsigned int n = valor ? tamanho : 0;
        char* r = (char*)malloc((size_t)n + 1);
        if (!r) return nullptr;
        if (n) memcpy(r, valor, n);
        r[n] = 0;
        return r;
    }
    return duplica(valor ? valor : "");
}
