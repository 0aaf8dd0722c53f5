#ifndef KOVRENA_TRANSMISSION_RECUSA_CREDENCIAIS_H
#define KOVRENA_TRANSMISSION_RECUSA_CREDENCIAIS_H

#include <string>

// The service refusing a company's credentials (its access and partner
// keys): its code 203 to a SOAP call, or HTTP 401/403 to the login or a
// JSON call. A fault of the settings, not an outage: nothing goes to
// contingency, and the host is told which keys to check.
struct RecusaCredenciais {
    enum Onde { LOGIN, ENVIO };
    int codigo = 0;          // 203, or the HTTP status
    bool http = false;       // codigo is an HTTP status
    std::string texto;       // what the service said ("" when nothing)
    std::string endereco;    // where
    Onde onde = ENVIO;
};

// The service's code for keys it does not take.
const int CODIGO_CREDENCIAIS_RECUSADAS = 203;

// An HTTP status that refuses the credentials themselves.
inline bool statusRecusaCredenciais(int status) { return status == 401 || status == 403; }

// The service's words in an HTTP reply body: a JSON message member, or the
// body itself when it is short text; secrets and control bytes left out.
std::string textoServicoHTTP(const char* corpo);

// What the host reads: the keys to check, for which company, the service's
// code and words, where; in Spanish for a Paraguayan host.
std::string textoRecusaCredenciais(const RecusaCredenciais& r, const char* numeroCadastro, bool espanhol);

// The last answer a company's SOAP calls had for its keys: a refusal, or
// (esquece) any other answer. Read where the certificate's validity is not
// known: the refusal left it unasked. Safe between threads.
void registraRecusaCredenciais(const char* numeroCadastro, int ambiente, const RecusaCredenciais& r);
void esqueceRecusaCredenciais(const char* numeroCadastro, int ambiente);
bool recusaCredenciaisRegistrada(const char* numeroCadastro, int ambiente, RecusaCredenciais* r);

#endif
