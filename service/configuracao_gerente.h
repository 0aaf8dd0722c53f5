#ifndef KOVRENA_SERVICE_CONFIGURACAO_GERENTE_H
#define KOVRENA_SERVICE_CONFIGURACAO_GERENTE_H

// Writes one configuration key and, when the stored value changed, applies
// the side effects that key calls for.
void configuraGerenteDocumentos(const char* nome, const char* valor);

// The configuration calls of the host below return 1 when the value is
// stored (or already was), 0 when nothing was: the cause then goes to the
// alerts and the log, in Spanish for the Spanish-named calls (espanhol),
// naming the call funcao.

// One key written for the host (configuraGerenteDocumentos), then read back.
int configuraPeloHost(const char* funcao, const char* nome, const char* valor, bool espanhol);
// "AMBIENTE": "1" for 1 (production), "2" otherwise.
int modoHomologacao(int producao, const char* funcao, bool espanhol);
// Moves the base directory and restarts.
int configuraDiretorio(const char* diretorio, const char* funcao, bool espanhol);

// Service credentials and device settings of the company register. A CNPJ
// may carry its usual punctuation (11.222.333/0001-81), a RUC its check
// digit after a hyphen (80069563-1, the digit checked): both are stored
// without them.
int configuraCredenciaisBR(const char* cnpj, const char* chaveAcesso, const char* chaveParceiro);
int configuraCredenciaisPY(const char* ruc, const char* codIntegracion, const char* claveAcceso,
                           const char* clavePartner);
// dispositivo: 0 SAT, 1 MFE.
int configuraDispositivo(int dispositivo, const char* codAtivacao, const char* cnpjSwHouse, const char* assinatura);
// The first character of the decimal text of contingencia, as "TIPO_CONTINGENCIA".
int configuraTipoContingencia(int contingencia);

#endif
