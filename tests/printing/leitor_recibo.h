#ifndef KOVRENA_TESTS_PRINTING_LEITOR_RECIBO_H
#define KOVRENA_TESTS_PRINTING_LEITOR_RECIBO_H

// Reads a receipt back from its PDF copy, as a person would: the pages are
// rendered (pdftocairo, one dot per point: it draws the image dot for dot,
// where pdftoppm smears it), the text is read glyph by glyph against the
// printer's font, and the QR code is decoded (zbarimg).
#include <stdint.h>
#include <stdio.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "impressora_virtual_suporte.h"
#include "printing/fonte_sans_serif.h"
#include "printing/mapa_caracteres.h"

namespace leitor {

// Black dots of the receipt, top row first.
struct Pagina {
    int largura = 0, altura = 0;
    std::vector<uint8_t> preto;
    bool em(int x, int y) const {
        return x >= 0 && y >= 0 && x < largura && y < altura && preto[(size_t)y * (size_t)largura + (size_t)x];
    }
};

// A PGM (P5) file of pdftoppm -gray.
inline bool lePGM(const std::string& caminho, Pagina& p) {
    std::ifstream f(caminho, std::ios::binary);
    std::string magico;
    int maximo = 0;
    f >> magico >> p.largura >> p.altura >> maximo;
    f.get();
    if (magico != "P5" || p.largura <= 0 || p.altura <= 0 || maximo != 255) return false;
    std::vector<uint8_t> cinza((size_t)p.largura * (size_t)p.altura);
    f.read((char*)cinza.data(), (std::streamsize)cinza.size());
    p.preto.resize(cinza.size());
    for (size_t i = 0; i < cinza.size(); i++) p.preto[i] = cinza[i] < 128;
    return (bool)f;
}

// The PDF's pages one under the other, the receipt's top first.
inline Pagina renderizaPDF(const std::string& pdf, const std::string& prefixo) {
    Pagina tudo;
    executa("pdftocairo -png -r 72 -gray '" + pdf + "' '" + prefixo + "' 2>/dev/null");
    std::istringstream nomes(executa("ls '" + prefixo + "'-*.png 2>/dev/null"));
    std::string nome;
    while (std::getline(nomes, nome)) {
        Pagina p;
        const std::string pgm = nome + ".pgm";
        executa("convert '" + nome + "' -depth 8 'pgm:" + pgm + "' 2>/dev/null");
        if (!lePGM(pgm, p)) continue;
        if (!tudo.largura) tudo.largura = p.largura;
        if (p.largura != tudo.largura) continue;
        tudo.preto.insert(tudo.preto.end(), p.preto.begin(), p.preto.end());
        tudo.altura += p.altura;
    }
    return tudo;
}

inline Pagina deImagem(const Imagem& im) {
    Pagina p;
    p.largura = 576;
    p.altura = im.altura();
    p.preto.resize((size_t)p.largura * (size_t)p.altura);
    for (int y = 0; y < p.altura; y++)
        for (int x = 0; x < 576; x++) p.preto[(size_t)y * 576 + (size_t)x] = im.CorPixel(x, y);
    return p;
}

// The character each glyph draws (the font's own code page).
inline const std::map<int, std::string>& caracteres() {
    static const std::map<int, std::string> m = [] {
        std::map<int, std::string> r;
        for (uint32_t c = 0x20; c < 0x2600; c++) {
            int g = glifoDoCaractere(c);
            if (g < 0 || r.count(g)) continue;
            std::string s;
            if (c < 0x80) s += (char)c;
            else if (c < 0x800) s += {(char)(0xC0 | (c >> 6)), (char)(0x80 | (c & 0x3F))};
            else s += {(char)(0xE0 | (c >> 12)), (char)(0x80 | ((c >> 6) & 0x3F)), (char)(0x80 | (c & 0x3F))};
            r[g] = s;
        }
        return r;
    }();
    return m;
}

// The 20 rows of a cell's dots 1 to 8 (a neighbour of the 9-dot font may
// reach into dots 0 and 9), as the key of the glyphs that draw them.
inline std::string chave(const uint16_t linhas[20]) {
    std::string k;
    for (int r = 0; r < 20; r++) {
        uint16_t v = (uint16_t)((linhas[r] >> 2) & 0xFF);
        k += (char)v;
    }
    return k;
}

inline const std::multimap<std::string, int>& indice() {
    static const std::multimap<std::string, int> m = [] {
        std::multimap<std::string, int> r;
        for (const auto& c : caracteres()) {
            if (c.first == ' ') continue;
            r.emplace(chave(&TabelaSansSerif[20 * c.first]), c.first);
        }
        return r;
    }();
    return m;
}

// Row words (dot b in bit b + 1) of the cell whose glyph dot 0 is at x.
inline void celula(const Pagina& p, int x, int topo, uint16_t linhas[20]) {
    for (int r = 0; r < 20; r++) {
        uint16_t v = 0;
        for (int b = 0; b < 10; b++)
            if (p.em(x + b, topo + r)) v |= (uint16_t)(1u << (b + 1));
        linhas[r] = v;
    }
}

// The glyph at x, -1 when none, 32 for a blank cell. Dots 0 and 9 may hold
// a neighbour's dots; the glyph's own there must be black.
inline int glifoEm(const Pagina& p, int x, int topo, int passo) {
    uint16_t l[20];
    celula(p, x, topo, l);
    bool vazio = true;
    for (int r = 0; r < 20; r++) vazio = vazio && !(l[r] & 0x3FC);
    if (vazio) return 32;
    auto faixa = indice().equal_range(chave(l));
    for (auto i = faixa.first; i != faixa.second; i++) {
        const uint16_t* g = &TabelaSansSerif[20 * i->second];
        bool ok = true;
        for (int r = 0; r < 20 && ok; r++) {
            uint16_t borda = (uint16_t)((1u << 1) | (1u << 10));
            ok = (g[r] & borda & ~l[r]) == 0;
            // With 12-dot cells nothing else reaches dots 0 and 9.
            if (passo == 12) ok = ok && ((l[r] & borda) == (g[r] & borda));
        }
        if (ok) return i->second;
    }
    return -1;
}

// One line of text whose glyph tops are at row topo: the best reading over
// the font's two cell widths and the offsets of the cell grid.
inline std::string leLinha(const Pagina& p, int topo, int* lidos) {
    std::string melhor;
    int melhorLidos = -1;
    int primeira = -1;
    for (int x = 0; x < p.largura && primeira < 0; x++)
        for (int r = 0; r < 20 && primeira < 0; r++)
            if (p.em(x, topo + r)) primeira = x;
    if (primeira < 0) {
        *lidos = 0;
        return "";
    }
    for (int passo : {9, 12})
        for (int d = 0; d < 10; d++) {
            int origem = primeira - d;
            if (origem < 0) continue;
            int grade = origem % passo;
            std::string t;
            int n = 0, erros = 0;
            for (int x = grade; x + 10 <= p.largura + 1; x += passo) {
                int g = glifoEm(p, x, topo, passo);
                if (g < 0) {
                    erros++;
                    t += '~';
                } else {
                    if (g != 32) n++;
                    t += caracteres().count(g) ? caracteres().at(g) : std::string("~");
                }
            }
            int nota = n - 4 * erros;
            if (nota > melhorLidos) {
                melhorLidos = nota;
                while (!t.empty() && t.back() == ' ') t.pop_back();
                melhor = t;
            }
        }
    *lidos = melhorLidos;
    return melhor;
}

// The text of the whole receipt, one line per printed line. Runs of dotted
// rows up to 24 high are text lines (taller ones are the QR code and the
// logo); each is read at the glyph top that reads best.
inline std::string texto(const Pagina& p) {
    std::vector<bool> vazia((size_t)p.altura, true);
    for (int y = 0; y < p.altura; y++)
        for (int x = 0; x < p.largura && vazia[(size_t)y]; x++)
            if (p.em(x, y)) vazia[(size_t)y] = false;
    std::string r;
    for (int y = 0; y < p.altura;) {
        if (vazia[(size_t)y]) {
            y++;
            continue;
        }
        int fim = y;
        while (fim + 1 < p.altura && !vazia[(size_t)fim + 1]) fim++;
        if (fim - y + 1 <= 24) {
            std::string melhor;
            int melhorLidos = -1000;
            for (int topo = fim - 19; topo <= y; topo++) {
                int lidos = 0;
                std::string t = leLinha(p, topo, &lidos);
                if (lidos > melhorLidos) {
                    melhorLidos = lidos;
                    melhor = t;
                }
            }
            r += melhor + "\n";
        }
        y = fim + 1;
    }
    return r;
}

inline std::string qrcode(const std::string& pdf, const std::string& prefixo) {
    executa("pdftoppm -r 144 -png '" + pdf + "' '" + prefixo + "-qr' 2>/dev/null");
    std::string s = executa("zbarimg --nodbus --raw -q -Sdisable -Sqrcode.enable '" + prefixo + "-qr'*.png 2>/dev/null");
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

}  // namespace leitor

#endif
