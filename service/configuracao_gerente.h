#ifndef KOVRENA_SERVICE_CONFIGURACAO_GERENTE_H
#define KOVRENA_SERVICE_CONFIGURACAO_GERENTE_H

// Writes one configuration key and, when the stored value changed, applies
// the side effects that key calls for.
void configuraGerenteDocumentos(const char* nome, const char* valor);
// "AMBIENTE": "1" for 1 (production), "2" otherwise.
void modoHomologacao(int producao);
// Moves the base directory and restarts; 1.
int configuraDiretorio(const char* diretorio);

// Service credentials and device settings of the company register.
void configuraCredenciaisBR(const char* cnpj, const char* chaveAcesso, const char* chaveParceiro);
void configuraCredenciaisPY(const char* ruc, const char* codIntegracion, const char* claveAcceso,
                            const char* clavePartner);
// dispositivo: 0 SAT, 1 MFE.
void configuraDispositivo(int dispositivo, const char* codAtivacao, const char* cnpjSwHouse, const char* assinatura);
// The first character of the decimal text of contingencia, as "TIPO_CONTINGENCIA".
void configuraTipoContingencia(int contingencia);

#endif
