#ifndef KOVRENA_FOUNDATION_MASCARA_SEGREDOS_H
#define KOVRENA_FOUNDATION_MASCARA_SEGREDOS_H

#include <string>
#include <string_view>

// The text as it may go to the log: the values of the secret elements and
// JSON members (CSC, CSRT, activation codes, the SAT software-house
// signature, passwords, certificates, partner and access keys, tokens) masked with mascaraDados. Names match
// exactly, so the document key ChaveAcesso stays readable. NULL gives "(null)".
std::string mascaraSegredos(const char* texto);

// The same for a line written at once, without copying a long text that
// holds no secret: texto itself then, else the masked text kept in guarda.
const char* mascaraSegredos(const char* texto, std::string& guarda);

// The same for a text that this thread masks again soon (a document's debug
// copy, then its log line and message): when it names no secret
// (semNomesSecretos), its bytes are remembered, so the next mascaraSegredos
// or semNomesSecretos of the same bytes compares them instead of scanning.
const char* mascaraSegredosLembrando(const char* texto, std::string& guarda);

// The same for a text whose bytes [inicioLimpo, fimLimpo) are the escaped
// form (escapaValorSoap) of a text semNomesSecretos, written between a '>'
// and a '<' (a SOAP message's element): those bytes are not scanned, since
// no secret can start there. The whole text is scanned when the stretch is
// not so placed.
const char* mascaraSegredos(const char* texto, std::string& guarda, size_t inicioLimpo, size_t fimLimpo);

// Whether texto names no secret in any element or member (an empty or
// unclosed one counts): it then masks to itself, and so does its escaped
// form inside a message. Remembered like mascaraSegredosLembrando.
bool semNomesSecretos(const char* texto);

// The text with the value of every secret element and member above
// emptied, in the same forms (raw, escaped, JSON inside a string), for a
// text that leaves the process; signAC stays (it is signed inside the CF-e).
// NULL gives "".
std::string apagaSegredos(const char* texto);

// Whether an element or member of this name (exact, without prefix) holds a
// secret that no reply may carry: the names above but signAC.
bool segredoDeResposta(std::string_view nome);

// Configuration data as the log may show it: the secrets above, and the
// value of every "name=value" line whose name is a secret or one that
// mascarada holds masked (the settings pass Configura::chaveMascarada).
// NULL gives "(null)".
std::string mascaraDadosConfiguracao(const char* texto, bool (*mascarada)(const char* nome));

#endif
