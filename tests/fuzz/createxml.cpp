// The XML builder driven by the input: names, namespace prefixes, URIs and
// texts all come from it. Whatever it accepts must give well-formed XML that
// canonicalises to the same text again.
#include <string.h>

#include <string>

#include <libxml/c14n.h>
#include <libxml/parser.h>

#include "foundation/createxml.h"
#include "fuzz_suporte.h"

namespace {

void semMensagens(void*, const char*, ...) {}

struct Leitor {
    const uint8_t* p;
    const uint8_t* fim;
    bool acabou() const { return p >= fim; }
    uint8_t byte() { return p < fim ? *p++ : 0; }
    // A token: a length byte, then that many bytes (NUL cuts it).
    std::string token() {
        size_t n = byte() % 48;
        if ((size_t)(fim - p) < n) n = (size_t)(fim - p);
        std::string s(reinterpret_cast<const char*>(p), n);
        p += n;
        return s.substr(0, s.find('\0'));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    xmlSetGenericErrorFunc(nullptr, semMensagens);
    Leitor l{dados, dados + tamanho};
    createxml x;
    EXIGE(x.Inicia() == 1);
    int passos = 0;
    while (!l.acabou() && passos++ < 200) {
        std::string a, b;
        switch (l.byte() % 8) {
        case 0: a = l.token(); x.AbreGrupo(a.c_str()); break;
        case 1: x.FechaGrupo(); break;
        case 2: a = l.token(); b = l.token(); x.Elemento(a.c_str(), b.c_str()); break;
        case 3: a = l.token(); b = l.token(); x.ElementoTexto(a.c_str(), b.c_str()); break;
        case 4: a = l.token(); b = l.token(); x.Atributo(a.c_str(), b.c_str()); break;
        case 5: a = l.token(); b = l.token(); x.Namespace(a.c_str(), b.c_str()); break;
        case 6: a = l.token(); x.Namespace(a.c_str(), nullptr); break;
        default: a = l.token(); b = l.token(); x.ElementoFormato(a.c_str(), "%s", b.c_str()); break;
        }
    }
    int n = 0;
    char* texto = x.Dados(&n);
    if (!texto) return 0;
    EXIGE(n >= 0 && (size_t)n == strlen(texto));
    // Byte for byte libxml2's canonical form of the built tree.
    xmlChar* referencia = nullptr;
    int r = xmlC14NDocDumpMemory(x.Documento(), nullptr, XML_C14N_1_0, nullptr, 0, &referencia);
    EXIGE(r == n && memcmp(referencia, texto, (size_t)n) == 0);
    xmlFree(referencia);
    if (n == 0) {   // no root element
        free(texto);
        return 0;
    }
    xmlDocPtr doc = xmlReadMemory(texto, n, nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) fprintf(stderr, "mal formado: %s\n", texto);
    EXIGE(doc != nullptr);
    xmlChar* canonico = nullptr;
    int m = xmlC14NDocDumpMemory(doc, nullptr, XML_C14N_1_0, nullptr, 0, &canonico);
    EXIGE(m == n && memcmp(canonico, texto, (size_t)n) == 0);
    xmlFree(canonico);
    xmlFreeDoc(doc);
    free(texto);
    return 0;
}
