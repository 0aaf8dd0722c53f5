// What leaves the process in a reply: a service answer that carries the
// company's certificate, its password, CSC, CSRT, keys or a token reaches
// the host or a command-port client without them, whatever road the
// document took; the library's own company query still stores them.
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KovrenaFramework.h"
#include "config/config_empresa.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/criptografia.h"
#include "foundation/texto.h"
#include "loopback.h"
#include "service/execucao_comando.h"
#include "service/gerente_documentos.h"
#include "service/servidor_generico.h"
#include "servico_nuvem.h"
#include "teste_servico.h"
#include "transmission/envia_http_new.h"

using standin::Resposta;
using standin::RespostaSoap;
using standin::reciboConsulta;
using standin::respostaDadosPY;

namespace {

const char* const CNPJ = "11222333000181";
const char* const ACESSO = "acesso-da-empresa-0123456789";
const char* const PARCEIRO = "parceiro-da-empresa-0123456789";
const char* const RUC = "80012345";
const char* const CADASTRO_PY = "80012345-0000000007";
const char* const TOKEN_PY = "token-guardado-py-0123456789";
const char* const CHAVE_HEX = "000102030405060708090a0b0c0d0e0f";
// Values the service's answers carry besides the example's certificate and CSC.
const char* const CSRT = "CSRT&SEGREDO-987654";
const char* const CSC_NFCE = "CSCNFCE<SEGREDO>-55";
const char* const TOKEN_RELAYED = "token-do-servico-0123456789";
const char* const CSC_PY = "CSC-PY-SEGREDO-31415";

std::string entre(const std::string& t, const std::string& a, const std::string& b) {
    size_t i = t.find(a);
    if (i == std::string::npos) return "";
    i += a.size();
    size_t f = t.find(b, i);
    return f == std::string::npos ? "" : t.substr(i, f - i);
}

std::string b64(const std::string& v) {
    char* b = base64((const unsigned char*)v.data(), (long)v.size());
    std::string r = b ? b : "";
    free(b);
    return r;
}

// Everything until the port closes the connection.
std::string leAteFechar(int fd) {
    std::string r;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // A bound only so that a broken server fails the test instead of hanging it.
        if (poll(&p, 1, 60000) <= 0) break;
        char b[65536];
        ssize_t n = recv(fd, b, sizeof b, 0);
        if (n <= 0) break;
        r.append(b, (size_t)n);
    }
    return r;
}

class RespostasSemSegredos : public TesteServico {
protected:
    void SetUp() override {
        TesteServico::SetUp();
        setenv("KOVRENA_CHAVE_PROTECAO", CHAVE_HEX, 1);
        seguranca_esquece_segredos();
        servico.reset(new standin::ServicoNuvem(raiz));
        ASSERT_TRUE(servico->ativo()) << servico->erro();
        servico->empresa(CNPJ, ACESSO, PARCEIRO);
        esqueceEmpresas();
        ConfigEmpresaDB banco;
        ASSERT_TRUE(banco.InsereEmpresa(2, CNPJ, CNPJ, "", "", ACESSO, PARCEIRO));
        Empresa* e = banco.BuscaEmpresa(CNPJ, 2);
        ASSERT_NE(e, nullptr);
        e->UFCODIGO = 35;
        ASSERT_TRUE(banco.AtualizaDadosEmpresaBR(e));
        define("WS_ARQUIVO_CA", servico->arquivoCA());
        define("URLExecute", servico->url() + "/arecepcao.aspx");
        define("URLConsulta", servico->url() + "/aconsultadocumentos.aspx");
        define("GET_TOKEN_KOVRENA", servico->url() + "/oauth2/framework/auth");

        // The example service's answers (a real PKCS#12, its password, a
        // CSC), with more secrets beside them, as a service that relays
        // them whole would send.
        std::string certificado, empresa;
        ASSERT_TRUE(standin::respostasDeExemplo(KOVRENA_EXEMPLOS, &certificado, &empresa));
        pfx = entre(empresa, "<ArquivoPFX>", "</ArquivoPFX>");
        senha = entre(empresa, "<Senha>", "</Senha>");
        csc = entre(empresa, "<CscSEFAZ>", "</CscSEFAZ>");
        ASSERT_GT(pfx.size(), 1000u);
        ASSERT_FALSE(senha.empty());
        ASSERT_FALSE(csc.empty());
        const std::string extras =
            "<ResponsavelTecnico><CNPJ>16716114000172</CNPJ><IdCSRT>01</IdCSRT><CSRT>" + textoParaXML(CSRT) +
            "</CSRT></ResponsavelTecnico><CSCNFCe>" + textoParaXML(CSC_NFCE) + "</CSCNFCe><chaveAcesso>" + ACESSO +
            "</chaveAcesso><ChaveParceiro>" + PARCEIRO + "</ChaveParceiro><token>" + TOKEN_RELAYED + "</token>";
        const std::string certificadoInteiro = "<Certificado><ArquivoPFX>" + pfx + "</ArquivoPFX><Senha>" + senha +
                                               "</Senha></Certificado><CscSEFAZ>" + csc + "</CscSEFAZ>";
        auto junta = [&](const std::string& recibo, const std::string& mais) {
            return recibo.substr(0, recibo.rfind("</Documento>")) + mais + "</Documento>";
        };
        respostaEmpresa = junta(empresa, extras);
        respostaCertificado = junta(certificado, certificadoInteiro + extras);
        reciboEvento = "<Documento><DocModelo>NFCe</DocModelo><Situacao><SitCodigo>135</SitCodigo><SitDescricao>"
                       "Descartado</SitDescricao></Situacao>" + certificadoInteiro + extras + "</Documento>";
        servico->manipulaSoap([this](const standin::EnvioSoap& envio) {
            if (envio.documento.find("<ConsultaEmpresa") != std::string::npos)
                return RespostaSoap::codigo(100, "Consulta realizada", {respostaEmpresa});
            if (envio.documento.find("<Consulta>") != std::string::npos)
                return RespostaSoap::codigo(100, "Consulta realizada", {respostaCertificado});
            return RespostaSoap::codigo(135, "Evento registrado", {reciboEvento});
        });
    }
    void TearDown() override {
        servidor.reset();
        TesteServico::TearDown();
        EnviaHTTPNew::setArquivoCAPadrao(nullptr);
        esqueceEmpresas();
        servico.reset();
        unsetenv("KOVRENA_CHAVE_PROTECAO");
        seguranca_esquece_segredos();
    }
    void define(const std::string& chave, const std::string& valor) {
        geral.config.GravaParametro(chave.c_str(), valor.c_str());
    }
    int iniciaPorta() {
        servidor.reset(new ServidorGenerico(0, 10, processa_comando_callback));
        servidor->inicia();
        return servidor->portaEscuta();
    }
    std::string pedePorta(int porta, const std::string& pedido) {
        int fd = conectaLoopback(porta);
        if (fd < 0) return "<sem conexao>";
        std::string t = pedido + '\0';
        size_t feito = 0;
        while (feito < t.size()) {
            ssize_t n = send(fd, t.data() + feito, t.size() - feito, MSG_NOSIGNAL);
            if (n <= 0) break;
            feito += (size_t)n;
        }
        std::string r = leAteFechar(fd);
        close(fd);
        return r;
    }
    std::string consultaEmpresa() const {
        return std::string("<ConsultaEmpresa><CNPJ>") + CNPJ + "</CNPJ><tpAmb>2</tpAmb></ConsultaEmpresa>";
    }
    std::string consultaCertificado() const {
        return std::string("<Consulta><ModeloDocumento>NFCe</ModeloDocumento><Versao>4.00</Versao><tpAmb>2</tpAmb>"
                           "<CnpjEmissor>") +
               CNPJ + "</CnpjEmissor><NumeroInicial>0</NumeroInicial><NumeroFinal>0</NumeroFinal></Consulta>";
    }
    std::string descarte() const {
        return std::string("<DescartarDocumento><CNPJ_emit>") + CNPJ +
               "</CNPJ_emit><tpAmb>2</tpAmb><serie>1</serie><nNF>7</nNF></DescartarDocumento>";
    }
    // Every secret the library holds or the service sent, in the forms a
    // reply could carry it: as it is, escaped once or twice, in base64, and
    // a piece of a long one.
    std::vector<std::string> formasDosSegredos() const {
        std::vector<std::string> valores = {pfx, senha, csc, CSRT, CSC_NFCE, ACESSO, PARCEIRO, TOKEN_RELAYED, CSC_PY,
                                            TOKEN_PY};
        for (const auto& t : servico->tokens()) {
            valores.push_back(t.first);
            valores.push_back(t.second);
        }
        std::vector<std::string> r;
        for (const std::string& v : valores) {
            if (v.empty()) continue;
            r.push_back(v);
            r.push_back(textoParaXML(v));
            r.push_back(textoParaXML(textoParaXML(v)));
            r.push_back(b64(v));
            if (v.size() > 48) r.push_back(v.substr(v.size() / 2, 24));
        }
        return r;
    }
    // Each secret form the reply holds, for the failure message.
    std::string segredosEm(const std::string& resposta) const {
        std::string achados;
        for (const std::string& f : formasDosSegredos())
            if (resposta.find(f) != std::string::npos) achados += "[" + f.substr(0, 40) + "] ";
        return achados;
    }

    std::unique_ptr<standin::ServicoNuvem> servico;
    std::unique_ptr<ServidorGenerico> servidor;
    std::string pfx, senha, csc;
    std::string respostaEmpresa, respostaCertificado, reciboEvento;
};

// An unauthenticated client of the command port asks the company query and
// the certificate query: the answers come without certificate, password,
// CSC, CSRT, keys or token; the query the library ran for itself before the
// emission stored the certificate and the CSC.
TEST_F(RespostasSemSegredos, PortaNaoEntregaCertificadoNemChaves) {
    KovrenaFramework_QuantidadeDocumentosPendentesErro();   // started
    const int porta = iniciaPorta();
    ASSERT_GT(porta, 0);
    struct {
        const char* nome;
        std::string pedido;
        const char* relatado;   // what shows the answer was relayed
    } pedidos[] = {
        {"ConsultaEmpresa", consultaEmpresa(), "UFCodigo"},
        {"Consulta do certificado", consultaCertificado(), "CertDtaVencimento"},
    };
    for (const auto& p : pedidos) {
        const std::string r = pedePorta(porta, "<DadosItem><Documento>" + p.pedido + "</Documento></DadosItem>");
        EXPECT_NE(r.find("<Codigo>100</Codigo>"), std::string::npos) << p.nome << ": " << r;
        EXPECT_NE(r.find(p.relatado), std::string::npos) << p.nome << ": " << r;
        EXPECT_NE(r.find("IdCSRT"), std::string::npos) << p.nome << ": " << r;   // a token id is no secret
        for (const std::string nome : {"ArquivoPFX", "Senha", "CscSEFAZ", "CSCNFCe", "CSRT", "chaveAcesso",
                                       "ChaveParceiro", "token"})
            EXPECT_EQ(r.find("&lt;" + nome + "&gt;"), std::string::npos) << p.nome << ": " << nome << " in " << r;
        EXPECT_EQ(segredosEm(r), "") << p.nome;
    }
    // The library's own company query, run before the port's emission,
    // had the whole answer.
    esqueceEmpresas();
    ConfigEmpresaDB banco;
    Empresa* e = banco.BuscaEmpresa(CNPJ, 2);
    ASSERT_NE(e, nullptr);
    EXPECT_STRNE(e->PKCS12_PRIV_KEY, "");
    EXPECT_EQ(std::string(e->DATA_EXPIRACAO_CERTIFICADO).size(), 14u);
    EXPECT_EQ(e->CSCSEFAZ, csc);
    EXPECT_EQ(e->RESPONSAVELTECNICO_CSRT, std::string(CSRT));
}

// Every road by which a reply relays a service answer: the emission
// exports in each reply form, the JSON one, the Paraguayan one, the resend
// exports (their outbox included) and the command port.
TEST_F(RespostasSemSegredos, NenhumCaminhoDeRespostaLevaSegredos) {
    // A Paraguayan company and its stored token, for the JSON road.
    {
        ConfigEmpresaDB banco;
        ASSERT_TRUE(banco.InsereEmpresa(2, CADASTRO_PY, "", RUC, "7", ACESSO, PARCEIRO));
    }
    define(std::string("KOVRENA_AUTH.AT") + CADASTRO_PY + "2", TOKEN_PY);
    for (const char* c : {"URLConsultarDatosEmisor", "URLConsultarDescripciones", "URLConsultaMonedas",
                          "URLConsultaPaises", "URLConsultaDepartamentos", "URLConsultaDistritos", "URLConsultaCiudades"})
        define(c, servico->url() + "/" + c);
    const std::string respostaPY =
        respostaDadosPY(100, std::string("\"Empresa\":{\"EmpIdCSC\":\"4\",\"EmpCSC\":\"") + CSC_PY +
                                 "\"},\"EmpCodEstablecimiento\":\"002\",\"token\":\"" + TOKEN_RELAYED +
                                 "\",\"accessToken\":\"" + TOKEN_PY + "\"");
    servico->http().responde("*", "/URLConsultarDatosEmisor", Resposta(200, respostaPY));
    const std::string consultaPY = std::string("{\"TipoDocumentoInterno\":\"1\",\"RUC\":\"") + RUC +
                                   "\",\"CodIntegracion\":\"7\",\"tpAmb\":\"2\"}";
    KovrenaFramework_QuantidadeDocumentosPendentesErro();   // started
    const int porta = iniciaPorta();
    ASSERT_GT(porta, 0);
    auto pendente = [&] {
        std::string nome = "descarte", dados = descarte(), parametros;
        return gerente.inserePendente(&nome[0], &dados[0], &parametros[0]) == 1;
    };
    auto texto = [](const char* t) { return std::string(t ? t : "<NULL>"); };
    auto formato = [&](const char* f) { define("RETORNO_FORMATO", f); };

    struct Caminho {
        const char* nome;
        std::function<std::string()> responde;
        const char* relatado;
    } caminhos[] = {
        {"EmiteDocumento, resposta escapada", [&] {
             formato("0");
             return texto(KovrenaFramework_EmiteDocumento(consultaEmpresa().c_str(), nullptr));
         }, "UFCodigo"},
        {"EmiteDocumento, documentos um por linha", [&] {
             formato("1");
             return texto(KovrenaFramework_EmiteDocumento(consultaEmpresa().c_str(), nullptr));
         }, "UFCodigo"},
        {"EmiteDocumento, documento sozinho", [&] {
             formato("2");
             return texto(KovrenaFramework_EmiteDocumento(consultaEmpresa().c_str(), nullptr));
         }, "UFCodigo"},
        {"EmiteDocumento, documento por extenso", [&] {
             formato("3");
             return texto(KovrenaFramework_EmiteDocumento(consultaEmpresa().c_str(), nullptr));
         }, "UFCodigo"},
        {"EmiteDocumento, consulta do certificado", [&] {
             formato("0");
             return texto(KovrenaFramework_EmiteDocumento(consultaCertificado().c_str(), nullptr));
         }, "CertDtaVencimento"},
        {"EmiteDocumento, evento", [&] {
             return texto(KovrenaFramework_EmiteDocumento(descarte().c_str(), nullptr));
         }, "Descartado"},
        {"EmiteDocumentoJSON", [&] {
             const std::string j = std::string("{\"ConsultaEmpresa\":{\"CNPJ\":\"") + CNPJ + "\",\"tpAmb\":\"2\"}}";
             return texto(KovrenaFramework_EmiteDocumentoJSON(j.c_str(), nullptr));
         }, "UFCodigo"},
        {"Emitir, consulta em XML", [&] {
             return texto(KovrenaFramework_Emitir(consultaEmpresa().c_str(), nullptr));
         }, "UFCodigo"},
        {"Emitir, consulta paraguaia", [&] {
             return texto(KovrenaFramework_Emitir(consultaPY.c_str(), nullptr));
         }, "EmpIdCSC"},
        {"EnviaDocumentosPendentesQuantidade", [&] {
             if (!pendente()) return std::string("<nao guardado>");
             return texto(KovrenaFramework_EnviaDocumentosPendentesQuantidade(5));
         }, "Descartado"},
        {"EnviarDocumentosPendientesCantidad", [&] {
             if (!pendente()) return std::string("<nao guardado>");
             return texto(KovrenaFramework_EnviarDocumentosPendientesCantidad(5));
         }, "Descartado"},
        {"porta, ConsultaEmpresa", [&] {
             return pedePorta(porta, "<DadosItem><Documento>" + consultaEmpresa() + "</Documento></DadosItem>");
         }, "UFCodigo"},
        {"porta, evento", [&] {
             return pedePorta(porta, "<DadosItem><Documento>" + descarte() + "</Documento></DadosItem>");
         }, "Descartado"},
        {"porta, consulta paraguaia", [&] {
             return pedePorta(porta, "<DadosItem><Documento>" + consultaPY + "</Documento></DadosItem>");
         }, "EmpIdCSC"},
    };
    for (const Caminho& c : caminhos) {
        const std::string r = c.responde();
        EXPECT_NE(r.find(c.relatado), std::string::npos) << c.nome << ": " << r;
        EXPECT_EQ(segredosEm(r), "") << c.nome << ": " << r.substr(0, 2000);
    }
    ASSERT_FALSE(servico->tokens().empty());   // the login's token is among the values looked for
}

}  // namespace
