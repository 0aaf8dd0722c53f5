// Raster engine of the virtual printer: lines are collected and measured,
// then drawn band by band into a ring of micro-lines, which become rows of a
// 576-dot 1-bit image handed back as a BMP.
#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <utility>

#include "foundation/apos_fork.h"
#include "foundation/log.h"
#include "printing/fonte_sans_serif.h"
#include "printing/impressora_virtual.h"
#include "printing/impressora_virtual_estado.h"
#include "printing/mapa_caracteres.h"

// Both fonts read the same glyph table and differ in cell width: on a 576-dot line without
// margins, 12 dots give 48 characters and 9 dots give 64.
const Fonte Fonts[2] = {{"Sans Serif", 12, 20, 2, TabelaSansSerif}, {"SS Condensed", 9, 20, 2, TabelaSansSerif}};

// Rows drawn and sent together. Taller lines are made of several bands, and the ring position
// moves by this amount.
static const int alturaBanda = 24;
static const size_t bytesLinhaImagem = 72;

// The caller must keep y below nMicroLinhasBuffer; there is no check here.
static unsigned char* microLinha(int y) { return MV.BufferGrafico + (size_t)y * (size_t)MV.nGrBytesMicroLinha; }

// Sets dot x of micro-line j of the current band; nothing past the line.
static void pontoBanda(int x, int j) {
    if (x < 0 || x >= MV.nGrLarguraMecanismo || j < 0 || j >= alturaBanda) return;
    int y = MV.nGrPosY + j;
    // A row past the end of the ring is dropped, not wrapped. AguardaLiberarNovaLinha moves the
    // band to the start beforehand, so that its 24 rows are contiguous.
    if (y >= MV.nMicroLinhasBuffer) return;
    // The lowest bit is the leftmost dot: dot 10 is bit 2 of byte 1. The image wants the opposite
    // order, which VirtualPrintGraf takes care of.
    microLinha(y)[x >> 3] |= (unsigned char)(1u << (x & 7));
}

// Keeps the rightmost position reached, which GrAjustaAlinhamento takes as the end of the stretch
// to align.
static void sobeFimTrecho() {
    if (MV.nGrPosX > MV.nGrPosXMax) MV.nGrPosXMax = MV.nGrPosX;
}

// Sets the geometry the rest of the engine divides and indexes by, so it has to run before
// drawing. largura must be at least 8, or the row size is zero and the ring division fails.
// VirtualPrintGraf reads 72 bytes per row, which matches a largura of 576.
void GrDefineLargura(int largura, void (*funcaoMicroLinha)(int16_t, int16_t), bool (*semPapel)(),
                     unsigned long tamanhoMicroLinha, int margemEsquerda, int margemDireita) {
    // The right margin shortens the printable width but not the stored row, which keeps its full
    // byte length.
    MV.nGrLarguraMecanismo = (int16_t)(largura - margemDireita);
    MV.nGrBytesMicroLinha = (int16_t)(largura / 8);
    MV.nAlturaLinha = alturaBanda;
    MV.nMicroLinhasBuffer = (int16_t)(tamanhoRing / MV.nGrBytesMicroLinha);
    MV.ulnTamanhoMicroLinha = tamanhoMicroLinha;
    MV.funcaoMicroLinha = funcaoMicroLinha;
    MV.funcaoSemPapel = semPapel;
    MV.config.margemEsquerda = margemEsquerda;
    MV.config.margemDireita = margemDireita;
    MV.nGrPosX = MV.nGrPosXMax = MV.nGrPosXIni = (int16_t)margemEsquerda;
    MV.nGrPosY = 0;
    MV.bGrLinhaIniciada = false;
    memset(MV.BufferGrafico, 0, sizeof(MV.BufferGrafico));
    memset(MV.StatMicroLinha, 0, sizeof(MV.StatMicroLinha));
}

// ---------------------------------------------------------------------------
// Line buffer.

bool GrInsereBufferLinha(const unsigned char* bytes, uint16_t n) {
    // Bytes are collected only while no band is being drawn. During the replay the same handlers
    // run again, and recording then would alter the line being read.
    if (MV.linhaEmImpressao != 0) return false;
    // All or nothing: a block that does not fit leaves the buffer as it was. The new bytes stay
    // tentative until GrBufferLinhaConfirma accepts them or GrBufferLinhaCancela drops them.
    if (MV.indiceGRBufferLinhaPos + n > tamanhoLinha - 1) return false;
    memcpy(MV.GRbufferLinha + MV.indiceGRBufferLinhaPos, bytes, n);
    MV.indiceGRBufferLinhaPos += n;
    return true;
}

bool GrInsereCaractereLinha(unsigned char c) { return GrInsereBufferLinha(&c, 1); }

// Records a command among the text so that each replay of the line applies it at the same place.
void registraComando(const unsigned char* bytes, int n) {
    if (MV.linhaEmImpressao == 0) GrInsereBufferLinha(bytes, (uint16_t)n);
}

// Accepts the tentative bytes as one item of the given size, or breaks the line before them.
// Returns true when the line was broken. With 576 dots and 12-dot cells, 48 characters fill the
// line exactly; the 49th makes 588, so the first 48 are printed and it starts the next line with
// width 12.
bool GrBufferLinhaConfirma(uint32_t largura, uint16_t altura) {
    if (MV.linhaEmImpressao != 0) return false;
    MV.GRlarguraLinhaPos += largura;
    if ((long)MV.GRlarguraLinhaPos > (long)MV.nGrLarguraMecanismo - MV.config.margemEsquerda) {
        // While finalizaPagina is set the break is counted and nothing is drawn.
        if (MV.finalizaPagina) {
            MV.linhasImpressas++;
            return true;
        }
        // Prints the confirmed part and moves the item that did not fit to the front of the
        // buffer, already confirmed. Its height and the current settings then start the new line.
        GrProcessaLinhaBuferizada();
        MV.GrAlturaLinha = altura;
        MV.GrCtxSalvo = MV.config;
        return true;
    }
    // The settings in force at the first item are kept, because each band of the line is replayed
    // from them.
    if (MV.indiceGRBufferLinha == 0) MV.GrCtxSalvo = MV.config;
    if (altura > MV.GrAlturaLinha) MV.GrAlturaLinha = altura;
    MV.indiceGRBufferLinha = MV.indiceGRBufferLinhaPos;
    MV.GRlarguraLinha = MV.GRlarguraLinhaPos;
    return false;
}

// Goes back to the last confirmed item, in bytes and in width.
void GrBufferLinhaCancela() {
    if (MV.linhaEmImpressao != 0) return;
    MV.indiceGRBufferLinhaPos = MV.indiceGRBufferLinha;
    MV.GRlarguraLinhaPos = MV.GRlarguraLinha;
}

void GrLimpaLinhaBuferizada() {
    Logger.loga(Log::APP, Log::INFO, Log::N3, "GrLimpaLinhaBuferizada");
    // GrImprimeLinha calls this after each band. While a line is being replayed its bytes are
    // still needed for the bands below, so they stay.
    if (MV.linhaEmImpressao != 0 || MV.finalizaPagina) return;
    MV.indiceGRBufferLinha = MV.indiceGRBufferLinhaPos = 0;
    MV.GRlarguraLinha = MV.GRlarguraLinhaPos = 0;
    MV.GrAlturaLinha = 0;
    MV.restoMedido = 0;
}

// Prints the confirmed line by replaying its bytes once per band, from top to bottom, with
// linhaEmImpressao telling the handlers to draw instead of collect. Bytes not yet confirmed
// survive as the start of the next line.
void GrProcessaLinhaBuferizada() {
    Logger.loga(Log::APP, Log::INFO, Log::N3, "GrProcessaLinhaBuferizada");
    if (MV.finalizaPagina) {
        MV.linhasImpressas++;
        return;
    }
    // A line break met during the replay must not start a second replay.
    if (MV.linhaEmImpressao != 0) return;
    // The last rows of a QR symbol go out on their own before a line that
    // prints something: drawn over them, the symbol could not be read.
    if (MV.qrBandaPendente && MV.GRlarguraLinha > 0) {
        MV.linhaEmImpressao = -1;   // keeps the collected line
        GrImprimeLinha();
        MV.linhaEmImpressao = 0;
    }
    if (MV.GrAlturaLinha > 0) {
        // Height in bands, rounded up: 20 rows take 1 band, double height 40 takes 2, triple
        // height 60 takes 3. Height 1, given by a line feed, still takes a whole band.
        int bandas = MV.GrAlturaLinha / alturaBanda + (MV.GrAlturaLinha % alturaBanda ? 1 : 0);
        MV.linhaMaxImpressao = bandas;
        // Bands are numbered from the bottom, so the top one has the highest number and band 1
        // holds the underline. desenhaGlifo picks the glyph rows from this number.
        for (int banda = bandas; banda >= 1; banda--) {
            MV.linhaEmImpressao = banda;
            // The replay applies the recorded commands again and so changes the settings; without
            // this the second band would start with those left by the first.
            MV.config = MV.GrCtxSalvo;
            MV.restoUTF8 = 0;
            GrEstado estado;
            GrPrint(&estado, (const char*)MV.GRbufferLinha, MV.indiceGRBufferLinha, 1);
            // A line feed or paper feed inside the line has already emitted the band and closed
            // it. Emitting again would add blank rows, so then just room for the next band is
            // prepared.
            if (MV.bGrLinhaIniciada) GrImprimeLinha();
            else AguardaLiberarNovaLinha();
        }
    }
    // What was recorded but not confirmed is the item that overflowed the line. Its bytes go to
    // the front, with memmove because the areas can overlap, and its width is what remains after
    // subtracting the printed part.
    int32_t pendentes = MV.indiceGRBufferLinhaPos - MV.indiceGRBufferLinha;
    if (pendentes > 0) memmove(MV.GRbufferLinha, MV.GRbufferLinha + MV.indiceGRBufferLinha, (size_t)pendentes);
    MV.indiceGRBufferLinha = MV.indiceGRBufferLinhaPos = pendentes > 0 ? pendentes : 0;
    MV.GRlarguraLinha = MV.GRlarguraLinhaPos = MV.GRlarguraLinhaPos - MV.GRlarguraLinha;
    MV.GrAlturaLinha = 0;
    MV.linhaEmImpressao = 0;
    MV.linhaMaxImpressao = 0;
}

// ---------------------------------------------------------------------------
// Glyphs.

// Bytes after a UTF-8 lead byte, 0 for any other byte.
static int continuacoesUTF8(unsigned char b) {
    // C0, C1 and F5 upward are left out because they begin no well-formed sequence.
    if (b >= 0xC2 && b <= 0xDF) return 1;
    if (b >= 0xE0 && b <= 0xEF) return 2;
    if (b >= 0xF0 && b <= 0xF4) return 3;
    return 0;
}

// In UTF-8 a character is drawn at its last byte: the glyph of the font
// that draws it, else the first letter of its plain form, else "?": never a
// blank. (The layout has already written plain forms whole; this is for
// bytes that reach the printer some other way.)
static int GrBuscaDesenhoCaracter(unsigned char b) {
    // -1 selects UTF-8. With other values the byte itself is the glyph number.
    if (MV.config.codificacao != -1) return b;
    if (b < 0x80) {
        MV.restoUTF8 = 0;
        return b;
    }
    if (int k = continuacoesUTF8(b)) {
        // Strips the length marks from the lead byte. The state lives in MV because the bytes
        // arrive one per call, and -1 tells the caller that nothing is to be drawn yet.
        MV.caractereUTF8 = b & (k == 1 ? 0x1Fu : k == 2 ? 0x0Fu : 0x07u);
        MV.restoUTF8 = k;
        return -1;
    }
    // A continuation byte without a lead, or a byte that can begin no sequence, takes one cell as
    // "?", the same cell it was given when the line was measured.
    if ((b & 0xC0) != 0x80 || MV.restoUTF8 == 0) return '?';
    MV.caractereUTF8 = (MV.caractereUTF8 << 6) | (b & 0x3Fu);
    if (--MV.restoUTF8 > 0) return -1;
    int g = glifoDoCaractere(MV.caractereUTF8);
    if (g >= 0) return g;
    const char* f = formaSimples(MV.caractereUTF8);
    // Just the first letter is used, since the character was measured as one cell: "EUR" would be
    // drawn as "E".
    return f && f[0] >= 0x20 && f[0] < 0x7F ? f[0] : '?';
}

// ORs the n (at most 32) low bits of mascara at dots x.. of micro-line j of
// the band, bit 0 at x; nothing past the line.
static void orMascara(int j, int x, uint32_t mascara, int n) {
    int larguraLinha = MV.nGrLarguraMecanismo;
    if (j < 0 || j >= alturaBanda || x >= larguraLinha || x < 0 || n <= 0 || !mascara) return;
    int y = MV.nGrPosY + j;
    if (y >= MV.nMicroLinhasBuffer) return;
    // Clips at the right edge, so a glyph that straddles it loses the dots outside.
    if (n > larguraLinha - x) n = larguraLinha - x;
    // A shift of up to 7 can push a 32-bit mask past 32 bits, hence the 64-bit value. The test for
    // 32 avoids shifting 1u by its full width, which is undefined. At x = 13, 12 dots begin at bit
    // 5 of byte 1 and reach into byte 3.
    uint64_t v = (uint64_t)(n >= 32 ? mascara : (mascara & ((1u << n) - 1))) << (x & 7);
    unsigned char* l = microLinha(y) + (x >> 3);
    for (int b = 0; v && (x >> 3) + b < MV.nGrBytesMicroLinha; b++, v >>= 8) l[b] |= (unsigned char)(v & 0xFF);
}

// Row bits of a glyph for the styled path: bold widens each dot one to the right.
static uint32_t linhaGlifo(const uint16_t* glifo, int r, bool negrito) {
    // Rows outside the glyph are blank, which lets desenhaGlifo ask for rows above or below it in
    // a tall line.
    if (r < 0 || r >= 20) return 0;
    uint32_t g = glifo[r];
    // Bit 0 of the table word is not drawn; bit 1 is the first dot. A row of 0x0004 gives 0x2, dot
    // 1, and in bold 0x6, dots 1 and 2.
    return (g >> 1) | (negrito ? (g & ~1u) : 0u);
}

// Draws the part of one glyph that falls in the current band and moves the position by the cell
// width times the multiplier.
static void desenhaGlifo(const uint16_t* glifo, int celula) {
    const GrConfig& g = MV.config;
    int w = g.multLargura, h = g.multAltura;
    // The short path holds just for unstyled text in a line of one band. In a taller line, normal
    // text must sit in the bottom band, which needs the row calculation below.
    bool simples = w == 1 && h == 1 && !g.sublinhado && !g.negrito && MV.linhaMaxImpressao <= 1;
    if (simples) {
        for (int r = 0; r < 20; r++) orMascara(r, MV.nGrPosX, (uint32_t)(glifo[r] >> 1) & 0xFFF, 12);
        MV.nGrPosX = (int16_t)(MV.nGrPosX + celula);
        return;
    }
    int p = MV.linhaEmImpressao;
    int largura = celula * w;
    for (int j = 0; j < alturaBanda; j++) {
        // Maps band row j to a glyph row so that glyphs of different heights share the bottom
        // band. With double height, band 2 gives (j - 10) / 2 and ends at row 6, and band 1 gives
        // (j + 14) / 2 and goes on from row 7. With height 1, band 2 gives negative rows and stays
        // blank.
        int r = (j + 20 * h - 24 * p - 2 * h + 2) / h;
        // Cuts the row to the cell, so a bold dot does not spill into the next character.
        uint32_t linha = linhaGlifo(glifo, r, g.negrito != 0) & ((1u << celula) - 1);
        // The underline lies on the last row of the bottom band; bit 1 of the setting adds the row
        // above it. It replaces the glyph row and fills the whole cell, so neighbouring characters
        // join into one line.
        bool sublinha = p == 1 && g.sublinhado && (j == 23 || (j == 22 && (g.sublinhado & 2)));
        if (sublinha) linha = (1u << celula) - 1;
        if (!linha) continue;
        if (w == 1) {
            orMascara(j, MV.nGrPosX, linha, largura);
            continue;
        }
        // Each glyph column becomes w dots.
        for (int k = 0; k < celula; k++)
            if ((linha >> k) & 1) orMascara(j, MV.nGrPosX + k * w, (1u << w) - 1, w);
    }
    MV.nGrPosX = (int16_t)(MV.nGrPosX + largura);
}

// Takes a character in both phases: with linhaEmImpressao at 0 it is recorded and measured,
// otherwise it is drawn in the current band. Both phases must agree on the width, or lines would
// break at different places.
void GrImprimeCaracter(unsigned char c) {
    if (EstaCriandoBuffer()) return;
    int larguraLinha = MV.nGrLarguraMecanismo;
    if (c == 0x09) {
        if (MV.nGrPosX >= larguraLinha) return;
        // Tab stops lie every 96 dots, eight 12-dot cells: from dot 100 the tab is 96 - 4 = 92 and
        // ends at 192. It is cut short at the right edge.
        int tab = 96 - MV.nGrPosX % 96;
        if (MV.nGrPosX + tab > larguraLinha) tab = larguraLinha - MV.nGrPosX;
        if (MV.linhaEmImpressao == 0) {
            GrInsereCaractereLinha(c);
            GrBufferLinhaConfirma((uint32_t)tab, 1);
        } else {
            MV.nGrPosX = (int16_t)(MV.nGrPosX + tab);
        }
        return;
    }
    if (c == 0x0A) {
        if (MV.linhaEmImpressao == 0) {
            if (!MV.finalizaPagina) {
                GrInsereCaractereLinha(c);
                // Height 1 gives even an empty line one band; with height 0
                // GrProcessaLinhaBuferizada would draw nothing.
                GrBufferLinhaConfirma(0, 1);
            }
            GrProcessaLinhaBuferizada();
        } else {
            GrEsvaziaBuffer();
        }
        return;
    }
    // The remaining control codes take no space and are not recorded.
    if (c < 0x20) return;
    int celula = MV.config.fonte->largura;
    int largura = celula * MV.config.multLargura;
    if (MV.linhaEmImpressao == 0) {
        GrInsereCaractereLinha(c);
        // A UTF-8 character is drawn at its last byte: the bytes before it
        // take no cell and stay with it when the line breaks.
        if (MV.config.codificacao == -1) {
            if (int k = continuacoesUTF8(c)) {
                // The lead byte is recorded without being confirmed. For a three-byte character
                // the count goes 2, 1, and the last byte confirms one cell for the whole sequence.
                MV.restoMedido = k;
                return;
            }
            if ((c & 0xC0) == 0x80 && MV.restoMedido > 1) {
                MV.restoMedido--;
                return;
            }
            MV.restoMedido = 0;
        }
        GrBufferLinhaConfirma((uint32_t)largura, (uint16_t)(20 * MV.config.multAltura));
        return;
    }
    if (!MV.bGrLinhaIniciada) {
        AguardaLiberarNovaLinha();
        MV.bGrLinhaIniciada = true;
    } else {
        // Should the glyph not fit, the band goes out and drawing goes on in a new one. The limit
        // of two turns ends the loop for a glyph wider than the line.
        for (int voltas = 0; MV.nGrPosX + largura > larguraLinha && voltas < 2; voltas++) {
            GrEsvaziaBuffer();
            AguardaLiberarNovaLinha();
            MV.bGrLinhaIniciada = true;
        }
    }
    int g = GrBuscaDesenhoCaracter(c);
    // In the middle of a UTF-8 sequence there is nothing to draw and the position stays.
    if (g < 0) return;
    // The table holds 20 words per glyph, one per row, so glyph 0x41 begins at word 1300.
    desenhaGlifo(MV.config.fonte->tabela + 20 * g, celula);
    sobeFimTrecho();
}

// ---------------------------------------------------------------------------
// Bands, alignment, feeds.

void AguardaLiberarNovaLinha() {
    if (MV.nGrPosY + alturaBanda >= MV.nMicroLinhasBuffer) MV.nGrPosY = 0;
    if (MV.funcaoSemPapel) MV.funcaoSemPapel();
}

// Hands n rows to the output function and moves past them. Drawing only sets bits, so the output
// function has to clear the rows it took, as VirtualPrintGraf does, or old dots would show through
// on the next turn of the ring.
void GrDisparaImpressaoMicroLinha(int16_t n) {
    if (MV.finalizaPagina) return;
    if (MV.funcaoMicroLinha) MV.funcaoMicroLinha(MV.nGrPosY, n);
    MV.nGrPosY = (int16_t)(MV.nGrPosY + n);
    if (MV.nGrPosY >= MV.nMicroLinhasBuffer) MV.nGrPosY = 0;
}

// Closes the current band: aligns it, marks its rows as raster and sends it. The alignment comes
// first because it moves dots still in the ring.
void GrImprimeLinha() {
    Logger.loga(Log::APP, Log::INFO, Log::N3, "GrImprimeLinha");
    MV.qrBandaPendente = false;
    if (MV.bGrLinhaIniciada) {
        MV.bGrLinhaIniciada = false;
        MV.nGrPosX = (int16_t)MV.config.margemEsquerda;
    }
    GrAjustaAlinhamento(true);
    if (MV.nGrPosY + alturaBanda >= MV.nMicroLinhasBuffer) MV.nGrPosY = 0;
    // 254 marks a row whose dots are to be copied; VirtualPrintGraf turns rows with feed values
    // into white.
    for (int j = 0; j < alturaBanda; j++) MV.StatMicroLinha[MV.nGrPosY + j] = 254;
    GrDisparaImpressaoMicroLinha(alturaBanda);
    GrLimpaLinhaBuferizada();
}

void GrEsvaziaBuffer() {
    Logger.loga(Log::APP, Log::INFO, Log::N3, "GrEsvaziaBuffer");
    if (!MV.bGrLinhaIniciada) AguardaLiberarNovaLinha();
    GrImprimeLinha();
}

// Looks for dots in the current band whether or not a line is open, so raster drawn without
// opening one is also found at the end of the input.
bool bandaTemRaster() {
    int fim = MV.nGrPosY + alturaBanda;
    if (fim > MV.nMicroLinhasBuffer) fim = MV.nMicroLinhasBuffer;
    for (int y = MV.nGrPosY; y < fim; y++) {
        const unsigned char* l = microLinha(y);
        for (int i = 0; i < MV.nGrBytesMicroLinha; i++)
            if (l[i]) return true;
    }
    return false;
}

// Moves the dots start..end of the band right by whole bytes (the largest
// multiple of 8 not above the shift); what leaves the line is lost.
static void moveTrechoDireita(int inicio, int fim, int deslocamento) {
    // A shift of 13 dots moves 8. Moving whole bytes keeps the bit positions and avoids shifting
    // across byte borders.
    int bytes = deslocamento / 8;
    if (bytes <= 0 || inicio >= fim) return;
    int larguraLinha = MV.nGrLarguraMecanismo;
    if (fim > larguraLinha) fim = larguraLinha;
    if (inicio >= fim) return;
    int b0 = inicio >> 3, b1 = (fim - 1) >> 3;
    // The masks protect dots outside the stretch that share its first or last byte: a start at 10
    // gives 0xFC, an end at 20 gives 0x0F.
    unsigned char primeira = (unsigned char)(0xFF << (inicio & 7));
    unsigned char ultima = (unsigned char)(0xFF >> (7 - ((fim - 1) & 7)));
    int bytesLinha = (larguraLinha + 7) >> 3;
    for (int j = 0; j < alturaBanda; j++) {
        int y = MV.nGrPosY + j;
        if (y >= MV.nMicroLinhasBuffer) break;
        unsigned char* l = microLinha(y);
        // Holds 100 bytes, a stretch of up to 800 dots. The row is lifted out and erased before it
        // is written back, because source and destination can overlap.
        unsigned char trecho[100];
        for (int b = b0; b <= b1; b++) {
            unsigned char m = 0xFF;
            if (b == b0) m &= primeira;
            if (b == b1) m &= ultima;
            trecho[b - b0] = l[b] & m;
            l[b] &= (unsigned char)~m;
        }
        for (int b = b0; b <= b1 && b + bytes < bytesLinha; b++) l[b + bytes] |= trecho[b - b0];
    }
}

// Aligns the stretch from nGrPosXIni to nGrPosXMax. Without reseta the next stretch starts where
// this one ends, so parts of one line can be aligned differently; with it the positions return to
// the left margin for a new band.
void GrAjustaAlinhamento(bool reseta) {
    int inicio = MV.nGrPosXIni, fim = MV.nGrPosXMax;
    if (inicio < fim) {
        int larguraLinha = MV.nGrLarguraMecanismo, margem = MV.config.margemEsquerda;
        int alvo = inicio;
        // Shift = where the stretch should start - where it starts.
        if (MV.config.alinhamento == 1) alvo = ((larguraLinha - margem) >> 1) - (fim - inicio) / 2;
        else if (MV.config.alinhamento == 2) alvo = larguraLinha - margem - (fim - inicio);
        int deslocamento = alvo - inicio;
        // A stretch is not moved left: when it starts beyond its target it stays in place.
        if (deslocamento > 0) moveTrechoDireita(inicio, fim, deslocamento);
        else deslocamento = 0;
        MV.nGrPosX = (int16_t)(deslocamento + fim);
        MV.nGrPosXIni = MV.nGrPosX;
    }
    if (reseta) MV.nGrPosX = MV.nGrPosXIni = MV.nGrPosXMax = (int16_t)MV.config.margemEsquerda;
}

// A position past the line wraps by remainder, 600 on a 576-dot line giving 24, and leaves the end
// of the stretch alone. Otherwise the end is raised too, so the skipped space counts in the
// alignment.
void DefinePosX(int x) {
    int larguraLinha = MV.nGrLarguraMecanismo;
    if (x > larguraLinha) {
        MV.nGrPosX = (int16_t)(x % larguraLinha);
        return;
    }
    MV.nGrPosX = (int16_t)x;
    if (x > MV.nGrPosXMax) MV.nGrPosXMax = (int16_t)x;
}

// nGrPosXMax stays, so what was already drawn still counts when the band is aligned.
void ResetaPosX() { MV.nGrPosX = (int16_t)MV.config.margemEsquerda; }

// Sends one band whose rows carry feed steps instead of dots. The values run from 1 to 252, so
// they cannot be taken for the raster marks 254 and 255.
void GrAvancaPapel(int pontos) {
    Logger.loga(Log::APP, Log::INFO, Log::N3, "GrAvancaPapel");
    if (MV.bGrLinhaIniciada) {
        MV.bGrLinhaIniciada = false;
        MV.nGrPosX = (int16_t)MV.config.margemEsquerda;
    }
    if (MV.nGrPosY + alturaBanda >= MV.nMicroLinhasBuffer) MV.nGrPosY = 0;
    // Converts to motor steps, with 125 standing in for an unset row size: 48 points give 4800 /
    // 125 = 38 steps. A negative feed gives no steps, and its rows are marked 1.
    long passos = (long)pontos * 100 / (long)(MV.ulnTamanhoMicroLinha ? MV.ulnTamanhoMicroLinha : 125);
    // The steps are placed from the last row upward: 38 steps put 39 in row 23 and 1 in the
    // others.
    for (int j = alturaBanda - 1; j >= 0; j--) {
        unsigned char s = 1;
        if (passos > 0) {
            if (passos < 252) {
                s = (unsigned char)(passos + 1);
                passos = 0;
            } else {
                s = 252;
                passos -= 252;
            }
        }
        MV.StatMicroLinha[MV.nGrPosY + j] = s;
    }
    GrAjustaAlinhamento(true);
    GrDisparaImpressaoMicroLinha(alturaBanda);
}

// Shared by both feed commands. While collecting, the command is recorded and the line is
// processed at once; the replay then comes back here and does the feed, 24 points per unit, so n =
// 3 gives 72.
static bool feed(const unsigned char** c, int* r, unsigned char comando, int sinal, const char* nome) {
    if (!preencheComandoSimples(c, r, 1)) return false;
    unsigned char n = proximoByteComandoSimples();
    finalizaComandoSimples();
    Logger.loga(Log::APP, Log::INFO, Log::N3, "%s", nome);
    const unsigned char cmd[] = {0x1B, comando, n};
    if (MV.linhaEmImpressao != 0) {
        GrAvancaPapel(sinal * 24 * n);
        return true;
    }
    // The three bytes form one item without width. Height 1 makes sure that a line with nothing
    // but the feed is replayed.
    registraComando(cmd, 3);
    GrBufferLinhaConfirma(0, 1);
    GrProcessaLinhaBuferizada();
    return true;
}

bool TrataESCFeed(const unsigned char** c, int* r) { return feed(c, r, 'd', 1, "TrataESCFeed"); }
bool TrataESCReverseFeed(const unsigned char** c, int* r) { return feed(c, r, 'e', -1, "TrataESCReverseFeed"); }

// ---------------------------------------------------------------------------
// ESC * bit images.

bool TrataESCBitmap(const unsigned char** c, int* r) {
    if (MV.bitmapReinicia) {
        Logger.loga(Log::APP, Log::INFO, Log::N3, "TrataESCBitmap");
        MV.bitmapReinicia = false;
        MV.bitmapPasso = 0;
    }
    while (*r > 0) {
        if (MV.bitmapPasso == 0) {
            unsigned char m = **c;
            // With an unknown mode the command is treated as text: ESC is dropped as a control
            // code, the asterisk is printed, and the mode byte is left for the caller.
            if (m != 0 && m != 1 && m != 32 && m != 33) {
                GrImprimeCaracter(0x1B);
                GrImprimeCaracter('*');
                return true;
            }
            (*c)++;
            (*r)--;
            MV.bitmapM = m;
            const unsigned char cmd[] = {0x1B, '*', m};
            registraComando(cmd, 3);
            MV.bitmapPasso = 1;
        } else if (MV.bitmapPasso == 1) {
            MV.bitmapNL = **c;
            registraComando(*c, 1);
            (*c)++;
            (*r)--;
            MV.bitmapPasso = 2;
        } else if (MV.bitmapPasso == 2) {
            unsigned char nh = **c;
            registraComando(*c, 1);
            (*c)++;
            (*r)--;
            // Counts 0x40 and 0x01 give 64 + 256 = 320 columns. Modes 32 and 33 take three bytes
            // per column, here 960; modes 0 and 1 take one.
            MV.bitmapColunas = MV.bitmapNL + 256 * nh;
            MV.bitmapDados = MV.bitmapColunas * (MV.bitmapM >= 32 ? 3 : 1);
            MV.bitmapByteColuna = 0;
            MV.bitmapPasso = 3;
            if (MV.bitmapDados == 0) {
                MV.bitmapPasso = 0;
                GrBufferLinhaConfirma(0, 0);
                return true;
            }
            // An image too large for the line buffer could not be replayed. Its data is skipped,
            // its recorded header is rolled back, and the line collected before it is printed.
            if (MV.linhaEmImpressao == 0 && *r >= MV.bitmapDados &&
                MV.indiceGRBufferLinhaPos + MV.bitmapDados > tamanhoLinha - 1) {
                *c += MV.bitmapDados;
                *r -= MV.bitmapDados;
                MV.bitmapPasso = 0;
                GrBufferLinhaCancela();
                GrProcessaLinhaBuferizada();
                return true;
            }
        } else {
            // Even modes draw each column two dots wide.
            bool duplo = (MV.bitmapM & 1) == 0;
            int passo = duplo ? 2 : 1;
            int larguraLinha = MV.nGrLarguraMecanismo;
            if (MV.linhaEmImpressao == 0) {
                // Takes what has arrived, up to the end of the image. The image is confirmed as
                // one item when its last byte is in, so a line break cannot split it.
                int k = *r < MV.bitmapDados ? *r : MV.bitmapDados;
                GrInsereBufferLinha(*c, (uint16_t)k);
                *c += k;
                *r -= k;
                MV.bitmapDados -= k;
                if (MV.bitmapDados > 0) return false;
                MV.bitmapPasso = 0;
                // In modes 32 and 33 the image adds no height; a later character or line feed
                // gives it, or GrFinalizaEntrada at the end of the input.
                GrBufferLinhaConfirma((uint32_t)(MV.bitmapColunas * passo), MV.bitmapM >= 32 ? 0 : 24);
                return true;
            }
            unsigned char d = **c;
            (*c)++;
            (*r)--;
            MV.bitmapDados--;
            if (!MV.bGrLinhaIniciada) {
                AguardaLiberarNovaLinha();
                MV.bGrLinhaIniciada = true;
            }
            // Eight dots per column, the top one in bit 7, each stretched to three rows to fill
            // the band: bit 7 covers rows 0 to 2, bit 0 rows 21 to 23.
            if (MV.bitmapM < 32) {
                int limite = larguraLinha - (duplo ? 2 : 1);
                if (MV.nGrPosX < limite) {
                    for (int bit = 7; bit >= 0; bit--) {
                        if (!((d >> bit) & 1)) continue;
                        for (int j = (7 - bit) * 3; j < (7 - bit) * 3 + 3; j++)
                            for (int dx = 0; dx < passo; dx++) pontoBanda(MV.nGrPosX + dx, j);
                    }
                    MV.nGrPosX = (int16_t)(MV.nGrPosX + passo);
                    sobeFimTrecho();
                } else {
                    // Columns beyond the edge are consumed but not drawn, which keeps the reader
                    // in step with the data.
                    MV.nGrPosX = (int16_t)larguraLinha;
                }
                if (MV.bitmapDados == 0) {
                    MV.bitmapPasso = 0;
                    // The band goes out at once when as many columns again, at two dots each,
                    // would reach the limit. In mode 1 on 576 dots, 200 columns from 0 give 200 +
                    // 400 = 600, above 575.
                    if (MV.nGrPosX + 2 * MV.bitmapColunas >= limite) GrImprimeLinha();
                    return true;
                }
            } else {
                if (MV.nGrPosX < larguraLinha - 3) {
                    // The three bytes of a column are stacked from the top: bit 7 of the second
                    // one is row 8. The position moves after the third.
                    int base = MV.bitmapByteColuna * 8;
                    for (int bit = 7; bit >= 0; bit--)
                        if ((d >> bit) & 1)
                            for (int dx = 0; dx < passo; dx++) pontoBanda(MV.nGrPosX + dx, base + 7 - bit);
                    if (MV.bitmapByteColuna == 2) {
                        MV.nGrPosX = (int16_t)(MV.nGrPosX + passo);
                        sobeFimTrecho();
                    }
                }
                MV.bitmapByteColuna = (MV.bitmapByteColuna + 1) % 3;
                if (MV.bitmapDados == 0) {
                    MV.bitmapPasso = 0;
                    return true;
                }
            }
        }
    }
    // The input ran out in the middle of the command; the step and the counts stay in MV.
    return false;
}

// ---------------------------------------------------------------------------
// The image.

static unsigned char invertido[256];
static bool invertidoPronto = false;

// Builds, once, the table from ring bytes to image bytes. The ring has its leftmost dot in bit 0
// and 1 for black, the image has it in bit 7 and 1 for white: 0x01 becomes 0x80, then 0x7F.
static void preparaInvertido() {
    if (invertidoPronto) return;
    for (int v = 0; v < 256; v++) {
        int r = 0;
        for (int j = 0; j < 8; j++)
            if (v & (1 << j)) r |= 1 << (7 - j);
        invertido[v] = (unsigned char)~r;
    }
    invertidoPronto = true;
}

// Makes room for the given total of rows by doubling, so a long receipt is not reallocated row by
// row: from 113 rows, a need for 120 gives 226. The result is capped at linhasMaximasImagem.
static bool cresceImagem(size_t linhas) {
    if (linhas > linhasMaximasImagem) {
        Logger.loga(Log::APP, Log::ERRO, Log::N0, "VirtualPrintGraf imagem acima de %zu linhas ERRO", linhasMaximasImagem);
        return false;
    }
    if (linhas <= MV.capacidadeLinhas) return true;
    size_t nova = MV.capacidadeLinhas ? MV.capacidadeLinhas : 1;
    while (nova < linhas) nova *= 2;
    if (nova > linhasMaximasImagem) nova = linhasMaximasImagem;
    unsigned char* b = (unsigned char*)realloc(MV.bufferImagem, nova * bytesLinhaImagem);
    // After a failed realloc the old block is still valid and still belongs to MV, so it is left
    // for the normal release.
    if (!b) {
        Logger.loga(Log::APP, Log::ERRO, Log::N0, "VirtualPrintGraf realloc ERRO");
        GravaLogTotalSystemMemory();
        return false;
    }
    memset(b + MV.capacidadeLinhas * bytesLinhaImagem, 0xFF, (nova - MV.capacidadeLinhas) * bytesLinhaImagem);
    MV.bufferImagem = b;
    MV.capacidadeLinhas = nova;
    return true;
}

// Output function for GrDefineLargura: takes n rows from the ring, starting at primeira, and
// appends them to the image.
void VirtualPrintGraf(int16_t primeira, int16_t n) {
    preparaInvertido();
    bool ok = MV.bufferImagem && !MV.imagemFalhou && cresceImagem(MV.linhasImagem + (size_t)(n > 0 ? n : 0));
    // One failure spoils the whole image: later rows are not appended, and FinalizaBufferImagem
    // returns nullptr instead of a receipt with a gap.
    if (!ok && MV.bufferImagem) MV.imagemFalhou = true;
    int y = primeira;
    for (int k = 0; k < n; k++, y++) {
        if (y >= MV.nMicroLinhasBuffer) y = 0;
        unsigned char* l = microLinha(y);
        if (ok) {
            unsigned char* destino = MV.bufferImagem + MV.linhasImagem * bytesLinhaImagem;
            if (MV.StatMicroLinha[y] == 254 || MV.StatMicroLinha[y] == 255) {
                for (size_t i = 0; i < bytesLinhaImagem; i++) destino[i] = invertido[l[i]];
            } else {
                memset(destino, 0xFF, bytesLinhaImagem);
            }
            MV.linhasImagem++;
        }
        // Cleared even when the image has failed, since the ring goes on being reused and drawing
        // only adds dots.
        memset(l, 0, (size_t)MV.nGrBytesMicroLinha);
        MV.StatMicroLinha[y] = 0;
    }
}

namespace {
// A kept buffer bigger than this goes back to the system.
const size_t linhasReservaMaxima = (4u << 20) / bytesLinhaImagem;

// One image block given back, for the next image. Images are handed to
// printer workers: the block comes back on any thread.
std::mutex travaImagemGuardada;
[[maybe_unused]] const bool travaImagemGuardadaRefeitoNoFilho = recriaSempreNoFilho(travaImagemGuardada);
// At most one block waits here, read and replaced under travaImagemGuardada.
unsigned char* imagemGuardada = nullptr;

// Takes the kept block if it is big enough, else allocates. The block carries no length of its
// own, so the allocator is asked for it. The contents are left over from earlier use, and the
// caller must write what it hands out.
unsigned char* tomaBlocoImagem(size_t tamanho) {
    {
        std::lock_guard<std::mutex> trava(travaImagemGuardada);
        if (imagemGuardada && malloc_usable_size(imagemGuardada) >= tamanho) {
            unsigned char* b = imagemGuardada;
            imagemGuardada = nullptr;
            return b;
        }
    }
    return (unsigned char*)malloc(tamanho);
}

// Ends the current image and keeps its row buffer for the next one unless it grew too large. The
// previous reserve is freed first, as there is room for one. Afterwards bufferImagem is null, so
// rows are discarded until NovoBufferImagem runs.
void guardaLinhasImagem() {
    free(MV.reservaImagem);
    MV.reservaImagem = nullptr;
    MV.capacidadeReserva = 0;
    if (MV.bufferImagem && MV.capacidadeLinhas <= linhasReservaMaxima) {
        MV.reservaImagem = MV.bufferImagem;
        MV.capacidadeReserva = MV.capacidadeLinhas;
    } else {
        free(MV.bufferImagem);
    }
    MV.bufferImagem = nullptr;
    MV.capacidadeLinhas = MV.linhasImagem = 0;
}
}  // namespace

// Starts an image with an empty ring and white rows. It must run before the rows of the receipt
// are produced.
void NovoBufferImagem() {
    free(MV.bufferImagem);
    MV.bufferImagem = nullptr;
    MV.capacidadeLinhas = 0;
    MV.linhasImagem = 0;
    MV.imagemFalhou = false;
    memset(MV.StatMicroLinha, 0, sizeof(MV.StatMicroLinha));
    memset(MV.BufferGrafico, 0, sizeof(MV.BufferGrafico));
    // 8192 / 72 gives 113 rows to begin with; a reserve at least that large is used at its full
    // size.
    size_t linhas = 8192 / bytesLinhaImagem;
    if (MV.reservaImagem && MV.capacidadeReserva >= linhas) {
        linhas = MV.capacidadeReserva;
        MV.bufferImagem = MV.reservaImagem;
        MV.reservaImagem = nullptr;
        MV.capacidadeReserva = 0;
    } else {
        MV.bufferImagem = (unsigned char*)malloc(linhas * bytesLinhaImagem);
    }
    // bufferImagem stays null with capacity 0: VirtualPrintGraf then drops its rows and
    // FinalizaBufferImagem returns nullptr.
    if (!MV.bufferImagem) {
        Logger.loga(Log::APP, Log::INFO, Log::N2, "NovoBufferImagem bufferImagem=NULL ERRO");
        GravaLogTotalSystemMemory();
        return;
    }
    memset(MV.bufferImagem, 0xFF, linhas * bytesLinhaImagem);
    MV.capacidadeLinhas = linhas;
}

// BMP fields are little-endian whatever the machine: 62 is written as 3E 00 00 00.
static void escreve32(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

// Builds the BMP from the collected rows and ends the image, on success and on failure. The caller
// owns the result and gives it back with devolveImagemImpressa. On failure the result is nullptr
// and the size, when asked for, is 0.
unsigned char* FinalizaBufferImagem(unsigned long* tamanho, int limiteBranco) {
    Logger.loga(Log::APP, Log::INFO, Log::N2, "FinalizaBufferImagem tamanho=%ld indiceBufferImagem=%zu",
                tamanho ? (long)*tamanho : 0L, MV.linhasImagem * 18);
    if (tamanho) *tamanho = 0;
    if (limiteBranco <= 0) limiteBranco = 12;
    if (!MV.bufferImagem || MV.imagemFalhou) {
        guardaLinhasImagem();
        return nullptr;
    }
    size_t linhas = MV.linhasImagem;
    // 14 bytes of file header, 40 of image header and 8 of palette come before the pixels. This is
    // the largest size possible; white rows dropped below make the final one smaller.
    size_t comprimento = 62 + bytesLinhaImagem * linhas;
    Logger.loga(Log::APP, Log::INFO, Log::N2, "FinalizaBufferImagem tamanhoBufferBitmap=%zu", comprimento);
    // Every row written is copied whole below: only the header is cleared.
    unsigned char* bmp = tomaBlocoImagem(comprimento);
    if (!bmp) {
        Logger.loga(Log::APP, Log::INFO, Log::N2, "FinalizaBufferImagem bufferBitmap=NULL ERRO");
        GravaLogTotalSystemMemory();
        guardaLinhasImagem();
        return nullptr;
    }
    memset(bmp, 0, 62);
    bmp[0] = 'B';
    bmp[1] = 'M';
    escreve32(bmp + 10, 62);
    escreve32(bmp + 14, 40);
    escreve32(bmp + 18, 576);
    bmp[26] = 1;
    bmp[28] = 1;
    // Palette entry 1 is white and entry 0 stays black, which is why the rows are stored inverted.
    bmp[58] = bmp[59] = bmp[60] = 0xFF;
    Logger.loga(Log::APP, Log::INFO, Log::N2, "FinalizaBufferImagem bmih->biHeight=%zu bytesPorLinha=%zu", linhas,
                bytesLinhaImagem);
    static const unsigned char branca[bytesLinhaImagem] = {
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    size_t escritas = 0;
    int corrida = 0;
    // A BMP with positive height stores its bottom row first, so the rows are copied from last to
    // first.
    for (size_t k = linhas; k-- > 0;) {
        const unsigned char* origem = MV.bufferImagem + k * bytesLinhaImagem;
        if (memcmp(origem, branca, bytesLinhaImagem) == 0) {
            // Longer white runs are shortened: with a limit of 12, a gap of 30 rows keeps 12. A
            // row with any black dot starts the count again.
            if (++corrida > limiteBranco) continue;
        } else {
            corrida = 0;
        }
        memcpy(bmp + 62 + escritas * bytesLinhaImagem, origem, bytesLinhaImagem);
        escritas++;
    }
    comprimento = 62 + bytesLinhaImagem * escritas;
    // Size and height can be written just now, when the number of rows kept is known.
    escreve32(bmp + 2, (uint32_t)comprimento);
    escreve32(bmp + 22, (uint32_t)escritas);
    if (tamanho) *tamanho = comprimento;
    guardaLinhasImagem();
    return bmp;
}

// End of the input of one image: the open line is drawn and a band that
// still holds raster is emitted, so nothing waits for the next receipt.
void GrFinalizaEntrada() {
    // During a replay the line is already being printed and must not be started again.
    if (EstaCriandoBuffer() || MV.linhaEmImpressao != 0) return;
    if (MV.indiceGRBufferLinha > 0) {
        // A line holding just a 24-dot image has height 0 and would be skipped; 1 gives it its
        // band.
        if (MV.GrAlturaLinha == 0) MV.GrAlturaLinha = 1;
        GrProcessaLinhaBuferizada();
    }
    // A command cut off by the end of the input keeps its bytes: the next
    // call finishes it.
    if (MV.bGrLinhaIniciada || bandaTemRaster()) GrImprimeLinha();
}

void devolveImagemImpressa(unsigned char* imagem) {
    if (!imagem) return;
    // Larger blocks are freed at once, so that one long receipt does not hold its memory. The
    // usable size is tested, as no length comes with the block.
    if (malloc_usable_size(imagem) <= (4u << 20)) {
        std::lock_guard<std::mutex> trava(travaImagemGuardada);
        // The newest block is kept and the one it replaces, or null, is freed below, outside the
        // lock.
        std::swap(imagem, imagemGuardada);
    }
    free(imagem);
}
