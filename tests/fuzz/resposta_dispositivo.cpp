// Any answer of the SAT vendor library to a sale and to a cancellation,
// through the real binding (a stand-in library plays it): only a 6000/7000
// answer carrying a readable CF-e with a 44-digit key counts as issued, and
// every receipt parses.
#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/documento_xml.h"
#include "foundation/fila.h"
#include "fuzz_suporte.h"
#include "documents/documento_sat.h"
#include "documents/item_retorno.h"
#include "ambiente_teste.h"
#include "transmission/comunica_sat.h"
#include "transmission/venda_incerta.h"

namespace {
typedef void (*Limpa)();
typedef void (*Roteiro)(const char*);

struct Dispositivo {
    void* handle = dlopen(KOVRENA_FUZZ_DISPOSITIVO_SAT, RTLD_NOW | RTLD_LOCAL);
    Limpa limpa = handle ? (Limpa)dlsym(handle, "dispositivo_limpa") : nullptr;
    Roteiro roteiro = handle ? (Roteiro)dlsym(handle, "dispositivo_roteiro") : nullptr;
};

Dispositivo& dispositivo() {
    static Dispositivo d;
    return d;
}

Empresa* empresaFuzz() {
    static Empresa* e = [] {
        Empresa* n = new Empresa();
        snprintf(n->CNPJ, sizeof n->CNPJ, "11222333000181");
        n->AMBIENTE = 2;
        snprintf(n->SAT_CODATIVACAO, sizeof n->SAT_CODATIVACAO, "codigo");
        geral.configuracao->GravaParametro("DLLSAT", KOVRENA_FUZZ_DISPOSITIVO_SAT);
        geral.configuracao->GravaParametro("EXPORTAR_XML_CFESAT_REJEITADO", "1");
        return n;
    }();
    return e;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string resposta = comoTexto(dados, tamanho);
    Dispositivo& d = dispositivo();
    EXIGE(d.handle && d.limpa && d.roteiro);
    geral.empresa = empresaFuzz();
    d.limpa();
    // Each input on its own: no unknown sale of an earlier one is asked for.
    removeRecursivo(pastaVendasIncertas());
    for (int i = 0; i < 10; i++) d.roteiro(resposta.c_str());

    std::string venda = "<CFe><infCFe versaoDadosEnt=\"0.07\"><ide><CNPJ>16716114000172</CNPJ><signAC>SH</signAC>"
                        "<numeroCaixa>001</numeroCaixa></ide><emit><CNPJ>11222333000181</CNPJ></emit></infCFe></CFe>";
    DocumentoSAT doc;
    doc.carregaDados(&venda[0]);
    ComunicaSAT com;
    com.insereDocumento(&doc);
    EXIGE(com.executa(false) == 0);
    EXIGE(com.quantidadeDocumentoRetornado() == 1);
    ItemRetorno* item = (ItemRetorno*)com.listaDocumentoRetorno()->peek(0);
    std::string recibo = tomaTexto(item->dadosDocumento());
    DocumentoXML r;
    EXIGE(r.carregaDocumento(recibo.c_str()) == 1);
    if (com.status() == 5) {
        std::vector<std::string> campos = camposRespostaDispositivo(resposta.c_str());
        long codigo = 0;
        EXIGE(campos.size() > 6 && inteiroCampo(campos[1], &codigo) && (codigo == 6000 || codigo == 7000));
        EXIGE(item->status() == 105);
        char* chave = r.xpath("/Documento/DocChaAcesso");
        EXIGE(chave && strlen(chave) == 44);
    } else {
        EXIGE(item->status() != 105 || com.status() == 6);
    }
    // An unknown sale is never exported as refused.
    if (item->flag(ItemRetorno::SITUACAO_INCERTA))
        EXIGE(item->status() == ItemRetorno::CODIGO_SITUACAO_INCERTA && !r.xpath("/Documento/DocXMLBase64"));

    // The same answers to a cancellation: only 7000 with a readable coupon
    // is one; anything unread is asked for, never sent twice on a session.
    d.limpa();
    removeRecursivo(pastaVendasIncertas());
    for (int i = 0; i < 10; i++) d.roteiro(resposta.c_str());
    std::string pedido = "<EnvioEvento><ModeloDocumento>CFe</ModeloDocumento><Evento><NtfCnpjEmissor>11222333000181"
                         "</NtfCnpjEmissor><tpAmb>2</tpAmb><ChaAcesso>35240511222333000181590000123450000011234567"
                         "</ChaAcesso></Evento></EnvioEvento>";
    DocumentoCancelaSAT cancela;
    cancela.carregaDados(&pedido[0]);
    ComunicaSAT comCancela;
    comCancela.insereDocumento(&cancela);
    EXIGE(comCancela.executa(false) == 0);
    EXIGE(comCancela.quantidadeDocumentoRetornado() == 1);
    ItemRetorno* itemCancela = (ItemRetorno*)comCancela.listaDocumentoRetorno()->peek(0);
    DocumentoXML rc;
    EXIGE(rc.carregaDocumento(tomaTexto(itemCancela->dadosDocumento()).c_str()) == 1);
    if (comCancela.status() == 5) {
        std::vector<std::string> campos = camposRespostaDispositivo(resposta.c_str());
        long codigo = 0;
        EXIGE(campos.size() > 6 && inteiroCampo(campos[1], &codigo) && (codigo == 6000 || codigo == 7000));
    }
    if (itemCancela->flag(ItemRetorno::SITUACAO_INCERTA))
        EXIGE(itemCancela->status() == ItemRetorno::CODIGO_SITUACAO_INCERTA);
    geral.empresa = nullptr;
    return 0;
}
