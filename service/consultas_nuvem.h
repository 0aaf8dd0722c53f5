#ifndef KOVRENA_SERVICE_CONSULTAS_NUVEM_H
#define KOVRENA_SERVICE_CONSULTAS_NUVEM_H

#include <string>

// One cloud query of the state object: the request goes through the
// library's own emission path, without parameters and without the deferred
// step (so queries never recurse).

// The returned document of a Brazilian reply message: the first Documento
// element as XML text (escaped inside it or written out); "" when the reply
// is missing, unreadable or holds none.
std::string documentoDaConsulta(const std::string& requisicao);
std::string documentoDoRetorno(const std::string& resposta);

// The whole reply text of a query; "" when none came.
std::string respostaDaConsulta(const std::string& requisicao);

#endif
