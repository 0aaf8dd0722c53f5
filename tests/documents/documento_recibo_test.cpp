// A receipt loaded from a text it takes (the reply's, not copied) reads as
// one loaded from a copy, for every kind of returned document.
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "documents/documento_recibo.h"
#include "documents/item_retorno.h"
#include "foundation/digitos.h"
#include "foundation/documento_json.h"
#include "foundation/documento_xml.h"
#include "foundation/xml.h"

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

// The reply read by one pass classifies as one whose tree is read (a text
// in ISO-8859-1, which only the tree's second try reads, leaves the reading
// to the tree), in replies shaped to trip the pass: namespaces, a DocXMLBase64 that is not the first or not the one the
// query selects, an NFS-e after it, white space.
TEST(DocumentoRecibo, PassoLeComoArvore) {
    const std::string nfce =
        "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\"><NFe><infNFe Id=\"NFe1\"><ide><mod>65</mod>"
        "<tpAmb>2</tpAmb></ide></infNFe></NFe><protNFe><infProt><cStat>100</cStat></infProt></protNFe></nfeProc>";
    const std::string nfe = "<nfeProc><NFe><infNFe><ide><mod>55</mod><tpAmb>1</tpAmb></ide></infNFe></NFe></nfeProc>";
    const std::string b = base64(nfce), b55 = base64(nfe);
    const std::string textos[] = {
        "<Documento><DocModelo>NFCe</DocModelo><DocXMLBase64>" + b + "</DocXMLBase64></Documento>",
        "<Documento><DocXMLBase64>\n " + b + " \n</DocXMLBase64></Documento>",
        "<Documento><DocXMLBase64>" + b55 + "</DocXMLBase64><DocXMLBase64>" + b + "</DocXMLBase64></Documento>",
        "<Documento xmlns='urn:k'><DocXMLBase64>" + b + "</DocXMLBase64></Documento>",
        "<Documento><k:DocXMLBase64 xmlns:k='urn:k'>" + b55 + "</k:DocXMLBase64><DocXMLBase64>" + b +
            "</DocXMLBase64></Documento>",
        "<Documento><DocXMLBase64>" + b + "</DocXMLBase64><NFSe><NFSeCodVerificacao>1</NFSeCodVerificacao>"
            "<DocCompleto>" + b55 + "</DocCompleto></NFSe></Documento>",
        "<Documento><NFSe xmlns='urn:k'><NFSeCodVerificacao>1</NFSeCodVerificacao></NFSe><DocXMLBase64>" + b +
            "</DocXMLBase64></Documento>",
        "<Documento><DocXMLBase64><x>" + b + "</x></DocXMLBase64><DocXMLBase64>" + b55 + "</DocXMLBase64></Documento>",
        "<Documento><DocXMLBase64>" + b.substr(0, 8) + "<!-- c -->" + b.substr(8) + "</DocXMLBase64></Documento>",
        "<Documento><DocXMLBase64> </DocXMLBase64><DocXML>" + b55 + "</DocXML></Documento>",
        "<Documento><DocXMLBase64>" + base64("<NFe><infNFe><ide><mod>65</mod><tpEmis>9</tpEmis></ide></infNFe></NFe>") +
            "</DocXMLBase64></Documento>",
        "<Documento><DocXMLBase64>&#x41;&#x41;" + b.substr(2) + "</DocXMLBase64></Documento>",
        "<Documento><DocXMLBase64>" + base64("<nfeProc><x/>") + "</DocXMLBase64></Documento>",
        // The situation fields.
        "<Documento><DocModelo>NFCe</DocModelo><Situacao><SitCodigo>108</SitCodigo><SitDescricao>lento"
            "</SitDescricao></Situacao><SitCodigo>1</SitCodigo><DocSitCodigo>2</DocSitCodigo></Documento>",
        "<Documento><x:Situacao xmlns:x='urn:x'><SitCodigo>1</SitCodigo></x:Situacao><Situacao xmlns='urn:k'>"
            "<SitCodigo>3</SitCodigo></Situacao><DocSitCodigo> 204 </DocSitCodigo><DocSitDescricao>a &amp; b"
            "</DocSitDescricao><Situacao><SitCodigo>4</SitCodigo></Situacao></Documento>",
        "<Documento><Situacao><SitCodigo><b>1</b></SitCodigo></Situacao></Documento>",
        "<Documento><Situacao><SitDescricao/></Situacao><DocSitDescricao>d</DocSitDescricao></Documento>",
        "<Documento><DocModelo>um<!-- c -->dois</DocModelo></Documento>",
    };
    for (const std::string& t : textos) {
        SCOPED_TRACE(t.substr(0, 120));
        const size_t fim = t.rfind("</");
        const std::string utf8 = t.substr(0, fim) + "<Obs>\xc3\xa9</Obs>" + t.substr(fim);
        const std::string latin1 = t.substr(0, fim) + "<Obs>\xe9</Obs>" + t.substr(fim);
        DocumentoRecibo passo, arvore;
        passo.tomaDados(strdup(utf8.c_str()));
        arvore.tomaDados(strdup(latin1.c_str()));
        EXPECT_EQ(arvore.tipoRecibo(), passo.tipoRecibo());
        EXPECT_EQ(arvore.ambiente(), passo.ambiente());
        EXPECT_EQ(ou(arvore.dadosDocumentoRetorno()), ou(passo.dadosDocumentoRetorno()));
        EXPECT_EQ(ou(arvore.dadosDocumentoJSONRetorno()), ou(passo.dadosDocumentoJSONRetorno()));
        ASSERT_NE(nullptr, passo.docXML());
        EXPECT_EQ(utf8, ou(passo.docXML()->dados()));
        EXPECT_NE(nullptr, passo.docXML()->docXML());
        EXPECT_EQ(ou(arvore.docXML()->xpath("//DocXMLBase64")), ou(passo.docXML()->xpath("//DocXMLBase64")));
        EXPECT_FALSE(arvore.situacaoLida());
        if (passo.situacaoLida()) {
            const char* consultas[] = {"//Situacao/SitCodigo", "//DocSitCodigo", "//Situacao/SitDescricao",
                                       "//DocSitDescricao", "//DocModelo"};
            for (int c = 0; c < DocumentoRecibo::CAMPOS_SITUACAO; c++)
                EXPECT_EQ(ou(arvore.docXML()->xpath("%s", consultas[c])),
                          ou(passo.campoSituacao((DocumentoRecibo::CampoSituacao)c)))
                    << consultas[c];
        }
    }
    DocumentoRecibo usual;
    usual.tomaDados(strdup(textos[0].c_str()));
    EXPECT_EQ(DocumentoRecibo::RECIBO_NFCE, usual.tipoRecibo());
    EXPECT_EQ(2, usual.ambiente());
    EXPECT_TRUE(usual.situacaoLida());
    EXPECT_STREQ("NFCe", usual.campoSituacao(DocumentoRecibo::DOC_MODELO));
    DocumentoRecibo situacao;
    situacao.tomaDados(strdup(textos[13].c_str()));
    ASSERT_TRUE(situacao.situacaoLida());
    EXPECT_STREQ("108", situacao.campoSituacao(DocumentoRecibo::SIT_CODIGO));
}

// The receipt of a sent NF-e reads the part that is the document sent from
// that document's tree, and stops reading it once the environment and the
// model are known: it reads as the receipt read without the tree, wherever
// those two stand in the sent document (or outside it, in the protocol).
TEST(DocumentoRecibo, DocumentoEnviadoLeComoOTexto) {
    const std::string protocolo =
        "<protNFe versao=\"4.00\"><infProt><tpAmb>1</tpAmb><cStat>100</cStat></infProt></protNFe>";
    auto nfe = [](const std::string& ide, const std::string& resto) {
        return "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe versao=\"4.00\" Id=\"NFe1\"><ide>" + ide +
               "</ide>" + resto + "</infNFe></NFe>";
    };
    const std::string itens = "<det nItem=\"1\"><prod><xProd>a &amp; b</xProd></prod></det><det nItem=\"2\"/>";
    const struct {
        const char* nome;
        std::string enviado;
        std::string protocolo;
    } casos[] = {
        {"usual", nfe("<cUF>35</cUF><mod>65</mod><serie>1</serie><tpAmb>2</tpAmb><tpEmis>1</tpEmis>", itens),
         protocolo},
        {"ambiente antes do modelo", nfe("<tpAmb>2</tpAmb><mod>65</mod>", itens), protocolo},
        {"ambiente so no protocolo", nfe("<mod>65</mod>", itens), protocolo},
        {"ambiente mais fundo depois", nfe("<mod>65</mod>", "<x><y><tpAmb>2</tpAmb></y></x>" + itens), protocolo},
        {"segundo ambiente", nfe("<mod>65</mod><tpAmb>2</tpAmb>", "<tpAmb>1</tpAmb>" + itens), protocolo},
        {"modelo com marcacao", nfe("<mod>6<b/>5</mod><tpAmb>2</tpAmb>", itens), protocolo},
        {"sem modelo", nfe("<tpAmb>2</tpAmb>", itens), protocolo},
        {"contingencia", nfe("<mod>65</mod><tpAmb>2</tpAmb>", itens),
         "<protNFe><infProt><cStat>108</cStat></infProt></protNFe>"},
        {"sem protocolo", nfe("<mod>65</mod><tpAmb>2</tpAmb>", itens), ""},
        {"modelo 55", nfe("<mod>55</mod><tpAmb>2</tpAmb>", itens), protocolo},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const std::string processado =
            "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">" + c.enviado + c.protocolo +
            "</nfeProc>";
        const std::string texto = "<Documento><DocModelo>NFCe</DocModelo><DocXMLBase64>" + base64(processado) +
                                  "</DocXMLBase64><Situacao><SitCodigo>100</SitCodigo></Situacao></Documento>";
        DocumentoXML enviado(c.enviado.c_str());
        ASSERT_NE(nullptr, enviado.arvoreLida());
        ASSERT_EQ(c.enviado, ou(enviado.dados()));
        DocumentoRecibo comArvore, semArvore;
        comArvore.tomaDados(strdup(texto.c_str()), &enviado);
        semArvore.tomaDados(strdup(texto.c_str()));
        EXPECT_EQ(semArvore.tipoRecibo(), comArvore.tipoRecibo());
        EXPECT_EQ(semArvore.ambiente(), comArvore.ambiente());
        EXPECT_EQ(ou(semArvore.dadosDocumentoRetorno()), ou(comArvore.dadosDocumentoRetorno()));
        EXPECT_EQ(semArvore.situacaoLida(), comArvore.situacaoLida());
        // An unclassified receipt keeps no returned document.
        if (semArvore.tipoRecibo() == DocumentoRecibo::RECIBO_INDEFINIDO) continue;
        EXPECT_EQ(processado, ou(comArvore.dadosDocumentoRetorno()));
        ASSERT_NE(nullptr, comArvore.docXMLRetorno());
        EXPECT_NE(nullptr, comArvore.docXMLRetorno()->docXML());
    }
    DocumentoXML enviado(casos[0].enviado.c_str());
    DocumentoRecibo usual;
    const std::string texto = "<Documento><DocXMLBase64>" +
                              base64("<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\">" + casos[0].enviado +
                                     protocolo + "</nfeProc>") +
                              "</DocXMLBase64></Documento>";
    usual.tomaDados(strdup(texto.c_str()), &enviado);
    EXPECT_EQ(DocumentoRecibo::RECIBO_NFCE, usual.tipoRecibo());
    EXPECT_EQ(2, usual.ambiente());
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

namespace {

// The DE a receipt answers: its completed request (CDC and XML) and the QR
// address the library made for it.
class OrigemDE : public DocumentoGeral {
public:
    OrigemDE(const std::string& cdc, const std::string& xml, const std::string& qr) : qr(qr) {
        tipoDoc = DOC_DE_ENVIOPY;
        std::string j = "{\"EnvioPY\":{\"IdDocumento\":{\"DescCDC\":\"" + cdc + "\"}},\"XMLBase64\":\"" +
                        base64(xml) + "\"}";
        json = new DocumentoJSON(j.c_str());
    }
    int carregaDados(char*) override { return 0; }
    DocumentoGeral* cancela() override { return nullptr; }
    DocumentoGeral* pendente() override { return nullptr; }
    DocumentoGeral* reciboErro() override { return nullptr; }
    DocumentoGeral* reciboErroInutilizacao() override { return nullptr; }
    int emite() override { return 0; }
    Relogio* dataEmissao() override { return &dataEmissaoDoc; }
    const char* enderecoQRCode() override { return qr.empty() ? nullptr : qr.c_str(); }

private:
    std::string qr;
};

}  // namespace

// The copy a DE receipt prints carries the DE's QR address: the service's
// own when its copy has one, else the one the library made, and only for
// the DE it was made for.
TEST(DocumentoRecibo, ReciboDoDELevaOQRCodeDoDE) {
    const std::string cdc = "01800695631001001000000122026121411234567897";
    const std::string outro = "01800695631001001000000222026121411234567894";
    const std::string qr = "https://ekuatia.set.gov.py/consultas-test/qr?nVersion=150&Id=" + cdc + "&cHashQR=ab<1>";
    const std::string servico = "https://ekuatia.set.gov.py/consultas-test/qr?nVersion=150&Id=" + cdc + "&cHashQR=ff";
    auto escapa = [](const std::string& t) {
        std::string r;
        for (char ch : t) r += ch == '&' ? "&amp;" : ch == '<' ? "&lt;" : ch == '>' ? "&gt;" : std::string(1, ch);
        return r;
    };
    auto rde = [](const std::string& id, const std::string& resto) {
        return "<rDE xmlns=\"http://ekuatia.set.gov.py/sifen/xsd\"><dVerFor>150</dVerFor><DE Id=\"" + id +
               "\"><gTimb><dNumTim>12345678</dNumTim></gTimb></DE>" + resto + "</rDE>";
    };
    const std::string assinatura = "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"/>";
    const std::string enviado = rde(cdc, "");
    struct Caso {
        const char* nome;
        std::string copia;        // the reply's XMLBase64; "" none
        std::string qrOrigem;     // "" the library made none
        const char* estado;       // CodEstadoDocumento
        std::string esperado;     // dCarQR of the printed copy; "" none
        bool informacaoDepois;    // dInfAdic follows dCarQR
    };
    const Caso casos[] = {
        {"sem copia do servico", "", qr, "2", qr, false},
        {"copia sem QR", rde(cdc, assinatura), qr, "2", qr, false},
        {"copia com QR do servico",
         rde(cdc, assinatura + "<gCamFuFD><dCarQR>" + escapa(servico) + "</dCarQR></gCamFuFD>"), qr, "2", servico,
         false},
        {"copia com QR vazio", rde(cdc, "<gCamFuFD><dCarQR> </dCarQR></gCamFuFD>"), qr, "2", qr, false},
        {"copia so com informacao", rde(cdc, "<gCamFuFD><dInfAdic>Gracias</dInfAdic></gCamFuFD>"), qr, "2", qr, true},
        {"copia de outro DE", rde(outro, ""), qr, "2", "", false},
        {"biblioteca sem QR", rde(cdc, ""), "", "2", "", false},
        {"contingencia", rde(cdc, "<gCamFuFD><dCarQR>" + escapa(qr) + "</dCarQR></gCamFuFD>"), "", "99", qr, false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        std::string j = std::string("{\"NumCDC\":\"") + cdc + "\",\"CodEstadoDocumento\":\"" + c.estado + "\"" +
                        (c.copia.empty() ? "" : ",\"XMLBase64\":\"" + base64(c.copia) + "\"") + "}";
        DocumentoRecibo recibo;
        recibo.carregaDados(&j[0]);
        OrigemDE origem(cdc, enviado, c.qrOrigem);
        recibo.completaDocumentoDE(&origem);
        ASSERT_NE(recibo.docXMLRetorno(), nullptr);
        // Read back from the text the layout reads.
        std::string texto = ou(recibo.dadosDocumentoRetorno());
        DocumentoXML impresso(texto.c_str());
        const char* lido = impresso.xpath("//*[local-name()='gCamFuFD']/*[local-name()='dCarQR']");
        EXPECT_EQ(lido ? lido : "", c.esperado) << texto;
        if (c.esperado.empty()) continue;
        // One group, last in rDE, in the DE's namespace; the address escaped once.
        EXPECT_EQ(BuscaNumeroOcorrencias(impresso.xpathXML(), "//*[local-name()='gCamFuFD']"), 1);
        xmlNodePtr ultimo = impresso.xpathNodo("/*[local-name()='rDE']/*[last()]");
        ASSERT_NE(ultimo, nullptr);
        EXPECT_STREQ((const char*)ultimo->name, "gCamFuFD") << texto;
        xmlNodePtr qrNo = impresso.xpathNodo("//*[local-name()='dCarQR']");
        ASSERT_TRUE(qrNo && qrNo->ns);
        EXPECT_STREQ((const char*)qrNo->ns->href, "http://ekuatia.set.gov.py/sifen/xsd");
        EXPECT_EQ(texto.find("<1>"), std::string::npos) << texto;
        if (c.informacaoDepois) {
            EXPECT_NE(impresso.xpathNodo("//*[local-name()='dCarQR']/following-sibling::*[local-name()='dInfAdic']"),
                      nullptr);
        }
    }
}
