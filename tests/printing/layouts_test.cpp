/*
 * Runs the receipt layouts over sample XML documents and checks the ESC/POS bytes that come out,
 * with no printer involved. A test loads a sample with dado, may edit it with troca, and hands it
 * to roda, which feeds a new ContextLayout and returns the raw output. Small parsers then read
 * those bytes: somenteTexto for the words, qrcodes and codigos128 for the codes, comandosPapel for
 * drawer and cuts. somenteTexto has to know the length of each command a layout sends, or argument
 * bytes leak into the text and the text checks go wrong. Many NFC-e cases live in a table run as a
 * parameterised suite; the other tests use the fixture directly.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ambiente_teste.h"
#include "printing/context_layout.h"
#include "printing/layouts/layouts.h"

namespace {

// One variable for the layout, kept as plain text until roda turns it into a VirtualVar. Text
// variables in these tests leave tipo empty, numeric flags use "int".
struct Var {
    std::string nome;
    std::string tipo;
    std::string valor;
};

// Reads a sample whole, in binary so that no byte is translated. The folder is relative to
// KOVRENA_TEST_SOURCE, or to the working directory when that is unset. A file that cannot be
// opened gives an empty string and no error here, so the failure shows up later, in troca or in
// the text checks.
std::string dado(const std::string& nome) {
    const char* fonte = getenv("KOVRENA_TEST_SOURCE");
    std::ifstream f(std::string(fonte ? fonte : ".") + "/tests/printing/dados/" + nome, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Replaces the first occurrence only, so a tag that repeats in the document needs enough context
// in de to hit the right one. A missing de is a test failure but not a stop: the XML comes back
// unedited and the test goes on. This catches a sample that changed under a test.
std::string troca(std::string xml, const std::string& de, const std::string& para) {
    size_t p = xml.find(de);
    EXPECT_NE(p, std::string::npos) << de;
    if (p != std::string::npos) xml.replace(p, de.size(), para);
    return xml;
}

// Output for the virtual-printer work: the build folder, never the source.
void grava(const std::string& nome, const std::string& bytes) {
#ifdef KOVRENA_DIR_SAIDAS_LAYOUT
    std::string dir = KOVRENA_DIR_SAIDAS_LAYOUT;
    // With an error_code the call does not throw when the folder cannot be made. The write then
    // simply fails and the test result is unaffected.
    std::error_code erro;
    std::filesystem::create_directories(dir, erro);
    std::ofstream(dir + "/" + nome + ".bin", std::ios::binary) << bytes;
#else
    (void)nome;
    (void)bytes;
#endif
}

// The printed text only: the ESC/POS commands the layouts use are skipped.
std::string somenteTexto(const std::string& b) {
    // Walks the bytes once, jumping over each command by its full length, counted from its first
    // byte. What is left keeps its line feeds and its UTF-8 bytes, so lengths taken from the
    // result are in bytes, not characters.
    std::string t;
    size_t i = 0;
    // Reading past the end gives 0, so a command cut short at the end of the output cannot index
    // outside the string.
    auto u = [&](size_t k) { return k < b.size() ? (unsigned char)b[k] : 0u; };
    while (i < b.size()) {
        unsigned char c = u(i);
        if (c == 0x1B) {
            // Lengths of the ESC commands; one not listed counts as three bytes, that is ESC, a
            // letter and one argument. The bit image (*) has a five-byte head and three bytes for
            // each column: 100 columns give 5 + 3 * 100 = 305 bytes to skip. A layout that starts
            // using a command of another length needs a branch here.
            unsigned char f = u(i + 1);
            if (f == '@' || f == '2' || f == 'L' || f == 0x0C || f == 'S') i += 2;
            else if (f == 'p') i += 5;
            else if (f == '\\') i += 4;
            else if (f == 'W') i += 10;
            else if (f == '*') i += 5 + 3 * (u(i + 3) + 256 * u(i + 4));
            else i += 3;
        } else if (c == 0x1D) {
            // For "(" the two bytes after the function letter hold the length of what follows, low
            // byte first. For "k" a single byte holds the barcode length, which is the form that
            // codigos128 reads too.
            unsigned char f = u(i + 1);
            if (f == '(') i += 5 + u(i + 3) + 256 * u(i + 4);
            else if (f == 'k') i += 4 + u(i + 3);
            else i += 3;
        } else if (c == 0x1C) {
            // Seven bytes is the length of the UTF-8 selection held in UTF8 below. An FS command
            // of another length would put this walk out of step.
            i += 7;
        } else {
            t += (char)c;
            i++;
        }
    }
    return t;
}

// Collects the data of each QR code in order of appearance. A QR code takes several GS ( k
// commands, for size, error correction, data and printing; only the one that stores the data
// carries '1' and 'P' after the length.
std::vector<std::string> qrcodes(const std::string& b) {
    std::vector<std::string> r;
    const std::string m("\x1d(k", 3);
    for (size_t p = b.find(m); p != std::string::npos; p = b.find(m, p + 1)) {
        if (p + 7 < b.size() && b[p + 5] == '1' && b[p + 6] == 'P') {
            // The stored length also counts the three bytes '1', 'P' and the one after them. A
            // text of 10 characters is sent with length 13, and 13 - 3 = 10 bytes are taken from p
            // + 8.
            size_t n = (unsigned char)b[p + 3] + 256u * (unsigned char)b[p + 4] - 3;
            r.push_back(b.substr(p + 8, n));
        }
    }
    return r;
}

// Collects the data of each CODE128 barcode. The length byte at p + 3 includes two bytes that
// choose the code set, so 22 digits are sent with length 24 and read from p + 6.
std::vector<std::string> codigos128(const std::string& b) {
    std::vector<std::string> r;
    const std::string m("\x1dkI", 3);
    for (size_t p = b.find(m); p != std::string::npos; p = b.find(m, p + 1))
        r.push_back(b.substr(p + 6, (unsigned char)b[p + 3] - 2));
    return r;
}

// Drawer and cuts in order: G drawer, P partial cut, F full cut.
std::string comandosPapel(const std::string& b) {
    // The loop stops two bytes short of the end because it looks at b[i + 2]. A cut at the very
    // end still counts, as its three bytes fit exactly. The result shows the order as well as the
    // number: "GF" is a drawer kick followed by a full cut.
    std::string r;
    for (size_t i = 0; i + 2 < b.size(); i++) {
        if (b[i] == 0x1B && b[i + 1] == 'p') r += 'G';
        if (b[i] == 0x1D && b[i + 1] == 'V') r += b[i + 2] == 1 ? 'P' : 'F';
    }
    return r;
}

// Selects UTF-8 on the printer. The length is given because the bytes include a zero, which would
// end a C string. The literal is split because "\x000" would be read as one hexadecimal escape and
// swallow the "0".
const std::string UTF8("\x1c(C\x02\x00" "0\x02", 7);

// Fixture for the layout tests. The base folder used for the logo path is inherited from
// TesteComDiretorio.
class Layouts : public TesteComDiretorio {
protected:
    // Prints one document with a context of its own, so nothing carries over from one run to the
    // next, even within a test. Variables and logo are set before inicia, which receives the
    // layout and the XML; the output is asked for last.
    std::string roda(const char* layout, const std::string& xml, const std::vector<Var>& vars = {}) {
        ContextLayout c;
        for (const Var& v : vars) {
            VirtualVar* vv = new VirtualVar(v.nome.c_str());
            vv->setType(v.tipo.c_str());
            vv->set(v.valor.c_str());
            // Each variable must be accepted with 1. A refused one fails the test here instead of
            // showing up later as a puzzling difference in the text.
            EXPECT_EQ(c.addVar(vv), 1);
        }
        c.configuraLogotipo((base + "logotipo.bmp").c_str());
        c.inicia(layout, xml.c_str());
        unsigned long n = 0;
        unsigned char* s = c.saidaEscPos(&n);
        // The copy is made by length, since commands such as ESC W contain zero bytes, and before
        // c is destroyed on return. A null result becomes an empty string, so the caller's text
        // checks fail rather than crash.
        return s ? std::string((const char*)s, n) : std::string();
    }
};

// The variables the print manager gives an NFC-e, with overrides.
std::vector<Var> varsNFCe(const std::vector<Var>& mudancas = {}) {
    std::vector<Var> v = {{"layoutImpressaoDanfeNfce", "int", "0"}, {"imprimeAcrescDescItens", "int", "0"},
                          {"layoutImpressaoPosQrcode", "int", "0"}, {"imprimeCPFDestMascarado", "int", "0"},
                          {"naoImprimeEnderecoDest", "int", "0"},   {"abrirGaveta", "int", "0"},
                          {"modoCorte", "", "full"},                {"msgVia", "", "Via consumidor"}};
    // An override replaces the default of the same name in place and a new name, such as
    // msgPromocional, goes at the end. The list therefore never holds a name twice, and addVar is
    // not asked to add one again.
    for (const Var& m : mudancas) {
        bool achou = false;
        for (Var& x : v)
            if (x.nome == m.nome) x = m, achou = true;
        if (!achou) v.push_back(m);
    }
    return v;
}

// One row of the NFC-e table: how to edit the sample, which variables to change, what must be
// printed and what must not. nome becomes both the test name and the output file name, so it has
// to be unique and made of letters, digits and underscores.
struct CasoNFCe {
    const char* nome;
    std::function<std::string(std::string)> xml;
    std::vector<Var> vars;
    std::vector<std::string> tem;
    std::vector<std::string> naoTem;
};

// The edit that changes nothing, for cases that differ only in their variables.
std::string igual(std::string x) { return x; }

// The table is built on the first call, so it is ready whenever the test framework asks for its
// size or names. The XML edits are stored as functions and run inside the test body, where a
// failed troca is charged to the right case.
const std::vector<CasoNFCe>& casosNFCe() {
    static const std::vector<CasoNFCe> t = {
        {"autorizada",
         igual,
         {},
         {"Padaria São João Ltda", "CNPJ 11.222.333/0001-81 IE 111222333444",
          "Documento Auxiliar da Nota Fiscal de Consumidor Eletronica",
          "Item Codigo   Descricao               Qtde   UN Vl Unit  Vl Tot", "Pão francês", "Café coado grande",
          "FORMA DE PAGAMENTO                                VALOR PAGO R$", "Consumidor - CPF 123.456.789-09",
          "José da Conceição", "Av Brasil, 5, Jardim, Campinas-SP",
          "NFC-e No. 000000123 Serie 001 Emissao 17/05/2024 10:20:30",
          "Protocolo de autorizacao: 135240000012345", "Data de autorizacao: 17/05/2024 10:20:35",
          "3524 0511 2223 3300 0181 6500 1000 0001 2310 0000 1230", "https://www.nfce.fazenda.sp.gov.br/consulta",
          "Obrigado\nVolte sempre"},
         {"HOMOLOGACAO", "CONTINGENCIA", "CONSUMIDOR NAO IDENTIFICADO", "***", "Desconto  -", "Acrescimos"}},
        {"cpf_mascarado", igual, {{"imprimeCPFDestMascarado", "int", "1"}}, {"Consumidor - CPF 123.***.***-09"},
         {"123.456.789-09"}},
        {"sem_destinatario",
         [](std::string x) {
             // Cuts out the whole recipient, closing tag included: 7 is the length of "</dest>".
             size_t a = x.find("<dest>"), b = x.find("</dest>");
             return x.erase(a, b + 7 - a);
         },
         {},
         {"\nCONSUMIDOR NAO IDENTIFICADO"},
         {"Consumidor -", "Av Brasil"}},
        {"cnpj_e_estrangeiro",
         [](std::string x) {
             // Both identifiers go in at once, since the layout prints a line for each one it
             // finds and the two expected texts are checked together.
             return troca(x, "<CPF>12345678909</CPF>", "<CNPJ>99888777000166</CNPJ><idEstrangeiro>X99</idEstrangeiro>");
         },
         {},
         {"Consumidor - CNPJ 99.888.777/0001-66", "Consumidor - ID X99"},
         {"Consumidor - CPF"}},
        {"homologacao", [](std::string x) { return troca(x, "<tpAmb>1</tpAmb>", "<tpAmb>2</tpAmb>"); }, {},
         {"NFC-e EMITIDA EM AMBIENTE DE HOMOLOGACAO\nSEM VALOR FISCAL"}, {}},
        {"contingencia", [](std::string x) { return troca(x, "<tpEmis>1</tpEmis>", "<tpEmis>9</tpEmis>"); }, {},
         {"EMITIDA EM CONTINGENCIA", "Pendente de autorizacao - Via consumidor"},
         {"Protocolo de autorizacao"}},
        {"sem_endereco_destinatario", igual, {{"naoImprimeEnderecoDest", "int", "1"}}, {"José da Conceição"},
         {"Av Brasil"}},
        {"sem_itens", igual, {{"layoutImpressaoDanfeNfce", "int", "1"}}, {"Qtde. total de itens " + std::string(41, ' ') + "2\n"},
         {"Pão francês", "Item Codigo"}},
        {"ajustes_por_item", igual, {{"imprimeAcrescDescItens", "int", "1"}}, {"Desconto  -0.50"}, {"Acrescimo"}},
        {"troco_zero", [](std::string x) { return troca(x, "<vTroco>5.00</vTroco>", "<vTroco>0.00</vTroco>"); },
         {}, {"Dinheiro"}, {"Troco"}},
        {"mensagem_sefaz",
         [](std::string x) {
             // The "|" in the message stands for a line break, as the expected text shows.
             return troca(x, "</xMotivo>", "</xMotivo><cMsg>200</cMsg><xMsg>Linha A|Linha B</xMsg>");
         },
         {},
         {"Linha A\nLinha B"},
         {}},
        {"mensagem_promocional", igual, {{"msgPromocional", "", "Leve 3 pague 2"}}, {"\nLeve 3 pague 2"}, {}},
        {"frete", [](std::string x) { return troca(x, "<vFrete>0.00</vFrete>", "<vFrete>2.00</vFrete>"); }, {},
         {"Acrescimos Frete R$"}, {"Acrescimos Seguro"}},
        // Every time at the issuer's offset: a receipt time the service
        // wrote in UTC, or in Brasilia's time for an issuer an hour west.
        {"autorizacao_em_utc",
         [](std::string x) {
             // 13:20:35 at +00:00 is 10:20:35 at -03:00, the offset of dhEmi, so the receipt must
             // show 10:20:35.
             return troca(x, "<dhRecbto>2024-05-17T10:20:35-03:00</dhRecbto>",
                          "<dhRecbto>2024-05-17T13:20:35+00:00</dhRecbto>");
         },
         {},
         {"Emissao 17/05/2024 10:20:30", "Data de autorizacao: 17/05/2024 10:20:35"},
         {"13:20:35"}},
        {"emitente_a_oeste",
         [](std::string x) {
             // Here the date moves too. 00:20:35 on the 17th at -03:00 is 23:20:35 on the 16th at
             // -04:00, five seconds after the issue time. Converting the hour but not the day
             // would fail.
             x = troca(x, "<dhEmi>2024-05-17T10:20:30-03:00</dhEmi>", "<dhEmi>2024-05-16T23:20:30-04:00</dhEmi>");
             return troca(x, "<dhRecbto>2024-05-17T10:20:35-03:00</dhRecbto>",
                          "<dhRecbto>2024-05-17T00:20:35-03:00</dhRecbto>");
         },
         {},
         {"Emissao 16/05/2024 23:20:30", "Data de autorizacao: 16/05/2024 23:20:35"},
         {"00:20:35"}},
    };
    return t;
}

// The parameter is an index into casosNFCe, not the row itself.
class NFCe64 : public Layouts, public ::testing::WithParamInterface<size_t> {};

// The output is saved before the checks, so the bytes of a failing case can still be examined. The
// failed presence checks print the whole text, because a missing string is usually a matter of
// spacing or a line break.
TEST_P(NFCe64, TextosPresentesEAusentes) {
    const CasoNFCe& c = casosNFCe()[GetParam()];
    std::string saida = roda(lNFCe_64col, c.xml(dado("nfce_autorizada.xml")), varsNFCe(c.vars));
    grava(std::string("nfce64_") + c.nome, saida);
    std::string t = somenteTexto(saida);
    for (const std::string& s : c.tem) EXPECT_NE(t.find(s), std::string::npos) << c.nome << ": " << s << "\n" << t;
    for (const std::string& s : c.naoTem) EXPECT_EQ(t.find(s), std::string::npos) << c.nome << ": " << s;
}

// Range leaves out its end, so the indexes run from 0 to size - 1 and a new row in the table
// becomes a test by itself.
INSTANTIATE_TEST_SUITE_P(Casos, NFCe64, ::testing::Range<size_t>(0, casosNFCe().size()),
                         [](const ::testing::TestParamInfo<size_t>& i) { return casosNFCe()[i.param].nome; });

// Measures from the start of each label to the line feed. These lines are plain ASCII, so bytes
// and columns agree and 63 bytes means that the value ends in column 63.
TEST_F(Layouts, NFCeValoresAlinhadosNaColuna63) {
    std::string t = somenteTexto(roda(lNFCe_64col, dado("nfce_autorizada.xml"), varsNFCe()));
    for (const char* linha : {"Valor total R$", "Valor a Pagar R$", "Descontos R$", "Troco ", "Dinheiro "}) {
        size_t p = t.find(linha);
        ASSERT_NE(p, std::string::npos) << linha;
        size_t fim = t.find('\n', p);
        EXPECT_EQ(fim - p, 63u) << linha << ": [" << t.substr(p, fim - p) << "]";
    }
    EXPECT_NE(t.find("2      002     Café coado grande      1.00   UN    5.00    5.00"), std::string::npos) << t;
}

TEST_F(Layouts, NFCeQrCodeDoDocumento) {
    std::vector<std::string> q = qrcodes(roda(lNFCe_64col, dado("nfce_autorizada.xml"), varsNFCe()));
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0], "https://www.nfce.fazenda.sp.gov.br/qrcode?p=35240511222333000181650010000001231000001230|2|1|1|"
                    "0A1B2C3D4E5F");
}

// UTF-8 selected again after the header, which resets the printer.
TEST_F(Layouts, UTF8DepoisDoCabecalho) {
    struct {
        const char* nome;
        const char* layout;
        std::string xml;
    } casos[] = {{"64", lNFCe_64col, dado("nfce_autorizada.xml")},
                 {"57", lNFCe_57col, dado("nfce_autorizada.xml")},
                 {"DE", layoutDE, dado("de_factura.xml")},
                 {"CFe", lCFe, dado("cfe_venda.xml")}};
    for (auto& c : casos) {
        std::string s = roda(c.layout, c.xml, varsNFCe());
        // The last reset is the one that counts: searching from there means that a selection made
        // before it does not satisfy the test.
        size_t reset = s.rfind("\x1b@");
        ASSERT_NE(reset, std::string::npos) << c.nome;
        EXPECT_NE(s.find(UTF8, reset), std::string::npos) << c.nome;
    }
}

// The height expected for the page areas, as the two bytes sent, low one first. 134 and 1 mean 134
// + 256 = 390 dots, 248 and 1 mean 504, 10 and 2 mean 522: more lines beside the QR code, a taller
// area.
struct CasoPagina {
    const char* nome;
    std::function<std::string(std::string)> xml;
    unsigned char dyl, dyh;
};

TEST_F(Layouts, NFCeQrCodeAoLadoEscolheAreaPelasLinhas) {
    auto semDest = [](std::string x) {
        size_t a = x.find("<dest>"), b = x.find("</dest>");
        return x.erase(a, b + 7 - a);
    };
    auto contingencia = [](std::string x) { return troca(x, "<tpEmis>1</tpEmis>", "<tpEmis>9</tpEmis>"); };
    CasoPagina casos[] = {{"sem_destinatario", semDest, 134, 1},
                          {"nome_e_endereco", igual, 248, 1},
                          {"nome_endereco_contingencia", contingencia, 10, 2}};
    for (const CasoPagina& c : casos) {
        std::string s = roda(lNFCe_64col, c.xml(dado("nfce_autorizada.xml")),
                             varsNFCe({{"layoutImpressaoPosQrcode", "int", "1"}}));
        grava(std::string("nfce64_pagina_") + c.nome, s);
        // ESC W takes x, y, width and height, two bytes each, low byte first. The QR area starts
        // at 0 and is 0xE1 = 225 dots wide. The text area starts at 0xF2 = 242 and is 0x0236 = 566
        // wide, so the two do not overlap. Both must have the same height.
        std::string qr = std::string("\x1bW\x00\x00\x00\x00\xe1\x00", 8) + (char)c.dyl + (char)c.dyh;
        std::string texto = std::string("\x1bW\xf2\x00\x00\x00\x36\x02", 8) + (char)c.dyl + (char)c.dyh;
        size_t pq = s.find(qr), pt = s.find(texto);
        ASSERT_NE(pq, std::string::npos) << c.nome;
        ASSERT_NE(pt, std::string::npos) << c.nome;
        EXPECT_LT(pq, pt);
        EXPECT_EQ(qrcodes(s).size(), 1u);
        // ESC L enters page mode, where the areas apply; ESC FF prints the page and ESC S goes
        // back to standard mode. Both areas have to be set between those points.
        size_t inicio = s.find(std::string("\x1bL\x1b\\\x64\x64", 6));
        size_t fim = s.find(std::string("\x1b\x0c\x1bS", 4));
        ASSERT_NE(inicio, std::string::npos);
        ASSERT_NE(fim, std::string::npos);
        EXPECT_TRUE(inicio < pq && pt < fim) << c.nome;
    }
}

TEST_F(Layouts, NFCeQrCodeAoLadoTextos) {
    std::string t = somenteTexto(
        roda(lNFCe_64col, troca(dado("nfce_autorizada.xml"), "<tpEmis>1</tpEmis>", "<tpEmis>9</tpEmis>"),
             varsNFCe({{"layoutImpressaoPosQrcode", "int", "1"}})));
    // The narrow area has its own wording: the address loses the district and breaks after the
    // "/", and the issue time moves to its own line without the word "Emissao". The block is
    // compared in one piece, so order and line breaks count.
    EXPECT_NE(t.find("Consumidor - CPF 123.456.789-09\nJosé da Conceição\nAv Brasil, 5/\nCampinas-SP\n"
                     "NFC-e No. 000000123 Serie 001\n17/05/2024 10:20:30\nEMITIDA EM CONTINGENCIA\n"
                     "Pendente de autorizacao\nVia consumidor\n\n\n"),
              std::string::npos)
        << t;
}

// esperado is written in the letters of comandosPapel, in order.
struct CasoPapel {
    const char* nome;
    std::vector<Var> vars;
    std::string esperado;
};

// Each extra text ends with a cut of its own, in the mode chosen by modoCorte. Texts 1 and 5 give
// three cuts, so the empty numbers between them neither stop the series nor add a cut.
TEST_F(Layouts, NFCeGavetaECortesSoQuandoPedidos) {
    const CasoPapel casos[] = {
        {"nada", {}, "F"},
        {"gaveta", {{"abrirGaveta", "int", "1"}}, "GF"},
        {"meio_corte", {{"modoCorte", "", "half"}}, "P"},
        {"texto2_meio_corte", {{"modoCorte", "", "half"}, {"documentoTexto2", "", "Via do caixa"}}, "PP"},
        {"dois_textos", {{"documentoTexto1", "", "T1"}, {"documentoTexto5", "", "T5"}}, "FFF"},
    };
    for (const CasoPapel& c : casos) {
        std::string s = roda(lNFCe_64col, dado("nfce_autorizada.xml"), varsNFCe(c.vars));
        EXPECT_EQ(comandosPapel(s), c.esperado) << c.nome;
        if (std::string(c.nome) == "gaveta") {
            // comandosPapel only shows that the drawer was kicked; this pins the pin number and
            // the pulse times as well.
            EXPECT_NE(s.find(std::string("\x1bp\x00\x0a\x05", 5)), std::string::npos);
        }
    }
    std::string s = roda(lNFCe_64col, dado("nfce_autorizada.xml"),
                         varsNFCe({{"modoCorte", "", "half"}, {"documentoTexto2", "", "Via do caixa"}}));
    // The first cut separates the receipt from the extra text and the last one comes after it, so
    // the text leaves as a separate slip.
    size_t corte1 = s.find("\x1dV\x01"), texto = s.find("Via do caixa"), corte2 = s.rfind("\x1dV\x01");
    EXPECT_TRUE(corte1 < texto && texto < corte2);
}

// The printer line still holds 64 characters, but this layout may use only the first 57. A long
// product name, a discount line and a store card payment are put in to strain that limit.
TEST_F(Layouts, NFCe57MantemItensTotaisEPagamentosEm57Colunas) {
    std::string nome = "Biscoito recheado de chocolate com avelã pacote família grande";
    std::string xml = troca(dado("nfce_autorizada.xml"), "Café coado grande", nome);
    xml = troca(xml, "<tPag>17</tPag>", "<tPag>05</tPag>");
    std::string saida = roda(lNFCe_57col, xml, varsNFCe({{"imprimeAcrescDescItens", "int", "1"}}));
    grava("nfce57", saida);
    std::string t = somenteTexto(saida);
    // Limits the check to the stretch from the item header to the consultation notice, where
    // items, totals and payments are.
    size_t de = t.find("Item"), ate = t.find("Consulte pela");
    ASSERT_NE(de, std::string::npos);
    ASSERT_NE(ate, std::string::npos);
    std::string corpo = t.substr(de, ate - de);
    EXPECT_NE(corpo.find("Pão francês"), std::string::npos);
    EXPECT_NE(corpo.find("Cartao da Loja"), std::string::npos);
    EXPECT_NE(corpo.find("Desconto  -0.50"), std::string::npos);
    // Lines as printed: each line feed, and every 64 characters, starts one.
    std::istringstream linhas(corpo);
    std::string l;
    int vistas = 0;
    while (std::getline(linhas, l)) {
        std::vector<std::string> partes;
        std::string atual;
        int col = 0;
        // Counts characters, not bytes: a 0xC3 byte and the one after it form one accented letter.
        // At 64 the printer would wrap, so a new part starts there.
        for (size_t i = 0; i < l.size(); i++) {
            atual += l[i];
            if ((unsigned char)l[i] == 0xC3 && i + 1 < l.size()) atual += l[++i];
            if (++col == 64) partes.push_back(atual), atual.clear(), col = 0;
        }
        partes.push_back(atual);
        for (std::string p : partes) {
            while (!p.empty() && p.back() == ' ') p.pop_back();
            // Trailing spaces were removed first, because the padding up to column 64 is allowed
            // and only visible characters must stay within 57. Each 0xC3 takes one off the byte
            // count.
            int chars = (int)p.size();
            for (size_t i = 0; i + 1 < p.size(); i++)
                if ((unsigned char)p[i] == 0xC3) chars--;
            EXPECT_LE(chars, 57) << "[" << p << "]";
            vistas++;
        }
    }
    // Without this, an empty or very short stretch would pass the loop with hardly a line
    // examined.
    EXPECT_GT(vistas, 10);
    // The label and its space take 17 columns, the gap 36 and the value 4: 17 + 36 + 4 = 57.
    EXPECT_NE(corpo.find("Valor a Pagar R$ " + std::string(36, ' ') + "6.00\n"), std::string::npos) << corpo;
    // The description starts at column 19, so 38 characters fit before column 57. Seven spaces
    // fill the line up to 64, and the rest of the name begins at the left edge of the next one.
    EXPECT_NE(corpo.find("Biscoito recheado de chocolate com ave       lã pacote família grande\n"), std::string::npos);
}

// Wording and breaks differ from the 64-column layout: there is no dash after "Consumidor", and
// the city and the issue time each get a line of their own.
TEST_F(Layouts, NFCe57Textos) {
    std::string t = somenteTexto(roda(lNFCe_57col, dado("nfce_autorizada.xml"), varsNFCe()));
    for (const char* s : {"                 Documento Auxiliar da\n          Nota Fiscal de Consumidor Eletronica\n",
                          "Consumidor CPF 123.456.789-09\nJosé da Conceição\nAv Brasil, 5, Jardim\nCampinas-SP\n",
                          "NFC-e No. 000000123 Serie 001\n Emissao 17/05/2024 10:20:30\n",
                          "Item Codigo        Descricao\n", "Padaria São João Ltda"})
        EXPECT_NE(t.find(s), std::string::npos) << s << "\n" << t;
}

TEST_F(Layouts, NFCe57TextoAdicionalEmFatias) {
    std::string longo(130, 'x');
    std::string t = somenteTexto(
        roda(lNFCe_57col, troca(dado("nfce_autorizada.xml"), "Obrigado|Volte sempre", longo), varsNFCe()));
    // 130 characters come out as slices of 57, 57 and 16. Seven spaces after each full slice
    // complete the 64-column line; no line feed is sent between slices.
    EXPECT_NE(t.find(std::string(57, 'x') + "       " + std::string(57, 'x') + "       " + std::string(16, 'x')),
              std::string::npos);
}

TEST_F(Layouts, CFeVenda) {
    std::string s = roda(lCFe, dado("cfe_venda.xml"));
    grava("cfe_venda", s);
    std::string t = somenteTexto(s);
    for (const char* x : {"Mercearia Ação\nMercearia Ação Ltda\nRua Um, 10 A Vila Nova-Santos-SP",
                          "CNPJ 11.222.333/0001-81 IE 111222333444", "Extrato No. 000123",
                          "CPF/CNPJ consumidor: 123.456.789-09\nRazao Social/Nome: Maria Antônia",
                          "Açúcar", "(0.90)", "Total R$", "SAT No. 000012345", "17/05/2024 - 10:20:30",
                          "3524 0511 2223 3300 0181 5900 0012 3450 0012 3456 7893", "OBSERVACOES DO CONTRIBUINTE\nTroca em 7 dias\nObrigado",
                          "Valor aproximado dos tributos deste cupom R$"})
        EXPECT_NE(t.find(x), std::string::npos) << x << "\n" << t;
    // Nothing to add or subtract: no subtotal line.
    for (const char* x : {"Subtotal", "Descontos", "Acrescimos", "Troco", "DADOS PARA ENTREGA"})
        EXPECT_EQ(t.find(x), std::string::npos) << x;
    size_t d = t.find("\nDinheiro "), c = t.find("\nCartao de Credito ");
    ASSERT_NE(d, std::string::npos);
    ASSERT_NE(c, std::string::npos);
    // 8 + 51 + 4 = 63 columns. The leading line feed in the search makes sure that the payment
    // line is measured, not another use of the word.
    EXPECT_EQ(t.substr(d + 1, 63), "Dinheiro" + std::string(51, ' ') + "5.00");
    // The 44-digit key is printed as two barcodes of 22 digits each, first half first.
    EXPECT_EQ(codigos128(s), (std::vector<std::string>{"3524051122233300018159", "0000123450001234567893"}));
    // The fields are joined by "|": the key, the date and time run together, the total, the
    // consumer's document and the signature.
    EXPECT_EQ(qrcodes(s), (std::vector<std::string>{"35240511222333000181590000123450001234567893|20240517102030|"
                                                    "9.00|12345678909|QXNzaW5hdHVyYUZpY3RpY2lh"}));
    // A sale kicks the drawer before the cut, even though no variable asked for it here.
    EXPECT_EQ(comandosPapel(s), "GF");
}

TEST_F(Layouts, CFeDescontoETrocoETextosExtras) {
    // Only the first vDesc equal to 0.00 is changed. A discount or a surcharge is what brings in
    // the subtotal line, which the plain sale above must not have.
    std::string xml = troca(dado("cfe_venda.xml"), "<vDesc>0.00</vDesc>", "<vDesc>0.50</vDesc>");
    xml = troca(xml, "<vTroco>0.00</vTroco>", "<vTroco>1.00</vTroco>");
    xml = troca(xml, "</dest>", "</dest><entrega><xLgr>Rua Dez</xLgr><nro>1</nro><xBairro>Gonzaga</xBairro>"
                                "<xMun>Santos</xMun><UF>SP</UF></entrega>");
    std::string s = roda(lCFe, xml, {{"documentoTexto1", "", "Comprovante TEF"}, {"msgPromocional", "", "Promoção!"}});
    grava("cfe_desconto", s);
    std::string t = somenteTexto(s);
    for (const char* x : {"Subtotal", "Descontos", "- 0.50", "Troco", "DADOS PARA ENTREGA\nEndereco: Rua Dez 1  Gonzaga Santos SP",
                          "\nPromoção!"})
        EXPECT_NE(t.find(x), std::string::npos) << x << "\n" << t;
    EXPECT_EQ(t.find("Acrescimos"), std::string::npos);
    // Drawer first, then a partial cut before the extra text, and the full cut only at the very
    // end.
    EXPECT_EQ(comandosPapel(s), "GPF");
    EXPECT_LT(s.find("\x1dV\x01"), s.find("Comprovante TEF"));
}

TEST_F(Layouts, CFeCancelamento) {
    std::string s = roda(lCFeCanc, dado("cfe_cancelamento.xml"));
    grava("cfe_cancelamento", s);
    std::string t = somenteTexto(s);
    for (const char* x : {"Extrato No. 000124\nCUPOM FISCAL ELETRONICO - SAT\nCANCELAMENTO",
                          "DADOS DO CUPOM FISCAL ELETRONICO CANCELADO\nCPF/CNPJ consumidor: 99.888.777/0001-66",
                          "DADOS DO CUPOM FISCAL ELETRONICO DE CANCELAMENTO"})
        EXPECT_NE(t.find(x), std::string::npos) << x << "\n" << t;
    // Two documents share this slip, the cancelled sale and the cancellation. Each brings one QR
    // code and two barcodes, hence 2 and 4.
    EXPECT_EQ(qrcodes(s).size(), 2u);
    EXPECT_EQ(codigos128(s).size(), 4u);
    // The drawer comes after the cut here, the reverse of a sale.
    EXPECT_EQ(comandosPapel(s), "FG");
}

TEST_F(Layouts, NFSeENotaOuRPS) {
    std::string nota = roda(lNFSe, dado("nfse.xml"));
    // Dropping the verification code is the only change: the same document then prints as an RPS,
    // with its own title and the notice below.
    std::string rps = roda(lNFSe, troca(dado("nfse.xml"), "<NFSeCodVerificacao>AB12CD34</NFSeCodVerificacao>", ""));
    grava("nfse", nota);
    grava("rps", rps);
    std::string tn = somenteTexto(nota), tr = somenteTexto(rps);
    // One text for two checks: it must be absent from the nota and complete, breaks included, in
    // the RPS.
    const char* aviso = "Este documento nao e valido como nota fiscal de servicos,\n"
                        "mas apenas como recibo provisorio de servico e devera\n"
                        "obrigatoriamente ser convertido em nota fiscal eletronica de\n"
                        "servico no prazo maximo de 5 dias, conforme decreto municipal.\n"
                        "Consulte a conversao deste documento em nota fiscal eletronica\n"
                        "de servico no site da prefeitura.\n";
    for (const char* x : {"Consultoria Exatidão ME", "CNPJ: 11.222.333/0001-81    IM: 998877",
                          "Nota Fiscal de Servicos Eletronica\nNFS-e\nData 17/05/2024\nNumero RPS/DPS 77 Serie RPS/DPS A\n"
                          "Numero NFS-e 4512\nCodigo de verificacao\nAB12CD34",
                          "CPF: 123.456.789-09\nJoão Tomador", "Local da prestacao", "CODIGO SERVICO: 17.01",
                          "Assessoria contábil mensal", "TOTAL SERVICO R$", "Servico prestado em maio"})
        EXPECT_NE(tn.find(x), std::string::npos) << x << "\n" << tn;
    EXPECT_EQ(tn.find(aviso), std::string::npos);
    EXPECT_EQ(tn.find("Deducoes"), std::string::npos);
    EXPECT_NE(tr.find("Recibo Provisorio de Servicos\nRPS\nData 17/05/2024\nRPS No. 77 Serie A"), std::string::npos)
        << tr;
    EXPECT_NE(tr.find(aviso), std::string::npos) << tr;
    size_t v = tn.find("Valor Total ");
    ASSERT_NE(v, std::string::npos);
    // 12 + 45 + 7 = 64, so the value ends on the last column of the line.
    EXPECT_EQ(tn.substr(v, 64), "Valor Total " + std::string(45, ' ') + "1000.00");
    EXPECT_EQ(comandosPapel(nota), "FG");
}

TEST_F(Layouts, DE) {
    std::string s = roda(layoutDE, dado("de_factura.xml"), {{"msgPromocional", "", "¡Gracias!"}});
    grava("de", s);
    std::string t = somenteTexto(s);
    // The values beside the labels start at column 26 counted in characters. "Fecha y hora de
    // emisión" has 23 letters and 3 spaces, "Inicio de Vigencia" 18 and 8; padding by bytes would
    // shift the lines with accents. Amounts use a dot for thousands and a comma for decimals.
    for (const char* x : {"RUC 80012345-6\nAlmacén Ñandutí S.A.\nAvda. España, 1234\nEdificio Uno\nCAPITAL\n"
                          "Ciudad ASUNCION\nSucursal Central\nTeléfono 021555123",
                          "Factura electrónica       001-002-0000123 AB",
                          "Fecha y hora de emisión   17/05/2024 10:20:30", "Inicio de Vigencia        15/01/2024",
                          "Chipá", "1.234,00", "6.234,00", "566,73",
                          "Consulte la validez de esa Factura electrónica con",
                          "https://ekuatia.set.gov.py/consultas/",
                          "0123 4567 8901 2345 6789 0123 4567 8901 2345 6789 0123\n", "Gracias\nVuelva pronto",
                          "¡Gracias!", "Condición de Venta        Contado", "Nombre del cliente        Juan Pérez"})
        EXPECT_NE(t.find(x), std::string::npos) << x << "\n" << t;
    EXPECT_EQ(t.find("valiudez"), std::string::npos);
    // Nothing above the issuer but the logo: no stray "." at the top.
    EXPECT_EQ(t.compare(0, 5, "\nRUC "), 0) << t;
    EXPECT_EQ(t.find("Documento de Identidad"), std::string::npos);
    // The address must reach the QR code with a plain "&" between its parameters.
    EXPECT_EQ(qrcodes(s), (std::vector<std::string>{"https://ekuatia.set.gov.py/consultas/qr?nVersion=150&Id="
                                                    "01234567890123456789012345678901234567890123&cHashQR=ab12"}));
    EXPECT_EQ(comandosPapel(s), "FG");
}

}  // namespace

namespace {

// A "<" or "&" in a document's value is a character of the text, never the
// start of a tag: the issuer and the products print whole, Brazilian and
// Paraguayan receipts alike, and the value sends no command.
TEST_F(Layouts, MenorEEComercialNosValoresImpressosInteiros) {
    // The same check for three layouts, each with the texts that must come out unbroken.
    struct Caso {
        const char* nome;
        const char* layout;
        std::string xml;
        std::vector<std::string> esperados;
    };
    // The values are written as entities, as XML requires, and expected as the characters they
    // stand for. The search strings include the tags, so that troca changes the intended field and
    // not another with the same words.
    std::vector<Caso> casos = {
        {"nfce", lNFCe_64col,
         troca(troca(dado("nfce_autorizada.xml"), "<xNome>Padaria São João Ltda</xNome>",
                     "<xNome>Padaria &lt;Sociedad&gt; &amp; Exemplo</xNome>"),
               "<xProd>Café coado grande</xProd>", "<xProd>Cafe &lt;Especial&gt;</xProd>"),
         {"Padaria <Sociedad> & Exemplo", "Cafe <Especial>"}},
        {"nfce57", lNFCe_57col,
         troca(dado("nfce_autorizada.xml"), "<xProd>Café coado grande</xProd>", "<xProd>A&lt;B &amp; C</xProd>"),
         {"A<B & C"}},
        {"de", layoutDE,
         troca(troca(dado("de_factura.xml"), "<dNomEmi>Almacén Ñandutí S.A.</dNomEmi>",
                     "<dNomEmi>Almacén &lt;Sur&gt; &amp; Cía</dNomEmi>"),
               "<dDesProSer>Chipá</dDesProSer>", "<dDesProSer>Chipá &lt;grande&gt;</dDesProSer>"),
         {"Almacén <Sur> & Cía", "Chipá <grande>"}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        std::string s = roda(c.layout, c.xml, {{"layoutImpressaoDanfeNfce", "int", "0"}});   // items listed
        std::string t = somenteTexto(s);
        for (const std::string& e : c.esperados) EXPECT_NE(t.find(e), std::string::npos) << e << "\n" << t;
        // An entity left as it was would mean that the value had been printed without decoding, or
        // escaped a second time.
        EXPECT_EQ(t.find("&lt;"), std::string::npos);
        EXPECT_EQ(t.find("&amp;"), std::string::npos);
    }
}

}  // namespace
