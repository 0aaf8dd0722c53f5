/*
 * Turns a 1-bit BMP image into printer commands, either as 24-dot bands or as raster blocks, and
 * sends them through the SaidaImpressora given. Both senders first run leBitmap, which checks the
 * bytes and fills a view that points into them, so the image must stay alive for the whole call;
 * when the check fails, nothing is sent. The band path asks ponto for one dot at a time and builds
 * columns, while the raster path copies stored rows with their bits inverted. The maker chosen
 * decides the opening, the pauses and waits after each piece, and the closing.
 */
#include "printing/bandas_bitmap.h"

#include <string.h>

#include "printing/reescrita_comandos.h"

namespace {

uint32_t le32(const unsigned char* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
uint16_t le16(const unsigned char* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

void envia(SaidaImpressora& s, std::initializer_list<unsigned char> bs) {
    std::vector<unsigned char> v(bs);
    s.envia(v.data(), v.size());
}

// Prints the raster data that a GS 8 L block has stored, so it has to follow each such block;
// Daruma blocks go without it.
const unsigned char IMPRIME_RASTER[] = {0x1D, 0x28, 0x4C, 0x02, 0x00, 0x30, 0x32};

}  // namespace

bool BitmapImpressao::ponto(uint32_t x, uint32_t y) const {
    if (x >= larguraReal || y >= altura) return false;
    // Rows are stored bottom first, so y 0 reads the last one. Within a byte the leftmost pixel is
    // the high bit, and a 0 bit is the printed dot.
    const unsigned char* linha = pixels + (size_t)(altura - 1 - y) * passo;
    return (linha[x >> 3] & (0x80 >> (x & 7))) == 0;
}

bool leBitmap(const unsigned char* imagem, size_t n, int multiplo, BitmapImpressao* b) {
    // The last header field read is the two bytes at 28, hence the minimum of 30.
    if (!imagem || !b || n < 30) return false;
    if (imagem[0] != 'B' || imagem[1] != 'M') return false;
    if (le16(imagem + 28) != 1) return false;
    uint32_t offset = le16(imagem + 10);
    uint32_t largura = le32(imagem + 18);
    int32_t altura = (int32_t)le32(imagem + 22);
    // A top-down image (negative height) is not what the virtual printer makes.
    if (altura < 0 || largura == 0 || largura > LARGURA_MAXIMA_BITMAP) return false;
    if (offset < 30 || offset > n) return false;
    // Rows are padded to 4 bytes: a width of 100 gives 131 / 32 = 4 words, so 16 bytes.
    size_t passo = ((size_t)largura + 31) / 32 * 4;
    // offset is already known not to pass n, so the subtraction cannot wrap; the product is taken
    // in 64 bits for the same reason.
    if ((uint64_t)passo * (uint32_t)altura > (uint64_t)(n - offset)) return false;
    uint32_t elevada = largura;
    // Width 100 with multiplo 24 leaves 4 over and goes up by 20, to 120. The result may pass 16
    // bits, so the limit is tested again.
    if (multiplo > 0 && elevada % (uint32_t)multiplo) elevada += (uint32_t)multiplo - elevada % (uint32_t)multiplo;
    if (elevada > LARGURA_MAXIMA_BITMAP) return false;
    b->pixels = imagem + offset;
    b->largura = elevada;
    b->larguraReal = largura;
    b->altura = (uint32_t)altura;
    b->passo = passo;
    return true;
}

void montaBanda(const BitmapImpressao& b, uint32_t linhaInicial, std::vector<unsigned char>& saida) {
    uint32_t colunas = b.largura;
    saida.clear();
    saida.reserve(5 + 3 * (size_t)colunas);
    saida.insert(saida.end(), {0x1B, 0x2A, 0x21, (unsigned char)(colunas & 0xFF), (unsigned char)(colunas >> 8)});
    for (uint32_t x = 0; x < colunas; x++) {
        for (int k = 0; k < 3; k++) {
            unsigned char v = 0;
            for (int bit = 0; bit < 8; bit++) {
                uint32_t y = linhaInicial + (uint32_t)(k * 8 + bit);
                // The first test drops a row number that wrapped around; ponto blanks the rows
                // below the image, which fills out a short last band.
                if (y >= linhaInicial && b.ponto(x, y)) v |= (unsigned char)(0x80 >> bit);
            }
            saida.push_back(v);
        }
    }
}

void cabecalhoRasterEscPos(uint32_t largura, uint32_t linhas, std::vector<unsigned char>& saida) {
    // The count covers the ten bytes from the first 0x30 to the end of the head, plus the rows:
    // 576 dots by 500 rows give 72 * 500 + 10 = 36010, sent as AA 8C 00 00.
    uint32_t p = (largura + 7) / 8 * linhas + 10;
    saida.insert(saida.end(), {0x1D, 0x38, 0x4C, (unsigned char)(p & 0xFF), (unsigned char)((p >> 8) & 0xFF),
                               (unsigned char)((p >> 16) & 0xFF), (unsigned char)(p >> 24), 0x30, 0x70, 0x30, 0x01,
                               0x01, 0x31, (unsigned char)(largura & 0xFF), (unsigned char)((largura >> 8) & 0xFF),
                               (unsigned char)(linhas & 0xFF), (unsigned char)((linhas >> 8) & 0xFF)});
}

void cabecalhoRasterDaruma(uint32_t linhas, std::vector<unsigned char>& saida) {
    saida.insert(saida.end(),
                 {0x10, 0x58, 0x80, 0x48, 0x00, (unsigned char)(linhas & 0xFF), (unsigned char)((linhas >> 8) & 0xFF)});
}

void linhasRaster(const BitmapImpressao& b, uint32_t de, uint32_t linhas, std::vector<unsigned char>& saida) {
    size_t porLinha = ((size_t)b.largura + 7) / 8;
    size_t doArquivo = ((size_t)b.larguraReal + 7) / 8;
    // Inverting a stored row would turn zero padding bits into printed dots, so the last byte is
    // masked: with 100 real dots it keeps 4 and the mask is 0xF0. Bytes added by the raised width
    // stay 0.
    unsigned char ultimaMascara = (unsigned char)(b.larguraReal % 8 ? 0xFF << (8 - b.larguraReal % 8) : 0xFF);
    for (uint32_t r = de; r < de + linhas && r < b.altura; r++) {
        const unsigned char* linha = b.pixels + (size_t)(b.altura - 1 - r) * b.passo;
        for (size_t k = 0; k < porLinha; k++) {
            unsigned char v = 0;
            if (k < doArquivo) {
                v = (unsigned char)~linha[k];
                if (k + 1 == doArquivo) v &= ultimaMascara;
            }
            saida.push_back(v);
        }
    }
}

int linhasPorBlocoRaster(FabricanteBitmap f) {
    switch (f) {
    case BITMAP_DARUMA: return 430;
    case BITMAP_EPSON: return 1650;
    case BITMAP_SWEDA: return 1000;
    default: return 500;
    }
}

int enviaBandas(const unsigned char* imagem, size_t n, int multiplo, FabricanteBitmap f, SaidaImpressora& s,
                bool aguardaBandas, int* protocolo) {
    BitmapImpressao b;
    if (!leBitmap(imagem, n, multiplo, &b)) return 0;

    std::vector<unsigned char> v = {0x1B, 0x40};
    if (f == BITMAP_BEMATECH && protocolo) {
        unsigned char sw[4];
        int k = comandoProtocoloEscPos(sw, protocolo);
        v.insert(v.end(), sw, sw + k);
    }
    v.insert(v.end(), {0x1B, 0x33, 0x12});
    s.envia(v.data(), v.size());

    std::vector<unsigned char> banda;
    // An image of 50 rows takes three bands, the last with 2 rows of image and 22 blank. With
    // height 0 just the opening and the closing go out.
    for (uint32_t y = 0; y < b.altura; y += 24) {
        montaBanda(b, y, banda);
        s.envia(banda.data(), banda.size());
        switch (f) {
        case BITMAP_BEMATECH:
            envia(s, {0x1B, 0x4A, 0x00});
            if (aguardaBandas) s.aguardaExecutarComandos("converteBitMapEscPos", 10, 20);
            break;
        case BITMAP_DIMEP:
            s.pausa(10);
            envia(s, {0x1B, 0x4A, 0x01});
            s.pausa(10);
            break;
        case BITMAP_SWEDA:
            s.pausa(10);
            envia(s, {0x1B, 0x4A, 0x00});
            s.pausa(10);
            break;
        default: break;
        }
    }

    switch (f) {
    case BITMAP_BEMATECH: envia(s, {0x1B, 0x33, 0x1E, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A}); break;
    case BITMAP_DIMEP:
        envia(s, {0x1B, 0x33, 0x1E});
        s.pausa(100);
        envia(s, {0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A});
        s.pausa(100);
        break;
    case BITMAP_SWEDA:
        s.pausa(10);
        envia(s, {0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A});
        s.pausa(20);
        break;
    default: envia(s, {0x1B, 0x32, 0x0A}); break;
    }
    return 1;
}

int enviaRaster(const unsigned char* imagem, size_t n, int multiplo, FabricanteBitmap f, SaidaImpressora& s) {
    BitmapImpressao b;
    if (!leBitmap(imagem, n, multiplo, &b)) return 0;

    switch (f) {
    case BITMAP_EPSON: envia(s, {0x1B, 0x40, 0x1D, 0x61, 0x0F, 0x1B, 0x33, 0x12}); break;
    case BITMAP_SWEDA:
        envia(s, {0x1B, 0x40, 0x1B, 0x24, 0x00, 0x00});
        s.pausa(20);
        break;
    default: envia(s, {0x1B, 0x40, 0x1B, 0x33, 0x12}); break;
    }

    const uint32_t limite = (uint32_t)linhasPorBlocoRaster(f);
    std::vector<unsigned char> bloco;
    for (uint32_t de = 0; de < b.altura; de += limite) {
        // With a limit of 500, 1200 rows go as 500, 500 and 200; the head must state the number of
        // rows that really follow it.
        uint32_t linhas = b.altura - de < limite ? b.altura - de : limite;
        bloco.clear();
        if (f == BITMAP_DARUMA) cabecalhoRasterDaruma(linhas, bloco);
        else cabecalhoRasterEscPos(b.largura, linhas, bloco);
        linhasRaster(b, de, linhas, bloco);
        int enviado = s.envia(bloco.data(), bloco.size());
        switch (f) {
        case BITMAP_DARUMA:
            s.pausa(50);
            s.aguardaExecutarComandos("converteBitMapEscPos", 10, 50);
            break;
        case BITMAP_EPSON:
            if (enviado > 0) s.aguardaResposta(4, 100);
            if (s.envia(IMPRIME_RASTER, sizeof IMPRIME_RASTER) > 0) s.aguardaResposta(4, 100);
            s.aguardaExecutarComandos("converteBitMapEscPos", 12, 500);
            break;
        case BITMAP_SWEDA:
            s.pausa(20);
            s.envia(IMPRIME_RASTER, sizeof IMPRIME_RASTER);
            s.pausa(100);
            break;
        default:
            s.pausa(100);
            s.envia(IMPRIME_RASTER, sizeof IMPRIME_RASTER);
            s.pausa(100);
            break;
        }
    }

    // Sweda's opening set no line spacing, so its closing is just paper feed. The other openings
    // changed it with ESC 3, and ESC 2 brings back the default.
    if (f == BITMAP_SWEDA) {
        s.pausa(100);
        envia(s, {0x0A, 0x0A, 0x0A, 0x0A});
        s.pausa(200);
    } else {
        envia(s, {0x1B, 0x32});
    }
    return 1;
}
