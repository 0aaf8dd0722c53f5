#include "recibo_referencia.h"

#include <stdlib.h>
#include <string.h>

#include "documents/documento_recibo.h"
#include "foundation/documento_xml.h"

int tipoReciboPorConsultas(DocumentoXML& retornado, bool* temModelo) {
    char* mod = retornado.xpath("/*[local-name()='nfeProc']/*[local-name()='NFe']/*[local-name()='infNFe']"
                                "/*[local-name()='ide']/*[local-name()='mod']");
    if (temModelo) *temModelo = mod != nullptr;
    if (!mod) return 0;
    if (strcmp(mod, "55") == 0) return DocumentoRecibo::RECIBO_NFE;
    if (strcmp(mod, "65") != 0) return 0;
    char* cStat = retornado.xpath(
        "/*[local-name()='nfeProc']/*[local-name()='protNFe']/*[local-name()='infProt']/*[local-name()='cStat']");
    int c = cStat ? atoi(cStat) : 0;
    if (c == 100) return DocumentoRecibo::RECIBO_NFCE;
    if (c == 108 || c == 109) return DocumentoRecibo::RECIBO_NFCE_CONTINGENCIA;
    return 0;
}

int ambientePorConsultas(DocumentoXML& retornado, int padrao) {
    char* amb = retornado.xpath("//*[local-name()='tpAmb']");
    return amb ? atoi(amb) : padrao;
}
