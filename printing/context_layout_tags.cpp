// The tags of the layout language: each stores its ESC/POS bytes or steers
// the interpretation of its body.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "foundation/arquivo_base.h"
#include "foundation/arquivos.h"
#include "foundation/bignum.h"
#include "foundation/buffer_escrita.h"
#include "foundation/digitos.h"
#include "foundation/doc_xml.h"
#include "foundation/log.h"
#include "foundation/texto.h"
#include "printing/context_layout.h"

namespace {

// The same seven bytes that the codeUTF8 tag stores. They are kept apart so that code which writes
// ESC @ on its own can select UTF-8 again afterwards.
const unsigned char selecaoUTF8[] = {0x1C, 0x28, 0x43, 0x02, 0x00, 0x30, 0x02};

// padrao applies only when the attribute is absent. One that is present goes through
// leInteiroLayout whatever its text, so an empty attribute does not fall back to padrao.
int atributoInt(LayoutParam* tag, const char* nome, int padrao) {
    const char* v = tag->getAtr(nome);
    return v ? leInteiroLayout(v) : padrao;
}

// Bytes of the character at p: a well-formed UTF-8 sequence, else one byte.
size_t tamanhoCaractereEm(const unsigned char* p, const unsigned char* fim) {
    // A sequence that would pass fim counts as one byte. The result is at least 1, so a loop that
    // starts below fim and steps by it moves forward each time and never steps beyond fim.
    int k = tamanhoUTF8(p);
    return k > 0 && p + k <= fim ? (size_t)k : 1;
}

// Byte offset of character n of a text (whole UTF-8 sequences), at most len.
size_t deslocamentoCaracteres(const char* texto, size_t len, size_t n) {
    // Steps over n characters, counting a malformed byte as one character. For "ação" and n = 2 it
    // steps over 1 byte and then 2, and returns 3. An n beyond the text returns len, so callers
    // may add the result to the pointer without another check.
    const unsigned char* p = (const unsigned char*)texto;
    size_t i = 0;
    while (n > 0 && i < len) {
        int k = tamanhoUTF8(p + i);
        i += (k > 0 && i + (size_t)k <= len) ? (size_t)k : 1;
        n--;
    }
    return i < len ? i : len;
}

struct UfIbge {
    int codigo;
    const char* sigla;
};
// Two-digit state codes and their letters, searched from the start by comandoUf. A code that is
// not listed prints nothing.
const UfIbge ufs[] = {{11, "RO"}, {12, "AC"}, {13, "AM"}, {14, "RR"}, {15, "PA"}, {16, "AP"}, {17, "TO"},
                      {21, "MA"}, {22, "PI"}, {23, "CE"}, {24, "RN"}, {25, "PB"}, {26, "PE"}, {27, "AL"},
                      {28, "SE"}, {29, "BA"}, {31, "MG"}, {32, "ES"}, {33, "RJ"}, {35, "SP"}, {41, "PR"},
                      {42, "SC"}, {43, "RS"}, {50, "MS"}, {51, "MT"}, {52, "GO"}, {53, "DF"}};

// -1 marks a character that is no hex digit; comandoHex relies on it to end its digit loop.
int valorHex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Charges n bytes of text to the budget kept in the root context, so nested contexts share one
// limit. The test subtracts instead of adding, so a huge n cannot wrap around. The first refusal
// sets textoEsgotado, and from then on even a small n is refused, while the log gets a single
// line.
bool ContextLayout::contaTexto(uint64_t n) {
    ContextLayout* r = raiz();
    if (!r->textoEsgotado && n <= textoMaximo - r->textoContado) {
        r->textoContado += n;
        return true;
    }
    if (!r->textoEsgotado) {
        r->textoEsgotado = true;
        Logger.loga(Log::APP, Log::ERRO, 1, "ContextLayout: texto acima do limite, resto ignorado");
    }
    return false;
}

// Charges one tag to the root's count and says whether it may run. It also refuses once contaTexto
// has run out, so exhausted text stops the tags too. comandoFor calls it once per element, which
// bounds a loop whose body holds no tags.
bool ContextLayout::podeRodarEtiqueta() {
    ContextLayout* r = raiz();
    if (r->textoEsgotado) return false;
    if (r->etiquetasRodadas >= etiquetasMaximas) {
        if (!r->limiteAvisado) {
            r->limiteAvisado = true;
            Logger.loga(Log::APP, Log::ERRO, 1, "ContextLayout: etiquetas acima do limite, resto ignorado");
        }
        return false;
    }
    r->etiquetasRodadas++;
    return true;
}

// Renders the body of tag into filho's own buffer, so the caller can measure or test the result
// before anything is stored here. A colunasFilho of 0 leaves the width as configuraPai set it; any
// other value replaces it, which is why it is assigned after that call.
void ContextLayout::renderizaFilho(ContextLayout* filho, LayoutParam* tag, ElementoXml* elemento,
                                   uint64_t colunasFilho) {
    filho->configuraPai(this);
    if (colunasFilho) filho->colunas = colunasFilho;
    filho->processaCorpo(tag, elemento);
}

// The child counts columns from the parent's position, so its counters replace the parent's and
// are not added to them. insere stores bytes without moving the column, which is why the position
// has to be taken over separately.
void ContextLayout::tomaResultadoFilho(ContextLayout* filho) {
    filho->atualizaRegistroNovaLinhaPai();
    unsigned long n = 0;
    unsigned char* s = filho->saidaEscPos(&n);
    if (s && n) insere(s, n);
    contadorColuna = filho->contadorColuna;
    linhaBase = filho->linhaBase;
}

void ContextLayout::selecionaUTF8SeAtivo() {
    if (raiz()->utf8Ativo) insere(selecaoUTF8, sizeof selecaoUTF8);
}

// Runs one tag by comparing its name with the known ones: commands with code of their own call
// their method, the rest store fixed bytes from the two tables. A name that matches nothing stores
// nothing, but has already used up one tag of the limit.
int ContextLayout::processaLayoutParam(LayoutParam* tag, ElementoXml* elemento) {
    if (!tag || !tag->nome || !podeRodarEtiqueta()) return 0;
    const char* n = tag->nome;
    struct Fixo {
        const char* nome;
        unsigned char bytes[8];
        int tamanho;
    };
    // tamanho is stored because the commands themselves contain zero bytes and shorter ones are
    // zero-filled to 8, so the length cannot be found from the bytes. A new entry must fit in 8
    // bytes and give its exact length.
    static const Fixo fixos[] = {
        {"reset", {0x1B, 0x40}, 2},
        {"center", {0x1B, 0x61, 0x01}, 3},
        {"left", {0x1B, 0x61, 0x00}, 3},
        {"fontmd", {0x1B, 0x21, 0x00}, 3},
        {"fontbig", {0x1B, 0x21, 0x10}, 3},
        {"fontlg", {0x1B, 0x21, 0x10}, 3},
        {"fontwlg", {0x1B, 0x21, 0x20}, 3},
        {"fontxlg", {0x1B, 0x21, 0x30}, 3},
        {"fontsmall", {0x1B, 0x21, 0x01}, 3},
        {"fontsm", {0x1B, 0x21, 0x01}, 3},
        {"fontnormal", {0x1B, 0x45, 0x00}, 3},
        {"fontbold", {0x1B, 0x45, 0x01}, 3},
        {"codeUTF8", {0x1C, 0x28, 0x43, 0x02, 0x00, 0x30, 0x02}, 7},
        {"pagemodehorizontal", {0x1B, 0x4C}, 2},
        {"endpagemodehorizontal", {0x1B, 0x0C}, 2},
    };
    static const Fixo fixos2[] = {
        {"pagemodenormal", {0x1B, 0x53}, 2},
        {"linespacing0", {0x1B, 0x33, 0x12}, 3},
        {"linespacing1", {0x1B, 0x33, 0x2A}, 3},
        {"linespacingdefault", {0x1B, 0x32}, 2},
    };
    if (!strcmp(n, "pValue")) return comandoParamValue(tag, elemento);
    if (!strcmp(n, "align")) return comandoAlign(tag, elemento);
    if (!strcmp(n, "header")) return comandoHeader(tag, elemento);
    if (!strcmp(n, "for")) return comandoFor(tag, elemento);
    if (!strcmp(n, "if")) return comandoIf(tag, elemento);
    if (!strcmp(n, "np")) return comandoNP(tag, elemento);
    if (!strcmp(n, "uf")) return comandoUf(tag, elemento);
    if (!strcmp(n, "var")) return comandoVar(tag, elemento);
    if (!strcmp(n, "replace")) return comandoReplace(tag, elemento);
    for (const Fixo& f : fixos)
        if (!strcmp(n, f.nome)) {
            insere(f.bytes, (unsigned long)f.tamanho);
            // The root remembers whether UTF-8 is selected, so that selecionaUTF8SeAtivo can
            // restore it after an internal ESC @. Inside an "np" body the flag stays as it was.
            if (!suprimido && !strcmp(n, "reset")) raiz()->utf8Ativo = false;
            if (!suprimido && !strcmp(n, "codeUTF8")) raiz()->utf8Ativo = true;
            return 0;
        }
    if (!strcmp(n, "pagemodesize")) return comandPageModeSize(tag, elemento);
    if (!strcmp(n, "pagemodesetarea")) return comandPageModeSetArea(tag, elemento);
    for (const Fixo& f : fixos2)
        if (!strcmp(n, f.nome)) {
            insere(f.bytes, (unsigned long)f.tamanho);
            return 0;
        }
    if (!strcmp(n, "drawer")) return comandoEscDrawer(tag, elemento);
    if (!strcmp(n, "cutter")) return comandoEscCutter(tag, elemento);
    if (!strcmp(n, "feed")) return comandoEscFeed(tag, elemento);
    if (!strcmp(n, "reversefeed")) return comandoEscReverseFeed(tag, elemento);
    if (!strcmp(n, "code128")) return comandoEscCode128(tag, elemento);
    if (!strcmp(n, "qrcode")) return comandoEscQrCode(tag, elemento);
    if (!strcmp(n, "qrcodemini")) return comandoEscQrCodeMini(tag, elemento);
    if (!strcmp(n, "ignorefeed")) return comandoIgnoreFeed(tag, elemento);
    if (!strcmp(n, "sameline")) return comandoSameLine(tag, elemento);
    if (!strcmp(n, "hex")) return comandoHex(tag, elemento);
    if (!strcmp(n, "bitmap")) return comandoBitmap(tag, elemento);
    return 0;
}

namespace {

// Minutes east of UTC of "yyyy-mm-ddThh:mm:ss±hh:mm", and its instant in
// seconds; false for any other text.
bool leDataHoraComFuso(const std::string& t, long long* instante, int* minutos) {
    // The fixed shape has 25 characters, with the sign at 19 and the last colon at 22, as in
    // "2024-05-10T12:00:00-03:00". Separators and digits are checked first, so the conversions
    // below work on digits alone. The outputs are left untouched when the text is refused.
    if (t.size() != 25 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' ||
        (t[19] != '-' && t[19] != '+') || t[22] != ':')
        return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18, 20, 21, 23, 24})
        if (t[i] < '0' || t[i] > '9') return false;
    auto n = [&](size_t i, size_t k) { return atoi(t.substr(i, k).c_str()); };
    struct tm tm = {};
    // struct tm counts years from 1900 and months from 0, hence the two adjustments.
    tm.tm_year = n(0, 4) - 1900;
    tm.tm_mon = n(5, 2) - 1;
    tm.tm_mday = n(8, 2);
    tm.tm_hour = n(11, 2);
    tm.tm_min = n(14, 2);
    tm.tm_sec = n(17, 2);
    *minutos = (t[19] == '-' ? -1 : 1) * (n(20, 2) * 60 + n(23, 2));
    *instante = (long long)timegm(&tm) - (long long)*minutos * 60;
    // For "2024-05-10T12:00:00-03:00" minutos is -180, and subtracting -180 * 60 seconds moves the
    // instant to 15:00:00 UTC.
    return true;
}

// The date and time valor names, written at the offset of referencia (both
// "yyyy-mm-ddThh:mm:ss±hh:mm"); valor itself when either is no such text.
std::string noFusoDe(const std::string& valor, const std::string& referencia) {
    // Converts through the common instant: "2024-05-10T15:00:00+00:00" with a reference at -03:00
    // becomes "2024-05-10T12:00:00-03:00". The day, month and year follow when the shift crosses
    // midnight.
    long long instante = 0, outro = 0;
    int minutos = 0, minutosValor = 0;
    if (!leDataHoraComFuso(valor, &instante, &minutosValor) || !leDataHoraComFuso(referencia, &outro, &minutos))
        return valor;
    // The offset is added to the instant and the sum is then broken down as if it were UTC, which
    // gives the wall-clock fields at that offset whatever the time zone of the machine.
    time_t local = (time_t)(instante + (long long)minutos * 60);
    struct tm tm;
    if (!gmtime_r(&local, &tm)) return valor;
    char b[40];
    snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d%s", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec, referencia.substr(19).c_str());
    return b;
}

}  // namespace

// Finds the value named by the body and shapes it in a fixed order: offset, index, size, decimals,
// then output. A MEMORIA value is raw bytes, so it skips the offset and decimals steps, and its
// index and size count bytes where text counts characters.
int ContextLayout::comandoParamValue(LayoutParam* tag, ElementoXml* elemento) {
    int tam = 0, tipo = 0;
    char* valor = buscaValor(tag->corpo, elemento, &tam, &tipo);
    if (!valor) return 0;
    bool memoria = tipo == VirtualVar::MEMORIA;
    // fuso: a date and time shown at the offset of another one (a receipt
    // shows every time at the issuer's offset, whatever the service wrote).
    if (const char* f = tag->getAtr("fuso")) {
        int tamRef = 0, tipoRef = 0;
        // The reference is looked up only for text values. It has its own buffer, freed below
        // whether or not it was used; free accepts the null left for a MEMORIA value.
        char* referencia = memoria ? nullptr : buscaValor(f, elemento, &tamRef, &tipoRef);
        if (referencia && tipoRef != VirtualVar::MEMORIA) {
            const std::string convertido = noFusoDe(valor, referencia);
            free(valor);
            valor = duplica(convertido.c_str());
        }
        free(referencia);
        if (!valor) return 0;
    }
    // A MEMORIA value may contain zero bytes, so its length comes from buscaValor; a negative one
    // counts as 0. Text is measured up to its terminator.
    size_t len = memoria ? (size_t)(tam > 0 ? tam : 0) : strlen(valor);
    size_t ini = 0;
    if (const char* a = tag->getAtr("index")) {
        int i = leInteiroLayout(a);
        size_t k = i > 0 ? (size_t)i : 0;
        // Both branches stop at len, so an index past the end leaves an empty value, which prints
        // nothing. A negative index counts as 0.
        ini = memoria ? (k < len ? k : len) : deslocamentoCaracteres(valor, len, k);
    }
    len -= ini;
    if (const char* a = tag->getAtr("size")) {
        int i = leInteiroLayout(a);
        size_t k = i > 0 ? (size_t)i : 0;
        // The size is measured from the new start, in whole characters for text, so the cut does
        // not split a UTF-8 sequence. A size of 0 or less leaves nothing.
        size_t bytes = memoria ? (k < len ? k : len) : deslocamentoCaracteres(valor + ini, len, k);
        len = bytes;
    }
    std::string texto(valor + ini, len);
    free(valor);
    int decimais = atributoInt(tag, "decimals", 0);
    if (decimais > 0 && !memoria) {
        bignum b(texto);
        texto = b.ToStr(1, (unsigned short)(decimais > 30 ? 30 : decimais), '.', ',');
    }
    if (texto.empty()) return 0;
    // Raw bytes are stored as they are, while text goes through comandoTexto2, which places it on
    // the line.
    if (memoria) insere((const unsigned char*)texto.data(), texto.size());
    else comandoTexto2(texto.c_str(), true);
    return 0;
}

namespace {

// A column of an align tag: a negative one counts back from the line's end
// (-1 is the last column), so one layout serves every paper width.
long colunaDoAtributo(const char* v, uint64_t linha) {
    // With 48 columns, "-10" gives 38 and "10" gives 10. comandoAlign also reads its width this
    // way, so a width of "-8" means 40 columns there. The result can still be negative, and
    // callers have to handle that.
    long c = (long)leInteiroLayout(v);
    return c < 0 ? (long)linha + c : c;
}

}  // namespace

// Tells whether the next character would touch text already on this line: the column is not 0 and
// the last stored byte is neither a blank nor a line feed. The align code uses it to decide on a
// separating blank.
bool ContextLayout::encostaNoTexto() const {
    return coluna() != 0 && tamanhoSaida > 0 && saida[tamanhoSaida - 1] != ' ' && saida[tamanhoSaida - 1] != 0x0A;
}

// Places the body at a column. With both left and width it becomes a wrapped column; otherwise the
// body is rendered first, its width is read from the child's counter, and the blanks needed before
// it are worked out.
int ContextLayout::comandoAlign(LayoutParam* tag, ElementoXml* elemento) {
    long linhaAtr = atributoInt(tag, "line", 0);
    // A line of 0 or less means the context's columns (it is a modulus).
    uint64_t l = linhaAtr > 0 ? (uint64_t)linhaAtr : colunas;
    const char* direita = tag->getAtr("right");
    const char* esquerda = tag->getAtr("left");
    const char* largura = tag->getAtr("width");
    if (esquerda && largura)
        return colocaEmColuna(tag, elemento, colunaDoAtributo(esquerda, l), colunaDoAtributo(largura, l), l);
    static const unsigned char espaco = ' ';
    ContextLayout filho;
    renderizaFilho(&filho, tag, elemento);
    long pad = 0;
    // right names the column just after the body. From column 5 with 4 characters and right = 20,
    // the child ends at 9 and the pad is 11, so the body fills columns 16 to 19.
    if (direita) pad = colunaDoAtributo(direita, l) - (long)(filho.contadorColuna % l);
    // left needs only the current column, not the body's width. Given together with right it wins,
    // because it is computed last.
    if (esquerda) pad = colunaDoAtributo(esquerda, l) - (long)(contadorColuna % l);
    // Text never runs into what stands before it and is never cut at the
    // line's end: a body that cannot stand at its column on this line
    // follows the text after one blank when it fits there, else goes whole
    // to the next line, at its column.
    const bool mesmaLinha = filho.linha() == linha() || filho.coluna() == 0;
    // At column 0 there is nothing to run into, so the body goes straight to colocaAlinhado.
    // Otherwise a negative pad means the text has already passed the wanted column, and a pad of 0
    // matters only when the two would touch.
    if ((direita || esquerda) && coluna() != 0 && (pad < 0 || (pad == 0 && encostaNoTexto()) || !mesmaLinha)) {
        const uint64_t largo = mesmaLinha ? (uint64_t)(filho.contadorColuna - contadorColuna) : l;
        const unsigned int branco = encostaNoTexto() ? 1 : 0;
        // With 48 columns, text up to column 30, left = 20 and a body of 10, the pad is -10; 30 +
        // 1 + 10 = 41 fits, so the body follows after one blank.
        if (mesmaLinha && coluna() + branco + largo <= l) {
            if (branco) insere(&espaco, 1);
            unsigned long n = 0;
            unsigned char* s = filho.saidaEscPos(&n);
            if (s && n) insere(s, n);
            // The child was rendered without the blank, so its counter is one short whenever a
            // blank was stored.
            contadorColuna = filho.contadorColuna + branco;
            return 0;
        }
        novaLinha();
        ContextLayout outro;
        // The first rendering started from the old column, so its counters do not hold on the new
        // line. The body is rendered again from column 0 and the pad computed afresh.
        renderizaFilho(&outro, tag, elemento);
        if (direita) pad = colunaDoAtributo(direita, l) - (long)(outro.contadorColuna % l);
        if (esquerda) pad = colunaDoAtributo(esquerda, l);
        return colocaAlinhado(&outro, pad, l);
    }
    return colocaAlinhado(&filho, pad, l);
}

// Pads and stores a rendered align body.
int ContextLayout::colocaAlinhado(ContextLayout* filho, long pad, uint64_t l) {
    static const unsigned char espaco = ' ';
    if (pad > (long)l) pad = (long)l;
    contadorColuna = filho->contadorColuna;
    for (; pad > 0; pad--) {
        insere(&espaco, 1);
        contadorColuna++;
    }
    unsigned long n = 0;
    unsigned char* s = filho->saidaEscPos(&n);
    if (s && n) insere(s, n);
    return 0;
}

namespace {

// Lines of at most largura characters of a text, broken after the last
// blank that keeps a line within it (a word longer than the line is cut);
// the blank where a line breaks is dropped, a line feed ends a line.
std::vector<std::string> quebraEmLinhas(const std::string& texto, size_t largura) {
    // "ABC DEF GHI" at width 8 reads up to the G, goes back to the blank before it and gives "ABC
    // DEF" and "GHI". largura must be at least 1, since at 0 the loop would never get past a
    // letter; colocaEmColuna ensures that.
    std::vector<std::string> linhas;
    const unsigned char* p = (const unsigned char*)texto.data();
    const unsigned char* fim = p + texto.size();
    while (p < fim) {
        const unsigned char* ini = p;
        const unsigned char* corte = nullptr;   // after the last blank that fits
        size_t n = 0;
        while (p < fim && *p != 0x0A && n < largura) {
            if (*p == ' ') corte = p;
            p += tamanhoCaractereEm(p, fim);
            n++;
        }
        // Goes back to the last blank only when the line stopped in the middle of a word. A blank
        // at the very start is no break point, as it would produce an empty line.
        if (p < fim && *p != 0x0A && *p != ' ' && corte && corte > ini) p = corte;
        linhas.emplace_back((const char*)ini, (size_t)(p - ini));
        // Just one separator is consumed, so two line feeds in a row keep the empty line between
        // them: "A", "" and "B".
        if (p < fim && (*p == 0x0A || *p == ' ')) p++;
    }
    return linhas;
}

}  // namespace

// A column of text: the body wraps at its words within largura columns from
// inicio, each of its lines starting at inicio; the context ends after its
// last line.
int ContextLayout::colocaEmColuna(LayoutParam* tag, ElementoXml* elemento, long inicio, long largura, uint64_t l) {
    // The limits are applied in this order because the width depends on the start: with 48
    // columns, a start of 40 and a width of 20, the width becomes 8. Afterwards the start lies on
    // the line and the width is at least 1.
    if (inicio < 0) inicio = 0;
    if (inicio > (long)l - 1) inicio = (long)l - 1;
    if (largura > (long)l - inicio) largura = (long)l - inicio;
    if (largura < 1) largura = 1;
    ContextLayout corpo;
    // The child gets 10000 columns so that it does not wrap the text itself; the breaks are made
    // below, at the real width.
    renderizaFilho(&corpo, tag, elemento, 10000);
    if (!corpo.tamanhoSaida) return 0;
    // Past its column (or touching the text there), the column starts after
    // the text while at least half of it (and 8 columns) is left there, else
    // on the next line.
    if ((long)coluna() > inicio || ((long)coluna() == inicio && encostaNoTexto())) {
        // With 48 columns, text ending at column 30 and a column of 20 wanted at 20, the start
        // moves to 31 and 17 columns remain. That is under 20 but at least 8 and at least half, so
        // the column is narrowed to 17.
        long depois = (long)coluna() + (encostaNoTexto() ? 1 : 0);
        long resta = (long)l - depois;
        if (resta >= largura) {
            inicio = depois;
        } else if (resta >= 8 && 2 * resta >= largura) {
            inicio = depois;
            largura = resta;
        } else {
            // On the new line the column keeps its original start and width.
            novaLinha();
        }
    }
    static const unsigned char espaco = ' ';
    std::vector<std::string> linhas =
        quebraEmLinhas(std::string((const char*)corpo.saida, (size_t)corpo.tamanhoSaida), (size_t)largura);
    for (size_t i = 0; i < linhas.size(); i++) {
        // The break comes before each line except the first, so what follows the tag continues on
        // the last line of the column.
        if (i > 0) novaLinha();
        while ((long)coluna() < inicio) {
            insere(&espaco, 1);
            contadorColuna++;
        }
        const std::string& t = linhas[i];
        const unsigned char* p = (const unsigned char*)t.data();
        unsigned int caracteres = 0;
        // Columns are counted in characters, not bytes: an accented letter stored in two UTF-8
        // bytes moves the column by one.
        for (const unsigned char* q = p; q < p + t.size(); q += tamanhoCaractereEm(q, p + t.size())) caracteres++;
        insere(p, (unsigned long)t.size());
        contadorColuna += caracteres;
    }
    return 0;
}

// Keeps the body together on one line. It is rendered at the current position, and if it ran over
// to another line that result is dropped and the body is rendered again from the start of a new
// line.
int ContextLayout::comandoSameLine(LayoutParam* tag, ElementoXml* elemento) {
    ContextLayout a;
    renderizaFilho(&a, tag, elemento);
    // A body that ends just at the start of the next line, at column 0, still counts as fitting.
    // Ending further along that line, or more than one line down, means that it was split.
    bool quebra = a.tamanhoSaida > 0 &&
                  ((a.linha() != linha() && a.coluna() != 0) || a.linha() > linha() + 1);
    if (!quebra) {
        tomaResultadoFilho(&a);
        return 0;
    }
    novaLinha();
    ContextLayout b;
    renderizaFilho(&b, tag, elemento);
    tomaResultadoFilho(&b);
    return 0;
}

// The path in "all" finds the first element; the later ones are looked up by that element's name,
// starting from its next sibling. The body runs once for each, with that element as its context.
int ContextLayout::comandoFor(LayoutParam* tag, ElementoXml* elemento) {
    const char* todos = tag->getAtr("all");
    if (!todos) return 0;
    ElementoXml* e = BuscaElementoXPath(elemento, todos);
    while (e) {
        processaCorpo(tag, e);
        if (!podeRodarEtiqueta()) break;
        e = BuscaElemento(e->proximo, e->nome());
    }
    return 0;
}

// Reads the attributes in the order they were written: each "var" loads a value and the tests
// after it apply to that value until the next "var". The tests are joined by "or", so one that
// holds is enough to run the body.
int ContextLayout::comandoIf(LayoutParam* tag, ElementoXml* elemento) {
    char* atual = nullptr;
    bool resultado = false;
    bool houveTeste = false;
    for (LayoutParam* a : tag->atributos) {
        const char* n = a->nome;
        const char* v = a->corpo ? a->corpo : "";
        if (!strcmp(n, "var")) {
            free(atual);
            atual = buscaValor(v, elemento, nullptr, nullptr);
        } else if (!strcmp(n, "exist")) {
            houveTeste = true;
            // A nonzero "exist" asks for a value that is present and not empty; 0 asks for one
            // that was not found at all.
            if (leInteiroLayout(v)) resultado |= atual && *atual;
            else resultado |= !atual;
        } else if (!strcmp(n, "equal")) {
            houveTeste = true;
            resultado |= atual && !strcmp(atual, v);
        } else if (!strcmp(n, "nequal")) {
            houveTeste = true;
            // Like the other comparisons, "nequal" needs a value: one that was not found does not
            // count as different.
            resultado |= atual && strcmp(atual, v) != 0;
        } else if (!strcmp(n, "less")) {
            houveTeste = true;
            // Compared as numbers, so 9 is less than 10, which a text comparison would deny.
            resultado |= atual && leDecimalLayout(atual) < leDecimalLayout(v);
        } else if (!strcmp(n, "greater")) {
            houveTeste = true;
            resultado |= atual && leDecimalLayout(atual) > leDecimalLayout(v);
        }
    }
    // With no test attribute at all, the tag asks whether the last "var" has a nonempty value.
    if (!houveTeste) resultado = atual && *atual;
    free(atual);
    if (resultado) processaCorpo(tag, elemento);
    return 0;
}

// The body still runs in full with suprimido set, so its "var" tags take effect as usual.
int ContextLayout::comandoNP(LayoutParam* tag, ElementoXml* elemento) {
    unsigned int anterior = suprimido;
    suprimido = 1;
    processaCorpo(tag, elemento);
    suprimido = anterior;   // an inner "np" leaves the outer one in force
    return 0;
}

// The body is rendered apart because it is a code to translate, not text to print. Only exactly
// two digits are accepted: "35" gives 3 * 10 + 5 = 35 and stores "SP".
int ContextLayout::comandoUf(LayoutParam* tag, ElementoXml* elemento) {
    ContextLayout filho;
    renderizaFilho(&filho, tag, elemento);
    unsigned long n = 0;
    unsigned char* s = filho.saidaEscPos(&n);
    if (!s || n != 2 || s[0] < '0' || s[0] > '9' || s[1] < '0' || s[1] > '9') return 0;
    int codigo = (s[0] - '0') * 10 + (s[1] - '0');
    for (const UfIbge& u : ufs)
        if (u.codigo == codigo) {
            insere((const unsigned char*)u.sigla, 2);
            contadorColuna += 2;   // the letters take their place on the line
            break;
        }
    return 0;
}

// The body is the operand, and null stands for an empty one. The pointer leads into filho's
// buffer, so it is valid only until this method returns. The variable is created and its type set
// even when there is no "op".
int ContextLayout::comandoVar(LayoutParam* tag, ElementoXml* elemento) {
    ContextLayout filho;
    renderizaFilho(&filho, tag, elemento);
    const char* operando = filho.tamanhoSaida ? (const char*)filho.saida : nullptr;
    const char* nome = tag->getAtr("name");
    if (!nome) return 0;
    VirtualVar* v = getVar(nome);
    if (!v) {
        v = new VirtualVar(nome);
        addVar(v);
    }
    // The type is set before the operation, so a "set" in the same tag already works with the new
    // type.
    if (const char* t = tag->getAtr("type")) v->setType(t);
    const char* op = tag->getAtr("op");
    if (!op) return 0;
    if (!strcmp(op, "set")) {
        // Raw bytes may include zeros, so this type receives the length as well; the other types
        // take the operand as a C string.
        if (v->getTypeData() == VirtualVar::MEMORIA) v->set(operando, operando ? (int)filho.tamanhoSaida : 0);
        else v->set(operando);
    } else if (!strcmp(op, "add")) {
        v->add(operando);
    } else if (!strcmp(op, "sub")) {
        v->sub(operando);
    } else if (!strcmp(op, "print")) {
        // get hands over a buffer that this method must free once it has been printed.
        char* r = v->get(operando);
        comandoTexto2(r, true);
        free(r);
    }
    return 0;
}

// Renders the body, replaces each "from" by "to" and places the result. Both default to a line
// feed. When "to" holds a tag, the positions where it was inserted are remembered, so that only
// those stretches run as layout.
int ContextLayout::comandoReplace(LayoutParam* tag, ElementoXml* elemento) {
    ContextLayout filho;
    // The large width keeps the child from adding line breaks of its own, which would otherwise be
    // searched and replaced as part of the text.
    renderizaFilho(&filho, tag, elemento, 10000);
    if (!filho.tamanhoSaida) return 0;
    std::string texto((const char*)filho.saida);
    const char* de = tag->getAtr("from");
    std::string from = de ? de : "\n";
    // What the body printed is read back as text: a "<" that a value (a
    // document's text, a message from the host) brought is never a tag.
    // Only the layout's own "to" runs as layout, where it was put.
    std::vector<size_t> etiquetas;
    std::string to;
    // An empty "from" would match at the same place for ever, so the replacement is skipped and
    // the text is placed as it is.
    if (!from.empty()) {
        const char* para = tag->getAtr("to");
        to = para ? para : "\n";
        const bool toEtiqueta = to.find('<') != std::string::npos;
        // Never built past what may still be read: a long "to" multiplies.
        const ContextLayout* raizAtual = raiz();
        // What is left of the shared text budget. Once r grows past it the loop stops, and
        // contaTexto then refuses the unfinished text, so a partial result is never placed.
        const uint64_t resta = raizAtual->textoEsgotado ? 0 : textoMaximo - raizAtual->textoContado;
        std::string r;
        size_t i = 0;
        for (size_t k; r.size() <= resta && (k = texto.find(from, i)) != std::string::npos; i = k + from.size()) {
            r.append(texto, i, k - i);
            // The position is one in the result, not in the source text. With "a;b;c" and a 3-byte
            // "to", the positions are 1 and 5.
            if (toEtiqueta) etiquetas.push_back(r.size());
            r += to;
        }
        if (r.size() <= resta) r.append(texto, i, std::string::npos);
        texto.swap(r);
    }
    if (!contaTexto(texto.size())) return 0;
    size_t ini = 0;
    for (size_t pos : etiquetas) {
        if (pos > texto.size()) break;
        // Places the text before the tag, runs "to", then skips its bytes in the result. For
        // positions 1 and 5 with a 3-byte "to", the plain pieces start at 0, 4 and 8.
        colocaLido(texto.data() + ini, pos - ini);
        processaLayoutParam(to.c_str(), elemento);
        ini = pos + to.size();
    }
    if (ini < texto.size()) colocaLido(texto.data() + ini, texto.size() - ini);
    return 0;
}

// Text read back as layout text that holds no tag: a "<" is placed on its
// own, as the scanner places one that begins no tag, so lines break where
// they would.
void ContextLayout::colocaLido(const char* texto, size_t n) {
    const char* fim = texto + n;
    while (texto < fim) {
        // The search starts one byte further on, so a piece that begins with "<" does not find
        // itself. Each piece has at least one byte, so the loop ends; "x<y" is placed as three
        // pieces.
        const char* menor = (const char*)memchr(texto + 1, '<', (size_t)(fim - texto - 1));
        size_t k = *texto == '<' ? 1 : (size_t)((menor ? menor : fim) - texto);
        coloca(texto, k, false, false, false);
        texto += k;
    }
}

int ContextLayout::comandPageModeSize(LayoutParam* tag, ElementoXml*) {
    unsigned char b[] = {0x1B, 0x5C, (unsigned char)atributoInt(tag, "horizontal", 0),
                         (unsigned char)atributoInt(tag, "vertical", 0)};
    insere(b, sizeof b);
    return 0;
}

int ContextLayout::comandPageModeSetArea(LayoutParam* tag, ElementoXml*) {
    static const char* const nomes[] = {"xl", "xh", "yl", "yh", "dxl", "dxh", "dyl", "dyh"};
    unsigned char b[10] = {0x1B, 0x57};
    // The names are listed in the order of the command's bytes, low byte before high. A width of
    // 576 is written as dxl = 64 and dxh = 2, since 64 + 2 * 256 = 576. A missing attribute is
    // sent as 0.
    for (int i = 0; i < 8; i++) b[2 + i] = (unsigned char)atributoInt(tag, nomes[i], 0);
    insere(b, sizeof b);
    return 0;
}

// Each value is sent as one byte, so only its low 8 bits count: 256 goes out as 0.
int ContextLayout::comandoEscDrawer(LayoutParam* tag, ElementoXml*) {
    unsigned char b[] = {0x1B, 0x70, (unsigned char)atributoInt(tag, "pin", 0), (unsigned char)atributoInt(tag, "t1", 1),
                         (unsigned char)atributoInt(tag, "t2", 5)};
    insere(b, sizeof b);
    return 0;
}

// Only the exact word "half" sends 1; any other value, or no attribute, sends 0.
int ContextLayout::comandoEscCutter(LayoutParam* tag, ElementoXml*) {
    const char* c = tag->getAtr("cut");
    unsigned char b[] = {0x1D, 0x56, (unsigned char)(c && !strcmp(c, "half") ? 1 : 0)};
    insere(b, sizeof b);
    return 0;
}

int ContextLayout::comandoEscFeed(LayoutParam* tag, ElementoXml*) {
    unsigned char b[] = {0x1B, 0x64, (unsigned char)atributoInt(tag, "lines", 0)};
    insere(b, sizeof b);
    return 0;
}

int ContextLayout::comandoEscReverseFeed(LayoutParam* tag, ElementoXml*) {
    unsigned char b[] = {0x1B, 0x65, (unsigned char)atributoInt(tag, "lines", 0)};
    insere(b, sizeof b);
    return 0;
}

// The tag is accepted but stores nothing, and its body is not processed.
int ContextLayout::comandoIgnoreFeed(LayoutParam*, ElementoXml*) { return 0; }

// The body, rendered apart, is the barcode's data. Both checks come before any byte is stored, so
// refused data leaves no half-written command in the output.
int ContextLayout::comandoEscCode128(LayoutParam* tag, ElementoXml* elemento) {
    ContextLayout filho;
    renderizaFilho(&filho, tag, elemento);
    std::string dados(filho.saida ? (const char*)filho.saida : "", filho.tamanhoSaida);
    const char* s = tag->getAtr("set");
    // Only the first letter of "set" is looked at, and anything other than A, B or C means B.
    char conjunto = s && (s[0] == 'A' || s[0] == 'B' || s[0] == 'C') ? s[0] : 'B';
    if (conjunto == 'C') {
        std::string pares;
        for (size_t i = 0; i + 1 < dados.size(); i += 2) {
            // Set C packs two digits into one byte, so "1234" is sent as the two bytes 12 and 34.
            char par[3] = {dados[i], dados[i + 1], 0};
            pares += (char)leInteiroLayout(par);
        }
        dados.swap(pares);
    } else {
        for (unsigned char c : dados)
            if (c > 0x7F) {
                Logger.loga(Log::APP, Log::ERRO, 1, "ContextLayout: code128 com byte fora do conjunto, nada impresso");
                return 0;
            }
    }
    // One count byte: longer data would be run by the printer as commands.
    if (dados.size() > 253) {
        Logger.loga(Log::APP, Log::ERRO, 1, "ContextLayout: code128 com %u bytes, acima do limite", (unsigned)dados.size());
        return 0;
    }
    // The count includes the 0x7B and the set letter in front of the data: 10 data bytes are
    // announced as 12. With the limit of 253 the count reaches 255, the most one byte holds.
    unsigned char cab[] = {0x1D, 0x68, (unsigned char)atributoInt(tag, "height", 45),
                           0x1D, 0x48, (unsigned char)atributoInt(tag, "hri", 0),
                           0x1D, 0x77, (unsigned char)atributoInt(tag, "width", 2),
                           0x1D, 0x6B, 0x49, (unsigned char)(dados.size() + 2), 0x7B, (unsigned char)conjunto};
    insere(cab, sizeof cab);
    insere((const unsigned char*)dados.data(), dados.size());
    return 0;
}

int ContextLayout::comandoEscQrCode(LayoutParam* tag, ElementoXml* elemento) {
    ContextLayout filho;
    renderizaFilho(&filho, tag, elemento);
    unsigned long n = filho.tamanhoSaida;
    if (n > 7089) {
        Logger.loga(Log::APP, Log::ERRO, 1, "ContextLayout: qrcode com %lu bytes, acima do limite", n);
        return 0;
    }
    int tamanho = atributoInt(tag, "size", 3);
    // Longer data makes a symbol with more modules, so each is drawn one step smaller: 500 bytes
    // with size 5 go out with size 4. A size of 3 or less is kept.
    if (n > 400 && tamanho > 3) tamanho--;
    // The announced length also covers the three bytes 0x31 0x50 0x30 that come before the data.
    // For 300 bytes m is 303, sent as 47 and 1 because 47 + 1 * 256 = 303.
    unsigned long m = n + 3;
    unsigned char modulo[] = {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x43, (unsigned char)tamanho};
    unsigned char nivel[] = {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x45, 0x30};
    unsigned char guarda[] = {0x1D, 0x28, 0x6B, (unsigned char)(m % 256), (unsigned char)(m / 256), 0x31, 0x50, 0x30};
    unsigned char imprime[] = {0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x30};
    // The order matters: module size and level are set first, then the data is stored in the
    // printer, and the last command prints what was stored.
    insere(modulo, sizeof modulo);
    insere(nivel, sizeof nivel);
    insere(guarda, sizeof guarda);
    if (n) insere(filho.saida, n);
    insere(imprime, sizeof imprime);
    return 0;
}

int ContextLayout::comandoEscQrCodeMini(LayoutParam* tag, ElementoXml* elemento) {
    ContextLayout filho;
    renderizaFilho(&filho, tag, elemento);
    unsigned long n = filho.tamanhoSaida;
    if (n > 7089) {
        Logger.loga(Log::APP, Log::ERRO, 1, "ContextLayout: qrcodemini com %lu bytes, acima do limite", n);
        return 0;
    }
    // Here the length covers the data alone, low byte first: 300 bytes are sent as 44 and 1.
    unsigned char cab[] = {0x1D, 0x5A, 0x02, 0x1B, 0x5A, 0x02, 0x03, (unsigned char)atributoInt(tag, "size", 3),
                           (unsigned char)(n % 256), (unsigned char)(n / 256)};
    insere(cab, sizeof cab);
    if (n) insere(filho.saida, n);
    return 0;
}

int ContextLayout::comandoHex(LayoutParam* tag, ElementoXml*) {
    if (!tag->corpo) return 0;
    std::string bytes;
    unsigned char anterior = 0;
    const char* c = tag->corpo;
    size_t len = strlen(c);
    // Works in fixed pairs, so a blank between bytes shifts the pairing instead of being skipped;
    // a single character left at the end is not read.
    for (size_t i = 0; i + 1 < len; i += 2) {
        // As "%x" on the pair: blanks first, then the hex digits that follow.
        size_t j = i;
        while (j < i + 2 && (c[j] == ' ' || c[j] == '\t' || c[j] == '\n')) j++;
        int v = -1;
        // For "1B" v becomes 1 and then 1 * 16 + 11 = 27. A pair with one digit, such as " A",
        // gives 10.
        for (; j < i + 2 && valorHex(c[j]) >= 0; j++) v = (v < 0 ? 0 : v * 16) + valorHex(c[j]);
        // A pair without any hex digit repeats the byte before it, or gives 0 at the start: "1BZZ"
        // stores 0x1B twice.
        if (v >= 0) anterior = (unsigned char)v;
        bytes += (char)anterior;
    }
    if (!bytes.empty()) insere((const unsigned char*)bytes.data(), bytes.size());
    return 0;
}

// Prints an image centred on lines of its own, one band per line. A null image stores nothing, so
// callers can pass the converter's result directly; they keep ownership of it and delete it
// afterwards.
int ContextLayout::comandoHeaderLogoGrande(ImagemESCPOS* imagem) {
    if (!imagem) return 0;
    static const unsigned char reinicia[] = {0x1B, 0x40};
    static const unsigned char modo[] = {0x1B, 0x21, 0x01, 0x1B, 0x33, 0x12, 0x1B, 0x61, 0x01};
    static const unsigned char lf = 0x0A;
    insere(reinicia, sizeof reinicia);
    selecionaUTF8SeAtivo();   // ESC @ ends the UTF-8 selection
    insere(modo, sizeof modo);
    for (unsigned char* b : imagem->bandas) {
        insere(b, (unsigned long)imagem->tamanhoBanda);
        insere(&lf, 1);
        // insere does not follow line feeds, so after each one the position is moved by hand to
        // the start of the next line.
        linhaBase = linha() + 1;
        contadorColuna = 0;
    }
    insere(&lf, 1);
    linhaBase = linha() + 1;
    contadorColuna = 0;
    return 0;
}

// The image comes from a file or, without a "file" attribute, from base64 text in the body. Either
// way the buffer belongs to this method and is freed at the end. Data that is not a 1-bit BMP
// prints nothing.
int ContextLayout::comandoBitmap(LayoutParam* tag, ElementoXml*) {
    unsigned char* dados = nullptr;
    size_t tamanho = 0;
    bool deArquivo = false;
    if (const char* arquivo = tag->getAtr("file")) {
        int n = 0;
        dados = (unsigned char*)le_arquivo_diretorio_base(arquivo, &n);
        tamanho = n > 0 ? (size_t)n : 0;
        deArquivo = true;
    } else if (tag->corpo) {
        dados = base64_decode(tag->corpo, strlen(tag->corpo), &tamanho);
    }
    if (!dados) return 0;
    // The size is compared with the int range first, because the calls that follow take it as an
    // int.
    if (tamanho < 0x7fffffff && bmpUmBit(dados, (int)tamanho)) {
        // Only a 1-bit image is logged: other base-directory files hold customer data.
        if (deArquivo) {
            size_t n64 = 0;
            char* b64 = base64_encode(dados, tamanho, &n64);
            if (b64) Logger.loga(Log::APP, Log::INFO, 2, "ContextLayout::comandoBitmap dadosImagem=[%s]", b64);
            free(b64);
        }
        ImagemESCPOS* img = converteBMPESCPOS(dados, (int)tamanho, 1);
        comandoHeaderLogoGrande(img);
        delete img;
    } else if (deArquivo) {
        Logger.loga(Log::APP, Log::ERRO, 1, "ContextLayout::comandoBitmap arquivo nao e um BMP de 1 bit");
    }
    free(dados);
    return 0;
}

// Prints the logo and the body's text side by side. A small logo is cut into bands that share
// lines with the text; a large one is printed above, and the text then has the full width.
int ContextLayout::comandoHeader(LayoutParam* tag, ElementoXml* elemento) {
    static const unsigned char lf = 0x0A;
    static const unsigned char reinicia[] = {0x1B, 0x40};
    static const unsigned char modo[] = {0x1B, 0x21, 0x01, 0x1B, 0x33, 0x12};
    static const unsigned char esquerda[] = {0x1B, 0x61, 0x00};
    ImagemESCPOS* logo = nullptr;
    uint64_t colunasLogo = 0;
    int n = 0;
    unsigned char* arquivo = (unsigned char*)pega_dados_arquivo(caminhoLogotipo, &n, true);
    if (arquivo && bmpUmBit(arquivo, n)) {
        // A BMP stores its width at byte 18 and its height at byte 22, low byte first. They are
        // assembled byte by byte, so the result does not depend on the machine's byte order or
        // alignment.
        int32_t largura = (int32_t)((uint32_t)arquivo[18] | ((uint32_t)arquivo[19] << 8) | ((uint32_t)arquivo[20] << 16) |
                                    ((uint32_t)arquivo[21] << 24));
        int32_t altura = (int32_t)((uint32_t)arquivo[22] | ((uint32_t)arquivo[23] << 8) | ((uint32_t)arquivo[24] << 16) |
                                   ((uint32_t)arquivo[25] << 24));
        bool grande = largura > 210 || altura > 210;
        if (!grande) {
            logo = converteBMPESCPOS(arquivo, n, 9);
            // Each text column takes 9 dots of the image: a logo 180 dots wide occupies 20
            // columns, and the text below is rendered in the columns that remain.
            if (logo) colunasLogo = (uint64_t)logo->largura / 9;
            // A logo that leaves no room beside the text goes above it.
            if (logo && colunasLogo + 1 > colunas) {
                delete logo;
                logo = nullptr;
                colunasLogo = 0;
                grande = true;
            }
        }
        if (grande) {
            ImagemESCPOS* img = converteBMPESCPOS(arquivo, n, 1);
            comandoHeaderLogoGrande(img);
            delete img;
        }
    }
    free(arquivo);

    ContextLayout filho;
    renderizaFilho(&filho, tag, elemento, colunas - colunasLogo);

    // Starts from a known printer state; this also ends the centring that a large logo leaves on.
    insere(reinicia, sizeof reinicia);
    selecionaUTF8SeAtivo();   // ESC @ ends the UTF-8 selection
    insere(modo, sizeof modo);
    if (logo) insere(esquerda, sizeof esquerda);

    int bandas = logo ? (int)logo->bandas.size() : 0;
    int linhas = filho.numLinhasSaida();
    int desBanda = linhas > bandas ? (linhas - bandas) / 2 : 0;
    int desLinha = bandas > linhas ? (bandas - linhas) / 2 : 0;
    for (int i = 0;; i++) {
        int b = i - desBanda;
        unsigned char* banda = (logo && b >= 0 && b < bandas) ? logo->bandas[(size_t)b] : nullptr;
        unsigned long tamLinha = 0;
        unsigned char* linhaTexto = i - desLinha >= 0 ? filho.saidaEscPosLinha(i - desLinha, &tamLinha) : nullptr;
        // The loop has no count of its own: it ends at the first row with neither a band nor a
        // text line.
        if (!linhaTexto && !banda) break;
        // A band must start at the left edge, so a line still open from the previous row is ended
        // first.
        if (banda && coluna() != 0) {
            insere(&lf, 1);
            linhaBase = linha() + 1;
            contadorColuna = 0;
        }
        if (banda) {
            insere(banda, (unsigned long)logo->tamanhoBanda);
        } else if (linhaTexto) {
            // Rows without a band get blanks as wide as the logo, so the text keeps the same left
            // edge above, beside and below it. Without a logo colunasLogo is 0 and nothing is
            // added.
            for (uint64_t k = 0; k < colunasLogo; k++) insere((const unsigned char*)" ", 1);
        }
        // Neither the band nor the blanks moved the column, so the logo's width is added here,
        // before coloca places the text from that position.
        contadorColuna += (unsigned int)colunasLogo;
        if (linhaTexto) coloca((const char*)linhaTexto, tamLinha, true, false, false);
    }
    delete logo;
    return 0;
}
