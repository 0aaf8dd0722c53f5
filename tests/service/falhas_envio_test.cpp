// What the host is told when a document cannot go, through the exports and
// the cloud stand-in: keys the service refuses are a fault of the settings
// (named, in the host's language, with the service's code and words; never
// contingency, never a certificate verdict), and a send that fails names the
// address and the cause for every kind of document. Each case says what was
// numbered: nothing, or a number filed for voiding and named in the reply.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "KovrenaFramework.h"
#include "config/config_empresa.h"
#include "config/empresa.h"
#include "empresa_teste.h"
#include "foundation/criptografia.h"
#include "foundation/digitos.h"
#include "foundation/documento_xml.h"
#include "livro_teste.h"
#include "loopback.h"
#include "nfe/teste_nfe.h"
#include "printing/imprime_documento.h"
#include "service/gerenciamento.h"
#include "service/gerente_documentos.h"
#include "servico_nuvem.h"
#include "sifen/requisicao_de.h"
#include "teste_servico.h"
#include "transmission/envia_http_new.h"

using nlohmann::json;
using standin::RespostaSoap;

namespace {

const char* const CHAVE_PROTECAO = "000102030405060708090a0b0c0d0e0f";
const char* const CHAVE_ERRADA = "chave-que-o-servico-nao-conhece-0000";

std::string leTexto(const std::string& caminho) {
    std::string r;
    FILE* f = fopen(caminho.c_str(), "rb");
    if (!f) return r;
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0) r.append(b, n);
    fclose(f);
    return r;
}

bool contem(const std::string& texto, const std::string& trecho) { return texto.find(trecho) != std::string::npos; }

// The stand-in, the library's settings and the test folder, for both roads.
class FalhasDeEnvio : public TesteServico {
protected:
    void SetUp() override {
        TesteServico::SetUp();
        setenv("KOVRENA_CHAVE_PROTECAO", CHAVE_PROTECAO, 1);
        seguranca_esquece_segredos();
        servico.reset(new standin::ServicoNuvem(raiz));
        ASSERT_TRUE(servico->ativo()) << servico->erro();
        esqueceEmpresas();
    }
    void TearDown() override {
        if (ImprimeDocumento* m = gerente.gerenteImpressao()) m->limpaImpressoras();
        TesteServico::TearDown();
        EnviaHTTPNew::setArquivoCAPadrao(nullptr);
        esqueceEmpresas();
        servico.reset();
        unsetenv("KOVRENA_CHAVE_PROTECAO");
        seguranca_esquece_segredos();
    }
    void define(const std::string& chave, const std::string& valor) {
        ASSERT_EQ(1, KovrenaFramework_Configura(chave.c_str(), valor.c_str()));
    }
    std::unique_ptr<standin::ServicoNuvem> servico;
};

// ---------------------------------------------------------------- Brazil

const char* const CNPJ = "11222333000181";
const char* const ACESSO = "acesso-da-empresa-0123456789";
const char* const PARCEIRO = "parceiro-da-empresa-0123456789";

// The sample Envio of examples/, as an NFC-e or turned into an NF-e.
std::string envioExemplo(bool nfe) {
    std::string t = leTexto(std::string(KOVRENA_DIR_FONTE) + "/examples/nfce_envio.xml");
    if (nfe) {
        auto troca = [&](const std::string& de, const std::string& para) {
            size_t p = t.find(de);
            if (p != std::string::npos) t.replace(p, de.size(), para);
        };
        troca("<ModeloDocumento>NFCe</ModeloDocumento>", "<ModeloDocumento>NFe</ModeloDocumento>");
        troca("<mod>65</mod>", "<mod>55</mod>");
        troca("<tpImp>4</tpImp>", "<tpImp>1</tpImp>");
    }
    return t;
}

std::string rps(int numero) {
    return "<Envio><ModeloDocumento>NFSe</ModeloDocumento><Versao>1.00</Versao><RPS><RPSNumero>" +
           std::to_string(numero) + "</RPSNumero><RPSSerie>7</RPSSerie><RPSTipo>1</RPSTipo>"
           "<dEmis>2020-01-01T10:00:00</dEmis><tpAmb>2</tpAmb><Prestador><CNPJ_prest>" + std::string(CNPJ) +
           "</CNPJ_prest></Prestador><Servico><cMunIncidencia>3550308</cMunIncidencia></Servico></RPS></Envio>";
}

// The reply message's code and description, and its first returned
// document's situation and number.
struct RespostaBR {
    explicit RespostaBR(const std::string& r) : texto(r) {
        DocumentoXML m(r.c_str());
        const char* v = m.xpath("/MensagemItem/Codigo");
        codigo = v ? atoi(v) : -1;
        v = m.xpath("/MensagemItem/Descricao");
        descricao = v ? v : "";
        const char* d = m.xpath("(//DocumentosItem/Documento)[1]");
        if (!d) return;
        DocumentoXML doc(d);
        v = doc.xpath("//SitCodigo");
        situacao = v ? atoi(v) : -1;
        v = doc.xpath("//SitDescricao");
        sitDescricao = v ? v : "";
        v = doc.xpath("//DocNumero");
        numero = v ? atoi(v) : -1;
        std::string b64 = (v = doc.xpath("//DocXMLBase64")) ? v : "";
        if (numero < 0 && !b64.empty()) {
            // An authorised document's number is in the document it carries.
            long n = 0;
            unsigned char* x = decode_base64(&b64[0], &n);
            std::string processado = x ? std::string((const char*)x, (size_t)n) : std::string();
            free(x);
            DocumentoXML p(processado.c_str());
            v = p.xpath("//*[local-name()='nNF']");
            numero = v ? atoi(v) : -1;
        }
    }
    std::string texto, descricao, sitDescricao;
    int codigo = -1, situacao = -1, numero = -1;
};

class FalhasBR : public FalhasDeEnvio {
protected:
    void SetUp() override {
        FalhasDeEnvio::SetUp();
        servico->empresa(CNPJ, ACESSO, PARCEIRO);
        servico->manipulaSoap(standin::autorizaComProcessado);
    }
    void configura(const std::string& acesso) {
        const std::string url = servico->url();
        define("AMBIENTE", "2");
        define("WS_ARQUIVO_CA", servico->arquivoCA());
        define("URLExecute", url + "/arecepcao.aspx");
        define("URLConsulta", url + "/aconsultadocumentos.aspx");
        define("GET_TOKEN_KOVRENA", url + "/oauth2/framework/auth");
        define("TIPO_CONTINGENCIA", "1");
        std::string cnpj = CNPJ, a = acesso, parceiro = PARCEIRO;
        ASSERT_EQ(1, KovrenaFramework_ConfiguraKovrena(&cnpj[0], &a[0], &parceiro[0]));
    }
    // The company as the cloud's answers leave it: a certificate valid
    // until 2099, the CSC, the state's addresses; queried today.
    void consultada() {
        ConfigEmpresaDB db;
        ASSERT_TRUE(db.Inicializa());
        Empresa* e = db.BuscaEmpresa(CNPJ, 2);
        ASSERT_NE(e, nullptr);
        e->UFCODIGO = 35;
        snprintf(e->URLQRCODE, sizeof(e->URLQRCODE), "%s", teste_nfe::URL_QR);
        snprintf(e->URLCONSCHAVE, sizeof(e->URLCONSCHAVE), "%s", teste_nfe::URL_CHAVE);
        snprintf(e->CSCSEFAZ, sizeof(e->CSCSEFAZ), "%s", teste_nfe::CSC);
        e->IDTOKENCSCSEFAZ = 1;
        snprintf(e->DATA_VIGENCIA_QRV3, sizeof(e->DATA_VIGENCIA_QRV3), "21001231");
        ASSERT_TRUE(db.AtualizaDadosEmpresaBR(e));
        consultasEmDia(CNPJ, 2);
    }
    RespostaBR emite(std::string entrada) {
        char* r = KovrenaFramework_EmiteDocumento(&entrada[0], nullptr);
        return RespostaBR(r ? r : "");
    }
    // NF-e and NFC-e that reached the service (its own queries left out).
    size_t documentosRecebidos() const {
        size_t n = 0;
        for (const auto& e : servico->enviosSoap()) n += contem(e.documento, "<infNFe");
        return n;
    }
    // Numbers filed for voiding, as "modelo/serie/numero" lines.
    std::string paraInutilizar() {
        const char* r = KovrenaFramework_RelatorioPendentesErro();
        std::string t = r ? r : "";
        std::string lista;
        for (size_t p = t.find("<NumeroSemDocumento>"); p != std::string::npos;
             p = t.find("<NumeroSemDocumento>", p + 1)) {
            auto campo = [&](const std::string& tag) {
                size_t i = t.find("<" + tag + ">", p), f = t.find("</" + tag + ">", p);
                return i == std::string::npos || f == std::string::npos ? std::string()
                                                                        : t.substr(i + tag.size() + 2, f - i - tag.size() - 2);
            };
            lista += campo("mod") + "/" + campo("serie") + "/" + campo("nNF") + "\n";
        }
        return lista;
    }
};

// Keys the service refuses (203, or HTTP 401 to the send): at the
// certificate query that comes before a company's first document, nothing
// is numbered and the reply says which keys, not that the certificate
// expired; at the send of a document (its validity known), its number is
// filed for voiding and named. None goes to contingency, and with the keys
// fixed the next document takes the next number.
TEST_F(FalhasBR, CredenciaisRecusadasSaoFalhaDeConfiguracao) {
    const std::string recusa = "Rejeição: chave de acesso ou de parceiro inválida para a empresa";
    struct Caso {
        const char* nome;
        bool nfe;
        bool validadeConhecida;   // the certificate query is not due
        bool http401;             // the send is answered HTTP 401, not 203
        int numeroGasto;          // 0: nothing numbered
        int codigo;
        std::string texto;        // the description starts so
    } casos[] = {
        {"NFC-e, primeira consulta", false, false, false, 0, 203,
         "Validade do certificado não consultada: Credenciais recusadas pelo serviço Kovrena: código 203 \"" + recusa +
             "\" no envio a "},
        {"NF-e, primeira consulta", true, false, false, 0, 203,
         "Validade do certificado não consultada: Credenciais recusadas pelo serviço Kovrena: código 203 \"" + recusa +
             "\" no envio a "},
        {"NFC-e enviada", false, true, false, 1, 203,
         "Credenciais recusadas pelo serviço Kovrena: código 203 \"" + recusa + "\" no envio a "},
        {"NF-e enviada", true, true, false, 1, 203,
         "Credenciais recusadas pelo serviço Kovrena: código 203 \"" + recusa + "\" no envio a "},
        {"NF-e enviada, HTTP 401", true, true, true, 1, 999,
         "Credenciais recusadas pelo serviço Kovrena: HTTP 401 no envio a "},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TearDown();
        SetUp();
        configura(c.http401 ? ACESSO : CHAVE_ERRADA);
        if (c.validadeConhecida) consultada();
        if (c.http401) servico->enfileiraSoap(RespostaSoap::bruta("{\"message\": \"nao autorizado\"}", 401));
        RespostaBR r = emite(envioExemplo(c.nfe));
        const std::string modelo = c.nfe ? "55" : "65";
        EXPECT_EQ(r.situacao, c.codigo) << r.texto;
        EXPECT_EQ(r.sitDescricao.rfind(c.texto, 0), 0u) << r.sitDescricao;
        for (const char* t : {"confira a chave de acesso e a chave de parceiro da empresa 11222333000181",
                              "KovrenaFramework_ConfiguraKovrena"})
            EXPECT_TRUE(contem(r.sitDescricao, t)) << t << "\n" << r.sitDescricao;
        EXPECT_FALSE(contem(r.texto, "certificado está expirada")) << r.texto;
        EXPECT_FALSE(contem(r.texto, "contingência")) << r.texto;
        if (c.numeroGasto) {
            const std::string numero = "o número 1 da série 1 (modelo " + modelo + ") não foi usado: fica para inutilizar";
            EXPECT_EQ(r.codigo, c.codigo) << r.texto;
            EXPECT_TRUE(contem(r.descricao, numero)) << r.descricao;
            EXPECT_TRUE(contem(r.sitDescricao, numero)) << r.sitDescricao;
            EXPECT_EQ(paraInutilizar(), modelo + "/1/1\n");
        } else {
            EXPECT_TRUE(contem(r.sitDescricao, "nenhum número foi usado")) << r.sitDescricao;
            EXPECT_EQ(documentosRecebidos(), 0u);
            EXPECT_EQ(paraInutilizar(), "");
        }
        EXPECT_EQ(linhasEmVoo(), "");
        EXPECT_TRUE(contem(KovrenaFramework_RelatorioPendentes(), "<Quantidade>0</Quantidade>"))
            << KovrenaFramework_RelatorioPendentes();

        // The keys fixed: authorised online under the next number.
        configura(ACESSO);
        consultada();
        RespostaBR depois = emite(envioExemplo(c.nfe));
        EXPECT_EQ(depois.situacao, 100) << depois.texto;
        EXPECT_EQ(depois.numero, c.numeroGasto + 1) << depois.texto;
    }
}

// A send that fails names the address it went to and the cause, whatever
// the document: the NF-e's number, which it no longer uses, is filed for
// voiding and named; the NFC-e and the RPS are kept in contingency, the
// discard for later, saying why; the number voiding is answered 999.
TEST_F(FalhasBR, FalhaDeEnvioDizEnderecoECausa) {
    configura(ACESSO);
    consultada();
    define("TIPO_CONTINGENCIA", "1");
    const std::string errado = servico->url() + "/caminho-errado.aspx";
    const std::string fechado = "https://127.0.0.1:" + std::to_string(portaFechada()) + "/arecepcao.aspx";
    struct Caso {
        const char* nome;
        std::string endereco;
        std::string entrada;
        int codigo;          // the reply's Codigo
        int situacao;        // its first document's, -1 none
        std::string inicio;  // where the cause is said (the description or the document's) starts so
        std::string causa;   // and holds this
        std::string inutiliza;   // numbers filed for voiding after it
    } casos[] = {
        {"NFC-e, caminho errado", errado, envioExemplo(false), 100, 108,
         "Documento pendente em contingência: Erro de comunicação: " + errado + " (", "HTTP 404 Not Found", ""},
        {"NF-e, caminho errado", errado, envioExemplo(true), 999, 999, "Erro de comunicação: " + errado + " (",
         "HTTP 404 Not Found", "55/1/1\n"},
        {"NF-e, porta fechada", fechado, envioExemplo(true), 999, 999, "Erro de comunicação: " + fechado + " (",
         "Failed to connect", "55/1/1\n55/1/2\n"},
        {"RPS, porta fechada", fechado, rps(41), 100, 108,
         "Documento pendente em contingência: Erro de comunicação: " + fechado + " (", "Failed to connect",
         "55/1/1\n55/1/2\n"},
        {"descarte, caminho errado", errado,
         std::string("<DescartarDocumento><CNPJ_emit>") + CNPJ + "</CNPJ_emit><tpAmb>2</tpAmb></DescartarDocumento>", 109,
         -1, "Evento gerado em contingência: Erro de comunicação: " + errado + " (", "HTTP 404 Not Found",
         "55/1/1\n55/1/2\n"},
        {"inutilização, porta fechada", fechado,
         std::string("<Inutilizacao><CnpjEmissor>") + CNPJ + "</CnpjEmissor><tpAmb>2</tpAmb><Serie>1</Serie>"
         "<NumeroInicial>50</NumeroInicial><NumeroFinal>50</NumeroFinal><Justificativa>numero pulado por falha"
         "</Justificativa></Inutilizacao>",
         999, -1, "Erro de comunicação: " + fechado + " (", "Failed to connect", "55/1/1\n55/1/2\n"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        define("URLExecute", c.endereco);
        RespostaBR r = emite(c.entrada);
        EXPECT_EQ(r.codigo, c.codigo) << r.texto;
        EXPECT_EQ(r.situacao, c.situacao) << r.texto;
        const std::string& dito = c.situacao >= 0 ? r.sitDescricao : r.descricao;
        EXPECT_EQ(dito.rfind(c.inicio, 0), 0u) << dito;
        EXPECT_TRUE(contem(dito, c.causa)) << dito;
        EXPECT_FALSE(contem(r.texto, "Erro de comunicação Kovrena")) << r.texto;
        if (c.entrada == envioExemplo(true)) {
            // The number it took: named in the reply, filed for voiding.
            const std::string numero = "; o número " + std::to_string(r.numero) +
                                       " da série 1 (modelo 55) não foi usado: fica para inutilizar.";
            EXPECT_TRUE(contem(r.descricao, numero)) << r.descricao;
            EXPECT_TRUE(contem(r.sitDescricao, numero)) << r.sitDescricao;
        }
        EXPECT_EQ(paraInutilizar(), c.inutiliza) << r.texto << "\n" << KovrenaFramework_RelatorioPendentes();
        EXPECT_EQ(linhasEmVoo(), "");
    }
}

// A stored document (an NFC-e kept in contingency) whose resend meets keys
// the service refuses stays stored, not filed as an error: the reply names
// the keys, and once they are fixed the next pass delivers it.
TEST_F(FalhasBR, ReenvioComCredenciaisRecusadasMantemOGuardado) {
    configura(ACESSO);
    consultada();
    define("URLExecute", "https://127.0.0.1:" + std::to_string(portaFechada()) + "/arecepcao.aspx");
    RespostaBR guardada = emite(envioExemplo(false));
    ASSERT_EQ(guardada.situacao, 108) << guardada.texto;
    ASSERT_TRUE(contem(KovrenaFramework_RelatorioPendentes(), "<Quantidade>1</Quantidade>"));

    configura(CHAVE_ERRADA);
    consultada();
    const std::string r = KovrenaFramework_EnviaDocumentosPendentesQuantidade(0);
    EXPECT_TRUE(contem(r, "Credenciais recusadas pelo serviço Kovrena: código 203")) << r;
    EXPECT_TRUE(contem(KovrenaFramework_RelatorioPendentes(), "<Quantidade>1</Quantidade>"))
        << KovrenaFramework_RelatorioPendentes();
    EXPECT_EQ(KovrenaFramework_QuantidadeDocumentosPendentesErro(), 0);
    EXPECT_EQ(paraInutilizar(), "");

    configura(ACESSO);
    consultada();
    KovrenaFramework_EnviaDocumentosPendentesQuantidade(0);
    EXPECT_TRUE(contem(KovrenaFramework_RelatorioPendentes(), "<Quantidade>0</Quantidade>"))
        << KovrenaFramework_RelatorioPendentes();
    EXPECT_EQ(KovrenaFramework_QuantidadeDocumentosPendentesErro(), 0);
}

// ------------------------------------------------------------- Paraguay

const char* const RUC = "80069563";
const char* const INTEGRACAO = "77";
const char* const CADASTRO = "80069563-0000000077";
const char* const ACESSO_PY = "acesso-da-empresa-py-0123456789";
const char* const PARCEIRO_PY = "parceiro-da-empresa-py-0123456789";

class FalhasPY : public FalhasDeEnvio {
protected:
    void SetUp() override {
        FalhasDeEnvio::SetUp();
        servico->empresa(CADASTRO, ACESSO_PY, PARCEIRO_PY);
        servico->processaDE(true);
        requisicao_de::escreveTabelas(base, [this](const std::string& c, const std::string& t) { escreverArquivo(c, t); });
    }
    void configura(const std::string& acesso) {
        std::string pasta = base;
        ASSERT_EQ(1, KovrenaFramework_ConfiguraDiretorio(&pasta[0]));
        apontaServicoPY(servico->url(), servico->arquivoCA());
        std::string ruc = RUC, ci = INTEGRACAO, a = acesso, parceiro = PARCEIRO_PY;
        ASSERT_EQ(1, KovrenaFramework_ConfigurarKovrena(&ruc[0], &ci[0], &a[0], &parceiro[0]));
        completaEmpresaPY(CADASTRO, ATIVIDADES_PY);
    }
    json emite(const std::string& requisicao) {
        std::string entrada = requisicao;
        char* r = KovrenaFramework_Emitir(&entrada[0], nullptr);
        EXPECT_TRUE(r && json::accept(r)) << (r ? r : "NULL");
        return r && json::accept(r) ? json::parse(r) : json();
    }
    // Pending documents by kind, as sorted "Tipo:number" lines.
    std::string pendentes() {
        const char* r = KovrenaFramework_InformePendientes();
        if (!r || !json::accept(r)) return "informe ilegivel";
        const json informe = json::parse(r);
        std::vector<std::string> linhas;
        for (const json& i : informe["Pendentes"]["Listado"])
            linhas.push_back(i.value("Tipo", "") + ":" + i.value("NumDocumentoInicial", i.value("Chave", "")) + "\n");
        std::sort(linhas.begin(), linhas.end());
        std::string lista;
        for (const std::string& l : linhas) lista += l;
        return lista;
    }
    // DEs the service received.
    size_t desRecebidos() const { return servico->cdcsRecebidos().size(); }
};

// Keys the service refuses: at the login before the first DE (no token
// yet), nothing is numbered nor sent; at a send whose token it refuses,
// when the new login is refused too, or with a 403, the DE's number is
// voided (its inutilización kept to be sent) and named. The reply is
// Spanish, names the keys, the service's status and words, and is never
// contingency; with the keys fixed the next DE is approved online.
TEST_F(FalhasPY, CredencialesRechazadasSonFallaDeConfiguracion) {
    struct Caso {
        const char* nome;
        std::function<void()> prepara;   // after a DE approved with the right keys, when set
        std::string estado;              // the service's status and words as said
        std::string onde;                // where
        std::string numero;              // "" nothing numbered
        std::string pendente;            // kept afterwards
        bool recebe;                     // the stand-in reads the DE before a scripted answer
    } casos[] = {
        {"login sin token", nullptr, "HTTP 401 \"token invalido\"", "en el inicio de sesión en ", "", "", false},
        {"token revocado, login rechazado",
         [this] {
             servico->revogaTokens();
             servico->empresa(CADASTRO, "otra-clave-que-el-servicio-tiene-000", PARCEIRO_PY);
         },
         "HTTP 401 \"token invalido\"", "en el inicio de sesión en ", "2", "EventoInutilizacion:2\n", false},
        {"envío rechazado (403)",
         [this] {
             servico->enfileiraJSON("/aemisionfw.aspx",
                                    standin::Resposta(403, "{\"message\": \"clave de partner sin permiso\"}"));
         },
         "HTTP 403 \"clave de partner sin permiso\"", "en el envío a ", "2", "EventoInutilizacion:2\n", true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        TearDown();
        SetUp();
        int numeroAntes = 0;
        if (c.prepara) {
            configura(ACESSO_PY);
            json ok = emite(requisicao_de::fatura().dump());
            ASSERT_EQ(ok["Encabezado"]["CodMensaje"], "100") << ok.dump();
            numeroAntes = 1;
            c.prepara();
        } else {
            configura(CHAVE_ERRADA);
        }
        const size_t recebidosAntes = desRecebidos();
        json r = emite(requisicao_de::fatura().dump());
        const std::string texto = r["Encabezado"].value("DescMensaje", "");
        EXPECT_EQ(r["Encabezado"]["CodMensaje"], "999") << r.dump();
        EXPECT_EQ(texto.rfind("Credenciales rechazadas por el servicio Kovrena: " + c.estado + " " + c.onde +
                                  servico->url() + "/",
                              0),
                  0u)
            << texto;
        EXPECT_TRUE(contem(texto, "revise la clave de acceso y la clave de partner de la empresa " +
                                      std::string(CADASTRO) + " (KovrenaFramework_ConfigurarKovrena)"))
            << texto;
        if (c.numero.empty()) EXPECT_TRUE(contem(texto, "ningún número fue usado y nada fue enviado")) << texto;
        else EXPECT_TRUE(contem(texto, "; el número " + c.numero + " no fue usado: queda para inutilizar.")) << texto;
        EXPECT_FALSE(contem(r.dump(), "contingencia")) << r.dump();
        EXPECT_EQ(desRecebidos(), recebidosAntes + (c.recebe ? 1 : 0));
        EXPECT_EQ(pendentes(), c.pendente) << KovrenaFramework_InformePendientes() << "\n" << r.dump();
        EXPECT_EQ(linhasEmVoo(), "");

        // The keys fixed: approved online, under the next number.
        servico->empresa(CADASTRO, ACESSO_PY, PARCEIRO_PY);
        configura(ACESSO_PY);
        json depois = emite(requisicao_de::fatura().dump());
        EXPECT_EQ(depois["Encabezado"]["CodMensaje"], "100") << depois.dump();
        ASSERT_EQ(depois["ListadoDocumentos"].size(), 1u) << depois.dump();
        EXPECT_EQ(depois["ListadoDocumentos"][0].value("NumDocumento", ""),
                  std::string(7 - std::to_string(numeroAntes + (c.numero.empty() ? 1 : 2)).size(), '0') +
                      std::to_string(numeroAntes + (c.numero.empty() ? 1 : 2)))
            << depois.dump();
    }
}


// A send that fails names the address and the cause in Spanish: the DE is
// kept in contingency saying why (its number voided), an event is kept to be
// sent again saying why (an event goes to the service whatever the window).
TEST_F(FalhasPY, FallaDeEnvioDiceDireccionYCausa) {
    configura(ACESSO_PY);
    json aprovado = emite(requisicao_de::fatura().dump());
    ASSERT_EQ(aprovado["ListadoDocumentos"].size(), 1u) << aprovado.dump();
    const std::string cdc = aprovado["ListadoDocumentos"][0].value("NumCDC", "");
    const std::string fechado = "https://127.0.0.1:" + std::to_string(portaFechada()) + "/aemisionfw.aspx";
    const std::string errado = servico->url() + "/camino-errado.aspx";
    const std::string cancelacion = "{\"CodTipoEvento\":1,\"NumVersion\":150,\"DatosEventoEspecifico\":{"
                                    "\"EventoCancelacion\":{\"NumCDC\":\"" + cdc +
                                    "\",\"DescMotivoCancelacion\":\"Venta anulada.\"}}}";
    struct Caso {
        const char* nome;
        const char* chave;
        std::string endereco;
        std::string entrada;
        std::string inicio;   // the document's DescRetorno starts so
        std::string causa;    // and holds this
        std::string pendentes;
    } casos[] = {
        {"DE, puerto cerrado", "URLEmisionFW", fechado, requisicao_de::fatura().dump(),
         "Documento emitido en contingencia porque el servicio no respondió (Error de comunicación: " + fechado + " (",
         "no se pudo conectar con el servidor 127.0.0.1:", "DE:\nEventoInutilizacion:2\n"},
        {"cancelación, camino errado", "URLEvento", errado, cancelacion,
         "Pendiente: no se leyó la respuesta del servicio (Error de comunicación: " + errado + " (HTTP 404",
         "respuesta vacía", "DE:\nEventoCancelacion:" + cdc + "\nEventoInutilizacion:2\n"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        define(c.chave, c.endereco);
        json r = emite(c.entrada);
        ASSERT_EQ(r["ListadoDocumentos"].size(), 1u) << r.dump();
        const std::string dito = r["ListadoDocumentos"][0]["RetornosKovrena"][0].value("DescRetorno", "");
        EXPECT_EQ(r["ListadoDocumentos"][0]["RetornosKovrena"][0].value("CodRetorno", ""), "108") << r.dump();
        EXPECT_EQ(dito.rfind(c.inicio, 0), 0u) << dito;
        EXPECT_TRUE(contem(dito, c.causa)) << dito;
        std::string p = pendentes();
        // The DE's CDC is its own: only its kind is compared.
        if (p.compare(0, 3, "DE:") == 0) p = "DE:" + p.substr(p.find('\n'));
        EXPECT_EQ(p, c.pendentes);
    }
}

// A stored DE (kept in contingency) whose resend meets keys the service
// refuses (its token and the new login refused) stays stored with its
// voiding event, not filed as an error: the reply names the keys, and once
// they are fixed the next pass delivers both.
TEST_F(FalhasPY, ReenvioConCredencialesRechazadasMantieneLoGuardado) {
    configura(ACESSO_PY);
    json primeiro = emite(requisicao_de::fatura().dump());
    ASSERT_EQ(primeiro["Encabezado"]["CodMensaje"], "100") << primeiro.dump();
    define("URLEmisionFW", "https://127.0.0.1:" + std::to_string(portaFechada()) + "/aemisionfw.aspx");
    json guardado = emite(requisicao_de::fatura().dump());
    ASSERT_EQ(guardado["ListadoDocumentos"][0]["RetornosKovrena"][0].value("CodRetorno", ""), "108") << guardado.dump();
    const std::string cdc = guardado["ListadoDocumentos"][0].value("NumCDC", "");
    const std::string antes = pendentes();
    ASSERT_EQ(antes, "DE:" + cdc + "\nEventoInutilizacion:2\n");

    define("URLEmisionFW", servico->url() + "/aemisionfw.aspx");
    servico->revogaTokens();
    servico->empresa(CADASTRO, "otra-clave-que-el-servicio-tiene-000", PARCEIRO_PY);
    const std::string r = KovrenaFramework_EnviarDocumentosPendientesCantidad(0);
    EXPECT_TRUE(contem(r, "Credenciales rechazadas por el servicio Kovrena: HTTP 401")) << r;
    EXPECT_EQ(pendentes(), antes);
    EXPECT_EQ(KovrenaFramework_QuantidadeDocumentosPendentesErro(), 0);
    EXPECT_EQ(linhasEmVoo(), "");

    servico->empresa(CADASTRO, ACESSO_PY, PARCEIRO_PY);
    servico->processaEventos(true);
    KovrenaFramework_EnviarDocumentosPendientesCantidad(0);
    EXPECT_EQ(pendentes(), "");
    EXPECT_EQ(KovrenaFramework_QuantidadeDocumentosPendentesErro(), 0);
}

}  // namespace
