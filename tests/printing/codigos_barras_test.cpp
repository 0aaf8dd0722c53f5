#include <gtest/gtest.h>
#include <qrencode.h>

#include <fstream>
#include <string>
#include <vector>

#include "ambiente_teste.h"
#include "impressora_virtual_suporte.h"

namespace {

std::string B(const char* s, size_t n) { return std::string(s, n); }

// Barcodes and QR symbols read back by independent tools: zbarimg decodes
// the image, zint --dump gives the modules the standard asks for.
class CodigosBarras : public TesteComDiretorio {
protected:
    std::string png(const Imagem& im, const std::string& nome) {
        std::string bmp = raiz + nome + ".bmp", p = raiz + nome + ".png";
        std::ofstream(bmp, std::ios::binary) << im.bmp;
        executa("convert '" + bmp + "' -bordercolor white -border 40 '" + p + "' 2>/dev/null");
        return p;
    }
    std::string decodifica(const Imagem& im, const std::string& nome, const std::string& opcoes = "") {
        std::string s = executa("zbarimg --nodbus --raw -q " + opcoes + " '" + png(im, nome) + "' 2>/dev/null");
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }
};

// Modules of the symbol in row y, first bar to last bar, at w dots each.
std::string modulos(const Imagem& im, int y, int w) {
    int x0 = -1, x1 = -1;
    for (int x = 0; x < 576; x++)
        if (im.CorPixel(x, y)) {
            if (x0 < 0) x0 = x;
            x1 = x;
        }
    std::string m;
    if (x0 < 0) return m;
    for (int x = x0; x <= x1; x += w) m += im.CorPixel(x, y) ? '1' : '0';
    return m;
}

// zint's hexadecimal dump as a module string, padding dropped.
std::string zint(int tipo, const std::string& dados, size_t n) {
    std::string hex = executa("zint --dump -b " + std::to_string(tipo) + " -d '" + dados + "' 2>/dev/null");
    std::string bits;
    for (char c : hex) {
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0) continue;
        for (int k = 3; k >= 0; k--) bits += ((v >> k) & 1) ? '1' : '0';
    }
    return bits.substr(0, n);
}

struct CasoBarra {
    const char* nome;
    std::string comando;   // after GS h 48 GS w 2
    std::string texto;     // zbarimg
    int zintTipo;
    std::string zintDados;
};

TEST_F(CodigosBarras, LinearesLidosEIguaisAoPadrao) {
    std::string chave = "35240511222333000181650010000001231000001230";
    std::string chaveC = "{C";
    for (size_t i = 0; i < chave.size(); i += 2) chaveC += (char)(10 * (chave[i] - '0') + (chave[i + 1] - '0'));
    const CasoBarra casos[] = {
        {"c128_BAB12", B("\x1dkI\x06{BAB12", 10), "AB12", 20, "AB12"},
        {"c128_A12345678", B("\x1dkI\x0a{A12345678", 14), "12345678", 20, "12345678"},
        {"c128_B12345", B("\x1dkI\x07{B12345", 11), "12345", 20, "12345"},
        {"c128_chave_C", B("\x1dkI", 3) + (char)chaveC.size() + chaveC, chave, 20, chave},
        {"c128_chave_A", B("\x1dkI", 3) + (char)(chave.size() + 2) + "{A" + chave, chave, 20, chave},
        {"ean13_5901", B("\x1dk\x02" "590123412345\x00", 16), "5901234123457", 13, "590123412345"},
        {"ean13_4006", B("\x1dkC\x0c" "400638133393", 16), "4006381333931", 13, "400638133393"},
        {"ean13_zeros", B("\x1dk\x02" "000000000000\x00", 16), "0000000000000", 13, "000000000000"},
        {"ean13_recalcula", B("\x1dk\x02" "7891234567890\x00", 17), "7891234567895", 13, "789123456789"},
        {"itf_123", B("\x1dk\x05" "123\x00", 7), "0123", 3, "0123"},
        {"itf_12345678", B("\x1dkF\x08" "12345678", 12), "12345678", 3, "12345678"},
        {"itf_ignora_nao_digitos", B("\x1dkF\x0a" "12-345.678", 14), "12345678", 3, "12345678"},
    };
    for (const CasoBarra& c : casos) {
        Imagem im = renderiza(B("\x1dh\x30\x1dw\x02", 6) + c.comando + "\n");
        ASSERT_TRUE(im.valida()) << c.nome;
        EXPECT_EQ(decodifica(im, c.nome, "-Si25.min-length=2"), c.texto) << c.nome;
        std::string m = modulos(im, 10, 2);
        size_t n = m.size();
        if (c.zintTipo == 13) n = 95;
        EXPECT_EQ(m, zint(c.zintTipo, c.zintDados, n)) << c.nome;
    }
}

TEST_F(CodigosBarras, LargurasEAlturas) {
    // 40 symbols at GS w 6 on an empty line: one dot per module, all 442 drawn.
    Imagem c40 = renderiza(B("\x1dh\x18\x1dw\x06\x1dkI\x27{B", 12) + std::string(37, 'A') + "\n");
    EXPECT_EQ(c40.ultimaColunaPreta() - c40.primeiraColunaPreta() + 1, 442);
    EXPECT_EQ(decodifica(c40, "c40"), std::string(37, 'A'));
    // GS h 45: a full band and 21 bar rows in the second; GS h 48: two full
    // bands and an empty one.
    Imagem h45 = renderiza(B("\x1dh\x2d\x1dkI\x06{BAB12", 13));
    EXPECT_EQ(h45.altura(), 48);
    EXPECT_EQ(h45.ultimaPreta(), 44);
    Imagem h48 = renderiza(B("\x1dh\x30\x1dkI\x06{BAB12", 13));
    EXPECT_EQ(h48.altura(), 72);
    EXPECT_EQ(h48.ultimaPreta(), 47);
    // 50 ITF digits do not fit at 3 dots a module: drawn at 1, inside the line.
    std::string d50;
    for (int i = 0; i < 50; i++) d50 += (char)('0' + i % 10);
    Imagem itf = renderiza(B("\x1dkF\x32", 4) + d50 + "\n");
    EXPECT_EQ(decodifica(itf, "itf50"), d50);
    EXPECT_LT(itf.ultimaColunaPreta(), 576);
    EXPECT_EQ(itf.ultimaColunaPreta() - itf.primeiraColunaPreta() + 1, 459);
}

TEST_F(CodigosBarras, TextoLegivelETiposRecusados) {
    // Human-readable text below: bars of 24 rows, the empty band that
    // follows a height of whole bands, then the text band.
    Imagem abaixo = renderiza(B("\x1dH\x02\x1dh\x18\x1dkI\x06{BAB12", 16));
    EXPECT_EQ(abaixo.altura(), 72);
    EXPECT_TRUE(abaixo.linhaBranca(30));
    EXPECT_NE(abaixo.primeiraPreta(0, 575), -1);
    EXPECT_GE(abaixo.ultimaPreta(), 48);
    // GS H 5 leaves it as it was (none).
    Imagem h5 = renderiza(B("\x1dH\x05\x1dh\x18\x1dkI\x06{BAB12", 16));
    EXPECT_EQ(h5.altura(), 48);
    EXPECT_EQ(h5.ultimaPreta(), 23);
    // A kind that is not drawn consumes its data.
    Imagem tipo = renderiza(B("\x1dkK\x03" "ABC" "D\n", 9));
    EXPECT_EQ(tipo.altura(), 24);
    EXPECT_EQ(tipo.ultimaColunaPreta(), tipo.ultimaColunaPreta(0, 23));
    // Function B of length 0 ends the command; the next byte is text.
    Imagem zero = renderiza(B("\x1dkI\x00" "A\n", 6));
    EXPECT_EQ(zero.altura(), 24);
    EXPECT_LT(zero.ultimaColunaPreta(), 12);
    // Set C values above 102 and set B bytes from 207 are skipped.
    Imagem c = renderiza(B("\x1dh\x30\x1dw\x02\x1dkI\x06{C\x0c\xc8\x22\x38\n", 17));
    EXPECT_EQ(decodifica(c, "c_invalido"), "123456");
    Imagem b = renderiza(B("\x1dh\x30\x1dw\x02\x1dkI\x06{BA\xd0" "B\xcc\n", 17));
    EXPECT_EQ(decodifica(b, "b_invalido"), "AB");
}

std::string qr(const std::string& dados, const std::string& antes = "") {
    std::string s = antes;
    size_t l = dados.size() + 3;
    s += B("\x1d(k", 3) + (char)(l & 0xFF) + (char)(l >> 8) + "1P0" + dados;
    s += B("\x1d(k\x03\x00" "1Q0\n", 9);
    return s;
}

TEST_F(CodigosBarras, QrCodesLidos) {
    std::string endereco = "https://www.nfce.fazenda.sp.gov.br/qrcode?p=35240511222333000181650010000001231000001230|2|1|1|";
    while (endereco.size() < 150) endereco += "0A1B2C3D4E5F";
    endereco.resize(150);
    std::string grande;
    for (int i = 0; i < 512; i++) grande += (char)('A' + i % 26);
    struct {
        const char* nome;
        std::string bytes;
        std::string texto;
    } casos[] = {
        {"endereco", qr(endereco), endereco},
        {"512_bytes", qr(grande, B("\x1d(k\x03\x00" "1C\x03", 8)), grande},
        {"nivel_H", qr("NIVEL H", B("\x1d(k\x03\x00" "1E3", 8)), "NIVEL H"},
        {"apos_modelo", qr("MODELO", B("\x1d(k\x04\x00" "1A2\x00", 9)), "MODELO"},
        {"alem_de_512", qr(grande + "XYZ", B("\x1d(k\x03\x00" "1C\x03", 8)), grande},
    };
    for (const auto& c : casos) {
        Imagem im = renderiza(c.bytes);
        ASSERT_TRUE(im.valida()) << c.nome;
        EXPECT_EQ(decodifica(im, c.nome), c.texto) << c.nome;
    }
}

// Width in modules of the symbol libqrencode makes for the data at a level.
int modulosQr(const std::string& dados, QRecLevel nivel) {
    QRcode* q = QRcode_encodeData((int)dados.size(), (const unsigned char*)dados.data(), 0, nivel);
    int w = q ? q->width : 0;
    QRcode_free(q);
    return w;
}

TEST_F(CodigosBarras, QrNivelTamanhoEAlinhamento) {
    std::string dados(100, 'x');
    struct {
        const char* comando;
        QRecLevel nivel;
    } niveis[] = {{"1E3", QR_ECLEVEL_H}, {"1E9", QR_ECLEVEL_H}, {"1E/", QR_ECLEVEL_L}, {"1E1", QR_ECLEVEL_M}};
    for (const auto& n : niveis) {
        Imagem im = renderiza(qr(dados, B("\x1d(k\x03\x00", 5) + n.comando + B("\x1d(k\x03\x00" "1C\x02", 8)));
        int largura = im.ultimaColunaPreta() - im.primeiraColunaPreta() + 1;
        EXPECT_EQ(largura, 2 * modulosQr(dados, n.nivel)) << n.comando;
    }
    // 25 modules at size 4 on an empty line: 100 x 100 dots over five bands,
    // centred band by band when ESC a 1 is in force.
    std::string v2(20, 'q');
    ASSERT_EQ(modulosQr(v2, QR_ECLEVEL_L), 25);
    Imagem centro = renderiza(qr(v2, B("\x1b" "a\x01\x1d(k\x03\x00" "1C\x04\x1d(k\x03\x00" "1E0", 19)));
    EXPECT_EQ(centro.altura(), 120);
    EXPECT_EQ(centro.primeiraPreta(), 0);
    EXPECT_EQ(centro.ultimaPreta(), 99);
    EXPECT_EQ(centro.primeiraColunaPreta(), 232);   // 238 rounded down to whole bytes
    EXPECT_EQ(centro.ultimaColunaPreta(), 331);
    EXPECT_EQ(decodifica(centro, "centro"), v2);
    // Right alignment: moved by the whole bytes of 476.
    Imagem direita = renderiza(qr(v2, B("\x1b" "a\x02\x1d(k\x03\x00" "1C\x04", 11)));
    EXPECT_EQ(direita.primeiraColunaPreta(), 472);
    EXPECT_EQ(direita.ultimaColunaPreta(), 571);
    EXPECT_EQ(decodifica(direita, "direita"), v2);
    // Printing with nothing stored ends and draws nothing.
    Imagem vazio = renderiza(B("\x1d(k\x03\x00" "1Q0" "A\n", 10));
    EXPECT_EQ(vazio.altura(), 24);
    EXPECT_LT(vazio.ultimaColunaPreta(), 12);
}

}  // namespace
