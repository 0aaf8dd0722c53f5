// The DE build: new documents numbered, written and confirmed; failures
// that give their number back; restored documents sent again as stored.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/controle_contingencia.h"
#include "foundation/digitos.h"
#include "foundation/documento_json.h"
#include "ledger/controle_sequencial.h"
#include "sifen/de.h"
#include "sifen/requisicao_de.h"
#include "teste_de.h"

namespace {

using nlohmann::json;

std::string base64De(const std::string& t) {
    size_t n = 0;
    char* b = base64_encode((const unsigned char*)t.data(), t.size(), &n);
    std::string r(b, n);
    free(b);
    return r;
}

std::string deBase64(const std::string& t) {
    std::string c = t;
    long n = 0;
    unsigned char* b = decode_base64(&c[0], &n);
    std::string r = b ? std::string((const char*)b, (size_t)n) : std::string();
    free(b);
    return r;
}

// The text of the element `nome`, from its start tag to its end tag.
std::string elemento(const std::string& xml, const std::string& nome) {
    size_t a = xml.find("<" + nome + " ");
    if (a == std::string::npos) a = xml.find("<" + nome + ">");
    size_t b = xml.find("</" + nome + ">");
    if (a == std::string::npos || b == std::string::npos) return "";
    return xml.substr(a, b + nome.size() + 3 - a);
}

}  // namespace

class DEDocumento : public TesteDE {
protected:
    void SetUp() override {
        TesteDE::SetUp();
        requisicao_de::escreveTabelas(base, [this](const std::string& c, const std::string& t) { escreverArquivo(c, t); });
        snprintf(empresa->CSCSEFAZ, sizeof(empresa->CSCSEFAZ), "ABCD0000000000000000000000000000");
        empresa->IDTOKENCSCSEFAZ = 1;
        snprintf(empresa->HUSO_FECH, sizeof(empresa->HUSO_FECH), "-03:00");
        snprintf(empresa->LST_ATIVIDADES_ECONOMICAS, sizeof(empresa->LST_ATIVIDADES_ECONOMICAS), "%s",
                 "46510#Comercio al por mayor de equipos");
        snprintf(empresa->COD_SISTEMA_FACTURACION, sizeof(empresa->COD_SISTEMA_FACTURACION), "1");
        nfceBytesAleatorios = bytesDoCodigo;
        codigoFixado = 123456789;
        janela.reset(new ControleContingencia(&geral));
    }
    void TearDown() override {
        janela.reset();
        TesteDE::TearDown();
    }
    // A new DE loaded with the request, ready for a new build.
    std::unique_ptr<DE> novo(const json& req) {
        std::unique_ptr<DE> de(new DE());
        std::string t = req.dump();
        de->entradaDados(&t[0]);
        de->setControleContingencia(janela.get());
        de->novoDocumento();
        return de;
    }
    // The number a fresh build of the invoice takes (0 when it fails).
    long proximoNumero() {
        auto de = novo(requisicao_de::fatura());
        DocumentoJSON* s = de->documentoDE(1);
        if (!s) return 0;
        char* n = s->jpath("/EnvioPY/IdDocumento/NumDocumento");
        return n ? atol(n) : 0;
    }
    static std::string membro(DocumentoJSON* j, const char* caminho) {
        char* v = j ? j->jpath("%s", caminho) : nullptr;
        return v ? v : "<ausente>";
    }
    std::unique_ptr<ControleContingencia> janela;
};

TEST_F(DEDocumento, ConstroiNumeraEConfirmaUmaVez) {
    auto de = novo(requisicao_de::fatura());
    DocumentoJSON* s = de->documentoDE(1);
    ASSERT_NE(s, nullptr) << de->codigoErro() << " " << de->mensagemErro();
    EXPECT_EQ(0, de->codigoErro());
    EXPECT_EQ(membro(s, "/EnvioPY/IdDocumento/NumDocumento"), "0000001");
    std::string cdc = membro(s, "/EnvioPY/IdDocumento/DescCDC");
    EXPECT_EQ(cdc.size(), 44u);
    EXPECT_EQ(cdc, de->cdc);
    EXPECT_EQ(cdc.substr(43), membro(s, "/EnvioPY/IdDocumento/NumDigitoVerificador"));
    EXPECT_EQ(membro(s, "/EnvioPY/IdDocumento/NumCodigoSeguridad"), "123456789");
    EXPECT_EQ(membro(s, "/EnvioPY/IdDocumento/HusoFech"), "-03:00");
    EXPECT_EQ(membro(s, "/EnvioPY/IdDocumento/CodSistemaFacturacion"), "1");
    EXPECT_STREQ(s->nome(), cdc.c_str());
    // The XML in base64 is the XML the DE holds, and names the CDC.
    std::string xml = deBase64(membro(s, "/XMLBase64"));
    ASSERT_NE(de->xmlSifen, nullptr);
    EXPECT_EQ(xml, de->xmlSifen);
    EXPECT_NE(xml.find("Id=\"" + cdc + "\""), std::string::npos);
    EXPECT_EQ(xml.find("gCamFuFD"), std::string::npos);
    // The input is the completed request; the debug copy is the output.
    EXPECT_STREQ(de->chave(), cdc.c_str());
    EXPECT_EQ(membro(de->documentoEntrada, "/EnvioPY/IdDocumento/DescCDC"), cdc);
    EXPECT_EQ(lerArquivo(base + "debug/ultimoDE.json"), s->dados());
    EXPECT_TRUE(de->registroSerie);

    // A second call hands out the same output and takes no number.
    std::string antes = s->dados();
    EXPECT_EQ(de->documentoDE(1), s);
    EXPECT_EQ(antes, s->dados());
    EXPECT_EQ(proximoNumero(), 2);
}

// Each refusal: its code, no output on any later call, and its number back
// in the sequence for the next document.
TEST_F(DEDocumento, RecusaDevolveONumero) {
    struct Caso {
        const char* nome;
        const char* grupo;
        const char* chave;
        const char* valor;
        int codigo;
    } casos[] = {
        {"versao", "IdDocumento", "NumVersion", "149", 990},
        {"moeda sem descricao", "IdDocumento", "CodMonedaOperacion", "XXX", 245},
        {"tipo de transacao sem descricao", "IdDocumento", "CodTipoTransacion", "99", 227},
        {"RUC invalido", "Emisor", "NumRUCEmisor", "8006956X", 999},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        json r = requisicao_de::fatura();
        r["EnvioPY"][c.grupo][c.chave] = c.valor;
        auto de = novo(r);
        EXPECT_EQ(de->documentoDE(1), nullptr);
        EXPECT_EQ(c.codigo, de->codigoErro());
        EXPECT_EQ(de->documentoDE(1), nullptr);
        EXPECT_EQ(c.codigo, de->codigoErro());
        EXPECT_FALSE(de->registroSerie);
    }
    EXPECT_EQ(proximoNumero(), 1);
    EXPECT_EQ(proximoNumero(), 2);
}

TEST_F(DEDocumento, SemEmpresaAtualNaoNumera) {
    geral.empresa = nullptr;
    auto de = novo(requisicao_de::fatura());
    EXPECT_EQ(de->documentoDE(1), nullptr);
    EXPECT_EQ(999, de->codigoErro());
    geral.empresa = empresa.get();
    EXPECT_EQ(proximoNumero(), 1);
}

// What SIFEN needs of the company (an economic activity, the CSC and its
// identifier) is refused before any number is taken, with a message that
// names the company's missing data.
TEST_F(DEDocumento, EmpresaSemAtividadeOuCSCRecusadaAntesDaNumeracao) {
    struct Caso {
        const char* nome;
        const char* atividades;
        const char* csc;
        int idCSC;
        const char* mensagem;   // a piece of the message
        const char* consultada;   // when the company query was last answered
    } casos[] = {
        {"sem atividade", "", "ABCD0000000000000000000000000000", 1, "ninguna actividad económica", "20261201120000"},
        {"atividade sem descricao", "46510", "ABCD0000000000000000000000000000", 1, "ninguna actividad económica",
         "20261201120000"},
        // Activities come only from the company query: never answered, the
        // query is named, not the activities.
        {"consulta nunca respondida", "", "ABCD0000000000000000000000000000", 1,
         "la consulta de la empresa al servicio todavía no fue respondida", ""},
        {"sem CSC", "46510#Comercio", "", 1, "CSCSEFAZ", "20261201120000"},
        {"IdCSC 0", "46510#Comercio", "ABCD0000000000000000000000000000", 0, "IDTOKENCSCSEFAZ", "20261201120000"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        snprintf(empresa->DATAHORACONSULTACADASTRO, sizeof(empresa->DATAHORACONSULTACADASTRO), "%s", c.consultada);
        snprintf(empresa->LST_ATIVIDADES_ECONOMICAS, sizeof(empresa->LST_ATIVIDADES_ECONOMICAS), "%s", c.atividades);
        snprintf(empresa->CSCSEFAZ, sizeof(empresa->CSCSEFAZ), "%s", c.csc);
        empresa->IDTOKENCSCSEFAZ = c.idCSC;
        auto de = novo(requisicao_de::fatura());
        EXPECT_EQ(de->documentoDE(1), nullptr);
        EXPECT_EQ(999, de->codigoErro());
        EXPECT_NE(std::string::npos, std::string(de->mensagemErro()).find(c.mensagem)) << de->mensagemErro();
        // Stopped before the identification: no number, no CDC.
        EXPECT_EQ(nullptr, de->infoSerie);
        EXPECT_STREQ("", de->cdc);
        // A new request clears the cause with the code.
        std::string t = requisicao_de::fatura().dump();
        de->entradaDados(&t[0]);
        EXPECT_EQ(std::string::npos, std::string(de->mensagemErro()).find(c.mensagem));
    }
}

// AUTO_RELLENAR 0: the host's number, establishment, point and date are
// kept and the series is not touched; the rest is filled as always. What
// the host leaves out of them is refused with its key named.
TEST_F(DEDocumento, AutoRellenarZeroMantemAIdentificacaoDoHost) {
    parametro("AUTO_RELLENAR", "0");
    json r = requisicao_de::fatura();
    json& id = r["EnvioPY"]["IdDocumento"];
    id["NumDocumento"] = "42";
    id["CodEstablecimiento"] = "003";
    id["CodPuntoExpedicion"] = "004";
    r["EnvioPY"]["Emisor"].erase("CodTipoContribuyenteEmisor");
    r["EnvioPY"]["Emisor"].erase("NumRucDigitoVerificadorEmisor");
    auto de = novo(r);
    DocumentoJSON* s = de->documentoDE(1);
    ASSERT_NE(s, nullptr) << de->codigoErro() << " " << de->mensagemErro();
    std::string cdc = membro(s, "/EnvioPY/IdDocumento/DescCDC");
    ASSERT_EQ(44u, cdc.size());
    // 01 80069563 1 003 004 0000042 2 20261214 ...
    EXPECT_EQ("01800695631003004000004222026121", cdc.substr(0, 32));
    EXPECT_EQ(membro(s, "/EnvioPY/IdDocumento/NumDocumento"), "42");
    EXPECT_EQ(membro(s, "/EnvioPY/IdDocumento/FechEmision"), "2026-12-14T10:11:12");
    EXPECT_EQ(membro(s, "/EnvioPY/Emisor/CodTipoContribuyenteEmisor"), "2");
    EXPECT_EQ(membro(s, "/EnvioPY/Emisor/NumRucDigitoVerificadorEmisor"), "1");
    EXPECT_FALSE(de->registroSerie);

    struct Caso {
        const char* chave;
        const char* valor;   // nullptr: absent
    } casos[] = {
        {"NumDocumento", nullptr},
        {"NumDocumento", "0"},
        {"CodEstablecimiento", nullptr},
        {"CodPuntoExpedicion", nullptr},
        {"FechEmision", nullptr},
        {"FechEmision", "2026-12-14"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(c.chave) + "=" + (c.valor ? c.valor : "<ausente>"));
        json falta = r;
        if (c.valor) falta["EnvioPY"]["IdDocumento"][c.chave] = c.valor;
        else falta["EnvioPY"]["IdDocumento"].erase(c.chave);
        auto outro = novo(falta);
        EXPECT_EQ(outro->documentoDE(1), nullptr);
        EXPECT_EQ(999, outro->codigoErro());
        std::string m = outro->mensagemErro();
        EXPECT_NE(std::string::npos, m.find("AUTO_RELLENAR")) << m;
        EXPECT_NE(std::string::npos, m.find(std::string("IdDocumento/") + c.chave)) << m;
    }
    parametro("AUTO_RELLENAR", "1");
    EXPECT_EQ(proximoNumero(), 1);
}

// A number whose record fails is never handed out again, and the build that
// took it fails. The sequence database is taken away while the XML is
// written, after the number was reserved.
TEST_F(DEDocumento, FalhaAoGravarONumeroRecusaODocumento) {
    static std::string banco;
    banco = app + "ControleSequencial.db";
    DE::ganchoValidacao = [] {
        if (rename(banco.c_str(), (banco + ".guardado").c_str()) == 0) mkdir(banco.c_str(), 0700);
    };
    auto de = novo(requisicao_de::fatura());
    DocumentoJSON* s = de->documentoDE(1);
    DE::ganchoValidacao = nullptr;
    rmdir(banco.c_str());
    rename((banco + ".guardado").c_str(), banco.c_str());
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(999, de->codigoErro());
    EXPECT_FALSE(de->registroSerie);
    EXPECT_EQ(proximoNumero(), 2);
}

TEST_F(DEDocumento, ContingenciaReconstroiComNovoNumeroEQR) {
    auto de = novo(requisicao_de::fatura());
    ASSERT_NE(de->documentoDE(1), nullptr);
    std::string cdc1 = de->cdc;
    de->modoContingencia(true);
    EXPECT_EQ(de->documentoSaida, nullptr);
    codigoFixado = 987654321;
    DocumentoJSON* s = de->documentoDE(1);
    ASSERT_NE(s, nullptr) << de->codigoErro();
    EXPECT_EQ(9, de->tipoEmision);
    EXPECT_EQ(membro(s, "/EnvioPY/IdDocumento/NumDocumento"), "0000002");
    EXPECT_NE(cdc1, de->cdc);
    std::string xml = deBase64(membro(s, "/XMLBase64"));
    EXPECT_EQ(xml, de->xmlSifen);
    EXPECT_NE(xml.find("<gCamFuFD><dCarQR>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("Id=\"" + std::string(de->cdc) + "\""), std::string::npos);
    // Once in contingency, the output stays.
    de->modoContingencia(true);
    EXPECT_EQ(de->documentoSaida, s);
    EXPECT_EQ(proximoNumero(), 3);
}

// A rebuild that fails keeps nothing of the build before it: no output, no
// XML, and its new number back in the sequence.
TEST_F(DEDocumento, ReconstrucaoFalhaSemXMLAnterior) {
    auto de = novo(requisicao_de::fatura());
    ASSERT_NE(de->documentoDE(1), nullptr);
    de->modoContingencia(true);
    empresa->LST_ATIVIDADES_ECONOMICAS[0] = '\0';   // the writer refuses a company without activities
    EXPECT_EQ(de->documentoDE(1), nullptr);
    EXPECT_NE(0, de->codigoErro());
    EXPECT_EQ(de->xmlSifen, nullptr);
    snprintf(empresa->LST_ATIVIDADES_ECONOMICAS, sizeof(empresa->LST_ATIVIDADES_ECONOMICAS), "%s", "46510#Comercio");
    EXPECT_EQ(proximoNumero(), 2);
}

// A restored document goes out with its stored XML: only the emission type
// and the QR group change, and no number is taken.
TEST_F(DEDocumento, ReenvioTiraSoOGrupoDoQR) {
    const std::string deTexto =
        "<DE Id=\"01800695631001001000000112026121411234567899\"><dDVId>9</dDVId>"
        "<gOpeDE><dInfoEmi>A &amp; B &lt;c&gt;</dInfoEmi></gOpeDE></DE>";
    struct Caso {
        const char* nome;
        std::string xml;
        std::string esperado;   // "" = XMLBase64 as received
    } casos[] = {
        {"grupo do QR", "<rDE xmlns=\"http://ekuatia.set.gov.py/sifen/xsd\"><dVerFor>150</dVerFor>" + deTexto +
                            "<gCamFuFD><dCarQR>https://x/qr?a=1&amp;b=2</dCarQR></gCamFuFD></rDE>",
         "<rDE xmlns=\"http://ekuatia.set.gov.py/sifen/xsd\"><dVerFor>150</dVerFor>" + deTexto + "</rDE>"},
        {"prefixo e declaracao",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<s:rDE xmlns:s=\"http://ekuatia.set.gov.py/sifen/xsd\">" +
             deTexto + "<s:gCamFuFD >\n<s:dCarQR>q</s:dCarQR></s:gCamFuFD ></s:rDE>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<s:rDE xmlns:s=\"http://ekuatia.set.gov.py/sifen/xsd\">" +
             deTexto + "</s:rDE>"},
        {"grupo vazio", "<rDE>" + deTexto + "<gCamFuFD/></rDE>", "<rDE>" + deTexto + "</rDE>"},
        {"sem grupo", "<rDE>" + deTexto + "</rDE>", ""},
        {"sem rDE", "<outro>" + deTexto + "<gCamFuFD/></outro>", ""},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        json r = requisicao_de::fatura();
        r["EnvioPY"]["IdDocumento"]["CodTipoEmision"] = 2;
        r["EnvioPY"]["IdDocumento"]["NumDocumento"] = "0000001";
        r["XMLBase64"] = base64De(c.xml);
        std::unique_ptr<DE> de(new DE());
        std::string t = r.dump();
        de->entradaDados(&t[0]);
        DocumentoJSON* s = de->documentoDE(1);
        ASSERT_NE(s, nullptr) << de->codigoErro();
        json saida = json::parse(s->dados());
        std::string enviado = deBase64(saida["XMLBase64"].get<std::string>());
        EXPECT_EQ(enviado, c.esperado.empty() ? c.xml : c.esperado);
        EXPECT_EQ(elemento(enviado, "DE"), deTexto);
        EXPECT_EQ(saida["EnvioPY"]["IdDocumento"]["CodTipoEmision"], 1);
        saida.erase("XMLBase64");
        r.erase("XMLBase64");
        r["EnvioPY"]["IdDocumento"]["CodTipoEmision"] = 1;
        EXPECT_EQ(saida, r);
    }
    EXPECT_EQ(proximoNumero(), 1);
}

TEST_F(DEDocumento, ReenvioSemXMLLegivelRecusa) {
    struct Caso {
        const char* nome;
        json valor;   // null: no member
    } casos[] = {
        {"ausente", nullptr},
        {"numero", 12},
        {"nao e base64", "%%%%"},
        {"nao e XML", base64De("apenas texto")},
        {"XML truncado", base64De("<rDE><DE>")},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        json r = requisicao_de::fatura();
        if (!c.valor.is_null()) r["XMLBase64"] = c.valor;
        std::unique_ptr<DE> de(new DE());
        std::string t = r.dump();
        de->entradaDados(&t[0]);
        EXPECT_EQ(de->documentoDE(1), nullptr);
        EXPECT_EQ(999, de->codigoErro());
        // What was received stays as it was.
        EXPECT_EQ(json::parse(de->documentoEntrada->dados()), r);
    }
}

TEST_F(DEDocumento, ProcessaEntradaLeOTipoDeEntrada) {
    struct Caso {
        const char* nome;
        const char* xml;      // nullptr: no XMLBase64
        const char* tipoEmissao;
        const char* autoRellenar;
        int tipoEntrada;
        int tipoEmision;
    } casos[] = {
        {"completo", "PHJERS8+", "2", nullptr, 1, 1},
        {"pedido em contingencia", nullptr, "2", nullptr, 2, 9},
        {"pedido normal", nullptr, "1", nullptr, 2, 1},
        {"sem preenchimento", nullptr, "2", "0", 2, 1},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        parametro("AUTO_RELLENAR", c.autoRellenar ? c.autoRellenar : "NULL");
        json r = requisicao_de::fatura();
        r["EnvioPY"]["IdDocumento"]["CodTipoEmision"] = c.tipoEmissao;
        if (c.xml) r["XMLBase64"] = c.xml;
        DE de;
        std::string t = r.dump();
        de.entradaDados(&t[0]);
        de.processaEntrada();
        EXPECT_EQ(c.tipoEntrada, de.tipoEntrada);
        EXPECT_EQ(c.tipoEmision, de.tipoEmision);
    }
}
