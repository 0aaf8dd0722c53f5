#ifndef KOVRENA_SIFEN_DE_ERROS_H
#define KOVRENA_SIFEN_DE_ERROS_H

#include <stdint.h>

struct RetornoErroDE {
    int32_t codigo;
    char mensagem[152];
};

// The table's records, without the terminator.
constexpr int QTD_CODIGOS_RETORNO_DE = 82;
extern const RetornoErroDE codigosRetornoErro[QTD_CODIGOS_RETORNO_DE + 1];

// The message of a code; "" (the terminator's) for a code not in the table.
const char* mensagemRetornoErroDE(int codigo);

#endif
