/*
 * Reduces a document type, two settings and a result code to one contingency action. Each of the
 * four inputs is first put in a small class by its own function, then the table is read from the
 * top and the first row whose four columns match gives the action. Row order is therefore part of
 * the policy: a narrow row must stand above the wider one that would also match it. Nothing is
 * kept between calls.
 */
#include "service/politica_contingencia.h"

#include "documents/documento_geral.h"
#include "documents/leitura_resposta.h"

namespace {

// Any value of a column.
const int QUALQUER = -1;

// The classes here and in the next enums count from 0, so none can equal QUALQUER's -1.
enum Especie { NFCE, NFCE_OFFLINE, NFSE, DE, LOTE_DE, SEM_CONTINGENCIA, OUTRA };
enum TipoContingencia { TC_0, TC_1, TC_2, TC_OUTRO };
enum AutoIncrementa { AI_0, AI_1, AI_MAIOR, AI_NEGATIVO };
// The code the pass left: none; one that opens the window (the answer
// table's); 111 or 201, which also renumber an NFC-e; any other.
enum ClasseCodigo { SEM_CODIGO, JANELA, RENUMERA, OUTRO_CODIGO };
const int RENUMERA_CODIGOS[] = {111, 201};

struct Linha {
    int especie, tipoContingencia, autoIncrementa, codigo;
    AcaoContingencia acao;
};

// The first row that matches decides.
const Linha POLITICA[] = {
    // An NFC-e or its cancellation.
    {NFCE, QUALQUER, AI_0, JANELA, AcaoContingencia::ABRE_JANELA},
    {NFCE, TC_0, AI_1, QUALQUER, AcaoContingencia::DESCARTA},
    {NFCE, TC_1, AI_1, OUTRO_CODIGO, AcaoContingencia::CONTINGENCIA_MESMO_NUMERO},
    {NFCE, TC_1, AI_1, QUALQUER, AcaoContingencia::CONTINGENCIA_NOVO_NUMERO},
    {NFCE, TC_1, AI_MAIOR, SEM_CODIGO, AcaoContingencia::CONTINGENCIA_NOVO_NUMERO},
    {NFCE, TC_1, AI_MAIOR, QUALQUER, AcaoContingencia::CONTINGENCIA_MESMO_NUMERO},
    {NFCE, TC_2, AI_1, QUALQUER, AcaoContingencia::SAT_COM_DESCARTE},
    {NFCE, TC_2, QUALQUER, QUALQUER, AcaoContingencia::SAT},
    {NFCE, QUALQUER, QUALQUER, QUALQUER, AcaoContingencia::NADA},
    // An offline NFC-e.
    {NFCE_OFFLINE, QUALQUER, AI_0, JANELA, AcaoContingencia::ABRE_JANELA},
    {NFCE_OFFLINE, TC_1, AI_1, QUALQUER, AcaoContingencia::REENVIA},
    {NFCE_OFFLINE, TC_1, AI_MAIOR, QUALQUER, AcaoContingencia::REENVIA},
    {NFCE_OFFLINE, TC_2, QUALQUER, QUALQUER, AcaoContingencia::SAT},
    {NFCE_OFFLINE, QUALQUER, QUALQUER, QUALQUER, AcaoContingencia::NADA},
    // An RPS, whatever the settings.
    {NFSE, QUALQUER, QUALQUER, QUALQUER, AcaoContingencia::CONTINGENCIA_RPS},
    // A Paraguayan DE.
    {DE, QUALQUER, AI_0, JANELA, AcaoContingencia::ABRE_JANELA},
    {DE, TC_1, QUALQUER, SEM_CODIGO, AcaoContingencia::CONTINGENCIA_NOVO_NUMERO},
    {DE, TC_1, AI_1, JANELA, AcaoContingencia::CONTINGENCIA_NOVO_NUMERO},
    {DE, TC_1, QUALQUER, QUALQUER, AcaoContingencia::CONTINGENCIA_MESMO_NUMERO},
    {DE, QUALQUER, QUALQUER, QUALQUER, AcaoContingencia::NADA},
    // The rest: a batch of DEs; a query or an NF-e (the host emits it
    // anew); any other document.
    {LOTE_DE, QUALQUER, QUALQUER, QUALQUER, AcaoContingencia::LOTE_DE},
    {SEM_CONTINGENCIA, QUALQUER, QUALQUER, QUALQUER, AcaoContingencia::NADA},
    {OUTRA, QUALQUER, QUALQUER, QUALQUER, AcaoContingencia::GUARDA_COPIA},
};

// A type without a case of its own falls to OUTRA, whose single row keeps a pending copy.
int especie(uint32_t tipo) {
    switch (tipo) {
        case DOC_NFCE:
        case DOC_NFCE_CANCELAMENTO:
            return NFCE;
        case DOC_NFCE_OFFLINE:
            return NFCE_OFFLINE;
        case DOC_NFSE:
            return NFSE;
        case DOC_DE_ENVIOPY:
            return DE;
        case DOC_DE_LOTE:
            return LOTE_DE;
        case DOC_CONSULTA:
        case DOC_NFE:
            return SEM_CONTINGENCIA;
        default:
            return OUTRA;
    }
}

// Values outside 0 to 2, negatives included, become TC_OUTRO. No row names it, so only rows with
// QUALQUER in that column can match.
int classeTipoContingencia(long t) {
    return t == 0 ? TC_0 : t == 1 ? TC_1 : t == 2 ? TC_2 : TC_OUTRO;
}

int classeAutoIncrementa(long a) {
    return a == 0 ? AI_0 : a == 1 ? AI_1 : a > 1 ? AI_MAIOR : AI_NEGATIVO;
}

int classeCodigo(int codigo) {
    if (codigo == 0) return SEM_CODIGO;
    RespostaLida lida;
    lida.codigo = codigo;
    // Asked before the renumbering list, so a code that opens the window is JANELA even if it is
    // also in that list.
    if (desfecho(Estrada::FORA_DO_AR, lida).fixaRetorno()) return JANELA;
    for (int c : RENUMERA_CODIGOS)
        if (codigo == c) return RENUMERA;
    return OUTRO_CODIGO;
}

// The wildcard counts only on the table's side.
bool casa(int coluna, int valor) {
    return coluna == QUALQUER || coluna == valor;
}

}  // namespace

AcaoContingencia acaoContingencia(uint32_t tipoDocumento, long tipoContingencia, long autoIncrementa, int codigo) {
    const int e = especie(tipoDocumento), tc = classeTipoContingencia(tipoContingencia),
              ai = classeAutoIncrementa(autoIncrementa), c = classeCodigo(codigo);
    // For example, an NFC-e with settings 1 and 5 and code 0 becomes TC_1, AI_MAIOR, SEM_CODIGO,
    // and stops at CONTINGENCIA_NOVO_NUMERO before the wider row for the same number.
    for (const Linha& l : POLITICA)
        if (casa(l.especie, e) && casa(l.tipoContingencia, tc) && casa(l.autoIncrementa, ai) && casa(l.codigo, c))
            return l.acao;
    // Each kind ends in a row of wildcards, so this is reached only if a kind is added without
    // one.
    return AcaoContingencia::NADA;
}
