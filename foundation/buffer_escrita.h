#ifndef KOVRENA_FOUNDATION_BUFFER_ESCRITA_H
#define KOVRENA_FOUNDATION_BUFFER_ESCRITA_H

#include <stdint.h>

// Growable byte and text buffer: printer data, receipt images and text jobs
// are assembled here. The content is always followed by a NUL, so Str() is
// also a C string. Byte appends are byte-exact (NULs included and counted);
// searching, replacing and copying see the content as text that ends at its
// first NUL. One owner at a time; not copyable.
class BufferEscrita {
public:
    BufferEscrita();
    // Storage of tamanho zero bytes; 0 or less allocates nothing.
    explicit BufferEscrita(int tamanho);
    ~BufferEscrita();
    BufferEscrita(const BufferEscrita&) = delete;
    BufferEscrita& operator=(const BufferEscrita&) = delete;

    // First allocation only (nothing once storage exists): tamanho zero
    // bytes, 512 KiB when tamanho is 0 or less.
    void Prepara(int tamanho);

    // Appends n bytes; returns n, 0 for NULL data, a count of 2^31 or more,
    // or when the storage cannot grow (content unchanged).
    int Insere(unsigned char* dados, unsigned long n);
    // Appends the text without its NUL; returns its length, 0 for NULL.
    int Insere(char* texto);
    // Appends printf-formatted text written straight into the storage;
    // returns the characters appended, 0 for a NULL format or on failure.
    int Insere(const char* formato, ...) __attribute__((format(printf, 2, 3)));
    // Appends n copies of c; returns n (0 when n <= 0 or on failure).
    int Preenche(char c, int n);

    // The content as a C string, owned by the buffer and valid until the
    // next append (a buffer without storage gets 1024 bytes).
    char* Str();
    unsigned long Tamanho() const { return tamanho; }
    // Size of the storage block (0 before the first allocation).
    unsigned long Capacidade() const { return capacidade; }
    // Empties the content and keeps the storage.
    void Limpa();

    // New heap copies (the caller frees them) of the text, or of n bytes of
    // it from offset de (n <= 0: to the end of the text).
    char* Copia();
    char* Copia(int de, int n);

    // Offset of the first occurrence of padrao at or after de; -1 when there
    // is none, for NULL arguments, or de outside the text.
    int Busca(char* padrao, int de);
    // Replaces the first occurrence; 1, or 0 when there is none.
    int Substituir(char* padrao, char* substituto);
    // Replaces every occurrence in one pass from left to right (inserted
    // text is never searched again); returns the count.
    int SubstituirTodos(char* padrao, char* substituto);

private:
    bool reserva(uint64_t tamanhoInicial);
    bool cresce(uint64_t novaCapacidade);
    uint64_t tamanhoTexto() const;

    unsigned char* buffer = nullptr;
    uint64_t capacidade = 0;
    uint64_t tamanho = 0;
};

#endif
