#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/digitos.h"
#include "support/ambiente_teste.h"

namespace {

// ---------------------------------------------------------------------------
// Check digits

struct CasoChave {
    const char* chave;   // full key: the last digit is the check digit
    int peso;
};

// Published keys: the NF-e access keys of the NF-e integration manual and of
// the issue, and a CDC of the SIFEN technical manual.
const CasoChave chavesPublicadas[] = {
    {"35170458716523000119550010000000121000123458", 9},
    {"52060433009911002506550120000007800267301615", 9},
    {"35080599999090910270550010000000015180051273", 9},
    {"35170358716523000119550010000000301000000300", 9},
    {"01800695631001001000000612021112917595714694", 11},
    {"800695631", 11},   // RUC 80069563-1
};

TEST(CalcularModulo11, ChavesPublicadas) {
    for (const CasoChave& caso : chavesPublicadas) {
        std::string corpo(caso.chave, strlen(caso.chave) - 1);
        int esperado = caso.chave[strlen(caso.chave) - 1] - '0';
        EXPECT_EQ(CalcularModulo11(corpo.c_str(), caso.peso), esperado) << caso.chave;
    }
}

TEST(CalcularModulo11, ChaveAlteradaMudaODigito) {
    // One changed digit of a valid key always changes the check digit
    // computed over it, unless it lands on the 0/1 remainders.
    const std::string corpo = "3517045871652300011955001000000012100012345";
    int original = CalcularModulo11(corpo.c_str(), 9);
    int mudaram = 0;
    for (size_t i = 0; i < corpo.size(); i++) {
        std::string alterada = corpo;
        alterada[i] = alterada[i] == '9' ? '0' : alterada[i] + 1;
        if (CalcularModulo11(alterada.c_str(), 9) != original) mudaram++;
    }
    EXPECT_GE(mudaram, 40);
}

TEST(CalcularModulo11, RegraDoResto) {
    // A single digit d has weight 2: the sum is 2d. Two digits "d0" give 3d.
    struct Caso {
        const char* texto;
        int resto;
    } casos[] = {
        {"0", 0}, {"6", 1}, {"1", 2}, {"7", 3}, {"2", 4}, {"8", 5},
        {"3", 6}, {"9", 7}, {"4", 8}, {"30", 9}, {"5", 10},
    };
    for (const Caso& c : casos) {
        int esperado = c.resto < 2 ? 0 : 11 - c.resto;
        EXPECT_EQ(CalcularModulo11(c.texto, 9), esperado) << c.texto;
    }
    EXPECT_EQ(CalcularModulo11("0000000000", 9), 0);
    EXPECT_EQ(CalcularModulo11("", 9), 0);
    EXPECT_EQ(CalcularModulo11(nullptr, 9), 0);
}

TEST(CalcularModulo11, PesosVoltamADois) {
    // Nine ones: weights 2..9 then 2 again with highest 9 (sum 46, r 2 -> 9);
    // with highest 11 the weights are 2..10 (sum 54, r 10 -> 1).
    EXPECT_EQ(CalcularModulo11("111111111", 9), 9);
    EXPECT_EQ(CalcularModulo11("111111111", 11), 1);
    // Eleven ones with highest 11: 2..11 then 2 (sum 67, r 1 -> 0).
    EXPECT_EQ(CalcularModulo11("11111111111", 11), 0);
}

TEST(CalcularModulo11, CaracteresNaoDigitos) {
    // 'A' counts as "65"; a byte above 127 as its unsigned code.
    EXPECT_EQ(CalcularModulo11("A", 9), CalcularModulo11("65", 9));
    EXPECT_EQ(CalcularModulo11("8006956A", 11), CalcularModulo11("800695665", 11));
    EXPECT_EQ(CalcularModulo11("\xC3\xA9", 11), CalcularModulo11("195169", 11));
}

// ---------------------------------------------------------------------------
// Base64

std::string codifica(const std::string& dados) {
    size_t n = 99;
    char* texto = base64_encode(reinterpret_cast<const unsigned char*>(dados.data()), dados.size(), &n);
    EXPECT_NE(texto, nullptr);
    if (texto == nullptr) return "<null>";
    EXPECT_EQ(n, strlen(texto));
    std::string s(texto);
    free(texto);
    return s;
}

// RFC 4648, section 10.
const std::pair<const char*, const char*> vetoresRfc4648[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64, VetoresDaRfc4648) {
    for (const auto& v : vetoresRfc4648) {
        EXPECT_EQ(codifica(v.first), v.second);
        size_t n = 99;
        unsigned char* d = base64_decode(v.second, strlen(v.second), &n);
        if (*v.second == '\0') {
            EXPECT_EQ(d, nullptr);
            EXPECT_EQ(n, 0u);
            continue;
        }
        ASSERT_NE(d, nullptr) << v.second;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(d), n), v.first);
        EXPECT_EQ(d[n], '\0');
        free(d);
        long c = -1;
        d = decode_base64(const_cast<char*>(v.second), &c);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(d), static_cast<size_t>(c)), v.first);
        EXPECT_EQ(d[c], '\0');
        free(d);
    }
}

TEST(Base64, CasosDeBorda) {
    EXPECT_EQ(codifica("abc"), "YWJj");
    EXPECT_EQ(codifica("a"), "YQ==");

    size_t n = 99;
    unsigned char* d = base64_decode("YQ==", 4, &n);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(d[0], 'a');
    free(d);
    EXPECT_EQ(base64_decode("YQ==", 3, &n), nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(base64_decode(nullptr, 4, &n), nullptr);

    // The strict-length decoder refuses nothing: foreign characters are zero bits.
    d = base64_decode("A*A*", 4, &n);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(d[0], 0);
    free(d);

    long c = -1;
    char comLf[] = "YWJj\nZA==";
    d = decode_base64(comLf, &c);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(c, 4);
    EXPECT_STREQ(reinterpret_cast<char*>(d), "abcd");
    free(d);

    char comCrLf[] = "YWJj\r\nZA==";
    c = -1;
    EXPECT_EQ(decode_base64(comCrLf, &c), nullptr);
    EXPECT_EQ(c, 0);
    char comByteAlto[] = "YWJj\xC3\xA9";
    EXPECT_EQ(decode_base64(comByteAlto, nullptr), nullptr);
    char comAsterisco[] = "YW*j";
    EXPECT_EQ(decode_base64(comAsterisco, nullptr), nullptr);
    char comEspacos[] = " YW Jj ";
    d = decode_base64(comEspacos, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(d), "abc");
    free(d);
    EXPECT_EQ(decode_base64(nullptr, &c), nullptr);
    base64_cleanup();
}

// The strict-length decoder on texts where foreign characters (the ones
// next to each range of the alphabet, '=', high bytes, NUL) stand anywhere,
// alone or in runs, against the rule it keeps: each character its alphabet
// index, a foreign one zero bits; one or two final '=' shorten the bytes.
TEST(Base64, EstranhosEmQualquerPosicao) {
    const std::string alfabeto = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string estranhos = std::string("@[`{/:*,-.=\n\xff\x80 ") + '\0';
    auto esperado = [&](const std::string& t) {
        std::string r;
        for (size_t i = 0; i < t.size(); i += 4) {
            uint32_t g = 0;
            for (size_t k = 0; k < 4; k++) {
                const size_t p = alfabeto.find(t[i + k]);
                g = g << 6 | (p == std::string::npos ? 0u : (uint32_t)p);
            }
            r += (char)(g >> 16);
            r += (char)(g >> 8);
            r += (char)g;
        }
        if (t[t.size() - 1] == '=') r.pop_back();
        if (t[t.size() - 2] == '=') r.pop_back();
        return r;
    };
    std::mt19937 gerador(7);
    for (int caso = 0; caso < 2000; caso++) {
        const size_t tamanho = 4 * (1 + gerador() % 40);
        const unsigned chance = caso % 4 == 0 ? 0 : 1 + gerador() % 40;   // in 400, of a foreign character
        std::string t(tamanho, 'A');
        for (char& ch : t)
            ch = gerador() % 400 < chance ? estranhos[gerador() % estranhos.size()] : alfabeto[gerador() % 64];
        size_t n = 0;
        unsigned char* d = base64_decode(t.data(), t.size(), &n);
        ASSERT_NE(d, nullptr);
        const std::string e = esperado(t);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(d), n), e) << caso;
        EXPECT_EQ(d[n], '\0');
        free(d);
    }
}

// Random binary of every length modulo 3 against the openssl command line,
// and back through both decoders.
class Base64OpenSSL : public TesteComDiretorio {};

TEST_F(Base64OpenSSL, IgualAoOpensslEIdaEVolta) {
    std::mt19937 gerador(42);
    for (size_t tamanho : {1, 2, 3, 47, 48, 49, 1000, 4097}) {
        std::string dados(tamanho, '\0');
        for (char& ch : dados) ch = static_cast<char>(gerador());
        std::string arquivo = raiz + "dados.bin";
        escreverArquivo(arquivo, dados);
        std::string comando = "openssl base64 -A -in '" + arquivo + "'";
        FILE* p = popen(comando.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string esperado;
        char buf[4096];
        size_t lidos;
        while ((lidos = fread(buf, 1, sizeof buf, p)) > 0) esperado.append(buf, lidos);
        ASSERT_EQ(pclose(p), 0);
        while (!esperado.empty() && esperado.back() == '\n') esperado.pop_back();

        std::string texto = codifica(dados);
        EXPECT_EQ(texto, esperado) << tamanho;

        size_t n = 0;
        unsigned char* d = base64_decode(texto.c_str(), texto.size(), &n);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(d), n), dados);
        free(d);

        // Wrapped in 76-character lines as MIME writers do: the tolerant decoder copes.
        std::string quebrado;
        for (size_t i = 0; i < texto.size(); i += 76) quebrado += texto.substr(i, 76) + "\n";
        long c = 0;
        d = decode_base64(&quebrado[0], &c);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(d), static_cast<size_t>(c)), dados);
        free(d);
    }
}

// ---------------------------------------------------------------------------
// States, version, random numbers, bitmaps

TEST(Estados, TabelaIbge) {
    EXPECT_STREQ(uf_cod2sigla(35), "SP");
    EXPECT_STREQ(uf_cod2sigla(53), "DF");
    EXPECT_STREQ(uf_cod2sigla(11), "RO");
    EXPECT_STREQ(uf_cod2sigla(99), "  ");
    EXPECT_STREQ(uf_cod2sigla(0), "  ");
    EXPECT_STREQ(uf_cod2sigla(-35), "  ");
    EXPECT_EQ(uf_sigla2cod(const_cast<char*>("SP")), 35);
    EXPECT_EQ(uf_sigla2cod(const_cast<char*>("sp")), 0);
    EXPECT_EQ(uf_sigla2cod(const_cast<char*>("SPX")), 0);
    EXPECT_EQ(uf_sigla2cod(const_cast<char*>("S")), 0);
    EXPECT_EQ(uf_sigla2cod(nullptr), 0);

    int total = 0;
    for (int i = 0; uf_codigo[i] != 0; i++, total++) {
        EXPECT_EQ(uf_sigla2cod(const_cast<char*>(uf_sigla[i])), uf_codigo[i]);
        EXPECT_STREQ(uf_cod2sigla(uf_codigo[i]), uf_sigla[i]);
    }
    EXPECT_EQ(total, 27);
    EXPECT_STREQ(uf_sigla[27], "");
}

TEST(Estados, BufferPorThread) {
    char* meu = uf_cod2sigla(35);
    std::string outro;
    std::thread t([&] { outro = uf_cod2sigla(43); });
    t.join();
    EXPECT_STREQ(meu, "SP");
    EXPECT_EQ(outro, "RS");
}

TEST(Versao, TextoEInteiro) {
    EXPECT_EQ(VersaoFrameworkInt(), 14903);
    EXPECT_STREQ(VersaoFrameworkStr(), "01.49.03");
    EXPECT_EQ(versaoInt("1.49.03"), 1049003);
    EXPECT_EQ(versaoInt("0.06\" x"), 6);
    EXPECT_EQ(versaoInt(nullptr), 0);
}

TEST(NumeroRandomico, SementeDoRelogio) {
    // The seed is the seam's clock: a frozen clock gives a repeatable sequence.
    AmbienteTeste ambiente("/nonexistent/");
    Ambiente* anterior = defineAmbiente(&ambiente);
    ambiente.congela(1700000000);
    iniciaGeradorNumeroRandomico();
    int a = geraNumeroRandomico(), b = geraNumeroRandomico();
    iniciaGeradorNumeroRandomico();
    EXPECT_EQ(geraNumeroRandomico(), a);
    EXPECT_EQ(geraNumeroRandomico(), b);
    EXPECT_GE(a, 0);
    EXPECT_LE(a, RAND_MAX);
    defineAmbiente(anterior);
}

TEST(CorPixel, BitmapDeUmBitDeBaixoParaCima) {
    unsigned char umPorUm[4] = {0x7F, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(CorPixel(umPorUm, 4, 1, 1, 0, 0), 1);
    EXPECT_EQ(CorPixel(umPorUm, 4, 1, 1, 1, 0), 0);
    EXPECT_EQ(CorPixel(umPorUm, 4, 1, 1, 0, 1), 0);
    EXPECT_EQ(CorPixel(umPorUm, 4, 1, 1, -1, 0), 0);
    EXPECT_EQ(CorPixel(nullptr, 4, 1, 1, 0, 0), 0);

    // 40 x 2: rows of 8 bytes, the bottom row first. Black pixel at (33, 0),
    // i.e. top row, byte 4, bit 6.
    unsigned char bits[16];
    memset(bits, 0xFF, sizeof bits);
    bits[8 + 4] = static_cast<unsigned char>(~0x40);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 40; x++)
            EXPECT_EQ(CorPixel(bits, 16, 40, 2, x, y), (x == 33 && y == 0) ? 1 : 0) << x << "," << y;
    // Byte beyond the given size: white.
    EXPECT_EQ(CorPixel(bits, 12, 40, 2, 33, 0), 0);
}

TEST(PrintHex, DezesseisPorLinha) {
    unsigned char bytes[17];
    for (int i = 0; i < 17; i++) bytes[i] = static_cast<unsigned char>(i * 15);
    testing::internal::CaptureStdout();
    PrintHex(bytes, 17);
    PrintHex(bytes, 0);
    std::string saida = testing::internal::GetCapturedStdout();
    EXPECT_EQ(saida,
              "\n00 0F 1E 2D 3C 4B 5A 69 78 87 96 A5 B4 C3 D2 E1 "
              "\nF0 \n\n");
}

TEST(DetectaFalhaSATVenda, VersaoEResposta) {
    char venda6[] = "<CFe><infCFe versaoDadosEnt=\"0.06\"></infCFe></CFe>";
    char venda7[] = "<CFe><infCFe versaoDadosEnt=\"0.07\"></infCFe></CFe>";
    char falha[] = "123|6010|1004|x";
    char ok[] = "123|6000|0000";
    EXPECT_EQ(DetectaFalhaSATVenda(venda6, falha), 1);
    EXPECT_EQ(DetectaFalhaSATVenda(venda7, falha), 0);
    EXPECT_EQ(DetectaFalhaSATVenda(venda6, ok), 0);
    EXPECT_EQ(DetectaFalhaSATVenda(venda6, nullptr), 0);
}

}  // namespace
