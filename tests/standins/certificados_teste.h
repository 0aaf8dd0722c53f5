#ifndef KOVRENA_STANDINS_CERTIFICADOS_TESTE_H
#define KOVRENA_STANDINS_CERTIFICADOS_TESTE_H

#include <string>

namespace standin {

// PEM files of a throw-away certificate authority and of a server
// certificate it signed for 127.0.0.1 and localhost (subjectAltName
// IP:127.0.0.1 and DNS:localhost), valid from an hour ago for two days.
struct CertificadosTeste {
    std::string ca;            // the authority's certificate: what a client trusts
    std::string certificado;   // the server's certificate
    std::string chave;         // the server's private key (mode 0600)
};

// Makes a new authority and server certificate (P-256 keys, SHA-256) in the
// directory (which must exist); the file names start with prefixo. False
// with a message in *erro when OpenSSL fails.
bool geraCertificadosTeste(const std::string& diretorio, CertificadosTeste* saida, std::string* erro,
                           const std::string& prefixo = "");

}  // namespace standin

#endif
