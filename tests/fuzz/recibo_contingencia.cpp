// Receipts of the local contingency communicators: whatever the document
// holds, the NFC-e receipt and its processed text are well-formed XML and the
// Paraguayan receipt is valid JSON of a document in contingency. The first
// byte chooses the communicator.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "documento_duble.h"
#include "foundation/digitos.h"
#include "foundation/documento_xml.h"
#include "foundation/fila.h"
#include "fuzz_suporte.h"
#include "documents/item_retorno.h"
#include "transmission/comunica_contingencia.h"

namespace {
std::string primeiro(const std::string& xml, const char* caminho) {
    DocumentoXML x(xml.c_str());
    char* v = x.xpath("%s", caminho);
    return v ? v : "";
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    if (tamanho < 1) return 0;
    std::string texto = comoTexto(dados + 1, tamanho - 1);
    bool py = dados[0] & 1;
    DocumentoDuble d(py ? DOC_DE_ENVIOPY_CONTINGENCIA : DOC_NFCE_CONTINGENCIA);
    if (py) d.defineJSON(texto);
    else d.defineXML(texto);
    if (dados[0] & 2) d.configuraErro(999, "erro anterior");

    std::unique_ptr<GerenteComunica> c;
    if (py) c.reset(new ComunicaKovrenaEmissaoEnvioPYContingencia());
    else c.reset(new ComunicaContingenciaNFCe());
    c->insereDocumento(&d);
    c->executa(false);
    EXIGE(c->quantidadeDocumentoRetornado() == 1);
    ItemRetorno* item = (ItemRetorno*)c->listaDocumentoRetorno()->peek(0);
    std::string recibo = tomaTexto(item->dadosDocumento());
    if (py) {
        EXIGE(nlohmann::json::accept(recibo));
        nlohmann::json j = nlohmann::json::parse(recibo);
        EXIGE(j["CodEstadoDocumento"] == "99");
    } else {
        EXIGE(!recibo.empty());
        EXIGE(primeiro(recibo, "/Documento/DocModelo") == "NFCe");
        std::string b64 = primeiro(recibo, "/Documento/DocXMLBase64");
        if (!b64.empty()) {
            size_t n = 0;
            unsigned char* proc = base64_decode(b64.c_str(), b64.size(), &n);
            EXIGE(proc != nullptr);
            std::string p((const char*)proc, n);
            free(proc);
            EXIGE(p.rfind("<nfeProc", 0) == 0);
            EXIGE(primeiro(p, "/nfeProc/*[local-name()='protNFe']/*[local-name()='infProt']/*[local-name()='verAplic']") ==
                  "CTGLOCAL");
        }
    }
    return 0;
}
