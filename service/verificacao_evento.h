#ifndef KOVRENA_SERVICE_VERIFICACAO_EVENTO_H
#define KOVRENA_SERVICE_VERIFICACAO_EVENTO_H

#include <string>

#include <nlohmann/json.hpp>

// What the SET would refuse in a Paraguayan event a host hands in, checked
// before it leaves: its kind (1 cancelación, 2 inutilización) and group, a
// cancellation's CDC (44 digits, modulus-11 check digit), a voided range
// (numbers in order, within the DE's seven digits, none of them a DE the
// ledger holds for that series of the issuer ruc in that environment).
// "" when it may leave; else the cause in Spanish, naming the field, the
// value and the rule.
std::string recusaDoEventoPY(const nlohmann::json& evento, const char* ruc, int ambiente);

#endif
