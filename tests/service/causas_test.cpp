// Every answer names the real cause: configuration calls that store nothing
// say so (0, the cause in the alerts), and emissions refused or kept pending
// for a reason other than the one a generic text would suggest name it, with
// the field or setting, in the reply's language. Through the exports, with
// the cloud stand-in.
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "KovrenaFramework.h"
#include "config/config_empresa.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "empresa_teste.h"
#include "foundation/criptografia.h"
#include "foundation/documento_xml.h"
#include "foundation/fila.h"
#include "foundation/log.h"
#include "ledger/gravacao_pendente.h"
#include "loopback.h"
#include "nfe/teste_nfe.h"
#include "service/gerenciamento.h"
#include "servico_nuvem.h"
#include "sifen/requisicao_de.h"
#include "teste_servico.h"
#include "transmission/envia_http_new.h"

using nlohmann::json;

namespace {

// The plain form without punctuation, as it has to read in the database after a call that passes
// it with dots, slash and dash.
const char* const CNPJ = "11222333000181";
const char* const RUC = "80069563";
const char* const INTEGRACAO = "77";
// The key a Paraguayan company is stored and searched under: the RUC, a dash and the integration
// code filled with zeros to ten places, so 77 becomes 0000000077. It is written out rather than
// built, so a change to RUC or INTEGRACAO has to be made here too.
const char* const CADASTRO_PY = "80069563-0000000077";
const char* const ACESSO = "acesso-da-empresa-0123456789";
const char* const PARCEIRO = "parceiro-da-empresa-0123456789";
const char* const CHAVE_PROTECAO = "000102030405060708090a0b0c0d0e0f";

std::string envioNFCe() {
    std::string r;
    FILE* f = fopen((std::string(KOVRENA_DIR_FONTE) + "/examples/nfce_envio.xml").c_str(), "rb");
    if (!f) return r;
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0) r.append(b, n);
    fclose(f);
    return r;
}

// The path goes in as the argument of a %s format, so a percent sign in it is not read as a
// format. The value is copied into the returned string before d goes away, and a path that finds
// nothing gives the same empty text as an empty element.
std::string campo(const std::string& xml, const char* caminho) {
    DocumentoXML d(xml.c_str());
    const char* v = d.xpath("%s", caminho);
    return v ? v : "";
}

// The first returned document of a Brazilian reply (the reply itself when it
// is a bare document).
std::string documentoDe(const std::string& resposta) {
    // The parentheses make [1] pick the first match in the whole reply; without them XPath would
    // pick the first Documento of each DocumentosItem. The embedded document comes back as text,
    // ready for another campo call.
    const std::string d = campo(resposta, "(//DocumentosItem/Documento)[1]");
    return d.empty() ? resposta : d;
}

class Causas : public TesteServico {
protected:
    void SetUp() override {
        TesteServico::SetUp();
        setenv("KOVRENA_CHAVE_PROTECAO", CHAVE_PROTECAO, 1);
        seguranca_esquece_segredos();
        servico.reset(new standin::ServicoNuvem(raiz));
        ASSERT_TRUE(servico->ativo()) << servico->erro();
        servico->empresa(CNPJ, ACESSO, PARCEIRO);
        servico->empresa(CADASTRO_PY, ACESSO, PARCEIRO);
        servico->manipulaSoap(standin::autorizaComProcessado);
        esqueceEmpresas();
        requisicao_de::escreveTabelas(base, [this](const std::string& c, const std::string& t) { escreverArquivo(c, t); });
    }
    void TearDown() override {
        TesteServico::TearDown();
        EnviaHTTPNew::setArquivoCAPadrao(nullptr);
        esqueceEmpresas();
        servico.reset();
        unsetenv("KOVRENA_CHAVE_PROTECAO");
        seguranca_esquece_segredos();
    }
    // The fatal assertion leaves only this helper: the caller goes on to its next line, with the
    // test already marked as failed and the key in the message.
    void define(const std::string& chave, const std::string& valor) {
        ASSERT_EQ(1, KovrenaFramework_Configura(chave.c_str(), valor.c_str())) << chave;
    }
    std::string alertas() {
        const char* a = KovrenaFramework_Alertas();
        return a ? a : "";
    }
    // The Brazilian company at the stand-in (execute at url), its cloud
    // answers already in its record.
    void configuraBR(const std::string& url) {
        define("AMBIENTE", "2");
        define("TIPO_CONTINGENCIA", "1");
        define("WS_ARQUIVO_CA", servico->arquivoCA());
        define("URLExecute", url + "/arecepcao.aspx");
        define("URLConsulta", servico->url() + "/aconsultadocumentos.aspx");
        define("GET_TOKEN_KOVRENA", servico->url() + "/oauth2/framework/auth");
        ASSERT_EQ(1, KovrenaFramework_ConfiguraKovrena(CNPJ, ACESSO, PARCEIRO));
        habilitaEmpresaBR(CNPJ);
        consultasEmDia(CNPJ, 2);
    }
    // The Paraguayan company at the stand-in, as its company answer leaves
    // it; consultada false: that answer never came (no activities).
    void configuraPY(bool consultada = true) {
        std::string pasta = base;
        ASSERT_EQ(1, KovrenaFramework_ConfiguraDiretorio(&pasta[0]));
        apontaServicoPY(servico->url(), servico->arquivoCA());
        ASSERT_EQ(1, KovrenaFramework_ConfigurarKovrena(RUC, INTEGRACAO, ACESSO, PARCEIRO));
        // Activities and query time are filled together or left empty together. With both empty
        // the library has to ask for the company before it can emit, which is what the case about
        // URLConsultarDatosEmisor provokes.
        completaEmpresaPY(CADASTRO_PY, consultada ? ATIVIDADES_PY : "", consultada ? "20261201120000" : "");
    }
    std::vector<std::string> pendentes() {
        // Leaves out subfolders, the .cfg files and the lock file, so only documents are counted.
        // If the folder does not exist, the error text is discarded and the list is empty.
        const std::string pasta = expandePendentes("$BASEDIR/DocPendentes");
        const std::string lista = teste_nfe::executa("find '" + pasta +
                                                     "' -maxdepth 1 -type f ! -name '*.cfg' ! -name lockfile 2>/dev/null");
        std::vector<std::string> r;
        // Splits at line ends without producing an empty last entry: for the lines a and bc, five
        // characters with their line ends, i goes 0, 2, 5 and the loop stops. If the last line has
        // no line end, f is npos, substr takes the rest and i jumps to the size.
        for (size_t i = 0; i < lista.size();) {
            const size_t f = lista.find('\n', i);
            r.push_back(lista.substr(i, f - i));
            i = f == std::string::npos ? lista.size() : f + 1;
        }
        return r;
    }
    // Requests that reached the stand-in apart from the library's own queries.
    size_t enviados() {
        // Each comparison adds 1 or 0. SOAP requests count unless their document holds one of the
        // two query elements, JSON requests only at the two listed paths: one SOAP emission, one
        // Consulta and one JSON request to /aeventos.aspx make 2.
        size_t n = 0;
        for (const auto& e : servico->enviosSoap())
            n += e.documento.find("<Consulta>") == std::string::npos &&
                 e.documento.find("<ConsultaEmpresa>") == std::string::npos;
        for (const auto& e : servico->enviosJSON()) n += e.caminho == "/aemisionfw.aspx" || e.caminho == "/aeventos.aspx";
        return n;
    }
    std::unique_ptr<standin::ServicoNuvem> servico;
};

// Configuration calls: 0 and the cause in the alerts (and the log) when they
// store nothing; the usual written forms of a CNPJ and of a RUC with its
// check digit are stored without their punctuation.
TEST_F(Causas, ConfiguracaoQueNadaGravaRetornaZeroComACausa) {
    // A regular file standing where a parent folder is expected makes the creation of any folder
    // below it fail, whatever rights the user running the tests has.
    escreverArquivo(raiz + "arquivo", "não sou uma pasta");
    const std::string longo(3000, 'x');
    const std::string pastaImpossivel = raiz + "arquivo/base";
    auto empresas = [] {
        ConfigEmpresaDB db;
        return Fila::length(db.ListaEmpresas());
    };
    // The rows run in order on one database and build on each other: the company count goes from 0
    // to 1 with the accepted CNPJ and to 2 with the accepted RUC. In a refused row guardou mostly
    // checks that the earlier values still stand, so moving a row changes what the later ones must
    // expect.
    const struct Caso {
        const char* nome;
        std::function<int()> chama;
        int retorno;
        const char* causa;   // in the alerts; nullptr: stored
        std::function<bool()> guardou;
    } casos[] = {
        {"SAT sem empresa", [] { return KovrenaFramework_ConfiguraSAT("123456", nullptr, nullptr); }, 0,
         "KovrenaFramework_ConfiguraSAT: nada gravado: nenhuma empresa configurada", [&] { return empresas() == 0; }},
        {"CNPJ pontuado", [] { return KovrenaFramework_ConfiguraKovrena("11.222.333/0001-81", ACESSO, PARCEIRO); }, 1,
         nullptr,
         [&] {
             ConfigEmpresaDB db;
             return valorBanco("CNPJ") == CNPJ && db.BuscaEmpresa(CNPJ, 2) != nullptr && empresas() == 1;
         }},
        {"CNPJ curto", [] { return KovrenaFramework_ConfiguraKovrena("11.222.333/0001-8", ACESSO, PARCEIRO); }, 0,
         "CNPJ [11.222.333/0001-8] tem 13 caracteres sem a pontuação; um CNPJ tem 14",
         [&] { return valorBanco("CNPJ") == CNPJ && empresas() == 1; }},
        {"CNPJ com simbolo", [] { return KovrenaFramework_ConfiguraKovrena("11222333000181+", ACESSO, PARCEIRO); }, 0,
         "CNPJ com o caractere [+]", [&] { return empresas() == 1; }},
        {"chave vazia", [] { return KovrenaFramework_ConfiguraKovrena(CNPJ, "", PARCEIRO); }, 0,
         "KovrenaFramework_ConfiguraKovrena: nada gravado: sem chaveAcesso", [&] { return empresas() == 1; }},
        {"RUC com digito verificador", [] { return KovrenaFramework_ConfigurarKovrena("80069563-1", INTEGRACAO, ACESSO, PARCEIRO); },
         1, nullptr,
         [&] {
             ConfigEmpresaDB db;
             // RUC holds only the part before the dash, and the company is found under
             // CADASTRO_PY. The count is 2 because the Brazilian company stays beside it.
             return valorBanco("RUC") == RUC && db.BuscaEmpresa(CADASTRO_PY, 2) != nullptr && empresas() == 2;
         }},
        {"RUC com digito errado", [] { return KovrenaFramework_ConfigurarKovrena("80069564-1", INTEGRACAO, ACESSO, PARCEIRO); },
         0, "RUC \"80069564-1\": el dígito verificador de 80069564 es 0, no 1",
         [&] { return valorBanco("RUC") == RUC && empresas() == 2; }},
        {"RUC com nove digitos", [] { return KovrenaFramework_ConfigurarKovrena("800695631", INTEGRACAO, ACESSO, PARCEIRO); },
         0, "RUC \"800695631\" tiene 9 caracteres", [&] { return valorBanco("RUC") == RUC && empresas() == 2; }},
        {"codigo de integracao longo", [] { return KovrenaFramework_ConfigurarKovrena(RUC, "12345678901", ACESSO, PARCEIRO); },
         0, "codIntegracion \"12345678901\" tiene 11 caracteres; el máximo es 10",
         [&] { return valorBanco("CODIGOINTEGRACION") == INTEGRACAO && empresas() == 2; }},
        {"chave paraguaia ausente", [] { return KovrenaFramework_ConfigurarKovrena(RUC, "78", nullptr, PARCEIRO); }, 0,
         "falta claveAcceso", [&] { return valorBanco("CODIGOINTEGRACION") == "78" && empresas() == 2; }},
        {"parametro NULL", [] { return KovrenaFramework_Configura(nullptr, "1"); }, 0,
         "KovrenaFramework_Configura: nada gravado: parametro NULL", [] { return true; }},
        {"valor NULL", [] { return KovrenaFramework_Configurar("TIPO_CONTINGENCIA", nullptr); }, 0,
         "KovrenaFramework_Configurar: nada guardado: valor NULL para TIPO_CONTINGENCIA",
         [&] { return valorBanco("TIPO_CONTINGENCIA") == ""; }},
        {"valor longo demais", [&] { return KovrenaFramework_Configura("URLEmisionFW", longo.c_str()); }, 0,
         "o valor de URLEmisionFW tem 3000 caracteres; o máximo é 2000", [&] { return valorBanco("URLEmisionFW") == ""; }},
        {"valor gravado", [] { return KovrenaFramework_Configura("TIPO_CONTINGENCIA", "1"); }, 1, nullptr,
         [&] { return valorBanco("TIPO_CONTINGENCIA") == "1"; }},
        {"pasta que nao pode ser criada", [&] { return KovrenaFramework_ConfiguraDiretorio(pastaImpossivel.c_str()); }, 0,
         "não existe e não pôde ser criada (parte do caminho não é uma pasta)",
         [&] { return valorBanco("diretorio") == ""; }},
        {"SAT com codigo longo demais", [] { return KovrenaFramework_ConfiguraSAT(std::string(33, '1').c_str(), nullptr, nullptr); },
         0, "código de ativação com 33 caracteres (máximo 32)",
         [] {
             ConfigEmpresaDB db;
             Empresa* e = db.BuscaEmpresa(CNPJ, 2);
             return e && e->SAT_CODATIVACAO[0] == '\0';
         }},
        {"SAT gravado", [] { return KovrenaFramework_ConfiguraSAT("123456", nullptr, nullptr); }, 1, nullptr,
         [] {
             ConfigEmpresaDB db;
             Empresa* e = db.BuscaEmpresa(CNPJ, 2);
             return e && strcmp(e->SAT_CODATIVACAO, "123456") == 0;
         }},
    };
    // Set before the first row so that the companies are recorded under environment 2, the one the
    // BuscaEmpresa lookups ask for.
    KovrenaFramework_AmbienteEmissao(2);
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(c.chama(), c.retorno);
        // The alerts belong to the whole process and may still hold earlier ones, so each row
        // needs a cause text that no other row produces.
        const std::string a = alertas();
        if (c.causa) {
            EXPECT_NE(a.find(c.causa), std::string::npos) << a;
        }
        EXPECT_TRUE(c.guardou());
    }
    // The log holds each cause too; the keys never appear in it.
    Logger.sincroniza();
    const std::string log = logs(app);
    EXPECT_NE(log.find("el dígito verificador de 80069564 es 0, no 1"), std::string::npos);
    EXPECT_EQ(log.find(ACESSO), std::string::npos);
}

// Emissions refused or kept for a cause a generic text would hide: each
// reply names it (field, setting, limit), and what was numbered or kept.
TEST_F(Causas, EmissaoNomeiaACausaReal) {
    // The rows share one library state. The second uses the company configured by the first, the
    // fifth runs with that of the fourth, and the last depends on the contingency window opened
    // just before it.
    struct Caso {
        const char* nome;
        std::function<std::string()> emite;   // the reply's code and text, "code|text"
        std::string codigo;
        std::vector<std::string> nomeia;
        // Documents in the pending folder after this row, counted over the whole test: 0 up to the
        // fifth row, then 1, then 2.
        size_t pendentes;
    };
    auto pyDe = [](const std::string& r) {
        // A reply that is not JSON, an empty one included, becomes code ? followed by the raw
        // text, so the row fails on the code and shows the reply.
        if (!json::accept(r)) return "?|" + r;
        const json j = json::parse(r);
        if (!j.contains("ListadoDocumentos") || j["ListadoDocumentos"].empty())
            return j["Encabezado"]["CodMensaje"].get<std::string>() + "|" + j["Encabezado"]["DescMensaje"].get<std::string>();
        const json& d = j["ListadoDocumentos"][0];
        // A number taken would show in NumDocumento.
        const std::string numero = d.contains("NumDocumento") ? " numero " + d["NumDocumento"].dump() : "";
        return d["RetornosKovrena"][0]["CodRetorno"].get<std::string>() + "|" +
               d["RetornosKovrena"][0]["DescRetorno"].get<std::string>() + numero;
    };
    auto emitePY = [&](const json& pedido) {
        const std::string t = pedido.dump();
        const char* r = KovrenaFramework_Emitir(t.c_str(), nullptr);
        return pyDe(r ? r : "");
    };
    auto brDoc = [](const std::string& r) {
        const std::string d = documentoDe(r);
        // A refusal that comes before there is a document is a bare MensagemItem without
        // SitCodigo. The code decides for both parts, so code and description are taken from the
        // same place.
        const std::string codigo = campo(d, "//SitCodigo");
        return (codigo.empty() ? campo(r, "/MensagemItem/Codigo") : codigo) + "|" +
               (codigo.empty() ? campo(r, "/MensagemItem/Descricao") : campo(d, "//SitDescricao"));
    };
    auto emiteBR = [&](const std::string& entrada) {
        const char* r = KovrenaFramework_EmiteDocumento(entrada.c_str(), nullptr);
        return brDoc(r ? r : "");
    };
    json semEmisor = requisicao_de::fatura();
    semEmisor["EnvioPY"].erase("Emisor");
    json tipo9 = requisicao_de::fatura();
    tipo9["EnvioPY"]["IdDocumento"]["CodTipoDocumento"] = "9";
    // Twenty million spaces plus 54 characters of tags make 20000054 bytes, about twice the limit
    // of 10000000. The row takes the expected size from grande.size(), so it follows this text.
    const std::string grande =
        "<Envio><ModeloDocumento>NFCe</ModeloDocumento>" + std::string(20 * 1000 * 1000, ' ') + "</Envio>";
    const std::string fechado = "https://127.0.0.1:" + std::to_string(portaFechada());

    const Caso casos[] = {
        {"DE sem Emisor", [&] { configuraPY(); return emitePY(semEmisor); }, "999",
         {"no informa el grupo Emisor", "NumRUCEmisor", "DescNombreEmisor"}, 0},
        {"tipo de DE desconhecido", [&] { return emitePY(tipo9); }, "999",
         {"CodTipoDocumento 9 no es un tipo de documento electrónico conocido", "1 (factura electrónica)"}, 0},
        {"consulta da empresa ao endereco interno",
         [&] {
             configuraPY(false);
             return emitePY(requisicao_de::fatura());
         },
         "999", {"URLConsultarDatosEmisor no está configurada", "kovrena.invalid", "la consulta de la empresa"}, 0},
        {"evento sem emitente",
         [&] {
             configuraBR(servico->url());
             return emiteBR("<EnvioEvento><ModeloDocumento>NFCe</ModeloDocumento><Evento><tpAmb>2</tpAmb>"
                            "<ChaAcesso>35261211222333000181650010000000011000000010</ChaAcesso></Evento>"
                            "</EnvioEvento>");
         },
         "999", {"não informa o emitente (EnvioEvento/Evento/NtfCnpjEmissor)"}, 0},
        {"entrada acima de 10 MB", [&] { return emiteBR(grande); }, "999",
         {"grande demais", std::to_string(grande.size()) + " bytes", "limite de 10000000 bytes (10 MB)"}, 0},
        {"NFC-e com o servico fora", [&] {
             // The connection fails, so the document is kept and the contingency window opens. The
             // next row emits the same example without configuring again: no attempt is made, its
             // reply quotes this address as the earlier failure, and a second document is kept.
             configuraBR(fechado);
             return emiteBR(envioNFCe());
         },
         "108", {"Documento pendente em contingência: ", fechado}, 1},
        {"NFC-e na janela de contingencia", [&] { return emiteBR(envioNFCe()); }, "108",
         {"Documento pendente em contingência: o serviço não foi tentado: a janela de contingência está aberta desde ",
          "quando o serviço não respondeu (" + fechado, "CONTINGENCIA_ATRASO"},
         2},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const std::string r = c.emite();
        const size_t barra = r.find('|');
        EXPECT_EQ(r.substr(0, barra), c.codigo) << r;
        for (const std::string& n : c.nomeia) EXPECT_NE(r.find(n), std::string::npos) << n << " em " << r;
        // pyDe adds this word only when NumDocumento is present: a refused document must not have
        // used up a number.
        EXPECT_EQ(r.find(" numero "), std::string::npos) << r;
        EXPECT_EQ(enviados(), 0u);
        EXPECT_EQ(pendentes().size(), c.pendentes);
    }
}

// An application folder that cannot be made, with the host's messages in
// Portuguese: a Paraguayan reply names the folder and the system's cause in
// Spanish, not an unconfigured company; start-up leaves the host's message
// language alone and numbers keep their point.
TEST_F(Causas, PastaDaAplicacaoELocaleDoHospedeiro) {
    // Stops the library so that Emitir below has to start it again, under the replaced environment
    // and the Portuguese locale.
    finalizaGerenciamentoDocumentos();
    // Copied into a string because the text setlocale points to may be overwritten by a later
    // call.
    const std::string anterior = setlocale(LC_ALL, nullptr);
    if (!setlocale(LC_ALL, "pt_BR.UTF-8")) GTEST_SKIP() << "locale pt_BR.UTF-8 ausente";
    escreverArquivo(raiz + "arquivo", "não sou uma pasta");
    const std::string pasta = raiz + "arquivo/KovrenaFW/";
    AmbienteTeste semPasta(pasta);
    Ambiente* antes = defineAmbiente(&semPasta);
    esqueceEmpresas();
    const std::string pedido = requisicao_de::fatura().dump();
    const char* r = KovrenaFramework_Emitir(pedido.c_str(), nullptr);
    const std::string resposta = r ? r : "";
    const std::string mensagens = setlocale(LC_MESSAGES, nullptr);
    const std::string numeros = setlocale(LC_NUMERIC, nullptr);
    char decimal[32];
    // Formats with the numeric locale in force after the start-up. With pt_BR numbers the result
    // would be 1,50, so 1.50 shows that the decimal point is in force.
    snprintf(decimal, sizeof decimal, "%.2f", 1.5);
    // What is process-wide goes back before the checks. The library is stopped while semPasta is
    // still its environment, and that local object is replaced before the test ends and destroys
    // it.
    finalizaGerenciamentoDocumentos();
    defineAmbiente(antes);
    esqueceEmpresas();
    setlocale(LC_ALL, anterior.c_str());

    EXPECT_NE(resposta.find("la carpeta de la aplicación [" + pasta +
                            "] no pudo crearse ni escribirse (una parte de la ruta no es una carpeta)"),
              std::string::npos)
        << resposta;
    EXPECT_EQ(resposta.find("Empresa no configurada"), std::string::npos) << resposta;
    // The last two entries catch any Portuguese word with these letters, which Spanish does not
    // use.
    for (const char* portugues : {"Não", "diretório", "ã", "ç"}) EXPECT_EQ(resposta.find(portugues), std::string::npos) << resposta;
    EXPECT_EQ(mensagens, "pt_BR.UTF-8");
    EXPECT_STREQ(decimal, "1.50") << numeros;
    EXPECT_FALSE(existe(pasta));
}

// A Brazilian resend whose service answers an error page or text that is no
// reply: the reply names the NFC-e that stayed pending, never the
// "nothing pending" answer; nothing is dropped or filed as refused.
TEST_F(Causas, ReenvioBrasilComServicoFalhandoNomeiaOQueFicou) {
    configuraBR("https://127.0.0.1:" + std::to_string(portaFechada()));
    const std::string r0 = KovrenaFramework_EmiteDocumento(envioNFCe().c_str(), nullptr);
    ASSERT_EQ(campo(documentoDe(r0), "//SitCodigo"), "108") << r0;
    const size_t guardados = pendentes().size();
    ASSERT_GE(guardados, 1u);
    define("URLExecute", servico->url() + "/arecepcao.aspx");
    const struct {
        const char* nome;
        standin::RespostaSoap resposta;
    } casos[] = {
        {"erro 500", standin::RespostaSoap::bruta("<html>Internal Server Error</html>", 500)},
        {"texto que nao e resposta", standin::RespostaSoap::bruta("lixo")},
        {"conexao derrubada", standin::RespostaSoap::derrubada()},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        servico->enfileiraSoap(c.resposta);
        const std::string r = KovrenaFramework_EnviaDocumentosPendentesQuantidade(0);
        EXPECT_NE(r, "<erro/>");
        EXPECT_NE(r.find("1 documento continua pendente para o próximo reenvio"), std::string::npos) << r;
        // Each round resends the document the previous one left, so the unchanged count is also
        // what the next round relies on.
        EXPECT_EQ(pendentes().size(), guardados);
        EXPECT_EQ(KovrenaFramework_QuantidadeDocumentosPendentesErro(), 0);
    }
}

}  // namespace
