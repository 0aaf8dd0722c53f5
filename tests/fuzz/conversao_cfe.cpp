// Any text given to the builder as a CF-e (converted to NFC-e on entry) or as
// an NF-e converted to the SAT and MFE sale input: whatever comes out parses.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/documento_xml.h"
#include "fuzz_suporte.h"
#include "nfe/nfce.h"

namespace {
Empresa* empresaFuzz() {
    static Empresa* e = [] {
        Empresa* n = new Empresa();
        snprintf(n->CNPJ, sizeof n->CNPJ, "11222333000181");
        snprintf(n->NUMERO_CADASTRO, sizeof n->NUMERO_CADASTRO, "11222333000181");
        n->AMBIENTE = 2;
        snprintf(n->SAT_SWHOUSECNPJ, sizeof n->SAT_SWHOUSECNPJ, "16716114000172");
        snprintf(n->SAT_SWHOUSEASSINATURA, sizeof n->SAT_SWHOUSEASSINATURA, "SH");
        snprintf(n->MFE_SWHOUSECNPJ, sizeof n->MFE_SWHOUSECNPJ, "16716114000172");
        snprintf(n->MFE_SWHOUSEASSINATURA, sizeof n->MFE_SWHOUSEASSINATURA, "SH");
        return n;
    }();
    return e;
}

void confere(char* texto, const char* raiz) {
    if (!texto) return;
    DocumentoXML d;
    EXIGE(d.carregaDocumento(texto) == 1);
    EXIGE(d.docXML() != nullptr);
    EXIGE(strcmp((const char*)xmlDocGetRootElement(d.docXML())->name, raiz) == 0);
    free(texto);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string texto = comoTexto(dados, tamanho);
    geral.empresa = empresaFuzz();
    NFCe nf(1);
    nf.entradaDados(&texto[0]);
    if (nf.tipoEntradaDados() == 1 && nf.documentoEntrada) {
        // A converted CF-e is an NF-e the builder can read again.
        DocumentoXML d;
        EXIGE(d.carregaDocumento(nf.documentoEntrada->dados()) == 1);
    }
    confere(nf.converteNFCeSAT(), "CFe");
    confere(nf.converteNFCeMFE(), "CFe");
    geral.empresa = nullptr;
    return 0;
}
