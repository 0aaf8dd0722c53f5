#ifndef KOVRENA_PRINTING_IMPRESSORA_VIRTUAL_ESTADO_H
#define KOVRENA_PRINTING_IMPRESSORA_VIRTUAL_ESTADO_H

// Inside of the virtual printer, shared by the interpreter, the raster
// engine and the barcode drawing. The whole machine is one struct, so a
// reset is one assignment.

#include <stdint.h>

#include "printing/impressora_virtual.h"

#include <qrencode.h>

struct Fonte {
    char nome[30];
    int8_t largura;      // cell width in dots
    int8_t altura;       // glyph rows
    int8_t bytesLinha;
    const uint16_t* tabela;
};
extern const Fonte Fonts[2];

struct GrConfig {
    int8_t multLargura = 1;
    int8_t multAltura = 1;
    int8_t codificacao = 2;   // 2 one byte per character, -1 UTF-8
    int32_t margemEsquerda = 0;
    int32_t margemDireita = 0;
    const Fonte* fonte = &Fonts[0];
    int8_t sublinhado = 0;
    int8_t alinhamento = 0;
    int32_t negrito = 0;
    uint8_t modoImpressao = 0;
};

typedef bool (*TrataComando)(const unsigned char** cursor, int* restante);
struct ComandoTabela {
    uint8_t comando;
    TrataComando trata;
};

struct ContextoDesenhoQrCode {
    int64_t microLinhas = 0;
    int64_t tamanho = 0;
    int32_t restamModulo = 0;
    int32_t bytesCopiar = 0;
    int64_t esquerda = 0;
};

const int tamanhoRing = 15936;
const int tamanhoArea = 3200;
const int tamanhoLinha = 3200;

struct MaquinaVirtual {
    GrEstado estadoAtual;
    GrConfig config;
    GrConfig GrCtxSalvo;

    // Parameters of the simple commands.
    unsigned char bufferComandoSimples[20] = {};
    int preenchidosSimples = 0;
    int lidosSimples = 0;

    // Page mode.
    unsigned char GRbufferArea[tamanhoArea] = {};
    bool armazenando = false;         // a store is in use
    int32_t indiceBufferArmazena = 0;
    int numAreas = 0;
    int32_t iArea[2] = {};
    int32_t iAreaTam[2] = {};
    int16_t iAreaX[2] = {};
    int16_t iAreaDX[2] = {};
    int32_t finalizaPagina = 0;
    int32_t linhasImpressas = 0;
    int32_t inicioUltimoESC = 0;      // store offset of the last ESC collected
    bool areaCriadaNoPasso = false;
    int profundidadeGrPrint = 0;      // the page collects only what the top call reads

    // Geometry.
    int16_t nGrLarguraMecanismo = 576;
    int16_t larguraPapel = 576;       // dots the paper has, at most the 576 of the image
    int16_t nGrBytesMicroLinha = 72;
    int16_t nAlturaLinha = 24;
    int16_t nMicroLinhasBuffer = 221;
    unsigned long ulnTamanhoMicroLinha = 125;
    void (*funcaoMicroLinha)(int16_t, int16_t) = nullptr;
    bool (*funcaoSemPapel)() = nullptr;

    // Raster ring.
    unsigned char BufferGrafico[tamanhoRing] = {};
    unsigned char StatMicroLinha[398] = {};
    int16_t nGrPosX = 0;
    int16_t nGrPosXMax = 0;
    int16_t nGrPosXIni = 0;
    int16_t nGrPosY = 0;
    bool bGrLinhaIniciada = false;

    // Line being collected or drawn.
    unsigned char GRbufferLinha[tamanhoLinha] = {};
    int32_t indiceGRBufferLinha = 0;
    int32_t indiceGRBufferLinhaPos = 0;
    uint32_t GRlarguraLinha = 0;
    uint32_t GRlarguraLinhaPos = 0;
    uint16_t GrAlturaLinha = 0;
    int32_t linhaEmImpressao = 0;
    int32_t linhaMaxImpressao = 0;
    uint32_t caractereUTF8 = 0;       // UTF-8 character being read while drawing
    int restoUTF8 = 0;                // its bytes still to come
    int restoMedido = 0;              // bytes still to come of the character measured

    // ESC * (restarted by every ESC).
    bool bitmapReinicia = true;
    int bitmapPasso = 0;
    int bitmapM = 0;
    int bitmapNL = 0;
    int32_t bitmapColunas = 0;
    int32_t bitmapDados = 0;          // data bytes still to read
    int32_t bitmapByteColuna = 0;
    bool bitmapGravando = true;

    // FS ( .
    int fsPasso = 0;
    int fsFuncao = 0;
    int fsPL = 0;
    int32_t fsRestante = 0;
    int fsLido = 0;                   // bytes of the function read so far
    bool fsZero = false;

    // GS ( .
    int miscPasso = 0;
    int miscFuncao = 0;
    int miscPL = 0;
    int32_t miscRestante = 0;
    int miscFuncaoQr = 0;

    // GS k .
    int barraPasso = 0;
    int barraTipo = 0;
    uint8_t barraTamanho = 0;
    uint8_t barraIndice = 0;
    unsigned char DataBuffer[52] = {};

    uint8_t GrBarCodeAltura = 162;
    uint8_t GrBarCodeLargura = 3;
    int8_t GrBarCodePrintPos = 0;

    uint8_t tamanhoModQrCode = 4;
    int correcaoQrCode = 0;
    unsigned char dadosQrCode[512] = {};
    int indiceDadosQrCode = 0;
    QRcode* qrcode = nullptr;
    bool qrBandaPendente = false;     // the ring band holds the last rows of a symbol
    ContextoDesenhoQrCode contextoQrcode;
    unsigned char bufferMicroLinha[100] = {};

    // Image rows: 72 bytes each, 1 white.
    unsigned char* bufferImagem = nullptr;
    size_t capacidadeLinhas = 0;
    size_t linhasImagem = 0;
    bool imagemFalhou = false;
    // The rows of the last image, kept for the next one: a receipt's rows
    // (over 128 KB) freed and taken again made the heap shrink and grow on
    // every receipt.
    unsigned char* reservaImagem = nullptr;
    size_t capacidadeReserva = 0;
};

extern MaquinaVirtual* maquinaVirtual;
#define MV (*maquinaVirtual)

// Interpreter.
bool preencheComandoSimples(const unsigned char** cursor, int* restante, int n);
unsigned char proximoByteComandoSimples();
void finalizaComandoSimples();
bool EstaCriandoBuffer();

// Raster engine.
void GrDefineLargura(int largura, void (*microLinha)(int16_t, int16_t), bool (*semPapel)(), unsigned long tamanhoMicroLinha,
                     int margemEsquerda, int margemDireita);
void GrImprimeCaracter(unsigned char c);
bool GrInsereCaractereLinha(unsigned char c);
bool GrInsereBufferLinha(const unsigned char* bytes, uint16_t n);
bool GrBufferLinhaConfirma(uint32_t largura, uint16_t altura);
void GrBufferLinhaCancela();
void GrProcessaLinhaBuferizada();
void GrLimpaLinhaBuferizada();
void GrImprimeLinha();
void GrEsvaziaBuffer();
void GrAvancaPapel(int pontos);
void GrAjustaAlinhamento(bool reseta);
void DefinePosX(int x);
void ResetaPosX();
void AguardaLiberarNovaLinha();
void GrDisparaImpressaoMicroLinha(int16_t n);
void VirtualPrintGraf(int16_t primeira, int16_t n);
bool PrintDrvrSemPapelVirtual();
void NovoBufferImagem();
unsigned char* FinalizaBufferImagem(unsigned long* tamanho, int limiteBranco);
void GrFinalizaEntrada();
bool bandaTemRaster();
void registraComando(const unsigned char* bytes, int n);

bool TrataESCBitmap(const unsigned char** cursor, int* restante);
bool TrataESCFeed(const unsigned char** cursor, int* restante);
bool TrataESCReverseFeed(const unsigned char** cursor, int* restante);

// Barcodes and QR.
bool TrataBarCode(const unsigned char** cursor, int* restante);
bool TrataBarCodeHeight(const unsigned char** cursor, int* restante);
bool TrataBarCodeWidth(const unsigned char** cursor, int* restante);
bool TrataBarCodePrintPos(const unsigned char** cursor, int* restante);
bool TrataBarCodeFont(const unsigned char** cursor, int* restante);
bool TrataMisc(const unsigned char** cursor, int* restante);
void liberaQrCode();

#endif
