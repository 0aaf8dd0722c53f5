#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "comando_duble.h"
#include "config/config_empresa.h"
#include "config/estado.h"
#include "documents/item_retorno.h"
#include "foundation/fila.h"
#include "ledger/gravacao_pendente.h"
#include "service/documento_generico.h"
#include "service/gerenciamento.h"
#include "service/gerente_documentos.h"
#include "teste_servico.h"

namespace {

class RetornoGerente : public TesteServico {
protected:
    void SetUp() override {
        TesteServico::SetUp();
        iniciaGerenciamentoDocumentos(nullptr, nullptr);
        gerente.limpaResultados();
        gerente.defineResultado(0, nullptr);
    }
    void TearDown() override {
        gerente.defineFabricaComunicador(nullptr);
        gerente.limpaResultados();
        TesteServico::TearDown();
    }
    void formato(const char* f) { geral.config.GravaParametro("RETORNO_FORMATO", f ? f : "NULL"); }
    std::string retorno() {
        char* r = gerente.copiaRetorno();
        std::string s = r ? r : "<NULL>";
        free(r);
        return s;
    }
    // The reply to a pass: what the resend pass sets before building it.
    std::string monta(int codigo, const char* texto, const std::vector<std::pair<int, const char*>>& registros,
                      int* montou = nullptr) {
        for (const auto& r : registros) gerente.anexaResultado(r.first, r.second ? strdup(r.second) : nullptr);
        gerente.defineResultado(codigo, texto);
        int m = gerente.prepara_retorno();
        if (montou) *montou = m;
        gerente.limpaResultados();
        return retorno();
    }
};

const char* const RECIBO = "<Documento><a>x &amp; y</a></Documento>";

// The Brazilian MensagemItem for Brazilian receipts (or none), whatever the
// current company, and with no single-document shortcut.
TEST_F(RetornoGerente, FormasDaResposta) {
    ConfigEmpresaDB banco;
    ASSERT_TRUE(banco.InsereEmpresa(2, "80012345", "", "80012345", "7", "chave", "parceiro"));
    struct Caso {
        const char* nome;
        const char* formato;
        bool empresaPY;
        int codigo;
        const char* texto;
        std::vector<std::pair<int, const char*>> registros;
        const char* esperado;
    } casos[] = {
        {"canonica", nullptr, false, 100, "Documentos processados", {{100, RECIBO}, {999, nullptr}},
         "<MensagemItem><Codigo>100</Codigo><Descricao>Documentos processados</Descricao><Documentos><DocumentosItem>"
         "<Documento>&lt;Documento&gt;&lt;a&gt;x &amp;amp; y&lt;/a&gt;&lt;/Documento&gt;</Documento></DocumentosItem>"
         "<DocumentosItem><Codigo>999</Codigo></DocumentosItem></Documentos></MensagemItem>"},
        {"formato 2 sem atalho", "2", false, 100, "Documentos processados", {{100, RECIBO}},
         "<MensagemItem><Codigo>100</Codigo><Descricao>Documentos processados</Descricao><Documentos><DocumentosItem>"
         "<Documento>&lt;Documento&gt;&lt;a&gt;x &amp;amp; y&lt;/a&gt;&lt;/Documento&gt;</Documento></DocumentosItem>"
         "</Documentos></MensagemItem>"},
        {"empresa paraguaia atual", "2", true, 100, "Documentos processados", {{150, nullptr}},
         "<MensagemItem><Codigo>100</Codigo><Descricao>Documentos processados</Descricao><Documentos><DocumentosItem>"
         "<Codigo>150</Codigo></DocumentosItem></Documentos></MensagemItem>"},
        {"formato 1", "1", false, 100, "Documentos processados", {{100, RECIBO}, {999, nullptr}, {105, "<b/>"}},
         "<Documento><a>x &amp; y</a></Documento>\n<b/>\n"},
        {"formato 3", "3", false, 100, "Documentos processados", {{100, RECIBO}, {999, nullptr}},
         "<MensagemItem><Codigo>100</Codigo><Descricao>Documentos processados</Descricao><Documentos><DocumentosItem>"
         "<Documento><Documento><a>x &amp; y</a></Documento></Documento></DocumentosItem><DocumentosItem>"
         "<Codigo>999</Codigo></DocumentosItem></Documentos></MensagemItem>"},
        {"sem texto e sem registros", nullptr, false, 100, nullptr, {}, "<MensagemItem><Codigo>100</Codigo></MensagemItem>"},
        {"codigo 0 com registro falho", nullptr, false, 0, nullptr, {{7, nullptr}},
         "<MensagemItem><Codigo>03</Codigo><Descricao>erro em parametro</Descricao><Documentos><DocumentosItem>"
         "<Codigo>07</Codigo></DocumentosItem></Documentos></MensagemItem>"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        formato(c.formato);
        if (c.empresaPY) geral.buscaConfigEmpresa("80012345", 2);
        else geral.empresa = nullptr;
        int montou = -1;
        EXPECT_EQ(monta(c.codigo, c.texto, c.registros, &montou), c.esperado);
        EXPECT_EQ(montou, 1);
        EXPECT_EQ(gerente.quantidadeResultados(), 0);
    }
    geral.empresa = nullptr;
}

// A reply that cannot be written leaves none: the host never gets the reply
// of an earlier pass for this one.
TEST_F(RetornoGerente, RespostaNaoMontadaNaoDeixaAAnterior) {
    formato("0");
    ASSERT_NE(monta(100, "Documentos processados", {{100, RECIBO}}), "<NULL>");
    int montou = -1;
    EXPECT_EQ(monta(100, "Documentos processados", {{100, "<Documento>\x01</Documento>"}}, &montou), "<NULL>");
    EXPECT_EQ(montou, 0);
    EXPECT_NE(logs(app).find("GerenteDocumentos::prepara_retorno - resposta nao montada"), std::string::npos);
}

// A stored document read back from the pending store and sent again through
// the engine: the reply carries each answer in order, an accepted one with
// its receipt and a failed one with its own code.
TEST_F(RetornoGerente, DocumentoGuardadoReenviado) {
    formato("0");
    char nome[] = "guardado";
    char dados[] = "<Consulta><tpAmb>2</tpAmb></Consulta>";
    char parametros[] = "<ParametrosAdicionais><x>1</x></ParametrosAdicionais>";
    ASSERT_EQ(gerente.inserePendente(nome, dados, parametros), 1);

    std::string pasta = expandePendentes("$BASEDIR/DocPendentes") + "/";
    size_t tamanho = 0;
    std::string arquivo = pasta + nomeArquivoPendente(nome, dados, nullptr);
    char* conteudo = leArquivoRegular(arquivo, &tamanho);
    ASSERT_NE(conteudo, nullptr) << arquivo;
    char *documento = nullptr, *param = nullptr;
    separaDocumentoPendente(conteudo, &documento, &param);
    free(conteudo);
    ASSERT_NE(documento, nullptr);
    DocumentoGenerico fabrica;
    std::unique_ptr<DocumentoGeral> d(fabrica.novoDocumento(documento));
    free(documento);
    free(param);
    ASSERT_NE(d, nullptr);
    d->origemPendente();

    struct Caso {
        int status, codigo;
        std::vector<std::pair<int, std::string>> itens;
        const char* esperado;
    } casos[] = {
        {1, 100, {{100, RECIBO}},
         "<MensagemItem><Codigo>100</Codigo><Descricao>Documentos processados</Descricao><Documentos><DocumentosItem>"
         "<Documento>&lt;Documento&gt;&lt;a&gt;x &amp;amp; y&lt;/a&gt;&lt;/Documento&gt;</Documento></DocumentosItem>"
         "</Documentos></MensagemItem>"},
        {2, 999, {{999, ""}},
         "<MensagemItem><Codigo>100</Codigo><Descricao>Documentos processados</Descricao><Documentos><DocumentosItem>"
         "<Codigo>999</Codigo></DocumentosItem></Documentos></MensagemItem>"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.codigo);
        int st = c.status, cod = c.codigo;
        auto itens = c.itens;
        gerente.defineFabricaComunicador(
            [st, cod, itens](DocumentoGeral*) -> GerenteComunica* { return new ComunicaRoteiro(st, cod, "roteiro", itens); });
        Fila lote;
        lote.put(d.get());
        std::unique_ptr<GerenteComunica> com(gerente.enviaListaDocumentos(&lote, false, true));
        ASSERT_NE(com, nullptr);
        ASSERT_EQ(com->quantidadeDocumentoRetornado(), 1);
        for (int j = 0; j < com->quantidadeDocumentoRetornado(); j++) {
            ItemRetorno* item = (ItemRetorno*)com->listaDocumentoRetorno()->peek(j);
            gerente.anexaResultado(item->status(), item->dadosDocumento());
        }
        EXPECT_EQ(gerente.concluiRetornoReenvio(), 1);
        EXPECT_EQ(gerente.quantidadeResultados(), 0);
        EXPECT_EQ(retorno(), c.esperado);
    }

    // A send that fails as a whole leaves no records: the host gets no reply,
    // not the previous pass's acceptance.
    gerente.defineFabricaComunicador(
        [](DocumentoGeral*) -> GerenteComunica* { return new ComunicaRoteiro(3, 999, "offline", {}); });
    Fila lote;
    lote.put(d.get());
    std::unique_ptr<GerenteComunica> com(gerente.enviaListaDocumentos(&lote, false, true));
    ASSERT_NE(com, nullptr);
    EXPECT_EQ(com->quantidadeDocumentoRetornado(), 0);
    EXPECT_EQ(gerente.concluiRetornoReenvio(), 0);
    EXPECT_EQ(retorno(), "<NULL>");
}


// A pass whose answers are Paraguayan receipts (JSON) answers in the
// Paraguayan shape and in Spanish; one that answered nothing takes the shape
// of the country whose document stopped it; one of both countries, the
// configured company's. Each reply holds only its own folder's records.
TEST_F(RetornoGerente, PassagemParaguaiaRespondeNoFormatoParaguaio) {
    formato("0");
    const char* const DE = "{\"NumCDC\":\"0180\",\"RetornosKovrena\":[{\"CodRetorno\":\"0260\"}]}";
    struct Caso {
        const char* nome;
        const char* ruc;   // the configured company's RUC (no CNPJ)
        std::vector<std::pair<int, const char*>> registros;
        const char* falha;
        int paisFalha;
        const char* esperado;
    } casos[] = {
        {"recibos do Paraguai", nullptr, {{260, DE}, {999, nullptr}}, "", 0,
         "{\"Encabezado\": {\"CodMensaje\" : \"100\", \"DescMensaje\" : \"Documentos procesados\"},"
         "\"ListadoDocumentos\": [{\"NumCDC\":\"0180\",\"RetornosKovrena\":[{\"CodRetorno\":\"0260\"}]}]}"},
        {"parou num DE", nullptr, {}, "Error de comunicación: https://x (y)", 2,
         "{\"Encabezado\": {\"CodMensaje\" : \"999\", \"DescMensaje\" : \"Error de comunicación: https://x (y)\"}}"},
        {"parou numa NFC-e", "80012345", {}, "Erro de comunicação: https://x (y)", 1,
         "<MensagemItem><Codigo>999</Codigo><Descricao>Erro de comunicação: https://x (y)</Descricao></MensagemItem>"},
        {"dos dois paises, empresa do Paraguai", "80012345", {{260, DE}, {100, "<a/>"}}, "", 0,
         "{\"Encabezado\": {\"CodMensaje\" : \"100\", \"DescMensaje\" : \"Documentos procesados\"},"
         "\"ListadoDocumentos\": [{\"NumCDC\":\"0180\",\"RetornosKovrena\":[{\"CodRetorno\":\"0260\"}]}, "
         "\"<a/>\"]}"},
        {"dos dois paises, empresa do Brasil", nullptr, {{100, "<a/>"}, {260, "{}"}}, "", 0,
         "<MensagemItem><Codigo>100</Codigo><Descricao>Documentos processados</Descricao><Documentos><DocumentosItem>"
         "<Documento>&lt;a/&gt;</Documento></DocumentosItem><DocumentosItem><Documento>{}</Documento></DocumentosItem>"
         "</Documentos></MensagemItem>"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        geral.config.GravaParametro("RUC", c.ruc ? c.ruc : "NULL");
        // Another folder's outcome waits for a pass over that folder.
        gerente.anexaResultado(260, strdup(DE), raiz + "outra/DocPendentes");
        for (const auto& r : c.registros) gerente.anexaResultado(r.first, r.second ? strdup(r.second) : nullptr);
        EXPECT_EQ(gerente.concluiRetornoReenvio(c.falha, c.paisFalha), 1);
        EXPECT_EQ(retorno(), c.esperado);
        gerente.limpaResultados();
    }
    geral.config.GravaParametro("RUC", "NULL");
}

}  // namespace
