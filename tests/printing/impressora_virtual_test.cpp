#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ambiente_teste.h"
#include "foundation/log.h"
#include "impressora_virtual_suporte.h"
#include "printing/fonte_sans_serif.h"

namespace {

std::string B(const char* s, size_t n) { return std::string(s, n); }
const std::string UTF8 = B("\x1c(C\x02\x00" "0\x02", 7);
const std::string UM_BYTE = B("\x1c(C\x02\x00" "0\x01", 7);

// Glyph g drawn unscaled with its top row at (x, y): every dot as in the table.
::testing::AssertionResult glifoEm(const Imagem& im, int x, int y, int g) {
    for (int r = 0; r < 20; r++)
        for (int b = 0; b < 10; b++) {
            bool esperado = (TabelaSansSerif[20 * g + r] >> (b + 1)) & 1;
            if (im.CorPixel(x + b, y + r) != esperado)
                return ::testing::AssertionFailure() << "glyph " << g << " at (" << x << "," << y << "): dot (" << b << ","
                                                     << r << ")";
        }
    return ::testing::AssertionSuccess();
}

struct CasoGlifos {
    const char* nome;
    std::string bytes;
    int altura;                                // image rows, nothing squeezed
    std::vector<std::vector<int>> glifos;      // {x, y, glyph}
};

TEST(ImpressoraVirtual, TextoSimplesPorPosicao) {
    std::string linha49(49, 'H');
    const CasoGlifos casos[] = {
        {"abc", "ABC\n", 24, {{0, 0, 'A'}, {12, 0, 'B'}, {24, 0, 'C'}}},
        {"49_caracteres", linha49 + "\n", 48, {{564, 0, 'H'}, {0, 24, 'H'}}},
        {"tab", "x\tY\n", 24, {{0, 0, 'x'}, {96, 0, 'Y'}}},
        {"esc_desconhecido", "\x1b" "zAB\n", 24, {{0, 0, 'A'}, {12, 0, 'B'}}},
        {"dc2_e_cr", B("\x12\x01\x02\x03" "A\rB\n", 8), 24, {{0, 0, 'A'}, {12, 0, 'B'}}},
        {"utf8_e", UTF8 + "\xc3\xa9X\n", 24, {{0, 0, 0xE9}, {12, 0, 'X'}}},
        // A broken sequence loses its lead byte, not the byte after it.
        {"utf8_invalido", UTF8 + "\xc3(X\n", 24, {{0, 0, '('}, {12, 0, 'X'}}},
        // What the font has is drawn as itself, in one cell; what it has not
        // by the first letter of its plain form (EUR), never as a blank.
        {"utf8_tres_bytes", UTF8 + "\xe2\x82\xacX\n", 24, {{0, 0, 'E'}, {12, 0, 'X'}}},
        {"utf8_sinais", UTF8 + "\xc2\xab\xc2\xbb\xc2\xbf\xc2\xa1\xc2\xbd\xe2\x80\x93\xe2\x96\x80X\n", 24,
         {{0, 0, 0xAE}, {12, 0, 0xAF}, {24, 0, 0xA8}, {36, 0, 0xA1}, {48, 0, 0xAB}, {60, 0, '-'}, {72, 0, 0xDF},
          {84, 0, 'X'}}},
        {"utf8_solto", UTF8 + "\xa9X\n", 24, {{0, 0, '?'}, {12, 0, 'X'}}},
        {"utf8_e_volta", UTF8 + UM_BYTE + "\xc3\xa9X\n", 24, {{0, 0, 0xC3}, {12, 0, 0xA9}, {24, 0, 'X'}}},
        {"um_byte", "\xc3\xa9\n", 24, {{0, 0, 0xC3}, {12, 0, 0xA9}}},
        {"esc_arroba_zera", "\x1b!\x38\x1b@A\n", 24, {{0, 0, 'A'}}},
        {"esc_asterisco_invalido", "\x1b*\x05" "7\n", 24, {{0, 0, '*'}, {12, 0, '7'}}},
        {"gs_v0_fora_da_tabela", B("\x1dv0\x00" "A\n", 6), 24, {{0, 0, '0'}, {12, 0, 'A'}}},
    };
    for (const CasoGlifos& c : casos) {
        Imagem im = renderiza(c.bytes);
        ASSERT_TRUE(im.valida()) << c.nome;
        EXPECT_EQ(im.altura(), c.altura) << c.nome;
        for (const auto& g : c.glifos) EXPECT_TRUE(glifoEm(im, g[0], g[1], g[2])) << c.nome;
    }
}

TEST(ImpressoraVirtual, EstilosDesenhamPeloModeloDasBandas) {
    // Bold (and underline) text sits 4 dots lower than plain text.
    Imagem negrito = renderiza(B("\x1b" "E\x01" "A\x1b" "E\x00" "B\n", 9));
    EXPECT_TRUE(glifoEm(negrito, 12, 0, 'B'));
    EXPECT_EQ(negrito.primeiraPreta(0, 11), negrito.primeiraPreta(12, 23) + 4);
    // Bold widens each stroke one dot right: A's rightmost column gains a dot.
    Imagem simples = renderiza("A\n");
    auto colunaTemPonto = [](const Imagem& im, int x) {
        for (int y = 0; y < 24; y++)
            if (im.CorPixel(x, y)) return true;
        return false;
    };
    EXPECT_TRUE(colunaTemPonto(negrito, 9));
    EXPECT_FALSE(colunaTemPonto(simples, 9));

    // Double height: two bands, glyph row 5 (A's top) at line rows 20-21,
    // row 17 (its foot) at 44-45, twice as wide.
    Imagem alto = renderiza(B("\x1d!\x01" "A\n", 5));
    EXPECT_EQ(alto.altura(), 48);
    EXPECT_EQ(alto.primeiraPreta(), 20);
    EXPECT_EQ(alto.ultimaPreta(), 45);
    Imagem largo = renderiza(B("\x1d!\x70" "A\x1d!\x00" "B\n", 8));
    EXPECT_EQ(largo.altura(), 24);
    EXPECT_TRUE(glifoEm(largo, 96, 0, 'B')) << "GS ! 0x70: 8 x 12 dots per cell, one band";

    // ESC ! 0x38: bold, double width and height together; ESC ! 0 clears.
    Imagem tudo = renderiza(B("\x1b!\x38" "A\x1b!\x00" "B\n", 9));
    EXPECT_EQ(tudo.altura(), 48);
    EXPECT_GE(tudo.ultimaColunaPreta(0, 47), 20);
    EXPECT_LT(tudo.primeiraColunaPreta(24, 47), 24);
    EXPECT_NE(tudo.primeiraPreta(24, 40), -1) << "B in the bottom band";

    // Underline: "1" and 1 both draw micro-line 23 under the cell; 2 also 22.
    for (const std::string& sub : {std::string("\x1b-1"), B("\x1b-\x01", 3)}) {
        Imagem im = renderiza(sub + "AB\n");
        EXPECT_TRUE(im.CorPixel(0, 23) && im.CorPixel(23, 23) && !im.CorPixel(0, 22) && !im.CorPixel(24, 23));
    }
    Imagem duplo = renderiza(B("\x1b-\x02" "A\n", 5));
    EXPECT_TRUE(duplo.CorPixel(5, 22) && duplo.CorPixel(5, 23));
}

TEST(ImpressoraVirtual, Alinhamento) {
    // "1" and 1 centre alike; right alignment ends at the right edge.
    for (const std::string& a : {std::string("\x1b" "a1"), B("\x1b" "a\x01", 3)}) {
        Imagem im = renderiza(a + "AB\n");
        int esq = im.primeiraColunaPreta(), dir = im.ultimaColunaPreta();
        EXPECT_NEAR((esq + dir) / 2, 288, 12);
    }
    // Amount right-aligned after a label on the same line: it ends at the
    // right edge in the same band, not past it.
    Imagem total = renderiza(B("Total\x1b" "a\x02" "10,00\n", 13));
    EXPECT_EQ(total.altura(), 24);
    EXPECT_TRUE(glifoEm(total, 0, 0, 'T'));
    EXPECT_GE(total.ultimaColunaPreta(), 560);
    EXPECT_TRUE(glifoEm(total, 576 - 5 * 12 + 48, 0, '0'));
}

TEST(ImpressoraVirtual, AvancosEPoucoBranco) {
    // Any feed adds one band of 24 white rows.
    for (const std::string& f : {B("\x1b" "d\x05", 3), B("\x1b" "d\x00", 3), B("\x1b" "e\x03", 3)}) {
        Imagem im = renderiza("A\n" + f + "B\n");
        EXPECT_EQ(im.altura(), 72);
        EXPECT_TRUE(glifoEm(im, 0, 48, 'B'));
    }
    // A rule, a blank line, then an 8-dot image whose first six rows are
    // white: a run of 30 blank rows keeps 12.
    std::string s = B("\x1d-\n\x1b*\x01\x01\x00\x20\n", 10);
    Imagem inteira = renderiza(s, 1000);
    EXPECT_EQ(inteira.altura(), 49);
    EXPECT_EQ(inteira.primeiraPreta(), 0);
    EXPECT_TRUE(inteira.CorPixel(0, 31) && !inteira.CorPixel(0, 30));
    Imagem apertada = renderiza(s, 12);
    ASSERT_TRUE(apertada.valida());
    EXPECT_EQ(apertada.altura(), 49 - 18 - 3);   // 15 blank rows at the foot keep 12 too
    EXPECT_TRUE(apertada.CorPixel(0, 13) && !apertada.CorPixel(0, 12));

    Imagem vazia = renderiza("");
    EXPECT_EQ(vazia.bmp.size(), 62u);
    EXPECT_EQ(vazia.altura(), 0);
}

TEST(ImpressoraVirtual, ImagensDeBits) {
    Imagem bloco = renderiza(B("\x1b*\x21\x02\x00\xff\xff\xff\xff\xff\xff\n", 12));
    EXPECT_EQ(bloco.altura(), 24);
    for (int y = 0; y < 24; y++) EXPECT_TRUE(bloco.CorPixel(0, y) && bloco.CorPixel(1, y) && !bloco.CorPixel(2, y)) << y;
    // m = 32: double width.
    Imagem duplo = renderiza(B("\x1b*\x20\x01\x00\x80\x00\x01\n", 9));
    EXPECT_TRUE(duplo.CorPixel(0, 0) && duplo.CorPixel(1, 0) && duplo.CorPixel(1, 23) && !duplo.CorPixel(2, 0));
    EXPECT_TRUE(!duplo.CorPixel(0, 1));
}

TEST(ImpressoraVirtual, ComandoPartidoEntreChamadas) {
    // ESC @ as the last two bytes resets the format at the next call.
    reiniciaImpressoraVirtual();
    Imagem a = continua("\x1b!\x38" "A\n\x1b@");
    EXPECT_EQ(a.altura(), 48);
    Imagem b = continua("A\n");
    EXPECT_EQ(b.altura(), 24);
    EXPECT_TRUE(glifoEm(b, 0, 0, 'A'));
    // A bit image cut in the middle of its data.
    reiniciaImpressoraVirtual();
    Imagem c1 = continua(B("\x1b*\x21\x02\x00\xff\xff", 7));
    Imagem c2 = continua(B("\xff\xff\xff\xff\n", 5));
    EXPECT_TRUE(c2.CorPixel(1, 23));
}

TEST(ImpressoraVirtual, PaginaComDuasAreas) {
    std::string w0 = B("\x1bW\x00\x00\x00\x00\x10\x01\x00\x01", 10);
    std::string w1 = B("\x1bW\x2c\x01\x00\x00\x10\x01\x00\x01", 10);
    std::string w2 = B("\x1bW\x00\x00\x00\x00\x10\x00\x00\x01", 10);
    Imagem im = renderiza("\x1bLZZ" + w0 + "A\n" + w1 + "B\n" + w2 + "C\n\x1bS" + "D\n");
    ASSERT_TRUE(im.valida());
    EXPECT_EQ(im.altura(), 72);
    EXPECT_TRUE(glifoEm(im, 0, 0, 'A'));
    EXPECT_TRUE(glifoEm(im, 300, 0, 'B'));
    // A third ESC W only consumes its parameters: C is area 1's second line.
    EXPECT_TRUE(glifoEm(im, 300, 24, 'C'));
    EXPECT_TRUE(glifoEm(im, 0, 48, 'D'));
    // Nothing collected before the first area.
    for (int y = 0; y < 48; y++)
        for (int x = 12; x < 300; x++) ASSERT_FALSE(im.CorPixel(x, y)) << x << "," << y;

    // ESC S outside page mode does nothing; an area's lines pair up.
    Imagem fora = renderiza("\x1bSA\n");
    EXPECT_TRUE(glifoEm(fora, 0, 0, 'A'));
    Imagem linhas = renderiza("\x1bL" + w0 + "A\nC\n" + w1 + "B\n\x1bS\n");
    EXPECT_EQ(linhas.altura(), 72);
    EXPECT_TRUE(glifoEm(linhas, 0, 24, 'C'));
    EXPECT_TRUE(glifoEm(linhas, 300, 0, 'B'));

    // Each area is exactly its own bytes: without line ends, A and B still
    // share the first line and the page's closing command is not replayed.
    Imagem sem = renderiza("\x1bL" + w0 + "A" + w1 + "B\x1bS" + "D\n");
    EXPECT_EQ(sem.altura(), 48);
    EXPECT_TRUE(glifoEm(sem, 0, 0, 'A'));
    EXPECT_TRUE(glifoEm(sem, 300, 0, 'B'));
    EXPECT_TRUE(glifoEm(sem, 0, 24, 'D'));

    // A second ESC L while collecting starts the page over.
    Imagem l = renderiza("\x1bL" + w0 + "A\n\x1bL" + w1 + "B\n\x1bS" + "D\n");
    EXPECT_EQ(l.altura(), 48);
    EXPECT_TRUE(glifoEm(l, 300, 0, 'B'));
    EXPECT_TRUE(glifoEm(l, 0, 24, 'D'));
}

TEST(ImpressoraVirtual, PaginaCheiaImprimeOQueGuardou) {
    std::string w0 = B("\x1bW\x00\x00\x00\x00\x10\x01\x00\x01", 10);
    std::string linhas;
    for (int i = 0; i < 400; i++) linhas += "ABCDEFGHI\n";   // 4000 bytes
    Imagem im = renderiza("\x1bL" + w0 + linhas + "\x1bS" + "Z\n");
    ASSERT_TRUE(im.valida());
    // 3200-byte store: 318 whole lines and the start of one more fit.
    EXPECT_EQ(im.altura(), 24 * (319 + 1));
    EXPECT_TRUE(glifoEm(im, 0, 24 * 319, 'Z'));
}

TEST(ImpressoraVirtual, LinhaSmallFontComAcentoNaoQuebra) {
    // ESC M 1: 64 columns of 9 dots; an accented letter is one cell.
    std::string s = UTF8 + "\x1bM1" + std::string(62, 'a') + "\xc3\xa9" + "z\n";
    Imagem im = renderiza(s);
    EXPECT_EQ(im.altura(), 24);
    EXPECT_TRUE(glifoEm(im, 63 * 9, 0, 'z'));
}

TEST(ImpressoraVirtual, TetoDeLinhasNaoDaImagem) {
    std::string feeds(linhasMaximasImagem / 24 + 2, '\n');
    reiniciaImpressoraVirtual();
    inicializaImpressoraVirtual();
    unsigned long n = 77;
    unsigned char* b = criaImagemImpressa(feeds.data(), (int)feeds.size(), &n, 1000000);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(n, 0u);
    free(b);
    // The machine still works afterwards.
    Imagem depois = continua("A\n");
    EXPECT_TRUE(glifoEm(depois, 0, 0, 'A'));
}

TEST(ImpressoraVirtual, LinhaAbertaSaiNaPropriaImagem) {
    reiniciaImpressoraVirtual();
    Imagem a = continua("ABC");
    EXPECT_EQ(a.altura(), 24);
    EXPECT_TRUE(glifoEm(a, 24, 0, 'C'));
    Imagem b = continua("D\n");
    EXPECT_TRUE(glifoEm(b, 0, 0, 'D'));
    EXPECT_EQ(b.altura(), 24);
    EXPECT_LT(b.ultimaColunaPreta(), 12);
}

TEST(ImpressoraVirtual, TamanhoDosComandos) {
    struct {
        std::string bytes;
        size_t tamanho;
    } casos[] = {
        {"A", 1},
        {B("\x1b@", 2), 2},
        {B("\x1bp\x00\x19\xfa", 5), 5},
        {B("\x1bp\x00", 3), 3},
        {B("\x1dV\x00", 3), 3},
        {B("\x1dVA\x03", 4), 4},
        {B("\x1dV", 2), 2},
        {B("\x1b*\x21\x02\x00\x1b\x70\x00\x1d\x56\x00", 11), 11},
        {B("\x1b*\x21\x02\x00\x1b", 6), 6},
        {B("\x1b*\x05", 3), 2},
        {B("\x1d(k\x03\x00" "1Q0", 8), 8},
        {B("\x1d(k\xff\xff", 5), 5},
        {B("\x1dkI\x04{B12Z", 8), 8},
        {B("\x1dk\x02" "123\x00Z", 8), 7},
        {B("\x1c(C\x02\x00" "02", 7), 7},
        {B("\x12\x01\x02\x03", 4), 4},
        {B("\x1bW\x00\x00\x00\x00\x10\x01\x00\x01", 10), 10},
        {B("\x1dz", 2), 2},
    };
    for (const auto& c : casos)
        EXPECT_EQ(tamanhoComandoESCPOS((const unsigned char*)c.bytes.data(), c.bytes.size()), c.tamanho) << c.bytes;
}

}  // namespace

namespace {

class ImpressoraVirtualLog : public TesteComDiretorio {
protected:
    size_t conta(const std::string& log, const std::string& mensagem) {
        size_t n = 0;
        for (size_t p = log.find("|" + mensagem + "\r\n"); p != std::string::npos; p = log.find("|" + mensagem + "\r\n", p + 1)) n++;
        return n;
    }
};

// Each area replays only its own bytes: neither the next area's ESC W nor
// the closing ESC S runs again while the page prints.
TEST_F(ImpressoraVirtualLog, AreaNaoRepeteComandosDaPagina) {
    Logger.inicia();
    Logger.configuraNivel(3);
    std::string w0 = B("\x1bW\x00\x00\x00\x00\x10\x01\x00\x01", 10);
    std::string w1 = B("\x1bW\x2c\x01\x00\x00\x10\x01\x00\x01", 10);
    Imagem im = renderiza("\x1bL" + w0 + "A\n" + w1 + "B\n\x1bS" + "D\n");
    EXPECT_TRUE(glifoEm(im, 300, 0, 'B'));
    Logger.sincroniza();
    std::string log = lerArquivo(Logger.caminhoAtual());
    EXPECT_EQ(conta(log, "TrataESCAreaPagina"), 2u) << log;
    EXPECT_EQ(conta(log, "TrataESCFimModoPagina"), 1u);
    EXPECT_EQ(conta(log, "ArmazenaPagina ERRO"), 0u);
}

}  // namespace
