#ifndef KOVRENA_FRAMEWORK_H
#define KOVRENA_FRAMEWORK_H

/*
 * libKovrenaFramework: fiscal documents for point-of-sale programs.
 *
 * Call from one thread at a time. Returned texts belong to the library and
 * stay valid until the next call that fills the same buffer; never free them.
 */

#if defined(__GNUC__)
#define KOVRENA_API __attribute__((visibility("default")))
#else
#define KOVRENA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Emission */
KOVRENA_API char* KovrenaFramework_EmiteDocumento(char* xmlEntrada, char* xmlParametro);
KOVRENA_API char* KovrenaFramework_Emitir(char* jsonEntrada, char* jsonParametros);
KOVRENA_API const char* KovrenaFramework_EmiteDocumentoJSON(const char* jsonEntrada, const char* jsonParametros);
KOVRENA_API const char* KovrenaFramework_EmiteContingencia(const char* xmlEntrada);

/* Printing */
KOVRENA_API int KovrenaFramework_ImprimeDocumento(char* xmlEntrada);
KOVRENA_API int KovrenaFramework_ImprimeDocumentoEx(char* xmlEntrada, char* xmlParametros);
KOVRENA_API int KovrenaFramework_ImprimirDE(char* xmlEntrada);
KOVRENA_API int KovrenaFramework_ImprimeTexto(char* texto);
KOVRENA_API int KovrenaFramework_AbrirGaveta(unsigned int pino, int tON, int tOFF);

/* Pending documents */
KOVRENA_API int KovrenaFramework_EnviaDocumentosPendentes(void);
KOVRENA_API int KovrenaFramework_EnviarDocumentosPendientes(void);
KOVRENA_API const char* KovrenaFramework_EnviaDocumentosPendentesQuantidade(unsigned int quantidade);
KOVRENA_API const char* KovrenaFramework_EnviarDocumentosPendientesCantidad(unsigned int cantidad);
KOVRENA_API const char* KovrenaFramework_RelatorioPendentes(void);
KOVRENA_API const char* KovrenaFramework_InformePendientes(void);
KOVRENA_API const char* KovrenaFramework_RelatorioPendentesErro(void);
KOVRENA_API int KovrenaFramework_QuantidadeDocumentosPendentesErro(void);

/* Configuration (each returns 1) */
KOVRENA_API int KovrenaFramework_Configura(const char* parametro, const char* valor);
KOVRENA_API int KovrenaFramework_Configurar(const char* parametro, const char* valor);
KOVRENA_API int KovrenaFramework_ConfiguraDados(const char* dadosArquivo);
KOVRENA_API int KovrenaFramework_ConfiguraDiretorio(char* diretorio);
KOVRENA_API int KovrenaFramework_ConfigurarDirectorio(char* directorio);
KOVRENA_API int KovrenaFramework_ConfiguraKovrena(char* CNPJ, char* chaveAcesso, char* chaveParceiro);
KOVRENA_API int KovrenaFramework_ConfigurarKovrena(char* RUC, char* codIntegracion, char* claveAcceso, char* clavePartner);
KOVRENA_API int KovrenaFramework_ConfiguraSAT(const char* codigoAtivacao, const char* cnpjSoftwareHouse, const char* assinaturaSoftwareHouse);
KOVRENA_API int KovrenaFramework_ConfiguraMFE(const char* codigoAtivacao, const char* cnpjSoftwareHouse, const char* assinaturaSoftwareHouse);
KOVRENA_API int KovrenaFramework_ConfiguraUF(void);
KOVRENA_API int KovrenaFramework_AmbienteEmissao(unsigned int valor);
KOVRENA_API int KovrenaFramework_AmbienteEmision(unsigned int ambiente);
KOVRENA_API int KovrenaFramework_InsereParametrosEmissao(int UF, int idToken, char* CSC, int contingencia, char* consultaQRcode, char* consultaChave);

/* Queries, numbering and system file */
KOVRENA_API const char* KovrenaFramework_ObtemDataHoraUF(int cUF, unsigned int aplicar);
KOVRENA_API const char* KovrenaFramework_ObtemParametro(unsigned int identificador);
KOVRENA_API const char* KovrenaFramework_Alertas(void);
KOVRENA_API const char* KovrenaFramework_Log(void);
KOVRENA_API int KovrenaFramework_Servico(void);
KOVRENA_API int KovrenaFramework_Versao(void);
KOVRENA_API int KovrenaFramework_Version(void);
KOVRENA_API int KovrenaFramework_ObtemUltimoSequencialNFCe(int serie);
KOVRENA_API int KovrenaFramework_ObtemUltimoSequencialDFe(char* cnpj, unsigned int tpAmb, const char* tpFoc, int serie);
KOVRENA_API int KovrenaFramework_DefineSequencialDFe(char* cnpj, unsigned int tpAmb, const char* tpFoc, int serie, unsigned int sequencial);
KOVRENA_API int KovrenaFramework_ArquivoSistema(const char* nomeArquivo, char* conteudo);

#ifdef __cplusplus
}
#endif

#endif
