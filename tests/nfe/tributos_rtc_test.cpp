/*
 * Checks the taxes obtained from a remote calculator: the JSON sent, the handling of bad replies,
 * and the IS and IBSCBS groups written from good ones. A local HTTP server answers in the
 * calculator's place, and its address goes into URL_API_CALCULADORA in SetUp. A test sets the
 * reply with rotaCalculadora, runs calcularTributosRTCXML or the whole builder, then looks at the
 * recorded requests or at the document. The last test calls the MontaGrupo functions directly with
 * parsed JSON, without server or request.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/documento_xml.h"
#include "nfe/tributos_rtc.h"
#include "servico_tributos.h"
#include "teste_nfe.h"

using nlohmann::json;
using standin::Resposta;

namespace {

// An item with the reform groups the input conversion copies; is: "" none,
// "parcial" CSTIS without cClassTribIS, "completo" all the inputs.
std::string item(int n, const std::string& vProd, const std::string& is, bool ibscbs = true) {
    // The commercial unit and quantity (UN, n) differ on purpose from the taxable ones (CX,
    // 9.0000), so the request shows which pair was taken. n also ends the NCM and has to be a
    // single digit to keep it at eight.
    std::string r = "<det nItem=\"" + std::to_string(n) + "\"><prod><cProd>" + std::to_string(n) +
                    "</cProd><cEAN>SEM GTIN</cEAN><xProd>Produto</xProd><NCM>2202100" + std::to_string(n) +
                    "</NCM><CFOP>5102</CFOP><uCom>UN</uCom><qCom>" + std::to_string(n) + ".0000</qCom><vUnCom>" +
                    vProd + "</vUnCom><vProd>" + vProd +
                    "</vProd><cEANTrib>SEM GTIN</cEANTrib><uTrib>CX</uTrib><qTrib>9.0000</qTrib><vUnTrib>" + vProd +
                    "</vUnTrib><indTot>1</indTot></prod><imposto><ICMS><ICMSSN102><orig>0</orig><CSOSN>102</CSOSN>"
                    "</ICMSSN102></ICMS><PIS><PISNT><CST>07</CST></PISNT></PIS><COFINS><COFINSNT><CST>07</CST>"
                    "</COFINSNT></COFINS>";
    if (is == "completo")
        r += "<IS><CSTIS>000</CSTIS><cClassTribIS>000001</cClassTribIS><vBCIS>" + vProd +
             "</vBCIS><pIS>1.0000</pIS><uTrib>UN</uTrib><qTrib>1.0000</qTrib><vIS>0.00</vIS></IS>";
    else if (is == "parcial")
        r += "<IS><CSTIS>000</CSTIS><cClassTribIS></cClassTribIS></IS>";
    // CST and cClassTrib are all the host supplies here; the amounts in gIBSCBS come from the
    // reply.
    if (ibscbs) r += "<IBSCBS><CST>000</CST><cClassTrib>000001</cClassTrib></IBSCBS>";
    return r + "</imposto></det>";
}

// Leaves the totals at the defaults of nfce(), whatever the items add up to. A test that needs
// matching totals builds its document itself.
std::string documento(const std::string& dets, const std::string& ideExtra = "", bool semDhEmi = false) {
    std::string d = teste_nfe::nfce(ideExtra, "", dets);
    d.replace(d.find("<serie>001</serie>"), 18, "<serie>1</serie>");
    // Takes out the whole element, not just its text, so the code has no emission time to read.
    if (semDhEmi) d.erase(d.find("<dhEmi>"), std::string("<dhEmi>2024-05-17T10:00:00-03:00</dhEmi>").size());
    return d;
}

class TributosRTC : public TesteNFe {
protected:
    void SetUp() override {
        TesteNFe::SetUp();
        // A day in 2020, earlier than the emission time of the documents here. It must be set
        // after the parent's SetUp, which creates empresa.
        snprintf(empresa->DATA_VIGENCIA_RTCNFCE, sizeof(empresa->DATA_VIGENCIA_RTCNFCE), "20200101");
        servidor.reset(new standin::ServidorHTTP());
        // Checked before the address is used, so a server that could not start shows its own error
        // instead of a failed connection later.
        ASSERT_TRUE(servidor->ativo()) << servidor->erro();
        parametro("URL_API_CALCULADORA", servidor->url().c_str());
    }
    void TearDown() override {
        // The server ends before the parent's TearDown takes away the company and the rest of the
        // environment.
        servidor.reset();
        TesteNFe::TearDown();
    }
    static std::string v(DocumentoXML& d, const std::string& caminho) {
        const char* r = d.xpath("%s", caminho.c_str());
        return r ? r : "<ausente>";
    }
    void confereEsquema(DocumentoXML& d, const char* nome) {
        std::string esquema = teste_nfe::esquemaNFe();
        if (esquema.empty()) GTEST_SKIP() << "pacote oficial de esquemas ausente";
        std::string arquivo = raiz + nome + ".xml";
        escreverArquivo(arquivo, d.dados());
        int rc = -1;
        std::string saida = executa("xmllint --noout --nonet --schema '" + esquema + "' '" + arquivo + "' 2>&1", &rc);
        EXPECT_EQ(0, rc) << nome << ": " << saida;
    }
    std::unique_ptr<standin::ServidorHTTP> servidor;
};

TEST_F(TributosRTC, CorpoDaRequisicaoIgualAoEsperado) {
    standin::rotaCalculadora(*servidor, Resposta(200, "{}"));
    // The three items cover a full IS group, one without cClassTribIS, and neither IS nor IBSCBS.
    DocumentoXML d(documento(item(1, "10.00", "completo") + item(2, "20.50", "parcial") + item(3, "3.00", "", false))
                       .c_str());
    NFCe nf(1);
    // false means no error, here and in the other tests. An empty JSON object is accepted as a
    // reply.
    EXPECT_FALSE(nf.calcularTributosRTCXML(&d));
    // One request carries the three items together.
    ASSERT_EQ(1u, servidor->quantidade());
    auto r = servidor->requisicoes()[0];
    EXPECT_EQ("POST", r.metodo);
    EXPECT_EQ("/calculadora/regime-geral", r.caminho);
    EXPECT_EQ("application/json", r.cabecalho("Content-Type"));
    EXPECT_FALSE(r.temCabecalho("Authorization"));
    // The body is compared as text, so key order and value types count. nlohmann::json sorts its
    // keys, which gives the alphabetical order. Item numbers and the municipality are numbers,
    // while amounts and quantities stay strings as in the XML. Item 2 sends no impostoSeletivo
    // because its IS has no class, and item 3 sends empty cst and cClassTrib rather than leaving
    // them out.
    EXPECT_EQ("{\"dataHoraEmissao\":\"2024-05-17T10:00:00-03:00\",\"id\":\"\",\"itens\":["
              "{\"baseCalculo\":\"10.00\",\"cClassTrib\":\"000001\",\"cst\":\"000\",\"impostoSeletivo\":"
              "{\"baseCalculo\":\"10.00\",\"cClassTrib\":\"000001\",\"cst\":\"000\",\"impostoInformado\":\"1.0000\","
              "\"quantidade\":\"1.0000\",\"unidade\":\"UN\"},\"ncm\":\"22021001\",\"numero\":1,\"quantidade\":\"1.0000\","
              "\"unidade\":\"UN\"},"
              "{\"baseCalculo\":\"20.50\",\"cClassTrib\":\"000001\",\"cst\":\"000\",\"ncm\":\"22021002\",\"numero\":2,"
              "\"quantidade\":\"2.0000\",\"unidade\":\"UN\"},"
              "{\"baseCalculo\":\"3.00\",\"cClassTrib\":\"\",\"cst\":\"\",\"ncm\":\"22021003\",\"numero\":3,"
              "\"quantidade\":\"3.0000\",\"unidade\":\"UN\"}],"
              "\"municipio\":3550308,\"uf\":\"SP\",\"versao\":\"0.0.1\"}",
              r.corpo);

    // No dhEmi: now, at the issuer's state's legal time (SP, -03:00),
    // whatever zone the machine's clock is set to.
    ambiente->congela(1715940000);   // 2024-05-17 10:00 UTC
    // The three zones expect the same text: 10:00 UTC less three hours is 07:00. If the machine's
    // zone leaked in, the Tokyo run would give 19:00 with +09:00.
    for (auto fuso : {std::make_pair("America/Sao_Paulo", "2024-05-17T07:00:00-03:00"),
                      std::make_pair("Asia/Tokyo", "2024-05-17T07:00:00-03:00"),
                      std::make_pair("UTC", "2024-05-17T07:00:00-03:00")}) {
        fixaFuso(fuso.first);
        // Earlier requests are dropped, so the count of one and index 0 below belong to this run.
        servidor->limpaRequisicoes();
        DocumentoXML s(documento(item(1, "1.00", ""), "", true).c_str());
        EXPECT_FALSE(nf.calcularTributosRTCXML(&s));
        ASSERT_EQ(1u, servidor->quantidade());
        EXPECT_EQ(fuso.second, json::parse(servidor->requisicoes()[0].corpo)["dataHoraEmissao"]) << fuso.first;
    }
}

TEST_F(TributosRTC, FalhasTerminamComCodigo996EMensagem) {
    std::string semValor = standin::respostaCalculadora(1);
    // Swaps the 15 characters of a quoted amount for the number 1. The reply stays valid JSON and
    // fails on the value's type alone.
    semValor.replace(semValor.find("\"vIBSUF\":\"0.01\""), 15, "\"vIBSUF\":1");
    // The expected message is a number, a dash and a text. The number is the status in the JSON,
    // or the HTTP status when the JSON has none (500, 502), and 999 when the reply is empty, not
    // JSON or lacks a needed value. The text is detail where there is one and a general sentence
    // otherwise. objetos with the wrong type is an error, although a reply without it is accepted.
    struct Caso {
        const char* nome;
        Resposta resposta;
        // True for a calculator nobody listens at. That row has to be the last, since the server
        // is destroyed for it and any later row would dereference a null servidor.
        bool fechado;
        std::string mensagem;
    } casos[] = {
        {"problema 422",
         Resposta(422, "{\"type\":\"about:blank\",\"title\":\"Unprocessable\",\"status\":422,\"detail\":\"NCM invalido\","
                       "\"instance\":\"/x\"}"),
         false, "422 - NCM invalido"},
        {"500 vazio", Resposta(500, ""), false, "999 - Não foi possível comunicar com a calculadora RTC"},
        {"500 json sem status", Resposta(500, "{\"detail\":\"falha interna\",\"objetos\":[]}"), false,
         "500 - falha interna"},
        {"502 json sem detail", Resposta(502, "{\"objetos\":[]}"), false, "502 - Erro HTTP da calculadora RTC"},
        {"nao json", Resposta(200, "<html>erro</html>"), false, "999 - Não foi possível comunicar com a calculadora RTC"},
        {"valor que nao e texto", Resposta(200, semValor), false,
         "999 - Resposta da calculadora RTC sem o valor objetos[0].tribCalc.IBSCBS.gIBSCBS.gIBSUF.vIBSUF"},
        {"objetos nao e array", Resposta(200, "{\"objetos\":{}}"), false,
         "999 - Resposta da calculadora RTC sem o valor objetos"},
        {"porta fechada", Resposta(200, "{}"), true, "7 - Não foi possível comunicar com a calculadora RTC"},
    };
    for (Caso& c : casos) {
        if (c.fechado) {
            servidor.reset();
        } else {
            standin::rotaCalculadora(*servidor, c.resposta);
        }
        // A new text and a new NFCe for each row, so an error left by one row cannot be taken for
        // the next one's.
        std::string xml = documento(item(1, "10.00", "completo"));
        NFCe nf(1);
        nf.entradaDados(&xml[0]);
        nf.novoDocumento();
        // Through the builder a failed calculation yields no document at all. The code is 996 for
        // each of these failures, and the message alone tells them apart.
        EXPECT_EQ(nullptr, nf.documentoNFCe(1)) << c.nome;
        EXPECT_EQ(996, nf.codigoErro()) << c.nome;
        EXPECT_EQ(c.mensagem, nf.mensagemErro()) << c.nome;
    }
}

TEST_F(TributosRTC, GruposDaRespostaNoDocumento) {
    std::string resposta = standin::respostaCalculadora(2);
    // A text from the reply stays text.
    resposta.replace(resposta.find("\"uTrib\":\"UN\""), 12, "\"uTrib\":\"A & B\"");
    standin::rotaCalculadora(*servidor, Resposta(200, resposta));
    // vProd and vNF are 30.00, the sum of the two items. vNFTot after ICMSTot shows whether the
    // new totals are put between the two.
    std::string total = "<ICMSTot><vBC>0.00</vBC><vICMS>0.00</vICMS><vICMSDeson>0.00</vICMSDeson><vFCP>0.00</vFCP>"
                        "<vBCST>0.00</vBCST><vST>0.00</vST><vFCPST>0.00</vFCPST><vFCPSTRet>0.00</vFCPSTRet>"
                        "<vProd>30.00</vProd><vFrete>0.00</vFrete><vSeg>0.00</vSeg><vDesc>0.00</vDesc><vII>0.00</vII>"
                        "<vIPI>0.00</vIPI><vIPIDevol>0.00</vIPIDevol><vPIS>0.00</vPIS><vCOFINS>0.00</vCOFINS>"
                        "<vOutro>0.00</vOutro><vNF>30.00</vNF></ICMSTot><vNFTot>30.00</vNFTot>";
    // Built from nfce() because documento() has no way to pass totals.
    std::string xml = teste_nfe::nfce("", "", item(1, "10.00", "completo") + item(2, "20.00", "completo"), total);
    xml.replace(xml.find("<serie>001</serie>"), 18, "<serie>1</serie>");
    DocumentoXML d(xml.c_str());
    NFCe nf(1);
    ASSERT_FALSE(nf.calcularTributosRTCXML(&d)) << nf.mensagemErro();
    std::string texto = d.dados();
    // The reply's values replace the host's: vIS goes from 0.00 to 0.10, and pISEspec, which the
    // item lacked, appears between pIS and uTrib. The ampersand from the reply comes out escaped.
    EXPECT_NE(std::string::npos,
              texto.find("<IS><CSTIS>000</CSTIS><cClassTribIS>000001</cClassTribIS><vBCIS>10.00</vBCIS><pIS>1.0000</pIS>"
                         "<pISEspec>0.0000</pISEspec><uTrib>A &amp; B</uTrib><qTrib>1.0000</qTrib><vIS>0.10</vIS></IS>"))
        << texto;
    // The values are copied as the reply words them, with a base of three decimals. The effective
    // rate fits the reduction: 0.9000 less 10 percent is 0.8100. The CST and class already in the
    // item stay in front.
    EXPECT_NE(std::string::npos,
              texto.find("<IBSCBS><CST>000</CST><cClassTrib>000001</cClassTrib><gIBSCBS><vBC>10.005</vBC><gIBSUF>"
                         "<pIBSUF>0.1000</pIBSUF><vIBSUF>0.01</vIBSUF></gIBSUF><gIBSMun><pIBSMun>0.0000</pIBSMun>"
                         "<vIBSMun>0.00</vIBSMun></gIBSMun><vIBS>0.01</vIBS><gCBS><pCBS>0.9000</pCBS><gRed>"
                         "<pRedAliq>10.0000</pRedAliq><pAliqEfet>0.8100</pAliqEfet></gRed><vCBS>0.09</vCBS></gCBS>"
                         "</gIBSCBS></IBSCBS>"))
        << texto;
    // The totals go before vNFTot; the base is the sum of the items', not the reply's.
    EXPECT_NE(std::string::npos, texto.find("</ICMSTot><ISTot><vIS>0.10</vIS></ISTot><IBSCBSTot><vBCIBSCBS>30.01"
                                            "</vBCIBSCBS><gIBS><gIBSUF><vDif>0.00</vDif>"))
        << texto;
    EXPECT_NE(std::string::npos, texto.find("</gCBS></IBSCBSTot><vNFTot>30.00</vNFTot></total>")) << texto;
    // The run also leaves a copy of the document in the debug folder.
    EXPECT_TRUE(existe(base + "debug/ultimoDocConvertido2NFCe.xml"));

    // Run again: texts replaced, no second copies.
    ASSERT_FALSE(nf.calcularTributosRTCXML(&d));
    // The same reply on a document that already has the groups must give the same text to the
    // byte.
    EXPECT_EQ(texto, std::string(d.dados()));

    // With bases of two decimals, as the layout takes them, the whole is valid.
    for (const char* b : {"10.005", "20.005"}) resposta.replace(resposta.find(b), 6, "10.00");
    standin::rotaCalculadora(*servidor, Resposta(200, resposta));
    DocumentoXML valido(xml.c_str());
    ASSERT_FALSE(nf.calcularTributosRTCXML(&valido)) << nf.mensagemErro();
    EXPECT_EQ("20.00", v(valido, "//*[local-name()='vBCIBSCBS']"));
    confereEsquema(valido, "grupos");
}

TEST_F(TributosRTC, EscritoresDiretamente) {
    // The three rates are JSON fragments with their own quotes, so a case can pass a bare number
    // or an escape. The reduction is quoted here and is given as plain text.
    auto respostaItem = [](const std::string& uf, const std::string& mun, const std::string& cbs,
                           const std::string& red = "0.00") {
        return json::parse("{\"objetos\":[{\"tribCalc\":{\"IBSCBS\":{\"gIBSCBS\":{\"vBC\":\"10.00\",\"gIBSUF\":{"
                           "\"pIBSUF\":" + uf + ",\"vIBSUF\":\"0.00\"},\"gIBSMun\":{\"pIBSMun\":" + mun +
                           ",\"vIBSMun\":\"0.00\"},\"gCBS\":{\"pCBS\":" + cbs + ",\"vCBS\":\"0.00\",\"gRed\":{"
                           "\"pRedAliq\":\"" + red + "\",\"pAliqEfet\":\"1.00\"}}}}}}]}");
    };
    // resultado is 1 for a value that cannot be used, grupo says whether gIBSCBS is written and
    // gRed whether its reduction group is. The group is left out when the three rates are zero;
    // 0.0050 and a text that is not a number do not count as zero. The escape in the control
    // character row becomes a form feed, which XML 1.0 does not allow.
    struct Caso {
        const char* nome;
        json resposta;
        int resultado;
        bool grupo;
        bool gRed;
    } casos[] = {
        {"todas zero", respostaItem("\"0.0000\"", "\"0.00\"", "\"0\""), 0, false, false},
        {"0.0050 nao e zero", respostaItem("\"0.0050\"", "\"0.0000\"", "\"0.0000\""), 0, true, false},
        {"texto nao numerico nao e zero", respostaItem("\"0.00x\"", "\"0\"", "\"0\""), 0, true, false},
        {"numero em vez de texto", respostaItem("0", "\"0\"", "\"0\""), 1, true, false},
        // A control character would leave the document unreadable.
        {"caractere de controle", respostaItem("\"0.1\\f0\"", "\"0\"", "\"0\""), 1, true, false},
        {"gRed de 10", respostaItem("\"0.1\"", "\"0\"", "\"0.9\"", "10.00"), 0, true, true},
        {"sem objetos", json::parse("{}"), 0, false, false},
        {"nao objeto", json::parse("[1]"), 0, false, false},
    };
    for (Caso& c : casos) {
        DocumentoXML d(documento(item(1, "10.00", "completo")).c_str());
        xmlNodePtr det = d.xpathNodo("//*[local-name()='det']");
        bignum soma(0);
        std::string faltando;
        // The 0 is the position in objetos, counted from zero, where nItem counts from one. soma
        // gathers the bases across items, and faltando receives the path of the value that stopped
        // the work.
        EXPECT_EQ(c.resultado, MontaGrupoItemIBSCBS(c.resposta, det, 0, &soma, &faltando)) << c.nome;
        if (c.resultado == 0) {
            EXPECT_EQ(c.grupo ? "10.00" : "<ausente>", v(d, "//*[local-name()='gIBSCBS']/*[local-name()='vBC']")) << c.nome;
            // The base is added to the sum only together with the group: an item whose rates are
            // zero leaves soma at 0.00.
            EXPECT_EQ(c.grupo ? "10.00" : "0.00", std::string(soma.ToStr(1, 2, 0, '.'))) << c.nome;
            // A reduction of 0.00 writes no gRed even when the reply contains one.
            EXPECT_EQ(c.gRed, d.xpathNodo("//*[local-name()='gRed']") != nullptr) << c.nome;
        } else {
            // Both failing rows spoil pIBSUF, so the path expected is the same.
            EXPECT_EQ("objetos[0].tribCalc.IBSCBS.gIBSCBS.gIBSUF.pIBSUF", faltando) << c.nome;
        }
    }
    // An item whose imposto has no IS gets nothing; a missing total gets nothing.
    json r = json::parse(standin::respostaCalculadora(1));
    DocumentoXML d(documento(item(1, "10.00", "", false)).c_str());
    xmlNodePtr det = d.xpathNodo("//*[local-name()='det']");
    // The tree is synchronised before this text is taken, as it is before the second one, so the
    // comparison shows just what the writers changed.
    d.sincroniza();
    det = d.xpathNodo("//*[local-name()='det']");
    std::string antes = d.dados();
    EXPECT_EQ(0, MontaGrupoItemIS(r, det, 0));
    bignum soma(0);
    EXPECT_EQ(0, MontaGrupoItemIBSCBS(r, det, 0, &soma));
    // A null total stands for a document without that element. The writers return 0 for it, the
    // same as after a normal run.
    EXPECT_EQ(0, MontaGrupoTotalIS(r, nullptr));
    EXPECT_EQ(0, MontaGrupoTotalIBSCBS(r, nullptr, soma));
    d.sincroniza();
    EXPECT_EQ(antes, std::string(d.dados()));
    // A reply with fewer objects than items leaves the later ones alone.
    EXPECT_EQ(0, MontaGrupoItemIS(r, det, 1));
    // Existing ISTot keeps its place, only vIS changes.
    DocumentoXML t(documento(item(1, "10.00", "completo")).c_str());
    xmlNodePtr total = t.xpathNodo("//*[local-name()='total']");
    // The first child is ICMSTot because nfce() puts no white space between elements; otherwise it
    // would be a text node.
    xmlNodePtr icms = total->children;
    // The new node takes the namespace of its neighbour. Without one it would not be an element of
    // the NF-e namespace like the rest.
    xmlNodePtr istot = xmlNewNode(icms->ns, BAD_CAST "ISTot");
    // Once linked, the node belongs to the tree and is freed with it.
    xmlAddNextSibling(icms, istot);
    criaGrupoAdicionaConteudo(istot, "vIS", "9.99");
    xmlAddNextSibling(istot, xmlNewNode(icms->ns, BAD_CAST "vNFTot"));
    EXPECT_EQ(0, MontaGrupoTotalIS(r, total));
    // The nodes were added through libxml2 directly, so the document is synchronised before its
    // text is read. The 9.99 has become 0.10 and ISTot still stands between ICMSTot and vNFTot.
    t.sincroniza();
    EXPECT_NE(std::string::npos, std::string(t.dados()).find("</ICMSTot><ISTot><vIS>0.10</vIS></ISTot><vNFTot"));
}

}  // namespace
