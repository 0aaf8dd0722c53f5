// Text-mode rewriting per dialect: the writes each stream becomes.
#include <gtest/gtest.h>

#include "printing/reescrita_comandos.h"
#include "suporte_impressora.h"

namespace {

// COMUM, EPSON and ELGIN go through reescreveComum with different dialect constants; the two
// DARUMA values share reescreveDaruma and differ in its bool argument.
enum Dialeto { COMUM, EPSON, ELGIN, BEMATECH, DARUMA, DARUMA_DR700 };

// Each element of escritas is one write, so a row fixes where the stream is split as well as its
// bytes. Rows that leave out the last three fields get level 123 and protocol 1 before and after.
struct Caso {
    const char* nome;
    Dialeto dialeto;
    Bytes entrada;
    std::vector<Bytes> escritas;
    int versao = 123;       // Bematech firmware level
    int protocolo = 1;      // Bematech protocol before / after
    int protocoloFinal = 1;
};

const unsigned char ESC = 0x1B, GS = 0x1D, FS = 0x1C, DLE = 0x10, LF = 0x0A;

Bytes b(std::initializer_list<unsigned char> v) { return Bytes(v); }
// The text ends at its first zero byte, so commands that carry 0x00 are written with b().
Bytes t(const char* s) { return bytesDe(std::string(s)); }

std::vector<Caso> casos() {
    // ESC * in mode 0x21 takes three bytes per column, and 02 00 is the column count, low byte
    // first: 2 columns x 3 = 6 data bytes after the 5-byte header.
    Bytes imagem = b({ESC, 0x2A, 0x21, 0x02, 0x00, 1, 2, 3, 4, 5, 6});
    // In a QR data command the length counts the 3 bytes 31 50 30, so 05 00 leaves 2 data bytes,
    // which old Bematech gets as 02 00; a length of 2 is too short and the command disappears. In
    // bematech_lf_depois_de_imagem, three LFs after the image become ESC J 0 and the fourth passes
    // as it is, even with a dropped ESC L between the first and the second.
    return {
        {"texto_e_comando", COMUM, t("AB") + b({ESC, 0x61, 0x01}) + t("CD"), {t("AB") + b({ESC, 0x61, 0x01, 'C', 'D'})}},
        {"texto_e_comando_bematech", BEMATECH, t("AB") + b({ESC, 0x61, 0x01}) + t("CD"),
         {t("AB"), b({ESC, 0x61, 0x01, 'C', 'D'})}},
        {"corte_comum", COMUM, b({GS, 0x56, 0x01}), {b({LF, LF, LF, LF, LF, GS, 0x56, 0x01})}},
        {"corte_epson", EPSON, b({GS, 0x56, 0x01}), {b({LF, LF, GS, 0x56, 0x01})}},
        {"corte_elgin", ELGIN, b({GS, 0x56, 0x01}), {b({GS, 0x56, 0x41, 0x00})}},
        {"pagina_codigo_some", COMUM, b({FS, 0x28, 0x43, 0x02, 0x00, 0x30, 0x02}) + t("x"), {t("x")}},
        {"fs_outro_byte", COMUM, b({FS, 0x41}), {t("A")}},
        {"reset_epson", EPSON, b({ESC, 0x40}), {b({ESC, 0x40, GS, 0x61, 0x0F})}},
        {"reset_comum", COMUM, b({ESC, 0x40}), {b({ESC, 0x40})}},
        {"avanco_esc_d", COMUM, t("A") + b({ESC, 0x64, 0x03}), {t("A") + b({ESC, 0x64, 0x03})}},
        {"avanco_esc_j_elgin", ELGIN, b({ESC, 0x4A, 0x05}), {b({ESC, 0x4A, 0x05})}},
        {"dle_passa_um_byte", COMUM, t("A") + b({DLE, 0x04, GS, 0x56, 0x01}),
         {t("A") + b({0x04, LF, LF, LF, LF, LF, GS, 0x56, 0x01})}},
        {"imagem_bits", COMUM, imagem, {imagem}},
        {"imagem_cortada_no_fim", COMUM, b({ESC, 0x2A, 0x21, 0x05, 0x00, 9, 9}), {b({ESC, 0x2A, 0x21, 0x05, 0x00, 9, 9})}},
        {"gs_parentese_inteiro", COMUM, b({GS, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x50, 0x30, 'Q'}),
         {b({GS, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x50, 0x30, 'Q'})}},
        {"gs_k_inteiro", COMUM, b({GS, 0x6B, 0x49, 0x03, 'a', 'b', 'c'}), {b({GS, 0x6B, 0x49, 0x03, 'a', 'b', 'c'})}},
        {"esc_desconhecido", COMUM, b({ESC, 'z'}), {t("z")}},
        {"prefixo_no_fim", COMUM, t("A") + b({ESC}), {t("A")}},
        {"gaveta", COMUM, b({ESC, 0x70, 0x00, 0x19, 0xFA}), {b({ESC, 0x70, 0x00, 0x19, 0xFA})}},

        {"bematech_antiga_fonte", BEMATECH, b({ESC, 0x21, 0x10}),
         {b({GS, 0xF9, 0x20, 0x30, ESC, 0x48, ESC, 0x21, 0x10, GS, 0xF9, 0x20, 0x31})}, 111, 1, 1},
        {"bematech_antiga_fonte_01", BEMATECH, b({ESC, 0x21, 0x01}),
         {b({GS, 0xF9, 0x20, 0x30, ESC, 0x48, ESC, 0x0F, GS, 0xF9, 0x20, 0x31})}, 111, 1, 1},
        {"bematech_antiga_fonte_outra_some", BEMATECH, b({ESC, 0x21, 0x07}) + t("x"), {t("x")}, 111, 1, 1},
        {"bematech_nova_fonte", BEMATECH, b({ESC, 0x21, 0x10, ESC, 0x4C}), {b({ESC, 0x21, 0x10}), b({ESC, 0x4C})}, 123, 1, 1},
        {"bematech_antiga_sem_pagina", BEMATECH, b({ESC, 0x4C}) + t("x"), {t("x")}, 107, 1, 1},
        {"bematech_imagem_lf", BEMATECH, imagem + b({LF}), {imagem + b({ESC, 0x4A, 0x00})}},
        {"bematech_lf_depois_de_imagem", BEMATECH, imagem + b({LF, ESC, 0x4C, LF, LF, LF}),
         {imagem + b({ESC, 0x4A, 0x00}), b({ESC, 0x4A, 0x00}), b({ESC, 0x4A, 0x00}), b({LF})}, 107, 1, 1},
        {"bematech_antiga_qr_dados", BEMATECH, b({GS, 0x28, 0x6B, 0x05, 0x00, 0x31, 0x50, 0x30, 'A', 'B'}),
         {b({GS, 0xF9, 0x20, 0x30, GS, 0x6B, 0x51, 0x01, 0x08, 0x01, 0x01, 0x02, 0x00, 'A', 'B', GS, 0xF9, 0x20, 0x31})},
         111, 1, 1},
        {"bematech_antiga_qr_curto_some", BEMATECH, b({GS, 0x28, 0x6B, 0x02, 0x00, 0x31, 0x50, 0x30}) + t("x"),
         {b({GS, 0xF9, 0x20, 0x30}) + t("x") + b({GS, 0xF9, 0x20, 0x31})}, 111, 1, 1},
        {"bematech_antiga_qr_tamanho", BEMATECH, b({GS, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x43, 0x05}),
         {b({GS, 0xF9, 0x20, 0x30, GS, 0x68, 0xA2, GS, 0x77, 0x02, GS, 0x66, 0x00, GS, 0x6B, 0x84, 0x00, 0x00, GS,
             0xF9, 0x20, 0x31})},
         111, 1, 1},
        {"bematech_corte_volta_escpos", BEMATECH, b({GS, 0x56, 0x00}), {b({LF, LF, LF, GS, 0xF9, 0x20, 0x31, GS, 0x56, 0x00})},
         123, 0, 1},
        {"bematech_esc_d", BEMATECH, b({ESC, 0x64, 0x04}), {b({ESC, 0x64, 0x04})}},

        {"daruma_pagina", DARUMA,
         b({ESC, 0x4C, ESC, 0x57, 1, 2, 3, 4, 5, 6, 7, 8}) + t("AB") + b({LF, LF, LF, ESC, 0x0C}),
         {b({0x16, 0x14, 'A', 'B', LF, 0x16, 0x15, LF})}},
        {"daruma_pagina_vazia", DARUMA, b({ESC, 0x4C, ESC, 0x0C, ESC, 0x53}) + t("x"), {t("x")}},
        {"daruma_alinhamento", DARUMA, b({ESC, 0x61, 0x01}), {b({ESC, 0x6A, 0x01})}},
        {"daruma_corte", DARUMA, b({GS, 0x56, 0x00}), {b({ESC, 0x6D})}},
        {"daruma_fonte_01", DARUMA, b({ESC, 0x21, 0x01}), {b({ESC, 0x21, 0x00, 0x0F})}},
        {"daruma_fonte_10", DARUMA, b({ESC, 0x21, 0x10}), {b({ESC, 0x21, 0x10, 0x12})}},
        {"daruma_gaveta", DARUMA, b({ESC, 0x70, 0x00, 0x19, 0xFA}), {b({ESC, 0x70})}},
        {"daruma_qr", DARUMA, b({GS, 0x28, 0x6B, 0x05, 0x00, 0x31, 0x50, 0x30, 'A', 'B'}),
         {b({ESC, 0x81, 0x04, 0x00, 0x04, 0x00, 'A', 'B'})}},
        {"daruma_qr_curto_some", DARUMA, b({GS, 0x28, 0x6B, 0x01, 0x00, 0x31, 0x50, 0x30}) + t("x"), {t("x")}},
        {"daruma_negrito", DARUMA, b({ESC, 0x45, 0x00, ESC, 0x45, 0x01}), {b({ESC, 0x46}), b({ESC, 0x45})}},
        {"daruma_imagem_lf", DARUMA, imagem + b({LF}), {imagem + b({LF})}},
        {"daruma_dr700_imagem_lf", DARUMA_DR700, imagem + b({LF}), {imagem}},
    };
}

// GoogleTest finds this by argument lookup, so it must stay in the namespace of Caso; without it,
// a failure prints the raw bytes of the struct.
void PrintTo(const Caso& c, std::ostream* os) { *os << c.nome; }

class ReescritaTabela : public ::testing::TestWithParam<Caso> {};

TEST_P(ReescritaTabela, EscritasEsperadas) {
    const Caso& c = GetParam();
    SaidaGravada s;
    // The row is const and reescreveBematech may change the value through the pointer, so it gets
    // a copy: bematech_corte_volta_escpos starts at 0 and must end at 1.
    int protocolo = c.protocolo;
    switch (c.dialeto) {
    case COMUM: reescreveComum(c.entrada.data(), c.entrada.size(), DIALETO_COMUM, s); break;
    case EPSON: reescreveComum(c.entrada.data(), c.entrada.size(), DIALETO_EPSON, s); break;
    case ELGIN: reescreveComum(c.entrada.data(), c.entrada.size(), DIALETO_ELGIN, s); break;
    case BEMATECH: reescreveBematech(c.entrada.data(), c.entrada.size(), c.versao, &protocolo, s); break;
    // The bool is the whole difference from the DR700 case: the LF after an image is kept with
    // false and dropped with true.
    case DARUMA: reescreveDaruma(c.entrada.data(), c.entrada.size(), false, s); break;
    case DARUMA_DR700: reescreveDaruma(c.entrada.data(), c.entrada.size(), true, s); break;
    }
    // A wrong count has to stop the test, since the loop below indexes s.escritas by the expected
    // size and could run past its end.
    ASSERT_EQ(s.escritas.size(), c.escritas.size()) << hex(s.tudo());
    for (size_t i = 0; i < c.escritas.size(); i++) EXPECT_EQ(hex(s.escritas[i]), hex(c.escritas[i])) << "escrita " << i;
    if (c.dialeto == BEMATECH) {
        EXPECT_EQ(protocolo, c.protocoloFinal);
    }
}

// nome becomes the last part of the test name, as in
// Dialetos/ReescritaTabela.EscritasEsperadas/corte_epson, so it must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Dialetos, ReescritaTabela, ::testing::ValuesIn(casos()),
                         [](const ::testing::TestParamInfo<Caso>& i) { return std::string(i.param.nome); });

// More than 1000 bytes in one write: the slower makers are given time.
TEST(Reescrita, EscritaGrandeAguardaImpressora) {
    Bytes texto(1500, 'x');
    // The trailing ESC @ gives Bematech and Daruma a second write of 2 bytes, so the wait can be
    // seen between two writes.
    Bytes entrada = texto + b({ESC, 0x40});
    SaidaGravada bema, daruma, comum;
    int protocolo = 1;
    reescreveBematech(entrada.data(), entrada.size(), 123, &protocolo, bema);
    reescreveDaruma(entrada.data(), entrada.size(), false, daruma);
    reescreveComum(entrada.data(), entrada.size(), DIALETO_COMUM, comum);
    // Events keep their order: "w" and a byte count for a write, "a" and its arguments for a wait.
    // The extra parentheses are needed because the commas inside the braces would otherwise split
    // the macro's arguments.
    EXPECT_EQ(bema.eventos, (std::vector<std::string>{"w1500", "aconverteComandos,10,20", "w2"}));
    EXPECT_EQ(daruma.eventos, (std::vector<std::string>{"w1500", "aconverteBitMapEscPos,10,50", "w2"}));
    EXPECT_EQ(comum.eventos, (std::vector<std::string>{"w1502"}));
}

// A failed write does not stop the rest of the stream.
TEST(Reescrita, EscritaFalhaNaoInterrompe) {
    Bytes entrada = t("AB") + b({ESC, 0x61, 0x01}) + t("CD");
    SaidaGravada s;
    s.resultadoEscrita = -1;
    int protocolo = 1;
    reescreveBematech(entrada.data(), entrada.size(), 123, &protocolo, s);
    // The write of "AB" returns -1 but is still recorded, and the one with ESC a 1 and "CD" must
    // follow it, which makes 2.
    EXPECT_EQ(s.escritas.size(), 2u);
}

// A real receipt rewrites in every dialect without reading past its end
// (ASan) and keeps its text runs.
TEST(Reescrita, ReciboReal) {
    Bytes dados = reciboNFCe();
    ASSERT_GT(dados.size(), 500u);
    for (int d = 0; d < 4; d++) {
        SaidaGravada s;
        int protocolo = 1;
        if (d == 0) reescreveComum(dados.data(), dados.size(), DIALETO_EPSON, s);
        if (d == 1) reescreveBematech(dados.data(), dados.size(), 111, &protocolo, s);
        if (d == 2) reescreveDaruma(dados.data(), dados.size(), false, s);
        if (d == 3) reescreveComum(dados.data(), dados.size(), DIALETO_COMUM, s);
        // Joining the writes first lets the search find CNPJ even where the text is split across
        // two writes; bytes inserted inside the word would still fail it.
        Bytes tudo = s.tudo();
        std::string texto(tudo.begin(), tudo.end());
        EXPECT_NE(texto.find("CNPJ"), std::string::npos) << d;
        // This tells something for d == 1 only: the receipt must leave Bematech in the protocol it
        // started with. The other rewriters do not get the variable.
        EXPECT_EQ(protocolo, 1);
    }
}

}  // namespace
