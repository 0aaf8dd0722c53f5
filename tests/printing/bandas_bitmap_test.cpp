// Receipt bitmaps as 24-dot bands and raster blocks.
#include <gtest/gtest.h>

#include "printing/bandas_bitmap.h"
#include "suporte_impressora.h"

namespace {

// A "w" entry is one write of that many bytes and a "p" entry a pause. The "a" entries are not
// writes and take no place in escritas, so escritas[3] below is the second w1733 although it is
// the fifth event.
typedef std::vector<std::string> Eventos;

// A band is 5 command bytes plus 3 bytes for each of the 576 columns, 1733 in all. Row r of a band
// lies in byte r / 8 of its column, at bit 7 - r % 8: image row 29 is row 5 of the second band, so
// byte 0 with bit 2 set, 0x04.
TEST(BandasBitmap, Bandas576x30DuasDe1733Bytes) {
    // Dots at (1,0), (2,23), (0,24) and (575,29).
    Bytes bmp = criaBMP(576, 30, [](uint32_t x, uint32_t y) {
        return (x == 1 && y == 0) || (x == 2 && y == 23) || (x == 0 && y == 24) || (x == 575 && y == 29);
    });
    SaidaGravada s;
    // Starting at 1 keeps the mode switch out of the prologue, which is then 5 bytes long; the
    // next test starts at 0 and gets 9.
    int protocolo = 1;
    ASSERT_EQ(enviaBandas(bmp.data(), bmp.size(), 1, BITMAP_BEMATECH, s, true, &protocolo), 1);
    EXPECT_EQ(s.eventos, (Eventos{"w5", "w1733", "w3", "aconverteBitMapEscPos,10,20", "w1733", "w3",
                                  "aconverteBitMapEscPos,10,20", "w8"}));
    const Bytes& b1 = s.escritas[1];
    const Bytes& b2 = s.escritas[3];
    EXPECT_EQ(hex(Bytes(b1.begin(), b1.begin() + 5)), "1b 2a 21 40 02");
    EXPECT_EQ(b1[5 + 3 * 1 + 0], 0x80);   // column 1, rows 0-7, top row in bit 7
    EXPECT_EQ(b1[5 + 3 * 2 + 2], 0x01);   // column 2, rows 16-23
    EXPECT_EQ(b2[5 + 0], 0x80);           // row 24 opens the second band
    EXPECT_EQ(b2[5 + 3 * 575], 0x04);     // row 29
    int pontos = 0;
    for (size_t i = 5; i < b2.size(); i++) pontos += __builtin_popcount(b2[i]);
    EXPECT_EQ(pontos, 2);   // rows 30-47 lie outside the image: blank
    EXPECT_EQ(hex(s.escritas[0]), "1b 40 1b 33 12");
    EXPECT_EQ(hex(s.escritas[2]), "1b 4a 00");
    EXPECT_EQ(hex(s.escritas.back()), "1b 33 1e 0a 0a 0a 0a 0a");
}

// The int is both input and result: at 0 the bytes 1d f9 20 31 go between the reset and the line
// spacing, and the variable comes back as 1.
TEST(BandasBitmap, BematechVoltaAoEscPosNoPrologo) {
    Bytes bmp = criaBMP(8, 1, [](uint32_t, uint32_t) { return false; });
    SaidaGravada s;
    int protocolo = 0;
    enviaBandas(bmp.data(), bmp.size(), 1, BITMAP_BEMATECH, s, false, &protocolo);
    EXPECT_EQ(hex(s.escritas[0]), "1b 40 1d f9 20 31 1b 33 12");
    EXPECT_EQ(protocolo, 1);
}

// At most 500 rows go in one block, so 1200 rows make 500, 500 and 200. A row is 576 / 8 = 72
// bytes, and with the 17 header bytes the blocks come to 36017, 36017 and 14417.
TEST(BandasBitmap, RasterGenericaBlocos500_500_200) {
    Bytes bmp = criaBMP(576, 1200, [](uint32_t x, uint32_t y) { return (x == 0 && y == 0) || (x == 8 && y == 500); });
    SaidaGravada s;
    ASSERT_EQ(enviaRaster(bmp.data(), bmp.size(), 1, BITMAP_GENERICA, s), 1);
    EXPECT_EQ(s.eventos, (Eventos{"w5", "w36017", "p100", "w7", "p100", "w36017", "p100", "w7", "p100", "w14417", "p100",
                                  "w7", "p100", "w2"}));
    // The length field aa 8c 00 00 is 36010: 36000 bytes of dots plus the 10 parameter bytes that
    // follow it. The last four bytes are width 576 and height 500, low byte first.
    EXPECT_EQ(hex(Bytes(s.escritas[1].begin(), s.escritas[1].begin() + 17)),
              "1d 38 4c aa 8c 00 00 30 70 30 01 01 31 40 02 f4 01");
    EXPECT_EQ(s.escritas[1][17], 0x80);       // top row first, 1 = printed
    EXPECT_EQ(s.escritas[1][18], 0x00);
    EXPECT_EQ(s.escritas[3][17 + 1], 0x80);   // row 500 opens the second block
    EXPECT_EQ(hex(Bytes(s.escritas[5].begin() + 13, s.escritas[5].begin() + 17)), "40 02 c8 00");
    EXPECT_EQ(hex(s.escritas[2]), "1d 28 4c 02 00 30 32");
    EXPECT_EQ(hex(s.escritas.back()), "1b 32");
}

TEST(BandasBitmap, LarguraForaDeMultiploDe8) {
    Bytes bmp = criaBMP(10, 1, [](uint32_t, uint32_t) { return true; });
    SaidaGravada s;
    ASSERT_EQ(enviaRaster(bmp.data(), bmp.size(), 1, BITMAP_GENERICA, s), 1);
    // Two bytes a row; the six bits past the width stay blank.
    EXPECT_EQ(hex(Bytes(s.escritas[1].begin() + 13, s.escritas[1].end())), "0a 00 01 00 ff c0");
    // With 16 as the third argument the declared width goes from 10 up to 16, while the dot bytes
    // stay the same.
    SaidaGravada m;
    ASSERT_EQ(enviaRaster(bmp.data(), bmp.size(), 16, BITMAP_GENERICA, m), 1);
    EXPECT_EQ(hex(Bytes(m.escritas[1].begin() + 13, m.escritas[1].end())), "10 00 01 00 ff c0");
}

// Each maker's prologue, separators, pauses and epilogue.
TEST(BandasBitmap, SequenciaPorFabricante) {
    // One blank band of 24 rows and one raster of 10 rows are enough to see each sequence whole.
    // The raster write is 720 bytes of dots plus a header of 17 bytes, or of 7 for Daruma.
    Bytes bmp24 = criaBMP(576, 24, [](uint32_t, uint32_t) { return false; });
    Bytes bmp10 = criaBMP(576, 10, [](uint32_t, uint32_t) { return false; });
    struct {
        FabricanteBitmap f;
        bool bandas;
        Eventos esperado;
    } casos[] = {
        {BITMAP_DIMEP, true, {"w5", "w1733", "p10", "w3", "p10", "w3", "p100", "w6", "p100"}},
        {BITMAP_ELGIN, true, {"w5", "w1733", "w3"}},
        {BITMAP_SWEDA, true, {"w5", "w1733", "p10", "w3", "p10", "p10", "w12", "p20"}},
        {BITMAP_EPSON, false, {"w8", "w737", "r4,100", "w7", "r4,100", "aconverteBitMapEscPos,12,500", "w2"}},
        {BITMAP_DARUMA, false, {"w5", "w727", "p50", "aconverteBitMapEscPos,10,50", "w2"}},
        {BITMAP_SWEDA, false, {"w6", "p20", "w737", "p20", "w7", "p100", "p100", "w4", "p200"}},
    };
    for (auto& c : casos) {
        SaidaGravada s;
        if (c.bandas) enviaBandas(bmp24.data(), bmp24.size(), 1, c.f, s);
        else enviaRaster(bmp10.data(), bmp10.size(), 1, c.f, s);
        EXPECT_EQ(s.eventos, c.esperado) << c.f;
    }
    SaidaGravada d;
    enviaRaster(bmp10.data(), bmp10.size(), 1, BITMAP_DARUMA, d);
    // This shorter header counts the width in bytes, 0x48 = 72, and the height in rows, 0x0a = 10.
    EXPECT_EQ(hex(Bytes(d.escritas[1].begin(), d.escritas[1].begin() + 7)), "10 58 80 48 00 0a 00");
}

// Images that are not a readable 1-bit BMP send nothing.
TEST(BandasBitmap, ImagensRecusadas) {
    Bytes bom = criaBMP(576, 30, [](uint32_t, uint32_t) { return true; });
    Bytes oitoBits = criaBMP(576, 30, [](uint32_t, uint32_t) { return true; }, 8);
    Bytes alturaForjada = bom;
    alturaForjada[22] = 31;   // one row more than the bytes hold
    Bytes offsetForjado = bom;
    // The start of the pixel data is moved to at least 65535, far beyond the end of an image with
    // 2160 bytes of dots.
    offsetForjado[10] = 0xFF;
    offsetForjado[11] = 0xFF;
    // Cut at 29 bytes, the header ends in the middle of the two-byte bit depth at offset 28.
    Bytes curto(bom.begin(), bom.begin() + 29);
    Bytes negativa = bom;
    // Byte 25 is the top byte of the little-endian height, so 0xFF sets its sign bit.
    negativa[25] = 0xFF;
    struct {
        const char* nome;
        const Bytes* b;
    } casos[] = {{"8 bits", &oitoBits}, {"altura", &alturaForjada}, {"offset", &offsetForjado},
                 {"curto", &curto}, {"altura negativa", &negativa}};
    for (auto& c : casos) {
        SaidaGravada s;
        EXPECT_EQ(enviaRaster(c.b->data(), c.b->size(), 1, BITMAP_EPSON, s), 0) << c.nome;
        EXPECT_EQ(enviaBandas(c.b->data(), c.b->size(), 1, BITMAP_DIMEP, s), 0) << c.nome;
        EXPECT_TRUE(s.escritas.empty()) << c.nome;
    }
    SaidaGravada s;
    EXPECT_EQ(enviaRaster(nullptr, 0, 1, BITMAP_GENERICA, s), 0);
    // The unchanged image is accepted, which shows that the refusals above come from the altered
    // bytes.
    EXPECT_EQ(enviaRaster(bom.data(), bom.size(), 1, BITMAP_GENERICA, s), 1);
}

}  // namespace
