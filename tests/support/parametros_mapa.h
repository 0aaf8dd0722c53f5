#ifndef KOVRENA_TESTS_SUPPORT_PARAMETROS_MAPA_H
#define KOVRENA_TESTS_SUPPORT_PARAMETROS_MAPA_H

#include <stdlib.h>

#include <map>
#include <string>

#include "foundation/fonte_parametros.h"
#include "foundation/texto.h"

// A small key store standing in for the configuration.
class ParametrosMapa : public FonteParametros {
public:
    std::map<std::string, std::string> valores;
    bool ParametroExiste(const char* nome) override { return valores.count(nome) > 0; }
    long ParametroValorNum(const char* nome, long padrao) override {
        auto it = valores.find(nome);
        return it == valores.end() ? padrao : atol(it->second.c_str());
    }
    char* ParametroValorStr(const char* nome) override {
        auto it = valores.find(nome);
        return it == valores.end() ? nullptr : duplica(it->second.c_str());
    }
};

#endif
