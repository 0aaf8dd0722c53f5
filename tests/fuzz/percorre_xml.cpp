// The one-pass read of a document: where it succeeds, the tree a parse
// builds succeeds too and has the same elements and leaf texts; a load read
// this way holds what a plain load holds; and a returned authorised NF-e
// read this way is classified as the queries over its tree classify it; and
// a reply that carries a document sent, read with the sent tree, gives what
// a plain read gives, or says that way does not apply.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <libxml/parser.h>

#include "foundation/digitos.h"
#include "foundation/documento_xml.h"
#include "foundation/xml.h"
#include "fuzz_suporte.h"
#include "recibo_referencia.h"
#include "documents/documento_recibo.h"

namespace {

// Each element as "depth name", and for an element holding only text, that
// text after it.
class Registro : public LeitorXml {
public:
    std::vector<std::string> eventos;
    void abre(const xmlChar* nome, int profundidade) override {
        pilha.push_back({eventos.size(), true, std::string()});
        if (pilha.size() > 1) pilha[pilha.size() - 2].soTexto = false;
        eventos.push_back(std::to_string(profundidade) + " " + (const char*)nome);
    }
    void fecha(int) override {
        if (pilha.back().soTexto) eventos.push_back("=" + pilha.back().texto);
        pilha.pop_back();
    }
    void texto(const xmlChar* t, int n) override {
        if (!pilha.empty()) pilha.back().texto.append((const char*)t, (size_t)n);
    }
    void marcacao() override {
        if (!pilha.empty()) pilha.back().soTexto = false;
    }

private:
    struct Aberto {
        size_t indice;
        bool soTexto;
        std::string texto;
    };
    std::vector<Aberto> pilha;
};

void eventosDaArvore(xmlNodePtr n, int profundidade, std::vector<std::string>& eventos) {
    for (; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        eventos.push_back(std::to_string(profundidade) + " " + (const char*)n->name);
        eventosDaArvore(n->children, profundidade + 1, eventos);
        bool soTexto = true;
        std::string texto;
        for (xmlNodePtr f = n->children; f; f = f->next) {
            if (f->type != XML_TEXT_NODE) soTexto = false;
            else if (f->content) texto += (const char*)f->content;
        }
        if (soTexto) eventos.push_back("=" + texto);
    }
}

std::string s(const char* p) { return p ? p : "<NULL>"; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string texto = comoTexto(dados, tamanho);

    Registro r;
    bool percorrido = percorreXml(texto.c_str(), r);
    xmlDocPtr doc = xmlReadMemory(texto.data(), (int)texto.size(), "noname.xml", "UTF-8",
                                  XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOBLANKS | XML_PARSE_NONET);
    if (percorrido) {
        EXIGE(doc != nullptr);
        std::vector<std::string> arvore;
        eventosDaArvore(doc->children, 0, arvore);
        EXIGE(r.eventos == arvore);
    }
    if (doc) xmlFreeDoc(doc);

    // The text as the document sent, inside a reply.
    if (xmlDocPtr enviado = leDocumentoXml(texto.c_str())) {
        if (xmlNodePtr raiz = xmlDocGetRootElement(enviado)) {
            const std::string resposta = "<Retorno><Doc>" + texto + "</Doc></Retorno>";
            Registro pelaArvore, simples;
            const int comArvore = percorreXmlComArvore(resposta.c_str(), texto.c_str(), raiz, pelaArvore);
            const bool lido = percorreXml(resposta.c_str(), simples);
            if (comArvore != -1) {
                EXIGE((comArvore == 1) == lido);
                if (lido) EXIGE(pelaArvore.eventos == simples.eventos);
            }
        }
        xmlFreeDoc(enviado);
    }

    DocumentoXML carga("<NFe><infNFe Id=\"NFe0\"><ide><serie>1</serie><nNF>2</nNF></ide></infNFe></NFe>");
    DocumentoXML lida(carga.dados());
    Registro outro;
    int c = carga.carregaDocumento(texto.c_str());
    int l = lida.carregaDocumento(texto.c_str(), outro);
    EXIGE(l == c || (l == 2 && c == 1));
    EXIGE(s(lida.nome()) == s(carga.nome()));
    EXIGE(lida.getSerieDocumentoOrigem() == carga.getSerieDocumentoOrigem());
    EXIGE(lida.getNumeroDocumentoOrigem() == carga.getNumeroDocumentoOrigem());
    EXIGE(s(lida.dados()) == s(carga.dados()));
    EXIGE((lida.docXML() != nullptr) == (carga.docXML() != nullptr));

    // As the service returns it.
    size_t n = 0;
    char* b64 = base64_encode((const unsigned char*)texto.data(), texto.size(), &n);
    if (!b64) return 0;
    std::string resposta = std::string("<Documento><DocXMLBase64>") + b64 + "</DocXMLBase64></Documento>";
    free(b64);
    DocumentoRecibo recibo;
    recibo.carregaDados(&resposta[0]);
    bool temModelo = false;
    int tipo = tipoReciboPorConsultas(carga, &temModelo);
    if (temModelo) {
        EXIGE(recibo.tipoRecibo() == tipo);
        EXIGE(recibo.ambiente() == ambientePorConsultas(carga, DocumentoRecibo().ambiente()));
    }
    return 0;
}
