/*
 * Checks the exact text mascaraParaLog gives for each length and null case. One character per side
 * is kept from length 5, two from 10 and three from 12.
 */
#include <gtest/gtest.h>

#include "foundation/mascara.h"

namespace {

// A null value gives seNulo unmasked, or an empty text when seNulo is null too.
TEST(Mascara, ParaLog) {
    struct Caso {
        const char* valor;
        bool mascarar;
        const char* seNulo;
        const char* esperado;
    } casos[] = {
        {"", true, "", ""},
        {"abcd", true, "", "****"},   // below 5: nothing kept
        {"abcde", true, "", "a***e"},
        {"abcdefghi", true, "", "a*******i"},
        {"abcdefghij", true, "", "ab******ij"},
        {"abcdefghijk", true, "", "ab*******jk"},
        {"abcdefghijkl", true, "", "abc******jkl"},
        {"CHAVEACESSO-123456789", true, "", "CHA***************789"},
        {"CHAVEACESSO-123456789", false, "", "CHAVEACESSO-123456789"},
        {nullptr, true, "", ""},
        {nullptr, true, "(null)", "(null)"},
        {nullptr, false, "(null)", "(null)"},
        {nullptr, true, nullptr, ""},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(mascaraParaLog(c.valor, c.mascarar, c.seNulo), c.esperado)
            << (c.valor ? c.valor : "NULL") << " " << c.mascarar;
    // With the text alone, masking is on: 13 characters keep 3 + 3 around 7 asterisks.
    EXPECT_EQ(mascaraParaLog("segredo-longo"), "seg*******ngo");
}

}  // namespace
