// DocumentoJSON: loading, path queries, re-serialisation and base64.
#include <string.h>

#include <string>

#include <nlohmann/json.hpp>

#include "foundation/documento_json.h"
#include "fuzz_suporte.h"

using nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string texto = comoTexto(dados, tamanho);
    DocumentoJSON d;
    int carregado = d.carregaDocumento(texto.c_str());
    // Only JSON text loads (no comments, no trailing text).
    if (carregado) EXIGE(json::accept(texto) && (texto[0] == '{' || texto[0] == '['));
    EXIGE(d.dados() && strcmp(d.dados(), texto.c_str()) == 0);

    json valor = d.jContext();
    if (valor.is_object()) {
        // Every member without '/' in its name is found by its path, five
        // results held together.
        const char* guardados[5] = {};
        int n = 0;
        for (auto it = valor.begin(); it != valor.end() && n < 5; ++it) {
            if (it.key().find('/') != std::string::npos) continue;
            const char* r = d.jpath("/%s", it.key().c_str());
            EXIGE(r != nullptr);
            guardados[n++] = r;
        }
        for (int i = 0; i < n; i++) EXIGE(guardados[i] && strlen(guardados[i]) < (1u << 30));
        d.jpathChangeAddContent("/KovrenaFuzz", "x");
        d.adicionaCampo("KovrenaFuzz2", "y");
    }
    (void)d.jpathNodo("/0");
    (void)d.jpathNodoArgs("/%d/%s", 0, "a");

    // Re-serialising is stable: the written text loads and writes itself again.
    if (!d.jContext().is_null()) {
        d.sincroniza();
        std::string escrito = d.dados() ? d.dados() : "";
        DocumentoJSON e(escrito.c_str());
        EXIGE(e.jContext() == d.jContext());
        e.sincroniza();
        EXIGE(e.dados() && escrito == e.dados());
    }

    // base64 goes and comes back (an empty text has no base64 to decode).
    const char* b64 = d.dadosBase64();
    if (b64 && *b64) {
        std::string copia = b64;
        DocumentoJSON f;
        f.carregaDocumentoBase64(copia.c_str());
        EXIGE(f.dados() && d.dados() && strcmp(f.dados(), d.dados()) == 0);
    }
    char* lido = d.leDados();
    free(lido);
    return 0;
}
