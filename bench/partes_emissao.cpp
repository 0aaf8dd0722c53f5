// Steps of an emission measured alone on a 50-item NFC-e, each on input
// already in hand: the item totals check on the built tree; the input's
// normalisation; the SOAP request around the document; the reply's code and
// reason read in two passes and in one; the identification of a document
// handed from one holder to another (an Envio without nNF: a whole walk).
#include <benchmark/benchmark.h>

#include <libxml/parser.h>

#include <stdlib.h>

#include <string>

#include "ambiente_bench.h"
#include "foundation/doc_xml.h"
#include "foundation/documento_xml.h"
#include "foundation/mascara_segredos.h"
#include "foundation/xml.h"
#include "nfe/nfce.h"
#include "transmission/mensagem_soap.h"

namespace {

// Measures single steps by building the input before the timed loop and repeating one operation
// over it, so document assembly stays out of the figures. Buffers handed back as char* are
// released with free inside the loop, so their release counts as part of the step. Where two ways
// of doing a job are compared, the SOAP message, the masking and the reply reading, both sides get
// equal input and differ in the calls made. Checks on a result are reported through SkipWithError
// after the loop, where they cost no measured time.
std::string nfce50() { return nfce50Itens(true); }

void BM_TotaisNFCe50(benchmark::State& state) {
    const std::string xml = nfce50();
    // Parsed once, with network access forbidden to the parser; the same tree serves all
    // iterations and is freed after the loop.
    xmlDocPtr doc = xmlReadMemory(xml.data(), (int)xml.size(), nullptr, nullptr, XML_PARSE_NONET);
    // Zero means the totals agree, so the start value of 1 cannot pass for success. The check
    // after the loop sees the value of the last iteration.
    unsigned int codigo = 1;
    for (auto _ : state) benchmark::DoNotOptimize(codigo = verificaTotaisNFe(doc));
    xmlFreeDoc(doc);
    if (codigo != 0) state.SkipWithError("totais nao conferem");
}

void BM_NormalizaNFCe50(benchmark::State& state) {
    const std::string xml = nfce50();
    for (auto _ : state) {
        // The callee puts its new buffer in this pointer. It starts at null in each pass and is
        // freed there, so no pass works on an earlier result.
        char* normal = nullptr;
        normalizeXML(&normal, xml.c_str());
        benchmark::DoNotOptimize(normal);
        free(normal);
    }
    // Size of the input, not of the normalised text. It is a plain counter, so it is not divided
    // by time.
    state.counters["bytes"] = (double)xml.size();
}

void BM_MensagemSoapNFCe50(benchmark::State& state) {
    // Not const, because the builder takes char* and gets the string's own storage through
    // &xml[0].
    std::string xml = nfce50();
    std::string parametros = "<Parametros><Impressora>1</Impressora></Parametros>";
    char pk[] = "parceiro-0123456789", md5[] = "0123456789abcdef0123456789abcdef", co[] = "11222333000181";
    char info[] = "<SO>Linux</SO><MAC>00:00:00:00:00:00</MAC>";
    for (auto _ : state) {
        char* cab = MontaCabecalhoSoapARecepcao(pk, md5, co);
        char* inf = MontaInformacoesSoap(info);
        // The data block is a separate heap text holding document and parameters. The message
        // builder then takes it with the other two, so the document passes through an intermediate
        // buffer.
        char* dados = MontaDadosSoap(&xml[0], &parametros[0]);
        char* mensagem = MontaMensagemSoapARecepcao(cab, inf, dados);
        benchmark::DoNotOptimize(mensagem);
        free(cab);
        free(inf);
        free(dados);
        free(mensagem);
    }
}

// The same message as one text, the document escaped straight into it.
void BM_MensagemSoapNFCe50UmTexto(benchmark::State& state) {
    std::string xml = nfce50();
    std::string parametros = "<Parametros><Impressora>1</Impressora></Parametros>";
    char pk[] = "parceiro-0123456789", md5[] = "0123456789abcdef0123456789abcdef", co[] = "11222333000181";
    char info[] = "<SO>Linux</SO><MAC>00:00:00:00:00:00</MAC>";
    for (auto _ : state) {
        char* cab = MontaCabecalhoSoapARecepcao(pk, md5, co);
        char* inf = MontaInformacoesSoap(info);
        // This overload takes the document and parameters directly, so no data block is built. The
        // message is a std::string, released at the end of each pass.
        std::string mensagem = MontaMensagemSoapARecepcao(cab, inf, xml.c_str(), parametros.c_str());
        benchmark::DoNotOptimize(mensagem.data());
        free(cab);
        free(inf);
    }
}

// A document with no secret masked for its log line: as a new text, and
// as the line form that hands back the text itself.
void BM_MascaraNFCe50Copia(benchmark::State& state) {
    std::string xml = nfce50();
    for (auto _ : state) {
        std::string m = mascaraSegredos(xml.c_str());
        benchmark::DoNotOptimize(m.data());
    }
}

void BM_MascaraNFCe50Linha(benchmark::State& state) {
    std::string xml = nfce50();
    for (auto _ : state) {
        // Declared inside the loop so that no capacity carries over from one pass to the next. The
        // returned pointer is used while guarda is still alive, since the text may be held there.
        std::string guarda;
        benchmark::DoNotOptimize(mascaraSegredos(xml.c_str(), guarda));
    }
}

// Both reply benchmarks read this same text, so their difference comes from the number of calls.
const char* const RETORNO = "<retorno><cStat>100</cStat><xMotivo>sucesso</xMotivo></retorno>";

void BM_RetornoDuasLeituras(benchmark::State& state) {
    for (auto _ : state) {
        int codigo = codigo_retorno_web_service(RETORNO);
        char* motivo = retorna_conteudo_tag(RETORNO, "xMotivo");
        benchmark::DoNotOptimize(codigo);
        free(motivo);
    }
}

void BM_RetornoUmaLeitura(benchmark::State& state) {
    const char* const nomes[] = {"cStat", "xMotivo"};
    for (auto _ : state) {
        // Slot i receives the content of nomes[i]. Both arrays must hold at least as many entries
        // as the count passed, here 2, and each slot is freed separately.
        char* valores[2];
        retorna_conteudo_tags(RETORNO, nomes, valores, 2);
        benchmark::DoNotOptimize(valores[0]);
        free(valores[0]);
        free(valores[1]);
    }
}

void BM_IdentificaEnvio50(benchmark::State& state) {
    std::string itens;
    // Fifty items at 10.00 each give the 500.00 written in vNF below.
    for (int i = 1; i <= 50; i++)
        itens += "<detItem><prod><cProd>" + std::to_string(i) +
                 "</cProd><xProd>Produto</xProd><NCM>22021000</NCM><CFOP>5102</CFOP><vProd>10.00</vProd></prod>"
                 "<imposto><ICMS><orig>0</orig><CST>102</CST></ICMS><PIS><CST_pis>07</CST_pis></PIS></imposto>"
                 "</detItem>";
    const std::string envio = "<Envio><Versao>4</Versao><ide><cUF>35</cUF><serie>1</serie><tpAmb>2</tpAmb></ide>"
                              "<emit><CNPJ_emit>11222333000181</CNPJ_emit></emit><det>" +
                              itens + "</det><total><ICMStot><vNF>500.00</vNF></ICMStot></total></Envio>";
    DocumentoXML a, b;
    a.carregaDocumento(envio.c_str());
    bool ok = true;
    for (auto _ : state) {
        // The content goes from a to b and back, so a holds it again when the next iteration
        // starts. If the first move fails, the second is not tried. ok comes last so that an
        // earlier failure does not stop later moves, yet stays recorded.
        ok = b.tomaConteudo(a) && a.tomaConteudo(b) && ok;
    }
    if (!ok) state.SkipWithError("documento");
    // One iteration is two handovers: 1,000 iterations count as 2,000 items.
    state.SetItemsProcessed(2 * state.iterations());
}

}  // namespace

BENCHMARK(BM_IdentificaEnvio50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RetornoDuasLeituras)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RetornoUmaLeitura)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MensagemSoapNFCe50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MensagemSoapNFCe50UmTexto)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MascaraNFCe50Copia)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MascaraNFCe50Linha)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TotaisNFCe50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NormalizaNFCe50)->Unit(benchmark::kMicrosecond);
