/*
 * Prepares the library to emit against a cloud service at a given URL, sends one sale at a time,
 * and reads the process's memory and descriptor use. apontaParaServico goes first: it drops the
 * previous company state, applies the settings and has semeiaEmpresa complete the company's
 * record. emiteAutorizada can then be called repeatedly with the text from envio50. The company
 * state lives in the library's shared geral and gerente, so one setup serves the whole process.
 */
#include "emissao_bench.h"

#include <dirent.h>
#include <malloc.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "config/config_empresa.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/criptografia.h"
#include "foundation/datahora.h"
#include "foundation/log.h"
#include "service/gerenciamento.h"
#include "service/gerente_documentos.h"
#include "transmission/envia_http_new.h"

// A const at namespace scope is local to its source file by default; extern gives these
// definitions external linkage.
extern const char* const CNPJ = "11222333000181";
extern const char* const ACESSO = "acesso-0123456789";
extern const char* const PARCEIRO = "parceiro-0123456789";

// The totals are written out as 500.00, from 50 items at 10.00, so changing the loop bound means
// changing vProd_ttlnfe, vNF and vPag too.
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
bool emiteAutorizada(const std::string& envio) {
    // The call works on a copy, so the caller's text stays the same for the next emission.
    std::string copia = envio;
    std::string parametros = "<ParametrosAdicionais><ImpressaoRecibo>0</ImpressaoRecibo></ParametrosAdicionais>";
    char* r = KovrenaFramework_EmiteDocumento(&copia[0], &parametros[0]);
    // The answer carries its XML escaped, hence &gt; and &lt; in the search. They also delimit the
    // number, so 1100 or 1001 would not pass for 100. A null answer counts as not authorised.
    return r && strstr(r, "SitCodigo&gt;100&lt;") != nullptr;
}

// Completes a record that must already exist, which is why apontaParaServico configures the
// company first; without one it returns false.
bool semeiaEmpresa() {
    ConfigEmpresaDB db;
    if (!db.Inicializa()) return false;
    Empresa* e = db.BuscaEmpresa(CNPJ, 2);
    if (!e) return false;
    // DATA_EXPIRACAO_CERTIFICADO below repeats this moment as 20990101030000, so the two have to
    // change together.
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
    // Indices 0 to 31 are reset only after both updates above have succeeded.
    for (int b = 0; b < 32; b++) gerente.resetConsultasPendentes(b);
    return db.AtualizaDadosEmpresaBR(e);
}

// With descriptors 0, 1 and 2 open, the folder lists four entries, its own included, and the
// result is 3. A failure to open it gives -1.
int descritoresAbertos() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (struct dirent* e = readdir(d))
        if (e->d_name[0] != '.') n++;
    closedir(d);
    return n - 1;   // the directory's own
}

// A pid of 0 means this process. The second field of statm is resident pages: with 4096-byte
// pages, 2500 of them make 10000 KiB. An unreadable file gives 0.
double rssKiB(pid_t pid) {
    const std::string caminho = pid ? "/proc/" + std::to_string(pid) + "/statm" : "/proc/self/statm";
    FILE* f = fopen(caminho.c_str(), "r");
    long paginas = 0, residentes = 0;
    if (f) {
        if (fscanf(f, "%ld %ld", &paginas, &residentes) != 2) residentes = 0;
        fclose(f);
    }
    return residentes * (sysconf(_SC_PAGESIZE) / 1024.0);
}

// glibc counts blocks obtained by mmap apart from those in its arenas, so hblkhd is added to
// include large allocations.
double heapEmUsoKiB() {
    struct mallinfo2 heap = mallinfo2();
    return (double)(heap.uordblks + heap.hblkhd) / 1024.0;
}

// The paths appended to url begin with '/', so it must not end with one. AMBIENTE 2 has to match
// the environment semeiaEmpresa searches. SEM_LOG is tested for presence only, so SEM_LOG=0 also
// turns the log off.
bool apontaParaServico(const std::string& url, const std::string& arquivoCA, benchmark::State& state) {
    setenv("KOVRENA_CHAVE_PROTECAO", "000102030405060708090a0b0c0d0e0f", 1);
    seguranca_esquece_segredos();
    finalizaGerenciamentoDocumentos();
    geral.empresa = nullptr;
    delete geral.configEmpresa;
    geral.configEmpresa = nullptr;

    KovrenaFramework_Configura("AMBIENTE", "2");
    KovrenaFramework_Configura("WS_ARQUIVO_CA", arquivoCA.c_str());
    KovrenaFramework_Configura("URLExecute", (url + "/arecepcao.aspx").c_str());
    KovrenaFramework_Configura("URLConsulta", (url + "/aconsultadocumentos.aspx").c_str());
    KovrenaFramework_Configura("GET_TOKEN_KOVRENA", (url + "/oauth2/framework/auth").c_str());
    // SEM_LOG=1 measures without writing the log, for comparison.
    if (getenv("SEM_LOG")) Logger.configuraRegistro(-1);
    std::string cnpj = CNPJ, acesso = ACESSO, parceiro = PARCEIRO;
    KovrenaFramework_ConfiguraKovrena(&cnpj[0], &acesso[0], &parceiro[0]);
    // SkipWithError only marks the benchmark as failed, so the caller must still return when it
    // gets false.
    if (!semeiaEmpresa()) {
        state.SkipWithError("empresa");
        return false;
    }
    return true;
}
