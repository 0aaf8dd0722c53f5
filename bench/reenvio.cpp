// One resend pass of 30 pending documents to the cloud stand-in (the 2 s
// pause after each send taken out through the sleep seam) against 30 bare
// PostSoap calls of the same envelope in the same process: the difference is
// the pass's own work (gathering and reading the store, building each
// document, the envelope and digest, reading the reply, removing the file,
// logging). Medians per pass.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "KovrenaFramework.h"
#include "ambiente_bench.h"
#include "config/config_empresa.h"
#include "config/estado.h"
#include "foundation/ambiente.h"
#include "foundation/arquivos.h"
#include "service/gerenciamento.h"
#include "service/gerente_documentos.h"
#include "servico_nuvem.h"
#include "transmission/envia_http_new.h"

namespace {

const char* const CNPJ = "11222333000181";
const char* const ACESSO = "acesso-da-empresa-0123456789";
const char* const PARCEIRO = "parceiro-da-empresa-0123456789";
const int DOCUMENTOS = 30;

// The bench's folders, with sleeps that return at once (counted).
class AmbienteSemPausa : public Ambiente {
public:
    explicit AmbienteSemPausa(const std::string& app) : dir(app) {}
    void dorme(unsigned long ms) override { dormido += ms; }
    const char* diretorioAplicacao() override { return dir.c_str(); }
    // Total milliseconds asked for since construction, start-up included. It is atomic because
    // sleeps may be requested from more than one thread.
    std::atomic<unsigned long> dormido{0};

private:
    std::string dir;
};

// Takes a copy, so sorting leaves the caller's order alone. With 15 values it returns index 7, the
// eighth; with an even count, the upper of the two middle values. An empty list gives 0.
double mediana(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Uses the steady clock, so a change of the system time during the call cannot distort the result.
template <class F>
double cronometraMs(F f) {
    auto a = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
}

void BM_PassagemDe30Pendentes(benchmark::State& state) {
    // The null check is needed because a std::string cannot be built from a null pointer.
    std::string app = diretorio_app_padrao() ? diretorio_app_padrao() : "";
    AmbienteSemPausa ambiente(app);
    // The previous Ambiente is kept and put back on both ways out, since the new one is a local
    // object.
    Ambiente* anterior = defineAmbiente(&ambiente);
    // Held by pointer so that it can be destroyed at a chosen point of the teardown below.
    std::unique_ptr<standin::ServicoNuvem> servico(new standin::ServicoNuvem(app));
    if (!servico->ativo()) {
        defineAmbiente(anterior);
        state.SkipWithError("stand-in indisponivel");
        return;
    }
    servico->empresa(CNPJ, ACESSO, PARCEIRO);
    ConfigEmpresaDB banco;
    banco.Inicializa();
    banco.InsereEmpresa(2, CNPJ, CNPJ, "", "", ACESSO, PARCEIRO);
    geral.config.GravaParametro("WS_ARQUIVO_CA", servico->arquivoCA().c_str());
    geral.config.GravaParametro("URLExecute", (servico->url() + "/arecepcao.aspx").c_str());
    geral.config.GravaParametro("URLConsulta", (servico->url() + "/aconsultadocumentos.aspx").c_str());
    geral.config.GravaParametro("GET_TOKEN_KOVRENA", (servico->url() + "/oauth2/framework/auth").c_str());
    // Start-up configures the store; its housekeeping thread is stopped again.
    KovrenaFramework_QuantidadeDocumentosPendentesErro();
    finalizaGerenciamentoDocumentos();
    // The names are joined without a separator, so the base folder must end in one.
    std::string pasta = std::string(diretorio_base_padrao() ? diretorio_base_padrao() : "") + "DocPendentes/";

    std::vector<double> passagem, http;
    bool ok = true;
    int serie = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < DOCUMENTOS; i++) {
            // The pass number in the name keeps files of different passes apart. The stream closes
            // at the end of each turn, so every file is complete before the pass reads the folder.
            std::ofstream f(pasta + "b" + std::to_string(serie) + "_" + std::to_string(i) + ".xml");
            // Numbers do not overlap between passes, as 30 is below 100: in pass 2, document 5
            // gets nNF 205.
            f << "<Documento><DescartarDocumento><CNPJ_emit>" << CNPJ
              << "</CNPJ_emit><tpAmb>2</tpAmb><serie>1</serie><nNF>" << serie * 100 + i
              << "</nNF></DescartarDocumento></Documento><Parametros></Parametros>";
        }
        serie++;
        // Clears the captured sends, so that the count after the pass covers this pass alone.
        servico->limpaEnviosSoap();
        state.ResumeTiming();

        int entregues = 0;
        passagem.push_back(cronometraMs([&] { entregues = gerente.processaPendentes(0); }));

        state.PauseTiming();
        std::vector<standin::EnvioSoap> envios = servico->enviosSoap();
        // The count returned by the pass and the count received by the service must both be 30. A
        // failure in one pass stays in ok to the end.
        if (entregues != DOCUMENTOS || envios.size() != (size_t)DOCUMENTOS) ok = false;
        std::string envelope = envios.empty() ? std::string() : envios.back().corpo;
        std::string endereco = servico->url() + "/arecepcao.aspx";
        // The benchmark's timer is paused here, so its own time covers the pass alone; this part
        // is measured by cronometraMs.
        http.push_back(cronometraMs([&] {
            for (int i = 0; i < DOCUMENTOS; i++) {
                EnviaHTTPNew cliente;
                cliente.setTimeouts(4, 10);
                // Starts at null so that free is valid even if no reply is stored.
                char* resposta = nullptr;
                int tamanho = 0;
                if (cliente.PostSoap(endereco.c_str(), nullptr, envelope.c_str(), envelope.size(), &resposta,
                                     &tamanho) != 0)
                    ok = false;
                free(resposta);
            }
        }));
        // The next iteration begins with PauseTiming, which expects a running timer.
        state.ResumeTiming();
    }
    if (!ok) state.SkipWithError("passagem ou envio falhou");
    state.counters["passagem_ms"] = mediana(passagem);
    state.counters["http_30_ms"] = mediana(http);
    // A zero HTTP median would make the division meaningless, so the ratio is then 0. A pass of 60
    // ms against 40 ms gives 1.5.
    state.counters["razao"] = mediana(http) > 0 ? mediana(passagem) / mediana(http) : 0;
    state.counters["logins"] = (double)servico->logins().size();
    state.counters["pausa_evitada_ms"] = (double)ambiente.dormido.load() / (double)state.iterations();

    // The order matters: the library stops while the service and the Ambiente still exist, then
    // the service is destroyed, and the previous Ambiente returns before the local one ends.
    finalizaGerenciamentoDocumentos();
    EnviaHTTPNew::setArquivoCAPadrao(nullptr);
    servico.reset();
    defineAmbiente(anterior);
}

}  // namespace

// The fixed count gives 15 values per median and 450 documents sent each way.
BENCHMARK(BM_PassagemDe30Pendentes)->Unit(benchmark::kMillisecond)->Iterations(15);
