// Any document text through the factory twice: from the text alone and with
// the parse its caller made of it (as the emission packet hands it on). Both
// make the same document: kind, class, input copy, keys and builder input.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "ambiente_teste.h"
#include "foundation/documento_xml.h"
#include "fuzz_suporte.h"
#include "nfe/nfce.h"
#include "service/documento_generico.h"
#include "service/documento_nfce.h"

namespace {

std::string ou(const char* t) { return t ? t : "(nulo)"; }

struct Retrato {
    std::string classe, entrada, cnpj, uf, nome, entradaNF;
    uint32_t tipo;
    int erro, ambiente;
};

Retrato faz(const std::string& texto, bool comAnalise) {
    std::string copia = texto;
    DocumentoXML* analise = comAnalise ? new DocumentoXML(texto.c_str()) : nullptr;
    DocumentoGenerico fabrica;
    std::unique_ptr<DocumentoGeral> d(fabrica.novoDocumento(&copia[0], analise));
    const DocumentoGeral& feito = *d;
    Retrato r;
    r.classe = typeid(feito).name();
    r.tipo = d->tipo();
    r.erro = d->codigoErro();
    r.entrada = ou(d->dadosXMLEntrada());
    r.cnpj = ou(d->CNPJ());
    r.uf = ou(d->UF());
    r.nome = ou(d->nome());
    r.ambiente = d->ambiente();
    if (DocumentoNFCe* n = dynamic_cast<DocumentoNFCe*>(d.get())) {
        DocumentoXML* e = n->construtor()->documentoEntrada;
        r.entradaNF = e ? ou(e->dados()) : "(sem entrada)";
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    // A conversion may stamp the time: the same instant for both.
    static bool congelado = false;
    if (!congelado) {
        if (AmbienteTeste* a = dynamic_cast<AmbienteTeste*>(ambienteAtual())) a->congela(1700000000);
        congelado = true;
    }
    std::string texto = comoTexto(dados, tamanho);
    Retrato so = faz(texto, false);
    Retrato dado = faz(texto, true);
    EXIGE(so.classe == dado.classe);
    EXIGE(so.tipo == dado.tipo);
    EXIGE(so.erro == dado.erro);
    EXIGE(so.entrada == dado.entrada);
    EXIGE(so.cnpj == dado.cnpj);
    EXIGE(so.uf == dado.uf);
    EXIGE(so.nome == dado.nome);
    EXIGE(so.ambiente == dado.ambiente);
    EXIGE(so.entradaNF == dado.entradaNF);
    return 0;
}
