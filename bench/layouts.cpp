// A 40-item NFC-e with its protocol laid out through the 64-column DANFE,
// from the XML text to the ESC/POS bytes.
#include <benchmark/benchmark.h>

#include <string>

#include "printing/context_layout.h"
#include "printing/layouts/layouts.h"

namespace {

// Builds the XML text of one sale once, then in each timed pass creates a ContextLayout, hands it
// its variables and logo path, runs the 64-column layout over the text and takes the printer
// bytes. The context is local to the pass, so setting it up and destroying it count in the time,
// while building the XML does not. The variables and the logo go in before inicia, and saidaEscPos
// comes last because it reads what the layout produced.
std::string nfce40() {
    std::string itens;
    // Forty items at 10.00 give the 400.00 written as fixed text in the totals and the payment
    // below; another item count needs those amounts changed too. Product codes run from 1001 to
    // 1040.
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

void BM_NFCe64Colunas40Itens(benchmark::State& estado) {
    const std::string xml = nfce40();
    const char* vars[][2] = {{"layoutImpressaoDanfeNfce", "0"}, {"imprimeAcrescDescItens", "1"},
                             {"layoutImpressaoPosQrcode", "0"}, {"imprimeCPFDestMascarado", "0"},
                             {"naoImprimeEnderecoDest", "0"},   {"abrirGaveta", "1"}};
    for (auto _ : estado) {
        ContextLayout c;
        for (auto& v : vars) {
            VirtualVar* vv = new VirtualVar(v[0]);
            // These six are typed as int before their text value is set; modoCorte below keeps the
            // default type.
            vv->setType("int");
            vv->set(v[1]);
            c.addVar(vv);
        }
        VirtualVar* corte = new VirtualVar("modoCorte");
        corte->set("full");
        c.addVar(corte);
        c.configuraLogotipo("$BASEDIR/logotipo.bmp");
        c.inicia(lNFCe_64col, xml.c_str());
        unsigned long n = 0;
        // DoNotOptimize keeps the compiler from dropping a result that nothing else reads.
        benchmark::DoNotOptimize(c.saidaEscPos(&n));
    }
}
// Ten repetitions run, and the report shows their aggregates instead of one line per run.
BENCHMARK(BM_NFCe64Colunas40Itens)->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace
