/*
 * Tests is_valid, which answers 1 for a valid document, 0 for an invalid one or a schema that does
 * not compile, and -1 when no schema can be read. A known schema name is served from the built-in
 * table and another is read from disk; xmllint, run on the same schemas, gives the reference
 * verdicts. Since the table is filled at the first validation of a process and then kept, the
 * tests that put a replacement in the debug folder, or race several threads, validate in a child
 * process.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "padroes.h"
#include "esquemas_embutidos.h"
#include "foundation/xml.h"
#include "foundation/xml_esquemas.h"
#include "xml_suporte.h"

namespace {

// Changes the first match only. If the text is missing the test fails here; otherwise a changed
// fixture would let a case run on an unedited document.
std::string troca(std::string texto, const std::string& de, const std::string& para) {
    size_t p = texto.find(de);
    EXPECT_NE(p, std::string::npos) << de;
    if (p != std::string::npos) texto.replace(p, de.size(), para);
    return texto;
}

int valida(const std::string& xml, const char* esquema = "nfe_v4.00.xsd") {
    return is_valid(xml.c_str(), esquema);
}

}  // namespace

using EsquemasXml = TesteXml;

TEST_F(EsquemasXml, NfceValidaDaMemoriaSemArquivoAlgum) {
    std::string nfce = fixture("nfce.xml");
    ASSERT_FALSE(nfce.empty());
    EXPECT_FALSE(existe(base + "debug"));
    EXPECT_EQ(valida(nfce), 1);
    EXPECT_EQ(contaLog("Erro xml:"), 0);
    // The tree overload gives the same verdict.
    xmlXPathContextPtr c = criaPathContext(nfce.c_str());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(is_valid(c->doc, "nfe_v4.00.xsd"), 1);
    liberaPathContext(c);
    // The cast picks the tree overload; a bare nullptr would fit the text overload as well.
    EXPECT_EQ(is_valid((xmlDocPtr) nullptr, "nfe_v4.00.xsd"), 0);
    EXPECT_EQ(is_valid("isto nao e xml", "nfe_v4.00.xsd"), 0);
}

TEST_F(EsquemasXml, TextosEmbutidosSaoOsArquivosOficiais) {
    // The official layout has no global NFe element: the small root schema
    // includes it; the layout includes both basic-type files and imports
    // the signature schema.
    EXPECT_NE(strstr(nfe_v400_raiz(), "<xs:include schemaLocation=\"leiauteNFe_v4.00.xsd\"/>"), nullptr);
    EXPECT_NE(strstr(nfe_v400(), "schemaLocation=\"tiposBasico_v4.00.xsd\""), nullptr);
    EXPECT_NE(strstr(nfe_v400(), "schemaLocation=\"DFeTiposBasicos_v1.00.xsd\""), nullptr);
    EXPECT_NE(strstr(nfe_v400(), "schemaLocation=\"xmldsig-core-schema_v1.01.xsd\""), nullptr);
    EXPECT_NE(strstr(sig_corev101(), "targetNamespace=\"http://www.w3.org/2000/09/xmldsig#\""), nullptr);
    EXPECT_NE(strstr(tipos_basicos400(), "<xs:simpleType"), nullptr);
    EXPECT_NE(strstr(dfe_tipos_basicos100(), "<xs:simpleType"), nullptr);
    int n = 0;
    // The table ends at the entry whose nome is null. The strlen comparison shows that each text
    // is NUL-terminated at exactly tamanho bytes, so it can be used as a C string.
    for (const EsquemaEmbutido* e = esquemasEmbutidos; e->nome; e++, n++) EXPECT_EQ(strlen((const char*)e->dados), e->tamanho);
    EXPECT_EQ(n, 13);  // NF-e 5, SIFEN 8
}

// The verdicts equal xmllint's on the same official files, and a broken
// document logs one "Erro xml:" line per message xmllint reports.
TEST_F(EsquemasXml, VereditosIguaisAoXmllint) {
    ASSERT_TRUE(temFerramenta("xmllint")) << "xmllint ausente (scripts/bootstrap.sh instala; falta na preparação da máquina)";
    std::string pasta = raiz + "xsd";
    // The schemas refer to each other by bare file name, so xmllint needs them together in one
    // folder.
    gravaEsquemasEmbutidos(pasta);
    const std::string nfce = fixture("nfce.xml");
    struct Caso {
        const char* nome;
        std::string xml;
    } casos[] = {
        {"valida", nfce},
        {"sem declaracao", nfce.substr(nfce.find("<NFe"))},
        {"modelo 55", troca(nfce, "<mod>65</mod>", "<mod>55</mod>")},
        {"modelo invalido", troca(nfce, "<mod>65</mod>", "<mod>66</mod>")},
        {"falta cUF", troca(nfce, "<cUF>35</cUF>", "")},
        {"chave curta", troca(nfce, "Id=\"NFe3524", "Id=\"NFe324")},
        {"elemento estranho", troca(nfce, "<natOp>VENDA</natOp>", "<natOp>VENDA</natOp><extra>1</extra>")},
        {"valor com virgula", troca(nfce, "<vNF>10.00</vNF>", "<vNF>10,00</vNF>")},
        {"dois erros", troca(troca(nfce, "<tpAmb>2</tpAmb>", "<tpAmb>3</tpAmb>"), "<CRT>1</CRT>", "<CRT>9</CRT>")},
        {"sem assinatura", nfce.substr(0, nfce.find("<Signature")) + "</NFe>"},
        {"namespace errado", troca(nfce, "xmlns=\"http://www.portalfiscal.inf.br/nfe\"", "xmlns=\"urn:outro\"")},
        {"assinatura incompleta", troca(nfce, "<SignatureValue></SignatureValue>", "")},
    };
    for (const auto& c : casos) {
        std::string arquivo = raiz + "caso.xml";
        escreverArquivo(arquivo, c.xml);
        std::string saida;
        int rc = executa("xmllint --noout --nonet --schema " + pasta + "/nfe_v4.00.xsd " + arquivo, &saida);
        int esperado = rc == 0 ? 1 : 0;
        // xmllint writes one line per message, then its verdict.
        int mensagens = (int)procuraPadrao(saida, "Schemas validity error").size();
        // The log keeps growing through the loop, so only the difference belongs to this case.
        int antes = contaLog("Erro xml:");
        EXPECT_EQ(valida(c.xml), esperado) << c.nome << "\n" << saida;
        EXPECT_EQ(contaLog("Erro xml:") - antes, mensagens) << c.nome << "\n" << saida;
    }
    // The table holds good and broken documents.
    EXPECT_EQ(valida(casos[0].xml), 1);
    // Index 3 is "modelo invalido", with mod 66; a case inserted before it shifts this index.
    EXPECT_EQ(valida(casos[3].xml), 0);
}

TEST_F(EsquemasXml, NomesForaDaTabelaVemDoDisco) {
    std::string nfce = fixture("nfce.xml");
    // Table names match exactly: another letter case or a folder in front makes it a disk name,
    // and nothing is found there.
    EXPECT_EQ(valida(nfce, "NFE_V4.00.XSD"), -1);
    EXPECT_EQ(valida(nfce, "xsd/nfe_v4.00.xsd"), -1);
    EXPECT_EQ(valida(nfce, "$BASEDIR\\nao_existe.xsd"), -1);
    EXPECT_EQ(valida(nfce, nullptr), -1);

    // A schema of the base directory, named through the path macro.
    escreverArquivo(base + "r.xsd",
                    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element name=\"r\">"
                    "<xs:simpleType><xs:restriction base=\"xs:int\"/></xs:simpleType></xs:element></xs:schema>");
    EXPECT_EQ(valida("<r>12</r>", "$BASEDIR\\r.xsd"), 1);
    EXPECT_EQ(valida("<r>x</r>", "$BASEDIR/r.xsd"), 0);
    // The count covers the whole test so far: the four -1 results and the valid r add no line, and
    // the x adds one.
    EXPECT_EQ(contaLog("Erro xml:"), 1);

    // A schema that reads but does not compile: 0, with its messages logged.
    escreverArquivo(base + "ruim.xsd", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element "
                                       "name=\"r\" type=\"naoExiste\"/></xs:schema>");
    // Not -1: the file was read, and it fails only at the unknown type.
    EXPECT_EQ(valida("<r>12</r>", "$BASEDIR\\ruim.xsd"), 0);
    EXPECT_GE(contaLog("Erro xml:"), 2);
}

TEST_F(EsquemasXml, NadaNoStderrDoHospedeiro) {
    std::string nfce = fixture("nfce.xml");
    // libxml2 prints errors to stderr unless a handler is set; the calls below cover a schema
    // violation, a missing schema and malformed XML.
    testing::internal::CaptureStderr();
    EXPECT_EQ(valida(troca(nfce, "<mod>65</mod>", "<mod>66</mod>")), 0);
    EXPECT_EQ(valida(nfce, "$BASEDIR\\nao_existe.xsd"), -1);
    EXPECT_EQ(valida("<r>", "nfe_v4.00.xsd"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Runs a check in a fresh process, so it sees the first validation of the
// process: the built-in table is filled once and kept.
class EsquemasPrimeiroUso : public TesteXml {
protected:
    void SetUp() override {
        TesteXml::SetUp();
        estilo = GTEST_FLAG_GET(death_test_style);
        // In this style the child starts the test binary anew and runs the test from its
        // beginning, while the fast style only forks and would inherit a table filled by earlier
        // tests.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    void TearDown() override {
        // The flag is global, so it goes back to its old value for the tests that follow.
        GTEST_FLAG_SET(death_test_style, estilo);
        TesteXml::TearDown();
    }
    std::string estilo;
};

static const EsquemaEmbutido* embutido(const char* nome) {
    for (const EsquemaEmbutido* e = esquemasEmbutidos; e->nome; e++)
        if (strcmp(e->nome, nome) == 0) return e;
    return nullptr;
}

TEST_F(EsquemasPrimeiroUso, ArquivoDoDebugSubstituiOTextoEmbutido) {
    // A layout that renames natOp: the other built-ins still serve its
    // include and import.
    const EsquemaEmbutido* e = embutido("leiauteNFe_v4.00.xsd");
    ASSERT_NE(e, nullptr);
    std::string leiaute((const char*)e->dados, e->tamanho);
    leiaute = troca(leiaute, "name=\"natOp\"", "name=\"natOpTroca\"");
    mkdir((base + "debug").c_str(), 0700);
    escreverArquivo(base + "debug/leiauteNFe_v4.00.xsd", leiaute);
    const std::string nfce = fixture("nfce.xml");
    const std::string trocada = troca(nfce, "<natOp>VENDA</natOp>", "<natOpTroca>VENDA</natOpTroca>");
    // The child returns 0 only if the original document now fails, the renamed one passes,
    // nfe_v400 returns the replaced text, and the renamed one still passes after the file is gone.
    EXPECT_EXIT(
        {
            int original = valida(nfce);
            int nova = valida(trocada);
            bool lido = strstr(nfe_v400(), "natOpTroca") != nullptr;
            // Replacing the file after the first validation changes nothing.
            remove((base + "debug/leiauteNFe_v4.00.xsd").c_str());
            int depois = valida(trocada);
            exit(original == 0 && nova == 1 && lido && depois == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(EsquemasPrimeiroUso, PrimeirasValidacoesEmVariasThreadsAoMesmoTempo) {
    const std::string nfce = fixture("nfce.xml");
    const std::string ruim = troca(nfce, "<mod>65</mod>", "<mod>66</mod>");
    EXPECT_EXIT(
        {
            std::atomic<int> prontas{0};
            std::atomic<int> erros{0};
            std::vector<std::thread> threads;
            for (int i = 0; i < 8; i++) {
                threads.emplace_back([&, i] {
                    // A start gate: the threads spin until all 8 have arrived, so their first
                    // validations overlap and compete to fill the table.
                    prontas++;
                    while (prontas.load() < 8) std::this_thread::yield();
                    for (int k = 0; k < 3; k++) {
                        // Neighbouring threads start with opposite documents: thread 0 runs good,
                        // bad, good and thread 1 bad, good, bad, so a verdict mixed up between
                        // threads shows as an error.
                        bool boa = (i + k) % 2 == 0;
                        if (valida(boa ? nfce : ruim) != (boa ? 1 : 0)) erros++;
                    }
                });
            }
            for (auto& t : threads) t.join();
            exit(erros.load() == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(EsquemasPrimeiroUso, ArquivoDoDebugQueNaoEEsquemaReprovaTudo) {
    mkdir((base + "debug").c_str(), 0700);
    escreverArquivo(base + "debug/nfe_v4.00.xsd", "isto nao e um esquema");
    const std::string nfce = fixture("nfce.xml");
    // A broken replacement is not passed over for the built-in text: a valid document gets 0 and
    // not -1.
    EXPECT_EXIT(exit(valida(nfce) == 0 ? 0 : 1), testing::ExitedWithCode(0), "");
}
