/*
 * Holds small, mostly independent helpers, of which base64 is the largest part. The encoder and
 * both decoders use tables built at compile time from one alphabet string; the strict decoder also
 * handles sixteen characters at a time with SSE2 on x86-64 and returns to its table for blocks
 * that path refuses. The base64 functions return malloc memory that the caller frees, while the
 * state and version texts live in per-thread buffers that the next call overwrites.
 */
#include "foundation/digitos.h"

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "foundation/ambiente.h"

namespace {

// A character's position is its 6-bit value, and all three tables derive from it.
// decodificaDezesseis spells out the same ranges by hand, so both must change together.
constexpr char encoding_table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Number of '=' signs by tamanho % 3: one leftover byte needs two, two leftover bytes need one.
const int mod_table[] = {0, 2, 1};

// Alphabet index of each byte; 0 outside the alphabet. Built at compile time,
// so no decode can race with its construction.
struct TabelaDecodificacao {
    // One entry per possible byte, so an unsigned character indexes it without a range check.
    unsigned char valor[256];
    constexpr TabelaDecodificacao() : valor() {
        for (int i = 0; i < 64; i++)
            valor[static_cast<unsigned char>(encoding_table[i])] = static_cast<unsigned char>(i);
    }
};
constexpr TabelaDecodificacao decoding_table;

// The tolerant decoder's table: index of each 7-bit character, 64 outside.
struct TabelaReversa {
    // Covers 7-bit characters only: decode_base64 must reject bytes from 0x80 up before indexing.
    // 64 can mark the rest because real indexes end at 63.
    unsigned char valor[128];
    constexpr TabelaReversa() : valor() {
        for (int i = 0; i < 128; i++) valor[i] = 64;
        for (int i = 0; i < 64; i++)
            valor[static_cast<unsigned char>(encoding_table[i])] = static_cast<unsigned char>(i);
    }
};
constexpr TabelaReversa reverse_table;

// The encoder's pairs: the two alphabet characters of each 12-bit value.
struct TabelaPares {
    char valor[4096][2];
    constexpr TabelaPares() : valor() {
        for (int i = 0; i < 4096; i++) {
            // The upper six bits choose the first character and the lower six the second.
            valor[i][0] = encoding_table[i >> 6];
            valor[i][1] = encoding_table[i & 0x3F];
        }
    }
};
constexpr TabelaPares pares;

const unsigned char versaoMaior = 0x01;
const unsigned char versaoMenor = 0x49;
const unsigned char versaoRevisao = 0x03;
// Repeats the three bytes above as one number, so a version change must touch both forms.
const int versaoValor = 0x14903;

#if defined(__SSE2__) && defined(__x86_64__)
// Sixteen characters, all of the alphabet, into their twelve bytes at d
// (sixteen written: the caller has room, and the last four are written over
// after). false, nothing written, when one is outside the alphabet: those
// go through the table, which reads them as zero bits.
inline bool decodificaDezesseis(const unsigned char* t, unsigned char* d) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
    // Bytes in [inicio, inicio + tamanho), as unsigned differences.
    auto faixa = [&c](char inicio, char tamanho) {
        // A byte below inicio wraps to a large unsigned value, so one test covers both ends: '@' -
        // 'A' is 0xFF. SSE2 lacks an unsigned byte comparison, hence the minimum compared with x.
        const __m128i x = _mm_sub_epi8(c, _mm_set1_epi8(inicio));
        return _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8((char)(tamanho - 1))), x);
    };
    const __m128i maiuscula = faixa('A', 26), minuscula = faixa('a', 26), digito = faixa('0', 10);
    const __m128i mais = _mm_cmpeq_epi8(c, _mm_set1_epi8('+')), barra = _mm_cmpeq_epi8(c, _mm_set1_epi8('/'));
    const __m128i alfabeto = _mm_or_si128(_mm_or_si128(maiuscula, minuscula),
                                          _mm_or_si128(digito, _mm_or_si128(mais, barra)));
    // One bit per character; all sixteen must be set.
    if (_mm_movemask_epi8(alfabeto) != 0xFFFF) return false;
    // Each character's index: its byte plus its range's offset.
    auto desloca = [](__m128i mascara, int d) { return _mm_and_si128(mascara, _mm_set1_epi8((char)d)); };
    // The ranges do not overlap, so OR leaves exactly one offset per character: 'a' (97) gets 26 -
    // 97 and becomes 26.
    const __m128i deslocamento =
        _mm_or_si128(_mm_or_si128(desloca(maiuscula, -'A'), desloca(minuscula, 26 - 'a')),
                     _mm_or_si128(desloca(digito, 52 - '0'),
                                  _mm_or_si128(desloca(mais, 62 - '+'), desloca(barra, 63 - '/'))));
    const __m128i v = _mm_add_epi8(c, deslocamento);
    // Two indexes into 12 bits, then two of those into the group's 24.
    const __m128i pares =
        _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi16(0xFF)), 6), _mm_srli_epi16(v, 8));
    // Multiplies the first pair by 4096 and adds the second. For "TWFu" the pairs are 1238 and
    // 366, giving 0x4D616E, the bytes of "Man".
    const __m128i grupos = _mm_madd_epi16(pares, _mm_set1_epi32(0x00011000));
    // Each group's three bytes in order, and a fourth the next one covers.
    auto escreve = [](unsigned char* destino, uint64_t dois) {
        // The shift and byte swap put the three bytes first in memory and a zero fourth, which the
        // second copy at destino + 3 overwrites.
        const uint32_t a = __builtin_bswap32((uint32_t)dois << 8), b = __builtin_bswap32((uint32_t)(dois >> 32) << 8);
        memcpy(destino, &a, 4);
        memcpy(destino + 3, &b, 4);
    };
    escreve(d, (uint64_t)_mm_cvtsi128_si64(grupos));
    // Must come second: it replaces the zero the first call left at d[6], and leaves its own at
    // d[12].
    escreve(d + 6, (uint64_t)_mm_cvtsi128_si64(_mm_unpackhi_epi64(grupos, grupos)));
    return true;
}
#endif

}  // namespace

int CalcularModulo11(const char* texto, int pesoMaximo) {
    if (texto == NULL) return 0;
    std::string digitos;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(texto); *p; p++) {
        if (*p >= '0' && *p <= '9') {
            digitos += static_cast<char>(*p);
        } else {
            // A character such as 'A' contributes two digits, 6 and 5, each with its own weight.
            char codigo[8];
            snprintf(codigo, sizeof codigo, "%u", static_cast<unsigned>(*p));
            digitos += codigo;
        }
    }
    // Reduced as it goes: the remainder is the same and long texts cannot overflow.
    int soma = 0;
    int peso = 2;
    for (size_t i = digitos.size(); i-- > 0;) {
        soma = (soma + (digitos[i] - '0') * peso) % 11;
        // With pesoMaximo 9 the weights run 2 to 9 and start again. "123" sums 3*2 + 2*3 + 1*4 =
        // 16, remainder 5, digit 6.
        peso = peso >= pesoMaximo ? 2 : peso + 1;
    }
    // Remainders 0 and 1 would give 11 and 10, which are not single digits, so both become 0.
    return soma < 2 ? 0 : 11 - soma;
}

char* base64_encode(const unsigned char* dados, size_t tamanho, size_t* tamanhoSaida) {
    if (tamanhoSaida) *tamanhoSaida = 0;
    // Null data is accepted with size 0 and yields an allocated empty string.
    if (dados == NULL && tamanho > 0) return NULL;
    // Keeps the output size and its NUL from wrapping around size_t.
    if (tamanho / 3 >= (SIZE_MAX - 8) / 4) return NULL;
    size_t saida = 4 * ((tamanho + 2) / 3);
    char* texto = static_cast<char*>(malloc(saida + 1));
    if (texto == NULL) return NULL;

    // Two output characters per 12 bits: half the table look-ups.
    size_t i = 0, j = 0;
    while (i + 3 <= tamanho) {
        uint32_t triplo = (uint32_t(dados[i]) << 16) | (uint32_t(dados[i + 1]) << 8) | dados[i + 2];
        i += 3;
        memcpy(texto + j, pares.valor[triplo >> 12], 2);
        memcpy(texto + j + 2, pares.valor[triplo & 0xFFF], 2);
        j += 4;
    }
    // Missing bytes count as zero and still produce four characters; the padding loop then
    // overwrites the surplus. "M" becomes "TQAA" and then "TQ==".
    if (i < tamanho) {
        uint32_t triplo = uint32_t(dados[i]) << 16;
        if (i + 1 < tamanho) triplo |= uint32_t(dados[i + 1]) << 8;
        texto[j++] = encoding_table[(triplo >> 18) & 0x3F];
        texto[j++] = encoding_table[(triplo >> 12) & 0x3F];
        texto[j++] = encoding_table[(triplo >> 6) & 0x3F];
        texto[j++] = encoding_table[triplo & 0x3F];
    }
    for (int k = 0; k < mod_table[tamanho % 3]; k++) texto[saida - 1 - k] = '=';
    texto[saida] = '\0';
    if (tamanhoSaida) *tamanhoSaida = saida;
    return texto;
}

unsigned char* base64_decode(const char* texto, size_t tamanho, size_t* tamanhoSaida) {
    if (tamanhoSaida) *tamanhoSaida = 0;
    if (texto == NULL || tamanho == 0 || tamanho % 4 != 0) return NULL;
    size_t saida = tamanho / 4 * 3;
    // The length check above guarantees at least four characters, so both positions exist. "TQ=="
    // gives 3 - 2 = 1 byte.
    if (texto[tamanho - 1] == '=') saida--;
    if (texto[tamanho - 2] == '=') saida--;

    unsigned char* dados = static_cast<unsigned char*>(malloc(saida + 10));
    if (dados == NULL) return NULL;
    const unsigned char* t = reinterpret_cast<const unsigned char*>(texto);
    // Joins four characters into 24 bits; '=' is outside the alphabet and adds zeros.
    auto quadra = [&](size_t i) {
        return (uint32_t(decoding_table.valor[t[i]]) << 18) | (uint32_t(decoding_table.valor[t[i + 1]]) << 12) |
               (uint32_t(decoding_table.valor[t[i + 2]]) << 6) | uint32_t(decoding_table.valor[t[i + 3]]);
    };
    size_t i = 0, j = 0;
    // Every group but the last gives its three bytes: only the last may be
    // cut by padding.
#if defined(__SSE2__) && defined(__x86_64__)
    while (i + 16 < tamanho) {
        // The strict loop bound leaves at least one group to decode, so the extra byte written
        // past these twelve stays inside the buffer and is overwritten later.
        if (decodificaDezesseis(t + i, dados + j)) {
            i += 16;
            j += 12;
            continue;
        }
        for (const size_t fim = i + 16; i < fim; i += 4, j += 3) {
            const uint32_t q = quadra(i);
            dados[j] = (q >> 16) & 0xFF;
            dados[j + 1] = (q >> 8) & 0xFF;
            dados[j + 2] = q & 0xFF;
        }
    }
#endif
    // Takes the groups the vector loop left, or all but the last where SSE2 is not compiled in.
    for (; i + 4 < tamanho; i += 4, j += 3) {
        const uint32_t q = quadra(i);
        dados[j] = (q >> 16) & 0xFF;
        dados[j + 1] = (q >> 8) & 0xFF;
        dados[j + 2] = q & 0xFF;
    }
    const uint32_t ultima = quadra(i);
    // saida already excludes padding, so these tests drop the bytes that '=' stands for.
    if (j < saida) dados[j++] = (ultima >> 16) & 0xFF;
    if (j < saida) dados[j++] = (ultima >> 8) & 0xFF;
    if (j < saida) dados[j++] = ultima & 0xFF;
    dados[saida] = '\0';
    if (tamanhoSaida) *tamanhoSaida = saida;
    return dados;
}

unsigned char* decode_base64(char* texto, long* quantidade) {
    if (quantidade) *quantidade = 0;
    if (texto == NULL) return NULL;
    size_t n = strlen(texto);
    // Sized as if no character were skipped: seven characters give 3 + 2 + 1 = 6, room for five
    // bytes and the NUL.
    unsigned char* dados = static_cast<unsigned char*>(malloc(n / 4 * 3 + (n % 4) * 3 / 4 + 1));
    if (dados == NULL) return NULL;

    uint32_t acumulador = 0;
    int bits = 0;
    size_t j = 0;
    for (const unsigned char* p = reinterpret_cast<unsigned char*>(texto); *p; p++) {
        // '=' is skipped wherever it appears and does not end the decoding.
        if (*p == ' ' || *p == '\n' || *p == '=') continue;
        if (*p >= 0x80 || reverse_table.valor[*p] == 64) {
            free(dados);
            return NULL;
        }
        acumulador = ((acumulador << 6) | reverse_table.valor[*p]) & 0xFFFFFF;
        bits += 6;
        // A byte comes out as soon as eight bits are available. Fewer than eight left at the end
        // are dropped: "TQ" carries 12 bits and yields one byte.
        if (bits >= 8) {
            bits -= 8;
            dados[j++] = (acumulador >> bits) & 0xFF;
        }
    }
    dados[j] = '\0';
    if (quantidade) *quantidade = static_cast<long>(j);
    return dados;
}

void base64_cleanup() {}

const char* const uf_sigla[28] = {
    "RO", "AC", "AM", "RR", "PA", "AP", "TO", "MA", "PI", "CE", "RN", "PB", "PE", "AL",
    "SE", "BA", "MG", "ES", "RJ", "SP", "PR", "SC", "RS", "MS", "MT", "GO", "DF", ""};
// Parallel to uf_sigla by index, and the searches stop at the 0, so a new entry goes at the same
// position in both, before the terminators.
const int uf_codigo[28] = {11, 12, 13, 14, 15, 16, 17, 21, 22, 23, 24, 25, 26, 27,
                           28, 29, 31, 32, 33, 35, 41, 42, 43, 50, 51, 52, 53, 0};

char* uf_cod2sigla(int codigo) {
    thread_local char sigla[3];
    memcpy(sigla, "  ", 3);
    if (codigo <= 0) return sigla;
    for (int i = 0; uf_codigo[i] != 0; i++) {
        if (uf_codigo[i] == codigo) {
            memcpy(sigla, uf_sigla[i], 3);
            break;
        }
    }
    return sigla;
}

int uf_sigla2cod(char* sigla) {
    // The match is case-sensitive: "SP" gives 35, "sp" gives 0.
    if (sigla == NULL || strlen(sigla) != 2) return 0;
    for (int i = 0; uf_codigo[i] != 0; i++)
        if (memcmp(uf_sigla[i], sigla, 2) == 0) return uf_codigo[i];
    return 0;
}

char* VersaoFrameworkStr() {
    thread_local char versao[16];
    snprintf(versao, sizeof versao, "%02x.%02x.%02x", versaoMaior, versaoMenor, versaoRevisao);
    return versao;
}

int VersaoFrameworkInt() {
    // The hexadecimal digits read as a decimal number: 0x14903 -> 14903.
    char texto[16];
    snprintf(texto, sizeof texto, "%x", versaoValor);
    return static_cast<int>(strtol(texto, NULL, 10));
}

int versaoInt(const char* texto) {
    if (texto == NULL) return 0;
    char copia[20];
    // Only the first 19 characters count, and reading stops at a double quote. "0.06" becomes
    // "0006" and gives 6.
    snprintf(copia, sizeof copia, "%s", texto);
    char* p = copia;
    for (; *p && *p != '"'; p++)
        if (*p == '.') *p = '0';
    *p = '\0';
    long valor = strtol(copia, NULL, 10);
    if (valor > INT_MAX) return INT_MAX;
    if (valor < INT_MIN) return INT_MIN;
    return static_cast<int>(valor);
}

// The seed has one-second resolution, so seeding again within the same second restarts the same
// sequence.
void iniciaGeradorNumeroRandomico() { srand(static_cast<unsigned>(agoraSegundos())); }

int geraNumeroRandomico() { return rand(); }

int CorPixel(unsigned char* bits, int tamanho, int largura, int altura, int x, int y) {
    if (bits == NULL || x < 0 || y < 0 || x >= largura || y >= altura) return 0;
    // Rows are padded to 32 bits: a width of 33 takes 8 bytes.
    long long bytesLinha = (static_cast<long long>(largura) + 31) / 32 * 4;
    // The last row is stored first, so y = 0 lies at the end of the buffer.
    long long posicao = (static_cast<long long>(altura) - y - 1) * bytesLinha + x / 8;
    if (posicao < 0) posicao = 0;
    if (posicao >= tamanho) return 0;
    // The leftmost pixel is the highest bit: x = 10 is byte 1, shifted right by 5.
    int bit = (bits[posicao] >> (7 - x % 8)) & 1;
    return bit == 0 ? 1 : 0;
}

void PrintHex(unsigned char* bytes, int quantidade) {
    for (int i = 0; bytes != NULL && i < quantidade; i++) {
        // The break comes before each row, so output opens with a newline; null or empty input
        // prints just one.
        if (i % 16 == 0) printf("\n");
        printf("%02X ", bytes[i]);
    }
    printf("\n");
}

int DetectaFalhaSATVenda(char* venda, char* resposta) {
    if (venda == NULL || resposta == NULL) return 0;
    const char* versao = strstr(venda, "versaoDadosEnt");
    if (versao == NULL) return 0;
    // Takes the first "0.0" anywhere after the attribute name and looks only at the character
    // following it.
    versao = strstr(versao, "0.0");
    if (versao == NULL || versao[3] != '6') return 0;
    int a = 0, b = 0, c = 0;
    // All three leading numbers must parse, though the first is not used.
    if (sscanf(resposta, "%d|%d|%d", &a, &b, &c) != 3) return 0;
    return b == 6010 && c == 1004 ? 1 : 0;
}
