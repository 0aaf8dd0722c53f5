// The Brazilian cloud communicator and its SOAP client against the cloud
// stand-in: answer codes, receipts, failures, batches, escaping, time-outs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/controle_contingencia.h"
#include "documento_duble.h"
#include "documents/documento_recibo.h"
#include "documents/item_retorno.h"
#include "foundation/arquivos.h"
#include "foundation/elemento.h"
#include "foundation/fila.h"
#include "foundation/mascara.h"
#include "foundation/mascara_segredos.h"
#include "teste_nuvem.h"
#include "transmission/comunica_kovrena.h"
#include "transmission/kovrena_execute_curl.h"
#include "transmission/mensagem_soap.h"
#include "segundos_curtos.h"
#include "loopback.h"

using standin::EnvioSoap;
using standin::RespostaSoap;
using standin::nfeProcNFCe;
using standin::reciboServico;

namespace {

// Number 15 has the key of the stand-in's processed NFC-e (nfeProcNFCe).
std::string nfce(int numero = 15) {
    // The key needs its fixed 44 digits, so the number goes in as three: 31 digits before it, 3
    // here and 10 after. Number 15 gives "015" and ends the key in 000000015 1 00000015 9. The
    // tail is constant, so its check digit is not worked out again for other numbers, and nNF
    // takes the full number while the key takes only its last three digits.
    char n[8];
    snprintf(n, sizeof n, "%03d", numero % 1000);
    return "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe3524011122233300018165001000000" +
           std::string(n) + "1000000159\" versao=\"4.00\"><ide><mod>65</mod><nNF>" + std::to_string(numero) +
           "</nNF></ide></infNFe></NFe>";
}

// A document whose emission type and emission outcome the test sets.
class Doc : public DocumentoDuble {
public:
    Doc(uint32_t tipo = DOC_NFCE, const char* cnpj = "11222333000181", int numero = 15) : DocumentoDuble(tipo, 2, cnpj) {
        defineXML(nfce(numero));
        tpEmisDoc = 1;
    }
    void defineTpEmis(int t) { tpEmisDoc = t; }
    void defineParametros(const std::string& p) {
        // The text is held as a malloc'd string, hence free and strdup here; calling this twice
        // does not leak the first text.
        free(parametrosTexto);
        parametrosTexto = strdup(p.c_str());
    }
};

// A plain copy of one returned item, so that tests can compare values without casting list
// entries. The message is copied, while origem is only the address of the test's own document and
// is compared as a pointer.
struct Item {
    int codigo;
    std::string mensagem;
    DocumentoGeral* origem;
    int tipoRecibo;   // -1 without receipt
    bool incerto;     // marked as of unknown outcome
    bool noServico;   // the service took it and the authority's answer did not come
};

// Fixture that adds a contingency window to the cloud environment of the base. The window object
// is shared by the communicators a test runs, so what one batch does to it is visible to the next
// unless the test calls fechaJanela.
class ComunicaKovrenaTest : public TesteNuvem {
protected:
    // The base comes first because the window is built on the general settings (geral) that belong
    // to the base's environment; TearDown goes the other way, dropping the window while those
    // settings still exist.
    void SetUp() override {
        TesteNuvem::SetUp();
        janela.reset(new ControleContingencia(&geral));
    }
    void TearDown() override {
        janela.reset();
        TesteNuvem::TearDown();
    }
    // Runs one batch through a fresh communicator and hands it to the caller, who reads status,
    // code, message and items from it. The window is given before each insertion. The documents
    // stay the test's own, and the order of docs is the order in which items are expected back.
    std::unique_ptr<ComunicaKovrena> executa(std::vector<DocumentoGeral*> docs, bool dobrado = false) {
        std::unique_ptr<ComunicaKovrena> c(new ComunicaKovrena());
        for (DocumentoGeral* d : docs) {
            c->setControleContingencia(janela.get());
            c->insereDocumento(d);
        }
        c->executa(dobrado);
        return c;
    }
    // Flattens the returned list in order. A null message becomes an empty text and a missing
    // receipt becomes -1, so no caller has to test pointers. Entries are read with peek and stay
    // in the list, which lets a test call this several times on the same communicator.
    static std::vector<Item> itens(GerenteComunica* c) {
        std::vector<Item> r;
        for (int i = 0; i < c->quantidadeDocumentoRetornado(); i++) {
            ItemRetorno* it = (ItemRetorno*)c->listaDocumentoRetorno()->peek(i);
            DocumentoRecibo* rec = (DocumentoRecibo*)it->documento();
            r.push_back({it->status(), it->mensagem() ? it->mensagem() : "", it->getDocumentoOrigem(),
                         rec ? rec->tipoRecibo() : -1, it->flag(ItemRetorno::SITUACAO_INCERTA),
                         it->flag(ItemRetorno::INCERTO_NO_SERVICO)});
        }
        return r;
    }
    // A start date with year 0 stands for a window that is not open.
    bool janelaAberta() { return janela->inicio().data.ano != 0; }
    // Opens the window as an earlier failure would.
    void abreJanela() {
        // The ASSERT inside checks that the window really opened; in a helper it leaves only the
        // helper, so the calling test goes on with the failure recorded.
        janela->inicioContingencia();
        ASSERT_TRUE(janelaAberta());
    }
    void fechaJanela() {
        // Replaces the object instead of ending the window, which also drops an end already
        // scheduled. The pointer given to earlier communicators is dead after this, so a test
        // builds a new communicator before it runs another batch.
        janela.reset(new ControleContingencia(&geral));
    }
    std::unique_ptr<ControleContingencia> janela;
};

// One row of the table below: the service's answer and the document's emission type go in, and the
// batch status, batch code, item codes and window state are expected out.
struct CasoCodigo {
    const char* nome;
    int codigo;
    std::vector<std::string> recibos;
    int tpEmis;
    // Settings defined only for this row; the loop puts them back to "NULL" after it.
    std::vector<std::pair<const char*, const char*>> chaves;
    int status;
    // The batch code can differ from the answer's code: the row that answers 0 with a readable
    // receipt expects 100 here.
    int codigoLote;
    // Item codes in order. They come from the receipts, so an answer without receipts mostly
    // leaves this empty, while 108 and 999 still produce one item each.
    std::vector<int> itens;
    bool abre;   // the window opens (else an open one gets its end scheduled when the code is 100)
};

// Each row sends one document and checks how the answer code, the receipt, the emission type and
// the settings decide together. Code 109 shows it: with emission type 9 the status is 1 and no
// window is opened, with type 1 it is 3 and the window opens.
TEST_F(ComunicaKovrenaTest, StatusPorCodigoERecibo) {
    const std::string autorizada = reciboServico("NFCe", 100, "Autorizado", nfeProcNFCe(100));
    // The receipt's own code is 109 although the processed XML inside says 100. The row using it
    // expects item 109, status 3 and an open window, so the receipt's code decides and not the
    // enclosed protocol.
    const std::string nfce109 = reciboServico("NFCe", 109, "Sefaz em contingencia", nfeProcNFCe(100));
    // The 204 rows differ only in setting and emission type: EMITIR gives status 7 for type 1 but
    // 1 for type 9, INICIA gives 3 and opens the window, and INICIA with value "2" acts as if it
    // were not set. The 539 row expects status 1 even with its key set to "1", so that setting has
    // no effect for this code.
    std::vector<CasoCodigo> casos = {
        {"100 NFC-e autorizada", 100, {autorizada}, 1, {}, 1, 100, {100}, false},
        {"150", 150, {}, 1, {}, 1, 150, {}, false},
        {"313", 313, {}, 1, {}, 1, 313, {}, false},
        {"314", 314, {}, 1, {}, 1, 314, {}, false},
        {"109 tpEmis 9", 109, {}, 9, {}, 1, 109, {}, false},
        {"109 tpEmis 1", 109, {}, 1, {}, 3, 109, {}, true},
        {"111 tpEmis 9", 111, {}, 9, {}, 1, 111, {}, false},
        {"111 tpEmis 1", 111, {}, 1, {}, 3, 111, {}, true},
        {"100 recibo NFC-e 109", 100, {nfce109}, 1, {}, 3, 100, {109}, true},
        {"539 nao listado", 100, {reciboServico("NFe", 539, "Duplicidade")}, 1,
         {{"REJEICAO_539_INICIA_CONTINGENCIA", "1"}}, 1, 100, {539}, false},
        {"204 emitir", 100, {reciboServico("NFe", 204, "Duplicidade")}, 1,
         {{"REJEICAO_204_EMITIR_CONTINGENCIA", "1"}}, 7, 100, {204}, false},
        {"204 emitir tpEmis 9", 100, {reciboServico("NFe", 204, "Duplicidade")}, 9,
         {{"REJEICAO_204_EMITIR_CONTINGENCIA", "1"}}, 1, 100, {204}, false},
        {"204 inicia", 100, {reciboServico("NFe", 204, "Duplicidade")}, 1,
         {{"REJEICAO_204_INICIA_CONTINGENCIA", "1"}}, 3, 100, {204}, true},
        {"204 chave 2", 100, {reciboServico("NFe", 204, "Duplicidade")}, 1,
         {{"REJEICAO_204_INICIA_CONTINGENCIA", "2"}}, 1, 100, {204}, false},
        {"recibo indefinido NFCe 108", 100, {reciboServico("NFCe", 108, "x")}, 1, {}, 3, 100, {108}, true},
        {"codigo 0 com recibo", 0, {reciboServico("NFe", 100, "ok")}, 1, {}, 1, 100, {100}, false},
        {"215 recusa", 215, {}, 1, {}, 2, 215, {}, false},
        {"306", 306, {}, 1, {}, 2, 306, {}, false},
        {"418", 418, {}, 1, {}, 2, 418, {}, false},
    };
    // An NFS-e received for later processing (kind 6, 104): handled as pending.
    const std::string nfse = "<Documento><DocModelo>NFSE</DocModelo><DocCompleto>" +
                             standin::base64("<EnviarLoteRpsResposta><NumeroLote>7</NumeroLote></EnviarLoteRpsResposta>") +
                             "</DocCompleto><NFSe><NFSeNumero>0</NFSeNumero><NFSeCodVerificacao>AB12</NFSeCodVerificacao>"
                             "</NFSe><Situacao><SitCodigo>104</SitCodigo><SitDescricao>Lote recebido</SitDescricao>"
                             "</Situacao></Documento>";
    // Unlike the other rows with batch code 100, this one expects status 4 and so neither opens
    // the window nor schedules its end.
    casos.push_back({"NFS-e 104", 100, {nfse}, 1, {}, 4, 100, {104}, false});
    // These codes come without a receipt and put the whole batch offline: status 3, the answer's
    // code as batch code, no item, and the window opened.
    for (int c : {27, 28, 29, 30, 201, 205, 206, 300, 301, 302, 303, 304, 305, 307, 400, 410, 417, 500, 503, 505})
        casos.push_back({"grupo offline", c, {}, 1, {}, 3, c, {}, true});
    // The service took it and the authority's answer did not come (108), or
    // it failed after taking it (999): the document is answered, its
    // outcome unknown at the authority.
    for (int c : {108, 999}) casos.push_back({"grupo offline depois de receber", c, {}, 1, {}, 3, c, {c}, true});
    for (const CasoCodigo& k : casos) {
        SCOPED_TRACE(std::string(k.nome) + " " + std::to_string(k.codigo));
        fechaJanela();
        // The starting state is the opposite of what the row has to prove. A row that must open
        // the window starts with it closed; the others start with it open, since only an open
        // window can show whether its end gets scheduled.
        if (!k.abre) abreJanela();
        for (auto& ch : k.chaves) define(ch.first, ch.second);
        servico->enfileiraSoap(RespostaSoap::codigo(k.codigo, "descricao", k.recibos));
        Doc d;
        d.defineTpEmis(k.tpEmis);
        auto c = executa({&d});
        EXPECT_EQ(c->status(), k.status);
        EXPECT_EQ(c->codigo(), k.codigoLote);
        std::vector<int> codigos;
        for (auto& i : itens(c.get())) {
            codigos.push_back(i.codigo);
            EXPECT_EQ(i.origem, &d);
        }
        EXPECT_EQ(codigos, k.itens);
        // Only 108 and 999 mean that the service had taken the document, and the flag must follow
        // the item's code whether that code came from the answer or from a receipt.
        for (auto& i : itens(c.get())) EXPECT_EQ(i.noServico, i.codigo == 108 || i.codigo == 999) << i.codigo;
        // The document is built once whatever the answer, so no code in the table makes the
        // communicator build it again within the same run.
        EXPECT_EQ(d.emissoes, 1);
        if (k.abre) {
            EXPECT_TRUE(janelaAberta());
        } else {
            EXPECT_TRUE(janelaAberta());   // left open, or its end scheduled
            // An end is scheduled only when the service worked normally. Code 150 has status 1 but
            // not batch code 100, so nothing is scheduled; the 204 row with status 7 and batch
            // code 100 does schedule it.
            EXPECT_EQ(janela->fimAgendado() != 0, (k.status == 1 || k.status == 7) && k.codigoLote == 100);
        }
        // Without this, a 204 row would inherit the setting of the row before it and the expected
        // 3 of "204 inicia" could be decided by the EMITIR key.
        for (auto& ch : k.chaves) define(ch.first, "NULL");
    }
    // Kind 1 receipt and authorised NFC-e arrive as such.
    servico->enfileiraSoap(RespostaSoap::codigo(100, "ok", {autorizada}));
    Doc d;
    auto c = executa({&d});
    ASSERT_EQ(itens(c.get()).size(), 1u);
    EXPECT_EQ(itens(c.get())[0].tipoRecibo, DocumentoRecibo::RECIBO_NFCE);
}

TEST_F(ComunicaKovrenaTest, InutilizacaoRecusada) {
    // The same 215 that gives status 2 and batch code 215 for an NFC-e is treated here as a
    // processed batch. The refusal moves into the single item with the service's text, and the
    // document also carries the code as its own error.
    servico->enfileiraSoap(RespostaSoap::codigo(215, "Rejeicao: falha no schema"));
    Doc d(DOC_INUTILIZACAO);
    auto c = executa({&d});
    EXPECT_EQ(c->status(), 1);
    EXPECT_EQ(c->codigo(), 100);
    EXPECT_STREQ(c->mensagem(), "Documentos processados");
    auto r = itens(c.get());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].codigo, 215);
    EXPECT_EQ(r[0].mensagem, "Rejeicao: falha no schema");
    EXPECT_EQ(d.codigoErro(), 215);
}

TEST_F(ComunicaKovrenaTest, FalhasDeComunicacao) {
    // A connection dropped after the request went out leaves the outcome
    // of an NF-e or NFC-e unknown: 108, its item marked so, never an error
    // that reads as "not sent".
    struct Caso {
        const char* nome;
        uint32_t tipo;
        // Code, message and items expected when no connection could be made, so that nothing was
        // sent.
        int codigo;
        const char* mensagem;
        std::vector<int> itens;
        // Batch code when the connection drops after the request. It turns to 108 for the two
        // invoices; the discard keeps 109, as its outcome does not become unknown.
        int codigoDerrubada;
    } tipos[] = {
        {"NFC-e", DOC_NFCE, 999, "Erro de comunicação", {999}, 108},
        {"descarte", DOC_DESCARTA, 109, "Evento gerado em contingência", {}, 109},
        {"NF-e", DOC_NFE, 999, "Erro de comunicação", {999}, 108},
    };
    // A port without a listener makes the connection itself fail, which is the one case where it
    // is certain that the document did not leave.
    const int porta = portaFechada();
    const std::string fechada = "https://127.0.0.1:" + std::to_string(porta) + "/arecepcao.aspx";
    // Mode 0 refuses the connection and mode 1 accepts the request and then drops it. All three
    // document types run in both, and each run must end in status 3 with the window open.
    for (int modo = 0; modo < 2; modo++) {
        for (const Caso& k : tipos) {
            SCOPED_TRACE(std::string(k.nome) + (modo ? " conexao derrubada" : " porta fechada"));
            fechaJanela();
            if (modo == 0) define("URLExecute", fechada);
            else {
                define("URLExecute", servico->url() + "/arecepcao.aspx");
                servico->enfileiraSoap(RespostaSoap::derrubada());
            }
            Doc d(k.tipo);
            auto c = executa({&d});
            EXPECT_EQ(c->status(), 3);
            EXPECT_TRUE(janelaAberta());
            // The invoices' dropped connection has its own checks, with the item marked uncertain
            // and a text saying so. The loop then moves on, because the checks below describe a
            // document that was not sent.
            if (modo == 1 && k.codigoDerrubada == 108) {
                EXPECT_EQ(c->codigo(), 108);
                auto r = itens(c.get());
                ASSERT_EQ(r.size(), 1u);
                EXPECT_EQ(r[0].codigo, 108);
                EXPECT_TRUE(r[0].incerto);
                EXPECT_NE(r[0].mensagem.find("situação desconhecida"), std::string::npos) << r[0].mensagem;
                continue;
            }
            EXPECT_EQ(c->codigo(), k.codigo);
            const std::string endereco = modo ? servico->url() + "/arecepcao.aspx" : fechada;
            if (k.codigo == 999 || k.codigo == 109) {
                // The failed call names the address and curl's reason (a
                // discard kept for later says it was not sent, and why).
                const std::string m = c->mensagem() ? c->mensagem() : "";
                // For the NFC-e this is "Erro de comunicação: <address> ("; for the discard the
                // contingency text stands before the same words. What follows the bracket is
                // curl's own reason.
                const std::string inicio =
                    std::string(k.mensagem) + ": " + (k.codigo == 109 ? "Erro de comunicação: " : "") + endereco + " (";
                EXPECT_EQ(m.rfind(inicio, 0), 0u) << m;
                // A message of the prefix plus the closing bracket alone would be exactly one
                // character longer than the prefix, so a greater size proves that a reason stands
                // between the brackets.
                EXPECT_GT(m.size(), inicio.size() + 1) << m;
                EXPECT_EQ(m.back(), ')') << m;
                // Only the refused connection has a curl text with a known port in it; the reason
                // for a dropped one is not pinned down.
                if (modo == 0) {
                    EXPECT_NE(m.find("Failed to connect to 127.0.0.1 port " + std::to_string(porta)), std::string::npos) << m;
                }
                for (auto& i : itens(c.get())) EXPECT_EQ(i.mensagem, m);
            } else if (k.mensagem) {
                EXPECT_STREQ(c->mensagem(), k.mensagem);
            } else {
                EXPECT_EQ(c->mensagem(), nullptr);
            }
            std::vector<int> codigos;
            for (auto& i : itens(c.get())) codigos.push_back(i.codigo);
            EXPECT_EQ(codigos, k.itens);
            for (auto& i : itens(c.get())) EXPECT_FALSE(i.incerto);
        }
    }
}

// A receipt that names another key is no answer for the document sent: it
// is of unknown outcome, whatever the code, and the service's code is kept.
TEST_F(ComunicaKovrenaTest, ReciboDeOutraChaveNaoEDesfecho) {
    // This receipt names number 15's key in DocChaAcesso and carries no processed XML, so the pair
    // of receipts checks a success and a denial that both belong to another document.
    const std::string denegadaDeOutra =
        "<Documento><DocModelo>NFCe</DocModelo><DocChaAcesso>35240111222333000181650010000000151000000159"
        "</DocChaAcesso><Situacao><SitCodigo>302</SitCodigo><SitDescricao>Denegado</SitDescricao></Situacao>"
        "</Documento>";
    for (const std::string& recibo : {reciboServico("NFCe", 100, "x", nfeProcNFCe(100)), denegadaDeOutra}) {
        SCOPED_TRACE(recibo);
        servico->enfileiraSoap(RespostaSoap::codigo(100, "Lote processado", {recibo}));
        // Number 16 changes the key sent to ...000000016..., while both receipts name
        // ...000000015...
        Doc outra(DOC_NFCE, CNPJ, 16);
        auto c = executa({&outra});
        auto r = itens(c.get());
        ASSERT_EQ(r.size(), 1u);
        EXPECT_TRUE(r[0].incerto);
        EXPECT_EQ(r[0].codigo, 108);
        EXPECT_EQ(r[0].mensagem.rfind("Recibo de outro documento: documento enviado sem resposta, situação desconhecida", 0),
                  0u)
            << r[0].mensagem;
        // The service answered 100 for the batch, yet the status is 3: without a receipt of its
        // own the document has no outcome, and a success here would close a sale nobody confirmed.
        EXPECT_EQ(c->status(), 3);
    }
    // Its own receipt is its outcome.
    servico->enfileiraSoap(RespostaSoap::codigo(100, "ok", {reciboServico("NFCe", 100, "x", nfeProcNFCe(100))}));
    Doc propria;
    auto c = executa({&propria});
    ASSERT_EQ(itens(c.get()).size(), 1u);
    EXPECT_EQ(itens(c.get())[0].codigo, 100);
    EXPECT_FALSE(itens(c.get())[0].incerto);
}

TEST_F(ComunicaKovrenaTest, TempoEsgotadoReal) {
    // The shortest total the settings allow is 10 s; with short time-out
    // seconds the reply's 12 s delay still outlasts it.
    SegundosCurtos curtos;
    // The reply would be a success if it were waited for, so status 3 can only come from the
    // time-out.
    servico->enfileiraSoap(RespostaSoap::codigo(100, "tarde").atraso(12000));
    Doc d;
    auto c = executa({&d});
    EXPECT_EQ(c->status(), 3);
    // The request went out: its outcome is unknown.
    EXPECT_EQ(c->codigo(), 108);
    auto r = itens(c.get());
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].incerto);
    EXPECT_TRUE(janelaAberta());
    // A time-out counts as a failed call and raises the adaptive extra time from nothing to 2
    // seconds, the same step that TempoAdicionalAdaptativo checks for an address that cannot be
    // resolved.
    EXPECT_EQ(valor("WS_TIMEOUT_ADICIONAL"), "2");
}

TEST_F(ComunicaKovrenaTest, RespostasMalFormadasNuncaSaoSucesso) {
    // Left open on purpose: each case that uses it adds its own body and the closing tags.
    const std::string envelope = "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>";
    struct Caso {
        const char* nome;
        // The row with code 0 and an empty description is refused even though its receipt says
        // 100. The code table above accepts code 0 with a receipt when the answer has a
        // description.
        RespostaSoap resposta;
    } casos[] = {
        {"nao XML", RespostaSoap::bruta("<html><body>Bad gateway")},
        {"texto", RespostaSoap::bruta("erro interno")},
        {"SOAP Fault", RespostaSoap::bruta(envelope + "<s:Fault><s:Code><s:Value>s:Receiver</s:Value></s:Code>"
                                                      "<s:Reason><s:Text>falha</s:Text></s:Reason></s:Fault></s:Body></s:Envelope>",
                                           500)},
        {"sem MensagemItem", RespostaSoap::bruta(envelope + "<r xmlns=\"Kovrena\"><Mensagem/></r></s:Body></s:Envelope>")},
        {"Codigo 0 e Descricao vazia", RespostaSoap::codigo(0, "", {reciboServico("NFCe", 100, "ok")})},
        {"corpo vazio", RespostaSoap::bruta("")},
        {"recibo ilegivel", RespostaSoap::codigo(100, "ok", {"isto nao e um recibo"})},
        {"recibo vazio", RespostaSoap::bruta(envelope + "<r xmlns=\"Kovrena\"><Mensagem><MensagemItem><Codigo>100</Codigo>"
                                                        "<Descricao>ok</Descricao><Documentos><DocumentosItem><Documento/>"
                                                        "</DocumentosItem></Documentos></MensagemItem></Mensagem></r>"
                                                        "</s:Body></s:Envelope>")},
    };
    for (auto& k : casos) {
        SCOPED_TRACE(k.nome);
        servico->enfileiraSoap(k.resposta);
        Doc d;
        auto c = executa({&d});
        // The exact status is left free, since these answers fail at different depths. What must
        // hold is that none is taken as accepted and that no item carries 0, which could be read
        // as no error.
        EXPECT_NE(c->status(), 1);
        for (auto& i : itens(c.get())) EXPECT_NE(i.codigo, 0);
    }
    // One request per case shows that an unreadable answer does not make the communicator send the
    // document again by itself, and that each case really reached the service.
    EXPECT_EQ(servico->enviosSoap().size(), sizeof casos / sizeof casos[0]);
}

TEST_F(ComunicaKovrenaTest, UmaChamadaPorDocumento) {
    // The answer is worked out from the document received, not from the order of the calls. The 5
    // skips "<nNF>", and the receipt code is 100 plus the number, so number 2 comes back as 102
    // and a swapped receipt would show.
    servico->manipulaSoap([](const EnvioSoap& e) {
        std::string n = e.documento.substr(e.documento.find("<nNF>") + 5);
        n = n.substr(0, n.find('<'));
        return RespostaSoap::codigo(100, "Lote processado " + n,
                                    {reciboServico("NFe", 100 + atoi(n.c_str()), "documento " + n)});
    });
    // The middle document has another issuer, so the partner key has to change for the second call
    // and change back for the third.
    Doc a(DOC_NFCE, CNPJ, 1), b(DOC_NFCE, CNPJ2, 2), e(DOC_NFCE, CNPJ, 3);
    auto c = executa({&a, &b, &e});
    auto envios = servico->enviosSoap();
    ASSERT_EQ(envios.size(), 3u);
    const char* parceiros[] = {PARCEIRO, PARCEIRO2, PARCEIRO};
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(envios[i].envelopeValido) << envios[i].erroEnvelope;
        EXPECT_TRUE(envios[i].digestConfere);
        EXPECT_EQ(envios[i].empPK, parceiros[i]);
        EXPECT_NE(envios[i].documento.find("<nNF>" + std::to_string(i + 1) + "</nNF>"), std::string::npos);
    }
    EXPECT_EQ(c->status(), 1);
    EXPECT_EQ(c->codigo(), 100);
    auto r = itens(c.get());
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].codigo, 101);
    EXPECT_EQ(r[0].origem, &a);
    EXPECT_EQ(r[1].codigo, 102);
    EXPECT_EQ(r[1].origem, &b);
    EXPECT_EQ(r[2].codigo, 103);
    EXPECT_EQ(r[2].origem, &e);
}

TEST_F(ComunicaKovrenaTest, LoteParaNaPrimeiraFalha) {
    // After an acceptance: the batch stays accepted, the rest is 999, the window opens.
    servico->enfileiraSoap(RespostaSoap::codigo(100, "ok", {reciboServico("NFe", 100, "Autorizado")}));
    servico->enfileiraSoap(RespostaSoap::derrubada());
    Doc a(DOC_NFCE, CNPJ, 1), b(DOC_NFCE, CNPJ, 2), e(DOC_NFCE, CNPJ, 3);
    auto c = executa({&a, &b, &e});
    EXPECT_EQ(servico->enviosSoap().size(), 2u);
    // Building is put off until the document's turn comes, so a batch that stops early leaves the
    // later documents untouched.
    EXPECT_EQ(e.emissoes, 0);   // never built: its number is not taken
    EXPECT_EQ(c->status(), 1);
    EXPECT_EQ(c->codigo(), 100);
    auto r = itens(c.get());
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].codigo, 100);
    // b went out and its answer was lost: unknown, not "not sent".
    EXPECT_EQ(r[1].codigo, 108);
    EXPECT_TRUE(r[1].incerto);
    EXPECT_EQ(r[1].origem, &b);
    EXPECT_EQ(r[2].codigo, 999);
    EXPECT_FALSE(r[2].incerto);
    // Not sent because the call before it failed: that failure says why.
    EXPECT_EQ(r[2].mensagem.rfind("Erro de comunicação: " + servico->url() + "/arecepcao.aspx (", 0), 0u)
        << r[2].mensagem;
    EXPECT_EQ(r[2].origem, &e);
    EXPECT_TRUE(janelaAberta());
    // The acceptance of the first document would by itself schedule the end of an open window;
    // after the failure that follows no end may be pending.
    EXPECT_EQ(janela->fimAgendado(), 0u);

    // Before any acceptance: the batch is offline and the unsent NFC-e are handled as the failed one.
    fechaJanela();
    servico->enfileiraSoap(RespostaSoap::derrubada());
    Doc f(DOC_NFCE, CNPJ, 4), g(DOC_NFCE, CNPJ, 5);
    c = executa({&f, &g});
    EXPECT_EQ(g.emissoes, 0);
    EXPECT_EQ(c->status(), 3);
    // With nothing accepted, the batch takes the code of the document that failed, 108. The unsent
    // one keeps 999 in its own item, which still tells "unknown" from "not sent".
    EXPECT_EQ(c->codigo(), 108);
    r = itens(c.get());
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].codigo, 108);
    EXPECT_EQ(r[1].codigo, 999);
    EXPECT_EQ(r[1].origem, &g);
    EXPECT_TRUE(janelaAberta());

    // An offline answer code stops the batch too; a refusal does not.
    fechaJanela();
    // The refusal 215 lets the batch go on to the second document. The 108 that answers it stops
    // the batch, so the third is not built and the batch ends with 108 and not with the earlier
    // 215.
    servico->enfileiraSoap(RespostaSoap::codigo(215, "Rejeicao"));
    servico->enfileiraSoap(RespostaSoap::codigo(108, "Sefaz fora do ar"));
    Doc h(DOC_NFE, CNPJ, 6), i(DOC_NFE, CNPJ, 7), j(DOC_NFE, CNPJ, 8);
    c = executa({&h, &i, &j});
    EXPECT_EQ(j.emissoes, 0);
    EXPECT_EQ(c->status(), 3);
    EXPECT_EQ(c->codigo(), 108);
    EXPECT_TRUE(janelaAberta());
}

TEST_F(ComunicaKovrenaTest, RecusadosNaoSaoConstruidosNemEnviados) {
    // Three ways to be refused locally: an error already on the document, an issuer that no
    // configured company has, and a failure while building. Only the fourth document reaches the
    // service, but all four need an item, in their original order.
    Doc comErro(DOC_NFCE, CNPJ, 1), semEmpresa(DOC_NFCE, "99888777000166", 2), falhaEmite(DOC_NFCE, CNPJ, 3),
        bom(DOC_NFCE, CNPJ, 4);
    comErro.configuraErro(999, "Rejeição: Empresa não configurada");
    // Stands for a schema failure found during the build: the document sets its own error and
    // returns a negative result. It is therefore built once, unlike the two refused before the
    // build, and its item carries 225.
    falhaEmite.aoEmitir = [](DocumentoDuble& d) {
        d.configuraErro(225, "Rejeicao: Falha no Schema XML");
        return -1;
    };
    auto c = executa({&comErro, &semEmpresa, &falhaEmite, &bom});
    EXPECT_EQ(comErro.emissoes, 0);
    EXPECT_EQ(semEmpresa.emissoes, 0);
    EXPECT_EQ(semEmpresa.codigoErro(), 999);
    EXPECT_EQ(falhaEmite.emissoes, 1);
    ASSERT_EQ(servico->enviosSoap().size(), 1u);
    EXPECT_EQ(servico->enviosSoap()[0].empPK, PARCEIRO);
    auto r = itens(c.get());
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].codigo, 999);
    EXPECT_EQ(r[0].origem, &comErro);
    EXPECT_EQ(r[1].codigo, 999);
    EXPECT_EQ(r[1].mensagem, "Rejeição: Empresa não configurada: o emitente do documento (99888777000166) difere "
                             "das empresas configuradas no ambiente 2 (11222333000181, 44555666000172)");
    EXPECT_EQ(r[2].codigo, 225);
    EXPECT_EQ(r[3].codigo, 100);
    EXPECT_EQ(r[3].origem, &bom);
    // Local refusals do not spoil the batch: the one document that was sent decides status, code
    // and message.
    EXPECT_EQ(c->status(), 1);
    EXPECT_EQ(c->codigo(), 100);
    EXPECT_STREQ(c->mensagem(), "Lote processado");

    // Every document refused: nothing sent, status 2, "Documentos processados".
    Doc x(DOC_NFCE, "99888777000166");
    c = executa({&x});
    EXPECT_EQ(c->status(), 2);
    EXPECT_EQ(c->codigo(), 100);
    EXPECT_STREQ(c->mensagem(), "Documentos processados");
    // The count is still the one request of the first batch, so the second sent nothing.
    EXPECT_EQ(servico->enviosSoap().size(), 1u);
}

TEST_F(ComunicaKovrenaTest, DocumentoChegaIdenticoAoServico) {
    // Texts that a careless escape or a parse and rewrite would change: existing entities, both
    // kinds of quotes, CDATA, characters of several bytes, and CR LF line ends.
    const std::string textos[] = {
        "<NFe><infNFe><emit><xNome>A &amp; B &lt;Comercio&gt;</xNome></emit></infNFe></NFe>",
        "<NFe><infNFe><infAdic><infCpl>aspas \" e ' e &quot;</infCpl></infAdic></infNFe></NFe>",
        "<NFe><infNFe><infAdic><infCpl><![CDATA[<b>&</b> ]]></infCpl></infAdic></infNFe></NFe>",
        "<NFe><infNFe><emit><xNome>Açúcar São João – 日本</xNome></emit></infNFe></NFe>",
        "<NFe>\r\n<infNFe>\r\n<ide><nNF>1</nNF></ide>\r\n</infNFe>\r\n</NFe>",
    };
    for (const std::string& t : textos) {
        SCOPED_TRACE(t);
        servico->limpaEnviosSoap();
        Doc d;
        // The spaces and line end added here must not arrive: the service is expected to get t
        // itself, with its inner line ends kept, and the digest must match that trimmed text.
        d.defineXML(t + "  \r\n");
        // The parameters hold an entity and a CR LF of their own and must arrive byte for byte,
        // like the document.
        std::string parametros = "<SubstituirDocumento><Nota>x &amp; y\r\n</Nota></SubstituirDocumento>";
        d.defineParametros(parametros);
        auto c = executa({&d});
        auto envios = servico->enviosSoap();
        ASSERT_EQ(envios.size(), 1u);
        EXPECT_TRUE(envios[0].envelopeValido) << envios[0].erroEnvelope << "\n" << envios[0].corpo;
        EXPECT_EQ(envios[0].documento, t);
        EXPECT_TRUE(envios[0].digestConfere);
        EXPECT_EQ(envios[0].empPK, PARCEIRO);
        EXPECT_TRUE(envios[0].temParametros);
        EXPECT_EQ(envios[0].parametros, parametros);
        EXPECT_NE(envios[0].texto.find("<Framework>KovrenaFramework</Framework>"), std::string::npos);
        EXPECT_EQ(envios[0].tipoConteudo, "application/soap+xml; charset=utf-8");
    }
}

// The escaping, sixteen bytes at a time, against the plain rule on texts
// of every length up to a few blocks, escapes at every place in a block
// and runs longer than a block.
TEST(EscapaValorSoap, IgualAoEscapeSimples) {
    // The pieces mix characters to escape with ones to leave alone. The two-byte letter has bytes
    // above 0x7F, which a signed comparison could misjudge, and the 20-character piece makes
    // stretches longer than a 16-byte block.
    const std::vector<std::string> pecas = {"&", "<", ">", "\r", "\n", "a", "'", "\"", "\xc3\xa7", "0123456789abcdefghij"};
    // The seed is fixed, so a failing case comes back with the same text in the next run.
    std::mt19937 gerador(7);
    std::uniform_int_distribution<size_t> peca(0, pecas.size() - 1);
    for (int caso = 0; caso < 3000; caso++) {
        std::string t;
        while (t.size() < (size_t)caso % 100) t += pecas[peca(gerador)];
        std::string esperado;
        for (char c : t) {
            // The reference rule. A carriage return needs a character reference because an XML
            // parser turns a literal CR LF into a single LF, which would alter the document and
            // its digest; line feeds and quotes are left as they are in element content.
            if (c == '&') esperado += "&amp;";
            else if (c == '<') esperado += "&lt;";
            else if (c == '>') esperado += "&gt;";
            else if (c == '\r') esperado += "&#13;";
            else esperado += c;
        }
        ASSERT_EQ(escapaValorSoap(t.c_str()), esperado) << t;
        // The builder returns a buffer to be released with free, hence the deleter. For the empty
        // text &t[0] points at the terminator, so the empty document is covered too.
        std::unique_ptr<char, decltype(&free)> dados(MontaDadosSoap(&t[0], nullptr), &free);
        ASSERT_EQ(std::string(dados.get()), "<ns7:Dados><ns7:DadosItem><ns7:Documento>" + esperado +
                                                "</ns7:Documento><ns7:Parametros /></ns7:DadosItem></ns7:Dados>");
    }
    EXPECT_EQ(escapaValorSoap(nullptr), "");
}

TEST_F(ComunicaKovrenaTest, MensagensSoap) {
    // Takes over the buffer that a builder returns, copies it and frees it, so each expectation
    // below can call a builder inline without leaking.
    auto t = [](char* s) {
        std::string r = s ? s : "<null>";
        free(s);
        return r;
    };
    // Arrays and not literals, because the builders take char pointers that are not const.
    char pk[] = "p&k<1>", dg[] = "0123456789abcdef0123456789abcdef", co[] = "co";
    EXPECT_EQ(t(MontaCabecalhoSoapARecepcao(pk, dg, nullptr)),
              "<ns7:Cabecalho><ns7:EmpPK>p&amp;k&lt;1&gt;</ns7:EmpPK><ns7:EmpCK>0123456789abcdef0123456789abcdef"
              "</ns7:EmpCK><ns7:EmpCO /></ns7:Cabecalho>");
    EXPECT_EQ(t(MontaCabecalhoSoapARecepcao(pk, dg, co)).find("<ns7:EmpCO>co</ns7:EmpCO></ns7:Cabecalho>") !=
                  std::string::npos,
              true);
    EXPECT_NE(t(MontaCabecalhoSoapAImportacao(pk, dg, nullptr)).find("<ns7:EmpCNPJ /></ns7:Cabecalho>"), std::string::npos);
    char doc[] = "<a x=\"1\">&lt;'\r\n</a>", vazio[] = "";
    // The document is text inside the envelope, so an entity it already has is escaped again: &lt;
    // becomes &amp;lt; and one unescape by the receiver gives back the original.
    EXPECT_EQ(t(MontaDadosSoap(doc, nullptr)),
              "<ns7:Dados><ns7:DadosItem><ns7:Documento>&lt;a x=\"1\"&gt;&amp;lt;'&#13;\n&lt;/a&gt;</ns7:Documento>"
              "<ns7:Parametros /></ns7:DadosItem></ns7:Dados>");
    // Null and empty differ: null parameters give the closed tag <ns7:Parametros />, an empty text
    // gives an opening and a closing tag.
    EXPECT_EQ(t(MontaDadosSoap(vazio, vazio)),
              "<ns7:Dados><ns7:DadosItem><ns7:Documento></ns7:Documento><ns7:Parametros></ns7:Parametros>"
              "</ns7:DadosItem></ns7:Dados>");
    EXPECT_EQ(t(MontaInformacoesSoap(vazio)), "<ns7:Informacoes><ns7:Texto></ns7:Texto></ns7:Informacoes>");
    char a[] = "<A/>", b[] = "<B/>", c[] = "<C/>";
    std::string m = t(MontaMensagemSoapARecepcao(a, b, c));
    EXPECT_EQ(m.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=", 0), 0u);
    EXPECT_NE(m.find("<SOAP-ENV:Body><ns7:recepcao.Execute><ns7:Kovrenarecepcao><A/><B/><C/></ns7:Kovrenarecepcao>"),
              std::string::npos);
    const std::string fim = "</ns7:Kovrenarecepcao></ns7:recepcao.Execute></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    // The min keeps the start from wrapping below zero if the message were shorter than the
    // ending; the comparison then fails with a readable text and no exception.
    EXPECT_EQ(m.substr(m.size() - std::min(m.size(), fim.size())), fim);
    EXPECT_NE(t(MontaMensagemSoapAImportacao(a, b, c)).find("<ns7:Importacao.Execute><ns7:Importacaorecepcao><A/>"),
              std::string::npos);

    // The message with the document written straight in: the same bytes as
    // the data group built apart and put in, for each operation.
    std::string longo;
    // 3000 pieces of 28 bytes make 84,000 bytes full of characters to escape, enough for the text
    // to grow well beyond its starting size.
    for (int i = 0; i < 3000; i++) longo += "<det nItem=\"1\">&amp;\r\n</det>";
    char* documentos[] = {doc, vazio, &longo[0]};
    char* parametros[] = {nullptr, vazio, doc};
    for (char* d : documentos)
        for (char* p : parametros) {
            // The four-argument form returns a string and the three-argument one a buffer for t to
            // free. The temporary holding the data group lives until the whole expression ends, so
            // the pointer from get is valid during the call.
            EXPECT_EQ(MontaMensagemSoapARecepcao(a, b, d, p),
                      t(MontaMensagemSoapARecepcao(a, b, std::unique_ptr<char, decltype(&free)>(
                                                             MontaDadosSoap(d, p), &free).get())));
            EXPECT_EQ(MontaMensagemSoapAImportacao(nullptr, b, d, p),
                      t(MontaMensagemSoapAImportacao(nullptr, b, std::unique_ptr<char, decltype(&free)>(
                                                                    MontaDadosSoap(d, p), &free).get())));
        }
    // With a null document the data group is left out altogether, even though parameters were
    // given.
    EXPECT_EQ(MontaMensagemSoapARecepcao(a, nullptr, nullptr, doc), t(MontaMensagemSoapARecepcao(a, nullptr, nullptr)));

    // Where the escaped document stands in the reused text.
    for (char* d : documentos) {
        // The text starts with old content and the positions start in the wrong order, so
        // leftovers from an earlier message or positions that were not set would be noticed.
        std::string mensagem = "resto de outra mensagem";
        size_t inicio = 1, fim = 0;
        MontaMensagemSoapARecepcao(mensagem, a, b, d, doc, &inicio, &fim);
        EXPECT_EQ(mensagem, MontaMensagemSoapARecepcao(a, b, d, doc));
        EXPECT_EQ(mensagem.substr(inicio, fim - inicio), escapaValorSoap(d));
        // The positions form a half-open range over the escaped document: the 15 characters before
        // it are the opening tag and the 16 from fim on are the closing one.
        EXPECT_EQ(mensagem.substr(inicio - 15, 15), "<ns7:Documento>");
        EXPECT_EQ(mensagem.substr(fim, 16), "</ns7:Documento>");
    }
}

// Records the time-outs the HTTP client had when the message went out.
class ClienteMedido : public KovrenaExecuteCurl {
public:
    // Called from within executa in place of the real sender, it reads the time-outs before and
    // after the real call. The total needs both readings, as the extra time for a long message is
    // added only inside that call.
    int chamaServico(EnviaHTTPNew* http, char* corpo, char** resultado, char* endereco) override {
        conexaoAntes = http->getConnectTimeout();
        totalAntes = http->getCommunicationTimeout();
        int r = KovrenaExecuteCurl::chamaServico(http, corpo, resultado, endereco);
        totalDepois = http->getCommunicationTimeout();
        return r;
    }
    int conexaoAntes = 0, totalAntes = 0, totalDepois = 0;
};

class TemposTest : public ComunicaKovrenaTest {
protected:
    // Makes one call with a fresh client, so nothing but the stored settings links one call to the
    // next, and returns executa's result. The document is copied into a writable string that lives
    // until the call is over; the readings go to saida only when it is given.
    int chama(bool dobrado, const std::string& documento = "<NFe/>", ClienteMedido* saida = nullptr) {
        ClienteMedido c;
        c.configuraChaveAcesso((char*)ACESSO);
        c.configuraChaveParceiro((char*)PARCEIRO);
        std::string d = documento;
        c.insereDocumento(&d[0], nullptr);
        int r = c.executa(nullptr, dobrado);
        if (saida) {
            saida->conexaoAntes = c.conexaoAntes;
            saida->totalAntes = c.totalAntes;
            saida->totalDepois = c.totalDepois;
        }
        return r;
    }
};

TEST_F(TemposTest, TemposDoClienteELinhaDoLog) {
    ClienteMedido m;
    EXPECT_EQ(chama(false, "<NFe/>", &m), 1);
    EXPECT_EQ(m.conexaoAntes, 4);
    EXPECT_EQ(m.totalAntes, 10);
    EXPECT_EQ(m.totalDepois, 10);
    EXPECT_NE(textoLog().find("NfeWSCurl::executa - TOs global[10] cnx[4] adic[0]"), std::string::npos);
    // A doubled call doubles both limits: 4 becomes 8 and 10 becomes 20.
    chama(true, "<NFe/>", &m);
    EXPECT_EQ(m.conexaoAntes, 8);
    EXPECT_EQ(m.totalAntes, 20);

    // Values below the floor are raised: 3 and 2 still give 4 seconds to connect and 10 in total.
    // Connecting at 7 is accepted as set, and the total grows by the same three seconds to 13.
    define("WS_TIMEOUT_CONEXAO", "3");
    define("WS_TIMEOUT_ENVIO", "2");
    chama(false, "<NFe/>", &m);
    EXPECT_EQ(m.conexaoAntes, 4);
    EXPECT_EQ(m.totalAntes, 10);
    define("WS_TIMEOUT_CONEXAO", "7");
    chama(false, "<NFe/>", &m);
    EXPECT_EQ(m.conexaoAntes, 7);
    EXPECT_EQ(m.totalAntes, 13);
    define("WS_TIMEOUT_CONEXAO", "NULL");
    define("WS_TIMEOUT_ENVIO", "NULL");

    // The whole message decides: a document that makes it 60,001 characters adds 2 s.
    ClienteMedido base;
    chama(false, "", &base);
    std::string vazio = servico->enviosSoap().back().corpo;
    // The size of everything around the document. The digest has the same length for every
    // document and 'x' needs no escaping, so a document of n characters gives a message of exactly
    // fixo + n bytes.
    size_t fixo = vazio.size();
    chama(false, std::string(60001 - fixo, 'x'), &m);
    EXPECT_EQ(servico->enviosSoap().back().corpo.size(), 60001u);
    EXPECT_EQ(m.totalDepois, 12);
    chama(false, std::string(30000 - fixo, 'x'), &m);
    EXPECT_EQ(servico->enviosSoap().back().corpo.size(), 30000u);
    EXPECT_EQ(m.totalDepois, 10);
}

TEST_F(TemposTest, TempoAdicionalAdaptativo) {
    // Names under .invalid do not resolve, so each call fails at once without any connection, here
    // with -4.
    define("URLExecute", "https://nada.kovrena.invalid/arecepcao.aspx");
    EXPECT_EQ(chama(false), -4);
    EXPECT_EQ(valor("WS_TIMEOUT_ADICIONAL"), "2");
    chama(false);
    EXPECT_EQ(valor("WS_TIMEOUT_ADICIONAL"), "4");
    // Each failure adds 2 seconds, but 10 is the ceiling. The logged total of 20 is the base of 10
    // plus these 10.
    define("WS_TIMEOUT_ADICIONAL", "10");
    chama(false);
    EXPECT_EQ(valor("WS_TIMEOUT_ADICIONAL"), "10");
    EXPECT_NE(textoLog().find("TOs global[20] cnx[4] adic[10]"), std::string::npos);

    define("URLExecute", servico->url() + "/arecepcao.aspx");
    EXPECT_EQ(chama(true), 1);   // the resend's doubled call never lowers it
    EXPECT_EQ(valor("WS_TIMEOUT_ADICIONAL"), "10");
    // A normal call that succeeds quickly takes one second off, so the extra time rises by twos
    // and falls by ones.
    EXPECT_EQ(chama(false), 1);
    EXPECT_EQ(valor("WS_TIMEOUT_ADICIONAL"), "9");
    // A call of 10 s with a total of 19 (half: 9,000 ms) is not fast.
    AmbienteTeste* amb = ambiente;
    // The test clock is moved on by 10,000 ms inside the call, so the call looks slow without any
    // real waiting. That is more than half of the total, so the success leaves the 9 as it is.
    servico->manipulaSoap([amb](const EnvioSoap&) {
        amb->avanca(10000);
        return RespostaSoap::codigo(100, "lento");
    });
    EXPECT_EQ(chama(false), 1);
    EXPECT_EQ(valor("WS_TIMEOUT_ADICIONAL"), "9");
    servico->manipulaSoap(nullptr);
    // Zero is the floor: a fast success must not take the extra time to -1.
    define("WS_TIMEOUT_ADICIONAL", "0");
    chama(false);
    EXPECT_EQ(valor("WS_TIMEOUT_ADICIONAL"), "0");
}

TEST_F(ComunicaKovrenaTest, EnderecosEChaves) {
    // With both settings cleared, the built-in addresses are used. They depend on the kind of call
    // and the environment, and environment 0 goes to the test address like 2 does.
    define("URLExecute", "NULL");
    define("URLConsulta", "NULL");
    struct Caso {
        int consulta, ambiente;
        const char* esperado;
    } casos[] = {
        {0, 1, KovrenaExecuteCurl::EMISSAO_PRODUCAO},
        {0, 2, KovrenaExecuteCurl::EMISSAO_HOMOLOGACAO},
        {1, 1, KovrenaExecuteCurl::CONSULTA_PRODUCAO},
        {1, 0, KovrenaExecuteCurl::CONSULTA_HOMOLOGACAO},
    };
    for (const Caso& k : casos) {
        KovrenaExecuteCurl c;
        c.configuraConsulta(k.consulta);
        c.configuraAmbiente(k.ambiente);
        EXPECT_STREQ(c.enderecoServico(), k.esperado);
        EXPECT_NE(std::string(k.esperado).find(k.consulta ? "/aconsultadocumentos.aspx" : "/arecepcao.aspx"),
                  std::string::npos);
    }
    // With only URLExecute set, a query uses it as well; URLConsulta takes over as soon as it is
    // defined. The address is worked out at each call, since the same client sees the change.
    define("URLExecute", "https://x.invalid/exec");
    KovrenaExecuteCurl c;
    c.configuraConsulta(1);
    EXPECT_STREQ(c.enderecoServico(), "https://x.invalid/exec");
    define("URLConsulta", "https://x.invalid/cons");
    EXPECT_STREQ(c.enderecoServico(), "https://x.invalid/cons");

    // Refused before sending: no HTTP client, no partner key, no access key.
    char* r = nullptr;
    char end[] = "https://x.invalid/exec";
    EXPECT_EQ(c.chamaServico(nullptr, nullptr, &r, end), 0);
    EnviaHTTPNew http;
    EXPECT_EQ(c.chamaServico(&http, nullptr, &r, end), 0);
    c.configuraChaveParceiro((char*)"pk");
    EXPECT_EQ(c.chamaServico(&http, nullptr, &r, end), 0);
    c.configuraChaveParceiro(nullptr);   // NULL keeps the key
    EXPECT_EQ(c.chamaServico(&http, nullptr, &r, end), 0);
    // All the refusals return 0, so only the log tells a missing partner key from a missing access
    // key.
    std::string log = textoLog();
    EXPECT_NE(log.find("KovrenaExecuteCurl::chamaServico - chave parceiro nula"), std::string::npos);
    EXPECT_NE(log.find("KovrenaExecuteCurl::chamaServico - chave acesso nula"), std::string::npos);
    EXPECT_EQ(servico->enviosSoap().size(), 0u);
}

TEST_F(ComunicaKovrenaTest, DigestDaChaveEDoDocumentoSemEspacos) {
    KovrenaExecuteCurl c;
    // Line breaks before the document, spaces and a tab after it: the digest must cover only the
    // text between them.
    char doc[] = "\n\n<NFe>x</NFe>   \t";
    c.insereDocumento(doc, nullptr);
    ASSERT_EQ(c.calculaMd5(), 1);
    std::string semChave = c.digest();
    c.configuraChaveAcesso((char*)"chave");
    c.calculaMd5();
    std::string comChave = c.digest();
    escreverArquivo(raiz + "d1", "<NFe>x</NFe>");
    escreverArquivo(raiz + "d2", "chave<NFe>x</NFe>");
    // The expected values come from the openssl command, independent of the code under test. The
    // access key is put directly before the trimmed document and both are hashed as one text; with
    // no key set, the document is hashed alone.
    EXPECT_EQ(semChave, saidaComando("openssl dgst -md5 -r '" + raiz + "d1' | cut -c1-32"));
    EXPECT_EQ(comChave, saidaComando("openssl dgst -md5 -r '" + raiz + "d2' | cut -c1-32"));
}

TEST_F(ComunicaKovrenaTest, SegredosForaDoLog) {
    Doc d;
    auto c = executa({&d});
    ASSERT_EQ(c->status(), 1);
    std::string log = textoLog();
    // The message must be in the log at all, or the checks below for what is absent would pass
    // without proving anything.
    EXPECT_NE(log.find("KovrenaExecuteCurl::chamaServico - mensagemSoap"), std::string::npos);
    // The message carries the partner key escaped, so looking only for its raw text would miss a
    // key written as it was sent.
    EXPECT_EQ(log.find("parceiro&amp;&lt;um&gt;-0123456789"), std::string::npos);
    EXPECT_EQ(log.find(PARCEIRO), std::string::npos);
    EXPECT_EQ(log.find(ACESSO), std::string::npos);
}

// The logged message is the message sent with the partner key and the
// secrets masked, whether the document is clean (its stretch not scanned
// again), holds secrets at its edges, holds the partner key, or is long.
TEST_F(ComunicaKovrenaTest, MensagemNoLogMascaradaComoInteira) {
    // More than 20,000 characters with entities and a tag that merely begins like a secret one, so
    // the masking runs over a long text full of near matches.
    std::string longo = "<NFe><infNFe>";
    while (longo.size() < 20000) longo += "<det nItem=\"1\"><xProd>A &amp; B</xProd><CSCx>1</CSCx></det>";
    longo += "</infNFe></NFe>";
    const struct {
        const char* cnpj;
        std::string xml;
    } casos[] = {
        {CNPJ, nfce()},
        {CNPJ, "<CSC>abcdefgh</CSC>"},
        {CNPJ, "<NFe><token>abcdefgh</token><x>1</x><Senha>segredo1</Senha></NFe>"},
        {CNPJ2, std::string("<NFe><xObs>") + PARCEIRO2 + "</xObs></NFe>"},
        {CNPJ2, std::string("<NFe><xObs>a</xObs><xObs>") + PARCEIRO2 + "</xObs></NFe>"},
        {CNPJ, longo},
    };
    // The expected log line is built from the message the service received, masked as a whole, and
    // compared with the one the client wrote.
    for (const auto& c : casos) {
        Doc d(DOC_NFCE, c.cnpj);
        d.defineXML(c.xml);
        executa({&d});
        ASSERT_FALSE(servico->enviosSoap().empty());
        const std::string corpo = servico->enviosSoap().back().corpo;
        const std::string pk = escapaValorSoap(strcmp(c.cnpj, CNPJ) == 0 ? PARCEIRO : PARCEIRO2);
        const std::string pkMascarada = mascaraParaLog(pk.c_str());
        std::string trocado = corpo;
        // The search goes on after the inserted mask, so the masked text is not searched again.
        // Replacing every place matters for the documents that contain the partner key themselves.
        for (size_t p = trocado.find(pk); p != std::string::npos; p = trocado.find(pk, p + pkMascarada.size()))
            trocado.replace(p, pk.size(), pkMascarada);
        // The length in brackets is that of the message as sent, not of the masked text, which may
        // be shorter or longer.
        const std::string linha = "KovrenaExecuteCurl::chamaServico - mensagemSoap [" + std::to_string(corpo.size()) +
                                  "] " + mascaraSegredos(trocado.c_str()) + "\r\n";
        EXPECT_NE(textoLog().find(linha), std::string::npos) << c.xml;
    }
}

TEST_F(ComunicaKovrenaTest, SoapPeloProxy) {
    standin::OpcoesServidor o;
    o.proxy = true;
    standin::ServidorHTTP proxy(o);
    ASSERT_TRUE(proxy.ativo()) << proxy.erro();
    define("PROXY.HOST", "127.0.0.1");
    define("PROXY.PORTA", std::to_string(proxy.porta()));
    Doc d;
    auto c = executa({&d});
    EXPECT_EQ(c->status(), 1);
    auto pedidos = proxy.requisicoes();
    // For an https address the client asks the proxy only for a tunnel. The proxy therefore sees
    // one CONNECT, and the SOAP message shows up at the service, inside the tunnel.
    ASSERT_EQ(pedidos.size(), 1u);
    EXPECT_EQ(pedidos[0].metodo, "CONNECT");
    EXPECT_EQ(servico->enviosSoap().size(), 1u);
}

// Reads the fixed answer from a file under the base directory. It returns null when the file
// cannot be opened, and otherwise a malloc'd copy of the whole content.
char* leRespostaFixa() {
    char* caminho = caminho_traduzido("$BASEDIR/test/respostaKovrenaExecute.txt");
    char* r = nullptr;
    FILE* f = caminho ? fopen(caminho, "rb") : nullptr;
    free(caminho);
    if (!f) return nullptr;
    std::string t;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) t.append(buf, n);
    fclose(f);
    r = strdup(t.c_str());
    return r;
}

TEST_F(ComunicaKovrenaTest, RespostaFixaDosTestes) {
    // With this hook set, the client takes the function's text as the service's answer; a null
    // result makes it call the service as usual, which the first half of the test relies on
    // because the file does not exist yet.
    respostaFixaKovrenaExecute = leRespostaFixa;
    Doc d;
    auto c = executa({&d});
    EXPECT_EQ(c->codigo(), 100);   // no file: the service's answer
    ASSERT_EQ(system(("mkdir -p '" + base + "test'").c_str()), 0);
    escreverArquivo(base + "test/respostaKovrenaExecute.txt", RespostaSoap::codigo(313, "da fixa").http.corpo);
    Doc e;
    c = executa({&e});
    EXPECT_EQ(c->codigo(), 313);
    EXPECT_STREQ(c->mensagem(), "da fixa");
    // The hook is global and outlives the fixture, so it is cleared here for the tests that run
    // afterwards.
    respostaFixaKovrenaExecute = nullptr;
}

}  // namespace
