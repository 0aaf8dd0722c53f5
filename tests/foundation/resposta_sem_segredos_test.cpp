/*
 * Checks that removeSegredosDaResposta takes secret values out of XML, JSON, and documents nested
 * in either, and reports whether it changed anything. The std::string form edits the text and
 * returns a bool, while the char** form may exchange the heap pointer. A second table holds texts
 * that must come back untouched, since rewriting would alter their spacing, quotes or number
 * format.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "foundation/resposta_sem_segredos.h"
#include "foundation/texto.h"

namespace {

// Secret elements and members go whole, wherever the document carries them;
// everything else stays as it was.
TEST(RespostaSemSegredos, ElementosEMembrosSecretosSaem) {
    // Names close to a secret one must survive: CscSEFAZ goes but IDTokenCscSEFAZ stays, and CSRT
    // goes but IdCSRT stays. An element left without children is written as an empty tag, as
    // Certificado is. A document that does get rewritten also gains a line break after its XML
    // declaration.
    struct Caso {
        const char* nome;
        const char* texto;
        const char* esperado;
    } casos[] = {
        {"resposta da empresa",
         "<Documento><UFCodigo>35</UFCodigo><Parametros><NFCe><IDTokenCscSEFAZ>1</IDTokenCscSEFAZ>"
         "<CscSEFAZ>CSC-1</CscSEFAZ></NFCe><CSCNFCe>CSC-2</CSCNFCe><IdTokenNFCe>3</IdTokenNFCe></Parametros>"
         "<ResponsavelTecnico><IdCSRT>01</IdCSRT><CSRT>CSRT-1</CSRT></ResponsavelTecnico>"
         "<Certificado><ArquivoPFX>MIIK+/=</ArquivoPFX><Senha>s&amp;1</Senha></Certificado></Documento>",
         "<Documento><UFCodigo>35</UFCodigo><Parametros><NFCe><IDTokenCscSEFAZ>1</IDTokenCscSEFAZ></NFCe>"
         "<IdTokenNFCe>3</IdTokenNFCe></Parametros><ResponsavelTecnico><IdCSRT>01</IdCSRT></ResponsavelTecnico>"
         "<Certificado/></Documento>"},
        {"com prefixo", "<a xmlns:k=\"urn:k\"><k:Senha>x</k:Senha><b>1</b></a>", "<a xmlns:k=\"urn:k\"><b>1</b></a>"},
        {"chaves e token", "<a><chaveAcesso>A</chaveAcesso><ChaveParceiro>P</ChaveParceiro><token>T</token></a>",
         "<a/>"},
        {"documento escapado dentro de outro",
         "<Documento>&lt;Certificado&gt;&lt;Senha&gt;x&lt;/Senha&gt;&lt;/Certificado&gt;</Documento>",
         "<Documento>&lt;Certificado/&gt;</Documento>"},
        {"em CDATA", "<r><![CDATA[<a><CSC>x</CSC><b/></a>]]></r>", "<r><![CDATA[<a><b/></a>]]></r>"},
        {"com declaracao", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a><b>1</b><Senha>x</Senha></a>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a><b>1</b></a>"},
        {"so o segredo", "<Senha>x</Senha>", ""},
        {"JSON paraguaio",
         "{\"Encabezado\":{\"CodMensaje\":\"100\"},\"Empresa\":{\"EmpIdCSC\":\"1\",\"EmpCSC\":\"X\"},"
         "\"token\":\"T\",\"Lista\":[{\"accessToken\":\"A\",\"refreshToken\":\"R\",\"n\":2}]}",
         "{\"Encabezado\":{\"CodMensaje\":\"100\"},\"Empresa\":{\"EmpIdCSC\":\"1\"},\"Lista\":[{\"n\":2}]}"},
        {"XML numa string JSON", "{\"XML\":\"<a><CSC>x</CSC><b>1</b></a>\"}", "{\"XML\":\"<a><b>1</b></a>\"}"},
        // Neither XML nor JSON that reads: the values go, the names stay.
        {"XML sem fim", "<a><Senha>segredo</Senha><b>", "<a><Senha></Senha><b>"},
        {"varias raizes", "<UFCodigo>35</UFCodigo><CscSEFAZ>C-1</CscSEFAZ>", "<UFCodigo>35</UFCodigo><CscSEFAZ></CscSEFAZ>"},
    };
    for (const Caso& c : casos) {
        std::string t = c.texto;
        // The return value tells the caller that something was taken out, also when nothing is
        // left, as for a lone Senha.
        EXPECT_TRUE(removeSegredosDaResposta(t)) << c.nome;
        EXPECT_EQ(t, c.esperado) << c.nome;
        // A heap text is replaced by the same.
        char* h = duplica(c.texto);
        // The address is passed because the call may put another heap text in h; the free below
        // releases whichever one h then holds.
        removeSegredosDaResposta(&h);
        EXPECT_STREQ(h, c.esperado) << c.nome;
        free(h);
    }
}

// A document with nothing to take out leaves byte for byte: a signed
// fiscal document must not be written again.
TEST(RespostaSemSegredos, DocumentoSemSegredoIntacto) {
    // The name match minds case: ChaveAcesso stays here, while chaveAcesso goes in the table
    // above. The odd spacing and the 2.50 would show any rewriting of the JSON, and the single
    // byte \xe7 any change of encoding.
    const char* const textos[] = {
        // signAC is signed inside the CF-e: it stays, though the log masks it.
        "<CFe><infCFe Id=\"CFe1\"><ide><signAC>SGR-SAT SISTEMA</signAC></ide></infCFe>\n  <Signature/></CFe>",
        ("<nfeProc versao=\"4.00\">\n  <infRespTec><idCSRT>01</idCSRT><hashCSRT>abc=</hashCSRT></infRespTec>"
         "<ChaveAcesso>35240111222333000181650010000000151000000159</ChaveAcesso></nfeProc>\n"),
        "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xe7</a>",
        "{\"EmpIdCSC\" : \"1\", \"Tokens\": [1, 2.50]}",
        "PING! x",
        "",
    };
    for (const char* texto : textos) {
        std::string t = texto;
        EXPECT_FALSE(removeSegredosDaResposta(t)) << texto;
        EXPECT_EQ(t, texto);
        char* h = duplica(texto);
        char* antes = h;
        // The pointer must be the same afterwards, so comparing addresses also catches a copy with
        // equal content.
        removeSegredosDaResposta(&h);
        EXPECT_EQ(h, antes) << texto;   // not even copied
        free(h);
    }
    // A null text behind a valid address is accepted and stays null.
    char* nulo = nullptr;
    removeSegredosDaResposta(&nulo);
    EXPECT_EQ(nulo, nullptr);
}

}  // namespace
