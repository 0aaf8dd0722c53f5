/*
 * Feeds ESC/POS streams to ContextLayout and checks the rendering as a queue of images, cuts and
 * drawer pulses, as single pixels, and as QR codes read back by an outside decoder. A stream comes
 * from bytes written in the test or from an XML sample run through a layout; bitmap() then renders
 * it in a context of its own. For the QR checks the image goes to disk, through convert and into
 * zbarimg, so these tools must be installed.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ambiente_teste.h"
#include "foundation/buffer_escrita.h"
#include "foundation/fila.h"
#include "impressora_virtual_suporte.h"
#include "printing/context_layout.h"
#include "printing/layouts/layouts.h"

namespace {

// The length is explicit because the streams hold zero bytes. Literals are split, as in "\x01"
// "B", because a hex escape takes every hex digit after it and would swallow the B.
std::string B(const char* s, size_t n) { return std::string(s, n); }

std::string dado(const std::string& nome) {
    const char* fonte = getenv("KOVRENA_TEST_SOURCE");
    std::ifstream f(std::string(fonte ? fonte : ".") + "/tests/printing/dados/" + nome, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> itens(ContextLayout& c) {
    std::vector<std::string> r;
    Fila* f = c.getFilaBitmapsComandos();
    for (int i = 0; i < Fila::length(f); i++) {
        BufferEscrita* b = (BufferEscrita*)f->peek(i);
        std::string s((const char*)b->Str(), b->Tamanho());
        // An image is cut down to its tag, so a comparison covers the order of the items and not
        // the pixels.
        r.push_back(s.rfind("<bmp>", 0) == 0 ? "<bmp>" : s);
    }
    return r;
}

std::string imagemItem(ContextLayout& c, int i) {
    BufferEscrita* b = (BufferEscrita*)c.getFilaBitmapsComandos()->peek(i);
    // 5 is the length of "<bmp>", so the index must be one that itens() reports as "<bmp>".
    return std::string((const char*)b->Str() + 5, b->Tamanho() - 5);
}

class RenderizacaoRecibo : public TesteComDiretorio {
protected:
    std::string nfce(int posQrcode) {
        ContextLayout c;
        const char* vars[][2] = {{"layoutImpressaoDanfeNfce", "0"}, {"imprimeAcrescDescItens", "0"},
                                 {"layoutImpressaoPosQrcode", posQrcode ? "1" : "0"}, {"imprimeCPFDestMascarado", "0"},
                                 {"naoImprimeEnderecoDest", "0"},   {"abrirGaveta", "1"}};
        for (auto& v : vars) {
            VirtualVar* vv = new VirtualVar(v[0]);
            vv->setType("int");
            vv->set(v[1]);
            c.addVar(vv);
        }
        VirtualVar* corte = new VirtualVar("modoCorte");
        corte->set("full");
        c.addVar(corte);
        c.configuraLogotipo((base + "logotipo.bmp").c_str());
        c.inicia(lNFCe_64col, dado("nfce_autorizada.xml").c_str());
        unsigned long n = 0;
        unsigned char* s = c.saidaEscPos(&n);
        // The bytes are copied because c ends with this method; no output becomes an empty string,
        // which the caller has to check.
        return s ? std::string((const char*)s, n) : std::string();
    }
    Imagem bitmap(const std::string& saida, int limite = 12) {
        ContextLayout c;
        c.insere((const unsigned char*)saida.data(), saida.size());
        // EXPECT and not ASSERT: ASSERT returns without a value and does not compile in a method
        // that returns one.
        EXPECT_EQ(c.geraBitmap(limite), 0);
        Imagem im;
        if (c.getBufferBitmap()) im.bmp.assign((const char*)c.getBufferBitmap(), c.getTamanhoBmpImage());
        return im;
    }
    std::string arquivo(const Imagem& im, const std::string& nome) {
        std::string p = raiz + nome + ".bmp";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // another program opens it.
        std::ofstream(p, std::ios::binary) << im.bmp;
        return p;
    }
    std::string qr(const Imagem& im, const std::string& nome) {
        std::string png = raiz + nome + ".png";
        executa("convert '" + arquivo(im, nome) + "' -bordercolor white -border 40 '" + png + "' 2>/dev/null");
        // Turning all symbologies off and then QR on keeps other barcodes out of the answer, so
        // the order matters. With stderr dropped, a missing tool shows as an empty string.
        std::string s = executa("zbarimg --nodbus --raw -q -Sdisable -Sqrcode.enable '" + png + "' 2>/dev/null");
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
};

TEST_F(RenderizacaoRecibo, ItensDaFila) {
    // A logo band whose bit-image data holds 1B 70 and 1D 56 is one image.
    std::string logo = B("\x1b*\x21\x02\x00\x1b\x70\x00\x1d\x56\x00\n", 12);
    // A cut splits the image, but a drawer pulse does not: in gaveta_antes_do_texto the pulse
    // between A and B is queued ahead of a single image, with 19 FA read as 25;250. In qr_com_1b70
    // the length 06 00 covers 1P0 and 1B 70 00, so those bytes are QR data and no drawer item
    // appears.
    struct {
        const char* nome;
        std::string saida;
        std::vector<std::string> itens;
    } casos[] = {
        {"vazia", "", {}},
        {"gaveta", B("\x1bp\x00\x0a\x05", 5), {"<drawer;0;10;5;>"}},
        {"texto", "A\n", {"<bmp>"}},
        {"corte_no_inicio", B("\x1dV\x00", 3), {"<bmp>", "<cutter>"}},
        {"corte_parcial", B("A\n\x1dV\x01" "B\n", 7), {"<bmp>", "<cutterhalf>", "<bmp>"}},
        {"gaveta_antes_do_texto", B("A\n\x1bp\x00\x19\xfa" "B\n", 9), {"<drawer;0;25;250;>", "<bmp>"}},
        {"logo", logo + "A\n", {"<bmp>"}},
        {"logo_corte_gaveta", logo + B("\x1dV\x00\x1bp\x01\x02\x03", 8), {"<bmp>", "<cutter>", "<drawer;1;2;3;>"}},
        {"corte_final_cortado", B("A\n\x1dV", 4), {"<bmp>"}},
        {"gaveta_final_cortada", B("A\n\x1bp\x00", 5), {"<bmp>"}},
        {"gs_v_com_n", B("A\n\x1dVAX", 6), {"<bmp>", "<cutterhalf>"}},
        {"qr_com_1b70", B("\x1d(k\x06\x00" "1P0\x1b\x70\x00\x1d(k\x03\x00" "1Q0\n", 20), {"<bmp>"}},
    };
    for (const auto& c : casos) {
        ContextLayout ctx;
        ctx.insere((const unsigned char*)c.saida.data(), c.saida.size());
        EXPECT_EQ(ctx.geraBitmapsComandos(12), 0);
        EXPECT_EQ(itens(ctx), c.itens) << c.nome;
        for (int i = 0; i < (int)c.itens.size(); i++)
            if (c.itens[i] == "<bmp>") {
                Imagem im;
                im.bmp = imagemItem(ctx, i);
                EXPECT_TRUE(im.valida()) << c.nome;
            }
    }
    // The logo's image holds the whole block, drawn once.
    ContextLayout ctx;
    std::string s = logo + "A\n";
    ctx.insere((const unsigned char*)s.data(), s.size());
    ctx.geraBitmapsComandos(12);
    Imagem im;
    // Row 9 checks the second byte: 0x70 is 01110000, whose first set bit is row 8 + 1. 0x1D
    // (00011101) sets row 5 and 0x1B (00011011) does not, which tells column 1 from column 0.
    im.bmp = imagemItem(ctx, 0);
    // Column 1B 70 00 and column 1D 56 00, bit 7 of each byte at the top.
    EXPECT_TRUE(im.CorPixel(0, 3) && im.CorPixel(0, 9) && im.CorPixel(1, 5) && !im.CorPixel(0, 5));
}

TEST_F(RenderizacaoRecibo, NFCeComQrCodeLegivel) {
    const std::string esperado =
        "https://www.nfce.fazenda.sp.gov.br/qrcode?p=35240511222333000181650010000001231000001230|2|1|1|0A1B2C3D4E5F";
    for (int pos : {0, 1}) {
        std::string saida = nfce(pos);
        ASSERT_FALSE(saida.empty());
        Imagem im = bitmap(saida);
        ASSERT_TRUE(im.valida()) << pos;
        std::string nome = "nfce_qr_" + std::to_string(pos);
        EXPECT_EQ(qr(im, nome), esperado) << pos;
        // identify reads the file on its own: 576 dots wide, the height im reports, 1 bit per
        // pixel.
        std::string id = executa("identify -format '%w %h %z' '" + arquivo(im, nome) + "' 2>/dev/null");
        EXPECT_EQ(id, "576 " + std::to_string(im.altura()) + " 1") << pos;
        EXPECT_GT(im.altura(), 600);
    }
}

// The DE receipt goes on with text right after its QR code: the symbol's
// last rows are not drawn over.
TEST_F(RenderizacaoRecibo, DEComQrCodeLegivel) {
    ContextLayout c;
    VirtualVar* v = new VirtualVar("msgPromocional");
    v->set("Gracias");
    c.addVar(v);
    c.inicia(layoutDE, dado("de_factura.xml").c_str());
    unsigned long n = 0;
    unsigned char* s = c.saidaEscPos(&n);
    ASSERT_NE(s, nullptr);
    Imagem im = bitmap(std::string((const char*)s, n));
    EXPECT_EQ(qr(im, "de"), "https://ekuatia.set.gov.py/consultas/qr?nVersion=150&Id="
                            "01234567890123456789012345678901234567890123&cHashQR=ab12");
    // A QR code followed by text: the text starts a band of its own.
    Imagem t = bitmap(B("\x1d(k\x05\x00" "1P0AB\x1d(k\x03\x00" "1Q0" "X\n", 20), 1000);
    EXPECT_TRUE(t.valida());
    // 21 modules of 4 dots: rows 0 to 83, the rest of that band blank, then X.
    EXPECT_EQ(t.altura(), 120);
    // The text band takes 24 rows, so the 84 rows of the symbol are rounded up to 4 x 24 = 96 and
    // X has rows 96 to 119, which gives the height of 120.
    for (int y = 84; y < 96; y++) EXPECT_TRUE(t.linhaBranca(y)) << y;
    bool x = false;
    for (int y = 96; y < 120; y++) x = x || !t.linhaBranca(y);
    EXPECT_TRUE(x);
}

TEST_F(RenderizacaoRecibo, ReciboEnvenenadoNaoAlcancaOSeguinte) {
    std::string recibo = nfce(1);
    Imagem antes = bitmap(recibo);
    // Samples that stop too soon: FF FF announces 65535 bytes and 6 follow, ESC * asks for 255
    // columns x 3 = 765 bytes, GS k announces 0x30 = 48 and 2 follow, and ESC L enters page mode
    // without leaving it.
    const std::string venenos[] = {
        "linha sem fim",
        B("\x1d(k\xff\xff" "1P0abc", 11),
        "\x1bL",
        B("\x1bL\x1bW\x00\x00\x00\x00\x10\x01\x00\x01" "meio", 16),
        "\x1b!",
        B("\x1b*\x21\xff\x00\x01\x02", 8),
        B("\x1dkI\x30{B", 6),
        B("\x1c(C\x05\x00", 5),
    };
    for (const std::string& v : venenos) {
        bitmap(v);
        Imagem depois = bitmap(recibo);
        // State left by earlier samples would show here too, since the loop runs in one process
        // and antes was made before the first of them.
        EXPECT_EQ(depois.bmp, antes.bmp) << v;
        ContextLayout c;
        std::string s = v;
        c.insere((const unsigned char*)s.data(), s.size());
        c.geraBitmapsComandos(12);
        // c, fed the same sample through geraBitmapsComandos, is still alive during this render.
        EXPECT_EQ(bitmap(recibo).bmp, antes.bmp) << v;
    }
}

}  // namespace
