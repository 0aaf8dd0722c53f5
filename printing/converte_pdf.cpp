// PDF copy of a receipt image through libharu.
#include "printing/converte_pdf.h"

#include <hpdf.h>
#include <hpdf_objects.h>
#include <hpdf_streams.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <mutex>
#include <new>
#include <vector>

#include "foundation/apos_fork.h"
#include "foundation/arquivos.h"
#include "foundation/log.h"

namespace {

const uint32_t larguraRecibo = 576;
const size_t bytesLinha = 72;
const uint32_t alturaMaximaPagina = HPDF_MAX_PAGE_HEIGHT;
const uint32_t alturaMinimaPagina = HPDF_MIN_PAGE_HEIGHT;

struct ErroPDF {
    HPDF_STATUS codigo = 0;
    HPDF_STATUS detalhe = 0;
};

void erro_pdf(HPDF_STATUS codigo, HPDF_STATUS detalhe, void* dados) {
    ErroPDF* e = (ErroPDF*)dados;
    if (e && e->codigo == 0) {
        e->codigo = codigo;
        e->detalhe = detalhe;
    }
}

// What building a PDF needs, kept from one receipt to the next (one build
// at a time): the deflate state, the deflated rows and the blocks libharu's
// memory pool asks for. Made afresh they pushed the heap past its top by
// some 130 KB, which glibc gave back when the receipt ended and the next one
// faulted in again: about a millisecond a receipt.
struct OficinaPDF {
    std::mutex trava;
    z_stream z;
    bool zPronto = false;
    std::string comprimido;
    std::vector<size_t*> blocos;   // kept libharu blocks, their size first
    size_t bytesGuardados = 0;
};

// A receipt's PDF takes three pool blocks (64 KB); a giant one's beyond
// 256 KB are not kept, nor a deflated page that big.
const size_t blocosGuardados = 16;
const size_t maiorGuardado = 256 * 1024;
const HPDF_UINT blocoPool = 32 * 1024;
const size_t cabecalhoBloco = 16;   // keeps the block's alignment

OficinaPDF& oficina() {
    static OficinaPDF* o = [] {
        OficinaPDF* n = new OficinaPDF();   // outlives every static user
        memset(&n->z, 0, sizeof n->z);
        n->blocos.reserve(blocosGuardados);
        recriaSempreNoFilho(n->trava);
        return n;
    }();
    return *o;
}

// libharu's allocator, called only with the workshop's lock held: the
// smallest kept block that fits, else a new one.
void* alocaHaru(HPDF_UINT tamanho) {
    OficinaPDF& o = oficina();
    std::vector<size_t*>& b = o.blocos;
    size_t melhor = b.size();
    for (size_t i = 0; i < b.size(); i++)
        if (*b[i] >= tamanho && (melhor == b.size() || *b[i] < *b[melhor])) melhor = i;
    size_t* bloco;
    if (melhor < b.size()) {
        bloco = b[melhor];
        b[melhor] = b.back();
        b.pop_back();
        o.bytesGuardados -= *bloco;
    } else {
        bloco = (size_t*)malloc(cabecalhoBloco + tamanho);
        if (!bloco) return nullptr;
        *bloco = tamanho;
    }
    return (char*)bloco + cabecalhoBloco;
}

void liberaHaru(void* p) {
    if (!p) return;
    size_t* bloco = (size_t*)((char*)p - cabecalhoBloco);
    OficinaPDF& o = oficina();
    if (o.blocos.size() < blocosGuardados && o.bytesGuardados + *bloco <= maiorGuardado) {
        o.blocos.push_back(bloco);   // within the reserve
        o.bytesGuardados += *bloco;
    } else {
        free(bloco);
    }
}

uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }
uint16_t le16(const unsigned char* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

// A page showing the image, which is drawn at its top: libharu's pages are
// at least 3 points high.
bool paginaComImagem(HPDF_Doc pdf, HPDF_Image imagem, HPDF_REAL largura, HPDF_REAL altura) {
    HPDF_Page pagina = HPDF_AddPage(pdf);
    if (!pagina) return false;
    HPDF_REAL alturaPagina = altura < alturaMinimaPagina ? (HPDF_REAL)alturaMinimaPagina : altura;
    if (HPDF_Page_SetWidth(pagina, largura) != HPDF_OK || HPDF_Page_SetHeight(pagina, alturaPagina) != HPDF_OK)
        return false;
    HPDF_Destination destino = HPDF_Page_CreateDestination(pagina);
    if (!destino || HPDF_Destination_SetXYZ(destino, 0, alturaPagina, 1) != HPDF_OK ||
        HPDF_SetOpenAction(pdf, destino) != HPDF_OK)
        return false;
    return HPDF_Page_DrawImage(pagina, imagem, 0, alturaPagina - altura, largura, altura) == HPDF_OK;
}

// The rows of one page, top first, deflated at level 1 with zlib's default
// window and hash (~260 KB of state, kept): smaller ones slide the window
// (and rebase the hash) so often that they took twice as long. libharu's
// own encoding of a 1-bit image (CCITT G4) took five times as long.
bool comprimeLinhas(const unsigned char* dados, uint32_t primeira, uint32_t n, std::string* saida) {
    OficinaPDF& o = oficina();
    if (!o.zPronto) o.zPronto = deflateInit2(&o.z, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    if (!o.zPronto || deflateReset(&o.z) != Z_OK) return false;
    z_stream& z = o.z;
    // A receipt deflates to about a tenth: start there and grow when needed,
    // rather than hold its whole size again.
    try {
        if (saida->size() < (size_t)n * bytesLinha / 8 + 1024) saida->resize((size_t)n * bytesLinha / 8 + 1024);
    } catch (const std::bad_alloc&) {
        return false;
    }
    int rc = Z_OK;
    // Bottom-up data: the page's top row is the slice's last.
    for (uint32_t i = 0; i < n && rc == Z_OK; i++) {
        z.next_in = (Bytef*)(dados + bytesLinha * (size_t)(primeira + n - 1 - i));
        z.avail_in = (uInt)bytesLinha;
        int fluxo = i + 1 == n ? Z_FINISH : Z_NO_FLUSH;
        do {
            if (z.total_out == saida->size()) {
                try {
                    saida->resize(saida->size() * 2);
                } catch (const std::bad_alloc&) {
                    return false;
                }
            }
            z.next_out = (Bytef*)&(*saida)[z.total_out];
            z.avail_out = (uInt)(saida->size() - z.total_out);
            rc = deflate(&z, fluxo);
        } while (rc == Z_OK && (z.avail_in > 0 || (fluxo == Z_FINISH && z.avail_out == 0)));
    }
    return rc == Z_STREAM_END;
}

// Writes the filter of data deflated here: libharu would deflate again what
// it is told is flate, so the image goes in unfiltered and the key is added
// with the dictionary's other entries.
HPDF_STATUS declaraFlate(HPDF_Dict, HPDF_Stream stream) { return HPDF_Stream_WriteStr(stream, "/Filter /FlateDecode\012"); }

// A 576-dot 1-bit DeviceGray image (0 black) of n rows from data row
// primeira up.
HPDF_Image imagemBitmap(HPDF_Doc pdf, const unsigned char* dados, uint32_t primeira, uint32_t n) {
    std::string& comprimido = oficina().comprimido;
    if (!comprimeLinhas(dados, primeira, n, &comprimido)) return nullptr;
    // Loaded (copied) as one row of bytes, then described as what they are.
    HPDF_Image imagem = HPDF_LoadRawImageFromMem(pdf, (const HPDF_BYTE*)comprimido.data(),
                                                 (HPDF_UINT)oficina().z.total_out, 1, HPDF_CS_DEVICE_GRAY, 8);
    if (!imagem || HPDF_Dict_AddNumber(imagem, "Width", (HPDF_INT32)larguraRecibo) != HPDF_OK ||
        HPDF_Dict_AddNumber(imagem, "Height", (HPDF_INT32)n) != HPDF_OK ||
        HPDF_Dict_AddNumber(imagem, "BitsPerComponent", 1) != HPDF_OK)
        return nullptr;
    imagem->filter = HPDF_STREAM_FILTER_NONE;
    imagem->write_fn = declaraFlate;
    return imagem;
}

bool paginasBitmap(HPDF_Doc pdf, const unsigned char* dados, unsigned long tamanho) {
    if (tamanho < 62 || dados[0] != 'B' || dados[1] != 'M' || le32(dados + 10) != 62 || le16(dados + 28) != 1 ||
        le32(dados + 18) != larguraRecibo) {
        Logger.loga(Log::APP, Log::ERRO, Log::N1, "ConverteImagemPDF cabecalho invalido");
        return false;
    }
    uint32_t altura = le32(dados + 22);
    if (altura == 0 || altura > 0x7fffffff || (tamanho - 62) / bytesLinha < altura) {
        Logger.loga(Log::APP, Log::ERRO, Log::N1, "ConverteImagemPDF altura=%u tamanho=%lu", altura, tamanho);
        return false;
    }
    uint32_t primeira = altura % alturaMaximaPagina;
    if (primeira == 0) primeira = alturaMaximaPagina;
    // Rows are bottom-up: the top slice starts at data row altura - primeira.
    uint32_t fim = altura;
    uint32_t n = primeira;
    while (fim > 0) {
        uint32_t r = fim - n;
        HPDF_Image imagem = imagemBitmap(pdf, dados + 62, r, n);
        if (!imagem || !paginaComImagem(pdf, imagem, (HPDF_REAL)larguraRecibo, (HPDF_REAL)n)) return false;
        fim = r;
        n = alturaMaximaPagina;
    }
    return true;
}

bool paginaJpeg(HPDF_Doc pdf, const unsigned char* dados, unsigned long tamanho) {
    HPDF_Image imagem = HPDF_LoadJpegImageFromMem(pdf, dados, (HPDF_UINT)tamanho);
    if (!imagem) return false;
    HPDF_UINT largura = HPDF_Image_GetWidth(imagem), altura = HPDF_Image_GetHeight(imagem);
    if (largura == 0 || altura == 0) return false;
    if (altura > alturaMaximaPagina) altura = alturaMaximaPagina;
    return paginaComImagem(pdf, imagem, (HPDF_REAL)largura, (HPDF_REAL)altura);
}

}  // namespace

bool geraPDFImagem(int tipo, const unsigned char* dados, unsigned long tamanho, std::string* pdf) {
    if (!dados || tamanho == 0 || !pdf || tamanho > 0x7fffffffUL) return false;
    OficinaPDF& o = oficina();
    std::lock_guard<std::mutex> l(o.trava);
    ErroPDF erro;
    HPDF_Doc doc = HPDF_NewEx(erro_pdf, alocaHaru, liberaHaru, blocoPool, &erro);
    if (!doc) {
        Logger.loga(Log::APP, Log::ERRO, Log::N1, "ConverteImagemPDF HPDF_New ERRO");
        return false;
    }
    // libharu compresses nothing: the bitmap comes deflated, a JPEG as it is,
    // and deflating the one-line page contents made the file bigger.
    bool ok = (tipo == 2 ? paginaJpeg(doc, dados, tamanho) : paginasBitmap(doc, dados, tamanho));
    ok = ok && erro.codigo == 0 && HPDF_SaveToStream(doc) == HPDF_OK;
    HPDF_UINT32 tamanhoPdf = ok ? HPDF_GetStreamSize(doc) : 0;
    ok = ok && erro.codigo == 0 && tamanhoPdf > 0;
    if (ok) {
        pdf->assign(tamanhoPdf, '\0');
        HPDF_UINT32 lidos = tamanhoPdf;
        HPDF_STATUS s = HPDF_ReadFromStream(doc, (HPDF_BYTE*)&(*pdf)[0], &lidos);
        ok = (s == HPDF_OK || s == HPDF_STREAM_EOF) && lidos == tamanhoPdf && erro.codigo == 0;
    }
    if (erro.codigo != 0)
        Logger.loga(Log::APP, Log::ERRO, Log::N1, "ConverteImagemPDF erro libharu=0x%04X detalhe=%u", (unsigned)erro.codigo,
                    (unsigned)erro.detalhe);
    HPDF_Free(doc);
    if (o.comprimido.capacity() > maiorGuardado) std::string().swap(o.comprimido);
    if (!ok) pdf->clear();
    return ok;
}

int ConverteImagemPDF(const char* caminho, int tipo, const unsigned char* dados, unsigned long tamanho) {
    if (!caminho || !dados || tamanho == 0) return 1;
    std::string pdf;
    if (!geraPDFImagem(tipo, dados, tamanho, &pdf)) return 1;
    if (grava_dados_arquivo(caminho, pdf.data(), (int)pdf.size()) != (int)pdf.size()) {
        Logger.loga(Log::APP, Log::ERRO, Log::N1, "ConverteImagemPDF - nao foi possivel gravar o PDF");
        return 1;
    }
    return 0;
}
