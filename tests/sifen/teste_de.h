/*
 * Prepares the shared state a DE test runs on and offers helpers that call command-line tools.
 * SetUp fills the globals Logger and geral and remembers the random function in
 * nfceBytesAleatorios; TearDown puts that function back and detaches the company. Between the two,
 * a test may point nfceBytesAleatorios at bytesDoCodigo for a known code or at bytesFalham for a
 * failure. assinaRDE signs through openssl and xmlsec1, both run by executa.
 */
#ifndef KOVRENA_TESTS_SIFEN_TESTE_DE_H
#define KOVRENA_TESTS_SIFEN_TESTE_DE_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "config/configura.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/log.h"
#include "nfe/nfce.h"
#include "support/ambiente_teste.h"

// A Paraguayan company made the current one, the log in the temporary base
// directory, and the random seam restored after each test.
class TesteDE : public TesteComDiretorio {
protected:
    void SetUp() override {
        TesteComDiretorio::SetUp();
        Logger.inicia();
        Logger.configuraNivel(10);
        Logger.configuraRegistro(1);
        char vazio[1] = {0};
        Logger.configuraPasta(vazio);
        Logger.sincroniza();
        geral.inicializa();
        empresa.reset(new Empresa());
        snprintf(empresa->NUMERO_CADASTRO, sizeof(empresa->NUMERO_CADASTRO), "80069563");
        snprintf(empresa->COD_ESTABLECIMIENTO, sizeof(empresa->COD_ESTABLECIMIENTO), "002");
        snprintf(empresa->NUM_RUC_DV, sizeof(empresa->NUM_RUC_DV), "1");
        empresa->AMBIENTE = 2;
        // geral borrows the pointer; the unique_ptr in this fixture stays the owner.
        geral.empresa = empresa.get();
        // Saved before a test or a derived SetUp can replace it, so TearDown restores the function
        // that was there first.
        aleatorioAnterior = nfceBytesAleatorios;
    }
    // geral.empresa is cleared before the company is destroyed, so the global does not point at
    // freed memory.
    void TearDown() override {
        nfceBytesAleatorios = aleatorioAnterior;
        geral.empresa = nullptr;
        empresa.reset();
        TesteComDiretorio::TearDown();
    }
    void parametro(const char* nome, const char* valor) { geral.configuracao->GravaParametro(nome, valor); }
    std::string textoLog() {
        Logger.sincroniza();
        // The directory is quoted but the '*' is not, so the shell expands it and the matching
        // files are joined. With no match the text is empty, as cat's message is thrown away.
        return executa("cat '" + base + "'kovrenafrmwrk* 2>/dev/null");
    }
    // Captures standard output; callers add 2>&1 when they want the messages too. *rc gets the
    // exit code, or -1 if the command did not exit normally, and keeps its former value when popen
    // fails.
    static std::string executa(const std::string& comando, int* rc = nullptr) {
        std::string saida;
        FILE* p = popen(comando.c_str(), "r");
        if (!p) return saida;
        char b[4096];
        size_t n;
        while ((n = fread(b, 1, sizeof(b), p)) > 0) saida.append(b, n);
        int st = pclose(p);
        if (rc) *rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return saida;
    }

    // The rDE signed by xmlsec1 as SIFEN signs a DE: RSA-SHA256 with a
    // throw-away key, one Reference to the DE's Id with the
    // enveloped-signature and exclusive C14N transforms and a SHA-256
    // digest, the Signature right after the DE. "" on failure, xmlsec1's
    // words in *erro.
    std::string assinaRDE(const std::string& xml, const std::string& cdc, std::string* erro = nullptr) {
        std::string saida;
        int rc = 0;
        // The key and certificate are made once per directory, and later signatures reuse them.
        if (!existe(raiz + "chave_de.pem")) {
            saida = executa("openssl req -x509 -newkey rsa:2048 -nodes -keyout '" + raiz + "chave_de.pem' -out '" +
                                raiz + "cert_de.pem' -subj /CN=teste -days 1 2>&1",
                            &rc);
            if (rc != 0) {
                if (erro) *erro = saida;
                return "";
            }
        }
        size_t fim = xml.rfind("</DE>");
        if (fim == std::string::npos) return "";
        std::string modelo = xml;
        // The 5 is the length of the closing DE tag. The empty digest, signature value and
        // certificate elements are places for xmlsec1 to fill in.
        modelo.insert(fim + 5,
                      "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>"
                      "<CanonicalizationMethod Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
                      "<SignatureMethod Algorithm=\"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256\"/>"
                      "<Reference URI=\"#" + cdc + "\"><Transforms>"
                      "<Transform Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"
                      "<Transform Algorithm=\"http://www.w3.org/2001/10/xml-exc-c14n#\"/></Transforms>"
                      "<DigestMethod Algorithm=\"http://www.w3.org/2001/04/xmlenc#sha256\"/><DigestValue/>"
                      "</Reference></SignedInfo><SignatureValue/>"
                      "<KeyInfo><X509Data><X509Certificate/></X509Data></KeyInfo></Signature>");
        escreverArquivo(raiz + "modelo_de.xml", modelo);
        // Without --id-attr, xmlsec1 would not know that Id on DE is an identifier, and the "#"
        // reference to the CDC would not resolve. The certificate after the comma goes with the
        // key and feeds X509Data.
        saida = executa("xmlsec1 --sign --privkey-pem '" + raiz + "chave_de.pem','" + raiz +
                            "cert_de.pem' --id-attr:Id 'http://ekuatia.set.gov.py/sifen/xsd:DE' --output '" + raiz +
                            "assinado_de.xml' '" + raiz + "modelo_de.xml' 2>&1",
                        &rc);
        if (erro) *erro = saida;
        return rc == 0 ? lerArquivo(raiz + "assinado_de.xml") : "";
    }
    // The DigestValue text of a signed document.
    static std::string digestAssinatura(const std::string& assinado) {
        // Takes the first digest; 13 is the length of the opening tag. With that tag at 0 and the
        // closing one at 17, the result is the 4 characters from 13. An unfilled, self-closed
        // element gives "".
        size_t i = assinado.find("<DigestValue>");
        size_t f = assinado.find("</DigestValue>");
        if (i == std::string::npos || f == std::string::npos || f < i) return "";
        return assinado.substr(i + 13, f - i - 13);
    }

    std::unique_ptr<Empresa> empresa;
    int (*aleatorioAnterior)(unsigned char*, int) = nullptr;
};

// The random seam pinned to give the security code `codigoFixado`.
inline unsigned long codigoFixado = 1;
inline int bytesDoCodigo(unsigned char* destino, int quantidade) {
    // Writes codigoFixado - 1 with the lowest byte last: code 258 leaves 257, so the final two
    // bytes are 1 and 1 and those before are 0. codigoFixado must be at least 1, because 0 would
    // wrap round. Bits that do not fit in quantidade bytes are dropped.
    unsigned long x = codigoFixado - 1;
    for (int i = quantidade - 1; i >= 0; i--, x >>= 8) destino[i] = (unsigned char)(x & 0xff);
    return 1;
}
// Returns 0 where bytesDoCodigo returns 1, and leaves the destination untouched.
inline int bytesFalham(unsigned char*, int) { return 0; }

#endif
