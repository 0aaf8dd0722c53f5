// The MensagemItem reply built from returned documents (the command path's
// and the resend pass's): the input is a code, then after each "\n--\n" one
// record, a status byte and the returned text. A reply in canonical form
// parses, holds one item per record, and gives back every UTF-8 text whole.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "foundation/fila.h"
#include "foundation/texto.h"
#include "fuzz_suporte.h"
#include "service/execucao_comando.h"

namespace {

// Drops whatever libxml2 would print, since an input that makes a document malformed is ordinary
// here and a message for each would flood the run.
void semMensagens(void*, const char*, ...) {}

// One record as cut from the input. An empty texto stands for a record with no document, which
// reaches the builder as a null documento.
struct Registro {
    int status;
    std::string texto;
};

// Looks at direct children only and returns the first element of that name, or null. A null n is
// accepted, so lookups can be chained without a check between them.
xmlNodePtr filho(xmlNodePtr n, const char* nome) {
    for (xmlNodePtr c = n ? n->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && !strcmp((const char*)c->name, nome)) return c;
    return nullptr;
}

// Well-formed UTF-8 throughout (other bytes the builder reads as Latin-1).
bool utf8(const std::string& s) {
    // Steps from one character to the next by the length tamanhoUTF8 gives. A result of zero or
    // less ends the check, which also keeps the loop from standing still.
    for (size_t i = 0; i < s.size();) {
        int n = tamanhoUTF8((const unsigned char*)s.c_str() + i);
        if (n <= 0) return false;
        i += (size_t)n;
    }
    return true;
}

std::string conteudo(xmlNodePtr n) {
    // xmlNodeGetContent hands back a copy the caller owns, so it is freed once r holds the text. A
    // null node gives an empty string.
    xmlChar* c = n ? xmlNodeGetContent(n) : nullptr;
    std::string r = c ? (const char*)c : "";
    xmlFree(c);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    xmlSetGenericErrorFunc(nullptr, semMensagens);
    std::string texto = comoTexto(dados, tamanho);
    std::vector<std::string> partes;
    size_t de = 0;
    for (;;) {
        size_t k = texto.find("\n--\n", de);
        partes.push_back(texto.substr(de, k == std::string::npos ? std::string::npos : k - de));
        // The test comes after the push, so partes[0] exists even for empty input. It stops at 65
        // pieces, the code and at most 64 records, and drops the rest.
        if (k == std::string::npos || partes.size() > 64) break;
        de = k + 4;
    }
    int codigo = atoi(partes[0].c_str()) % 1000;
    std::vector<Registro> registros;
    for (size_t i = 1; i < partes.size(); i++) {
        const std::string& p = partes[i];
        // A piece "A<x/>" gives status 65 and text "<x/>"; a first byte of 250 gives status 50. An
        // empty piece still makes a record, with status 0 and no text.
        registros.push_back({p.empty() ? 0 : (unsigned char)p[0] % 200, p.empty() ? "" : p.substr(1)});
    }
    // Each format gets a queue filled afresh from registros, so one build cannot affect the next.
    // Entries still queued after the call are deleted here.
    auto monta = [&](long formato) {
        Fila f;
        for (const Registro& r : registros) {
            Parametro* p = new Parametro();
            p->codigo = r.status;
            p->documento = r.texto.empty() ? nullptr : strdup(r.texto.c_str());
            f.put(p);
        }
        char* r = retornoMensagemItem(codigo, nullptr, &f, formato);
        while (Parametro* p = (Parametro*)f.get()) delete p;
        return r;
    };

    bool nulo = false;
    std::string simples = tomaTexto(monta(1), &nulo);
    // Format 1 is the plain texts, each closed by a newline, and records without text add nothing:
    // "a", "" and "b" give "a\nb\n".
    std::string esperado;
    for (const Registro& r : registros)
        if (!r.texto.empty()) esperado += r.texto + "\n";
    EXIGE(!nulo && simples == esperado);

    std::string juntado = tomaTexto(monta(3), &nulo);
    EXIGE(!nulo && juntado.rfind("<MensagemItem><Codigo>", 0) == 0);

    std::string canonico = tomaTexto(monta(0), &nulo);
    if (nulo) return 0;   // a text XML cannot carry
    xmlDocPtr doc = xmlReadMemory(canonico.data(), (int)canonico.size(), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    EXIGE(doc != nullptr);
    xmlNodePtr raiz = xmlDocGetRootElement(doc);
    EXIGE(raiz && !strcmp((const char*)raiz->name, "MensagemItem"));
    xmlNodePtr documentos = filho(raiz, "Documentos");
    // With no records the Documentos element must be absent, not empty.
    EXIGE((documentos != nullptr) == !registros.empty());
    size_t i = 0;
    for (xmlNodePtr item = documentos ? documentos->children : nullptr; item; item = item->next) {
        if (item->type != XML_ELEMENT_NODE) continue;
        EXIGE(i < registros.size());
        const Registro& r = registros[i++];
        xmlNodePtr d = filho(item, "Documento");
        // An item carries a Documento exactly when its record had text; otherwise its Codigo must
        // give back the status byte. Text that is not UTF-8 is checked only for presence, as its
        // bytes change on the way.
        EXIGE((d != nullptr) == !r.texto.empty());
        if (!d) {
            EXIGE(atoi(conteudo(filho(item, "Codigo")).c_str()) == r.status);
        } else if (utf8(r.texto)) {
            EXIGE(conteudo(d) == r.texto);
        }
    }
    // The check inside the loop catches an item too many; this one catches an item too few.
    EXIGE(i == registros.size());
    xmlFreeDoc(doc);
    return 0;
}
