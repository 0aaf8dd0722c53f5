#ifndef KOVRENA_BENCH_EMISSAO_BENCH_H
#define KOVRENA_BENCH_EMISSAO_BENCH_H

#include <string>

// What the emission benchmarks share: the company the cloud stand-in knows,
// the 50-item Envio they send, and the process's open descriptors.
extern const char* const CNPJ;
extern const char* const ACESSO;
extern const char* const PARCEIRO;

// The 50-item NFC-e in the service's input layout.
std::string envio50();

// The company as the cloud's company answers leave it.
bool semeiaEmpresa();

// Descriptors open in this process.
int descritoresAbertos();

#endif
