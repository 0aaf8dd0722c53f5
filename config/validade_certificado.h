#ifndef KOVRENA_CONFIG_VALIDADE_CERTIFICADO_H
#define KOVRENA_CONFIG_VALIDADE_CERTIFICADO_H

#include <time.h>

#include <string>

// The certificate validity kept in CERTIFICADOVALIDADE: the protected text
// "<moment>|<CNPJ>", the moment being 25 characters
// "yyyy-mm-ddThh:mm:ss-00:00": the service's expiry (Brasilia time) plus
// three hours, that is the expiry in UTC.

// The stored moment for the service's expiry date ("yyyy-mm-dd") and optional
// time ("hh:mm" or "hh:mm:ss"); false, and nothing written, when they are not
// a real date and time.
bool momentoValidadeCertificado(const char* data, const char* hora, std::string* momento);

// The protected form of "<moment>|<cnpj>" (base64 text); "" when it cannot
// be protected.
std::string protegeValidadeCertificado(const std::string& momento, const char* cnpj);

// The 25-character moment of a stored validity when it decodes, is well
// formed and names this CNPJ; "" otherwise.
std::string leValidadeCertificado(const char* armazenado, const char* cnpj);

// The same moment, decrypted once per company: kept per CNPJ while the
// stored text and the protection key stay the same. Safe between threads.
std::string leValidadeCertificadoGuardada(const char* armazenado, const char* cnpj);

// The instant a moment text denotes ("-00:00" read as UTC); false when the
// text is not a 25-character moment of a real date.
bool instanteValidadeCertificado(const char* momento, time_t* instante);

// The stored rule for "still valid": the moment minus three hours against
// the local wall clock at agora.
bool validadeVigente(const char* momento, time_t agora);

// "ddmmyyyyhhmm" taken from the moment's positions; "" unless the text has
// exactly 25 characters.
std::string dataValidadeCertificado(const char* momento);

// Whole days from agora to the moment's instant, truncated; 0 when it has
// passed or the text cannot be read.
int diasRestantesCertificado(const char* momento, time_t agora);

// What the last validity query of a company met: "address (curl's reason)"
// when it did not reach the service, "" when it was answered.
void registraFalhaConsultaCertificado(const char* numeroCadastro, int ambiente, const std::string& falha);
// That failure, while the company has no readable stored validity; else "".
std::string validadeCertificadoInacessivel(const char* numeroCadastro, int ambiente);

#endif
