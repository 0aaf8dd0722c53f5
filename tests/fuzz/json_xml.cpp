// JSON/XML converters and JSON path helpers. The first byte picks the entry,
// the rest is the input.
#include <string.h>

#include <string>

#include <libxml/parser.h>
#include <nlohmann/json.hpp>

#include "foundation/createxml.h"
#include "foundation/json_xml.h"
#include "foundation/texto.h"
#include "fuzz_suporte.h"

using nlohmann::json;

namespace {

void semMensagens(void*, const char*, ...) {}

// JSON text by the strict reader, once bytes that are not UTF-8 are read as
// Latin-1 (as the converter reads them); a number beyond double's range is
// still JSON (nlohmann refuses it only as out of range).
bool ehJSON(const std::string& original) {
    std::string texto = comoUTF8(original.data(), original.data() + original.size());
    if (json::accept(texto)) return true;
    try {
        json valor = json::parse(texto);
        (void)valor;
    } catch (const json::out_of_range&) {
        return true;
    } catch (...) {
    }
    return false;
}

bool bemFormado(const std::string& xml) {
    xmlSetGenericErrorFunc(nullptr, semMensagens);
    xmlDocPtr doc = xmlReadMemory(xml.data(), (int)xml.size(), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlFreeDoc(doc);
    return doc != nullptr;
}

// XML is produced only from JSON text, is well-formed, and goes back to JSON.
void jsonParaXML(const std::string& texto) {
    bool nulo;
    std::string xml = tomaTexto(parseJSONtoXML(texto.c_str()), &nulo);
    if (!nulo) {
        EXIGE(ehJSON(texto));
        EXIGE(bemFormado(xml));
        bool voltaNula;
        std::string volta = tomaTexto(parseXMLtoJSON(xml.c_str()), &voltaNula);
        EXIGE(!voltaNula && json::accept(volta));
    }

    // The same text as a block inside an open document: what was read is
    // one JSON object, and the document stays well-formed.
    createxml construtor;
    EXIGE(construtor.Inicia() == 1 && construtor.AbreGrupo("Pacote") == 1);
    const char* fim = parseBlocoJSONtoXML(&construtor, "Bloco", texto.c_str());
    if (fim) {
        EXIGE(fim > texto.c_str() && fim <= texto.c_str() + texto.size());
        EXIGE(ehJSON(std::string(texto.c_str(), fim)));
        EXIGE(construtor.FechaGrupo() == 1);
        std::string dados = tomaTexto(construtor.Dados(), &nulo);
        EXIGE(!nulo && bemFormado(dados));
    }
}

// Any text that begins with '<' and nests less than the limit gives JSON
// text (bytes that are not UTF-8 are replaced, so the strict parser takes it).
void xmlParaJSON(const std::string& texto) {
    bool nulo;
    std::string saida = tomaTexto(parseXMLtoJSON(texto.c_str()), &nulo);
    bool comeca = !texto.empty() && texto[0] == '<';
    size_t tags = 0;
    for (char c : texto) tags += c == '<';
    if (!comeca) EXIGE(nulo);
    if (comeca && tags <= 256) EXIGE(!nulo);
    if (!nulo) EXIGE(json::accept(saida));

    if (!texto.empty() && texto[0] == '<') {
        std::string bloco = "{";
        const char* fim = parseBlocoXMLtoJSON(bloco, "membro", texto.c_str());
        if (fim) {
            bloco += "}";
            EXIGE(json::accept(bloco));
        }
    }
}

// First line: a path; the rest: a JSON document.
void caminhos(const std::string& texto) {
    size_t quebra = texto.find('\n');
    if (quebra == std::string::npos) return;
    std::string caminho = texto.substr(0, quebra);
    json valor = json::parse(texto.substr(quebra + 1), nullptr, false);
    if (valor.is_discarded()) return;

    bool nulo;
    std::string lido = tomaTexto(jsonObtemValor(valor, caminho.c_str()), &nulo);
    json nodo = jsonObtemJson(valor, caminho.c_str());
    EXIGE(getNodeAt(caminho.c_str(), valor) == nodo);
    if (!nulo) {
        // What the text reader finds, the value reader finds too.
        std::string compacto = nodo.dump(-1, ' ', false, json::error_handler_t::replace);
        if (compacto.size() >= 2 && compacto.front() == '"' && compacto.back() == '"')
            compacto = compacto.substr(1, compacto.size() - 2);
        EXIGE(compacto == lido);
        EXIGE(tomaTexto(getPropertyContentAt(caminho.c_str(), valor)) == lido);
    }
    if (valor.is_object()) {
        std::string membro = caminho.substr(0, caminho.find('/'));
        char* m = jsonNodeGetContent(valor, membro.c_str());
        EXIGE((m != nullptr) == valor.contains(membro));
        free(m);
    }

    // A stored value reads back through the same path.
    json alterado = valor;
    if (jsonNodeChangeContent(alterado, caminho.c_str(), "novo") == 1)
        EXIGE(tomaTexto(jsonObtemValor(alterado, caminho.c_str())) == "novo");
    alterado = valor;
    if (jsonIteratorFind(alterado, caminho.c_str(), 42) == 1)
        EXIGE(tomaTexto(jsonObtemValor(alterado, caminho.c_str())) == "42");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    if (tamanho == 0) return 0;
    std::string texto = comoTexto(dados + 1, tamanho - 1);
    switch (dados[0] % 3) {
    case 0: jsonParaXML(texto); break;
    case 1: xmlParaJSON(texto); break;
    default: caminhos(texto); break;
    }
    return 0;
}
