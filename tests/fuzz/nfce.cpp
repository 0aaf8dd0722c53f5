// Any text handed to the NF-e/NFC-e document and its builder: loading,
// classification, the accessors, the discard request and the error receipt.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>

#include "foundation/documento_xml.h"
#include "fuzz_suporte.h"
#include "nfe/nfce.h"
#include "service/documento_nfce.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string texto = comoTexto(dados, tamanho);
    {
        NFCe nf(1);
        std::string copia = texto;
        nf.entradaDados(&copia[0]);
        EXIGE(strlen(nf.chave()) < 50);
        EXIGE(strlen(nf.UF()) < 3);
        EXIGE(strlen(nf.CNPJ()) < 15);
        nf.ambiente();
        nf.tpEmis();
        tomaTexto(nf.dataEmissao());
        nf.identificaDocumento(nf.documentoEntrada);
        nf.modoContingencia(true);
        EXIGE(nf.documentoNFCe(1) == nullptr);   // no current company here
        EXIGE(nf.codigoErro() != 0);
    }
    DocumentoNFCe doc;
    std::string copia = texto;
    doc.carregaDados(&copia[0]);
    std::unique_ptr<DocumentoGeral> descarte(doc.cancela());
    if (descarte) EXIGE(descarte->dados() && strncmp(descarte->dados(), "<DescartarDocumento>", 20) == 0);
    doc.configuraErro(999, texto.c_str());
    std::unique_ptr<DocumentoGeral> recibo(doc.reciboErro());
    EXIGE(recibo != nullptr);
    DocumentoXML verifica;
    EXIGE(verifica.carregaDocumento(recibo->dados()) == 1 || !recibo->dados());
    return 0;
}
