#ifndef KOVRENA_DOCUMENTS_DOCUMENTO_RECIBO_H
#define KOVRENA_DOCUMENTS_DOCUMENTO_RECIBO_H

#include <string>

#include "documents/documento_geral.h"
#include "documents/leitura_resposta.h"

// The document handed back for each sent document: the service's (or the
// device's) return text, the fiscal document dug out of it, and the receipt
// kind that decides how it is printed.
class DocumentoRecibo : public DocumentoGeral {
public:
    enum TipoRecibo {
        RECIBO_INDEFINIDO = 0,
        RECIBO_NFCE = 1,
        RECIBO_NFCE_CONTINGENCIA = 2,
        RECIBO_CFE = 3,
        RECIBO_CFE_CANCELAMENTO = 4,
        RECIBO_NFE = 5,
        RECIBO_NFSE = 6,
        RECIBO_DE = 7,
        RECIBO_DE_CONTINGENCIA = 8,
    };

    DocumentoRecibo();
    ~DocumentoRecibo() override;

    int carregaDados(char* texto) override;
    // carregaDados(texto) keeping texto (heap) as the loaded text, not a
    // copy of it; texto passes to the receipt.
    int tomaDados(char* texto);
    // The same for the receipt of a document sent (enviado: not taken, NULL
    // for none): the authorised document the receipt carries holds the one
    // sent, and that part of it is read from enviado's tree, not parsed
    // again. The receipt loaded is the same.
    int carregaDados(char* texto, DocumentoXML* enviado);
    int tomaDados(char* texto, DocumentoXML* enviado);
    DocumentoGeral* cancela() override { return nullptr; }
    DocumentoGeral* pendente() override { return this; }
    DocumentoGeral* reciboErro() override { return nullptr; }
    DocumentoGeral* reciboErroInutilizacao() override { return nullptr; }
    int emite() override { return 0; }
    Relogio* dataEmissao() override { return &dataEmissaoDoc; }

    int tipoRecibo() const { return tipoReciboDoc; }
    char* dadosDocumentoRetorno();
    char* dadosDocumentoJSONRetorno();
    DocumentoXML* docXMLRetorno() { return retornoXML; }
    // Whom this receipt of a Brazilian document names, for the one sent or
    // asked for under that 44-digit access key: the processed document or
    // event it carries (chNFe, or infNFe's Id), else its own DocChaAcesso.
    Nomeia nomeiaChave(const std::string& chave);
    // The access key of a built NF-e/NFC-e text (infNFe's Id without
    // "NFe"); empty when it has none.
    static std::string chaveDoTexto(const char* xml);
    // A DE receipt that does not carry the document ("XMLBase64") takes the
    // one sent, from the origin's completed request, so it prints and gets
    // its PDF copy; a receipt naming another CDC takes nothing. A copy of
    // the origin's DE without a QR address of its own (gCamFuFD/dCarQR)
    // takes the one the library made for it, so every receipt prints one.
    // The copy so completed becomes the receipt's "XMLBase64", so the
    // host's reply can be printed again.
    void completaDocumentoDE(DocumentoGeral* origem);

    // What the queries "//Situacao/SitCodigo", "//DocSitCodigo",
    // "//Situacao/SitDescricao", "//DocSitDescricao" and "//DocModelo" give
    // on the loaded XML, read with the pass over its text at the load.
    enum CampoSituacao { SIT_CODIGO, DOC_SIT_CODIGO, SIT_DESCRICAO, DOC_SIT_DESCRICAO, DOC_MODELO, CAMPOS_SITUACAO };
    // true when that pass read them all as the queries would (the text is
    // then well-formed XML): campoSituacao is the query's result, NULL for
    // none. false: the queries are to be asked of the tree.
    bool situacaoLida() const { return situacaoLidaDoc; }
    const char* campoSituacao(CampoSituacao c) const {
        return campoAchado[c] ? campoTexto[c].c_str() : nullptr;
    }

private:
    void liberaRetorno();
    // true when it put the QR address into the copy.
    bool completaQRCodeDE(const char* endereco, const std::string& cdc);
    // carregaDados; a non-NULL proprio is texto and passes to the loaded XML.
    int carrega(char* texto, char* proprio, DocumentoXML* enviado);
    int classificaXML();
    static int classificaNfeProc(const char* mod, const char* cStat);

    int tipoReciboDoc;
    DocumentoXML* retornoXML;
    DocumentoJSON* retornoJSON;
    bool situacaoLidaDoc = false;
    bool campoAchado[CAMPOS_SITUACAO] = {};
    std::string campoTexto[CAMPOS_SITUACAO];
};

#endif
