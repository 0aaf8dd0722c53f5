// A receipt loaded from a text it takes (the reply's, not copied) reads as
// one loaded from a copy, for every kind of returned document.
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "documents/documento_recibo.h"
#include "documents/item_retorno.h"
#include "foundation/digitos.h"
#include "foundation/documento_xml.h"

namespace {

std::string base64(const std::string& t) {
    size_t n = 0;
    char* b = base64_encode((const unsigned char*)t.data(), t.size(), &n);
    std::string r(b, n);
    free(b);
    return r;
}

std::string ou(const char* t) { return t ? t : "(nenhum)"; }

}  // namespace

TEST(DocumentoRecibo, TextoTomadoLeComoCopiado) {
    const std::string nfce =
        "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\"><NFe><infNFe Id=\"NFe1\"><ide><mod>65</mod>"
        "<tpAmb>2</tpAmb></ide></infNFe></NFe><protNFe><infProt><chNFe>3524</chNFe><cStat>100</cStat></infProt>"
        "</protNFe></nfeProc>";
    const std::string textos[] = {
        "<Documento><DocModelo>NFCe</DocModelo><DocXMLBase64>" + base64(nfce) +
            "</DocXMLBase64><Situacao><SitCodigo>100</SitCodigo></Situacao></Documento>",
        "<Documento><DocXMLBase64><![CDATA[" + base64(nfce) + "]]></DocXMLBase64></Documento>",
        "<Documento><DocXML>" + base64(nfce) + "</DocXML></Documento>",
        "<Documento><DocXMLBase64>não é base64</DocXMLBase64></Documento>",
        "<NFSe><NFSeCodVerificacao>AB12</NFSeCodVerificacao><DocCompleto>" + base64("<NFSe><tpAmb>1</tpAmb></NFSe>") +
            "</DocCompleto></NFSe>",
        "<Documento><Situacao><SitCodigo>204</SitCodigo></Situacao></Documento>",
        "{\"XMLBase64\":\"" + base64("<rDE><DE Id=\"1\"/></rDE>") + "\",\"CodEstadoDocumento\":2}",
        "<Documento><aberto>",
        "texto qualquer",
    };
    for (const std::string& t : textos) {
        SCOPED_TRACE(t.substr(0, 80));
        DocumentoRecibo copiado, tomado;
        std::string c = t;
        copiado.carregaDados(&c[0]);
        tomado.tomaDados(strdup(t.c_str()));
        EXPECT_EQ(copiado.tipoRecibo(), tomado.tipoRecibo());
        EXPECT_EQ(copiado.ambiente(), tomado.ambiente());
        EXPECT_EQ(ou(copiado.dadosDocumentoRetorno()), ou(tomado.dadosDocumentoRetorno()));
        EXPECT_EQ(ou(copiado.dadosDocumentoJSONRetorno()), ou(tomado.dadosDocumentoJSONRetorno()));
        ASSERT_EQ(copiado.docXML() != nullptr, tomado.docXML() != nullptr);
        if (copiado.docXML()) {
            EXPECT_EQ(ou(copiado.docXML()->dados()), ou(tomado.docXML()->dados()));
            EXPECT_EQ(copiado.docXML()->docXML() != nullptr, tomado.docXML()->docXML() != nullptr);
            EXPECT_EQ(ou(copiado.docXML()->nome()), ou(tomado.docXML()->nome()));
            EXPECT_EQ(ou(copiado.docXML()->xpath("//SitCodigo")), ou(tomado.docXML()->xpath("//SitCodigo")));
        }
    }
    // The first is the service's usual receipt: an authorised NFC-e.
    DocumentoRecibo usual;
    usual.tomaDados(strdup(textos[0].c_str()));
    EXPECT_EQ(DocumentoRecibo::RECIBO_NFCE, usual.tipoRecibo());
    EXPECT_EQ(2, usual.ambiente());
    DocumentoRecibo vazio;
    EXPECT_EQ(0, vazio.tomaDados(nullptr));
    EXPECT_EQ(DocumentoRecibo::RECIBO_INDEFINIDO, vazio.tipoRecibo());
}

// The item about to be deleted hands its document's text over: the text
// dadosDocumento copies, for a receipt, a document without XML and none.
TEST(DocumentoRecibo, ItemSoltaOTextoQueCopiaria) {
    const char* textos[] = {"  <Documento><SitCodigo>100</SitCodigo></Documento> ", "{\"a\":1}", nullptr};
    for (const char* t : textos) {
        SCOPED_TRACE(t ? t : "(nenhum)");
        DocumentoRecibo* recibo = nullptr;
        if (t) {
            recibo = new DocumentoRecibo();
            std::string c = t;
            recibo->carregaDados(&c[0]);
        }
        ItemRetorno item(recibo, 100, "ok");
        char* copia = item.dadosDocumento();
        char* solto = item.soltaDadosDocumento();
        EXPECT_STREQ(copia, solto);
        free(copia);
        free(solto);
    }
}
