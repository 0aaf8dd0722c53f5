// The item sums against ICMSTot and ISSQNtot, on the tree alone: which
// groups are read, which items count, and which code wins.
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <string>

#include "nfe/nfce.h"

namespace {

// A product item with every value the totals read, and a service item.
const char* const PRODUTO =
    "<det nItem=\"1\"><prod><cProd>1</cProd><CFOP>5102</CFOP><vUnCom>100.00</vUnCom><vProd>100.00</vProd>"
    "<vFrete>1.00</vFrete><vSeg>2.00</vSeg><vDesc>3.00</vDesc><vOutro>4.00</vOutro></prod><imposto>"
    "<vTotTrib>5.00</vTotTrib><ICMS><ICMS10><orig>0</orig><CST>10</CST><vBC>100.00</vBC><vICMS>18.00</vICMS>"
    "<vFCP>1.00</vFCP><vBCST>50.00</vBCST><vICMSST>6.00</vICMSST><vFCPST>0.50</vFCPST><vFCPSTRet>0.30</vFCPSTRet>"
    "<vICMSDeson>1.00</vICMSDeson></ICMS10></ICMS><IPI><IPITrib><vIPI>7.00</vIPI></IPITrib></IPI><II><vII>8.00</vII>"
    "</II><PIS><PISAliq><vPIS>0.65</vPIS></PISAliq></PIS><COFINS><COFINSAliq><vCOFINS>3.00</vCOFINS></COFINSAliq>"
    "</COFINS></imposto></det>";
// Carries ISSQN in place of ICMS, and adds to totals it shares with PRODUTO: vPIS 0.65 + 0.35 =
// 1.00, vCOFINS 3.00 + 1.00 = 4.00, vTotTrib 5.00 + 1.00 = 6.00. Its vIPIDevol of 0.25 is the one
// returned IPI of the pair.
const char* const SERVICO =
    "<det nItem=\"2\"><prod><cProd>2</cProd><vProd>50.00</vProd></prod><imposto><vTotTrib>1.00</vTotTrib><ISSQN>"
    "<vBC>50.00</vBC><vAliq>5.00</vAliq><vISSQN>2.50</vISSQN></ISSQN><PIS><PISAliq><vPIS>0.35</vPIS></PISAliq></PIS>"
    "<COFINS><COFINSAliq><vCOFINS>1.00</vCOFINS></COFINSAliq></COFINS></imposto>"
    "<impostoDevol><IPI><vIPIDevol>0.25</vIPIDevol></IPI></impostoDevol></det>";

// vNF = 100 + 50 - 3 - 1 + 6 + 0.5 + 1 + 2 + 4 + 8 + 7 + 0.25
const char* const ICMSTOT =
    "<ICMSTot><vBC>100.00</vBC><vICMS>18.00</vICMS><vICMSDeson>1.00</vICMSDeson><vFCP>1.00</vFCP>"
    "<vBCST>50.00</vBCST><vST>6.00</vST><vFCPST>0.50</vFCPST><vFCPSTRet>0.30</vFCPSTRet><vProd>100.00</vProd>"
    "<vFrete>1.00</vFrete><vSeg>2.00</vSeg><vDesc>3.00</vDesc><vII>8.00</vII><vIPI>7.00</vIPI>"
    "<vIPIDevol>0.25</vIPIDevol><vPIS>1.00</vPIS><vCOFINS>4.00</vCOFINS><vOutro>4.00</vOutro><vNF>174.75</vNF>"
    "<vTotTrib>6.00</vTotTrib></ICMSTot>";
// Mirrors SERVICO alone: vServ is its vProd, vBC its ISSQN base and vISS its vISSQN. PRODUTO adds
// nothing here, so a second service item doubles the three values to 100.00, 100.00 and 5.00.
const char* const ISSQNTOT = "<ISSQNtot><vServ>50.00</vServ><vBC>50.00</vBC><vISS>2.50</vISS></ISSQNtot>";

// Works on its own copy, so the rows below can all start from the same tot and iss. It changes the
// first match alone, which is why the searched texts carry the opening tag: 100.00 by itself would
// hit vBC before vProd.
std::string troca(std::string s, const std::string& de, const std::string& para) {
    size_t p = s.find(de);
    // A text that is not found comes back unchanged and without notice. A mistyped search text
    // would thus test the matching document, which shows up where the row expects a code other
    // than 0.
    if (p != std::string::npos) s.replace(p, de.size(), para);
    return s;
}

// Builds the small tree the check reads, not a schema-valid invoice. An empty itens gives a
// document without det, and an empty totais an empty total element. With raiz as nfeProc the root
// is renamed and infNFe hangs directly below it, with no NFe element in between.
std::string nfe(const std::string& itens, const std::string& totais, const char* raiz = "NFe") {
    // The first piece has to be a std::string, because a literal plus a char pointer does not
    // compile. The namespace declared on the root holds for the elements below it.
    return std::string("<") + raiz +
           " xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe versao=\"4.00\"><ide><mod>55</mod></ide>"
           "<emit><CNPJ>11222333000181</CNPJ></emit>" +
           itens + "<total>" + totais + "</total><transp><modFrete>9</modFrete></transp></infNFe></" + raiz + ">";
}

unsigned int verifica(const std::string& xml) {
    // The length is passed along, so the parser does not depend on a closing NUL, and
    // XML_PARSE_NONET keeps it off the network.
    xmlDocPtr doc = xmlReadMemory(xml.data(), (int)xml.size(), nullptr, nullptr, XML_PARSE_NONET);
    // Matches no code expected below, so a row whose XML does not parse fails instead of passing
    // as 0.
    if (!doc) return 100000;
    unsigned int codigo = verificaTotaisNFe(doc);
    // The tree belongs to this function and is released after the check, which hands back a plain
    // number.
    xmlFreeDoc(doc);
    return codigo;
}

}  // namespace

// Rows start from items and totals that agree and mostly alter one value, so the code returned
// points at that total. A single cent is enough, as with vICMS at 18.01. 532 serves both vICMS and
// a vISSQN inside ICMSTot, and 999 the three FCP totals and vIPIDevol.
TEST(TotaisNFe, UmCodigoPorTotal) {
    // The pair has a goods value of 100.00 and a service value of 50.00. Both enter vNF, but just
    // the first is compared with the vProd of ICMSTot.
    const std::string itens = std::string(PRODUTO) + SERVICO;
    const std::string tot = ICMSTOT, iss = ISSQNTOT;
    struct Caso {
        // Printed when a row fails, since the loop gives no other hint of which one it was.
        const char* nome;
        // The vNF expected is summed from the items, not from the other totals: it holds when vNF
        // stands alone in ICMSTot, and when the total's vII is 0.00 while the item has 8.00. Two
        // values pass, 174.75 and, without taking off the 1.00 of vICMSDeson, 175.75.
        std::string xml;
        // With a second SERVICO, vPIS becomes 1.35, vCOFINS 5.00 and vIPIDevol 0.50, and vNF grows
        // by 50.00 + 0.25 to 225.00. The row that keeps 174.75 gives 610 although its vTotTrib is
        // out as well, because vNF is compared first. In the same way PRODUTO twice gives 564 for
        // vProd, ahead of vBC.
        unsigned int codigo;
    } casos[] = {
        {"tudo confere", nfe(itens, tot + iss), 0},
        {"vNF somado o desonerado", nfe(itens, troca(tot, "174.75", "175.75") + iss), 0},
        {"vNF", nfe(itens, troca(tot, "174.75", "173.75") + iss), 610},
        {"vProd", nfe(itens, troca(tot, "<vProd>100.00", "<vProd>150.00") + iss), 564},
        {"vBC", nfe(itens, troca(tot, "<vBC>100.00", "<vBC>150.00") + iss), 531},
        {"vICMS", nfe(itens, troca(tot, "<vICMS>18.00", "<vICMS>18.01") + iss), 532},
        {"vISSQN no ICMSTot", nfe(itens, troca(tot, "<vNF>", "<vISSQN>2.00</vISSQN><vNF>") + iss), 532},
        {"vISSQN no ICMSTot confere", nfe(itens, troca(tot, "<vNF>", "<vISSQN>2.50</vISSQN><vNF>") + iss), 0},
        {"vICMSDeson", nfe(itens, troca(tot, "<vICMSDeson>1.00", "<vICMSDeson>0.00") + iss), 795},
        {"vFCP", nfe(itens, troca(tot, "<vFCP>1.00", "<vFCP>0.00") + iss), 999},
        {"vBCST", nfe(itens, troca(tot, "<vBCST>50.00", "<vBCST>0.00") + iss), 533},
        {"vST", nfe(itens, troca(tot, "<vST>6.00", "<vST>0.00") + iss), 534},
        {"vFCPST", nfe(itens, troca(tot, "<vFCPST>0.50", "<vFCPST>0.00") + iss), 999},
        {"vFCPSTRet", nfe(itens, troca(tot, "<vFCPSTRet>0.30", "<vFCPSTRet>0.00") + iss), 999},
        {"vFrete", nfe(itens, troca(tot, "<vFrete>1.00", "<vFrete>0.00") + iss), 535},
        {"vSeg", nfe(itens, troca(tot, "<vSeg>2.00", "<vSeg>0.00") + iss), 536},
        {"vDesc", nfe(itens, troca(tot, "<vDesc>3.00", "<vDesc>0.00") + iss), 537},
        {"vII nao conferido", nfe(itens, troca(tot, "<vII>8.00", "<vII>0.00") + iss), 0},
        {"vIPI", nfe(itens, troca(tot, "<vIPI>7.00", "<vIPI>0.00") + iss), 538},
        {"vIPIDevol", nfe(itens, troca(tot, "<vIPIDevol>0.25", "<vIPIDevol>0.00") + iss), 999},
        {"vPIS", nfe(itens, troca(tot, "<vPIS>1.00", "<vPIS>0.65") + iss), 602},
        {"vCOFINS", nfe(itens, troca(tot, "<vCOFINS>4.00", "<vCOFINS>3.00") + iss), 603},
        {"vOutro", nfe(itens, troca(tot, "<vOutro>4.00", "<vOutro>0.00") + iss), 604},
        {"vTotTrib", nfe(itens, troca(tot, "<vTotTrib>6.00", "<vTotTrib>5.00") + iss), 685},
        {"vServ", nfe(itens, tot + troca(iss, "<vServ>50.00", "<vServ>0.00")), 605},
        {"vBC do ISS", nfe(itens, tot + troca(iss, "<vBC>50.00", "<vBC>0.00")), 606},
        {"vISS", nfe(itens, tot + troca(iss, "<vISS>2.50", "<vISS>0.00")), 607},
        // The first differing total of the check's order wins.
        {"ISSQNtot antes do ICMSTot", nfe(itens, troca(tot, "174.75", "1.00") + troca(iss, "<vISS>2.50", "<vISS>0")),
         607},
        {"vProd antes do vBC", nfe(itens, troca(troca(tot, "<vBC>100.00", "<vBC>1"), "<vProd>100.00", "<vProd>1") + iss),
         564},
        {"vTotTrib depois do vNF", nfe(itens, troca(troca(tot, "<vTotTrib>6.00", "<vTotTrib>1"), "174.75", "1") + iss),
         610},
        // A total left out, or written empty (zero), is checked as such.
        {"sem ISSQNtot", nfe(itens, tot), 0},
        {"sem totais", nfe(itens, ""), 0},
        {"so o vNF", nfe(itens, "<ICMSTot><vNF>174.75</vNF></ICMSTot>"), 0},
        {"so o vNF errado", nfe(itens, "<ICMSTot><vNF>174.00</vNF></ICMSTot>"), 610},
        {"vProd vazio", nfe(itens, troca(tot, "<vProd>100.00</vProd>", "<vProd/>") + iss), 564},
        {"sem itens", nfe("", "<ICMSTot><vProd>0.00</vProd><vNF>0.00</vNF></ICMSTot>"), 0},
        {"sem itens com vNF", nfe("", "<ICMSTot><vNF>0.01</vNF></ICMSTot>"), 610},
        // Several items add up; the service item's vProd goes to vServ.
        {"produto duas vezes", nfe(itens + troca(PRODUTO, "nItem=\"1\"", "nItem=\"3\""), tot + iss), 564},
        {"tres itens",
         nfe(std::string(PRODUTO) + SERVICO + SERVICO,
             troca(troca(troca(tot, "<vPIS>1.00", "<vPIS>1.35"), "<vCOFINS>4.00", "<vCOFINS>5.00"), "<vIPIDevol>0.25",
                   "<vIPIDevol>0.50") +
                 "<ISSQNtot><vServ>100.00</vServ><vBC>100.00</vBC><vISS>5.00</vISS></ISSQNtot>"),
         610},
        {"tres itens com vNF",
         nfe(std::string(PRODUTO) + SERVICO + SERVICO,
             troca(troca(troca(troca(troca(tot, "<vPIS>1.00", "<vPIS>1.35"), "<vCOFINS>4.00", "<vCOFINS>5.00"),
                               "<vIPIDevol>0.25", "<vIPIDevol>0.50"),
                         "174.75", "225.00"),
                   "<vTotTrib>6.00", "<vTotTrib>7.00") +
                 "<ISSQNtot><vServ>100.00</vServ><vBC>100.00</vBC><vISS>5.00</vISS></ISSQNtot>"),
         0},
        {"servico sem ISSQNtot conta no vNF", nfe(SERVICO, "<ICMSTot><vProd>0.00</vProd><vNF>50.25</vNF></ICMSTot>"), 0},
        // Each group is the item's first of its name; its values are the
        // group's first of theirs.
        {"segundo ICMS ignorado",
         nfe(troca(PRODUTO, "</ICMS>", "</ICMS><ICMS><ICMS00><vBC>9.00</vBC></ICMS00></ICMS>") + SERVICO, tot + iss), 0},
        {"segundo vBC ignorado", nfe(troca(PRODUTO, "<vICMS>18.00", "<vICMS>18.00</vICMS><vBC>9.00</vBC><vICMS>18.00") +
                                         SERVICO,
                                     tot + iss),
         0},
        // The returned IPI is read from impostoDevol, also when the item
        // has an IPI group of its own before it.
        {"IPI de devolucao depois do IPI do item",
         nfe(troca(PRODUTO, "</det>", "<impostoDevol><IPI><vIPIDevol>0.25</vIPIDevol></IPI></impostoDevol></det>") +
                 troca(SERVICO, "<impostoDevol><IPI><vIPIDevol>0.25</vIPIDevol></IPI></impostoDevol>", ""),
             tot + iss),
         0},
        {"IPI de devolucao errado depois do IPI do item",
         nfe(troca(PRODUTO, "</det>", "<impostoDevol><IPI><vIPIDevol>0.20</vIPIDevol></IPI></impostoDevol></det>") +
                 troca(SERVICO, "<impostoDevol><IPI><vIPIDevol>0.25</vIPIDevol></IPI></impostoDevol>", ""),
             tot + iss),
         999},
        // Items are the first det and its det siblings up to another name.
        {"item depois de outro grupo", nfe(itens + "<obs/>" + PRODUTO, tot + iss), 0},
        {"item depois de texto", nfe(itens + " <!-- x --> " + PRODUTO, tot + iss), 564},
        // Another root: the groups are found anywhere.
        {"nfeProc", nfe(itens, tot + iss, "nfeProc"), 0},
        {"nfeProc com vProd errado", nfe(itens, troca(tot, "<vProd>100.00", "<vProd>1") + iss, "nfeProc"), 564},
    };
    // EXPECT rather than ASSERT, so one wrong row does not hide those after it.
    for (const Caso& c : casos) EXPECT_EQ(c.codigo, verifica(c.xml)) << c.nome;
    // No document at all counts as nothing to object to, not as an error.
    EXPECT_EQ(0u, verificaTotaisNFe(nullptr));
}
