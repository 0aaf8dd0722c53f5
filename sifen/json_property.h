#ifndef KOVRENA_SIFEN_JSON_PROPERTY_H
#define KOVRENA_SIFEN_JSON_PROPERTY_H

#include <stddef.h>

#include <string>

#include <nlohmann/json.hpp>

// One value of a Paraguayan request, kept as text and never converted.
// Four states: absent (no JSONProperty at all; CampoLayout answers for it),
// null (missing key, JSON null, the string "null"), empty (""), text.
class JSONProperty {
public:
    // A null text or exactly "null" gives the null state.
    explicit JSONProperty(const char* texto);
    // n as decimal text; 0 or less gives the null state.
    explicit JSONProperty(int n);
    ~JSONProperty();
    JSONProperty(const JSONProperty&) = delete;
    JSONProperty& operator=(const JSONProperty&) = delete;

    bool isNull() const { return value == nullptr; }
    bool isEmpty() const { return value == nullptr || value[0] == '\0'; }
    // False for a null value; otherwise a byte comparison.
    bool isEqual(const char* texto) const;
    // Null when isEmpty(); the text belongs to the value.
    char* getStr() const { return isEmpty() ? nullptr : value; }
    char* dateStr() const { return getStr(); }
    char* dateTimeStr() const { return getStr(); }
    char* updateCharEspEmissao() const { return getStr(); }
    // The leading integer, left-padded with the fill to width characters.
    // A wider number comes back whole: cutting it would name another
    // establishment, document or cheque. Null when isEmpty().
    char* padL(int width, const char* fill);

    // The shared null value that answers for an absent member.
    static JSONProperty& ausente();

private:
    char* value;
    char* padded;
    size_t tamanhoPadded;
};

// The text the request reader keeps for a JSON value; false for JSON null.
// Strings lose their quotes, keep quote, backslash, tab, line feed and
// carriage return as themselves and keep the other control characters
// escaped; other numbers than integers are written as
// plain decimals (5e-05 as 0.00005), with ".0" when integral; objects and
// arrays as compact JSON.
bool textoValorLayout(const nlohmann::json& valor, std::string& saida);

// A member of the reader: owns its JSONProperty, or none when it was never
// read (absent). Queries through -> on an absent member answer as null.
class CampoLayout {
public:
    CampoLayout() = default;
    ~CampoLayout() { delete p; }
    CampoLayout(const CampoLayout&) = delete;
    CampoLayout& operator=(const CampoLayout&) = delete;

    JSONProperty* operator->() const { return p ? p : &JSONProperty::ausente(); }
    JSONProperty* get() const { return p; }
    bool presente() const { return p != nullptr; }
    void define(JSONProperty* novo) {
        delete p;
        p = novo;
    }

private:
    JSONProperty* p = nullptr;
};

#endif
