/*
 * Runs small print layouts through a ContextLayout and compares the ESC/POS bytes that come out,
 * including where lines wrap at 64 columns. The layout cases go through roda, which adds the
 * variables, sets the logo path, runs the layout with an optional XML and copies the output. One
 * table of cases is run under the current numeric locale and again under pt_BR. Other tests take
 * the variable and tag classes on their own, or check cursor position, limits on work and text
 * size, and bitmaps read from files the tests write.
 */
#include <gtest/gtest.h>

#include <locale.h>
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ambiente_teste.h"
#include "foundation/digitos.h"
#include "foundation/log.h"
#include "printing/context_layout.h"

namespace {

// The pointers are borrowed, so the strings behind them must live until roda returns: literals in
// the table, a local std::string in the column test.
struct Var {
    const char* nome;
    const char* tipo;
    const char* valor;
};

// Fixture whose directories hold the logo and bitmap files, so a test can place an image in base
// before it runs a layout.
class Layout : public TesteComDiretorio {
protected:
    // Pass ctx to ask for lines and columns after the run; without it the context is a local that
    // dies on return, and just the copied bytes remain.
    std::string roda(const std::string& layout, const char* xml = nullptr, std::vector<Var> vars = {},
                     ContextLayout* ctx = nullptr) {
        ContextLayout local;
        ContextLayout& c = ctx ? *ctx : local;
        for (const Var& v : vars) {
            // Once addVar returns 1 the variable belongs to the context, so it is not deleted
            // here. Variables go in before inicia because the layout reads them while it runs.
            VirtualVar* vv = new VirtualVar(v.nome);
            vv->setType(v.tipo);
            vv->set(v.valor);
            EXPECT_EQ(c.addVar(vv), 1);
        }
        c.configuraLogotipo((base + "logotipo.bmp").c_str());
        c.inicia(layout.c_str(), xml);
        unsigned long n = 0;
        unsigned char* s = c.saidaEscPos(&n);
        // Copied by length, since printer commands contain zero bytes that would end a C string. A
        // null output becomes an empty string, so a case expecting "" does not tell the two apart.
        return s ? std::string((const char*)s, n) : std::string();
    }
};

// A 1-bit BMP: rows bottom-up, palette 0 black; every pixel set to bit.
std::string bmp(int largura, int altura, int bit = 0) {
    // BMP rows are padded to a multiple of 4 bytes: 100 pixels give (131 / 32) * 4 = 16 bytes.
    int linha = ((largura + 31) / 32) * 4;
    int dados = linha * altura;
    // 62 bytes come before the dots: a 14-byte file header, a 40-byte info header and two palette
    // entries of 4 bytes. The zero fill already makes palette entry 0 black.
    std::string b(62 + (size_t)dados, '\0');
    auto put32 = [&](int off, uint32_t v) {
        for (int i = 0; i < 4; i++) b[(size_t)off + (size_t)i] = (char)((v >> (8 * i)) & 0xFF);
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, (uint32_t)b.size());
    put32(10, 62);
    put32(14, 40);
    put32(18, (uint32_t)largura);
    put32(22, (uint32_t)altura);
    // One plane and one bit per pixel; the high bytes of both fields stay zero.
    b[26] = 1;
    b[28] = 1;
    put32(58, 0x00FFFFFF);   // palette 1 white
    for (int i = 0; i < dados; i++) b[62 + (size_t)i] = bit ? (char)0xFF : 0;
    return b;
}

// Document shared by the table. The three det items carry different quantities, so a loop that
// failed to move on would show it. The ide fields feed slicing, decimals, a tab given as an entity
// and an escaped "<".
const std::string X = "<NFe><det nItem=\"1\"><prod><cProd>A1</cProd><qCom>1.5000</qCom><xProd>Item ção</xProd></prod></det>"
                      "<det nItem=\"2\"><prod><qCom>2</qCom></prod></det><det nItem=\"3\"><prod><qCom>3</qCom></prod></det>"
                      "<ide><cUF>35</cUF><v>ABCDEFG</v><z>0.5</z><ctl>a&#x9;b</ctl><lt>a &lt;b</lt></ide></NFe>";

// The default for vars lets a row without variables stop after the expected bytes.
struct Caso {
    const char* nome;
    std::string layout;
    std::string esperado;
    std::vector<Var> vars = {};
};

// 100 letters fill one line of 64 and leave 36 on the next.
std::string cem(char c) { return std::string(100, c); }

// Built on the first call and shared by both table tests. In code128_c, "12345" in set C becomes
// the pairs 12 and 34, bytes 0c 22, and the odd 5 is not sent; the length byte 04 counts "{C" and
// the two pairs. In the QR rows the length is the data plus 3: 4 characters give 07 00, 400 give
// 93 01 and 401 give 94 01.
const std::vector<Caso>& casos() {
    // Slices count characters from 0: index 2, size 3 of ABCDEFG is CDE, and "ção" is 3 characters
    // though 5 bytes. Right alignment names the column where the body ends: "ab", 6 blanks and
    // "xy" end at 10, and -1 means 63. In a text column 10 wide, "um dois tres" would need 12, so
    // it breaks after "dois". In sameline_quebra the final 2 shows that variable changes in the
    // body happen on both evaluations.
    static const std::vector<Caso> t = {
        {"texto", "abc", "abc"},
        {"palavra_vai_para_linha_seguinte", std::string(62, 'x') + "<hex></hex>word", std::string(62, 'x') + "\nword"},
        {"valor_cortado_na_coluna", std::string(62, 'x') + "<pValue>v</pValue>", std::string(62, 'x') + "word", {{"v", "", "word"}}},
        {"cem_letras", cem('a'), cem('a')},
        {"menor_solto", "a < b", "a < b"},
        {"fontbig_fechado", "</fontbig>", "\x1b\x21\x10"},
        {"center_ignora_corpo", "<center>xyz</center>", "\x1b\x61\x01"},
        {"cutter", "</cutter cut=\"half\"></cutter cut=\"full\">", std::string("\x1d\x56\x01\x1d\x56\x00", 6)},
        {"drawer_padrao", "</drawer>", std::string("\x1b\x70\x00\x01\x05", 5)},
        {"feed_padrao", "</feed>", std::string("\x1b\x64\x00", 3)},
        {"codeUTF8", "</codeUTF8>", std::string("\x1c\x28\x43\x02\x00\x30\x02", 7)},
        {"pagemodesize", "</pagemodesize horizontal=\"100\" vertical=\"100\">", "\x1b\x5c\x64\x64"},
        {"pagemodesetarea", "</pagemodesetarea xl=0 xh=0 yl=0 yh=0 dxl=225 dxh=0 dyl=134 dyh=1>",
         std::string("\x1b\x57\x00\x00\x00\x00\xe1\x00\x86\x01", 10)},
        {"fatia", "<pValue index=2 size=3>//ide/v</pValue>", "CDE"},
        {"fatia_alem_do_fim", "<pValue index=9>//ide/v</pValue>", ""},
        {"fatia_tamanho_zero", "<pValue size=0>//ide/v</pValue>", ""},
        {"fatia_utf8_inteira", "<pValue index=5 size=3>//det/prod/xProd</pValue>", "ção"},
        {"decimais", "<pValue decimals=2>//ide/z</pValue>", "0,50"},
        {"decimais_milhar", "<pValue decimals=2>v</pValue>", "1.234,50", {{"v", "", "1234.5"}}},
        {"controle_vira_espaco", "<pValue>//ide/ctl</pValue>", "a b"},
        {"valor_com_menor_inteiro", "<pValue>//ide/lt</pValue>", "a <b"},
        {"if_so_var", "<if var=\"v\">S</if><if var=\"w\">N</if><if var=\"falta\">N</if>", "S", {{"v", "", "1"}, {"w", "", ""}}},
        {"if_exist0", "<if var=\"falta\" exist=\"0\">S</if><if var=\"w\" exist=\"0\">N</if>", "S", {{"w", "", ""}}},
        {"if_nequal_ausente", "<if var=\"falta\" nequal=\"x\">N</if>", ""},
        {"if_ou", "<if var=\"falta\" exist=\"1\" var=\"v\" equal=\"1\">S</if>", "S", {{"v", "", "1"}}},
        {"if_float_zero", "<if var=\"f\" nequal=\"0.00\">N</if><if var=\"f\" nequal=\"0\">S</if>", "S", {{"f", "float", "0"}}},
        {"for_tres", "<for all=\"//det\">x</for><for all=\"//nada\">y</for>", "xxx"},
        // A body too long to keep read once is read again per item, same bytes.
        {"for_corpo_longo", "<for all=\"//det\">" + [] {
             std::string c;
             // 2100 pieces of 12 bytes make a body of 25200 bytes; each prints one "a", so three
             // items give 6300.
             for (int i = 0; i < 2100; i++) c += "a<hex></hex>";
             return c;
         }() + "</for>",
         std::string(6300, 'a')},
        {"for_qcom_do_item", "<for all=\"//det\"><pValue>//det/qCom</pValue>;</for>", "1.5000;2;3;"},
        {"uf", "<uf>35</uf><uf>3</uf><uf>99</uf><uf><pValue>//ide/cUF</pValue></uf>", "SPSP"},
        {"code128_c", "<code128 set=\"C\">12345</code128>",
         std::string("\x1d\x68\x2d\x1d\x48\x00\x1d\x77\x02\x1d\x6b\x49\x04\x7b\x43\x0c\x22", 17)},
        {"code128_alto_nada", "<code128>é</code128>", ""},
        {"code128_longo_nada", "<code128>" + std::string(254, '1') + "</code128>", ""},
        {"qrcode_1234", "<qrcode>1234</qrcode>",
         std::string("\x1d\x28\x6b\x03\x00\x31\x43\x03\x1d\x28\x6b\x03\x00\x31\x45\x30\x1d\x28\x6b\x07\x00\x31\x50\x30"
                     "1234\x1d\x28\x6b\x03\x00\x31\x51\x30", 36)},
        // Past 400 bytes a module size above 3 drops by one.
        {"qrcode_400_mantem_tamanho", "<qrcode size=\"4\">" + std::string(400, 'A') + "</qrcode>",
         std::string("\x1d\x28\x6b\x03\x00\x31\x43\x04\x1d\x28\x6b\x03\x00\x31\x45\x30\x1d\x28\x6b\x93\x01\x31\x50\x30", 24) +
             std::string(400, 'A') + std::string("\x1d\x28\x6b\x03\x00\x31\x51\x30", 8)},
        {"qrcode_401_reduz_tamanho", "<qrcode size=\"4\">" + std::string(401, 'A') + "</qrcode>",
         std::string("\x1d\x28\x6b\x03\x00\x31\x43\x03\x1d\x28\x6b\x03\x00\x31\x45\x30\x1d\x28\x6b\x94\x01\x31\x50\x30", 24) +
             std::string(401, 'A') + std::string("\x1d\x28\x6b\x03\x00\x31\x51\x30", 8)},
        {"qrcode_401_tamanho_3_fica", "<qrcode>" + std::string(401, 'A') + "</qrcode>",
         std::string("\x1d\x28\x6b\x03\x00\x31\x43\x03\x1d\x28\x6b\x03\x00\x31\x45\x30\x1d\x28\x6b\x94\x01\x31\x50\x30", 24) +
             std::string(401, 'A') + std::string("\x1d\x28\x6b\x03\x00\x31\x51\x30", 8)},
        {"qrcodemini", "<qrcodemini size=\"4\">ab</qrcodemini>", std::string("\x1d\x5a\x02\x1b\x5a\x02\x03\x04\x02\x00" "ab", 12)},
        {"replace", "<replace from=\"|\"><pValue>v</pValue></replace>", "a\nb", {{"v", "", "a|b"}}},
        // What the body printed is read back as text; only the layout's own
        // "to" runs as layout.
        {"replace_valor_com_etiquetas_e_texto", "<replace from=\"|\"><pValue>v</pValue></replace>",
         "a\n<hex>1b7000fafa</hex><b>", {{"v", "", "a|<hex>1b7000fafa</hex><b>"}}},
        {"replace_to_do_layout_roda", "<replace from=\"|\" to=\"</fontbold>\"><pValue>v</pValue>|</replace>",
         "<drawer>\x1b\x45\x01\x1b\x45\x01", {{"v", "", "<drawer>|"}}},
        {"hex", "<hex>1B40</hex><hex>1</hex><hex>zz41</hex>", std::string("\x1b\x40\x00\x41", 4)},
        {"var_int_add", "<var name=\"n\" type=\"int\" op=\"add\">1</var><var name=\"n\" op=\"add\">1</var>"
                        "<var name=\"n\" op=\"add\">1</var><var name=\"n\" op=\"print\"></var>", "3"},
        {"var_float", "<var name=\"f\" type=\"float\" op=\"set\">1.5</var><pValue>f</pValue>|"
                      "<var name=\"f\" op=\"print\">%1.2f</var>|<var name=\"f\" op=\"add\">0.25</var><pValue>f</pValue>",
         "1.50|1.50|1.75"},
        {"var_texto_sub", "<var name=\"t\" op=\"set\">abab</var><var name=\"t\" op=\"sub\">ab</var><pValue>t</pValue>", "ab"},
        {"print_formato_inteiro", "<var name=\"n\" type=\"int\" op=\"set\">7</var><var name=\"n\" op=\"print\">%09d</var>", "000000007"},
        {"print_formato_estranho", "<var name=\"n\" type=\"int\" op=\"set\">7</var><var name=\"n\" op=\"print\">%s%n%d</var>"
                                   "|<var name=\"n\" op=\"print\">%123d</var>|<var name=\"n\" op=\"print\">%f</var>", "7|7|7"},
        {"print_literal", "<var name=\"f\" type=\"float\" op=\"set\">2</var><var name=\"f\" op=\"print\">R$ %+8.3f %%</var>",
         "R$   +2.000 %"},
        {"np_aninhado", "<np>a<np>b</np>c</np>d", "d"},
        {"sameline_cabe", "ab<sameline>cd ef</sameline>", "abcd ef"},
        {"sameline_termina_no_fim_da_linha", std::string(60, 'x') + "<sameline>abcd</sameline>|", std::string(60, 'x') + "abcd|"},
        // A body that would break goes whole to the next line, evaluated again.
        {"sameline_quebra", "<var name=\"n\" type=\"int\" op=\"set\">0</var>" + std::string(60, 'x') + "<sameline><var name=\"n\" type=\"int\" op=\"add\">1</var>abc def"
                            "</sameline><var name=\"n\" op=\"print\"></var>",
         std::string(60, 'x') + "\nabc def2"},
        {"sameline_valor_quebra", std::string(62, 'x') + "<sameline><pValue>v</pValue></sameline>",
         std::string(62, 'x') + "\nword", {{"v", "", "word"}}},
        {"align_direita", "ab<align right=10>xy</align>", "ab      xy"},
        {"align_esquerda", "ab<align left=5>xy</align>", "ab   xy"},
        {"align_linha_zero", "ab<align right=10 line=0>xy</align>", "ab      xy"},
        {"align_pad_limitado", "<align right=900 line=4>x</align>", "    x"},
        // Columns counted from the line's end.
        {"align_direita_do_fim", "ab<align right=-1>xy</align>", "ab" + std::string(59, ' ') + "xy"},
        {"align_esquerda_do_fim", "<align left=-4>xy</align>", std::string(60, ' ') + "xy"},
        // A body never runs into the text before it nor is cut at the end:
        // after one blank when it fits there, else whole on the next line.
        {"align_passou_da_coluna", "abcdefghij<align right=10>xy</align>", "abcdefghij xy"},
        {"align_encostaria", "abcdefgh<align right=10>xy</align>", "abcdefgh xy"},
        {"align_ja_tem_branco", "abcdefghij <align right=10>xy</align>", "abcdefghij xy"},
        {"align_proxima_linha", std::string(60, 'x') + "<align right=10>abcdef</align>|",
         std::string(60, 'x') + "\n    abcdef|"},
        {"align_esquerda_passou", "abcdefg<align left=5>xy</align>", "abcdefg xy"},
        // A column of text wraps at its words, each line at its column.
        {"align_coluna_de_texto", "A1<align left=3 width=10><pValue>v</pValue></align>|",
         "A1 um dois\n   tres\n   quatro|", {{"v", "", "um dois tres quatro"}}},
        {"align_coluna_ate_o_fim", "<align left=60 width=-1><pValue>v</pValue></align>",
         std::string(60, ' ') + "ab\n" + std::string(60, ' ') + "cd",
         {{"v", "", "ab cd"}}},
        {"align_coluna_palavra_longa", "<align left=0 width=4><pValue>v</pValue></align>", "abcd\nef",
         {{"v", "", "abcdef"}}},
        // Words wrap at blanks; only a word longer than the line is cut.
        {"texto_quebra_no_branco", std::string(58, 'x') + " aaa bbb", std::string(58, 'x') + " aaa\nbbb"},
        {"valor_comeca_palavra_na_linha_seguinte", std::string(60, 'x') + " <pValue>v</pValue>",
         std::string(60, 'x') + " \nword", {{"v", "", "word"}}},
        {"valor_quebra_no_branco", std::string(60, 'x') + "<pValue>v</pValue>", std::string(60, 'x') + "ab\ncd",
         {{"v", "", "ab cd"}}},
        // Every character prints: as itself where the font has it, else as
        // its plain form; layout text and values alike.
        {"caracteres_valor", "<pValue>v</pValue>", "«a» - EUR ½ ¿¡ \"x\" ... ss oe Lódz",
         {{"v", "", "«a» – € ½ ¿¡ “x” … ß œ Łódź"}}},
        {"caracteres_layout", "€ – ‘a’", "EUR - 'a'"},
    };
    return t;
}

TEST_F(Layout, TabelaDeCasos) {
    // Each row gets a fresh context, so variables set by one case do not reach the next. EXPECT
    // lets the remaining rows run after a mismatch, and the row's name tells which one it was.
    for (const Caso& c : casos()) EXPECT_EQ(roda(c.layout, X.c_str(), c.vars), c.esperado) << c.nome;
}

// Numbers are read and printed without the host's locale.
TEST_F(Layout, TabelaDeCasosSobPtBR) {
    const char* anterior = setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because the string returned by setlocale may be overwritten by the next call
    // to it.
    std::string guardado = anterior ? anterior : "C";
    // A failed setlocale changes nothing, so skipping here leaves no locale to restore.
    if (!setlocale(LC_NUMERIC, "pt_BR.UTF-8")) GTEST_SKIP() << "locale pt_BR.UTF-8 ausente";
    // This locale has a decimal comma: plain strtod would stop "1.5" at the point and plain printf
    // would write "1,50", while var_float expects 1.50.
    for (const Caso& c : casos()) EXPECT_EQ(roda(c.layout, X.c_str(), c.vars), c.esperado) << c.nome;
    // The locale belongs to the whole process, so tests that run later would otherwise inherit it.
    setlocale(LC_NUMERIC, guardado.c_str());
}

TEST_F(Layout, PosicaoDeLinhasEColunas) {
    ContextLayout c;
    roda(cem('a'), nullptr, {}, &c);
    ASSERT_EQ(c.numLinhasSaida(), 2);
    unsigned long n = 0;
    EXPECT_NE(c.saidaEscPosLinha(1, &n), nullptr);
    EXPECT_EQ(n, 36u);
    EXPECT_EQ(c.saidaEscPosLinha(2, &n), nullptr);
    EXPECT_EQ(c.linha(), 1u);
    EXPECT_EQ(c.coluna(), 36u);

    ContextLayout d;
    EXPECT_EQ(roda("Item ção\nabc", nullptr, {}, &d), "Item ção\nabc");
    EXPECT_EQ(d.linha(), 1u);
    EXPECT_EQ(d.coluna(), 3u);

    // "º" and "–" are one character each: the line fills at 64, not earlier.
    ContextLayout e;
    std::string s;
    // 32 pairs are 64 characters but 160 bytes, so counting bytes would wrap too early. A line
    // that is exactly full already puts the cursor at column 0 of the next.
    for (int i = 0; i < 32; i++) s += "º–";
    roda("<pValue>v</pValue>", nullptr, {{"v", "", s.c_str()}}, &e);
    EXPECT_EQ(e.linha(), 1u);
    EXPECT_EQ(e.coluna(), 0u);

    // "uf" letters take two columns.
    ContextLayout f;
    roda("<uf>35</uf>", nullptr, {}, &f);
    EXPECT_EQ(f.coluna(), 2u);
}

TEST(VirtualVarTeste, RegrasDeVariaveis) {
    VirtualVar v("m");
    // Given an explicit length, set keeps the zero byte in the middle, and the size counts all 5
    // bytes.
    v.set("ab\0cd", 5);
    EXPECT_EQ(v.getTypeData(), 3u);
    EXPECT_EQ(v.getSizeData(), 5u);
    // get returns a block of its own, which the caller releases with free.
    char* g = v.get(nullptr);
    EXPECT_EQ(std::string(g, 6), std::string("ab\0cd\0", 6));   // an extra NUL, not counted
    free(g);
    VirtualVar i("i");
    i.setType("int");
    i.set("2147483647");
    i.add("10");
    EXPECT_EQ(toma(i.get(nullptr)), "2147483647");   // clamped, no overflow
    // An unknown type name is not an error: the type code becomes 0.
    i.setType("bogus");
    EXPECT_EQ(i.getTypeData(), 0u);
}

TEST(ContextLayoutTeste, AddVarRecusaDuplicado) {
    ContextLayout pai;
    EXPECT_EQ(pai.addVar(new VirtualVar("a")), 1);
    ContextLayout filho;
    // The child looks names up in its parent too, so "a" is a duplicate although the child has no
    // variables of its own. The parent is declared first and therefore outlives the child.
    filho.configuraPai(&pai);
    VirtualVar* dup = new VirtualVar("a");
    EXPECT_EQ(filho.addVar(dup), 0);   // stays the caller's
    delete dup;
    // Both contexts return the same object, not a copy.
    EXPECT_EQ(filho.getVar("a"), pai.getVar("a"));
}

TEST(LayoutParamTeste, Sintaxe) {
    LayoutParam t;
    // set returns how many bytes the tag took, here 12 for the opening and 5 for the closing, so
    // the caller can go on at "rest". An empty body is "" and not null.
    EXPECT_EQ(t.set("<if var=\"x\"></if>rest"), 17);
    EXPECT_STREQ(t.nome, "if");
    ASSERT_NE(t.corpo, nullptr);
    EXPECT_STREQ(t.corpo, "");
    EXPECT_STREQ(t.getAtr("var"), "x");
    EXPECT_EQ(t.set("</cutter cut=\"half\">"), 20);
    // A tag that closes itself has a null body. The same object held a body one call earlier, so
    // set also clears what the previous tag left.
    EXPECT_EQ(t.corpo, nullptr);
    // The closing tag is matched by depth: the first "</a>" closes the inner tag, and the whole
    // inner tag is the body.
    EXPECT_EQ(t.set("<a><a>x</a></a>"), 15);
    EXPECT_STREQ(t.corpo, "<a>x</a>");
    // 0 means no tag could be read.
    EXPECT_EQ(t.set("<abc"), 0);
    EXPECT_EQ(t.set("<pValue index=0 size=2>x</pValue>"), 33);
    EXPECT_STREQ(t.getAtr("size"), "2");
}

// Hostile layouts end quickly and bounded.
TEST_F(Layout, LimitesDeTrabalho) {
    // A sameline body can be evaluated a second time, so 40 levels that each did so would mean
    // 2^40 evaluations. The result may be "x" or nothing; what counts is that the run ends.
    std::string aninhado;
    for (int i = 0; i < 40; i++) aninhado += "<sameline>";
    aninhado += "x";
    for (int i = 0; i < 40; i++) aninhado += "</sameline>";
    EXPECT_LE(roda(aninhado).size(), 1u);
    std::string menores(200000, '<');
    EXPECT_EQ(roda(menores).size(), 200000u);
    // Each '<' fails only after reading to the end: the work stays bounded
    // and every byte is still printed (a line feed may wrap the rest).
    std::string r = roda(std::string(50000, '<') + " ");
    // Line feeds are subtracted because the final blank allows a wrap; 50000 signs and the blank
    // must remain.
    EXPECT_EQ(r.size() - (size_t)std::count(r.begin(), r.end(), '\n'), 50001u);
    std::string profundo;
    // None of the 5000 tags is closed. The output is ignored; the run just has to come back
    // without exhausting the stack.
    for (int i = 0; i < 5000; i++) profundo += "<if var=\"v\">";
    EXPECT_NO_FATAL_FAILURE(roda(profundo, nullptr, {{"v", "", "1"}}));
}

// A few hundred bytes that multiply themselves: nested replaces that turn
// every "a" into 16, and variables printed 16 times into the next one.
// Unbounded they cost seconds and hundreds of megabytes each; the rest past
// the bound is dropped, with one line in the log.
TEST_F(Layout, TextoQueSeMultiplicaTemLimite) {
    // Each of the 6 levels multiplies by 16, so 64 letters would become 64 * 16^6 = 2^30 bytes.
    std::string replaces = std::string(64, 'a');
    for (int i = 0; i < 6; i++) replaces = "<replace from=\"a\" to=\"aaaaaaaaaaaaaaaa\">" + replaces + "</replace>";
    auto imprime16 = [](char nome) {
        std::string s;
        for (int i = 0; i < 16; i++) s += std::string("<var name=\"") + nome + "\" op=\"print\"></var>";
        return s;
    };
    std::string variaveis = "<var name=\"a\" op=\"set\">" + std::string(1024, 'x') + "</var>";
    // Each variable prints the one before it 16 times, so they must be set in order from b to g.
    // From 1024 bytes in a, g would reach 1024 * 16^6 = 2^34.
    for (char n = 'b'; n <= 'g'; n++)
        variaveis += std::string("<var name=\"") + n + "\" op=\"set\">" + imprime16((char)(n - 1)) + "</var>";
    for (int i = 0; i < 4; i++) variaveis += imprime16('g');
    Logger.inicia();
    const std::string duplica = "<replace from=\"x\" to=\"xx\">" + variaveis + "</replace>";
    // The first layout repeats its replaces and the last adds a replace around all the variables,
    // so work still follows once the bound is reached; that must not add a second warning.
    for (const std::string& layout : {replaces + replaces, variaveis, variaveis + duplica}) {
        SCOPED_TRACE(layout.size());
        // The size of the log before the run marks where to start reading, so warnings from
        // earlier rounds are not counted.
        const size_t antes = lerArquivo(Logger.caminhoAtual()).size();
        const std::string saida = roda(layout + "FIM");
        EXPECT_LE(saida.size(), (size_t)ContextLayout::textoMaximo);
        EXPECT_EQ(saida.find("FIM"), std::string::npos);   // nothing runs past the bound
        // The log has to be flushed before the file is read, or the warning might not be there
        // yet.
        Logger.sincroniza();
        const std::string linhas = lerArquivo(Logger.caminhoAtual()).substr(antes);
        size_t vezes = 0;
        const std::string aviso = "texto acima do limite";
        for (size_t p = linhas.find(aviso); p != std::string::npos; p = linhas.find(aviso, p + 1)) vezes++;
        EXPECT_EQ(vezes, 1u) << linhas.substr(0, 2000);
    }
    // Below the bound the same tags print everything.
    EXPECT_EQ(roda("<replace from=\"a\" to=\"bb\"><replace from=\"c\" to=\"aa\">cc</replace></replace>"), "bbbbbbbb");
}

TEST_F(Layout, CabecalhoComLogoPequeno) {
    // Written to the path roda gives as the logo, and before the run, so the header finds it.
    escreverArquivo(base + "logotipo.bmp", bmp(100, 48));
    std::string s = roda("</codeUTF8><header>linha um</header>");
    std::string utf8("\x1c\x28\x43\x02\x00\x30\x02", 7);
    // The last zero byte is added on its own because a plain literal would end at it.
    std::string cab = std::string("\x1b\x40", 2) + utf8 + "\x1b\x21\x01\x1b\x33\x12\x1b\x61" + std::string(1, '\0');
    ASSERT_EQ(s.substr(0, 7 + cab.size()), utf8 + cab);   // UTF-8 selected again after ESC @
    // Two bands of 108 columns (100 rounded to 12 x 9); the text line beside the first.
    std::string banda = s.substr(7 + cab.size(), 329);
    EXPECT_EQ(banda.substr(0, 5), std::string("\x1b\x2a\x21\x6c\x00", 5));
    EXPECT_EQ((unsigned char)banda[5 + 3 * 99], 0xFF);
    EXPECT_EQ((unsigned char)banda[5 + 3 * 100], 0x00);   // rounding columns are blank
    EXPECT_EQ(s.substr(7 + cab.size() + 329, 8), "linha um");
    // After the text comes a single byte and then the second band, which stands alone because
    // there is just one line of text.
    EXPECT_EQ(s.size(), 7 + cab.size() + 329 + 8 + 1 + 329);
}

TEST_F(Layout, BitmapArquivoDentroDaBaseApenas) {
    escreverArquivo(base + "l.bmp", bmp(640, 24, 1));
    std::string s = roda("<bitmap file=\"$BASEDIR/l.bmp\"></bitmap>");
    // The 640 columns are cut to the 576 of the paper, so the band has 3 * 576 + 5 = 1733 bytes.
    // It starts at 11, after 2 and 9 bytes of commands.
    ASSERT_EQ(s.size(), 2u + 9 + (3 * 576 + 5) + 2);
    EXPECT_EQ(s.substr(11, 5), std::string("\x1b\x2a\x21\x40\x02", 5));
    escreverArquivo(raiz + "fora.bmp", bmp(8, 8));
    // The file exists and is a valid image, so the empty output comes from its place outside base.
    // The next line tries to leave base through "..".
    EXPECT_EQ(roda("<bitmap file=\"" + raiz + "fora.bmp\"></bitmap>"), "");
    EXPECT_EQ(roda("<bitmap file=\"$BASEDIR/../fora.bmp\"></bitmap>"), "");
}

TEST_F(Layout, BmpForjadoNaoGeraImagem) {
    // The three changes give a width of 0, a height of 0x7F000010 (over two thousand million rows)
    // and a height of -1. The plus sign turns each lambda into a plain function pointer, so the
    // list has a single type.
    for (auto ajusta : {+[](std::string& b) { b[18] = 0; }, +[](std::string& b) { b[25] = 0x7F; },
                        +[](std::string& b) { b[22] = (char)0xFF, b[23] = b[24] = b[25] = (char)0xFF; }}) {
        // A new image each round, so that one change at a time is tested.
        std::string b = bmp(16, 16);
        ajusta(b);
        EXPECT_EQ(converteBMPESCPOS((const unsigned char*)b.data(), (int)b.size(), 1), nullptr);
    }
}

}  // namespace
