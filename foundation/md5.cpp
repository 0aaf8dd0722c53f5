/*
 * Computes a 128-bit MD5 digest and gives it out as 32 hexadecimal characters. Message bytes enter
 * through update, which keeps an incomplete block in buffer and passes full 64-byte blocks to
 * transform, which mixes them into state. finalize pads the message through that same update, then
 * writes state into digest, where hexdigest and cdigest read it. Calls go in the order init,
 * updates, finalize; after that, update is ignored until init starts a new message. The
 * constructors call init, and the one taking a string runs the whole sequence.
 */
#include "foundation/md5.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {
// Per-round shift amounts of RFC 1321.
const uint32_t S11 = 7, S12 = 12, S13 = 17, S14 = 22;
const uint32_t S21 = 5, S22 = 9, S23 = 14, S24 = 20;
const uint32_t S31 = 4, S32 = 11, S33 = 16, S34 = 23;
const uint32_t S41 = 6, S42 = 10, S43 = 15, S44 = 21;
}  // namespace

// F picks, bit by bit, y where x is 1 and z where x is 0; G does the same with z as the selector.
inline uint32_t MD5::F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t MD5::G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t MD5::H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t MD5::I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }
// n must stay within 1 to 31, since a shift by 32 is undefined; the amounts passed here run from 4
// to 23.
inline uint32_t MD5::rotate_left(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline void MD5::FF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s, uint32_t ac) {
    a = rotate_left(a + F(b, c, d) + x + ac, s) + b;
}
inline void MD5::GG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s, uint32_t ac) {
    a = rotate_left(a + G(b, c, d) + x + ac, s) + b;
}
inline void MD5::HH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s, uint32_t ac) {
    a = rotate_left(a + H(b, c, d) + x + ac, s) + b;
}
inline void MD5::II(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s, uint32_t ac) {
    a = rotate_left(a + I(b, c, d) + x + ac, s) + b;
}

MD5::MD5() { init(); }

MD5::MD5(const std::string& texto) {
    init();
    update(texto.c_str(), static_cast<size_type>(texto.length()));
    finalize();
}

void MD5::init() {
    finalized = false;
    memset(buffer, 0, sizeof buffer);
    memset(digest, 0, sizeof digest);
    count[0] = 0;
    count[1] = 0;
    state[0] = 0x67452301;
    state[1] = 0xefcdab89;
    state[2] = 0x98badcfe;
    state[3] = 0x10325476;
}

// Bytes are assembled by shifts, least significant first, so the result does not depend on the
// host's byte order or alignment. len counts bytes and must be a multiple of 4.
void MD5::decode(uint32_t output[], const uint8_t input[], size_type len) {
    for (size_type i = 0, j = 0; j < len; i++, j += 4)
        output[i] = uint32_t(input[j]) | (uint32_t(input[j + 1]) << 8) | (uint32_t(input[j + 2]) << 16) |
                    (uint32_t(input[j + 3]) << 24);
}

void MD5::encode(uint8_t output[], const uint32_t input[], size_type len) {
    for (size_type i = 0, j = 0; j < len; i++, j += 4) {
        output[j] = input[i] & 0xff;
        output[j + 1] = (input[i] >> 8) & 0xff;
        output[j + 2] = (input[i] >> 16) & 0xff;
        output[j + 3] = (input[i] >> 24) & 0xff;
    }
}

void MD5::transform(const uint8_t block[blocksize]) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], x[16];
    decode(x, block, blocksize);

    // The registers rotate one place per step, so four steps update each once. Round 1 takes the
    // words in order.
    FF(a, b, c, d, x[0], S11, 0xd76aa478);
    FF(d, a, b, c, x[1], S12, 0xe8c7b756);
    FF(c, d, a, b, x[2], S13, 0x242070db);
    FF(b, c, d, a, x[3], S14, 0xc1bdceee);
    FF(a, b, c, d, x[4], S11, 0xf57c0faf);
    FF(d, a, b, c, x[5], S12, 0x4787c62a);
    FF(c, d, a, b, x[6], S13, 0xa8304613);
    FF(b, c, d, a, x[7], S14, 0xfd469501);
    FF(a, b, c, d, x[8], S11, 0x698098d8);
    FF(d, a, b, c, x[9], S12, 0x8b44f7af);
    FF(c, d, a, b, x[10], S13, 0xffff5bb1);
    FF(b, c, d, a, x[11], S14, 0x895cd7be);
    FF(a, b, c, d, x[12], S11, 0x6b901122);
    FF(d, a, b, c, x[13], S12, 0xfd987193);
    FF(c, d, a, b, x[14], S13, 0xa679438e);
    FF(b, c, d, a, x[15], S14, 0x49b40821);

    // Round 2 starts at word 1 and steps by 5 modulo 16: 1, 6, 11, 0 and so on.
    GG(a, b, c, d, x[1], S21, 0xf61e2562);
    GG(d, a, b, c, x[6], S22, 0xc040b340);
    GG(c, d, a, b, x[11], S23, 0x265e5a51);
    GG(b, c, d, a, x[0], S24, 0xe9b6c7aa);
    GG(a, b, c, d, x[5], S21, 0xd62f105d);
    GG(d, a, b, c, x[10], S22, 0x02441453);
    GG(c, d, a, b, x[15], S23, 0xd8a1e681);
    GG(b, c, d, a, x[4], S24, 0xe7d3fbc8);
    GG(a, b, c, d, x[9], S21, 0x21e1cde6);
    GG(d, a, b, c, x[14], S22, 0xc33707d6);
    GG(c, d, a, b, x[3], S23, 0xf4d50d87);
    GG(b, c, d, a, x[8], S24, 0x455a14ed);
    GG(a, b, c, d, x[13], S21, 0xa9e3e905);
    GG(d, a, b, c, x[2], S22, 0xfcefa3f8);
    GG(c, d, a, b, x[7], S23, 0x676f02d9);
    GG(b, c, d, a, x[12], S24, 0x8d2a4c8a);

    // Round 3 starts at word 5 and steps by 3 modulo 16.
    HH(a, b, c, d, x[5], S31, 0xfffa3942);
    HH(d, a, b, c, x[8], S32, 0x8771f681);
    HH(c, d, a, b, x[11], S33, 0x6d9d6122);
    HH(b, c, d, a, x[14], S34, 0xfde5380c);
    HH(a, b, c, d, x[1], S31, 0xa4beea44);
    HH(d, a, b, c, x[4], S32, 0x4bdecfa9);
    HH(c, d, a, b, x[7], S33, 0xf6bb4b60);
    HH(b, c, d, a, x[10], S34, 0xbebfbc70);
    HH(a, b, c, d, x[13], S31, 0x289b7ec6);
    HH(d, a, b, c, x[0], S32, 0xeaa127fa);
    HH(c, d, a, b, x[3], S33, 0xd4ef3085);
    HH(b, c, d, a, x[6], S34, 0x04881d05);
    HH(a, b, c, d, x[9], S31, 0xd9d4d039);
    HH(d, a, b, c, x[12], S32, 0xe6db99e5);
    HH(c, d, a, b, x[15], S33, 0x1fa27cf8);
    HH(b, c, d, a, x[2], S34, 0xc4ac5665);

    // Round 4 starts at word 0 and steps by 7 modulo 16.
    II(a, b, c, d, x[0], S41, 0xf4292244);
    II(d, a, b, c, x[7], S42, 0x432aff97);
    II(c, d, a, b, x[14], S43, 0xab9423a7);
    II(b, c, d, a, x[5], S44, 0xfc93a039);
    II(a, b, c, d, x[12], S41, 0x655b59c3);
    II(d, a, b, c, x[3], S42, 0x8f0ccc92);
    II(c, d, a, b, x[10], S43, 0xffeff47d);
    II(b, c, d, a, x[1], S44, 0x85845dd1);
    II(a, b, c, d, x[8], S41, 0x6fa87e4f);
    II(d, a, b, c, x[15], S42, 0xfe2ce6e0);
    II(c, d, a, b, x[6], S43, 0xa3014314);
    II(b, c, d, a, x[13], S44, 0x4e0811a1);
    II(a, b, c, d, x[4], S41, 0xf7537e82);
    II(d, a, b, c, x[11], S42, 0xbd3af235);
    II(c, d, a, b, x[2], S43, 0x2ad7d2bb);
    II(b, c, d, a, x[9], S44, 0xeb86d391);

    // Added to the old state, not stored over it: each block's result depends on those before it,
    // so blocks must arrive in message order.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;

    // The decoded block may be message data: do not leave it on the stack.
    memset(x, 0, sizeof x);
}

void MD5::update(const unsigned char* dados, size_type tamanho) {
    if (finalized || (dados == NULL && tamanho > 0)) return;
    // Bytes already waiting in buffer, derived from the bit count, so it must be read before count
    // changes.
    size_type indice = count[0] / 8 % blocksize;

    // Bit count of the message, carried into the high word.
    if ((count[0] += (tamanho << 3)) < (tamanho << 3)) count[1]++;
    // The top three bits that the shift by 3 drops: 0x20000000 bytes add 0 to the low word and 1
    // here.
    count[1] += (tamanho >> 29);

    size_type primeiraParte = blocksize - indice;
    size_type i;
    if (tamanho >= primeiraParte) {
        memcpy(&buffer[indice], dados, primeiraParte);
        transform(buffer);
        // Whole blocks are read straight from dados. With 10 bytes waiting and 200 arriving, 54
        // complete the buffer, two blocks go from offsets 54 and 118, and the last 18 bytes are
        // kept.
        for (i = primeiraParte; i + blocksize <= tamanho; i += blocksize) transform(&dados[i]);
        indice = 0;
    } else {
        i = 0;
    }
    if (tamanho > i) memcpy(&buffer[indice], &dados[i], tamanho - i);
}

void MD5::update(const char* dados, size_type tamanho) {
    update(reinterpret_cast<const unsigned char*>(dados), tamanho);
}

MD5& MD5::finalize() {
    static const unsigned char padding[64] = {0x80};
    if (finalized) return *this;

    unsigned char bits[8];
    // Taken before the padding, because update counts the padding bytes too and the length must be
    // the message's alone.
    encode(bits, count, 8);
    size_type indice = count[0] / 8 % 64;
    // Fills up to byte 56 of a block, leaving 8 for the length. With 3 bytes waiting it adds 53;
    // with 60 it adds 60, running into a second block. The result is 1 to 64, so padding is long
    // enough.
    size_type tamanhoPad = (indice < 56) ? (56 - indice) : (120 - indice);
    update(padding, tamanhoPad);
    update(bits, 8);
    encode(digest, state, 16);

    memset(buffer, 0, sizeof buffer);
    memset(count, 0, sizeof count);
    // Set only after the updates above, which would otherwise return without doing anything.
    finalized = true;
    return *this;
}

std::string MD5::hexdigest() const {
    if (!finalized) return "";
    char texto[33];
    // Each call also writes a NUL that the next pair overwrites; the last one lands in texto[32],
    // hence 33 bytes.
    for (int i = 0; i < 16; i++) snprintf(texto + i * 2, 3, "%02x", digest[i]);
    return std::string(texto, 32);
}

char* MD5::cdigest() {
    if (!finalized) return NULL;
    char* texto = static_cast<char*>(malloc(33));
    if (texto == NULL) return NULL;
    for (int i = 0; i < 16; i++) snprintf(texto + i * 2, 3, "%02x", digest[i]);
    texto[32] = '\0';
    return texto;
}

// Takes a copy, so the caller's object is untouched; one not finalized prints nothing.
std::ostream& operator<<(std::ostream& saida, MD5 md5) { return saida << md5.hexdigest(); }

std::string md5(const std::string texto) {
    MD5 calculo = MD5(texto);
    return calculo.hexdigest();
}
