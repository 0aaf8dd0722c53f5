/*
 * Turns document XML or a bare text layout into a printed receipt, and talks to the configured
 * printers about model, firmware, status, maker and cash drawer. Each imprime* method for a
 * document picks a layout text, most of them also fill a Fila of VirtualVar, and all pass through
 * imprimeLayout, which renders the layout, fills the caller's image buffer and queues the job on
 * one Impressora. The list impressoras owns the printers. The mutex trava serialises rendering,
 * queries and drawer commands, while travaConfig guards just the default name and the logo path.
 * Printing goes on after imprimeLayout returns, so a caller that needs the outcome waits on its
 * TrabalhoImpressao.
 */
#include "printing/imprime_documento.h"

#include <stdlib.h>
#include <string.h>

#include "config/chaves_configuracao.h"
#include "config/configura.h"
#include "config/empresa.h"
#include "config/estado.h"
#include "documents/documento_geral.h"
#include "foundation/ambiente.h"
#include "foundation/arquivos.h"
#include "foundation/buffer_escrita.h"
#include "foundation/espera_externa.h"
#include "foundation/fila.h"
#include "foundation/log.h"
#include "printing/context_layout.h"
#include "printing/impressora.h"
#include "printing/layouts/layouts.h"
#include "printing/sinais_servico.h"
#include "printing/virtual_var.h"
#include "sifen/de.h"

namespace {

bool temTexto(const char* s) { return s && *s; }

Configura* configuracao() { return geral.configuracao; }

// Tells an absent key from one that holds 0. escolha depends on this: a key present with 0
// overrides the company's column, an absent one does not.
bool existe(const char* chave) {
    Configura* c = configuracao();
    return c && c->ParametroExiste(chave);
}

long numero(const char* chave, long padrao) {
    Configura* c = configuracao();
    if (!c || !c->ParametroExiste(chave)) return padrao;
    return c->ParametroValorNum(chave, padrao);
}

// ParametroValorStr hands over a heap string, freed here after the copy. A missing configuration
// or a NULL value gives an empty string, so callers test with empty().
std::string textoChave(const char* chave) {
    Configura* c = configuracao();
    if (!c) return std::string();
    char* v = c->ParametroValorStr(chave);
    std::string r = v ? v : "";
    free(v);
    return r;
}

// Where a DE receipt sends its reader to look the DE up: the consultation
// address of the environment, the one its QR code names, without the "qr?"
// that opens the QR's query. The current company's environment decides, as
// it does for the QR; without one, the environment in force.
std::string enderecoConsultaDE() {
    Configura* c = configuracao();
    if (!c) return std::string();
    Empresa* e = geral.empresa;
    // With no current company, just the value 1 selects environment 1; anything else, including an
    // unset key, becomes 2.
    int ambiente = e ? e->AMBIENTE : (valorChaveNum(c, "AMBIENTE") == 1 ? 1 : 2);
    char* v = valorChaveTexto(c, chaveEnderecoQRCodeDE(ambiente));
    std::string r = v ? v : "";
    free(v);
    static const char QR[] = "qr?";
    const size_t n = sizeof(QR) - 1;
    // The size test comes first because r.size() - n is unsigned and would wrap on a text shorter
    // than three characters. Example: a value ending in "consultas/qr?" is left ending in
    // "consultas/", and one without the suffix is returned as it is.
    if (r.size() >= n && r.compare(r.size() - n, n, QR) == 0) r.erase(r.size() - n);
    return r;
}

// The paper's columns for the NFC-e and DE receipts: the widths the layouts
// know, else 64.
const char* colunasRecibo() {
    // A configured 57 gives "64", as does an unset key. imprimeLayout acts on widths from 32 to
    // 63, so "64" leaves the context's own column count in place.
    switch (numero("COLUNAS_IMPRESSAO", 64)) {
    case 32: return "32";
    case 42: return "42";
    case 48: return "48";
    default: return "64";
    }
}

// Blank-row limit passed on for the fiscal receipts: unset, zero or negative becomes 12, and a
// configured 30 stays 30. imprimeTexto reads another key and falls back to 999 instead.
int limiteDA() {
    long v = numero("LIMITE_ESPACAMENTO_IMPRESSAO_DA", 0);
    return v <= 0 ? 12 : (int)v;
}

// A layout file's whole text (caller frees), NULL when unreadable.
char* leLayout(const char* caminho) {
    if (!temTexto(caminho)) return nullptr;
    char* c = caminho_traduzido(caminho);
    int n = 0;
    char* t = pega_dados_arquivo(c, &n, true);
    free(c);
    return t;
}

// get() takes each variable off the list, so the loop ends with an empty list. After imprimeLayout
// there is normally nothing left to delete, as that call drains the list itself.
void apagaVariaveis(Fila* lista) {
    while (VirtualVar* v = (VirtualVar*)lista->get()) delete v;
}

// The option when given, else the key when it exists, else the company's
// column when a company is current, else 0; "1" only for exactly 1.
const char* escolha(int8_t opcao, bool positivoVale1, const char* chave, const int* coluna) {
    long v;
    if (opcao >= 0) v = (positivoVale1 && opcao > 0) ? 1 : opcao;
    else if (existe(chave)) v = numero(chave, 0);
    else if (coluna) v = *coluna;
    else v = 0;
    return v == 1 ? "1" : "0";
}

}  // namespace

ImprimeDocumento::ImprimeDocumento() : impressoras(new Fila()), logotipo(nullptr) { padrao[0] = 0; }

ImprimeDocumento::~ImprimeDocumento() {
    limpaImpressoras();
    delete impressoras;
    free(logotipo);
}

// Reads the global configuration, not its argument. IMPRESSORA_CANAL wins over
// IMPRESORA_CONFIGURACION, and the printer it describes is registered as "PADRAO" and made the
// default. IMPRESSORA_PADRAO is applied afterwards so that it can override that default name; the
// name is cut to the size of padrao if longer.
int ImprimeDocumento::configura(Configura*) {
    const char* chave = existe("IMPRESSORA_CANAL") ? "IMPRESSORA_CANAL"
                        : existe("IMPRESORA_CONFIGURACION") ? "IMPRESORA_CONFIGURACION"
                                                              : nullptr;
    if (chave) {
        std::string canal = textoChave(chave);
        adicionaImpressora("PADRAO", canal.c_str());
        std::lock_guard<std::mutex> l(travaConfig);
        snprintf(padrao, sizeof padrao, "%s", "PADRAO");
    }
    if (existe("IMPRESSORA_PADRAO")) {
        std::string nome = textoChave("IMPRESSORA_PADRAO");
        std::lock_guard<std::mutex> l(travaConfig);
        snprintf(padrao, sizeof padrao, "%s", nome.c_str());
    }
    if (existe("LOGOTIPO")) {
        std::string logo = textoChave("LOGOTIPO");
        // imprimeLayout reads logotipo under this same lock, so the old string cannot be freed
        // while it is being passed to a layout.
        std::lock_guard<std::mutex> l(travaConfig);
        free(logotipo);
        logotipo = strdup(logo.c_str());
    }
    return 0;
}

// A known name reconfigures the existing object instead of adding a second one, so pointers
// already held, such as the one in a TrabalhoImpressao, stay valid. The result is 0 in every case,
// also for an empty name, which adds nothing.
int ImprimeDocumento::adicionaImpressora(const char* nome, const char* config) {
    if (!temTexto(nome)) return 0;
    Impressora* p = nullptr;
    for (int i = 0; i < impressoras->length() && !p; i++) {
        Impressora* q = (Impressora*)impressoras->peek(i);
        if (q && strcmp(q->nome(), nome) == 0) p = q;
    }
    if (!p) {
        p = new Impressora(nome);
        impressoras->put(p);
    }
    p->configura(config);
    return 0;
}

// Returns a copy made under the lock, so the caller can go on using the name while configura
// rewrites padrao.
std::string ImprimeDocumento::nomePadrao() {
    std::lock_guard<std::mutex> l(travaConfig);
    return padrao;
}

// An empty name means the default printer. A name that is given but unknown yields NULL and does
// not fall back to the default; callers wanting that must ask again with NULL, as
// caminhoLayoutImpressora does. The match is exact, including case, and the list keeps ownership
// of the result.
Impressora* ImprimeDocumento::buscaImpressora(const char* nome) {
    std::string procura = temTexto(nome) ? std::string(nome) : nomePadrao();
    Logger.loga(Log::APP, Log::INFO, 3, "ImprimeDocumento::buscaImpressora - nome : %s", procura.c_str());
    if (!procura.empty()) {
        for (int i = 0; i < impressoras->length(); i++) {
            Impressora* p = (Impressora*)impressoras->peek(i);
            if (p && procura == p->nome()) return p;
        }
    }
    Logger.loga(Log::APP, Log::INFO, 2, "ImprimeDocumento::buscaImpressora - nao encontrada");
    return nullptr;
}

// Deletes the printers themselves, so any Impressora pointer obtained earlier, including one
// inside a TrabalhoImpressao, must not be used after this.
void ImprimeDocumento::limpaImpressoras() {
    while (Impressora* p = (Impressora*)impressoras->get()) delete p;
    std::lock_guard<std::mutex> l(travaConfig);
    padrao[0] = 0;
}

int ImprimeDocumento::quantidadeImpressoras() { return impressoras->length(); }

int TrabalhoImpressao::aguarda() const {
    // Without a printer there is nothing to wait for and the job counts as printed. A caller that
    // must know whether a printer took the job has to test impressora first, as imprimeTexto does.
    if (!impressora) return TRABALHO_IMPRESSO;
    // A printer that is away holds up this call, not the other sales.
    EsperaForaDaTrava espera;
    return impressora->aguardaResultado(numero);
}

// Renders one layout and queues it. The return value is 0 whatever happens: the image is reported
// through saida and the queued job through trabalho. The variables are taken out of the caller's
// list, and trava is released on return, so waiting for the job does not hold it.
int ImprimeDocumento::imprimeLayout(const char* xml, const char* nomeImpressora, const char* layout, Fila* variaveis,
                                    BufferEscrita* saida, int limite, TrabalhoImpressao* trabalho) {
    // Reset before anything else, so a reused structure cannot still point to an earlier job when
    // nothing is queued this time.
    if (trabalho) *trabalho = TrabalhoImpressao();
    Logger.loga(Log::APP, Log::INFO, 2, "ImprimeDocumento::imprimeLayout - inicio");
    Logger.loga(Log::APP, Log::INFO, 3, "ImprimeDocumento::imprimeLayout - WAIT_MTX");
    std::lock_guard<TravaComPrazo> l(trava);
    ContextLayout* c = new ContextLayout();
    if (variaveis) {
        // addVar returning false leaves the variable with this loop, which has already removed it
        // from the list and so must delete it.
        while (VirtualVar* v = (VirtualVar*)variaveis->get())
            if (!c->addVar(v)) delete v;
    }
    {
        // The inner block ends this lock before buscaImpressora is called below. That call takes
        // travaConfig again through nomePadrao, and a std::mutex locked twice by one thread would
        // hang.
        std::lock_guard<std::mutex> t(travaConfig);
        if (logotipo) c->configuraLogotipo(logotipo);
    }
    // A receipt laid out for narrower paper wraps at its width.
    if (VirtualVar* v = c->getVar("colunas")) {
        char* s = v->get(nullptr);
        int k = s ? atoi(s) : 0;
        free(s);
        // "42" sets 42 columns; "64", a missing text or a non-numeric one leaves the context's own
        // value.
        if (k >= 32 && k < 64) c->colunas = (uint64_t)k;
    }
    c->inicia(layout ? layout : "", xml);

    // Only type 1 goes to a printer. Types 0 and 2 still render the image into saida, and when the
    // variable is absent the receipt is printed.
    bool imprime = true;
    if (VirtualVar* v = c->getVar("impressaoReciboTipo")) {
        char* s = v->get(nullptr);
        imprime = s && atoi(s) == 1;
        free(s);
    }
    Impressora* candidata = nullptr;
    bool nenhuma = false;
    if (imprime) {
        // The choice starts from the default printer, or the first in the list when there is no
        // default. With printers A and B and B as default, an empty name gives B, "A" gives A, an
        // unknown "C" stays with B, and "NONE" gives no printer.
        candidata = buscaImpressora(nullptr);
        for (int i = 0; i < impressoras->length(); i++) {
            Impressora* p = (Impressora*)impressoras->peek(i);
            if (!p) continue;
            if (!candidata) candidata = p;
            if (!temTexto(nomeImpressora)) break;
            if (strcmp(nomeImpressora, "NONE") == 0) {
                nenhuma = true;
                break;
            }
            if (strcmp(p->nome(), nomeImpressora) == 0) {
                candidata = p;
                break;
            }
        }
        // candidata already holds the default or first printer when "NONE" is met, so it has to be
        // cleared explicitly.
        if (nenhuma) candidata = nullptr;
    }

    // The image is rendered for the caller's buffer and for every queued
    // job, so a raster printer never gets an empty job when no buffer was
    // given; the printer's stretches only when a printer will take the job.
    unsigned long n = 0;
    unsigned char* escpos = c->saidaEscPos(&n);
    // Cleared even when nothing gets rendered, so the caller does not take a previous receipt's
    // image for this one.
    if (saida) saida->Limpa();
    if ((saida || candidata) && escpos && n > 0) {
        c->geraBitmap(limite);
        if (candidata) c->geraBitmapsComandos(limite);
        // A missing image is logged but does not stop the job: the context is still sent to the
        // printer below, and saida stays empty.
        if (c->getTamanhoBmpImage() < 1) {
            Logger.loga(Log::APP, Log::ERRO, 2, "ImprimeDocumento::imprimeLayout - clayout->getTamanhoBmpImage < 1");
        } else if (saida) {
            saida->Insere(c->getBufferBitmap(), c->getTamanhoBmpImage());
            char* debug = caminho_traduzido("$BASEDIR/debug/imagem_conversao.bmp");
            // A debug copy, rewritten by the next receipt.
            grava_copia_depuracao(debug, saida->Str(), (int)saida->Tamanho());
            free(debug);
        }
    }

    if (candidata && candidata->ativo()) {
        // The context belongs to the printer from here on, whatever number comes back, so c is set
        // to NULL and the delete below does nothing. With a number of 0, trabalho keeps no
        // printer, which imprimeTexto reports as not printed.
        uint64_t numero = candidata->enviaNumerado(c);
        c = nullptr;
        if (trabalho && numero) {
            trabalho->impressora = candidata;
            trabalho->numero = numero;
        }
    }
    delete c;
    Logger.loga(Log::APP, Log::INFO, 3,
                nenhuma ? "ImprimeDocumento::imprimeLayout - RELEASE_MTX 2" : "ImprimeDocumento::imprimeLayout - RELEASE_MTX");
    return 0;
}

// A text variable, whatever it holds: messages and free texts come from the
// host or a port client, so their tags and control bytes print as text (the
// layout places a value with its control bytes blanked) and never reach the
// printer as commands. Only the shop's layout sends commands.
void ImprimeDocumento::montaListaVariaveis(Fila* lista, const char* nome, const char* texto) {
    VirtualVar* v = new VirtualVar(nome);
    v->set(texto ? texto : "");
    lista->put(v);
}

// Translates the caller's options into layout variables. With p NULL nothing is added, not even
// impressaoReciboTipo, and imprimeLayout then treats the receipt as one to print.
void ImprimeDocumento::montaListaVariaveis(Fila* lista, ParametrosDocumento* p) {
    if (!p) return;
    Empresa* e = geral.empresa;
    if (p->mensagemPromocional) montaListaVariaveis(lista, "msgPromocional", p->mensagemPromocional);
    montaListaVariaveis(lista, "layoutImpressaoDanfeNfce",
                        escolha(p->layoutImpressaoDanfeNfce, false, "LAYOUT_IMPRESSAO_DANFENFCE",
                                e ? &e->NFCE_FORMATODANFE : nullptr));
    montaListaVariaveis(lista, "imprimeAcrescDescItens",
                        escolha(p->imprimeAcrescDescItens, false, "IMPRIME_ACRESC_DESC_ITENS",
                                e ? &e->NFCE_IMPACRESCDESCITENS : nullptr));
    montaListaVariaveis(lista, "layoutImpressaoPosQrcode",
                        escolha(p->layoutImpressaoPosQrcode, false, "LAYOUT_IMPRESSAO_POS_QRCODE", nullptr));
    montaListaVariaveis(lista, "imprimeCPFDestMascarado",
                        escolha(p->imprimeCPFDestMascarado, true, "IMPRIME_CPF_DEST_MASCARADO",
                                e ? &e->NFCE_IMPCPFDESTMASC : nullptr));
    montaListaVariaveis(lista, "naoImprimeEnderecoDest",
                        escolha(p->naoImprimeEnderecoDest, true, "NAO_IMPRIME_ENDERECO_DEST",
                                e ? &e->NFCE_NAOIMPENDERDEST : nullptr));
    const char* corte = p->modoCortePapel;
    // Both "full" and "total" select the full cut; any other text, or none, selects the half cut.
    bool total = corte && (strcmp(corte, "full") == 0 || strcmp(corte, "total") == 0);
    montaListaVariaveis(lista, "modoCorte", total ? "full" : "half");
    for (int i = 0; i < 5; i++) {
        // Numbers follow the position, not the count: with just the first and third texts given,
        // the variables are documentoTexto1 and documentoTexto3.
        if (!p->documentoTexto[i]) continue;
        char nome[32];
        snprintf(nome, sizeof nome, "documentoTexto%d", i + 1);
        montaListaVariaveis(lista, nome, p->documentoTexto[i]);
    }
    // Just "1" lets imprimeLayout use a printer; a value other than 1 or 2 is reduced to "0".
    montaListaVariaveis(lista, "impressaoReciboTipo",
                        p->impressaoRecibo == 1 ? "1" : p->impressaoRecibo == 2 ? "2" : "0");
}

// Unlike the other document methods, this one does not require a registered printer, so the image
// can be produced for saida alone. It returns 0 for an empty xml and 1 otherwise, which does not
// say that paper came out.
int ImprimeDocumento::imprimeNFCe(char* xml, char* nomeImpressora, char*, char* msgVia, ParametrosDocumento* p,
                                  BufferEscrita* saida, TrabalhoImpressao* trabalho) {
    Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::imprimeNFCe - Impressoras definidas para uso=[%d]",
                quantidadeImpressoras());
    if (xml) Logger.loga(Log::APP, Log::INFO, 2, "GerenteDocumentos::imprimeNFCe - Bytes presentes no xml=[%d]",
                         (int)strlen(xml));
    if (!temTexto(xml)) return 0;
    char* arquivo = leLayout("$BASEDIR/layoutNFCe.txt");
    // The shop's own file comes first, then the built-in 57-column layout when its key is
    // positive, then the 64-column one.
    const char* layout = arquivo ? arquivo : numero("COLUNAS_IMPRESSAO_57", 0) > 0 ? lNFCe_57col : lNFCe_64col;
    Fila vars;
    if (msgVia) montaListaVariaveis(&vars, "msgVia", msgVia);
    // The establishment's copy does not open the drawer, so a sale printed in two copies does not
    // open it again. For other copies CONTROLE_GAVETA decides, and an unset key counts as 1.
    const char* gaveta = (msgVia && strcmp(msgVia, "Via estabelecimento") == 0) ? "0"
                         : numero("CONTROLE_GAVETA", 1) == 1                    ? "1"
                                                                                 : "0";
    montaListaVariaveis(&vars, "abrirGaveta", gaveta);
    // Comparing pointers tells whether the built-in 64-column layout was chosen. A layout file or
    // the 57-column layout gets no "colunas" variable from here.
    if (layout == lNFCe_64col) montaListaVariaveis(&vars, "colunas", colunasRecibo());
    montaListaVariaveis(&vars, p);
    imprimeLayout(xml, nomeImpressora, layout, &vars, saida, limiteDA(), trabalho);
    // layout may point to this same block, so it can be freed only after imprimeLayout has
    // returned.
    free(arquivo);
    apagaVariaveis(&vars);
    return 1;
}

// Layout path set on the named printer, or on the default one when the name is empty or unknown.
// An empty result means no path was found, and the caller goes on to its file under $BASEDIR.
std::string ImprimeDocumento::caminhoLayoutImpressora(char* nomeImpressora, bool cancelamento) {
    Impressora* p = temTexto(nomeImpressora) ? buscaImpressora(nomeImpressora) : nullptr;
    if (!p) p = buscaImpressora(nullptr);
    if (!p) return std::string();
    return cancelamento ? p->layoutCFeC() : p->layoutCFe();
}

// The layout path comes from the argument, then the printer, then $BASEDIR/layoutCFe.txt. Only one
// path is tried: if that file cannot be read, the built-in lCFe is used. With no printers it
// returns 0 before touching saida.
int ImprimeDocumento::imprimeSAT(char* xml, char* nomeImpressora, char* arquivoLayout, ParametrosDocumento* p,
                                 BufferEscrita* saida, TrabalhoImpressao* trabalho) {
    if (quantidadeImpressoras() == 0) return 0;
    std::string caminho = temTexto(arquivoLayout) ? arquivoLayout : caminhoLayoutImpressora(nomeImpressora, false);
    if (caminho.empty()) caminho = "$BASEDIR/layoutCFe.txt";
    char* arquivo = leLayout(caminho.c_str());
    Fila vars;
    montaListaVariaveis(&vars, p);
    imprimeLayout(xml, nomeImpressora, arquivo ? arquivo : lCFe, &vars, saida, limiteDA(), trabalho);
    free(arquivo);
    apagaVariaveis(&vars);
    return 1;
}

// Follows the same path order as imprimeSAT, with the cancellation layout. No variables are
// passed, so options such as the cut mode or the receipt type are not set from here.
int ImprimeDocumento::imprimeSATcanc(char* xml, char* nomeImpressora, char* arquivoLayout, BufferEscrita* saida,
                                     TrabalhoImpressao* trabalho) {
    if (quantidadeImpressoras() == 0) return 0;
    std::string caminho = temTexto(arquivoLayout) ? arquivoLayout : caminhoLayoutImpressora(nomeImpressora, true);
    if (caminho.empty()) caminho = "$BASEDIR/layoutCFeCanc.txt";
    char* arquivo = leLayout(caminho.c_str());
    imprimeLayout(xml, nomeImpressora, arquivo ? arquivo : lCFeCanc, nullptr, saida, limiteDA(), trabalho);
    free(arquivo);
    return 1;
}

int ImprimeDocumento::imprimeNFSe(char* xml, char* nomeImpressora, char* arquivoLayout, BufferEscrita* saida,
                                  TrabalhoImpressao* trabalho) {
    if (quantidadeImpressoras() == 0 || !temTexto(xml)) return 0;
    // When a file is named but unreadable, the built-in layout takes over directly;
    // $BASEDIR/layoutNFSe.txt is read only when no name was given.
    char* arquivo = leLayout(temTexto(arquivoLayout) ? arquivoLayout : "$BASEDIR/layoutNFSe.txt");
    imprimeLayout(xml, nomeImpressora, arquivo ? arquivo : lNFSe, nullptr, saida, limiteDA(), trabalho);
    free(arquivo);
    return 1;
}

int ImprimeDocumento::imprimeDE(char* xml, char* nomeImpressora, char* arquivoLayout, char* msgVia,
                                char* msgPromocional, BufferEscrita* saida, TrabalhoImpressao* trabalho) {
    if (quantidadeImpressoras() == 0 || !temTexto(xml)) return 0;
    char* arquivo = leLayout(temTexto(arquivoLayout) ? arquivoLayout : "$BASEDIR/layoutDE.txt");
    Fila vars;
    if (msgVia) montaListaVariaveis(&vars, "msgVia", msgVia);
    if (msgPromocional) montaListaVariaveis(&vars, "msgPromocional", msgPromocional);
    std::string consulta = enderecoConsultaDE();
    // With no address configured the variable is left out altogether, not passed empty.
    if (!consulta.empty()) montaListaVariaveis(&vars, "enderecoConsultaDE", consulta.c_str());
    // Sent just for the built-in layout; a layout file gets no width from the configuration. The
    // blank-row limit below is a fixed 999, not the configured one of limiteDA.
    if (!arquivo) montaListaVariaveis(&vars, "colunas", colunasRecibo());
    imprimeLayout(xml, nomeImpressora, arquivo ? arquivo : layoutDE, &vars, saida, 999, trabalho);
    free(arquivo);
    apagaVariaveis(&vars);
    return 1;
}

// Polls the shared count of running print services until it drops to zero or below. It gives up at
// prazo or after ESPERAS_OCIOSA rounds, whichever comes first, and the count is not read again
// after the last pause.
bool ImprimeDocumento::aguardaOciosa(const char* operacao, const char* mensagem, int64_t prazo) {
    for (int i = 0; i < ESPERAS_OCIOSA; i++) {
        if (servicoImpressao.load() <= 0) return true;
        if (prazoVencido(prazo)) return false;
        Logger.loga(Log::APP, Log::INFO, 2, "ImprimeDocumento::%s - %s", operacao, mensagem);
        dormeMS((unsigned long)esperaAtePrazo(prazo, (int)PAUSA_OCIOSA_MS));
    }
    return false;
}

// Prints a layout with no document behind it and waits for the result. The idle wait happens
// without trava, which imprimeLayout takes itself. saida may hold an image even when 0 is
// returned, for instance when no printer took the job.
int ImprimeDocumento::imprimeTexto(char* nomeImpressora, const char* layout, BufferEscrita* saida) {
    Logger.loga(Log::APP, Log::INFO, 2, "ImprimeDocumento::imprimeTexto - início");
    int r = 0;
    if (aguardaOciosa("imprimeTexto", "aguardando finalizar outro serviço")) {
        long limite = numero("LIMITE_ESPACAMENTO_IMPRESSAO_TEXTO", 0);
        TrabalhoImpressao t;
        imprimeLayout(nullptr, nomeImpressora, layout, nullptr, saida, limite <= 0 ? 999 : (int)limite, &t);
        // Printed only when a printer took the text and all of it reached
        // the paper: the wait is for this job, not for a busy counter that
        // a worker not yet started on it has not raised.
        if (t.impressora) {
            Logger.loga(Log::APP, Log::INFO, 2, "ImprimeDocumento::imprimeTexto - aguardando impressão");
            r = trabalhoConcluido(t.aguarda()) ? 1 : 0;
        }
    }
    Logger.loga(Log::APP, Log::INFO, 2, "ImprimeDocumento::imprimeTexto - fim[%d]", r);
    return r;
}

// Common path of the four queries, with qual choosing the question. NULL means that trava or idle
// printers could not be had in time, while an unknown printer gets a fixed text instead. That text
// is a strdup copy, so it must be freed.
char* ImprimeDocumento::consulta(char* nome, const char* operacao, int qual) {
    // One bound for the whole call: the lock, the wait for idle printers and
    // the printer's own time share it.
    const int64_t prazo = agoraMilissegundos() + LIMITE_CONSULTA_MS;
    Logger.loga(Log::APP, Log::INFO, 3, "ImprimeDocumento::%s - WAIT_MTX", operacao);
    // Built unlocked so that travaAtePrazo can limit the wait by prazo; the destructor then
    // releases the lock on every return path.
    std::unique_lock<TravaComPrazo> l(trava, std::defer_lock);
    if (!travaAtePrazo(l, prazo)) {
        Logger.loga(Log::APP, Log::INFO, 2, "ImprimeDocumento::%s - ocupada", operacao);
        return nullptr;
    }
    // Waiting with trava held keeps imprimeLayout from queueing a new job between the printers
    // becoming idle and the query.
    if (!aguardaOciosa(operacao, "aguardando finalizar outro serviço", prazo)) {
        Logger.loga(Log::APP, Log::INFO, 3, "ImprimeDocumento::%s - RELEASE_MTX 2", operacao);
        return nullptr;
    }
    Impressora* p = buscaImpressora(nome);
    char* r;
    // No such printer: the status query answers with a fixed string of digits and the others with
    // a single space, so callers still receive a text.
    if (!p) r = strdup(qual == 2 ? "01001000" : " ");
    else if (qual == 0) r = p->lerModelo(prazo);
    else if (qual == 1) r = p->lerVersaoFirmwareImpressora(prazo);
    else if (qual == 2) r = p->lerStatusImpressora(prazo);
    else r = p->lerFabricante(prazo);
    Logger.loga(Log::APP, Log::INFO, 3, "ImprimeDocumento::%s - RELEASE_MTX", operacao);
    return r;
}

// In these four wrappers the operation name serves the log lines only; the number is what selects
// the query.
char* ImprimeDocumento::obtemModeloImpressora(char* nome) { return consulta(nome, "obtemModeloImpressora", 0); }
char* ImprimeDocumento::obtemVersaoFirmwareImpressora(char* nome) {
    return consulta(nome, "obtemVersaoFirmwareImpressora", 1);
}
char* ImprimeDocumento::obtemStatusImpressora(char* nome) { return consulta(nome, "obtemStatusImpressora", 2); }
char* ImprimeDocumento::obtemNomeFabricanteImpressora(char* nome) {
    return consulta(nome, "obtemNomeFabricanteImpressora", 3);
}

// Returns 0 when the lock or idle printers were not obtained in time, -1 when the printer is not
// found, and otherwise the printer's own result. One deadline covers the lock, the idle wait and
// the command.
int ImprimeDocumento::abrirGaveta(char* nome, int pino, int tempoLigado, int tempoDesligado) {
    const int64_t prazo = agoraMilissegundos() + LIMITE_CONSULTA_MS;
    Logger.loga(Log::APP, Log::INFO, 3, "ImprimeDocumento::abrirGaveta - WAIT_MTX");
    std::unique_lock<TravaComPrazo> l(trava, std::defer_lock);
    if (!travaAtePrazo(l, prazo)) {
        Logger.loga(Log::APP, Log::INFO, 2, "ImprimeDocumento::abrirGaveta - ocupada");
        return 0;
    }
    if (!aguardaOciosa("abrirGaveta", "aguardando finalizar outro serviço", prazo)) {
        Logger.loga(Log::APP, Log::INFO, 3, "ImprimeDocumento::abrirGaveta - RELEASE_MTX 2");
        return 0;
    }
    Impressora* p = buscaImpressora(nome);
    int r = p ? p->abrirGaveta(pino, tempoLigado, tempoDesligado, prazo) : -1;
    Logger.loga(Log::APP, Log::INFO, 3, "ImprimeDocumento::abrirGaveta - RELEASE_MTX");
    return r;
}
