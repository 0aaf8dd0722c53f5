// Throughput of the runtime pieces every emission goes through: log lines
// (short, and a 50 KB SOAP message masked as the cloud client logs it),
// secret masking, heap-string growth and splitting.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "ambiente_bench.h"
#include "foundation/arquivos.h"
#include "foundation/fila.h"
#include "foundation/log.h"
#include "foundation/mascara_segredos.h"
#include "foundation/texto.h"

static void BM_LogLinha(benchmark::State& state) {
    char modelo[] = "/tmp/kovrena-bench-XXXXXX";
    char* dir = mkdtemp(modelo);
    if (!dir) {
        state.SkipWithError("mkdtemp");
        return;
    }
    configura_diretorio_base_padrao(dir);
    Log log;
    log.inicia();
    for (auto _ : state) {
        log.loga(Log::APP, Log::INFO, 1, "GerenteDocumentos::enviaListaDocumentos - documento %d chave=%s", 42,
                 "352*****************************************015");
    }
    log.sincroniza();
    std::string comando = std::string(dir);
    Fila* lista = le_diretorio(dir);
    for (int i = 0; i < lista->length(); i++) {
        std::string nome = (const char*)lista->peek(i);
        if (nome != "." && nome != "..") unlink((comando + "/" + nome).c_str());
    }
    ApagaListaGenerica(lista);
    rmdir(dir);
    configura_diretorio_base_padrao(nullptr);
}
BENCHMARK(BM_LogLinha);

namespace {

// A SOAP message of about 50 KB as the cloud client sends it: the access
// keys in the header, a 62-item NFC-e with its CSC inside, and the same
// document escaped, as replies show it.
std::string mensagemSoap50KB() {
    std::string nfe = "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe versao=\"4.00\" Id=\"NFe3524\">";
    for (int i = 1; i <= 62; i++)
        nfe += "<det nItem=\"" + std::to_string(i) + "\"><prod><cProd>" + std::to_string(i) +
               "</cProd><cEAN>SEM GTIN</cEAN><xProd>Produto &amp; cia</xProd><NCM>22021000</NCM><CFOP>5102</CFOP>"
               "<uCom>UN</uCom><qCom>1.0000</qCom><vUnCom>10.00</vUnCom><vProd>10.00</vProd></prod><imposto>"
               "<ICMS><ICMSSN102><orig>0</orig><CSOSN>102</CSOSN></ICMSSN102></ICMS></imposto></det>";
    nfe += "<CSC>SEGREDOCSC0123456789ABCDEF</CSC></infNFe></NFe>";
    std::string escapado;
    for (char c : nfe) {
        if (c == '<') escapado += "&lt;";
        else if (c == '>') escapado += "&gt;";
        else escapado += c;
    }
    return "<soap:Envelope xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Header><Autenticacao>"
           "<chaveAcesso>acesso-0123456789</chaveAcesso><chaveParceiro>parceiro-0123456789</chaveParceiro>"
           "</Autenticacao></soap:Header><soap:Body><Execute><Documento>" +
           nfe + "</Documento><Resposta>" + escapado + "</Resposta></Execute></soap:Body></soap:Envelope>";
}

}  // namespace

static void BM_MascaraSegredos50KB(benchmark::State& state) {
    const std::string mensagem = mensagemSoap50KB();
    for (auto _ : state) benchmark::DoNotOptimize(mascaraSegredos(mensagem.c_str()));
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)mensagem.size());
    state.counters["bytes"] = (double)mensagem.size();
}
BENCHMARK(BM_MascaraSegredos50KB);

// The masked message through the log, as one line at the default level.
static void BM_LogLinhaMascarada50KB(benchmark::State& state) {
    InstalacaoBench instalacao;
    if (!instalacao.pasta.ok()) {
        state.SkipWithError("mkdtemp");
        return;
    }
    const std::string mensagem = mensagemSoap50KB();
    Log log;
    log.inicia();
    int64_t linhas = 0;
    for (auto _ : state) {
        log.loga(Log::APP, Log::INFO, 2, "NfeWSCurl::executa entrada=%s", mascaraSegredos(mensagem.c_str()).c_str());
        // The file is emptied now and then, so a long run does not fill the disk.
        if (++linhas % 256 == 0) {
            state.PauseTiming();
            log.sincroniza();
            const char* caminho = log.caminhoAtual();
            if (caminho[0]) truncate(caminho, 0);
            state.ResumeTiming();
        }
    }
    log.sincroniza();
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)mensagem.size());
}
BENCHMARK(BM_LogLinhaMascarada50KB);

static void BM_StringcatFormato(benchmark::State& state) {
    for (auto _ : state) {
        char* s = nullptr;
        for (int i = 0; i < state.range(0); i++) stringcatFormato(&s, "<det nItem=\"%d\"><prod/></det>", i);
        benchmark::DoNotOptimize(s);
        free(s);
    }
}
BENCHMARK(BM_StringcatFormato)->Arg(50)->Arg(500);

static void BM_Split(benchmark::State& state) {
    std::string texto;
    for (int i = 0; i < 200; i++) texto += "CAMPO" + std::to_string(i) + "|";
    for (auto _ : state) {
        Fila* f = split(texto.c_str(), "|");
        benchmark::DoNotOptimize(f);
        ApagaListaGenerica(f);
    }
}
BENCHMARK(BM_Split);
