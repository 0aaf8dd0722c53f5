#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KovrenaFramework.h"
#include "comando_duble.h"
#include "dispositivo/dispositivo_fiscal.h"
#include "transmission/teste_dispositivo.h"
#include "config/estado.h"
#include "foundation/digitos.h"
#include "foundation/log.h"
#include "service/gerenciamento.h"
#include "service/servidor_generico.h"
#include "loopback.h"
#include "teste_servico.h"

namespace {


void enviaTudo(int fd, const std::string& s) {
    size_t feito = 0;
    for (int i = 0; i < 100000 && feito < s.size(); i++) {
        ssize_t n = send(fd, s.data() + feito, s.size() - feito, MSG_NOSIGNAL);
        if (n <= 0) break;
        feito += (size_t)n;
    }
}

// Everything until the server closes (bounded by limiteMS); *fechou tells
// whether it did close.
std::string leAteFechar(int fd, int limiteMS = 10000, bool* fechou = nullptr) {
    std::string r;
    auto inicio = std::chrono::steady_clock::now();
    if (fechou) *fechou = false;
    for (;;) {
        long passou = (long)std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - inicio).count();
        if (passou >= limiteMS) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, (int)(limiteMS - passou)) <= 0) break;
        char b[65536];
        ssize_t n = recv(fd, b, sizeof b, 0);
        if (n <= 0) {
            if (fechou) *fechou = true;
            break;
        }
        r.append(b, (size_t)n);
    }
    return r;
}

std::string pede(int porta, const std::string& pedido) {
    int fd = conectaLoopback(porta);
    if (fd < 0) return "<sem conexao>";
    enviaTudo(fd, pedido);
    std::string r = leAteFechar(fd);
    close(fd);
    return r;
}

const char* ESQUEMA =
    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
    "<xs:element name=\"comando\"><xs:complexType><xs:sequence>"
    "<xs:element name=\"identificacao\" type=\"xs:string\"/>"
    "<xs:element name=\"parametros\"><xs:complexType><xs:sequence>"
    "<xs:element name=\"parametro\" minOccurs=\"0\" maxOccurs=\"unbounded\"><xs:complexType mixed=\"true\">"
    "<xs:sequence><xs:any processContents=\"skip\" minOccurs=\"0\" maxOccurs=\"unbounded\"/></xs:sequence>"
    "<xs:attribute name=\"tipo\" type=\"xs:string\"/></xs:complexType></xs:element>"
    "</xs:sequence></xs:complexType></xs:element>"
    "</xs:sequence></xs:complexType></xs:element></xs:schema>";

std::atomic<int> chamadas{0};
int contaEProcessa(void* c, size_t t) {
    chamadas++;
    return processa_comando_callback(c, t);
}

int ocorre(const std::string& t, const std::string& s) {
    int n = 0;
    for (size_t p = t.find(s); p != std::string::npos; p = t.find(s, p + 1)) n++;
    return n;
}

// The requests a fresh host asks first, one of each kind, and the answer
// the SAT stand-in gives the sale.
const char* const PEDIDOS_HOSPEDEIRO_NOVO[] = {
    "<ping>primeiro</ping>",
    "<log/>",
    "<enviar_sat><venda><codAtivacao>123456789</codAtivacao><dados>PENGZT48L0NGZT4=</dados></venda></enviar_sat>",
    "<configura><LOG_NIVEL>5</LOG_NIVEL></configura>",
    "<ping>sem fim",
    "<enviar_sat><venda><codAtivacao>123456789</codAtivacao><dados>PENGZT4yPC9DRmU+</dados></venda></enviar_sat>",
};
// An issued coupon: a sale answered 06000 without a readable CF-e is an
// unknown outcome, not an answer to hand over. Made where it is used: the
// host below runs as a constructor, before this file's statics are built.
static std::string vendaSAT() {
    return teste_dispositivo::resposta("06000", "0000", "Emitido com sucesso");
}

// Started as a program of its own by ServidorComando.HospedeiroNovo: a host
// whose stdout and stderr are files loads the library (its settings, written
// beforehand, open the command port), asks the port each request above
// before anything else happened in the process, writes the replies to a
// file and ends.
__attribute__((constructor)) void hospedeiroPortaNova() {
    const char* caminho = getenv("KOVRENA_TESTE_PORTA_NOVA");
    if (!caminho) return;
    const int porta = atoi(getenv("KOVRENA_TESTE_PORTA_NOVA_NUMERO"));
    const char* arquivo = getenv("KOVRENA_TESTE_PORTA_NOVA_RESPOSTAS");
    void* sat = dlopen(standin::caminhoSAT(), RTLD_NOW | RTLD_LOCAL);
    auto roteiro = sat ? (void (*)(const char*))dlsym(sat, "dispositivo_roteiro") : nullptr;
    if (!roteiro) _exit(2);
    roteiro(vendaSAT().c_str());
    // The second sale: issued, its answer lost, and the device silent when
    // asked about the session.
    auto entrega = (void (*)(const char*, int))dlsym(sat, "dispositivo_roteiro_entrega");
    auto consultasNulas = (void (*)(int))dlsym(sat, "dispositivo_consultas_nulas");
    if (!entrega || !consultasNulas) _exit(2);
    entrega(vendaSAT().c_str(), 1);
    consultasNulas(8);
    void* h = dlopen(caminho, RTLD_NOW | RTLD_LOCAL);
    if (!h) _exit(3);
    auto dados = (decltype(&KovrenaFramework_ConfiguraDados))dlsym(h, "KovrenaFramework_ConfiguraDados");
    if (!dados || dados("x") != 1) _exit(4);
    std::string respostas;
    for (const char* pedido : PEDIDOS_HOSPEDEIRO_NOVO) {
        int fd = -1;
        for (int i = 0; i < 500 && fd < 0; i++) {
            fd = conectaLoopback(porta);
            if (fd < 0) usleep(10000);
        }
        if (fd < 0) _exit(5);
        enviaTudo(fd, std::string(pedido) + '\0');
        respostas += leAteFechar(fd) + "\n=====\n";
        close(fd);
    }
    FILE* f = fopen(arquivo, "wb");
    if (!f) _exit(6);
    fwrite(respostas.data(), 1, respostas.size(), f);
    fclose(f);
    exit(0);
}

}  // namespace

// A command server on a free loopback port, in a working directory of its
// own (the schema is read relative to it).
class ServidorComando : public TesteServico {
protected:
    void SetUp() override {
        TesteServico::SetUp();
        duble.reset(new EnvioDuble());
        duble->paisCorrente = 1;
        char* cwd = getcwd(nullptr, 0);
        anterior = cwd ? cwd : "/";
        free(cwd);
        ASSERT_EQ(chdir(raiz.c_str()), 0);
        chamadas = 0;
        Logger.inicia();
    }
    void TearDown() override {
        servidor.reset();
        if (chdir(anterior.c_str()) != 0) ADD_FAILURE() << "chdir";
        duble.reset();
        TesteServico::TearDown();
    }
    int inicia(LimitesServidor limites = LimitesServidor()) {
        servidor.reset(new ServidorGenerico(0, 10, contaEProcessa));
        servidor->limites = limites;
        servidor->inicia();
        return servidor->portaEscuta();
    }
    void comEsquema() {
        mkdir((raiz + "xsd").c_str(), 0700);
        escreverArquivo(raiz + "xsd/comando_base.xsd", ESQUEMA);
    }
    bool aguardaVivas(int n) {
        for (int i = 0; i < 500; i++) {
            if (servidor->conexoesVivas() == n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::unique_ptr<EnvioDuble> duble;
    std::unique_ptr<ServidorGenerico> servidor;
    std::string anterior;
};

TEST_F(ServidorComando, PingComESemNul) {
    int porta = inicia();
    ASSERT_GT(porta, 0);
    std::string r = pede(porta, std::string("<ping>x</ping>") + '\0');
    EXPECT_NE(r.find("PING! x"), std::string::npos) << r;
    EXPECT_EQ(r.find('\0'), std::string::npos);   // no terminator on the reply
    // Without NUL the pause ends the request.
    r = pede(porta, "<ping>y</ping>");
    EXPECT_NE(r.find("PING! y"), std::string::npos) << r;
    EXPECT_EQ(chamadas.load(), 2);
}

TEST_F(ServidorComando, RequisicaoDe2MiBChegaInteira) {
    int porta = inicia();
    std::string corpo(2 * 1024 * 1024, 'a');
    std::string r = pede(porta, "<ping>" + corpo + "</ping>" + '\0');
    EXPECT_NE(r.find("PING! " + corpo), std::string::npos) << r.size();
}

TEST_F(ServidorComando, RequisicaoEstruturadaEComandoDesconhecido) {
    comEsquema();
    int porta = inicia();
    std::string r = pede(porta,
                         std::string("<comando><identificacao>ping</identificacao><parametros>"
                                     "<parametro tipo=\"t\"><ping>um</ping></parametro>"
                                     "<parametro><ping>dois</ping></parametro></parametros></comando>") + '\0');
    EXPECT_NE(r.find("PING! um"), std::string::npos) << r;
    EXPECT_NE(r.find("PING! dois"), std::string::npos) << r;

    r = pede(porta, std::string("<comando><identificacao>nada</identificacao><parametros/></comando>") + '\0');
    // An unknown name runs nothing and is not reported as a success.
    EXPECT_NE(r.find("comando invalido"), std::string::npos) << r;
    EXPECT_EQ(ocorre(r, "PING!"), 0);
}

// Before any emission (no country known yet) every request is answered in
// the shape of the configured company's country, Brazil's when none is; a
// request that is not XML gets code 1 and its cause; the port's emissions
// run the due company and certificate queries first, as the host's do.
TEST_F(ServidorComando, ProcessoSemEmissaoRespondeCadaPedido) {
    duble->paisCorrente = 0;
    duble->paisLote = 0;
    int porta = inicia();
    ASSERT_GT(porta, 0);
    std::string r = pede(porta, std::string("<ping>x</ping>") + '\0');
    EXPECT_EQ(r, "<MensagemItem><Codigo>00</Codigo><Descricao>sucesso</Descricao><Documentos><DocumentosItem>"
                 "<Documento>&lt;codigo&gt;PING! x&lt;/codigo&gt;</Documento></DocumentosItem></Documentos>"
                 "</MensagemItem>");
    r = pede(porta, std::string("<log/>") + '\0');
    EXPECT_NE(r.find("<Codigo>00</Codigo><Descricao>sucesso - o log fica apenas nos arquivos diarios"),
              std::string::npos) << r;
    r = pede(porta, std::string("<configura><LOG_NIVEL>5</LOG_NIVEL></configura>") + '\0');
    EXPECT_NE(r.find("<Codigo>01</Codigo><Descricao>configura: nenhuma configuracao foi aplicada"), std::string::npos)
        << r;
    r = pede(porta, std::string("<ping>sem fim") + '\0');
    EXPECT_NE(r.find("<Codigo>01</Codigo><Descricao>requisicao nao e um XML bem formado (linha 1: "), std::string::npos)
        << r;
    // An emission whose batch had no company.
    EXPECT_EQ(duble->consultas.load(), 0);
    r = pede(porta, std::string("<DadosItem><Documento><NFe/></Documento></DadosItem>") + '\0');
    EXPECT_NE(r.find("<Codigo>999</Codigo>"), std::string::npos) << r;
    EXPECT_EQ(duble->consultas.load(), 1);
    EXPECT_EQ(duble->chamadas, 1);

    // A Paraguayan host's settings: the Paraguayan shape.
    geral.config.GravaParametro("RUC", "80012345");
    r = pede(porta, std::string("<ping>x</ping>") + '\0');
    EXPECT_EQ(r, "{\"Encabezado\": {\"CodMensaje\" : \"0\", \"DescMensaje\" : \"éxito\"}}");
    r = pede(porta, "nada disso");
    EXPECT_EQ(r.rfind("{\"Encabezado\": {\"CodMensaje\" : \"1\", \"DescMensaje\" : \"requisicao nao e um XML", 0), 0u)
        << r;
    geral.config.GravaParametro("RUC", "NULL");
}

TEST_F(ServidorComando, PedidosRuinsFechadosSemExecutar) {
    LimitesServidor l;
    l.tamanhoMaximo = 64 * 1024;
    l.esperaPrimeiroByteMS = 300;
    l.esperaRequisicaoMS = 800;
    int porta = inicia(l);
    struct Caso {
        const char* nome;
        std::string pedido;
        bool gotejando;
        const char* causa;   // a complete request that is not XML is answered; nullptr: closed
    } casos[] = {
        {"nao e XML", std::string("isto nao e xml") + '\0', false, "requisicao nao e um XML bem formado"},
        {"DOCTYPE", std::string("<!DOCTYPE ping [<!ENTITY e \"x\">]><ping>&e;</ping>") + '\0', false,
         "requisicao recusada: XML com DOCTYPE"},
        {"grande demais", "<ping>" + std::string(l.tamanhoMaximo + 10, 'a') + "</ping>", false, nullptr},
        {"mudo", "", false, nullptr},
        {"gotejando", "<ping>abcdefghijklmnopqrstuvwxyz</ping>", true, nullptr},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        int fd = conectaLoopback(porta);
        ASSERT_GE(fd, 0);
        if (c.gotejando) {
            // A byte every 150 ms: never a pause, never an end.
            for (size_t i = 0; i < c.pedido.size(); i++) {
                if (send(fd, &c.pedido[i], 1, MSG_NOSIGNAL) != 1) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            }
        } else {
            enviaTudo(fd, c.pedido);
        }
        bool fechou = false;
        std::string r = leAteFechar(fd, 10000, &fechou);
        EXPECT_TRUE(fechou);
        if (c.causa)
            EXPECT_NE(r.find(std::string("<Codigo>01</Codigo><Descricao>") + c.causa), std::string::npos) << r;
        else
            EXPECT_EQ(r, "");
        close(fd);
    }
    EXPECT_EQ(chamadas.load(), 2);   // the two XML-looking ones reached the handler, which refused them
    std::string log = logs(app) + logs(base);
    EXPECT_NE(log.find("requisicao excede o tamanho maximo"), std::string::npos);
    EXPECT_NE(log.find("tempo esgotado aguardando o primeiro byte"), std::string::npos);
    EXPECT_NE(log.find("tempo esgotado aguardando a requisicao"), std::string::npos);
    EXPECT_NE(log.find("ThreadCliente : Erro nos dados recebidos"), std::string::npos);
}

TEST_F(ServidorComando, ClienteMudoNaoBloqueiaOSeguinte) {
    int porta = inicia();
    int mudo = conectaLoopback(porta);
    ASSERT_GE(mudo, 0);
    ASSERT_TRUE(aguardaVivas(1));
    std::string r = pede(porta, std::string("<ping>2</ping>") + '\0');
    EXPECT_NE(r.find("PING! 2"), std::string::npos);
    close(mudo);
}

TEST_F(ServidorComando, NonaConexaoAguardaVaga) {
    // Silent clients that never give their slot away.
    LimitesServidor l;
    l.idadeMinimaCessaoMS = 600000;
    int porta = inicia(l);
    std::vector<int> mudos;
    for (int i = 0; i < CONEXOES_MAXIMAS; i++) {
        mudos.push_back(conectaLoopback(porta));
        ASSERT_GE(mudos.back(), 0);
    }
    ASSERT_TRUE(aguardaVivas(CONEXOES_MAXIMAS));
    int nona = conectaLoopback(porta);   // sits in the backlog
    ASSERT_GE(nona, 0);
    enviaTudo(nona, std::string("<ping>9</ping>") + '\0');
    bool fechou = false;
    EXPECT_EQ(leAteFechar(nona, 400, &fechou), "");
    EXPECT_FALSE(fechou);
    EXPECT_EQ(servidor->conexoesVivas(), CONEXOES_MAXIMAS);
    close(mudos[0]);
    std::string r = leAteFechar(nona);
    EXPECT_NE(r.find("PING! 9"), std::string::npos);
    close(nona);
    for (size_t i = 1; i < mudos.size(); i++) close(mudos[i]);
}

TEST_F(ServidorComando, ParaComClienteConectadoEncerraTudo) {
    int porta = inicia();
    int fd = conectaLoopback(porta);
    ASSERT_GE(fd, 0);
    enviaTudo(fd, "<ping>");   // half a request
    ASSERT_TRUE(aguardaVivas(1));
    servidor->para();
    EXPECT_FALSE(servidor->escutando());
    EXPECT_EQ(servidor->conexoesVivas(), 0);
    bool fechou = false;
    leAteFechar(fd, 3000, &fechou);
    EXPECT_TRUE(fechou);
    close(fd);
    EXPECT_LT(conectaLoopback(porta), 0);
}

TEST_F(ServidorComando, PortaOcupadaDeixaSemServidor) {
    int porta = inicia();
    std::unique_ptr<ServidorGenerico> outro(new ServidorGenerico((unsigned)porta, 10, contaEProcessa));
    outro->inicia();
    EXPECT_FALSE(outro->escutando());
    EXPECT_NE(pede(porta, std::string("<ping/>") + '\0').find("PING!"), std::string::npos);
}

// Start-up opens the port from "PORTA_GERENTE"; a restart keeps the same one.
TEST_F(ServidorComando, PartidaAbreAPortaEReinicioMantem) {
    int porta;
    {
        ServidorGenerico livre(0, 1, contaEProcessa);
        livre.inicia();
        porta = livre.portaEscuta();
    }
    ASSERT_GT(porta, 0);
    iniciaGerenciamentoDocumentos(nullptr, nullptr);
    geral.config.GravaParametro("PORTA_GERENTE", std::to_string(porta).c_str());
    geral.config.GravaParametro("ENDERECO_GERENTE", "nao-e-ip");
    finalizaGerenciamentoDocumentos();
    iniciaGerenciamentoDocumentos(nullptr, nullptr);
    ServidorGenerico* s = servidorGerenteDocumentos();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->portaEscuta(), porta);
    EXPECT_NE(pede(porta, std::string("<ping>p</ping>") + '\0').find("PING! p"), std::string::npos);
    finalizaGerenciamentoDocumentos();
    iniciaGerenciamentoDocumentos(nullptr, nullptr);
    EXPECT_EQ(servidorGerenteDocumentos(), s);
    EXPECT_TRUE(s->escutando());
    std::string log = logs(app) + logs(base);
    EXPECT_EQ(ocorre(log, "Iniciando servidor de documentos TCP porta:" + std::to_string(porta)), 1);
    EXPECT_NE(log.find("ENDERECO_GERENTE invalido"), std::string::npos);
    paraServidorGerenteDocumentos();
    EXPECT_EQ(servidorGerenteDocumentos(), nullptr);
}

// A fresh host process, its stdout and stderr captured: the command port
// answers its very first requests (ping, log, a SAT sale, configura, and a
// request that is not XML, a sale of unknown outcome), each in the Brazilian shape as no company says
// otherwise, and the library writes nothing on the host's stdout or stderr.
TEST_F(ServidorComando, HospedeiroNovoOuveCadaPedidoESaidaLimpa) {
    int porta;
    {
        EscutaLoopback livre;
        porta = livre.porta;
    }
    geral.config.GravaParametro("PORTA_GERENTE", std::to_string(porta).c_str());
    geral.config.GravaParametro("DLLSAT", standin::caminhoSAT());
    const std::string saida = raiz + "hospedeiro.stdout", erros = raiz + "hospedeiro.stderr";
    const std::string respostas = raiz + "respostas.txt";
    pid_t pid = iniciaComoHospedeiro(erros, {"KOVRENA_TESTE_DIRETORIO_APP=" + app,
                                             "KOVRENA_TESTE_PORTA_NOVA=" + copiaBibliotecaTeste(raiz),
                                             "KOVRENA_TESTE_PORTA_NOVA_NUMERO=" + std::to_string(porta),
                                             "KOVRENA_TESTE_PORTA_NOVA_RESPOSTAS=" + respostas},
                                     saida);
    int estado = esperaHospedeiro(pid);
    geral.config.GravaParametro("PORTA_GERENTE", "NULL");
    ASSERT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << estado << "\n" << lerArquivo(erros);
    EXPECT_EQ(lerArquivo(saida), "");
    EXPECT_EQ(lerArquivo(erros), "");

    std::vector<std::string> r;
    std::string todas = lerArquivo(respostas);
    for (size_t i = 0, f; (f = todas.find("\n=====\n", i)) != std::string::npos; i = f + 7) r.push_back(todas.substr(i, f - i));
    ASSERT_EQ(r.size(), sizeof PEDIDOS_HOSPEDEIRO_NOVO / sizeof PEDIDOS_HOSPEDEIRO_NOVO[0]) << todas;
    EXPECT_NE(r[0].find("<Codigo>00</Codigo><Descricao>sucesso</Descricao><Documentos><DocumentosItem><Documento>"
                        "&lt;codigo&gt;PING! primeiro&lt;/codigo&gt;</Documento>"),
              std::string::npos) << r[0];
    EXPECT_NE(r[1].find("<Codigo>00</Codigo>"), std::string::npos) << r[1];
    // The device answered the sale: the client hears that answer.
    EXPECT_NE(r[2].find("<Codigo>00</Codigo>"), std::string::npos) << r[2];
    EXPECT_NE(r[2].find("Emitido com sucesso"), std::string::npos) << r[2];
    EXPECT_NE(r[3].find("<Codigo>01</Codigo><Descricao>configura: nenhuma configuracao foi aplicada"),
              std::string::npos) << r[3];
    EXPECT_NE(r[4].find("<Codigo>01</Codigo><Descricao>requisicao nao e um XML bem formado"), std::string::npos)
        << r[4];
    // A sale of unknown outcome is said to be one, never "comando invalido".
    EXPECT_NE(r[5].find("<Descricao>enviar_sat: Situacao da venda desconhecida"), std::string::npos) << r[5];
}

// A "uf" request writes its text owner-only in the base folder, through no
// link: links named configura.xml in the working folder and in the base
// folder leave their targets as they were, and the reply carries the text
// without its CSC, as every reply leaves secrets out.
TEST_F(ServidorComando, UfGravaSoNaPastaBaseSemSeguirLigacao) {
    const std::string vitimaTrabalho = raiz + "vitima_trabalho", vitimaBase = raiz + "vitima_base";
    escreverArquivo(vitimaTrabalho, "intacta");
    escreverArquivo(vitimaBase, "intacta");
    ASSERT_EQ(symlink(vitimaTrabalho.c_str(), (raiz + "configura.xml").c_str()), 0);
    ASSERT_EQ(symlink(vitimaBase.c_str(), (base + "configura.xml").c_str()), 0);
    int porta = inicia();
    const std::string pedido = "<configura_uf><cUF>35</cUF><CSC>segredo</CSC></configura_uf>";
    std::string r = pede(porta, pedido + '\0');
    EXPECT_NE(r.find("<Codigo>00</Codigo>"), std::string::npos) << r;
    EXPECT_NE(r.find("&lt;configura_uf&gt;&lt;cUF&gt;35&lt;/cUF&gt;&lt;/configura_uf&gt;"), std::string::npos) << r;
    EXPECT_EQ(r.find("segredo"), std::string::npos) << r;
    EXPECT_EQ(lerArquivo(vitimaTrabalho), "intacta");
    EXPECT_EQ(lerArquivo(vitimaBase), "intacta");
    struct stat st;
    ASSERT_EQ(lstat((base + "configura.xml").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(lstat((raiz + "configura.xml").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(lerArquivo(base + "configura.xml"), pedido);
}

// Attributes on one element are bounded before the request is parsed:
// libxml2 compares each with every other. Only attributes of one start tag
// count; '=' in values, comments or CDATA does not.
TEST_F(ServidorComando, AtributosDemaisRecusadosComACausa) {
    auto atributos = [](size_t n) {
        std::string t;
        for (size_t i = 0; i < n; i++) t += " a" + std::to_string(i) + "=\"\"";
        return t;
    };
    struct Caso {
        const char* nome;
        std::string pedido;
        bool recusado;
    } casos[] = {
        {"256 atributos", "<ping" + atributos(256) + ">x</ping>", false},
        {"257 atributos", "<ping" + atributos(257) + ">x</ping>", true},
        {"40 mil atributos", "<ping" + atributos(40000) + ">x</ping>", true},
        {"257 num filho", "<ping><a" + atributos(257) + "/>x</ping>", true},
        {"sinais de igual em valor, comentario e CDATA",
         "<ping a=\"" + std::string(1000, '=') + "\"><!--" + std::string(1000, '=') + "--><![CDATA[" +
             std::string(1000, '=') + "]]>x</ping>",
         false},
    };
    int porta = inicia();
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        std::string r = pede(porta, c.pedido + '\0');
        if (c.recusado) {
            EXPECT_NE(r.find("<Codigo>01</Codigo><Descricao>requisicao recusada: um elemento traz mais de 256 "
                             "atributos</Descricao>"),
                      std::string::npos)
                << r.substr(0, 300);
            EXPECT_EQ(r.find("PING!"), std::string::npos);
        } else {
            EXPECT_NE(r.find("<Codigo>00</Codigo>"), std::string::npos) << r.substr(0, 300);
            EXPECT_NE(r.find("PING! "), std::string::npos) << r.substr(0, 300);
        }
    }
}

// Clients that send a byte now and then, never ending their request, hold
// every slot: a client waiting for one takes the slot of the request that
// has been arriving longest, and is answered.
TEST_F(ServidorComando, ClientesLentosNaoSeguramTodasAsVagas) {
    LimitesServidor l;
    l.conexoesMaximas = 3;
    l.idadeMinimaCessaoMS = 300;
    int porta = inicia(l);
    std::atomic<bool> fim{false};
    std::vector<std::thread> lentos;
    for (int i = 0; i < l.conexoesMaximas; i++) {
        int fd = conectaLoopback(porta);
        ASSERT_GE(fd, 0);
        lentos.emplace_back([fd, &fim] {
            const char* pedido = "<ping>devagar";
            for (size_t j = 0; !fim.load(); j++) {
                if (send(fd, pedido + j % 13, 1, MSG_NOSIGNAL) != 1) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            close(fd);
        });
    }
    ASSERT_TRUE(aguardaVivas(l.conexoesMaximas));
    std::string r = pede(porta, std::string("<ping>pontual</ping>") + '\0');
    fim = true;
    for (auto& t : lentos) t.join();
    EXPECT_NE(r.find("PING! pontual"), std::string::npos) << r;
    Logger.sincroniza();
    EXPECT_NE((logs(app) + logs(base)).find("vaga cedida a um novo cliente"), std::string::npos);
}

// Listening beyond loopback is said at start, as an error: the port has no
// authentication. The address here is one no interface holds, so nothing
// listens.
TEST_F(ServidorComando, EnderecoAlemDoLoopbackAvisaNoLog) {
    int porta;
    {
        EscutaLoopback livre;
        porta = livre.porta;
    }
    for (const char* endereco : {"127.0.0.1", "192.0.2.1"}) {
        SCOPED_TRACE(endereco);
        paraServidorGerenteDocumentos();
        geral.config.GravaParametro("PORTA_GERENTE", std::to_string(porta).c_str());
        geral.config.GravaParametro("ENDERECO_GERENTE", endereco);
        iniciaServidorGerenteDocumentos();
        Logger.sincroniza();
        const bool avisou = (logs(app) + logs(base)).find("porta de comandos ouvindo em 192.0.2.1, alem do loopback") !=
                            std::string::npos;
        EXPECT_EQ(avisou, std::string(endereco) != "127.0.0.1");
    }
    paraServidorGerenteDocumentos();
    geral.config.GravaParametro("PORTA_GERENTE", "NULL");
    geral.config.GravaParametro("ENDERECO_GERENTE", "NULL");
}
