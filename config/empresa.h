#ifndef KOVRENA_CONFIG_EMPRESA_H
#define KOVRENA_CONFIG_EMPRESA_H

#include <stddef.h>

class Fila;

// One economic activity of a company: code and description (owned heap texts).
class configuracao_atividadesEconomicas {
public:
    configuracao_atividadesEconomicas();
    ~configuracao_atividadesEconomicas();
    configuracao_atividadesEconomicas(const configuracao_atividadesEconomicas&) = delete;
    configuracao_atividadesEconomicas& operator=(const configuracao_atividadesEconomicas&) = delete;

    // Replaces each text that is given; NULL leaves that one as it is.
    void configura(const char* codigo, const char* descricao);

    char* codigo;
    char* descricao;
};

// One issuing company in one environment: the in-memory form of one row of
// table EMPRESA2. Text fields hold a terminated text cut to the array. The
// field names are the column names, so the row reader finds them by name.
class Empresa {
public:
    Empresa();
    ~Empresa();
    Empresa(const Empresa&) = delete;
    Empresa& operator=(const Empresa&) = delete;

    // 2 Paraguay (RUC set), 1 Brazil (CNPJ set), 0 otherwise.
    int getPais() const;
    // The same for a record that may be absent (0 for NULL).
    static int getPais(const Empresa* empresa);

    // Fills the activity list from LST_ATIVIDADES_ECONOMICAS ("code#description"
    // pieces separated by ";"; other pieces skipped) and returns it (owned by
    // the record). The list is rebuilt on every call, never doubled.
    Fila* buscaActividadesEconomicas();

    bool isVigenciaAtivaQRv3() const;
    bool isVigenciaAtivaRTCNFCe() const;
    bool isVigenciaAtivaRTCNFe() const;
    bool isVigenciaAtivaRTCNFSe() const;

    // Stores the certificate text in protected form (AES-128-ECB of the text
    // and its NUL, base64) in PKCS12_PRIV_KEY and forgets the clear copy.
    // 0 when stored; -1 when it cannot be protected or its protected form does
    // not fit the column (the field is then left empty).
    int setEncryptedPkcs12(const char* texto);
    // The certificate text in the clear (owned by the record); "" when there
    // is none or it does not decrypt.
    const char* getUnencryptedPkcs12();

    // Widest certificate text whose protected form fits PKCS12_PRIV_KEY.
    static const size_t TAMANHO_MAXIMO_PKCS12 = 7486;

    Fila* atividades;   // of configuracao_atividadesEconomicas*, owned

    char NUMERO_CADASTRO[30];
    char CNPJ[15];
    int AMBIENTE;
    char CHAVEACESSSO[100];
    char CHAVEPARCEIRO[100];
    char CERTIFICADOVALIDADE[100];
    int IMPRIMIRUMAVIACONTINGENCIA;
    char NTEMVIGOR[200];
    int UFCODIGO;
    char RESPONSAVELTECNICO_CNPJ[15];
    char RESPONSAVELTECNICO_CONTATO[100];
    char RESPONSAVELTECNICO_EMAIL[100];
    char RESPONSAVELTECNICO_FONE[20];
    char RESPONSAVELTECNICO_IDCSRT[10];
    char RESPONSAVELTECNICO_CSRT[50];
    char URLQRCODE[1024];
    char URLCONSCHAVE[1024];
    int IDTOKENCSCSEFAZ;
    char CSCSEFAZ[200];
    char CSCNFCE[200];
    int IDTOKENNFCE;
    int NFCE_MODELODANFE;
    int NFCE_FORMATODANFE;
    int NFCE_IMPACRESCDESCITENS;
    int NFCE_IMPCPFDESTMASC;
    int NFCE_NAOIMPENDERDEST;
    char SAT_CODATIVACAO[33];
    char SAT_SWHOUSECNPJ[15];
    char SAT_SWHOUSEASSINATURA[350];
    char MFE_CODATIVACAO[33];
    char MFE_SWHOUSECNPJ[15];
    char MFE_SWHOUSEASSINATURA[350];
    char DATAHORACONSULTACADASTRO[15];
    char DATAHORACONSULTAVALIDADECERTIFICADO[15];
    char DATA_VIGENCIA_QRV3[9];
    char DATA_VIGENCIA_RTCGERAL[9];
    char DATA_VIGENCIA_RTCNFCE[9];
    char DATA_VIGENCIA_RTCNFE[9];
    char DATA_VIGENCIA_RTCNFSE[9];
    char RUC[15];
    char COD_INTEGRACION[4];
    char COD_ESTABLECIMIENTO[4];
    char NUM_RUC_DV[2];
    char COD_SISTEMA_FACTURACION[2];
    char HUSO_FECH[7];
    char COD_TIPO_REGIMEN_EMISOR[3];
    char LST_ATIVIDADES_ECONOMICAS[2000];
    char PKCS12_PRIV_KEY[10000];
    char pkcs12Descriptografado[10000];   // cache of the clear text, never stored
    char DATA_EXPIRACAO_CERTIFICADO[16];

private:
    void limpaAtividades();
};

// Copies texto into a fixed field, cut to its width (NULL gives "").
void copiaCampo(char* destino, size_t tamanho, const char* texto);
#define COPIA_CAMPO(campo, texto) copiaCampo((campo), sizeof(campo), (texto))

#endif
