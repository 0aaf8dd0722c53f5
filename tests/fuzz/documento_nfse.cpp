// RPS documents: whatever arrives, emite either completes it or gives an
// error code, the consultation made for it is well-formed XML, and the error
// receipt parses with the message it was given. The first byte chooses
// auto-fill and whether the copy is pending.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "config/estado.h"
#include "foundation/documento_xml.h"
#include "fuzz_suporte.h"
#include "service/documento_nfse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    if (tamanho < 1) return 0;
    std::string texto = comoTexto(dados + 1, tamanho - 1);
    geral.config.GravaParametro("AUTO_PREENCHE", (dados[0] & 1) ? "1" : "0");
    DocumentoNFSe d;
    d.carregaDados(&texto[0]);
    if (dados[0] & 2) d.origemPendente();
    d.emite();
    EXIGE(d.codigoErro() == 0 || d.codigoErro() == 999 || d.codigoErro() == 215);

    DocumentoGeral* c = d.pendente();
    EXIGE(c != nullptr);
    DocumentoXML consulta(c->dados());
    EXIGE(consulta.docXML() != nullptr);

    d.configuraErro(539, "Falha & <x> \"y\"");
    std::unique_ptr<DocumentoGeral> r(d.reciboErro());
    EXIGE(r && r->docXML() && r->docXML()->docXML());
    char* descricao = r->docXML()->xpath("//SitDescricao");
    EXIGE(descricao && strcmp(descricao, "Falha & <x> \"y\"") == 0);
    return 0;
}
