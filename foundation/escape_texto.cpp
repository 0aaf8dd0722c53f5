#include "foundation/escape_texto.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

#if defined(__SSE2__)
// One bit for each of the sixteen bytes at p that is escaped.
inline unsigned escapadosDoBloco(const unsigned char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i a = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
    const __m128i b = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('>')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
    return (unsigned)_mm_movemask_epi8(_mm_or_si128(a, b));
}
#endif

}  // namespace

// Each byte's text padded to 8 bytes, and its length: every byte is written
// as 8 bytes and the output moves by the length, with no branch on the byte.
EscapeTexto::EscapeTexto(const char* retornoDeCarro) {
    for (int c = 0; c < 256; c++) {
        texto[c][0] = (char)c;
        comprimento[c] = 1;
    }
    define('&', "&amp;");
    define('<', "&lt;");
    define('>', "&gt;");
    define('\r', retornoDeCarro);
}

void EscapeTexto::define(unsigned char c, const char* e) {
    size_t n = strlen(e);
    if (n > 8) n = 8;
    comprimento[c] = (unsigned char)n;
    memcpy(texto[c], e, n);
}

size_t EscapeTexto::tamanho(const unsigned char* p, size_t n) const {
    size_t r = n, i = 0;
#if defined(__SSE2__)
    for (; n - i >= 16; i += 16)
        for (unsigned m = escapadosDoBloco(p + i); m; m &= m - 1) r += comprimento[p[i + __builtin_ctz(m)]] - 1u;
#endif
    for (; i < n; i++) r += comprimento[p[i]] - 1u;
    return r;
}

char* EscapeTexto::escreve(char* o, const unsigned char* p, size_t n) const {
    size_t i = 0;
#if defined(__SSE2__)
    // Each run before an escape is written by one sixteen-byte store (what
    // it writes past the run is written over next), each escape by its
    // padded text. A run is read sixteen bytes from its start: the block
    // after the current one stays inside the text.
    for (; n - i >= 32; i += 16) {
        size_t feito = 0;
        for (unsigned m = escapadosDoBloco(p + i); m; m &= m - 1) {
            const size_t k = (size_t)__builtin_ctz(m);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + feito)));
            o += k - feito;
            const unsigned char c = p[i + k];
            memcpy(o, texto[c], 8);
            o += comprimento[c];
            feito = k + 1;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + feito)));
        o += 16 - feito;
    }
#endif
    for (; i < n; i++) {
        memcpy(o, texto[p[i]], 8);
        o += comprimento[p[i]];
    }
    return o;
}
