/*
 * Runs the rules that check a filled-in document before it is sent, comparing the rejection code
 * and its message with what is expected. Each case takes a valid template and changes one detail
 * by text replacement, so the code can be traced to that detail. The document is built first and
 * the rules run on the result, with 0 meaning accepted. The clock is frozen because one rule
 * compares the issue time with the present, and the template's date is rewritten to match it.
 */
#include <time.h>

#include "foundation/documento_xml.h"
#include "teste_nfe.h"

using teste_nfe::nfce;

namespace {

// Replaces the first occurrence only. When de is not found the text comes back unchanged and
// without notice, so a pattern that stops matching leaves the case testing the plain template.
std::string troca(std::string s, const std::string& de, const std::string& para) {
    size_t p = s.find(de);
    if (p != std::string::npos) s.replace(p, de.size(), para);
    return s;
}

const std::string ITEM_ICMS =
    "<det nItem=\"%N\"><prod><cProd>1</cProd><xProd>P</xProd><vProd>%V</vProd></prod><imposto><ICMS><ICMSSN102>"
    "<CSOSN>102</CSOSN></ICMSSN102></ICMS></imposto></det>";
// The value fills both vProd and vBC, while vISSQN stays at 1.00 whatever the value is. Totals
// meant to match must use that 1.00.
const std::string ITEM_ISS =
    "<det nItem=\"%N\"><prod><cProd>2</cProd><xProd>S</xProd><vProd>%V</vProd></prod><imposto><ISSQN><vBC>%V</vBC>"
    "<vAliq>5.00</vAliq><vISSQN>1.00</vISSQN></ISSQN></imposto></det>";

// Fills every %V but a single %N, which is enough for both templates. The loop ends when no %V is
// left, so v must not contain that mark itself.
std::string item(std::string modelo, int n, const char* v) {
    for (size_t p; (p = modelo.find("%V")) != std::string::npos;) modelo.replace(p, 2, v);
    return troca(modelo, "%N", std::to_string(n));
}

// extra goes between vProd and vNF, where the cases add further totals such as vST or vICMSDeson.
// Nothing is summed here: the caller supplies a vNF that does or does not add up.
std::string total(const char* vProd, const char* vNF, const std::string& extra = "") {
    return std::string("<ICMSTot><vBC>0.00</vBC><vICMS>0.00</vICMS><vProd>") + vProd + "</vProd>" + extra + "<vNF>" + vNF +
           "</vNF></ICMSTot>";
}

}  // namespace

class PreValidacao : public TesteNFe {
protected:
    // Returns the rule's code, or 0 when the document passes. Unlike the numbering tests it does
    // not call novoDocumento.
    unsigned int verifica(const std::string& xml, int tipo = 1) {
        NFCe nf(tipo);
        std::string copia = xml;
        nf.entradaDados(&copia[0]);
        // As given: the document stays as written and only the rules run.
        if (!nf.documentoNFCe(1)) return 100000 + nf.codigoErro();
        return nf.verificaPreenchimento();
    }
    // The "-03:00" is fixed text while the hour comes from the process's local time, so the result
    // names the instant t only in a zone three hours behind UTC. There 1715940000 gives
    // 2024-05-17T07:00:00-03:00.
    std::string dhEmiEm(time_t t) {
        struct tm l;
        localtime_r(&t, &l);
        char b[40];
        strftime(b, sizeof(b), "%Y-%m-%dT%H:%M:%S-03:00", &l);
        return b;
    }
};

TEST_F(PreValidacao, UmaRegraPorCodigo) {
    ambiente->congela(1715940000);   // 2024-05-17 10:00 UTC
    // 11222333000181 has correct check digits and this one, ending in 2, does not. The case
    // expecting 207 uses it as the issuer, and its build has to succeed before the rule can
    // answer.
    registraEmpresa("11222333000182");
    // Written with the same helper the date cases use for their search text. Otherwise their
    // replacements would find nothing and the date would stay as it was.
    const std::string base = troca(nfce(), "2024-05-17T10:00:00-03:00", dhEmiEm(1715940000));
    // "NFe" plus 44 digits, 47 characters. Adding a 9 before the closing quote gives the
    // 48-character case.
    const std::string id = "NFe35240511222333000181650010000000011000000010";
    // Agrees with a single ITEM_ISS of 5.00: service 5.00, base 5.00, tax 1.00. Changing one of
    // the three yields 605, 606 or 607 in that order.
    const std::string issFim = "<ISSQNtot><vServ>5.00</vServ><vBC>5.00</vBC><vISS>1.00</vISS></ISSQNtot>";
    // Several rows pin a boundary from both sides: series 899 passes while 900 and 0 do not, and
    // 200 seconds ahead passes while 86400 does not. With 1.00 of vICMSDeson on a 10.00 product, a
    // vNF of 10.00 and one of 9.00 are both accepted. For ST and FCP-ST the sum is 10.00 + 1.00 +
    // 0.50 = 11.50, and a 5.00 service with a 10.00 product gives 15.00 although vProd counts the
    // product alone.
    struct Caso {
        const char* nome;
        std::string xml;
        unsigned int codigo;
        // Passed to the NFCe constructor. The row that turns the document into model 55 uses 11,
        // the model 65 rows use 1.
        int tipo;
    } casos[] = {
        {"valido", base, 0, 1},
        {"id de 48", troca(base, id + "\"", id + "9\""), 236, 1},
        {"sem id", troca(base, "Id=\"" + id + "\"", ""), 999, 1},
        {"serie 900", troca(base, "<serie>001</serie>", "<serie>900</serie>"), 266, 1},
        {"serie 899", troca(base, "<serie>001</serie>", "<serie>899</serie>"), 0, 1},
        {"serie 0", troca(base, "<serie>001</serie>", "<serie>0</serie>"), 266, 1},
        {"sem serie", troca(base, "<serie>001</serie>", ""), 999, 1},
        {"nfe offline", troca(troca(base, "<mod>65</mod>", "<mod>55</mod>"), "<tpEmis>1</tpEmis>", "<tpEmis>9</tpEmis>"),
         451, 11},
        {"nfce offline", troca(base, "<tpEmis>1</tpEmis>", "<tpEmis>9</tpEmis>"), 0, 1},
        {"um dia adiante", troca(base, dhEmiEm(1715940000), dhEmiEm(1715940000 + 86400)), 212, 1},
        {"200 s adiante", troca(base, dhEmiEm(1715940000), dhEmiEm(1715940000 + 200)), 0, 1},
        {"sem intermediador", troca(base, "<indPres>1</indPres>", "<indPres>2</indPres>"), 434, 1},
        {"intermediador indevido", troca(base, "<indPres>1</indPres>", "<indPres>5</indPres><indIntermed>0</indIntermed>"),
         435, 1},
        {"grupo indevido",
         troca(troca(base, "<indPres>1</indPres>", "<indPres>1</indPres><indIntermed>0</indIntermed>"), "<transp>",
               "<infIntermed><CNPJ>11222333000181</CNPJ><idCadIntTran>x</idCadIntTran></infIntermed><transp>"),
         439, 1},
        {"grupo obrigatorio", troca(base, "<indPres>1</indPres>", "<indPres>2</indPres><indIntermed>1</indIntermed>"), 438, 1},
        {"cnpj do intermediador",
         troca(troca(base, "<indPres>1</indPres>", "<indPres>2</indPres><indIntermed>1</indIntermed>"), "<transp>",
               "<infIntermed><CNPJ>11222333000182</CNPJ><idCadIntTran>x</idCadIntTran></infIntermed><transp>"),
         440, 1},
        {"emitente com cpf", troca(base, "<CNPJ>11222333000181</CNPJ><xNome>", "<CPF>52998224725</CPF><xNome>"), 999, 1},
        {"cnpj do emitente", troca(base, "<CNPJ>11222333000181</CNPJ><xNome>", "<CNPJ>11222333000182</CNPJ><xNome>"), 207, 1},
        {"sem ie", troca(base, "<IE>111111111111</IE>", "<IE></IE>"), 229, 1},
        {"cnpj do destinatario", troca(base, "<det ", "<dest><CNPJ>11222333000191</CNPJ></dest><det "), 208, 1},
        {"cpf do destinatario", troca(base, "<det ", "<dest><CPF>52998224726</CPF></dest><det "), 237, 1},
        {"cpf zeros", troca(base, "<det ", "<dest><CPF>00000000000</CPF></dest><det "), 0, 1},
        {"vProd", troca(base, "<vProd>10.00</vProd><vFrete>", "<vProd>11.00</vProd><vFrete>"), 564, 1},
        {"vNF", troca(base, "<vNF>10.00</vNF>", "<vNF>10.01</vNF>"), 610, 1},
        {"vNF com desoneracao",
         nfce("", "",
              "<det nItem=\"1\"><prod><vProd>10.00</vProd></prod><imposto><ICMS><ICMS40><vICMSDeson>1.00</vICMSDeson>"
              "</ICMS40></ICMS></imposto></det>",
              total("10.00", "10.00", "<vICMSDeson>1.00</vICMSDeson>")),
         0, 1},
        {"vNF sem desoneracao",
         nfce("", "",
              "<det nItem=\"1\"><prod><vProd>10.00</vProd></prod><imposto><ICMS><ICMS40><vICMSDeson>1.00</vICMSDeson>"
              "</ICMS40></ICMS></imposto></det>",
              total("10.00", "9.00", "<vICMSDeson>1.00</vICMSDeson>")),
         0, 1},
        {"vNF com FCP-ST",
         nfce("", "",
              "<det nItem=\"1\"><prod><vProd>10.00</vProd></prod><imposto><ICMS><ICMS10><vICMSST>1.00</vICMSST>"
              "<vFCPST>0.50</vFCPST></ICMS10></ICMS></imposto></det>",
              total("10.00", "11.50", "<vST>1.00</vST><vFCPST>0.50</vFCPST>")),
         0, 1},
        {"servico seguido de produto", nfce("", "", item(ITEM_ISS, 1, "5.00") + item(ITEM_ICMS, 2, "10.00"),
                                            total("10.00", "15.00") + issFim),
         0, 1},
        {"vServ", nfce("", "", item(ITEM_ISS, 1, "5.00"), total("0.00", "5.00") + troca(issFim, "<vServ>5.00", "<vServ>6.00")),
         605, 1},
        {"vBC do ISS", nfce("", "", item(ITEM_ISS, 1, "5.00"), total("0.00", "5.00") + troca(issFim, "<vBC>5.00", "<vBC>4.00")),
         606, 1},
        {"vISS", nfce("", "", item(ITEM_ISS, 1, "5.00"), total("0.00", "5.00") + troca(issFim, "<vISS>1.00", "<vISS>2.00")),
         607, 1},
        {"vTotTrib", troca(base, "<vNF>10.00</vNF>", "<vNF>10.00</vNF><vTotTrib>1.00</vTotTrib>"), 685, 1},
        {"tPag 99 com xPag", troca(base, "<tPag>01</tPag>", "<tPag>99</tPag><xPag>vale</xPag>"), 0, 1},
        {"tPag 99 sem xPag", troca(base, "<tPag>01</tPag>", "<tPag>99</tPag>"), 441, 1},
        {"tPag 01 com xPag", troca(base, "<tPag>01</tPag>", "<tPag>01</tPag><xPag>x</xPag>"), 442, 1},
        {"tPag 6", troca(base, "<tPag>01</tPag>", "<tPag>6</tPag>"), 436, 1},
        {"tBand 28", troca(base, "<vPag>10.00</vPag>", "<vPag>10.00</vPag><card><tBand>28</tBand></card>"), 443, 1},
        {"tBand 99", troca(base, "<vPag>10.00</vPag>", "<vPag>10.00</vPag><card><tBand>99</tBand></card>"), 0, 1},
    };
    // EXPECT does not stop the loop, so one run reports every failing row by name.
    for (const Caso& c : casos) EXPECT_EQ(c.codigo, verifica(c.xml, c.tipo)) << c.nome;

    // Switches rule 212 off, so the document dated one day ahead, refused in the table above, now
    // passes. It has to follow the loop, which still expects 212.
    parametro("VALIDAR_REJEICAO_212", "0");
    EXPECT_EQ(0u, verifica(troca(base, dhEmiEm(1715940000), dhEmiEm(1715940000 + 86400))));
}

TEST_F(PreValidacao, MensagensDaTabela) {
    NFCe nf(1);
    // A new builder already answers 999 with the generic text, before any input is given.
    EXPECT_EQ(999, nf.codigoErro());
    EXPECT_STREQ("Rejeição: Erro não catalogado", nf.mensagemErro());
    // The table has no stored length: a row whose codigo is 0 ends it.
    for (int i = 0; erros_xml_nfce[i].codigo; i++) {
        // Codes must rise strictly, which also rules out duplicates. The last real row is followed
        // by the 0 that ends the table, so it is compared with 1 << 30 instead.
        EXPECT_LT(erros_xml_nfce[i].codigo, erros_xml_nfce[i + 1].codigo ? erros_xml_nfce[i + 1].codigo : 1 << 30);
        // strlen counts bytes, so in UTF-8 an accented letter uses two of them.
        EXPECT_LT(strlen(erros_xml_nfce[i].mensagem), 200u);
    }
    // Without the flag a table lacking 607 would pass, because the comparison inside the loop
    // would never run.
    bool achou607 = false;
    for (int i = 0; erros_xml_nfce[i].codigo; i++)
        if (erros_xml_nfce[i].codigo == 607) {
            achou607 = true;
            // The comparison is exact, so the doubled prefix is part of the expected text.
            EXPECT_STREQ("Rejeição: Rejeição: Total do ISS difere do somatório dos itens", erros_xml_nfce[i].mensagem);
        }
    EXPECT_TRUE(achou607);
}

// The message names the field, the rule and the value the host wrote, after
// the authority's text; a code without a text of its own (451) still says why.
TEST_F(PreValidacao, MensagemNomeiaCampoEValor) {
    ambiente->congela(1715940000);
    registraEmpresa("11222333000182");
    const std::string base = troca(nfce(), "2024-05-17T10:00:00-03:00", dhEmiEm(1715940000));
    const std::string id = "NFe35240511222333000181650010000000011000000010";
    struct Caso {
        const char* nome;
        std::string xml;
        unsigned int codigo;
        // The whole message is compared, including the quoted input value and any position such as
        // "detPag 1". A change of wording in a rule has to be repeated here.
        const char* mensagem;
        int tipo;
    } casos[] = {
        {"id de 48", troca(base, id + "\"", id + "9\""), 236,
         "Rejeição: Chave de Acesso com dígito verificador inválido: a chave de acesso (Id) tem 45 caracteres e não 44: "
         "Id \"NFe352405112223330001816500100000000110000000109\"",
         1},
        {"serie 900", troca(base, "<serie>001</serie>", "<serie>900</serie>"), 266,
         "Rejeição: Série utilizada não permitida no Web Service (permitido 1 até 899): serie \"900\"", 1},
        {"nfe offline", troca(troca(base, "<mod>65</mod>", "<mod>55</mod>"), "<tpEmis>1</tpEmis>", "<tpEmis>9</tpEmis>"),
         451,
         "Rejeição: Emissão em contingência offline (tpEmis 9) só é permitida para a NFC-e (modelo 65): este documento é "
         "modelo 55 com tpEmis 9",
         11},
        {"cpf do destinatario", troca(base, "<det ", "<dest><CPF>52998224726</CPF></dest><det "), 237,
         "Rejeição: CPF do destinatário inválido: dest/CPF \"52998224726\" (dígitos verificadores)", 1},
        {"vProd", troca(base, "<vProd>10.00</vProd><vFrete>", "<vProd>11.00</vProd><vFrete>"), 564,
         "Rejeição: Total do Produto / Serviço difere do somatório dos itens: ICMSTot/vProd 11.00 difere da soma dos "
         "itens 10.00",
         1},
        {"tPag 6", troca(base, "<tPag>01</tPag>", "<tPag>6</tPag>"), 436,
         "Rejeição: Código do meio de pagamento inexistente: detPag 1: tPag \"6\"", 1},
        {"tBand 28", troca(base, "<vPag>10.00</vPag>", "<vPag>10.00</vPag><card><tBand>28</tBand></card>"), 443,
         "Rejeição: Código da bandeira de cartão de crédito e/ou débito inexistente: detPag 1: tBand \"28\"", 1},
    };
    for (const Caso& c : casos) {
        // verifica is not used because its builder is gone when it returns, and the message has to
        // be read from the same object that ran the rules.
        NFCe nf(c.tipo);
        std::string copia = c.xml;
        nf.entradaDados(&copia[0]);
        // ASSERT rather than EXPECT: after a failed build there is no document for the rules to
        // check.
        ASSERT_NE(nullptr, nf.documentoNFCe(1)) << c.nome;
        // Must run before the message is read, since the expected text describes the outcome of
        // this check.
        EXPECT_EQ(c.codigo, nf.verificaPreenchimento()) << c.nome;
        EXPECT_STREQ(c.mensagem, nf.mensagemErro()) << c.nome;
    }
}
