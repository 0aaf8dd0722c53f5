#ifndef KOVRENA_CONFIG_RESPOSTAS_CONSULTA_H
#define KOVRENA_CONFIG_RESPOSTAS_CONSULTA_H

#include <time.h>

#include <string>

#include <nlohmann/json.hpp>

class Empresa;

// Readers of the cloud service's answers to the state object's queries. They
// change only the record given; saving it is the caller's part.

// A certificate-validity answer (the returned document). *vigente becomes
// whether the expiry it gives is still ahead of agora; it is left alone when
// the answer gives no usable expiry.
void aplicaRespostaCertificado(Empresa* e, const std::string& documento, time_t agora, bool* vigente);

// A Brazilian company answer (the returned document, read as text). True
// when it carried a certificate file that opened and differs from the stored
// one: the record then holds the new key and expiry.
bool aplicaRespostaEmpresaBR(Empresa* e, const std::string& documento);

// The service's answer inside a Paraguayan reply message when it is usable:
// code 100 in the reply, and an object also carries code 100 in its own
// header (a list, the code tables, has none). A discarded value otherwise.
nlohmann::json respostaUsavelPY(const std::string& resposta);

// A usable Paraguayan company answer; each field only when its path has a value.
void aplicaRespostaEmpresaPY(Empresa* e, const nlohmann::json& resposta);

#endif
