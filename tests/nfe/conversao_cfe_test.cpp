#include <string>
#include <vector>

#include "foundation/documento_xml.h"
#include "nfe/conversao_cfe.h"
#include "teste_nfe.h"

using teste_nfe::nfce;

namespace {

std::string esquemaCFe() {
    const char* fonte = getenv("KOVRENA_TEST_SOURCE");
    return std::string(fonte ? fonte : ".") + "/tests/nfe/dados/cfe_venda_entrada.xsd";
}

std::string troca(std::string t, const std::string& de, const std::string& para) {
    size_t p = t.find(de);
    if (p != std::string::npos) t.replace(p, de.size(), para);
    return t;
}

// An item of the fixture with the given product extras and taxes.
std::string item(const std::string& prodExtra, const std::string& icms, const std::string& pis = "<PISNT><CST>07</CST></PISNT>",
                 const std::string& cofins = "<COFINSNT><CST>07</CST></COFINSNT>", const std::string& depois = "") {
    return "<det nItem=\"1\"><prod><cProd>1</cProd><cEAN>SEM GTIN</cEAN><xProd>Produto</xProd><NCM>22021000</NCM>"
           "<CFOP>5102</CFOP><uCom>UN</uCom><qCom>1.0000</qCom><vUnCom>10.00</vUnCom><vProd>10.00</vProd>"
           "<cEANTrib>SEM GTIN</cEANTrib><uTrib>UN</uTrib><qTrib>1.0000</qTrib><vUnTrib>10.00</vUnTrib>" + prodExtra +
           "<indTot>1</indTot></prod><imposto><vTotTrib>1.23</vTotTrib><ICMS>" + icms + "</ICMS><PIS>" + pis +
           "</PIS><COFINS>" + cofins + "</COFINS></imposto>" + depois + "</det>";
}

const std::string SN102 = "<ICMSSN102><orig>0</orig><CSOSN>102</CSOSN></ICMSSN102>";

class ConversaoCFe : public TesteNFe {
protected:
    void SetUp() override {
        TesteNFe::SetUp();
        snprintf(empresa->SAT_SWHOUSECNPJ, sizeof empresa->SAT_SWHOUSECNPJ, "16716114000172");
        snprintf(empresa->SAT_SWHOUSEASSINATURA, sizeof empresa->SAT_SWHOUSEASSINATURA, "SGR-SAT-ASSINATURA");
        snprintf(empresa->MFE_SWHOUSECNPJ, sizeof empresa->MFE_SWHOUSECNPJ, "16716114000253");
        snprintf(empresa->MFE_SWHOUSEASSINATURA, sizeof empresa->MFE_SWHOUSEASSINATURA, "SGR-MFE-ASSINATURA");
        empresa->AMBIENTE = 1;
    }
    // The SAT (or MFE) sale input of an NF-e text; "" when none.
    std::string converte(const std::string& xml, bool mfe = false) {
        NFCe nf(1);
        std::string c = xml;
        nf.entradaDados(&c[0]);
        char* r = mfe ? nf.converteNFCeMFE() : nf.converteNFCeSAT();
        std::string s = r ? r : "";
        free(r);
        return s;
    }
    bool valido(const std::string& cfe) {
        std::string arq = raiz + "cfe.xml";
        escreverArquivo(arq, cfe);
        int rc = 0;
        std::string saida = executa("xmllint --noout --schema '" + esquemaCFe() + "' '" + arq + "' 2>&1", &rc);
        if (rc != 0) ADD_FAILURE() << saida << "\n" << cfe;
        return rc == 0;
    }
    static std::string v(const std::string& xml, const std::string& caminho) {
        DocumentoXML d(xml.c_str());
        char* r = d.xpath("%s", caminho.c_str());
        return r ? r : "<ausente>";
    }
};

// NFC-e fixtures to expected CF-e, each valid against the sale-input schema.
TEST_F(ConversaoCFe, NFCeParaCFe) {
    const std::string cartao = "<pag><detPag><tPag>03</tPag><vPag>10.00</vPag><card><tpIntegra>2</tpIntegra>"
                               "<CNPJ>01027058000191</CNPJ><tBand>01</tBand><cAut>AUT1</cAut></card></detPag></pag>";
    const std::string pagPadrao = "<pag><detPag><tPag>01</tPag><vPag>10.00</vPag></detPag></pag>";
    struct Caso {
        const char* nome;
        std::vector<std::pair<const char*, const char*>> parametros;
        std::string xml;
        std::vector<std::pair<std::string, std::string>> esperado;   // path, value ("<ausente>": none)
        bool mfe;
    };
    const Caso casos[] = {
        {"padrao 0.07 sem cAdmC",
         {},
         troca(nfce(), pagPadrao, cartao),
         {{"/CFe/infCFe/@versaoDadosEnt", "0.07"},
          {"/CFe/infCFe/ide/CNPJ", "16716114000172"},
          {"/CFe/infCFe/ide/signAC", "SGR-SAT-ASSINATURA"},
          {"/CFe/infCFe/ide/numeroCaixa", "001"},
          {"/CFe/infCFe/emit/CNPJ", "11222333000181"},
          {"/CFe/infCFe/emit/IE", "111111111111"},
          {"/CFe/infCFe/emit/indRatISSQN", "N"},
          {"/CFe/infCFe/det/@nItem", "1"},
          {"/CFe/infCFe/det/prod/cEAN", "<ausente>"},
          {"/CFe/infCFe/det/prod/qCom", "1.0000"},
          {"/CFe/infCFe/det/prod/vUnCom", "10.000"},
          {"/CFe/infCFe/det/imposto/vItem12741", "<ausente>"},
          {"/CFe/infCFe/det/imposto/ICMS/ICMSSN102/CSOSN", "102"},
          {"/CFe/infCFe/det/imposto/PIS/PISNT/CST", "07"},
          {"/CFe/infCFe/pgto/MP/cMP", "03"},
          {"/CFe/infCFe/pgto/MP/vMP", "10.00"},
          {"/CFe/infCFe/pgto/MP/cAdmC", "<ausente>"},
          {"/CFe/infCFe/pgto/MP/cAut", "<ausente>"}},
         false},
        {"0.10 com credenciadora e cAut de integracao",
         {{"VERSAO_LAYOUT_SAT", "0.10"}, {"NUMERO_CAIXA", "12"}},
         troca(nfce(), pagPadrao, cartao),
         {{"/CFe/infCFe/@versaoDadosEnt", "0.10"},
          {"/CFe/infCFe/ide/numeroCaixa", "012"},
          {"/CFe/infCFe/pgto/MP/cAdmC", "012"},
          {"/CFe/infCFe/pgto/MP/cAut", "999999999999999999"}},
         false},
        {"cnpj pontuado e integrado sem cAut",
         {{"VERSAO_LAYOUT_SAT", "0.09"}},
         troca(nfce(), pagPadrao,
               "<pag><detPag><tPag>04</tPag><vPag>6.00</vPag><card><tpIntegra>1</tpIntegra><CNPJ>01.027.058/0001-91</CNPJ>"
               "</card></detPag><detPag><tPag>01</tPag><vPag>4.00</vPag></detPag></pag>"),
         {{"/CFe/infCFe/pgto/MP[1]/cAdmC", "999"},
          {"/CFe/infCFe/pgto/MP[1]/cAut", "<ausente>"},
          {"/CFe/infCFe/pgto/MP[2]/cMP", "01"},
          {"/CFe/infCFe/pgto/MP[2]/vMP", "4.00"}},
         false},
        {"MFE liga layout novo",
         {{"EMITIR_MFE", "1"}},
         nfce(),
         {{"/CFe/infCFe/@versaoDadosEnt", "0.10"}},
         false},
        {"conversor MFE",
         {{"VERSAO_LAYOUT_SAT", "0.07"}},
         nfce(),
         {{"/CFe/infCFe/@versaoDadosEnt", "0.10"}, {"/CFe/infCFe/ide/CNPJ", "16716114000253"},
          {"/CFe/infCFe/ide/signAC", "SGR-MFE-ASSINATURA"}},
         true},
        {"outros valores somados",
         {},
         nfce("", "", item("<vFrete>1.00</vFrete><vSeg>0.50</vSeg><vDesc>0.25</vDesc><vOutro>0</vOutro>", SN102)),
         {{"/CFe/infCFe/det/prod/vOutro", "1.50"}, {"/CFe/infCFe/det/prod/vDesc", "0.25"},
          {"/CFe/infCFe/det/imposto/vItem12741", "1.23"}},
         false},
        {"frete negativo fica de fora",
         {},
         nfce("", "", item("<vFrete>-1.00</vFrete>", SN102)),
         {{"/CFe/infCFe/det/prod/vOutro", "<ausente>"}},
         false},
        {"CST 20 com reducao",
         {},
         nfce("", "", item("", "<ICMS20><orig>0</orig><CST>20</CST><modBC>3</modBC><pRedBC>33.33</pRedBC><vBC>6.67</vBC>"
                              "<pICMS>18.00</pICMS><vICMS>1.20</vICMS></ICMS20>")),
         {{"/CFe/infCFe/det/imposto/ICMS/ICMS00/Orig", "0"},
          {"/CFe/infCFe/det/imposto/ICMS/ICMS00/CST", "20"},
          {"/CFe/infCFe/det/imposto/ICMS/ICMS00/pICMS", "12.00"}},
         false},
        // Simples Nacional codes the coupon has no group for go to its
        // Simples Nacional "other" group, never to the normal regime's CST 90.
        {"CSOSN 101 vai ao ICMSSN900",
         {},
         nfce("", "", item("", "<ICMSSN101><orig>2</orig><CSOSN>101</CSOSN><pCredSN>1.00</pCredSN>"
                              "<vCredICMSSN>0.10</vCredICMSSN></ICMSSN101>")),
         {{"/CFe/infCFe/det/imposto/ICMS/ICMSSN900/CSOSN", "900"},
          {"/CFe/infCFe/det/imposto/ICMS/ICMSSN900/Orig", "2"},
          {"/CFe/infCFe/det/imposto/ICMS/ICMSSN900/pICMS", "0.00"},
          {"/CFe/infCFe/det/imposto/ICMS/ICMS00", "<ausente>"}},
         false},
        {"CSOSN 103 vai ao ICMSSN900",
         {},
         nfce("", "", item("", "<ICMSSN102><orig>0</orig><CSOSN>103</CSOSN></ICMSSN102>")),
         {{"/CFe/infCFe/det/imposto/ICMS/ICMSSN900/CSOSN", "900"}},
         false},
        {"CSOSN 201 vai ao ICMSSN900",
         {},
         nfce("", "", item("", "<ICMSSN201><orig>0</orig><CSOSN>201</CSOSN><modBCST>4</modBCST><vBCST>0.00</vBCST>"
                              "<pICMSST>18.00</pICMSST><vICMSST>0.00</vICMSST></ICMSSN201>")),
         {{"/CFe/infCFe/det/imposto/ICMS/ICMSSN900/CSOSN", "900"}},
         false},
        {"CSOSN 500 fica no ICMSSN102",
         {},
         nfce("", "", item("", "<ICMSSN500><orig>0</orig><CSOSN>500</CSOSN></ICMSSN500>")),
         {{"/CFe/infCFe/det/imposto/ICMS/ICMSSN102/CSOSN", "500"}},
         false},
        {"CST 10 segue CST 90",
         {},
         nfce("", "", item("", "<ICMS10><orig>0</orig><CST>10</CST><pICMS>18.00</pICMS></ICMS10>")),
         {{"/CFe/infCFe/det/imposto/ICMS/ICMS00/CST", "90"}},
         false},
        {"CST 00 com aliquotas de PIS e COFINS",
         {},
         nfce("", "", item("", "<ICMS00><orig>0</orig><CST>00</CST><modBC>3</modBC><vBC>10.00</vBC><pICMS>18.00</pICMS>"
                              "<vICMS>1.80</vICMS></ICMS00>",
                           "<PISAliq><CST>01</CST><vBC>10.00</vBC><pPIS>1.65</pPIS><vPIS>0.17</vPIS></PISAliq>",
                           "<COFINSAliq><CST>01</CST><vBC>10.00</vBC><pCOFINS>7.6</pCOFINS><vCOFINS>0.76</vCOFINS>"
                           "</COFINSAliq>")),
         {{"/CFe/infCFe/det/imposto/ICMS/ICMS00/CST", "00"},
          {"/CFe/infCFe/det/imposto/ICMS/ICMS00/pICMS", "18.00"},
          {"/CFe/infCFe/det/imposto/PIS/PISAliq/pPIS", "0.0165"},
          {"/CFe/infCFe/det/imposto/PIS/PISAliq/vBC", "10.00"},
          {"/CFe/infCFe/det/imposto/COFINS/COFINSAliq/pCOFINS", "0.0760"}},
         false},
        {"PISOutr 49 e 98",
         {},
         nfce("", "", item("", SN102, "<PISOutr><CST>49</CST><vBC>0.00</vBC><pPIS>0.00</pPIS><vPIS>0.00</vPIS></PISOutr>",
                           "<COFINSOutr><CST>98</CST><vBC>10.00</vBC><pCOFINS>3.00</pCOFINS><vCOFINS>0.30</vCOFINS>"
                           "</COFINSOutr>")),
         {{"/CFe/infCFe/det/imposto/PIS/PISSN/CST", "49"},
          {"/CFe/infCFe/det/imposto/COFINS/COFINSOutr/CST", "99"},
          {"/CFe/infCFe/det/imposto/COFINS/COFINSOutr/pCOFINS", "0.0300"}},
         false},
        {"GTIN escrito, APLIC e textos com &",
         {},
         nfce("", "<dest><CPF>12345678909</CPF><xNome>Ana &amp; Bia</xNome></dest><entrega><CNPJ>11222333000181</CNPJ>"
                  "<xLgr>Rua &amp;lt;A&amp;gt;</xLgr><nro>1</nro><xBairro>Centro</xBairro><cMun>3550308</cMun>"
                  "<xMun>Sao Paulo</xMun><UF>SP</UF></entrega>",
              troca(item("", SN102, "<PISNT><CST>07</CST></PISNT>", "<COFINSNT><CST>07</CST></COFINSNT>",
                         "<infAdProd>Lote &amp; 1</infAdProd>"),
                    "<cEAN>SEM GTIN</cEAN>", "<cEAN>7891234567895</cEAN>")) ,
         {{"/CFe/infCFe/det/prod/cEAN", "7891234567895"},
          {"/CFe/infCFe/dest/CPF", "12345678909"},
          {"/CFe/infCFe/dest/xNome", "Ana & Bia"},
          {"/CFe/infCFe/entrega/xLgr", "Rua &lt;A&gt;"},
          {"/CFe/infCFe/entrega/UF", "SP"},
          {"/CFe/infCFe/det/infAdProd", "Lote & 1"}},
         false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        for (const char* k : {"VERSAO_LAYOUT_SAT", "VERSAO_LAYOUT_MFE", "EMITIR_MFE", "NUMERO_CAIXA"})
            parametro(k, "NULL");
        for (const auto& p : c.parametros) parametro(p.first, p.second);
        std::string cfe = converte(c.xml, c.mfe);
        ASSERT_FALSE(cfe.empty());
        EXPECT_TRUE(valido(cfe));
        for (const auto& e : c.esperado) EXPECT_EQ(v(cfe, e.first), e.second) << e.first << "\n" << cfe;
    }
}

// The coupon's total as a SAT computes it (each item qCom x vUnCom rounded
// by rule A, ABNT NBR 5891, half to even; less vDesc, plus vOutro) equals the
// NFC-e's vNF, and the NFC-e's exact payment covers it: where no unit price
// of 3 decimals gives the item's vProd, the item's vDesc or vOutro evens it.
// The SAT's arithmetic is Python's decimal module, not the library's.
TEST_F(ConversaoCFe, TotalDoCupomIgualAoDaNFCe) {
    struct Item {
        const char* qCom;
        const char* vUnCom;
        const char* vProd;
        const char* extra;   // vFrete/vDesc of the NF-e item
    };
    struct Caso {
        const char* nome;
        std::vector<Item> itens;
        const char* vNF;
        std::vector<std::pair<std::string, std::string>> esperado;
    };
    const Caso casos[] = {
        {"13 x 12.1515385: 3 decimais dao 157.98", {{"13.0000", "12.1515385", "157.97", ""}}, "157.97",
         {{"/CFe/infCFe/det/prod/vUnCom", "12.152"}, {"/CFe/infCFe/det/prod/vDesc", "0.01"},
          {"/CFe/infCFe/det/prod/vOutro", "<ausente>"}, {"/CFe/infCFe/det/prod/qCom", "13.0000"}}},
        {"13 x 11.5384615: 3 decimais dao 149.99", {{"13.0000", "11.5384615", "150.00", ""}}, "150.00",
         {{"/CFe/infCFe/det/prod/vUnCom", "11.538"}, {"/CFe/infCFe/det/prod/vOutro", "0.01"},
          {"/CFe/infCFe/det/prod/vDesc", "<ausente>"}}},
        {"preco de 2 decimais que nao devolve o vProd", {{"3.0000", "3.33", "10.00", ""}}, "10.00",
         {{"/CFe/infCFe/det/prod/vUnCom", "3.332"}, {"/CFe/infCFe/det/prod/vDesc", "<ausente>"},
          {"/CFe/infCFe/det/prod/vOutro", "<ausente>"}}},
        {"meio centavo arredonda ao par", {{"0.5000", "0.05", "0.02", ""}}, "0.02",
         {{"/CFe/infCFe/det/prod/vUnCom", "0.050"}, {"/CFe/infCFe/det/prod/vDesc", "<ausente>"},
          {"/CFe/infCFe/det/prod/vOutro", "<ausente>"}}},
        {"quantidade fracionada exata", {{"1.2340", "128.0145867", "157.97", ""}}, "157.97",
         {{"/CFe/infCFe/det/prod/vUnCom", "128.014"}, {"/CFe/infCFe/det/prod/vDesc", "<ausente>"}}},
        {"100 unidades: passo de 10 centavos", {{"100.0000", "12.34567", "1234.57", ""}}, "1234.57",
         {{"/CFe/infCFe/det/prod/qCom", "100.0000"}}},
        {"varios itens com desconto e frete",
         {{"13.0000", "12.1515385", "157.97", "<vDesc>1.00</vDesc>"},
          {"13.0000", "11.5384615", "150.00", "<vFrete>2.50</vFrete>"},
          {"1.0000", "4.99", "4.99", "<vFrete>1.00</vFrete><vDesc>0.50</vDesc>"}},
         "314.96",
         {{"/CFe/infCFe/det[1]/prod/vDesc", "1.01"}, {"/CFe/infCFe/det[2]/prod/vOutro", "2.51"},
          {"/CFe/infCFe/det[3]/prod/vDesc", "0.50"}, {"/CFe/infCFe/det[3]/prod/vOutro", "1.00"}}},
    };
    const std::string saida = raiz + "cfe_total.xml";
    // Sum of the items as the SAT computes them, then the payments.
    const std::string sat =
        "python3 -c 'import sys, xml.etree.ElementTree as E; from decimal import Decimal as D, ROUND_HALF_EVEN as H\n"
        "r = E.parse(sys.argv[1]).getroot(); t = D(0)\n"
        "for p in r.iter(\"prod\"):\n"
        "    g = lambda n: D(p.findtext(n) or \"0\")\n"
        "    t += (g(\"qCom\") * g(\"vUnCom\")).quantize(D(\"0.01\"), H) - g(\"vDesc\") + g(\"vOutro\")\n"
        "print(t, sum(D(m.findtext(\"vMP\")) for m in r.iter(\"MP\")))' '" + saida + "'";
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        std::string dets;
        int n = 0;
        for (const Item& i : c.itens) {
            const std::string numero = std::to_string(++n);
            dets += "<det nItem=\"" + numero + "\"><prod><cProd>" + numero +
                    "</cProd><cEAN>SEM GTIN</cEAN><xProd>Produto</xProd><NCM>22021000</NCM><CFOP>5102</CFOP>"
                    "<uCom>UN</uCom><qCom>" + i.qCom + "</qCom><vUnCom>" + i.vUnCom + "</vUnCom><vProd>" + i.vProd +
                    "</vProd><cEANTrib>SEM GTIN</cEANTrib><uTrib>UN</uTrib><qTrib>" + i.qCom + "</qTrib><vUnTrib>" +
                    i.vUnCom + "</vUnTrib>" + i.extra + "<indTot>1</indTot></prod><imposto><ICMS>" + SN102 +
                    "</ICMS><PIS><PISNT><CST>07</CST></PISNT></PIS><COFINS><COFINSNT><CST>07</CST></COFINSNT>"
                    "</COFINS></imposto></det>";
        }
        std::string xml = troca(troca(nfce("", "", dets), "<vNF>10.00</vNF>", std::string("<vNF>") + c.vNF + "</vNF>"),
                                "<vPag>10.00</vPag>", std::string("<vPag>") + c.vNF + "</vPag>");
        std::string cfe = converte(xml);
        ASSERT_FALSE(cfe.empty());
        EXPECT_TRUE(valido(cfe));
        for (const auto& e : c.esperado) EXPECT_EQ(v(cfe, e.first), e.second) << e.first << "\n" << cfe;
        escreverArquivo(saida, cfe);
        int rc = -1;
        std::string totais = executa(sat, &rc);
        ASSERT_EQ(0, rc) << totais;
        EXPECT_EQ(std::string(c.vNF) + " " + c.vNF + "\n", totais) << cfe;
    }
}

TEST_F(ConversaoCFe, InformacaoComplementarEHomologacao) {
    const std::string adic = "<infAdic><obsCont xCampo=\"Aplicativo PDV\"><xTexto>PDV 2</xTexto></obsCont>"
                             "<infCpl>Obrigado &amp; volte</infCpl></infAdic>";
    std::string xml = troca(nfce(), "</infNFe>", adic + "</infNFe>");
    std::string cfe = converte(xml);
    EXPECT_EQ(v(cfe, "/CFe/infCFe/infAdic/infCpl"), "APLIC:PDV 2 - Obrigado & volte");
    EXPECT_TRUE(valido(cfe));
    cfe = converte(troca(xml, "Aplicativo PDV", "Outro"));
    EXPECT_EQ(v(cfe, "/CFe/infCFe/infAdic/infCpl"), "Obrigado & volte");

    parametro("CNPJ_CFE_SAT_HML", "61099008000141");
    EXPECT_EQ(v(converte(xml), "/CFe/infCFe/emit/CNPJ"), "11222333000181");   // production: ignored
    empresa->AMBIENTE = 2;
    cfe = converte(xml);
    EXPECT_EQ(v(cfe, "/CFe/infCFe/emit/CNPJ"), "61099008000141");
    EXPECT_EQ(v(cfe, "/CFe/infCFe/emit/IE"), "111111111111");
}

// The software house's signature goes to the device, never to the log or
// the debug copy of the last conversion.
TEST_F(ConversaoCFe, AssinaturaDaSoftwareHouseSoNoDocumento) {
    for (bool mfe : {false, true}) {
        const std::string assinatura = mfe ? "SGR-MFE-ASSINATURA" : "SGR-SAT-ASSINATURA";
        std::string cfe = converte(nfce(), mfe);
        EXPECT_EQ(v(cfe, "/CFe/infCFe/ide/signAC"), assinatura);
        const std::string copia = lerArquivo(base + "debug/ultimoDocConvertidoSAT.xml");
        EXPECT_EQ(copia.find(assinatura), std::string::npos) << copia;
        EXPECT_NE(copia.find("<signAC>SGR************URA</signAC>"), std::string::npos) << copia;
        EXPECT_EQ(textoLog().find(assinatura), std::string::npos);
    }
}

TEST_F(ConversaoCFe, ItemSemProdEncerraALista) {
    std::string dois = item("", SN102) + "<det nItem=\"2\"><imposto/></det>" + item("", SN102);
    std::string cfe = converte(nfce("", "", dois));
    EXPECT_EQ(v(cfe, "/CFe/infCFe/det[1]/@nItem"), "1");
    EXPECT_EQ(v(cfe, "/CFe/infCFe/det[2]"), "<ausente>");
}

// Nothing is built, and the error names what is missing.
TEST_F(ConversaoCFe, SemSoftwareHouseOuModeloNadaSai) {
    auto recusa = [&](const std::string& entrada, const char* motivo) {
        NFCe nf(1);
        std::string copia = entrada;
        nf.entradaDados(&copia[0]);
        char* r = nf.converteNFCeSAT();
        EXPECT_EQ(r, nullptr) << r;
        free(r);
        EXPECT_EQ(nf.codigoErro(), 999);
        EXPECT_EQ(std::string(nf.mensagemErro()), std::string("Rejeição: Erro não catalogado: ") + motivo);
    };
    recusa("<nfeProc>" + nfce() + "</nfeProc>", "modelo 0 sem conversao para CF-e (so NF-e 55 e NFC-e 65)");
    empresa->SAT_SWHOUSEASSINATURA[0] = 0;
    recusa(nfce(), "assinatura (signAC) da software house do SAT nao configurada para a empresa");
    EXPECT_NE(textoLog().find("NFCe - ConverteSAT: AssinaturaAC da software house nao definido"), std::string::npos);
    empresa->SAT_SWHOUSECNPJ[0] = 0;
    recusa(nfce(), "CNPJ da software house do SAT nao configurado para a empresa");
    geral.empresa = nullptr;
    recusa(nfce(), "empresa do documento nao configurada");
    EXPECT_NE(textoLog().find("NFCe - ConverteSAT: CNPJ da software house nao definido"), std::string::npos);
}

TEST(TabelaCredenciadoras, DigitosVerificadoresEPesquisa) {
    int linhas = 0;
    for (const credenciadora_cartao* l = tabela_codigo_cnpj_credenciadoras_cartao; l->cnpj[0]; l++, linhas++) {
        char codigo[12];
        snprintf(codigo, sizeof codigo, "%03d", linhas + 1);
        EXPECT_STREQ(l->codigo, codigo);
        std::string cnpj = l->cnpj;
        EXPECT_EQ(valida_cnpj(&cnpj[0]), 1) << cnpj;
        EXPECT_STREQ(pesquisa_tabela_codigo_cnpj_credenciadoras_cartao(l->cnpj), codigo);
    }
    EXPECT_EQ(linhas, 34);
    EXPECT_STREQ(pesquisa_tabela_codigo_cnpj_credenciadoras_cartao("01027058000191"), "012");
    EXPECT_EQ(pesquisa_tabela_codigo_cnpj_credenciadoras_cartao("01.027.058/0001-91"), nullptr);
    EXPECT_EQ(pesquisa_tabela_codigo_cnpj_credenciadoras_cartao(""), nullptr);
    EXPECT_EQ(pesquisa_tabela_codigo_cnpj_credenciadoras_cartao(nullptr), nullptr);
}

// A SAT CF-e as a host hands it in (the device's sale input with ide/tpAmb).
std::string cfe(const std::string& itens, const std::string& pgto, const std::string& dest = "<dest/>",
                const std::string& extra = "") {
    return "<CFe><infCFe versaoDadosEnt=\"0.07\"><ide><CNPJ>16716114000172</CNPJ><signAC>SGR</signAC>"
           "<numeroCaixa>001</numeroCaixa><tpAmb>2</tpAmb><cMunFG>3550308</cMunFG></ide><emit><CNPJ>11222333000181</CNPJ>"
           "<xNome>Loja &amp; Cia</xNome><enderEmit><xLgr>Rua A</xLgr><nro>1</nro><xBairro>Centro</xBairro>"
           "<cMun>3550308</cMun><xMun>Sao Paulo</xMun><UF>SP</UF><CEP>01001000</CEP></enderEmit><IE>111111111111</IE>"
           "<CRT>1</CRT><indRatISSQN>N</indRatISSQN></emit>" + dest + itens + "<total><vCFe>999.99</vCFe></total>" +
           extra + "<pgto>" + pgto + "</pgto></infCFe></CFe>";
}

std::string itemCFe(int n, const std::string& qCom, const std::string& vUnCom, const std::string& extra = "",
                    const std::string& imposto = "<ICMS><ICMSSN102><Orig>0</Orig><CSOSN>102</CSOSN></ICMSSN102></ICMS>"
                                                 "<PIS><PISNT><CST>07</CST></PISNT></PIS>"
                                                 "<COFINS><COFINSNT><CST>07</CST></COFINSNT></COFINS>") {
    return "<det nItem=\"" + std::to_string(n) + "\"><prod><cProd>" + std::to_string(n) +
           "</cProd><xProd>Item</xProd><NCM>22021000</NCM><CFOP>5102</CFOP><uCom>UN</uCom><qCom>" + qCom +
           "</qCom><vUnCom>" + vUnCom + "</vUnCom><indRegra>A</indRegra>" + extra + "</prod><imposto>" + imposto +
           "</imposto></det>";
}

const std::string MP_DINHEIRO = "<MP><cMP>01</cMP><vMP>10.00</vMP></MP>";

class ConversaoCFeNFCe : public ConversaoCFe {
protected:
    // The builder's input after the conversion.
    std::string convertida(NFCe& nf, const std::string& texto) {
        std::string c = texto;
        nf.entradaDados(&c[0]);
        return nf.documentoEntrada && nf.documentoEntrada->dados() ? nf.documentoEntrada->dados() : "";
    }
    static std::string nfe(const std::string& xml, const std::string& caminho) {
        return v(xml, caminho);
    }
};

TEST_F(ConversaoCFeNFCe, CamposFixosPadroesEItens) {
    NFCe nf(1);
    std::string x = convertida(nf, cfe(itemCFe(1, "2.5", "3.00"), MP_DINHEIRO));
    const char* ns = "/*[local-name()='NFe']/*[local-name()='infNFe']";
    auto c = [&](const std::string& resto) { return nfe(x, std::string(ns) + resto); };
    EXPECT_EQ(c("/@Id"), "NFe35" + std::string(42, '0'));
    EXPECT_EQ(c("/@versao"), "4.00");
    EXPECT_EQ(c("/*[local-name()='ide']/*[local-name()='mod']"), "65");
    EXPECT_EQ(c("/*[local-name()='ide']/*[local-name()='cUF']"), "35");
    EXPECT_EQ(c("/*[local-name()='ide']/*[local-name()='tpEmis']"), "1");
    EXPECT_EQ(c("/*[local-name()='ide']/*[local-name()='tpAmb']"), "2");
    EXPECT_EQ(c("/*[local-name()='ide']/*[local-name()='nNF']"), "1");
    EXPECT_EQ(c("/*[local-name()='ide']/*[local-name()='serie']"), "1");
    EXPECT_EQ(c("/*[local-name()='ide']/*[local-name()='natOp']"), "NFE CST 00");
    EXPECT_EQ(c("/*[local-name()='emit']/*[local-name()='xNome']"), "Loja & Cia");
    const std::string prod = "/*[local-name()='det']/*[local-name()='prod']/*[local-name()='";
    EXPECT_EQ(c(prod + "vProd']"), "7.50");
    EXPECT_EQ(c(prod + "qTrib']"), "2.500");
    EXPECT_EQ(c(prod + "vUnTrib']"), "3.00");
    EXPECT_EQ(c(prod + "cEAN']"), "SEM GTIN");
    EXPECT_EQ(c(prod + "cEANTrib']"), "SEM GTIN");
    EXPECT_EQ(c(prod + "uTrib']"), "UN");
    EXPECT_EQ(c("/*[local-name()='det']/*[local-name()='imposto']/*[local-name()='ICMS']/*[local-name()='ICMSSN102']/"
                "*[local-name()='orig']"),
              "0");
    // The anonymous consumer's empty dest has no place in the NF-e layout.
    EXPECT_EQ(c("/*[local-name()='dest']"), "<ausente>");
    EXPECT_EQ(c("/*[local-name()='transp']/*[local-name()='modFrete']"), "9");   // the layout wants transp
    EXPECT_EQ(nf.tipoEntradaDados(), 1);
    EXPECT_EQ(nf.modelo, 65);
}

// Item discounts, half-cent items and a split payment: the totals agree with
// the items, so neither the builder's own pre-validation nor the schema
// finds anything to refuse.
TEST_F(ConversaoCFeNFCe, TotaisConferemComOsItens) {
    std::string itens = itemCFe(1, "1.5", "1.25", "<vDesc>0.10</vDesc>") + itemCFe(2, "0.9", "1.25") +
                        itemCFe(3, "1.0000", "10.000", "<vDesc>0.50</vDesc><vOutro>0.20</vOutro>",
                                "<ICMS><ICMS00><Orig>0</Orig><CST>00</CST><pICMS>18.00</pICMS><vICMS>1.80</vICMS></ICMS00>"
                                "</ICMS><PIS><PISAliq><CST>01</CST><vBC>10.00</vBC><pPIS>0.0165</pPIS><vPIS>0.17</vPIS>"
                                "</PISAliq></PIS><COFINS><COFINSAliq><CST>01</CST><vBC>10.00</vBC><pCOFINS>0.0760</pCOFINS>"
                                "<vCOFINS>0.76</vCOFINS></COFINSAliq></COFINS>");
    std::string pgto = "<MP><cMP>01</cMP><vMP>5.00</vMP></MP><MP><cMP>03</cMP><vMP>7.60</vMP><card><tpIntegra>2"
                       "</tpIntegra><CNPJ>01027058000191</CNPJ><tBand>01</tBand></card></MP>";
    NFCe nf(1);
    std::string x = convertida(nf, cfe(itens, pgto));
    const std::string tot = "//*[local-name()='ICMSTot']/*[local-name()='";
    // 1.875 and 1.125 show as 1.88 and 1.12: the total is what the items show.
    EXPECT_EQ(nfe(x, tot + "vProd']"), "13.00");
    EXPECT_EQ(nfe(x, tot + "vDesc']"), "0.60");
    EXPECT_EQ(nfe(x, tot + "vOutro']"), "0.20");
    // The taxed item's base is its value, 10.00 - 0.50 + 0.20, given before its rate.
    EXPECT_EQ(nfe(x, tot + "vBC']"), "9.70");
    EXPECT_EQ(nfe(x, "//*[local-name()='ICMS00']/*[local-name()='modBC']"), "3");
    EXPECT_EQ(nfe(x, "//*[local-name()='ICMS00']/*[local-name()='vBC']"), "9.70");
    EXPECT_EQ(nfe(x, tot + "vICMS']"), "1.80");
    EXPECT_EQ(nfe(x, tot + "vPIS']"), "0.17");
    EXPECT_EQ(nfe(x, tot + "vCOFINS']"), "0.76");
    EXPECT_EQ(nfe(x, tot + "vNF']"), "12.60");
    // One detPag per MP.
    EXPECT_EQ(nfe(x, "(//*[local-name()='detPag'])[1]/*[local-name()='vPag']"), "5.00");
    EXPECT_EQ(nfe(x, "(//*[local-name()='detPag'])[2]/*[local-name()='tPag']"), "03");
    EXPECT_EQ(nfe(x, "(//*[local-name()='detPag'])[2]/*[local-name()='card']/*[local-name()='CNPJ']"), "01027058000191");

    nf.novoDocumento();
    nf.documentoNFCe(1);
    for (int codigo : {531, 532, 537, 564, 602, 603, 604, 610}) EXPECT_NE(nf.codigoErro(), codigo);
    EXPECT_EQ(nf.codigoErro(), 0) << nf.mensagemErro();
}

TEST_F(ConversaoCFeNFCe, GruposNaoConvertidosEAutoPreencheZero) {
    std::string imposto = "<ICMS><ICMSSN102><Orig>1</Orig><CSOSN>102</CSOSN></ICMSSN102></ICMS>"
                          "<PIS><PISSN><CST>49</CST></PISSN></PIS><COFINS><COFINSSN><CST>49</CST></COFINSSN></COFINS>";
    NFCe nf(1);
    std::string x = convertida(nf, cfe(itemCFe(1, "1", "10.00", "", imposto), MP_DINHEIRO,
                                       "<dest><CPF>12345678909</CPF></dest>", ""));
    EXPECT_EQ(nfe(x, "//*[local-name()='ICMSSN102']/*[local-name()='CSOSN']"), "102");
    EXPECT_EQ(nfe(x, "//*[local-name()='ICMSSN102']/*[local-name()='orig']"), "1");
    EXPECT_EQ(nfe(x, "//*[local-name()='PIS']"), "");
    EXPECT_EQ(nfe(x, "//*[local-name()='dest']/*[local-name()='CPF']"), "12345678909");
    // The layout asks for it; a coupon's consumer is no contributor.
    EXPECT_EQ(nfe(x, "//*[local-name()='dest']/*[local-name()='indIEDest']"), "9");

    parametro("AUTO_PREENCHE", "0");
    NFCe semConversao(1);
    std::string original = cfe(itemCFe(1, "1", "10.00"), MP_DINHEIRO);
    EXPECT_EQ(convertida(semConversao, original).rfind("<CFe>", 0), 0u);
    EXPECT_EQ(semConversao.documentoNFCe(1), nullptr);
    EXPECT_EQ(semConversao.codigoErro(), 999);
}

}  // namespace
