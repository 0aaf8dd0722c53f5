/*
 * Runs the engine's document manager over a grid of settings and compares the text it builds with
 * two stored strings. For each combination the test clears what the previous one left, writes the
 * two parameters, sends one document double through the manager, and lets a factory supply
 * scripted passes in place of real communicators. Hooks and counters record what the manager asked
 * for, and descreve puts the reply into words. Each distinct description gets a letter on first
 * sight, so the legend depends on the order of the loops as well as on the behaviour.
 */
#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KovrenaFramework.h"
#include "config/config_empresa.h"
#include "config/controle_contingencia.h"
#include "config/estado.h"
#include "documento_duble.h"
#include "documents/documento_recibo.h"
#include "documents/item_retorno.h"
#include "documents/leitura_resposta.h"
#include "foundation/fila.h"
#include "ledger/gravacao_pendente.h"
#include "service/gerenciamento.h"
#include "service/gerente_documentos.h"
#include "teste_servico.h"
#include "transmission/gerente_comunica.h"

// What an emission that did not reach the service does with its document,
// for every document kind, contingency type, auto-increment setting and
// code the pass left: the engine's whole offline policy, read through the
// engine itself. Each combination's outcome is a row of the legend below;
// the grid says which.

namespace {

// These must match the companies registered in SetUp. The RUC goes with DOC_DE_ENVIOPY and its two
// companion documents, the CNPJ with the other kinds.
const char* const CNPJ_BR = "11222333000181";
const char* const RUC_PY = "80012345";

// A pass scripted to a batch status and code, one item per document; it
// never reaches a service, so no login runs for it.
class PassoRoteirizado : public GerenteComunica {
public:
    // The batch code and the item code are separate so that a reply can be traced to its source.
    // The test's first pass uses the code under test for the batch and 999 for the item, and later
    // passes use 100 for both.
    PassoRoteirizado(int status, int codigo, int codigoItem) : status_(status), codigo_(codigo), item_(codigoItem) {}
    int executa(bool) override {
        limpaListaRetorno();
        statusLote = status_;
        configuraRetorno(codigo_, "roteiro");
        // The loop ends only because get() takes the document out of the list. Each document is
        // emitted and yields exactly one item, so the reply has as many items as the pass had
        // documents.
        while (listaDocumentos->length() > 0) {
            DocumentoGeral* d = (DocumentoGeral*)listaDocumentos->get();
            d->emite();
            DocumentoRecibo* r = new DocumentoRecibo();
            // The receipt text is the same for every document kind, DocModelo included. Only the
            // situation code varies, and it equals the status given to the item below.
            std::string t = "<Documento><DocModelo>NFCe</DocModelo><Situacao><SitCodigo>" + std::to_string(item_) +
                            "</SitCodigo><SitDescricao>x</SitDescricao></Situacao></Documento>";
            r->carregaDados(&t[0]);
            ItemRetorno* item = new ItemRetorno(r, item_, "item");
            // Ties the reply item to the document it answers, which the text of the receipt does
            // not identify.
            item->setDocumentoOrigem(d);
            listaRetorno->put(item);
        }
        // The return value is the batch code, not the batch status, which is left in statusLote.
        return codigo_;
    }
    void setGeradorNumeroRandomico(int (*)()) override {}
    bool usaServico() const override { return false; }

private:
    int status_, codigo_, item_;
};

// Fixture shared by all combinations of the single test, so whatever one combination changes stays
// until reinicia or a new parameter value replaces it.
class PoliticaContingencia : public TesteServico {
protected:
    void SetUp() override {
        TesteServico::SetUp();
        esqueceEmpresas();
        ConfigEmpresaDB banco;
        // A failed insertion is fatal in SetUp, so googletest skips the test body instead of
        // filling the grid for an unregistered company.
        ASSERT_TRUE(banco.InsereEmpresa(2, CNPJ_BR, CNPJ_BR, "", "", "chave", "parceiro"));
        ASSERT_TRUE(banco.InsereEmpresa(2, RUC_PY, "", RUC_PY, "7", "chave", "parceiro"));
        nuvemFechada();
        // With the clock frozen, time-dependent state such as the contingency window does not
        // depend on how long the run takes. reinicia moves the time forward by hand.
        ambiente->congela(1700000000);
        iniciaGerenciamentoDocumentos(nullptr, nullptr);
        finalizaGerenciamentoDocumentos();
        // Stands in for printing: it counts the call and returns 1. It captures this fixture, so
        // it must be removed before the fixture goes away.
        gerente.defineGanchoImpressao([this](DocumentoGeral*) {
            impressos++;
            return 1;
        });
    }
    void TearDown() override {
        // Both callbacks are dropped before the base teardown, since one refers to the fixture and
        // the other to locals of the test body that no longer exist.
        gerente.defineGanchoImpressao(nullptr);
        gerente.defineFabricaComunicador(nullptr);
        TesteServico::TearDown();
    }
    void define(const char* chave, const std::string& valor) { geral.config.GravaParametro(chave, valor.c_str()); }
    std::string pendentes() const { return expandePendentes("$BASEDIR/DocPendentes"); }
    // The pending folder's documents, by their text's first tag.
    std::string guardados() const {
        std::vector<std::string> r;
        DIR* d = opendir(pendentes().c_str());
        // A folder that cannot be opened gives "?", which differs from the empty text of a folder
        // without documents.
        if (!d) return "?";
        while (struct dirent* e = readdir(d)) {
            // Skips the directory entries and the lock file, which is not a document.
            if (e->d_type != DT_REG || strcmp(e->d_name, "lockfile.cfg") == 0) continue;
            char* t = leArquivoRegular(pendentes() + "/" + e->d_name, nullptr);
            // An unreadable file becomes empty text and is then listed as "?", so it still counts
            // as an entry.
            std::string s = t ? t : "";
            free(t);
            const size_t a = s.find('<');
            // Takes the characters between '<' and the next space, slash or '>'. For
            // "<Documento><DocModelo>" a is 0 and the end is 10, so 9 characters remain:
            // "Documento".
            r.push_back(a == std::string::npos ? "?" : s.substr(a + 1, s.find_first_of(" />", a) - a - 1));
        }
        closedir(d);
        // readdir promises no order, so the names are sorted to keep the description stable from
        // run to run.
        std::sort(r.begin(), r.end());
        std::string j;
        for (const std::string& x : r) j += (j.empty() ? "" : ",") + x;
        return j;
    }
    // Must run before each combination. Leftover files, receipts or an open window would otherwise
    // show up in the next description and give it a different letter.
    void reinicia() {
        const std::string p = pendentes();
        if (DIR* d = opendir(p.c_str())) {
            // Unlike guardados, this removes every regular file, the lock file included.
            while (struct dirent* e = readdir(d))
                if (e->d_type == DT_REG) unlink((p + "/" + e->d_name).c_str());
            closedir(d);
        }
        impressos = 0;
        ControleContingencia* janela = gerente.controleContingencia();
        // The frozen clock moves only here, once before the reset and once after it, so each
        // combination starts at a later time than the one before.
        ambiente->avanca(3600 * 1000);
        janela->resetaContingencia();
        ambiente->avanca(3600 * 1000);
        janela->isContingencia();
    }
    // Raised by the print hook and zeroed by reinicia, so it holds the receipts of one
    // combination.
    int impressos = 0;
};

// The reply, against what the last pass itself said (its code, and 999
// "item" for the document) and what the window's codes tell a host that
// emits again.
std::string descreve(GerenteComunica* c, int codigo, int codigoDoPasso) {
    if (!c) return "sem resposta";
    std::string r;
    // The batch is described only when it differs from what the last pass said. No legend row
    // begins with "lote", so in every combination the pass's code and its text "roteiro" are
    // expected to come through unchanged.
    if (c->codigo() != codigoDoPasso || !c->mensagem() || strcmp(c->mensagem(), "roteiro") != 0)
        r = "lote " + std::to_string(c->codigo()) + " " + (c->mensagem() ? c->mensagem() : "") + "; ";
    r += "itens";
    RespostaLida lida;
    // This is the code the first pass left, even when a second pass gave the reply. codigoDoPasso
    // carries the code of the last pass instead.
    lida.codigo = codigo;
    const Desfecho janela = desfecho(Estrada::FORA_DO_AR, lida);
    for (int i = 0; i < c->quantidadeDocumentoRetornado(); i++) {
        ItemRetorno* item = (ItemRetorno*)c->listaDocumentoRetorno()->peek(i);
        const std::string texto = item->mensagem() ? item->mensagem() : "";
        // Both status and text are compared because 999 is also one of the batch codes tried, so
        // the number alone would not show that the item came from the pass.
        if (item->status() == 999 && texto == "item") r += " do passo";
        else if (janela.fixaRetorno() && item->status() == janela.codigo && texto == janela.texto) r += " aviso da janela";
        else r += " " + std::to_string(item->status()) + " " + texto;
    }
    return r;
}

// Each outcome seen, in the order first met: the reply (the pass's own
// item, the window's notice, or the second pass's 100), the contingency
// conversions asked (and whether with a new number), the document's type
// after them, the communicators' document types, the discards and SAT
// conversions made, the pending copies, the receipts printed, the window.
const char* const LEGENDA = R"(A: itens do passo; contingencia; mesmo tipo; passos o documento; descartes 0; sat 0; guardados []; impressos 0; janela 0
B: itens aviso da janela; contingencia; mesmo tipo; passos o documento; descartes 0; sat 0; guardados []; impressos 0; janela 0
C: itens do passo; contingencia; mesmo tipo; passos o documento; descartes 1; sat 0; guardados [Documento]; impressos 0; janela 0
D: itens aviso da janela; contingencia; mesmo tipo; passos o documento; descartes 0; sat 0; guardados []; impressos 0; janela 1
E: itens 100 item; contingencia 1; tipo 2; passos o documento 2; descartes 0; sat 0; guardados []; impressos 1; janela 0
F: itens 100 item; contingencia 0; tipo 2; passos o documento 2; descartes 0; sat 0; guardados []; impressos 1; janela 0
G: itens 100 item; contingencia; mesmo tipo; passos o documento 3; descartes 0; sat 1; guardados []; impressos 1; janela 0
H: itens 100 item; contingencia; mesmo tipo; passos o documento 3; descartes 1; sat 1; guardados [Documento]; impressos 1; janela 0
I: itens 100 item; contingencia; mesmo tipo; passos o documento o documento; descartes 0; sat 0; guardados []; impressos 1; janela 0
J: itens do passo; contingencia; mesmo tipo; passos o documento; descartes 0; sat 0; guardados [Documento]; impressos 0; janela 0
K: itens 100 item; contingencia 1; tipo 13; passos o documento 13; descartes 0; sat 0; guardados []; impressos 1; janela 0
L: itens 100 item; contingencia 1; tipo 30; passos o documento 30; descartes 0; sat 0; guardados [Documento,Documento]; impressos 1; janela 0
M: itens 100 item; contingencia 0; tipo 30; passos o documento 30; descartes 0; sat 0; guardados []; impressos 1; janela 0
)";

// Document kind; then per TIPO_CONTINGENCIA (TC) and AUTO_INCREMENTA (AI),
// the outcome for the code the pass left: 0, 999, 108, 109, 100, 111, 201, 464.
const char* const GRADE = R"(NFCE
  TC 0 AI -1: A A A A A A A A
  TC 0 AI  0: A B B B B A A A
  TC 0 AI  1: C C C C C C C C
  TC 0 AI  2: A A A A A A A A
  TC 1 AI -1: A A A A A A A A
  TC 1 AI  0: A D D D D A A A
  TC 1 AI  1: E E E E E E E F
  TC 1 AI  2: E F F F F F F F
  TC 2 AI -1: G G G G G G G G
  TC 2 AI  0: G D D D D G G G
  TC 2 AI  1: H H H H H H H H
  TC 2 AI  2: G G G G G G G G
  TC 3 AI -1: A A A A A A A A
  TC 3 AI  0: A D D D D A A A
  TC 3 AI  1: A A A A A A A A
  TC 3 AI  2: A A A A A A A A
NFCE_CANCELAMENTO
  TC 0 AI -1: A A A A A A A A
  TC 0 AI  0: A B B B B A A A
  TC 0 AI  1: C C C C C C C C
  TC 0 AI  2: A A A A A A A A
  TC 1 AI -1: A A A A A A A A
  TC 1 AI  0: A D D D D A A A
  TC 1 AI  1: E E E E E E E F
  TC 1 AI  2: E F F F F F F F
  TC 2 AI -1: G G G G G G G G
  TC 2 AI  0: G D D D D G G G
  TC 2 AI  1: H H H H H H H H
  TC 2 AI  2: G G G G G G G G
  TC 3 AI -1: A A A A A A A A
  TC 3 AI  0: A D D D D A A A
  TC 3 AI  1: A A A A A A A A
  TC 3 AI  2: A A A A A A A A
NFCE_OFFLINE
  TC 0 AI -1: A A A A A A A A
  TC 0 AI  0: A B B B B A A A
  TC 0 AI  1: A A A A A A A A
  TC 0 AI  2: A A A A A A A A
  TC 1 AI -1: A A A A A A A A
  TC 1 AI  0: A D D D D A A A
  TC 1 AI  1: I I I I I I I I
  TC 1 AI  2: I I I I I I I I
  TC 2 AI -1: G G G G G G G G
  TC 2 AI  0: G D D D D G G G
  TC 2 AI  1: G G G G G G G G
  TC 2 AI  2: G G G G G G G G
  TC 3 AI -1: A A A A A A A A
  TC 3 AI  0: A D D D D A A A
  TC 3 AI  1: A A A A A A A A
  TC 3 AI  2: A A A A A A A A
NFCE_CONTINGENCIA
  TC 0 AI -1: J J J J J J J J
  TC 0 AI  0: J J J J J J J J
  TC 0 AI  1: J J J J J J J J
  TC 0 AI  2: J J J J J J J J
  TC 1 AI -1: J J J J J J J J
  TC 1 AI  0: J J J J J J J J
  TC 1 AI  1: J J J J J J J J
  TC 1 AI  2: J J J J J J J J
  TC 2 AI -1: J J J J J J J J
  TC 2 AI  0: J J J J J J J J
  TC 2 AI  1: J J J J J J J J
  TC 2 AI  2: J J J J J J J J
  TC 3 AI -1: J J J J J J J J
  TC 3 AI  0: J J J J J J J J
  TC 3 AI  1: J J J J J J J J
  TC 3 AI  2: J J J J J J J J
NFSE
  TC 0 AI -1: K K K K K K K K
  TC 0 AI  0: K K K K K K K K
  TC 0 AI  1: K K K K K K K K
  TC 0 AI  2: K K K K K K K K
  TC 1 AI -1: K K K K K K K K
  TC 1 AI  0: K K K K K K K K
  TC 1 AI  1: K K K K K K K K
  TC 1 AI  2: K K K K K K K K
  TC 2 AI -1: K K K K K K K K
  TC 2 AI  0: K K K K K K K K
  TC 2 AI  1: K K K K K K K K
  TC 2 AI  2: K K K K K K K K
  TC 3 AI -1: K K K K K K K K
  TC 3 AI  0: K K K K K K K K
  TC 3 AI  1: K K K K K K K K
  TC 3 AI  2: K K K K K K K K
DE_ENVIOPY
  TC 0 AI -1: A A A A A A A A
  TC 0 AI  0: A B B B B A A A
  TC 0 AI  1: A A A A A A A A
  TC 0 AI  2: A A A A A A A A
  TC 1 AI -1: L M M M M M M M
  TC 1 AI  0: L D D D D M M M
  TC 1 AI  1: L L L L L M M M
  TC 1 AI  2: L M M M M M M M
  TC 2 AI -1: A A A A A A A A
  TC 2 AI  0: A D D D D A A A
  TC 2 AI  1: A A A A A A A A
  TC 2 AI  2: A A A A A A A A
  TC 3 AI -1: A A A A A A A A
  TC 3 AI  0: A D D D D A A A
  TC 3 AI  1: A A A A A A A A
  TC 3 AI  2: A A A A A A A A
NFE
  TC 0 AI -1: A A A A A A A A
  TC 0 AI  0: A A A A A A A A
  TC 0 AI  1: A A A A A A A A
  TC 0 AI  2: A A A A A A A A
  TC 1 AI -1: A A A A A A A A
  TC 1 AI  0: A A A A A A A A
  TC 1 AI  1: A A A A A A A A
  TC 1 AI  2: A A A A A A A A
  TC 2 AI -1: A A A A A A A A
  TC 2 AI  0: A A A A A A A A
  TC 2 AI  1: A A A A A A A A
  TC 2 AI  2: A A A A A A A A
  TC 3 AI -1: A A A A A A A A
  TC 3 AI  0: A A A A A A A A
  TC 3 AI  1: A A A A A A A A
  TC 3 AI  2: A A A A A A A A
)";

}  // namespace

// Covers 7 kinds x 4 contingency types x 4 increment settings x 8 codes, 896 sends in one body,
// because the letters accumulate over the whole run.
TEST_F(PoliticaContingencia, CadaCombinacaoDecideComoHoje) {
    const struct {
        const char* nome;
        uint32_t tipo;
    } tipos[] = {
        {"NFCE", DOC_NFCE},
        {"NFCE_CANCELAMENTO", DOC_NFCE_CANCELAMENTO},
        {"NFCE_OFFLINE", DOC_NFCE_OFFLINE},
        {"NFCE_CONTINGENCIA", DOC_NFCE_CONTINGENCIA},
        {"NFSE", DOC_NFSE},
        {"DE_ENVIOPY", DOC_DE_ENVIOPY},
        {"NFE", DOC_NFE},
    };
    // The order of these lists and of the kinds fixes both the rows of the grid and the order in
    // which letters are given out. Reordering or inserting a value changes the expected strings.
    const char* const contingencias[] = {"0", "1", "2", "3"};
    const char* const incrementos[] = {"-1", "0", "1", "2"};
    // No code; the codes that open the window; those that renumber without
    // opening it; any other.
    const int codigos[] = {0, 999, 108, 109, 100, 111, 201, 464};

    std::map<std::string, char> legenda;
    std::string grade, textoLegenda;
    for (const auto& t : tipos) {
        grade += std::string(t.nome) + "\n";
        for (const char* tc : contingencias) {
            for (const char* ai : incrementos) {
                // Pads one-character values with a space so that they line up with "-1", giving
                // "AI -1:" and "AI  0:".
                grade += std::string("  TC ") + tc + " AI " + (ai[0] == '-' ? "" : " ") + ai + ":";
                for (int codigo : codigos) {
                    reinicia();
                    define("TIPO_CONTINGENCIA", tc);
                    define("AUTO_INCREMENTA", ai);
                    const bool py = t.tipo == DOC_DE_ENVIOPY;
                    DocumentoDuble d(t.tipo, 2, py ? RUC_PY : CNPJ_BR);
                    d.parametros().viaComando = 1;
                    d.defineXML("<NFe><n>" + std::to_string(codigo) + "</n></NFe>");
                    int descartes = 0, sats = 0;
                    // The two callbacks count how often the manager asks for a derived document
                    // and hand back a new double. In outcome H each is called once, giving
                    // "descartes 1" and "sat 1".
                    d.fazCancelamento = [&] {
                        descartes++;
                        DocumentoDuble* x = new DocumentoDuble(DOC_DESCARTA);
                        x->defineXML("<Descarte><n>1</n></Descarte>");
                        return x;
                    };
                    d.fazSAT = [&] {
                        sats++;
                        DocumentoDuble* x = new DocumentoDuble(DOC_CFE_SAT);
                        x->defineXML("<CFe><n>1</n></CFe>");
                        return x;
                    };
                    DocumentoDuble inut(DOC_INUTILIZACAO, 2, RUC_PY), canc(DOC_EVENTO_PY, 2, RUC_PY);
                    inut.defineXML("<Inutiliza><n>1</n></Inutiliza>");
                    canc.defineXML("<Cancela><n>1</n></Cancela>");
                    // Only DOC_DE_ENVIOPY gets the companion documents; for other kinds the
                    // pointers stay as the double sets them.
                    if (py) {
                        d.inutilizacao = &inut;
                        d.cancelamentoPY = &canc;
                    }
                    std::vector<uint32_t> passos;
                    // Installed anew for each combination because it captures that combination's
                    // passos and codigo by reference.
                    gerente.defineFabricaComunicador([&](DocumentoGeral* x) -> GerenteComunica* {
                        passos.push_back(x->tipo());
                        // The type was pushed just above, so a size of 1 means the first pass, the
                        // one that fails to reach the service. Any further pass answers 100, which
                        // is how "itens 100 item" reveals a second send.
                        if (passos.size() == 1) return new PassoRoteirizado(3, codigo, 999);
                        return new PassoRoteirizado(1, 100, 100);
                    });
                    Fila f;
                    f.put(&d);
                    // c is declared after d and f and so is destroyed before them, while the
                    // document its items point to still exists.
                    std::unique_ptr<GerenteComunica> c(gerente.enviaListaDocumentos(&f, true, false, nullptr));
                    std::string r = descreve(c.get(), codigo, passos.size() > 1 ? 100 : codigo);
                    r += "; contingencia";
                    // An empty list leaves the bare word "contingencia". For NFCE with TC 1 and AI
                    // 2, code 0 gives "contingencia 1" (E) and code 999 gives "contingencia 0"
                    // (F).
                    for (int inc : d.incrementos) r += " " + std::to_string(inc);
                    // Read after the send, so a conversion made on the document itself is visible,
                    // as in K where it ends as type 13.
                    r += d.tipo() == t.tipo ? std::string("; mesmo tipo") : "; tipo " + std::to_string(d.tipo());
                    r += "; passos";
                    // Writing the document's own type as words lets different kinds share a
                    // letter: NFCE and NFCE_CANCELAMENTO both reach E.
                    for (uint32_t p : passos) r += p == t.tipo ? std::string(" o documento") : " " + std::to_string(p);
                    r += "; descartes " + std::to_string(descartes) + "; sat " + std::to_string(sats) +
                         "; guardados [" + guardados() + "]; impressos " + std::to_string(impressos) +
                         "; janela " + std::to_string(gerente.controleContingencia()->isContingencia() ? 1 : 0);
                    auto l = legenda.find(r);
                    if (l == legenda.end()) {
                        // The letter comes from the number of outcomes already known: the first
                        // gets 'A' + 0, and the thirteenth 'A' + 12, which is 'M'.
                        const char letra = (char)('A' + legenda.size());
                        l = legenda.emplace(r, letra).first;
                        textoLegenda += std::string(1, letra) + ": " + r + "\n";
                    }
                    grade += std::string(" ") + l->second;
                }
                grade += "\n";
            }
        }
    }
    // Both checks are non-fatal, so a failure shows the legend and the grid together. A new
    // outcome met early shifts every later letter, so read the legend difference before the
    // grid's.
    EXPECT_EQ(textoLegenda, LEGENDA);
    EXPECT_EQ(grade, GRADE);
}
