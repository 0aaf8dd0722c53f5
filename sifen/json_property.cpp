/*
 * Turns JSON values into the text a request reader keeps, and holds such a text in an object that
 * can compare and pad it. textoValorLayout picks the form by JSON type: control characters escaped
 * in strings, exponents removed from fractional numbers, compact JSON for the rest. JSONProperty
 * copies the text it is given and shows the null state as a null pointer, so an empty text stays
 * distinct from a missing one. It owns two malloc buffers, the text and the last padded result.
 */
#include "sifen/json_property.h"

#include <stdlib.h>
#include <string.h>

#include <new>

using nlohmann::json;

namespace {

// The text must not be null, as strlen reads it. The copy comes from malloc because the destructor
// releases it with free.
char* duplica(const char* texto) {
    size_t n = strlen(texto);
    char* r = static_cast<char*>(malloc(n + 1));
    if (!r) throw std::bad_alloc();
    memcpy(r, texto, n + 1);
    return r;
}

// nlohmann writes the shortest form that reads back, with an exponent when
// it is shorter ("5e-05", "1e+16"); xs:decimal takes no exponent, so the
// point is moved in the text itself.
std::string decimalSemExpoente(const std::string& s) {
    size_t e = s.find_first_of("eE");
    if (e == std::string::npos) return s;
    std::string mantissa = s.substr(0, e);
    long expoente = strtol(s.c_str() + e + 1, nullptr, 10);
    std::string sinal;
    if (!mantissa.empty() && (mantissa[0] == '-' || mantissa[0] == '+')) {
        if (mantissa[0] == '-') sinal = "-";
        mantissa.erase(0, 1);
    }
    size_t ponto = mantissa.find('.');
    std::string digitos = mantissa;
    long posicao = (long)mantissa.size();
    if (ponto != std::string::npos) {
        digitos.erase(ponto, 1);
        posicao = (long)ponto;
    }
    // The point sits after posicao digits and the exponent moves it. For "5e-05" it goes from 1 to
    // -4, so four zeros precede the 5 and the result is 0.00005; for "1e+16" it goes to 17, so
    // sixteen zeros follow the 1.
    posicao += expoente;
    std::string inteira, fracao;
    if (posicao <= 0) {
        inteira = "0";
        fracao = std::string((size_t)-posicao, '0') + digitos;
    } else if ((size_t)posicao >= digitos.size()) {
        inteira = digitos + std::string((size_t)posicao - digitos.size(), '0');
    } else {
        inteira = digitos.substr(0, (size_t)posicao);
        fracao = digitos.substr((size_t)posicao);
    }
    size_t zeros = inteira.find_first_not_of('0');
    inteira = zeros == std::string::npos ? "0" : inteira.substr(zeros);
    while (!fracao.empty() && fracao.back() == '0') fracao.pop_back();
    if (fracao.empty()) fracao = "0";
    return sinal + inteira + "." + fracao;
}

// Tab, line feed and carriage return are text the DE carries as sent; the
// other control characters XML cannot carry stay escaped (harmless here: the
// writer refuses them from the request itself, naming the key).
void escreveTexto(std::string& saida, const std::string& s) {
    static const char hex[] = "0123456789abcdef";
    saida.reserve(s.size());
    for (unsigned char c : s) {
        switch (c) {
            case '\b': saida += "\\b"; break;
            case '\f': saida += "\\f"; break;
            default:
                if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                    saida += "\\u00";
                    saida += hex[c >> 4];
                    saida += hex[c & 0xF];
                } else {
                    saida += (char)c;
                }
        }
    }
}

}  // namespace

bool textoValorLayout(const json& valor, std::string& saida) {
    saida.clear();
    switch (valor.type()) {
        case json::value_t::null:
        case json::value_t::discarded:
            return false;
        case json::value_t::string:
            escreveTexto(saida, valor.get_ref<const std::string&>());
            return true;
        case json::value_t::number_float:
            saida = decimalSemExpoente(valor.dump());
            return true;
        default:
            // Integers, booleans, objects and arrays. With replace, invalid UTF-8 becomes a
            // replacement character where dump would otherwise throw.
            saida = valor.dump(-1, ' ', false, json::error_handler_t::replace);
            return true;
    }
}

JSONProperty::JSONProperty(const char* texto) : value(nullptr), padded(nullptr), tamanhoPadded(0) {
    if (texto && strcmp(texto, "null") != 0) value = duplica(texto);
}

JSONProperty::JSONProperty(int n) : value(nullptr), padded(nullptr), tamanhoPadded(0) {
    if (n > 0) value = duplica(std::to_string(n).c_str());
}

JSONProperty::~JSONProperty() {
    free(value);
    free(padded);
}

// Absent members share this one object. It stays unchanged because padL returns before allocating
// when the value is empty.
JSONProperty& JSONProperty::ausente() {
    static JSONProperty nulo(static_cast<const char*>(nullptr));
    return nulo;
}

bool JSONProperty::isEqual(const char* texto) const {
    if (isNull() || !texto) return false;
    return strcmp(value, texto) == 0;
}

// The result lives in padded and is overwritten by the next call on the same object. The sign goes
// before the zeros: "-7" to width 4 with "0" gives "-007". Text with no leading digits counts as
// 0.
char* JSONProperty::padL(int width, const char* fill) {
    if (isEmpty()) return nullptr;
    if (width < 0) width = 0;
    // The leading integer as atol reads it, taken as digits so that no
    // length overflows.
    const char* p = value;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
    bool negativo = false;
    if (*p == '+' || *p == '-') negativo = *p++ == '-';
    const char* inicio = p;
    while (*p >= '0' && *p <= '9') p++;
    std::string digitos(inicio, p);
    size_t zeros = digitos.find_first_not_of('0');
    digitos = zeros == std::string::npos ? "0" : digitos.substr(zeros);
    if (digitos == "0") negativo = false;
    std::string numero = (negativo ? "-" : "") + digitos;
    std::string r;
    if (numero.size() >= (size_t)width) {
        r = numero;
    } else if (fill && fill[0] == '0') {
        r = (negativo ? "-" : "") + std::string((size_t)width - numero.size(), '0') + digitos;
    } else {
        r = std::string((size_t)width - numero.size(), ' ') + numero;
    }
    // The buffer only grows. realloc leaves the old block in place on failure, so padded is
    // replaced after the check and the destructor can still free it.
    if (tamanhoPadded < r.size() + 1) {
        char* novo = static_cast<char*>(realloc(padded, r.size() + 1));
        if (!novo) throw std::bad_alloc();
        padded = novo;
        tamanhoPadded = r.size() + 1;
    }
    memcpy(padded, r.c_str(), r.size() + 1);
    return padded;
}
