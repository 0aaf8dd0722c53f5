// Any text handed to the builder as the service's input layout (Envio): the
// conversion, with the tax-reform groups and the technical note in force,
// gives a well-formed NF-e or leaves the input as it was, and gives the same
// text twice.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/documento_xml.h"
#include "fuzz_suporte.h"
#include "nfe/nfce.h"

namespace {

bool raizEnvio(DocumentoXML* d) {
    xmlNodePtr r = d && d->docXML() ? xmlDocGetRootElement(d->docXML()) : nullptr;
    return r && strcmp((const char*)r->name, "Envio") == 0;
}

// The input goes straight to the conversion, as the classification hands it
// over, with a company whose tax-reform date and technical note are in force.
std::string converte(const std::string& texto, int tipo, bool* convertido) {
    NFCe nf(tipo);
    nf.documentoEntrada = new DocumentoXML(texto.c_str());
    *convertido = false;
    if (!raizEnvio(nf.documentoEntrada)) return "";
    static Empresa empresa;
    snprintf(empresa.DATA_VIGENCIA_RTCNFCE, sizeof(empresa.DATA_VIGENCIA_RTCNFCE), "20000101");
    snprintf(empresa.NTEMVIGOR, sizeof(empresa.NTEMVIGOR), "NT2020.005");
    geral.empresa = &empresa;
    nf.converteKovrenaNFCe();
    geral.empresa = nullptr;
    // Either an NF-e now, or the Envio left as it was.
    *convertido = nf.tipoEntradaDados() == 1;
    if (!*convertido) EXIGE(raizEnvio(nf.documentoEntrada));
    char* d = nf.documentoEntrada->dados();
    return d ? d : "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string texto = comoTexto(dados, tamanho);
    int tipo = (tamanho > 0 && (dados[0] & 1)) ? 11 : 1;
    bool convertido = false;
    std::string saida = converte(texto, tipo, &convertido);
    if (!convertido) return 0;
    DocumentoXML d;
    EXIGE(d.carregaDocumento(saida.c_str()) == 1);
    EXIGE(d.docXML() != nullptr);
    xmlNodePtr raiz = xmlDocGetRootElement(d.docXML());
    EXIGE(raiz && strcmp((const char*)raiz->name, "NFe") == 0);
    // "NFe", at most two characters of state code, 42 zeros.
    char* id = d.xpath("//*[local-name()='infNFe']/@Id");
    EXIGE(id);
    size_t caracteres = 0;
    for (const char* p = id; *p; p++)
        if ((*p & 0xC0) != 0x80) caracteres++;
    EXIGE(caracteres <= 47);
    bool outro = false;
    EXIGE(converte(texto, tipo, &outro) == saida);
    return 0;
}
