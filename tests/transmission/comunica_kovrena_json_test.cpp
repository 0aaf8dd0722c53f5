// The JSON clients of the cloud service and the Paraguayan communicators
// against the cloud stand-in: bodies, query strings, headers, replies,
// pairing of results and the contingency window.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/controle_contingencia.h"
#include "documento_duble.h"
#include "documents/documento_recibo.h"
#include "documents/item_retorno.h"
#include "foundation/elemento.h"
#include "foundation/fila.h"
#include "teste_nuvem.h"
#include "servidor_http.h"
#include "transmission/comunica_kovrena_json.h"
#include "transmission/kovrena_execute_json.h"
#include "segundos_curtos.h"
#include "loopback.h"

using nlohmann::json;
using standin::Requisicao;
using standin::Resposta;

namespace {

const char* const TOKEN = "Bearer tok-py-7f3a9c2e51d0";

// A Paraguayan document whose final form is a fixed JSON text.
class DocPY : public DocumentoDuble {
public:
    DocPY(uint32_t tipo, const std::string& texto, const char* cnpj = "11222333000181")
        : DocumentoDuble(tipo, 2, cnpj) {
        defineJSON(texto);
    }
    static DocPY* recusado(int codigo, const char* mensagem) {
        DocPY* d = new DocPY(DOC_DE_ENVIOPY, "{\"EnvioPY\":{}}");
        d->aoEmitir = [codigo, mensagem](DocumentoDuble& x) {
            x.configuraErro(codigo, mensagem);
            return 0;
        };
        return d;
    }
};

std::string entrada(int codigo, const std::string& descricao = "ok") {
    return "{\"RetornosKovrena\":[{\"CodRetorno\":" + std::to_string(codigo) + ",\"DescRetorno\":\"" + descricao +
           "\"}]}";
}

std::string resposta(const std::string& codigo, const std::vector<std::string>& entradas,
                     const std::string& lista = "ListadoDocumentos") {
    std::string r = "{\"Encabezado\":{\"CodMensaje\":\"" + codigo + "\",\"DescMensaje\":\"Lote procesado\"},\"" +
                    lista + "\":[";
    for (size_t i = 0; i < entradas.size(); i++) r += (i ? "," : "") + entradas[i];
    return r + "]}";
}

struct Item {
    int codigo;
    std::string mensagem;
    DocumentoGeral* origem;
    bool temRecibo;
};

class ComunicaKovrenaJSONTest : public TesteNuvem {
protected:
    void SetUp() override {
        TesteNuvem::SetUp();
        janela.reset(new ControleContingencia(&geral));
        define("KOVRENA_AUTH.AT" + std::string(CNPJ) + "2", TOKEN);
        for (const char* chave : {"URLEmision", "URLEmisionFW", "URLEvento", "URLConsulta"})
            define(chave, servico->url() + "/" + chave);
    }
    void TearDown() override {
        for (DocumentoGeral* d : docs) delete d;
        janela.reset();
        TesteNuvem::TearDown();
    }
    DocPY* doc(uint32_t tipo, const std::string& texto) {
        DocPY* d = new DocPY(tipo, texto);
        docs.push_back(d);
        return d;
    }
    DocumentoGeral* guarda(DocumentoGeral* d) {
        docs.push_back(d);
        return d;
    }
    void responde(const std::string& chave, const Resposta& r) { servico->http().responde("*", "/" + chave, r); }
    template <class C>
    std::unique_ptr<C> executa(std::vector<DocumentoGeral*> lista) {
        std::unique_ptr<C> c(new C());
        c->setControleContingencia(janela.get());
        for (DocumentoGeral* d : lista) c->insereDocumento(d);
        c->executa(false);
        return c;
    }
    std::vector<Requisicao> recebidas(const std::string& chave) {
        std::vector<Requisicao> r;
        for (const Requisicao& q : servico->http().requisicoes())
            if (q.caminho == "/" + chave) r.push_back(q);
        return r;
    }
    static std::vector<Item> itens(GerenteComunica* c) {
        std::vector<Item> r;
        for (int i = 0; i < c->quantidadeDocumentoRetornado(); i++) {
            ItemRetorno* it = (ItemRetorno*)c->listaDocumentoRetorno()->peek(i);
            r.push_back({it->status(), it->mensagem() ? it->mensagem() : "", it->getDocumentoOrigem(),
                         it->documento() != nullptr});
        }
        return r;
    }
    bool janelaAberta() { return janela->inicio().data.ano != 0; }
    void fechaJanela() { janela.reset(new ControleContingencia(&geral)); }

    std::unique_ptr<ControleContingencia> janela;
    std::vector<DocumentoGeral*> docs;
};

// ---- requests ----

TEST_F(ComunicaKovrenaJSONTest, UmDEVaiComoArrayDeUmObjetoComInformacoesCompactoEmOrdemDeNome) {
    responde("URLEmision", Resposta(200, resposta("100", {entrada(100)})));
    auto c = executa<ComunicaKovrenaEmissao>({doc(DOC_DE, "{ \"zeta\" : 1, \"Alfa\" : \"ñ\", \"IdDocumento\": {\"b\":2,\"a\":1.5} }")});
    auto r = recebidas("URLEmision");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].metodo, "POST");
    json j = json::parse(r[0].corpo);
    ASSERT_TRUE(j.is_array());
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j.dump(), r[0].corpo);   // compact, members by name
    EXPECT_EQ(r[0].corpo.rfind("[{\"Alfa\":\"ñ\",\"IdDocumento\":{\"a\":1.5,\"b\":2},\"Informacoes\":{", 0), 0u)
        << r[0].corpo;
    const json& info = j[0]["Informacoes"];
    EXPECT_EQ(info["Framework"], "KovrenaFramework");
    EXPECT_EQ(info["Plataforma"], "Linux64");
    EXPECT_EQ(info["Impressora"], "Termica nao fiscal");
    EXPECT_TRUE(info.contains("VersaoFramework"));
    EXPECT_TRUE(info.contains("MAC"));
    EXPECT_EQ(j[0]["zeta"], 1);
    EXPECT_EQ(r[0].cabecalho("Authorization"), TOKEN);
    EXPECT_EQ(c->status(), GerenteComunica::STATUS_PROCESSADO);
}

// The body written from a document's parsed value is, byte for byte, what
// nlohmann writes for that value with "Informacoes" merged by InfoSistemaJSON.
TEST_F(ComunicaKovrenaJSONTest, CorpoDoValorJaLidoIgualAoDoValorCompleto) {
    const char* const casos[] = {
        R"({"zeta":1,"Alfa":"ñ","IdDocumento":{"b":2,"a":1.5}})",
        R"({"Informacoes":{"Extra":"x","Framework":"outro"},"a":1})",
        R"({"Informacoes":"texto","b":[]})",
        R"({"Informacoes":null})",
        "{}",
        R"({"Informacoe":3,"Informacoes0":2,"informacoes":4,"ZZ":1,"~":5,"\u00c1":6})",
        R"({"a\"b\\\u0001":"\u00e9\ud83d\ude00\n","n":[1e300,-0.0,0.1,18446744073709551615,-9223372036854775808]})",
        R"([{"a":1},{"b":{"Informacoes":1}}])",
    };
    for (const char* texto : casos) {
        SCOPED_TRACE(texto);
        json esperado = json::parse(texto);
        if (esperado.is_object()) geral.InfoSistemaJSON(esperado);
        DocumentoJSON lido(texto);
        ASSERT_NE(lido.valorDoTexto(), nullptr);
        for (bool emArray : {true, false}) {
            const std::string e = emArray ? "[" + esperado.dump() + "]" : esperado.dump();
            EXPECT_EQ(KovrenaExecuteJSON::corpoPost(texto, lido.valorDoTexto(), emArray), e);
            EXPECT_EQ(KovrenaExecuteJSON::corpoPost(texto, emArray), e);
        }
    }
}

// The parsed value goes into the body only while it is the parse of the
// document's text: a change not yet written back to the text is not sent.
TEST_F(ComunicaKovrenaJSONTest, CorpoSegueOTextoDoDocumento) {
    responde("URLEmisionFW", Resposta(200, resposta("100", {entrada(100)})));
    const std::string texto = R"({"EnvioPY":{"n":"1","a":"x"}})";
    DocPY* d = doc(DOC_DE_ENVIOPY, texto);
    d->docJSON()->jpathChangeAddContent("/EnvioPY/n", "alterado");
    executa<ComunicaKovrenaEmissaoEnvioPY>({d});
    d->docJSON()->sincroniza();
    executa<ComunicaKovrenaEmissaoEnvioPY>({d});
    auto r = recebidas("URLEmisionFW");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].corpo, KovrenaExecuteJSON::corpoPost(texto.c_str(), true));
    EXPECT_EQ(r[0].corpo.find("alterado"), std::string::npos);
    EXPECT_EQ(r[1].corpo, KovrenaExecuteJSON::corpoPost(d->dados(), true));
    EXPECT_NE(r[1].corpo.find("\"n\":\"alterado\""), std::string::npos);
}

TEST_F(ComunicaKovrenaJSONTest, CorposDeDoisDocumentosDeLoteEDeEvento) {
    responde("URLEmisionFW", Resposta(200, resposta("100", {entrada(100), entrada(100)})));
    responde("URLEmision", Resposta(200, resposta("100", {entrada(100)})));
    responde("URLEvento", Resposta(200, resposta("100", {entrada(100, "evento")}, "ListadoEventos")));

    const std::string a = "{\"EnvioPY\": {\"n\": 1}}", b = "{\"EnvioPY\":{\"n\":2} }";
    executa<ComunicaKovrenaEmissaoEnvioPY>({doc(DOC_DE_ENVIOPY, a), doc(DOC_DE_ENVIOPY, b)});
    ASSERT_EQ(recebidas("URLEmisionFW").size(), 1u);
    EXPECT_EQ(recebidas("URLEmisionFW")[0].corpo, "[" + a + "," + b + "]");

    executa<ComunicaKovrenaEmissaoLote>({doc(DOC_DE_LOTE, "[ {\"b\": 1, \"a\": 2} ]")});
    ASSERT_EQ(recebidas("URLEmision").size(), 1u);
    EXPECT_EQ(recebidas("URLEmision")[0].corpo, "[{\"a\":2,\"b\":1}]");

    auto e = executa<ComunicaKovrenaEvento>({doc(DOC_EVENTO_PY, "{\"CodTipoEvento\": 1}")});
    ASSERT_EQ(recebidas("URLEvento").size(), 1u);
    json j = json::parse(recebidas("URLEvento")[0].corpo);
    EXPECT_EQ(j[0]["CodTipoEvento"], 1);
    EXPECT_TRUE(j[0].contains("Informacoes"));
    // Events are read from their own list.
    auto r = itens(e.get());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].codigo, 100);
    EXPECT_EQ(r[0].mensagem, "evento");
}

// ---- consultation query string ----

struct CasoQuery {
    const char* nome;
    const char* documento;
    const char* query;   // NULL: refused before sending
};

const CasoQuery CASOS_QUERY[] = {
    {"todos", R"({"Filtros":{"NumDocumentoInicial":1,"NumDocumentoFinal":9223372036854775807,"CodTipoDocumento":1,
       "NumTimbrado":"12345678","CodPuntoExpedicion":"001","CodEstadoDocumento":2,"DescSerie":"AB",
       "FechEmisionInicial":"2026-01-01","FechEmisionFin":"2026-01-31"},"Parametros":{"AccImpresion":"S"}})",
     "?NumDocumentoInicial=1&NumDocumentoFinal=9223372036854775807&CodTipoDocumento=1&NumTimbrado=12345678"
     "&CodPuntoExpedicion=001&CodEstadoDocumento=2&DescSerie=AB&FechEmisionInicial=2026-01-01"
     "&FechEmisionFin=2026-01-31&AccImpresion=S"},
    {"so_obrigatorios_e_estado",
     R"({"Filtros":{"NumDocumentoInicial":-5,"NumDocumentoFinal":7,"CodTipoDocumento":1,"NumTimbrado":"1","CodPuntoExpedicion":"2","CodEstadoDocumento":2}})",
     "?NumDocumentoInicial=-5&NumDocumentoFinal=7&CodTipoDocumento=1&NumTimbrado=1&CodPuntoExpedicion=2"
     "&CodEstadoDocumento=2"},
    {"opcionais_de_tipo_errado",
     R"({"Filtros":{"NumDocumentoInicial":1,"NumDocumentoFinal":2,"CodTipoDocumento":3,"NumTimbrado":"4","CodPuntoExpedicion":"5",
        "CodEstadoDocumento":"2","DescSerie":7,"FechEmisionInicial":null,"FechEmisionFin":[]},"Parametros":{"AccImpresion":1}})",
     "?NumDocumentoInicial=1&NumDocumentoFinal=2&CodTipoDocumento=3&NumTimbrado=4&CodPuntoExpedicion=5"},
    {"estado_fora_de_32_bits",
     R"({"Filtros":{"NumDocumentoInicial":1,"NumDocumentoFinal":2,"CodTipoDocumento":3,"NumTimbrado":"4","CodPuntoExpedicion":"5","CodEstadoDocumento":4294967298}})",
     "?NumDocumentoInicial=1&NumDocumentoFinal=2&CodTipoDocumento=3&NumTimbrado=4&CodPuntoExpedicion=5"},
    {"serie_codificada",
     R"({"Filtros":{"NumDocumentoInicial":1,"NumDocumentoFinal":2,"CodTipoDocumento":3,"NumTimbrado":"4","CodPuntoExpedicion":"5","DescSerie":" &=ñ"}})",
     "?NumDocumentoInicial=1&NumDocumentoFinal=2&CodTipoDocumento=3&NumTimbrado=4&CodPuntoExpedicion=5"
     "&DescSerie=%20%26%3D%C3%B1"},
    {"numero_inteiro_escrito_com_ponto",
     R"({"Filtros":{"NumDocumentoInicial":10.0,"NumDocumentoFinal":2,"CodTipoDocumento":3,"NumTimbrado":"4","CodPuntoExpedicion":"5"}})",
     "?NumDocumentoInicial=10&NumDocumentoFinal=2&CodTipoDocumento=3&NumTimbrado=4&CodPuntoExpedicion=5"},
    {"timbrado_numero",
     R"({"Filtros":{"NumDocumentoInicial":1,"NumDocumentoFinal":2,"CodTipoDocumento":3,"NumTimbrado":4,"CodPuntoExpedicion":"5"}})",
     nullptr},
    {"fracao", R"({"Filtros":{"NumDocumentoInicial":1.5,"NumDocumentoFinal":2,"CodTipoDocumento":3,"NumTimbrado":"4","CodPuntoExpedicion":"5"}})",
     nullptr},
    {"acima_de_64_bits",
     R"({"Filtros":{"NumDocumentoInicial":1,"NumDocumentoFinal":9223372036854775808,"CodTipoDocumento":3,"NumTimbrado":"4","CodPuntoExpedicion":"5"}})",
     nullptr},
    {"tipo_fora_de_32_bits",
     R"({"Filtros":{"NumDocumentoInicial":1,"NumDocumentoFinal":2,"CodTipoDocumento":2147483648,"NumTimbrado":"4","CodPuntoExpedicion":"5"}})",
     nullptr},
    {"sem_filtros", R"({"Parametros":{"AccImpresion":"S"}})", nullptr},
    {"falta_ponto", R"({"Filtros":{"NumDocumentoInicial":1,"NumDocumentoFinal":2,"CodTipoDocumento":3,"NumTimbrado":"4"}})",
     nullptr},
    {"nao_json", "Filtros=1", nullptr},
};

class QueryConsultaTest : public ComunicaKovrenaJSONTest, public ::testing::WithParamInterface<CasoQuery> {};

TEST_P(QueryConsultaTest, ParametrosNaOrdemEAusentesOuRecusados) {
    const CasoQuery& c = GetParam();
    responde("URLConsulta", Resposta(200, resposta("100", {"{\"a\":1}"})));
    auto com = executa<ComunicaKovrenaConsulta>({doc(DOC_CONSULTA_PY, c.documento)});
    auto r = recebidas("URLConsulta");
    if (!c.query) {
        EXPECT_TRUE(r.empty());
        // A request that could not be made is no unreachable service.
        EXPECT_EQ(com->status(), GerenteComunica::STATUS_NAO_PROCESSADO);
        EXPECT_FALSE(janelaAberta());
        return;
    }
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].metodo, "GET");
    EXPECT_EQ("?" + r[0].query, c.query);
    EXPECT_EQ(r[0].cabecalho("Authorization"), TOKEN);
    // Every item of a consultation has code 0 and carries the entry.
    auto it = itens(com.get());
    ASSERT_EQ(it.size(), 1u);
    EXPECT_EQ(it[0].codigo, 0);
    EXPECT_TRUE(it[0].temRecibo);
}

INSTANTIATE_TEST_SUITE_P(Casos, QueryConsultaTest, ::testing::ValuesIn(CASOS_QUERY),
                         [](const ::testing::TestParamInfo<CasoQuery>& i) { return std::string(i.param.nome); });

TEST_F(ComunicaKovrenaJSONTest, ConsultaTentaTresVezesUmHostInexistente) {
    define("URLConsulta", "https://consulta.kovrena.invalid/aconsulta.aspx");
    int64_t antes = ambiente->dormido();
    auto c = executa<ComunicaKovrenaConsulta>({doc(
        DOC_CONSULTA_PY,
        R"({"Filtros":{"NumDocumentoInicial":1,"NumDocumentoFinal":2,"CodTipoDocumento":3,"NumTimbrado":"4","CodPuntoExpedicion":"5"}})")});
    // 50 ms after each of the three failed look-ups.
    EXPECT_EQ(ambiente->dormido() - antes, 150);
    EXPECT_EQ(c->status(), GerenteComunica::STATUS_OFFLINE);
    EXPECT_TRUE(janelaAberta());
}

// ---- data queries ----

TEST_F(ComunicaKovrenaJSONTest, ConsultaDeDadosUsaOEnderecoDeCadaTipoComOCorpoNoGet) {
    const char* chaves[] = {"URLConsulta",          "URLConsultarDatosEmisor", "URLConsultarDescripciones",
                            "URLConsultaMonedas",   "URLConsultaPaises",       "URLConsultaDepartamentos",
                            "URLConsultaDistritos", "URLConsultaCiudades"};
    for (const char* k : chaves) {
        define(k, servico->url() + "/" + k);
        responde(k, Resposta(200, std::string("{\"Encabezado\":{\"CodMensaje\":\"300\"},\"de\":\"") + k + "\"}"));
    }
    // The document manager selects the company before a data query.
    geral.buscaConfigEmpresa(CNPJ, 2);
    for (int tipo = 0; tipo <= 8; tipo++) {
        SCOPED_TRACE(tipo);
        const std::string chave = chaves[tipo == 8 ? 0 : tipo];
        const size_t antes = recebidas(chave).size();
        std::string texto = "{\"TipoDocumentoInterno\":\"" + std::to_string(tipo) +
                            "\",\"RUC\":\"80000001\",\"CodIntegracion\":\"1\",\"tpAmb\":2}";
        auto c = executa<ComunicaKovrenaConsultaKovrena>({doc(DOC_INTERNO_PY, texto)});
        auto r = recebidas(chave);
        ASSERT_EQ(r.size(), antes + 1);
        EXPECT_EQ(r.back().metodo, "GET");
        EXPECT_EQ(r.back().corpo, texto);
        EXPECT_EQ(r.back().cabecalho("Authorization"), TOKEN);
        // Whatever the service's own code: the caller judges it.
        EXPECT_EQ(c->status(), GerenteComunica::STATUS_PROCESSADO);
        EXPECT_EQ(c->codigo(), 100);
        EXPECT_STREQ(c->mensagem(), "Resposta recebida");
        ASSERT_EQ(c->quantidadeDocumentoRetornado(), 1);
        ItemRetorno* it = (ItemRetorno*)c->listaDocumentoRetorno()->peek(0);
        char* recebido = it->dadosDocumento();
        ASSERT_NE(recebido, nullptr);
        EXPECT_EQ(std::string(recebido), "{\"Encabezado\":{\"CodMensaje\":\"300\"},\"de\":\"" + chave + "\"}");
        free(recebido);
        EXPECT_EQ(it->status(), 0);
    }
    EXPECT_FALSE(janelaAberta());
}

TEST_F(ComunicaKovrenaJSONTest, DeDuasConsultasDeDadosSoAPrimeiraVai) {
    responde("URLConsulta", Resposta(200, "{\"x\":1}"));
    geral.buscaConfigEmpresa(CNPJ, 2);
    DocPY* a = doc(DOC_INTERNO_PY, "{\"TipoDocumentoInterno\":\"9\"}");
    DocPY* b = doc(DOC_INTERNO_PY, "{\"TipoDocumentoInterno\":\"8\"}");
    auto c = executa<ComunicaKovrenaConsultaKovrena>({a, b});
    auto r = recebidas("URLConsulta");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].corpo, "{\"TipoDocumentoInterno\":\"9\"}");
    EXPECT_EQ(b->emissoes, 0);
    auto it = itens(c.get());
    ASSERT_EQ(it.size(), 1u);
    EXPECT_EQ(it[0].origem, a);
}

// ---- what each reply gives ----

enum Comunicador { ENVIOPY, EMISSAO, DADOS };

struct CasoResposta {
    const char* nome;
    int tipo;              // 0 scripted reply, 1 refused, 2 untrusted certificate, 3 cut after headers,
                           // 4 no answer within the time-out
    int status;            // stand-in HTTP status
    const char* corpo;
    int statusLote[3];     // per communicator
    int codigo[3];
    const char* mensagem;  // EnvioPY/Emissao
    int resultados[3];
    // The emissions' body went out and no answer was read: each document is
    // answered as unknown (108, flagged), in place of code, message and
    // results above.
    bool incerto;
};

const char* const ENCABEZADO_ERRO =
    R"({"Encabezado":{"CodMensaje":"401","DescMensaje":"Token invalido"},"ListadoDocumentos":[{"RetornosKovrena":[{"CodRetorno":401,"DescRetorno":"x"}]}]})";

const CasoResposta CASOS_RESPOSTA[] = {
    {"recusada", 1, 0, "", {3, 3, 3}, {0, 0, 0}, "", {0, 0, 0}, false},
    {"certificado_nao_confiavel", 2, 0, "", {3, 3, 3}, {0, 0, 0}, "", {0, 0, 0}, false},
    {"cortada_apos_cabecalhos", 3, 200, "{\"Enca", {3, 3, 3}, {0, 0, 0}, "", {0, 0, 0}, true},
    {"tempo_esgotado", 4, 200, "{}", {3, 3, 3}, {0, 0, 0}, "", {0, 0, 0}, true},
    {"http_401_com_encabezado", 0, 401, ENCABEZADO_ERRO, {2, 2, 1}, {401, 401, 100}, "Token invalido", {1, 1, 1},
     false},
    {"http_500_com_encabezado", 0, 500, ENCABEZADO_ERRO, {2, 2, 1}, {401, 401, 100}, "Token invalido", {1, 1, 1},
     false},
    // No readable result: for the emissions the outcome is unknown.
    {"html", 0, 200, "<html><body>erro</body></html>", {3, 3, 1}, {0, 0, 100}, "", {0, 0, 1}, true},
    {"json_cortado", 0, 200, "{\"Encabezado\":{\"CodMensaje\":\"100\"", {3, 3, 1}, {0, 0, 100}, "", {0, 0, 1},
     true},
    {"corpo_vazio", 0, 200, "", {3, 3, 2}, {0, 0, 0}, "", {0, 0, 0}, true},
    // A request the service refused as a whole reached nothing.
    {"http_404_sem_encabezado", 0, 404, "not found", {3, 3, 1}, {0, 0, 100}, "", {0, 0, 1}, false},
    {"codigo_100_com_lista", 0, 200,
     R"({"Encabezado":{"CodMensaje":"100","DescMensaje":"Lote procesado"},"ListadoDocumentos":[{"RetornosKovrena":[{"CodRetorno":100,"DescRetorno":"Aprobado"}]}]})",
     {1, 1, 1}, {100, 100, 100}, "Lote procesado", {1, 1, 1}, false},
    {"codigo_sem_digitos", 0, 200,
     R"({"Encabezado":{"CodMensaje":"ERRO","DescMensaje":"falha"},"ListadoDocumentos":[{"RetornosKovrena":[{"CodRetorno":100}]}]})",
     {2, 2, 1}, {0, 0, 100}, "falha", {1, 1, 1}, false},
    {"codigo_enorme", 0, 200,
     R"({"Encabezado":{"CodMensaje":"99999999999999999999","DescMensaje":"x"},"ListadoDocumentos":[{"a":1}]})",
     {2, 2, 1}, {0, 0, 100}, "x", {1, 1, 1}, false},
};

class RespostaTest : public ComunicaKovrenaJSONTest, public ::testing::WithParamInterface<CasoResposta> {};

TEST_P(RespostaTest, StatusCodigoResultadosEJanela) {
    const CasoResposta& c = GetParam();
    std::unique_ptr<SegundosCurtos> curtos(c.tipo == 4 ? new SegundosCurtos() : nullptr);
    define("URLConsultaPaises", servico->url() + "/URLConsultaPaises");
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        fechaJanela();
        const std::string chave = k == ENVIOPY ? "URLEmisionFW" : k == EMISSAO ? "URLEmision" : "URLConsultaPaises";
        if (c.tipo == 1) define(chave, "https://127.0.0.1:" + std::to_string(portaFechada()) + "/x");
        if (c.tipo == 2) {
            EnviaHTTPNew::setArquivoCAPadrao(nullptr);
            define("WS_ARQUIVO_CA", "");
        }
        Resposta r(c.status, c.corpo);
        if (c.tipo == 3) {
            r.cabecalho("Content-Length", "500");
            r.fechar = true;
        }
        if (c.tipo == 4) r.atraso(60000);
        servico->http().limpaRotas();
        // The 401 repeat logs in again; the login answers as before.
        servico->http().responde("*", "/" + chave, r);
        std::unique_ptr<GerenteComunica> com;
        geral.buscaConfigEmpresa(CNPJ, 2);
        if (k == ENVIOPY) com = executa<ComunicaKovrenaEmissaoEnvioPY>({doc(DOC_DE_ENVIOPY, "{\"EnvioPY\":{}}")});
        else if (k == EMISSAO) com = executa<ComunicaKovrenaEmissao>({doc(DOC_DE, "{\"IdDocumento\":{}}")});
        else com = executa<ComunicaKovrenaConsultaKovrena>({doc(DOC_INTERNO_PY, "{\"TipoDocumentoInterno\":\"4\"}")});
        EXPECT_EQ(com->status(), c.statusLote[k]);
        if (c.incerto && k != DADOS) {
            EXPECT_EQ(com->codigo(), 108);
            EXPECT_EQ(std::string(com->mensagem() ? com->mensagem() : "").rfind("Situación desconocida", 0), 0u);
            ASSERT_EQ(com->quantidadeDocumentoRetornado(), 1);
            ItemRetorno* it = (ItemRetorno*)com->listaDocumentoRetorno()->peek(0);
            EXPECT_EQ(it->status(), 108);
            EXPECT_TRUE(it->flag(ItemRetorno::SITUACAO_INCERTA));
        } else {
            EXPECT_EQ(com->codigo(), c.codigo[k]);
            if (k != DADOS) {
                EXPECT_EQ(std::string(com->mensagem() ? com->mensagem() : ""), c.mensagem);
            }
            EXPECT_EQ(com->quantidadeDocumentoRetornado(), c.resultados[k]);
        }
        // Only the emission communicators open the window, and only when the
        // service could not be reached.
        EXPECT_EQ(janelaAberta(), k != DADOS && c.statusLote[k] == 3);
    }
    // A real time-out of libcurl, not a refused connection.
    if (c.tipo == 4) {
        EXPECT_NE(textoLog().find("Erro 28 ao comunicar"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Casos, RespostaTest, ::testing::ValuesIn(CASOS_RESPOSTA),
                         [](const ::testing::TestParamInfo<CasoResposta>& i) { return std::string(i.param.nome); });

// The events too: a reply that tells nothing of them keeps them for a later
// pass, as when the service is down; a readable one is read.
TEST_F(ComunicaKovrenaJSONTest, EventoSemResultadoLegivelFicaParaDepois) {
    struct Caso {
        const char* nome;
        const char* corpo;
        int status;
    } casos[] = {
        {"vazio", "", 3},
        {"nao_json", "Service Unavailable", 3},
        {"lido", R"({"Encabezado":{"CodMensaje":"300","DescMensaje":"recusado"},"ListadoEventos":[]})", 2},
    };
    for (const Caso& c : casos) {
        for (bool lote : {false, true}) {
            SCOPED_TRACE(std::string(c.nome) + (lote ? " lote" : ""));
            fechaJanela();
            servico->http().limpaRotas();
            responde("URLEvento", Resposta(200, c.corpo));
            std::unique_ptr<GerenteComunica> com;
            if (lote) com = executa<ComunicaKovrenaEventoLote>({doc(DOC_EVENTO_LOTE_PY, "[{\"CodTipoEvento\":2}]")});
            else com = executa<ComunicaKovrenaEvento>({doc(DOC_EVENTO_PY, "{\"CodTipoEvento\":2}")});
            EXPECT_EQ(com->status(), c.status);
            EXPECT_EQ(com->quantidadeDocumentoRetornado(), 0);
            EXPECT_EQ(janelaAberta(), c.status == 3);
        }
    }
}

// ---- pairing by position ----

struct CasoPareamento {
    const char* nome;
    std::vector<int> documentos;   // 0 sent, else refused with that code
    std::vector<int> entradas;     // CodRetorno of each entry; -1 an entry without RetornosKovrena
    std::vector<std::pair<int, int>> esperado;   // (code, index of the source document or -1)
    int status;
    int codigo;
    bool envia;
};

const CasoPareamento CASOS_PAREAMENTO[] = {
    {"vazio", {}, {}, {}, 2, 0, false},
    {"dois_recusados", {301, 302}, {}, {{301, 0}, {302, 1}}, 2, 100, false},
    {"tres_enviados", {0, 0, 0}, {100, 100, 200}, {{100, 0}, {100, 1}, {200, 2}}, 1, 100, true},
    {"entradas_de_menos", {0, 0, 0}, {100, 100}, {{100, 0}, {100, 1}}, 1, 100, true},
    {"entradas_de_mais", {0, 0, 0}, {100, 100, 100, 100}, {{100, 0}, {100, 1}, {100, 2}, {100, -1}}, 1, 100, true},
    {"recusado_e_dois_enviados", {301, 0, 0}, {100, 200}, {{301, 0}, {100, 1}, {200, 2}}, 1, 100, true},
    {"enviados_e_recusado_no_meio", {0, 301, 0}, {100, -1}, {{100, 0}, {301, 1}, {0, 2}}, 1, 100, true},
};

class PareamentoTest : public ComunicaKovrenaJSONTest, public ::testing::WithParamInterface<CasoPareamento> {};

TEST_P(PareamentoTest, CadaDocumentoComSeuResultado) {
    const CasoPareamento& c = GetParam();
    std::vector<std::string> entradas;
    for (int e : c.entradas) entradas.push_back(e < 0 ? "{\"Outro\":1}" : entrada(e));
    responde("URLEmisionFW", Resposta(200, resposta("100", entradas)));
    std::vector<DocumentoGeral*> lista;
    for (size_t i = 0; i < c.documentos.size(); i++) {
        if (c.documentos[i]) lista.push_back(guarda(DocPY::recusado(c.documentos[i], "recusado")));
        else lista.push_back(doc(DOC_DE_ENVIOPY, "{\"EnvioPY\":{\"n\":" + std::to_string(i) + "}}"));
    }
    janela->inicioContingencia();
    auto com = executa<ComunicaKovrenaEmissaoEnvioPY>(lista);
    EXPECT_EQ(recebidas("URLEmisionFW").size(), c.envia ? 1u : 0u);
    EXPECT_EQ(com->status(), c.status);
    EXPECT_EQ(com->codigo(), c.codigo);
    auto r = itens(com.get());
    ASSERT_EQ(r.size(), c.esperado.size());
    for (size_t i = 0; i < r.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r[i].codigo, c.esperado[i].first);
        EXPECT_EQ(r[i].origem, c.esperado[i].second < 0 ? nullptr : lista[c.esperado[i].second]);
    }
    if (!c.envia && !c.documentos.empty()) {
        // A Paraguayan header is Spanish.
        EXPECT_STREQ(com->mensagem(), "Documentos procesados");
    }
    if (c.envia) {
        EXPECT_STREQ(com->mensagem(), "Lote procesado");
    }
    // An open window gets its end scheduled only by a processed batch.
    EXPECT_EQ(janela->fimAgendado() != 0, c.status == 1);
}

INSTANTIATE_TEST_SUITE_P(Casos, PareamentoTest, ::testing::ValuesIn(CASOS_PAREAMENTO),
                         [](const ::testing::TestParamInfo<CasoPareamento>& i) { return std::string(i.param.nome); });

TEST_F(ComunicaKovrenaJSONTest, CodigoZeroComListaViraCem) {
    responde("URLEmisionFW", Resposta(200, resposta("0", {entrada(100)})));
    auto c = executa<ComunicaKovrenaEmissaoEnvioPY>({doc(DOC_DE_ENVIOPY, "{}")});
    EXPECT_EQ(c->status(), GerenteComunica::STATUS_PROCESSADO);
    EXPECT_EQ(c->codigo(), 100);
}

TEST_F(ComunicaKovrenaJSONTest, SemEmpresaNadaEnviado) {
    DocPY* d = new DocPY(DOC_DE_ENVIOPY, "{}", "99888777000166");
    guarda(d);
    auto c = executa<ComunicaKovrenaEmissaoEnvioPY>({d});
    EXPECT_TRUE(servico->http().requisicoes().empty());
    EXPECT_EQ(c->status(), GerenteComunica::STATUS_NAO_PROCESSADO);
    EXPECT_EQ(c->codigo(), 0);
    EXPECT_FALSE(janelaAberta());
}

// A DE the manager could not keep before it leaves is not sent: it is
// answered with the reason, and the others go.
TEST_F(ComunicaKovrenaJSONTest, RetidoAntesDeSairNaoEEnviado) {
    responde("URLEmisionFW", Resposta(200, resposta("100", {entrada(100)})));
    DocPY* retido = doc(DOC_DE_ENVIOPY, "{\"EnvioPY\":{\"n\":1}}");
    DocPY* livre = doc(DOC_DE_ENVIOPY, "{\"EnvioPY\":{\"n\":2}}");
    std::unique_ptr<ComunicaKovrenaEmissaoEnvioPY> c(new ComunicaKovrenaEmissaoEnvioPY());
    c->setControleContingencia(janela.get());
    c->setAntesDeSair([&](DocumentoGeral* d) { return d != retido; });
    c->insereDocumento(retido);
    c->insereDocumento(livre);
    c->executa(false);
    auto r = recebidas("URLEmisionFW");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].corpo.find("\"n\":1"), std::string::npos) << r[0].corpo;
    EXPECT_NE(r[0].corpo.find("\"n\":2"), std::string::npos) << r[0].corpo;
    auto it = itens(c.get());
    ASSERT_EQ(it.size(), 2u);
    EXPECT_EQ(it[0].origem, retido);
    EXPECT_EQ(it[0].codigo, 999);
    EXPECT_EQ(it[1].origem, livre);
    EXPECT_EQ(it[1].codigo, 100);
}

// ---- token ----

TEST_F(ComunicaKovrenaJSONTest, TokenSoNoCabecalhoENuncaNoLog) {
    responde("URLEmisionFW", Resposta(200, resposta("100", {entrada(100)})));
    executa<ComunicaKovrenaEmissaoEnvioPY>({doc(DOC_DE_ENVIOPY, "{\"EnvioPY\":{\"CSC\":\"segredo-doc-123456\"}}")});
    auto r = recebidas("URLEmisionFW");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].cabecalho("Authorization"), TOKEN);
    std::string log = textoLog();
    EXPECT_NE(log.find("ComunicaKovrenaEmissaoEnvioPY::executa - fim (rec_codigo=100)"), std::string::npos);
    size_t p = log.find("tok-py-7f3a9c2e51d0");
    EXPECT_EQ(p, std::string::npos) << log.substr(p == std::string::npos ? 0 : (p > 300 ? p - 300 : 0), 400);
    p = log.find("segredo-doc-123456");
    EXPECT_EQ(p, std::string::npos) << log.substr(p == std::string::npos ? 0 : (p > 300 ? p - 300 : 0), 400);
}

TEST_F(ComunicaKovrenaJSONTest, TokenComCaractereDeControleNaoEEnviado) {
    define("KOVRENA_AUTH.AT" + std::string(CNPJ) + "2", "tok\r\nX-Injetado: 1");
    responde("URLEmisionFW", Resposta(200, resposta("100", {entrada(100)})));
    executa<ComunicaKovrenaEmissaoEnvioPY>({doc(DOC_DE_ENVIOPY, "{}")});
    auto r = recebidas("URLEmisionFW");
    ASSERT_FALSE(r.empty());
    EXPECT_FALSE(r[0].temCabecalho("Authorization"));
    EXPECT_FALSE(r[0].temCabecalho("X-Injetado"));
}

// ---- client reply tree ----

TEST_F(ComunicaKovrenaJSONTest, ClienteArvoreDaResposta) {
    KovrenaExecuteEvento e;
    char vazio[] = R"({"Encabezado":{"CodMensaje":100,"DescMensaje":"ok"},"ListadoEventos":[]})";
    EXPECT_EQ(e.trataRetorno(vazio), 1);
    Elemento* item = e.retorno()->filho();
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->buscaDados("Codigo"), "100");
    EXPECT_STREQ(item->buscaDados("Descricao"), "ok");
    ASSERT_NE(item->busca("Documentos"), nullptr);
    EXPECT_EQ(item->busca("Documentos")->filho(), nullptr);

    KovrenaExecuteEmissao s;
    char semLista[] = R"({"Encabezado":{"CodMensaje":"100","DescMensaje":"ok"},"ListadoDocumentos":{}})";
    EXPECT_EQ(s.trataRetorno(semLista), 1);
    EXPECT_EQ(s.retorno()->filho(), nullptr);

    KovrenaExecuteEmissao p;
    std::string fundo(100000, '[');
    EXPECT_EQ(p.trataRetorno(&fundo[0]), 1);
    EXPECT_EQ(p.retorno()->filho(), nullptr);
}

TEST_F(ComunicaKovrenaJSONTest, ClienteDocumentosSeparadosPorVirgula) {
    KovrenaExecuteEmissao e;
    EXPECT_EQ(e.obtemDocumentos(), nullptr);
    e.insereDocumento("{\"a\":1}", nullptr);
    e.insereDocumento("{\"b\":2}", "p=1");
    char* t = e.obtemDocumentos();
    EXPECT_STREQ(t, "{\"a\":1},{\"b\":2}");
    free(t);
    EXPECT_EQ(KovrenaExecuteJSON::corpoPost("{\"a\":1},{\"b\":2}", true), "[{\"a\":1},{\"b\":2}]");
    EXPECT_EQ(KovrenaExecuteJSON::corpoPost("[1, 2]", false), "[1,2]");
    EXPECT_EQ(KovrenaExecuteJSON::corpoPost("null", true), "[null]");
    EXPECT_EQ(textoLog().find("InfoSistemaJSON"), std::string::npos);
    EXPECT_EQ(KovrenaExecuteJSON::corpoPost("nao json", true), "[nao json]");
    // Not valid UTF-8 cannot be written back: it goes as it came.
    EXPECT_EQ(KovrenaExecuteJSON::corpoPost("{\"a\":\"\xff\"}", true), "[{\"a\":\"\xff\"}]");
}

// ---- addresses in clear ----

// Every JSON endpoint setting pointed at a live plain-HTTP listener: the batch
// is refused naming that setting, nothing is built (no number), the listener
// hears nothing (no token), and no window opens: a fault of the settings.
TEST_F(ComunicaKovrenaJSONTest, EnderecoSemTLSRecusadoNomeandoAChave) {
    standin::ServidorHTTP simples;
    ASSERT_TRUE(simples.ativo()) << simples.erro();
    simples.padrao([](const Requisicao&) { return Resposta(200, resposta("100", {entrada(100)})); });
    geral.buscaConfigEmpresa(CNPJ, 2);
    auto interno = [](int tipo) {
        return "{\"TipoDocumentoInterno\":\"" + std::to_string(tipo) + "\",\"RUC\":\"80000001\",\"tpAmb\":2}";
    };
    struct Caso {
        const char* chave;
        std::function<std::unique_ptr<GerenteComunica>(DocumentoGeral*)> roda;
        uint32_t tipo;
        std::string texto;
    };
    auto com = [this](auto* c, DocumentoGeral* d) {
        std::unique_ptr<GerenteComunica> p(c);
        p->setControleContingencia(janela.get());
        p->insereDocumento(d);
        p->executa(false);
        return p;
    };
    const Caso casos[] = {
        {"URLEmision", [&](DocumentoGeral* d) { return com(new ComunicaKovrenaEmissao(), d); }, DOC_DE, "{}"},
        {"URLEmision", [&](DocumentoGeral* d) { return com(new ComunicaKovrenaEmissaoLote(), d); }, DOC_DE_LOTE, "[]"},
        {"URLEmisionFW", [&](DocumentoGeral* d) { return com(new ComunicaKovrenaEmissaoEnvioPY(), d); },
         DOC_DE_ENVIOPY, "{\"EnvioPY\":{}}"},
        {"URLEvento", [&](DocumentoGeral* d) { return com(new ComunicaKovrenaEvento(), d); }, DOC_EVENTO_PY, "{}"},
        {"URLEvento", [&](DocumentoGeral* d) { return com(new ComunicaKovrenaEventoLote(), d); }, DOC_EVENTO_LOTE_PY,
         "[]"},
        {"URLConsulta", [&](DocumentoGeral* d) { return com(new ComunicaKovrenaConsulta(), d); }, DOC_CONSULTA_PY, "{}"},
        {"URLConsulta", [&](DocumentoGeral* d) { return com(new ComunicaKovrenaConsultaKovrena(), d); }, DOC_INTERNO_PY,
         interno(0)},
        {"URLConsultarDatosEmisor", [&](DocumentoGeral* d) { return com(new ComunicaKovrenaConsultaKovrena(), d); },
         DOC_INTERNO_PY, interno(1)},
        {"URLConsultarDescripciones", [&](DocumentoGeral* d) { return com(new ComunicaKovrenaConsultaKovrena(), d); },
         DOC_INTERNO_PY, interno(2)},
        {"URLConsultaMonedas", [&](DocumentoGeral* d) { return com(new ComunicaKovrenaConsultaKovrena(), d); },
         DOC_INTERNO_PY, interno(3)},
        {"URLConsultaPaises", [&](DocumentoGeral* d) { return com(new ComunicaKovrenaConsultaKovrena(), d); },
         DOC_INTERNO_PY, interno(4)},
        {"URLConsultaDepartamentos", [&](DocumentoGeral* d) { return com(new ComunicaKovrenaConsultaKovrena(), d); },
         DOC_INTERNO_PY, interno(5)},
        {"URLConsultaDistritos", [&](DocumentoGeral* d) { return com(new ComunicaKovrenaConsultaKovrena(), d); },
         DOC_INTERNO_PY, interno(6)},
        {"URLConsultaCiudades", [&](DocumentoGeral* d) { return com(new ComunicaKovrenaConsultaKovrena(), d); },
         DOC_INTERNO_PY, interno(7)},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(c.chave) + " " + c.texto);
        const std::string claro = simples.url() + "/" + c.chave;
        define(c.chave, claro);
        DocPY* d = doc(c.tipo, c.texto);
        int construidos = 0;
        d->aoEmitir = [&construidos](DocumentoDuble&) {
            construidos++;
            return 0;
        };
        auto r = c.roda(d);
        auto it = itens(r.get());
        ASSERT_EQ(it.size(), 1u);
        EXPECT_EQ(it[0].codigo, 999);
        EXPECT_EQ(it[0].origem, d);
        EXPECT_NE(it[0].mensagem.find(std::string(c.chave) + " = \"" + claro + "\""), std::string::npos) << it[0].mensagem;
        EXPECT_NE(it[0].mensagem.find("TLS: use una dirección https://"), std::string::npos) << it[0].mensagem;
        EXPECT_EQ(construidos, 0);
        EXPECT_NE(r->status(), GerenteComunica::STATUS_OFFLINE);
        EXPECT_FALSE(janelaAberta());
        EXPECT_EQ(simples.quantidade(), 0u);
        EXPECT_EQ(simples.conexoes(), 0);
        EXPECT_NE(textoLog().find("::executa - nada enviado: Configuración inválida: " + std::string(c.chave) + " = "),
                  std::string::npos);
        define(c.chave, servico->url() + "/" + c.chave);
    }
}

}  // namespace
