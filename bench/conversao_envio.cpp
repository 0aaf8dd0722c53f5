// A 50-item NFC-e given in the service's input layout (Envio): the
// conversion alone (loading, company lookup, conversion, reload), and the
// conversion followed by the whole build, with and without the number commit.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ambiente_bench.h"
#include "config/config_empresa.h"
#include "config/configura.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/criptografia.h"
#include "foundation/documento_xml.h"
#include "nfe/nfce.h"

namespace {

const char* const CNPJ = "11222333000181";

std::string envio50() {
    std::string itens;
    for (int i = 1; i <= 50; i++) {
        itens += "<detItem><prod><cProd>" + std::to_string(i) +
                 "</cProd><cEAN>SEM GTIN</cEAN><xProd>Produto &amp; cia</xProd><NCM>22021000</NCM><CFOP>5102</CFOP>"
                 "<uCOM>UN</uCOM><qCOM>1.0000</qCOM><vUnCom>10.00</vUnCom><vProd>10.00</vProd><cEANTrib>SEM GTIN"
                 "</cEANTrib><uTrib>UN</uTrib><qTrib>1.0000</qTrib><vUnTrib>10.00</vUnTrib><indTot>1</indTot></prod>"
                 "<imposto><vTotTrib>0.00</vTotTrib><ICMS><orig>0</orig><CST>102</CST></ICMS><PIS><CST_pis>07</CST_pis>"
                 "</PIS><COFINS><CST_cofins>07</CST_cofins></COFINS></imposto></detItem>";
    }
    return std::string("<Envio><Versao>4</Versao><ModeloDocumento>NFCe</ModeloDocumento><ide><cUF>35</cUF>"
                       "<natOp>VENDA</natOp><serie>1</serie><nNF>1</nNF><dhEmi>2024-05-17T10:00:00</dhEmi>"
                       "<fusoHorario>-03:00</fusoHorario><tpNf>1</tpNf><idDest>1</idDest><cMunFg>3550308</cMunFg>"
                       "<tpImp>4</tpImp><tpEmis>1</tpEmis><tpAmb>2</tpAmb><finNFe>1</finNFe><indFinal>1</indFinal>"
                       "<indPres>1</indPres></ide><emit><CNPJ_emit>") +
           CNPJ +
           "</CNPJ_emit><xNome>Loja</xNome><enderEmit><xLgr>Rua A</xLgr><nro>1</nro><xBairro>Centro</xBairro>"
           "<cMun>3550308</cMun><xMun>Sao Paulo</xMun><UF>SP</UF><CEP>01001000</CEP></enderEmit>"
           "<IE>111111111111</IE><CRT>1</CRT></emit><det>" +
           itens +
           "</det><total><ICMStot><vProd_ttlnfe>500.00</vProd_ttlnfe><vNF>500.00</vNF></ICMStot></total>"
           "<transp><modFrete>9</modFrete></transp><pag><pagItem><tPag>01</tPag><vPag>500.00</vPag></pagItem></pag>"
           "<infAdic><infCpl>Obrigado</infCpl></infAdic></Envio>";
}

// The register's company, with a valid certificate and its QR-code data: the
// conversion makes it the current one.
bool registraEmpresa() {
    setenv("KOVRENA_CHAVE_PROTECAO", "000102030405060708090a0b0c0d0e0f", 1);
    seguranca_esquece_segredos();
    // A register in this run's folder, not one an earlier run left open.
    geral.empresa = nullptr;
    delete geral.configEmpresa;
    geral.configEmpresa = nullptr;
    geral.inicializa();
    ConfigEmpresaDB db;
    if (!db.Inicializa() || !db.InsereEmpresa(2, CNPJ, CNPJ, nullptr, nullptr, "a", "p")) return false;
    Empresa* e = db.BuscaEmpresa(CNPJ, 2);
    if (!e) return false;
    const char* validade = "2099-01-01T03:00:00-00:00|11222333000181";
    unsigned char* cifrado = nullptr;
    unsigned long n = 0;
    seguranca_criptografa_dados((unsigned char*)validade, strlen(validade) + 1, &cifrado, &n);
    char* b = base64(cifrado, (long)n);
    snprintf(e->CERTIFICADOVALIDADE, sizeof(e->CERTIFICADOVALIDADE), "%s", b);
    free(b);
    free(cifrado);
    snprintf(e->URLQRCODE, sizeof(e->URLQRCODE), "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode");
    snprintf(e->URLCONSCHAVE, sizeof(e->URLCONSCHAVE), "https://www.homologacao.nfce.fazenda.sp.gov.br/c");
    snprintf(e->CSCSEFAZ, sizeof(e->CSCSEFAZ), "CSC");
    snprintf(e->DATA_VIGENCIA_QRV3, sizeof(e->DATA_VIGENCIA_QRV3), "21001231");
    e->IDTOKENCSCSEFAZ = 1;
    return db.AtualizaDadosConsultaCertificadoEmpresa(e) && db.AtualizaDadosEmpresaBR(e);
}

void BM_ConversaoEnvio50(benchmark::State& state) {
    InstalacaoBench instalacao;
    if (!instalacao.pasta.ok() || !registraEmpresa()) {
        state.SkipWithError("preparo");
        return;
    }
    const std::string xml = envio50();
    bool falhou = false;
    for (auto _ : state) {
        NFCe nf(1);
        std::string copia = xml;
        nf.entradaDados(&copia[0]);
        if (nf.tipoEntradaDados() != 1) falhou = true;
    }
    geral.empresa = nullptr;
    if (falhou) state.SkipWithError("conversao falhou");
}

void converteEConstroi(benchmark::State& state, bool numerar) {
    InstalacaoBench instalacao;
    if (!instalacao.pasta.ok() || !registraEmpresa()) {
        state.SkipWithError("preparo");
        return;
    }
    if (!numerar) geral.configuracao->GravaParametro("AUTO_INCREMENTA", "0");
    const std::string xml = envio50();
    bool falhou = false;
    for (auto _ : state) {
        NFCe nf(1);
        std::string copia = xml;
        nf.entradaDados(&copia[0]);
        if (!nf.documentoNFCe(1)) falhou = true;
    }
    geral.empresa = nullptr;
    if (falhou) state.SkipWithError("build falhou");
}

void BM_ConversaoEConstrucaoEnvio50(benchmark::State& state) { converteEConstroi(state, true); }
void BM_ConversaoEConstrucaoEnvio50SemNumeracao(benchmark::State& state) { converteEConstroi(state, false); }

}  // namespace

BENCHMARK(BM_ConversaoEnvio50)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ConversaoEConstrucaoEnvio50)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ConversaoEConstrucaoEnvio50SemNumeracao)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
