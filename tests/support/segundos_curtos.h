#ifndef KOVRENA_TESTS_SUPPORT_SEGUNDOS_CURTOS_H
#define KOVRENA_TESTS_SUPPORT_SEGUNDOS_CURTOS_H

#include "transmission/envia_http_new.h"

// Short time-out "seconds" for a test whose answer must come after the
// client gave up. A tenth of a second each: 10 "seconds" still leave a
// loaded sanitizer run room to connect and finish the TLS handshake (a
// request that never left is another case), and an answer held
// ATRASO_ALEM_DO_TEMPO_MS comes after the longest time-out these tests meet
// (24 "seconds": the doubled Brazilian one with its extra).
constexpr long MS_POR_SEGUNDO_CURTO = 100;
constexpr int ATRASO_ALEM_DO_TEMPO_MS = 4000;

// The short seconds for the lifetime of the object.
struct SegundosCurtos {
    SegundosCurtos() { EnviaHTTPNew::setMilissegundosPorSegundo(MS_POR_SEGUNDO_CURTO); }
    ~SegundosCurtos() { EnviaHTTPNew::setMilissegundosPorSegundo(1000); }
    SegundosCurtos(const SegundosCurtos&) = delete;
    SegundosCurtos& operator=(const SegundosCurtos&) = delete;
};

#endif
