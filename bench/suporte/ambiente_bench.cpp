/*
 * Gives benchmark programs a disposable place to run and data to run on. InstalacaoBench owns a
 * temporary folder and lends the library an environment rooted there for as long as it lives, then
 * puts the previous one back. Parts for spawned processes enter a table while globals are
 * constructed and are looked up by name once main runs. The generated sales and the registered
 * company carry the same CNPJ, so they can be used together. registraEmpresaNFCe replaces the
 * register held in the library's shared geral, so it affects the whole process.
 */
#include "ambiente_bench.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <map>
#include <string>

#include "config/config_empresa.h"
#include "config/configura.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/arquivos.h"
#include "foundation/criptografia.h"
#include "ledger/controle_sequencial.h"

namespace {
// Returning 0 even after a failed removal keeps nftw going; a non-zero result would stop the walk
// and leave the remaining entries behind.
int removeEntrada(const char* caminho, const struct stat*, int, struct FTW*) {
    remove(caminho);
    return 0;
}
}  // namespace

// mkdtemp writes the chosen name over the six X's, so modelo has to be a writable buffer. When it
// fails, raiz, app and base stay empty, ok() is false and the destructor removes nothing. An unset
// or empty TMPDIR means /tmp.
PastaBench::PastaBench() {
    const char* tmp = getenv("TMPDIR");
    std::string modelo = std::string(tmp && *tmp ? tmp : "/tmp") + "/kovrena-bench-XXXXXX";
    if (!mkdtemp(&modelo[0])) return;
    raiz = modelo + "/";
    app = raiz + "app/";
    base = raiz + "base/";
    mkdir(app.c_str(), 0700);
    mkdir(base.c_str(), 0700);
}

PastaBench::~PastaBench() {
    // FTW_DEPTH visits a folder after its contents, so it is already empty when remove reaches it.
    // FTW_PHYS does not follow symbolic links, so a link is deleted and its target outside the
    // folder is left alone.
    if (ok()) nftw(raiz.c_str(), removeEntrada, 16, FTW_DEPTH | FTW_PHYS);
}

// Relies on the declaration order pasta, ambiente, anterior: the folder's path must exist before
// ambiente copies it, and ambiente must be built before its address goes to defineAmbiente, whose
// result is kept for the destructor.
InstalacaoBench::InstalacaoBench() : ambiente(pasta.app), anterior(defineAmbiente(&ambiente)) {
    configura_diretorio_app_padrao();
    configura_diretorio_base_padrao(const_cast<char*>(pasta.base.c_str()));
}

// This body runs before the members are destroyed, so the library gives up its pointer to ambiente
// while that is still valid. pasta, declared first, is destroyed last, and only then does the
// folder go.
InstalacaoBench::~InstalacaoBench() {
    configura_diretorio_base_padrao(nullptr);
    defineAmbiente(anterior);
    configura_diretorio_app_padrao();
}

namespace {
// A function-local static is built on the first call, so PapelBench globals in other source files
// can register themselves whatever order globals are constructed in.
std::map<std::string, int (*)()>& papeis() {
    static std::map<std::string, int (*)()> m;
    return m;
}
}  // namespace

// A name registered twice keeps the function registered last.
PapelBench::PapelBench(const char* nome, int (*funcao)()) { papeis()[nome] = funcao; }

// Uses find rather than [], which would insert a null function for an unknown name and then call
// it.
int rodaPapelBench(const char* nome) {
    auto p = papeis().find(nome);
    return p == papeis().end() ? -1 : p->second();
}

// Confirms only a reservation that was obtained, and takes 0 from ConfirmaNumeroNF as success. The
// reservation is deleted here whether or not it was confirmed; deleting a null r does nothing.
bool numeraUmaVez(ControleSequencialBR& controle, char* cnpj) {
    char serie[8] = "1";
    info_serie* r = controle.ReservaNumeroNF(2, cnpj, serie, 0, 35);
    bool feito = r && controle.ConfirmaNumeroNF(r) == 0;
    delete r;
    return feito;
}

namespace {
// Downloaded long before the sale: the file is a day old.
void escreveAntigo(const std::string& caminho, const std::string& texto) {
    FILE* f = fopen(caminho.c_str(), "wb");
    if (!f) return;
    fwrite(texto.data(), 1, texto.size(), f);
    fclose(f);
    // Done after fclose, because flushing the buffered text would bring the modification time back
    // to now. The two entries are the access and modification times, both 86400 seconds ago.
    struct timespec ontem[2] = {{time(nullptr) - 86400, 0}, {time(nullptr) - 86400, 0}};
    utimensat(AT_FDCWD, caminho.c_str(), ontem, 0);
}

}  // namespace

// File names are appended directly to base, so it has to end with '/', as PastaBench::base does.
void escreveTabelasParaguai(const std::string& base) {
    // First the codes of a real cash invoice with the descriptions the
    // official schema lists (the first entry of a code is the one read),
    // then the bulk.
    std::string codigos = R"([{"DsaTipo":33,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Normal"},)"
                          R"({"DsaTipo":25,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Factura electrónica"},)"
                          R"({"DsaTipo":23,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Venta de mercadería"},)"
                          R"({"DsaTipo":24,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"IVA"},)"
                          R"({"DsaTipo":20,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"contribuyente"},)"
                          R"({"DsaTipo":36,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"B2B"},)"
                          R"({"DsaTipo":26,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Operación presencial"},)"
                          R"({"DsaTipo":15,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Contado"},)"
                          R"({"DsaTipo":14,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Efectivo"},)"
                          R"({"DsaTipo":40,"DsaCodigo":"77","DsaCodAuxiliar":"UNI","DsaDescricao":"UNI"},)"
                          R"({"DsaTipo":8,"DsaCodigo":"1","DsaCodAuxiliar":"","DsaDescricao":"Gravado IVA"})";
    // Types run from 1 to 57 and codes from 1 to 18, with no pair repeated within the loop: i =
    // 999 gives type 31, code 18. Some pairs do repeat the entries above, such as i = 32, which
    // gives type 33, code 1 again, so those entries must stay first.
    for (int i = 0; i < 1000; i++) {
        codigos += std::string(",") + std::string("{\"DsaTipo\":") + std::to_string(i % 57 + 1) + ",\"DsaCodigo\":\"" +
                   std::to_string(i / 57 + 1) + "\",\"DsaCodAuxiliar\":\"A" + std::to_string(i) +
                   "\",\"DsaDescricao\":\"Descripción del código " + std::to_string(i) + "\"}";
    }
    escreveAntigo(base + "TabelaCodigosDescricoes.json", codigos + "]");
    std::string cidades = "[";
    // No fixed entry precedes this loop, so the comma is left out for the first city.
    for (int i = 1; i <= 6000; i++)
        cidades += (i > 1 ? "," : "") + std::string("{\"CidCodigo\":") + std::to_string(i) +
                   ",\"CidDescricao\":\"CIUDAD NÚMERO " + std::to_string(i) + "\"}";
    escreveAntigo(base + "TabelaCiudades.json", cidades + "]");
    std::string paises = R"([{"PaisCodigo":"PRY","PaisDescricao":"Paraguay"})";
    std::string monedas = R"([{"MdaCodigo":"PYG","MdaDescricao":"Guarani","MdaSequencial":0})";
    std::string deps = R"([{"DepCodigo":1,"DepDescricao":"CAPITAL"})";
    // The J delimiter is needed because the text itself contains a closing parenthesis followed by
    // a quote, which would end a plain raw string early.
    std::string dists = R"J([{"DisCodigo":1,"DisDescricao":"ASUNCION (DISTRITO)"})J";
    // Each array already holds one entry, so every addition starts with a comma. At i = 1
    // department and district code 1 appear a second time, after CAPITAL and ASUNCION.
    for (int i = 0; i < 250; i++) {
        paises += ",{\"PaisCodigo\":\"P" + std::to_string(i) + "\",\"PaisDescricao\":\"País " + std::to_string(i) + "\"}";
        monedas += ",{\"MdaCodigo\":\"M" + std::to_string(i) + "\",\"MdaDescricao\":\"Moneda\",\"MdaSequencial\":" +
                   std::to_string(i) + "}";
        deps += ",{\"DepCodigo\":" + std::to_string(i) + ",\"DepDescricao\":\"DEPARTAMENTO\"}";
        dists += ",{\"DisCodigo\":" + std::to_string(i) + ",\"DisDescricao\":\"DISTRITO\"}";
    }
    escreveAntigo(base + "TabelaPaises.json", paises + "]");
    escreveAntigo(base + "TabelaMonedas.json", monedas + "]");
    escreveAntigo(base + "TabelaDepartamentos.json", deps + "]");
    escreveAntigo(base + "TabelaDistritos.json", dists + "]");
}

std::string nfce50Itens(bool totTrib) { return nfceItens(50, totTrib); }

std::string nfceItens(int quantidade, bool totTrib) {
    const std::string vTotTrib = totTrib ? "<vTotTrib>0.00</vTotTrib>" : "";
    // Each item is one unit at 10.00, so 50 items give 500.00. The same text fills vProd, vNF and
    // vPag, which keeps the sums in agreement for any quantity; a new item price has to be changed
    // here too.
    const std::string total = std::to_string(quantidade * 10) + ".00";
    std::string itens;
    for (int i = 1; i <= quantidade; i++) {
        itens += "<det nItem=\"" + std::to_string(i) + "\"><prod><cProd>" + std::to_string(i) +
                 "</cProd><cEAN>SEM GTIN</cEAN><xProd>Produto</xProd><NCM>22021000</NCM><CFOP>5102</CFOP><uCom>UN</uCom>"
                 "<qCom>1.0000</qCom><vUnCom>10.00</vUnCom><vProd>10.00</vProd><cEANTrib>SEM GTIN</cEANTrib><uTrib>UN"
                 "</uTrib><qTrib>1.0000</qTrib><vUnTrib>10.00</vUnTrib><indTot>1</indTot></prod><imposto>" +
                 vTotTrib +
                 "<ICMS><ICMSSN102><orig>0</orig><CSOSN>102</CSOSN></ICMSSN102></ICMS><PIS><PISNT><CST>07</CST></PISNT>"
                 "</PIS><COFINS><COFINSNT><CST>07</CST></COFINSNT></COFINS></imposto></det>";
    }
    // The Id has its prefix but no access key, and cNF and cDV are zeros, so these fields are not
    // final values.
    return "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe versao=\"4.00\" Id=\"NFe\"><ide><cUF>35</cUF>"
           "<cNF>00000000</cNF><natOp>VENDA</natOp><mod>65</mod><serie>1</serie><nNF>1</nNF>"
           "<dhEmi>2024-05-17T10:00:00-03:00</dhEmi><tpNF>1</tpNF><idDest>1</idDest><cMunFG>3550308</cMunFG>"
           "<tpImp>4</tpImp><tpEmis>1</tpEmis><cDV>0</cDV><tpAmb>2</tpAmb><finNFe>1</finNFe><indFinal>1</indFinal>"
           "<indPres>1</indPres><procEmi>0</procEmi><verProc>1.0</verProc></ide><emit><CNPJ>11222333000181</CNPJ>"
           "<xNome>Loja</xNome><enderEmit><xLgr>Rua A</xLgr><nro>1</nro><xBairro>Centro</xBairro><cMun>3550308</cMun>"
           "<xMun>Sao Paulo</xMun><UF>SP</UF><CEP>01001000</CEP></enderEmit><IE>111111111111</IE><CRT>1</CRT></emit>" +
           itens +
           "<total><ICMSTot><vBC>0.00</vBC><vICMS>0.00</vICMS><vICMSDeson>0.00</vICMSDeson><vFCP>0.00</vFCP>"
           "<vBCST>0.00</vBCST><vST>0.00</vST><vFCPST>0.00</vFCPST><vFCPSTRet>0.00</vFCPSTRet><vProd>" +
           total + "</vProd>"
           "<vFrete>0.00</vFrete><vSeg>0.00</vSeg><vDesc>0.00</vDesc><vII>0.00</vII><vIPI>0.00</vIPI>"
           "<vIPIDevol>0.00</vIPIDevol><vPIS>0.00</vPIS><vCOFINS>0.00</vCOFINS><vOutro>0.00</vOutro><vNF>" + total + "</vNF>" +
           vTotTrib +
           "</ICMSTot></total><transp><modFrete>9</modFrete></transp><pag><detPag><tPag>01</tPag><vPag>" + total +
           "</vPag></detPag></pag></infNFe></NFe>";
}

namespace {
// Used for both the sale in envioItens and the company registered below. nfceItens and the
// certificate text spell out the same digits, so a change has to reach them as well.
const char* const CNPJ_BENCH = "11222333000181";
}  // namespace

std::string envioItens(int quantidade) {
    const std::string total = std::to_string(quantidade * 10) + ".00";
    std::string itens;
    for (int i = 1; i <= quantidade; i++) {
        itens += "<detItem><prod><cProd>" + std::to_string(i) +
                 "</cProd><cEAN>SEM GTIN</cEAN><xProd>Produto &amp; cia</xProd><NCM>22021000</NCM><CFOP>5102</CFOP>"
                 "<uCOM>UN</uCOM><qCOM>1.0000</qCOM><vUnCom>10.00</vUnCom><vProd>10.00</vProd><cEANTrib>SEM GTIN"
                 "</cEANTrib><uTrib>UN</uTrib><qTrib>1.0000</qTrib><vUnTrib>10.00</vUnTrib><indTot>1</indTot></prod>"
                 "<imposto><vTotTrib>0.00</vTotTrib><ICMS><orig>0</orig><CST>102</CST></ICMS><PIS><CST_pis>07</CST_pis>"
                 "</PIS><COFINS><CST_cofins>07</CST_cofins></COFINS></imposto></detItem>";
    }
    // The explicit std::string is required: CNPJ_BENCH is a plain pointer, and a literal and a
    // pointer cannot be joined with +.
    return std::string("<Envio><Versao>4</Versao><ModeloDocumento>NFCe</ModeloDocumento><ide><cUF>35</cUF>"
                       "<natOp>VENDA</natOp><serie>1</serie><nNF>1</nNF><dhEmi>2024-05-17T10:00:00</dhEmi>"
                       "<fusoHorario>-03:00</fusoHorario><tpNf>1</tpNf><idDest>1</idDest><cMunFg>3550308</cMunFg>"
                       "<tpImp>4</tpImp><tpEmis>1</tpEmis><tpAmb>2</tpAmb><finNFe>1</finNFe><indFinal>1</indFinal>"
                       "<indPres>1</indPres></ide><emit><CNPJ_emit>") +
           CNPJ_BENCH +
           "</CNPJ_emit><xNome>Loja</xNome><enderEmit><xLgr>Rua A</xLgr><nro>1</nro><xBairro>Centro</xBairro>"
           "<cMun>3550308</cMun><xMun>Sao Paulo</xMun><UF>SP</UF><CEP>01001000</CEP></enderEmit>"
           "<IE>111111111111</IE><CRT>1</CRT></emit><det>" +
           itens +
           "</det><total><ICMStot><vProd_ttlnfe>" + total + "</vProd_ttlnfe><vNF>" + total + "</vNF></ICMStot></total>"
           "<transp><modFrete>9</modFrete></transp><pag><pagItem><tPag>01</tPag><vPag>" + total + "</vPag></pagItem></pag>"
           "<infAdic><infCpl>Obrigado</infCpl></infAdic></Envio>";
}

// The register's company, with a valid certificate and its QR-code data: the
// conversion makes it the current one.
bool registraEmpresaNFCe() {
    setenv("KOVRENA_CHAVE_PROTECAO", "000102030405060708090a0b0c0d0e0f", 1);
    seguranca_esquece_segredos();
    // A register in this run's folder, not one an earlier run left open.
    geral.empresa = nullptr;
    // The pointer is nulled right after the delete, so inicializa does not start with the address
    // of a freed register.
    delete geral.configEmpresa;
    geral.configEmpresa = nullptr;
    geral.inicializa();
    ConfigEmpresaDB db;
    if (!db.Inicializa() || !db.InsereEmpresa(2, CNPJ_BENCH, CNPJ_BENCH, nullptr, nullptr, "a", "p")) return false;
    Empresa* e = db.BuscaEmpresa(CNPJ_BENCH, 2);
    if (!e) return false;
    // An expiry moment and the company's CNPJ, joined by '|'. The length passed to the encryption
    // includes the terminating zero, so the decrypted bytes form a complete C string.
    const char* validade = "2099-01-01T03:00:00-00:00|11222333000181";
    unsigned char* cifrado = nullptr;
    unsigned long n = 0;
    seguranca_criptografa_dados((unsigned char*)validade, strlen(validade) + 1, &cifrado, &n);
    // Encrypted bytes may include zeros, at which "%s" would stop, so they are stored as base64
    // text. Both buffers are released here with free.
    char* b = base64(cifrado, (long)n);
    snprintf(e->CERTIFICADOVALIDADE, sizeof(e->CERTIFICADOVALIDADE), "%s", b);
    free(b);
    free(cifrado);
    snprintf(e->URLQRCODE, sizeof(e->URLQRCODE), "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode");
    snprintf(e->URLCONSCHAVE, sizeof(e->URLCONSCHAVE), "https://www.homologacao.nfce.fazenda.sp.gov.br/c");
    snprintf(e->CSCSEFAZ, sizeof(e->CSCSEFAZ), "CSC");
    snprintf(e->DATA_VIGENCIA_QRV3, sizeof(e->DATA_VIGENCIA_QRV3), "21001231");
    e->IDTOKENCSCSEFAZ = 1;
    // Both updates take the record filled above, and the second is tried only when the first
    // succeeded.
    return db.AtualizaDadosConsultaCertificadoEmpresa(e) && db.AtualizaDadosEmpresaBR(e);
}
