// Any text through the reply scrubber, as a relayed service answer meets
// it before it leaves in a reply: no crash, a text left alone comes back as
// it was, and a document that reads as XML or JSON before and after holds
// no secret element or member any more.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <nlohmann/json.hpp>

#include "fuzz_suporte.h"
#include "foundation/documento_json.h"
#include "foundation/mascara_segredos.h"
#include "foundation/resposta_sem_segredos.h"
#include "foundation/xml.h"

namespace {

bool elementoSecreto(xmlNodePtr n) {
    for (; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (segredoDeResposta((const char*)n->name) || elementoSecreto(n->children)) return true;
    }
    return false;
}

bool membroSecreto(const nlohmann::json& j) {
    if (j.is_object()) {
        for (auto it = j.begin(); it != j.end(); ++it)
            if (segredoDeResposta(it.key()) || membroSecreto(it.value())) return true;
    } else if (j.is_array()) {
        for (const auto& e : j)
            if (membroSecreto(e)) return true;
    }
    return false;
}

// 1: XML with a secret element, 0: XML or JSON without, -1: neither.
int leitura(const std::string& t) {
    if (xmlDocPtr d = leXmlExterno(t.data(), t.size(), "f.xml", nullptr, XML_PARSE_NOERROR | XML_PARSE_NOWARNING)) {
        const bool s = elementoSecreto(d->children);
        xmlFreeDoc(d);
        return s ? 1 : 0;
    }
    if (!DocumentoJSON::aninhamentoAceitavel(t.c_str())) return -1;
    const nlohmann::json j = nlohmann::json::parse(t, nullptr, false);
    if (j.is_discarded()) return -1;
    return membroSecreto(j) ? 1 : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    const std::string texto = comoTexto(dados, tamanho);
    std::string t = texto;
    if (!removeSegredosDaResposta(t)) EXIGE(t == texto);
    if (leitura(texto) >= 0) EXIGE(leitura(t) != 1);
    return 0;
}
