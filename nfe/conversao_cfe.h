#ifndef KOVRENA_NFE_CONVERSAO_CFE_H
#define KOVRENA_NFE_CONVERSAO_CFE_H

// Card acquirers and their codes in the SAT/MFE sale input: 34 rows and an
// end row with an empty CNPJ. A row begins with its code, so a row pointer
// reads as the code.
struct credenciadora_cartao {
    char codigo[4];
    char cnpj[15];
};
extern const credenciadora_cartao tabela_codigo_cnpj_credenciadoras_cartao[35];

// The row whose CNPJ is exactly the given text (no punctuation), or NULL.
// Points into the table; never freed.
const char* pesquisa_tabela_codigo_cnpj_credenciadoras_cartao(const char* cnpj);

#endif
