/*
 * Checks how approximate taxes from a rate table are written into an NFC-e: vTotTrib per item and
 * in ICMSTot, a text in infAdProd and a summary in infCpl. Item values become det elements,
 * documento() puts them into the common invoice, and aplicaTributosIBPTXML edits the parsed
 * document in place. The parameter LEI_DO_IMPOSTO_CALCULAR_VALORES picks the mode and is set
 * before the call. The tests read the result back by XPath and, where the official schema is
 * available, validate it with xmllint.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/documento_xml.h"
#include "teste_nfe.h"

namespace {

// The values go into the XML as they stand, so a text with markup characters would have to come
// escaped.
struct Item {
    std::string ncm;
    std::string vProd;
    std::string orig;         // "" : no orig
    std::string extipi;       // "" : none
    std::string infAdProd;    // "" : none
    // The default lets the five-value lists in the tests stand for items with an imposto group;
    // the one test without it clears the flag by hand.
    bool imposto = true;
};

// Numbers the items from 1 in list order. Quantity is fixed at 1.0000, so unit price and vProd can
// share the same text and still agree.
std::string det(const std::vector<Item>& itens) {
    std::string r;
    int n = 0;
    for (const Item& i : itens) {
        n++;
        r += "<det nItem=\"" + std::to_string(n) + "\"><prod><cProd>" + std::to_string(n) +
             "</cProd><cEAN>SEM GTIN</cEAN><xProd>Produto</xProd>";
        if (!i.ncm.empty()) r += "<NCM>" + i.ncm + "</NCM>";
        if (!i.extipi.empty()) r += "<EXTIPI>" + i.extipi + "</EXTIPI>";
        r += "<CFOP>5102</CFOP><uCom>UN</uCom><qCom>1.0000</qCom><vUnCom>" + i.vProd + "</vUnCom><vProd>" + i.vProd +
             "</vProd><cEANTrib>SEM GTIN</cEANTrib><uTrib>UN</uTrib><qTrib>1.0000</qTrib><vUnTrib>" + i.vProd +
             "</vUnTrib><indTot>1</indTot></prod>";
        // orig lies inside this group, so an item without imposto has no origin either.
        if (i.imposto)
            r += "<imposto><ICMS><ICMSSN102><orig>" + i.orig +
                 "</orig><CSOSN>102</CSOSN></ICMSSN102></ICMS><PIS><PISNT><CST>07</CST></PISNT></PIS><COFINS><COFINSNT>"
                 "<CST>07</CST></COFINSNT></COFINS></imposto>";
        if (!i.infAdProd.empty()) r += "<infAdProd>" + i.infAdProd + "</infAdProd>";
        // Written for each item, so an infAdProd added by the tested code has to land before
        // obsItem for the schema's order to hold.
        r += "<obsItem><obsCont xCampo=\"a\"><xTexto>b</xTexto></obsCont></obsItem></det>";
    }
    return r;
}

std::string documento(const std::vector<Item>& itens, const std::string& infAdic) {
    std::string d = teste_nfe::nfce("", "", det(itens));
    // The schema takes no leading zeros in serie. The 18 is the length of the text replaced; were
    // that text missing, find would return npos and replace would throw, so a change in nfce()
    // shows at once.
    d.replace(d.find("<serie>001</serie>"), 18, "<serie>1</serie>");
    // infAdic comes after pag in the layout. The 15 characters cover both closing tags, which are
    // written back around it.
    if (!infAdic.empty()) d.replace(d.find("</pag></infNFe>"), 15, "</pag>" + infAdic + "</infNFe>");
    return d;
}

class TributosIBPT : public TesteNFe {
protected:
    void SetUp() override {
        TesteNFe::SetUp();
        // The 35 in the name is the cUF of the document. The first row gives the plain case, 4.20
        // + 18.00 = 22.20 percent; the second has a rate of 0.05 to reach half cents; the third
        // has different national and imported rates and a Latin-1 source name. It goes into the
        // folder the parent's SetUp provides.
        escreverArquivo(base + "tabelaibptuf35.cfg",
                        "codigo;ex;tipo;descricao;nacionalfederal;importadosfederal;estadual;municipal;vigenciainicio;"
                        "vigenciafim;chave;versao;fonte\r\n"
                        "22021000;;0;;4.20;6.00;18.00;0.00;;;;;IBPT\r\n"
                        "11111111;;0;;0.05;0;0;0;;;;;IBPT\r\n"
                        "33333333;;0;;1.00;2.00;0;0.50;;;;;Funda\xE7\xE3o\r\n");
    }
    // xPath text of the n-th (from 1) match.
    static std::string v(DocumentoXML& d, const std::string& caminho) {
        // The path is passed as an argument to "%s" because xpath takes a format; a percent sign
        // in the path would otherwise be read as one.
        const char* r = d.xpath("%s", caminho.c_str());
        // A std::string cannot be built from a null pointer, and the marker makes a missing node
        // differ from one holding text.
        return r ? r : "<ausente>";
    }
    void confereEsquema(DocumentoXML& d, const char* nome) {
        std::string esquema = teste_nfe::esquemaNFe();
        // GTEST_SKIP returns from this helper alone. The test goes on with its next checks and
        // ends as skipped unless one of them fails.
        if (esquema.empty()) GTEST_SKIP() << "pacote oficial de esquemas ausente";
        std::string arquivo = raiz + nome + ".xml";
        escreverArquivo(arquivo, d.dados());
        int rc = -1;
        // The error stream is joined to the output so that xmllint's complaints appear in the
        // failure message. nome becomes part of the file name, which is why the callers add the
        // mode to it.
        std::string saida = executa("xmllint --noout --nonet --schema '" + esquema + "' '" + arquivo + "' 2>&1", &rc);
        EXPECT_EQ(0, rc) << nome << ": " << saida;
    }
};

// These paths compare local-name() because the document has a default namespace, which a plain
// element name in XPath 1.0 does not match.
const char* const ITEM1 = "//*[local-name()='det'][1]/*[local-name()='imposto']/*[local-name()='vTotTrib']";
const char* const ITEM2 = "//*[local-name()='det'][2]/*[local-name()='imposto']/*[local-name()='vTotTrib']";
const char* const ADPROD1 = "//*[local-name()='det'][1]/*[local-name()='infAdProd']";
const char* const ADPROD2 = "//*[local-name()='det'][2]/*[local-name()='infAdProd']";
const char* const TOTAL = "//*[local-name()='ICMSTot']/*[local-name()='vTotTrib']";
const char* const INFCPL = "//*[local-name()='infCpl']";

TEST_F(TributosIBPT, ModosDeZeroASeisNoMesmoDocumento) {
    // The worked example (100.00, national, 4.20/18.00/0.00) and an item whose
    // NCM is not in the table, of origin 8, with the conversion's placeholder.
    std::vector<Item> itens = {{"22021000", "100.00", "0", "", ""}, {"99999999", "10.00", "8", "", "k.v.f"}};
    const std::string xml = documento(itens, "<infAdic><infCpl>Obs do caixa</infCpl></infAdic>");
    // Rates apply to vProd, so at 100.00 the amounts equal the percentages. The item missing from
    // the table still gets its text, with zeros, in the modes that write item texts.
    const std::string item1 = "Trib aprox R$: 4.20 Federal, 18.00 Estadual e 0.00 Municipal Fonte: IBPT";
    const std::string item2 = "Trib aprox R$: 0.00 Federal, 0.00 Estadual e 0.00 Municipal Fonte: IBPT";
    // valores says whether vTotTrib is expected in the items and in ICMSTot, textosItem whether
    // infAdProd is. Mode 6 has the first without any text, and mode 0 returns 1 with none of it.
    // In infCpl the bar separates lines, and what the host wrote comes last.
    struct Caso {
        const char* modo;
        int resultado;
        bool valores;
        bool textosItem;
        std::string infCpl;
    } casos[] = {
        {"0", 1, false, false, "Obs do caixa"},
        {"1", 0, true, false, "Valor Aprox dos Tributos: R$ 22.20|Obs do caixa"},
        {"2", 0, true, true, "Valor Aprox dos Tributos: R$ 22.20|Obs do caixa"},
        {"3", 0, true, true,
         "Valor Aprox dos Tributos|Voce pagou aproximadamente:|R$ 4.20 de tributos federais|R$ 18.00 de tributos "
         "estaduais|R$ 0.00 de tributos municipais||R$ 22.20 de tributos totais incidentes||Fonte: IBPT|Obs do caixa"},
        {"4", 0, true, true,
         "Valor Aprox dos Tributos: R$ 22.20|Federal: R$ 4.20 Estadual: R$ 18.00 Municipal: R$ 0.00 |Fonte: IBPT|Obs "
         "do caixa"},
        {"5", 0, true, true,
         "Valor Aprox dos Tributos: R$ 22.20|Federal: R$ 4.20 Estadual: R$ 18.00 Municipal: R$ 0.00 |Fonte: IBPT|Obs "
         "do caixa"},
        {"6", 0, true, false, "Obs do caixa"},
    };
    for (const Caso& c : casos) {
        parametro("LEI_DO_IMPOSTO_CALCULAR_VALORES", c.modo);
        // Parsed afresh for each mode, since the call edits the document and a second mode would
        // otherwise start from the first one's result.
        DocumentoXML d(xml.c_str());
        NFCe nf(1);
        EXPECT_EQ(c.resultado, nf.aplicaTributosIBPTXML(&d)) << c.modo;
        EXPECT_EQ(c.valores ? "22.20" : "<ausente>", v(d, ITEM1)) << c.modo;
        EXPECT_EQ(c.valores ? "0.00" : "<ausente>", v(d, ITEM2)) << c.modo;
        EXPECT_EQ(c.valores ? "22.20" : "<ausente>", v(d, TOTAL)) << c.modo;
        EXPECT_EQ(c.textosItem ? item1 : "<ausente>", v(d, ADPROD1)) << c.modo;
        // Mode 6 writes no item text: the placeholder goes rather than stay.
        EXPECT_EQ(c.textosItem ? item2 : c.modo[0] == '6' ? "<ausente>" : "k.v.f", v(d, ADPROD2)) << c.modo;
        EXPECT_EQ(c.infCpl, v(d, INFCPL)) << c.modo;
        if (c.resultado == 0) confereEsquema(d, (std::string("modo") + c.modo).c_str());
    }
}

TEST_F(TributosIBPT, ArredondamentoOrigemExESegundaExecucao) {
    // Mode 3 writes item texts as well as the long summary, so one run shows the amounts per item
    // and their sums by level.
    parametro("LEI_DO_IMPOSTO_CALCULAR_VALORES", "3");
    std::vector<Item> itens = {
        {"11111111", "10.00", "0", "", "texto do item"},   // 0.005 -> 0.00
        {"11111111", "30.00", "3", "", ""},                // 0.015 -> 0.02, origin 3: national
        {"33333333", "100.00", "8", "07", ""},             // imported, EX 07 falls back to the row without EX
    };
    DocumentoXML d(documento(itens, "<infAdic><obsCont xCampo=\"x\"><xTexto>y</xTexto></obsCont></infAdic>").c_str());
    NFCe nf(1);
    ASSERT_EQ(0, nf.aplicaTributosIBPTXML(&d));
    // Both halves go to the even digit: 10.00 at 0.05 percent is 0.005 and falls to 0.00, while
    // 30.00 gives 0.015 and rises to 0.02.
    EXPECT_EQ("0.00", v(d, ITEM1));
    EXPECT_EQ("0.02", v(d, ITEM2));
    // Origin 8 takes the imported rate, 2.00 rather than 1.00, and the municipal 0.50 comes on
    // top. Federal tax in the summary is thus 0.00 + 0.02 + 2.00 = 2.02.
    EXPECT_EQ("2.50", v(d, "//*[local-name()='det'][3]/*[local-name()='imposto']/*[local-name()='vTotTrib']"));
    EXPECT_EQ("2.52", v(d, TOTAL));
    // The host's own text stays in front, joined to the new one by a dash.
    EXPECT_EQ("texto do item - Trib aprox R$: 0.00 Federal, 0.00 Estadual e 0.00 Municipal Fonte: IBPT", v(d, ADPROD1));
    // The Latin-1 source of the host's table reaches the document as UTF-8, in both places.
    EXPECT_EQ("Trib aprox R$: 2.00 Federal, 0.00 Estadual e 0.50 Municipal Fonte: Funda\xC3\xA7\xC3\xA3o",
              v(d, "//*[local-name()='det'][3]/*[local-name()='infAdProd']"));
    std::string cpl = v(d, INFCPL);
    // A result of 0 from find means infCpl begins with this text.
    EXPECT_EQ(0u, cpl.find("Valor Aprox dos Tributos|Voce pagou aproximadamente:|R$ 2.02 de tributos federais|R$ 0.00 "
                           "de tributos estaduais|R$ 0.50 de tributos municipais||R$ 2.52 de tributos totais "
                           "incidentes||Fonte: Funda\xC3\xA7\xC3\xA3o|"))
        << cpl;
    // Created in infAdic before obsCont; the document stays valid.
    EXPECT_NE(std::string::npos, std::string(d.dados()).find("</infCpl><obsCont"));
    confereEsquema(d, "arredondamento");

    // A second run leaves infCpl and appends the item texts again.
    ASSERT_EQ(0, nf.aplicaTributosIBPTXML(&d));
    EXPECT_EQ(cpl, v(d, INFCPL));
    EXPECT_EQ("texto do item - Trib aprox R$: 0.00 Federal, 0.00 Estadual e 0.00 Municipal Fonte: IBPT - Trib aprox "
              "R$: 0.00 Federal, 0.00 Estadual e 0.00 Municipal Fonte: IBPT",
              v(d, ADPROD1));
    // vTotTrib is replaced on a second run, not added to, so it remains 0.02.
    EXPECT_EQ("0.02", v(d, ITEM2));

    // An item without imposto: national rate, counted, no vTotTrib of its own.
    Item semImposto{"33333333", "100.00", "", "", ""};
    semImposto.imposto = false;
    DocumentoXML e(documento({semImposto}, "").c_str());
    ASSERT_EQ(0, nf.aplicaTributosIBPTXML(&e));
    EXPECT_EQ("<ausente>", v(e, ITEM1));
    // 100.00 at 1.00 federal and 0.50 municipal. There is no imposto to hold the item's vTotTrib,
    // yet its amount still enters the total.
    EXPECT_EQ("1.50", v(e, TOTAL));
    EXPECT_EQ("Trib aprox R$: 1.00 Federal, 0.00 Estadual e 0.50 Municipal Fonte: Funda\xC3\xA7\xC3\xA3o", v(e, ADPROD1));
}

TEST_F(TributosIBPT, InfCplCortadoEmCaracteresENaoCriadoSemInfAdic) {
    std::string longo;
    // Two bytes per character, so the text is 5100 characters but 10200 bytes. A cut counted in
    // bytes would leave about half of what is expected, or split a character.
    for (int i = 0; i < 5100; i++) longo += "\xC3\xA9";   // é
    longo += "   ";
    // Mode 6 adds nothing to infCpl and mode 1 puts a line in front. Both have to end at the same
    // 5000 characters, so the cut must come after that line is added.
    for (const char* modo : {"6", "1"}) {
        parametro("LEI_DO_IMPOSTO_CALCULAR_VALORES", modo);
        DocumentoXML d(documento({{"22021000", "100.00", "0", "", ""}}, "<infAdic><infCpl>" + longo + "</infCpl></infAdic>")
                           .c_str());
        NFCe nf(1);
        ASSERT_EQ(0, nf.aplicaTributosIBPTXML(&d));
        std::string cpl = v(d, INFCPL);
        size_t caracteres = 0;
        // Counts characters by leaving out UTF-8 continuation bytes, whose top bits are 10: of C3
        // A9 the first is counted and the second is not.
        for (unsigned char c : cpl)
            if ((c & 0xC0) != 0x80) caracteres++;
        EXPECT_EQ(5000u, caracteres) << modo;
        confereEsquema(d, (std::string("longo") + modo).c_str());
    }
    // Trailing white space goes.
    parametro("LEI_DO_IMPOSTO_CALCULAR_VALORES", "6");
    DocumentoXML curto(documento({{"22021000", "1.00", "0", "", ""}}, "<infAdic><infCpl>abc   </infCpl></infAdic>").c_str());
    NFCe nf(1);
    nf.aplicaTributosIBPTXML(&curto);
    EXPECT_EQ("abc", v(curto, INFCPL));

    // No infAdic: nothing created; no table: nothing changed.
    parametro("LEI_DO_IMPOSTO_CALCULAR_VALORES", "1");
    // Without infAdic the summary has nowhere to go and is left out, while the amounts are still
    // written.
    DocumentoXML semAdic(documento({{"22021000", "100.00", "0", "", ""}}, "").c_str());
    ASSERT_EQ(0, nf.aplicaTributosIBPTXML(&semAdic));
    EXPECT_EQ("<ausente>", v(semAdic, INFCPL));
    EXPECT_EQ("22.20", v(semAdic, TOTAL));
    // The same nf has just worked with the table, so the result 1 below shows that its absence is
    // noticed at the next call.
    remove((base + "tabelaibptuf35.cfg").c_str());
    DocumentoXML semTabela(documento({{"22021000", "100.00", "0", "", ""}}, "").c_str());
    std::string antes = semTabela.dados();
    EXPECT_EQ(1, nf.aplicaTributosIBPTXML(&semTabela));
    EXPECT_EQ(antes, semTabela.dados());
}

// The placeholder the conversion writes in each item never stays where no
// text takes its place: with no table (a fresh install, a failed download)
// or in a mode without item texts. A host's own text stays.
TEST_F(TributosIBPT, MarcadorDoItemSaiQuandoNadaOSubstitui) {
    // Three kinds of infAdProd: the conversion's placeholder, a host's text, and one to be made
    // empty below.
    std::vector<Item> itens = {{"22021000", "100.00", "0", "", "k.v.f"},
                               {"22021000", "10.00", "0", "", "texto do item"},
                               {"22021000", "10.00", "0", "", "VAZIO"}};
    std::string xml = documento(itens, "");
    // det() leaves infAdProd out when its text is empty, so the empty element is made by swapping
    // a marker word. 28 is the length of the element with VAZIO in it.
    xml.replace(xml.find("<infAdProd>VAZIO</infAdProd>"), 28, "<infAdProd></infAdProd>");
    const char* const ADPROD3 = "//*[local-name()='det'][3]/*[local-name()='infAdProd']";
    struct Caso {
        const char* modo;
        // Removing the file lasts for the rest of the loop, so a row that needs the table must
        // stand before those without it.
        bool tabela;
        int resultado;
    } casos[] = {{"6", true, 0}, {"2", false, 1}, {"4", false, 1}, {"6", false, 1}};
    for (const Caso& c : casos) {
        parametro("LEI_DO_IMPOSTO_CALCULAR_VALORES", c.modo);
        if (!c.tabela) remove((base + "tabelaibptuf35.cfg").c_str());
        DocumentoXML d(xml.c_str());
        NFCe nf(1);
        // Result 1 means no taxes were written, yet the document may still have changed: the
        // placeholder and the empty infAdProd are gone in those rows too.
        EXPECT_EQ(c.resultado, nf.aplicaTributosIBPTXML(&d)) << c.modo;
        EXPECT_EQ(std::string::npos, std::string(d.dados()).find("k.v.f")) << c.modo;
        EXPECT_EQ("<ausente>", v(d, ADPROD1)) << c.modo;
        EXPECT_EQ("texto do item", v(d, ADPROD2)) << c.modo;
        EXPECT_EQ("<ausente>", v(d, ADPROD3)) << c.modo;
        // The added t gives the two mode 6 rows different file names.
        confereEsquema(d, (std::string("marcador") + c.modo + (c.tabela ? "t" : "")).c_str());
    }
}

}  // namespace

namespace {

// In the builder's pipeline: after the key, before the checks and the QR code.
TEST_F(TributosIBPT, NoPipelineDoConstrutor) {
    // Mode 1 with the default item of nfce(): 10.00 at 4.20 and 18.00 percent gives 0.42 + 1.80 =
    // 2.22.
    parametro("LEI_DO_IMPOSTO_CALCULAR_VALORES", "1");
    std::string xml = teste_nfe::nfce();
    NFCe nf(1);
    // The input is handed over first, novoDocumento() follows, and documentoNFCe() then builds the
    // document. The tax step is not called here, so the amounts below can come from the builder
    // alone.
    nf.entradaDados(&xml[0]);
    nf.novoDocumento();
    DocumentoXML* d = nf.documentoNFCe(1);
    // A null result means the builder stopped, and its code and message are printed. It has to be
    // an ASSERT because d is dereferenced next.
    ASSERT_NE(nullptr, d) << nf.codigoErro() << " " << nf.mensagemErro();
    EXPECT_EQ("2.22", v(*d, ITEM1));
    EXPECT_EQ("2.22", v(*d, TOTAL));
    EXPECT_NE("<ausente>", v(*d, "//*[local-name()='qrCode']"));
}

}  // namespace
