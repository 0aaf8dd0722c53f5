#ifndef KOVRENA_FOUNDATION_MD5_H
#define KOVRENA_FOUNDATION_MD5_H

#include <stdint.h>

#include <iostream>
#include <string>

// Self-contained MD5 (RFC 1321) with an incremental interface. The library's
// own digests go through OpenSSL (criptografia.h); this class stands alone.
class MD5 {
public:
    typedef unsigned int size_type;

    MD5();
    explicit MD5(const std::string& texto);

    void init();
    void update(const unsigned char* dados, size_type tamanho);
    void update(const char* dados, size_type tamanho);
    MD5& finalize();
    // 32 lower-case hexadecimal characters; "" before finalize().
    std::string hexdigest() const;
    // The same in a new 33-byte heap block (free() it); NULL before finalize().
    char* cdigest();

    friend std::ostream& operator<<(std::ostream&, MD5 md5);

private:
    enum { blocksize = 64 };

    void transform(const uint8_t block[blocksize]);
    static void decode(uint32_t output[], const uint8_t input[], size_type len);
    static void encode(uint8_t output[], const uint32_t input[], size_type len);

    static inline uint32_t F(uint32_t x, uint32_t y, uint32_t z);
    static inline uint32_t G(uint32_t x, uint32_t y, uint32_t z);
    static inline uint32_t H(uint32_t x, uint32_t y, uint32_t z);
    static inline uint32_t I(uint32_t x, uint32_t y, uint32_t z);
    static inline uint32_t rotate_left(uint32_t x, int n);
    static inline void FF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s, uint32_t ac);
    static inline void GG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s, uint32_t ac);
    static inline void HH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s, uint32_t ac);
    static inline void II(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t s, uint32_t ac);

    bool finalized;
    uint8_t buffer[blocksize];   // bytes that did not fill a block yet
    uint32_t count[2];           // message length in bits, low word first
    uint32_t state[4];
    uint8_t digest[16];
};

std::string md5(const std::string texto);

#endif
