/*
 * Keeps one heap block that grows as bytes, formatted text or fill characters are appended, and
 * searches, copies and replaces inside it. Appends go through reserva for the first block and
 * cresce for a larger one, then write at offset tamanho and move it on. Once storage exists,
 * tamanho stays below capacidade and buffer[tamanho] is NUL; the free-space subtractions and the
 * strstr calls depend on both. Searches and copies stop at the first NUL, while appends and the
 * tail moves of the replacements count all tamanho bytes.
 */
#include "foundation/buffer_escrita.h"

#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The first formatted append reserves this much at once, so a typical
// receipt never has to grow.
const uint64_t RESERVA_PADRAO = 0x80000;
const uint64_t RESERVA_STR = 1024;
const uint64_t INICIO_PREENCHE = 0x10000;

void falhaInsere() {
    fputs("FALHA MALLOC Insere\n", stdout);
    fflush(stdout);
}

// Null when malloc fails. A null origem is allowed with n 0 and gives an empty string, which is
// what a buffer without storage yields.
char* copiaHeap(const unsigned char* origem, uint64_t n) {
    char* copia = static_cast<char*>(malloc(n + 1));
    if (!copia) return nullptr;
    if (n) memcpy(copia, origem, n);
    copia[n] = '\0';
    return copia;
}

}  // namespace

BufferEscrita::BufferEscrita() {}

// A failed allocation is not reported: capacidade stays 0, so the next append tries again with its
// own size.
BufferEscrita::BufferEscrita(int tamanhoInicial) {
    if (tamanhoInicial > 0) reserva(static_cast<uint64_t>(tamanhoInicial));
}

BufferEscrita::~BufferEscrita() { free(buffer); }

// True means only that a block exists, not that it holds tamanhoInicial bytes; appends must still
// check the free space. calloc supplies the first terminator.
bool BufferEscrita::reserva(uint64_t tamanhoInicial) {
    if (capacidade != 0) return true;
    if (tamanhoInicial == 0) tamanhoInicial = RESERVA_PADRAO;
    unsigned char* novo = static_cast<unsigned char*>(calloc(tamanhoInicial, 1));
    if (!novo) return false;
    buffer = novo;
    capacidade = tamanhoInicial;
    tamanho = 0;
    return true;
}

void BufferEscrita::Prepara(int tamanhoInicial) {
    reserva(tamanhoInicial > 0 ? static_cast<uint64_t>(tamanhoInicial) : 0);
}

// The members change only after realloc succeeds, so a failure leaves the old block and its
// content usable. The added bytes are not zeroed.
bool BufferEscrita::cresce(uint64_t novaCapacidade) {
    if (novaCapacidade <= capacidade) return true;
    unsigned char* novo = static_cast<unsigned char*>(realloc(buffer, novaCapacidade));
    if (!novo) return false;
    buffer = novo;
    capacidade = novaCapacidade;
    return true;
}

// For the five bytes "ab", NUL, "cd" the result is 2 although tamanho is 5.
uint64_t BufferEscrita::tamanhoTexto() const {
    if (!buffer) return 0;
    const void* nul = memchr(buffer, '\0', tamanho);
    return nul ? static_cast<uint64_t>(static_cast<const unsigned char*>(nul) - buffer) : tamanho;
}

int BufferEscrita::Insere(unsigned char* dados, unsigned long n) {
    if (!dados) return 0;
    if (n > static_cast<unsigned long>(INT_MAX)) {
        falhaInsere();
        return 0;
    }
    // Data taken from this buffer's own storage must survive the realloc.
    bool interno = buffer && dados >= buffer && dados < buffer + capacidade;
    // Kept as an offset because realloc may move the block and leave dados pointing at freed
    // memory.
    uint64_t deslocamento = interno ? static_cast<uint64_t>(dados - buffer) : 0;

    if (!reserva(n + 1)) return 0;
    // With capacidade 16, tamanho 10 and n 8 only 5 bytes are free beside the NUL, so the block
    // doubles to 32; with n 40 doubling is too little and it becomes 51.
    if (capacidade - tamanho - 1 < n) {
        uint64_t nova = capacidade * 2;
        if (nova < tamanho + n + 1) nova = tamanho + n + 1;
        if (!cresce(nova)) return 0;
    }
    if (interno) dados = buffer + deslocamento;
    if (n) memmove(buffer + tamanho, dados, n);
    tamanho += n;
    buffer[tamanho] = '\0';
    return static_cast<int>(n);
}

// A non-const char* is copied as it stands, '%' included; a string literal or const char* selects
// the printf overload instead.
int BufferEscrita::Insere(char* texto) {
    if (!texto) return 0;
    return Insere(reinterpret_cast<unsigned char*>(texto), strlen(texto));
}

int BufferEscrita::Insere(const char* formato, ...) {
    if (!formato) return 0;
    if (!reserva(0)) return 0;
    for (;;) {
        uint64_t livre = capacidade - tamanho;
        va_list args;
        // vsnprintf consumes the list, so each attempt has to start it again.
        va_start(args, formato);
        int escritos = vsnprintf(reinterpret_cast<char*>(buffer + tamanho), livre, formato, args);
        va_end(args);
        if (escritos < 0) {
            buffer[tamanho] = '\0';
            falhaInsere();
            return 0;
        }
        // The result excludes the NUL, so a length equal to livre was cut and needs another round.
        if (static_cast<uint64_t>(escritos) < livre) {
            tamanho += static_cast<uint64_t>(escritos);
            return escritos;
        }
        // A cut attempt wrote over the terminator; it is restored if growing fails.
        uint64_t nova = capacidade * 2;
        while (nova - tamanho <= static_cast<uint64_t>(escritos)) nova *= 2;
        if (!cresce(nova)) {
            buffer[tamanho] = '\0';
            return 0;
        }
    }
}

int BufferEscrita::Preenche(char c, int n) {
    if (n <= 0) return 0;
    uint64_t quantidade = static_cast<uint64_t>(n);
    // On an empty buffer n 10 reserves exactly 11 bytes; ten more then double the block to 22.
    if (!reserva(quantidade + 1)) return 0;
    uint64_t nova = capacidade ? capacidade : INICIO_PREENCHE;
    while (nova - tamanho - 1 < quantidade) nova *= 2;
    if (!cresce(nova)) return 0;
    memset(buffer + tamanho, static_cast<unsigned char>(c), quantidade);
    tamanho += quantidade;
    buffer[tamanho] = '\0';
    return n;
}

char* BufferEscrita::Str() {
    if (!reserva(RESERVA_STR)) {
        // Per thread and cleared on each call, so text a caller wrote into it does not come back.
        static thread_local char vazio[1];
        vazio[0] = '\0';
        return vazio;
    }
    return reinterpret_cast<char*>(buffer);
}

void BufferEscrita::Limpa() {
    tamanho = 0;
    if (buffer) buffer[0] = '\0';
}

char* BufferEscrita::Copia() {
    return copiaHeap(buffer, tamanhoTexto());
}

// Out-of-range values are clamped: in a text of 5, de 3 with n 10 copies 2 characters, and de 9
// gives an empty string.
char* BufferEscrita::Copia(int de, int n) {
    uint64_t texto = tamanhoTexto();
    uint64_t inicio = de > 0 ? static_cast<uint64_t>(de) : 0;
    if (inicio > texto) inicio = texto;
    uint64_t resto = texto - inicio;
    uint64_t quantidade = (n <= 0 || static_cast<uint64_t>(n) > resto) ? resto : static_cast<uint64_t>(n);
    return copiaHeap(buffer ? buffer + inicio : nullptr, quantidade);
}

int BufferEscrita::Busca(char* padrao, int de) {
    if (!padrao || !buffer || de < 0) return -1;
    // Keeps strstr from starting beyond the terminator; an empty text gives -1 even for an empty
    // padrao.
    if (static_cast<uint64_t>(de) >= tamanhoTexto()) return -1;
    const char* texto = reinterpret_cast<const char*>(buffer);
    const char* achado = strstr(texto + de, padrao);
    if (!achado) return -1;
    uint64_t posicao = static_cast<uint64_t>(achado - texto);
    return posicao > static_cast<uint64_t>(INT_MAX) ? -1 : static_cast<int>(posicao);
}

int BufferEscrita::Substituir(char* padrao, char* substituto) {
    if (!padrao || !*padrao) return 0;
    if (!substituto) substituto = const_cast<char*>("");
    int achado = Busca(padrao, 0);
    if (achado < 0) return 0;
    uint64_t pos = static_cast<uint64_t>(achado);
    uint64_t p = strlen(padrao);
    uint64_t r = strlen(substituto);
    uint64_t novoTamanho = tamanho - p + r;
    // Growth comes before any byte moves, so a failure leaves the content as it was.
    if (novoTamanho + 1 > capacidade && !cresce(novoTamanho + 1)) return 0;
    // Everything after the occurrence moves, bytes after a NUL included,
    // so binary content behind the text survives.
    if (p != r) memmove(buffer + pos + r, buffer + pos + p, tamanho - pos - p + 1);
    memcpy(buffer + pos, substituto, r);
    tamanho = novoTamanho;
    return 1;
}

int BufferEscrita::SubstituirTodos(char* padrao, char* substituto) {
    if (!padrao || !*padrao || !buffer) return 0;
    if (!substituto) substituto = const_cast<char*>("");
    const uint64_t p = strlen(padrao);
    const uint64_t r = strlen(substituto);
    const char* texto = reinterpret_cast<const char*>(buffer);

    // Searching after each replacement from the end of the inserted text is
    // the same as finding the non-overlapping occurrences of the original
    // text from left to right; doing it in one pass keeps it linear.
    uint64_t ocorrencias = 0;
    // Counting first gives the final size, so the growing branch allocates just once.
    for (const char* s = strstr(texto, padrao); s; s = strstr(s + p, padrao)) ++ocorrencias;
    if (ocorrencias == 0) return 0;
    if (ocorrencias > static_cast<uint64_t>(INT_MAX)) ocorrencias = INT_MAX;

    const uint64_t novoTamanho = tamanho - ocorrencias * p + ocorrencias * r;
    if (r <= p) {
        // Shrinks or keeps the size: compact in place from the left.
        uint64_t leitura = 0, escrita = 0, feitas = 0;
        while (feitas < ocorrencias) {
            const char* s = strstr(texto + leitura, padrao);
            uint64_t pos = static_cast<uint64_t>(s - texto);
            // escrita never passes leitura here, so the text still to be searched is intact.
            // Replacing "XX" by "Y" in "aXXbXXc" goes from 7 bytes to 5.
            memmove(buffer + escrita, buffer + leitura, pos - leitura);
            escrita += pos - leitura;
            memcpy(buffer + escrita, substituto, r);
            escrita += r;
            leitura = pos + p;
            ++feitas;
        }
        // The extra byte carries the terminator along with the tail, including any bytes behind an
        // inner NUL.
        memmove(buffer + escrita, buffer + leitura, tamanho - leitura + 1);
    } else {
        uint64_t novaCapacidade = novoTamanho + 1 > capacidade ? novoTamanho + 1 : capacidade;
        unsigned char* novo = static_cast<unsigned char*>(malloc(novaCapacidade));
        if (!novo) return 0;
        uint64_t leitura = 0, escrita = 0, feitas = 0;
        while (feitas < ocorrencias) {
            const char* s = strstr(texto + leitura, padrao);
            uint64_t pos = static_cast<uint64_t>(s - texto);
            memcpy(novo + escrita, buffer + leitura, pos - leitura);
            escrita += pos - leitura;
            memcpy(novo + escrita, substituto, r);
            escrita += r;
            leitura = pos + p;
            ++feitas;
        }
        memcpy(novo + escrita, buffer + leitura, tamanho - leitura + 1);
        // Released only after the tail is copied, since texto and the reads above still use the
        // old block.
        free(buffer);
        buffer = novo;
        capacidade = novaCapacidade;
    }
    tamanho = novoTamanho;
    return static_cast<int>(ocorrencias);
}
