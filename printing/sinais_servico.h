#ifndef KOVRENA_PRINTING_SINAIS_SERVICO_H
#define KOVRENA_PRINTING_SINAIS_SERVICO_H

#include <atomic>

// What the printer threads share with the service above them, which owns both
// (service/gerenciamento.cpp, service/gerente_documentos.cpp).

// 1 while the library is started; read by the housekeeping and printer threads.
extern std::atomic<int> gerenciamentoIniciado;
// Busy counter of the printer threads: above 0 while one of them prints.
extern std::atomic<int> servicoImpressao;

#endif
