/*
 * Checks the CNPJ, CPF and IE validators and the rules that verificaPreenchimento() applies to a
 * fiscal XML. The validators get numbers whose check digits come from a separate Python program,
 * then the same numbers with digits altered, to see which failure code comes out. The rule tests
 * start from the XML that nfce() builds, change it by text substitution or by other items and
 * totals, and compare the returned code. The clock is frozen before the documents are checked,
 * because the result depends on the emission date.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/documento_xml.h"
#include "nfe/teste_nfe.h"
#include "sifen/de.h"
#include "teste_de.h"

namespace {

using teste_nfe::nfce;

// Changes the first match only and returns the text as it was when there is none, so a pattern
// must match the output of nfce() to the letter.
std::string substitui(std::string s, const std::string& de, const std::string& para) {
    size_t p = s.find(de);
    if (p != std::string::npos) s.replace(p, de.size(), para);
    return s;
}

// Python computes CNPJ and CPF check digits apart; one line per number.
std::vector<std::string> numerosPython(const char* tipo) {
    // A check digit is the weighted sum modulo 11: a remainder below 2 gives 0, otherwise 11 minus
    // the remainder. For 112223330001 the sum is 102, remainder 3, digit 8; with that 8 appended
    // the sum is 120, remainder 10, digit 1, hence 11222333000181. The program goes to the shell
    // inside single quotes, so it must contain none itself.
    std::string prog = std::string("import random\nrandom.seed(7)\ntipo=\"") + tipo + "\"\n" +
        "def dv(b,p):\n r=sum(int(c)*w for c,w in zip(b,p))%11\n return \"0\" if r<2 else str(11-r)\n"
        "for _ in range(30):\n"
        " if tipo==\"cnpj\":\n"
        "  b=\"\".join(random.choice(\"0123456789\") for _ in range(12))\n"
        "  b+=dv(b,[5,4,3,2,9,8,7,6,5,4,3,2]); b+=dv(b,[6,5,4,3,2,9,8,7,6,5,4,3,2])\n"
        " else:\n"
        "  b=\"\".join(random.choice(\"0123456789\") for _ in range(9))\n"
        "  b+=dv(b,range(10,1,-1)); b+=dv(b,range(11,1,-1))\n"
        " print(b)\n";
    std::string saida;
    FILE* p = popen(("python3 -c '" + prog + "'").c_str(), "r");
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) saida.append(buf, n);
    pclose(p);
    std::vector<std::string> r;
    size_t i = 0, j;
    // Only text closed by a newline is taken as a number; print() closes each one.
    while ((j = saida.find('\n', i)) != std::string::npos) {
        r.push_back(saida.substr(i, j - i));
        i = j + 1;
    }
    return r;
}

// The result differs from the digit given, 9 wrapping to 0, so an altered check digit is certain
// to be wrong.
char muda(char c) { return c == '9' ? '0' : (char)(c + 1); }

// No tax base and no ICMS value: this item adds just its 10.00 of product to the totals.
const std::string ITEM_PRODUTO =
    "<det nItem=\"1\"><prod><cProd>1</cProd><xProd>P</xProd><vProd>10.00</vProd><indTot>1</indTot></prod>"
    "<imposto><ICMS><ICMSSN102><orig>0</orig><CSOSN>102</CSOSN></ICMSSN102></ICMS></imposto></det>";

}  // namespace

TEST(DEValidaNumeros, CNPJContraDigitosDoPython) {
    auto numeros = numerosPython("cnpj");
    ASSERT_EQ(30u, numeros.size());
    // Taken by value because the validator wants a writable char*.
    for (std::string n : numeros) {
        EXPECT_EQ(1, valida_cnpjDE(&n[0])) << n;
        std::string a = n;
        // The second digit stays as computed for the old first one, yet the answer is -1: the
        // first digit is judged before the second.
        a[12] = muda(a[12]);
        EXPECT_EQ(-1, valida_cnpjDE(&a[0])) << a;
        std::string b = n;
        b[13] = muda(b[13]);
        EXPECT_EQ(-2, valida_cnpjDE(&b[0])) << b;
    }
    // Fourteen zeros satisfy the modulo 11 sums (sum 0, digit 0) and are still refused.
    // Punctuation, 13 digits and 15 digits give -3, apart from the check digit codes.
    struct {
        const char* texto;
        int esperado;
    } casos[] = {{"00000000000000", -1}, {"11.222.333/0001-81", -3}, {"1122233300018", -3},
                 {"112223330001811", -3}, {"11222333000181", 1}};
    for (const auto& c : casos) {
        std::string t = c.texto;
        EXPECT_EQ(c.esperado, valida_cnpjDE(&t[0])) << c.texto;
    }
}

// Success is 0 here, while valida_cnpjDE answers 1; callers can't share one test for both.
TEST(DEValidaNumeros, CPFContraDigitosDoPython) {
    for (std::string n : numerosPython("cpf")) {
        EXPECT_EQ(0, valida_cpfDE(&n[0])) << n;
        std::string a = n;
        a[9] = muda(a[9]);
        a[10] = muda(a[10]);
        EXPECT_EQ(-1, valida_cpfDE(&a[0])) << a;
        std::string b = n;
        b[10] = muda(b[10]);
        EXPECT_EQ(-2, valida_cpfDE(&b[0])) << b;
    }
    // Equal digits pass: for eleven ones the sums are 54 and 65, both with remainder 10, so both
    // digits are 1.
    std::string iguais = "11111111111", curto = "123";
    EXPECT_EQ(0, valida_cpfDE(&iguais[0]));
    EXPECT_EQ(-3, valida_cpfDE(&curto[0]));
    char vazio[1] = {0}, uf[3] = "35";
    EXPECT_EQ(1, valida_ieDE(vazio, uf));
}

class DEPreenchimento : public TesteDE {
protected:
    // A new DE for each document keeps the code of one case from reaching the next.
    int verifica(const std::string& xml) {
        DE de;
        de.xmlVerificacao = new DocumentoXML(xml.c_str());
        return de.verificaPreenchimento();
    }
};

TEST_F(DEPreenchimento, UmaRegraPorDocumento) {
    // Puts "now" after the 2024 emission date of the base document and before the 2099 date of the
    // future case.
    ambiente->congela(1735689600);   // 2025-01-01
    const std::string base = nfce();
    const std::string id = "Id=\"NFe35240511222333000181650010000000011000000010\"";
    // Cases with two faults show precedence: a bad Id together with a missing serie gives 236,
    // although the missing serie alone gives 999. indIntermed 1 demands the infIntermed group
    // (438) and 0 forbids it (439). The CPF 12345678900 fails on its last digit, since 123456789
    // leads to 09.
    struct Caso {
        const char* nome;
        std::string xml;
        int codigo;
    } casos[] = {
        {"valido", base, 0},
        {"Id de 44", substitui(base, id, "Id=\"35240511222333000181650010000000011000000010\""), 236},
        {"Id de 44 e tudo errado", substitui(substitui(base, id, "Id=\"3524051122233300018165001000000001100000\""),
                                             "<serie>001</serie>", ""), 236},
        {"sem serie", substitui(base, "<serie>001</serie>", ""), 999},
        {"serie 900", substitui(base, "<serie>001</serie>", "<serie>900</serie>"), 266},
        {"serie 0", substitui(base, "<serie>001</serie>", "<serie>0</serie>"), 266},
        {"contingencia modelo 55",
         substitui(substitui(base, "<tpEmis>1</tpEmis>", "<tpEmis>9</tpEmis>"), "<mod>65</mod>", "<mod>55</mod>"), 451},
        {"contingencia modelo 65", substitui(base, "<tpEmis>1</tpEmis>", "<tpEmis>9</tpEmis>"), 0},
        {"emissao futura", substitui(base, "2024-05-17T10:00:00", "2099-05-17T10:00:00"), 212},
        {"indPres 5 com indIntermed",
         substitui(substitui(base, "<indPres>1</indPres>", "<indPres>5</indPres>"), "<procEmi>",
                   "<indIntermed>0</indIntermed><procEmi>"), 435},
        {"intermediador sem grupo", substitui(base, "<procEmi>", "<indIntermed>1</indIntermed><procEmi>"), 438},
        {"intermediador CNPJ invalido",
         substitui(substitui(base, "<procEmi>", "<indIntermed>1</indIntermed><procEmi>"), "<transp>",
                   "<infIntermed><CNPJ>11222333000180</CNPJ><idCadIntTran>x</idCadIntTran></infIntermed><transp>"),
         440},
        {"grupo indevido",
         substitui(substitui(base, "<procEmi>", "<indIntermed>0</indIntermed><procEmi>"), "<transp>",
                   "<infIntermed><CNPJ>11222333000181</CNPJ><idCadIntTran>x</idCadIntTran></infIntermed><transp>"),
         439},
        {"CNPJ emitente", substitui(base, "<CNPJ>11222333000181</CNPJ>", "<CNPJ>11222333000182</CNPJ>"), 207},
        {"IE vazia", substitui(base, "<IE>111111111111</IE>", "<IE></IE>"), 229},
        {"CNPJ destinatario", substitui(base, "</emit>", "</emit><dest><CNPJ>11222333000100</CNPJ></dest>"), 208},
        {"CPF destinatario", substitui(base, "</emit>", "</emit><dest><CPF>12345678900</CPF></dest>"), 237},
        {"vProd", substitui(base, "<vProd>10.00</vProd><vFrete>", "<vProd>11.00</vProd><vFrete>"), 564},
        {"vNF", substitui(base, "<vNF>10.00</vNF>", "<vNF>12.00</vNF>"), 610},
        {"tPag", substitui(base, "<tPag>01</tPag>", "<tPag>30</tPag>"), 436},
    };
    for (const auto& c : casos) EXPECT_EQ(c.codigo, verifica(c.xml)) << c.nome;
}

// Totals the authority accepts: a service item without an ISSQN base after
// a product, and a total that counts FCP-ST.
TEST_F(DEPreenchimento, TotaisAceitosPelaAutoridade) {
    ambiente->congela(1735689600);
    // The ISSQN base is zero although the service costs 5.00, so the value of the service must
    // come from vProd and not from the base.
    const std::string servico =
        "<det nItem=\"2\"><prod><cProd>2</cProd><xProd>S</xProd><vProd>5.00</vProd><indTot>1</indTot></prod>"
        "<imposto><ISSQN><vBC>0.00</vBC><vAliq>0.00</vAliq><vISSQN>0.00</vISSQN></ISSQN></imposto></det>";
    // vProd holds the product alone, the service goes to vServ, and vNF is 10.00 + 5.00 = 15.00.
    std::string totais =
        "<ICMSTot><vBC>0.00</vBC><vICMS>0.00</vICMS><vProd>10.00</vProd><vNF>15.00</vNF></ICMSTot>"
        "<ISSQNtot><vServ>5.00</vServ><vBC>0.00</vBC><vISS>0.00</vISS></ISSQNtot>";
    EXPECT_EQ(0, verifica(nfce("", "", ITEM_PRODUTO + servico, totais)));

    const std::string comFCPST =
        "<det nItem=\"1\"><prod><cProd>1</cProd><xProd>P</xProd><vProd>10.00</vProd><indTot>1</indTot></prod>"
        "<imposto><ICMS><ICMS10><orig>0</orig><CST>10</CST><vBC>10.00</vBC><vICMS>0.00</vICMS><vBCST>0.00</vBCST>"
        "<vICMSST>0.00</vICMSST><vFCPST>1.00</vFCPST></ICMS10></ICMS></imposto></det>";
    // The FCP-ST is added on top of the product: 10.00 + 1.00 = 11.00 in vNF.
    totais = "<ICMSTot><vBC>10.00</vBC><vICMS>0.00</vICMS><vFCPST>1.00</vFCPST><vProd>10.00</vProd>"
             "<vNF>11.00</vNF></ICMSTot>";
    EXPECT_EQ(0, verifica(nfce("", "", comFCPST, totais)));
}
