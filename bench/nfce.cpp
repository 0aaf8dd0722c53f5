// The NF-e/NFC-e builder's pipeline for a 50-item NFC-e given as NF-e 4.00:
// whole, without the number commit, the number reservation and commit alone,
// and the schema check alone.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <libxml/tree.h>

#include <string>

#include "ambiente_bench.h"
#include "config/config_empresa.h"
#include "config/configura.h"
#include "config/controle_sequencial.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/criptografia.h"
#include "foundation/documento_xml.h"
#include "foundation/xml_esquemas.h"
#include "nfe/nfce.h"

namespace {

const char* const CNPJ = "11222333000181";

std::string nfce50() {
    std::string itens;
    for (int i = 1; i <= 50; i++) {
        itens += "<det nItem=\"" + std::to_string(i) + "\"><prod><cProd>" + std::to_string(i) +
                 "</cProd><cEAN>SEM GTIN</cEAN><xProd>Produto</xProd><NCM>22021000</NCM><CFOP>5102</CFOP><uCom>UN</uCom>"
                 "<qCom>1.0000</qCom><vUnCom>10.00</vUnCom><vProd>10.00</vProd><cEANTrib>SEM GTIN</cEANTrib><uTrib>UN"
                 "</uTrib><qTrib>1.0000</qTrib><vUnTrib>10.00</vUnTrib><indTot>1</indTot></prod><imposto><ICMS>"
                 "<ICMSSN102><orig>0</orig><CSOSN>102</CSOSN></ICMSSN102></ICMS><PIS><PISNT><CST>07</CST></PISNT></PIS>"
                 "<COFINS><COFINSNT><CST>07</CST></COFINSNT></COFINS></imposto></det>";
    }
    return "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe versao=\"4.00\" Id=\"NFe\"><ide><cUF>35</cUF>"
           "<cNF>00000000</cNF><natOp>VENDA</natOp><mod>65</mod><serie>1</serie><nNF>1</nNF>"
           "<dhEmi>2024-05-17T10:00:00-03:00</dhEmi><tpNF>1</tpNF><idDest>1</idDest><cMunFG>3550308</cMunFG>"
           "<tpImp>4</tpImp><tpEmis>1</tpEmis><cDV>0</cDV><tpAmb>2</tpAmb><finNFe>1</finNFe><indFinal>1</indFinal>"
           "<indPres>1</indPres><procEmi>0</procEmi><verProc>1.0</verProc></ide><emit><CNPJ>11222333000181</CNPJ>"
           "<xNome>Loja</xNome><enderEmit><xLgr>Rua A</xLgr><nro>1</nro><xBairro>Centro</xBairro><cMun>3550308</cMun>"
           "<xMun>Sao Paulo</xMun><UF>SP</UF><CEP>01001000</CEP></enderEmit><IE>111111111111</IE><CRT>1</CRT></emit>" +
           itens +
           "<total><ICMSTot><vBC>0.00</vBC><vICMS>0.00</vICMS><vICMSDeson>0.00</vICMSDeson><vFCP>0.00</vFCP>"
           "<vBCST>0.00</vBCST><vST>0.00</vST><vFCPST>0.00</vFCPST><vFCPSTRet>0.00</vFCPSTRet><vProd>500.00</vProd>"
           "<vFrete>0.00</vFrete><vSeg>0.00</vSeg><vDesc>0.00</vDesc><vII>0.00</vII><vIPI>0.00</vIPI>"
           "<vIPIDevol>0.00</vIPIDevol><vPIS>0.00</vPIS><vCOFINS>0.00</vCOFINS><vOutro>0.00</vOutro><vNF>500.00</vNF>"
           "</ICMSTot></total><transp><modFrete>9</modFrete></transp><pag><detPag><tPag>01</tPag><vPag>500.00</vPag>"
           "</detPag></pag></infNFe></NFe>";
}

// A registered company with a valid certificate, made the current one.
struct Cenario {
    Cenario() {
        setenv("KOVRENA_CHAVE_PROTECAO", "000102030405060708090a0b0c0d0e0f", 1);
        seguranca_esquece_segredos();
        geral.inicializa();
        ConfigEmpresaDB db;
        db.Inicializa();
        db.InsereEmpresa(2, CNPJ, CNPJ, nullptr, nullptr, "a", "p");
        Empresa* e = db.BuscaEmpresa(CNPJ, 2);
        if (e) {
            const char* validade = "2099-01-01T03:00:00-00:00|11222333000181";
            unsigned char* cifrado = nullptr;
            unsigned long n = 0;
            seguranca_criptografa_dados((unsigned char*)validade, strlen(validade) + 1, &cifrado, &n);
            char* b = base64(cifrado, (long)n);
            snprintf(e->CERTIFICADOVALIDADE, sizeof(e->CERTIFICADOVALIDADE), "%s", b);
            free(b);
            free(cifrado);
            ok = db.AtualizaDadosConsultaCertificadoEmpresa(e);
        }
        snprintf(empresa.CNPJ, sizeof(empresa.CNPJ), "%s", CNPJ);
        snprintf(empresa.URLQRCODE, sizeof(empresa.URLQRCODE), "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode");
        snprintf(empresa.URLCONSCHAVE, sizeof(empresa.URLCONSCHAVE), "https://www.homologacao.nfce.fazenda.sp.gov.br/c");
        snprintf(empresa.CSCSEFAZ, sizeof(empresa.CSCSEFAZ), "CSC");
        snprintf(empresa.DATA_VIGENCIA_QRV3, sizeof(empresa.DATA_VIGENCIA_QRV3), "21001231");
        empresa.IDTOKENCSCSEFAZ = 1;
        geral.empresa = &empresa;
    }
    ~Cenario() { geral.empresa = nullptr; }
    Empresa empresa;
    bool ok = false;
};

void constroi(benchmark::State& state, bool numerar) {
    InstalacaoBench instalacao;
    Cenario cenario;
    if (!instalacao.pasta.ok() || !cenario.ok) {
        state.SkipWithError("preparo");
        return;
    }
    if (!numerar) geral.configuracao->GravaParametro("AUTO_INCREMENTA", "0");
    const std::string xml = nfce50();
    bool falhou = false;
    for (auto _ : state) {
        NFCe nf(1);
        std::string copia = xml;
        nf.entradaDados(&copia[0]);
        nf.novoDocumento();
        if (!nf.documentoNFCe(1)) falhou = true;
    }
    if (falhou) state.SkipWithError("build falhou");
}

void BM_PipelineNFCe50(benchmark::State& state) { constroi(state, true); }
void BM_PipelineNFCe50SemNumeracao(benchmark::State& state) { constroi(state, false); }

void BM_ReservaEConfirmaNumero(benchmark::State& state) {
    InstalacaoBench instalacao;
    ControleSequencialNFCe controle;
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
    DocumentoXML d(xml.c_str());
    for (auto _ : state) benchmark::DoNotOptimize(is_valid(d.docXML(), "nfe_v4.00.xsd"));
}

}  // namespace

BENCHMARK(BM_PipelineNFCe50)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PipelineNFCe50SemNumeracao)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReservaEConfirmaNumero)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ValidacaoEsquemaNFCe50)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
