// The tax calculator's reply written into a document by the group writers.
#include <string.h>

#include <string>

#include <nlohmann/json.hpp>

#include "config/tabelas_dados_kovrena.h"
#include "foundation/documento_xml.h"
#include "fuzz_suporte.h"
#include "nfe/tributos_rtc.h"

namespace {
const char* const DOCUMENTO =
    "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe><det nItem=\"1\"><prod><vProd>1.00</vProd></prod>"
    "<imposto><IS><CSTIS>000</CSTIS><cClassTribIS>000001</cClassTribIS></IS><IBSCBS><CST>000</CST>"
    "<cClassTrib>000001</cClassTrib></IBSCBS></imposto></det><det nItem=\"2\"><imposto><IBSCBS><CST>000</CST>"
    "</IBSCBS></imposto></det><total><ICMSTot><vNF>1.00</vNF></ICMSTot><vNFTot>1.00</vNFTot></total></infNFe></NFe>";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string texto = comoTexto(dados, tamanho);
    nlohmann::json r;
    if (!leJSONExterno(texto.c_str(), r)) return 0;
    DocumentoXML d(DOCUMENTO);
    bignum soma(0);
    std::string faltando;
    int posicao = 0;
    for (xmlNodePtr det = d.xpathNodo("//*[local-name()='det']"); det; det = det->next, posicao++) {
        int a = MontaGrupoItemIS(r, det, posicao, &faltando);
        int b = MontaGrupoItemIBSCBS(r, det, posicao, &soma, &faltando);
        EXIGE((a == 0 || a == 1) && (b == 0 || b == 1));
        if (a || b) EXIGE(!faltando.empty());
    }
    xmlNodePtr total = d.xpathNodo("//*[local-name()='total']");
    MontaGrupoTotalIS(r, total, &faltando);
    MontaGrupoTotalIBSCBS(r, total, soma, &faltando);
    // Whatever was copied, the document stays well-formed XML.
    d.sincroniza();
    EXIGE(d.dados() != nullptr);
    DocumentoXML e(d.dados());
    EXIGE(e.docXML() != nullptr);
    return 0;
}
