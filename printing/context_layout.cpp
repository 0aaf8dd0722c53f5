#include "printing/context_layout.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "foundation/doc_xml.h"
#include "foundation/fila.h"
#include "foundation/buffer_escrita.h"
#include "foundation/log.h"
#include "foundation/texto.h"
#include "printing/impressora_virtual.h"
#include "printing/mapa_caracteres.h"
#include "printing/roteiro_layout.h"

namespace {
const char* const logotipoPadrao = "$BASEDIR/logotipo.bmp";

// One character: a well-formed UTF-8 sequence, else one byte.
size_t tamanhoCaractere(const unsigned char* p, const unsigned char* fim) {
    int n = tamanhoUTF8(p);
    if (n <= 0 || p + n > fim) return 1;
    return (size_t)n;
}
}  // namespace

ContextLayout::ContextLayout()
    : pai(nullptr), suprimido(0), documento(nullptr), linhaBase(0), contadorColuna(0), capacidade(0),
      saida(nullptr), tamanhoSaida(0), caminhoLogotipo(duplica(logotipoPadrao)), bitmap(nullptr),
      tamanhoBitmap(0), itensFila(new Fila()), colunas(64), profundidade(0), etiquetasRodadas(0),
      textoContado(0), textoEsgotado(false), utf8Ativo(false), limiteAvisado(false) {
    inicioLinhas.push_back(0);
}

ContextLayout::~ContextLayout() {
    delete documento;
    free(saida);
    free(caminhoLogotipo);
    devolveImagemImpressa(bitmap);
    limparVar();
    while (BufferEscrita* b = (BufferEscrita*)itensFila->get()) delete b;
    delete itensFila;
}

ContextLayout* ContextLayout::raiz() {
    ContextLayout* c = this;
    while (c->pai) c = c->pai;
    return c;
}

int ContextLayout::inicia(const char* layout, const char* xml) {
    delete documento;
    documento = new DocXml(xml ? xml : "");
    processaLayoutParam(layout, documento->raiz());
    return 0;
}

void ContextLayout::configuraLogotipo(const char* caminho) {
    free(caminhoLogotipo);
    caminhoLogotipo = duplica(caminho ? caminho : logotipoPadrao);
}

VirtualVar* ContextLayout::getVar(const char* nome) {
    if (!nome) return nullptr;
    for (ContextLayout* c = this; c; c = c->pai)
        for (VirtualVar* v : c->variaveis)
            if (!strcmp(v->nome(), nome)) return v;
    return nullptr;
}

int ContextLayout::addVar(VirtualVar* v) {
    if (!v || getVar(v->nome())) return 0;
    variaveis.push_back(v);
    return 1;
}

void ContextLayout::limparVar() {
    for (VirtualVar* v : variaveis) delete v;
    variaveis.clear();
}

int ContextLayout::insere(const unsigned char* bytes, unsigned long n) {
    if (suprimido) return 1;
    if (!bytes) return 0;
    if (tamanhoSaida + n > saidaMaxima) {
        ContextLayout* r = raiz();
        if (!r->limiteAvisado) {
            r->limiteAvisado = true;
            Logger.loga(Log::APP, Log::ERRO, 1, "ContextLayout: saida acima do limite, bytes descartados");
        }
        return 0;
    }
    if (tamanhoSaida + n + 1 > capacidade) {
        uint64_t nova = capacidade + 4096;
        if (tamanhoSaida + n + 1 > nova) nova = nova + tamanhoSaida + n + 1 + 100;
        unsigned char* s = (unsigned char*)realloc(saida, nova);
        if (!s) return 0;   // the bytes stored so far stay as they were
        saida = s;
        capacidade = nova;
    }
    memcpy(saida + tamanhoSaida, bytes, n);
    tamanhoSaida += n;
    saida[tamanhoSaida] = 0;
    return 1;
}

unsigned int ContextLayout::linha() const { return (unsigned int)(contadorColuna / colunas + linhaBase); }
unsigned int ContextLayout::coluna() const { return (unsigned int)(contadorColuna % colunas); }

void ContextLayout::configuraPai(ContextLayout* p) {
    pai = p;
    if (!p) return;
    contadorColuna = p->contadorColuna;
    linhaBase = p->linhaBase;
    colunas = p->colunas;
    profundidade = p->profundidade;
}

void ContextLayout::registraPosicaoNovaLinha(long offset) { inicioLinhas.push_back(offset); }

void ContextLayout::atualizaRegistroNovaLinhaPai() {
    if (!pai) return;
    for (size_t i = 1; i < inicioLinhas.size(); i++)
        pai->registraPosicaoNovaLinha((long)pai->tamanhoSaida + inicioLinhas[i]);
}

void ContextLayout::limpaIndiceNovaLinha() { inicioLinhas.clear(); }

unsigned char* ContextLayout::saidaEscPos(unsigned long* n) {
    if (n) *n = saida ? (unsigned long)tamanhoSaida : 0;
    return saida;
}

unsigned char* ContextLayout::saidaEscPosLinha(int i, unsigned long* n) {
    if (n) *n = 0;
    if (i < 0 || i >= (int)inicioLinhas.size() || !saida) return nullptr;
    long ini = inicioLinhas[(size_t)i];
    long fim = (size_t)i + 1 < inicioLinhas.size() ? inicioLinhas[(size_t)i + 1] : (long)tamanhoSaida;
    if (ini < 0 || fim > (long)tamanhoSaida || fim <= ini) return nullptr;
    if (n) *n = (unsigned long)(fim - ini);
    return saida + ini;
}

void ContextLayout::novaLinha() {
    static const unsigned char lf = 0x0A;
    insere(&lf, 1);
    linhaBase = linha() + 1;
    contadorColuna = 0;
    registraPosicaoNovaLinha((long)tamanhoSaida);
}

// ---- Scanning and placement ------------------------------------------------

namespace {

const uint64_t orcamentoFalhas = 32u * 1024 * 1024;

enum AcaoPasso { SOLTA, GUARDA, PARA };

// Reads a layout text step by step: plain text up to the next '<', a tag, or
// a '<' that begins none as one byte of text. Past the last blank or '>' no
// '<' can begin a tag, and past the budget of failed tag reads the rest is
// text: a run of bare '<' never rescans the whole text each time. f(passo)
// answers GUARDA to keep the step's tag, SOLTA to let it go, PARA to stop.
template <class F>
void leRoteiro(const char* texto, F&& f) {
    const char* fim = texto + strlen(texto);
    const char* ultimoFecho = nullptr;
    for (const char* q = fim; q > texto; q--)
        if (q[-1] == ' ' || q[-1] == '>') {
            ultimoFecho = q - 1;
            break;
        }
    uint64_t custoFalhas = 0;
    const char* p = texto;
    while (p < fim) {
        PassoLayout s = {PassoLayout::TEXTO, p, 0, nullptr, false};
        if (*p != '<') {
            s.tamanho = strcspn(p, "<");
        } else if (!ultimoFecho || p > ultimoFecho || custoFalhas > orcamentoFalhas) {
            s.tipo = PassoLayout::RESTO;
            s.tamanho = (size_t)(fim - p);
            s.semEtiquetas = custoFalhas > orcamentoFalhas;
        } else {
            LayoutParam* tag = new LayoutParam();
            int k = tag->set(p);
            if (k > 0) {
                s.tipo = PassoLayout::ETIQUETA;
                s.tamanho = (size_t)k;
                s.etiqueta = tag;
            } else {
                delete tag;
                custoFalhas += (uint64_t)(fim - p);
                s.tamanho = 1;
            }
        }
        p += s.tamanho;
        AcaoPasso a = f(s);
        if (a != GUARDA) delete s.etiqueta;
        if (a == PARA || s.tipo == PassoLayout::RESTO) break;
    }
}

bool entraNivel(int& profundidade) {
    if (profundidade >= ContextLayout::profundidadeMaxima) {
        Logger.loga(Log::APP, Log::ERRO, 1, "ContextLayout: aninhamento acima do limite, trecho ignorado");
        return false;
    }
    profundidade++;
    return true;
}

}  // namespace

RoteiroLayout::RoteiroLayout(const char* texto) : grande(false) {
    if (!texto) return;
    leRoteiro(texto, [this](PassoLayout& s) {
        if (passos.size() >= passosMaximos) {
            grande = true;
            return PARA;
        }
        passos.push_back(s);
        return GUARDA;
    });
    if (grande) {
        for (PassoLayout& s : passos) delete s.etiqueta;
        passos.clear();
    }
}

RoteiroLayout::~RoteiroLayout() {
    for (PassoLayout& s : passos) delete s.etiqueta;
}

void ContextLayout::executaPasso(const PassoLayout& s, ElementoXml* elemento) {
    switch (s.tipo) {
    case PassoLayout::ETIQUETA:
        processaLayoutParam(s.etiqueta, elemento);
        break;
    case PassoLayout::RESTO:
        if (s.semEtiquetas)
            Logger.loga(Log::APP, Log::ERRO, 1, "ContextLayout: texto sem etiquetas validas, resto impresso como texto");
        coloca(s.inicio, s.tamanho, false, false, true);
        break;
    case PassoLayout::TEXTO:
        coloca(s.inicio, s.tamanho, false, false, true);
        break;
    }
}

int ContextLayout::processaLayoutParam(const char* texto, ElementoXml* elemento) {
    if (!texto || !entraNivel(profundidade)) return 0;
    leRoteiro(texto, [&](PassoLayout& s) {
        executaPasso(s, elemento);
        return SOLTA;
    });
    profundidade--;
    return 0;
}

int ContextLayout::processaCorpo(LayoutParam* tag, ElementoXml* elemento) {
    if (!tag || !tag->corpo) return 0;
    if (!tag->roteiro) tag->roteiro = new RoteiroLayout(tag->corpo);
    if (tag->roteiro->grande) return processaLayoutParam(tag->corpo, elemento);
    if (!entraNivel(profundidade)) return 0;
    for (const PassoLayout& s : tag->roteiro->passos) executaPasso(s, elemento);
    profundidade--;
    return 0;
}

int ContextLayout::comandoTexto2(const char* texto, bool valor) {
    if (!texto) return 0;
    // A value is the document's text: its "<" and "&" are characters, never
    // the start of a tag ("Padaria <Sociedad>" prints whole). Its control
    // bytes are blanked by coloca, so it still sends no command.
    return coloca(texto, valor ? strlen(texto) : strcspn(texto, "<"), valor, valor, true);
}

// Places n bytes with word wrap; a value (valor) is cut at the column limit
// instead of moving a word to the next line. Control bytes of a value become
// spaces: only the layout's own tags send printer commands. Text not yet
// placed (converte) first gets the plain form of every character the
// printer cannot draw, so columns count what is printed.
int ContextLayout::coloca(const char* texto, size_t n, bool valor, bool limpaControles, bool converte) {
    if (!texto || !n || !contaTexto(n)) return 0;
    std::string copia = converte ? textoImprimivel(texto, n) : std::string(texto, n);
    const size_t recebidos = n;
    n = copia.size();
    if (limpaControles)
        for (char& c : copia) {
            unsigned char u = (unsigned char)c;
            if ((u < 0x20 && u != 0x0A) || u == 0x7F) c = ' ';
        }
    const unsigned char* p = (const unsigned char*)copia.c_str();
    const unsigned char* fim = p + n;
    const unsigned char* const ini0 = p;
    while (p < fim) {
        unsigned int linhaAntes = linha();
        uint64_t espaco = colunas - coluna();
        // Characters before the next line feed.
        uint64_t precisa = 0;
        const unsigned char* q = p;
        while (q < fim && *q != 0x0A && precisa <= espaco) {
            q += tamanhoCaractere(q, fim);
            precisa++;
        }
        uint64_t k;
        if (precisa <= espaco) {
            k = precisa;
        } else {
            // Offsets of the first espaco + 1 characters.
            std::vector<const unsigned char*> pos;
            pos.reserve((size_t)espaco + 1);
            q = p;
            for (uint64_t i = 0; i <= espaco && q < fim; i++) {
                pos.push_back(q);
                q += tamanhoCaractere(q, fim);
            }
            k = espaco;
            if (*pos[(size_t)espaco] != 0x0A) {
                uint64_t branco = 0;
                for (uint64_t i = espaco; i >= 1 && !branco; i--)
                    if (*pos[(size_t)i] == ' ') branco = i;
                // A word that does not fit goes to the next line; so does a
                // value that begins a word there (after a blank).
                const bool inicioPalavra = !valor || (p == ini0 && tamanhoSaida > 0 && saida[tamanhoSaida - 1] == ' ');
                if (!branco && coluna() != 0 && inicioPalavra) {
                    novaLinha();
                    continue;
                }
                // Words are not cut: the line ends at its last blank, which
                // goes; only a word longer than the line is cut.
                if (branco) {
                    insere(p, (unsigned long)(pos[(size_t)branco] - p));
                    p = pos[(size_t)branco] + 1;
                    if (branco < espaco) {
                        novaLinha();
                    } else {
                        contadorColuna += (unsigned int)branco;
                        if (linha() != linhaAntes) registraPosicaoNovaLinha((long)tamanhoSaida);
                    }
                    continue;
                }
            }
        }
        const unsigned char* ini = p;
        for (uint64_t i = 0; i < k && p < fim; i++) p += tamanhoCaractere(p, fim);
        if (p < fim && *p == 0x0A) {
            p++;
            linhaBase = linha() + 1;
            contadorColuna = 0;
        } else {
            contadorColuna += (unsigned int)k;
        }
        insere(ini, (unsigned long)(p - ini));
        if (linha() != linhaAntes) registraPosicaoNovaLinha((long)tamanhoSaida);
    }
    return (int)recebidos;
}

int ContextLayout::comandoTexto(const char* texto) {
    if (!texto || !*texto) return 0;
    size_t n = 1 + strcspn(texto + 1, "<");
    if (!contaTexto(n)) return 0;
    const unsigned char* p = (const unsigned char*)texto;
    const unsigned char* f = p + n;
    while (p < f) {
        if (*p == 0x0A) {
            linhaBase = linha() + 1;
            contadorColuna = 0;
            p++;
        } else {
            p += tamanhoCaractere(p, f);
            contadorColuna++;
        }
    }
    insere((const unsigned char*)texto, n);
    return (int)n;
}

char* ContextLayout::buscaValor(const char* nome, ElementoXml* elemento, int* tamanho, int* tipo) {
    if (tamanho) *tamanho = 0;
    if (tipo) *tipo = 0;
    if (!nome) return nullptr;
    if (nome[0] != '/') {
        if (VirtualVar* v = getVar(nome)) {
            if (tamanho) *tamanho = (int)v->getSizeData();
            if (tipo) *tipo = (int)v->getTypeData();
            char* r = v->get(nullptr);
            if (tamanho && v->getTypeData() != VirtualVar::MEMORIA && r) *tamanho = (int)strlen(r);
            return r;
        }
    }
    char* r = BuscaValorXPath(elemento, nome);
    if (r && tamanho) *tamanho = (int)strlen(r);
    return r;
}
