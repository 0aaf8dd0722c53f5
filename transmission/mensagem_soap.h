#ifndef KOVRENA_TRANSMISSION_MENSAGEM_SOAP_H
#define KOVRENA_TRANSMISSION_MENSAGEM_SOAP_H

#include <string>

// Pieces of the SOAP 1.2 requests of the cloud service (recepcao.Execute and
// Importacao.Execute). Each builder returns a heap text the caller frees.
//
// Every value is escaped once, exactly as given: "&", "<" and ">" as entity
// references and a carriage return as "&#13;" (a parser would turn CR LF
// into LF, and the service would digest other bytes than were signed).
// Quotes stay. NULL or an empty value gives an empty element.

char* MontaCabecalhoSoapARecepcao(char* chaveParceiro, char* digest, char* valorEmpresa);
char* MontaCabecalhoSoapAImportacao(char* chaveParceiro, char* digest, char* cnpj);
char* MontaInformacoesSoap(char* texto);
char* MontaDadosSoap(char* documento, char* parametros);
char* MontaMensagemSoapARecepcao(char* cabecalho, char* informacoes, char* dados);
char* MontaMensagemSoapAImportacao(char* cabecalho, char* informacoes, char* dados);

// The message with the data group of one document (MontaDadosSoap) written
// straight into it, a long document copied once; no data group when
// documento is NULL.
std::string MontaMensagemSoapARecepcao(char* cabecalho, char* informacoes, const char* documento,
                                       const char* parametros);
// The same written over destino (its room kept): a reused text. When
// given, [*inicioDocumento, *fimDocumento) is where the escaped document
// stands in it (empty without one).
void MontaMensagemSoapARecepcao(std::string& destino, char* cabecalho, char* informacoes, const char* documento,
                                const char* parametros, size_t* inicioDocumento = nullptr,
                                size_t* fimDocumento = nullptr);
std::string MontaMensagemSoapAImportacao(char* cabecalho, char* informacoes, const char* documento,
                                         const char* parametros);

// The EmpCK digest: MD5, in lowercase hex, of the access key followed by the
// document trimmed of white space (trimmed in place). Either may be NULL;
// NULL when the digest fails. The caller frees.
char* DigestSoap(const char* chaveAcesso, char* documento);

// The escaping above, for a value that goes into one of these messages.
std::string escapaValorSoap(const char* texto);

#endif
