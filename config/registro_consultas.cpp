/*
 * Reads the company list on first use, retrying while it is null.
 */
#include "config/registro_consultas.h"

Fila* RegistroConsultas::empresas() {
    if (!lida) lida = db.ListaEmpresas();
    return lida;
}
