#ifndef KOVRENA_BENCH_EMISSAO_BENCH_H
#define KOVRENA_BENCH_EMISSAO_BENCH_H

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "KovrenaFramework.h"
#include "ambiente_bench.h"
#include "config/config_empresa.h"
#include "config/estado.h"
#include "foundation/criptografia.h"
#include "foundation/log.h"
#include "service/gerenciamento.h"
#include "servico_nuvem.h"
#include "transmission/envia_http_new.h"

// What the emission benchmarks share: the company the cloud stand-in knows,
// the 50-item Envio they send, and the process's descriptors and memory.
extern const char* const CNPJ;
extern const char* const ACESSO;
extern const char* const PARCEIRO;

// The 50-item NFC-e in the service's input layout.
std::string envio50();

// One emission of envio through KovrenaFramework_EmiteDocumento, its
// receipt not printed (printing has benchmarks of its own); true when
// authorised.
bool emiteAutorizada(const std::string& envio);

// The company as the cloud's company answers leave it.
bool semeiaEmpresa();

// Descriptors open in this process.
int descritoresAbertos();

// Resident memory of process pid (0: this one), in KiB; 0 when unreadable.
double rssKiB(pid_t pid = 0);
// What this process's heap has handed out and not taken back, in KiB: the
// allocator's retained free memory left out.
double heapEmUsoKiB();

// The library started afresh and pointed at the cloud stand-in at url (its
// authority in arquivoCA), which knows the company: false, with the
// benchmark marked skipped, when a step failed.
bool apontaParaServico(const std::string& url, const std::string& arquivoCA, benchmark::State& state);

// The cloud stand-in of the emission benchmarks: it knows the company and
// authorises at once, with the receipt the service gives (the processed
// document, which the library decodes and reads as part of the emission).
inline void preparaServico(standin::ServicoNuvem& servico) {
    servico.empresa(CNPJ, ACESSO, PARCEIRO);
    servico.manipulaSoap(standin::autorizaComProcessado);
}

// The library started afresh in a bench folder, set up against a cloud
// stand-in of this process (preparaServico); nullptr, with the benchmark
// marked skipped, when any step failed. Inline: only the emission
// benchmarks, which link the stand-ins, include this header.
inline std::unique_ptr<standin::ServicoNuvem> preparaEmissao(InstalacaoBench& inst, benchmark::State& state) {
    if (!inst.pasta.ok()) {
        state.SkipWithError("mkdtemp");
        return nullptr;
    }
    std::unique_ptr<standin::ServicoNuvem> servico(new standin::ServicoNuvem(inst.pasta.raiz));
    if (!servico->ativo()) {
        state.SkipWithError("stand-in indisponivel");
        return nullptr;
    }
    preparaServico(*servico);
    if (!apontaParaServico(servico->url(), servico->arquivoCA(), state)) return nullptr;
    return servico;
}

// preparaEmissao, then a first emission of envio (the login, the first
// connections and folders happen there) and the company up to date; nullptr,
// the benchmark marked skipped, when any step failed.
inline std::unique_ptr<standin::ServicoNuvem> prontoParaEmitir(InstalacaoBench& inst, benchmark::State& state,
                                                               const std::string& envio) {
    std::unique_ptr<standin::ServicoNuvem> servico = preparaEmissao(inst, state);
    if (!servico) return nullptr;
    if (!emiteAutorizada(envio) || !semeiaEmpresa()) {
        state.SkipWithError("emissao nao autorizada");
        return nullptr;
    }
    return servico;
}

// The library stopped and the stand-in gone, as the benchmark found them.
inline void encerraEmissao(std::unique_ptr<standin::ServicoNuvem>& servico) {
    finalizaGerenciamentoDocumentos();
    EnviaHTTPNew::setArquivoCAPadrao(nullptr);
    servico.reset();
}

#endif
