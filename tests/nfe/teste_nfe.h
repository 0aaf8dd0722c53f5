/*
 * Common ground for the NF-e tests: it builds an NFC-e as text, runs shell commands, finds the
 * official schema in the build tree and sets up the company the tested code works for. Tests hand
 * the text of nfce() to that code, replacing the items or the totals where they need other values.
 * TesteNFe prepares process-wide state (protection key, logger, geral) in SetUp and clears
 * geral.empresa in TearDown. A derived fixture runs the SetUp here first, since folder, parameters
 * and company come from it, and the TearDown here last.
 */
#ifndef KOVRENA_TESTS_NFE_TESTE_NFE_H
#define KOVRENA_TESTS_NFE_TESTE_NFE_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <memory>
#include <string>

#include "ambiente_teste.h"
#include "config/config_empresa.h"
#include "config/configura.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/criptografia.h"
#include "foundation/log.h"
#include "nfe/nfce.h"

namespace teste_nfe {

// The same digits are written out in nfce(), in emit and inside the Id, so a change here has to be
// made there too.
const char* const CNPJ_EMIT = "11222333000181";
const char* const URL_QR = "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode";
const char* const URL_CHAVE = "https://www.homologacao.nfce.fazenda.sp.gov.br/consulta";
const char* const CSC = "SEGREDOCSC0123456789ABCDEF";

// An NFC-e 4.00 as a host hands it in, with the empty signature skeleton.
inline std::string nfce(const std::string& ideExtra = "", const std::string& depoisIde = "",
                        const std::string& det = "", const std::string& total = "", const std::string& mod = "65") {
    // A caller's det replaces the default whole, so it must hold complete det elements. The totals
    // do not follow it: vProd and vNF stay at 10.00 unless total is given too, and vPag is 10.00
    // in either case.
    std::string d = det.empty()
        ? "<det nItem=\"1\"><prod><cProd>1</cProd><cEAN>SEM GTIN</cEAN><xProd>Produto</xProd><NCM>22021000</NCM>"
          "<CFOP>5102</CFOP><uCom>UN</uCom><qCom>1.0000</qCom><vUnCom>10.00</vUnCom><vProd>10.00</vProd>"
          "<cEANTrib>SEM GTIN</cEANTrib><uTrib>UN</uTrib><qTrib>1.0000</qTrib><vUnTrib>10.00</vUnTrib>"
          "<indTot>1</indTot></prod><imposto><ICMS><ICMSSN102><orig>0</orig><CSOSN>102</CSOSN></ICMSSN102></ICMS>"
          "<PIS><PISNT><CST>07</CST></PISNT></PIS><COFINS><COFINSNT><CST>07</CST></COFINSNT></COFINS></imposto></det>"
        : det;
    // A caller's text replaces the whole content of the total element, so it can also put further
    // elements after ICMSTot.
    std::string t = total.empty()
        ? "<ICMSTot><vBC>0.00</vBC><vICMS>0.00</vICMS><vICMSDeson>0.00</vICMSDeson><vFCP>0.00</vFCP><vBCST>0.00</vBCST>"
          "<vST>0.00</vST><vFCPST>0.00</vFCPST><vFCPSTRet>0.00</vFCPSTRet><vProd>10.00</vProd><vFrete>0.00</vFrete>"
          "<vSeg>0.00</vSeg><vDesc>0.00</vDesc><vII>0.00</vII><vIPI>0.00</vIPI><vIPIDevol>0.00</vIPIDevol>"
          "<vPIS>0.00</vPIS><vCOFINS>0.00</vCOFINS><vOutro>0.00</vOutro><vNF>10.00</vNF></ICMSTot>"
        : total;
    // mod changes ide alone; the Id keeps its 65. ideExtra goes in at the end of ide, and
    // depoisIde, in spite of its name, after emit and before the items. The pieces are joined as
    // they are, so they must already be escaped XML.
    return "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe versao=\"4.00\" "
           "Id=\"NFe35240511222333000181650010000000011000000010\"><ide><cUF>35</cUF><cNF>00000000</cNF>"
           "<natOp>VENDA</natOp><mod>" + mod + "</mod><serie>001</serie><nNF>1</nNF>"
           "<dhEmi>2024-05-17T10:00:00-03:00</dhEmi><tpNF>1</tpNF><idDest>1</idDest><cMunFG>3550308</cMunFG>"
           "<tpImp>4</tpImp><tpEmis>1</tpEmis><cDV>0</cDV><tpAmb>2</tpAmb><finNFe>1</finNFe><indFinal>1</indFinal>"
           "<indPres>1</indPres><procEmi>0</procEmi><verProc>1.0</verProc>" + ideExtra + "</ide>"
           "<emit><CNPJ>11222333000181</CNPJ><xNome>Loja &amp; Cia</xNome><enderEmit><xLgr>Rua A</xLgr><nro>1</nro>"
           "<xBairro>Centro</xBairro><cMun>3550308</cMun><xMun>Sao Paulo</xMun><UF>SP</UF><CEP>01001000</CEP>"
           "</enderEmit><IE>111111111111</IE><CRT>1</CRT></emit>" + depoisIde + d + "<total>" + t + "</total>"
           "<transp><modFrete>9</modFrete></transp><pag><detPag><tPag>01</tPag><vPag>10.00</vPag></detPag></pag>"
           "</infNFe><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
           "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
           "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/>"
           "<Reference URI=\"#NFe35240511222333000181650010000000011000000010\"><Transforms>"
           "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
           "<Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms>"
           "<DigestMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><DigestValue></DigestValue>"
           "</Reference></SignedInfo><SignatureValue></SignatureValue><KeyInfo><X509Data><X509Certificate>"
           "</X509Certificate></X509Data></KeyInfo></Signature></NFe>";
}

// Runs a shell command, returning its standard output; *rc gets the status.
inline std::string executa(const std::string& comando, int* rc = nullptr) {
    std::string saida;
    FILE* p = popen(comando.c_str(), "r");
    // Without a process *rc stays as it was, so callers give it a failing value such as -1 before
    // the call.
    if (!p) return saida;
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof(b), p)) > 0) saida.append(b, n);
    int st = pclose(p);
    // A command ended by a signal gives -1. For a pipeline the shell reports the status of its
    // last command.
    if (rc) *rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return saida;
}

// The package the build extracted: in the build tree this test program runs
// from (release, asan or tsan), found by its CMakeCache.txt.
inline std::string esquemaNFe() {
    // With erro given, a failed read yields an empty path instead of an exception, and the climb
    // below does not start.
    std::error_code erro;
    std::filesystem::path raiz = std::filesystem::read_symlink("/proc/self/exe", erro).parent_path();
    // The root is tested for because its parent path is itself, which would keep the loop going.
    while (!raiz.empty() && raiz != raiz.root_path() && !std::filesystem::exists(raiz / "CMakeCache.txt"))
        raiz = raiz.parent_path();
    // The text is empty when the package is not there, and the fixtures then skip the schema
    // check. The newline is cut below because the path goes inside quotes in the xmllint command.
    std::string achado = executa("find '" + (raiz / "schemas").string() + "' -name nfe_v4.00.xsd -path '*PL_010b*' 2>/dev/null | head -1");
    while (!achado.empty() && (achado.back() == '\n')) achado.pop_back();
    return achado;
}

}  // namespace teste_nfe

// A company in the register with a certificate valid until 2099, made the
// current one; the log goes to the temporary base directory.
class TesteNFe : public TesteComDiretorio {
protected:
    void SetUp() override {
        TesteComDiretorio::SetUp();
        // Has to be in place before registraEmpresa, which encrypts. The secrets are forgotten
        // after this change and after the one in TearDown, so that a key from one test does not
        // serve the next.
        setenv("KOVRENA_CHAVE_PROTECAO", "000102030405060708090a0b0c0d0e0f", 1);
        seguranca_esquece_segredos();
        Logger.inicia();
        Logger.configuraNivel(2);
        Logger.configuraRegistro(1);
        char vazio[1] = {0};
        Logger.configuraPasta(vazio);
        Logger.sincroniza();
        geral.inicializa();
        // A failed ASSERT in there returns from registraEmpresa alone: the rest of SetUp still
        // runs, and gtest then leaves out the test body.
        registraEmpresa(teste_nfe::CNPJ_EMIT);

        // This object is separate from the row just registered. It is the one geral.empresa points
        // at, so a test changes its fields directly, as TributosRTC does in its SetUp.
        empresa.reset(new Empresa());
        snprintf(empresa->NUMERO_CADASTRO, sizeof(empresa->NUMERO_CADASTRO), "%s", teste_nfe::CNPJ_EMIT);
        snprintf(empresa->CNPJ, sizeof(empresa->CNPJ), "%s", teste_nfe::CNPJ_EMIT);
        snprintf(empresa->URLQRCODE, sizeof(empresa->URLQRCODE), "%s", teste_nfe::URL_QR);
        snprintf(empresa->URLCONSCHAVE, sizeof(empresa->URLCONSCHAVE), "%s", teste_nfe::URL_CHAVE);
        snprintf(empresa->CSCSEFAZ, sizeof(empresa->CSCSEFAZ), "%s", teste_nfe::CSC);
        empresa->IDTOKENCSCSEFAZ = 1;
        // A day in the year 2100, later than the dhEmi that nfce() writes.
        snprintf(empresa->DATA_VIGENCIA_QRV3, sizeof(empresa->DATA_VIGENCIA_QRV3), "21001231");
        // A borrowed pointer: empresa keeps the ownership. TearDown therefore clears this one
        // before it frees the object, so geral never points at freed memory.
        geral.empresa = empresa.get();
    }
    void TearDown() override {
        geral.empresa = nullptr;
        empresa.reset();
        unsetenv("KOVRENA_CHAVE_PROTECAO");
        seguranca_esquece_segredos();
        TesteComDiretorio::TearDown();
    }
    // A company of the register whose certificate is valid until 2099.
    void registraEmpresa(const char* cnpj) {
        // Inserts the row, reads it back, adds the certificate's validity and saves it again.
        // InsereEmpresa and BuscaEmpresa are given the same CNPJ and the same 2, so the search
        // meets the row just made.
        ConfigEmpresaDB db;
        ASSERT_TRUE(db.Inicializa());   // the register is made once per process, the table per folder
        ASSERT_TRUE(db.InsereEmpresa(2, cnpj, cnpj, nullptr, nullptr, "a", "p"));
        Empresa* e = db.BuscaEmpresa(cnpj, 2);
        ASSERT_NE(nullptr, e);
        guardaValidade(e, ("2099-01-01T03:00:00-00:00|" + std::string(cnpj)).c_str());
        ASSERT_TRUE(db.AtualizaDadosConsultaCertificadoEmpresa(e));
    }
    // Encrypts the text with its closing NUL, 41 bytes for the 40 characters built above (25 + 1 +
    // 14), and stores the result as base64, since the field holds a C string. Both buffers are
    // freed here with free().
    static void guardaValidade(Empresa* e, const char* texto) {
        unsigned char* cifrado = nullptr;
        unsigned long n = 0;
        ASSERT_EQ(0, seguranca_criptografa_dados((unsigned char*)texto, strlen(texto) + 1, &cifrado, &n));
        char* b = base64(cifrado, (long)n);
        snprintf(e->CERTIFICADOVALIDADE, sizeof(e->CERTIFICADOVALIDADE), "%s", b);
        free(b);
        free(cifrado);
    }
    // Writes through geral.configuracao, so it can be used once SetUp has run geral.inicializa().
    void parametro(const char* nome, const char* valor) { geral.configuracao->GravaParametro(nome, valor); }
    std::string textoLog() {
        // Pending lines go out before the files are read. The star stands outside the quotes below
        // so that the shell expands it; with no log file the text is empty.
        Logger.sincroniza();
        return executa("cat '" + base + "'kovrenafrmwrk* 2>/dev/null");
    }
    static std::string executa(const std::string& c, int* rc = nullptr) { return teste_nfe::executa(c, rc); }

    std::unique_ptr<Empresa> empresa;
};

#endif
