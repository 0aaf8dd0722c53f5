#ifndef KOVRENA_SERVICE_DOCUMENTO_GENERICO_H
#define KOVRENA_SERVICE_DOCUMENTO_GENERICO_H

#include <string>

#include "documents/documento_geral.h"

// The document factory, and the document of every kind that needs no
// behaviour of its own: its text goes to the service as it stands.
// The kind a JSON text is recognised as (DOC_INDEFINIDO when none).
uint32_t tipoDocumentoJSON(const char* texto);

class DocumentoGenerico : public DocumentoGeral {
public:
    DocumentoGenerico();
    ~DocumentoGenerico() override;

    // Kind of a document text (never NULL).
    uint32_t tipoDocumento(const char* texto);
    // The same, read in analise's tree when it holds the parse of texto
    // (not taken; NULL: texto is parsed).
    uint32_t tipoDocumento(const char* texto, DocumentoXML* analise);
    // New loaded document of the detected kind; the caller owns it. Never NULL.
    DocumentoGeral* novoDocumento(char* texto);
    // The same, given the parse of texto its caller made already (analisado,
    // owned, may be NULL): no kind parses the text again for what that parse
    // gives. A parse of another text is set aside.
    DocumentoGeral* novoDocumento(char* texto, DocumentoXML* analisado);

    int carregaDados(char* texto) override;
    void carregaInfo();
    DocumentoGeral* cancela() override { return nullptr; }
    // A query is asked again when wanted, never kept for resend.
    DocumentoGeral* pendente() override {
        return tipo() == DOC_CONSULTA || tipo() == DOC_INTERNO_PY ? nullptr : this;
    }
    // An event or a batch of events refused before it left: a JSON receipt
    // with its code and message, as the service answers for an event; a
    // Brazilian one (event, discard, voiding, query): the XML receipt of its
    // model with the code and message; none for a text of no known kind.
    DocumentoGeral* reciboErro() override;
    DocumentoGeral* reciboErroInutilizacao() override;
    // An event, or a batch of events, leaves only when each is an event
    // (CodTipoEvento and DatosEventoEspecifico) and, when the host hands it
    // in, one the SET would take (recusaDoEventoPY): else it is refused,
    // naming the entry and the cause. Nothing else is checked here.
    int emite() override;
    Relogio* dataEmissao() override { return &dataEmissaoDoc; }

    DocumentoGeral* ultimoDocumento() { return ultimo; }
    std::string campoEmitenteAusente() const override { return semEmitente; }

private:
    // RUC, integration code and environment of the configured company, for
    // an event or a batch of events that names no issuer (or a batch of DE
    // requests); false when none is configured.
    bool eventoDaEmpresaConfigurada(std::string* rucTexto, std::string* codigo);
    // Loading once the kind is known (the factory detected it already).
    void carregaComTipo(char* texto, uint32_t tipo, const std::string* sincronizado);
    // analise: the parse of texto when one was made, else NULL (it parses).
    uint32_t detecta(const char* texto, std::string* sincronizado, DocumentoXML* analise = nullptr);

    DocumentoGeral* ultimo;   // not owned
    std::string semEmitente;   // the issuer's field a Brazilian input left out
};

#endif
