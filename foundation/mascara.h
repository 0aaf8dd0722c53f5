#ifndef KOVRENA_FOUNDATION_MASCARA_H
#define KOVRENA_FOUNDATION_MASCARA_H

#include <string>

// A value as the log may show it: masked with '*' under the one masking rule
// (mascaraDados) when mascarar, as it stands otherwise; seNulo stands in for
// NULL. When the masked copy cannot be made the result is empty, never the
// value in the clear.
std::string mascaraParaLog(const char* valor, bool mascarar = true, const char* seNulo = "");

#endif
