// Barcodes (GS k: ITF, EAN-13, Code 128) and QR symbols (GS ( k, through
// libqrencode) drawn by the virtual printer straight into its raster.
#include <qrencode.h>
#include <string.h>

#include <string>
#include <vector>

#include "foundation/log.h"
#include "printing/impressora_virtual_estado.h"

namespace {

typedef std::vector<unsigned char> Modulos;   // 1 bar, 0 space

// Interleaved 2 of 5: bit 4 is the first of the five elements, set = wide.
const unsigned char code25[10] = {0x06, 0x11, 0x09, 0x18, 0x05, 0x14, 0x0C, 0x03, 0x12, 0x0A};

// EAN-13 digit codes, module by module, and the parity of the left half.
const char* const EAN_L[10] = {"0001101", "0011001", "0010011", "0111101", "0100011",
                               "0110001", "0101111", "0111011", "0110111", "0001011"};
const char* const EAN_G[10] = {"0100111", "0110011", "0011011", "0100001", "0011101",
                               "0111001", "0000101", "0010001", "0001001", "0010111"};
const char* const EAN_STRUCT[10] = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                    "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};

// Code 128: widths of bar, space, bar ... for the values 0 to 106.
const char* const Code128[107] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232", "2331112"};

// Value of a data byte in code set A (0) and B (1); -1 none.
int valorCode128(int conjunto, unsigned char b) {
    // Bytes 195 to 206 stand directly for the values 95 to 106, which is how the set changes and
    // function codes are sent. Otherwise 32 to 95 give 0 to 63 in both sets, 96 to 126 give 64 to
    // 94 in B ('a' is 65), and control bytes give 64 to 95 in A (0x0A is 74).
    if (b >= 207) return -1;
    if (b >= 195) return b - 100;
    if (b >= 127) return -1;
    if (b >= 96) return conjunto == 1 ? b - 32 : -1;
    if (b >= 32) return b - 32;
    return conjunto == 0 ? b + 64 : -1;
}

// Each call starts with a bar and alternates, so "212222" adds 11 modules as 11 0 11 00 11 00.
// Patterns can be chained only if they end in a space, that is, have an even number of widths.
void acrescentaLarguras(Modulos& m, const char* larguras) {
    unsigned char cor = 1;
    for (const char* p = larguras; *p; p++, cor ^= 1) m.insert(m.end(), (size_t)(*p - '0'), cor);
}

// Modulo width that fits the space left, or 0 when not even one dot fits.
int larguraQueCabe(size_t modulos, int espaco) {
    // With 250 modules, a configured width of 3 and 576 dots left, 750 does not fit and the width
    // drops to 576 / 250 = 2. The test before the division keeps its result at 1 or more.
    int w = MV.GrBarCodeLargura;
    if (modulos == 0 || espaco <= 0) return 0;
    if (modulos * (size_t)w > (size_t)espaco) {
        if (modulos > (size_t)espaco) return 0;
        w = espaco / (int)modulos;
    }
    return w;
}

// What happens to the band left after the last row: BANDA_CHEIA emits nothing more,
// EMITE_SE_PARCIAL emits it if it has rows, EMITE_SEMPRE emits one even when the height ended
// exactly on a full band.
enum FimBarras { BANDA_CHEIA, EMITE_SE_PARCIAL, EMITE_SEMPRE };

// Draws the modules from x0, altura micro-lines high, emitting each full band.
void desenhaBarras(const Modulos& m, int w, int x0, int altura, FimBarras fim) {
    // All rows of a barcode are equal, so one micro-line is built here and copied altura times.
    // Bit 0 of a byte is its leftmost dot, the reverse of the BMP order.
    memset(MV.bufferMicroLinha, 0, sizeof(MV.bufferMicroLinha));
    int larguraLinha = MV.nGrLarguraMecanismo;
    int x = x0;
    for (unsigned char modulo : m) {
        for (int d = 0; d < w; d++, x++)
            if (modulo && x >= 0 && x < larguraLinha && x < 800) MV.bufferMicroLinha[x >> 3] |= (unsigned char)(1u << (x & 7));
    }
    int bytes = (x + 7) / 8;
    if (bytes > MV.nGrBytesMicroLinha) bytes = MV.nGrBytesMicroLinha;
    AguardaLiberarNovaLinha();
    int j = 0;
    for (int k = 0; k < altura; k++) {
        // The copy starts at byte 0 of the row, so the strip to the left of x0 is written too, as
        // blanks.
        memcpy(MV.BufferGrafico + (size_t)(MV.nGrPosY + j) * MV.nGrBytesMicroLinha, MV.bufferMicroLinha, (size_t)bytes);
        DefinePosX(x < larguraLinha ? x : larguraLinha);
        if (++j == 24) {
            GrImprimeLinha();
            AguardaLiberarNovaLinha();
            j = 0;
        }
    }
    if (fim == EMITE_SEMPRE || (fim == EMITE_SE_PARCIAL && j > 0)) GrImprimeLinha();
}

// Bytes that are not digits are skipped, so the result can be shorter than n, or empty.
std::vector<int> digitos(const unsigned char* d, unsigned n) {
    std::vector<int> r;
    for (unsigned i = 0; i < n; i++)
        if (d[i] >= '0' && d[i] <= '9') r.push_back(d[i] - '0');
    return r;
}

// Draws text as a band of its own, at once, in the current font and style.
struct BandaTexto {
    // The object's lifetime is the band: the constructor opens it, and the destructor ends it with
    // the line feed and puts the two line counters back to 0. Everything meant for the band must
    // be drawn before the object leaves its scope.
    BandaTexto() {
        MV.linhaEmImpressao = 1;
        MV.linhaMaxImpressao = 1;
        AguardaLiberarNovaLinha();
        MV.bGrLinhaIniciada = true;
    }
    void caractere(int x, unsigned char c) {
        MV.nGrPosX = (int16_t)x;
        GrImprimeCaracter(c);
    }
    void barra(int x, int w) {
        for (int j = 0; j < 12; j++)
            for (int d = 0; d < w; d++) {
                int px = x + d;
                if (px >= 0 && px < MV.nGrLarguraMecanismo)
                    MV.BufferGrafico[(size_t)(MV.nGrPosY + j) * MV.nGrBytesMicroLinha + (px >> 3)] |= (unsigned char)(1u << (px & 7));
            }
        // The guard bars belong to the stretch that the band's alignment moves.
        int fim = x + w < MV.nGrLarguraMecanismo ? x + w : MV.nGrLarguraMecanismo;
        if (fim > MV.nGrPosXMax) MV.nGrPosXMax = (int16_t)fim;
    }
    ~BandaTexto() {
        GrImprimeCaracter('\n');
        MV.linhaEmImpressao = 0;
        MV.linhaMaxImpressao = 0;
    }
};

}  // namespace

// ---------------------------------------------------------------------------

bool Imprime2de5(const unsigned char* dados, unsigned n) {
    Logger.loga(Log::APP, Log::INFO, Log::N3, "Imprime2de5");
    std::vector<int> d = digitos(dados, n);
    if (d.empty()) return false;
    // An odd count gets a leading zero, as the standard pads it.
    if (d.size() % 2) d.insert(d.begin(), 0);
    Modulos m = {1, 0, 1, 0};
    for (size_t i = 0; i + 1 < d.size(); i += 2) {
        // Digits go in pairs, the first in the bars and the second in the spaces. For 1 and 2 the
        // codes are 10001 and 01001, with wide as 3 modules, giving 111 0 1 000 1 0 1 0 111 000.
        for (int k = 4; k >= 0; k--) {
            m.insert(m.end(), (code25[d[i]] >> k) & 1 ? 3 : 1, 1);
            m.insert(m.end(), (code25[d[i + 1]] >> k) & 1 ? 3 : 1, 0);
        }
    }
    m.insert(m.end(), {1, 1, 1, 0, 1});
    if (MV.funcaoSemPapel) MV.funcaoSemPapel();
    int margem = MV.config.margemEsquerda;
    // The symbol starts at the left margin whatever the current position, so the space is measured
    // from there. When it does not fit, the function returns before drawing.
    int w = larguraQueCabe(m.size(), MV.nGrLarguraMecanismo - margem);
    if (w == 0) return false;
    MV.nGrPosX = (int16_t)margem;
    desenhaBarras(m, w, margem, MV.GrBarCodeAltura, EMITE_SE_PARCIAL);
    // TrataBarCode refuses a barcode while this flag is set, so it is cleared for one that follows
    // directly.
    MV.bGrLinhaIniciada = false;
    MV.nGrPosX = (int16_t)margem;
    return true;
}

bool ImprimeCodeEAN13(const unsigned char* dados, unsigned n) {
    Logger.loga(Log::APP, Log::INFO, Log::N3, "ImprimeCodeEAN13");
    std::vector<int> lidos = digitos(dados, n);
    if (lidos.empty()) return false;
    int d[13] = {};
    // Missing digits stay 0 and extra ones are ignored. A thirteenth digit received is replaced by
    // the check digit computed below.
    for (size_t i = 0; i < 13 && i < lidos.size(); i++) d[i] = lidos[i];
    int soma = 0;
    for (int i = 0; i < 12; i++) soma += (i % 2) ? 3 * d[i] : d[i];
    // For 123456789012 the even indexes add up to 26 and the odd ones to 22, so soma is 26 + 66 =
    // 92 and the check digit 8. The outer remainder turns 10 into 0 when soma is a multiple of 10.
    d[12] = (10 - soma % 10) % 10;
    // Seven blank modules stand on each side, for 109 in all: 7 + 3 + 42 + 5 + 42 + 3 + 7. The
    // digit line below counts positions over this same layout.
    Modulos m(7, 0);
    acrescentaLarguras(m, "111");
    for (int i = 1; i <= 6; i++) {
        // The first digit has no bars of its own; it selects which of the next six use the G
        // codes. A 5 selects LGGLLG, so the second, third and sixth of them do.
        const char* c = EAN_STRUCT[d[0]][i - 1] == 'G' ? EAN_G[d[i]] : EAN_L[d[i]];
        for (const char* p = c; *p; p++) m.push_back((unsigned char)(*p - '0'));
    }
    m.insert(m.end(), {0, 1, 0, 1, 0});
    for (int i = 7; i <= 12; i++)
        for (const char* p = EAN_L[d[i]]; *p; p++) m.push_back((unsigned char)('1' - *p));
    // The right half is the L code with bars and spaces exchanged: 0 is 0001101 on the left and
    // 1110010 here.
    m.insert(m.end(), {1, 0, 1});
    m.insert(m.end(), 7, 0);
    int x0 = MV.nGrPosX;
    int w = larguraQueCabe(m.size(), MV.nGrLarguraMecanismo - x0);
    if (w == 0) return false;
    // Rounded up to whole bands, 100 becoming 120, so that BANDA_CHEIA leaves no rows behind
    // unemitted.
    int altura = (MV.GrBarCodeAltura + 23) / 24 * 24;
    desenhaBarras(m, w, x0, altura, BANDA_CHEIA);
    if (w > 1) {
        // The digits go in a band below the bars, with the guard bars prolonged 12 micro-lines
        // into it. modulo retraces the module layout: the first digit takes the blank modules 0 to
        // 6, the guards fall on 7 and 9, 53 and 55, 99 and 101, and the other digits start at 10
        // and 57, 7 modules each.
        BandaTexto t;
        int modulo = 0;
        auto celula = [&](int digito) {
            t.caractere(x0 + (modulo + 1) * w, (unsigned char)('0' + digito));
            modulo += 7;
        };
        celula(d[0]);
        t.barra(x0 + modulo * w, w);
        t.barra(x0 + (modulo + 2) * w, w);
        modulo += 3;
        for (int i = 1; i <= 6; i++) celula(d[i]);
        modulo += 1;
        t.barra(x0 + modulo * w, w);
        t.barra(x0 + (modulo + 2) * w, w);
        modulo += 4;
        for (int i = 7; i <= 12; i++) celula(d[i]);
        t.barra(x0 + modulo * w, w);
        t.barra(x0 + (modulo + 2) * w, w);
    }
    return true;
}

bool ImprimeCode128(const unsigned char* dados, unsigned n) {
    Logger.loga(Log::APP, Log::INFO, Log::N3, "ImprimeCode128");
    // The data must start with '{' and the set letter, followed by at least two bytes. A letter
    // other than A or C counts as B.
    if (n < 4 || dados[0] != '{' || MV.nGrPosX > MV.nGrPosXIni) return false;
    int conjunto = dados[1] == 'A' ? 0 : dados[1] == 'C' ? 2 : 1;
    std::vector<unsigned char> v(dados + 2, dados + n);
    // Four or more bytes, all digits, are repacked as pairs for set C, which takes half the
    // symbols. An odd last digit goes after a 100, the change to set B: "12345" becomes 12, 34,
    // 100, '5'.
    if (conjunto != 2 && v.size() >= 4) {
        bool numeros = true;
        for (unsigned char c : v) numeros = numeros && c >= '0' && c <= '9';
        if (numeros) {
            std::vector<unsigned char> c;
            size_t i = 0;
            for (; i + 1 < v.size(); i += 2) c.push_back((unsigned char)(10 * (v[i] - '0') + (v[i + 1] - '0')));
            if (i < v.size()) {
                c.push_back(100);
                c.push_back(v[i]);
            }
            v = c;
            conjunto = 2;
        }
    }
    // The start symbol is 103, 104 or 105 for sets A, B and C.
    std::vector<int> simbolos = {103 + conjunto};
    std::string texto;
    for (unsigned char b : v) {
        int valor;
        if (conjunto == 2) {
            // In set C each byte is already a symbol value. 0 to 99 also give two digits of text,
            // while 100 to 102 are codes and give none.
            if (b > 102) continue;
            valor = b;
            if (b <= 99) {
                texto += (char)('0' + b / 10);
                texto += (char)('0' + b % 10);
            }
        } else {
            valor = valorCode128(conjunto, b);
            if (valor < 0 || valor > 102) continue;
            if (b >= 32 && b <= 128) texto += (char)b;
        }
        simbolos.push_back(valor);
        // The values 99, 100 and 101 change to sets C, B and A when read in another set, and the
        // next byte is then decoded in the new one. In set B, byte 199 gives 99, so the bytes
        // after it are taken as pair values.
        if (conjunto == 0) conjunto = valor == 100 ? 1 : valor == 99 ? 2 : 0;
        else if (conjunto == 1) conjunto = valor == 101 ? 0 : valor == 99 ? 2 : 1;
        else conjunto = valor == 101 ? 0 : valor == 100 ? 1 : 2;
    }
    // The start symbol counts once and each later one is multiplied by its position. "12345" gives
    // 105 + 12 + 2 * 34 + 3 * 100 + 4 * 21 = 569, and 569 % 103 = 54 is the check symbol, placed
    // before the stop symbol 106.
    long soma = simbolos[0];
    for (size_t i = 1; i < simbolos.size(); i++) soma += (long)i * simbolos[i];
    simbolos.push_back((int)(soma % 103));
    simbolos.push_back(106);
    Modulos m;
    for (int s : simbolos) acrescentaLarguras(m, Code128[s]);
    int x0 = MV.nGrPosX;
    // Tested before the text above the bars is printed, so a symbol that does not fit leaves no
    // text behind.
    int w = larguraQueCabe(m.size(), MV.nGrLarguraMecanismo - x0);
    if (w == 0) return false;
    if (MV.GrBarCodePrintPos & 1) {
        for (char c : texto) GrImprimeCaracter((unsigned char)c);
        GrImprimeCaracter('\n');
    }
    // The position is read again here because the text printed above may have moved it since x0
    // was taken.
    desenhaBarras(m, w, MV.nGrPosX, MV.GrBarCodeAltura, EMITE_SEMPRE);
    if (MV.GrBarCodePrintPos & 2) {
        for (char c : texto) GrImprimeCaracter((unsigned char)c);
        GrImprimeCaracter('\n');
    }
    return true;
}

// ---------------------------------------------------------------------------
// GS k and the barcode settings.

static bool umParametro(const unsigned char** c, int* r, unsigned char* p) {
    // On false the parameter was not stored, so the caller has to return before using it.
    if (!preencheComandoSimples(c, r, 1)) return false;
    *p = proximoByteComandoSimples();
    finalizaComandoSimples();
    return true;
}

bool TrataBarCodeHeight(const unsigned char** c, int* r) {
    unsigned char n;
    if (!umParametro(c, r, &n)) return false;
    // A zero height is ignored and the previous one kept, but the command still counts as handled.
    if (n > 0) MV.GrBarCodeAltura = n;
    return true;
}

bool TrataBarCodeWidth(const unsigned char** c, int* r) {
    unsigned char n;
    if (!umParametro(c, r, &n)) return false;
    if (n >= 1 && n <= 6) MV.GrBarCodeLargura = n;
    return true;
}

bool TrataBarCodePrintPos(const unsigned char** c, int* r) {
    unsigned char n;
    if (!umParametro(c, r, &n)) return false;
    // Taken as a number or as an ASCII digit, so 2 and '2' mean the same. ImprimeCode128 reads it
    // as bits: 1 prints the text above, 2 below, 3 both.
    if (n <= 3) MV.GrBarCodePrintPos = (int8_t)n;
    else if (n >= '0' && n <= '3') MV.GrBarCodePrintPos = (int8_t)(n - '0');
    return true;
}

bool TrataBarCodeFont(const unsigned char** c, int* r) {
    unsigned char n;
    // The byte is consumed so that it is not taken for the next data, and then dropped: no font
    // setting is kept.
    return umParametro(c, r, &n);
}

static void desenhaBarraColetada() {
    const unsigned char* d = MV.DataBuffer;
    unsigned n = MV.barraIndice;
    // Each kind has two numbers, one from each form of the command, except Code 128. Other types
    // have their data collected and then discarded, which keeps the stream in step.
    switch (MV.barraTipo) {
    case 5: case 70: Imprime2de5(d, n); break;
    case 2: case 67: ImprimeCodeEAN13(d, n); break;
    case 73: ImprimeCode128(d, n); break;
    default: break;
    }
}

// Works as a state machine kept in MV, so a command may arrive split over several calls:
// barraPasso 0 waits for the type, 1 for the length, 2 collects data up to a zero byte, 3 collects
// a counted length. False means the bytes ran out before the command ended; true means it is
// finished.
bool TrataBarCode(const unsigned char** c, int* r) {
    while (*r > 0) {
        unsigned char b = **c;
        if (MV.barraPasso == 0) {
            bool funcaoA = b <= 6 || b >= 0x80, funcaoB = b >= 65 && b <= 78;
            // With a line already begun, or an unknown type, the two command bytes are printed as
            // plain characters. The type byte is not consumed, so it is left for the caller to
            // handle.
            if (MV.bGrLinhaIniciada || (!funcaoA && !funcaoB)) {
                GrImprimeCaracter(0x1D);
                GrImprimeCaracter('k');
                return true;
            }
            MV.barraTipo = b;
            MV.barraIndice = 0;
            MV.barraPasso = funcaoA ? 2 : 1;
        } else if (MV.barraPasso == 1) {
            MV.barraTamanho = b < 50 ? b : 50;
            // A zero length ends the command here, with nothing drawn; step 3 relies on at least
            // one byte being due.
            if (MV.barraTamanho == 0) {
                (*c)++;
                (*r)--;
                MV.barraPasso = 0;
                return true;
            }
            MV.barraPasso = 3;
        } else if (MV.barraPasso == 2) {
            // A zero byte ends the data, as does a byte that arrives when 50 are already stored.
            // That last byte is consumed but not kept.
            if (b != 0 && MV.barraIndice < 50) {
                MV.DataBuffer[MV.barraIndice++] = b;
            } else {
                (*c)++;
                (*r)--;
                MV.barraPasso = 0;
                desenhaBarraColetada();
                return true;
            }
        } else {
            MV.DataBuffer[MV.barraIndice++] = b;
            if (MV.barraIndice >= MV.barraTamanho) {
                (*c)++;
                (*r)--;
                MV.barraPasso = 0;
                desenhaBarraColetada();
                return true;
            }
        }
        (*c)++;
        (*r)--;
    }
    return false;
}

// ---------------------------------------------------------------------------
// QR.

void liberaQrCode() {
    // The pointer must go back to null: CalculaQrCode takes a non-null one as a symbol still being
    // drawn.
    if (MV.qrcode) QRcode_free(MV.qrcode);
    MV.qrcode = nullptr;
}

// While a page prints, the other area's line continues beside the symbol.
// Elsewhere the symbol's rows leave before the next line, which then starts
// at the margin with the whole width.
static void larguraColetada(int x) {
    if (MV.finalizaPagina) MV.GRlarguraLinha = MV.GRlarguraLinhaPos = (uint32_t)x;
}

// Draws up to one band of the symbol; 1 when it is complete.
static int DesenhaQrCodeInteracoes(ContextoDesenhoQrCode* ctx, QRcode* q) {
    Logger.loga(Log::APP, Log::INFO, Log::N3, "DesenhaQrCodeInteracoes");
    int larguraLinha = MV.nGrLarguraMecanismo;
    int modulos = q->width;
    if (modulos <= 0) return 1;
    int u;
    // A size of 0 marks the first call for a symbol. The module is then shrunk to fit: 33 modules
    // in 576 dots allow at most 17 dots each. If not even one dot fits, the left margin is tried,
    // and failing that the symbol is given up as complete.
    if (ctx->tamanho == 0) {
        u = MV.tamanhoModQrCode ? MV.tamanhoModQrCode : 1;
        int limite = (larguraLinha - MV.nGrPosX) / modulos;
        if (limite <= 0) {
            MV.nGrPosX = (int16_t)MV.config.margemEsquerda;
            limite = (larguraLinha - MV.nGrPosX) / modulos;
            if (limite <= 0) return 1;
        }
        if (u > limite) u = limite;
        ctx->esquerda = MV.nGrPosX;
        ctx->tamanho = (int64_t)u * modulos;
        AguardaLiberarNovaLinha();
    } else {
        u = (int)(ctx->tamanho / modulos);
        // Something drawn to the right of the symbol's left edge since the last call is emitted
        // first, so that the next band starts on a fresh line.
        if (MV.nGrPosX > ctx->esquerda) GrImprimeLinha();
        AguardaLiberarNovaLinha();
        MV.nGrPosX = (int16_t)ctx->esquerda;
    }
    int direita = (int)(ctx->esquerda + ctx->tamanho);
    for (int j = 0; ctx->microLinhas < ctx->tamanho; j++) {
        // The band is full but the symbol is not: return and let the caller come back. A side of
        // 561 dots takes 23 full bands and a last one of 9 rows. When the side is a multiple of
        // 24, the loop condition ends it first and the result is 1.
        if (j == 24) {
            MV.linhasImpressas++;
            larguraColetada(direita < larguraLinha ? direita : larguraLinha);
            return 0;
        }
        // The row is rebuilt only where a new module row starts. With 17-dot modules the second
        // call begins at row 24, in the middle of one, so bufferMicroLinha and bytesCopiar must
        // keep their contents between calls.
        if (ctx->microLinhas % u == 0) {
            memset(MV.bufferMicroLinha, 0, sizeof(MV.bufferMicroLinha));
            int linha = (int)(ctx->microLinhas / u);
            int x = (int)ctx->esquerda;
            for (int k = 0; k < modulos; k++) {
                // libqrencode keeps the colour in the lowest bit of each module byte, 1 for dark;
                // the other bits are flags.
                bool escuro = q->data[linha * modulos + k] & 1;
                for (int d = 0; d < u; d++, x++)
                    if (escuro && x < larguraLinha && x < 800) MV.bufferMicroLinha[x >> 3] |= (unsigned char)(1u << (x & 7));
            }
            int bytes = x / 8 + 1;
            if (bytes > MV.nGrBytesMicroLinha) bytes = MV.nGrBytesMicroLinha;
            ctx->bytesCopiar = bytes;
        }
        memcpy(MV.BufferGrafico + (size_t)(MV.nGrPosY + j) * MV.nGrBytesMicroLinha, MV.bufferMicroLinha,
               (size_t)ctx->bytesCopiar);
        DefinePosX(direita < larguraLinha ? direita : larguraLinha);
        ctx->microLinhas++;
    }
    MV.linhasImpressas++;
    larguraColetada(MV.nGrPosX);
    return 1;
}

// True when the symbol is drawn, or there is nothing to draw.
static bool CalculaQrCode(const unsigned char* dados, long n) {
    if (EstaCriandoBuffer()) return true;
    if (!MV.qrcode) {
        QRecLevel nivel = (QRecLevel)MV.correcaoQrCode;
        // Version 0 lets libqrencode choose the smallest symbol that holds the data.
        QRinput* entrada = QRinput_new2(0, nivel);
        if (!entrada) return true;
        if (n > 0 && QRinput_append(entrada, QR_MODE_8, (int)n, dados) == 0) {
            QRinput_setVersionAndErrorCorrectionLevel(entrada, 0, nivel);
            MV.qrcode = QRcode_encodeInput(entrada);
            // A new symbol needs a cleared context, as its zero size is what starts the drawing
            // from the first row.
            MV.contextoQrcode = ContextoDesenhoQrCode();
        }
        QRinput_free(entrada);
        // Empty data or a failed encoding leaves no symbol. True is still returned, so the command
        // ends instead of being retried.
        if (!MV.qrcode) {
            Logger.loga(Log::APP, Log::INFO, Log::N3, "CalculaQrCode sem simbolo");
            return true;
        }
    }
    if (DesenhaQrCodeInteracoes(&MV.contextoQrcode, MV.qrcode)) {
        liberaQrCode();
        if (!MV.finalizaPagina) MV.qrBandaPendente = true;
        return true;
    }
    return false;
}

// Parses one command a byte at a time, with its state in MV so that it can resume in a later call.
// After the function byte and the two length bytes, miscRestante counts what is left, and PULA
// skips whatever is not understood up to the end of that length.
bool TrataMisc(const unsigned char** c, int* r) {
    enum { FN, PL, PH, CN, FUNCAO, MODULO, NIVEL, P0, DADOS, IMPRIME, PULA };
    while (*r > 0) {
        unsigned char b = **c;
        int passo = MV.miscPasso;
        if (passo == IMPRIME) {
            // Runs before the current byte is consumed. While the symbol is unfinished the byte
            // stays in the input, so the next call comes back here and draws the next band.
            if (!CalculaQrCode(MV.dadosQrCode, MV.indiceDadosQrCode)) return false;
            // Stored data is dropped once printed; until then, successive store commands add to
            // it.
            MV.indiceDadosQrCode = 0;
        }
        (*c)++;
        (*r)--;
        switch (passo) {
        case FN: MV.miscFuncao = b; MV.miscPasso = PL; continue;
        case PL: MV.miscPL = b; MV.miscPasso = PH; continue;
        case PH:
            // The low byte comes first: 0x2A, 0x01 means 42 + 256 = 298 bytes still to come. Bytes
            // up to here are not part of that count, which is why these cases skip the decrement
            // below.
            MV.miscRestante = MV.miscPL + 256 * b;
            if (MV.miscRestante == 0) {
                MV.miscPasso = FN;
                return true;
            }
            MV.miscPasso = (MV.miscFuncao == 'k' && MV.miscRestante > 2) ? CN : PULA;
            continue;
        case CN: MV.miscPasso = b == '1' ? FUNCAO : PULA; break;
        case FUNCAO:
            MV.miscPasso = b == 'C' ? MODULO : b == 'E' ? NIVEL : b == 'P' ? P0 : b == 'Q' ? IMPRIME : PULA;
            break;
        case MODULO: MV.tamanhoModQrCode = b; MV.miscPasso = PULA; break;
        case NIVEL: {
            int n = (int)b - '0';
            // '0' to '3' become 0 to 3, the order of libqrencode's levels from L to H; other
            // values go to the nearest end.
            MV.correcaoQrCode = n < 0 ? 0 : n > 3 ? 3 : n;
            MV.miscPasso = PULA;
            break;
        }
        case P0: MV.miscPasso = b == '0' ? DADOS : PULA; break;
        case DADOS:
            // Bytes beyond the buffer are dropped but still counted below, so the end of the
            // command is found in the right place.
            if (MV.indiceDadosQrCode < (int)sizeof(MV.dadosQrCode)) MV.dadosQrCode[MV.indiceDadosQrCode++] = b;
            break;
        case IMPRIME: MV.miscPasso = PULA; break;
        default: break;
        }
        if (--MV.miscRestante <= 0) {
            MV.miscPasso = FN;
            return true;
        }
    }
    return false;
}
