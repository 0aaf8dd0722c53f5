// Receipts printed as a shop prints them: through the print manager and the
// virtual printer into the PDF copy, which is rendered and read back (its
// text glyph by glyph, its QR code decoded).
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/estado.h"
#include "documents/documento_geral.h"
#include "foundation/buffer_escrita.h"
#include "leitor_recibo.h"
#include "printing/context_layout.h"
#include "printing/converte_pdf.h"
#include "printing/imprime_documento.h"
#include "printing/impressora.h"
#include "printing/sinais_servico.h"
#include "suporte_impressora.h"

namespace {

// Goes into both the DE's Id and its QR address, so one qrDe(CDC) comparison serves whatever kind
// of document is printed. The number the receipts are expected to show, 001-002-0000123, comes
// from dEst, dPunExp and dNumDoc in DE::xml(), not from these digits.
const char CDC[] = "01800695631001001000000122026121411234567897";
// Used as the document a credit note refers to. It differs from CDC so that finding it in the text
// proves the reference was printed. Its 44 digits are expected in eleven groups of four: 0180 0695
// and so on up to 8901.
const char CDC_ASOCIADO[] = "01800695631001001000000072024050112345678901";

// The address in plain form, as a QR reader returns it. DE::xml() escapes it for the XML, while
// the tests compare the decoded code with this unescaped text.
std::string qrDe(const std::string& cdc) {
    return "https://ekuatia.set.gov.py/consultas/qr?nVersion=150&Id=" + cdc + "&cHashQR=ab12";
}
// Escapes the ampersand alone, which is enough for the QR address. Text with < or > would need
// more before it could go into the XML.
std::string escapa(std::string t) {
    // The step of 5 jumps over the "&amp;" just written. In "a&b" the match is at 1 and the search
    // resumes at 6, on the "b"; without the jump the new ampersand would be found again and the
    // loop would not end.
    for (size_t i = 0; (i = t.find('&', i)) != std::string::npos; i += 5) t.replace(i, 1, "&amp;");
    return t;
}

// A DE as the library keeps it, of kind tipo, with the groups given.
struct DE {
    // iTiDE and its description. The description is the title the tests look for, so a case that
    // changes one has to change the other as well.
    std::string tipo = "1", descricao = "Factura electrónica";
    // Ready-made XML fragments, pasted in by xml() unescaped. One left empty leaves its group out
    // of the document, which is how a case without payment terms, totals or transport is made.
    std::string opeCom, especificos, condicao, itens, transporte, totais, asociados;
    // Joins the fixed parts (numbering, issuer, receiver, QR) with the case's fragments. Position
    // matters: opeCom goes before gEmis, the kind's own group, payment, items and transport go
    // inside gDtipDE, and totals and associated documents follow it. The issuer's RUC and check
    // digit give the "RUC 80069563-1" expected at the top of the receipt.
    std::string xml() const {
        return "<rDE xmlns=\"http://ekuatia.set.gov.py/sifen/xsd\"><dVerFor>150</dVerFor><DE Id=\"" + std::string(CDC) +
               "\"><gTimb><iTiDE>" + tipo + "</iTiDE><dDesTiDE>" + descricao +
               "</dDesTiDE><dNumTim>12345678</dNumTim><dEst>001</dEst><dPunExp>002</dPunExp><dNumDoc>0000123</dNumDoc>"
               "<dFeIniT>2024-01-15</dFeIniT></gTimb><gDatGralOpe><dFeEmiDE>2024-05-17T10:20:30</dFeEmiDE>" +
               opeCom +
               "<gEmis><dRucEm>80069563</dRucEm><dDVEmi>1</dDVEmi><dNomEmi>Almacén Ñandutí S.A.</dNomEmi>"
               "<dDirEmi>Avda. España</dDirEmi><dNumCas>1234</dNumCas><dDesDepEmi>CAPITAL</dDesDepEmi>"
               "<dDesCiuEmi>ASUNCION</dDesCiuEmi><dTelEmi>021555123</dTelEmi><dEmailE>ventas@ejemplo.com.py</dEmailE>"
               "<gActEco><dDesActEco>Comercio al por menor</dDesActEco></gActEco></gEmis>"
               "<gDatRec><dRucRec>80012345</dRucRec><dDVRec>7</dDVRec><dNomRec>Comercial Guaraní SRL</dNomRec>"
               "</gDatRec></gDatGralOpe><gDtipDE>" +
               especificos + condicao + itens + transporte + "</gDtipDE>" + totais + asociados +
               "</DE><gCamFuFD><dCarQR>" + escapa(qrDe(CDC)) + "</dCarQR></gCamFuFD></rDE>";
    }
};

// An empty total drops the whole gValorItem group, unit price included, and preco is then ignored.
// The remission note uses this to list goods with no amounts. The arguments are not escaped, so
// they must already be valid XML text.
std::string item(const std::string& codigo, const std::string& descricao, const std::string& quantidade,
                 const std::string& preco, const std::string& total) {
    return "<gCamItem><dCodInt>" + codigo + "</dCodInt><dDesProSer>" + descricao + "</dDesProSer><dCantProSer>" +
           quantidade + "</dCantProSer>" +
           (total.empty() ? "" : "<gValorItem><dPUniProSer>" + preco + "</dPUniProSer><dTotBruOpeItem>" + total +
                                     "</dTotBruOpeItem></gValorItem>") +
           "</gCamItem>";
}

// Figures that agree with one another: 10000 exempt plus 110000 taxed at 10% make 120000. The tax
// is contained in the price, so 110000 / 11 gives 10000 of IVA on a base of 100000.
const std::string TOTAIS_GS =
    "<gTotSub><dSubExe>10000</dSubExe><dSubExo>0</dSubExo><dSub10>110000</dSub10><dTotOpe>120000</dTotOpe>"
    "<dDescTotal>0</dDescTotal><dTotGralOpe>120000</dTotGralOpe><dIVA5>0</dIVA5><dIVA10>10000</dIVA10>"
    "<dTotIVA>10000</dTotIVA><dBaseGrav5>0</dBaseGrav5><dBaseGrav10>100000</dBaseGrav10></gTotSub>";
// One item of 110000 and two of 5000 add up to the 120000 of TOTAIS_GS. Change the two together.
const std::string ITENS_GS = item("A100", "Yerba mate", "1", "110000", "110000") + item("B200", "Chipá", "2", "5000", "10000");
// A single cash payment equal to the total of TOTAIS_GS, expected on paper as "Efectivo
// 120.000,00".
const std::string CONTADO = "<gCamCond><iCondOpe>1</iCondOpe><dDCondOpe>Contado</dDCondOpe><gPaConEIni><iTiPago>1</iTiPago>"
                            "<dDesTiPag>Efectivo</dDesTiPag><dMonTiPag>120000</dMonTiPag><cMoneTiPag>PYG</cMoneTiPag>"
                            "</gPaConEIni></gCamCond>";

// Reads a data file whole, under KOVRENA_TEST_SOURCE or, when that is unset, under the current
// directory. A file that can't be opened gives an empty string and no error here.
std::string dado(const std::string& nome) {
    const char* fonte = getenv("KOVRENA_TEST_SOURCE");
    std::ifstream f(std::string(fonte ? fonte : ".") + "/tests/printing/dados/" + nome, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs of blanks read as one, so a line is found whatever its columns.
std::string simples(const std::string& t) {
    // First pass: drops a blank at the start of the text, after another blank or after a line
    // break. Line breaks stay, so an expected text with "\n" at both ends still matches a whole
    // line and not a part of one.
    std::string r;
    for (char c : t)
        if (c != ' ' || (!r.empty() && r.back() != ' ' && r.back() != '\n')) r += c;
    // Second pass: drops the blank left before a line break or at the end. Looking one character
    // ahead is enough because the first pass left no two blanks together. "  Total    5,00  \n"
    // becomes "Total 5,00 \n" and then "Total 5,00\n".
    std::string s;
    for (size_t i = 0; i < r.size(); i++)
        if (!(r[i] == ' ' && (i + 1 == r.size() || r[i + 1] == '\n'))) s += r[i];
    return s;
}

// Keeps the blanks inside and before the text, which the column checks depend on. The line break
// that ends the text adds no empty last line.
std::vector<std::string> linhas(const std::string& t) {
    std::vector<std::string> r;
    std::istringstream s(t);
    std::string l;
    while (std::getline(s, l)) r.push_back(l);
    return r;
}

// Counts the bytes that do not continue a UTF-8 sequence (10xxxxxx). "Chipá" takes 6 bytes but
// counts as 5, the number of cells it fills on paper.
size_t caracteresUTF8(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Prints through a fresh ImprimeDocumento per receipt, takes the image it produced, and hands it
// to le(), which goes by way of the PDF file to the text and QR code the tests compare.
class ReciboImpresso : public TesteImpressora {
protected:
    void SetUp() override {
        TesteImpressora::SetUp();
        gerenciamentoIniciado.store(0);   // the job stays queued: the test takes it out
        define("IMPRESSORA_CANAL", "BITMAP");
    }
    void TearDown() override {
        // The column test leaves the width at 48, so it is put back before the base class tears
        // down.
        define("COLUNAS_IMPRESSAO", "NULL");
        gerenciamentoIniciado.store(0);
        TesteImpressora::TearDown();
    }
    // Writes to the shared configuration, so a setting holds for later receipts too until it is
    // written again. Call it before printing the receipt it is meant for.
    void define(const char* chave, const char* v) { geral.config.GravaParametro(chave, v); }

    // Prints, converts the receipt's image to its PDF copy, reads it back.
    struct Lido {
        // The text has one line per printed line, in UTF-8 and with its leading blanks. The QR
        // content has its final line breaks removed.
        std::string texto, qr;
    };
    // nome must be unique among the receipts of a run, as the PDF and the rendered pages are named
    // after it under raiz. The checks are EXPECT because ASSERT can't be used in a function that
    // returns a value; reading goes on after a failure.
    Lido le(const std::string& nome, BufferEscrita& imagem, ImprimeDocumento& m) {
        // Takes out the job that printing left in the queue of this same manager. The caller owns
        // the layout it gets, hence the delete.
        delete m.buscaImpressora(nullptr)->proximoLayoutFila();
        Lido r;
        EXPECT_GT(imagem.Tamanho(), 62u) << nome;
        const std::string pdf = raiz + nome + ".pdf";
        EXPECT_EQ(ConverteImagemPDF(pdf.c_str(), 0, (const unsigned char*)imagem.Str(), imagem.Tamanho()), 0);
        // Text first, QR code second: qrcode() writes its pages as nome-qr*.png, names that also
        // fit the nome-*.png pattern by which renderizaPDF() lists the pages to read.
        r.texto = leitor::texto(leitor::renderizaPDF(pdf, raiz + nome));
        r.qr = leitor::qrcode(pdf, raiz + nome);
        return r;
    }
    // A return of 1 from the manager counts as printed. The buffer receives the receipt's image,
    // and both it and the manager have to live until le() is done with them.
    Lido imprimeDE(const std::string& nome, const std::string& xml) {
        ImprimeDocumento m;
        m.configura(nullptr);
        std::vector<char> texto(xml.begin(), xml.end());
        // The text goes over as a bare pointer without a length, so the zero marks its end.
        texto.push_back(0);
        BufferEscrita imagem;
        EXPECT_EQ(m.imprimeDE(texto.data(), nullptr, nullptr, nullptr, nullptr, &imagem), 1);
        return le(nome, imagem, m);
    }
    // The same path as imprimeDE(), except that the receipt and layout choices go along in a
    // ParametrosDocumento.
    Lido imprimeNFCe(const std::string& nome, const std::string& xml) {
        ImprimeDocumento m;
        m.configura(nullptr);
        std::vector<char> texto(xml.begin(), xml.end());
        texto.push_back(0);
        ParametrosDocumento p;
        p.impressaoRecibo = 1;
        p.layoutImpressaoDanfeNfce = 0;
        BufferEscrita imagem;
        EXPECT_EQ(m.imprimeNFCe(texto.data(), nullptr, nullptr, nullptr, &p, &imagem), 1);
        return le(nome, imagem, m);
    }
};

// Each kind of DE prints as what it is: its own title and validity line,
// and the groups that make it that document.
TEST_F(ReciboImpresso, KuDEPorTipoDeDocumento) {
    // nome serves as file name and as trace label. Texts in presentes must occur in the receipt
    // after simples(), and those in ausentes must occur nowhere in it, upper and lower case being
    // distinct.
    struct Caso {
        const char* nome;
        DE de;
        std::vector<std::string> presentes, ausentes;
    };
    std::vector<Caso> casos;
    {
        // Carries no payment terms, so neither "Condición de Venta" nor "Total pago" may show. The
        // word "Factura" is barred altogether, which catches a title or validity line left at the
        // default kind.
        DE nc;
        nc.tipo = "5";
        nc.descricao = "Nota de crédito electrónica";
        nc.especificos = "<gCamNCDE><iMotEmi>2</iMotEmi><dDesMotEmi>Devolución</dDesMotEmi></gCamNCDE>";
        nc.itens = ITENS_GS;
        nc.totais = TOTAIS_GS;
        nc.asociados = "<gCamDEAsoc><iTipDocAso>1</iTipDocAso><dDesTipDocAso>Electrónico</dDesTipDocAso><dCdCDERef>" +
                       std::string(CDC_ASOCIADO) + "</dCdCDERef></gCamDEAsoc>";
        casos.push_back({"nota_de_credito", nc,
                         {"\nNota de crédito electrónica 001-002-0000123\n",
                          "Consulte la validez de esa Nota de crédito electrónica con\n", "\nMotivo Devolución\n",
                          "\nDocumento asociado Electrónico\nCDC asociado\n"
                          "0180 0695 6310 0100 1000 0000 7202 4050 1123 4567 8901\n",
                          "\nTotal 120.000,00\n"},
                         {"Factura", "Condición de Venta", "Total pago"}});
    }
    {
        // Refers to a printed document, which has a stamp number, a three-part number and a date
        // in place of a CDC. The parts 001, 003 and 0000045 are expected joined by dashes, and
        // 2024-05-01 as 01/05/2024. Its data contains the word "Factura", so here the full title
        // is what must be absent.
        DE nd;
        nd.tipo = "6";
        nd.descricao = "Nota de débito electrónica";
        nd.especificos = "<gCamNCDE><iMotEmi>3</iMotEmi><dDesMotEmi>Ajuste de precio</dDesMotEmi></gCamNCDE>";
        nd.itens = item("A100", "Diferencia de precio", "1", "5500", "5500");
        nd.totais = TOTAIS_GS;
        nd.asociados = "<gCamDEAsoc><iTipDocAso>2</iTipDocAso><dDesTipDocAso>Impreso</dDesTipDocAso><dNTimDI>87654321"
                       "</dNTimDI><dEstDocAso>001</dEstDocAso><dPExpDocAso>003</dPExpDocAso><dNumDocAso>0000045"
                       "</dNumDocAso><iTipoDocAso>1</iTipoDocAso><dDTipoDocAso>Factura</dDTipoDocAso><dFecEmiDI>"
                       "2024-05-01</dFecEmiDI></gCamDEAsoc>";
        casos.push_back({"nota_de_debito", nd,
                         {"\nNota de débito electrónica 001-002-0000123\n",
                          "Consulte la validez de esa Nota de débito electrónica con\n", "\nMotivo Ajuste de precio\n",
                          "\nDocumento asociado Impreso\nTimbrado 87654321\nNúmero 001-003-0000045\nFecha 01/05/2024\n",
                          "\nA100 Diferencia de precio 1 5.500,00 5.500,00\n"},
                         {"Factura electrónica", "CDC asociado"}});
    }
    {
        // Moves goods without selling them: no totals, no payment terms, no item values. Barring
        // ",00" catches amounts printed as zero as well. "Emisor de la factura" does not clash
        // with the barred "Factura", since the search minds the case.
        DE nr;
        nr.tipo = "7";
        nr.descricao = "Nota de remisión electrónica";
        nr.especificos = "<gCamNRE><iMotEmiNR>1</iMotEmiNR><dDesMotEmiNR>Traslado por ventas</dDesMotEmiNR>"
                         "<iRespEmiNR>1</iRespEmiNR><dDesRespEmiNR>Emisor de la factura</dDesRespEmiNR><dKmR>320</dKmR>"
                         "</gCamNRE>";
        nr.itens = item("A100", "Yerba mate", "40", "", "") + item("B200", "Chipá", "12", "", "");
        nr.transporte = "<gTransp><iTipTrans>1</iTipTrans><dDesTipTrans>Propio</dDesTipTrans><iModTrans>1</iModTrans>"
                        "<dDesModTrans>Terrestre</dDesModTrans><iRespFlete>1</iRespFlete><dIniTras>2024-05-18"
                        "</dIniTras><dFinTras>2024-05-19</dFinTras><gCamSal><dDirLocSal>Ruta 2</dDirLocSal><dNumCasSal>"
                        "100</dNumCasSal><dDesCiuSal>ASUNCION</dDesCiuSal></gCamSal><gCamEnt><dDirLocEnt>Avda. Central"
                        "</dDirLocEnt><dNumCasEnt>55</dNumCasEnt><dDesCiuEnt>CIUDAD DEL ESTE</dDesCiuEnt></gCamEnt>"
                        "<gVehTras><dTiVehTras>Camión</dTiVehTras><dMarVeh>Volvo</dMarVeh><dTipIdenVeh>1</dTipIdenVeh>"
                        "<dNroIDVeh>ABC123</dNroIDVeh></gVehTras><gCamTrans><iNatTrans>1</iNatTrans><dNomTrans>"
                        "Transportes del Sur SA</dNomTrans><dRucTrans>80011111</dRucTrans><dDVTrans>2</dDVTrans>"
                        "<dNumIDChof>1234567</dNumIDChof><dNomChof>Pedro Gómez</dNomChof></gCamTrans></gTransp>";
        casos.push_back({"nota_de_remision", nr,
                         {"\nNota de remisión electrónica 001-002-0000123\n",
                          "Consulte la validez de esa Nota de remisión electrónica con\n",
                          "\nMotivo Traslado por ventas\nResponsable Emisor de la factura\nKm estimados 320\n",
                          "\nA100 Yerba mate 40\nB200 Chipá 12\n",
                          "\nTransporte\nTipo Propio\nModalidad Terrestre\nInicio del traslado 18/05/2024\n"
                          "Fin del traslado 19/05/2024\nSalida Ruta 2 100, ASUNCION\n"
                          "Entrega Avda. Central 55, CIUDAD DEL ESTE\nVehículo Camión Volvo\nIdentificación ABC123\n"
                          "Transportista Transportes del Sur SA\nRUC 80011111-2\nChofer Pedro Gómez\n"
                          "Documento chofer 1234567\n"},
                         {"Factura", "Total", "Guaranies", "IVA", "Condición de Venta", ",00"}});
    }
    {
        // The seller is described in a group of its own, expected as a "Vendedor" block.
        // "Autofactura electrónica" has a small f, so barring "Factura electrónica" does not hit
        // the right title.
        DE af;
        af.tipo = "4";
        af.descricao = "Autofactura electrónica";
        af.especificos = "<gCamAE><iNatVen>1</iNatVen><dDesNatVen>No contribuyente</dDesNatVen><iTipIDVen>1</iTipIDVen>"
                         "<dDTipIDVen>Cédula paraguaya</dDTipIDVen><dNumIDVen>1234567</dNumIDVen><dNomVen>María López"
                         "</dNomVen><dDirVen>Calle Uno</dDirVen><dNumCasVen>10</dNumCasVen><dDesCiuVen>LUQUE"
                         "</dDesCiuVen></gCamAE>";
        af.condicao = CONTADO;
        af.itens = ITENS_GS;
        af.totais = TOTAIS_GS;
        casos.push_back({"autofactura", af,
                         {"\nAutofactura electrónica 001-002-0000123\n",
                          "Consulte la validez de esa Autofactura electrónica con\n",
                          "\nVendedor\nNaturaleza No contribuyente\nNombre María López\n"
                          "Documento Cédula paraguaya 1234567\nDirección Calle Uno 10\nCiudad LUQUE\n",
                          "\nCondición de Venta Contado\nEfectivo 120.000,00\n"},
                         {"Factura electrónica"}});
    }
    {
        // A dollar invoice on credit in three instalments.
        DE usd;
        usd.opeCom = "<gOpeCom><iTipTra>1</iTipTra><cMoneOpe>USD</cMoneOpe><dDesMoneOpe>US Dollar</dDesMoneOpe>"
                     "<dCondTiCam>1</dCondTiCam><dTiCam>7336</dTiCam></gOpeCom>";
        // Two instalments of 4611.82 and a last one of 4611.81 add up to exactly 13835.45. They
        // are expected numbered from 1 in the order of the XML, with their own due dates and
        // currency.
        usd.condicao = "<gCamCond><iCondOpe>2</iCondOpe><dDCondOpe>Crédito</dDCondOpe><gPagCred><iCondCred>2</iCondCred>"
                       "<dDCondCred>Cuota</dDCondCred><dCuotas>3</dCuotas>"
                       "<gCuotas><cMoneCuo>USD</cMoneCuo><dMonCuota>4611.82</dMonCuota><dVencCuo>2024-06-17</dVencCuo></gCuotas>"
                       "<gCuotas><cMoneCuo>USD</cMoneCuo><dMonCuota>4611.82</dMonCuota><dVencCuo>2024-07-17</dVencCuo></gCuotas>"
                       "<gCuotas><cMoneCuo>USD</cMoneCuo><dMonCuota>4611.81</dMonCuota><dVencCuo>2024-08-17</dVencCuo></gCuotas>"
                       "</gPagCred></gCamCond>";
        usd.itens = item("M1", "Motor fuera de borda", "1", "13835.45", "13835.45");
        // The tax is 13835.45 / 11, rounded to 1257.77, and the base is the rest, 12577.68. Cents
        // that aren't zero show whether decimals survive on the way to paper.
        usd.totais = "<gTotSub><dSubExe>0</dSubExe><dSubExo>0</dSubExo><dSub10>13835.45</dSub10><dTotOpe>13835.45"
                     "</dTotOpe><dDescTotal>0</dDescTotal><dTotGralOpe>13835.45</dTotGralOpe><dIVA5>0</dIVA5><dIVA10>"
                     "1257.77</dIVA10><dTotIVA>1257.77</dTotIVA><dBaseGrav5>0</dBaseGrav5><dBaseGrav10>12577.68"
                     "</dBaseGrav10><dTotalGs>101497861.2</dTotalGs></gTotSub>";
        // "Guaranies 13.835,45" would be the dollar amount under the wrong currency name. "Total
        // pago" is barred because nothing has been paid on credit.
        casos.push_back({"factura_usd_cuotas", usd,
                         {"\nFactura electrónica 001-002-0000123\n", "\nMoneda USD - US Dollar\nTipo de cambio 7.336,00\n",
                          "\nM1 Motor fuera de borda 1 13.835,45 13.835,45\n", "\nTotal USD 13.835,45\n",
                          "\nTotal general USD 13.835,45\nTotal en Guaranies 101.497.861,20\n",
                          "\nTotal Descuento en USD 0,00\n", "\nExentas 0,00\n",
                          "\nCondición de Venta Crédito\nCrédito Cuota\nCuotas 3\n"
                          "Cuota 1 vence 17/06/2024 USD 4.611,82\nCuota 2 vence 17/07/2024 USD 4.611,82\n"
                          "Cuota 3 vence 17/08/2024 USD 4.611,81\n"},
                         {"Guaranies 13.835,45", "Total pago", "en Gs"}});
    }
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Lido l = imprimeDE(c.nome, c.de.xml());
        // The search runs on the collapsed text, while a failure shows the text as read, with its
        // columns.
        const std::string t = simples(l.texto);
        for (const std::string& p : c.presentes) EXPECT_NE(t.find(p), std::string::npos) << p << "\n" << l.texto;
        for (const std::string& a : c.ausentes) EXPECT_EQ(t.find(a), std::string::npos) << a << "\n" << l.texto;
        // Nothing above the issuer: no stray "." at the top.
        EXPECT_EQ(t.compare(0, 14, "RUC 80069563-1"), 0) << l.texto;
        // The address comes back with plain ampersands, so this also covers the unescaping of
        // dCarQR.
        EXPECT_EQ(l.qr, qrDe(CDC));
    }
}

// Long descriptions with the characters the font has (« » ¿ ¡ ½) and has
// not (– €), at the narrow widths: every line keeps within the paper, a
// description wraps within its column, every character shows (as itself or
// its plain form, never a blank) and no amount is split.
TEST_F(ReciboImpresso, ColunasEmTresLargurasComTodosOsCaracteres) {
    // xml is what the document carries and impressa what the paper must show. The two can differ
    // in length: "€" turns into "EUR", so the second description grows from 41 to 43 characters.
    struct Descricao {
        std::string xml, impressa;
    };
    const Descricao descricoes[] = {
        {"Café «Especial» – 500 g ¿Nuevo?", "Café «Especial» - 500 g ¿Nuevo?"},                             // 31
        {"¡Oferta! ½ kg de queso paraguayo €3 – hoy", "¡Oferta! ½ kg de queso paraguayo EUR3 - hoy"},          // 41
        {"Yerba mate «Selección» con hierbas ¿menta? ½ kg – paquete €", "Yerba mate «Selección» con hierbas ¿menta? ½ kg - paquete EUR"},   // 60
    };
    // Checks one receipt: line width, then the description put together again from its column,
    // then the amounts. coluna is the number of blanks before a continued line of the description,
    // and it differs between the two kinds of receipt.
    auto confere = [](const std::string& nome, const std::string& texto, int largura, int coluna,
                      const std::string& descricao, const std::vector<std::string>& valores) {
        SCOPED_TRACE(nome);
        std::vector<std::string> ls = linhas(texto);
        for (const std::string& l : ls) EXPECT_LE(caracteresUTF8(l), (size_t)largura) << l << "\n" << texto;
        // The description: its first words on a line, the rest in its column.
        const std::string inicio = descricao.substr(0, descricao.find(' '));
        // Finds the first line that holds the description's first word, such as "Café" or "Yerba".
        // The ASSERT that follows keeps ls[i] from being read past the end; it leaves this lambda,
        // not the test.
        size_t i = 0;
        while (i < ls.size() && ls[i].find(inicio) == std::string::npos) i++;
        ASSERT_LT(i, ls.size()) << inicio << "\n" << texto;
        std::string lido = ls[i].substr(ls[i].find(inicio));
        const std::string recuo((size_t)coluna, ' ');
        // Gathers lines until there are as many bytes as the description has. A line belongs to it
        // when it starts with exactly coluna blanks: a new item has its code there, and deeper
        // text has one more blank. compare() also rejects a line shorter than the indent, so the
        // index after it stays within the string.
        while (lido.size() < descricao.size() && i + 1 < ls.size() && ls[i + 1].compare(0, recuo.size(), recuo) == 0 &&
               ls[i + 1][recuo.size()] != ' ') {
            i++;
            lido += " " + ls[i].substr(recuo.size());   // the line broke at a blank
        }
        // Compares the start alone, because the last line gathered may go on with quantity and
        // amounts.
        EXPECT_EQ(lido.substr(0, descricao.size()), descricao) << texto;
        for (const std::string& v : valores) {
            // The amount must stand whole on one line with a blank before it. The blank matters:
            // "10.000,00" is also the tail of "110.000,00", and without it the larger amount would
            // satisfy the check for the smaller one.
            bool inteiro = false;
            for (const std::string& l : ls) inteiro = inteiro || l.find(" " + v) != std::string::npos;
            EXPECT_TRUE(inteiro) << v << "\n" << texto;
        }
    };
    for (const char* largura : {"32", "42", "48"}) {
        // Set before either receipt is printed, so the KuDE and the NFC-e of this round share the
        // width.
        define("COLUNAS_IMPRESSAO", largura);
        const int w = atoi(largura);
        for (const Descricao& d : descricoes) {
            // Width and description length, for example "32_31". The three descriptions differ in
            // length, so no two rounds write the same files.
            const std::string nome = std::string(largura) + "_" + std::to_string(caracteresUTF8(d.xml));
            DE f;
            f.condicao = CONTADO;
            // The amounts of ITENS_GS with a longer description, so TOTAIS_GS and CONTADO still
            // agree with the items.
            f.itens = item("A100", d.xml, "1", "110000", "110000") + item("B200", "Chipá", "2", "5000", "10000");
            f.totais = TOTAIS_GS;
            Lido k = imprimeDE("kude_" + nome, f.xml());
            confere("kude_" + nome, k.texto, w, 11, d.impressa, {"110.000,00", "120.000,00", "10.000,00"});
            EXPECT_EQ(k.qr, qrDe(CDC));

            // Read again in each round, since the replacement below changes the text.
            std::string nfce = dado("nfce_autorizada.xml");
            const std::string cafe = "<xProd>Café coado grande</xProd>";
            // The product name must be in the file exactly as written above: find() would
            // otherwise give npos, and replace() throws std::out_of_range on that.
            nfce.replace(nfce.find(cafe), cafe.size(), "<xProd>" + d.xml + "</xProd>");
            Lido n = imprimeNFCe("nfce_" + nome, nfce);
            // This receipt is expected with a decimal point, "5.00", where the KuDE has
            // "110.000,00", and its descriptions continue at column 15 instead of 11.
            confere("nfce_" + nome, n.texto, w, 15, d.impressa, {"5.00", "6.50", "10.00"});
            EXPECT_EQ(n.qr, "https://www.nfce.fazenda.sp.gov.br/qrcode?p=35240511222333000181650010000001231000001230"
                            "|2|1|1|0A1B2C3D4E5F");
        }
    }
}

}  // namespace
