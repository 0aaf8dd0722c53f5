// Any document text through detection, the factory, the check of a batch of
// events and the return-document loader, as the command path and the print
// facade meet them.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "fuzz_suporte.h"
#include "documents/documento_recibo.h"
#include "foundation/mascara_segredos.h"
#include "service/documento_generico.h"
#include "service/fachada.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string texto((const char*)dados, tamanho);
    std::string copia = texto;
    DocumentoGenerico fabrica;
    std::unique_ptr<DocumentoGeral> doc(fabrica.novoDocumento(&copia[0]));
    doc->nome();
    uint32_t detectado = fabrica.tipoDocumento(texto.c_str());
    // An NF-e/NFC-e document moves to 19 (contingency wrapper) or 18
    // (already offline) while it loads.
    bool nfce = detectado == DOC_NFCE || detectado == DOC_NFE;
    EXIGE(doc->tipo() == detectado || doc->tipo() == DOC_NFCE ||
          (nfce && (doc->tipo() == DOC_NFCE_CANCELAMENTO || doc->tipo() == DOC_NFCE_OFFLINE)));
    // A batch of events is checked before it leaves; a refused one answers
    // with its receipt.
    if (doc->tipo() == DOC_EVENTO_LOTE_PY) {
        doc->emite();
        std::unique_ptr<DocumentoGeral> recusa(doc->reciboErro());
        EXIGE((doc->codigoErro() != 0) == (recusa != nullptr));
    }
    std::string recibo = texto;
    DocumentoRecibo r;
    r.carregaDados(&recibo[0]);
    // A Paraguayan reply handed to the print facade: its receipts.
    std::vector<std::string> recibosPY;
    if (recibosRespostaPY(texto.c_str(), &recibosPY)) {
        for (std::string& t : recibosPY) {
            DocumentoRecibo rp;
            rp.carregaDados(&t[0]);
        }
    }
    mascaraSegredos(texto.c_str());
    return 0;
}
