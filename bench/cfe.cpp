// NF-e/NFC-e to the SAT sale input and a SAT CF-e to NFC-e, for 50 and 500
// items: each item is visited once, so ten times the items should cost about
// ten times as much (the target is within 15x).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "ambiente_bench.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "nfe/nfce.h"

namespace {

std::string nfce(int itens) {
    std::string d;
    for (int i = 1; i <= itens; i++) {
        d += "<det nItem=\"" + std::to_string(i) + "\"><prod><cProd>" + std::to_string(i) +
             "</cProd><cEAN>SEM GTIN</cEAN><xProd>Produto</xProd><NCM>22021000</NCM><CFOP>5102</CFOP><uCom>UN</uCom>"
             "<qCom>1.0000</qCom><vUnCom>10.00</vUnCom><vProd>10.00</vProd><vDesc>0.10</vDesc></prod><imposto>"
             "<vTotTrib>1.00</vTotTrib><ICMS><ICMS00><orig>0</orig><CST>00</CST><pICMS>18.00</pICMS></ICMS00></ICMS>"
             "<PIS><PISAliq><CST>01</CST><vBC>10.00</vBC><pPIS>1.65</pPIS></PISAliq></PIS><COFINS><COFINSAliq><CST>01"
             "</CST><vBC>10.00</vBC><pCOFINS>7.60</pCOFINS></COFINSAliq></COFINS></imposto></det>";
    }
    return "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe versao=\"4.00\" Id=\"NFe\"><ide><cUF>35</cUF>"
           "<mod>65</mod><serie>1</serie><nNF>1</nNF><tpAmb>2</tpAmb></ide><emit><CNPJ>11222333000181</CNPJ>"
           "<IE>111111111111</IE></emit>" + d +
           "<total><ICMSTot><vTotTrib>50.00</vTotTrib></ICMSTot></total><pag><detPag><tPag>01</tPag><vPag>1.00</vPag>"
           "</detPag></pag></infNFe></NFe>";
}

std::string cfe(int itens) {
    std::string d;
    for (int i = 1; i <= itens; i++) {
        d += "<det nItem=\"" + std::to_string(i) + "\"><prod><cProd>" + std::to_string(i) +
             "</cProd><xProd>Item</xProd><CFOP>5102</CFOP><uCom>UN</uCom><qCom>1.5000</qCom><vUnCom>1.250</vUnCom>"
             "<indRegra>A</indRegra><vDesc>0.10</vDesc></prod><imposto><ICMS><ICMSSN102><Orig>0</Orig><CSOSN>102"
             "</CSOSN></ICMSSN102></ICMS><PIS><PISNT><CST>07</CST></PISNT></PIS><COFINS><COFINSNT><CST>07</CST>"
             "</COFINSNT></COFINS></imposto></det>";
    }
    return "<CFe><infCFe versaoDadosEnt=\"0.07\"><ide><CNPJ>16716114000172</CNPJ><signAC>SH</signAC>"
           "<numeroCaixa>001</numeroCaixa><tpAmb>2</tpAmb></ide><emit><CNPJ>11222333000181</CNPJ>"
           "<IE>111111111111</IE></emit><dest/>" + d +
           "<total/><pgto><MP><cMP>01</cMP><vMP>1.00</vMP></MP></pgto></infCFe></CFe>";
}

struct Empresa1 {
    Empresa1() {
        snprintf(e.CNPJ, sizeof e.CNPJ, "11222333000181");
        e.AMBIENTE = 1;
        snprintf(e.SAT_SWHOUSECNPJ, sizeof e.SAT_SWHOUSECNPJ, "16716114000172");
        snprintf(e.SAT_SWHOUSEASSINATURA, sizeof e.SAT_SWHOUSEASSINATURA, "SH");
        geral.empresa = &e;
    }
    ~Empresa1() { geral.empresa = nullptr; }
    Empresa e;
};

void BM_ConverteNFCeSAT(benchmark::State& state) {
    InstalacaoBench instalacao;
    Empresa1 empresa;
    std::string xml = nfce((int)state.range(0));
    NFCe nf(1);
    nf.entradaDados(&xml[0]);
    for (auto _ : state) {
        char* r = nf.converteNFCeSAT();
        if (!r) {
            state.SkipWithError("conversao falhou");
            break;
        }
        free(r);
    }
}

void BM_ConverteCFeNFCe(benchmark::State& state) {
    InstalacaoBench instalacao;
    Empresa1 empresa;
    const std::string xml = cfe((int)state.range(0));
    for (auto _ : state) {
        NFCe nf(1);
        std::string copia = xml;
        nf.entradaDados(&copia[0]);
        if (nf.tipoEntradaDados() != 1) {
            state.SkipWithError("conversao falhou");
            break;
        }
    }
}

}  // namespace

BENCHMARK(BM_ConverteNFCeSAT)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ConverteCFeNFCe)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
