// DocumentoXML: loading, key sniffing, XPath queries, re-serialisation and base64.
#include <string.h>

#include <string>

#include "foundation/documento_xml.h"
#include "fuzz_suporte.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string texto = comoTexto(dados, tamanho);
    DocumentoXML d;
    int carregado = d.carregaDocumento(texto.c_str());
    if (texto.empty() || texto[0] != '<') EXIGE(carregado == 0 && d.dados() == nullptr);
    if (carregado) EXIGE(d.docXML() != nullptr);

    // Up to five results live together in the ring.
    const char* r[5] = {
        d.xpath("//*[local-name()='%s']/*[local-name()='%s']", "ide", "nNF"),
        d.xpath("/*"),
        d.xpath("//@*[local-name()='%s']", "Id"),
        d.xpath("//*[local-name()='%s']", "chNFe"),
        d.xpath("//*"),
    };
    for (const char* v : r)
        if (v) EXIGE(strlen(v) < (1u << 30));
    (void)d.xpathNodo("//*[last()]");
    (void)d.xpathNodoArgs("//*[local-name()='%s']", "infNFe");

    if (d.docXML()) {
        // The tree written out parses again and writes itself the same way.
        d.sincroniza();
        EXIGE(d.docXML() != nullptr);
        std::string escrito = d.dados() ? d.dados() : "";
        DocumentoXML e(escrito.c_str());
        EXIGE(e.docXML() != nullptr);
        e.sincroniza();
        EXIGE(e.dados() && escrito == e.dados());
    }

    const char* b64 = d.dadosBase64();
    if (b64 && *b64) {
        std::string copia = b64;
        DocumentoXML f;
        f.carregaDocumentoBase64(copia.c_str());
        EXIGE(f.dados() && d.dados() && strcmp(f.dados(), d.dados()) == 0);
    }
    free(d.leDados());
    return 0;
}
