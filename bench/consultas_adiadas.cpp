// The deferred cloud queries that run before every emission from the host.
//  - With no mark set and nothing due for any of 20 Brazilian companies, the
//    step only reads the register (once, shared by its checks) and the stored
//    validities: against one ListaEmpresas of the same register. Medians per
//    step.
//  - With every mark set and the cloud stand-in stalling each query, how long
//    the step keeps an emission export waiting (one company).
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "KovrenaFramework.h"
#include "config/config_empresa.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/ambiente.h"
#include "foundation/arquivos.h"
#include "foundation/criptografia.h"
#include "foundation/datahora.h"
#include "foundation/fila.h"
#include "service/gerenciamento.h"
#include "service/gerente_documentos.h"
#include "servico_nuvem.h"
#include "transmission/envia_http_new.h"

namespace {

const char* const ACESSO = "acesso-da-empresa-0123456789";
const char* const PARCEIRO = "parceiro-da-empresa-0123456789";
const int MARCAS[] = {GerenteDocumentos::CONSULTA_CERTIFICADO, GerenteDocumentos::CONSULTA_EMPRESA,
                      GerenteDocumentos::CONSULTA_IBPT,        GerenteDocumentos::CONSULTA_SAT,
                      GerenteDocumentos::CONSULTA_MFE,         GerenteDocumentos::CONSULTA_TABELAS};

double mediana(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class F>
double cronometraUs(F f) {
    auto a = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count();
}

std::string cnpj(int i) {
    char c[16];
    snprintf(c, sizeof c, "%014d", 11222333 + i);
    return c;
}

// The stand-in as the cloud, the library started on it and its housekeeping
// thread stopped again.
struct Nuvem {
    std::unique_ptr<standin::ServicoNuvem> servico;
    bool ok = false;
    explicit Nuvem(int empresas) {
        std::string app = diretorio_app_padrao() ? diretorio_app_padrao() : "";
        servico.reset(new standin::ServicoNuvem(app));
        if (!servico->ativo()) return;
        geral.empresa = nullptr;
        delete geral.configEmpresa;
        geral.configEmpresa = nullptr;
        ConfigEmpresaDB banco;
        banco.Inicializa();
        // Everything answered today, a certificate valid for years: nothing due.
        Relogio agora;
        agora.atual();
        std::string hoje = agora.formata(2);
        for (int i = 0; i < empresas; i++) {
            std::string c = cnpj(i);
            servico->empresa(c, ACESSO, PARCEIRO);
            banco.InsereEmpresa(2, c.c_str(), c.c_str(), "", "", ACESSO, PARCEIRO);
            Empresa* e = banco.BuscaEmpresa(c.c_str(), 2);
            if (!e) return;
            std::string validade = "2099-01-01T03:00:00-00:00|" + c;
            unsigned char* cifrado = nullptr;
            unsigned long n = 0;
            if (seguranca_criptografa_dados((unsigned char*)validade.c_str(), validade.size() + 1, &cifrado, &n) != 0)
                return;
            char* b = base64(cifrado, (long)n);
            snprintf(e->CERTIFICADOVALIDADE, sizeof e->CERTIFICADOVALIDADE, "%s", b);
            free(b);
            free(cifrado);
            snprintf(e->DATAHORACONSULTAVALIDADECERTIFICADO, sizeof e->DATAHORACONSULTAVALIDADECERTIFICADO, "%s",
                     hoje.c_str());
            snprintf(e->DATAHORACONSULTACADASTRO, sizeof e->DATAHORACONSULTACADASTRO, "%s", hoje.c_str());
            snprintf(e->DATA_EXPIRACAO_CERTIFICADO, sizeof e->DATA_EXPIRACAO_CERTIFICADO, "20990101030000");
            snprintf(e->CSCSEFAZ, sizeof e->CSCSEFAZ, "CSC-0123456789");
            e->IDTOKENCSCSEFAZ = 1;
            e->UFCODIGO = 35;
            if (!banco.AtualizaDadosConsultaCertificadoEmpresa(e) || !banco.AtualizaDadosEmpresaBR(e) ||
                !banco.AtualizaDadosPkcs12(e))
                return;
        }
        geral.config.GravaParametro("WS_ARQUIVO_CA", servico->arquivoCA().c_str());
        geral.config.GravaParametro("URLExecute", (servico->url() + "/arecepcao.aspx").c_str());
        geral.config.GravaParametro("URLConsulta", (servico->url() + "/aconsultadocumentos.aspx").c_str());
        geral.config.GravaParametro("GET_TOKEN_KOVRENA", (servico->url() + "/oauth2/framework/auth").c_str());
        KovrenaFramework_QuantidadeDocumentosPendentesErro();
        finalizaGerenciamentoDocumentos();
        ok = true;
    }
    ~Nuvem() {
        finalizaGerenciamentoDocumentos();
        EnviaHTTPNew::setArquivoCAPadrao(nullptr);
        servico.reset();
        geral.empresa = nullptr;
        delete geral.configEmpresa;
        geral.configEmpresa = nullptr;
    }
};

void BM_PassoAdiadoSemNadaDevido(benchmark::State& state) {
    Nuvem nuvem(20);
    if (!nuvem.ok) {
        state.SkipWithError("cenario indisponivel");
        return;
    }
    for (int b : MARCAS) gerente.resetConsultasPendentes(b);
    std::vector<double> passo, lista;
    size_t antes = nuvem.servico->http().quantidade();
    bool ok = true;
    for (auto _ : state) {
        passo.push_back(cronometraUs([] { verificaEfetuaConsultasKovrena(); }));
        lista.push_back(cronometraUs([&] {
            ConfigEmpresaDB banco;
            if (Fila::length(banco.ListaEmpresas()) != 20) ok = false;
        }));
    }
    if (nuvem.servico->http().quantidade() != antes) state.SkipWithError("uma consulta foi feita");
    if (!ok) state.SkipWithError("ListaEmpresas falhou");
    state.counters["passo_us"] = mediana(passo);
    state.counters["lista_empresas_us"] = mediana(lista);
    state.counters["razao"] = mediana(lista) > 0 ? mediana(passo) / mediana(lista) : 0;
}
BENCHMARK(BM_PassoAdiadoSemNadaDevido)->Unit(benchmark::kMicrosecond)->Iterations(200);

// Arg: how long the stand-in holds each query before answering (ms).
void BM_EmissaoComConsultasParadas(benchmark::State& state) {
    Nuvem nuvem(1);
    if (!nuvem.ok) {
        state.SkipWithError("cenario indisponivel");
        return;
    }
    const int atraso = (int)state.range(0);
    nuvem.servico->manipulaSoap([atraso](const standin::EnvioSoap& e) {
        standin::RespostaSoap r = standin::RespostaSoap::codigo(100, "Consulta realizada");
        if (e.caminho.find("consulta") != std::string::npos) r.atraso(atraso);
        return r;
    });
    std::string descarte = "<DescartarDocumento><CNPJ_emit>" + cnpj(0) +
                           "</CNPJ_emit><tpAmb>2</tpAmb><serie>1</serie><nNF>7</nNF></DescartarDocumento>";
    std::vector<double> emissao, passo;
    for (auto _ : state) {
        for (int b : MARCAS) gerente.setConsultasPendentes(b);
        emissao.push_back(cronometraUs([&] { KovrenaFramework_EmiteDocumento(&descarte[0], nullptr); }));
        for (int b : MARCAS) gerente.setConsultasPendentes(b);
        passo.push_back(cronometraUs([] { verificaEfetuaConsultasKovrena(); }));
    }
    state.counters["emissao_ms"] = mediana(emissao) / 1000;
    state.counters["passo_adiado_ms"] = mediana(passo) / 1000;
    state.counters["consultas"] = (double)nuvem.servico->enviosSoap().size() / (double)state.iterations();
}
BENCHMARK(BM_EmissaoComConsultasParadas)->Arg(0)->Arg(3000)->Arg(30000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
