// The NF-e/NFC-e builder's pipeline for a 50-item NFC-e given as NF-e 4.00:
// whole, without the number commit, the number reservation and commit alone,
// and the schema check alone (on the input and on the built document).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <libxml/tree.h>

#include <string>

#include "ambiente_bench.h"
#include "config/config_empresa.h"
#include "config/configura.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/criptografia.h"
#include "foundation/documento_xml.h"
#include "foundation/xml_esquemas.h"
#include "ledger/controle_sequencial.h"
#include "nfe/nfce.h"

namespace {

// Times the building of an NFC-e and some of its steps apart, each benchmark setting up its own
// temporary installation. Where a document is built, a Cenario registers the company and points
// the shared geral.empresa at its own Empresa, which must stay alive as long as the builder runs.
// A build goes through entradaDados, novoDocumento and documentoNFCe in that order. The two
// pipeline benchmarks share constroi and differ in the AUTO_INCREMENTA parameter, so the gap
// between them shows the cost of the number commit.
const char* const CNPJ = "11222333000181";

std::string nfce50() { return nfce50Itens(false); }

// A registered company with a valid certificate, made the current one.
struct Cenario {
    // Registration may fail without stopping the constructor; callers have to test ok before
    // building.
    Cenario() {
        ok = registraEmpresaNFCe();
        snprintf(empresa.CNPJ, sizeof(empresa.CNPJ), "%s", CNPJ);
        snprintf(empresa.URLQRCODE, sizeof(empresa.URLQRCODE), "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode");
        snprintf(empresa.URLCONSCHAVE, sizeof(empresa.URLCONSCHAVE), "https://www.homologacao.nfce.fazenda.sp.gov.br/c");
        snprintf(empresa.CSCSEFAZ, sizeof(empresa.CSCSEFAZ), "CSC");
        snprintf(empresa.DATA_VIGENCIA_QRV3, sizeof(empresa.DATA_VIGENCIA_QRV3), "21001231");
        empresa.IDTOKENCSCSEFAZ = 1;
        // The global now points into this object, so a Cenario must outlive every build that uses
        // it.
        geral.empresa = &empresa;
    }
    // Clears the global before the member it points to is destroyed, leaving no dangling pointer
    // for the next benchmark.
    ~Cenario() { geral.empresa = nullptr; }
    Empresa empresa;
    bool ok = false;
};

void constroi(benchmark::State& state, bool numerar) {
    // Declared before cenario, so it is destroyed after it and the folders outlast the company.
    InstalacaoBench instalacao;
    Cenario cenario;
    if (!instalacao.pasta.ok() || !cenario.ok) {
        state.SkipWithError("preparo");
        return;
    }
    // Set before the first pass; with numerar true the parameter is left as the installation has
    // it.
    if (!numerar) geral.configuracao->GravaParametro("AUTO_INCREMENTA", "0");
    const std::string xml = nfce50();
    bool falhou = false;
    for (auto _ : state) {
        NFCe nf(1);
        // entradaDados takes a writable buffer, so each pass gets a new copy and xml stays intact
        // for the next one. The copy is part of the measured time.
        std::string copia = xml;
        nf.entradaDados(&copia[0]);
        nf.novoDocumento();
        // A null result means the build failed. The flag is reported after the loop, so one failed
        // pass marks the whole run as an error.
        if (!nf.documentoNFCe(1)) falhou = true;
    }
    if (falhou) state.SkipWithError("build falhou");
}

void BM_PipelineNFCe50(benchmark::State& state) { constroi(state, true); }
void BM_PipelineNFCe50SemNumeracao(benchmark::State& state) { constroi(state, false); }

void BM_ReservaEConfirmaNumero(benchmark::State& state) {
    InstalacaoBench instalacao;
    ControleSequencialNFCe controle;
    // A writable array, since the CNPJ constant cannot be passed as a plain char*.
    char cnpj[] = "11222333000181";
    bool falhou = false;
    for (auto _ : state) {
        if (!numeraUmaVez(controle, cnpj)) falhou = true;
    }
    if (falhou) state.SkipWithError("numeracao falhou");
}

void BM_ValidacaoEsquemaNFCe50(benchmark::State& state) {
    InstalacaoBench instalacao;
    std::string xml = nfce50();
    // Parsed once outside the loop, which leaves the schema check alone in the time.
    DocumentoXML d(xml.c_str());
    for (auto _ : state) benchmark::DoNotOptimize(is_valid(d.docXML(), "nfe_v4.00.xsd"));
}

// The builder's schema step on the built 50-item NFC-e: its own tree, the
// signature skeleton put in and taken out, the schema compiled once.
void BM_VerificacaoEsquemaConstruida50(benchmark::State& state) {
    InstalacaoBench instalacao;
    Cenario cenario;
    if (!instalacao.pasta.ok() || !cenario.ok) {
        state.SkipWithError("preparo");
        return;
    }
    // The single build below is preparation, so it runs with the number commit turned off.
    geral.configuracao->GravaParametro("AUTO_INCREMENTA", "0");
    std::string xml = nfce50();
    NFCe nf(1);
    nf.entradaDados(&xml[0]);
    nf.novoDocumento();
    DocumentoXML* d = nf.documentoNFCe(1);
    if (!d) {
        state.SkipWithError(nf.mensagemErro());
        return;
    }
    std::string erro;
    bool aceito = true;
    // The call stands to the left of &&, so it runs in every pass even after a refusal; the other
    // way round, a false aceito would skip the work being timed.
    for (auto _ : state) aceito = nfe_xml::esquemaAceito(d->docXML(), "nfe_v4.00.xsd", true, &erro) && aceito;
    if (!aceito) state.SkipWithError(erro.c_str());
}

}  // namespace

// Each repetition calls the benchmark function again, so the installation and the company are
// prepared anew, outside the timed loop.
BENCHMARK(BM_PipelineNFCe50)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PipelineNFCe50SemNumeracao)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReservaEConfirmaNumero)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ValidacaoEsquemaNFCe50)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_VerificacaoEsquemaConstruida50)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
