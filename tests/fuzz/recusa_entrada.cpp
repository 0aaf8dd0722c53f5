// Any host text through the check that refuses an input before emission:
// never a crash, a cause exactly when the text is refused, and a malformed
// verdict only for text the parser indeed cannot read.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include <libxml/tree.h>

#include "fuzz_suporte.h"
#include "foundation/xml.h"
#include "foundation/xml_malformado.h"
#include "service/documento_generico.h"
#include "service/fachada.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    const std::string texto = comoTexto(dados, tamanho);
    const std::string motivo = motivoEntradaRecusada(texto.c_str(), texto.c_str());
    if (texto[0] == '{' || texto[0] == '[') EXIGE(motivo.empty());
    if (!texto.empty() && texto[0] == '<') {
        const std::string malformado = falhaXmlMalformado(texto.c_str());
        xmlDocPtr doc = leDocumentoXml(texto.c_str());
        const bool lido = doc && xmlDocGetRootElement(doc);
        if (doc) xmlFreeDoc(doc);
        EXIGE(malformado.empty() == lido);
        DocumentoGenerico fabrica;
        const bool conhecido = lido && fabrica.tipoDocumento(texto.c_str()) != DOC_INDEFINIDO;
        EXIGE(motivo.empty() == conhecido);
    } else if (texto[0] != '{' && texto[0] != '[') {
        // Empty text too: neither XML nor JSON, nor a readable file's name.
        EXIGE(!motivo.empty());
    }
    return 0;
}
