#include <libxml/c14n.h>
#include <libxml/parser.h>
#include <locale.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "config/config_empresa.h"
#include "foundation/doc_xml.h"
#include "foundation/documento_xml.h"
#include "service/documento_nfce.h"
#include "teste_nfe.h"

namespace {

// A small Envio NFC-e; each case replaces some of its parts.
const std::map<std::string, std::string> PADRAO = {
    {"MODELO", "NFCe"},
    {"VERSAO", "<Versao>4</Versao>"},
    {"IDE", "<cUF>35</cUF><cNF>12345678</cNF><natOp>VENDA</natOp><serie>1</serie><nNF>7</nNF>"
            "<dhEmi>2024-05-17T10:00:00</dhEmi><fusoHorario>-03:00</fusoHorario><tpNf>1</tpNf><idDest>1</idDest>"
            "<cMunFg>3550308</cMunFg><tpImp>4</tpImp><tpEmis>1</tpEmis><tpAmb>2</tpAmb><finNFe>1</finNFe>"
            "<indFinal>1</indFinal><indPres>1</indPres>"},
    {"EMIT", "<xNome>Loja</xNome><enderEmit><xLgr>Rua A</xLgr><nro>1</nro><xBairro>Centro</xBairro>"
             "<cMun>3550308</cMun><xMun>Sao Paulo</xMun><UF>SP</UF><CEP>01001000</CEP></enderEmit>"
             "<IE>111111111111</IE>"},
    {"CRT", "1"},
    {"DEST", ""},
    {"PROD", "<cProd>1</cProd><cEAN>SEM GTIN</cEAN><xProd>Produto</xProd><NCM>22021000</NCM><CFOP>5102</CFOP>"
             "<uCOM>UN</uCOM><qCOM>1.0000</qCOM><vUnCom>10.00</vUnCom><vProd>10.00</vProd><cEANTrib>SEM GTIN</cEANTrib>"
             "<uTrib>UN</uTrib><qTrib>1.0000</qTrib><vUnTrib>10.00</vUnTrib><indTot>1</indTot>"},
    {"IMPOSTO", "<ICMS><orig>0</orig><CST>102</CST></ICMS><PIS><CST_pis>07</CST_pis></PIS>"
                "<COFINS><CST_cofins>07</CST_cofins></COFINS>"},
    {"ITEM", ""},
    {"ITENS", ""},
    {"TOTAL", "<ICMStot><vProd_ttlnfe>10.00</vProd_ttlnfe><vNF>10.00</vNF></ICMStot>"},
    {"FIM", "<transp><modFrete>9</modFrete></transp><pag><pagItem><tPag>01</tPag><vPag>10.00</vPag></pagItem></pag>"},
};

using Partes = std::vector<std::pair<std::string, std::string>>;

std::string envio(const Partes& trocas = {}) {
    std::map<std::string, std::string> p = PADRAO;
    for (auto& t : trocas) p[t.first] = t.second;
    return "<Envio>" + p["VERSAO"] + "<ModeloDocumento>" + p["MODELO"] + "</ModeloDocumento><ide>" + p["IDE"] +
           "</ide><emit><CNPJ_emit>" + teste_nfe::CNPJ_EMIT + "</CNPJ_emit>" + p["EMIT"] + "<CRT>" + p["CRT"] +
           "</CRT></emit>" + p["DEST"] + "<det><detItem><prod>" + p["PROD"] + "</prod><imposto>" + p["IMPOSTO"] +
           "</imposto>" + p["ITEM"] + "</detItem>" + p["ITENS"] + "</det><total>" + p["TOTAL"] + "</total>" + p["FIM"] +
           "</Envio>";
}

// The canonical form of a text, so fragments are compared whatever the
// writer's choices (empty elements, quotes); the text itself when it does not parse.
std::string canonico(const std::string& xml) {
    xmlDocPtr doc = xmlReadMemory(xml.data(), (int)xml.size(), "noname.xml", "UTF-8", XML_PARSE_NONET | XML_PARSE_NOERROR);
    if (!doc) return xml;
    xmlChar* saida = nullptr;
    int n = xmlC14NDocDumpMemory(doc, nullptr, XML_C14N_1_0, nullptr, 0, &saida);
    std::string r = n >= 0 && saida ? std::string((const char*)saida, (size_t)n) : xml;
    xmlFree(saida);
    xmlFreeDoc(doc);
    return r;
}

struct Convertido {
    explicit Convertido(const std::string& xml, int tipo = 1) : nf(tipo) {
        std::string copia = xml;
        nf.entradaDados(&copia[0]);
        if (nf.documentoEntrada && nf.documentoEntrada->dados()) bruto = nf.documentoEntrada->dados();
        texto = canonico(bruto);
    }
    NFCe nf;
    std::string bruto;   // the input's text as the builder holds it
    std::string texto;   // its canonical form
};

}  // namespace

// The register's company carries what the build needs; the tax-reform date
// and the technical notes are switched per case.
class ConversaoEnvio : public TesteNFe {
protected:
    void SetUp() override {
        TesteNFe::SetUp();
        // The conversion picks the company from the register: one in this
        // test's folder, not the one an earlier test left open.
        novoRegistro();
        cadastro(false, false);
    }
    void TearDown() override {
        geral.empresa = nullptr;
        novoRegistro();
        TesteNFe::TearDown();
    }
    static void novoRegistro() {
        delete geral.configEmpresa;
        geral.configEmpresa = nullptr;
        geral.inicializa();
    }
    void cadastro(bool rtc, bool nt) {
        ConfigEmpresaDB db;
        ASSERT_TRUE(db.Inicializa());
        Empresa* e = db.BuscaEmpresa(teste_nfe::CNPJ_EMIT, 2);
        ASSERT_NE(nullptr, e);
        snprintf(e->URLQRCODE, sizeof(e->URLQRCODE), "%s", teste_nfe::URL_QR);
        snprintf(e->URLCONSCHAVE, sizeof(e->URLCONSCHAVE), "%s", teste_nfe::URL_CHAVE);
        snprintf(e->CSCSEFAZ, sizeof(e->CSCSEFAZ), "%s", teste_nfe::CSC);
        e->IDTOKENCSCSEFAZ = 1;
        snprintf(e->DATA_VIGENCIA_QRV3, sizeof(e->DATA_VIGENCIA_QRV3), "21001231");
        snprintf(e->DATA_VIGENCIA_RTCNFCE, sizeof(e->DATA_VIGENCIA_RTCNFCE), "%s", rtc ? "20240101" : "");
        snprintf(e->DATA_VIGENCIA_RTCGERAL, sizeof(e->DATA_VIGENCIA_RTCGERAL), "%s", "");
        ASSERT_TRUE(db.AtualizaDadosEmpresaBR(e));
        snprintf(e->NTEMVIGOR, sizeof(e->NTEMVIGOR), "%s", nt ? "NT2020.005" : "");
        ASSERT_TRUE(db.AtualizaDadosConsultaCertificadoEmpresa(e));
    }
};

// One table of small inputs, each with the NF-e fragments it must (or, with
// a leading "!", must not) give.
TEST_F(ConversaoEnvio, TabelaDeCasos) {
    struct Caso {
        const char* nome;
        Partes partes;
        std::vector<const char*> esperados;
        bool rtc = false;
        bool nt = false;
        std::vector<std::pair<const char*, const char*>> parametros = {};
    };
    const std::string ideSemImp = "<cUF>35</cUF><natOp>VENDA</natOp><tpAmb>2</tpAmb>";
    std::vector<Caso> casos = {
        {"moldura NFC-e",
         {},
         {"<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe35000000000000000000000000000000000000000000\" "
          "versao=\"4.00\"><ide><cUF>35</cUF><cNF>12345678</cNF><natOp>VENDA</natOp><mod>65</mod><serie>1</serie>"
          "<nNF>7</nNF><dhEmi>2024-05-17T10:00:00-03:00</dhEmi><tpNF>1</tpNF><idDest>1</idDest><cMunFG>3550308</cMunFG>"
          "<tpImp>4</tpImp><tpEmis>1</tpEmis><cDV>0</cDV><tpAmb>2</tpAmb><finNFe>1</finNFe><indFinal>1</indFinal>"
          "<indPres>1</indPres><procEmi>0</procEmi><verProc>Kovrena 01.49.03</verProc></ide>",
          "<emit><CNPJ>11222333000181</CNPJ><xNome>Loja</xNome><enderEmit><xLgr>Rua A</xLgr><nro>1</nro>"
          "<xBairro>Centro</xBairro><cMun>3550308</cMun><xMun>Sao Paulo</xMun><UF>SP</UF><CEP>01001000</CEP>"
          "</enderEmit><IE>111111111111</IE><CRT>1</CRT></emit>",
          "<det nItem=\"1\"><prod><cProd>1</cProd><cEAN>SEM GTIN</cEAN><xProd>Produto</xProd><NCM>22021000</NCM>"
          "<CFOP>5102</CFOP><uCom>UN</uCom><qCom>1.0000</qCom><vUnCom>10.00</vUnCom><vProd>10.00</vProd>"
          "<cEANTrib>SEM GTIN</cEANTrib><uTrib>UN</uTrib><qTrib>1.0000</qTrib><vUnTrib>10.00</vUnTrib><indTot>1</indTot>"
          "</prod><imposto><vTotTrib>0</vTotTrib><ICMS><ICMSSN102><orig>0</orig><CSOSN>102</CSOSN></ICMSSN102></ICMS>"
          "<PIS><PISNT><CST>07</CST></PISNT></PIS><COFINS><COFINSNT><CST>07</CST></COFINSNT></COFINS></imposto></det>",
          "<transp><modFrete>9</modFrete></transp><pag><detPag><tPag>01</tPag><vPag>10.00</vPag></detPag></pag>"
          "</infNFe><infNFeSupl></infNFeSupl><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
          "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"></CanonicalizationMethod>"
          "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"></SignatureMethod>"
          "<Reference URI=\"#N\"><Transforms><Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\">"
          "</Transform><Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"></Transform></Transforms>"
          "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"></DigestMethod><DigestValue></DigestValue>"
          "</Reference></SignedInfo><SignatureValue></SignatureValue><KeyInfo><X509Data><X509Certificate>"
          "</X509Certificate></X509Data></KeyInfo></Signature></NFe>"}},
        {"NF-e sem infNFeSupl e mod 55 mesmo com mod 65 na entrada",
         {{"MODELO", "NFe"}, {"IDE", ideSemImp + "<mod>65</mod>"}},
         {"<mod>55</mod>", "<tpImp>1</tpImp>", "!<infNFeSupl", "!<mod>65"}},
        {"sem cUF e sem Versao", {{"IDE", "<natOp>X</natOp>"}, {"VERSAO", ""}}, {"<infNFe Id=\"NFe  000000000000000000000000000000000000000000\"><ide>", "<cNF></cNF>", "<serie>1</serie>", "<nNF>1</nNF>", "<dhEmi></dhEmi>"}},
        {"cUF cortado por caractere", {{"IDE", "<cUF>3Ü5</cUF>"}},
         {"Id=\"NFe3Ü000000000000000000000000000000000000000000\"", "<cUF>3Ü5</cUF>"}},
        {"tpImp NFC-e 1 vira 4", {{"IDE", ideSemImp + "<tpImp>1</tpImp>"}}, {"<tpImp>4</tpImp>"}},
        {"tpImp NFC-e 5 fica", {{"IDE", ideSemImp + "<tpImp>5</tpImp>"}}, {"<tpImp>5</tpImp>"}},
        {"tpImp NF-e 5 vira 1", {{"MODELO", "NFe"}, {"IDE", ideSemImp + "<tpImp>5</tpImp>"}}, {"<tpImp>1</tpImp>"}},
        {"tpImp NF-e 2 fica", {{"MODELO", "NFe"}, {"IDE", ideSemImp + "<tpImp>2</tpImp>"}}, {"<tpImp>2</tpImp>"}},
        {"indPres NFC-e 9 vira 1", {{"IDE", ideSemImp + "<indPres>9</indPres>"}}, {"<indPres>1</indPres>"}},
        {"indPres NFC-e 4 fica", {{"IDE", ideSemImp + "<indPres>4</indPres>"}}, {"<indPres>4</indPres>"}},
        {"indPres NF-e 2 (internet) fica", {{"MODELO", "NFe"}, {"IDE", ideSemImp + "<indPres>2</indPres>"}}, {"<indPres>2</indPres>"}},
        {"indPres NF-e ausente vira 1", {{"MODELO", "NFe"}, {"IDE", ideSemImp}}, {"<indPres>1</indPres>"}},
        {"dhEmi com offset e sem fuso fica vazio",
         {{"IDE", ideSemImp + "<dhEmi>2024-05-01T10:00:00-03:00</dhEmi>"}},
         {"<dhEmi></dhEmi>"}},
        {"tpEmis 9 fica, 5 vira 1", {{"IDE", ideSemImp + "<tpEmis>9</tpEmis>"}}, {"<tpEmis>9</tpEmis>"}},
        {"tpEmis 5 vira 1", {{"IDE", ideSemImp + "<tpEmis>5</tpEmis>"}}, {"<tpEmis>1</tpEmis>"}},
        {"UF sobreposta em homologacao",
         {},
         {"Id=\"NFe23000000000000000000000000000000000000000000\"", "<cUF>23</cUF>"},
         false, false, {{"EMITIR_MFE_UF", "23"}}},
        {"UF de 3 caracteres nao sobrepoe", {}, {"<cUF>35</cUF>"}, false, false, {{"EMITIR_MFE_UF", "230"}}},
        {"EMITIR_MFE 1 nao sobrepoe", {}, {"<cUF>35</cUF>"}, false, false, {{"EMITIR_MFE_UF", "23"}, {"EMITIR_MFE", "1"}}},
        {"campos RTC desligados",
         {{"IDE", ideSemImp + "<dPrevEntrega>2024-06-01</dPrevEntrega><cMunFgIBS>3550308</cMunFgIBS>"
                              "<tpNFDebito>01</tpNFDebito><gCompraGov><tpEnteGov>1</tpEnteGov></gCompraGov>"}},
         {"!dPrevEntrega", "!cMunFGIBS", "!tpNFDebito", "!gCompraGov"}},
        {"campos RTC ligados em ordem do esquema",
         {{"IDE", ideSemImp + "<tpNf>1</tpNf><dPrevEntrega>2024-06-01</dPrevEntrega><cMunFgIBS>3550308</cMunFgIBS>"
                              "<NFRef><NFRefItem><refNFe>35240511222333000181650010000000011000000010</refNFe></NFRefItem>"
                              "</NFRef><gCompraGov><tpEnteGov>1</tpEnteGov><pRedutor>10.00</pRedutor>"
                              "<tpOperGov>1</tpOperGov></gCompraGov>"}},
         {"<dPrevEntrega>2024-06-01</dPrevEntrega><tpNF>1</tpNF>", "<cMunFGIBS>3550308</cMunFGIBS><tpImp>",
          "<NFref><refNFe>35240511222333000181650010000000011000000010</refNFe></NFref><gCompraGov><tpEnteGov>1</tpEnteGov>"
          "<pRedutor>10.00</pRedutor><tpOperGov>1</tpOperGov></gCompraGov></ide>"},
         true},
        {"um NFref por item, tipo pelos campos",
         {{"IDE", ideSemImp + "<NFRef><NFRefItem><refNFe>1</refNFe></NFRefItem><NFRefItem><RefCte>2</RefCte></NFRefItem>"
                              "<NFRefItem><mod_refECF>2D</mod_refECF><nECF_refECF>3</nECF_refECF><nCOO_refECF>4</nCOO_refECF>"
                              "</NFRefItem><NFRefItem><cUF_refNFE>35</cUF_refNFE><AAMM>2405</AAMM><CPF>52998224725</CPF>"
                              "<IE_refNFP>ISENTO</IE_refNFP><mod_refNFE>04</mod_refNFE><serie_refNFE>0</serie_refNFE>"
                              "<nNF_refNFE>9</nNF_refNFE></NFRefItem><NFRefItem><cUF_refNFE>35</cUF_refNFE><AAMM>2405</AAMM>"
                              "<CNPJ>11222333000181</CNPJ><mod_refNFE>01</mod_refNFE><serie_refNFE>1</serie_refNFE>"
                              "<nNF_refNFE>5</nNF_refNFE></NFRefItem><NFRefItem></NFRefItem></NFRef>"}},
         {"<NFref><refNFe>1</refNFe></NFref><NFref><refCTe>2</refCTe></NFref><NFref><refECF><mod>2D</mod><nECF>3</nECF>"
          "<nCOO>4</nCOO></refECF></NFref><NFref><refNFP><cUF>35</cUF><AAMM>2405</AAMM><CPF>52998224725</CPF>"
          "<IE>ISENTO</IE><mod>04</mod><serie>0</serie><nNF>9</nNF></refNFP></NFref><NFref><refNF><cUF>35</cUF>"
          "<AAMM>2405</AAMM><CNPJ>11222333000181</CNPJ><mod>01</mod><serie>1</serie><nNF>5</nNF></refNF></NFref></ide>"}},
        {"destinatario CNPJ de 13 com idEstrangeiro; enderDest sem cMun mas com email",
         {{"DEST", "<dest><CNPJ_dest>1122233300018</CNPJ_dest><idEstrangeiro>AB12</idEstrangeiro>"
                   "<xNome_dest>Fulano</xNome_dest><enderDest><xLgr_dest>R</xLgr_dest><xEmail_dest>a@b.c</xEmail_dest>"
                   "</enderDest><indIEDest>9</indIEDest></dest>"}},
         {"<dest><idEstrangeiro>AB12</idEstrangeiro><xNome>Fulano</xNome><indIEDest>9</indIEDest><email>a@b.c</email></dest>"}},
        {"destinatario CPF com endereco",
         {{"DEST", "<dest><CPF_dest>52998224725</CPF_dest><enderDest><xLgr_dest>R</xLgr_dest><nro_dest>1</nro_dest>"
                   "<xBairro_dest>B</xBairro_dest><cMun_dest>3550308</cMun_dest><xMun_dest>SP</xMun_dest>"
                   "<UF_dest>SP</UF_dest></enderDest><indIEDest>9</indIEDest></dest>"}},
         {"<dest><CPF>52998224725</CPF><enderDest><xLgr>R</xLgr><nro>1</nro><xBairro>B</xBairro><cMun>3550308</cMun>"
          "<xMun>SP</xMun><UF>SP</UF></enderDest><indIEDest>9</indIEDest></dest>"}},
        {"destinatario sem identificacao", {{"DEST", "<dest><CNPJ_dest>1</CNPJ_dest></dest>"}}, {"<dest></dest>"}},
        {"retirada e autXML",
         {{"ITENS", ""}, {"DEST", "<retirada><CPF_ret>52998224725</CPF_ret><xLgr_ret>R</xLgr_ret><IE_ret>1</IE_ret>"
                                   "</retirada><autXML><autXMLItem><CPF_aut>52998224725</CPF_aut></autXMLItem>"
                                   "<autXMLItem></autXMLItem></autXML>"}},
         {"<retirada><CPF>52998224725</CPF><xLgr>R</xLgr><IE>1</IE></retirada><autXML><CPF>52998224725</CPF></autXML>"
          "<autXML></autXML><det"}},
        {"montantes 2d, cEAN ausente (cEANTrib o segue), cBarra sem NT, gCred",
         {{"PROD", "<cProd>1</cProd><cBarra>789</cBarra><xProd>P</xProd><gCred><gCredItem><cCredPresumido>A</cCredPresumido>"
                   "</gCredItem><gCredItem><cCredPresumido>B</cCredPresumido></gCredItem></gCred><vDesc>1.005</vDesc>"
                   "<vFrete>10</vFrete><vSeg>0.00</vSeg><vOutro_item>0</vOutro_item>"}},
         {"<prod><cProd>1</cProd><cEAN></cEAN><xProd>P</xProd><gCred><cCredPresumido>A</cCredPresumido></gCred><gCred>"
          "<cCredPresumido>B</cCredPresumido></gCred><cEANTrib></cEANTrib><vFrete>10.00</vFrete><vDesc>1.00</vDesc></prod>"}},
        {"cBarra com NT2020.005", {{"PROD", "<cProd>1</cProd><cBarra>789</cBarra><cBarraTrib>790</cBarraTrib>"}},
         {"<cEAN></cEAN><cBarra>789</cBarra>", "<cBarraTrib>790</cBarraTrib>"}, false, true},
        {"combustivel",
         {{"PROD", "<cProd>1</cProd><comb><cProdANP>210203001</cProdANP><descANP>GLP</descANP><UFcons>SP</UFcons>"
                   "<CIDE><qBCprod>1</qBCprod><vAliqProd>0</vAliqProd><vCIDE>0</vCIDE></CIDE><Encerrante><nBico>1</nBico>"
                   "<nTanque>2</nTanque><vEncerranteIni>10.000</vEncerranteIni><vEncerranteFim>20.000</vEncerranteFim>"
                   "</Encerrante></comb>"}},
         {"<comb><cProdANP>210203001</cProdANP><descANP>GLP</descANP><UFCons>SP</UFCons><CIDE><qBCProd>1</qBCProd>"
          "<vAliqProd>0</vAliqProd><vCIDE>0.00</vCIDE></CIDE><encerrante><nBico>1</nBico><nTanque>2</nTanque>"
          "<vEncIni>10.000</vEncIni><vEncFin>20.000</vEncFin></encerrante></comb>"}},
        {"k.v.f com a lei do imposto 2", {}, {"</imposto><infAdProd>k.v.f</infAdProd></det>"}, false, false,
         {{"LEI_DO_IMPOSTO_CALCULAR_VALORES", "2"}}},
        {"k.v.f nao com a lei 1", {}, {"!infAdProd"}, false, false, {{"LEI_DO_IMPOSTO_CALCULAR_VALORES", "1"}}},
        {"infADProd vazio com a lei 2 nada escreve", {{"ITEM", "<infADProd></infADProd>"}}, {"!infAdProd"}, false, false,
         {{"LEI_DO_IMPOSTO_CALCULAR_VALORES", "2"}}},
        {"cauda do item: obsItem antes de vItem, xCampo atributo",
         {{"ITEM", "<infADProd>Obs</infADProd><vItem>10.00</vItem><prodObsCont><prodObsContItem><xCampoCont>C</xCampoCont>"
                   "<xTextoCont>T</xTextoCont></prodObsContItem></prodObsCont><prodObsFisco><prodObsFiscoItem>"
                   "<xCampoFisco>F</xCampoFisco><xTextoFisco>U</xTextoFisco></prodObsFiscoItem></prodObsFisco>"
                   "<DFeReferenciado><chaveAcesso>1</chaveAcesso><nItem>2</nItem></DFeReferenciado>"}},
         {"</imposto><infAdProd>Obs</infAdProd><obsItem><obsCont xCampo=\"C\"><xTexto>T</xTexto></obsCont>"
          "<obsFisco xCampo=\"F\"><xTexto>U</xTexto></obsFisco></obsItem><vItem>10.00</vItem><DFeReferenciado>"
          "<chaveAcesso>1</chaveAcesso><nItem>2</nItem></DFeReferenciado></det>"},
         true},
        {"itens renumerados, DFeReferenciado so no proprio",
         {{"ITENS", "<detItem><prod><cProd>2</cProd></prod><imposto></imposto><DFeReferenciado><chaveAcesso>9"
                    "</chaveAcesso></DFeReferenciado></detItem>"}},
         {"<det nItem=\"1\"><prod><cProd>1</cProd>", "</COFINS></imposto></det><det nItem=\"2\"><prod><cProd>2</cProd>"
          "<cEAN></cEAN><cEANTrib></cEANTrib></prod><imposto><vTotTrib>0</vTotTrib></imposto><DFeReferenciado>"}},
        // ICMS decision rows.
        {"CST 0", {{"CRT", "3"}, {"IMPOSTO", "<ICMS><orig>0</orig><CST>0</CST><modBC>3</modBC><vBC>1.00</vBC>"
                                              "<pICMS>18.00</pICMS><vICMS_icms>0.18</vICMS_icms><pFCP>0</pFCP></ICMS>"}},
         {"<ICMS><ICMS00><orig>0</orig><CST>00</CST><modBC>3</modBC><vBC>1.00</vBC><pICMS>18.00</pICMS><vICMS>0.18</vICMS>"
          "</ICMS00></ICMS>"}},
        {"CST 2 vira 02", {{"CRT", "3"}, {"IMPOSTO", "<ICMS><orig>0</orig><CST>2</CST><adRemICMS>1.00</adRemICMS>"
                                                      "<vICMSMono>1.00</vICMSMono></ICMS>"}},
         {"<ICMS><ICMS02><orig>0</orig><CST>02</CST><adRemICMS>1.00</adRemICMS><vICMSMono>1.00</vICMSMono></ICMS02></ICMS>"}},
        {"CST 15 com reducao", {{"CRT", "3"}, {"IMPOSTO", "<ICMS><orig>0</orig><CST>15</CST><pRedAdRem>5</pRedAdRem>"
                                                           "<motRedAdRem>1</motRedAdRem></ICMS>"}},
         {"<ICMS15><orig>0</orig><CST>15</CST><pRedAdRem>5</pRedAdRem><motRedAdRem>1</motRedAdRem></ICMS15>"}},
        {"CST 20: FCP antes da desoneracao; UFST nao muda",
         {{"CRT", "3"}, {"IMPOSTO", "<ICMS><orig>0</orig><CST>20</CST><pRedBC>10</pRedBC><pFCP>2</pFCP><vBCFCP>1</vBCFCP>"
                                    "<vFCP>0.02</vFCP><vICMSDeson>1</vICMSDeson><motDesICMS>9</motDesICMS><UFST>SP</UFST></ICMS>"}},
         {"<ICMS><ICMS20><orig>0</orig><CST>20</CST><pRedBC>10</pRedBC><vBCFCP>1</vBCFCP><pFCP>2</pFCP><vFCP>0.02</vFCP>"
          "<vICMSDeson>1</vICMSDeson><motDesICMS>9</motDesICMS></ICMS20></ICMS>"}},
        {"CST 20 com pFCP 0.00", {{"CRT", "3"}, {"IMPOSTO", "<ICMS><CST>20</CST><pFCP>0.00</pFCP><vFCP>1</vFCP></ICMS>"}},
         {"<ICMS20><CST>20</CST></ICMS20>"}},
        {"CST 30", {{"CRT", "3"}, {"IMPOSTO", "<ICMS><CST>30</CST><modBCST>4</modBCST><pMVAST>0</pMVAST><pRedBCST>40.5</pRedBCST>"
                                               "<vICMSST_icms>1</vICMSST_icms><pFCPST>1</pFCPST><vFCPST>2</vFCPST></ICMS>"}},
         {"<ICMS30><CST>30</CST><modBCST>4</modBCST><pRedBCST>40.5</pRedBCST><vICMSST>1</vICMSST><pFCPST>1</pFCPST>"
          "<vFCPST>2</vFCPST></ICMS30>"}},
        {"CST 51 sem NT", {{"CRT", "3"}, {"IMPOSTO", "<ICMS><CST>51</CST><pDif>10</pDif><pFCPDif>1</pFCPDif></ICMS>"}},
         {"<ICMS51><CST>51</CST><pDif>10</pDif></ICMS51>"}},
        {"CST 51 com NT", {{"CRT", "3"}, {"IMPOSTO", "<ICMS><CST>51</CST><pFCPDif>1</pFCPDif></ICMS>"}},
         {"<ICMS51><CST>51</CST><pFCPDif>1</pFCPDif></ICMS51>"}, false, true},
        {"CST 53", {{"CRT", "3"}, {"IMPOSTO", "<ICMS><CST>53</CST><vICMSMonoOp>1</vICMSMonoOp></ICMS>"}},
         {"<ICMS53><CST>53</CST><vICMSMonoOp>1</vICMSMonoOp></ICMS53>"}},
        {"CST 61", {{"CRT", "3"}, {"IMPOSTO", "<ICMS><CST>61</CST><vICMSMonoRet>1</vICMSMonoRet></ICMS>"}},
         {"<ICMS61><CST>61</CST><vICMSMonoRet>1</vICMSMonoRet></ICMS61>"}},
        {"CST 70 com desoneracao ST (NT)",
         {{"CRT", "3"}, {"IMPOSTO", "<ICMS><CST>70</CST><modBCST>4</modBCST><vICMSSTDeson>1</vICMSSTDeson>"
                                    "<motDesICMSST>3</motDesICMSST></ICMS>"}},
         {"<ICMS70><CST>70</CST><modBCST>4</modBCST><vICMSSTDeson>1</vICMSSTDeson><motDesICMSST>3</motDesICMSST></ICMS70>"},
         false, true},
        {"CST 70 sem NT", {{"CRT", "3"}, {"IMPOSTO", "<ICMS><CST>70</CST><vICMSSTDeson>1</vICMSSTDeson></ICMS>"}},
         {"<ICMS70><CST>70</CST></ICMS70>"}},
        {"CST 10 com UFST: ICMSPart",
         {{"CRT", "3"}, {"IMPOSTO", "<ICMS><CST>10</CST><pRedBC>0</pRedBC><pBCOp>50</pBCOp><UFST>SP</UFST></ICMS>"}},
         {"<ICMS><ICMSPart><CST>10</CST><pBCOp>50</pBCOp><UFST>SP</UFST></ICMSPart></ICMS>"}},
        {"CST 10", {{"CRT", "3"}, {"IMPOSTO", "<ICMS><CST>10</CST><modBC>3</modBC></ICMS>"}},
         {"<ICMS><ICMS10><CST>10</CST><modBC>3</modBC></ICMS10></ICMS>"}},
        {"CST 90", {{"CRT", "3"}, {"IMPOSTO", "<ICMS><CST>90</CST><pRedBC>5</pRedBC></ICMS>"}},
         {"<ICMS><ICMS90><CST>90</CST><pRedBC>5</pRedBC></ICMS90></ICMS>"}},
        {"CST 41 com vBCSTDest: ICMSST",
         {{"CRT", "3"}, {"IMPOSTO", "<ICMS><CST>41</CST><vBCSTDest>0</vBCSTDest><vICMSSTDest_icms>1</vICMSSTDest_icms>"
                                    "<pRedBCEfet>12.5</pRedBCEfet><vBCEfet>0</vBCEfet></ICMS>"}},
         {"<ICMS><ICMSST><CST>41</CST><vBCSTDest>0</vBCSTDest><vICMSSTDest>1</vICMSSTDest><pRedBCEfet>12.5000</pRedBCEfet>"
          "<vBCEfet>0.00</vBCEfet></ICMSST></ICMS>"}},
        {"CST 40 com vBCSTDest: ICMS40", {{"CRT", "3"}, {"IMPOSTO", "<ICMS><CST>40</CST><vBCSTDest>0</vBCSTDest></ICMS>"}},
         {"<ICMS><ICMS40><CST>40</CST></ICMS40></ICMS>"}},
        {"CST 50", {{"CRT", "3"}, {"IMPOSTO", "<ICMS><CST>50</CST></ICMS>"}}, {"<ICMS><ICMS40><CST>50</CST></ICMS40></ICMS>"}},
        {"CST 60", {{"CRT", "3"}, {"IMPOSTO", "<ICMS><CST>60</CST><pST>18</pST><vBCSTRet>1</vBCSTRet><pRedBCEfet>12.5</pRedBCEfet></ICMS>"}},
         {"<ICMS><ICMS60><CST>60</CST><vBCSTRet>1</vBCSTRet><pST>18</pST><pRedBCEfet>12.5000</pRedBCEfet></ICMS60></ICMS>"}},
        {"CSOSN 101", {{"IMPOSTO", "<ICMS><CST>101</CST><pCredSN>1</pCredSN></ICMS>"}},
         {"<ICMS><ICMSSN101><CSOSN>101</CSOSN><pCredSN>1</pCredSN></ICMSSN101></ICMS>"}},
        {"CSOSN 300", {{"IMPOSTO", "<ICMS><CST>300</CST></ICMS>"}}, {"<ICMS><ICMSSN102><CSOSN>300</CSOSN></ICMSSN102></ICMS>"}},
        {"CSOSN 201 arredonda pMVAST", {{"IMPOSTO", "<ICMS><CST>201</CST><pMVAST>40.5</pMVAST></ICMS>"}},
         {"<ICMS><ICMSSN201><CSOSN>201</CSOSN><pMVAST>40.50</pMVAST></ICMSSN201></ICMS>"}},
        {"CSOSN 202 mantem pMVAST", {{"IMPOSTO", "<ICMS><CST>203</CST><pMVAST>40.5</pMVAST></ICMS>"}},
         {"<ICMS><ICMSSN202><CSOSN>203</CSOSN><pMVAST>40.5</pMVAST></ICMSSN202></ICMS>"}},
        {"CSOSN 500", {{"IMPOSTO", "<ICMS><CST>500</CST><pFCPSTRet>1</pFCPSTRet></ICMS>"}},
         {"<ICMS><ICMSSN500><CSOSN>500</CSOSN><pFCPSTRet>1</pFCPSTRet></ICMSSN500></ICMS>"}},
        {"CSOSN 900", {{"IMPOSTO", "<ICMS><CST>900</CST><pCredSN>2</pCredSN></ICMS>"}},
         {"<ICMS><ICMSSN900><CSOSN>900</CSOSN><pCredSN>2</pCredSN></ICMSSN900></ICMS>"}},
        {"CSOSN no MEI (regime 4)", {{"CRT", "4"}, {"IMPOSTO", "<ICMS><CST>102</CST></ICMS>"}},
         {"<ICMS><ICMSSN102><CSOSN>102</CSOSN></ICMSSN102></ICMS>"}},
        {"CSOSN no regime 3: ICMS vazio", {{"CRT", "3"}, {"IMPOSTO", "<ICMS><CST>101</CST></ICMS>"}}, {"<ICMS></ICMS>"}},
        {"CST no regime 1", {{"IMPOSTO", "<ICMS><CST>00</CST></ICMS>"}}, {"<ICMS><ICMS00><CST>00</CST></ICMS00></ICMS>"}},
        {"sem ICMS", {{"IMPOSTO", ""}}, {"<imposto><vTotTrib>0</vTotTrib></imposto>"}},
        // Other taxes.
        {"IPI 51 e servico: IPI antes de ISSQN, clEnq fora",
         {{"IMPOSTO", "<IPI><clEnq>1</clEnq><cEnq>999</cEnq><CST_IPI>51</CST_IPI></IPI><ISSQN><vBC_issqn>1</vBC_issqn>"
                      "<indISSRet>2</indISSRet><vISSRet>1</vISSRet><indISS>1</indISS></ISSQN>"}},
         {"<imposto><vTotTrib>0</vTotTrib><IPI><cEnq>999</cEnq><IPINT><CST>51</CST></IPINT></IPI><ISSQN><vBC>1</vBC>"
          "<indISS>1</indISS></ISSQN></imposto>"}},
        {"IPI tributado, ISS retido",
         {{"IMPOSTO", "<IPI><cEnq>999</cEnq><CST_IPI>50</CST_IPI><vBC_IPI>1</vBC_IPI><pIPI>2</pIPI><vIPI>0.02</vIPI></IPI>"
                      "<ISSQN><indISSRet>1</indISSRet><vISSRet>1</vISSRet></ISSQN>"}},
         {"<IPI><cEnq>999</cEnq><IPITrib><CST>50</CST><vBC>1</vBC><pIPI>2</pIPI><vIPI>0.02</vIPI></IPITrib></IPI>",
          "<ISSQN><vISSRet>1</vISSRet></ISSQN>"}},
        {"IPI sem CST", {{"IMPOSTO", "<IPI><cEnq>999</cEnq></IPI>"}}, {"<IPI><cEnq>999</cEnq><IPINT><CST></CST></IPINT></IPI>"}},
        {"PIS aliquota, COFINS quantidade",
         {{"IMPOSTO", "<PIS><CST_pis>01</CST_pis><vBC_pis>10.00</vBC_pis><pPIS>1.65</pPIS><vPIS>0.17</vPIS></PIS>"
                      "<COFINS><CST_cofins>03</CST_cofins><qBCProd_cofins>1</qBCProd_cofins>"
                      "<vAliqProd_cofins>2</vAliqProd_cofins><vCOFINS>2.00</vCOFINS></COFINS>"}},
         {"<PIS><PISAliq><CST>01</CST><vBC>10.00</vBC><pPIS>1.65</pPIS><vPIS>0.17</vPIS></PISAliq></PIS><COFINS>"
          "<COFINSQtde><CST>03</CST><qBCProd>1</qBCProd><vAliqProd>2</vAliqProd><vCOFINS>2.00</vCOFINS></COFINSQtde></COFINS>"}},
        {"PIS sem CST nao sai; COFINS 49 outras",
         {{"IMPOSTO", "<PIS><vPIS>1</vPIS></PIS><COFINS><CST_cofins>49</CST_cofins><vBC_cofins>1</vBC_cofins>"
                      "<pCOFINS>3</pCOFINS></COFINS>"}},
         {"!<PIS>", "<COFINS><COFINSOutr><CST>49</CST><vBC>1</vBC><pCOFINS>3</pCOFINS></COFINSOutr></COFINS>"}},
        {"PIS 99 por quantidade",
         {{"IMPOSTO", "<PIS><CST_pis>99</CST_pis><qBCprod_pis>1</qBCprod_pis><vAliqProd_pis>1</vAliqProd_pis><vPIS>1</vPIS></PIS>"}},
         {"<PIS><PISOutr><CST>99</CST><qBCProd>1</qBCProd><vAliqProd>1</vAliqProd><vPIS>1</vPIS></PISOutr></PIS>"}},
        {"IS e IBSCBS desligados", {{"IMPOSTO", "<IS><CSTIS>000</CSTIS></IS><IBSCBS><CST>000</CST></IBSCBS>"}}, {"!<IS>", "!<IBSCBS>"}},
        {"IBSCBS: gDif de gIBSMun nao passa a gIBSUF",
         {{"IMPOSTO", "<IS><CSTIS>000</CSTIS><cClassTribIS>000001</cClassTribIS></IS><IBSCBS><CST>000</CST>"
                      "<cClassTrib>000001</cClassTrib><gIBSCBS><vBC>10.00</vBC><gIBSUF><pIBSUF>0.10</pIBSUF>"
                      "<vIBSUF>0.01</vIBSUF></gIBSUF><gIBSMun><pIBSMun>0</pIBSMun><gDif><pDif>1</pDif><vDif>0</vDif></gDif>"
                      "<vIBSMun>0</vIBSMun></gIBSMun><vIBS>0.01</vIBS><gCBS><pCBS>0.90</pCBS><vCBS>0.09</vCBS></gCBS>"
                      "</gIBSCBS><gIBSCBSMono><vTotIBSMonoItem>1</vTotIBSMonoItem></gIBSCBSMono></IBSCBS>"}},
         {"<IS><CSTIS>000</CSTIS><cClassTribIS>000001</cClassTribIS></IS><IBSCBS><CST>000</CST>"
          "<cClassTrib>000001</cClassTrib><gIBSCBS><vBC>10.00</vBC><gIBSUF><pIBSUF>0.10</pIBSUF><vIBSUF>0.01</vIBSUF>"
          "</gIBSUF><gIBSMun><pIBSMun>0</pIBSMun><gDif><pDif>1</pDif><vDif>0</vDif></gDif><vIBSMun>0</vIBSMun></gIBSMun>"
          "<vIBS>0.01</vIBS><gCBS><pCBS>0.90</pCBS><vCBS>0.09</vCBS></gCBS></gIBSCBS></IBSCBS>"},
         true},
        {"IBSCBS monofasico direto sob IBSCBS",
         {{"IMPOSTO", "<IBSCBS><CST>620</CST><cClassTrib>620001</cClassTrib><gIBSCBSMono><gMonoPadrao><qBCMono>1</qBCMono>"
                      "</gMonoPadrao><vTotIBSMonoItem>1</vTotIBSMonoItem><vTotCBSMonoItem>2</vTotCBSMonoItem></gIBSCBSMono>"
                      "<gCredPresOper><vBCCredPres>1</vBCCredPres><cCredPres>1</cCredPres><gIBSCredPres><cCredPres>1</cCredPres>"
                      "<pCredPres>1</pCredPres><vCredPres>1</vCredPres><vCredPresCondSus>2</vCredPresCondSus></gIBSCredPres>"
                      "</gCredPresOper><gCredPresIBSZFM><competApur>2026-01</competApur></gCredPresIBSZFM></IBSCBS>"}},
         {"<IBSCBS><CST>620</CST><cClassTrib>620001</cClassTrib><gIBSCBSMono><gMonoPadrao><qBCMono>1</qBCMono></gMonoPadrao>"
          "<vTotIBSMonoItem>1</vTotIBSMonoItem><vTotCBSMonoItem>2</vTotCBSMonoItem></gIBSCBSMono><gCredPresOper>"
          "<vBCCredPres>1</vBCCredPres><cCredPres>1</cCredPres><gIBSCredPres><pCredPres>1</pCredPres><vCredPres>1</vCredPres>"
          "</gIBSCredPres></gCredPresOper></IBSCBS>"},
         true},
        {"IBSCBS transferencia, estorno e ZFM",
         {{"IMPOSTO", "<IBSCBS><CST>800</CST><cClassTrib>800001</cClassTrib><gEstornoCred><vIBSEstCred>1</vIBSEstCred>"
                      "<vCBSEstCred>2</vCBSEstCred></gEstornoCred><gTransfCred><vIBS>1</vIBS><vCBS>2</vCBS></gTransfCred>"
                      "<gCredPresIBSZFM><competApur>2026-01</competApur><tpCredPresIBSZFM>1</tpCredPresIBSZFM>"
                      "<vCredPresIBSZFM>1</vCredPresIBSZFM></gCredPresIBSZFM></IBSCBS>"}},
         {"<cClassTrib>800001</cClassTrib><gTransfCred><vIBS>1</vIBS><vCBS>2</vCBS></gTransfCred><gEstornoCred>"
          "<vIBSEstCred>1</vIBSEstCred><vCBSEstCred>2</vCBSEstCred></gEstornoCred><gCredPresIBSZFM>"
          "<competApur>2026-01</competApur><tpCredPresIBSZFM>1</tpCredPresIBSZFM><vCredPresIBSZFM>1</vCredPresIBSZFM>"
          "</gCredPresIBSZFM></IBSCBS>"},
         true},
        // Totals.
        {"sem total", {{"TOTAL", ""}}, {"<total></total>"}},
        {"ICMStot so com vNF",
         {{"TOTAL", "<ICMStot><vNF>10.00</vNF><vDesc_ttlnfe></vDesc_ttlnfe></ICMStot>"}},
         {"<total><ICMSTot><vBC>0.00</vBC><vICMS>0.00</vICMS><vICMSDeson>0.00</vICMSDeson><vFCP>0.00</vFCP>"
          "<vBCST>0.00</vBCST><vST>0.00</vST><vFCPST>0.00</vFCPST><vFCPSTRet>0.00</vFCPSTRet><vProd>0.00</vProd>"
          "<vFrete>0.00</vFrete><vSeg>0.00</vSeg><vDesc></vDesc><vII>0.00</vII><vIPI>0.00</vIPI><vIPIDevol>0.00</vIPIDevol>"
          "<vPIS>0.00</vPIS><vCOFINS>0.00</vCOFINS><vOutro>0.00</vOutro><vNF>10.00</vNF><vTotTrib>0.00</vTotTrib>"
          "</ICMSTot></total>"}},
        {"ISSQNtot sem vServ: nada de zeros",
         {{"TOTAL", "<ISSQNtot><vBC_ttlnfe_iss>5.00</vBC_ttlnfe_iss><dCompet>2024-05-17</dCompet></ISSQNtot>"}},
         {"<total><ISSQNtot><vBC>5.00</vBC><dCompet>2024-05-17</dCompet></ISSQNtot></total>"}},
        {"totais RTC",
         {{"TOTAL", "<ICMStot><vNF>1</vNF><vNFIBScbsIS>2</vNFIBScbsIS></ICMStot><ISTot><vIS>1</vIS></ISTot><IBSCBSTot>"
                    "<vBCIBSCBS>1</vBCIBSCBS><gIBS><gIBSUF><vDif>0</vDif><vDevTrib>0</vDevTrib><vIBSUF>1</vIBSUF></gIBSUF>"
                    "<vIBS>1</vIBS></gIBS><gEstornoCred><vIBSEstCred>1</vIBSEstCred></gEstornoCred></IBSCBSTot>"}},
         {"<vTotTrib>0.00</vTotTrib></ICMSTot><ISTot><vIS>1</vIS></ISTot><IBSCBSTot><vBCIBSCBS>1</vBCIBSCBS><gIBS><gIBSUF>"
          "<vDif>0</vDif><vDevTrib>0</vDevTrib><vIBSUF>1</vIBSUF></gIBSUF><vIBS>1</vIBS></gIBS><gEstornoCred>"
          "<vIBSEstCred>1</vIBSEstCred></gEstornoCred></IBSCBSTot><vNFTot>2</vNFTot></total>"},
         true},
        {"totais RTC desligados",
         {{"TOTAL", "<ICMStot><vNFIBScbsIS>2</vNFIBScbsIS></ICMStot><ISTot><vIS>1</vIS></ISTot>"}},
         {"!ISTot", "!vNFTot"}},
        // Transport, billing, payment, intermediary, additional information.
        {"transporte com veiculo e vagao, reboques, volumes",
         {{"FIM", "<transp><modFrete>0</modFrete><transporta><CNPJ_transp>1</CNPJ_transp><CPF_transp>2</CPF_transp>"
                  "<xEnder>E</xEnder></transporta><veicTransp><placa>ABC1234</placa><UF_veictransp>SP</UF_veictransp>"
                  "</veicTransp><reboque><reboqueItem><placa_rebtransp>X</placa_rebtransp></reboqueItem><reboqueItem>"
                  "<placa_rebtransp>Y</placa_rebtransp></reboqueItem></reboque><vagao>V</vagao><vol><volItem><qVol>1</qVol>"
                  "<pesoL_transp>1.000</pesoL_transp><lacres><lacresItem><nLacre>L1</nLacre></lacresItem><lacresItem>"
                  "<nLacre>L2</nLacre></lacresItem></lacres></volItem></vol></transp>"}},
         {"<transp><modFrete>0</modFrete><transporta><CNPJ>1</CNPJ><CPF>2</CPF><xEnder>E</xEnder></transporta><veicTransp>"
          "<placa>ABC1234</placa><UF>SP</UF></veicTransp><reboque><placa>X</placa></reboque><reboque><placa>Y</placa>"
          "</reboque><vol><qVol>1</qVol><pesoL>1.000</pesoL><lacres><nLacre>L1</nLacre></lacres><lacres><nLacre>L2</nLacre>"
          "</lacres></vol></transp>"}},
        {"sem veiculo: vagao e nada de reboque",
         {{"FIM", "<transp><modFrete>9</modFrete><reboque><reboqueItem><placa_rebtransp>X</placa_rebtransp></reboqueItem>"
                  "</reboque><vagao>V</vagao></transp>"}},
         {"<transp><modFrete>9</modFrete><vagao>V</vagao></transp>"}},
        {"cobranca, pagamentos, troco e intermediador",
         {{"IDE", ideSemImp + "<indIntermed>1</indIntermed>"},
          {"FIM", "<cobr><fat><nFat>1</nFat><vDesc_cob>0.00</vDesc_cob></fat><dup><nDup>1</nDup></dup></cobr><vTroco>1.00"
                  "</vTroco><pag><pagItem><indPag_pag>0</indPag_pag><tPag>03</tPag><vPag>5.00</vPag><card><tipoIntegracao>1"
                  "</tipoIntegracao><CNPJ_card>1</CNPJ_card><tBand>01</tBand></card></pagItem><pagItem><tPag>01</tPag>"
                  "<vPag>5.00</vPag></pagItem><pagItem><tPag>99</tPag><xPag>Vale</xPag></pagItem></pag><infIntermed>"
                  "<CNPJ_int>99999999000191</CNPJ_int><idCadIntTran>loja</idCadIntTran></infIntermed>"}},
         {"<cobr><fat><nFat>1</nFat><vDesc>0.00</vDesc></fat></cobr><pag><detPag><indPag>0</indPag><tPag>03</tPag>"
          "<vPag>5.00</vPag><card><tpIntegra>1</tpIntegra><CNPJ>1</CNPJ><tBand>01</tBand></card></detPag><detPag>"
          "<tPag>01</tPag><vPag>5.00</vPag></detPag><detPag><tPag>99</tPag><xPag>Vale</xPag></detPag><vTroco>1.00</vTroco>"
          "</pag><infIntermed><CNPJ>99999999000191</CNPJ><idCadIntTran>loja</idCadIntTran></infIntermed>"}},
        {"intermediador com indIntermed 0",
         {{"IDE", ideSemImp + "<indIntermed>0</indIntermed>"},
          {"FIM", "<infIntermed><CNPJ_int>99999999000191</CNPJ_int></infIntermed>"}},
         {"!<infIntermed>"}},
        {"infCpl com observacoes de bomba",
         {{"FIM", "<infAdic><infCpl>Obrigado</infCpl><obsCont><obsContItem><xCampo>nBico</xCampo><xTexto>3</xTexto>"
                  "</obsContItem><obsContItem><xTexto>sem campo</xTexto></obsContItem><obsContItem><xCampo>vEncIni</xCampo>"
                  "<xTexto>1000.5</xTexto></obsContItem><obsContItem><xCampo>nBicoAux</xCampo></obsContItem></obsCont>"
                  "<procRef><procRefItem><nProc>1</nProc><indProc>0</indProc></procRefItem></procRef></infAdic>"}},
         {"<infAdic><infCpl>Obrigado|Bico: 3 - Enc. inicial: 1000.5 - Bico: </infCpl><obsCont xCampo=\"nBico\"><xTexto>3"
          "</xTexto></obsCont><obsCont xCampo=\"vEncIni\"><xTexto>1000.5</xTexto></obsCont><obsCont xCampo=\"nBicoAux\">"
          "</obsCont><procRef><nProc>1</nProc><indProc>0</indProc></procRef></infAdic>"}},
        {"observacoes sem infCpl", {{"FIM", "<infAdic><obsCont><obsContItem><xCampo>Placa</xCampo><xTexto>X</xTexto>"
                                            "</obsContItem></obsCont></infAdic>"}},
         {"<infCpl>Placa: X</infCpl>"}},
        {"infAdic vazio", {{"FIM", "<infAdic></infAdic>"}}, {"<infAdic></infAdic>"}},
        {"responsavel tecnico sem CNPJ", {{"FIM", "<RespTecnico><xContato>F</xContato></RespTecnico>"}}, {"!infRespTec"}},
        {"responsavel tecnico", {{"FIM", "<RespTecnico><CNPJ>99999999000191</CNPJ><xContato>F</xContato></RespTecnico>"}},
         {"<infRespTec><CNPJ>99999999000191</CNPJ><xContato>F</xContato></infRespTec></infNFe>"}},
        {"infSuplem em CDATA", {{"FIM", "<infSuplem><qrCode>https://q?p=1&amp;x=]]&gt;</qrCode><urlChave>u</urlChave></infSuplem>"}},
         {"<infNFeSupl><qrCode>https://q?p=1&amp;x=]]&gt;</qrCode><urlChave>u</urlChave></infNFeSupl>"}},
    };
    for (auto& caso : casos) {
        cadastro(caso.rtc, caso.nt);
        for (auto& p : caso.parametros) parametro(p.first, p.second);
        int tipo = 1;
        for (auto& p : caso.partes)
            if (p.first == "MODELO" && p.second == "NFe") tipo = 11;
        Convertido c(envio(caso.partes), tipo);
        for (auto& p : caso.parametros) parametro(p.first, "NULL");
        EXPECT_EQ(1, c.nf.tipoEntradaDados()) << caso.nome;
        for (const char* e : caso.esperados) {
            std::string esperado = e;
            if (esperado[0] == '!') EXPECT_EQ(std::string::npos, c.texto.find(esperado.substr(1))) << caso.nome << "\n" << c.texto;
            else EXPECT_NE(std::string::npos, c.texto.find(esperado)) << caso.nome << ": " << esperado << "\n" << c.texto;
        }
    }
}

// Built from Envio, as NFC-e and as NF-e, one per ICMS group and IBS/CBS
// alternative: each passes the official schema once the empty signature
// skeleton is put back. Amounts are zero so that the totals agree.
TEST_F(ConversaoEnvio, ConstruidasPassamNoEsquemaOficial) {
    std::string esquema = teste_nfe::esquemaNFe();
    ASSERT_FALSE(esquema.empty()) << "pacote oficial de esquemas ausente (o build o obtém)";
    struct Caso {
        const char* nome;
        const char* crt;
        std::string imposto;
        bool rtc = false;
    };
    const std::string pis = "<PIS><CST_pis>07</CST_pis></PIS><COFINS><CST_cofins>07</CST_cofins></COFINS>";
    const std::string st = "<modBCST>4</modBCST><pMVAST>40.50</pMVAST><vBCST>0.00</vBCST><pICMSST>18.00</pICMSST>"
                           "<vICMSST_icms>0.00</vICMSST_icms>";
    const std::string proprio = "<modBC>3</modBC><vBC>0.00</vBC><pICMS>18.00</pICMS><vICMS_icms>0.00</vICMS_icms>";
    auto icms = [&](const std::string& campos) { return "<ICMS><orig>0</orig>" + campos + "</ICMS>" + pis; };
    const std::string ibs = "<IBSCBS><CST>000</CST><cClassTrib>000001</cClassTrib>";
    const std::string fimIbs = "<gEstornoCred><vIBSEstCred>0.00</vIBSEstCred><vCBSEstCred>0.00</vCBSEstCred>"
                               "</gEstornoCred></IBSCBS>";
    std::vector<Caso> casos = {
        {"icms00", "3", icms("<CST>00</CST>" + proprio + "<pFCP>2.00</pFCP><vFCP>0.00</vFCP>")},
        {"icms02", "3", icms("<CST>02</CST><qBCMono>1.0000</qBCMono><adRemICMS>1.00</adRemICMS><vICMSMono>0.00</vICMSMono>")},
        {"icms10", "3", icms("<CST>10</CST>" + proprio + "<pFCP>1.00</pFCP><vBCFCP>0.00</vBCFCP><vFCP>0.00</vFCP>" + st)},
        {"icms15", "3",
         icms("<CST>15</CST><qBCMono>1.0000</qBCMono><adRemICMS>1.00</adRemICMS><vICMSMono>0.00</vICMSMono>"
              "<qBCMonoReten>1.0000</qBCMonoReten><adRemICMSReten>1.00</adRemICMSReten><vICMSMonoReten>0.00"
              "</vICMSMonoReten><pRedAdRem>10.00</pRedAdRem><motRedAdRem>1</motRedAdRem>")},
        {"icms20", "3",
         icms("<CST>20</CST><modBC>3</modBC><pRedBC>10.00</pRedBC><vBC>0.00</vBC><pICMS>18.00</pICMS>"
              "<vICMS_icms>0.00</vICMS_icms><vBCFCP>0.00</vBCFCP><pFCP>1.00</pFCP><vFCP>0.00</vFCP>"
              "<vICMSDeson>0.00</vICMSDeson><motDesICMS>9</motDesICMS>")},
        {"icms30", "3", icms("<CST>30</CST>" + st + "<vICMSDeson>0.00</vICMSDeson><motDesICMS>9</motDesICMS>")},
        {"icms40", "3", icms("<CST>40</CST>")},
        {"icms51", "3", icms("<CST>51</CST><modBC>3</modBC><pDif>100.00</pDif><vICMSDif>0.00</vICMSDif>")},
        {"icms53", "3", icms("<CST>53</CST>")},
        {"icms60", "3",
         icms("<CST>60</CST><vBCSTRet>0.00</vBCSTRet><pST>18.00</pST><vICMSSTRet>0.00</vICMSSTRet>"
              "<pRedBCEfet>10</pRedBCEfet><vBCEfet>0</vBCEfet><pICMSEfet>18</pICMSEfet><vICMSEfet>0</vICMSEfet>")},
        {"icms61", "3", icms("<CST>61</CST><adRemICMSRet>1.00</adRemICMSRet><vICMSMonoRet>0.00</vICMSMonoRet>")},
        {"icms70", "3", icms("<CST>70</CST><modBC>3</modBC><pRedBC>10.00</pRedBC><vBC>0.00</vBC><pICMS>18.00</pICMS>"
                             "<vICMS_icms>0.00</vICMS_icms>" + st)},
        {"icms90", "3", icms("<CST>90</CST>" + proprio)},
        {"icmspart", "3", icms("<CST>90</CST>" + proprio + st + "<pBCOp>50.00</pBCOp><UFST>SP</UFST>")},
        {"icmsst", "3",
         icms("<CST>41</CST><vBCSTRet>0.00</vBCSTRet><vICMSSTRet>0.00</vICMSSTRet><vBCSTDest>0.00</vBCSTDest>"
              "<vICMSSTDest_icms>0.00</vICMSSTDest_icms>")},
        {"icmssn101", "1", icms("<CST>101</CST><pCredSN>1.00</pCredSN><vCredICMSSN>0.00</vCredICMSSN>")},
        {"icmssn102", "4", icms("<CST>102</CST>")},
        {"icmssn201", "1",
         icms("<CST>201</CST>" + st + "<pFCPST>1.00</pFCPST><vBCFCPST>0.00</vBCFCPST><vFCPST>0.00</vFCPST>"
              "<pCredSN>1.00</pCredSN><vCredICMSSN>0.00</vCredICMSSN>")},
        {"icmssn202", "1", icms("<CST>202</CST>" + st)},
        {"icmssn500", "1", icms("<CST>500</CST><vBCSTRet>0.00</vBCSTRet><pST>18.00</pST><vICMSSTRet>0.00</vICMSSTRet>")},
        {"icmssn900", "1", icms("<CST>900</CST>" + proprio + "<pCredSN>1.00</pCredSN><vCredICMSSN>0.00</vCredICMSSN>")},
        {"ipi_issqn", "3",
         "<IPI><clEnq>1</clEnq><cEnq>999</cEnq><CST_IPI>53</CST_IPI></IPI><ISSQN><vBC_issqn>0.00</vBC_issqn>"
         "<vAliq>2.00</vAliq><vISSQN>0.00</vISSQN><cMunFg_issqn>3550308</cMunFg_issqn><cListServ>01.01</cListServ>"
         "<indISS>1</indISS><indIncentivo>2</indIncentivo></ISSQN>" + pis},
        {"gibscbs", "3",
         icms("<CST>40</CST>") + "<IS><CSTIS>000</CSTIS><cClassTribIS>000001</cClassTribIS><vBCIS>0.00</vBCIS>"
         "<pIS>1.00</pIS><vIS>0.00</vIS></IS>" + ibs + "<gIBSCBS><vBC>0.00</vBC><gIBSUF><pIBSUF>0.10</pIBSUF>"
         "<gDif><pDif>1.00</pDif><vDif>0.00</vDif></gDif><vIBSUF>0.00</vIBSUF></gIBSUF><gIBSMun><pIBSMun>0.00</pIBSMun>"
         "<gRed><pRedAliq>1.00</pRedAliq><pAliqEfet>0.00</pAliqEfet></gRed><vIBSMun>0.00</vIBSMun></gIBSMun>"
         "<vIBS>0.00</vIBS><gCBS><pCBS>0.90</pCBS><gDevTrib><vDevTrib>0.00</vDevTrib></gDevTrib><vCBS>0.00</vCBS></gCBS>"
         "<gTribCompraGov><pIBSUF>0.10</pIBSUF><vIBSUF>0.00</vIBSUF><pIBSMun>0.00</pIBSMun><vIBSMun>0.00</vIBSMun>"
         "<pCBS>0.90</pCBS><vCBS>0.00</vCBS></gTribCompraGov></gIBSCBS><gCredPresOper><vBCCredPres>0.00</vBCCredPres>"
         "<cCredPres>01</cCredPres><gIBSCredPres><cCredPres>01</cCredPres><pCredPres>1.00</pCredPres>"
         "<vCredPres>0.00</vCredPres><vCredPresCondSus>0.00</vCredPresCondSus></gIBSCredPres></gCredPresOper>" + fimIbs,
         true},
        {"gibscbsmono", "3",
         icms("<CST>40</CST>") + ibs + "<gIBSCBSMono><gMonoPadrao><qBCMono>1.0000</qBCMono><adRemIBS>1.00</adRemIBS>"
         "<adRemCBS>1.00</adRemCBS><vIBSMono>0.00</vIBSMono><vCBSMono>0.00</vCBSMono></gMonoPadrao>"
         "<vTotIBSMonoItem>0.00</vTotIBSMonoItem><vTotCBSMonoItem>0.00</vTotCBSMonoItem></gIBSCBSMono>" + fimIbs,
         true},
        {"gtransfcred", "3",
         icms("<CST>40</CST>") + ibs + "<gTransfCred><vIBS>0.00</vIBS><vCBS>0.00</vCBS></gTransfCred>"
         "<gCredPresIBSZFM><competApur>2026-01</competApur><tpCredPresIBSZFM>1</tpCredPresIBSZFM>"
         "<vCredPresIBSZFM>0.00</vCredPresIBSZFM></gCredPresIBSZFM></IBSCBS>",
         true},
        {"gajustecompet", "3",
         icms("<CST>40</CST>") + ibs + "<gAjusteCompet><competApur>2026-01</competApur><vIBS>0.00</vIBS>"
         "<vCBS>0.00</vCBS></gAjusteCompet>" + fimIbs,
         true},
    };
    std::string esqueleto = teste_nfe::nfce().substr(teste_nfe::nfce().find("<Signature"));
    esqueleto = esqueleto.substr(0, esqueleto.find("</NFe>"));
    std::string arquivos;
    for (auto& caso : casos) {
        cadastro(caso.rtc, false);
        for (const char* modelo : {"NFCe", "NFe"}) {
            bool nfe = strcmp(modelo, "NFe") == 0;
            std::string nome = std::string(caso.nome) + "_" + modelo;
            Partes partes = {{"MODELO", modelo}, {"CRT", caso.crt}, {"IMPOSTO", caso.imposto}};
            if (std::string(caso.nome) == "ipi_issqn")
                partes.push_back({"TOTAL", "<ICMStot><vNF>10.00</vNF></ICMStot><ISSQNtot><vServ>10.00</vServ>"
                                           "<dCompet>2024-05-17</dCompet></ISSQNtot>"});
            Convertido c(envio(partes), nfe ? 11 : 1);
            c.nf.novoDocumento();
            DocumentoXML* d = c.nf.documentoNFCe(1);
            ASSERT_NE(nullptr, d) << nome << ": " << c.nf.codigoErro() << " " << c.nf.mensagemErro() << "\n" << c.texto;
            std::string texto = d->dados();
            EXPECT_EQ(nfe, texto.find("<infNFeSupl>") == std::string::npos) << nome;
            texto.insert(texto.rfind("</NFe>"), esqueleto);
            std::string arquivo = raiz + nome + ".xml";
            escreverArquivo(arquivo, texto);
            arquivos += " '" + arquivo + "'";
        }
    }
    int rc = -1;
    std::string saida = executa("xmllint --noout --nonet --schema '" + esquema + "'" + arquivos + " 2>&1", &rc);
    EXPECT_EQ(0, rc) << saida;
}

// Texts from the input are escaped, never read as markup: "&", "<", "]]>",
// quotes, accents and a CDATA marker come out as the same text.
TEST_F(ConversaoEnvio, TextosDaEntradaSobrevivemEscapados) {
    const std::string nomeXml = "Loja &amp; Cia &lt;b&gt; ]]&gt; \"aspas\" 'apos' Ação Ñandú";
    const std::string nome = "Loja & Cia <b> ]]> \"aspas\" 'apos' Ação Ñandú";
    const std::string cplXml = "antes &lt;![CDATA[ meio ]]&gt; depois &amp;amp;";
    const std::string cpl = "antes <![CDATA[ meio ]]> depois &amp;";
    Convertido c(envio({{"EMIT", "<xNome>" + nomeXml + "</xNome><xFant>" + nomeXml + "</xFant>"},
                        {"PROD", "<cProd>&lt;1&gt;</cProd><xProd>" + nomeXml + "</xProd>"},
                        {"FIM", "<infAdic><infCpl>" + cplXml + "</infCpl><obsCont><obsContItem><xCampo>" + nomeXml +
                                    "</xCampo><xTexto>" + nomeXml + "</xTexto></obsContItem></obsCont></infAdic>"}}));
    ASSERT_EQ(1, c.nf.tipoEntradaDados());
    DocumentoXML lido;
    ASSERT_EQ(1, lido.carregaDocumento(c.texto.c_str()));
    ASSERT_NE(nullptr, lido.docXML()) << c.texto;
    auto v = [&](const char* xp) {
        char* r = lido.xpath("%s", xp);
        return std::string(r ? r : "(nada)");
    };
    EXPECT_EQ(nome, v("//*[local-name()='emit']/*[local-name()='xNome']"));
    EXPECT_EQ(nome, v("//*[local-name()='xFant']"));
    EXPECT_EQ(nome, v("//*[local-name()='xProd']"));
    EXPECT_EQ("<1>", v("//*[local-name()='cProd']"));
    EXPECT_EQ(cpl + "|" + nome + ": " + nome, v("//*[local-name()='infCpl']"));
    EXPECT_EQ(nome, v("//*[local-name()='obsCont']/@xCampo"));
    EXPECT_EQ(nome, v("//*[local-name()='obsCont']/*[local-name()='xTexto']"));
    EXPECT_EQ(std::string::npos, c.texto.find("CDATA[ meio ]]>"));
    EXPECT_EQ(std::string::npos, c.bruto.find("CDATA[ meio ]]>"));
}

// A host that writes Latin-1 without saying so: the NF-e comes out in UTF-8.
TEST_F(ConversaoEnvio, EntradaLatin1SaiEmUTF8) {
    Convertido c(envio({{"PROD", "<cProd>1</cProd><xProd>A\xC7\xDA" "CAR</xProd>"}}));
    ASSERT_EQ(1, c.nf.tipoEntradaDados());
    EXPECT_NE(std::string::npos, c.texto.find("<xProd>A\xC3\x87\xC3\x9A" "CAR</xProd>")) << c.texto;
}

// The complementary text stops at the schema's 5000 characters without
// splitting a character.
TEST_F(ConversaoEnvio, InfCplCortadoEm5000Caracteres) {
    std::string longo = std::string(4999, 'a') + "çé";
    Convertido c(envio({{"FIM", "<infAdic><infCpl>" + longo + "</infCpl></infAdic>"}}));
    DocumentoXML lido(c.texto.c_str());
    char* r = lido.xpath("//*[local-name()='infCpl']");
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(std::string(4999, 'a') + "ç", std::string(r));
    // Short texts are untouched.
    Convertido curto(envio({{"FIM", "<infAdic><infCpl>çé</infCpl></infAdic>"}}));
    EXPECT_NE(std::string::npos, curto.texto.find("<infCpl>çé</infCpl>"));
}

// Amounts are read and written with a point under a Brazilian locale.
TEST_F(ConversaoEnvio, MontantesEmLocalePtBR) {
    const char* anterior = setlocale(LC_ALL, nullptr);
    std::string guardado = anterior ? anterior : "C";
    ASSERT_NE(nullptr, setlocale(LC_ALL, "pt_BR.UTF-8")) << "locale pt_BR.UTF-8 ausente (scripts/bootstrap.sh instala)";
    Convertido c(envio({{"PROD", "<cProd>1</cProd><vDesc>1.005</vDesc><vFrete>10</vFrete><vSeg>2.5</vSeg>"},
                        {"IMPOSTO", "<ICMS><CST>60</CST><pRedBCEfet>12.5</pRedBCEfet><vBCEfet>0</vBCEfet></ICMS>"},
                        {"CRT", "3"}}));
    setlocale(LC_ALL, guardado.c_str());
    EXPECT_NE(std::string::npos, c.texto.find("<vFrete>10.00</vFrete><vSeg>2.50</vSeg><vDesc>1.00</vDesc>")) << c.texto;
    EXPECT_NE(std::string::npos, c.texto.find("<pRedBCEfet>12.5000</pRedBCEfet><vBCEfet>0.00</vBCEfet>")) << c.texto;
}

// The debug copy holds the last conversion, owner-only; converting twice
// writes the same text; "AUTO_PREENCHE" 0 keeps the Envio unconverted.
TEST_F(ConversaoEnvio, CopiaDepuracaoRepeticaoEAutoPreenche) {
    // A longer copy left by an earlier document loses its tail.
    std::string copia = base + "debug/ultimoDocConvertido1NFCe.xml";
    mkdir((base + "debug").c_str(), 0700);
    escreverArquivo(copia, std::string(200000, 'x'));
    Convertido a(envio());
    Convertido b(envio());
    EXPECT_EQ(a.bruto, b.bruto);
    ASSERT_TRUE(existe(copia));
    EXPECT_EQ(a.bruto, lerArquivo(copia));
    struct stat st;
    ASSERT_EQ(0, stat(copia.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    std::string log = textoLog();
    EXPECT_NE(std::string::npos, log.find("converteKovrenaNFCe - inicio"));
    EXPECT_NE(std::string::npos, log.find("converteKovrenaNFCe - fim"));
    EXPECT_EQ(1, a.nf.tipoEmissao);

    parametro("AUTO_PREENCHE", "0");
    Convertido nao(envio());
    parametro("AUTO_PREENCHE", "NULL");
    EXPECT_EQ(2, nao.nf.tipoEntradaDados());
    EXPECT_EQ(0u, nao.texto.find("<Envio>"));
    EXPECT_EQ(nullptr, nao.nf.documentoNFCe(1));
    EXPECT_EQ(999, nao.nf.codigoErro());
}

// The NF-e/NFC-e document of the service takes an Envio as it takes an NF-e:
// loaded (converted on the way), read, and built on emission.
TEST_F(ConversaoEnvio, DocumentoDoServicoConverteEConstroi) {
    DocumentoNFCe doc;
    std::string xml = envio({{"IDE", "<cUF>35</cUF><natOp>VENDA</natOp><nNF>3</nNF><tpAmb>2</tpAmb><tpEmis>1</tpEmis>"
                                     "<idDest>1</idDest><cMunFg>3550308</cMunFg><tpNf>1</tpNf><finNFe>1</finNFe>"
                                     "<indFinal>1</indFinal><dhEmi>2024-05-17T10:00:00</dhEmi>"
                                     "<fusoHorario>-03:00</fusoHorario>"}});
    ASSERT_EQ(1, doc.carregaDados(&xml[0]));
    EXPECT_STREQ(teste_nfe::CNPJ_EMIT, doc.CNPJ());
    EXPECT_EQ(2, doc.ambiente());
    EXPECT_EQ(1, doc.tpEmis());
    EXPECT_EQ(0, doc.emite());
    EXPECT_EQ(0, doc.codigoErro()) << (doc.mensagemErro() ? doc.mensagemErro() : "");
    ASSERT_NE(nullptr, doc.chave());
    EXPECT_EQ(44u, strlen(doc.chave()));
    std::string texto = doc.dados() ? doc.dados() : "";
    EXPECT_NE(std::string::npos, texto.find("<mod>65</mod>")) << texto;
    EXPECT_NE(std::string::npos, texto.find("<qrCode>")) << texto;
    EXPECT_NE(std::string::npos, texto.find(std::string("Id=\"NFe") + doc.chave() + "\"")) << texto;
}

// The conversion leaves dhEmi empty unless the zone comes apart from it; the
// build issues such a document now, and the key carries that year and month.
TEST_F(ConversaoEnvio, DhEmiSemFusoRecebeDataDaEmissaoNaChave) {
    ambiente->congela(1720000000);   // 2024-07-03, São Paulo
    const std::string resto = "<cUF>35</cUF><natOp>VENDA</natOp><nNF>7</nNF><tpNf>1</tpNf><idDest>1</idDest>"
                              "<cMunFg>3550308</cMunFg><tpEmis>1</tpEmis><tpAmb>2</tpAmb><finNFe>1</finNFe>"
                              "<indFinal>1</indFinal><indPres>1</indPres>";
    struct Caso {
        const char* nome;
        std::string datas;
        const char* aamm;
    } casos[] = {
        {"com fusoHorario", "<dhEmi>2024-05-17T10:00:00</dhEmi><fusoHorario>-03:00</fusoHorario>", "2405"},
        {"dhEmi com offset proprio", "<dhEmi>2024-05-17T10:00:00-03:00</dhEmi>", "2407"},
        {"sem dhEmi", "", "2407"},
    };
    for (const Caso& caso : casos) {
        for (const char* modelo : {"NFCe", "NFe"}) {
            Convertido c(envio({{"MODELO", modelo}, {"IDE", resto + caso.datas}}), strcmp(modelo, "NFe") ? 1 : 11);
            c.nf.novoDocumento();
            DocumentoXML* d = c.nf.documentoNFCe(1);
            ASSERT_NE(nullptr, d) << caso.nome << " " << modelo << ": " << c.nf.codigoErro() << " "
                                  << c.nf.mensagemErro();
            std::string chave = c.nf.chave();
            ASSERT_EQ(44u, chave.size()) << caso.nome;
            EXPECT_EQ(std::string::npos, chave.find_first_not_of("0123456789")) << chave;
            char* dh = d->xpath("//*[local-name()='dhEmi']");
            ASSERT_NE(nullptr, dh);
            std::string dhEmi = dh;
            ASSERT_EQ(25u, dhEmi.size()) << dhEmi;
            EXPECT_EQ(dhEmi.substr(2, 2) + dhEmi.substr(5, 2), chave.substr(2, 4)) << caso.nome;
            EXPECT_EQ(caso.aamm, chave.substr(2, 4)) << caso.nome << " " << modelo;
        }
    }
}

// What the host wrote reaches the NF-e, and a refusal names its field, its
// rule and its value, the log saying what the reply says; a refused input
// takes no number. Valid inputs come out schema-valid (the build checks
// against the built-in schema).
TEST_F(ConversaoEnvio, EntradaComoEscritaERecusasQueNomeiamACausa) {
    const std::string ide = "<cUF>35</cUF><natOp>VENDA</natOp><serie>1</serie><nNF>7</nNF>"
                            "<dhEmi>2024-05-17T10:00:00</dhEmi><fusoHorario>-03:00</fusoHorario><tpNf>1</tpNf>"
                            "<idDest>1</idDest><cMunFg>3550308</cMunFg><tpAmb>2</tpAmb><finNFe>1</finNFe>"
                            "<indFinal>1</indFinal><indPres>1</indPres>";
    const std::string pis = "<PIS><CST_pis>07</CST_pis></PIS><COFINS><CST_cofins>07</CST_cofins></COFINS>";
    const std::string dest = "<indIEDest>9</indIEDest></dest>";
    struct Caso {
        const char* nome;
        Partes partes;
        int codigo;
        std::vector<std::string> mensagem;   // fragments of the reply's message
        bool nfe = false;
    };
    const std::vector<Caso> casos = {
        {"CPF pontuado", {{"DEST", "<dest><CPF_dest>529.982.247-25</CPF_dest><xNome_dest>Ana</xNome_dest>" + dest}}, 237,
         {"Rejeição: CPF do destinatário inválido: CPF_dest \"529.982.247-25\" deve ter 11 dígitos, sem pontuação"}},
        {"CNPJ pontuado",
         {{"DEST", "<dest><CNPJ_dest>11.222.333/0001-81</CNPJ_dest><xNome_dest>Ana</xNome_dest>" + dest}}, 208,
         {"CNPJ_dest \"11.222.333/0001-81\" deve ter 14 dígitos"}},
        {"cNF de 9 digitos", {{"IDE", ide + "<cNF>123456789</cNF>"}}, 236,
         {"Rejeição: Chave de Acesso com dígito verificador inválido: a chave de acesso (Id) tem 45 caracteres e não 44: "
          "cNF \"123456789\" deve ter 8 dígitos"}},
        {"CSOSN com CRT 3", {{"CRT", "3"}, {"IMPOSTO", "<ICMS><orig>0</orig><CST>102</CST></ICMS>" + pis}}, 591,
         {"Rejeição: Informado CSOSN para emissor que não é do Simples Nacional", "item 1: CSOSN \"102\" com CRT 3"}},
        {"CST desconhecido", {{"CRT", "3"}, {"IMPOSTO", "<ICMS><orig>0</orig><CST>77</CST></ICMS>" + pis}}, 215,
         {"item 1: CST do ICMS \"77\" desconhecido"}},
        {"NF-e em contingencia offline", {{"MODELO", "NFe"}, {"IDE", ide + "<tpEmis>9</tpEmis>"}}, 451,
         {"Rejeição: Emissão em contingência offline (tpEmis 9) só é permitida para a NFC-e (modelo 65): este documento "
          "é modelo 55 com tpEmis 9"},
         true},
        {"vNF diferente dos itens", {{"TOTAL", "<ICMStot><vProd_ttlnfe>10.00</vProd_ttlnfe><vNF>10.01</vNF></ICMStot>"}},
         610, {"Rejeição: Total da NF difere", ": ICMSTot/vNF 10.01 difere da soma dos itens 10.00"}},
        {"cEAN e cEANTrib vazios", {{"PROD", "<cProd>1</cProd><cEAN></cEAN><xProd>Produto</xProd><NCM>22021000</NCM>"
                                             "<CFOP>5102</CFOP><uCOM>UN</uCOM><qCOM>1.0000</qCOM><vUnCom>10.00</vUnCom>"
                                             "<vProd>10.00</vProd><cEANTrib></cEANTrib><uTrib>UN</uTrib>"
                                             "<qTrib>1.0000</qTrib><vUnTrib>10.00</vUnTrib><indTot>1</indTot>"}},
         0, {}},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        Convertido c(envio(caso.partes), caso.nfe ? 11 : 1);
        c.nf.novoDocumento();
        DocumentoXML* d = c.nf.documentoNFCe(1);
        if (caso.codigo == 0) {
            ASSERT_NE(nullptr, d) << c.nf.codigoErro() << " " << c.nf.mensagemErro();
            const std::string texto = canonico(d->dados());
            EXPECT_NE(std::string::npos, texto.find("<cEAN></cEAN>")) << texto;
            EXPECT_NE(std::string::npos, texto.find("<cEANTrib></cEANTrib>")) << texto;
            continue;
        }
        EXPECT_EQ(nullptr, d);
        EXPECT_EQ(caso.codigo, c.nf.codigoErro());
        std::string mensagem = c.nf.mensagemErro();
        for (const std::string& m : caso.mensagem) EXPECT_NE(std::string::npos, mensagem.find(m)) << mensagem;
        EXPECT_NE(std::string::npos, textoLog().find(mensagem)) << mensagem;
        EXPECT_FALSE(c.nf.numeroGravado);
        // The SAT/MFE road refuses the same input with the same answer, where
        // the input's conversion refused it (the key, the emission type and
        // the totals are checks of the built NF-e).
        if (caso.codigo == 236 || caso.codigo == 451 || caso.codigo == 610) continue;
        for (bool mfe : {false, true}) {
            Convertido cfe(envio(caso.partes), caso.nfe ? 11 : 1);
            char* entrada = mfe ? cfe.nf.converteNFCeMFE() : cfe.nf.converteNFCeSAT();
            EXPECT_EQ(nullptr, entrada) << entrada;
            free(entrada);
            EXPECT_EQ(caso.codigo, cfe.nf.codigoErro());
            EXPECT_EQ(mensagem, cfe.nf.mensagemErro());
        }
    }
}

// The normalisation of the input keeps a multi-line text as one line with
// its words apart, and a ">" in CDATA as text; the NF-e passes the schema.
TEST_F(ConversaoEnvio, TextoDeVariasLinhasChegaComEspacos) {
    std::string xml = envio({{"PROD", "<cProd>1</cProd><cEAN>SEM GTIN</cEAN><xProd><![CDATA[Cafe coado > 200ml]]></xProd>"
                                      "<NCM>22021000</NCM><CFOP>5102</CFOP><uCOM>UN</uCOM><qCOM>1.0000</qCOM>"
                                      "<vUnCom>10.00</vUnCom><vProd>10.00</vProd><cEANTrib>SEM GTIN</cEANTrib>"
                                      "<uTrib>UN</uTrib><qTrib>1.0000</qTrib><vUnTrib>10.00</vUnTrib><indTot>1</indTot>"},
                             {"ITEM", "<infADProd>Cafe\tcoado</infADProd>"},
                             {"FIM", PADRAO.at("FIM") + "<infAdic>\n  <infCpl>Pedido: 4471\r\nVendedor: Ana</infCpl>\n"
                                                        "</infAdic>"}});
    char* normal = nullptr;
    normalizeXML(&normal, xml.c_str());
    ASSERT_NE(nullptr, normal);
    Convertido c(normal);
    free(normal);
    c.nf.novoDocumento();
    DocumentoXML* d = c.nf.documentoNFCe(1);
    ASSERT_NE(nullptr, d) << c.nf.codigoErro() << " " << c.nf.mensagemErro();
    DocumentoXML lido(d->dados());
    auto v = [&](const char* nome) {
        char* r = lido.xpath("//*[local-name()='%s']", nome);
        return std::string(r ? r : "(nada)");
    };
    EXPECT_EQ("Pedido: 4471 Vendedor: Ana", v("infCpl"));
    EXPECT_EQ("Cafe coado > 200ml", v("xProd"));
    EXPECT_EQ("Cafe coado", v("infAdProd"));
}
