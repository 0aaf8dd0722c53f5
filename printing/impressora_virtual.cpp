// ESC/POS interpreter of the virtual printer: prefix states, command tables,
// page mode and the record of the simulated print mechanism.
#include "printing/impressora_virtual.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/log.h"
#include "printing/impressora_virtual_estado.h"

// Turns an ESC/POS byte stream into the image a receipt printer would leave on paper.
// criaImagemImpressa opens an image, feeds the bytes through GrPrint and closes the image; GrPrint
// is a state machine that reads a prefix, looks the command up in a table and runs its handler
// until the parameters have arrived. Handlers change the current format and record the command in
// the line being gathered, which replays it when drawn. In page mode the bytes are also stored,
// and ESC S prints them later, area by area. All of this shares one machine state with no lock
// here, so callers must take turns.
static MaquinaVirtual instanciaMaquina;
MaquinaVirtual* maquinaVirtual = &instanciaMaquina;

// ---------------------------------------------------------------------------
// Parameters of the simple commands.

bool preencheComandoSimples(const unsigned char** cursor, int* restante, int n) {
    // The count survives between calls, so parameters split over two blocks of input are picked up
    // where they stopped. A caller may also ask again with a larger n: bytes already gathered stay
    // and the difference is read.
    while (MV.preenchidosSimples < n && *restante > 0) {
        MV.bufferComandoSimples[MV.preenchidosSimples++] = **cursor;
        (*cursor)++;
        (*restante)--;
    }
    if (MV.preenchidosSimples < n) return false;
    // Reading starts from the first byte again; finalizaComandoSimples must follow, or the next
    // command would find these parameters and take them as its own.
    MV.lidosSimples = 0;
    return true;
}

unsigned char proximoByteComandoSimples() {
    if (MV.lidosSimples >= (int)sizeof(MV.bufferComandoSimples)) return 0;
    return MV.bufferComandoSimples[MV.lidosSimples++];
}

void finalizaComandoSimples() {
    MV.preenchidosSimples = 0;
    MV.lidosSimples = 0;
}

// True while ESC W and text are being collected into a page, false while a stored page is printed,
// because finalizaPagina is set then. Handlers use it to tell the two apart.
bool EstaCriandoBuffer() { return MV.armazenando && !MV.finalizaPagina; }

// Gathers n parameters into p; false while they are not all there. The
// buffer is emptied at once: drawing a line may run the interpreter again.
static bool parametros(const unsigned char** cursor, int* restante, int n, unsigned char* p) {
    if (!preencheComandoSimples(cursor, restante, n)) return false;
    for (int i = 0; i < n; i++) p[i] = proximoByteComandoSimples();
    finalizaComandoSimples();
    return true;
}

// Records a format command in the line and confirms it with no width, so the
// line replays it when drawn.
static void registraFormato(const unsigned char* bytes, int n) {
    registraComando(bytes, n);
    GrBufferLinhaConfirma(0, 0);
}

// ---------------------------------------------------------------------------
// ESC handlers.

static bool TrataESCModoImpressao(const unsigned char** c, int* r) {
    unsigned char p[1];
    if (!parametros(c, r, 1, p)) return false;
    unsigned char n = p[0];
    GrConfig& g = MV.config;
    g.modoImpressao = n;
    // The flags are independent bits: n = 0x38 gives double height (0x10), double width (0x20) and
    // bold (0x08), with the first font and no underline. A set 0x80 keeps the other underline bits
    // as they were.
    g.sublinhado = (n & 0x80) ? (int8_t)(g.sublinhado | 1) : 0;
    g.multAltura = (n & 0x10) ? 2 : 1;
    g.multLargura = (n & 0x20) ? 2 : 1;
    g.negrito = (n & 0x08) ? 1 : 0;
    g.fonte = (n & 0x01) ? &Fonts[1] : &Fonts[0];
    const unsigned char cmd[] = {0x1B, '!', n};
    registraFormato(cmd, 3);
    return true;
}

static bool TrataESCMovePosicao(const unsigned char** c, int* r) {
    unsigned char p[2];
    if (!parametros(c, r, 2, p)) return false;
    Logger.loga(Log::APP, Log::INFO, Log::N3, "TrataESCMovePosicao");
    // Low byte first: 0x2C 0x01 is 44 + 256 = 300 dots.
    int n = p[0] + 256 * p[1];
    Logger.loga(Log::APP, Log::INFO, Log::N3, "TrataESCMovePosicao N=%d", n);
    const unsigned char cmd[] = {0x1B, '$', p[0], p[1]};
    // The command runs twice. While the line is gathered it is recorded with n as its width; on
    // replay it moves the position, to the right and inside the mechanism only. With a left margin
    // of 10 and n = 100, a position of 50 becomes 110, while one of 150 stays.
    if (MV.linhaEmImpressao == 0) {
        registraComando(cmd, 4);
        GrBufferLinhaConfirma((uint32_t)n, 1);
    } else if (n < MV.nGrLarguraMecanismo && MV.nGrPosX < MV.config.margemEsquerda + n) {
        Logger.loga(Log::APP, Log::INFO, Log::N3, "TrataESCMovePosicao DefinePosX=%d", MV.config.margemEsquerda + n);
        DefinePosX(MV.config.margemEsquerda + n);
    }
    return true;
}

static bool TrataESCSublinhado(const unsigned char** c, int* r) {
    unsigned char p[1];
    if (!parametros(c, r, 1, p)) return false;
    // The mask accepts numbers and ASCII digits alike: 1 and '1' (0x31) both give 1, 0 and '0'
    // (0x30) both give 0. Bit 0x80 of modoImpressao is kept in step with it.
    MV.config.sublinhado = (int8_t)(p[0] & 3);
    if (MV.config.sublinhado) MV.config.modoImpressao |= 0x80;
    else MV.config.modoImpressao &= 0x7F;
    const unsigned char cmd[] = {0x1B, '-', p[0]};
    registraFormato(cmd, 3);
    return true;
}

// Takes one parameter and does nothing with it. Without this the parameter byte would be read as
// text and printed; several table entries share it for that reason.
static bool TrataESCPulaCmdPar(const unsigned char** c, int* r) {
    unsigned char p[1];
    return parametros(c, r, 1, p);
}

static bool TrataESCPulaCmdDuploPar(const unsigned char** c, int* r) {
    unsigned char p[2];
    return parametros(c, r, 2, p);
}

static bool TrataESCZera(const unsigned char**, int*) {
    GrConfig& g = MV.config;
    g.multLargura = 1;
    g.multAltura = 1;
    g.codificacao = 2;
    g.sublinhado = 0;
    g.negrito = 0;
    g.modoImpressao = 0;
    g.fonte = &Fonts[0];
    g.alinhamento = 0;
    // The position returns to the left margin, which the reset keeps, as it does the right margin.
    MV.nGrPosX = MV.nGrPosXMax = MV.nGrPosXIni = (int16_t)g.margemEsquerda;
    const unsigned char cmd[] = {0x1B, '@'};
    registraFormato(cmd, 2);
    return true;
}

static bool TrataESCNegrito(const unsigned char** c, int* r) {
    unsigned char p[1];
    if (!parametros(c, r, 1, p)) return false;
    // Bit 0 decides, so '1' (0x31) turns bold on and '0' (0x30) turns it off.
    if (p[0] & 1) {
        MV.config.negrito = 1;
        MV.config.modoImpressao |= 0x08;
    } else {
        MV.config.negrito = 0;
        MV.config.modoImpressao &= (uint8_t)~0x08;
    }
    const unsigned char cmd[] = {0x1B, 'E', p[0]};
    registraFormato(cmd, 3);
    return true;
}

// Page mode commands act only while a page is collected or outside page
// mode; met while a stored page prints they do nothing (an ESC L there
// would clear the store being read).
static bool TrataESCIniciaModoPagina(const unsigned char**, int*) {
    Logger.loga(Log::APP, Log::INFO, Log::N3, "TrataESCIniciaModoPagina");
    if (MV.finalizaPagina) return true;
    // A new page forgets a page left half collected: the store, its write index and its areas all
    // start again together, since the areas are offsets into the store.
    memset(MV.GRbufferArea, 0, sizeof(MV.GRbufferArea));
    MV.armazenando = true;
    MV.indiceBufferArmazena = 0;
    MV.numAreas = 0;
    MV.finalizaPagina = 0;
    MV.areaCriadaNoPasso = false;
    return true;
}

static bool TrataESCFont(const unsigned char** c, int* r) {
    unsigned char p[1];
    if (!parametros(c, r, 1, p)) return false;
    MV.config.fonte = (p[0] == 1 || p[0] == '1') ? &Fonts[1] : &Fonts[0];
    const unsigned char cmd[] = {0x1B, 'M', p[0]};
    registraFormato(cmd, 3);
    return true;
}

static bool TrataESCFimModoPagina(const unsigned char**, int*) {
    Logger.loga(Log::APP, Log::INFO, Log::N3, "TrataESCFimModoPagina");
    if (!EstaCriandoBuffer()) return true;
    // The last area ends where this ESC S began.
    if (MV.numAreas > 0) {
        // By now the ESC and the S were stored and counted in the area. With an area starting at
        // 10 and the ESC at 30, the size is 22 and is cut back to 20. An end before the area's
        // start leaves it empty.
        int i = MV.numAreas - 1;
        int32_t fim = MV.inicioUltimoESC;
        if (fim < MV.iArea[i]) fim = MV.iArea[i];
        if (MV.iArea[i] + MV.iAreaTam[i] > fim) MV.iAreaTam[i] = fim - MV.iArea[i];
    }
    // Collection ends before the areas are replayed, so an ESC W or ESC S inside them is read past
    // without effect.
    MV.armazenando = false;
    // One parser state per area: an area's turn can end in the middle of its bytes, and the other
    // area must not disturb where it resumes.
    GrEstado estados[2];
    // Every pass builds one paper line from the next line of each area, side by side. The bound
    // ends the loop even if an area stops making progress.
    for (long passo = 0; passo < 1000000; passo++) {
        bool algum = false;
        for (int i = 0; i < MV.numAreas; i++)
            if (MV.iAreaTam[i] > 0 || estados[i].type != 0) algum = true;
        if (!algum) break;
        MV.indiceGRBufferLinha = MV.indiceGRBufferLinhaPos = 0;
        MV.GRlarguraLinha = MV.GRlarguraLinhaPos = 0;
        MV.GrAlturaLinha = 0;
        MV.finalizaPagina = 1;
        for (int i = 0; i < MV.numAreas; i++) {
            if (MV.iAreaTam[i] <= 0 && estados[i].type == 0) continue;
            // A second area given at x = 0 goes 5 dots to the right of what the first one put on
            // the line: a width of 200 places it at 205. The value is stored, so later lines start
            // at the same column.
            if (MV.iAreaX[i] == 0 && MV.GRlarguraLinha > 0) MV.iAreaX[i] = (int16_t)(MV.GRlarguraLinha + 5);
            if (i == 1 && MV.iAreaDX[0] <= 1) MV.iAreaDX[0] = (int16_t)MV.GRlarguraLinha;
            const unsigned char cmd[] = {0x1B, '$', (unsigned char)(MV.iAreaX[i] & 0xFF),
                                         (unsigned char)((MV.iAreaX[i] >> 8) & 0xFF)};
            registraComando(cmd, 4);
            // The gap to the area's start is counted as line width: with 200 dots used and the
            // area at 300, 100 are added. An area that starts left of what is already there adds
            // none.
            int lacuna = MV.iAreaX[i] - (int)MV.GRlarguraLinha;
            GrBufferLinhaConfirma(lacuna > 0 ? (uint32_t)lacuna : 0, 1);
            Logger.loga(Log::APP, Log::INFO, Log::N3, "TrataESCFimModoPagina Area=%d iAreaTam[i]=%d", i,
                        MV.iAreaTam[i]);
            // With ateOFim at 0 the call returns after the step that completed a line, and the
            // bytes used move the area's start forward for the next pass.
            int usados = GrPrint(&estados[i], (const char*)MV.GRbufferArea + MV.iArea[i], MV.iAreaTam[i], 0);
            MV.iArea[i] += usados;
            MV.iAreaTam[i] -= usados;
            // With both areas out of bytes, a command cut off at the end would leave its state
            // nonzero and keep the loop going; clearing the states ends it. 1 - i is the other
            // area, which works because there are at most two.
            if (MV.iAreaTam[i] <= 0 && (MV.numAreas < 2 || MV.iAreaTam[1 - i] <= 0)) {
                estados[0] = GrEstado();
                estados[1] = GrEstado();
            }
        }
        // The flag is cleared before the joined line is drawn; whatever is left in the band is
        // then printed, so the next pass begins on a new line.
        MV.finalizaPagina = 0;
        GrProcessaLinhaBuferizada();
        if (MV.nGrPosX > 0 || bandaTemRaster()) GrImprimeLinha();
    }
    MV.numAreas = 0;
    MV.indiceBufferArmazena = 0;
    return true;
}

static bool TrataESCAreaPagina(const unsigned char** c, int* r) {
    unsigned char p[8];
    if (!parametros(c, r, 8, p)) return false;
    Logger.loga(Log::APP, Log::INFO, Log::N3, "TrataESCAreaPagina");
    // A third area, or an ESC W outside page collection, is ignored, but its eight parameters were
    // already taken and do not come out as text.
    if (!EstaCriandoBuffer() || MV.numAreas >= 2) return true;
    // The area before ends where this ESC W began; the new one starts after
    // this command's parameters (ArmazenaPagina places it).
    if (MV.numAreas > 0) {
        int i = MV.numAreas - 1;
        int32_t fim = MV.inicioUltimoESC;
        if (fim < MV.iArea[i]) fim = MV.iArea[i];
        if (MV.iArea[i] + MV.iAreaTam[i] > fim) MV.iAreaTam[i] = fim - MV.iArea[i];
    }
    int i = MV.numAreas++;
    // The parameters are four 16-bit numbers, low byte first; the first (x) and the third (width)
    // are kept, the other two are skipped.
    MV.iAreaX[i] = (int16_t)(p[0] + 256 * p[1]);
    MV.iAreaDX[i] = (int16_t)(p[4] + 256 * p[5]);
    MV.iArea[i] = MV.indiceBufferArmazena;
    MV.iAreaTam[i] = 0;
    // Tells ArmazenaPagina, which runs right after this handler, to move the area's start past the
    // parameters it is about to store.
    MV.areaCriadaNoPasso = true;
    return true;
}

static bool TrataESCAreaPaginaESCBarra(const unsigned char** c, int* r) {
    unsigned char p[2];
    if (!parametros(c, r, 2, p)) return false;
    Logger.loga(Log::APP, Log::INFO, Log::N3, "TrataESCAreaPaginaESCBarra");
    const unsigned char cmd[] = {0x1B, '\\', p[0], p[1]};
    registraFormato(cmd, 4);
    return true;
}

static bool TrataAlinhamento(const unsigned char** c, int* r) {
    unsigned char p[1];
    if (!parametros(c, r, 1, p)) return false;
    const unsigned char cmd[] = {0x1B, 'a', p[0]};
    registraFormato(cmd, 3);
    int a = p[0] & 3;
    if (a == 3) a = 0;
    // The adjustment runs while config still holds the old alignment; the new one is set after it,
    // so swapping these two lines would change what the call sees. '0', '1' and '2' mask to 0, 1
    // and 2, and a 3 counts as 0.
    if (a != MV.config.alinhamento) GrAjustaAlinhamento(false);
    MV.config.alinhamento = (int8_t)a;
    return true;
}

static bool TrataESCAbreGaveta(const unsigned char** c, int* r) {
    unsigned char p[3];
    return parametros(c, r, 3, p);
}

// ---------------------------------------------------------------------------
// GS, FS and DLE handlers.

static bool TrataGSTamanhofonte(const unsigned char** c, int* r) {
    unsigned char p[1];
    if (!parametros(c, r, 1, p)) return false;
    // Bits 4-6 hold the width factor less one and bits 0-2 the height factor less one: 0x21 gives
    // triple width and double height, and 0 gives normal size.
    MV.config.multLargura = (int8_t)(((p[0] >> 4) & 7) + 1);
    MV.config.multAltura = (int8_t)((p[0] & 7) + 1);
    const unsigned char cmd[] = {0x1D, '!', p[0]};
    registraFormato(cmd, 3);
    return true;
}

static bool TrataGSSuperscrito(const unsigned char**, int*) {
    Logger.loga(Log::APP, Log::INFO, Log::N3, "TrataGSSuperscrito");
    if (MV.nGrPosX >= MV.nGrLarguraMecanismo) GrImprimeLinha();
    AguardaLiberarNovaLinha();
    // The row is read after the wait above, so that the rule is drawn in the row that is current
    // once the wait is over.
    int y = MV.nGrPosY;
    unsigned char* linha = MV.BufferGrafico + y * MV.nGrBytesMicroLinha;
    int fim = MV.nGrLarguraMecanismo - MV.config.margemDireita;
    // Dots are packed eight to a byte, lowest bit leftmost: x = 10 sets bit 2 of byte 1. The rule
    // is one dot high and runs from margin to margin.
    for (int x = MV.config.margemEsquerda; x < fim && x < MV.nGrLarguraMecanismo; x++) linha[x >> 3] |= (unsigned char)(1 << (x & 7));
    MV.StatMicroLinha[y] = 255;
    GrDisparaImpressaoMicroLinha(1);
    return true;
}

static bool TrataGSCortaPapel(const unsigned char** c, int* r) {
    if (!preencheComandoSimples(c, r, 1)) return false;
    // The mode is looked at without taking it from the buffer, as it decides the length: from '2'
    // up, a feed byte follows. If that byte is still to come, the next call finds the mode already
    // there and goes on to wait for it.
    unsigned char m = MV.bufferComandoSimples[0];
    int total = m >= '2' ? 2 : 1;
    if (!preencheComandoSimples(c, r, total)) return false;
    unsigned char p[2];
    p[0] = proximoByteComandoSimples();
    p[1] = total == 2 ? proximoByteComandoSimples() : 0;
    finalizaComandoSimples();
    Logger.loga(Log::APP, Log::INFO, Log::N3, "TrataGSCortaPapel");
    // Met in the stream, the cut is recorded and the line processed at once, so it follows the
    // text before it. On replay just the feed is acted on: a feed byte of 3 advances 24 * 3 = 72.
    if (MV.linhaEmImpressao == 0) {
        const unsigned char cmd[] = {0x1D, 'V', p[0], p[1]};
        registraComando(cmd, 2 + total);
        GrBufferLinhaConfirma(0, 1);
        GrProcessaLinhaBuferizada();
    } else if (total == 2 && p[1] != 0) {
        GrAvancaPapel(24 * p[1]);
    }
    return true;
}

static bool TrataAtivaASB(const unsigned char** c, int* r) { return TrataESCPulaCmdPar(c, r); }

// Reads byte by byte with its progress in MV, since the block may be split anywhere. The bytes 'C'
// 02 00 '0' '2' go through steps 0 to 2, giving a length of 2; data byte 0 sets fsZero and data
// byte 1 sets codificacao to -1. Other functions are consumed by their length and ignored.
static bool TrataConfiguraCaracter(const unsigned char** c, int* r) {
    while (*r > 0) {
        unsigned char b = **c;
        (*c)++;
        (*r)--;
        switch (MV.fsPasso) {
        case 0:
            MV.fsFuncao = b;
            MV.fsPasso = 1;
            break;
        case 1:
            MV.fsPL = b;
            MV.fsPasso = 2;
            break;
        case 2:
            MV.fsRestante = MV.fsPL + 256 * b;
            MV.fsPL = MV.fsRestante;   // from here on, the length
            MV.fsLido = 0;
            MV.fsZero = false;
            MV.fsPasso = 3;
            // A block without data ends here; waiting for a data byte would take the next byte of
            // text and make the count negative.
            if (MV.fsRestante == 0) {
                MV.fsPasso = 0;
                return true;
            }
            break;
        default: {
            int k = MV.fsLido++;
            if (MV.fsFuncao == 'C' && MV.fsPL > 1) {
                if (k == 0) {
                    MV.fsZero = b == '0';
                } else if (k == 1 && MV.fsZero) {
                    MV.config.codificacao = (b == 2 || b == '2') ? -1 : 2;
                    const unsigned char cmd[] = {0x1C, '(', 'C', 0x02, 0x00, '0', b};
                    registraFormato(cmd, 7);
                }
            }
            if (--MV.fsRestante == 0) {
                MV.fsPasso = 0;
                return true;
            }
        }
        }
    }
    return false;
}

static bool TrataDLERealTimeStatus(const unsigned char** c, int* r) { return TrataESCPulaCmdPar(c, r); }

// ---------------------------------------------------------------------------
// Tables, sorted by command byte.

static const ComandoTabela ComandosESC[] = {
    {'!', TrataESCModoImpressao},   {'$', TrataESCMovePosicao},  {'*', TrataESCBitmap},
    {'-', TrataESCSublinhado},      {'3', TrataESCPulaCmdPar},   {'@', TrataESCZera},
    {'E', TrataESCNegrito},         {'L', TrataESCIniciaModoPagina}, {'M', TrataESCFont},
    {'S', TrataESCFimModoPagina},   {'W', TrataESCAreaPagina},   {'\\', TrataESCAreaPaginaESCBarra},
    {'a', TrataAlinhamento},        {'c', TrataESCPulaCmdPar},   {'d', TrataESCFeed},
    {'e', TrataESCReverseFeed},     {'p', TrataESCAbreGaveta},   {'t', TrataESCPulaCmdPar},
};
static const ComandoTabela ComandosGS[] = {
    {'!', TrataGSTamanhofonte},  {'(', TrataMisc},           {'-', TrataGSSuperscrito},
    {'E', TrataESCPulaCmdPar},   {'H', TrataBarCodePrintPos}, {'P', TrataESCPulaCmdDuploPar},
    {'V', TrataGSCortaPapel},    {'a', TrataAtivaASB},       {'f', TrataBarCodeFont},
    {'h', TrataBarCodeHeight},   {'k', TrataBarCode},        {'w', TrataBarCodeWidth},
};
static const ComandoTabela ComandosFS[] = {{'(', TrataConfiguraCaracter}};
static const ComandoTabela ComandosDLE[] = {{0x04, TrataDLERealTimeStatus}};

struct Tabela {
    const ComandoTabela* linhas;
    int n;
};
// The order is tied to GrEstado::type: states 1 to 4 mean the ESC, GS, FS or DLE prefix was read
// and index this array, and states 5 to 8 mean a command of the same table is running.
static const Tabela tabelas[4] = {{ComandosESC, (int)(sizeof(ComandosESC) / sizeof(ComandosESC[0]))},
                                  {ComandosGS, (int)(sizeof(ComandosGS) / sizeof(ComandosGS[0]))},
                                  {ComandosFS, 1},
                                  {ComandosDLE, 1}};

// ---------------------------------------------------------------------------
// Page store.

static void ArmazenaPagina(const unsigned char* inicio, const unsigned char* cursor) {
    // Deeper calls replay stored or recorded bytes, not the incoming stream, so they are not
    // stored again.
    if (MV.profundidadeGrPrint != 1) return;
    bool criada = MV.areaCriadaNoPasso;
    MV.areaCriadaNoPasso = false;
    if (!EstaCriandoBuffer()) return;
    long l = cursor - inicio;
    if (l <= 0) return;
    // A step that does not fit is left out whole and the area does not grow, so an area never
    // reaches past the bytes really stored.
    if (MV.indiceBufferArmazena + l >= tamanhoArea) {
        Logger.loga(Log::APP, Log::ERRO, Log::N0, "ArmazenaPagina ERRO");
        return;
    }
    memcpy(MV.GRbufferArea + MV.indiceBufferArmazena, inicio, (size_t)l);
    MV.indiceBufferArmazena += (int32_t)l;
    // Bytes that came before the first ESC W are in the store but belong to no area, so ESC S does
    // not print them from there.
    if (MV.numAreas <= 0) return;
    int i = MV.numAreas - 1;
    // The bytes of the ESC W that made this area are not its own.
    if (criada) MV.iArea[i] = MV.indiceBufferArmazena;
    else MV.iAreaTam[i] += (int32_t)l;
}

// ---------------------------------------------------------------------------
// Main loop.

static int GrPrintPasso(GrEstado* estado, const char* bytes, int quantidade, int ateOFim);

// The depth separates the host's stream (1) from the calls made while a page or a line is being
// printed (2 or more); ArmazenaPagina depends on it.
int GrPrint(GrEstado* estado, const char* bytes, int quantidade, int ateOFim) {
    MV.profundidadeGrPrint++;
    int usados = GrPrintPasso(estado, bytes, quantidade, ateOFim);
    MV.profundidadeGrPrint--;
    return usados;
}

// Returns how many bytes were used. A command cut by the end of the block stays in estado and goes
// on with the next call, so the same estado must be passed for the same stream.
static int GrPrintPasso(GrEstado* estado, const char* bytes, int quantidade, int ateOFim) {
    const unsigned char* p = (const unsigned char*)bytes;
    int restante = quantidade;
    if (!p) restante = 0;
    while (restante > 0) {
        const unsigned char* inicio = p;
        // Cleared at each step, so the test after the step sees the lines this step printed and
        // not earlier ones.
        MV.linhasImpressas = 0;
        switch (estado->type) {
        case 0: {
            unsigned char b = *p;
            if (b == 0x10) estado->type = 4;
            else if (b == 0x1B) {
                estado->type = 1;
                MV.bitmapReinicia = true;
                // Taken before the ESC itself is stored, so it is the ESC's own offset; ESC W and
                // ESC S end the previous area there.
                if (EstaCriandoBuffer()) MV.inicioUltimoESC = MV.indiceBufferArmazena;
            } else if (b == 0x1C) estado->type = 3;
            else if (b == 0x1D) estado->type = 2;
            // 0x12 is skipped together with up to three bytes after it, and a carriage return is
            // dropped; other bytes that are not prefixes, line feeds included, go to
            // GrImprimeCaracter.
            if (b == 0x12) {
                int n = restante < 4 ? restante : 4;
                p += n;
                restante -= n;
            } else if (b == 0x0D || estado->type != 0) {
                p++;
                restante--;
            } else {
                p++;
                restante--;
                GrImprimeCaracter(b);
            }
            break;
        }
        case 1: case 2: case 3: case 4: {
            const Tabela& t = tabelas[estado->type - 1];
            unsigned char b = *p++;
            restante--;
            int i = 0;
            while (i < t.n && t.linhas[i].comando < b) i++;
            // The search stops at the first entry not below b, so a table out of order would hide
            // commands. An unknown command loses its two bytes and reading returns to text.
            if (i < t.n && t.linhas[i].comando == b) {
                estado->nComandoAtual = (short)i;
                estado->type += 4;
            } else {
                estado->type = 0;
            }
            break;
        }
        case 5: case 6: case 7: case 8: {
            const Tabela& t = tabelas[estado->type - 5];
            if (estado->nComandoAtual < 0 || estado->nComandoAtual >= t.n) {
                estado->type = 0;
                break;
            }
            // False means the handler wants more bytes, and the state is kept to call it again. A
            // handler must use up the input before returning false, or this loop would never end.
            if (t.linhas[estado->nComandoAtual].trata(&p, &restante)) estado->type = 0;
            break;
        }
        default:
            estado->type = 0;
        }
        ArmazenaPagina(inicio, p);
        if (MV.linhasImpressas > 0 && ateOFim == 0) {
            int usados = quantidade - restante;
            Logger.loga(Log::APP, Log::INFO, Log::N3, "GrPrint fim.1 %d", usados);
            return usados;
        }
    }
    if (MV.nGrPosX >= MV.nGrLarguraMecanismo) {
        Logger.loga(Log::APP, Log::INFO, Log::N3, "GrPrint .1");
        GrImprimeLinha();
    }
    Logger.loga(Log::APP, Log::INFO, Log::N3, "GrPrint fim %d", quantidade);
    return quantidade;
}

int GrPrint(const char* bytes, int quantidade) { return GrPrint(&MV.estadoAtual, bytes, quantidade, 1); }

// ---------------------------------------------------------------------------
// Mechanism record: only detect, describe and init are ever called.

typedef bool (*FuncaoMecanismo)();
struct PrintDrvrExtInfo {
    uint8_t id;
    char nome[30];
    char versao[8];
    char descricao[40];
    int16_t larguraPontos;
    FuncaoMecanismo callbacks[20];
};

static bool PrintDrvrInitVirtual() { return true; }
bool PrintDrvrSemPapelVirtual() { return false; }

static PrintDrvrExtInfo infoVirtual = {1, "Win32 Driver Printer", "1.00", "Impressora Virtual em Windows 32 bits", 576,
                                       {PrintDrvrInitVirtual}};

static bool PrintDrvrDetectVirtual() {
    // The last argument is how much narrower the paper is than the 576 dots of the mechanism: 384
    // gives 192. The width must therefore be set before inicializaImpressoraVirtual.
    GrDefineLargura(576, VirtualPrintGraf, PrintDrvrSemPapelVirtual, 125, 0, 576 - MV.larguraPapel);
    return true;
}
static PrintDrvrExtInfo* PrintDrvrInfoVirtual() { return &infoVirtual; }

struct Mecanismo {
    PrintDrvrExtInfo* registro = nullptr;
    uint8_t id = 0;
    int indice = 0;
    uint8_t encontrados[3] = {};
    unsigned uMecanismosBobina = 0;
};
static Mecanismo mecanismo;

static void SetMecanismoBobina(int indice) {
    mecanismo.id = mecanismo.encontrados[indice];
    mecanismo.registro = PrintDrvrInfoVirtual();
    // Slot 0 is the start-up function; slots not filled in the record are null, hence the test.
    if (mecanismo.registro->callbacks[0]) mecanismo.registro->callbacks[0]();
}

static void DetectaMecanismo() {
    if (PrintDrvrDetectVirtual()) {
        mecanismo.registro = PrintDrvrInfoVirtual();
        mecanismo.encontrados[mecanismo.uMecanismosBobina] = mecanismo.id;
    }
    if (mecanismo.indice < 0 || (unsigned)mecanismo.indice >= mecanismo.uMecanismosBobina) mecanismo.indice = 0;
    SetMecanismoBobina(mecanismo.indice);
}

void inicializaImpressoraVirtual() { DetectaMecanismo(); }

void defineLarguraPapelVirtual(int pontos) {
    // Held between 96 and 576: 50 becomes 96 and 800 becomes 576. The upper end keeps the
    // difference computed in PrintDrvrDetectVirtual from going negative.
    MV.larguraPapel = (int16_t)(pontos < 96 ? 96 : pontos > 576 ? 576 : pontos);
}

// ---------------------------------------------------------------------------

void reiniciaImpressoraVirtual() {
    liberaQrCode();
    free(MV.bufferImagem);
    // The reserve buffer and its capacity are carried over the reset as a pair. Everything else
    // returns to its defaults, paper width included, so what the old state owned must be released
    // before the assignment or its pointer is lost.
    unsigned char* reserva = MV.reservaImagem;
    size_t capacidade = MV.capacidadeReserva;
    MV = MaquinaVirtual();
    MV.reservaImagem = reserva;
    MV.capacidadeReserva = capacidade;
}

unsigned char* criaImagemImpressa(const char* bytes, int quantidade, unsigned long* tamanho, int limiteBranco) {
    Logger.loga(Log::APP, Log::INFO, Log::N3, "criaImagemImpressa - ini - quantidade=%d", quantidade);
    NovoBufferImagem();
    Logger.loga(Log::APP, Log::INFO, Log::N3, "criaImagemImpressa - 1");
    if (bytes && quantidade > 0) GrPrint(bytes, quantidade);
    // Input is closed before the image is, so that what is still pending can reach it; with no
    // bytes at all the image is still opened and finished in the same order.
    GrFinalizaEntrada();
    Logger.loga(Log::APP, Log::INFO, Log::N3, "criaImagemImpressa - 2");
    unsigned char* bmp = FinalizaBufferImagem(tamanho, limiteBranco);
    Logger.loga(Log::APP, Log::INFO, Log::N3, "criaImagemImpressa - fim");
    return bmp;
}

// ---------------------------------------------------------------------------
// Command lengths, for whoever must step over commands without running them.

static size_t limita(size_t k, size_t n) { return k < n ? k : n; }

// Must agree with the tables and handlers above: a command added there needs its length here. The
// result is at least 1 when n is not 0 and never more than n, so a caller stepping by it moves on
// and stays inside the buffer.
size_t tamanhoComandoESCPOS(const unsigned char* b, size_t n) {
    if (n == 0) return 0;
    unsigned char p = b[0];
    if (p == 0x12) return limita(4, n);
    if (p != 0x1B && p != 0x1D && p != 0x1C && p != 0x10) return 1;
    if (n < 2) return n;
    unsigned char c = b[1];
    // Reads 0 past the end, so a header cut short is not read outside the buffer; the length then
    // comes out above n and is cut to n.
    auto em = [&](size_t k) -> unsigned { return k < n ? b[k] : 0u; };
    if (p == 0x10) return c == 0x04 ? limita(3, n) : 2;
    if (p == 0x1C) return c == '(' ? limita(5 + em(3) + 256u * em(4), n) : 2;
    if (p == 0x1B) {
        switch (c) {
        case '@': case 'L': case 'S': return 2;
        case '!': case '-': case '3': case 'E': case 'M': case 'a': case 'c': case 'd': case 'e': case 't':
            return limita(3, n);
        case '$': case '\\': return limita(4, n);
        case 'p': return limita(5, n);
        case 'W': return limita(10, n);
        case '*': {
            if (n < 3) return n;
            unsigned m = b[2];
            if (m != 0 && m != 1 && m != 32 && m != 33) return 2;
            // Modes 32 and 33 carry three bytes per column and modes 0 and 1 carry one: 100
            // columns in mode 33 take 5 + 300 = 305 bytes.
            size_t colunas = em(3) + 256u * em(4);
            return limita(5 + colunas * (m >= 32 ? 3 : 1), n);
        }
        default: return 2;
        }
    }
    switch (c) {   // GS
    case '-': return 2;
    case '!': case 'E': case 'H': case 'a': case 'f': case 'h': case 'w': return limita(3, n);
    case 'P': return limita(4, n);
    case 'V': return n < 3 ? n : limita(b[2] >= '2' ? 4 : 3, n);
    // Five header bytes plus the length they hold, low byte first: 03 00 gives 8 in all.
    case '(': return limita(5 + em(3) + 256u * em(4), n);
    case 'k': {
        if (n < 3) return n;
        unsigned m = b[2];
        if (m <= 6 || m >= 0x80) {   // data up to NUL, 50 at most
            size_t k = 3, lidos = 0;
            while (k < n) {
                unsigned char d = b[k++];
                // The NUL belongs to the command: 1D 6B 04 '1' '2' 00 is 6 bytes. Without a NUL,
                // the byte after the fiftieth is taken too and ends it, 54 in all.
                if (d == 0 || lidos >= 50) break;
                lidos++;
            }
            return k;
        }
        if (m >= 65 && m <= 78) {
            // Here a length byte comes before the data: m = 73 with length 10 takes 14 bytes. A
            // length of 60 counts as 50, and the ten bytes left are stepped over as whatever they
            // look like.
            size_t dados = em(3) < 50 ? em(3) : 50;
            return limita(4 + dados, n);
        }
        return 2;
    }
    default: return 2;
    }
}
