/*
 * Builds the texts a fiscal device test exchanges and sets up the global state the library reads
 * while it runs. The free functions make a sale, an issued CF-e and a pipe-separated answer that
 * carries the CF-e in base64. The fixture then makes one company current through the global geral,
 * writes the two library paths as parameters and opens both libraries itself. Because geral only
 * borrows the company that the fixture owns, teardown clears that pointer before freeing the
 * company.
 */
#ifndef KOVRENA_TESTS_TRANSMISSION_TESTE_DISPOSITIVO_H
#define KOVRENA_TESTS_TRANSMISSION_TESTE_DISPOSITIVO_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "ambiente_teste.h"
#include "config/config_empresa.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "dispositivo/dispositivo_fiscal.h"
#include "foundation/digitos.h"
#include "foundation/documento_xml.h"
#include "foundation/log.h"

namespace teste_dispositivo {

// The key embeds 35, the CNPJ 11222333000181 and 59, the same values cfeEmitido writes in cUF,
// CNPJ and mod; change them together.
const char* const CHAVE = "35240511222333000181590000123450000011234567";
const char* const CODIGO_SAT = "codigo-sat-123";
const char* const CODIGO_MFE = "codigo-mfe-456";

// The length comes from n, and a null result becomes an empty string, for which free does nothing.
inline std::string b64(const std::string& t) {
    size_t n = 0;
    char* b = base64_encode((const unsigned char*)t.data(), t.size(), &n);
    std::string r(b ? b : "", b ? n : 0);
    free(b);
    return r;
}

inline std::string decodifica(const std::string& t) {
    size_t n = 0;
    unsigned char* d = base64_decode(t.c_str(), t.size(), &n);
    std::string r(d ? (const char*)d : "", d ? n : 0);
    free(d);
    return r;
}

// The CF-e a device gives back for a sale (signed) or a cancellation.
inline std::string cfeEmitido(const std::string& chave = CHAVE, const char* raiz = "CFe") {
    // raiz names only the outer element: with "CFeCanc" the root changes, but infCFe and the "CFe"
    // prefix of its Id stay.
    return std::string("<") + raiz + "><infCFe Id=\"CFe" + chave +
           "\" versao=\"0.07\"><ide><cUF>35</cUF><cNF>123456</cNF><mod>59</mod><nserieSAT>900001234</nserieSAT>"
           "<nCFe>000123</nCFe><dEmi>20240517</dEmi><hEmi>101530</hEmi><signAC>assinatura</signAC><tpAmb>2</tpAmb>"
           "</ide><emit><CNPJ>11222333000181</CNPJ></emit></infCFe></" + raiz + ">";
}

// A device answer: session|result|item code|message|...|CF-e base64|...
// (a refusal carries no CF-e: pass "").
inline std::string resposta(const std::string& resultado, const std::string& codigo, const std::string& mensagem,
                            const std::string& cfe = cfeEmitido()) {
    // Counting from zero, the base64 is field 6. An empty cfe leaves that field blank, so later
    // fields keep their positions; a '|' inside mensagem would shift them.
    return "123|" + resultado + "|" + codigo + "|" + mensagem + "|||" + (cfe.empty() ? "" : b64(cfe)) +
           "|20240517101530|123|CFe|10.00||";
}

// A CF-e sale as the host hands it to the library.
inline std::string cfeVenda(const std::string& cnpj = "11222333000181") {
    // cnpj fills only the emit element, and its default equals the company's CNPJ in SetUp; the
    // CNPJ under ide is fixed.
    return "<CFe><infCFe versaoDadosEnt=\"0.07\"><ide><CNPJ>16716114000172</CNPJ><signAC>SGR-SAT</signAC>"
           "<numeroCaixa>001</numeroCaixa></ide><emit><CNPJ>" + cnpj + "</CNPJ><IE>111111111111</IE>"
           "<indRatISSQN>N</indRatISSQN></emit><dest/><det nItem=\"1\"><prod><cProd>1</cProd><xProd>Produto</xProd>"
           "<CFOP>5102</CFOP><uCom>UN</uCom><qCom>1.0000</qCom><vUnCom>10.000</vUnCom><indRegra>A</indRegra></prod>"
           "<imposto><ICMS><ICMSSN102><Orig>0</Orig><CSOSN>102</CSOSN></ICMSSN102></ICMS><PIS><PISNT><CST>07</CST>"
           "</PISNT></PIS><COFINS><COFINSNT><CST>07</CST></COFINSNT></COFINS></imposto></det><total/><pgto><MP>"
           "<cMP>01</cMP><vMP>10.00</vMP></MP></pgto></infCFe></CFe>";
}

}  // namespace teste_dispositivo

// A company made current with both activation codes, the stand-in vendor
// libraries named in "DLLSAT"/"DLLMFE", and the log in the base folder.
class TesteDispositivo : public TesteComDiretorio {
protected:
    void SetUp() override {
        TesteComDiretorio::SetUp();
        Logger.inicia();
        Logger.configuraNivel(2);
        Logger.configuraRegistro(1);
        char vazio[1] = {0};
        Logger.configuraPasta(vazio);
        Logger.sincroniza();
        // The register keeps the database path it was made with: a fresh one
        // for this test's folder.
        esqueceCadastro();
        geral.inicializa();
        empresa.reset(new Empresa());
        snprintf(empresa->NUMERO_CADASTRO, sizeof empresa->NUMERO_CADASTRO, "11222333000181");
        snprintf(empresa->CNPJ, sizeof empresa->CNPJ, "11222333000181");
        empresa->AMBIENTE = 2;
        snprintf(empresa->SAT_CODATIVACAO, sizeof empresa->SAT_CODATIVACAO, "%s", teste_dispositivo::CODIGO_SAT);
        snprintf(empresa->MFE_CODATIVACAO, sizeof empresa->MFE_CODATIVACAO, "%s", teste_dispositivo::CODIGO_MFE);
        // A borrowed pointer: the unique_ptr member stays the owner.
        geral.empresa = empresa.get();
        geral.configuracao->GravaParametro("DLLSAT", standin::caminhoSAT());
        geral.configuracao->GravaParametro("DLLMFE", standin::caminhoMFE());
        sat.reset(new standin::DispositivoFiscal(standin::caminhoSAT()));
        mfe.reset(new standin::DispositivoFiscal(standin::caminhoMFE()));
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(sat->carregado());
        ASSERT_TRUE(mfe->carregado());
    }
    void TearDown() override {
        // Must come before empresa.reset(), or geral.empresa would dangle.
        esqueceCadastro();
        empresa.reset();
        sat.reset();
        mfe.reset();
        TesteComDiretorio::TearDown();
    }
    // Nulling both pointers makes a repeated call harmless, since deleting null does nothing.
    static void esqueceCadastro() {
        geral.empresa = nullptr;
        delete geral.configEmpresa;
        geral.configEmpresa = nullptr;
    }
    std::string textoLog() {
        // Flushes first, so that lines still pending reach the files before cat reads them.
        Logger.sincroniza();
        std::string saida;
        FILE* p = popen(("cat '" + base + "'kovrenafrmwrk* 2>/dev/null").c_str(), "r");
        if (!p) return saida;
        char b[4096];
        size_t n;
        while ((n = fread(b, 1, sizeof b, p)) > 0) saida.append(b, n);
        pclose(p);
        return saida;
    }
    static std::string valor(const std::string& xml, const char* caminho) {
        // x owns the text xpath returns, so it is copied into the result before x is destroyed.
        // Passing caminho through "%s" keeps a percent sign in it literal.
        DocumentoXML x(xml.c_str());
        char* v = x.xpath("%s", caminho);
        return v ? v : "<ausente>";
    }

    std::unique_ptr<Empresa> empresa;
    std::unique_ptr<standin::DispositivoFiscal> sat, mfe;
};

#endif
