// An NFC-e and an NF-e in the service's Envio layout, end to end: converted,
// built, numbered, sent to the cloud stand-in and answered; with the port
// closed, the NFC-e goes into offline contingency. The company record is
// seeded here as the cloud's company answers would leave it, but where the
// stand-in program gives those answers itself.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <fcntl.h>
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spawn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include <libxml/parser.h>

#include "KovrenaFramework.h"
#include "config/config_empresa.h"
#include "config/estado.h"
#include "documents/leitura_resposta.h"
#include "empresa_teste.h"
#include "foundation/arquivos.h"
#include "foundation/criptografia.h"
#include "foundation/datahora.h"
#include "foundation/digitos.h"
#include "foundation/documento_xml.h"
#include "foundation/fila.h"
#include "foundation/json_xml.h"
#include "foundation/log.h"
#include "hospedeiro_filho.h"
#include "impressora_simulada.h"
#include "ledger/controle_sequencial.h"
#include "ledger/controle_sequencial_db.h"
#include "ledger/gravacao_pendente.h"
#include "ledger/gravacao_pendente.h"
#include "ledger/livro_numeros.h"
#include "livro_teste.h"
#include "loopback.h"
#include "nfe/teste_nfe.h"
#include "printing/imprime_documento.h"
#include "printing/suporte_impressora.h"
#include "script_exemplo.h"
#include "disco_falho.h"
#include "segundos_curtos.h"
#include "service/gerenciamento.h"
#include "service/gerente_documentos.h"
#include "service/registro_envio.h"
#include "service/servidor_generico.h"
#include "servico_nuvem.h"
#include "teste_servico.h"
#include "transmission/envia_http_new.h"
#include "transmission/teste_dispositivo.h"
#include "transmission/venda_incerta.h"
#include "xml_expansivo.h"

using standin::RespostaSoap;

namespace {

const char* const CNPJ = "11222333000181";
const char* const ACESSO = "acesso-da-empresa-0123456789";
const char* const PARCEIRO = "parceiro-da-empresa-0123456789";
const char* const CHAVE_PROTECAO = "000102030405060708090a0b0c0d0e0f";

std::string fonte(const std::string& relativo) {
    return std::string(KOVRENA_DIR_FONTE) + "/" + relativo;
}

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

// The sample Envio of examples/, as an NFC-e or turned into an NF-e.
std::string envioExemplo(bool nfe = false) {
    std::string t = leTexto(fonte("examples/nfce_envio.xml"));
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

// The company as the cloud's certificate and company answers leave it: a
// certificate valid until 2099, the CSC, the state's addresses.
void semeiaEmpresa() {
    ConfigEmpresaDB db;
    ASSERT_TRUE(db.Inicializa());
    Empresa* e = db.BuscaEmpresa(CNPJ, 2);
    if (!e) {
        ASSERT_TRUE(db.InsereEmpresa(2, CNPJ, CNPJ, "", "", ACESSO, PARCEIRO));
        e = db.BuscaEmpresa(CNPJ, 2);
    }
    ASSERT_NE(e, nullptr);
    habilitaEmpresaBR(CNPJ);
}

// The first returned document of a reply message, and the NF-e text it
// carries in DocXMLBase64 ("" when absent).
// The reply an example program printed, without the facts it printed after.
std::string respostaImpressa(const std::string& saida) {
    const size_t i = saida.find("<MensagemItem>"), f = saida.find("</MensagemItem>");
    if (i == std::string::npos || f == std::string::npos || f < i) return "";
    return saida.substr(i, f + strlen("</MensagemItem>") - i);
}

struct Retornado {
    explicit Retornado(const std::string& resposta) {
        DocumentoXML m(resposta.c_str());
        const char* d = m.xpath("(//DocumentosItem/Documento)[1]");
        if (!d) return;
        documento = d;
        DocumentoXML doc(documento.c_str());
        const char* v = doc.xpath("//SitCodigo");
        situacao = v ? atoi(v) : -1;
        v = doc.xpath("//SitDescricao");
        descricao = v ? v : "";
        v = doc.xpath("//DocNumero");
        numero = v ? atoi(v) : -1;
        std::string b64 = (v = doc.xpath("//DocXMLBase64")) ? v : "";
        if (b64.empty()) return;
        long n = 0;
        unsigned char* x = decode_base64(&b64[0], &n);
        if (x) xml.assign((const char*)x, (size_t)n);
        free(x);
    }
    std::string documento, xml, descricao;
    int situacao = -1, numero = -1;
};

class EmissaoEnvio : public TesteServico {
protected:
    void SetUp() override {
        TesteServico::SetUp();
        setenv("KOVRENA_CHAVE_PROTECAO", CHAVE_PROTECAO, 1);
        seguranca_esquece_segredos();
        servico.reset(new standin::ServicoNuvem(raiz));
        ASSERT_TRUE(servico->ativo()) << servico->erro();
        servico->empresa(CNPJ, ACESSO, PARCEIRO);
        servico->manipulaSoap(standin::autorizaComProcessado);
        esqueceEmpresas();
    }
    void TearDown() override {
        // The print manager lives as long as the process: no printer of this
        // test reaches the next.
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
    // The command port, opened again on a free loopback port: its number, 0
    // when it did not open.
    int abrePortaGerente() {
        int porta;
        {
            EscutaLoopback livre;
            porta = livre.porta;
        }
        paraServidorGerenteDocumentos();
        define("PORTA_GERENTE", std::to_string(porta));
        iniciaServidorGerenteDocumentos();
        return servidorGerenteDocumentos() ? porta : 0;
    }
    void configuraServico(const std::string& url) {
        define("AMBIENTE", "2");
        define("WS_ARQUIVO_CA", servico->arquivoCA());
        define("URLExecute", url + "/arecepcao.aspx");
        define("URLConsulta", url + "/aconsultadocumentos.aspx");
        define("GET_TOKEN_KOVRENA", url + "/oauth2/framework/auth");
        define("TIPO_CONTINGENCIA", "1");
        std::string cnpj = CNPJ, acesso = ACESSO, parceiro = PARCEIRO;
        ASSERT_EQ(1, KovrenaFramework_ConfiguraKovrena(&cnpj[0], &acesso[0], &parceiro[0]));
    }
    std::string emite(std::string entrada) {
        char* r = KovrenaFramework_EmiteDocumento(&entrada[0], nullptr);
        return r ? r : "<NULL>";
    }
    // What reached the service apart from the library's own cloud queries,
    // which a freshly started library runs before its first emission.
    std::vector<standin::EnvioSoap> documentosEnviados() const {
        std::vector<standin::EnvioSoap> r;
        for (const auto& e : servico->enviosSoap())
            if (e.documento.find("<Consulta>") == std::string::npos &&
                e.documento.find("<ConsultaEmpresa>") == std::string::npos)
                r.push_back(e);
        return r;
    }
    // Documents kept in the pending store (not its lock files).
    std::vector<std::string> pendentes() {
        std::string pasta = expandePendentes("$BASEDIR/DocPendentes");
        std::string lista = teste_nfe::executa("find '" + pasta + "' -maxdepth 1 -type f ! -name '*.cfg' ! -name lockfile 2>/dev/null");
        std::vector<std::string> r;
        size_t i = 0;
        while (i < lista.size()) {
            size_t f = lista.find('\n', i);
            r.push_back(lerArquivo(lista.substr(i, f - i)));
            i = f == std::string::npos ? lista.size() : f + 1;
        }
        return r;
    }
    // Validates the NF-e the stand-in got, the empty signature skeleton put
    // back where the library left it out.
    void esperaValidoNoEsquema(std::string nfe, const std::string& nome) {
        std::string esquema = teste_nfe::esquemaNFe();
        ASSERT_FALSE(esquema.empty()) << "pacote oficial de esquemas ausente (o build o obtém)";
        if (nfe.find("<Signature") == std::string::npos) {
            std::string esqueleto = teste_nfe::nfce().substr(teste_nfe::nfce().find("<Signature"));
            esqueleto = esqueleto.substr(0, esqueleto.find("</NFe>"));
            nfe.insert(nfe.rfind("</NFe>"), esqueleto);
        }
        std::string arquivo = raiz + nome + ".xml";
        escreverArquivo(arquivo, nfe);
        int rc = -1;
        std::string saida = teste_nfe::executa("xmllint --noout --nonet --schema '" + esquema + "' '" + arquivo + "' 2>&1", &rc);
        EXPECT_EQ(0, rc) << saida;
    }
    // Runs the helper process with those arguments (and environment
    // entries "NOME=valor" added to this one's) to its end: its wait status.
    int auxiliar(std::vector<std::string> args, const std::vector<std::string>& variaveis = {}) {
        args.insert(args.begin(), KOVRENA_AUXILIAR_PENDENTES);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        std::vector<std::string> ambiente(variaveis);
        for (char** e = environ; *e; e++) ambiente.push_back(*e);
        std::vector<char*> envp;
        for (auto& e : ambiente) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        pid_t p = -1;
        if (posix_spawn(&p, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
        int st = 0;
        waitpid(p, &st, 0);
        return st;
    }
    // A host process (the helper) emitting entrada, killed once the stand-in
    // counted its request (noFio above 0; waited for up to 10 s).
    void mataHospedeiroComPedidoNoServico(const std::string& entrada, const std::atomic<int>& noFio) {
        std::string a0 = KOVRENA_AUXILIAR_PENDENTES, a1 = "emite", a2 = app, a3 = entrada, a4 = "1",
                    a5 = raiz + "hospedeiro.txt";
        char* argv[] = {&a0[0], &a1[0], &a2[0], &a3[0], &a4[0], &a5[0], nullptr};
        pid_t p = -1;
        ASSERT_EQ(posix_spawn(&p, argv[0], nullptr, nullptr, argv, environ), 0);
        for (int i = 0; i < 1000 && noFio.load() == 0; i++) dormeMS(10);
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
    }
    // The sequence database gone, with its log: a fresh numbering.
    void apagaSequencial() {
        for (const char* s : {"", "-wal", "-shm", "-journal"})
            unlink((app + "ControleSequencial.db" + s).c_str());
    }
    // The service reachable, the company up to date and one sale authorised
    // (the login and the first connections done).
    void emissaoEmDia() {
        configuraServico(servico->url());
        semeiaEmpresa();
        consultasEmDia(CNPJ, 2);
        ASSERT_EQ(Retornado(emite(envioExemplo())).situacao, 100);
    }
    // The company, its queries done, and the SAT stand-in as its device.
    void empresaComSAT() {
        define("DLLSAT", standin::caminhoSAT());
        semeiaEmpresa();
        ConfigEmpresaDB db;
        ASSERT_TRUE(db.Inicializa());
        Empresa* e = db.BuscaEmpresa(CNPJ, 2);
        ASSERT_NE(e, nullptr);
        snprintf(e->SAT_CODATIVACAO, sizeof e->SAT_CODATIVACAO, "%s", teste_dispositivo::CODIGO_SAT);
        snprintf(e->SAT_SWHOUSECNPJ, sizeof e->SAT_SWHOUSECNPJ, "16716114000172");
        snprintf(e->SAT_SWHOUSEASSINATURA, sizeof e->SAT_SWHOUSEASSINATURA, "SGR-SAT");
        ASSERT_TRUE(db.AtualizaDadosSAT(e));
        consultasEmDia(CNPJ, 2);
    }
    // The recorded row of NFC-e number numero (series 1) of dono's.
    LinhaLivro linhaNFCe(long long numero, const std::string& dono) {
        LinhaLivro l;
        l.chaveSerie = chaveSerieBR(65, CNPJ, 2, 1);
        l.numero = numero;
        l.tipo = LIVRO_NFCE;
        l.emissor = CNPJ;
        l.ambiente = 2;
        l.serie = "1";
        l.estado = LIVRO_GRAVADO;
        l.dono = dono;
        return l;
    }
    // The company, the service up, and pasta as the emission folder.
    void pastaDeEmissao(const std::string& pasta) {
        servicoNoAr(true);
        semeiaEmpresa();
        consultasEmDia(CNPJ, 2);
        ASSERT_EQ(mkdir(pasta.c_str(), 0700), 0);
        define("DIRETORIOS_EMISSAO", pasta);
        finalizaGerenciamentoDocumentos();
    }
    // quantas contingency NFC-e kept pending with the service down, then a
    // pass, still down, that marks the first it tries and stops.
    void contingenciaComEnvioMarcado(int quantas) {
        servicoNoAr(true);
        semeiaEmpresa();
        consultasEmDia(CNPJ, 2);
        finalizaGerenciamentoDocumentos();
        servicoNoAr(false);
        const std::string entrada = raiz + "entrada.xml";
        escreverArquivo(entrada, envioExemplo());
        for (int i = 0; i < quantas; i++) ASSERT_EQ(auxiliar({"emite", app, entrada, "1", raiz + "hospedeiro.txt"}), 0);
        ASSERT_EQ(pendentes().size(), (size_t)quantas);
        ASSERT_EQ(WEXITSTATUS(auxiliar({"reenvia", app, raiz + "reenvio.txt"})), 0);
    }
    // Keys of the NF-e that reached the service, in order (its threads add).
    struct ChavesEnviadas {
        std::mutex m;
        std::vector<std::string> v;
        std::vector<std::string> lista() {
            std::lock_guard<std::mutex> t(m);
            return v;
        }
    };
    // The company on the stand-in, which authorises every NF-e and notes
    // its key.
    void autorizaAnotandoChaves(ChavesEnviadas& chaves) {
        configuraServico(servico->url());
        semeiaEmpresa();
        consultasEmDia(CNPJ, 2);
        finalizaGerenciamentoDocumentos();
        servico->manipulaSoap([&chaves](const standin::EnvioSoap& e) {
            std::lock_guard<std::mutex> t(chaves.m);
            size_t id = e.documento.find("Id=\"NFe");
            if (id != std::string::npos) chaves.v.push_back(e.documento.substr(id + 7, 44));
            return standin::autorizaComProcessado(e);
        });
    }
    // A host that emits one NFC-e and is killed as the export returns,
    // before it keeps the reply: the key the service authorised ("" when it
    // did not happen so).
    std::string emiteEMorre(ChavesEnviadas& chaves) {
        const std::string entrada = raiz + "entrada.xml";
        escreverArquivo(entrada, envioExemplo());
        int st = auxiliar({"emite", app, entrada, "1", raiz + "hospedeiro.txt", "morre"});
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st;
        EXPECT_EQ(chaves.lista().size(), 1u);
        return chaves.lista().size() == 1 ? chaves.lista()[0] : std::string();
    }
    // The service's address in the settings: the stand-in's, or a closed port.
    void servicoNoAr(bool noAr) {
        if (noAr) {
            configuraServico(servico->url());
            return;
        }
        configuraServico("https://127.0.0.1:" + std::to_string(portaFechada()));
    }
    // NF-e and NFC-e that reached the service, by key (queries left out).
    std::map<std::string, int> envioPorChave() const {
        std::map<std::string, int> r;
        for (const auto& e : documentosEnviados()) {
            size_t id = e.documento.find("Id=\"NFe");
            if (id != std::string::npos && e.documento.find("<ChaveAcesso>") == std::string::npos)
                r[e.documento.substr(id + 7, 44)]++;
        }
        return r;
    }
    // The service at the stand-in, the company's queries done, and the
    // NFS-e route answering each RPS (and each query for one) as the
    // service does.
    void servicoNFSe() {
        configuraServico(servico->url());
        semeiaEmpresa();
        consultasEmDia(CNPJ, 2);
        standin::ServicoNuvem* nuvem = servico.get();
        servico->manipulaSoap([nuvem](const standin::EnvioSoap& e) {
            std::vector<standin::EnvioSoap> anteriores = nuvem->enviosSoap();
            return standin::respostaNFSe(e, anteriores);
        });
    }
    static std::string rpsExemplo(int numero) {
        return "<Envio><ModeloDocumento>NFSe</ModeloDocumento><Versao>1.00</Versao><RPS><RPSNumero>" +
               std::to_string(numero) + "</RPSNumero><RPSSerie>7</RPSSerie><RPSTipo>1</RPSTipo>"
               "<dEmis>2020-01-01T10:00:00</dEmis><tpAmb>2</tpAmb><Prestador><CNPJ_prest>" + std::string(CNPJ) +
               "</CNPJ_prest></Prestador><Servico><cMunIncidencia>3550308</cMunIncidencia></Servico></RPS></Envio>";
    }
    std::unique_ptr<standin::ServicoNuvem> servico;
};

TEST_F(EmissaoEnvio, NFCeENFeAutorizadasPeloServico) {
    configuraServico(servico->url());
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    for (bool nfe : {false, true}) {
        SCOPED_TRACE(nfe ? "NF-e" : "NFC-e");
        servico->limpaEnviosSoap();
        std::string r = emite(envioExemplo(nfe));
        auto envios = servico->enviosSoap();
        ASSERT_EQ(envios.size(), 1u) << r;
        const auto& e = envios[0];
        EXPECT_EQ(e.caminho, "/arecepcao.aspx");
        EXPECT_TRUE(e.envelopeValido) << e.erroEnvelope;
        EXPECT_TRUE(e.digestConfere);
        EXPECT_EQ(e.empPK, PARCEIRO);
        EXPECT_NE(e.documento.find(nfe ? "<mod>55</mod>" : "<mod>65</mod>"), std::string::npos);
        EXPECT_NE(e.documento.find("<nNF>1</nNF>"), std::string::npos);
        EXPECT_NE(e.documento.find("<xNome>Padaria Exemplo &amp; Filhos</xNome>"), std::string::npos);
        EXPECT_EQ(nfe, e.documento.find("<qrCode>") == std::string::npos);
        esperaValidoNoEsquema(e.documento, nfe ? "nfe" : "nfce");
        // The reply holds the authorised document, the one that was sent.
        Retornado ret(r);
        EXPECT_EQ(ret.situacao, 100) << r;
        size_t id = e.documento.find("Id=\"NFe");
        ASSERT_NE(id, std::string::npos);
        EXPECT_NE(ret.xml.find(e.documento.substr(id, 48)), std::string::npos) << ret.xml;
        EXPECT_NE(ret.xml.find("<cStat>100</cStat>"), std::string::npos);
    }
    EXPECT_TRUE(pendentes().empty());
    Logger.sincroniza();
    std::string log = logs(app);
    EXPECT_NE(log.find("KovrenaFramework_EmiteDocumento"), std::string::npos);
    EXPECT_EQ(log.find("indisponivel"), std::string::npos);
}

// A receipt lost at the printer is printed again, through the virtual
// printer, from the reply the host holds or with "" from the last one: the
// same receipt, its QR the NFC-e's. An NF-e gets no DANFE, then or later.
TEST_F(EmissaoEnvio, ReciboImpressoDeNovoDaResposta) {
    std::string pasta = base;
    ASSERT_EQ(1, KovrenaFramework_ConfiguraDiretorio(&pasta[0]));
    configuraServico(servico->url());
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    define("IMPRESSORA_CANAL", "BITMAP");
    mkdir((base + "recibos").c_str(), 0700);
    int paginas = 0;
    // The PDF rendered: its page image and the QR read from it.
    auto le = [&](const std::string& pdf, std::string* imagem) {
        const std::string prefixo = raiz + "reimpressao" + std::to_string(++paginas);
        int rc = -1;
        std::string saida = teste_nfe::executa("pdftoppm -r 150 -png '" + pdf + "' '" + prefixo + "' 2>&1", &rc);
        EXPECT_EQ(rc, 0) << saida;
        *imagem = teste_nfe::executa("cat '" + prefixo + "'*.png");
        std::string qr = teste_nfe::executa(
            "zbarimg --nodbus --raw -q -Sdisable -Sqrcode.enable '" + prefixo + "'*.png 2>/dev/null", &rc);
        EXPECT_EQ(rc, 0);
        while (!qr.empty() && qr.back() == '\n') qr.pop_back();
        return qr;
    };

    const std::string resposta = emite(envioExemplo());
    Retornado ret(resposta);
    ASSERT_EQ(ret.situacao, 100) << resposta;
    DocumentoXML nfce(ret.xml.c_str());
    const char* id = nfce.xpath("//*[local-name()='infNFe']/@Id");
    const char* qrCode = nfce.xpath("//*[local-name()='qrCode']");
    ASSERT_TRUE(id && qrCode) << ret.xml;
    const std::string textoQr = qrCode;
    const std::string pdf = base + "recibos/NFCe" + id + ".pdf";
    std::string original;
    ASSERT_EQ(le(pdf, &original), textoQr);
    for (const char* fonte : {"", "resposta"}) {
        SCOPED_TRACE(*fonte ? fonte : "ultima");
        ASSERT_EQ(unlink(pdf.c_str()), 0);
        EXPECT_EQ(KovrenaFramework_ImprimeDocumento(*fonte ? resposta.c_str() : ""), 1);
        ASSERT_TRUE(existe(pdf)) << logs(app);
        std::string imagem;
        EXPECT_EQ(le(pdf, &imagem), textoQr);
        EXPECT_TRUE(imagem == original) << "a reimpressao difere do recibo impresso na emissao";
    }

    const std::string listagem = teste_nfe::executa("ls '" + base + "recibos'");
    const std::string nfe = emite(envioExemplo(true));
    ASSERT_EQ(Retornado(nfe).situacao, 100) << nfe;
    EXPECT_EQ(KovrenaFramework_ImprimeDocumento(nfe.c_str()), 0);
    EXPECT_EQ(teste_nfe::executa("ls '" + base + "recibos'"), listagem);
}

// A host that emits all day: the documents after the first go out on the
// connection it opened, the cloud is not queried again, and the process
// holds no more descriptors after many documents than after a few.
TEST_F(EmissaoEnvio, EmissoesSeguidasNaMesmaConexaoSemCrescerDescritores) {
    configuraServico(servico->url());
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    for (int i = 0; i < 3; i++) ASSERT_EQ(Retornado(emite(envioExemplo(false))).situacao, 100) << i;
    const int conexoes = servico->http().conexoes();
    const int descritores = descritoresAbertos();
    const size_t consultas = servico->enviosSoap().size() - documentosEnviados().size();
    for (int i = 0; i < 30; i++) ASSERT_EQ(Retornado(emite(envioExemplo(false))).situacao, 100) << i;
    EXPECT_EQ(servico->http().conexoes(), conexoes);
    EXPECT_LE(descritoresAbertos(), descritores);
    EXPECT_EQ(servico->enviosSoap().size() - documentosEnviados().size(), consultas);
    EXPECT_EQ(documentosEnviados().size(), 33u);
}

// An Envio whose DOCTYPE declares entities that grow to megabytes, referred
// to from the items: refused on the host's road and on the command port
// (there hidden in a CDATA section, where the request's own parse does not
// see it), before anything grows, is sent or is stored.
TEST_F(EmissaoEnvio, EnvioComEntidadesRecusadoSemCrescer) {
    configuraServico(servico->url());
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    ServidorGenerico porta(0, 10, processa_comando_callback);
    porta.inicia();
    ASSERT_GT(porta.portaEscuta(), 0);
    // Each entry's answer to a document it cannot read: the host gets the
    // error text; the port, not knowing the batch's company, answers in the
    // configured company's shape with no document.
    struct Caso {
        const char* entrada;
        std::string pedido;
        const char* resposta;
        std::function<std::string(std::string)> chama;
    } casos[] = {
        {"KovrenaFramework_EmiteDocumento", comEntidades(envioExemplo(), "Envio", "xProd", 500, 9, 13500),
         "<MensagemItem><Codigo>999</Codigo><Descricao>Entrada recusada: XML malformado: documento com DOCTYPE (não "
         "aceito em documentos fiscais)</Descricao></MensagemItem>",
         [&](std::string t) { return emite(t); }},
        {"porta de comandos",
         "<r><![CDATA[<DadosItem><Documento>" + comEntidades(envioExemplo(), "Envio", "xProd", 1500, 9, 3000) +
             "</Documento></DadosItem>]]></r>",
         nullptr,
         [&](std::string t) {
             int fd = conectaLoopback(porta.portaEscuta());
             if (fd < 0) return std::string("<sem conexao>");
             t.push_back('\0');
             for (size_t feito = 0; feito < t.size();) {
                 ssize_t n = send(fd, t.data() + feito, t.size() - feito, MSG_NOSIGNAL);
                 if (n <= 0) break;
                 feito += (size_t)n;
             }
             std::string r;
             char b[65536];
             for (pollfd p{fd, POLLIN, 0}; poll(&p, 1, 30000) > 0;) {
                 ssize_t n = recv(fd, b, sizeof b, 0);
                 if (n <= 0) break;
                 r.append(b, (size_t)n);
             }
             close(fd);
             return r;
         }},
    };
    for (auto& c : casos) {
        SCOPED_TRACE(c.entrada);
        servico->limpaEnviosSoap();
        Logger.sincroniza();
        const int recusas = ocorrencias(logs(app), "traz DOCTYPE");
        ConsumoPico consumo;
        std::string r = c.chama(c.pedido);
        EXPECT_LT(consumo.milissegundos(), ConsumoPico::LIMITE_MS);
        EXPECT_LT(consumo.crescimento(), ConsumoPico::LIMITE_BYTES);
        if (c.resposta) {
            EXPECT_EQ(r, c.resposta) << r.substr(0, 300);
        } else {
            EXPECT_EQ(r.rfind("<MensagemItem><Codigo>", 0), 0u) << r.substr(0, 300);
            EXPECT_EQ(r.find("<Documento>"), std::string::npos) << r.substr(0, 300);
        }
        EXPECT_TRUE(documentosEnviados().empty());
        EXPECT_TRUE(pendentes().empty());
        Logger.sincroniza();
        EXPECT_GT(ocorrencias(logs(app), "traz DOCTYPE"), recusas);
    }
}

// The service's reply with a DOCTYPE whose entity grows to tens of
// megabytes in the description: refused as an unreadable reply (so the
// document's outcome is unknown), neither expanded nor written to the log.
TEST_F(EmissaoEnvio, RespostaComEntidadesRecusadaSemCrescer) {
    configuraServico(servico->url());
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    servico->manipulaSoap([](const standin::EnvioSoap& e) {
        RespostaSoap r = standin::autorizaComProcessado(e);
        r.http.corpo = comEntidades(r.http.corpo, "SOAP-ENV:Envelope", "Descricao", 500, 9, 15000);
        return r;
    });
    Logger.sincroniza();
    const size_t logAntes = logs(app).size();
    ConsumoPico consumo;
    std::string r = emite(envioExemplo(true));
    EXPECT_LT(consumo.milissegundos(), ConsumoPico::LIMITE_MS);
    EXPECT_LT(consumo.crescimento(), ConsumoPico::LIMITE_BYTES);
    EXPECT_EQ(documentosEnviados().size(), 1u);
    // An answer that cannot be read says nothing of the document, which the
    // service may have authorised: its outcome is unknown, and it is kept.
    // No time ran out: the reply says what came back.
    EXPECT_EQ(r.rfind("<MensagemItem><Codigo>108</Codigo><Descricao>Resposta ilegível do serviço: documento enviado "
                      "sem resposta, situação desconhecida",
                      0),
              0u)
        << r.substr(0, 300);
    EXPECT_NE(r.find("(HTTP 200 OK: resposta que não é uma mensagem do serviço Kovrena)"), std::string::npos)
        << r.substr(0, 600);
    EXPECT_EQ(pendentes().size(), 1u);
    Logger.sincroniza();
    std::string log = logs(app);
    EXPECT_LT(log.size() - logAntes, 1u << 20);
    EXPECT_EQ(ocorrencias(log, "traz DOCTYPE"), 1);
}

// A document the NF-e schema refuses is refused before it leaves: nothing
// reaches the service, the reply's description names the schema's complaint
// and the number goes back, so the next good NFC-e still takes number 1.
TEST_F(EmissaoEnvio, RecusadaPeloEsquemaNaoSaiEDevolveONumero) {
    configuraServico(servico->url());
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    const std::string exemplo = envioExemplo();
    const std::string pag = exemplo.substr(exemplo.find("<pag>"), exemplo.find("</pag>") + 6 - exemplo.find("<pag>"));
    struct Caso {
        const char* nome;
        std::string de, para;
        const char* queixa;
    } casos[] = {
        {"qCom por extenso", "<qCOM>0.5000</qCOM>", "<qCOM>meio</qCOM>", "'qCom'"},
        {"NCM de 4 digitos", "<NCM>19059090</NCM>", "<NCM>1905</NCM>", "'NCM'"},
        {"sem pag", pag, "", "pag"},
        {"cUF 99", "<cUF>35</cUF>", "<cUF>99</cUF>", "'cUF'"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        std::string entrada = exemplo;
        entrada.replace(entrada.find(c.de), c.de.size(), c.para);
        std::string r = emite(entrada);
        Retornado ret(r);
        EXPECT_EQ(ret.situacao, 215) << r;
        EXPECT_EQ(ret.numero, 0) << r;
        DocumentoXML doc(ret.documento.c_str());
        const char* d = doc.xpath("//SitDescricao");
        std::string descricao = d ? d : "";
        EXPECT_EQ(descricao.rfind("Rejeição: Falha no schema XML: Element '", 0), 0u) << descricao;
        EXPECT_NE(descricao.find(c.queixa), std::string::npos) << descricao;
        EXPECT_TRUE(documentosEnviados().empty());
    }
    EXPECT_TRUE(pendentes().empty());
    std::string r = emite(exemplo);
    ASSERT_EQ(documentosEnviados().size(), 1u) << r;
    EXPECT_NE(documentosEnviados()[0].documento.find("<nNF>1</nNF>"), std::string::npos);
    EXPECT_EQ(Retornado(r).situacao, 100) << r;
}

// Through the exported call: a refusal names its cause in the reply and in
// the log alike, sends nothing and takes no number; then the host's texts
// reach the service as written, a line break or TAB as a space and a ">" in
// CDATA as text, in an NF-e the schema accepts.
TEST_F(EmissaoEnvio, TextoComoEscritoERecusaQueNomeiaACausa) {
    configuraServico(servico->url());
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    const std::string exemplo = envioExemplo();
    std::string comCPF = exemplo;
    comCPF.insert(comCPF.find("<det>"), "<dest>\n    <CPF_dest>529.982.247-25</CPF_dest>\n    <xNome_dest>Ana</xNome_dest>\n"
                                        "    <indIEDest>9</indIEDest>\n  </dest>\n  ");
    Retornado recusa(emite(comCPF));
    EXPECT_EQ(recusa.situacao, 237) << recusa.documento;
    EXPECT_EQ(recusa.numero, 0) << recusa.documento;
    EXPECT_EQ(recusa.descricao,
              "Rejeição: CPF do destinatário inválido: CPF_dest \"529.982.247-25\" deve ter 11 dígitos, sem pontuação");
    EXPECT_TRUE(documentosEnviados().empty());
    Logger.sincroniza();
    EXPECT_GE(ocorrencias(logs(app), recusa.descricao), 1);

    std::string texto = exemplo;
    const std::string cafe = "<xProd>Cafe coado</xProd>";
    texto.replace(texto.find(cafe), cafe.size(), "<xProd><![CDATA[Cafe coado > 200ml]]></xProd>");
    texto.insert(texto.find("</Envio>"), "  <infAdic>\n    <infCpl>Pedido: 4471\r\nVendedor:\tAna</infCpl>\n  </infAdic>\n");
    Retornado ok(emite(texto));
    EXPECT_EQ(ok.situacao, 100) << ok.documento;
    ASSERT_EQ(documentosEnviados().size(), 1u);
    const std::string nfe = documentosEnviados()[0].documento;
    EXPECT_NE(nfe.find("<nNF>1</nNF>"), std::string::npos);
    DocumentoXML enviado(nfe.c_str());
    const char* cpl = enviado.xpath("//*[local-name()='infCpl']");
    EXPECT_STREQ(cpl ? cpl : "", "Pedido: 4471 Vendedor: Ana");
    const char* produto = enviado.xpath("//*[local-name()='det'][2]//*[local-name()='xProd']");
    EXPECT_STREQ(produto ? produto : "", "Cafe coado > 200ml");
    esperaValidoNoEsquema(nfe, "texto_como_escrito");
}

// A fresh install has no IBPT table: the item text's placeholder that the
// conversion writes for the approximate taxes goes, and is not sent.
TEST_F(EmissaoEnvio, MarcadorDosTributosAproximadosNaoChegaAoServico) {
    configuraServico(servico->url());
    define("LEI_DO_IMPOSTO_CALCULAR_VALORES", "2");
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    std::string r = emite(envioExemplo());
    ASSERT_EQ(documentosEnviados().size(), 1u) << r;
    EXPECT_EQ(documentosEnviados()[0].documento.find("k.v.f"), std::string::npos);
    EXPECT_EQ(documentosEnviados()[0].documento.find("infAdProd"), std::string::npos);
    Retornado ret(r);
    EXPECT_EQ(ret.situacao, 100) << r;
    EXPECT_EQ(ret.xml.find("k.v.f"), std::string::npos);
}

// The JSON export takes the same road; the contingency export emits the
// NFC-e offline at once, kept for the resend.
TEST_F(EmissaoEnvio, ExportacoesJSONEContingencia) {
    configuraServico(servico->url());
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    std::string xml = envioExemplo();
    char* json = parseXMLtoJSON(xml.c_str());
    ASSERT_NE(json, nullptr);
    std::string entrada = json;
    free(json);
    const char* r = KovrenaFramework_EmiteDocumentoJSON(entrada.c_str(), nullptr);
    ASSERT_NE(r, nullptr);
    std::string rj = r;
    EXPECT_NE(rj.find("\"Codigo\""), std::string::npos) << rj;
    auto envios = servico->enviosSoap();
    ASSERT_EQ(envios.size(), 1u) << rj;
    EXPECT_NE(envios[0].documento.find("<nNF>1</nNF>"), std::string::npos);

    const char* c = KovrenaFramework_EmiteContingencia(xml.c_str());
    ASSERT_NE(c, nullptr);
    Retornado ret(c);
    EXPECT_EQ(ret.situacao, 108) << c;
    EXPECT_EQ(ret.numero, 2);
    EXPECT_EQ(servico->enviosSoap().size(), 1u);
    auto guardados = pendentes();
    ASSERT_EQ(guardados.size(), 1u);
    EXPECT_NE(guardados[0].find("<tpEmis>9</tpEmis>"), std::string::npos);
}

// The port closed and "TIPO_CONTINGENCIA" 1: the NFC-e goes into offline
// contingency, is kept in the pending store and the reply says 108.
TEST_F(EmissaoEnvio, PortaFechadaNFCeEmContingenciaOffline) {
    const int porta = portaFechada();
    configuraServico("https://127.0.0.1:" + std::to_string(porta));
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    // The day in São Paulo (UTC-3, no summer time), the zone the issuer's
    // dhEmi carries: the machine's own day differs between 21:00 and 24:00.
    auto diaSP = [] {
        time_t t = time(nullptr) - 3 * 3600;
        struct tm g;
        gmtime_r(&t, &g);
        char b[16];
        strftime(b, sizeof b, "%Y-%m-%d", &g);
        return std::string(b);
    };
    const std::string hojeAntes = diaSP();
    std::string r = emite(envioExemplo());
    Retornado ret(r);
    EXPECT_EQ(ret.situacao, 108) << r;
    // Why: a typo in the address must not look like an outage.
    EXPECT_EQ(ret.descricao.rfind("Documento pendente em contingência: Erro de comunicação: https://127.0.0.1:" +
                                      std::to_string(porta) + "/arecepcao.aspx (Failed to connect to 127.0.0.1 port " +
                                      std::to_string(porta),
                                  0),
              0u)
        << r;
    EXPECT_EQ(ret.numero, 2);
    EXPECT_TRUE(servico->enviosSoap().empty());
    auto guardados = pendentes();
    ASSERT_EQ(guardados.size(), 1u) << r;
    EXPECT_NE(guardados[0].find("<tpEmis>9</tpEmis>"), std::string::npos);
    EXPECT_NE(guardados[0].find("<nNF>1</nNF><serie>1</serie><nNFSubstituta>2</nNFSubstituta>"), std::string::npos);
    EXPECT_NE(ret.xml.find("<tpEmis>9</tpEmis>"), std::string::npos) << ret.xml;
    EXPECT_NE(ret.xml.find("<xJust>"), std::string::npos);
    // QR code version 2 for offline use: key|2|environment|day|total|digest|token|hash.
    std::string chave = ret.xml.substr(ret.xml.find("Id=\"NFe") + 7, 44);
    // The sample carries no emission time: the library stamps it.
    const size_t dh = ret.xml.find("<dhEmi>");
    ASSERT_NE(dh, std::string::npos) << ret.xml;
    const std::string dia = ret.xml.substr(dh + 7 + 8, 2);
    const std::string dataEmissao = ret.xml.substr(dh + 7, 10);
    EXPECT_TRUE(dataEmissao == hojeAntes || dataEmissao == diaSP()) << ret.xml;
    EXPECT_NE(ret.xml.find("p=" + chave + "|2|2|" + dia + "|15.50|"), std::string::npos) << ret.xml;

    // A resend while the service is still out of reach says so, where
    // "<erro/>" means nothing was pending; the document stays.
    const char* reenvio = KovrenaFramework_EnviaDocumentosPendentesQuantidade(5);
    ASSERT_NE(reenvio, nullptr);
    EXPECT_EQ(std::string(reenvio).rfind("<MensagemItem><Codigo>999</Codigo><Descricao>Erro de comunicação: "
                                         "https://127.0.0.1:" + std::to_string(porta) + "/arecepcao.aspx (Failed to "
                                         "connect to 127.0.0.1 port " + std::to_string(porta),
                                         0),
              0u)
        << reenvio;
    EXPECT_EQ(teste_nfe::executa("find '" + expandePendentes("$BASEDIR/DocPendentes") +
                                 "' -maxdepth 1 -type f ! -name 'lockfile*' | wc -l"),
              "1\n");
    const char* cantidad = KovrenaFramework_EnviarDocumentosPendientesCantidad(5);
    ASSERT_NE(cantidad, nullptr);
    EXPECT_NE(std::string(cantidad).find("<Codigo>999</Codigo>"), std::string::npos) << cantidad;
}

// A stored document meets a service address in clear at its resend: it is
// neither sent nor filed as refused, the listener hears nothing, and it goes
// once the setting is fixed.
TEST_F(EmissaoEnvio, PendenteEsperaEnderecoSemTLSSerCorrigido) {
    const int porta = portaFechada();
    configuraServico("https://127.0.0.1:" + std::to_string(porta));
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    Retornado ret(emite(envioExemplo()));
    ASSERT_EQ(ret.situacao, 108) << ret.documento;
    ASSERT_EQ(pendentes().size(), 1u);
    const std::string guardado = pendentes()[0];

    standin::ServidorHTTP simples;
    ASSERT_TRUE(simples.ativo()) << simples.erro();
    define("URLExecute", simples.url() + "/arecepcao.aspx");
    const char* reenvio = KovrenaFramework_EnviaDocumentosPendentesQuantidade(5);
    ASSERT_NE(reenvio, nullptr);
    EXPECT_NE(std::string(reenvio).find("URLExecute"), std::string::npos) << reenvio;
    EXPECT_EQ(simples.conexoes(), 0);
    ASSERT_EQ(pendentes().size(), 1u);
    EXPECT_EQ(pendentes()[0], guardado);
    EXPECT_EQ(teste_nfe::executa("find '" + expandePendentes("$BASEDIR/DocPendentes") + "' -mindepth 2 -type f | wc -l"),
              "0\n");

    // The service back too (the resend asks it first whether it has the sale).
    define("URLExecute", servico->url() + "/arecepcao.aspx");
    define("URLConsulta", servico->url() + "/aconsultadocumentos.aspx");
    reenvio = KovrenaFramework_EnviaDocumentosPendentesQuantidade(5);
    ASSERT_NE(reenvio, nullptr);
    EXPECT_EQ(documentosEnviados().size(), 1u) << reenvio;
    EXPECT_TRUE(pendentes().empty()) << reenvio;
}

// Nothing pending: "<erro/>", as the header says; not a failure to reach
// the service.
TEST_F(EmissaoEnvio, ReenvioSemPendentesRespondeErro) {
    configuraServico(servico->url());
    EXPECT_STREQ(KovrenaFramework_EnviaDocumentosPendentesQuantidade(5), "<erro/>");
    EXPECT_TRUE(servico->enviosSoap().empty());
}

// The port closed and "TIPO_CONTINGENCIA" 2: the sale goes to the SAT. The
// reply says so plainly: its one document is the CF-e with the device's
// outcome (105 issued, 108 unknown), never the NFC-e that did not leave;
// a host reading its document's code does not ring the sale again.
TEST_F(EmissaoEnvio, PortaFechadaVendaEmitidaNoSAT) {
    const int porta = portaFechada();
    configuraServico("https://127.0.0.1:" + std::to_string(porta));
    define("TIPO_CONTINGENCIA", "2");
    empresaComSAT();
    standin::DispositivoFiscal sat(standin::caminhoSAT());
    ASSERT_TRUE(sat.carregado());
    struct Caso {
        const char* nome;
        bool perdida;
        int situacao;
    } casos[] = {{"emitida", false, 105}, {"resposta perdida", true, 108}};
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        sat.limpa();
        const std::string ok = teste_dispositivo::resposta("06000", "0000", "Emitido com sucesso");
        if (c.perdida) {
            sat.responde(ok, standin::DispositivoFiscal::NULA);
            sat.consultasNulas(2);
        } else {
            sat.responde(ok);
        }
        std::string r = emite(envioExemplo());
        EXPECT_EQ(ocorrencias(r, "<DocumentosItem>"), 1) << r;
        Retornado ret(r);
        EXPECT_EQ(ret.situacao, c.situacao) << r;
        DocumentoXML doc(ret.documento.c_str());
        EXPECT_STREQ(doc.xpath("//DocModelo"), "CFe") << r;
        EXPECT_EQ(sat.cupons(), 1);
    }
    EXPECT_TRUE(servico->enviosSoap().empty());
}

// "EMITIR_SAT" 1: a sale the NF-e route refuses (a CSOSN under CRT 3) never
// reaches the device, and its answer is that route's own refusal; a valid
// sale does reach it.
TEST_F(EmissaoEnvio, VendaRecusadaNaoChegaAoSAT) {
    configuraServico(servico->url());
    define("EMITIR_SAT", "1");
    empresaComSAT();
    standin::DispositivoFiscal sat(standin::caminhoSAT());
    ASSERT_TRUE(sat.carregado());
    sat.responde(teste_dispositivo::resposta("06000", "0000", "Emitido com sucesso"));
    struct Caso {
        const char* nome;
        const char* crt;
        int situacao;
        const char* descricao;
        int cupons;
    } casos[] = {
        {"CSOSN com CRT 3", "3", 591,
         "Rejeição: Informado CSOSN para emissor que não é do Simples Nacional (CRT diferente de 1): item 1: CSOSN "
         "\"102\" com CRT 3", 0},
        {"valida", "1", 105, "", 1},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        std::string entrada = envioExemplo();
        entrada.replace(entrada.find("<CRT>1</CRT>"), 12, std::string("<CRT>") + c.crt + "</CRT>");
        std::string r = emite(entrada);
        EXPECT_EQ(ocorrencias(r, "<DocumentosItem>"), 1) << r;
        Retornado ret(r);
        EXPECT_EQ(ret.situacao, c.situacao) << r;
        EXPECT_NE(ret.descricao.find(c.descricao), std::string::npos) << r;
        EXPECT_EQ(sat.cupons(), c.cupons);
    }
    EXPECT_TRUE(documentosEnviados().empty());
}

// An RPS whose outcome the service's reply does not tell (nothing, garbage,
// another XML, a bare HTTP 500, a closed connection, an answer after the
// time-out, a success under HTTP 500, code 100 without its document) is
// unknown: the reply says so for the RPS (108, "desconhecida"), the pending store keeps the
// service's query for it, never the RPS, and the resend asks instead of
// sending it again. The service answers each RPS with its own outcome.
TEST_F(EmissaoEnvio, NFSeSemDesfechoLegivelEConsultadaNuncaReenviada) {
    servicoNFSe();
    const std::string envelope = "<?xml version=\"1.0\"?><outro xmlns=\"x\"><nada/></outro>";
    standin::RespostaSoap sucesso500 = standin::RespostaSoap::codigo(
        100, "ok", {"<Documento><DocModelo>NFSE</DocModelo><NFSe><NFSeNumero>1</NFSeNumero><NFSeCodVerificacao>X"
                    "</NFSeCodVerificacao></NFSe><Situacao><SitCodigo>100</SitCodigo><SitDescricao>ok</SitDescricao>"
                    "</Situacao></Documento>"});
    sucesso500.http.status = 500;
    struct Caso {
        const char* nome;
        standin::RespostaSoap resposta;
        bool curto;   // short time-out seconds
    } casos[] = {
        {"corpo vazio", standin::RespostaSoap::bruta(""), false},
        {"lixo", standin::RespostaSoap::bruta("\x01lixo que nao e XML"), false},
        {"outro XML", standin::RespostaSoap::bruta(envelope), false},
        {"HTTP 500 nu", standin::RespostaSoap::bruta("", 500), false},
        {"conexao fechada", standin::RespostaSoap::derrubada(), false},
        {"depois do tempo", standin::RespostaSoap::codigo(100, "tarde").atraso(ATRASO_ALEM_DO_TEMPO_MS), true},
        {"sucesso com HTTP 500", sucesso500, false},
        {"100 sem documento", standin::RespostaSoap::codigo(100, "Lote processado"), false},
    };
    // The documents kept, not the store's lock files a resend leaves.
    auto guardadosNaLoja = [this]() {
        std::vector<std::string> r;
        for (const std::string& t : pendentes())
            if (!t.empty()) r.push_back(t);
        return r;
    };
    int numero = 10;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        servico->limpaEnviosSoap();
        servico->enfileiraSoap(c.resposta);
        std::string rps = rpsExemplo(++numero);
        if (c.curto) EnviaHTTPNew::setMilissegundosPorSegundo(MS_POR_SEGUNDO_CURTO);
        std::string r = emite(rps);
        EnviaHTTPNew::setMilissegundosPorSegundo(1000);
        Retornado ret(r);
        EXPECT_EQ(ret.situacao, 108) << r;
        EXPECT_EQ(ret.descricao.rfind("Situação do RPS desconhecida", 0), 0u) << r;
        auto guardados = guardadosNaLoja();
        ASSERT_EQ(guardados.size(), 1u) << r;
        EXPECT_NE(guardados[0].find("<Consulta>"), std::string::npos) << guardados[0];
        EXPECT_EQ(guardados[0].find("<RPS>"), std::string::npos) << guardados[0];

        // The resend asks; the service had the RPS and answers with it.
        // On a frozen clock the pause after each resend batch costs nothing.
        ambiente->congela(time(nullptr));
        const char* reenvio = KovrenaFramework_EnviarDocumentosPendientesCantidad(10);
        std::string rr = reenvio ? reenvio : "";
        ambiente->descongela();
        int rpsEnviados = 0, consultas = 0;
        for (const auto& e : servico->enviosSoap()) {
            rpsEnviados += standin::ehRPS(e);
            consultas += e.documento.find("<Consulta>") != std::string::npos;
        }
        EXPECT_EQ(rpsEnviados, 1) << rr;
        EXPECT_GE(consultas, 1) << rr;
        EXPECT_NE(rr.find("CV" + std::to_string(numero)), std::string::npos) << rr;
        auto sobra = guardadosNaLoja();
        EXPECT_TRUE(sobra.empty()) << rr << "\n" << (sobra.empty() ? "" : sobra[0]);
    }
}

// The RPS of an unknown outcome is kept beside its query: the query's 217
// (never received) sends it again, once; a query or a resend that tells
// nothing keeps both for the next pass; a receipt settles it and drops the
// kept RPS. Modes of the lost first send: closed connection, answer after
// the time-out, garbage (each time the service did not keep the RPS), and
// one the service kept. No RPS reaches the service twice.
TEST_F(EmissaoEnvio, NFSeNuncaRecebidaEnviadaUmaVezPelaConsulta) {
    servicoNFSe();
    // The service's script per kind of request; "perde": it never kept that RPS.
    struct Passo {
        standin::RespostaSoap resposta;
        bool perde;
    };
    std::mutex m;
    std::deque<Passo> roteiroRPS, roteiroConsulta;
    std::vector<standin::EnvioSoap> recebidos;   // RPS the service kept
    servico->manipulaSoap([&](const standin::EnvioSoap& e) {
        std::lock_guard<std::mutex> t(m);
        const bool rps = standin::ehRPS(e);
        std::deque<Passo>& roteiro = rps ? roteiroRPS : roteiroConsulta;
        Passo p{standin::RespostaSoap::codigo(0, ""), false};
        const bool roteirizado = !roteiro.empty();
        if (roteirizado) {
            p = roteiro.front();
            roteiro.pop_front();
        }
        if (rps && !p.perde) recebidos.push_back(e);
        return roteirizado ? p.resposta : standin::respostaNFSe(e, recebidos);
    });
    auto pastaRPS = []() { return linhasIncertasDoLivro(LIVRO_NFSE); };
    // The kept RPS handed to the folder an older release kept it in, under
    // that release's name: the row goes, the file takes its place.
    auto comoVersaoAnterior = []() {
        std::vector<LinhaLivro> linhas;
        ASSERT_TRUE(livroListaTipo(LIVRO_NFSE, &linhas));
        // The RPS of earlier cases stay, settled, with their NFS-e.
        linhas.erase(std::remove_if(linhas.begin(), linhas.end(),
                                    [](const LinhaLivro& l) { return l.estado == LIVRO_RESOLVIDO; }),
                     linhas.end());
        ASSERT_EQ(linhas.size(), 1u);
        const LinhaLivro& l = linhas[0];
        char* h = hashConteudoPendente((l.emissor + "\n" + std::to_string(l.ambiente) + "\n" + l.serie + "\n" +
                                        std::to_string(l.numero)).c_str());
        ASSERT_NE(h, nullptr);
        std::string nome = "RPS_";
        for (const char* p = h; *p && *p != '='; p++) nome += *p == '+' ? '-' : *p == '/' ? '_' : *p;
        free(h);
        const std::string pasta = expandePendentes("$BASEDIR/NFSeIncerta");
        ASSERT_EQ(mkdir(pasta.c_str(), 0700), 0);
        FILE* f = fopen((pasta + "/" + nome + ".xml").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(l.documento.data(), 1, l.documento.size(), f);
        fclose(f);
        ASSERT_TRUE(livroApaga(l.id, l.dono));
    };
    auto guardadosNaLoja = [this]() {
        std::vector<std::string> r;
        for (const std::string& t : pendentes())
            if (!t.empty()) r.push_back(t);
        return r;
    };
    // One document a pass: no pause between batches. The clock runs: frozen,
    // the housekeeping thread's ticks would advance it and run passes of
    // their own between the checks.
    auto reenvia = []() {
        const char* r = KovrenaFramework_EnviarDocumentosPendientesCantidad(10);
        return std::string(r ? r : "");
    };
    const std::string lixo = "\x01lixo que nao e XML";
    int numero = 40;
    // A 100 with an NFS-e receipt of RPS docNumero ("": one that does not
    // say its RPS).
    auto outroRecibo = [](const std::string& docNumero) {
        const std::string numeroRPS = docNumero.empty() ? "" : "<DocNumero>" + docNumero + "</DocNumero>";
        return standin::RespostaSoap::codigo(
            100, "Lote processado",
            {"<Documento><DocModelo>NFSE</DocModelo>" + numeroRPS + "<DocSerie>1</DocSerie><NFSe><NFSeNumero>1500"
             "</NFSeNumero><NFSeCodVerificacao>CVOUTRO</NFSeCodVerificacao></NFSe><Situacao><SitCodigo>100"
             "</SitCodigo><SitDescricao>NFS-e gerada</SitDescricao></Situacao></Documento>"});
    };
    struct Caso {
        const char* nome;
        Passo primeiro;
        bool curto;                  // short time-out seconds for the first send
        std::vector<Passo> consultas;   // scripted answers to the queries, pass by pass
        std::vector<Passo> reenvios;    // scripted answers to the RPS sent again
        int passes;                  // resend passes until settled
        int rpsNoFio;                // RPS requests that reached the stand-in
        bool antigo;                 // kept by an older release, in its folder
    } casos[] = {
        {"conexao fechada, nunca recebido", {standin::RespostaSoap::derrubada(), true}, false, {}, {}, 1, 2, false},
        {"depois do tempo, nunca recebido", {standin::RespostaSoap::codigo(100, "tarde").atraso(ATRASO_ALEM_DO_TEMPO_MS), true}, true, {}, {},
         1, 2, false},
        {"lixo, nunca recebido", {standin::RespostaSoap::bruta(lixo), true}, false, {}, {}, 1, 2, false},
        {"lixo, recebido", {standin::RespostaSoap::bruta(lixo), false}, false, {}, {}, 1, 1, false},
        {"versao anterior, nunca recebido", {standin::RespostaSoap::derrubada(), true}, false, {}, {}, 1, 2, true},
        {"versao anterior, recebido", {standin::RespostaSoap::bruta(lixo), false}, false, {}, {}, 1, 1, true},
        // The query tells nothing: neither the RPS nor a drop; asked again.
        {"consulta ilegivel", {standin::RespostaSoap::derrubada(), true}, false,
         {{standin::RespostaSoap::bruta(lixo), false}, {standin::RespostaSoap::bruta("", 500), false},
          {standin::RespostaSoap::codigo(100, "Lote processado"), false}},
         {}, 4, 2, false},
        // The query answered with another RPS's receipt, then with an
        // NFS-e that does not say its RPS, then with a 217 of another RPS:
        // none of them is about this RPS, which is asked for again, never
        // reported, and sent once the service says it never got it.
        {"consulta respondida por outro RPS", {standin::RespostaSoap::derrubada(), true}, false,
         {{outroRecibo("999"), false},
          {outroRecibo(""), false},
          {standin::RespostaSoap::codigo(217, "RPS nao encontrado",
                                         {"<Documento><DocModelo>NFSE</DocModelo><DocNumero>1</DocNumero></Documento>"}),
           false}},
         {}, 4, 2, false},
        // Sent again and that answer lost too (the service kept it this
        // time): the next query finds it; no third send.
        {"reenvio sem resposta legivel", {standin::RespostaSoap::derrubada(), true}, false, {},
         {{standin::RespostaSoap::bruta(lixo), false}}, 2, 2, false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        servico->limpaEnviosSoap();
        {
            std::lock_guard<std::mutex> t(m);
            roteiroRPS.assign(1, c.primeiro);
            for (const Passo& p : c.reenvios) roteiroRPS.push_back(p);
            roteiroConsulta.assign(c.consultas.begin(), c.consultas.end());
        }
        std::string rps = rpsExemplo(++numero);
        if (c.curto) EnviaHTTPNew::setMilissegundosPorSegundo(MS_POR_SEGUNDO_CURTO);
        std::string r = emite(rps);
        EnviaHTTPNew::setMilissegundosPorSegundo(1000);
        EXPECT_EQ(Retornado(r).situacao, 108) << r;
        ASSERT_EQ(guardadosNaLoja().size(), 1u) << r;
        EXPECT_NE(pastaRPS(), "");
        if (c.antigo) {
            comoVersaoAnterior();
            if (HasFatalFailure()) return;
        }
        std::string rr;
        for (int passe = 1; passe <= c.passes; passe++) {
            SCOPED_TRACE(passe);
            rr = reenvia();
            EXPECT_EQ(rr.find("CVOUTRO"), std::string::npos) << rr;
            if (passe < c.passes) {
                EXPECT_EQ(guardadosNaLoja().size(), 1u) << rr;
                EXPECT_NE(pastaRPS(), "") << rr;
            }
        }
        EXPECT_NE(rr.find("CV" + std::to_string(numero)), std::string::npos) << rr;
        EXPECT_TRUE(guardadosNaLoja().empty()) << rr;
        EXPECT_EQ(pastaRPS(), "");
        // An older release's file was carried over once, then dropped.
        EXPECT_EQ(teste_nfe::executa("ls -A '" + expandePendentes("$BASEDIR") + "' | grep -c '^NFSeIncerta$'"), "0\n");
        int noFio = 0, mesmoNumero = 0;
        for (const auto& e : servico->enviosSoap()) noFio += standin::ehRPS(e);
        {
            std::lock_guard<std::mutex> t(m);
            for (const auto& e : recebidos)
                mesmoNumero += e.documento.find("<RPSNumero>" + std::to_string(numero) + "<") != std::string::npos;
        }
        EXPECT_EQ(noFio, c.rpsNoFio);
        EXPECT_EQ(mesmoNumero, 1);
        // Settled: later passes send nothing.
        servico->limpaEnviosSoap();
        reenvia();
        EXPECT_TRUE(servico->enviosSoap().empty());
    }
}

// A host killed while the service holds its RPS (its answer not yet back)
// left the RPS recorded before it left: the next process asks the service
// for it. One the service kept is reported and never sent again; one it
// lost goes once.
TEST_F(EmissaoEnvio, NFSeDeHospedeiroMortoNoEnvioEConsultada) {
    servicoNFSe();
    finalizaGerenciamentoDocumentos();
    std::mutex m;
    std::vector<standin::EnvioSoap> recebidos;
    bool perde = false;
    std::atomic<int> rpsNoFio{0};
    servico->manipulaSoap([&](const standin::EnvioSoap& e) {
        std::lock_guard<std::mutex> t(m);
        const bool rps = standin::ehRPS(e);
        if (rps) rpsNoFio++;
        standin::RespostaSoap r = standin::respostaNFSe(e, recebidos);
        if (rps && !perde) recebidos.push_back(e);
        // The first RPS of each case: held until the host is gone.
        if (rps && rpsNoFio == 1) r.atraso(ATRASO_ALEM_DO_TEMPO_MS);
        return r;
    });
    int numero = 70;
    for (bool perdido : {false, true}) {
        SCOPED_TRACE(perdido ? "o servico perdeu o RPS" : "o servico guardou o RPS");
        {
            std::lock_guard<std::mutex> t(m);
            perde = perdido;
            rpsNoFio = 0;
        }
        servico->limpaEnviosSoap();
        const std::string entrada = raiz + "rps.xml", reenvio = raiz + "reenvio.txt";
        escreverArquivo(entrada, rpsExemplo(++numero));
        ASSERT_NO_FATAL_FAILURE(mataHospedeiroComPedidoNoServico(entrada, rpsNoFio));
        ASSERT_EQ(rpsNoFio.load(), 1);
        {
            std::lock_guard<std::mutex> t(m);
            perde = false;
        }
        unlink(reenvio.c_str());
        auxiliar({"reenvia", app, reenvio});
        EXPECT_NE(lerArquivo(reenvio).find("CV" + std::to_string(numero)), std::string::npos) << lerArquivo(reenvio);
        EXPECT_EQ(rpsNoFio.load(), perdido ? 2 : 1);
        EXPECT_EQ(linhasIncertasDoLivro(LIVRO_NFSE), "");
        // Settled: a later pass sends and asks nothing.
        servico->limpaEnviosSoap();
        auxiliar({"reenvia", app, reenvio});
        EXPECT_TRUE(servico->enviosSoap().empty());
    }
    // The held answers' threads use this test's locals: stopped first.
    servico.reset();
}

// A host killed once its call returned with the NFS-e, before it kept the
// reply: the RPS's record stays until its caller has the reply, so the next
// pass asks for it and reports the NFS-e, sending nothing again.
TEST_F(EmissaoEnvio, NFSeDeHospedeiroMortoAntesDeGuardarARespostaRelatada) {
    servicoNFSe();
    // Queries answered from what the service received.
    std::vector<standin::EnvioSoap> recebidos;
    std::mutex m;
    servico->manipulaSoap([&](const standin::EnvioSoap& e) {
        std::lock_guard<std::mutex> t(m);
        if (standin::ehRPS(e)) recebidos.push_back(e);
        return standin::respostaNFSe(e, recebidos);
    });
    finalizaGerenciamentoDocumentos();
    const std::string entrada = raiz + "rps.xml", hospedeiro = raiz + "hospedeiro.txt", reenvio = raiz + "reenvio.txt";
    escreverArquivo(entrada, rpsExemplo(80));
    const int s = auxiliar({"emite", app, entrada, "1", hospedeiro, "morre"});
    ASSERT_TRUE(WIFSIGNALED(s));
    EXPECT_EQ(lerArquivo(hospedeiro).find("CV80"), std::string::npos);
    auto rpsEnviados = [&] {
        int n = 0;
        for (const standin::EnvioSoap& e : servico->enviosSoap()) n += standin::ehRPS(e);
        return n;
    };
    ASSERT_EQ(rpsEnviados(), 1);
    servico->limpaEnviosSoap();
    auxiliar({"reenvia", app, reenvio});
    EXPECT_NE(lerArquivo(reenvio).find("CV80"), std::string::npos) << lerArquivo(reenvio);
    EXPECT_EQ(rpsEnviados(), 0);
    EXPECT_EQ(linhasEmVoo(), "");
    EXPECT_EQ(linhasIncertasDoLivro(LIVRO_NFSE), "");
    // Told once: the next pass has nothing to say nor send.
    servico->limpaEnviosSoap();
    unlink(reenvio.c_str());
    auxiliar({"reenvia", app, reenvio});
    EXPECT_EQ(lerArquivo(reenvio).find("CV80"), std::string::npos);
    EXPECT_EQ(rpsEnviados(), 0);
    // Its answers' threads use this test's locals: stopped first.
    servico.reset();
}

// An RPS the service answers gets its own per-document outcome.
TEST_F(EmissaoEnvio, NFSeRespondidaComODesfechoDoRPS) {
    servicoNFSe();
    std::string r = emite(rpsExemplo(5));
    Retornado ret(r);
    EXPECT_EQ(ret.situacao, 100) << r;
    EXPECT_NE(ret.documento.find("<NFSeCodVerificacao>CV5</NFSeCodVerificacao>"), std::string::npos) << r;
    EXPECT_TRUE(pendentes().empty());
}

// The service keeps an RPS in processing for a while: its query answers 217
// meanwhile. While the RPS may still be in processing it is not asked for,
// so neither sent again (the service refusing the copy with 539, or issuing
// it twice) nor filed as refused; once the wait is over its query finds the
// NFS-e, told once.
TEST_F(EmissaoEnvio, NFSeEmProcessamentoEsperaAConsulta) {
    servicoNFSe();
    auto reenvia = []() {
        const char* r = KovrenaFramework_EnviarDocumentosPendientesCantidad(10);
        return std::string(r ? r : "");
    };
    int numero = 600;
    for (auto modo : {standin::ServicoNFSe::RECUSA_539, standin::ServicoNFSe::EMITE_DE_NOVO}) {
        SCOPED_TRACE(modo == standin::ServicoNFSe::RECUSA_539 ? "recusa a copia" : "emite a copia de novo");
        standin::ServicoNFSe nfse(modo);
        servico->manipulaSoap([&nfse](const standin::EnvioSoap& e) { return nfse.responde(e); });
        nfse.processaDevagar(true);
        defineEsperaProcessamentoMs(3600 * 1000);
        const int n = ++numero;
        Retornado ret(emite(rpsExemplo(n)));
        EXPECT_EQ(ret.situacao, 108) << ret.documento;

        servico->limpaEnviosSoap();
        std::string rr = reenvia();
        EXPECT_TRUE(servico->enviosSoap().empty()) << rr;
        EXPECT_EQ(pendentes().size(), 1u);

        nfse.concluiProcessamento();
        defineEsperaProcessamentoMs(0);
        rr = reenvia();
        EXPECT_NE(rr.find("CV" + std::to_string(n)), std::string::npos) << rr;
        EXPECT_EQ(rr.find("539"), std::string::npos) << rr;
        EXPECT_TRUE(pendentes().empty());
        EXPECT_EQ(KovrenaFramework_QuantidadeDocumentosPendentesErro(), 0);
        EXPECT_EQ(nfse.recebidos(n), 1);
        EXPECT_EQ(nfse.emitidas(n), 1);
        servico->manipulaSoap(standin::autorizaComProcessado);
    }
    defineEsperaProcessamentoMs(0);
}

// An answer to an RPS's send that does not prove its outcome (the service's
// duplicate refusal 539, as a receipt or for the whole request; a time-out
// behind the cloud, 108; its failure once it took the request, 999; the
// receipt of another RPS) leaves the RPS unknown, on its first send and
// when the resend sends it again after its query's 217: the host is told
// not to emit it again, nothing is filed as refused, nor another
// document's NFS-e handed over; its query finds the NFS-e later.
TEST_F(EmissaoEnvio, NFSeSemProvaDoDesfechoFicaParaAConsulta) {
    servicoNFSe();
    auto reenvia = []() {
        const char* r = KovrenaFramework_EnviarDocumentosPendientesCantidad(10);
        return std::string(r ? r : "");
    };
    auto recibo = [](int numero, int codigo, const char* descricao) {
        return "<Documento><DocModelo>NFSE</DocModelo><DocNumero>" + std::to_string(numero) +
               "</DocNumero><DocSerie>7</DocSerie><NFSe><NFSeNumero>1500</NFSeNumero><NFSeCodVerificacao>CVOUTRO"
               "</NFSeCodVerificacao></NFSe><Situacao><SitCodigo>" + std::to_string(codigo) + "</SitCodigo>"
               "<SitDescricao>" + descricao + "</SitDescricao></Situacao></Documento>";
    };
    struct Caso {
        const char* nome;
        std::function<standin::RespostaSoap(int numero)> resposta;
    } casos[] = {
        {"539 no recibo",
         [&](int n) { return standin::RespostaSoap::codigo(100, "Lote processado", {recibo(n, 539, "RPS já informado")}); }},
        {"539 no lote", [](int) { return standin::RespostaSoap::codigo(539, "RPS já informado"); }},
        {"108 timeout da SEFAZ", [](int) { return standin::RespostaSoap::codigo(108, "Timeout da SEFAZ"); }},
        {"999 no recibo",
         [&](int n) { return standin::RespostaSoap::codigo(100, "Lote processado", {recibo(n, 999, "Falha interna")}); }},
        {"recibo de outro RPS",
         [&](int) { return standin::RespostaSoap::codigo(100, "Lote processado", {recibo(999, 100, "NFS-e gerada")}); }},
        {"recusa de outro RPS",
         [&](int) { return standin::RespostaSoap::codigo(100, "Lote processado", {recibo(998, 212, "Recusado")}); }},
    };
    standin::ServicoNFSe nfse;
    servico->manipulaSoap([&nfse](const standin::EnvioSoap& e) { return nfse.responde(e); });
    int numero = 620;
    for (const Caso& c : casos) {
        for (bool noReenvio : {false, true}) {
            SCOPED_TRACE(std::string(c.nome) + (noReenvio ? ", no reenvio" : ", na emissao"));
            const int n = ++numero;
            // The service takes the RPS and issues it; the answer is the case's.
            // On the resend road the first send never reaches it.
            if (noReenvio) nfse.respondeProximoRPS(standin::RespostaSoap::derrubada(), false);
            nfse.respondeProximoRPS(c.resposta(n));
            const std::string r = emite(rpsExemplo(n));
            Retornado ret(r);
            EXPECT_EQ(ret.situacao, 108) << r;
            EXPECT_EQ(ret.descricao.rfind("Situação do RPS desconhecida", 0), 0u) << r;
            EXPECT_EQ(r.find("CVOUTRO"), std::string::npos) << r;
            std::string rr;
            if (noReenvio) {
                rr = reenvia();
                EXPECT_EQ(rr.find("CVOUTRO"), std::string::npos) << rr;
                EXPECT_EQ(pendentes().size(), 1u) << rr;
            }
            rr = reenvia();
            EXPECT_NE(rr.find("CV" + std::to_string(n)), std::string::npos) << rr;
            EXPECT_EQ(rr.find("CVOUTRO"), std::string::npos) << rr;
            EXPECT_TRUE(pendentes().empty()) << rr;
            EXPECT_EQ(KovrenaFramework_QuantidadeDocumentosPendentesErro(), 0) << rr;
            EXPECT_EQ(nfse.recebidos(n), 1);
            EXPECT_EQ(nfse.emitidas(n), 1);
        }
    }
    servico->manipulaSoap(standin::autorizaComProcessado);
}

// A host killed while the service held its RPS hands the same RPS in again:
// before a pass settled it, it is told its outcome is unknown; once a pass
// found its NFS-e, it gets that NFS-e. The RPS is never sent again, even to
// a service that would issue it twice.
TEST_F(EmissaoEnvio, RPSEntregueDeNovoRecebeONFSeConhecida) {
    servicoNFSe();
    finalizaGerenciamentoDocumentos();
    standin::ServicoNFSe nfse(standin::ServicoNFSe::EMITE_DE_NOVO);
    std::atomic<int> rpsNoFio{0};
    servico->manipulaSoap([&](const standin::EnvioSoap& e) {
        standin::RespostaSoap r = nfse.responde(e);
        // The first RPS: its answer held until the host is gone.
        if (standin::ehRPS(e) && ++rpsNoFio == 1) r.atraso(ATRASO_ALEM_DO_TEMPO_MS);
        return r;
    });
    const std::string entrada = raiz + "rps.xml", reenvio = raiz + "reenvio.txt";
    escreverArquivo(entrada, rpsExemplo(700));
    ASSERT_NO_FATAL_FAILURE(mataHospedeiroComPedidoNoServico(entrada, rpsNoFio));
    ASSERT_EQ(rpsNoFio.load(), 1);

    // Handed in again before any pass: unknown, unsent.
    const std::string antes = raiz + "antes.txt", depois = raiz + "depois.txt";
    EXPECT_TRUE(WIFEXITED(auxiliar({"emite", app, entrada, "1", antes})));
    Retornado r1(lerArquivo(antes));
    EXPECT_EQ(r1.situacao, 108) << lerArquivo(antes);
    EXPECT_EQ(r1.descricao.rfind("Situação do RPS desconhecida", 0), 0u) << lerArquivo(antes);
    EXPECT_EQ(rpsNoFio.load(), 1);

    // A pass finds its NFS-e and tells it.
    auxiliar({"reenvia", app, reenvio});
    EXPECT_NE(lerArquivo(reenvio).find("CV700"), std::string::npos) << lerArquivo(reenvio);

    // Handed in again once settled: that NFS-e, unsent.
    EXPECT_TRUE(WIFEXITED(auxiliar({"emite", app, entrada, "1", depois})));
    Retornado r2(lerArquivo(depois));
    EXPECT_EQ(r2.situacao, 100) << lerArquivo(depois);
    EXPECT_NE(r2.documento.find("CV700"), std::string::npos) << lerArquivo(depois);
    EXPECT_EQ(rpsNoFio.load(), 1);
    printf("[ NFS-e ] RPS 700 entregue tres vezes: %d envios ao servico, %d NFS-e emitidas duas vezes\n",
           nfse.recebidos(700), nfse.emitidasDuasVezes());
    EXPECT_EQ(nfse.emitidasDuasVezes(), 0);
    EXPECT_EQ(linhasEmVoo(), "");
    // The held answer's thread uses this test's locals: stopped first.
    servico.reset();
}

// The service out of reach and no contingency: the reply says which address
// failed and why. A fresh company has no certificate validity because the
// query could not be made: that is not an expired certificate (103).
TEST_F(EmissaoEnvio, ServicoInalcancavelDizOndeEPorque) {
    const int porta = portaFechada();
    const std::string url = "https://127.0.0.1:" + std::to_string(porta);
    const std::string motivo = " (Failed to connect to 127.0.0.1 port " + std::to_string(porta);
    configuraServico(url);
    define("TIPO_CONTINGENCIA", "0");

    std::string r = emite(envioExemplo());
    Retornado desconhecida(r);
    EXPECT_EQ(desconhecida.situacao, 999) << r;
    EXPECT_EQ(desconhecida.descricao.rfind("Validade do certificado desconhecida: a consulta não alcançou o serviço "
                                           "Kovrena em " + url + "/aconsultadocumentos.aspx" + motivo, 0),
              0u) << r;
    Logger.sincroniza();
    const std::string log = logs(app);
    EXPECT_NE(log.find("|erro|Autentica::buscaTokenAcesso - Erro ao buscar token inicial - TokenAcessoFW::"
                       "ProcessaBuscaTokenInicial - Erro ao comunicar com o Kovrena (" + url +
                       "/oauth2/framework/auth) - 7" + motivo),
              std::string::npos) << log;
    EXPECT_EQ(log.find("|info|Autentica::buscaTokenAcesso - Erro"), std::string::npos);

    // With a valid certificate on record the document is built and sent.
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    r = emite(envioExemplo());
    Retornado semServico(r);
    EXPECT_EQ(semServico.situacao, 999) << r;
    EXPECT_EQ(semServico.descricao.rfind("Erro de comunicação: " + url + "/arecepcao.aspx" + motivo, 0), 0u) << r;
}

// The stand-in behaves as the service: each authorisation is stamped now
// and has a protocol number of its own; keys that are not the company's are
// refused, so nothing is authorised.
TEST_F(EmissaoEnvio, ServicoCarimbaAgoraNumeraCadaProtocoloERecusaChaveErrada) {
    configuraServico(servico->url());
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    auto campo = [](const std::string& xml, const std::string& nome) {
        size_t i = xml.find("<" + nome + ">");
        if (i == std::string::npos) return std::string();
        i += nome.size() + 2;
        return xml.substr(i, xml.find("</" + nome + ">", i) - i);
    };
    Retornado a(emite(envioExemplo())), b(emite(envioExemplo()));
    ASSERT_EQ(a.situacao, 100) << a.documento;
    ASSERT_EQ(b.situacao, 100) << b.documento;
    EXPECT_EQ(campo(a.xml, "nProt").size(), 15u) << a.xml;
    EXPECT_NE(campo(a.xml, "nProt"), campo(b.xml, "nProt"));
    // Received now (the service writes Brasília's offset): within minutes
    // of this machine's clock, not a fixed date.
    const std::string recebido = campo(b.xml, "dhRecbto");
    struct tm t = {};
    ASSERT_NE(strptime(recebido.c_str(), "%Y-%m-%dT%H:%M:%S", &t), nullptr) << b.xml;
    ASSERT_EQ(recebido.substr(19), "-03:00");
    const long long momento = (long long)timegm(&t) + 3 * 3600;
    EXPECT_LT(llabs(momento - (long long)time(nullptr)), 600LL) << recebido;

    std::string cnpj = CNPJ, errada = "chave-de-acesso-errada", parceiro = PARCEIRO;
    ASSERT_EQ(1, KovrenaFramework_ConfiguraKovrena(&cnpj[0], &errada[0], &parceiro[0]));
    consultasEmDia(CNPJ, 2);
    const size_t enviados = documentosEnviados().size();
    std::string r = emite(envioExemplo());
    EXPECT_EQ(r.find("SitCodigo&gt;100&lt;"), std::string::npos) << r;
    ASSERT_GT(documentosEnviados().size(), enviados) << r;
    EXPECT_FALSE(documentosEnviados().back().digestConfere);
    EXPECT_NE(r.find("203"), std::string::npos) << r;
}

// A document of an environment the company is not registered in, or of
// another issuer: the reply names the environments or the issuer, and the
// call that mends it, not a bare "company not configured".
TEST_F(EmissaoEnvio, EmpresaDeOutroAmbienteOuOutroEmitenteDizQual) {
    define("AMBIENTE", "2");
    std::string cnpj = CNPJ, acesso = ACESSO, parceiro = PARCEIRO;
    ASSERT_EQ(1, KovrenaFramework_ConfiguraKovrena(&cnpj[0], &acesso[0], &parceiro[0]));
    define("WS_ARQUIVO_CA", servico->arquivoCA());
    define("URLExecute", servico->url() + "/arecepcao.aspx");
    define("URLConsulta", servico->url() + "/aconsultadocumentos.aspx");
    define("GET_TOKEN_KOVRENA", servico->url() + "/oauth2/framework/auth");
    // No company for the document: the returned document itself, as the
    // header says, refused with the cause; nothing reaches the service.
    auto confere = [&](const std::string& entrada, const std::string& esperada) {
        const std::string r = emite(entrada);
        EXPECT_EQ(r.rfind("<Documento>", 0), 0u) << r;
        DocumentoXML doc(r.c_str());
        const char* codigo = doc.xpath("//SitCodigo");
        EXPECT_STREQ(codigo, "999") << r;
        const char* descricao = doc.xpath("//SitDescricao");
        EXPECT_EQ(std::string(descricao ? descricao : ""), esperada) << r;
        EXPECT_TRUE(documentosEnviados().empty());
    };
    std::string producao = envioExemplo();
    producao.replace(producao.find("<tpAmb>2</tpAmb>"), 16, "<tpAmb>1</tpAmb>");
    confere(producao,
            "Rejeição: Empresa não configurada: a empresa 11222333000181 está cadastrada no ambiente 2 (homologação) "
            "e o documento é do ambiente 1 (produção); AMBIENTE está em 2: corrija o tpAmb do documento ou chame "
            "KovrenaFramework_Configura(\"AMBIENTE\", \"1\"), que cadastra nele a empresa configurada");

    configuraServico(servico->url());
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    std::string outro = envioExemplo();
    outro.replace(outro.find(CNPJ), strlen(CNPJ), "99888777000166");
    confere(outro, "Rejeição: Empresa não configurada: o emitente do documento (99888777000166) difere da empresa "
                   "configurada no ambiente 2 (11222333000181)");
}

// A pending folder that cannot be made (its parent is a file, or a
// read-only file system): the reply names the part of the path at fault and
// why, not "no such file".
TEST_F(EmissaoEnvio, PastaDePendentesInutilizavelDizOndeEPorque) {
    configuraServico(servico->url());
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    auto confere = [&](const std::string& remota, const std::string& inicio) {
        define("DIRETORIO_REMOTO_CONTINGENCIA", remota);
        std::string r = emite(envioExemplo());
        Retornado ret(r);
        EXPECT_EQ(ret.situacao, 999) << r;
        EXPECT_EQ(ret.descricao.rfind("Falha ao gravar documento pendente: " + inicio, 0), 0u) << r;
        EXPECT_TRUE(documentosEnviados().empty());
    };
    escreverArquivo(raiz + "arquivo", "nao sou uma pasta");
    confere(raiz + "arquivo/remota", raiz + "arquivo não é uma pasta");

    if (geteuid() != 0) GTEST_SKIP() << "montar um tmpfs pede root";
    const std::string somenteLeitura = raiz + "somente_leitura";
    ASSERT_EQ(mkdir(somenteLeitura.c_str(), 0700), 0);
    if (mount("tmpfs", somenteLeitura.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
        GTEST_SKIP() << "tmpfs: " << strerror(errno);
    struct Desmonta {
        std::string p;
        ~Desmonta() { umount2(p.c_str(), MNT_DETACH); }
    } desmonta{somenteLeitura};
    confere(somenteLeitura + "/remota", "sem permissão de escrita em " + somenteLeitura + " (");
    // Another folder again, so the next start does not keep the mount busy.
    define("DIRETORIO_REMOTO_CONTINGENCIA", raiz + "remota");
    finalizaGerenciamentoDocumentos();
}

// An application folder that cannot be made (a host that is not root under
// /usr/bin): no setting or company can be read, and no log opened. The reply
// names the folder instead of a bare "company not configured"; the host's
// stderr stays its own.
TEST_F(EmissaoEnvio, PastaDaAplicacaoQueNaoPodeSerCriada) {
    const std::string pasta = raiz + "falta/KovrenaFW/";
    AmbienteTeste semPasta(pasta);
    Ambiente* anterior = defineAmbiente(&semPasta);
    esqueceEmpresas();
    testing::internal::CaptureStderr();
    std::string r = emite(envioExemplo());
    const std::string erro = testing::internal::GetCapturedStderr();
    finalizaGerenciamentoDocumentos();
    defineAmbiente(anterior);
    esqueceEmpresas();

    // The reply is the bare document: no message could be set up.
    DocumentoXML doc(r.c_str());
    const char* v = doc.xpath("//SitCodigo");
    EXPECT_STREQ(v, "999") << r;
    v = doc.xpath("//SitDescricao");
    const std::string d = v ? v : "";
    const std::string prefixo = "Rejeição: ";
    const std::string causa = "a pasta da aplicação [" + pasta + "] não pôde ser criada ou gravada (";
    EXPECT_EQ(d.rfind(prefixo + causa, 0), 0u) << d;
    EXPECT_EQ(erro, "");
    EXPECT_FALSE(existe(pasta));
}

// Input the library cannot take is refused before anything is built or
// sent, and the reply names the cause (the log too, on an error line at any
// detail level); only a NULL document, where there is nothing to answer,
// gets <erro/>. An Envio whose model the library cannot tell is refused,
// not sent to the service as it stands.
TEST_F(EmissaoEnvio, EntradaInvalidaRecusadaComACausaNaResposta) {
    // Started first: the system's reasons are read in the locale the
    // library sets.
    configuraServico(servico->url());
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    std::string modTrocado = envioExemplo();
    modTrocado.replace(modTrocado.find("<mod>65</mod>"), 13, "<mod>56</mod>");
    std::string modeloTrocado = envioExemplo();
    modeloTrocado.replace(modeloTrocado.find("<ModeloDocumento>NFCe<"), 22, "<ModeloDocumento>NFCE<");
    std::string semMod = envioExemplo();
    semMod.erase(semMod.find("<mod>65</mod>"), 13);
    const std::string arquivo = raiz + "nao-existe.xml";
    struct Caso {
        std::string entrada;
        std::string causa;   // the start of what follows "Entrada recusada: "
    } casos[] = {
        {"<Envio><ModeloDocumento>NFCe", "XML malformado: linha 1, coluna "},
        {"<Envio>\n<ide></Envio>", "XML malformado: linha 2, coluna "},
        {"<a", "XML malformado: linha 1, coluna "},
        {"<Desconhecido><x>1</x></Desconhecido>", "tipo de documento desconhecido: elemento raiz <Desconhecido> ("},
        {arquivo, "o documento não é XML nem JSON (não começa por <, { ou [) e não há arquivo legível com esse "
                  "nome: [" + arquivo + "] (" + "arquivo ou pasta inexistente" + ")"},
        {modTrocado, "Envio de ModeloDocumento NFCe com ide/mod [56] desconhecido: o modelo é 65 (NFC-e) ou 55 (NF-e)"},
        {modeloTrocado, "Envio com ModeloDocumento [NFCE] desconhecido: informe NFCe, NFe ou NFSe"},
        {semMod, "Envio de ModeloDocumento NFCe sem ide/mod: informe mod 65 (65 NFC-e, 55 NF-e)"},
    };
    for (Caso& c : casos) {
        SCOPED_TRACE(c.entrada.substr(0, 60));
        Logger.sincroniza();
        const size_t antes = logs(app).size();
        const std::string r = emite(c.entrada);
        EXPECT_EQ(r.rfind("<MensagemItem><Codigo>999</Codigo><Descricao>Entrada recusada: ", 0), 0u) << r;
        DocumentoXML m(r.c_str());
        const char* d = m.xpath("//Descricao");
        const std::string descricao = d ? d : "";
        EXPECT_EQ(descricao.rfind("Entrada recusada: " + c.causa, 0), 0u) << descricao;
        EXPECT_EQ(r.find("<Documento"), std::string::npos) << r;
        Logger.sincroniza();
        const std::string novo = logs(app).substr(antes);
        EXPECT_NE(novo.find("|erro|emiteDocumento - entrada recusada: " + c.causa), std::string::npos) << novo;
    }
    EXPECT_STREQ(KovrenaFramework_EmiteDocumento(nullptr, nullptr), "<erro/>");
    EXPECT_TRUE(documentosEnviados().empty());
    EXPECT_TRUE(pendentes().empty());
    // Nothing was numbered: the next good NFC-e takes number 1.
    Retornado bom(emite(envioExemplo()));
    EXPECT_EQ(bom.situacao, 100) << bom.documento;
    EXPECT_NE(bom.xml.find("<nNF>1</nNF>"), std::string::npos) << bom.xml;
}

// The example host program as a real process, loading the test library with
// dlopen: a reader's three runs. Without the company's answers the build
// stops at the certificate check; with them the NFC-e is authorised; with
// the service gone it goes into offline contingency.
TEST_F(EmissaoEnvio, ProgramaExemploComoProcesso) {
    const std::string url = servico->url();
    const std::string conf = raiz + "kovrena.conf";
    escreverArquivo(conf, "# exemplo\n\ndiretorio=" + base + "\nAMBIENTE = 2\nTIPO_CONTINGENCIA=1\n"
                          "URLExecute=" + url + "/arecepcao.aspx\nURLConsulta=" + url + "/aconsultadocumentos.aspx\n"
                          "GET_TOKEN_KOVRENA=" + url + "/oauth2/framework/auth\nWS_ARQUIVO_CA=" + servico->arquivoCA() +
                          "\nCNPJ=" + CNPJ + "\nChaveAcesso=" + ACESSO + "\nChaveParceiro=" + PARCEIRO + "\n");
    // The in-process library lets go of the databases the program uses.
    finalizaGerenciamentoDocumentos();
    auto roda = [&](std::string* saida) {
        int rc = -1;
        *saida = teste_nfe::executa("KOVRENA_TESTE_DIRETORIO_APP='" + app + "' '" KOVRENA_EXEMPLO_EMITE "' -b '" +
                                    std::string(KOVRENA_DIR_BINARIO) + "/tests/libKovrenaFrameworkTeste.so' -c '" + conf +
                                    "' -e '" + fonte("examples/nfce_envio.xml") + "' 2>&1", &rc);
        for (const char* segredo : {ACESSO, PARCEIRO}) EXPECT_EQ(saida->find(segredo), std::string::npos) << *saida;
        return rc;
    };
    std::string saida;

    // A lone run on a fresh machine: the service cannot be reached (here a
    // closed loopback port; the built-in addresses do not resolve), so the
    // certificate validity is unknown. The reply says where and why, with
    // "TIPO_CONTINGENCIA" 1 too: nothing is sent, numbered or kept.
    {
        const int porta = portaFechada();
        const std::string fechado = "https://127.0.0.1:" + std::to_string(porta);
        const std::string sozinho = raiz + "sozinho.conf";
        escreverArquivo(sozinho, "diretorio=" + base + "\nAMBIENTE=2\nTIPO_CONTINGENCIA=1\nURLExecute=" + fechado +
                                     "/arecepcao.aspx\nURLConsulta=" + fechado + "/aconsultadocumentos.aspx\n"
                                     "GET_TOKEN_KOVRENA=" + fechado + "/oauth2/framework/auth\nCNPJ=" + CNPJ +
                                     "\nChaveAcesso=" + ACESSO + "\nChaveParceiro=" + PARCEIRO + "\n");
        int rc = -1;
        saida = teste_nfe::executa("KOVRENA_TESTE_DIRETORIO_APP='" + app + "' '" KOVRENA_EXEMPLO_EMITE "' -b '" +
                                       std::string(KOVRENA_DIR_BINARIO) + "/tests/libKovrenaFrameworkTeste.so' -c '" +
                                       sozinho + "' -e '" + fonte("examples/nfce_envio.xml") + "' 2>&1",
                                   &rc);
        EXPECT_EQ(1, rc) << saida;
        Retornado sozinhoRet(respostaImpressa(saida));
        EXPECT_EQ(sozinhoRet.situacao, 999) << saida;
        EXPECT_EQ(sozinhoRet.descricao.rfind("Validade do certificado desconhecida: a consulta não alcançou o serviço "
                                             "Kovrena em " + fechado + "/aconsultadocumentos.aspx (",
                                             0),
                  0u)
            << saida;
        EXPECT_EQ(sozinhoRet.numero, 0);
        EXPECT_TRUE(pendentes().empty());
    }

    // The service answers but not with the company's data: the library
    // never got a certificate validity. Nothing is sent, numbered or kept,
    // and the exit status says the NFC-e was refused.
    EXPECT_EQ(1, roda(&saida)) << saida;
    EXPECT_NE(saida.find("configurado: ChaveParceiro"), std::string::npos) << saida;
    Retornado primeiro(respostaImpressa(saida));
    EXPECT_EQ(primeiro.situacao, 103) << saida;
    EXPECT_NE(saida.find(": SitCodigo 103 ("), std::string::npos) << saida;
    EXPECT_EQ(primeiro.numero, 0);
    EXPECT_TRUE(documentosEnviados().empty());
    EXPECT_TRUE(pendentes().empty());

    // The program made the receipts' folder; a rejected NFC-e has no receipt.
    EXPECT_NE(saida.find("recibos em PDF: " + base + "recibos"), std::string::npos) << saida;
    EXPECT_TRUE(existe(base + "recibos"));
    EXPECT_EQ(teste_nfe::executa("ls -A '" + base + "recibos'"), "");

    // The company's answers in the record: authorised, number 1.
    semeiaEmpresa();
    EXPECT_EQ(0, roda(&saida)) << saida;
    ASSERT_EQ(documentosEnviados().size(), 1u) << saida;
    EXPECT_NE(documentosEnviados()[0].documento.find("<nNF>1</nNF>"), std::string::npos);
    Retornado autorizada(respostaImpressa(saida));
    EXPECT_EQ(autorizada.situacao, 100) << saida;
    EXPECT_TRUE(pendentes().empty());
    // Its receipt's PDF copy, read back as an image: the QR code says
    // exactly what the authorised NFC-e's qrCode says.
    {
        DocumentoXML nfe(autorizada.xml.c_str());
        const char* id = nfe.xpath("//*[local-name()='infNFe']/@Id");
        const char* qr = nfe.xpath("//*[local-name()='qrCode']");
        ASSERT_TRUE(id && qr) << autorizada.xml;
        const std::string textoQr = qr;
        const std::string pdf = base + "recibos/NFCe" + id + ".pdf";
        ASSERT_TRUE(existe(pdf)) << teste_nfe::executa("ls -la '" + base + "recibos'");
        // The key facts, after the reply.
        EXPECT_NE(saida.find("\nresposta: Codigo 100 ("), std::string::npos) << saida;
        EXPECT_NE(saida.find("\ndocumento: NFCe numero 1 serie 1: SitCodigo 100 ("), std::string::npos) << saida;
        EXPECT_NE(saida.find("\nchave de acesso: " + std::string(id).substr(3) + "\n"), std::string::npos) << saida;
        EXPECT_NE(saida.find("\nrecibo em PDF: " + pdf + "\n"), std::string::npos) << saida;
        int rc = -1;
        std::string paginas = teste_nfe::executa("pdftoppm -r 300 -png '" + pdf + "' '" + raiz + "recibo' 2>&1", &rc);
        ASSERT_EQ(rc, 0) << paginas;
        // --nodbus: with no system bus the decoded text would also bring a
        // D-Bus error into the output.
        std::string lido = teste_nfe::executa("zbarimg --nodbus --raw -q -Sdisable -Sqrcode.enable '" + raiz + "'recibo*.png", &rc);
        ASSERT_EQ(rc, 0) << lido;
        while (!lido.empty() && lido.back() == '\n') lido.pop_back();
        EXPECT_EQ(lido, textoQr);
        EXPECT_NE(textoQr.find(std::string(id).substr(3)), std::string::npos) << textoQr;
    }

    // The service stopped: offline contingency, kept for the resend.
    servico.reset();
    EXPECT_EQ(0, roda(&saida)) << saida;
    // Number 2 went to the unreachable service; the contingency copy takes 3
    // and asks for 2 to be substituted.
    Retornado terceiro(respostaImpressa(saida));
    EXPECT_EQ(terceiro.situacao, 108) << saida;
    EXPECT_EQ(terceiro.numero, 3);
    auto guardados = pendentes();
    ASSERT_EQ(guardados.size(), 1u);
    EXPECT_NE(guardados[0].find("<tpEmis>9</tpEmis>"), std::string::npos);
    EXPECT_NE(guardados[0].find("<nNF>2</nNF><serie>1</serie><nNFSubstituta>3</nNFSubstituta>"), std::string::npos)
        << guardados[0];
}

// The README's main job, scripts/exemplo_emissao.sh, run as a reader runs
// it but with the test library: the stand-in program started and stopped by
// the script, the NFC-e authorised with its PDF copied to the current
// folder, then kept in contingency and sent again. When a step fails, the
// script says so in its status and still stops the stand-in.
TEST_F(EmissaoEnvio, ScriptDeExemploComoProcesso) {
    finalizaGerenciamentoDocumentos();
    const ScriptExemplo exemplo("exemplo_emissao.sh", raiz);
    std::string saida;

    EXPECT_EQ(0, exemplo.roda(app, &saida)) << saida;
    size_t passo1 = saida.find("== 1/3"), passo2 = saida.find("== 2/3"), passo3 = saida.find("== 3/3");
    ASSERT_TRUE(passo1 < passo2 && passo2 < passo3 && passo3 != std::string::npos) << saida;
    EXPECT_NE(saida.find("documento: NFCe numero 1 serie 1: SitCodigo 100 (", passo1), std::string::npos) << saida;
    EXPECT_NE(saida.find(": SitCodigo 108 (", passo2), std::string::npos) << saida;
    EXPECT_NE(saida.find(": SitCodigo 100 (", passo3), std::string::npos) << saida;
    EXPECT_NE(saida.find("tudo certo"), std::string::npos) << saida;
    // Only the facts, never the whole reply.
    EXPECT_EQ(saida.find("<MensagemItem>"), std::string::npos) << saida;
    // The receipt in the application directory and its copy here, the same bytes.
    const std::string marca = "copia do recibo: " + raiz;
    size_t c = saida.find(marca);
    ASSERT_NE(c, std::string::npos) << saida;
    const std::string nome = saida.substr(c + marca.size(), saida.find('\n', c) - c - marca.size());
    EXPECT_EQ(nome.rfind("NFCeNFe", 0), 0u) << nome;
    EXPECT_EQ(lerArquivo(raiz + nome).rfind("%PDF", 0), 0u);
    EXPECT_EQ(lerArquivo(raiz + nome), lerArquivo(app + "recibos/" + nome));
    EXPECT_TRUE(exemplo.servicoParado(saida)) << saida;
    EXPECT_EQ(exemplo.sobras(), "");
    // Nothing left pending once it was sent again.
    EXPECT_EQ(teste_nfe::executa("find '" + app + "DocPendentes' -maxdepth 1 -type f ! -name lockfile.cfg"), "");

    exemplo.falhaSemPastaApp();
}

// The reader's road: the cloud stand-in program started as its own process
// from the example settings, and the example host pointed at it with the
// settings it wrote. The company's certificate and company answers come from
// the files of examples/ (nothing is seeded here): the NFC-e is authorised
// and its receipt kept; once the stand-in is stopped, the next NFC-e goes
// into offline contingency.
TEST_F(EmissaoEnvio, ServicoDeExemploComoProcesso) {
    const std::string conf = raiz + "exemplo.conf";
    escreverArquivo(conf, leTexto(fonte("examples/kovrena.conf")) + "diretorio=" + base + "\n");
    const std::string pastaServico = raiz + "servico";
    const std::string saidaServico = raiz + "servico.txt";
    // Only async-signal-safe calls between the fork and the exec.
    const int registro = open(saidaServico.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(registro, 0);
    pid_t servicoProcesso = fork();
    ASSERT_GE(servicoProcesso, 0);
    if (servicoProcesso == 0) {
        dup2(registro, 1);
        dup2(registro, 2);
        execl(KOVRENA_SERVICO_NUVEM, KOVRENA_SERVICO_NUVEM, "-c", conf.c_str(), "-d", pastaServico.c_str(),
              (char*)nullptr);
        _exit(127);
    }
    close(registro);
    // Never left running, whatever fails below.
    struct Parada {
        pid_t pid;
        ~Parada() {
            if (pid <= 0) return;
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } parada{servicoProcesso};
    const std::string escrita = pastaServico + "/kovrena.conf";
    for (int i = 0; i < 1000 && !existe(escrita); i++) usleep(10000);
    ASSERT_TRUE(existe(escrita)) << leTexto(saidaServico);
    const std::string configuracao = leTexto(escrita);
    EXPECT_NE(configuracao.find("URLExecute=https://127.0.0.1:"), std::string::npos) << configuracao;
    EXPECT_NE(configuracao.find("diretorio=" + base), std::string::npos) << configuracao;
    struct stat st;
    ASSERT_EQ(stat(escrita.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);

    finalizaGerenciamentoDocumentos();
    auto roda = [&](std::string* saida) {
        int rc = -1;
        *saida = teste_nfe::executa("KOVRENA_TESTE_DIRETORIO_APP='" + app + "' '" KOVRENA_EXEMPLO_EMITE "' -b '" +
                                    std::string(KOVRENA_DIR_BINARIO) + "/tests/libKovrenaFrameworkTeste.so' -c '" +
                                    escrita + "' -e '" + fonte("examples/nfce_envio.xml") + "' 2>&1", &rc);
        return rc;
    };
    std::string saida;
    EXPECT_EQ(0, roda(&saida)) << saida;
    Retornado autorizada(respostaImpressa(saida));
    EXPECT_EQ(autorizada.situacao, 100) << saida;
    EXPECT_NE(autorizada.xml.find("<nNF>1</nNF>"), std::string::npos) << autorizada.xml;
    EXPECT_NE(teste_nfe::executa("ls '" + base + "recibos'").find(".pdf"), std::string::npos);
    EXPECT_TRUE(pendentes().empty());

    ASSERT_EQ(kill(servicoProcesso, SIGTERM), 0);
    int estado = -1;
    ASSERT_EQ(waitpid(servicoProcesso, &estado, 0), servicoProcesso);
    parada.pid = 0;
    EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << leTexto(saidaServico);
    EXPECT_NE(leTexto(saidaServico).find("servico parado"), std::string::npos);

    EXPECT_EQ(0, roda(&saida)) << saida;
    Retornado contingencia(respostaImpressa(saida));
    EXPECT_EQ(contingencia.situacao, 108) << saida;
    auto guardados = pendentes();
    ASSERT_EQ(guardados.size(), 1u);
    EXPECT_NE(guardados[0].find("<tpEmis>9</tpEmis>"), std::string::npos);
}

// A point-of-sale host that loads the test library with dlopen, in a fresh
// process: with no printer the queries answer as a printer that cannot
// start; then, with a scripted Epson on the loopback: the queries, the
// drawer pulse and free text reach the wire, and an NFC-e emitted to the
// cloud stand-in has its receipt printed with its PDF copy, and printed
// again, PDF and all, by ImprimeDocumento("") from the emission's reply.
TEST_F(EmissaoEnvio, ImpressaoPelaBibliotecaCarregada) {
    standin::ImpressoraSimulada impressora;
    const std::string biblioteca = copiaBibliotecaTeste(raiz);
    // The in-process library lets go of the databases the host's copy uses.
    finalizaGerenciamentoDocumentos();
    semeiaEmpresa();
    mkdir((base + "recibos").c_str(), 0700);
    setenv("KOVRENA_TESTE_DIRETORIO_APP", app.c_str(), 1);
    auto hospedeiro = [&] {
        HospedeiroFilho h(biblioteca);
        auto configura = h.funcao<decltype(&KovrenaFramework_Configura)>("KovrenaFramework_Configura");
        auto diretorio = h.funcao<decltype(&KovrenaFramework_ConfiguraDiretorio)>("KovrenaFramework_ConfiguraDiretorio");
        auto kovrena = h.funcao<decltype(&KovrenaFramework_ConfiguraKovrena)>("KovrenaFramework_ConfiguraKovrena");
        auto emite = h.funcao<decltype(&KovrenaFramework_EmiteDocumento)>("KovrenaFramework_EmiteDocumento");
        auto imprime = h.funcao<decltype(&KovrenaFramework_ImprimeDocumento)>("KovrenaFramework_ImprimeDocumento");
        auto texto = h.funcao<decltype(&KovrenaFramework_ImprimeTexto)>("KovrenaFramework_ImprimeTexto");
        auto gaveta = h.funcao<decltype(&KovrenaFramework_AbrirGaveta)>("KovrenaFramework_AbrirGaveta");
        auto parametro = h.funcao<decltype(&KovrenaFramework_ObtemParametro)>("KovrenaFramework_ObtemParametro");

        std::string b = base;
        CONFERE(h, diretorio(&b[0]) == 1, "");
        const std::string url = servico->url();
        for (const auto& kv : std::vector<std::pair<std::string, std::string>>{
                 {"AMBIENTE", "2"},
                 {"WS_ARQUIVO_CA", servico->arquivoCA()},
                 {"URLExecute", url + "/arecepcao.aspx"},
                 {"URLConsulta", url + "/aconsultadocumentos.aspx"},
                 {"GET_TOKEN_KOVRENA", url + "/oauth2/framework/auth"}})
            CONFERE(h, configura(kv.first.c_str(), kv.second.c_str()) == 1, kv.first);
        std::string cnpj = CNPJ, acesso = ACESSO, parceiro = PARCEIRO;
        CONFERE(h, kovrena(&cnpj[0], &acesso[0], &parceiro[0]) == 1, "");

        // No printer configured.
        for (unsigned int id : {2u, 3u, 5u}) CONFERE(h, textoOuNulo(parametro(id)) == " ", std::to_string(id));
        CONFERE(h, textoOuNulo(parametro(4)) == "01001000", textoOuNulo(parametro(4)));
        CONFERE(h, gaveta(0, 0, 0) == -1, "");
        char livre[] = "SEM IMPRESSORA\n";
        CONFERE(h, texto(livre) == 0, "");

        CONFERE(h, configura("IMPRESSORA_CANAL", ("MODELO:EPSON|" + impressora.configuracao() + "|TEXTO").c_str()) == 1, "");
        CONFERE(h, textoOuNulo(parametro(2)) == "TM-T20", textoOuNulo(parametro(2)));
        CONFERE(h, textoOuNulo(parametro(3)) == "1.00", textoOuNulo(parametro(3)));
        std::string status = textoOuNulo(parametro(4));
        CONFERE(h, status.size() == 8 && status.find_first_not_of("01") == std::string::npos, status);
        CONFERE(h, textoOuNulo(parametro(5)) == "Epson", textoOuNulo(parametro(5)));

        impressora.limpa();
        CONFERE(h, gaveta(0, 0, 0) == 1, "");
        impressora.aguardaBytes(5, 5000);
        CONFERE(h, hex(impressora.recebido()) == "1b 70 00 0a 05", hex(impressora.recebido()));

        impressora.limpa();
        char ola[] = "OLA MUNDO\n";
        CONFERE(h, texto(ola) == 1, "");
        impressora.aguardaBytes(9, 5000);
        std::vector<unsigned char> r = impressora.recebido();
        CONFERE(h, std::string(r.begin(), r.end()).find("OLA MUNDO") != std::string::npos, hex(r));

        // The emission prints its receipt and keeps its PDF.
        impressora.limpa();
        std::string entrada = envioExemplo();
        char* resposta = emite(&entrada[0], nullptr);
        Retornado ret(resposta ? resposta : "");
        CONFERE(h, ret.situacao == 100, textoOuNulo(resposta));
        size_t id = ret.xml.find("Id=\"NFe");
        CONFERE(h, id != std::string::npos, ret.xml);
        const std::string pdf = base + "recibos/NFCe" + ret.xml.substr(id + 4, 47) + ".pdf";
        auto recibo = [&](const char* quando) {
            impressora.aguardaBytes(200, 10000);
            impressora.aguardaSilencio(300, 10000);
            std::vector<unsigned char> v = impressora.recebido();
            CONFERE(h, std::string(v.begin(), v.end()).find("Padaria Exemplo") != std::string::npos,
                    std::string(quando) + ": " + hex(v).substr(0, 300));
            CONFERE(h, lerArquivo(pdf).rfind("%PDF", 0) == 0, std::string(quando) + ": " + pdf);
        };
        recibo("emissao");

        // Printed again from the reply the emission left.
        unlink(pdf.c_str());
        impressora.limpa();
        char vazio[] = "";
        CONFERE(h, imprime(vazio) == 1, "");
        recibo("ImprimeDocumento");

        std::string log = logs(base);
        CONFERE(h, log.find("KovrenaFramework_ImprimeDocumento") != std::string::npos, "");
        CONFERE(h, log.find("indisponivel") == std::string::npos, "");
        h.termina();
    };
    const std::string estilo = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(hospedeiro(), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, estilo);
    unsetenv("KOVRENA_TESTE_DIRETORIO_APP");
}

// A child host's start: the library copy at caminho loaded and started (its
// settings written beforehand); the child ends (2, 3) when it cannot.
void iniciaBibliotecaDoFilho(const char* caminho) {
    void* h = dlopen(caminho, RTLD_NOW | RTLD_LOCAL);
    if (!h) _exit(2);
    auto dados = (decltype(&KovrenaFramework_ConfiguraDados))dlsym(h, "KovrenaFramework_ConfiguraDados");
    if (!dados || dados("x") != 1) _exit(3);
}

// Started as a program of its own by the test below: a host that starts the
// library (its settings, written beforehand, open the command port), keeps
// four clients emitting the sample NFC-e through the port and ends with
// exit() once two replies came, while the other emissions run.
__attribute__((constructor)) void hospedeiroSaiComEmissoesNaPorta() {
    const char* caminho = getenv("KOVRENA_TESTE_SAIDA_PORTA");
    if (!caminho) return;
    const int porta = atoi(getenv("KOVRENA_TESTE_SAIDA_PORTA_NUMERO"));
    const std::string pedido = leTexto(getenv("KOVRENA_TESTE_SAIDA_PEDIDO"));
    iniciaBibliotecaDoFilho(caminho);
    static std::atomic<int> respostas{0};
    for (int i = 0; i < 4; i++) {
        std::thread([porta, pedido] {
            for (;;) {
                int fd = conectaLoopback(porta);
                if (fd < 0) {
                    usleep(10000);
                    continue;
                }
                size_t feito = 0;
                while (feito <= pedido.size()) {
                    ssize_t n = send(fd, pedido.c_str() + feito, pedido.size() + 1 - feito, MSG_NOSIGNAL);
                    if (n <= 0) break;
                    feito += (size_t)n;
                }
                std::string resposta;
                char b[4096];
                ssize_t n;
                while ((n = recv(fd, b, sizeof b, 0)) > 0) resposta.append(b, (size_t)n);
                close(fd);
                if (resposta.find("<MensagemItem>") != std::string::npos) respostas++;
            }
        }).detach();
    }
    for (int i = 0; i < 6000 && respostas.load() < 2; i++) usleep(10000);
    if (respostas.load() < 2) _exit(4);
    exit(0);
}

// Started as a program of its own by the test below: a host that starts the
// library (the command port open), has a client ring a CF-e sale through the
// port while the device hangs on it, and calls exit() once the device holds
// the call.
__attribute__((constructor)) void hospedeiroSaiComChamadaTravada() {
    const char* caminho = getenv("KOVRENA_TESTE_SAIDA_TRAVADA");
    if (!caminho) return;
    const int porta = atoi(getenv("KOVRENA_TESTE_SAIDA_PORTA_NUMERO"));
    const std::string pedido = leTexto(getenv("KOVRENA_TESTE_SAIDA_PEDIDO"));
    iniciaBibliotecaDoFilho(caminho);
    // The library loads the device stand-in itself; this handle is the same object.
    void* sat = dlopen(getenv("KOVRENA_TESTE_SAIDA_SAT"), RTLD_NOW | RTLD_LOCAL);
    auto roteiro = sat ? (void (*)(const char*, int))dlsym(sat, "dispositivo_roteiro_entrega") : nullptr;
    auto travadas = sat ? (int (*)())dlsym(sat, "dispositivo_travadas") : nullptr;
    if (!roteiro || !travadas) _exit(5);
    roteiro(teste_dispositivo::resposta("06000", "0000", "Emitido com sucesso").c_str(),
            standin::DispositivoFiscal::TRAVA);
    std::thread([porta, pedido] {
        int fd = -1;
        while ((fd = conectaLoopback(porta)) < 0) usleep(10000);
        send(fd, pedido.c_str(), pedido.size() + 1, MSG_NOSIGNAL);
        char b[4096];
        while (recv(fd, b, sizeof b, 0) > 0) {
        }
        close(fd);
    }).detach();
    for (int i = 0; i < 6000 && travadas() == 0; i++) usleep(10000);
    if (travadas() == 0) _exit(4);
    exit(0);
}

// exit() while a command-port client's sale waits on a device that hangs
// (its deadline 100 s): the process ends at once, the sale given up as its
// deadline would give it up, its session's record kept for the next process.
TEST_F(EmissaoEnvio, SaidaNaoEsperaChamadaTravada) {
    configuraServico(servico->url());
    empresaComSAT();
    finalizaGerenciamentoDocumentos();
    int porta;
    {
        EscutaLoopback livre;
        porta = livre.porta;
    }
    geral.config.GravaParametro("PORTA_GERENTE", std::to_string(porta).c_str());
    geral.config.GravaParametro("TEMPO_LIMITE_DISPOSITIVO", "100");
    const std::string pedido = raiz + "pedido.xml";
    escreverArquivo(pedido, "<DadosItem><Documento>" + teste_dispositivo::cfeVenda() + "</Documento></DadosItem>");
    const std::string erros = raiz + "hospedeiro.stderr";
    const pid_t pid = iniciaComoHospedeiro(
        erros, {"KOVRENA_TESTE_DIRETORIO_APP=" + app, "KOVRENA_TESTE_SAIDA_TRAVADA=" + copiaBibliotecaTeste(raiz),
                "KOVRENA_TESTE_SAIDA_SAT=" + std::string(standin::caminhoSAT()),
                "KOVRENA_TESTE_SAIDA_PORTA_NUMERO=" + std::to_string(porta), "KOVRENA_TESTE_SAIDA_PEDIDO=" + pedido});
    ASSERT_GT(pid, 0);
    // Far less than the device's deadline; far more than the exit needs.
    const int estado = esperaHospedeiroAte(pid, 30000);
    ASSERT_NE(estado, -1) << "exit() esperou a chamada travada\n" << lerArquivo(erros);
    EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << "estado " << estado << "\n" << lerArquivo(erros);
    geral.config.GravaParametro("PORTA_GERENTE", "NULL");
    // The device may have made the sale: its session is asked for later.
    EXPECT_EQ(vendasIncertas("SAT").size(), 1u);
}

// A host that returns from main while the command port emits: the port is
// stopped and its running emissions end before OpenSSL and the library's
// objects are torn down, and the host ends with its own status.
TEST_F(EmissaoEnvio, HospedeiroSaiComEmissoesNaPortaDeComandos) {
    configuraServico(servico->url());
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    finalizaGerenciamentoDocumentos();
    int porta;
    {
        EscutaLoopback livre;
        porta = livre.porta;
    }
    // Written without a start-up: no port opens in this process.
    geral.config.GravaParametro("PORTA_GERENTE", std::to_string(porta).c_str());
    std::string envio = envioExemplo();
    envio = envio.substr(envio.find("<Envio>"));
    const std::string pedido = raiz + "pedido.xml";
    escreverArquivo(pedido, "<DadosItem><Documento>" + envio + "</Documento></DadosItem>");
    const std::string erros = raiz + "hospedeiro.stderr";
    setenv("KOVRENA_TESTE_DIRETORIO_APP", app.c_str(), 1);
    setenv("KOVRENA_TESTE_SAIDA_PORTA", copiaBibliotecaTeste(raiz).c_str(), 1);
    setenv("KOVRENA_TESTE_SAIDA_PORTA_NUMERO", std::to_string(porta).c_str(), 1);
    setenv("KOVRENA_TESTE_SAIDA_PEDIDO", pedido.c_str(), 1);
    const int execucoes = 3;
    for (int i = 0; i < execucoes && !HasFailure(); i++) {
        int estado = rodaComoHospedeiro(erros);
        EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0)
            << "execucao " << i << " estado " << estado << "\n" << lerArquivo(erros);
    }
    for (const char* v : {"KOVRENA_TESTE_SAIDA_PORTA", "KOVRENA_TESTE_SAIDA_PORTA_NUMERO", "KOVRENA_TESTE_SAIDA_PEDIDO",
                          "KOVRENA_TESTE_DIRETORIO_APP"})
        unsetenv(v);
    geral.config.GravaParametro("PORTA_GERENTE", "NULL");
    EXPECT_EQ(ocorrencias(logs(app), "ThreadAguardaConexao :  FINALIZANDO"), execucoes);
}

// A malformed settings file stops the program before it loads the library:
// nothing of the file is applied.
TEST_F(EmissaoEnvio, ProgramaExemploRecusaConfiguracaoMalformada) {
    struct Caso {
        const char* nome;
        const char* conteudo;
        const char* erro;
    } casos[] = {
        {"sem_igual", "URLExecute=https://127.0.0.1:1/x\nsem igual\n", "esperado chave=valor"},
        {"chave_vazia", "URLExecute=https://127.0.0.1:1/x\n = valor\n", "chave vazia"},
        {"credencial_sozinha", "URLExecute=https://127.0.0.1:1/x\nCNPJ=11222333000181\n", "vao juntos"},
    };
    finalizaGerenciamentoDocumentos();
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        std::string conf = raiz + c.nome + ".conf";
        escreverArquivo(conf, c.conteudo);
        int rc = -1;
        std::string saida = teste_nfe::executa("KOVRENA_TESTE_DIRETORIO_APP='" + app + "' '" KOVRENA_EXEMPLO_EMITE
                                               "' -b '" + std::string(KOVRENA_DIR_BINARIO) +
                                               "/tests/libKovrenaFrameworkTeste.so' -c '" + conf + "' 2>&1", &rc);
        EXPECT_EQ(rc, 2) << saida;
        EXPECT_NE(saida.find(c.erro), std::string::npos) << saida;
        EXPECT_EQ(saida.find("configurado:"), std::string::npos) << saida;
        EXPECT_EQ(valorBanco("URLExecute"), "");
    }
}

// ---------------------------------------------------------------- emissions on several threads

// Seconds each run below lasts: a few in the suite; the long run sets
// KOVRENA_TESTE_SEGUNDOS_CONCORRENCIA=60.
int segundosConcorrencia() {
    const char* v = getenv("KOVRENA_TESTE_SEGUNDOS_CONCORRENCIA");
    int s = v ? atoi(v) : 0;
    return s > 0 ? s : 6;
}

bool bemFormado(const std::string& texto) {
    xmlDocPtr d = xmlReadMemory(texto.data(), (int)texto.size(), "resposta.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!d) return false;
    xmlFreeDoc(d);
    return true;
}

// One "documento" request on the command port, answered when the server
// closes the connection.
std::string pedePorta(int porta, const std::string& pedido) {
    int fd = conectaLoopback(porta);
    if (fd < 0) return "<sem conexao>";
    size_t enviado = 0;
    while (enviado < pedido.size()) {
        ssize_t n = send(fd, pedido.data() + enviado, pedido.size() - enviado, MSG_NOSIGNAL);
        if (n <= 0) break;
        enviado += (size_t)n;
    }
    std::string r;
    char b[8192];
    ssize_t n;
    while ((n = recv(fd, b, sizeof b, 0)) > 0) r.append(b, (size_t)n);
    close(fd);
    return r;
}

// Replies of one thread: each must parse and authorise its NFC-e.
struct Respostas {
    const char* quem;
    std::vector<std::string> textos;
};

void confereAutorizadas(const std::vector<Respostas>& todas, size_t minimoPorThread) {
    std::set<int> numeros;
    size_t total = 0;
    for (const Respostas& r : todas) {
        SCOPED_TRACE(r.quem);
        EXPECT_GE(r.textos.size(), minimoPorThread);
        for (const std::string& t : r.textos) {
            ASSERT_TRUE(bemFormado(t)) << t;
            Retornado ret(t);
            ASSERT_EQ(ret.situacao, 100) << t;
            size_t n = ret.xml.find("<nNF>");
            ASSERT_NE(n, std::string::npos) << ret.xml;
            numeros.insert(atoi(ret.xml.c_str() + n + 5));
            total++;
        }
    }
    // Every NFC-e took a number of its own.
    EXPECT_EQ(numeros.size(), total);
}

// A command-port client that closes right after sending a sale: the NFC-e
// is issued all the same, so an alert and an error line name it, its ledger
// row waits, and the reply waits too. The same request sent again gets that
// reply, not a second sale; then nothing is left waiting.
TEST_F(EmissaoEnvio, RespostaNaoEntregueNaPortaFicaParaARepeticao) {
    configuraServico(servico->url());
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    ServidorGenerico porta(0, 10, processa_comando_callback);
    porta.inicia();
    ASSERT_GT(porta.portaEscuta(), 0);
    std::string envio = envioExemplo();
    const std::string pedido =
        "<DadosItem><Documento>" + envio.substr(envio.find("<Envio>")) + "</Documento></DadosItem>" + '\0';

    int fd = conectaLoopback(porta.portaEscuta());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, pedido.data(), pedido.size(), MSG_NOSIGNAL), (ssize_t)pedido.size());
    close(fd);
    // The alert comes once the reply was refused.
    std::string alertas;
    for (int i = 0; i < 3000 && alertas.find("nao entregue") == std::string::npos; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        { const char* a = KovrenaFramework_Alertas(); alertas = a ? a : ""; }
    }
    ASSERT_EQ(documentosEnviados().size(), 1u);
    const std::string enviado = documentosEnviados()[0].documento;
    const size_t id = enviado.find("Id=\"NFe");
    ASSERT_NE(id, std::string::npos) << enviado.substr(0, 500);
    const std::string chave = enviado.substr(id + 7, 44);
    const std::string numero = std::to_string(atoi(chave.substr(25, 9).c_str()));
    EXPECT_NE(alertas.find("Resposta da porta de comandos nao entregue ao cliente: NFCe numero " + numero + " chave " +
                           chave),
              std::string::npos)
        << alertas;
    Logger.sincroniza();
    EXPECT_NE((logs(app) + logs(base)).find("resposta nao entregue ao cliente - emitidos: NFCe numero " + numero),
              std::string::npos);
    EXPECT_NE(linhasEmVoo(), "");

    const std::string resposta = pedePorta(porta.portaEscuta(), pedido);
    Retornado r(resposta);
    EXPECT_EQ(r.situacao, 100) << resposta.substr(0, 500);
    EXPECT_NE(r.xml.find(chave), std::string::npos);
    EXPECT_EQ(documentosEnviados().size(), 1u);
    EXPECT_EQ(linhasEmVoo(), "");
    // Delivered: nothing kept any more; a third sending is a new sale.
    DIR* d = opendir((std::string(diretorio_base_padrao()) + "RetornosPorta").c_str());
    ASSERT_NE(d, nullptr);
    int arquivos = 0;
    while (dirent* e = readdir(d)) arquivos += e->d_name[0] != '.';
    closedir(d);
    EXPECT_EQ(arquivos, 0);
    EXPECT_EQ(Retornado(pedePorta(porta.portaEscuta(), pedido)).situacao, 100);
    EXPECT_EQ(documentosEnviados().size(), 2u);
    EXPECT_TRUE(pendentes().empty());
}

// The host emits in a loop while two clients of the command port send the
// same Envio: each load looks the company up outside the emission, on the
// client's thread.
TEST_F(EmissaoEnvio, HostEPortaDeComandosEmitemJuntos) {
    ASSERT_NO_FATAL_FAILURE(emissaoEmDia());
    const int porta = abrePortaGerente();
    ASSERT_NE(porta, 0);

    std::string envio = envioExemplo();
    const std::string pedido = "<DadosItem><Documento>" + envio.substr(envio.find("<Envio>")) +
                               "</Documento></DadosItem>" + '\0';
    const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(segundosConcorrencia());
    std::vector<Respostas> respostas{{"hospedeiro", {}}, {"cliente 1", {}}, {"cliente 2", {}}};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        while (std::chrono::steady_clock::now() < fim) respostas[0].textos.push_back(emite(envio));
    });
    for (size_t i = 1; i < respostas.size(); i++)
        threads.emplace_back([&, i] {
            while (std::chrono::steady_clock::now() < fim) respostas[i].textos.push_back(pedePorta(porta, pedido));
        });
    for (auto& t : threads) t.join();
    paraServidorGerenteDocumentos();
    confereAutorizadas(respostas, 2);
    EXPECT_TRUE(pendentes().empty());
}

// A port client's promotional message and free texts print as text on the
// sale's receipt: no drawer pulse while CONTROLE_GAVETA=0, no GS ( E that
// would change the printer's stored settings.
TEST_F(EmissaoEnvio, ParametrosDaPortaImpressosComoTexto) {
    ASSERT_NO_FATAL_FAILURE(emissaoEmDia());
    standin::ImpressoraSimulada impressora;
    define("IMPRESSORA_CANAL", "MODELO:EPSON|" + impressora.configuracao() + "|TEXTO");
    define("CONTROLE_GAVETA", "0");
    const int porta = abrePortaGerente();
    ASSERT_NE(porta, 0);

    const std::string promo = "PROMO<hex>1b7000fafa</hex><hex>1d284503000601</hex>";
    std::string envio = envioExemplo();
    const std::string pedido = "<DadosItem><Documento>" + envio.substr(envio.find("<Envio>")) +
                               "</Documento><Parametros><ParametrosAdicionais><MensagemPromocional>" + promo +
                               "</MensagemPromocional><DocumentoTexto1><drawer pin=\"0\">X</drawer></DocumentoTexto1>"
                               "<AguardarFinalizarImpressaoRecibo>1</AguardarFinalizarImpressaoRecibo>"
                               "</ParametrosAdicionais></Parametros></DadosItem>" + '\0';
    const std::string resposta = pedePorta(porta, pedido);
    paraServidorGerenteDocumentos();
    EXPECT_EQ(Retornado(resposta).situacao, 100) << resposta;
    // The reply waited for the receipt to print.
    const std::vector<unsigned char> v = impressora.recebido();
    const std::string visto(v.begin(), v.end());
    EXPECT_NE(visto.find("Padaria Exemplo"), std::string::npos) << hex(v).substr(0, 300);
    EXPECT_NE(visto.find(promo), std::string::npos) << hex(v);
    EXPECT_NE(visto.find("<drawer pin=\"0\">X</drawer>"), std::string::npos) << hex(v);
    EXPECT_EQ(visto.find("\x1b\x70"), std::string::npos) << hex(v);
    EXPECT_EQ(visto.find("\x1d\x28\x45"), std::string::npos) << hex(v);
}

// The host emits in a loop while another thread runs resend passes over
// Envio files dropped into the pending folder: the pass loads them outside
// the emission.
TEST_F(EmissaoEnvio, HostEmiteDuranteReenvio) {
    ASSERT_NO_FATAL_FAILURE(emissaoEmDia());
    const std::string envio = envioExemplo();
    const std::string pasta = expandePendentes("$BASEDIR/DocPendentes");

    const auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(segundosConcorrencia());
    std::vector<Respostas> respostas{{"hospedeiro", {}}};
    std::vector<std::string> passes;
    int deixados = 0;
    std::thread hospedeiro([&] {
        while (std::chrono::steady_clock::now() < fim) respostas[0].textos.push_back(emite(envio));
    });
    std::thread reenvio([&] {
        while (std::chrono::steady_clock::now() < fim) {
            for (int i = 0; i < 2; i++) {
                // Each file a content of its own: the store names them by it.
                std::string dados = "<Documento>" + envio.substr(envio.find("<Envio>")) + "<!-- " +
                                    std::to_string(deixados) + " --></Documento>";
                escreverArquivo(pasta + "/deixado" + std::to_string(deixados++) + ".xml", dados);
            }
            const char* r = KovrenaFramework_EnviaDocumentosPendentesQuantidade(2);
            passes.push_back(r ? r : "<NULL>");
        }
    });
    hospedeiro.join();
    reenvio.join();
    confereAutorizadas(respostas, 2);
    ASSERT_FALSE(passes.empty());
    for (const std::string& p : passes) {
        EXPECT_TRUE(bemFormado(p)) << p;
        EXPECT_NE(p.find("Documentos processados"), std::string::npos) << p;
    }
    // Every file dropped was sent, authorised and removed (the folder's lock
    // file stays).
    EXPECT_EQ(teste_nfe::executa("find '" + pasta + "' -maxdepth 1 -type f ! -name '*.cfg'"), "");
}

// Two emissions never queue behind each other's wait on the service: the
// second is numbered, built, recorded and sent while the first waits for
// its answer. The service holds each request until another one is in
// flight with it (10 s at most). Two host sales; a resend pass and a sale.
// Each keeps its own number and reply; nothing is left pending.
TEST_F(EmissaoEnvio, EmissoesSobrepoemAEsperaDoServico) {
    ASSERT_NO_FATAL_FAILURE(emissaoEmDia());
    const std::string envio = envioExemplo();
    const std::string pasta = expandePendentes("$BASEDIR/DocPendentes");
    for (bool comReenvio : {false, true}) {
        SCOPED_TRACE(comReenvio ? "reenvio e venda" : "duas vendas");
        std::mutex m;
        std::condition_variable cv;
        int emVoo = 0, juntos = 0;
        servico->manipulaSoap([&](const standin::EnvioSoap& e) {
            std::unique_lock<std::mutex> t(m);
            juntos = std::max(juntos, ++emVoo);
            cv.notify_all();
            cv.wait_for(t, std::chrono::seconds(10), [&] { return juntos >= 2; });
            emVoo--;
            return standin::autorizaComProcessado(e);
        });
        std::vector<Respostas> respostas{{"venda", {}}};
        std::string passe;
        std::thread outra;
        if (comReenvio) {
            escreverArquivo(pasta + "/deixado.xml",
                            "<Documento>" + envio.substr(envio.find("<Envio>")) + "</Documento>");
            outra = std::thread([&] {
                const char* r = KovrenaFramework_EnviaDocumentosPendentesQuantidade(1);
                passe = r ? r : "<NULL>";
            });
        } else {
            respostas.push_back({"outra venda", {}});
            outra = std::thread([&] { respostas[1].textos.push_back(emite(envio)); });
        }
        respostas[0].textos.push_back(emite(envio));
        outra.join();
        servico->manipulaSoap(nullptr);
        EXPECT_EQ(juntos, 2);
        confereAutorizadas(respostas, 1);
        if (comReenvio) {
            EXPECT_NE(passe.find("Documentos processados"), std::string::npos) << passe;
            EXPECT_EQ(teste_nfe::executa("find '" + pasta + "' -maxdepth 1 -type f ! -name '*.cfg'"), "");
        }
        EXPECT_TRUE(pendentes().empty());
    }
}

// A fiscal device that hangs holds up only the call that uses it: an online
// NFC-e on another thread is numbered, sent and answered while a CF-e sale
// waits on the device (within the device's deadline), and that sale still
// gets its coupon once the device answers.
TEST_F(EmissaoEnvio, VendaNaoEsperaDispositivoTravado) {
    configuraServico(servico->url());
    empresaComSAT();
    define("TEMPO_LIMITE_DISPOSITIVO", "30");
    ASSERT_EQ(Retornado(emite(envioExemplo())).situacao, 100);
    standin::DispositivoFiscal sat(standin::caminhoSAT());
    ASSERT_TRUE(sat.carregado());
    sat.responde(teste_dispositivo::resposta("06000", "0000", "Emitido com sucesso"),
                 standin::DispositivoFiscal::TRAVA);
    std::atomic<bool> cupomVoltou{false};
    std::string cupom;
    std::thread venda([&] {
        std::string cfe = teste_dispositivo::cfeVenda();
        char* r = KovrenaFramework_EmiteDocumento(&cfe[0], nullptr);
        cupom = r ? r : "";
        cupomVoltou = true;
    });
    for (int i = 0; i < 1000 && sat.travadas() == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(sat.travadas(), 1);
    const std::string nfce = emite(envioExemplo());
    EXPECT_FALSE(cupomVoltou.load()) << "a NFC-e esperou o dispositivo";
    EXPECT_EQ(Retornado(nfce).situacao, 100) << nfce;
    sat.solta();
    venda.join();
    EXPECT_NE(cupom.find(teste_dispositivo::CHAVE), std::string::npos) << cupom;
}

// The access keys a reply names: in plain text, escaped, or inside the
// processed documents it carries in base64.
std::set<std::string> chavesDasRespostas(const std::string& texto) {
    std::set<std::string> r;
    auto procura = [&r](const std::string& t) {
        for (const std::string marca : {"Id=\"NFe", "DocChaAcesso&gt;", "<DocChaAcesso>", "<chNFe>"})
            for (size_t p = t.find(marca); p != std::string::npos; p = t.find(marca, p + 1))
                if (p + marca.size() + 44 <= t.size()) r.insert(t.substr(p + marca.size(), 44));
    };
    procura(texto);
    for (const auto& marcas : {std::make_pair("DocXMLBase64&gt;", "&lt;"), std::make_pair("<DocXMLBase64>", "<")}) {
        const std::string ini = marcas.first;
        for (size_t p = texto.find(ini); p != std::string::npos; p = texto.find(ini, p + 1)) {
            size_t fim = texto.find(marcas.second, p + ini.size());
            if (fim == std::string::npos) break;
            std::string b64 = texto.substr(p + ini.size(), fim - p - ini.size());
            long n = 0;
            unsigned char* x = decode_base64(&b64[0], &n);
            if (x) procura(std::string((const char*)x, (size_t)n));
            free(x);
        }
    }
    return r;
}

// The pending folder on a disk that is full: an emission cannot keep its
// record, so nothing leaves; it spends at most one number, which is kept
// for voiding, says why it failed, and what was stored stays whole. Online
// and in local contingency.
TEST_F(EmissaoEnvio, DiscoCheioGastaNoMaximoUmNumeroERegistraO) {
    if (geteuid() != 0) GTEST_SKIP() << "montar um tmpfs pede root";
    for (const char* contingencia : {"0", "1"}) {
        SCOPED_TRACE(std::string("EMITIR_EM_CONTINGENCIA=") + contingencia);
        configuraServico(servico->url());
        define("EMITIR_EM_CONTINGENCIA", "0");
        semeiaEmpresa();
        consultasEmDia(CNPJ, 2);
        ASSERT_EQ(Retornado(emite(envioExemplo())).situacao, 100);
        define("EMITIR_EM_CONTINGENCIA", contingencia);
        std::string pasta = expandePendentes("$BASEDIR/DocPendentes");
        finalizaGerenciamentoDocumentos();
        removeRecursivo(pasta);
        ASSERT_EQ(mkdir(pasta.c_str(), 0700), 0);
        if (mount("tmpfs", pasta.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "tmpfs: " << strerror(errno);
        struct Desmonta {
            std::string p;
            ~Desmonta() { umount2(p.c_str(), MNT_DETACH); }
        } desmonta{pasta};
        // A document already kept, then the disk filled to the last byte.
        const std::string guardado = "<Documento>" + envioExemplo() + "</Documento><Parametros></Parametros>";
        escreverArquivo(pasta + "/guardado.xml", guardado);
        {
            int fd = open((pasta + "/enchimento.cfg").c_str(), O_WRONLY | O_CREAT, 0600);
            ASSERT_GE(fd, 0);
            std::string bloco(4096, 'x');
            while (write(fd, bloco.data(), bloco.size()) > 0) {
            }
            while (write(fd, "x", 1) > 0) {
            }
            close(fd);
        }
        ControleSequencialDB banco;
        ASSERT_TRUE(banco.Select(""));
        int antes = atoi(banco.numeroTexto());
        servico->limpaEnviosSoap();
        const int EMISSOES = 3;
        for (int i = 0; i < EMISSOES; i++) {
            std::string r = emite(envioExemplo());
            EXPECT_NE(Retornado(r).situacao, 100) << r;
            EXPECT_NE(r.find("disco cheio"), std::string::npos) << r;
        }
        EXPECT_TRUE(documentosEnviados().empty());
        ASSERT_TRUE(banco.Select(""));
        int depois = atoi(banco.numeroTexto());
        EXPECT_LE(depois - antes, EMISSOES);
        // Each number spent is kept, for voiding.
        std::vector<LinhaLivro> reservas;
        ASSERT_TRUE(livroLista(&reservas, false));
        std::set<long long> perdidos;
        for (const LinhaLivro& r : reservas)
            if (r.estado == LIVRO_PERDIDO && r.dono.empty()) perdidos.insert(r.numero);
        for (int n = antes + 1; n <= depois; n++) EXPECT_TRUE(perdidos.count(n)) << n;
        EXPECT_EQ(lerArquivo(pasta + "/guardado.xml"), guardado);
        // With room again, the next pass reports them with the documents
        // that failed for good.
        unlink((pasta + "/enchimento.cfg").c_str());
        iniciaGerenciamentoDocumentos(nullptr, nullptr);
        char* retorno = nullptr;
        gerente.processaPendentes(0, &retorno);
        free(retorno);
        const char* relatorio = KovrenaFramework_RelatorioPendentesErro();
        std::string erro = relatorio ? relatorio : "";
        for (int n = antes + 1; n <= depois; n++)
            EXPECT_NE(erro.find("<nNF>" + std::to_string(n) + "</nNF>"), std::string::npos) << erro;
        EXPECT_EQ(linhasEmVoo(), "");
        finalizaGerenciamentoDocumentos();
    }
}

// A host killed as the export returns, before it kept the reply: the
// authorised document is still found and reported by whoever settles what
// the host left, once: the next resend reply does not tell it again.
TEST_F(EmissaoEnvio, HospedeiroMortoAoRetornarTemOAutorizadoRelatado) {
    // The service answers a query by key with what it authorised (the
    // stand-in does so itself).
    ChavesEnviadas chaves;
    autorizaAnotandoChaves(chaves);
    std::string entrada = raiz + "entrada.xml", respostas = raiz + "reenvio.txt";
    escreverArquivo(entrada, envioExemplo());
    auto roda = [&](std::vector<std::string> args) {
        args.insert(args.begin(), KOVRENA_AUXILIAR_PENDENTES);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        pid_t p = -1;
        EXPECT_EQ(posix_spawn(&p, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        int st = 0;
        waitpid(p, &st, 0);
        return st;
    };
    int st = roda({"emite", app, entrada, "2", raiz + "hospedeiro.txt", "morre"});
    ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st;
    ASSERT_EQ(chaves.lista().size(), 2u);
    const std::string chave = chaves.lista()[1];
    // The first reply was kept by the host; the second never was.
    EXPECT_EQ(chavesDasRespostas(lerArquivo(raiz + "hospedeiro.txt")).count(chave), 0u);
    roda({"reenvia", app, respostas});
    EXPECT_EQ(chavesDasRespostas(lerArquivo(respostas)).count(chave), 1u);
    std::string guardadas = teste_nfe::executa("cat '" + app + "DocPendentes/Autorizados/'* 2>/dev/null");
    EXPECT_EQ(guardadas, "");
    const std::string segunda = raiz + "reenvio2.txt";
    roda({"reenvia", app, segunda});
    EXPECT_EQ(chavesDasRespostas(lerArquivo(segunda)).count(chave), 0u) << lerArquivo(segunda);
    // Nothing sent again, and nothing left in flight.
    EXPECT_EQ(chaves.lista().size(), 2u);
    EXPECT_EQ(linhasEmVoo(), "");
}

// What a pass without a caller (the housekeeping's) settled for a killed
// host, in a process that then ended: the next resend reply of another
// process reports it once, and its count includes it.
TEST_F(EmissaoEnvio, DesfechoDaPassagemSemChamadorRelatadoNoProximoReenvio) {
    ChavesEnviadas chaves;
    autorizaAnotandoChaves(chaves);
    const std::string chave = emiteEMorre(chaves);
    ASSERT_FALSE(chave.empty());
    ASSERT_EQ(auxiliar({"verifica", app}), 0);
    EXPECT_EQ(linhasEmVoo(), "");

    const std::string primeira = raiz + "reenvio1.txt", segunda = raiz + "reenvio2.txt";
    int st = auxiliar({"reenvia", app, primeira});
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << st;
    EXPECT_EQ(chavesDasRespostas(lerArquivo(primeira)).count(chave), 1u) << lerArquivo(primeira);
    st = auxiliar({"reenvia", app, segunda});
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_EQ(chavesDasRespostas(lerArquivo(segunda)).count(chave), 0u) << lerArquivo(segunda);
    EXPECT_EQ(teste_nfe::executa("find '" + app + "DocPendentes/Autorizados' -type f"), "");
    EXPECT_EQ(chaves.lista().size(), 1u);
}

// A host killed as the export returns while another process of the same
// folder is already up: that process's next resend call, its store empty,
// settles and reports what the dead host left, without waiting for its
// housekeeping tick.
TEST_F(EmissaoEnvio, ReenvioComArmazemVazioResolveOQueOutroProcessoDeixou) {
    ChavesEnviadas chaves;
    autorizaAnotandoChaves(chaves);
    // Up before the host dies: its start-up settlement has run already.
    EXPECT_STREQ(KovrenaFramework_EnviaDocumentosPendentesQuantidade(1), "<erro/>");
    const std::string chave = emiteEMorre(chaves);
    ASSERT_FALSE(chave.empty());
    ASSERT_NE(linhasEmVoo(), "");
    const char* r = KovrenaFramework_EnviaDocumentosPendentesQuantidade(1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(chavesDasRespostas(r).count(chave), 1u) << r;
    EXPECT_EQ(linhasEmVoo(), "");
    EXPECT_EQ(chaves.lista().size(), 1u);
}

// Host processes emitting in a loop, killed at random: afterwards every
// number the sequence handed out to a built document is known, to the
// service (once) or to the pending store, and nothing was sent twice.
TEST_F(EmissaoEnvio, HospedeiroMortoNaoPerdeNumeroNemEnviaDuasVezes) {
    const char* v = getenv("KOVRENA_TESTE_MORTES");
    const int MORTES = v && atoi(v) > 0 ? atoi(v) : 10;
    struct Modo {
        const char* nome;
        const char* emitirEmContingencia;
        // NF-e, every third answered 108 "Timeout da SEFAZ" though authorised.
        bool timeoutAtras;
    } modos[] = {{"online", "0", false}, {"contingencia", "1", false}, {"timeout atras do servico", "0", true}};
    for (const Modo& modo : modos) {
        SCOPED_TRACE(modo.nome);
        removeRecursivo(app + "DocPendentes");
        apagaSequencial();
        configuraServico(servico->url());
        define("EMITIR_EM_CONTINGENCIA", modo.emitirEmContingencia);
        semeiaEmpresa();
        consultasEmDia(CNPJ, 2);
        // The children own the folders from here on.
        finalizaGerenciamentoDocumentos();

        std::mutex m;
        std::map<std::string, int> recebidas;   // key -> sends
        const int consultasAntes = servico->consultasChave();
        // Queries by key are answered by the stand-in from what it authorised.
        int envios = 0;
        servico->manipulaSoap([&](const standin::EnvioSoap& e) {
            std::lock_guard<std::mutex> t(m);
            size_t id = e.documento.find("Id=\"NFe");
            if (id != std::string::npos) recebidas[e.documento.substr(id + 7, 44)]++;
            if (modo.timeoutAtras && id != std::string::npos && ++envios % 3 == 0)
                return RespostaSoap::codigo(108, "Timeout da SEFAZ").autorizadoAtras().atraso(20);
            return standin::autorizaComProcessado(e).atraso(20);
        });
        std::string entrada = raiz + "entrada.xml";
        escreverArquivo(entrada, envioExemplo(modo.timeoutAtras));
        auto processo = [&](std::vector<std::string> args) {
            args.insert(args.begin(), KOVRENA_AUXILIAR_PENDENTES);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(&a[0]);
            argv.push_back(nullptr);
            pid_t p = -1;
            EXPECT_EQ(posix_spawn(&p, argv[0], nullptr, nullptr, argv.data(), environ), 0);
            return p;
        };
        std::string respostasHospedeiro = raiz + "hospedeiro.txt", respostasReenvio = raiz + "reenvio.txt";
        unlink(respostasHospedeiro.c_str());
        unlink(respostasReenvio.c_str());
        // One emission left alone: how long a process takes to emit.
        auto inicio = std::chrono::steady_clock::now();
        {
            pid_t p = processo({"emite", app, entrada, "2", respostasHospedeiro});
            int st;
            waitpid(p, &st, 0);
            ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
        }
        int duracao = (int)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio).count();
        std::mt19937 sorteio(777);
        for (int i = 0; i < MORTES; i++) {
            pid_t p = processo({"emite", app, entrada, "1000", respostasHospedeiro});
            // From its start-up to a few emissions in.
            std::this_thread::sleep_for(std::chrono::milliseconds(100 + sorteio() % (duracao + 300)));
            kill(p, SIGKILL);
            int st;
            waitpid(p, &st, 0);
        }
        // A process of its own settles what the killed ones left.
        for (int i = 0; i < 3; i++) {
            pid_t p = processo({"reenvia", app, respostasReenvio});
            int st;
            waitpid(p, &st, 0);
        }

        ControleSequencialDB banco;
        ASSERT_TRUE(banco.Select(""));
        int ultimo = atoi(banco.numeroTexto());
        std::set<int> conhecidos;
        int duplicadas = 0;
        {
            std::lock_guard<std::mutex> t(m);
            for (const auto& r : recebidas) {
                conhecidos.insert(atoi(r.first.substr(25, 9).c_str()));
                duplicadas += r.second - 1;
            }
        }
        std::vector<std::string> guardados = pendentes();
        std::set<std::string> chavesGuardadas;
        for (const std::string& g : guardados) {
            size_t n = g.find("<nNF>");
            if (n != std::string::npos) conhecidos.insert(atoi(g.c_str() + n + 5));
            for (const std::string& c : chavesDasRespostas(g)) chavesGuardadas.insert(c);
        }
        // Numbers that never reached a built document: in the error folder,
        // for voiding.
        int paraInutilizar = 0;
        std::set<int> inutilizados;
        {
            std::istringstream perdidos(teste_nfe::executa(
                "cat '" + app + "DocPendentes/Erro/'NumeroSemDocumento_* 2>/dev/null | grep -o '<nNF>[0-9]*'"));
            for (std::string n; std::getline(perdidos, n);) {
                conhecidos.insert(atoi(n.c_str() + 5));
                inutilizados.insert(atoi(n.c_str() + 5));
                paraInutilizar++;
            }
        }
        // One number, one document: never two keys (sent or kept) for a
        // number, nor a number both received by the service and voided.
        int numerosDuplos = 0;
        {
            std::map<int, std::set<std::string>> chavesDoNumero;
            std::lock_guard<std::mutex> t(m);
            for (const auto& r : recebidas) chavesDoNumero[atoi(r.first.substr(25, 9).c_str())].insert(r.first);
            for (const std::string& c : chavesGuardadas) chavesDoNumero[atoi(c.substr(25, 9).c_str())].insert(c);
            for (const auto& n : chavesDoNumero)
                numerosDuplos += (int)n.second.size() - 1 + (inutilizados.count(n.first) && recebidas.count(*n.second.begin()) ? 1 : 0);
        }
        // Left in flight: none, every record was settled, and the folders of
        // the dead processes went with their records.
        EXPECT_EQ(linhasEmVoo(), "");
        // What the service authorised without the host ever getting the
        // reply is kept by whoever settled it, and reported.
        std::set<std::string> doHospedeiro = chavesDasRespostas(lerArquivo(respostasHospedeiro));
        std::string guardadas = teste_nfe::executa("cat '" + app + "DocPendentes/Autorizados/'* 2>/dev/null");
        std::set<std::string> doReenvio = chavesDasRespostas(lerArquivo(respostasReenvio) + guardadas);
        int semResposta = 0, naoRelatados = 0, pendentesPerdidos = 0;
        {
            std::lock_guard<std::mutex> t(m);
            for (const auto& r : recebidas) {
                if (doHospedeiro.count(r.first)) continue;
                semResposta++;
                if (!doReenvio.count(r.first)) naoRelatados++;
            }
            // Every document the host was answered for (authorised, or kept
            // pending in contingency) reached the service or is still kept;
            // only a number voided went nowhere. (A reply without a key
            // yields no digits.)
            for (const std::string& c : doHospedeiro)
                if (c.find_first_not_of("0123456789") == std::string::npos && !recebidas.count(c) &&
                    !chavesGuardadas.count(c) && !inutilizados.count(atoi(c.substr(25, 9).c_str())))
                    pendentesPerdidos++;
        }
        // Also a host killed after the export returned, before it kept the
        // reply: the record stays until the host calls again.
        EXPECT_EQ(naoRelatados, 0) << semResposta << " sem resposta ao hospedeiro";
        int semRegistro = 0;
        for (int n = 1; n <= ultimo; n++) semRegistro += conhecidos.count(n) ? 0 : 1;
        EXPECT_EQ(duplicadas, 0);
        EXPECT_EQ(semRegistro, 0);
        EXPECT_EQ(numerosDuplos, 0);
        EXPECT_EQ(pendentesPerdidos, 0);
        // Each one answered 108 behind the service was asked for by key and
        // reported: none is left, none was voided (numerosDuplos).
        if (modo.timeoutAtras) {
            EXPECT_TRUE(guardados.empty()) << guardados.size();
        }
        printf("[ %s ] %d mortes, %d numeros, %d sem registro, %d numeros duplos, %d para inutilizar, %d envios "
               "duplicados, %d autorizados sem resposta ao hospedeiro, %d nao relatados, %d pendentes apagados sem "
               "entrega, %d consultas, %d respostas 108 de documentos autorizados, %zu pendentes restantes\n",
               modo.nome, MORTES, ultimo, semRegistro, numerosDuplos, paraInutilizar, duplicadas, semResposta,
               naoRelatados, pendentesPerdidos, servico->consultasChave() - consultasAntes,
               modo.timeoutAtras ? envios / 3 : 0, guardados.size());
        EXPECT_GT(ultimo, 0);
    }
}

// Host processes issuing RPS in a loop (numbered by the host, as RPS are),
// killed at random, against a service that answers late and sometimes drops
// the connection after keeping the RPS; then resend passes killed at random,
// then passes left alone. Afterwards no RPS reached the service twice, every
// NFS-e the service issued is known to a host (its reply, a resend's reply
// or the store's outbox), every RPS the host was told is unknown reached the
// service, and no record is left unsettled.
TEST_F(EmissaoEnvio, HospedeiroMortoNaoEnviaRPSDuasVezes) {
    const char* v = getenv("KOVRENA_TESTE_MORTES");
    const int MORTES = v && atoi(v) > 0 ? atoi(v) : 10;
    servicoNFSe();
    std::mt19937 sorteioServico(99);
    std::mutex m;
    std::map<long, int> envios;   // RPS number -> requests that reached the service
    int consultas = 0;
    standin::ServicoNuvem* nuvem = servico.get();
    servico->manipulaSoap([&, nuvem](const standin::EnvioSoap& e) {
        std::vector<standin::EnvioSoap> anteriores = nuvem->enviosSoap();
        std::lock_guard<std::mutex> t(m);
        if (!standin::ehRPS(e)) {
            consultas += e.documento.find("<Consulta>") != std::string::npos;
            return standin::respostaNFSe(e, anteriores);
        }
        const std::string numero = e.documento.substr(e.documento.find("<RPSNumero>") + 11);
        envios[atol(numero.c_str())]++;
        // Kept either way: a dropped connection loses only the answer.
        if (sorteioServico() % 5 == 0) return standin::RespostaSoap::derrubada();
        return standin::respostaNFSe(e, anteriores).atraso((int)(20 + sorteioServico() % 300));
    });
    finalizaGerenciamentoDocumentos();
    const std::string entrada = raiz + "rps.xml", contador = raiz + "contador_rps", hospedeiro = raiz + "hospedeiro.txt",
                      reenvio = raiz + "reenvio.txt";
    std::string modelo = rpsExemplo(0);
    modelo.replace(modelo.find("<RPSNumero>0<") + 11, 1, "@N@");
    escreverArquivo(entrada, modelo);
    escreverArquivo(contador, "0");
    const std::vector<std::string> variaveis{"KOVRENA_AUXILIAR_CONTADOR=" + contador};
    std::mt19937 sorteio(31337);
    // A host is killed within the window counted from its first RPS. A
    // till takes longer to start again than a request to reach the service:
    // what a killed host sent is in before the next one asks.
    auto chegou = [&] { servico->http().aguardaAbertas(0, 10000); };
    mataAoAcaso({KOVRENA_AUXILIAR_PENDENTES, "emite", app, entrada, "1000", hospedeiro}, MORTES, 1200, sorteio,
                [&] { return lerArquivo(contador); }, variaveis, chegou);
    mataAoAcaso({KOVRENA_AUXILIAR_PENDENTES, "reenvia", app, reenvio}, MORTES, 600, sorteio, nullptr, {}, chegou);
    for (int i = 0; i < 3; i++) EXPECT_TRUE(WIFEXITED(auxiliar({"reenvia", app, reenvio})));

    const long ultimo = atol(lerArquivo(contador).c_str());
    const std::string respostasHospedeiro = lerArquivo(hospedeiro);
    const std::string relatos =
        respostasHospedeiro + lerArquivo(reenvio) +
        teste_nfe::executa("find '" + app + "DocPendentes/Autorizados' -type f -exec cat {} + 2>/dev/null");
    // An NFS-e is known by its verification code, plain or escaped.
    auto citado = [](const std::string& texto, long n) {
        const std::string cv = "CV" + std::to_string(n);
        return texto.find(cv + "<") != std::string::npos || texto.find(cv + "&lt;") != std::string::npos;
    };
    int duasVezes = 0, naoRelatados = 0, incertosPerdidos = 0, incertos = 0, consultasFeitas = 0;
    size_t noServico = 0;
    {
        std::lock_guard<std::mutex> t(m);
        consultasFeitas = consultas;
        noServico = envios.size();
        for (const auto& e : envios) {
            duasVezes += e.second - 1;
            if (!citado(relatos, e.first)) naoRelatados++;
        }
        // Each reply line the host got for an RPS of unknown outcome names
        // its RPS; that RPS must have reached the service since.
        std::istringstream linhas(respostasHospedeiro);
        for (std::string linha; std::getline(linhas, linha);) {
            if (linha.find("Situação do RPS desconhecida") == std::string::npos) continue;
            incertos++;
            long numero = 0;
            for (const char* marca : {"<DocNumero>", "&lt;DocNumero&gt;", "<RPSNumero>", "&lt;RPSNumero&gt;"}) {
                const size_t p = linha.find(marca);
                if (p != std::string::npos) {
                    numero = atol(linha.c_str() + p + strlen(marca));
                    break;
                }
            }
            EXPECT_GT(numero, 0) << linha;
            if (!envios.count(numero)) incertosPerdidos++;
        }
    }
    printf("[ NFS-e ] %d mortes por etapa, %ld RPS numerados pelo hospedeiro, %zu no servico, %d enviados duas vezes, "
           "%d NFS-e desconhecidas localmente, %d respostas 108, %d RPS incertos que nunca chegaram, %d consultas\n",
           MORTES, ultimo, noServico, duasVezes, naoRelatados, incertos, incertosPerdidos, consultasFeitas);
    EXPECT_GT(ultimo, 0);
    EXPECT_EQ(duasVezes, 0);
    EXPECT_EQ(naoRelatados, 0);
    EXPECT_EQ(incertosPerdidos, 0);
    EXPECT_EQ(linhasEmVoo(), "");
    EXPECT_TRUE(pendentes().empty());
}

// The disk fails one call of the ledger's own files in a host's emission or
// in a resend pass, then processes of their own settle what it left: every
// number is known (to the service, the pending store or the voiding list),
// one number is one document, nothing reached the service twice, nothing
// kept pending was lost, every authorised document was told (the host's
// reply or a resend's), a reply that says authorised names what the service
// got, and no record is left in flight. Each kind of call fails by an I/O
// error, a full disk (that call and every later one of its kind), a quota,
// or the process dies right before it. Roads: an online emission, an NF-e
// the service answers 108 though it authorised it (kept pending and asked
// for by key), one in contingency with the service down, and the resend of
// that one.
// KOVRENA_TESTE_DISCO_TODAS=1 fails every call of every kind on every road
// (scripts/varredura_disco.sh); else a sample, one call of each kind, and
// every removal of the resend pass by EIO (a delivered document whose file
// stayed lost its send mark, and the next pass sent it again).
// KOVRENA_TESTE_DISCO_ESTRADA keeps only the roads whose name holds it.
TEST_F(EmissaoEnvio, DiscoQueFalhaNaoPerdeNemDuplicaDesfecho) {
    const char* todas = getenv("KOVRENA_TESTE_DISCO_TODAS");
    const bool varredura = todas && atoi(todas) > 0;
    const char* const ACOES[] = {"EIO", "ENOSPC", "EDQUOT", "morte"};
    std::mutex m;
    std::map<std::string, int> recebidas;   // key -> sends
    std::map<int, int> substituidos;        // number replaced in contingency -> sends
    std::atomic<bool> atras{false};
    servicoNoAr(true);
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    define("EMITIR_EM_CONTINGENCIA", "0");
    finalizaGerenciamentoDocumentos();
    servico->manipulaSoap([&](const standin::EnvioSoap& e) {
        std::lock_guard<std::mutex> t(m);
        size_t id = e.documento.find("Id=\"NFe");
        if (id != std::string::npos && e.documento.find("<ChaveAcesso>") == std::string::npos)
            recebidas[e.documento.substr(id + 7, 44)]++;
        // The number an online try spent before contingency took the next.
        const size_t sub = e.parametros.find("SubstituirDocumento");
        const size_t n = sub == std::string::npos ? sub : e.parametros.find("nNF>", sub);
        if (id != std::string::npos && n != std::string::npos) substituidos[atoi(e.parametros.c_str() + n + 4)]++;
        if (atras && id != std::string::npos)
            return RespostaSoap::codigo(108, "Timeout da SEFAZ").autorizadoAtras();
        return standin::autorizaComProcessado(e);
    });
    const std::string entrada = raiz + "entrada.xml", entradaNFe = raiz + "entrada_nfe.xml", hospedeiro = raiz + "hospedeiro.txt",
                      reenvio = raiz + "reenvio.txt", contagem = raiz + "contagem.txt";
    escreverArquivo(entrada, envioExemplo());
    escreverArquivo(entradaNFe, envioExemplo(true));
    auto noAr = [&](bool sim) {
        servicoNoAr(sim);
        finalizaGerenciamentoDocumentos();
    };
    // The faulted process of the road (falha "" for none), and what settles.
    struct Estrada {
        const char* nome;
        bool contingencia;   // emitted with the service down
        bool noReenvio;      // the resend pass is the one that fails
        bool timeoutAtras;   // an NF-e, answered 108 though authorised
    } estradas[] = {{"online", false, false, false},
                    {"timeout atras do servico", false, false, true},
                    {"contingencia", true, false, false},
                    {"reenvio", true, true, false}};
    auto roda = [&](const Estrada& e, const std::string& falha) {
        removeRecursivo(app + "DocPendentes");
        apagaSequencial();
        unlink(hospedeiro.c_str());
        unlink(reenvio.c_str());
        unlink(contagem.c_str());
        {
            std::lock_guard<std::mutex> t(m);
            recebidas.clear();
            substituidos.clear();
        }
        std::vector<std::string> disco = {"KOVRENA_AUXILIAR_CONTAGEM=" + contagem};
        if (!falha.empty()) disco.push_back("KOVRENA_AUXILIAR_DISCO=" + falha);
        if (e.contingencia) noAr(false);
        atras = e.timeoutAtras;
        rodaAteOFim({KOVRENA_AUXILIAR_PENDENTES, "emite", app, e.timeoutAtras ? entradaNFe : entrada, "1", hospedeiro},
                    e.noReenvio ? std::vector<std::string>{} : disco);
        atras = false;
        if (e.contingencia) noAr(true);
        if (e.noReenvio) rodaAteOFim({KOVRENA_AUXILIAR_PENDENTES, "reenvia", app, reenvio}, disco);
        const std::string contado = lerArquivo(contagem);
        for (int i = 0; i < 2; i++) rodaAteOFim({KOVRENA_AUXILIAR_PENDENTES, "reenvia", app, reenvio});
        return contado;
    };
    struct Balanco {
        int casos = 0, semRegistro = 0, numerosDuplos = 0, duplicadas = 0, naoRelatados = 0, pendentesPerdidos = 0,
            respostasSemEnvio = 0, emVoo = 0;
        int falhas() const {
            return semRegistro + numerosDuplos + duplicadas + naoRelatados + pendentesPerdidos + respostasSemEnvio +
                   emVoo;
        }
    };
    // What the last run left, added to b; "" when it held, else what broke.
    auto confere = [&](Balanco& b) {
        Balanco antes = b;
        b.casos++;
        std::map<std::string, int> enviadas;
        std::map<int, int> trocados;
        {
            std::lock_guard<std::mutex> t(m);
            enviadas = recebidas;
            trocados = substituidos;
        }
        ControleSequencialDB banco;
        const int ultimo = banco.Select("") ? atoi(banco.numeroTexto()) : 0;
        std::set<int> conhecidos, inutilizados;
        auto numero = [](const std::string& chave) { return atoi(chave.substr(25, 9).c_str()); };
        std::map<int, std::set<std::string>> chavesDoNumero;
        for (const auto& r : enviadas) {
            conhecidos.insert(numero(r.first));
            chavesDoNumero[numero(r.first)].insert(r.first);
            b.duplicadas += r.second - 1;
        }
        for (const auto& r : trocados) {
            conhecidos.insert(r.first);
            b.duplicadas += r.second - 1;
        }
        std::set<std::string> guardadas;
        for (const std::string& g : pendentes()) {
            for (const char* marca : {"<nNF>", "<nNFSubstituta>"}) {
                size_t n = g.find(marca);
                if (n != std::string::npos) conhecidos.insert(atoi(g.c_str() + n + strlen(marca)));
            }
            for (const std::string& c : chavesDasRespostas(g)) {
                guardadas.insert(c);
                conhecidos.insert(numero(c));
                chavesDoNumero[numero(c)].insert(c);
            }
        }
        std::istringstream perdidos(teste_nfe::executa(
            "cat '" + app + "DocPendentes/Erro/'NumeroSemDocumento_* 2>/dev/null | grep -o '<nNF>[0-9]*'"));
        for (std::string n; std::getline(perdidos, n);) {
            conhecidos.insert(atoi(n.c_str() + 5));
            inutilizados.insert(atoi(n.c_str() + 5));
        }
        for (int n = 1; n <= ultimo; n++) b.semRegistro += conhecidos.count(n) ? 0 : 1;
        for (const auto& n : chavesDoNumero) {
            bool enviado = false;
            for (const std::string& c : n.second) enviado = enviado || enviadas.count(c);
            b.numerosDuplos += (int)n.second.size() - 1 + (inutilizados.count(n.first) && enviado ? 1 : 0);
        }
        const std::string doHospedeiro = lerArquivo(hospedeiro);
        // Told authorised to the host: its reply said so.
        std::set<std::string> chavesHospedeiro;
        {
            std::istringstream linhas(doHospedeiro);
            for (std::string linha; std::getline(linhas, linha);)
                if (Retornado(linha).situacao == 100)
                    for (const std::string& c : chavesDasRespostas(linha)) chavesHospedeiro.insert(c);
        }
        const std::set<std::string> relatadas = chavesDasRespostas(
            lerArquivo(reenvio) + teste_nfe::executa("cat '" + app + "DocPendentes/Autorizados/'* 2>/dev/null"));
        for (const auto& r : enviadas)
            if (!chavesHospedeiro.count(r.first) && !relatadas.count(r.first)) b.naoRelatados++;
        std::istringstream linhas(doHospedeiro);
        for (std::string linha; std::getline(linhas, linha);) {
            Retornado r(linha);
            // Authorised, or kept to be sent (contingency, an unknown
            // outcome): it reached the service, or it is still kept.
            if (r.situacao == 100 || r.situacao == 108)
                for (const std::string& c : chavesDasRespostas(linha))
                    if (c.find_first_not_of("0123456789") == std::string::npos && !enviadas.count(c) &&
                        !guardadas.count(c) && !inutilizados.count(numero(c)))
                        b.pendentesPerdidos++;
            if (r.situacao != 100) continue;
            bool achada = false;
            for (const std::string& c : chavesDasRespostas(linha)) achada = achada || enviadas.count(c);
            if (!achada) b.respostasSemEnvio++;
        }
        b.emVoo += linhasEmVoo().empty() ? 0 : 1;
        if (b.falhas() == antes.falhas()) return std::string();
        std::string situacoes;
        std::istringstream respostas(doHospedeiro);
        for (std::string linha; std::getline(respostas, linha);)
            situacoes += " " + std::to_string(Retornado(linha).situacao);
        return "numeros " + std::to_string(ultimo) + ", sem registro " + std::to_string(b.semRegistro - antes.semRegistro) +
               ", duplos " + std::to_string(b.numerosDuplos - antes.numerosDuplos) + ", envios duplicados " +
               std::to_string(b.duplicadas - antes.duplicadas) + ", nao relatados " +
               std::to_string(b.naoRelatados - antes.naoRelatados) + ", pendentes perdidos " +
               std::to_string(b.pendentesPerdidos - antes.pendentesPerdidos) + ", respostas sem envio " +
               std::to_string(b.respostasSemEnvio - antes.respostasSemEnvio) + "; respostas ao hospedeiro:" +
               situacoes + "; em voo: " + linhasEmVoo();
    };
    int amostra = 0;
    const char* soEstrada = getenv("KOVRENA_TESTE_DISCO_ESTRADA");
    for (const Estrada& e : estradas) {
        if (soEstrada && !strstr(e.nome, soEstrada)) continue;
        SCOPED_TRACE(e.nome);
        // A run on a disk that works: the calls of each kind, and the road holds.
        const std::string contado = roda(e, "");
        std::map<std::string, long> chamadas;
        long feitas = 0;
        {
            std::istringstream in(contado);
            std::string tipo;
            long n;
            while (in >> tipo >> n)
                if (chamadaDiscoPorNome(tipo) >= 0) feitas += chamadas[tipo] = n;
        }
        ASSERT_GT(feitas, 0) << contado;
        Balanco limpo;
        const std::string semFalha = confere(limpo);
        ASSERT_EQ(semFalha, "");
        for (int tipo = 0; tipo < DISCO_TIPOS; tipo++) {
            const std::string nome = nomeChamadaDisco(tipo);
            const long total = chamadas[nome];
            Balanco b;
            int disparadas = 0;
            for (long n = 1; n <= total; n++)
                for (int a = 0; a < 4; a++) {
                    // The sample: one call of each kind, on one road, by one action, turning.
                    const bool remocaoNoReenvio = e.noReenvio && tipo == DISCO_REMOCAO && a == 0;
                    if (!varredura && !remocaoNoReenvio &&
                        (amostra % 4 != (int)(&e - estradas) || n != 1 + (amostra * 7) % total || a != amostra % 4))
                        continue;
                    const std::string falha = nome + ":" + std::to_string(n) + ":" + ACOES[a];
                    const std::string c = roda(e, falha);
                    // Killed there, the process wrote no count.
                    disparadas += c.find("disparou 1") != std::string::npos || (a == 3 && c.empty()) ? 1 : 0;
                    const std::string quebra = confere(b);
                    EXPECT_EQ(quebra, "") << falha;
                }
            if (total > 0) amostra++;
            if (b.casos == 0) continue;
            printf("[ disco %s %s ] %ld chamadas, %d falhas (%d alcancadas), %d sem registro, %d numeros duplos, "
                   "%d envios duplicados, %d autorizados nao relatados, %d pendentes apagados sem entrega, "
                   "%d respostas autorizadas sem envio, %d com registro em voo\n",
                   e.nome, nome.c_str(), total, b.casos, disparadas, b.semRegistro, b.numerosDuplos, b.duplicadas,
                   b.naoRelatados, b.pendentesPerdidos, b.respostasSemEnvio, b.emVoo);
            fflush(stdout);
        }
    }
}

}  // namespace

namespace {

// True when a resend's reply reports the document of that key authorised.
bool relatadoAutorizado(const std::string& respostas, const std::string& chave) {
    return chavesDasRespostas(respostas).count(chave) == 1 &&
           respostas.find("&lt;SitCodigo&gt;100&lt;/SitCodigo&gt;") != std::string::npos;
}

}  // namespace

// A contingency NFC-e kept pending, a resend pass while the service is still
// down (which leaves its send mark), then the service back: only the
// document's own receipt for its key, or 217, may settle it. Any other
// answer to the query (the certificate item, 656, a receipt of another key,
// no receipt at all) leaves it pending, neither sent nor dropped; the plain
// query (217, never received) lets it go, once.
TEST_F(EmissaoEnvio, ConsultaPorChaveSoDecideComOProprioRecibo) {
    servicoNoAr(true);
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    finalizaGerenciamentoDocumentos();
    std::string entrada = raiz + "entrada.xml", hospedeiro = raiz + "hospedeiro.txt", reenvio = raiz + "reenvio.txt";
    escreverArquivo(entrada, envioExemplo());
    ASSERT_EQ(auxiliar({"emite", app, entrada, "1", hospedeiro}), 0);
    ASSERT_EQ(servico->chavesAutorizadas().size(), 1u);
    const std::string outra = servico->chavesAutorizadas()[0];

    servicoNoAr(false);
    ASSERT_EQ(auxiliar({"emite", app, entrada, "1", hospedeiro}), 0);
    ASSERT_EQ(pendentes().size(), 1u);
    const std::string guardado = pendentes()[0];
    ASSERT_NE(guardado.find("<tpEmis>9</tpEmis>"), std::string::npos);
    const std::string chave = guardado.substr(guardado.find("Id=\"NFe") + 7, 44);
    // A pass while the service is still down: nothing delivered.
    EXPECT_EQ(WEXITSTATUS(auxiliar({"reenvia", app, reenvio})), 0);
    EXPECT_EQ(pendentes().size(), 1u);

    servicoNoAr(true);
    std::string certificado, empresa;
    ASSERT_TRUE(standin::respostasDeExemplo(fonte("examples"), &certificado, &empresa));
    standin::EnvioSoap deOutra;
    deOutra.documento = "<NFe><infNFe Id=\"NFe" + outra + "\"><ide><mod>65</mod></ide></infNFe></NFe>";
    const struct {
        const char* nome;
        RespostaSoap resposta;
    } laxas[] = {
        {"item do certificado", RespostaSoap::codigo(100, "Consulta realizada", {certificado})},
        {"656 Consumo Indevido",
         RespostaSoap::codigo(100, "Consulta realizada", {standin::reciboServico("NFCe", 656, "Rejeição: Consumo Indevido")})},
        {"recibo de outra chave", standin::autorizaComProcessado(deOutra)},
        {"sem recibo", RespostaSoap::codigo(100, "Consulta realizada")},
        {"656 no lote", RespostaSoap::codigo(656, "Rejeição: Consumo Indevido")},
        // "Never received", but of another key: nothing of this one.
        {"217 de outra chave",
         RespostaSoap::codigo(100, "Consulta realizada",
                              {"<Documento><DocModelo>NFCe</DocModelo><DocChaAcesso>" + outra +
                               "</DocChaAcesso><Situacao><SitCodigo>217</SitCodigo><SitDescricao>Rejeição: NF-e não "
                               "consta na base de dados da SEFAZ</SitDescricao></Situacao></Documento>"})},
        {"656 com a propria chave",
         RespostaSoap::codigo(100, "Consulta realizada",
                              {"<Documento><DocModelo>NFCe</DocModelo><DocChaAcesso>" + chave +
                               "</DocChaAcesso><Situacao><SitCodigo>656</SitCodigo><SitDescricao>Rejeição: Consumo "
                               "Indevido</SitDescricao></Situacao></Documento>"})},
    };
    int consultas = servico->consultasChave();
    for (const auto& l : laxas) {
        SCOPED_TRACE(l.nome);
        servico->enfileiraConsultaChave(l.resposta);
        EXPECT_EQ(WEXITSTATUS(auxiliar({"reenvia", app, reenvio})), 0);
        EXPECT_EQ(servico->consultasChave(), ++consultas);
        ASSERT_EQ(pendentes().size(), 1u);
        EXPECT_EQ(pendentes()[0], guardado);
        EXPECT_EQ(envioPorChave().count(chave), 0u);
        EXPECT_EQ(teste_nfe::executa("ls '" + app + "DocPendentes/Autorizados' 2>/dev/null"), "");
    }
    // Never received (217): sent, authorised, reported, gone from the store.
    unlink(reenvio.c_str());
    EXPECT_EQ(WEXITSTATUS(auxiliar({"reenvia", app, reenvio})), 1);
    EXPECT_TRUE(pendentes().empty());
    EXPECT_EQ(envioPorChave()[chave], 1);
    EXPECT_TRUE(relatadoAutorizado(lerArquivo(reenvio), chave)) << lerArquivo(reenvio);
}

// A key whose query the service keeps refusing (656 for the whole batch)
// holds up no other: the same pass asks for and settles every document
// behind it, and that one waits, unsent, for the next pass.
TEST_F(EmissaoEnvio, ConsultaRecusadaNaoParaAPassagem) {
    ASSERT_NO_FATAL_FAILURE(contingenciaComEnvioMarcado(3));
    const std::string reenvio = raiz + "reenvio.txt";
    servicoNoAr(true);
    servico->enfileiraConsultaChave(RespostaSoap::codigo(656, "Rejeição: Consumo Indevido"));
    const int consultas = servico->consultasChave();
    auxiliar({"reenvia", app, reenvio});
    EXPECT_EQ(servico->consultasChave(), consultas + 1);
    ASSERT_EQ(pendentes().size(), 1u);
    const std::string chave = pendentes()[0].substr(pendentes()[0].find("Id=\"NFe") + 7, 44);
    EXPECT_EQ(envioPorChave().count(chave), 0u);
    EXPECT_EQ(envioPorChave().size(), 2u);
    // The next pass asks for it again, and it goes.
    auxiliar({"reenvia", app, reenvio});
    EXPECT_TRUE(pendentes().empty());
    EXPECT_EQ(envioPorChave().size(), 3u);
}

// A contingency NFC-e whose resend by another thread lost its answer is
// marked as sent. The host's exit, which drops the records of the replies
// it was given, leaves that mark: the next pass asks for the key before
// sending it again.
TEST_F(EmissaoEnvio, MarcaDoReenvioSobreviveAEntregaDoHospedeiro) {
    servicoNoAr(true);
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    servicoNoAr(false);
    std::string r;
    std::thread([&] { r = emite(envioExemplo()); }).join();
    ASSERT_EQ(Retornado(r).situacao, 108) << r;
    ASSERT_EQ(pendentes().size(), 1u);
    const std::string chave = pendentes()[0].substr(pendentes()[0].find("Id=\"NFe") + 7, 44);
    servicoNoAr(true);
    servico->enfileiraSoap(standin::RespostaSoap::derrubada());
    KovrenaFramework_EnviaDocumentosPendentesQuantidade(5);
    ASSERT_EQ(envioPorChave()[chave], 1);
    ASSERT_EQ(pendentes().size(), 1u);

    entregaTodosRegistrosEnvio();   // the host exits
    servico->enfileiraConsultaChave(standin::RespostaSoap::codigo(
        100, "Consulta realizada",
        {"<Documento><DocModelo>NFCe</DocModelo><DocChaAcesso>" + chave + "</DocChaAcesso><DocProtocolo>"
         "135260000000100</DocProtocolo><Situacao><SitCodigo>100</SitCodigo><SitDescricao>Autorizado o uso da "
         "NF-e</SitDescricao></Situacao></Documento>"}));
    const int consultas = servico->consultasChave();
    const char* reenvio = KovrenaFramework_EnviaDocumentosPendentesQuantidade(5);
    EXPECT_EQ(servico->consultasChave(), consultas + 1);
    EXPECT_EQ(envioPorChave()[chave], 1);
    EXPECT_TRUE(pendentes().empty());
    EXPECT_NE(std::string(reenvio ? reenvio : "").find("135260000000100"), std::string::npos);
}

// A stored NFC-e delivered while the outbox cannot be written, its send
// answered or a query by key finding it authorised: that pass's reply tells
// its receipt, the store lets it go (its receipt kept in the ledger until
// the host has the reply), and no later pass sends it, asks for it or tells
// it again. Before, it stayed in the store and no reply told it.
TEST_F(EmissaoEnvio, CaixaDeSaidaSemEscritaEntregueUmaVez) {
    servicoNoAr(true);
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    for (const bool consultado : {false, true}) {
        SCOPED_TRACE(consultado ? "consultado por chave" : "enviado");
        servicoNoAr(false);
        std::string r;
        std::thread([&] { r = emite(envioExemplo()); }).join();
        ASSERT_EQ(Retornado(r).situacao, 108) << r;
        ASSERT_EQ(pendentes().size(), 1u);
        const std::string chave = pendentes()[0].substr(pendentes()[0].find("Id=\"NFe") + 7, 44);
        servicoNoAr(true);
        if (consultado) {
            // Sent, its answer lost: marked, asked for by key next.
            servico->enfileiraSoap(standin::RespostaSoap::derrubada());
            KovrenaFramework_EnviaDocumentosPendentesQuantidade(5);
            ASSERT_EQ(pendentes().size(), 1u);
            servico->enfileiraConsultaChave(standin::RespostaSoap::codigo(
                100, "Consulta realizada",
                {"<Documento><DocModelo>NFCe</DocModelo><DocChaAcesso>" + chave + "</DocChaAcesso><DocProtocolo>"
                 "135260000000100</DocProtocolo><Situacao><SitCodigo>100</SitCodigo><SitDescricao>Autorizado o uso "
                 "da NF-e</SitDescricao></Situacao></Documento>"}));
        }
        CaixaSomenteLeitura caixa(expandePendentes("$BASEDIR/DocPendentes"));
        if (!caixa.ativo) GTEST_SKIP() << caixa.motivo;
        const int consultas = servico->consultasChave();
        const char* t = KovrenaFramework_EnviaDocumentosPendentesQuantidade(5);
        std::string reenvio = t ? t : "";
        EXPECT_EQ(chavesDasRespostas(reenvio).count(chave), 1u) << reenvio;
        EXPECT_TRUE(pendentes().empty());
        EXPECT_EQ(envioPorChave()[chave], 1);
        EXPECT_EQ(servico->consultasChave(), consultas + (consultado ? 1 : 0));
        for (int i = 0; i < 2; i++) {
            SCOPED_TRACE(i);
            if (i == 1) caixa.libera();
            t = KovrenaFramework_EnviaDocumentosPendentesQuantidade(5);
            reenvio = t ? t : "";
            EXPECT_EQ(chavesDasRespostas(reenvio).count(chave), 0u) << reenvio;
            EXPECT_EQ(envioPorChave()[chave], 1);
            EXPECT_EQ(servico->consultasChave(), consultas + (consultado ? 1 : 0));
        }
        std::vector<LinhaLivro> retornos;
        EXPECT_TRUE(livroListaTipo(LIVRO_RETORNO, &retornos));
        EXPECT_TRUE(retornos.empty());
    }
}

// A process killed between writing an unknown NFC-e into the store and
// marking it leaves its record and an unmarked copy. While the record's
// query fails, the copy is not sent blind (the service may have it), and
// the pass goes on with the documents behind it.
TEST_F(EmissaoEnvio, CopiaSemMarcaDeRegistroEmAbertoEsperaAConsulta) {
    servicoNoAr(true);
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    servico->enfileiraSoap(standin::RespostaSoap::derrubada());
    const std::string r = emite(envioExemplo());
    ASSERT_EQ(Retornado(r).situacao, 108) << r;
    const std::string pasta = app + "emissao";
    ASSERT_EQ(mkdir(pasta.c_str(), 0700), 0);
    define("DIRETORIOS_EMISSAO", pasta);
    finalizaGerenciamentoDocumentos();
    ASSERT_EQ(pendentes().size(), 1u);
    const std::string chave = pendentes()[0].substr(pendentes()[0].find("Id=\"NFe") + 7, 44);
    ASSERT_EQ(envioPorChave()[chave], 1);
    // The state the kill left: the record of a gone owner, no mark.
    std::vector<LinhaLivro> linhas;
    ASSERT_TRUE(livroLista(&linhas, true));
    ASSERT_EQ(linhas.size(), 1u);
    LinhaLivro l = linhas[0];
    ASSERT_FALSE(l.arquivo.empty());
    ASSERT_TRUE(livroApaga(l.id, l.dono));
    l.arquivo.clear();
    l.hash.clear();
    l.estado = LIVRO_GRAVADO;
    l.dono = "dono_" + std::string(32, 'e');
    ASSERT_TRUE(livroGrava(l));

    // Queries cannot reach the service while sends can; a sale waits in
    // the emission folder, behind the store.
    std::string venda = envioExemplo();
    venda.replace(venda.find("Pao frances kg"), 14, "Venda da pasta");
    escreverArquivo(pasta + "/venda.xml", venda);
    const std::string reenvio = raiz + "reenvio.txt";
    define("URLConsulta", "https://127.0.0.1:" + std::to_string(portaFechada()) + "/aconsultadocumentos.aspx");
    finalizaGerenciamentoDocumentos();
    auxiliar({"reenvia", app, reenvio});
    EXPECT_EQ(envioPorChave()[chave], 1);
    EXPECT_EQ(pendentes().size(), 1u);
    EXPECT_EQ(envioPorChave().size(), 2u);
    EXPECT_FALSE(existe(pasta + "/venda.xml"));

    // Answered (the service never got it, 217), it goes once more.
    define("URLConsulta", servico->url() + "/aconsultadocumentos.aspx");
    finalizaGerenciamentoDocumentos();
    auxiliar({"reenvia", app, reenvio});
    EXPECT_EQ(envioPorChave()[chave], 2);
    EXPECT_TRUE(pendentes().empty());
    EXPECT_EQ(linhasEmVoo(), "");
}

// A cancellation is the document's final outcome even when its receipt
// names no key: the pending NFC-e is settled by the first query, never sent
// nor asked for again, and the pass reports it. One that names another key
// settles nothing.
TEST_F(EmissaoEnvio, CancelamentoSemChaveEncerraAConsulta) {
    ASSERT_NO_FATAL_FAILURE(contingenciaComEnvioMarcado(1));
    const std::string reenvio = raiz + "reenvio.txt";
    const std::string guardado = pendentes()[0];
    const std::string chave = guardado.substr(guardado.find("Id=\"NFe") + 7, 44);

    servicoNoAr(true);
    auto cancelado = [](const std::string& docChave) {
        return RespostaSoap::codigo(
            100, "Consulta realizada",
            {"<Documento><DocModelo>NFCe</DocModelo>" +
             (docChave.empty() ? std::string() : "<DocChaAcesso>" + docChave + "</DocChaAcesso>") +
             "<Situacao><SitCodigo>101</SitCodigo><SitDescricao>Cancelamento de NF-e homologado</SitDescricao>"
             "</Situacao></Documento>"});
    };
    int consultas = servico->consultasChave();
    servico->enfileiraConsultaChave(cancelado(std::string(44, '3')));
    EXPECT_EQ(WEXITSTATUS(auxiliar({"reenvia", app, reenvio})), 0);
    EXPECT_EQ(servico->consultasChave(), ++consultas);
    ASSERT_EQ(pendentes().size(), 1u);

    unlink(reenvio.c_str());
    servico->enfileiraConsultaChave(cancelado(""));
    auxiliar({"reenvia", app, reenvio});
    EXPECT_EQ(servico->consultasChave(), ++consultas);
    EXPECT_TRUE(pendentes().empty());
    EXPECT_EQ(envioPorChave().count(chave), 0u);
    EXPECT_NE(lerArquivo(reenvio).find("&lt;SitCodigo&gt;101&lt;/SitCodigo&gt;"), std::string::npos)
        << lerArquivo(reenvio);
    // Settled: a later pass asks nothing.
    auxiliar({"reenvia", app, reenvio});
    EXPECT_EQ(servico->consultasChave(), consultas);
    EXPECT_EQ(envioPorChave().count(chave), 0u);
}

// A service that authorised the key but answered its query 217 gets it
// again and says "duplicate" (204): that is not a receipt. The pass asks
// for the key and reports the authorised receipt; the document goes only
// with it, and is never sent a third time.
TEST_F(EmissaoEnvio, DuplicidadeNoReenvioBuscaORecibo) {
    ASSERT_NO_FATAL_FAILURE(contingenciaComEnvioMarcado(1));
    const std::string reenvio = raiz + "reenvio.txt";
    const std::string chave = pendentes()[0].substr(pendentes()[0].find("Id=\"NFe") + 7, 44);
    servicoNoAr(true);
    auto recibo = [&](int codigo, const char* descricao) {
        return "<Documento><DocModelo>NFCe</DocModelo><DocChaAcesso>" + chave + "</DocChaAcesso><DocProtocolo>"
               "135260000000204</DocProtocolo><Situacao><SitCodigo>" + std::to_string(codigo) + "</SitCodigo>"
               "<SitDescricao>" + descricao + "</SitDescricao></Situacao></Documento>";
    };
    const int antes = envioPorChave()[chave];
    unlink(reenvio.c_str());
    servico->enfileiraConsultaChave(RespostaSoap::codigo(100, "Consulta realizada", {recibo(217, "NF-e nao consta")}));
    servico->enfileiraSoap(RespostaSoap::codigo(100, "Lote", {recibo(204, "Duplicidade de NF-e")}));
    // The second query: first unanswered (the document stays, marked),
    // then the receipt.
    servico->enfileiraConsultaChave(RespostaSoap::codigo(656, "Rejeição: Consumo Indevido"));
    auxiliar({"reenvia", app, reenvio});
    EXPECT_EQ(envioPorChave()[chave], antes + 1);
    ASSERT_EQ(pendentes().size(), 1u) << lerArquivo(reenvio);
    EXPECT_EQ(lerArquivo(reenvio).find("135260000000204"), std::string::npos) << lerArquivo(reenvio);

    servico->enfileiraConsultaChave(RespostaSoap::codigo(100, "Consulta realizada", {recibo(100, "Autorizado")}));
    unlink(reenvio.c_str());
    auxiliar({"reenvia", app, reenvio});
    EXPECT_TRUE(pendentes().empty());
    EXPECT_EQ(envioPorChave()[chave], antes + 1);
    EXPECT_NE(lerArquivo(reenvio).find("135260000000204"), std::string::npos) << lerArquivo(reenvio);
    EXPECT_EQ(teste_nfe::executa("ls -A '" + app + "DocPendentes/Erro' 2>/dev/null"), "");
}

// "100" with no receipt of the document (no documents, an empty or an
// unreadable one) says nothing of it: the host hears the outcome is unknown
// (108), the NFC-e is kept and asked for by its key, never dropped.
TEST_F(EmissaoEnvio, SucessoSemReciboFicaDesconhecido) {
    const struct {
        const char* nome;
        RespostaSoap resposta;
    } casos[] = {
        {"sem documentos", RespostaSoap::codigo(100, "Lote processado")},
        {"documento vazio", RespostaSoap::codigo(100, "Lote processado", {"<Documento></Documento>"})},
        {"recibo ilegivel", RespostaSoap::codigo(100, "Lote processado", {"<Documento><DocXMLBase64>@@@</DocXMLBase64>"
                                                                           "</Documento>"})},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        removeRecursivo(app + "DocPendentes");
        servicoNoAr(true);
        semeiaEmpresa();
        consultasEmDia(CNPJ, 2);
        finalizaGerenciamentoDocumentos();
        const std::string entrada = raiz + "entrada.xml", hospedeiro = raiz + "hospedeiro.txt",
                          reenvio = raiz + "reenvio.txt";
        unlink(hospedeiro.c_str());
        unlink(reenvio.c_str());
        escreverArquivo(entrada, envioExemplo());
        // The first NF-e to arrive gets that answer; the library's own
        // queries before it, and later sends, the usual ones.
        std::atomic<bool> respondida{false};
        const RespostaSoap resposta = c.resposta;
        servico->manipulaSoap([&respondida, resposta](const standin::EnvioSoap& e) {
            if (e.documento.find("Id=\"NFe") != std::string::npos && !respondida.exchange(true)) return resposta;
            return standin::autorizaComProcessado(e);
        });
        ASSERT_EQ(auxiliar({"emite", app, entrada, "1", hospedeiro}), 0);
        EXPECT_TRUE(respondida.load());
        Retornado r(lerArquivo(hospedeiro));
        EXPECT_EQ(r.situacao, 108) << lerArquivo(hospedeiro);
        ASSERT_EQ(pendentes().size(), 1u);
        const std::string chave = pendentes()[0].substr(pendentes()[0].find("Id=\"NFe") + 7, 44);
        // Asked for, never received (217): sent again, authorised, reported.
        const int consultas = servico->consultasChave();
        auxiliar({"reenvia", app, reenvio});
        EXPECT_EQ(servico->consultasChave(), consultas + 1);
        EXPECT_TRUE(pendentes().empty());
        EXPECT_EQ(chavesDasRespostas(lerArquivo(reenvio)).count(chave), 1u) << lerArquivo(reenvio);
        EXPECT_EQ(linhasEmVoo(), "");
        servico->manipulaSoap(nullptr);
    }
}

// The service authorises the NFC-e but answers after the client's
// time-outs: the outcome is unknown. The host is told so (108, not an error
// that invites a new sale); nothing substitutes or discards the number;
// the next pass asks for it by key and reports the authorised document.
TEST_F(EmissaoEnvio, RespostaAtrasadaFicaDesconhecidaAteAConsulta) {
    for (const char* tipo : {"0", "1"}) {
        SCOPED_TRACE(std::string("TIPO_CONTINGENCIA=") + tipo);
        removeRecursivo(app + "DocPendentes");
        apagaSequencial();
        servicoNoAr(true);
        define("TIPO_CONTINGENCIA", tipo);
        define("WS_TIMEOUT_ADICIONAL", "0");
        semeiaEmpresa();
        consultasEmDia(CNPJ, 2);
        finalizaGerenciamentoDocumentos();
        servico->limpaEnviosSoap();
        const size_t antes = servico->chavesAutorizadas().size();
        // Short time-out seconds; the answer leaves after the longest time-out.
        servico->manipulaSoap(
            [](const standin::EnvioSoap& e) { return standin::autorizaComProcessado(e).atraso(ATRASO_ALEM_DO_TEMPO_MS); });
        std::string entrada = raiz + "entrada.xml", hospedeiro = raiz + "hospedeiro.txt", reenvio = raiz + "reenvio.txt";
        unlink(hospedeiro.c_str());
        unlink(reenvio.c_str());
        escreverArquivo(entrada, envioExemplo());
        ASSERT_EQ(auxiliar({"emite", app, entrada, "1", hospedeiro},
                           {"KOVRENA_AUXILIAR_MS_POR_SEGUNDO=" + std::to_string(MS_POR_SEGUNDO_CURTO)}),
                  0);
        const std::string resposta = lerArquivo(hospedeiro);
        Retornado r(resposta);
        EXPECT_EQ(r.situacao, 108) << resposta;
        EXPECT_NE(resposta.find("situação desconhecida"), std::string::npos) << resposta;
        ASSERT_EQ(servico->chavesAutorizadas().size(), antes + 1);
        const std::string chave = servico->chavesAutorizadas().back();
        EXPECT_EQ(chavesDasRespostas(resposta).count(chave), 1u) << resposta;
        // Kept as it left: no contingency copy, no discard.
        auto guardados = pendentes();
        ASSERT_EQ(guardados.size(), 1u);
        EXPECT_NE(guardados[0].find("Id=\"NFe" + chave), std::string::npos);
        EXPECT_EQ(envioPorChave().size(), 1u);

        servico->manipulaSoap(standin::autorizaComProcessado);
        EXPECT_EQ(WEXITSTATUS(auxiliar({"reenvia", app, reenvio})), 1);
        EXPECT_TRUE(pendentes().empty());
        EXPECT_TRUE(relatadoAutorizado(lerArquivo(reenvio), chave)) << lerArquivo(reenvio);
        // Sent once, and nothing else ever left: no other number, no discard.
        EXPECT_EQ(envioPorChave().size(), 1u);
        EXPECT_EQ(envioPorChave()[chave], 1);
        for (const auto& e : documentosEnviados())
            EXPECT_TRUE(e.documento.find("Id=\"NFe" + chave) != std::string::npos ||
                        e.documento.find("<ChaveAcesso>" + chave) != std::string::npos)
                << e.documento.substr(0, 200);
        EXPECT_EQ(teste_nfe::executa("ls '" + app + "DocPendentes/Erro' 2>/dev/null"), "");
    }
}

// The service took the document and answered that the authority's answer
// did not come (its 108 "Timeout da SEFAZ"), or failed after taking it (its
// 999), while the authority authorised it. Nothing replaces it here (an
// NF-e; an NFC-e the host numbers): the host is told the outcome is unknown
// and not to sell again, the number is never filed for voiding, and once
// the host is gone the resend asks for it by key and reports the
// authorisation: one sale, one authorised document, sent once.
TEST_F(EmissaoEnvio, TimeoutAtrasDoServicoFicaDesconhecidoAteAConsulta) {
    struct Caso {
        const char* nome;
        bool nfe;
        int codigo;
        const char* texto;
        const char* causa;   // the start of what the host is told
    } casos[] = {
        {"NF-e 108", true, 108, "Timeout da SEFAZ", "Timeout da SEFAZ: documento enviado sem resposta"},
        {"NF-e 999", true, 999, "Falha interna", "Falha do serviço depois de receber o documento: documento enviado"},
        {"NFC-e numerada pelo hospedeiro 108", false, 108, "Timeout da SEFAZ",
         "Timeout da SEFAZ: documento enviado sem resposta"},
        {"NFC-e numerada pelo hospedeiro 999", false, 999, "Falha interna",
         "Falha do serviço depois de receber o documento: documento enviado"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        removeRecursivo(app + "DocPendentes");
        apagaSequencial();
        servicoNoAr(true);
        define("AUTO_INCREMENTA", c.nfe ? "1" : "0");
        semeiaEmpresa();
        consultasEmDia(CNPJ, 2);
        finalizaGerenciamentoDocumentos();
        servico->limpaEnviosSoap();
        const size_t antes = servico->chavesAutorizadas().size();
        // Authorised at the authority; the service's answer says otherwise.
        const int codigo = c.codigo;
        const std::string texto = c.texto;
        servico->manipulaSoap([codigo, texto](const standin::EnvioSoap&) {
            return RespostaSoap::codigo(codigo, texto).autorizadoAtras();
        });
        std::string envio = envioExemplo(c.nfe);
        if (!c.nfe) envio.replace(envio.find("<serie>1</serie>"), 16, "<serie>1</serie><nNF>9</nNF>");
        std::string entrada = raiz + "entrada.xml", hospedeiro = raiz + "hospedeiro.txt", reenvio = raiz + "reenvio.txt";
        unlink(hospedeiro.c_str());
        escreverArquivo(entrada, envio);
        ASSERT_EQ(auxiliar({"emite", app, entrada, "1", hospedeiro}), 0);
        const std::string resposta = lerArquivo(hospedeiro);
        Retornado r(resposta);
        EXPECT_EQ(r.situacao, 108) << resposta;
        EXPECT_EQ(r.descricao.rfind(c.causa, 0), 0u) << r.descricao;
        EXPECT_NE(r.descricao.find("situação desconhecida"), std::string::npos) << r.descricao;
        EXPECT_NE(r.descricao.find("não emita a venda de novo"), std::string::npos) << r.descricao;
        EXPECT_NE(r.descricao.find(std::to_string(c.codigo) + " " + c.texto), std::string::npos) << r.descricao;
        ASSERT_EQ(servico->chavesAutorizadas().size(), antes + 1);
        const std::string chave = servico->chavesAutorizadas().back();
        EXPECT_NE(resposta.find("&lt;DocChaAcesso&gt;" + chave + "&lt;/DocChaAcesso&gt;"), std::string::npos) << resposta;
        EXPECT_EQ(teste_nfe::executa("ls '" + app + "DocPendentes/Erro' 2>/dev/null"), "");
        ASSERT_EQ(pendentes().size(), 1u);

        servico->manipulaSoap(standin::autorizaComProcessado);
        // Within the wait for a request in processing: not even asked for.
        const int consultas = servico->consultasChave();
        auxiliar({"reenvia", app, reenvio}, {"KOVRENA_AUXILIAR_ESPERA_PROCESSAMENTO_MS=600000"});
        EXPECT_EQ(servico->consultasChave(), consultas);
        EXPECT_EQ(pendentes().size(), 1u);
        EXPECT_EQ(WEXITSTATUS(auxiliar({"reenvia", app, reenvio})), 1);
        EXPECT_EQ(servico->consultasChave(), consultas + 1);
        EXPECT_TRUE(pendentes().empty());
        EXPECT_TRUE(relatadoAutorizado(lerArquivo(reenvio), chave)) << lerArquivo(reenvio);
        EXPECT_EQ(envioPorChave().size(), 1u);
        EXPECT_EQ(envioPorChave()[chave], 1);
        EXPECT_EQ(servico->chavesAutorizadas().size(), antes + 1);
        EXPECT_EQ(teste_nfe::executa("ls '" + app + "DocPendentes/Erro' 2>/dev/null"), "");
        EXPECT_EQ(linhasEmVoo(), "");
    }
    define("AUTO_INCREMENTA", "1");
}

// What an older release left behind: the record file of a host killed as
// the export returned, and the send mark file of a pending document whose
// answer never came. Both are carried into the ledger once and settled by a
// query: reported, never sent again, and no file of theirs is left.
TEST_F(EmissaoEnvio, RegistroEMarcaDeVersaoAntigaResolvidosPorConsulta) {
    servicoNoAr(true);
    define("WS_TIMEOUT_ADICIONAL", "0");
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    finalizaGerenciamentoDocumentos();
    servico->limpaEnviosSoap();
    const size_t antes = servico->chavesAutorizadas().size();
    std::string entrada = raiz + "entrada.xml", reenvio = raiz + "reenvio.txt";
    escreverArquivo(entrada, envioExemplo());
    // First the late answer (its row becomes the pending file's mark), then
    // the host killed as the export returns (a row of a gone owner, which
    // any later start-up would settle at once).
    servico->manipulaSoap(
        [](const standin::EnvioSoap& e) { return standin::autorizaComProcessado(e).atraso(ATRASO_ALEM_DO_TEMPO_MS); });
    ASSERT_EQ(auxiliar({"emite", app, entrada, "1", raiz + "h2.txt"},
                       {"KOVRENA_AUXILIAR_MS_POR_SEGUNDO=" + std::to_string(MS_POR_SEGUNDO_CURTO)}),
              0);
    servico->manipulaSoap(standin::autorizaComProcessado);
    int st = auxiliar({"emite", app, entrada, "1", raiz + "h1.txt", "morre"});
    ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st;
    ASSERT_EQ(servico->chavesAutorizadas().size(), antes + 2);
    const std::string marcada = servico->chavesAutorizadas()[antes], registrada = servico->chavesAutorizadas()[antes + 1];

    // Written back as the older release kept them, and taken out of the ledger.
    std::vector<LinhaLivro> linhas;
    ASSERT_TRUE(livroLista(&linhas, true));
    ASSERT_EQ(linhas.size(), 2u);
    const std::string pasta = app + "DocPendentes/";
    for (const LinhaLivro& l : linhas) {
        if (l.arquivo.empty()) {
            ASSERT_EQ(l.chaveConsulta, registrada);
            ASSERT_EQ(teste_nfe::executa("mkdir -p '" + pasta + "EmEnvio/" + l.dono + "' 2>&1"), "");
            escreverArquivo(pasta + "EmEnvio/" + l.dono + "/" + l.chaveConsulta + ".xml",
                            "<Documento>" + l.documento + "</Documento><Parametros>" + l.parametros + "</Parametros>");
        } else {
            ASSERT_EQ(l.chaveConsulta, marcada);
            mkdir((pasta + "trabalho.cfg").c_str(), 0700);
            escreverArquivo(pasta + "trabalho.cfg/enviando." + l.arquivo.substr(l.arquivo.rfind('/') + 1), l.hash);
        }
        ASSERT_TRUE(livroApaga(l.id, l.dono));
    }

    // A temporary the killed host was still writing stays until it is old
    // enough to be surely abandoned: only what the resend leaves counts.
    const std::string temporariosDoMorto =
        teste_nfe::executa("find '" + pasta + "trabalho.cfg' -name 'tmp.*' -type f 2>/dev/null | sort");
    auxiliar({"reenvia", app, reenvio});
    const std::string relatado =
        lerArquivo(reenvio) + teste_nfe::executa("cat '" + pasta + "Autorizados/'* 2>/dev/null");
    EXPECT_TRUE(relatadoAutorizado(relatado, registrada)) << relatado;
    EXPECT_TRUE(relatadoAutorizado(relatado, marcada)) << relatado;
    EXPECT_EQ(envioPorChave()[registrada], 1);
    EXPECT_EQ(envioPorChave()[marcada], 1);
    EXPECT_TRUE(pendentes().empty());
    EXPECT_EQ(linhasEmVoo(), "");
    EXPECT_EQ(teste_nfe::executa("find '" + pasta + "EmEnvio' '" + pasta + "trabalho.cfg' -type f 2>/dev/null | sort"),
              temporariosDoMorto);
}

// A number reserved by an older release on this till when it had another
// host name, during an earlier boot: the next pass takes the row over and
// files the number for voiding; nothing waits for the renamed machine.
TEST_F(EmissaoEnvio, ReservaAntigaDeOutroNomeDeMaquinaInutilizada) {
    servicoNoAr(true);
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    finalizaGerenciamentoDocumentos();
    apagaSequencial();
    const std::string dono = "tillrenomeada_00000000-0000-0000-0000-000000000000_4242_99";
    ASSERT_EQ(teste_nfe::executa("sqlite3 '" + app + "ControleSequencial.db' \""
                                 "CREATE TABLE SEQUENCIAL2(CHAVE CHAR(50) PRIMARY KEY NOT NULL, NUMERO INT NOT NULL);"
                                 "INSERT INTO SEQUENCIAL2 VALUES('" + chaveSerieBR(65, CNPJ, 2, 1) + "', 7);"
                                 "CREATE TABLE RESERVA_NUMERO(MODELO INT NOT NULL, CNPJ CHAR(14) NOT NULL, AMBIENTE "
                                 "INT NOT NULL, SERIE INT NOT NULL, NUMERO INT NOT NULL, DONO TEXT NOT NULL, PRIMARY "
                                 "KEY(MODELO, CNPJ, AMBIENTE, SERIE, NUMERO));"
                                 "INSERT INTO RESERVA_NUMERO VALUES(65, '" + CNPJ + "', 2, 1, 7, '" + dono + "');\" 2>&1"),
              "");
    auxiliar({"reenvia", app, raiz + "reenvio.txt"});
    EXPECT_NE(teste_nfe::executa("cat '" + app + "DocPendentes/Erro/'NumeroSemDocumento_* 2>/dev/null").find("<nNF>7</nNF>"),
              std::string::npos);
    EXPECT_EQ(linhasEmVoo(), "");
    EXPECT_TRUE(envioPorChave().empty());
}

// With the service down, NFC-e 1 is substituted by contingency NFC-e 2 (or
// discarded), and the host dies before it keeps the reply. Whoever settles
// what it left finds number 1 abandoned: never sent, even when the service
// says it never received it; its number goes for voiding instead.
TEST_F(EmissaoEnvio, AbandonadoNuncaEEnviadoDepoisDaMorteDoHospedeiro) {
    for (const char* tipo : {"1", "0"}) {
        SCOPED_TRACE(std::string("TIPO_CONTINGENCIA=") + tipo);
        removeRecursivo(app + "DocPendentes");
        apagaSequencial();
        servicoNoAr(false);
        define("TIPO_CONTINGENCIA", tipo);
        semeiaEmpresa();
        consultasEmDia(CNPJ, 2);
        finalizaGerenciamentoDocumentos();
        servico->limpaEnviosSoap();
        std::string entrada = raiz + "entrada.xml", reenvio = raiz + "reenvio.txt";
        escreverArquivo(entrada, envioExemplo());
        int st = auxiliar({"emite", app, entrada, "1", raiz + "hospedeiro.txt", "morre"});
        ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st;

        servicoNoAr(true);
        auxiliar({"reenvia", app, reenvio});
        auxiliar({"reenvia", app, reenvio});
        for (const auto& e : envioPorChave())
            EXPECT_NE(atoi(e.first.substr(25, 9).c_str()), 1) << "o numero 1 abandonado foi enviado: " << e.first;
        if (std::string(tipo) == "1") {
            ASSERT_EQ(envioPorChave().size(), 1u);
            EXPECT_EQ(atoi(envioPorChave().begin()->first.substr(25, 9).c_str()), 2);
        }
        EXPECT_NE(teste_nfe::executa("cat '" + app + "DocPendentes/Erro/'NumeroSemDocumento_* 2>/dev/null").find("<nNF>1</nNF>"),
                  std::string::npos);
        EXPECT_EQ(linhasEmVoo(), "");
    }
}

// An NF-e (model 55) emitted while the service cannot be reached: the host
// is told so and emits anew, and the number it took is written for voiding;
// nothing sends it later, and no record is left in flight.
TEST_F(EmissaoEnvio, NFeSemServicoTemONumeroParaInutilizar) {
    servicoNoAr(false);
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    finalizaGerenciamentoDocumentos();
    std::string entrada = raiz + "entrada.xml", hospedeiro = raiz + "hospedeiro.txt";
    escreverArquivo(entrada, envioExemplo(true));
    ASSERT_EQ(auxiliar({"emite", app, entrada, "1", hospedeiro}), 0);
    EXPECT_NE(Retornado(lerArquivo(hospedeiro)).situacao, 100) << lerArquivo(hospedeiro);
    const std::string erro = teste_nfe::executa("cat '" + app + "DocPendentes/Erro/'NumeroSemDocumento_* 2>/dev/null");
    EXPECT_NE(erro.find("<mod>55</mod>"), std::string::npos) << erro;
    EXPECT_NE(erro.find("<nNF>1</nNF>"), std::string::npos) << erro;
    servicoNoAr(true);
    auxiliar({"reenvia", app, raiz + "reenvio.txt"});
    EXPECT_TRUE(envioPorChave().empty());
    EXPECT_TRUE(pendentes().empty());
    EXPECT_EQ(linhasEmVoo(), "");
}

// A contingency NFC-e whose pending copy cannot be written (no inode left
// where the store lives, after its record was made): the host is told 999
// and sells again, so that sale is never sent afterwards; its number, and
// the one it replaced, are written for voiding.
TEST_F(EmissaoEnvio, ContingenciaSemCopiaNuncaEnviadaDepois) {
    if (geteuid() != 0) GTEST_SKIP() << "montar um tmpfs pede root";
    const std::string cheia = raiz + "cheia";
    ASSERT_EQ(mkdir(cheia.c_str(), 0700), 0);
    if (mount("tmpfs", cheia.c_str(), "tmpfs", 0, "size=4m,nr_inodes=64") != 0)
        GTEST_SKIP() << "tmpfs: " << strerror(errno);
    struct Desmonta {
        std::string p;
        ~Desmonta() { umount2(p.c_str(), MNT_DETACH); }
    } desmonta{cheia};
    const std::string remota = cheia + "/remota";
    ASSERT_EQ(mkdir(remota.c_str(), 0700), 0);
    servicoNoAr(false);
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    define("DIRETORIO_REMOTO_CONTINGENCIA", remota);
    finalizaGerenciamentoDocumentos();
    std::vector<std::string> enchimento;
    for (int i = 0;; i++) {
        const std::string f = cheia + "/enchimento" + std::to_string(i);
        int fd = open(f.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0) break;
        close(fd);
        enchimento.push_back(f);
    }
    ASSERT_FALSE(enchimento.empty());
    std::string entrada = raiz + "entrada.xml", hospedeiro = raiz + "hospedeiro.txt";
    escreverArquivo(entrada, envioExemplo());
    ASSERT_EQ(auxiliar({"emite", app, entrada, "1", hospedeiro}), 0);
    const std::string r = lerArquivo(hospedeiro);
    EXPECT_EQ(Retornado(r).situacao, 999) << r;

    for (const std::string& f : enchimento) unlink(f.c_str());
    servicoNoAr(true);
    for (int i = 0; i < 2; i++) auxiliar({"reenvia", app, raiz + "reenvio.txt"});
    EXPECT_TRUE(envioPorChave().empty());
    const std::string erro = teste_nfe::executa("cat '" + remota + "/DocPendentes/Erro/'NumeroSemDocumento_* 2>/dev/null");
    EXPECT_NE(erro.find("<nNF>1</nNF>"), std::string::npos) << erro << teste_nfe::executa("find " + raiz + " -name \"Numero*\"; cat " + raiz + "reenvio.txt " + hospedeiro);
    EXPECT_NE(erro.find("<nNF>2</nNF>"), std::string::npos) << erro;
    EXPECT_EQ(linhasEmVoo(), "");
}

// A host-given number that another process holds in flight: this emission
// cannot record it and does not leave, and the other owner's row is left
// as it was (it is neither lost for voiding nor dropped).
TEST_F(EmissaoEnvio, NumeroDoHospedeiroEmVooDeOutroDonoFicaComEle) {
    configuraServico(servico->url());
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    define("AUTO_INCREMENTA", "0");
    LinhaLivro dele = linhaNFCe(7, "dono_" + std::string(32, 'c'));
    dele.documento = "<NFe>dele</NFe>";
    ASSERT_FALSE(dele.chaveSerie.empty());
    ASSERT_TRUE(livroGrava(dele));
    std::string entrada = envioExemplo();
    entrada.replace(entrada.find("<serie>1</serie>"), 16, "<serie>1</serie><nNF>7</nNF>");
    servico->limpaEnviosSoap();
    const std::string r = emite(entrada);
    EXPECT_EQ(Retornado(r).situacao, 999) << r;
    EXPECT_TRUE(servico->enviosSoap().empty());
    std::vector<LinhaLivro> linhas;
    ASSERT_TRUE(livroLista(&linhas, true));
    ASSERT_EQ(linhas.size(), 1u) << linhasEmVoo();
    EXPECT_EQ(linhas[0].dono, dele.dono);
    EXPECT_EQ(linhas[0].estado, LIVRO_GRAVADO);
    EXPECT_EQ(linhas[0].documento, "<NFe>dele</NFe>");
}

// A host-numbered NFC-e (AUTO_INCREMENTA 0) whose service could not be
// reached: the host is told 999 and emits that number again itself. Its
// record goes, durably, before that reply: a host gone before its next call
// leaves nothing a later pass would send behind its back.
TEST_F(EmissaoEnvio, NumeroDoHospedeiroForaDoArNaoFicaRegistrado) {
    configuraServico("https://127.0.0.1:" + std::to_string(portaFechada()));
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    define("AUTO_INCREMENTA", "0");
    std::string entrada = envioExemplo();
    entrada.replace(entrada.find("<serie>1</serie>"), 16, "<serie>1</serie><nNF>9</nNF>");
    const std::string r = emite(entrada);
    EXPECT_EQ(Retornado(r).situacao, 999) << r;
    EXPECT_EQ(linhasEmVoo(), "");
    EXPECT_TRUE(pendentes().empty());
}

// Two customers with the same basket: two identical files in an emission
// folder are two sales, each numbered and sent once, and each file leaves
// only with its own sale.
TEST_F(EmissaoEnvio, VendasIguaisNaPastaDeEmissaoSaoDuasVendas) {
    const std::string pasta = app + "emissao";
    ASSERT_NO_FATAL_FAILURE(pastaDeEmissao(pasta));
    for (const char* nome : {"/caixa1.xml", "/caixa2.xml"}) escreverArquivo(pasta + nome, envioExemplo());
    auxiliar({"reenvia", app, raiz + "reenvio.txt"});
    const std::map<std::string, int> enviados = envioPorChave();
    EXPECT_EQ(enviados.size(), 2u);
    for (const auto& e : enviados) EXPECT_EQ(e.second, 1) << e.first;
    EXPECT_EQ(servico->chavesAutorizadas().size(), 2u);
    EXPECT_EQ(teste_nfe::executa("ls '" + pasta + "'"), "");
    EXPECT_EQ(linhasEmVoo(), "");
}

// A sale whose number is still in flight under an owner not known to be
// gone (alive, or whose lock a probe could not read) is not numbered again
// by another pass; once the owner is gone, its row settles the sale and
// the file goes, never sent under a second number.
TEST_F(EmissaoEnvio, EntradaComNumeroEmVooNaoENumeradaDeNovo) {
    const std::string pasta = app + "emissao";
    ASSERT_NO_FATAL_FAILURE(pastaDeEmissao(pasta));
    const std::string venda = envioExemplo();
    escreverArquivo(pasta + "/venda.xml", venda);
    char* hash = hashConteudoPendente(venda.c_str());
    ASSERT_NE(hash, nullptr);
    LinhaLivro l = linhaNFCe(50, identidadeProcesso());   // this test's process: alive
    l.origem = hash;
    free(hash);
    ASSERT_TRUE(livroGrava(l));
    auxiliar({"reenvia", app, raiz + "reenvio.txt"});
    EXPECT_TRUE(envioPorChave().empty());
    EXPECT_TRUE(existe(pasta + "/venda.xml"));

    ASSERT_TRUE(livroApaga(l.id, l.dono));
    l.dono = "dono_" + std::string(32, 'd');   // no lock file: gone
    ASSERT_TRUE(livroGrava(l));
    auxiliar({"reenvia", app, raiz + "reenvio.txt"});
    EXPECT_TRUE(envioPorChave().empty());
    EXPECT_FALSE(existe(pasta + "/venda.xml"));
    EXPECT_EQ(linhasEmVoo(), "");
}

// Sales dropped into an emission folder are numbered when a resend pass
// sends them. Passes killed at random while the service takes its time:
// each sale is authorised under one number only, sent once, and leaves the
// folder; nothing stays in flight.
TEST_F(EmissaoEnvio, PastaDeEmissaoMortaNuncaNumeraDuasVezes) {
    const char* v = getenv("KOVRENA_TESTE_MORTES");
    const int MORTES = v && atoi(v) > 0 ? atoi(v) : 10;
    const int VENDAS = MORTES / 2 + 4;
    const std::string pasta = app + "emissao";
    ASSERT_NO_FATAL_FAILURE(pastaDeEmissao(pasta));
    std::mutex m;
    int enviados = 0;
    servico->manipulaSoap([&](const standin::EnvioSoap& e) {
        if (e.documento.find("Id=\"NFe") != std::string::npos) {
            std::lock_guard<std::mutex> t(m);
            enviados++;
        }
        return standin::autorizaComProcessado(e).atraso(40);
    });
    const std::string envio = envioExemplo();
    for (int i = 0; i < VENDAS; i++) {
        std::string venda = envio;
        venda.replace(venda.find("Pao frances kg"), 14, "Venda " + std::to_string(1000 + i));
        escreverArquivo(pasta + "/venda" + std::to_string(i) + ".xml", venda);
    }
    auto contagem = [&] {
        std::lock_guard<std::mutex> t(m);
        return enviados;
    };
    std::mt19937 sorteio(4242);
    for (int i = 0; i < MORTES; i++) {
        const int antes = contagem();
        std::string a = KOVRENA_AUXILIAR_PENDENTES, papel = "reenvia";
        std::vector<char*> argv{&a[0], &papel[0], &app[0], nullptr};
        pid_t p = -1;
        ASSERT_EQ(posix_spawn(&p, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int st = 0;
        bool saiu = false;
        while (contagem() == antes && std::chrono::steady_clock::now() < limite)
            if (waitpid(p, &st, WNOHANG) == p) {
                saiu = true;
                break;
            }
        if (saiu) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(sorteio() % 60));
        kill(p, SIGKILL);
        waitpid(p, &st, 0);
    }
    for (int i = 0; i < 6; i++) auxiliar({"reenvia", app, raiz + "reenvio.txt"});

    // Each sale authorised under one number, each number sent once.
    std::map<std::string, std::set<std::string>> chavesDaVenda;
    std::map<std::string, int> envios;
    for (const auto& e : documentosEnviados()) {
        size_t id = e.documento.find("Id=\"NFe"), venda = e.documento.find("Venda ");
        if (id == std::string::npos || venda == std::string::npos || e.documento.find("<ChaveAcesso>") != std::string::npos)
            continue;
        const std::string chave = e.documento.substr(id + 7, 44);
        envios[chave]++;
        chavesDaVenda[e.documento.substr(venda, 10)].insert(chave);
    }
    int duplicadas = 0, numerosDuplos = 0;
    for (const auto& e : envios) duplicadas += e.second - 1;
    for (const auto& c : chavesDaVenda) numerosDuplos += (int)c.second.size() - 1;
    EXPECT_EQ((int)chavesDaVenda.size(), VENDAS);
    EXPECT_EQ(duplicadas, 0);
    EXPECT_EQ(numerosDuplos, 0);
    EXPECT_EQ(teste_nfe::executa("find '" + pasta + "' -maxdepth 1 -name 'venda*'"), "");
    EXPECT_EQ(linhasEmVoo(), "");
    printf("[ pasta de emissao ] %d vendas, %d mortes, %d envios, %d envios duplicados, %d vendas com dois numeros\n",
           VENDAS, MORTES, (int)envios.size(), duplicadas, numerosDuplos);
}

// Eight host threads emit at once, each asking for its reports in between:
// every thread gets its own reply, which stays whole while the others go on
// emitting, and every NFC-e gets a key of its own. Run under ASan and
// TSan as well: the replies once shared one buffer that every caller freed.
TEST_F(EmissaoEnvio, OitoThreadsDoHospedeiroEmitemAoMesmoTempo) {
    configuraServico(servico->url());
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    // Stopped: the threads' first calls race the lazy start-up too.
    finalizaGerenciamentoDocumentos();
    servico->limpaEnviosSoap();
    const int threads = 8, porThread = 2;
    std::vector<std::string> falhas(threads);
    std::vector<std::vector<std::string>> chaves(threads);
    std::atomic<int> terminaram{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; t++) {
        ts.emplace_back([&, t] {
            std::string entrada = envioExemplo();
            const char* ultima = nullptr;
            std::string copia;
            for (int i = 0; i < porThread; i++) {
                ultima = KovrenaFramework_EmiteDocumento(&entrada[0], nullptr);
                copia = ultima ? ultima : "<NULL>";
                const char* relatorio = KovrenaFramework_RelatorioPendentes();
                const char* parametro = KovrenaFramework_ObtemParametro(9);
                const char* informe = KovrenaFramework_InformePendientes();
                if (!relatorio || strncmp(relatorio, "<Pendentes>", 11) != 0) falhas[t] += "relatorio ";
                if (!parametro || strcmp(parametro, "<erro/>") != 0) falhas[t] += "parametro ";
                if (!informe || strncmp(informe, "{\"Pendentes\"", 12) != 0) falhas[t] += "informe ";
                Retornado r(copia);
                if (r.situacao != 100) falhas[t] += "situacao " + std::to_string(r.situacao) + ": " + copia + "\n";
                size_t id = r.xml.find("Id=\"NFe");
                chaves[t].push_back(id == std::string::npos ? "" : r.xml.substr(id + 7, 44));
            }
            terminaram.fetch_add(1);
            while (terminaram.load() < threads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // The others' emissions left this thread's last reply alone.
            if (!ultima || copia != ultima) falhas[t] += "resposta trocada\n";
        });
    }
    for (auto& t : ts) t.join();
    std::set<std::string> distintos;
    for (int t = 0; t < threads; t++) {
        EXPECT_EQ(falhas[t], "") << "thread " << t;
        for (const std::string& c : chaves[t])
            if (c.size() == 44) distintos.insert(c);
    }
    EXPECT_EQ(distintos.size(), (size_t)(threads * porThread));
    EXPECT_EQ(documentosEnviados().size(), (size_t)(threads * porThread));
    EXPECT_TRUE(pendentes().empty());
}

namespace {

// The element names of a Brazilian reply, the returned documents' own
// included (escaped with "RETORNO_FORMATO" 0), the base64 texts left out.
void nomesDaResposta(std::string r, std::set<std::string>& nomes) {
    for (const auto& e : {std::make_pair("&lt;", "<"), std::make_pair("&gt;", ">"),
                                                        std::make_pair("&quot;", "\""), std::make_pair("&amp;", "&")})
        for (size_t p = 0; (p = r.find(e.first, p)) != std::string::npos; p++) r.replace(p, strlen(e.first), e.second);
    for (size_t p = 0; (p = r.find('<', p)) != std::string::npos; p++) {
        size_t f = p + 1;
        while (f < r.size() && (isalnum((unsigned char)r[f]) || r[f] == '_')) f++;
        if (f > p + 1 && isalpha((unsigned char)r[p + 1])) nomes.insert(r.substr(p + 1, f - p - 1));
    }
}

// Every field the library writes in a Brazilian reply is listed in
// docs/respostas.md: the service's receipt handed on, a document the library
// answers itself (sent, the connection cut before the answer: unknown), a
// contingency NFC-e and one that no company issues.
TEST_F(EmissaoEnvio, CamposDasRespostasDocumentados) {
    const std::string referencia = leTexto(fonte("docs/respostas.md"));
    ASSERT_FALSE(referencia.empty());
    std::set<std::string> nomes;
    servicoNoAr(true);
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    std::string r = emite(envioExemplo());
    EXPECT_EQ(Retornado(r).situacao, 100) << r;
    nomesDaResposta(r, nomes);
    servico->enfileiraSoap(RespostaSoap::derrubada());
    r = emite(envioExemplo());
    EXPECT_EQ(Retornado(r).situacao, 108) << r;
    EXPECT_NE(r.find("desconhecida"), std::string::npos) << r;
    nomesDaResposta(r, nomes);
    servicoNoAr(false);
    r = emite(envioExemplo());
    EXPECT_EQ(Retornado(r).situacao, 108) << r;
    nomesDaResposta(r, nomes);
    std::string outro = envioExemplo();
    outro.replace(outro.find(CNPJ), strlen(CNPJ), "99888777000166");
    r = emite(outro);
    EXPECT_EQ(r.rfind("<Documento>", 0), 0u) << r;
    nomesDaResposta(r, nomes);
    for (const char* n : {"MensagemItem", "Codigo", "DocNumero", "DocChaAcesso", "DocXMLBase64", "DocProtocolo", "SitCodigo"})
        EXPECT_TRUE(nomes.count(n)) << n;
    for (const std::string& n : nomes)
        EXPECT_NE(referencia.find("`" + n + "`"), std::string::npos) << n << " is written but not in docs/respostas.md";
}

}  // namespace

namespace {

// The first returned document of a reply, or the reply itself when it is a
// bare document.
std::string campoDoc(const std::string& xml, const std::string& nome) {
    const size_t i = xml.find("<" + nome + ">");
    if (i == std::string::npos) return "";
    const size_t ini = i + nome.size() + 2;
    return xml.substr(ini, xml.find("</" + nome + ">", ini) - ini);
}

// Seconds since the epoch of "yyyy-mm-ddThh:mm:ss±hh:mm".
long long instanteISO(const std::string& t) {
    struct tm tm = {};
    if (t.size() != 25 || !strptime(t.c_str(), "%Y-%m-%dT%H:%M:%S", &tm)) return -1;
    const int minutos = atoi(t.substr(20, 2).c_str()) * 60 + atoi(t.substr(23, 2).c_str());
    return (long long)timegm(&tm) - (t[19] == '-' ? -1 : 1) * minutos * 60;
}

struct Desmontagem {
    std::string pasta;
    ~Desmontagem() {
        if (!pasta.empty()) umount2(pasta.c_str(), MNT_DETACH);
    }
};

}  // namespace

// Configured before any AMBIENTE, the company is registered under the
// documented default (2, homologation) and the sale is authorised; a new
// AMBIENTE registers the configured company in it. A record left in
// another environment by an earlier release answers which call mends it.
TEST_F(EmissaoEnvio, AmbientePadraoEMudancaDeAmbienteValemParaAEmpresa) {
    define("WS_ARQUIVO_CA", servico->arquivoCA());
    define("URLExecute", servico->url() + "/arecepcao.aspx");
    define("URLConsulta", servico->url() + "/aconsultadocumentos.aspx");
    define("GET_TOKEN_KOVRENA", servico->url() + "/oauth2/framework/auth");
    ASSERT_EQ(valorBanco("AMBIENTE"), "");
    std::string cnpj = CNPJ, acesso = ACESSO, parceiro = PARCEIRO;
    ASSERT_EQ(1, KovrenaFramework_ConfiguraKovrena(&cnpj[0], &acesso[0], &parceiro[0]));
    auto ambientes = [] {
        ConfigEmpresaDB db;
        std::set<int> r;
        Fila* lista = db.ListaEmpresas();
        for (int i = 0; lista && i < lista->length(); i++) {
            const Empresa* e = static_cast<const Empresa*>(lista->peek(i));
            if (e && std::string(e->NUMERO_CADASTRO) == CNPJ) r.insert(e->AMBIENTE);
        }
        return r;
    };
    EXPECT_EQ(ambientes(), std::set<int>({2}));
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    Retornado autorizada(emite(envioExemplo()));
    EXPECT_EQ(autorizada.situacao, 100) << autorizada.documento;

    define("AMBIENTE", "1");
    EXPECT_EQ(ambientes(), std::set<int>({1, 2}));
    {
        ConfigEmpresaDB db;
        Empresa* e = db.BuscaEmpresa(CNPJ, 1);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->CHAVEACESSSO, ACESSO);
        EXPECT_STREQ(e->CHAVEPARCEIRO, PARCEIRO);
    }
    define("AMBIENTE", "2");

    // A database where the company was recorded under environment 0.
    {
        ConfigEmpresaDB db;
        ASSERT_TRUE(db.DeleteEmpresa(1, CNPJ));
        ASSERT_TRUE(db.DeleteEmpresa(2, CNPJ));
        ASSERT_TRUE(db.InsereEmpresa(0, CNPJ, CNPJ, "", "", ACESSO, PARCEIRO));
    }
    consultasEmDia(CNPJ, 0);
    const std::string r = emite(envioExemplo());
    DocumentoXML doc(r.c_str());
    const char* descricao = doc.xpath("//SitDescricao");
    EXPECT_STREQ(descricao, "Rejeição: Empresa não configurada: a empresa 11222333000181 está cadastrada no ambiente 0 "
                            "(desconhecido) e o documento é do ambiente 2 (homologação); chame de novo "
                            "KovrenaFramework_ConfiguraKovrena, que a cadastra no ambiente 2")
        << r;
    ASSERT_EQ(1, KovrenaFramework_ConfiguraKovrena(&cnpj[0], &acesso[0], &parceiro[0]));
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    const std::string resposta = emite(envioExemplo());
    Retornado consertada(resposta);
    EXPECT_EQ(consertada.situacao, 100) << resposta;

    // The Paraguayan company, whose keys live only in its record, follows
    // the environment as well.
    std::string ruc = "80012345", codigo = "1", clave = "clave-de-acceso-0123", partner = "clave-partner-0123";
    ASSERT_EQ(1, KovrenaFramework_ConfigurarKovrena(&ruc[0], &codigo[0], &clave[0], &partner[0]));
    define("AMBIENTE", "1");
    ConfigEmpresaDB db;
    for (int ambiente : {1, 2}) {
        Empresa* e = db.BuscaEmpresa("80012345-0000000001", ambiente);
        ASSERT_NE(e, nullptr) << ambiente;
        EXPECT_STREQ(e->CHAVEACESSSO, "clave-de-acceso-0123");
        EXPECT_STREQ(e->CHAVEPARCEIRO, "clave-partner-0123");
        EXPECT_STREQ(e->RUC, "80012345");
    }
}

// Every transport outcome is named in the reply and the log: the HTTP status
// and reason of a wrong path, TLS against a plain-HTTP port, an unresolved
// name, a connection closed without an answer, and a time-out only when the
// time ran out (a plain http:// address is refused before, see below). What never reached the
// service, or what it answered without taking, fails (999); what went out
// without an answer is unknown (108) and kept. Both answers spell the key
// as 44 digits.
TEST_F(EmissaoEnvio, CadaDesfechoDoTransporteDizACausa) {
    configuraServico(servico->url());
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    define("TIPO_CONTINGENCIA", "0");
    // A plain-HTTP server on the port an https:// address names: it answers
    // the TLS greeting with an HTTP error, as such servers do.
    EscutaLoopback simples;
    std::atomic<bool> parar{false};
    std::thread respondeSimples([&] {
        while (!parar.load()) {
            int fd = simples.aceita(100);
            if (fd < 0) continue;
            const char resposta[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            if (write(fd, resposta, sizeof resposta - 1) < 0) {
            }
            char b[4096];
            for (pollfd p{fd, POLLIN, 0}; poll(&p, 1, 200) > 0 && read(fd, b, sizeof b) > 0;) {
            }
            close(fd);
        }
    });
    struct Para {
        std::atomic<bool>& parar;
        std::thread& t;
        ~Para() {
            parar = true;
            t.join();
        }
    } para{parar, respondeSimples};
    const std::string simplesEndereco = "127.0.0.1:" + std::to_string(simples.porta);
    const std::string url = servico->url();
    struct Caso {
        std::string endereco;
        std::function<void()> prepara;
        int situacao;
        std::string inicio;               // the description starts so
        std::vector<std::string> trechos; // and holds these
    } casos[] = {
        {url + "/caminho-errado.aspx", nullptr, 999, "Erro de comunicação: " + url + "/caminho-errado.aspx (HTTP 404 Not Found",
         {}},
        {"https://" + simplesEndereco + "/arecepcao.aspx", nullptr, 999,
         "Erro de comunicação: https://" + simplesEndereco + "/arecepcao.aspx (", {"não respondeu em TLS"}},
        // The resolver may refuse the name at once or, with no name server
        // answering, time out: either way the cause is the name.
        {"https://servico.kovrena.invalid/arecepcao.aspx", nullptr, 999,
         "Erro de comunicação: https://servico.kovrena.invalid/arecepcao.aspx (", {"esolv"}},
        {url + "/arecepcao.aspx", [&] { servico->enfileiraSoap(RespostaSoap::derrubada()); }, 108,
         "Conexão encerrada sem resposta: documento enviado sem resposta, situação desconhecida",
         {"(Erro de comunicação: " + url + "/arecepcao.aspx ("}},
    };
    for (Caso& c : casos) {
        SCOPED_TRACE(c.endereco);
        define("URLExecute", c.endereco);
        if (c.prepara) c.prepara();
        Logger.sincroniza();
        const size_t antes = logs(app).size();
        const std::string r = emite(envioExemplo());
        Retornado ret(r);
        if (c.situacao > 0) EXPECT_EQ(ret.situacao, c.situacao) << r;
        else EXPECT_TRUE(ret.situacao == 999 || ret.situacao == 108) << r;
        EXPECT_EQ(ret.descricao.rfind(c.inicio, 0), 0u) << ret.descricao;
        for (const std::string& t : c.trechos) EXPECT_NE(ret.descricao.find(t), std::string::npos) << ret.descricao;
        EXPECT_EQ(ret.descricao.find("Timeout"), std::string::npos) << ret.descricao;
        const std::string chave = campoDoc(ret.documento, "DocChaAcesso");
        EXPECT_EQ(chave.size(), 44u) << ret.documento;
        EXPECT_EQ(chave.find_first_not_of("0123456789"), std::string::npos) << ret.documento;
        Logger.sincroniza();
        const std::string log = logs(app).substr(antes);
        EXPECT_NE(log.find("|erro|KovrenaExecuteCurl::chamaServico - "), std::string::npos) << log;
        EXPECT_NE(log.find(c.endereco + " ("), std::string::npos) << log;
    }

    // The time ran out: that, and only that, is a time-out.
    define("URLExecute", url + "/arecepcao.aspx");
    SegundosCurtos curtos;
    servico->enfileiraSoap(RespostaSoap::bruta("", 200).atraso(ATRASO_ALEM_DO_TEMPO_MS));
    Retornado esgotado(emite(envioExemplo()));
    EXPECT_EQ(esgotado.situacao, 108) << esgotado.documento;
    EXPECT_EQ(esgotado.descricao.rfind("Timeout da SEFAZ: documento enviado sem resposta, situação desconhecida", 0), 0u)
        << esgotado.descricao;
    EXPECT_NE(esgotado.descricao.find("(Erro de comunicação: " + url + "/arecepcao.aspx ("), std::string::npos)
        << esgotado.descricao;
    EXPECT_EQ(campoDoc(esgotado.documento, "DocChaAcesso").size(), 44u) << esgotado.documento;
}

// A service address in clear is a fault of the settings: the sale is refused
// naming the setting before a number is taken, a live plain-HTTP listener at
// that address hears nothing (no login, no token), nothing is kept and no
// contingency starts: with the setting fixed the next sale is authorised
// online with the next number.
TEST_F(EmissaoEnvio, EnderecoSemTLSRecusadoAntesDeNumerar) {
    configuraServico(servico->url());
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    standin::ServidorHTTP simples;
    ASSERT_TRUE(simples.ativo()) << simples.erro();
    simples.padrao([](const standin::Requisicao&) { return standin::Resposta(200, "{}"); });
    const std::string url = servico->url();
    Retornado primeira(emite(envioExemplo()));
    ASSERT_EQ(primeira.situacao, 100) << primeira.documento;
    int ultimo = KovrenaFramework_ObtemUltimoSequencialNFCe(1);
    ASSERT_GT(ultimo, 0);
    const std::string token = std::string("KOVRENA_AUTH.AT") + CNPJ + "2";
    struct Caso {
        const char* chave;
        std::string correto;
    } casos[] = {
        {"URLExecute", url + "/arecepcao.aspx"},
        {"GET_TOKEN_KOVRENA", url + "/oauth2/framework/auth"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.chave);
        const std::string claro = simples.url() + "/" + c.chave;
        define(c.chave, claro);
        // No token stored: the login would go first.
        define(token, "NULL");
        const size_t enviados = documentosEnviados().size();
        Logger.sincroniza();
        const size_t antes = logs(app).size();
        Retornado r(emite(envioExemplo()));
        EXPECT_EQ(r.situacao, 999) << r.documento;
        EXPECT_NE(r.descricao.find(std::string(c.chave) + " = \"" + claro + "\""), std::string::npos) << r.descricao;
        EXPECT_NE(r.descricao.find("so trafegam em TLS: use um endereco https://"), std::string::npos) << r.descricao;
        EXPECT_EQ(simples.conexoes(), 0);
        EXPECT_EQ(documentosEnviados().size(), enviados);
        EXPECT_EQ(KovrenaFramework_ObtemUltimoSequencialNFCe(1), ultimo);
        EXPECT_EQ(linhasEmVoo(), "");
        EXPECT_TRUE(pendentes().empty());
        Logger.sincroniza();
        const std::string log = logs(app).substr(antes);
        EXPECT_NE(log.find("|erro|GerenteDocumentos::enviaListaDocumentos - nada enviado: Configuracao invalida: " +
                           std::string(c.chave) + " = "),
                  std::string::npos)
            << log;

        define(c.chave, c.correto);
        Retornado depois(emite(envioExemplo()));
        EXPECT_EQ(depois.situacao, 100) << depois.documento;
        EXPECT_EQ(KovrenaFramework_ObtemUltimoSequencialNFCe(1), ultimo + 1);
        ultimo++;
    }
}

// On a machine whose clock is UTC, the sale's times carry the issuer's
// offset (the Envio's fusoHorario, else the state's): dhEmi agrees with the
// service's time of receipt, which the receipt prints beside it, and the
// pending report writes the offset and the key as every reply does.
TEST_F(EmissaoEnvio, HorasNoFusoDoEmitenteEChaveComUmaGrafia) {
    ASSERT_STREQ(getenv("TZ"), "UTC");
    configuraServico(servico->url());
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    std::string semFuso = envioExemplo();
    semFuso.erase(semFuso.find("<fusoHorario>-03:00</fusoHorario>"), strlen("<fusoHorario>-03:00</fusoHorario>"));
    for (const std::string& envio : {envioExemplo(), semFuso}) {
        Retornado ret(emite(envio));
        ASSERT_EQ(ret.situacao, 100) << ret.documento;
        const std::string dhEmi = campoDoc(ret.xml, "dhEmi"), recebido = campoDoc(ret.xml, "dhRecbto");
        EXPECT_EQ(dhEmi.substr(19), "-03:00") << ret.xml;
        EXPECT_EQ(recebido.substr(19), "-03:00") << ret.xml;
        EXPECT_LT(llabs(instanteISO(dhEmi) - (long long)time(nullptr)), 600LL) << dhEmi;
        // The receipt shows both as written: the same hour.
        EXPECT_LT(llabs(instanteISO(recebido) - instanteISO(dhEmi)), 600LL) << dhEmi << " " << recebido;
        EXPECT_EQ(dhEmi.substr(11, 2), recebido.substr(11, 2)) << dhEmi << " " << recebido;
    }

    // Kept pending in contingency: the report's date and key.
    int porta;
    {
        EscutaLoopback livre;
        porta = livre.porta;
    }
    define("URLExecute", "https://127.0.0.1:" + std::to_string(porta) + "/arecepcao.aspx");
    define("TIPO_CONTINGENCIA", "1");
    Retornado pendente(emite(envioExemplo()));
    ASSERT_EQ(pendente.situacao, 108) << pendente.documento;
    const std::string chave = campoDoc(pendente.documento, "DocChaAcesso");
    EXPECT_EQ(chave.size(), 44u) << pendente.documento;
    EXPECT_EQ(chave.find_first_not_of("0123456789"), std::string::npos) << pendente.documento;
    const std::string relatorio = KovrenaFramework_RelatorioPendentes();
    EXPECT_NE(relatorio.find("<Chave>" + chave + "</Chave>"), std::string::npos) << relatorio;
    EXPECT_EQ(relatorio.find("<Chave>NFe"), std::string::npos) << relatorio;
    const std::string data = campoDoc(relatorio, "DataEmissao");
    EXPECT_EQ(data.size(), 25u) << relatorio;
    EXPECT_EQ(data.substr(19), "-03:00") << relatorio;
    EXPECT_EQ(data, campoDoc(pendente.xml, "dhEmi")) << relatorio;
}

// Storage that cannot be written names its folder and the system's reason:
// a read-only application folder after a first run (the number cannot be
// stored: 995), and one on a read-only file system that a fresh machine
// cannot make.
TEST_F(EmissaoEnvio, ArmazenamentoSomenteLeituraDizPastaEMotivo) {
    if (geteuid() != 0) GTEST_SKIP() << "montar pede root";
    configuraServico(servico->url());
    semeiaEmpresa();
    consultasEmDia(CNPJ, 2);
    Retornado primeira(emite(envioExemplo()));
    ASSERT_EQ(primeira.situacao, 100) << primeira.documento;
    const std::string motivoRO = "sistema de arquivos somente leitura";
    {
        // The number database becomes another file, as in a new process: the
        // connection the first run kept open is not the one that writes.
        const std::string banco = app + "ControleSequencial.db";
        int rc = -1;
        teste_nfe::executa("cp -p '" + banco + "' '" + banco + ".novo' && mv '" + banco + ".novo' '" + banco + "'", &rc);
        ASSERT_EQ(rc, 0);
        std::string pastaApp = app.substr(0, app.size() - 1);
        ASSERT_EQ(mount(pastaApp.c_str(), pastaApp.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
        Desmontagem desmonta{pastaApp};
        if (mount(nullptr, pastaApp.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            GTEST_SKIP() << "remontar somente leitura: " << strerror(errno);
        Retornado r(emite(envioExemplo()));
        EXPECT_EQ(r.situacao, 995) << r.documento;
        EXPECT_EQ(r.descricao, "Rejeição: Erro ao salvar sequencial: banco de numeração [" + app +
                                   "ControleSequencial.db]: " + motivoRO)
            << r.documento;
        EXPECT_EQ(documentosEnviados().size(), 1u);
        finalizaGerenciamentoDocumentos();
    }

    const std::string somenteLeitura = raiz + "somente_leitura";
    ASSERT_EQ(mkdir(somenteLeitura.c_str(), 0700), 0);
    if (mount("tmpfs", somenteLeitura.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
        GTEST_SKIP() << "tmpfs: " << strerror(errno);
    Desmontagem desmonta{somenteLeitura};
    const std::string pasta = somenteLeitura + "/KovrenaFW/";
    AmbienteTeste semPasta(pasta);
    Ambiente* anterior = defineAmbiente(&semPasta);
    esqueceEmpresas();
    std::string r = emite(envioExemplo());
    finalizaGerenciamentoDocumentos();
    defineAmbiente(anterior);
    esqueceEmpresas();
    DocumentoXML doc(r.c_str());
    const char* v = doc.xpath("//SitDescricao");
    EXPECT_STREQ(v, ("Rejeição: a pasta da aplicação [" + pasta + "] não pôde ser criada ou gravada (" +
                     "sistema de arquivos somente leitura); sem ela não se leem a configuração nem a empresa: dê ao "
                     "processo permissão de gravação nela")
                        .c_str())
        << r;
}
