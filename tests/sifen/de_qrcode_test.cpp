/*
 * Checks the consultation address that calcula_qrcode leaves in urlQrCode by rebuilding it apart
 * from the library: xmlsec1 signs the same rDE text for the digest and Python computes the
 * SHA-256. The fixture pins the random code and the company's CSC; prepara numbers the DE,
 * computes its CDC and swaps in a hand-made XML, and the tests then call calcula_qrcode. The CDC
 * needs the identification first, and the XML needs the CDC for its Id. Other cases cover
 * contingency, missing credentials, an unmatched Id and an address that is too long.
 */
#include <stdio.h>

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "foundation/documento_json.h"
#include "sifen/de.h"
#include "teste_de.h"

namespace {

using nlohmann::json;

const char* const CSC = "ABCD0000000000000000000000000000";
const char* const NS = "http://ekuatia.set.gov.py/sifen/xsd";

json requisicao() {
    // The three empty items exist only to be counted (cItems=3). The totals are given with fewer
    // decimals than the address carries, so "150000" has to come out as "150000.00000000" and
    // "1.5" as "1.50000000".
    return json{{"EnvioPY",
                 {{"IdDocumento",
                   {{"CodTipoDocumento", "1"},
                    {"NumTimbrado", "12345678"},
                    {"CodEstablecimiento", "001"},
                    {"CodPuntoExpedicion", "001"},
                    {"NumDocumento", "6"},
                    {"FechEmision", "2024-05-06T10:11:12"}}},
                  {"Emisor",
                   {{"NumRUCEmisor", "80069563"},
                    {"NumRucDigitoVerificadorEmisor", "1"},
                    {"CodTipoContribuyenteEmisor", "1"}}},
                  {"Receptor", {{"NumDocumentoIdentidadReceptor", "1234567"}}},
                  {"DatosItem", json::array({json::object(), json::object(), json::object()})},
                  {"Totales", {{"MonTotalGeneral", "150000"}, {"MonTotalLiquidacionIVA", "1.5"}}}}}};
}

// The rDE as the XML writer leaves it: the root declares the instance
// namespace as well, which the DE does not use.
std::string rDE(const std::string& cdc) {
    // Needs a CDC of 44 characters: substr(43) takes the last one, the check digit, and would
    // throw on a text shorter than 43. The escaped ampersand puts an entity inside the signed DE,
    // so the digest also depends on how it is canonicalized.
    return std::string("<rDE xmlns=\"") + NS +
           "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\"" + NS +
           " siRecepDE_v150.xsd\"><dVerFor>150</dVerFor><DE Id=\"" + cdc + "\"><dDVId>" + cdc.substr(43) +
           "</dDVId><gDatGralOpe><dFeEmiDE>2024-05-06T10:11:12</dFeEmiDE>"
           "<gDatRec><dNomRec>Loja &amp; Cia</dNomRec></gDatRec></gDatGralOpe></DE></rDE>";
}

// Two lowercase hex digits per byte, high half first: '-' is 0x2d and gives "2d", 'T' gives "54".
// The unsigned char keeps bytes above 127 from becoming negative indexes.
std::string hexTexto(const std::string& s) {
    static const char d[] = "0123456789abcdef";
    std::string r;
    for (unsigned char c : s) {
        r += d[c >> 4];
        r += d[c & 15];
    }
    return r;
}

}  // namespace

class DEQRCode : public TesteDE {
protected:
    void SetUp() override {
        TesteDE::SetUp();
        // With automatic numbering off, the DE keeps NumDocumento from the request, and with the
        // code pinned below the CDC is the same on each run.
        parametro("AUTO_INCREMENTO", "0");
        codigoFixado = 759571469;
        nfceBytesAleatorios = bytesDoCodigo;
        snprintf(empresa->CSCSEFAZ, sizeof(empresa->CSCSEFAZ), "%s", CSC);
        empresa->IDTOKENCSCSEFAZ = 1;
    }
    // Identification and CDC of the request, the rDE fixture as xmlSifen.
    void prepara(DE& de, const json& req) {
        saida.reset(new DocumentoJSON(req.dump().c_str()));
        de.novoDocumento();
        ASSERT_EQ(1, de.numeraEPreencheDadosNF(saida.get(), 1));
        ASSERT_EQ(0, de.calculaCDC());
        // The member is released with free, so its replacement has to come from the malloc family,
        // as strdup's does.
        free(de.xmlSifen);
        de.xmlSifen = strdup(rDE(de.cdc).c_str());
    }
    std::string arquivo(const std::string& nome, const std::string& conteudo) {
        escreverArquivo(raiz + nome, conteudo);
        return raiz + nome;
    }
    // The DigestValue of the DE's signature, as xmlsec1 signs the rDE.
    std::string digest(const std::string& cdc) {
        std::string erro;
        std::string assinado = assinaRDE(rDE(cdc), cdc, &erro);
        // EXPECT and not ASSERT: the ASSERT macros return without a value, which a function
        // returning a string cannot do.
        EXPECT_FALSE(assinado.empty()) << erro;
        return digestAssinatura(assinado);
    }
    std::string sha256(const std::string& texto) {
        // The text goes through a file because the shell would act on the ampersands of a query
        // string. Python prints with an empty end, so no newline joins the digest.
        std::string f = arquivo("hash.txt", texto);
        return executa("python3 -c 'import hashlib;print(hashlib.sha256(open(\"" + f +
                       "\",\"rb\").read()).hexdigest(),end=\"\")'");
    }
    std::string esperado(const DE& de, const std::string& endereco, const std::string& receptor,
                         const std::string& totalGeral, const std::string& totalIVA, int itens,
                         const std::string& idCSC, const std::string& csc = CSC) {
        // The order of the fields matters, since the hash is taken over this exact text. The date
        // and the digest go in as hex of their characters, the amounts as plain text.
        std::string q = "nVersion=150&Id=" + std::string(de.cdc) + "&dFeEmiDE=" + hexTexto(de.fechaEmision) + "&" +
                        receptor + "&dTotGralOpe=" + totalGeral + "&dTotIVA=" + totalIVA +
                        "&cItems=" + std::to_string(itens) + "&DigestValue=" + hexTexto(digest(de.cdc)) +
                        "&IdCSC=" + idCSC;
        // The hash covers the query followed by the CSC, but not the address in front. The CSC
        // itself does not appear in the result.
        return endereco + q + "&cHashQR=" + sha256(q + csc);
    }
    std::unique_ptr<DocumentoJSON> saida;
};

TEST_F(DEQRCode, EnderecoReconstruidoAParte) {
    // The tax authority's consultation addresses, by default.
    const std::string teste = "https://ekuatia.set.gov.py/consultas-test/qr?";
    const std::string producao = "https://ekuatia.set.gov.py/consultas/qr?";
    struct Caso {
        const char* nome;
        const char* rucRec;   // nullptr: absent
        bool semItens;
        bool semIVA;
        int idToken;
        int ambiente;
        const char* receptor;
        const char* idCSC;
    } casos[] = {
        {"documento", nullptr, false, false, 1, 2, "dNumIDRec=1234567", "0001"},
        {"ruc", "80000001", false, false, 1, 2, "dRucRec=80000001", "0001"},
        {"ruc 000", "000123", false, false, 1, 2, "dNumIDRec=1234567", "0001"},
        {"sem itens nem IVA", nullptr, true, true, 1000, 1, "dNumIDRec=1234567", "0000"},
    };
    // A recipient RUC starting with "000" gives way to the identity document. The token id takes
    // four digits, 1 as "0001", and 1000 is expected as "0000". Without the IVA total the field is
    // eight zeros with no decimal point, and without items the count is 0.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        json r = requisicao();
        if (c.rucRec) r["EnvioPY"]["Receptor"]["NumRUCReceptor"] = c.rucRec;
        if (c.semItens) r["EnvioPY"].erase("DatosItem");
        if (c.semIVA) r["EnvioPY"]["Totales"].erase("MonTotalLiquidacionIVA");
        empresa->IDTOKENCSCSEFAZ = c.idToken;
        empresa->AMBIENTE = c.ambiente;
        DE de;
        prepara(de, r);
        // Copied before the call, since the comparison at the end needs the text as it was even if
        // the member is replaced.
        std::string xml = de.xmlSifen;
        ASSERT_EQ(0, de.calcula_qrcode(saida.get()));
        std::string url = de.urlQrCode;
        EXPECT_EQ(esperado(de, c.ambiente == 2 ? teste : producao, c.receptor, "150000.00000000",
                           c.semIVA ? "00000000" : "1.50000000", c.semItens ? 0 : 3, c.idCSC),
                  url);
        // The date's hex written out by hand, so that a mistake in hexTexto cannot hide by
        // matching the same mistake in the library.
        EXPECT_NE(std::string::npos, url.find("&dFeEmiDE=323032342d30352d30365431303a31313a3132&"));
        // Normal emission leaves the XML as the writer made it.
        EXPECT_EQ(xml, std::string(de.xmlSifen));
    }
}

TEST_F(DEQRCode, NovoCSCMudaSoOHash) {
    DE a;
    prepara(a, requisicao());
    ASSERT_EQ(0, a.calcula_qrcode(saida.get()));
    std::string antes = a.urlQrCode;
    snprintf(empresa->CSCSEFAZ, sizeof(empresa->CSCSEFAZ), "%s", "OUTROCSC");
    // Same DE and same request, so the new CSC is the only input that differs between the two
    // addresses.
    ASSERT_EQ(0, a.calcula_qrcode(saida.get()));
    std::string depois = a.urlQrCode;
    size_t p = antes.find("&cHashQR=");
    ASSERT_NE(std::string::npos, p);
    EXPECT_EQ(antes.substr(0, p), depois.substr(0, p));
    EXPECT_NE(antes.substr(p), depois.substr(p));
    // "&cHashQR=" has 9 characters; what follows it has to be the 64 hex digits of a SHA-256 and
    // nothing more.
    EXPECT_EQ(64u, depois.size() - p - 9);
    // Neither CSC reaches the log, even at level 10.
    std::string log = textoLog();
    EXPECT_EQ(std::string::npos, log.find(CSC));
    EXPECT_EQ(std::string::npos, log.find("OUTROCSC"));
}

TEST_F(DEQRCode, ContingenciaPoeOEnderecoNoXML) {
    DE de;
    prepara(de, requisicao());
    // Set after prepara because the identification writes tipoEmision itself.
    de.tipoEmision = 9;
    ASSERT_EQ(0, de.calcula_qrcode(saida.get()));
    std::string xml = de.xmlSifen;
    EXPECT_NE(std::string::npos, xml.find("<gCamFuFD><dCarQR>"));
    EXPECT_NE(std::string::npos, xml.find("nVersion=150&amp;Id="));
    EXPECT_NE(std::string::npos, xml.find("</dCarQR></gCamFuFD></rDE>"));
    std::string f = arquivo("contingencia.xml", xml);
    // The path demands that gCamFuFD be the last child of rDE, and matches by local name because
    // the root declares a default namespace. xmllint turns each &amp; back into an ampersand, so
    // the text read must equal urlQrCode.
    std::string lido = executa("xmllint --xpath \"string(/*[local-name()='rDE']/*[last()][local-name()='gCamFuFD']"
                               "/*[local-name()='dCarQR'])\" '" + f + "'");
    while (!lido.empty() && lido.back() == '\n') lido.pop_back();
    EXPECT_EQ(std::string(de.urlQrCode), lido);
    // A second run replaces the text, never adds a second element.
    ASSERT_EQ(0, de.calcula_qrcode(saida.get()));
    xml = de.xmlSifen;
    EXPECT_EQ(xml.find("<dCarQR>"), xml.rfind("<dCarQR>"));
}

TEST_F(DEQRCode, SemEmpresaOuSemCSCNaoHaEndereco) {
    struct Caso {
        const char* nome;
        bool semEmpresa;
        const char* csc;
        int id;
    } casos[] = {{"sem empresa", true, CSC, 1}, {"CSC vazio", false, "", 1}, {"IdCSC 0", false, CSC, 0},
                 {"IdCSC negativo", false, CSC, -3}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        DE de;
        prepara(de, requisicao());
        snprintf(empresa->CSCSEFAZ, sizeof(empresa->CSCSEFAZ), "%s", c.csc);
        empresa->IDTOKENCSCSEFAZ = c.id;
        if (c.semEmpresa) geral.empresa = nullptr;
        // A missing company, an empty CSC or an id below 1 is no error: the call returns 0 and
        // leaves the address empty, so the build can go on.
        EXPECT_EQ(0, de.calcula_qrcode(saida.get()));
        EXPECT_STREQ("", de.urlQrCode);
        // Only the borrowed pointer was cleared; the fixture still owns the company, and the next
        // round's prepara runs with it back in place.
        geral.empresa = empresa.get();
    }
}

TEST_F(DEQRCode, SemElementoDoCDCUsaODigestPadrao) {
    DE de;
    prepara(de, requisicao());
    free(de.xmlSifen);
    de.xmlSifen = strdup("<rDE><DE Id=\"outro\"/></rDE>");
    ASSERT_EQ(0, de.calcula_qrcode(saida.get()));
    // No DE in this XML has the CDC as its Id, so there is nothing to digest. Matching up to
    // "&IdCSC=" pins the filler at exactly 64 zeros.
    EXPECT_NE(std::string::npos,
              std::string(de.urlQrCode).find("&DigestValue=" + std::string(64, '0') + "&IdCSC=0001&"));
}

TEST_F(DEQRCode, EnderecoSemEspacoNaoEGravado) {
    // The address alone has 1935 characters, and the fields up to cItems bring it to 2117, past
    // the limit of 2047 before digest and hash are added.
    parametro("URL_QRCODE_DE_TESTE", ("https://" + std::string(1900, 'a') + ".invalid/consultas-test/qr?").c_str());
    DE de;
    prepara(de, requisicao());
    de.tipoEmision = 9;
    std::string xml = de.xmlSifen;
    EXPECT_EQ(0, de.calcula_qrcode(saida.get()));
    EXPECT_STREQ("", de.urlQrCode);
    // Contingency would normally add the address to the XML. Here neither a cut address nor an
    // empty element may be left in it.
    EXPECT_EQ(xml, std::string(de.xmlSifen));
    EXPECT_NE(std::string::npos, textoLog().find("endereco do QR acima de 2047 caracteres"));
}
