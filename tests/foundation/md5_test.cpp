/*
 * Checks the MD5 class and the md5 function against known digests and against the OpenSSL result
 * from str2md5. The data goes in whole or through repeated update calls, then finalize closes the
 * digest before it can be read. The last test fixes that order of calls and what init does to a
 * finished object.
 */
#include <stdlib.h>
#include <string.h>

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "foundation/criptografia.h"
#include "foundation/md5.h"

namespace {

// The test suite of RFC 1321, appendix A.5.
struct CasoMd5 {
    const char* texto;
    const char* digest;
};
const CasoMd5 casosRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(MD5, VetoresDaRfc1321) {
    for (const CasoMd5& caso : casosRfc1321) {
        EXPECT_EQ(md5(caso.texto), caso.digest) << caso.texto;
        MD5 objeto(caso.texto);
        // cdigest hands over a heap copy, so the caller frees it.
        char* c = objeto.cdigest();
        ASSERT_NE(c, nullptr);
        EXPECT_STREQ(c, caso.digest);
        free(c);
        std::ostringstream saida;
        saida << objeto;
        EXPECT_EQ(saida.str(), caso.digest);
    }
}

// Lengths around the block and padding boundaries (55, 56, 63, 64, 119 ...),
// fed in pieces of every size, against OpenSSL's MD5.
TEST(MD5, EmPedacosIgualAoOpenSSL) {
    std::string dados;
    // The multiplier is odd, so 256 successive bytes take every value, zero included; lengths must
    // be passed, as strlen would stop early.
    for (int i = 0; i < 300; i++) dados += static_cast<char>((i * 131 + 7) & 0xFF);
    // With 55 bytes, the 0x80 mark and the 8-byte length just fill a 64-byte block; 56 needs a
    // second block.
    for (size_t tamanho : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 300}) {
        char* referencia = str2md5(dados.data(), static_cast<int>(tamanho));
        ASSERT_NE(referencia, nullptr);
        for (unsigned pedaco : {1u, 3u, 17u, 64u, 1000u}) {
            MD5 m;
            for (size_t i = 0; i < tamanho; i += pedaco) {
                // The last piece is cut to what is left: 300 bytes by 17 end with one of 11. A
                // piece of 1000 gives a single update, and length 0 none.
                unsigned n = static_cast<unsigned>(std::min<size_t>(pedaco, tamanho - i));
                m.update(dados.data() + i, n);
            }
            m.finalize();
            EXPECT_EQ(m.hexdigest(), referencia) << "tamanho " << tamanho << " pedaco " << pedaco;
        }
        free(referencia);
    }
}

TEST(MD5, AntesDoFinalizeESegundoFinalize) {
    MD5 m;
    m.update("abc", 3);
    EXPECT_EQ(m.hexdigest(), "");
    EXPECT_EQ(m.cdigest(), nullptr);
    m.finalize();
    EXPECT_EQ(m.hexdigest(), "900150983cd24fb0d6963f7d28e17f72");
    m.finalize();   // does nothing the second time
    m.update("more", 4);   // ignored once finalized
    EXPECT_EQ(m.hexdigest(), "900150983cd24fb0d6963f7d28e17f72");
    // init clears the finished state, so the object digests anew, here the empty text.
    m.init();
    m.finalize();
    EXPECT_EQ(m.hexdigest(), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
