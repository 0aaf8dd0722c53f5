/*
 * Loads CF-e and cancellation texts into the SAT and MFE document classes and checks what each
 * derives: kind, issuer CNPJ, environment, key and rewritten XML. The fixture registers one
 * company with separate SAT and MFE software house data, and the cancellations built from an event
 * take their identification from it. Settings go through the shared geral.configuracao and apply
 * to documents loaded afterwards, so each test writes them before the load they should affect. The
 * last tests cover the factory, which picks the class from the text, and the conversions between
 * CF-e and NFC-e in both directions.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "config/config_empresa.h"
#include "documents/documento_sat.h"
#include "foundation/documento_xml.h"
#include "nfe/nfce.h"
#include "service/documento_generico.h"
#include "service/documento_nfce.h"
#include "transmission/teste_dispositivo.h"

namespace {

using namespace teste_dispositivo;

// Has no effect as an issuer until a test stores it under CNPJ_CFE_SAT_HML.
const char* const HML = "61099008000141";

// Builds a sale with cUF fixed at 35. What goes in depois lands after infCFe, where the signature
// and infStatus belong; passing an empty ide leaves out tpAmb, so the document names no
// environment.
std::string cfe(const std::string& emit, const std::string& depois = "", const std::string& ide = "<tpAmb>2</tpAmb>") {
    return "<CFe><infCFe Id=\"CFe" + std::string(CHAVE) + "\" versao=\"0.07\"><ide><cUF>35</cUF>" + ide +
           "</ide><emit><CNPJ>" + emit + "</CNPJ></emit></infCFe>" + depois + "</CFe>";
}

const std::string ASSINADO = "<Signature><SignedInfo/><SignatureValue>abc=</SignatureValue></Signature>";
// The element is present but its value is empty, which must count as unsigned: the sale test
// expects 3 and 7 with it, not 5 and 9.
const std::string ASSINATURA_VAZIA = "<Signature><SignatureValue></SignatureValue></Signature>";

class DocumentoSATTest : public TesteDispositivo {
protected:
    void SetUp() override {
        TesteDispositivo::SetUp();
        ConfigEmpresaDB db;
        ASSERT_TRUE(db.Inicializa());
        ASSERT_TRUE(db.InsereEmpresa(2, "11222333000181", "11222333000181", nullptr, nullptr, "a", "p"));
        Empresa* e = db.BuscaEmpresa("11222333000181", 2);
        ASSERT_NE(e, nullptr);
        // The SAT and MFE CNPJs differ in their endings (000172 and 000253) so that a cancellation
        // built from the wrong group shows up. The ampersand in the SAT signature checks that it
        // survives being written to XML and read back.
        snprintf(e->SAT_SWHOUSECNPJ, sizeof e->SAT_SWHOUSECNPJ, "16716114000172");
        snprintf(e->SAT_SWHOUSEASSINATURA, sizeof e->SAT_SWHOUSEASSINATURA, "SH-SAT & assinatura");
        snprintf(e->MFE_SWHOUSECNPJ, sizeof e->MFE_SWHOUSECNPJ, "16716114000253");
        snprintf(e->MFE_SWHOUSEASSINATURA, sizeof e->MFE_SWHOUSEASSINATURA, "SH-MFE");
        ASSERT_TRUE(db.AtualizaDadosSAT(e));
        ASSERT_TRUE(db.AtualizaDadosMFE(e));
    }
    template <class D>
    std::unique_ptr<D> carrega(const std::string& texto) {
        // The buffer t ends with this call while the tests go on reading the document, so a
        // document must not depend on the caller's text after carregaDados.
        std::unique_ptr<D> d(new D());
        std::string t = texto;
        d->carregaDados(&t[0]);
        return d;
    }
};

TEST_F(DocumentoSATTest, VendaTipoEmpresaEAmbiente) {
    struct Caso {
        const char* nome;
        std::string texto;
        // Expected tipo() of the same text read by each class; the MFE code is the SAT one plus 4,
        // as in 3 and 7 or 5 and 9.
        uint32_t sat, mfe;
    } casos[] = {
        {"sem assinatura", cfe("11222333000181"), 3, 7},
        {"assinada", cfe("11222333000181", ASSINADO), 5, 9},
        {"com infStatus", cfe("11222333000181", "<infStatus><cStat>1</cStat></infStatus>"), 6, 10},
        // The status test runs only without a SignatureValue.
        {"assinatura vazia e infStatus", cfe("11222333000181", ASSINATURA_VAZIA + "<infStatus><cStat>1</cStat></infStatus>"),
         3, 7},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        auto s = carrega<DocumentoSAT>(c.texto);
        auto m = carrega<DocumentoMFE>(c.texto);
        EXPECT_EQ(s->tipo(), c.sat);
        EXPECT_EQ(m->tipo(), c.mfe);
        EXPECT_STREQ(s->CNPJ(), "11222333000181");
        EXPECT_STREQ(s->UF(), "35");
        EXPECT_EQ(s->ambiente(), 2);
        EXPECT_STREQ(s->nome(), ("CFe" + std::string(CHAVE)).c_str());
        // pendente() gives back the document itself, not a new one, so the unique_ptr stays its
        // only owner.
        EXPECT_EQ(s->pendente(), s.get());
        EXPECT_EQ(s->reciboErro(), nullptr);
    }
    // With no tpAmb in the text the environment comes from this parameter. It is set to 1 because
    // the texts above carry 2, so the two sources can't be confused.
    geral.configuracao->GravaParametro("AMBIENTE", "1");
    auto semAmbiente = carrega<DocumentoSAT>(cfe("11222333000181", "", ""));
    EXPECT_EQ(semAmbiente->ambiente(), 1);
    auto semEmissor = carrega<DocumentoSAT>(cfe(""));
    EXPECT_STREQ(semEmissor->CNPJ(), "");
}

// A device in homologation signs with the test CNPJ: the document is filed
// under the configured issuer, and a signed one names it.
TEST_F(DocumentoSATTest, CNPJDeHomologacaoTrocadoPeloConfigurado) {
    geral.configuracao->GravaParametro("CNPJ_CFE_SAT_HML", HML);
    geral.configuracao->GravaParametro("CNPJ", "11222333000181");
    auto assinado = carrega<DocumentoSAT>(cfe(HML, ASSINADO));
    EXPECT_STREQ(assinado->CNPJ(), "11222333000181");
    // For a signed document the replacement reaches the XML too, not only CNPJ().
    EXPECT_NE(std::string(assinado->dados()).find("<emit><CNPJ>11222333000181</CNPJ></emit>"), std::string::npos);
    auto semAssinatura = carrega<DocumentoSAT>(cfe(HML));
    EXPECT_STREQ(semAssinatura->CNPJ(), "11222333000181");
    // Unsigned, only CNPJ() changes: the text keeps the test CNPJ.
    EXPECT_NE(std::string(semAssinatura->dados()).find(HML), std::string::npos);
    auto outro = carrega<DocumentoSAT>(cfe("11222333000181", ASSINADO));
    EXPECT_STREQ(outro->CNPJ(), "11222333000181");
    // The MFE reads its own key.
    auto mfe = carrega<DocumentoMFE>(cfe(HML, ASSINADO));
    EXPECT_STREQ(mfe->CNPJ(), HML);
}

TEST_F(DocumentoSATTest, CancelamentoPorEventoViraCFeCanc) {
    geral.configuracao->GravaParametro("NUMERO_CAIXA", "7");
    std::string evento = "<EnvioEvento><ModeloDocumento>CFe</ModeloDocumento><Evento><NtfCnpjEmissor>11222333000181"
                         "</NtfCnpjEmissor><tpAmb>2</tpAmb><ChaAcesso>" + std::string(CHAVE) +
                         "</ChaAcesso></Evento><dest><CPF>12345678909</CPF></dest></EnvioEvento>";
    // Kept to compare after the load, since the cancellation has to look up a company by the
    // event's issuer.
    Empresa* corrente = geral.empresa;
    auto c = carrega<DocumentoCancelaSAT>(evento);
    // The current company of an emission in progress is left alone.
    EXPECT_EQ(geral.empresa, corrente);
    ASSERT_NE(c->chaveDocumento(), nullptr);
    // The event gives the bare key; the document adds the "CFe" prefix that chCanc needs.
    EXPECT_STREQ(c->chaveDocumento(), ("CFe" + std::string(CHAVE)).c_str());
    EXPECT_EQ(c->tipo(), (uint32_t)DOC_CFE_SAT_CANCELAMENTO);
    EXPECT_STREQ(c->CNPJ(), "11222333000181");
    EXPECT_EQ(c->ambiente(), 2);
    std::string t = c->dados();
    EXPECT_EQ(valor(t, "/CFeCanc/infCFe/@chCanc"), "CFe" + std::string(CHAVE));
    EXPECT_EQ(valor(t, "/CFeCanc/infCFe/ide/CNPJ"), "16716114000172");
    EXPECT_EQ(valor(t, "/CFeCanc/infCFe/ide/signAC"), "SH-SAT & assinatura");
    // The register number is padded to three digits: "7" becomes "007".
    EXPECT_EQ(valor(t, "/CFeCanc/infCFe/ide/numeroCaixa"), "007");
    EXPECT_EQ(valor(t, "/CFeCanc/infCFe/dest/CPF"), "12345678909");
    EXPECT_EQ(valor(t, "/CFeCanc/infCFe/emit"), "");
    EXPECT_EQ(valor(t, "/CFeCanc/infCFe/total"), "");

    // With no current company the lookup must still succeed from the event's issuer CNPJ, and must
    // not leave its result in geral.empresa.
    geral.empresa = nullptr;
    auto m = carrega<DocumentoCancelaMFE>(evento);
    EXPECT_EQ(geral.empresa, nullptr);
    EXPECT_EQ(valor(m->dados(), "/CFeCanc/infCFe/ide/CNPJ"), "16716114000253");
    EXPECT_EQ(valor(m->dados(), "/CFeCanc/infCFe/ide/numeroCaixa"), "007");
}

TEST_F(DocumentoSATTest, CancelamentoAssinadoOuSemChave) {
    std::string assinado = "<CFeCanc><infCFe chCanc=\"CFe" + std::string(CHAVE) +
                           "\"><ide><cUF>35</cUF><tpAmb>2</tpAmb></ide></infCFe>" + ASSINADO + "</CFeCanc>";
    // A cancellation that already has a signature keeps it and is typed as signed, not as a
    // cancellation to be issued.
    auto s = carrega<DocumentoCancelaSAT>(assinado);
    EXPECT_EQ(s->tipo(), (uint32_t)DOC_CFE_SAT_ASSINADO);
    EXPECT_NE(std::string(s->dados()).find("SignatureValue"), std::string::npos);
    auto m = carrega<DocumentoCancelaMFE>(assinado);
    EXPECT_EQ(m->tipo(), (uint32_t)DOC_CFE_MFE_ASSINADO);

    // Without ChaAcesso there is nothing to cancel: the key is null and the event text stays as it
    // came, not turned into a CFeCanc.
    std::string semChave = "<EnvioEvento><Evento><tpAmb>2</tpAmb></Evento></EnvioEvento>";
    auto n = carrega<DocumentoCancelaSAT>(semChave);
    EXPECT_EQ(n->chaveDocumento(), nullptr);
    EXPECT_EQ(std::string(n->dados()), semChave);

    std::string curta = "<EnvioEvento><Evento><tpAmb>2</tpAmb><ChaAcesso>123</ChaAcesso></Evento></EnvioEvento>";
    // A key this short is kept as given, without the "CFe" prefix. The temporary document lives
    // until the end of the statement, so the pointer compared is still valid.
    EXPECT_STREQ(carrega<DocumentoCancelaSAT>(curta)->chaveDocumento(), "123");
}

TEST_F(DocumentoSATTest, FabricaEConversaoDaNFCe) {
    DocumentoGenerico fabrica;
    // cUF decides the family: 35 gives the SAT kinds (3 for a sale, 4 for a cancellation) and 23
    // the MFE ones (7 and 8).
    struct Caso {
        std::string texto;
        uint32_t tipo;
    } casos[] = {
        {cfe("11222333000181"), 3},
        {"<CFe><infCFe><ide><cUF>23</cUF></ide></infCFe></CFe>", 7},
        {"<CFeCanc><infCFe chCanc=\"CFe1\"><ide><cUF>35</cUF></ide></infCFe></CFeCanc>", 4},
        {"<CFeCanc><infCFe chCanc=\"CFe1\"><ide><cUF>23</cUF></ide></infCFe></CFeCanc>", 8},
    };
    for (Caso& c : casos) {
        // The caller owns what novoDocumento returns.
        std::unique_ptr<DocumentoGeral> d(fabrica.novoDocumento(&c.texto[0]));
        EXPECT_EQ(d->tipo(), c.tipo) << c.texto;
        EXPECT_EQ(d->codigoErro(), 0);
        EXPECT_NE(dynamic_cast<DocumentoCFe*>(d.get()), nullptr);
    }
    EXPECT_NE(dynamic_cast<DocumentoSAT*>(std::unique_ptr<DocumentoGeral>(fabrica.novoDocumento(&casos[0].texto[0])).get()),
              nullptr);

    // Converted on entry: an NFC-e document whose builder holds the NF-e.
    geral.configuracao->GravaParametro("CONVERTER_SAT_ENTRADA", "1");
    // The conversion setting is written only after the loop above, whose sales must stay CF-e;
    // with it on, a sale comes out of the same factory as an NFC-e.
    std::string venda = cfeVenda();
    std::unique_ptr<DocumentoGeral> n(fabrica.novoDocumento(&venda[0]));
    EXPECT_EQ(n->tipo(), (uint32_t)DOC_NFCE);
    DocumentoNFCe* nfce = dynamic_cast<DocumentoNFCe*>(n.get());
    ASSERT_NE(nfce, nullptr);
    EXPECT_EQ(nfce->construtor()->tipoEntradaDados(), 1);
    EXPECT_EQ(nfce->construtor()->modelo, 65);
}

TEST_F(DocumentoSATTest, NFCeConvertidaEmCFeLevaNumeroDeOrigem) {
    // This fills the fixture's empresa in memory without saving it, and the conversion sees the
    // change at once, as blanking the field further down shows.
    snprintf(empresa->SAT_SWHOUSECNPJ, sizeof empresa->SAT_SWHOUSECNPJ, "16716114000172");
    snprintf(empresa->SAT_SWHOUSEASSINATURA, sizeof empresa->SAT_SWHOUSEASSINATURA, "SH");
    std::string nfce = "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe versao=\"4.00\" Id=\"NFe1\"><ide>"
                       "<cUF>35</cUF><mod>65</mod><serie>3</serie><nNF>77</nNF><tpAmb>2</tpAmb></ide><emit>"
                       "<CNPJ>11222333000181</CNPJ><IE>111111111111</IE></emit><det nItem=\"1\"><prod><cProd>1</cProd>"
                       "<xProd>P</xProd><CFOP>5102</CFOP><uCom>UN</uCom><qCom>1</qCom><vUnCom>2</vUnCom></prod><imposto>"
                       "<ICMS><ICMSSN102><orig>0</orig><CSOSN>102</CSOSN></ICMSSN102></ICMS></imposto></det><pag><detPag>"
                       "<tPag>01</tPag><vPag>2.00</vPag></detPag></pag></infNFe></NFe>";
    DocumentoNFCe d(1);
    d.carregaDados(&nfce[0]);
    std::unique_ptr<DocumentoGeral> sat(d.converteSAT());
    ASSERT_NE(sat, nullptr);
    EXPECT_EQ(sat->tipo(), (uint32_t)DOC_CFE_SAT);
    EXPECT_STREQ(sat->CNPJ(), "11222333000181");
    // Number and series are those of the NFC-e, nNF 77 and serie 3, kept so that the CF-e can be
    // traced to its origin.
    EXPECT_EQ(sat->docXML()->getNumeroDocumentoOrigem(), 77u);
    EXPECT_EQ(sat->docXML()->getSerieDocumentoOrigem(), 3u);
    std::unique_ptr<DocumentoGeral> mfe(d.converteMFE());
    EXPECT_EQ(mfe, nullptr);   // no MFE software house in this company
    // Emptying the CNPJ makes the same loaded NFC-e, converted a moment ago, give null: the
    // software house is checked at each conversion, not once at load.
    empresa->SAT_SWHOUSECNPJ[0] = 0;
    EXPECT_EQ(std::unique_ptr<DocumentoGeral>(d.converteSAT()), nullptr);
}

}  // namespace
