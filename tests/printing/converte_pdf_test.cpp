#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ambiente_teste.h"
#include "impressora_virtual_suporte.h"
#include "printing/converte_pdf.h"

namespace {

void poe32(std::string& b, size_t p, uint32_t v) {
    for (int i = 0; i < 4; i++) b[p + i] = (char)((v >> (8 * i)) & 0xFF);
}

// A receipt BMP of the given height with a different pattern in every row.
std::string bmpSintetico(uint32_t altura) {
    std::string b(62 + 72 * (size_t)altura, '\0');
    b[0] = 'B';
    b[1] = 'M';
    poe32(b, 2, (uint32_t)b.size());
    poe32(b, 10, 62);
    poe32(b, 14, 40);
    poe32(b, 18, 576);
    poe32(b, 22, altura);
    b[26] = 1;
    b[28] = 1;
    b[58] = b[59] = b[60] = (char)0xFF;
    for (size_t r = 0; r < altura; r++)
        for (size_t i = 0; i < 72; i++) b[62 + 72 * r + i] = (char)((r * 131 + i * 7 + (r >> 8)) & 0xFF);
    return b;
}

std::string le(const std::string& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

class ConvertePDF : public TesteComDiretorio {
protected:
    void SetUp() override {
        TesteComDiretorio::SetUp();
        mkdir((base + "recibos").c_str(), 0700);
        pdf = base + "recibos/NFCe123.pdf";
    }
    int converte(int tipo, const std::string& dados) {
        return ConverteImagemPDF(pdf.c_str(), tipo, (const unsigned char*)dados.data(), dados.size());
    }
    std::vector<std::string> paginas() {
        std::vector<std::string> r;
        std::istringstream s(executa("pdfinfo -f 1 -l 1000 '" + pdf + "' 2>/dev/null"));
        std::string linha;
        while (std::getline(s, linha)) {
            size_t p = linha.find(" size: ");
            if (linha.rfind("Page ", 0) != 0 || p == std::string::npos) continue;
            std::string t = linha.substr(p + 7);
            r.push_back(t.substr(t.find_first_not_of(' ')));
        }
        return r;
    }
    std::string pdf;
};

TEST_F(ConvertePDF, PaginasDoRecibo) {
    struct {
        uint32_t altura;
        std::vector<std::string> paginas;
    } casos[] = {
        {100, {"576 x 100 pts"}},
        {14400, {"576 x 14400 pts"}},
        {14401, {"576 x 3 pts", "576 x 14400 pts"}},
        {28800, {"576 x 14400 pts", "576 x 14400 pts"}},
        {2, {"576 x 3 pts"}},
    };
    for (const auto& c : casos) {
        std::string bmp = bmpSintetico(c.altura);
        ASSERT_EQ(converte(0, bmp), 0) << c.altura;
        EXPECT_EQ(system(("qpdf --check '" + pdf + "' >/dev/null 2>&1").c_str()), 0) << c.altura;
        EXPECT_EQ(paginas(), c.paginas) << c.altura;
        // The images hold the bitmap's dots, top of the receipt first.
        std::string prefixo = raiz + "img" + std::to_string(c.altura);
        executa("pdfimages '" + pdf + "' '" + prefixo + "' 2>&1");
        std::string linhas;
        for (size_t i = 0; i < c.paginas.size(); i++) {
            char nome[32];
            snprintf(nome, sizeof(nome), "-%03zu.pbm", i);
            std::string pbm = le(prefixo + nome);
            size_t fim = 0;
            for (int campos = 0; campos < 2 && fim < pbm.size(); fim++)
                if (pbm[fim] == '\n') campos++;
            ASSERT_EQ(pbm.compare(0, 3, "P4\n"), 0) << c.altura;
            linhas += pbm.substr(fim);
        }
        ASSERT_EQ(linhas.size(), 72 * (size_t)c.altura);
        size_t diferentes = 0;
        for (uint32_t y = 0; y < c.altura; y++)
            for (size_t i = 0; i < 72; i++) {
                unsigned char esperado = (unsigned char)~bmp[62 + 72 * (size_t)(c.altura - 1 - y) + i];
                if ((unsigned char)linhas[72 * (size_t)y + i] != esperado) diferentes++;
            }
        EXPECT_EQ(diferentes, 0u) << c.altura;
    }
}

TEST_F(ConvertePDF, JpegAltoCabeNumaPagina) {
    // A grey ramp 16 x 20000 (ImageMagick refuses images that high).
    std::string pgm = raiz + "alto.pgm", jpg = raiz + "alto.jpg";
    {
        std::ofstream f(pgm, std::ios::binary);
        f << "P5\n16 20000\n255\n";
        for (int y = 0; y < 20000; y++) f << std::string(16, (char)(y * 255 / 20000));
    }
    executa("cjpeg '" + pgm + "' > '" + jpg + "'");
    ASSERT_EQ(converte(2, le(jpg)), 0);
    EXPECT_EQ(system(("qpdf --check '" + pdf + "' >/dev/null 2>&1").c_str()), 0);
    EXPECT_EQ(paginas(), std::vector<std::string>{"16 x 14400 pts"});
}

TEST_F(ConvertePDF, EntradaRuimNaoGravaNada) {
    std::string bom = bmpSintetico(10);
    auto muda = [&](size_t p, char v) {
        std::string b = bom;
        b[p] = v;
        return b;
    };
    std::string largura = bom, altura0 = bmpSintetico(0), curto = bom.substr(0, bom.size() - 1);
    poe32(largura, 18, 300);
    std::string deslocado = bom;
    poe32(deslocado, 10, 54);
    std::string enorme = bom;
    poe32(enorme, 22, 0xFFFFFFF0u);
    struct {
        const char* nome;
        int tipo;
        std::string dados;
    } casos[] = {
        {"vazio", 0, ""},
        {"curto", 0, curto},
        {"nao_bm", 0, muda(0, 'X')},
        {"8_bits", 0, muda(28, 8)},
        {"largura", 0, largura},
        {"deslocamento", 0, deslocado},
        {"altura_0", 0, altura0},
        {"altura_enorme", 0, enorme},
        {"so_cabecalho", 0, bom.substr(0, 30)},
        {"jpeg_lixo", 2, "\xff\xd8\xff\xe0 isto nao e um jpeg"},
        {"jpeg_vazio", 2, ""},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(converte(c.tipo, c.dados), 1) << c.nome;
        EXPECT_FALSE(existe(pdf)) << c.nome;
    }
    EXPECT_EQ(ConverteImagemPDF(pdf.c_str(), 0, nullptr, 10), 1);
    // No "recibos" folder: nothing written, and it says so.
    std::string semPasta = base + "outra/NFCe1.pdf";
    EXPECT_EQ(ConverteImagemPDF(semPasta.c_str(), 0, (const unsigned char*)bom.data(), bom.size()), 1);
    EXPECT_FALSE(existe(semPasta));
    // A rendered receipt goes through as it is.
    Imagem im = renderiza("Recibo\n");
    EXPECT_EQ(converte(0, im.bmp), 0);
    EXPECT_EQ(paginas(), std::vector<std::string>{"576 x 24 pts"});
}

// The builds share what they keep between receipts (one at a time): from
// several threads at once, and again and again, each PDF is the one a lone
// first build made, a two-page one whose kept buffers are let go included.
TEST(ConvertePDFConcorrente, PDFsSimultaneosIguaisAoPrimeiro) {
    const uint32_t alturas[] = {2, 1715, 14401};
    std::vector<std::string> bmps, esperados;
    for (uint32_t a : alturas) {
        bmps.push_back(bmpSintetico(a));
        std::string pdf;
        ASSERT_TRUE(geraPDFImagem(0, (const unsigned char*)bmps.back().data(), bmps.back().size(), &pdf)) << a;
        esperados.push_back(pdf);
    }
    std::vector<int> diferentes(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            for (int volta = 0; volta < 5; volta++)
                for (size_t i = 0; i < bmps.size(); i++) {
                    size_t k = (i + (size_t)t) % bmps.size();
                    std::string pdf;
                    if (!geraPDFImagem(0, (const unsigned char*)bmps[k].data(), bmps[k].size(), &pdf) ||
                        pdf != esperados[k])
                        diferentes[t]++;
                }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(diferentes, std::vector<int>(4, 0));
}

// The host reads the receipts: a new PDF follows the umask, one written
// again keeps the mode the host gave it.
TEST_F(ConvertePDF, ReciboSegueUmaskEMantemModo) {
    Imagem im = renderiza("Recibo\n");
    const mode_t original = umask(022);
    EXPECT_EQ(converte(0, im.bmp), 0);
    struct stat st;
    ASSERT_EQ(stat(pdf.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(chmod(pdf.c_str(), 0640), 0);
    EXPECT_EQ(converte(0, im.bmp), 0);
    ASSERT_EQ(stat(pdf.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    umask(original);
}

}  // namespace
