#ifndef KOVRENA_TESTS_DOCUMENTO_DUBLE_H
#define KOVRENA_TESTS_DOCUMENTO_DUBLE_H

#include <functional>
#include <string>
#include <vector>

#include "documents/documento_geral.h"
#include "foundation/documento_json.h"
#include "foundation/documento_xml.h"
#include "service/conversoes_documento.h"

// A scripted document: its type, company, text and what emite, the pending
// copy and the conversions do are set by the test.
class DocumentoDuble : public DocumentoGeral, public ConversoesDocumento {
public:
    DocumentoDuble(uint32_t tipo = DOC_NFCE, int ambiente = 2, const char* cnpj = "11222333000181") {
        tipoDoc = tipo;
        ambienteDoc = ambiente;
        configuraChaveEmpresa(cnpj);
    }
    void defineXML(const std::string& texto) {
        delete xml;
        xml = new DocumentoXML(texto.c_str());
    }
    void defineJSON(const std::string& texto) {
        delete json;
        json = new DocumentoJSON(texto.c_str());
    }
    void defineTipo(uint32_t t) { tipoDoc = t; }
    void marcaPendente() { pendenteFlag = 1; }

    int carregaDados(char*) override { return 0; }
    DocumentoGeral* cancela() override { return fazCancelamento ? fazCancelamento() : nullptr; }
    DocumentoGeral* pendente() override { return semPendente ? nullptr : this; }
    DocumentoGeral* reciboErro() override { return nullptr; }
    DocumentoGeral* reciboErroInutilizacao() override { return nullptr; }
    int emite() override {
        emissoes++;
        return aoEmitir ? aoEmitir(*this) : 0;
    }
    Relogio* dataEmissao() override { return &dataEmissaoDoc; }

    int passaContingencia(int incrementar) override {
        incrementos.push_back(incrementar);
        if (!contingenciaFalha) tipoDoc = tipoDoc == DOC_NFSE ? DOC_NFSE_CONTINGENCIA
                                          : tipoDoc == DOC_DE_ENVIOPY ? DOC_DE_ENVIOPY_CONTINGENCIA
                                                                     : DOC_NFCE_CONTINGENCIA;
        return contingenciaFalha ? -1 : 0;
    }
    DocumentoGeral* converteSAT() override { return fazSAT ? fazSAT() : nullptr; }
    DocumentoGeral* converteMFE() override { return fazMFE ? fazMFE() : nullptr; }
    DocumentoGeral* getDocInutilizacao() override { return inutilizacao; }
    DocumentoGeral* getDocCancelamento() override { return cancelamentoPY; }

    std::function<int(DocumentoDuble&)> aoEmitir;
    std::function<DocumentoGeral*()> fazSAT, fazMFE;
    std::function<DocumentoGeral*()> fazCancelamento;   // the caller owns what it makes
    DocumentoGeral* inutilizacao = nullptr;     // not owned
    DocumentoGeral* cancelamentoPY = nullptr;   // not owned
    bool semPendente = false;
    bool contingenciaFalha = false;
    int emissoes = 0;
    std::vector<int> incrementos;
};

#endif
