// Any text handed to the builder as the service's input layout (Envio): the
// conversion, with the tax-reform groups and the technical note in force,
// gives a well-formed NF-e or leaves the input as it was, and gives the same
// text twice.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "config/configura.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/documento_xml.h"
#include "fuzz_suporte.h"
#include "nfe/nfce.h"

namespace {

std::string converte(const std::string& texto, int tipo, int* kind) {
    NFCe nf(tipo);
    std::string copia = texto;
    nf.entradaDados(&copia[0]);   // kept as it is: AUTO_PREENCHE is 0
    static Empresa empresa;
    snprintf(empresa.DATA_VIGENCIA_RTCNFCE, sizeof(empresa.DATA_VIGENCIA_RTCNFCE), "20000101");
    snprintf(empresa.NTEMVIGOR, sizeof(empresa.NTEMVIGOR), "NT2020.005");
    geral.empresa = &empresa;
    bool envio = nf.tipoEntradaDados() == 2;
    if (envio) nf.converteKovrenaNFCe();
    geral.empresa = nullptr;
    *kind = nf.tipoEntradaDados();
    if (!envio) return "";
    char* d = nf.documentoEntrada ? nf.documentoEntrada->dados() : nullptr;
    return d ? d : "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    static bool configurado = false;
    if (!configurado) {
        geral.configuracao->GravaParametro("AUTO_PREENCHE", "0");
        geral.configuracao->GravaParametro("LEI_DO_IMPOSTO_CALCULAR_VALORES", "2");
        configurado = true;
    }
    std::string texto = comoTexto(dados, tamanho);
    int tipo = (tamanho > 0 && (dados[0] & 1)) ? 11 : 1;
    int kind = 0;
    std::string convertido = converte(texto, tipo, &kind);
    if (kind == 1) {
        DocumentoXML d;
        EXIGE(d.carregaDocumento(convertido.c_str()) == 1);
        EXIGE(d.docXML() != nullptr);
        xmlNodePtr raiz = xmlDocGetRootElement(d.docXML());
        EXIGE(raiz && strcmp((const char*)raiz->name, "NFe") == 0);
        char* id = d.xpath("//*[local-name()='infNFe']/@Id");
        EXIGE(id && strlen(id) <= 47);
        int outro = 0;
        EXIGE(converte(texto, tipo, &outro) == convertido);
    }
    return 0;
}
