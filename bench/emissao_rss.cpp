// Many 50-item NFC-e in a row through KovrenaFramework_EmiteDocumento to the
// cloud stand-in, as bench_emissao_envio sends them: a host's resident memory
// and open descriptors after the first 100 and after the last stay the same.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "KovrenaFramework.h"
#include "ambiente_bench.h"
#include "config/config_empresa.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/criptografia.h"
#include "foundation/datahora.h"
#include "foundation/log.h"
#include "service/gerenciamento.h"
#include "service/gerente_documentos.h"
#include "servico_nuvem.h"
#include "transmission/envia_http_new.h"

namespace {

const char* const CNPJ = "11222333000181";
const char* const ACESSO = "acesso-0123456789";
const char* const PARCEIRO = "parceiro-0123456789";

std::string envio50() {
    std::string itens;
    for (int i = 1; i <= 50; i++) {
        itens += "<detItem><prod><cProd>" + std::to_string(i) +
                 "</cProd><cEAN>SEM GTIN</cEAN><xProd>Produto &amp; cia</xProd><NCM>22021000</NCM><CFOP>5102</CFOP>"
                 "<uCOM>UN</uCOM><qCOM>1.0000</qCOM><vUnCom>10.00</vUnCom><vProd>10.00</vProd><cEANTrib>SEM GTIN"
                 "</cEANTrib><uTrib>UN</uTrib><qTrib>1.0000</qTrib><vUnTrib>10.00</vUnTrib><indTot>1</indTot></prod>"
                 "<imposto><ICMS><orig>0</orig><CST>102</CST></ICMS><PIS><CST_pis>07</CST_pis></PIS>"
                 "<COFINS><CST_cofins>07</CST_cofins></COFINS></imposto></detItem>";
    }
    return std::string("<Envio><Versao>4</Versao><ModeloDocumento>NFCe</ModeloDocumento><ide><cUF>35</cUF>"
                       "<natOp>VENDA</natOp><mod>65</mod><serie>1</serie><dhEmi>2024-05-17T10:00:00</dhEmi>"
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

// The company as the cloud's company answers leave it.
bool semeiaEmpresa() {
    ConfigEmpresaDB db;
    if (!db.Inicializa()) return false;
    Empresa* e = db.BuscaEmpresa(CNPJ, 2);
    if (!e) return false;
    const char* validade = "2099-01-01T03:00:00-00:00|11222333000181";
    unsigned char* cifrado = nullptr;
    unsigned long n = 0;
    if (seguranca_criptografa_dados((unsigned char*)validade, strlen(validade) + 1, &cifrado, &n) != 0) return false;
    char* b = base64(cifrado, (long)n);
    snprintf(e->CERTIFICADOVALIDADE, sizeof(e->CERTIFICADOVALIDADE), "%s", b);
    free(b);
    free(cifrado);
    if (!db.AtualizaDadosConsultaCertificadoEmpresa(e)) return false;
    e->UFCODIGO = 35;
    snprintf(e->URLQRCODE, sizeof(e->URLQRCODE), "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode");
    snprintf(e->URLCONSCHAVE, sizeof(e->URLCONSCHAVE), "https://www.homologacao.nfce.fazenda.sp.gov.br/consulta");
    snprintf(e->CSCSEFAZ, sizeof(e->CSCSEFAZ), "SEGREDOCSC0123456789ABCDEF");
    e->IDTOKENCSCSEFAZ = 1;
    snprintf(e->DATA_VIGENCIA_QRV3, sizeof(e->DATA_VIGENCIA_QRV3), "21001231");
    // Queried today, with an expiry matching the certificate's: a host's
    // usual day, when emissions ask the cloud nothing more.
    snprintf(e->DATA_EXPIRACAO_CERTIFICADO, sizeof(e->DATA_EXPIRACAO_CERTIFICADO), "20990101030000");
    Relogio agora;
    agora.atual();
    snprintf(e->DATAHORACONSULTAVALIDADECERTIFICADO, sizeof(e->DATAHORACONSULTAVALIDADECERTIFICADO), "%s",
             agora.formata(2));
    snprintf(e->DATAHORACONSULTACADASTRO, sizeof(e->DATAHORACONSULTACADASTRO), "%s", agora.formata(2));
    if (!db.AtualizaDadosConsultaCertificadoEmpresa(e) || !db.AtualizaDadosPkcs12(e)) return false;
    for (int b = 0; b < 32; b++) gerente.resetConsultasPendentes(b);
    return db.AtualizaDadosEmpresaBR(e);
}

double rssKiB() {
    FILE* f = fopen("/proc/self/statm", "r");
    long paginas = 0, residentes = 0;
    if (f) {
        if (fscanf(f, "%ld %ld", &paginas, &residentes) != 2) residentes = 0;
        fclose(f);
    }
    return residentes * (sysconf(_SC_PAGESIZE) / 1024.0);
}

double descritores() {
    DIR* d = opendir("/proc/self/fd");
    if (!d) return 0;
    int n = 0;
    while (readdir(d)) n++;
    closedir(d);
    return n - 3;   // ".", ".." and the listing's own descriptor
}

void BM_EmissaoNFCe50EnvioRSS(benchmark::State& state) {
    InstalacaoBench instalacao;
    if (!instalacao.pasta.ok()) {
        state.SkipWithError("mkdtemp");
        return;
    }
    setenv("KOVRENA_CHAVE_PROTECAO", "000102030405060708090a0b0c0d0e0f", 1);
    seguranca_esquece_segredos();
    finalizaGerenciamentoDocumentos();
    geral.empresa = nullptr;
    delete geral.configEmpresa;
    geral.configEmpresa = nullptr;

    std::unique_ptr<standin::ServicoNuvem> servico(new standin::ServicoNuvem(instalacao.pasta.raiz));
    if (!servico->ativo()) {
        state.SkipWithError("stand-in indisponivel");
        return;
    }
    servico->empresa(CNPJ, ACESSO, PARCEIRO);
    // Authorised at once, with the receipt the service gives: the processed
    // document, which the library decodes and reads as part of the emission.
    servico->manipulaSoap(standin::autorizaComProcessado);
    const std::string url = servico->url();
    KovrenaFramework_Configura("AMBIENTE", "2");
    KovrenaFramework_Configura("WS_ARQUIVO_CA", servico->arquivoCA().c_str());
    KovrenaFramework_Configura("URLExecute", (url + "/arecepcao.aspx").c_str());
    KovrenaFramework_Configura("URLConsulta", (url + "/aconsultadocumentos.aspx").c_str());
    KovrenaFramework_Configura("GET_TOKEN_KOVRENA", (url + "/oauth2/framework/auth").c_str());
    // SEM_LOG=1 measures without writing the log, for comparison.
    if (getenv("SEM_LOG")) Logger.configuraRegistro(-1);
    std::string cnpj = CNPJ, acesso = ACESSO, parceiro = PARCEIRO;
    KovrenaFramework_ConfiguraKovrena(&cnpj[0], &acesso[0], &parceiro[0]);
    if (!semeiaEmpresa()) {
        state.SkipWithError("empresa");
        return;
    }

    const std::string envio = envio50();
    // The receipt is not printed here: printing has benchmarks of its own.
    std::string parametros;
    auto emite = [&] {
        std::string copia = envio;
        parametros = "<ParametrosAdicionais><ImpressaoRecibo>0</ImpressaoRecibo></ParametrosAdicionais>";
        char* r = KovrenaFramework_EmiteDocumento(&copia[0], &parametros[0]);
        return r && strstr(r, "SitCodigo&gt;100&lt;") != nullptr;
    };
    bool ok = emite();   // the login and the first connections happen here
    if (!ok || servico->enviosSoap().empty()) {
        state.SkipWithError("emissao nao autorizada");
        return;
    }
    // Whatever the login's forced queries left, the company is up to date.
    if (!semeiaEmpresa()) {
        state.SkipWithError("empresa");
        return;
    }

    // Resident memory and open descriptors after the first 100 emissions and
    // after the last (EMISSOES, 10,000 unless set).
    const char* n = getenv("EMISSOES");
    const int total = n && atoi(n) > 100 ? atoi(n) : 10000;
    double rss100 = 0, fds100 = 0;
    for (auto _ : state) {
        for (int i = 1; i <= total && ok; i++) {
            ok = emite();
            // The stand-in keeps every request it saw: it is not the host.
            servico->limpaEnviosSoap();
            servico->http().limpaRequisicoes();
            if (i == 100) {
                rss100 = rssKiB();
                fds100 = descritores();
            }
        }
    }
    if (!ok) state.SkipWithError("uma emissao falhou");
    state.counters["emissoes"] = total;
    state.counters["rss_100_kib"] = rss100;
    state.counters["rss_fim_kib"] = rssKiB();
    state.counters["descritores_100"] = fds100;
    state.counters["descritores_fim"] = descritores();

    finalizaGerenciamentoDocumentos();
    EnviaHTTPNew::setArquivoCAPadrao(nullptr);
    geral.empresa = nullptr;
    delete geral.configEmpresa;
    geral.configEmpresa = nullptr;
    servico.reset();
}

}  // namespace

BENCHMARK(BM_EmissaoNFCe50EnvioRSS)->Unit(benchmark::kSecond)->Iterations(1);
