// The print manager: variables per entry point, layout choice, printer
// choice, receipt kind 2 and "NONE", the idle wait, the queries and the
// drawer, over the scripted printer.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>

#include "config/empresa.h"
#include "config/estado.h"
#include "foundation/buffer_escrita.h"
#include "foundation/fila.h"
#include "impressora_simulada.h"
#include "documents/documento_geral.h"
#include "printing/context_layout.h"
#include "printing/imprime_documento.h"
#include "printing/impressora.h"
#include "printing/virtual_var.h"
#include "service/gerenciamento.h"
#include "service/gerente_documentos.h"
#include "suporte_impressora.h"

using standin::ImpressoraSimulada;

namespace {

std::string textoDe(char* p) {
    std::string s = p ? p : "<NULL>";
    free(p);
    return s;
}

std::string valor(ContextLayout* c, const char* nome) {
    VirtualVar* v = c ? c->getVar(nome) : nullptr;
    if (!v) return "<ausente>";
    char* s = v->get(nullptr);
    std::string r = s ? std::string(s, v->getSizeData()) : "<NULL>";
    free(s);
    return r;
}

std::map<std::string, std::string> variaveis(Fila* lista) {
    std::map<std::string, std::string> r;
    while (VirtualVar* v = (VirtualVar*)lista->get()) {
        char* s = v->get(nullptr);
        r[v->nome()] = std::string(s ? s : "", v->getSizeData());
        free(s);
        delete v;
    }
    return r;
}

const char XML_MINIMO[] = "<NFe><infNFe Id=\"NFe1\"><ide><nNF>1</nNF></ide></infNFe></NFe>";

class ImprimeDocumentoTeste : public TesteImpressora {
protected:
    void SetUp() override {
        TesteImpressora::SetUp();
        gerenciamentoIniciado.store(0);   // queued layouts stay in the queue
        servicoImpressao.store(0);
    }
    void TearDown() override {
        geral.empresa = nullptr;
        servicoImpressao.store(0);
        gerenciamentoIniciado.store(0);
        TesteImpressora::TearDown();
    }
    void define(const char* chave, const char* v) { geral.config.GravaParametro(chave, v); }
    // The layout the printer "PADRAO" has waiting, taken out of its queue.
    ContextLayout* tomaFila(ImprimeDocumento& m, const char* nome = "PADRAO") {
        Impressora* p = m.buscaImpressora(nome);
        return p ? p->proximoLayoutFila() : nullptr;
    }
    std::string saida(ContextLayout* c) {
        unsigned long n = 0;
        unsigned char* b = c ? c->saidaEscPos(&n) : nullptr;
        return b ? std::string((const char*)b, n) : std::string();
    }
    char via[32] = "Via estabelecimento";
    char xml[sizeof XML_MINIMO] = {0};
};

// Options over keys over the company's columns, "1" only for exactly 1.
TEST_F(ImprimeDocumentoTeste, VariaveisDoDocumento) {
    struct Caso {
        const char* nome;
        int8_t opcao;
        const char* chave;    // key value, NULL: absent
        int coluna;           // company column, -1: no current company
        const char* esperado;
    };
    const Caso casos[] = {
        {"layoutImpressaoDanfeNfce", 0, "1", 1, "0"},   // the option wins
        {"layoutImpressaoDanfeNfce", 3, nullptr, -1, "0"},
        {"layoutImpressaoDanfeNfce", -1, nullptr, -1, "0"},
        {"layoutImpressaoDanfeNfce", -1, "1", 0, "1"},   // the key before the company
        {"layoutImpressaoDanfeNfce", -1, "2", -1, "0"},
        {"layoutImpressaoDanfeNfce", -1, nullptr, 1, "1"},   // then the company
        {"imprimeAcrescDescItens", -1, nullptr, 1, "1"},
        {"imprimeAcrescDescItens", 1, "0", 0, "1"},
        {"layoutImpressaoPosQrcode", -1, nullptr, 1, "0"},   // no company column
        {"layoutImpressaoPosQrcode", -1, "1", -1, "1"},
        {"imprimeCPFDestMascarado", 3, nullptr, -1, "1"},   // above 0 counts as 1
        {"imprimeCPFDestMascarado", 0, "1", 1, "0"},
        {"imprimeCPFDestMascarado", -1, nullptr, 1, "1"},
        {"naoImprimeEnderecoDest", 7, nullptr, -1, "1"},
        {"naoImprimeEnderecoDest", -1, "5", 1, "0"},
    };
    const std::map<std::string, const char*> chaves = {
        {"layoutImpressaoDanfeNfce", "LAYOUT_IMPRESSAO_DANFENFCE"},
        {"imprimeAcrescDescItens", "IMPRIME_ACRESC_DESC_ITENS"},
        {"layoutImpressaoPosQrcode", "LAYOUT_IMPRESSAO_POS_QRCODE"},
        {"imprimeCPFDestMascarado", "IMPRIME_CPF_DEST_MASCARADO"},
        {"naoImprimeEnderecoDest", "NAO_IMPRIME_ENDERECO_DEST"},
    };
    ImprimeDocumento m;
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(c.nome) + " opcao " + std::to_string(c.opcao));
        const char* chave = chaves.at(c.nome);
        define(chave, c.chave ? c.chave : "NULL");
        Empresa e;
        e.NFCE_FORMATODANFE = e.NFCE_IMPACRESCDESCITENS = e.NFCE_IMPCPFDESTMASC = e.NFCE_NAOIMPENDERDEST = c.coluna;
        geral.empresa = c.coluna >= 0 ? &e : nullptr;
        ParametrosDocumento p;
        int8_t* campo = strcmp(c.nome, "layoutImpressaoDanfeNfce") == 0   ? &p.layoutImpressaoDanfeNfce
                        : strcmp(c.nome, "imprimeAcrescDescItens") == 0   ? &p.imprimeAcrescDescItens
                        : strcmp(c.nome, "layoutImpressaoPosQrcode") == 0 ? &p.layoutImpressaoPosQrcode
                        : strcmp(c.nome, "imprimeCPFDestMascarado") == 0  ? &p.imprimeCPFDestMascarado
                                                                           : &p.naoImprimeEnderecoDest;
        *campo = c.opcao;
        Fila lista;
        m.montaListaVariaveis(&lista, &p);
        geral.empresa = nullptr;
        define(chave, "NULL");
        EXPECT_EQ(variaveis(&lista)[c.nome], c.esperado);
    }
}

TEST_F(ImprimeDocumentoTeste, CorteTextosETipoDeRecibo) {
    ImprimeDocumento m;
    struct Caso {
        const char* corte;
        uint32_t tipo;
        const char* modo;
        const char* recibo;
    };
    for (const Caso& c : {Caso{"total", 1, "full", "1"}, Caso{"full", 2, "full", "2"}, Caso{"FULL", 0, "half", "0"},
                          Caso{nullptr, 5, "half", "0"}}) {
        ParametrosDocumento p;
        free(p.modoCortePapel);
        p.modoCortePapel = c.corte ? strdup(c.corte) : nullptr;
        p.impressaoRecibo = c.tipo;
        p.documentoTexto[0] = strdup("simples");
        p.documentoTexto[1] = strdup("</fontbold>X");
        Fila lista;
        m.montaListaVariaveis(&lista, &p);
        std::map<std::string, std::string> v = variaveis(&lista);
        EXPECT_EQ(v["modoCorte"], c.modo);
        EXPECT_EQ(v["impressaoReciboTipo"], c.recibo);
        EXPECT_EQ(v["documentoTexto1"], "simples");
        // A text from outside stays text: its tags are never run.
        EXPECT_EQ(v["documentoTexto2"], "</fontbold>X");
        EXPECT_EQ(v.count("documentoTexto3"), 0u);
        EXPECT_EQ(v.count("msgPromocional"), 0u);
        free(p.modoCortePapel);
        free(p.documentoTexto[0]);
        free(p.documentoTexto[1]);
    }
}

// The NFC-e copy variables and the drawer flag.
TEST_F(ImprimeDocumentoTeste, GavetaEViaDaNFCe) {
    strcpy(xml, XML_MINIMO);
    struct Caso {
        const char* via;
        const char* controle;   // NULL: absent
        const char* gaveta;
    };
    ImprimeDocumento m;
    define("IMPRESSORA_CANAL", "BITMAP");
    m.configura(nullptr);
    for (const Caso& c : {Caso{"Via estabelecimento", "1", "0"}, Caso{nullptr, nullptr, "1"},
                          Caso{"Via consumidor", "2", "0"}, Caso{"Via consumidor", "1", "1"}}) {
        define("CONTROLE_GAVETA", c.controle ? c.controle : "NULL");
        ParametrosDocumento p;
        p.impressaoRecibo = 1;
        EXPECT_EQ(m.imprimeNFCe(xml, nullptr, nullptr, (char*)c.via, &p, nullptr), 1);
        ContextLayout* l = tomaFila(m);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(valor(l, "abrirGaveta"), c.gaveta);
        EXPECT_EQ(valor(l, "msgVia"), c.via ? c.via : "<ausente>");
        delete l;
    }
    EXPECT_EQ(m.imprimeNFCe(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    char vazio[] = "";
    EXPECT_EQ(m.imprimeNFCe(vazio, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

// The DE receipt names the consultation address of the environment its QR
// code names: test in homologation, production only in production.
TEST_F(ImprimeDocumentoTeste, DEComEnderecoDeConsultaDoAmbiente) {
    const std::string teste = "https://ekuatia.set.gov.py/consultas-test/",
                      producao = "https://ekuatia.set.gov.py/consultas/";
    struct Caso {
        int empresa;              // the current company's environment; 0 none
        const char* ambiente;     // AMBIENTE; NULL absent
        const char* urlProducao;  // URL_QRCODE_DE_PRODUCAO; NULL absent
        std::string esperado;
    };
    const Caso casos[] = {
        {2, "1", nullptr, teste},
        {1, "2", nullptr, producao},
        {7, nullptr, nullptr, producao},   // as the QR code: anything but 2 is production
        {0, nullptr, nullptr, teste},
        {0, "2", nullptr, teste},
        {0, "1", nullptr, producao},
        {1, nullptr, "https://consulta.invalid/py/qr?", "https://consulta.invalid/py/"},
        {1, nullptr, "https://consulta.invalid/py", "https://consulta.invalid/py"},
    };
    const char de[] = "<rDE><DE Id=\"01234567890123456789012345678901234567890123\"></DE></rDE>";
    ImprimeDocumento m;
    define("IMPRESSORA_CANAL", "BITMAP");
    m.configura(nullptr);
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::to_string(c.empresa) + " " + (c.ambiente ? c.ambiente : "-") + " " +
                     (c.urlProducao ? c.urlProducao : "-"));
        define("AMBIENTE", c.ambiente ? c.ambiente : "NULL");
        define("URL_QRCODE_DE_PRODUCAO", c.urlProducao ? c.urlProducao : "NULL");
        Empresa e;
        e.AMBIENTE = c.empresa;
        geral.empresa = c.empresa ? &e : nullptr;
        char texto[sizeof de];
        strcpy(texto, de);
        EXPECT_EQ(m.imprimeDE(texto, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
        geral.empresa = nullptr;
        ContextLayout* l = tomaFila(m);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(valor(l, "enderecoConsultaDE"), c.esperado);
        std::string impresso = saida(l);
        EXPECT_NE(impresso.find(c.esperado + "\n"), std::string::npos) << impresso;
        for (const std::string& outro : {teste, producao}) {
            if (outro == c.esperado) continue;
            EXPECT_EQ(impresso.find(outro), std::string::npos) << impresso;
        }
        delete l;
    }
    define("AMBIENTE", "NULL");
    define("URL_QRCODE_DE_PRODUCAO", "NULL");
}

// A layout file wins over the built-in, for each entry point.
TEST_F(ImprimeDocumentoTeste, ArquivoDeLayoutAntesDoEmbutido) {
    strcpy(xml, XML_MINIMO);
    define("IMPRESSORA_CANAL", "BITMAP");
    define("COLUNAS_IMPRESSAO_57", "1");
    ImprimeDocumento m;
    m.configura(nullptr);
    for (const char* arq : {"layoutNFCe.txt", "layoutCFe.txt", "layoutCFeCanc.txt", "layoutNFSe.txt", "layoutDE.txt"})
        escreverArquivo(base + arq, std::string("ARQUIVO ") + arq + "\n");
    ParametrosDocumento p;
    p.impressaoRecibo = 1;
    EXPECT_EQ(m.imprimeNFCe(xml, nullptr, nullptr, nullptr, &p, nullptr), 1);
    EXPECT_EQ(m.imprimeSAT(nullptr, nullptr, nullptr, &p, nullptr), 1);   // no XML needed
    EXPECT_EQ(m.imprimeSATcanc(nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(m.imprimeNFSe(xml, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(m.imprimeDE(xml, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    for (const char* arq : {"layoutNFCe.txt", "layoutCFe.txt", "layoutCFeCanc.txt", "layoutNFSe.txt", "layoutDE.txt"}) {
        ContextLayout* l = tomaFila(m);
        ASSERT_NE(l, nullptr) << arq;
        EXPECT_NE(saida(l).find(std::string("ARQUIVO ") + arq), std::string::npos) << arq;
        delete l;
    }
    // A given file, then the built-in when it cannot be read.
    escreverArquivo(raiz + "meu.txt", "PROPRIO\n");
    std::string meu = raiz + "meu.txt", falta = raiz + "falta.txt";
    EXPECT_EQ(m.imprimeSATcanc(nullptr, nullptr, &meu[0], nullptr), 1);
    ContextLayout* l = tomaFila(m);
    EXPECT_NE(saida(l).find("PROPRIO"), std::string::npos);
    delete l;
    unlink((base + "layoutNFSe.txt").c_str());
    EXPECT_EQ(m.imprimeNFSe(xml, nullptr, &falta[0], nullptr), 1);
    l = tomaFila(m);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(saida(l).find("ARQUIVO"), std::string::npos);
    EXPECT_GT(saida(l).size(), 0u);
    delete l;
}

// No printer: NFC-e and text still render (the PDF needs it), nothing else
// does, and the queries answer as a printer that cannot start.
TEST_F(ImprimeDocumentoTeste, SemImpressora) {
    strcpy(xml, XML_MINIMO);
    mkdir((base + "debug").c_str(), 0700);
    ImprimeDocumento m;
    m.configura(nullptr);
    EXPECT_EQ(m.buscaImpressora(nullptr), nullptr);
    BufferEscrita b;
    ParametrosDocumento p;
    p.impressaoRecibo = 1;
    EXPECT_EQ(m.imprimeNFCe(xml, nullptr, nullptr, nullptr, &p, &b), 1);
    EXPECT_GT(b.Tamanho(), 54u);
    EXPECT_EQ(b.Str()[0], 'B');
    struct stat st;
    ASSERT_EQ(stat((base + "debug/imagem_conversao.bmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The next receipt rewrites the same file: a rename over it made ext4
    // write it out at every receipt.
    BufferEscrita b2;
    EXPECT_EQ(m.imprimeNFCe(xml, nullptr, nullptr, nullptr, &p, &b2), 1);
    struct stat st2;
    ASSERT_EQ(stat((base + "debug/imagem_conversao.bmp").c_str(), &st2), 0);
    EXPECT_EQ(st2.st_ino, st.st_ino);
    EXPECT_EQ(std::string(b2.Str(), b2.Tamanho()), lerArquivo(base + "debug/imagem_conversao.bmp"));

    BufferEscrita t;
    char texto[] = "TEXTO LIVRE\n";
    EXPECT_EQ(m.imprimeTexto(nullptr, texto, &t), 0);   // nothing printed
    EXPECT_GT(t.Tamanho(), 54u);

    {
        BufferEscrita x, y;
        EXPECT_EQ(m.imprimeSATcanc(xml, nullptr, nullptr, &x), 0);
        EXPECT_EQ(m.imprimeNFSe(xml, nullptr, nullptr, &y), 0);
        EXPECT_EQ(x.Tamanho() + y.Tamanho(), 0u);
    }
    EXPECT_EQ(m.imprimeSAT(xml, nullptr, nullptr, &p, nullptr), 0);
    EXPECT_EQ(m.imprimeDE(xml, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

    EXPECT_EQ(textoDe(m.obtemModeloImpressora(nullptr)), " ");
    EXPECT_EQ(textoDe(m.obtemVersaoFirmwareImpressora(nullptr)), " ");
    EXPECT_EQ(textoDe(m.obtemNomeFabricanteImpressora(nullptr)), " ");
    EXPECT_EQ(textoDe(m.obtemStatusImpressora(nullptr)), "01001000");
    EXPECT_EQ(m.abrirGaveta(nullptr, 0, 0, 0), -1);
}

// Kind 2 and "NONE": the image is rendered, nothing is queued. A name that
// matches nothing falls back to the default, then to the first printer.
TEST_F(ImprimeDocumentoTeste, EscolhaDaImpressora) {
    strcpy(xml, XML_MINIMO);
    define("IMPRESSORA_CANAL", "BITMAP");
    define("IMPRESSORA_PADRAO", "OUTRA");
    ImprimeDocumento m;
    m.configura(nullptr);
    EXPECT_EQ(m.nomePadrao(), "OUTRA");
    EXPECT_EQ(m.buscaImpressora(nullptr), nullptr);
    Impressora* padrao = m.buscaImpressora("PADRAO");
    ASSERT_NE(padrao, nullptr);

    ParametrosDocumento p;
    p.impressaoRecibo = 2;
    BufferEscrita b;
    EXPECT_EQ(m.imprimeNFCe(xml, nullptr, nullptr, nullptr, &p, &b), 1);
    EXPECT_GT(b.Tamanho(), 54u);
    EXPECT_EQ(padrao->tamanhoFila(), 0);

    p.impressaoRecibo = 1;
    char none[] = "NONE";
    BufferEscrita c;
    EXPECT_EQ(m.imprimeNFCe(xml, none, nullptr, nullptr, &p, &c), 1);
    EXPECT_GT(c.Tamanho(), 54u);
    EXPECT_EQ(padrao->tamanhoFila(), 0);

    // Kind 2 holds back only the sale receipts.
    EXPECT_EQ(m.imprimeNFSe(xml, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(padrao->tamanhoFila(), 1);
    char nada[] = "NAOEXISTE";
    EXPECT_EQ(m.imprimeNFCe(xml, nada, nullptr, nullptr, &p, nullptr), 1);
    EXPECT_EQ(padrao->tamanhoFila(), 2);
    delete padrao->proximoLayoutFila();

    // Without a buffer the bitmap queue is still made for the printer.
    ContextLayout* l = padrao->proximoLayoutFila();
    ASSERT_NE(l, nullptr);
    EXPECT_GT(Fila::length(l->getFilaBitmapsComandos()), 0);
    delete l;
}

// A reconfiguration keeps the one printer and what it learned.
TEST_F(ImprimeDocumentoTeste, ReconfiguracaoMantemImpressora) {
    ImpressoraSimulada s;
    define("IMPRESSORA_CANAL", s.configuracao().c_str());
    ImprimeDocumento m;
    m.configura(nullptr);
    Impressora* p = m.buscaImpressora(nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(textoDe(m.obtemModeloImpressora(nullptr)), "TM-T20");
    m.configura(nullptr);
    EXPECT_EQ(m.buscaImpressora(nullptr), p);
    EXPECT_EQ(m.quantidadeImpressoras(), 1);
    EXPECT_EQ(p->modeloIdentificado(), "_TM-T20");
    define("IMPRESSORA_CANAL", (s.configuracao() + "|TEXTO").c_str());
    m.configura(nullptr);
    EXPECT_EQ(m.buscaImpressora(nullptr), p);
    EXPECT_EQ(p->modeloIdentificado(), "");
}

// Queries, drawer and free text on the scripted printer.
TEST_F(ImprimeDocumentoTeste, ConsultasGavetaETextoNaImpressora) {
    ImpressoraSimulada::Roteiro r;
    r.modelo = "_TM-T20";
    r.firmware = "_1.00";
    ImpressoraSimulada s(ImpressoraSimulada::TCP, r);
    define("IMPRESSORA_CANAL", ("MODELO:EPSON|" + s.configuracao() + "|TEXTO").c_str());
    ImprimeDocumento m;
    m.configura(nullptr);
    EXPECT_EQ(textoDe(m.obtemModeloImpressora(nullptr)), "TM-T20");
    EXPECT_EQ(textoDe(m.obtemVersaoFirmwareImpressora(nullptr)), "1.00");
    EXPECT_EQ(textoDe(m.obtemNomeFabricanteImpressora(nullptr)), "Epson");
    EXPECT_EQ(textoDe(m.obtemStatusImpressora(nullptr)).size(), 8u);
    s.limpa();
    EXPECT_EQ(m.abrirGaveta(nullptr, 0, 0, 0), 1);
    ASSERT_TRUE(s.aguardaBytes(5, 5000));
    EXPECT_EQ(hex(s.recebido()).substr(0, 8), "1b 70 00");

    s.limpa();
    gerenciamentoIniciado.store(1);
    char texto[] = "OLA MUNDO\n";
    EXPECT_EQ(m.imprimeTexto(nullptr, texto, nullptr), 1);
    ASSERT_TRUE(s.aguardaBytes(9, 5000));
    Bytes rec = s.recebido();
    std::string visto(rec.begin(), rec.end());
    EXPECT_NE(visto.find("OLA MUNDO"), std::string::npos);
}

// Printers busy beyond the 24 s wait: text 0 without printing, queries
// NULL, drawer 0; the wait runs on the frozen clock.
TEST_F(ImprimeDocumentoTeste, ImpressorasOcupadas) {
    define("IMPRESSORA_CANAL", "BITMAP");
    ImprimeDocumento m;
    m.configura(nullptr);
    servicoImpressao.store(1);
    struct timespec antes, depois;
    rapido->agora(&antes);
    char texto[] = "X\n";
    EXPECT_EQ(m.imprimeTexto(nullptr, texto, nullptr), 0);
    rapido->agora(&depois);
    EXPECT_GE(depois.tv_sec - antes.tv_sec, 24);   // the printer thread sleeps on the same clock
    EXPECT_EQ(m.buscaImpressora(nullptr)->tamanhoFila(), 0);
    EXPECT_EQ(m.obtemModeloImpressora(nullptr), nullptr);
    EXPECT_EQ(m.obtemVersaoFirmwareImpressora(nullptr), nullptr);
    EXPECT_EQ(m.obtemStatusImpressora(nullptr), nullptr);
    EXPECT_EQ(m.obtemNomeFabricanteImpressora(nullptr), nullptr);
    EXPECT_EQ(m.abrirGaveta(nullptr, 0, 0, 0), 0);
    servicoImpressao.store(0);
    EXPECT_EQ(m.imprimeTexto(nullptr, texto, nullptr), 1);   // waited for: sent, not left queued
    EXPECT_EQ(m.buscaImpressora(nullptr)->tamanhoFila(), 0);
}

}  // namespace

namespace {

// The receipt image of a layout rendered alone, with a given blank-row limit.
std::string imagemReferencia(const std::string& layout, int limite) {
    ContextLayout c;
    c.inicia(layout.c_str(), nullptr);
    c.geraBitmap(limite);
    return c.getBufferBitmap() ? std::string((const char*)c.getBufferBitmap(), c.getTamanhoBmpImage()) : std::string();
}

// Each entry point renders with its own blank-row limit: the receipt kinds
// with "LIMITE_ESPACAMENTO_IMPRESSAO_DA" (12 when 0 or below), the DE always
// 999, free text with "LIMITE_ESPACAMENTO_IMPRESSAO_TEXTO" (999 when 0 or
// below). The layout files hold a gap of blank lines that each limit cuts to
// a different height.
TEST_F(ImprimeDocumentoTeste, LimiteDeLinhasEmBrancoPorEntrada) {
    strcpy(xml, XML_MINIMO);
    define("IMPRESSORA_CANAL", "BITMAP");
    ImprimeDocumento m;
    m.configura(nullptr);
    const std::string layout = "ACIMA\n\n\n\n\n\n\n\n\n\nABAIXO\n";
    for (const char* arq : {"layoutNFCe.txt", "layoutCFe.txt", "layoutCFeCanc.txt", "layoutNFSe.txt", "layoutDE.txt"})
        escreverArquivo(base + arq, layout);
    const std::string com12 = imagemReferencia(layout, 12), com40 = imagemReferencia(layout, 40),
                      com999 = imagemReferencia(layout, 999);
    ASSERT_FALSE(com12.empty());
    ASSERT_LT(com12.size(), com40.size());
    ASSERT_LT(com40.size(), com999.size());

    enum Entrada { NFCE, SAT, SATCANC, NFSE, DE, TEXTO };
    struct Caso {
        Entrada entrada;
        const char* chave;   // "DA" or "TEXTO"; NULL: neither key set
        const char* valor;
        int limite;
    };
    const Caso casos[] = {
        {NFCE, nullptr, nullptr, 12}, {NFCE, "DA", "40", 40},  {NFCE, "DA", "0", 12},  {SAT, "DA", "40", 40},
        {SAT, "DA", "-3", 12},        {SATCANC, "DA", "40", 40}, {NFSE, "DA", "0", 12}, {NFSE, "DA", "40", 40},
        {DE, "DA", "40", 999},        {DE, nullptr, nullptr, 999}, {TEXTO, nullptr, nullptr, 999},
        {TEXTO, "TEXTO", "40", 40},   {TEXTO, "TEXTO", "0", 999},  {TEXTO, "DA", "40", 999},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::to_string(c.entrada) + " " + (c.chave ? c.chave : "-") + "=" + (c.valor ? c.valor : "-"));
        define("LIMITE_ESPACAMENTO_IMPRESSAO_DA", c.chave && strcmp(c.chave, "DA") == 0 ? c.valor : "NULL");
        define("LIMITE_ESPACAMENTO_IMPRESSAO_TEXTO", c.chave && strcmp(c.chave, "TEXTO") == 0 ? c.valor : "NULL");
        ParametrosDocumento p;
        p.impressaoRecibo = 1;
        BufferEscrita b;
        std::string texto = layout;
        int r = 0;
        switch (c.entrada) {
        case NFCE: r = m.imprimeNFCe(xml, nullptr, nullptr, nullptr, &p, &b); break;
        case SAT: r = m.imprimeSAT(xml, nullptr, nullptr, &p, &b); break;
        case SATCANC: r = m.imprimeSATcanc(xml, nullptr, nullptr, &b); break;
        case NFSE: r = m.imprimeNFSe(xml, nullptr, nullptr, &b); break;
        case DE: r = m.imprimeDE(xml, nullptr, nullptr, nullptr, nullptr, &b); break;
        case TEXTO: r = m.imprimeTexto(nullptr, &texto[0], &b); break;
        }
        EXPECT_EQ(r, 1);
        const std::string& esperada = c.limite == 12 ? com12 : c.limite == 40 ? com40 : com999;
        std::string obtida(b.Str() ? b.Str() : "", b.Tamanho());
        EXPECT_EQ(obtida.size(), esperada.size());
        EXPECT_TRUE(obtida == esperada);
        while (ContextLayout* l = tomaFila(m)) delete l;
    }
}

}  // namespace

namespace {

std::string escapaXML(const std::string& s) {
    std::string r;
    for (char c : s) {
        if (c == '<') r += "&lt;";
        else if (c == '>') r += "&gt;";
        else if (c == '&') r += "&amp;";
        else if (c == '"') r += "&quot;";
        else r += c;
    }
    return r;
}

size_t conta(const Bytes& b, const Bytes& seq) {
    size_t n = 0;
    for (auto it = std::search(b.begin(), b.end(), seq.begin(), seq.end()); it != b.end();
         it = std::search(it + 1, b.end(), seq.begin(), seq.end()))
        n++;
    return n;
}

// What the host or a port client gives as promotional message and free
// texts, and the document's own free text (infCpl, dInfAdic, read back
// through the layout's replace), reach the printer as text: tags print as
// their characters and control bytes as blanks. Each receipt is compared
// with the same receipt carrying plain letters of the same length: no
// command more (ESC, GS), no drawer pulse beyond the layout's own (none for
// the NFC-e while CONTROLE_GAVETA=0), no GS ( E.
TEST_F(ImprimeDocumentoTeste, TextosDeForaChegamComoTexto) {
    ImpressoraSimulada s;
    define("IMPRESSORA_CANAL", ("MODELO:EPSON|" + s.configuracao() + "|TEXTO").c_str());
    define("CONTROLE_GAVETA", "0");
    ImprimeDocumento m;
    m.configura(nullptr);
    gerenciamentoIniciado.store(1);

    enum Recibo { NFCE64, NFCE57, CFE, DE };
    // Prints the receipt with t in every outside text; the printer's bytes.
    auto imprime = [&](Recibo r, const std::string& t) {
        const bool xmlAceita = t.find_first_of(std::string("\x01\x1b\x1d", 3)) == std::string::npos;
        const std::string noDocumento = xmlAceita ? escapaXML(t) : std::string(t.size(), 'x');
        std::string xml;
        if (r == DE)
            xml = "<rDE><DE Id=\"01234567890123456789012345678901234567890123\"><gCamFuFD><dInfAdic>" + noDocumento +
                  "</dInfAdic></gCamFuFD></DE></rDE>";
        else if (r == CFE)
            xml = "<CFe><infCFe Id=\"CFe35240511222333000181590000123450001234567893\"><ide><nCFe>1</nCFe></ide>"
                  "<infAdic><infCpl>" + noDocumento + "</infCpl></infAdic></infCFe></CFe>";
        else
            xml = "<NFe><infNFe Id=\"NFe1\"><ide><nNF>1</nNF></ide><infAdic><infCpl>" + noDocumento +
                  "</infCpl></infAdic></infNFe></NFe>";
        define("COLUNAS_IMPRESSAO_57", r == NFCE57 ? "1" : "0");
        ParametrosDocumento p;
        p.impressaoRecibo = 1;
        p.mensagemPromocional = strdup(t.c_str());
        for (char*& d : p.documentoTexto) d = strdup(t.c_str());
        s.limpa();
        TrabalhoImpressao trabalho;
        int ok = 0;
        switch (r) {
        case NFCE64:
        case NFCE57: ok = m.imprimeNFCe(&xml[0], nullptr, nullptr, nullptr, &p, nullptr, &trabalho); break;
        case CFE: ok = m.imprimeSAT(&xml[0], nullptr, nullptr, &p, nullptr, &trabalho); break;
        case DE: ok = m.imprimeDE(&xml[0], nullptr, nullptr, nullptr, p.mensagemPromocional, nullptr, &trabalho); break;
        }
        free(p.mensagemPromocional);
        for (char* d : p.documentoTexto) free(d);
        EXPECT_EQ(ok, 1);
        EXPECT_TRUE(trabalhoConcluido(trabalho.aguarda()));
        return s.recebido();
    };

    struct Caso {
        const char* nome;
        std::string texto;
        std::string visivel;   // what the paper shows of it
    };
    const Caso casos[] = {
        {"hex_gaveta", "PROMO<hex>1b7000fafa</hex>", "PROMO<hex>1b7000fafa</hex>"},
        {"hex_ajustes", "<hex>1d284503000601</hex>", "<hex>1d284503000601</hex>"},
        {"etiquetas_de_comando", "</drawer pin=\"0\"></cutter cut=\"full\"></reset>",
         "</drawer pin=\"0\"></cutter cut=\"full\"></reset>"},
        {"replace_com_gaveta", "<replace from=\"q\" to=\"</drawer>\">q</replace>",
         "<replace from=\"q\" to=\"</drawer>\">q</replace>"},
        {"esc_p_cru", std::string("A\x1b\x70" "022B"), "A p022B"},
        {"gs_e_cru", std::string("C\x1d(E\x03\x01\x06\x01" "D"), "C (E    D"},
    };
    const Bytes escP = {0x1B, 0x70}, gsE = {0x1D, 0x28, 0x45};
    for (Recibo r : {NFCE64, NFCE57, CFE, DE}) {
        for (const Caso& c : casos) {
            SCOPED_TRACE(std::to_string(r) + " " + c.nome);
            const Bytes recebido = imprime(r, c.texto);
            const Bytes simples = imprime(r, std::string(c.texto.size(), 'L'));
            const std::string visto(recebido.begin(), recebido.end());
            EXPECT_NE(visto.find(c.visivel), std::string::npos) << hex(recebido);
            EXPECT_EQ(conta(recebido, {0x1B}), conta(simples, {0x1B}));
            EXPECT_EQ(conta(recebido, {0x1D}), conta(simples, {0x1D}));
            EXPECT_EQ(conta(recebido, escP), conta(simples, escP));
            EXPECT_EQ(conta(recebido, gsE), 0u);
            // The NFC-e pulses only when CONTROLE_GAVETA allows it.
            if (r == NFCE64 || r == NFCE57) {
                EXPECT_EQ(conta(recebido, escP), 0u);
            }
        }
    }
    define("COLUNAS_IMPRESSAO_57", "NULL");
    define("CONTROLE_GAVETA", "NULL");
}

}  // namespace
