// A stored Paraguayan document sent again. An input that begins with '{' is
// the whole stored request; any other input is its XML, stored in base64.
// The re-send either refuses with 999, or goes out with emission type 1 (in
// a request that has its IdDocumento) and an XML that parses, holding one QR group less than it did when its rDE held
// one, and the same text otherwise.
#include <limits.h>
#include <string.h>

#include <string>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <nlohmann/json.hpp>

#include "foundation/digitos.h"
#include "foundation/documento_json.h"
#include "foundation/xml.h"
#include "fuzz_suporte.h"
#include "sifen/de.h"

namespace {

int conta(const std::string& t, const std::string& trecho) {
    int n = 0;
    for (size_t p = t.find(trecho); p != std::string::npos; p = t.find(trecho, p + 1)) n++;
    return n;
}

bool analisavel(const std::string& t) {
    if (t.empty() || t.size() > INT_MAX) return false;
    xmlInicializa();
    xmlDocPtr d = xmlReadMemory(t.data(), (int)t.size(), "x.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlFreeDoc(d);
    return d != nullptr;
}

std::string decodifica(const std::string& b64) {
    std::string c = b64;
    long n = 0;
    unsigned char* b = decode_base64(&c[0], &n);
    std::string r = b ? std::string((const char*)b, (size_t)n) : std::string();
    free(b);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string texto = comoTexto(dados, tamanho);
    std::string guardado, xml;
    if (!texto.empty() && texto[0] == '{') {
        guardado = texto;
    } else {
        xml = texto;
        size_t n = 0;
        char* b = base64_encode((const unsigned char*)xml.data(), xml.size(), &n);
        nlohmann::json j = {{"EnvioPY", {{"IdDocumento", {{"CodTipoEmision", 2}}}}},
                            {"XMLBase64", b ? std::string(b, n) : std::string()}};
        free(b);
        guardado = j.dump();
    }
    DE de;
    de.entradaDados(&guardado[0]);
    DocumentoJSON* saida = de.documentoDE(1);
    if (!saida) {
        EXIGE(de.codigoErro() == 999);
        return 0;
    }
    EXIGE(de.codigoErro() == 0);
    EXIGE(de.infoSerie == nullptr);
    nlohmann::json s = nlohmann::json::parse(saida->dados());
    // The emission type is written where the request has its IdDocumento.
    nlohmann::json id = saida->jpathNodo("/EnvioPY/IdDocumento");
    if (id.is_object()) EXIGE(id.contains("CodTipoEmision") && id["CodTipoEmision"] == 1);
    EXIGE(s.is_object() && s.contains("XMLBase64") && s["XMLBase64"].is_string());
    std::string enviado = decodifica(s["XMLBase64"].get<std::string>());
    EXIGE(analisavel(enviado));
    if (!xml.empty() && enviado != xml) {
        EXIGE(conta(enviado, "gCamFuFD") < conta(xml, "gCamFuFD"));
        EXIGE(de.xmlSifen && enviado == de.xmlSifen);
    }
    return 0;
}
