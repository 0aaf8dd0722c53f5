// The tax steps: an IBPT lookup per item against tables of 1,000, 15,000
// and 100,000 rows, the load of a 15,000-row table, and the tax-reform group
// writers over documents of 50 and 500 items.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "ambiente_bench.h"
#include "config/tabela_ibpt.h"
#include "foundation/arquivos.h"
#include "foundation/documento_xml.h"
#include "nfe/tributos_rtc.h"

namespace {

// Writes linhas rows whose codes rise by one from 10000000, so they are unique and already in
// order; 1,000 rows end at 10000999.
void escreveTabela(int linhas) {
    std::string t =
        "codigo;ex;tipo;descricao;nacionalfederal;importadosfederal;estadual;municipal;vigenciainicio;vigenciafim;"
        "chave;versao;fonte\r\n";
    for (int i = 0; i < linhas; i++)
        t += std::to_string(10000000 + i) + ";;0;;4.20;6.00;18.00;0.00;01/01/2025;31/12/2025;;;IBPT\r\n";
    grava_dados_arquivo("$BASEDIR/tabelaibptuf35.cfg", t.data(), (int)t.size());
}

void BM_PesquisaNCM(benchmark::State& state) {
    InstalacaoBench instalacao;
    int linhas = (int)state.range(0);
    escreveTabela(linhas);
    TabelaIBPT tabela(1, "35", nullptr, nullptr, nullptr);
    tabela.CarregaTabela();
    // Without this check a failed load could be timed as very fast searches of an empty table.
    if (!tabela.getTabelaCarregada()) {
        state.SkipWithError("tabela");
        return;
    }
    // Codes spread over the whole table, and one absent with an EX (two searches).
    std::string codigos[8];
    // With 1,000 rows the offsets are 0, 166, 333, 499, 666, 832 and 999, so the first and last
    // rows are both searched. Multiplying before dividing keeps the spread even, and at 100,000
    // rows the largest product, 599,994, still fits an int.
    for (int i = 0; i < 7; i++) codigos[i] = std::to_string(10000000 + (linhas - 1) * i / 6);
    // Above the highest code of the largest table, 10099999, so it is absent at each size.
    codigos[7] = "99999999";
    int i = 0;
    for (auto _ : state) {
        RegistroAliqNCM_ r = tabela.pesquisaTabelaIBPT(codigos[i].c_str(), i == 7 ? "01" : "", "35");
        benchmark::DoNotOptimize(r);
        // The reported time is a mean over seven codes present and one absent.
        i = (i + 1) % 8;
    }
}
BENCHMARK(BM_PesquisaNCM)->Arg(1000)->Arg(15000)->Arg(100000);

void BM_CarregaTabela15000(benchmark::State& state) {
    InstalacaoBench instalacao;
    escreveTabela(15000);
    for (auto _ : state) {
        // Built inside the loop so that each pass loads into a new object; its construction and
        // destruction are timed too, but writing the file is not.
        TabelaIBPT tabela(1, "35", nullptr, nullptr, nullptr);
        tabela.CarregaTabela();
        benchmark::DoNotOptimize(tabela.getTabelaCarregada());
    }
}
BENCHMARK(BM_CarregaTabela15000)->Unit(benchmark::kMillisecond);

std::string documento(int itens) {
    std::string d = "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe>";
    for (int i = 1; i <= itens; i++)
        d += "<det nItem=\"" + std::to_string(i) +
             "\"><prod><vProd>10.00</vProd></prod><imposto><IS><CSTIS>000</CSTIS><cClassTribIS>000001</cClassTribIS>"
             "</IS><IBSCBS><CST>000</CST><cClassTrib>000001</cClassTrib></IBSCBS></imposto></det>";
    return d + "<total><ICMSTot><vNF>1.00</vNF></ICMSTot></total></infNFe></NFe>";
}

// The same calculated item is repeated itens times, one for each det that documento writes. The
// caller only reads the result, so one reply serves the whole run.
nlohmann::json resposta(int itens) {
    nlohmann::json item = nlohmann::json::parse(
        "{\"tribCalc\":{\"IS\":{\"CSTIS\":\"000\",\"cClassTribIS\":\"000001\",\"vBCIS\":\"10.00\",\"pIS\":\"1.0000\","
        "\"pISEspec\":\"0.0000\",\"uTrib\":\"UN\",\"qTrib\":\"1.0000\",\"vIS\":\"0.10\"},\"IBSCBS\":{\"gIBSCBS\":{"
        "\"vBC\":\"10.00\",\"gIBSUF\":{\"pIBSUF\":\"0.1000\",\"vIBSUF\":\"0.01\"},\"gIBSMun\":{\"pIBSMun\":\"0.0000\","
        "\"vIBSMun\":\"0.00\"},\"vIBS\":\"0.01\",\"gCBS\":{\"pCBS\":\"0.9000\",\"vCBS\":\"0.09\"}}}}}");
    nlohmann::json r;
    r["objetos"] = nlohmann::json::array();
    for (int i = 0; i < itens; i++) r["objetos"].push_back(item);
    r["total"] = nlohmann::json::parse(
        "{\"tribCalc\":{\"ISTot\":{\"vIS\":\"1\"},\"IBSCBSTot\":{\"gIBS\":{\"gIBSUF\":{\"vDif\":\"0\",\"vDevTrib\":\"0\","
        "\"vIBSUF\":\"0\"},\"gIBSMun\":{\"vDif\":\"0\",\"vDevTrib\":\"0\",\"vIBSMun\":\"0\"},\"vIBS\":\"0\",\"vCredPres\":"
        "\"0\",\"vCredPresCondSus\":\"0\"},\"gCBS\":{\"vDif\":\"0\",\"vDevTrib\":\"0\",\"vCBS\":\"0\",\"vCredPres\":\"0\","
        "\"vCredPresCondSus\":\"0\"}}}}");
    return r;
}

void BM_EscritoresRTC(benchmark::State& state) {
    int itens = (int)state.range(0);
    const std::string xml = documento(itens);
    const nlohmann::json r = resposta(itens);
    for (auto _ : state) {
        // The writers add to the tree, so each iteration needs a newly parsed document. Parsing is
        // kept out of the timing, but d is destroyed at the end of the loop body, with the clock
        // running.
        state.PauseTiming();
        DocumentoXML d(xml.c_str());
        state.ResumeTiming();
        // The item writer gets soma by address and the totals writer takes it afterwards, so it
        // restarts at zero for each document and the totals come last.
        bignum soma(0);
        int posicao = 0;
        for (xmlNodePtr det = d.xpathNodo("//*[local-name()='det']"); det; det = det->next, posicao++) {
            MontaGrupoItemIS(r, det, posicao);
            MontaGrupoItemIBSCBS(r, det, posicao, &soma);
        }
        xmlNodePtr total = d.xpathNodo("//*[local-name()='total']");
        MontaGrupoTotalIS(r, total);
        MontaGrupoTotalIBSCBS(r, total, soma);
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_EscritoresRTC)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);

}  // namespace
