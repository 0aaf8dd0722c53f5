// An authorised 40-item NFC-e receipt with no printer, until its PDF is on
// disk (target: median within 5 ms), and its parts: layout, whole-receipt
// render, stretch render, debug copy, PDF build, write and sync.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ambiente_bench.h"
#include "documents/documento_geral.h"
#include "foundation/arquivos.h"
#include "foundation/buffer_escrita.h"
#include "foundation/fila.h"
#include "printing/context_layout.h"
#include "printing/converte_pdf.h"
#include "printing/imprime_documento.h"
#include "printing/layouts/layouts.h"
#include "printing/virtual_var.h"

namespace {

std::string nfce40() {
    // Run from the source tree, or with KOVRENA_TEST_SOURCE naming it.
    const char* fonte = getenv("KOVRENA_TEST_SOURCE");
    std::ifstream f(std::string(fonte ? fonte : ".") + "/tests/printing/dados/nfce_autorizada.xml");
    std::stringstream s;
    s << f.rdbuf();
    std::string x = s.str();
    size_t a = x.find("<det nItem=\"1\">"), b = x.find("<total>");
    std::string det = x.substr(a, x.find("</det>", a) + 6 - a), itens;
    for (int i = 0; i < 40; i++) itens += det;
    return x.substr(0, a) + itens + x.substr(b);
}

void Recibo_NFCeAtePDF(benchmark::State& st) {
    InstalacaoBench inst;
    std::string xml = nfce40();
    ImprimeDocumento m;
    ParametrosDocumento p;
    p.impressaoRecibo = 1;
    mkdir((inst.pasta.base + "recibos").c_str(), 0700);
    mkdir((inst.pasta.base + "debug").c_str(), 0700);
    std::string pdf = inst.pasta.base + "recibos/NFCe.pdf";
    for (auto _ : st) {
        BufferEscrita b;
        m.imprimeNFCe(&xml[0], nullptr, nullptr, nullptr, &p, &b);
        ConverteImagemPDF(pdf.c_str(), 0, (const unsigned char*)b.Str(), b.Tamanho());
    }
}
BENCHMARK(Recibo_NFCeAtePDF)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// 0 layout, 1 + whole render, 2 + stretches; with the variables the
// receipt gets (without them the layout draws a quarter of its rows).
void Recibo_Partes(benchmark::State& st) {
    InstalacaoBench inst;
    std::string xml = nfce40();
    ImprimeDocumento m;
    ParametrosDocumento p;
    p.impressaoRecibo = 1;
    for (auto _ : st) {
        ContextLayout c;
        Fila vars;
        m.montaListaVariaveis(&vars, "abrirGaveta", "1");
        m.montaListaVariaveis(&vars, &p);
        while (VirtualVar* v = (VirtualVar*)vars.get())
            if (!c.addVar(v)) delete v;
        c.inicia(lNFCe_64col, xml.c_str());
        if (st.range(0) >= 1) c.geraBitmap(12);
        if (st.range(0) >= 2) c.geraBitmapsComandos(12);
        if (st.range(0) >= 1) st.counters["bytes"] = (double)c.getTamanhoBmpImage();
    }
}
BENCHMARK(Recibo_Partes)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// On the receipt's own image (the layout alone, without the receipt's
// variables, draws a quarter of its rows): 0 PDF in memory; 1 the image
// written and synced, as the PDF copy is; 2 rewritten in place, as the debug
// copy is.
void Recibo_PDFEGravacao(benchmark::State& st) {
    InstalacaoBench inst;
    std::string xml = nfce40();
    ImprimeDocumento m;
    ParametrosDocumento p;
    p.impressaoRecibo = 1;
    mkdir((inst.pasta.base + "debug").c_str(), 0700);
    BufferEscrita b;
    m.imprimeNFCe(&xml[0], nullptr, nullptr, nullptr, &p, &b);
    const unsigned char* imagem = (const unsigned char*)b.Str();
    std::string destino = inst.pasta.base + "x.bin";
    for (auto _ : st) {
        if (st.range(0) == 0) {
            std::string pdf;
            geraPDFImagem(0, imagem, b.Tamanho(), &pdf);
            benchmark::DoNotOptimize(pdf);
        } else if (st.range(0) == 1) {
            grava_dados_arquivo(destino.c_str(), imagem, (int)b.Tamanho());
        } else {
            grava_copia_depuracao(destino.c_str(), imagem, (int)b.Tamanho());
        }
    }
}
BENCHMARK(Recibo_PDFEGravacao)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
