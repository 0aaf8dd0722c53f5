#ifndef KOVRENA_CONFIG_REGISTRO_CONSULTAS_H
#define KOVRENA_CONFIG_REGISTRO_CONSULTAS_H

#include "config/config_empresa.h"

class Fila;

// The company register as the unforced checks of one deferred step see it:
// read once and shared by the checks, and read again after a check asked the
// service, whose answer may have written rows. Records belong to the object
// and last until the next read. One thread.
class RegistroConsultas {
public:
    RegistroConsultas() = default;
    RegistroConsultas(const RegistroConsultas&) = delete;
    RegistroConsultas& operator=(const RegistroConsultas&) = delete;

    // The companies (NULL when the read failed; the next call tries again).
    Fila* empresas();
    // A check asked the service: the next check reads the register again.
    void alterado() { lida = nullptr; }
    ConfigEmpresaDB& banco() { return db; }

private:
    ConfigEmpresaDB db;
    Fila* lida = nullptr;
};

#endif
