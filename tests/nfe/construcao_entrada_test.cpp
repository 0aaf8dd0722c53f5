#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "foundation/documento_xml.h"
#include "teste_nfe.h"

using teste_nfe::nfce;

namespace {

std::string valor(DocumentoXML* d, const char* nome) {
    char* v = d ? d->xpath("//*[local-name()='%s']", nome) : nullptr;
    return v ? v : "";
}

size_t ocorrencias(const std::string& texto, const std::string& parte) {
    size_t n = 0;
    for (size_t p = texto.find(parte); p != std::string::npos; p = texto.find(parte, p + 1)) n++;
    return n;
}

}  // namespace

// A build that fails after it started editing gives the input back as it
// came: same text and tree, the number free again; the same object then
// builds the document once the cause is gone, with nothing doubled.
TEST_F(TesteNFe, FalhaDevolveEntradaComoRecebida) {
    std::string semIE = nfce();
    semIE.replace(semIE.find("<IE>111111111111</IE>"), 21, "<IE></IE>");
    struct {
        const char* nome;
        std::string xml;
        int codigo;
    } casos[] = {
        {"sem CSC", nfce(), 464},
        {"sem IE", semIE, 229},
        {"serie 900", nfce().replace(nfce().find("<serie>001</serie>"), 18, "<serie>900</serie>"), 266},
    };
    for (auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        DocumentoXML referencia(caso.xml.c_str());
        std::string original = referencia.dados();
        std::string csc = empresa->CSCSEFAZ;
        if (caso.codigo == 464) empresa->CSCSEFAZ[0] = '\0';

        std::string copia = caso.xml;
        NFCe nf(1);
        nf.entradaDados(&copia[0]);
        nf.novoDocumento();
        EXPECT_EQ(nullptr, nf.documentoNFCe(1));
        EXPECT_EQ(caso.codigo, nf.codigoErro());
        EXPECT_FALSE(nf.numeroGravado);
        ASSERT_NE(nullptr, nf.documentoEntrada->docXML());
        EXPECT_EQ(original, nf.documentoEntrada->dados());
        EXPECT_EQ("1", valor(nf.documentoEntrada, "nNF"));
        EXPECT_EQ("", valor(nf.documentoEntrada, "infNFeSupl"));
        EXPECT_EQ("NFe35240511222333000181650010000000011000000010", std::string(nf.documentoEntrada->nome()));

        if (caso.codigo != 464) continue;
        snprintf(empresa->CSCSEFAZ, sizeof(empresa->CSCSEFAZ), "%s", csc.c_str());
        nf.novoDocumento();
        DocumentoXML* d = nf.documentoNFCe(1);
        ASSERT_NE(nullptr, d) << nf.codigoErro();
        std::string texto = d->dados();
        EXPECT_EQ(1u, ocorrencias(texto, "<infNFeSupl>"));
        EXPECT_EQ(1u, ocorrencias(texto, "<qrCode>"));
        // The number handed back at the failure is the one used now.
        EXPECT_EQ("1", valor(d, "nNF"));
        EXPECT_TRUE(nf.numeroGravado);
        // The built document is the new input.
        EXPECT_EQ(texto, nf.documentoEntrada->dados());
        EXPECT_NE(d, nf.documentoEntrada);
        EXPECT_NE(d->docXML(), nf.documentoEntrada->docXML());
    }
}

// The debug copy is rewritten in place: a shorter document leaves nothing
// of the longer one, a copy left readable by others becomes owner-only, and
// a link put in its place is not followed.
TEST_F(TesteNFe, CopiaDepuracaoReescritaNoLugar) {
    std::string pasta = base + "debug/";
    nfe_xml::gravaCopiaDepuracao("copia.xml", "<longo>0123456789</longo>");
    nfe_xml::gravaCopiaDepuracao("copia.xml", "<a/>");
    EXPECT_EQ("<a/>", lerArquivo(pasta + "copia.xml"));
    struct stat st;
    ASSERT_EQ(0, chmod((pasta + "copia.xml").c_str(), 0644));
    nfe_xml::gravaCopiaDepuracao("copia.xml", "<b/>");
    ASSERT_EQ(0, stat((pasta + "copia.xml").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ("<b/>", lerArquivo(pasta + "copia.xml"));
    nfe_xml::gravaCopiaDepuracao("copia.xml", "");
    EXPECT_EQ("", lerArquivo(pasta + "copia.xml"));

    escreverArquivo(raiz + "alvo.txt", "original");
    ASSERT_EQ(0, symlink((raiz + "alvo.txt").c_str(), (pasta + "elo.xml").c_str()));
    nfe_xml::gravaCopiaDepuracao("elo.xml", "<c/>");
    EXPECT_EQ("original", lerArquivo(raiz + "alvo.txt"));
    EXPECT_NE(std::string::npos, textoLog().find("falha ao gravar"));
}
