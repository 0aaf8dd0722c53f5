#ifndef KOVRENA_PRINTING_CONTEXT_LAYOUT_H
#define KOVRENA_PRINTING_CONTEXT_LAYOUT_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "printing/imagem_escpos.h"
#include "printing/layout_param.h"
#include "printing/virtual_var.h"

class DocXml;
class ElementoXml;
class Fila;
struct PassoLayout;

// One receipt being laid out: walks a layout text against a document, places
// text with word wrap and collects the ESC/POS bytes. Tags that work on a
// piece of layout render it in a child context of this class.
class ContextLayout {
public:
    ContextLayout();
    ~ContextLayout();
    ContextLayout(const ContextLayout&) = delete;
    ContextLayout& operator=(const ContextLayout&) = delete;

    int inicia(const char* layout, const char* xml);
    void configuraLogotipo(const char* caminho);
    VirtualVar* getVar(const char* nome);
    // 1 when stored (ownership taken); 0 when a variable of that name is
    // already visible: v stays the caller's.
    int addVar(VirtualVar* v);
    void limparVar();
    int insere(const unsigned char* bytes, unsigned long n);
    unsigned int linha() const;
    unsigned int coluna() const;
    void configuraPai(ContextLayout* pai);
    void registraPosicaoNovaLinha(long offset);
    void atualizaRegistroNovaLinhaPai();
    void limpaIndiceNovaLinha();
    unsigned char* saidaEscPos(unsigned long* n);
    unsigned char* saidaEscPosLinha(int i, unsigned long* n);
    int numLinhasSaida() const { return (int)inicioLinhas.size(); }
    int processaLayoutParam(const char* texto, ElementoXml* elemento);
    int processaLayoutParam(LayoutParam* tag, ElementoXml* elemento);
    int comandoTexto2(const char* texto, bool valor);
    char* buscaValor(const char* nome, ElementoXml* elemento, int* tamanho, int* tipo);
    int comandoTexto(const char* texto);

    int comandoParamValue(LayoutParam* tag, ElementoXml* elemento);
    int comandoAlign(LayoutParam* tag, ElementoXml* elemento);
    int comandoHeader(LayoutParam* tag, ElementoXml* elemento);
    int comandoFor(LayoutParam* tag, ElementoXml* elemento);
    int comandoIf(LayoutParam* tag, ElementoXml* elemento);
    int comandoNP(LayoutParam* tag, ElementoXml* elemento);
    int comandoUf(LayoutParam* tag, ElementoXml* elemento);
    int comandoVar(LayoutParam* tag, ElementoXml* elemento);
    int comandoReplace(LayoutParam* tag, ElementoXml* elemento);
    int comandPageModeSize(LayoutParam* tag, ElementoXml* elemento);
    int comandPageModeSetArea(LayoutParam* tag, ElementoXml* elemento);
    int comandoEscDrawer(LayoutParam* tag, ElementoXml* elemento);
    int comandoEscCutter(LayoutParam* tag, ElementoXml* elemento);
    int comandoEscFeed(LayoutParam* tag, ElementoXml* elemento);
    int comandoEscReverseFeed(LayoutParam* tag, ElementoXml* elemento);
    int comandoEscCode128(LayoutParam* tag, ElementoXml* elemento);
    int comandoEscQrCode(LayoutParam* tag, ElementoXml* elemento);
    int comandoEscQrCodeMini(LayoutParam* tag, ElementoXml* elemento);
    int comandoIgnoreFeed(LayoutParam* tag, ElementoXml* elemento);
    int comandoSameLine(LayoutParam* tag, ElementoXml* elemento);
    int comandoHex(LayoutParam* tag, ElementoXml* elemento);
    int comandoBitmap(LayoutParam* tag, ElementoXml* elemento);
    int comandoHeaderLogoGrande(ImagemESCPOS* imagem);

    // Rendering through the virtual printer (never in two threads at once).
    int geraBitmap(int limite);
    int geraBitmapsComandos(int limite);
    unsigned char* getBufferBitmap() { return bitmap; }
    unsigned long getTamanhoBmpImage() { return (unsigned long)tamanhoBitmap; }
    Fila* getFilaBitmapsComandos() { return itensFila; }

    // Bounds per receipt: past them a tag does nothing (logged).
    static const int profundidadeMaxima = 32;
    static const long etiquetasMaximas = 200000;
    static const uint64_t saidaMaxima = 16u * 1024 * 1024;
    // Text placed, plus text a replace hands back to be read as layout,
    // across all contexts: replaces and variables printed into variables
    // would otherwise multiply a short layout into gigabytes.
    static const uint64_t textoMaximo = saidaMaxima;

    ContextLayout* pai;
    unsigned int suprimido;
    DocXml* documento;
    unsigned int linhaBase;
    unsigned int contadorColuna;
    uint64_t capacidade;
    unsigned char* saida;
    uint64_t tamanhoSaida;
    std::vector<VirtualVar*> variaveis;
    std::vector<long> inicioLinhas;
    char* caminhoLogotipo;
    unsigned char* bitmap;
    uint64_t tamanhoBitmap;
    Fila* itensFila;   // BufferEscrita* items of the rendered receipt
    uint64_t colunas;

private:
    ContextLayout* raiz();
    bool podeRodarEtiqueta();
    bool contaTexto(uint64_t n);
    void novaLinha();
    void renderizaFilho(ContextLayout* filho, LayoutParam* tag, ElementoXml* elemento, uint64_t colunasFilho = 0);
    int processaCorpo(LayoutParam* tag, ElementoXml* elemento);
    void executaPasso(const PassoLayout& passo, ElementoXml* elemento);
    void tomaResultadoFilho(ContextLayout* filho);
    void selecionaUTF8SeAtivo();
    int coloca(const char* texto, size_t n, bool valor, bool limpaControles, bool converte);
    void colocaLido(const char* texto, size_t n);
    int colocaEmColuna(LayoutParam* tag, ElementoXml* elemento, long inicio, long largura, uint64_t l);
    int colocaAlinhado(ContextLayout* filho, long pad, uint64_t l);
    bool encostaNoTexto() const;
    void defineLarguraPapel();

    int profundidade;         // nested scans, across child contexts
    long etiquetasRodadas;    // top context only
    uint64_t textoContado;    // top context only, against textoMaximo
    bool textoEsgotado;       // top context only: nothing more runs
    bool utf8Ativo;           // top context only: FS ( C UTF-8 in force
    bool limiteAvisado;       // top context only
};

#endif
