#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "comando_duble.h"
#include "config/config_empresa.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/createxml.h"
#include "foundation/fila.h"
#include "service/execucao_comando.h"
#include "service/fachada.h"
#include "service/pacote_documento_envio.h"
#include "teste_servico.h"

namespace {

bool temFerramenta(const char* nome) {
    std::string c = std::string("command -v ") + nome + " >/dev/null 2>&1";
    return system(c.c_str()) == 0;
}

std::string semFimDeLinha(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

class Comando : public TesteServico {
protected:
    void SetUp() override {
        TesteServico::SetUp();
        duble.reset(new EnvioDuble());
    }
    void TearDown() override {
        duble.reset();
        TesteServico::TearDown();
    }
    void formato(const char* f) { geral.config.GravaParametro("RETORNO_FORMATO", f ? f : "NULL"); }

    // The reply of an execution built by hand.
    std::string resposta(int pais, int codigo, const char* descricao, const std::vector<std::pair<int, const char*>>& registros,
                         bool validado = false) {
        ExecucaoComando ex;
        ex.pais = pais;
        ex.codigo = codigo;
        ex.validado = validado;
        if (descricao) ex.insere_descricao(descricao);
        for (const auto& r : registros) {
            Parametro* p = new Parametro();
            p->codigo = r.first;
            p->documento = r.second ? strdup(r.second) : nullptr;
            ex.resultados->put(p);
        }
        ex.prepara_retorno();
        return ex.textoRetorno ? ex.textoRetorno : "<NULL>";
    }

    // One emission through the facade, the double answering.
    std::string emite(const std::string& documento, const char* parametros = nullptr) {
        std::string d = documento;
        std::string p = parametros ? parametros : "";
        return toma(emiteDocumento(&d[0], parametros ? &p[0] : nullptr));
    }

    std::unique_ptr<EnvioDuble> duble;
};

TEST_F(Comando, FormasDaRespostaPorPaisFormatoECodigo) {
    struct Caso {
        int pais;
        const char* formato;
        int codigo;
        const char* descricao;
        std::vector<std::pair<int, const char*>> registros;
        bool validado;
        const char* esperado;
    } casos[] = {
        {1, nullptr, 0, nullptr, {}, false, "<MensagemItem><Codigo>00</Codigo><Descricao>sucesso</Descricao></MensagemItem>"},
        {1, "0", 100, nullptr, {{100, "<a>1</a>"}}, false,
         "<MensagemItem><Codigo>100</Codigo><Documentos><DocumentosItem><Documento>&lt;a&gt;1&lt;/a&gt;</Documento>"
         "</DocumentosItem></Documentos></MensagemItem>"},
        // A record answering with a code of its own turns success into 3.
        {1, "0", 0, nullptr, {{0, "<a/>"}, {5, nullptr}}, false,
         "<MensagemItem><Codigo>03</Codigo><Descricao>erro em parametro</Descricao><Documentos><DocumentosItem>"
         "<Documento>&lt;a/&gt;</Documento></DocumentosItem><DocumentosItem><Codigo>05</Codigo></DocumentosItem>"
         "</Documentos></MensagemItem>"},
        {1, "0", 999, "Falha & <x>", {}, false,
         "<MensagemItem><Codigo>999</Codigo><Descricao>Falha &amp; &lt;x&gt;</Descricao></MensagemItem>"},
        {1, "1", 100, nullptr, {{100, "<a/>"}, {100, nullptr}, {100, "<b/>"}}, false, "<a/>\n<b/>\n"},
        {1, "2", 100, nullptr, {{100, "<a>&amp;</a>"}}, false, "<a>&amp;</a>"},
        {1, "2", 100, nullptr, {{100, "<a/>"}}, true,
         "<MensagemItem><Codigo>100</Codigo><Documentos><DocumentosItem><Documento>&lt;a/&gt;</Documento>"
         "</DocumentosItem></Documentos></MensagemItem>"},
        {1, "2", 100, nullptr, {{100, "<a/>"}, {100, "<b/>"}}, false,
         "<MensagemItem><Codigo>100</Codigo><Documentos><DocumentosItem><Documento>&lt;a/&gt;</Documento>"
         "</DocumentosItem><DocumentosItem><Documento>&lt;b/&gt;</Documento></DocumentosItem></Documentos>"
         "</MensagemItem>"},
        {1, "3", 100, "A & B", {{100, "<a>&amp;</a>"}, {7, nullptr}}, false,
         "<MensagemItem><Codigo>100</Codigo><Descricao>A &amp; B</Descricao><Documentos><DocumentosItem>"
         "<Documento><a>&amp;</a></Documento></DocumentosItem><DocumentosItem><Codigo>07</Codigo></DocumentosItem>"
         "</Documentos></MensagemItem>"},
        {1, "3", 0, nullptr, {}, false, "<MensagemItem><Codigo>00</Codigo><Descricao>sucesso</Descricao></MensagemItem>"},
        {2, nullptr, 100, nullptr, {{100, "{\"a\":1}"}, {100, nullptr}, {100, "{\"c\":3}"}}, false,
         "{\"Encabezado\": {\"CodMensaje\" : \"100\", \"DescMensaje\" : \"\"},\"ListadoDocumentos\": [{\"a\":1}, "
         "{\"c\":3}]}"},
        // Paraguay keeps 0 and lists nothing for 0 and 999.
        {2, nullptr, 0, nullptr, {{5, "{\"a\":1}"}}, false,
         "{\"Encabezado\": {\"CodMensaje\" : \"0\", \"DescMensaje\" : \"éxito\"}}"},
        {2, nullptr, 999, "a \"b\" \\ c", {{999, "{}"}}, false,
         "{\"Encabezado\": {\"CodMensaje\" : \"999\", \"DescMensaje\" : \"a \\\"b\\\" \\\\ c\"}}"},
        {2, nullptr, 100, nullptr, {{100, "nao e json"}}, false,
         "{\"Encabezado\": {\"CodMensaje\" : \"100\", \"DescMensaje\" : \"\"},\"ListadoDocumentos\": [\"nao e json\"]}"},
        {0, nullptr, 100, nullptr, {{100, "<a/>"}}, false, "<NULL>"},
    };
    for (const Caso& c : casos) {
        formato(c.formato);
        EXPECT_EQ(resposta(c.pais, c.codigo, c.descricao, c.registros, c.validado), c.esperado)
            << "pais " << c.pais << " formato " << (c.formato ? c.formato : "-") << " codigo " << c.codigo;
    }
}

// The service's description arrives decoded: the Paraguayan reply must read
// back as the same text.
TEST_F(Comando, DescricaoParaguaiaLidaDeVolta) {
    const char* descricao = "Se\xc3\xb1" "al \"x\" \\ y\tz";
    std::string r = resposta(2, 999, descricao, {});
    nlohmann::json j = nlohmann::json::parse(r);
    EXPECT_EQ(j["Encabezado"]["DescMensaje"], descricao) << r;
    EXPECT_EQ(j["Encabezado"]["CodMensaje"], "999");
}

// The country of the reply is the batch company's, as its stored record gives it.
TEST_F(Comando, PaisDoLotePeloRegistroDaEmpresa) {
    ConfigEmpresaDB banco;
    ASSERT_TRUE(banco.InsereEmpresa(2, "80012345", "", "80012345", "7", "chave", "parceiro"));
    ASSERT_TRUE(banco.InsereEmpresa(2, "11222333000181", "11222333000181", "", "", "chave", "parceiro"));
    struct Caso {
        const char* cadastro;
        const char* esperado;
    } casos[] = {
        {"80012345", "{\"Encabezado\": {\"CodMensaje\" : \"999\", \"DescMensaje\" : \"recusado\"}}"},
        {"11222333000181", "<MensagemItem><Codigo>999</Codigo><Descricao>recusado</Descricao></MensagemItem>"},
        {"inexistente", "<NULL>"},
    };
    for (const Caso& c : casos) {
        duble->paisLote = Empresa::getPais(banco.BuscaEmpresa(c.cadastro, 2));
        duble->responde(new ComunicaRoteiro(2, 0, "recusado", {}));
        EXPECT_EQ(emite("<Consulta><tpAmb>2</tpAmb></Consulta>"), c.esperado) << c.cadastro;
    }
}

TEST_F(Comando, SemPaisDoLoteUsaOPaisCorrente) {
    duble->paisCorrente = 2;
    EXPECT_EQ(resposta(-1, 0, nullptr, {}), "{\"Encabezado\": {\"CodMensaje\" : \"0\", \"DescMensaje\" : \"éxito\"}}");
    duble->paisCorrente = 0;
    EXPECT_EQ(resposta(-1, 0, nullptr, {}), "<NULL>");
    // The command port gives the country of the configured company for a
    // process that has not emitted yet (Brazil's shape when none is).
    auto padrao = [](int pais) {
        ExecucaoComando ex;
        ex.paisPadrao = pais;
        ex.prepara_retorno();
        return std::string(ex.textoRetorno ? ex.textoRetorno : "<NULL>");
    };
    EXPECT_EQ(padrao(2), "{\"Encabezado\": {\"CodMensaje\" : \"0\", \"DescMensaje\" : \"éxito\"}}");
    EXPECT_EQ(padrao(1), "<MensagemItem><Codigo>00</Codigo><Descricao>sucesso</Descricao></MensagemItem>");
    struct Caso {
        const char* cnpj;
        const char* ruc;
        int pais;
    } casos[] = {{"NULL", "NULL", 1}, {"NULL", "80012345", 2}, {"11222333000181", "NULL", 1}, {"11222333000181", "80012345", 1}};
    for (const Caso& c : casos) {
        geral.config.GravaParametro("CNPJ", c.cnpj);
        geral.config.GravaParametro("RUC", c.ruc);
        EXPECT_EQ(paisEmpresaConfigurada(), c.pais) << c.cnpj << " " << c.ruc;
    }
}

// Returned texts and descriptions holding what XML and JSON must escape come
// back whole from every form that the tools can parse.
TEST_F(Comando, RespostasAnalisaveisComValoresDificeis) {
    ASSERT_TRUE(temFerramenta("xmllint")) << "xmllint is needed (libxml2-utils)";
    ASSERT_TRUE(temFerramenta("jq")) << "jq is needed";
    const std::string descricao = "Lote \"ok\" \\ &amp; <b> </Documento>";
    const std::string retornoXML =
        "<Documento><Valor>aspas \" barra \\ &amp;amp; &lt;x&gt; &lt;/Documento&gt;</Valor></Documento>";
    const std::string retornoJSON = "{\"Valor\":\"aspas \\\" barra \\\\ &amp; < </Documento>\"}";
    const std::string consulta = "<Consulta><CnpjEmissor>11222333000181</CnpjEmissor><tpAmb>2</tpAmb></Consulta>";
    const std::string arquivo = raiz + "resposta.txt";

    for (const char* f : {"0", "3"}) {
        formato(f);
        duble->paisLote = 1;
        duble->responde(new ComunicaRoteiro(1, 100, descricao.c_str(), {{100, retornoXML}}));
        std::string r = emite(consulta);
        auto desc = ferramenta("xmllint --xpath 'string(/MensagemItem/Descricao)'", arquivo, r);
        ASSERT_TRUE(desc.first) << f << ": " << r;
        EXPECT_EQ(semFimDeLinha(desc.second), descricao) << f;
        if (std::string(f) == "0") {
            auto doc = ferramenta("xmllint --xpath 'string(/MensagemItem/Documentos/DocumentosItem/Documento)'", arquivo, r);
            ASSERT_TRUE(doc.first);
            EXPECT_EQ(semFimDeLinha(doc.second), retornoXML);
        } else {
            auto valor = ferramenta("xmllint --xpath 'string(//Documento/Documento/Valor)'", arquivo, r);
            ASSERT_TRUE(valor.first) << r;
            EXPECT_EQ(semFimDeLinha(valor.second), "aspas \" barra \\ &amp; <x> </Documento>");
        }
    }

    duble->paisLote = 2;
    duble->responde(new ComunicaRoteiro(1, 100, descricao.c_str(), {{100, retornoJSON}, {100, ""}, {100, retornoJSON}}));
    std::string r = emite("{\"RUC\":\"80012345\",\"Filtros\":{}}");
    auto d = ferramenta("jq -j '.Encabezado.DescMensaje'", arquivo, r);
    ASSERT_TRUE(d.first) << r;
    EXPECT_EQ(d.second, descricao);
    auto v = ferramenta("jq -j '.ListadoDocumentos | length, \"|\", .[1].Valor'", arquivo, r);
    ASSERT_TRUE(v.first) << r;
    EXPECT_EQ(v.second, "2|aspas \" barra \\ &amp; < </Documento>");
}

TEST_F(Comando, DocumentoDeServicoEParametrosChegamInteiros) {
    formato("0");
    const std::string servico =
        "<Documento><DocModelo>NFCe</DocModelo><DocXML><Documento><X>1</X></Documento></DocXML>"
        "<Parametros64>nao</Parametros64><Fim>ok</Fim></Documento>";
    emite(servico,
          "<ParametrosAdicionais><MensagemPromocional>Promo &amp; &lt;b&gt;</MensagemPromocional>"
          "<ImpressaoRecibo>2</ImpressaoRecibo></ParametrosAdicionais>");
    ASSERT_EQ(duble->registros.size(), 1u);
    const auto& r = duble->registros[0];
    EXPECT_EQ(r.tipo, (uint32_t)DOC_KOVRENA);
    EXPECT_EQ(r.dados, servico);
    EXPECT_EQ(r.viaComando, 1);
    EXPECT_EQ(r.impressaoRecibo, 2u);
    EXPECT_EQ(r.mensagemPromocional, "Promo &amp; &lt;b&gt;");

    const char* json = "{\"ParametrosAdicionales\":{\"ImpresionRecibo\":\"0\",\"MensajePromocional\":\"oi \\\"x\\\"\"}}";
    emite("{\"RUC\":\"80012345\",\"Filtros\":{\"a\":1}}", json);
    ASSERT_EQ(duble->registros.size(), 2u);
    EXPECT_EQ(duble->registros[1].tipo, (uint32_t)DOC_CONSULTA_PY);
    EXPECT_EQ(duble->registros[1].parametros, json);
    EXPECT_EQ(duble->registros[1].impressaoRecibo, 0u);
}

TEST_F(Comando, CodigosDoComandoDocumento) {
    formato("0");
    struct Caso {
        const char* nome;
        GerenteComunica* comunicador;
        const char* esperado;
    } casos[] = {
        {"sem comunicador", nullptr,
         "<MensagemItem><Codigo>999</Codigo><Descricao>Documento nao enviado: o gerente de documentos nao processou o "
         "envio</Descricao></MensagemItem>"},
        {"offline", new ComunicaRoteiro(3, 0, "fora", {}),
         "<MensagemItem><Codigo>999</Codigo><Descricao>Erro de comunicação Kovrena</Descricao></MensagemItem>"},
        {"mensagem do lote", new ComunicaRoteiro(2, 0, "recusado", {}),
         "<MensagemItem><Codigo>999</Codigo><Descricao>recusado</Descricao></MensagemItem>"},
        {"sem mensagem", new ComunicaRoteiro(2, 0, nullptr, {}),
         "<MensagemItem><Codigo>999</Codigo><Descricao>Erro desconhecido</Descricao></MensagemItem>"},
        {"processado", new ComunicaRoteiro(1, 100, nullptr, {{100, ""}}),
         "<MensagemItem><Codigo>100</Codigo><Documentos><DocumentosItem><Codigo>100</Codigo></DocumentosItem>"
         "</Documentos></MensagemItem>"},
    };
    for (const Caso& c : casos) {
        duble->responde(c.comunicador);
        EXPECT_EQ(emite("<Consulta><tpAmb>2</tpAmb></Consulta>"), c.esperado) << c.nome;
    }
    EXPECT_EQ(duble->chamadas, 5);
}

TEST_F(Comando, SemDocumentoOuSemComandoNadaEEnviado) {
    formato("0");
    {
        // A bare document without DadosItem: nothing to send, the manager is not called.
        ExecucaoComando ex;
        ex.comando = busca_comando_nome("documento");
        Parametro* p = new Parametro();
        p->insereDado("<NFe><infNFe/></NFe>", 0);
        ex.parametros->put(p);
        EXPECT_EQ(ex.processa_comando(), 0);
        EXPECT_EQ(ex.codigo, 2);
        EXPECT_EQ(p->codigo, 0);
        ex.prepara_retorno();
        EXPECT_STREQ(ex.textoRetorno, "<MensagemItem><Codigo>02</Codigo><Descricao>parametro invalido</Descricao></MensagemItem>");
    }
    EXPECT_EQ(duble->chamadas, 0);
    for (const char* nome : {"inexistente", "erro"}) {
        ExecucaoComando ex;
        ex.comando = busca_comando_nome(nome);
        ex.processa_comando();
        EXPECT_EQ(ex.codigo, 1) << nome;
        ex.prepara_retorno();
        EXPECT_STREQ(ex.textoRetorno, "<MensagemItem><Codigo>01</Codigo><Descricao>comando invalido</Descricao></MensagemItem>")
            << nome;
    }
}

TEST_F(Comando, PacoteSemRegistroOuSemResposta) {
    {
        PacoteDocumentoEnvio pacote;
        char xml[] = "<nao fecha";
        pacote.insereDocumento(xml, nullptr);
        EXPECT_EQ(pacote.processa(), 100);
        EXPECT_EQ(pacote.retorno(), nullptr);
    }
    EXPECT_EQ(duble->chamadas, 0);
    // No company for the reply: after a failed batch the first returned document comes back.
    duble->paisLote = 0;
    duble->responde(new ComunicaRoteiro(1, 100, nullptr, {{100, ""}, {100, "<b>2</b>"}}));
    PacoteDocumentoEnvio pacote;
    char xml[] = "<Consulta/>";
    pacote.insereDocumento(xml, nullptr);
    EXPECT_EQ(pacote.processa(), 100);
    EXPECT_EQ(toma(pacote.retorno()), "<b>2</b>");
}

TEST(DadosItem, LeituraAteOsUltimosFechamentos) {
    struct Caso {
        const char* documento;
        const char* parametros;
    } casos[] = {
        {"<NFe><x>1</x></NFe>", nullptr},
        {"<Documento><Documento>a</Documento><b/></Documento>", "<ParametrosAdicionais/>"},
        {"{\"texto\":\"</DadosItem></Documento><Parametros64>\"}", "{\"a\":1}"},
    };
    for (const Caso& c : casos) {
        DadosItem item;
        ASSERT_TRUE(leDadosItem(montaDadosItem(c.documento, c.parametros).c_str(), item)) << c.documento;
        EXPECT_TRUE(item.temDocumento);
        EXPECT_EQ(item.documento, c.documento);
        EXPECT_FALSE(item.temParametros);
        EXPECT_EQ(item.temParametros64, c.parametros != nullptr);
    }
    DadosItem item;
    EXPECT_FALSE(leDadosItem("<NFe/>", item));
    ASSERT_TRUE(leDadosItem("<DadosItem><Documento>d</Documento><Parametros>p</Parametros></DadosItem>", item));
    EXPECT_EQ(item.parametros, "p");
}

// The reply as the XML builder writes it, element by element.
char* mensagemItemPeloConstrutor(int c, const char* texto, const std::vector<Parametro*>& R) {
    createxml x;
    bool ok = x.Inicia() == 1 && x.AbreGrupo("MensagemItem") == 1 && x.ElementoFormato("Codigo", "%02d", c) == 0;
    if (ok && texto) ok = x.ElementoTexto("Descricao", texto) == 0;
    if (ok && !R.empty()) {
        ok = x.AbreGrupo("Documentos") == 1;
        for (Parametro* p : R) {
            if (!ok) break;
            ok = x.AbreGrupo("DocumentosItem") == 1;
            if (ok && p->documento && *p->documento) ok = x.ElementoTexto("Documento", p->documento) == 0;
            else if (ok) ok = x.ElementoFormato("Codigo", "%02d", p->codigo) == 0;
            if (ok) ok = x.FechaGrupo() == 1;
        }
        if (ok) ok = x.FechaGrupo() == 1;
    }
    return ok ? x.Dados() : nullptr;
}

TEST(MensagemItem, MesmosBytesQueOConstrutor) {
    // Escapes at every offset of a sixteen-byte block, and long runs without.
    std::string longo;
    for (int i = 0; i < 300; i++) longo += std::string(i % 37, 'x') + "<a b=\"1\">&amp;\r\n\t</a>" + (char)('a' + i % 26);
    std::string nota = "<nfeProc versao=\"4.00\"><NFe><infNFe>" + longo + "</infNFe></NFe></nfeProc>";
    const std::string guardados[] = {
        "",
        "a",
        "sucesso",
        "&<>\r\n\t\"'",
        "Falha & <x> no item 1\r\n",
        "Erro de comunica\xc3\xa7\xc3\xa3o",              // UTF-8
        "S\xc3O PAULO \xe9 \xff",                          // Latin-1 bytes
        "\xef\xbf\xbe sem caractere",                      // U+FFFE: refused
        "controle \x01 no meio",                           // refused
        "del \x7f fica",
        "0123456789abcdef0123456789abcdef&",
        "0123456789abcde\r0123456789abcdef<0123456789abcdef>",
        longo,
        nota,
        nota + "\xc3\xa9\xe7",
    };
    const size_t quantos = sizeof(guardados) / sizeof(guardados[0]);
    for (size_t i = 0; i < quantos; i++) {
        const char* t = guardados[i].c_str();
        const char* outro = guardados[(i + 5) % quantos].c_str();
        for (int caso = 0; caso < 4; caso++) {
            Fila f;
            std::vector<Parametro*> R;
            auto registro = [&](const char* documento, int codigo) {
                Parametro* p = new Parametro();
                p->codigo = codigo;
                p->documento = documento ? strdup(documento) : nullptr;
                f.put(p);
                R.push_back(p);
            };
            const char* descricao = caso == 1 ? nullptr : t;
            if (caso >= 2) registro(t, 7);
            if (caso == 3) {
                registro(nullptr, -4);
                registro(outro, 100);
                registro("", 0);
            }
            int codigo = caso == 3 ? 100 : 999;
            char* esperado = mensagemItemPeloConstrutor(codigo, descricao ? descricao : texto_codigo_resultado(codigo), R);
            char* r = retornoMensagemItem(codigo, descricao, &f, 0);
            SCOPED_TRACE("texto " + std::to_string(i) + " caso " + std::to_string(caso));
            ASSERT_EQ(esperado == nullptr, r == nullptr);
            if (r) {
                EXPECT_STREQ(r, esperado);
            }
            free(esperado);
            free(r);
            while (Parametro* p = (Parametro*)f.get()) delete p;
        }
    }
}

TEST(TabelaComandos, BuscaPorNome) {
    EXPECT_EQ(busca_comando_nome(nullptr), nullptr);
    EXPECT_EQ(busca_comando_nome("nada"), nullptr);
    const char* nomes[] = {"ping", "enviar_sat", "configura", "log", "uf", "documento", "erro"};
    for (int i = 0; i < 7; i++) EXPECT_EQ(busca_comando_nome(nomes[i]), &listaComandos[i]);
    EXPECT_EQ(listaComandos[6].processa, nullptr);
}

TEST(TabelaComandos, Reconhecedores) {
    struct Caso {
        const char* texto;
        int linha;   // first row that accepts it
    } casos[] = {
        {"<ping/>", 0},         {"<enviar_sat><venda/></enviar_sat>", 1},
        {"<configura>x</configura>", 2}, {"<log/>", 3},
        {"<configura_uf/>", 4}, {"<NFe/>", 5},
        {"nao e xml", 5},       {"<ping><a/></ping> lixo", 5},
    };
    for (const Caso& c : casos) {
        std::string t = c.texto;
        int achou = -1;
        for (int i = 0; i < 7 && achou < 0; i++)
            if (listaComandos[i].identifica && listaComandos[i].identifica(&t[0], t.size())) achou = i;
        EXPECT_EQ(achou, c.linha) << c.texto;
    }
}

// Runs one command over request texts.
std::pair<int, std::vector<std::string>> executa(const char* nome, std::vector<std::string> pedidos) {
    ExecucaoComando ex;
    ex.comando = busca_comando_nome(nome);
    for (auto& d : pedidos) {
        Parametro* p = new Parametro();
        p->insereDado(d.c_str(), 0);
        ex.parametros->put(p);
    }
    ex.processa_comando();
    std::vector<std::string> docs;
    for (int i = 0; i < ex.resultados->length(); i++) {
        Parametro* r = (Parametro*)ex.resultados->peek(i);
        docs.push_back(r->documento ? r->documento : "<NULL>");
    }
    return {ex.codigo, docs};
}

TEST(ComandosSimples, PingELogEConfigura) {
    auto r = executa("ping", {"<ping>abc &amp; &lt;x&gt;</ping>", "<outro/>", "<ping/>"});
    EXPECT_EQ(r.first, 0);
    EXPECT_EQ(r.second, (std::vector<std::string>{"<codigo>PING! abc &amp; &lt;x&gt;</codigo>", "<codigo>PING! </codigo>"}));
    r = executa("log", {"<log/>"});
    EXPECT_EQ(r.first, 0);
    EXPECT_EQ(r.second, std::vector<std::string>{"<NULL>"});
    EXPECT_EQ(executa("log", {}).first, 1);
    // A command that changes nothing says so rather than "sucesso".
    EXPECT_EQ(executa("configura", {"<configura/>"}).first, 1);
}

// Device calls answered by a script: the answer texts are what came back.
class SATRoteiro : public ChamadaSAT {
public:
    void setGeradorNumeroRandomico(int (*g)()) override { gerador = g != nullptr; }
    char* venda(const char* dados, const char* cod) override {
        return strdup((std::string("venda|") + dados + "|" + cod + "|<&>" + (gerador ? "|g" : "")).c_str());
    }
    char* cancelamento(const char* chave, const char* dados, const char* cod) override {
        return strdup((std::string("canc|") + chave + "|" + dados + "|" + cod).c_str());
    }
    char* consultarStatusOperacional(const char* cod) override { return strdup((std::string("status|") + cod).c_str()); }
    bool gerador = false;
};

TEST(ComandosSimples, EnviarSat) {
    FabricaChamadaSAT anterior = defineFabricaChamadaSAT([]() -> ChamadaSAT* { return new SATRoteiro(); });
    // "dados" is base64 of "CFe".
    auto r = executa("enviar_sat",
                     {"<enviar_sat><consultar_status_operacional><codAtivacao>c1</codAtivacao>"
                      "</consultar_status_operacional><venda><codAtivacao>c2</codAtivacao><dados>Q0Zl</dados></venda>"
                      "<cancelamento><codAtivacao>c3</codAtivacao><chaveDoc>CFe1</chaveDoc><dados>Q0Zl</dados>"
                      "</cancelamento></enviar_sat>"});
    EXPECT_EQ(r.first, 0);
    EXPECT_EQ(r.second, (std::vector<std::string>{
                            "<venda><retorno>venda|CFe|c2|&lt;&amp;&gt;|g</retorno></venda>",
                            "<cancelamento><retorno>canc|CFe1|CFe|c3</retorno></cancelamento>",
                            "<consultar_status_operacional><retorno>status|c1</retorno></consultar_status_operacional>"}));
    // A sale without dados ends the command; the block before it stays.
    r = executa("enviar_sat", {"<enviar_sat><venda><codAtivacao>c</codAtivacao></venda>"
                               "<consultar_status_operacional/></enviar_sat>"});
    EXPECT_EQ(r.first, 1);
    EXPECT_TRUE(r.second.empty());
    defineFabricaChamadaSAT(anterior);
    // The library's own device calls answer nothing in this build.
    r = executa("enviar_sat", {"<enviar_sat><consultar_status_operacional/></enviar_sat>"});
    EXPECT_EQ(r.first, 1);
}

// The file lives in the base folder, owner-only, whatever the working
// directory is.
TEST_F(Comando, UfGravaELeConfiguraXmlNaPastaBase) {
    char antes[4096];
    ASSERT_NE(getcwd(antes, sizeof(antes)), nullptr);
    ASSERT_EQ(chdir(raiz.c_str()), 0);
    auto r = executa("uf", {"<outro/>"});
    EXPECT_EQ(r.second, std::vector<std::string>{"<NULL>"});
    r = executa("uf", {"<configura_uf><CSC>1</CSC></configura_uf>", "<outro/>"});
    EXPECT_EQ(r.first, 0);
    EXPECT_EQ(r.second, (std::vector<std::string>{"<configura_uf><CSC>1</CSC></configura_uf>",
                                                  "<configura_uf><CSC>1</CSC></configura_uf>"}));
    EXPECT_EQ(lerArquivo(base + "configura.xml"), "<configura_uf><CSC>1</CSC></configura_uf>");
    struct stat st;
    ASSERT_EQ(stat((base + "configura.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_FALSE(existe(raiz + "configura.xml"));
    ASSERT_EQ(chdir(antes), 0);
}

}  // namespace
