// A 40-item NFC-e through the 64-column DANFE: its ESC/POS bytes rendered by
// the virtual printer into the receipt bitmap, and the bitmap into the PDF
// copy. All of it, and each step apart (render, PDF build, file write).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <string>

#include "ambiente_bench.h"
#include "printing/context_layout.h"
#include "printing/converte_pdf.h"
#include "printing/layouts/layouts.h"

namespace {

// The amounts are fixed text, not sums: 40 items of 1.0000 x 10.00 make the 400.00 repeated in
// vProd, vNF and vPag below. Changing the item count means changing those three by hand to keep
// the document consistent.
std::string nfce40() {
    std::string itens;
    for (int i = 1; i <= 40; i++) {
        itens += "<det nItem=\"" + std::to_string(i) + "\"><prod><cProd>" + std::to_string(1000 + i) +
                 "</cProd><xProd>Produto de teste número " + std::to_string(i) +
                 "</xProd><uCom>UN</uCom><qCom>1.0000</qCom><vUnCom>10.00</vUnCom><vProd>10.00</vProd></prod></det>";
    }
    return "<nfeProc versao=\"4.00\"><NFe><infNFe versao=\"4.00\" Id=\"NFe35240511222333000181650010000001231000001230\">"
           "<ide><cUF>35</cUF><serie>1</serie><nNF>123</nNF><dhEmi>2024-05-17T10:20:30-03:00</dhEmi>"
           "<tpEmis>1</tpEmis><tpAmb>2</tpAmb></ide><emit><CNPJ>11222333000181</CNPJ><xNome>Padaria São João</xNome>"
           "<enderEmit><xLgr>Rua das Flores</xLgr><nro>100</nro><xBairro>Centro</xBairro><xMun>São Paulo</xMun>"
           "<UF>SP</UF></enderEmit><IE>111222333444</IE></emit><dest><CPF>12345678909</CPF><xNome>José</xNome></dest>" +
           itens +
           "<total><ICMSTot><vProd>400.00</vProd><vDesc>0.00</vDesc><vNF>400.00</vNF></ICMSTot></total>"
           "<pag><detPag><tPag>01</tPag><vPag>400.00</vPag></detPag><vTroco>0.00</vTroco></pag></infNFe>"
           "<infNFeSupl><qrCode>https://www.nfce.fazenda.sp.gov.br/qrcode?p=35240511222333000181650010000001231000001230"
           "|2|2|1|0A1B2C3D4E5F</qrCode><urlChave>https://www.nfce.fazenda.sp.gov.br/consulta</urlChave></infNFeSupl>"
           "</NFe><protNFe><infProt><dhRecbto>2024-05-17T10:20:35-03:00</dhRecbto><nProt>135240000012345</nProt>"
           "</infProt></protNFe></nfeProc>";
}

// The receipt's ESC/POS bytes, laid out once.
const std::string& escpos() {
    // A function-local static, so the layout runs on the first call and later callers share the
    // same bytes. The benchmarks call this before their timed loop, which keeps the layout's cost
    // out of their figures.
    static const std::string s = [] {
        const std::string xml = nfce40();
        ContextLayout c;
        const char* vars[][2] = {{"layoutImpressaoDanfeNfce", "0"}, {"imprimeAcrescDescItens", "1"},
                                 {"layoutImpressaoPosQrcode", "0"}, {"imprimeCPFDestMascarado", "0"},
                                 {"naoImprimeEnderecoDest", "0"},   {"abrirGaveta", "1"}};
        for (auto& v : vars) {
            VirtualVar* vv = new VirtualVar(v[0]);
            vv->setType("int");
            vv->set(v[1]);
            c.addVar(vv);
        }
        c.configuraLogotipo("$BASEDIR/logotipo.bmp");
        c.inicia(lNFCe_64col, xml.c_str());
        unsigned long n = 0;
        unsigned char* b = c.saidaEscPos(&n);
        // The bytes are copied with their explicit length while c is still alive, since ESC/POS
        // data may contain zero bytes. A null result becomes an empty string.
        return b ? std::string((const char*)b, n) : std::string();
    }();
    return s;
}

// Renders in a new context, so nothing carries over from the layout or from an earlier call. The
// stream has to be inserted before geraBitmap, and the bitmap is copied out before c is destroyed;
// the timings that call this include that setup and copy.
std::string bitmap(const std::string& bytes) {
    ContextLayout c;
    c.insere((const unsigned char*)bytes.data(), bytes.size());
    c.geraBitmap(12);
    return std::string((const char*)c.getBufferBitmap(), c.getTamanhoBmpImage());
}

void BM_NFCe40ItensBitmapEPDF(benchmark::State& estado) {
    const std::string& bytes = escpos();
    for (auto _ : estado) {
        std::string bmp = bitmap(bytes);
        // Starts empty in each iteration, so the cost of growing the output is counted every time.
        std::string pdf;
        geraPDFImagem(0, (const unsigned char*)bmp.data(), bmp.size(), &pdf);
        benchmark::DoNotOptimize(pdf.data());
    }
}
BENCHMARK(BM_NFCe40ItensBitmapEPDF)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

void BM_NFCe40ItensSoBitmap(benchmark::State& estado) {
    const std::string& bytes = escpos();
    for (auto _ : estado) benchmark::DoNotOptimize(bitmap(bytes).size());
}
BENCHMARK(BM_NFCe40ItensSoBitmap)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

void BM_NFCe40ItensSoPDF(benchmark::State& estado) {
    // Rendered ahead of the loop, leaving just the in-memory PDF build to be timed. The library
    // reruns this function for each repetition, so the bitmap is rendered again then, but the
    // ESC/POS bytes are not.
    const std::string bmp = bitmap(escpos());
    for (auto _ : estado) {
        std::string pdf;
        geraPDFImagem(0, (const unsigned char*)bmp.data(), bmp.size(), &pdf);
        benchmark::DoNotOptimize(pdf.data());
    }
}
BENCHMARK(BM_NFCe40ItensSoPDF)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

void BM_NFCe40ItensGravaPDF(benchmark::State& estado) {
    InstalacaoBench instalacao;
    // Joined without a separator, so this relies on base ending in a slash. mkdir creates one
    // level only, so base must already exist.
    std::string pasta = instalacao.pasta.base + "recibos";
    mkdir(pasta.c_str(), 0700);
    std::string caminho = pasta + "/NFCe123.pdf";
    const std::string bmp = bitmap(escpos());
    // The call takes the bitmap, not a finished PDF, so the conversion is timed along with the
    // write; compare with BM_NFCe40ItensSoPDF to estimate the file's share. All iterations use the
    // same path, so after the first one the file is normally already there.
    for (auto _ : estado)
        benchmark::DoNotOptimize(
            ConverteImagemPDF(caminho.c_str(), 0, (const unsigned char*)bmp.data(), bmp.size()));
}
BENCHMARK(BM_NFCe40ItensGravaPDF)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace
