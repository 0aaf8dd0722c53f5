// One exchange of a 60 KB EnvioPY through ComunicaKovrenaEmissaoEnvioPY with
// the cloud stand-in answering at once, against a bare PostJson of the same
// body in the same process: the difference is the library's own work
// (the body written from the parsed document with "Informacoes", the masked
// log of the document, reply reading, pairing, logging).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "config/config_empresa.h"
#include "config/estado.h"
#include "documents/documento_geral.h"
#include "foundation/documento_json.h"
#include "foundation/log.h"
#include "foundation/mascara_segredos.h"
#include "servico_nuvem.h"
#include "transmission/comunica_kovrena_json.h"
#include "transmission/envia_http_new.h"
#include "transmission/kovrena_execute_json.h"

namespace {

const char* const CNPJ = "11222333000181";
}  // namespace
// Declared between two blocks of the unnamed namespace so that EnvioPY can name it as
// ::CNPJ_BENCH. It holds the same digits as CNPJ, which ties the document to the company row
// inserted by Cenario.
const char* const CNPJ_BENCH = "11222333000181";
namespace {
// Stored as a parameter for the communicator and sent directly by postJson, so both sides carry
// the same authorization.
const char* const TOKEN = "Bearer token-de-medida-0123456789";

// The smallest document the communicator can be given: the constructor fills the inherited type,
// environment, company key and parsed JSON, and the overrides have no work of their own. Where a
// cancellation or an error receipt would be produced, it returns null.
class EnvioPY : public DocumentoGeral {
public:
    explicit EnvioPY(const std::string& texto) {
        tipoDoc = DOC_DE_ENVIOPY;
        ambienteDoc = 2;
        configuraChaveEmpresa(::CNPJ_BENCH);
        // Parsed once here, so the timed exchanges reuse the parsed value instead of paying for
        // the parse each time.
        json = new DocumentoJSON(texto.c_str());
    }
    int carregaDados(char*) override { return 0; }
    DocumentoGeral* cancela() override { return nullptr; }
    // The document stands for itself as the pending one; no second object is created.
    DocumentoGeral* pendente() override { return this; }
    DocumentoGeral* reciboErro() override { return nullptr; }
    DocumentoGeral* reciboErroInutilizacao() override { return nullptr; }
    int emite() override { return 0; }
    Relogio* dataEmissao() override { return &dataEmissaoDoc; }
};

struct Cenario {
    std::string pasta;
    std::unique_ptr<standin::ServicoNuvem> servico;
    std::string documento;
    bool ok = false;

    // Each early return leaves ok false. The order matters: the service must be up before its
    // certificate path and address can be written to the settings.
    Cenario() {
        char modelo[] = "/tmp/kovrena-bench-nuvem-json-XXXXXX";
        if (!mkdtemp(modelo)) return;
        pasta = std::string(modelo) + "/";
        servico.reset(new standin::ServicoNuvem(pasta));
        if (!servico->ativo()) return;
        ConfigEmpresaDB banco;
        banco.Inicializa();
        banco.InsereEmpresa(2, CNPJ, CNPJ, "", "", "acesso-0123456789", "parceiro-0123456789");
        geral.inicializa();
        EnviaHTTPNew::setArquivoCAPadrao(servico->arquivoCA().c_str());
        geral.config.GravaParametro("URLEmisionFW", (servico->url() + "/aemisionfw.aspx").c_str());
        // The parameter name is composed from the company and the environment: here it becomes
        // KOVRENA_AUTH.AT112223330001812, whose final 2 equals the ambienteDoc set by EnvioPY.
        geral.config.GravaParametro((std::string("KOVRENA_AUTH.AT") + CNPJ + "2").c_str(), TOKEN);
        // A fixed reply for the path configured above. Its list has one document, which is what
        // troca requires in order to report success.
        servico->http().responde(
            "POST", "/aemisionfw.aspx",
            standin::Resposta(200, "{\"Encabezado\":{\"CodMensaje\":\"100\",\"DescMensaje\":\"Lote recibido\"},"
                                   "\"ListadoDocumentos\":[{\"RetornosKovrena\":[{\"CodRetorno\":100,"
                                   "\"DescRetorno\":\"Aprobado\"}]}]}"));
        Logger.inicia();
        if (getenv("SEM_LOG")) Logger.configuraRegistro(-1);
        std::string itens;
        // The first item has no leading comma, and the loop ends once the items reach 60000 bytes,
        // so the body size hardly depends on the length of one item.
        for (int i = 0; itens.size() < 60000; i++)
            itens += std::string(i ? "," : "") + "{\"dDesProSer\":\"PRODUCTO ñ & CIA " + std::to_string(i) +
                     "\",\"dCantProSer\":1,\"dPUniProSer\":10000}";
        documento = std::string("{\"EnvioPY\":{\"dRucEm\":\"80000001\",\"Items\":[") + itens + "]}}";
        ok = true;
    }
    ~Cenario() {
        EnviaHTTPNew::setArquivoCAPadrao(nullptr);
        // Stops the service while its folder still exists; the removal comes after.
        servico.reset();
        if (!pasta.empty()) {
            std::string c = "rm -rf '" + pasta + "'";
            if (system(c.c_str()) != 0) {}
        }
    }
};

Cenario& cenario() {
    // Created by whichever benchmark calls first, then shared by the others, so the setup happens
    // once per process.
    static Cenario* c = new Cenario();
    return *c;
}

// Sorts its own copy of the samples. For the 300 passes registered below it returns index 150 of
// the sorted values, the upper of the two middle ones.
double mediana(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool troca(DocumentoGeral* d) {
    ComunicaKovrenaEmissaoEnvioPY c;
    c.insereDocumento(d);
    c.executa(false);
    // Both the status and the number of returned documents are checked, and before
    // limpaListaRetorno empties the list.
    bool ok = c.status() == 1 && c.quantidadeDocumentoRetornado() == 1;
    c.limpaListaRetorno();
    return ok;
}

bool postJson(const std::string& endereco, const std::string& corpo) {
    EnviaHTTPNew http;
    http.setTimeouts(4, 10);
    // Address and authorization are set on the object, which is why PostJson below gets null for
    // its first two arguments.
    http.setUrl(endereco.c_str(), "");
    http.setAuthorizationHeader(TOKEN);
    char* resposta = nullptr;
    int tamanho = 0;
    int rc = http.PostJson(nullptr, nullptr, corpo.c_str(), corpo.size(), &resposta, &tamanho);
    // Freed on success and failure alike; a null pointer is accepted.
    free(resposta);
    return rc == 0 && tamanho > 0;
}

// Returns wall time in microseconds. f() is evaluated before the old *ok, so a failure is
// remembered without stopping later samples.
template <class F>
double cronometra(F f, bool* ok) {
    auto a = std::chrono::steady_clock::now();
    *ok = f() && *ok;
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count();
}

void BM_TrocaEnvioPY(benchmark::State& state) {
    Cenario& c = cenario();
    if (!c.ok) {
        state.SkipWithError("stand-in indisponivel");
        return;
    }
    EnvioPY d(c.documento);
    bool ok = troca(&d);
    // A copy of the recorded requests, so corpo stays valid when the loop clears the originals.
    auto recebidas = c.servico->http().requisicoes();
    if (recebidas.empty()) {
        state.SkipWithError("nada enviado");
        return;
    }
    std::string corpo = recebidas.back().corpo;
    std::string endereco = c.servico->url() + "/aemisionfw.aspx";
    std::vector<double> troca_us, http_us;
    for (auto _ : state) {
        troca_us.push_back(cronometra([&] { return troca(&d); }, &ok));
        http_us.push_back(cronometra([&] { return postJson(endereco, corpo); }, &ok));
        // Two 60 KB requests are recorded per pass; dropping them keeps memory from growing over
        // the run. It happens outside both timed calls and does not enter the counters.
        c.servico->http().limpaRequisicoes();
    }
    if (!ok) state.SkipWithError("troca falhou");
    state.counters["troca_us"] = mediana(troca_us);
    state.counters["http_us"] = mediana(http_us);
    // How many times longer the full exchange takes: 1200 over 800 gives 1.5. A zero median gives
    // 0 instead of a division by zero.
    state.counters["razao"] = mediana(http_us) > 0 ? mediana(troca_us) / mediana(http_us) : 0;
    state.counters["corpo_bytes"] = (double)corpo.size();
}

// The parts of the library's own work on the same document.
void BM_CorpoPost(benchmark::State& state) {
    Cenario& c = cenario();
    // Gets the text alone, whereas BM_CorpoPostDoValor also passes the value already parsed;
    // comparing the two shows what having that value saves.
    for (auto _ : state) benchmark::DoNotOptimize(KovrenaExecuteJSON::corpoPost(c.documento.c_str(), true));
}

// The body as the communicator writes it: from the document's parsed value.
void BM_CorpoPostDoValor(benchmark::State& state) {
    Cenario& c = cenario();
    // Parsed before the loop, so the parse is not part of this measurement.
    DocumentoJSON d(c.documento.c_str());
    for (auto _ : state)
        benchmark::DoNotOptimize(KovrenaExecuteJSON::corpoPost(c.documento.c_str(), d.valorDoTexto(), true));
}

void BM_MascaraDocumento(benchmark::State& state) {
    Cenario& c = cenario();
    // Measures the masking of the whole document text, the step needed before it can be logged.
    for (auto _ : state) benchmark::DoNotOptimize(mascaraSegredos(c.documento.c_str()));
}

}  // namespace

BENCHMARK(BM_CorpoPost)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CorpoPostDoValor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MascaraDocumento)->Unit(benchmark::kMicrosecond);
// The count is fixed because each pass makes two network exchanges and adds one sample to each
// list; the three benchmarks above let the library choose their number of passes.
BENCHMARK(BM_TrocaEnvioPY)->Unit(benchmark::kMicrosecond)->Iterations(300);
