// The Paraguayan document classes: loading, building, the error receipt and
// the switch to contingency with the events of what it replaces.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/controle_contingencia.h"
#include "documents/documento_recibo.h"
#include "foundation/documento_json.h"
#include "service/documento_de.h"
#include "service/documento_generico.h"
#include "sifen/de.h"
#include "sifen/requisicao_de.h"
#include "sifen/teste_de.h"

namespace {

using nlohmann::json;

// A null document or one without text comes back as "<nulo>", so a missing one fails a comparison
// with a readable value; building a std::string from a null pointer would be undefined behaviour.
std::string texto(DocumentoGeral* d) {
    return d && d->dados() ? d->dados() : "<nulo>";
}

}  // namespace

// Adds to the base fixture what these documents need before they are made: the tables, the company
// fields, a chosen code and a contingency window. All of it is set once per test, not per row of a
// table, so a test that loops over cases carries its parameters, the window's state and
// codigoFixado from one row into the next.
class DocumentoDETeste : public TesteDE {
protected:
    void SetUp() override {
        TesteDE::SetUp();
        requisicao_de::escreveTabelas(base, [this](const std::string& c, const std::string& t) { escreverArquivo(c, t); });
        snprintf(empresa->CSCSEFAZ, sizeof(empresa->CSCSEFAZ), "ABCD0000000000000000000000000000");
        empresa->IDTOKENCSCSEFAZ = 1;
        snprintf(empresa->COD_SISTEMA_FACTURACION, sizeof(empresa->COD_SISTEMA_FACTURACION), "1");
        snprintf(empresa->HUSO_FECH, sizeof(empresa->HUSO_FECH), "-03:00");
        snprintf(empresa->LST_ATIVIDADES_ECONOMICAS, sizeof(empresa->LST_ATIVIDADES_ECONOMICAS), "%s",
                 "46510#Comercio al por mayor de equipos");
        // The random bytes come from a test function, and codigoFixado starts each test at a known
        // value; the contingency tests change it between the first build and the conversion.
        nfceBytesAleatorios = bytesDoCodigo;
        codigoFixado = 111111111;
        janela.reset(new ControleContingencia(&geral));
    }
    void TearDown() override {
        // The window was built on &geral, so it goes before the base fixture takes down its own
        // part.
        janela.reset();
        TesteDE::TearDown();
    }
    // Made by the factory, as the command path makes it.
    std::unique_ptr<DocumentoGeral> fabrica(const json& req, bool viaComando = true) {
        // The factory and the text buffer both end with this function while the document lives on,
        // so the document may keep no pointer into either. The contingency window is different:
        // the fixture owns it, and it outlives the documents, which are locals of the test bodies.
        DocumentoGenerico f;
        f.setControleContingencia(janela.get());
        std::string t = req.dump();
        std::unique_ptr<DocumentoGeral> d(f.novoDocumento(&t[0]));
        d->parametros().viaComando = viaComando ? 1 : 0;
        return d;
    }
    // Gives nullptr when the factory made another class. The first test asserts on that; the
    // others use the result directly, so a wrong class there would crash instead of failing an
    // expectation.
    DocumentoDEEnvioPY* envio(std::unique_ptr<DocumentoGeral>& d) { return dynamic_cast<DocumentoDEEnvioPY*>(d.get()); }
    static std::string membro(DocumentoJSON* j, const char* caminho) {
        // The path goes in as an argument of the "%s" format, so a percent sign in it is not taken
        // for a conversion. The result is copied into a string, which lets a test keep the old CDC
        // after the document is rebuilt.
        char* v = j ? j->jpath("%s", caminho) : nullptr;
        return v ? v : "<ausente>";
    }
    std::unique_ptr<ControleContingencia> janela;
};

TEST_F(DocumentoDETeste, CarregaEEmiteUmaVez) {
    parametro("CODIGOINTEGRACION", "77");
    parametro("AMBIENTE", "1");
    auto d = fabrica(requisicao_de::fatura());
    ASSERT_NE(envio(d), nullptr);
    EXPECT_EQ(d->tipo(), (uint32_t)DOC_DE_ENVIOPY);
    EXPECT_STREQ(d->UF(), "PY");
    // The company key is complete before emite runs: the integration code 77 is padded to ten
    // digits and placed after the dash, giving 0000000077.
    EXPECT_STREQ(d->CNPJ(), "80069563-0000000077");
    EXPECT_EQ(d->ambiente(), 1);
    EXPECT_EQ(d->tpEmis(), 1);
    EXPECT_EQ(d->docJSON(), nullptr);

    d->emite();
    ASSERT_EQ(d->codigoErro(), 0) << d->mensagemErro();
    DocumentoJSON* saida = d->docJSON();
    ASSERT_NE(saida, nullptr);
    std::string cdc = membro(saida, "/EnvioPY/IdDocumento/DescCDC");
    EXPECT_STREQ(d->nome(), cdc.c_str());
    // pendente returns the document itself, not a copy, so its result must not be given a second
    // owner.
    EXPECT_EQ(d->pendente(), d.get());
    EXPECT_EQ(d->reciboErro(), nullptr);
    // Emitting again builds nothing and takes no number: the output is the same object, and it
    // still says 0000001, not 0000002.
    d->emite();
    EXPECT_EQ(d->docJSON(), saida);
    EXPECT_EQ(membro(saida, "/EnvioPY/IdDocumento/NumDocumento"), "0000001");
}

TEST_F(DocumentoDETeste, ErroDeConstrucaoNoReciboSemNumero) {
    json r = requisicao_de::fatura();
    r["EnvioPY"]["IdDocumento"]["CodMonedaOperacion"] = "XXX";
    auto d = fabrica(r);
    d->emite();
    EXPECT_EQ(d->codigoErro(), 245);
    EXPECT_EQ(d->docJSON(), nullptr);
    // reciboErro makes a new document that the caller owns; without an error it gives nullptr, as
    // the first test checks.
    std::unique_ptr<DocumentoGeral> recibo(d->reciboErro());
    ASSERT_NE(recibo, nullptr);
    // Refused before any number was taken: the receipt has no number members.
    EXPECT_EQ(texto(recibo.get()),
              "{\"CodTipoDocumento\":1,\"RetornosKovrena\":[{\"CodRetorno\":"
              "\"245\",\"DescRetorno\":\"C\xc3\xb3" "digo de la moneda no v\xc3\xa1lido para el campo "
              "CodMonedaOperacion.\"}]}");
    EXPECT_EQ(dynamic_cast<DocumentoRecibo*>(recibo.get())->tipoRecibo(), 0);

    // A builder that never numbered: no number members at all; a message
    // with quotes stays one JSON string.
    std::unique_ptr<DocumentoDEEnvioPY> vazio(new DocumentoDEEnvioPY());
    char t[] = "{\"EnvioPY\":{}}";
    vazio->carregaDados(t);
    vazio->configuraErro(999, "falha \"grave\"\n");
    recibo.reset(vazio->reciboErro());
    EXPECT_EQ(texto(recibo.get()),
              "{\"CodTipoDocumento\":1,\"RetornosKovrena\":[{\"CodRetorno\":\"999\",\"DescRetorno\":"
              "\"falha \\\"grave\\\"\\n\"}]}");

    // The receipt keeps the request's own type (1 to 8, as the builder
    // reads it; anything else is an invoice) and, when the DE has one, its
    // CDC.
    const struct {
        json tipo;
        int esperado;
    } tipos[] = {{"5", 5}, {4, 4}, {"9", 1}, {"x", 1}, {nullptr, 1}};
    for (const auto& c : tipos) {
        json pedido = {{"EnvioPY", {{"IdDocumento", {{"DescCDC", "01800695631001001000000512026121411111111119"}}}}}};
        // A null type leaves the member out instead of writing a JSON null, so the last row tests
        // a request with no CodTipoDocumento.
        if (!c.tipo.is_null()) pedido["EnvioPY"]["IdDocumento"]["CodTipoDocumento"] = c.tipo;
        std::string t2 = pedido.dump();
        std::unique_ptr<DocumentoDEEnvioPY> nota(new DocumentoDEEnvioPY());
        nota->carregaDados(&t2[0]);
        nota->configuraErro(108, "Situación desconocida");
        recibo.reset(nota->reciboErro());
        json lido = json::parse(texto(recibo.get()));
        // The expected value is an int, so a request with the string "5" must give a receipt with
        // the number 5; a JSON string "5" would not compare equal to it.
        EXPECT_EQ(lido["CodTipoDocumento"], c.esperado) << c.tipo.dump();
        EXPECT_EQ(lido["NumCDC"], "01800695631001001000000512026121411111111119") << lido.dump();
    }
}

// cancela is called here without emite, so the event comes from the request alone. Each row sets
// or removes one member of a request numbered 0000015, and the event then voids the range 15 to
// 15, written as numbers without the zeros. A number of all zeros, or a missing NumTimbrado or
// DescSerie, gives no event at all.
TEST_F(DocumentoDETeste, EventoDeInutilizacaoDoPedido) {
    struct Caso {
        const char* nome;
        const char* chave;
        json valor;   // null: the key is removed
        const char* evento;   // nullptr: none
    } casos[] = {
        {"numero 15", "NumDocumento", "0000015",
         "{\"CodTipoEvento\":2,\"NumVersion\":150,\"DatosEventoEspecifico\":{\"EventoInutilizacion\":{"
         "\"NumTimbrado\":\"12345678\",\"CodEstablecimiento\":\"001\",\"CodPuntoExpedicion\":\"001\","
         "\"NumDocumentoInicial\":15,\"NumDocumentoFinal\":15,\"CodTipoDocumento\":1,"
         "\"DescMotivoInutilizacion\":\"Documento reemplazado por falla de comunicaci\xc3\xb3n.\"}}}"},
        {"nota de credito", "CodTipoDocumento", "5",
         "{\"CodTipoEvento\":2,\"NumVersion\":150,\"DatosEventoEspecifico\":{\"EventoInutilizacion\":{"
         "\"NumTimbrado\":\"12345678\",\"CodEstablecimiento\":\"001\",\"CodPuntoExpedicion\":\"001\","
         "\"NumDocumentoInicial\":15,\"NumDocumentoFinal\":15,\"CodTipoDocumento\":5,"
         "\"DescMotivoInutilizacion\":\"Documento reemplazado por falla de comunicaci\xc3\xb3n.\"}}}"},
        {"sete zeros", "NumDocumento", "0000000", nullptr},
        {"sem timbrado", "NumTimbrado", nullptr, nullptr},
        {"sem serie", "DescSerie", nullptr, nullptr},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        json r = requisicao_de::fatura();
        r["EnvioPY"]["IdDocumento"]["NumDocumento"] = "0000015";
        if (c.valor.is_null()) r["EnvioPY"]["IdDocumento"].erase(c.chave);
        else r["EnvioPY"]["IdDocumento"][c.chave] = c.valor;
        auto d = fabrica(r);
        DocumentoGeral* e = d->cancela();
        if (!c.evento) {
            EXPECT_EQ(e, nullptr);
            continue;
        }
        ASSERT_NE(e, nullptr);
        // The event returned is the very one the document keeps, so it must not be freed here or
        // used after d is gone.
        EXPECT_EQ(e, envio(d)->getDocInutilizacao());
        EXPECT_EQ(e->tipo(), (uint32_t)DOC_EVENTO_PY);
        // Written in the event's member order; the loaded document keeps
        // the wrapper's own order.
        EXPECT_EQ(json::parse(texto(e)), json::parse(c.evento));
    }
    std::unique_ptr<DocumentoDE> simples(new DocumentoDE());
    std::string t = json{{"IdDocumento", json::object()}}.dump();
    simples->carregaDados(&t[0]);
    EXPECT_EQ(simples->cancela(), nullptr);
}

TEST_F(DocumentoDETeste, ContingenciaComNovoNumeroAnulaOAnterior) {
    auto d = fabrica(requisicao_de::fatura());
    d->emite();
    ASSERT_EQ(d->codigoErro(), 0);
    // Copied out before the conversion, which replaces the output this value is read from.
    std::string cdcAntigo = membro(d->docJSON(), "/EnvioPY/IdDocumento/DescCDC");
    codigoFixado = 222222222;
    // As the engine meets it: the unanswered send opened the window.
    parametro("TIPO_CONTINGENCIA", "1");
    janela->inicioContingencia();
    // The argument 1 asks for a new number, so 0000001 becomes 0000002. The return value is 1 with
    // an argument of 0 too, as the next test shows, so it does not tell whether the number
    // changed.
    ASSERT_EQ(1, envio(d)->converteContingencia(1));
    EXPECT_EQ(d->tipo(), (uint32_t)DOC_DE_ENVIOPY_CONTINGENCIA);
    DocumentoJSON* s = d->docJSON();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(membro(s, "/EnvioPY/IdDocumento/NumDocumento"), "0000002");
    EXPECT_EQ(membro(s, "/EnvioPY/IdDocumento/CodTipoEmision"), "2");
    // The JSON and the accessor use different values for the same state: CodTipoEmision is "2"
    // while tpEmis() gives 9. A normal emission gives 1, as in the first test.
    EXPECT_EQ(d->tpEmis(), 9);
    std::string cdc = membro(s, "/EnvioPY/IdDocumento/DescCDC");
    EXPECT_NE(cdc, cdcAntigo);
    EXPECT_STREQ(d->nome(), cdc.c_str());

    json inut = json::parse(texto(envio(d)->getDocInutilizacao()));
    EXPECT_EQ(inut["DatosEventoEspecifico"]["EventoInutilizacion"]["NumDocumentoInicial"], 1);
    EXPECT_EQ(inut["DatosEventoEspecifico"]["EventoInutilizacion"]["DescMotivoInutilizacion"],
              "Fallo de comunicaci\xc3\xb3n al emitir documento n\xc3\xbamero=0000001.");
    // The number given up is only voided: no cancellation of its CDC too.
    EXPECT_EQ(envio(d)->getDocCancelamento(), nullptr);
}

// Only what was really replaced is voided or cancelled.
TEST_F(DocumentoDETeste, ContingenciaSoAnulaOQueFoiSubstituido) {
    // What the conversion gives up decides the event: a new number voids the old number, the same
    // number cancels the old CDC, and a document already built in contingency gives neither. The
    // row that opens the window must stay last, because nothing closes it between rows and any row
    // after it would be built in contingency too.
    struct Caso {
        const char* nome;
        bool janelaAberta;   // built in contingency already
        int incrementa;
        bool inutilizacao, cancelamento;
    } casos[] = {
        {"novo numero", false, 1, true, false},
        {"mesmo numero", false, 0, false, true},
        {"ja em contingencia", true, 1, false, false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        if (c.janelaAberta) {
            parametro("TIPO_CONTINGENCIA", "1");
            janela->inicioContingencia();
            ASSERT_TRUE(janela->isContingencia());
        }
        // Put back because the row before left it at 333333333.
        codigoFixado = 111111111;
        auto d = fabrica(requisicao_de::fatura());
        d->emite();
        ASSERT_EQ(d->codigoErro(), 0);
        std::string numero = membro(d->docJSON(), "/EnvioPY/IdDocumento/NumDocumento");
        std::string cdcAntigo = membro(d->docJSON(), "/EnvioPY/IdDocumento/DescCDC");
        // This call leaves a voiding event in the document. In the row that keeps the number,
        // getDocInutilizacao must still be null after the conversion, so the conversion has to
        // drop the earlier event and not just add its own.
        d->cancela();   // an earlier event never stands for the conversion
        codigoFixado = 333333333;
        ASSERT_EQ(1, envio(d)->converteContingencia(c.incrementa));
        EXPECT_EQ(c.inutilizacao, envio(d)->getDocInutilizacao() != nullptr);
        EXPECT_EQ(c.cancelamento, envio(d)->getDocCancelamento() != nullptr);
        if (c.cancelamento) {
            EXPECT_EQ(json::parse(texto(envio(d)->getDocCancelamento())),
                      json::parse("{\"CodTipoEvento\":1,\"NumVersion\":150,\"DatosEventoEspecifico\":{\"EventoCancelacion\":{"
                                  "\"NumCDC\":\"" + cdcAntigo + "\",\"DescMotivoCancelacion\":\"Documento reemplazado.\"}}}"));
        }
        // The number changes exactly when it is voided. In the last row it stays the same even
        // though incrementa is 1.
        EXPECT_EQ(numero != membro(d->docJSON(), "/EnvioPY/IdDocumento/NumDocumento"), c.inutilizacao);
    }
}
