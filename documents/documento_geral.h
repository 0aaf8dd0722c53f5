#ifndef KOVRENA_DOCUMENTS_DOCUMENTO_GERAL_H
#define KOVRENA_DOCUMENTS_DOCUMENTO_GERAL_H

#include <stdint.h>

#include <string>

#include "foundation/datahora.h"

class ControleContingencia;
class DocumentoJSON;
class DocumentoXML;

// Document type numbers: the shared vocabulary of routing, reports and logs.
enum TipoDocumento : uint32_t {
    DOC_INDEFINIDO = 0,
    DOC_NFCE = 1,
    DOC_NFCE_CONTINGENCIA = 2,
    DOC_CFE_SAT = 3,
    DOC_CFE_SAT_CANCELAMENTO = 4,
    DOC_CFE_SAT_ASSINADO = 5,
    DOC_CFE_SAT_STATUS = 6,
    DOC_CFE_MFE = 7,
    DOC_CFE_MFE_CANCELAMENTO = 8,
    DOC_CFE_MFE_ASSINADO = 9,
    DOC_CFE_MFE_STATUS = 10,
    DOC_NFE = 11,
    DOC_NFSE = 12,
    DOC_NFSE_CONTINGENCIA = 13,
    DOC_RECIBO = 14,
    DOC_KOVRENA = 15,
    DOC_DESCARTA = 16,
    DOC_CONSULTA = 17,
    DOC_NFCE_OFFLINE = 18,
    DOC_NFCE_CANCELAMENTO = 19,
    DOC_INUTILIZACAO = 20,
    DOC_CONSULTA_PY = 21,
    DOC_EVENTO_PY = 22,
    DOC_EVENTO_LOTE_PY = 23,
    DOC_DE = 24,
    DOC_DE_LOTE = 25,
    DOC_DE_ENVIOPY = 26,
    DOC_INTERNO_PY = 29,
    DOC_DE_ENVIOPY_CONTINGENCIA = 30,
};

// The Paraguayan kinds (DE, their batches, events, queries): what answers
// for them is Spanish, in the Paraguayan reply shape.
bool tipoParaguaio(uint32_t tipo);
// Why a document was not sent: it could not be kept in the pending store
// first. In the language of the document's country.
const char* textoFalhaPendente(uint32_t tipo);
// Whether a message is that text, in either language.
bool falhaPendente(const char* mensagem);

// The caller's print and emission options of one document. Texts are heap
// copies released by the owning document.
struct ParametrosDocumento {
    ParametrosDocumento();

    uint8_t viaComando;              // made by the "documento" command
    uint32_t impressaoRecibo;        // ImpressaoRecibo: 0 none, 1 or 2 printed
    uint8_t aguardarImpressao;       // AguardarFinalizarImpressaoRecibo
    char* mensagemPromocional;       // MensagemPromocional / MensajePromocional
    char* documentoTexto[5];         // DocumentoTexto1 .. DocumentoTexto5
    // -1: not given, the configuration decides.
    int8_t layoutImpressaoDanfeNfce;
    int8_t imprimeAcrescDescItens;
    int8_t layoutImpressaoPosQrcode;
    int8_t imprimeCPFDestMascarado;
    int8_t naoImprimeEnderecoDest;
    uint8_t correcao;                // Correcao: keep the number, no offline handling
    char* modoCortePapel;            // ModoCortePapel, "half" by default
};

// The fiscal document every part of the service handles. Subclasses
// override every virtual operation; errors are stored, never thrown.
class DocumentoGeral {
public:
    DocumentoGeral();
    virtual ~DocumentoGeral();
    DocumentoGeral(const DocumentoGeral&) = delete;
    DocumentoGeral& operator=(const DocumentoGeral&) = delete;

    // Loads the document from its text (never NULL); 0.
    virtual int carregaDados(char* texto) = 0;
    virtual DocumentoGeral* cancela() = 0;
    virtual DocumentoGeral* pendente() = 0;
    virtual DocumentoGeral* reciboErro() = 0;
    virtual DocumentoGeral* reciboErroInutilizacao() = 0;
    virtual int emite() = 0;
    virtual Relogio* dataEmissao() = 0;
    // The QR address the library made for the document when it built it (a
    // DE's), NULL when it made none.
    virtual const char* enderecoQRCode() { return nullptr; }
    // The field that names the issuer when the input leaves it out (as
    // "EnvioEvento/Evento/NtfCnpjEmissor"); "" otherwise.
    virtual std::string campoEmitenteAusente() const { return std::string(); }

    void setControleContingencia(ControleContingencia* controle) { controleContingencia = controle; }
    ControleContingencia* getControleContingencia() const { return controleContingencia; }
    void carregaParametrosUsuario(const char* texto);
    void copiaParametros(DocumentoGeral* origem);
    char* parametrosUsuario() { return parametrosTexto; }
    ParametrosDocumento& parametros() { return parametrosDoc; }

    uint32_t tipo() const { return tipoDoc; }
    int ambiente() const { return ambienteDoc; }
    int ufPossuiMfeAtivo(const char* uf);
    const char* descricaoTipo() const;
    static const char* descricaoTipo(uint32_t tipo);

    void identifica(const char* nome);
    void origemPendente() { pendenteFlag = 1; }
    int estaPendente() const { return pendenteFlag; }
    char* nome();
    char* dados();

    char* UF() { return uf; }
    char* CNPJ() { return chaveEmpresa; }
    char* RUC() { return ruc; }
    char* CI() { return codigoIntegracao; }
    int tpEmis() const { return tpEmisDoc; }
    DocumentoXML* docXML() { return xml; }
    DocumentoJSON* docJSON() { return json; }
    char* dadosXMLEntrada();
    int carregaDocumentoBase64(char* base64);

    void configuraErro(int codigo, const char* mensagem);
    int codigoErro() const { return codigoErroDoc; }
    char* mensagemErro() { return mensagemErroDoc; }

    void iniciaVariaveis();
    void finalizaVariaveis();

    // Fills RUC, integration code and the composite company key
    // ("%08s-%010s", zero-filled). A RUC over 8 or a code over 10 characters
    // does not fit: nothing is set (a cut value would name another company)
    // and false is returned.
    bool configuraChaveEmpresaPY(const char* rucEmpresa, const char* codigo);
    // Copies the issuer's company key; one that does not fit is refused
    // (left empty) with false.
    bool configuraChaveEmpresa(const char* chave);

    // Kept by the factory: a second parse of the caller's XML text.
    void defineEntradaXML(DocumentoXML* copia);

protected:
    uint32_t tipoDoc;
    DocumentoXML* xml;
    DocumentoJSON* json;
    char* parametrosTexto;
    char* nomeDoc;
    char chaveEmpresa[20];
    char ruc[9];
    char codigoIntegracao[11];
    char uf[4];
    int pendenteFlag;
    int ambienteDoc;
    int tpEmisDoc;
    int codigoErroDoc;
    char* mensagemErroDoc;
    Relogio dataEmissaoDoc;
    DocumentoGeral* documentoCancelamento;
    DocumentoGeral* documentoInutilizacao;
    ControleContingencia* controleContingencia;
    ParametrosDocumento parametrosDoc;
    DocumentoXML* entradaXML;
    // Set by classes whose parsed XML belongs to someone else (a builder):
    // the release then forgets it instead of deleting it.
    bool xmlEmprestado = false;

private:
    void liberaParametros();
};

#endif
