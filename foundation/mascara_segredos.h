#ifndef KOVRENA_FOUNDATION_MASCARA_SEGREDOS_H
#define KOVRENA_FOUNDATION_MASCARA_SEGREDOS_H

#include <string>

// The text as it may go to the log: the values of the secret elements and
// JSON members (CSC, CSRT, activation codes, the SAT software-house
// signature, passwords, certificates, partner and access keys, tokens) masked with mascaraDados. Names match
// exactly, so the document key ChaveAcesso stays readable. NULL gives "(null)".
std::string mascaraSegredos(const char* texto);

// The same for a line written at once, without copying a long text that
// holds no secret: texto itself then, else the masked text kept in guarda.
const char* mascaraSegredos(const char* texto, std::string& guarda);

// Configuration data as the log may show it: the secrets above, and the
// value of every "name=value" line whose name is a secret or one that
// mascarada holds masked (the settings pass Configura::chaveMascarada).
// NULL gives "(null)".
std::string mascaraDadosConfiguracao(const char* texto, bool (*mascarada)(const char* nome));

#endif
